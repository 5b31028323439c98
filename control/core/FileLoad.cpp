#include "control/core/FileLoad.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "control/core/NcErrors.h"
#include "platform/base/FileAccess.h"

namespace control {

namespace {

constexpr size_t kReadBlock = 32768;

struct FileCloser {
    std::FILE* f;
    ~FileCloser() { if (f) std::fclose(f); }
};

}  // namespace

void AppendText(char* destination, const char* text) {
    std::memcpy(destination, text, std::strlen(text) + 1);
}

int LoadFileToMemory(const std::string& path, int32_t* size, std::vector<uint8_t>& block,
                     const char* appendText) {
    block.clear();
    // Sizes are 32-bit throughout the core: a larger file cannot be held. The guarded open
    // refuses folders, FIFOs and devices without blocking on them.
    platform::OpenStatus status = platform::OpenStatus::Ok;
    FileCloser file{platform::OpenStreamForReading(
        path, uint64_t(std::numeric_limits<int32_t>::max()), &status)};
    if (!file.f) {
        switch (status) {
        case platform::OpenStatus::Missing: return NcErrFileNotFound;
        case platform::OpenStatus::TooLarge: return NcErrMemory;
        default: return NcErrFileOpen;
        }
    }
    struct stat st {};
    if (::fstat(::fileno(file.f), &st) != 0) return NcErrFileOpen;
    if (st.st_size == 0) return NcErrFileAccess;
    const size_t fileSize = size_t(st.st_size);
    if (size) *size = int32_t(fileSize);
    const size_t extra = appendText ? std::strlen(appendText) + 1 : 0;
    try {
        block.resize(fileSize + extra);
    } catch (const std::bad_alloc&) {
        return NcErrMemory;
    }

    // All full blocks in one read, then the rest.
    const size_t full = fileSize / kReadBlock * kReadBlock;
    const size_t parts[2] = {full, fileSize - full};
    size_t done = 0;
    for (size_t want : parts) {
        if (want == 0) continue;
        const size_t got = std::fread(block.data() + done, 1, want, file.f);
        done += got;
        // A file that shrank since its status was taken ends early: that is not an error,
        // but only the bytes read are kept.
        if (got < want) {
            if (!std::feof(file.f)) { block.resize(done); return NcErrFileRead; }
            break;
        }
    }
    if (done < fileSize) {
        block.resize(done);
        if (size) *size = int32_t(done);
    }
    if (appendText) {
        block.resize(done + extra);
        AppendText(reinterpret_cast<char*>(block.data() + done), appendText);
    }
    return 0;
}

}  // namespace control
