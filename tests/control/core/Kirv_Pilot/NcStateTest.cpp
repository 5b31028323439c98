/*
 * Exercises the shared machine state and the functions that change it with a scripted driver in
 * place of a real one: FakeOps returns the results a test puts in its fields and records what it
 * was asked to do. A test prepares Nc(), calls a state function, then compares the state left
 * behind with the calls the fake saw. The state, the operations pointer and the time limits are
 * global, so the fixture resets them around each test. The link test also opens a port on an
 * emulated controller, with the driver still faked.
 */
#include <gtest/gtest.h>

#include "LinkFixture.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"

using namespace control::pilot;

namespace {

// Result fields default to success and are public so that a test can make a single operation fail.
// Spindle and reset calls go into one string, which checks their order as well as their number.
class FakeOps : public NcControllerOps {
public:
    int GetMotionState(int& finished) override {
        ++motionPolls;
        // Counts down the polls that still report movement: with movingPolls at 2 the answers are
        // 0, 0, then -1 for finished. Below zero it stays finished.
        finished = movingPolls-- > 0 ? 0 : -1;
        return motionResult;
    }
    int SendFeedOverride(int& sent) override {
        ++overridesSent;
        // Reported as sent even when overrideResult is an error, so the caller has to go by the
        // return code.
        sent = 1;
        return overrideResult;
    }
    int SpindleStop() override { calls += "stop;"; return spindleResult; }
    int SpindleClockwise() override { calls += "cw;"; return spindleResult; }
    int SpindleCounterClockwise() override { calls += "ccw;"; return spindleResult; }
    int Init(bool) override { calls += "init;"; return 0; }
    int ResetExecutor() override { calls += "exec;"; return executorResult; }
    int ResetPanelStep() override { calls += "panel;"; return 0; }
    int LoadMachineConfig(const std::string&) override { ++loads; return loadResult; }

    int motionPolls = 0, movingPolls = 0, motionResult = 0;
    int overridesSent = 0, overrideResult = 0;
    int spindleResult = 0, executorResult = 0, loads = 0, loadResult = 0;
    std::string calls;
};

class NcStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetNcMachineState();
        SetNcControllerOps(&ops);
        Nc().MaxFeed = 6000;
    }
    void TearDown() override {
        // The global pointer refers to the ops member, so it is cleared before the fixture is
        // destroyed.
        SetNcControllerOps(nullptr);
        ResetNcMachineState();
        // The direct mode test shortens restWaitLimit, which would otherwise carry over into later
        // tests.
        Timings() = ExecTimings{};
    }
    FakeOps ops;
};

}  // namespace

TEST_F(NcStateTest, FamilyAndModelFromMachineType) {
    struct Case {
        int type, family, model;
    } cases[] = {{5, 0, 5}, {17, 1, 7}, {25, 2, 5}, {0, 0, 0}};
    for (const Case& c : cases) {
        Nc().cfg.machine.controllerType = c.type;
        EXPECT_EQ(MachineFamily(), c.family) << c.type;
        EXPECT_EQ(MachineModelIndex(), c.model) << c.type;
    }
}

TEST_F(NcStateTest, WithoutADriverNothingIsReportedDone) {
    SetNcControllerOps(nullptr);
    EXPECT_EQ(NcPollPositioning(), kErrSoftware);
    EXPECT_EQ(NcSetSpindle(1, true), kErrSoftware);
    // The refused start must not be recorded, or the state would show a spindle running that
    // nobody started.
    EXPECT_EQ(Nc().SpindleState, 0);
}

TEST_F(NcStateTest, PollPositioning) {
    EXPECT_EQ(NcPollPositioning(), kOk);
    ops.movingPolls = 1;
    Nc().ProgrammedFeed = 9000;
    EXPECT_EQ(NcPollPositioning(), kPositioningNotFinished);
    // The poll itself brings the feed down to MaxFeed, 9000 to 6000, and marks it changed, even
    // while the axes are still moving.
    EXPECT_EQ(Nc().ProgrammedFeed, 6000);
    EXPECT_EQ(Nc().FeedChanged, -1);
    ops.motionResult = 1013;
    EXPECT_EQ(NcPollPositioning(), 1013);
}

