#pragma once
// Framing of the text a second start of a program hands over to the running one: a 32-bit
// little-endian length, then that many bytes. The listening side takes the bytes as they
// arrive and parses what it has so far.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr uint32_t kMaxHandOverText = 64 * 1024;

enum class HandOverParse {
    NeedMore,  // the length or the text is not all there yet
    Complete,  // `text` holds the message
    Refused,   // the length is beyond kMaxHandOverText: the connection is dropped
};

// Parses the bytes received so far on one connection (bytes after the message are ignored).
HandOverParse ParseHandOverMessage(std::string_view received, std::string& text);
// The bytes that send `text` (cut to kMaxHandOverText).
std::string FrameHandOverMessage(std::string_view text);

}  // namespace platform
