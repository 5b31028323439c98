#pragma once
// Tool contacts of the boundary of a tessellated surface: pipes around its boundary edges and
// trimming-loop edges, lunes, tori or discs at its corners and loop vertices.
#include "kernel/core/FaceContacts.h"

namespace kernel {

int SliceGridBoundaries(SectionSet* set, const SurfaceContactInput& in);
int SliceTrimBoundaries(SectionSet* set, const SurfaceContactInput& in);
int BuildEdgePipeBall(SectionSet* set, const TessSide& edge);
int BuildEdgePipeTorus(SectionSet* set, const TessSide& edge);
int BuildCornerLuneBall(SectionSet* set, const TessCorner& corner);
int BuildCornerTorus(SectionSet* set, const TessCorner& corner);
int BuildTrimVertexTorus(SectionSet* set, const double* p);
int BuildTrimPipeBall(SectionSet* set, const TrimEdge3D& edge);
int BuildTrimPipeTorus(SectionSet* set, const TrimEdge3D& edge);
int SliceTrimVertexBall(SectionSet* set, const double* p);
int AverageEdgeNormals(const TessSide& edge, std::vector<double>& out);

}  // namespace kernel
