// The listening side of the single-instance hand-over: the bytes of one connection arrive in
// pieces (the first byte of the input sets their size). Whatever arrives, the parser never
// reads past what it was given, keeps no more than the declared text, and reaches the same
// answer as when the bytes arrive at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/base/HandOverMessage.h"

using platform::HandOverParse;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = 1 + data[0] % 64;
    const std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string whole;
    const HandOverParse once = platform::ParseHandOverMessage(all, whole);
    std::string received, text;
    HandOverParse state = HandOverParse::NeedMore;
    for (size_t at = 0; at < all.size() && state == HandOverParse::NeedMore; at += piece) {
        received.append(all.substr(at, piece));
        state = platform::ParseHandOverMessage(received, text);
    }
    if (state != once) std::abort();
    if (state == HandOverParse::Complete) {
        if (text != whole || text.size() > platform::kMaxHandOverText) std::abort();
        if (platform::FrameHandOverMessage(text) != all.substr(0, 4 + text.size())) std::abort();
    }
    return 0;
}
