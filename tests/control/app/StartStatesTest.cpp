// The four ways Rastor comes up, each on the real start-up path with the program's own board
// library stand-in and emulated controllers on pseudo-terminals: the framed-ASCII controller
// (the board library never loaded), the newer board, a board that does not answer, and no
// serial port at all.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/control/app/EmulatedMachine.h"
#include "tests/control/app/PortHolder.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"
#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/LoaderUi.h"
#include "control/app/LoaderWalk.h"
#include "control/app/ProgramKit.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/SimulationKit.h"
#include "control/core/BoardLibrary.h"
#include "control/core/BoardState.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/ParameterFiles.h"
#include "control/core/PcbFile.h"
#include "devices/BoardEmulator.h"
#include "devices/FramedEmulator.h"
#include "control/core/NcErrors.h"
#include "platform/base/FileAccess.h"
#include "platform/serial/PortNames.h"
#include "platform/serial/PseudoTerminal.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Testing.h"
#include "tests/platform/profile/WriteCut.h"
#include "tests/platform/ui/PumpUntil.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

struct QuietKit : SimulationKit {};

class StartStates : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-states");
        AsANewProcess();
        SetKit(&kit_);
        SetStartupHooks(nullptr);   // the program's own: board library and message boxes
        // Ports that lead nowhere unless a test maps them.
        for (int n = 1; n <= 3; ++n)
            MapPort(n, (dir_ / ("no-port-" + std::to_string(n))).string());
    }
    void TearDown() override
    {
        Close();
        SetKit(nullptr);
        fs::remove_all(dir_);
    }
    // Rastor ended as its exit leaves things: no window, the board's line closed and its driver
    // unbound, the drivers' shared state forgotten.
    void Close()
    {
        app_.reset();
        CloseWaitWindow();
        if (control::board::BoardState().killCom)
            control::board::BoardState().killCom();
        control::board::UnbindBoardDll();
        testing::ResetSharedDriverState();
    }
    // What a new process finds, whatever the one before left: no start flags, the drivers'
    // settings read as Rastor's, the controller library and the board's record as at load, and
    // the board's waits scaled for the emulator.
    void AsANewProcess()
    {
        testing::ResetStartFlags();
        testing::ResetSharedDriverState();
        control::board::BoardTiming().sleepScale = 0.01;
        // Long enough for the emulator thread on a loaded machine; an answer ends it at once.
        control::board::BoardTiming().commandTimeout = 2.0;
    }
    void MapPort(int n, const std::string& path)
    {
        profile_.WriteString(platform::serial::kPortsSection, "COM" + std::to_string(n), path);
    }
    bool Start()
    {
        app_ = std::make_unique<CModulePilotageApp>();
        app_->SetArguments({"Rastor"});
        return app_->InitInstance();
    }
    std::string Title() const { return app_->GetMainFrame()->GetWindowText(); }
    fs::path Data() const { return dir_ / "data" / "zephan" / "Rastor"; }
    // The older controller chosen, on the emulator behind COM1 and COM2, with the shipped
    // emulated machine's main configuration in the data folder.
    void OnFramedEmulator(devices::FramedEmulator& emulator)
    {
        ASSERT_TRUE(emulator.Start());
        MapPort(1, emulator.DevicePath());
        MapPort(2, emulator.DevicePath());
        profile_.WriteInt("Preferences\\Machine", "ModeleInstalle", 1);
        fs::create_directories(Data());
        fs::copy_file(fs::path(RASTOR_RESOURCES) / "EMUL3X" / "ostravel.cfg", Data() / "Ostravel.cfg");
    }
    bool LibraryLoaded() const { return control::board::BoardState().libraryModule != nullptr; }
    // Rastor closed and started again in the same folders, as a new process finds the drivers.
    void StartAgain()
    {
        Close();
        AsANewProcess();
    }
    static std::string Bytes(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
    platform::Profile profile_{"Rastor"};
    QuietKit kit_;
    std::unique_ptr<CModulePilotageApp> app_;
};

