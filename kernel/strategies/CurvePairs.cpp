/*
 * Machines the band between pairs of curves: curves 2k and 2k+1 of the model slot are rail 0 and
 * rail 1 of pair k. BuildCurvePairPaths copies the rails, turns them into matching stations, joins
 * the stations into XY paths across or along the rails, and has each path sliced into section
 * profiles. Without VarStep the result is emitted directly. With VarStep each pass goes into
 * g_store, and RebuildPassesBySurfaceLength then lays the final paths through points of equal
 * relative length on the stored passes. g_store and g_railsClosed carry state between these
 * stages, so their order matters.
 */
#include "kernel/strategies/CurvePairs.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kernel/core/GeomModel.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/SectionSlicing.h"
#include "kernel/core/StrategySeams.h"
#include "kernel/strategies/GuideProjection.h"
#include "kernel/strategies/PointEmitter.h"
#include "kernel/strategies/PolylineSections.h"

namespace kernel {

namespace {

// Raised points are stored at exactly the clearance height; a point counts as raised when its z is
// no more than this below it.
constexpr double kTol = 0.0001;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr int kProjStringSlot = 4;
// Stations, passes and path points are bounded: a pitch far too small for the band asks for
// more than any machine could cut, and is refused as memory exhaustion, never attempted.
constexpr double kMaxPathPoints = 1 << 24;

std::vector<CurveProfile> g_store;

// One curve of a rail: its XY points, their cumulative length and their parameter (0 to 1).
struct RailCurve {
    int32_t count = 0;
    std::vector<double> xy;     // count * 2
    std::vector<double> cum;    // count
    std::vector<double> param;  // count
    double length = 0;
};

using Stations = std::vector<double>;  // x, y pairs

int Memory() { return SetKernelError(kKernelErrMemory); }

// Keeps only x and y, so rail lengths are measured in plan. For points at x = 0, 3 and 10 on a
// straight line, cum is 0, 3, 10 and param is 0, 0.3, 1.
void ReadRailCurve(const KernelPolyline& polyline, RailCurve* c) {
    c->count = polyline.count;
    c->xy.resize(size_t(c->count) * 2);
    c->cum.resize(size_t(c->count));
    c->param.resize(size_t(c->count));
    double total = 0;
    for (int32_t i = 0; i < c->count; ++i) {
        c->xy[size_t(i) * 2] = polyline.points[size_t(i) * 3];
        c->xy[size_t(i) * 2 + 1] = polyline.points[size_t(i) * 3 + 1];
        if (i > 0) {
            const double step = std::hypot(c->xy[size_t(i) * 2] - c->xy[size_t(i) * 2 - 2],
                                           c->xy[size_t(i) * 2 + 1] - c->xy[size_t(i) * 2 - 1]);
            // A non-finite step adds nothing, which keeps cum finite and ascending as the binary
            // search in CurvePointAt requires.
            if (std::isfinite(step)) total += step;
        }
        c->cum[size_t(i)] = total;
    }
    c->length = total;
    for (int32_t i = 0; i < c->count; ++i) {
        // A curve without length is parameterised by its point numbers: no division by zero.
        c->param[size_t(i)] = total > 0 ? c->cum[size_t(i)] / total : (c->count > 1 ? double(i) / (c->count - 1) : 0);
    }
}

// Point of a curve where `key` (cumulative length or parameter, ascending) reaches `s`.
void CurvePointAt(const RailCurve& c, const std::vector<double>& key, double s, double* out) {
    const size_t n = size_t(c.count);
    // The curve must hold at least one point, since n - 1 would wrap for an empty one; the station
    // builders skip empty curves. With keys 0, 3, 10 and s = 5 the search gives i = 2, so the
    // point lies 2/7 of the way from point 1 to point 2. Values outside the keys give an end
    // point.
    const size_t i = size_t(std::lower_bound(key.begin(), key.end(), s) - key.begin());
    size_t a, b;
    if (i == 0) {
        a = b = 0;
    } else if (i >= n) {
        a = b = n - 1;
    } else {
        a = i - 1;
        b = i;
    }
    const double span = key[b] - key[a];
    const double f = span > 0 ? (s - key[a]) / span : 1;
    out[0] = c.xy[a * 2] + f * (c.xy[b * 2] - c.xy[a * 2]);
    out[1] = c.xy[a * 2 + 1] + f * (c.xy[b * 2 + 1] - c.xy[a * 2 + 1]);
}

void Push(Stations& s, const double* p) {
    s.push_back(p[0]);
    s.push_back(p[1]);
}

// The polyline (z 0) of the given XY points in the curve buffer.
void SetPolylineXY(KernelPolyline& polyline, const std::vector<double>& xy) {
    polyline.count = int32_t(xy.size() / 2);
    polyline.points.resize(xy.size() / 2 * 3);
    for (size_t i = 0; i < xy.size() / 2; ++i) {
        polyline.points[i * 3] = xy[i * 2];
        polyline.points[i * 3 + 1] = xy[i * 2 + 1];
        polyline.points[i * 3 + 2] = 0;
    }
}

// Slices the polyline buffer and either emits the result or stores it as pass g.
int SliceAndUse(double span, bool store, int32_t g) {
    // The path to slice is the curve polyline buffer, so SetPolylineXY must have filled it before
    // this call.
    SetPolylineProgressSpan(span);
    SectionSet set;
    InitSectionSet(&set);
    int rc = SectionsAlongPolyline(&set, CurrentCurvePolyline(), false);
    if (rc < 0) {
        FreeSectionSet(&set);
        return rc;
    }
    // StoreCurveProfile takes over the set and frees it on success and on failure, so it must not
    // be freed again here.
    if (store) return StoreCurveProfile(g, &set);
    if ((rc = CollectPolylineToolpath(&set)) < 0) return rc;
    return EmitPolylineToolpath();
}

// rails[r][k] is the curve of rail r in pair k. closed is true when, on both rails, the start of
// the first curve meets the end of the last one within CHTol.
struct PairWork {
    std::vector<RailCurve> rails[2];  // per pair
    bool closed = false;
};

int TransversalStations(const PairWork& pw, double pitch, Stations s[2]) {
    bool first = true;
    for (size_t k = 0; k < pw.rails[0].size(); ++k) {
        const RailCurve* c[2] = {&pw.rails[0][k], &pw.rails[1][k]};
        if (c[0]->count <= 0 || c[1]->count <= 0) continue;  // nothing to machine against
        // The longer rail sets the number of stations for both, so station j on one rail always
        // has a partner on the other. Lengths 10 and 8 with pitch 3 give m = 5, that is steps of
        // 2.5 and 2, neither above the pitch.
        const double m = std::trunc(std::max(c[0]->length, c[1]->length) / pitch) + 2;
        // Written as a negated comparison so that NaN is refused as well, before m is converted to
        // int32_t.
        if (!(m <= kMaxPathPoints) || double(s[0].size() / 2) + m > kMaxPathPoints) return Memory();
        for (int r = 0; r < 2; ++r) {
            // Only the first usable pair adds its start; a later pair continues from the end
            // station of the pair before it.
            if (first) Push(s[r], &c[r]->xy[0]);
            for (int32_t j = 1; j + 1 < int32_t(m); ++j) {
                double p[2];
                CurvePointAt(*c[r], c[r]->cum, j * (c[r]->length / (m - 1)), p);
                Push(s[r], p);
            }
            // The end is copied, not interpolated, so the last station is exactly the curve's end
            // point.
            Push(s[r], &c[r]->xy[size_t(c[r]->count - 1) * 2]);
        }
        first = false;
    }
    return 0;
}

int LongitudinalStations(const PairWork& pw, Stations s[2]) {
    std::vector<double> u;
    for (size_t k = 0; k < pw.rails[0].size(); ++k) {
        const RailCurve* c[2] = {&pw.rails[0][k], &pw.rails[1][k]};
        if (c[0]->count <= 0 || c[1]->count <= 0) continue;
        // Both rails get a station at every parameter of either curve, in parameter order.
        u.assign(c[0]->param.begin(), c[0]->param.end());
        u.insert(u.end(), c[1]->param.begin(), c[1]->param.end());
        std::sort(u.begin(), u.end());
        // Only exactly equal parameters merge. Parameters 0, 0.5, 1 on one rail and 0, 0.3, 1 on
        // the other give four stations on each: 0, 0.3, 0.5 and 1. Corners of both curves are thus
        // kept.
        u.erase(std::unique(u.begin(), u.end()), u.end());
        if (double(s[0].size() / 2) + double(u.size()) > kMaxPathPoints) return Memory();
        for (double t : u)
            for (int r = 0; r < 2; ++r) {
                double p[2];
                CurvePointAt(*c[r], c[r]->param, t, p);
                Push(s[r], p);
            }
    }
    return 0;
}

// Pass g of E blended between the rails at t.
void BlendPass(const Stations s[2], double t, std::vector<double>& out) {
    // Appends to `out` without clearing it, so callers can chain passes. t = 0 gives rail 0 and t
    // = 1 gives rail 1.
    const size_t f = s[0].size() / 2;
    for (size_t c = 0; c < f; ++c)
        for (int k = 0; k < 2; ++k) out.push_back(s[0][c * 2 + k] + (s[1][c * 2 + k] - s[0][c * 2 + k]) * t);
}

int SingleSlicedPath(const std::vector<double>& xy) {
    int rc = ReportSectionProgress(0.2);
    if (rc < 0) return rc;
    SetPolylineXY(CurrentCurvePolyline(), xy);
    return SliceAndUse(0.8, false, 0);
}

// With lace, each station pair becomes its own two-point path from rail 0 to rail 1. Otherwise all
// of them form one zigzag path, sliced in a single run.
int TransversalPaths(const MachParams& p, const Stations s[2], bool lace, int32_t* stored) {
    const size_t F = s[0].size() / 2;
    std::vector<double> xy;
    int rc = 0;
    if (lace) {
        // The progress left after the first 0.1 is shared among the paths; with VarStep the last
        // 0.1 is kept for the rebuild.
        const double each = (p.VarStep ? 0.8 : 0.9) / double(F);
        // The store must have its full size before the first pass is sliced, because
        // StoreCurveProfile refuses an index outside it.
        if (p.VarStep && (rc = InitCurveProfileStore(int32_t(F))) < 0) return rc;
        for (size_t g = 0; g < F && rc >= 0; ++g) {
            if ((rc = ReportSectionProgress(0.1 + double(g) * each)) < 0) break;
            xy.assign({s[0][g * 2], s[0][g * 2 + 1], s[1][g * 2], s[1][g * 2 + 1]});
            SetPolylineXY(CurrentCurvePolyline(), xy);
            rc = SliceAndUse(each, p.VarStep, int32_t(g));
        }
        if (p.VarStep) *stored = int32_t(F);
        return rc;
    }
    for (size_t g = 0; g < F; ++g) {
        // Odd stations run from rail 1 back to rail 0, so each line starts on the rail where the
        // previous one ended.
        const int from = g % 2 ? 1 : 0;
        xy.insert(xy.end(), {s[from][g * 2], s[from][g * 2 + 1], s[1 - from][g * 2], s[1 - from][g * 2 + 1]});
    }
    return SingleSlicedPath(xy);
}

int LongitudinalPaths(const MachParams& p, const Stations s[2], double pitch, bool lace, bool closed, int32_t* stored) {
    const size_t F = s[0].size() / 2;
    double D = 0;
    for (size_t c = 0; c < F; ++c)
        D = std::max(D, std::hypot(s[1][c * 2] - s[0][c * 2], s[1][c * 2 + 1] - s[0][c * 2 + 1]));
    // The widest gap between matching stations sets the number of passes. A gap of 10 with pitch 3
    // gives 5 passes 2.5 apart there, and closer where the band is narrower. There are at least
    // two passes, so dividing by E - 1 is valid.
    const double e = std::trunc(D / pitch) + 2;
    if (!(e <= kMaxPathPoints) || !(e * double(F) <= kMaxPathPoints)) return Memory();
    const int32_t E = int32_t(e);
    std::vector<double> xy;
    int rc = 0;
    // Passes stay separate when they have to be stored or when the rails are open. Closed rails
    // without VarStep continue below as one chained path.
    if (lace && (p.VarStep || !closed)) {
        const double each = (p.VarStep ? 0.8 : 0.9) / E;
        if (p.VarStep && (rc = InitCurveProfileStore(E)) < 0) return rc;
        for (int32_t g = 0; g < E && rc >= 0; ++g) {
            if ((rc = ReportSectionProgress(0.1 + g * each)) < 0) break;
            xy.clear();
            BlendPass(s, double(g) / (E - 1), xy);
            SetPolylineXY(CurrentCurvePolyline(), xy);
            rc = SliceAndUse(each, p.VarStep, g);
        }
        if (p.VarStep) *stored = E;
        return rc;
    }
    xy.reserve(size_t(E) * F * 2);
    if (lace) {
        // Closed rails: the loops chained, or one spiral from rail 0 to rail 1.
        const bool spiral = p.LaceMode != 1 && F >= 2;
        for (int32_t g = 0; g < E; ++g) {
            // The first and last passes stay plain loops on the rails, so the spiral between them
            // starts and ends on a complete contour.
            if (!spiral || g == 0 || g == E - 1) {
                BlendPass(s, double(g) / (E - 1), xy);
                continue;
            }
            for (size_t c = 0; c < F; ++c) {
                // Each turn moves t on by 1 / (E - 2), and the end of a turn has the same t as the
                // start of the next. With F = 5 and E = 4, turn 1 runs from 0 to 4/8 and turn 2
                // from 4/8 to 8/8.
                const double t = (double(F - 1) * (g - 1) + double(c)) / (double(F - 1) * (E - 2));
                for (int k = 0; k < 2; ++k) xy.push_back(s[0][c * 2 + k] + (s[1][c * 2 + k] - s[0][c * 2 + k]) * t);
            }
        }
    } else {
        std::vector<double> pass;
        for (int32_t g = 0; g < E; ++g) {
            pass.clear();
            BlendPass(s, double(g) / (E - 1), pass);
            // Odd passes are appended backwards, so the tool returns from the end where the
            // previous pass stopped.
            if (g % 2)
                for (size_t c = F; c-- > 0;) xy.insert(xy.end(), {pass[c * 2], pass[c * 2 + 1]});
            else
                xy.insert(xy.end(), pass.begin(), pass.end());
        }
    }
    return SingleSlicedPath(xy);
}

// ---------------------------------------------------------------------------------------
// Rebuilding by surface length

// The point of stored pass k at parameter u; false when the pass holds no point. Where several
// stored points share the parameter u (the raised approach point and the first cut point, or
// both ends of a lifted stretch), a point on the part wins over a raised one: the edge passes
// along the rails must not vanish at the clearance height.
bool StoredPointAt(const CurveProfile& e, double u, double h, double* out) {
    if (e.count <= 0) return false;
    const double high = h - kTol;
    auto P = [&](int32_t i) { return &e.points[size_t(i) * 4]; };
    int32_t first = -1;
    for (int32_t i = 0; i < e.count; ++i) {
        const double* q = P(i);
        // The lift of a raised point adds no length, so it shares its parameter with the cut point
        // below it; the tolerance covers rounding in the division.
        if (std::fabs(q[3] - u) > 1e-12) continue;
        if (first < 0) first = i;
        if (q[2] < high) {
            std::copy(q, q + 3, out);
            return true;
        }
    }
    if (first >= 0) {
        std::copy(P(first), P(first) + 3, out);
        return true;
    }
    int32_t i = 0;
    while (i < e.count && P(i)[3] < u) ++i;
    // Outside the stored range the nearest end point is used.
    if (i == 0 || i >= e.count) {
        const double* q = P(i == 0 ? 0 : e.count - 1);
        std::copy(q, q + 3, out);
        return true;
    }
    const double *a = P(i - 1), *b = P(i);
    const double span = b[3] - a[3];
    // u lies between the parameters of the two neighbours, so the point is interpolated linearly
    // between them.
    const double f = span > 0 ? (u - a[3]) / span : 1;
    out[0] = a[0] + f * (b[0] - a[0]);
    out[1] = a[1] + f * (b[1] - a[1]);
    // Next to a raised point the whole stretch is taken at clearance height. Blending the heights
    // would place points on a slope between clearance and part, which the stored pass does not
    // contain.
    out[2] = (a[2] >= high || b[2] >= high) ? h : a[2] + f * (b[2] - a[2]);
    return true;
}

void AppendPoint(PolylineToolpath& list, const double* p) {
    const size_t at = size_t(list.count) * 4;
    // The vector's size is only capacity and at least doubles when full; list.count tells how many
    // points are valid.
    if (list.points.size() < at + 4) list.points.resize(std::max<size_t>(at + 4, list.points.size() * 2));
    std::copy(p, p + 3, &list.points[at]);
    list.points[at + 3] = 0;
    ++list.count;
}

// Stored points of pass k whose parameter lies strictly between u0 and u1.
void AppendStoredBetween(PolylineToolpath& list, const CurveProfile& e, double u0, double u1) {
    for (int32_t i = 0; i < e.count; ++i) {
        const double* q = &e.points[size_t(i) * 4];
        // Both bounds are excluded because the points at u0 and u1 themselves come from
        // StoredPointAt.
        if (q[3] > u0 && q[3] < u1) AppendPoint(list, q);
    }
}

// Set by BuildCurvePairPaths once the rails are read, and used by RebuildPassesBySurfaceLength to
// decide whether the final paths form rings.
bool g_railsClosed = false;

}  // namespace

// ---------------------------------------------------------------------------------------
// Store

std::vector<CurveProfile>& CurrentCurveProfileStore() { return g_store; }

int InitCurveProfileStore(int32_t n) {
    FreeCurveProfileStore();
    if (n < 0) return SetKernelError(kKernelErrArgs);
    try {
        g_store.resize(size_t(n));
    } catch (const std::bad_alloc&) {
        return Memory();
    }
    return 0;
}

void FreeCurveProfileStore() { std::vector<CurveProfile>().swap(g_store); }

// Turns the section profiles of one pass into a list of XYZ points with raised points around
// blocked stretches, and frees `set` in every case. The entry is emptied first and filled only on
// success. Its length and the fourth value of each point stay 0 until RebuildPassesBySurfaceLength
// computes them.
int StoreCurveProfile(int32_t g, SectionSet* set) {
    const KernelWork* w = CurrentWork();
    if (!set || !w || g < 0 || size_t(g) >= g_store.size()) {
        FreeSectionSet(set);
        return SetKernelError(kKernelErrArgs);
    }
    CurveProfile& e = g_store[size_t(g)];
    e.count = 0;
    e.length = 0;
    e.points.clear();
    const double h = w->clearanceHeight;
    int rc = 0;
    try {
        PolylineToolpath list;
        std::vector<int32_t> chain;
        // Starts as true so that the first free point gets an approach point above it. The flag
        // and `last` carry over from section to section, so a pass is not lifted merely because a
        // new section begins.
        bool lifted = true;
        double last[3] = {0, 0, 0};
        for (int32_t k = 0; k < set->count && rc >= 0; ++k) {
            const SectionProfile& sec = set->sections[k];
            if ((rc = PolylineProfileChain(sec, &chain)) < 0) break;
            const double c = std::cos(sec.angle * kDeg), s = std::sin(sec.angle * kDeg);
            // The first two and last two chain entries are left out, and from the second section
            // on the third as well. A chain of 8 gives entries 2 to 5 in the first section and 3
            // to 5 in later ones.
            for (size_t i = k == 0 ? 2 : 3; i + 2 < chain.size(); ++i) {
                const ProfilePoint& p = sec.points[chain[i]];
                // Rotates the profile's own coordinates back into the model's XY plane: at angle 0
                // the point is (p.x, position), at 90 degrees (-position, p.x).
                const double at[3] = {c * p.x - s * sec.position, c * sec.position + s * p.x, p.z};
                if (PolylineProfilePointBlocked(sec, chain, i)) {
                    // Only the first blocked point of a stretch adds a retract, straight above the
                    // last cut point; the rest are skipped until a free point brings the tool down
                    // again.
                    if (!lifted) {
                        const double up[3] = {last[0], last[1], h};
                        AppendPoint(list, up);
                        lifted = true;
                    }
                } else {
                    if (lifted) {
                        const double up[3] = {at[0], at[1], h};
                        AppendPoint(list, up);
                        lifted = false;
                    }
                    AppendPoint(list, at);
                    std::copy(at, at + 3, last);
                }
            }
        }
        if (rc >= 0) {
            list.points.resize(size_t(list.count) * 4);
            e.points.swap(list.points);
            e.count = list.count;
        }
    } catch (const std::bad_alloc&) {
        rc = Memory();
    }
    FreeSectionSet(set);
    return rc < 0 ? rc : 0;
}

double PlanarPointDistance(const double* a, const double* b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

double SpatialPointDistance(const double* a, const double* b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// Measures each stored pass, gives its points a parameter from 0 to 1, and then builds final path
// j from the points at one parameter on all passes. Overwrites the fourth value of every stored
// point and uses the shared toolpath buffer.
int RebuildPassesBySurfaceLength(int32_t n) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    if (!p || !w || n < 0) return SetKernelError(kKernelErrArgs);
    n = std::min<int32_t>(n, int32_t(g_store.size()));
    if (n <= 0) return 0;
    if (!(p->StepOver > 0)) return SetKernelError(kKernelErrArgs);
    const double h = w->clearanceHeight, high = h - kTol;
    double T = 0;
    for (int32_t k = 0; k < n; ++k) {
        CurveProfile& e = g_store[size_t(k)];
        double total = 0;
        for (int32_t i = 0; i < e.count; ++i) {
            double* q = &e.points[size_t(i) * 4];
            if (i > 0) {
                const double* a = q - 4;
                // Moves to or from a raised point count by their plan length only, so the height
                // of a lift does not distort the spacing on the part.
                total += (a[2] >= high || q[2] >= high) ? PlanarPointDistance(a, q) : SpatialPointDistance(a, q);
            }
            q[3] = total;
        }
        e.length = total;
        for (int32_t i = 0; i < e.count; ++i) e.points[size_t(i) * 4 + 3] = total > 0 ? e.points[size_t(i) * 4 + 3] / total : 0;
        T = std::max(T, total);
    }
    // The longest pass sets the number of final paths. With T = 25 and StepOver = 10 there are 4,
    // at u = 0, 1/3, 2/3 and 1, so neighbours are at most 8.33 apart along any pass. N is at least
    // 2, which keeps N - 1 above zero.
    const double finals = std::trunc(T / p->StepOver) + 2;
    if (!(finals <= kMaxPathPoints) || !(finals * n <= kMaxPathPoints)) return Memory();
    const int32_t N = int32_t(finals);
    PolylineToolpath& list = CurrentPolylineToolpath();
    const bool closedRing = p->LaceMode != 0 && p->CutPlane == 0 && g_railsClosed;
    int rc = 0;
    try {
        list.count = 0;
        double pt[3];
        for (int32_t j = 0; j < N && rc >= 0; ++j) {
            if ((rc = ReportSectionProgress(0.9 + 0.1 * j / N)) < 0) break;
            const double u = double(j) / (N - 1), prev = j > 0 ? double(j - 1) / (N - 1) : 0;
            if (closedRing) {
                // Chained rings are linked along pass 0, through its stored points, so the link
                // follows the part instead of cutting straight across it.
                if (j > 0 && p->LaceMode == 1) AppendStoredBetween(list, g_store[0], prev, u);
                for (int32_t k = 0; k < n; ++k) {
                    double at = u;
                    // The rings between the first and the last form a spiral. With n = 3 and N =
                    // 4, ring 1 takes the parameters 0, 1/4, 2/4 and ring 2 takes 2/4, 3/4, 1.
                    if (p->LaceMode != 1 && n >= 2 && j > 0 && j < N - 1)
                        at = (k + double(n - 1) * (j - 1)) / (double(N - 2) * (n - 1));
                    if (StoredPointAt(g_store[size_t(k)], at, h, pt)) AppendPoint(list, pt);
                }
            } else if (p->LaceMode != 0) {
                // Each path is emitted by itself here, so the shared list restarts for every j.
                list.count = 0;
                for (int32_t k = 0; k < n; ++k)
                    if (StoredPointAt(g_store[size_t(k)], u, h, pt)) AppendPoint(list, pt);
                rc = EmitPolylineToolpath();
            } else {
                // An even path ends on pass n - 1 and an odd one on pass 0, so the link to the
                // next path follows the pass on which the tool already stands.
                if (j > 0) AppendStoredBetween(list, g_store[j % 2 ? size_t(n - 1) : 0], prev, u);
                for (int32_t m = 0; m < n; ++m) {
                    const int32_t k = j % 2 ? n - 1 - m : m;
                    if (StoredPointAt(g_store[size_t(k)], u, h, pt)) AppendPoint(list, pt);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        rc = Memory();
    }
    if (rc < 0) return rc;
    // Separate paths were emitted inside the loop; only the rings and the zigzag still wait in the
    // list as one path.
    if (p->LaceMode != 0 && !closedRing) return 0;
    return EmitPolylineToolpath();
}

// ---------------------------------------------------------------------------------------
// Paths

double CurvePairPitch(const MachParams& p) {
    // Without VarStep the step is taken as given. With it, the pitch is half the chord that a
    // circle of radius r has at depth CHTol: r = 5 and CHTol = 0.1 give about 0.995.
    if (!p.VarStep) return p.StepOver;
    double r;
    switch (p.Type) {
    // With Diam = 10, a Corn of 0.5 is below a tenth of the diameter and r becomes 1, while a Corn
    // of 2 is used as it is.
    case 1: r = p.Corn * 10 < p.Diam ? p.Diam / 10 : p.Corn; break;
    case 2: r = p.Diam / 10; break;
    default: r = p.Diam / 2; break;  // ball end, and any tool without a defined radius
    }
    // Keeps 2 * r - CHTol positive for a positive tolerance, so the root is defined; at r = CHTol
    // the pitch equals CHTol.
    if (r < p.CHTol) r = p.CHTol;
    return std::sqrt(p.CHTol * (2 * r - p.CHTol));
}

int BuildCurvePairPaths() {
    GeomModel* models = CurrentModels();
    const MachParams* p = CurrentParams();
    KernelWork* w = CurrentWork();
    if (!models || !p || !w) return SetKernelError(kKernelErrArgs);
    const int32_t n = models[kProjStringSlot].entityCount;
    // A single curve has no partner, so there is nothing to do and that is no error. With an odd
    // number, the last curve is ignored.
    if (n < 2) return 0;
    AdvanceCurveProgressPhase();
    int rc = ReportSectionProgress(0);
    if (rc < 0) return rc;
    const double pitch = CurvePairPitch(*p);
    // With VarStep the pitch comes from the tolerance, so StepOver, which then spaces the final
    // paths, needs its own check.
    if (!(pitch > 0) || !std::isfinite(pitch) || (p->VarStep && !(p->StepOver > 0)))
        return SetKernelError(kKernelErrArgs);
    w->pitch = pitch;
    if ((rc = PrepareSectionPlanes()) < 0) return rc;
    SetPolylineApproachHeight(w->clearanceHeight);

    const int32_t pairs = n / 2;
    // VarStep swaps the direction because the final paths run across the stored passes. With
    // CutPlane 0 the passes are stored across the band, and the rebuilt paths run along the rails
    // again, as they do without VarStep.
    const bool transversal = p->VarStep ? p->CutPlane == 0 : p->CutPlane != 0;
    // VarStep forces separate passes, since each one needs its own place in the store.
    const bool lace = p->VarStep || p->LaceMode != 0;
    int32_t stored = 0;
    try {
        PairWork pw;
        for (int r = 0; r < 2; ++r) pw.rails[r].resize(size_t(pairs));
        for (int32_t k = 0; k < pairs && rc >= 0; ++k)
            for (int r = 0; r < 2 && rc >= 0; ++r) {
                if ((rc = ReportSectionProgress(0.05 * (2 * k + r) / (2 * pairs))) < 0) break;
                if ((rc = CopyModelCurve(kProjStringSlot, 2 * k + r, &CurrentCurvePolyline())) < 0) break;
                // The curve buffer is shared and the next CopyModelCurve fills it again, so the
                // rail is copied out at once.
                ReadRailCurve(CurrentCurvePolyline(), &pw.rails[r][size_t(k)]);
            }
        if (rc >= 0) rc = ReportSectionProgress(0.05);
        if (rc >= 0) {
            pw.closed = true;
            for (int r = 0; r < 2; ++r) {
                const RailCurve& first = pw.rails[r].front();
                const RailCurve& last = pw.rails[r].back();
                if (first.count <= 0 || last.count <= 0) {
                    pw.closed = false;
                    continue;
                }
                const double* a = &first.xy[0];
                const double* b = &last.xy[size_t(last.count - 1) * 2];
                if (!(std::fabs(a[0] - b[0]) < p->CHTol && std::fabs(a[1] - b[1]) < p->CHTol)) pw.closed = false;
            }
            g_railsClosed = pw.closed;
        }
        Stations s[2];
        // From here on errors travel in rc instead of returning, so that FreeSectionTables below
        // is still reached.
        if (rc >= 0) rc = transversal ? TransversalStations(pw, pitch, s) : LongitudinalStations(pw, s);
        if (rc >= 0) rc = ReportSectionProgress(0.1);
        if (rc >= 0 && !s[0].empty()) {
            rc = transversal ? TransversalPaths(*p, s, lace, &stored)
                             : LongitudinalPaths(*p, s, pitch, lace, pw.closed, &stored);
        }
    } catch (const std::bad_alloc&) {
        rc = Memory();
    }
    if (rc >= 0 && p->VarStep) {
        SetPolylineProgressSpan(0.1);
        // If no stations were found, stored is still 0 and the rebuild returns without emitting
        // anything.
        rc = RebuildPassesBySurfaceLength(stored);
        FreeCurveProfileStore();
    }
    FreeSectionTables();
    if (rc < 0) return rc;
    return ReportSectionProgress(1.0);
}

// Buffers and output have to be ready before the paths are built, because the passes are emitted
// while they are computed. The result goes to FinishCurveStrategy on failure too, which supplies
// the final return code.
int MachineBetweenCurvePairs() {
    PrepareCurveBuffers();
    SetWorkingDirection(0, 0);
    int rc = OpenToolpathOutput();
    if (rc < 0) return rc;
    const int r = BuildCurvePairPaths();
    ReleaseCurveBuffers();
    return FinishCurveStrategy(r);
}

}  // namespace kernel
