// One surface entity's tessellation through its states: built, stored, released, reloaded.
#include <new>

#include "kernel/core/KernelError.h"
#include "kernel/core/TessStore.h"
#include "kernel/core/Tessellation.h"

namespace kernel {

namespace {

// Sent to the message callback together with the record number; a negative reply abandons the
// build.
constexpr int32_t kTwistMessage = -101;

int BuildEntity(GeomEntity& e, const TessSettings& s) {
    GeometryRecord& r = e.geom;
    SurfaceTessellation& t = r.surface.tess;
    // Old arrays go first; the settings that survive this are then overwritten from s.
    FreeTessellationArrays(t);
    t.chordTol = s.chordTol;
    t.cornerMode = s.cornerMode;
    t.cornerRadius = s.cornerRadius;
    t.sizeControl = s.sizeControl;
    t.maxEdge = s.maxEdge;
    const bool trimmed = r.surface.trim.loopCount > 0;
    int rc = BuildTessellationGrid(r, t);
    // Each step needs the result of the one before, so the chain goes on only while rc is 0.
    if (rc == 0) rc = ComputeCornerNormals(t);
    if (rc == 0 && trimmed) rc = BuildTrimEdges3D(t, r.surface.trim);
    if (rc == 0 && trimmed) rc = ClassifyTrimmedCells(t, r.surface.trim);
    if (rc < 0) {
        FreeTessellationArrays(t);
        return SetKernelError(rc);
    }
    if (CheckTwist(t, s.maxTwistAngle) != 0) {
        // Without a callback the reply counts as 0, and the twist is repaired without asking.
        const int reply = s.message ? s.message(kTwistMessage, r.number) : 0;
        if (reply < 0) {
            FreeTessellationArrays(t);
            return SetKernelError(reply);
        }
        RepairTwist(t, s.maxTwistAngle);
    }
    if (s.markSteep) MarkSteepCells(t, s.steepCode, s.steepAngle, s.crossAngle);
    // Runs last, because the repair and the steep marks work on the grid it completes.
    rc = FinishTessellation(t);
    if (rc < 0) {
        FreeTessellationArrays(t);
        return SetKernelError(rc);
    }
    return 0;
}

}  // namespace

int TessellateEntity(GeomModel& model, int index, const TessSettings& s) {
    if (index < 0 || index >= model.entityCount || size_t(index) >= model.entities.size())
        return SetKernelError(kKernelErrArgs);
    GeomEntity& e = model.entities[size_t(index)];
    // Meshes and curves have no grid to build.
    if (e.geom.kind != kKindSpole && e.geom.kind != kKindNurbs) return 0;
    // States 1 and 3 have the grid in memory, and 2 has it only in the store, so s is ignored for
    // all three; any other state builds.
    switch (e.tessState) {
    case 1:
    case 3:
        return 0;
    case 2:
        return ReloadEntityTessellation(model, index);
    default:
        break;
    }
    int rc;
    try {
        rc = BuildEntity(e, s);
    } catch (const std::bad_alloc&) {
        FreeTessellationArrays(e.geom.surface.tess);
        rc = SetKernelError(kKernelErrMemory);
    }
    if (rc < 0) return rc;
    // Set before storing, so that a failed store still leaves a usable grid in memory, although
    // the error is returned.
    e.tessState = 1;
    if (s.saveTessel) return StoreEntityTessellation(model, index);
    return 0;
}

void ReleaseEntityTessellation(GeomModel& model, int index) {
    if (index < 0 || index >= model.entityCount || size_t(index) >= model.entities.size()) return;
    GeomEntity& e = model.entities[size_t(index)];
    FreeTessellationArrays(e.geom.surface.tess);
    // An unstored grid has to be built again, while a stored one can be reloaded.
    if (e.tessState == 1) e.tessState = 0;
    else if (e.tessState == 3) e.tessState = 2;
}

}  // namespace kernel
