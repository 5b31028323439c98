// What the emulated machines record of the moves they execute: the programmed feed and end
// point of each move, whether it was a rapid, a probe or a jog, and where it really ended; the
// commands that move nothing (a refused move, a homing) leave no record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "control/core/BoardProtocol.h"
#include "devices/BoardEmulator.h"
#include "devices/FramedEmulator.h"
#include "devices/IselEmulator.h"
#include "FramedLine.h"
#include "platform/serial/SerialPort.h"

namespace {

using devices::RecordedMove;

// The computer's end of a line that answers each command with text ending in `end` (the Isel
// controller's status byte, the board's prompt).
class TextLine {
public:
    explicit TextLine(const std::string& device) { open_ = port_.Open(device); }
    bool IsOpen() const { return open_; }
    std::string Send(const std::string& bytes, char end)
    {
        EXPECT_EQ(port_.Write(bytes.data(), bytes.size(), 2000), long(bytes.size()));
        std::string in;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && (in.empty() || in.back() != end)) {
            char buf[64];
            const long n = port_.Read(buf, sizeof buf, 50);
            if (n < 0)
                break;
            in.append(buf, size_t(n));
        }
        return in;
    }
    void SendOnly(const std::string& bytes) { port_.Write(bytes.data(), bytes.size(), 2000); }

private:
    platform::serial::SerialPort port_;
    bool open_ = false;
};

TEST(FramedEmulatorMoves, EachMoveWithItsFeedEndAndKind)
{
    devices::FramedEmulator emulator;
    ASSERT_TRUE(emulator.Start());
    emulator.EditMachine([](devices::FramedMachine& m) { m.toolSensor = devices::ShippedMachineToolSensor(); });
    framedtest::Line line(emulator.DevicePath());
    ASSERT_TRUE(line.IsOpen());
    line.Send("R/G74XYZ");                    // a homing: no move
    line.Send("R/G00X300Y10Z2");              // rapid over the sensor
    line.Send("R/G01F400Z80M51E6");           // down until the sensor stops it (face at 60)
    line.Send("R/X250");                      // the feed in force goes on
    emulator.FailNextMotion(5);
    line.Send("R/G01F9000X10");               // refused by the controller: not a move
    line.Send("B/G01F20000X309");             // a jog, until the stop
    line.Send("BSS");
    line.Send("R/G02X260Y20MPX255Y15");       // an arc, by its end point

    const std::vector<RecordedMove> moves = emulator.Moves();
    ASSERT_EQ(moves.size(), 5u);
    struct Expected {
        const char* command;
        double feed;
        bool rapid, probe, jog;
        std::map<char, double> target, end;
    } expected[] = {
        {"R/G00X300Y10Z2", 0, true, false, false, {{'X', 300}, {'Y', 10}, {'Z', 2}}, {{'X', 300}, {'Y', 10}, {'Z', 2}}},
        {"R/G01F400Z80M51E6", 400, false, true, false, {{'Z', 80}}, {{'Z', 60}}},
        {"R/X250", 400, false, false, false, {{'X', 250}}, {{'X', 250}}},
        {"B/G01F20000X309", 20000, false, false, true, {{'X', 309}}, {{'X', 309}}},
        {"R/G02X260Y20MPX255Y15", 20000, false, false, false, {{'X', 260}, {'Y', 20}}, {{'X', 260}, {'Y', 20}}},
    };
    for (size_t i = 0; i < moves.size(); ++i) {
        SCOPED_TRACE(expected[i].command);
        EXPECT_EQ(moves[i].command, expected[i].command);
        EXPECT_DOUBLE_EQ(moves[i].feed, expected[i].feed);
        EXPECT_EQ(moves[i].rapid, expected[i].rapid);
        EXPECT_EQ(moves[i].probe, expected[i].probe);
        EXPECT_EQ(moves[i].jog, expected[i].jog);
        EXPECT_EQ(moves[i].target, expected[i].target);
        for (const auto& [axis, p] : expected[i].end)
            EXPECT_NEAR(moves[i].end.at(axis), p, 1e-3) << axis;
    }
    // The jog began where the move before it left X.
    EXPECT_DOUBLE_EQ(moves[3].from.at('X'), 250);
    EXPECT_DOUBLE_EQ(moves[3].Length(), 59);
    emulator.ClearLogs();
    EXPECT_TRUE(emulator.Moves().empty());
}

