#include "kernel/core/ProfileMerge.h"

#include <cmath>
#include <vector>

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionEnvelope.h"

namespace kernel {

namespace {

constexpr double kEps = 0.0001;

// Indices of the interior edges' start points (list positions 2 .. linked count - 4) whose
// two ends differ in abscissa. Collected first so that inserting into the same profile can
// never disturb the walk.
std::vector<int32_t> InteriorEdgeStarts(const SectionProfile* p) {
    std::vector<int32_t> out;
    if (!p || p->linkedCount <= 5 || !p->points) return out;
    const int32_t lastStart = p->linkedCount - 4;
    int32_t i = 0;
    for (int32_t k = 0; i >= 0 && k <= lastStart; ++k, i = p->points[i].next) {
        const int32_t n = p->points[i].next;
        if (n < 0) break;
        if (k >= 2 && std::fabs(p->points[n].x - p->points[i].x) > kEps) out.push_back(i);
    }
    return out;
}

template <class Filter, class Attr>
int MergeEdges(const SectionProfile* from, SectionProfile* into, Filter keep, Attr attributes, bool raise) {
    const std::vector<int32_t> starts = InteriorEdgeStarts(from);
    // Copy the edges first: `into` may be `from` in no caller, but the data must not move
    // under us when it is.
    struct Edge {
        double x0, z0, x1, z1;
        ProfilePoint attr;
    };
    std::vector<Edge> edges;
    edges.reserve(starts.size());
    for (int32_t i : starts) {
        const ProfilePoint& s = from->points[i];
        const ProfilePoint& e = from->points[s.next];
        if (!keep(s)) continue;
        edges.push_back({s.x, raise ? 1e9 : s.z, e.x, raise ? 1e9 : e.z, attributes(s)});
    }
    for (Edge& e : edges) {
        double A[3] = {e.x0, from->position, e.z0};
        double B[3] = {e.x1, from->position, e.z1};
        int rc = InsertEnvelopeSegment(into, A, B, e.attr);
        if (rc < 0) return rc;
    }
    return 0;
}

ProfilePoint MarksCleared(const ProfilePoint& s) {
    ProfilePoint a = s;
    a.crossMark = 0;
    a.restMark = 0;
    return a;
}

}  // namespace

int MergeSectionProfileInto(const SectionProfile* from, SectionProfile* into) {
    if (!from || !into) return SetKernelError(kKernelErrArgs);
    return MergeEdges(
        from, into, [](const ProfilePoint& s) { return s.kind != kPointFloor; }, MarksCleared, false);
}

int MergeSectionSetRangeInto(SectionSet* from, SectionSet* into, int32_t first, int32_t end) {
    if (!from || !into || first < 0 || end > from->count || end > into->count) return SetKernelError(kKernelErrArgs);
    for (int32_t i = first; i < end; ++i) {
        int rc = MergeSectionProfileInto(&from->sections[i], &into->sections[i]);
        if (rc < 0) return rc;
    }
    return 0;
}

int MergeSectionSetInto(SectionSet* from, SectionSet* into) {
    if (!from || !into) return SetKernelError(kKernelErrArgs);
    return MergeSectionSetRangeInto(from, into, 0, into->count);
}

int MergeSectionProfilesBothWays(SectionProfile* a, SectionProfile* b) {
    if (!a || !b) return SetKernelError(kKernelErrArgs);
    int rc = MergeEdges(
        a, b, [](const ProfilePoint& s) { return s.kind != kPointFloor; }, MarksCleared, false);
    if (rc < 0) return rc;
    return MergeEdges(
        b, a, [](const ProfilePoint& s) { return s.kind != kPointFloor && s.source == 1; }, MarksCleared, true);
}

int InsertLevelSegment(SectionProfile* a, SectionProfile* b, double z) {
    if (!a || !b) return SetKernelError(kKernelErrArgs);
    if (b->linkedCount >= 6) {
        const KernelWork* w = CurrentWork();
        const double R = w ? w->effRadius : 0;
        const int32_t p1 = ProfilePointAt(b, 1), pl = ProfilePointAt(b, b->linkedCount - 2);
        ProfilePoint attr;
        attr.source = 10;
        attr.entity = -1;
        attr.kind = kPointZLevel;
        double A[3] = {b->points[p1].x - R, b->position, z};
        double B[3] = {b->points[pl].x + R, b->position, z};
        int rc = InsertEnvelopeSegment(b, A, B, attr);
        if (rc < 0) return rc;
    }
    return MergeEdges(
        b, a, [](const ProfilePoint& s) { return s.source == 10; }, MarksCleared, true);
}

int MergeEntityProfileInto(SectionProfile* into, const SectionProfile* scratch, int slot, int entity) {
    if (!into || !scratch) return SetKernelError(kKernelErrArgs);
    return MergeEdges(
        scratch, into, [slot](const ProfilePoint& s) { return s.kind != kPointFloor && s.source == slot; },
        [slot, entity](const ProfilePoint& s) {
            ProfilePoint a = s;
            a.source = int16_t(slot);
            a.entity = int16_t(entity);
            a.restMark = 0;
            return a;
        },
        false);
}

int MergeEntitySectionsInto(SectionSet* set, const SectionSet* scratch, int32_t first, int32_t end, int slot,
                            int entity) {
    if (!set || !scratch || first < 0 || end > set->count || end - first > scratch->count)
        return SetKernelError(kKernelErrArgs);
    for (int32_t i = first; i < end; ++i) {
        int rc = MergeEntityProfileInto(&set->sections[i], &scratch->sections[i - first], slot, entity);
        if (rc < 0) return rc;
    }
    return 0;
}

double ProfilePointLineDistance(const ProfilePoint& p, const ProfilePoint& a, const ProfilePoint& b) {
    const double dx = b.x - a.x, dz = b.z - a.z;
    const double l2 = dx * dx + dz * dz;
    if (l2 < 1e-5) return std::hypot(p.x - a.x, p.z - a.z);
    return std::fabs((p.x - a.x) * dz - (p.z - a.z) * dx) / std::sqrt(l2);
}

int RemoveCollinearPoints(SectionProfile* profile) {
    if (!profile || profile->linkedCount <= 5) return 0;
    const MachParams* prm = CurrentParams();
    const double tol = prm ? prm->CHTol : 0.01;
    int32_t p = ProfilePointAt(profile, 2);
    int32_t counter = 2;
    while (p >= 0 && counter < profile->linkedCount - 5) {
        ProfilePoint* pts = profile->points;
        const int32_t q = pts[p].next;
        if (q < 0) break;
        const int32_t n = pts[q].next;
        if (n < 0 || pts[n].next < 0) break;
        if (ProfilePointLineDistance(pts[n], pts[p], pts[q]) < tol) RemoveNextProfilePoint(profile, p);
        p = pts[p].next;
        ++counter;
    }
    return 0;
}

}  // namespace kernel

namespace kernel {
void CleanSectionSetProfiles(SectionSet* set) {
    if (!set) return;
    for (int32_t i = 0; i < set->count; ++i) CleanSectionProfile(&set->sections[i]);
}
int CleanSectionProfile(SectionProfile*) { return 0; }
}  // namespace kernel
