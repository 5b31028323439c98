// Any text as a log of the newer board's memory, translated with any steps per millimetre (the
// first twelve bytes): never a crash or a read past the text; every line translated is one
// whole record line, and the translation stays in proportion to the log.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "control/app/BoardLogTranslation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    float steps[3] = {};
    if (size < sizeof steps) return 0;
    std::memcpy(steps, data, sizeof steps);
    const std::string_view text(reinterpret_cast<const char*>(data) + sizeof steps, size - sizeof steps);
    size_t records = 0;
    const std::string out = rastor::TranslateBoardLog(text, steps, [&] { ++records; });
    if (records > text.size()) std::abort();
    size_t lines = 0;
    for (size_t at = 0; at < out.size(); ++lines) {
        const size_t end = out.find('\n', at);
        if (end == std::string::npos || out.compare(at, 4, "Com ") != 0) std::abort();
        at = end + 1;
    }
    // A translated record takes at least 61 characters of the log.
    if (lines > text.size() / 61) std::abort();
    return 0;
}
