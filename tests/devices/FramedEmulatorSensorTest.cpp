// The framed emulator's tool-length sensor, as a controller library meets it on the line: the
// input read ("LE"), a Z move stopped when the tip touches the sensor and the move back that
// stops when it is released; off the sensor nothing stops the move.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "devices/FramedEmulator.h"
#include "platform/serial/SerialPort.h"

namespace {

// The computer's end of the line: a frame out, its acknowledgement and reply back.
class Line {
public:
    explicit Line(const std::string& device) { open_ = port_.Open(device); }
    bool IsOpen() const { return open_; }

    // Sends a frame; the reply text (empty when the controller only acknowledges). The reply
    // is acknowledged as the library does.
    std::string Send(const std::string& text)
    {
        std::string frame = "\x02" + text + "\x03";
        uint8_t sum = 0, x = 0;
        for (char c : text) {
            sum = uint8_t(sum + uint8_t(c));
            x ^= uint8_t(c);
        }
        frame.push_back(char(sum));
        frame.push_back(char(x));
        EXPECT_EQ(port_.Write(frame.data(), frame.size(), 2000), long(frame.size()));
        std::string in;
        // An acknowledgement, then a reply frame (STX ... ETX and two check bytes) when there
        // is one; a generous bound for a loaded machine.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            char buf[64];
            const long n = port_.Read(buf, sizeof buf, 50);
            if (n < 0)
                break;
            in.append(buf, size_t(n));
            const size_t etx = in.find('\x03');
            if (etx != std::string::npos && in.size() >= etx + 3)
                break;
            if (n == 0 && in == "\x06")
                break;   // acknowledged, and no reply followed within the pause
        }
        EXPECT_FALSE(in.empty() || in[0] != '\x06') << text;
        const size_t stx = in.find('\x02'), etx = in.find('\x03');
        if (stx == std::string::npos || etx == std::string::npos)
            return {};
        const char ack = '\x06';
        port_.Write(&ack, 1, 1000);
        return in.substr(stx + 1, etx - stx - 1);
    }

private:
    platform::serial::SerialPort port_;
    bool open_ = false;
};

class FramedSensor : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(emulator_.Start());
        emulator_.EditMachine([](devices::FramedMachine& m) { m.toolSensor = devices::ShippedMachineToolSensor(); });
        line_ = std::make_unique<Line>(emulator_.DevicePath());
        ASSERT_TRUE(line_->IsOpen());
    }
    void TearDown() override
    {
        line_.reset();
        emulator_.Stop();
    }
    devices::FramedEmulator emulator_;
    std::unique_ptr<Line> line_;
};

// Over the sensor (X 300, Y 10 in the controller's words, its face at Z 60, Z words growing
// downwards): the descent stops on the face, the sensor reads pressed; the way back up stops
// just off it, released. Off the sensor, or with the tool already below its face beside it,
// the descent goes all the way.
TEST_F(FramedSensor, DescentStopsOnTheFaceOnlyOverTheSensor)
{
    const devices::FramedMachine::ToolSensor s = devices::ShippedMachineToolSensor();
    ASSERT_EQ(s.input, 6);
    struct Case {
        const char* what;
        double x, y;
        bool touches;
    } cases[] = {
        {"over its centre", 300, 10, true},
        {"at the edge of its face", 301.5, 8.5, true},
        {"beside it", 306, 10, false},
        {"moved away", 150, 120, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emulator_.SetPosition('X', c.x);
        emulator_.SetPosition('Y', c.y);
        emulator_.SetPosition('Z', 2);
        EXPECT_EQ(line_->Send("LE6"), "A");
        line_->Send("R/G01F600Z80M51E6");
        if (!c.touches) {
            EXPECT_DOUBLE_EQ(emulator_.Position('Z'), 80);
            EXPECT_EQ(line_->Send("LE6"), "A");
            continue;
        }
        EXPECT_DOUBLE_EQ(emulator_.Position('Z'), 60);
        EXPECT_EQ(line_->Send("LE6"), "E");
        EXPECT_EQ(line_->Send("LIZ"), "4800");   // 60 / 0.0125
        line_->Send("R/G01F60Z2M51NE6");
        EXPECT_NEAR(emulator_.Position('Z'), 60, 0.01);
        EXPECT_LT(emulator_.Position('Z'), 60);
        EXPECT_EQ(line_->Send("LE6"), "A");
        EXPECT_EQ(line_->Send("LIZ"), "4800");
    }
    EXPECT_EQ(emulator_.Machine().stopsOnInput, 4);   // two touches, two releases
}

// A machine without the sensor: its input is the plain input it always was.
TEST_F(FramedSensor, WithoutTheSensorTheInputIsAPlainOne)
{
    emulator_.EditMachine([](devices::FramedMachine& m) { m.toolSensor = {}; });
    emulator_.SetPosition('X', 300);
    emulator_.SetPosition('Y', 10);
    emulator_.SetPosition('Z', 2);
    line_->Send("R/G01F600Z80M51E6");
    EXPECT_DOUBLE_EQ(emulator_.Position('Z'), 80);
    emulator_.SetInput(6, true);
    EXPECT_EQ(line_->Send("LE6"), "E");
}

}  // namespace
