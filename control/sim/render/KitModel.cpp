/*
 * Keeps geometry records in model slots, turns a slot's items into a faceted body, and traces body
 * elements back to the records behind them. A record travels as a void pointer beside its kind,
 * and the kind decides its size, how it is freed and which facet builder runs. The builders
 * receive the item's index, and element lookup and chain drawing later read item indices from the
 * body's header elements. Those indices only make sense while the item list is the one the body
 * was built from, so rebuild the body after changing the items.
 */
#include "control/sim/render/KitModel.h"

#include <cstdio>
#include <cstring>

#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitSettings.h"
#include "control/sim/render/KitSurface.h"
#include "control/sim/render/KitTrim.h"
#include "control/sim/render/KitWindow.h"

namespace control::sim {

KitModelSlot KitModelSlots[kModelSlots];

namespace {

std::function<void()> pumpHook;

// An unknown kind gives 0, which ModelItemAlloc treats as a refused allocation.
std::size_t RecordSize(std::int32_t kind) {
    switch (kind) {
        case kItemPoint: return sizeof(ItPoint);
        case kItemLine: return sizeof(ItLine);
        case kItemArc: return sizeof(ItArc);
        case kItemSpline: return sizeof(ItSpline);
        case kItemCopious: return sizeof(ItCopious);
        case kItemNsurf: return sizeof(ItSurf);
        case kItemTcyl: return sizeof(ItTcyl);
        case kItemSrev: return sizeof(ItSrev);
        case kItemRsur: return sizeof(ItRsur);
        case kItemBounded: return sizeof(ItBounded);
        case kItemLoop: return sizeof(ItLoop);
        case kItemCurveList: return sizeof(ItCurveList);
        case kItemGroup: return sizeof(ItGroup);
        case kItemPlane: return sizeof(ItPlane);
        default: return 0;
    }
}

// Zero filling leaves counts at 0 and pointers null, so ModelItemFree can release a record that
// was only partly filled in.
void* Zeroed(std::size_t bytes) {
    void* block = KitRealloc(nullptr, bytes);
    if (block != nullptr) std::memset(block, 0, bytes);
    return block;
}

// Recurses with ModelItemFree, since an entry may itself own arrays or further records. A null
// array with a nonzero count skips the loop.
void FreeEntries(ItEntry* entries, std::int32_t count) {
    for (std::int32_t i = 0; entries != nullptr && i < count; ++i) ModelItemFree(entries[i].kind, entries[i].record);
    KitFree(entries);
}

}  // namespace

void KitSetPumpHook(std::function<void()> hook) { pumpHook = std::move(hook); }

// The test matters because calling an empty std::function throws.
void KitPumpMessages() {
    if (pumpHook) pumpHook();
}

// Releases nothing: pointers still held by the slot are lost, so a slot in use goes through
// ModelSlotClear instead. The memset has to come first, as it would wipe the nonzero defaults set
// after it.
void ModelSlotInit(KitModelSlot& slot) {
    std::memset(static_cast<void*>(&slot), 0, sizeof slot);
    slot.tolerance = KitModelTolerance;
    slot.placementIndex = -1;
    EntInit(slot.body);
    slot.triple1 = slot.triple2 = {10.0f, 10.0f, 10.0f};
}

void ModelSlotClear(KitModelSlot& slot, int freeBody) {
    for (std::int32_t i = 0; slot.items != nullptr && i < slot.itemCount; ++i)
        ModelItemFree(slot.items[i].kind, slot.items[i].record);
    KitFree(slot.items);
    KitFree(slot.placements);
    if (freeBody) EntFreeArrays(slot.body);
    // ModelSlotInit overwrites the whole slot, body included, so the body is set aside and put
    // back when freeBody is 0. Everything else, such as name, tolerance, position and level flags,
    // returns to its default either way.
    const ENT kept = slot.body;
    ModelSlotInit(slot);
    if (!freeBody) slot.body = kept;
}

// The returned pointer holds only until a later add grows the array, which may move it. The caller
// still has to set the record; until then ModelSlotBuildFacets passes over the item.
KitItem3d* ModelSlotAddItem(KitModelSlot& slot, std::int32_t kind, std::int32_t level) {
    if (slot.itemCount >= slot.itemCapacity) {
        // Capacity goes 0, 500, 1000 and so on. The sum is taken in 64 bits so that it cannot
        // overflow before the INT32_MAX test. On refusal the slot keeps its old array and
        // capacity.
        const std::int64_t wanted = std::int64_t(slot.itemCapacity) + kItemStep;
        void* grown = wanted <= INT32_MAX ? KitRealloc(slot.items, std::size_t(wanted) * sizeof(KitItem3d)) : nullptr;
        if (grown == nullptr) {
            MsgFormatLong(13, 1, slot.itemCapacity);
            return nullptr;
        }
        slot.items = static_cast<KitItem3d*>(grown);
        slot.itemCapacity = std::int32_t(wanted);
    }
    KitItem3d& item = slot.items[slot.itemCount++];
    item.kind = static_cast<std::uint16_t>(kind);
    item.level = static_cast<std::int16_t>(level);
    item.record = nullptr;
    // Flags the level as shown. Level 7 sets levels[7]; level -3 sets nothing but is still drawn;
    // level 300 sets nothing and is skipped when facets are built.
    if (level >= 0 && level < 256) slot.levels[level] = 1;
    return &item;
}

void* ModelItemAlloc(std::int32_t kind, std::int32_t count) {
    const std::size_t size = RecordSize(kind);
    void* record = size > 0 ? Zeroed(size) : nullptr;
    // Only the entry array is sized by count; the record's own count stays 0. The caller must
    // raise it as entries are filled, because ModelItemFree releases only that many entries.
    if (record != nullptr && (kind == kItemLoop || kind == kItemCurveList) && count > 0) {
        auto* entries = static_cast<ItEntry*>(Zeroed(std::size_t(count) * sizeof(ItEntry)));
        if (entries == nullptr) {
            KitFree(record);
            record = nullptr;
        } else if (kind == kItemLoop) {
            static_cast<ItLoop*>(record)->entries = entries;
        } else {
            static_cast<ItCurveList*>(record)->entries = entries;
        }
    }
    if (record == nullptr) MsgFormatLong(13, 2, kind);
    return record;
}

// Frees depth first: nested curves and surfaces go before the record that points to them. Each
// record is therefore the sole owner of what it holds, and sharing one curve between two records
// would free it twice. Kinds without owned memory, such as points and arcs, go straight to the
// final KitFree.
void ModelItemFree(std::int32_t kind, void* record) {
    if (record == nullptr) return;
    switch (kind) {
        case kItemSpline: {
            auto* s = static_cast<ItSpline*>(record);
            KitFree(s->knots);
            KitFree(s->ctrl);
            break;
        }
        case kItemCopious: KitFree(static_cast<ItCopious*>(record)->points); break;
        case kItemNsurf: {
            auto* s = static_cast<ItSurf*>(record);
            for (float* a : {s->knotsU, s->knotsV, s->ctrl, s->work1, s->work2}) KitFree(a);
            break;
        }
        case kItemTcyl: ModelItemFree(static_cast<ItTcyl*>(record)->dirKind, static_cast<ItTcyl*>(record)->dir); break;
        case kItemSrev: ModelItemFree(static_cast<ItSrev*>(record)->genKind, static_cast<ItSrev*>(record)->gen); break;
        case kItemRsur: {
            auto* s = static_cast<ItRsur*>(record);
            ModelItemFree(s->kind1, s->curve1);
            ModelItemFree(s->kind2, s->curve2);
            break;
        }
        case kItemBounded: {
            auto* b = static_cast<ItBounded*>(record);
            ModelItemFree(b->surfKind, b->surf);
            // The loops sit side by side in one block, so only their entries are freed one by one
            // and the block goes once afterwards. Passing a loop to ModelItemFree would free an
            // address inside that block.
            for (std::int32_t i = 0; b->loops != nullptr && i < b->loopCount; ++i)
                FreeEntries(b->loops[i].entries, b->loops[i].count);
            KitFree(b->loops);
            break;
        }
        case kItemLoop: FreeEntries(static_cast<ItLoop*>(record)->entries, static_cast<ItLoop*>(record)->count); break;
        case kItemCurveList:
            FreeEntries(static_cast<ItCurveList*>(record)->entries, static_cast<ItCurveList*>(record)->count);
            break;
        case kItemGroup: KitFree(static_cast<ItGroup*>(record)->members); break;
        default: break;
    }
    KitFree(record);
}

// Takes ownership of surf from the call on. Until the bounded record holds it, a failure frees
// surf directly; after that, freeing the bounded record releases it too.
KitItem3d* ModelSlotAddBoundedSurface(std::int32_t surfKind, std::int32_t level, KitModelSlot& slot, void* surf) {
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    SurfParamRange(surfKind, surf, u0, u1, v0, v1);
    auto* b = static_cast<ItBounded*>(ModelItemAlloc(kItemBounded, 0));
    if (b == nullptr) {
        ModelItemFree(surfKind, surf);
        return nullptr;
    }
    b->surfKind = surfKind;
    // A marker equal to the surface kind sends ModelSlotBuildFacets to the rectangle builder,
    // which is not given the loop made below.
    b->marker = surfKind;
    b->surf = surf;
    b->loops = static_cast<ItLoop*>(Zeroed(sizeof(ItLoop)));
    ItEntry* entries = static_cast<ItEntry*>(Zeroed(4 * sizeof(ItEntry)));
    bool ok = b->loops != nullptr && entries != nullptr;
    if (ok) {
        b->loopCount = 1;
        b->loops[0].entries = entries;
        // The first corner is repeated so that side i runs from corner i to corner i + 1. With u
        // from 0 to 2 and v from 0 to 1 the sides go (0,0), (0,1), (2,1), (2,0) and back to (0,0),
        // with u in x and v in y.
        const float corner[5][2] = {{float(u0), float(v0)}, {float(u0), float(v1)}, {float(u1), float(v1)},
                                    {float(u1), float(v0)}, {float(u0), float(v0)}};
        for (int i = 0; ok && i < 4; ++i) {
            auto* line = static_cast<ItLine*>(ModelItemAlloc(kItemLine, 0));
            ok = line != nullptr;
            if (!ok) break;
            line->start = {corner[i][0], corner[i][1], 0.0f};
            line->end = {corner[i + 1][0], corner[i + 1][1], 0.0f};
            entries[i] = {kItemLine, line};
            // Counted only once the entry is stored. If the third line is refused, count is 2 and
            // the cleanup frees exactly the two lines made.
            b->loops[0].count = i + 1;
        }
    } else {
        // The entries were not yet attached to the loop, so freeing the bounded record would miss
        // them.
        KitFree(entries);
        MsgFormatLong(13, 2, kItemLoop);
    }
    // The item is added last, so a failure while building the loop leaves no empty item in the
    // slot.
    KitItem3d* item = ok ? ModelSlotAddItem(slot, kItemBounded, level) : nullptr;
    if (item == nullptr) {
        ModelItemFree(kItemBounded, b);
        return nullptr;
    }
    item->record = b;
    return item;
}

// Empties the body, then adds each visible item until one returns a nonzero status. The
// tessellation memory is released on success and failure alike, and placement is applied only to a
// finished body.
std::int32_t ModelSlotBuildFacets(KitModelSlot& slot, ENT& body, std::int32_t colour) {
    KitShowMessage(MsgText(13, 3));
    EntFreeArrays(body);
    body.colour = colour;
    const double tolerance = slot.tolerance;
    std::int32_t status = 0;
    for (std::int32_t i = 0; status == 0 && i < slot.itemCount; ++i) {
        KitPumpMessages();
        // Bound after the pump call, because a hook that adds items could move the array.
        const KitItem3d& item = slot.items[i];
        // A level that names a level-definition entity is negative: it has no flag and its
        // items are always drawn.
        if (item.level >= 0 && (item.level > 255 || slot.levels[item.level] == 0)) continue;
        if (item.record == nullptr) continue;
        switch (item.kind) {
            case kItemPoint: status = WirePoint(body, i, static_cast<ItPoint*>(item.record)->p); break;
            case kItemLine: status = WireLine(body, i, *static_cast<ItLine*>(item.record)); break;
            case kItemArc:
            case kItemSpline:
            case kItemCopious: status = WireCurve(body, i, item.kind, item.record, tolerance); break;
            // A bare surface only prints a notice and leaves status at 0, so the build goes on.
            // Surfaces yield facets only through a bounded item.
            case kItemNsurf: std::fputs(" NSURF without limits\n", stdout); break;
            case kItemTcyl: std::fputs(" TCYL  without limits\n", stdout); break;
            case kItemSrev: std::fputs(" SREV  without limits\n", stdout); break;
            case kItemRsur: std::fputs(" RSUR  without limits\n", stdout); break;
            case kItemBounded: {
                auto* b = static_cast<ItBounded*>(item.record);
                // Trimming needs both marker 512 and at least one loop; a 512 record with no loops
                // is built over its full parameter rectangle.
                status = b->marker == kItemBounded && b->loopCount != 0
                             ? SurfFacetsTrimmed(i, *b, body, tolerance)
                             : SurfFacetsRect(body, i, b->surfKind, b->surf, tolerance);
                break;
            }
            default: break;
        }
    }
    if (status == 0) status = EntFinishFacets(body);
    TessFreeAll();
    if (status != 0) {
        EntFreeArrays(body);
        body.colour = colour;
        return -1;
    }
    BodyPlacementFromSlot(slot, body);
    std::printf(" Number of facets %d points %d\n", body.faceCount, body.pointCount);
    return 0;
}

void* ModelSlotItemOfElement(std::int32_t slotIndex, std::int32_t element, std::int32_t& kind, ItBounded** surface) {
    kind = 0;
    if (surface != nullptr) *surface = nullptr;
    if (slotIndex < 0 || slotIndex >= kModelSlots) return nullptr;
    const KitModelSlot& slot = KitModelSlots[slotIndex];
    const ENT& body = slot.body;
    if (element < 0 || element >= body.elementCount || body.elements[element].kind != 4) return nullptr;
    const std::int32_t item = body.elements[element].value;
    if (item < 0 || item >= slot.itemCount) return nullptr;
    kind = slot.items[item].kind;
    void* record = slot.items[item].record;
    // Elements (4, 12), (5, 0), (6, 2) select the third curve of the first loop of item 12, and
    // kind becomes that curve's kind. If the headers or indices do not fit, the bounded record
    // itself is returned.
    if (kind == kItemBounded && element + 2 < body.elementCount && body.elements[element + 1].kind == 5 &&
        body.elements[element + 2].kind == 6) {
        auto* b = static_cast<ItBounded*>(record);
        const std::int32_t loop = body.elements[element + 1].value, curve = body.elements[element + 2].value;
        if (loop >= 0 && loop < b->loopCount && curve >= 0 && curve < b->loops[loop].count) {
            if (surface != nullptr) *surface = b;
            kind = b->loops[loop].entries[curve].kind;
            return b->loops[loop].entries[curve].record;
        }
    }
    return record;
}

void EntDrawItemChain(std::int32_t slotIndex, std::int32_t element, std::int32_t mode, const KitView& view,
                      KitImage& image) {
    if (slotIndex < 0 || slotIndex >= kModelSlots) return;
    const ENT& body = KitModelSlots[slotIndex].body;
    const std::int32_t colour = KitColourSlots.secondWhite;
    // Applies the body's frame before the view. A bad point index returns false, so the element is
    // skipped and the next segment starts from the last good point.
    auto projected = [&](std::int32_t index, KitVec& out) {
        if (index < 0 || index >= body.pointCount) return false;
        KitVec p;
        EntFrameApply(body, body.points[index], p);
        out = ViewProject(view, p);
        return true;
    };
    std::int32_t item = -1;
    KitVec last{};
    for (std::int32_t i = element; i >= 0 && i < body.elementCount; ++i) {
        const FILAIRE& e = body.elements[i];
        KitVec p;
        // Kind 4 names the item, 1 starts a chain, 2 continues it, 3 draws its last segment, and 0
        // is a lone point drawn as a cross.
        if (e.kind == 4) item = e.value;
        else if (e.kind == 1 && projected(e.value, p)) last = p;
        else if ((e.kind == 2 || e.kind == 3) && projected(e.value, p)) ZbLine(image, colour, last, p, 1.0f), last = p;
        else if (e.kind == 0 && projected(e.value, p)) ZbMarkCross(image, p, colour);
        if (e.kind == 0 || e.kind == 3) {
            // Mode 2 goes on only if the next element is a header for the same item. The item is
            // known only once a header has been passed, so the start element should be one.
            const bool more = mode == 2 && i + 1 < body.elementCount && body.elements[i + 1].kind == 4 &&
                              body.elements[i + 1].value == item;
            if (!more) break;
        }
    }
    if (mode != 1) return;
    std::int32_t kind = 0;
    ItBounded* surface = nullptr;
    const void* record = ModelSlotItemOfElement(slotIndex, element, kind, &surface);
    if (record == nullptr) return;
    double t0 = 0, t1 = 0;
    CurveParamRange(kind, record, t0, t1);
    KitVec p, tangent;
    // This is the middle of the parameter range, which need not be the middle of the curve's
    // length.
    CurvePointTangent(kind, record, 0.5 * (t0 + t1), p, tangent);
    if (surface != nullptr) {
        // A loop curve lies in its surface's parameter space.
        KitVec onSurface, ahead;
        SurfPoint(surface->surfKind, surface->surf, p.x, p.y, onSurface);
        // The direction in space comes from a second surface point a small step along the
        // parameter tangent: a tangent of (2, 0) moves u by 0.02. Its length does not matter, as
        // it is normalised next.
        SurfPoint(surface->surfKind, surface->surf, p.x + 0.01 * tangent.x, p.y + 0.01 * tangent.y, ahead);
        p = onSurface;
        tangent = {ahead.x - p.x, ahead.y - p.y, ahead.z - p.z};
    }
    KitVecNormalize(tangent, 1e-4);
    // The mark: a short segment across the curve's middle.
    KitVec a, b, pa, pb;
    // Half the mark's length in model units, shrinking as the view is enlarged: scale 2.5 gives 2
    // on either side of the middle, along the tangent. A scale of zero or less counts as 1, which
    // avoids dividing by zero.
    const float size = 5.0f / (view.scale > 0 ? view.scale : 1.0f);
    EntFrameApply(body, {p.x - size * tangent.x, p.y - size * tangent.y, p.z - size * tangent.z}, a);
    EntFrameApply(body, {p.x + size * tangent.x, p.y + size * tangent.y, p.z + size * tangent.z}, b);
    pa = ViewProject(view, a);
    pb = ViewProject(view, b);
    ZbLine(image, colour, pa, pb, 1.0f);
}

}  // namespace control::sim
