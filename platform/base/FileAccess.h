#pragma once
// Guarded file access at the file boundary.
//
// Every reader opens its file through OpenForReading: only a regular file is accepted (a FIFO
// with no writer would block the program for ever, a device may never end), and a file larger
// than the reader's own cap is refused before a byte of it is read.
//
// A file whose size or modification time changes while it is read is refused: what was read
// may mix two versions of it. Reading never takes more memory than the size the file had when
// it was opened, however fast it grows meanwhile.
//
// The temporary file of an atomic write carries a prefix of its own and the writer's process
// id, so that a write killed half-way leaves a file that a later write in the same folder (or
// the next start of the program) recognises and removes as soon as its writer is gone.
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
    Changed,     // written while it was read (its size, modification or change time moved)
};

// Cap for readers that name none: far above any file of the suite, far below the memory.
constexpr uint64_t kDefaultReadCap = uint64_t(512) << 20;

// A read-only descriptor (close-on-exec) on a regular file of at most maxBytes, or -1 with
// the reason in *status. Opening never blocks, whatever the path names.
int OpenForReading(const std::string& path, uint64_t maxBytes, OpenStatus* status = nullptr);
// The same as a binary stdio stream (nullptr when refused).
std::FILE* OpenStreamForReading(const std::string& path, uint64_t maxBytes,
                                OpenStatus* status = nullptr);
// Size and modification time of a file as read: two reads of the same version compare equal.
struct FileStamp {
    uint64_t size = 0;
    int64_t seconds = 0;
    long nanoseconds = 0;
    bool operator==(const FileStamp& o) const {
        return size == o.size && seconds == o.seconds && nanoseconds == o.nanoseconds;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// Reads the whole file. A file that changes while it is read is refused (Changed). When
// given, *stamp receives the version that was read.
OpenStatus ReadWholeFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out,
                         FileStamp* stamp = nullptr);

// Whether the file at `path` is still the version a read stamped: a content refused after the
// file moved on to another version was most likely caught half-written, and is told as changed
// while it was read.
bool FileIsStill(const std::string& path, const FileStamp& stamp);

// The French sentence that tells a user why `path` was refused with `status` by a reader whose
// cap is maxBytes (the size is then named); empty for Ok. Texts come from the registered
// string tables (ids kRefusalTextFirst + status), with the suite's own texts when a program
// registers none.
std::string RefusalReason(const std::string& path, OpenStatus status, uint64_t maxBytes);
constexpr uint32_t kRefusalTextFirst = 39900;
// A path refused as no regular file is told apart by what it names: a folder, a FIFO, a device,
// a loop of links, a socket (ids kNotRegularTextFirst + 0 to 4, in that order).
constexpr uint32_t kNotRegularTextFirst = 39910;
// Shorter than the layout of its format: the file holds sizeBytes, the format at least
// minimumBytes (id kShortFileText).
constexpr uint32_t kShortFileText = 39915;
std::string ShortFileReason(const std::string& path, uint64_t sizeBytes, uint64_t minimumBytes);
// `message` followed by the reason on a line of its own (the message alone for Ok).
std::string WithRefusalReason(const std::string& message, const std::string& path, OpenStatus status,
                              uint64_t maxBytes);

// Called by ReadWholeFile after each block it read (tests change the file there); nullptr
// for none.
using ReadObserver = void (*)(const std::string& path);
void SetReadObserver(ReadObserver observer);
// Readers that seek through a file instead of reading it whole call the observer so, once a
// part is read.
void NotifyReadObserver(const std::string& path);

// Asked by the atomic writes (WriteFileAtomic, the settings) before they put a new version of
// `path` in place; false makes that write fail as a full disk would, the old version staying.
// Tests cut a sequence of writes there; nullptr (the default) lets every write through.
using WriteGate = bool (*)(const std::string& path);
void SetWriteGate(WriteGate gate);
bool WriteAllowed(const std::string& path);

// Prefix of every temporary file of an atomic write: ".zephan-tmp.<pid>.<name>.XXXXXX", where
// pid is the writer's process.
constexpr const char kAtomicTempPrefix[] = ".zephan-tmp.";
// Prefix of the temporaries of earlier versions, which name no writer: ".zephan-tmp-<name>.XXXXXX".
constexpr const char kUnownedTempPrefix[] = ".zephan-tmp-";
// A mkstemp template for a temporary of this process beside `target`, in the same folder.
std::string AtomicTempTemplate(const std::string& target);
// Removes the temporaries of atomic writes in `folder` (empty: the current folder) that no
// running process owns: those whose writer is no longer running, whatever their age; those
// whose process id now belongs to a process started after their last change (the id was
// reused); and every other one once its last change is older than maxAgeSeconds. Only regular
// files with those names are touched; returns how many were removed.
int RemoveStaleTemporaries(const std::string& folder, int64_t maxAgeSeconds = 3600);
// The folder part of a path ("" for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace platform
