/*
 * Adds to a set of sections the contacts made by the edges and corners of a tessellated surface
 * and of its trimming loops. SliceGridBoundaries and SliceTrimBoundaries drive the work: they tag
 * the shared contact prototype, skip entities away from the sections, and pick a ball builder for
 * Type 0 or a torus builder for Types 1 and 2. The builders reserve the shared contact grid, fill
 * it and have it sliced before the next entity reuses it; only SliceTrimVertexBall inserts arcs
 * straight into the profiles. A negative result is an error and stops the run, while 0 also covers
 * an entity that gives nothing.
 */
#include "kernel/core/BoundaryContacts.h"

#include <algorithm>
#include <cmath>

#include "kernel/core/ContactGrid.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionEnvelope.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/SectionSlicing.h"

namespace kernel {

namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2 * kPi;
// Length threshold: points closer than this count as repeated, and a vector this short has no
// direction.
constexpr double kEps = 0.0001;
// A sphere is never cut into more chords than this, whatever the tolerance.
constexpr int32_t kMaxChordSteps = 20000;

double Len3(const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void Cross3(const double* a, const double* b, double* o) {
    o[0] = a[1] * b[2] - a[2] * b[1];
    o[1] = a[2] * b[0] - a[0] * b[2];
    o[2] = a[0] * b[1] - a[1] * b[0];
}
// Unit length in place; false (and zero) when not longer than `min` or not finite.
bool Unit3(double* a, double min = 1e-12) {
    const double l = Len3(a);
    // The comparison is negated so that a NaN length fails as well.
    if (!(l > min) || !std::isfinite(l)) {
        a[0] = a[1] = a[2] = 0;
        return false;
    }
    for (int c = 0; c < 3; ++c) a[c] /= l;
    return true;
}
bool Finite3(const double* a) { return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]); }

// The arc tables are usable: an even count of at least 2 and n + 1 entries each.
bool ArcTablesUsable(const SectionPassState& ps) {
    // The builders loop up to and including arcCount, hence the extra entry, and arcStep must be
    // positive because full turns and corner sweeps are divided by it.
    return ps.arcCount >= 2 && ps.arcStep > 0 && ps.arcX.size() >= size_t(ps.arcCount) + 1 &&
           ps.arcZ.size() >= size_t(ps.arcCount) + 1;
}

// Makes N a unit vector perpendicular to the unit tangent t. A missing normal, or one
// along the edge, gives no side to the edge: the perpendicular nearest the vertical stands
// in for it, so that the pipe still surrounds the edge instead of collapsing.
void NormalAcross(const double* t, const double* n, double* out) {
    // Removing the part of n along t leaves the part across it: n = (0.6, 0, 0.8) with t = (1, 0,
    // 0) gives (0, 0, 0.8), then (0, 0, 1) once normalized. A zero n leaves nothing and falls
    // through to the vertical.
    const double d = Dot3(n, t);
    for (int c = 0; c < 3; ++c) out[c] = n[c] - d * t[c];
    if (Finite3(out) && Unit3(out, kEps)) return;
    const double up[3] = {0, 0, 1};
    const double dz = t[2];
    for (int c = 0; c < 3; ++c) out[c] = up[c] - dz * t[c];
    if (Unit3(out, kEps)) return;
    // Getting here means that t is itself almost vertical, so X is nearly perpendicular to it and
    // the last normalization has a length close to 1.
    const double x[3] = {1, 0, 0};
    const double dx = t[0];
    for (int c = 0; c < 3; ++c) out[c] = x[c] - dx * t[c];
    Unit3(out);
}

