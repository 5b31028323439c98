#pragma once
// The projection and shading every drawing routine uses: an orthographic view with a rotation,
// a scale and a screen offset, lit from one direction.
#include <cstdint>

#include "control/sim/render/KitMath.h"

namespace control::sim {

struct KitView {
    // 0 empty record, 1 standard (a refit replaces scale and offsets), 2 changed by the user
    // (a refit only pans it).
    std::uint8_t kind = 0;
    KitMat rotation;  // rows: screen x, screen y (up), depth
    float scale = 1;
    float offsetX = 0, offsetY = 0, depthOffset = 0;
    KitVec light{0, 0, 1};
};

// 0 wire, 1 shaded faces, 2 hidden lines: how bodies without a mode of their own are drawn.
extern std::int32_t KitRenderMode;

// Screen x, y (pixels, y down) and depth of a world point.
KitVec ViewProject(const KitView& view, const KitVec& point);
// 0.1 + 0.9 |(M n) . light|: faces lit from either side are equally bright.
float ViewShadeFactor(const KitVec& normal, const KitView& view);

}  // namespace control::sim
