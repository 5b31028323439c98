#pragma once
// Tool contacts of a triangle mesh: the face of every facet offset by the tool on its upper
// side, and its three edges and corners.
#include <cstdint>
#include <vector>

#include "kernel/core/GeomEntity.h"
#include "kernel/core/SectionSet.h"

namespace kernel {

// Rest-machining marks of one mesh element, two per facet (facet i, mark index k at
// 2 i + k; 3 no information, 0 machined, 1 rest needed, 2 untouched), filled by the rest
// strategy's ApplyRestMarks. A mesh has no tessellation grid: in its contacts the facet
// index i is the key row i % 32768 and column i / 32768.
struct MeshRestMarks {
    int32_t entity = -1;  // element the marks belong to, -1 none
    std::vector<uint8_t> marks;
};
MeshRestMarks& CurrentMeshRestMarks();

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
