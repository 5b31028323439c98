#pragma once
// Tool contacts of a triangle mesh: the face of every facet offset by the tool on its upper
// side, and its three edges and corners.
#include "kernel/core/GeomEntity.h"
#include "kernel/core/SectionSet.h"

namespace kernel {

int SliceMeshEntity(SectionSet* set, const Mesh3Data* mesh, double span);
// facet: 12 doubles, corners V0, V1, V2 and the unit normal.
int SliceMeshFacet(SectionSet* set, const double* facet);
// triangle: three offset corners and the normal used.
int SliceTriangle(SectionSet* set, const double* triangle);
int SliceTriangleParallel(SectionSet* set, const double* triangle);
int SliceTrianglePerSection(SectionSet* set, const double* triangle);
int SliceMeshFacetBorder(SectionSet* set, const double* facet);
int BuildMeshBorderBall(SectionSet* set, const double* facet);
int BuildMeshBorderTorus(SectionSet* set, const double* facet);
bool TriangleInSectionRange(const double* facet, const SectionSet* set, double radius);
bool TriangleTouchesBox(const double* a, const double* b, const double* c, const double* box);
// a, b, c: (abscissa, position coordinate) in the section's frame.
bool TriangleTouchesSection(const double* a, const double* b, const double* c, const SectionProfile* section);

}  // namespace kernel