// The older controller: its machine comes from the data folder, the board library stays
// unloaded, and the configured library reaches the controller on its port.
TEST_F(StartStates, FramedControllerFromTheDataFolder)
{
    devices::FramedEmulator emulator;
    ASSERT_NO_FATAL_FAILURE(OnFramedEmulator(emulator));

    ui::testing::Script noBox;   // any box would be an error
    ASSERT_TRUE(Start());
    EXPECT_TRUE(noBox.Done()) << noBox.Report();
    EXPECT_EQ(Title(), "Rastor(EMUL3X)");
    EXPECT_FALSE(LibraryLoaded());
    EXPECT_FALSE(Flags().noMachine);
    EXPECT_FALSE(Flags().boardConnected);
    EXPECT_FALSE(Flags().newerBoardModel);
    const control::pilot::NcMachineState& nc = control::pilot::Nc();
    EXPECT_NE(nc.ConfigLoaded, 0);
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_NE(nc.axes[size_t(axis)].Present, 0) << axis;
    // The missing files were written with their defaults beside the main configuration.
    EXPECT_TRUE(fs::exists(Data() / "Rastor.opt"));
    EXPECT_TRUE(fs::exists(Data() / "EMUL3X.cn"));
    EXPECT_EQ(app_->MainView()->LastPostedMessage(), unsigned(WM_MACHINE_CONNECT));
    EXPECT_TRUE(Flags().measureAfterToolChange);   // the machine has a tool-length sensor

    const int rc = control::pilot::PollUntilDone([] { return control::pilot::NcApiConnect(true); }, false);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(emulator.AcceptedFrames().empty());
}

