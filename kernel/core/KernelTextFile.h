#pragma once
// Line reader of the kernel's text files. Lines are at most kKernelLineMax bytes without
// their line end (LF or CR LF); a longer line is an error, never split or truncated silently.
// File offsets are byte positions, so an element can be found again by seeking.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/base/FileAccess.h"

namespace kernel {

inline constexpr int kKernelLineMax = 255;
// Default cap of a kernel text file: a large model's geometry is a few hundred megabytes.
inline constexpr uint64_t kKernelTextFileMaxBytes = uint64_t(1) << 30;

class KernelTextFile {
public:
    KernelTextFile() = default;
    KernelTextFile(const KernelTextFile&) = delete;
    KernelTextFile& operator=(const KernelTextFile&) = delete;
    ~KernelTextFile() { Close(); }

    // Opens a regular file of at most maxBytes (anything else, a FIFO or a device among them,
    // is refused without waiting).
    bool Open(const char* path, uint64_t maxBytes = kKernelTextFileMaxBytes);
    void Close();
    // 1: a line was read; 0: end of file; -5: the line is too long (Line() holds its start).
    int ReadLine();
    const char* Line() const { return line_; }
    // Offset of the start of the line just read, and of the next line.
    int64_t LineOffset() const { return lineOffset_; }
    int64_t Offset() const { return offset_; }
    bool Seek(int64_t offset);
    // The version opened (size and modification time), and whether the file has been
    // rewritten or has grown since: what was read may then mix two versions of it.
    const platform::FileStamp& Opened() const { return opened_; }
    bool ChangedSinceOpened() const;

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    platform::FileStamp opened_;
    char line_[kKernelLineMax + 3] = {};
    int64_t lineOffset_ = 0;
    int64_t offset_ = 0;
};

// The reason a kernel file changed while it was read, kept as the error's line.
void SetKernelErrorChanged(const char* path);

// Lines that the readers skip: empty, or starting with "#", a space or a carriage return.
inline bool IsSkippedLine(const char* line) {
    return line[0] == '\0' || line[0] == '#' || line[0] == ' ' || line[0] == '\r';
}

// True when `line` starts with `prefix`.
bool StartsWith(const char* line, const char* prefix);

}  // namespace kernel

#include <string>

namespace kernel {

// printf "%.Nf" without the locale (a host program may have switched LC_NUMERIC to a comma).
void AppendFixed(std::string& out, double value, int decimals);
void AppendInt(std::string& out, int64_t value);
// Writes `text` to the file with every "\n" written as CR LF (the files are shared with
// Windows-era peers). Returns false on a short write.
bool WriteTextCrLf(std::FILE* file, const std::string& text);

}  // namespace kernel
