// Streamed runs on the emulated board: preparation, entry, the sender with its faults,
// immediate frames and the exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "BoardFixture.h"
#include "control/core/BoardConnection.h"
#include "control/core/BoardMotion.h"
#include "control/core/BoardProtocol.h"
#include "control/core/BoardRun.h"
#include "control/core/ImmediateFrames.h"
#include "control/core/NcErrors.h"
#include "control/core/PcbFile.h"

namespace boardtest {
namespace {

using Strings = std::vector<std::string>;

control::PcbWriter SmallProgram(int moves) {
    control::PcbWriter w;
    w.Rapid(control::PcbPointRecord::Xyz(5, 5, 0));
    w.Feed(1200);
    w.Linear(control::PcbPointRecord::OnlyZ(-1));
    for (int i = 0; i < moves; ++i) w.Linear(control::PcbPointRecord::Xy(5.0f + 2.0f * ((i + 1) % 2), 5.0f + 0.5f * i));
    w.Rapid(control::PcbPointRecord::OnlyZ(0));
    w.End();
    return w;
}

class StreamTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        Settings().WriteInt(kSectionParam, "TempoBroche", 10);
        Settings().WriteInt(kSectionParam, "PomNecessaire", 0);
        // The part's Z zero taught 50 mm above the bottom of the travel: the programs cut below it.
        Settings().WriteString(kSectionParam, "OriginePieceAxe2", "16000.000000");
        LoadBoardStateFromSettings();
        emu.ClearCommands();
    }
    int Prepare(const control::PcbWriter& w) {
        int32_t seconds = -1;
        const int r = BoardPrepareRun(w.Bytes().data(), w.Size(), false, &seconds, 30.0f);
        duration = seconds;
        return r;
    }
    // Waits for the end of the run as the run thread does: the sender's error or the progress.
    void WaitRunEnd() {
        ASSERT_TRUE(Eventually(
            [&] {
                if (StreamState().runError != 0) return true;
                StreamProgress p;
                StreamGetProgress(&p);
                return !FrameSenderRunning() && p.elapsedTime == p.totalTime;
            },
            20000));
    }
    // The sender's error is in its statistics (its file), and the sender shows no box of its
    // own: the run that streamed tells the error, once.
    void ExpectErrorOnlyInTheStatistics() {
        // The failing exchange's code (the file ends its lines with CR LF).
        EXPECT_TRUE(Eventually([&] {
            const std::string text = ReadLog(kFrameStatisticsName);
            return text.find("\t\tErreur:") != std::string::npos && text.find("\t\tErreur:0\r\n") == std::string::npos;
        })) << LastFrameStatistics();
        std::lock_guard<std::mutex> g(messagesLock);
        for (const std::string& m : messages)
            EXPECT_EQ(m.find("TRAMES"), std::string::npos) << m;
        messages.clear();
    }
    // A stream hold the board did not obey: the leaving failed as a move that never rested, with a
    // homing asked. The board's first hold since `askedAt`, a stream hold within 0.2 s of the
    // request (a record with no time, and a failure, when there is none).
    devices::BoardHoldRecord UnobeyedHoldSince(int leaving, double askedAt) {
        EXPECT_EQ(leaving, BoardErrMoveTimeout);
        EXPECT_NE(Settings().GetInt(kSectionParam, "PomNecessaire", 0), 0);
        for (const devices::BoardHoldRecord& h : emu.Holds()) {
            if (h.at < askedAt) continue;
            EXPECT_EQ(h.kind, 'W');
            EXPECT_LT(h.at - askedAt, 0.2) << "s from the request to the hold";
            return h;
        }
        ADD_FAILURE() << "no hold after the request";
        return devices::BoardHoldRecord{'W', -1};
    }
    int duration = 0;
};

