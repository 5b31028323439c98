#pragma once
// The frame sender: a time-critical worker thread that streams the trajectory frames over the
// board's own serial link, one frame per acknowledgement, watching the fill level of the
// board's buffer, and that serves the immediate frames of the other threads meanwhile.
#include <cstdint>
#include <string>

#include "control/core/TrajectoryFrames.h"

namespace control::board {

enum FrameLinkResult : int {
    FrameRefused = -2,        // NAK
    FrameNoReply = -255,      // no byte, or nothing after a NAK, within the time-out
    FrameBadReply = -258,     // first byte neither ACK nor NAK
    FrameIncomplete = -299,   // time-out after an ACK
};

// Sends `frame`, or the trajectory frame at the send index when null, and reads its reply
// into `reply` (2 bytes for a trajectory frame). 0 after an ACK.
int StreamSendFrame(ImmediateFrame* frame, uint8_t* reply);

// The sender's loop; returns when all frames are acknowledged, on an error or when the running
// flag is cleared. Writes its statistics to "ErreurM15".
int FrameSenderThreadProc(void* parameter);
// Starts FrameSenderThreadProc on a detached thread at the highest priority it may have.
void StartFrameSender();
// True while the sender thread has not left its loop.
bool FrameSenderRunning();
// Waits (bounded, sleeping) for the sender thread to leave; false on time-out.
bool WaitFrameSenderStopped(double seconds);

void StreamUpdateProgress(int pending);
int StreamGetProgress(StreamProgress* out);
// Marks the immediate frame as pending when the sender runs; returns whether it runs.
bool StreamPostImmediate();

inline constexpr char kFrameStatisticsName[] = "ErreurM15";
// The last statistics text (also written to "ErreurM15").
std::string LastFrameStatistics();

}  // namespace control::board
