#pragma once
// Guarded file access at the file boundary.
//
// Every reader opens its file through OpenForReading: only a regular file is accepted (a FIFO
// with no writer would block the program for ever, a device may never end), and a file larger
// than the reader's own cap is refused before a byte of it is read.
//
// The temporary file of an atomic write carries a prefix of its own, so that a write killed
// half-way leaves a file that a later write in the same folder (or the next start of the
// program) recognises and removes once it is old enough not to belong to a live writer.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

enum class OpenStatus {
    Ok,
    Missing,     // no such file
    Unreadable,  // exists but cannot be opened or read
    NotRegular,  // a folder, FIFO, device or socket
    TooLarge,    // larger than the reader's cap
};

// Cap for readers that name none: far above any file of the suite, far below the memory.
constexpr uint64_t kDefaultReadCap = uint64_t(512) << 20;

// A read-only descriptor (close-on-exec) on a regular file of at most maxBytes, or -1 with
// the reason in *status. Opening never blocks, whatever the path names.
int OpenForReading(const std::string& path, uint64_t maxBytes, OpenStatus* status = nullptr);
// The same as a binary stdio stream (nullptr when refused).
std::FILE* OpenStreamForReading(const std::string& path, uint64_t maxBytes,
                                OpenStatus* status = nullptr);
// Reads the whole file. A file that grows past the cap while it is read is refused as well.
OpenStatus ReadWholeFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out);

// Prefix of every temporary file of an atomic write: ".zephan-tmp-<name>.XXXXXX".
constexpr const char kAtomicTempPrefix[] = ".zephan-tmp-";
// A mkstemp template for a temporary beside `target`, in the same folder.
std::string AtomicTempTemplate(const std::string& target);
// Removes the temporaries of atomic writes in `folder` (empty: the current folder) whose
// last change is older than maxAgeSeconds. Only regular files named by AtomicTempTemplate
// are touched; returns how many were removed.
int RemoveStaleTemporaries(const std::string& folder, int64_t maxAgeSeconds = 3600);
// The folder part of a path ("" for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace platform
