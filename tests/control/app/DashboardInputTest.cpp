// The dashboard's input while one of its machine calls runs (a homing, the sensor approach, a
// measurement, a parking), on each shipped emulated machine (framed, Isel, the newer board)
// through Rastor's windows: an arrow key, Page Up, Page Down or a click on a jog button reaches
// nothing, so that the controller gets the call's own commands only, and the homing ends with
// every axis homed on the controller. Also the validation of the dashboard, which parks the
// machine.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/app/Globals.h"
#include "control/app/MachineStartup.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/SimulationKit.h"
#include "control/app/BoardPanelIds.h"
#include "control/app/TableauBord.h"
#include "control/core/BoardPositions.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/BoardHoming.h"
#include "control/core/BoardState.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PushControls.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/EmulatedMachine.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

struct QuietKit : SimulationKit {};

using testing::EmulatedMachine;
using testing::Family;

bool StartsAMotion(Family family, const std::string& command);

// A row's input falls inside the machine call: once the call's first motion has reached the
// framed or Isel controller, the pacer holds it (works off nothing) until the input has been let
// go, however late the UI thread's timer comes on a loaded machine. The board's motions take
// their own 250 ms each.
struct InputGate {
    std::atomic<bool> armed{false};
    std::atomic<size_t> from{0};   // the controller's commands before the call
    // Held only until a stop beyond this many has reached the controller (-1: whatever stops).
    std::atomic<int> untilStopsPast{-1};
};

// Rastor on a shipped emulated machine (EMUL3X, EMULISEL, the newer board), its controller on a
// pty taking its time as a machine does: the framed and Isel controllers work off their
// motions one every 80 ms, each motion of the board takes 250 ms.
class DashboardInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-dash-input");
    }
    void TearDown() override
    {
        StopMachine();
        // A close of the program let the machine's line go: the next test's start holds it.
        TakeMachineLine();
        fs::remove_all(dir_);
    }
    void StartOn(Family family)
    {
        StopMachine();
        fs::remove_all(dir_);
        dir_ = testing::EnterPrivateProgramFolder("rastor-dash-input");
        testing::ResetForARun(&kit_);
        control::board::ResetBoardState();
        control::board::BoardTiming() = control::board::BoardTimings{};
        machine_ = std::make_unique<EmulatedMachine>(family);
        ASSERT_TRUE(machine_->Start());
        if (family == Family::Board) {
            // As scripts/run-rastor starts Rastor on the board: the model comes from the board.
            platform::Profile profile("Rastor");
            profile.WriteInt("Preferences\\Machine", "VerifMod", 0);
            profile.WriteInt("Preferences\\Machine", "ModeleInstalle", 0);
            profile.WriteInt("Preferences\\Com", "PortCom", 1);
            fs::create_directories(dir_ / "data" / "zephan" / "Rastor" / "PILOTE");
            machine_->Board().SetMoveTimeMs(250);
            app_ = testing::StartRastorOnTheBoard(machine_->DevicePath(), dir_);
            ASSERT_NE(app_, nullptr);
            testing::Pump(300);
            return;
        }
        testing::InstallShippedMachine(dir_, family == Family::Framed ? "EMUL3X" : "EMULISEL", machine_->DevicePath());
        Loaded().machiningFilePath.clear();
        if (family == Family::Framed)
            machine_->Framed().SetHoldExecution(true);
        app_ = std::make_unique<CModulePilotageApp>();
        app_->SetArguments({"Rastor"});
        ASSERT_TRUE(app_->InitInstance());
        testing::Pump(500);
        ASSERT_EQ(control::pilot::PollUntilDone([] { return control::pilot::NcApiConnect(true); }, false), 0);
        // The Isel controller is held from here on only: its initialisation has its own waits.
        pacerDone_ = false;
        pacer_ = std::thread([this, family] {
            while (!pacerDone_) {
                if (HeldForInput()) {
                    // The call's motion waits for the row's input.
                } else if (family == Family::Framed) {
                    machine_->Framed().ExecuteMotions(1);
                } else {
                    machine_->Isel().SetHoldExecution(false);
                    machine_->Isel().SetHoldExecution(true);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(80));
            }
            if (family == Family::Isel)
                machine_->Isel().SetHoldExecution(false);
        });
        testing::Pump(1500);   // the connection's one-second timer gives the view its controls
    }
    void StopMachine()
    {
        pacerDone_ = true;
        if (pacer_.joinable())
            pacer_.join();
        if (app_ != nullptr) {
            if (TableauBord().IsOpen())
                TableauBord().OnCancel();
            TableauBord().DestroyWindow();
            if (Flags().boardConnected)
                testing::StopRastorOnTheBoard(app_);
            testing::EndRastor(app_);
        }
        machine_.reset();
    }
    // The controller is held: a row's input is due and the call's first motion has come.
    bool HeldForInput() const
    {
        if (!gate_.armed)
            return false;
        if (gate_.untilStopsPast >= 0 && machine_->Stops() > gate_.untilStopsPast)
            return false;
        const std::vector<std::string> commands = machine_->Commands();
        for (size_t i = gate_.from; i < commands.size(); ++i)
            if (StartsAMotion(machine_->Kind(), commands[i]))
                return true;
        return false;
    }
    devices::FramedEmulator& Framed() { return machine_->Framed(); }
    QAbstractButton* MachineButton() const { return testing::LiveButton(*app_, IDC_MACHINE); }
    // Every axis homed as the program counts it: the board's homing flag, or each axis the
    // older controllers have and drive.
    static bool AllAxesHomed()
    {
        if (Flags().boardConnected) {
            bool needed = true;
            return control::board::BoardIsHomingNeeded(&needed) == 0 && !needed;
        }
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        return control::pilot::CheckAllAxesHomed() == 0;
    }

    fs::path dir_;
    QuietKit kit_;
    std::unique_ptr<EmulatedMachine> machine_;
    std::unique_ptr<CModulePilotageApp> app_;
    std::thread pacer_;
    std::atomic<bool> pacerDone_{false};
    InputGate gate_;
};

