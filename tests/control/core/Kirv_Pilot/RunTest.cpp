// Homing, moves, parking, tool changes, run framing and the locked interface on the emulated
// framed controller; the executor record by record.
#include "tests/control/core/Kirv_Pilot/ExecFixture.h"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <cmath>
#include <atomic>
#include <ctime>
#include <mutex>

namespace kexectest {
namespace {

int CountFrames(const std::vector<std::string>& frames, const std::string& prefix) {
    return static_cast<int>(std::count_if(frames.begin(), frames.end(),
                                          [&](const std::string& f) { return f.rfind(prefix, 0) == 0; }));
}
bool AnyFrame(const std::vector<std::string>& frames, const std::string& part) {
    return std::any_of(frames.begin(), frames.end(), [&](const std::string& f) { return f.find(part) != std::string::npos; });
}

bool IsMove(const std::string& f) { return f.rfind("R/G0", 0) == 0; }
size_t FirstFrame(const std::vector<std::string>& frames, const std::function<bool(const std::string&)>& pred) {
    return static_cast<size_t>(std::find_if(frames.begin(), frames.end(), pred) - frames.begin());
}

using RunTest = ExecMachine;

// --- Locked interface -----------------------------------------------------------------------

TEST_F(RunTest, MovingOperationsBeforeHomingAnswer204WithoutTouchingTheController) {
    ASSERT_EQ(NcApiConnect(true), 0);
    emu.ClearLogs();
    std::lock_guard<std::recursive_mutex> g(NcApiLock());
    NcEnterDirectMode();
    EXPECT_EQ(NcApiMoveTo(-1, -1, AxX, 5, 0, 0, false), 204);
    EXPECT_EQ(NcApiGoToParking(false), 204);
    EXPECT_EQ(NcApiStartJog(AxX, -1, 1, 0), 204);
    EXPECT_EQ(NcApiChangeTool(1), 204);
    EXPECT_EQ(NcApiEndProgram(), 204);
    EXPECT_EQ(NcApiRunFromBlock(false), 204);
    EXPECT_EQ(NcApiSetPartOrigin(AxX, 1), 204);
    EXPECT_EQ(NcApiMeasureTool(), 204);
    EXPECT_TRUE(emu.AcceptedFrames().empty());
}

TEST_F(RunTest, RawCommandGoesThroughTheLock) {
    ASSERT_EQ(NcApiConnect(true), 0);
    std::unique_lock<std::recursive_mutex> held(NcApiLock());
    std::atomic<bool> done{false};
    std::string reply;
    int rc = -1;
    std::thread other([&] {
        rc = NcApiSendRawCommand("LM", reply);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());  // waits for the lock another thread holds
    held.unlock();
    other.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(reply, "P");
}

// --- Homing ----------------------------------------------------------------------------------

TEST_F(RunTest, HomingOrderFollowsTheChangerAxis) {
    struct Case {
        int changerAxis;
        std::vector<std::string> order;
    } cases[] = {{0, {"R/G74Z", "R/G74X", "R/G74Y"}}, {1, {"R/G74Z", "R/G74Y", "R/G74X"}}};
    for (const Case& c : cases) {
        SetChanger("AxeChangeur", c.changerAxis);
        ASSERT_EQ(NcApiConnect(true), 0);
        emu.ClearLogs();
        ASSERT_EQ(Repeat([] { return NcApiHomeMachine(); }), 0);
        std::vector<std::string> homing;
        for (const auto& f : emu.AcceptedFrames())
            if (f.rfind("R/G74", 0) == 0) homing.push_back(f);
        EXPECT_EQ(homing, c.order) << c.changerAxis;
        EXPECT_EQ(CheckAllAxesHomed(), 0);
        EXPECT_EQ(Nc().DirectMode, 0);
    }
}

TEST_F(RunTest, HomingThatLosesTheControllerLeavesEveryAxisNeedingHoming) {
    ASSERT_EQ(NcApiConnect(true), 0);
    int rc = 600;
    // Step until the first axis was homed, then the controller stops answering.
    for (int i = 0; i < 1000 && rc == 600 && Nc().axes[AxZ].NotHomed; ++i) rc = NcApiHomeMachine();
    ASSERT_EQ(Nc().axes[AxZ].NotHomed, 0);
    kirvtest::ShortWaits();
    emu.SetStalled(true);
    rc = Repeat([] { return NcApiHomeMachine(); });
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, -600);
    EXPECT_NE(CheckAllAxesHomed(), 0);
    EXPECT_NE(Nc().axes[AxZ].NotHomed, 0);
}

// --- Moves, parking, part origins --------------------------------------------------------------

TEST_F(RunTest, MoveToAndParking) {
    ConnectAndHome();
    {
        std::lock_guard<std::recursive_mutex> g(NcApiLock());
        NcEnterDirectMode();
    }
    ASSERT_EQ(Repeat([] { return NcApiMoveTo(AxY, -1, AxX, 5, 0, 7, false); }), 0);
    EXPECT_NEAR(EmuMm('X'), 55, 1e-3);
    EXPECT_NEAR(EmuMm('Y'), 57, 1e-3);
    EXPECT_FLOAT_EQ(Nc().axes[AxX].Position, 5);
    ASSERT_EQ(Repeat([] { return NcApiGoToParking(false); }), 0);
    EXPECT_NEAR(EmuMm('X'), 10, 1e-3);
    EXPECT_NEAR(EmuMm('Y'), 10, 1e-3);
    EXPECT_NEAR(EmuMm('Z'), 90, 1e-3);
    // Without a Z parking height nothing moves.
    Nc().cfg.machine.axes[AxZ].parkPosition = 0;
    emu.ClearLogs();
    ASSERT_EQ(Repeat([] { return NcApiGoToParking(false); }), 0);
    EXPECT_EQ(CountFrames(emu.AcceptedFrames(), "R/G0"), 0);
}

TEST_F(RunTest, PartOriginWhileMovingAndAfterManualMode) {
    ConnectAndHome();
    std::unique_lock<std::recursive_mutex> g(NcApiLock());
    NcEnterDirectMode();
    emu.SetHoldExecution(true);
    ASSERT_EQ(NcMoveAxesStep(false, false, 'X', 80, 0, 0, 0, 0, 0, nullptr), 600);  // stage 1
    ASSERT_EQ(NcMoveAxesStep(false, false, 'X', 80, 0, 0, 0, 0, 0, nullptr), 600);  // sent
    EXPECT_EQ(NcApiSetPartOrigin(AxX, 0), 600);
    EXPECT_EQ(Nc().ManualOriginSet[AxX], 0);
    emu.SetHoldExecution(false);
    emu.ExecuteMotions(100);
    ASSERT_EQ(Repeat([] { return NcMoveAxesStep(false, false, 'X', 80, 0, 0, 0, 0, 0, nullptr); }), 0);
    ASSERT_EQ(NcApiSetPartOrigin(AxX, 0), 0);
    float origin = 0;
    ASSERT_EQ(NcApiGetPartOrigin(AxX, origin), 0);
    EXPECT_FLOAT_EQ(origin, 80);  // the machine position became the origin
    ASSERT_EQ(NcApiEndManualMode(false), 0);
    ASSERT_EQ(NcApiGetPartOrigin(AxX, origin), 0);
    EXPECT_FLOAT_EQ(origin, 50);  // dropped
    EXPECT_EQ(Nc().StatusWord & 1, 1);
}

TEST_F(RunTest, EndManualModeValidatesOriginsEvenWhenTheSpindleStopFailedOnTheLine) {
    ConnectAndHome();
    // The spindle's stop program waits for an input that never comes: 313.
    AuxFunctionTable t;
    ASSERT_EQ(CompileAuxText("FCTDESACTIV 0\r\nE 0 E 5=1\r\nFIN\r\nFINSOURCE\r\n", t), 0);
    AuxTable() = t;
    std::unique_lock<std::recursive_mutex> g(NcApiLock());
    NcEnterDirectMode();
    Nc().SpindleState = 1;
    ASSERT_EQ(NcApiSetPartOrigin(AxY, 3), 0);
    ASSERT_EQ(NcApiEndManualMode(true), 0);
    // Y stands at machine 0 after homing: the new origin is 0 + 3.
    EXPECT_FLOAT_EQ(Nc().axes[AxY].Origin, 3);
    EXPECT_FLOAT_EQ(Nc().cfg.machining.axes[AxY].partOrigin, 3);
    EXPECT_EQ(Nc().StatusWord & (1 << 3), 0);
}

// The door watch of every window asks the machine through one check: on a controller still
// making a move it reads the door and leaves the move to finish, never resetting the
// interpolator (the move would end where the axes stand and the run go on from there).
TEST_F(RunTest, WindowsMachineCheckLeavesAMoveUnderWayToFinish) {
    ConnectAndHome();
    emu.SetHoldExecution(true);
    {
        std::lock_guard<std::recursive_mutex> g(NcApiLock());
        Nc().TargetPoint[AxX].set = -1;
        Nc().TargetPoint[AxX].value = 40;
        ASSERT_EQ(NcPositionAxes(true, false), 0);
    }
    ASSERT_EQ(emu.MotionsPending(), 1);
    const size_t movesBefore = emu.Moves().size();
    const size_t framesBefore = emu.AcceptedFrames().size();
    uint8_t open = 9;
    ASSERT_EQ(NcApiCheckMachine(open), 0);
    EXPECT_EQ(open, 0);
    emu.SetDoorOpen(true);
    ASSERT_EQ(NcApiCheckMachine(open), 0);
    EXPECT_EQ(open, 1);
    emu.SetDoorOpen(false);
    const std::vector<std::string> frames = emu.AcceptedFrames();
    for (size_t i = framesBefore; i < frames.size(); ++i) {
        EXPECT_NE(frames[i], "RI");
        EXPECT_NE(frames[i], "RR");
    }
    ASSERT_EQ(emu.MotionsPending(), 1);
    emu.SetHoldExecution(false);
    emu.ExecuteMotions(1);
    const auto moves = emu.Moves();
    ASSERT_EQ(moves.size(), movesBefore + 1);
    EXPECT_FALSE(moves.back().cutShort);
    EXPECT_EQ(moves.back().end.at('X'), moves.back().target.at('X'));
}

// A machine check (the door watch of every window) made while the controller is still making a
// move reads the door once and says whether it is open.
TEST_F(RunTest, MachineCheckDuringAMoveReadsTheDoorOnce) {
    ConnectAndHome();
    const std::string doorRead = "LE" + std::to_string(kDoorInput);
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "door open" : "door closed");
        emu.SetHoldExecution(true);
        {
            std::lock_guard<std::recursive_mutex> g(NcApiLock());
            Nc().TargetPoint[AxX].set = -1;
            Nc().TargetPoint[AxX].value = EmuMm('X') < 40 ? 60 : 20;
            ASSERT_EQ(NcPositionAxes(true, false), 0);
        }
        emu.SetDoorOpen(open);
        const size_t from = emu.AcceptedFrames().size();
        uint8_t seen = 9;
        ASSERT_EQ(NcApiCheckMachine(seen), 0);
        EXPECT_EQ(seen, open ? 1 : 0);
        const std::vector<std::string> frames = emu.AcceptedFrames();
        EXPECT_EQ(std::count(frames.begin() + std::ptrdiff_t(from), frames.end(), doorRead), 1)
            << ::testing::PrintToString(std::vector<std::string>(frames.begin() + std::ptrdiff_t(from), frames.end()));
        emu.SetDoorOpen(false);
        emu.SetHoldExecution(false);
        emu.ExecuteMotions(1);
        ASSERT_EQ(NcApiCheckMachine(seen), 0);   // at rest again, resynchronised
    }
}

