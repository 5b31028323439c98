#pragma once
// An emulated newer NC board on a pseudo-terminal.
//
// In its ASCII mode it takes commands ending with a carriage return and answers text ending
// with the prompt ">": the version reply with the model key, step counters, inputs, the
// initialised flags, the dynamic status word ("RDS", used by the board library stand-in),
// outputs, motor power and axis motions that take a set time. A reply holding "Error" answers
// an unknown command. "SMM15" switches it to streaming mode 15, where it takes binary frames:
// the check byte is verified, trajectory frames join a buffer (ACK and the level, or NAK and a
// refusal code) and are drained by their durations once started with 'B'; immediate frames
// act at once ('P' position, 'B' start, 'W' hold, 'K' kill, 'F' flush, 'E' end of the mode,
// 'N' counters). A hold ('W', or "EC" outside mode 15) lets the axes slow down from their speed
// to rest at a set deceleration; a kill stops them at once, and the board records whether it
// came before rest.
//
// The line can be paced at a baud rate (ten bit times a byte, both directions), so that what a
// program streams takes the time it would on the wire. Faults can be injected for the next n
// occasions: NAK codes, replies dropped, cut after the ACK or with a wrong first byte,
// corrupted incoming bytes, motion faults, silent commands, a stalled board.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/RecordedMove.h"
#include "platform/serial/PseudoTerminal.h"

namespace devices {

struct BoardMachine {
    int32_t counter[3] = {0, 0, 0};   // steps
    std::string modelKey = "QVA4type10b";
    int firmware = 12;
    bool talvern = false;              // version reply in the shifted layout
    uint16_t inputs = 0;               // inputs 0..15 ("REI" bits 0-7, "RUI" bits 8-15)
    int systemWord = 0;
    std::map<int, bool> outputs;
    bool motorsOn = false;
    bool initialised[3] = {true, true, true};
    int axisState[3] = {0, 0, 0};      // dynamic status nibble: 0 idle, 1 busy, 2 fault
    int mode[3] = {0, 0, 0};
    int32_t target[3] = {0, 0, 0};
    int32_t speed[3] = {0, 0, 0};        // last "LV" of each axis, steps per second
    int32_t searchSpeed[3] = {0, 0, 0};  // last "SV" (index search and probe), signed
    int analogOutput = 0;
    bool streaming = false;            // mode 15
    bool executing = false;            // mode 15 frames being executed
    // ASCII motions: an index search (mode 29) moves by the axis's offset from where it starts;
    // a probe (mode 30) stops at the trigger counter, or never when no sensor answers. Modes 1
    // (back and forth) and 25 (hand-wheel) run until ended. A stuck board never comes to rest.
    int32_t indexOffset[3] = {-700, -700, 700};
    // The default trigger lies 80 mm below the top of the shipped model's Z travel (320 steps
    // per millimetre), as a sensor on the table would.
    int32_t probeTrigger = 25600;
    bool sensorPresent = true;
    // With sensorAtPlace, the sensor triggers only under a tool within sensorReach steps of its
    // place (X and Y counters); a probe elsewhere goes down without end.
    bool sensorAtPlace = false;
    int32_t sensorPlace[2] = {0, 0};
    int32_t sensorReach = 320;
    bool stuck = false;
    // A board whose "EC" leaves its axes going: a stuck motion then never comes to rest.
    bool holdIgnored = false;
    // A board whose stream hold ('W') leaves its frames running on at full speed, whether it
    // came in a move or in a dwell.
    bool streamHoldIgnored = false;
};

struct BoardStreamStats {
    long long framesAccepted = 0;      // trajectory frames ACKed
    long long framesExecuted = 0;
    long long immediateFrames = 0;
    long long bytesIn = 0;             // bytes received in mode 15
    long long bytesOut = 0;            // bytes sent in mode 15
    double firstByteTime = -1;         // seconds since Start, mode 15
    double lastByteTime = -1;
    int minLevelWhileRunning = -1;     // smallest level answered while executing (-1: none)
    int maxLevel = 0;
    long long underruns = 0;           // buffer ran empty while executing and frames came later
    double fullSeconds = 0;            // from a refusal for a full buffer to the next frame taken
    // Exchanges that began while the buffer held at most 200 frames (the board needed frames):
    // their time from one accepted frame to the next, and their bytes both ways.
    double neededSeconds = 0;
    long long neededBytes = 0;
    // Of that time, how late the emulator itself wrote its replies (its own wake-ups on a busy
    // computer; a board answers as its last byte is due).
    double neededLateSeconds = 0;
    long long naks[7] = {};
    std::string kinds;                 // kind letters of the frames received, in order (capped)
};

// One frame received in mode 15: its kind, when it arrived (seconds on the emulator's clock,
// Now()) and, for a trajectory frame, whether the buffer took it.
struct BoardFrameRecord {
    char kind;
    double at;
    bool accepted;
};

// A hold of the axes and how it ended, on the emulator's clock (Now()): the hold frame 'W' in
// mode 15 or "EC" outside it ('E'), or a kill that found the axes moving with no hold before it
// ('K'). The axes decelerate from the speed they had to rest; a kill ('K' frame or "K") stops
// them at once, before rest if they still moved.
struct BoardHoldRecord {
    char kind;
    double at;
    double speed = 0;          // steps per second of the fastest axis at the hold
    double restAt = -1;        // when the axes came to rest (-1: they did not)
    double killAt = -1;        // the first kill after the hold (-1: none)
    bool killedBeforeRest = false;
    bool resumed = false;      // started again ('B') after it, with no kill between
};

class BoardEmulator {
public:
    BoardEmulator();
    ~BoardEmulator();
    BoardEmulator(const BoardEmulator&) = delete;
    BoardEmulator& operator=(const BoardEmulator&) = delete;

