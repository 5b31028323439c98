/*
 * Sets two malloc thresholds, where the C library defines them.
 */
#include "platform/base/HeapTuning.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace platform {

void KeepFreedHeapMemory()
{
#if defined(M_TRIM_THRESHOLD) && defined(M_MMAP_THRESHOLD)
    // The static's initialiser runs once, even with concurrent callers.
    static const bool done = [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        return true;
    }();
    (void)done;
#endif
}

}  // namespace platform
