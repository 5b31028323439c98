// Parameter grid of a spole or nurbs surface: samples, allowed steps, parameter lists and
// refinement until every cell is flat within the chord tolerance.
#include "kernel/core/Tessellation.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelVector.h"
#include "kernel/core/SurfaceEval.h"

namespace kernel {

namespace {

// One candidate grid line in one parameter direction. InitialParameters places the samples,
// AllowedSteps gives a step for each pair of a u and a v sample, MinOverSamples reduces those to
// the single `step` kept here, and ParameterList walks the samples to produce the grid parameters.
// `knot` is 1 just for samples that NurbsSamples puts on a knot.
struct Sample {
    double t = 0;
    double step = 0;
    int32_t knot = 0;
};

// The smallest step a parameter list may take, as a share of the range: bounds the list
// length whatever the curvature or the tolerance.
constexpr double kMinStepShare = 1e-6;

// Replaces the contents of the list. The loop ends because a successful GrowRealList is expected
// to raise the capacity; an empty list asks for at least 1000 entries at once, later rounds pass 0
// as the wanted size. A growth failure is passed on with the old values and count still in place,
// since both are written after the loop.
int StoreRealList(RealList& list, const std::vector<double>& values) {
    const int64_t n = int64_t(values.size());
    if (n > kMaxTessNodes) return kKernelErrMemory;
    while (list.capacity < n) {
        int wanted = list.capacity <= 0 ? std::max<int>(1000, int(n)) : 0;
        int rc = GrowRealList(list, wanted);
        if (rc < 0) return rc;
    }
    std::copy(values.begin(), values.end(), list.values.begin());
    list.count = int32_t(n);
    return 0;
}

// Allowed steps (su, sv) at one sample pair from the point and derivatives
// d = point, du, dv, duu, duv, dvv. `nurbs` selects the NURBS shrinking rule; `lenU`, `lenV`
// are the caps (1 for a spole).
void AllowedSteps(const double* d, const SurfaceTessellation& s, bool trimmed, bool nurbs, double lenU, double lenV,
                  double& su, double& sv) {
    const double eps = s.chordTol;
    const double* Su = d + 3;
    const double* Sv = d + 6;
    const double* Suu = d + 9;
    const double* Suv = d + 12;
    const double* Svv = d + 15;
    // Factor 1 + k * cornerRadius, where k = |D1 x D2| / |D1|^3 is the curvature of the parameter
    // line. A larger radius on a curved line therefore shortens the step: k = 0.1 and radius 5
    // give 1.5. Outside corner mode, or where the first derivative nearly vanishes and k cannot be
    // formed, the factor is 1.
    auto curvatureFactor = [&](const double* D1, const double* D2) {
        if (!s.cornerMode) return 1.0;
        double l = KernelVec3Length(D1);
        double l3 = l * l * l;
        if (l3 < 0.0001) return 1.0;
        double c[3];
        KernelVec3Cross(D1, D2, c);
        return std::max(1.0, 1.0 + KernelVec3Length(c) * s.cornerRadius / l3);
    };
    // A chord over a parameter step h leaves its curve by about h * h * |D2| / 8, so the largest
    // step within eps is sqrt(8 * eps / |D2|). With eps 0.01 and a = 2 this is sqrt(0.04) = 0.2. A
    // nearly straight line would give a huge or infinite step and takes the cap instead.
    auto step = [&](const double* D2, double r, double cap) {
        double a = KernelVec3Length(D2) * r;
        if (a < 0.0001) return cap;
        return std::min(cap, std::sqrt(8 * eps / a));
    };
    su = step(Suu, curvatureFactor(Su, Suu), lenU);
    sv = step(Svv, curvatureFactor(Sv, Svv), lenV);

    // The two steps are each fine along their own line but can add up inside the cell. e is the
    // second-order Taylor term for half a step in both directions, which brings in the mixed
    // derivative that the separate steps ignore.
    double e[3];
    for (int k = 0; k < 3; ++k) e[k] = su * su * Suu[k] / 8 + su * sv * Suv[k] / 4 + sv * sv * Svv[k] / 8;
    double measure;
    if (trimmed) {
        // A trimmed surface counts the whole offset, sideways shift included, because MapToGrid
        // places the trimming curves by bilinear interpolation in the cell and such a shift moves
        // their points.
        measure = KernelVec3Length(e);
    } else {
        double n[3];
        KernelVec3Cross(Su, Sv, n);
        // Without a usable normal the measure becomes 0, so the steps found above stay as they
        // are.
        if (KernelVec3Normalize(n) != 0) n[0] = n[1] = n[2] = 0;
        measure = std::fabs(KernelVec3Dot(e, n));
    }
    // e grows with the square of the steps, so scaling both by f brings the measure to 0.9 * eps:
    // measure 0.036 with eps 0.01 gives f = 0.5. The outer test also keeps the division away from
    // zero; f drops below 1 once the measure passes 0.9 * eps.
    if (measure > 0.1 * eps) {
        double f = std::sqrt(0.9 * eps / measure);
        if (f < 1) {
            if (!nurbs) {
                su *= f;
                sv *= f;
            } else {
                // The product su * sv must shrink by f * f. The longer step takes all of it if it
                // stays the longer one, otherwise both meet at the same value. With f = 0.5, steps
                // 0.8 and 0.1 become 0.2 and 0.1, while 0.2 and 0.2 become 0.1 and 0.1.
                double w = f * f;
                if (w * su > sv) su = w * su;
                else if (su < w * sv) sv = w * sv;
                else su = sv = f * std::sqrt(su * sv);
            }
        }
    }
}

// Evaluation at a sample pair into d[18].
int SampleDerivatives(const GeometryRecord& r, double u, double v, double d[18]) {
    if (r.kind == kKindSpole) return EvaluateBezierDerivatives(r.surface.spole, u, v, d);
    double D[3][3][3];
    if (EvaluateNurbsDerivatives(r.surface.nurbs, u, v, D) != 0) return -1;
    // D is indexed by u order, then v order; this reorders it into the flat layout that
    // AllowedSteps reads and that the spole evaluator fills directly.
    for (int k = 0; k < 3; ++k) {
        d[k] = D[0][0][k];
        d[3 + k] = D[1][0][k];
        d[6 + k] = D[0][1][k];
        d[9 + k] = D[2][0][k];
        d[12 + k] = D[1][1][k];
        d[15 + k] = D[0][2][k];
    }
    return 0;
}

// Every kind other than spole is read as NURBS here, so callers must have passed
// SurfaceIsEvaluable first.
int EvaluatePoint(const GeometryRecord& r, double u, double v, double p[3]) {
    if (r.kind == kKindSpole) return EvaluateBezierPatch(r.surface.spole, u, v, p);
    return EvaluateNurbsPoint(r.surface.nurbs, u, v, p);
}

// NURBS samples over [start, end] of one direction (see the grid description in the header).
void NurbsSamples(const std::vector<double>& k, int degree, int poles, double start, double end,
                  std::vector<Sample>& out) {
    out.clear();
    const int last = poles;  // knots k[degree] .. k[poles] bound the domain
    // Interval holding the start (raw knot index), then the one before it.
    int hold = degree;
    // With repeated knots the last index not above `start` wins, so `hold` names the interval that
    // really begins there. Knots 0 0 0 1 2 3 3 3 with degree 2 and start 1.5 give hold = 3.
    for (int i = degree; i < last; ++i)
        if (k[size_t(i)] <= start) hold = i;
    int first = std::max(0, hold - 1);
    int stop = first;
    // Walks up to the first interval, from `hold` on, whose upper knot reaches `end`. Samples
    // cover whole knot intervals, so the grid may reach beyond the requested range: in the example
    // above, an end of 1.8 gives samples from 0 to 2.
    for (int i = first; i + 1 < int(k.size()); ++i) {
        stop = i;
        if (i >= hold && k[size_t(i) + 1] >= end) break;
    }
    int lastUsed = -1;
    for (int i = first; i <= stop; ++i) {
        double a = k[size_t(i)], b = k[size_t(i) + 1];
        // Repeated knots make intervals of zero length, which would give duplicate samples.
        if (b - a < 0.0001) continue;
        out.push_back({a, 0, 1});
        // Three inner samples at 1/6, 1/2 and 5/6 of the interval, clear of the knots, where a
        // derivative may jump.
        for (int q = 0; q < 3; ++q) out.push_back({a + (q + 0.5) / 3 * (b - a), 0, 0});
        lastUsed = i;
    }
    // Each interval adds its lower knot, so the upper knot of the last used one closes the list.
    // If all intervals were too short the list stays empty and InitialParameters refuses the
    // surface.
    if (lastUsed >= 0) out.push_back({k[size_t(lastUsed) + 1], 0, 1});
}

// Parameter list from samples with their steps; with `knots`, every knot sample is a parameter.
int ParameterList(const std::vector<Sample>& s, bool knots, std::vector<double>& out) {
    out.clear();
    if (s.size() < 2) return kKernelErrArgs;
    const double t0 = s.front().t, tn = s.back().t;
    // Keeps the walk moving even if a step is zero: a range of 0 to 1 moves by at least 1e-6,
    // unless a knot lies closer.
    const double minStep = std::max((tn - t0) * kMinStepShare, 1e-12);
    double cur = t0;
    out.push_back(cur);
    size_t k = 0;
    while (true) {
        while (k + 1 < s.size() && s[k + 1].t <= cur) ++k;
        // The step of the sample at or before `cur` sets the reach, and the samples inside that
        // reach can shorten it. A knot stops the step right there; another sample limits it to its
        // own position plus its own step. From 0 with step 0.5, a sample at 0.1 with step 0.2
        // lowers `next` to 0.3. The loop bound uses the lowered value at once.
        double next = cur + std::max(s[k].step, minStep);
        for (size_t m = k + 1; m < s.size() && s[m].t < next; ++m) {
            if (knots && s[m].knot) {
                if (s[m].t > cur) next = std::min(next, s[m].t);
            } else if (s[m].t > cur) {
                next = std::min(next, s[m].t + std::max(s[m].step, minStep));
            }
        }
        // Ending slightly early puts exactly `tn` in the list and avoids a last interval of
        // rounding size. EvaluateTessellationGrid depends on that exact end when it compares the
        // grid border with the domain.
        if (next >= tn - 1e-12 * std::max(1.0, std::fabs(tn))) {
            out.push_back(tn);
            break;
        }
        out.push_back(next);
        cur = next;
        if (int64_t(out.size()) > kMaxTessNodes) return kKernelErrMemory;
    }
    return 0;
}

// A grid line runs across the whole surface, so its step must suit the strictest sample on it: a u
// step is the minimum over all v samples, and the reverse. The step arrays are stored by u sample,
// with v running fastest.
void MinOverSamples(std::vector<Sample>& su, std::vector<Sample>& sv, const std::vector<double>& stepU,
                    const std::vector<double>& stepV) {
    const size_t nu = su.size(), nv = sv.size();
    for (size_t i = 0; i < nu; ++i) {
        double m = 1e300;
        for (size_t j = 0; j < nv; ++j) m = std::min(m, stepU[i * nv + j]);
        su[i].step = m;
    }
    for (size_t j = 0; j < nv; ++j) {
        double m = 1e300;
        for (size_t i = 0; i < nu; ++i) m = std::min(m, stepV[i * nv + j]);
        sv[j].step = m;
    }
    // A step never exceeds the step of the next sample.
    for (size_t i = 1; i < nu; ++i) su[i - 1].step = std::min(su[i - 1].step, su[i].step);
    // Going upwards, each sample is compared with its neighbour before that neighbour is lowered
    // itself, so a small step reaches one sample back: 5, 3, 1 becomes 3, 1, 1.
    for (size_t j = 1; j < nv; ++j) sv[j - 1].step = std::min(sv[j - 1].step, sv[j].step);
}

// First parameter lists, before any cell has been checked. Spole surfaces get one evenly spaced
// sample per pole over 0 to 1, NURBS surfaces get samples per knot interval. Steps are then
// measured at every sample pair, reduced per line and walked into the two lists.
int InitialParameters(const GeometryRecord& r, const SurfaceTessellation& tess, std::vector<double>& pu,
                      std::vector<double>& pv) {
    const bool trimmed = r.surface.trim.loopCount > 0;
    const bool nurbs = r.kind == kKindNurbs;
    std::vector<Sample> su, sv;
    double lenU = 1, lenV = 1;
    if (!nurbs) {
        const SpoleData& s = r.surface.spole;
        for (int i = 0; i < s.nu; ++i) su.push_back({double(i) / (s.nu - 1), 0, 0});
        for (int j = 0; j < s.nv; ++j) sv.push_back({double(j) / (s.nv - 1), 0, 0});
    } else {
        const NurbsData& n = r.surface.nurbs;
        double u0 = n.knotsU[size_t(n.degU)], u1 = n.knotsU[size_t(n.nu)];
        double v0 = n.knotsV[size_t(n.degV)], v1 = n.knotsV[size_t(n.nv)];
        lenU = n.rangeU[1] - n.rangeU[0];
        lenV = n.rangeV[1] - n.rangeV[0];
        // Written as a negated test so that a NaN length also falls back to the knot domain. These
        // lengths are the step caps and stay those of the full surface, even when trimming narrows
        // the sampled range below.
        if (!(lenU > 0)) lenU = u1 - u0;
        if (!(lenV > 0)) lenV = v1 - v0;
        if (trimmed) {
            u0 = r.surface.trim.umin, u1 = r.surface.trim.umax;
            v0 = r.surface.trim.vmin, v1 = r.surface.trim.vmax;
        }
        NurbsSamples(n.knotsU, n.degU, n.nu, u0, u1, su);
        NurbsSamples(n.knotsV, n.degV, n.nv, v0, v1, sv);
        if (su.size() < 2 || sv.size() < 2) return kKernelErrArgs;
    }
    // Every sample pair is evaluated: a surface with absurdly many knots is refused rather
    // than left to run for hours.
    if (int64_t(su.size()) * int64_t(sv.size()) > kMaxTessNodes) return kKernelErrMemory;
    std::vector<double> stepU(su.size() * sv.size()), stepV(su.size() * sv.size());
    double d[18];
    for (size_t i = 0; i < su.size(); ++i)
        for (size_t j = 0; j < sv.size(); ++j) {
            // One point that cannot be evaluated refuses the whole surface, since the minimum over
            // a line needs all its samples.
            if (SampleDerivatives(r, su[i].t, sv[j].t, d) != 0) return kKernelErrArgs;
            double a, b;
            AllowedSteps(d, tess, trimmed, nurbs, lenU, lenV, a, b);
            stepU[i * sv.size() + j] = a;
            stepV[i * sv.size() + j] = b;
        }
    MinOverSamples(su, sv, stepU, stepV);
    int rc = ParameterList(su, nurbs, pu);
    if (rc == 0) rc = ParameterList(sv, nurbs, pv);
    return rc;
}

}  // namespace

namespace {

// Collapsed borders of the pole net: 0 v = 0, 1 u = 1, 2 v = 1, 3 u = 0; the corner pole of each.
struct CollapsedBorders {
    bool collapsed[4] = {false, false, false, false};
    double corner[4][3] = {};
};

// A border counts as collapsed when every pole on it lies within a tenth of the tolerance of its
// corner pole. The corner is recorded either way, so it may be used just where the matching flag
// is set.
void FindCollapsedBorders(const GeometryRecord& r, double eps, CollapsedBorders& cb) {
    const bool nurbs = r.kind == kKindNurbs;
    const int nu = nurbs ? r.surface.nurbs.nu : r.surface.spole.nu;
    const int nv = nurbs ? r.surface.nurbs.nv : r.surface.spole.nv;
    const int stride = nurbs ? 4 : 3;
    const double* poles = nurbs ? r.surface.nurbs.poles.data() : r.surface.spole.poles.data();
    // Poles are stored with the v index running fastest, 4 numbers each for NURBS and 3 for spole;
    // the distance test reads the first three.
    auto P = [&](int i, int j) { return poles + (size_t(i) * nv + j) * stride; };
    auto test = [&](int b, const double* corner, auto pole, int count) {
        bool all = true;
        for (int t = 0; t < count && all; ++t) all = KernelVec3Distance(pole(t), corner) <= eps / 10;
        cb.collapsed[b] = all;
        for (int k = 0; k < 3; ++k) cb.corner[b][k] = corner[k];
    };
    test(0, P(0, 0), [&](int i) { return P(i, 0); }, nu);
    test(1, P(nu - 1, 0), [&](int j) { return P(nu - 1, j); }, nv);
    test(2, P(nu - 1, nv - 1), [&](int i) { return P(i, nv - 1); }, nu);
    test(3, P(0, nv - 1), [&](int j) { return P(0, j); }, nv);
}

// Domain of the surface in each direction: the grid border must lie on it for a collapsed
// pole border to apply.
void SurfaceDomain(const GeometryRecord& r, double dom[4]) {
    if (r.kind == kKindNurbs) {
        const NurbsData& n = r.surface.nurbs;
        dom[0] = n.knotsU[size_t(n.degU)];
        dom[1] = n.knotsU[size_t(n.nu)];
        dom[2] = n.knotsV[size_t(n.degV)];
        dom[3] = n.knotsV[size_t(n.nv)];
    } else {
        dom[0] = 0, dom[1] = 1, dom[2] = 0, dom[3] = 1;
    }
}

// Gate for both public grid functions: kinds other than spole and NURBS are refused, as are
// degrees that reach the evaluator's order limit.
bool SurfaceIsEvaluable(const GeometryRecord& r) {
    if (r.kind == kKindSpole) return SpoleIsConsistent(r.surface.spole);
    if (r.kind == kKindNurbs)
        return NurbsIsConsistent(r.surface.nurbs) && r.surface.nurbs.degU + 1 < kMaxNurbsOrder &&
               r.surface.nurbs.degV + 1 < kMaxNurbsOrder;
    return false;
}

// Inserts parts - 1 evenly spaced parameters into every interval that must be cut.
int CutList(RealList& list, const std::vector<int32_t>& parts) {
    // The new list is built apart from the old one because StoreRealList overwrites the values
    // being read. `parts` needs one entry per interval: 0, 1, 3 with parts 2 and 1 becomes 0, 0.5,
    // 1, 3.
    std::vector<double> out;
    out.reserve(size_t(list.count) * 2);
    for (int i = 0; i + 1 < list.count; ++i) {
        const double a = list.values[size_t(i)], b = list.values[size_t(i) + 1];
        out.push_back(a);
        for (int k = 1; k < parts[size_t(i)]; ++k) out.push_back(a + (b - a) * k / parts[size_t(i)]);
        if (int64_t(out.size()) > kMaxTessNodes) return kKernelErrMemory;
    }
    out.push_back(list.values[size_t(list.count) - 1]);
    return StoreRealList(list, out);
}

}  // namespace

TessSettings MakeTessSettings(double chTol, bool tesselMode, double corn, bool ctrlSize, double maxSize,
                              int recutMode, double diam, double maxTwistAngle) {
    TessSettings s;
    s.chordTol = chTol;
    s.cornerMode = tesselMode ? 1 : 0;
    s.cornerRadius = corn;
    s.sizeControl = (ctrlSize || recutMode == 1) ? 1 : 0;
    // With both size sources active the smaller one wins: maxSize 3 and diam 4 give 2. With
    // neither, maxEdge is still set to diam / 2 but has no effect, because ComputeGridCuts reads
    // it just when sizeControl is set.
    if (ctrlSize && recutMode == 1) s.maxEdge = std::min(maxSize, diam / 2);
    else if (ctrlSize) s.maxEdge = maxSize;
    else s.maxEdge = diam / 2;
    s.maxTwistAngle = maxTwistAngle;
    return s;
}

int EvaluateTessellationGrid(const GeometryRecord& r, SurfaceTessellation& tess) {
    if (!SurfaceIsEvaluable(r)) return kKernelErrArgs;
    tess.nU = tess.u.count;
    tess.nV = tess.v.count;
    if (tess.nU < 2 || tess.nV < 2) return kKernelErrArgs;
    if (int64_t(tess.nU) * tess.nV > kMaxTessNodes) return kKernelErrMemory;
    try {
        // Assigning fresh nodes also clears the cell and steep marks, so those have to be computed
        // after the last call of this function.
        tess.nodes.assign(size_t(tess.nU) * size_t(tess.nV), TessNode{});
    } catch (const std::bad_alloc&) {
        return kKernelErrMemory;
    }
    for (int i = 0; i < tess.nU; ++i)
        for (int j = 0; j < tess.nV; ++j) {
            double p[3];
            if (EvaluatePoint(r, tess.u.values[size_t(i)], tess.v.values[size_t(j)], p) != 0) return kKernelErrArgs;
            TessNode& n = tess.Node(i, j);
            n.x = p[0], n.y = p[1], n.z = p[2];
        }
    CollapsedBorders cb;
    FindCollapsedBorders(r, tess.chordTol, cb);
    double dom[4];
    SurfaceDomain(r, dom);
    auto on = [](double a, double b) { return std::fabs(a - b) <= 1e-9; };
    auto snap = [&](TessNode& n, const double* c) { n.x = c[0], n.y = c[1], n.z = c[2]; };
    const double uFirst = tess.u.values[0], uLast = tess.u.values[size_t(tess.nU) - 1];
    const double vFirst = tess.v.values[0], vLast = tess.v.values[size_t(tess.nV) - 1];
    // Rounding spreads the evaluated points of a collapsed border slightly; one shared position
    // turns its edges into exact zero lengths, which ComputeCornerNormals then handles. A trimmed
    // grid that stops short of the domain edge is left alone, since its border is not the
    // collapsed one.
    if (cb.collapsed[0] && on(vFirst, dom[2]))
        for (int i = 0; i < tess.nU; ++i) snap(tess.Node(i, 0), cb.corner[0]);
    if (cb.collapsed[1] && on(uLast, dom[1]))
        for (int j = 0; j < tess.nV; ++j) snap(tess.Node(tess.nU - 1, j), cb.corner[1]);
    if (cb.collapsed[2] && on(vLast, dom[3]))
        for (int i = 0; i < tess.nU; ++i) snap(tess.Node(i, tess.nV - 1), cb.corner[2]);
    if (cb.collapsed[3] && on(uFirst, dom[0]))
        for (int j = 0; j < tess.nV; ++j) snap(tess.Node(0, j), cb.corner[3]);
    // Taken after the snapping, so that the box holds the final node positions.
    for (int k = 0; k < 3; ++k) tess.min[k] = 1e300, tess.max[k] = -1e300;
    for (const TessNode& n : tess.nodes) {
        const double p[3] = {n.x, n.y, n.z};
        for (int k = 0; k < 3; ++k) tess.min[k] = std::min(tess.min[k], p[k]), tess.max[k] = std::max(tess.max[k], p[k]);
    }
    return 0;
}

// Measures every cell and keeps, for each row and column, the largest number of parts that one of
// its cells asks for, because a cut runs through the whole grid. The arrays need nU - 1 and nV - 1
// entries.
bool ComputeGridCuts(const SurfaceTessellation& tess, int32_t* rowParts, int32_t* colParts) {
    const double eps = tess.chordTol;
    const double s = tess.maxEdge;
    const bool sizeOn = tess.sizeControl && s > 0;
    for (int i = 0; i + 1 < tess.nU; ++i) rowParts[i] = 1;
    for (int j = 0; j + 1 < tess.nV; ++j) colParts[j] = 1;
    bool any = false;
    auto need = [&](int32_t& slot, double ratio) {
        // The negated test also drops a NaN ratio. Ratios round up, so 2.3 asks for 3 parts, and
        // the cap is applied before the conversion, which would otherwise overflow for huge
        // ratios.
        if (!(ratio > 1)) return;
        const double k = std::ceil(ratio);
        const int32_t parts = k > 1e6 ? 1000000 : int32_t(k);
        if (parts > slot) slot = parts, any = true;
    };
    for (int i = 0; i + 1 < tess.nU; ++i)
        for (int j = 0; j + 1 < tess.nV; ++j) {
            const TessNode &a = tess.Node(i, j), &b = tess.Node(i + 1, j), &c = tess.Node(i + 1, j + 1),
                           &d = tess.Node(i, j + 1);
            const double P00[3] = {a.x, a.y, a.z}, P10[3] = {b.x, b.y, b.z}, P11[3] = {c.x, c.y, c.z},
                         P01[3] = {d.x, d.y, d.z};
            // The normal is taken across both diagonals and e joins a point of one to a point of
            // the other, so their dot product is the distance between the diagonals. It is 0 for a
            // flat cell; a cell whose diagonals give no normal counts as flat.
            double d1[3], d2[3], n[3], e[3];
            KernelVec3Sub(P11, P00, d1);
            KernelVec3Sub(P01, P10, d2);
            KernelVec3Cross(d1, d2, n);
            KernelVec3Sub(P10, P00, e);
            double dev = 0;
            if (KernelVec3Normalize(n) == 0) dev = std::fabs(KernelVec3Dot(e, n));
            if (dev > eps) {
                // Cutting both directions by r divides the twist of a bilinear cell by r * r,
                // hence the square root: a deviation of 0.09 with eps 0.01 asks for 3 parts each
                // way.
                const double ratio = std::sqrt(dev / eps);
                need(rowParts[i], ratio);
                need(colParts[j], ratio);
            }
            if (sizeOn) {
                // Edge lengths are handled per direction: a u edge of 25 with a limit of 10 cuts
                // just the row, into 3 parts.
                const double lu = KernelVec3Distance(P10, P00);
                const double lv = KernelVec3Distance(P01, P00);
                if (lu > s) need(rowParts[i], lu / s);
                if (lv > s) need(colParts[j], lv / s);
            }
        }
    return any;
}

// Repeats evaluate, measure and cut until no cell asks for a cut. Every further pass adds at least
// one grid line, so the node limit ends a refinement that does not settle. After an error, `tess`
// may hold parameter lists without matching nodes.
int BuildTessellationGrid(const GeometryRecord& r, SurfaceTessellation& tess) {
    if (!SurfaceIsEvaluable(r) || !(tess.chordTol > 0)) return kKernelErrArgs;
    try {
        std::vector<double> pu, pv;
        int rc = InitialParameters(r, tess, pu, pv);
        if (rc == 0) rc = StoreRealList(tess.u, pu);
        if (rc == 0) rc = StoreRealList(tess.v, pv);
        if (rc < 0) return rc;
        std::vector<int32_t> rows, cols;
        while (true) {
            rc = EvaluateTessellationGrid(r, tess);
            if (rc < 0) return rc;
            rows.assign(size_t(tess.nU) - 1, 1);
            cols.assign(size_t(tess.nV) - 1, 1);
            if (!ComputeGridCuts(tess, rows.data(), cols.data())) break;
            // Counts the nodes of the next grid before anything is allocated. With at most 1000000
            // parts per interval and the current grid within kMaxTessNodes, the product stays
            // below about 4.2e18 and fits in 64 bits; raising either limit needs a new look at
            // this.
            int64_t nu = 1, nv = 1;
            for (int32_t k : rows) nu += k;
            for (int32_t k : cols) nv += k;
            if (nu * nv > kMaxTessNodes) return kKernelErrMemory;
            std::vector<TessNode>().swap(tess.nodes);  // the grid is rebuilt from the new lists
            if ((rc = CutList(tess.u, rows)) < 0 || (rc = CutList(tess.v, cols)) < 0) return rc;
        }
    } catch (const std::bad_alloc&) {
        return kKernelErrMemory;
    } catch (const std::length_error&) {
        // A vector asked for more than its maximum size throws this instead of bad_alloc; the
        // caller sees the same error code.
        return kKernelErrMemory;
    }
    return 0;
}

}  // namespace kernel
