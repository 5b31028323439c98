/*
 * Projects world points to the screen and shades faces by a view's light, without changing the
 * view.
 */
#include "control/sim/render/KitView.h"

#include <cmath>

namespace control::sim {

std::int32_t KitRenderMode = 0;

KitVec ViewProject(const KitView& view, const KitVec& p) {
    const float* r = view.rotation.m;
    return {(r[0] * p.x + r[1] * p.y + r[2] * p.z) * view.scale + view.offsetX,
            view.offsetY - (r[3] * p.x + r[4] * p.y + r[5] * p.z) * view.scale,
            (r[6] * p.x + r[7] * p.y + r[8] * p.z) * view.scale + view.depthOffset};
}

// With unit normal and light the result runs from 0.1, edge on, to 1, facing the light or turned
// straight away.
float ViewShadeFactor(const KitVec& normal, const KitView& view) {
    KitVec turned;
    KitMatMulVec(view.rotation, normal, turned);
    const float d = turned.x * view.light.x + turned.y * view.light.y + turned.z * view.light.z;
    return 0.1f + 0.9f * std::fabs(d);
}

}  // namespace control::sim