TEST_F(StreamTest, StreamedRunCompletesAndGivesTheBoardBack) {
    ASSERT_EQ(Prepare(SmallProgram(6)), 0);
    const int frames = StreamState().frameCount;
    ASSERT_GT(frames, 10);
    EXPECT_EQ(duration, StreamState().frames.back().cumulated / 1000);
    ASSERT_EQ(BoardEnterStreamingMode(), 0);
    EXPECT_TRUE(BoardState().streamingActive);
    WaitRunEnd();
    EXPECT_EQ(StreamState().runError, 0);
    ASSERT_EQ(BoardLeaveStreamingMode(false), 0);
    const devices::BoardStreamStats stats = emu.Stats();
    EXPECT_EQ(stats.framesAccepted, frames);
    EXPECT_EQ(stats.framesExecuted, frames);
    const devices::BoardMachine m = emu.Machine();
    EXPECT_FALSE(m.streaming);
    EXPECT_EQ(m.counter[0], static_cast<int32_t>(5 * 320));   // X where the program ended
    EXPECT_EQ(m.counter[2], 0);                               // Z parked at the top
    EXPECT_FALSE(m.outputs.at(1));                             // spindle off
    EXPECT_FALSE(BoardState().streamingActive);
    EXPECT_FALSE(SerialPortIsOpen());
    EXPECT_EQ(Settings().GetInt(kSectionParam, "PomNecessaire", 1), 0);
    const Strings c = emu.Commands();
    EXPECT_EQ(c.front(), "RCP");
    EXPECT_EQ(c[1], "SMM15");
    EXPECT_EQ(c.back(), "SLO1");
    EXPECT_NE(std::find(c.begin(), c.end(), "SZAP0"), c.end());
    EXPECT_NE(ReadLog(kFrameStatisticsName).find("TRAMES : total :" + std::to_string(frames)), std::string::npos);
    // A run that reached its end is left without waiting for the axes: no position request
    // after the start (the counter queries are the progress polling).
    std::string immediate;
    for (const std::string& f : emu.Frames())
        if (f.size() == 2 && f[0] != 'N') immediate += f[0];
    EXPECT_EQ(immediate.substr(immediate.find('B')), "BKFE") << immediate;
}

TEST_F(StreamTest, SenderFaultsEndTheRunWithTheirCauseOrAreRidden) {
    struct Case {
        const char* name;
        std::function<void(devices::BoardEmulator&)> fault;
        int runError;
        const char* event;  // expected in the statistics' event text
        int events;         // how many times
    };
    const Case cases[] = {
        {"checksum refused three times", [](devices::BoardEmulator& e) { e.NakNextFrames(1, 3); }, 0, "E1T", 3},
        {"checksum refused four times", [](devices::BoardEmulator& e) { e.NakNextFrames(1, 4); }, -1, nullptr, 0},
        {"motion fault", [](devices::BoardEmulator& e) { e.NakNextFrames(3, 1); }, -3, nullptr, 0},
        {"command after end", [](devices::BoardEmulator& e) { e.NakNextFrames(5, 1); }, -5, nullptr, 0},
        {"unknown command four times", [](devices::BoardEmulator& e) { e.NakNextFrames(6, 4); }, -6, nullptr, 0},
        {"buffer full", [](devices::BoardEmulator& e) { e.NakNextFrames(2, 3); }, 0, nullptr, 0},
        {"corrupted on the line", [](devices::BoardEmulator& e) { e.CorruptNextIncoming(1); }, 0, "E1T", 1},
        {"reply cut after the ACK", [](devices::BoardEmulator& e) { e.TruncateNextReplies(1); }, 0, "E299T", 1},
        {"no reply", [](devices::BoardEmulator& e) { e.DropNextReplies(1); }, -255, nullptr, 0},
        {"bad first byte", [](devices::BoardEmulator& e) { e.GarbleNextReplies(1); }, -258, nullptr, 0},
    };
    // The board's buffer takes six frames, so the frames after them are taken only once it
    // runs; the fault is armed before the run for the frame after the tenth taken, and so hits
    // a run under way however late the threads are scheduled.
    emu.SetLineBaud(19200);
    emu.SetBufferCapacity(6);
    BoardTiming().sleepScale = 0.05;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetStream();
        emu.ResetStats();
        ASSERT_EQ(Prepare(SmallProgram(3)), 0);
        ASSERT_GT(StreamState().frameCount, 12);
        emu.FaultsAfterFrames(10);
        c.fault(emu);
        ASSERT_EQ(BoardEnterStreamingMode(), 0);
        WaitRunEnd();
        EXPECT_EQ(StreamState().runError, c.runError);
        if (c.runError == 0) {
            // Every frame taken once: a frame the board acknowledged is never sent again.
            EXPECT_EQ(emu.Stats().framesAccepted, StreamState().frameCount);
        } else {
            ExpectErrorOnlyInTheStatistics();
        }
        if (c.event) {
            // Written by the sender as it ends, just after it reports the end of the run.
            std::string stats;
            int found = 0;
            Eventually([&] {
                stats = LastFrameStatistics();
                found = 0;
                for (size_t at = stats.find(c.event); at != std::string::npos; at = stats.find(c.event, at + 1)) ++found;
                return found == c.events;
            });
            EXPECT_EQ(found, c.events) << stats;
        }
        EXPECT_EQ(BoardLeaveStreamingMode(false), 0);
        EXPECT_FALSE(emu.Machine().streaming);
        EXPECT_FALSE(FrameSenderRunning());
    }
}