TEST_F(RunTest, SpindleStopIsNeverRefusedButAStartNeedsTheDoorClosed) {
    ASSERT_EQ(NcApiConnect(true), 0);
    emu.SetDoorOpen(true);
    EXPECT_EQ(NcApiSetSpindle(true), 204);  // framed controllers: homed first
    {
        std::lock_guard<std::recursive_mutex> g(NcApiLock());
        for (auto& a : Nc().axes) a.NotHomed = 0;
    }
    EXPECT_EQ(NcApiSetSpindle(true), 245);
    emu.SetDoorOpen(false);
    ASSERT_EQ(NcApiSetSpindle(true), 0);
    EXPECT_EQ(Nc().SpindleState, 1);
    {
        std::lock_guard<std::recursive_mutex> g(NcApiLock());
        for (auto& a : Nc().axes) a.NotHomed = -1;
    }
    EXPECT_EQ(NcApiSetSpindle(false), 0);
    EXPECT_EQ(Nc().SpindleState, 0);
    uint8_t open = 9;
    emu.SetDoorOpen(true);
    EXPECT_EQ(NcApiCheckMachine(open), 0);
    EXPECT_EQ(open, 1);
}

TEST_F(RunTest, ToolMeasurementSetsTheZOrigin) {
    struct Case {
        bool sensor;
        double triggerAt;         // machine Z where the sensor switches
        float stock, applied;     // stock thickness and the one already applied
        float expectedOrigin;
    } cases[] = {
        {true, 28, 0, 0, 48},     // 28 + 50 - 30
        {true, 30, 0, 0, 50},     // the configured reference: unchanged
        {false, 0, 5, 3, 52},     // no sensor: only the stock difference
    };
    ConnectAndHome();
    for (const Case& c : cases) {
        {
            std::lock_guard<std::recursive_mutex> g(NcApiLock());
            auto& m = Nc().cfg.machining;
            m.toolReference = 30;
            m.stockThickness = c.stock;
            m.appliedStockThickness = c.applied;
            m.axes[AxZ].partOrigin = 50;
            Nc().axes[AxZ].Origin = 50;
            Nc().axes[AxZ].NewOrigin = 50;
            control::MeasuringSettings ms = control::GetMeasuringSettings(m);
            ms.options = c.sensor ? control::kMeasureToolSensor : 0;
            ms.toolSensorInput = 6;
            control::SetMeasuringSettings(m, ms);
            emu.EditMachine([&](devices::FramedMachine& mm) {
                mm.triggers[6] = {'Z', c.triggerAt};
                mm.inputs[6] = false;
            });
            NcEnterDirectMode();
            ASSERT_EQ(MoveAxisAndWait('Z', 80, 0, nullptr), 0);
        }
        ASSERT_EQ(Repeat([] { return NcApiMeasureTool(); }), 0) << c.triggerAt;
        EXPECT_FLOAT_EQ(Nc().axes[AxZ].Origin, c.expectedOrigin) << c.triggerAt;
        EXPECT_FLOAT_EQ(Nc().cfg.machining.appliedStockThickness, c.stock);
        if (c.sensor) {
            EXPECT_NEAR(EmuMm('Z'), 80, 1e-3);  // back where the measurement started
        }
    }
}

