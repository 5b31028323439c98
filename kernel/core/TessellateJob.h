#pragma once
// Tessellation operations on the current job's model slots.
#include "kernel/core/GeomModel.h"
#include "kernel/core/TessStore.h"
#include "kernel/core/Tessellation.h"

namespace kernel {

struct KernelLimits;
struct MachParams;
struct KernelWork;

// The tessellation settings that the job's parameters give a surface of `slot`.
TessSettings JobTessSettings(const KernelLimits& limits, const MachParams& params, const KernelWork& work, int slot,
                             int (*message)(int32_t, int32_t));

// Builds (state 0), reloads (state 2) or keeps (1, 3) the tessellation of an entity of the
// current job; 0 or a negative code stored in the job's error (-1 without a job or slot).
int TessellateSurface(int slot, int entityIndex);
// Frees the entity's tessellation arrays and steps its state down (1 -> 0, 3 -> 2).
void ReleaseTessellation(int slot, int entityIndex);
int StoreTessellation(int slot, int entityIndex);
int ReloadTessellation(int slot, int entityIndex);
int RewriteStoredMeshCells(int slot, int entityIndex);

}  // namespace kernel
