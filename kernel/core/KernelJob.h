#pragma once
// The context of one kernel job: its parameter records, callbacks, geometry index, error and
// progress records, model slots, section sets and working values. One job is current at a
// time; every kernel operation reaches it through the access points below.
#include <cstddef>
#include <cstdint>

#include "kernel/core/GeomIndex.h"
#include "kernel/core/GeomModel.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/KernelParams.h"
#include "kernel/core/SectionSet.h"

namespace kernel {

inline constexpr int kProgressMaxPhases = 100;

struct ProgressState {
    int32_t phaseCount = 0;
    int32_t currentPhase = -1;  // -1 before the first phase starts
    double fraction = 0;        // 0 to 1, part of the current phase done
    double weights[kProgressMaxPhases] = {};  // per cent of the whole job
};

// Output: (point, argument, operation) -> negative to stop.
using KernelOutputFn = int (*)(const double point[3], int32_t arg, int32_t op);
// Message: (code, value) -> reply; a negative reply aborts the operation that asked.
using KernelMessageFn = int (*)(int32_t code, int32_t value);
// Progress: (state, may be null) -> negative to stop the job.
using KernelProgressFn = int (*)(ProgressState* state);

struct KernelCallbacks {
    GeomElementLoader loader = nullptr;
    KernelOutputFn output = nullptr;
    KernelMessageFn message = nullptr;
    KernelProgressFn progress = nullptr;
    void* unused[3] = {nullptr, nullptr, nullptr};  // always null
};

// Derived and working values of a job.
struct KernelWork {
    double box[6] = {};    // tool-position limits: x, y, z min, then x, y, z max
    double outer[6] = {};  // model extents widened by the margin
    double depthStep = 0;
    int32_t depthPassCount = 0;
    double flatRadius = 0;
    double effCornerRadius = 0;
    double effRadius = 0;
    double largestStock = 0;  // of the contain_surf and surface models, at least 0
    int16_t direction = 0;    // 0 along X, 1 along Y, 3 at an angle, 4 along a polyline
    double angle = 0;         // degrees
    double rot[4] = {1, 0, 0, 1};  // cos, sin, -sin, cos
    int16_t sectionsPerStep = 0;
    double pitch = 0;
    double minPitch = 0;
    double scallopHeight = 0;
    double recutAngle = 0;    // radians
    uint8_t zLevelVarStep = 0;
    uint8_t restWritePhase = 0;
    int32_t crossPassIndex = 0;
    double clearanceHeight = 0;
    double clearPlane[6] = {};
    double approachPlane[6] = {};
    int32_t prevCutPlane = 0;  // crossing direction code
    double prevCutAngle = 0;   // degrees
    double crossAngle = 0;     // degrees
};

inline constexpr int kSectionSetCount = 6;

struct KernelJob {
    char head[256] = {};  // free text; the kernel neither fills nor reads it
    KernelLimits limits;
    MachParams params;
    KernelCallbacks callbacks;
    GeomIndex index;
    KernelError error;
    ProgressState progress;
    GeomModel* models = nullptr;  // kModelSlotCount slots
    SectionSet sections[kSectionSetCount];  // pairs (main, crossing) for slots 0, 1, 2
    KernelWork work;
    // Folder of the job's own files: the kernel's temporary files go there, never into the
    // process's current folder, so jobs in different folders cannot collide.
    char folder[256] = ".";
    bool modelsPrepared = false;
};

// Creation and release.
KernelJob* CreateKernelJob();
int FreeKernelJob(KernelJob* job);
int InitKernelCallbacks(KernelCallbacks* callbacks);
int CopyKernelCallbacks(KernelCallbacks* destination, const KernelCallbacks* source);
void InitProgressState(ProgressState* state);
// Sets the folder of the job's files from the path of one of them (its folder part; "." when
// it has none). -1 when the folder does not fit in 255 bytes.
int SetJobFolderFromPath(KernelJob* job, const char* path);

// Member accessors.
KernelLimits* GetJobLimits(KernelJob* job);
MachParams* GetJobParams(KernelJob* job);
KernelCallbacks* GetJobCallbacks(KernelJob* job);
GeomIndex* GetJobIndex(KernelJob* job);
int32_t* GetJobErrorCode(KernelJob* job);
ProgressState* GetJobProgress(KernelJob* job);
GeomModel* GetJobModels(KernelJob* job);
SectionSet* GetJobSectionSets(KernelJob* job);
KernelWork* GetJobWork(KernelJob* job);
int SetJobLimits(KernelJob* job, const KernelLimits* limits);
int SetJobParams(KernelJob* job, const MachParams* params);
int SetJobCallbacks(KernelJob* job, const KernelCallbacks* callbacks);
int SetJobIndex(KernelJob* job, const GeomIndex* index);

// Makes the job's records the current ones; 0.
int BindKernelJob(KernelJob* job);
// Access points of the current job (null when no job is bound).
KernelJob* CurrentKernelJob();
KernelLimits* CurrentLimits();
MachParams* CurrentParams();
KernelCallbacks* CurrentCallbacks();
ProgressState* CurrentProgress();
GeomModel* CurrentModels();     // kModelSlotCount slots
SectionSet* CurrentSectionSets();
KernelWork* CurrentWork();
// Gives the calling thread its own working values and progress record (null: the job's).
void BindWorkerState(KernelWork* work, ProgressState* progress);
// Path of a temporary file of the current job: the file-name part of `name` inside the job's
// folder (the process's current folder only when no job is bound). -1 when `name` has no
// file-name part or the result does not fit in `size` bytes.
int KernelJobFilePath(const char* name, char* out, int size);

// Model preparation: fills the nine model slots from the index, loads, transforms and bounds
// their elements, opens the store files with SaveTessel, and sets the largest stock. Runs
// once per job; a second call returns 0 and changes nothing.
int PrepareModels(KernelJob* job);
int PrepareKernelModels(KernelJob* job);
// Tessellates every surface of a slot (releasing each grid right after with MemTessel > 0).
int TessellateModel(KernelJob* job, int slot);
// PrepareModels, then TessellateModel for slots 0, 1 and 2.
int PrepareAndTessellateModels(KernelJob* job);

// The dispatcher's derivation step and the phase weights of the selected strategy, both on
// the current job.
void DeriveKernelWorkValues();
void SetProgressPhases();

}  // namespace kernel
