/*
 * Walks a zero-terminated text field by field through a position and an end flag that the caller
 * keeps between calls. The word and number readers first skip to a possible field start, so a
 * separator left under the position is stepped over; the text reader does not skip. Number fields
 * go through ParseDecimal, which hands ParseDecimalExact what its short way cannot take. The
 * keyword lookup stands apart and searches a table string.
 */
#include "control/core/TextFields.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "control/core/NcErrors.h"

namespace control {

namespace {

// The cast matters: a negative char passed to isalnum is undefined behaviour.
inline bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
inline bool IsFieldStart(char c) { return IsAlnum(c) || c == '+' || c == '-' || c == '.'; }
inline bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// Moves to `separator` or to the end, setting the end flag there.
void MoveToSeparator(int32_t& position, const char* text, char separator, int32_t& endFlag) {
    while (text[position] != '\0' && text[position] != separator) ++position;
    if (text[position] == '\0') endFlag = -1;
}

}  // namespace

bool ParseDecimalExact(const char* first, const char* last, double& value, const char** stop) {
    value = 0;
    if (stop) *stop = first;
    const char* p = first;
    // from_chars takes a minus sign only.
    if (p < last && *p == '+') {
        ++p;
        // Without this test "+-5" would be read as -5, since from_chars accepts the minus that
        // follows.
        if (p < last && (*p == '+' || *p == '-')) return false;
    }
    const auto [end, ec] = std::from_chars(p, last, value, std::chars_format::fixed);
    if (ec == std::errc::invalid_argument) {
        value = 0;
        return false;
    }
    if (stop) *stop = end;
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: the C library gives infinity or 0.
        bool large = false;
        // from_chars leaves the value untouched when out of range, so the digits decide: a nonzero
        // one before the point means too large, as in 1 followed by 400 zeros; otherwise the
        // number is too small.
        for (const char* r = p; r < last && *r != '.'; ++r)
            if (*r >= '1' && *r <= '9') large = true;
        value = large ? HUGE_VAL : 0.0;
        if (p < last && *p == '-') value = -value;
    }
    return true;
}

int SkipToField(int32_t& position, const char* text, int32_t& endFlag) {
    endFlag = 0;
    while (text[position] != '\0' && !IsFieldStart(text[position])) ++position;
    if (text[position] == '\0') endFlag = -1;
    return 0;
}

int ReadWordField(int32_t& position, const char* text, char separator, std::string& buffer,
                  int maximum, int32_t& endFlag) {
    SkipToField(position, text, endFlag);
    buffer.clear();
    // A field opening with a sign or point, such as "-AB", gives an empty word, because the skip
    // stops there but only letters and digits are copied.
    while (text[position] != '\0' && text[position] != separator && IsAlnum(text[position]) &&
           int(buffer.size()) < maximum)
        buffer.push_back(text[position++]);
    MoveToSeparator(position, text, separator, endFlag);
    return 0;
}

int ReadTextField(int32_t& position, const char* text, char separator, std::string& buffer,
                  int maximum, int32_t& endFlag) {
    buffer.clear();
    // On a separator this copies nothing, so the caller must step past it before reading the next
    // field.
    while (text[position] != '\0' && text[position] != separator && int(buffer.size()) < maximum)
        buffer.push_back(text[position++]);
    MoveToSeparator(position, text, separator, endFlag);
    return 0;
}

int ReadNumberField(int32_t& position, const char* text, double& value, int32_t& endFlag) {
    SkipToField(position, text, endFlag);
    const int32_t start = position;
    while (position - start < 20 && IsNumberChar(text[position])) ++position;
    if (text[position] == '\0') endFlag = -1;
    // "1-2" is consumed whole but yields 1; a field without a number yields 0.
    ParseDecimal(text + start, text + position, value);
    return 0;
}

int FindKeywordNumber(const std::string& keyword, const std::string& table, int32_t& number) {
    if (keyword.size() + 2 > 100) return NcErrSoftware;
    // The blanks keep "ACTIV" from matching inside "FCTACTIV". Only the keyword is upper-cased, so
    // a lower-case table entry is not found.
    std::string search = " " + keyword + " ";
    for (char& c : search) c = char(std::toupper(static_cast<unsigned char>(c)));
    const size_t at = table.find(search);
    if (at == std::string::npos) return NcErrUnknownKeyword;
    // The number stands three characters before the blank that opens the keyword; a match
    // nearer the start than that reads from the start instead of before the text.
    const size_t from = at >= 3 ? at - 3 : 0;
    // For "02/ FCTDESACTIV " atoi starts at the "0" and stops at the slash, giving 2.
    number = std::atoi(table.c_str() + from);
    return 0;
}

}  // namespace control
