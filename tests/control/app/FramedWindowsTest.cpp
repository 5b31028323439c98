// The console and the manual panel on Rastor started against the framed-ASCII controller's
// emulator: the commands go through the controller library, never to the board.
#include <gtest/gtest.h>

#include <QAbstractButton>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/control/app/ProgramTestEnvironment.h"
#include "control/app/BoardPanelIds.h"
#include "control/app/BoardPanels.h"
#include "control/app/Globals.h"
#include "control/app/LoaderUi.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/SimulationKit.h"
#include "control/core/BoardState.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "devices/FramedEmulator.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "platform/ui/Testing.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

struct QuietKit : SimulationKit {};

class FramedWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-framedwin");
        testing::ResetStartFlags();
        platform::serial::SetPortProfileProgram("Rastor");
        control::board::SetBoardProfileProgram("Rastor");
        control::pilot::ResetControllerLibraryState();
        control::board::ResetBoardState();
        SetKit(&kit_);
        SetStartupHooks(nullptr);
        ASSERT_TRUE(emulator_.Start());
        for (int n = 1; n <= 2; ++n)
            profile_.WriteString(platform::serial::kPortsSection, "COM" + std::to_string(n), emulator_.DevicePath());
        profile_.WriteString(platform::serial::kPortsSection, "COM3", (dir_ / "no-port").string());
        profile_.WriteInt("Preferences\\Machine", "ModeleInstalle", 1);
        const fs::path data = dir_ / "data" / "zephan" / "Rastor";
        fs::create_directories(data);
        fs::copy_file(fs::path(RASTOR_RESOURCES) / "EMUL3X" / "ostravel.cfg", data / "Ostravel.cfg");
        app_ = std::make_unique<CModulePilotageApp>();
        app_->SetArguments({"Rastor"});
        ui::testing::Script noBox;
        ASSERT_TRUE(app_->InitInstance());
        ASSERT_FALSE(Flags().boardConnected);
        // Rastor's own connection, posted by its start, runs now as it does before any command
        // can be given: left pending, it would run in the first event pump, inside a machine
        // call (the panel's homing), and re-initialise the controller midway.
        ui::testing::ProcessEvents();
        ASSERT_TRUE(noBox.Done()) << noBox.Report();
        ASSERT_TRUE(ViewTimerActive(2));   // connected: the main view watches the machine
    }
    void TearDown() override
    {
        app_.reset();
        CloseWaitWindow();
        control::pilot::ResetControllerLibraryState();
        SetKit(nullptr);
        emulator_.Stop();
        fs::remove_all(dir_);
    }

    fs::path dir_;
    platform::Profile profile_{"Rastor"};
    QuietKit kit_;
    devices::FramedEmulator emulator_;
    std::unique_ptr<CModulePilotageApp> app_;
};

TEST_F(FramedWindows, ConsoleGoesThroughTheControllerLibrary)
{
    std::string seen;
    emulator_.SetReplyHandler([&seen](const std::string& command, std::string& reply) {
        if (command.find("ZZTEST") == std::string::npos)
            return false;
        seen = command;
        reply = "OK-TEST";
        return true;
    });
    ui::testing::Script script;
    script.OnDialog(IDD_BOARD_CONSOLE)
        .Set(IDC_REQUEST, "ZZTEST")
        .Click(IDC_SEND)
        .Click(IDC_IMM_POS)        // streaming buttons do nothing without the board
        .Click(IDC_LOAD_CIRCLE)
        .Press(ui::IDOK);
    // Without the board the maintenance command opens the console.
    OpenMaintenancePanel();
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_NE(seen.find("ZZTEST"), std::string::npos) << seen;
    EXPECT_TRUE(control::board::BoardState().libraryMode);
}

TEST_F(FramedWindows, RefusedStartClosesThePanel)
{
    ui::testing::Script script;
    script.OnDialog(IDD_MANUAL_PANEL);
    script.OnMessageBox().Answer(ui::IDCANCEL);   // no homing
    script.OnMessageBox().Expect("Erreur N° 204 : Erreur interne.\n\rFermer Rastor et  relancer le.");
    EXPECT_EQ(OpenManualPanel(), ui::IDCANCEL);
    EXPECT_TRUE(script.Done()) << script.Report();
}

TEST_F(FramedWindows, ManualPanelStepsThePanel)
{
    // The readiness check asks for the homing first.
    ui::testing::Script script;
    script.OnMessageBox().Expect("Attention Prise d'Origine Machine").Answer(ui::IDOK);
    CPupitre panel;
    ASSERT_TRUE(panel.Create());
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(panel.Title(), "Pupitre");
    ASSERT_FALSE(panel.m_stopTimer);
    for (int i = 0; i < 3; ++i)
        panel.OnPollTick();
    EXPECT_FALSE(panel.m_stopTimer);   // the polls went well: the panel is still open
    EXPECT_EQ(panel.GetDlgItemText(IDC_MP_AXIS), panel.m_axisText);
    panel.OnCancel();
    EXPECT_TRUE(panel.m_stopTimer);
    panel.DestroyWindow();
}

