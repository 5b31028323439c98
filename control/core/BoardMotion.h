#pragma once
// Moves of the newer board outside streaming: point-to-point moves in machine millimetres,
// the continuous jog, the stop, the maintenance back-and-forth cycle, and the bounded wait on
// the dynamic status that every motion ends with.
//
// Every operation holds BoardLock() from its first command to its return. A failed motion
// ends with "EC" and "K" and marks a homing as needed; one that the operator's stop ended is
// held ("EC"), waited for until the axes rest, and only then stopped ("K").
#include <chrono>
#include <cstdint>

namespace control::board {

// Axis nibble of the dynamic status word (0 X, 1 Y, 2 Z): 0 idle, 1 busy, 2 motion fault.
int AxisState(int32_t status, int axis);

// Polls the dynamic status every 200 ms until no axis is busy. The read's failure code; 285
// when any axis reports a motion fault; 253 for a status asked once the time of more than
// `pollLimit` polls has gone by on the clock (BoardPollLimit; checked first); BoardErrStopAsked
// when a run's stop is asked inside BoardStoppableWaits. Unless stopped, the status is read at
// least once.
int BoardWaitForRest(int pollLimit);
// The same for one axis: waits while its state is not 0 (`axis` 0 X, 1 Y, 2 Z).
int BoardWaitForAxis(int axis, int pollLimit);

// The bound of a wait that polls the board: a time on the clock from the wait's start. The board
// moves in its own time: a computer too busy to poll on time never stretches the limit, nor do
// shortened pauses (BoardTiming) shorten it. A reading tells how the board stood when it was
// asked: one asked within the limit never runs it out, however late a busy computer gets its
// answer to the driver; one asked after it does (each wait says what it makes of its answer).
class BoardPollLimit {
public:
    using Clock = std::chrono::steady_clock;
    // The time more than `pollLimit` polls `periodMs` apart take at their own pace.
    BoardPollLimit(int pollLimit, int periodMs);
    explicit BoardPollLimit(std::chrono::duration<double> allowance);
    explicit BoardPollLimit(Clock::time_point end) : end_(end), asked_(Clock::now()) {}
    // Called just before each reading of the board.
    void Asking() { asked_ = Clock::now(); }
    // Whether the last reading was asked once the limit had gone by.
    bool RanOut() const { return asked_ >= end_; }

private:
    Clock::time_point end_;
    Clock::time_point asked_;
};

// A motion that outlived its time without a stop may still be moving: it is held ("EC"), left
// to come to rest within RestAfterHoldSeconds(`stepsPerSecond`), then killed ("K"), and a
// homing is asked for. Never refused: each order goes out whatever the one before answered.
void BoardHoldThenKillAfterTimeout(double stepsPerSecond);

// A motion the operator's stop or pause ended (`result` BoardErrStopAsked or BoardErrHoldAsked)
// is held ("EC"), left to come to rest from `stepsPerSecond`, and killed only for the stop: a
// kill while the axes still slow down can lose steps, so the references are kept unless the
// axes did not come to rest (then killed, a homing asked for, and that failure returned). A
// stop asked while a pause's hold slows the axes down wins over the pause.
int BoardEndMotionTheOperatorEnded(int result, double stepsPerSecond);

// Seconds within which axes held ("EC") at `stepsPerSecond` must come to rest: the
// deceleration at the machine's acceleration (`Accmax`) plus half a second, on the clock. A
// hold not obeyed by then is killed and told as the failure it is.
double RestAfterHoldSeconds(double stepsPerSecond);

// Axes 0 X, 1 Y, 2 Z or -1 (axis1 always used); positions in machine millimetres.
int BoardMoveAbsolute(int axis1, float pos1, int axis2, float pos2, int axis3, float pos3, bool atJogSpeed);
int BoardMoveRelative(int axis1, float dist1, int axis2, float dist2, int axis3, float dist3, bool atJogSpeed);
// Starts up to three axes towards an end of travel and returns at once.
int BoardStartJog(int axis1, bool positive1, int axis2, bool positive2, int axis3, bool positive3, bool rapid);
// Ends any motion and waits (RestAfterHoldSeconds from the speed of the last motion set going,
// whatever stop is asked meanwhile) until the axes are idle, then stops them. Never refused: the end command is sent whatever state the
// driver is in.
int BoardStopMotion();
// The same for axes the dynamic status finds moving (a jog left running, a search the
// program no longer waits for); a board at rest, or one that does not answer, gets nothing.
int BoardStopMotionIfMoving();
int BoardStartBackAndForth();
// Jog speeds in mm/min, stored as steps per second.
int BoardSetJogSpeedXY(float mmPerMin);
int BoardSetJogSpeedZ(float mmPerMin);

// Rapid approach: Z raised to the top first, then (unless zOnly) X and Y together to the
// board counters given, at the rapid speeds; each leg waits for rest.
int BoardRapidApproach(long long xSteps, long long ySteps, bool zOnly);

// Rapid speeds of the settings ("Vmax", "VmaxZ") in steps per second, truncated.
long long RapidStepsPerSecond(int axis);
// Fills BoardLayers() with the operations of the position, move and spindle layers.
void InstallBoardOperationLayers();

}  // namespace control::board
