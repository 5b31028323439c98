#pragma once
// The three operations that frame a machining run on the newer board: preparing it (run
// parameters, start position, trajectory frames), entering streaming mode 15 (the board's own
// serial link replaces the library's, the sender thread starts and the board is started) and
// leaving it (at the end or on a stop request; the board is given back to the library and Z is
// parked at the top).
#include <cstddef>
#include <cstdint>
#include <functional>

namespace control::board {

// The stop and the spindle-off sent after a failure, through the board's library whatever mode
// the board was left in: the immediate kill and end of streaming, then the ASCII stop and the
// spindle output off. Each waits for its reply at most `replyFactor` percent of the library's
// base reply limit; what a silent board does not answer is not asked again. With
// `killFrameUnanswered` (the stream's own kill frame just went out to a board that answered
// nothing), a board still silent is not sent the same kill frame a second time. Called with
// BoardLock() held, or at the exit when another thread keeps it. 0 once the board answered both
// the stop and the spindle-off, else the first error of the two.
int BoardStopAfterFault(int32_t replyFactor = 100, bool killFrameUnanswered = false);
// At the program's exit, with a board connected: a move of another thread that the exit's stop
// request ends is given the time of its own stop; a stream still open is closed; axes still
// moving are held, left to rest and stopped (BoardStopMotionIfMoving); the stop and the
// spindle-off above go out bounded by about two seconds in all, and the library's link is
// closed. Nothing without a connected board; once done, the board counts as not connected.
// 0 when the board confirmed the stop and the spindle-off (or none was connected), else the
// error that left them unconfirmed.
int BoardStopAndCloseAtExit();

// Where program millimetres start on each board axis (in board millimetres) for copy (column,
// row) of a duplication, the part origin, the stock thickness and the copy's offsets applied:
// the trajectory counts X with the program, Y and Z against it.
void BoardCopyOffsets(int column, int row, float offset[3]);
// Whether program millimetres `value` on axis (0 X, 1 Y, 2 Z) lie within the board's travel
// with those offsets, as the trajectory checks its targets (a tenth of a millimetre allowed).
bool BoardWithinTravel(int axis, double value, const float offset[3]);

int BoardPrepareRun(const uint8_t* program, size_t size, bool stopAtChange, int32_t* durationSeconds, float feed);
int BoardEnterStreamingMode();
// Leaving ends with Z raised to the top, once the run has moved the machine and while its
// references are trusted (a refused run, or one whose homing was stopped or failed, gets the stop
// and the spindle-off only); a stop asked during that raise holds it, waits for rest and kills
// it, switches the spindle off and gives BoardErrStopAsked (the references kept); a raise that
// does not come to rest after its hold fails with its own error.
int BoardLeaveStreamingMode(bool stopRequested);

// The operator's stop, asked from any thread without a lock while BoardEnterStreamingMode may
// hold BoardLock: the priming wait ends at once and the board is not started, so that the stop
// (leaving streaming) follows within moments. A request counts only while a run has armed it.
// A stop always wins over a pause: it withdraws the hold asked before it, and no hold is taken
// once a stop was asked in the run. Arming (the run's start) and disarming also start anew the
// record of the run's motion below.
void BoardArmStopRequests(bool armed);
// Something set the machine moving (an axis's start order, the stream's start), on any thread;
// and whether anything did since the run began, answered or not.
void BoardNoteMotionStarted();
bool BoardMovedInTheRun();
void BoardRequestStop();
// The program is closing (from its close until its stop at exit has gone out): a homing that has
// not begun yet does not begin, so that nothing the closing stops sets off after it.
void BoardNoteClosing(bool closing);
bool BoardClosing();
// Whether a run's stop (or its hold) has been asked and not yet answered: the frame sender,
// which owns the line while streaming, holds the board itself at once and sends no frame after
// it.
bool BoardStopIsAsked();
// "Suspendre" while a run streams: the sender holds the board at once, as for a stop, until
// the stream is left (BoardLeaveStreamingMode). Counts only while a run has armed the stops
// and no stop was asked in it.
void BoardRequestHold();
// The stream's hold ('W') has just gone out to the board: the wait for rest that follows counts
// from here (called by whoever sends it, the frame sender or the leaving).
void BoardNoteStreamHeld();

// While one lives on a thread, the waits of that thread for the board (the axes at rest, the
// tool changer's inputs and pauses) give up at their next poll once a run's stop is asked, so
// that the stop reaches the board at once. The run's moves open one (the tool change, the
// measurement, the parking, the raise that ends a stream); the stop sequence itself (the hold,
// the wait for rest, the kill) runs to its end. One made with `stoppable` false changes nothing.
class BoardStoppableWaits {
public:
    explicit BoardStoppableWaits(bool stoppable = true);
    ~BoardStoppableWaits();
    BoardStoppableWaits(const BoardStoppableWaits&) = delete;
    BoardStoppableWaits& operator=(const BoardStoppableWaits&) = delete;
    // Whether one lives on the calling thread.
    static bool Open();

private:
    bool stoppable_;
};
// Whether a run's stop has been asked and not yet answered, whatever the calling thread's waits
// (a pause asked is not one).
bool BoardStopPending();
// Whether a wait of the calling thread must give up now.
bool BoardWaitGivesUp();

// A wait given up for the operator's pause ("Suspendre"), in a move that takes it: the move is
// held and its axes at rest, not killed. Never leaves the board layer.
constexpr int BoardErrHoldAsked = 699;
// What a wait that gave up (BoardWaitGivesUp) answers: BoardErrStopAsked for a stop, else
// BoardErrHoldAsked.
int BoardGivenUpFor();
// Marks the calling thread as one of the run's own (the machining thread, the tool change's)
// while one lives: only there do the moves that take a pause wait for the operator; a move of
// another thread (the main view's parking during a pause) is never held by it.
class BoardRunThread {
public:
    BoardRunThread();
    ~BoardRunThread();
    BoardRunThread(const BoardRunThread&) = delete;
    BoardRunThread& operator=(const BoardRunThread&) = delete;
};
// While one lives on a run's thread, its stoppable waits also give up for the operator's pause
// (BoardErrHoldAsked). The run's moves between two tool cuts open one: the raise that ends a
// stream, the move over a rack or to the change place, the move over the tool sensor and the
// parking; the moves at the rack (down to it, the clamp, the release) do not.
class BoardPausableMove {
public:
    explicit BoardPausableMove(bool pausable);
    ~BoardPausableMove();
    BoardPausableMove(const BoardPausableMove&) = delete;
    BoardPausableMove& operator=(const BoardPausableMove&) = delete;

private:
    bool pausable_;
};
// A move held at rest for the operator's pause waits here, polling with sleeps, until the run
// is resumed (BoardReleaseHold: 0, the move is then made again from where the board rests) or
// stopped ("Quitter": the board's stop sequence, BoardErrStopAsked, or the stop's own failure).
// `onHeld`, when set, is told once the board rests, on the waiting thread.
int BoardWaitWhileHeld();
// The stop of a move held at rest (or still slowing down for its hold): the bounded wait for
// rest, the kill; BoardErrStopAsked, or the stop's own failure.
int BoardStopAfterHold();
void BoardOnHeldAtRest(std::function<void()> onHeld);
// Whether a move of the run is held at rest, waiting for the operator.
bool BoardIsHeldAtRest();
// The operator resumes the run held in a move: the move is made again.
void BoardReleaseHold();
// The pause between two polls of such a wait (ms, scaled as BoardSleep), ended early once the
// wait must give up: the stop goes out within a few milliseconds, not a whole poll later.
void BoardPollPause(int ms);
// The stop asked is being carried out: a later wait gives up only for a new request (and no
// pause is taken any more).
void BoardAnswerStopRequest();

}  // namespace control::board
