/*
 * Cuts programmed tool moves out of the stock's depth image. KitSimCutLink walks the chain of
 * links and hands each cutting record to KitToolEnvelopeSweep, which builds the faces of the
 * volume the tool sweeps, projects them into image space, then for each stock tile they can reach
 * draws them into a one-tile tool image and subtracts it. The stages share KitEnvelopeFaces,
 * KitSimToolRecord and the face tables below, so their order is fixed: record setup, face
 * building, one projection, then depth range, rasterising and subtraction tile by tile.
 */
#include "control/sim/render/KitSweep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/cl/KitTools.h"
#include "control/sim/cl/KitVariables.h"
#include "control/sim/render/KitEnvelope.h"
#include "control/sim/render/KitFacade.h"
#include "control/sim/render/KitImage.h"
#include "control/sim/render/KitKinematics.h"
#include "control/sim/render/KitLock.h"
#include "control/sim/render/KitScan.h"
#include "control/sim/render/KitViews.h"
#include "control/sim/render/KitWindow.h"

namespace control::sim {

namespace {

// A displacement component shorter than this counts as zero when a move is sorted into axial,
// lateral or oblique.
constexpr float kTiny = 0.002f;
// Slack for row tests against edges and tile borders, and the height below which an edge counts as
// horizontal.
constexpr float kEdge = 0.0001f;

inline float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float Dot(const KitVec& a, const KitVec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline KitVec Row(const KitMat& m, int r) { return {m.m[3 * r], m.m[3 * r + 1], m.m[3 * r + 2]}; }
inline KitVec Vec(const float* p) { return {p[0], p[1], p[2]}; }

std::vector<std::int32_t> gMissingTools;  // tool numbers reported missing in this run

// Image-space box of each projected envelope face, so that a tile skips the faces that cannot
// reach it or cannot widen its depth range.
struct FaceBox {
    float x0, y0, x1, y1, z0, z1;
};
// The table grows but does not shrink, so entries at or beyond KitEnvelopeFaces.used belong to
// earlier moves and must not be read.
std::vector<FaceBox> gFaceBoxes;
// The projected vertices of all faces, one after another, as the scan takes them; face i
// starts at gFaceFirst[i].
std::vector<KitSimVertex> gFaceVertices;
std::vector<std::size_t> gFaceFirst;

// A face with exactly two positions is a sphere, given by its centre and one point of its surface.
// After EnvelopeProjectFaces both points are in image space, so the result is then in pixels.
float SphereRadius(const EnvelopeFace& f) {
    const KitVec& c = f.positions[0];
    const KitVec& s = f.positions[1];
    return std::sqrt((c.x - s.x) * (c.x - s.x) + (c.y - s.y) * (c.y - s.y) + (c.z - s.z) * (c.z - s.z));
}

// Leftmost and rightmost crossings of a horizontal line with a polygon's edges, clipped to the
// columns [x0, x1]; false when the line misses the polygon or the columns.
bool EnvelopeFaceRowSpan(std::int32_t count, const KitVec* v, float x0, float x1, float y, float& dLeft,
                         float& dRight) {
    float left = 0, right = 0, zl = 0, zr = 0;
    int found = 0;
    // Each vertex belongs to two edges, so a row through two vertices of a convex polygon yields
    // four crossings; stopping at four loses nothing there.
    for (int i = 0; i < count && found < 4; ++i) {
        const KitVec& p = v[i];
        const KitVec& q = v[i + 1 == count ? 0 : i + 1];
        const float dy = q.y - p.y;
        // A nearly level edge would mean dividing by almost zero. Its ends are still found through
        // the neighbouring edges.
        if (std::fabs(dy) < kEdge) continue;
        const float t = (y - p.y) / dy;
        // The slack keeps a row that runs exactly through a vertex from slipping between two edges
        // through rounding.
        if (t < -kEdge || t > 1 + kEdge) continue;
        const float x = p.x + t * (q.x - p.x), z = p.z + t * (q.z - p.z);
        if (found == 0 || x < left) left = x, zl = z;
        if (found == 0 || x > right) right = x, zr = z;
        ++found;
    }
    // On false the two depths are not written, so the caller must test the result before reading
    // them.
    if (found == 0 || right < x0 || left > x1) return false;
    const float span = right - left;
    if (left < x0 && span > 0) zl = zl + (x0 - left) / span * (zr - zl);
    if (right > x1 && span > 0) zr = zl + (x1 - left) / span * (zr - zl);
    dLeft = zl, dRight = zr;
    return true;
}

}  // namespace

// After this a tool number that is still missing is reported once more.
void KitSimForgetMissingTools() { gMissingTools.clear(); }

// Prepares the tool image that the sweeps draw into: one tile plus a fixed node pool, both kept
// for later calls. Returns 0 with active cleared when memory runs out, and KitToolEnvelopeSweep
// then skips the cutting.
std::int32_t KitSimToolRecordSetup(SIMUL& stock) {
    SIMUL& t = KitSimToolRecord;
    if (t.tiles == nullptr) {
        t.tiles = static_cast<KitSimTile*>(KitRealloc(nullptr, sizeof(KitSimTile)));
        if (t.tiles == nullptr) {
            t.active = 0;
            KitShowMessage(MsgText(18, 7));
            return 0;
        }
    }
    // Two nodes per pixel are enough because the tool image keeps only one interval, front and
    // back, at each pixel.
    if (t.nodeCapacity < 2 * kSimTile * kSimTile) {
        void* pool = KitRealloc(t.nodes, 2 * kSimTile * kSimTile * sizeof(KitSimNode));
        if (pool == nullptr) {
            t.active = 0;
            KitShowMessage(MsgText(18, 7));
            return 0;
        }
        t.nodes = static_cast<KitSimNode*>(pool);
        t.nodeCapacity = 2 * kSimTile * kSimTile;
    }
    t.active = 1;
    t.modelSlot = stock.modelSlot;
    // Projection reads the view from the tool record, so it must match the stock's or the tool
    // pixels would not line up with the stock pixels. A changed stock view takes effect here only
    // after another setup.
    t.view = stock.view;
    t.tilesAcross = t.tilesDown = 1;
    t.width = t.height = kSimTile;
    KitSimTileInit(t.tiles[0], 0, 0);
    return 1;
}

// Overwrites the face positions with image coordinates, so it must run exactly once for each built
// set of faces; a second call would transform projected points again. It also yields the tile
// rectangle and the depth range that let the caller drop most of the stock early.
void EnvelopeProjectFaces(const SIMUL& stock, std::int32_t& colMin, std::int32_t& rowMin, std::int32_t& colMax,
                          std::int32_t& rowMax, float& depthMin, float& depthMax) {
    const KitView& view = KitSimToolRecord.view;
    const KitVec a1 = Row(view.rotation, 0), a2 = Row(view.rotation, 1), a3 = Row(view.rotation, 2);
    float xmin = float(stock.width), ymin = float(stock.height), xmax = 0, ymax = 0;
    depthMin = kSimEmptyMin;
    depthMax = kSimEmptyMax;
    EnvelopeFaceList& list = KitEnvelopeFaces;
    if (gFaceBoxes.size() < list.faces.size()) gFaceBoxes.resize(list.faces.size());
    if (gFaceFirst.size() < list.faces.size()) gFaceFirst.resize(list.faces.size());
    gFaceVertices.clear();
    for (std::int32_t i = 0; i < list.used; ++i) {
        EnvelopeFace& f = list.faces[static_cast<std::size_t>(i)];
        for (std::int32_t k = 0; k < f.count; ++k) {
            KitVec& p = f.positions[static_cast<std::size_t>(k)];
            // Rows count downwards, hence the subtraction for y: with offsetY 100, scale 2 and a
            // distance of 10 along the second view axis, the point lands on row 80. Greater depth
            // lies nearer the front.
            const KitVec q{Dot(a1, p) * view.scale + view.offsetX, view.offsetY - Dot(a2, p) * view.scale,
                           Dot(a3, p) * view.scale + view.depthOffset};
            p = q;
            KitVec& n = f.attributes[static_cast<std::size_t>(k)];
            // The shade replaces the normal's x component, which is where the vertex table picks
            // it up below. The normal is no longer usable afterwards.
            n.x = ViewShadeFactor(n, view);
        }
        // A sphere reaches its radius around its centre, whatever its surface point.
        const float r = f.count == 2 ? SphereRadius(f) : 0;
        FaceBox box{1e30f, 1e30f, -1e30f, -1e30f, 1e30f, -1e30f};
        // For a sphere only the centre is taken, widened by the radius; the surface point would
        // add nothing.
        for (std::int32_t k = 0; k < (f.count == 2 ? 1 : f.count); ++k) {
            const KitVec& p = f.positions[static_cast<std::size_t>(k)];
            box.x0 = std::fmin(box.x0, p.x - r), box.x1 = std::fmax(box.x1, p.x + r);
            box.y0 = std::fmin(box.y0, p.y - r), box.y1 = std::fmax(box.y1, p.y + r);
            box.z0 = std::fmin(box.z0, p.z - r), box.z1 = std::fmax(box.z1, p.z + r);
        }
        xmin = std::fmin(xmin, box.x0), xmax = std::fmax(xmax, box.x1);
        ymin = std::fmin(ymin, box.y0), ymax = std::fmax(ymax, box.y1);
        depthMin = std::fmin(depthMin, box.z0), depthMax = std::fmax(depthMax, box.z1);
        gFaceBoxes[static_cast<std::size_t>(i)] = box;
        gFaceFirst[static_cast<std::size_t>(i)] = gFaceVertices.size();
        for (std::int32_t k = 0; k < f.count; ++k) {
            const KitVec& p = f.positions[static_cast<std::size_t>(k)];
            gFaceVertices.push_back({p.x, p.y, p.z, f.attributes[static_cast<std::size_t>(k)].x});
        }
    }
    // Converting a float beyond the integer range is undefined, so far-off coordinates are cut to
    // a billion, which leaves room for the one-pixel margin.
    const auto clampInt = [](float v) { return v < -1.0e9f ? -1000000000 : v > 1.0e9f ? 1000000000 : int(v); };
    // The margin of one pixel also takes in the neighbour of a face that ends close to a tile
    // border. With tiles of 64 pixels, an xmin of 64.4 gives 63 / 64 = 0, so the tile on the left
    // is tested as well.
    colMin = (clampInt(xmin) - 1) / kSimTile;
    rowMin = (clampInt(ymin) - 1) / kSimTile;
    colMax = (clampInt(xmax) + 1) / kSimTile;
    rowMax = (clampInt(ymax) + 1) / kSimTile;
    colMin = std::max(colMin, 0), rowMin = std::max(rowMin, 0);
    colMax = std::min(colMax, stock.tilesAcross - 1), rowMax = std::min(rowMax, stock.tilesDown - 1);
}

// Finds the depths the projected envelope spans over one stock tile, so that the caller can skip
// rasterising where this range and the tile's own do not overlap. When no face reaches the tile
// both bounds keep their empty values.
void EnvelopeTileDepthRange(const KitSimTile& tile, float& depthMin, float& depthMax) {
    depthMin = kSimEmptyMin;
    depthMax = kSimEmptyMax;
    const float x0 = float(tile.x0), x1 = x0 + kSimTile, y0 = float(tile.y0), y1 = y0 + kSimTile;
    const EnvelopeFaceList& list = KitEnvelopeFaces;
    const bool boxed = gFaceBoxes.size() >= static_cast<std::size_t>(list.used);
    for (std::int32_t i = 0; i < list.used; ++i) {
        const EnvelopeFace& f = list.faces[static_cast<std::size_t>(i)];
        if (boxed) {
            const FaceBox& b = gFaceBoxes[static_cast<std::size_t>(i)];
            if (b.x1 < x0 || b.x0 > x1 || b.y1 < y0 - kEdge || b.y0 > y1 + kEdge) continue;
            // With a range of -5 to 10 so far, a face whose box spans 0 to 8 is dropped without
            // looking at its edges.
            if (b.z0 >= depthMin && b.z1 <= depthMax) continue;  // cannot widen the range
        }
        if (f.count == 2) {
            const KitVec& c = f.positions[0];
            const float r = SphereRadius(f);
            // The square around the sphere is tested, not its circle: with radius 10 about (0, 0),
            // a tile whose nearest corner is (9, 9) passes although that corner is 12.7 away. The
            // range can come out too wide but not too narrow.
            if (c.x + r >= x0 && c.x - r <= x1 && c.y + r >= y0 && c.y - r <= y1) {
                depthMin = std::fmin(depthMin, c.z - r);
                depthMax = std::fmax(depthMax, c.z + r);
            }
            continue;
        }
        if (f.count < 3) continue;
        auto line = [&](float y) {
            if (y < y0 - kEdge || y > y1 + kEdge) return;
            float a, b;
            if (!EnvelopeFaceRowSpan(f.count, f.positions.data(), x0, x1, y, a, b)) return;
            depthMin = std::fmin(depthMin, std::fmin(a, b));
            depthMax = std::fmax(depthMax, std::fmax(a, b));
        };
        // Depths are sampled on the rows of the polygon's own vertices and on the tile's top and
        // bottom borders rather than on each pixel row. Vertex rows outside the tile are rejected
        // inside the lambda.
        for (std::int32_t k = 0; k < f.count; ++k) line(f.positions[static_cast<std::size_t>(k)].y);
        line(y0);
        line(y1);
    }
}

namespace {

// Widens the tool pixel (c, r) of the tool's tile to [front, back]. The tool's pool holds a pair
// of nodes for every pixel of its tile, the pixel's own (see KitSimToolRecordSetup), so an
// empty pixel needs no allocation and a covered one no walk. The row's range follows, since an
// interval only ever grows; the tile's is taken from its rows once the tile is done.
[[gnu::always_inline]] inline void ToolInterval(SIMUL& tool, KitSimTile& tile, int c, int r, float front,
                                                float frontShade, float back, float backShade) {
    KitSimRow& row = tile.rows[r];
    std::int32_t& head = row.heads[c];
    // With tiles of 64 pixels, column 3 of row 2 owns nodes 2 * (2 * 64 + 3) = 262 and 263, front
    // first.
    const std::int32_t first = 2 * (r * kSimTile + c);
    KitSimNode* n = tool.nodes + first;
    const float flag = float(tool.shadeFlag);
    if (head < 0) {
        const std::uint8_t colour = static_cast<std::uint8_t>(tool.modelSlot + 10);
        // The flag is added to a shade scaled to 0..127, so 0.5 gives the flag plus 63. The front
        // node links to the back one, and -1 ends the chain.
        n[0] = {front, tool.cutId, first + 1, colour, static_cast<std::uint8_t>(int(flag + 127.0f * frontShade))};
        n[1] = {back, tool.cutId, -1, colour, static_cast<std::uint8_t>(int(flag + 127.0f * backShade))};
        head = first;
        row.hasData = 1;
    } else {
        // Shade changes only together with depth, so each end keeps the shade of the surface that
        // set it. On equal depths the earlier surface stays.
        if (front > n[0].depth) n[0].depth = front, n[0].shade = static_cast<std::uint8_t>(int(flag + 127.0f * frontShade));
        else front = n[0].depth;
        if (back < n[1].depth) n[1].depth = back, n[1].shade = static_cast<std::uint8_t>(int(flag + 127.0f * backShade));
        else back = n[1].depth;
    }
    if (front > row.depthMax) row.depthMax = front;
    if (back < row.depthMin) row.depthMin = back;
}

}  // namespace

// A single surface point has no thickness: it opens an interval with front equal to back, or
// widens the one already there. Points outside the tile are ignored.
void KitSimInsertToolSurface(SIMUL& tool, int x, int y, double depth, double shade) {
    KitSimTile& tile = tool.tiles[0];
    const int c = x - tile.x0, r = y - tile.y0;
    if (c < 0 || r < 0 || c >= kSimTile || r >= kSimTile) return;
    ToolInterval(tool, tile, c, r, float(depth), float(shade), float(depth), float(shade));
}

// Writes the front and back of a sphere straight into the tool tile, with xmax and ymax exclusive.
// In each row w is half the chord and e half the thickness: with radius 5 and a row 3 from the
// centre, w is 4, and at the middle column the interval runs from cz - 4 to cz + 4.
void ScanSphere(SIMUL& record, int xmin, int ymin, int xmax, int ymax, float r, const float centre[3]) {
    const float cx = centre[0], cy = centre[1], cz = centre[2];
    // The clip rectangle lies within the tool's tile.
    KitSimTile& tile = record.tiles[0];
    if (xmin < tile.x0) xmin = tile.x0;
    if (ymin < tile.y0) ymin = tile.y0;
    if (xmax > tile.x0 + kSimTile) xmax = tile.x0 + kSimTile;
    if (ymax > tile.y0 + kSimTile) ymax = tile.y0 + kSimTile;
    // Written as a negation so that a NaN radius is refused too. It has to come before the
    // division by r.
    if (!(r > 0) || cx + r < float(xmin) || cy + r < float(ymin) || cx - r >= float(xmax) || cy - r >= float(ymax)) return;
    const KitVec& L = KitLightDirection;
    const float a = KitAmbientShare, lit = (1 - a) / r;
    const float rowFrom = cy - r > float(ymin) ? cy - r : float(ymin);
    const float rowTo = cy + r < float(ymax - 1) ? cy + r : float(ymax - 1);
    const float colTo = cx + r < float(xmax - 1) ? cx + r : float(xmax - 1);
    // Square roots are taken exactly (the processor's own is faster than a table and the rim
    // keeps its shape): first for the whole run of a row, then the run goes into the tile.
    float e[kSimTile], front[kSimTile], back[kSimTile];
    // Truncation may start one row above the circle; w2 is then not positive and the row is passed
    // over.
    for (int y = int(rowFrom); float(y) <= rowTo; ++y) {
        const float dy = float(y) - cy;
        const float w2 = r * r - dy * dy;
        if (!(w2 > 0)) continue;
        const float w = std::sqrt(w2), lightY = -dy * L.y;
        int x0 = int(cx - w);
        if (x0 < xmin) x0 = xmin;
        const float last = cx + w < colTo ? cx + w : colTo;
        // Both ends are clamped to the tile, so count cannot exceed kSimTile, the size of the
        // three arrays.
        const int count = float(x0) <= last ? int(last) - x0 + 1 : 0;
        if (count <= 0) continue;
        for (int i = 0; i < count; ++i) {
            const float dx = float(x0 + i) - cx;
            const float rest = w2 - dx * dx;
            // The first column is truncated and can lie just outside the chord, which would put a
            // negative number under the root. The second loop leaves such columns out.
            e[i] = std::sqrt(rest > 0 ? rest : 0);
            // The front normal is (dx, -dy, e) / r and the back one has -e. The division by r is
            // already in lit, so with a light direction of unit length the shade runs from the
            // ambient share a up to 1. The absolute value lights both sides alike.
            const float side = dx * L.x + lightY, up = e[i] * L.z;
            front[i] = std::fabs(side + up) * lit + a;
            back[i] = std::fabs(side - up) * lit + a;
        }
        const int tr = y - tile.y0;
        for (int i = 0; i < count; ++i) {
            const float dx = float(x0 + i) - cx;
            if (dx * dx > w2) continue;
            ToolInterval(record, tile, x0 + i - tile.x0, tr, cz + e[i], front[i], cz - e[i], back[i]);
        }
    }
}

// Redraws the tool image over the area of one stock tile from the faces already projected. Its
// content lasts only until the next call, so it must be subtracted before another tile is drawn.
void EnvelopeRasteriseTile(const KitSimTile& stockTile, std::int32_t toolIndex, std::int32_t link, std::int32_t mode) {
    SIMUL& t = KitSimToolRecord;
    // The context takes the top four bits and the link the lower 28, so context 1 with link 5
    // gives 268435461. Unsigned arithmetic avoids signed overflow from context 8 upwards.
    t.cutId = static_cast<std::int32_t>((static_cast<std::uint32_t>(KitCurrentContext < 0 ? 0 : KitCurrentContext) << 28) +
                                        static_cast<std::uint32_t>(link));
    t.nodesUsed = t.nodeCapacity;  // every node belongs to its pixel
    t.freeCount = 0;
    // ToolInterval derives the node colour from modelSlot, so the cut surface is coloured by tool
    // index and not by the slot taken over in the setup.
    t.modelSlot = toolIndex;
    // Rows without data still hold no chain and the empty range: only the others are emptied.
    KitSimTile& image = t.tiles[0];
    for (KitSimRow& row : image.rows)
        if (row.hasData != 0) KitSimRowInit(row);
    image.hasData = image.dirty = 0;
    // The origin must be set before any drawing, because ScanSphere clips to it and turns image
    // columns and rows into tile ones with it.
    image.x0 = stockTile.x0;
    image.y0 = stockTile.y0;
    image.depthMin = kSimEmptyMin;
    image.depthMax = kSimEmptyMax;
    const int x0 = stockTile.x0, y0 = stockTile.y0;
    const EnvelopeFaceList& list = KitEnvelopeFaces;
    // The faces as EnvelopeProjectFaces left them; without a projection there is nothing to draw.
    const std::size_t used = static_cast<std::size_t>(list.used);
    if (gFaceBoxes.size() < used || gFaceFirst.size() < used) return;
    for (std::int32_t i = 0; i < list.used; ++i) {
        const EnvelopeFace& f = list.faces[static_cast<std::size_t>(i)];
        const FaceBox& b = gFaceBoxes[static_cast<std::size_t>(i)];
        if (b.x1 < float(x0) || b.y1 < float(y0) || b.x0 >= float(x0 + kSimTile) || b.y0 >= float(y0 + kSimTile)) continue;
        // Mode is the move number set by KitSimCutLink, 0 for records of kind 3. Everything such a
        // move sweeps carries the contact flag; in other moves only faces of kind 2 do.
        t.shadeFlag = mode == 0 || f.kind == 2 ? kSimContactShade : 0;
        if (f.count == 2) {
            const float c[3] = {f.positions[0].x, f.positions[0].y, f.positions[0].z};
            ScanSphere(t, x0, y0, x0 + kSimTile, y0 + kSimTile, SphereRadius(f), c);
            continue;
        }
        const KitSimVertex* out = gFaceVertices.data() + gFaceFirst[static_cast<std::size_t>(i)];
        KitSimTile& tile = t.tiles[0];
        // Within one tile single precision steps closely enough.
        ScanPolygonWith<float>(x0, y0, x0 + kSimTile, y0 + kSimTile, f.count, out, [&](int x, int y, float depth, float shade) {
            // Each face gives one depth per pixel, and the interval closes as more faces arrive:
            // depths 12 and 4 at the same pixel leave 4 to 12.
            ToolInterval(t, tile, x - x0, y - y0, depth, shade, depth, shade);
        });
    }
    KitSimTile& tile = t.tiles[0];
    for (const KitSimRow& row : tile.rows) {
        if (row.hasData == 0) continue;
        tile.hasData = 1;
        if (row.depthMax > tile.depthMax) tile.depthMax = row.depthMax;
        if (row.depthMin < tile.depthMin) tile.depthMin = row.depthMin;
    }
}

// Cuts one straight move. Returns 1 when the move is dealt with, 0 when it was not carried out and
// the caller should keep its start point, and a negative value when the tool is not in the table.
std::int32_t KitToolEnvelopeSweep(SIMUL& stock, const EtatMotionState& state, std::int32_t link, const float end[3],
                                  const float endAxis[3], const float reference[3], const float start[3],
                                  const float startAxis[3], std::int32_t draw, float& travel, std::int32_t& refresh) {
    const std::int32_t table = KitToolContext >= 2 ? KitToolContext : 2;
    const std::int32_t index = KitToolFind(state.loadtl.num, table);
    // A negative search result is passed on unchanged; an index past the table's count becomes -1.
    if (index < 0 || index >= KitToolTables[table].tools.count) return index < 0 ? index : -1;
    const KitTool* tool = KitToolBuildProfile(table, index);
    if (tool == nullptr || tool->profile == nullptr || tool->profileCount < 3) return 0;
    KitSimCurrentView = CurrentView();
    KitEnvelopeFaces.used = 0;
    const float dx = end[0] - start[0], dy = end[1] - start[1], dz = end[2] - start[2];
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The face builders take a single axis, so a move that tilts the tool too far cuts nothing. It
    // still adds to the travel and returns 1. The cosine comparison presumes axes of unit length.
    if (Dot3(endAxis, startAxis) < KitSimAxisCosine) {
        std::fputs(" enveloppe 5 non developpee \n", stdout);
    } else if (length < KitMinSweepLength) {
        // The caller leaves its start point alone on 0, so short moves add up. With a minimum of
        // 0.5 and steps of 0.2 in one direction, the first two return 0 and the third cuts 0.6 in
        // one sweep.
        return 0;
    } else if (KitSimToolRecord.active != 0 && stock.active != 0) {
        const KitVec a = Vec(startAxis), s = Vec(start), e = Vec(end);
        // Splits the move into a part along the tool axis and a part across it. With axis (0, 0,
        // 1) and a move of (3, 4, -2), along is -2 and lateral 5, which makes it oblique.
        const float along = dx * a.x + dy * a.y + dz * a.z;
        const float lx = dx - along * a.x, ly = dy - along * a.y, lz = dz - along * a.z;
        const float lateral = std::sqrt(lx * lx + ly * ly + lz * lz);
        bool anything = false;
        try {
            bool cut = true;
            // The three builders take start, end and axis in different orders, all of the same
            // type, so the compiler will not catch a swap. A non-zero result from the axial one
            // means there is nothing to cut.
            if (lateral < kTiny) cut = EnvelopeAxialMove(a, s, e, *tool) == 0;
            else if (std::fabs(along) < kTiny) EnvelopeLateralMove(*tool, s, e, a);
            else EnvelopeObliqueMove(*tool, e, a, s);
            // These bounds describe an empty rectangle.
            std::int32_t c0 = 0, r0 = 0, c1 = -1, r1 = -1;
            float zmin = kSimEmptyMin, zmax = kSimEmptyMax;
            if (cut) EnvelopeProjectFaces(stock, c0, r0, c1, r1, zmin, zmax);
            if (cut && zmin <= stock.depthMax && zmax >= stock.depthMin) {
                // Subtraction can exhaust the stock's nodes, so the flag is checked again before
                // each tile.
                for (std::int32_t row = r0; row <= r1 && stock.poolFailed == 0; ++row) {
                    for (std::int32_t col = c0; col <= c1 && stock.poolFailed == 0; ++col) {
                        KitSimTile& tile = stock.tiles[row * stock.tilesAcross + col];
                        if (tile.hasData == 0) continue;
                        float tmin, tmax;
                        EnvelopeTileDepthRange(tile, tmin, tmax);
                        if (!(tmin <= tile.depthMax && tmax >= tile.depthMin)) continue;
                        EnvelopeRasteriseTile(tile, index, link, state.move);
                        KitSimTileSubtract(stock, KitSimToolRecord, KitSimToolRecord.tiles[0], tile);
                        anything = true;
                    }
                }
            }
        } catch (const std::bad_alloc&) {
            // No room for the envelope's storage: the rest of this move cuts nothing; what it
            // cut so far stays, whole tile by whole tile.
        }
        // After a node failure the simulation is given up. Otherwise the overall depth bounds are
        // renewed once per move, not per tile; the next move's early depth test reads them.
        if (stock.poolFailed != 0) {
            KitSimAbandon(stock);
        } else if (anything && stock.rangeShrunk != 0) {
            stock.rangeShrunk = 0;
            KitSimDepthBounds(stock);
        }
    }
    travel += length;
    if (travel > KitSimRefreshDistance) {
        if (draw != 0) {
            KitFlushAndBlit();
            const float pose[9] = {end[0], end[1], end[2], endAxis[0], endAxis[1], endAxis[2],
                                   reference[0], reference[1], reference[2]};
            DrawToolAt(state.loadtl.num, pose);
        }
        refresh = 1;
        travel = 0;
    }
    return 1;
}

namespace {

// Only the low byte holds the kind. The list has to match the motion cases of the switch in
// KitSimCutLink, since the look-ahead there relies on it.
bool IsMotion(std::int32_t kind) {
    const std::int32_t k = kind & 0xff;
    return k == 2 || k == 3 || k == 5 || k == 6 || k == 7;
}

void ReportMissingTool(std::int32_t number) {
    if (std::find(gMissingTools.begin(), gMissingTools.end(), number) != gMissingTools.end()) return;
    try {
        gMissingTools.push_back(number);
    } catch (const std::bad_alloc&) {
        // Reported again next time: better than not at all.
    }
    KitReportError(MsgText(11, 3));
}

}  // namespace

// Cuts the links from where the last call stopped up to and including the first whose param equals
// block, holding the lock throughout. Returns 1 when the position moved, and also when the context
// is out of range or has no active simulation; 0 means nothing moved.
std::int32_t KitSimCutLink(std::int32_t context, std::int32_t block) {
    KitLock lock(KitMutex());
    if (context < 0 || context >= kKitContexts) return 1;
    SIMUL& sim = KitSimRecords[context];
    if (sim.active == 0) return 1;
    FICHIER* f = StoreSlot(context);
    if (f == nullptr || f->links.count <= 0) return 0;
    KitSimToolRecordSetup(sim);
    EtatMotionState& state = EtatActiveState(KitEtats[context]);
    float tip[3] = {state.pts[0], state.pts[1], state.pts[2]};
    float axis[3] = {state.pts[3], state.pts[4], state.pts[5]};
    // The absolute components of a unit vector add up to at least 1, so a sum below 0.5 means that
    // no axis is set, and the tool stands along z.
    if (std::fabs(axis[0]) + std::fabs(axis[1]) + std::fabs(axis[2]) < 0.5f) axis[0] = axis[1] = 0, axis[2] = 1;
    const float* reference = state.pts + 6;
    // Two positions are kept: tip is how far the sweeps have got, last is the end of the latest
    // programmed record. They differ while short moves are waiting to be merged.
    float last[3] = {tip[0], tip[1], tip[2]};
    bool moved = false, stale = false;
    std::int32_t tool = state.loadtl.num;
    std::int32_t processed = -1;
    const std::int32_t from = sim.currentLink;
    // The step limit ends the walk even if the next indices form a loop.
    for (std::int32_t link = from, steps = 0; link >= 0 && link < f->links.count && steps < f->links.count;
         link = f->links[link].next, ++steps) {
        const TLIEN& l = f->links[link];
        float travel = 0;
        std::int32_t refresh = 0;
        for (std::int32_t i = 0; l.first >= 0 && i < l.count && l.first + i < f->records.count; ++i) {
            const TREC& r = f->records[l.first + i];
            const float p[3] = {r.x, r.y, r.z};
            switch (r.kind & 0xff) {
                case 1:
                    VarSetNumber(static_cast<std::int32_t>(r.x), static_cast<std::int32_t>(r.y), r.z);
                    // Setting a variable can change the tool number held in the state, so it is
                    // compared after each assignment and the tool's depth image is dropped on a
                    // change.
                    if (state.loadtl.num != tool) {
                        tool = state.loadtl.num;
                        KitImageInvalidate(KitToolDepthImage);
                    }
                    break;
                case 2:
                    state.started = 0;
                    // A record of kind 2 sets the position without cutting, so short moves still
                    // waiting are dropped.
                    for (int k = 0; k < 3; ++k) tip[k] = last[k] = p[k];
                    moved = true;
                    break;
                case 3:
                case 5:
                case 6:
                case 7: {
                    const std::int32_t kind = r.kind & 0xff;
                    state.started = 1;
                    // Kinds 3, 5, 6 and 7 become moves 0, 1, 2 and 3.
                    state.move = kind == 3 ? 0 : kind - 4;
                    // Short moves still waiting are not merged into a kind 3 move: it starts at
                    // the programmed point, or its sweep would run a line that was never
                    // programmed.
                    if (kind == 3 && stale)
                        for (int k = 0; k < 3; ++k) tip[k] = last[k];
                    std::int32_t result = 1;
                    if (sim.active != 0) {
                        result = KitToolEnvelopeSweep(sim, state, link, p, axis, reference, tip, axis, 0, travel, refresh);
                        if (result < 0) {
                            ReportMissingTool(state.loadtl.num);
                            // A missing tool counts as a finished move, so the position follows
                            // the program though nothing is cut.
                            result = 1;
                        }
                        if (sim.contactSeen != 0 && sim.active != 0) {
                            sim.contactSeen = 0;
                            // The count rises once per move with contact, and the block is noted
                            // only for the first one.
                            if (sim.contactCount++ == 0) sim.contactFirstBlock = l.param;
                        }
                    }
                    // With an inactive simulation the result stays 1, so the position is still
                    // tracked.
                    if (result != 0) {
                        for (int k = 0; k < 3; ++k) tip[k] = p[k];
                        moved = true;
                        stale = false;
                    } else {
                        stale = true;
                    }
                    for (int k = 0; k < 3; ++k) last[k] = p[k];
                    break;
                }
                default: break;
            }
        }
        processed = link;
        if (l.param == block) break;
    }
    if (processed < 0) return 0;
    const std::int32_t after = f->links[processed].next;
    // A rapid next: the merged short moves end where the block ended.
    for (std::int32_t link = after, steps = 0; link >= 0 && link < f->links.count && steps < f->links.count;
         link = f->links[link].next, ++steps) {
        const TLIEN& l = f->links[link];
        std::int32_t kind = 0;
        for (std::int32_t i = 0; l.first >= 0 && i < l.count && l.first + i < f->records.count && kind == 0; ++i)
            if (IsMotion(f->records[l.first + i].kind)) kind = f->records[l.first + i].kind & 0xff;
        // Links without motion are passed over; the first motion record found decides. Before any
        // other kind tip stays behind, so the next call can merge the remainder.
        if (kind == 0) continue;
        if (kind == 2 || kind == 3) {
            for (int k = 0; k < 3; ++k) tip[k] = last[k];
            moved = true;
        }
        break;
    }
    f->currentLink = after < f->links.count ? after : -1;
    // A walk in which nothing moved leaves the simulation's own link where it was, so the next
    // call goes through the same links again.
    if (moved && sim.active != 0) sim.currentLink = f->currentLink;
    // The state gets tip rather than last, so the next call starts where the cutting really ended.
    state.pts[0] = tip[0], state.pts[1] = tip[1], state.pts[2] = tip[2];
    KinSolveByMachineType(state.pts, state.xyzabc, 9);
    KitSimDisplayState = 0;
    return moved ? 1 : 0;
}

}  // namespace control::sim
