#include "kernel/core/MeshContacts.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kernel/core/ContactGrid.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/SectionSlicing.h"
#include "kernel/core/StrategySeams.h"

namespace kernel {

namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;
constexpr double kTwoPi = 2 * 3.141592653589793;

double Len3(const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
void Cross3(const double* a, const double* b, double* o) {
    o[0] = a[1] * b[2] - a[2] * b[1];
    o[1] = a[2] * b[0] - a[0] * b[2];
    o[2] = a[0] * b[1] - a[1] * b[0];
}
double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A facet as the contact geometry reads it: finite corners and a unit normal. A stored
// normal that is not unit length is replaced by the corners' own normal (same side), and a
// facet without any normal keeps a zero one: it then gives no face contact, never a NaN.
bool SanitizeFacet(const double* in, double* out) {
    for (int k = 0; k < 12; ++k) {
        if (!std::isfinite(in[k])) return false;
        out[k] = in[k];
    }
    double* n = out + 9;
    const double l = Len3(n);
    const double e1[3] = {out[3] - out[0], out[4] - out[1], out[5] - out[2]};
    const double e2[3] = {out[6] - out[0], out[7] - out[1], out[8] - out[2]};
    double g[3];
    Cross3(e1, e2, g);
    const double gl = Len3(g);
    // The border contacts take the side away from the facet as d x N, which holds only for
    // corners running counter-clockwise about N: turn clockwise facets round.
    if (gl > 1e-12 && l > 1e-12 && Dot3(g, n) < 0) {
        for (int k = 0; k < 3; ++k) std::swap(out[3 + k], out[6 + k]);
        for (double& x : g) x = -x;
    }
    if (std::fabs(l - 1) < 1e-6) return true;
    if (gl > 1e-12) {
        for (double& x : g) x /= gl;
        if (l > 1e-12 && Dot3(g, n) < 0)
            for (double& x : g) x = -x;
        for (int k = 0; k < 3; ++k) n[k] = g[k];
    } else if (l > 1e-12) {
        for (int k = 0; k < 3; ++k) n[k] /= l;
    } else {
        n[0] = n[1] = n[2] = 0;
    }
    return true;
}

MeshRestMarks g_meshRestMarks;
// The rest flag that the face contacts of the facet being sliced carry.
uint8_t g_facetRestMark = 0;

// While rest machining reads its marks, the mesh's face contacts carry the rest flag of their
// facet side, as the contacts of a tessellated surface carry that of their cell.
bool RestMarksApply(const ProfilePoint& proto) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    return p && w && p->RecutMode == 1 && !w->restWritePhase && proto.source == 2;
}

// lower: the facet's normal points down (its contacts then have sub-index 1).
uint8_t FacetRestMark(const ProfilePoint& proto, int32_t facet, bool lower) {
    if (!RestMarksApply(proto) || g_meshRestMarks.entity != proto.entity) return 0;
    const size_t k = 2 * size_t(facet) + (lower ? 1 : 0);
    const uint8_t mark = k < g_meshRestMarks.marks.size() ? g_meshRestMarks.marks[k] : 3;
    return (mark >= 1 && mark <= 3) ? 1 : 0;
}

void MapLocal(const double* origin, const double* ex, const double* ey, const double* ez, double x, double y, double z,
              double* out) {
    for (int c = 0; c < 3; ++c) out[c] = origin[c] + x * ex[c] + y * ey[c] + z * ez[c];
}

}  // namespace

MeshRestMarks& CurrentMeshRestMarks() { return g_meshRestMarks; }

bool TriangleTouchesBox(const double* a, const double* b, const double* c, const double* box) {
    if (a[0] > box[2] && b[0] > box[2] && c[0] > box[2]) return false;
    if (a[0] < box[0] && b[0] < box[0] && c[0] < box[0]) return false;
    if (a[1] > box[3] && b[1] > box[3] && c[1] > box[3]) return false;
    if (a[1] < box[1] && b[1] < box[1] && c[1] < box[1]) return false;
    return true;
}

bool TriangleTouchesSection(const double* a, const double* b, const double* c, const SectionProfile* s) {
    if (a[0] > s->absEnd && b[0] > s->absEnd && c[0] > s->absEnd) return false;
    if (a[0] < s->absStart && b[0] < s->absStart && c[0] < s->absStart) return false;
    if (a[1] > s->position && b[1] > s->position && c[1] > s->position) return false;
    if (a[1] < s->position && b[1] < s->position && c[1] < s->position) return false;
    return true;
}