// A machining that gives no default feed, before the program set any: the measurement gives back
// the older controllers' default feed, and the next feed move goes at it (the probe's own
// feed, 600 mm/min), never at the crawl the sensor was left at.
TEST_F(RunTest, MoveAfterAMeasurementWithoutAnyFeedGoesAtTheDefaultFeed) {
    ConnectAndHome();
    {
        std::lock_guard<std::recursive_mutex> g(NcApiLock());
        auto& m = Nc().cfg.machining;
        m.defaultFeed = 0;
        Nc().ProgrammedFeed = 0;
        control::MeasuringSettings ms = control::GetMeasuringSettings(m);
        ms.options = control::kMeasureToolSensor;
        ms.toolSensorInput = 6;
        control::SetMeasuringSettings(m, ms);
        emu.EditMachine([](devices::FramedMachine& mm) {
            mm.triggers[6] = {'Z', 28};
            mm.inputs[6] = false;
        });
        NcEnterDirectMode();
        ASSERT_EQ(MoveAxisAndWait('Z', 80, 0, nullptr), 0);
    }
    const size_t from = emu.Moves().size();
    ASSERT_EQ(Repeat([] { return NcApiMeasureTool(); }), 0);
    std::vector<devices::RecordedMove> moves = emu.Moves();
    const auto probe = std::find_if(moves.begin() + std::ptrdiff_t(from), moves.end(), [](const devices::RecordedMove& m) {
        return m.probe && m.target.count('Z') && m.target.at('Z') < m.from.at('Z');
    });
    ASSERT_NE(probe, moves.end());
    const double probeFeed = probe->feed;
    {
        std::lock_guard<std::recursive_mutex> g(NcApiLock());
        Nc().TargetPoint[AxX].set = -1;
        Nc().TargetPoint[AxX].value = Nc().axes[AxX].Position + 10;
        ASSERT_EQ(NcFeedMove(), 0);
    }
    moves = emu.Moves();
    ASSERT_GT(moves.size(), from);
    EXPECT_FALSE(moves.back().rapid);
    EXPECT_TRUE(moves.back().target.count('X'));
    EXPECT_NEAR(moves.back().feed, probeFeed, probeFeed * 0.01) << moves.back().command;
}

// A sensor that never switches: the move goes all the way down and finds nothing. The
// measurement fails as a probe gone on abnormally long (never as an unmet "input condition"),
// the Z origin stays as it was, Z goes back where it started, and the place where nothing was
// measured does not become the sensor's: the next approach goes where the sensor was.
TEST_F(RunTest, MeasurementWithoutATriggerFailsKeepsTheOriginAndRaisesZ) {
    ConnectAndHome();
    control::MeasuringSettings before{};
    {
        std::lock_guard<std::recursive_mutex> g(NcApiLock());
        auto& m = Nc().cfg.machining;
        m.toolReference = 30;
        m.axes[AxZ].partOrigin = 50;
        Nc().axes[AxZ].Origin = 50;
        Nc().axes[AxZ].NewOrigin = 50;
        control::MeasuringSettings ms = control::GetMeasuringSettings(m);
        ms.options = control::kMeasureToolSensor;
        ms.toolSensorInput = 6;
        ms.x = 120;
        ms.y = 30;
        ms.z = 70;
        control::SetMeasuringSettings(m, ms);
        before = ms;
        Nc().cfg.machiningChanged = false;
        emu.EditMachine([](devices::FramedMachine& mm) {
            mm.triggers.erase(6);
            mm.inputs[6] = false;
        });
        NcEnterDirectMode();
        ASSERT_EQ(MoveAxisAndWait('Z', 80, 0, nullptr), 0);
    }
    EXPECT_EQ(Repeat([] { return NcApiMeasureTool(); }), 253);
    EXPECT_FLOAT_EQ(Nc().axes[AxZ].Origin, 50);
    EXPECT_NEAR(EmuMm('Z'), 80, 1e-3);
    const control::MeasuringSettings after = control::GetMeasuringSettings(Nc().cfg.machining);
    EXPECT_FLOAT_EQ(after.x, before.x);
    EXPECT_FLOAT_EQ(after.y, before.y);
    EXPECT_FLOAT_EQ(after.z, before.z);
    EXPECT_FALSE(Nc().cfg.machiningChanged);
}

// A sensor is never approached with the spindle possibly turning: when the stop fails, the
// measurement is refused with the stop's error, whether direct-command mode was on or not.
TEST_F(RunTest, MeasurementAfterAFailedSpindleStopIsRefused) {
    ConnectAndHome();
    AuxFunctionTable t;  // the spindle's stop program waits for an input that never comes
    ASSERT_EQ(CompileAuxText("FCTDESACTIV 0\r\nE 0 E 5=1\r\nFIN\r\nFINSOURCE\r\n", t), 0);
    AuxTable() = t;
    emu.EditMachine([](devices::FramedMachine& m) { m.triggers[6] = {'Z', 28}; });
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct mode" : "run mode");
        {
            std::lock_guard<std::recursive_mutex> g(NcApiLock());
            NcMachineState& s = Nc();
            for (auto& a : s.axes) a.NotHomed = 0;
            control::MeasuringSettings ms;
            ms.options = control::kMeasureToolSensor;
            ms.toolSensorInput = 6;
            control::SetMeasuringSettings(s.cfg.machining, ms);
            s.SpindleState = 1;
            if (direct)
                NcEnterDirectMode();
            else
                NcLeaveDirectMode(true);
        }
        emu.ClearLogs();
        EXPECT_EQ(Repeat([] { return NcApiMeasureTool(); }), 313);
        EXPECT_EQ(CountFrames(emu.AcceptedFrames(), "R/G0"), 0);
        EXPECT_FLOAT_EQ(Nc().axes[AxZ].Origin, 50);
        EXPECT_FLOAT_EQ(control::GetMeasuringSettings(Nc().cfg.machining).z, 0);  // not stored
    }
}

// The measuring position and options come from the machining configuration; a measurement
// stores where it was taken, and leaving manual mode with validate saves the configuration.
TEST_F(RunTest, MeasuringSettingsLiveInTheSavedMachiningConfiguration) {
    ConnectAndHome();
    const std::string path = (Dir() / "CfgUsina.fpu").string();
    {
        std::lock_guard<std::recursive_mutex> g(NcApiLock());
        control::MeasuringSettings ms;
        ms.x = 100, ms.y = 30, ms.z = 20;
        ms.options = control::kMeasureZOnSensor;
        control::SetMeasuringSettings(Nc().cfg.machining, ms);
        Nc().cfg.machiningPath = path;
    }
    ASSERT_EQ(Repeat([] { return NcApiApproachToolSensor(); }), 0);
    EXPECT_NEAR(EmuMm('X'), 100, 1e-3);
    EXPECT_NEAR(EmuMm('Y'), 30, 1e-3);
    EXPECT_NEAR(EmuMm('Z'), 20, 1e-3);
    ASSERT_EQ(Repeat([] { return NcApiMoveTo(-1, -1, AxX, 70, 0, 0, false); }), 0);  // machine X 120
    ASSERT_EQ(Repeat([] { return NcApiMeasureTool(); }), 0);  // no sensor fitted: configured reference
    ASSERT_EQ(NcApiEndManualMode(true), 0);
    EXPECT_FALSE(Nc().cfg.machiningChanged);
    control::MachiningParameters saved;
    ASSERT_EQ(control::ReadMachiningFile(path, saved), 0);
    const control::MeasuringSettings back = control::GetMeasuringSettings(saved);
    EXPECT_FLOAT_EQ(back.x, 120);
    EXPECT_FLOAT_EQ(back.y, 30);
    EXPECT_FLOAT_EQ(back.z, 20);
    EXPECT_EQ(back.options, control::kMeasureZOnSensor);
}

