#include "kernel/core/MeshContacts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "kernel/core/ContactGrid.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionEnvelope.h"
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

// A facet as the contact geometry reads it: finite corners and a unit normal. The stored
// normal is trusted only where it agrees with the corners: a facet whose stored normal is
// more than a degree off the normal of its corners, or has no length, takes the corners'
// normal, on the side the stored normal points to when it points to one (a normal written
// as (0, 0, 1) for every facet of a relief must not tilt the tool's offset). A facet without
// area keeps its stored direction; without either it keeps a zero normal and gives no face
// contact, never a NaN.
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
    if (gl > 1e-12) {
        const double along = l > 1e-12 ? Dot3(g, n) / (gl * l) : 0.0;  // cosine of the angle between them
        static const double kAgree = std::cos(1.0 * kDeg);
        if (std::fabs(along) >= kAgree) {
            if (std::fabs(l - 1) >= 1e-6)
                for (int k = 0; k < 3; ++k) n[k] /= l;
        } else {
            const double side = along < -1e-9 ? -1.0 : 1.0;  // a perpendicular normal tells no side
            for (int k = 0; k < 3; ++k) n[k] = side * g[k] / gl;
        }
        // The border contacts take the side away from the facet as d x N, which holds only for
        // corners running counter-clockwise about N: turn clockwise facets round.
        if (Dot3(g, n) < 0)
            for (int k = 0; k < 3; ++k) std::swap(out[3 + k], out[6 + k]);
    } else if (l > 1e-12) {
        for (int k = 0; k < 3; ++k) n[k] /= l;
    } else {
        n[0] = n[1] = n[2] = 0;
    }
    return true;
}

// Whether anything the facet gives a section could reach the profile. Every position of the
// reference point against the facet (face, edges, corners, any tool type) lies within R of a
// point T of the facet and at most r above it: in a section at distance dv from the facet's
// position range, within rho = sqrt(R^2 - dv^2) of its abscissa range, and at abscissa
// distance du from that range no higher than zmax + min(r, sqrt(rho^2 - du^2)). Where every
// profile edge over that stretch lies clearly above that dome, each segment the facet gives
// lies below the profile and the insertion would leave it as it is.
// The stretch of the section where the facet may raise the profile goes to reach: from the
// first to the last profile edge that the dome reaches. Only edges within it can change
// while the facet's segments go in (an edge changes only where a segment rises to it), so a
// segment that keeps clear of that stretch lies below the profile all along.
bool FacetMayRaise(SectionProfile* sec, const double* u, double vmin, double vmax, double zmax, double R, double r,
                   double* reach) {
    constexpr double kRound = 1e-7;  // rounding of the contact points built from the facet
    constexpr double kMargin = 3e-4;  // beyond the envelope's own tolerance of 0.0001
    if (sec->linkedCount < 6) return false;  // the insertion ignores such a profile
    const double dv = sec->position < vmin ? vmin - sec->position : sec->position > vmax ? sec->position - vmax : 0.0;
    const double Rr = R + kRound;
    if (dv > Rr) return false;
    const double rho2 = Rr * Rr - dv * dv;
    const double rho = std::sqrt(rho2);
    const double umin = std::min({u[0], u[1], u[2]}), umax = std::max({u[0], u[1], u[2]});
    const double x0 = umin - rho - kMargin, x1 = umax + rho + kMargin;
    const double top = zmax + r + kRound;
    const ProfilePoint* P = sec->points;
    int32_t i = ProfilePointBefore(sec, x0);
    reach[0] = -1e300;
    reach[1] = 1e300;
    if (i < 0) return true;
    bool any = false;
    for (int32_t n = P[i].next; n >= 0; i = n, n = P[n].next) {
        const ProfilePoint& a = P[i];
        const ProfilePoint& b = P[n];
        if (a.x > x1) break;
        if (top < std::min(a.z, b.z) - kMargin) continue;  // clear of the whole dome
        const double lo = std::max(std::min(a.x, b.x), x0), hi = std::min(std::max(a.x, b.x), x1);
        const double du = hi < umin ? umin - hi : lo > umax ? lo - umax : 0.0;
        const double dome = du * du >= rho2 ? zmax + kRound : std::min(top, zmax + std::sqrt(rho2 - du * du) + kRound);
        if (!(dome < std::min(a.z, b.z) - kMargin)) {
            if (!any) reach[0] = std::min(a.x, b.x);
            reach[1] = std::max(a.x, b.x);
            any = true;
        }
    }
    if (!any) {
        reach[0] = 1e300;
        reach[1] = -1e300;
    }
    return any;
}

