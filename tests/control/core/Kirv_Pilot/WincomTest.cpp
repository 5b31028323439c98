#include <gtest/gtest.h>

#include <chrono>

#include "LinkFixture.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/Wincom.h"
#include "platform/serial/PseudoTerminal.h"

using namespace control::pilot;

namespace {

class WincomTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Open());
        profile.MapPort("COM2", pty.SlavePath());
        ASSERT_EQ(WincomOpen(2, 9600, 0, 8, 1.0f, false, true), kOk);
    }
    void TearDown() override { WincomClose(); }
    void Feed(const std::string& bytes) {
        ASSERT_EQ(pty.Write(bytes.data(), bytes.size(), 200), static_cast<long>(bytes.size()));
        ASSERT_TRUE(WincomPort()->WaitReadable(500));
    }
    kirvtest::ProfileScope profile;
    platform::serial::PseudoTerminal pty;
};

}  // namespace

TEST(WincomClosed, FailedOpenReportsOnEveryCall) {
    kirvtest::ProfileScope profile;
    profile.MapPort("COM5", "/dev/no-such-serial-device");
    EXPECT_EQ(WincomOpen(5, 9600, 0, 8, 1.0f, false, false), kErrOpen);
    EXPECT_EQ(WincomHandleState(), PortHandleState::Invalid);
    EXPECT_EQ(ViderTampon(), kErrDriverRead);
    EXPECT_EQ(WincomWrite("x"), kErrNoPort);
    EXPECT_EQ(WincomClose(), kErrNoPort);
    EXPECT_EQ(WincomOpen(0, 9600, 0, 8, 1.0f, false, false), kErrOpen);
    EXPECT_EQ(WincomOpen(10, 9600, 0, 8, 1.0f, false, false), kErrOpen);
}

TEST(WincomClosed, RecordOnlyOpenKeepsSettingsForReopen) {
    kirvtest::ProfileScope profile;
    platform::serial::PseudoTerminal pty;
    ASSERT_TRUE(pty.Open());
    profile.MapPort("COM4", pty.SlavePath());
    EXPECT_EQ(WincomOpen(4, 19200, 2, 7, 2.0f, false, false, false), kOk);
    EXPECT_FALSE(WincomIsOpen());
    EXPECT_EQ(WincomSettings().baudRate, 19200);
    ASSERT_EQ(SerialReopen(), kOk);
    platform::serial::LineSettings ls;
    ASSERT_TRUE(WincomPort()->GetSettings(ls));
    EXPECT_EQ(ls.baudRate, 19200u);
    EXPECT_EQ(ls.byteSize, 7);
    EXPECT_EQ(ls.parity, platform::serial::Parity::Even);
    EXPECT_TRUE(ls.parityCheck);
    EXPECT_EQ(ls.stopBits, platform::serial::StopBits::Two);
    EXPECT_EQ(WincomClose(), kOk);
}

TEST_F(WincomTest, StopBitsAndFlowControlOfOpen) {
    struct Case {
        float stop;
        platform::serial::StopBits expected;
    } cases[] = {{1.0f, platform::serial::StopBits::One},
                 {1.5f, platform::serial::StopBits::OneAndHalf},
                 {2.0f, platform::serial::StopBits::Two}};
    for (const Case& c : cases) {
        ASSERT_EQ(WincomOpen(2, 9600, 0, 8, c.stop, false, true), kOk);
        platform::serial::LineSettings ls;
        ASSERT_TRUE(WincomPort()->GetSettings(ls));
        EXPECT_EQ(ls.stopBits, c.expected);
        // DC1 answers of the controller must reach the link layer: no output XON/XOFF.
        EXPECT_FALSE(ls.xonXoffOutput);
        EXPECT_TRUE(ls.xonXoffInput);
    }
}

TEST_F(WincomTest, ReceiveStopsAtEitherTerminatorAndKeepsTheRest) {
    Feed(std::string("\x02" "AB\x04" "CD\x03" "EF", 9));
    std::string out;
    int term = 0;
    ASSERT_EQ(WincomReceive(out, 2000, 0, "\x04\x03", 0.5, &term), kOk);
    EXPECT_EQ(out, std::string("\x02" "AB\x04"));
    EXPECT_EQ(term, 0x04);
    ASSERT_EQ(WincomReceive(out, 2000, 0, "\x04\x03", 0.5, &term), kOk);
    EXPECT_EQ(out, "CD\x03");
    EXPECT_EQ(term, 0x03);
    ASSERT_EQ(WincomReceive(out, 2000, 2, {}, 0.5, &term), kOk);
    EXPECT_EQ(out, "EF");
    EXPECT_EQ(term, 0xFF);
}

TEST_F(WincomTest, NulBytesAreReceivedLikeAnyOther) {
    Feed(std::string("A\0B\x03", 4));
    std::string out;
    ASSERT_EQ(WincomReceive(out, 2000, 0, "\x03", 0.5, nullptr), kOk);
    EXPECT_EQ(out, std::string("A\0B\x03", 4));
}

TEST_F(WincomTest, PartialInputAccumulatesAcrossNonBlockingReads) {
    Feed("12");
    std::string out;
    bool complete = true;
    ASSERT_EQ(WincomReadAvailable(out, 2000, complete, 0, "\x03", nullptr), kOk);
    EXPECT_FALSE(complete);
    EXPECT_TRUE(out.empty());
    Feed("3\x03");
    ASSERT_EQ(WincomReadAvailable(out, 2000, complete, 0, "\x03", nullptr), kOk);
    EXPECT_TRUE(complete);
    EXPECT_EQ(out, "123\x03");
    // A read without count or terminators takes everything and completes.
    ASSERT_EQ(WincomReadAvailable(out, 2000, complete, 0, {}, nullptr), kOk);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(out.empty());
}

TEST_F(WincomTest, TimeOutDrainsInputWithinItsLimit) {
    Feed("no terminator");
    std::string out;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WincomReceive(out, 2000, 0, "\x03", 0.05, nullptr), kErrTimeout);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 45);
    EXPECT_LT(ms, 1000);
    Feed("X\x03");
    ASSERT_EQ(WincomReceive(out, 2000, 0, "\x03", 0.5, nullptr), kOk);
    EXPECT_EQ(out, "X\x03");
}

TEST_F(WincomTest, CapacityLimits) {
    std::string out;
    bool complete = false;
    EXPECT_EQ(WincomReadAvailable(out, 2001, complete, 0, {}, nullptr), kErrSoftware);
    Feed("abcdef");
    EXPECT_EQ(WincomReceive(out, 4, 0, "\x03", 0.5, nullptr), kErrReceiveOverflow);
}

TEST_F(WincomTest, HangUpIsAReadFailureNotSilence) {
    pty.Close();
    std::string out;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WincomReceive(out, 2000, 0, "\x03", 2.0, nullptr), kErrDriverRead);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_NE(WincomWrite("x"), kOk);
}