TEST_F(RunTest, FailedSaveOfTheValidatedOriginsIsReportedAndRetried) {
    ConnectAndHome();
    const auto plain = Dir() / "plain";
    { std::ofstream(plain) << "x"; }
    std::lock_guard<std::recursive_mutex> g(NcApiLock());
    NcEnterDirectMode();
    Nc().cfg.machiningPath = (plain / "CfgUsina.fpu").string();  // below a regular file
    ASSERT_EQ(NcApiSetPartOrigin(AxY, 3), 0);
    const int rc = NcApiEndManualMode(true);
    EXPECT_TRUE(rc == 221 || rc == 223) << rc;
    EXPECT_TRUE(Nc().cfg.machiningChanged);
    const std::string path = (Dir() / "CfgUsina.fpu").string();
    Nc().cfg.machiningPath = path;
    ASSERT_EQ(NcApiEndManualMode(true), 0);
    control::MachiningParameters saved;
    ASSERT_EQ(control::ReadMachiningFile(path, saved), 0);
    EXPECT_FLOAT_EQ(saved.axes[AxY].partOrigin, 3);
    EXPECT_FALSE(Nc().cfg.machiningChanged);
}

TEST_F(RunTest, AuxiliaryProgramSwitchesOutputsAndWaitsForInputs) {
    ConnectAndHome();
    AuxFunctionTable t;
    ASSERT_EQ(CompileAuxText("FCTACTIV 9\r\nS 4=1, 5=0\r\nE 0.2 E 7=1, E 8=1\r\nT 0.5\r\nFIN\r\nFINSOURCE\r\n", t), 0);
    AuxTable() = t;
    std::lock_guard<std::recursive_mutex> g(NcApiLock());
    EXPECT_EQ(RunAuxProgram(9, true), 313);  // neither input comes
    emu.EditMachine([](devices::FramedMachine& m) { m.inputLinks[8] = {4, false}; });  // 8 follows output 4
    EXPECT_EQ(RunAuxProgram(9, true), 0);
    EXPECT_TRUE(emu.Output(4));
    EXPECT_FALSE(emu.Output(5));
    EXPECT_NEAR(emu.Machine().dwells.back(), 0.5, 1e-6);
}

// --- Tool changes ------------------------------------------------------------------------------

// Limits the size of the files the process writes, for the scope (writes beyond it fail).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit l = old_;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

class ToolChangeTest : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        for (auto [k, v] : std::initializer_list<std::pair<const char*, int>>{
                 {"Actif", 1}, {"ConeChangeur", 0}, {"CAPOTPRES", 0}, {"BROSSPRES", 0}, {"FREQNULL", 0},
                 {"NETTOY", 0}, {"DecalageZ", 3000}, {"DecalDepZ", 400}})
            SetChanger(k, v);
        for (int rack = 1; rack <= 2; ++rack) {
            SetChanger("Rat" + std::to_string(rack), 1);
            SetChanger("Outil" + std::to_string(rack), 1);
            SetChanger("Pos_Rat_X_" + std::to_string(rack), 3000 + 1000 * rack);
            SetChanger("Pos_Rat_Y_" + std::to_string(rack), 5000 * rack);
            SetChanger("Pos_Rat_Z_" + std::to_string(rack), 2000);
        }
        ConnectAndHome();
    }
    int Change(int tool) {
        return Repeat([tool] { return NcApiChangeTool(tool); }, false, 5.0);
    }
};

TEST_F(ToolChangeTest, PickUpExchangeAndUnload) {
    ASSERT_EQ(Change(1), 0);
    EXPECT_EQ(Changer("OutilBroche"), 1);
    EXPECT_EQ(Changer("Outil1"), 0);
    // The pick-up ended with the changer axis back out of the rack, Z not at the rack's travel
    // height (machine 50, the part's Z 0) but at the crossing height 5 mm over the stock top (the
    // part's Z 0 when no program gave one), which lies higher.
    EXPECT_NEAR(EmuMm('X'), 0, 1e-3);
    EXPECT_NEAR(EmuMm('Y'), 50, 1e-3);
    EXPECT_NEAR(EmuMm('Z'), 55, 1e-3);

    ASSERT_EQ(Change(2), 0);
    EXPECT_EQ(Changer("OutilBroche"), 2);
    EXPECT_EQ(Changer("Outil1"), 1);
    EXPECT_EQ(Changer("Outil2"), 0);

    // The tool already in the spindle: one call, no motion.
    emu.ClearLogs();
    EXPECT_EQ(NcApiChangeTool(2), 0);
    EXPECT_TRUE(emu.AcceptedFrames().empty());

    ASSERT_EQ(Change(0), 0);
    EXPECT_EQ(Changer("OutilBroche"), 0);
    EXPECT_EQ(Changer("Outil2"), 1);
}

TEST_F(ToolChangeTest, RefusalsBeforeAnyMove) {
    struct Case {
        int tool;
        std::function<void(ToolChangeTest&)> setup;
        int error;
    } cases[] = {
        {21, [](ToolChangeTest&) {}, 107},
        {3, [](ToolChangeTest&) {}, 108},  // rack 3 not in service
        {1, [](ToolChangeTest& t) { t.SetChanger("Outil1", 0); }, 109},
        {1, [](ToolChangeTest& t) { t.SetChanger("OutilBroche", 2); }, 111},  // rack 2 still full
        {1, [](ToolChangeTest& t) { t.SetChanger("OutilBroche", 4); }, 110},
    };
    for (const Case& c : cases) {
        SetChanger("Outil1", 1);
        SetChanger("OutilBroche", 0);
        c.setup(*this);
        emu.ClearLogs();
        EXPECT_EQ(NcApiChangeTool(c.tool), c.error) << c.tool;
        EXPECT_TRUE(emu.AcceptedFrames().empty());
        ResetToolChangeStep();
    }
}

TEST_F(ToolChangeTest, HoodOpeningAtTheTenthReadingCounts) {
    SetChanger("CAPOTPRES", 1);
    std::atomic<int> readings{0};
    emu.SetReplyHandler([&](const std::string& cmd, std::string& reply) {
        if (cmd != "LE21") return false;
        reply = ++readings >= 10 ? "E" : "A";
        return true;
    });
    ASSERT_EQ(Change(1), 0);
    EXPECT_GE(readings.load(), 10);
    // Closed again afterwards: output 7 off, output 6 on.
    EXPECT_FALSE(emu.Output(7));
    EXPECT_TRUE(emu.Output(6));
}

TEST_F(ToolChangeTest, HoodThatNeverOpensStopsTheChangeWith114) {
    SetChanger("CAPOTPRES", 1);
    emu.SetReplyHandler([](const std::string& cmd, std::string& reply) {
        if (cmd != "LE21") return false;
        reply = "A";
        return true;
    });
    EXPECT_EQ(Change(1), 114);
    EXPECT_EQ(Changer("OutilBroche"), 0);
    EXPECT_EQ(Changer("Outil1"), 1);
}

TEST_F(ToolChangeTest, TravelGivenForTheRackIsTakenBack) {
    SetChanger("Pos_Rat_X_1", -500);   // X below 0, reached along X
    SetChanger("Pos_Rat_Y_1", 2000);   // beyond Y's parking position (10)
    emu.ClearLogs();
    ASSERT_EQ(Change(1), 0);
    const auto frames = emu.AcceptedFrames();
    // Each axis extended once and restored once (parameter texts followed by "PR").
    EXPECT_EQ(CountFrames(frames, "PR"), 4);
}

