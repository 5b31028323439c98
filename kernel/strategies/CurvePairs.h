#pragma once
// Machining between curve pairs: the proj_string curves are read as two rails (even positions
// rail 0, odd positions rail 1, curve 2k facing curve 2k + 1). The band between the rails is
// filled with transversal or longitudinal passes, dropped onto the part along polyline
// sections and emitted; with VarStep the passes are rebuilt so that their spacing is constant
// when measured on the part.
#include <cstdint>
#include <vector>

#include "kernel/core/KernelParams.h"
#include "kernel/core/SectionSet.h"

namespace kernel {

// One provisional pass of the curve-profile store: points of four values (x, y, z, then the
// cumulative length, normalised to 0..1 by RebuildPassesBySurfaceLength) and the pass's length.
struct CurveProfile {
    int32_t count = 0;
    std::vector<double> points;  // count * 4
    double length = 0;
};

// Strategy entry (RecutMode 6): opens the output, builds the paths, closes the output.
int MachineBetweenCurvePairs();
int BuildCurvePairPaths();

// The section pitch of the curve-pair passes: StepOver, or with VarStep the pitch that keeps
// the scallop of the tool's effective radius within CHTol.
double CurvePairPitch(const MachParams& params);

// The curve-profile store (one per process).
int InitCurveProfileStore(int32_t n);
void FreeCurveProfileStore();
std::vector<CurveProfile>& CurrentCurveProfileStore();
// Stores the set's profiles as pass g (like CollectPolylineToolpath, but a blocked stretch
// after cut points leaves only the last cut point's XY at the clearance height), then frees
// the set. 0, -1 for a bad index, -70.
int StoreCurveProfile(int32_t g, SectionSet* set);
// Rebuilds the n stored passes into final passes spaced StepOver apart on the part and emits
// them. 0 or a negative code.
int RebuildPassesBySurfaceLength(int32_t n);

// XY and XYZ distances of two store points.
double PlanarPointDistance(const double* a, const double* b);
double SpatialPointDistance(const double* a, const double* b);

}  // namespace kernel
