/*
 * Holds the stock as an image whose pixels each carry a chain of surface depths, from the largest
 * to the smallest, where the view ray enters and leaves material. KitSimStart sizes the image,
 * scan-converts the model's faces into the chains and normalises them into pairs and depth ranges.
 * KitSimTileSubtract then takes a tool image out of the stock, row by row and pixel by pixel, and
 * refreshes the ranges it changed. Chain nodes live in one growable pool per record and are linked
 * by index; when the pool cannot grow, poolFailed is set and KitSimStart gives the record up
 * through KitSimAbandon.
 */
#include "control/sim/render/KitSim.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitServices.h"
#include "control/sim/cl/KitSettings.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/render/KitEntity.h"
#include "control/sim/render/KitEnvelope.h"
#include "control/sim/render/KitFacade.h"
#include "control/sim/render/KitImage.h"
#include "control/sim/render/KitLock.h"
#include "control/sim/render/KitModel.h"
#include "control/sim/render/KitScan.h"
#include "control/sim/render/KitSweep.h"
#include "control/sim/render/KitViews.h"
#include "control/sim/render/KitWindow.h"

namespace control::sim {

SIMUL KitSimRecords[kSimRecords];
SIMUL KitSimToolRecord;
float KitSimAxisCosine = 0.9999f;
float KitSimRefreshDistance = 10.0f;
// Counted in nodes, not bytes. The value fits in 32 bits, which lets KitSimNodeAlloc narrow a size
// that passed the test.
std::int32_t KitSimNodeCap = 64 * 1024 * 1024;
KitView KitSimCurrentView;

namespace {

constexpr float kSameSurface = 0.002f;

inline float Dot(const KitVec& a, const KitVec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline KitVec Row(const KitMat& m, int r) { return {m.m[3 * r], m.m[3 * r + 1], m.m[3 * r + 2]}; }

// Leaves the counts as they are, so SetResetState has to follow: an old nodeCapacity would admit
// indices into the released pool.
void FreeStorage(SIMUL& sim) {
    KitFree(sim.tiles);
    KitFree(sim.nodes);
    sim.tiles = nullptr;
    sim.nodes = nullptr;
}

void SetResetState(SIMUL& sim) {
    sim.active = 0;
    sim.modelSlot = 0;
    sim.currentLink = 0;
    sim.view = KitView{};
    sim.tilesAcross = sim.tilesDown = 0;
    sim.width = sim.height = 0;
    sim.depthMin = kSimEmptyMin;
    sim.depthMax = kSimEmptyMax;
    sim.nodesUsed = sim.nodeCapacity = 0;
    sim.freeCount = 0;
    sim.shadeFlag = 0;
    sim.cutId = 0;
    sim.contactCount = 0;
    sim.contactFirstBlock = -1;
    sim.poolFailed = 0;
    sim.contactSeen = 0;
    sim.rangeShrunk = 0;
}

// Hull of the row's chains: max of first depths, min of last depths.
void RowRange(const SIMUL& sim, KitSimRow& row) {
    row.depthMin = kSimEmptyMin;
    row.depthMax = kSimEmptyMax;
    row.hasData = 0;
    for (std::int32_t head : row.heads) {
        if (head < 0) continue;
        row.hasData = 1;
        const KitSimNode* n = &sim.nodes[head];
        if (n->depth > row.depthMax) row.depthMax = n->depth;
        while (n->next >= 0) n = &sim.nodes[n->next];
        if (n->depth < row.depthMin) row.depthMin = n->depth;
    }
}

// Works from the row ranges alone, so RowRange must have run on each changed row first.
void TileRange(KitSimTile& tile) {
    tile.depthMin = kSimEmptyMin;
    tile.depthMax = kSimEmptyMax;
    tile.hasData = 0;
    for (const KitSimRow& row : tile.rows) {
        if (row.hasData == 0) continue;
        tile.hasData = 1;
        if (row.depthMin < tile.depthMin) tile.depthMin = row.depthMin;
        if (row.depthMax > tile.depthMax) tile.depthMax = row.depthMax;
    }
}

}  // namespace

void KitSimRowInit(KitSimRow& row) {
    row.hasData = 0;
    row.depthMin = kSimEmptyMin;
    row.depthMax = kSimEmptyMax;
    for (std::int32_t& h : row.heads) h = -1;
}

void KitSimTileInit(KitSimTile& tile, std::int32_t x0, std::int32_t y0) {
    tile.hasData = 0;
    tile.dirty = 0;
    tile.x0 = x0;
    tile.y0 = y0;
    tile.depthMin = kSimEmptyMin;
    tile.depthMax = kSimEmptyMax;
    for (KitSimRow& row : tile.rows) KitSimRowInit(row);
}

void KitSimInit() {
    for (SIMUL& sim : KitSimRecords) {
        FreeStorage(sim);
        SetResetState(sim);
    }
    FreeStorage(KitSimToolRecord);
    SetResetState(KitSimToolRecord);
    KitMinSweepLength = 0.1f;
    KitSimAxisCosine = 0.9999f;
    KitSimRefreshDistance = 10.0f;
    EnvelopeFaceListCreate();
    KitImageInvalidate(KitToolDepthImage);
    KitServices services = CurrentKitServices();
    services.simResetAll = KitSimResetAll;
    SetKitServices(services);
}

void KitSimReset(SIMUL& sim) {
    KitLock lock(KitMutex());
    if (sim.active == 0) return;
    FreeStorage(sim);
    SetResetState(sim);
}

void KitSimResetAll() {
    for (SIMUL& sim : KitSimRecords) KitSimReset(sim);
    if (KitSimToolRecord.active != 0) {
        FreeStorage(KitSimToolRecord);
        SetResetState(KitSimToolRecord);
    }
    EnvelopeFaceListReset();
}

void KitSimAbandon(SIMUL& sim) {
    // The record may be half rebuilt; nothing of it is kept.
    FreeStorage(sim);
    SetResetState(sim);
    KitShowMessage(MsgText(18, 3));
}

void KitSimClearTiles(SIMUL& sim) {
    if (sim.tiles != nullptr) {
        const std::int32_t count = sim.tilesAcross * sim.tilesDown;
        for (std::int32_t i = 0; i < count; ++i) {
            KitSimTile& t = sim.tiles[i];
            // A tile without data holds no chains, so its heads are already -1. The others must be
            // cleared, since resetting nodesUsed below lets the same nodes be handed out again.
            if (t.hasData == 0) continue;
            t.hasData = 0;
            t.depthMin = kSimEmptyMin;
            t.depthMax = kSimEmptyMax;
            for (KitSimRow& row : t.rows) KitSimRowInit(row);
        }
    }
    sim.nodesUsed = 0;
    sim.freeCount = 0;
    sim.depthMin = kSimEmptyMin;
    sim.depthMax = kSimEmptyMax;
    sim.contactCount = 0;
    sim.contactFirstBlock = -1;
    sim.poolFailed = 0;
    sim.contactSeen = 0;
    sim.rangeShrunk = 0;
}

std::int32_t KitSimNodeAlloc(SIMUL& sim, std::int32_t* link) {
    std::int32_t index;
    if (sim.freeCount > 0) {
        index = sim.freeStack[--sim.freeCount];
    } else {
        if (sim.nodesUsed >= sim.nodeCapacity) {
            // Formed in 64 bits and checked against the cap before it is narrowed. The pool grows
            // by kSimPoolStep nodes at a time and may move, so a node reference taken before this
            // call must not be used after it; indices stay good.
            const std::int64_t wanted = std::int64_t(sim.nodeCapacity) + kSimPoolStep;
            void* grown = wanted > KitSimNodeCap ? nullptr
                                                 : KitRealloc(sim.nodes, static_cast<std::size_t>(wanted) * sizeof(KitSimNode));
            if (grown == nullptr) {
                sim.poolFailed = 1;
                return -1;
            }
            sim.nodes = static_cast<KitSimNode*>(grown);
            sim.nodeCapacity = static_cast<std::int32_t>(wanted);
        }
        index = sim.nodesUsed++;
    }
    if (link != nullptr) *link = index;
    return index;
}

void KitSimNodeRelease(SIMUL& sim, std::int32_t node) {
    // A full stack forgets the node until the image is cleared: the pool grows instead.
    if (sim.freeCount < kSimFreeStack) sim.freeStack[sim.freeCount++] = node;
}

// ---------------------------------------------------------------------------------------------
// Scan conversion

void ScanPolygon(SIMUL& record, int xmin, int ymin, int xmax, int ymax, int count, const KitSimVertex* v,
                 KitSimPixelFn callback) {
    ScanPolygonWith(xmin, ymin, xmax, ymax, count, v,
                    [&](int x, int y, double depth, double shade) { callback(record, x, y, depth, shade); });
}

void KitSimInsertStockSurface(SIMUL& sim, int x, int y, double depth, double shade) {
    if (x < 0 || y < 0) return;
    const int col = x / kSimTile, trow = y / kSimTile;
    if (col >= sim.tilesAcross || trow >= sim.tilesDown || sim.poolFailed != 0) return;
    KitSimTile& tile = sim.tiles[trow * sim.tilesAcross + col];
    KitSimRow& row = tile.rows[y % kSimTile];
    std::int32_t* slot = &row.heads[x % kSimTile];
    const float d = float(depth);
    // Depths are in image units, so the tolerance grows with the view: at a scale of 10 it is
    // 0.02.
    const float same = kSameSurface * sim.view.scale;
    std::int32_t prev = -1, at = *slot;
    // Finds the place that keeps the chain falling in depth: the new node goes after prev and
    // before at, and a prev of -1 means that it becomes the head.
    while (at >= 0) {
        const KitSimNode& n = sim.nodes[at];
        // A second node here would store one surface twice and upset the pairing of entry and exit
        // that the removal counts on.
        if (std::fabs(n.depth - d) < same) return;
        if (n.depth < d) break;
        prev = at;
        at = n.next;
    }
    const std::int32_t node = KitSimNodeAlloc(sim, nullptr);
    if (node < 0) return;
    KitSimNode& n = sim.nodes[node];
    n.depth = d;
    n.cutId = -1;
    n.next = at;
    n.colour = static_cast<std::uint8_t>(sim.modelSlot);
    // Kept in seven bits: a shade of 0.5 becomes 63. KitSimTileSubtract masks with 127 and divides
    // by it to get the fraction back.
    n.shade = static_cast<std::uint8_t>(int(127.0 * shade));
    if (prev < 0) *slot = node;
    else sim.nodes[prev].next = node;
    // The depth ranges are not touched here; KitSimNormalise works them out once all faces are in.
    row.hasData = 1;
    tile.hasData = 1;
}

void KitSimTileNormalise(KitSimTile& tile, SIMUL& sim) {
    for (KitSimRow& row : tile.rows) {
        if (row.hasData == 0) continue;
        for (std::int32_t& head : row.heads) {
            if (head < 0) continue;
            std::int32_t count = 0;
            for (std::int32_t at = head; at >= 0; at = sim.nodes[at].next) ++count;
            // A ray that grazes an edge meets one face or three: the lone surface is dropped.
            if (count == 1) {
                KitSimNodeRelease(sim, head);
                head = -1;
            } else if (count == 3) {
                // Of three surfaces the outer two stay: depths 30, 20, 10 become 30, 10. The
                // middle node is unlinked before it is released.
                const std::int32_t second = sim.nodes[head].next;
                sim.nodes[head].next = sim.nodes[second].next;
                KitSimNodeRelease(sim, second);
            }
        }
        RowRange(sim, row);
    }
    TileRange(tile);
}

void KitSimDepthBounds(SIMUL& sim) {
    sim.depthMin = kSimEmptyMin;
    sim.depthMax = kSimEmptyMax;
    const std::int32_t count = sim.tilesAcross * sim.tilesDown;
    for (std::int32_t i = 0; i < count; ++i) {
        const KitSimTile& t = sim.tiles[i];
        if (t.hasData == 0) continue;
        if (t.depthMin < sim.depthMin) sim.depthMin = t.depthMin;
        if (t.depthMax > sim.depthMax) sim.depthMax = t.depthMax;
    }
}

void KitSimNormalise(SIMUL& sim) {
    const std::int32_t count = sim.tilesAcross * sim.tilesDown;
    for (std::int32_t i = 0; i < count; ++i)
        if (sim.tiles[i].hasData != 0) KitSimTileNormalise(sim.tiles[i], sim);
    KitSimDepthBounds(sim);
}

// ---------------------------------------------------------------------------------------------
// Removal

std::int32_t KitSimSubtractPixel(SIMUL& stock, std::int32_t* head, const SIMUL& tool, std::int32_t toolHead) {
    // Walks both chains from the largest depth down and keeps the stock outside the tool. ns and
    // nt count the surfaces passed; an odd count means the walk is inside that body. Stock 10, 0
    // and tool 7, 4 give 10, 7, 4, 0: 10 is kept, then both tool surfaces fall inside the stock
    // and are copied in. The result is 1 when the chain changed, else 0.
    std::int32_t changed = 0;
    std::int32_t a = *head, b = toolHead;
    std::int32_t ns = 0, nt = 0;
    // Material taken inside an interval that is contact throughout (a rapid, the shank) is a
    // contact even where no new surface is left.
    const std::int32_t second = toolHead >= 0 ? tool.nodes[toolHead].next : -1;
    const bool allContact = toolHead >= 0 && second >= 0 &&
                            (tool.nodes[toolHead].shade & tool.nodes[second].shade & kSimContactShade) != 0;
    // A pixel that one envelope face alone crossed holds an interval of no thickness: it takes
    // no material, where it would otherwise leave a sliver of two surfaces inside the stock.
    if (second >= 0 && tool.nodes[toolHead].depth - tool.nodes[second].depth < kSameSurface) return 0;
    // The common case of a finishing cut, one stock interval whose top the tool takes down: the
    // merge below would release the top node and take it back for the copy of the tool's far
    // surface; the same node is rewritten in place.
    if (a >= 0 && second >= 0 && tool.nodes[second].next < 0) {
        KitSimNode& top = stock.nodes[a];
        const std::int32_t bottom = top.next;
        if (bottom >= 0 && stock.nodes[bottom].next < 0) {
            const KitSimNode& front = tool.nodes[toolHead];
            const KitSimNode& back = tool.nodes[second];
            const float low = stock.nodes[bottom].depth;
            if (back.depth > top.depth + kSameSurface) return 0;  // the tool passes above
            // Stock 10 to 0 and tool 15 to 6 lowers the top to 6. A tool that starts inside the
            // stock, goes through its bottom or lies within tolerance of a surface is left to the
            // merge.
            if (front.depth > top.depth + kSameSurface && back.depth < top.depth - kSameSurface &&
                back.depth > low + kSameSurface) {
                top.depth = back.depth;
                top.cutId = back.cutId;
                top.colour = back.colour;
                top.shade = back.shade;
                if ((back.shade & kSimContactShade) != 0 || allContact) stock.contactSeen = 1;
                return 1;
            }
        }
    }
    *head = -1;
    // Where the next kept node is linked: the pixel's head, or the next field of the last kept
    // node (an index, since the pool may move while it grows).
    std::int32_t tail = -1;
    auto link = [&](std::int32_t node) {
        if (tail < 0) *head = node;
        else stock.nodes[tail].next = node;
        tail = node;
    };
    // The last kept node may still point at a released one, so the chain has to be ended
    // explicitly.
    auto close = [&]() {
        if (tail < 0) *head = -1;
        else stock.nodes[tail].next = -1;
    };
    while (a >= 0 && b >= 0) {
        const float ad = stock.nodes[a].depth;
        const KitSimNode& tb = tool.nodes[b];
        if (std::fabs(tb.depth - ad) < kSameSurface) {
            const std::int32_t next = stock.nodes[a].next;
            // The surfaces coincide. Equal parity means both bodies start or both end here, so the
            // stock surface goes: tool 10, 4 on stock 10, 0 gives 4, 0. Unequal parity means that
            // one ends where the other starts, as with tool 15, 10 on the same stock, and the
            // stock surface stays.
            if ((ns & 1) == (nt & 1)) {
                KitSimNodeRelease(stock, a);
                changed = 1;
            } else {
                link(a);
            }
            a = next;
            b = tb.next;
            ++ns, ++nt;
        } else if (tb.depth > ad) {
            // Inside the stock, a tool surface becomes a new boundary of the remaining material;
            // outside it, the surface is only counted.
            if (ns & 1) {
                const std::int32_t node = KitSimNodeAlloc(stock, nullptr);
                if (node < 0) {
                    // KitSimNodeAlloc has set poolFailed. The chain is closed so that it still
                    // ends properly, but the stock nodes not yet merged are dropped.
                    close();
                    return changed;
                }
                // tb outlives the allocation because it refers to the tool's pool, while the
                // stock's may have moved; the two must be different records.
                KitSimNode& n = stock.nodes[node];
                n.depth = tb.depth;
                n.cutId = tb.cutId;
                n.colour = tb.colour;
                n.shade = tb.shade;
                link(node);
                changed = 1;
                if ((tb.shade & kSimContactShade) != 0) stock.contactSeen = 1;
            }
            b = tb.next;
            ++nt;
        } else {
            const std::int32_t next = stock.nodes[a].next;
            // A stock surface inside the tool is cut away. Its next index was read first, as the
            // release offers the node for reuse.
            if (nt & 1) {
                KitSimNodeRelease(stock, a);
                changed = 1;
                if (allContact) stock.contactSeen = 1;
            } else {
                link(a);
            }
            a = next;
            ++ns;
        }
    }
    if (a >= 0) {
        // The tool is used up. The remaining nodes are still linked to each other, so joining the
        // first one keeps them all.
        link(a);
    } else {
        close();
    }
    return changed;
}

void KitSimTileSubtract(SIMUL& stock, SIMUL& tool, KitSimTile& toolTile, KitSimTile& stockTile) {
    bool tileChanged = false;
    // Pixels are drawn at once only where the screen shows the image pixel for pixel.
    const bool immediate = KitSimRunFlag != 0 && KitViewMode == 2;
    for (int r = 0; r < kSimTile; ++r) {
        KitSimRow& srow = stockTile.rows[r];
        const KitSimRow& trow = toolTile.rows[r];
        if (srow.hasData == 0 || trow.hasData == 0) continue;
        if (!(srow.depthMax > trow.depthMin && srow.depthMin < trow.depthMax)) continue;
        bool rowChanged = false;
        for (int c = 0; c < kSimTile; ++c) {
            std::int32_t& head = srow.heads[c];
            const std::int32_t toolHead = trow.heads[c];
            if (head < 0 || toolHead < 0) continue;
            // Read before the cut, which may release the head node or rewrite it in place.
            const float oldDepth = immediate ? stock.nodes[head].depth : 0;
            const std::uint8_t oldShade = immediate ? stock.nodes[head].shade : 0;
            if (KitSimSubtractPixel(stock, &head, tool, toolHead) == 0) continue;
            // The ranges and the dirty mark are not brought up to date on this way out, so the
            // caller has to check poolFailed.
            if (stock.poolFailed != 0) return;
            rowChanged = true;
            // Only a change of the frontmost surface shows on screen; a cut behind it draws
            // nothing.
            if (immediate && (head < 0 || std::fabs(stock.nodes[head].depth - oldDepth) > kSameSurface))
                KitSimDrawCutPixel(stockTile.x0 + c, stockTile.y0 + r, oldDepth, float(oldShade & 127) / 127.0f);
        }
        if (rowChanged) {
            tileChanged = true;
            stockTile.dirty = 1;
            RowRange(stock, srow);
        }
    }
    if (tileChanged) {
        // The record's range is not recomputed here, only flagged as possibly too wide;
        // KitSimDepthBounds can narrow it from the tiles.
        const float oldMin = stockTile.depthMin, oldMax = stockTile.depthMax;
        TileRange(stockTile);
        // Only a tile that held the record's extreme and lost it can narrow the record's range.
        if ((oldMax >= stock.depthMax && stockTile.depthMax < oldMax) ||
            (oldMin <= stock.depthMin && stockTile.depthMin > oldMin) || stockTile.hasData == 0)
            stock.rangeShrunk = 1;
    }
}

void KitSimDrawCutPixel(int x, int y, float oldDepth, float oldShade) {
    const KitView& v = KitSimCurrentView;
    KitImage& image = KitWindowImage;
    if (!image.zbuffer) return;
    // Uses only the diagonal of the rotation, so it holds for views in which the image's axes run
    // along the screen's. With offset 100, scale 2 and a factor of 1, image x 10 lands on 120.
    const int sx = int(float(x) * v.rotation.m[0] * v.scale + v.offsetX);
    const int sy = int(v.offsetY - float(y) * v.rotation.m[4] * v.scale);
    if (sx < 0 || sy < 0 || sx >= image.width || sy >= image.height) return;
    const float under = image.zbuffer[static_cast<std::size_t>(sy) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(sx)];
    // Larger depth is nearer, so the pixel is skipped where the window already shows something in
    // front of the old surface.
    if (under - kSameSurface <= v.rotation.m[8] * oldDepth)
        GxLineBatched(sx, sy, sx + 1, sy, ZbShadeIndex(KitMotionColours.rapid, oldShade), image.dc);
}

// ---------------------------------------------------------------------------------------------
// Start

namespace {

// Screen y runs downwards, hence the subtraction: a height of 5 at scale 2 with offsetY 200 lands
// on row 190. Depth is scaled like x and y.
void Project(const KitView& view, const KitVec& p, float& x, float& y, float& depth) {
    x = Dot(Row(view.rotation, 0), p) * view.scale + view.offsetX;
    y = view.offsetY - Dot(Row(view.rotation, 1), p) * view.scale;
    depth = Dot(Row(view.rotation, 2), p) * view.scale + view.depthOffset;
}

void InsertStock(SIMUL& sim, int x, int y, double depth, double shade) { KitSimInsertStockSurface(sim, x, y, depth, shade); }

void RasteriseSlot(SIMUL& sim, const KitModelSlot& slot) {
    const ENT& body = slot.body;
    KitSimVertex v[4];
    for (std::int32_t f = 0; f < body.faceCount && sim.poolFailed == 0; ++f) {
        const FACETTE& face = body.faces[f];
        const int corners = face.corners > 4 ? 4 : face.corners;
        bool valid = corners >= 3;
        for (int k = 0; k < corners && valid; ++k) {
            const std::int32_t pi = face.points[k], ni = face.normals[k];
            // One bad point index drops the whole face; a bad normal index below only falls back
            // to the default normal.
            if (pi < 0 || pi >= body.pointCount) {
                valid = false;
                break;
            }
            KitVec placed, normal{0, 0, 1}, rotated;
            EntFrameApply(body, body.points[pi], placed);
            if (ni >= 0 && ni < body.normalCount) normal = body.normals[ni];
            KitMatMulVec(body.matrix, normal, rotated);
            Project(sim.view, placed, v[k].x, v[k].y, v[k].depth);
            v[k].shade = ViewShadeFactor(rotated, sim.view);
        }
        if (valid) ScanPolygon(sim, 0, 0, sim.width, sim.height, corners, v, InsertStock);
    }
}

}  // namespace

// Returns 1 when there is nothing to start from: a slot out of range, an empty model, or no view
// for an inactive record. An image of no size or a lack of memory gives 0, just as success does,
// so a caller that needs the image must look at active.
std::int32_t KitSimStart(std::int32_t modelSlot, const KitView* view, const std::int32_t* size, std::int32_t show) {
    KitLock lock(KitMutex());
    if (modelSlot < 0 || modelSlot >= kSimRecords) return 1;
    const KitModelSlot& slot = KitModelSlots[modelSlot];
    SIMUL& sim = KitSimRecords[modelSlot];
    if (slot.kind == 0 || slot.body.faceCount <= 0) return 1;
    // Without a view the record keeps its view, size and storage, and only the contents are
    // rebuilt.
    if (view == nullptr) {
        if (sim.active == 0) return 1;
        sim.modelSlot = modelSlot;
        KitSimClearTiles(sim);
    } else {
        KitSimReset(sim);
        std::int32_t width, height;
        KitView v = *view;
        if (size != nullptr) {
            width = size[0];
            height = size[1];
        } else {
            float u0 = 100000.0f, v0 = 100000.0f, u1 = -100000.0f, v1 = -100000.0f;
            EntExtendViewBounds(slot.body, Row(v.rotation, 0), Row(v.rotation, 1), u0, v0, u1, v1);
            float left = u0 * v.scale + v.offsetX, right = u1 * v.scale + v.offsetX;
            float top = v.offsetY - v1 * v.scale, bottom = v.offsetY - v0 * v.scale;
            std::int32_t ww, wh;
            KitWindowSize(ww, wh);
            if (left < 0) left = 0;
            if (top < 0) top = 0;
            // Without a bound window nothing limits the image but the stock.
            if (KitCurrentWindow >= 0 && right > float(ww)) right = float(ww - 1);
            if (KitCurrentWindow >= 0 && bottom > float(wh)) bottom = float(wh - 1);
            ViewResetSimulationViews(int(left), int(top), int(right));
            // Shifts the view so that the cropped corner becomes pixel 0, 0: with left at 40, an
            // offsetX of 300 becomes 260.
            v.offsetX -= left;
            v.offsetY -= top;
            width = int(right - left);
            height = int(bottom - top);
        }
        if (width <= 0 || height <= 0) return 0;
        sim.view = v;
        sim.width = width;
        sim.height = height;
        sim.modelSlot = modelSlot;
        // One more than the whole tiles, so a partly filled last column or row has a place.
        sim.tilesAcross = width / kSimTile + 1;
        sim.tilesDown = height / kSimTile + 1;
        const std::int64_t tiles = std::int64_t(sim.tilesAcross) * sim.tilesDown;
        sim.active = 1;
        void* block = tiles > INT32_MAX / std::int64_t(sizeof(KitSimTile))
                          ? nullptr
                          : KitRealloc(nullptr, static_cast<std::size_t>(tiles) * sizeof(KitSimTile));
        if (block == nullptr) {
            SetResetState(sim);
            KitShowMessage(MsgText(18, 1));
            return 0;
        }
        sim.tiles = static_cast<KitSimTile*>(block);
        // Each tile is set up with the pixel position of its corner and empty chains. The node
        // pool starts empty and grows at the first insertion.
        for (std::int32_t j = 0; j < sim.tilesDown; ++j)
            for (std::int32_t i = 0; i < sim.tilesAcross; ++i)
                KitSimTileInit(sim.tiles[j * sim.tilesAcross + i], kSimTile * i, kSimTile * j);
    }
    KitSimForgetMissingTools();
    KitPumpMessages();
    RasteriseSlot(sim, slot);
    // Checked before normalising, as an image that lacks some of its surfaces would give wrong
    // pairs.
    if (sim.poolFailed != 0) {
        KitSimAbandon(sim);
        return 0;
    }
    KitSimNormalise(sim);
    if (show != 0) {
        KitViewMode = 2;
        KitViews[2].current = KitViews[2].saved[0];
        KitImageInvalidate(KitToolDepthImage);
        KitRedraw(nullptr, nullptr);
    }
    return 0;
}

void KitSimExtents(float& xmin, float& ymin, float& xmax, float& ymax) {
    // Images start at 0, 0, so only the far sides grow; with no active record all four stay 0.
    xmin = ymin = xmax = ymax = 0;
    for (const SIMUL& sim : KitSimRecords) {
        if (sim.active == 0) continue;
        if (float(sim.width) > xmax) xmax = float(sim.width);
        if (float(sim.height) > ymax) ymax = float(sim.height);
    }
}

}  // namespace control::sim
