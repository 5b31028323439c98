#pragma once
// The control file: how the machine's NC dialect writes numbers and words (formats and codes),
// which G and M codes mean which machine function, the block, text and comment delimiters, the
// machine's modes, limits and work origins, and the tree of axes, heads and workpiece holders.
// The formats, codes, G and M tables and delimiters are shared by both kit contexts and hold the
// last file read. A file with a fatal fault is refused whole: its message (with the line
// number) goes to the message box, the shared tables are reset and the context keeps the
// defaults it has without a control file.
#include <cstdint>

#include "control/sim/cl/EtatState.h"

namespace control::sim {

constexpr int kFunctionSlots = 100;
constexpr int kDelimiterSize = 12;   // at most 11 characters
constexpr int kCommentSize = 10;     // at most 9 characters
constexpr int kCodeLabelSize = 12;   // at most 9 characters kept
constexpr int kCodeLabelChars = 9;
constexpr int kVarCodeSlots = 50;
constexpr int kControlLineChars = 119;
// Largest index a format or code line may name: the tables are dense arrays.
constexpr std::int32_t kMaxFormatIndex = 999, kMaxCodeIndex = 9999;
constexpr std::uint64_t kControlFileMaxBytes = 4u << 20;

struct GFunction {
    std::int32_t code;    // program code, -1 none
    std::int32_t second;
    std::int32_t mask;
};

struct MFunction {
    std::int32_t code;
    std::int32_t mask;
};

struct FORMAT {
    std::int32_t defined;
    std::int32_t forceSign;
    std::int32_t leadingZeros;
    std::int32_t integerDigits;
    std::int32_t pointMode;   // 0 none, 1 ".", 2 ",", -1 / -2 only with a fraction
    std::int32_t keepTrailingZeros;
    std::int32_t decimals;
    std::int32_t scale;
    std::int32_t width;
};

struct CODE {
    std::int32_t state;       // 0 undefined, 1 first of its label, 2 alternative
    char label[kCodeLabelSize];
    std::int32_t format;      // index into the format table, -1 none
    std::int32_t order;
    std::int32_t value;
    std::int32_t wordCode;
    std::int32_t wordCounter;
    std::int32_t applicable;  // context masks
    std::int32_t activated;
    std::int32_t nextAlternative;
    std::int32_t index;
};

struct PostTables {
    GFunction g[kFunctionSlots];
    MFunction m[kFunctionSlots];
    char endOfBlock[kDelimiterSize];
    char startOfText[kDelimiterSize];
    char endOfText[kDelimiterSize];
    char commentOpen[4][kCommentSize];
    char commentClose[4][kCommentSize];
    std::int32_t codeCounter;
    std::int32_t varCodes[kVarCodeSlots];
    std::int32_t varCodeCount;
};

extern PostTables KitPost;
extern FORMAT* KitFormats;
extern std::int32_t KitFormatCount;
extern CODE* KitCodes;
extern std::int32_t KitCodeCount;
// Raised by every change of the tables above (formats, codes, functions, delimiters): a reader
// that keeps what it derived from them compares this one number instead of the tables. Whoever
// writes them raises it.
extern std::uint64_t KitTablesVersion;
inline void ControlFileTablesChanged() { ++KitTablesVersion; }

// 0 when read; nonzero when refused (the message box has shown why).
std::int32_t ControlFileRead(const char* path, ETAT& etat);
// The format (code) of that index, the table grown to hold it; null for a negative or too
// large index or when the table cannot grow (the allocation message is shown).
FORMAT* FormatGet(std::int32_t index);
CODE* CodeGet(std::int32_t index);
// The value as NC text by the format; out holds at least 64 characters.
void FormatNumber(const FORMAT& format, char* out, double value);
// Empties the shared tables (formats and codes undefined, functions unset, delimiters empty).
void ControlFileResetTables();
// Installs the reader as the machine state's control-file step.
void ControlFileRegisterServices();

}  // namespace control::sim
