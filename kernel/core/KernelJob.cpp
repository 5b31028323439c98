/*
 * Creates, prepares and releases a job, and gives other kernel code access to the current one.
 * CreateKernelJob sets the defaults and binds the job's error record, and PrepareModels turns the
 * geometry index into loaded model slots. DeriveKernelWorkValues and SetProgressPhases then fill
 * in the working values and the phase weights from the parameters. Code without a job argument
 * goes through the Current accessors, which follow one process-wide pointer set by BindKernelJob.
 * Working values and progress can be replaced per thread, so that a worker writes to its own
 * copies.
 */
#include "kernel/core/KernelJob.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "kernel/core/BinTempFile.h"
#include "kernel/core/TessellateJob.h"

namespace kernel {

namespace {

KernelJob* g_job = nullptr;
// A section worker's own working values and progress record, in place of the job's: the job
// stays read-only while its sections are computed on several threads.
thread_local KernelWork* t_work = nullptr;
thread_local ProgressState* t_progress = nullptr;

}  // namespace

// ---------------------------------------------------------------------------------------
// Creation and release

int InitKernelCallbacks(KernelCallbacks* callbacks) {
    if (callbacks) *callbacks = KernelCallbacks{};
    return 0;
}

int CopyKernelCallbacks(KernelCallbacks* destination, const KernelCallbacks* source) {
    if (destination && source) *destination = *source;
    return 0;
}

void InitProgressState(ProgressState* state) {
    if (!state) return;
    state->phaseCount = 0;
    state->currentPhase = -1;
    state->fraction = 0;
}

KernelJob* CreateKernelJob() {
    KernelJob* job = new (std::nothrow) KernelJob;
    if (!job) {
        SetKernelError(kKernelErrMemory);
        return nullptr;
    }
    SetDefaultLimitsAndParams(&job->limits, &job->params);
    InitKernelCallbacks(&job->callbacks);
    InitGeomIndex(&job->index);
    // From here on errors go to the job's own record, so the failure path below has to unbind it
    // before deleting the job, or the global pointer would be left dangling.
    BindKernelError(&job->error);
    InitProgressState(&job->progress);
    job->models = new (std::nothrow) GeomModel[kModelSlotCount];
    if (!job->models) {
        SetKernelError(kKernelErrMemory);
        UnbindKernelError();
        delete job;
        return nullptr;
    }
    for (int s = 0; s < kModelSlotCount; ++s) InitGeomModel(job->models[s]);
    for (int i = 0; i < kSectionSetCount; ++i) {
        // Consecutive pairs of section sets share a model slot: sets 0 and 1 belong to slot 0,
        // sets 2 and 3 to slot 1.
        job->sections[i].modelSlot = i / 2;
        InitSectionSet(&job->sections[i]);
    }
    return job;
}

int FreeKernelJob(KernelJob* job) {
    if (!job) return 0;
    FreeGeomIndex(&job->index);
    if (job->models) {
        for (int s = 0; s < kModelSlotCount; ++s) FreeGeomModel(job->models[s]);
        delete[] job->models;
        job->models = nullptr;
    }
    for (SectionSet& set : job->sections) FreeSectionSet(&set);
    // Both globals are compared with this job before they are cleared, so freeing one job leaves
    // another that is current in place.
    if (CurrentKernelError() == &job->error) UnbindKernelError();
    if (g_job == job) g_job = nullptr;
    delete job;
    return 0;
}

int SetJobFolderFromPath(KernelJob* job, const char* path) {
    if (!job || !path) return -1;
    std::string p = path;
    std::size_t slash = p.find_last_of("/\\");
    // `/work/a/job.txt` gives `/work/a` and a bare file name gives `.`. A file directly under the
    // root needs its own case, because substr would return an empty folder there.
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    if (folder.size() > 255) return -1;
    std::memcpy(job->folder, folder.c_str(), folder.size() + 1);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Accessors

KernelLimits* GetJobLimits(KernelJob* job) { return job ? &job->limits : nullptr; }
// Like its neighbours, this hands out a pointer into the job rather than a copy; it becomes
// invalid at FreeKernelJob.
MachParams* GetJobParams(KernelJob* job) { return job ? &job->params : nullptr; }
KernelCallbacks* GetJobCallbacks(KernelJob* job) { return job ? &job->callbacks : nullptr; }
GeomIndex* GetJobIndex(KernelJob* job) { return job ? &job->index : nullptr; }
int32_t* GetJobErrorCode(KernelJob* job) { return job ? &job->error.code : nullptr; }
ProgressState* GetJobProgress(KernelJob* job) { return job ? &job->progress : nullptr; }
GeomModel* GetJobModels(KernelJob* job) { return job ? job->models : nullptr; }
SectionSet* GetJobSectionSets(KernelJob* job) { return job ? job->sections : nullptr; }
KernelWork* GetJobWork(KernelJob* job) { return job ? &job->work : nullptr; }

int SetJobLimits(KernelJob* job, const KernelLimits* limits) {
    return job ? CopyKernelLimits(&job->limits, limits) : kKernelErrArgs;
}
int SetJobParams(KernelJob* job, const MachParams* params) {
    return job ? CopyMachParams(&job->params, params) : kKernelErrArgs;
}
int SetJobCallbacks(KernelJob* job, const KernelCallbacks* callbacks) {
    return job ? CopyKernelCallbacks(&job->callbacks, callbacks) : kKernelErrArgs;
}
int SetJobIndex(KernelJob* job, const GeomIndex* index) {
    if (!job) return kKernelErrArgs;
    int rc = CopyGeomIndex(&job->index, index);
    // CopyGeomIndex records its error in the current record, which need not belong to this job, so
    // the code is stored here as well.
    if (rc < 0) job->error.code = rc;
    return rc;
}

// ---------------------------------------------------------------------------------------
// Current job

int BindKernelJob(KernelJob* job) {
    g_job = job;
    return 0;
}

KernelJob* CurrentKernelJob() { return g_job; }
KernelLimits* CurrentLimits() { return g_job ? &g_job->limits : nullptr; }
MachParams* CurrentParams() { return g_job ? &g_job->params : nullptr; }
KernelCallbacks* CurrentCallbacks() { return g_job ? &g_job->callbacks : nullptr; }
// A worker's bound record wins over the job's. CurrentWork resolves the same way, while the other
// Current accessors here lead to the shared job.
ProgressState* CurrentProgress() { return t_progress ? t_progress : g_job ? &g_job->progress : nullptr; }
GeomModel* CurrentModels() { return g_job ? g_job->models : nullptr; }
SectionSet* CurrentSectionSets() { return g_job ? g_job->sections : nullptr; }
KernelWork* CurrentWork() { return t_work ? t_work : g_job ? &g_job->work : nullptr; }

// Affects the calling thread only. Null pointers switch it back to the job's own values. The
// caller keeps ownership, and both objects must outlive the binding.
void BindWorkerState(KernelWork* work, ProgressState* progress) {
    t_work = work;
    t_progress = progress;
}

// Builds a path in the current job's folder, so the job must be bound first; without one the
// working directory is used. With the folder `/work`, the name `sub/a.mdl` gives `/work/a.mdl`. A
// name that ends in a separator has an empty last part and is refused, like `.` and `..`.
int KernelJobFilePath(const char* name, char* out, int size) {
    if (!name || !out || size <= 0) return -1;
    // Only the file-name part counts: a name from a parameter file never leads elsewhere.
    const char* base = name;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    if (!*base || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return -1;
    const char* folder = g_job && g_job->folder[0] ? g_job->folder : ".";
    std::string path(folder);
    if (path.back() != '/') path.push_back('/');
    path.append(base);
    if (path.size() + 1 > size_t(size)) return -1;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Model preparation

namespace {

int AddRole(GeomModel& model, const GeomIndexList& list, int32_t group) {
    if (list.count <= 0) return 0;
    int rc = AddModelEntities(model, list.count, list.numbers.data(), group);
    return rc < 0 ? rc : 0;
}

int FillModelSlots(KernelJob* job) {
    const GeomIndexList* lists = job->index.lists;
    GeomModel* m = job->models;
    int rc;
    // The two lists share slot 2 but get groups 0 and 1, which lets EntityStock add a different
    // group stock to each. Unless both are filled, the kRoleSurface list is used instead.
    if (lists[kRoleInterset1].count > 0 && lists[kRoleInterset2].count > 0) {
        if ((rc = AddRole(m[2], lists[kRoleInterset1], 0)) < 0) return rc;
        if ((rc = AddRole(m[2], lists[kRoleInterset2], 1)) < 0) return rc;
    } else if ((rc = AddRole(m[2], lists[kRoleSurface], 0)) < 0) {
        return rc;
    }
    const struct {
        int slot;
        int role;
    } order[] = {{0, kRoleRoughSurf},   {1, kRoleContainSurf}, {3, kRoleContainString},
                 {4, kRoleProjString},  {5, kRolePlungePts},   {6, kRoleCutPlanes},
                 {7, kRoleClearPlane},  {8, kRoleApproachPlane}};
    for (const auto& o : order) {
        int role = o.role;
        // Slot 4 takes the kRoleIntercurv elements only when the kRoleProjString list is empty.
        if (o.slot == 4 && lists[kRoleProjString].count <= 0) role = kRoleIntercurv;
        if ((rc = AddRole(m[o.slot], lists[role], 0)) < 0) return rc;
    }
    return 0;
}

}  // namespace

int PrepareModels(KernelJob* job) {
    if (!job || !job->models) return SetKernelError(kKernelErrArgs);
    if (job->modelsPrepared) return 0;
    job->modelsPrepared = true;
    // KernelJobFilePath finds the folder through the current job, so binding has to come before
    // the store files are named.
    BindKernelJob(job);
    int rc = FillModelSlots(job);
    if (rc < 0) {
        job->error.code = rc;
        return rc;
    }
    for (int s = 0; s < kModelSlotCount; ++s) {
        GeomModel& model = job->models[s];
        if (model.entityCount <= 0) continue;
        if (job->limits.SaveTessel) {
            char name[256];
            std::snprintf(name, sizeof name, "%s%d.mdl", job->params.HistoryFileName, s);
            char path[256];
            if (KernelJobFilePath(name, path, sizeof path) < 0) {
                SetKernelErrorFile(name);
                return SetKernelError(kKernelErrOpen);
            }
            if ((rc = OpenModelStore(model, path)) < 0) return rc;
        }
        if ((rc = LoadModelEntities(model, job->params.TransModel, job->callbacks.loader)) < 0) return rc;
    }
    // Starts at 0, so negative stocks leave it there. Only slots 1 and 2 contribute; the other
    // slots get no stock mode here.
    job->work.largestStock = 0;
    if (job->models[1].entityCount > 0) {
        SetModelStockMode(job->models[1], job->params.SurfContStock, job->params.SurfContLocalStock);
        job->work.largestStock = std::fmax(job->work.largestStock, LargestModelStock(job->models[1]));
    }
    if (job->models[2].entityCount > 0) {
        SetModelStockMode(job->models[2], job->params.Stock, job->params.UseStock);
        job->work.largestStock = std::fmax(job->work.largestStock, LargestModelStock(job->models[2]));
    }
    return 0;
}

int PrepareKernelModels(KernelJob* job) { return PrepareModels(job); }

int TessellateModel(KernelJob* job, int slot) {
    if (!job || !job->models || slot < 0 || slot >= kModelSlotCount) return kKernelErrArgs;
    BindKernelJob(job);
    GeomModel& model = job->models[slot];
    for (int i = 0; i < model.entityCount; ++i) {
        int32_t kind = model.entities[size_t(i)].geom.kind;
        if (kind != kKindSpole && kind != kKindNurbs) continue;  // meshes are sliced from their facets
        int rc = TessellateSurface(slot, i);
        if (rc < 0) return rc;
        if (job->limits.MemTessel > 0) ReleaseTessellation(slot, i);
    }
    return 0;
}

int PrepareAndTessellateModels(KernelJob* job) {
    int rc = PrepareModels(job);
    // rc is tested ahead of each slot, so a failed preparation or tessellation ends the loop. Only
    // slots 0 to 2 are tessellated, though PrepareModels loads the others as well.
    for (int slot = 0; rc >= 0 && slot <= 2; ++slot) rc = TessellateModel(job, slot);
    return rc < 0 ? rc : 0;
}

// ---------------------------------------------------------------------------------------
// Derived values and progress phases

void DeriveKernelWorkValues() {
    MachParams* p = CurrentParams();
    KernelWork* w = CurrentWork();
    if (!p || !w) return;
    w->zLevelVarStep = 0;
    w->restWritePhase = 0;
    w->crossPassIndex = 0;
    w->recutAngle = p->RecutAngle * 3.141592653589793 / 180.0;
    w->crossAngle = p->CrossAngle;
    if (p->CrossCut) {
        w->prevCutPlane = p->prv_cutplane;
        w->prevCutAngle = p->prv_cutangle;
    } else if (p->RecutMode == 5) {
        w->prevCutPlane = 2;
    }
    const double d = p->Diam;
    // Scallop and step-over determine each other for a round tool of diameter d, and a scallop
    // above 0.00005 wins and overwrites StepOver. With d = 10 and Scallop = 1 the step-over
    // becomes 2 * sqrt(1 * 9) = 6.
    if (p->Scallop > 0.00005) {
        w->scallopHeight = p->Scallop;
        // A scallop deeper than the tool's radius has no step-over; keep the widest one.
        double s = std::fmin(p->Scallop, d / 2);
        p->StepOver = 2.0 * std::sqrt(std::fmax(0.0, s * (d - s)));
    } else if (p->StepOver > 0.00005) {
        // The inverse relation: d = 10 and a step-over of 6 give (10 - sqrt(100 - 36)) / 2 = 1.
        // Beyond d the root would be taken of a negative number, hence the fixed d / 2.
        if (p->StepOver >= d - 0.00005)
            w->scallopHeight = d / 2;
        else
            w->scallopHeight = (d - std::sqrt(d * d - p->StepOver * p->StepOver)) / 2;
    }
    w->minPitch = p->MinStep > 0.00005 ? p->MinStep : p->CHTol;
}

void SetProgressPhases() {
    ProgressState* st = CurrentProgress();
    const MachParams* p = CurrentParams();
    if (!st || !p) return;
    auto set = [st](std::initializer_list<double> w) {
        int i = 0;
        for (double v : w) st->weights[i++] = v;
        st->phaseCount = i;
    };
    // The weights of each case add up to 100. The first match wins, so the combined conditions
    // must stand ahead of the plain RecutMode ones.
    if (p->RecutMode == 1 && p->OptimPath) {
        set({40, 22.5, 22.5, 15});
    } else if (p->RecutMode == 1) {
        set({50, 25, 25});
    } else if ((p->RecutMode == 2 || p->RecutMode == 3) && p->CutPlane == 1) {
        set({30, 20, 20, 30});
    } else if (p->RecutMode == 2) {
        set({50, 30, 20});
    } else if (p->RecutMode == 3) {
        // Three phases per pass, with the passes sharing the total equally. NbPlanes = 2 gives n =
        // 5 and 15 phases weighted 10, 6 and 4 in turn, again 100 in all.
        int n = p->NbPlanes <= 0 ? 1 : 2 * p->NbPlanes + 1;
        // Limits the number of passes so that at most kProgressMaxPhases weights are written
        // below.
        if (3 * n > kProgressMaxPhases) n = kProgressMaxPhases / 3;
        for (int i = 0; i < n; ++i) {
            st->weights[3 * i] = 50.0 / n;
            st->weights[3 * i + 1] = 30.0 / n;
            st->weights[3 * i + 2] = 20.0 / n;
        }
        st->phaseCount = 3 * n;
    } else if (p->CutPlane == 2 || p->RoughMode == 3) {
        set({50, 30, 20});
    } else if (p->RoughMode >= 4 && p->RoughMode <= 6) {
        set({40, 25, 17.5, 17.5});
    } else if (p->RoughMode < 0 || p->RoughMode > 2) {
        set({100});
    } else {
        set({90, 10});
    }
    st->currentPhase = -1;
}

}  // namespace kernel
