#pragma once
// The CL interpreter's motions: the datum applied to the coordinates a CL input gives, circles
// rebuilt from a circle record and the points that follow it, straight motions of the active
// motion state with their timing and rotary steps, and the cutter-radius compensation that
// offsets a programmed contour by the tool radius.
#include <cstdint>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitStatement.h"

namespace control::sim {

struct ClPendingCircle {
    std::int32_t state = 0;  // 0 none, 1 waiting for points, 2 collecting points
    float centre[3] = {};
    float radius = 0;
    float axis[3] = {};
    std::int32_t pointCount = 0;
    float points[3][3] = {};
};

// Compensation memory: the last element of the compensated contour.
struct ClCompensationMemory {
    std::int32_t kind = 0;  // 0 none, 1 segment, 2 arc
    float slots[3][6] = {};
    std::int32_t lastRecord = -1;
};

struct ClMotionGlobals {
    float partSurface[6] = {0, 0, 0, 0, 0, 1};
    float indirv[3] = {};
    ClPendingCircle circle;
    float middlePose[9] = {};
    ClCompensationMemory compensation;
};
extern ClMotionGlobals KitClMotion;

// The last arc a GOCIR computed, for the arc writer: valid 1 one arc, 2 two arcs through the
// middle pose.
struct ClArc {
    std::int32_t valid = 0;
    float centre[3] = {};
    float axis[3] = {};
    float radius = 0;
    std::int32_t turns = 0;
    float startAxes[9] = {};
    float middleAxes[9] = {};
    float endAxes[9] = {};
    std::int32_t offset = 0;
    float pqr[3] = {};
    double time = 0;
};
extern ClArc KitClLastArc;
// The last corner the compensation handled: kind 1 a corner arc round point, 2 an outside
// corner extended to point, 3 an inside corner cut at point; offset is the moved offset.
struct ClCorner {
    std::int32_t kind = 0;
    float point[3] = {};
    float offset[3] = {};
};
extern ClCorner KitClLastCorner;

// Puts the motion globals back to their defaults (a context was selected).
void ClMotionReset();
std::int32_t ClCirclePending();
// Advances the pending circle; 1 when it closed and statement became the circle's GOCIR.
std::int32_t ClCircleFlush(std::int32_t motionFollows, KitStatement& statement);

// Applied before a motion word's macro or built-in action (nothing inside a macro).
void ClMotionPrepare(KitStatement& statement);
// One motion of the active state to the target (fewer than 3 values: the current axis values).
void ClMoveTo(std::int32_t moveKind, std::int32_t count, const float* values);
// Minutes of one motion step; deltas are the step's 9 axis changes.
double ClMoveTime(std::int32_t moveKind, double length, double r0, double r1, const float deltas[9]);
// The built-in motion words: FROM, GOTO, GOCYCL, GODLTA, MOVE, DRILL, GOCIR.
void ClMotionExecute(KitStatement& statement);
// Registers the reset of the motion globals as the context selection's step.
void ClMotionRegisterServices();

}  // namespace control::sim