// The machine file's maximum feed and spray reach the program at start-up; a machine file
// without a maximum feed is refused, named, rather than run with every feed clamped to 0.
TEST_F(StartStates, FramedMachineFeedAndSprayFromTheMachineFile)
{
    struct Case {
        const char* what;
        float maxFeed;
        control::SpraySettings spray;
        bool starts;
        bool sprayAvailable;
        int interval, duration;
    };
    const Case cases[] = {
        {"as shipped", -1, {}, true, false, 0, 0},
        {"a spray of 1.5 s every 0.25 s", -1, {control::kSprayAvailable, 1.5f, 0.25f}, true, true, 1500, 250},
        {"spray not fitted", -1, {0, 1.5f, 0.25f}, true, false, 1500, 250},
        {"no maximum feed", 0, {}, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        devices::FramedEmulator emulator;
        fs::remove_all(Data());
        ASSERT_NO_FATAL_FAILURE(OnFramedEmulator(emulator));
        fs::create_directories(Data() / "PILOTE");
        const fs::path machineFile = Data() / "PILOTE" / "EMUL3X.mac";
        control::MachineParameters m;
        ASSERT_EQ(control::ReadMachineFile((fs::path(RASTOR_RESOURCES) / "EMUL3X" / "EMUL3X.mac").string(), m), 0);
        const float shippedFeed = m.maxFeed;
        if (c.maxFeed >= 0)
            m.maxFeed = c.maxFeed;
        control::SetSpraySettings(m, c.spray);
        const std::string bytes = control::EncodeMachineParameters(m);
        std::ofstream(machineFile, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        control::pilot::ResetControllerLibraryState();
        testing::ResetStartFlags();

        ui::testing::Script script;
        if (!c.starts)
            script.OnMessageBox();
        EXPECT_EQ(Start(), c.starts);
        EXPECT_TRUE(script.Done()) << script.Report();
        if (c.starts) {
            EXPECT_GT(shippedFeed, 0);
            std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
            EXPECT_FLOAT_EQ(control::pilot::Nc().MaxFeed, shippedFeed);
            EXPECT_GT(control::pilot::Nc().ProgrammedFeed, 0);
        } else {
            const std::string text = script.Messages().at(0).text;
            EXPECT_NE(text.find("Paramètre de configuration incorrect"), std::string::npos) << text;
            EXPECT_NE(text.find(machineFile.string()), std::string::npos) << text;
            EXPECT_EQ(control::pilot::Nc().ConfigLoaded, 0);
        }
        EXPECT_EQ(Flags().sprayAvailable.load(), c.sprayAvailable);
        if (c.starts) {
            EXPECT_EQ(Flags().sprayInterval.load(), c.interval);
            EXPECT_EQ(Flags().sprayDuration.load(), c.duration);
        }
        app_.reset();
        CloseWaitWindow();
    }
}

// Without its main configuration the older controller cannot start: the error is shown and
// the program quits.
TEST_F(StartStates, FramedControllerWithoutConfigurationQuits)
{
    profile_.WriteInt("Preferences\\Machine", "ModeleInstalle", 1);
    ui::testing::Script script;
    script.OnMessageBox().Answer(ui::IDOK);
    EXPECT_FALSE(Start());
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(script.Messages().at(0).text.rfind("Erreur N° 705", 0), 0u) << script.Messages().at(0).text;
    EXPECT_EQ(control::pilot::Nc().ConfigLoaded, 0);
}

// The writes of the main configuration file: counted, and refused (as on a full disk) while
// `refuse` holds. Other files are written as usual.
struct MainConfigWrites {
    static inline std::atomic<int> count{0};
    static inline std::atomic<bool> refuse{false};
    static bool Gate(const std::string& path)
    {
        if (fs::path(path).filename() != "Ostravel.cfg")
            return true;
        ++count;
        return !refuse;
    }
    explicit MainConfigWrites(bool refused)
    {
        count = 0;
        refuse = refused;
        platform::SetWriteGate(&Gate);
    }
    ~MainConfigWrites() { platform::SetWriteGate(nullptr); }
};

// The older controller's start writes its main configuration file only when it changed one of
// its names (the machining file it chose): a file that cannot be written then is told once,
// naming the file and the name it lacks, and Rastor starts with what it read; the next start
// with room stores it, and the one after writes nothing.
TEST_F(StartStates, FramedStartWritesItsConfigurationOnlyWhenChangedAndStartsWhenItCannot)
{
    devices::FramedEmulator emulator;
    ASSERT_NO_FATAL_FAILURE(OnFramedEmulator(emulator));
    const fs::path cfg = Data() / "Ostravel.cfg";
    const std::string shipped = Bytes(cfg);
    {
        MainConfigWrites writes(true);
        ui::testing::Script boxes;
        for (int i = 0; i < 3; ++i)
            boxes.OnMessageBox().Answer(ui::IDOK);   // room for more, so that they are counted
        ASSERT_TRUE(Start());
        ASSERT_EQ(boxes.Messages().size(), 1u) << boxes.Report();
        const std::string& told = boxes.Messages()[0].text;
        EXPECT_NE(told.find("Ostravel.cfg n'a pas pu être écrit : le fichier des paramètres d'usinage « CfgUsina.fpu » "
                            "n'y est pas enregistré."),
                  std::string::npos)
            << told;
        EXPECT_EQ(told.rfind("Le fichier de configuration " + Data().string(), 0), 0u) << told;
        EXPECT_EQ(writes.count, 1);
        EXPECT_NE(control::pilot::Nc().ConfigLoaded, 0);
        EXPECT_FALSE(Flags().noMachine);
        EXPECT_EQ(Title(), "Rastor(EMUL3X)");
        EXPECT_EQ(Bytes(cfg), shipped);
    }
    for (const int expectedWrites : {1, 0}) {
        SCOPED_TRACE(expectedWrites);
        StartAgain();
        MainConfigWrites writes(false);
        ui::testing::Script noBox;   // any box would be an error
        ASSERT_TRUE(Start());
        EXPECT_TRUE(noBox.Done()) << noBox.Report();
        EXPECT_TRUE(noBox.Messages().empty()) << noBox.Report();
        EXPECT_EQ(writes.count, expectedWrites);
        EXPECT_NE(control::pilot::Nc().ConfigLoaded, 0);
        EXPECT_NE(Bytes(cfg).find("\r\nCfgUsina.fpu*\r\n"), std::string::npos);
    }
}

// A board model seen for the first time whose values the settings cannot take (a full disk):
// told, naming the file and what it lacks; the machine is not driven with the former model's
// reductions and travels, and the settings keep the former model whole. The next start with
// room stores the new model whole and connects.
TEST_F(StartStates, NewBoardModelWhoseValuesCannotBeStoredStaysNewUntilTheyAre)
{
    devices::BoardEmulator board;
    board.SetMoveTimeMs(5);
    ASSERT_TRUE(board.Start());
    MapPort(1, board.DevicePath());
    const char* kParam = "Preferences\\ParamTVK1";
    ASSERT_TRUE(profile_.Write(platform::Profile::Batch()
                                   .Int("Preferences\\Machine", "ModeleInstalle", 5)
                                   .String(kParam, "Vmax", "1234")
                                   .Int(kParam, "ReducNanoX", 1234567)));
    {
        zephan_test_support::SettingsWriteCut full(0);
        ui::testing::Script boxes;
        // The homing the failed connection asks for, not stored either, is told first.
        boxes.OnMessageBox().Answer(ui::IDOK);
        boxes.OnMessageBox().Answer(ui::IDOK);
        for (int i = 0; i < 3; ++i)
            boxes.OnMessageBox().Answer(ui::IDNO);   // 601: on without the machine
        ASSERT_TRUE(Start());
        ASSERT_GE(boxes.Messages().size(), 3u) << boxes.Report();
        EXPECT_NE(boxes.Messages()[0].text.find("La prise d'origine machine à refaire n'y est pas enregistrée"),
                  std::string::npos)
            << boxes.Report();
        const std::string& told = boxes.Messages()[1].text;
        EXPECT_EQ(told.rfind("Erreur N°321 : Problème d'écriture sur le fichier " + profile_.FilePath() + ".", 0), 0u)
            << told;
        EXPECT_NE(told.find("Les valeurs du modèle de machine détecté n'y sont pas enregistrées"), std::string::npos)
            << told;
        EXPECT_EQ(boxes.Messages()[2].text.rfind("La machine a été reconnue cependant", 0), 0u) << boxes.Report();
        EXPECT_TRUE(Flags().noMachine);
        EXPECT_FALSE(Flags().boardConnected);
        EXPECT_FALSE(control::board::BoardState().connected);
    }
    EXPECT_EQ(profile_.GetInt("Preferences\\Machine", "ModeleInstalle", 0), 5);
    EXPECT_EQ(profile_.GetString(kParam, "Vmax", ""), "1234");
    EXPECT_EQ(profile_.GetInt(kParam, "ReducNanoX", 0), 1234567);

    StartAgain();
    ui::testing::Script noBox;
    ASSERT_TRUE(Start());
    EXPECT_TRUE(noBox.Done()) << noBox.Report();
    EXPECT_TRUE(Flags().boardConnected);
    const int model = profile_.GetInt("Preferences\\Machine", "ModeleInstalle", 0);
    EXPECT_GE(model, 2);
    EXPECT_NE(model, 5);
    EXPECT_NE(profile_.GetString(kParam, "Vmax", ""), "1234");
    EXPECT_NE(profile_.GetInt(kParam, "ReducNanoX", 0), 1234567);
}

TEST_F(StartStates, NewerBoardOnItsEmulator)
{
    devices::BoardEmulator board;
    board.SetMoveTimeMs(5);
    ASSERT_TRUE(board.Start());
    MapPort(1, board.DevicePath());
    ui::testing::Script noBox;
    ASSERT_TRUE(Start());
    EXPECT_TRUE(noBox.Done()) << noBox.Report();
    EXPECT_TRUE(Flags().boardConnected);
    // The driver knows it too: without it homing and tool changes would answer done having
    // sent nothing.
    EXPECT_TRUE(control::board::BoardState().connected);
    EXPECT_TRUE(Flags().newerBoardModel);
    EXPECT_FALSE(Flags().noMachine);
    EXPECT_TRUE(LibraryLoaded());
    const int model = profile_.GetInt("Preferences\\Machine", "ModeleInstalle", 0);
    EXPECT_GE(model, 2);
    EXPECT_EQ(Title().rfind("Rastor(", 0), 0u) << Title();
    EXPECT_EQ(profile_.GetInt("Preferences\\Com", "PortCom", 0), 1);
    // The board knows its Z travel and a sensor is fitted unless the settings say otherwise.
    EXPECT_NE(control::board::BoardState().travel[2], 0.0f);
    EXPECT_TRUE(Flags().measureAfterToolChange);
}

// A machining file opened with "Ouvrir..." while Rastor still connects to its machine (the
// connection's end comes a second after it): the end of the connection leaves the program loaded
// and runnable, and "Lancer l'usinage" runs it to its end on the emulated machine.
TEST_F(StartStates, FileOpenedWhileConnectingStaysRunnable)
{
    testing::ResetForARun(&kit_);
    testing::EmulatedMachine emulator(testing::Family::Framed);
    ASSERT_TRUE(emulator.Start());
    testing::InstallShippedMachine(dir_, "EMUL3X", emulator.DevicePath());
    control::PcbWriter w;
    control::PcbToolDef tool;
    tool.number = 1, tool.diameter = 3, tool.cuttingHeight = 10, tool.usableHeight = 20, tool.name = "Fraise 3";
    w.ToolDefinition(tool);
    w.ToolChange(1);
    testing::WriteZigZag(w, 4);
    w.End();
    const std::string file = testing::WriteProgram(Data(), w.TakeBytes()).string();

    ASSERT_TRUE(Start());
    ASSERT_TRUE(zephan_test_support::PumpUntil([] { return ViewTimerActive(1); }, std::chrono::seconds(10)));
    {
        ui::testing::Script boxes;
        boxes.OnFileDialog().Choose(file);
        boxes.OnMessageBox();   // the tool to place
        ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_FILE_OPEN_MACHINING));
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_FALSE(testing::Shown(boxes, "Erreur")) << boxes.Report();
    }
    ASSERT_EQ(Loaded().machiningFilePath, file);
    // The load came before the connection's end.
    ASSERT_TRUE(ViewTimerActive(1));
    ASSERT_TRUE(zephan_test_support::PumpUntil([] { return !ViewTimerActive(1); }, std::chrono::seconds(10)));
    testing::Pump(100);

    auto* run = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_START_RUN).Widget());
    auto* unload = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_STOP_RUN).Widget());
    auto* load = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_LOAD).Widget());
    ASSERT_NE(run, nullptr);
    ASSERT_NE(unload, nullptr);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(Loaded().machiningFilePath, file);
    EXPECT_TRUE(unload->isEnabled());
    EXPECT_FALSE(load->isEnabled());   // as after any load: "Arret d'usinage" unloads first
    ASSERT_TRUE(run->isEnabled());

    // The run window runs modally until its run ends: the boxes on the way (the homing
    // question, the end of the run) are answered as they come, OK where there is one.
    std::vector<std::string> texts;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&texts] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        texts.push_back(box->text().toStdString());
        QAbstractButton* ok = box->buttons().back();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("OK"))
                ok = b;
        ok->click();
    });
    answer.start();
    run->click();
    answer.stop();
    ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts[0], "Attention Prise d'Origine Machine");
    EXPECT_EQ(texts[1].rfind("Usinage terminé", 0), 0u) << texts[1];
    // The zig-zag's cuts reached the machine.
    const auto moves = emulator.Moves();
    EXPECT_GE(std::count_if(moves.begin(), moves.end(), [](const devices::RecordedMove& m) { return !m.rapid; }), 5)
        << moves.size();
    RunWindow().EndRun();
    RunWindow().DestroyWindow();
}