// A frame refused for a motion fault while the buffer fills, before the start: the board is
// never started on the frames taken before it, the refusal stays for the run to end with, and
// leaving the stream gives the board back.
TEST_F(StreamTest, RefusalWhileTheBufferFillsLeavesTheBoardUnstarted) {
    // Priming lasts half a second here, far longer than three frames take on a fast line: the
    // refusal comes before the start even from a sender scheduled late.
    BoardTiming().sleepScale = 0.25;
    ASSERT_EQ(Prepare(SmallProgram(6)), 0);
    ASSERT_GT(StreamState().frameCount, 4);
    emu.NakNextFrames(3, 1, 2);
    ASSERT_EQ(BoardEnterStreamingMode(), 0);
    EXPECT_EQ(StreamState().runError, -3);
    EXPECT_FALSE(emu.Machine().executing);
    EXPECT_EQ(emu.Stats().framesAccepted, 2);
    EXPECT_EQ(emu.Stats().framesExecuted, 0);
    std::string immediate;
    for (const std::string& f : emu.Frames())
        if (f.size() == 2 && f[0] != 'N') immediate += f[0];
    EXPECT_EQ(immediate.find('B'), std::string::npos) << immediate;
    ExpectErrorOnlyInTheStatistics();
    EXPECT_EQ(BoardLeaveStreamingMode(true), 0);
    EXPECT_FALSE(emu.Machine().streaming);
    EXPECT_FALSE(FrameSenderRunning());
}

// A board that goes silent or a line that goes dead while the sender streams: the run ends
// with the sender's error, and leaving the stream (the stop sequence, whose commands a silent
// board no longer holds for their full limits) ends within seconds with a failure, the machine
// needing homing, never with success, and one message. With the shipped limits.
class LostBoardTest : public StreamTest {
protected:
    void LoseTheBoard(const std::function<void(devices::BoardEmulator&)>& fault) {
        BoardTiming().frameReplyTimeoutMs = BoardTimings{}.frameReplyTimeoutMs;
        BoardTiming().commandTimeout = BoardTimings{}.commandTimeout;
        BoardTiming().restWaitLimit = BoardTimings{}.restWaitLimit;
        BoardTiming().immediateWaitLimit = BoardTimings{}.immediateWaitLimit;
        emu.SetLineBaud(19200);
        ASSERT_EQ(Prepare(SmallProgram(6)), 0);
        ASSERT_EQ(BoardEnterStreamingMode(), 0);
        // Each bound holds with every core busy (the run ends about 2 s after the fault and
        // the stream is left in about 1.5 s more, with the emulator answering late then), and
        // is half the shortest wait of the sequence a silent board must not be held for (the
        // immediate frame's, 30 s; the rest's is 300 s).
        const double bound = BoardTimings{}.immediateWaitLimit / 2;
        const auto Since = [](std::chrono::steady_clock::time_point t) {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        };
        const auto start = std::chrono::steady_clock::now();
        fault(emu);
        WaitRunEnd();
        EXPECT_NE(StreamState().runError, 0);
        EXPECT_LT(Since(start), bound);
        const auto leaving = std::chrono::steady_clock::now();
        EXPECT_NE(BoardLeaveStreamingMode(false), 0);
        EXPECT_LT(Since(leaving), bound);
        EXPECT_NE(Settings().GetInt(kSectionParam, "PomNecessaire", 0), 0);
        EXPECT_FALSE(FrameSenderRunning());
        ExpectErrorOnlyInTheStatistics();
    }
};

TEST_F(LostBoardTest, SilentBoardEndsTheStreamWithinSeconds) {
    LoseTheBoard([](devices::BoardEmulator& e) { e.SetStalled(true); });
}

TEST_F(LostBoardTest, DeadLineEndsTheStreamWithinSeconds) {
    LoseTheBoard([](devices::BoardEmulator& e) { e.HangUp(); });
}

