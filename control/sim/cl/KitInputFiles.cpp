#include "control/sim/cl/KitInputFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "control/sim/cl/KitAptReader.h"
#include "control/sim/cl/KitClReader.h"
#include "control/sim/cl/KitIsoAhead.h"
#include "control/sim/cl/KitIsoReader.h"

namespace control::sim {

namespace {

// A program's bytes may be read by the read-ahead worker: it is stopped before they are loaded
// again, released or, at exit, destroyed.
struct InputData {
    InputFileData levels[kInputLevels];
    ~InputData() { IsoAheadStop(); }
};
InputData gInputData;

}  // namespace

namespace detail {
InputFileData* const gInputLevelData = gInputData.levels;
}

bool InputDataLoad(InputLevel& level) {
    InputFileData* data = InputDataOf(level);
    if (data == nullptr || level.file == nullptr) return false;
    IsoAheadForget(*data);
    std::string& bytes = data->bytes;
    bytes.clear();
    data->cursor = 0;
    const int fd = ::fileno(level.file);
    if (fd < 0) return false;
    // Sized once from the file's length and read straight into place: a program of tens of
    // megabytes is neither copied through a chunk nor moved as the text grows. The open refused
    // anything above the input cap; a file that grew since is still cut there.
    struct stat info {};
    std::size_t expected = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        expected = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), kInputFileMaxBytes));
    std::size_t size = 0;
    for (;;) {
        if (size == bytes.size()) {
            if (size >= kInputFileMaxBytes) break;
            // One byte beyond the expected length shows whether the file ends there.
            const std::size_t room = size < expected ? expected + 1 : size + (size < 65536 ? 65536 : size);
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(room, kInputFileMaxBytes)));
        }
        const ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    bytes.resize(size);
    return true;
}

void InputDataRelease(InputLevel& level) {
    if (InputFileData* data = InputDataOf(level); data != nullptr) {
        IsoAheadForget(*data);
        std::string().swap(data->bytes);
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
