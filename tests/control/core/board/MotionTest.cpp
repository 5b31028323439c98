// Moves, jog, stop and the back-and-forth cycle on the emulated board, and how each failure
// ends: the board stopped, a homing asked for, never a success.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "control/core/BoardRun.h"
#include "control/core/BoardToolChange.h"

#include "MachineFixture.h"

namespace boardtest {
namespace {

TEST_F(MachineTest, AbsoluteMoveOfZToTheBottomTargetsTheZTravel) {
    SetCounters(0, 0, 0);
    ASSERT_EQ(BoardMoveAbsolute(2, 0.0f, -1, 0, -1, 0, true), 0);
    EXPECT_EQ(Sent(), (Strings{"SZMM0", "SZRP0", "SZLV8000", "SZAP32000", "BZ", "K"}));
    EXPECT_EQ(emu.Machine().counter[2], 32000);
    EXPECT_GE(StatusReads(), 1);
    // Three axes at the start/stop speed, in the order given, land where asked.
    emu.ClearCommands();
    ASSERT_EQ(BoardMoveAbsolute(1, 10.0f, 0, 20.0f, 2, 50.0f, false), 0);
    EXPECT_EQ(Sent(), (Strings{"SYMM0", "SXMM0", "SZMM0", "SYRP0", "SXRP0", "SZRP0", "SYLV400", "SXLV400",
                               "SZLV400", "SYAP64000", "SXAP6400", "SZAP16000", "BY", "BX", "BZ", "K"}));
    float x = 0, y = 0, z = 0;
    ASSERT_EQ(BoardGetPosition(&x, nullptr, nullptr, &y, nullptr, nullptr, &z, nullptr, nullptr), 0);
    EXPECT_FLOAT_EQ(x, 20.0f);
    EXPECT_FLOAT_EQ(y, 10.0f);
    EXPECT_FLOAT_EQ(z, 50.0f);
    EXPECT_FALSE(HomingNeeded());
}

TEST_F(MachineTest, RelativeMovesCountYAndZAgainstTheCounters) {
    SetCounters(1000, 1000, 1000);
    struct Case { int axis; float mm; const char* target; int32_t counter; };
    const Case cases[] = {{1, 10.0f, "SYRP-3200", 1000 - 3200}, {0, 10.0f, "SXRP3200", 1000 + 3200},
                          {2, -2.5f, "SZRP800", 1000 + 800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        emu.ClearCommands();
        ASSERT_EQ(BoardMoveRelative(c.axis, c.mm, -1, 0, -1, 0, true), 0);
        const Strings s = Sent();
        ASSERT_EQ(s.size(), 5u);
        EXPECT_EQ(s[2], c.target);  // mode, speed, then the target: no absolute target cleared
        EXPECT_EQ(emu.Machine().counter[c.axis], c.counter);
    }
}

TEST_F(MachineTest, BrushlessDrivesAreEnabledOnlyWhileMoving) {
    BoardState().brushless = true;
    ASSERT_EQ(BoardMoveRelative(0, 1.0f, -1, 0, -1, 0, true), 0);
    const Strings s = Sent();
    EXPECT_EQ(s.front(), "SHI16");
    EXPECT_TRUE(EndsWith({"K", "SLO16"}));
    EXPECT_FALSE(emu.Machine().outputs[16]);
}

TEST_F(MachineTest, JogTargetsTheEndOfTravelInTheMachineDirection) {
    struct Case { int axis; bool positive; bool rapid; Strings commands; };
    const Case cases[] = {
        {0, true, false, {"SXMM0", "SXRP0", "SXLV16000", "SXAP96000", "BX"}},
        {1, true, false, {"SYMM0", "SYRP0", "SYLV16000", "SYAP0", "BY"}},
        {1, false, false, {"SYMM0", "SYRP0", "SYLV16000", "SYAP67200", "BY"}},
        // Rapid speeds go to all three axes whichever jogs.
        {2, true, true, {"SZMM0", "SZRP0", "SXLV16000", "SYLV16000", "SZLV16000", "SZAP0", "BZ"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commands.back());
        emu.ClearCommands();
        ASSERT_EQ(BoardStartJog(c.axis, c.positive, -1, false, -1, false, c.rapid), 0);
        EXPECT_EQ(Sent(), c.commands);
        EXPECT_EQ(StatusReads(), 0);  // a jog does not wait
        ASSERT_EQ(BoardStopMotion(), 0);
    }
}

TEST_F(MachineTest, BackAndForthRunsUntilStopped) {
    ASSERT_EQ(BoardStartBackAndForth(), 0);
    EXPECT_EQ(Sent(), (Strings{"SXMM1", "SYMM1", "SZMM1", "SXLV16000", "SYLV16000", "SZLV16000", "SXRP96000",
                               "SYRP67200", "SZRP32000", "BZ", "BX", "BY"}));
    BoardSleep(2000);
    EXPECT_EQ(emu.Machine().axisState[0], 1);
    emu.ClearCommands();
    ASSERT_EQ(BoardStopMotion(), 0);
    EXPECT_EQ(Sent(), (Strings{"EC", "K"}));
    for (int a = 0; a < 3; ++a) EXPECT_EQ(emu.Machine().axisState[a], 0);
    EXPECT_EQ(emu.Machine().mode[0], 0);
}

// A move that a run's stop ends is held ("EC") at once, left to slow down to rest, and only
// then stopped ("K"), its references kept. A move that never ends runs out of its time, is held
// and killed at rest the same way, and a homing is asked for. Times are the board's own.
TEST_F(MachineTest, StoppedMoveIsKilledAtRestAFailedOneAtOnceWithAHoming) {
    struct Case {
        const char* name;
        bool stuck;          // the board never ends the move: the wait runs out
        double sleepScale;   // the driver's polls (the run-out at full scale would take 8 s)
        int error;
        bool homing;
    };
    const Case cases[] = {
        {"a run's stop during a long move", false, 1.0, BoardErrStopAsked, false},
        {"a move that never ends", true, 1.0, BoardErrMoveTimeout, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings().WriteInt(kSectionParam, "PomNecessaire", 0);
        BoardTiming().sleepScale = c.sleepScale;
        SetCounters(0, 0, 0);
        emu.ClearCommands();
        emu.SetMoveTimeMs(5000);
        // The jog speed, 16000 steps per second, comes to rest in half a second.
        emu.SetDeceleration(32000);
        emu.EditMachine([&](devices::BoardMachine& m) { m.stuck = c.stuck; });
        BoardArmStopRequests(true);
        double askedAt = -1;
        std::thread stopper;
        if (!c.stuck)
            stopper = std::thread([&] {
                if (emu.WaitFor([](const devices::BoardMachine& m) { return m.axisState[0] == 1; }, 20000)) {
                    askedAt = emu.Now();
                    BoardRequestStop();
                }
            });
        int r = 0;
        {
            BoardStoppableWaits waits;
            r = BoardMoveRelative(0, 100.0f, -1, 0, -1, 0, true);
        }
        if (stopper.joinable()) stopper.join();
        BoardArmStopRequests(false);
        EXPECT_EQ(r, c.error);
        EXPECT_TRUE(EndsWith({"EC", "K"}));
        const std::vector<devices::BoardHoldRecord> holds = emu.Holds();
        ASSERT_EQ(holds.size(), 1u);
        const devices::BoardHoldRecord& h = holds.front();
        EXPECT_EQ(h.kind, 'E');
        EXPECT_DOUBLE_EQ(h.speed, 16000.0);
        EXPECT_GE(h.killAt, h.at);
        if (!c.homing) {
            EXPECT_GE(askedAt, 0.0);
            EXPECT_LT(h.at - askedAt, 0.2) << "s from the request to the hold";
        }
        EXPECT_FALSE(h.killedBeforeRest);
        EXPECT_NEAR(h.restAt - h.at, 0.5, 0.01);
        EXPECT_GE(h.killAt, h.restAt);
        EXPECT_EQ(HomingNeeded(), c.homing);
        EXPECT_EQ(emu.Machine().axisState[0], 0);
        emu.EditMachine([](devices::BoardMachine& m) { m.stuck = false; });
    }
}

// A hold the board does not obey (its axes go on after "EC"): the hold first, then the kill once
// the axes should have come to rest from their speed at the machine's acceleration, within a
// second of that on the board's own clock with the driver's pauses in full, told as the failure
// it is and a homing asked for. Through the move a run's stop ends, the move a run's pause
// holds, and the stop of a jog.
TEST_F(MachineTest, AHoldTheBoardDoesNotObeyIsKilledWithinASecondOfTheExpectedRest) {
    enum class By { RunStop, RunPause, StopOfAJog };
    struct Case {
        const char* name;
        By by;
    };
    const Case cases[] = {
        {"a run's stop during a move", By::RunStop},
        {"a run's pause during a move", By::RunPause},
        {"the stop of a jog", By::StopOfAJog},
    };
    constexpr double kAccmax = 120000.0;  // steps per second squared, the settings' own
    Settings().WriteString(kSectionParam, "Accmax", "120000");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings().WriteInt(kSectionParam, "PomNecessaire", 0);
        BoardTiming().sleepScale = 1.0;
        SetCounters(0, 0, 0);
        emu.ClearCommands();
        emu.SetMoveTimeMs(5000);
        emu.SetDeceleration(kAccmax);
        emu.EditMachine([](devices::BoardMachine& m) { m.stuck = m.holdIgnored = true; });
        BoardArmStopRequests(true);
        double askedAt = -1;
        int r = 0;
        if (c.by == By::StopOfAJog) {
            ASSERT_EQ(BoardStartJog(0, true, -1, false, -1, false, false), 0);
            ASSERT_TRUE(emu.WaitFor([](const devices::BoardMachine& m) { return m.axisState[0] == 1; }, 20000));
            askedAt = emu.Now();
            r = BoardStopMotion();
        } else {
            std::thread asker([&] {
                if (emu.WaitFor([](const devices::BoardMachine& m) { return m.axisState[0] == 1; }, 20000)) {
                    askedAt = emu.Now();
                    if (c.by == By::RunStop) BoardRequestStop();
                    else BoardRequestHold();
                }
            });
            {
                // The pause holds only the pausable moves of a run's own thread.
                const BoardRunThread runThread;
                r = BoardStoppableMove([] { return BoardMoveRelative(0, 100.0f, -1, 0, -1, 0, true); },
                                       c.by == By::RunPause);
            }
            asker.join();
        }
        BoardArmStopRequests(false);
        EXPECT_EQ(r, BoardErrMoveTimeout);
        EXPECT_TRUE(EndsWith({"EC", "K"}));
        EXPECT_TRUE(HomingNeeded());
        ASSERT_GE(askedAt, 0.0);
        std::vector<devices::BoardHoldRecord> holds = emu.Holds();
        ASSERT_FALSE(holds.empty());
        const devices::BoardHoldRecord& h = holds.back();
        EXPECT_EQ(h.kind, 'E');
        EXPECT_LT(h.at - askedAt, 0.2) << "s from the request to the hold";
        ASSERT_GT(h.speed, 0.0);
        const double expectedRest = h.at + h.speed / kAccmax;
        EXPECT_GE(h.killAt, expectedRest) << "killed before the axes could have come to rest";
        EXPECT_LT(h.killAt - expectedRest, 1.0) << "s from the expected rest to the kill";
        EXPECT_TRUE(h.killedBeforeRest);
        emu.EditMachine([](devices::BoardMachine& m) {
            m.stuck = m.holdIgnored = false;
            for (int& s : m.axisState) s = 0;
        });
        BoardTiming().sleepScale = 0.01;
    }
}

// A move that runs out of its time without any stop asked may still be moving: it is held
// first ("EC"), then killed at rest, or, on a board that does not obey the hold, once its axes
// should have come to rest (within a second of that), told as 253 with a homing asked for. The
// time is the board's, on the clock, whatever pace the driver's polls are given. Through the
// moves in millimetres and the moves in steps.
TEST_F(MachineTest, AMoveThatRunsOutOfTimeIsHeldThenKilledAtRestOrAtItsBound) {
    enum class Path { Millimetres, Steps };
    struct Case {
        const char* name;
        Path path;
        bool holdIgnored;
    };
    const Case cases[] = {
        {"a move in millimetres, the hold obeyed", Path::Millimetres, false},
        {"a move in millimetres, the hold ignored", Path::Millimetres, true},
        {"a move in steps, the hold obeyed", Path::Steps, false},
        {"a move in steps, the hold ignored", Path::Steps, true},
    };
    // A quick machine: the move's allowance is its least (2 s) and the axes rest a tenth of a
    // second after the hold.
    constexpr double kAccmax = 1.6e6;
    Settings().WriteString(kSectionParam, "Accmax", "1600000");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings().WriteInt(kSectionParam, "PomNecessaire", 0);
        // The polls ten times as fast as the driver's own: the limit stays the board's time.
        BoardTiming().sleepScale = 0.1;
        BoardState().jogSpeedText[0] = BoardState().jogSpeedText[2] = "160000";
        SetCounters(0, 0, 0);
        emu.ClearCommands();
        emu.SetMoveTimeMs(5000);
        emu.SetDeceleration(kAccmax);
        emu.EditMachine([&](devices::BoardMachine& m) {
            m.stuck = true;
            m.holdIgnored = c.holdIgnored;
        });
        const double startedAt = emu.Now();
        const int r = c.path == Path::Millimetres
                          ? BoardMoveRelative(0, 100.0f, -1, 0, -1, 0, true)
                          : [] {
                                std::lock_guard<std::recursive_mutex> l(BoardLock());
                                return BoardMoveToSteps(0, 32000, -1, 0, -1, 0, true);
                            }();
        EXPECT_EQ(r, BoardErrMoveTimeout);
        EXPECT_TRUE(HomingNeeded());
        const Strings sent = Sent();
        const auto hold = std::find(sent.begin(), sent.end(), "EC");
        ASSERT_NE(hold, sent.end()) << ::testing::PrintToString(sent);
        EXPECT_EQ(std::find(sent.begin(), hold, "K"), hold) << "killed before its hold: " << ::testing::PrintToString(sent);
        const std::vector<devices::BoardHoldRecord> holds = emu.Holds();
        ASSERT_EQ(holds.size(), 1u);
        const devices::BoardHoldRecord& h = holds.front();
        EXPECT_EQ(h.kind, 'E');
        // The allowance is the board's time: not cut short by the quick polls.
        EXPECT_GE(h.at - startedAt, 2.0) << "s from the start to the hold";
        ASSERT_GT(h.speed, 0.0);
        if (c.holdIgnored) {
            const double expectedRest = h.at + h.speed / kAccmax;
            EXPECT_GE(h.killAt, expectedRest) << "killed before the axes could have come to rest";
            EXPECT_LT(h.killAt - expectedRest, 1.0) << "s from the expected rest to the kill";
        } else {
            EXPECT_FALSE(h.killedBeforeRest);
            EXPECT_GE(h.restAt, h.at);
            EXPECT_GE(h.killAt, h.restAt);
        }
        emu.EditMachine([](devices::BoardMachine& m) {
            m.stuck = m.holdIgnored = false;
            for (int& s : m.axisState) s = 0;
        });
    }
    BoardTiming().sleepScale = 0.01;
}

// The dynamic status as a busy computer reads it: the board answers at once, but a reading that
// finds an axis busy before `Until()` (the emulator's clock; negative: none) reaches the driver
// only then.
struct LateReadings {
    static inline BoardGetDynamicStatusFn board = nullptr;
    static inline devices::BoardEmulator* emu = nullptr;
    static inline std::function<double()> Until;
    static int Read(int32_t* status) {
        const int r = board(status);
        const double late = Until ? Until() - emu->Now() : 0;
        if (r == 0 && (*status & kStatusBusyMask) != 0 && late > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(late));
        return r;
    }
};

// Axes held ("EC") that come to rest in time, their status read late by a busy computer: a
// reading the board gave while the axes still slowed down, as they may, reaches the driver
// after the time allowed for rest. That reading never runs the wait out: the next one finds the
// axes at rest, and they are killed there, without a fault told or a homing. The axes slow
// down from 16000 steps per second in half a second, within the 0.63 s the machine's
// acceleration and the margin allow. Through the hold after a run's stop and the stop of a jog.
TEST_F(MachineTest, AReadingAskedWithinTheTimeForRestAndAnsweredLateNeverRunsTheWaitOut) {
    enum class Path { HoldAfterARunsStop, StopOfAJog };
    struct Case {
        const char* name;
        Path path;
        int result;
    };
    const Case cases[] = {
        {"the hold after a run's stop", Path::HoldAfterARunsStop, BoardErrStopAsked},
        {"the stop of a jog", Path::StopOfAJog, 0},
    };
    Settings().WriteString(kSectionParam, "Accmax", "120000");
    LateReadings::board = BoardState().getDynamicStatus;
    LateReadings::emu = &emu;
    BoardState().getDynamicStatus = LateReadings::Read;
    struct Restore {
        ~Restore() {
            BoardState().getDynamicStatus = LateReadings::board;
            LateReadings::Until = nullptr;
        }
    } restore;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings().WriteInt(kSectionParam, "PomNecessaire", 0);
        SetCounters(0, 0, 0);
        emu.ClearCommands();
        emu.SetDeceleration(32000);
        emu.SetMoveTimeMs(5000);
        // Late from the hold until well past the time allowed for rest.
        LateReadings::Until = [&] {
            const std::vector<devices::BoardHoldRecord> holds = emu.Holds();
            return holds.empty() ? -1.0 : holds.back().at + RestAfterHoldSeconds(holds.back().speed) + 0.3;
        };
        int r = -1;
        switch (c.path) {
        case Path::HoldAfterARunsStop: {
            BoardArmStopRequests(true);
            std::thread stopper([&] {
                if (emu.WaitFor([](const devices::BoardMachine& m) { return m.axisState[0] == 1; }, 20000))
                    BoardRequestStop();
            });
            {
                BoardStoppableWaits waits;
                r = BoardMoveRelative(0, 100.0f, -1, 0, -1, 0, true);
            }
            stopper.join();
            BoardArmStopRequests(false);
            break;
        }
        case Path::StopOfAJog:
            ASSERT_EQ(BoardStartJog(0, true, -1, false, -1, false, false), 0);
            r = BoardStopMotion();
            break;
        }
        LateReadings::Until = nullptr;
        EXPECT_EQ(r, c.result);
        EXPECT_FALSE(HomingNeeded());
        EXPECT_TRUE(EndsWith({"EC", "K"})) << ::testing::PrintToString(Sent());
        const std::vector<devices::BoardHoldRecord> holds = emu.Holds();
        ASSERT_EQ(holds.size(), 1u);
        const devices::BoardHoldRecord& h = holds.front();
        EXPECT_EQ(h.kind, 'E');
        EXPECT_FALSE(h.killedBeforeRest);
        EXPECT_GE(h.restAt, h.at);
        EXPECT_GE(h.killAt, h.restAt);
        EXPECT_EQ(emu.Machine().axisState[0], 0);
    }
}

TEST_F(MachineTest, StopIsSentEvenWhenItsReplyIsLost) {
    ASSERT_EQ(BoardStartJog(0, true, -1, false, -1, false, false), 0);
    emu.SetSilent("EC", true);
    EXPECT_NE(BoardStopMotion(), 0);
    EXPECT_TRUE(HomingNeeded());
    EXPECT_TRUE(EndsWith({"K"}));
    EXPECT_EQ(emu.Machine().axisState[0], 0);
}

// Every failure of a move: the board stopped ("EC", "K"), a homing asked for, the error given.
TEST_F(MachineTest, FailedMovesStopTheBoardAndAskForAHoming) {
    struct Case {
        const char* name;
        std::function<void(devices::BoardEmulator&)> fault;
        int error;  // 0: any failure
    };
    const Case cases[] = {
        {"motion fault of X", [](devices::BoardEmulator& e) { e.FaultAxis(0); }, BoardErrMotionFault},
        {"motion fault of Z", [](devices::BoardEmulator& e) { e.FaultAxis(2); }, BoardErrMotionFault},
        {"never at rest", [](devices::BoardEmulator& e) { e.EditMachine([](devices::BoardMachine& m) { m.stuck = true; }); },
         BoardErrMoveTimeout},
        {"status reply dropped", [](devices::BoardEmulator& e) { e.SetSilent("RDS", true); }, 0},
        {"start reply dropped", [](devices::BoardEmulator& e) { e.SetSilent("BX", true); }, 0},
        {"target refused", [](devices::BoardEmulator& e) { e.SetReply("SXAP3200", "Error"); }, BoardErrRefused},
        // A door opened while moving: the board faults the motion.
        {"door opened", [](devices::BoardEmulator& e) {
             e.OnCommandEdit("BZ", [](devices::BoardMachine& m) { m.inputs |= 1 << 5; m.axisState[2] = 2; });
         }, BoardErrMotionFault},
        // The same, polled only once the move's planned time is over (a late driver): the axis
        // is still faulted, not at rest at its target.
        {"door opened, polled late", [](devices::BoardEmulator& e) {
             e.SetMoveTimeMs(0);
             e.OnCommandEdit("BZ", [](devices::BoardMachine& m) { m.inputs |= 1 << 5; m.axisState[2] = 2; });
         }, BoardErrMotionFault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings().WriteInt(kSectionParam, "PomNecessaire", 0);
        emu.ClearCommands();
        c.fault(emu);
        const int r = BoardMoveAbsolute(0, 10.0f, 2, 90.0f, -1, 0, false);
        if (c.error) { EXPECT_EQ(r, c.error); }
        else { EXPECT_NE(r, 0); }
        EXPECT_TRUE(EndsWith({"EC", "K"}));
        EXPECT_TRUE(HomingNeeded());
        // The next test case starts from a board at rest.
        emu.SetSilent("RDS", false);
        emu.SetSilent("BX", false);
        emu.ClearReply("SXAP3200");
        emu.OnCommandEdit("BZ", nullptr);
        emu.SetMoveTimeMs(20);
        emu.EditMachine([](devices::BoardMachine& m) {
            m.stuck = false;
            for (int& s : m.axisState) s = 0;
        });
        ASSERT_EQ(BoardStopMotion(), 0);
    }
}

TEST_F(MachineTest, JogSpeedsAreStoredAsStepsPerSecond) {
    ASSERT_EQ(BoardSetJogSpeedXY(1500.0f), 0);
    ASSERT_EQ(BoardSetJogSpeedZ(600.0f), 0);
    EXPECT_EQ(BoardState().jogSpeedText[0], "8000");
    EXPECT_EQ(BoardState().jogSpeedText[1], "8000");
    EXPECT_EQ(BoardState().jogSpeedText[2], "3200");
    // A zero jog speed still gives a bounded move.
    BoardState().jogSpeedText[0] = "0";
    ASSERT_EQ(BoardMoveAbsolute(0, 1.0f, -1, 0, -1, 0, false), 0);
}

}  // namespace
}  // namespace boardtest
