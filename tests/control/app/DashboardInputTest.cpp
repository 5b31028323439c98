// The dashboard's input while one of its machine calls runs (a homing, the sensor approach, a
// measurement, a parking), on the shipped emulated framed machine through Rastor's windows: an
// arrow key, Page Down or a click on a jog button reaches nothing, so that the controller gets
// the call's own commands only, and the homing ends with every axis homed on the controller.
// Also the validation of the dashboard, which parks the machine.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/app/Globals.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/SimulationKit.h"
#include "control/app/TableauBord.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "devices/FramedEmulator.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "platform/ui/PushControls.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

struct QuietKit : SimulationKit {};

// Rastor on the shipped EMUL3X machine files, its controller emulated on a pty and working off
// its queue one command every 80 ms, as a machine takes its time.
class DashboardInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-dash-input");
        testing::ResetForARun(&kit_);
        emulator_.EditMachine(devices::FitShippedMachine);
        ASSERT_TRUE(emulator_.Start());
        testing::InstallShippedMachine(dir_, "EMUL3X", emulator_.DevicePath());
        Loaded().machiningFilePath.clear();
        emulator_.SetHoldExecution(true);
        pacer_ = std::thread([this] {
            while (!pacerDone_) {
                emulator_.ExecuteMotions(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(80));
            }
        });
        app_ = std::make_unique<CModulePilotageApp>();
        app_->SetArguments({"Rastor"});
        ASSERT_TRUE(app_->InitInstance());
        testing::Pump(500);
        ASSERT_EQ(control::pilot::PollUntilDone([] { return control::pilot::NcApiConnect(true); }, false), 0);
        testing::Pump(1500);   // the connection's one-second timer gives the view its controls
    }
    void TearDown() override
    {
        pacerDone_ = true;
        if (pacer_.joinable())
            pacer_.join();
        if (TableauBord().IsOpen())
            TableauBord().OnCancel();
        TableauBord().DestroyWindow();
        testing::EndRastor(app_);
        fs::remove_all(dir_);
    }
    QAbstractButton* MachineButton() const
    {
        return qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_MACHINE).Widget());
    }
    std::vector<std::string> FramesSince(size_t from) const
    {
        const std::vector<std::string> all = emulator_.AcceptedFrames();
        return std::vector<std::string>(all.begin() + std::min(from, all.size()), all.end());
    }
    static bool AllAxesHomed()
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        return control::pilot::CheckAllAxesHomed() == 0;
    }

    fs::path dir_;
    QuietKit kit_;
    devices::FramedEmulator emulator_;
    std::unique_ptr<CModulePilotageApp> app_;
    std::thread pacer_;
    std::atomic<bool> pacerDone_{false};
};

// What the operator does while the call runs.
enum class Input { RightArrow, PageDown, JogButton };

// Watches the line from the moment the dashboard's button is clicked; once the call's first
// motion command has reached the controller, the input goes to the dashboard (a key as the
// window system sends it to the active window, a click on "X+"), and is let go 40 ms later.
class InputDuringTheCall {
public:
    InputDuringTheCall(devices::FramedEmulator& emulator, Input input) : emulator_(emulator), input_(input)
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }
    // The dashboard is open: the button is about to be clicked.
    void Arm(QWidget* dashboard)
    {
        dashboard_ = dashboard;
        from_ = emulator_.AcceptedFrames().size();
        dashboard->activateWindow();
        timer_.start();
    }
    bool Pressed() const { return pressedAt_ > 0; }
    bool Released() const { return released_; }
    bool WindowWasActive() const { return windowActive_; }
    size_t FramesAtPress() const { return pressedAt_; }
    size_t From() const { return from_; }

