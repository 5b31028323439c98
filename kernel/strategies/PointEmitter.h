#pragma once
// The toolpath point emitter: the one door through which every strategy hands its moves to
// the job's output callback. It applies the approach and clearance planes, turns points of
// the working section frame into world coordinates, lowers them to the tool tip when asked
// and applies the optional output transformation.
//
// Every operation answers 0 or the negative value the output callback returned (a positive
// callback answer counts as success). The emitter never records an error itself: the strategy
// passes the negative value up unchanged.
#include <cstdint>

namespace kernel {

// Feed kinds.
inline constexpr int kFeedRapid = 0;
inline constexpr int kFeedCut = 1;
inline constexpr int kFeedPlunge = 2;

// Path separator codes.
inline constexpr int kSeparatorPencilPass = 1;
inline constexpr int kSeparatorContourStack = 2;
inline constexpr int kSeparatorDepthPass = 3;

// Marker codes.
inline constexpr int kMarkerPassStart = 0;
inline constexpr int kMarkerShortLink = 1;
inline constexpr int kMarkerFinalLeadOut = 2;
inline constexpr int kMarkerLongLink = 3;
inline constexpr int kMarkerArriveBegin = 4;  // around the first point of a pass reached without rapid
inline constexpr int kMarkerArriveEnd = 5;

// Open and close the output (operations 0 and 1). These are the implementations behind the
// core's OpenToolpathOutput / CloseToolpathOutput seams, installed by RegisterKernelStrategies;
// strategies call the seams. Each job opens its output once: the open clears the at-clearance
// flag, and a successful open forgets the current feed kind.
int EmitterOpenOutput();
int EmitterCloseOutput();

// Sends operation 2 when `kind` differs from the current feed kind (stored before sending).
int SetFeedKind(int kind);
// -1 until the first SetFeedKind of the output.
int CurrentFeedKind();

int EmitPathSeparator(int code);
int EmitPathMarker(int code);

// A toolpath point in the working section frame (u along the section line, v across it, z):
// approach-plane descent, clearance snapping, then operation 4 in world coordinates.
int EmitToolpathPoint(double u, double v, double z);
// A plunge point (operation 5 with arg `number`): converted like a toolpath point, without the
// approach and clearance logic; changes neither the feed kind nor the at-clearance flag.
int EmitPlungePoint(double u, double v, double z, int32_t number);

// Heights of the clear plane and of the approach plane (KernelWork, point and normal) above a
// section-frame position. The plane's normal must not be horizontal.
double ClearPlaneHeightAt(double u, double v);
double ApproachPlaneHeightAt(double u, double v);

// Section frame -> world (x, y) under the current working direction.
void SectionToWorld(double u, double v, double* x, double* y);

// Sets the working direction (0 X, 1 Y, 3 at `angle` degrees) and its rotation. Strategies that
// emit world-coordinate points switch to 0 so that the emitter passes them unchanged, then
// switch back.
void SetWorkingDirection(int direction, double angle);

// Emitter state, for tests and for a fresh process-like start.
bool EmitterAtClearance();
void ResetPointEmitter();  // feed kind -1, at-clearance flag false

}  // namespace kernel
