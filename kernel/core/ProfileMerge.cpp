/*
 * Merges section profiles by inserting the interior edges of one into another as envelope
 * segments, and cleans profiles in place. The merge functions differ in the filter, attribute
 * change and height they hand to MergeEdges, which does the inserting. A profile is a linked list
 * whose points carry the attributes of the edge starting there, so edges are chosen by their start
 * point. Profiles of five or fewer linked points have no interior edge and are neither merged from
 * nor cleaned. Merging passes on negative error codes, while cleaning returns 0.
 */
#include "kernel/core/ProfileMerge.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionEnvelope.h"

namespace kernel {

namespace {

// Edges whose ends are no further apart in abscissa than this count as vertical and are not
// merged.
constexpr double kEps = 0.0001;

// Indices of the interior edges' start points (list positions 2 .. linked count - 4) whose
// two ends differ in abscissa. Collected first so that inserting into the same profile can
// never disturb the walk.
std::vector<int32_t> InteriorEdgeStarts(const SectionProfile* p) {
    std::vector<int32_t> out;
    if (!p || p->linkedCount <= 5 || !p->points) return out;
    // With 6 linked points this is 2, so exactly one edge qualifies, from position 2 to position
    // 3.
    const int32_t lastStart = p->linkedCount - 4;
    // Array index 0 is the head of the list; from there on only the next links give the order.
    int32_t i = 0;
    for (int32_t k = 0; i >= 0 && k <= lastStart; ++k, i = p->points[i].next) {
        const int32_t n = p->points[i].next;
        if (n < 0) break;
        if (k >= 2 && std::fabs(p->points[n].x - p->points[i].x) > kEps) out.push_back(i);
    }
    return out;
}

// Inserts the edges of from whose start point passes keep, with the attributes that attributes()
// derives from that point. A failed insertion ends the merge at once, and edges already inserted
// stay in the target.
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
        // A raised edge keeps its abscissa range and attributes but goes in at height 1e9 instead
        // of its own z.
        edges.push_back({s.x, raise ? 1e9 : s.z, e.x, raise ? 1e9 : e.z, attributes(s)});
    }
    for (Edge& e : edges) {
        // Both ends take the position of from; nothing here checks that into lies at the same
        // position.
        double A[3] = {e.x0, from->position, e.z0};
        double B[3] = {e.x1, from->position, e.z1};
        int rc = InsertEnvelopeSegment(into, A, B, e.attr);
        if (rc < 0) return rc;
    }
    return 0;
}

// Source, entity and kind travel with the edge, while the cross and rest marks start again at 0 in
// the target.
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

// Sections are paired by index over first to end - 1. The whole range is checked against both sets
// before any section changes, and an empty range returns 0.
int MergeSectionSetRangeInto(SectionSet* from, SectionSet* into, int32_t first, int32_t end) {
    if (!from || !into || first < 0 || end > from->count || end > into->count) return SetKernelError(kKernelErrArgs);
    for (int32_t i = first; i < end; ++i) {
        int rc = MergeSectionProfileInto(&from->sections[i], &into->sections[i]);
        if (rc < 0) return rc;
    }
    return 0;
}

// The count of into sets the range, so a from with fewer sections is an error, and surplus
// sections of from are ignored.
int MergeSectionSetInto(SectionSet* from, SectionSet* into) {
    if (!from || !into) return SetKernelError(kKernelErrArgs);
    return MergeSectionSetRangeInto(from, into, 0, into->count);
}

// The order matters: the way back reads b after a's edges have gone in. Edges of source 1 found in
// b by then are inserted into a at height 1e9, whichever profile they came from.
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
    // A shorter b gets no level segment, and the merge below then finds no interior edges in it,
    // so a stays unchanged too.
    if (b->linkedCount >= 6) {
        const KernelWork* w = CurrentWork();
        const double R = w ? w->effRadius : 0;
        const int32_t p1 = ProfilePointAt(b, 1), pl = ProfilePointAt(b, b->linkedCount - 2);
        ProfilePoint attr;
        attr.source = 10;
        attr.entity = -1;
        attr.kind = kPointZLevel;
        // The segment overhangs the outer points by the effective radius: with points at 0 and 50
        // and R = 5 it runs from -5 to 55.
        double A[3] = {b->points[p1].x - R, b->position, z};
        double B[3] = {b->points[pl].x + R, b->position, z};
        int rc = InsertEnvelopeSegment(b, A, B, attr);
        if (rc < 0) return rc;
    }
    // Reading the level edges back from b, rather than using the whole segment, raises a just
    // where b holds source 10 edges after the insertion.
    return MergeEdges(
        b, a, [](const ProfilePoint& s) { return s.source == 10; }, MarksCleared, true);
}

