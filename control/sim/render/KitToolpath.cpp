/*
 * Draws the stored path of a slot into KitWindowImage: as coloured lines, as crosses on its
 * points, or as one highlighted range of links. Each entry point fetches the slot through Linked,
 * folds placement and view into one ScreenMap, and follows the chain of links from link 0 by their
 * next index, projecting the motion records it meets. The walks are limited to links.count steps,
 * so a chain that loops back on itself still ends.
 */
#include "control/sim/render/KitToolpath.h"

#include <cmath>

#include "control/sim/cl/KitSettings.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/render/KitImage.h"

namespace control::sim {

namespace {

// The kind is in the low byte; higher bits, such as a flag, are masked off before the comparison.
bool IsMotion(std::int32_t kind) {
    const std::int32_t k = kind & 0xff;
    return k == 2 || k == 3 || k == 5 || k == 6 || k == 7;
}

// Placement and projection folded into one affine map from record to screen.
struct ScreenMap {
    float a[9];
    float b[3];
    ScreenMap(const FICHIER& f, const KitView& v) {
        KitMat m;
        KitMatMul(v.rotation, f.matrix, m);
        KitVec t;
        KitMatMulVec(v.rotation, f.translation, t);
        const float s = v.scale;
        // Computes scale * rotation * (matrix * r + translation) plus the view offsets. The y row
        // is negated here and in b[1], so a larger y lands at a smaller screen y: unrotated and
        // unplaced, with scale 2 and offsetY 100, y 10 maps to 80.
        for (int i = 0; i < 3; ++i) a[i] = m.m[i] * s, a[3 + i] = -m.m[3 + i] * s, a[6 + i] = m.m[6 + i] * s;
        b[0] = t.x * s + v.offsetX;
        b[1] = v.offsetY - t.y * s;
        b[2] = t.z * s + v.depthOffset;
    }
    KitVec operator()(const TREC& r) const {
        return {a[0] * r.x + a[1] * r.y + a[2] * r.z + b[0], a[3] * r.x + a[4] * r.y + a[5] * r.z + b[1],
                a[6] * r.x + a[7] * r.y + a[8] * r.z + b[2]};
    }
};

// An index outside the table ends the chain just as a negative one does.
std::int32_t NextOf(const FICHIER& f, std::int32_t link) {
    const std::int32_t n = f.links[link].next;
    return n >= 0 && n < f.links.count ? n : -1;
}

template <class Visit>
void ForLink(const FICHIER& f, std::int32_t l, Visit&& visit) {
    const TLIEN& link = f.links[l];
    for (std::int32_t i = 0; link.first >= 0 && i < link.count && link.first + i < f.records.count; ++i)
        visit(f.records[link.first + i]);
}

// The links from start through end (the chain's end when end is -1), each with its records.
// Answers 0 when end comes before start, 1 otherwise (also when start is not in the chain, in
// which case nothing is visited).
template <class Visit>
std::int32_t ForRange(const FICHIER& f, std::int32_t start, std::int32_t end, Visit&& visit) {
    // Walks from link 0 to find out whether end comes first. In the chain 0, 4, 2 with start 2 and
    // end 4, link 4 is met before 2 and the answer is 0. An end of -1 never matches.
    if (start != 0) {
        std::int32_t l = 0;
        for (std::int32_t steps = 0; l >= 0 && l != start && steps < f.links.count; l = NextOf(f, l), ++steps)
            if (l == end) return 0;
        if (l != start) return 1;
    }
    for (std::int32_t l = start, steps = 0; l >= 0 && steps < f.links.count; l = NextOf(f, l), ++steps) {
        ForLink(f, l, visit);
        // Tested after the visit, so the records of end are included.
        if (l == end) break;
    }
    return 1;
}

const FICHIER* Linked(std::int32_t slot) {
    const FICHIER* f = StoreSlot(slot);
    return f != nullptr && f->links.count > 0 ? f : nullptr;
}

}  // namespace

std::int32_t StoreLinkDrawer(std::int32_t slot, std::int32_t start, const KitView& view, std::int32_t done) {
    const FICHIER* f = Linked(slot);
    if (f == nullptr) return 0;
    const ScreenMap map(*f, view);
    // With done set, drawing stops after the current link; otherwise it runs to the end of the
    // chain.
    const std::int32_t end = done != 0 ? f->currentLink : -1;
    bool first = true;
    KitVec previous;
    std::int32_t colour = -1;
    return ForRange(*f, start, end, [&](const TREC& r) {
        if (!IsMotion(r.kind)) return;
        const KitVec p = map(r);
        if (first) {
            first = false;
            previous = p;
            colour = -1;
            return;
        }
        // A point within 2 pixels of the last drawn one in both x and y is skipped if the colour
        // is the same. previous stays put, so short steps add up: x at 0, 1.5 and 3 gives a single
        // line from 0 to 3.
        if (r.sub == colour && std::fabs(p.x - previous.x) <= 2.0f && std::fabs(p.y - previous.y) <= 2.0f) return;
        ZbLine(KitWindowImage, r.sub, previous, p, 1.0f);
        previous = p;
        colour = r.sub;
    });
}

void StoreMarkPoints(std::int32_t slot, std::int32_t start, const KitView& view, std::int32_t done) {
    const FICHIER* f = Linked(slot);
    if (f == nullptr) return;
    const ScreenMap map(*f, view);
    // Kept outside the visitor, so an arc's count carries on from one link to the next.
    std::int32_t arcPoints = 0, counted = 0;
    ForRange(*f, start, done != 0 ? f->currentLink : -1, [&](const TREC& r) {
        const std::int32_t kind = r.kind & 0xff;
        if (kind == 13) {
            arcPoints = static_cast<std::int32_t>(r.y);
            counted = 0;
            return;
        }
        if (!IsMotion(kind)) return;
        bool mark = kind == 2 || kind == 3 || kind == 5;
        if (kind == 6 || kind == 7) {
            ++counted;
            // Marks the middle and last points of an arc: with arcPoints 8, the 5th and the 8th.
            // Flagged points are counted too, though they get no cross.
            mark = counted == arcPoints / 2 + 1 || counted == arcPoints;
        }
        if (mark && (r.kind & kRecordFlagged) == 0) ZbMarkCross(KitWindowImage, map(r), r.sub);
    });
}

void StoreDrawLinkRange(std::int32_t slot, std::int32_t first, std::int32_t last, const KitView& view) {
    const FICHIER* f = Linked(slot);
    // last must be checked before its level is read below.
    if (f == nullptr || last < 0 || last >= f->links.count) return;
    const std::int32_t lastLevel = f->links[last].level;
    const ScreenMap map(*f, view);
    bool havePrevious = false;
    KitVec previous;
    std::int32_t l = 0;
    if (first != 0) {
        for (std::int32_t steps = 0; l >= 0 && l != first && steps < f->links.count; l = NextOf(*f, l), ++steps) {
            if (l == last) return;
            ForLink(*f, l, [&](const TREC& r) {
                // Remembers the last motion point before the range, so the first highlighted line
                // starts where the preceding path ended.
                if (IsMotion(r.kind)) previous = map(r), havePrevious = true;
            });
        }
        if (l != first) return;
    }
    const std::int32_t colour = KitColourSlots.secondCyan;
    bool pastLast = false;
    for (std::int32_t steps = 0; l >= 0 && steps < f->links.count; l = NextOf(*f, l), ++steps) {
        // Links after last are still drawn until one has the same level as last: if last has level
        // 1 and levels 2, 2, 1 follow, both level 2 links are drawn and the walk stops at the next
        // 1.
        if (pastLast && f->links[l].level == lastLevel) break;
        ForLink(*f, l, [&](const TREC& r) {
            if (!IsMotion(r.kind)) return;
            const KitVec p = map(r);
            // From link 0 there may be no earlier point; the first motion point then only sets the
            // start.
            if (havePrevious) ZbLine(KitWindowImage, colour, previous, p, 1.0f);
            previous = p;
            havePrevious = true;
        });
        if (l == last) pastLast = true;
    }
}

}  // namespace control::sim
