#pragma once
// Reader of IGES model files (fixed 80-column records) into a model slot's items. Every count,
// pointer and string length is checked against what its section holds; an entity that fails
// is skipped with its message on standard output and reading goes on.
#include <cstdint>
#include <string>

#include "control/sim/render/KitModel.h"

namespace control::sim {

// Files larger than this are refused.
constexpr std::uint64_t kIgesFileCap = std::uint64_t(256) << 20;
// Groups, composite curves and sub-entities nest at most this deep.
constexpr int kIgesMaxDepth = 32;

// 0 read; 1 cannot be opened; 2 too large for memory; 3 not IGES (the first record is not a
// Start record). The slot is cleared (with its body) before reading, in every case.
std::int32_t IgesFileRead(const char* fileName, KitModelSlot& slot);
// The same over bytes already in memory (file name: the slot's name).
std::int32_t IgesReadImage(const std::string& bytes, const char* fileName, KitModelSlot& slot);
// Record length of a file image: 80 and the line-end bytes that follow the first record, after
// CR LF pairs become single line feeds. 0 when the image is shorter than one record.
std::int32_t IgesRecordLength(const std::string& bytes);

// Reads one parameter from text at pos with the given delimiters: kind 1 integer, 2 real,
// 3 Hollerith string. Returns false at the end of the text (nothing read); an empty field
// gives 0 or no string (present false).
bool IgesNextParameter(const std::string& text, std::size_t& pos, char parameterDelimiter, char recordDelimiter,
                       int kind, std::int32_t& integer, double& real, std::string& string, bool& present);

}  // namespace control::sim
