#pragma once
// The default output of a kernel job: the toolpath file (text or binary) and, for roughing
// jobs, the plunge-point file beside it. One output at a time (process-wide state).
#include <cstdint>
#include <vector>

namespace kernel {

// Operations that the toolpath emitter sends to the output callback.
inline constexpr int32_t kOutputOpen = 0;
inline constexpr int32_t kOutputClose = 1;
inline constexpr int32_t kOutputFeedKind = 2;
inline constexpr int32_t kOutputSeparator = 3;
inline constexpr int32_t kOutputPoint = 4;
inline constexpr int32_t kOutputPlungePoint = 5;
inline constexpr int32_t kOutputMarker = 1000;

// Sets up the default writer for the next output: text or binary, with or without the
// plunge-point file, and the toolpath path (the plunge-point path is derived from it by
// ToolpathPlungePath). -1 when the path is null or does not fit in 255 bytes.
int SetToolpathOutput(const char* toolpathPath, bool text, bool plungeFile);
// The plunge-point path of a toolpath path: the file name's extension (if any) replaced by
// ".aux", in the same folder. -1 when the result does not fit in `size` bytes.
int ToolpathPlungePath(const char* toolpathPath, char* out, int size);
// Paths of the writer (for the job entry and for tests).
const char* ToolpathOutputPath();
const char* ToolpathPlungePointPath();

// The default output callback: 0 or a negative code (-2 open, -4 short write, -70 memory).
int WriteToolpathOutput(const double point[3], int32_t arg, int32_t op);


// One polyline of a toolpath file: its feed kind + 1 (1 rapid, 2 cutting, 3 plunge) and its
// points, x y z each.
struct ToolpathPolyline {
    int32_t kind = 0;
    std::vector<double> points;
};
// A toolpath file is refused above this size without being read.
inline constexpr uint64_t kToolpathMaxBytes = uint64_t(512) << 20;
// Reads a toolpath file back, in the form it was written (text or binary). 0; -2 when the
// path names no regular file within the cap; -5 when the file is damaged (a count beyond the
// bytes that remain, a polyline of fewer than two points, a kind other than 1 to 3, a line
// that is not numbers): `out` is then empty.
int ReadToolpathFile(const char* path, bool text, std::vector<ToolpathPolyline>& out);

}  // namespace kernel
