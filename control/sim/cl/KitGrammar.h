#pragma once
// The vocabulary of the kit's language: major words (statement keywords with a code and a class
// that tells the interpreter how to treat them), minor words, and for each major word the minor
// words it accepts with how many numbers each may carry. Lookups compare words exactly.
// Table errors that would leave the grammar inconsistent are shown through KitFatalError and
// the call answers null or -1; nothing here ends the process.
#include <cstdint>

namespace control::sim {

struct MACRO;

constexpr int kWordSize = 12;  // words of at most 11 characters
constexpr std::int32_t kMajorStep = 100;
constexpr std::int32_t kMinorListStep = 3;

// Class bits.
constexpr std::int32_t kClassText = 2, kClassMacro = 4, kClassControl = 8, kClassMotion = 32,
                       kClassFlow = 512;

// Codes the rest of the kit reads by number.
constexpr std::int32_t kCodeValue = 6013, kCodeString = 7001, kCodePoint = 7002, kCodeLine = 7003,
                       kCodeCircle = 7004, kCodeMatrix = 7005, kCodeVar = 7006, kCodeAssign = 7000,
                       kCodeXWord = 6503, kCodeWWord = 6511;

struct MINOR {
    std::int32_t code;
    char word[kWordSize];
};

struct MinorEntry {
    std::int32_t code;
    const char* word;
    std::int32_t valueCount;
};

struct MAJOR {
    std::int32_t code;
    char word[kWordSize];
    std::int32_t wordClass;
    MACRO* macro;
    std::int32_t minorCount;
    MinorEntry* minors;
};

extern MAJOR* KitMajors;
extern std::int32_t KitMajorCount;
// Raised by every change of the table above (a word added, the table rebuilt or moved): a reader
// that keeps what it derived from the words compares this one number instead of the table.
extern std::uint64_t KitGrammarVersion;

// Empties the table and adds the built-in words in their order, with the minor lists their
// actions read. The class of CIRCLE follows the site's CL dialect at that moment.
void GrammarBuildMajors();
// The record of that code: the existing one when the word is the same, a new one otherwise.
// Null, after the fatal message, for a code already held by another word, a word that does not
// fit its field, or a table that cannot grow.
MAJOR* GrammarAddMajor(const char* word, std::int32_t code, std::int32_t wordClass);
// 0, or -1 after the fatal message (unknown major or minor, no storage).
std::int32_t GrammarAllowMinor(std::int32_t majorCode, std::int32_t minorCode, std::int32_t valueCount);
MAJOR* GrammarFindMajorByCode(std::int32_t code);
MAJOR* GrammarFindMajorByWord(const char* word);
std::int32_t GrammarMajorIndex(const char* word);
const MINOR* GrammarFindMinorByCode(std::int32_t code);
const MINOR* GrammarFindMinorByWord(const char* word);
// The next code above every code of the table (for words a control file declares).
std::int32_t GrammarNextFreeCode();
// Largest minor count of any major word, largest value count of any minor entry.
void GrammarArgLimits(std::int32_t& minors, std::int32_t& values);
// Releases the minor lists and macros; the words stay.
void GrammarFree();
// Puts the grammar's release step into the kit's registered steps.
void GrammarRegisterServices();

// Releases a macro's storage (the macro reader owns its layout); installed by the macro reader.
extern void (*KitMacroFree)(MACRO* macro);

}  // namespace control::sim