bool TriangleInSectionRange(const double* f, const SectionSet* set, double radius) {
    const double xmin = std::min({f[0], f[3], f[6]}) - radius, xmax = std::max({f[0], f[3], f[6]}) + radius;
    const double ymin = std::min({f[1], f[4], f[7]}) - radius, ymax = std::max({f[1], f[4], f[7]}) + radius;
    if (xmax < set->xyBox[0] || xmin > set->xyBox[2] || ymax < set->xyBox[1] || ymin > set->xyBox[3]) return false;
    if (set->direction == 4) return true;
    const KernelWork* w = CurrentWork();
    double u[3], v[3];
    for (int k = 0; k < 3; ++k) {
        const double x = f[3 * k], y = f[3 * k + 1];
        if (set->direction == 1) {
            u[k] = y;
            v[k] = -x;
        } else if (set->direction == 3 && w) {
            u[k] = w->rot[0] * x + w->rot[1] * y;
            v[k] = -w->rot[1] * x + w->rot[0] * y;
        } else {
            u[k] = x;
            v[k] = y;
        }
    }
    const double umin = std::min({u[0], u[1], u[2]}) - radius, umax = std::max({u[0], u[1], u[2]}) + radius;
    const double vmin = std::min({v[0], v[1], v[2]}) - radius, vmax = std::max({v[0], v[1], v[2]}) + radius;
    return umax >= set->absMin && umin <= set->absMax && vmax >= set->firstPosition && vmin <= set->lastPosition;
}

int SliceTriangleParallel(SectionSet* set, const double* tri) {
    const KernelWork* w = CurrentWork();
    const MachParams* p = CurrentParams();
    if (!w || !p || set->count <= 0) return 0;
    ProfilePoint& proto = ContactPrototype();
    const double c = w->rot[0], s = w->rot[1];
    const double* q[3] = {tri, tri + 3, tri + 6};
    const double* n = tri + 9;
    double v[3];
    for (int k = 0; k < 3; ++k) v[k] = c * q[k][1] - s * q[k][0];
    int32_t first, last;
    const double lo = std::min({v[0], v[1], v[2]}), hi = std::max({v[0], v[1], v[2]});
    PolygonSectionRange(set, lo, hi, &first, &last);
    for (int32_t k = first; k <= last; ++k) {
        SectionProfile& sec = set->sections[k];
        if (sec.position < lo || sec.position >= hi) continue;  // no edge crossed
        double pts[4][3];
        const int m = PolygonCrossings(q, v, 3, sec.position, pts);
        if (m != 2) continue;
        proto.restMark = g_facetRestMark;
        proto.slope = 0;
        if (proto.source == 2) {
            if (p->VarStep)
                proto.slope = std::fabs(c * n[1] - s * n[0]);
            else if (w->zLevelVarStep || p->CutPlane == 2)
                proto.slope = std::fabs(n[2]);
        }
        int rc = InsertCrossingSegments(&sec, pts, 2, c, s, sec.position);
        if (rc < 0) return rc;
    }
    return 0;
}

int SliceTrianglePerSection(SectionSet* set, const double* tri) {
    ProfilePoint& proto = ContactPrototype();
    proto.restMark = g_facetRestMark;
    proto.slope = 0;
    const double* q[3] = {tri, tri + 3, tri + 6};
    if (!TriangleTouchesBox(q[0], q[1], q[2], set->xyBox)) return 0;
    for (int32_t k = 0; k < set->count; ++k) {
        SectionProfile& sec = set->sections[k];
        if (!TriangleTouchesBox(q[0], q[1], q[2], sec.xyBox)) continue;
        const double c = std::cos(sec.angle * kDeg), s = std::sin(sec.angle * kDeg);
        double fr[3][2], v[3];
        for (int m = 0; m < 3; ++m) {
            fr[m][0] = c * q[m][0] + s * q[m][1];
            fr[m][1] = v[m] = c * q[m][1] - s * q[m][0];
        }
        if (!TriangleTouchesSection(fr[0], fr[1], fr[2], &sec)) continue;
        double pts[4][3];
        if (PolygonCrossings(q, v, 3, sec.position, pts) != 2) continue;
        int rc = InsertCrossingSegments(&sec, pts, 2, c, s, sec.position);
        if (rc < 0) return rc;
    }
    return 0;
}

int SliceTriangle(SectionSet* set, const double* tri) {
    return set->direction == 4 ? SliceTrianglePerSection(set, tri) : SliceTriangleParallel(set, tri);
}

