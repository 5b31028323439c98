/*
 * Lays a vertical section over each usable segment of an XY polyline, has the slicer fill in the
 * profiles, flattens them into one list of world points and sends that list to the point emitter.
 * Data goes from SectionsAlongPolyline through the caller's set to CollectPolylineToolpath, which
 * frees the set and leaves its points in the module list; EmitPolylineToolpath thins that list in
 * place and emits it. The progress span has to be set before slicing and the approach height
 * before emission, because both are read from module state.
 */
#include "kernel/strategies/PolylineSections.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kernel/core/GeomModel.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/ProfileMerge.h"
#include "kernel/core/SectionEnvelope.h"
#include "kernel/core/SectionSlicing.h"
#include "kernel/strategies/PointEmitter.h"

namespace kernel {

namespace {

// Serves as the shortest XY segment that makes a section, the distance within which list points
// coincide, the slack before a path counts as turning back, and the margin under the clearance
// height.
constexpr double kTol = 0.0001;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

PolylineToolpath g_list;
// Progress for the whole slicing; SectionsAlongPolyline divides it between the surface and
// containment models.
double g_progressSpan = 0;
double g_approachHeight = 0;

// The pointer is good only until the next append, which may reallocate the vector.
double* ListPoint(PolylineToolpath& list, int32_t i) { return &list.points[size_t(i) * 4]; }

// The vector's size runs ahead of the list because it grows by doubling, so `count` alone tells
// how many points are valid.
void AppendListPoint(PolylineToolpath& list, double x, double y, double z) {
    const size_t at = size_t(list.count) * 4;
    if (list.points.size() < at + 4) list.points.resize(std::max<size_t>(at + 4, list.points.size() * 2));
    list.points[at] = x;
    list.points[at + 1] = y;
    list.points[at + 2] = z;
    list.points[at + 3] = 0;
    ++list.count;
}

}  // namespace

PolylineToolpath& CurrentPolylineToolpath() { return g_list; }

void ClearPolylineToolpath() {
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    g_list.count = 0;
    std::vector<double>().swap(g_list.points);
}

void SetPolylineProgressSpan(double span) { g_progressSpan = span; }
double PolylineProgressSpan() { return g_progressSpan; }
void SetPolylineApproachHeight(double z) { g_approachHeight = z; }
double PolylineApproachHeight() { return g_approachHeight; }

// ---------------------------------------------------------------------------------------
// Sections

int MergeContainmentSurfaces(SectionSet* set, double span) {
    // The scratch set takes over the planes but not the results: each copied section is put back
    // to not computed, so that slicing with model slot 1 fills it from the containment model
    // alone. A negative rc skips every later step yet still reaches FreeSectionSet.
    SectionSet scratch;
    InitSectionSet(&scratch);
    scratch.modelSlot = 1;
    int rc = ReserveSectionSet(&scratch, set->count);
    if (rc >= 0) rc = CopySectionSetRange(&scratch, set, 0, set->count);
    for (int32_t i = 0; rc >= 0 && i < scratch.count; ++i) {
        SectionProfile& s = scratch.sections[i];
        s.state = kSectionNotComputed;
        s.dumpOffset = -1;
        rc = ResetSectionProfile(&scratch, &s);
    }
    if (rc >= 0) rc = ClipSectionsByContainmentStrings(&scratch, 0, scratch.count);
    if (rc >= 0) rc = ClipSectionsByLimits(&scratch, 0, scratch.count);
    if (rc >= 0) {
        SetSectionProgressSpan(span);
        rc = ComputeSectionProfiles(&scratch);
    }
    if (rc >= 0) rc = MergeSectionSetInto(&scratch, set);
    FreeSectionSet(&scratch);
    return rc < 0 ? rc : 0;
}


int SectionsAlongPolyline(SectionSet* set, const double* points, int32_t count, bool floor) {
    GeomModel* models = CurrentModels();
    if (!set || !models || !CurrentWork() || count < 0 || (count > 0 && !points))
        return SetKernelError(kKernelErrArgs);
    // Whatever the set held is dropped first. After a later failure the set is not freed here, so
    // that stays with the caller.
    FreeSectionSet(set);
    set->modelSlot = 2;
    set->direction = 4;
    set->angle = 0;
    set->count = 0;
    for (double& v : set->xyBox) v = 0;
    int rc;
    // One section per segment is the upper limit; skipped segments leave reserved sections unused.
    // With fewer than two points nothing is reserved and the loop does not run.
    if (count >= 2 && (rc = ReserveSectionSet(set, count - 1)) < 0) return rc;

    // Source 2 marks floor points as surface contacts. Source 1 would make
    // PolylineProfilePointBlocked treat them as containment and lift the tool over them.
    ProfilePoint floorProto = ContactPointPrototype();
    floorProto.source = 2;
    floorProto.entity = -1;
    floorProto.kind = kPointFace;
    for (int32_t k = 0; k + 1 < count; ++k) {
        const double* p = points + size_t(k) * 3;
        const double* q = p + 3;
        double dx = q[0] - p[0], dy = q[1] - p[1];
        const double length = std::hypot(dx, dy);
        // Also refuses non-finite points: they make no section rather than a poisoned one.
        if (!(length >= kTol) || !std::isfinite(length) || !std::isfinite(p[2]) || !std::isfinite(q[2])) continue;
        dx /= length;
        dy /= length;
        // acos covers only 0 to 180 degrees, so the sign of dy picks the other half turn: a
        // segment pointing along -Y gives 90, then 360 - 90 = 270. The clamp guards against a
        // rounded dx just beyond 1, for which acos returns NaN.
        double angle = std::acos(std::clamp(dx, -1.0, 1.0)) / kDeg;
        if (dy < 0) angle = 360 - angle;
        SectionProfile& s = set->sections[set->count];
        s.direction = 3;
        s.angle = angle;
        // Start and end are distances along the segment's direction, position is the signed offset
        // across it. From (10, 0) to (10, 5) the direction is (0, 1), giving start 0, end 5 and
        // position -10. The end is always the larger, by the segment's length.
        s.absStart = dx * p[0] + dy * p[1];
        s.absEnd = dx * q[0] + dy * q[1];
        s.position = dx * p[1] - dy * p[0];
        s.state = kSectionNotComputed;
        s.dumpOffset = -1;
        s.largestSlope = 0;
        s.xyBox[0] = std::min(p[0], q[0]);
        s.xyBox[1] = std::min(p[1], q[1]);
        s.xyBox[2] = std::max(p[0], q[0]);
        s.xyBox[3] = std::max(p[1], q[1]);
        ++set->count;
        if ((rc = ResetSectionProfile(set, &s)) < 0) return rc;
        if (floor) {
            // The segment itself is a surface contact: the profile never goes below the polyline.
            double a[3] = {s.absStart, s.position, p[2]};
            double b[3] = {s.absEnd, s.position, q[2]};
            if ((rc = InsertEnvelopeSegment(&s, a, b, floorProto)) < 0) return rc;
        }
    }
    // When every segment was too short or not finite, the empty set is a success and nothing is
    // sliced.
    if (set->count == 0) return 0;
    UpdateSectionSetExtremes(set);

    if ((rc = ClipSectionsByContainmentStrings(set, 0, set->count)) < 0) return rc;
    if ((rc = ClipSectionsByLimits(set, 0, set->count)) < 0) return rc;

    // Doubles keep the shares fractional. With 300 surfaces, 100 containment entities and a span
    // of 80, the first slicing gets 60 and the merge below 20. Without containment entities the
    // division is skipped, which also avoids 0 / 0.
    const double surfaces = models[2].entityCount;
    const double containers = models[1].entityCount;
    double span = g_progressSpan;
    if (containers > 0) span *= surfaces / (surfaces + containers);
    SetSectionProgressSpan(span);
    if ((rc = ComputeSectionProfiles(set)) < 0) return rc;

    if (containers > 0) {
        if ((rc = MergeContainmentSurfaces(set, g_progressSpan * containers / (surfaces + containers))) < 0)
            return rc;
    }
    return 0;
}

int ProfileAlongPolylineService(SectionSet* set, const double* points, int32_t count, int argument) {
    return SectionsAlongPolyline(set, points, count, argument != 0);
}

// ---------------------------------------------------------------------------------------
// Collection

int PolylineProfileChain(const SectionProfile& profile, std::vector<int32_t>* chain) {
    chain->clear();
    // A profile without linked points gives an empty chain and success, so callers simply find
    // nothing to walk.
    if (profile.linkedCount <= 0 || !profile.points) return 0;
    try {
        chain->reserve(size_t(profile.linkedCount));
        // A broken link could loop: never walk more points than the profile holds.
        for (int32_t i = 0; i >= 0 && i < profile.pointCapacity && int32_t(chain->size()) < profile.linkedCount;
             i = profile.points[i].next)
            chain->push_back(i);
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    return 0;
}

bool PolylineProfilePointBlocked(const SectionProfile& profile, const std::vector<int32_t>& chain, size_t k) {
    // Neighbours are looked up through the chain, since the order of the points array need not be
    // the order along the profile.
    const ProfilePoint& p = profile.points[chain[k]];
    if (p.source == 1) return true;
    if (p.kind != kPointVertical) return false;
    if (k > 0 && profile.points[chain[k - 1]].source == 1) return true;
    return k + 1 < chain.size() && profile.points[chain[k + 1]].source == 1;
}

int CollectPolylineToolpath(SectionSet* set) {
    const KernelWork* w = CurrentWork();
    if (!set || !w) {
        FreeSectionSet(set);
        return SetKernelError(kKernelErrArgs);
    }
    const double h = w->clearanceHeight;
    g_list.count = 0;
    int rc = 0;
    try {
        int64_t need = 0;
        // Each inner point adds at most two list points, itself and one at the clearance height,
        // hence the factor 2 in the reservation below. The 4 leaves out two points at either end.
        for (int32_t k = 0; k < set->count; ++k) need += std::max(0, set->sections[k].linkedCount - 4);
        g_list.points.clear();
        g_list.points.reserve(size_t(2 * need) * 4);
        std::vector<int32_t> chain;
        // Tells whether the path is at the clearance height, and carries over from one section to
        // the next. With h = 50, open points at z 10 and 12 followed by blocked ones at 15 and 16
        // give z 50, 10, 12, 15, 50: the first blocked point is still reached before the lift, the
        // second adds nothing.
        bool lifted = true;
        for (int32_t k = 0; k < set->count && rc >= 0; ++k) {
            const SectionProfile& sec = set->sections[k];
            if ((rc = PolylineProfileChain(sec, &chain)) < 0) break;
            const double c = std::cos(sec.angle * kDeg), s = std::sin(sec.angle * kDeg);
            // The first inner point of every later section repeats the end of the previous one;
            // the last two points are the far sentinels.
            const size_t from = k == 0 ? 2 : 3;
            for (size_t i = from; i + 2 < chain.size(); ++i) {
                const ProfilePoint& p = sec.points[chain[i]];
                // Reverses the projection made when the section was laid: at angle 90 and position
                // -10, a profile point with x 3 lands on world (10, 3).
                const double x = c * p.x - s * sec.position, y = c * sec.position + s * p.x;
                if (PolylineProfilePointBlocked(sec, chain, i)) {
                    if (!lifted) {
                        AppendListPoint(g_list, x, y, p.z);
                        AppendListPoint(g_list, x, y, h);
                        lifted = true;
                    }
                } else {
                    if (lifted) {
                        AppendListPoint(g_list, x, y, h);
                        lifted = false;
                    }
                    AppendListPoint(g_list, x, y, p.z);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        rc = SetKernelError(kKernelErrMemory);
    }
    // The set is consumed on success and failure alike, and a failure also empties the list so
    // that no partial path can be emitted.
    FreeSectionSet(set);
    if (rc < 0) g_list.count = 0;
    return rc < 0 ? rc : 0;
}

// ---------------------------------------------------------------------------------------
// Thinning and emission

int ThinPolylinePoints(PolylineToolpath* list, double tolerance) {
    if (!list || list->count < 2) return 0;
    const int32_t n = list->count;
    auto P = [&](int32_t i) { return ListPoint(*list, i); };
    auto dist = [](const double* a, const double* b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); };
    // From each kept point `a`, the first distinct point fixes a direction, and the run extends
    // while later points stay within tolerance of that line; only its last point is kept. With
    // tolerance 0.01, the points (0,0), (1,0), (2,0.005), (3,0.02) at equal z keep (0,0) and
    // (2,0.005), then go on from there.
    int32_t kept = 1;  // the first point stays
    int32_t a = 0;
    for (;;) {
        // Points coinciding with the anchor are passed over, since a zero-length direction would
        // make the divisions by vl meaningless. If nothing distinct follows, the rest of the list
        // is dropped.
        int32_t i = a + 1;
        while (i < n && !(dist(P(i), P(a)) > kTol)) ++i;
        if (i >= n) break;
        const double* A = P(a);
        const double v[3] = {P(i)[0] - A[0], P(i)[1] - A[1], P(i)[2] - A[2]};
        const double vl = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        double along = vl;
        int32_t j = i;
        while (j + 1 < n) {
            const double* Q = P(j + 1);
            const double d[3] = {Q[0] - A[0], Q[1] - A[1], Q[2] - A[2]};
            const double cx = v[1] * d[2] - v[2] * d[1], cy = v[2] * d[0] - v[0] * d[2], cz = v[0] * d[1] - v[1] * d[0];
            if (!(std::sqrt(cx * cx + cy * cy + cz * cz) / vl <= tolerance)) break;
            // A path that turns back along the same line keeps its turning point: dropping it
            // would cut the way out and back away.
            const double t = (d[0] * v[0] + d[1] * v[1] + d[2] * v[2]) / vl;
            if (t < along - kTol) break;
            along = std::max(along, t);
            ++j;
        }
        // Compacting in place works because `kept` never exceeds `j`, so only points already dealt
        // with are overwritten.
        if (kept != j) std::copy(P(j), P(j) + 4, P(kept));
        ++kept;
        a = j;
    }
    list->count = kept;
    return 0;
}

int EmitPolylineToolpath() {
    const MachParams* p = CurrentParams();
    KernelWork* w = CurrentWork();
    if (!p || !w) return SetKernelError(kKernelErrArgs);
    ThinPolylinePoints(&g_list, p->CHTol);
    // Lifted points lie exactly at the clearance height, so the margin keeps them out of the runs
    // and makes them the separators between runs.
    const double high = w->clearanceHeight - kTol;
    const double approach = g_approachHeight;
    // The list holds world coordinates: the emitter must pass them unchanged.
    const int16_t direction = w->direction;
    const double angle = w->angle;
    double rot[4];
    std::copy(w->rot, w->rot + 4, rot);
    SetWorkingDirection(0, 0);

    const int32_t n = g_list.count;
    auto low = [&](int32_t i) { return ListPoint(g_list, i)[2] < high; };
    int rc = 0;
    int32_t i = 0;
    // Each pass handles one run. With clearance 50 and approach 20, list heights 50, 10, 12, 50
    // are sent as rapid to 20, plunge to 10, cut to 12 and rapid to 20.
    while (rc >= 0) {
        while (i < n && !low(i)) ++i;
        if (i >= n) break;
        const double* P = ListPoint(g_list, i);
        if ((rc = SetFeedKind(kFeedRapid)) < 0) break;
        if ((rc = EmitToolpathPoint(P[0], P[1], approach)) < 0) break;
        if ((rc = SetFeedKind(kFeedPlunge)) < 0) break;
        if ((rc = EmitToolpathPoint(P[0], P[1], P[2])) < 0) break;
        if ((rc = SetFeedKind(kFeedCut)) < 0) break;
        // Set before the inner loop so that a run of a single point still has a place to rise
        // from.
        int32_t last = i++;
        for (; i < n && low(i); last = i++) {
            const double* Q = ListPoint(g_list, i);
            if ((rc = EmitToolpathPoint(Q[0], Q[1], Q[2])) < 0) break;
        }
        if (rc < 0) break;
        const double* L = ListPoint(g_list, last);
        if ((rc = SetFeedKind(kFeedRapid)) < 0) break;
        rc = EmitToolpathPoint(L[0], L[1], approach);
    }
    // Every exit from the loop, failed or not, comes through here, so the caller gets back its
    // direction, angle and exact rotation values.
    w->direction = direction;
    w->angle = angle;
    std::copy(rot, rot + 4, w->rot);
    return rc < 0 ? rc : 0;
}

}  // namespace kernel