    bool Start();
    void Stop();
    std::string DevicePath() const;

    // 0: as fast as the pseudo-terminal; else bytes take 10 / baud seconds each way.
    void SetLineBaud(int baud);
    void SetBufferCapacity(int frames);
    // Time an ASCII motion ("B" + axis) takes.
    void SetMoveTimeMs(int ms);
    // How fast the axes slow down after a hold, steps per second squared: an axis held at v
    // steps per second comes to rest v / deceleration seconds later (a motion due to end
    // sooner ends at its own time).
    void SetDeceleration(double stepsPerSecondSquared);

    BoardMachine Machine() const;
    void EditMachine(const std::function<void(BoardMachine&)>& edit);
    // ASCII replies: an exact command gets this reply text (the prompt is appended).
    void SetReply(const std::string& command, const std::string& reply);
    // The command answered by the machine again.
    void ClearReply(const std::string& command);
    // Runs `edit` on the machine each time the exact command has been taken (after its own
    // effect): inputs that follow outputs, a door opened during a motion. An empty edit removes it.
    void OnCommandEdit(const std::string& command, std::function<void(BoardMachine&)> edit);
    // Commands answered by nothing at all.
    void SetSilent(const std::string& command, bool silent);
    // Version reply text built from the machine's key, firmware and layout.
    static std::string VersionReply(const std::string& key, int firmware, bool talvern);

    // Faults for the next n occasions (trajectory frames unless said).
    // NakNextFrames refuses trajectory frames once `skip` more of them have been taken.
    void NakNextFrames(int code, int n, int skip = 0);
    void DropNextReplies(int n);        // no reply at all
    void TruncateNextReplies(int n);    // only the ACK byte goes out
    void GarbleNextReplies(int n);      // a first byte that is neither ACK nor NAK
    void LateNextReplies(int n, int ms);  // each reply sent `ms` after the frame came
    void CorruptNextIncoming(int n);    // flip a bit of a received frame byte after its kind
    // The faults above (of the reply, the refusal and the line) wait until `frames` more
    // trajectory frames have been taken: a point in the run that its own progress defines.
    void FaultsAfterFrames(int frames);
    void FaultAxis(int axis);           // next ASCII motion of the axis ends in state 2
    // The next home search (mode 2) of the axis ends, reported done, where it started: its
    // switch never reached, the counter not zeroed.
    void StopNextHomingShort(int axis);
    void SetStalled(bool stalled);      // reads, answers nothing
    // When the stalled board first left a command or a frame unanswered, on its clock (Now());
    // -1 while it has not (a new stall starts again).
    double UnansweredSince() const;
    // The line goes dead, as a cable pulled out: the pseudo-terminal is closed and the board
    // answers nothing more. Start then opens a new line to the board, reset out of streaming.
    void HangUp();
    // Levels the next ACKs of trajectory frames report, in order, whatever the buffer holds.
    void ReportLevels(const std::vector<int>& levels);
    // The same, from the trajectory frame after the `accepted`-th on: the frames before report
    // what the buffer holds. Set before a run, it lands at the same frame however late the test
    // looks.
    void ReportLevelsAfter(long long accepted, const std::vector<int>& levels);
    // Whether the reply faults also hit immediate frames (by default only trajectory frames).
    void SetFaultsOnImmediates(bool on);

    // What happened.
    std::vector<std::string> Commands() const;   // ASCII commands, in order
    void ClearCommands();
    std::vector<std::string> Frames() const;     // every binary frame received, in order
    BoardStreamStats Stats() const;
    // Counters at the end of each trajectory frame executed with a target, in order.
    std::vector<std::array<int32_t, 3>> ExecutedTargets() const;
    // Every move executed, in order (ClearCommands empties it), in counter steps: an ASCII
    // motion ("B" + axis) of one axis with its "LV" speed (its "SV" for an index search or a
    // probe, which is then `probe`), its end where it came to rest or was stopped; a trajectory
    // frame with a target, its feed the steps per second its duration gives. The board has no
    // rapid of its own: `rapid` stays false.
    std::vector<RecordedMove> Moves() const;
    void ResetStats();
    int BufferLevel() const;
    bool WaitFor(const std::function<bool(const BoardMachine&)>& condition, int timeoutMs) const;