// A door opened while the controller moves the machine under the manual panel: the panel reads
// the door on its next tick and stops the move under way before it asks about the door (a stop,
// never an interpolator reset), and the move does not go on once the panel has closed.
TEST_F(FramedWindows, ManualPanelSeesADoorOpenedDuringAMove)
{
    ui::testing::Script script;
    script.OnMessageBox().Expect("Attention Prise d'Origine Machine").Answer(ui::IDOK);
    CPupitre panel;
    ASSERT_TRUE(panel.Create());
    ASSERT_TRUE(script.Done()) << script.Report();
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::Nc().cfg.machine.flags |= 1u << 4;
        control::pilot::Nc().cfg.machine.librarySetting88 = 12;   // the emulated door switch
    }
    panel.OnPollTick();
    ASSERT_FALSE(panel.m_stopTimer);
    emulator_.SetHoldExecution(true);
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::Nc().TargetPoint[0].set = -1;
        control::pilot::Nc().TargetPoint[0].value = 40;
        ASSERT_EQ(control::pilot::NcPositionAxes(true, false), 0);
    }
    ASSERT_EQ(emulator_.MotionsPending(), 1);
    const size_t framesBefore = emulator_.AcceptedFrames().size();
    emulator_.SetDoorOpen(true);
    // The door found open stops the move before the question is put, whatever the answer: the
    // controller's stop has gone out when the operator is asked.
    auto stopSent = [&] {
        const std::vector<std::string> frames = emulator_.AcceptedFrames();
        return std::find(frames.begin() + long(framesBefore), frames.end(), "BSS") != frames.end();
    };
    ui::testing::Script door;
    bool stoppedAtQuestion = false, asked = false;
    door.OnAnyMessageBox([&](const std::string& text, unsigned) {
        if (text.find("Fermer la porte") == std::string::npos)
            return ui::IDOK;
        asked = true;
        stoppedAtQuestion = stopSent();
        return ui::IDCANCEL;
    });
    panel.OnPollTick();
    EXPECT_TRUE(asked) << door.Report();
    EXPECT_TRUE(stoppedAtQuestion) << door.Report();
    EXPECT_TRUE(panel.m_stopTimer);   // refused: back to the dashboard
    emulator_.SetDoorOpen(false);
    // Stopped, never reset: no interpolator reset under the move.
    const std::vector<std::string> frames = emulator_.AcceptedFrames();
    for (size_t i = framesBefore; i < frames.size(); ++i) {
        EXPECT_NE(frames[i], "RI");
        EXPECT_NE(frames[i], "RR");
    }
    emulator_.SetHoldExecution(false);
    panel.DestroyWindow();
}

// A homing that a readiness check makes from the idle main view, on a controller that takes its
// time over each command (as a machine does) and starts away from home: the main view's machine
// watch, due meanwhile, must not resynchronise the controller between the homing's commands
// (that flushes the reference run under way, and the homing ends in 204). `road` gives the
// command that asks for the homing and answers its questions; false when it could not be given.
void HomeOnAPacedController(devices::FramedEmulator& emulator, const std::function<bool(ui::testing::Script&)>& road)
{
    emulator.SetPosition('Y', 100);
    emulator.SetHoldExecution(true);
    std::atomic<bool> done{false};
    std::thread pacer([&] {
        while (!done) {
            emulator.ExecuteMotions(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(350));
        }
    });
    ui::testing::Script script;
    script.OnMessageBox().Expect("Attention Prise d'Origine Machine").Answer(ui::IDOK);
    const bool given = road(script);
    done = true;
    pacer.join();
    EXPECT_TRUE(given);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(emulator.Position('Y'), 0.0);
    std::lock_guard<std::recursive_mutex> guard(control::pilot::NcApiLock());
    EXPECT_EQ(control::pilot::CheckAllAxesHomed(), 0);
}

TEST_F(FramedWindows, ManualPanelHomesWhileTheMainViewWatches)
{
    HomeOnAPacedController(emulator_, [](ui::testing::Script&) {
        CPupitre panel;
        const bool opened = panel.Create();
        if (opened) {
            panel.OnCancel();
            panel.DestroyWindow();
        }
        return opened;
    });
}

TEST_F(FramedWindows, ToolMeasureButtonHomesWhileTheMainViewWatches)
{
    // The connection's one-second timer gives the view its controls.
    OnViewTimer(*app_->MainView(), 1);
    HomeOnAPacedController(emulator_, [this](ui::testing::Script& script) {
        script.OnMessageBox().Answer(ui::IDCANCEL);   // no approach of the sensor
        auto* button = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_TOOL_MEASURE).Widget());
        if (button == nullptr || !button->isEnabled())
            return false;
        button->click();
        return true;
    });
}

}  // namespace
}  // namespace rastor
