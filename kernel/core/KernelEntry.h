#pragma once
// The kernel's job entry: runs one job from its parameter file and geometry file to its
// toolpath output, on the caller's thread. Not re-entrant.
#include <cstdint>

#include "kernel/core/GeomFile.h"
#include "kernel/core/KernelJob.h"

namespace kernel {

// Runs one job. With no output callback the output path is required and the kernel writes
// the toolpath file itself; absent progress and message callbacks are replaced by the
// defaults. 0 or a negative code.
int KernelRunJob(const char* paramPath, const GeomSource* geometry, const char* outputPath,
                 KernelProgressFn progress, KernelMessageFn message, KernelOutputFn output);
// Prepares the bound job and runs the strategy its parameters select; -1 for a null job.
int KernelDispatch(KernelJob* job);

// Default callbacks.
int ForwardProgress(ProgressState* state);
int DefaultKernelMessage(int32_t code, int32_t value);

// The host program's progress hook (the editor's progress window): returns negative when the
// user asked to stop. Without one, progress is accepted and never stops the job.
using KernelProgressHookFn = int (*)(ProgressState* state);
void SetKernelProgressHook(KernelProgressHookFn hook);
int KernelProgressHook(ProgressState* state);

// Strategies. The strategies live outside the core and register their entry points here; a
// strategy that is not registered answers kKernelErrNotAvailable.
enum class KernelStrategy : int {
    PlaneParallelFinish = 0,
    FinishByZLevels,
    RoughByZLevels,
    MachineBetweenCurvePairs,
    ProjectGuideCurves,
    RestMachining,
    PencilSinglePass,
    PencilMultiPass,
    Count
};
using KernelStrategyFn = int (*)();
void SetKernelStrategy(KernelStrategy strategy, KernelStrategyFn fn);
// The strategy that the parameters select (first match wins).
KernelStrategy SelectKernelStrategy(const MachParams* params);
// Runs a strategy on the current job.
int RunKernelStrategy(KernelStrategy strategy);

const char* KernelVersionText();

// Tracked allocations (kept for completeness; the kernel itself uses the plain allocator).
void* KernelTrackedMalloc(int32_t size);
void* KernelTrackedRealloc(void* block, int32_t size);
void KernelTrackedFree(void* block);
void FreeKernelTrackedAllocations();
int32_t KernelTrackedLiveBlocks();
int64_t KernelTrackedLiveBytes();

}  // namespace kernel
