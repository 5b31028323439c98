/*
 * Connects slot-based calls to the entity functions: each call resolves the slot to one of the
 * current job's models and passes the entity index on. Tessellating also gathers the job's limits,
 * parameters and work values into one settings record. An unknown slot gives an argument error,
 * except on release, where it is ignored.
 */
#include "kernel/core/TessellateJob.h"

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"

namespace kernel {

namespace {

GeomModel* SlotModel(int slot) {
    GeomModel* models = CurrentModels();
    // Also covers the case where no models are current, so callers need a single null test.
    if (!models || slot < 0 || slot >= kModelSlotCount) return nullptr;
    return &models[slot];
}

}  // namespace

TessSettings JobTessSettings(const KernelLimits& limits, const MachParams& params, const KernelWork& work, int slot,
                             int (*message)(int32_t, int32_t)) {
    TessSettings s = MakeTessSettings(params.CHTol, limits.TesselMode, params.Corn, params.CtrlSize, params.MaxSize,
                                      params.RecutMode, params.Diam, limits.MaxTwistAngle);
    s.saveTessel = limits.SaveTessel;
    // Steep marks are made only for slot 2, and there only with CrossCut set or RecutMode 5.
    s.markSteep = slot == 2 && (params.CrossCut || params.RecutMode == 5);
    s.steepCode = work.prevCutPlane;
    s.steepAngle = work.prevCutAngle;
    s.crossAngle = work.crossAngle;
    s.message = message;
    return s;
}

int TessellateSurface(int slot, int index) {
    GeomModel* model = SlotModel(slot);
    KernelLimits* limits = CurrentLimits();
    MachParams* params = CurrentParams();
    KernelWork* work = CurrentWork();
    KernelCallbacks* callbacks = CurrentCallbacks();
    // The callbacks are left out of this test because they are optional: without them the message
    // pointer is null, which BuildEntity accepts.
    if (!model || !limits || !params || !work) return SetKernelError(kKernelErrArgs);
    const TessSettings s =
        JobTessSettings(*limits, *params, *work, slot, callbacks ? callbacks->message : nullptr);
    return TessellateEntity(*model, index, s);
}

void ReleaseTessellation(int slot, int index) {
    if (GeomModel* model = SlotModel(slot)) ReleaseEntityTessellation(*model, index);
}

int StoreTessellation(int slot, int index) {
    GeomModel* model = SlotModel(slot);
    return model ? StoreEntityTessellation(*model, index) : SetKernelError(kKernelErrArgs);
}

int ReloadTessellation(int slot, int index) {
    GeomModel* model = SlotModel(slot);
    return model ? ReloadEntityTessellation(*model, index) : SetKernelError(kKernelErrArgs);
}

int RewriteStoredMeshCells(int slot, int index) {
    GeomModel* model = SlotModel(slot);
    return model ? RewriteEntityMeshCells(*model, index) : SetKernelError(kKernelErrArgs);
}

}  // namespace kernel
