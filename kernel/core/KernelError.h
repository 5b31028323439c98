#pragma once
// The kernel's error record and its error codes. Every failing kernel operation records its
// code once with SetKernelError (and, for files, the path and the offending line) and
// returns it; callers pass the code upwards unchanged.
#include <cstdint>
#include <initializer_list>

namespace kernel {

inline constexpr int kKernelErrArgs = -1;        // bad arguments, no job, evaluation impossible
inline constexpr int kKernelErrOpen = -2;        // a file could not be opened (path kept)
inline constexpr int kKernelErrWrite = -4;       // a binary write or rewrite was short
inline constexpr int kKernelErrSyntax = -5;      // syntax error, bad value, short read
// A parameter value the kernel cannot work with (tool, tolerance, step, a key outside its
// table); the line names the key and its value.
inline constexpr int kKernelErrParamValue = -6;
inline constexpr int kKernelErrMemory = -70;     // out of memory
// The clearance height lies below the highest point of the model inside the machining limits
// plus the tool's corner radius; the line names the key and both heights.
inline constexpr int kKernelErrClearance = -86;
// ClearPlaneType / ApproachPlaneType 2 without a usable model: none, or one whose plane normal
// has no Z component (the plane gives no height).
inline constexpr int kKernelErrClearPlane = -87;
inline constexpr int kKernelErrApproachPlane = -88;
// The strategy that the parameters select is not built into this program.
inline constexpr int kKernelErrNotAvailable = -99;

struct KernelError {
    int32_t code = 0;
    char fileName[256] = {};
    char line[256] = {};
    // The numbers behind a refused value, so that the caller can tell the user what to change:
    // kKernelErrParamValue {the key's value}; kKernelErrClearance {the clearance height, the
    // highest point of the model within the tool's reach, the stock left on it, the tool's
    // corner radius}.
    double values[4] = {};
    int32_t valueCount = 0;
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
// The error of the last job that ended (code, file and line), kept after the job's own record
// is freed so that the caller can tell the user which key or file failed.
void KeepLastJobError(const KernelError& error);
const KernelError& LastJobError();
// Records a refused parameter: the code, and as the line the key followed by `detail`; the
// numbers behind the refusal, when given, go to `values` (at most four).
int SetKernelParamError(int code, const char* key, const char* detail, std::initializer_list<double> values = {});

}  // namespace kernel