MeshRestMarks g_meshRestMarks;
// The rest flag that the face contacts of the facet being sliced carry.
thread_local uint8_t g_facetRestMark = 0;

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
    const SectionPassState& ps = CurrentSectionPass();
    for (int32_t k = first; k <= last; ++k) {
        SectionProfile& sec = set->sections[k];
        if (sec.position < lo || sec.position >= hi) continue;  // no edge crossed
        if (ps.useSectionSkip && ps.sectionSkip[size_t(k)]) continue;
        double pts[4][3];
        const int m = PolygonCrossings(q, v, 3, sec.position, pts);
        if (m != 2) continue;
        const double* reach = ps.useSectionSkip ? &ps.sectionReach[2 * size_t(k)] : nullptr;
        proto.restMark = g_facetRestMark;
        proto.slope = 0;
        if (proto.source == 2) {
            if (p->VarStep)
                proto.slope = std::fabs(c * n[1] - s * n[0]);
            else if (w->zLevelVarStep || p->CutPlane == 2)
                proto.slope = std::fabs(n[2]);
        }
        int rc = InsertCrossingSegments(&sec, pts, 2, c, s, sec.position, reach);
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

namespace {

// One row of a facet's ball border grid: the half circle at V0 across edge 0 (block -1), or
// turn t of the fan at corner k + 1. Its points are made from the same formulas as the grid
// itself, only where a section may cross a quad they belong to.
struct BorderRow {
    int block = -1;
    int32_t turn = 0;             // the row's turn in its block's fan
    double ct = 1, st = 0;        // the row's turn from the corner's first direction
    int32_t ja = 0, jb = -1;      // columns on or above the underside (none when ja > jb)
    // Position coordinate of column j, up to rounding: v0 + a Z[j] - b X[j]. The row is a half
    // great circle of the ball, so along it this is a sinusoid of the column's angle.
    double v0 = 0, a = 0, b = 0;
    std::vector<double> runLo, runHi;  // bounds of that coordinate over each run of columns
    uint64_t id = 0;              // marks the points of `p` that belong to this row
    std::vector<double> p;        // points of the row and their position coordinate, four per column
    std::vector<uint64_t> mark;
};

// Rotation state of a fan's columns. Every column turns by itself from the corner's first
// direction, so its coordinates at a turn are reached by repeating that column's rotation
// as many times, exactly as the grid repeats it: columns are turned in groups, and only as
// far as a row whose points are asked for.
struct BorderFan {
    static constexpr int32_t kGroup = 4;
    int block = -2;
    std::vector<double> x, y;
    std::vector<int32_t> turn;  // per group; -1 before the group's first row
};

// The ball border sliced without building its grid. A fine grid is mostly quads between two
// sections: a quad's points are computed (exactly as the grid would hold them) only where a
// section may cross it, found from the sinusoid of each row. The quads, sections and
// segments are those of the grid slicer, in the same order.
int SliceBallBorderParallel(SectionSet* set, const double* const* V, const double* N, const double (*d)[3],
                            const double (*o)[3], const int32_t* ck, const double* rot, double r) {
    SectionPassState& ps = CurrentSectionPass();
    const KernelWork* w = CurrentWork();
    const int32_t n = ps.arcCount, cols = n + 1;
    const int32_t rows = ck[0] + ck[1] + ck[2] + 4;
    const double* X = ps.arcX.data();
    const double* Z = ps.arcZ.data();
    const double c = w->rot[0], s = w->rot[1];
    ProfilePoint& proto = ContactPrototype();
    proto.slope = 0;
    proto.crossMark = 0;
    proto.restMark = 0;
    if (set->count <= 0) return 0;
    auto vOf = [c, s](const double* p) { return c * p[1] - s * p[0]; };
    const double turnCos[3] = {std::cos(rot[0]), std::cos(rot[1]), std::cos(rot[2])};
    const double turnSin[3] = {std::sin(rot[0]), std::sin(rot[1]), std::sin(rot[2])};
    const int32_t groups = (cols + BorderFan::kGroup - 1) / BorderFan::kGroup;
    thread_local BorderRow rowA, rowB;
    thread_local BorderFan fan;
    thread_local uint64_t rowIds = 0;
    thread_local std::vector<int32_t> candidates, columns;
    const bool attributes = QuadAttributesNeeded(true);
    // Quads are first looked at in runs. Along a run of L radians a row's sinusoid (amplitude
    // at most r) strays from the range of its two ends by at most r L^2 / 8.
    const int32_t runQuads = std::clamp<int32_t>(int32_t(0.25 / ps.arcStep), 4, 16);
    const int32_t runs = (cols - 1 + runQuads - 1) / runQuads;
    const double runBulge = (runQuads * ps.arcStep) * (runQuads * ps.arcStep) / 8 * 1.001;
    // The sinusoid stands for the points up to rounding: a quad is looked at when a section
    // lies within this much of the range of its corners.
    const double slack = 1e-7 + 1e-12 * (std::fabs(vOf(V[0])) + std::fabs(vOf(V[1])) + std::fabs(vOf(V[2])) + r);
    for (BorderRow* row : {&rowA, &rowB}) {
        row->block = -1;
        row->p.resize(size_t(cols) * 4);
        row->mark.resize(size_t(cols), 0);
        row->runLo.resize(size_t(runs));
        row->runHi.resize(size_t(runs));
    }
    fan.block = -2;
    candidates.resize(size_t(cols));
    columns.resize(size_t(cols) + 1);
    fan.x.resize(size_t(groups) * BorderFan::kGroup);
    fan.y.resize(size_t(groups) * BorderFan::kGroup);
    fan.turn.resize(size_t(groups));
    // The row's point at column j, made as the grid makes it.
    auto point = [&](BorderRow& row, int32_t j) __attribute__((always_inline)) {
        double* out = row.p.data() + 4 * size_t(j);
        if (row.mark[size_t(j)] == row.id) return;
        row.mark[size_t(j)] = row.id;
        if (row.block < 0) {
            for (int k = 0; k < 3; ++k) out[k] = V[0][k] + r * (Z[j] * N[k] - X[j] * o[0][k]);
            out[3] = vOf(out);
            return;
        }
        const int k = row.block;
        if (fan.block != k) {
            std::fill(fan.turn.begin(), fan.turn.end(), -1);
            fan.block = k;
        }
        constexpr int32_t G = BorderFan::kGroup;
        const int32_t g = j / G;
        double* fx = fan.x.data() + g * G;
        double* fy = fan.y.data() + g * G;
        int32_t& t = fan.turn[size_t(g)];
        if (t < 0) {
            for (int32_t m = 0; m < G; ++m) {
                fx[m] = g * G + m < cols ? -X[g * G + m] * r : 0.0;
                fy[m] = 0;
            }
            t = 0;
        }
        if (t < row.turn) {
            // Lane by lane the same products and sums as one column at a time.
            typedef double Lanes __attribute__((vector_size(2 * sizeof(double))));
            constexpr int32_t L = G / 2;
            Lanes gx[L], gy[L];
            std::memcpy(gx, fx, sizeof gx);
            std::memcpy(gy, fy, sizeof gy);
            const Lanes cr = {turnCos[k], turnCos[k]}, sr = {turnSin[k], turnSin[k]};
            for (; t < row.turn; ++t) {
                for (int32_t m = 0; m < L; ++m) {
                    const Lanes nx = cr * gx[m] - sr * gy[m];
                    gy[m] = cr * gy[m] + sr * gx[m];
                    gx[m] = nx;
                }
            }
            std::memcpy(fx, gx, sizeof gx);
            std::memcpy(fy, gy, sizeof gy);
        }
        MapLocal(V[k + 1], o[k], d[k], N, fx[j - g * G], fy[j - g * G], Z[j] * r, out);
        out[3] = vOf(out);
    };
    // Columns pointing further down than this (as a share of r) are the band's underside;
    // wider than the cut below, so that rounding never hides a quad that is kept.
    constexpr double kUndersideReach = 0.06;
    const double vN = vOf(N);
    // The last column after `ja` whose upward reach g(j) = Z[j] N2 - X[j] uz is not below the
    // underside's, or `ja` when there is none; g(ja) is not below it. Found from the previous
    // row's answer `hint` (the rows of a fan turn little from one to the next) or by halving,
    // then checked against the sinusoid g follows: columns after the answer stay below where
    // neither an inner peak nor the end reaches. Where the check fails the columns are looked
    // at one by one, as the grid slicer does.
    auto lastAbove = [&](int32_t ja, double uz, int32_t hint) {
        auto g = [&](int32_t j) { return Z[j] * N[2] - X[j] * uz; };
        int32_t jb = cols - 1;
        if (jb <= ja || !(g(jb) < -kUndersideReach)) return std::max(ja, jb);
        int32_t lo = ja, hi = jb;
        if (hint > ja && hint < jb) {
            lo = hint;
            if (g(lo) < -kUndersideReach) {
                while (lo > ja && g(lo) < -kUndersideReach) --lo;
            } else {
                while (g(lo + 1) >= -kUndersideReach) ++lo;
            }
            hi = lo + 1;
        }
        while (hi - lo > 1) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (g(mid) < -kUndersideReach)
                hi = mid;
            else
                lo = mid;
        }
        // g rises after column hi towards an inner peak when its slope there is positive and
        // it falls at the far end (slope -uz at the half circle's end).
        const bool peak = N[2] * X[hi] + uz * Z[hi] > -1e-9 && uz > -1e-9;
        if (!peak && g(hi) < -kUndersideReach - 1e-9 && g(cols - 1) < -kUndersideReach - 1e-9) return lo;
        while (jb > ja && g(jb) < -kUndersideReach) --jb;
        return jb;
    };
    auto runBounds = [&](BorderRow& row) {
        const double pad = std::sqrt(row.a * row.a + row.b * row.b) * runBulge + slack;
        double e0 = row.v0 + row.a * Z[0] - row.b * X[0];
        for (int32_t m = 0; m < runs; ++m) {
            const int32_t j1 = std::min(cols - 1, (m + 1) * runQuads);
            const double e1 = row.v0 + row.a * Z[j1] - row.b * X[j1];
            row.runLo[size_t(m)] = std::min(e0, e1) - pad;
            row.runHi[size_t(m)] = std::max(e0, e1) + pad;
            e0 = e1;
        }
    };
    // Row i of the grid into `row`, from the previous row `prev` where both turn about the
    // same corner.
    auto makeRow = [&](int32_t i, const BorderRow& prev, BorderRow& row) {
        int block = -1;
        if (i > 0 && i < rows - 1) block = i <= ck[0] + 1 ? 0 : i <= ck[0] + ck[1] + 2 ? 1 : 2;
        const bool turn = block >= 0 && prev.block == block;
        row.block = block;
        row.id = ++rowIds;
        row.ja = cols;
        row.jb = -1;
        if (block < 0) {
            for (int32_t j = 0; j < cols; ++j) {
                if (Z[j] * N[2] - X[j] * o[0][2] >= -kUndersideReach) {
                    row.ja = std::min(row.ja, j);
                    row.jb = std::max(row.jb, j);
                }
            }
            row.turn = 0;
            row.v0 = vOf(V[0]);
            row.a = r * vN;
            row.b = r * vOf(o[0]);
            runBounds(row);
            return;
        }
        const double cr = turnCos[block], sr = turnSin[block];
        row.turn = turn ? prev.turn + 1 : 0;
        row.ct = turn ? cr * prev.ct - sr * prev.st : 1.0;
        row.st = turn ? cr * prev.st + sr * prev.ct : 0.0;
        const double uz = row.ct * o[block][2] + row.st * d[block][2];
        // The upward reach of a column's direction rises, then falls, along the half circle:
        // the columns above the underside are found from both ends.
        int32_t ja = 0;
        while (ja < cols && Z[ja] * N[2] - X[ja] * uz < -kUndersideReach) ++ja;
        row.ja = ja < cols ? ja : cols;
        row.jb = ja < cols ? lastAbove(ja, uz, turn ? prev.jb : -1) : -1;
        row.v0 = vOf(V[block + 1]);
        row.a = r * vN;
        row.b = r * (row.ct * vOf(o[block]) + row.st * vOf(d[block]));
        runBounds(row);
    };
    SectionLocator locate(set);
    const bool skip = ps.useSectionSkip;
    constexpr int kMaxPairSections = 16;
    const double kUnderside = 0.05 * r;
    BorderRow* prev = &rowA;
    BorderRow* cur = &rowB;
    makeRow(0, rowB, rowA);
    for (int32_t i = 1; i < rows; ++i) {
        makeRow(i, *prev, *cur);
        // Quads with a corner on or above the underside.
        const int32_t qa = std::max<int32_t>(0, std::min(prev->ja, cur->ja) - 1);
        const int32_t qb = std::min<int32_t>(cols - 2, std::max(prev->jb, cur->jb));
        if (qa > qb) {
            std::swap(prev, cur);
            continue;
        }
        const BorderRow& A = *prev;
        const BorderRow& B = *cur;
        auto vA = [&](int32_t j) { return A.v0 + A.a * Z[j] - A.b * X[j]; };
        auto vB = [&](int32_t j) { return B.v0 + B.a * Z[j] - B.b * X[j]; };
        const int32_t ma = qa / runQuads, mb = qb / runQuads;
        double pairLo = 1e300, pairHi = -1e300;
        for (int32_t m = ma; m <= mb; ++m) {
            pairLo = std::min(pairLo, std::min(A.runLo[size_t(m)], B.runLo[size_t(m)]));
            pairHi = std::max(pairHi, std::max(A.runHi[size_t(m)], B.runHi[size_t(m)]));
        }
        // The sections this pair of rows may cross and that the facet may raise.
        double wanted[kMaxPairSections];
        int32_t wantedSection[kMaxPairSections];
        int wantedCount = 0;
        bool crowded = false;
        for (int32_t k = locate.First(pairLo, pairHi); k >= 0; k = locate.Next(k, pairLo, pairHi)) {
            if (skip && ps.sectionSkip[size_t(k)]) continue;
            if (wantedCount == kMaxPairSections) {
                crowded = true;
                break;
            }
            wantedSection[wantedCount] = k;
            wanted[wantedCount++] = set->sections[k].position;
        }
        if (wantedCount == 0) {
            std::swap(prev, cur);
            continue;
        }
        auto nearAny = [&](double lo, double hi) {
            bool near = crowded;
            for (int w = 0; w < wantedCount && !near; ++w) near = lo <= wanted[w] && wanted[w] < hi;
            return near;
        };
        // The quads a wanted section may cross, in column order.
        int32_t* candidate = candidates.data();
        int32_t candidateCount = 0;
        for (int32_t m = ma; m <= mb; ++m) {
            const double lo = std::min(A.runLo[size_t(m)], B.runLo[size_t(m)]);
            const double hi = std::max(A.runHi[size_t(m)], B.runHi[size_t(m)]);
            if (!nearAny(lo, hi)) continue;
            const int32_t j0 = std::max(qa, m * runQuads), j1 = std::min(qb, m * runQuads + runQuads - 1) + 1;
            // The wanted sections this run comes near.
            double near[kMaxPairSections];
            int nearCount = 0;
            for (int w = 0; w < wantedCount; ++w)
                if (crowded || (lo <= wanted[w] && wanted[w] < hi)) near[nearCount++] = wanted[w];
            double a0 = vA(j0), b0 = vB(j0);
            for (int32_t j = j0; j < j1; ++j) {
                const double a1 = vA(j + 1), b1 = vB(j + 1);
                const double qlo = std::min(std::min(a0, b0), std::min(a1, b1)) - slack;
                const double qhi = std::max(std::max(a0, b0), std::max(a1, b1)) + slack;
                bool hit = crowded;
                for (int w = 0; w < nearCount; ++w) hit |= (qlo <= near[w]) & (near[w] < qhi);
                candidate[candidateCount] = j;
                candidateCount += hit;
                a0 = a1;
                b0 = b1;
            }
        }
        // Points of the earlier row first: a fan's columns only ever turn forwards.
        int32_t columnCount = 0;
        for (int32_t n = 0, done = -1; n < candidateCount; ++n) {
            const int32_t j = candidate[n];
            if (j > done) columns[size_t(columnCount++)] = j;
            columns[size_t(columnCount++)] = j + 1;
            done = j + 1;
        }
        for (BorderRow* row : {prev, cur})
            for (int32_t n = 0; n < columnCount; ++n)
                if (row->mark[size_t(columns[size_t(n)])] != row->id) point(*row, columns[size_t(n)]);
        const double zp = V[prev->block < 0 ? 0 : prev->block + 1][2];
        const double zc = V[cur->block < 0 ? 0 : cur->block + 1][2];
        for (int32_t n = 0; n < candidateCount; ++n) {
            const int32_t j = candidate[n];
            const double* pa = prev->p.data() + 4 * size_t(j);
            const double* pb = cur->p.data() + 4 * size_t(j);
            const double* q[4] = {pa, pb, pb + 4, pa + 4};
            // The underside of the band: a quad whose every corner points downwards from its
            // axis lies under the band's own upper side, which goes in as well (the vertical
            // through any of its points leaves the tool's envelope of the facet further up).
            if (q[0][2] < zp - kUnderside && q[3][2] < zp - kUnderside && q[1][2] < zc - kUnderside &&
                q[2][2] < zc - kUnderside)
                continue;
            const double v[4] = {q[0][3], q[1][3], q[2][3], q[3][3]};
            const double qlo = std::min(std::min(v[0], v[1]), std::min(v[2], v[3]));
            const double qhi = std::max(std::max(v[0], v[1]), std::max(v[2], v[3]));
            bool attributesDone = !attributes;
            auto slice = [&](int32_t k) {
                double pts[5][3];
                const int m = PolygonCrossings(q, v, 4, set->sections[k].position, pts);
                if (m < 2) return 0;
                if (!attributesDone) {
                    QuadAttributes(q, true);
                    attributesDone = true;
                }
                return InsertCrossingSegments(&set->sections[k], pts, m, c, s, set->sections[k].position,
                                              skip ? &ps.sectionReach[2 * size_t(k)] : nullptr);
            };
            int rc = 0;
            if (crowded) {
                for (int32_t k = locate.First(qlo, qhi); k >= 0 && rc >= 0; k = locate.Next(k, qlo, qhi))
                    if (!skip || !ps.sectionSkip[size_t(k)]) rc = slice(k);
            } else {
                // The wanted sections are those the locator gives, in the same order.
                for (int w = 0; w < wantedCount && rc >= 0; ++w)
                    if (qlo <= wanted[w] && wanted[w] < qhi) rc = slice(wantedSection[w]);
            }
            if (rc < 0) return rc;
        }
        std::swap(prev, cur);
    }
    return 0;
}

}  // namespace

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
    if (set->direction != 4) return SliceBallBorderParallel(set, V, N, d, o, ck, rot, r);
    const int32_t rows = ck[0] + ck[1] + ck[2] + 4, cols = n + 1;
    int rc = ReserveContactGrid(rows, cols);
    if (rc < 0) return rc;
    const double* X = ps.arcX.data();
    const double* Z = ps.arcZ.data();
    double* grid = ContactGridPoint(0, 0);
    auto at = [grid, cols](int32_t row, int32_t j) { return grid + (size_t(row) * size_t(cols) + size_t(j)) * 3; };
    for (int32_t j = 0; j <= n; ++j) {
        double* out = at(0, j);
        for (int c = 0; c < 3; ++c) out[c] = V[0][c] + r * (Z[j] * N[c] - X[j] * o[0][c]);
    }
    int32_t row = 1;
    for (int k = 0; k < 3; ++k) {
        const double cr = std::cos(rot[k]), sr = std::sin(rot[k]);
        for (int32_t j = 0; j <= n; ++j) {
            double x = -X[j] * r, y = 0;
            const double z = Z[j] * r;
            for (int32_t t = 0; t <= ck[k]; ++t) {
                MapLocal(V[k + 1], o[k], d[k], N, x, y, z, at(row + t, j));
                const double nx = cr * x - sr * y, ny = cr * y + sr * x;
                x = nx;
                y = ny;
            }
        }
        row += ck[k] + 1;
    }
    for (int32_t j = 0; j <= n; ++j) {
        const double* a = at(0, j);
        double* b = at(rows - 1, j);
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
    SectionPassState& ps = CurrentSectionPass();
    const bool parallel = set->direction != 4;
    if (parallel) {
        ps.sectionSkip.assign(size_t(set->count), 0);
        ps.sectionReach.assign(size_t(set->count) * 2, 0.0);
    }
    const double R = w->effRadius, r = w->effCornerRadius;
    const double c = w->rot[0], s = w->rot[1];
    int rc = 0;
    if (RestMarksApply(proto) && (rc = ApplyRestMarks(2, proto.entity)) < 0) return rc;
    for (int32_t i = 0; i < count && rc >= 0; ++i) {
        if ((rc = ReportSectionProgress(base + i * span / count)) < 0) break;
        double facet[12];
        if (!SanitizeFacet(mesh->facets.data() + size_t(i) * 12, facet)) continue;
        if (!TriangleInSectionRange(facet, set, R)) continue;
        int32_t first = 0, last = -1;
        if (parallel) {
            // Sections in which the facet cannot show are passed over before any of its
            // contact geometry is built; a facet that shows in none is passed over whole.
            double u[3], v[3];
            for (int k = 0; k < 3; ++k) {
                u[k] = c * facet[3 * k] + s * facet[3 * k + 1];
                v[k] = c * facet[3 * k + 1] - s * facet[3 * k];
            }
            const double vmin = std::min({v[0], v[1], v[2]}), vmax = std::max({v[0], v[1], v[2]});
            const double zmax = std::max({facet[2], facet[5], facet[8]});
            PolygonSectionRange(set, vmin - R, vmax + R, &first, &last);
            bool any = false;
            for (int32_t k = first; k <= last; ++k) {
                const bool raise =
                    FacetMayRaise(&set->sections[k], u, vmin, vmax, zmax, R, r, &ps.sectionReach[2 * size_t(k)]);
                ps.sectionSkip[size_t(k)] = raise ? 0 : 1;
                any = any || raise;
            }
            if (!any) {
                for (int32_t k = first; k <= last; ++k) ps.sectionSkip[size_t(k)] = 0;
                continue;
            }
            ps.useSectionSkip = true;
        }
        // Row and column keep the facet index whole beyond the 16-bit range.
        proto.facetRow = int16_t(i % 32768);
        proto.facetColumn = int16_t(i / 32768);
        g_facetRestMark = FacetRestMark(proto, i, facet[11] < 0);
        rc = SliceMeshFacet(set, facet);
        g_facetRestMark = 0;
        if (rc >= 0) rc = SliceMeshFacetBorder(set, facet);
        ps.useSectionSkip = false;
        for (int32_t k = first; k <= last; ++k) ps.sectionSkip[size_t(k)] = 0;
    }
    return rc < 0 ? rc : 0;
}

}  // namespace kernel
