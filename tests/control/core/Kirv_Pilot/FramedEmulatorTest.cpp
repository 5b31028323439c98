// The emulator's machine model, as the controller library sees it over the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LinkFixture.h"
#include "control/core/Kirv_Pilot/FramedLink.h"
#include "control/core/Kirv_Pilot/NcCodes.h"

using namespace control::pilot;
using kirvtest::LinkTest;

namespace {

// Runs one query as a complete exchange. A failed exchange is reported with the command text but
// does not end the test, so the caller still compares whatever the reply then holds.
std::string Ask(const std::string& command) {
    std::string reply;
    EXPECT_EQ(FramedCnExchange(command, reply), 0) << command;
    return reply;
}

}  // namespace

TEST_F(LinkTest, StateLetterFollowsTheMachine) {
    EXPECT_EQ(Ask("LM"), "P");
    // While execution is held the move is accepted but not run: the letter is N and X stays 0
    // until ExecuteMotions(1) carries it out and X becomes 5.
    emu.SetHoldExecution(true);
    ASSERT_EQ(FramedCnSend("R/G01X5", true, true), 0);
    EXPECT_EQ(Ask("LM"), "N");
    EXPECT_EQ(emu.Position('X'), 0);
    emu.ExecuteMotions(1);
    EXPECT_EQ(Ask("LM"), "P");
    EXPECT_EQ(emu.Position('X'), 5);
    emu.SetErrorWords(0, 0, 2);
    EXPECT_EQ(Ask("LM"), "E");
    EXPECT_EQ(Ask("LS5"), "2");
}

TEST_F(LinkTest, FailedMotionRaisesAnErrorAndDoesNotMove) {
    // The failure belongs to the execution and not to the frame, so the send still returns 0. It
    // applies to one motion: the same command sent again moves X to 9, with no clearing step in
    // between.
    emu.FailNextMotion(42);
    ASSERT_EQ(FramedCnSend("R/G00X9", true, true), 0);
    EXPECT_EQ(emu.Position('X'), 0);
    EXPECT_EQ(Ask("LM"), "E");
    EXPECT_EQ(Ask("LS10"), "42");
    ASSERT_EQ(FramedCnSend("R/G00X9", true, true), 0);
    EXPECT_EQ(emu.Position('X'), 9);
}

TEST_F(LinkTest, InputsFollowLinkedOutputsAndTheDoor) {
    // Ties input 5 to output 2, so setting the output with B/SA2 turns the reply from E to A.
    emu.EditMachine([](devices::FramedMachine& m) { m.inputLinks[5] = {2, true}; });
    EXPECT_EQ(Ask("LE5"), "E");
    ASSERT_EQ(FramedCnSend("B/SA2", true, true), 0);
    EXPECT_EQ(Ask("LE5"), "A");
    EXPECT_EQ(Ask("LE12"), "E");  // door closed
    emu.SetDoorOpen(true);
    EXPECT_EQ(Ask("LE12"), "A");
}

TEST_F(LinkTest, ResetSequenceIsAnsweredAndClearsTheCounts) {
    ASSERT_EQ(FramedCnSend("R/G00X1", true, true), 0);
    ASSERT_EQ(FramedCnSend(std::string{kDc1, kEsc, '8', '\r', 'K', '\r'}, false, false), 0);
    std::string text;
    // The array has no terminator, so the view needs its length of 1 spelled out.
    const char esc[1] = {kEsc};
    ASSERT_EQ(WincomReceive(text, 2000, 0, std::string_view(esc, 1), 0.5, nullptr), 0);
    EXPECT_EQ(text.back(), kEsc);
    EXPECT_EQ(emu.Machine().resets, 1);
    // The G00X1 sent first gives the reset a count to clear.
    EXPECT_EQ(Ask("R?"), "SR0");
}

TEST_F(LinkTest, ExecuteHookSeesEveryCommand) {
    std::vector<std::string> seen;
    emu.SetExecuteHook([&seen](const std::string& text, devices::FramedMachine& m) {
        seen.push_back(text);
        if (text == "R/M06") m.toolInSpindle = 3;
    });
    ASSERT_EQ(FramedCnSend("R/M06", true, true), 0);
    ASSERT_EQ(FramedCnSend("PR", true, true), 0);
    EXPECT_EQ(emu.Machine().toolInSpindle, 3);
    // The hook sees PR as well, which has no R/ prefix, and in sending order.
    EXPECT_EQ(seen, (std::vector<std::string>{"R/M06", "PR"}));
}
