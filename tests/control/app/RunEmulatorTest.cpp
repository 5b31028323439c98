// A run on the emulated framed-ASCII controller, through the program's own machine: the loaded
// program reaches the controller record by record, a line hung up mid-run fails the run.
#include <gtest/gtest.h>

#include <QAbstractButton>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/control/app/ProgramTestEnvironment.h"
#include "control/app/Globals.h"
#include "control/app/LoaderWalk.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/RunWindow.h"
#include "control/app/SimulationKit.h"
#include "control/core/BoardState.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/PcbFile.h"
#include "devices/FramedEmulator.h"
#include "platform/serial/PortNames.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Testing.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

// Overrides nothing, so the tests run on whatever SimulationKit does by default.
struct QuietKit : SimulationKit {};

// The run, the loaded program, the kit and the run window are reached through global accessors, so
// SetUp resets what an earlier test may have left and TearDown undoes it again.
class RunEmulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-run");
        testing::ResetStartFlags();
        platform::serial::SetPortProfileProgram("Rastor");
        control::board::SetBoardProfileProgram("Rastor");
        control::pilot::ResetControllerLibraryState();
        SetKit(&kit_);
        SetStartupHooks(nullptr);
        // The run state is destroyed and rebuilt in the same storage: each field returns to its
        // initial value while the object's address stays the same.
        CurrentRun().~RunState();
        new (&CurrentRun()) RunState();
        // A fatal failure here leaves SetUp at once; gtest then skips the test body but still
        // calls TearDown.
        ASSERT_TRUE(emulator_.Start());
        // Both port names lead to the one emulator, so either setting reaches it.
        profile_.WriteString(platform::serial::kPortsSection, "COM1", emulator_.DevicePath());
        profile_.WriteString(platform::serial::kPortsSection, "COM2", emulator_.DevicePath());
        profile_.WriteInt("Preferences\\Machine", "ModeleInstalle", 1);
        profile_.WriteInt("Preferences\\Optimiser", "NePasOptimiser", 1);
        // copy_file does not create missing parents, so the folder has to exist first.
        fs::create_directories(Data());
        fs::copy_file(fs::path(RASTOR_RESOURCES) / "EMUL3X" / "ostravel.cfg", Data() / "Ostravel.cfg");
    }
    // Also runs after a failed assertion, hence the run is ended and the window destroyed here
    // even though OpenAndWait normally does the latter.
    void TearDown() override
    {
        RunWindow().EndRun();
        RunWindow().DestroyWindow();
        app_.reset();
        CloseWaitWindow();
        control::pilot::ResetControllerLibraryState();
        // kit_ dies with the fixture, so the global pointer to it must not outlive this call.
        SetKit(nullptr);
        fs::remove_all(dir_);
    }
    fs::path Data() const { return dir_ / "data" / "zephan" / "Rastor"; }
    // Keeps handling events for the whole duration, with no early exit; the short sleep avoids
    // spinning.
    void Pump(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            ui::testing::ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Returns true only if the window's script finished within the given seconds; a window that
    // cannot be created and a timeout both give false.
    bool OpenAndWait(int kind, int seconds)
    {
        CurrentRun().runKind = kind;
        if (!RunWindow().EnsureWindow())
            return false;
        int result = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!RunWindow().ScriptFinished(&result) && std::chrono::steady_clock::now() < end) {
            ui::testing::ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Asked again because the loop may have ended on the deadline, and before the window is
        // destroyed. The result value itself is not examined.
        const bool closed = RunWindow().ScriptFinished(&result);
        RunWindow().DestroyWindow();
        return closed;
    }
    // Rapid to (10, 10) at Z 5, down to Z -1, two cuts of 10 along X then Y ending at (20, 20),
    // and back up to Z 5.
    static std::vector<uint8_t> Program()
    {
        control::PcbWriter w;
        w.Feed(3000);
        w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
        w.Linear(control::PcbPointRecord::OnlyZ(-1));
        w.Linear(control::PcbPointRecord::Xy(20, 10));
        w.Linear(control::PcbPointRecord::Xy(20, 20));
        w.Rapid(control::PcbPointRecord::OnlyZ(5));
        w.End();
        return w.TakeBytes();
    }

    fs::path dir_;
    platform::Profile profile_{"Rastor"};
    QuietKit kit_;
    devices::FramedEmulator emulator_;
    std::unique_ptr<CModulePilotageApp> app_;
};

// The machine is homed through the readiness check (the operator agrees), then the program's
// first move lies beyond the emulated machine's travel: the controller's refusal is shown, the
// run fails where it stands, never "Usinage terminé", and the window closes.
TEST_F(RunEmulator, RefusedMoveOnTheFramedControllerFailsTheRun)
{
    app_ = std::make_unique<CModulePilotageApp>();
    app_->SetArguments({"Rastor"});
    ASSERT_TRUE(app_->InitInstance());
    Pump(500);
    ASSERT_EQ(control::pilot::PollUntilDone([] { return control::pilot::NcApiConnect(true); }, false), 0);
    ui::testing::Script boxes;
    // The answers are queued before the run starts, in the order the boxes are expected.
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    boxes.OnMessageBox();                    // the controller's refusal
    const fs::path file = dir_ / "piece.pcb";
    const auto bytes = Program();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // run opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    Loaded().machiningFilePath = file.string();
    Loaded().simLinkCount = 4;
    // Drops what the connection logged, so that the frames checked below come from the run alone.
    emulator_.ClearLogs();
    ASSERT_TRUE(OpenAndWait(3, 30));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    ASSERT_EQ(boxes.Messages().size(), 2u);
    EXPECT_EQ(boxes.Messages()[0].text, "Attention Prise d'Origine Machine");
    // rfind from position 0 is a prefix test: the text after the error number may vary.
    EXPECT_EQ(boxes.Messages()[1].text.rfind("Erreur N° 205", 0), 0u) << boxes.Messages()[1].text;
    EXPECT_FALSE(emulator_.AcceptedFrames().empty());   // the homing reached the controller
    EXPECT_FALSE(CurrentRun().running);
    EXPECT_FALSE(Loaded().running);
    {
        // The axes are read under the library's lock. All three must still count as homed although
        // the run failed.
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(control::pilot::Nc().axes[size_t(a)].NotHomed, 0) << a;
    }
}

}  // namespace
}  // namespace rastor
