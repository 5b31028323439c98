/*
 * Roughs the part in horizontal layers: heights are planned first, then at each height the
 * sections of two crossing directions are cut into crossings, and these are chained into loops.
 * Tracing runs from the lowest layer up but output from the highest down, so the loops of all
 * layers are held until the end. The plunge list lives through the layers and gathers the depth of
 * each entry point that starts a loop; its points go out before the loops. Pitch, section spacing
 * count and sections are shared job state that RoughByZLevels must prepare before RoughLevels
 * runs.
 */
#include "kernel/strategies/ZLevelRough.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/ProfileMerge.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/SectionSlicing.h"
#include "kernel/core/StrategySeams.h"
#include "kernel/strategies/PointEmitter.h"
#include "kernel/strategies/StrategyProgress.h"

namespace kernel {

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
constexpr int32_t kMessageUnusedPlunge = -200;

// A missing model array counts as an empty slot, so callers can ask before any geometry is
// present.
bool HasElements(int slot) {
    const GeomModel* m = CurrentModels();
    return m && m[slot].entityCount > 0;
}

// The two directions of a slot lie next to each other in the array: slot 2, direction 1 is entry 2
// * 2 + 1 = 5.
SectionSet* SlotSet(int slot, int d) { return &CurrentSectionSets()[2 * slot + d]; }

// Names a crossing by direction set and index. An index stays right while chains grow, but not
// after FindRoughCrossings refills the set; a negative index means no crossing.
struct Ref {
    int d = 0;
    int32_t i = -1;
    bool valid() const { return i >= 0; }
};

// Scratch profiles of one section, freed on every path.
struct ScratchProfiles {
    SectionProfile W, K, R;
    ScratchProfiles() {
        InitSectionProfile(&W);
        InitSectionProfile(&K);
        InitSectionProfile(&R);
    }
    ~ScratchProfiles() {
        FreeSectionProfile(&W);
        FreeSectionProfile(&K);
        FreeSectionProfile(&R);
    }
};

}  // namespace

// Returns the heights in rising order, starting at zmin. The cuts must be sorted upwards, because
// they are walked with one index that moves forwards. The nominal step is returned through stepOut
// even where cuts make the real spacing smaller.
std::vector<double> RoughLayerHeights(double zmin, double zmax, const std::vector<double>& cuts, double* stepOut) {
    const MachParams* p = CurrentParams();
    double step;
    int32_t k;
    if (p->NbPasses > 0) {
        // The top layer lies one step below zmax, since the material above it is removed by that
        // layer. With zmin 0, zmax 10 and 4 passes the step is 2.5 and the layers are 0, 2.5, 5
        // and 7.5.
        step = (zmax - zmin) / p->NbPasses;
        k = p->NbPasses - 1;
    } else {
        step = p->MaxDepth;
        // The tenth of a step taken off zmax avoids an extra layer for a thin rest. With a depth
        // of 3 from 0, a zmax of 9.2 gives trunc(8.9 / 3) = 2 and a top layer at 6, while a zmax
        // of 10 gives 3 and a top layer at 9.
        k = int32_t(std::trunc((zmax - p->MaxDepth / 10 - zmin) / p->MaxDepth));
        k = std::max(k, 0);
    }
    *stepOut = step;
    const double top = zmin + k * step;
    std::vector<double> out;
    // A zero step would keep the loop below from moving on, so a box without height gets a single
    // layer at zmin. The negated test also catches NaN.
    if (!(step > 0)) {
        out.push_back(zmin);
        return out;
    }
    size_t c = 0;
    while (c < cuts.size() && cuts[c] <= zmin) ++c;
    // Half a step of slack keeps the top layer in spite of rounding in the repeated additions.
    for (double z = zmin; z <= top + step / 2;) {
        out.push_back(z);
        if (c >= cuts.size()) {
            z += step;
            continue;
        }
        const double g = cuts[c] - z;
        // A cut within one step becomes the next layer itself, and cuts at or below it are used
        // up, duplicates included. If that cut lies beyond the loop's limit, the loop ends without
        // adding it.
        if (step >= g) {
            z = cuts[c];
            while (c < cuts.size() && cuts[c] <= z) ++c;
        } else if (g < 2 * step) {
            // The gap is halved so that no thin layer is left just below the cut. With step 3 and
            // a cut at 5, the layers go 0, 2.5, 5 instead of 0, 3, 5.
            z += g / 2;
        } else {
            z += step;
        }
    }
    return out;
}

