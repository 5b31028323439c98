#include "kernel/core/FaceContacts.h"
namespace kernel {
int SliceGridSurface(SectionSet*, const SurfaceContactInput&) { return 0; }
}
