/*
 * Looks after the life of a GeometryRecord: initialising, allocating, transforming, bounding and
 * freeing it. The record's kind steers everything, since transform and bounds switch on the exact
 * kind while freeing goes by family. Allocation runs top down, loops before edges before points,
 * because each call replaces the array that holds the next level. Allocation failures are caught
 * here and returned as kernel error codes, so they don't reach the caller as exceptions.
 */
#include "kernel/core/GeomEntity.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "kernel/core/KernelError.h"

namespace kernel {

namespace {

// Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
template <class T>
void Release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

// While first is true the point overwrites both corners, so the starting values of mn and mx never
// enter the box.
void ExtendBounds(const double* p, double mn[3], double mx[3], bool& first) {
    for (int k = 0; k < 3; ++k) {
        if (first || p[k] < mn[k]) mn[k] = p[k];
        if (first || p[k] > mx[k]) mx[k] = p[k];
    }
    first = false;
}

// Leaves stock alone; InitSurfaceGeometry resets it separately.
void FreeSurfaceParts(SurfaceGeometry& s) {
    s.spole = SpoleData{};
    s.nurbs = NurbsData{};
    s.mesh3 = Mesh3Data{};
    s.trim = TrimLoops{};
    ClearTessellation(s.tess);
}

}  // namespace

// Degrees are bounded before the size is computed. A patch of degree 3 by 3 needs 4 * 4 * 3 = 48
// reals.
bool SpoleIsConsistent(const SpoleData& s) {
    return s.degU >= 1 && s.degV >= 1 && s.degU <= kMaxSpoleDegree && s.degV <= kMaxSpoleDegree &&
           s.nu == s.degU + 1 && s.nv == s.degV + 1 && s.poles.size() == size_t(s.nu) * size_t(s.nv) * 3;
}

// Knot counts may exceed the minimum, but array lengths must match the counts exactly. With degU 3
// and nu 4, at least 8 knots are needed in u.
bool NurbsIsConsistent(const NurbsData& n) {
    if (n.degU < 1 || n.degV < 1 || n.nu < n.degU + 1 || n.nv < n.degV + 1) return false;
    if (n.knotCountU < n.nu + n.degU + 1 || n.knotCountV < n.nv + n.degV + 1) return false;
    if (n.knotsU.size() != size_t(n.knotCountU) || n.knotsV.size() != size_t(n.knotCountV)) return false;
    return n.poles.size() == size_t(n.nu) * size_t(n.nv) * 4;
}

void ClearTessellation(SurfaceTessellation& tess) { tess = SurfaceTessellation{}; }

void InitSurfaceGeometry(GeometryRecord& r) {
    r.kind = kKindNone;
    r.number = -1;
    FreeSurfaceParts(r.surface);
    r.surface.stock = 0;
}

void InitCurveGeometry(GeometryRecord& r) {
    r.kind = kKindNone;
    r.number = -1;
    r.curve = CurveGeometry{};
}

void InitPointGeometry(GeometryRecord& r) {
    r.kind = kKindNone;
    r.number = -1;
}

// FreeGeometry chooses what to release by kind, so calling it after this releases nothing.
void ClearGeometry(GeometryRecord& r) { r.kind = kKindNone; }

void FreeGeometry(GeometryRecord& r) {
    switch (KindFamily(r.kind)) {
    case kFamilySurface:
        FreeSurfaceParts(r.surface);
        break;
    case kFamilyCurve:
        Release(r.curve.points);
        r.curve.pointCount = 0;
        break;
    default:
        break;
    }
    r.kind = kKindNone;
    r.number = -1;
}

// Translates first, then applies the 3x3 part. With t = (1, 0, 0) and a quarter turn about z, the
// origin goes to (1, 0, 0) and then to (0, 1, 0). The copy q is needed because p is overwritten
// row by row.
void TransformPoint(const TransMatrix& m, double p[3]) {
    const double q[3] = {p[0] + m[0][3], p[1] + m[1][3], p[2] + m[2][3]};
    for (int i = 0; i < 3; ++i) p[i] = m[i][0] * q[0] + m[i][1] * q[1] + m[i][2] * q[2];
}

void TransformDirection(const TransMatrix& m, double d[3]) {
    const double q[3] = {d[0], d[1], d[2]};
    for (int i = 0; i < 3; ++i) d[i] = m[i][0] * q[0] + m[i][1] * q[1] + m[i][2] * q[2];
}

// The loop conditions skip an incomplete last tuple. Trimming loops lie in (u, v) and need no
// change; the tessellation is left as it was.
void TransformGeometry(GeometryRecord& r, const TransMatrix& m) {
    switch (r.kind) {
    case kKindSpole: {
        auto& p = r.surface.spole.poles;
        for (size_t i = 0; i + 3 <= p.size(); i += 3) TransformPoint(m, &p[i]);
        break;
    }
    case kKindNurbs: {
        auto& n = r.surface.nurbs;
        for (size_t i = 0; i + 4 <= n.poles.size(); i += 4) {
            // The offset must be in the pole before the matrix acts, or it would not be rotated.
            // The weight in the fourth entry stays unchanged.
            for (int k = 0; k < 3; ++k) n.poles[i + k] += n.org[k];
            TransformPoint(m, &n.poles[i]);
        }
        // Now contained in the poles; keeping it would add it again at the next transformation.
        n.org[0] = n.org[1] = n.org[2] = 0;
        break;
    }
    case kKindMesh3: {
        auto& f = r.surface.mesh3.facets;
        for (size_t i = 0; i + 12 <= f.size(); i += 12) {
            TransformPoint(m, &f[i]);
            TransformPoint(m, &f[i + 3]);
            TransformPoint(m, &f[i + 6]);
            // A normal has no position, so the translation must not reach it.
            TransformDirection(m, &f[i + 9]);
        }
        break;
    }
    case kKindLine:
        TransformPoint(m, r.curve.line[0]);
        TransformPoint(m, r.curve.line[1]);
        break;
    case kKindString: {
        auto& p = r.curve.points;
        for (size_t i = 0; i + 3 <= p.size(); i += 3) TransformPoint(m, &p[i]);
        break;
    }
    case kKindPoint:
        TransformPoint(m, r.point);
        break;
    default:
        break;
    }
}

// A record without points, or of an unhandled kind, gives a zero box, which looks the same as a
// single point at the origin. For Bezier and NURBS surfaces the box is that of the control poles,
// so it can be larger than the surface itself.
void GeometryBounds(const GeometryRecord& r, double mn[3], double mx[3]) {
    bool first = true;
    for (int k = 0; k < 3; ++k) mn[k] = mx[k] = 0;
    switch (r.kind) {
    case kKindSpole: {
        const auto& p = r.surface.spole.poles;
        for (size_t i = 0; i + 3 <= p.size(); i += 3) ExtendBounds(&p[i], mn, mx, first);
        break;
    }
    case kKindNurbs: {
        // Poles are read as stored, without org, which is zero once TransformGeometry has run.
        const auto& p = r.surface.nurbs.poles;
        for (size_t i = 0; i + 4 <= p.size(); i += 4) ExtendBounds(&p[i], mn, mx, first);
        break;
    }
    case kKindMesh3: {
        const auto& f = r.surface.mesh3.facets;
        // Takes the three corners and leaves out the normal at offset 9.
        for (size_t i = 0; i + 12 <= f.size(); i += 12)
            for (int c = 0; c < 3; ++c) ExtendBounds(&f[i + 3 * c], mn, mx, first);
        break;
    }
    case kKindLine:
        ExtendBounds(r.curve.line[0], mn, mx, first);
        ExtendBounds(r.curve.line[1], mn, mx, first);
        break;
    case kKindString: {
        const auto& p = r.curve.points;
        for (size_t i = 0; i + 3 <= p.size(); i += 3) ExtendBounds(&p[i], mn, mx, first);
        break;
    }
    case kKindPoint:
        ExtendBounds(r.point, mn, mx, first);
        break;
    default:
        break;
    }
}

// A negative n counts as 0. Old loops are discarded and the totals restart at zero, for the caller
// to fill in. The count is written after the array, so it doesn't change if the allocation throws.
int AllocTrimLoops(TrimLoops& trim, int n) {
    try {
        trim.loops.assign(size_t(std::max(n, 0)), TrimLoop{});
        trim.loopCount = std::max(n, 0);
        trim.edgeCount = trim.pointCount = 0;
        return 0;
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
}

// Sets the edge count of this loop alone; its pointCount and the totals in TrimLoops are not
// updated.
int AllocTrimEdges(TrimLoop& loop, int n) {
    try {
        loop.edges.assign(size_t(std::max(n, 0)), TrimEdge{});
        loop.edgeCount = std::max(n, 0);
        return 0;
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
}

int AllocTrimPoints(TrimEdge& edge, int n) {
    try {
        edge.points.assign(size_t(std::max(n, 0)) * 2, 0.0);
        edge.pointCount = std::max(n, 0);
        return 0;
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
}

// Existing values are kept and new entries are zero. A list of capacity 1000 becomes 2000 when
// wanted is 0.
int GrowRealList(RealList& list, int wanted) {
    try {
        size_t size;
        if (list.capacity <= 0)
            size = wanted <= 0 ? 1000 : size_t(wanted);
        else
            size = wanted <= 0 ? size_t(list.capacity) * 2 : size_t(wanted);
        list.values.resize(size, 0.0);
        list.capacity = int32_t(size);
        // An explicit wanted may shrink the list: with count 500 and wanted 300, count drops to
        // 300 so it stays within the array.
        if (list.count > list.capacity) list.count = list.capacity;
        return 0;
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    } catch (const std::length_error&) {
        return SetKernelError(kKernelErrMemory);
    }
}

int AllocTrimLoops3D(SurfaceTessellation& tess, int n) {
    try {
        tess.loops.assign(size_t(std::max(n, 0)), TrimLoop3D{});
        tess.loopCount = std::max(n, 0);
        return 0;
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
}

int AllocTrimEdges3D(TrimLoop3D& loop, int n) {
    try {
        loop.edges.assign(size_t(std::max(n, 0)), TrimEdge3D{});
        loop.edgeCount = std::max(n, 0);
        return 0;
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
}

// One TessNode per point, unlike AllocTrimPoints, which stores two reals for each.
int AllocTrimPoints3D(TrimEdge3D& edge, int n) {
    try {
        edge.points.assign(size_t(std::max(n, 0)), TessNode{});
        edge.pointCount = std::max(n, 0);
        return 0;
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
}

// Edges and points go with their loops; the rest of the tessellation stays.
void FreeTrimLoops3D(SurfaceTessellation& tess) {
    Release(tess.loops);
    tess.loopCount = 0;
}

}  // namespace kernel