// Sizes both sets from the sections of slot 2, which must therefore be computed already. Running
// out of memory is turned into a kernel error code.
int InitRoughCrossings(RoughCrossingSets sets) {
    for (int d = 0; d < 2; ++d) {
        const int32_t n = std::max(SlotSet(2, d)->count, 0);
        sets[d] = RoughCrossingSet{};
        sets[d].sectionCount = n;
        try {
            sets[d].sections.resize(size_t(n));
            sets[d].crossings.reserve(size_t(std::max(n, 1)) * 10);
        } catch (const std::bad_alloc&) {
            return SetKernelError(kKernelErrMemory);
        }
    }
    return 0;
}

void FreeRoughCrossings(RoughCrossingSets sets) {
    for (int d = 0; d < 2; ++d) sets[d] = RoughCrossingSet{};
}

// Cuts every section of direction d at height z and refills that set, so indices into its former
// crossings become invalid. Each section's profile is a copy of the slot 2 profile, merged with
// slot 1 and given the level segment against slot 0 when those slots have elements. Crossings of
// one section are stored together, in the order of the profile's links.
int FindRoughCrossings(RoughCrossingSets sets, int d, double z) {
    const MachParams* p = CurrentParams();
    RoughCrossingSet& cs = sets[d];
    cs.height = z;
    cs.crossings.clear();
    // The test height lies a little above the layer, so profile points exactly at z count as below
    // it, and flat stretches at z give no crossings.
    const double zt = z + p->CHTol / 10;
    const bool contain = HasElements(1), rough = HasElements(0);
    SectionSet* surf = SlotSet(2, d);
    ScratchProfiles s;
    for (int32_t t = 0; t < cs.sectionCount && t < surf->count; ++t) {
        int rc = CopySectionProfile(&s.W, &surf->sections[t]);
        if (rc >= 0 && contain && t < SlotSet(1, d)->count) {
            if ((rc = CopySectionProfile(&s.K, &SlotSet(1, d)->sections[t])) >= 0)
                rc = MergeSectionProfilesBothWays(&s.W, &s.K);
        }
        if (rc >= 0 && rough && t < SlotSet(0, d)->count) {
            if ((rc = CopySectionProfile(&s.R, &SlotSet(0, d)->sections[t])) >= 0)
                rc = InsertLevelSegment(&s.W, &s.R, z);
        }
        if (rc < 0) return rc;
        CrossingSection& sec = cs.sections[size_t(t)];
        sec.count = 0;
        sec.first = int32_t(cs.crossings.size());
        // Direction 1 runs across direction 0, and its section position is the negated x. The same
        // sign is used for the crossings' x below and by the comparisons in AssignPlungePoints.
        sec.position = d == 0 ? s.W.position : -s.W.position;
        const ProfilePoint* pts = s.W.points;
        // The walk follows the links, not the array order. The guard bounds it by the number of
        // linked points, so a chain that leads back into itself still ends.
        for (int32_t a = s.W.linkedCount > 0 ? 0 : -1, guard = 0; a >= 0 && guard < s.W.linkedCount; ++guard) {
            const int32_t b = pts[a].next;
            if (b < 0) break;
            const ProfilePoint& A = pts[a];
            const ProfilePoint& B = pts[b];
            // One end is tested strictly and the other not, so a vertex exactly at the test height
            // is not counted twice on a profile passing through it. It also ensures that A.z and
            // B.z differ, which the division below needs.
            if ((A.kind < 3 || A.kind == kPointVertical) && ((A.z < zt && zt <= B.z) || (zt <= A.z && B.z < zt))) {
                // Linear interpolation along the segment: from x 10, z 0 to x 14, z 2, a test
                // height of 1 gives 10 + 4 * 1 / 2 = 12.
                const double u = A.x + (B.x - A.x) * (zt - A.z) / (B.z - A.z);
                RoughCrossing c;
                c.x = d == 0 ? u : -s.W.position;
                c.y = d == 0 ? s.W.position : u;
                c.entity = A.entity;
                c.section = t;
                // Sense 1 means the profile drops below the layer here, so the open interval
                // begins; sense 0 means it rises again and the interval ends. TraceRoughLoops
                // depends on this to find the other end.
                c.sense = B.z <= A.z ? 1 : 0;
                try {
                    cs.crossings.push_back(c);
                } catch (const std::bad_alloc&) {
                    return SetKernelError(kKernelErrMemory);
                }
                ++sec.count;
            }
            a = b;
        }
        int32_t at = sec.first;
        // Neighbours closer than half the tolerance are removed as a pair, which keeps the
        // alternation of senses for the rest. After a removal the index stays, because the next
        // pair has moved into its place.
        while (at + 1 < sec.first + sec.count) {
            const RoughCrossing& a = cs.crossings[size_t(at)];
            const RoughCrossing& b = cs.crossings[size_t(at + 1)];
            if ((d == 0 ? std::fabs(b.x - a.x) : std::fabs(b.y - a.y)) < p->CHTol / 2) {
                cs.crossings.erase(cs.crossings.begin() + at, cs.crossings.begin() + at + 2);
                sec.count -= 2;
            } else {
                ++at;
            }
        }
    }
    return 0;
}

