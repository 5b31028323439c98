#pragma once
// Macros: a text file in the site's macro folder named after a major word, read once at the
// kit's start and kept precompiled line by line (condition, major word or assignment target,
// argument tokens), so that running a line needs no text scanning except for parenthesised
// expressions. A macro file with a fault is refused whole (the message box says why) and its
// word runs built in.
#include <cstdint>
#include <string>

#include "control/sim/cl/KitStatement.h"

namespace control::sim {

constexpr std::int32_t kMacroLineStep = 20;
constexpr std::int32_t kMacroLabelStep = 10;
constexpr int kLabelChars = 9;
constexpr std::uint64_t kMacroFileMaxBytes = 1u << 20;

// Token kinds besides a minor-word code: a number, a variable index, a text span (as a pair).
constexpr std::int32_t kTokenNumber = 0, kTokenVariable = 7006, kTokenSpan = 3022;

struct MacroLine {
    char* text;
    std::int32_t lineOffset;
    std::int32_t ifIndex;
    char* condition;
    std::int32_t majorIndex;
    char* target;
    std::int32_t argPos;
    std::int32_t tokenCount;
    std::int32_t* kinds;
    float* values;
};

struct LABEL {
    std::int32_t line;
    char name[12];
};

struct MACRO {
    std::int32_t lineCount;
    MacroLine* lines;
    std::int32_t labelCount;
    LABEL* labels;
};

// One statement of an APT text from offset on: its text, label ("#..."), comment and the
// offset of its line's start; 1 at the end of the text, else 0 (the statement may be empty).
std::int32_t AptReadStatementFrom(const std::string& source, std::size_t& offset, std::string& text,
                                  std::string& label, std::string& comment, std::int32_t& lineOffset);

// Reads the macro files of every major word that may have one, for the context.
void MacroLoadAll(std::int32_t context);
// Reads one macro file for a word: 0 read (or no file), -1 refused (the word keeps no macro).
std::int32_t MacroLoad(MAJOR& word, const std::string& path);
// Precompiled line to statement; 0, or -1 when the line has no major word.
std::int32_t MacroLineToStatement(const MacroLine& line, KitStatement& statement);
void MacroFree(MACRO* macro);

// Copies a statement into statement record 0 (target -1) or macro-argument record target: the
// major word, its code as the code word, the name without trailing blanks, and each slot's
// code, present flag and values (as many as the target's slot holds).
// A source without a major word (a call without a statement) leaves the target without arguments.
void MacroBindArguments(std::int32_t target, KitStatement& source);
// Declares ARG1.on, ARG1.minor, ARG1.nval, ARG1.val ... and ARG0 in the context, bound to the
// running macro's arguments; 0, or -1 when their storage is missing.
std::int32_t GrammarRegisterArgs(std::int32_t context);
// The running macro's argument of that minor word: on flag, value count, value i (from 1).
std::int32_t GrammarArgOn(const char* word);
std::int32_t GrammarArgCount(const char* word);
double GrammarArgValue(const char* word, std::int32_t i);
// Installs MacroFree as the grammar's macro release.
void MacroRegisterServices();

}  // namespace control::sim
