// Rastor's windows in this process: start states, title, wait window, hand-over, layout,
// model choice, About, and which menu commands are wired. The machine and the simulation kit
// are stood in for by hooks that record their calls.
#include <gtest/gtest.h>

#include <QDialog>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QPixmap>
#include <QWidget>

#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "MachineStandIn.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/SimulationKit.h"
#include "control/core/BoardHandwheel.h"
#include "control/core/BoardState.h"
#include "platform/base/ModuleVersion.h"
#include "tests/platform/profile/WriteCut.h"
#include "control/app/BoardPanelIds.h"
#include "control/app/TableauBord.h"
#include "tests/control/app/DashboardFixture.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Resources.h"
#include "tests/platform/ui/PumpUntil.h"
#include "platform/ui/HelpWindow.h"
#include "platform/ui/Testing.h"
#include "tests/platform/ui/PumpUntil.h"
#include "tests/platform/system/DesktopOpenerStub.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

struct RecordingKit : SimulationKit {
    std::vector<std::string> calls;
    int attachedWidth = 0, attachedHeight = 0;
    int KitInit(int r, int, int, int shades, const std::string& file) override
    {
        calls.push_back("init " + std::to_string(r) + " " + std::to_string(shades) + " " + file);
        return 0;
    }
    int KitAttachWindow(void*, int w, int h, int mode) override
    {
        attachedWidth = w;
        attachedHeight = h;
        calls.push_back("attach " + std::to_string(mode));
        return 0;
    }
    void ViewFitAll(int, int) override { calls.push_back("fit"); }
    void KitRedraw(int, int) override { calls.push_back("redraw"); }
    void KitDisplayMode(int mode) override { calls.push_back("mode " + std::to_string(mode)); }
};

// The board as the start-up sees it.
struct BoardStandIn : StartupHooks {
    int model = 0;
    bool linkOpened = true, answers = true;
    std::vector<std::string> calls;
    int BindBoardDll(int* step) override { *step = 9; calls.push_back("bind"); return 0; }
    void UnbindBoardDll() override { calls.push_back("unbind"); }
    int ConnectBoard(int* m, bool* opened, bool* a) override
    {
        calls.push_back("connect");
        *m = model;
        *opened = linkOpened;
        *a = answers;
        return 0;
    }
    int RunModelChoice(bool verify) override
    {
        CChoixMachine dlg;
        return dlg.RunModelChoice(verify);
    }
    int Ask(const std::string& text, const std::string& caption, unsigned type) override
    {
        return DefaultStartupHooks().Ask(text, caption, type);
    }
    void ShowErrorCode(int n) override { DefaultStartupHooks().ShowErrorCode(n); }
    void ShowWait(const std::string& text) override { DefaultStartupHooks().ShowWait(text); }
};

class RastorApp : public ::testing::Test {
protected:
    // The machine choice of verify mode, QVM picked and "verify at the next start" unticked, as
    // the operator leaves it before OK.
    static void ChooseQvmUnverified(CChoixMachine& choice)
    {
        choice.verifyMode = true;
        choice.EnsureWindow();
        choice.OnInitDialog();
        choice.ClickStrip(500, 30);   // QVM
        choice.CheckDlgButton(IDC_VERIFY_NEXT, 0);
    }
    // Its OK, clicked.
    static void ClickOk(CChoixMachine& choice) { ui::testing::ClickButton(ui::testing::FindControl(choice.Widget(), ui::IDOK)); }

    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-app");
        testing::ResetStartFlags();
        SetKit(&kit_);
        SetStartupHooks(&board_);
        SetMachineLink(&machine_);
    }
    void TearDown() override
    {
        app_.reset();
        CloseWaitWindow();
        SetKit(nullptr);
        SetStartupHooks(nullptr);
        SetMachineLink(nullptr);
        fs::remove_all(dir_);
    }
    bool Start(std::vector<std::string> args)
    {
        app_ = std::make_unique<CModulePilotageApp>();
        args.insert(args.begin(), "Rastor");
        app_->SetArguments(args);
        return app_->InitInstance();
    }
    std::string Title() const { return app_->GetMainFrame()->GetWindowText(); }
    void WriteData(const std::string& relative, const std::string& text)
    {
        const fs::path p = dir_ / "data" / "zephan" / "Rastor" / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    fs::path dir_;
    RecordingKit kit_;
    BoardStandIn board_;
    testing::MachineStandIn machine_;
    std::unique_ptr<CModulePilotageApp> app_;
};

TEST_F(RastorApp, NewerBoardStartTitlesTheModelAndAsksTheMachineToConnect)
{
    board_.model = 12;
    ASSERT_TRUE(Start({}));
    EXPECT_EQ(Title(), "Rastor(QVL700_Z150)");
    EXPECT_TRUE(Flags().boardConnected);
    EXPECT_TRUE(Flags().newerBoardModel);
    EXPECT_EQ(app_->MainView()->LastPostedMessage(), unsigned(WM_MACHINE_CONNECT));
    // The kit starts, then the shown frame lays the drawing area out once.
    const std::vector<std::string> kit = {"init 0 20 Simulation\\Ostrel.dat", "mode 0",
                                          "attach 1", "fit", "redraw"};
    EXPECT_EQ(kit_.calls, kit);
    EXPECT_FALSE(Flags().firstLayoutPending);
    // The buttons that need a file or a machine wait for the connection.
    for (unsigned id : {unsigned(IDC_LOAD), unsigned(IDC_START_RUN), unsigned(IDC_MACHINE)})
        EXPECT_FALSE(app_->MainView()->Form().GetDlgItem(id).IsWindowEnabled()) << id;
    // The wait lasts until the posted connection message is handled by the event loop and
    // the connected timer (one second) has enabled the view: a file can be loaded, nothing
    // can run yet.
    ASSERT_NE(CurrentWaitWindow(), nullptr);
    ui::testing::ProcessEvents();
    EXPECT_NE(CurrentWaitWindow(), nullptr);
    EXPECT_TRUE(zephan_test_support::PumpUntil([] { return CurrentWaitWindow() == nullptr; }));
    EXPECT_TRUE(app_->MainView()->Form().GetDlgItem(IDC_LOAD).IsWindowEnabled());
    EXPECT_FALSE(app_->MainView()->Form().GetDlgItem(IDC_START_RUN).IsWindowEnabled());
    EXPECT_EQ(Flags().runTotal, 1);
}

