#pragma once
// The kit's stack of open inputs (CL files, APT source texts, macros, ISO NC programs) and the
// statement fetch that delivers the next statement of the innermost one, whatever its kind.
// Macros are read from the macro store; the file kinds are read by readers that their own part
// of the kit installs (InputSetReader). A file kind without a reader cannot be pushed.
//
// Also the IF stack that the interpreter keeps and the fetch reads: a skipped macro line makes
// no link, and a macro that ends with an IF still open is reported.
#include <cstdint>
#include <cstdio>
#include <string>

#include "control/sim/cl/KitStatement.h"

namespace control::sim {

// Input kinds, also the TFILE type of the input's file in the record store.
constexpr std::int32_t kInputClFile = 1, kInputApt = 2, kInputMacro = 3, kInputNcTape = 4;
constexpr std::int32_t kInputLevels = 5;
constexpr std::int32_t kIfLevels = 50;
// Cap of a file input: far above any CL file or NC program a machine runs.
constexpr std::uint64_t kInputFileMaxBytes = std::uint64_t(256) << 20;

struct InputLevel {
    std::FILE* file;
    std::int32_t kind;
    std::int32_t position;  // macro: next line; file: offset of the block or line last read
    std::int32_t endLimit;  // NC program: offset where reading stops; -1 none
    std::int32_t ifDepth;   // the IF depth when the level was pushed
    char text[kStatementTextSize];
    MAJOR* macro;           // the word whose macro runs here; null for files
    std::int32_t fileIndex; // the input's TFILE, -1 none
};

extern InputLevel KitInputLevels[kInputLevels];
// The current level: 0 at start (an empty level), 1 to 4 the pushed inputs; -1 once level 0
// itself was popped.
extern std::int32_t KitInputLevel;

// The IF stack: depth 0 when no IF ... THEN is open; flags per depth 1 to 50.
extern std::int32_t KitIfDepth;
extern std::int32_t KitIfTaken[kIfLevels + 1];
extern std::int32_t KitIfSkipping[kIfLevels + 1];
// 1 while statements are being skipped by an IF.
std::int32_t StatementSkipped();

// The reading side of one file kind. Unused members stay null.
struct InputReader {
    // After the level's file was opened (CL header check).
    void (*opened)(InputLevel& level) = nullptr;
    // Before the level's file is closed (an NC program's block index).
    void (*closed)(InputLevel& level) = nullptr;
    // CL files and NC programs: fills the statement; 1 at the end of the input, else 0.
    std::int32_t (*readStatement)(InputLevel& level, KitStatement& statement) = nullptr;
    // APT texts: one statement text with its label and comment and the offset of its line;
    // 1 at the end of the text, else 0 (the text may be empty).
    std::int32_t (*readText)(InputLevel& level, std::string& text, std::string& label, std::string& comment,
                             std::int32_t& lineOffset) = nullptr;
    // APT texts: called when the text has no statement left, before its level is popped; 1 when
    // it filled the statement with what the end completes (the text then ends on the next
    // fetch), else 0.
    std::int32_t (*ending)(InputLevel& level, KitStatement& statement) = nullptr;
};
void InputSetReader(std::int32_t kind, const InputReader& reader);

// Pushes an input: a file of kind 1, 2 or 4 named relative to the site's folder of its kind,
// or (kind 3) the macro of word, whose arguments become those of the calling statement (none
// when caller is null). 1 when pushed; 0 after the report when it cannot be, and nothing
// changes then.
std::int32_t InputPush(std::int32_t kind, const char* name, MAJOR* word, KitStatement* caller);
// Closes the current level and makes the one below current; eof (when given) receives the
// major word EOF, or null when the grammar has none.
void InputPop(MAJOR** eof);
// Closes every level and empties the IF stack: level 0, empty, is current again.
void InputReset();

// Statement record 0 holding the next statement of the current level (EOF once a level ends,
// empty when the level has nothing to give).
KitStatement& StatementFetch();
// The macro to run for the statement instead of its built-in action, or null. Inside the
// macro of its own word the word runs built in, with the macro's arguments when it has none.
MACRO* StatementHasMacro(KitStatement* statement);

// Installs the running macro's word for the kit's error reports.
void InputRegisterServices();

}  // namespace control::sim
