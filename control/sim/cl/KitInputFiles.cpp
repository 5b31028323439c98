#include "control/sim/cl/KitInputFiles.h"

#include <cstdio>

#include "control/sim/cl/KitAptReader.h"
#include "control/sim/cl/KitClReader.h"
#include "control/sim/cl/KitIsoReader.h"

namespace control::sim {

namespace {

InputFileData gData[kInputLevels];

}  // namespace

std::int32_t InputLevelIndex(const InputLevel& level) {
    const std::ptrdiff_t index = &level - KitInputLevels;
    return index >= 0 && index < kInputLevels ? static_cast<std::int32_t>(index) : -1;
}

InputFileData* InputDataAt(std::int32_t level) { return level >= 0 && level < kInputLevels ? &gData[level] : nullptr; }

InputFileData* InputDataOf(const InputLevel& level) { return InputDataAt(InputLevelIndex(level)); }

bool InputDataLoad(InputLevel& level) {
    InputFileData* data = InputDataOf(level);
    if (data == nullptr || level.file == nullptr) return false;
    data->bytes.clear();
    data->cursor = 0;
    char chunk[65536];
    std::size_t n = 0;
    // The open refused anything above the input cap; the stream cannot grow past it unseen.
    while ((n = std::fread(chunk, 1, sizeof chunk, level.file)) > 0) {
        data->bytes.append(chunk, n);
        if (data->bytes.size() > kInputFileMaxBytes) {
            data->bytes.resize(kInputFileMaxBytes);
            break;
        }
    }
    return true;
}

void InputDataRelease(InputLevel& level) {
    if (InputFileData* data = InputDataOf(level); data != nullptr) {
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