TEST_F(RastorApp, NoPortAndNonWorksWithoutMachine)
{
    board_.linkOpened = false;
    ui::testing::Script script;
    script.OnMessageBox().Answer(ui::IDNO);
    ASSERT_TRUE(Start({}));
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(script.Messages().at(0).type & 0xF, ui::MB_YESNOCANCEL);
    EXPECT_TRUE(Flags().noMachine);
    EXPECT_EQ(Title(), "Rastor(Aucune machine)");
}

TEST_F(RastorApp, OuiQuitsWithAFailureCodeAndWritesNothing)
{
    board_.linkOpened = false;
    ui::testing::Script script;
    script.OnMessageBox().Answer(ui::IDYES);
    EXPECT_FALSE(Start({}));
    EXPECT_EQ(CurrentWaitWindow(), nullptr);
    platform::Profile profile("Rastor");
    EXPECT_FALSE(profile.HasValue("Preferences\\Machine", "ModeleInstalle"));
    EXPECT_FALSE(profile.HasValue("Settings", "Version"));
}

TEST_F(RastorApp, NotDetectedChoiceSortirQuitsAndAnnulerWorksWithoutMachine)
{
    board_.answers = false;
    {
        ui::testing::Script script;
        script.OnDialog(IDD_MACHINES).Click(IDC_SORTIR);
        EXPECT_FALSE(Start({}));
        EXPECT_TRUE(script.Done()) << script.Report();
    }
    app_.reset();
    {
        ui::testing::Script script;
        script.OnDialog(IDD_MACHINES).Click(IDC_ANNULER_ND);
        ASSERT_TRUE(Start({}));
        EXPECT_TRUE(Flags().noMachine);
    }
}

// The first start's model choice left by "Annuler" with no model installed: one box says that
// Rastor goes on without a machine and how to choose it later, and Rastor goes on so.
TEST_F(RastorApp, FirstStartModelChoiceCancelledGoesOnWithoutMachine)
{
    ASSERT_TRUE(RegisterRastorStrings());
    board_.answers = false;
    ui::testing::Script script;
    script.OnDialog(IDD_MACHINES).Click(IDC_OTHER_MACHINE);
    script.OnDialog(IDD_MACHINES).Press(ui::IDCANCEL);
    script.OnMessageBox().Expect(LoadStringById(39987));
    ASSERT_TRUE(Start({}));
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(script.Messages().size(), 1u);
    EXPECT_TRUE(Flags().noMachine);
    EXPECT_EQ(Title(), "Rastor(Aucune machine)");
}

