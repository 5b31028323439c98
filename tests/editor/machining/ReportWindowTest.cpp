// The machining report window, reached as the user reaches it: the
// "Compte rendu" command of the editor's document. A script points at rows,
// moves them, optimises and closes the window; the document's order and
// selection show what the window did.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include <cstring>
#include <cstdlib>
#include <functional>
#include <fstream>

#include "MachiningTestSupport.h"
#include "ShippedToolNames.h"
#include "editor/app/CaoDocument.h"
#include "control/core/PcbFile.h"
#include "editor/machining/DlgCompteRendu.h"
#include "editor/machining/Machining3D.h"
#include "editor/machining/MachiningOrder.h"
#include "editor/machining/MachiningStores.h"
#include "platform/profile/Profile.h"
#include "platform/ui/ListViews.h"
#include "platform/ui/Testing.h"
#include "tests/platform/system/DesktopOpenerStub.h"

namespace {
namespace fs = std::filesystem;

constexpr unsigned kReportCommand = 32906, kGenerateCommand = 32901;
using Dlg = CDlgCompteRendu;

struct ReportWindow : ::testing::Test {
    std::unique_ptr<velmar::CCaoDocument> document;
    mtest::RecordingMessages messages;

    void SetUp() override
    {
        ui::testing::EnsureApplication();
        GetCaoAppServices().moduleFlag = 0;
        GetCaoAppServices().WriteProfileInt("UsinagePlanCAO", "Actif", 0);
        GetCaoAppServices().GetProfile().DeleteValue("Path", "UsinageDir");
        GetCaoAppServices().GetProfile().DeleteValue("Path", "DernierDossierUsinage");
        document = std::make_unique<velmar::CCaoDocument>();
        Doc().SetMessageSink(&messages);
        // The machining module's selection: toolpaths are picked.
        Doc().m_interaction.selectionFilter = kFilterMachiningsReplace;
    }
    void TearDown() override { document.reset(); }
    CCaoDoc& Doc() { return document->Doc(); }

