#pragma once
// Wire details of the newer NC board that the driver, the board library stand-in and the
// board emulator share: the check byte of the binary frames of streaming mode 15, the frame
// lengths by kind letter, the reply bytes, little-endian fields and the text layouts of the
// ASCII replies that the driver reads by position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace control::board {

inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kNak = 0x15;
inline constexpr char kPrompt = '>';

// Refusal codes after a NAK.
enum BoardRefusal : uint8_t {
    RefusalChecksum = 1,
    RefusalBufferFull = 2,
    RefusalMotionFault = 3,
    RefusalFrameTimeout = 4,
    RefusalAfterEnd = 5,
    RefusalUnknown = 6,
};

// (0xA5 + the sum of the bytes) modulo 256: the last byte of every frame.
inline uint8_t FrameCheckByte(const uint8_t* bytes, size_t n) {
    unsigned sum = 0xA5;
    for (size_t i = 0; i < n; ++i) sum += bytes[i];
    return static_cast<uint8_t>(sum & 0xFF);
}

// Length of a frame (check byte included) from its kind letter; 0 for an unknown letter.
inline size_t FrameLength(uint8_t kind) {
    switch (kind) {
    case 'A': case 'L': case 'D': return 22;
    case 'a': case 'd': case 'C': return 31;
    case 'O': return 5;
    case 'T': return 4;
    case 'P': case 'B': case 'W': case 'K': case 'F': case 'E': case 'N': return 2;
    default: return 0;
    }
}

// Reply length of an immediate frame (ACK or NAK first); trajectory frames get 2 bytes.
inline size_t ImmediateReplyLength(uint8_t kind) {
    switch (kind) {
    case 'P': return 10;
    case 'N': return 5;
    default: return 2;
    }
}

// True for the kinds that join the board's trajectory buffer.
inline bool IsTrajectoryKind(uint8_t kind) {
    switch (kind) {
    case 'A': case 'L': case 'D': case 'a': case 'd': case 'C': case 'O': case 'T': return true;
    default: return false;
    }
}

inline void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// The low three bytes of a 32-bit value.
inline void Put24(uint8_t* p, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// A signed 24-bit value (bit 23 is the sign).
inline int32_t GetSigned24(const uint8_t* p) {
    int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    if (v & 0x800000) v -= 0x1000000;
    return v;
}
inline uint32_t GetUnsigned24(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
}

// Decimal value of `count` characters of `text` from `pos`, as atoi reads them: leading text
// that is not a number gives 0; a piece beyond the text's end reads what there is.
inline int32_t DecimalAt(std::string_view text, size_t pos, size_t count) {
    if (pos >= text.size()) return 0;
    const std::string piece(text.substr(pos, count));
    return static_cast<int32_t>(std::strtol(piece.c_str(), nullptr, 10));
}

// Version reply of "RVR": the shift s is 4 when characters 6 to 12 read "TALVERN"; the
// firmware version is the two characters at 33 - s and the model key starts at 37 - s.
struct VersionReply {
    bool valid = false;      // at least 30 characters
    int shift = 0;
    int firmware = 0;
    bool keyReadable = false;  // at least 45 - s characters: the model key may be examined
    std::string_view keyText;  // from 37 - s to the end (only when keyReadable)
};
inline VersionReply ParseVersionReply(std::string_view reply) {
    VersionReply v;
    if (reply.size() < 30) return v;
    v.valid = true;
    v.shift = reply.substr(6, 7) == "TALVERN" ? 4 : 0;
    v.firmware = DecimalAt(reply, 33 - v.shift, 2);
    if (reply.size() >= static_cast<size_t>(45 - v.shift)) {
        v.keyReadable = true;
        v.keyText = reply.substr(37 - v.shift);
    }
    return v;
}

// Counters of an "RCP" reply: X from index 6, Y after the first comma (index 0 without one),
// Z after the next comma; seven characters each.
inline void ParseCounterReply(std::string_view reply, int32_t& x, int32_t& y, int32_t& z) {
    x = DecimalAt(reply, 6, 7);
    const size_t c1 = reply.find(',');
    const size_t yPos = c1 == std::string_view::npos ? 0 : c1 + 1;
    y = DecimalAt(reply, yPos, 7);
    const size_t c2 = c1 == std::string_view::npos ? std::string_view::npos : reply.find(',', c1 + 1);
    z = c2 == std::string_view::npos ? DecimalAt(reply, 0, 7) : DecimalAt(reply, c2 + 1, 7);
}

}  // namespace control::board
