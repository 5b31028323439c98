#pragma once
// Translation of a log of the newer board's memory (hexadecimal bytes) into readable lines:
// one line per record, positions in millimetres, speeds, time and accelerations.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace rastor {

// 0..15 for a hexadecimal digit of either case, 16 for any other character.
int HexDigitValue(char c);
// Little-endian fields of a record: the byte pairs at q+2/q+3, q+5/q+6 (and q+8/q+9), each
// byte high x 16 + low kept in 8 bits. False (value 0) when a digit lies past the text.
bool ParseHex16(std::string_view text, size_t q, uint32_t& value);
bool ParseHex24(std::string_view text, size_t q, uint32_t& value);

// The translated lines of a whole log. `stepsPerMm` scales x, y, z; `eachRecord` (optional)
// runs before every record so that windows stay painted during a long translation.
std::string TranslateBoardLog(std::string_view text, const float stepsPerMm[3],
                              const std::function<void()>& eachRecord = {});

// Name of the translation, written beside the log.
inline constexpr const char* kTranslatedLogName = "FichierTraduit.txt";

}  // namespace rastor