TEST_F(StreamTest, PacedLineNeverCarriesMoreThanItsBaudAllows) {
    // The emulator hands a reply on in one piece; it must still take the line's time, or a
    // streaming figure measured on it would beat the real line. Frames and replies alternate,
    // so between the first and last frame byte taken lie all bytes in, and all replies but the
    // last (at most 10 bytes).
    BoardTiming().sleepScale = 0.05;
    emu.SetLineBaud(19200);
    ASSERT_EQ(Prepare(SmallProgram(6)), 0);
    ASSERT_EQ(BoardEnterStreamingMode(), 0);
    WaitRunEnd();
    ASSERT_EQ(StreamState().runError, 0);
    const devices::BoardStreamStats s = emu.Stats();
    ASSERT_GT(s.bytesOut, 40);
    EXPECT_GE(s.lastByteTime - s.firstByteTime, (s.bytesIn - 1 + s.bytesOut - 10) * 10.0 / 19200);
    EXPECT_EQ(BoardLeaveStreamingMode(false), 0);
}

TEST_F(StreamTest, BufferLevelsHoldAndRestartTheBoard) {
    BoardTiming().sleepScale = 0.05;  // the priming lets the first frames cross the paced line
    ASSERT_EQ(Prepare(SmallProgram(3)), 0);
    // Levels answered to the stream's first frames: above 150, back to 120 (hold), then above 180
    // (start again). Set before the sender starts, which reads them from its first frame on.
    emu.SetLineBaud(19200);
    emu.ClearCommands();
    emu.ReportLevels({160, 120, 130, 190, 40});
    ASSERT_EQ(BoardEnterStreamingMode(), 0);
    WaitRunEnd();
    ASSERT_EQ(StreamState().runError, 0);
    // The trajectory frames ('.') and the flow frames, holds ('W') and starts ('B'); the
    // entering's own start of the board comes wherever the priming ends.
    std::string kinds;
    for (const std::string& f : emu.Frames())
        if (f.size() != 2 || f[0] == 'W' || f[0] == 'B')
            kinds += f.size() == 2 ? f[0] : '.';
    std::string withoutStarts = kinds;
    withoutStarts.erase(std::remove(withoutStarts.begin(), withoutStarts.end(), 'B'), withoutStarts.end());
    EXPECT_EQ(withoutStarts.substr(0, 5), "..W..") << kinds;
    // The level above 180 after the hold starts the board before the fifth frame.
    size_t fourth = 0;
    for (int n = 0; n < 4 && fourth != std::string::npos; ++n)
        fourth = kinds.find('.', n == 0 ? 0 : fourth + 1);
    ASSERT_NE(fourth, std::string::npos) << kinds;
    EXPECT_NE(kinds.find('B', fourth), std::string::npos) << kinds;
    EXPECT_LT(kinds.find('B', fourth), kinds.find('.', fourth + 1)) << kinds;
    // The hold mark stays: the end of the sender starts the board once more, after its last
    // frame. One hold, three starts: the levels', the entering's and the end's.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 'W'), 1) << kinds;
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 'B'), 3) << kinds;
    EXPECT_EQ(kinds.back(), 'B') << kinds;
    EXPECT_EQ(BoardLeaveStreamingMode(false), 0);
    // The run's end was the board's: every frame ran before the stream was left.
    EXPECT_EQ(emu.Stats().framesExecuted, StreamState().frameCount);
}

