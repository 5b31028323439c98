#include "control/sim/cl/KitInputFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <latch>
#include <thread>
#include <utility>

#include "control/sim/cl/KitAptReader.h"
#include "control/sim/cl/KitClReader.h"
#include "control/sim/cl/KitIsoAhead.h"
#include "control/sim/cl/KitIsoReader.h"
#include "control/sim/cl/KitPrefault.h"

namespace control::sim {

namespace {

// A program's bytes may be read by the read-ahead worker: it is stopped before they are loaded
// again, released or, at exit, destroyed.
struct InputData {
    InputFileData levels[kInputLevels];
    ~InputData() { IsoAheadStop(); }
};
InputData gInputData;

// From this length a file is read in parts at once: the fresh pages of a program of tens of
// megabytes are then faulted in, and its bytes copied, by several threads.
constexpr std::size_t kInputSplitBytes = std::size_t(4) << 20;
constexpr int kInputLoadParts = 4;

// Reads up to `n` bytes at `offset` into `to`; stops at the end of the file or at an error.
std::size_t ReadAt(int fd, char* to, std::size_t n, off_t offset) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, to + got, n - got, offset + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// Reads the `room` bytes the file's length promises (one more than expected shows whether it
// ends there) in parts on several threads, with what one sequential read would have given: the
// bytes up to the first end or error. Returns the bytes read and whether the reading is over;
// when it is not, the file's offset is left after them for the sequential reading to go on.
// Nothing is read (0, not over) when the file is not read from its beginning.
std::size_t LoadInParts(int fd, std::string& bytes, std::size_t room, bool& over) {
    over = false;
    if (::lseek(fd, 0, SEEK_CUR) != 0) return 0;
    bytes.reserve(room);  // taken whole now: the sizing below then neither moves nor throws
    char* const buffer = bytes.data();
    std::size_t begin[kInputLoadParts + 1];
    std::size_t got[kInputLoadParts] = {};
    for (int k = 0; k <= kInputLoadParts; ++k) begin[k] = room / kInputLoadParts * k;
    begin[kInputLoadParts] = room;
    const auto readPart = [&](int k) { got[k] = ReadAt(fd, buffer + begin[k], begin[k + 1] - begin[k], static_cast<off_t>(begin[k])); };
    // A part is read by whichever thread takes it first: this one does not sit idle while a
    // helper waits for a processor, and reads a part itself when no thread is to be had.
    std::atomic<bool> taken[kInputLoadParts] = {};
    const auto take = [&](int k) { return !taken[k].exchange(true); };
    std::latch sized(1);
    std::thread helpers[kInputLoadParts];
    for (int k = 1; k < kInputLoadParts; ++k) {
        try {
            helpers[k] = std::thread([&, k] {
                if (!take(k)) return;
                // Brought in alongside the first part, then read into once zero-filled.
                KitPrefaultNow(buffer + begin[k], begin[k + 1] - begin[k]);
                sized.wait();
                readPart(k);
            });
        } catch (...) {
            // No thread to be had (no system resources, or no memory for its state): its part
            // is left to this one.
        }
    }
    // Asking for the pages in one go costs less than faulting them in one by one.
    KitPrefaultNow(buffer, begin[1]);
    bytes.resize(room);
    sized.count_down();
    for (int k = 0; k < kInputLoadParts; ++k)
        if (take(k)) readPart(k);
    for (std::thread& helper : helpers)
        if (helper.joinable()) helper.join();
    std::size_t size = 0;
    for (int k = 0; k < kInputLoadParts && !over; ++k) {
        size += got[k];
        over = got[k] < begin[k + 1] - begin[k];
    }
    ::lseek(fd, static_cast<off_t>(size), SEEK_SET);
    return size;
}

}  // namespace

namespace detail {
InputFileData* const gInputLevelData = gInputData.levels;
}

bool InputReadWhole(int fd, std::size_t expected, std::size_t limit, std::string& bytes) {
    bytes.clear();
    if (fd < 0) return false;
    expected = std::min(expected, limit);
    std::size_t size = 0;
    bool over = false;
    if (expected >= kInputSplitBytes) size = LoadInParts(fd, bytes, std::min(expected + 1, limit), over);
    while (!over) {
        if (size == bytes.size()) {
            if (size >= limit) break;
            // One byte beyond the expected length shows whether the file ends there.
            const std::size_t room = size < expected ? expected + 1 : size + (size < 65536 ? 65536 : size);
            bytes.resize(std::min(room, limit));
        }
        const ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    bytes.resize(size);
    return true;
}

bool InputDataLoad(InputLevel& level) {
    InputFileData* data = InputDataOf(level);
    if (data == nullptr || level.file == nullptr) return false;
    IsoAheadForget(*data);
    data->bytes.clear();
    data->cursor = 0;
    const int fd = ::fileno(level.file);
    // Sized once from the file's length and read straight into place: a program of tens of
    // megabytes is neither copied through a chunk nor moved as the text grows. The open refused
    // anything above the input cap; a file that grew since is still cut there.
    struct stat info {};
    std::size_t expected = 0;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        expected = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), kInputFileMaxBytes));
    return InputReadWhole(fd, expected, static_cast<std::size_t>(kInputFileMaxBytes), data->bytes);
}

void InputDataRelease(InputLevel& level) {
    if (InputFileData* data = InputDataOf(level); data != nullptr) {
        IsoAheadForget(*data);
        // Tens of megabytes take milliseconds to unmap: not on the thread running the program.
        KitDisposeLater(std::move(data->bytes));
        data->cursor = 0;
    }
}

std::int32_t InputInnermostFileLevel() {
    for (std::int32_t l = KitInputLevel < kInputLevels ? KitInputLevel : kInputLevels - 1; l >= 0; --l)
        if (KitInputLevels[l].kind != kInputMacro && KitInputLevels[l].file != nullptr) return l;
    return -1;
}

std::int32_t InputTell(std::int32_t level) {
    const InputFileData* data = InputDataAt(level);
    if (data == nullptr || KitInputLevels[level].file == nullptr) return -1;
    return static_cast<std::int32_t>(data->cursor);
}

void InputSeek(std::int32_t level, std::int32_t offset) {
    InputFileData* data = InputDataAt(level);
    if (data == nullptr || KitInputLevels[level].file == nullptr) return;
    data->cursor = offset < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(offset), data->bytes.size());
}

void InputRegisterReaders() {
    InputSetReader(kInputClFile, ClFileReader());
    InputSetReader(kInputApt, AptTextReader());
    InputSetReader(kInputNcTape, IsoProgramReader());
}

}  // namespace control::sim
