#pragma once
// The kernel's error record and its error codes. Every failing kernel operation records its
// code once with SetKernelError (and, for files, the path and the offending line) and
// returns it; callers pass the code upwards unchanged.
#include <cstdint>

namespace kernel {

inline constexpr int kKernelErrArgs = -1;        // bad arguments, no job, evaluation impossible
inline constexpr int kKernelErrOpen = -2;        // a file could not be opened (path kept)
inline constexpr int kKernelErrWrite = -4;       // a binary write or rewrite was short
inline constexpr int kKernelErrSyntax = -5;      // syntax error, bad value, short read
inline constexpr int kKernelErrMemory = -70;     // out of memory
inline constexpr int kKernelErrClearPlane = -87;     // ClearPlaneType 2 without a clear_plane model
inline constexpr int kKernelErrApproachPlane = -88;  // ApproachPlaneType 2 without an approach_plane model
// The strategy that the parameters select is not built into this program.
inline constexpr int kKernelErrNotAvailable = -99;

struct KernelError {
    int32_t code = 0;
    char fileName[256] = {};
    char line[256] = {};
};

// Stores the code in the current record (binding the static record first when none is bound)
// and returns it: `return SetKernelError(-5);`.
int SetKernelError(int code);
// Copies a path or a line into the current record (truncated to 255 bytes).
void SetKernelErrorFile(const char* text);
void SetKernelErrorLine(const char* text);
// Makes the record current (null: the static one) and clears it.
void BindKernelError(KernelError* record);
// Makes no record current.
void UnbindKernelError();
// Gives the calling thread its own error record (null: the shared one again).
void BindWorkerKernelError(KernelError* record);
// The current record, binding the static one first when none is bound.
KernelError* CurrentKernelError();

}  // namespace kernel
