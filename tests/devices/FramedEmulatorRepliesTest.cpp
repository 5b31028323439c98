// The framed emulator's reply frames as they appear on the line: STX, the text, ETX and the
// check bytes, where a check byte of 0x00, 0x11 or 0x13 (the line's own control bytes) is
// left out as the controller does; or EOT without check bytes when asked.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/FramedEmulator.h"
#include "FramedLine.h"

namespace {

TEST(FramedEmulatorReplies, CheckBytesLeftOutOrPresent)
{
    devices::FramedEmulator emulator;
    ASSERT_TRUE(emulator.Start());
    framedtest::Line line(emulator.DevicePath());
    ASSERT_TRUE(line.IsOpen());
    struct Case {
        const char* reply;
        std::string checks;   // what follows the ETX
    } cases[] = {
        {"SR66", std::string("\x01", 1)},     // sum 0x11 left out
        {"SR68", std::string("\x0F", 1)},     // sum 0x13 left out
        {"AA", std::string("\x82", 1)},       // xor 0x00 left out
        {"", std::string()},                  // both 0x00
        {";_w", std::string()},               // sum 0x11, xor 0x13
        {"S", std::string("\x53\x53", 2)},
        {"SR1", std::string("\xD6\x30", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        emulator.SetReply("?Q", c.reply);
        EXPECT_EQ(line.Send("?Q"), c.reply);
        EXPECT_EQ(line.Raw(), std::string("\x06\x02") + c.reply + "\x03" + c.checks);
    }
    emulator.SetReplyWithEot(true);
    emulator.SetReply("?Q", "SR66");
    line.Send("?Q");
    EXPECT_EQ(line.Raw(), std::string("\x06\x02SR66\x04"));
    emulator.Stop();
}

// The computer sends a frame's check bytes once the previous frame's acknowledgement came, up
// to its wait of 1.5 s later: a frame paused there is still taken and answered.
TEST(FramedEmulatorReplies, FramePausedBeforeItsCheckBytesIsTaken)
{
    devices::FramedEmulator emulator;
    ASSERT_TRUE(emulator.Start());
    framedtest::Line line(emulator.DevicePath());
    ASSERT_TRUE(line.IsOpen());
    emulator.SetReply("?Q", "SR1");
    for (int ms : {200, 1400}) {
        SCOPED_TRACE(ms);
        EXPECT_EQ(line.Send("?Q", std::chrono::milliseconds(ms)), "SR1");
    }
    emulator.Stop();
}

}  // namespace
