#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "FramedFixture.h"

using namespace control::pilot;
using kirvtest::FramedTest;

TEST_F(FramedTest, FamilyFromTheMachineType) {
    struct Case {
        int type;
        int expected;
    } cases[] = {{5, 0}, {0, 0}, {25, kErrSoftware}, {-15, kErrSoftware}};
    const std::function<int()> ops[] = {
        [] { return NcSpindleStop(); },
        [] { return NcDwell(1.0f); },
        [] { int a = 0; return NcReadInput(3, a); },
        [] { return NcWriteOutput(3, 1); },
        [] { float p = 0; return NcReadPosition("X", p, nullptr); },
        [] { int f = 0; return NcGetMotionState(f); },
        [] { return NcHomeAxis("X"); },
        [] { int s = 0; return NcSendFeedOverride(s); },
        [] { int r = 0; return NcUpdateHandwheel(r); },
    };
    for (const auto& c : cases) {
        Nc().cfg.machine.controllerType = c.type;
        for (size_t k = 0; k < std::size(ops); ++k) {
            emu.ClearLogs();
            EXPECT_EQ(ops[k](), c.expected) << "type " << c.type << " op " << k;
            if (c.expected != 0) {
                EXPECT_TRUE(Frames().empty()) << "type " << c.type << " op " << k;
            }
        }
    }
    // Type 17 is an Isel controller (its driver has tests of its own): no frame for it, and
    // the hand-wheel it does not have answers 232.
    Nc().cfg.machine.controllerType = 17;
    emu.ClearLogs();
    EXPECT_EQ(NcFamilyCheck(), 0);
    int reset = 0;
    EXPECT_EQ(NcUpdateHandwheel(reset), kErrFamilyNotAvailable);
    EXPECT_TRUE(Frames().empty());
}

TEST_F(FramedTest, SpindleStartDuringARunWaitsForTheMovesThenDwells) {
    Nc().DirectMode = 0;
    Target('X', 20);
    ASSERT_EQ(NcFeedMove(), 0);
    ASSERT_EQ(NcSpindleClockwise(), 0);
    const auto f = FramesStarting("R/");
    ASSERT_GE(f.size(), 3u);
    EXPECT_EQ(f[f.size() - 2], "R/M03");
    EXPECT_EQ(f.back(), "R/G04T3.000000");
    EXPECT_EQ(emu.Machine().spindle, 1);
    EXPECT_EQ(emu.Machine().dwells.back(), 3.0);
}

TEST_F(FramedTest, SpindleStartGivesUpOnMovesThatNeverEnd) {
    Nc().DirectMode = 0;
    emu.SetHoldExecution(true);
    Target('X', 20);
    ASSERT_EQ(NcFeedMove(), 0);
    FramedState().MotionWaitLimit = 0.2;
    EXPECT_EQ(NcSpindleClockwise(), kPositioningNotFinished);
    // In continuous-path mode it only dwells.
    Nc().NonStop = -1;
    EXPECT_EQ(NcSpindleClockwise(), 0);
    EXPECT_EQ(Frames().back(), "R/G04T3.000000");
}

TEST_F(FramedTest, DoorChecksPendingAndForced) {
    auto& m = Nc().cfg.machine;
    m.flags |= 1u << 4;
    m.librarySetting88 = 12;
    Target('X', 5);
    ASSERT_EQ(NcFeedMove(), 0);
    EXPECT_TRUE(FramesStarting("LE").empty());
    emu.SetDoorOpen(true);
    ASSERT_EQ(NcFeedMove(), 0);  // no check due
    Nc().DoorCheckPending = -1;
    EXPECT_EQ(NcFeedMove(), 245);
    EXPECT_EQ(Nc().DoorCheckPending, 0);
    EXPECT_EQ(NcJog('X', 1, 0, 0, 100), 245);
    EXPECT_FALSE(emu.Machine().jogging);
    EXPECT_EQ(NcSpindleClockwise(), 245);
    EXPECT_EQ(emu.Machine().spindle, 0);
    EXPECT_EQ(NcHomeAxis("X"), 245);
    emu.SetDoorOpen(false);
    EXPECT_EQ(NcJog('X', 1, 0, 0, 100), 0);
    EXPECT_TRUE(emu.Machine().jogging);
}

