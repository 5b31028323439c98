#pragma once
// Tool contacts of the faces of a tessellated surface: the grid offset by the tool on the
// side or sides from which it may come, sliced, and clipped to the trimming loops.
#include <cstdint>
#include <vector>

#include "kernel/core/GeomEntity.h"
#include "kernel/core/SectionSet.h"

namespace kernel {

// The surface entity whose grid is being sliced (grid, trimming loops).
struct SurfaceContactInput {
    const SurfaceTessellation* grid = nullptr;
    const TrimLoops* trim = nullptr;  // null or loopCount 0: untrimmed
};

int SliceGridSurface(SectionSet* set, const SurfaceContactInput& in);
int BuildOffsetGridFront(const SurfaceContactInput& in);
int BuildOffsetGridBack(const SurfaceContactInput& in);
// One normal per grid vertex (x, y, z and a no-normal mark in the fourth entry).
int AverageVertexNormals(const SurfaceTessellation& grid, std::vector<double>& out);
int SliceOffsetGrid(SectionSet* set, const SurfaceContactInput& in);
int SliceOffsetGridMarked(SectionSet* set, const SurfaceContactInput& in);
int SliceOffsetGridPlain(SectionSet* set, const SurfaceContactInput& in);
int SliceOffsetGridSloped(SectionSet* set, const SurfaceContactInput& in);
int SliceOffsetGridPerSection(SectionSet* set, const SurfaceContactInput& in);
int ClipSegmentToTrim(SectionProfile* profile, const double* a, const double* b, const double* quadCorner, int edgeA,
                      int edgeB, int parity, const SurfaceContactInput& in);
void CellEdgeParameter(const double* point, const double* quadCorner, int edge, int parity,
                       const SurfaceContactInput& in, double* uv);
int InterpolateAtParameter(double t, double* out, double t0, double t1, const double* a, const double* b);

}  // namespace kernel