// The first start with a board that does not answer: "autre machine", then every model of the
// strip and of "Autres modèles..." chosen as the user chooses it, OK; the model's configuration
// is installed, stored, and the next start takes it without asking.
TEST_F(RastorApp, FirstStartEveryModelCanBeChosenAndIsUsedByTheNextStart)
{
    struct Row {
        const char* key;
        int stripX;       // the family's zone on the strip, 0 for the list
        int typeRadio;    // -1: the family has no type
        int listEntry;    // entry of "Autres modèles...", 0 for the strip
        bool below500;    // the answer to "Possédez-vous un modèle inférieur à la MZV500 ?"
    };
    const Row rows[] = {
        {"QVA4_1", 40, 0, 0, false},   {"QVA4_2", 40, 1, 0, false},   {"QVA4_3", 40, 2, 0, false},
        {"QVA2_1", 130, 0, 0, false},  {"QVA2_2", 130, 1, 0, false},  {"QVA2_3", 130, 2, 0, false},
        {"SORBEL_1", 214, 0, 0, false}, {"SORBEL_2", 214, 1, 0, false}, {"RACKW7W8", 300, -1, 0, false},
        {"MZV", 414, -1, 0, false},    {"MZV400", 414, -1, 0, true},  {"QVM", 537, -1, 0, false},
        {"ZT300", 0, -1, 1, false},    {"ZT400_B1", 0, -1, 2, false}, {"ZT400_B2", 0, -1, 3, false},
    };
    // Each model's configuration: the shipped emulated machine's, its machine file under the
    // model's name.
    const auto shipped = [](const std::string& name) {
        std::ifstream in(std::string(RASTOR_RESOURCES "/EMUL3X/") + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string emulated = shipped("ostravel.cfg"), machine = shipped("EMUL3X.mac");
    ASSERT_NE(emulated.find("PILOTE\\EMUL3X.mac"), std::string::npos);
    const auto configurationOf = [&emulated](const std::string& key) {
        std::string text = emulated;
        text.replace(text.find("PILOTE\\EMUL3X.mac"), std::strlen("PILOTE\\EMUL3X.mac"), "PILOTE\\" + key + ".mac");
        return text;
    };
    for (const Row& row : rows) {
        WriteData(std::string(row.key) + "/ostravel.cfg", configurationOf(row.key));
        WriteData(std::string("PILOTE/") + row.key + ".mac", machine);
    }
    ASSERT_TRUE(RegisterRastorStrings());
    const std::string belowQuestion = LoadStringById(614);
    board_.answers = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        WriteData("Ostravel.cfg", configurationOf("Aucune"));
        platform::Profile profile("Rastor");
        ASSERT_TRUE(profile.Write(platform::Profile::Batch()
                                      .Int("Preferences\\Machine", "ModeleInstalle", 0)
                                      .Int("Preferences\\Machine", "VerifMod", 0)));
        {
            ui::testing::Script script;
            script.OnDialog(IDD_MACHINES).Click(IDC_OTHER_MACHINE);
            auto& choice = script.OnDialog(IDD_MACHINES);
            if (row.stripX != 0)
                choice.Look([&row](QWidget* window) {
                    QWidget* strip = ui::testing::FindControl(window, IDC_STRIP).Widget();
                    ASSERT_NE(strip, nullptr);
                    const QPointF at(row.stripX, 30);
                    QMouseEvent press(QEvent::MouseButtonPress, at, strip->mapToGlobal(at), Qt::LeftButton,
                                      Qt::LeftButton, Qt::NoModifier);
                    QApplication::sendEvent(strip, &press);
                });
            if (row.typeRadio >= 0)
                choice.Check(IDC_TYPE_1 + row.typeRadio);
            if (row.listEntry != 0)
                choice.Select(IDC_OTHER_MODELS, row.listEntry);
            choice.Check(IDC_VERIFY_NEXT, 0).Press(ui::IDOK);
            // The MZV question as the row answers it; the configurator is not started.
            script.OnAnyMessageBox([&](const std::string& text, unsigned) {
                return text == belowQuestion && row.below500 ? ui::IDYES : ui::IDNO;
            });
            ASSERT_TRUE(Start({})) << script.Report();
            EXPECT_TRUE(script.Done()) << script.Report();
        }
        EXPECT_EQ(Title(), std::string("Rastor(") + row.key + ")");
        std::ifstream in(dir_ / "data" / "zephan" / "Rastor" / "Ostravel.cfg");
        // The model's configuration, as the controller library keeps it (it writes back what it filled in).
        EXPECT_NE(std::string((std::istreambuf_iterator<char>(in)), {}).find(std::string("PILOTE\\") + row.key + ".mac"),
                  std::string::npos);
        EXPECT_EQ(profile.GetInt("Preferences\\Machine", "ModeleInstalle", -1), 1);
        app_.reset();
        CloseWaitWindow();
        // The next start takes the stored model: no search for a board, no window.
        board_.calls.clear();
        ASSERT_TRUE(Start({}));
        EXPECT_EQ(Title(), std::string("Rastor(") + row.key + ")");
        EXPECT_TRUE(board_.calls.empty());
        app_.reset();
        CloseWaitWindow();
    }
}

TEST_F(RastorApp, SimulationOnlyStartsMinimisedWithoutBoard)
{
    ASSERT_TRUE(Start({"/tmp/Pièce.pcb/S"}));
    EXPECT_TRUE(board_.calls.empty());
    EXPECT_TRUE(Flags().simulationOnly);
    EXPECT_TRUE(Flags().fileOnCommandLine);
    EXPECT_EQ(app_->FileToLoad, "/tmp/Pièce.pcb");
    EXPECT_EQ(app_->MainView()->Form().m_runMode, 2);
    EXPECT_EQ(app_->MainView()->LastPostedMessage(), unsigned(WM_SIMULATION_ONLY_START));
    EXPECT_EQ(Title(), "");
}

TEST_F(RastorApp, OneTimeMigrationOfTheReductions)
{
    platform::Profile profile("Rastor");
    profile.WriteInt("Preferences\\ParamTVK1", "ReducY", 4);
    board_.model = 2;
    ASSERT_TRUE(Start({}));
    EXPECT_EQ(profile.GetInt("Preferences\\ParamTVK1", "ReducNanoX", 0), 1000000);
    EXPECT_EQ(profile.GetInt("Preferences\\ParamTVK1", "ReducNanoY", 0), 4000000);
    EXPECT_EQ(profile.GetString("Settings", "Version", ""), "Nano");
    // Done once: a later change of the reduction is not migrated again.
    profile.WriteInt("Preferences\\ParamTVK1", "ReducY", 7);
    app_.reset();
    ASSERT_TRUE(Start({}));
    EXPECT_EQ(profile.GetInt("Preferences\\ParamTVK1", "ReducNanoY", 0), 4000000);
}

TEST_F(RastorApp, HandOverLoadsWhenIdleAndIsRefusedDuringARun)
{
    board_.model = 2;
    ASSERT_TRUE(Start({}));
    ui::testing::ProcessEvents();
    CMainFrame* frame = app_->GetMainFrame();
    // Idle: the file is taken at once (here a file that is not there).
    ui::testing::Script missing;
    missing.OnMessageBox().Expect("Erreur N° 236 : Fichier non trouvé.");
    EXPECT_TRUE(frame->OnCopyData("\"/data/b.pcb\"/D"));
    ui::testing::ProcessEvents();
    EXPECT_TRUE(missing.Done()) << missing.Report();
    EXPECT_EQ(app_->FileToLoad, "/data/b.pcb");
    EXPECT_EQ(app_->MainView()->Form().m_runMode, 1);

    app_->m_mainViewIdle = false;   // the run window is open
    ui::testing::Script script;
    script.OnMessageBox().Expect(
        "Vous pouvez charger un nouveau fichier que lorsque la fenêtre principale du pilote est active!");
    EXPECT_FALSE(frame->OnCopyData("/data/c.pcb/S"));
    EXPECT_EQ(app_->FileToLoad, "/data/b.pcb");
    ui::testing::ProcessEvents();
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(app_->MainView()->Form().m_runMode, 1);
    app_->m_mainViewIdle = true;
}

// The drawing area is laid out once the kit started, 20 pixels inside the frame's right and
// bottom edges, beside the controls' column; it then follows the frame, except while a window of
// the program's own is open above it (that window has the kit bound to its own surface).
TEST_F(RastorApp, DrawingAreaIsLaidOutOnceTheKitStartedThenFollowsTheFrame)
{
    board_.model = 2;
    ASSERT_TRUE(Start({}));
    CMainFrame* frame = app_->GetMainFrame();
    QWidget* area = app_->MainView()->Form().GetDlgItem(IDC_DRAWING_AREA).Widget();
    QWidget* quit = app_->MainView()->Form().GetDlgItem(IDC_QUIT).Widget();
    ASSERT_NE(area, nullptr);
    ASSERT_NE(quit, nullptr);
    auto resize = [frame](int cx, int cy) {
        frame->Widget()->resize(cx, cy);
        frame->OnSize(cx, cy);
    };
    Flags().firstLayoutPending = true;
    resize(1024, 740);
    const QPoint at = area->mapTo(frame->Widget(), QPoint(0, 0));
    EXPECT_GE(at.x(), quit->mapTo(frame->Widget(), QPoint(quit->width(), 0)).x());
    EXPECT_EQ(kit_.attachedWidth, 1024 - at.x() - 20);
    EXPECT_EQ(kit_.attachedHeight, 740 - at.y() - 20);
    EXPECT_EQ(area->width(), kit_.attachedWidth);
    resize(1200, 900);
    EXPECT_EQ(area->width(), 1200 - at.x() - 20);
    EXPECT_EQ(kit_.attachedHeight, 900 - at.y() - 20);
    const size_t calls = kit_.calls.size();
    frame->OnSize(1200, 900);   // same size: nothing done again
    EXPECT_EQ(kit_.calls.size(), calls);
    QDialog modal;
    modal.setModal(true);
    modal.show();
    ui::testing::ProcessEvents();
    ASSERT_NE(QApplication::activeModalWidget(), nullptr);
    resize(800, 600);
    EXPECT_EQ(kit_.calls.size(), calls);
    EXPECT_EQ(area->width(), 1200 - at.x() - 20);
    // Once that window is gone, the drawing takes the size the frame took meanwhile.
    modal.hide();
    ASSERT_TRUE(zephan_test_support::PumpUntil([&] { return area->width() == 800 - at.x() - 20; },
                                               std::chrono::seconds(10)))
        << area->width();
    EXPECT_EQ(area->height(), 600 - at.y() - 20);
    EXPECT_EQ(kit_.attachedWidth, 800 - at.x() - 20);
}

// A driver thread reporting while it holds the board's lock goes on at once; its box is shown
// by the UI thread afterwards.
TEST_F(RastorApp, BoardDriverMessagesFromItsThreadsDoNotWaitForTheUiThread)
{
    board_.model = 2;
    ASSERT_TRUE(Start({}));
    ui::testing::Script script;
    script.OnMessageBox().Expect("Réponse trop courte");
    std::atomic<bool> returned{false};
    std::thread driver([&] {
        std::lock_guard<std::recursive_mutex> lock(control::board::BoardLock());
        control::board::ShowBoardMessage("Réponse trop courte");
        returned = true;
    });
    // Without the UI thread's help: the driver must not wait for it.
    EXPECT_TRUE(zephan_test_support::WaitUntil([&] { return returned.load(); }));
    while (!returned)   // a driver stuck waiting for the UI thread is released before the join
        ui::testing::ProcessEvents();
    driver.join();
    ui::testing::ProcessEvents();
    EXPECT_TRUE(script.Done()) << script.Report();
}

// The picture takes the caption's place; the tip says what the button does.
TEST_F(RastorApp, ButtonsShowTheirPicturesAndSayWhatTheyDo)
{
    board_.model = 2;
    ASSERT_TRUE(Start({}));
    const struct {
        unsigned id;
        const char* tip;
    } buttons[] = {
        {IDC_RUN_MACHINING, "Usinage seul."}, {IDC_RUN_MACHINING + 1, "Usinage et simulation."},
        {IDC_RUN_MACHINING + 2, "Simulation seule."}, {IDC_MACHINE, "Réglage de la machine."},
        {IDC_SIMULATOR, "Réglage de la simulation."}, {IDC_LOAD, "Sélectionner le fichier à charger."},
        {IDC_TOOL_MEASURE, "Mesure outil sur capteur."},
        {IDC_START_RUN, "Lance l'exécution du fichier dans le mode selectionné."},
        {IDC_STOP_RUN, "Décharge le fichier d'usinage."}, {IDC_QUIT, "Quitte le logiciel."},
        {IDC_ESTIMATED_TIME, ""},   // an edit, whose id names another window's text
    };
    for (const auto& b : buttons) {
        QWidget* w = app_->MainView()->Form().GetDlgItem(b.id).Widget();
        ASSERT_NE(w, nullptr) << b.id;
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            EXPECT_FALSE(button->icon().isNull()) << b.id;
        EXPECT_EQ(w->toolTip().toStdString(), b.tip) << b.id;
    }
}

// F1 and "Rubriques de l'aide" show the program's page of the suite's guide in the program's
// own help window: no desktop browser is needed.
TEST_F(RastorApp, HelpShowsTheProgramsPageInTheHelpWindow)
{
    board_.model = 2;
    ASSERT_TRUE(Start({}));
    zephan_test_support::DesktopOpenerStub opener;
    const std::function<void()> ways[] = {
        [&] { EXPECT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ui::ID_HELP_INDEX)); },
        [&] {
            QWidget* focus = app_->MainView()->Form().GetDlgItem(IDC_LOAD).Widget();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier);
            QApplication::sendEvent(focus, &press);
            QApplication::sendEvent(focus, &release);
        },
    };
    for (const auto& open : ways) {
        ui::CloseHelpWindow();
        ui::testing::ProcessEvents();
        ui::testing::Script script;
        open();
        ui::testing::ProcessEvents();
        EXPECT_TRUE(script.Done()) << script.Report();
        ASSERT_NE(ui::HelpWindow(), nullptr);
        EXPECT_TRUE(ui::HelpWindow()->isVisible());
        EXPECT_EQ(ui::HelpWindowTitle(), "Rastor et la machine émulée");
        EXPECT_EQ(ui::HelpWindowHeading(), "Rastor et la machine émulée");
    }
    EXPECT_EQ(opener.Opened(std::chrono::seconds(0)), "");
    ui::CloseHelpWindow();
}