// On the board the door is its power input: read before any motion, an open one is shown and
// Annuler refuses the motion; once closed the check passes without a word.
TEST_F(StartStates, BoardDoorIsCheckedBeforeAnyMotion)
{
    devices::BoardEmulator board;
    board.SetMoveTimeMs(5);
    ASSERT_TRUE(board.Start());
    MapPort(1, board.DevicePath());
    {
        ui::testing::Script noBox;
        ASSERT_TRUE(Start());
    }
    ASSERT_TRUE(Flags().boardConnected);
    board.EditMachine([](devices::BoardMachine& m) { m.inputs |= 1u << 9; });
    {
        ui::testing::Script script;
        script.OnMessageBox().Answer(ui::IDCANCEL);
        bool intervened = true;
        EXPECT_FALSE(app_->MainView()->EnsureDoorClosed(&intervened));
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(script.Messages().at(0).text, LoadStringById(538));
        EXPECT_FALSE(intervened);
    }
    board.EditMachine([](devices::BoardMachine& m) { m.inputs &= ~(1u << 9); });
    {
        ui::testing::Script noBox;
        EXPECT_TRUE(app_->MainView()->EnsureDoorClosed(nullptr));
        EXPECT_TRUE(noBox.Done()) << noBox.Report();
    }
}