    int Toolpath(int kind, int roughSlot, int finishSlot, int layer = 0)
    {
        auto t = std::make_unique<CTrajectoire3D>();
        MachiningRecord r = *t->GetMachiningRecord();
        r.kind = kind;
        r.roughingTool.slot = roughSlot;
        r.finishingTool.slot = finishSlot;
        std::snprintf(r.finishingTool.name, sizeof r.finishingTool.name, "Fraise %d", finishSlot + 1);
        // A spindle speed and feeds the machining file can hold, as every step of the wizard asks.
        r.roughingCutting.spindleSpeed = r.finishingCutting.spindleSpeed = 12000.0;
        r.roughingCutting.feed = r.finishingCutting.feed = 10.0;
        r.roughingCutting.plungeFeed = r.finishingCutting.plungeFeed = 2.0;
        t->SetMachiningRecord(r);
        ToolpathPassList l;
        l.passes.resize(1);
        l.passes[0].points = {0, 0, 0, 1, 0, 0};
        l.passes[0].feed = 10.0;
        t->SetPasses(1, l);
        const int index = Doc().AddEntity(std::move(t));
        Doc().GetEntity(index)->SetLayer(layer);
        return index;
    }
    std::vector<std::int32_t> Order() { return Doc().GetMachiningOrder(); }
};

// Order [7, 3, 9] with 3 on a hidden layer: the window lists 7 and 9; the
// user points at the first row and sends it to the bottom; OK gives
// [9, 3, 7] and leaves the pointed toolpath selected in the drawing.
TEST_F(ReportWindow, CommandReordersTheListedMachiningsOnOk)
{
    std::vector<int> idx(10, -1);
    for (int i = 0; i < 10; ++i) {
        if (i == 3 || i == 7 || i == 9)
            idx[i] = Toolpath(9, -1, 1, i == 3 ? 4 : 0);
        else
            Doc().AddEntity(std::make_unique<CPointCao>());
    }
    Doc().SetLayerVisible(4, false);
    Doc().GetMachiningOrder() = {idx[7], idx[3], idx[9]};

    struct Case {
        const char* name;
        std::vector<std::pair<unsigned, int>> steps;  // (button, row to point at first or -1)
        int end;
        std::vector<int> expected;  // positions in idx
    };
    const Case cases[] = {
        {"cancel keeps the order", {{Dlg::kBottom, 0}}, ui::IDCANCEL, {7, 3, 9}},
        {"bottom then OK", {{Dlg::kBottom, 0}}, ui::IDOK, {9, 3, 7}},
        {"up on the first row does nothing", {{Dlg::kUp, 0}}, ui::IDOK, {9, 3, 7}},
        {"down twice on the first row", {{Dlg::kDown, 0}, {Dlg::kDown, -1}}, ui::IDOK, {7, 3, 9}},
        {"top of the last row", {{Dlg::kTop, 1}}, ui::IDOK, {9, 3, 7}},
        {"a move without a current row does nothing", {{Dlg::kTop, -1}}, ui::IDOK, {9, 3, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::testing::Script script;
        auto& step = script.OnDialog(Dlg::kDialogId);
        for (const auto& [button, row] : c.steps) {
            if (row >= 0)
                step.Select(Dlg::kList, row);
            step.Click(button);
        }
        step.Press(c.end);
        ASSERT_TRUE(document->DoCommand(kReportCommand));
        EXPECT_TRUE(script.Done()) << script.Report();
        std::vector<std::int32_t> expected;
        for (int p : c.expected)
            expected.push_back(idx[p]);
        EXPECT_EQ(Order(), expected);
    }
    // The row pointed at last is the selected toolpath of the drawing.
    ui::testing::Script script;
    script.OnDialog(Dlg::kDialogId).Select(Dlg::kList, 1).Press(ui::IDCANCEL);
    ASSERT_TRUE(document->DoCommand(kReportCommand));
    EXPECT_TRUE(Doc().GetEntity(idx[7])->GetSelectionState() == 1);
    EXPECT_FALSE(Doc().GetEntity(idx[9])->GetSelectionState() == 1);
}

// "Optimiser" in the window: 3D before 2D, roughing by tool, then finishing.
TEST_F(ReportWindow, OptimiseButtonOrdersThreeDimensionalFirst)
{
    const int drill2d = Toolpath(9, -1, 1);
    const int finish = Toolpath(2, -1, 0);
    const int rough4 = Toolpath(1, 3, -1);
    const int rough1 = Toolpath(1, 0, -1);
    Doc().GetMachiningOrder() = {drill2d, finish, rough4, rough1};
    ui::testing::Script script;
    script.OnDialog(Dlg::kDialogId).Click(Dlg::kOptimise).Press(ui::IDOK);
    ASSERT_TRUE(document->DoCommand(kReportCommand));
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(Order(), (std::vector<std::int32_t>{rough1, rough4, finish, drill2d}));
}

// The window's rows and the report of the row pointed at, styled.
TEST_F(ReportWindow, RowsAndReportOfThePointedMachining)
{
    const int rough = Toolpath(3, 4, 1);
    const int drill = Toolpath(4, -1, 6);
    Dlg dlg(Doc(), {rough, drill});
    ASSERT_TRUE(dlg.EnsureWindow());
    ui::ListView list(dlg.GetDlgItem(Dlg::kList).Widget());
    ui::RichTextView report(dlg.GetDlgItem(Dlg::kReport).Widget());
    ASSERT_EQ(list.GetItemCount(), 2);
    // N°, Type, Tf (kind 2 or more), Te (kind 1 or 3).
    EXPECT_EQ(list.GetItemText(0, 0), "1");
    EXPECT_EQ(list.GetItemText(0, 2), "2");
    EXPECT_EQ(list.GetItemText(0, 3), "5");
    EXPECT_EQ(list.GetItemText(1, 2), "7");
    EXPECT_EQ(list.GetItemText(1, 3), "");
    // No row yet: the material only.
    EXPECT_EQ(report.GetText().find("Outil"), std::string::npos);
    EXPECT_NE(report.GetText().find("Materiau :"), std::string::npos);

    auto* tree = qobject_cast<QTreeWidget*>(list.Widget());
    tree->setCurrentItem(tree->topLevelItem(1));
    EXPECT_EQ(dlg.CurrentRow(), 1);
    EXPECT_NE(report.GetText().find("Outil :\tFraise 7"), std::string::npos) << report.GetText();
    // The report in the window is the report the document writes.
    std::string joined = JoinReport(BuildMachiningReport(Doc(), drill));
    while (!joined.empty() && joined.back() == '\n')
        joined.pop_back();
    EXPECT_EQ(report.GetText(), joined);
    EXPECT_TRUE(Doc().GetEntity(drill)->GetSelectionState() == 1);
    EXPECT_FALSE(Doc().GetEntity(rough)->GetSelectionState() == 1);
}

// The report names the tool and the material as the stores hold them, accents and all: every
// tool of the shipped store, in a shipped material with an accent.
TEST_F(ReportWindow, ReportNamesEveryShippedToolWithItsAccents)
{
    ToolStoreEntry tools[kToolStoreSlots];
    ASSERT_EQ(ReadToolStoreFile(mtest::ShippedToolStorePath(), tools), kToolStoreSlots);
    MaterialStoreEntry materials[kMaterialStoreSlots];
    const std::string materialStore =
        std::string(ZEPHAN_TEST_DATA_DIR) + "/../../resources/Velmar3d/CFAO/matieres.mat";
    ASSERT_GT(ReadMaterialStoreFile(materialStore, materials), 1);
    const MaterialStoreEntry& oak = materials[1];
    std::vector<int> paths;
    for (const mtest::ShippedTool& tool : mtest::ShippedTools()) {
        const int index = Toolpath(9, -1, tool.slot);
        auto* path = dynamic_cast<CTrajectoire3D*>(Doc().GetEntity(index));
        MachiningRecord r = *path->GetMachiningRecord();
        r.finishingTool = tools[tool.slot];
        std::memset(r.materialName, 0, sizeof r.materialName);
        std::memcpy(r.materialName, oak.name, sizeof oak.name);
        path->SetMachiningRecord(r);
        paths.push_back(index);
    }
    Dlg dlg(Doc(), paths);
    ASSERT_TRUE(dlg.EnsureWindow());
    auto* tree = qobject_cast<QTreeWidget*>(ui::ListView(dlg.GetDlgItem(Dlg::kList).Widget()).Widget());
    ui::RichTextView report(dlg.GetDlgItem(Dlg::kReport).Widget());
    for (size_t row = 0; row < paths.size(); ++row) {
        const std::string& name = mtest::ShippedTools()[row].name;
        SCOPED_TRACE(name);
        tree->setCurrentItem(tree->topLevelItem(static_cast<int>(row)));
        const std::string text = report.GetText();
        EXPECT_NE(text.find("Materiau :\tChêne\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Outil :\t" + name + "\n"), std::string::npos) << text;
    }
}

// "Générer le fichier d'usinage...": the save dialog opens in the machining folder and offers the
// drawing's name, "Nouveau fichier" for a drawing that has none; the file chosen is written.
TEST_F(ReportWindow, MachiningFileDialogOffersTheMachiningFolderAndTheDrawingsName)
{
    const fs::path folder = mtest::TempFile("usinage-dialog");
    fs::create_directories(folder);
    GetCaoAppServices().WriteProfileString("Path", "UsinageDir", folder.string());
    Doc().SetMaterialName("");
    Doc().GetMachiningOrder() = {Toolpath(9, -1, 1)};
    struct Case {
        const char* title;
        const char* offered;
    };
    const Case cases[] = {{"piece.zpn", "piece"}, {"", "Nouveau fichier"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Doc().SetTitle(c.title);
        const fs::path chosen = folder / "choisi.pcb";
        fs::remove(chosen);
        ui::testing::Script script;
        script.OnDialog(Dlg::kDialogId).Press(ui::IDOK);
        script.OnFileDialog().Choose(chosen.string());
        ASSERT_TRUE(document->DoCommand(kGenerateCommand));
        EXPECT_TRUE(script.Done()) << script.Report();
        ASSERT_EQ(script.FileDialogs().size(), 1u);
        EXPECT_EQ(script.FileDialogs()[0].folder, folder.string());
        EXPECT_EQ(script.FileDialogs()[0].fileName, c.offered);
        EXPECT_EQ(script.FileDialogs()[0].defaultExt, "pcb");
        EXPECT_EQ(script.FileDialogs()[0].filter, "Fichiers d'usinage (*.pcb)|*.pcb||");
        EXPECT_TRUE(fs::is_regular_file(chosen));
    }
}

// Without a machining folder set, the save dialog offers a folder that outlasts a restart:
// the folder saved in last while it exists, else the drawing's own folder when it may be
// written, else the user's documents, else the home folder; never the temporary folder. The
// steps follow each other as a user's saves do.
TEST_F(ReportWindow, MachiningFileDialogWithoutAFolderSetOffersAFolderThatLasts)
{
    const fs::path root = mtest::TempFile("lasting");
    fs::remove_all(root);
    const fs::path home = root / "home", drawings = root / "dessins", chosen = root / "choisi",
                   gone = root / "parti";
    for (const fs::path& f : {home / "Documents", drawings, chosen})
        fs::create_directories(f);
    // The home and the desktop's folder names of this test, put back however it ends.
    struct Kept {
        std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
        const char* config = std::getenv("XDG_CONFIG_HOME");
        std::string configValue = config ? config : "";
        ~Kept()
        {
            ::setenv("HOME", home.c_str(), 1);
            if (config)
                ::setenv("XDG_CONFIG_HOME", configValue.c_str(), 1);
            else
                ::unsetenv("XDG_CONFIG_HOME");
        }
    } kept;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    Doc().SetMaterialName("");
    Doc().GetMachiningOrder() = {Toolpath(9, -1, 1)};

    struct Case {
        const char* name;
        std::function<void()> before;
        std::string drawing;   // the drawing's path, empty for a new drawing
        fs::path offered;
        fs::path choose;       // the file chosen in the dialog
    };
    const Case cases[] = {
        {"the drawing's folder", [] {}, (drawings / "piece.zpn").string(), drawings, chosen / "a.pcb"},
        {"the folder saved in last", [] {}, (drawings / "piece.zpn").string(), chosen, drawings / "b.pcb"},
        {"saved in last, for a new drawing too", [] {}, "", drawings, chosen / "c.pcb"},
        {"the last folder gone: the drawing's", [&] { fs::remove_all(chosen); },
         (drawings / "piece.zpn").string(), drawings, ""},
        {"the drawing's folder gone: the documents", [] {}, (gone / "piece.zpn").string(), home / "Documents", ""},
        {"a new drawing: the documents", [] {}, "", home / "Documents", ""},
        {"no documents folder: the home folder", [&] { fs::remove_all(home / "Documents"); }, "", home, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        Doc().SetPathName(c.drawing);
        ui::testing::Script script;
        script.OnDialog(Dlg::kDialogId).Press(ui::IDOK);
        if (c.choose.empty())
            script.OnFileDialog().Cancel();
        else
            script.OnFileDialog().Choose(c.choose.string());
        ASSERT_TRUE(document->DoCommand(kGenerateCommand));
        EXPECT_TRUE(script.Done()) << script.Report();
        ASSERT_EQ(script.FileDialogs().size(), 1u);
        EXPECT_EQ(script.FileDialogs()[0].folder, c.offered.string());
        EXPECT_NE(script.FileDialogs()[0].folder, fs::temp_directory_path().string());
        if (!c.choose.empty())
            EXPECT_TRUE(fs::is_regular_file(c.choose));
    }
    fs::remove_all(root);
}

// "Sauvegarder / imprimer" without a "Temp" folder set: the report goes to the
// user's own folder, never below the program's folder, and that file is handed
// to the desktop (a stand-in opener records what it was given).
TEST_F(ReportWindow, SaveWithoutATempFolderWritesInTheUsersFolder)
{
    const fs::path home = mtest::TempFile("report-home");
    const fs::path root = mtest::TempFile("report-root");
    fs::create_directories(root / "CFAO");
    zephan_test_support::DesktopOpenerStub opener;
    const char* oldCache = std::getenv("XDG_CACHE_HOME");
    const std::string keptCache = oldCache ? oldCache : "";
    ::setenv("XDG_CACHE_HOME", home.c_str(), 1);
    const std::string keptRoot = GetCaoAppServices().rootFolder;
    GetCaoAppServices().rootFolder = root.string();
    GetCaoAppServices().WriteProfileString("Temp", "Path", "");

    const int rough = Toolpath(3, 4, 1);
    Doc().GetMachiningOrder() = {rough};
    ui::testing::Script script;
    script.OnDialog(Dlg::kDialogId).Click(Dlg::kSave).Press(ui::IDOK);
    EXPECT_TRUE(document->DoCommand(kReportCommand));
    EXPECT_TRUE(script.Done()) << script.Report();
    const std::string opened = opener.Opened();

    if (oldCache)
        ::setenv("XDG_CACHE_HOME", keptCache.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
    GetCaoAppServices().rootFolder = keptRoot;

    const fs::path report = home / "Velmar" / "CFAO" / "mrdl_cr.rtf";
    EXPECT_TRUE(fs::is_regular_file(report));
    EXPECT_TRUE(fs::is_empty(root / "CFAO")) << "nothing is written in the program's folder";
    EXPECT_EQ(opened, report.string());
    EXPECT_TRUE(messages.texts.empty());
}

// "Sauvegarder / imprimer" on desktops that can or cannot show the saved report: the file is
// written in each case, and when nothing opens it the user is told which file it is.
TEST_F(ReportWindow, SavedReportThatNothingCanOpenIsNamedToTheUser)
{
    const fs::path home = mtest::TempFile("report-opener-home");
    const fs::path bare = mtest::TempFile("report-opener-bare-path");
    fs::create_directories(bare);
    const char* oldCache = std::getenv("XDG_CACHE_HOME");
    const std::string keptCache = oldCache ? oldCache : "";
    ::setenv("XDG_CACHE_HOME", home.c_str(), 1);
    GetCaoAppServices().WriteProfileString("Temp", "Path", "");
    const fs::path report = home / "Velmar" / "CFAO" / "mrdl_cr.rtf";
    Doc().GetMachiningOrder() = {Toolpath(3, 4, 1)};

    using zephan_test_support::Desktop;
    for (const auto& c : zephan_test_support::kDesktopCases) {
        SCOPED_TRACE(c.name);
        messages.texts.clear();
        fs::remove(report);
        zephan_test_support::DesktopUnderTest desktop(c.desktop, bare.string());
        ui::testing::Script script;
        script.OnDialog(Dlg::kDialogId).Click(Dlg::kSave).Press(ui::IDOK);
        EXPECT_TRUE(document->DoCommand(kReportCommand));
        EXPECT_TRUE(script.Done()) << script.Report();
        if (c.desktop != Desktop::HasNoOpener)
            EXPECT_EQ(desktop.Opened(), report.string());
        EXPECT_TRUE(fs::is_regular_file(report));
        if (c.desktop == Desktop::Opens) {
            EXPECT_TRUE(messages.texts.empty());
        } else {
            ASSERT_EQ(messages.texts.size(), 1u);
            EXPECT_EQ(messages.texts[0], "Aucun programme n'a pu ouvrir le compte rendu " + report.string() +
                                             " ; il reste enregistré dans ce fichier.");
        }
    }
    if (oldCache)
        ::setenv("XDG_CACHE_HOME", keptCache.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
    fs::remove_all(home);
    fs::remove_all(bare);
}

}  // namespace

namespace {

// The window as the user sees it, pointed at a 3D machining with manual
// strategies.
TEST_F(ReportWindow, PictureOfTheReportOfAThreeDimensionalMachining)
{
    const int drill = Toolpath(4, -1, 6);
    const int both = Toolpath(3, 4, 1);
    MachiningRecord r = *static_cast<CTrajectoire3D*>(Doc().GetEntity(both))->GetMachiningRecord();
    std::snprintf(r.roughingTool.name, sizeof r.roughingTool.name, "Fraise torique 10");
    std::snprintf(r.materialName, sizeof r.materialName, "Aluminium");
    r.roughingManual = 1;
    r.roughingStepOver = 40.0;
    r.finishingManual = 1;
    r.finishingMethod = 3;
    r.scallopHeight = 0.01;
    r.roughingCutting.spindleSpeed = 12000.0;
    r.roughingCutting.feed = 20.0;
    r.roughingTime = 3725.0;
    r.finishingTime = 95.0;
    static_cast<CTrajectoire3D*>(Doc().GetEntity(both))->SetMachiningRecord(r);
    Doc().GetMachiningOrder() = {drill, both};

    const std::string picture = mtest::TempFile("report-window.png");
    mtest::fs::remove(picture);
    ui::testing::Script script;
    script.OnDialog(Dlg::kDialogId).Select(Dlg::kList, 1).Click(Dlg::kTop).Grab(picture).Press(ui::IDOK);
    ASSERT_TRUE(document->DoCommand(kReportCommand));
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_GT(mtest::fs::file_size(picture), 0u);
    EXPECT_EQ(Order(), (std::vector<std::int32_t>{both, drill}));
}

}  // namespace

namespace {

// From the drawing to the machine-control program: a NURBS patch finished
// twice by the kernel, "Simuler" clicked; the report opens, the user moves
// the second machining to the top (the window is kept as a picture) and
// presses OK; a stand-in program gets the machining file and "/S", and the
// file reads through the machine-control core in the new order.
TEST_F(ReportWindow, PatchFinishedReorderedAndSimulated)
{
    using namespace mtest;
    const std::string folder = TempFile("e2e");
    fs::remove_all(folder);
    fs::create_directories(folder + "/cfao");
    SetSetting("Temp", "Path", folder + "/cfao");
    SetSetting("Path", "UsinageDir", folder);
    GetCaoAppServices().WriteProfileInt("Preferences\\Avances", "UseMesh3", 0);
    const std::string argsFile = folder + "/args.txt", program = folder + "/Rastor-stub";
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << argsFile
                           << ".tmp\nmv " << argsFile << ".tmp " << argsFile << "\n";
    fs::permissions(program, fs::perms::owner_all);
    SetSetting("USINAGE", "Programme", program);

    CCaoDoc& doc = Doc();
    doc.m_interaction.selectionFilter = kFilterDrawingsReplace;
    auto patch = BulgePatch();
    patch->ComputeExtents();
    const int surface = doc.AddEntity(std::move(patch));
    const double stock[3] = {40.0, 40.0, 20.0};
    doc.SetStockSize(stock);
    std::vector<int> made;
    for (double scallop : {0.2, 0.5}) {
        doc.DeselectAll();
        doc.SelectEntity(surface, false);
        ASSERT_EQ(doc.GetEntity(surface)->GetSelectionState(), 1) << doc.m_interaction.mode;
        InitMachiningRecord(doc.m_machining);
        MachiningRecord& r = doc.m_machining;
        r.kind = 2;
        r.finishingTool.slot = scallop < 0.3 ? 1 : 4;
        r.finishingTool.shape = 2;
        r.finishingTool.toolKind = 2;
        r.finishingTool.diameter = 6.0;
        r.finishingTolerance = 0.05;
        r.scallopHeight = scallop;
        r.finishingCutting.feed = 10.0;
        r.finishingCutting.plungeFeed = 2.0;
        r.finishingCutting.spindleSpeed = 12000.0;
        ASSERT_EQ(Compute3DToolpath(doc), 0) << (messages.texts.empty() ? "" : messages.texts.back());
        made.push_back(doc.m_lastToolpath);
    }
    doc.SetMaterialName("");
    doc.m_interaction.selectionFilter = kFilterMachiningsReplace;

    const char* env = std::getenv("MACHINING_SCREENSHOT");
    const std::string picture = env != nullptr && *env != '\0' ? std::string(env) : folder + "/report.png";
    ui::testing::Script script;
    script.OnDialog(Dlg::kDialogId).Select(Dlg::kList, 1).Click(Dlg::kTop).Grab(picture).Press(ui::IDOK);
    ASSERT_TRUE(document->DoCommand(32900));  // "Simuler"
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(Order(), (std::vector<std::int32_t>{made[1], made[0]}));
    EXPECT_GT(fs::file_size(picture), 0u);

    const std::vector<std::string> args = mtest::WaitForLines(argsFile);
    const std::string pcb = folder + "/FAOTEMP.PCB";
    EXPECT_EQ(args, (std::vector<std::string>{pcb, "/S"}));

    // The file reads whole through the machine-control core.
    const std::vector<std::uint8_t> bytes = ReadBytes(pcb);
    control::PcbReader reader(bytes);
    control::PcbRecord rec;
    int moves = 0;
    while (!reader.Finished()) {
        ASSERT_EQ(reader.Next(rec), 0);
        moves += rec.type == control::PcbLinear;
    }
    EXPECT_GT(moves, 20);
}

}  // namespace