TEST_F(RastorApp, AboutShowsTheVersionRecord)
{
    board_.model = 2;
    ASSERT_TRUE(Start({}));
    // The menu names the program the box is about.
    const std::vector<ui::MenuItem>& help = ui::FindMenu(IDR_MAINFRAME)->items.back().items;
    ASSERT_FALSE(help.empty());
    EXPECT_EQ(help.front().id, unsigned(ui::ID_APP_ABOUT));
    EXPECT_EQ(help.front().text, "&A propos de Rastor...");
    ui::testing::Script script;
    script.OnDialog(IDD_ABOUT).Press(ui::IDOK);
    EXPECT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ui::ID_APP_ABOUT));
    EXPECT_TRUE(script.Done()) << script.Report();
    // The record is the program file's: found under the program's name only.
    platform::SetModuleVersionResolver([] { return std::string("Rastor"); }, nullptr);
    {
        CAPropos dlg;
        dlg.EnsureWindow();
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.text.rfind("\n  Version: 5.2.0.1\n\n  FileDescription:\t", 0), 0u) << dlg.text;
        EXPECT_NE(dlg.text.find("  ProductName:\tRastor\n\n"), std::string::npos);
        // The box shows the values, not the record's key names, from the first character on.
        const std::string shown = dlg.GetDlgItemText(IDC_ABOUT_TEXT);
        EXPECT_EQ(shown.rfind("Version 5.2.0.1\n", 0), 0u) << shown;
        EXPECT_EQ(shown.find("FileDescription"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("ProductName"), std::string::npos) << shown;
        EXPECT_NE(shown.find("\nRastor"), std::string::npos) << shown;
    }
    platform::SetModuleVersionResolver([] { return std::string("Rastor-copie"); }, nullptr);
    {
        CAPropos dlg;
        dlg.EnsureWindow();
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.text, "");
    }
    platform::SetModuleVersionResolver(nullptr, nullptr);
}