// What a window says: its labels and read-only fields that show.
std::string VisibleText(QWidget* window)
{
    std::string text;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisibleTo(window))
            text += label->text().toStdString();
    for (QLineEdit* field : window->findChildren<QLineEdit*>())
        if (field->isVisibleTo(window) && field->isReadOnly())
            text += field->text().toStdString();
    return text;
}

// Each window the start shows, in the order it shows them, with the texts it carries then.
class ShownWindows : public QObject {
public:
    ShownWindows() { QApplication::instance()->installEventFilter(this); }
    ~ShownWindows() override { QApplication::instance()->removeEventFilter(this); }
    struct Shown {
        std::string title, text;
    };
    std::vector<Shown> shown;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* w = qobject_cast<QWidget*>(object);
        if (event->type() == QEvent::Show && w != nullptr && w->isWindow()) {
            Shown s{w->windowTitle().toStdString() + " (" + w->objectName().toStdString() + ", " +
                        w->metaObject()->className() + ")",
                    VisibleText(w)};
            shown.push_back(s);
        }
        return false;
    }
};

// A port that opens with no board answering: every window of the start says what it is about,
// and the model choice names the port where nothing answered and what each of its buttons does.
TEST_F(StartStates, BoardThatDoesNotAnswerOffersTheModelChoice)
{
    devices::BoardEmulator board;
    board.SetStalled(true);
    ASSERT_TRUE(board.Start());
    MapPort(2, board.DevicePath());
    ui::testing::Script script;
    std::string choiceText;
    script.OnDialog(IDD_MACHINES)
        .Look([&](QWidget* window) { choiceText = VisibleText(window); })
        .Click(IDC_ANNULER_ND);
    ShownWindows windows;
    ASSERT_TRUE(Start());
    EXPECT_TRUE(script.Done()) << script.Report();
    ASSERT_FALSE(windows.shown.empty());
    for (const auto& w : windows.shown)
        EXPECT_FALSE(w.text.empty()) << "the window \"" << w.title << "\" says nothing";
    // It names the port that opened, and no port the search tried in vain.
    EXPECT_NE(choiceText.find("Le port COM2 s'est ouvert, mais aucune carte de commande numérique n'y répond."),
              std::string::npos)
        << choiceText;
    for (const char* other : {"COM1", "COM3"})
        EXPECT_EQ(choiceText.find(other), std::string::npos) << choiceText;
    for (const char* button : {"« Annuler »", "« autre machine »", "« Sortir »"})
        EXPECT_NE(choiceText.find(button), std::string::npos) << choiceText;
    EXPECT_TRUE(Flags().noMachine);
    EXPECT_FALSE(Flags().boardConnected);
    EXPECT_FALSE(LibraryLoaded());
    EXPECT_EQ(Title(), "Rastor(Aucune machine)");
}