// Tangents at the points of a polyline (ball pipes). Repeated points give no direction of
// their own: they take that of the nearest segment that has one. False when no segment has
// a length: the polyline is a point and only its vertex contact remains.
template <class PointAt>
bool PolylineTangents(int32_t count, PointAt point, std::vector<double>& t) {
    if (count < 2) return false;
    std::vector<double> d(size_t(count - 1) * 3, 0.0);
    std::vector<char> has(size_t(count - 1), 0);
    bool any = false;
    for (int32_t i = 0; i + 1 < count; ++i) {
        const double* a = point(i);
        const double* b = point(i + 1);
        double* di = &d[size_t(i) * 3];
        for (int c = 0; c < 3; ++c) di[c] = b[c] - a[c];
        // A rejected segment may hold zeros or non-finite values here; the fills below overwrite
        // it, since at least one segment has a direction by then.
        has[size_t(i)] = Finite3(di) && Unit3(di, kEps);
        any = any || has[size_t(i)];
    }
    if (!any) return false;
    // Fill the segments without a direction from their neighbours (forward, then backward).
    int32_t last = -1;
    // With directions (none, a, none, b) this pass gives (none, a, a, b). Only segments ahead of
    // the first real direction stay empty.
    for (int32_t i = 0; i + 1 < count; ++i) {
        if (has[size_t(i)])
            last = i;
        else if (last >= 0)
            std::copy_n(&d[size_t(last) * 3], 3, &d[size_t(i) * 3]), has[size_t(i)] = 2;
    }
    last = -1;
    // The second pass serves those leading segments, turning (none, a, a, b) into (a, a, a, b).
    for (int32_t i = count - 2; i >= 0; --i) {
        if (has[size_t(i)])
            last = i;
        else if (last >= 0)
            std::copy_n(&d[size_t(last) * 3], 3, &d[size_t(i) * 3]);
    }
    t.assign(size_t(count) * 3, 0.0);
    for (int32_t i = 0; i < count; ++i) {
        double* ti = &t[size_t(i) * 3];
        if (i == 0) {
            std::copy_n(&d[0], 3, ti);
        } else if (i == count - 1) {
            std::copy_n(&d[size_t(i - 1) * 3], 3, ti);
        } else {
            // An inner point takes the bisector of its two segments: (1, 0, 0) and (0, 1, 0) give
            // about (0.707, 0.707, 0). Opposite directions cancel out, and the outgoing segment
            // then decides.
            for (int c = 0; c < 3; ++c) ti[c] = d[size_t(i - 1) * 3 + c] + d[size_t(i) * 3 + c];
            if (!Unit3(ti, kEps)) std::copy_n(&d[size_t(i) * 3], 3, ti);  // the edge turns back
        }
    }
    return true;
}

// Callers read three doubles through this pointer, so TessNode must keep x, y and z adjacent and
// in that order. The const is cast away for convenience; the callers here only read.
double* NodeXYZ(const TessNode& n) { return const_cast<double*>(&n.x); }

// The surface normal at a corner: the mean of its defined entries in the four normal grids.
bool CornerNormal(const TessCorner& corner, double* n) {
    // Only normals[1] is used, the entry that goes with points[1], the corner itself.
    n[0] = n[1] = n[2] = 0;
    int added = 0;
    for (const TessNormal& m : corner.normals[1]) {
        if (m.undefined || !std::isfinite(m.x) || !std::isfinite(m.y) || !std::isfinite(m.z)) continue;
        n[0] += m.x;
        n[1] += m.y;
        n[2] += m.z;
        ++added;
    }
    // Defined normals that cancel each other count as no normal, just like a corner with none
    // defined.
    return added > 0 && Unit3(n, kEps);
}

// Returns the shared undefined normal when the array is shorter than the index, so callers need a
// single test on the undefined flag for both cases. The static object keeps the returned reference
// valid.
const TessNormal& NormalOr(const TessSide& edge, int array, int32_t i) {
    static const TessNormal kNone = [] {
        TessNormal n;
        n.undefined = 1;
        return n;
    }();
    if (edge.normals[array].size() <= size_t(i)) return kNone;
    return edge.normals[array][size_t(i)];
}

bool NodesFinite(const std::vector<TessNode>& pts, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const TessNode& n = pts[size_t(i)];
        if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) return false;
    }
    return true;
}

// An edge is sliced only when its arrays hold what its count says and every point is a
// number: a broken record gives no contact rather than a profile point that is not one.
bool SideUsable(const TessSide& e) {
    return e.pointCount >= 2 && e.points.size() >= size_t(e.pointCount) && NodesFinite(e.points, e.pointCount);
}

// One point is enough here, unlike for a side: such an edge has no pipe, but its first point still
// gives a vertex contact in SliceTrimBoundaries.
bool TrimEdgeUsable(const TrimEdge3D& e) {
    return e.pointCount >= 1 && e.points.size() >= size_t(e.pointCount) && NodesFinite(e.points, e.pointCount);
}

// Horizontal radius direction of a trimming-loop pipe: across the tangent in the plane, or
// along X for a vertical edge.
void HorizontalAcross(const double* t, double* hz) {
    // The result is horizontal and perpendicular to t even when the edge climbs: t = (0.6, 0, 0.8)
    // has h = 0.6 and gives (0, -1, 0).
    const double h = std::sqrt(t[0] * t[0] + t[1] * t[1]);
    if (h > kEps) {
        hz[0] = t[1] / h;
        hz[1] = -t[0] / h;
        hz[2] = 0;
    } else {
        hz[0] = 1;
        hz[1] = hz[2] = 0;
    }
}

}  // namespace