// The records of where the tools are cannot be written (files limited to a few bytes): the
// change ends with 223 and is not reported done; once the records can be written again, the
// retry writes them without going back to the rack it already served.
TEST_F(ToolChangeTest, FailedRecordWriteEndsTheChangeWithAnError) {
    struct Case {
        const char* name;
        int inSpindle;             // tool in the spindle before the change
        const char* servedRack;    // move word of the rack whose operation succeeded
        int failedAtSpindle, failedAtRack1, failedAtRack2;  // records after the failure
    } cases[] = {
        {"pick-up", 0, "X40", 0, 1, 1},
        {"deposit", 2, "X50", 2, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetChanger("OutilBroche", c.inSpindle);
        SetChanger("Outil1", 1);
        SetChanger("Outil2", c.inSpindle == 2 ? 0 : 1);
        {
            FileSizeLimit limit(16);
            EXPECT_EQ(Change(1), 223);
        }
        EXPECT_EQ(Changer("OutilBroche"), c.failedAtSpindle);
        EXPECT_EQ(Changer("Outil1"), c.failedAtRack1);
        EXPECT_EQ(Changer("Outil2"), c.failedAtRack2);
        emu.ClearLogs();
        ASSERT_EQ(Change(1), 0);
        EXPECT_FALSE(AnyFrame(emu.AcceptedFrames(), c.servedRack));
        EXPECT_EQ(Changer("OutilBroche"), 1);
        EXPECT_EQ(Changer("Outil1"), 0);
        EXPECT_EQ(Changer("Outil2"), 1);
        ASSERT_EQ(Change(0), 0);  // back to an empty spindle for the next case
    }
}

// The waits for the end of positioning before a spindle change and between two stages of a
// tool change are bounded like every other: a controller that never comes to rest gives 253
// and nothing is done.
TEST_F(ToolChangeTest, ControllerThatNeverComesToRestGives253) {
    control::PcbWriter w;
    w.SpindleState(1);
    const auto spindleOn = w.TakeBytes();
    struct Case {
        const char* name;
        std::function<int()> step;
        std::function<void()> before;  // brings the step to its wait, the machine at rest
    } cases[] = {
        {"tool change", [] { return NcApiChangeTool(1); },
         [] {
             for (int i = 0; i < 20 && !Nc().StepToolChangeWait; ++i) ASSERT_EQ(NcApiChangeTool(1), 600);
             ASSERT_NE(Nc().StepToolChangeWait, 0);
         }},
        {"spindle record",
         [&] {
             std::lock_guard<std::recursive_mutex> g(NcApiLock());
             return PcbExecuteStep(spindleOn.data(), spindleOn.size(), false);
         },
         [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Repeat([] { return NcApiHomeMachine(); }), 0);  // a 253 leaves the axes needing it
        c.before();
        // A move the controller accepts but never carries out.
        emu.SetHoldExecution(true);
        {
            std::lock_guard<std::recursive_mutex> g(NcApiLock());
            NcEnterDirectMode();
            for (int i = 0; i < 5 && Nc().StepMoves != 3; ++i)
                NcMoveAxesStep(false, true, 'X', 1, 0, 0, 0, 0, 0, nullptr);
            ASSERT_EQ(Nc().StepMoves, 3);
            NcMoveAxesStep(true, true, 0, 0, 0, 0, 0, 0, 0, nullptr);
        }
        EXPECT_EQ(Repeat(c.step, false, 4 * Timings().restWaitLimit), 253);
        emu.SetHoldExecution(false);
        emu.ExecuteMotions(100);
    }
    EXPECT_EQ(emu.Machine().spindle, 0);
    EXPECT_EQ(Nc().ExecState, 15);  // the spindle record is still to be done
    EXPECT_EQ(Changer("OutilBroche"), 0);
}

// The operator stops while the changer waits (the brush's pause once its output is on, or an
// input that does not come: hood, spindle stop, cone): the change ends at once with the stop,
// not after the whole wait.
TEST_F(ToolChangeTest, StopDuringAChangerWaitEndsTheChangeAtOnce) {
    struct Case {
        const char* setting;  // fitted for the case
        const char* stopAt;   // the command after which the operator stops
        int input;            // the input that never comes
    } cases[] = {{"CAPOTPRES", "LE21", 21}, {"BROSSPRES", "R/SA25", 19}, {"FREQNULL", "LE7", 7},
                 {"ConeChangeur", "LE5", 5}};
    SetChanger("TpsArretBroche", 5);
    ArmStopRequests(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        SetChanger(c.setting, 1);
        const std::string read = "LE" + std::to_string(c.input);
        emu.SetReplyHandler([&](const std::string& cmd, std::string& reply) {
            if (cmd == c.stopAt) RequestStop();
            if (cmd != read) return false;
            reply = "A";
            return true;
        });
        emu.SetExecuteHook([&](const std::string& text, devices::FramedMachine&) {
            if (text == c.stopAt) RequestStop();
        });
        EXPECT_EQ(Change(1), kStopAsked);
        EXPECT_EQ(Changer("OutilBroche"), 0);
        EXPECT_EQ(Changer("Outil1"), 1);
        emu.SetReplyHandler(nullptr);
        emu.SetExecuteHook(nullptr);
        ClearStopRequest();
        SetChanger(c.setting, 0);
        ResetToolChangeStep();
    }
    ArmStopRequests(false);
}

// Where the tools really are on the emulated machine, with a changer whose cone opens on output
// 2 (input 5 follows it) and reports a clamped tool on input 3: the cone opening over a rack
// leaves the spindle's tool in it, the cone closing at a rack's height takes the rack's tool.
// A stop or a failure is put in at one moment of a change from tool 2 to tool 1; the records
// must then say what the machine holds, and a second change from there must end right.
class ToolChangeInterruptedTest : public ToolChangeTest {
protected:
    enum class At { Approach, Release, BeforeClamp, Clamp };
    enum class Does { Stop, FailNextMove };
    struct Tools {
        std::mutex lock;
        int spindle = 0;
        std::map<int, int> rack;  // rack -> tool (0: empty)
        bool armed = false;
        At at = At::Approach;
        Does does = Does::Stop;
    };
    Tools tools;

    void SetUp() override {
        ToolChangeTest::SetUp();
        SetChanger("ConeChangeur", 1);
        ArmStopRequests(true);
        emu.EditMachine([](devices::FramedMachine& m) { m.inputLinks[5] = {2, false}; });
        emu.SetExecuteHook([this](const std::string& text, devices::FramedMachine& m) { Act(text, m); });
    }
    void TearDown() override {
        emu.SetExecuteHook(nullptr);
        ArmStopRequests(false);
        ToolChangeTest::TearDown();
    }
    // The rack under the spindle (0: none): rack r at X 30 + 10 r, Y 50 r.
    static int RackAt(const devices::FramedMachine& m) {
        for (int r = 1; r <= 2; ++r)
            if (std::abs(m.Pos('X') - (30 + 10 * r)) < 1e-3 && std::abs(m.Pos('Y') - 50 * r) < 1e-3) return r;
        return 0;
    }
    void Fire(At at, devices::FramedMachine& m) {
        if (!tools.armed || tools.at != at) return;
        tools.armed = false;
        if (tools.does == Does::Stop) RequestStop();
        else m.failNextMotion = 12;
    }
    void Act(const std::string& text, devices::FramedMachine& m) {
        std::lock_guard<std::mutex> l(tools.lock);
        const std::string body = text.size() > 2 ? text.substr(2) : "";
        const int r = RackAt(m);
        if (body == "SA2") {
            if (tools.spindle != 0 && r != 0 && tools.rack[r] == 0) {
                tools.rack[r] = tools.spindle;
                tools.spindle = 0;
                Fire(At::Release, m);
            } else if (tools.spindle == 0 && r != 0 && tools.rack[r] != 0) {
                Fire(At::BeforeClamp, m);
            }
        } else if (body == "RA2") {
            if (tools.spindle == 0 && r != 0 && tools.rack[r] != 0 && std::abs(m.Pos('Z') - 20) < 1e-3) {
                tools.spindle = tools.rack[r];
                tools.rack[r] = 0;
                Fire(At::Clamp, m);
            }
        } else if (text.rfind("R/", 0) == 0) {
            Fire(At::Approach, m);
        }
        m.inputs[3] = tools.spindle != 0;
    }
    void ExpectRecordsTrue() {
        std::lock_guard<std::mutex> l(tools.lock);
        EXPECT_EQ(Changer("OutilBroche"), tools.spindle);
        for (int n : {1, 2}) EXPECT_EQ(Changer("Outil" + std::to_string(n)), tools.rack[n] != 0 ? 1 : 0) << n;
    }
};

TEST_F(ToolChangeInterruptedTest, RecordsFollowTheToolsAtEachMoment) {
    struct Case {
        const char* name;
        At at;
        Does does;
        int error;
        int inSpindle;  // on the machine once the change has ended
    };
    const Case cases[] = {
        {"stop on the way to the rack", At::Approach, Does::Stop, kStopAsked, 2},
        {"stop once the tool is released", At::Release, Does::Stop, kStopAsked, 0},
        {"move fails once the tool is released", At::Release, Does::FailNextMove, 1012, 0},
        {"stop with the cone open over the new tool", At::BeforeClamp, Does::Stop, kStopAsked, 0},
        {"stop once the new tool is clamped", At::Clamp, Does::Stop, kStopAsked, 1},
        {"move fails once the new tool is clamped", At::Clamp, Does::FailNextMove, 1012, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetChanger("OutilBroche", 2);
        SetChanger("Outil1", 1);
        SetChanger("Outil2", 0);
        {
            std::lock_guard<std::mutex> l(tools.lock);
            tools.spindle = 2;
            tools.rack = {{1, 1}, {2, 0}};
            tools.armed = true;
            tools.at = c.at;
            tools.does = c.does;
        }
        EXPECT_EQ(Change(1), c.error);
        {
            std::lock_guard<std::mutex> l(tools.lock);
            EXPECT_FALSE(tools.armed) << "the fault was put in";
            EXPECT_EQ(tools.spindle, c.inSpindle);
        }
        ExpectRecordsTrue();

        // A second change from there takes tool 1 and leaves tool 2 in its rack, going back
        // to that rack only when tool 2 is still in the spindle.
        ClearStopRequest();
        emu.SetErrorWords(0, 0, 0);
        if (CheckAllAxesHomed() != 0) ASSERT_EQ(Repeat([] { return NcApiHomeMachine(); }), 0);
        emu.ClearLogs();
        ASSERT_EQ(Change(1), 0);
        EXPECT_EQ(AnyFrame(emu.AcceptedFrames(), "X50"), c.inSpindle == 2);
        {
            std::lock_guard<std::mutex> l(tools.lock);
            EXPECT_EQ(tools.spindle, 1);
            EXPECT_EQ(tools.rack[2], 2);
        }
        ExpectRecordsTrue();
        ResetToolChangeStep();
    }
}

// The records of a clamp could not be written when it was seen, and the change was stopped just
// after: a change to another tool writes them first (the spindle holds tool 1, not the tool now
// asked for), then puts tool 1 away and takes tool 2.
TEST_F(ToolChangeInterruptedTest, AnotherToolAfterAStoppedChangeStartsFromWhereTheToolsAre) {
    SetChanger("Outil2", 1);
    {
        std::lock_guard<std::mutex> l(tools.lock);
        tools.rack = {{1, 1}, {2, 2}};
        tools.armed = true;
        tools.at = At::Clamp;
        tools.does = Does::Stop;
    }
    {
        FileSizeLimit limit(16);
        EXPECT_EQ(Change(1), kStopAsked);
    }
    ClearStopRequest();
    ASSERT_EQ(Change(2), 0);
    {
        std::lock_guard<std::mutex> l(tools.lock);
        EXPECT_EQ(tools.spindle, 2);
        EXPECT_EQ(tools.rack[1], 1);
    }
    ExpectRecordsTrue();
}

// --- Runs ------------------------------------------------------------------------------------

class RunFramingTest : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        ConnectAndHome();
        ASSERT_EQ(Step([] { return NcStartProgramStep(false, 0); }), 0);
    }
    static int Step(const std::function<int()>& f) {
        return Repeat([&] {
            std::lock_guard<std::recursive_mutex> g(NcApiLock());
            return f();
        }, true);
    }
    int Record(const std::vector<uint8_t>& bytes) {
        return Step([&] { return PcbExecuteStep(bytes.data(), bytes.size(), false); });
    }
    static std::vector<uint8_t> Move(float x, float y, float z, bool rapid = false) {
        control::PcbWriter w;
        w.Move(rapid ? control::PcbRapid : control::PcbLinear, control::PcbPointRecord::Xyz(x, y, z));
        return w.TakeBytes();
    }
};

TEST_F(RunFramingTest, StartKeepsTheHomingAndRaisesZ) {
    EXPECT_EQ(CheckAllAxesHomed(), 0);
    EXPECT_NEAR(EmuMm('Z'), 90, 1e-3);
    EXPECT_FLOAT_EQ(Nc().ProgrammedFeed, 1000);
    EXPECT_EQ(Nc().SpindleState, 1);  // started for the run
}

TEST_F(RunFramingTest, PauseWithoutParkingLiftsZByOneMillimetre) {
    ASSERT_EQ(Record(Move(10, 10, -5)), 0);
    Nc().cfg.machine.axes[AxZ].parkPosition = 0;
    ASSERT_EQ(Step([] { return NcPauseProgramStep(false); }), 0);
    EXPECT_NEAR(EmuMm('Z'), 46, 1e-3);
    EXPECT_EQ(Nc().SpindleState, 0);
    EXPECT_NE(Nc().DirectMode, 0);
}

TEST_F(RunFramingTest, ResumeReturnsToTheSavedPositionUnlessAdopted) {
    ASSERT_EQ(Record(Move(10, 10, -5)), 0);
    ASSERT_EQ(Step([] { return NcPauseProgramStep(false); }), 0);
    EXPECT_NEAR(EmuMm('Z'), 90, 1e-3);
    ASSERT_EQ(Repeat([] { return NcApiMoveTo(AxY, -1, AxX, 30, 0, 20, false); }), 0);
    EXPECT_NEAR(EmuMm('X'), 80, 1e-3);
    ASSERT_EQ(Repeat([] { return NcApiRunFromBlock(false); }), 0);
    EXPECT_NEAR(EmuMm('X'), 60, 1e-3);
    EXPECT_NEAR(EmuMm('Y'), 60, 1e-3);
    EXPECT_NEAR(EmuMm('Z'), 45, 1e-3);
    EXPECT_EQ(Nc().DirectMode, 0);
    EXPECT_EQ(Nc().SpindleState, 1);

    ASSERT_EQ(Step([] { return NcPauseProgramStep(false); }), 0);
    ASSERT_EQ(Repeat([] { return NcApiMoveTo(AxY, -1, AxX, 30, 0, 20, false); }), 0);
    ASSERT_EQ(Repeat([] { return NcApiRunFromBlock(true); }), 0);
    EXPECT_NEAR(EmuMm('X'), 80, 1e-3);
    EXPECT_FLOAT_EQ(Nc().axes[AxX].SavedPosition, Nc().axes[AxX].Position);
}

TEST_F(RunFramingTest, ResumeFollowsAnOriginChangedDuringThePause) {
    ASSERT_EQ(Record(Move(10, 10, -5)), 0);
    ASSERT_EQ(Step([] { return NcPauseProgramStep(false); }), 0);
    emu.ClearLogs();
    ASSERT_EQ(NcApiSetPartOrigin(AxX, 5), 0);  // X's origin 5 mm further: machine 65
    ASSERT_EQ(NcApiEndManualMode(true), 0);
    ASSERT_EQ(Repeat([] { return NcApiRunFromBlock(false); }), 0);
    EXPECT_NEAR(EmuMm('X'), 75, 1e-3);
    EXPECT_NEAR(EmuMm('Y'), 60, 1e-3);
    EXPECT_NEAR(EmuMm('Z'), 45, 1e-3);
    EXPECT_FLOAT_EQ(Nc().axes[AxX].Position, 10);
    // X and Y went there before Z came down.
    const auto frames = emu.AcceptedFrames();
    size_t xMove = frames.size(), zDown = frames.size();
    for (size_t i = 0; i < frames.size(); ++i) {
        if (xMove == frames.size() && frames[i].find("X75") != std::string::npos) xMove = i;
        if (zDown == frames.size() && frames[i].find("Z45") != std::string::npos) zDown = i;
    }
    EXPECT_LT(xMove, zDown);
}

// A resume that fails at one of its stages, then a jog, then the retry: the retry starts again
// by raising Z, so that X and Y never move at cutting depth and Z never comes down away from
// the point where the run stopped.
TEST_F(RunFramingTest, ResumeRetriedAfterAFailureRaisesZBeforeAnyXYMove) {
    struct Case {
        const char* name;
        const char* failOn;  // the failure comes when a move with this word executes
        bool failMotion;     // the controller reports an error (else the door opens)
        int error;
        int jogAxis, jogDirection;
    } cases[] = {
        {"X/Y return", "Z90", false, 245, AxZ, -1},    // Z jogged down after the failure
        {"Z return", "X60", false, 245, AxX, -1},       // X jogged away
        {"final return", "Z45", true, 1007, AxY, 1},    // Y jogged away
    };
    ASSERT_EQ(Record(Move(10, 10, -5)), 0);  // machine (60, 60, 45)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Step([] { return NcPauseProgramStep(false); }), 0);
        ASSERT_EQ(Repeat([] { return NcApiMoveTo(AxY, -1, AxX, 30, 0, 20, false); }), 0);  // away: (80, 50)
        emu.SetExecuteHook([&](const std::string& text, devices::FramedMachine& m) {
            if (text.find(c.failOn) == std::string::npos) return;
            if (c.failMotion)
                m.errorLs10 = 7;
            else
                m.inputs[kDoorInput] = false;
        });
        EXPECT_EQ(Repeat([] { return NcApiRunFromBlock(false); }), c.error);
        emu.SetExecuteHook(nullptr);
        emu.SetErrorWords(0, 0, 0);
        emu.SetDoorOpen(false);
        emu.EditMachine([](devices::FramedMachine& m) { m.jogDistance = 20; });
        ASSERT_EQ(NcApiStartJog(c.jogAxis, -1, c.jogDirection, 0), 0);
        ASSERT_EQ(NcApiStopJog(), 0);
        emu.ClearLogs();
        ASSERT_EQ(Repeat([] { return NcApiRunFromBlock(false); }), 0);
        const auto frames = emu.AcceptedFrames();
        const size_t raise = FirstFrame(frames, [](const std::string& f) { return IsMove(f) && f.find("Z90") != std::string::npos; });
        const size_t xy = FirstFrame(frames, [](const std::string& f) {
            return IsMove(f) && f.find_first_of("XY") != std::string::npos;
        });
        EXPECT_LT(raise, frames.size());
        EXPECT_LT(raise, xy);
        EXPECT_NEAR(EmuMm('X'), 60, 1e-3);
        EXPECT_NEAR(EmuMm('Y'), 60, 1e-3);
        EXPECT_NEAR(EmuMm('Z'), 45, 1e-3);
        EXPECT_EQ(Nc().DirectMode, 0);
    }
}