// The newer board's port is there but another program holds it: the start tells that first (the
// error's own text, the port named), neither as a port that could not be opened nor as a board
// that does not answer, asks nothing about the machine and goes on without it.
TEST_F(StartStates, BoardPortHeldByAnotherProgramIsToldAsSuch)
{
    platform::serial::PseudoTerminal line;
    ASSERT_TRUE(line.Open());
    MapPort(2, line.SlavePath());
    testing::PortHolder holder(line.SlavePath());
    ASSERT_TRUE(holder.Holds());

    ui::testing::Script boxes;
    for (int i = 0; i < 4; ++i)
        boxes.OnMessageBox().Answer(ui::IDNO);   // room for more, so that they are counted
    ASSERT_TRUE(Start());
    const auto& shown = boxes.Messages();
    ASSERT_EQ(shown.size(), 1u) << boxes.Report();
    ASSERT_NE(control::NcErrorText(306), nullptr);
    EXPECT_EQ(shown[0].text.rfind(control::NcErrorText(306), 0), 0u) << shown[0].text;
    EXPECT_NE(shown[0].text.find("COM2 (" + line.SlavePath() + ")"), std::string::npos) << shown[0].text;
    EXPECT_NE(shown[0].text.find("tenu par un autre programme"), std::string::npos) << shown[0].text;
    EXPECT_EQ(shown[0].text.find("Aucun port série"), std::string::npos) << shown[0].text;
    EXPECT_TRUE(Flags().noMachine);
    EXPECT_FALSE(Flags().boardConnected);
    EXPECT_FALSE(LibraryLoaded());
    EXPECT_EQ(Title(), "Rastor(Aucune machine)");
}

// Another program holds COM1 and the board on COM2 is switched off (its port opens, nothing
// answers): the board may be the one on COM2, so the held port is not the story. The model choice
// comes, naming COM2, and no box about the held port comes before it.
TEST_F(StartStates, HeldPortBesideASilentBoardGivesTheModelChoice)
{
    platform::serial::PseudoTerminal line;
    ASSERT_TRUE(line.Open());
    MapPort(1, line.SlavePath());
    testing::PortHolder holder(line.SlavePath());
    ASSERT_TRUE(holder.Holds());
    devices::BoardEmulator board;
    board.SetStalled(true);
    ASSERT_TRUE(board.Start());
    MapPort(2, board.DevicePath());

    ui::testing::Script script;
    std::string choiceText;
    script.OnDialog(IDD_MACHINES)
        .Look([&](QWidget* window) { choiceText = VisibleText(window); })
        .Click(IDC_ANNULER_ND);
    ASSERT_TRUE(Start());
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_NE(choiceText.find("Le port COM2 s'est ouvert, mais aucune carte de commande numérique n'y répond."),
              std::string::npos)
        << choiceText;
    EXPECT_TRUE(Flags().noMachine);
    EXPECT_EQ(Title(), "Rastor(Aucune machine)");
}