// Fills four values per point: the unit mean of the defined normals in the four arrays, then a
// flag that is 1 when none was defined. Normals that cancel leave a zero vector with flag 0, so
// the flag alone does not tell that a direction exists. For example, (0, 0, 1) and (0, 1, 0) give
// about (0, 0.707, 0.707, 0).
int AverageEdgeNormals(const TessSide& edge, std::vector<double>& out) {
    if (!SideUsable(edge)) return SetKernelError(kKernelErrArgs);
    const size_t n = size_t(edge.pointCount);
    try {
        out.assign(n * 4, 0.0);
    } catch (...) {
        // The allocation failure becomes an error code here, so it does not reach callers as an
        // exception.
        return SetKernelError(kKernelErrMemory);
    }
    for (size_t i = 0; i < n; ++i) {
        double sum[3] = {0, 0, 0};
        int added = 0;
        for (int a = 0; a < 4; ++a) {
            const TessNormal& m = NormalOr(edge, a, int32_t(i));
            if (m.undefined || !std::isfinite(m.x) || !std::isfinite(m.y) || !std::isfinite(m.z)) continue;
            sum[0] += m.x;
            sum[1] += m.y;
            sum[2] += m.z;
            ++added;
        }
        double* o = &out[i * 4];
        if (added == 0) {
            o[3] = 1;
            continue;
        }
        const double l = Len3(sum);
        if (l > kEps)
            for (int c = 0; c < 3; ++c) o[c] = sum[c] / l;
    }
    return 0;
}

// Sweeps an arc of radius effCornerRadius along the edge, one grid row per point and one column
// per arc entry. Both the tangent and the normal are averaged at each point, so neighbouring
// segments share a row and the pipe has no gap at a bend.
int BuildEdgePipeBall(SectionSet* set, const TessSide& edge) {
    const SectionPassState& ps = CurrentSectionPass();
    const KernelWork* w = CurrentWork();
    if (!set || !w) return SetKernelError(kKernelErrArgs);
    if (!SideUsable(edge) || !ArcTablesUsable(ps)) return 0;
    const int32_t n = ps.arcCount, count = edge.pointCount;
    std::vector<double> tangents;
    if (!PolylineTangents(count, [&](int32_t i) { return NodeXYZ(edge.points[size_t(i)]); }, tangents)) return 0;
    std::vector<double> normals;
    int rc = AverageEdgeNormals(edge, normals);
    if (rc < 0) return rc;
    // The grid must be sized before ContactGridPoint is asked for any place in it.
    if ((rc = ReserveContactGrid(count, n + 1)) < 0) return rc;
    const double r = w->effCornerRadius;
    const double* X = ps.arcX.data();
    const double* Z = ps.arcZ.data();
    for (int32_t i = 0; i < count; ++i) {
        const double* P = NodeXYZ(edge.points[size_t(i)]);
        const double* t = &tangents[size_t(i) * 3];
        double N[3], side[3];
        // The flag in the fourth value is not consulted: a point without a normal holds zeros, for
        // which NormalAcross supplies a perpendicular.
        NormalAcross(t, &normals[size_t(i) * 4], N);
        Cross3(N, t, side);
        for (int32_t k = 0; k <= n; ++k) {
            double* out = ContactGridPoint(i, k);
            for (int c = 0; c < 3; ++c) out[c] = P[c] + X[k] * r * side[c] + Z[k] * r * N[c];
        }
    }
    return SliceEdgeGrid(set);
}