// Takes over the scratch edges of one source slot and stamps them with the given entity. The cross
// mark is kept here, unlike in the other merges; the rest mark is reset.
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
        // Scratch section 0 belongs to section first: with first = 10 and end = 14, sections 10 to
        // 13 read scratch sections 0 to 3.
        int rc = MergeEntityProfileInto(&set->sections[i], &scratch->sections[i - first], slot, entity);
        if (rc < 0) return rc;
    }
    return 0;
}

// Distance to the infinite line through a and b, not to the segment, so a point beyond b on that
// line gives 0. For a = (0, 0), b = (3, 4) and p = (3, 0) it is 12 / 5 = 2.4.
double ProfilePointLineDistance(const ProfilePoint& p, const ProfilePoint& a, const ProfilePoint& b) {
    const double dx = b.x - a.x, dz = b.z - a.z;
    const double l2 = dx * dx + dz * dz;
    // Ends closer than about 0.003 give no reliable direction, so the distance to a is used
    // instead.
    if (l2 < 1e-5) return std::hypot(p.x - a.x, p.z - a.z);
    return std::fabs((p.x - a.x) * dz - (p.z - a.z) * dx) / std::sqrt(l2);
}

// Drops the middle of three consecutive points when the third lies within the tolerance of the
// line through the first two. Point kinds and sources are not considered.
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
        // After a removal this steps on to the third point, so a long straight run is thinned by
        // one call rather than reduced to its two ends.
        p = pts[p].next;
        ++counter;
    }
    return 0;
}

