/*
 * Finds the inner corners of the part on section profiles in two crossing directions and turns
 * them into toolpath. PencilSinglePass and PencilMultiPass set the pitch, slice and hold the
 * output open around TracePencilCorners, which runs the steps in a fixed order: corner points,
 * chains, passes, their sequence, emission. Corner points are copied into the chains and then into
 * the passes, so a stage's data can be dropped once the next is built. The steps share the job's
 * parameters and KernelWork, above all the pitch, which sets the search radius and the shortest
 * pass. Negative return codes are errors and end the run.
 */
#include "kernel/strategies/Pencil.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kernel/core/GeomModel.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/KernelVector.h"
#include "kernel/core/ProfileMerge.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/SectionSlicing.h"
#include "kernel/core/StrategySeams.h"
#include "kernel/strategies/PointEmitter.h"
#include "kernel/strategies/StrategyProgress.h"

namespace kernel {

namespace {

constexpr double kSqrt2 = 1.4142135623730951;

// Also false when there are no models at all, so callers can ask before touching a slot.
bool HasElements(int slot) {
    const GeomModel* m = CurrentModels();
    return m && m[slot].entityCount > 0;
}

// Gives -1 for an entity outside model 2, so two unknown entities compare as the same group and
// FindCornerPoints drops the corner.
int GroupOf(int32_t entity) {
    const GeomModel& m = CurrentModels()[2];
    if (entity < 0 || entity >= m.entityCount) return -1;
    return m.entities[size_t(entity)].group;
}

// Names a corner point by direction and index rather than by pointer; i stays -1 until a point is
// chosen. The indices hold because no points are added to the sets while chains are built.
struct Ref {
    int d = 0;
    int32_t i = -1;
    bool valid() const { return i >= 0; }
};

double Dist3(const CornerPoint& a, const CornerPoint& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// The order of the two entities does not matter: a corner line met from the other side lists the
// same surfaces swapped and must still count as the same line.
bool SamePair(const CornerPoint& a, const CornerPoint& b) {
    return (a.entity1 == b.entity1 && a.entity2 == b.entity2) || (a.entity1 == b.entity2 && a.entity2 == b.entity1);
}

// Length of the chord that lies CHTol deep in a circle of diameter Diam. With Diam 10 and CHTol
// 0.1 it is 2 * sqrt(0.1 * 9.9), about 1.99. CHTol must not exceed Diam, or the root has a
// negative argument.
double PencilPitch() {
    const MachParams* p = CurrentParams();
    return 2 * std::sqrt(p->CHTol * (p->Diam - p->CHTol));
}

// Slices both directions, then puts direction and angle back to 0 so that later work starts from
// the unrotated section frame. A non-negative result is reported as 0.
int SlicePencilSections() {
    KernelWork* w = CurrentWork();
    int rc = ComputeSectionsTwoDirections();
    if (rc < 0) return rc;
    w->direction = 0;
    w->angle = 0;
    SetSectionDirection();
    return 0;
}

}  // namespace

double SectionPlaneDistance(const ProfilePoint& a, const ProfilePoint& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// Signed angle in radians between the steps a-b and b-c in the x-z plane, positive for a left
// turn. From (0, 1) over (1, 0) to (2, 1) the cross product is 2 and the cosine 0, giving +pi/2, a
// valley. The cosine gives the size and the sine only the sign.
double SectionTurnAngle(const ProfilePoint& a, const ProfilePoint& b, const ProfilePoint& c) {
    const double ux = b.x - a.x, uz = b.z - a.z, vx = c.x - b.x, vz = c.z - b.z;
    const double k = std::hypot(ux, uz) * std::hypot(vx, vz);
    double cosine = 1, sine = 0;
    // Coinciding points have no direction; the angle then stays 0 and FindCornerPoints rejects the
    // corner. The clamps keep rounding from pushing the cosine outside the domain of acos.
    if (k > 1e-10) {
        cosine = std::clamp((ux * vx + uz * vz) / k, -1.0, 1.0);
        sine = std::clamp((ux * vz - uz * vx) / k, -1.0, 1.0);
    }
    const double a0 = std::acos(cosine);
    return sine < 0 ? -a0 : a0;
}

// Sizes the section tables from section sets 4 and 5, so those must already be sliced. The room
// for ten points per section is only a reservation; the vectors grow past it when needed.
int InitCornerSets(CornerPointSets sets) {
    for (int d = 0; d < 2; ++d) {
        const SectionSet& s = CurrentSectionSets()[4 + d];
        sets[d] = CornerPointSet{};
        sets[d].sectionCount = std::max(s.count, 0);
        try {
            sets[d].sections.resize(size_t(sets[d].sectionCount));
            sets[d].points.reserve(size_t(std::max(s.count, 1)) * 10);
        } catch (const std::bad_alloc&) {
            return SetKernelError(kKernelErrMemory);
        }
    }
    return 0;
}

void FreeCornerSets(CornerPointSets sets) {
    for (int d = 0; d < 2; ++d) sets[d] = CornerPointSet{};
}

// Slides a window of four linked points along each profile and looks for a place where the surface
// changes from p1's entity to q's. Points are appended section by section, so each section's
// corners form one block (first, count), which the chaining step relies on. Both sets and profiles
// must be ready before the call.
int FindCornerPoints(CornerPointSets sets, int d, bool multi) {
    const MachParams* p = CurrentParams();
    const SectionSet& set = CurrentSectionSets()[4 + d];
    CornerPointSet& cs = sets[d];
    for (int32_t s = 0; s < cs.sectionCount && s < set.count; ++s) {
        const SectionProfile& P = set.sections[s];
        CrossingSection& sec = cs.sections[size_t(s)];
        sec.first = int32_t(cs.points.size());
        sec.count = 0;
        // Direction 1 stores its position negated, because there the world x of a corner is
        // -P.position. The window search compares these positions with world coordinates.
        sec.position = d == 0 ? P.position : -P.position;
        std::vector<int32_t> c;
        // Follows the next links instead of the array order, since only linked points belong to
        // the finished profile. The limit of linkedCount also ends the walk if the links form a
        // loop.
        for (int32_t i = P.linkedCount > 0 ? 0 : -1; i >= 0 && int32_t(c.size()) < P.linkedCount; i = P.points[i].next)
            c.push_back(i);
        const size_t n = c.size();
        for (size_t t = 0; t + 3 < n; ++t) {
            const ProfilePoint& p0 = P.points[c[t]];
            const ProfilePoint& p1 = P.points[c[t + 1]];
            const ProfilePoint& p2 = P.points[c[t + 2]];
            const ProfilePoint& p3 = P.points[c[t + 3]];
            // The mode tells how many vertical points lie between the two surfaces: 1 for none, 2
            // for one, 3 for two. q is the first point taken for the far side; in mode 1 it is p2
            // itself.
            int mode;
            size_t qi;
            if (p2.kind == kPointVertical && p3.kind == kPointVertical && t + 4 < n) {
                mode = 3, qi = t + 4;
            } else if (p2.kind == kPointVertical) {
                mode = 2, qi = t + 3;
            } else {
                mode = 1, qi = t + 2;
            }
            // The far side needs one more point r after q to have a direction.
            if (qi + 1 >= n) continue;
            const ProfilePoint& q = P.points[c[qi]];
            const ProfilePoint& r = P.points[c[qi + 1]];
            // The same entity on both sides means the profile is still on one surface, so there is
            // no corner between two.
            if (p1.entity == q.entity || p1.kind >= 3 || q.kind >= 3) continue;
            // With multi, only corners between different groups count, as the stock is applied per
            // group. A side without an entity cannot be assigned to a group and is dropped.
            if (multi) {
                const bool unknown = p1.entity < 0 || q.entity < 0;
                if (unknown || GroupOf(p1.entity) == GroupOf(q.entity)) continue;
            }
            if (mode != 1 && !((q.kind == 0 || p2.z <= q.z || r.kind != kPointVertical) &&
                               (p1.kind == 0 || q.z <= p2.z || p0.kind != kPointVertical)))
                continue;
            // Both directions are brought into the same world x, y here, so that chaining can mix
            // points from either. Across a vertical step the lower of the two heights is the
            // corner.
            CornerPoint cp;
            cp.x = d == 0 ? p2.x : -P.position;
            cp.y = d == 0 ? P.position : p2.x;
            cp.z = std::min(p2.z, q.z);
            cp.source1 = p1.source, cp.source2 = q.source;
            cp.entity1 = p1.entity, cp.entity2 = q.entity;
            cp.kind1 = p1.kind, cp.kind2 = q.kind;
            cp.aux1 = p1.subIndex, cp.aux2 = q.subIndex;
            cp.contact = (p1.kind == 0 || q.kind == 0) ? 0 : 1;
            cp.status = 1;
            // The angle is measured at the lower end of a vertical step, or at p2 when there is
            // none. Neighbours closer than CHTol give an unreliable direction, so unless both
            // sides have kind 0, the next point further out replaces them: p0 for p1, or the point
            // at t + 4 for p3.
            if (mode == 1 || p2.z < q.z) {
                if (p1.kind == 0 && q.kind == 0) {
                    cp.angle = SectionTurnAngle(p1, p2, p3);
                } else if (SectionPlaneDistance(p1, p2) >= p->CHTol) {
                    if (SectionPlaneDistance(p2, p3) >= p->CHTol || t + 4 >= n)
                        cp.angle = SectionTurnAngle(p1, p2, p3);
                    else
                        cp.angle = SectionTurnAngle(p1, p2, P.points[c[t + 4]]);
                } else {
                    cp.angle = SectionTurnAngle(p0, p2, p3);
                }
            } else {
                cp.angle = SectionTurnAngle(p2, q, r);
            }
            // Keeps valleys only; flat spots and ridges fall out here. Written as a negated
            // comparison, the test also drops an angle that is not a number.
            if (!(cp.angle > 0.0001)) continue;
            try {
                cs.points.push_back(cp);
            } catch (const std::bad_alloc&) {
                return SetKernelError(kKernelErrMemory);
            }
            ++sec.count;
        }
    }
    return 0;
}

// Grows one chain at a time from a free sharp point, in one direction until nothing is left in
// reach, then from the other end. Points taken on the way are tentative (status 2) and become used
// (0) only when their stretch contains a sharp point; otherwise they return to the free ones (1).
// An outer round uses up at least its start point, so the loop ends.
int ChainCornerPoints(CornerPointSets sets, CornerChainList* chains) {
    const KernelWork* w = CurrentWork();
    // The diagonal of a square with side pitch, used as the reach in x and y for the next point.
    const double r = kSqrt2 * w->pitch;
    auto at = [&](Ref c) -> CornerPoint& { return sets[c.d].points[size_t(c.i)]; };
    auto strong = [&](const CornerPoint& c) { return c.angle > w->recutAngle && c.contact == 0; };
    std::vector<Ref> chain, tentative;
    // Releases only points still at status 2. Where a stretch is to be kept, confirm must run
    // first, or its points would be freed and could enter the chain again.
    auto freeTentative = [&]() {
        for (Ref t : tentative)
            if (at(t).status == 2) at(t).status = 1;
        tentative.clear();
    };
    // The point at lastConfirmed itself is left out: it belongs to the stretch already settled.
    auto strongAfter = [&](size_t lastConfirmed) {
        for (size_t k = lastConfirmed + 1; k < chain.size(); ++k)
            if (strong(at(chain[k]))) return true;
        return false;
    };
    auto confirm = [&](size_t lastConfirmed) {
        for (size_t k = lastConfirmed + 1; k < chain.size(); ++k) at(chain[k]).status = 0;
    };
    for (;;) {
        Ref start;
        for (int d = 0; d < 2 && !start.valid(); ++d)
            for (int32_t i = 0; i < int32_t(sets[d].points.size()); ++i) {
                const CornerPoint& c = sets[d].points[size_t(i)];
                if (c.status == 1 && strong(c)) {
                    start = {d, i};
                    break;
                }
            }
        if (!start.valid()) return 0;
        at(start).status = 0;
        chain.assign(1, start);
        size_t lastConfirmed = 0;
        // afterJunction lets the next point change its entity pair without being judged as a new
        // junction. retried allows one more attempt after a weak dead end, and reversed limits the
        // growth to two directions.
        bool retried = false, afterJunction = true, reversed = false;
        for (;;) {
            const CornerPoint& cur = at(chain.back());
            const CornerPoint* prev = chain.size() >= 2 ? &at(chain[chain.size() - 2]) : nullptr;
            Ref best;
            double bestDist = 1e10, bestCos = -1;
            int32_t bestContact = 0;
            bool bestChanges = false;
            // The window cuts down the sections to look at; the tests below then make the exact
            // choice within r.
            const ContourWindow win = SectionWindow(sets[0].sections, sets[1].sections, cur.x, cur.y, r);
            for (int d = 0; d < 2; ++d)
                for (int32_t k = win.first[d]; k <= win.last[d]; ++k) {
                    const CrossingSection& sec = sets[d].sections[size_t(k)];
                    for (int32_t i = sec.first; i < sec.first + sec.count; ++i) {
                        const CornerPoint& q = sets[d].points[size_t(i)];
                        if (q.status != 1) continue;
                        if (d == 0 ? (q.x < win.xlo || q.x > win.xhi) : (q.y < win.ylo || q.y > win.yhi)) continue;
                        if (!(std::hypot(q.x - cur.x, q.y - cur.y) < r)) continue;
                        // Reach is tested in x and y, but the ranking uses the distance in space,
                        // so a point on a distant level loses to one at a similar height.
                        const double dist = Dist3(cur, q);
                        double cq = 1;
                        if (prev) {
                            const double a[3] = {prev->x, prev->y, prev->z}, b[3] = {cur.x, cur.y, cur.z},
                                         c[3] = {q.x, q.y, q.z};
                            cq = KernelVec3TurnCosine(a, b, c);
                        }
                        // Candidates are ranked by distance divided by weight, so a smaller weight
                        // makes a point count as farther away. A turn of more than 60 degrees
                        // (cosine below 0.5) practically loses against a gentler one. With equal
                        // turns and contacts, a point 1.0 away on another entity pair counts as
                        // 2.0 and loses to one 1.5 away on the same pair.
                        double wb = ContourTurnWeight(bestCos), wq = ContourTurnWeight(cq);
                        if (bestCos < 0.5 && cq >= 0.5) wb = 0.0001;
                        if (cq < 0.5 && bestCos >= 0.5) wq = 0.0001;
                        const bool changes = !SamePair(q, cur);
                        if (!changes && bestChanges) wb /= 2;
                        if (changes && !bestChanges) wq /= 2;
                        if (q.contact == 0 && bestContact == 1) wb /= 1.5;
                        if (q.contact == 1 && bestContact == 0) wq /= 1.5;
                        if (dist / wq < bestDist / wb) {
                            best = {d, i};
                            bestDist = dist;
                            bestCos = cq;
                            bestContact = q.contact;
                            bestChanges = changes;
                        }
                    }
                }
            try {
                if (best.valid()) {
                    if (!afterJunction && bestChanges) {
                        // A junction between two corner lines: keep the stretch since the last
                        // one only when it holds a sharp point.
                        bool isStrong;
                        if (retried) {
                            isStrong = true;
                            retried = false;
                        } else {
                            isStrong = strongAfter(lastConfirmed);
                        }
                        // The weak stretch is cut off, but its points keep status 2 for now. The
                        // next search from the last confirmed point therefore passes over them and
                        // must take another way.
                        if (!isStrong) {
                            chain.resize(lastConfirmed + 1);
                        } else {
                            // Order matters: confirming first sets the kept points to 0, so
                            // freeing afterwards returns only the points of branches cut off
                            // earlier.
                            confirm(lastConfirmed);
                            freeTentative();
                            lastConfirmed = chain.size() - 1;
                            at(best).status = 2;
                            tentative.push_back(best);
                            chain.push_back(best);
                        }
                        afterJunction = true;
                    } else {
                        at(best).status = 2;
                        tentative.push_back(best);
                        chain.push_back(best);
                        afterJunction = false;
                    }
                    continue;
                }
                // Nothing in reach: the open stretch is judged as at a junction, and points that
                // were not kept become free again for this or a later chain.
                const bool isStrong = strongAfter(lastConfirmed);
                if (!isStrong)
                    chain.resize(lastConfirmed + 1);
                else
                    confirm(lastConfirmed);
                freeTentative();
                // One more try from the last confirmed point, now with the freed points available
                // again. The first junction met on this try is accepted without looking for a
                // sharp point.
                if (!isStrong && !retried) {
                    retried = true;
                    afterJunction = true;
                    continue;
                }
                // The old start becomes the growing end. All points now in the chain are settled,
                // so lastConfirmed moves to the end and only newly added points are judged.
                if (chain.size() > 1 && !reversed) {
                    std::reverse(chain.begin(), chain.end());
                    lastConfirmed = chain.size() - 1;
                    retried = false;
                    afterJunction = true;
                    reversed = true;
                    continue;
                }
            } catch (const std::bad_alloc&) {
                return SetKernelError(kKernelErrMemory);
            }
            break;
        }
        // Chains of one or two points are dropped. Their points stay used, so the search does not
        // start from them again.
        if (chain.size() < 3) continue;
        CornerChain out;
        try {
            for (Ref c : chain) out.points.push_back(at(c));
            // The ends need not coincide: a gap of up to twice the search radius still counts as a
            // closed line.
            out.closed = Dist3(out.points.front(), out.points.back()) <= 2 * r ? 1 : 0;
            chains->chains.push_back(std::move(out));
        } catch (const std::bad_alloc&) {
            return SetKernelError(kKernelErrMemory);
        }
    }
}

// Drops points that lie on a nearly straight stretch, in place, and returns the new count. From
// the last kept point it fixes a direction to the next distinct point and runs on while points
// stay within a third of the tolerance of that line. With t = 0.03 the band is 0.01: from (0,0,0),
// (1,0,0), (2,0.005,0), (3,0.02,0) only the second is dropped.
int32_t ThinPencilPass(PencilPass* pass, double t) {
    const int32_t n = pass->count;
    if (n < 3) return n;
    std::vector<double>& p = pass->points;
    auto P = [&](int32_t i) { return &p[3 * size_t(i)]; };
    int32_t kept = 1, i = 1;
    double a[3] = {P(0)[0], P(0)[1], P(0)[2]};
    while (i < n) {
        int32_t j = i;
        while (j < n && KernelVec3Distance(a, P(j)) == 0) ++j;
        // Only repeats of the last kept point are left, so they are dropped; a pass of identical
        // points shrinks to one.
        if (j >= n) break;
        double u[3];
        KernelVec3Sub(P(j), a, u);
        const double l = KernelVec3Length(u);
        for (double& c : u) c /= l;
        int32_t last = j;
        for (int32_t m = j + 1; m < n; ++m) {
            double d[3], x[3];
            // u has unit length, so the length of the cross product is the distance of the point
            // from the line.
            KernelVec3Sub(P(m), a, d);
            KernelVec3Cross(d, u, x);
            if (!(KernelVec3Length(x) < t / 3)) break;
            last = m;
        }
        // kept never runs ahead of last, so writing in place does not overwrite a point that is
        // still to be read.
        for (int c = 0; c < 3; ++c) p[3 * size_t(kept) + c] = p[3 * size_t(last) + c];
        ++kept;
        for (int c = 0; c < 3; ++c) a[c] = P(last)[c];
        i = last + 1;
    }
    pass->count = kept;
    p.resize(3 * size_t(kept));
    return kept;
}

// Copies n points starting at first; the index wraps, so a run may cross the end of a closed
// chain, and n = count + 1 repeats the first point to close the loop. Runs shorter than
// RetractRatio times the pitch are left out, which still returns 0.
int AddPencilPass(const CornerChain* chain, PencilPassList* passes, int32_t first, int32_t n) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    const int32_t count = int32_t(chain->points.size());
    if (n <= 1 || count == 0) return 0;
    auto pt = [&](int32_t k) -> const CornerPoint& { return chain->points[size_t((first + k) % count)]; };
    double length = 0;
    for (int32_t k = 0; k + 1 < n; ++k) length += Dist3(pt(k), pt(k + 1));
    if (length < p->RetractRatio * w->pitch) return 0;
    PencilPass pass;
    pass.count = n;
    try {
        pass.points.resize(3 * size_t(n));
        for (int32_t k = 0; k < n; ++k) {
            pass.points[3 * size_t(k)] = pt(k).x;
            pass.points[3 * size_t(k) + 1] = pt(k).y;
            pass.points[3 * size_t(k) + 2] = pt(k).z;
        }
        ThinPencilPass(&pass, p->CHTol);
        passes->passes.push_back(std::move(pass));
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    return 0;
}

// Reuses status as a class: 0 not cut, 1 sharp, 2 undecided. Undecided runs are settled from their
// surroundings, then each run of 1 becomes a pass. On an open chain, 2 1 1 2 1 0 2 first becomes 0
// 1 1 2 1 0 0; the single 2 between sharp points has length 0 and is bridged, which gives one pass
// of four points.
int SplitCornerChain(CornerChain* chain, PencilPassList* passes) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    std::vector<CornerPoint>& pts = chain->points;
    const int32_t n = int32_t(pts.size());
    if (n == 0) return 0;
    const bool closed = chain->closed != 0;
    auto cls = [&](int32_t i) -> int32_t& { return pts[size_t(i)].status; };
    auto pred = [&](int32_t i) { return i == 0 ? n - 1 : i - 1; };
    auto succ = [&](int32_t i) { return i == n - 1 ? 0 : i + 1; };
    auto any = [&](int32_t k) {
        for (int32_t i = 0; i < n; ++i)
            if (cls(i) == k) return true;
        return false;
    };
    for (int32_t i = 0; i < n; ++i) {
        const CornerPoint& c = pts[size_t(i)];
        if (c.source1 == 1 || c.source2 == 1)
            cls(i) = 0;
        else if (c.source1 == 2 && c.source2 == 2 && c.angle > w->recutAngle && c.contact == 0)
            cls(i) = 1;
        else
            cls(i) = 2;
    }
    // Without a sharp point there is nothing to cut; past this line a run of class 2 is bound to
    // end somewhere.
    if (!any(1)) return 0;
    // Marks the run of class-2 points from i onwards (step +1) or backwards (-1) as `to`; a
    // run wraps over the ends only on a closed chain.
    auto markRun = [&](int32_t i, int step, int32_t to) {
        for (int32_t j = i, guard = 0; cls(j) == 2 && guard < n; ++guard) {
            cls(j) = to;
            if (!closed && ((step > 0 && j == n - 1) || (step < 0 && j == 0))) break;
            j = step > 0 ? succ(j) : pred(j);
        }
    };
    // Undecided runs that touch a class 0 point, or an end of an open chain, are not cut. It takes
    // a sweep each way, since the deciding neighbour can be on either side.
    if (any(0) && any(2)) {
        for (int32_t i = 0; i < n; ++i)
            if (cls(i) == 2 && ((!closed && i == 0) || ((closed || i > 0) && cls(pred(i)) == 0))) markRun(i, 1, 0);
        for (int32_t i = n - 1; i >= 0; --i)
            if (cls(i) == 2 && ((!closed && i == n - 1) || ((closed || i < n - 1) && cls(succ(i)) == 0))) markRun(i, -1, 0);
    }
    // What is still undecided after the ends are cleared lies between sharp points. A short run is
    // cut through, which saves a retract; a long one splits the line.
    if (any(2)) {
        if (!closed) {
            if (cls(0) == 2) markRun(0, 1, 0);
            if (cls(n - 1) == 2) markRun(n - 1, -1, 0);
        }
        const double bridge = p->RetractRatio * w->pitch;
        for (int32_t i = 0; i < n; ++i) {
            if (cls(i) != 2 || cls(pred(i)) != 1) continue;
            std::vector<int32_t> run;
            double length = 0;
            for (int32_t j = i; cls(j) == 2 && int32_t(run.size()) < n;) {
                if (!run.empty()) length += Dist3(pts[size_t(run.back())], pts[size_t(j)]);
                run.push_back(j);
                if (!closed && j == n - 1) break;
                j = succ(j);
            }
            const int32_t to = length <= bridge ? 1 : 0;
            for (int32_t j : run) cls(j) = to;
        }
    }
    // A fully sharp chain gives one pass; on a closed one the extra point brings the tool back to
    // its start.
    if (!any(0)) return AddPencilPass(chain, passes, 0, closed ? n + 1 : n);
    for (int32_t i = 0; i < n; ++i) {
        // On an open chain a leading sharp run starts a pass as well: nothing precedes it.
        if (cls(i) != 1 || !((!closed && i == 0) || cls(pred(i)) == 0)) continue;
        int32_t len = 0;
        for (int32_t j = i; cls(j) == 1 && len < n;) {
            ++len;
            if (!closed && j == n - 1) break;
            j = succ(j);
        }
        if (int rc = AddPencilPass(chain, passes, i, len); rc < 0) return rc;
    }
    return 0;
}

// Splits the chains and links the passes into one sequence through previous and next, starting at
// first. Without OptimPath they keep the order in which they were found.
int OrderPencilPasses(CornerChainList* chains, PencilPassList* passes) {
    const MachParams* p = CurrentParams();
    for (CornerChain& c : chains->chains)
        if (int rc = SplitCornerChain(&c, passes); rc < 0) return rc;
    std::vector<PencilPass>& P = passes->passes;
    for (PencilPass& q : P) q.direction = 0, q.previous = q.next = -1;
    passes->first = 0;
    if (P.empty()) return 0;
    if (!p->OptimPath) {
        for (size_t k = 0; k + 1 < P.size(); ++k) {
            P[k].next = int32_t(k + 1);
            P[k + 1].previous = int32_t(k);
        }
        return 0;
    }
    // The sequence grows at both ends: each round adds the unlinked pass nearest to the head or
    // the tail, turned to fit. With the first pass from (0,0,0) to (10,0,0), one from (-1,0,0) to
    // (-9,0,0) is 1 away from the head and goes in front, run backwards; one starting at (12,0,0)
    // is 2 away from the tail and follows later. This compares all pairs, so the time grows with
    // the square of the number of passes.
    auto first = [&](const PencilPass& q) { return &q.points[0]; };
    auto last = [&](const PencilPass& q) { return &q.points[3 * size_t(q.count - 1)]; };
    std::vector<uint8_t> linked(P.size(), 0);
    P[0].direction = 1;
    linked[0] = 1;
    int32_t head = 0, tail = 0;
    for (size_t done = 1; done < P.size(); ++done) {
        const double* entry = P[size_t(head)].direction == 1 ? first(P[size_t(head)]) : last(P[size_t(head)]);
        const double* exit = P[size_t(tail)].direction == 1 ? last(P[size_t(tail)]) : first(P[size_t(tail)]);
        // (a) the pass that ends next to the head; (b) the one that starts next to the tail.
        int32_t a = -1, b = -1, aDir = 1, bDir = 1;
        double ad = 1e300, bd = 1e300;
        for (size_t k = 0; k < P.size(); ++k) {
            if (linked[k]) continue;
            const double ds = KernelVec3Distance(entry, first(P[k])), de = KernelVec3Distance(entry, last(P[k]));
            // A pass put before the head must end there, so one whose first point is nearest runs
            // backwards. At the tail below it is the other way round.
            if (ds < ad) ad = ds, a = int32_t(k), aDir = -1;
            if (de < ad && de < ds) ad = de, a = int32_t(k), aDir = 1;
            const double ts = KernelVec3Distance(exit, first(P[k])), te = KernelVec3Distance(exit, last(P[k]));
            if (ts < bd) bd = ts, b = int32_t(k), bDir = 1;
            if (te < bd && te < ts) bd = te, b = int32_t(k), bDir = -1;
        }
        if (ad < bd) {
            P[size_t(a)].direction = aDir;
            P[size_t(a)].next = head;
            P[size_t(head)].previous = a;
            head = a;
            linked[size_t(a)] = 1;
        } else {
            P[size_t(b)].direction = bDir;
            P[size_t(tail)].next = b;
            P[size_t(b)].previous = tail;
            tail = b;
            linked[size_t(b)] = 1;
        }
    }
    passes->first = head;
    return 0;
}

// Rapid to clearance height above the start, plunge, cut along the points, rapid back up. Starting
// and ending at clearance height lets passes follow one another without a link on the surface.
int EmitPencilPass(const PencilPass* pass) {
    const double H = CurrentWork()->clearanceHeight;
    const int32_t n = pass->count;
    if (n <= 0) return 0;
    auto pt = [&](int32_t k) { return &pass->points[3 * size_t(pass->direction == 1 ? k : n - 1 - k)]; };
    int rc;
    if ((rc = SetFeedKind(kFeedRapid)) < 0 || (rc = EmitToolpathPoint(pt(0)[0], pt(0)[1], H)) < 0) return rc;
    if ((rc = SetFeedKind(kFeedPlunge)) < 0 || (rc = EmitToolpathPoint(pt(0)[0], pt(0)[1], pt(0)[2])) < 0) return rc;
    if ((rc = SetFeedKind(kFeedCut)) < 0) return rc;
    for (int32_t k = 1; k < n; ++k)
        if ((rc = EmitToolpathPoint(pt(k)[0], pt(k)[1], pt(k)[2])) < 0) return rc;
    if ((rc = SetFeedKind(kFeedRapid)) < 0) return rc;
    return EmitToolpathPoint(pt(n - 1)[0], pt(n - 1)[1], H);
}

int EmitPencilPasses(PencilPassList* passes) {
    const std::vector<PencilPass>& P = passes->passes;
    int rc = 0;
    int32_t k = P.empty() ? -1 : passes->first;
    // The separator goes between passes, not before the first, and the guard ends the walk after
    // as many steps as there are passes.
    for (size_t guard = 0; k >= 0 && guard < P.size(); ++guard, k = P[size_t(k)].next) {
        if (guard > 0 && (rc = EmitPathSeparator(kSeparatorPencilPass)) < 0) return rc;
        if ((rc = EmitPencilPass(&P[size_t(k)])) < 0) return rc;
    }
    return 0;
}

// Expects both directions to be sliced and the output to be open. The progress steps of a third
// each cover only the search and the chaining.
int TracePencilCorners(bool multi) {
    const MachParams* p = CurrentParams();
    SectionSet* sets = CurrentSectionSets();
    NextProgressPhase();
    int rc = ReportProgressFraction(0);
    if (rc < 0) return rc;
    CornerPointSets corners;
    if ((rc = InitCornerSets(corners)) < 0) return rc;
    for (int d = 0; d < 2; ++d) {
        if ((rc = EnsureSectionProfiles(&sets[4 + d])) < 0) return rc;
        // FindCornerPoints reads sets 4 and 5 only, so the profiles of model 1 have to be merged
        // into them first; both sets need their profiles built before the merge.
        if (HasElements(1)) {
            if ((rc = EnsureSectionProfiles(&sets[2 + d])) < 0) return rc;
            if ((rc = MergeSectionSetInto(&sets[2 + d], &sets[4 + d])) < 0) return rc;
        }
    }
    if ((rc = FindCornerPoints(corners, 0, multi)) < 0 || (rc = ReportProgressFraction(0.33)) < 0) return rc;
    if ((rc = FindCornerPoints(corners, 1, multi)) < 0 || (rc = ReportProgressFraction(0.66)) < 0) return rc;
    CornerChainList chains;
    if ((rc = ChainCornerPoints(corners, &chains)) < 0 || (rc = ReportProgressFraction(1)) < 0) return rc;
    FreeCornerSets(corners);
    PencilPassList passes;
    if ((rc = OrderPencilPasses(&chains, &passes)) < 0) return rc;
    chains = CornerChainList{};
    return p->CutPlane == 1 ? EmitPencilCrossPasses(&passes) : EmitPencilPasses(&passes);
}

int PencilSinglePass() {
    KernelWork* w = CurrentWork();
    if (!CurrentParams() || !w) return SetKernelError(kKernelErrArgs);
    // The pitch has to be in place before tracing, which takes its search radius and shortest pass
    // length from it.
    w->pitch = PencilPitch();
    int rc = SlicePencilSections();
    if (rc < 0) return rc;
    if ((rc = OpenToolpathOutput()) < 0) return rc;
    // On failure the output is still closed, but the caller gets the first error and not the
    // result of closing.
    if ((rc = TracePencilCorners(false)) < 0) {
        CloseToolpathOutput();
        return RecordedResult(rc);
    }
    return RecordedResult(CloseToolpathOutput());
}

int PencilMultiPass() {
    const MachParams* p = CurrentParams();
    KernelWork* w = CurrentWork();
    GeomModel* models = CurrentModels();
    if (!p || !w || !models) return SetKernelError(kKernelErrArgs);
    w->pitch = PencilPitch();
    const int32_t N = std::max<int32_t>(p->NbPlanes, 0);
    int rc = OpenToolpathOutput();
    if (rc < 0) return rc;
    // The stock moves from one group to the other across 2N + 1 rounds. With N = 2 and StepOver
    // 0.5, group 0 gets 1.0, 0.5, 0, 0, 0 and group 1 gets 0, 0, 0, 0.5, 1.0; the middle round
    // cuts the corner itself. New stock changes the surfaces, so each round slices again, while
    // all rounds write into the same output.
    for (int32_t i = 0; i < 2 * N + 1 && rc >= 0; ++i) {
        const double g0 = i < N ? (N - i) * p->StepOver : 0;
        const double g1 = i > N ? (i - N) * p->StepOver : 0;
        SetModelGroupStock(models[2], 0, g0);
        SetModelGroupStock(models[2], 1, g1);
        EnableModelGroupStock(models[2], true);
        if ((rc = SlicePencilSections()) < 0) break;
        rc = TracePencilCorners(true);
    }
    if (rc < 0) {
        CloseToolpathOutput();
        return RecordedResult(rc);
    }
    return RecordedResult(CloseToolpathOutput());
}

}  // namespace kernel
