#include "kernel/core/BoundaryContacts.h"
namespace kernel {
int SliceGridBoundaries(SectionSet*, const SurfaceContactInput&) { return 0; }
int SliceTrimBoundaries(SectionSet*, const SurfaceContactInput&) { return 0; }
}