TEST_F(FramedTest, ArcDispatchLimitsTheFeedForTheRadiusAndRestoresIt) {
    Nc().ProgrammedFeed = 6000;
    Nc().axes[AxX].Position = 10;
    emu.SetPosition('X', 10);
    Target('X', 10);
    Target('Y', 0);
    Target('I', 11);
    Target('J', 0);
    ASSERT_EQ(NcArcMove(false), 0);
    // Acceleration 20000 * 5 / (400 * 1000) = 0.25; sqrt(1 * 0.001 * 0.25) * 60000 = 948.68 mm/min.
    EXPECT_NEAR(emu.Machine().feed, 948.683 / 60 / 0.0125, 0.01);
    EXPECT_FLOAT_EQ(Nc().ProgrammedFeed, 6000);
    EXPECT_EQ(Dispatch().InFeedMove, 1);
    EXPECT_EQ(Dispatch().ArcDispatchState, 0);
    ASSERT_EQ(emu.Machine().arcs.size(), 1u);
    EXPECT_FALSE(emu.Machine().arcs[0].clockwise);
}

TEST_F(FramedTest, CheckAndReinit) {
    ASSERT_EQ(NcCheckAndReinit(), 0);  // not initialised: full initialisation
    EXPECT_EQ(emu.Machine().resets, 1);
    EXPECT_NE(FramedState().NcInitialised, 0);
    emu.ClearLogs();
    ASSERT_EQ(NcCheckAndReinit(), 0);  // axes not homed: nothing to ask
    EXPECT_TRUE(Frames().empty());
    for (auto& a : Nc().axes) a.NotHomed = 0;
    ASSERT_EQ(NcCheckAndReinit(), 0);
    EXPECT_TRUE(Sent("RI"));
    EXPECT_EQ(emu.Machine().resets, 1);
}

// A machine check (the door watch of every window) on a controller still making a move leaves
// the move alone: resetting the interpolator would end it where the axes stand, and whoever
// waits for it would take the rest as the target reached. The check at rest resynchronises.
TEST_F(FramedTest, CheckLeavesAMoveUnderWayToFinish) {
    Nc().cfg.machine.flags |= 1u << 4;   // a door on input 12
    Nc().cfg.machine.librarySetting88 = 12;
    ASSERT_EQ(NcCheckAndReinit(), 0);
    for (auto& a : Nc().axes) a.NotHomed = 0;
    emu.SetHoldExecution(true);
    Target('X', 20);
    ASSERT_EQ(NcPositionAxes(true, false), 0);
    emu.ClearLogs();
    ASSERT_EQ(NcCheckAndReinit(), 0);
    // A door opened during the move is seen by the check (the manual panel reads the door
    // through it alone), the move still left alone.
    emu.SetDoorOpen(true);
    EXPECT_EQ(NcCheckAndReinit(), 245);
    emu.SetDoorOpen(false);
    EXPECT_FALSE(Sent("RI"));
    EXPECT_FALSE(Sent("RR"));
    EXPECT_EQ(emu.MotionsPending(), 1);
    emu.SetHoldExecution(false);
    emu.ExecuteMotions(1);
    const auto moves = emu.Moves();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_FALSE(moves[0].cutShort);
    EXPECT_EQ(moves[0].end.at('X'), moves[0].target.at('X'));
    // At rest the check resynchronises again.
    ASSERT_EQ(NcCheckAndReinit(), 0);
    EXPECT_TRUE(Sent("RI"));
}

TEST_F(FramedTest, RawExchangeWaitsForTheLock) {
    emu.SetReply("?V", "V1");
    std::atomic<bool> holding{false}, released{false};
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> lock(NcApiLock());
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        released = true;
    });
    while (!holding) std::this_thread::yield();
    std::string reply;
    EXPECT_EQ(NcExchangeRaw("?V", reply), 0);
    EXPECT_TRUE(released);
    EXPECT_EQ(reply, "V1");
    holder.join();
}

TEST_F(FramedTest, QueueRoomWaitIsBounded) {
    emu.SetHoldExecution(true);
    Nc().MotionCommandsSent = 300;
    FramedState().MotionWaitLimit = 0.1;
    EXPECT_EQ(NcWaitQueueRoom(), kPositioningNotFinished);
    emu.SetHoldExecution(false);
    Nc().MotionCommandsSent = 3;
    EXPECT_EQ(NcWaitQueueRoom(), 0);
}

TEST_F(FramedTest, SeamAnswersThroughTheDispatch) {
    Target('Y', 8);
    ASSERT_EQ(NcPositionAxes(true, false), 0);
    EXPECT_EQ(NcPollPositioning(), 0);
    ASSERT_EQ(NcSetSpindle(1, false), 0);
    EXPECT_EQ(emu.Machine().spindle, 1);
    ASSERT_EQ(NcSetSpindle(0, false), 0);
    EXPECT_EQ(emu.Machine().spindle, 0);
    ASSERT_EQ(HomeAxis('Z'), 0);
    EXPECT_TRUE(emu.Machine().homed.at('Z'));
    ASSERT_EQ(NcBeginNonStop(), 0);
    EXPECT_NE(FramedState().NonStopStartPending, 0);
}
