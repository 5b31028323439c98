#pragma once
// The real editor started in this process on one drawing, as the user starts it with the
// drawing's name: its settings and runtime folder private to the test, in a folder removed at
// the end whatever the outcome. The document is marked saved before the editor closes, so that
// no question is left open at the end.
#include "tests/editor/TestFolder.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/MainFrm.h"
#include "editor/entities/CaoAppServices.h"
#include "platform/ui/Testing.h"
#include "tests/editor/app/EditorAppTestSupport.h"

namespace velmar::test_support {

class MainFrameSession {
public:
    // `name` tells the test's folder from another test's.
    explicit MainFrameSession(const std::string& name)
        : dir_(velmar::test_support::NewTestFolder(name))
    {
        namespace fs = std::filesystem;
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "runtime");
        fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("ZEPHAN_PROFILE_DIR", (dir_ / "profile").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
        ui::testing::EnsureApplication();
        GetCaoAppServices().moduleFlag = 0;
    }
    ~MainFrameSession()
    {
        if (document_ != nullptr) {
            document_->SetModifiedFlag(false);
            document_->Doc().SetModifiedFlag(false);
        }
        app_.reset();
        ui::testing::ProcessEvents();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    MainFrameSession(const MainFrameSession&) = delete;
    MainFrameSession& operator=(const MainFrameSession&) = delete;

    const std::filesystem::path& Dir() const { return dir_; }

    // Starts the editor with `drawing` on its command line; its document becomes the frame's
    // active one.
    void Open(const std::filesystem::path& drawing)
    {
        app_ = StartEditor({drawing.string()});
        ASSERT_NE(app_, nullptr);
        document_ = dynamic_cast<CCaoDocument*>(app_->Templates().at(0)->Documents().at(0));
        ASSERT_NE(document_, nullptr);
        Frame().SetActiveDocument(&Doc());
        ui::testing::ProcessEvents();
    }

    CMainFrame& Frame() { return *app_->GetMainFrame(); }
    CCaoDoc& Doc() { return document_->Doc(); }

private:
    std::filesystem::path dir_;
    std::unique_ptr<CCaoApp> app_;
    CCaoDocument* document_ = nullptr;
};

}  // namespace velmar::test_support
