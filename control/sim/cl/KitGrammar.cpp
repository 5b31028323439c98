/*
 * Holds the major words in one growing array and finds them by linear search, by word or by code.
 * GrammarBuildMajors fills it in two passes, first the words through GrammarAddMajor, then their
 * minor lists through GrammarAllowMinor, which needs both codes to be known already. Growth can
 * move the array, so a MAJOR pointer is good only until the next word is added, while an index or
 * a code outlives the move. Each record owns its minor list and its macro; GrammarFree releases
 * both and keeps the words.
 */
#include "control/sim/cl/KitGrammar.h"

#include <cstdio>
#include <cstring>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitServices.h"

namespace control::sim {

MAJOR* KitMajors = nullptr;
std::int32_t KitMajorCount = 0;
std::uint64_t KitGrammarVersion = 0;
void (*KitMacroFree)(MACRO* macro) = nullptr;

namespace {

// The minor words: the numeric word, the variable kinds and the APT words the actions read.
const MINOR kMinors[] = {
    {6013, "VALUE"},  {7001, "STRING"}, {7002, "POINT"},  {7003, "LINE"},   {7004, "CIRCLE"},
    {7005, "MATRIX"}, {7006, "VAR"},    {7007, "CYCLNDR"}, {7008, "VECTOR"}, {7009, "PLANE"},
    {2, "CENTER"},    {8, "LEFT"},      {23, "RADIUS"},   {24, "RIGHT"},    {29, "TRANSL"},
    {34, "XYROT"},    {38, "YZROT"},    {42, "ZXROT"},    {53, "NOMORE"},   {54, "SAME"},
    {71, "ON"},       {72, "OFF"},
};

struct BuiltIn {
    const char* word;
    std::int32_t code;
    // -1 marks a class settled only when the table is built: GrammarBuildMajors then puts in the
    // motion class or 0, by dialect.
    std::int32_t wordClass;
};

constexpr std::int32_t M = kClassMacro, MM = kClassMacro | kClassMotion, MO = kClassMotion,
                       TM = kClassText | kClassMacro, C = kClassControl, TF = kClassText | kClassFlow,
                       F = kClassFlow, MF = kClassMacro | kClassFlow, T = kClassText;

// These are 116 words, more than one kMajorStep, so the table grows while it is being built: EOF,
// the 101st, finds the count at 100 and makes room for another 100. A code repeated here under
// another word would make GrammarAddMajor answer null and end the build.
const BuiltIn kBuiltIns[] = {
    {"INIT", 14001, M},   {"FINI", 14000, M},   {"GOTO", 9003, MM},   {"GOCIR", 9004, MM},
    {"FROM", 9002, MM},   {"MOVE", 9014, MM},   {"DRILL", 163, MM},   {"GODLTA", 9005, MM},
    {"GOCYCL", 9012, MM}, {"GOLFT", 9006, MO},  {"GORGT", 9007, MO},  {"GOFWD", 9008, MO},
    {"GOBACK", 9009, MO}, {"AUTOPS", 9010, MO}, {"INDIRV", 9011, MO}, {"PSIS", 9013, MO},
    {"MULTAX", 9001, MM}, {"RAPID", 5, MM},     {"TLON", 6004, MO},   {"TLLFT", 6005, MO},
    {"TLRGT", 6006, MO},  {"TLDEF", 6022, MO},  {"END", 1, M},        {"STOP", 2, M},
    {"HEAD", 1002, M},    {"OPSTOP", 3, M},     {"CUTCOM", 1007, M},  {"FEDRAT", 1009, M},
    {"DELAY", 1010, M},   {"OPSKIP", 1012, M},  {"MACHIN", 1015, TM}, {"SEQNO", 1019, M},
    {"AUXFUN", 1022, M},  {"ROTABL", 1026, M},  {"ORIGIN", 1027, M},  {"COOLNT", 1030, M},
    {"SPINDL", 1031, M},  {"ROTHED", 1035, M},  {"TRANS", 1037, M},   {"TRACUT", 1038, MM},
    {"INDEX", 1039, MM},  {"PARTNO", 1045, TM}, {"INSERT", 1046, TM}, {"PREFUN", 1048, M},
    {"CYCLE", 1054, M},   {"COPY", 1040, MM},   {"PPRINT", 1044, TM}, {"LOADTL", 1055, M},
    {"TOOLNO", 1025, M},  {"ROTATE", 1066, M},  {"OFSTNO", 1083, M},  {"POSITN", 1072, M},
    {"IF", 3000, C},      {"THEN", 3001, C},    {"ELSE", 3003, C},    {"ELSEIF", 3002, C},
    {"ENDIF", 3004, C},   {"JUMPTO", 3005, TF}, {"PRINT", 3006, T},   {"APTSRC", 3008, T},
    {"CLFILE", 3009, T},  {"NCTAPE", 3010, T},  {"UNITS", 3012, 0},   {"ERROR", 3040, T},
    {"STATUS", 3052, M},  {"CUTTER", 6000, M},  {"INTOL", 6001, M},   {"OUTTOL", 6002, M},
    {"OP=", 7000, 0},     {"VALUE", 6013, 0},   {"STRING", 7001, 0},  {"POINT", 7002, 0},
    {"LINE", 7003, 0},    {"CIRCLE", 7004, -1}, {"MATRIX", 7005, 0},  {"CYCLNDR", 7007, 0},
    {"VECTOR", 7008, 0},  {"PLANE", 7009, 0},   {"NCODE", 6501, M},   {"GCODE", 6502, M},
    {"XCODE", 6503, 0},   {"YCODE", 6504, 0},   {"ZCODE", 6505, 0},   {"ACODE", 6506, 0},
    {"BCODE", 6507, 0},   {"CCODE", 6508, 0},   {"UCODE", 6509, 0},   {"VCODE", 6510, 0},
    {"WCODE", 6511, 0},   {"ICODE", 6512, 0},   {"JCODE", 6513, 0},   {"KCODE", 6514, 0},
    {"RCODE", 6515, 0},   {"SCODE", 6516, 0},   {"MCODE", 6517, M},   {"FCODE", 6518, 0},
    {"FICODE", 6519, 0},  {"FSCODE", 6520, 0},  {"GFCODE", 6523, 0},  {"EOB", 6521, M},
    {"EOF", 6522, 0},     {"VAR", 7006, 0},     {"GETVAR", 6524, M},  {"SETVAR", 6525, M},
    {"RETURN", 3057, F},  {"EXIT", 3059, MF},   {"OP+", 3030, 0},     {"OP-", 3031, 0},
    {"OP*", 3032, 0},     {"OP/", 3033, 0},     {"OPCOS", 3013, 0},   {"OPSIN", 3014, 0},
    {"OPTAN", 3015, 0},   {"OPABS", 3016, 0},   {"OPINT", 3018, 0},   {"OPSQRT", 3017, 0},
};

// One permission: the major word accepts the minor word with at most so many numbers, 0 for a word
// that stands alone. Every major code used must be in kBuiltIns and every minor code in kMinors,
// or the build stops at that row.
struct Allow {
    std::int32_t major;
    std::int32_t minor;
    std::int32_t values;
};

// What each built-in action reads: the numbers of a statement, the geometric arguments the
// definitions take (a kind twice where a definition takes two of them) and the APT words.
const Allow kAllowed[] = {
    {9003, 6013, 6}, {9003, 7002, 1}, {9002, 6013, 6}, {9002, 7002, 1}, {9014, 6013, 9},
    {163, 6013, 9},  {9005, 6013, 6}, {9012, 6013, 6}, {9004, 6013, 16}, {9001, 71, 0},
    {9001, 72, 0},   {1002, 6013, 1}, {1007, 8, 1},    {1007, 24, 1},   {1007, 72, 0},
    {1007, 6013, 3}, {1009, 6013, 2}, {1010, 6013, 1}, {1030, 71, 0},   {1030, 72, 0},
    {1030, 6013, 1}, {1031, 71, 0},   {1031, 72, 0},   {1031, 6013, 3}, {1037, 6013, 9},
    {1038, 54, 0},   {1038, 53, 0},   {1038, 7005, 1}, {1039, 6013, 3}, {1039, 53, 0}, {1040, 6013, 5},
    {1040, 53, 0},   {1040, 54, 1},   {1040, 29, 4},   {1040, 34, 2},   {1040, 38, 2},   {1040, 42, 2},   {1072, 6013, 2}, {1055, 6013, 2}, {1083, 6013, 2},
    {1027, 6013, 9}, {1026, 6013, 2}, {1035, 6013, 2}, {6000, 6013, 8}, {6001, 6013, 1},
    {6002, 6013, 1}, {6022, 6013, 8}, {1019, 6013, 1}, {1022, 6013, 4}, {1048, 6013, 4},
    {1054, 6013, 8}, {1054, 72, 0},   {1012, 71, 0},   {1012, 72, 0},   {3012, 6013, 1},
    {6501, 6013, 1}, {6502, 6013, 1}, {6517, 6013, 1}, {6524, 6013, 5}, {6525, 6013, 5},
    {7002, 6013, 3}, {7002, 7002, 1}, {7002, 7003, 1}, {7002, 7003, 1}, {7002, 7004, 1},
    {7003, 6013, 6}, {7003, 7002, 1}, {7003, 7002, 1}, {7004, 6013, 4},
    {7004, 7002, 1}, {7004, 7002, 1}, {7004, 7002, 1}, {7004, 2, 3},    {7004, 23, 1},
    {7005, 6013, 12}, {7005, 29, 3},  {7005, 34, 1},   {7005, 38, 1},   {7005, 42, 1},
    {7005, 7005, 1}, {7005, 7005, 1}, {7008, 6013, 3}, {7008, 7002, 1}, {7008, 7002, 1},
    {7009, 7002, 1}, {7009, 7002, 1}, {7009, 7008, 1}, {7009, 7009, 1},
    {7007, 6013, 7}, {7001, 6013, 1},
    {9006, 7004, 1}, {9006, 7007, 1}, {9006, 7003, 1}, {9006, 7009, 1}, {9006, 71, 1},
    {9007, 7004, 1}, {9007, 7007, 1}, {9007, 7003, 1}, {9007, 7009, 1}, {9007, 71, 1},
    {9008, 7004, 1}, {9008, 7007, 1}, {9008, 7003, 1}, {9008, 7009, 1}, {9008, 71, 1},
    {9009, 7004, 1}, {9009, 7007, 1}, {9009, 7003, 1}, {9009, 7009, 1}, {9009, 71, 1},
    {9011, 6013, 3}, {9013, 7009, 1}, {3057, 6013, 1},
};

// Twelve characters take in the terminator of an 11-character word, so neither a prefix nor a
// longer text matches a stored word.
bool SameWord(const char* a, const char* b) { return std::strncmp(a, b, kWordSize) == 0; }

}  // namespace

// The search goes by code, so adding a known pair again returns its record and leaves the class it
// had. The same word under a second code does get its own record, but lookups by word stop at the
// first one.
MAJOR* GrammarAddMajor(const char* word, std::int32_t code, std::int32_t wordClass) {
    if (word == nullptr) return nullptr;
    for (std::int32_t i = 0; i < KitMajorCount; ++i) {
        if (KitMajors[i].code != code) continue;
        if (SameWord(KitMajors[i].word, word)) return &KitMajors[i];
        KitFatalError(MsgFormatLong(2, 9, code));
        return nullptr;
    }
    // A word longer than its field would be cut into another word: it is refused.
    if (std::strlen(word) >= kWordSize) {
        char copy[kKitMessageSize];
        std::snprintf(copy, sizeof copy, "%s", word);
        KitFatalError(MsgFormatText(2, 10, copy));
        return nullptr;
    }
    // True at a count of 0, 100, 200 and so on. KitMajors is replaced only once the new block is
    // there, so a failed growth leaves pointer, count and version as they were.
    if (KitMajorCount % kMajorStep == 0) {
        auto* grown = static_cast<MAJOR*>(
            KitRealloc(KitMajors, sizeof(MAJOR) * static_cast<std::size_t>(KitMajorCount + kMajorStep)));
        if (grown == nullptr) {
            KitFatalError(MsgText(2, 10));
            return nullptr;
        }
        KitMajors = grown;
    }
    ++KitGrammarVersion;
    MAJOR& m = KitMajors[KitMajorCount++];
    // The slot may hold leftovers of an earlier build, and GrammarAllowMinor and GrammarFree rely
    // on a null list, a null macro and a zero count.
    std::memset(&m, 0, sizeof m);
    m.code = code;
    std::snprintf(m.word, sizeof m.word, "%s", word);
    m.wordClass = wordClass;
    return &m;
}

std::int32_t GrammarAllowMinor(std::int32_t majorCode, std::int32_t minorCode, std::int32_t valueCount) {
    MAJOR* major = GrammarFindMajorByCode(majorCode);
    if (major == nullptr) {
        KitFatalError(MsgFormatLong(2, 11, majorCode));
        return -1;
    }
    const MINOR* minor = GrammarFindMinorByCode(minorCode);
    if (minor == nullptr) {
        KitFatalError(MsgFormatLong(2, 12, majorCode));
        return -1;
    }
    // Accepting STRING also puts the word in the text class, whatever class it was added with.
    if (minorCode == kCodeString) major->wordClass |= kClassText;
    for (std::int32_t i = 0; i < major->minorCount; ++i) {
        MinorEntry& e = major->minors[i];
        // Codes 7000 to 7999 get a new entry on each call: LINE is given POINT twice and so has
        // two point entries. Any other code is held once with the larger count: VALUE at 6 becomes
        // 9 after a call with 9 and stays 6 after a call with 3.
        if (e.code == minorCode && e.code / 1000 != 7) {
            if (valueCount > e.valueCount) e.valueCount = valueCount;
            return 0;
        }
    }
    if (major->minorCount % kMinorListStep == 0) {
        auto* grown = static_cast<MinorEntry*>(KitRealloc(
            major->minors, sizeof(MinorEntry) * static_cast<std::size_t>(major->minorCount + kMinorListStep)));
        if (grown == nullptr) {
            KitFatalError(MsgText(2, 13));
            return -1;
        }
        major->minors = grown;
    }
    // The entry's word points into kMinors, which lasts as long as the program, so only the list
    // itself has to be released.
    major->minors[major->minorCount++] = {minorCode, minor->word, valueCount < 0 ? 0 : valueCount};
    return 0;
}

// Pointers and indexes taken from the earlier table must not be used after this. A failure ends
// the build where it stands, after the called function's message, and leaves a partly filled
// table.
void GrammarBuildMajors() {
    // This comes before the count goes to 0, because GrammarFree walks the records by that count.
    // The array itself is kept and passed to KitRealloc when the first word is added.
    GrammarFree();
    ++KitGrammarVersion;
    KitMajorCount = 0;
    const std::int32_t dialect = ClDialect();
    const std::int32_t circleClass = (dialect == 4 || dialect == 5) ? kClassMotion : 0;
    for (const BuiltIn& b : kBuiltIns)
        if (GrammarAddMajor(b.word, b.code, b.wordClass < 0 ? circleClass : b.wordClass) == nullptr) return;
    for (const Allow& a : kAllowed)
        if (GrammarAllowMinor(a.major, a.minor, a.values) != 0) return;
}

MAJOR* GrammarFindMajorByCode(std::int32_t code) {
    for (std::int32_t i = 0; i < KitMajorCount; ++i)
        if (KitMajors[i].code == code) return &KitMajors[i];
    return nullptr;
}

std::int32_t GrammarMajorIndex(const char* word) {
    if (word == nullptr) return -1;
    for (std::int32_t i = 0; i < KitMajorCount; ++i)
        if (SameWord(KitMajors[i].word, word)) return i;
    return -1;
}

MAJOR* GrammarFindMajorByWord(const char* word) {
    const std::int32_t i = GrammarMajorIndex(word);
    return i < 0 ? nullptr : &KitMajors[i];
}

const MINOR* GrammarFindMinorByCode(std::int32_t code) {
    for (const MINOR& m : kMinors)
        if (m.code == code) return &m;
    return nullptr;
}

const MINOR* GrammarFindMinorByWord(const char* word) {
    if (word == nullptr) return nullptr;
    for (const MINOR& m : kMinors)
        if (SameWord(m.word, word)) return &m;
    return nullptr;
}

// Right after a full build the highest code is INIT's 14001, so the answer is 14002; an empty
// table gives 1. Nothing is reserved: the same code comes back until GrammarAddMajor has used it.
std::int32_t GrammarNextFreeCode() {
    std::int32_t top = 0;
    for (std::int32_t i = 0; i < KitMajorCount; ++i)
        if (KitMajors[i].code > top) top = KitMajors[i].code;
    return top + 1;
}

// The two maxima are taken separately and may come from different words. The built-in lists give 7
// minors, from COPY and MATRIX, and 16 values, from the numbers of GOCIR.
void GrammarArgLimits(std::int32_t& minors, std::int32_t& values) {
    minors = 0;
    values = 0;
    for (std::int32_t i = 0; i < KitMajorCount; ++i) {
        if (KitMajors[i].minorCount > minors) minors = KitMajors[i].minorCount;
        for (std::int32_t k = 0; k < KitMajors[i].minorCount; ++k)
            if (KitMajors[i].minors[k].valueCount > values) values = KitMajors[i].minors[k].valueCount;
    }
}

// Pointers and counts are reset along the way, so a second call finds nothing to release, and a
// later GrammarAllowMinor starts a new list because the minor count is back at 0.
void GrammarFree() {
    for (std::int32_t i = 0; i < KitMajorCount; ++i) {
        MAJOR& m = KitMajors[i];
        KitFree(m.minors);
        m.minors = nullptr;
        m.minorCount = 0;
        if (m.macro != nullptr && KitMacroFree != nullptr) KitMacroFree(m.macro);
        m.macro = nullptr;
    }
}

void GrammarRegisterServices() {
    // The whole set of services is read, changed in one member and stored again, so the other
    // registered steps stay in place.
    KitServices services = CurrentKitServices();
    services.grammarRelease = &GrammarFree;
    SetKitServices(services);
}

}  // namespace control::sim