// Only the spin-up wait lets the return continue where it was; a tool moved during that wait
// is brought back from the Z raise again.
TEST_F(RunFramingTest, ResumeContinuesAfterTheSpinUpWaitUnlessTheToolWasMoved) {
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        bool raisedAgain;
    } cases[] = {
        {"waited only", [] {}, false},
        {"jogged meanwhile",
         [] {
             ASSERT_EQ(NcApiStartJog(AxX, -1, 1, 0), 0);
             ASSERT_EQ(NcApiStopJog(), 0);
         },
         true},
        {"steps reset meanwhile",
         [] {
             std::lock_guard<std::recursive_mutex> g(NcApiLock());
             ASSERT_EQ(NcResetSteps(), 0);
         },
         true},
    };
    ASSERT_EQ(Record(Move(10, 10, -5)), 0);
    Nc().cfg.machine.spinUpDelay = 3;
    emu.EditMachine([](devices::FramedMachine& m) { m.jogDistance = 20; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Step([] { return NcPauseProgramStep(false); }), 0);
        ASSERT_EQ(Repeat([] { return NcApiMoveTo(AxY, -1, AxX, 30, 0, 20, false); }), 0);
        // The spindle starts again before the return: Z up, X and Y back, then the wait.
        ASSERT_EQ(NcApiRunFromBlock(false), 600);
        EXPECT_NEAR(EmuMm('X'), 60, 1e-3);
        EXPECT_NEAR(EmuMm('Z'), 90, 1e-3);
        EXPECT_EQ(NcApiRunFromBlock(false), 600);
        c.meanwhile();
        emu.ClearLogs();
        Nc().SpinUpStart -= 4;
        ASSERT_EQ(Repeat([] { return NcApiRunFromBlock(false); }), 0);
        const auto frames = emu.AcceptedFrames();
        const size_t raise = FirstFrame(frames, [](const std::string& f) { return IsMove(f) && f.find("Z90") != std::string::npos; });
        const size_t down = FirstFrame(frames, [](const std::string& f) { return IsMove(f) && f.find("Z45") != std::string::npos; });
        EXPECT_EQ(raise < frames.size(), c.raisedAgain);
        EXPECT_LT(down, frames.size());
        EXPECT_NEAR(EmuMm('X'), 60, 1e-3);
        EXPECT_NEAR(EmuMm('Z'), 45, 1e-3);
    }
}