TEST_F(NcStateTest, ProgrammedFeed) {
    Nc().ProgrammedFeed = 100;
    // The second argument forces the changed mark, but a rejected feed leaves both the feed and
    // the mark alone even then.
    SetProgrammedFeed(-5, true);
    EXPECT_EQ(Nc().ProgrammedFeed, 100);
    EXPECT_EQ(Nc().FeedChanged, 0);
    // A feed the controller would be given as 0 is no feed either.
    SetProgrammedFeed(1e-30f, true);
    EXPECT_EQ(Nc().ProgrammedFeed, 100);
    EXPECT_EQ(Nc().FeedChanged, 0);
    SetProgrammedFeed(9000, false);
    EXPECT_EQ(Nc().ProgrammedFeed, 6000);
    EXPECT_EQ(Nc().FeedChanged, -1);
    Nc().FeedChanged = 0;
    // The same feed again is no change unless forced; the next call, with true, sets the mark for
    // an equal value.
    SetProgrammedFeed(6000, false);
    EXPECT_EQ(Nc().FeedChanged, 0);
    SetProgrammedFeed(6000, true);
    EXPECT_EQ(Nc().FeedChanged, -1);
}

TEST_F(NcStateTest, FeedOverrideSendsOnlyChanges) {
    EXPECT_EQ(NcSetFeedOverride(1.0f), kOk);
    EXPECT_EQ(NcSetFeedOverride(1.0f), kOk);
    EXPECT_EQ(ops.overridesSent, 1);
    Nc().ProgrammedFeed = 500;
    EXPECT_EQ(NcSetFeedOverride(0.0f), kOk);
    EXPECT_EQ(NcSetFeedOverride(0.0f), kOk);
    // A zero override is sent on both calls, so the count goes from 1 to 3. It sets the hold and
    // keeps 1.0 as the override to return to.
    EXPECT_EQ(ops.overridesSent, 3);
    EXPECT_EQ(Nc().FeedHold, -1);
    EXPECT_EQ(Nc().FeedOverride, 1.0f);
    EXPECT_EQ(Nc().FeedChanged, -1);
    EXPECT_EQ(NcSetFeedOverride(1.0f), kOk);  // releases the hold
    // 1.0 equals the stored override, yet it has to be sent because the hold is on.
    EXPECT_EQ(ops.overridesSent, 4);
    EXPECT_EQ(Nc().FeedHold, 0);
    Nc().cfg.machine.flags |= control::kMachineFeedOverrideLimited;
    EXPECT_EQ(NcSetFeedOverride(1.5f), kOk);
    EXPECT_EQ(ops.overridesSent, 4);  // 1.5 limited to 1.0, unchanged
    ops.overrideResult = 301;
    EXPECT_EQ(NcSetFeedOverride(0.5f), 301);
}

TEST_F(NcStateTest, Spindle) {
    // Without the counter-clockwise flag a request for direction 2 turns clockwise and is recorded
    // as 1, which is why the request for 1 that follows makes no driver call.
    EXPECT_EQ(NcSetSpindle(2, false), kOk);
    EXPECT_EQ(ops.calls, "cw;");
    EXPECT_EQ(Nc().SpindleState, 1);
    EXPECT_EQ(Nc().SpindleStopped, 0);
    EXPECT_EQ(NcSetSpindle(1, false), kOk);
    EXPECT_EQ(ops.calls, "cw;");
    Nc().cfg.machine.flags |= control::kMachineCcwSpindle;
    Nc().cfg.machine.spinUpDelay = 3;
    EXPECT_EQ(NcSetSpindle(2, false), kOk);
    EXPECT_EQ(ops.calls, "cw;ccw;");
    // With a spin-up delay configured, the start leaves the wait pending.
    EXPECT_EQ(Nc().SpinUpPending, -1);
    // An unknown spindle state is refused before the recorded state changes.
    EXPECT_EQ(NcSetSpindle(7, true), kErrSpindleState);
    EXPECT_EQ(Nc().SpindleState, 2);
    ops.spindleResult = 301;
    EXPECT_EQ(NcSetSpindle(0, false), 301);
    EXPECT_EQ(Nc().SpindleState, 2);  // a failed stop is not recorded as stopped
    EXPECT_EQ(Nc().SpindleStopped, -1);
}