// Every menu id of the program: wired, or greyed.
TEST_F(RastorApp, CommandWiring)
{
    board_.model = 2;
    ASSERT_TRUE(Start({}));
    CMainFrame* frame = app_->GetMainFrame();
    frame->UpdateCommandUI();
    const struct {
        unsigned id;
        bool wired;
    } table[] = {
        {ui::ID_APP_EXIT, true},
        {ui::ID_APP_ABOUT, true},
        {ui::ID_HELP_INDEX, true},
        {ID_VERIFY_MODEL, true},
        {ID_ASK_SIMULATION_TOOLS, true},
        {ID_FILE_OPEN_MACHINING, true},
        {ID_FILE_CLOSE_MACHINING, false},
        {ID_SURFACING, true},
        {ID_PROBING, true},
        {ID_RESUME, true},
        {ID_CHANGE_TOOL, true},
        {ID_MACHINE_PARAMETERS, true},      // a board model: the board parameters
        {ID_MACHINING_MODES, true},
        {ID_TOOL_CHANGER_SETTINGS, true},
        {ID_GLUING_SETTINGS, false},
        {ID_AUTO_MEASURE, true},
        {ID_TOOL_FILTER, true},
        {ID_VIEW_TEXT_FILE, false},         // no listing yet
    };
    std::set<unsigned> listed;
    for (const auto& row : table) {
        EXPECT_EQ(frame->IsMenuItemEnabled(row.id), row.wired) << row.id;
        listed.insert(row.id);
    }
    // The table covers the whole menu.
    std::function<void(const std::vector<ui::MenuItem>&)> walk = [&](const std::vector<ui::MenuItem>& items) {
        for (const ui::MenuItem& item : items) {
            if (item.IsPopup())
                walk(item.items);
            else if (!item.IsSeparator())
                EXPECT_TRUE(listed.count(item.id)) << "not in the table: " << item.id;
        }
    };
    walk(ui::FindMenu(IDR_MAINFRAME)->items);
    // The form is the frame's only view: no caption buttons or system menu to close it by.
    for (ui::MDIChildWnd* child : frame->Children()) {
        auto* sub = qobject_cast<QMdiSubWindow*>(child->Widget());
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->systemMenu(), nullptr);
        EXPECT_TRUE(sub->windowFlags().testFlag(Qt::FramelessWindowHint));
    }

    // The form's buttons: only "&Quitter" works before the machine is connected.
    CMainForm& form = app_->MainView()->Form();
    for (unsigned id : {unsigned(IDC_LOAD), unsigned(IDC_START_RUN), unsigned(IDC_STOP_RUN),
                        unsigned(IDC_MACHINE), unsigned(IDC_SIMULATOR), unsigned(IDC_TOOL_MEASURE)})
        EXPECT_FALSE(form.GetDlgItem(id).IsWindowEnabled()) << id;
    EXPECT_TRUE(form.GetDlgItem(IDC_QUIT).IsWindowEnabled());
    EXPECT_TRUE(form.HasCommandHandler(IDC_QUIT));
    // "Machine" is wired (it is enabled once the machine is connected).
    EXPECT_TRUE(form.HasCommandHandler(IDC_MACHINE));
    // The dashboard's two panel buttons open the panels.
    EXPECT_TRUE(static_cast<bool>(Panels().boardMaintenance));
    EXPECT_TRUE(static_cast<bool>(Panels().manualControl));
    // Once enabled, the run window's buttons work.
    for (unsigned id : {unsigned(IDC_START_RUN), unsigned(IDC_SIMULATOR), unsigned(IDC_LOAD), unsigned(IDC_STOP_RUN)})
        EXPECT_TRUE(form.HasCommandHandler(id)) << id;
}

