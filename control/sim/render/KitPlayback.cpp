/*
 * Finds blocks in the chain of links that a store slot holds, and replays their records into a
 * context's motion state. The chain starts at link 0 and follows each link's next index; a block
 * is a link together with the deeper links right after it. StoreSeekLink answers a block end
 * without moving the current link, KitSimGotoLink rebuilds the state from link 0, and
 * KitSimAdvanceByDistance moves the current link on. These three take KitMutex; the smaller walks
 * and the bounds and placement calls do not lock by themselves.
 */
#include "control/sim/render/KitPlayback.h"

#include <cmath>
#include <vector>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/cl/KitVariables.h"
#include "control/sim/render/KitKinematics.h"
#include "control/sim/render/KitLock.h"

namespace control::sim {

// Recursive, because locked calls nest: KitSimStart holds it while KitSimReset takes it again on
// the same thread.
std::recursive_mutex& KitMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

namespace {

// The slot when it holds links.
const FICHIER* Linked(std::int32_t slot) {
    const FICHIER* f = StoreSlot(slot);
    return f != nullptr && f->links.count > 0 ? f : nullptr;
}

bool InChain(const FICHIER& f, std::int32_t link) { return link >= 0 && link < f.links.count; }
std::int32_t LevelOf(const FICHIER& f, std::int32_t link) { return f.links[link].level; }
// Reads an out-of-range next index as the end of the chain, so walks can test for a negative link
// alone. The link passed in must itself be in the chain; it is not checked here.
std::int32_t NextOf(const FICHIER& f, std::int32_t link) {
    const std::int32_t n = f.links[link].next;
    return InChain(f, n) ? n : -1;
}

bool IsMotion(std::int32_t kind) {
    const std::int32_t k = kind & 0xff;
    return k == 2 || k == 3 || k == 5 || k == 6 || k == 7;
}

// Visits the records of a link in order.
template <class Visit>
void ForRecords(const FICHIER& f, std::int32_t link, Visit&& visit) {
    const TLIEN& l = f.links[link];
    if (l.first < 0) return;
    for (std::int32_t i = 0; i < l.count && l.first + i < f.records.count; ++i) visit(f.records[l.first + i]);
}

// The axis values of a pose (tip, tool axis, reference) for the current machine.
void SolvePose(const float pose[9], float out[9]) {
    switch (CurrentMachine().machine) {
        case kMachineMill:
        case kMachineLathe: KinSolveLinearAxes(pose, out); break;
        case kMachineRobot1:
        case kMachineRobot2:
        case kMachineRobot3: KinSolveRobot(pose, 6, out); break;
        default: break;
    }
}

}  // namespace

// Moves on while the following link is deeper than level. With levels 0, 1, 2, 2, 1, a start at
// link 1 with level 1 passes link 2 and stops at link 3, because link 4 is at level 1 again.
std::int32_t LinkNextAtLevel(std::int32_t slot, std::int32_t link, std::int32_t level) {
    const FICHIER* f = Linked(slot);
    if (f == nullptr || !InChain(*f, link)) return -1;
    // A chain is walked at most once through: a loop in it cannot hold the walk.
    for (std::int32_t steps = 0; steps < f->links.count; ++steps) {
        const std::int32_t next = NextOf(*f, link);
        if (next < 0 || LevelOf(*f, next) <= level) break;
        link = next;
    }
    return link;
}

std::int32_t LinkResolve(std::int32_t slot, std::int32_t link, std::int32_t level) {
    const FICHIER* f = Linked(slot);
    if (f == nullptr) return -1;
    if (link >= f->links.count) return 0;
    if (link >= 0 && LevelOf(*f, link) == level) return link;
    std::int32_t found = 0;
    // Walks from the head, as links know only their successor. For levels 0, 1, 2, 1, 2 and link
    // 4, level 1 leaves found at 3, the nearest one before it; a negative link returns at the
    // first match, which is 1.
    for (std::int32_t l = 0, steps = 0; l >= 0 && l != link && steps < f->links.count; l = NextOf(*f, l), ++steps) {
        if (LevelOf(*f, l) != level) continue;
        if (link < 0) return l;
        found = l;
    }
    return found;
}

namespace {

std::int32_t FirstBlock(std::int32_t slot, const FICHIER& f, std::int32_t level) {
    if (level == 0 && LevelOf(f, 0) == 0) return LinkNextAtLevel(slot, 0, 0);
    // Takes the enclosing link one level up and skips what is deeper than level right after it;
    // the next link opens the first block. With levels 0, 1, 2, 1, current link 3 and level 1,
    // start and n are both 0, and the block opens at 1 and ends at 2.
    const std::int32_t start = LinkResolve(slot, f.currentLink, level - 1);
    const std::int32_t n = LinkNextAtLevel(slot, start, level);
    if (n < 0) return -1;
    return LinkNextAtLevel(slot, NextOf(f, n), level);
}

std::int32_t StepBack(std::int32_t slot, const FICHIER& f, std::int32_t level, std::int32_t count) {
    const std::int32_t first = FirstBlock(slot, f, level);
    const std::int32_t cur = f.currentLink;
    if (first == cur) return -1;
    // The blocks of this level from the start of the enclosing block up to the current link.
    std::vector<std::int32_t> starts;
    const std::int32_t from = level > 0 ? LinkResolve(slot, cur, level - 1) : 0;
    for (std::int32_t l = from, steps = 0; l >= 0 && steps < f.links.count; l = NextOf(f, l), ++steps) {
        if (LevelOf(f, l) == level) starts.push_back(l);
        if (l == cur) break;
    }
    // The last start is the block holding the current link.
    const std::int64_t target = static_cast<std::int64_t>(starts.size()) - 1 - count;
    if (starts.empty() || target < 0) return first;
    return LinkNextAtLevel(slot, starts[static_cast<std::size_t>(target)], level);
}

std::int32_t StepForward(std::int32_t slot, const FICHIER& f, std::int32_t level, std::int32_t count) {
    std::int32_t link = f.currentLink < 0 ? 0 : f.currentLink;
    if (!InChain(f, link)) return -1;
    const std::int32_t first = NextOf(f, link);
    // A shallower link next means the enclosing block ends here, so there is no further block to
    // step into.
    if (first < 0 || LevelOf(f, first) < level) return -1;
    for (std::int32_t steps = 0, walked = 0; steps < count && walked < f.links.count; ++walked) {
        // Only links exactly at level count as a step; deeper ones are passed over. If the
        // enclosing block ends before count is used up, the walk stays on the last link reached.
        const std::int32_t next = NextOf(f, link);
        if (next < 0 || LevelOf(f, next) < level) break;
        link = next;
        if (LevelOf(f, link) == level) ++steps;
    }
    return LinkNextAtLevel(slot, link, level);
}

}  // namespace

std::int32_t StoreSeekLink(std::int32_t slot, std::int32_t level, std::int32_t value, std::int32_t mode) {
    KitLock lock(KitMutex());
    FICHIER* f = StoreSlot(slot);
    if (f == nullptr || f->files.count <= 0 || f->links.count <= 0) return -1;
    const std::int32_t L = level == -1 ? f->level : level;
    const std::int32_t cur = f->currentLink;
    switch (mode) {
        case 1: return FirstBlock(slot, *f, L);
        case 2: return L == 0 ? LinkNextAtLevel(slot, 0, -1) : LinkNextAtLevel(slot, cur, L - 1);
        case 3: {
            const std::int32_t start = LinkResolve(slot, L > 0 ? cur : -1, L - 1);
            std::int32_t found = start;
            if (f->links[start].param != value) {
                for (std::int32_t l = NextOf(*f, start), steps = 0; l >= 0 && steps < f->links.count;
                     l = NextOf(*f, l), ++steps) {
                    found = l;
                    if (LevelOf(*f, l) == L && f->links[l].param == value) break;
                }
            }
            return LinkNextAtLevel(slot, found, L);
        }
        case 4:
            if (!InChain(*f, value)) return -1;
            // Seeking a shallower link lowers the slot's own level and leaves it lowered: from
            // level 3, a link at level 1 sets it to 1. A deeper link does not raise it.
            if (LevelOf(*f, value) < f->level) f->level = LevelOf(*f, value);
            return LinkNextAtLevel(slot, value, f->level);
        default:
            if (value == 0) return -1;
            return value > 0 ? StepForward(slot, *f, L, value) : StepBack(slot, *f, L, -value);
    }
}

void KitSimGotoLink(std::int32_t context, std::int32_t target) {
    KitLock lock(KitMutex());
    if (context < 0 || context >= kKitContexts) return;
    KitCurrentContext = context;
    KitVarContext = context;
    EtatReset(context);
    KitToolContext = context + 2;
    EtatMotionState& state = EtatActiveState(KitEtats[context]);
    const FICHIER* f = Linked(context);
    if (f == nullptr) return;

    bool havePoint = false, haveAxis = false, haveReference = false, havePqr = false, haveAxes4 = false,
         haveAxes7 = false;
    std::int32_t move = state.move, started = state.started;
    KitVec point, axis, reference, pqr, axes4, axes7;
    double total = 0;
    float lastTime = 0;
    for (std::int32_t link = 0, steps = 0; link >= 0 && steps < f->links.count; link = NextOf(*f, link), ++steps) {
        ForRecords(*f, link, [&](const TREC& r) {
            const KitVec v{r.x, r.y, r.z};
            switch (r.kind & 0xff) {
                case 1:
                    VarSetNumber(static_cast<std::int32_t>(r.x), static_cast<std::int32_t>(r.y), r.z);
                    break;
                case 2: started = 0, point = v, havePoint = true; break;
                case 3: started = 1, move = 0, point = v, havePoint = true; break;
                case 5: started = 1, move = 1, point = v, havePoint = true; break;
                case 6: started = 1, move = 2, point = v, havePoint = true; break;
                case 7: started = 1, move = 3, point = v, havePoint = true; break;
                case 4: axis = v, haveAxis = true; break;
                case 23: reference = v, haveReference = true; break;
                case 22: pqr = v, havePqr = true; break;
                case 15: axes4 = v, haveAxes4 = true; break;
                case 16: axes7 = v, haveAxes7 = true; break;
                default: break;
            }
        });
        total += f->links[link].time;
        lastTime = f->links[link].time;
        // Tested after the records and time were taken in, so the target link is included. A
        // target of -1 matches no link, and the walk runs to the end.
        if (link == target) break;
    }
    state.time = static_cast<float>(total);
    state.timeBloc = lastTime;
    state.move = move;
    state.started = started;
    auto put = [](float* to, const KitVec& v) { to[0] = v.x, to[1] = v.y, to[2] = v.z; };
    if (havePoint) put(state.pts, point);
    if (haveAxis) put(state.pts + 3, axis);
    if (haveReference) put(state.pts + 6, reference);
    if (havePqr) put(state.pqr, pqr);
    // Stored before SolvePose, which gets the same array as output; on a machine it has no case
    // for, these values stay.
    if (haveAxes4) put(state.xyzabc + 3, axes4);
    if (haveAxes7) put(state.xyzabc + 6, axes7);

    float pose[9];
    for (int i = 0; i < 9; ++i) pose[i] = state.pts[i];
    // The pqr offset shifts only the tip, and only in the local copy: a tip x of 10 with an offset
    // of 2 is solved at 12 while state.pts keeps 10.
    for (int i = 0; i < 3; ++i) pose[i] += state.pqr[i];
    SolvePose(pose, state.xyzabc);
}

std::int32_t KitSimAdvanceByDistance(std::int32_t context, std::int32_t block, double distance) {
    KitLock lock(KitMutex());
    if (context < 0 || context >= kKitContexts) return 0;
    FICHIER* f = StoreSlot(context);
    if (Linked(context) == nullptr || !InChain(*f, f->currentLink)) return 0;
    double sum = 0;
    bool havePoint = false;
    KitVec last;
    std::int32_t link = f->currentLink, lastWalked = link;
    for (std::int32_t steps = 0; link >= 0 && steps < f->links.count; link = NextOf(*f, link), ++steps) {
        lastWalked = link;
        ForRecords(*f, link, [&](const TREC& r) {
            if ((r.kind & 0xff) == 1) {
                VarSetNumber(static_cast<std::int32_t>(r.x), static_cast<std::int32_t>(r.y), r.z);
            } else if (IsMotion(r.kind)) {
                const KitVec p{r.x, r.y, r.z};
                if (havePoint) {
                    const double dx = double(p.x) - last.x, dy = double(p.y) - last.y, dz = double(p.z) - last.z;
                    sum += std::sqrt(dx * dx + dy * dy + dz * dz);
                }
                last = p;
                havePoint = true;
            }
        });
        if (f->links[link].param == block) break;
    }
    // A length equal to distance is not enough, and the negated test also returns 0 if sum is not
    // a number. The variable assignments made on the walk stay.
    if (!(sum > distance)) return 0;
    // Becomes -1 at the end of the chain, and a later call then returns 0 at the InChain test
    // above.
    f->currentLink = NextOf(*f, lastWalked);
    EtatMotionState& state = EtatActiveState(KitEtats[context]);
    // The position goes to the last point walked, not to a point interpolated at distance.
    state.pts[0] = last.x, state.pts[1] = last.y, state.pts[2] = last.z;
    KinSolveByMachineType(state.pts, state.xyzabc, 9);
    return 1;
}

void StoreBounds(std::int32_t slot, const KitVec& u, const KitVec& v, float bounds[4]) {
    float widened[1][4] = {{bounds[0], bounds[1], bounds[2], bounds[3]}};
    StoreBoundsMany(slot, 1, &u, &v, widened);
    for (int i = 0; i < 4; ++i) bounds[i] = widened[0][i];
}

void StoreBoundsMany(std::int32_t slot, std::int32_t count, const KitVec* u, const KitVec* v, float (*bounds)[4]) {
    const FICHIER* f = Linked(slot);
    if (f == nullptr || count <= 0) return;
    // Truncation keeps the order of values, so the extremes are truncated once at the end.
    constexpr float kHuge = 3.0e38f;
    std::vector<float> lo(static_cast<std::size_t>(2 * count), kHuge), hi(static_cast<std::size_t>(2 * count), -kHuge);
    for (std::int32_t link = 0, steps = 0; link >= 0 && steps < f->links.count; link = NextOf(*f, link), ++steps) {
        ForRecords(*f, link, [&](const TREC& r) {
            // Written as a negated less-than so that a coordinate that is not a number is dropped
            // together with the far ones.
            if (!IsMotion(r.kind) || !(std::fabs(r.x) < kKitUnknownCoordinate) ||
                !(std::fabs(r.y) < kKitUnknownCoordinate) || !(std::fabs(r.z) < kKitUnknownCoordinate))
                return;
            for (std::int32_t k = 0; k < count; ++k) {
                const float pu = u[k].x * r.x + u[k].y * r.y + u[k].z * r.z;
                const float pv = v[k].x * r.x + v[k].y * r.y + v[k].z * r.z;
                float* l = &lo[static_cast<std::size_t>(2 * k)];
                float* h = &hi[static_cast<std::size_t>(2 * k)];
                l[0] = pu < l[0] ? pu : l[0];
                l[1] = pv < l[1] ? pv : l[1];
                h[0] = pu > h[0] ? pu : h[0];
                h[1] = pv > h[1] ? pv : h[1];
            }
        });
    }
    for (std::int32_t k = 0; k < count; ++k) {
        const float* l = &lo[static_cast<std::size_t>(2 * k)];
        const float* h = &hi[static_cast<std::size_t>(2 * k)];
        if (l[0] > h[0]) continue;  // no motion record
        // Truncation goes towards zero: extremes of -12.7 and 30.9 count as -12 and 30. Taking the
        // minimum and maximum with the old bounds means that they can only widen.
        bounds[k][0] = std::fmin(bounds[k][0], std::trunc(l[0]));
        bounds[k][1] = std::fmin(bounds[k][1], std::trunc(l[1]));
        bounds[k][2] = std::fmax(bounds[k][2], std::trunc(h[0]));
        bounds[k][3] = std::fmax(bounds[k][3], std::trunc(h[1]));
    }
}

void StoreSetPlacement(std::int32_t slot, const KitMat* matrix, const KitVec* translation) {
    FICHIER* f = StoreSlot(slot);
    if (f == nullptr) return;
    // A null argument resets that part to its default value instead of leaving the old placement.
    f->matrix = matrix != nullptr ? *matrix : KitMat{};
    f->translation = translation != nullptr ? *translation : KitVec{};
}

}  // namespace control::sim