int SliceMeshFacet(SectionSet* set, const double* facet) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    if (!p || !w) return SetKernelError(kKernelErrArgs);
    ProfilePoint& proto = ContactPrototype();
    const double* N = facet + 9;
    double Np[3];
    if (N[2] > 0) {
        for (int k = 0; k < 3; ++k) Np[k] = N[k];
        proto.subIndex = 0;
    } else if (N[2] < 0) {
        for (int k = 0; k < 3; ++k) Np[k] = -N[k];
        proto.subIndex = 1;
    } else {
        return 0;
    }
    proto.kind = kPointFace;
    const double r = w->effCornerRadius, f = w->flatRadius;
    double tri[12];
    for (int k = 0; k < 3; ++k) {
        if (p->Type == 0)
            BallOffset(facet + 3 * k, Np, r, tri + 3 * k);
        else
            TorusOffset(facet + 3 * k, Np, f, r, tri + 3 * k);
    }
    for (int k = 0; k < 3; ++k) tri[9 + k] = Np[k];
    proto.crossMark = 0;
    if (proto.source == 2 && (p->CrossCut || p->RecutMode == 5)) {
        double v = 0;
        switch (w->prevCutPlane) {
        case 0: v = std::fabs(N[1]); break;
        case 1: v = std::fabs(N[0]); break;
        case 2: v = std::fabs(N[2]); break;
        case 3: {
            const double a = w->prevCutAngle * kDeg;
            v = std::fabs(std::cos(a) * N[1] - std::sin(a) * N[0]);
            break;
        }
        default: break;
        }
        proto.crossMark = v >= std::cos(w->crossAngle * kDeg) ? 1 : 0;
    }
    return SliceTriangle(set, tri);
}

int BuildMeshBorderBall(SectionSet* set, const double* facet) {
    const SectionPassState& ps = CurrentSectionPass();
    const KernelWork* w = CurrentWork();
    const int32_t n = ps.arcCount;
    if (!w || n < 2) return 0;
    const double r = w->effCornerRadius;
    const double* V[4] = {facet, facet + 3, facet + 6, facet};
    const double* N = facet + 9;
    double d[3][3], o[4][3];
    for (int k = 0; k < 3; ++k) {
        for (int c = 0; c < 3; ++c) d[k][c] = V[k + 1][c] - V[k][c];
        const double l = Len3(d[k]);
        if (l < 0.0001) return 0;
        for (double& x : d[k]) x /= l;
        Cross3(d[k], N, o[k]);
    }
    for (int c = 0; c < 3; ++c) o[3][c] = o[0][c];
    int32_t ck[3];
    double rot[3];
    for (int k = 0; k < 3; ++k) {
        double q = Dot3(o[k], o[k + 1]);
        // Rounding may push the cosine of parallel sides just past 1.
        if (q > 1 && q < 1 + 1e-9) q = 1;
        if (q < -1 && q > -1 - 1e-9) q = -1;
        if (q > 1 || q < -1 || !std::isfinite(q)) return 0;
        const double ang = std::acos(q);
        ck[k] = int32_t(ang / ps.arcStep) + 1;
        rot[k] = ang / ck[k];
    }
    const int32_t rows = ck[0] + ck[1] + ck[2] + 4, cols = n + 1;
    int rc = ReserveContactGrid(rows, cols);
    if (rc < 0) return rc;
    const double* X = ps.arcX.data();
    const double* Z = ps.arcZ.data();
    for (int32_t j = 0; j <= n; ++j) {
        double* out = ContactGridPoint(0, j);
        for (int c = 0; c < 3; ++c) out[c] = V[0][c] + r * (Z[j] * N[c] - X[j] * o[0][c]);
    }
    int32_t row = 1;
    for (int k = 0; k < 3; ++k) {
        const double cr = std::cos(rot[k]), sr = std::sin(rot[k]);
        for (int32_t j = 0; j <= n; ++j) {
            double x = -X[j] * r, y = 0;
            const double z = Z[j] * r;
            for (int32_t t = 0; t <= ck[k]; ++t) {
                MapLocal(V[k + 1], o[k], d[k], N, x, y, z, ContactGridPoint(row + t, j));
                const double nx = cr * x - sr * y, ny = cr * y + sr * x;
                x = nx;
                y = ny;
            }
        }
        row += ck[k] + 1;
    }
    for (int32_t j = 0; j <= n; ++j) {
        const double* a = ContactGridPoint(0, j);
        double* b = ContactGridPoint(rows - 1, j);
        for (int c = 0; c < 3; ++c) b[c] = a[c];
    }
    return SliceEdgeGrid(set);
}

