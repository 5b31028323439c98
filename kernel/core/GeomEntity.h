#pragma once
// Geometry records of the kernel's elements (Bezier and NURBS surfaces, facet meshes,
// lines, polylines, points) and the per-element entity of a model.
//
// The element loader fills a GeometryRecord. Counts are authoritative and the arrays
// must hold exactly what the counts say (for instance spole.poles.size() == nu * nv * 3);
// the operations here check that before they index, so an inconsistent record is
// refused (evaluation -1, transform/bounds skip it) instead of read out of bounds.
#include <cstdint>
#include <vector>

#include "kernel/core/SurfaceTessellation.h"

namespace kernel {

// Kind codes: high byte = family (1 surface, 2 curve, 4 point), low byte = kind in the family.
inline constexpr int32_t kKindNone = 0;
inline constexpr int32_t kKindSpole = 257;
inline constexpr int32_t kKindNurbs = 258;
inline constexpr int32_t kKindMesh3 = 259;
inline constexpr int32_t kKindLine = 513;
inline constexpr int32_t kKindString = 514;
inline constexpr int32_t kKindPoint = 1024;

inline constexpr int kFamilySurface = 1;
inline constexpr int kFamilyCurve = 2;
inline constexpr int kFamilyPoint = 4;
inline int KindFamily(int32_t kind) { return (kind >> 8) & 0xFF; }

// Highest Bezier degree the binomial table covers.
inline constexpr int kMaxSpoleDegree = 10;
// NURBS orders (degree + 1) at or above this cannot be evaluated.
inline constexpr int kMaxNurbsOrder = 26;

// Bezier patch: nu = degU + 1, nv = degV + 1; pole (i, j) at (i * nv + j) * 3.
struct SpoleData {
    int32_t degU = 0, degV = 0;
    int32_t nu = 0, nv = 0;
    std::vector<double> poles;  // nu * nv * 3
};

// NURBS surface; poles (x, y, z, w) u-major, pole (i, j) at (i * nv + j) * 4. The weight
// multiplies the Cartesian point when evaluating (poles are not pre-multiplied).
struct NurbsData {
    int32_t degU = 0, degV = 0;
    int32_t knotCountU = 0, knotCountV = 0;
    int32_t nu = 0, nv = 0;
    int32_t spansU = 0, spansV = 0;  // knot count - 2 * degree - 1
    std::vector<double> knotsU;      // knotCountU
    std::vector<double> knotsV;      // knotCountV
    std::vector<double> poles;       // nu * nv * 4
    double org[3] = {0, 0, 0};       // added to every pole by the model transformation
    double rangeU[2] = {0, 0};       // first, last (0 and 1 after loading)
    double rangeV[2] = {0, 0};
};

// Facet mesh: per facet corner 1, corner 2, corner 3, normal (12 reals).
struct Mesh3Data {
    int32_t facetCount = 0;
    std::vector<double> facets;  // facetCount * 12
};

// Trimming loops in the surface's (u, v) parameter space.
struct TrimEdge {
    int32_t pointCount = 0;
    std::vector<double> points;  // pointCount * 2: (u, v) pairs
};

struct TrimLoop {
    int32_t edgeCount = 0;
    int32_t pointCount = 0;  // points of all its edges
    std::vector<TrimEdge> edges;
    double umin = 0, umax = 0, vmin = 0, vmax = 0;
};

struct TrimLoops {
    int32_t loopCount = 0;
    int32_t edgeCount = 0;   // edges of all loops
    int32_t pointCount = 0;  // points of all loops
    std::vector<TrimLoop> loops;
    double umin = 0, umax = 0, vmin = 0, vmax = 0;  // bounds of all loops
};

struct SurfaceGeometry {
    SpoleData spole;
    NurbsData nurbs;
    Mesh3Data mesh3;
    TrimLoops trim;
    double stock = 0;  // the surface's own stock ("stock" key), 0 when absent
    SurfaceTessellation tess;
};

struct CurveGeometry {
    double line[2][3] = {{0, 0, 0}, {0, 0, 0}};
    int32_t pointCount = 0;
    std::vector<double> points;  // pointCount * 3
};

// One element's geometry. Only the part of the record's family is meaningful.
struct GeometryRecord {
    int32_t kind = kKindNone;
    int32_t number = -1;  // element number in the geometry file
    SurfaceGeometry surface;
    CurveGeometry curve;
    double point[3] = {0, 0, 0};
};

// The kernel's model transformation: rows r0..r2 (row 3 unused); p'_i = sum_k r_i[k] (p_k + t_k)
// with t = (r0[3], r1[3], r2[3]).
using TransMatrix = double[4][4];

// One element of a model.
struct GeomEntity {
    int32_t number = -1;      // element number in the geometry file
    int32_t group = 0;        // 1 for elements of role interset2, else 0
    int32_t tessState = 0;    // 0 none, 1 in memory, 2 in the store file only, 3 both
    int32_t storeOffset = -1; // position of its record in the model's store file, -1 none
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
    GeometryRecord geom;
};

// Initialisation by family (kind and number are not set by these two; the loader sets them).
void InitSurfaceGeometry(GeometryRecord& record);  // kind 0, number -1, all surface parts cleared
void InitCurveGeometry(GeometryRecord& record);    // kind 0, number -1, line and string cleared
void InitPointGeometry(GeometryRecord& record);    // kind 0, number -1

// kind := 0 (arrays kept).
void ClearGeometry(GeometryRecord& record);
// Frees the kind's arrays and, for surfaces, trimming loops and tessellation; kind 0, number -1.
void FreeGeometry(GeometryRecord& record);
void TransformGeometry(GeometryRecord& record, const TransMatrix& m);
void GeometryBounds(const GeometryRecord& record, double outMin[3], double outMax[3]);

// Applies the model transformation to a point (in place) or a direction (3x3 part only).
void TransformPoint(const TransMatrix& m, double p[3]);
void TransformDirection(const TransMatrix& m, double d[3]);

// Trimming allocation (n cleared entries); -70 recorded on failure.
int AllocTrimLoops(TrimLoops& trim, int n);
int AllocTrimEdges(TrimLoop& loop, int n);
int AllocTrimPoints(TrimEdge& edge, int n);

// Allocation helpers of the tessellation. GrowRealList: an empty list gets `wanted` reals
// (1000 when wanted <= 0), a filled one is reallocated to `wanted` (twice its size when
// wanted <= 0); -70 recorded on failure.
int GrowRealList(RealList& list, int wanted);
int AllocTrimLoops3D(SurfaceTessellation& tess, int n);
int AllocTrimEdges3D(TrimLoop3D& loop, int n);
int AllocTrimPoints3D(TrimEdge3D& edge, int n);
void FreeTrimLoops3D(SurfaceTessellation& tess);

// Structural checks used before indexing the arrays.
bool SpoleIsConsistent(const SpoleData& s);
bool NurbsIsConsistent(const NurbsData& n);

}  // namespace kernel