// What the operator does while the call runs.
enum class Input { None, RightArrow, PageUp, PageDown, JogButton };

// A command that sets the controller moving: the framed controller's queued motion, the Isel
// controller's reference run, direct move or program start, one of the board's axes started.
bool StartsAMotion(Family family, const std::string& command)
{
    switch (family) {
    case Family::Framed: return command.rfind("R/", 0) == 0;
    case Family::Isel:
        return command.rfind("@0R", 0) == 0 || command.rfind("@0M", 0) == 0 || command == "@0S";
    case Family::Board: return command.size() == 2 && command[0] == 'B';
    }
    return false;
}

// Watches the line from the moment the dashboard's button is clicked; once the call's first
// motion command has reached the controller, the input goes to the dashboard (a key as the
// window system sends it to the active window, a click on "X+"), and is let go 40 ms later.
class InputDuringTheCall {
public:
    InputDuringTheCall(EmulatedMachine& machine, Input input, InputGate& gate)
        : machine_(machine), input_(input), gate_(gate)
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }
    ~InputDuringTheCall() { gate_.armed = false; }
    // The dashboard is open: the button is about to be clicked.
    void Arm(QWidget* dashboard)
    {
        dashboard_ = dashboard;
        from_ = machine_.Commands().size();
        gate_.from = from_;
        gate_.armed = true;
        movesFrom_ = machine_.Moves().size();
        stopsBefore_ = machine_.Stops();
        dashboard->activateWindow();
        timer_.start();
    }
    bool Pressed() const { return pressedAt_ > 0; }
    bool Released() const { return released_; }
    bool WindowWasActive() const { return windowActive_; }
    size_t CommandsAtPress() const { return pressedAt_; }
    size_t From() const { return from_; }
    size_t MovesFrom() const { return movesFrom_; }
    int StopsBefore() const { return stopsBefore_; }

private:
    void Tick()
    {
        const std::vector<std::string> commands = machine_.Commands();
        if (pressedAt_ == 0) {
            bool motion = false;
            for (size_t i = from_; i < commands.size(); ++i)
                motion = motion || StartsAMotion(machine_.Kind(), commands[i]);
            if (!motion)
                return;
            pressedAt_ = commands.size();
            pressTime_ = std::chrono::steady_clock::now();
            Send(true);
            return;
        }
        if (!released_ && std::chrono::steady_clock::now() - pressTime_ > std::chrono::milliseconds(40)) {
            released_ = true;
            Send(false);
            timer_.stop();
            gate_.armed = false;
        }
    }
    void Send(bool press)
    {
        if (input_ == Input::None)
            return;
        if (input_ == Input::JogButton) {
            const ui::Control button = TableauBord().GetDlgItem(IDC_JOG_XP);
            press ? ui::testing::PressButton(button) : ui::testing::ReleaseButton(button);
            return;
        }
        // A window manager keeps the disabled dashboard the active window.
        QApplication::setActiveWindow(dashboard_);
        if (press)
            windowActive_ = QApplication::activeWindow() == dashboard_;
        const int key = input_ == Input::RightArrow ? Qt::Key_Right
                        : input_ == Input::PageUp   ? Qt::Key_PageUp
                                                    : Qt::Key_PageDown;
        QKeyEvent e(press ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier);
        QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : dashboard_;
        QApplication::sendEvent(target, &e);
    }

    EmulatedMachine& machine_;
    Input input_;
    InputGate& gate_;
    QTimer timer_;
    QWidget* dashboard_ = nullptr;
    size_t from_ = 0, pressedAt_ = 0, movesFrom_ = 0;
    int stopsBefore_ = 0;
    bool released_ = false, windowActive_ = false;
    std::chrono::steady_clock::time_point pressTime_{};
};

