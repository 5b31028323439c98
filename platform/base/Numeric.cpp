/*
 * Scales 32-bit integers with rounding and reads numbers from text. The two typed readers take the
 * whole text or refuse it, and write their result only on success; SettingNumber takes a numeric
 * prefix and falls back to 0. Both decimal readers rely on std::from_chars, which ignores the
 * locale but accepts no leading plus sign, so the sign is removed first and applied at the end.
 */
#include "platform/base/Numeric.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace platform {

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    int64_t product = int64_t(a) * int64_t(b);
    int64_t divisor = c;
    if (divisor < 0) {
        // With the divisor made positive, the sign of the product alone decides the rounding
        // direction.
        product = -product;
        divisor = -divisor;
    }
    int64_t half = divisor / 2;
    // Integer division truncates toward zero, so half the divisor is added away from zero first: 7
    // / 2 becomes (7 + 1) / 2 = 4, and -7 / 2 becomes -4.
    int64_t q = product >= 0 ? (product + half) / divisor : (product - half) / divisor;
    if (q > INT32_MAX || q < -INT32_MAX) return -1;
    return int32_t(q);
}

}  // namespace platform

namespace platform {

namespace {

std::string_view TrimBlanks(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ReadTypedNumber(std::string_view text, double* out) {
    std::string_view t = TrimBlanks(text);
    // Longer than any number a field holds: refused before it is copied.
    if (t.empty() || t.size() > 400) return false;
    // Holds the number without its sign and with a point as separator, the one form from_chars
    // reads: "-12,5" becomes "12.5". A second separator is refused in the loop.
    std::string plain;
    plain.reserve(t.size());
    size_t i = 0;
    bool negative = false;
    if (t[i] == '+' || t[i] == '-') {
        negative = t[i] == '-';
        ++i;
    }
    bool digits = false, separator = false;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (IsDigit(c)) {
            digits = true;
            plain.push_back(c);
        } else if ((c == '.' || c == ',') && !separator) {
            separator = true;
            plain.push_back('.');
        } else {
            return false;
        }
    }
    if (!digits) return false;
    double v = 0;
    const auto r = std::from_chars(plain.data(), plain.data() + plain.size(), v);
    if (r.ec != std::errc() || r.ptr != plain.data() + plain.size() || !std::isfinite(v)) return false;
    *out = negative ? -v : v;
    return true;
}

bool ReadTypedWholeNumber(std::string_view text, int32_t* out) {
    std::string_view t = TrimBlanks(text);
    if (t.empty()) return false;
    size_t i = 0;
    bool negative = false;
    if (t[i] == '+' || t[i] == '-') {
        negative = t[i] == '-';
        ++i;
    }
    if (i == t.size()) return false;
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        if (!IsDigit(t[i])) return false;
        v = v * 10 + (t[i] - '0');
        // Checked after each digit, so v cannot overflow however long the text is. The limit is
        // one above INT32_MAX because the sign is not applied yet: "-2147483648" passes, while
        // "2147483648" is stopped by the range check after the loop.
        if (v > int64_t(INT32_MAX) + 1) return false;
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

double SettingNumber(std::string_view text) {
    std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string_view::npos) return 0.0;
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') {
        negative = text[at] == '-';
        ++at;
    }
    // One sign only, then digits or a point: "nan" and "inf" are no numbers here.
    if (at >= text.size() || !(IsDigit(text[at]) || text[at] == '.')) return 0.0;
    double value = 0.0;
    const auto r = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (r.ec != std::errc()) return 0.0;
    return negative ? -value : value;
}

}  // namespace platform
