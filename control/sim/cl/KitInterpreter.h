#pragma once
// The CL interpreter: runs the statements the inputs deliver (CL records, APT texts, macro
// lines, ISO blocks): macro control (IF, ELSEIF, ELSE, ENDIF, JUMPTO, RETURN, EXIT),
// assignments, the macros attached to major words, and the built-in words that change the
// machine state and write the record store. Runs are bounded: a statement budget per run, at
// most kCopyMaxRepeats repetitions of a copied section.
#include <cstdint>
#include <vector>

#include "control/sim/cl/KitStatement.h"

namespace control::sim {

constexpr std::int64_t kDefaultStatementBudget = 10000000;
constexpr std::int32_t kCopyMaxRepeats = 10000;
constexpr std::int32_t kNestedActionSlots = 6;

struct CopyIndexEntry {
    std::int32_t number;
    std::int32_t start;
    std::int32_t end;
    std::int32_t returnPosition;
    std::int32_t repetitions;
    std::int32_t level;  // the input level whose file the positions belong to
    float matrix[9];
    float translation[3];
    float savedDatum[12];
};

// Statements one ClRunLevel call may run before it stops with a reported error.
extern std::int64_t KitStatementBudget;
// Set by RETURN with a value; read by the NC-word hooks.
extern float KitMacroReturnValue;

// Runs statements while the current input level is at or above level. 0 when the inputs ran
// out, -1 when the statement budget stopped the run (reported).
std::int32_t ClRunLevel(std::int32_t level);
void ClExecuteStatement(KitStatement& statement);
void ClExecuteBuiltin(KitStatement& statement);
void MacroExit();
// The copied sections defined so far (most programs define none).
extern std::vector<CopyIndexEntry> KitCopyEntries;
// CopyIndexReposition's search of the sections.
std::int32_t CopyIndexRepositionAny(std::int32_t blockPosition);
// After an ISO block at that position: where reading goes on when the block ends a copied
// section, else -1. Called for every block: a program without sections pays one check.
inline std::int32_t CopyIndexReposition(std::int32_t blockPosition) {
    return KitCopyEntries.empty() ? -1 : CopyIndexRepositionAny(blockPosition);
}
// Empties the copy table, the nested-action counter and the TRACUT datum.
void InterpreterReset();
const CopyIndexEntry* CopyIndexFind(std::int32_t number);

}  // namespace control::sim