// A move as the test compares it: what made it, where it was sent, whether it was a probe or
// a jog (not where it started, which an earlier row decides).
std::string Described(const devices::RecordedMove& m)
{
    std::string text = m.command + (m.probe ? " probe" : "") + (m.jog ? " jog" : "") + " ->";
    for (const auto& [axis, value] : m.target)
        text += " " + std::string(1, axis) + std::to_string(std::lround(value));
    return text;
}

// Rastor closed by its close box while the dashboard moves the machine ("Mesure outil", "X+"
// held down, "Prise d'origine") or hands it to the hand-wheel ("Manivelle", on the framed
// controller and the board fitted with one: the board's opens its manual panel; Isel has none),
// on each family: the stop reaches the controller, which is at rest once the program has ended; the
// program ends (no crash, no wait on a window), tells no error after the close and never leaves
// the line as it was to a moving machine. The call's motion is held at the older controllers
// until a stop comes, so that the close finds it under way.
TEST_F(DashboardInput, ClosingRastorWhileTheDashboardMovesTheMachineStopsItFirst)
{
    enum class Motion { Measurement, Jog, Homing, Handwheel };
    const struct {
        const char* name;
        Motion motion;
    } motions[] = {{"Mesure outil", Motion::Measurement},
                   {"X+ held", Motion::Jog},
                   {"Prise d'origine", Motion::Homing},
                   {"Manivelle", Motion::Handwheel}};
    const struct {
        const char* name;
        Family family;
    } families[] = {{"EMUL3X", Family::Framed}, {"EMULISEL", Family::Isel}, {"board", Family::Board}};
    // A command that sets the axes going, a jog's included.
    const auto setsMoving = [](Family family, const std::string& command) {
        return StartsAMotion(family, command) || (family == Family::Framed && command.rfind("B/", 0) == 0) ||
               (family == Family::Isel && command.rfind("@0m", 0) == 0);
    };
    for (const auto& fam : families) {
        for (const auto& motion : motions) {
            if (motion.motion == Motion::Handwheel && fam.family == Family::Isel)
                continue;
            SCOPED_TRACE(std::string(fam.name) + ", " + motion.name);
            StartOn(fam.family);
            ASSERT_NE(app_, nullptr);
            if (motion.motion == Motion::Handwheel && fam.family == Family::Framed) {
                // The controller's hand-wheel fitted, as its configuration tells it (the shipped
                // machine has none): the dashboard enables "Manivelle" at its opening.
                std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
                control::pilot::Nc().cfg.framed.flags |= 1 << 2;
            } else if (motion.motion == Motion::Handwheel) {
                // The board's hand-wheel fitted in its settings, as its settings window fits it.
                platform::Profile("Rastor").WriteInt("Preferences\\ParamTVK1", "Manivelle", 1);
            }
            QAbstractButton* machine = MachineButton();
            ASSERT_NE(machine, nullptr);
            {
                // Opened once and left: the machine homed by the opening's question.
                ui::testing::Script boxes;
                testing::AnswerTheHomingQuestionIfDue(boxes);
                boxes.OnDialog(IDD_DASHBOARD).Press(ui::IDCANCEL);
                machine->click();
                ASSERT_TRUE(boxes.Done()) << boxes.Report();
            }
            ui::testing::Script boxes;
            // Whatever the command asks is accepted (over the sensor, the homing, the descent).
            boxes.OnAnyMessageBox([](const std::string&, unsigned type) {
                const unsigned buttons = type & 0xFu;
                return buttons == ui::MB_YESNO || buttons == ui::MB_YESNOCANCEL ? ui::IDYES : ui::IDOK;
            });
            const int stopsBefore = machine_->Stops();
            size_t from = 0, messagesAtClose = 0;
            bool closeAsked = false;
            QTimer closer;
            closer.setInterval(5);
            QObject::connect(&closer, &QTimer::timeout, [&] {
                const std::vector<std::string> commands = machine_->Commands();
                for (size_t i = from; i < commands.size() && !closeAsked; ++i) {
                    if (!setsMoving(fam.family, commands[i]))
                        continue;
                    closeAsked = true;
                    messagesAtClose = boxes.Messages().size();
                    closer.stop();
                    app_->GetMainFrame()->Widget()->close();
                }
            });
            auto& dashboard = boxes.OnDialog(IDD_DASHBOARD).Look([&](QWidget*) {
                from = machine_->Commands().size();
                if (motion.motion == Motion::Handwheel)
                    return;
                if (motion.motion != Motion::Jog) {
                    gate_.from = from;
                    gate_.untilStopsPast = stopsBefore;
                    gate_.armed = true;
                }
                closer.start();
            });
            if (motion.motion == Motion::Jog) {
                // A jog held down on the board goes on until it is stopped, however late the
                // close comes on a loaded machine: not over in the board's usual quarter second.
                if (fam.family == Family::Board)
                    machine_->Board().SetMoveTimeMs(20000);
                dashboard.Look([&](QWidget*) {
                    ui::testing::PressButton(TableauBord().GetDlgItem(IDC_JOG_XP));
                    // The button stays down until the program has let the line go.
                    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    while (!MachineLineReleased() && std::chrono::steady_clock::now() < end)
                        testing::Pump(10);
                });
            } else if (motion.motion == Motion::Handwheel) {
                dashboard.Click(IDC_HANDWHEEL);
                // The framed controller's hand-wheel window, the board's manual panel (its
                // hand-wheel started as it opens).
                const bool framed = fam.family == Family::Framed;
                boxes.OnDialog(framed ? unsigned(IDD_HANDWHEEL) : unsigned(IDD_MANUAL_PANEL)).Look([&, framed](QWidget*) {
                    // Closed once the window follows the hand-wheel (its selection sent).
                    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    while (framed && Framed().Machine().handwheelTexts.empty() && std::chrono::steady_clock::now() < end)
                        testing::Pump(10);
                    closeAsked = !framed || !Framed().Machine().handwheelTexts.empty();
                    messagesAtClose = boxes.Messages().size();
                    app_->GetMainFrame()->Widget()->close();
                    // The close box's close comes once this event is over; the window must end
                    // with the dashboard, not stay open over a line let go.
                    const auto closed = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    while (TableauBord().IsOpen() && std::chrono::steady_clock::now() < closed)
                        testing::Pump(10);
                });
            } else {
                dashboard.Click(motion.motion == Motion::Homing ? unsigned(IDC_HOMING) : unsigned(IDC_SENSOR_MEASURE));
            }
            bool stillRunning = false;
            QTimer guard;
            guard.setSingleShot(true);
            QObject::connect(&guard, &QTimer::timeout, [&] {
                stillRunning = true;
                QCoreApplication::exit(1);
            });
            {
                // A close that leaves the program stuck under the dashboard fails the program.
                const testing::HangGuard hang(std::chrono::seconds(120), "the close");
                ::testing::internal::CaptureStderr();
                QTimer::singleShot(0, qApp, [&] { machine->click(); });
                guard.start(60000);
                QCoreApplication::exec();
                guard.stop();
            }
            closer.stop();
            gate_.armed = false;
            gate_.untilStopsPast = -1;
            if (fam.family == Family::Board)
                machine_->Board().SetMoveTimeMs(250);
            if (!stillRunning)
                app_->ExitInstance();
            const std::string told = ::testing::internal::GetCapturedStderr();
            ASSERT_FALSE(stillRunning) << "the program did not end";
            ASSERT_TRUE(closeAsked) << "the machine never moved\n" << boxes.Report();
            // No window left open over the close (the hand-wheel's included).
            EXPECT_TRUE(boxes.Errors().empty()) << boxes.Report();
            EXPECT_GT(machine_->Stops(), stopsBefore);
            EXPECT_TRUE(machine_->AtRest());
            EXPECT_EQ(told.find("laissée en l'état"), std::string::npos) << told;
            for (size_t i = messagesAtClose; i < boxes.Messages().size(); ++i)
                EXPECT_EQ(boxes.Messages()[i].text.find("Erreur"), std::string::npos) << boxes.Messages()[i].text;
            EXPECT_FALSE(TableauBord().IsOpen());
            if (fam.family == Family::Board) {
                EXPECT_FALSE(control::board::BoardState().connected);
            } else {
                std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
                EXPECT_EQ(control::pilot::Nc().PortOpen, 0);
            }
            StopMachine();
        }
    }
}

