#pragma once
// Immediate frames of streaming mode 15 (position, start, hold, kill, flush, end, counters)
// and the test trajectories of the board test console. While the frame sender runs, an
// immediate frame is handed to it; otherwise it is sent directly, retried on a NAK.
#include <cstdint>

namespace control::board {

int StreamQueryPosition(int32_t* x, int32_t* y, int32_t* z);
int StreamStartMachining();
int StreamHold();
// Clears the sender's running flag first, so that the sender stops before the frame goes out.
int StreamKill();
int StreamFlushBuffer();
// Resets the send index first, whatever the board answers.
int StreamEnd();
// Frames in the board's buffer into the progress record (only while streaming is active).
int StreamQueryCounters();

// The board test console takes the line: the library link is released, the board's own port
// opened at 19200 baud and the commands switched to it. Giving it back closes the port and
// re-opens the library link (260 when that fails).
int BoardConsoleTakeLine();
int BoardConsoleReleaseLine();

int StreamLoadTestJumps(bool onX, bool onY, bool onZ, int32_t length, int32_t speed, int32_t acceleration,
                        int32_t speedStep, int32_t count);
int StreamLoadTestCircle(int32_t coefX, int32_t coefY, int32_t radius, bool clockwise, int32_t speed,
                         int32_t acceleration);

}  // namespace control::board
