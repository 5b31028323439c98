/*
 * Machines corner lines by short cuts across them. EmitPencilCrossPasses walks the linked passes,
 * EmitPencilCrossPass places evenly spaced sample points along a line, and CrossSample cuts the
 * surface with a vertical plane at right angles to the line there and emits the part of the
 * profile near the corner. CrossState carries the end of the last cut and the cutting side from
 * one sample to the next, so neighbouring cuts form a zigzag joined on the surface or by a
 * retract.
 */
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/strategies/ParallelPasses.h"
#include "kernel/strategies/Pencil.h"
#include "kernel/strategies/PointEmitter.h"
#include "kernel/strategies/PolylineSections.h"
#include "kernel/strategies/StrategyProgress.h"

namespace kernel {

namespace {

constexpr double kDeg = 3.141592653589793 / 180;

double Length3(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Where the previous cross pass ended, and the zigzag state of one corner line.
struct CrossState {
    // Holds until a sample has emitted something; prevEnd has no meaning before that.
    bool first = true;
    int sign = 1;
    double prevEnd[3] = {0, 0, 0};
};

// Cuts the run [lo, hi] of the cross profile's points to `reach` of path length on each side
// of the point `near`.
void TrimRun(std::vector<double>& pts, size_t near, size_t* lo, size_t* hi, double reach) {
    auto P = [&](size_t i) { return &pts[3 * i]; };
    double sum = 0;
    for (size_t i = near; i > *lo; --i) {
        const double l = Length3(P(i), P(i - 1));
        // The point just beyond the reach is moved onto it, so the run ends at the exact length.
        // With reach 10 and points 4, 9 and 15 along the path, sum is 9, l is 6 and t is 1/6,
        // which moves the third point to 10. A run shorter than the reach keeps its end.
        if (sum + l >= reach && l > 0) {
            const double t = (reach - sum) / l;
            for (int c = 0; c < 3; ++c) P(i - 1)[c] = P(i)[c] + t * (P(i - 1)[c] - P(i)[c]);
            *lo = i - 1;
            break;
        }
        sum += l;
    }
    sum = 0;
    for (size_t i = near; i < *hi; ++i) {
        const double l = Length3(P(i), P(i + 1));
        if (sum + l >= reach && l > 0) {
            const double t = (reach - sum) / l;
            for (int c = 0; c < 3; ++c) P(i + 1)[c] = P(i)[c] + t * (P(i + 1)[c] - P(i)[c]);
            *hi = i + 1;
            break;
        }
        sum += l;
    }
}

// Emits one cross cut through P, where e is the direction of the corner line. The points are
// collected first and the section set freed before any error is returned, so no path leaks it.
int CrossSample(const double* P, const double* e, CrossState* st) {
    const MachParams* p = CurrentParams();
    KernelWork* w = CurrentWork();
    const double H = w->clearanceHeight;
    const double half = 2.5 * p->PrevDiam;
    // The direction is turned by a right angle in x and y. For e = (1, 0, 0), P at the origin and
    // PrevDiam 10, the line runs from (0, 25) to (0, -25).
    const double line[6] = {P[0] - half * e[1], P[1] + half * e[0], 0, P[0] + half * e[1], P[1] - half * e[0], 0};
    w->direction = 0;
    w->angle = 0;
    SetSectionDirection();
    SectionSet set;
    InitSectionSet(&set);
    int rc = SectionsAlongPolyline(&set, line, 2, false);
    std::vector<double> pts;
    std::vector<int16_t> kinds;
    if (rc >= 0 && set.count > 0) {
        SectionProfile& s = set.sections[0];
        rc = LiftFallOverAndContainment(&s, H);
        const double a = s.angle * kDeg, ca = std::cos(a), sa = std::sin(a);
        std::vector<int32_t> chain;
        for (int32_t i = s.linkedCount > 0 ? 0 : -1; i >= 0 && int32_t(chain.size()) < s.linkedCount; i = s.points[i].next)
            chain.push_back(i);
        try {
            // Leaves out two points at each end of the chain, so a chain of seven gives points 2,
            // 3 and 4. The rotation by the section's angle brings them from the section frame to
            // world coordinates.
            for (size_t k = 2; rc >= 0 && k + 2 < chain.size(); ++k) {
                const ProfilePoint& q = s.points[chain[k]];
                pts.insert(pts.end(), {q.x * ca - s.position * sa, q.x * sa + s.position * ca, q.z});
                kinds.push_back(q.kind);
            }
        } catch (const std::bad_alloc&) {
            rc = SetKernelError(kKernelErrMemory);
        }
    }
    FreeSectionSet(&set);
    if (rc < 0) return rc;
    const size_t n = kinds.size();
    if (n == 0) return 0;  // no surface under the line: nothing to cut here
    size_t near = 0;
    double best = 1e300;
    for (size_t i = 0; i < n; ++i) {
        const double d = Length3(&pts[3 * i], P);
        if (d < best) best = d, near = i;
    }
    // The run stops short of the nearest raised point on either side. The min and max keep the
    // point nearest to the corner inside the run, even right beside a raised one.
    size_t lo = 0, hi = n - 1;
    for (size_t i = near; i-- > 0;)
        if (kinds[i] == kPointRaised) {
            lo = std::min(i + 2, near);
            break;
        }
    for (size_t i = near + 1; i < n; ++i)
        if (kinds[i] == kPointRaised) {
            hi = std::max(i - 1, near);
            break;
        }
    TrimRun(pts, near, &lo, &hi, p->PrevDiam);
    auto Q = [&](size_t i) { return &pts[3 * i]; };
    auto emit = [&](size_t i) { return EmitToolpathPoint(Q(i)[0], Q(i)[1], Q(i)[2]); };
    // The sign decides at which side the cut starts; changing it between samples puts the next
    // start close to the last end.
    const size_t from = st->sign > 0 ? lo : hi, to = st->sign > 0 ? hi : lo;
    if (st->first) {
        if ((rc = SetFeedKind(kFeedRapid)) < 0 || (rc = EmitToolpathPoint(Q(from)[0], Q(from)[1], H)) < 0) return rc;
        if ((rc = SetFeedKind(kFeedPlunge)) < 0 || (rc = emit(from)) < 0) return rc;
        if ((rc = SetFeedKind(kFeedCut)) < 0) return rc;
        // Cleared only once the approach is out, so a sample that found no surface leaves the
        // approach to the next one.
        st->first = false;
    } else if (Length3(Q(from), st->prevEnd) <= p->RetractRatio * p->StepOver) {
        if ((rc = SetFeedKind(kFeedCut)) < 0 || (rc = emit(from)) < 0) return rc;
    } else {
        // Outside mode 0 the tool lifts just above the higher of the two ends: with heights 3 and
        // 5 and RetractZInc 2 it travels at 7.
        const double Hr = p->RetractMode == 0 ? H : std::max(Q(from)[2], st->prevEnd[2]) + p->RetractZInc;
        if ((rc = SetFeedKind(kFeedRapid)) < 0) return rc;
        if ((rc = EmitToolpathPoint(st->prevEnd[0], st->prevEnd[1], Hr)) < 0) return rc;
        if ((rc = EmitToolpathPoint(Q(from)[0], Q(from)[1], Hr)) < 0) return rc;
        if ((rc = SetFeedKind(kFeedPlunge)) < 0 || (rc = emit(from)) < 0) return rc;
        if ((rc = SetFeedKind(kFeedCut)) < 0) return rc;
    }
    // The point at from is already out as the end of the approach or link, so the loop starts with
    // its neighbour; a run of one point adds nothing.
    for (size_t i = from; i != to;) {
        i = st->sign > 0 ? i + 1 : i - 1;
        if ((rc = emit(i)) < 0) return rc;
    }
    std::copy(Q(to), Q(to) + 3, st->prevEnd);
    return 0;
}

}  // namespace

// The points are reversed in place, and direction is set to 1 so that a further call does not turn
// them back. entry and share give this line's part of the overall progress.
int EmitPencilCrossPass(PencilPass* pass, double entry, double share) {
    const MachParams* p = CurrentParams();
    int rc = ResetSectionTables();
    if (rc < 0) return rc;
    const int32_t n = pass->count;
    std::vector<double>& pts = pass->points;
    if (pass->direction == -1) {
        for (int32_t a = 0, b = n - 1; a < b; ++a, --b)
            for (int c = 0; c < 3; ++c) std::swap(pts[3 * size_t(a) + c], pts[3 * size_t(b) + c]);
        pass->direction = 1;
    }
    double L = 0;
    for (int32_t k = 0; k + 1 < n; ++k) L += Length3(&pts[3 * size_t(k)], &pts[3 * size_t(k + 1)]);
    // A line shorter than the step gets one cross pass, at its start.
    const int32_t ns = p->StepOver > 0 ? int32_t(std::trunc(L / p->StepOver)) : 0;
    // Stretches the step so that the samples meet both ends of the line. For length 10 and
    // StepOver 3, ns is 3 and the samples lie at 0, 3.33, 6.67 and 10.
    const double spacing = ns > 0 ? L / ns : 0;
    CrossState st;
    int32_t seg = 0;
    double segStart = 0;  // path length at the start of segment seg
    for (int32_t k = 0; k <= ns && rc >= 0 && n >= 2; ++k) {
        if ((rc = ReportProgressFraction(ns > 0 ? entry + k * share / ns : entry)) < 0) break;
        const double s = k * spacing;
        double l = Length3(&pts[3 * size_t(seg)], &pts[3 * size_t(seg + 1)]);
        // s only grows, so the segment is carried over between samples. The limit on seg keeps seg
        // + 1 a valid point, and the clamp below catches rounding at the last sample.
        while (seg + 2 < n && segStart + l < s) {
            segStart += l;
            ++seg;
            l = Length3(&pts[3 * size_t(seg)], &pts[3 * size_t(seg + 1)]);
        }
        const double* A = &pts[3 * size_t(seg)];
        const double* B = &pts[3 * size_t(seg + 1)];
        // A segment without length has no direction to cut across, and dividing by l would fail.
        if (!(l > 0)) continue;
        const double t = std::clamp((s - segStart) / l, 0.0, 1.0);
        const double P[3] = {A[0] + t * (B[0] - A[0]), A[1] + t * (B[1] - A[1]), A[2] + t * (B[2] - A[2])};
        const double e[3] = {(B[0] - A[0]) / l, (B[1] - A[1]) / l, (B[2] - A[2]) / l};
        rc = CrossSample(P, e, &st);
        st.sign = -st.sign;
    }
    // Nothing to lift from when no sample found a surface.
    if (rc >= 0 && !st.first) {
        if ((rc = SetFeedKind(kFeedRapid)) >= 0)
            rc = EmitToolpathPoint(st.prevEnd[0], st.prevEnd[1], CurrentWork()->clearanceHeight);
    }
    FreeSectionTables();
    return rc < 0 ? rc : 0;
}

// Each line gets an equal share of the progress: with four lines, the third starts at 0.5. The
// limit on k ends the walk even if the links form a loop.
int EmitPencilCrossPasses(PencilPassList* passes) {
    NextProgressPhase();
    int rc = ReportProgressFraction(0);
    if (rc < 0) return rc;
    std::vector<PencilPass>& P = passes->passes;
    const size_t count = P.size();
    if (count == 0) return 0;
    const double share = 1.0 / double(count);
    int32_t q = passes->first;
    for (size_t k = 0; q >= 0 && k < count; ++k, q = P[size_t(q)].next) {
        if ((rc = ReportProgressFraction(k * share)) < 0) return rc;
        if (k > 0 && (rc = EmitPathSeparator(kSeparatorPencilPass)) < 0) return rc;
        if ((rc = EmitPencilCrossPass(&P[size_t(q)], k * share, share)) < 0) return rc;
    }
    return ReportProgressFraction(1);
}

}  // namespace kernel
