#pragma once
// How the process's heap treats the memory it frees, set once at start-up by the programs that
// offset contours.
//
//     int main(...) { platform::KeepFreedHeapMemory(); ... }

namespace platform {

// Pocketing offsets a region pass after pass, each pass allocating and freeing some tens of
// megabytes of working arrays. With the C library's defaults the freed memory at the top of the
// heap goes back to the system after each pass, and large arrays are mapped and unmapped on
// every allocation, so the next pass pays a page fault for every page it touches again, which
// costs more than the geometry itself. This keeps up to 64 MB of freed memory in the heap and
// takes blocks up to 32 MB from the heap rather than from fresh mappings. A process-wide
// setting: call it from main, before other threads start; later calls change nothing. Does
// nothing where the C library offers no such setting.
void KeepFreedHeapMemory();

}  // namespace platform