// Turns the points of slot 5 into the section frame and gives each the section whose crossings it
// is to be matched with. FindRoughCrossings must have run for both directions before, since
// section positions and crossings are read here.
int AssignPlungePoints(RoughCrossingSets sets, PlungeList* list) {
    const GeomModel& m = CurrentModels()[5];
    const KernelWork* w = CurrentWork();
    list->outside = -1;
    auto sectionOf = [&](int d, bool last) {
        const std::vector<RoughCrossing>& c = sets[d].crossings;
        if (!c.empty()) return last ? c.back().section : c.front().section;
        return last ? std::max(sets[d].sectionCount - 1, 0) : 0;  // no crossing in that set
    };
    const std::vector<CrossingSection>& s0 = sets[0].sections;
    const std::vector<CrossingSection>& s1 = sets[1].sections;
    for (int32_t i = 0; i < m.entityCount; ++i) {
        const GeomEntity& e = m.entities[size_t(i)];
        PlungeEntry p;
        const double x = e.geom.point[0], y = e.geom.point[1];
        // Rotation into the frame of the sections, where u runs along the sections of direction 0
        // and v across them.
        p.u = x * w->rot[0] + y * w->rot[1];
        p.v = -x * w->rot[1] + y * w->rot[0];
        p.z = e.geom.point[2];
        p.element = e.number;
        const int32_t index = int32_t(list->entries.size());
        bool outside = false;
        // Positions of direction 1 are negated, so the last section has the smallest u. Of the
        // four border tests a later one overrides an earlier one, so a point beyond a corner ends
        // up with a section of direction 0.
        if (!s1.empty() && p.u < s1.back().position) {
            outside = true, p.side = 1, p.section = sectionOf(1, true);
        }
        if (!s1.empty() && p.u > s1.front().position) {
            outside = true, p.side = 1, p.section = sectionOf(1, false);
        }
        if (!s0.empty() && p.v < s0.front().position) {
            outside = true, p.side = 0, p.section = sectionOf(0, false);
        }
        if (!s0.empty() && p.v > s0.back().position) {
            outside = true, p.side = 0, p.section = sectionOf(0, true);
        }
        if (outside) {
            // A single index is kept, so the last outside point wins; TraceRoughLoops lets that
            // entry skip the open side test.
            list->outside = index;
        } else {
            p.side = 0;
            // Takes the first section beyond the point, or the last one if there is none. With
            // positions 0, 2 and 4, a v of 3 gives section 2, and so does a v of 4.
            p.section = 0;
            while (p.section < int32_t(s0.size()) && !(s0[size_t(p.section)].position > p.v)) ++p.section;
            if (p.section >= int32_t(s0.size())) p.section = std::max(int32_t(s0.size()) - 1, 0);
        }
        try {
            list->entries.push_back(p);
        } catch (const std::bad_alloc&) {
            return SetKernelError(kKernelErrMemory);
        }
    }
    return 0;
}

// Thins with a third of the tolerance and then cuts the array to three values for each remaining
// point, so that count and points agree.
int32_t ThinRoughLoop(RoughLoop* loop, double t) {
    loop->count = ThinPlanePoints(loop->points.data(), loop->count, t / 3);
    loop->points.resize(3 * size_t(loop->count));
    return loop->count;
}