// A stop asked of a run (the sender holds the board at once) or the stream left on a stop (the
// leaving holds it): the board is held, the axes slow down to rest, positions are read until
// two are equal, and only then is it killed, flushed and taken out of the mode; no homing.
TEST_F(StreamTest, StopRequestHoldsWaitsForRestAndDiscardsTheFrames) {
    struct Case {
        const char* name;
        bool asked;   // the run's stop asked while the sender feeds
    };
    const Case cases[] = {{"a run's stop asked", true}, {"the stream left on a stop", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rest checks 0.1 s apart: positions while the axes still creep never match.
        BoardTiming().sleepScale = 0.1;
        // The feed (1200 mm/min, 6400 steps per second) comes to rest in about half a second.
        emu.SetDeceleration(12800);
        emu.ClearCommands();
        emu.ResetStats();
        ASSERT_EQ(Prepare(SmallProgram(40)), 0);
        BoardArmStopRequests(c.asked);
        ASSERT_EQ(BoardEnterStreamingMode(), 0);
        ASSERT_TRUE(Eventually([&] { return emu.Stats().framesExecuted > 3; }));
        if (c.asked) {
            BoardRequestStop();
            ASSERT_TRUE(WaitFrameSenderStopped(5.0));
        }
        ASSERT_EQ(BoardLeaveStreamingMode(true), 0);
        BoardArmStopRequests(false);
        const devices::BoardMachine m = emu.Machine();
        EXPECT_FALSE(m.streaming);
        EXPECT_FALSE(m.executing);
        EXPECT_LT(emu.Stats().framesExecuted, StreamState().frameCount);
        EXPECT_FALSE(BoardState().leavingStreaming);
        EXPECT_FALSE(FrameSenderRunning());
        EXPECT_EQ(m.counter[2], 0);
        EXPECT_EQ(Settings().GetInt(kSectionParam, "PomNecessaire", 1), 0);
        // The hold went out before the kill, flush and end.
        std::string kinds;
        for (const std::string& f : emu.Frames())
            if (f.size() == 2) kinds += f[0];
        const size_t hold = kinds.find('W');
        ASSERT_NE(hold, std::string::npos) << kinds;
        const size_t kill = kinds.find("KFE", hold);
        ASSERT_NE(kill, std::string::npos) << kinds;
        EXPECT_EQ(kinds.find('K'), kill) << kinds;
        // Between the hold and the kill: positions until two equal ones (the machine at rest).
        EXPECT_GE(std::count(kinds.begin() + static_cast<long>(hold), kinds.begin() + static_cast<long>(kill), 'P'), 2)
            << kinds;
        // On the board's clock: the axes came to rest from the feed, and only then the kill.
        const std::vector<devices::BoardHoldRecord> holds = emu.Holds();
        ASSERT_FALSE(holds.empty());
        const devices::BoardHoldRecord& h = holds.back();
        EXPECT_EQ(h.kind, 'W');
        EXPECT_GT(h.speed, 0.0);
        EXPECT_GT(h.restAt, h.at);
        EXPECT_GE(h.killAt, h.restAt);
        EXPECT_FALSE(h.killedBeforeRest);
    }
}

// A stream hold the board does not obey (its frames run on after 'W'): the hold first, then the
// kill once the axes should have come to rest from their speed at the machine's acceleration,
// within a second of that on the board's own clock with the driver's pauses in full, told as the
// failure it is and a homing asked for. Through the run's stop and the run's pause (the sender
// holds the board) and the stream left on a stop (the leaving holds it).
TEST_F(StreamTest, AStreamHoldTheBoardDoesNotObeyIsKilledWithinASecondOfTheExpectedRest) {
    enum class By { RunStop, RunPause, Leaving };
    struct Case {
        const char* name;
        By by;
    };
    const Case cases[] = {
        {"a run's stop while streaming", By::RunStop},
        {"a run's pause while streaming", By::RunPause},
        {"the stream left on a stop", By::Leaving},
    };
    constexpr double kAccmax = 120000.0;  // steps per second squared, the settings' own
    Settings().WriteString(kSectionParam, "Accmax", "120000");
    // The shipped limit of the ordinary rest wait: the kill must not wait for it.
    BoardTiming().restWaitLimit = BoardTimings{}.restWaitLimit;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings().WriteInt(kSectionParam, "PomNecessaire", 0);
        BoardTiming().sleepScale = 1.0;
        emu.SetDeceleration(kAccmax);
        emu.ClearCommands();
        emu.ResetStats();
        // About four seconds of frames: they run on well past the expected rest.
        ASSERT_EQ(Prepare(SmallProgram(40)), 0);
        BoardArmStopRequests(c.by != By::Leaving);
        ASSERT_EQ(BoardEnterStreamingMode(), 0);
        ASSERT_TRUE(Eventually([&] { return emu.Stats().framesExecuted > 3; }));
        emu.EditMachine([](devices::BoardMachine& m) { m.streamHoldIgnored = true; });
        const double askedAt = emu.Now();
        if (c.by == By::RunStop) BoardRequestStop();
        if (c.by == By::RunPause) BoardRequestHold();
        if (c.by != By::Leaving) ASSERT_TRUE(WaitFrameSenderStopped(5.0));
        const int r = BoardLeaveStreamingMode(true);
        BoardArmStopRequests(false);
        emu.EditMachine([](devices::BoardMachine& m) { m.streamHoldIgnored = false; });
        EXPECT_FALSE(emu.Machine().streaming);
        EXPECT_FALSE(FrameSenderRunning());
        const devices::BoardHoldRecord h = UnobeyedHoldSince(r, askedAt);
        ASSERT_GT(h.speed, 0.0);
        const double expectedRest = h.at + h.speed / kAccmax;
        EXPECT_GE(h.killAt, expectedRest) << "killed before the axes could have come to rest";
        EXPECT_LT(h.killAt - expectedRest, 1.0) << "s from the expected rest to the kill";
        EXPECT_TRUE(h.killedBeforeRest);
        EXPECT_LT(emu.Stats().framesExecuted, StreamState().frameCount) << "the frames ran to their end";
        BoardTiming().sleepScale = 0.01;
    }
}

