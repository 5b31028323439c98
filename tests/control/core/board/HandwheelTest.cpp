// Hand-wheel mode and the pendant's selector on the emulated board.
#include <gtest/gtest.h>

#include "MachineFixture.h"
#include "control/core/BoardHandwheel.h"

namespace boardtest {
namespace {

// Polls the hand-wheel code against the emulated board and compares the exact commands it sends,
// the values it returns and the state it leaves on the machine. A test puts a code in the board's
// system word with Selector, runs one DoPoll, then reads the Poll record and Actions. The
// emulator, the settings and the remembered rapid ratio carry over between polls of one test, so
// the order of the polls matters. Texts given to the wait window collect in waits, in order.
class HandwheelTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // The rapid ratio is remembered from one poll to the next; a ratio left by an earlier test
        // would change what the first poll reports.
        ResetHandwheelRapidMemory();
        // This is the acceleration the tests expect back (SXLA120000, SXLD120000) when an axis
        // leaves hand-wheel mode.
        Settings().WriteString(kSectionParam, "Accmax", "120000");
        BoardHandwheelWaitWindow().show = [this](const std::string& t) { waits.push_back(t); };
        BoardHandwheelWaitWindow().close = [this] { waits.push_back("closed"); };
    }
    void TearDown() override {
        // The hooks capture this fixture, so they must go before it is destroyed.
        BoardHandwheelWaitWindow() = HandwheelWaitWindow{};
        MachineTest::TearDown();
    }
    void Selector(int code) {
        emu.EditMachine([code](devices::BoardMachine& m) { m.systemWord = code; });
    }
    // Outputs of one poll. axis and spindle are -1 when the selector asks nothing of them; rapid
    // is 1 on entering the rapid ratio, -1 on leaving it and 0 otherwise.
    struct Poll {
        int result;
        int32_t rapid, step, origin, axis, spindle;
        bool none;
    };
    // Clears the command log first, so that Actions() covers this poll alone.
    Poll DoPoll(char axis) {
        emu.ClearCommands();
        Poll p{};
        p.result = BoardPollHandwheel(&p.rapid, axis, &p.step, &p.origin, &p.axis, &p.spindle, &p.none);
        return p;
    }
    // The commands after the status and input reads.
    Strings Actions() const {
        Strings out;
        for (const std::string& c : emu.Commands())
            if (c != "RDS" && c != "RUI" && c != "RSI") out.push_back(c);
        return out;
    }
    std::vector<std::string> waits;
};

TEST_F(HandwheelTest, StartAndStopArmAndReleaseTheAxis) {
    BoardState().brushless = true;
    ASSERT_EQ(BoardStartHandwheel('X'), 0);
    // SHI16 is there because the drives are brushless; the stop below answers it with SLO16 and
    // puts Accmax back in place of 50000 and 600000.
    EXPECT_EQ(emu.Commands(), (Strings{"SXMM25", "SHI16", "SXLV30000", "SXLA50000", "SXLD600000", "SXTC6", "SXTD1", "BX"}));
    EXPECT_EQ(emu.Machine().mode[0], 25);
    EXPECT_EQ(emu.Machine().axisState[0], 1);
    emu.ClearCommands();
    ASSERT_EQ(BoardStopHandwheel('X'), 0);
    EXPECT_EQ(emu.Commands(), (Strings{"EX", "SLO16", "SXLA120000", "SXLD120000"}));
    EXPECT_EQ(emu.Machine().axisState[0], 0);
    EXPECT_FALSE(emu.Machine().outputs[16]);
}

