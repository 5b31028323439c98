#pragma once
// Where the views draw the tool: the point at which its tip stands and the frame that orients
// its solid, from the machine state and the tool tables. In the model view the whole machine
// is posed with it.
#include <cstdint>

#include "control/sim/cl/EtatState.h"

namespace control::sim {

struct ENT;

// axisValues (9) and pose (9: point, tool axis, reference) may be null: the active motion
// state's axis values, or its point plus ETAT.pqr with its axis and reference, stand in.
// Frames are nine floats row by row.
void KitToolDisplayPose(const float* axisValues, const float* pose, float toolFrame[9], ETAT& machine,
                        float workpieceFrame[9], float workpieceOrigin[3], float toolPoint[3]);
// The solid of the tool loaded in a head, or null (tool point then zero, tool frame untouched);
// with a solid, the tool tip and the frame of the node that carries the head.
ENT* HeadToolPoint(std::int32_t head, ETAT& machine, float toolPoint[3], float toolFrame[9]);

}  // namespace control::sim