// A stream hold that finds the axes at no measurable speed (the board in a dwell), on a board
// that does not obey it (its frames run on once the dwell is over): still watched by the kill
// bound, killed once the axes should have come to rest and the first rest checks are done,
// told as the failure it is with a homing asked; never left to run the program to its end.
TEST_F(StreamTest, AHoldAtNoMeasurableSpeedIsStillKilledAtItsBound) {
    Settings().WriteString(kSectionParam, "Accmax", "120000");
    BoardTiming().restWaitLimit = BoardTimings{}.restWaitLimit;
    BoardTiming().sleepScale = 1.0;
    emu.SetDeceleration(120000);
    constexpr int kDwellMs = 600;
    control::PcbWriter w;
    w.Rapid(control::PcbPointRecord::Xyz(5, 5, 0));
    w.Feed(1200);
    w.Linear(control::PcbPointRecord::OnlyZ(-1));
    w.Linear(control::PcbPointRecord::Xy(7, 5));
    w.DwellMs(kDwellMs);
    for (int i = 0; i < 80; ++i) w.Linear(control::PcbPointRecord::Xy(5.0f + 2.0f * (i % 2), 5.5f + 0.5f * i));
    w.Rapid(control::PcbPointRecord::OnlyZ(0));
    w.End();
    ASSERT_EQ(Prepare(w), 0);
    const std::vector<TrajectoryFrame>& frames = StreamState().frames;
    const auto dwell = std::find_if(frames.begin(), frames.end(),
                                    [](const TrajectoryFrame& f) { return f.bytes[0] == 'T' && f.duration == kDwellMs; });
    ASSERT_NE(dwell, frames.end());
    const long beforeDwell = static_cast<long>(dwell - frames.begin());
    BoardArmStopRequests(true);
    emu.EditMachine([](devices::BoardMachine& m) { m.streamHoldIgnored = true; });
    ASSERT_EQ(BoardEnterStreamingMode(), 0);
    // The dwell under way: every frame before it done.
    ASSERT_TRUE(Eventually([&] { return emu.Stats().framesExecuted >= beforeDwell; }));
    const double askedAt = emu.Now();
    BoardRequestStop();
    ASSERT_TRUE(WaitFrameSenderStopped(5.0));
    const int r = BoardLeaveStreamingMode(true);
    BoardArmStopRequests(false);
    emu.EditMachine([](devices::BoardMachine& m) { m.streamHoldIgnored = false; });
    const devices::BoardHoldRecord h = UnobeyedHoldSince(r, askedAt);
    EXPECT_EQ(h.speed, 0.0) << "the hold came in the dwell";
    ASSERT_GE(h.killAt, 0.0) << "never killed";
    // The rest the run's top speed would need, the first rest checks a second apart, and a
    // margin for a loaded computer; the frames after the dwell last eight seconds.
    const BoardStateRecord& b = BoardState();
    double top = 0;
    for (int a = 0; a < 3; ++a)
        top = std::max(top, (a == 2 ? b.runMaxSpeedZ : b.runMaxSpeedXY) * b.stepsPerMm[a] / 60.0);
    EXPECT_LT(h.killAt - h.at, RestAfterHoldSeconds(top) + 2.2 + 1.0) << "s from the hold to the kill";
    EXPECT_LT(emu.Stats().framesExecuted, StreamState().frameCount) << "the frames ran to their end";
    BoardTiming().sleepScale = 0.01;
}

TEST_F(StreamTest, ProgramWithoutFramesEntersTheModeWithoutSender) {
    control::PcbWriter w;
    w.End();
    ASSERT_EQ(Prepare(w), 0);
    EXPECT_EQ(duration, 0);
    ASSERT_EQ(BoardEnterStreamingMode(), 0);
    EXPECT_TRUE(BoardState().streamingActive);
    EXPECT_TRUE(emu.Machine().streaming);
    EXPECT_FALSE(FrameSenderRunning());
    EXPECT_EQ(BoardLeaveStreamingMode(false), 0);
}

