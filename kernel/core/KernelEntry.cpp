#include "kernel/core/KernelEntry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/core/SectionSlicing.h"
#include "kernel/core/ToolpathOutput.h"

namespace kernel {

namespace {

KernelProgressHookFn g_progressHook = nullptr;
// The plane-parallel finish is the section engine's own default strategy.
KernelStrategyFn g_strategies[int(KernelStrategy::Count)] = {PlaneParallelFinish};

}  // namespace

// ---------------------------------------------------------------------------------------
// Callbacks

void SetKernelProgressHook(KernelProgressHookFn hook) { g_progressHook = hook; }

int KernelProgressHook(ProgressState* state) { return g_progressHook ? g_progressHook(state) : 0; }

int ForwardProgress(ProgressState* state) { return KernelProgressHook(state) < 0 ? -1 : 0; }

int DefaultKernelMessage(int32_t, int32_t) { return 0; }

const char* KernelVersionText() { return "Meridial V3.11"; }

// ---------------------------------------------------------------------------------------
// Strategies

void SetKernelStrategy(KernelStrategy strategy, KernelStrategyFn fn) {
    int i = int(strategy);
    if (i >= 0 && i < int(KernelStrategy::Count)) g_strategies[i] = fn;
}

KernelStrategy SelectKernelStrategy(const MachParams* p) {
    if (p->CutPlane == 2) return KernelStrategy::FinishByZLevels;
    if (p->RoughMode >= 3 && p->RoughMode <= 6) return KernelStrategy::RoughByZLevels;
    switch (p->RecutMode) {
    case 6: return KernelStrategy::MachineBetweenCurvePairs;
    case 4: return KernelStrategy::ProjectGuideCurves;
    case 1: return KernelStrategy::RestMachining;
    case 2: return KernelStrategy::PencilSinglePass;
    case 3: return KernelStrategy::PencilMultiPass;
    default: return KernelStrategy::PlaneParallelFinish;
    }
}

int RunKernelStrategy(KernelStrategy strategy) {
    int i = int(strategy);
    if (i < 0 || i >= int(KernelStrategy::Count)) return SetKernelError(kKernelErrArgs);
    KernelStrategyFn fn = g_strategies[i];
    if (!fn) return SetKernelError(kKernelErrNotAvailable);
    return fn();
}

// ---------------------------------------------------------------------------------------
// Job entry

int KernelDispatch(KernelJob* job) {
    if (!job) return SetKernelError(kKernelErrArgs);
    BindKernelJob(job);
    int rc = PrepareKernelModels(job);
    if (rc < 0) return rc;
    DeriveKernelWorkValues();
    SetProgressPhases();
    return RunKernelStrategy(SelectKernelStrategy(&job->params));
}

int KernelRunJob(const char* paramPath, const GeomSource* geometry, const char* outputPath,
                 KernelProgressFn progress, KernelMessageFn message, KernelOutputFn output) {
    if (!paramPath || !geometry || (!outputPath && !output)) return SetKernelError(kKernelErrArgs);
    KernelJob* job = CreateKernelJob();
    if (!job) return kKernelErrArgs;

    auto finish = [job](int result) {
        FreeGeometryFileIndex();
        FreeKernelJob(job);  // also stops the job's error record from being current
        BindKernelJob(nullptr);
        FreeKernelTrackedAllocations();
        return result;
    };

    int rc = ReadParamFile(paramPath, &job->limits, &job->params);
    if (rc < 0) return finish(rc);
    // The job's temporary files go beside its own files.
    if (SetJobFolderFromPath(job, paramPath) < 0) return finish(SetKernelError(kKernelErrArgs));

    if (!output) {
        if (SetToolpathOutput(outputPath, job->params.OutputFormat != 0, job->params.RoughMode > 2) < 0)
            return finish(SetKernelError(kKernelErrArgs));
    }
    rc = IndexGeometryFile(geometry, &job->index);
    if (rc < 0) return finish(rc);

    job->callbacks.loader = LoadGeometryElement;
    job->callbacks.output = output ? output : WriteToolpathOutput;
    job->callbacks.message = message ? message : DefaultKernelMessage;
    job->callbacks.progress = progress ? progress : ForwardProgress;
    for (void*& slot : job->callbacks.unused) slot = nullptr;

    rc = KernelDispatch(job);
    if (rc < 0) rc = job->error.code;
    return finish(rc);
}

// ---------------------------------------------------------------------------------------
// Tracked allocations

namespace {

struct TrackedBlock {
    void* block = nullptr;
    int32_t size = 0;
};

struct TrackedTable {
    TrackedBlock* entries = nullptr;
    int32_t capacity = 0;
    int32_t liveBlocks = 0;
    int64_t liveBytes = 0;
};
TrackedTable g_tracked;

TrackedBlock* FindTracked(void* block) {
    for (int32_t i = 0; i < g_tracked.capacity; ++i)
        if (g_tracked.entries[i].block == block) return &g_tracked.entries[i];
    return nullptr;
}

TrackedBlock* FreeTrackedEntry() {
    if (!g_tracked.entries) {
        g_tracked.entries = static_cast<TrackedBlock*>(std::calloc(1000, sizeof(TrackedBlock)));
        if (!g_tracked.entries) {
            std::fputs("Erreur d'allocation de la table d'allocation\n", stderr);
            return nullptr;
        }
        g_tracked.capacity = 1000;
    }
    if (TrackedBlock* e = FindTracked(nullptr)) return e;
    if (g_tracked.capacity > INT32_MAX / 2) return nullptr;
    int32_t grown = g_tracked.capacity * 2;
    auto* entries = static_cast<TrackedBlock*>(std::realloc(g_tracked.entries, size_t(grown) * sizeof(TrackedBlock)));
    if (!entries) {
        std::fputs("Erreur de reallocation de la table d'allocation\n", stderr);
        return nullptr;
    }
    for (int32_t i = g_tracked.capacity; i < grown; ++i) entries[i] = TrackedBlock{};
    TrackedBlock* e = entries + g_tracked.capacity;
    g_tracked.entries = entries;
    g_tracked.capacity = grown;
    return e;
}

}  // namespace

void* KernelTrackedMalloc(int32_t size) {
    TrackedBlock* e = FreeTrackedEntry();
    if (!e) return nullptr;
    if (size <= 0) {
        if (size == 0) std::fputs("malloc size = 0\n", stderr);
        size = 16;
    }
    void* block = std::malloc(size_t(size));
    if (!block) return nullptr;
    e->block = block;
    e->size = size;
    ++g_tracked.liveBlocks;
    g_tracked.liveBytes += size;
    return block;
}

void* KernelTrackedRealloc(void* block, int32_t size) {
    TrackedBlock* e = block ? FindTracked(block) : nullptr;
    if (!e) {
        std::fputs("Erreur reallocation: ", stderr);
        std::fputs("pointeur introuvable dans table d'allocation\n", stderr);
        return nullptr;
    }
    if (size <= 0) {
        if (size == 0) std::fputs("realloc size = 0\n", stderr);
        size = 16;
    }
    void* grown = std::realloc(block, size_t(size));
    if (!grown) return nullptr;  // the old block stays recorded and valid
    g_tracked.liveBytes += int64_t(size) - e->size;
    e->block = grown;
    e->size = size;
    return grown;
}

void KernelTrackedFree(void* block) {
    if (!block) {
        std::fputs("free: ptr == NULL\n", stderr);
        return;
    }
    if (TrackedBlock* e = FindTracked(block)) {
        --g_tracked.liveBlocks;
        g_tracked.liveBytes -= e->size;
        *e = TrackedBlock{};
    } else {
        std::fputs("Erreur free: ", stderr);
        std::fputs("pointeur introuvable dans table d'allocation\n", stderr);
    }
    std::free(block);
}

void FreeKernelTrackedAllocations() {
    for (int32_t i = 0; i < g_tracked.capacity; ++i) {
        TrackedBlock& e = g_tracked.entries[i];
        if (!e.block) continue;
        std::free(e.block);
        --g_tracked.liveBlocks;
        g_tracked.liveBytes -= e.size;
        e = TrackedBlock{};
    }
}

int32_t KernelTrackedLiveBlocks() { return g_tracked.liveBlocks; }
int64_t KernelTrackedLiveBytes() { return g_tracked.liveBytes; }

}  // namespace kernel
