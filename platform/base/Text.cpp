/*
 * Converts text between UTF-8 and Windows-1252 and folds case for comparing names. Encoding to the
 * code page and case folding share one loop: DecodeUtf8 takes a character and moves pos on by at
 * least one byte, so the loop ends even on ill-formed input, and the caller decides what a failure
 * means: a refusal, a question mark or the bytes kept. The way back goes through kHigh and
 * AppendUtf8. Nothing is kept between calls.
 */
#include "platform/base/Text.h"

#include <utility>

namespace platform {
namespace {

// Code points of the bytes 0x80..0x9F; the undefined bytes map to the C1 control of the
// same number so that they come back unchanged.
constexpr unsigned short kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Code points equal to their byte value pass straight through; the others are searched for in
// kHigh, so U+20AC, its entry 0, becomes 0x80. The result -1 means that the code page has no such
// character.
int ToCp1252(unsigned long cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return int(cp);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == cp) return 0x80 + i;
    return -1;
}

unsigned long FoldCodePoint(unsigned long cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
    // U+00D7 is the multiplication sign and has no lower case; the range stops before U+00DF,
    // which is already a small letter. U+00C9 becomes U+00E9.
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
    switch (cp) {
        case 0x0160: return 0x0161;  // Š
        case 0x0152: return 0x0153;  // Œ
        case 0x017D: return 0x017E;  // Ž
        case 0x0178: return 0x00FF;  // Ÿ
        default: return cp;
    }
}

}  // namespace

std::string StoredText(const char* field, size_t size) {
    size_t n = 0;
    while (n < size && field[n] != '\0') ++n;
    return Cp1252ToUtf8(std::string_view(field, n));
}

bool ToStoredText(std::string_view utf8, std::string& bytes) {
    std::string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        const long cp = DecodeUtf8(utf8, pos);
        const int b = cp < 0 ? -1 : ToCp1252(static_cast<unsigned long>(cp));
        if (b < 0)
            return false;
        out += char(b);
    }
    // The caller's string is touched only here, once the whole text has converted.
    bytes = std::move(out);
    return true;
}

long DecodeUtf8(std::string_view s, size_t& pos) {
    // Bytes are read as unsigned because char may be signed and the range tests would then fail.
    // The caller must pass pos below s.size(); it is not checked.
    const auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = at(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len;
    unsigned long cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;       // no overlong forms
        if (b0 == 0xED) hi = 0x9F;       // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;       // nothing above U+10FFFF
    } else {
        ++pos;
        return -1;
    }
    size_t i = pos + 1;
    for (int k = 1; k < len; ++k, ++i) {
        if (i >= s.size()) {
            pos = i;
            return -1;
        }
        unsigned char b = at(i);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            // In E2 82 41 the third byte is refused: the first two count as one ill-formed
            // sequence and the letter A is decoded by the next call.
            pos = i;  // the offending byte starts the next character
            return -1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    pos = i;
    return long(cp);
}

// U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else if (b < 0xA0)
            AppendUtf8(out, kHigh[b - 0x80]);
        else
            AppendUtf8(out, b);
    }
    return out;
}

std::string Utf8ToCp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        long cp = DecodeUtf8(utf8, pos);
        int b = cp < 0 ? -1 : ToCp1252(static_cast<unsigned long>(cp));
        out += b < 0 ? '?' : char(b);
    }
    return out;
}

std::string FoldCase(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        size_t start = pos;
        long cp = DecodeUtf8(utf8, pos);
        if (cp < 0)
            out.append(utf8.substr(start, pos - start));  // keep ill-formed bytes as they are
        else
            AppendUtf8(out, FoldCodePoint(static_cast<unsigned long>(cp)));
    }
    return out;
}

int CompareNoCase(std::string_view a, std::string_view b) {
    // The order is that of the folded bytes, which for valid UTF-8 is code point order and not a
    // dictionary's: é comes after z.
    int c = FoldCase(a).compare(FoldCase(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace platform