// "Machine" opens the dashboard; what it validates stays on the machine, and the stock
// thickness it leaves is shown in the main form.
TEST_F(RastorApp, MachineOpensTheDashboardAndTakesItsThicknessBack)
{
    board_.model = 2;
    ASSERT_TRUE(Start({}));
    testing::FakeMachine machine;
    SetManualMachine(&machine);
    for (const bool validate : {false, true}) {
        ui::testing::Script script;
        script.OnDialog(IDD_DASHBOARD)
            .Click(IDC_POP_X)
            .Set(IDC_THICKNESS, "4")
            .Leave(IDC_THICKNESS)
            .Press(validate ? ui::IDOK : ui::IDCANCEL);
        EXPECT_TRUE(app_->MainView()->Form().DoCommand(IDC_MACHINE));
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(machine.validated[0], validate ? 200.0f : 100.0f);
        EXPECT_EQ(app_->MainView()->Form().m_stockThickness, 4.0);
        EXPECT_FALSE(app_->MainView()->m_busy);
    }
    // The door question refused: no dashboard.
    machine.doors = {true};
    ui::testing::Script refused;
    refused.OnMessageBox().Answer(ui::IDCANCEL);
    app_->MainView()->Form().DoCommand(IDC_MACHINE);
    EXPECT_TRUE(refused.Done()) << refused.Report();
    EXPECT_FALSE(TableauBord().IsOpen());
    SetManualMachine(nullptr);
}

TEST_F(RastorApp, VerifyModeChoiceStartsOnTheInstalledFamilyAndInstallsTheChosenOne)
{
    WriteData("Ostravel.cfg", "1\r\nPILOTE=QVA2_2.cfg\r\n");
    WriteData("QVM/ostravel.cfg", "1\r\nPILOTE=QVM.cfg\r\n");
    ui::testing::ProcessEvents();
    ui::testing::Script script;
    script.OnDialog(IDD_MACHINES).Check(IDC_VERIFY_NEXT, 0).Press(ui::IDOK);
    CChoixMachine dlg;
    // Opened on family 2, "Type 2".
    dlg.verifyMode = true;
    dlg.EnsureWindow();
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.chosenFamily, 2);
    EXPECT_EQ(dlg.type, 1);
    dlg.DestroyWindow();

    CChoixMachine choice;
    choice.verifyMode = true;
    choice.EnsureWindow();
    choice.OnInitDialog();
    choice.ClickStrip(500, 30);   // QVM
    EXPECT_EQ(choice.chosenFamily, 6);
    ui::testing::Script answers;
    answers.OnMessageBox().Answer(ui::IDNO);   // no configurator
    choice.OnOK();
    EXPECT_TRUE(answers.Done()) << answers.Report();
    std::ifstream in(dir_ / "data" / "zephan" / "Rastor" / "Ostravel.cfg");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "1\r\nPILOTE=QVM.cfg\r\n");
    platform::Profile profile("Rastor");
    EXPECT_EQ(profile.GetInt("Preferences\\Machine", "ModeleInstalle", -1), 1);
}

// "OK" of the verify-mode choice killed after any number of its settings writes: the model and
// whether it is verified at the next start are found both as before, or the model not installed
// (the next start asks for it) with the chosen verification, or both as chosen.
TEST_F(RastorApp, ModelChoiceCutAfterAnyWriteKeepsModelAndVerifyTogether)
{
    WriteData("QVM/ostravel.cfg", "1\r\nPILOTE=QVM.cfg\r\n");
    ui::testing::ProcessEvents();
    platform::Profile profile("Rastor");
    const char machine[] = "Preferences\\Machine";
    bool cut = true;
    for (int allowed = 0; cut && allowed < 20; ++allowed) {
        SCOPED_TRACE(allowed);
        ASSERT_TRUE(profile.Write(platform::Profile::Batch().Int(machine, "ModeleInstalle", 0).Int(machine, "VerifMod", 1)));
        CChoixMachine choice;
        ChooseQvmUnverified(choice);
        {
            zephan_test_support::SettingsWriteCut writes(allowed);
            ui::testing::Script answers;
            answers.OnMessageBox().Answer(ui::IDNO);   // the box of the failure, or no configurator
            ClickOk(choice);
            cut = writes.Cut();
        }
        const std::pair<int, int> group{profile.GetInt(machine, "ModeleInstalle", -1), profile.GetInt(machine, "VerifMod", -1)};
        if (cut)
            EXPECT_EQ(group, allowed == 0 ? std::make_pair(0, 1) : std::make_pair(0, 0));
        else
            EXPECT_EQ(group, std::make_pair(1, 0));
        choice.DestroyWindow();
    }
    EXPECT_FALSE(cut);
}