TEST(IselEmulatorMoves, EachMoveWithItsFastestAxisSpeed)
{
    devices::IselEmulator emulator;
    ASSERT_TRUE(emulator.Start());
    TextLine line(emulator.DevicePath());
    ASSERT_TRUE(line.IsOpen());
    EXPECT_EQ(line.Send("@07\r", '0'), "0");
    EXPECT_EQ(line.Send("@0R7\r", '0'), "0");   // a reference run: no move
    EXPECT_EQ(line.Send("@0M8000,2000,1600,3000,-800,500,0,32\r", '0'), "0");
    emulator.FailNextMotion('4');
    EXPECT_EQ(line.Send("@0M0,9000,0,9000,0,9000,0,32\r", '4'), "4");   // refused: not a move
    // A stored program's move, then a jog that the stop byte ends.
    EXPECT_EQ(line.Send("@0i\r", '0'), "0");
    EXPECT_EQ(line.Send("m4000,1200,1600,1200,-800,1200,0,32\r", '0'), "0");
    EXPECT_EQ(line.Send("9\r", '0'), "0");
    EXPECT_EQ(line.Send("@0S\r", '0'), "0");
    EXPECT_EQ(line.Send("@0m90000,700,1600,700,-800,700,0,32\r", '0'), "0");
    line.SendOnly(std::string(1, char(255)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const std::vector<RecordedMove> moves = emulator.Moves();
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_DOUBLE_EQ(moves[0].feed, 3000);
    EXPECT_EQ(moves[0].target, (std::map<char, double>{{'X', 8000}, {'Y', 1600}, {'Z', -800}}));
    EXPECT_EQ(moves[0].end, moves[0].target);
    EXPECT_FALSE(moves[0].rapid || moves[0].probe || moves[0].jog);
    EXPECT_DOUBLE_EQ(moves[1].feed, 1200);
    EXPECT_DOUBLE_EQ(moves[1].from.at('X'), 8000);
    EXPECT_DOUBLE_EQ(moves[1].end.at('X'), 4000);
    EXPECT_TRUE(moves[2].jog);
    EXPECT_DOUBLE_EQ(moves[2].feed, 700);
    EXPECT_DOUBLE_EQ(moves[2].end.at('X'), 4000 + 8000);   // stopped 8000 steps on
    emulator.ClearLogs();
    EXPECT_TRUE(emulator.Moves().empty());
}

TEST(BoardEmulatorMoves, AsciiMotionsAndStreamedFramesWithTheirSpeeds)
{
    using namespace control::board;
    devices::BoardEmulator emulator;
    emulator.SetMoveTimeMs(5);
    ASSERT_TRUE(emulator.Start());
    TextLine line(emulator.DevicePath());
    ASSERT_TRUE(line.IsOpen());
    for (const char* c : {"SXMM0", "SXLV1000", "SXAP4000", "BX"})
        line.Send(std::string(c) + "\r", kPrompt);
    ASSERT_TRUE(emulator.WaitFor([](const devices::BoardMachine& m) { return m.counter[0] == 4000; }, 2000));
    emulator.EditMachine([](devices::BoardMachine& m) { m.probeTrigger = -1500; });
    for (const char* c : {"SZMM30", "SZSV-300", "BZ"})
        line.Send(std::string(c) + "\r", kPrompt);
    ASSERT_TRUE(emulator.WaitFor([](const devices::BoardMachine& m) { return m.counter[2] == -1500; }, 2000));

    // One constant-speed frame of 200 ms from (4000, 0, -1500) to (7000, 4000, -1500).
    line.Send("SMM15\r", kPrompt);
    std::vector<uint8_t> frame(FrameLength('L'), 0);
    frame[0] = 'L';
    Put24(&frame[1], 7000);
    Put24(&frame[4], 4000);
    Put24(&frame[7], -1500);
    Put16(&frame[frame.size() - 3], 200);
    frame.back() = FrameCheckByte(frame.data(), frame.size() - 1);
    line.SendOnly(std::string(frame.begin(), frame.end()));
    std::vector<uint8_t> start = {'B', 0};
    start.back() = FrameCheckByte(start.data(), 1);
    line.SendOnly(std::string(start.begin(), start.end()));
    ASSERT_TRUE(emulator.WaitFor([](const devices::BoardMachine& m) { return m.counter[0] == 7000; }, 3000));

    const std::vector<RecordedMove> moves = emulator.Moves();
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_EQ(moves[0].command, "BX");
    EXPECT_DOUBLE_EQ(moves[0].feed, 1000);
    EXPECT_DOUBLE_EQ(moves[0].end.at('X'), 4000);
    EXPECT_FALSE(moves[0].probe);
    EXPECT_EQ(moves[1].command, "BZ");
    EXPECT_TRUE(moves[1].probe);
    EXPECT_DOUBLE_EQ(moves[1].feed, 300);
    EXPECT_DOUBLE_EQ(moves[1].end.at('Z'), -1500);
    EXPECT_EQ(moves[2].command, "L");
    EXPECT_DOUBLE_EQ(moves[2].Length(), 5000);
    EXPECT_DOUBLE_EQ(moves[2].feed, 25000);   // 5000 steps in 0.2 s
    EXPECT_FALSE(moves[2].rapid);
    emulator.ClearCommands();
    EXPECT_TRUE(emulator.Moves().empty());
}

}  // namespace