// Chains the crossings of one layer into loops and appends them to the list, until no start is
// left. A chain starts at a plunge entry if one fits, else at the first free crossing. It grows at
// its end, and can then be reversed once to grow at the other end.
int TraceRoughLoops(RoughCrossingSets sets, PlungeList* list, RoughLoopList* loops) {
    const KernelWork* w = CurrentWork();
    const MachParams* p = CurrentParams();
    const size_t total = sets[0].crossings.size() + sets[1].crossings.size();
    if (total == 0) return 0;
    // Diagonal of a square with the pitch as its side, used as the reach of the neighbour search:
    // a pitch of 0.5 gives about 0.71.
    const double r = kSqrt2 * w->pitch;
    const int32_t n = std::max<int32_t>(w->sectionsPerStep, 1);
    auto at = [&](Ref c) -> RoughCrossing& { return sets[c.d].crossings[size_t(c.i)]; };
    // Pass sections are counted from the first section that has crossings at this layer, not from
    // section 0.
    const int32_t firstSection0 = sets[0].crossings.empty() ? 0 : sets[0].crossings.front().section;
    const int32_t lastSection0 = sets[0].crossings.empty() ? 0 : sets[0].crossings.back().section;
    int32_t loopNo = 0;
    list->cursor = 0;
    std::vector<Ref> chain;
    chain.reserve(total);
    for (;;) {
        Ref start;
        // The entry takes the nearest free crossing on its own section. If that one is on the
        // wrong side, the entry is given up for this start; the second nearest is not tried.
        while (!start.valid() && list->cursor < int32_t(list->entries.size())) {
            list->fromPlunge = 1;
            const PlungeEntry& e = list->entries[size_t(list->cursor)];
            Ref nearest;
            double best = 0;
            if (e.section >= 0 && e.section < sets[e.side].sectionCount) {
                const CrossingSection& sec = sets[e.side].sections[size_t(e.section)];
                for (int32_t i = sec.first; i < sec.first + sec.count; ++i) {
                    const RoughCrossing& c = sets[e.side].crossings[size_t(i)];
                    if (!c.free) continue;
                    const double dist = std::hypot(c.x - e.u, c.y - e.v);
                    if (!nearest.valid() || dist < best) nearest = {e.side, i}, best = dist;
                }
            }
            if (nearest.valid()) {
                const RoughCrossing& c = at(nearest);
                const double along = e.side == 0 ? c.x : c.y, mine = e.side == 0 ? e.u : e.v;
                // The plunge point must lie on the open side of the crossing.
                if (list->cursor == list->outside || (c.sense == 1 && along <= mine) || (c.sense == 0 && mine <= along))
                    start = nearest;
            }
            if (!start.valid()) ++list->cursor;
        }
        if (!start.valid()) {
            list->fromPlunge = 0;
            for (int d = 0; d < 2 && !start.valid(); ++d)
                for (int32_t i = 0; i < int32_t(sets[d].crossings.size()); ++i)
                    if (sets[d].crossings[size_t(i)].free) {
                        start = {d, i};
                        break;
                    }
            if (!start.valid()) return 0;
        }
        chain.clear();
        chain.push_back(start);
        at(start).free = 0;
        at(start).loop = loopNo;
        int32_t alongMoves = 0;
        double lastAlongY = at(start).y;
        int dy = 1;
        bool reached = false, firstReached = false, reversed = false;
        auto take = [&](Ref q) {  // appends q; true when it was free
            RoughCrossing& c = at(q);
            const bool wasFree = c.free != 0;
            if (!wasFree) reached = true;
            c.free = 0;
            c.loop = loopNo;
            chain.push_back(q);
            return wasFree;
        };
        // Besides free crossings, a chain may step once onto a crossing of another loop, which
        // ties the two together. That step ends the growth at this end; its own crossings are
        // excluded, so it cannot run into itself.
        auto eligible = [&](const RoughCrossing& c) { return c.free || (!reached && c.loop != loopNo); };
        for (;;) {
            bool made = false, stopped = false;
            Ref cur = chain.back();
            // a. along a pass section to the other end of its open interval
            if (cur.d == 0) {
                const int32_t sec = at(cur).section;
                // Only each n-th section and the last one are cut along; those between serve to
                // follow the wall. With n = 3, a first section 2 and a last section 9, the passes
                // are 2, 5, 8 and 9.
                if ((sec - firstSection0) % n == 0 || sec == lastSection0) {
                    // Crossings of a section are stored in profile order, so the open interval
                    // after a drop ends at the next crossing, and the one before a rise begins at
                    // the previous crossing.
                    const int32_t j = at(cur).sense == 1 ? cur.i + 1 : cur.i - 1;
                    if (j >= 0 && j < int32_t(sets[0].crossings.size()) && sets[0].crossings[size_t(j)].section == sec &&
                        eligible(sets[0].crossings[size_t(j)])) {
                        const bool wasFree = take({0, j});
                        ++alongMoves;
                        const double y = at({0, j}).y;
                        // The direction of advance is known from the second pass on, by comparing
                        // the y of successive passes; equal values keep the old direction.
                        if (alongMoves >= 2) dy = lastAlongY < y ? 1 : lastAlongY > y ? -1 : dy;
                        lastAlongY = y;
                        made = wasFree;
                        stopped = !wasFree;
                        cur = chain.back();
                    }
                }
            }
            // b, c. the nearest neighbour, preferring the same element and going on forwards
            if (!stopped) {
                const RoughCrossing& c0 = at(cur);
                const ContourWindow win = SectionWindow(sets[0].sections, sets[1].sections, c0.x, c0.y, r);
                Ref best, same, fwd;
                double bd = 0, sd = 0, fd = 0;
                for (int d = 0; d < 2; ++d)
                    for (int32_t k = win.first[d]; k <= win.last[d]; ++k) {
                        const CrossingSection& sec = sets[d].sections[size_t(k)];
                        for (int32_t i = sec.first; i < sec.first + sec.count; ++i) {
                            const RoughCrossing& q = sets[d].crossings[size_t(i)];
                            if (d == 0 ? (q.x < win.xlo || q.x > win.xhi) : (q.y < win.ylo || q.y > win.yhi)) continue;
                            if (!eligible(q)) continue;
                            const double dist = std::hypot(q.x - c0.x, q.y - c0.y);
                            if (!best.valid() || dist < bd) best = {d, i}, bd = dist;
                            if (q.entity == c0.entity && (!same.valid() || dist < sd)) same = {d, i}, sd = dist;
                            if ((dy > 0 ? q.y > c0.y : q.y < c0.y) && (!fwd.valid() || dist < fd)) fwd = {d, i}, fd = dist;
                        }
                    }
                if (best.valid()) {
                    Ref choice = best;
                    // The preferences are weighed in turn. With the nearest at 1 and one on the
                    // same element at 1.5, the latter is chosen and becomes the measure, so one
                    // lying forwards is taken instead up to a distance below 7.5.
                    if (same.valid() && sd < 2 * bd) choice = same, bd = sd;
                    if (fwd.valid() && fd < 5 * bd) choice = fwd;
                    made = take(choice);
                }
            }
            if (made) continue;
            // A chain begun at a plunge point must keep its start, so it is extended at the other
            // end only if it ran onto another loop, and then no longer counts as plunged. Clearing
            // the flag lets the second end touch another loop too.
            if ((list->fromPlunge == 0 || reached) && !reversed) {
                std::reverse(chain.begin(), chain.end());
                firstReached = reached;
                reached = false;
                dy = -dy;
                list->fromPlunge = 0;
                reversed = true;
                continue;
            }
            break;
        }
        ++loopNo;
        // Chains without a move along a pass section, or with fewer than three points, give no
        // loop. Their crossings stay used, but a later chain may still end on them.
        if (chain.size() > 2 && alongMoves > 0) {
            if (list->fromPlunge == 0) {
                const RoughCrossing& F = at(chain.front());
                const RoughCrossing& L = at(chain.back());
                // The chain should begin where it touches another loop; if neither end does, it
                // begins at the end with the smaller y.
                if (!firstReached && (reached || (!reached && L.y < F.y))) {
                    std::reverse(chain.begin(), chain.end());
                    std::swap(firstReached, reached);
                }
                // With no end on another loop the tool needs its own entry, so the chain's start
                // is added as a generated plunge point. It stays in the list and can serve as a
                // start for the layers above.
                if (!firstReached) {
                    PlungeEntry g;
                    const RoughCrossing& s = at(chain.front());
                    g.u = s.x;
                    g.v = s.y;
                    g.z = sets[0].height;
                    g.side = chain.front().d;
                    g.section = s.section;
                    g.status = 1;
                    g.generated = 1;
                    g.element = -1;
                    try {
                        list->entries.push_back(g);
                    } catch (const std::bad_alloc&) {
                        return SetKernelError(kKernelErrMemory);
                    }
                }
            }
            RoughLoop loop;
            loop.height = sets[0].height;
            try {
                loop.points.reserve(3 * (chain.size() + 1));
                for (Ref c : chain) {
                    loop.points.push_back(at(c).x);
                    loop.points.push_back(at(c).y);
                    loop.points.push_back(loop.height);
                }
                loop.count = int32_t(chain.size());
                // Thinning comes before the plunge point is put in front, so that point cannot be
                // thinned away.
                ThinRoughLoop(&loop, p->CHTol);
                if (list->fromPlunge == 1) {
                    PlungeEntry& e = list->entries[size_t(list->cursor)];
                    const double pt[3] = {e.u, e.v, loop.height};
                    loop.points.insert(loop.points.begin(), pt, pt + 3);
                    ++loop.count;
                    // The first use replaces the z given with the point; later uses keep the
                    // lowest height, so one plunge serves every loop started from it.
                    e.z = e.status == 0 ? loop.height : std::min(e.z, loop.height);
                    e.status = 1;
                }
                loops->loops.push_back(std::move(loop));
            } catch (const std::bad_alloc&) {
                return SetKernelError(kKernelErrMemory);
            }
        }
        // Moves past the entry just tried, so it does not start a second loop in this layer.
        ++list->cursor;
    }
}

