/*
 * Collects toolpath operations one at a time, turns them into polylines on disk with an optional
 * second file of plunge points, and reads a finished toolpath file back. The writer state is one
 * static record, so SetToolpathOutput must come first, then WriteToolpathOutput with open, feed
 * kinds and points, and close. Points wait in memory until the feed kind changes or the output
 * closes, because a polyline starts with its point count. A negative result from an operation
 * releases the files and the buffer. The readers take the same two layouts and check each count
 * before allocating for it.
 */
#include "kernel/core/ToolpathOutput.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelTextFile.h"
#include "platform/base/Archive.h"
#include "platform/base/FileAccess.h"

namespace kernel {

namespace {

// The paths and the two flags are settings that outlast an output. The files, points and count
// belong to the open one and are reset by ReleaseOutput; a non-null file marks an output as open.
struct ToolpathWriter {
    bool text = false;
    bool plungeFile = false;
    char path[256] = {};
    char plungePath[256] = {};
    std::FILE* file = nullptr;
    std::FILE* plunge = nullptr;
    std::vector<double> points;  // capacity in points = points.size() / 3
    int32_t count = 0;
    int32_t kind = 0;  // current feed kind; survives from one output to the next
};
ToolpathWriter g_writer;
// The file whose write failed when it is not the toolpath file.
const char* g_failedPath = nullptr;

constexpr int32_t kFirstCapacity = 1000;

// Releases the buffer and closes both files; false when a close failed (the data buffered
// in the stream did not reach the disk).
bool ReleaseOutput() {
    // Swapping with a temporary gives the memory back, which clear() need not do. AppendPoint
    // takes its capacity from the vector's size, so that falls to 0 together with count.
    std::vector<double>().swap(g_writer.points);
    g_writer.count = 0;
    bool ok = true;
    // The second file is closed even when the first close fails. A handle is invalid after fclose
    // whatever it returned, so both are set to null.
    if (g_writer.file && std::fclose(g_writer.file) != 0) ok = false;
    if (g_writer.plunge && std::fclose(g_writer.plunge) != 0) ok = false;
    g_writer.file = nullptr;
    g_writer.plunge = nullptr;
    return ok;
}

int CopyPath(char* dst, const char* src) {
    if (!src) return -1;
    std::size_t n = std::strlen(src);
    // 255 characters and the terminator exactly fill the 256-byte arrays. A longer path is
    // refused, not cut, since a cut path would name another file.
    if (n > 255) return -1;
    std::memcpy(dst, src, n + 1);
    return 0;
}

// Writes the buffered points [0, n) as one polyline of the current kind.
int WritePolyline(int32_t n) {
    if (!g_writer.file) return kKernelErrWrite;
    const double* p = g_writer.points.data();
    if (g_writer.text) {
        std::string out;
        out.reserve(size_t(n) * 40 + 16);
        AppendInt(out, n);
        out += ' ';
        // The file numbers kinds from 1, the writer from 0: two points of kind 1 start with the
        // line "2 2".
        AppendInt(out, g_writer.kind + 1);
        out += '\n';
        for (int32_t i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k) {
                if (k) out += ' ';
                AppendFixed(out, p[size_t(i) * 3 + k], 4);
            }
            out += '\n';
        }
        // A short text write would leave a truncated toolpath that reads as complete.
        return WriteTextCrLf(g_writer.file, out) ? 0 : kKernelErrWrite;
    }
    // The binary form is the count and the kind, then three doubles per point, without header or
    // separator; ReadBinaryToolpath relies on this order.
    platform::Archive head;
    head.WriteInt32(n);
    head.WriteInt32(g_writer.kind + 1);
    if (std::fwrite(head.Bytes().data(), 1, head.Size(), g_writer.file) != head.Size()) return kKernelErrWrite;
    platform::Archive body;
    for (size_t i = 0; i < size_t(n) * 3; ++i) body.WriteDouble(p[i]);
    if (std::fwrite(body.Bytes().data(), 1, body.Size(), g_writer.file) != body.Size()) return kKernelErrWrite;
    return 0;
}

int OpenOutput() {
    // Closes whatever is still open; points of an output that was never closed are dropped here,
    // not written.
    ReleaseOutput();
    // Binary mode is used for text as well, so that the C library does not translate the line ends
    // a second time.
    g_writer.file = std::fopen(g_writer.path, "wb");
    if (!g_writer.file) {
        SetKernelErrorFile(g_writer.path);
        return SetKernelError(kKernelErrOpen);
    }
    if (g_writer.text) {
        std::string head = "# ";
        head += g_writer.path;
        head += '\n';
        if (!WriteTextCrLf(g_writer.file, head)) return kKernelErrWrite;
    }
    if (g_writer.plungeFile) {
        g_writer.plunge = std::fopen(g_writer.plungePath, "wb");
        if (!g_writer.plunge) {
            SetKernelErrorFile(g_writer.plungePath);
            return SetKernelError(kKernelErrOpen);
        }
        std::string head = "# ";
        head += g_writer.plungePath;
        head += "\nPLUNGEPOINT\n";
        if (!WriteTextCrLf(g_writer.plunge, head)) {
            g_failedPath = g_writer.plungePath;
            return kKernelErrWrite;
        }
    }
    try {
        g_writer.points.assign(size_t(kFirstCapacity) * 3, 0.0);
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    g_writer.count = 0;
    return 0;
}

int AppendPoint(const double point[3]) {
    if (!g_writer.file) return 0;  // no open output: nothing to collect
    size_t capacity = g_writer.points.size() / 3;
    if (size_t(g_writer.count) >= capacity) {
        // Keeps the doubled capacity within int32_t, the type of count. The buffer grows from 1000
        // points to 2000, 4000 and so on, and the last size reached this way is 2097152000.
        if (capacity >= size_t(INT32_MAX) / 2) return SetKernelError(kKernelErrMemory);
        try {
            g_writer.points.resize((capacity ? capacity * 2 : kFirstCapacity) * 3);
        } catch (const std::bad_alloc&) {
            return SetKernelError(kKernelErrMemory);
        }
    }
    double* dst = &g_writer.points[size_t(g_writer.count) * 3];
    dst[0] = point ? point[0] : 0;
    dst[1] = point ? point[1] : 0;
    dst[2] = point ? point[2] : 0;
    ++g_writer.count;
    return 0;
}

int ChangeKind(int32_t kind) {
    if (kind == g_writer.kind) return 0;
    // The collected points are written while g_writer.kind still holds the old kind. With A, B and
    // C collected, a change writes A B C and keeps C, so the two polylines touch. A single point
    // is too short for a polyline and simply passes to the new kind.
    if (g_writer.count >= 2) {
        if (int rc = WritePolyline(g_writer.count); rc < 0) return rc;
        // The joint point starts the next polyline.
        std::memmove(g_writer.points.data(), &g_writer.points[size_t(g_writer.count - 1) * 3], 3 * sizeof(double));
        g_writer.count = 1;
    }
    g_writer.kind = kind;
    return 0;
}

// Plunge points bypass the polyline buffer: each goes out at once as a line with arg first, then
// x, y and z. Without a plunge file the call succeeds and does nothing.
int WritePlungePoint(const double point[3], int32_t arg) {
    if (!g_writer.plunge || !point) return 0;
    std::string line;
    AppendInt(line, arg);
    for (int k = 0; k < 3; ++k) {
        line += ' ';
        AppendFixed(line, point[k], 5);
    }
    line += '\n';
    if (!WriteTextCrLf(g_writer.plunge, line)) {
        g_failedPath = g_writer.plungePath;
        return kKernelErrWrite;
    }
    return 0;
}

}  // namespace

int SetToolpathOutput(const char* toolpathPath, bool text, bool plungeFile) {
    // Both paths are built in local arrays first, so a refused path leaves the previous settings
    // untouched.
    char path[256], plunge[256];
    if (CopyPath(path, toolpathPath) < 0) return -1;
    if (ToolpathPlungePath(toolpathPath, plunge, sizeof plunge) < 0) return -1;
    std::memcpy(g_writer.path, path, sizeof path);
    std::memcpy(g_writer.plungePath, plunge, sizeof plunge);
    // WritePolyline looks at this flag for each polyline, so changing it between open and close
    // would mix both forms in one file.
    g_writer.text = text;
    g_writer.plungeFile = plungeFile;
    return 0;
}

int ToolpathPlungePath(const char* toolpathPath, char* out, int size) {
    if (!toolpathPath || !out || size <= 0) return -1;
    std::string path = toolpathPath;
    // Only a dot of the file name starts an extension; a dot in a folder name is kept.
    std::size_t slash = path.find_last_of("/\\");
    std::size_t dot = path.find_last_of('.');
    // "part.nc" gives "part.aux", while "jobs.v2/part" has its last dot before the slash and gives
    // "jobs.v2/part.aux".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
    path += ".aux";
    if (path.size() + 1 > size_t(size)) return -1;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

const char* ToolpathOutputPath() { return g_writer.path; }
const char* ToolpathPlungePointPath() { return g_writer.plungePath; }

int WriteToolpathOutput(const double point[3], int32_t arg, int32_t op) {
    int rc = 0;
    g_failedPath = nullptr;
    switch (op) {
    case kOutputOpen: rc = OpenOutput(); break;
    case kOutputClose:
        // A polyline needs two points, so a lone point left at the end is not written.
        if (g_writer.file && g_writer.count > 1) rc = WritePolyline(g_writer.count);
        break;
    case kOutputFeedKind: rc = ChangeKind(arg); break;
    case kOutputPoint: rc = AppendPoint(point); break;
    case kOutputPlungePoint: rc = WritePlungePoint(point, arg); break;
    default: break;  // separators, markers and unknown operations change nothing
    }
    // Any failure ends the output. Later points then find no open file and return 0, so the caller
    // has to stop at the first negative code.
    if (rc < 0 || op == kOutputClose) {
        // A failed close becomes a write error only when nothing failed earlier; the first error
        // is the one reported.
        if (!ReleaseOutput() && rc == 0) rc = kKernelErrWrite;
    }
    // Write errors are registered here, in one place, because the helpers only return the code;
    // open and memory errors were registered where they arose.
    if (rc == kKernelErrWrite) {
        SetKernelErrorFile(g_failedPath ? g_failedPath : g_writer.path);
        SetKernelError(rc);
    }
    return rc;
}

namespace {

bool ValidKind(int32_t kind) { return kind >= 1 && kind <= 3; }

// The next line of `text` from `at` (without its LF or CR LF); false at the end.
bool NextLine(std::string_view text, size_t& at, std::string_view& line) {
    if (at >= text.size()) return false;
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // When the last line has no LF, this leaves `at` one past the size, so callers must clamp it
    // before subtracting.
    at = end + 1;
    return true;
}

// Reads `count` blank-separated numbers filling the whole line; false on anything else.
template <typename T>
bool ParseNumbers(std::string_view line, T* values, int count) {
    const char* p = line.data();
    const char* end = p + line.size();
    for (int k = 0; k < count; ++k) {
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped by
        // hand.
        if (p < end && *p == '+') ++p;
        const auto [next, ec] = std::from_chars(p, end, values[k]);
        if (ec != std::errc() || next == p) return false;
        p = next;
    }
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    return p == end;
}

int ReadTextToolpath(std::string_view text, std::vector<ToolpathPolyline>& out) {
    size_t at = 0;
    std::string_view line;
    // The header names the file: "# <path>".
    while (at < text.size() && text[at] == '#') NextLine(text, at, line);
    while (NextLine(text, at, line)) {
        // One extra blank line at the very end is tolerated. A blank line anywhere else reaches
        // ParseNumbers and is a syntax error.
        if (line.empty() && at >= text.size()) break;  // the final line end
        int32_t head[2] = {0, 0};
        if (!ParseNumbers(line, head, 2) || head[0] < 2 || !ValidKind(head[1])) return kKernelErrSyntax;
        // A point line holds at least "0 0 0" and its line end.
        if (uint64_t(head[0]) * 6 > text.size() - std::min(at, text.size())) return kKernelErrSyntax;
        ToolpathPolyline pl;
        pl.kind = head[1];
        pl.points.resize(size_t(head[0]) * 3);
        for (int32_t i = 0; i < head[0]; ++i)
            if (!NextLine(text, at, line) || !ParseNumbers(line, &pl.points[size_t(i) * 3], 3))
                return kKernelErrSyntax;
        out.push_back(std::move(pl));
    }
    return 0;
}

int ReadBinaryToolpath(const std::vector<uint8_t>& bytes, std::vector<ToolpathPolyline>& out) {
    platform::Archive ar(bytes.data(), bytes.size());
    while (ar.Remaining() > 0) {
        const int32_t n = ar.ReadInt32();
        const int32_t kind = ar.ReadInt32();
        // Three doubles take 24 bytes, so n = 2 needs 48 more. Checking before the resize keeps a
        // damaged count from asking for a huge allocation.
        if (ar.Failed() || n < 2 || !ValidKind(kind) || uint64_t(n) * 24 > ar.Remaining())
            return kKernelErrSyntax;
        ToolpathPolyline pl;
        pl.kind = kind;
        pl.points.resize(size_t(n) * 3);
        for (double& v : pl.points) v = ar.ReadDouble();
        out.push_back(std::move(pl));
    }
    return 0;
}

}  // namespace

int ReadToolpathFile(const char* path, bool text, std::vector<ToolpathPolyline>& out) {
    out.clear();
    std::vector<uint8_t> bytes;
    if (!path || platform::ReadWholeFile(path, kToolpathMaxBytes, bytes) != platform::OpenStatus::Ok) {
        if (path) SetKernelErrorFile(path);
        return SetKernelError(kKernelErrOpen);
    }
    int rc = 0;
    try {
        rc = text ? ReadTextToolpath(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out)
                  : ReadBinaryToolpath(bytes, out);
    } catch (const std::bad_alloc&) {
        rc = kKernelErrMemory;
    }
    // Polylines read before the damage are dropped too, so the caller gets either the whole file
    // or nothing.
    if (rc < 0) {
        out.clear();
        SetKernelErrorFile(path);
        return SetKernelError(rc);
    }
    return 0;
}

}  // namespace kernel
