/*
 * Runs a machining job from parameter file to toolpath and picks the strategy that does the work.
 * KernelRunJob creates the job, reads its inputs, installs the callbacks and hands over to
 * KernelDispatch. That function checks the parameters, loads the models, derives working values,
 * refuses a clearance height that lies too low over the part, and calls the strategy through a
 * table of registered functions. The current job, the progress hook, the strategy table and the
 * last job error are process-wide, so jobs have to run one at a time. A separate table of tracked
 * allocations is emptied when a job is released.
 */
#include "kernel/core/KernelEntry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/core/SectionPlanes.h"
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

// Folds the hook's answer to -1 or 0, so a positive answer counts as "continue".
int ForwardProgress(ProgressState* state) { return KernelProgressHook(state) < 0 ? -1 : 0; }

int DefaultKernelMessage(int32_t, int32_t) { return 0; }

const char* KernelVersionText() { return "Meridial V3.11"; }

// ---------------------------------------------------------------------------------------
// Strategies

void SetKernelStrategy(KernelStrategy strategy, KernelStrategyFn fn) {
    int i = int(strategy);
    if (i >= 0 && i < int(KernelStrategy::Count)) g_strategies[i] = fn;
}

// CutPlane 2 beats a roughing mode, which in turn beats RecutMode: with CutPlane 1, RoughMode 4
// and RecutMode 1 the answer is RoughByZLevels. RecutMode 5 and unlisted values fall to the
// plane-parallel finish.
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
// Checks before any output

