#pragma once
// Profile merges (one profile's edges inserted into another by upper envelope) and the
// clean-up of narrow artefacts left by the contact geometry of trimmed surfaces.
#include <cstdint>

#include "kernel/core/SectionSet.h"

namespace kernel {

int MergeSectionSetInto(SectionSet* from, SectionSet* into);
int MergeSectionSetRangeInto(SectionSet* from, SectionSet* into, int32_t first, int32_t end);
int MergeSectionProfileInto(const SectionProfile* from, SectionProfile* into);
int MergeSectionProfilesBothWays(SectionProfile* a, SectionProfile* b);
int InsertLevelSegment(SectionProfile* a, SectionProfile* b, double z);
int MergeEntityProfileInto(SectionProfile* into, const SectionProfile* scratch, int slot, int entity);
int MergeEntitySectionsInto(SectionSet* set, const SectionSet* scratchSet, int32_t first, int32_t end, int slot,
                            int entity);
void CleanSectionSetProfiles(SectionSet* set);
int CleanSectionProfile(SectionProfile* profile);
int RemoveCollinearPoints(SectionProfile* profile);
double ProfilePointLineDistance(const ProfilePoint& point, const ProfilePoint& a, const ProfilePoint& b);

}  // namespace kernel
