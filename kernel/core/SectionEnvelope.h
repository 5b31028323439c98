#pragma once
// Upper-envelope insertion: merges one straight segment into a section profile so that the
// profile stays the upper envelope of everything inserted so far.
#include "kernel/core/SectionSet.h"

namespace kernel {

// endA and endB: abscissa, plane position (unused), height. Their abscissas serve as working
// storage and may change. 0, or -70 when the point array cannot grow.
int InsertEnvelopeSegment(SectionProfile* profile, double* endA, double* endB, const ProfilePoint& attributes);

// Where the segment A->B crosses the edge S->W in the (x, z) plane; each argument is (x, z).
void ComputeSegmentCrossing(const double* a, const double* b, const double* s, const double* w, double* x, double* z);

}  // namespace kernel
