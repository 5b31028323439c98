// What the emulated machines record of the moves they execute: the programmed feed and end
// point of each move, whether it was a rapid, a probe or a jog, and where it really ended; the
// commands that move nothing (a refused move, a homing) leave no record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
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
        return Receive(std::string(1, end));
    }
    void SendOnly(const std::string& bytes) { port_.Write(bytes.data(), bytes.size(), 2000); }
    // What arrives until a byte of `ends` does (a generous bound for a loaded machine).
    std::string Receive(const std::string& ends)
    {
        std::string in;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && (in.empty() || ends.find(in.back()) == std::string::npos)) {
            char buf[64];
            const long n = port_.Read(buf, sizeof buf, 50);
            if (n < 0)
                break;
            in.append(buf, size_t(n));
        }
        return in;
    }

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

// A jog runs until something ends it: its own stop, or a reset of the controller, which cuts it
// short where the axes stand. The record says which, and the jog runs no more.
TEST(FramedEmulatorMoves, WhatEndedAJogIsRecorded)
{
    const struct {
        const char* end;   // the frame that ends the jog; empty: the reset sequence
        const char* cutBy;
        bool cutShort;
    } cases[] = {
        {"BSS", "BSS", false},
        {"RI", "RI", true},
        {"", "reset", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cutBy);
        devices::FramedEmulator emulator;
        ASSERT_TRUE(emulator.Start());
        framedtest::Line line(emulator.DevicePath());
        ASSERT_TRUE(line.IsOpen());
        line.Send("R/G00X250");
        line.Send("B/G01F20000X309");
        EXPECT_EQ(line.Send("LM"), "N");   // jogging
        if (*c.end != 0) {
            line.Send(c.end);
        } else {
            line.Write("\x11\x1b" "8\rK\r");
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (emulator.Machine().resets == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(emulator.Machine().resets, 1);
        }
        EXPECT_FALSE(emulator.Machine().jogging);
        const std::vector<RecordedMove> moves = emulator.Moves();
        ASSERT_EQ(moves.size(), 2u);
        EXPECT_TRUE(moves[0].cutBy.empty());   // the move before it reached its end
        EXPECT_EQ(moves[1].cutBy, c.cutBy);
        EXPECT_EQ(moves[1].cutShort, c.cutShort);
        EXPECT_GE(moves[1].endAt, moves[1].startAt);
        // Where the axes stood when it ended: on the way, never past its target.
        EXPECT_GT(moves[1].end.at('X'), 250);
        EXPECT_LE(moves[1].end.at('X'), 309);
        EXPECT_DOUBLE_EQ(emulator.Position('X'), moves[1].end.at('X'));
    }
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

// The older controllers in their timed mode, driven over their line: a move of X from 0 and
// what the controller says of it while it runs, in the protocol's own words.
class TimedController {
public:
    virtual ~TimedController() = default;
    virtual bool Start() = 0;
    // The moves sent, their completion not waited for.
    virtual void Send(const std::vector<std::string>& moves) = 0;
    virtual bool Moving() = 0;     // the controller's own state answer
    virtual double X() = 0;        // where X stands, in the record's units
    virtual void Halt() = 0;       // the family's stop
    virtual bool Completed() = 0;  // the moves' completion has come
    virtual double Now() const = 0;
    virtual std::vector<RecordedMove> Moves() const = 0;
};

// Framed: counts of 0.0125 units, so that F4000 is 50 units a second; a rapid at the machine's
// 50 units a second whatever the F word in force.
class TimedFramed : public TimedController {
public:
    bool Start() override
    {
        emulator_.SetTimed(1);
        if (!emulator_.Start())
            return false;
        line_ = std::make_unique<framedtest::Line>(emulator_.DevicePath());
        line_->Send("R/G01F100X0");   // a feed in force that a rapid must not take
        sent_ = 1;
        return line_->IsOpen();
    }
    void Send(const std::vector<std::string>& moves) override
    {
        for (const std::string& m : moves)
            line_->Send(m);
        sent_ += int(moves.size());
    }
    bool Moving() override { return line_->Send("LM") == "N"; }
    double X() override { return std::stod(line_->Send("LIX")) * 0.0125; }
    void Halt() override { line_->Send("BSS"); }
    bool Completed() override { return line_->Send("R?") == "SR" + std::to_string(sent_); }
    double Now() const override { return emulator_.Now(); }
    std::vector<RecordedMove> Moves() const override
    {
        std::vector<RecordedMove> m = emulator_.Moves();
        m.erase(m.begin());   // the setting of the feed
        return m;
    }

private:
    devices::FramedEmulator emulator_;
    std::unique_ptr<framedtest::Line> line_;
    int sent_ = 0;
};

// Isel: steps and steps a second; the completion of a move, or of a program, is its reply.
// Positions are not asked while a move runs (the line waits for its completion): read from the
// machine.
class TimedIsel : public TimedController {
public:
    bool Start() override
    {
        emulator_.SetTimed(1);
        if (!emulator_.Start())
            return false;
        line_ = std::make_unique<TextLine>(emulator_.DevicePath());
        return line_->IsOpen() && line_->Send("@01\r", '0') == "0";
    }
    void Send(const std::vector<std::string>& moves) override
    {
        if (moves.size() == 1) {
            line_->SendOnly("@0M" + moves[0] + "\r");
            return;
        }
        ASSERT_EQ(line_->Send("@0i\r", '0'), "0");
        for (const std::string& m : moves)
            ASSERT_EQ(line_->Send("m" + m + "\r", '0'), "0");
        ASSERT_EQ(line_->Send("9\r", '0'), "0");
        line_->SendOnly("@0S\r");
    }
    bool Moving() override
    {
        line_->SendOnly(std::string(1, char(254)));
        const std::string in = line_->Receive("br");
        completed_ = completed_ || in.find('0') != std::string::npos;
        return !in.empty() && in.back() == 'b';
    }
    double X() override { return double(emulator_.Position('X')); }
    void Halt() override { line_->SendOnly(std::string(1, char(255))); }
    bool Completed() override { return completed_ || line_->Receive("0") == "0"; }
    double Now() const override { return emulator_.Now(); }
    std::vector<RecordedMove> Moves() const override { return emulator_.Moves(); }

private:
    devices::IselEmulator emulator_;
    std::unique_ptr<TextLine> line_;
    bool completed_ = false;
};

TEST(TimedEmulatorMoves, EachMoveTakesItsTimeAndAStopLeavesItPartWay)
{
    struct Case {
        const char* name;
        bool isel;
        std::vector<std::string> moves;
        std::vector<double> ends, seconds;   // X where each move ends, its time
        bool stop;                           // stopped once under way
    } cases[] = {
        {"framed feed move", false, {"R/G01F4000X50"}, {50}, {1}, false},
        {"framed rapid", false, {"R/G00X50"}, {50}, {1}, false},
        {"framed stop mid-move", false, {"R/G01F4000X100"}, {100}, {2}, true},
        {"Isel move", true, {"8000,8000,0,32"}, {8000}, {1}, false},
        {"Isel program, each move in turn", true, {"4000,8000,0,32", "8000,4000,0,32"}, {4000, 8000}, {0.5, 1}, false},
        {"Isel stop mid-move", true, {"16000,8000,0,32"}, {16000}, {2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TimedController> nc;
        if (c.isel)
            nc = std::make_unique<TimedIsel>();
        else
            nc = std::make_unique<TimedFramed>();
        ASSERT_TRUE(nc->Start());
        nc->Send(c.moves);
        const double last = c.ends.back();
        // Under way: busy, X part-way, for as long as the moves' time; each answer that said
        // "moving" was asked before the last move's end on the emulator's clock.
        bool partWay = false, stopped = false;
        std::vector<double> askedWhileMoving;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < bound) {
            const double asked = nc->Now();
            const bool moving = nc->Moving();
            const double x = nc->X();
            if (!moving)
                break;
            askedWhileMoving.push_back(asked);
            if (x > 0 && x < last) {
                partWay = true;
                if (c.stop && x > last / 10) {
                    nc->Halt();
                    stopped = true;
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(partWay) << "X was never seen on its way";
        while (stopped && nc->Moving() && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::vector<RecordedMove> moves = nc->Moves();
        if (c.stop) {
            ASSERT_TRUE(stopped);
            ASSERT_EQ(moves.size(), 1u);
            const RecordedMove& m = moves[0];
            EXPECT_TRUE(m.cutShort);
            EXPECT_GT(m.end.at('X'), last / 10);
            EXPECT_LT(m.end.at('X'), last);
            EXPECT_LT(m.endAt - m.startAt, c.seconds[0]);
            // At rest where the record says it stopped.
            EXPECT_NEAR(nc->X(), m.end.at('X'), c.isel ? 1 : 0.0125);
            continue;
        }
        EXPECT_TRUE(nc->Completed());
        ASSERT_EQ(moves.size(), c.ends.size());
        for (size_t i = 0; i < moves.size(); ++i) {
            EXPECT_FALSE(moves[i].cutShort);
            EXPECT_DOUBLE_EQ(moves[i].end.at('X'), c.ends[i]);
            EXPECT_NEAR(moves[i].endAt - moves[i].startAt, c.seconds[i], 1e-9) << i;
            if (i > 0)
                EXPECT_DOUBLE_EQ(moves[i].startAt, moves[i - 1].endAt);
        }
        for (double asked : askedWhileMoving)
            EXPECT_LT(asked, moves.back().endAt);
        EXPECT_LE(moves.back().endAt, nc->Now());
        EXPECT_DOUBLE_EQ(nc->X(), last);
    }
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
