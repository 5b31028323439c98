/*
 * Works out where the tool and the workpiece are drawn. In view mode 0 the axis values move the
 * machine model and both frames are read from it; in other modes the workpiece stays at the origin
 * and the tool is placed from a pose of nine floats. HeadToolPoint finds the tip for one head from
 * the axis frames as they stand, without applying any values.
 */
#include "control/sim/cl/KitToolPose.h"

#include <cstring>

#include "control/sim/cl/KitMachine.h"
#include "control/sim/cl/KitSettings.h"
#include "control/sim/cl/KitTools.h"
#include "control/sim/render/KitEntity.h"
#include "control/sim/render/KitKinematics.h"

namespace control::sim {

namespace {

void Put(const KitVec& v, float out[3]) {
    out[0] = v.x, out[1] = v.y, out[2] = v.z;
}

// The tip of a tool of length vector l held at a node: origin - frame x l.
void TipAt(const KitMat& frame, const KitVec& origin, const float length[3], float tip[3]) {
    KitVec turned;
    KitMatMulVec(frame, KitVec{length[0], length[1], length[2]}, turned);
    Put(KitVec{origin.x - turned.x, origin.y - turned.y, origin.z - turned.z}, tip);
}

}  // namespace

void KitToolDisplayPose(const float* axisValues, const float* pose, float toolFrame[9], ETAT& machine,
                        float workpieceFrame[9], float workpieceOrigin[3], float toolPoint[3]) {
    EtatMotionState& state = EtatActiveState(machine);
    if (KitViewMode == 0) {
        // Must come before the frames are read below, since they depend on the axis positions.
        KinApplyAxes(axisValues != nullptr ? axisValues : state.xyzabc, machine);
        KitMat frame;
        KitVec origin;
        KinWorkpieceFrame(machine, frame, origin);
        std::memcpy(workpieceFrame, frame.m, sizeof frame.m);
        Put(origin, workpieceOrigin);
        KinToolFrame(machine, frame, origin);
        float length[3];
        // Without a tool shape the tip is the holding node's own origin.
        if (KitToolGetShape(length, state.loadtl.num) != nullptr)
            TipAt(frame, origin, length, toolPoint);
        else
            Put(origin, toolPoint);
        std::memcpy(toolFrame, frame.m, sizeof frame.m);
        for (std::int32_t i = 0; i < machine.axisCount; ++i) {
            AXE& axis = machine.axes[i];
            // The solids take over the frames just computed, so the drawn machine matches the
            // returned tool pose.
            if (axis.hasSolid != 0 && axis.solid != nullptr) EntComposeTransform(*axis.solid, &axis.frame, &axis.origin);
        }
        return;
    }
    const KitMat identity;
    std::memcpy(workpieceFrame, identity.m, sizeof identity.m);
    workpieceOrigin[0] = workpieceOrigin[1] = workpieceOrigin[2] = 0.0f;
    float own[9];
    if (pose == nullptr) {
        std::memcpy(own, state.pts, sizeof own);
        // The offset is added to the point only, in a copy, so the machine state is not changed.
        for (int i = 0; i < 3; ++i) own[i] += state.pqr[i];
        pose = own;
    }
    std::memcpy(toolPoint, pose, 3 * sizeof(float));
    KitMat frame;
    // Floats 3 to 5 of the pose give the tool axis; the last three are not used here.
    KinFrameFromAxis(pose + 3, frame);
    std::memcpy(toolFrame, frame.m, sizeof frame.m);
}

ENT* HeadToolPoint(std::int32_t head, ETAT& machine, float toolPoint[3], float toolFrame[9]) {
    ENT* solid = KitToolGetShape(toolPoint, EtatLoadtlOf(machine, head)->num);
    // toolPoint holds the tool's length until TipAt turns it into the tip. With no shape,
    // toolFrame is not written.
    if (solid == nullptr) return nullptr;
    const bool has = machine.heads != nullptr && head >= 0 && head < machine.headCount;
    const std::int32_t element = has ? machine.heads[head].element : -1;
    KitMat frame;
    KitVec origin;
    if (element >= 0 && element < machine.axisCount) {
        frame = machine.axes[element].frame;
        origin = machine.axes[element].origin;
    }
    // Passing toolPoint as both input and output works because TipAt copies the length before it
    // writes the tip.
    TipAt(frame, origin, toolPoint, toolPoint);
    std::memcpy(toolFrame, frame.m, sizeof frame.m);
    return solid;
}

}  // namespace control::sim