TEST_F(RunFramingTest, EndWithTheSpindleStoppedSendsNoSpindleCommand) {
    {
        std::lock_guard<std::recursive_mutex> g(NcApiLock());
        ASSERT_EQ(NcSetSpindle(0, false), 0);
    }
    emu.ClearLogs();
    ASSERT_EQ(Step([] { return NcEndProgramStep(false); }), 0);
    EXPECT_FALSE(AnyFrame(emu.AcceptedFrames(), "M05"));
    EXPECT_NEAR(EmuMm('X'), 10, 1e-3);
    EXPECT_NEAR(EmuMm('Z'), 90, 1e-3);
}

// --- The executor, record by record ------------------------------------------------------------

TEST_F(RunFramingTest, SkippedRecordCompletesWithoutReadingItsPayload) {
    control::PcbWriter w;
    control::PcbToolDef tool;
    tool.name = "Fraise 6";
    w.ToolDefinition(tool);
    const auto bytes = w.TakeBytes();
    std::lock_guard<std::recursive_mutex> g(NcApiLock());
    EXPECT_EQ(PcbExecuteStep(bytes.data(), bytes.size(), false), 600);
    EXPECT_EQ(Nc().ReadPointer, bytes.data() + 1);
    int rc = PcbExecuteStep(bytes.data(), bytes.size(), false);
    EXPECT_TRUE(rc == 0 || rc == 603) << rc;
    EXPECT_EQ(Nc().ReadPointer, bytes.data() + 1);
}

