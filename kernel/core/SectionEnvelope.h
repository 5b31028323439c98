#pragma once
// Upper-envelope insertion: merges one straight segment into a section profile so that the
// profile stays the upper envelope of everything inserted so far.
#include <cstdint>

#include "kernel/core/SectionSet.h"

namespace kernel {

// endA and endB: abscissa, plane position (unused), height. Their abscissas serve as working
// storage and may change. 0, or -70 when the point array cannot grow.
int InsertEnvelopeSegment(SectionProfile* profile, double* endA, double* endB, const ProfilePoint& attributes);

// Where the segment A->B crosses the edge S->W in the (x, z) plane; each argument is (x, z).
void ComputeSegmentCrossing(const double* a, const double* b, const double* s, const double* w, double* x, double* z);

// The point after which an insertion starting at abscissa x would begin: the last point,
// walking from the head, whose abscissa lies left of x by more than 0.0001 (the head when
// none does); -1 for a profile without points.
int32_t ProfilePointBefore(SectionProfile* profile, double x);

// Abscissa index of a profile (kept by InsertEnvelopeSegment, fed by the point operations).
// Drop: forget it (rebuilt on the next insertion); Free: release its memory.
void DropProfileIndex(SectionProfile* profile);
void FreeProfileIndex(SectionProfile* profile);
void NoteProfileIndexInsert(SectionProfile* profile, double x);
void NoteProfileIndexRemoval(SectionProfile* profile, int32_t slot);

}  // namespace kernel
