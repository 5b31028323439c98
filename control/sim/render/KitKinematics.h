#pragma once
// Forward posing of the machine description: axis values place every element of the tree
// (parents before children), and the frames of the tool and workpiece nodes come out of it.
// Frames are 3x3 row by row; a tool frame's third column is the tool axis and its first the
// reference direction.
#include "control/sim/cl/EtatState.h"
#include "control/sim/render/KitMath.h"

namespace control::sim {

// values: X Y Z A B C U V W; rotary values in degrees.
void KinApplyAxes(const float values[9], ETAT& machine);
// The frame and origin of the active head's (workpiece holder's) node; identity and zero when
// the machine has none.
void KinToolFrame(ETAT& machine, KitMat& frame, KitVec& origin);
void KinWorkpieceFrame(ETAT& machine, KitMat& frame, KitVec& origin);
// Columns: the reference made square to the axis, axis x reference, the axis.
void KinFrameFromAxis(const float axisAndReference[6], KitMat& frame);

}  // namespace control::sim