// "OK" of the verify-mode choice whose settings are refused: the one box names the settings file
// and says the choice is not stored; the configurator is not offered for a choice not taken.
TEST_F(RastorApp, ModelChoiceNotStoredIsToldAndNotConfigured)
{
    ASSERT_TRUE(RegisterRastorStrings());   // the window is shown without the program started
    WriteData("QVM/ostravel.cfg", "1\r\nPILOTE=QVM.cfg\r\n");
    ui::testing::ProcessEvents();
    platform::Profile profile("Rastor");
    const char machine[] = "Preferences\\Machine";
    ASSERT_TRUE(profile.Write(platform::Profile::Batch().Int(machine, "ModeleInstalle", 0).Int(machine, "VerifMod", 1)));
    CChoixMachine choice;
    ChooseQvmUnverified(choice);
    ui::testing::Script answers;
    answers.OnMessageBox().Expect("Erreur N°321 : Problème d'écriture sur le fichier " + profile.FilePath() +
                                  ".\n"
                                  "Le modèle de machine choisi n'y est pas enregistré : Rastor repart du modèle "
                                  "enregistré.\nVérifiez la place libre du disque et les droits du dossier, puis "
                                  "choisissez-le à nouveau.");
    {
        zephan_test_support::SettingsWriteCut full(0);
        ClickOk(choice);
        EXPECT_TRUE(full.Cut());
    }
    EXPECT_TRUE(answers.Done()) << answers.Report();
    EXPECT_EQ(answers.Messages().size(), 1u);
    EXPECT_EQ(profile.GetInt(machine, "ModeleInstalle", -1), 0);
    EXPECT_EQ(profile.GetInt(machine, "VerifMod", -1), 1);
    choice.DestroyWindow();
}

// A first start killed after any number of its settings writes: the next start converts the
// old reductions still, or finds them converted; none is lost.
TEST_F(RastorApp, FirstStartCutAfterAnyWriteStillConvertsTheReductions)
{
    platform::Profile profile("Rastor");
    const char param[] = "Preferences\\ParamTVK1";
    board_.model = 2;
    bool cut = true;
    for (int allowed = 0; cut && allowed < 40; ++allowed) {
        SCOPED_TRACE(allowed);
        for (const char* name : {"ReducNanoX", "ReducNanoY", "ReducNanoZ"})
            ASSERT_TRUE(profile.DeleteValue(param, name));
        ASSERT_TRUE(profile.DeleteValue("Settings", "Version"));
        ASSERT_TRUE(profile.WriteInt(param, "ReducY", 4));
        {
            zephan_test_support::SettingsWriteCut writes(allowed);
            // A write refused is told (the installed model among them): the operator reads it.
            ui::testing::Script told;
            told.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDOK; });
            Start({});
            cut = writes.Cut();
        }
        app_.reset();
        testing::ResetStartFlags();
        ASSERT_TRUE(Start({}));
        EXPECT_EQ(profile.GetInt(param, "ReducNanoX", 0), 1000000);
        EXPECT_EQ(profile.GetInt(param, "ReducNanoY", 0), 4000000);
        EXPECT_EQ(profile.GetInt(param, "ReducNanoZ", 0), 1000000);
        EXPECT_EQ(profile.GetString("Settings", "Version", ""), "Nano");
        app_.reset();
        testing::ResetStartFlags();
    }
    EXPECT_FALSE(cut);
}

// The hand-wheel's re-arming after a limit is told in the program's wait window, from the
// thread that polls the pendant, and the window goes when it is over.
TEST_F(RastorApp, HandwheelLimitIsToldInTheWaitWindow)
{
    board_.model = 2;
    ASSERT_TRUE(Start({}));
    EXPECT_TRUE(zephan_test_support::PumpUntil([] { return CurrentWaitWindow() == nullptr; }));
    auto& window = control::board::BoardHandwheelWaitWindow();
    ASSERT_TRUE(window.show && window.close);
    std::thread poll([&] { window.show(control::board::kLimitMessage); });
    EXPECT_TRUE(zephan_test_support::PumpUntil([] { return CurrentWaitWindow() != nullptr; }));
    poll.join();
    ASSERT_NE(CurrentWaitWindow(), nullptr);
    EXPECT_EQ(CurrentWaitWindow()->Text(), "Vous êtes en butée. Réinitialisation de la CN. Patientez...");
    std::thread done([&] { window.close(); });
    EXPECT_TRUE(zephan_test_support::PumpUntil([] { return CurrentWaitWindow() == nullptr; }));
    done.join();
}

TEST_F(RastorApp, WaitWindowIsOneWindowAnimatedAndReachableFromWorkers)
{
    ShowWaitMessage("un");
    CPatientez* first = CurrentWaitWindow();
    ASSERT_NE(first, nullptr);
    std::thread worker([] { ShowWaitMessageById(544); });
    while (CurrentWaitWindow() != nullptr && CurrentWaitWindow()->Text() == "un")
        ui::testing::ProcessEvents();
    worker.join();
    EXPECT_EQ(CurrentWaitWindow(), first);
    EXPECT_EQ(first->Text(), "Initialisation des paramètres...");

    first->StartProgress();
    std::vector<int> steps;
    for (int i = 0; i < 22; ++i) {
        first->OnTimer(2);
        steps.push_back(first->ProgressPosition());
    }
    EXPECT_EQ(steps[0], 5);
    EXPECT_EQ(steps[19], 100);
    EXPECT_EQ(steps[20], 0);
    EXPECT_EQ(steps[21], 5);
    first->m_percent = 42;
    first->OnTimer(2);
    EXPECT_EQ(first->ProgressPosition(), 42);
    std::thread finisher([first] { first->Finish(); });
    while (first->m_busy)
        ui::testing::ProcessEvents();
    finisher.join();
    first->OnTimer(2);
    EXPECT_FALSE(first->IsTimerActive());
    EXPECT_FALSE(first->IsProgressVisible());
    CloseWaitWindow();
    EXPECT_EQ(CurrentWaitWindow(), nullptr);
}

