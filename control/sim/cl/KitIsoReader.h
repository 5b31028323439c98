#pragma once
// ISO NC programs as kit inputs: each block is decoded by the control file's codes, its G and
// M functions, feed and speed applied to the machine state, and handed to the interpreter as
// statements: one per word that has a macro, then the end-of-block hook, then the motion.
// Also the block-number index of each input level and the block-word queries.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "control/sim/cl/KitInput.h"

namespace control::sim {

constexpr std::int32_t kIsoLineBytes = 256;
constexpr std::int32_t kIsoWordStep = 5;

// One line of a program at bytes[pos, size). Every line end a text file may carry ends it: LF,
// CR, and the pairs CR LF and LF CR, each pair one line end, so that a program reads alike
// whichever its system wrote. A line whose text does not fit kIsoLineBytes is too long; it
// still takes every byte up to its line end, so that no part of it is read as a line of its own.
struct IsoLineCut {
    std::size_t text = 0;   // bytes before the line end
    std::size_t taken = 0;  // bytes with the line end
    bool tooLong = false;
};
inline IsoLineCut IsoCutLine(const char* bytes, std::size_t pos, std::size_t size) {
    IsoLineCut cut;
    const char* const p = bytes + pos;
    const std::size_t left = size - pos;
    const std::size_t cap = left < static_cast<std::size_t>(kIsoLineBytes) + 1 ? left : static_cast<std::size_t>(kIsoLineBytes) + 1;
    const void* const nl = std::memchr(p, '\n', cap);
    std::size_t end = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - p) : cap;
    if (const void* const cr = std::memchr(p, '\r', end); cr != nullptr) end = static_cast<std::size_t>(static_cast<const char*>(cr) - p);
    if (end == cap)
        while (end < left && p[end] != '\n' && p[end] != '\r') ++end;
    cut.text = end;
    cut.tooLong = end > static_cast<std::size_t>(kIsoLineBytes);
    if (end < left) {
        const char first = p[end++];
        if (end < left && (p[end] == '\n' || p[end] == '\r') && p[end] != first) ++end;
    }
    cut.taken = end;
    return cut;
}
constexpr std::int32_t kIsoIndexStep = 500;

struct IsoWord {
    std::int32_t kind;  // 1 a code's word, 2 a comment, 0 consumed
    std::int32_t code;  // index of the word's CODE, -1 for comments
    std::int32_t commentNumber;
    std::int32_t textStart, textEnd;
    std::int32_t sign;
    float value;
};

// Axis slots X Y Z A B C U V W I J K R; block mask bits.
constexpr std::int32_t kIsoSlots = 13;
constexpr std::int32_t kIsoFeedSet = 0x2000, kIsoSpeedSet = 0x4000, kIsoEobPending = 0x8000, kIsoBlockRead = 0x10000;

void IsoReaderReset();
// The next statement of the level's program (possibly without a major word); 1 at its end.
std::int32_t IsoReadStatement(InputLevel& level, KitStatement& statement);
// The file offset of the block with that number in the level's program, or -1.
std::int32_t IsoBlockPosition(std::int32_t level, std::int32_t number);
// The words of the block being read.
std::int32_t IsoWordCount(std::int32_t code);
std::int32_t IsoWordFind(std::int32_t code, std::int32_t n);
float IsoWordValueAt(std::int32_t code, std::int32_t n);
std::int32_t IsoWordCodeAt(std::int32_t place);
// The GETVAR and SETVAR hooks: 1 when the hook ran, 0 without it.
std::int32_t IsoGetVarHook(std::int32_t code, std::int32_t count, float& out, float value);
std::int32_t IsoSetVarHook(std::int32_t code, std::int32_t place, float wordValue, float assigned);

InputReader IsoProgramReader();
// Registers IsoReaderReset as the context selection's step.
void IsoRegisterServices();

}  // namespace control::sim