TEST_F(StreamTest, PreparationReadsTheStartAndOffsets) {
    emu.EditMachine([](devices::BoardMachine& m) { m.counter[0] = 3200; });
    Settings().WriteInt(kSectionMachiningMode, "Xoffset", 50);
    BoardApp().duplicationColumn = 2;
    BoardState().validatedOrigin[0] = 640;
    ASSERT_EQ(Prepare(SmallProgram(1)), 0);
    EXPECT_FLOAT_EQ(BoardState().programOffset[0], 102.0f);
    EXPECT_FLOAT_EQ(BoardState().runStart[0], 10.0f);
    EXPECT_FLOAT_EQ(BoardState().runMaxAcceleration, 375.0f);
    EXPECT_EQ(emu.Commands(), (Strings{"RCP"}));
    // Without a machine: from 0, 0, 0 and nothing sent.
    emu.ClearCommands();
    BoardApp().simulationOnly = true;
    ASSERT_EQ(Prepare(SmallProgram(1)), 0);
    EXPECT_FLOAT_EQ(BoardState().runStart[0], 0.0f);
    EXPECT_TRUE(emu.Commands().empty());
    // A failed position read is returned and builds nothing.
    BoardApp().simulationOnly = false;
    emu.SetReply("RCP", "Error");
    ClearTrajectoryFrames();
    EXPECT_EQ(Prepare(SmallProgram(1)), BoardErrRefused);
    EXPECT_EQ(StreamState().frameCount, 0);
    // Damaged resolution settings are refused before anything is divided by them.
    BoardState().stepsPerMm[1] = 0;
    EXPECT_EQ(Prepare(SmallProgram(1)), control::NcErrConfigParameter);
}

// Immediate frames and the test console's loaders, with the own link open in mode 15.
class ImmediateTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        BoardState().stepsPerMm[0] = BoardState().stepsPerMm[1] = BoardState().stepsPerMm[2] = 100.0f;
        std::string reply;
        ASSERT_EQ(Command("SMM15", &reply), 0);
        ASSERT_EQ(BoardLibKillCom(), 0);
        ASSERT_EQ(OpenSerialPort(kPort, 19200, 8, 0, false, 0), 0);
        emu.ClearCommands();
    }
};

TEST_F(ImmediateTest, PositionCountersAreSigned) {
    emu.EditMachine([](devices::BoardMachine& m) {
        m.counter[0] = -1;
        m.counter[1] = 8388607;
        m.counter[2] = -8388608;
    });
    int32_t x = 0, y = 0, z = 0;
    ASSERT_EQ(StreamQueryPosition(&x, &y, &z), 0);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, 8388607);
    EXPECT_EQ(z, -8388608);
}

TEST_F(ImmediateTest, EndResetsTheSendIndexEvenWhenUnanswered) {
    // A kill clears the sender's running flag before anything is sent.
    StreamState().running = true;
    EXPECT_EQ(StreamKill(), 0);
    EXPECT_FALSE(StreamState().running);
    emu.SetFaultsOnImmediates(true);
    emu.DropNextReplies(1);
    StreamState().sendIndex = 17;
    EXPECT_EQ(StreamEnd(), FrameNoReply);
    EXPECT_EQ(StreamState().sendIndex, 0);
}

TEST_F(ImmediateTest, KillReachesTheBoardThroughARunningSender) {
    StreamState().running = true;
    StartFrameSender();  // no frames: it only serves immediate frames
    int32_t x, y, z;
    EXPECT_EQ(StreamQueryPosition(&x, &y, &z), 0);
    EXPECT_EQ(StreamKill(), 0);
    ASSERT_TRUE(WaitFrameSenderStopped(2));
    const Strings frames = emu.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0][0], 'P');
    EXPECT_EQ(frames[1][0], 'K');
}

TEST_F(ImmediateTest, ALateResultAfterTheCallerGaveUpAnswersNobodyElse) {
    // A slow line: the position query's exchange outlasts its caller's wait.
    emu.SetLineBaud(150);
    StreamState().running = true;
    StartFrameSender();  // no frames: it only serves immediate frames
    BoardTiming().immediateWaitLimit = 0.2;
    int32_t x, y, z;
    EXPECT_EQ(StreamQueryPosition(&x, &y, &z), FrameNoReply);
    // The next caller's frame goes out and its own result comes back, not the query's.
    BoardTiming().immediateWaitLimit = 30;
    EXPECT_EQ(StreamFlushBuffer(), 0);
    Strings frames = emu.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0][0], 'P');
    EXPECT_EQ(frames[1][0], 'F');
    emu.SetLineBaud(0);
    EXPECT_EQ(StreamKill(), 0);
    ASSERT_TRUE(WaitFrameSenderStopped(5));
}

