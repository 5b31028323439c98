// Runs on the emulated framed-ASCII controller through the program's own machine: as shipped,
// Rastor starts on the emulated machine's own files, homes, machines a small program to its end
// and reports it finished; without the machine file a refused move fails the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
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
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Testing.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

struct QuietKit : SimulationKit {};

// The emulated machine's files as installed from the resources, the controller on a pty.
class ShippedEmulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-end");
        testing::ResetStartFlags();
        platform::serial::SetPortProfileProgram("Rastor");
        control::board::SetBoardProfileProgram("Rastor");
        control::pilot::ResetControllerLibraryState();
        SetKit(&kit_);
        SetStartupHooks(nullptr);
        CurrentRun().~RunState();
        new (&CurrentRun()) RunState();
        ASSERT_TRUE(emulator_.Start());
        profile_.WriteString(platform::serial::kPortsSection, "COM1", emulator_.DevicePath());
        profile_.WriteString(platform::serial::kPortsSection, "COM2", emulator_.DevicePath());
        profile_.WriteInt("Preferences\\Machine", "ModeleInstalle", 1);
        profile_.WriteInt("Preferences\\Optimiser", "NePasOptimiser", 1);
        fs::create_directories(Data());
        const fs::path shipped = fs::path(RASTOR_RESOURCES) / "EMUL3X";
        fs::copy_file(shipped / "ostravel.cfg", Data() / "Ostravel.cfg");
        fs::create_directories(Data() / "PILOTE");
        fs::copy_file(shipped / "EMUL3X.mac", Data() / "PILOTE" / "EMUL3X.mac");
    }
    void TearDown() override
    {
        RunWindow().EndRun();
        RunWindow().DestroyWindow();
        app_.reset();
        CloseWaitWindow();
        control::pilot::ResetControllerLibraryState();
        SetKit(nullptr);
        fs::remove_all(dir_);
    }
    fs::path Data() const { return dir_ / "data" / "zephan" / "Rastor"; }
    void Pump(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            ui::testing::ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void StartRastor()
    {
        app_ = std::make_unique<CModulePilotageApp>();
        app_->SetArguments({"Rastor"});
        ASSERT_TRUE(app_->InitInstance());
        Pump(500);
        ASSERT_EQ(control::pilot::PollUntilDone([] { return control::pilot::NcApiConnect(true); }, false), 0);
    }
    // The part's zero 20 mm above the bottom of the Z travel, as the dashboard leaves it.
    void PartOriginZ(float z)
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::Nc().cfg.machining.axes[2].partOrigin = z;
    }
    void Load(const std::vector<uint8_t>& bytes)
    {
        const fs::path file = dir_ / "piece.pcb";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        Loaded().machiningFilePath = file.string();
        Loaded().simLinkCount = 4;
    }
    bool OpenAndWait(int kind, int seconds, const std::function<void()>& eachPass = {})
    {
        CurrentRun().runKind = kind;
        if (!RunWindow().EnsureWindow())
            return false;
        int result = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!RunWindow().ScriptFinished(&result) && std::chrono::steady_clock::now() < end) {
            if (eachPass)
                eachPass();
            ui::testing::ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const bool closed = RunWindow().ScriptFinished(&result);
        RunWindow().DestroyWindow();
        return closed;
    }
    // Every motion command the controller executes, each with where the previous one left the
    // machine's axes (the hook runs as a command starts).
    void RecordMoves()
    {
        emulator_.SetExecuteHook([this](const std::string& text, devices::FramedMachine& m) {
            if (text.rfind("R/", 0) != 0 || text.find_first_of("XYZ") == std::string::npos)
                return;
            std::lock_guard<std::mutex> g(movesLock_);
            moves_.push_back({text, m.Pos('X'), m.Pos('Y'), m.Pos('Z')});
        });
    }
    std::string ResumeFile() const
    {
        std::ifstream in(Data() / "DernierBloc", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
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

    struct Move { std::string text; double x, y, z; };
    std::mutex movesLock_;
    std::vector<Move> moves_;
    fs::path dir_;
    platform::Profile profile_{"Rastor"};
    QuietKit kit_;
    devices::FramedEmulator emulator_;
    std::unique_ptr<CModulePilotageApp> app_;
};

// Homed through the readiness check, the program runs to its end: every move of the program
// reaches the controller in order (X 20, Y 20, Z 5 above a part zero 20 mm over the bottom of
// the Z travel; Y and Z count from their top ends), the machine then parks, "Usinage terminé" is
// shown and the resume point is cleared.
TEST_F(ShippedEmulator, SmallProgramRunsToItsEnd)
{
    StartRastor();
    PartOriginZ(20);
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    boxes.OnMessageBox();                    // the end of the run
    Load(Program());
    RecordMoves();
    ASSERT_TRUE(OpenAndWait(3, 60));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    ASSERT_EQ(boxes.Messages().size(), 2u);
    EXPECT_EQ(boxes.Messages()[1].text.rfind("Usinage terminé", 0), 0u) << boxes.Messages()[1].text;

    const std::vector<std::string> program = {"R/G00X10Y240Z65", "R/G01Z71", "R/X20Y240", "R/X20Y230", "R/G00Z65"};
    std::lock_guard<std::mutex> g(movesLock_);
    auto first = std::find_if(moves_.begin(), moves_.end(), [&](const Move& m) { return m.text == program[0]; });
    ASSERT_NE(first, moves_.end());
    const auto start = size_t(first - moves_.begin());
    ASSERT_GE(moves_.size(), start + program.size() + 1);
    for (size_t i = 0; i < program.size(); ++i)
        EXPECT_EQ(moves_[start + i].text, program[i]) << i;
    // Where the program's last move left the machine, before the parking.
    const Move& last = moves_[start + program.size()];
    EXPECT_NEAR(last.x, 20.0, 0.01);
    EXPECT_NEAR(last.y, 250.0 - 20.0, 0.01);
    EXPECT_NEAR(last.z, 90.0 - 20.0 - 5.0, 0.01);
    // Parked: Z at its parking height (88 mm) first, then X 1, Y 248 mm.
    EXPECT_NEAR(emulator_.Position('X'), 1.0, 0.01);
    EXPECT_NEAR(emulator_.Position('Y'), 2.0, 0.01);
    EXPECT_NEAR(emulator_.Position('Z'), 2.0, 0.01);
    EXPECT_EQ(ResumeFile(), "0");
    EXPECT_FALSE(CurrentRun().running);
}

// Restarted from the resume point an interrupted run left ("Reprise dernier bloc"), after the
// homing: Z goes up to its parking height before any X/Y move, the tool then comes down over the
// point, and the run ends with the program's moves from the resume block on.
TEST_F(ShippedEmulator, ResumeRaisesZBeforeTheApproachAndEndsTheProgram)
{
    StartRastor();
    PartOriginZ(20);
    Load(Program());
    std::ofstream(Data() / "DernierBloc", std::ios::binary) << "3X20Y10Z-1";
    ui::testing::Script boxes;
    boxes.OnMessageBox().Expect("Le fichier sera usiné depuis la commande : 3");
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    boxes.OnMessageBox();                    // the end of the run
    ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_RESUME));
    RecordMoves();
    ASSERT_TRUE(OpenAndWait(3, 60));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    ASSERT_EQ(boxes.Messages().size(), 3u);
    EXPECT_EQ(boxes.Messages()[2].text.rfind("Usinage terminé", 0), 0u) << boxes.Messages()[2].text;
    std::lock_guard<std::mutex> g(movesLock_);
    ASSERT_GE(moves_.size(), 3u);
    for (size_t i = 0; i < 3; ++i)   // homed first
        EXPECT_EQ(moves_[i].text.rfind("R/G74", 0), 0u) << moves_[i].text;
    // The first X/Y move after the homing starts with Z at its parking height (88 mm: 2 units
    // below the top end it homes to).
    auto firstXy = std::find_if(moves_.begin() + 3, moves_.end(),
                                [](const Move& m) { return m.text.find_first_of("XY") != std::string::npos; });
    ASSERT_NE(firstXy, moves_.end());
    EXPECT_EQ(firstXy->text, "R/G00X20Y240");
    EXPECT_NEAR(firstXy->z, 2.0, 0.01);
    // Then down to 1 mm over the point (Z -1 on a part zero at 20 mm), the plunge at the feed
    // and the program from the resume block on; nothing from before it.
    const std::vector<std::string> after = {"R/G00Z70", "R/G01Z71", "R/X20Y230", "R/G00Z65"};
    const auto at = size_t(firstXy - moves_.begin()) + 1;
    ASSERT_GE(moves_.size(), at + after.size() + 1);
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(moves_[at + i].text, after[i]) << i;
    const Move& last = moves_[at + after.size()];
    EXPECT_NEAR(last.x, 20.0, 0.01);
    EXPECT_NEAR(last.y, 230.0, 0.01);
    EXPECT_NEAR(last.z, 65.0, 0.01);
    EXPECT_TRUE(std::none_of(moves_.begin(), moves_.end(), [](const Move& m) { return m.text == "R/G00X10Y240Z65"; }));
    EXPECT_EQ(ResumeFile(), "0");
}