// On each family, each of the dashboard's machine calls is made twice untouched (the first
// brings the machine where the call leaves it), then with each input while it runs: the controller executes the very moves of the untouched call, gets no
// stop, and the axes end homed on the controller and in the program.
TEST_F(DashboardInput, KeysAndClicksDuringAMachineCallMoveNothing)
{
    struct Operation {
        const char* name;
        unsigned button;
        std::function<void(ui::testing::Script&)> questions;
    };
    const Operation operations[] = {
        {"homing", IDC_HOMING,
         [](ui::testing::Script& s) { s.OnMessageBox().Expect("Prise d'origine machine").Answer(ui::IDOK); }},
        {"approach", IDC_SENSOR_APPROACH,
         [](ui::testing::Script& s) { s.OnMessageBox().Expect("Approche du capteur ?").Answer(ui::IDOK); }},
        {"measurement", IDC_SENSOR_MEASURE,
         // Over the sensor, where the approach before left the tool.
         [](ui::testing::Script& s) { s.OnMessageBox().Expect("Descente pour la mesure de l'outil ?").Answer(ui::IDOK); }},
        {"parking", IDC_PARK_CLEARANCE,
         [](ui::testing::Script& s) { s.OnMessageBox().Expect("Parking de dégagement ?").Answer(ui::IDOK); }},
    };
    const struct {
        const char* name;
        Input input;
    } inputs[] = {{"nothing, the machine brought where the call leaves it", Input::None},
                  {"nothing", Input::None},
                  {"right arrow", Input::RightArrow},
                  {"page up", Input::PageUp},
                  {"page down", Input::PageDown},
                  {"jog button X+", Input::JogButton}};
    const struct {
        const char* name;
        Family family;
    } families[] = {{"EMUL3X", Family::Framed}, {"EMULISEL", Family::Isel}, {"board", Family::Board}};
    for (const auto& fam : families) {
        SCOPED_TRACE(fam.name);
        StartOn(fam.family);
        ASSERT_NE(app_, nullptr);
        QAbstractButton* machine = MachineButton();
        ASSERT_NE(machine, nullptr);
        bool first = true;
        for (const Operation& op : operations) {
            std::vector<std::string> untouched;   // the call's own moves, with nothing pressed
            for (const auto& in : inputs) {
                SCOPED_TRACE(std::string(op.name) + " with " + in.name);
                ASSERT_TRUE(machine->isEnabled());
                InputDuringTheCall during(*machine_, in.input, gate_);
                ui::testing::Script boxes;
                if (first)
                    testing::AnswerTheHomingQuestionIfDue(boxes);   // the first opening's
                first = false;
                boxes.OnDialog(IDD_DASHBOARD)
                    .Look([&](QWidget* w) { during.Arm(w); })
                    .Click(op.button)
                    .Press(ui::IDCANCEL);
                op.questions(boxes);
                machine->click();
                EXPECT_TRUE(boxes.Done()) << boxes.Report();
                EXPECT_TRUE(boxes.Errors().empty()) << boxes.Report();
                for (const ui::testing::ShownMessage& m : boxes.Messages())
                    EXPECT_EQ(m.text.find("Erreur"), std::string::npos) << m.text;
                // The input came while the call was still sending its own commands.
                ASSERT_TRUE(during.Pressed());
                EXPECT_TRUE(during.Released());
                if (in.input != Input::JogButton && in.input != Input::None)
                    EXPECT_TRUE(during.WindowWasActive());
                const std::vector<std::string> commands = machine_->Commands();
                bool callWentOn = false;
                for (size_t i = during.CommandsAtPress(); i < commands.size(); ++i)
                    callWentOn = callWentOn || StartsAMotion(fam.family, commands[i]);
                EXPECT_TRUE(callWentOn) << ::testing::PrintToString(std::vector<std::string>(commands.begin() + std::ptrdiff_t(std::min(during.From(), commands.size())), commands.end()));
                // The controller moved as for the call alone, and no stop flushed what the call
                // had queued.
                std::vector<std::string> moves;
                const std::vector<devices::RecordedMove> all = machine_->Moves();
                for (size_t i = during.MovesFrom(); i < all.size(); ++i)
                    moves.push_back(Described(all[i]));
                if (in.input == Input::None)
                    untouched = moves;
                else
                    EXPECT_EQ(moves, untouched);
                EXPECT_EQ(machine_->Stops(), during.StopsBefore());
                EXPECT_FALSE(Jog().running);
                // Homed on the controller as in the program.
                EXPECT_TRUE(AllAxesHomed());
                EXPECT_TRUE(machine_->HomedOnTheController());
            }
        }
        StopMachine();
    }
}

