#pragma once
// Auxiliary-function programs: small activation and deactivation programs for the numbered
// machine functions (the spindle is function 0), compiled from the installer's ".spa" source
// into a fixed 3336-byte table and run when a program asks for an M function.
//
// Source: statements end at a carriage return or ':'; ';' starts a comment; '\' continues a
// statement on the next line; text between double quotes is kept as written.
//   FCTACTIV n [ENGLOBANTE] / FCTDESACTIV n   start the program of function n (-50..49)
//   P var operand | S/S8/S16 out=val,... | E timeout in=val,... | T s | V feed
//   M "text" | MM "text" | FA0 n | FA1 n | FIN
//   FINSOURCE                                  ends the source
// Operands: a number, "P name" (a variable), "E n", "E8 n", "E16 n" (an input).
#include <array>
#include <cstdint>
#include <string>

namespace control::pilot {

inline constexpr int kAuxFirstFunction = -50;
inline constexpr int kAuxLastFunction = 49;
inline constexpr int kAuxFunctionCount = 100;
inline constexpr int kAuxVariableCount = 20;
inline constexpr int kAuxCodeSize = 2000;
inline constexpr size_t kAuxTableSize = 3336;
// Programs of one run (the running one, those it called and those they called).
inline constexpr int kAuxMaxProgramsPerRun = 20;

struct AuxFunctionEntry {
    int32_t enclosing = 0;   // -1: the activation program was declared enclosing
    int32_t activation = 0;  // 1-based offset in the code area, 0 = not defined
    int32_t deactivation = 0;
};

struct AuxFunctionTable {
    std::array<uint8_t, 52> unused{};
    int32_t codeLength = 0;
    std::array<float, kAuxVariableCount> variables{};  // numbered 1 to 20
    std::array<AuxFunctionEntry, kAuxFunctionCount> entries{};  // index = function + 50
    std::array<uint8_t, kAuxCodeSize> code{};
};

// Opcodes and operand types of the compiled form.
enum AuxOpcode : uint8_t { AuxEnd = 0, AuxSetVar = 1, AuxOutputs = 2, AuxInputs = 3, AuxDwell = 4, AuxFeed = 5,
                           AuxMessage = 6, AuxMessageWait = 7, AuxCall = 8 };
enum AuxOperandType : uint8_t { AuxConst = 0, AuxVariable = 1, AuxInput = 2 };

// The table the library runs (process-wide; under NcApiLock).
AuxFunctionTable& AuxTable();

// Code length 0, variables 0, offsets 0, the flag 0 for functions -50..-1 and -1 for 0..49.
void ClearAuxFunctionTable(AuxFunctionTable& table);
// The entry's enclosing flag, 0 outside -50..49.
int AuxFunctionFlag(int function);
// Whether function n has the given program in the in-memory table.
bool AuxProgramDefined(int function, bool activation);

// 0, 221 (cannot open), 222 (short or unreadable). An empty path loads nothing.
int LoadAuxFunctionFile(const std::string& path);
// 0, 221, 223. nullptr saves the in-memory table. The previous file stays intact on failure.
int SaveAuxFunctionFile(const std::string& path, const AuxFunctionTable* table = nullptr);
// Whole-table images.
std::string EncodeAuxFunctionTable(const AuxFunctionTable& table);
bool DecodeAuxFunctionTable(const std::string& bytes, AuxFunctionTable& table);

// Compiles a source file and saves the table to `compiledPath` (only when the whole source
// compiled). 0, file errors (221, 236, 217, 222, 223), 232, 402, 403, 405, 407, 409, or 208
// when a program does not fit in the code area (it is refused, never cut short).
int CompileAuxSource(const std::string& sourcePath, const std::string& compiledPath);
// The same on a text held in memory, into `table` (tests and tools).
int CompileAuxText(const std::string& text, AuxFunctionTable& table);

// Runs function n's program. 0, 400 (not defined), 401, 402, 408 (more than 20 programs in one
// run), 409 (function outside -50..49), 313 (no input condition held within its time-out), or
// the controller's error. The deactivation of function 0 first checks that the door is closed.
int RunAuxProgram(int function, bool activation);

// Seconds between two readings of the inputs while an input condition waits (tests shorten it).
void SetAuxInputPollSeconds(double seconds);

}  // namespace control::pilot
