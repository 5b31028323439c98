#pragma once
// Rest machining: the surface is sliced finely in two directions with the previous tool,
// and every tessellation cell (every facet side of a mesh) is marked machined when that
// tool's envelope touched it, rest needed when the envelope stayed above it next to a change
// of element, untouched when it was never reached. The surface is then sliced with the
// current tool in the main direction, and only the stretches over cells not confirmed
// machined are cut. The marks go through "mrdlrep.tmp" beside the job's files, which also
// holds the pieces of the optimised paths; the file is removed when the strategy ends.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "kernel/core/SectionSet.h"

namespace kernel {

inline constexpr char kRestFileName[] = "mrdlrep.tmp";

// The strategy (behind the core's RestMachining seam).
int RestMachiningImpl();
// Called by the slicer after it sliced sections [first, end) while the rest-write flag is set.
int RecordRestContactsImpl(SectionSet* set, int32_t first, int32_t end);
// Called by the slicer for each surface element before slicing it while the rest marks are
// applied.
int ApplyRestMarksImpl(int slot, int element);

int BuildRestPaths();
int EmitRestSection(SectionProfile* W);
int EndRestPath();

// The store entry of the point's element whose contact key equals the point's, marked
// touched; null when none.
ContactStoreEntry* FindContactEntry(SectionProfile* profile, const ProfilePoint& point);
bool RestGapAfter(const SectionProfile* profile, const ContactStoreEntry* entry, int32_t r);
bool RestGapBefore(const SectionProfile* profile, int32_t q, const ContactStoreEntry* entry);
int WriteRestRecords(const SectionProfile* profile);

// One contact record of the file: 9 bytes, little-endian.
struct RestRecord {
    int16_t element = 0;
    int16_t index = 0;
    int16_t row = 0;
    int16_t column = 0;
    uint8_t mark = 0;
};
int WriteRestRecord(std::FILE* f, const RestRecord& r);
bool ReadRestRecord(std::FILE* f, RestRecord* r);

// The strategy's open temporary file (null outside its phases).
std::FILE* RestFile();
// Puts an open file (null: none) in the place of the strategy's temporary file, as each phase
// does with the file it opens; the contact records are read from it afresh at the next marking.
void BindRestFile(std::FILE* f);

}  // namespace kernel
