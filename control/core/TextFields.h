#pragma once
// Readers of fields in a zero-terminated text, walked with a position index: the lexical layer
// of the auxiliary-function program compiler. Each reader sets `endFlag` to -1 when it reaches
// the terminating zero. The position is never moved past the terminating zero.
#include <cstdint>
#include <string>

namespace control {

// Clears the end flag, then moves to the next letter, digit, "+", "-" or "."; at the end of the
// text sets the end flag. Returns 0.
int SkipToField(int32_t& position, const char* text, int32_t& endFlag);

// SkipToField, then copies letters and digits (not the separator, at most `maximum`) into
// `buffer`, then moves to the separator (not past it) or to the end. Returns 0.
int ReadWordField(int32_t& position, const char* text, char separator, std::string& buffer,
                  int maximum, int32_t& endFlag);

// Copies any characters up to the separator, the end or `maximum` of them into `buffer`, and
// leaves the position on the separator (or the end). The end flag is set at the end and never
// cleared. Returns 0.
int ReadTextField(int32_t& position, const char* text, char separator, std::string& buffer,
                  int maximum, int32_t& endFlag);

// SkipToField, then takes at most 20 characters among "0"-"9", "+", "-", "."; `value` is their
// decimal value (as atof). Returns 0.
int ReadNumberField(int32_t& position, const char* text, double& value, int32_t& endFlag);

// ParseDecimal for the numbers that the short way below does not take.
bool ParseDecimalExact(const char* first, const char* last, double& value, const char** stop);

// Decimal value of `[first, last)`, read as the C library reads a number (the longest valid
// prefix: an optional sign, digits, an optional point and digits) but independent of the
// locale. Returns false, with `value` 0, when the text starts with no number. `stop` (when
// given) receives the end of the number read.
inline bool ParseDecimal(const char* first, const char* last, double& value,
                         const char** stop = nullptr) {
    // Short numbers, nearly all of them: the digits as an integer divided by a power of ten.
    // Both are exact doubles (below 2^53 and 1e22), so the one division rounds as the C
    // library does.
    static constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = first;
    const bool negative = p < last && *p == '-';
    p += p < last && (*p == '-' || *p == '+');
    // Digits before and after the point; the integer wraps harmlessly when there are too many
    // for this way.
    uint64_t mantissa = 0;
    const char* const integerStart = p;
    for (unsigned d; p < last && (d = unsigned(*p) - '0') <= 9; ++p) mantissa = mantissa * 10 + d;
    size_t digits = size_t(p - integerStart), fraction = 0;
    if (p < last && *p == '.') {
        const char* const fractionStart = ++p;
        for (unsigned d; p < last && (d = unsigned(*p) - '0') <= 9; ++p) mantissa = mantissa * 10 + d;
        fraction = size_t(p - fractionStart);
        digits += fraction;
    }
    // Fifteen digits stay below 2^53.
    if (digits > 0 && digits <= 15) {
        value = double(mantissa) / kPow10[fraction];
        if (negative) value = -value;
        if (stop) *stop = p;
        return true;
    }
    return ParseDecimalExact(first, last, value, stop);
}

// Looks " KEYWORD " (upper-cased, framed by blanks) up in a table such as
// "01/ FCTACTIV 02/ FCTDESACTIV 03/ FINSOURCE " and reads the number written three
// characters before it. Returns 0, NcErrSoftware (200) when the keyword is too long for the
// 100-character search text, NcErrUnknownKeyword (403) when the table does not hold it.
int FindKeywordNumber(const std::string& keyword, const std::string& table, int32_t& number);

}  // namespace control