// The feed kind is set before the point it applies to. The tool goes at clearance height to the
// start, plunges, cuts along the loop and leaves straight up from the last point.
int EmitRoughLoop(const RoughLoop* loop) {
    const double H = CurrentWork()->clearanceHeight;
    const double* q = loop->points.data();
    int rc;
    if (loop->count <= 0) return 0;
    if ((rc = SetFeedKind(kFeedRapid)) < 0 || (rc = EmitToolpathPoint(q[0], q[1], H)) < 0) return rc;
    if ((rc = SetFeedKind(kFeedPlunge)) < 0 || (rc = EmitToolpathPoint(q[0], q[1], q[2])) < 0) return rc;
    if ((rc = SetFeedKind(kFeedCut)) < 0) return rc;
    for (int32_t k = 1; k < loop->count; ++k)
        if ((rc = EmitToolpathPoint(q[3 * k], q[3 * k + 1], q[3 * k + 2])) < 0) return rc;
    const double* e = q + 3 * (loop->count - 1);
    if ((rc = SetFeedKind(kFeedRapid)) < 0) return rc;
    return EmitToolpathPoint(e[0], e[1], H);
}

namespace {

// Height of the last ramp point, kept between contours. EmitRoughLevels resets it, as the value
// would otherwise carry over from an earlier job.
double g_lastRampHeight = 0;

// Ramp entry of a layer contour: down from one step above the layer along the contour at
// about the recut angle, then the layer pass itself.
int EmitRampContour(LevelContour* c, double zl, double step) {
    const MachParams* p = CurrentParams();
    const double H = CurrentWork()->clearanceHeight;
    ThinLevelContour(c, p->CHTol);
    const int32_t m = c->count;
    if (m <= 0) return 0;
    const std::vector<ContourCrossing>& q = c->points;
    int rc;
    if ((rc = SetFeedKind(kFeedRapid)) < 0 || (rc = EmitToolpathPoint(q[0].x, q[0].y, H)) < 0) return rc;
    if ((rc = SetFeedKind(kFeedCut)) < 0) return rc;
    double L = 0;
    for (int32_t i = 0; i + 1 < m; ++i) L += std::hypot(q[size_t(i + 1)].x - q[size_t(i)].x, q[size_t(i + 1)].y - q[size_t(i)].y);
    // Near 90 degrees no ramp is made and the tool goes straight down to the layer; the lower
    // bound of 0.5 keeps the tangent away from zero and the number of turns limited.
    double a = p->RecutAngle;
    if (a > 89.9) a = 90;
    if (a < 0.5) a = 0.5;
    int32_t k = 0;
    if (a != 90 && L > 0) {
        const double hr = step > 499 ? H - g_lastRampHeight : step;
        // The ramp is rounded to whole runs of the contour, at least one. A step of 2 at 5 degrees
        // needs about 22.9 of travel; on a contour of length 10 that makes trunc(2.29 + 0.5) = 2
        // runs, slightly steeper than asked.
        k = std::max<int32_t>(1, int32_t(std::trunc(hr / std::tan(a * 3.141592653589793 / 180) / L + 0.5)));
    }
    const double T = k * L;
    double s = 0;
    for (int32_t turn = 0; turn < k; ++turn) {
        // An open contour is run back and forth, so each turn starts where the last one ended; a
        // closed one starts again at its first point.
        const bool backwards = !c->closed && (turn % 2 == 1);
        for (int32_t j = 0; j < m; ++j) {
            const int32_t i = backwards ? m - 1 - j : j;
            if (j > 0) {
                const int32_t prev = backwards ? i + 1 : i - 1;
                s += std::hypot(q[size_t(i)].x - q[size_t(prev)].x, q[size_t(i)].y - q[size_t(prev)].y);
            }
            // Height falls in proportion to the distance travelled, from one step above the layer
            // to the layer itself. The closing segment is left out of both L and s, so it is run
            // level.
            const double z = (1 - s / T) * step + zl;
            g_lastRampHeight = z;
            if ((rc = EmitToolpathPoint(q[size_t(i)].x, q[size_t(i)].y, z)) < 0) return rc;
        }
    }
    // After an odd number of ramp runs an open contour's tool stands at the far end, so the layer
    // pass goes backwards. With one run it ends at the first point again.
    const bool backwards = !c->closed && (k % 2 == 1);
    for (int32_t j = 0; j < m; ++j) {
        const int32_t i = backwards ? m - 1 - j : j;
        if ((rc = EmitToolpathPoint(q[size_t(i)].x, q[size_t(i)].y, zl)) < 0) return rc;
    }
    const ContourCrossing& end = c->closed ? q[0] : q[size_t(backwards ? 0 : m - 1)];
    if (c->closed && (rc = EmitToolpathPoint(q[0].x, q[0].y, zl)) < 0) return rc;
    if ((rc = SetFeedKind(kFeedRapid)) < 0) return rc;
    return EmitToolpathPoint(end.x, end.y, H);
}

int EmitLayerContour(LevelContour* c, double zl) {
    const double H = CurrentWork()->clearanceHeight;
    ThinLevelContour(c, CurrentParams()->CHTol);
    const std::vector<ContourCrossing>& q = c->points;
    const int32_t m = c->count;
    if (m <= 0) return 0;
    int rc;
    if ((rc = SetFeedKind(kFeedRapid)) < 0 || (rc = EmitToolpathPoint(q[0].x, q[0].y, H)) < 0) return rc;
    if ((rc = SetFeedKind(kFeedPlunge)) < 0 || (rc = EmitToolpathPoint(q[0].x, q[0].y, zl)) < 0) return rc;
    if ((rc = SetFeedKind(kFeedCut)) < 0) return rc;
    for (int32_t i = 1; i < m; ++i)
        if ((rc = EmitToolpathPoint(q[size_t(i)].x, q[size_t(i)].y, zl)) < 0) return rc;
    if ((rc = SetFeedKind(kFeedRapid)) < 0) return rc;
    return EmitToolpathPoint(q[size_t(m - 1)].x, q[size_t(m - 1)].y, H);
}

}  // namespace

