/*
 * Turns section profiles into ordered tool passes and emits them depth by depth.
 * BuildParallelPassesImpl settles the number of depth passes, then copies the surface profile of a
 * section, merges containment and rough profiles into the copies where there are some, and hands
 * them to BuildSectionPasses. There the chain of points is shaped for the depth, with what must
 * not be cut raised out of the way, and CutIntoPasses splits it at the raised stretches into the
 * pass list. OrderPasses links the list of a whole depth before EmitPasses takes it. Depth count,
 * step, clearance height and box are shared through the current KernelWork, so the first two must
 * be stored there before a section is built.
 */
#include "kernel/strategies/ParallelPasses.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/ProfileMerge.h"
#include "kernel/core/SectionEnvelope.h"
#include "kernel/core/SectionSlicing.h"
#include "kernel/strategies/PassLinking.h"
#include "kernel/strategies/PointEmitter.h"
#include "kernel/strategies/ProfileLift.h"

namespace kernel {

namespace {

// Abscissas no further apart than this count as one, and a pass that advances no more than this in
// x is dropped.
constexpr double kTol = 0.0001;
// Source tag of a level segment. It differs from 0, which ReduceRoughProfile takes for rough
// stock, and CutIntoPasses ends a pass at a point that carries it.
constexpr int16_t kSourceLevel = 10;

bool HasElements(int slot) {
    const GeomModel* m = CurrentModels();
    return m && m[slot].entityCount > 0;
}

// A positive effective radius wins; otherwise half the diameter plus the largest stock, and 0
// without parameters.
double ToolRadius() {
    const KernelWork* w = CurrentWork();
    const MachParams* p = CurrentParams();
    if (w && w->effRadius > 0) return w->effRadius;
    return p ? p->Diam / 2 + (w ? w->largestStock : 0) : 0;
}

ProfilePoint Attributes(int16_t source, int16_t kind) {
    ProfilePoint a;
    a.source = source;
    a.entity = -1;
    a.kind = kind;
    return a;
}

// A horizontal segment across the whole section, widened by the tool radius.
int InsertAcross(SectionProfile* P, double z, const ProfilePoint& attributes) {
    const double r = ToolRadius();
    double A[3] = {P->absStart - r, P->position, z};
    double B[3] = {P->absEnd + r, P->position, z};
    return InsertEnvelopeSegment(P, A, B, attributes);
}

// Indices of the inner points (between the two sentinels at each end).
std::vector<int32_t> InnerPoints(const SectionProfile* P) {
    std::vector<int32_t> out;
    int32_t k = 0;
    // k is the place along the links, not the array index. With 7 linked points the places 2, 3
    // and 4 are returned; a chain of fewer than 5 gives an empty list.
    for (int32_t i = P->linkedCount > 0 ? 0 : -1; i >= 0; i = P->points[i].next, ++k)
        if (k >= 2 && k <= P->linkedCount - 3) out.push_back(i);
    return out;
}

// A vertical point whose crossMark is set belongs to a steep region that is cut, so it is no lift.
bool IsLiftPoint(const ProfilePoint& p) { return p.kind == kPointRaised || (p.kind == kPointVertical && !p.crossMark); }

int CopyProfile(SectionProfile* d, const SectionProfile* s) {
    const int rc = CopySectionProfile(d, s);
    return rc < 0 ? rc : 0;
}

// Steep-region filtering: only flagged regions are cut.
int MarkSteepRegions(SectionProfile* W, double H) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    const double pitch = w->pitch;
    ProfilePoint* pts = W->points;
    std::vector<int32_t> all;  // whole chain, sentinels unflagged
    for (int32_t i = W->linkedCount > 0 ? 0 : -1; i >= 0; i = pts[i].next) all.push_back(i);
    const int32_t n = int32_t(all.size());
    if (n < 5) return 0;
    auto inner = [&](int32_t k) { return k >= 2 && k <= n - 3; };
    // Clearing the sentinels makes sure that a flagged region starts and ends inside the chain,
    // which the searches below for its two borders rely on.
    for (int32_t k = 0; k < n; ++k)
        if (!inner(k)) pts[all[size_t(k)]].crossMark = 0;
    // a. vertical points follow steep edge contacts beside them; b. edge contacts lose it.
    std::vector<uint8_t> vertical(size_t(n), 0);
    // The new flags of the vertical points are kept aside, because they depend on the flags of
    // neighbouring edge contacts, which the next loop clears. Done in one loop, a vertical point
    // would find the edge before it already cleared.
    for (int32_t k = 2; k <= n - 3; ++k) {
        ProfilePoint& q = pts[all[size_t(k)]];
        if (q.kind != kPointVertical) continue;
        const ProfilePoint& a = pts[all[size_t(k - 1)]];
        const ProfilePoint& b = pts[all[size_t(k + 1)]];
        vertical[size_t(k)] = ((a.kind == kPointEdge && a.crossMark) || (b.kind == kPointEdge && b.crossMark)) ? 1 : 0;
    }
    for (int32_t k = 2; k <= n - 3; ++k) {
        ProfilePoint& q = pts[all[size_t(k)]];
        if (q.kind == kPointVertical) q.crossMark = vertical[size_t(k)];
        if (q.kind == kPointEdge) q.crossMark = 0;
    }
    auto flag = [&](int32_t k) -> uint8_t& { return pts[all[size_t(k)]].crossMark; };
    // c. short unflagged gaps between flagged regions are cut as well.
    for (int32_t k = 1; k + 1 < n; ++k) {
        if (!(flag(k - 1) && !flag(k))) continue;
        int32_t e = k;
        while (e < n && !flag(e)) ++e;
        // An unflagged stretch that runs to the end of the chain has no flagged region after it,
        // so it is no gap and stays uncut.
        if (e >= n) break;
        // The gap is measured in x alone, from its first unflagged point to the next flagged one.
        // With a RetractRatio of 2 and a pitch of 0.5, gaps shorter than 1 are filled.
        const double length = pts[all[size_t(e)]].x - pts[all[size_t(k)]].x;
        if (p->RetractRatio * pitch > length)
            for (int32_t m = k; m < e; ++m) flag(m) = 1;
        k = e;
    }
    // d. flagged regions shorter than the pitch are not cut.
    for (int32_t k = 1; k + 1 < n; ++k) {
        if (!(!flag(k - 1) && flag(k))) continue;
        int32_t e = k;
        double length = 0;
        while (e < n && flag(e)) {
            // Unlike the gaps, a region is measured along the profile, height included, so that a
            // steep wall with little extent in x still counts as long. The segment leading from
            // its last flagged point to the next point is part of it.
            if (e + 1 < n) {
                const ProfilePoint& a = pts[all[size_t(e)]];
                const ProfilePoint& b = pts[all[size_t(e + 1)]];
                length += std::hypot(b.x - a.x, b.z - a.z);
            }
            ++e;
        }
        if (length < pitch)
            for (int32_t m = k; m < e; ++m) flag(m) = 0;
        k = e;
    }
    // The flags must be final here: filling the gaps first lets short regions join into one that
    // reaches the pitch, and dropping the short ones comes after.
    RunTable t;
    t.Mark(kRunSteepClear, kRunAdmit);
    return LiftMatchingRuns(W, t, H);
}

// Trim the sentinels and the lifts at both ends, then cut the chain into passes.
int CutIntoPasses(PassList* list, const SectionProfile* W, int32_t section) {
    const MachParams* p = CurrentParams();
    std::vector<ProfilePoint> pts;
    // The trimming and the change of kind below work on this copy, so W keeps its chain.
    for (int32_t i : InnerPoints(W)) pts.push_back(W->points[i]);
    size_t first = 0;
    while (first < pts.size() && IsLiftPoint(pts[first])) ++first;
    pts.erase(pts.begin(), pts.begin() + std::ptrdiff_t(first));
    // The last point closes the final segment and starts none, so the one before it tells whether
    // the chain ends in a lift. The first point of that closing lift is kept as the end of the
    // last cut: face, face, vertical, raised, end becomes face, face, end.
    if (pts.size() >= 2 && IsLiftPoint(pts[pts.size() - 2])) {
        size_t f = pts.size() - 2;
        while (f > 0 && IsLiftPoint(pts[f - 1])) --f;
        pts.resize(f + 1);
        pts[f].kind = kPointEnd;
    }
    const size_t n = pts.size();
    if (n < 2) return 0;
    // A pass ends at a raised point or at one from a level segment; an unflagged vertical point is
    // the foot of a lift.
    auto stops = [&](size_t i) { return pts[i].kind == kPointRaised || pts[i].source == kSourceLevel; };
    auto liftFoot = [&](size_t i) { return pts[i].kind == kPointVertical && !pts[i].crossMark; };
    size_t B = 0;
    while (B + 1 < n) {
        bool skipped = false;
        while (B < n && stops(B)) {
            ++B;
            skipped = true;
        }
        // After a stop the descent back to the part is passed over too, so that the next pass
        // starts where cutting resumes and not on the way down.
        if (skipped)
            while (B < n && (pts[B].kind == kPointRaised || liftFoot(B))) ++B;
        if (B + 1 >= n) break;
        size_t e = B + 1;
        while (e < n && !stops(e)) ++e;
        size_t last;  // inclusive end of the pass
        if (e >= n) {
            last = n - 1;
        } else {
            last = e - 1;
        }
        // Go back over the lift feet before the stop and keep the first of them, where the cut
        // ends. For face, face, vertical, raised the stop is at 3 and the pass ends at 2. With no
        // foot, as in face, face, level, the pass runs up to the stop itself, since the last
        // segment ends there.
        size_t t = last;
        while (t > B && liftFoot(t)) --t;
        if (t < last) {
            last = t + 1;  // keep the foot of the lift
        } else if (e < n) {
            last = e;      // the stopping point itself
        }
        const size_t count = last - B + 1;
        if (count > 1 && pts[last].x - pts[B].x > kTol) {
            if (list->count >= list->capacity) {
                const int rc = ReservePassList(list, 0);
                if (rc < 0) return rc;
            }
            // The reference is taken after the list has grown, as growing may move the passes. A
            // slot may still hold a pass of the previous depth, so its links and marks are written
            // anew.
            ParallelPass& pass = list->passes[size_t(list->count)];
            try {
                pass.points.resize(2 * count);
            } catch (const std::bad_alloc&) {
                return SetKernelError(kKernelErrMemory);
            }
            for (size_t m = 0; m < count; ++m) {
                // Points are stored as x, z pairs; the section's position supplies the third
                // coordinate.
                pass.points[2 * m] = pts[B + m].x;
                pass.points[2 * m + 1] = pts[B + m].z;
            }
            pass.pointCount = int32_t(count);
            pass.section = section;
            pass.position = W->position;
            // 0 leaves the direction open for OrderPasses to choose; 1 runs towards rising x, -1
            // towards falling x.
            pass.direction = p->LaceMode == 1 ? 1 : p->LaceMode == 2 ? -1 : 0;
            pass.visited = 0;
            pass.next = -1;
            if (list->count > 0) list->passes[size_t(list->count - 1)].next = list->count;
            ++list->count;
        }
        // The stop becomes the start of the next search, which skips it; at the end of the chain n
        // - 1 ends the loop.
        B = e >= n ? n - 1 : e;
    }
    return 0;
}

int ReportProgress(double fraction) { return ReportSectionProgress(fraction); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Pass list

int InitPassList(PassList* list, int32_t n) {
    *list = PassList{};
    return n > 0 ? ReservePassList(list, n) : 0;
}

// With n of 0 or less the list grows by itself: 100 passes first, then 200, 400 and so on. A
// request within the capacity changes nothing, and the capacity is updated after the resize has
// succeeded, so it does not exceed the passes really there.
int ReservePassList(PassList* list, int32_t n) {
    if (n <= 0) n = list->capacity == 0 ? 100 : 2 * list->capacity;
    if (n <= list->capacity) return 0;
    try {
        list->passes.resize(size_t(n));
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    list->capacity = n;
    return 0;
}

void FreePassList(PassList* list) { *list = PassList{}; }

// ---------------------------------------------------------------------------------------
// Depth operations

int RaiseAboveLevel(SectionProfile* P, double level) {
    // Finds the stretches of P above the level on a copy. With the level laid across the copy,
    // what still shows a run class other than the level stands above it; those runs are lifted
    // there, and the raised segments are then put into P. The copy is needed because the level
    // segment itself must not end up in P.
    SectionProfile S;
    InitSectionProfile(&S);
    int rc = CopyProfile(&S, P);
    if (rc >= 0) rc = InsertAcross(&S, level, Attributes(kSourceLevel, kPointZLevel));
    if (rc >= 0) {
        RunTable t;
        for (int r = kRunFace; r <= kRunVertical; ++r) t.Mark(r, kRunAdmit);
        t.Mark(kRunLevel, kRunExclude);
        rc = LiftMatchingRuns(&S, t, 1e9);
    }
    if (rc >= 0) {
        const ProfilePoint raised = Attributes(-1, kPointRaised);
        for (int32_t i : InnerPoints(&S)) {
            if (S.points[i].kind != kPointRaised) continue;
            const int32_t n = S.points[i].next;
            if (n < 0) continue;
            double A[3] = {S.points[i].x, P->position, S.points[i].z};
            double B[3] = {S.points[n].x, P->position, S.points[n].z};
            if ((rc = InsertEnvelopeSegment(P, A, B, raised)) < 0) break;
        }
    }
    FreeSectionProfile(&S);
    if (rc < 0) return rc;
    const double H = CurrentWork()->clearanceHeight;
    // The point that follows a raised stretch is set to the same height, though its kind is not
    // raised: the stretch ends there, and would otherwise slope down to it.
    for (int32_t i : InnerPoints(P)) {
        if (P->points[i].kind != kPointRaised) continue;
        P->points[i].z = H;
        const int32_t n = P->points[i].next;
        if (n >= 0 && P->points[n].kind != kPointRaised) P->points[n].z = H;
    }
    DropProfileIndex(P);
    return 0;
}

// The inserted segment counts as an ordinary face, not as a level, so CutIntoPasses does not stop
// at it and the stretches at the level are machined.
int ClampToLevel(SectionProfile* P, double level) { return InsertAcross(P, level, Attributes(2, kPointFace)); }

// Reduces the chain to steps. Neighbouring points are grouped by whether they come from the rough
// model (source 0), and a group becomes its first point plus a vertical point at the abscissa
// where the next group starts, both at one height. Rough groups drop to the box floor; the others
// rise to the retract height. Points at x 0, 1 and 2 followed by a group starting at 5 become two
// points, at 0 and 5.
int ReduceRoughProfile(SectionProfile* R) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    const double zmin = w->box[2];
    auto innerEnd = [&](int32_t i) {  // i is one of the two closing sentinels
        const int32_t n = R->points[i].next;
        return n < 0 || R->points[n].next < 0;
    };
    int32_t cur = ProfilePointAt(R, 2);
    int32_t stoodOn = cur;  // the last vertical point inserted, else where the walk began
    int rc;
    while (cur >= 0 && !innerEnd(cur)) {
        const bool rough = R->points[cur].source == 0;
        int32_t after = R->points[cur].next;
        double zmax = R->points[cur].z;
        int32_t runLength = 1;
        while (!innerEnd(after) && (R->points[after].source == 0) == rough) {
            zmax = std::max(zmax, R->points[after].z);
            after = R->points[after].next;
            ++runLength;
        }
        // The last segment of the run ends on the next run's first point, so its height counts
        // too, unless it is a closing sentinel.
        if (!innerEnd(after)) zmax = std::max(zmax, R->points[after].z);
        // The first point of the run stays, so a run of 4 loses 3 points and the next run then
        // follows directly.
        for (int32_t r = 1; r < runLength; ++r) RemoveNextProfilePoint(R, cur);
        const double afterX = R->points[R->points[cur].next].x;
        double height = zmin;
        if (rough) {
            SetFloorPoint(&R->points[cur], R->points[cur].x, zmin);
        } else {
            // With a retract mode the lift clears just this run's highest point by RetractZInc;
            // without one it goes to the clearance height.
            height = p->RetractMode != 0 ? zmax + p->RetractZInc : w->clearanceHeight;
            SetRaisedPoint(&R->points[cur], R->points[cur].x, height);
        }
        int32_t pos = cur;
        if ((rc = InsertVerticalPoint(R, &pos, afterX, height)) < 0) return rc;
        stoodOn = pos;
        cur = R->points[pos].next;
    }
    // The walk ends by taking out the point two places after the last one it stood on: the
    // last vertical point then closes the chain with one sentinel after it, and the counted
    // inner points end at the last run's first point.
    if (stoodOn >= 0) {
        const int32_t next = R->points[stoodOn].next;
        if (next >= 0 && R->points[next].next >= 0) RemoveNextProfilePoint(R, next);
    }
    DropProfileIndex(R);
    return 0;
}

// Raises W where there is no rough stock to cut. R is first covered with what bounds the stock
// from below, by Reserved1: 0 takes the flat level, 1 the segments of W; another value uses R as
// it comes. Where the rough model still shows, ReduceRoughProfile leaves floor, elsewhere raised
// segments, and the raised ones are laid into W. R is used up by this.
int ApplyRoughModel(SectionProfile* W, SectionProfile* R, double level) {
    const MachParams* p = CurrentParams();
    int rc = 0;
    if (p->Reserved1 == 0) {
        rc = InsertAcross(R, level, Attributes(kSourceLevel, kPointZLevel));
    } else if (p->Reserved1 == 1) {
        const std::vector<int32_t> inner = InnerPoints(W);
        for (size_t k = 0; k + 1 < inner.size() && rc >= 0; ++k) {
            const ProfilePoint& a = W->points[inner[k]];
            const ProfilePoint& b = W->points[inner[k + 1]];
            // Upright segments have no extent in x and are left out; the neighbouring segments
            // carry their end heights.
            if (std::fabs(b.x - a.x) <= kTol) continue;
            double A[3] = {a.x, W->position, a.z};
            double B[3] = {b.x, W->position, b.z};
            rc = InsertEnvelopeSegment(R, A, B, a);
        }
    }
    if (rc < 0) return rc;
    if ((rc = ReduceRoughProfile(R)) < 0) return rc;
    const std::vector<int32_t> inner = InnerPoints(R);
    for (size_t k = 0; k + 1 < inner.size(); ++k) {
        const ProfilePoint a = R->points[inner[k]];
        const ProfilePoint b = R->points[inner[k + 1]];
        // Floor stretches are where stock remains, so W keeps its own profile there.
        if (std::fabs(b.x - a.x) <= kTol || a.kind == kPointFloor) continue;
        double A[3] = {a.x, W->position, a.z};
        double B[3] = {b.x, W->position, b.z};
        if ((rc = InsertEnvelopeSegment(W, A, B, a)) < 0) return rc;
    }
    return 0;
}

// Places W for depth pass i at a share of the way from the rough profile down to the part. A first
// walk gives both chains a point at the same abscissas, inserting the missing ones by
// interpolation; a second walk can then pair the points by place alone.
int InterpolateRoughProfile(SectionProfile* W, SectionProfile* R, int32_t i) {
    const KernelWork* w = CurrentWork();
    const int32_t N = std::max<int32_t>(w->depthPassCount, 1);
    auto tail = [](const SectionProfile* P, int32_t idx) {
        if (idx < 0) return true;
        const int32_t n = P->points[idx].next;
        return n < 0 || P->points[n].next < 0;
    };
    // On an upright segment the division has no meaning, and the height of its end is taken.
    auto interp = [](const ProfilePoint& a, const ProfilePoint& b, double x) {
        const double dx = b.x - a.x;
        return std::fabs(dx) < 1e-12 ? b.z : a.z + (b.z - a.z) * (x - a.x) / dx;
    };
    int32_t pw = ProfilePointAt(W, 1), cw = ProfilePointAt(W, 2);
    int32_t pr = ProfilePointAt(R, 1), cr = ProfilePointAt(R, 2);
    int rc;
    while (!tail(W, cw) && !tail(R, cr)) {
        const double xw = W->points[cw].x, xr = R->points[cr].x;
        if (std::fabs(xw - xr) <= kTol) {
            pw = cw, cw = W->points[cw].next;
            pr = cr, cr = R->points[cr].next;
        } else if (xw > xr) {
            const double z = interp(W->points[pw], W->points[cw], xr);
            // Attributes belong to the segment that starts at a point, so the new point, which
            // splits the segment from pw, takes over those of pw.
            const ProfilePoint attrs = W->points[pw];
            if ((rc = InsertProfilePoint(W, &pw, xr, z, attrs)) < 0) return rc;
            pr = cr, cr = R->points[cr].next;
        } else {
            const double z = interp(R->points[pr], R->points[cr], xw);
            if ((rc = InsertContactPoint(R, &pr, xw, z)) < 0) return rc;
            pw = cw, cw = W->points[cw].next;
        }
    }
    for (int32_t a = ProfilePointAt(W, 2), b = ProfilePointAt(R, 2); !tail(W, a) && !tail(R, b);
         a = W->points[a].next, b = R->points[b].next) {
        const double rz = R->points[b].z;
        // With the rough at 10, the part at 4 and N = 3, the passes lie at 8, 6 and 4; the last
        // one is the part itself.
        W->points[a].z = rz - (rz - W->points[a].z) * i / N;
    }
    DropProfileIndex(W);
    DropProfileIndex(R);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Passes of one section

int LiftFallOverAndContainment(SectionProfile* W, double H) {
    const MachParams* p = CurrentParams();
    int rc;
    // The modes build on each other: 0 lifts nothing here, 1 admits floor runs, 2 also vertical
    // points, higher ones also edges and vertices. The floor is required as well as admitted, so
    // that a wall or edge away from the floor is not lifted on its own.
    if (p->FallOverSurfMode != 0) {
        RunTable t;
        t.Mark(kRunFloor, kRunAdmit).Mark(kRunFloor, kRunRequire);
        if (p->FallOverSurfMode != 1) t.Mark(kRunVertical, kRunAdmit);
        if (p->FallOverSurfMode != 1 && p->FallOverSurfMode != 2) t.Mark(kRunEdge, kRunAdmit).Mark(kRunVertex, kRunAdmit);
        if ((rc = LiftMatchingRuns(W, t, H)) < 0) return rc;
    }
    // Containment may come from elements of slot 1 or 3 or from a limit in x or y. Here mode 0
    // does not switch the lifting off: it acts like mode 1, and the wider modes add the same
    // classes as above.
    if (HasElements(1) || HasElements(3) || p->UseXYZmin[0] || p->UseXYZmin[1] || p->UseXYZmax[0] ||
        p->UseXYZmax[1]) {
        RunTable t;
        t.Mark(kRunFromContainment, kRunAdmit).Mark(kRunFromContainment, kRunRequire);
        const int m = p->FallOverContMode;
        if (m != 0 && m != 1) t.Mark(kRunVertical, kRunAdmit);
        if (m != 0 && m != 1 && m != 2) t.Mark(kRunEdge, kRunAdmit).Mark(kRunVertex, kRunAdmit);
        if ((rc = LiftMatchingRuns(W, t, H)) < 0) return rc;
    }
    return 0;
}

int BuildSectionPasses(PassList* list, SectionProfile* W, SectionProfile* R, int32_t i, int32_t j) {
    const MachParams* p = CurrentParams();
    KernelWork* w = CurrentWork();
    const int32_t N = w->depthPassCount;
    const double step = w->depthStep;
    // i counts from the top, so the offset falls to 0 on the last pass: with N = 4 and a step of
    // 2.5 it is 7.5, 5, 2.5, 0.
    const double offset = (N - i) * step;
    const double H = w->clearanceHeight;
    const double zmin = w->box[2], zmax = w->box[5];
    int rc = LiftFallOverAndContainment(W, H);
    if (rc < 0) return rc;
    if (p->CrossCut || p->RecutMode == 5) {
        if ((rc = MarkSteepRegions(W, H)) < 0) return rc;
    }
    switch (p->RoughMode) {
    case 0: {
        const double L = zmin + offset;
        // L + step is the level of the previous depth pass; what stands above it was dealt with
        // there and is raised. The clamp comes last, so that the part below L is cut flat at L on
        // this pass, and the last pass follows the part.
        if (i > 1 && (rc = RaiseAboveLevel(W, L + step)) < 0) return rc;
        if (HasElements(0) && (rc = ApplyRoughModel(W, R, L)) < 0) return rc;
        if (N > 1 && i < N && (rc = ClampToLevel(W, L)) < 0) return rc;
        break;
    }
    case 1:
        // In this mode a depth pass is the whole profile moved up by the offset, and what then
        // rises above the top of the box is raised.
        for (int32_t k : InnerPoints(W)) W->points[k].z += offset;
        DropProfileIndex(W);
        if (i < N && (rc = RaiseAboveLevel(W, zmax)) < 0) return rc;
        if (HasElements(0) && (rc = ApplyRoughModel(W, R, zmin)) < 0) return rc;
        break;
    case 2:
        if (HasElements(0)) {
            if ((rc = InterpolateRoughProfile(W, R, i)) < 0) return rc;
        } else if (N > 1) {
            // Without a rough model the top of the box takes its place, with the same division of
            // the height as in InterpolateRoughProfile.
            for (int32_t k : InnerPoints(W)) W->points[k].z = zmax - i * (zmax - W->points[k].z) / N;
            DropProfileIndex(W);
        }
        break;
    default: break;
    }
    // Smoothing and pruning change the points of the chain, so they come before CutIntoPasses
    // copies them.
    if (p->SmoothBorder) SmoothBorderPoints(W);
    PruneProfile(W);
    return CutIntoPasses(list, W, j);
}

// ---------------------------------------------------------------------------------------
// Ordering

void OrderPasses(PassList* list) {
    // Links the passes into the order they are run in and settles their directions. Without
    // OptimPath the built order stands, zigzagging by section when LaceMode is 0; with it, the
    // nearest unvisited pass is taken step by step. The passes must be listed section by section.
    const MachParams* p = CurrentParams();
    const int32_t count = list->count;
    if (count <= 0) return;
    std::vector<ParallelPass>& P = list->passes;
    list->first = 0;
    if (!p->OptimPath) {
        if (p->LaceMode != 0) return;
        P[0].direction = 1;
        for (int32_t k = 1; k < count; ++k)
            P[size_t(k)].direction = P[size_t(k)].section == P[size_t(k - 1)].section ? P[size_t(k - 1)].direction
                                                                                       : -P[size_t(k - 1)].direction;
        // Passes of a section are listed by rising x, so those run backwards must also be visited
        // in reverse. Directions flip with the section, hence a run of -1 is one section: if 2, 3
        // and 4 are such a run, the links become 1, 4, 3, 2, 5. Pass 0 runs forwards and stays
        // first.
        for (int32_t k = 0; k < count;) {
            if (P[size_t(k)].direction != -1) {
                ++k;
                continue;
            }
            int32_t e = k;
            while (e + 1 < count && P[size_t(e + 1)].direction == -1) ++e;
            if (e > k) {
                for (int32_t m = k + 1; m <= e; ++m) P[size_t(m)].next = m - 1;
                P[size_t(k)].next = e + 1 < count ? e + 1 : -1;
                if (k > 0) P[size_t(k - 1)].next = e;
            }
            k = e + 1;
        }
        return;
    }
    // The links made while cutting follow the list and would survive here, so they are cleared
    // along with the marks.
    for (int32_t k = 0; k < count; ++k) {
        P[size_t(k)].next = -1;
        P[size_t(k)].visited = 0;
    }
    int32_t cur = 0;
    if (P[0].direction == 0) P[0].direction = 1;
    P[0].visited = 1;
    for (int32_t step = 1; step < count; ++step) {
        ParallelPass& c = P[size_t(cur)];
        const double ex = c.direction == 1 ? c.points[size_t(2 * (c.pointCount - 1))] : c.points[0];
        const double ev = c.position;
        double best = 1e10, bestWeight = 1;
        int32_t next = -1, newDir = 1;
        auto consider = [&](int32_t k, double factor) {
            const ParallelPass& q = P[size_t(k)];
            if (q.visited) return;
            // The distance is weighted by how many sections are jumped, at least 1. A pass one
            // section on at distance 3 scores 3 and beats one two sections on at distance 2, which
            // scores 4.
            double weight = std::abs(q.section - c.section);
            if (weight == 0) weight = 1;
            weight *= factor;
            // A pass open in direction may be entered at either end; a fixed one at its own start
            // alone.
            if (q.direction != -1) {
                const double d = std::hypot(q.points[0] - ex, q.position - ev);
                if (d * weight < best * bestWeight) best = d, bestWeight = weight, next = k, newDir = 1;
            }
            if (q.direction != 1) {
                const double d = std::hypot(q.points[size_t(2 * (q.pointCount - 1))] - ex, q.position - ev);
                if (d * weight < best * bestWeight) best = d, bestWeight = weight, next = k, newDir = -1;
            }
        };
        // The distance across the sections is a lower bound of the whole distance, so the scan
        // stops once it exceeds the best found. This relies on positions moving steadily away
        // along the list.
        for (int32_t k = cur + 1; k >= 1 && k <= count - 1; ++k) {
            if (std::fabs(P[size_t(k)].position - ev) > best) break;
            consider(k, 1.0);
        }
        if (p->LaceMode == 0)
            for (int32_t k = cur - 1; k >= 1 && k <= count - 1; --k) {
                if (std::fabs(P[size_t(k)].position - ev) > best) break;
                // Turning back costs a tenth more, so that of two equally near passes the one
                // ahead wins. Pass 0 need not be scanned, as the tour starts there.
                consider(k, 1.1);
            }
        // Nothing within reach of the scans: take up the first pass left over in list order. With
        // a fixed lace this is how passes behind the current one are reached.
        if (next < 0) {
            for (int32_t k = 0; k < count; ++k)
                if (!P[size_t(k)].visited) {
                    next = k;
                    break;
                }
            if (next < 0) break;
            // A pass fixed to one direction keeps it.
            newDir = P[size_t(next)].direction != 0 ? P[size_t(next)].direction : 1;
        }
        c.next = next;
        cur = next;
        P[size_t(cur)].direction = newDir;
        P[size_t(cur)].visited = 1;
    }
}

// ---------------------------------------------------------------------------------------
// Strategy

int ComputeDepthPasses(int32_t* count, double* step) {
    // A given number of passes wins over MaxDepth, and a negative RoughMode gives one pass.
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    if (!p || !w) return SetKernelError(kKernelErrArgs);
    const double range = w->box[5] - w->box[2];
    int32_t N = 1;
    if (p->RoughMode >= 0) {
        if (p->NbPasses > 0) {
            N = p->NbPasses;
        } else {
            // MaxDepth 0 would divide by zero: no finite number of depth passes.
            if (!(p->MaxDepth > 0) || !std::isfinite(range)) return SetKernelError(kKernelErrArgs);
            // A range of 10 with MaxDepth 3 gives 4 passes of 2.5. An exact multiple gets one more
            // as well: 9 gives 4 passes of 2.25, so the step stays below MaxDepth.
            const double n = std::trunc(range / p->MaxDepth) + 1;
            // The test is written so that a NaN fails it too, and the upper bound comes before the
            // conversion, which is undefined for a value that does not fit.
            if (!(n >= 1) || n > double(INT32_MAX)) return SetKernelError(kKernelErrArgs);
            N = int32_t(n);
        }
    }
    *count = N;
    *step = range / N;
    return 0;
}

int BuildParallelPassesImpl() {
    KernelWork* w = CurrentWork();
    ProgressState* progress = CurrentProgress();
    if (!w || !CurrentParams()) return SetKernelError(kKernelErrArgs);
    SectionSet* surf = CurrentDirectionSet(2);
    SectionSet* cont = CurrentDirectionSet(1);
    SectionSet* rough = CurrentDirectionSet(0);
    const bool hasCont = HasElements(1), hasRough = HasElements(0);
    int32_t N = 1;
    double step = 0;
    int rc = ComputeDepthPasses(&N, &step);
    if (rc < 0) return rc;
    // BuildSectionPasses and InterpolateRoughProfile read both values from here.
    w->depthPassCount = N;
    w->depthStep = step;
    if ((rc = EnsureSectionProfiles(surf)) < 0) return rc;
    if (hasCont && (rc = EnsureSectionProfiles(cont)) < 0) return rc;
    if (hasRough && (rc = EnsureSectionProfiles(rough)) < 0) return rc;

    SectionProfile W, R;
    InitSectionProfile(&W);
    InitSectionProfile(&R);
    PassList list;
    rc = InitPassList(&list, surf->count);
    if (rc >= 0 && N > 1) {
        // Several depth passes get a progress phase of their own, if one is left, reported as the
        // share of depths done.
        if (progress && progress->currentPhase + 1 < kProgressMaxPhases) {
            ++progress->currentPhase;
            progress->fraction = 0;
        }
        rc = ReportProgress(0);
    }
    for (int32_t i = 1; i <= N && rc >= 0; ++i) {
        if (N > 1 && i > 1 && (rc = ReportProgress(double(i - 1) / N)) < 0) break;
        // The count alone is reset, so the storage of the passes is used again at the next depth.
        list.count = 0;
        if (i > 1 && (rc = EmitPathSeparator(kSeparatorDepthPass)) < 0) break;
        for (int32_t j = 0; j < surf->count && rc >= 0; ++j) {
            // The depth operations alter W and R in place, so both are copied afresh from the
            // section sets for each depth.
            if ((rc = CopyProfile(&W, &surf->sections[j])) < 0) break;
            if (hasCont && j < cont->count && (rc = MergeSectionProfileInto(&cont->sections[j], &W)) < 0) break;
            if (hasRough && j < rough->count) {
                if ((rc = CopyProfile(&R, &rough->sections[j])) < 0) break;
                // Containment is already in W, so R receives the part and the containment
                // together. Points of source 0 in it then tell where the rough model shows.
                if ((rc = MergeSectionProfileInto(&W, &R)) < 0) break;
            }
            // Four of the linked points are sentinels, so more than 5 means at least two inner
            // points, the least that makes a segment.
            if (W.linkedCount > 5) rc = BuildSectionPasses(&list, &W, &R, i, j);
        }
        if (rc < 0) break;
        if (list.count > 0) {
            OrderPasses(&list);
            rc = EmitPasses(&list);
        }
    }
    if (rc >= 0 && N > 1) rc = ReportProgress(1.0);
    // Failures inside the loops break out to this place instead of returning, so that the profiles
    // and the list are released on that path too.
    FreeSectionProfile(&W);
    FreeSectionProfile(&R);
    FreePassList(&list);
    return rc < 0 ? rc : 0;
}

}  // namespace kernel
