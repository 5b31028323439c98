#pragma once
// Circular motions and tool-offset motions written into the record store: an arc header, then
// one interpolated point per step with the machine's axis values, the tool frame and the
// tool-offset vector that cutter compensation reads back.
#include <cstdint>

#include "control/sim/render/KitMath.h"

namespace control::sim {

// Returned by StoreAddArc when the store refused a record (the caller undoes the arc).
constexpr float kArcRefused = -1.0f;

// start and end: a point followed by its tool axis (six floats). offset may be null. Swept in
// the positive sense about axis (then extra turns). The swept length |angle| x radius; 0 for a
// degenerate arc (nothing written); kArcRefused when the store refused a record. Once steps
// were recorded (or refused) the machine stands posed at the end axis values, where the drawing
// of the machine reads it.
float StoreAddArc(const KitVec& centre, const KitVec& axis, std::int32_t turns, const float startAxes[9],
                  const float endAxes[9], const float* offset, double radius, const float start[6],
                  const float end[6]);
// Turns the tool-offset vector about axis from start to end around a fixed pose (point, tool
// axis, reference), one recorded step each. 0, or -1 when the store refused a record.
std::int32_t StoreAddCircleMove(const KitVec& startVector, const KitVec& endVector, const KitVec& axis,
                                const float offset[3], const float pose[9], float axisValues[9]);
// One tool pose with its offset and its motion. 0, or -1 when the store refused a record.
std::int32_t StoreAddToolPoseMove(const float pose[9], const float offset[3], float axisValues[9]);
// Rewrites the offsets of a recorded arc of the current slot so that the tool stops at target.
void StoreAdjustLinkVectors(std::int32_t link, const KitVec& target);

}  // namespace control::sim
