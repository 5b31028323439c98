#pragma once
// Removal of one tool move from the simulated stock: the move's envelope (KitEnvelope.h) is
// projected into the stock's image space, rasterised tile by tile into a one-tile image of the
// tool (one depth interval a pixel: nearest to farthest envelope face) and subtracted from each
// stock tile it can reach. Surfaces left by a rapid or a non-cutting part of the tool carry the
// contact bit and are counted in the stock's record.
//
// And KitSimCutLink, which plays the links of a block through the sweep.
#include <cstdint>

#include "control/sim/render/KitSim.h"

namespace control::sim {

struct EtatMotionState;

// 0 when the move is shorter than KitMinSweepLength (the caller keeps its position); 1
// otherwise, also when nothing was cut; a negative index when the move's tool is not loaded.
std::int32_t KitToolEnvelopeSweep(SIMUL& stock, const EtatMotionState& state, std::int32_t link, const float end[3],
                                  const float endAxis[3], const float reference[3], const float start[3],
                                  const float startAxis[3], std::int32_t draw, float& travel, std::int32_t& refresh);
// 1 when the tool record is ready; 0 when its tile could not be allocated (message (18, 7)).
std::int32_t KitSimToolRecordSetup(SIMUL& stock);
void EnvelopeProjectFaces(const SIMUL& stock, std::int32_t& colMin, std::int32_t& rowMin, std::int32_t& colMax,
                          std::int32_t& rowMax, float& depthMin, float& depthMax);
void EnvelopeTileDepthRange(const KitSimTile& tile, float& depthMin, float& depthMax);
// Draws the faces of the last EnvelopeProjectFaces into the tool's tile over the stock tile.
void EnvelopeRasteriseTile(const KitSimTile& stockTile, std::int32_t toolIndex, std::int32_t link, std::int32_t mode);
void ScanSphere(SIMUL& record, int xmin, int ymin, int xmax, int ymax, float radius, const float centre[3]);
void KitSimInsertToolSurface(SIMUL& tool, int x, int y, double depth, double shade);
// Forgets which tools were reported missing (a new run reports them again).
void KitSimForgetMissingTools();

// Cuts the links from the simulation's current link up to the block numbered block. 1 when the
// tool moved (the caller draws it), else 0; 1 without an active simulation.
std::int32_t KitSimCutLink(std::int32_t context, std::int32_t block);

}  // namespace control::sim
