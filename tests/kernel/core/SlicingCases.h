#pragma once
// The tools and the slicing of the property tests that slice a whole model (a mesh, a
// tessellated surface) and check every profile against points of the model.
#include <cstdint>

#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/SectionSlicing.h"

namespace kernel::testing {

struct ToolCase {
    const char* name;
    int16_t type;
    double diam, corn;
};

// A ball, a flat and a corner-radius tool, all 6 mm across.
inline const ToolCase kSlicingTools[] = {{"ball", 0, 6, 3}, {"flat", 2, 6, 0}, {"corner", 1, 6, 1}};

// Binds `job` with `tool` (chordal tolerance 0.01 mm) and computes its sections 1 mm apart
// along `direction` (3: turned by 30 degrees), as ComputeSections answers. The sections are
// then CurrentDirectionSet(2), their plane CurrentWork()'s.
inline int SliceWith(KernelJob* job, const ToolCase& tool, int direction) {
    job->params.Type = tool.type;
    job->params.Diam = tool.diam;
    job->params.Corn = tool.corn;
    job->params.CHTol = 0.01;
    job->params.StepOver = 1;
    BindKernelJob(job);
    DeriveKernelWorkValues();
    KernelWork* w = CurrentWork();
    w->pitch = 1;
    w->direction = int16_t(direction);
    w->angle = direction == 3 ? 30 : 0;
    SetSectionDirection();
    return ComputeSections(false);
}

}  // namespace kernel::testing
