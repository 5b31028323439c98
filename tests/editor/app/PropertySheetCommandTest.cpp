// "Propriétés" in the real editor: the sample drawing opened from the command line, Select
// all, then the command as the user clicks it; a script picks "Bleu", types X = 10 and
// presses OK. The drawing is blue and moved, one undo restores it, and the saved file holds
// the change. A picture of the open sheet is kept beside the test.
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/MainFrm.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Entite.h"
#include "platform/ui/Testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using namespace velmar;
namespace fs = std::filesystem;

namespace {

const char* kSample = ZEPHAN_SOURCE_DIR "/resources/Velmar3d/samples/exemple.zpn";

struct Snapshot {
    std::vector<int> colours;
    double xmin = 0;
};

Snapshot Take(const CCaoDoc& doc)
{
    Snapshot s;
    bool first = true;
    for (int i = 0; i < doc.GetEntityCount(); ++i) {
        const CEntite* e = doc.GetEntity(i);
        if (e == nullptr || e->GetType() <= 0)
            continue;
        s.colours.push_back(e->GetColour());
        s.xmin = first ? e->GetExtents()[0] : std::min(s.xmin, e->GetExtents()[0]);
        first = false;
    }
    return s;
}

TEST(PropertiesCommand, SelectAllBlueAndMovedUndoneSavedAndReopened)
{
    const fs::path dir = fs::temp_directory_path() / ("velmar-props-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("ZEPHAN_PROFILE_DIR", (dir / "profile").c_str(), 1);
    // The user's stores are this run's own, never those of the real home.
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    const std::string copy = (dir / "dessin.zpn").string();
    fs::copy_file(kSample, copy);
    const std::string picture = ZEPHAN_BINARY_DIR "/property-sheet.png";
    fs::remove(picture);

    ui::testing::EnsureApplication();
    GetCaoAppServices().moduleFlag = 0;
    // The title of the sample is drawn with a vector font of the shipped data.
    GetCaoAppServices().WriteProfileString("Fontes", "Path",
                                           ZEPHAN_SOURCE_DIR "/resources/Velmar3d/CFAO/POLICES");
    {
        CCaoApp app;
        app.SetArguments({"Velmar3d", copy});
        ASSERT_TRUE(app.InitInstance());
        CMainFrame& frame = *app.GetMainFrame();
        auto* document = dynamic_cast<CCaoDocument*>(app.Templates().at(0)->Documents().at(0));
        ASSERT_NE(document, nullptr);
        CCaoDoc& doc = document->Doc();
        const Snapshot before = Take(doc);
        ASSERT_FALSE(before.colours.empty());

        frame.UpdateCommandUI();
        ASSERT_TRUE(frame.InvokeMenuItem(32822));   // Select all
        ASSERT_EQ(doc.m_selectedCount, static_cast<int>(before.colours.size()));
        frame.UpdateCommandUI();
        EXPECT_TRUE(frame.IsMenuItemEnabled(32818));
        {
            ui::testing::Script script;
            script.OnDialog(30090)
                .Check(1102)                // anchor: bottom left
                .Set(1021, "10")            // its X
                .Set(1039, "Bleu")          // drawing page
                .Set(1055, "Bleu")          // text page
                .Grab(picture)
                .Press(ui::IDOK);
            ASSERT_TRUE(frame.InvokeMenuItem(32818));
            EXPECT_TRUE(script.Done()) << script.Report();
        }
        const Snapshot after = Take(doc);

        for (int c : after.colours)
            EXPECT_EQ(c, 3);
        EXPECT_NEAR(after.xmin, 10.0, 1e-9);

        frame.UpdateCommandUI();
        ASSERT_TRUE(frame.InvokeMenuItem(32805));   // one undo
        const Snapshot undone = Take(doc);
        EXPECT_EQ(undone.colours, before.colours);
        EXPECT_DOUBLE_EQ(undone.xmin, before.xmin);

        frame.UpdateCommandUI();
        ASSERT_TRUE(frame.InvokeMenuItem(32806));   // and back
        ASSERT_TRUE(document->OnSaveDocument(copy));
        for (const auto& t : app.Templates())
            for (ui::Document* d : t->Documents())
                d->SetModifiedFlag(false);
    }
    CCaoDoc reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(copy));
    const Snapshot saved = Take(reopened);
    ASSERT_FALSE(saved.colours.empty());
    for (int c : saved.colours)
        EXPECT_EQ(c, 3);
    EXPECT_NEAR(saved.xmin, 10.0, 1e-6);
    EXPECT_GT(fs::file_size(picture), 0u);
    ui::testing::ProcessEvents();
    fs::remove_all(dir);
}

}  // namespace
