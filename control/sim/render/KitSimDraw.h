#pragma once
// The simulated stock drawn into the off-screen image's depth and colour-index buffers: stock
// surfaces in the stock colour, cut surfaces in the colour of the tool that cut them (the stock
// colour in monochrome), contact surfaces in red; and the tool as a small depth-buffered sprite
// composited over it.
#include <cstdint>

#include "control/sim/render/KitImage.h"
#include "control/sim/render/KitSim.h"

namespace control::sim {

struct ENT;

void KitSimDrawAll(SIMUL& sim);
// Redraws the tiles cuts made dirty and repaints their rectangles on the bitmap.
void KitSimDrawDirty(SIMUL& sim);
void KitSimDrawPixel(const SIMUL& sim, int x, int y, std::int32_t head);
std::int32_t KitSimFrontNode(const SIMUL& sim, std::int32_t head);
std::int32_t KitSimBackNode(const SIMUL& sim, std::int32_t head);
std::int32_t KitSimCutColour(std::int32_t cutId, std::int32_t colourIndex);
// 1 when the sprite is ready (rect: left, top, right, bottom on the screen; origin: the screen
// position and depth of the tool's placement origin), 0 when it is not drawn.
std::int32_t ToolSpriteRender(const KitView& simView, KitDepthImage& sprite, KitVec& origin, std::int32_t rect[4],
                              const ENT& tool);

}  // namespace control::sim
