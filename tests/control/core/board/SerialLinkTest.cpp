// The board's own serial link: opening by any port number, the incremental reply reader and
// the command exchange.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BoardFixture.h"
#include "platform/serial/PseudoTerminal.h"

namespace boardtest {
namespace {

class SerialLinkTest : public BoardScope {
protected:
    void SetUp() override {
        BoardScope::SetUp();
        ASSERT_TRUE(peer.Open());
        MapPort(12, peer.SlavePath());  // two digits
        ASSERT_EQ(OpenSerialPort(12, 19200, 8, 0, false, 0), 0);
    }
    void Feed(const std::string& bytes) {
        ASSERT_EQ(peer.Write(bytes.data(), bytes.size(), 500), static_cast<long>(bytes.size()));
        // Let the bytes reach this side's queue (the wait ends as they come; bounded, generous
        // for a loaded machine).
        SerialWaitReadable(10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    platform::serial::PseudoTerminal peer;
};

TEST_F(SerialLinkTest, ReplyInThreeChunksIsAssembledAndCopiedWhenThePromptArrives) {
    char out[128] = "untouched";
    bool done = true;
    Feed("RVR\r\n");
    ASSERT_EQ(SerialReadReply(out, '>', &done, false), 0);
    EXPECT_FALSE(done);
    EXPECT_STREQ(out, "untouched");
    Feed("V12 ");
    ASSERT_EQ(SerialReadReply(out, '>', &done, false), 0);
    EXPECT_FALSE(done);
    Feed("OK>");
    ASSERT_EQ(SerialReadReply(out, '>', &done, false), 0);
    EXPECT_TRUE(done);
    EXPECT_STREQ(out, "RVR\r\nV12 OK>");
    // The next reply starts from an empty buffer.
    Feed("B>");
    ASSERT_EQ(SerialReadReply(out, '>', &done, false), 0);
    EXPECT_STREQ(out, "B>");
}

TEST_F(SerialLinkTest, HundredBytesWithoutPromptGive317AndTheNextPassStartsEmpty) {
    char out[128] = {};
    bool done = false;
    Feed(std::string(100, 'a'));
    EXPECT_EQ(SerialReadReply(out, '>', &done, false), LinkErrOverflow);
    EXPECT_FALSE(done);
    Feed("ok>");
    ASSERT_EQ(SerialReadReply(out, '>', &done, false), 0);
    EXPECT_TRUE(done);
    EXPECT_STREQ(out, "ok>");
}

TEST_F(SerialLinkTest, SingleByteReadsAndFlushes) {
    char out[4] = {};
    bool done = false;
    EXPECT_EQ(SerialReadReply(nullptr, 0, nullptr, false), 0);  // nothing pending: complete at once
    Feed("\x06\x07");
    ASSERT_EQ(SerialReadReply(out, 1, &done, true), 0);
    EXPECT_TRUE(done);
    EXPECT_EQ(out[0], '\x06');
    EXPECT_EQ(SerialReadReply(nullptr, 0, nullptr, false), 0);
    ASSERT_EQ(SerialReadReply(out, 1, &done, true), 0);
    EXPECT_FALSE(done);  // the flush took the second byte
}

TEST_F(SerialLinkTest, CommandExchangeWritesTheCarriageReturnAndTimesOutWithoutPrompt) {
    char reply[1024];
    EXPECT_EQ(SerialSendWait(reply, "RCP"), LinkErrTimeout);
    char got[16] = {};
    ASSERT_EQ(peer.Read(got, sizeof got - 1, 200), 4);
    EXPECT_STREQ(got, "RCP\r");
    // A late part of the answer is drained, then a full answer is taken. The answering thread
    // may run late on a loaded machine: the exchange's limit is generous, the prompt ends it.
    Feed("late");
    BoardTiming().commandTimeout = 10;
    std::thread answer([&] {
        char c[8] = {};
        peer.Read(c, 4, 10000);
        peer.Write("RCP:1>", 6, 500);
    });
    EXPECT_EQ(SerialSendWait(reply, "RCP"), 0);
    answer.join();
    EXPECT_STREQ(reply, "RCP:1>");
}

TEST_F(SerialLinkTest, OpeningAndClosingFailuresLeaveTheLinkInAKnownState) {
    EXPECT_EQ(CloseSerialPort(), 0);
    EXPECT_EQ(CloseSerialPort(), LinkErrNotOpen);
    Settings().WriteString(platform::serial::kPortsSection, "COM7", (dir_ / "absent").string());
    EXPECT_EQ(OpenSerialPort(7, 19200, 8, 0, false, 0), LinkErrOpen);
    EXPECT_FALSE(SerialPortIsOpen());
    EXPECT_EQ(OpenSerialPort(12, 19200, 8, 0, false, 0), 0);
    EXPECT_TRUE(SerialPortIsOpen());
    // Opening again closes first.
    EXPECT_EQ(OpenSerialPort(12, 19200, 8, 0, false, 0), 0);
}

}  // namespace
}  // namespace boardtest
