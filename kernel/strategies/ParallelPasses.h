#pragma once
// Plane-parallel finishing: turns the section profiles of the current direction into cutting
// passes (depth passes, lifts over regions not to cut, steep-region filtering), orders them
// and hands them to the pass emitter.
#include <cstdint>
#include <vector>

#include "kernel/core/SectionSet.h"

namespace kernel {

struct ParallelPass {
    int32_t pointCount = 0;
    int32_t section = 0;    // section index j
    double position = 0;    // of the section plane, across the cutting direction
    std::vector<double> points;  // pointCount pairs (x, z), x increasing
    int32_t direction = 0;  // 1 forward, -1 backward, 0 either (decided when ordering)
    int32_t visited = 0;
    int32_t next = -1;      // following pass in cutting order
};

struct PassList {
    int32_t capacity = 0;
    int32_t count = 0;
    std::vector<ParallelPass> passes;  // capacity entries, count in use
    int32_t first = 0;
};

// The builder behind the core's BuildParallelPasses seam (registered by
// RegisterKernelStrategies); called once per job with the output open. 0 or negative:
// MaxDepth 0 (or not a positive finite number) with NbPasses <= 0 gives no finite number of
// depth passes and is refused with kKernelErrArgs before anything is emitted.
int BuildParallelPassesImpl();

int InitPassList(PassList* list, int32_t n);
// n <= 0: 100 for an empty list, else twice the capacity. -70 when memory runs out.
int ReservePassList(PassList* list, int32_t n);
void FreePassList(PassList* list);

// One section's work profile W (rough profile R) for depth pass `depthPass` (1-based): cleans
// it and appends its passes to `list`.
int BuildSectionPasses(PassList* list, SectionProfile* W, SectionProfile* R, int32_t depthPass, int32_t section);

// Lifts to height H the stretches that fall off the part (FallOverSurfMode) and those of the
// containment surface or outside the limits (FallOverContMode). 0 or the lift's code.
int LiftFallOverAndContainment(SectionProfile* W, double H);

// Depth operations.
int RaiseAboveLevel(SectionProfile* profile, double level);
int ClampToLevel(SectionProfile* profile, double level);
int ApplyRoughModel(SectionProfile* W, SectionProfile* R, double level);
int ReduceRoughProfile(SectionProfile* R);
int InterpolateRoughProfile(SectionProfile* W, SectionProfile* R, int32_t depthPass);

// Depth pass count and step for the current job (RoughMode, NbPasses, MaxDepth, box height).
// 0 or kKernelErrArgs (recorded) when no finite count exists.
int ComputeDepthPasses(int32_t* count, double* step);

// Sets directions and next links (zigzag, one way, or nearest neighbour with OptimPath).
void OrderPasses(PassList* list);

}  // namespace kernel