// Emits everything from the highest layer down. The loops must arrive in rising height, as
// TraceRoughLoops appends them, because a height is added only if it exceeds the last one. A layer
// without loops gets no contour pass either.
int EmitRoughLevels(RoughLoopList* loops, double step) {
    const MachParams* p = CurrentParams();
    std::vector<double> heights;
    for (const RoughLoop& l : loops->loops)
        if (heights.empty() || l.height > heights.back() + 0.0001) heights.push_back(l.height);
    LevelContourList contours;
    int rc;
    if ((p->RoughMode == 5 || p->RoughMode == 6) &&
        (rc = BuildLevelContours(&contours, int32_t(heights.size()), heights.data())) < 0)
        return rc;
    g_lastRampHeight = 0;
    for (size_t h = heights.size(); h-- > 0;) {
        const double zl = heights[h];
        if (h + 1 < heights.size() && (rc = EmitPathSeparator(kSeparatorDepthPass)) < 0) return rc;
        // Mode 6 cuts the contour by ramp before the loops of the layer, so they start from a
        // level already opened; mode 5 runs the contour after them.
        if (p->RoughMode == 6)
            for (LevelContour& c : contours.contours)
                if (std::fabs(c.height - zl) <= 0.0001 && (rc = EmitRampContour(&c, zl, step)) < 0) return rc;
        for (const RoughLoop& l : loops->loops)
            if (std::fabs(l.height - zl) <= 0.0001 && (rc = EmitRoughLoop(&l)) < 0) return rc;
        if (p->RoughMode == 5)
            for (LevelContour& c : contours.contours)
                if (std::fabs(c.height - zl) <= 0.0001 && (rc = EmitLayerContour(&c, zl)) < 0) return rc;
    }
    FreeLevelContourList(&contours);
    return 0;
}