int BuildMeshBorderTorus(SectionSet* set, const double* facet) {
    const SectionPassState& ps = CurrentSectionPass();
    const KernelWork* w = CurrentWork();
    const int32_t n = ps.arcCount;
    if (!w || n < 2) return 0;
    const double r = w->effCornerRadius, f = w->flatRadius;
    const double* V[4] = {facet, facet + 3, facet + 6, facet};
    const double* N = facet + 9;
    const double h = std::sqrt(N[0] * N[0] + N[1] * N[1]);
    const double k0 = h > 0.0001 ? f / h : 0.0;
    const double* X = ps.arcX.data();
    const double* Z = ps.arcZ.data();
    int rc;
    for (int k = 0; k < 3; ++k) {
        double d[3] = {V[k + 1][0] - V[k][0], V[k + 1][1] - V[k][1], V[k + 1][2] - V[k][2]};
        const double l = Len3(d);
        if (l < 0.0001) continue;
        for (double& x : d) x /= l;
        double o[3];
        Cross3(d, N, o);
        if ((rc = ReserveContactGrid(2, 2 * n + 2)) < 0) return rc;
        for (int row = 0; row < 2; ++row) {
            const double* P = V[k + row];
            double* first = ContactGridPoint(row, 0);
            first[0] = P[0] + (k0 + r) * N[0];
            first[1] = P[1] + (k0 + r) * N[1];
            first[2] = P[2] + r * N[2];
            for (int32_t j = 1; j <= n; ++j) {
                double a[3], b[3];
                for (int c = 0; c < 3; ++c) {
                    a[c] = Z[j - 1] * N[c] - X[j - 1] * o[c];
                    b[c] = Z[j] * N[c] - X[j] * o[c];
                }
                FacetedArcPoints(P, a, b, d, f, r, ContactGridPoint(row, 2 * j - 1), ContactGridPoint(row, 2 * j));
            }
            double* lastp = ContactGridPoint(row, 2 * n + 1);
            lastp[0] = P[0] - (k0 + r) * N[0];
            lastp[1] = P[1] - (k0 + r) * N[1];
            lastp[2] = P[2] - r * N[2];
        }
        if ((rc = SliceEdgeGrid(set)) < 0) return rc;
    }
    for (int k = 0; k < 3; ++k) {
        if (!(r > 0.0001)) {
            if ((rc = SliceVertexDisc(set, V[k], f)) < 0) return rc;
            continue;
        }
        const int32_t m = int32_t(kTwoPi / ps.arcStep);
        const double ang = kTwoPi / (m + 1);
        const int32_t cols = n / 2 + 2;
        if ((rc = ReserveContactGrid(m + 2, cols)) < 0) return rc;
        const double cr = std::cos(ang), sr = std::sin(ang);
        for (int32_t j = 0; j < cols; ++j) {
            double x, z;
            if (j == 0) {
                x = 0;
                z = r;
            } else {
                x = f - X[j - 1] * r;
                z = Z[j - 1] * r;
            }
            double y = 0;
            for (int32_t t = 0; t <= m + 1; ++t) {
                double* out = ContactGridPoint(t, j);
                out[0] = V[k][0] + x;
                out[1] = V[k][1] + y;
                out[2] = V[k][2] + z;
                const double nx = cr * x - sr * y, ny = cr * y + sr * x;
                x = nx;
                y = ny;
            }
        }
        if ((rc = SliceVertexGrid(set)) < 0) return rc;
    }
    return 0;
}

int SliceMeshFacetBorder(SectionSet* set, const double* facet) {
    const MachParams* p = CurrentParams();
    if (!p) return SetKernelError(kKernelErrArgs);
    ProfilePoint& proto = ContactPrototype();
    proto.kind = kPointEdge;
    proto.subIndex = 0;
    if (p->Type == 0) return BuildMeshBorderBall(set, facet);
    if (p->Type == 1 || p->Type == 2) return BuildMeshBorderTorus(set, facet);
    return 0;
}

int SliceMeshEntity(SectionSet* set, const Mesh3Data* mesh, double span) {
    if (!set || !mesh) return SetKernelError(kKernelErrArgs);
    const KernelWork* w = CurrentWork();
    ProgressState* progress = CurrentProgress();
    if (!w) return SetKernelError(kKernelErrArgs);
    const int32_t count = mesh->facetCount;
    if (count <= 0 || mesh->facets.size() < size_t(count) * 12) return 0;
    const double base = progress ? progress->fraction : 0;
    ProfilePoint& proto = ContactPrototype();
    if (RestMarksApply(proto)) {
        int rc = ApplyRestMarks(2, proto.entity);
        if (rc < 0) return rc;
    }
    for (int32_t i = 0; i < count; ++i) {
        int rc = ReportSectionProgress(base + i * span / count);
        if (rc < 0) return rc;
        double facet[12];
        if (!SanitizeFacet(mesh->facets.data() + size_t(i) * 12, facet)) continue;
        if (!TriangleInSectionRange(facet, set, w->effRadius)) continue;
        // Row and column keep the facet index whole beyond the 16-bit range.
        proto.facetRow = int16_t(i % 32768);
        proto.facetColumn = int16_t(i / 32768);
        g_facetRestMark = FacetRestMark(proto, i, facet[11] < 0);
        rc = SliceMeshFacet(set, facet);
        g_facetRestMark = 0;
        if (rc < 0) return rc;
        if ((rc = SliceMeshFacetBorder(set, facet)) < 0) return rc;
    }
    return 0;
}

}  // namespace kernel