// The line hangs up in the middle of the program: the run fails with the line's error and ends
// the program, never "Usinage terminé"; the machine must be homed again and the resume point is
// kept for a restart.
TEST_F(ShippedEmulator, HangUpMidRunFailsTheRunAndNeedsHoming)
{
    StartRastor();
    PartOriginZ(20);
    Load(Program());
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    boxes.OnMessageBox();                    // the line's error
    boxes.OnMessageBox();                    // the run's error ends the program
    std::atomic<bool> cutting{false};
    emulator_.SetExecuteHook([&](const std::string& text, devices::FramedMachine&) {
        if (text == "R/X20Y240")
            cutting = true;
    });
    bool hungUp = false;
    ASSERT_TRUE(OpenAndWait(3, 60, [&] {
        if (cutting && !hungUp) {
            emulator_.HangUp();
            hungUp = true;
        }
    }));
    ASSERT_TRUE(hungUp);
    // After the run the main view's machine watch may report the dead line too: only the run's
    // own boxes are checked, in order, and none of them says the machining is over.
    const auto& shown = boxes.Messages();
    ASSERT_GE(shown.size(), 3u) << boxes.Report();
    // Sending or receiving, whichever the line was doing when it went.
    EXPECT_TRUE(shown[1].text == "Erreur N° 301 : Problème d'émission." ||
                shown[1].text == "Erreur N° 303 : Problème de réception.")
        << shown[1].text;
    EXPECT_EQ(shown[2].text, "Cette erreur provoque la sortie du logiciel.");
    for (const auto& m : shown)
        EXPECT_NE(m.text.rfind("Usinage terminé", 0), 0u);
    EXPECT_FALSE(CurrentRun().running);
    EXPECT_NE(ResumeFile(), "0");   // only a finished run clears the resume point
    std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
    EXPECT_NE(control::pilot::Nc().axes[2].NotHomed, 0);
}

