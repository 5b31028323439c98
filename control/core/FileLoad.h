#pragma once
// Loading a whole file into one memory block, optionally followed by a text.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/FileAccess.h"

namespace control {

// Reads the file at `path` into `block`. With `appendText`, the text and a terminating zero
// follow the file's bytes; without, the block holds exactly the file's bytes. `size` (when
// given) receives the file's size. Returns 0, or NcErrFileNotFound (236) when the file does
// not exist, NcErrFileOpen (217) when it cannot be opened (or is not a regular file),
// NcErrFileAccess (221) when it is empty (the block is then left empty), NcErrMemory (208)
// when the block cannot be allocated, NcErrFileRead (222) when its size or modification time
// changed while it was read (what was read may mix two versions of it). After an error the
// block is empty. `refusal` (when given) receives the guarded read's reason (Ok on success and
// for an empty file), for the caller's message.
int LoadFileToMemory(const std::string& path, int32_t* size, std::vector<uint8_t>& block,
                     const char* appendText = nullptr, platform::OpenStatus* refusal = nullptr);

// Copies `text` and its terminating zero to `destination`.
void AppendText(char* destination, const char* text);

}  // namespace control