// The board after a horizontal tool change that did not end (the changer's marker left set):
// a homing from the dashboard, made off the UI thread, first shows the manual exit from the
// rack (the jog dialog, or the hand-wheel panel when a hand-wheel is fitted). That dialog
// drives the board while the homing waits for it: its jog reaches the board, the hand-wheel
// mode starts, and the homing goes on once the spindle is out, with every axis homed.
TEST_F(DashboardInput, RackExitBeforeAHomingOnTheBoardMovesTheMachineAndTheHomingGoesOn)
{
    const struct {
        const char* name;
        bool byButton;     // "Prise d'origine"; else the homing question of the opening
        bool handwheel;    // the hand-wheel panel; else the jog dialog
    } cases[] = {
        {"opening's homing, jog dialog", false, false},
        {"opening's homing, hand-wheel panel", false, true},
        {"Prise d'origine, jog dialog", true, false},
        {"Prise d'origine, hand-wheel panel", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartOn(Family::Board);
        ASSERT_NE(app_, nullptr);
        QAbstractButton* machine = MachineButton();
        ASSERT_NE(machine, nullptr);
        platform::Profile profile("Rastor");
        profile.WriteInt("Preferences\\ParamTVK1", "Manivelle", c.handwheel ? 1 : 0);
        // What a failed horizontal change leaves (see FailedHorizontalChangeLeadsToTheRackExit).
        size_t atOpening = 0;
        auto leaveTheChangePending = [this, &profile, &atOpening] {
            profile.WriteInt("Preferences\\ChangeurOutil", "PomManuelle", 1);
            // The spindle out of the changer: the changer axis's switch reads pressed.
            machine_->Board().EditMachine([](devices::BoardMachine& m) { m.systemWord |= 1; });
            machine_->Board().OnCommandEdit("RSI", [](devices::BoardMachine& m) { m.systemWord |= 1; });
            atOpening = machine_->Commands().size();
        };
        if (!c.byButton)
            leaveTheChangePending();
        std::vector<std::string> duringDialog;
        ui::testing::Script boxes;
        if (!c.byButton) {
            boxes.OnMessageBox().Expect("Attention Prise d'Origine Machine").Answer(ui::IDOK);
        } else {
            testing::AnswerTheHomingQuestionIfDue(boxes);
            boxes.OnDialog(IDD_DASHBOARD)
                .Look([&](QWidget*) { leaveTheChangePending(); })
                .Click(IDC_HOMING)
                .Press(ui::IDCANCEL);
            boxes.OnMessageBox().Expect("Prise d'origine machine").Answer(ui::IDOK);
        }
        // From the marker on, the homing itself sends no jog start ("BX") nor hand-wheel mode
        // ("SXMM25") before the dialog closes.
        auto& positioning = boxes.OnDialog(c.handwheel ? unsigned(IDD_MANUAL_PANEL) : unsigned(IDD_RACK_EXIT));
        if (!c.handwheel)
            positioning.Click(IDC_RACK_JOG_FIRST + 4);   // "X+", pressed and released
        positioning.Look([&](QWidget*) {
            testing::Pump(400);   // the hand-wheel panel's polls
            const std::vector<std::string> all = machine_->Commands();
            duringDialog.assign(all.begin() + std::ptrdiff_t(std::min(atOpening, all.size())), all.end());
        });
        positioning.Press(ui::IDOK);
        boxes.OnMessageBox();   // the notice of the pending change, as the dialog opens
        if (!c.byButton)
            boxes.OnDialog(IDD_DASHBOARD).Press(ui::IDCANCEL);
        {
            const testing::HangGuard guard(std::chrono::seconds(90), c.name);
            machine->click();
        }
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        for (const ui::testing::ShownMessage& m : boxes.Messages())
            EXPECT_EQ(m.text.find("Erreur"), std::string::npos) << m.text;
        const auto sent = [&](const std::string& command) {
            return std::find(duringDialog.begin(), duringDialog.end(), command) != duringDialog.end();
        };
        if (c.handwheel)
            EXPECT_TRUE(sent("SXMM25")) << ::testing::PrintToString(duringDialog);   // the hand-wheel mode
        else
            EXPECT_TRUE(sent("BX")) << ::testing::PrintToString(duringDialog);       // the jog of X
        EXPECT_EQ(profile.GetInt("Preferences\\ChangeurOutil", "PomManuelle", 1), 0);
        EXPECT_TRUE(AllAxesHomed());
        EXPECT_TRUE(machine_->HomedOnTheController());
        StopMachine();
    }
}

// A homing whose reference run of X the controller never made, X left 120 mm out: on the
// framed controller the run was flushed by a stop while it was queued, on the board X's counter
// was lost while Y searched its home. The homing ends with an error and the axes stay marked
// unhomed, whatever the program counted. (The Isel controller answers a reference run only once
// made; a stop byte abandons it unanswered, which the homing's bounded wait reports.)
TEST_F(DashboardInput, HomingNotMadeOnTheControllerEndsWithAnErrorAndUnhomed)
{
    const struct {
        const char* name;
        Family family;
        // Armed once the dashboard is open, before its homing.
        std::function<void(EmulatedMachine&)> spoil;
    } cases[] = {
        {"EMUL3X", Family::Framed,
         [](EmulatedMachine& e) {
             // Y is homed last: when its reference run executes, X stands out, unhomed.
             e.Framed().SetExecuteHook([](const std::string& text, devices::FramedMachine& m) {
                 if (text == "R/G74Y") {
                     m.position['X'] = 120;
                     m.homed['X'] = false;
                 }
             });
         }},
        {"board", Family::Board,
         [](EmulatedMachine& e) {
             auto once = std::make_shared<bool>(true);
             e.Board().OnCommandEdit("BY", [once](devices::BoardMachine& m) {
                 if (*once)
                     m.counter[0] = 38400;
                 *once = false;
             });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartOn(c.family);
        ASSERT_NE(app_, nullptr);
        QAbstractButton* machine = MachineButton();
        ASSERT_NE(machine, nullptr);
        ui::testing::Script boxes;
        boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question of the opening
        boxes.OnDialog(IDD_DASHBOARD).Look([&](QWidget*) { c.spoil(*machine_); }).Click(IDC_HOMING).Press(ui::IDCANCEL);
        boxes.OnMessageBox().Expect("Prise d'origine machine").Answer(ui::IDOK);
        boxes.OnMessageBox();   // the homing's error
        // "Annuler" then finds the machine needing a homing: declined, the dashboard closes.
        boxes.OnMessageBox().Answer(ui::IDCANCEL);
        boxes.OnMessageBox();
        machine->click();
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        ASSERT_GE(boxes.Messages().size(), 3u) << boxes.Report();
        // X is the axis found away from its home: the error names it and asks for a homing.
        EXPECT_EQ(boxes.Messages()[2].text,
                  "Erreur N° 143 : La prise d'origine machine a laissé l'axe X hors de son origine.\n\r"
                  "Refaites la prise d'origine machine.");
        EXPECT_FALSE(AllAxesHomed());
        StopMachine();
    }
}

// "Prise d'origine machine" on the dashboard, whose reference run of one axis never reaches the
// switch (the emulator's fault): the error names that axis and asks for the homing again, never
// an internal error that sends the operator to restart the program; the machine stays unhomed;
// and the dashboard shows where the controller now has the machine, not where it stood before
// the call (the axis was moved off by hand while the dashboard stood open).
TEST_F(DashboardInput, IncompleteHomingNamesTheAxisAndTheDashboardShowsTheMachine)
{
    const struct {
        const char* name;
        Family family;
        int axis;   // 0 X, 1 Y, 2 Z
        const char* error;
    } cases[] = {
        {"EMUL3X", Family::Framed, 1,
         "Erreur N° 144 : La prise d'origine machine a laissé l'axe Y hors de son origine.\n\r"
         "Refaites la prise d'origine machine."},
        {"EMULISEL", Family::Isel, 0,
         "Erreur N° 143 : La prise d'origine machine a laissé l'axe X hors de son origine.\n\r"
         "Refaites la prise d'origine machine."},
        {"board", Family::Board, 1,
         "Erreur N° 144 : La prise d'origine machine a laissé l'axe Y hors de son origine.\n\r"
         "Refaites la prise d'origine machine."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartOn(c.family);
        ASSERT_NE(app_, nullptr);
        QAbstractButton* machine = MachineButton();
        ASSERT_NE(machine, nullptr);
        const char letter = "XYZ"[c.axis];
        float shownBefore = 0;
        // The axis taken 40 mm off its home behind the program's back, and its next reference
        // run lost on the way.
        const auto spoil = [&](QWidget*) {
            shownBefore = TableauBord().SpindleField(c.axis);
            switch (c.family) {
            case Family::Framed:
                Framed().SetPosition(letter, Framed().Position(letter) + 40);
                Framed().StopNextHomingShort(letter);
                break;
            case Family::Isel:
                machine_->Isel().EditMachine([letter](devices::IselMachine& m) { m.position[letter] += 40 * 800; });
                machine_->Isel().StopNextHomingShort(letter);
                break;
            case Family::Board: {
                const int steps = int(40 * control::board::BoardState().stepsPerMm[c.axis]);
                machine_->Board().EditMachine([&](devices::BoardMachine& m) { m.counter[c.axis] += steps; });
                machine_->Board().StopNextHomingShort(c.axis);
                break;
            }
            }
        };
        float shownAfter = 0, controllerMm = 0;
        const auto look = [&](QWidget*) {
            shownAfter = TableauBord().SpindleField(c.axis);
            float relative = 0;
            if (c.family == Family::Board) {
                control::board::ReadBoardPositions(c.axis, &controllerMm, &relative, nullptr);
            } else {
                const char letters[2] = {letter, 0};
                std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
                control::pilot::NcReadPosition(letters, controllerMm, &relative);
            }
        };
        ui::testing::Script boxes;
        boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question of the opening
        boxes.OnDialog(IDD_DASHBOARD).Look(spoil).Click(IDC_HOMING).Look(look).Press(ui::IDCANCEL);
        boxes.OnMessageBox().Expect("Prise d'origine machine").Answer(ui::IDOK);
        boxes.OnMessageBox().Expect(c.error);
        // "Annuler" then finds the machine needing a homing: declined, the dashboard closes.
        boxes.OnMessageBox().Answer(ui::IDCANCEL);
        boxes.OnMessageBox();
        machine->click();
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_FALSE(AllAxesHomed());
        EXPECT_FALSE(machine_->HomedOnTheController() && c.family != Family::Board);
        EXPECT_NEAR(std::fabs(controllerMm - shownBefore), 40, 0.05);
        EXPECT_NEAR(shownAfter, controllerMm, 0.01);
        StopMachine();
    }
}

// "Prise d'origine" on the dashboard of a machine already homed, standing away from home: the
// dashboard's door watch, due during the homing, must not resynchronise the controller between
// the homing's commands (that flushes the reference run under way; the homing ends in 204).
TEST_F(DashboardInput, HomingOnTheDashboardRunsToItsEndWhileTheDoorIsWatched)
{
    StartOn(Family::Framed);
    ASSERT_NE(app_, nullptr);
    QAbstractButton* machine = MachineButton();
    ASSERT_NE(machine, nullptr);
    // Each command takes longer than the watch's period.
    pacerDone_ = true;
    pacer_.join();
    pacerDone_ = false;
    pacer_ = std::thread([this] {
        while (!pacerDone_) {
            Framed().ExecuteMotions(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(350));
        }
    });
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question of the opening
    boxes.OnDialog(IDD_DASHBOARD)
        .Look([&](QWidget*) { Framed().SetPosition('Y', 100); })
        .Click(IDC_HOMING)
        .Press(ui::IDCANCEL);
    boxes.OnMessageBox().Expect("Prise d'origine machine").Answer(ui::IDOK);
    machine->click();
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    EXPECT_EQ(Framed().Position('Y'), 0.0);
    EXPECT_TRUE(AllAxesHomed());
}

// "Mesure outil" on the dashboard, then "Valider l'origine piece et retour parking": the tool
// is measured on the sensor, and every move after the probe (Z back up, the parking) goes as a
// rapid, never at a feed of the probe; the machine ends at its clearance parking (X 1 mm, Y
// and Z 2 mm from their tops).
TEST_F(DashboardInput, AfterAMeasurementTheValidationParksAtRapid)
{
    StartOn(Family::Framed);
    ASSERT_NE(app_, nullptr);
    QAbstractButton* machine = MachineButton();
    ASSERT_NE(machine, nullptr);
    const testing::MovesAroundAProbe recorded =
        testing::MeasureOnTheDashboardThenValidate(*machine, [this] { return Framed().Moves(); });
    const std::vector<devices::RecordedMove>& moves = recorded.moves;
    const size_t lastProbe = recorded.lastProbe;
    ASSERT_LT(lastProbe, moves.size()) << "no measurement";
    ASSERT_LT(lastProbe + 1, moves.size()) << "nothing moved after the measurement";
    for (size_t i = lastProbe + 1; i < moves.size(); ++i) {
        SCOPED_TRACE(moves[i].command);
        EXPECT_TRUE(moves[i].rapid);
    }
    EXPECT_NEAR(Framed().Position('X'), 1.0, 0.01);
    EXPECT_NEAR(Framed().Position('Y'), 2.0, 0.01);
    EXPECT_NEAR(Framed().Position('Z'), 2.0, 0.01);
}

}  // namespace
}  // namespace rastor