// Return in the window that says no board was detected, whichever button has the focus when it
// opens, goes on to the choice of the machine: it never quits Rastor.
TEST_F(StartStates, ReturnInTheNotDetectedWindowDoesNotQuit)
{
    devices::BoardEmulator board;
    board.SetStalled(true);
    ASSERT_TRUE(board.Start());
    MapPort(2, board.DevicePath());
    ui::testing::Script script;
    script.OnDialog(IDD_MACHINES).Look([](QWidget* window) {
        // The operator's screen: the window shown and active, the focus where it opens.
        window->show();
        window->activateWindow();
        ASSERT_TRUE(zephan_test_support::PumpUntil([&] { return window->focusWidget() != nullptr; }));
        QWidget* target = window->focusWidget();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        QCoreApplication::sendEvent(target, &release);
    });
    // "autre machine": the full choice, left with "Annuler"; what the start then says of a
    // machine without its set-up is answered "Non".
    script.OnDialog(IDD_MACHINES).Press(ui::IDCANCEL);
    script.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDNO; });
    Start();
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_FALSE(Flags().boardConnected);
}

TEST_F(StartStates, NoSerialPortWorksWithoutMachineOrQuits)
{
    {
        ui::testing::Script script;
        script.OnMessageBox().Answer(ui::IDNO);
        ASSERT_TRUE(Start());
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(script.Messages().at(0).text.rfind("Aucun port série n'a pu être ouvert.", 0), 0u);
        EXPECT_TRUE(Flags().noMachine);
        EXPECT_FALSE(LibraryLoaded());
        EXPECT_EQ(Title(), "Rastor(Aucune machine)");
    }
    app_.reset();
    Flags().noMachine = false;
    profile_.DeleteValue("Preferences\\Machine", "ModeleInstalle");
    {
        ui::testing::Script script;
        script.OnMessageBox().Answer(ui::IDYES);
        EXPECT_FALSE(Start());
        EXPECT_FALSE(LibraryLoaded());
        EXPECT_FALSE(profile_.HasValue("Preferences\\Machine", "ModeleInstalle"));
    }
}

// A second start of the program hands its command line to this one and ends without a window;
// while a run keeps the main view busy the file is refused with message 136.
TEST_F(StartStates, SecondStartHandsItsCommandLineOver)
{
    {
        ui::testing::Script script;
        script.OnMessageBox().Answer(ui::IDNO);   // no port: without machine
        ASSERT_TRUE(Start());
    }
    auto secondStart = [](const std::string& commandLine) {
        std::atomic<int> code{-1};
        std::thread second([&] {
            // Bounded: a second start that hangs ends (with 124) instead of holding the test.
            const std::string command =
                "QT_QPA_PLATFORM=offscreen timeout 100 '" RASTOR_EXE "' '" + commandLine + "' 2>/dev/null";
            code = std::system(command.c_str());
        });
        // A second program starting on a loaded machine may take long; the first answers it
        // only while its events run.
        zephan_test_support::PumpUntil([&] { return code >= 0; }, std::chrono::seconds(120));
        second.join();
        return code.load();
    };
    {
        // Idle: the file is loaded at once (here one that is not there).
        ui::testing::Script missing;
        missing.OnMessageBox().Expect(
            "Impossible d'ouvrir le fichier /data/b.pcb\nLe fichier /data/b.pcb est introuvable.");
        EXPECT_EQ(secondStart("/data/b.pcb/S"), 0);
        EXPECT_TRUE(zephan_test_support::PumpUntil([&] { return missing.Done(); })) << missing.Report();
    }
    EXPECT_EQ(app_->FileToLoad, "/data/b.pcb");
    EXPECT_EQ(app_->MainView()->Form().m_runMode, 2);

    app_->m_mainViewIdle = false;   // the run window is open
    ui::testing::Script script;
    script.OnMessageBox().Expect(
        "Vous pouvez charger un nouveau fichier que lorsque la fenêtre principale du pilote est active!");
    EXPECT_EQ(secondStart("/data/c.pcb/U"), 0);
    ui::testing::ProcessEvents();
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(app_->FileToLoad, "/data/b.pcb");
}

