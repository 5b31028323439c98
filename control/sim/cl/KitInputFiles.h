#pragma once
// The bytes of each file input level, read whole when the level is opened, with the reading
// position its reader keeps. Readers work on these bytes only, so that no read passes the end
// of the file and an outer level resumes where it stopped once an inner one is popped.
#include <cstddef>
#include <cstdint>
#include <string>

#include "control/sim/cl/KitInput.h"

namespace control::sim {

struct InputFileData {
    std::string bytes;
    std::size_t cursor = 0;
};

namespace detail {
extern InputFileData* const gInputLevelData;
}

// The data of an input level (by its record), or of a level number; null outside the levels.
inline std::int32_t InputLevelIndex(const InputLevel& level) {
    const std::ptrdiff_t index = &level - KitInputLevels;
    return index >= 0 && index < kInputLevels ? static_cast<std::int32_t>(index) : -1;
}
inline InputFileData* InputDataAt(std::int32_t level) {
    return level >= 0 && level < kInputLevels ? &detail::gInputLevelData[level] : nullptr;
}
inline InputFileData* InputDataOf(const InputLevel& level) { return InputDataAt(InputLevelIndex(level)); }
// Reads the level's whole file into its data, from the start. false when it cannot be read.
bool InputDataLoad(InputLevel& level);
void InputDataRelease(InputLevel& level);
// Reads an open file from where it stands to its end, at most `limit` bytes, into `bytes`, sized
// for the `expected` length its size promised (the file may have grown or shrunk since). false
// without a file. Stops at the first error with the bytes read until then.
bool InputReadWhole(int fd, std::size_t expected, std::size_t limit, std::string& bytes);

// The innermost level that is a file (not a macro), or -1.
std::int32_t InputInnermostFileLevel();
// The reading offset of a level's file, -1 for a level without one; repositioning it (kept
// within the file) makes the next statement the one found there.
std::int32_t InputTell(std::int32_t level);
void InputSeek(std::int32_t level, std::int32_t offset);

// Installs the readers of CL files, APT texts and ISO NC programs into the statement fetch.
void InputRegisterReaders();

}  // namespace control::sim
