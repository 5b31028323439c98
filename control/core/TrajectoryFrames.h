#pragma once
// Trajectory frames of the newer board's streaming mode 15. Before a run the whole PCB program
// is turned into timed binary frames (acceleration, constant speed, deceleration, speed
// changes of non-stop sections, dwells, output switches); the frame sender then only copies
// bytes. This header also holds the streaming globals shared with the sender and the
// immediate frames.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "control/core/PcbFile.h"

namespace control::board {

enum TrajectoryError : int {
    FrameErrBusy = 704,          // frames built while a run streams
    FrameErrUnknownRecord = 605,
    FrameErrRapidInNonStop = 606,
    FrameErrUnexpected = 607,
    // 289..294: target outside the travel
};

struct TrajectoryFrame {
    int32_t duration = 0;    // ms (0 for output frames)
    int32_t cumulated = 0;   // ms, up to and including this frame
    int32_t block = 0;       // move records read so far
    int32_t length = 0;      // frame bytes used
    uint8_t bytes[40] = {};
};

struct StreamProgress {
    int32_t totalTime = 0;     // ms
    int32_t elapsedTime = 0;   // ms, cumulated duration of the frame executing now
    int32_t currentDuration = 0;
    int32_t bufferedTime = 0;  // ms
    int32_t block = 0;
    int32_t sent = 0;
    int32_t count = 0;
    int32_t pending = 0;       // frames in the board's buffer
};

// A frame sent outside the trajectory.
struct ImmediateFrame {
    int32_t length = 0;
    int32_t replyLength = 0;
    uint8_t bytes[40] = {};
    uint8_t reply[16] = {};
};

struct StreamStateRecord {
    std::atomic<bool> running{false};
    std::atomic<int32_t> frameCount{0};
    std::atomic<int32_t> sendIndex{0};
    int32_t blockCounter = 0;
    std::atomic<int32_t> runError{0};
    std::atomic<int32_t> immediateRequest{0};
    // Number of the immediate frame posted last (under FrameArrayLock): a result the sender
    // brings back for an earlier one, whose caller gave up waiting, answers nobody.
    uint32_t immediateTicket = 0;
    std::atomic<bool> replyPending{false};  // a frame is out and its reply not yet in
    // The sender holds the board until the frames it sends after refill its buffer.
    std::atomic<bool> heldForRefill{false};
    bool senderRunning = false;  // the sender thread object, under FrameArrayLock
    // The sender held and killed the board on the operator's stop (cleared as a sender starts).
    std::atomic<bool> stoppedOnRequest{false};
    double lastTarget[3] = {0, 0, 0};     // counter millimetres
    double currentTarget[3] = {0, 0, 0};
    std::vector<TrajectoryFrame> frames;  // under FrameArrayLock while the sender runs
    size_t capacity = 0;
    StreamProgress progress;              // under FrameArrayLock
    ImmediateFrame immediate;             // under FrameSendLock
};
StreamStateRecord& StreamState();

// Lock order: BoardLock, FrameSendLock, FrameArrayLock.
std::recursive_mutex& FrameSendLock();
std::mutex& FrameArrayLock();

// Builds the frames of the program from `program` (the first record to stream) up to the end
// record, a stop or an error. feed (mm/min) applies until the program's first feed record.
// 704 while the sender's running flag is set.
int BuildTrajectoryFrames(const uint8_t* program, size_t size, bool stopAtChange, float feed);
int BuildFramesFromProgram(const uint8_t* program, size_t size, bool stopAtChange, float feed);

// Moves from the last target to the current target (mm/min; -1 the rapid speed).
int AppendLineFrames(float speed);
// A move inside a non-stop section: *feedInExitOut is the feed on entry, the exit speed on
// return (mm/min).
int AppendNonStopFrames(float* feedInExitOut, float entrySpeed);
// kind "A", "l" (encoded 'L'), "D", "a" or "d"; displacements in counter millimetres,
// parameters in steps per second (P1) and steps per second squared × 1.024 (P2) per axis.
void AppendTrajectoryFrame(const char* kind, int duration, double dx, double dy, double dz, double p1x,
                           double p1y, double p1z, double p2x = 0, double p2y = 0, double p2z = 0);
void AppendOutputFrame(uint8_t action, int output);
void AppendDwellFrame(int milliseconds);

// The program Z of the stock's top that a stock record gives (the higher of its two faces):
// false, `top` untouched, for any other record or one that gives no number.
bool StockTopOf(const PcbRecord& rec, double* top);
// The stock top in force at byte `offset` of `program`: that of the last stock record before
// it, 0 without one. What a trajectory starting there takes (BoardApplication::stockTop).
double StockTopBefore(const uint8_t* program, size_t size, size_t offset);

// Empties the frame array and the counters.
void ClearTrajectoryFrames();
// Name of the builder's error line file.
inline constexpr char kFrameErrorLogName[] = "ErreurM15.log";

}  // namespace control::board
