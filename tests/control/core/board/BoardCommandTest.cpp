// The library binding, the command primitive in both transports and the axis primitives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BoardFixture.h"

namespace boardtest {
namespace {

using Strings = std::vector<std::string>;

// The commands without the status reads, whose number depends on the timing.
Strings Sent(const devices::BoardEmulator& e) {
    Strings out;
    for (const std::string& c : e.Commands())
        if (c != "RDS") out.push_back(c);
    return out;
}

// This runs on BoardScope rather than BoardTest: no emulator is started and nothing is bound
// beforehand, so each failed binding is seen from a clean state.
TEST_F(BoardScope, LibraryBindingReportsTheMissingStep) {
    int step = -1;
    BoardApp().programFolder = dir_.string();  // no library there
    EXPECT_EQ(BindBoardDll(&step), -1);
    // The step tells how far the binding got: 0 when the folder holds no library, 2 with the
    // partial one, against the 9 that the fixture expects of a full binding.
    EXPECT_EQ(step, 0);
    BoardApp().programFolder = BOARD_PARTIAL_LIBRARY_DIR;
    EXPECT_EQ(BindBoardDll(&step), -1);
    EXPECT_EQ(step, 2);
    EXPECT_EQ(BoardState().libraryModule, nullptr);
    // Without a bound library a command fails instead of crashing.
    std::lock_guard<std::recursive_mutex> l(BoardLock());
    // BoardScope has no Command helper, so the lock is taken by hand here.
    EXPECT_EQ(BoardCommand("RVR", nullptr), BoardErrLibrary);
}

TEST_F(BoardTest, RepliesHoldingErrorAreRefusedInBothTransports) {
    for (bool library : {true, false}) {
        SCOPED_TRACE(library ? "library" : "own link");
        if (!library) {
            // The library gives up the port before the own link opens the same one; libraryMode is
            // cleared last, and from then on Command goes through the own link.
            ASSERT_EQ(BoardLibKillCom(), 0);
            ASSERT_EQ(OpenSerialPort(kPort, 19200, 8, 0, false, 0), 0);
            BoardState().libraryMode = false;
        }
        std::string reply;
        EXPECT_EQ(Command("XYZ", &reply), BoardErrRefused);
        // A refusal still hands over the whole reply, prompt included.
        EXPECT_EQ(reply, "Error\r\n>");
        EXPECT_EQ(Command("XYZ", nullptr), 0);  // without a reply text nothing is examined
        EXPECT_EQ(Command("RXCP", &reply), 0);
        EXPECT_EQ(reply.back(), '>');
    }
}

TEST_F(BoardTest, SilentBoardTimesOutOnTheOwnLink) {
    ASSERT_EQ(BoardLibKillCom(), 0);
    ASSERT_EQ(OpenSerialPort(kPort, 19200, 8, 0, false, 0), 0);
    BoardState().libraryMode = false;
    emu.SetStalled(true);
    // A marker text, to show that a timeout leaves the caller's string untouched.
    std::string reply = "kept";
    EXPECT_EQ(Command("RCP", &reply), LinkErrTimeout);
    EXPECT_EQ(reply, "kept");
}

TEST_F(BoardTest, HomeAndIndexSearchesSendTheirCommandsInOrder) {
    BoardState().stepsPerMm[2] = 320.0f;
    Settings().WriteString(kSectionParam, "VPOM", "700");
    ASSERT_EQ(BoardStartHomeSearch("Z"), 0);
    // The speed follows from the two values set above: 700 × 320 / 60 = 3733.3, sent as 3733.
    EXPECT_EQ(emu.Commands(), (Strings{"SZMM2", "SZSV3733", "SZSS400", "SZLA120000", "SZLD120000", "BZ"}));
    emu.ClearCommands();
    ASSERT_EQ(BoardStartIndexSearch("X"), 0);
    EXPECT_EQ(emu.Commands(), (Strings{"SXMM29", "SXSV400", "BX"}));
    // The first failure stops the sequence.
    emu.ClearCommands();
    emu.SetReply("SXSV400", "Error");
    EXPECT_EQ(BoardStartIndexSearch("X"), BoardErrRefused);
    // BX is missing: the search is not started once a setting has been refused.
    EXPECT_EQ(emu.Commands(), (Strings{"SXMM29", "SXSV400"}));
}

TEST_F(BoardTest, MoveToStepsSendsTheAxisCommandsAndWaitsForRest) {
    // The arguments are pairs of axis and target in steps; an axis of -1 leaves its pair unused.
    ASSERT_EQ(BoardMoveToSteps(0, 115, -1, 0, -1, 0, false), 0);
    EXPECT_EQ(Sent(emu), (Strings{"SXMM0", "SXRP0", "SXLV400", "SXAP115", "BX"}));
    // The counter is already at the target when the call returns, which shows the wait for rest.
    EXPECT_EQ(emu.Machine().counter[0], 115);
    emu.ClearCommands();
    BoardState().jogSpeedText[1] = "900";
    BoardState().jogSpeedText[2] = "800";
    ASSERT_EQ(BoardMoveToSteps(2, -5, 1, 7, -1, 0, true), 0);
    // Commands are grouped by kind, not by axis, so both axes are fully set before BZ and BY. The
    // speeds now come from jogSpeedText, indexed by axis: 800 for Z, 900 for Y.
    EXPECT_EQ(Sent(emu), (Strings{"SZMM0", "SYMM0", "SZRP0", "SYRP0", "SZLV800", "SYLV900", "SZAP-5", "SYAP7", "BZ", "BY"}));
}

TEST_F(BoardTest, FailedMovesStopTheAxesAndAskForAHoming) {
    struct Case {
        const char* name;
        std::function<void(devices::BoardEmulator&)> fault;
        int error;
    };
    const Case cases[] = {
        {"motion fault of Y", [](devices::BoardEmulator& e) { e.FaultAxis(1); }, BoardErrMotionFault},
        // The time of 12 polls on the clock, however many the driver's pauses allow.
        {"axis never at rest", [](devices::BoardEmulator& e) { e.SetMoveTimeMs(60000); }, BoardErrMoveTimeout},
        {"refused command", [](devices::BoardEmulator& e) { e.SetReply("SYAP7", "Error"); }, BoardErrRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed for each case, so that the 1 read below can only come from this failed move.
        Settings().WriteInt(kSectionParam, "PomNecessaire", 0);
        emu.ClearCommands();
        c.fault(emu);
        // Target 7 on axis 1 produces the SYAP7 that the last case has refused.
        EXPECT_EQ(BoardMoveToSteps(1, 7, -1, 0, -1, 0, false), c.error);
        // The status reads between the hold and the kill are the wait for rest.
        Strings sent = emu.Commands();
        sent.erase(std::remove(sent.begin(), sent.end(), "RDS"), sent.end());
        // Stops the test before size() - 2 could wrap around on a shorter list.
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[sent.size() - 2], "EC");
        EXPECT_EQ(sent.back(), "K");
        EXPECT_EQ(Settings().GetInt(kSectionParam, "PomNecessaire", 0), 1);
        // The cases share one emulator, so the faults are undone here; a move time left at 60000
        // ms would carry over into the next case.
        emu.SetMoveTimeMs(5);
        emu.SetReply("SYAP7", "");
        emu.EditMachine([](devices::BoardMachine& m) { m.axisState[1] = 0; });
    }
}

TEST_F(BoardTest, DriveOutputFollowsTheSwitch) {
    ASSERT_EQ(BoardSwitchDriveOutput(false), 0);
    // The output is inverted: switching the drives off sets output 16, switching them on clears
    // it.
    EXPECT_TRUE(emu.Machine().outputs[16]);
    ASSERT_EQ(BoardSwitchDriveOutput(true), 0);
    EXPECT_FALSE(emu.Machine().outputs[16]);
}

}  // namespace
}  // namespace boardtest
