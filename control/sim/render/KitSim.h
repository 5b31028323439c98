#pragma once
// The material-removal simulation: the stock of a model slot rasterised, for one view at its
// zoom, into an image of depth elements (per pixel, the depths where the view ray enters and
// leaves the material), cut into tiles of 30 x 30 pixels. Every tool move subtracts the swept
// tool from it (KitSweep.h) and the display draws it through the off-screen image's buffers
// (KitSimDraw.h).
//
// Nodes live in one pool per image, addressed by index. A pool that cannot grow, or that reaches
// KitSimNodeCap, stops the simulation: the record is reset (inactive), the allocation text
// (18, 3) is shown, and the caller goes on without it.
#include <cstdint>

#include "control/sim/render/KitView.h"

namespace control::sim {

constexpr std::int32_t kSimTile = 30;
constexpr std::int32_t kSimRecords = 10;
constexpr std::int32_t kSimFreeStack = 5000;
constexpr std::int32_t kSimPoolStep = 10000;
constexpr float kSimEmptyMin = 100000.0f, kSimEmptyMax = -100000.0f;
// Shade bit of a surface left by a rapid or by a non-cutting part of the tool.
constexpr std::uint8_t kSimContactShade = 128;

struct KitSimNode {
    float depth;
    std::int32_t cutId;  // -1 stock as rasterised, else (context << 28) + link of the cut
    std::int32_t next;
    std::uint8_t colour;  // model slot (0..9) for stock surfaces, tool index + 10 for cut ones
    std::uint8_t shade;   // 0..127 light, bit 128 contact
};

struct KitSimRow {
    std::uint8_t hasData;
    float depthMin, depthMax;
    std::int32_t heads[kSimTile];
};

struct KitSimTile {
    std::uint8_t hasData;
    std::uint8_t dirty;
    std::int32_t x0, y0;
    float depthMin, depthMax;
    KitSimRow rows[kSimTile];
};

struct SIMUL {
    std::int32_t active = 0;
    std::int32_t modelSlot = 0;  // for the tool record: the tool's index in the loaded-tool table
    std::int32_t currentLink = 0;
    KitView view;
    std::int32_t tilesAcross = 0, tilesDown = 0;
    std::int32_t width = 0, height = 0;
    float depthMin = kSimEmptyMin, depthMax = kSimEmptyMax;
    KitSimTile* tiles = nullptr;  // owned
    std::int32_t nodesUsed = 0;
    std::int32_t nodeCapacity = 0;
    KitSimNode* nodes = nullptr;  // owned
    std::int32_t freeCount = 0;
    std::int32_t freeStack[kSimFreeStack];
    // Tool record only.
    std::int32_t shadeFlag = 0;
    std::int32_t cutId = 0;
    // Moves that removed material with a rapid or a non-cutting part of the tool, and the block
    // of the first one (-1 none), for the program to read.
    std::int32_t contactCount = 0;
    std::int32_t contactFirstBlock = -1;
    // Set by a pool that could not grow; the cut in progress stops.
    std::int32_t poolFailed = 0;
    // Set when a subtraction removed material with a rapid or a non-cutting part of the tool.
    std::int32_t contactSeen = 0;
    // Set when a cut may have narrowed the record's depth range.
    std::int32_t rangeShrunk = 0;
};

extern SIMUL KitSimRecords[kSimRecords];
extern SIMUL KitSimToolRecord;
extern float KitSimAxisCosine;
extern float KitSimRefreshDistance;
// Largest node pool of one image (a setting).
extern std::int32_t KitSimNodeCap;
// The view of the current view mode while a sweep runs; immediate drawing maps pixels with it.
extern KitView KitSimCurrentView;

using KitSimPixelFn = void (*)(SIMUL& record, int x, int y, double depth, double shade);

// Image-space vertex: x, y, depth and shade.
struct KitSimVertex {
    float x, y, depth, shade;
};

void KitSimInit();
void KitSimReset(SIMUL& sim);
void KitSimResetAll();
void KitSimClearTiles(SIMUL& sim);
// view null: restart with the previous view and size. size null or {width, height}.
// 1 when the slot has no faces or a restart finds no active record, else 0.
std::int32_t KitSimStart(std::int32_t modelSlot, const KitView* view, const std::int32_t* size, std::int32_t show);
void KitSimExtents(float& xmin, float& ymin, float& xmax, float& ymax);
// Frees the record's tiles and pool after a failed growth and shows (18, 3).
void KitSimAbandon(SIMUL& sim);

void KitSimRowInit(KitSimRow& row);
void KitSimTileInit(KitSimTile& tile, std::int32_t x0, std::int32_t y0);
// The new node's index (stored into *link), or -1 when the pool cannot grow (poolFailed set).
std::int32_t KitSimNodeAlloc(SIMUL& sim, std::int32_t* link);
void KitSimNodeRelease(SIMUL& sim, std::int32_t node);

void ScanPolygon(SIMUL& record, int xmin, int ymin, int xmax, int ymax, int count, const KitSimVertex* vertices,
                 KitSimPixelFn callback);
void KitSimInsertStockSurface(SIMUL& sim, int x, int y, double depth, double shade);
void KitSimTileNormalise(KitSimTile& tile, SIMUL& sim);
void KitSimNormalise(SIMUL& sim);
void KitSimDepthBounds(SIMUL& sim);
void KitSimTileSubtract(SIMUL& stock, SIMUL& tool, KitSimTile& toolTile, KitSimTile& stockTile);
std::int32_t KitSimSubtractPixel(SIMUL& stock, std::int32_t* head, const SIMUL& tool, std::int32_t toolHead);
void KitSimDrawCutPixel(int x, int y, float oldDepth, float oldShade);

}  // namespace control::sim