// Builds the pipe of a tool with a flat radius as facets. Each segment keeps its own tangent and
// gets two rows, one per end, so a point shared by two segments appears twice, once in the frame
// of each.
int BuildEdgePipeTorus(SectionSet* set, const TessSide& edge) {
    const SectionPassState& ps = CurrentSectionPass();
    const KernelWork* w = CurrentWork();
    if (!set || !w) return SetKernelError(kKernelErrArgs);
    if (!SideUsable(edge) || !ArcTablesUsable(ps)) return 0;
    const int32_t n = ps.arcCount, count = edge.pointCount;
    const double r = w->effCornerRadius, f = w->flatRadius;
    const double* X = ps.arcX.data();
    const double* Z = ps.arcZ.data();
    // Segments with a length; repeated points add nothing.
    std::vector<int32_t> segments;
    // Indices are kept rather than points, because the normals at both ends of the segment are
    // looked up by the same index.
    for (int32_t i = 0; i + 1 < count; ++i) {
        const double* a = NodeXYZ(edge.points[size_t(i)]);
        const double* b = NodeXYZ(edge.points[size_t(i + 1)]);
        double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        if (Finite3(d) && Len3(d) >= kEps) segments.push_back(i);
    }
    if (segments.empty()) return 0;
    // A row holds one offset point along N, two points for each of the n arc facets and one offset
    // point along -N. With n = 2 the columns are 0, then 1 and 2, then 3 and 4, then 5, which
    // makes 2n + 2 = 6.
    int rc = ReserveContactGrid(int32_t(segments.size()) * 2, 2 * n + 2);
    if (rc < 0) return rc;
    int32_t row = 0;
    for (int32_t i : segments) {
        const double* a = NodeXYZ(edge.points[size_t(i)]);
        const double* b = NodeXYZ(edge.points[size_t(i + 1)]);
        double t[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        Unit3(t);
        for (int end = 0; end < 2; ++end, ++row) {
            const double* P = end == 0 ? a : b;
            // Normal array 0 serves the start of a segment and array 1 its end, so the two sides
            // of a shared point can carry different normals. An undefined one becomes zero and is
            // replaced in NormalAcross.
            const TessNormal& m = NormalOr(edge, end, i + end);
            const double raw[3] = {m.undefined ? 0.0 : m.x, m.undefined ? 0.0 : m.y, m.undefined ? 0.0 : m.z};
            double N[3], side[3];
            NormalAcross(t, raw, N);
            Cross3(N, t, side);
            Unit3(side);
            TorusOffset(P, N, f, r, ContactGridPoint(row, 0));
            double prev[3];
            // Each facet runs from the previous arc direction to the current one, so the first
            // direction has to be ready before the loop.
            for (int c = 0; c < 3; ++c) prev[c] = X[0] * side[c] + Z[0] * N[c];
            for (int32_t k = 1; k <= n; ++k) {
                double cur[3];
                for (int c = 0; c < 3; ++c) cur[c] = X[k] * side[c] + Z[k] * N[c];
                FacetedArcPoints(P, prev, cur, t, f, r, ContactGridPoint(row, 2 * k - 1), ContactGridPoint(row, 2 * k));
                std::copy(cur, cur + 3, prev);
            }
            const double minusN[3] = {-N[0], -N[1], -N[2]};
            TorusOffset(P, minusN, f, r, ContactGridPoint(row, 2 * n + 1));
        }
    }
    return SliceEdgeGrid(set);
}

// Fills the gap between the pipes of two sides meeting at a corner with a piece of sphere. The arc
// at the end of side A-P is turned about the corner normal in equal steps until it has swept the
// angle between the two sides.
int BuildCornerLuneBall(SectionSet* set, const TessCorner& corner) {
    const SectionPassState& ps = CurrentSectionPass();
    const KernelWork* w = CurrentWork();
    if (!set || !w) return SetKernelError(kKernelErrArgs);
    if (!ArcTablesUsable(ps)) return 0;
    double N[3];
    if (!CornerNormal(corner, N)) return 0;  // no normal: the corner is skipped
    const double* A = NodeXYZ(corner.points[0]);
    const double* P = NodeXYZ(corner.points[1]);
    const double* B = NodeXYZ(corner.points[2]);
    if (!Finite3(A) || !Finite3(P)) return 0;
    // B may coincide with P or not be finite; this is tested later and leads to a full turn. A has
    // no such fallback, since e2 carries the frame.
    double e1[3] = {P[0] - B[0], P[1] - B[1], P[2] - B[2]};
    double e2[3] = {P[0] - A[0], P[1] - A[1], P[2] - A[2]};
    if (!Finite3(e2) || !Finite3(P) || !(Len3(e2) >= kEps)) return 0;
    Unit3(e2);
    // The lune's frame (U1, e2, N) must be orthonormal for its rows to lie on the sphere.
    double Nf[3];
    NormalAcross(e2, N, Nf);
    double U1[3];
    Cross3(e2, Nf, U1);
    double sweep;
    // The sweep is the angle between the across directions of both sides. For A = (0, 0, 0), P =
    // (1, 0, 0), B = (1, 1, 0) and a vertical normal, U1 = (0, -1, 0) and U2 = (1, 0, 0), so q = 0
    // and the sweep is a quarter turn. Sides in one line give q = 1 and a sweep of 0.
    if (Finite3(e1) && Len3(e1) >= kEps) {
        Unit3(e1);
        double U2[3];
        Cross3(Nf, e1, U2);
        if (!Unit3(U2)) return 0;
        double q = Dot3(U1, U2);
        // Rounding may push the cosine of parallel sides just past 1.
        if (q > 1 && q < 1 + 1e-9) q = 1;
        if (q < -1 && q > -1 - 1e-9) q = -1;
        if (q > 1 || q < -1 || !std::isfinite(q)) return 0;
        sweep = std::acos(q);
    } else {
        sweep = kTwoPi;
    }
    const int32_t n = ps.arcCount;
    // The limit is applied as a double, before the conversion, so a tiny arcStep cannot overflow
    // the integer. A sweep of 1.5708 with arcStep 0.2 gives m = 7, hence 8 steps of about 0.196
    // and 9 rows; dividing by m + 1 keeps each step within arcStep unless the limit applies.
    const int32_t m = int32_t(std::min(sweep / ps.arcStep, double(kMaxChordSteps)));
    const double rot = sweep / (m + 1);
    int rc = ReserveContactGrid(m + 2, n + 1);
    if (rc < 0) return rc;
    const double r = w->effCornerRadius;
    const double cr = std::cos(rot), sr = std::sin(rot);
    for (int32_t k = 0; k <= n; ++k) {
        // U1 points opposite to the side vector that BuildEdgePipeBall forms from N and t. The
        // minus sign therefore makes row 0 repeat the arc of a pipe arriving along e2 with the
        // same normal.
        double x = -ps.arcX[size_t(k)] * r, y = 0;
        const double z = ps.arcZ[size_t(k)] * r;
        for (int32_t row = 0; row <= m + 1; ++row) {
            double* out = ContactGridPoint(row, k);
            for (int c = 0; c < 3; ++c) out[c] = P[c] + x * U1[c] + y * e2[c] + z * Nf[c];
            // Each row is the previous one turned by rot, which spares a sine and cosine per
            // point. Both new values must be computed before x is replaced.
            const double nx = cr * x - sr * y, ny = cr * y + sr * x;
            x = nx;
            y = ny;
        }
    }
    return SliceVertexGrid(set);
}

// The normal and the length of A-P only decide whether the corner counts. The torus itself depends
// on neither and stands on a vertical axis through P.
int BuildCornerTorus(SectionSet* set, const TessCorner& corner) {
    if (!set) return SetKernelError(kKernelErrArgs);
    double N[3];
    if (!CornerNormal(corner, N)) return 0;
    const double* A = NodeXYZ(corner.points[0]);
    const double* P = NodeXYZ(corner.points[1]);
    const double d[3] = {P[0] - A[0], P[1] - A[1], P[2] - A[2]};
    if (!Finite3(d) || !(Len3(d) >= kEps)) return 0;
    return BuildTrimVertexTorus(set, P);
}

int BuildTrimVertexTorus(SectionSet* set, const double* p) {
    const SectionPassState& ps = CurrentSectionPass();
    const KernelWork* w = CurrentWork();
    if (!set || !w || !p) return SetKernelError(kKernelErrArgs);
    if (!Finite3(p)) return 0;
    const double r = w->effCornerRadius, f = w->flatRadius;
    // Without a corner radius the shape is flat, so a disc of the flat radius replaces the grid.
    if (!(r > kEps)) return SliceVertexDisc(set, p, f);
    if (!ArcTablesUsable(ps)) return 0;
    const int32_t n = ps.arcCount;
    const int32_t m = int32_t(std::min(kTwoPi / ps.arcStep, double(kMaxChordSteps)));
    const double rot = kTwoPi / (m + 1);
    // The n + 1 arc entries get one extra column at each end, placed on the axis, which closes the
    // flat faces of the shape at the heights of the first and last entry.
    int rc = ReserveContactGrid(m + 2, n + 3);
    if (rc < 0) return rc;
    const double cr = std::cos(rot), sr = std::sin(rot);
    for (int32_t k = 0; k < n + 3; ++k) {
        double x, z;
        if (k == 0) {
            x = 0;
            z = ps.arcZ[0] * r;
        } else if (k == n + 2) {
            x = 0;
            z = ps.arcZ[size_t(n)] * r;
        } else {
            // The columns are shifted by one against the arc tables because column 0 is the axis
            // point. The flat radius pushes the arc away from the axis.
            x = f - ps.arcX[size_t(k - 1)] * r;
            z = ps.arcZ[size_t(k - 1)] * r;
        }
        double y = 0;
        // Row m + 1 has turned through the whole circle and comes back to row 0, up to rounding,
        // so the surface has no open seam.
        for (int32_t row = 0; row <= m + 1; ++row) {
            double* out = ContactGridPoint(row, k);
            out[0] = p[0] + x;
            out[1] = p[1] + y;
            out[2] = p[2] + z;
            const double nx = cr * x - sr * y, ny = cr * y + sr * x;
            x = nx;
            y = ny;
        }
    }
    return SliceVertexGrid(set);
}

// Builds the pipe around a trimming edge without any surface normal: the frame comes from the
// tangent and a horizontal direction, and the arc is used on both sides of the edge.
int BuildTrimPipeBall(SectionSet* set, const TrimEdge3D& edge) {
    const SectionPassState& ps = CurrentSectionPass();
    const KernelWork* w = CurrentWork();
    if (!set || !w) return SetKernelError(kKernelErrArgs);
    if (!TrimEdgeUsable(edge) || !ArcTablesUsable(ps)) return 0;
    const int32_t n = ps.arcCount, count = edge.pointCount;
    std::vector<double> tangents;
    if (!PolylineTangents(count, [&](int32_t i) { return NodeXYZ(edge.points[size_t(i)]); }, tangents)) return 0;
    int rc = ReserveContactGrid(count, 2 * n + 1);
    if (rc < 0) return rc;
    const double r = w->effCornerRadius;
    const double* X = ps.arcX.data();
    const double* Z = ps.arcZ.data();
    for (int32_t i = 0; i < count; ++i) {
        const double* P = NodeXYZ(edge.points[size_t(i)]);
        const double* t = &tangents[size_t(i) * 3];
        double hz[3], wv[3];
        HorizontalAcross(t, hz);
        // Scaling hz before the cross product gives wv the radius too, so the sums below need no
        // factor r.
        for (double& c : hz) c *= r;
        Cross3(hz, t, wv);
        for (int32_t k = 0; k <= n; ++k) {
            double* out = ContactGridPoint(i, k);
            for (int c = 0; c < 3; ++c) out[c] = P[c] + Z[k] * hz[c] + X[k] * wv[c];
        }
        for (int32_t k = 1; k <= n; ++k) {
            // Column n + k is column k reflected through P. It starts at k = 1, which together
            // with the first half makes 2n + 1 columns.
            double* out = ContactGridPoint(i, n + k);
            for (int c = 0; c < 3; ++c) out[c] = P[c] - Z[k] * hz[c] - X[k] * wv[c];
        }
    }
    return SliceEdgeGrid(set);
}

// Combines the all-round section of BuildTrimPipeBall with the faceted segments of
// BuildEdgePipeTorus, two rows per segment.
int BuildTrimPipeTorus(SectionSet* set, const TrimEdge3D& edge) {
    const SectionPassState& ps = CurrentSectionPass();
    const KernelWork* w = CurrentWork();
    if (!set || !w) return SetKernelError(kKernelErrArgs);
    if (!TrimEdgeUsable(edge) || !ArcTablesUsable(ps)) return 0;
    const int32_t n = ps.arcCount, count = edge.pointCount;
    const double r = w->effCornerRadius, f = w->flatRadius;
    std::vector<int32_t> segments;
    for (int32_t i = 0; i + 1 < count; ++i) {
        const double* a = NodeXYZ(edge.points[size_t(i)]);
        const double* b = NodeXYZ(edge.points[size_t(i + 1)]);
        const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        if (Finite3(d) && Len3(d) >= kEps) segments.push_back(i);
    }
    if (segments.empty()) return 0;
    // The 2n + 1 directions bound 2n facets of two points each, plus one closing point: n = 2
    // gives 5 directions, 4 facets and 9 columns.
    int rc = ReserveContactGrid(int32_t(segments.size()) * 2, 4 * n + 1);
    if (rc < 0) return rc;
    const double* X = ps.arcX.data();
    const double* Z = ps.arcZ.data();
    std::vector<double> dirs(size_t(2 * n + 1) * 3);
    int32_t row = 0;
    for (int32_t i : segments) {
        const double* a = NodeXYZ(edge.points[size_t(i)]);
        const double* b = NodeXYZ(edge.points[size_t(i + 1)]);
        double t[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        Unit3(t);
        double hz[3], wv[3];
        HorizontalAcross(t, hz);
        Cross3(hz, t, wv);
        // The directions depend on the segment only, so they are computed once and used for both
        // of its ends. Unlike in the ball pipe they stay unit length, as f and r are passed on
        // separately.
        for (int32_t k = 0; k <= n; ++k)
            for (int c = 0; c < 3; ++c) dirs[size_t(k) * 3 + c] = X[k] * wv[c] + Z[k] * hz[c];
        for (int32_t k = 1; k <= n; ++k)
            for (int c = 0; c < 3; ++c) dirs[size_t(n + k) * 3 + c] = -Z[k] * hz[c] - X[k] * wv[c];
        for (int end = 0; end < 2; ++end, ++row) {
            const double* P = end == 0 ? a : b;
            for (int32_t k = 0; k < 2 * n; ++k)
                FacetedArcPoints(P, &dirs[size_t(k) * 3], &dirs[size_t(k + 1) * 3], t, f, r,
                                 ContactGridPoint(row, 2 * k), ContactGridPoint(row, 2 * k + 1));
            // The last column repeats the first exactly, so the section closes without a rounding
            // gap.
            const double* first = ContactGridPoint(row, 0);
            double* last = ContactGridPoint(row, 4 * n);
            std::copy(first, first + 3, last);
        }
    }
    return SliceEdgeGrid(set);
}

// Cuts the sphere around p with each section plane and inserts the upper half of the resulting
// circle as chords. The work needs no grid, because the cut is known in closed form.
int SliceTrimVertexBall(SectionSet* set, const double* p) {
    const MachParams* prm = CurrentParams();
    const KernelWork* w = CurrentWork();
    if (!set || !prm || !w || !p) return SetKernelError(kKernelErrArgs);
    ProfilePoint& proto = ContactPrototype();
    // The prototype is shared with the other builders, so values left by an earlier contact are
    // cleared before anything can return.
    proto.slope = 0;
    proto.crossMark = 0;
    proto.restMark = 0;
    if (!Finite3(p) || set->count <= 0) return 0;
    const double r = w->effCornerRadius;
    if (!(r > 0)) return 0;
    double tol = prm->BndTol > kEps ? prm->BndTol : prm->CHTol;
    // A tolerance of zero would ask for infinitely many chords.
    if (!(tol > 1e-6)) tol = 1e-6;
    const bool sloped = proto.source == 2 && prm->CutPlane == 2;
    auto one = [&](SectionProfile& sec, double c, double s) {
        // u is the position of p along the section and d its distance from the section plane. With
        // r = 5 and d = 3 the plane cuts a circle of radius rho = 4; from d = r on there is no
        // contact.
        const double u = c * p[0] + s * p[1];
        const double d = std::fabs(c * p[1] - s * p[0] - sec.position);
        if (!(d < r)) return 0;
        const double rho = std::sqrt(r * r - d * d);
        double chord = 2.0943951023931957;
        // This is the angle whose chord strays from the circle by tol at its middle: rho = 4 and
        // tol = 0.01 give about 0.141, so m = 22 and the half circle gets 23 chords. A circle
        // small against the tolerance keeps the wide default, which gives two chords, and the test
        // also keeps a zero rho out of the division.
        if (0.414 * rho > tol) chord = 2 * std::acos(1 - tol / rho);
        const int32_t m = int32_t(std::min(kPi / chord, double(kMaxChordSteps)));
        const double step = kPi / (m + 1);
        double a0 = 0;
        for (int32_t k = 0; k <= m; ++k) {
            // The last chord ends exactly at kPi, so rounding in the repeated steps cannot leave
            // the arc short.
            const double a1 = (k == m) ? kPi : a0 + step;
            double A[3] = {u + rho * std::cos(a0), sec.position, p[2] + rho * std::sin(a0)};
            double B[3] = {u + rho * std::cos(a1), sec.position, p[2] + rho * std::sin(a1)};
            proto.slope = sloped ? (A[2] - p[2]) / r : 0.0;
            int rc = InsertEnvelopeSegment(&sec, A, B, proto);
            if (rc < 0) return rc;
            a0 = a1;
        }
        return 0;
    };
    // In this direction each section has its own angle in degrees, so all are tried and the
    // distance test in the lambda discards those out of reach.
    if (set->direction == 4) {
        for (int32_t k = 0; k < set->count; ++k) {
            SectionProfile& sec = set->sections[k];
            int rc = one(sec, std::cos(sec.angle * kDeg), std::sin(sec.angle * kDeg));
            if (rc < 0) return rc;
        }
        return 0;
    }
    // Here the sections share one rotation, so positions within r of v are enough to select the
    // candidates.
    const double c = w->rot[0], s = w->rot[1];
    const double v = c * p[1] - s * p[0];
    int32_t first, last;
    PolygonSectionRange(set, v - r, v + r, &first, &last);
    for (int32_t k = first; k <= last; ++k) {
        int rc = one(set->sections[k], c, s);
        if (rc < 0) return rc;
    }
    return 0;
}

// Handles the four sides first, then the four corners. Each entity sets kind and subIndex on the
// shared prototype before its builder runs, because the builders receive no such tag themselves.
int SliceGridBoundaries(SectionSet* set, const SurfaceContactInput& in) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    if (!set || !p || !w) return SetKernelError(kKernelErrArgs);
    if (!in.grid || (p->Type != 0 && p->Type != 1 && p->Type != 2)) return 0;
    const SurfaceTessellation& g = *in.grid;
    const double R = w->effRadius;
    ProfilePoint& proto = ContactPrototype();
    int rc;
    for (int e = 0; e < 4; ++e) {
        const TessSide& side = g.sides[e];
        if (!SideUsable(side)) continue;
        proto.kind = kPointEdge;
        proto.subIndex = int16_t(e);
        if (!EntityTouchesSections(side.min[0], side.min[1], side.max[0], side.max[1], set, R)) continue;
        rc = p->Type == 0 ? BuildEdgePipeBall(set, side) : BuildEdgePipeTorus(set, side);
        if (rc < 0) return rc;
    }
    for (int k = 0; k < 4; ++k) {
        const TessCorner& corner = g.corners[k];
        proto.kind = kPointVertex;
        proto.subIndex = int16_t(k);
        const TessNode& P = corner.points[1];
        if (!PointTouchesSections(P.x, P.y, set, R)) continue;
        rc = p->Type == 0 ? BuildCornerLuneBall(set, corner) : BuildCornerTorus(set, corner);
        if (rc < 0) return rc;
    }
    return 0;
}

int SliceTrimBoundaries(SectionSet* set, const SurfaceContactInput& in) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    if (!set || !p || !w) return SetKernelError(kKernelErrArgs);
    if (!in.grid || (p->Type != 0 && p->Type != 1 && p->Type != 2)) return 0;
    const SurfaceTessellation& g = *in.grid;
    const double R = w->effRadius;
    // The stored count is trusted only as far as the array goes, and a negative one counts as
    // zero: a count of 3 with two loops present visits two.
    const size_t loops = std::min(size_t(std::max(g.loopCount, 0)), g.loops.size());
    ProfilePoint& proto = ContactPrototype();
    int rc;
    for (size_t L = 0; L < loops; ++L) {
        const TrimLoop3D& loop = g.loops[L];
        const size_t edges = std::min(size_t(std::max(loop.edgeCount, 0)), loop.edges.size());
        for (size_t e = 0; e < edges; ++e) {
            const TrimEdge3D& edge = loop.edges[e];
            if (!TrimEdgeUsable(edge)) continue;
            proto.kind = kPointEdge;
            // Points are tagged with the index of their loop, not of the edge within it.
            proto.subIndex = int16_t(L);
            if (!EntityTouchesSections(edge.min[0], edge.min[1], edge.max[0], edge.max[1], set, R)) continue;
            rc = p->Type == 0 ? BuildTrimPipeBall(set, edge) : BuildTrimPipeTorus(set, edge);
            if (rc < 0) return rc;
        }
    }
    // Vertices form a second pass, after the pipes of every loop.
    for (size_t L = 0; L < loops; ++L) {
        const TrimLoop3D& loop = g.loops[L];
        const size_t edges = std::min(size_t(std::max(loop.edgeCount, 0)), loop.edges.size());
        for (size_t e = 0; e < edges; ++e) {
            const TrimEdge3D& edge = loop.edges[e];
            if (!TrimEdgeUsable(edge)) continue;
            proto.kind = kPointVertex;
            proto.subIndex = int16_t(L);
            // Only the first point of each edge is taken; in a closed loop the end of an edge is
            // the start of the next, which would otherwise be cut twice.
            const TessNode& P = edge.points[0];
            if (!PointTouchesSections(P.x, P.y, set, R)) continue;
            const double pt[3] = {P.x, P.y, P.z};
            rc = p->Type == 0 ? SliceTrimVertexBall(set, pt) : BuildTrimVertexTorus(set, pt);
            if (rc < 0) return rc;
        }
    }
    return 0;
}

}  // namespace kernel
