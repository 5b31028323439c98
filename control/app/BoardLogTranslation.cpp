/*
 * Turns a text log of hexadecimal records, each led by a colon, into one readable line per decoded
 * record. TranslateBoardLog finds a colon, picks the layout by the character two places after it
 * and has DecodeRecord read the fields through ParseHex24 and ParseHex16. A record cut short
 * yields an empty string, and one of another kind is stepped over without a line. No state is kept
 * between calls.
 */
#include "control/app/BoardLogTranslation.h"

#include <cstdio>

namespace rastor {

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 16;
}

namespace {

// Digits are not checked: HexDigitValue gives 16 for a foreign character, so "G1" makes 257,
// masked to 1, and parsing goes on.
uint32_t ByteAt(std::string_view text, size_t at)
{
    return uint32_t(HexDigitValue(text[at]) * 16 + HexDigitValue(text[at + 1])) & 0xFFu;
}

// Bytes at q+2, q+5, q+8..., each two digits, least significant first.
bool ParseBytes(std::string_view text, size_t q, int count, uint32_t& value)
{
    value = 0;
    // Index of the last digit needed: q = 7 with three bytes gives 16.
    const size_t last = q + 2 + size_t(count - 1) * 3 + 1;
    if (last >= text.size())
        return false;
    // Starts from the last byte, the most significant: "10 27 00" gives 0x002710, or 10,000.
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | ByteAt(text, q + 2 + size_t(i) * 3);
    return true;
}

// Offsets count from the colon. Wide fields are nine characters apart, so nine of them put the
// time field at 7 + 81 = 88.
struct RecordKind {
    char kind;
    int wideFields;     // 24-bit fields at 7, 16, 25...
    size_t timeBase;    // the 16-bit field
    size_t length;      // the next record starts here
};
constexpr RecordKind kKinds[] = {{'3', 9, 88, 114}, {'2', 6, 61, 87}};
constexpr size_t kOtherLength = 22;

void Append(std::string& out, const char* format, double value)
{
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, format, value);
    if (n > 0)
        out.append(buffer, size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1);
}

// One decoded record, or nothing when it is cut short by the end of the text.
std::string DecodeRecord(std::string_view text, size_t colon, const RecordKind& k, const float steps[3])
{
    uint32_t f[9] = {};
    uint32_t t = 0;
    for (int i = 0; i < k.wideFields; ++i)
        if (!ParseHex24(text, colon + 7 + size_t(i) * 9, f[i]))
            return {};
    if (!ParseHex16(text, colon + k.timeBase, t))
        return {};
    // In range, since the first field was parsed beyond this position.
    const char d = text[colon + 7];
    std::string line = "Com ";
    if (k.kind == '3')
        line += d == '1' ? "a" : "d";
    else
        line += d == '1' ? "A" : d == 'C' ? "P" : "D";
    static const char* const names[] = {"x", "y", "z", "vx", "vy", "vz"};
    for (int i = 0; i < 6; ++i) {
        // Only the first three fields are scaled: 10,000 at 400 steps gives 25.00. A zero scale
        // prints 0 instead of dividing.
        const double value = i < 3 ? (steps[i] != 0 ? f[i] / double(steps[i]) : 0.0) : double(f[i]);
        line += ',';
        line += names[i];
        Append(line, "%6.2f", value);
    }
    line += ",t";
    Append(line, "%6.2f", double(t));
    if (k.kind == '3') {
        static const char* const acc[] = {"ax", "ay", "az"};
        for (int i = 0; i < 3; ++i) {
            line += ',';
            line += acc[i];
            Append(line, "%6.2f", double(f[6 + i]));
        }
    }
    line += '\n';
    return line;
}

}  // namespace

bool ParseHex16(std::string_view text, size_t q, uint32_t& value) { return ParseBytes(text, q, 2, value); }
bool ParseHex24(std::string_view text, size_t q, uint32_t& value) { return ParseBytes(text, q, 3, value); }

std::string TranslateBoardLog(std::string_view text, const float stepsPerMm[3], const std::function<void()>& eachRecord)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        // Also called on the last pass, when no further colon is found.
        if (eachRecord)
            eachRecord();
        const size_t colon = text.find(':', at);
        if (colon == std::string_view::npos)
            break;
        size_t length = kOtherLength;
        if (colon + 2 < text.size()) {
            for (const RecordKind& k : kKinds) {
                if (text[colon + 2] != k.kind)
                    continue;
                length = k.length;
                out += DecodeRecord(text, colon, k, stepsPerMm);
            }
        }
        // May pass the end of the text; the loop condition then stops before another search.
        at = colon + length;
    }
    return out;
}

}  // namespace rastor
