#pragma once
// The three operations that frame a machining run on the newer board: preparing it (run
// parameters, start position, trajectory frames), entering streaming mode 15 (the board's own
// serial link replaces the library's, the sender thread starts and the board is started) and
// leaving it (at the end or on a stop request; the board is given back to the library and Z is
// parked at the top).
#include <cstddef>
#include <cstdint>

namespace control::board {

int BoardPrepareRun(const uint8_t* program, size_t size, bool stopAtChange, int32_t* durationSeconds, float feed);
int BoardEnterStreamingMode();
int BoardLeaveStreamingMode(bool stopRequested);

// The operator's stop, asked from any thread without a lock while BoardEnterStreamingMode may
// hold BoardLock: the priming wait ends at once and the board is not started, so that the stop
// (leaving streaming) follows within moments. A request counts only while a run has armed it.
void BoardArmStopRequests(bool armed);
void BoardRequestStop();

}  // namespace control::board