    // The operator's stop as the board sees it. Every frame received in mode 15, in order,
    // with its time; the time the first kill frame 'K' arrived since the last ResetStats
    // (-1: none); and the emulator's clock.
    std::vector<BoardFrameRecord> FrameLog() const;
    double StopArrivedAt() const;
    double Now() const;
    // Every hold since the last ResetStats or ClearCommands, in order.
    std::vector<BoardHoldRecord> Holds() const;
    // The reply to the next trajectory frame is kept back until ReleaseHeldReply, which sends it
    // and returns when (emulator clock): a test acts while the sender is known to wait.
    void HoldNextTrajectoryReply();
    bool ReplyHeld() const;
    double ReleaseHeldReply();

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        uint8_t byte;
        Clock::time_point at;
    };
    struct QueuedFrame {
        char kind;
        int durationMs;
        int32_t target[3];
        bool hasTarget;
        int output, action;
        double doneMs = 0;  // executed time of the head frame
    };

    void Run();
    void OnByte(uint8_t b, Clock::time_point at);
    void OnCommand(const std::string& command, Clock::time_point at);
    std::string AsciiReply(const std::string& command, bool& silent, Clock::time_point at);
    void OnFrame(const std::vector<uint8_t>& frame, Clock::time_point at);
    // Queues reply bytes; the board answers from the moment the request's last byte arrived.
    void Send(const std::string& bytes, Clock::time_point from);
    void Advance(Clock::time_point now);
    int Level() const { return static_cast<int>(queue_.size() > 255 ? 255 : queue_.size()); }
    double Seconds(Clock::time_point t) const { return std::chrono::duration<double>(t - started_).count(); }
    void Interpolated(int32_t out[3]) const;
    // The record of the axis's ASCII motion gets where the axis came to rest.
    void EndRecordedMotion(int axis);
    // The stop's record: a hold begun, the axes at rest, a kill (whether they still moved).
    void NoteHold(char kind, Clock::time_point at, double speed, bool moving);
    void NoteRest(Clock::time_point at);
    void NoteKill(Clock::time_point at, bool moving);
    // Steps per second of the fastest axis of the frame under way in mode 15 (0: none).
    double StreamSpeed() const;

    platform::serial::PseudoTerminal pty_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    // The clock of every record (Now()) runs from the emulator's construction, not from each
    // Start(): a record kept from before a restart never reads as later than the restart.
    const Clock::time_point started_ = Clock::now();

    // All below under mutex_.
    double byteSeconds_ = 0;
    int capacity_ = 250;
    int moveTimeMs_ = 20;
    BoardMachine m_;
    std::map<std::string, std::string> replies_;
    std::map<std::string, bool> silent_;
    std::map<std::string, std::function<void(BoardMachine&)>> edits_;
    int nakCode_ = 0, nakCount_ = 0, nakSkip_ = 0, drop_ = 0, truncate_ = 0, garble_ = 0, corrupt_ = 0;
    int late_ = 0, lateMs_ = 0;
    int faultWait_ = 0;
    int faultAxis_ = -1;
    int shortHomingAxis_ = -1;
    bool stalled_ = false;
    double unansweredSince_ = -1;
    bool hungUp_ = false;
    bool faultImmediates_ = false;
    std::deque<int> reportedLevels_;
    long long reportLevelsAfter_ = 0;   // frames accepted before the reported levels begin

    std::deque<Pending> rx_;
    std::deque<Pending> tx_;
    Clock::time_point rxFree_{}, txFree_{};
    std::string line_;
    std::vector<uint8_t> frame_;
    bool resync_ = false;
    Clock::time_point lastFrameByte_{};
    std::deque<QueuedFrame> queue_;
    Clock::time_point execMark_{};
    bool wentEmpty_ = false;
    double fullSince_ = -1;
    double lastAccept_ = -1;
    long long lastAcceptBytes_ = 0;
    int lastAcceptLevel_ = 0;
    struct Motion {
        bool active = false;
        Clock::time_point end{};
        int32_t to = 0;
        bool fault = false;
        bool endless = false;
        bool stopping = false;   // held: decelerating until `end`, short of its target
        double speed = 0;        // steps per second
        long record = -1;  // index in moves_
    } motion_[3];
    double deceleration_ = 120000;   // steps per second squared
    // Mode 15 held while its frames still run: the speed falls from 1 at the hold to 0 at rest.
    bool decelerating_ = false;
    Clock::time_point holdFrom_{}, restAt_{};

    std::vector<std::string> commands_;
    std::vector<std::string> frames_;
    std::vector<std::array<int32_t, 3>> executed_;
    std::vector<RecordedMove> moves_;
    BoardStreamStats stats_;

    // The stop's record (under mutex_).
    std::vector<BoardFrameRecord> frameLog_;
    double stopAt_ = -1;
    std::vector<BoardHoldRecord> holds_;
    bool holdArmed_ = false;
    bool holding_ = false;
    std::string heldReply_;
    // Keeps back a trajectory frame's reply when a hold is armed; true when it did.
    bool HoldReply(uint8_t kind, const std::string& reply);
};

// The board as the shipped board-emulator program runs it: its tool sensor where the shipped
// settings place it (counters 0, 0), triggering only under a tool standing there.
void FitShippedBoard(BoardMachine& m);

}  // namespace devices