namespace {

constexpr double kHeightTol = 0.0001;  // the emitter's own tolerance at the clearance height

bool Overlaps(const double lo[2], const double hi[2], const double region[4]) {
    return hi[0] >= region[0] && lo[0] <= region[2] && hi[1] >= region[1] && lo[1] <= region[3];
}

// Highest point of the machined and containment surfaces whose XY extent meets the region
// (facet by facet for meshes, by element extent otherwise). False when there is none.
bool HighestPointWithin(const GeomModel* models, const double region[4], double* top) {
    bool found = false;
    for (int slot : {1, 2}) {
        const GeomModel& m = models[slot];
        for (int i = 0; i < m.entityCount; ++i) {
            const GeomEntity& e = m.entities[size_t(i)];
            if (!Overlaps(e.min, e.max, region)) continue;
            if (e.geom.kind != kKindMesh3) {
                *top = found ? std::max(*top, e.max[2]) : e.max[2];
                found = true;
                continue;
            }
            const Mesh3Data& mesh = e.geom.surface.mesh3;
            // Takes the smaller of the declared count and what the vector really holds at 12
            // doubles per facet, so a negative or too large count cannot index past the end: 10
            // declared with 96 doubles stored gives 8.
            const size_t facets = std::min(size_t(std::max(mesh.facetCount, 0)), mesh.facets.size() / 12);
            for (size_t f = 0; f < facets; ++f) {
                const double* c = &mesh.facets[12 * f];  // three corners, then the normal
                const double lo[2] = {std::min({c[0], c[3], c[6]}), std::min({c[1], c[4], c[7]})};
                const double hi[2] = {std::max({c[0], c[3], c[6]}), std::max({c[1], c[4], c[7]})};
                // The facet's XY rectangle stands in for its true outline, and its highest corner
                // counts even when that corner is outside the region, so a facet's contribution
                // can err on the high side but not on the low one.
                if (!Overlaps(lo, hi, region)) continue;
                const double z = std::max({c[2], c[5], c[8]});
                *top = found ? std::max(*top, z) : z;
                found = true;
            }
        }
    }
    return found;
}

// A plane (point, normal) gives a height everywhere only when its normal leans on Z.
bool PlaneGivesHeights(const double plane[6]) {
    // The tolerance is relative to the normal's length, so a longer or shorter normal of the same
    // direction gets the same answer. A zero or non-finite length fails.
    const double n = std::sqrt(plane[3] * plane[3] + plane[4] * plane[4] + plane[5] * plane[5]);
    return std::isfinite(n) && n > 0 && std::fabs(plane[5]) > 1e-9 * n;
}

// Solves the plane equation for Z, so PlaneGivesHeights must hold first or the division has no
// meaning. For a point (0, 0, 50) and a normal (1, 0, 1), x = 10 gives 50 - 10 / 1 = 40.
double PlaneHeightAtWorld(const double plane[6], double x, double y) {
    return plane[2] - ((x - plane[0]) * plane[3] + (y - plane[1]) * plane[4]) / plane[5];
}

// The clearance height and the clear and approach planes come from the machining box that the
// strategy computes later; they are worked out here on the side, and the job's working values
// are left as they were, so that a job that would cut into the part at its clearance height
// is refused before its output is opened.
int CheckClearance(KernelJob* job) {
    const MachParams& p = job->params;
    KernelWork saved = job->work;
    SectionPassState& pass = CurrentSectionPass();
    const double rangeStart = pass.rangeStart, rangeEnd = pass.rangeEnd;
    const int rc = ComputeMachiningBox();
    const KernelWork work = job->work;
    // Restored before rc is looked at, so a failed computation leaves the job's working values and
    // the pass range as they were too.
    job->work = saved;
    pass.rangeStart = rangeStart;
    pass.rangeEnd = rangeEnd;
    if (rc < 0) return rc;

    char detail[200];
    if (p.ClearPlaneType == 2 && !PlaneGivesHeights(work.clearPlane))
        return SetKernelParamError(kKernelErrClearPlane, "ClearPlaneType", " = 2 : plan sans composante Z");
    if (p.ApproachPlaneType == 2 && !PlaneGivesHeights(work.approachPlane))
        return SetKernelParamError(kKernelErrApproachPlane, "ApproachPlaneType", " = 2 : plan sans composante Z");

    // Where the tool can touch: its positions inside the box, widened by its radius.
    const double r = p.Diam / 2 + work.largestStock;
    // Entries 0 and 1 of the box are its low X and Y, entries 3 and 4 the high ones. A box from 0
    // to 100 in X with Diam 10 and stock 0.5 gives r = 5.5 and a region from -5.5 to 105.5.
    const double region[4] = {work.box[0] - r, work.box[1] - r, work.box[3] + r, work.box[4] + r};
    double top = 0;
    if (!HighestPointWithin(job->models, region, &top)) return 0;
    // The emitter works with the corner centre over the surface offset by its stock: the
    // highest position the job asks for is top + stock + Corn.
    const double needed = top + work.largestStock + p.Corn;
    double clearance = work.clearanceHeight;
    const char* key = p.ClearPlaneType == 1 ? "ClearPlaneZinc" : "ClearPlaneZabs";
    if (p.ClearPlaneType == 2) {
        key = "ClearPlaneType";
        // A plane's height is linear in X and Y, so its lowest value over the rectangle lies at a
        // corner and testing the four corners is enough.
        const double xs[2] = {region[0], region[2]}, ys[2] = {region[1], region[3]};
        clearance = PlaneHeightAtWorld(work.clearPlane, xs[0], ys[0]);
        for (double x : xs)
            for (double y : ys) clearance = std::min(clearance, PlaneHeightAtWorld(work.clearPlane, x, y));
    }
    // Written as a negated >= so that a NaN height is refused too. With top 20, stock 0.5 and Corn
    // 2 the height needed is 22.5, and 22.49995 still passes within the tolerance.
    if (!(clearance >= needed - kHeightTol)) {
        const double value = p.ClearPlaneType == 1 ? p.ClearPlaneZinc : p.ClearPlaneType == 0 ? p.ClearPlaneZabs : 2;
        std::snprintf(detail, sizeof detail, " = %g : hauteur de dégagement %g sous le modèle (%g + surépaisseur %g + Corn %g)",
                      value, clearance, top, work.largestStock, p.Corn);
        return SetKernelParamError(kKernelErrClearance, key, detail, {clearance, top, work.largestStock, p.Corn});
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Job entry

int KernelDispatch(KernelJob* job) {
    if (!job) return SetKernelError(kKernelErrArgs);
    // The order matters: the job must be bound first because later steps reach it through the
    // Current accessors, and the models must be loaded before CheckClearance scans their surfaces.
    // The strategy starts once the checks have passed.
    BindKernelJob(job);
    int rc = CheckMachParams(&job->params);
    if (rc < 0) return rc;
    if ((rc = PrepareKernelModels(job)) < 0) return rc;
    DeriveKernelWorkValues();
    if ((rc = CheckClearance(job)) < 0) return rc;
    SetProgressPhases();
    return RunKernelStrategy(SelectKernelStrategy(&job->params));
}

int KernelRunJob(const char* paramPath, const GeomSource* geometry, const char* outputPath,
                 KernelProgressFn progress, KernelMessageFn message, KernelOutputFn output) {
    KeepLastJobError(KernelError{});  // no earlier job's error answers for this one
    if (!paramPath || !geometry || (!outputPath && !output)) return SetKernelError(kKernelErrArgs);
    KernelJob* job = CreateKernelJob();
    if (!job) return kKernelErrArgs;

    // Common exit once the job exists. The error must be copied first, since it lives inside the
    // job that FreeKernelJob deletes.
    auto finish = [job](int result) {
        KeepLastJobError(job->error);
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
        // The format and roughing flags come from the parameters, so this has to follow
        // ReadParamFile.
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

// One slot of the table. A null `block` marks the slot as free, which is why new slots must start
// out zeroed.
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

// Linear search over the whole capacity, since released slots leave gaps. Searching for null finds
// the first free slot, which is how FreeTrackedEntry uses it.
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
    // The result goes into a local first: when realloc fails, the old table is still valid and
    // stays in use. Growing from 1000 gives 2000 entries, and entry 1000, the first new one, is
    // handed out.
    auto* entries = static_cast<TrackedBlock*>(std::realloc(g_tracked.entries, size_t(grown) * sizeof(TrackedBlock)));
    if (!entries) {
        std::fputs("Erreur de reallocation de la table d'allocation\n", stderr);
        return nullptr;
    }
    // realloc leaves the added part uninitialised and FindTracked reads it, so the new entries
    // must be marked free.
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
    // Uses the recorded size before it is overwritten below: going from 100 to 250 bytes adds 150.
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
    // The table itself stays allocated at its present capacity, so later allocations reuse its
    // slots.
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
