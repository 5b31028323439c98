#include "control/sim/render/KitKinematics.h"

#include "control/sim/cl/KitMachine.h"

namespace control::sim {

namespace {

void NodeFrame(const ETAT& machine, std::int32_t element, KitMat& frame, KitVec& origin) {
    frame = KitMat{};
    origin = KitVec{};
    if (element < 0 || element >= machine.axisCount) return;
    frame = machine.axes[element].frame;
    origin = machine.axes[element].origin;
}

}  // namespace

void KinApplyAxes(const float values[9], ETAT& machine) {
    for (std::int32_t i = 0; i < machine.axisCount; ++i) {
        AXE& axis = machine.axes[i];
        // A moving element without a parent has no link to place it: it moves from the
        // identity pose each time, instead of adding this posing to the last one.
        if (axis.parent < 0 && (axis.kind == kAxeLinear || axis.kind == kAxeRotary)) {
            axis.frame = KitMat{};
            axis.origin = KitVec{};
        }
        KitVec d;
        KitMatMulVec(axis.frame, axis.direction, d);
        const bool moves = axis.coordinate >= 0 && axis.coordinate < kAxisSlots;
        if (moves && axis.kind == kAxeLinear) {
            const float v = (values[axis.coordinate] - axis.reference) * axis.scale;
            axis.origin.x += d.x * v;
            axis.origin.y += d.y * v;
            axis.origin.z += d.z * v;
        } else if (moves && axis.kind == kAxeRotary) {
            const double angle = double(values[axis.coordinate] - axis.reference) * axis.scale;
            KitMatRotateColumns(axis.frame, d, angle);
        }
        for (std::int32_t k = 0; k < axis.linkCount; ++k) {
            const LIEN& link = axis.links[k];
            if (link.child <= i || link.child >= machine.axisCount) continue;
            AXE& child = machine.axes[link.child];
            KitVec offset;
            KitMatMulVec(axis.frame, link.offset, offset);
            child.origin = {axis.origin.x + offset.x, axis.origin.y + offset.y, axis.origin.z + offset.z};
            KitMatMul(axis.frame, link.frame, child.frame);
        }
    }
}

void KinToolFrame(ETAT& machine, KitMat& frame, KitVec& origin) {
    const std::int32_t head = EtatActiveState(machine).head;
    const bool has = machine.heads != nullptr && head >= 0 && head < machine.headCount;
    NodeFrame(machine, has ? machine.heads[head].element : -1, frame, origin);
}

void KinWorkpieceFrame(ETAT& machine, KitMat& frame, KitVec& origin) {
    const std::int32_t table = EtatActiveState(machine).table;
    const bool has = machine.tables != nullptr && table >= 0 && table < machine.tableCount;
    NodeFrame(machine, has ? machine.tables[table].element : -1, frame, origin);
}

void KinFrameFromAxis(const float in[6], KitMat& frame) {
    const KitVec a{in[0], in[1], in[2]};
    const float ab = a.x * in[3] + a.y * in[4] + a.z * in[5];
    KitVec r{in[3] - ab * a.x, in[4] - ab * a.y, in[5] - ab * a.z};
    KitVecNormalize(r, 0.0001);
    KitVec s;
    KitVecCross(a, r, s);
    frame.m[0] = r.x, frame.m[3] = r.y, frame.m[6] = r.z;
    frame.m[1] = s.x, frame.m[4] = s.y, frame.m[7] = s.z;
    frame.m[2] = a.x, frame.m[5] = a.y, frame.m[8] = a.z;
}

}  // namespace control::sim
