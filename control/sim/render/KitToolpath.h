#pragma once
// The toolpath as the user sees it, drawn straight from the record store into the bound
// window's image: each motion record of a file slot, placed by the slot's placement and
// projected by a view, joins the previous drawn point in the record's colour. Points of one
// colour closer than 3 pixels to the last drawn one are skipped, so that dense paths cost
// about one line per visible pixel.
#include <cstdint>

#include "control/sim/render/KitView.h"

namespace control::sim {

// Draws from start link to the slot's current link (done flag set) or the end of the chain.
// 0 when the slot has no links or the end link comes before the start link, else 1.
std::int32_t StoreLinkDrawer(std::int32_t slot, std::int32_t start, const KitView& view, std::int32_t done);
// Cross markers at the end points of linear moves and at the middle and end of arcs.
void StoreMarkPoints(std::int32_t slot, std::int32_t start, const KitView& view, std::int32_t done);
// The highlight of a link range (and the sub-links of the last) in the second cyan.
void StoreDrawLinkRange(std::int32_t slot, std::int32_t first, std::int32_t last, const KitView& view);

}  // namespace control::sim
