/*
 * Converts a text to its length-prefixed bytes and back; the parser keeps no state, so the caller
 * passes the whole accumulated buffer again after each read.
 */
#include "platform/base/HandOverMessage.h"

namespace platform {

HandOverParse ParseHandOverMessage(std::string_view received, std::string& text) {
    if (received.size() < 4) return HandOverParse::NeedMore;
    // A plain char of 0x80 or more can be negative and would sign-extend over the higher bytes.
    const auto byte = [&](size_t i) { return uint32_t(static_cast<unsigned char>(received[i])); };
    const uint32_t n = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
    if (n > kMaxHandOverText) return HandOverParse::Refused;
    if (received.size() - 4 < n) return HandOverParse::NeedMore;
    text.assign(received.substr(4, n));
    return HandOverParse::Complete;
}

std::string FrameHandOverMessage(std::string_view text) {
    if (text.size() > kMaxHandOverText) text = text.substr(0, kMaxHandOverText);
    const uint32_t n = uint32_t(text.size());
    std::string out{char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char((n >> 24) & 0xFF)};
    out.append(text);
    return out;
}

}  // namespace platform
