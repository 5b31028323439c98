#include "kernel/core/MeshContacts.h"

#include <algorithm>
#include <cmath>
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

// One row of a facet's ball border grid, made from the same formulas as the grid itself: the
// half circle at V0 across edge 0 (block -1), or turn t of the fan at corner k + 1.
constexpr int32_t kRunQuads = 8;

struct BorderRow {
    int block = -1;
    std::vector<double> x, y, v;  // rotation state of every column, and position coordinates
    double ct = 1, st = 0;        // the row's turn from the corner's first direction
    int32_t ja = 0, jb = -1;      // columns on or above the underside (none when ja > jb)
    int32_t ca = 0, cb = -1;      // columns whose position coordinate is computed
};

// The ball border sliced without building its grid. A fine grid is mostly quads between two
// sections: the rows are made one at a time, every point's position coordinate from the row's
// own frame, and a quad's corners are computed (exactly as the grid would hold them) only
// where a section may cross it. The quads, sections and segments are those of the grid slicer,
// in the same order.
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
    auto point = [&](const BorderRow& row, int32_t j, double* out) {
        if (row.block < 0) {
            for (int k = 0; k < 3; ++k) out[k] = V[0][k] + r * (Z[j] * N[k] - X[j] * o[0][k]);
        } else {
            const int k = row.block;
            MapLocal(V[k + 1], o[k], d[k], N, row.x[size_t(j)], row.y[size_t(j)], Z[j] * r, out);
        }
    };
    const double turnCos[3] = {std::cos(rot[0]), std::cos(rot[1]), std::cos(rot[2])};
    const double turnSin[3] = {std::sin(rot[0]), std::sin(rot[1]), std::sin(rot[2])};
    thread_local BorderRow rowA, rowB;
    thread_local std::vector<double> runLo, runHi;
    for (BorderRow* row : {&rowA, &rowB}) {
        row->block = -1;
        row->x.resize(size_t(cols));
        row->y.resize(size_t(cols));
        row->v.resize(size_t(cols));
    }
    runLo.resize(size_t(cols / kRunQuads + 2));
    runHi.resize(size_t(cols / kRunQuads + 2));
    // Columns pointing further down than this (as a share of r) are the band's underside;
    // wider than the cut below, so that rounding never hides a quad that is kept.
    constexpr double kUndersideReach = 0.06;
    // Row i of the grid into `row`, from the previous row `prev` where both turn about the
    // same corner.
    auto makeRow = [&](int32_t i, const BorderRow& prev, BorderRow& row) {
        int block = -1;
        if (i > 0 && i < rows - 1) block = i <= ck[0] + 1 ? 0 : i <= ck[0] + ck[1] + 2 ? 1 : 2;
        const bool turn = block >= 0 && prev.block == block;
        row.block = block;
        row.ca = 0;
        row.cb = -1;
        row.ja = cols;
        row.jb = -1;
        auto relevant = [&](int32_t j, double up) {
            if (up >= -kUndersideReach) {
                row.ja = std::min(row.ja, j);
                row.jb = std::max(row.jb, j);
            }
        };
        if (block < 0) {
            for (int32_t j = 0; j < cols; ++j) relevant(j, Z[j] * N[2] - X[j] * o[0][2]);
            return;
        }
        const double cr = turnCos[block], sr = turnSin[block];
        row.ct = turn ? cr * prev.ct - sr * prev.st : 1.0;
        row.st = turn ? cr * prev.st + sr * prev.ct : 0.0;
        const double uz = row.ct * o[block][2] + row.st * d[block][2];
        double* rx = row.x.data();
        double* ry = row.y.data();
        if (turn) {
            const double* px = prev.x.data();
            const double* py = prev.y.data();
            for (int32_t j = 0; j < cols; ++j) {
                rx[j] = cr * px[j] - sr * py[j];
                ry[j] = cr * py[j] + sr * px[j];
            }
        } else {
            for (int32_t j = 0; j < cols; ++j) {
                rx[j] = -X[j] * r;
                ry[j] = 0;
            }
        }
        // The upward reach of a column's direction rises, then falls, along the half circle:
        // the columns above the underside are found from both ends.
        int32_t ja = 0, jb = cols - 1;
        while (ja < cols && Z[ja] * N[2] - X[ja] * uz < -kUndersideReach) ++ja;
        while (jb > ja && Z[jb] * N[2] - X[jb] * uz < -kUndersideReach) --jb;
        row.ja = ja < cols ? ja : cols;
        row.jb = ja < cols ? jb : -1;
    };
    // Position coordinates of the columns [a, b] of a row, from the row's own frame.
    auto ensureV = [&](BorderRow& row, int32_t a, int32_t b) {
        if (row.ca <= row.cb && a >= row.ca && b <= row.cb) return;
        if (row.ca <= row.cb) {
            a = std::min(a, row.ca);
            b = std::max(b, row.cb);
        }
        if (row.block < 0) {
            double p[3];
            for (int32_t j = a; j <= b; ++j) {
                point(row, j, p);
                row.v[size_t(j)] = vOf(p);
            }
        } else {
            const int k = row.block;
            const double vV = vOf(V[k + 1]), vo = vOf(o[k]), vd = vOf(d[k]), vN = vOf(N);
            for (int32_t j = a; j <= b; ++j)
                row.v[size_t(j)] = vV + row.x[size_t(j)] * vo + row.y[size_t(j)] * vd + Z[j] * r * vN;
        }
        row.ca = a;
        row.cb = b;
    };
    SectionLocator locate(set);
    const bool skip = ps.useSectionSkip;
    // The row frame rounds differently from the grid's own points: a quad is looked at when
    // a section lies within this much of the range of its corners.
    constexpr double kSlack = 1e-7;
    constexpr int kMaxPairSections = 16;
    const double kUnderside = 0.05 * r;
    BorderRow* prev = &rowA;
    BorderRow* cur = &rowB;
    makeRow(0, rowB, rowA);
    for (int32_t i = 1; i < rows; ++i) {
        makeRow(i, *prev, *cur);
        // Quads with a corner on or above the underside, and the ranges of their runs.
        const int32_t qa = std::max<int32_t>(0, std::min(prev->ja, cur->ja) - 1);
        const int32_t qb = std::min<int32_t>(cols - 2, std::max(prev->jb, cur->jb));
        if (qa > qb) {
            std::swap(prev, cur);
            continue;
        }
        ensureV(*prev, qa, qb + 1);
        ensureV(*cur, qa, qb + 1);
        const double* va = prev->v.data();
        const double* vb = cur->v.data();
        double pairLo = 1e300, pairHi = -1e300;
        for (int32_t j0 = qa, b = 0; j0 <= qb; j0 += kRunQuads, ++b) {
            const int32_t j1 = std::min(qb, j0 + kRunQuads - 1) + 1;
            double l = va[j0], h = l;
            for (int32_t j = j0; j <= j1; ++j) {
                l = std::min(l, std::min(va[j], vb[j]));
                h = std::max(h, std::max(va[j], vb[j]));
            }
            runLo[size_t(b)] = l - kSlack;
            runHi[size_t(b)] = h + kSlack;
            pairLo = std::min(pairLo, l - kSlack);
            pairHi = std::max(pairHi, h + kSlack);
        }
        // The sections this pair of rows may cross and that the facet may raise.
        double wanted[kMaxPairSections];
        int wantedCount = 0;
        bool crowded = false;
        for (int32_t k = locate.First(pairLo, pairHi); k >= 0; k = locate.Next(k, pairLo, pairHi)) {
            if (skip && ps.sectionSkip[size_t(k)]) continue;
            if (wantedCount == kMaxPairSections) {
                crowded = true;
                break;
            }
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
        for (int32_t j = qa; j <= qb; ++j) {
            if ((j - qa) % kRunQuads == 0) {
                // A run of quads that no wanted section comes near is passed over whole.
                const size_t b = size_t((j - qa) / kRunQuads);
                if (!nearAny(runLo[b], runHi[b])) {
                    j += kRunQuads - 1;
                    continue;
                }
            }
            const double lo = std::min(std::min(va[j], vb[j]), std::min(vb[j + 1], va[j + 1])) - kSlack;
            const double hi = std::max(std::max(va[j], vb[j]), std::max(vb[j + 1], va[j + 1])) + kSlack;
            if (!nearAny(lo, hi)) continue;
            double corner[4][3];
            point(*prev, j, corner[0]);
            point(*cur, j, corner[1]);
            point(*cur, j + 1, corner[2]);
            point(*prev, j + 1, corner[3]);
            // The underside of the band: a quad whose every corner points downwards from its
            // axis lies under the band's own upper side, which goes in as well (the vertical
            // through any of its points leaves the tool's envelope of the facet further up).
            const double zp = V[prev->block < 0 ? 0 : prev->block + 1][2];
            const double zc = V[cur->block < 0 ? 0 : cur->block + 1][2];
            if (corner[0][2] < zp - kUnderside && corner[3][2] < zp - kUnderside && corner[1][2] < zc - kUnderside &&
                corner[2][2] < zc - kUnderside)
                continue;
            const double* q[4] = {corner[0], corner[1], corner[2], corner[3]};
            double v[4];
            double qlo = 1e300, qhi = -1e300;
            for (int k = 0; k < 4; ++k) {
                v[k] = vOf(q[k]);
                qlo = std::min(qlo, v[k]);
                qhi = std::max(qhi, v[k]);
            }
            bool attributesDone = false;
            for (int32_t k = locate.First(qlo, qhi); k >= 0; k = locate.Next(k, qlo, qhi)) {
                if (skip && ps.sectionSkip[size_t(k)]) continue;
                SectionProfile& sec = set->sections[k];
                double pts[5][3];
                const int m = PolygonCrossings(q, v, 4, sec.position, pts);
                if (m < 2) continue;
                if (!attributesDone) {
                    QuadAttributes(q, true);
                    attributesDone = true;
                }
                int rc = InsertCrossingSegments(&sec, pts, m, c, s, sec.position,
                                                skip ? &ps.sectionReach[2 * size_t(k)] : nullptr);
                if (rc < 0) return rc;
            }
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
