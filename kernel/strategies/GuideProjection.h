#pragma once
// Guide-curve projection: every curve of the proj_string model is dropped onto the part along
// polyline sections and machined as one toolpath (engraving or tracing on a 3D surface). The
// curve buffers prepared and released here also serve machining between curve pairs.
#include <cstdint>

#include "kernel/strategies/PolylineSections.h"

namespace kernel {

// Strategy entry (RecutMode 4): opens the output, drops the curves, closes the output.
// 0 or a negative code.
int ProjectGuideCurves();
// The work between opening and closing the output.
int DropGuideCurves();

// Curve buffers: the current polyline, the polyline toolpath list and the curve-profile store.
void PrepareCurveBuffers();
void ReleaseCurveBuffers();
KernelPolyline& CurrentCurvePolyline();

// Copies the points of element `index` of a model slot (a string, or the two ends of a line)
// into the polyline. 0, -1 for a bad slot or index, -70 when memory runs out.
int CopyModelCurve(int slot, int32_t index, KernelPolyline* polyline);

// Shared by the curve strategies. Starts the next progress phase (fraction 0; never past the
// phase table).
void AdvanceCurveProgressPhase();
// Ends a curve strategy whose work answered `result`: after a failure the output is closed
// without checking and `result` returned; otherwise the close's negative result, or 0 with the
// progress span set back to 0.
int FinishCurveStrategy(int result);

}  // namespace kernel
