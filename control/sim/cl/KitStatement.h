#pragma once
// Statements of the kit's language (MAJOR/minor, values), their argument slots sized from the
// major word's minor list, the APT statement parser, and assignments with their geometric
// definitions (POINT, LINE, CIRCLE, VECTOR, PLANE, CYLNDR, MATRIX) and aliases (EQUIV).
// Errors are reported and parsing goes on with what was read.
#include <cstddef>
#include <cstdint>

#include "control/sim/cl/KitGrammar.h"
#include "control/sim/cl/KitVariables.h"

namespace control::sim {

constexpr int kStatementTextSize = 256;
constexpr int kStatementLevels = 7;

struct KitArgument {
    std::int32_t code;
    const char* name;
    std::int32_t maxValues;
    std::int32_t present;
    std::int32_t valueCount;
    float* values;
};

struct MacroLine;

struct KitStatement {
    MAJOR* major;
    std::int32_t codeWord;
    char name[kStatementTextSize];
    char argText[kStatementTextSize];
    const MacroLine* sourceLine;
    std::int32_t argCount;
    KitArgument* args;
    // Bytes of the one block StatementInitArgs made for the slots and their values; 0 when the
    // slots (if any) were allocated one by one elsewhere.
    std::size_t argRoom;
};

// Record 0 receives each fetched statement; the others hold nested definitions and
// parenthesised arguments, one per depth.
extern KitStatement KitStatementStack[kStatementLevels];
extern std::int32_t KitStatementDepth;

// The arguments of the running macro (record 0) and those each input level's macro was called
// with (record k). Record 0 has fixed storage, sized from the grammar's largest minor list and
// value count, so that the ARGn variables can be bound to it.
constexpr int kMacroArgRecords = 5;
extern KitStatement MacroArgRecords[kMacroArgRecords];

void StatementFreeArgs(KitStatement& statement);
// Empties the statement: it has no slots any more. A record of the statement stack keeps its
// slots' block for the next statement (StatementsFreeAll releases it); any other statement's
// slots are released. Inline: every fetched statement is cleared first.
inline void StatementClear(KitStatement& statement) {
    const bool stacked = &statement >= KitStatementStack && &statement < KitStatementStack + kStatementLevels;
    if (stacked && statement.argRoom != 0) statement.argCount = 0;
    else StatementFreeArgs(statement);
    statement.major = nullptr;
    statement.codeWord = 0;
    statement.name[0] = '\0';
    statement.argText[0] = '\0';
    statement.sourceLine = nullptr;
}
// One slot per entry of the major word's minor list, each with room for its values, no slot
// present and no value in any. The block of a previous call is used again when large enough.
// 0, or -1 when storage is missing (reported; the statement has no slots then).
std::int32_t StatementInitArgs(KitStatement& statement);
KitArgument* StatementUseArgument(const MINOR* minor, KitStatement& statement);
KitArgument* StatementAddValue(KitArgument* current, KitStatement& statement, double value);
KitArgument* StatementAddVariable(KitStatement& statement, KitArgument* current, VARIABLE* variable);
// The slot of that code when present, else null. Inline: every motion looks up its numbers.
inline KitArgument* StatementFindArgument(KitStatement& statement, std::int32_t code) {
    for (std::int32_t i = 0; i < statement.argCount; ++i)
        if (statement.args[i].code == code) return statement.args[i].present > 0 ? &statement.args[i] : nullptr;
    return nullptr;
}
std::int32_t StatementAcceptsCode(const KitStatement& statement, std::int32_t code);
void AptParseStatement(KitStatement& statement, const char* text);
void StatementParseArgs(KitStatement& statement);
// Releases the slots of every record of the stack and of the macro-argument records.
void StatementsFreeAll();

// The assignment "name = argText": the target's entry, or null when nothing was assigned.
VARIABLE* VarAssign(KitStatement& statement);
VARIABLE* VarDefine(KitStatement& statement, const char* text, std::int32_t kind);

// Puts the statements' release step into the kit's registered steps.
void StatementRegisterServices();

}  // namespace control::sim
