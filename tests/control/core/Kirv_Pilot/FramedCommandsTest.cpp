/*
 * Runs the framed-ASCII controller's command functions against an emulated machine and checks
 * three things after a call: the return code, the exact text of the frames sent, and what is left
 * in the library's own state. A test usually sets axis targets, calls a command and then compares
 * the emulator with Nc(), because the two keep separate positions, spindle states and command
 * counts that must agree again afterwards. Some tests call the FramedCn functions directly. Others
 * go through the Nc entry points, which also keep the Dispatch() flags for jogs, feed moves and
 * arcs sent in pieces. Clocks and wait limits are replaced where a test would otherwise have to
 * wait.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "FramedFixture.h"
#include "control/core/PcbFile.h"
#include "platform/profile/Profile.h"

using namespace control::pilot;
using kirvtest::FramedTest;

namespace {

// The length is compared first because the sizes are unsigned: with a tail longer than s, the
// subtraction would wrap to a huge offset. An empty tail matches any string.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// --- State query, errors, motion poll -----------------------------------------------------

TEST_F(FramedTest, StateQueryLetters) {
    // 'P' and 'N' are both answers without an error. For 'E' the result depends on LS10: a number
    // n gives 1000 + n, so 7 gives 1007, while 0 names no error and falls back to the general
    // code.
    struct Case {
        char letter;
        int ls10;
        int expected;
    } cases[] = {{'P', 0, 0}, {'N', 0, 0}, {'E', 0, kErrControllerError}, {'E', 7, 1007}};
    for (const auto& c : cases) {
        emu.SetStateQueryLetter(c.letter);
        emu.SetErrorWords(c.ls10, 0, 0);
        EXPECT_EQ(FramedCnQueryState(), c.expected) << c.letter << c.ls10;
        // 'P' and 'N' both return 0, so the letter left in ReplyText is what tells them apart
        // after the call.
        EXPECT_EQ(Nc().ReplyText[0], c.letter);
    }
}

TEST_F(FramedTest, StateQueryWithUnknownLettersGivesUpAfterTheBound) {
    emu.SetStateQueryLetter('Q');
    // The limit counts queries sent, the first one included: with 5, exactly five LM frames go out
    // before the bad reply is reported.
    FramedState().UnexpectedReplyLimit = 5;
    EXPECT_EQ(FramedCnQueryState(), kErrBadReply);
    EXPECT_EQ(FramesStarting("LM").size(), 5u);
}

TEST_F(FramedTest, SilentControllerTimesOutAfterFourTries) {
    Silence(true);
    EXPECT_EQ(FramedCnQueryState(), kErrTimeout);
}

TEST_F(FramedTest, StatusWordsGive1005UnlessHoming) {
    emu.SetErrorWords(0, 0x4, 0);
    EXPECT_EQ(FramedCnReadError(), 1005);
    emu.SetErrorWords(0, 0, 0x10);
    EXPECT_EQ(FramedCnReadError(), 1005);
    // The status word set above is still there. A non-zero HomingInProgress alone turns the same
    // reading from 1005 into 0.
    FramedState().HomingInProgress = -1;
    EXPECT_EQ(FramedCnReadError(), 0);
    // Homing is still flagged here, so it hides the status words but not an error number. The
    // hexadecimal text 0x1A is 26, which gives 1000 + 26.
    emu.SetReply("LS10", "0x1A");  // automatic base
    EXPECT_EQ(FramedCnReadError(), 1026);
    char buf[8];
    // This call hands back the reply's text unconverted, so the prefix and the letter case must
    // survive.
    EXPECT_EQ(FramedCnReadStatus10(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "0x1A");
}

TEST_F(FramedTest, NotAtRestIsNotFinished) {
    emu.SetStateQueryLetter('N');
    // Starting from -1, which would read as finished, shows that the call writes 0 itself and does
    // not leave the caller's value alone.
    int finished = -1;
    EXPECT_EQ(FramedCnGetMotionState(finished), 0);
    EXPECT_EQ(finished, 0);
    emu.SetStateQueryLetter(0);
    EXPECT_EQ(FramedCnGetMotionState(finished), 0);
    EXPECT_NE(finished, 0);
    EXPECT_NE(Nc().MotionFinished, 0);
}

TEST_F(FramedTest, StalledControllerIsNeverFinished) {
    // With execution held, the controller takes the command but does not carry it out, so its
    // count of executed motions stays behind the count sent.
    emu.SetHoldExecution(true);
    Target('X', 10);
    ASSERT_EQ(FramedCnRapidMove(), 0);
    for (int i = 0; i < 5; ++i) {
        int finished = -1;
        EXPECT_EQ(FramedCnGetMotionState(finished), 0);
        EXPECT_EQ(finished, 0);
    }
    // A poll that fails must still write finished = 0: a caller that looked at the flag alone
    // would otherwise take a lost line for a completed move.
    Silence(true);
    int finished = -1;
    EXPECT_EQ(FramedCnGetMotionState(finished), kErrTimeout);
    EXPECT_EQ(finished, 0);
}

TEST_F(FramedTest, IdleControllerBehindItsCountFinishesAfterThreeSeconds) {
    // The three seconds are measured on the replaced clock, so the test can place its polls
    // exactly without sleeping.
    SetFramedClock(kirvtest::FakeClock);
    kirvtest::g_fakeNow = 1000;
    emu.SetHoldExecution(true);
    Target('X', 10);
    ASSERT_EQ(FramedCnRapidMove(), 0);
    ASSERT_EQ(FramedCnRapidMove(), 0);
    const int sent = Nc().MotionCommandsSent;
    // Two moves were sent and one is now executed. The gap of one would never close by itself,
    // since the other stays held.
    emu.ExecuteMotions(1);
    emu.SetStateQueryLetter('P');  // at rest, one command short
    int finished = -1;
    // The first poll at rest, at 1000, starts the timer. At 2.9 s the move still counts as
    // running; at 1003.0 the full three seconds have passed, so the limit itself already counts as
    // finished.
    for (double t : {0.0, 1.0, 2.9}) {
        kirvtest::g_fakeNow = 1000 + t;
        EXPECT_EQ(FramedCnGetMotionState(finished), 0);
        EXPECT_EQ(finished, 0) << t;
    }
    kirvtest::g_fakeNow = 1003.0;
    EXPECT_EQ(FramedCnGetMotionState(finished), 0);
    EXPECT_NE(finished, 0);
    // Giving up on the missing command also lowers the count sent by one, to what the controller
    // executed. Without that, later moves would be compared with a count the controller can never
    // reach.
    EXPECT_EQ(Nc().MotionCommandsSent, sent - 1);
}

TEST_F(FramedTest, MovingAgainRestartsTheIdleTimer) {
    SetFramedClock(kirvtest::FakeClock);
    kirvtest::g_fakeNow = 0;
    emu.SetHoldExecution(true);
    Target('X', 10);
    ASSERT_EQ(FramedCnRapidMove(), 0);
    emu.SetStateQueryLetter('P');
    int finished = 0;
    EXPECT_EQ(FramedCnGetMotionState(finished), 0);
    emu.SetStateQueryLetter('N');
    // The 'N' at 2 s cancels the rest that began at 0. At 3.5 s the controller has been at rest
    // again for at most 1.5 s, so the move is not finished, although 3.5 s have passed since the
    // first 'P'.
    kirvtest::g_fakeNow = 2;
    EXPECT_EQ(FramedCnGetMotionState(finished), 0);
    emu.SetStateQueryLetter('P');
    kirvtest::g_fakeNow = 3.5;
    EXPECT_EQ(FramedCnGetMotionState(finished), 0);
    EXPECT_EQ(finished, 0);
}

// --- Initialisation -------------------------------------------------------------------------

TEST_F(FramedTest, FullInitialisationSetsUpTheController) {
    // The spindle is set running on both sides, in the library's state and in the emulator, so the
    // checks below show that both were brought to a stop.
    Nc().SpindleState = 1;
    emu.EditMachine([](devices::FramedMachine& m) { m.spindle = 1; });
    ASSERT_EQ(InitCN(true), 0);
    const auto m = emu.Machine();
    EXPECT_EQ(m.resets, 1);
    EXPECT_TRUE(m.started);
    EXPECT_EQ(m.spindle, 0);
    EXPECT_EQ(m.overridePercent, 100);
    EXPECT_TRUE(Sent("PEL1"));
    EXPECT_TRUE(Sent("PEK0"));
    EXPECT_TRUE(Sent("R/M70"));
    EXPECT_NE(FramedState().NcInitialised, 0);
    EXPECT_EQ(Nc().SpindleState, 0);
    EXPECT_NE(Nc().SpindleStopped, 0);
    // A full initialisation makes the first three axes lose their reference (-1); the others are
    // left at 0 and so do not ask for homing.
    for (int i = 0; i < kMachineAxes; ++i) EXPECT_EQ(Nc().axes[i].NotHomed, i < 3 ? -1 : 0) << i;
    int finished = 0;
    EXPECT_EQ(NcGetMotionState(finished), 0);
    EXPECT_NE(finished, 0);
}

TEST_F(FramedTest, InitialisationRehomesAxesTheControllerReports) {
    emu.SetErrorWords(0, 0x1, 0x4);  // X and Z lost
    ASSERT_EQ(InitCN(false), 0);
    // Each axis is named by a bit, in either status word: 0x1 is X and 0x4 is Z. The order is part
    // of the check: Z is homed before X, although X stands in the earlier word. Y is not reported
    // and is left alone.
    EXPECT_EQ(FramesStarting("R/G74"), (std::vector<std::string>{"R/G74Z", "R/G74X"}));
    const auto m = emu.Machine();
    EXPECT_TRUE(m.homed.count('X') && m.homed.at('X'));
    EXPECT_TRUE(m.homed.count('Z') && m.homed.at('Z'));
    EXPECT_FALSE(m.homed.count('Y'));
}

TEST_F(FramedTest, InitialisationGivesUpOnAControllerThatKeepsItsErrorWords) {
    emu.SetErrorWords(0, 0x100, 0);  // W: not configured, never homed
    // No homing can clear the bit of an axis that is not configured, so the wait for the words to
    // clear runs to its limit. The short limit keeps the test quick.
    FramedState().RehomeWaitLimit = 0.2;
    EXPECT_EQ(InitCN(false), 1005);
}

TEST_F(FramedTest, DriveNotReadyStopsTheInitialisation) {
    auto& ext = Nc().cfg.machine.extension;
    ext.value16 = 1;
    ext.ints[0] = 20;   // X drive ready when input 20 is active
    ext.ints[1] = -21;  // Y drive at fault when input 21 is active
    // Both drives are ready in this state: X needs its input active, while Y, with the negative
    // number, needs its input inactive.
    emu.SetInput(20, true);
    emu.SetInput(21, false);
    EXPECT_EQ(InitCN(true), 0);
    emu.SetInput(21, true);
    // The first initialisation succeeded and left the flag set. Clearing it makes the check below
    // show that a refused initialisation does not set it.
    FramedState().NcInitialised = 0;
    EXPECT_EQ(InitCN(true), 288);
    EXPECT_EQ(FramedState().NcInitialised, 0);
    EXPECT_EQ(Nc().axes[AxX].NotHomed, -1);
}

TEST_F(FramedTest, FirmwareVersionIsReadOnModelTwo) {
    Nc().cfg.machine.controllerType = 2;
    emu.EditMachine([](devices::FramedMachine& m) { m.firmware = "V9.2"; });
    ASSERT_EQ(InitCN(true), 0);
    EXPECT_FLOAT_EQ(FramedState().FirmwareVersion, 9.2f);
}

TEST_F(FramedTest, FailedSpindleStopIsReported) {
    // The spindle is stopped by an auxiliary program that fails.
    struct FailingAux : kirvtest::TestOps {
        // Claims that an auxiliary program exists for switching output 0 off, so the spindle stop
        // goes through RunAuxProgram and meets its error 401.
        bool AuxProgramDefined(int n, bool activation) override { return n == 0 && !activation; }
        int RunAuxProgram(int, bool) override { return 401; }
    } aux;
    InstallNcDispatch(&aux);
    Nc().SpindleState = 1;
    EXPECT_EQ(InitCN(false), 401);
    // The spindle was not stopped, so the state must go on saying that it turns.
    EXPECT_EQ(Nc().SpindleState, 1);
    EXPECT_EQ(NcInit(false), 401);
    // The dispatch was given the address of a local object. The fixture's own operations go back
    // in before that object leaves scope, so nothing later calls through it.
    InstallNcDispatch(&ops);
}

TEST_F(FramedTest, ReinitAfterDoorOpenedRunsTheFullInitialisation) {
    ASSERT_EQ(InitCN(true), 0);
    auto& m = Nc().cfg.machine;
    // Bit 4 of the flags switches the door check on, and librarySetting88 gives the input to read.
    // Without the bit an open door is not reported.
    m.flags |= 1u << 4;
    m.librarySetting88 = 12;
    emu.SetDoorOpen(true);
    int open = 0;
    EXPECT_EQ(FramedCnCheckDoor(&open), 245);
    EXPECT_NE(open, 0);
    // The door check itself raises this flag. It stays up while the door is open and goes down
    // once FramedCnReinit has gone through.
    EXPECT_NE(FramedState().ReinitNeeded, 0);
    EXPECT_EQ(FramedCnReinit(), 245);  // still open: nothing is started
    emu.SetDoorOpen(false);
    const int resetsBefore = emu.Machine().resets;
    EXPECT_EQ(FramedCnReinit(), 0);
    EXPECT_EQ(emu.Machine().resets, resetsBefore + 1);
    EXPECT_EQ(FramedState().ReinitNeeded, 0);
}

// --- Positions ----------------------------------------------------------------------------

TEST_F(FramedTest, PositionReadConvertsControllerCounts) {
    emu.SetPosition('Y', 123.45);
    Nc().axes[AxY].Origin = 20;
    float pos = 0, rel = 0;
    ASSERT_EQ(FramedCnReadPosition("Y", pos, &rel), 0);
    // The tolerance is one controller count, 0.0125 mm. The second value is the position less the
    // axis origin: 123.45 - 20 = 103.45.
    EXPECT_NEAR(pos, 123.45, 0.0125);
    EXPECT_NEAR(rel, 103.45, 0.0125);
    EXPECT_EQ(FramedCnReadPosition("Q", pos, nullptr), kErrUnknownAxis);
    Nc().axes[AxY].Factor = 0;
    EXPECT_EQ(FramedCnReadPosition("y", pos, nullptr), kErrTravelUndefined);
    Nc().cfg.framedAxes[AxY].denominator = 0;
    // Factor is still 0 from the check before, so getting 102 here shows that the denominator is
    // tested first.
    EXPECT_EQ(FramedCnReadPosition("Y", pos, nullptr), 102);
}

TEST_F(FramedTest, PositionReplyThatIsNoNumberIsNotAPosition) {
    emu.SetReply("LIX", "abc");
    float pos = 0;
    EXPECT_EQ(FramedCnReadPosition("X", pos, nullptr), kErrBadReply);
}

// --- Moves ----------------------------------------------------------------------------------

TEST_F(FramedTest, RapidMoveNeutralisesTheOverrideAndMoves) {
    // The override belongs to feed moves. The rapid sets the controller to 100 but leaves this 0.5
    // in place, which is how the next feed move knows to send PO50.
    Nc().FeedOverride = 0.5f;
    Target('X', 10);
    Target('Y', 20.5f);
    ASSERT_EQ(NcRapidMove(), 0);
    EXPECT_TRUE(Sent("PO100"));
    EXPECT_TRUE(Sent("R/G00X10Y20.5"));
    EXPECT_DOUBLE_EQ(emu.Position('X'), 10);
    EXPECT_DOUBLE_EQ(emu.Position('Y'), 20.5);
    EXPECT_EQ(Dispatch().InFeedMove, 0);
    // The next feed move brings the override back.
    ClearTargets();
    Target('Z', 5);
    ASSERT_EQ(NcFeedMove(), 0);
    EXPECT_TRUE(Sent("PO50"));
    EXPECT_EQ(emu.Machine().overridePercent, 50);
    EXPECT_DOUBLE_EQ(emu.Position('Z'), 5);
}

TEST_F(FramedTest, FeedMoveSendsG01AndTheFeedOnlyWhenNeeded) {
    Target('X', 30);
    ASSERT_EQ(FramedCnFeedMove(), 0);
    // 600 mm/min with 0.0125 mm per count: 800 counts per second.
    EXPECT_EQ(Frames().back(), "R/G01F800X30");
    EXPECT_DOUBLE_EQ(emu.Machine().feed, 800);
    // With CurrentCommand at 1 the controller is already in G01, and the feed has not changed, so
    // both words are left out and the frame carries just the axis.
    Nc().CurrentCommand = 1;
    Target('X', 40);
    ASSERT_EQ(FramedCnFeedMove(), 0);
    EXPECT_EQ(Frames().back(), "R/X40");
    // 1200 mm/min is 20 mm/s, and at 0.0125 mm per count that makes 1600 counts per second. The
    // feed word returns because the value changed; G01 does not.
    Nc().ProgrammedFeed = 1200;
    Target('X', 50);
    ASSERT_EQ(FramedCnFeedMove(), 0);
    EXPECT_EQ(Frames().back(), "R/F1600X50");
    EXPECT_DOUBLE_EQ(emu.Position('X'), 50);
}

// The slowest feed a program may give goes out as a feed, never as "F0"; one the controller
// would be given as 0 (1e-30 mm/min) leaves the feed in force as it was.
TEST_F(FramedTest, TheSlowestFeedGoesOutAsAFeed) {
    ASSERT_EQ(SetProgrammedFeed(control::kSlowestFeed, true), 0);
    Target('X', 1);
    ASSERT_EQ(FramedCnFeedMove(), 0);
    // 1 mm/min with 0.0125 mm per count: 1.333 counts per second.
    EXPECT_EQ(Frames().back(), "R/G01F1.333X1");
    Nc().CurrentCommand = 1;
    ASSERT_EQ(SetProgrammedFeed(1e-30f, true), 0);
    Target('X', 1.01f);
    ASSERT_EQ(FramedCnFeedMove(), 0);
    EXPECT_EQ(Frames().back(), "R/X1.01");
}

// A feed word that went out with a move the controller never took is sent again with the next
// move: the controller must not keep running at the old feed.
TEST_F(FramedTest, FeedOfAMoveTheControllerNeverTookIsSentAgain) {
    Nc().CurrentCommand = 1;
    Target('X', 30);
    ASSERT_EQ(FramedCnFeedMove(), 0);
    Nc().ProgrammedFeed = 1200;
    Silence(true);
    Target('X', 40);
    // The timeout must not leave 1600 noted as the feed in force. If it did, the retry would go
    // out as R/X40 and the machine would cut on at 800.
    EXPECT_EQ(FramedCnFeedMove(), kErrTimeout);
    Silence(false);
    Target('X', 40);
    ASSERT_EQ(FramedCnFeedMove(), 0);
    EXPECT_EQ(Frames().back(), "R/F1600X40");
    EXPECT_DOUBLE_EQ(emu.Machine().feed, 1600);
}

TEST_F(FramedTest, FeedMoveWithoutAxesStandsOnX) {
    // With no target set, the frame still needs an axis word. X is sent to where it already
    // stands, so nothing moves.
    Nc().axes[AxX].Position = 5;
    ASSERT_EQ(FramedCnFeedMove(), 0);
    EXPECT_TRUE(EndsWith(Frames().back(), "X5.000")) << Frames().back();
}

TEST_F(FramedTest, TargetsBeyondTheTravelAreNotSent) {
    Target('X', 400);
    // The frame count shows that the travel is checked before anything goes out, a feed or
    // override included.
    const size_t before = Frames().size();
    EXPECT_EQ(FramedCnFeedMove(), kErrBeyondTravel);
    EXPECT_EQ(Frames().size(), before);
}

TEST_F(FramedTest, ContinuousPathWords) {
    Nc().NonStop = -1;
    Nc().NonStopDepth = 1;
    // The pending flag puts G62 in front of the next move. Once the depth is back at 0, the move
    // after it carries G60, which ends the continuous path and clears NonStop.
    FramedState().NonStopStartPending = -1;
    Target('X', 1);
    ASSERT_EQ(FramedCnFeedMove(), 0);
    EXPECT_EQ(Frames().back().substr(0, 8), "R/G62G01");
    EXPECT_TRUE(emu.Machine().continuousPath);
    Nc().NonStopDepth = 0;
    Target('X', 2);
    ASSERT_EQ(FramedCnFeedMove(), 0);
    EXPECT_EQ(Frames().back().substr(0, 5), "R/G60");
    EXPECT_EQ(Nc().NonStop, 0);
    EXPECT_FALSE(emu.Machine().continuousPath);
}

TEST_F(FramedTest, PositioningChecksStateFirst) {
    Target('Z', 12);
    // The first argument picks the kind of move: true sends a rapid (G00), false a feed move (G01
    // with its feed).
    ASSERT_EQ(NcPositionAxes(true, false), 0);
    EXPECT_EQ(Frames().back(), "R/G00Z12");
    Target('Z', 2);
    ASSERT_EQ(NcPositionAxes(false, false), 0);
    EXPECT_EQ(Frames().back(), "R/G01F800Z2");
    EXPECT_DOUBLE_EQ(emu.Position('Z'), 2);
    Silence(true);
    EXPECT_EQ(NcPositionAxes(true, false), kErrTimeout);
}

TEST_F(FramedTest, PointSeries) {
    EXPECT_EQ(FramedCnPointSeries(0, nullptr), 0);
    EXPECT_EQ(FramedCnPointSeries(2, nullptr), 208);
    // Points are X, Y pairs, so three points take six floats. The first frame opens the path and
    // carries G01 and the feed, the middle one has coordinates alone, and the last closes the path
    // with G60.
    const float pts[] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(FramedCnPointSeries(3, pts), 0);
    const auto moves = FramesStarting("R/");
    ASSERT_GE(moves.size(), 3u);
    EXPECT_EQ(moves[moves.size() - 3], "R/G62G01F800X1Y2");
    EXPECT_EQ(moves[moves.size() - 2], "R/X3Y4");
    EXPECT_EQ(moves[moves.size() - 1], "R/G60X5Y6");
    EXPECT_DOUBLE_EQ(emu.Position('X'), 5);
    EXPECT_DOUBLE_EQ(emu.Position('Y'), 6);
    EXPECT_FLOAT_EQ(Nc().axes[AxY].Position, 6);
    EXPECT_EQ(Nc().NonStop, 0);
}

TEST_F(FramedTest, FunctionsDwellAndSpindleSpeed) {
    EXPECT_EQ(FramedCnMFunction(8), 0);
    EXPECT_EQ(Frames().back(), "R/M08");
    EXPECT_EQ(FramedCnGFunction(-1), 2);
    EXPECT_EQ(FramedCnDwell(1.5f), 0);
    EXPECT_EQ(Frames().back(), "R/G04T1.500000");
    // A value that is no number is refused before sending: the emulator's list of dwells below
    // holds the 1.5 alone.
    EXPECT_EQ(FramedCnDwell(NAN), kErrBadNumber);
    const auto m = emu.Machine();
    EXPECT_EQ(m.mFunctions, std::vector<int>{8});
    EXPECT_EQ(m.dwells, std::vector<double>{1.5});
    // The word is the speed divided by 20, cut to a whole number and held at 1000: 12345 gives
    // 617.25, so 617; 19 gives 0.95, so 0; 30000 would give 1500 and is held at 1000.
    struct Case { int rpm, word; } cases[] = {{20000, 1000}, {30000, 1000}, {19, 0}, {12345, 617}};
    for (const auto& c : cases) {
        ASSERT_EQ(FramedCnSetSpindleSpeed(c.rpm), 0);
        EXPECT_EQ(emu.Machine().spindleSpeedWord, c.word) << c.rpm;
    }
}

TEST_F(FramedTest, SpindleTextsDriveTheSpindle) {
    ASSERT_EQ(NcSpindleCounterClockwise(), 0);
    EXPECT_EQ(emu.Machine().spindle, 2);
    ASSERT_EQ(NcSpindleStop(), 0);
    EXPECT_EQ(emu.Machine().spindle, 0);
    ASSERT_EQ(NcSpindleClockwise(), 0);  // direct mode: no wait
    EXPECT_EQ(emu.Machine().spindle, 1);
}

TEST_F(FramedTest, HomingNamesOnlyMachineAxes) {
    emu.SetPosition('X', 50);
    ASSERT_EQ(FramedCnHome("XY"), 0);
    // The flag stays up after the homing command returns; the poll that finds the motion finished
    // takes it down.
    EXPECT_NE(FramedState().HomingInProgress, 0);
    const auto m = emu.Machine();
    EXPECT_TRUE(m.homed.at('X'));
    EXPECT_TRUE(m.homed.at('Y'));
    EXPECT_DOUBLE_EQ(m.Pos('X'), 0);
    int finished = 0;
    ASSERT_EQ(FramedCnGetMotionState(finished), 0);
    EXPECT_NE(finished, 0);
    EXPECT_EQ(FramedState().HomingInProgress, 0);
    const size_t before = Frames().size();
    // One bad character refuses the whole list: X is valid, yet no homing frame goes out for it.
    EXPECT_EQ(FramedCnHome("X;"), kErrUnknownAxis);
    EXPECT_EQ(Frames().size(), before);
}

// --- Jog ------------------------------------------------------------------------------------

TEST_F(FramedTest, JogDownOnZStopsAtAFifthOfItsTravel) {
    // The library's position and the emulator's are set separately and must match, or the jog
    // would be worked out from a place where the machine does not stand.
    Nc().axes[AxZ].Position = 50;
    emu.SetPosition('Z', 50);
    ASSERT_EQ(NcJog('Z', 0, 0, 0, 900), 0);
    EXPECT_EQ(Dispatch().JogActive, -1);
    // Travel -1..90: lower end + 0.2 * 91 = 17.2.
    const std::string jog = FramesStarting("B/G01").back();
    EXPECT_NE(jog.find("Z17.2"), std::string::npos) << jog;
    EXPECT_NE(jog.find("X0Y0"), std::string::npos) << jog;
    EXPECT_TRUE(emu.Machine().jogging);
    EXPECT_EQ(emu.Machine().overridePercent, 100);

    // Makes the emulated jog cover 10 mm before the stop: 50 - 10 = 40, well short of the 17.2 it
    // was sent to. The stop must then take the real position back into the library, not the jog's
    // target.
    emu.EditMachine([](devices::FramedMachine& m) { m.jogDistance = 10; });
    ASSERT_EQ(NcStopJog(), 0);
    EXPECT_EQ(Dispatch().JogActive, 0);
    EXPECT_FALSE(emu.Machine().jogging);
    EXPECT_DOUBLE_EQ(emu.Position('Z'), 40);
    EXPECT_NEAR(Nc().axes[AxZ].Position, 40, 0.0125);
    EXPECT_TRUE(Sent("BSS"));
    EXPECT_TRUE(Sent("M14"));
    EXPECT_EQ(FramesStarting("R/G01").back().substr(0, 5), "R/G01");
}

TEST_F(FramedTest, JogOfAnUnknownAxisSendsNothing) {
    const size_t before = Frames().size();
    EXPECT_EQ(FramedCnJogStart('Q', 1, 0, 0, 100), kErrUnknownAxis);
    // The second axis is checked before the valid first one is started, so a bad pair does not set
    // X moving.
    EXPECT_EQ(FramedCnJogStart('X', 1, '?', 0, 100), kErrUnknownAxis);
    EXPECT_EQ(Frames().size(), before);
}

TEST_F(FramedTest, JogStopGivesUpOnAControllerThatNeverRests) {
    ASSERT_EQ(FramedCnJogStart('X', 1, 0, 0, 100), 0);
    emu.SetStateQueryLetter('N');
    FramedState().BusyPollLimit = 0.2;
    EXPECT_EQ(FramedCnJogStop(), kPositioningNotFinished);
}

// The stop is the first send after a lost acknowledgement: it finds the loss, and still
// reaches the controller; the move whose acknowledgement was lost is not sent twice.
// The waits stay long: the stop's own acknowledgement comes after the one lost.
TEST_F(FramedTest, StopGoesOutAfterALostAcknowledgement) {
    Nc().ExecutorBusy = -1;
    emu.DropNextAcks(1);
    Target('X', 30);
    // With ExecutorBusy set, the move returns 0 although its acknowledgement is lost. The loss is
    // left for the next send to find.
    ASSERT_EQ(FramedCnFeedMove(), 0);
    Nc().ExecutorBusy = 0;
    for (auto& a : Nc().axes) a.NotHomed = -1;  // as the run leaves it after a line fault
    EXPECT_EQ(NcStopJog(), 0);
    EXPECT_TRUE(Sent("BSS"));
    const auto frames = Frames();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "R/G01F800X30"), 1);
    EXPECT_EQ(Nc().AckPending, 0);
}

// --- Move until input -------------------------------------------------------------------------

TEST_F(FramedTest, MoveUntilInputStopsAtTheProbe) {
    emu.SetPosition('Z', 60);
    Nc().axes[AxZ].Position = 60;
    // Input 6 becomes active as Z comes down to 7.5, above the programmed target of 0.
    emu.EditMachine([](devices::FramedMachine& m) { m.triggers[6] = {'Z', 7.5}; });
    Target('Z', 0);
    int rc = NcMoveUntilInput(false, 6, 120);
    int calls = 1;
    // The move is carried on over repeated calls with the same arguments, each returning
    // kCallAgain until it ends. The bound keeps a move that never ends from hanging the test.
    while (rc == kCallAgain && calls < 50) {
        rc = NcMoveUntilInput(false, 6, 120);
        ++calls;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_NE(Frames().end(), std::find_if(Frames().begin(), Frames().end(),
                                            [](const std::string& f) { return EndsWith(f, "Z0M51E6"); }));
    EXPECT_DOUBLE_EQ(emu.Position('Z'), 7.5);
    // The library must hold the height where the probe stopped the axis, not the target 0; later
    // moves start from this value.
    EXPECT_NEAR(Nc().axes[AxZ].Position, 7.5, 0.0125);
    EXPECT_EQ(emu.Machine().stopsOnInput, 1);
    // The probe is now touching: the same move cannot start.
    EXPECT_EQ(NcMoveUntilInput(false, 6, 120), 250);
}

// --- Arcs -----------------------------------------------------------------------------------

TEST_F(FramedTest, ArcEndingWhereItStartsIsAFullCircle) {
    Nc().axes[AxX].Position = 10;
    Nc().axes[AxY].Position = 10;
    emu.SetPosition('X', 10);
    emu.SetPosition('Y', 10);
    Target('X', 10);
    Target('Y', 10);
    Target('I', 20);
    Target('J', 10);
    ASSERT_EQ(FramedCnArcMove(true), 0);
    EXPECT_EQ(Frames().back(), "R/G02ARC360MPX20Y10") << Frames().back();
    const auto arcs = emu.Machine().arcs;
    ASSERT_EQ(arcs.size(), 1u);
    EXPECT_TRUE(arcs[0].fullCircle);
    EXPECT_TRUE(arcs[0].clockwise);
    EXPECT_DOUBLE_EQ(arcs[0].centreX, 20);
}

TEST_F(FramedTest, HelixOfTwoAndAHalfTurnsIsThreePieces) {
    Nc().axes[AxZ].Position = 30;
    emu.SetPosition('Z', 30);
    Nc().CurrentCommand = 1;
    Target('X', 20);
    Target('Y', 0);
    Target('I', 10);
    Target('J', 0);
    Target('Z', 5);
    Target('K', 10);
    Nc().cfg.machine.controllerType = 2;
    // From this version the controller is given real arcs. Z goes from 30 to 5 with a pitch of 10,
    // so 25 / 10 = 2.5 turns: two full circles ending at 20 and 10, then a half turn to 5.
    FramedState().FirmwareVersion = 9.5f;
    ASSERT_EQ(FramedCnArcMove(false), 0);
    const auto arcs = emu.Machine().arcs;
    ASSERT_EQ(arcs.size(), 3u);
    EXPECT_TRUE(arcs[0].fullCircle);
    EXPECT_TRUE(arcs[1].fullCircle);
    EXPECT_FALSE(arcs[2].fullCircle);
    EXPECT_DOUBLE_EQ(arcs[0].z, 20);
    EXPECT_DOUBLE_EQ(arcs[1].z, 10);
    EXPECT_DOUBLE_EQ(arcs[2].z, 5);
    EXPECT_DOUBLE_EQ(arcs[2].x, 20);
    EXPECT_EQ(ops.begins, 1);
    // The pieces go out with intermediate Z heights, so the caller's own target has to be put back
    // afterwards.
    EXPECT_NE(Nc().TargetPoint[AxZ].set, 0);  // restored
    EXPECT_NE(Frames().back().find("MPX10Y0"), std::string::npos) << Frames().back();
}

// Helices run by the controller: whole turns only where the pitch fits the Z travel, each
// turn advancing its share of the travel, and the last piece ending on the target Z.
TEST_F(FramedTest, HelixTurnsFollowTheEndPoint) {
    // The pitch counts when whole turns plus the arc's own part make up the Z travel. Two and a
    // quarter turns at 1 give 2.25, which is 30 - 27.75, so three pieces go out. At 0.3, three and
    // a quarter turns give 0.975 for a travel of 1, so the pitch is dropped and one quarter arc
    // takes all of it.
    struct Case {
        const char* name;
        float xe, ye;      // end (start 30, 20; centre 20, 20)
        float z;           // from 30
        float k;           // 0: no pitch
        std::vector<double> pieceZ;
        size_t lastFull;   // pieces run as full circles
    } cases[] = {
        {"quarter without pitch", 20, 30, 29, 0, {29}, 0},
        {"quarter, pitch off the travel", 20, 30, 29, 0.3f, {29}, 0},
        {"two turns and a quarter", 20, 30, 27.75f, 1, {29, 28, 27.75}, 2},
        {"closed without pitch", 30, 20, 29, 0, {29}, 1},
        {"closed, three turns", 30, 20, 27, 1, {29, 28, 27}, 3},
    };
    for (const Case& c : cases) {
        emu.EditMachine([](devices::FramedMachine& m) { m.arcs.clear(); });
        for (char a : {'X', 'Y', 'Z'}) emu.SetPosition(a, a == 'X' ? 30 : a == 'Y' ? 20 : 30);
        Nc().axes[AxX].Position = 30;
        Nc().axes[AxY].Position = 20;
        Nc().axes[AxZ].Position = 30;
        // Targets would carry over between cases: the K of "two turns and a quarter" would
        // otherwise give "closed without pitch" a pitch.
        ClearTargets();
        Target('X', c.xe);
        Target('Y', c.ye);
        Target('I', 20);
        Target('J', 20);
        Target('Z', c.z);
        if (c.k != 0) Target('K', c.k);
        ASSERT_EQ(FramedCnArcMove(false), 0) << c.name;
        const auto arcs = emu.Machine().arcs;
        ASSERT_EQ(arcs.size(), c.pieceZ.size()) << c.name;
        for (size_t i = 0; i < arcs.size(); ++i) {
            EXPECT_NEAR(arcs[i].z, c.pieceZ[i], 1e-3) << c.name << " piece " << i;
            // The full circles come first, so a piece is full exactly while its index is below
            // lastFull; an open arc leaves its partial turn for last.
            EXPECT_EQ(arcs[i].fullCircle, i < c.lastFull) << c.name << " piece " << i;
        }
        EXPECT_NEAR(emu.Position('X'), c.xe, 1e-3) << c.name;
        EXPECT_NEAR(emu.Position('Y'), c.ye, 1e-3) << c.name;
    }
}

TEST_F(FramedTest, ArcDirectionFollowsReversedAxes) {
    // Reversing one axis of the plane mirrors it, so a clockwise arc has to be sent as
    // counter-clockwise to cut the same shape.
    Nc().cfg.machine.axes[AxX].flags |= control::kAxisHomeNegative;
    Target('X', 5);
    Target('I', 2);
    Target('J', 0);
    ASSERT_EQ(FramedCnArcMove(true), 0);
    EXPECT_FALSE(emu.Machine().arcs.back().clockwise);
}

TEST_F(FramedTest, ArcWithoutCentreIsRefused) {
    Target('X', 5);
    // The two layers report a missing centre with different codes, so a caller has to compare with
    // the one belonging to the function it called.
    EXPECT_EQ(FramedCnArcMove(true), kErrArcCentre);
    EXPECT_EQ(NcArcMove(true), kErrArcCentreUndefined);
    EXPECT_TRUE(emu.Machine().arcs.empty());
}

TEST_F(FramedTest, OldFirmwareGetsArcsAsShortMoves) {
    Nc().cfg.machine.controllerType = 2;
    FramedState().FirmwareVersion = 9.3f;
    Target('X', 20);
    Target('Y', 0);
    Target('I', 10);
    Target('J', 0);
    Nc().ProgrammedFeed = 6000;
    auto& m = Nc().cfg.machine;
    m.flags |= 1u << 4;
    m.librarySetting88 = 12;
    Nc().DoorCheckPending = -1;
    // The first call starts the arc, checks the door and lowers the feed for the radius. The calls
    // that follow send the remaining pieces without reading the door input again, and the last one
    // restores the feed of 6000.
    int rc = NcArcMove(true);
    ASSERT_EQ(rc, kCallAgain);
    EXPECT_EQ(Dispatch().ArcDispatchState, kCallAgain);
    EXPECT_LT(Nc().ProgrammedFeed, 6000);  // limited for the radius while the pieces go out
    EXPECT_EQ(FramesStarting("LE12").size(), 1u);
    for (int i = 0; i < 10000 && rc == kCallAgain; ++i) rc = NcArcMove(true);  // no door check again
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(FramesStarting("LE12").size(), 1u);
    EXPECT_FLOAT_EQ(Nc().ProgrammedFeed, 6000);
    EXPECT_TRUE(emu.Machine().arcs.empty());
    EXPECT_GT(emu.Machine().executedMoves, 10);
    EXPECT_NEAR(emu.Position('X'), 20, 0.01);
    EXPECT_NEAR(emu.Position('Y'), 0, 0.01);
}

// --- Door -----------------------------------------------------------------------------------

TEST_F(FramedTest, DoorCheckFollowsTheConfiguredInput) {
    auto& m = Nc().cfg.machine;
    // A negative number means that the door is open while the input is active.
    m.librarySetting88 = -30;  // door open while input 30 is active
    emu.SetDoorInput(-30);
    emu.SetDoorOpen(true);
    int open = 0;
    EXPECT_EQ(FramedCnCheckDoor(&open), 0);  // option off
    m.flags |= 1u << 4;
    EXPECT_EQ(FramedCnCheckDoor(&open), 245);
    EXPECT_NE(open, 0);
    emu.SetDoorOpen(false);
    EXPECT_EQ(FramedCnCheckDoor(&open), 0);
    EXPECT_EQ(open, 0);
}

TEST_F(FramedTest, WithoutAControllerNothingIsSent) {
    Nc().NoController = -1;
    // Drops what the fixture's setup sent, so the empty log at the end speaks for this test's
    // calls alone.
    emu.ClearLogs();
    int finished = 0;
    EXPECT_EQ(FramedCnGetMotionState(finished), 0);
    EXPECT_NE(finished, 0);
    Target('X', 3);
    EXPECT_EQ(FramedCnFeedMove(), 0);
    float pos = 0;
    // With no controller to ask, the position read returns the library's own value.
    Nc().axes[AxX].Position = 3;
    EXPECT_EQ(FramedCnReadPosition("X", pos, nullptr), 0);
    EXPECT_FLOAT_EQ(pos, 3);
    EXPECT_TRUE(emu.AcceptedFrames().empty());
}