// A reply that comes after its question gave up is read away: the next question, asked at
// once, gets its own answer and not the late one, whatever the late question was.
TEST_F(ImmediateTest, ALateReplyIsNotTheAnswerToTheNextQuestion) {
    struct Case {
        const char* name;
        std::function<int()> late;  // the question whose reply comes late
    };
    const Case cases[] = {
        {"a position query", [] {
             int32_t x, y, z;
             return StreamQueryPosition(&x, &y, &z);
         }},
        {"a stop", [] { return StreamKill(); }},
    };
    // The reply comes 0.3 s after its limit, and the line is read away for up to 0.8 s of
    // quiet: wide margins either side for threads scheduled late on a loaded host.
    BoardTiming().frameReplyTimeoutMs = 300;
    BoardTiming().lateReplyQuietMs = 800;
    emu.SetFaultsOnImmediates(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu.EditMachine([](devices::BoardMachine& m) {
            m.counter[0] = 1;
            m.counter[1] = 2;
            m.counter[2] = 3;
        });
        emu.LateNextReplies(1, 600);
        EXPECT_EQ(c.late(), FrameNoReply);
        emu.EditMachine([](devices::BoardMachine& m) {
            m.counter[0] = 11;
            m.counter[1] = 12;
            m.counter[2] = 13;
        });
        int32_t x = 0, y = 0, z = 0;
        ASSERT_EQ(StreamQueryPosition(&x, &y, &z), 0);
        EXPECT_EQ(x, 11);
        EXPECT_EQ(y, 12);
        EXPECT_EQ(z, 13);
    }
}

TEST_F(ImmediateTest, TestLoadersBuildTheirFrames) {
    ASSERT_EQ(StreamLoadTestJumps(true, false, false, 10, 10, 1000, 5, 2), 0);
    Strings frames = emu.Frames();
    ASSERT_EQ(frames.size(), 4u);  // position, 'a', two 'L'
    EXPECT_EQ(frames[1][0], 'a');
    EXPECT_EQ(Get16(reinterpret_cast<const uint8_t*>(frames[1].data()) + 28), 20);  // raised from 10 ms
    EXPECT_EQ(frames[2][0], 'L');
    EXPECT_EQ(frames[3][0], 'L');
    emu.ClearCommands();
    ASSERT_EQ(StreamLoadTestCircle(0, 0, 10, true, 20, 1000), 0);
    frames = emu.Frames();
    ASSERT_EQ(frames.size(), 3u);  // position, circle, 'd': no 'a' without a direction
    EXPECT_EQ(frames[1][0], 'C');
    EXPECT_EQ(frames[2][0], 'd');
    // Values that would divide by zero are refused.
    EXPECT_EQ(StreamLoadTestJumps(true, false, false, 10, 10, 1000, -10, 2), control::NcErrBadNumber);
}

}  // namespace
}  // namespace boardtest

namespace boardtest {
namespace {

TEST_F(BoardTest, TestConsoleTakesTheLineAndGivesItBack) {
    ASSERT_EQ(BoardConsoleTakeLine(), 0);
    EXPECT_FALSE(BoardState().libraryMode);
    std::string reply;
    EXPECT_EQ(Command("RCP", &reply), 0);
    EXPECT_EQ(reply.rfind("RCP:", 0), 0u);
    ASSERT_EQ(Command("SMM15", &reply), 0);
    int32_t x, y, z;
    EXPECT_EQ(StreamQueryPosition(&x, &y, &z), 0);
    EXPECT_EQ(StreamEnd(), 0);
    ASSERT_EQ(BoardConsoleReleaseLine(), 0);
    EXPECT_TRUE(BoardState().libraryMode);
    EXPECT_FALSE(SerialPortIsOpen());
    EXPECT_EQ(Command("RCP", &reply), 0);
    EXPECT_EQ(emu.Commands(), (std::vector<std::string>{"RCP", "SMM15", "RCP"}));
}

}  // namespace
}  // namespace boardtest
