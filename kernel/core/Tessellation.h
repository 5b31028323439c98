#pragma once
// Tessellation of spole and nurbs surfaces: the parameter grid that follows the surface
// within the chord tolerance, its corner normals, trimming, twist check and boundaries.
//
// The functions here work on explicit records and settings; TessellateSurface and
// ReleaseTessellation (TessellateJob.h) apply them to the current job's models.
#include <cstdint>

#include "kernel/core/GeomEntity.h"
#include "kernel/core/GeomModel.h"
#include "kernel/core/SurfaceTessellation.h"

namespace kernel {

// Grids above this many nodes are refused as out of memory (-70): a hostile tolerance or
// surface must not make the kernel allocate without bound.
inline constexpr int64_t kMaxTessNodes = int64_t(1) << 22;

// What a tessellation needs of the job's parameters.
struct TessSettings {
    double chordTol = 0.01;     // CHTol
    int32_t cornerMode = 0;     // TesselMode
    double cornerRadius = 0;    // Corn
    int32_t sizeControl = 0;    // CtrlSize set or RecutMode 1
    double maxEdge = 0;         // largest cell edge when size control is on
    double maxTwistAngle = 30;  // MaxTwistAngle, degrees
    bool markSteep = false;     // machined-surface model with CrossCut or RecutMode 5
    int32_t steepCode = 0;      // crossing direction code
    double steepAngle = 0;      // crossing direction angle, degrees
    double crossAngle = 0;      // crossing angle, degrees
    bool saveTessel = false;    // append to the model's store file
    // Twist message (-101, element number); a negative reply stops the tessellation.
    int (*message)(int32_t code, int32_t value) = nullptr;
};

// Settings from the parameter values (largest cell edge as the kernel derives it).
TessSettings MakeTessSettings(double chTol, bool tesselMode, double corn, bool ctrlSize, double maxSize,
                              int recutMode, double diam, double maxTwistAngle);

// Tessellates one surface entity of a model according to its state (0 build, 2 reload,
// 1 and 3 nothing). 0 or a negative code (recorded in the job's error).
int TessellateEntity(GeomModel& model, int entityIndex, const TessSettings& settings);
// Frees the entity's tessellation arrays and steps its state down (1 -> 0, 3 -> 2).
void ReleaseEntityTessellation(GeomModel& model, int entityIndex);

// Steps 2 to 4 of the grid: parameters, evaluation, refinement. Settings come from `tess`.
int BuildTessellationGrid(const GeometryRecord& record, SurfaceTessellation& tess);

// Pieces of the grid build, exposed for tests and the benchmark.
// Evaluates the surface at every (u_i, v_j) of the parameter lists into the node grid
// (attributes cleared), snaps collapsed borders to their corner pole and takes the bounds.
int EvaluateTessellationGrid(const GeometryRecord& record, SurfaceTessellation& tess);
// Number of parts each row (u interval) and column (v interval) must be cut into (1: none);
// returns true when anything must be cut.
bool ComputeGridCuts(const SurfaceTessellation& tess, int32_t* rowParts, int32_t* colParts);

// Corner normals, trimming, twist, steep marks, boundaries.
int ComputeCornerNormals(SurfaceTessellation& tess);
int BuildTrimEdges3D(SurfaceTessellation& tess, const TrimLoops& trim);
int ClassifyTrimmedCells(SurfaceTessellation& tess, const TrimLoops& trim);
int CheckTwist(const SurfaceTessellation& tess, double maxAngleDeg);
void RepairTwist(SurfaceTessellation& tess, double maxAngleDeg);
void MarkSteepCells(SurfaceTessellation& tess, int code, double angleDeg, double crossAngleDeg);
int FinishTessellation(SurfaceTessellation& tess);

// Helpers of BuildTrimEdges3D.
// Appends to `out` (u, v pairs) the start of segment a-b and its crossings with the grid
// lines, in order along the segment; with `addEnd` also its end.
int CrossGridLines(const double a[2], const double b[2], const SurfaceTessellation& tess,
                   std::vector<double>& out, bool addEnd);
// Maps (u, v) pairs into 3D by bilinear interpolation of the grid cell holding each one.
int MapToGrid(const std::vector<double>& uv, TrimEdge3D& edge, const SurfaceTessellation& tess);
// Drops points within tolerance / 3 of the line through their kept neighbours.
void SimplifyEdge3D(TrimEdge3D& edge, double tolerance);

}  // namespace kernel
