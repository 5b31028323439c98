/*
 * Paints the simulated stock and the tool into the window image's depth-tested buffers. A full or
 * dirty-tile draw walks the tiles and hands pixels with their node chains to KitSimDrawPixel,
 * which picks the end of the chain facing the viewer, colours it and maps it through the current
 * view. The mapping uses just the diagonal of the view rotation, so it handles mirrored views of
 * the image but no oblique ones. The tool takes a separate path: its facets go through the same
 * mapping into a sprite that is reused while its placement and size hold.
 */
#include "control/sim/render/KitSimDraw.h"

#include <algorithm>
#include <cmath>

#include "control/sim/cl/KitSettings.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/cl/KitTools.h"
#include "control/sim/render/KitEntity.h"
#include "control/sim/render/KitFacade.h"
#include "control/sim/render/KitViews.h"

namespace control::sim {

namespace {

constexpr float kEmptyPixelDepth = -1000000.0f;

inline float Dot(const KitVec& a, const KitVec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline KitVec Row(const KitMat& m, int r) { return {m.m[3 * r], m.m[3 * r + 1], m.m[3 * r + 2]}; }

// A negative third diagonal term turns the depth axis round, so the last node of a chain is the
// one in sight.
bool SeenFromBehind(const KitView& v) { return v.rotation.m[8] < 0; }

// Colour and shade of a visible node.
void Paint(const KitSimNode& n, std::int32_t& colour, float& shade) {
    // The contact bit shares a byte with the light value, so it is tested before the byte is read
    // as light.
    if ((n.shade & kSimContactShade) != 0) {
        colour = KitMotionColours.rapid;
        shade = 1.0f;
        return;
    }
    // Shade 127 gives 1.0 and 64 gives about 0.5. Colour values from 10 up belong to cut surfaces.
    shade = float(n.shade) * (1.0f / 127.0f);
    colour = KitMonochrome == 0 && n.colour >= 10 ? KitSimCutColour(n.cutId, n.colour) : KitColourSlots.stock;
}

// Image rows count upwards and screen rows downwards, hence the subtraction for y. With scale 2,
// offsetX 100 and m[0] = 1, pixel 30 lands at 160; with m[0] = -1 it lands at 40.
void Put(const KitView& v, int x, int y, std::int32_t colour, float depth, float shade) {
    const float sx = float(x) * v.rotation.m[0] * v.scale + v.offsetX;
    const float sy = v.offsetY - float(y) * v.rotation.m[4] * v.scale;
    const float d = depth * v.rotation.m[8];
    // Above scale 1 neighbouring pixels spread out and single ones would leave gaps, so a square
    // that grows with the scale is filled.
    if (v.scale <= 1) ZbSetPixel(KitWindowImage, int(sx), int(sy), colour, d, shade);
    else ZbFillSquare(KitWindowImage, colour, sx, sy, d, shade, v.scale * 0.75f);
}

}  // namespace

std::int32_t KitSimFrontNode(const SIMUL&, std::int32_t head) { return head; }

// Follows next to the end of the chain; an empty chain (-1) comes back as -1.
std::int32_t KitSimBackNode(const SIMUL& sim, std::int32_t head) {
    while (head >= 0 && sim.nodes[head].next >= 0) head = sim.nodes[head].next;
    return head;
}

std::int32_t KitSimCutColour(std::int32_t cutId, std::int32_t colourIndex) {
    if (colourIndex < 10) return KitColourSlots.stock;
    // Bit 28 of the cut identifier chooses table 2 or 3: (1 << 28) + 57 gives table 3. The
    // unsigned cast makes the shift bring in zeros whatever the sign.
    const std::int32_t table = ((static_cast<std::uint32_t>(cutId) >> 28) & 1) + 2;
    const KitTool* tool = KitToolAt(table, colourIndex - 10);
    return KitToolColour(tool != nullptr ? tool->colour : 0);
}

void KitSimDrawPixel(const SIMUL& sim, int x, int y, std::int32_t head) {
    const KitView& v = CurrentView();
    // An empty pixel is painted, not skipped, because a cut may have removed the last material
    // there and the old colour would stay.
    if (head < 0) {
        Put(v, x, y, KitColourSlots.background, kEmptyPixelDepth, 1.0f);
        return;
    }
    const std::int32_t node = SeenFromBehind(v) ? KitSimBackNode(sim, head) : KitSimFrontNode(sim, head);
    std::int32_t colour;
    float shade;
    Paint(sim.nodes[node], colour, shade);
    Put(v, x, y, colour, sim.nodes[node].depth, shade);
}

void KitSimDrawAll(SIMUL& sim) {
    if (sim.active == 0 || sim.tiles == nullptr) return;
    const std::int32_t count = sim.tilesAcross * sim.tilesDown;
    for (std::int32_t i = 0; i < count; ++i) {
        KitSimTile& tile = sim.tiles[i];
        // Cleared before the data test, so tiles that hold nothing are not drawn again by the next
        // KitSimDrawDirty.
        tile.dirty = 0;
        if (tile.hasData == 0) continue;
        for (int r = 0; r < kSimTile; ++r) {
            const KitSimRow& row = tile.rows[r];
            if (row.hasData == 0) continue;
            for (int c = 0; c < kSimTile; ++c)
                if (row.heads[c] >= 0) KitSimDrawPixel(sim, tile.x0 + c, tile.y0 + r, row.heads[c]);
        }
    }
}

void KitSimDrawDirty(SIMUL& sim) {
    if (sim.active == 0 || sim.tiles == nullptr) return;
    const KitView& v = CurrentView();
    KitImage& image = KitWindowImage;
    const std::int32_t count = sim.tilesAcross * sim.tilesDown;
    for (std::int32_t i = 0; i < count; ++i) {
        KitSimTile& tile = sim.tiles[i];
        if (tile.dirty == 0) continue;
        // Screen rectangle of the tile by the mapping of Put. With x0 = 60, scale 2, offset 10 and
        // m[0] = 1 it runs from 130 to 190; a mirrored view exchanges the ends, hence the swaps.
        int left = int(float(tile.x0) * v.rotation.m[0] * v.scale + v.offsetX);
        int right = int(float(tile.x0 + kSimTile) * v.rotation.m[0] * v.scale + v.offsetX);
        if (left > right) std::swap(left, right);
        int top = int(v.offsetY - float(tile.y0) * v.rotation.m[4] * v.scale);
        int bottom = int(v.offsetY - float(tile.y0 + kSimTile) * v.rotation.m[4] * v.scale);
        if (top > bottom) std::swap(top, bottom);
        // A tile out of sight keeps its dirty flag and is drawn by a later call once the view
        // shows it.
        if (right < 0 || left > image.width || bottom < 0 || top > image.height) continue;
        for (int r = 0; r < kSimTile; ++r)
            for (int c = 0; c < kSimTile; ++c) KitSimDrawPixel(sim, tile.x0 + c, tile.y0 + r, tile.rows[r].heads[c]);
        tile.dirty = 0;
        ZbRepaintRect(image, std::max(left, 0), std::max(top, 0), std::min(right, image.width),
                      std::min(bottom, image.height));
    }
}

std::int32_t ToolSpriteRender(const KitView& simView, KitDepthImage& sprite, KitVec& origin, std::int32_t rect[4],
                              const ENT& tool) {
    if (tool.faceCount <= 0 || tool.pointCount <= 0) return 0;
    const KitView& v = CurrentView();
    const KitImage& image = KitWindowImage;
    // Goes from world to simulation image with simView, then from image to screen as Put does, so
    // that tool and stock share positions and depths.
    auto toScreen = [&](const KitVec& world) {
        const float ix = Dot(Row(simView.rotation, 0), world) * simView.scale + simView.offsetX;
        const float iy = simView.offsetY - Dot(Row(simView.rotation, 1), world) * simView.scale;
        const float id = Dot(Row(simView.rotation, 2), world) * simView.scale + simView.depthOffset;
        return KitVec{ix * v.rotation.m[0] * v.scale + v.offsetX, v.offsetY - iy * v.rotation.m[4] * v.scale,
                      id * v.rotation.m[8]};
    };
    // The bounds start inside out, so x0 > x1 afterwards means that no valid corner was found.
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (std::int32_t f = 0; f < tool.faceCount; ++f) {
        const FACETTE& face = tool.faces[f];
        for (int k = 0; k < face.corners && k < 4; ++k) {
            if (face.points[k] < 0 || face.points[k] >= tool.pointCount) continue;
            KitVec placed;
            EntFrameApply(tool, tool.points[face.points[k]], placed);
            const KitVec s = toScreen(placed);
            x0 = std::fmin(x0, s.x), y0 = std::fmin(y0, s.y), x1 = std::fmax(x1, s.x), y1 = std::fmax(y1, s.y);
        }
    }
    if (x0 > x1) return 0;
    // Truncation plus a margin: 40.3 to 52.8 becomes 39 to 54. The size limit comes before
    // clipping, so a tool zoomed too large is left out even when little of it is in view.
    int left = int(x0) - 1, top = int(y0) - 1, right = int(x1) + 2, bottom = int(y1) + 2;
    if (right - left > image.width / 2 || bottom - top > image.height) return 0;
    origin = toScreen(tool.origin);
    left = std::max(left, 0), top = std::max(top, 0);
    right = std::min(right, image.width), bottom = std::min(bottom, image.height);
    if (right <= left || bottom <= top) return 0;
    rect[0] = left, rect[1] = top, rect[2] = right, rect[3] = bottom;
    const KitVec axis{tool.matrix.m[2], tool.matrix.m[5], tool.matrix.m[8]};
    const int w = right - left, h = bottom - top;
    // The sprite keeps where the tool's origin lies inside it, the placement it was drawn at in
    // its second vector and the tool axis in its third.
    const bool same = std::abs(sprite.width - w) < 2 && sprite.height == h && sprite.zbuffer &&
                      KitVecNearlyEqual(sprite.vector2, tool.origin) && KitVecNearlyEqual(sprite.vector3, axis);
    if (!same) {
        // Measured from the clipped corner, so it is negative when the origin lies left of or
        // above the window.
        const KitVec inside{origin.x - float(left), origin.y - float(top), 0};
        if (ZbDepthImageReset(sprite, &inside, &tool.origin, &axis, w, h, KitColourSlots.background) == 0) return 0;
        KitScreenVertex corners[4];
        for (std::int32_t f = 0; f < tool.faceCount; ++f) {
            const FACETTE& face = tool.faces[f];
            const int n = face.corners > 4 ? 4 : face.corners;
            bool valid = n >= 3;
            for (int k = 0; k < n && valid; ++k) {
                const std::int32_t pi = face.points[k], ni = face.normals[k];
                if (pi < 0 || pi >= tool.pointCount) {
                    valid = false;
                    break;
                }
                KitVec placed, normal{0, 0, 1}, turned;
                EntFrameApply(tool, tool.points[pi], placed);
                // An index out of range falls back to the z axis, turned with the tool like the
                // other normals.
                if (ni >= 0 && ni < tool.normalCount) normal = tool.normals[ni];
                KitMatMulVec(tool.matrix, normal, turned);
                const KitVec s = toScreen(placed);
                // Depth is stored relative to the tool origin, whose own depth the caller gets in
                // origin.
                corners[k] = {s.x - float(left), s.y - float(top), s.z - origin.z, ViewShadeFactor(turned, v)};
            }
            if (valid) ZbFillPolygon(n, corners, face.colour, w, h, sprite.zbuffer.get(), sprite.ibuffer.get());
        }
    }
    return 1;
}

}  // namespace control::sim