TEST_F(RastorApp, ErrorBoxTexts)
{
    ui::testing::Script script;
    script.OnMessageBox().Expect("Erreur N° 245 : La porte du robot est ouverte.");
    script.OnMessageBox().Expect("Erreur N°999.");
    script.OnMessageBox().Expect("Erreur N°-3. La communication avec la machine a rencontré un problème.");
    ShowErrorCode(245);
    ShowErrorCode(999);
    std::thread worker([] { ShowErrorCode(-3); });
    while (script.Messages().size() < 3)
        ui::testing::ProcessEvents();
    worker.join();
    EXPECT_TRUE(script.Done()) << script.Report();
}

// A window of the main frame that takes the jog keys (the dashboard's place).
struct JogWindow : JogKeyReceiver {
    explicit JogWindow(QWidget* frame) : window(frame, Qt::Tool), field(&window), button(&window) {}
    QWidget* Window() const override { return const_cast<QWidget*>(&window); }
    void PressJogKey(unsigned vk) override { keys.push_back("down " + std::to_string(vk)); }
    void ReleaseJogKey(unsigned vk) override { keys.push_back("up " + std::to_string(vk)); }
    bool IsEditField(QWidget* w) const override { return w == &field; }
    QWidget window;
    QLineEdit field;
    QPushButton button;
    std::vector<std::string> keys;
};

// A key held down and let go, as the window system sends it: auto-repeat comes as releases
// and presses flagged as repeats.
void HoldKey(QWidget* target, Qt::Key key, int repeats)
{
    auto send = [&](QEvent::Type type, bool repeat) {
        QKeyEvent e(type, key, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(target, &e);
    };
    send(QEvent::KeyPress, false);
    for (int i = 0; i < repeats; ++i) {
        send(QEvent::KeyRelease, true);
        send(QEvent::KeyPress, true);
    }
    send(QEvent::KeyRelease, false);
}

TEST_F(RastorApp, JogKeysReachTheOpenJogWindowOncePerHold)
{
    board_.model = 2;
    ASSERT_TRUE(Start({}));
    JogWindow dashboard(app_->GetMainFrame()->Widget());
    JogWindow rack(app_->GetMainFrame()->Widget());
    const std::vector<std::string> once = {"down 37", "up 37"};

    app_->m_dashboard = &dashboard;
    HoldKey(&dashboard.button, Qt::Key_Left, 3);
    EXPECT_EQ(dashboard.keys, once);
    EXPECT_FALSE(Flags().jogKeyDown);
    dashboard.keys.clear();
    HoldKey(&dashboard.field, Qt::Key_Left, 1);   // typing in a field is not a jog
    HoldKey(&dashboard.button, Qt::Key_A, 1);     // nor is a key other than the eight
    EXPECT_TRUE(dashboard.keys.empty());
    app_->m_dashboard = nullptr;
    HoldKey(&dashboard.button, Qt::Key_Left, 1);  // closed: the keys go to the framework
    EXPECT_TRUE(dashboard.keys.empty());

    app_->m_rackJog = &rack;
    HoldKey(&rack.button, Qt::Key_Left, 2);
    EXPECT_EQ(rack.keys, once);
    rack.keys.clear();
    // The rack-exit dialog runs modally: its keys still reach the routing.
    rack.window.setWindowModality(Qt::ApplicationModal);
    rack.window.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &rack.window);
    HoldKey(&rack.button, Qt::Key_Left, 2);
    EXPECT_EQ(rack.keys, once);
    rack.window.hide();
    app_->m_rackJog = nullptr;
}

// Ctrl let go then PageUp over the main view opens the board's maintenance; PageUp alone,
// or after another key, does not.
TEST_F(RastorApp, CtrlThenPageUpOpensTheBoardMaintenance)
{
    board_.model = 12;
    ASSERT_TRUE(Start({}));
    QWidget* view = app_->MainView()->Form().Widget();
    ASSERT_NE(view, nullptr);
    auto key = [view](QEvent::Type type, Qt::Key k) {
        QKeyEvent e(type, k, Qt::NoModifier);
        QApplication::sendEvent(view, &e);
    };
    {
        ui::testing::Script none;
        key(QEvent::KeyPress, Qt::Key_PageUp);
        key(QEvent::KeyRelease, Qt::Key_PageUp);
        key(QEvent::KeyPress, Qt::Key_Control);
        key(QEvent::KeyRelease, Qt::Key_Control);
        key(QEvent::KeyPress, Qt::Key_A);
        key(QEvent::KeyRelease, Qt::Key_A);
        key(QEvent::KeyPress, Qt::Key_PageUp);
        key(QEvent::KeyRelease, Qt::Key_PageUp);
        EXPECT_TRUE(none.Done()) << none.Report();
    }
    ui::testing::Script script;
    script.OnDialog(IDD_BOARD_PANEL).Press(ui::IDCANCEL);
    key(QEvent::KeyPress, Qt::Key_Control);
    key(QEvent::KeyRelease, Qt::Key_Control);
    key(QEvent::KeyPress, Qt::Key_PageUp);
    key(QEvent::KeyRelease, Qt::Key_PageUp);
    EXPECT_TRUE(script.Done()) << script.Report();
}

// Under a display (xcb), the main window's picture is kept in the build folder.
TEST_F(RastorApp, MainWindowScreenshot)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "no display";
    board_.linkOpened = false;
    ui::testing::Script script;
    script.OnMessageBox().Answer(ui::IDNO);
    ASSERT_TRUE(Start({}));
    for (int i = 0; i < 50; ++i) {
        ui::testing::ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const QPixmap shot = app_->GetMainFrame()->Widget()->grab();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(RASTOR_ARTEFACTS "/rastor-main.png", "PNG"));
}

}  // namespace
}  // namespace rastor