// The travel check still holds on the shipped machine: a cut below the bottom of the Z travel
// (part zero at the bottom, the program going 1 mm under it) is refused, nothing is reported done.
TEST_F(ShippedEmulator, CutBelowTheTravelIsStillRefused)
{
    StartRastor();
    PartOriginZ(0);
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    boxes.OnMessageBox();                    // the controller's refusal
    boxes.OnMessageBox();                    // the run's error ends the program
    Load(Program());
    ASSERT_TRUE(OpenAndWait(3, 60));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    ASSERT_EQ(boxes.Messages().size(), 3u);
    EXPECT_EQ(boxes.Messages()[1].text.rfind("Erreur N° 205", 0), 0u) << boxes.Messages()[1].text;
    EXPECT_EQ(boxes.Messages()[2].text, "Cette erreur provoque la sortie du logiciel.");
}

// Without its machine file the emulated machine keeps the defaults, whose travel puts every
// target below the controller's zero. The machine is homed through the readiness check (the
// operator agrees), then the program's first move is refused: the refusal is shown, the run
// fails where it stands, never "Usinage terminé", and the window closes.
class DefaultMachineEmulator : public ShippedEmulator {
protected:
    void SetUp() override
    {
        ShippedEmulator::SetUp();
        fs::remove(Data() / "PILOTE" / "EMUL3X.mac");
    }
};

TEST_F(DefaultMachineEmulator, RefusedMoveOnTheFramedControllerFailsTheRun)
{
    ASSERT_NO_FATAL_FAILURE(StartRastor());
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    boxes.OnMessageBox();                    // the controller's refusal
    Load(Program());
    emulator_.ClearLogs();
    ASSERT_TRUE(OpenAndWait(3, 30));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    ASSERT_EQ(boxes.Messages().size(), 2u);
    EXPECT_EQ(boxes.Messages()[0].text, "Attention Prise d'Origine Machine");
    EXPECT_EQ(boxes.Messages()[1].text.rfind("Erreur N° 205", 0), 0u) << boxes.Messages()[1].text;
    EXPECT_FALSE(emulator_.AcceptedFrames().empty());   // the homing reached the controller
    EXPECT_FALSE(CurrentRun().running);
    EXPECT_FALSE(Loaded().running);
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(control::pilot::Nc().axes[size_t(a)].NotHomed, 0) << a;
    }
}

}  // namespace
}  // namespace rastor