private:
    void Tick()
    {
        const std::vector<std::string> frames = emulator_.AcceptedFrames();
        if (pressedAt_ == 0) {
            bool motion = false;
            for (size_t i = from_; i < frames.size(); ++i)
                motion = motion || frames[i].rfind("R/", 0) == 0;
            if (!motion)
                return;
            pressedAt_ = frames.size();
            pressTime_ = std::chrono::steady_clock::now();
            Send(true);
            return;
        }
        if (!released_ && std::chrono::steady_clock::now() - pressTime_ > std::chrono::milliseconds(40)) {
            released_ = true;
            Send(false);
            timer_.stop();
        }
    }
    void Send(bool press)
    {
        if (input_ == Input::JogButton) {
            const ui::Control button = TableauBord().GetDlgItem(IDC_JOG_XP);
            press ? ui::testing::PressButton(button) : ui::testing::ReleaseButton(button);
            return;
        }
        // A window manager keeps the disabled dashboard the active window.
        QApplication::setActiveWindow(dashboard_);
        if (press)
            windowActive_ = QApplication::activeWindow() == dashboard_;
        const int key = input_ == Input::RightArrow ? Qt::Key_Right : Qt::Key_PageDown;
        QKeyEvent e(press ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier);
        QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : dashboard_;
        QApplication::sendEvent(target, &e);
    }

    devices::FramedEmulator& emulator_;
    Input input_;
    QTimer timer_;
    QWidget* dashboard_ = nullptr;
    size_t from_ = 0, pressedAt_ = 0;
    bool released_ = false, windowActive_ = false;
    std::chrono::steady_clock::time_point pressTime_{};
};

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
    } inputs[] = {{"right arrow", Input::RightArrow}, {"page down", Input::PageDown}, {"jog button X+", Input::JogButton}};
    QAbstractButton* machine = MachineButton();
    ASSERT_NE(machine, nullptr);
    bool first = true;
    for (const Operation& op : operations) {
        for (const auto& in : inputs) {
            SCOPED_TRACE(std::string(op.name) + " with " + in.name);
            ASSERT_TRUE(machine->isEnabled());
            InputDuringTheCall during(emulator_, in.input);
            ui::testing::Script boxes;
            if (first)
                boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question of the first opening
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
            if (in.input != Input::JogButton)
                EXPECT_TRUE(during.WindowWasActive());
            const std::vector<std::string> frames = FramesSince(during.From());
            bool callWentOn = false;
            for (size_t i = during.FramesAtPress() - during.From(); i < frames.size(); ++i)
                callWentOn = callWentOn || frames[i].rfind("R/", 0) == 0;
            EXPECT_TRUE(callWentOn) << op.name;
            // No jog, and no stop that would flush what the call has queued.
            for (const std::string& f : frames) {
                EXPECT_NE(f.rfind("B/", 0), 0u) << f;
                EXPECT_NE(f, "BSS");
            }
            EXPECT_FALSE(Jog().running);
            // Homed on the controller as in the library.
            EXPECT_TRUE(AllAxesHomed());
            const devices::FramedMachine m = emulator_.Machine();
            for (char axis : {'X', 'Y', 'Z'}) {
                const auto h = m.homed.find(axis);
                EXPECT_TRUE(h != m.homed.end() && h->second) << axis;
            }
        }
    }
}

// A homing whose reference run of X the controller never made (flushed by a stop while it was
// queued, X left where a jog had taken it): the homing ends with an error and the axes stay
// marked unhomed, whatever the library counted.
TEST_F(DashboardInput, HomingNotMadeOnTheControllerEndsWithAnErrorAndUnhomed)
{
    QAbstractButton* machine = MachineButton();
    ASSERT_NE(machine, nullptr);
    std::atomic<bool> armed{false};
    // Y is homed last: when its reference run executes, X stands 120 mm out, unhomed.
    emulator_.SetExecuteHook([&](const std::string& text, devices::FramedMachine& m) {
        if (armed && text == "R/G74Y") {
            m.position['X'] = 120;
            m.homed['X'] = false;
        }
    });
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question of the opening
    boxes.OnDialog(IDD_DASHBOARD).Look([&](QWidget*) { armed = true; }).Click(IDC_HOMING).Press(ui::IDCANCEL);
    boxes.OnMessageBox().Expect("Prise d'origine machine").Answer(ui::IDOK);
    boxes.OnMessageBox();   // the homing's error
    // "Annuler" then finds the machine needing a homing: declined, the dashboard closes.
    boxes.OnMessageBox().Answer(ui::IDCANCEL);
    boxes.OnMessageBox();
    machine->click();
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    ASSERT_GE(boxes.Messages().size(), 3u) << boxes.Report();
    EXPECT_EQ(boxes.Messages()[2].text.rfind("Erreur N° 204", 0), 0u) << boxes.Messages()[2].text;
    EXPECT_FALSE(AllAxesHomed());
}

// "Mesure outil" on the dashboard, then "Valider l'origine piece et retour parking": the tool
// is measured on the sensor, and every move after the probe (Z back up, the parking) goes as a
// rapid, never at a feed of the probe; the machine ends at its clearance parking (X 1 mm, Y
// and Z 2 mm from their tops).
TEST_F(DashboardInput, AfterAMeasurementTheValidationParksAtRapid)
{
    QAbstractButton* machine = MachineButton();
    ASSERT_NE(machine, nullptr);
    const testing::MovesAroundAProbe recorded =
        testing::MeasureOnTheDashboardThenValidate(*machine, [this] { return emulator_.Moves(); });
    const std::vector<devices::RecordedMove>& moves = recorded.moves;
    const size_t lastProbe = recorded.lastProbe;
    ASSERT_LT(lastProbe, moves.size()) << "no measurement";
    ASSERT_LT(lastProbe + 1, moves.size()) << "nothing moved after the measurement";
    for (size_t i = lastProbe + 1; i < moves.size(); ++i) {
        SCOPED_TRACE(moves[i].command);
        EXPECT_TRUE(moves[i].rapid);
    }
    EXPECT_NEAR(emulator_.Position('X'), 1.0, 0.01);
    EXPECT_NEAR(emulator_.Position('Y'), 2.0, 0.01);
    EXPECT_NEAR(emulator_.Position('Z'), 2.0, 0.01);
}

}  // namespace
}  // namespace rastor