TEST_F(RunFramingTest, UnknownCommandAnswers3AndKeepsTheRecord) {
    const std::vector<uint8_t> bytes = {77};
    std::lock_guard<std::recursive_mutex> g(NcApiLock());
    EXPECT_EQ(PcbExecuteStep(bytes.data(), bytes.size(), false), 3);
    EXPECT_EQ(PcbExecuteStep(bytes.data(), bytes.size(), false), 3);
    EXPECT_EQ(Nc().ExecState, 2);
    EXPECT_EQ(PcbExecuteStep(bytes.data(), 0, true), 0);
    EXPECT_EQ(Nc().ExecState, 0);
}

TEST_F(RunFramingTest, FeedMoveAnswers603UntilTheMachineStops) {
    const auto bytes = Move(1, 2, -1);
    emu.SetHoldExecution(true);
    int rc = 600;
    {
        std::lock_guard<std::recursive_mutex> g(NcApiLock());
        for (int i = 0; i < 10 && rc == 600; ++i) rc = PcbExecuteStep(bytes.data(), bytes.size(), false);
        EXPECT_EQ(rc, 603);
        EXPECT_EQ(PcbExecuteStep(bytes.data(), bytes.size(), false), 603);
    }
    emu.SetHoldExecution(false);
    emu.ExecuteMotions(100);
    EXPECT_EQ(Record(bytes), 0);
    EXPECT_FLOAT_EQ(Nc().axes[AxY].Position, 2);
    EXPECT_NEAR(EmuMm('Y'), 52, 1e-3);
    EXPECT_EQ(Nc().StatusWord & 2, 2);
}

TEST_F(RunFramingTest, InsideNonStopAMoveCompletesOnceAccepted) {
    control::PcbWriter w;
    w.BeginNonStop();
    const auto begin = w.TakeBytes();
    ASSERT_EQ(Record(begin), 0);
    ASSERT_EQ(Record(begin), 0);  // nested: depth 2
    EXPECT_EQ(Nc().NonStopDepth, 2);
    emu.SetHoldExecution(true);
    const auto move = Move(3, 3, -1);
    {
        std::lock_guard<std::recursive_mutex> g(NcApiLock());
        int rc = 600;
        for (int i = 0; i < 10 && rc == 600; ++i) rc = PcbExecuteStep(move.data(), move.size(), false);
        EXPECT_EQ(rc, 0);
    }
    control::PcbWriter e;
    e.EndNonStop();
    e.End();
    const auto end = e.TakeBytes();
    emu.ClearLogs();
    ASSERT_EQ(Record(end), 0);  // depth 2 -> 1: no closing move
    EXPECT_FALSE(AnyFrame(emu.AcceptedFrames(), "G60"));
    EXPECT_NE(Nc().NonStop, 0);
    emu.SetHoldExecution(false);
    emu.ExecuteMotions(100);
    ASSERT_EQ(Record(end), 0);  // 1 -> 0: the closing move ends the continuous path
    EXPECT_TRUE(AnyFrame(emu.AcceptedFrames(), "G60"));
    EXPECT_EQ(Nc().NonStop, 0);
}

// The editor's programs end with an end of section that closes nothing; it
// must not count below zero, or the next section would never open.
TEST_F(RunFramingTest, AnEndOfSectionWithNoneOpenClosesNothing) {
    control::PcbWriter e;
    e.EndNonStop();
    e.End();
    const auto end = e.TakeBytes();
    ASSERT_EQ(Record(end), 0);
    EXPECT_EQ(Nc().NonStopDepth, 0);
    EXPECT_EQ(Nc().NonStop, 0);
    control::PcbWriter w;
    w.BeginNonStop();
    const auto begin = w.TakeBytes();
    ASSERT_EQ(Record(begin), 0);
    EXPECT_EQ(Nc().NonStopDepth, 1);
    EXPECT_NE(Nc().NonStop, 0);
}

TEST_F(RunFramingTest, MFunctionsAuxiliaryProgramsOrTheControllersOwn) {
    AuxFunctionTable t;
    ASSERT_EQ(CompileAuxText("FCTACTIV 8\r\nS 4=1\r\nFIN\r\nFINSOURCE\r\n", t), 0);
    AuxTable() = t;
    struct Case {
        uint16_t m;
        std::string frame;
        int rc;
    } cases[] = {{7, "R/M07", 0}, {60, "R/M60", 0}, {8, "R/SA4", 0}, {0, "", 400}};
    for (const Case& c : cases) {
        control::PcbWriter w;
        w.MFunction(c.m);
        const auto bytes = w.TakeBytes();
        emu.ClearLogs();
        EXPECT_EQ(Record(bytes), c.rc) << c.m;
        if (!c.frame.empty()) {
            EXPECT_TRUE(AnyFrame(emu.AcceptedFrames(), c.frame)) << c.m;
        }
        std::lock_guard<std::recursive_mutex> g(NcApiLock());
        PcbExecuteStep(nullptr, 0, true);
    }
    EXPECT_TRUE(emu.Output(4));
}

TEST_F(RunFramingTest, CuttingRecordWaitsForTheSpinUp) {
    Nc().cfg.machine.spinUpDelay = 3;
    Nc().SpinUpPending = -1;
    Nc().SpinUpStart = static_cast<double>(std::time(nullptr));
    const auto bytes = Move(1, 1, -1);
    std::lock_guard<std::recursive_mutex> g(NcApiLock());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(PcbExecuteStep(bytes.data(), bytes.size(), false), 600);
    EXPECT_EQ(Nc().ExecState, 1);
    Nc().SpinUpStart -= 4;  // more than 3 s ago
    int rc = 600;
    for (int i = 0; i < 20 && (rc == 600 || rc == 603); ++i) rc = PcbExecuteStep(bytes.data(), bytes.size(), false);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Nc().SpinUpPending, 0);
}

TEST_F(RunFramingTest, PointSeriesOfNoPairsAndDwells) {
    control::PcbWriter w;
    w.PointSeries({});
    ASSERT_EQ(Record(w.TakeBytes()), 0);
    EXPECT_EQ(Nc().PointSeries, 0);
    control::PcbWriter d;
    d.DwellMs(250);
    ASSERT_EQ(Record(d.TakeBytes()), 0);
    control::PcbWriter s;
    s.DwellSeconds(2);
    ASSERT_EQ(Record(s.TakeBytes()), 0);
    const auto dwells = emu.Machine().dwells;
    ASSERT_GE(dwells.size(), 2u);
    EXPECT_NEAR(dwells[dwells.size() - 2], 0.25, 1e-6);
    EXPECT_NEAR(dwells.back(), 2.0, 1e-6);
}

TEST_F(RunFramingTest, RecordCutShortIsReportedNotOverread) {
    auto bytes = Move(1, 2, 3);
    bytes.resize(bytes.size() - 2);
    EXPECT_EQ(Record(bytes), 2);
    std::lock_guard<std::recursive_mutex> g(NcApiLock());
    PcbExecuteStep(nullptr, 0, true);
}

}  // namespace
}  // namespace kexectest
