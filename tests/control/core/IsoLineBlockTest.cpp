// The converter reads a line sixteen bytes at a time, with SSE2 where the processor has it and
// with a portable reading elsewhere: both are held to the same answer, and to the byte-by-byte
// rule they stand for, on the bytes of real lines and on every byte value in every place.
#include "control/core/IsoLineBlock.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace control {
namespace {

using Bytes16 = std::array<uint8_t, 16>;

// The rule, byte by byte: a blank is dropped; a line end, any other control byte, a byte above
// 0x7E, "(" and ";" are left to the byte-by-byte reading; lower-case letters are upper-cased.
struct Expected {
    uint32_t blanks = 0, special = 0;
    std::array<char, 16> upper{};
};
Expected ByTheRule(const Bytes16& b) {
    Expected e;
    for (int i = 0; i < 16; ++i) {
        const uint8_t c = b[size_t(i)];
        if (c == ' ') e.blanks |= 1u << i;
        else if (c < 0x21 || c > 0x7E || c == '(' || c == ';') e.special |= 1u << i;
        e.upper[size_t(i)] = char(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    }
    return e;
}

// Each reading of the block, checked against the rule: blanks, decisions, and the bytes stored
// (only the places the converter keeps: no special byte is taken from the store).
void CheckBlock(const Bytes16& b, const std::string& what) {
    const Expected e = ByTheRule(b);
    struct Reading {
        const char* name;
        IsoLineBlock (*read)(const uint8_t*, char*);
    };
    std::vector<Reading> readings = {{"portable", &IsoReadLineBlockPortable}};
#if defined(__SSE2__)
    readings.push_back({"SSE2", &IsoReadLineBlockSse2});
#endif
    for (const Reading& r : readings) {
        char upper[16];
        const IsoLineBlock got = r.read(b.data(), upper);
        ASSERT_EQ(got.blanks, e.blanks) << r.name << " on " << what;
        ASSERT_EQ(got.special, e.special) << r.name << " on " << what;
        for (int i = 0; i < 16; ++i) {
            if ((e.special >> i) & 1u) continue;
            ASSERT_EQ(upper[i], e.upper[size_t(i)]) << r.name << " on " << what << ", byte " << i;
        }
    }
}

TEST(IsoLineBlockTest, BothReadingsFollowTheRuleOnLinesOfPrograms) {
    // Lines as programs write them, with every line end and the bytes the converter meets.
    const char* const lines[] = {
        "G1 X10.5 Y-3,25 F600\n",
        "g2 x4 y0 z-3 i2 j0 f100\r\n",
        "N0010 G0 X0 Y0 Z5 (approche) ; fin\n\r",
        "M30\rG0X1Y2Z3\r",
        "\tG1\tX1\x0bY2\x7f Z3\x80\xe9\xff~}|{`_^]\\[@?>=<:/.-+*)'&%$#\"!\n",
        "X1 0 Y2 . 5 (a) X3\n",
        "%\n:1234 O0001 T1 M6 S24000 M3 G43 H1 G54 G17 G90 G94 G21\n",
    };
    for (const char* line : lines) {
        std::string s(line);
        s.append(32, ' ');
        // Every window of the line, as the reading moves along it.
        for (size_t at = 0; at + 16 <= s.size(); ++at) {
            Bytes16 b;
            std::memcpy(b.data(), s.data() + at, 16);
            CheckBlock(b, "\"" + std::string(line) + "\" at " + std::to_string(at));
        }
    }
}

TEST(IsoLineBlockTest, BothReadingsFollowTheRuleOnEveryByteInEveryPlace) {
    // Every byte value in every place, the other bytes letters, blanks or bytes above 0x7E (a
    // carry from a neighbour byte would show there), then random blocks.
    for (const uint8_t fill : {uint8_t('a'), uint8_t(' '), uint8_t(0xFF), uint8_t(0x80), uint8_t('0'), uint8_t(0)}) {
        for (int place = 0; place < 16; ++place) {
            for (int v = 0; v < 256; ++v) {
                Bytes16 b;
                b.fill(fill);
                b[size_t(place)] = uint8_t(v);
                CheckBlock(b, "byte " + std::to_string(v) + " at " + std::to_string(place) + " among " +
                                  std::to_string(fill));
            }
        }
    }
    std::mt19937 random(5489);
    for (int n = 0; n < 20000; ++n) {
        Bytes16 b;
        for (uint8_t& c : b) c = uint8_t(random());
        CheckBlock(b, "random block " + std::to_string(n));
    }
}

}  // namespace
}  // namespace control
