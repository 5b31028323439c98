#pragma once
// Runs the records of a PCB program on the older controllers, one step per call, keeping the
// controller state (positions, target point, feed, continuous-path mode, spindle) in step.
//
// The machining thread calls PcbExecuteStep under NcApiLock() with the same record until it
// stops answering 600 (call again) or 603 (sent, machine still moving: call again, pause and
// stop requests may be serviced in between). An error keeps the record in progress, so the
// next call retries it; nothing is ever reported complete that the controller did not accept.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace control::pilot {

// `record` points at the record's command byte; `available` bytes may be read from there (the
// executor never reads beyond them: a record cut short answers 2). reset: back to state 0,
// answers 0.
int PcbExecuteStep(const uint8_t* record, size_t available, bool reset = false);
// Form without a bound, for callers that checked the record with PcbReader beforehand.
int PcbExecuteStep(const uint8_t* record, bool reset);

// Reads one point record at Nc().ReadPointer into Nc().TargetPoint. mode -1: values; 0: second
// values (part origins); 1: masks only (homing); any other mode stores nothing and answers 200.
// 0, 1 when the second mask byte has its top bit set, 2 when the bytes run out.
int DecodePointRecord(int mode);

// Centre of the arc of `radius` from (x1, y1) to (x2, y2). A radius not above half the chord
// gives the chord's midpoint and sets *halfChord to 1. Always 0.
int ArcCenterFromRadius(double x1, double y1, double x2, double y2, double radius, bool clockwise, float& cx,
                        float& cy, int* halfChord = nullptr);
// Moves a centre that is not equidistant (within 0.001) from both ends. Always 0.
int ArcCenterCorrect(double x1, double y1, double x2, double y2, float& cx, float& cy, bool clockwise);

int BeginNonStop();
int EndNonStop();

// The height above the stock top at which the tool crosses the part to come down onto a point
// (the first approach of a run, the return to a paused cut).
constexpr float kSafeHeightAboveStock = 5.0f;

// The least height between the stock top and the top of the Z travel that a run of the older
// controllers starts or resumes with. The crossing height is held under the top of the travel,
// so a stock top closer to it would have X and Y move at rapid on the stock's surface; 1 mm
// clears a surface left rough by the saw or a stock laid a little proud, and still runs a stock
// whose top lies 3 mm under the top of the travel (crossed at 3 mm above it).
constexpr float kLeastCrossingClearance = 1.0f;

// The machine Z (millimetres) of the top of the Z travel, as the travel check lets a target
// through; +infinity when Z has no travel to go by.
double ZTravelTop();

// The height, machine millimetres, at which the tool crosses the part on a way the run adds by
// itself (the first approach, the return after a pause, a change or a measurement, the approach
// of a resume from the last block): the safe height above the stock top `stockTopZ` (part
// millimetres from the Z origin `originZ`), or `atLeast` (machine millimetres) when higher, and
// never above the top of the Z travel, so that a run whose own targets fit is never refused
// half-way for a height it did not ask for.
double CrossingHeight(float stockTopZ, double originZ, double atLeast = -HUGE_VAL);

// The machine Z at which the X/Y part of a move that the run makes by itself goes (a parking at
// the end of a run or after a stop, a change by hand or by the changer, the sensor approach), for
// a move whose own height is `ownZ` (machine millimetres: the Z parking, the change height, a
// rack's): that height where it is at least the crossing height over the run's stock top, else
// the crossing height (CrossingHeight, with the Z origin in force, or one set during an
// interruption when higher). Every such move goes through here, on both older controllers.
double RunCrossingZ(double ownZ = -HUGE_VAL);

// False when the top of the Z travel lies less than kLeastCrossingClearance above the stock top
// `stockTopZ` (part millimetres from the Z origin `originZ`, machine millimetres): no height is
// then left at which X and Y can move over the stock, and whatever would cross it is refused
// before it moves.
bool TravelClearsStockTop(float stockTopZ, double originZ);
// The same for the run's own stock top and origins, as RunCrossingZ takes them.
bool RunTravelClearsStockTop();
// The stock top of the run (part millimetres, 0 when its program gives none) and the machine Z of
// the top of the Z travel, in part millimetres from the origin RunCrossingZ takes: for a refusal
// to name them.
void RunStockTopAndTravelTop(float& stockTopZ, double& travelTopZ);

// Where a program first leaves the machine's travel.
struct TravelFault {
    size_t record = 0;  // index of the record, from 0
    int axis = -1;      // machine axis (0 X, 1 Y, 2 Z)
    float value = 0;    // the target, millimetres relative to the part origin
};
// Every X, Y and Z target of the program (moves, arc ends, G functions, point series, the Z
// ceiling applied as the executor applies it) and every point an arc or a helix sweeps through
// (its extreme points in X and Y, a whole circle when it turns whole turns) against the travel,
// with the configured part origins the run starts on, before anything moves: 0, or 205 with the
// first target out of reach. `shiftX` and `shiftY` move the whole program (a copy of a
// duplication); the fault names the program's own value. A program that cannot be read answers
// the reader's error with the record it stopped on.
int CheckProgramTravel(const uint8_t* program, size_t size, TravelFault& fault, float shiftX = 0, float shiftY = 0);

// The lowest and highest value the program reaches on each of X, Y and Z, with the same points
// as CheckProgramTravel; an axis the program never names has `named` false. 0, or the reader's
// error as CheckProgramTravel gives it.
struct ProgramReach {
    bool named[3] = {false, false, false};
    float low[3] = {0, 0, 0};
    float high[3] = {0, 0, 0};
};
int ProgramTravelReach(const uint8_t* program, size_t size, ProgramReach& reach, TravelFault& fault);

// The same two for the newer board, whose trajectory has no Z ceiling and takes no values from
// G functions, with its own test of a program value (millimetres, the shift applied).
int CheckBoardProgramTravel(const uint8_t* program, size_t size, TravelFault& fault, float shiftX, float shiftY,
                            const std::function<bool(int, float)>& within);
int BoardProgramTravelReach(const uint8_t* program, size_t size, ProgramReach& reach, TravelFault& fault);

// The rest of a run taken up again: the same points from record `firstRecord` on, the first of
// them the point the records before leave the tool on (where the run goes back to), each
// tested by `within` with the shift applied. Records before it only give where the tool stands.
int CheckProgramRestTravel(const uint8_t* program, size_t size, size_t firstRecord, TravelFault& fault, float shiftX,
                           float shiftY, const std::function<bool(int, float)>& within, bool olderControllers);

// True when `value` (millimetres from the part origin the run goes on with: one set during the
// interruption, or a copy's, included) lies within the travel of machine axis `axis`.
bool WithinTravelNow(int axis, float value);

// True when `value` (millimetres from the configured part origin) lies within the travel of
// machine axis `axis` (0 X, 1 Y, 2 Z) as the check above takes it.
bool WithinProgramTravel(int axis, float value);

// Bytes the executor may read for the record in progress (set by PcbExecuteStep).
void SetExecutorReadLimit(const uint8_t* end);

}  // namespace control::pilot
