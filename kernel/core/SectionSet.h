#pragma once
// The section sets of a job: one per model pair and direction. Only the part of the record
// that the job context creates and frees lives here; the section engine fills the rest.
#include <cstdint>

namespace kernel {

struct SectionProfile;

struct SectionSet {
    int32_t allocated = 0;  // sections allocated
    int32_t count = 0;      // sections in use
    SectionProfile* sections = nullptr;
    int32_t modelSlot = 0;  // 0 rough, 1 containment, 2 surface
    int32_t direction = 0;  // direction code of its sections
    double angle = 0;       // degrees
    double bounds[4] = {0, 0, 0, 0};  // XY box of its sections: x min, y min, x max, y max
};

// No sections.
void InitSectionSet(SectionSet* set);
// Frees the sections and empties the set (the model slot is kept).
void FreeSectionSet(SectionSet* set);

}  // namespace kernel
