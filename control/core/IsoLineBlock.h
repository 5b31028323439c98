#pragma once
// Sixteen bytes of an ISO line read at once, for the converter's line reading: most of a
// program is letters, digits, signs, points and blanks, which need no decision byte by byte.
// Two readings give the same answer: with SSE2, and a portable one on 64-bit words for the
// processors without it. Both are built wherever SSE2 is, so that the tests compare them.
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace control {

// One bit per byte (bit i: byte i).
struct IsoLineBlock {
    uint32_t blanks;   // " ": dropped
    uint32_t special;  // a byte the byte-by-byte reading decides: a line end, another control
                       // byte, a byte above 0x7E, "(" or ";"
};

namespace line_block_detail {
constexpr uint64_t kEachByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kLowBits = 0x7F7F7F7F7F7F7F7Full;

// Bit 7 of each byte of `w` that equals `b`. Exact for every byte: no carry crosses bytes.
constexpr uint64_t BytesEqual(uint64_t w, uint8_t b) {
    const uint64_t t = w ^ (kEachByte * b);
    return ~(((t & kLowBits) + kLowBits) | t | kLowBits);
}
// Bit 7 of each byte of `w` below 0x80 that is at least `b` (b <= 0x80).
constexpr uint64_t BytesAtLeast(uint64_t w, uint8_t b) {
    return ((w & kLowBits) + kEachByte * uint8_t(0x80 - b)) & ~w & kHighBits;
}
// Bit i of the result: bit 7 of byte i of `m`.
constexpr uint32_t ByteBits(uint64_t m) { return uint32_t(((m >> 7) * 0x0102040810204080ull) >> 56); }
}  // namespace line_block_detail

// Classifies p[0, 16) and stores the bytes at `upper`, lower-case letters upper-cased.
inline IsoLineBlock IsoReadLineBlockPortable(const uint8_t* p, char* upper) {
    using namespace line_block_detail;
    static_assert(std::endian::native == std::endian::little, "bytes are taken low byte first");
    IsoLineBlock b{0, 0};
    for (int half = 0; half < 2; ++half) {
        uint64_t w;
        std::memcpy(&w, p + 8 * half, 8);
        const uint64_t high = w & kHighBits;
        const uint64_t control = ~BytesAtLeast(w, 0x21) & ~high & kHighBits;  // blanks included
        const uint64_t above = high | (((w & kLowBits) + kEachByte) & kHighBits);  // 0x7F and up
        const uint64_t blanks = BytesEqual(w, ' ');
        const uint64_t special = (control & ~blanks) | above | BytesEqual(w, '(') | BytesEqual(w, ';');
        const uint64_t lower = BytesAtLeast(w, 'a') & ~BytesAtLeast(w, 'z' + 1);
        const uint64_t bytes = w - (lower >> 2);
        std::memcpy(upper + 8 * half, &bytes, 8);
        b.blanks |= ByteBits(blanks) << (8 * half);
        b.special |= ByteBits(special) << (8 * half);
    }
    return b;
}

#if defined(__SSE2__)
inline IsoLineBlock IsoReadLineBlockSse2(const uint8_t* p, char* upper) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compares: the bytes above 0x7F are below every printable byte.
    const __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
    const __m128i kept = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(' ')), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
    const __m128i remark = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('(')), _mm_cmpeq_epi8(v, _mm_set1_epi8(';')));
    const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('z' + 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(upper), _mm_sub_epi8(v, _mm_and_si128(lower, _mm_set1_epi8(0x20))));
    const uint32_t blanks = uint32_t(_mm_movemask_epi8(blank));
    const uint32_t special = (~(uint32_t(_mm_movemask_epi8(kept)) | blanks) & 0xFFFFu) | uint32_t(_mm_movemask_epi8(remark));
    return {blanks, special};
}
#endif

}  // namespace control