// Plans the layers, traces them upwards, then emits the plunge points and at last the levels.
// Plunge points must wait until every layer is traced, because their use and depth are not settled
// before.
int RoughLevels() {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    const GeomModel* models = CurrentModels();
    const KernelCallbacks* cb = CurrentCallbacks();
    NextProgressPhase();
    std::vector<double> cuts;
    try {
        for (int32_t i = 0; i < models[6].entityCount; ++i) cuts.push_back(models[6].entities[size_t(i)].min[2]);
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    // RoughLayerHeights steps through the cuts in rising order.
    std::sort(cuts.begin(), cuts.end());
    const double zmin = w->box[2], zmax = w->box[5];
    double step = 0;
    std::vector<double> layers;
    try {
        layers = RoughLayerHeights(zmin, zmax, cuts, &step);
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    RoughCrossingSets sets;
    RoughLoopList loops;
    PlungeList plunges;
    int rc = InitRoughCrossings(sets);
    if (rc < 0) return rc;
    for (int d = 0; d < 2; ++d) {
        if ((rc = EnsureSectionProfiles(SlotSet(2, d))) < 0) return rc;
        if (HasElements(1) && (rc = EnsureSectionProfiles(SlotSet(1, d))) < 0) return rc;
        if (HasElements(0) && (rc = EnsureSectionProfiles(SlotSet(0, d))) < 0) return rc;
    }
    const double top = layers.empty() ? zmin : layers.back();
    bool assigned = false;
    for (double z : layers) {
        if ((rc = ReportProgressFraction(top > zmin ? (z - zmin) / (top - zmin) : 0)) < 0) return rc;
        if ((rc = FindRoughCrossings(sets, 0, z)) < 0) return rc;
        if ((rc = FindRoughCrossings(sets, 1, z)) < 0) return rc;
        if (!sets[0].crossings.empty() || !sets[1].crossings.empty()) {
            // Done once, at the first layer with crossings, since the choice of section for
            // outside points depends on them. The entries are then kept for the layers above.
            if (!assigned && HasElements(5)) {
                assigned = true;
                if ((rc = AssignPlungePoints(sets, &plunges)) < 0) return rc;
            }
            // In mode 6 the ramp is the way down, so neither given nor generated plunge points are
            // used.
            if (p->RoughMode == 6) plunges.entries.clear();
            // Entries that have already started a loop are tried first, which reuses their plunge
            // instead of adding another; the stable sort keeps the order among equals.
            std::stable_sort(plunges.entries.begin(), plunges.entries.end(),
                             [](const PlungeEntry& a, const PlungeEntry& b) { return a.status > b.status; });
        }
        if ((rc = TraceRoughLoops(sets, &plunges, &loops)) < 0) return rc;
    }
    if ((rc = ReportProgressFraction(1)) < 0) return rc;
    if (p->RoughMode == 6) plunges.entries.clear();
    for (const PlungeEntry& e : plunges.entries) {
        if (e.status == 1) {
            if ((rc = EmitPlungePoint(e.u, e.v, e.z, e.generated)) < 0) return rc;
        } else if (e.generated == 0 && cb && cb->message) {
            cb->message(kMessageUnusedPlunge, e.element);  // the point was never used
        }
    }
    rc = EmitRoughLevels(&loops, step);
    FreeRoughCrossings(sets);
    return rc;
}

int RoughByZLevels() {
    MachParams* p = CurrentParams();
    KernelWork* w = CurrentWork();
    if (!p || !w) return SetKernelError(kKernelErrArgs);
    if (p->RoughMode == 4) p->RoughMode = 6;
    // Width of the chord that a circle of the tool diameter has at a height of the tolerance. A
    // diameter of 10 and a tolerance of 0.1 give 2 * sqrt(0.99), about 1.99. The tolerance must
    // lie between zero and the diameter.
    const double fine = 2 * std::sqrt(p->CHTol * (p->Diam - p->CHTol));
    // The step over is divided so that the pitch stays below that chord: a step over of 6 gives
    // trunc(3.02) + 1 = 4 and a pitch of 1.5, with every fourth section a pass.
    const int32_t n = int32_t(std::trunc(p->StepOver / fine)) + 1;
    w->pitch = p->StepOver / n;
    w->sectionsPerStep = int16_t(std::min<int32_t>(n, 32767));
    int rc = ComputeSectionsTwoDirections();
    if (rc < 0) return rc;
    w->direction = p->CutPlane;
    w->angle = p->CutAngle;
    SetSectionDirection();
    if ((rc = OpenToolpathOutput()) < 0) return rc;
    // Once opened, the output is closed on failure too, and the result is taken from the error
    // that stopped the work, not from closing.
    if ((rc = RoughLevels()) < 0) {
        CloseToolpathOutput();
        return RecordedResult(rc);
    }
    return RecordedResult(CloseToolpathOutput());
}

}  // namespace kernel
