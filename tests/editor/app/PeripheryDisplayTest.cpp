// The editor under a display, end to end: a legacy machining document opened by File > Open
// through the real faoconvert registered for "fao" opens untitled, Save asks for a name, the
// drawing prints to PDF, the print preview's picture is kept, and a cut selection reads back
// from the X clipboard as a metafile. Skips itself without an X display.
#include "tests/editor/TestFolder.h"
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/CaoView.h"
#include "editor/app/MainFrm.h"
#include "editor/entities/CaoAppServices.h"
#include "platform/system/Process.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Frame.h"
#include "platform/ui/Testing.h"
#include "tests/faoconvert/FaoBuilder.h"
#include "tests/platform/ui/PumpUntil.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

using namespace velmar;
namespace fs = std::filesystem;

namespace {

using zephan_test_support::PumpUntil;

TEST(PeripheryDisplay, LegacyFileOpensUntitledPrintsAndCutsToTheClipboard)
{
    ui::testing::EnsureApplication();
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    const fs::path dir = velmar::test_support::NewTestFolder("periph");
    fs::remove_all(dir);
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("ZEPHAN_PROFILE_DIR", (dir / "profile").c_str(), 1);
    // The user's stores are this run's own, never those of the real home.
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    GetCaoAppServices().moduleFlag = 0;

    auto app = std::make_unique<CCaoApp>();
    app->SetArguments({"Velmar3d"});
    ASSERT_TRUE(app->InitInstance());
    CMainFrame& frame = *app->GetMainFrame();
    platform::Profile& settings = app->GetProfile();
    ASSERT_TRUE(settings.WriteString("Import\\fao", "Path", FAOCONVERT_EXE));
    ASSERT_TRUE(settings.WriteString("Import\\fao", "Filtre", "Fichiers Fao (*.fao)|*.fao|"));

    // File > Open on the legacy file.
    const fs::path fao = dir / "piece.fao";
    const std::vector<std::uint8_t> bytes = faotest::SmallDocument();
    std::ofstream(fao, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    {
        ui::testing::Script script;
        script.OnFileDialog().Choose(fao.string());
        EXPECT_TRUE(frame.RouteCommand(57601));
        EXPECT_TRUE(script.Done()) << script.Report();
        ASSERT_EQ(script.FileDialogs().size(), 1u);
        EXPECT_NE(script.FileDialogs()[0].filter.find("Fichiers Fao (*.fao)|*.fao|"), std::string::npos);
    }
    std::vector<CCaoDocument*> docs;
    for (const auto& t : app->Templates())
        for (ui::Document* d : t->Documents())
            docs.push_back(dynamic_cast<CCaoDocument*>(d));
    ASSERT_EQ(docs.size(), 1u);
    CCaoDocument* doc = docs[0];
    EXPECT_EQ(doc->GetTitle(), "Sans nom");
    EXPECT_EQ(doc->GetPathName(), "");
    ASSERT_GT(doc->Doc().GetEntityCount(), 0);
    auto* view = dynamic_cast<CCaoView*>(doc->Views().front());
    ASSERT_NE(view, nullptr);
    frame.SetActiveDocument(&doc->Doc());
    PumpUntil([&] { return view->IsGlReady() || view->HasGlFailed(); });

    // It prints to PDF, and its preview is shown (the picture is kept).
    const fs::path pdf = dir / "piece.pdf";
    const fs::path artefacts = VELMAR_ARTEFACTS;
    {
        ui::testing::Script script;
        script.OnDialog(744).Check(1002, 1).Press(ui::IDOK);
        script.OnPrintDialog().ToPdf(pdf.string());
        script.OnDialog(744).Press(ui::IDOK);
        script.OnPrintPreview().Grab((artefacts / "velmar-print-preview.png").string());
        EXPECT_TRUE(frame.RouteCommand(57607));
        EXPECT_TRUE(frame.RouteCommand(57609));
        EXPECT_TRUE(script.Done()) << script.Report();
    }
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_EQ(platform::RunProcess({"pdftoppm", "-r", "20", "-png", "-singlefile", pdf.string(),
                                    (artefacts / "velmar-print").string()}),
              0);
    EXPECT_GT(fs::file_size(artefacts / "velmar-print-preview.png"), 1000u);

    // Save asks for a name.
    const fs::path saved = dir / "piece.zpn";
    {
        ui::testing::Script script;
        script.OnFileDialog().Choose(saved.string());
        EXPECT_TRUE(frame.RouteCommand(57603));
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(script.FileDialogs().size(), 1u);
    }
    EXPECT_TRUE(fs::exists(saved));

    // A cut selection reads back from the X clipboard as a metafile.
    ASSERT_TRUE(frame.RouteCommand(32822));
    ASSERT_GT(doc->Doc().m_selectedCount, 0);
    QWidget* w = view->Widget();
    w->window()->activateWindow();
    w->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return view->HasKeyboardFocus(); }));
    EXPECT_TRUE(frame.RouteCommand(57635));
    EXPECT_EQ(doc->Doc().m_selectedCount, 0);
    std::vector<unsigned char> emf;
    PumpUntil([&] {
        emf = ui::ClipboardData("image/x-emf");
        return !emf.empty();
    });
    ASSERT_GE(emf.size(), 88u);
    std::uint32_t type = 0, signature = 0;
    std::memcpy(&type, emf.data(), 4);
    std::memcpy(&signature, emf.data() + 40, 4);
    EXPECT_EQ(type, 1u);                  // the header record
    EXPECT_EQ(signature, 0x464D4520u);    // " EMF"
    EXPECT_EQ(ui::ClipboardData("image/emf"), emf);

    for (CCaoDocument* d : docs) {
        d->SetModifiedFlag(false);
        d->Doc().SetModifiedFlag(false);
    }
    app.reset();
    ui::testing::ProcessEvents();
    fs::remove_all(dir);
}

}  // namespace
