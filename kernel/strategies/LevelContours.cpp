/*
 * Cuts the section profiles of two crossing directions at a height and joins the cuts into
 * contours that keep the part on one side. A level runs in a fixed order: FindContourCrossings for
 * direction 0 and for direction 1, then TraceLevelContours, which needs both records filled at the
 * same height. Tracing uses the crossings up by clearing their free flags, so they must be found
 * again before another trace; the regular sections' cuts survive in a cache that tracing does not
 * touch. Failures travel as negative codes. The thinning routines shorten a traced contour or a
 * bare point list in place.
 */
#include "kernel/strategies/LevelContours.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/KernelVector.h"
#include "kernel/core/ProfileMerge.h"
#include "kernel/core/SectionSlicing.h"

namespace kernel {

namespace {

constexpr double kSearchReach = 1.5556349186104048;  // 1.1 sqrt(2) section pitches

// Null when there are no current section sets: InitContourCrossings then counts zero sections, and
// FindContourCrossings answers with an argument error.
SectionSet* SurfaceSet(int d) {
    SectionSet* sets = CurrentSectionSets();
    return sets ? &sets[4 + d] : nullptr;
}
SectionSet* ContainmentSet(int d) {
    SectionSet* sets = CurrentSectionSets();
    return sets ? &sets[2 + d] : nullptr;
}
bool HasElements(int slot) {
    const GeomModel* m = CurrentModels();
    return m && m[slot].entityCount > 0;
}

// Turns a failed allocation into the recorded memory error, so that callers only test for a
// negative code. An empty vector grows to 16 elements, then 32, then 64.
template <typename T>
int Append(std::vector<T>& v, const T& value) {
    try {
        if (v.size() == v.capacity()) v.reserve(std::max<size_t>(16, 2 * v.capacity()));
        v.push_back(value);
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    return 0;
}

// The tracing reads an exact 0 as "on neither side", so differences below the tolerance must
// become 0; otherwise rounding noise along a section line would pick a side.
double Snap(double v, double tol) { return std::fabs(v) < tol ? 0.0 : v; }

struct CrossingRef {
    int d;
    int32_t i;
};

// Section of a direction record that holds crossing i.
int32_t SectionOfCrossing(const ContourCrossingSet& cs, int32_t i) {
    // A section without crossings shares its `first` with the section after it. Taking the last
    // section whose `first` is not above i skips the empty ones: with firsts 0, 4, 4 and i = 4 the
    // answer is section 2, not the empty section 1.
    auto it = std::upper_bound(cs.sections.begin(), cs.sections.end(), i,
                               [](int32_t v, const CrossingSection& s) { return v < s.first; });
    return int32_t(it - cs.sections.begin()) - 1;
}

}  // namespace

double CrossingAbscissa(const ContourCrossing& c, int d) { return d == 0 ? c.x : c.y; }

// Both ends are inclusive, and an index outside the record shows nothing, so callers may pass the
// -1 of a failed search.
bool SectionShows(const ContourCrossingSet& cs, int32_t k, double lo, double hi) {
    if (k < 0 || k >= int32_t(cs.sections.size())) return false;
    const CrossingSection& sec = cs.sections[size_t(k)];
    return sec.from <= lo && hi <= sec.to;
}

// Extra sections cover only a short stretch, so the adjacent index may know nothing about [lo,
// hi]; such sections are stepped over until one covers the whole range. `step` must not be 0.
int32_t NeighbourShowing(const ContourCrossingSet& cs, int32_t k, int step, double lo, double hi) {
    for (int32_t j = k + step; j >= 0 && j < int32_t(cs.sections.size()); j += step)
        if (SectionShows(cs, j, lo, hi)) return j;
    return -1;
}

// Walks the intervals between crossings, flipping between free space and part at each one, which
// relies on the crossings being in order along the section. With a rising crossing at 2 and a
// falling one at 6 the intervals are free, part, free; a query for material in (3, 5) meets the
// second one and answers true.
bool SectionHasStretch(const ContourCrossingSet& cs, int d, int32_t k, double lo, double hi, bool material) {
    if (k < 0 || k >= int32_t(cs.sections.size())) return false;
    const CrossingSection& sec = cs.sections[size_t(k)];
    // Clipping to the shown stretch makes an extra section answer only for what it was sliced
    // over; an empty overlap, or a section marked as showing nothing, ends in false.
    lo = std::max(lo, sec.from);
    hi = std::min(hi, sec.to);
    if (!(lo < hi)) return false;
    // A section without crossings lies on one side of the height all along (a regular one
    // below it).
    if (sec.count == 0) return sec.startsInPart == material;
    const ContourCrossing* c = &cs.crossings[size_t(sec.first)];
    bool inside = c[0].code % 2 == 1;  // a falling first crossing: the part is there from the start
    double from = -1e300;
    // One pass more than there are crossings, because the last interval runs from the last
    // crossing to the far end.
    for (int32_t i = 0; i <= sec.count; ++i) {
        const double to = i < sec.count ? CrossingAbscissa(c[i], d) : 1e300;
        if (inside == material && std::max(lo, from) < std::min(hi, to)) return true;
        from = to;
        inside = !inside;
    }
    return false;
}

// Even codes rise and point along the section, odd codes fall and point back: code 0 gives (1, 0),
// code 3 gives (0, -1). A code outside 0 to 3 is treated as 0.
void ContourMaterialVector(int32_t code, double* mx, double* my) {
    static const double m[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    const int c = code >= 0 && code < 4 ? code : 0;
    *mx = m[c][0];
    *my = m[c][1];
}

double ContourTurnWeight(double t) {
    // The cosine 1 gives a = 4 and 15.75 * 4 = 63; the cosine 0 gives a = 1 and 12.75. A reversal
    // would give 0, and the floor is needed because the tracing divides distances by this weight.
    const double a = (1 + t) * (1 + t);
    return std::max(0.0001, (a + 11.75) * a);
}

void CopyContourPoint(ContourCrossing* to, const ContourCrossing& from) { *to = from; }

int InitContourCrossings(ContourCrossingSets sets) {
    for (int d = 0; d < 2; ++d) {
        const SectionSet* s = SurfaceSet(d);
        const int32_t n = s ? s->count : 0;
        ContourCrossingSet& c = sets[d];
        // Assigning a fresh record also empties the cache of regular crossings, so nothing found
        // earlier can be taken for the new sections.
        c = ContourCrossingSet{};
        c.sectionCount = n;
        try {
            c.sections.resize(size_t(std::max(n, 0)));
            c.crossings.reserve(size_t(std::max(n, 1)) * 10);
        } catch (const std::bad_alloc&) {
            return SetKernelError(kKernelErrMemory);
        }
    }
    return 0;
}

void FreeContourCrossings(ContourCrossingSets sets) {
    // Assigning an empty record gives the memory back, which clearing the vectors would not do.
    for (int d = 0; d < 2; ++d) sets[d] = ContourCrossingSet{};
}

int InitLevelContourList(LevelContourList* list, int32_t capacity) {
    if (!list) return SetKernelError(kKernelErrArgs);
    list->contours.clear();
    try {
        list->contours.reserve(size_t(std::max(capacity, 1)));
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    return 0;
}

void FreeLevelContourList(LevelContourList* list) {
    if (list) list->contours = std::vector<LevelContour>();
}

namespace {

// Appends the crossings of profile s (direction d) with the height zt to `out`, and describes
// them in `sec`; raises `maxSlope` to the steepest face below the recut slope when the step
// varies. An extra section is sliced over a stretch of its line only: beyond it the profile is
// raised, and the walls up to that at the stretch's ends are no contour.
int ProfileCrossings(const SectionProfile& s, bool extra, int d, double zt, std::vector<ContourCrossing>& out,
                     CrossingSection& sec, double& maxSlope) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    const double cosRecut = std::cos(w->recutAngle);
    sec.count = 0;
    sec.first = int32_t(out.size());
    // Direction 1 is stored negated to match points at (-p, u). Its positions therefore fall as
    // the index grows, and SectionWindow searches it in that order.
    sec.position = d == 0 ? s.position : -s.position;
    sec.from = extra ? s.absStart : -1e300;
    sec.to = extra ? s.absEnd : 1e300;
    sec.startsInPart = false;
    const ProfilePoint* pts = s.points;
    if (s.linkedCount < 3 || !pts) {
        // An end before the start makes SectionShows and SectionHasStretch answer false. A regular
        // profile this short keeps its full range and counts as free space all along.
        if (extra) sec.to = sec.from - 1;  // nothing to show
        return 0;
    }
    auto edge = [&](const ProfilePoint& q) {
        // Recognises the raised points at or beyond the ends of an extra section's stretch.
        // Segments touching them are left out, as they come from where the slicing stopped and not
        // from the part.
        return extra && q.z >= kProfileFar / 2 && (q.x <= s.absStart || q.x >= s.absEnd);
    };
    // An extra section can begin inside the part, so its first real point decides the starting
    // side. This matters when no crossing follows to tell it.
    if (extra) {
        for (int32_t i = pts[0].next, guard = 0; i >= 0 && guard < s.linkedCount; i = pts[i].next, ++guard)
            if (!edge(pts[i])) {
                sec.startsInPart = pts[i].z >= zt;
                break;
            }
    }
    // P, A and B are three consecutive points of the linked list, and the segment tested is A to
    // B. The segments that touch the first and the last list point are never tested. The guard
    // bounds the walk by the number of linked points, whatever the links say.
    int32_t iP = 0, iA = pts[0].next;
    for (int32_t guard = 0; iA >= 0 && guard < s.linkedCount; ++guard) {
        const int32_t iB = pts[iA].next;
        if (iB < 0 || pts[iB].next < 0) break;  // A reached the second-last point
        const ProfilePoint& P = pts[iP];
        const ProfilePoint& A = pts[iA];
        const ProfilePoint& B = pts[iB];
        bool candidate = A.kind < 3;
        // A vertical link counts only if neither neighbour is a raised point and at least one of
        // them has source 2.
        if (A.kind == kPointVertical)
            candidate = P.kind != kPointRaised && B.kind != kPointRaised && (P.source == 2 || B.source == 2);
        const bool shown = !edge(A) && !edge(B);
        // A point exactly at zt counts as above it. A profile passing through a point at the
        // height is thus cut once and not twice, and a level segment never qualifies, so the
        // division below cannot be by zero. From A = (2, 0) to B = (4, 10) with zt = 5, u = 2 + 2
        // * 5 / 10 = 3.
        if (candidate && shown && ((A.z < zt && zt <= B.z) || (zt <= A.z && B.z < zt))) {
            const double u = A.x + (B.x - A.x) * (zt - A.z) / (B.z - A.z);
            ContourCrossing c;
            if (d == 0) {
                c.x = u;
                c.y = s.position;
            } else {
                c.x = -s.position;
                c.y = u;
            }
            const bool falling = B.z <= A.z;
            // On a vertical link the source and entity come from the neighbour on the upper side:
            // the point before the link when falling, the point after it when rising. Kind,
            // sub-index and slope still come from A.
            const ProfilePoint& from = A.kind == kPointVertical ? (falling ? P : B) : A;
            c.source = from.source;
            c.entity = from.entity;
            c.kind = A.kind;
            c.aux = A.subIndex;
            c.slope = A.slope;
            c.rise = std::fabs(B.x - A.x) > 1e-12 ? std::fabs(B.z - A.z) / std::fabs(B.x - A.x) : 1e300;
            c.code = 2 * d + (falling ? 1 : 0);
            c.free = 1;
            if (int rc = Append(out, c); rc < 0) return rc;
            ++sec.count;
        }
        // The slope is a cosine, so this keeps the largest cosine not above that of the recut
        // angle. Every face point visited takes part, whether or not its segment crosses the
        // height.
        if (w->zLevelVarStep && A.kind == kPointFace && A.slope > maxSlope && A.slope <= cosRecut) maxSlope = A.slope;
        iP = iA;
        iA = iB;
    }
    // Pairs of crossings closer than half the tolerance along the section: a spike of
    // material too thin to matter, both go.
    int32_t at = sec.first;
    // Removing two at a time keeps rising and falling crossings in alternation, which
    // SectionHasStretch counts on. The codes are not tested, so a very narrow gap goes the same
    // way as a thin spike. With a tolerance of 0.1, crossings 0.04 apart are dropped and crossings
    // 0.06 apart stay. This section's crossings are the last in `out`, so erasing shifts no other
    // section's indices.
    while (at + 1 < sec.first + sec.count) {
        const ContourCrossing& a = out[size_t(at)];
        const ContourCrossing& b = out[size_t(at + 1)];
        const double gap = d == 0 ? std::fabs(b.x - a.x) : std::fabs(b.y - a.y);
        if (gap < p->CHTol / 2) {
            out.erase(out.begin() + at, out.begin() + at + 2);
            sec.count -= 2;
        } else {
            ++at;
        }
    }
    return 0;
}

}  // namespace

int FindContourCrossings(ContourCrossingSets sets, int d, double z, const LevelProbes* probes) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    SectionSet* set = SurfaceSet(d);
    if (!p || !w || !set || d < 0 || d > 1) return SetKernelError(kKernelErrArgs);
    ContourCrossingSet& cs = sets[d];
    cs.height = z;
    cs.crossings.clear();
    // The cut is made slightly above the nominal height, so a flat lying exactly at z counts as
    // below it. With a tolerance of 0.01 and z = 5 the profiles are cut at 5.001, while the record
    // keeps 5.
    const double zt = z + p->CHTol / 10;
    const int32_t regular = std::max(0, std::min(cs.sectionCount, set->count));
    ContourCrossingSet::Regular& known = cs.regular;
    try {
        // The regular sections once per height.
        if (known.profiles != set->sections || !(known.height == z) || int32_t(known.sections.size()) != regular) {
            // The cache is marked invalid before it is refilled and valid only after the last
            // section, so an error on the way cannot leave a half-filled cache that a later call
            // would accept. It is recognised by section pointer, count and height alone; the
            // profiles must not be changed in place between calls at one height.
            known.profiles = nullptr;
            known.maxSlope = 0;
            known.crossings.clear();
            known.sections.resize(size_t(regular));
            for (int32_t k = 0; k < regular; ++k)
                if (int rc = ProfileCrossings(set->sections[k], false, d, zt, known.crossings, known.sections[size_t(k)],
                                              known.maxSlope);
                    rc < 0)
                    return rc;
            known.profiles = set->sections;
            known.height = z;
        }
        // Starts from the regular sections' value; the extra sections merged below may raise it.
        cs.maxSlope = known.maxSlope;
        const std::vector<const SectionProfile*> none;
        const std::vector<const SectionProfile*>& extra = probes ? probes->profiles[d] : none;
        if (extra.empty()) {
            cs.sections = known.sections;
            cs.crossings = known.crossings;
            return 0;
        }
        // The extra sections merged in by position.
        cs.sections.resize(size_t(regular) + extra.size());
        cs.crossings.reserve(known.crossings.size() + 4 * extra.size());
        size_t r = 0, e = 0;
        for (CrossingSection& sec : cs.sections) {
            // The comparison uses the raw profile positions, which rise in both directions; the
            // negation for direction 1 comes later, in ProfileCrossings. At equal positions the
            // regular section goes first. SectionWindow's binary searches depend on this order.
            const bool takeExtra = e < extra.size() && (r >= size_t(regular) || extra[e]->position < set->sections[r].position);
            if (takeExtra) {
                if (int rc = ProfileCrossings(*extra[e++], true, d, zt, cs.crossings, sec, cs.maxSlope); rc < 0) return rc;
                continue;
            }
            sec = known.sections[r++];
            // A copied section still holds its index into the cache. The iterator is taken from
            // that index before `first` is moved to the place in the merged list.
            const auto from = known.crossings.begin() + sec.first;
            sec.first = int32_t(cs.crossings.size());
            cs.crossings.insert(cs.crossings.end(), from, from + sec.count);
        }
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    return 0;
}

// Finds the sections within r of the point by binary search. With set-0 positions 0, 1, 2, 3, y =
// 1.2 and r = 1.5 the range is -0.3 to 2.7, giving first = 0 and last = 2. If no section is in
// reach, last is first - 1 and loops over the window do nothing.
ContourWindow SectionWindow(const std::vector<CrossingSection>& s0, const std::vector<CrossingSection>& s1,
                            double x, double y, double r) {
    ContourWindow win;
    // Set 0: positions grow with the index.
    auto lo0 = std::lower_bound(s0.begin(), s0.end(), y - r,
                                [](const CrossingSection& s, double v) { return s.position < v; });
    auto hi0 = std::upper_bound(s0.begin(), s0.end(), y + r,
                                [](double v, const CrossingSection& s) { return v < s.position; });
    win.first[0] = int32_t(lo0 - s0.begin());
    win.last[0] = int32_t(hi0 - s0.begin()) - 1;
    // Set 1: positions fall with the index.
    auto lo1 = std::lower_bound(s1.begin(), s1.end(), x + r,
                                [](const CrossingSection& s, double v) { return s.position > v; });
    auto hi1 = std::upper_bound(s1.begin(), s1.end(), x - r,
                                [](double v, const CrossingSection& s) { return v > s.position; });
    win.first[1] = int32_t(lo1 - s1.begin());
    win.last[1] = int32_t(hi1 - s1.begin()) - 1;
    win.xlo = x - r;
    win.xhi = x + r;
    win.ylo = y - r;
    win.yhi = y + r;
    return win;
}

ContourWindow ContourSearchWindow(const ContourCrossingSets sets, const ContourCrossing& c) {
    const KernelWork* w = CurrentWork();
    return SectionWindow(sets[0].sections, sets[1].sections, c.x, c.y, kSearchReach * (w ? w->pitch : 0));
}

void UpdateContourExtent(LevelContour* c, double reach) {
    if (c->count <= 0) return;
    const ContourCrossing& f = c->points.front();
    const ContourCrossing& l = c->points[size_t(c->count - 1)];
    c->start[0] = f.x;
    c->start[1] = f.y;
    c->end[0] = l.x;
    c->end[1] = l.y;
    c->xmin = c->xmax = f.x;
    c->ymin = c->ymax = f.y;
    for (int32_t k = 0; k < c->count; ++k) {
        const ContourCrossing& q = c->points[size_t(k)];
        c->xmin = std::min(c->xmin, q.x);
        c->xmax = std::max(c->xmax, q.x);
        c->ymin = std::min(c->ymin, q.y);
        c->ymax = std::max(c->ymax, q.y);
    }
    c->width = c->xmax - c->xmin;
    c->depth = c->ymax - c->ymin;
    // Near ends are not enough to close a contour: it must also have some extent in both x and y,
    // so a run along one section line stays open.
    c->closed = (std::hypot(l.x - f.x, l.y - f.y) <= reach && c->width >= 0.0001 && c->depth >= 0.0001) ? 1 : 0;
}

// Both indices must belong to section k. Where no section on one side shows the stretch, that side
// counts as the end of the feature and the step is allowed.
bool StepAcrossAllowed(const ContourCrossingSet& cs, int d, int32_t k, int32_t a, int32_t b) {
    // Across several walls at once: never one piece of a contour.
    if (std::abs(a - b) != 1) return false;
    const ContourCrossing& lo = cs.crossings[size_t(std::min(a, b))];
    const ContourCrossing& hi = cs.crossings[size_t(std::max(a, b))];
    const bool material = lo.code % 2 == 0;  // rising below the stretch: the part lies in it
    const double u0 = CrossingAbscissa(lo, d), u1 = CrossingAbscissa(hi, d);
    // The stretch is the end of a feature (a tip, the end of a slot) when a neighbouring
    // section has nothing of its kind beside it; where both neighbours go on with it, the step
    // would cut across a neck of free space or a waist of material and join what is apart.
    const bool before = SectionHasStretch(cs, d, NeighbourShowing(cs, k, -1, u0, u1), u0, u1, material);
    const bool after = SectionHasStretch(cs, d, NeighbourShowing(cs, k, 1, u0, u1), u0, u1, material);
    return !(before && after);
}

// Grows one chain at a time from the first free crossing, picking the best next crossing within
// reach. When one end can go no further, the chain is turned round once and grown from the other.
// Chains of fewer than three points are dropped, and the crossings still in them stay used.
int TraceLevelContours(ContourCrossingSets sets, LevelContourList* list) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    if (!p || !w || !list) return SetKernelError(kKernelErrArgs);
    const double r = kSearchReach * w->pitch;
    const double tol = p->CHTol / 2;
    auto at = [&](const CrossingRef& c) -> ContourCrossing& { return sets[c.d].crossings[size_t(c.i)]; };
    std::vector<CrossingRef> chain;
    // Scan cursor in scan order (set 0, then set 1): every crossing before it is used. A
    // crossing given back by the first-step rule moves the cursor back to it.
    const int32_t size0 = int32_t(sets[0].crossings.size());
    const int32_t total = size0 + int32_t(sets[1].crossings.size());
    int32_t cursor = 0;
    auto ref = [&](int32_t g) { return g < size0 ? CrossingRef{0, g} : CrossingRef{1, g - size0}; };
    auto nextFree = [&](CrossingRef* out) {
        for (; cursor < total; ++cursor)
            if (at(ref(cursor)).free) {
                *out = ref(cursor);
                return true;
            }
        return false;
    };
    CrossingRef start;
    while (nextFree(&start)) {
        chain.clear();
        at(start).free = 0;
        chain.push_back(start);
        // The sign of s is the side of the part: positive means left of the direction of travel, 0
        // means not yet known. For a move (1, 0) with material towards (0, 1) the cross product is
        // 1, so the part is on the left.
        double s = 0;
        bool firstPending = true, reversed = false;
        for (;;) {
            const size_t n = chain.size();
            const ContourCrossing& cur = at(chain.back());
            const ContourCrossing* prev = n >= 2 ? &at(chain[n - 2]) : nullptr;
            double mcx, mcy;
            ContourMaterialVector(cur.code, &mcx, &mcy);
            bool found = false;
            CrossingRef best{0, 0};
            double bestDist = 1e10, bestCos = 1;
            bool bestChanges = false;
            const ContourWindow win = SectionWindow(sets[0].sections, sets[1].sections, cur.x, cur.y, r);
            const CrossingRef curRef = chain.back();
            const int32_t curSection = SectionOfCrossing(sets[curRef.d], curRef.i);
            auto consider = [&](int d, int32_t k, int32_t i) {
                const ContourCrossing& q = sets[d].crossings[size_t(i)];
                if (!q.free) return;
                if (d == 0 ? (q.x < win.xlo || q.x > win.xhi) : (q.y < win.ylo || q.y > win.yhi)) return;
                const double dx = Snap(q.x - cur.x, tol), dy = Snap(q.y - cur.y, tol);
                const double k1 = dx * mcy - dy * mcx;
                // The first step must show a side, so a move straight along the material vector is
                // refused there. Later moves may give 0 but must not contradict s.
                if ((n == 1 && k1 == 0) || k1 * s < 0) return;
                double mqx, mqy;
                ContourMaterialVector(q.code, &mqx, &mqy);
                // The part must lie on the same side seen from the candidate as from the current
                // crossing; otherwise the move would link two walls facing opposite ways.
                const double k2 = dx * mqy - dy * mqx;
                if (k2 * s < 0 || k2 * k1 < 0) return;
                // Both products are 0 when the move runs straight along the section, so the side
                // test cannot tell a feature's end from a jump between separate walls; the
                // neighbouring sections decide.
                if (k1 == 0 && k2 == 0 && d == curRef.d && k == curSection && !StepAcrossAllowed(sets[d], d, k, curRef.i, i))
                    return;
                const double dist = std::hypot(q.x - cur.x, q.y - cur.y);
                if (!(dist < r)) return;
                double cq = 1;
                if (prev) {
                    const double a[2] = {prev->x, prev->y}, b[2] = {cur.x, cur.y}, c[2] = {q.x, q.y};
                    cq = KernelVec2TurnCosine(a, b, c);
                }
                double wb = ContourTurnWeight(bestCos), wq = ContourTurnWeight(cq);
                // When just one of the two rivals stays on the current entity, the weight of the
                // other is reduced, and more so the more their turns differ. With cosines 1 and 0
                // it is divided by 3; with equal cosines nothing changes.
                if (cur.entity >= 0) {
                    if (q.entity == cur.entity && bestChanges) wb /= 2 * std::fabs(bestCos - cq) + 1;
                    if (q.entity != cur.entity && !bestChanges) wq /= 2 * std::fabs(bestCos - cq) + 1;
                }
                // The smallest distance per weight wins. Against a right-angle turn a straight
                // continuation may be 63 / 12.75, about 4.9 times, as far away and still be
                // chosen.
                if (dist / wq < bestDist / wb) {
                    found = true;
                    best = {d, i};
                    bestDist = dist;
                    bestCos = cq;
                    bestChanges = q.entity != cur.entity;
                }
            };
            for (int d = 0; d < 2; ++d)
                for (int32_t k = win.first[d]; k <= win.last[d]; ++k) {
                    const CrossingSection& sec = sets[d].sections[size_t(k)];
                    for (int32_t i = sec.first; i < sec.first + sec.count; ++i) consider(d, k, i);
                }
            if (!found) {
                if (n > 1 && !reversed) {
                    // Turning the chain round puts its other end last, where the search continues.
                    // The travel direction reverses with it, so s must change sign to keep the
                    // part on the same side.
                    std::reverse(chain.begin(), chain.end());
                    s = -s;
                    reversed = true;
                    continue;
                }
                break;
            }
            // Closing: the chain's first crossing beats the best candidate.
            if (n > 2) {
                // The first crossing is already used and so is never a candidate; it needs this
                // separate test, with the same weighting. On closing it is not added again: the
                // contour ends at the current crossing.
                const ContourCrossing& f = at(chain.front());
                const double df = std::hypot(f.x - cur.x, f.y - cur.y);
                if (df < r) {
                    const double a[2] = {prev->x, prev->y}, b[2] = {cur.x, cur.y}, c[2] = {f.x, f.y};
                    const double cf = KernelVec2TurnCosine(a, b, c);
                    double wb = ContourTurnWeight(bestCos), wf = ContourTurnWeight(cf);
                    if (cur.entity >= 0) {
                        if (f.entity == cur.entity && bestChanges) wb /= 2 * std::fabs(bestCos - cf) + 1;
                        if (f.entity != cur.entity && !bestChanges) wf /= 2 * std::fabs(bestCos - cf) + 1;
                    }
                    if (df / wf < bestDist / wb) break;
                }
            }
            // The first step was chosen without a previous point, so its turn could not be
            // weighed. Once a second step exists, the first crossing is freed again and the chain
            // restarts from its second one, with the side to be worked out anew. This happens at
            // most once per chain.
            if (firstPending && n == 2) {
                at(chain.front()).free = 1;
                const int32_t g = chain.front().d == 0 ? chain.front().i : size0 + chain.front().i;
                cursor = std::min(cursor, g);
                chain.erase(chain.begin());
                s = 0;
                firstPending = false;
            }
            at(best).free = 0;
            try {
                chain.push_back(best);
            } catch (const std::bad_alloc&) {
                return SetKernelError(kKernelErrMemory);
            }
            // Sets the side from the newest move. It can still be 0 if that move runs along the
            // material vector, and is then tried again after the next step.
            if (s == 0) {
                const ContourCrossing& a = at(chain[chain.size() - 2]);
                const ContourCrossing& b = at(chain.back());
                double max, may;
                ContourMaterialVector(a.code, &max, &may);
                s = Snap(b.x - a.x, tol) * may - Snap(b.y - a.y, tol) * max;
            }
        }
        if (chain.size() < 3) continue;
        LevelContour c;
        c.height = sets[0].height;
        // Mode 1 makes every contour with a known side run with the part on the left, mode 2 on
        // the right; other modes keep the direction as traced. The sense changes sign with the
        // point order.
        const bool flip = (s < 0 && p->LaceMode == 1) || (s > 0 && p->LaceMode == 2);
        c.sense = flip ? -s : s;
        c.count = int32_t(chain.size());
        try {
            c.points.reserve(chain.size() + 1);
            for (const CrossingRef& ref : chain) c.points.push_back(at(ref));
        } catch (const std::bad_alloc&) {
            return SetKernelError(kKernelErrMemory);
        }
        if (flip) std::reverse(c.points.begin(), c.points.end());
        UpdateContourExtent(&c, 2 * r);
        c.done = 0;
        if (int rc = Append(list->contours, c); rc < 0) return rc;
    }
    return 0;
}

// The first point is kept, and each kept point is the anchor of the next run. With t = 0.03 the
// band is 0.01: from (0, 0) towards (1, 0), the point (2, 0.005) is within it and (3, 0.02) is
// not, so (2, 0.005) is kept and (1, 0) dropped.
int32_t ThinLevelContour(LevelContour* c, double t) {
    if (!c || c->count < 3) return c ? c->count : 0;
    std::vector<ContourCrossing>& p = c->points;
    const int32_t n = c->count;
    const double band = t / 3;
    int32_t kept = 1, i = 1;
    // p[0 .. kept) holds the kept points; the points from i on are not yet overwritten
    // (kept <= i always).
    ContourCrossing anchorPoint = p[0];
    while (i < n) {
        // Points equal to the anchor give no direction and would make the length 0. If only such
        // points remain, they are dropped.
        int32_t j = i;
        while (j < n && p[size_t(j)].x == anchorPoint.x && p[size_t(j)].y == anchorPoint.y) ++j;
        if (j >= n) break;
        double ux = p[size_t(j)].x - anchorPoint.x, uy = p[size_t(j)].y - anchorPoint.y;
        const double l = std::hypot(ux, uy);
        ux /= l;
        uy /= l;
        int32_t keep = -1, last = -1, m = j;
        while (m < n) {
            const ContourCrossing& q = p[size_t(m)];
            // The first point of another source or entity ends the run and is kept, so the change
            // stays visible in the thinned contour.
            if (q.source != anchorPoint.source || q.entity != anchorPoint.entity) {
                keep = m;
                break;
            }
            const double dist = std::fabs((q.x - anchorPoint.x) * uy - (q.y - anchorPoint.y) * ux);
            if (!(dist < band)) break;
            last = m;
            ++m;
        }
        // With a band of 0 not even the point that sets the direction passes the test; falling
        // back to j keeps the loop moving forward.
        if (keep < 0) keep = last >= 0 ? last : j;
        anchorPoint = p[size_t(keep)];
        p[size_t(kept++)] = anchorPoint;
        i = keep + 1;
    }
    c->count = kept;
    p.resize(size_t(kept));
    const int32_t closed = c->closed;
    UpdateContourExtent(c, 1e300);  // ends and box; thinning keeps the closed flag
    c->closed = closed;
    return kept;
}

// Works as ThinLevelContour does, but `band` is the full distance and there are no entities to
// respect. Distances are measured in x and y only; z is copied along with the kept point.
int32_t ThinPlanePoints(double* p, int32_t n, double band) {
    if (n < 3) return n;
    auto X = [&](int32_t i) { return p[3 * size_t(i)]; };
    auto Y = [&](int32_t i) { return p[3 * size_t(i) + 1]; };
    int32_t kept = 1, i = 1;
    double ax = X(0), ay = Y(0);
    while (i < n) {
        int32_t j = i;
        while (j < n && X(j) == ax && Y(j) == ay) ++j;
        if (j >= n) break;
        double ux = X(j) - ax, uy = Y(j) - ay;
        const double l = std::hypot(ux, uy);
        ux /= l, uy /= l;
        int32_t last = j;
        for (int32_t m = j + 1; m < n; ++m) {
            if (!(std::fabs((X(m) - ax) * uy - (Y(m) - ay) * ux) < band)) break;
            last = m;
        }
        for (int c = 0; c < 3; ++c) p[3 * size_t(kept) + c] = p[3 * size_t(last) + c];
        ++kept;
        ax = X(last), ay = Y(last);
        i = last + 1;
    }
    return kept;
}

// The profiles must be ready, and the containment sections merged into the surface sections,
// before the first height is cut, because the cache of regular crossings would not notice a later
// change. On an error the list may already hold contours of earlier heights.
int BuildLevelContours(LevelContourList* list, int32_t n, const double* heights) {
    if (!list || n < 0 || (n > 0 && !heights)) return SetKernelError(kKernelErrArgs);
    ContourCrossingSets sets;
    int rc = InitContourCrossings(sets);
    if (rc < 0) return rc;
    if ((rc = InitLevelContourList(list, 10 * std::max(n, 1))) < 0) return rc;
    for (int d = 0; d < 2; ++d) {
        if ((rc = EnsureSectionProfiles(SurfaceSet(d))) < 0) return rc;
        if (HasElements(1)) {
            if ((rc = EnsureSectionProfiles(ContainmentSet(d))) < 0) return rc;
            if ((rc = MergeSectionSetInto(ContainmentSet(d), SurfaceSet(d))) < 0) return rc;
        }
    }
    for (int32_t k = 0; k < n; ++k) {
        if ((rc = FindContourCrossings(sets, 0, heights[k])) < 0) return rc;
        if ((rc = FindContourCrossings(sets, 1, heights[k])) < 0) return rc;
        if ((rc = TraceLevelContours(sets, list)) < 0) return rc;
    }
    FreeContourCrossings(sets);
    return 0;
}

}  // namespace kernel