// Under a display (xcb), on the emulated framed controller with the program's own kit:
// "&Charger" an ISO sample, answer the prompts, keep a picture of the path and the time, then
// "Arret d'usinage" unloads.
TEST_F(StartStates, ChargerIsoOnTheEmulatorScreenshot)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "no display";
    devices::FramedEmulator emulator;
    ASSERT_NO_FATAL_FAILURE(OnFramedEmulator(emulator));
    SetKit(&ProgramKit());
    ASSERT_TRUE(Start());
    // The connection handler, then the one-shot timer that gives the view its controls.
    CModulePilotageView& view = *app_->MainView();
    ASSERT_TRUE(zephan_test_support::PumpUntil([] { return ViewTimerActive(1); }));
    OnViewTimer(view, 1);
    {
        // The controller's configuration asks for the speed optimisation, which gives the time.
        std::lock_guard<std::recursive_mutex> guard(control::pilot::NcApiLock());
        control::pilot::Nc().cfg.options.options |= 1u << 6;
    }
    app_->GetMainFrame()->Widget()->resize(1200, 1000);
    for (int i = 0; i < 25; ++i) {
        ui::testing::ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const fs::path file = dir_ / "poche.iso";
    std::ofstream(file) << "%\nG90\nT1 M6\nS15000 M3\nG0 X0 Y0 Z5\nG1 Z-2 F800\nG1 X80\nG1 Y50\n"
                           "G1 X0\nG1 Y0\nG0 Z5\nG0 X20 Y15\nG1 Z-4\nG2 X60 Y15 I20 J0\nG3 X20 Y15 I-20 J0\n"
                           "G0 Z5\nM30\n";
    CMainForm& form = view.Form();
    auto click = [&form](unsigned id) {
        ASSERT_EQ(ui::testing::ClickButton(form.GetDlgItem(id)), "");
    };
    {
        ui::testing::Script script;
        script.OnFileDialog().Choose(file.string());
        // The conversion remarks how it read the arcs' centres: its report is not read.
        script.OnMessageBox().Answer(ui::IDNO);
        script.OnMessageBox().Expect("Veuillez régler la vitesse de rotation de la broche à 15000 tr/min et placer "
                                     "l'outil numéro 1 : Non défini.");
        click(IDC_LOAD);
        EXPECT_TRUE(script.Done()) << script.Report();
    }
    // The optimised program in the user's data folder is what the run will read.
    EXPECT_EQ(Loaded().machiningFilePath, (Data() / "PiloteTempo.pcb").string());
    EXPECT_EQ(form.m_estimatedTime.rfind("1 usinage(s) d'une durée totale de 0 j 00 h ", 0), 0u) << form.m_estimatedTime;
    for (int i = 0; i < 25; ++i) {
        ui::testing::ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const QPixmap shot = app_->GetMainFrame()->Widget()->grab();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(RASTOR_ARTEFACTS "/rastor-loaded-emulator.png", "PNG"));

    {
        ui::testing::Script noBox;
        click(IDC_STOP_RUN);
        EXPECT_TRUE(noBox.Done()) << noBox.Report();
    }
    EXPECT_TRUE(Loaded().machiningFilePath.empty());
    EXPECT_EQ(form.m_estimatedTime, "0");
    EXPECT_TRUE(form.GetDlgItem(IDC_LOAD).IsWindowEnabled());
    SetKit(&kit_);
}

// Under a display (xcb), the main window on the emulated controller is kept as a picture in
// the build folder.
TEST_F(StartStates, MainWindowScreenshotOnTheEmulator)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "no display";
    devices::FramedEmulator emulator;
    ASSERT_NO_FATAL_FAILURE(OnFramedEmulator(emulator));
    ASSERT_TRUE(Start());
    for (int i = 0; i < 50; ++i) {
        ui::testing::ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const QPixmap shot = app_->GetMainFrame()->Widget()->grab();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(RASTOR_ARTEFACTS "/rastor-emulator.png", "PNG"));
}

}  // namespace
}  // namespace rastor
