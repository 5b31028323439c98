#include "control/core/FileLoad.h"

#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <new>

#include "control/core/NcErrors.h"

namespace control {

void AppendText(char* destination, const char* text) {
    std::memcpy(destination, text, std::strlen(text) + 1);
}

int LoadFileToMemory(const std::string& path, int32_t* size, std::vector<uint8_t>& block,
                     const char* appendText, platform::OpenStatus* refusal) {
    block.clear();
    if (refusal) *refusal = platform::OpenStatus::Ok;
    // Sizes are 32-bit throughout the core: a larger file cannot be held.
    constexpr uint64_t kCap = uint64_t(std::numeric_limits<int32_t>::max());
    const size_t extra = appendText ? std::strlen(appendText) + 1 : 0;
    // Room for the text too, taken before the read so that appending it copies nothing.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        uint64_t(st.st_size) <= kCap) {
        try {
            block.reserve(size_t(st.st_size) + extra);
        } catch (const std::bad_alloc&) {
            return NcErrMemory;
        }
    }
    // The guarded read refuses folders, FIFOs and devices without blocking on them, and a file
    // that changes while it is read.
    const platform::OpenStatus status = platform::ReadWholeFile(path, kCap, block);
    if (refusal) *refusal = status;
    switch (status) {
    case platform::OpenStatus::Ok: break;
    case platform::OpenStatus::Missing: return NcErrFileNotFound;
    case platform::OpenStatus::TooLarge: return NcErrMemory;
    case platform::OpenStatus::Changed: return NcErrFileRead;
    default: return NcErrFileOpen;
    }
    if (block.empty()) return NcErrFileAccess;
    const size_t done = block.size();
    if (size) *size = int32_t(done);
    if (appendText) {
        try {
            block.resize(done + extra);
        } catch (const std::bad_alloc&) {
            block.clear();
            return NcErrMemory;
        }
        AppendText(reinterpret_cast<char*>(block.data() + done), appendText);
    }
    return 0;
}

}  // namespace control
