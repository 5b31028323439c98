#include "kernel/core/SectionSet.h"

namespace kernel {

void InitSectionSet(SectionSet* set) {
    if (!set) return;
    const int32_t slot = set->modelSlot;
    *set = SectionSet{};
    set->modelSlot = slot;
}

void FreeSectionSet(SectionSet* set) {
    // Nothing fills the sections yet: emptying the record is all there is to free.
    InitSectionSet(set);
}

}  // namespace kernel