TEST_F(NcStateTest, DirectModeSavesOnce) {
    Nc().axes[AxX].Position = 10;
    Nc().ProgrammedFeed = 800;
    Nc().TargetPoint[AxY].set = 1;
    NcEnterDirectMode();
    Nc().axes[AxX].Position = 20;
    NcEnterDirectMode();
    // The second entry, made at position 20, must not overwrite the 10 saved by the first, or
    // leaving would restore values from within direct mode.
    EXPECT_EQ(Nc().axes[AxX].SavedPosition, 10);
    EXPECT_EQ(Nc().SavedFeed, 800);
    EXPECT_EQ(Nc().TargetPoint[AxY].set, 0);
    Nc().ProgrammedFeed = 100;
    ops.movingPolls = 2;
    EXPECT_EQ(NcLeaveDirectMode(false), kOk);
    // Leaving waits for rest: two polls that report movement and a third that reports the end.
    // Only the saved feed of 800 counts afterwards, not the 100 set meanwhile.
    EXPECT_EQ(ops.motionPolls, 3);
    EXPECT_EQ(Nc().ProgrammedFeed, 800);
    EXPECT_EQ(Nc().DirectMode, 0);
}

TEST_F(NcStateTest, LeavingDirectModeGivesUpOnAControllerThatNeverStops) {
    NcEnterDirectMode();
    ops.movingPolls = 1 << 30;  // never at rest
    // Keeps the wait for rest short, as the fake would report movement for about a billion polls.
    Timings().restWaitLimit = 0.05;
    EXPECT_EQ(NcLeaveDirectMode(false), kErrMoveTooLong);
    EXPECT_NE(Nc().DirectMode, 0);  // not taken for finished
}

TEST_F(NcStateTest, PartOrigins) {
    float out = 0;
    EXPECT_EQ(NcSetPartOriginAxis('X', 5, false, &out), kErrNotDirectMode);
    // The axis letter is checked before the mode: direct mode is off here too, yet the unknown
    // axis is what gets reported.
    EXPECT_EQ(NcSetPartOriginAxis('Q', 5, false, &out), kErrUnknownAxis);
    NcEnterDirectMode();
    auto& x = Nc().axes[AxX];
    x.Origin = 100;
    x.Position = 20;
    x.SavedPosition = 20;
    EXPECT_EQ(NcSetPartOriginAxis('x', 5, true, &out), kOk);
    // Old origin 100 plus position 20 plus the given 5.
    EXPECT_EQ(out, 125);
    EXPECT_EQ(ApplyNewOrigin('X'), kOk);
    EXPECT_EQ(x.Origin, 125);
    // The axis stands at 100 + 20 = 120 in machine terms, which is 120 - 125 = -5 from the new
    // origin. The shift is 125 - 100 = 25.
    EXPECT_EQ(x.Position, -5);  // the machine did not move
    EXPECT_EQ(x.OriginShift, 25);
    EXPECT_EQ(Nc().cfg.machining.axes[AxX].partOrigin, 125);
    Nc().cfg.machiningChanged = false;
    EXPECT_EQ(ApplyNewOrigin('X'), kOk);  // unchanged origin still marks the file
    EXPECT_EQ(x.Position, -5);
    EXPECT_TRUE(Nc().cfg.machiningChanged);
}

TEST_F(NcStateTest, HomedChecks) {
    Nc().axes[AxX].Present = 1;
    Nc().axes[AxX].NotHomed = -1;
    EXPECT_EQ(CheckAxisHomed('x'), kErrInternal);
    EXPECT_EQ(CheckAllAxesHomed(), -1);
    // An axis that is not driven is left out of the overall check, though its NotHomed mark is
    // still set.
    Nc().cfg.machine.axes[AxX].flags = control::kAxisNotDriven;
    EXPECT_EQ(CheckAllAxesHomed(), kOk);
    EXPECT_EQ(CheckAxisHomed('?'), kErrUnknownAxis);
    int idx = -1;
    EXPECT_EQ(AxisIndexFromLetter('t', idx), kOk);
    EXPECT_EQ(idx, AxT);
}