TEST_F(HandwheelTest, SelectorCodesChooseTheirAction) {
    // The 96 row reads this X counter with RXCP and keeps it as the new origin, checked after the
    // loop.
    SetCounters(640, 0, 0);
    struct Case { int code; int32_t origin, axis, spindle, rapid; bool none; Strings actions; };
    // none is true for code 0 alone: 200 also does nothing, yet leaves it false. The last row, 16
    // + 5 = 21, must act as 16 and select X.
    const Case cases[] = {
        {0, 0, -1, -1, 0, true, {}},
        {200, 0, -1, -1, 0, false, {}},  // matches nothing
        {112, 0, -1, 1, 0, false, {"SHI1"}},
        {128, 0, -1, 0, 0, false, {"SLO1"}},
        {96, 2, -1, -1, 0, false, {"RXCP"}},
        {16 | 0x05, 0, 0, -1, 0, false,  // the low bits are not the selector's
         {"EX", "SXLA120000", "SXLD120000", "SXMM25", "SXLV30000", "SXLA50000", "SXLD600000", "SXTC6", "SXTD1", "BX"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Selector(c.code);
        const Poll p = DoPoll('X');
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(p.origin, c.origin);
        EXPECT_EQ(p.axis, c.axis);
        EXPECT_EQ(p.spindle, c.spindle);
        EXPECT_EQ(p.rapid, c.rapid);
        EXPECT_EQ(p.none, c.none);
        EXPECT_EQ(p.step, 0);
        EXPECT_EQ(Actions(), c.actions);
    }
    EXPECT_EQ(BoardState().newOrigin[0], 640);
}

TEST_F(HandwheelTest, SelectingYEndsXAndArmsY) {
    ASSERT_EQ(BoardStartHandwheel('X'), 0);
    Selector(32);
    const Poll p = DoPoll('X');
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.axis, 1);
    // X is ended and gets its normal accelerations back before Y is touched.
    EXPECT_EQ(Actions(), (Strings{"EX", "SXLA120000", "SXLD120000", "SYMM25", "SYLV30000", "SYLA50000",
                                  "SYLD600000", "SYTC6", "SYTD1", "BY"}));
    EXPECT_EQ(emu.Machine().axisState[0], 0);
    EXPECT_EQ(emu.Machine().mode[1], 25);
    EXPECT_EQ(emu.Machine().axisState[1], 1);
}

TEST_F(HandwheelTest, RapidRatioIsArmedOnceWhenEnteredAndOnceWhenLeft) {
    Selector(48);
    Poll p = DoPoll('Z');
    EXPECT_EQ(p.rapid, 1);
    // Against the normal ratio only LV (30000 to 100000) and TC (6 to 30) change, and the mode is
    // not sent again.
    EXPECT_EQ(Actions(), (Strings{"EZ", "SZLV100000", "SZLA50000", "SZLD600000", "SZTC30", "SZTD1", "BZ"}));
    p = DoPoll('Z');
    EXPECT_EQ(p.rapid, 0);
    EXPECT_TRUE(Actions().empty());
    Selector(0);
    p = DoPoll('Z');
    EXPECT_EQ(p.rapid, -1);
    EXPECT_EQ(Actions(), (Strings{"EZ", "SZLV30000", "SZLA50000", "SZLD600000", "SZTC6", "SZTD1", "BZ"}));
    p = DoPoll('Z');
    EXPECT_EQ(p.rapid, 0);
}

TEST_F(HandwheelTest, LimitStateShowsTheMessageAndRearmsTwiceBeforeReadingInputs) {
    // The limit is on Y while X is the axis polled: X is the one re-armed.
    emu.EditMachine([](devices::BoardMachine& m) { m.axisState[1] = 4; });
    const Poll p = DoPoll('X');
    ASSERT_EQ(p.result, 0);
    const Strings arm = {"EX", "SXLV30000", "SXLA50000", "SXLD600000", "SXTC6", "BX"};
    Strings expected = {"RDS"};
    expected.insert(expected.end(), arm.begin(), arm.end());
    expected.push_back("RDS");
    expected.insert(expected.end(), arm.begin(), arm.end());
    expected.insert(expected.end(), {"RUI", "RSI"});
    EXPECT_EQ(emu.Commands(), expected);
    // Two re-armings still give one message and one closing.
    EXPECT_EQ(waits, (Strings{kLimitMessage, "closed"}));
    // A re-arming the board refuses is reported, and the wait window still closes.
    waits.clear();
    emu.SetReply("SXTC6", "Error");
    EXPECT_EQ(DoPoll('X').result, BoardErrRefused);
    EXPECT_EQ(waits, (Strings{kLimitMessage, "closed"}));
}

TEST_F(HandwheelTest, FailuresAreReturnedToTheWindow) {
    struct Case {
        const char* name;
        int selector;
        const char* command;  // refused
        int error;
    };
    const Case cases[] = {
        {"inputs", 0, "RSI", BoardErrRefused},
        {"axis re-arming", 32, "SYTC6", BoardErrRefused},
        {"rapid re-arming", 48, "SXLV100000", BoardErrRefused},
        {"spindle relay", 112, "SHI1", BoardErrRefused},
        {"part origin", 96, "RXCP", BoardErrRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Selector(c.selector);
        emu.SetReply(c.command, "Error");
        EXPECT_EQ(DoPoll('X').result, c.error);
        // Without this the refusal would last into the following rows and the retry below.
        emu.ClearReply(c.command);
    }
    // A rapid ratio that failed is tried again on the next poll.
    Selector(48);
    const Poll p = DoPoll('X');
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.rapid, 1);
    // An unanswered status read is a failure, not an idle board.
    emu.SetSilent("RDS", true);
    EXPECT_NE(DoPoll('X').result, 0);
}

}  // namespace
}  // namespace boardtest
