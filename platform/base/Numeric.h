#pragma once
#include <cstdint>
#include <string_view>

namespace platform {

// a * b / c with a 64-bit intermediate, rounded half away from zero. Returns -1 when c is 0
// or the result does not fit in 32 bits (as the Windows function does).
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

// The one reading of a number a user typed, in every window of every program: blanks (spaces,
// tabs) around it, an optional sign, digits with at most one decimal separator, the point or
// the French comma ("12,5", "12.5", ".5", "12."). Nothing else is a number: no exponent, no
// hexadecimal, no "nan" or "inf", no thousands separator, nothing after it. The value is finite,
// and not 0 unless every digit is: a number too small for a double would be stored as 0.
// On false *out is left alone. Never depends on the process's locale.
bool ReadTypedNumber(std::string_view text, double* out);
// The same for a whole number: an optional sign and digits only, within 32 bits.
bool ReadTypedWholeNumber(std::string_view text, int32_t* out);

// A number stored in a settings text, read as the C library's atof reads it but without the
// locale: blanks before it skipped, the longest numeric prefix taken (an exponent included),
// 0 when there is none. Never "nan", an infinity or a number beyond a double: the result is
// always finite.
double SettingNumber(std::string_view text);

}  // namespace platform
