#pragma once
// Playback of the record store: finding blocks (links) by position, level or block number,
// putting a kit context's machine state where it stands at the end of a link, and advancing a
// display position along the toolpath by travelled distance. Also the bounds and placement of
// a file slot that the views use.
//
// Navigation answers a link index, -1 when there is none; nothing here changes a store that
// has no links.
#include <cstdint>

#include "control/sim/render/KitMath.h"

namespace control::sim {

// A machining program names a coordinate the machine has not reached yet (before the first move
// on that axis) by this far value: such a point is not where the tool is, and the fit leaves it
// out.
constexpr float kKitUnknownCoordinate = 10000000.0f;

// The last link of the block that begins at link (deeper links that follow it); level -1 gives
// the last link of the chain. -1 without links or for a link outside the chain.
std::int32_t LinkNextAtLevel(std::int32_t slot, std::int32_t link, std::int32_t level);
// link >= 0: link when its level is level, else the last earlier link of that level, else 0.
// link < 0: the first link of that level, else 0. -1 without links.
std::int32_t LinkResolve(std::int32_t slot, std::int32_t link, std::int32_t level);
// Modes: 1 first block, 2 last block, 3 block numbered value, 4 the block of link value; any
// other steps value blocks forwards (or back when negative). level -1: the slot's level.
std::int32_t StoreSeekLink(std::int32_t slot, std::int32_t level, std::int32_t value, std::int32_t mode);
// Replays the context's store from its first link up to and including target (-1: all).
void KitSimGotoLink(std::int32_t context, std::int32_t target);
// 1 when the display position moved past distance, else 0 (only the assignments took effect).
std::int32_t KitSimAdvanceByDistance(std::int32_t context, std::int32_t block, double distance);
// Widens bounds (u min, v min, u max, v max) by the slot's motion points seen along two axes.
void StoreBounds(std::int32_t slot, const KitVec& axisU, const KitVec& axisV, float bounds[4]);
// The same for several pairs of axes in one walk of the store.
void StoreBoundsMany(std::int32_t slot, std::int32_t count, const KitVec* axisU, const KitVec* axisV,
                     float (*bounds)[4]);
void StoreSetPlacement(std::int32_t slot, const KitMat* matrix, const KitVec* translation);

}  // namespace control::sim