TEST_F(NcStateTest, AnyAxisDriven) {
    EXPECT_EQ(AnyAxisDriven(), 0);
    // An axis with bits 0x01 and 0x08 does not count as driven; one with 0x01 and 0x40 does, and
    // gives -1.
    Nc().cfg.machine.axes[2].flags = 0x01 | 0x08;
    EXPECT_EQ(AnyAxisDriven(), 0);
    Nc().cfg.machine.axes[3].flags = 0x01 | 0x40;
    EXPECT_EQ(AnyAxisDriven(), -1);
}

TEST_F(NcStateTest, LoadConfigOnceMarksAxesUnhomed) {
    ops.loadResult = 235;
    EXPECT_EQ(LoadMachineConfigOnce("x"), 235);
    // A failed load leaves ConfigLoaded at 0, so the next call tries again. The third call finds
    // it loaded, hence two loads in total.
    EXPECT_EQ(Nc().ConfigLoaded, 0);
    ops.loadResult = 0;
    EXPECT_EQ(LoadMachineConfigOnce("x"), kOk);
    EXPECT_EQ(Nc().axes[AxZ].NotHomed, -1);
    EXPECT_EQ(LoadMachineConfigOnce("x"), kOk);
    EXPECT_EQ(ops.loads, 2);
}

TEST_F(NcStateTest, ResetStepsStopsAtExecutorError) {
    Nc().StepHoming = 3;
    Nc().StepToolMeasure = 2;
    ops.executorResult = 200;
    EXPECT_EQ(NcResetSteps(), 200);
    // Homing is cleared before the executor is reset and tool measuring after it, so an executor
    // error leaves the latter at 2 until a repeated call succeeds.
    EXPECT_EQ(Nc().StepHoming, 0);
    EXPECT_EQ(Nc().StepToolMeasure, 2);
    ops.executorResult = 0;
    EXPECT_EQ(NcResetSteps(), kOk);
    EXPECT_EQ(Nc().StepToolMeasure, 0);
}

TEST_F(NcStateTest, OpenLinkRebasesAndInitialises) {
    kirvtest::ProfileScope profile;
    devices::FramedEmulator emu;
    ASSERT_TRUE(emu.Start());
    profile.MapPort("COM3", emu.DevicePath());
    auto& s = Nc();
    s.cfg.options.comPort = 3;
    s.cfg.machine.dataBits = 0;
    s.cfg.machine.stopBits = 2;
    s.cfg.machining.defaultFeed = 9000;
    s.cfg.machining.axes[AxX].partOrigin = 50;
    s.axes[AxX].Origin = 40;
    s.axes[AxX].Position = 5;
    s.AckPending = -1;  // left by the previous line
    ASSERT_EQ(NcOpenLink(nullptr), kOk);
    EXPECT_EQ(s.AckPending, 0);
    EXPECT_EQ(s.PortOpen, 3);
    EXPECT_EQ(*s.ReadPointer, 8);
    EXPECT_EQ(s.axes[AxX].Origin, 50);
    // The axis stays at 40 + 5 = 45 while the origin moves to 50, so its position becomes -5. The
    // default feed of 9000 is limited to 6000 in the same call.
    EXPECT_EQ(s.axes[AxX].Position, -5);
    EXPECT_EQ(s.ProgrammedFeed, 6000);
    EXPECT_EQ(ops.calls, "init;");
    // Data bits configured as 0 open the port with 7.
    EXPECT_EQ(WincomSettings().byteSize, 7);
    EXPECT_EQ(WincomSettings().stopBits, 2.0f);
    WincomClose();

    s.cfg.options.comPort = 6;  // not mapped: /dev/ttyS5 is not ours to open in a test
    profile.MapPort("COM6", "/dev/no-such-serial-device");
    EXPECT_EQ(NcOpenLink(nullptr), kErrOpen);
    // A failed open must not leave the earlier port number 3 standing as open.
    EXPECT_EQ(s.PortOpen, 0);
}
