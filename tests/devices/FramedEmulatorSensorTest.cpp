// The framed emulator's tool-length sensor, as a controller library meets it on the line: the
// input read ("LE"), a Z move stopped when the tip touches the sensor and the move back that
// stops when it is released; off the sensor nothing stops the move.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "devices/FramedEmulator.h"
#include "FramedLine.h"

namespace {

using framedtest::Line;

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