namespace {

bool EdgeOrVertex(const ProfilePoint& p) { return p.kind == kPointEdge || p.kind == kPointVertex; }

// A vertical link standing on a containment clip: clean-up must not eat into the clipped side.
bool ContainmentWall(const ProfilePoint& link, const ProfilePoint& outer) {
    return link.kind == kPointVertical && outer.kind == kPointFace && outer.source == 1 && outer.entity == -1;
}

// Gives p the attributes of a plain edge contact of the given source and entity.
void MakeBridge(ProfilePoint* p, int16_t source, int16_t entity) {
    ProfilePoint a;
    a.source = source;
    a.entity = entity;
    a.kind = kPointEdge;
    a.subIndex = 0;
    a.facetRow = 0;
    a.facetColumn = 0;
    a.crossMark = 0;
    a.restMark = 0;
    a.slope = 0;
    CopyPointAttributes(p, a);
}

// The passes walk windows of consecutive points; no window reaches past the foot of the right
// wall (list position linked count - 3), so the raised and end points are never touched.
int32_t LastWindowPosition(const SectionProfile* p) { return p->linkedCount - 3; }

// Removes a point where the profile steps back in abscissa while going down into it or up out of
// it, if the next point is nearly in line. With tol 0.01, (10, 5), (9.996, 4), (10, 3) loses its
// middle point, as the distance is about 0.008.
void RemoveOverhangs(SectionProfile* prof, double tol) {
    int32_t prev = ProfilePointAt(prof, 2);
    if (prev < 0) return;
    int32_t cur = prof->points[prev].next;
    int32_t pos = 3;
    while (cur >= 0 && pos <= prof->linkedCount - 4) {
        ProfilePoint* P = prof->points;
        const int32_t nx = P[cur].next;
        if (nx < 0) return;
        const bool overhang = (P[cur].x < P[prev].x && P[cur].z < P[prev].z) || (P[nx].x < P[cur].x && P[nx].z > P[cur].z);
        if (overhang && ProfilePointLineDistance(P[nx], P[prev], P[cur]) < tol) {
            RemoveNextProfilePoint(prof, prev);
            // The following point moves up to the removed one's list position, so pos stays and
            // the same prev is tested again.
            cur = P[prev].next;
            continue;
        }
        prev = cur;
        cur = nx;
        ++pos;
    }
}

void RemoveSpikesAndPits(SectionProfile* prof, double tol) {
    int32_t start = 1;
    const int32_t second = ProfilePointAt(prof, 2);
    // A second point of source 1 moves the start to position 3, so the first contact there is not
    // used as a window start.
    if (second >= 0 && prof->points[second].source == 1) start = 3;
    int32_t pp = ProfilePointAt(prof, start);
    int32_t pos = start;  // list position of pp
    while (pp >= 0 && pos + 3 <= LastWindowPosition(prof)) {
        ProfilePoint* P = prof->points;
        const int32_t p = P[pp].next;
        const int32_t q = P[p].next;
        const int32_t r = P[q].next;
        bool bridged = false;
        if (P[p].kind == kPointVertical && P[p].z != P[q].z) {
            // A pit starts with a step down and ends at a link going up; a spike the other way
            // round, and must be narrower still to go.
            const bool pit = P[p].z > P[q].z;
            // With tol 0.01 a pit may be just under 0.1 wide, a spike just under 0.01.
            const double width = pit ? 10 * tol : tol;
            auto ends = [&](int32_t a, int32_t b) {
                return P[a].kind == kPointVertical && (pit ? P[b].z > P[a].z : P[a].z > P[b].z);
            };
            // The position test comes first, so points past the window are not read. Source 1 on
            // either side of the gap forbids the bridge.
            auto allowed = [&](int32_t b, int32_t posB) {
                return posB <= LastWindowPosition(prof) && std::fabs(P[b].x - P[p].x) < width && P[pp].source != 1 &&
                       P[b].source != 1;
            };
            int32_t sq = q, sr = r, posR = pos + 3;
            // Walks along the bottom or top until a vertical link returns the other way. For the
            // pit (5, 3), (5, 1), (5.05, 1), (5.05, 3) it stops at the last point, and the two
            // points at z = 1 are removed.
            while (allowed(sr, posR) && !ends(sq, sr)) {
                sq = sr;
                sr = P[sr].next;
                ++posR;
                if (sr < 0) break;
            }
            if (sr >= 0 && allowed(sr, posR) && ends(sq, sr)) {
                MakeBridge(&P[p], P[sr].source, P[sr].entity);
                while (P[p].next != sr) RemoveNextProfilePoint(prof, p);
                bridged = true;
            }
        }
        // The bridged point is now an edge contact, no longer a vertical link, so the repeated
        // window moves on instead of looping.
        if (bridged) continue;
        pp = p;
        ++pos;
    }
}

// Fills narrow notches with one or two bottom points. They must be narrower than 10 tol and also
// narrower than the lower of their two sides is high, so shallow dips stay. With tol 0.01, a notch
// 0.05 wide and 0.9 deep goes, while one 0.03 deep stays.
void RemoveNotches(SectionProfile* prof, double tol) {
    int32_t pp = ProfilePointAt(prof, 1);
    int32_t pos = 1;  // list position of pp
    while (pp >= 0 && pos + 3 <= LastWindowPosition(prof)) {
        ProfilePoint* P = prof->points;
        const int32_t p = P[pp].next;
        const int32_t q = P[p].next;
        const int32_t r = P[q].next;
        const int32_t s = P[r].next;
        {
            const double width = P[r].x - P[p].x;
            const double depth = std::min(P[p].z - P[q].z, P[r].z - P[q].z);
            if (!ContainmentWall(P[p], P[pp]) && !ContainmentWall(P[q], P[r]) && P[q].z < P[p].z && P[q].z < P[r].z &&
                width < 10 * tol && width < depth) {
                // Without its bottom point the edge from p runs to r and is no longer a vertical
                // link, so p takes the attributes of the slanted edge.
                if (P[p].kind == kPointVertical && P[q].kind != kPointVertical) CopyPointAttributes(&P[p], P[q]);
                RemoveNextProfilePoint(prof, p);
                continue;
            }
        }
        if (s >= 0 && pos + 4 <= LastWindowPosition(prof)) {
            const double width = P[s].x - P[p].x;
            const double depth = std::min(P[p].z - P[q].z, P[s].z - P[r].z);
            if (!ContainmentWall(P[p], P[pp]) && !ContainmentWall(P[r], P[s]) && P[q].z < P[p].z && P[q].z < P[s].z &&
                P[r].z < P[p].z && P[r].z < P[s].z && width < 10 * tol && width < depth) {
                // The bridge belongs to the right neighbour if that is a source 2 contact with an
                // entity, otherwise to the point before the notch.
                const ProfilePoint& from = (P[s].source == 2 && P[s].entity >= 0) ? P[s] : P[pp];
                MakeBridge(&P[p], from.source, from.entity);
                RemoveNextProfilePoint(prof, p);
                RemoveNextProfilePoint(prof, p);
                // Keeping pp and pos tests the closed-up points again, since they may form another
                // notch.
                continue;
            }
        }
        pp = p;
        ++pos;
    }
}

// With measure false every case applies whatever the distances (the last pass).
void RemoveLinksBetweenContacts(SectionProfile* prof, double tol, bool measure) {
    int32_t p = ProfilePointAt(prof, 2);
    int32_t pos = 2;  // list position of p
    while (p >= 0 && pos + 2 <= LastWindowPosition(prof)) {
        ProfilePoint* P = prof->points;
        const int32_t q = P[p].next;
        const int32_t r = P[q].next;
        if (P[q].kind == kPointVertical) {
            if (EdgeOrVertex(P[p]) && EdgeOrVertex(P[r])) {
                // This case needs measure: a link between two edge or vertex contacts goes only
                // when its height is under tol, and the last pass leaves the others standing.
                if (measure && std::fabs(P[q].z - P[r].z) < tol) {
                    RemoveNextProfilePoint(prof, p);
                    continue;
                }
            } else if (P[p].kind == kPointFace && P[p].source != 1 && EdgeOrVertex(P[r])) {
                if (!measure || ProfilePointLineDistance(P[r], P[p], P[q]) < tol) {
                    // The face edge still ends at q, which takes over as the start of the contact
                    // that began at r.
                    CopyPointAttributes(&P[q], P[r]);
                    RemoveNextProfilePoint(prof, q);
                    continue;
                }
            } else if (P[r].kind == kPointFace && P[r].source != 1 && EdgeOrVertex(P[p])) {
                const int32_t n = P[r].next;
                // Mirror case: q lies nearly on the face edge starting at r, so p is linked
                // straight to r.
                if (n >= 0 && (!measure || ProfilePointLineDistance(P[q], P[r], P[n]) < tol)) {
                    RemoveNextProfilePoint(prof, p);
                    continue;
                }
            }
        }
        p = q;
        ++pos;
    }
}

double CleanTolerance() {
    const MachParams* prm = CurrentParams();
    return prm ? prm->CHTol : 0.01;
}

}  // namespace

void CleanSectionSetProfiles(SectionSet* set) {
    if (!set) return;
    for (int32_t i = 0; i < set->count; ++i) CleanSectionProfile(&set->sections[i]);
}

// The linked count is tested before each pass because the one before may have shortened the
// profile. The measured link removal comes before the unmeasured one, so links within tolerance
// are settled first.
int CleanSectionProfile(SectionProfile* profile) {
    if (!profile || !profile->points) return 0;
    const double tol = CleanTolerance();
    // Each pass looks at the profile as the previous one left it.
    if (profile->linkedCount > 5) RemoveOverhangs(profile, tol);
    if (profile->linkedCount > 5) RemoveSpikesAndPits(profile, tol);
    if (profile->linkedCount > 5) RemoveNotches(profile, tol);
    if (profile->linkedCount > 5) RemoveLinksBetweenContacts(profile, tol, true);
    if (profile->linkedCount > 5) RemoveLinksBetweenContacts(profile, tol, false);
    return 0;
}

}  // namespace kernel
