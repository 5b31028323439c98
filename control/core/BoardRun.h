#pragma once
// The three operations that frame a machining run on the newer board: preparing it (run
// parameters, start position, trajectory frames), entering streaming mode 15 (the board's own
// serial link replaces the library's, the sender thread starts and the board is started) and
// leaving it (at the end or on a stop request; the board is given back to the library and Z is
// parked at the top).
#include <cstddef>
#include <cstdint>

namespace control::board {

// The stop and the spindle-off sent after a failure, through the board's library whatever mode
// the board was left in: the immediate kill and end of streaming, then the ASCII stop and the
// spindle output off. Each waits for its reply at most `replyFactor` percent of the library's
// base reply limit; what a silent board does not answer is not asked again. With
// `killFrameUnanswered` (the stream's own kill frame just went out to a board that answered
// nothing), a board still silent is not sent the same kill frame a second time. Called with
// BoardLock() held, or at the exit when another thread keeps it.
void BoardStopAfterFault(int32_t replyFactor = 100, bool killFrameUnanswered = false);
// At the program's exit, with a board connected: a stream still open is closed, the stop and
// the spindle-off above go out bounded by about two seconds in all, and the library's link is
// closed. Nothing without a connected board; once done, the board counts as not connected.
void BoardStopAndCloseAtExit();

// Where program millimetres start on each board axis (in board millimetres) for copy (column,
// row) of a duplication, the part origin, the stock thickness and the copy's offsets applied:
// the trajectory counts X with the program, Y and Z against it.
void BoardCopyOffsets(int column, int row, float offset[3]);
// Whether program millimetres `value` on axis (0 X, 1 Y, 2 Z) lie within the board's travel
// with those offsets, as the trajectory checks its targets (a tenth of a millimetre allowed).
bool BoardWithinTravel(int axis, double value, const float offset[3]);

int BoardPrepareRun(const uint8_t* program, size_t size, bool stopAtChange, int32_t* durationSeconds, float feed);
int BoardEnterStreamingMode();
// Leaving ends with Z raised to the top; a stop asked during that raise holds it, waits for
// rest and kills it, switches the spindle off and gives BoardErrStopAsked (the references
// kept); a raise that does not come to rest after its hold fails with its own error.
int BoardLeaveStreamingMode(bool stopRequested);

// The operator's stop, asked from any thread without a lock while BoardEnterStreamingMode may
// hold BoardLock: the priming wait ends at once and the board is not started, so that the stop
// (leaving streaming) follows within moments. A request counts only while a run has armed it.
void BoardArmStopRequests(bool armed);
void BoardRequestStop();
// Whether a run's stop (or its hold) has been asked and not yet answered: the frame sender,
// which owns the line while streaming, holds the board itself at once and sends no frame after
// it.
bool BoardStopIsAsked();
// "Suspendre" while a run streams: the sender holds the board at once, as for a stop, until
// the stream is left (BoardLeaveStreamingMode). Counts only while a run has armed the stops.
void BoardRequestHold();

// While one lives on a thread, the waits of that thread for the board (the axes at rest, the
// tool changer's inputs and pauses) give up at their next poll once a run's stop is asked, so
// that the stop reaches the board at once. The run's moves open one (the tool change, the
// measurement, the parking, the raise that ends a stream); the stop sequence itself (the hold,
// the wait for rest, the kill) runs to its end.
class BoardStoppableWaits {
public:
    BoardStoppableWaits();
    ~BoardStoppableWaits();
    BoardStoppableWaits(const BoardStoppableWaits&) = delete;
    BoardStoppableWaits& operator=(const BoardStoppableWaits&) = delete;
    // Whether one lives on the calling thread.
    static bool Open();
};
// Whether a wait of the calling thread must give up now.
bool BoardWaitGivesUp();
// The pause between two polls of such a wait (ms, scaled as BoardSleep), ended early once the
// wait must give up: the stop goes out within a few milliseconds, not a whole poll later.
void BoardPollPause(int ms);
// The stop asked is being carried out: a later wait gives up only for a new request.
void BoardAnswerStopRequest();

}  // namespace control::board
