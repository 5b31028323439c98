#include "control/sim/cl/KitIsoReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "control/core/IsoArcBound.h"
#include "control/core/IsoLineTokens.h"
#include "control/core/IsoNumberForm.h"
#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitControlFile.h"
#include "control/sim/cl/KitInputFiles.h"
#include "control/sim/cl/KitIsoAhead.h"
#include "control/sim/cl/KitInterpreter.h"
#include "control/sim/cl/KitMacro.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitServices.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/cl/KitVariables.h"
#include "control/sim/render/KitArc.h"
#include "control/sim/render/KitKinematics.h"
#include "control/sim/render/KitMath.h"

namespace control::sim {

// What a block's scan asks at every character: delimiter lengths, which characters may start a
// word, the codes by the first character of their label, longest label first.
struct IsoScanTables {
    struct VarCode {
        std::int32_t code;
        std::int32_t labelLength;
    };
    std::vector<std::int32_t> byFirst[256];
    // The code a character starts whatever follows (its longest label is that character), or -1.
    std::int32_t direct[256] = {};
    std::uint8_t starts[256] = {};
    std::vector<std::int32_t> labelLength;  // per code
    std::vector<VarCode> varCodes;
    std::int32_t startLength = 0, endLength = 0;
    std::int32_t openLength[4] = {}, closeLength[4] = {};
};

// The tables with the code labels, the format widths and the delimiters they were built from,
// copied for a read-ahead worker: nothing it reads is written while it runs.
struct IsoScanSnapshot {
    IsoScanTables scan;
    std::vector<std::array<char, kCodeLabelSize>> labels;
    std::vector<std::int32_t> widths;
    char startOfText[sizeof PostTables::startOfText] = {};
    char endOfText[sizeof PostTables::endOfText] = {};
    char commentOpen[4][kCommentSize] = {};
    char commentClose[4][kCommentSize] = {};
    // What picks a block's functions and its words' alternative codes.
    struct CodeRule {
        std::int32_t wordCode, applicable, activated, nextAlternative;
    };
    std::vector<CodeRule> rules;
    GFunction g[kFunctionSlots] = {};
    MFunction m[kFunctionSlots] = {};
    // The function slot of each integral value below their size, as the reader finds it.
    std::vector<std::int16_t> gSlot, mSlot;

    const char* Label(std::int32_t code) const { return labels[static_cast<std::size_t>(code)].data(); }
    std::int32_t Width(std::int32_t code) const { return widths[static_cast<std::size_t>(code)]; }
    const char* StartOfText() const { return startOfText; }
    const char* EndOfText() const { return endOfText; }
    const char* CommentOpen(std::int32_t pair) const { return commentOpen[pair]; }
    const char* CommentClose(std::int32_t pair) const { return commentClose[pair]; }
};

namespace {

constexpr std::int32_t kCodeNcode = 6501, kCodeGcode = 6502, kCodeMcode = 6517, kCodeEob = 6521,
                       kCodeGetvar = 6524, kCodeSetvar = 6525, kCodeScode = 6516, kCodeFcode = 6518,
                       kCodeRcode = 6515, kCodeMove = 9014, kCodeDrill = 163, kCodeGocir = 9004;
// The hooks' words, in the order of gIso.hooks.
constexpr std::int32_t kHookCodes[6] = {kCodeEob, kCodeNcode, kCodeGcode, kCodeMcode, kCodeGetvar, kCodeSetvar};
constexpr std::int32_t kCodeOpPlus = 3030, kCodeOpMinus = 3031, kCodeOpTimes = 3032, kCodeOpDivide = 3033;

constexpr float kMmPerInch = 25.4f;

struct IsoState {
    std::vector<IsoWord> words;  // capacity grown by kIsoWordStep
    // The block's words: those above, or those of the worker's block taken (read and consumed
    // in place: the worker writes over it only once the next block read has given it back).
    IsoWord* block = nullptr;
    bool aheadHeld = false;  // a worker's block is in use: given back at the next block read
    std::int32_t wordCount = 0;
    float slots[kIsoSlots] = {};
    std::int32_t mask = 0;
    MAJOR* hooks[6] = {};        // EOB NCODE GCODE MCODE GETVAR SETVAR
    std::int32_t textStarted = 0;
    // A canned cycle the G table does not map is in force: the axis words of its blocks are the
    // holes' data, not moves, up to G80 or a motion word.
    bool cycleWords = false;
    bool endAfterBlock = false;  // the block read holds M2 or M30
    bool noMotion = false;  // G80 cancelled the motion mode: no G0 to G3 given since
    bool machineCoordinates = false;  // the block read holds G53 (not mapped by the G table)
    // The block read holds G4 (not mapped by the G table): its X word is the dwell in seconds
    // and its F word the dwell too, neither a move nor a feed.
    bool dwell = false;
    // The block holds a number in exponent form or with characters past a plain decimal.
    bool badNumber = false;
    bool badByte = false;  // a byte no word may hold stands inside one of the block's words
    std::uint32_t parkRest = 0;  // the axes of a park at machine zero left for after Z's rise
    const char* blockText = nullptr;  // the block's line in the program's bytes, for messages
    std::int32_t blockLength = 0;
    char line[kIsoLineBytes + 3] = {};  // the text and its line end
    std::int32_t lineLength = 0;
    std::int32_t place = 0;      // the next word handed out
    // When liveKnown: the places of the words not consumed yet, one bit each (a block the
    // worker settled); else they are found by their kind.
    std::uint32_t live = 0;
    bool liveKnown = false;
    std::vector<std::int32_t> counted;  // codes whose word counter is not 0
};
IsoState gIso;

enum { kHookEob, kHookNcode, kHookGcode, kHookMcode, kHookGetvar, kHookSetvar };

struct BlockIndex {
    bool built = false;
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
};
BlockIndex gIndex[kInputLevels];

// Codes by the first character of their label, longest label first (table order among equals),
// rebuilt whenever the control file's tables or the grammar changed. It also holds what a block's
// scan asks at every character (delimiter lengths, which characters may start a word) and the
// major words found by code or by name, so that no text is measured or searched per block.

enum : std::uint8_t { kStartsEnd = 1, kStartsComment = 2, kStartsCode = 4, kLineEnd = 8, kBlank = 16 };

// Line ends, and the blanks and control characters a block's scan passes over.
constexpr auto kScanClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 21; ++c) classes[static_cast<std::size_t>(c)] = kBlank;
    classes[' '] = kBlank;
    classes['\n'] = classes['\r'] = kLineEnd;
    return classes;
}();

struct CodeLookup {
    // The control file's tables (formats, codes, functions, delimiters) and the grammar as they
    // were at the build; kNeverBuilt until the first build and after a reset.
    static constexpr std::uint64_t kNeverBuilt = ~std::uint64_t{0};
    std::uint64_t tablesVersion = kNeverBuilt;
    std::uint64_t grammarVersion = kNeverBuilt;
    IsoScanTables scan;
    // Counts the builds: a read-ahead worker scans with the tables of one build.
    std::uint64_t generation = 0;
    // The copy a worker scans with, made for the build it names.
    std::shared_ptr<const IsoScanSnapshot> snapshot;
    std::uint64_t snapshotGeneration = 0;
    // Function slot of an integral G or M number below kFunctionCache, -1 none, -2 not looked up.
    static constexpr std::int32_t kFunctionCache = 1000;
    std::vector<std::int32_t> gSlot, mSlot;
    // Major words as index + 1, 0 none, -1 not looked up yet: by a code's major code, by a
    // code's label and an integral value below kFunctionCache, and of the four comment pairs.
    std::vector<std::int32_t> byCode;
    std::vector<std::vector<std::int32_t>> named;
    std::unordered_map<std::int64_t, std::int32_t> namedOther;  // other values: (code, value)
    std::int32_t comment[4] = {-1, -1, -1, -1};
    // Major words by major code as index + 1, 0 none, -1 not looked up: codes below
    // kMajorCodes in a direct table, the others in a map.
    static constexpr std::int32_t kMajorCodes = 10000;
    std::vector<std::int32_t> byMajorCode;
    std::unordered_map<std::int32_t, std::int32_t> byMajorCodeOther;
};
CodeLookup gLookup;

std::int32_t TextLength(const char* text, std::size_t room) { return static_cast<std::int32_t>(strnlen(text, room)); }

[[gnu::noinline]] void RebuildLookup() {
    // A word added to the grammar can move all its words: the hooks found at the reset are found
    // again by their codes, so that none points into the old ones (the set of hooks stays).
    if (gLookup.grammarVersion != KitGrammarVersion)
        for (int i = 0; i < 6; ++i)
            if (gIso.hooks[i] != nullptr) gIso.hooks[i] = GrammarFindMajorByCode(kHookCodes[i]);
    ++gLookup.generation;
    gLookup.tablesVersion = KitTablesVersion;
    gLookup.grammarVersion = KitGrammarVersion;
    const auto codes = static_cast<std::size_t>(KitCodeCount > 0 ? KitCodeCount : 0);
    gLookup.gSlot.assign(CodeLookup::kFunctionCache, -2);
    gLookup.mSlot.assign(CodeLookup::kFunctionCache, -2);
    gLookup.byCode.assign(codes, -1);
    gLookup.named.assign(codes, {});
    gLookup.namedOther.clear();
    gLookup.byMajorCode.assign(CodeLookup::kMajorCodes, -1);
    gLookup.byMajorCodeOther.clear();
    for (std::int32_t& c : gLookup.comment) c = -1;
    gLookup.scan.labelLength.assign(codes, 0);
    for (std::size_t i = 0; i < codes; ++i)
        gLookup.scan.labelLength[i] = TextLength(KitCodes[i].label, sizeof KitCodes[i].label);
    std::memcpy(gLookup.scan.starts, kScanClasses.data(), sizeof gLookup.scan.starts);
    for (auto& list : gLookup.scan.byFirst) list.clear();
    for (std::int32_t i = 0; i < KitCodeCount; ++i) {
        const CODE& c = KitCodes[i];
        if (c.state == 0 || c.label[0] == '\0') continue;
        const auto first = static_cast<unsigned char>(c.label[0]);
        auto& list = gLookup.scan.byFirst[first];
        const std::int32_t length = gLookup.scan.labelLength[static_cast<std::size_t>(i)];
        auto at = list.begin();
        while (at != list.end() && gLookup.scan.labelLength[static_cast<std::size_t>(*at)] >= length) ++at;
        list.insert(at, i);
        gLookup.scan.starts[first] |= kStartsCode;
    }
    // Code letters are read without regard to case, unless the control file gives the
    // lower-case letter codes of its own.
    for (unsigned char c = 'a'; c <= 'z'; ++c) {
        const unsigned char upper = static_cast<unsigned char>(c - 'a' + 'A');
        if (!gLookup.scan.byFirst[c].empty() || gLookup.scan.byFirst[upper].empty()) continue;
        gLookup.scan.byFirst[c] = gLookup.scan.byFirst[upper];
        gLookup.scan.starts[c] |= kStartsCode;
    }
    for (std::size_t c = 0; c < 256; ++c) {
        const auto& list = gLookup.scan.byFirst[c];
        gLookup.scan.direct[c] = !list.empty() && gLookup.scan.labelLength[static_cast<std::size_t>(list[0])] == 1 ? list[0] : -1;
    }
    gLookup.scan.varCodes.clear();
    for (std::int32_t i = 0; i < KitPost.varCodeCount && i < kVarCodeSlots; ++i) {
        const std::int32_t v = KitPost.varCodes[i];
        // A variable code outside the table, or without a label, never matches.
        if (v < 0 || v >= KitCodeCount || gLookup.scan.labelLength[static_cast<std::size_t>(v)] == 0) continue;
        gLookup.scan.varCodes.push_back({v, gLookup.scan.labelLength[static_cast<std::size_t>(v)]});
    }
    gLookup.scan.startLength = TextLength(KitPost.startOfText, sizeof KitPost.startOfText);
    gLookup.scan.endLength = TextLength(KitPost.endOfText, sizeof KitPost.endOfText);
    if (gLookup.scan.endLength > 0) gLookup.scan.starts[static_cast<unsigned char>(KitPost.endOfText[0])] |= kStartsEnd;
    for (int pair = 0; pair < 4; ++pair) {
        gLookup.scan.openLength[pair] = TextLength(KitPost.commentOpen[pair], sizeof KitPost.commentOpen[pair]);
        gLookup.scan.closeLength[pair] = TextLength(KitPost.commentClose[pair], sizeof KitPost.commentClose[pair]);
        if (gLookup.scan.openLength[pair] > 0)
            gLookup.scan.starts[static_cast<unsigned char>(KitPost.commentOpen[pair][0])] |= kStartsComment;
    }
}

// The tables rebuilt when the control file's tables or the grammar changed since the last build.
[[gnu::always_inline]] inline void RefreshLookup() {
    if (gLookup.tablesVersion == KitTablesVersion && gLookup.grammarVersion == KitGrammarVersion) [[likely]]
        return;
    RebuildLookup();
}

MAJOR* MajorAt(std::int32_t entry) { return entry > 0 ? &KitMajors[entry - 1] : nullptr; }

[[gnu::noinline]] std::int32_t FindMajorEntry(std::int32_t majorCode) {
    MAJOR* m = GrammarFindMajorByCode(majorCode);
    return m != nullptr ? static_cast<std::int32_t>(m - KitMajors) + 1 : 0;
}

[[gnu::noinline]] MAJOR* MajorByOtherCode(std::int32_t majorCode) {
    auto [at, added] = gLookup.byMajorCodeOther.try_emplace(majorCode, 0);
    if (added) at->second = FindMajorEntry(majorCode);
    return MajorAt(at->second);
}

// The grammar's major word of that code, looked up once per refresh.
inline MAJOR* MajorByCode(std::int32_t majorCode) {
    if (static_cast<std::uint32_t>(majorCode) < static_cast<std::uint32_t>(gLookup.byMajorCode.size())) [[likely]] {
        std::int32_t& entry = gLookup.byMajorCode[static_cast<std::size_t>(majorCode)];
        if (entry < 0) [[unlikely]]
            entry = FindMajorEntry(majorCode);
        return MajorAt(entry);
    }
    return MajorByOtherCode(majorCode);
}

// The major word of a CODE's major code.
MAJOR* MajorOfCode(std::int32_t code) {
    if (code < 0 || code >= static_cast<std::int32_t>(gLookup.byCode.size())) return nullptr;
    std::int32_t& entry = gLookup.byCode[static_cast<std::size_t>(code)];
    if (entry < 0) {
        MAJOR* m = GrammarFindMajorByCode(KitCodes[code].wordCode);
        entry = m != nullptr ? static_cast<std::int32_t>(m - KitMajors) + 1 : 0;
    }
    return MajorAt(entry);
}

// The major word of a comment pair ("COMMENT1" to "COMMENT4").
MAJOR* CommentMajor(std::int32_t number) {
    std::int32_t& entry = gLookup.comment[number - 1];
    if (entry < 0) {
        char name[16];
        std::snprintf(name, sizeof name, "COMMENT%d", number);
        MAJOR* m = GrammarFindMajorByWord(name);
        entry = m != nullptr ? static_cast<std::int32_t>(m - KitMajors) + 1 : 0;
    }
    return MajorAt(entry);
}

bool HasBody(const MAJOR* m) { return m != nullptr && m->macro != nullptr && m->macro->lineCount > 0; }

// NamedMajor's look-up of a name not met yet (and of values outside the dense table).
[[gnu::noinline]] MAJOR* FindNamedMajor(std::int32_t code, std::int32_t value) {
    if (code < 0 || code >= static_cast<std::int32_t>(gLookup.named.size())) return nullptr;
    std::int32_t* entry = nullptr;
    if (value >= 0 && value < CodeLookup::kFunctionCache) {
        auto& dense = gLookup.named[static_cast<std::size_t>(code)];
        if (dense.empty()) dense.assign(CodeLookup::kFunctionCache, -1);
        entry = &dense[static_cast<std::size_t>(value)];
        if (*entry >= 0) return MajorAt(*entry);
    } else {
        const std::int64_t key = (static_cast<std::int64_t>(code) << 32) ^ static_cast<std::uint32_t>(value);
        if (auto found = gLookup.namedOther.find(key); found != gLookup.namedOther.end()) return MajorAt(found->second);
        if (gLookup.namedOther.size() < 4096) entry = &gLookup.namedOther[key];
    }
    char name[kWordSize + 16];
    std::snprintf(name, sizeof name, "%s%d", KitCodes[code].label, value);
    const std::int32_t index = std::strlen(name) < kWordSize ? GrammarMajorIndex(name) : -1;
    if (entry != nullptr) *entry = index + 1;
    return index >= 0 ? &KitMajors[index] : nullptr;
}

// The major word named by a code's label and an integer ("G81"), or null: a name met before
// is found in the dense table here.
inline MAJOR* NamedMajor(std::int32_t code, std::int32_t value) {
    if (static_cast<std::uint32_t>(code) < static_cast<std::uint32_t>(gLookup.named.size()) &&
        static_cast<std::uint32_t>(value) < static_cast<std::uint32_t>(CodeLookup::kFunctionCache)) [[likely]] {
        const auto& dense = gLookup.named[static_cast<std::size_t>(code)];
        if (!dense.empty()) [[likely]] {
            const std::int32_t entry = dense[static_cast<std::size_t>(value)];
            if (entry >= 0) [[likely]]
                return MajorAt(entry);
        }
    }
    return FindNamedMajor(code, value);
}

// The delimiter of that length at position at.
bool MatchesAt(const char* text, std::int32_t at, std::int32_t length, const char* what, std::int32_t n) {
    if (n <= 0 || length - at < n) return false;
    for (std::int32_t k = 0; k < n; ++k)
        if (text[at + k] != what[k]) return false;
    return true;
}

bool Matches(const char* text, std::int32_t at, std::int32_t length, const char* what) {
    return MatchesAt(text, at, length, what, static_cast<std::int32_t>(std::strlen(what)));
}

[[gnu::noinline]] void GrowWords() {
    gIso.words.resize(gIso.words.size() + kIsoWordStep);
    gIso.block = gIso.words.data();
}

inline IsoWord& NewWord() {
    if (gIso.wordCount >= static_cast<std::int32_t>(gIso.words.size())) [[unlikely]]
        GrowWords();
    IsoWord& w = gIso.words[gIso.wordCount++];
    w = IsoWord{1, -1, 0, -1, -1, 0, 0.0f};
    return w;
}

constexpr double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
                              1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// The number as a double sum of digits, each step rounded: what the fast reading below gives
// whenever the digits stay below 2^53, and the reading of longer digit strings.
float ReadNumberRounded(const char* text, std::int32_t& at, std::int32_t stop, std::int32_t& point) {
    double mantissa = 0;
    std::int32_t decimals = 0;
    point = -1;
    for (; at < stop; ++at) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            // Digits beyond the eighteenth decimal change nothing a float can hold.
            if (point < 0 || decimals < 18) {
                mantissa = mantissa * 10 + (c - '0');
                if (point >= 0) ++decimals;
            }
        } else if ((c == '.' || c == ',') && point < 0) {
            point = at;
        } else {
            break;
        }
    }
    return static_cast<float>(mantissa / kPowers[decimals]);
}

// Four digits at a time while the next four characters, all before stop, are digits: decimals
// mostly come in fours. The sum is the one digit by digit, wrapping alike past 2^64.
inline void ReadDigitQuads(const char* text, std::int32_t& i, std::int32_t stop, std::uint64_t& mantissa) {
    while (stop - i >= 4) {
        std::uint32_t quad;
        std::memcpy(&quad, text + i, sizeof quad);
        std::uint32_t t = quad ^ 0x30303030u;  // a digit's value in each byte, the first lowest
        // A byte's high bit is set unless it held '0' to '9'; no carry crosses bytes.
        if (((((t & 0x7F7F7F7Fu) + 0x76767676u) | t) & 0x80808080u) != 0) return;
        t = t * 10 + (t >> 8);  // bytes 0 and 2: the first and the second pair of digits
        mantissa = mantissa * 10000 + ((t & 0xFFu) * 100 + ((t >> 16) & 0xFFu));
        i += 4;
    }
}

// Digits with one decimal point ("." or ","), at most width characters, from at; the value.
// Up to fifteen digits are summed as an integer: exact, and so equal to the rounded double sum;
// a longer string is read again the rounded way.
[[gnu::always_inline]] inline float ReadNumber(const char* text, std::int32_t length, std::int32_t& at, std::int32_t width,
                                               std::int32_t& point) {
    const std::int32_t stop = width <= 0 ? at : (width < length - at ? at + width : length);
    std::int32_t i = at;
    std::uint64_t mantissa = 0;
    unsigned digit = 0;
    // Wrapping past 2^64 on a long string is harmless: the sum is not used then.
    for (; i < stop && (digit = static_cast<unsigned>(text[i] - '0')) <= 9; ++i) mantissa = mantissa * 10 + digit;
    std::int32_t digits = i - at, decimals = 0;
    point = -1;
    if (i < stop && (text[i] == '.' || text[i] == ',')) {
        point = i++;
        ReadDigitQuads(text, i, stop, mantissa);
        for (; i < stop && (digit = static_cast<unsigned>(text[i] - '0')) <= 9; ++i) mantissa = mantissa * 10 + digit;
        decimals = i - point - 1;
    }
    // Past fifteen digits (and so before any eighteenth decimal) the rounded reading decides.
    if (digits + decimals > 15) return ReadNumberRounded(text, at, stop, point);
    at = i;
    return static_cast<float>(static_cast<double>(mantissa) / kPowers[decimals]);
}

// A number whose digits blanks part: blanks and TABs part no number ("X1 0" is X10, "X1. 5" X1.5), so it
// is read again without them, up to the first character that is neither a blank nor part of it.
// at: where the reading without blanks stopped, moved past the number read.
float ReadSpacedNumber(const char* text, std::int32_t length, std::int32_t from, std::int32_t& at, std::int32_t width,
                       std::int32_t& point) {
    char packed[kIsoLineBytes + 4];
    std::int32_t where[kIsoLineBytes + 4];
    std::int32_t n = 0;
    bool pointSeen = false;
    for (std::int32_t i = from; i < length && n < kIsoLineBytes + 2; ++i) {
        const char c = text[i];
        // A byte no word may hold refuses the line: the number is read past it all the same.
        if (control::IsoWordBlank(c) || control::IsoWordForbidden(c)) continue;
        const bool decimalPoint = c == '.' || c == ',';
        if (!control::IsoDigit(c) && (!decimalPoint || pointSeen)) break;
        pointSeen = pointSeen || decimalPoint;
        packed[n] = c;
        where[n++] = i;
    }
    packed[n] = '\0';
    std::int32_t p = 0, packedPoint = -1;
    const float value = ReadNumber(packed, n, p, width, packedPoint);
    if (p == 0) return ReadNumber(text, length, at = from, width, point);
    at = where[p - 1] + 1;
    point = packedPoint >= 0 ? where[packedPoint] : -1;
    return value;
}

// A variable's value read by a word ("#12"): the GETVAR hook, else the kit variable.
float VariableValue(std::int32_t code, std::int32_t number) {
    float value = 0;
    if (IsoGetVarHook(code, gIso.wordCount, value, static_cast<float>(number)) != 0) return value;
    char name[kCodeLabelSize + 16];
    std::snprintf(name, sizeof name, "%s%d", KitCodes[code].label, number);
    const std::int32_t index = VarLookup(name, nullptr, nullptr);
    if (index < 0) {
        char text[kKitMessageSize];
        std::snprintf(text, sizeof text, "%s", name);
        KitReportError(MsgFormatText(5, 27, text));
        return 0;
    }
    return static_cast<float>(VarGetElement(&VarTable().entries[index], 1));
}

std::int32_t FormatWidth(const CODE& c) {
    return static_cast<std::uint32_t>(c.format) < static_cast<std::uint32_t>(KitFormatCount) ? KitFormats[c.format].width : 0;
}

// The control file as it stands: what the interpreter's own scan reads.
struct LiveTables {
    const IsoScanTables& scan = gLookup.scan;
    const char* Label(std::int32_t code) const { return KitCodes[code].label; }
    std::int32_t Width(std::int32_t code) const { return FormatWidth(KitCodes[code]); }
    const char* StartOfText() const { return KitPost.startOfText; }
    const char* EndOfText() const { return KitPost.endOfText; }
    const char* CommentOpen(std::int32_t pair) const { return KitPost.commentOpen[pair]; }
    const char* CommentClose(std::int32_t pair) const { return KitPost.commentClose[pair]; }
};

// A block's scan, written once for the interpreter's scan (LiveTables, words into the block
// being read, state consulted and changed as the scan goes) and for the read-ahead worker's
// (a snapshot, words into a pre-read block, and every line whose reading depends on the
// machine's state or reports something refused, to be read by the interpreter in its turn).
enum class ScanEnd { kRead, kEndOfText, kSkipped, kRefused };

// Whether a code word of the control file starts right after the digits at p (those a format
// left unread included): there a letter is a word's, no exponent.
template <class Tables>
bool CodeAfterDigits(const Tables& t, const char* text, std::int32_t length, std::int32_t p) {
    while (p < length && control::IsoDigit(text[p])) ++p;
    if (p >= length) return false;
    for (const std::int32_t c : t.scan.byFirst[static_cast<unsigned char>(text[p])]) {
        const std::int32_t n = t.scan.labelLength[static_cast<std::size_t>(c)];
        if (MatchesAt(text, p, length, t.Label(c), n)) return true;
    }
    return false;
}

// A code word at position at, when one starts there: the word made and at moved past it.
// 1 a word, 0 no code starts there, -1 refused by the output.
template <class Tables, class Out>
[[gnu::always_inline]] inline std::int32_t ScanCodeWord(const Tables& t, const char* text, std::int32_t length,
                                                        std::int32_t& at, Out& out) {
    const IsoScanTables& s = t.scan;
    // Read with a position of its own: the word is stored once read, so that no store into the
    // word list makes the text be read again. The block's terminating zero (at length) ends the
    // blanks, "=" and sign looked for before the number.
    std::int32_t p = at;
    std::int32_t code = s.direct[static_cast<unsigned char>(text[p])], labelLength = 1;
    if (code < 0) {
        for (const std::int32_t c : s.byFirst[static_cast<unsigned char>(text[p])]) {
            const std::int32_t n = s.labelLength[static_cast<std::size_t>(c)];
            // The first character matched already.
            if (n == 1 || MatchesAt(text, p + 1, length, t.Label(c) + 1, n - 1)) {
                code = c;
                labelLength = n;
                break;
            }
        }
        if (code < 0) return 0;
    }
    p += labelLength;
    // Blanks and TABs part no word: after its letter, after its sign and between its digits.
    // A byte no word may hold met there refuses the line once a number follows it.
    bool forbidden = false;
    const auto skipGap = [&](std::int32_t& q) {
        for (; q < length && (control::IsoWordBlank(text[q]) || control::IsoWordForbidden(text[q])); ++q)
            forbidden = forbidden || control::IsoWordForbidden(text[q]);
    };
    skipGap(p);
    const std::int32_t textStart = p;
    if (text[p] == '=') {
        ++p;
        while (text[p] == ' ') ++p;
    }
    std::int32_t sign = 0;
    if (text[p] == '+' || text[p] == '-') {
        sign = text[p++] == '+' ? 1 : -1;
        skipGap(p);
    }
    for (const IsoScanTables::VarCode& v : s.varCodes) {
        if (!MatchesAt(text, p, length, t.Label(v.code), v.labelLength)) continue;
        p += v.labelLength;
        std::int32_t point = -1;
        const float number = ReadNumber(text, length, p, t.Width(v.code), point);
        at = p;
        return out.Variable(code, v.code, textStart, p, sign, number) ? 1 : -1;
    }
    std::int32_t point = -1;
    const std::int32_t numberStart = p;
    float value = ReadNumber(text, length, p, t.Width(code), point);
    if (p < length && (control::IsoWordBlank(text[p]) || control::IsoWordForbidden(text[p])) && p > numberStart) {
        // Mostly the blank before the next word; a digit after it, or a first point, goes on
        // with the number.
        std::int32_t q = p;
        const bool before = forbidden;
        skipGap(q);
        if (control::IsoDigit(text[q]) || (point < 0 && (text[q] == '.' || text[q] == ','))) [[unlikely]]
            value = ReadSpacedNumber(text, length, numberStart, p, t.Width(code), point);
        else
            forbidden = before;  // between this word and the next
    }
    // A label followed by no digit ("Z#1", "X-") gives no value: it is no word, so that its
    // text is reported rather than read as 0.
    if (t.Width(code) > 0 && p - numberStart == (point >= 0 ? 1 : 0)) return out.NoNumber();
    if (forbidden && !out.BadByte()) return -1;
    // An exponent ("4.59e-17") or a second point right after the number: read as its text up
    // to there, it would be another value. Where the control file has E as a code of its own,
    // "X10E5" is X10 and E5.
    if (const std::int32_t tail = control::IsoNotPlainTail(text, p, length); tail > p && !CodeAfterDigits(t, text, length, p)) {
        if (!out.BadNumber()) return -1;
        p = tail;
    }
    if (sign < 0) value = -value;
    at = p;
    IsoWord* w = out.NewWord();
    if (w == nullptr) return -1;
    *w = IsoWord{1, code, 0, textStart, p, sign, value};
    return 1;
}

// A comment opening at position at: the comment word made and at moved past its end.
// 1 a comment, 0 none opens there, -1 refused by the output.
template <class Tables, class Out>
std::int32_t ScanComment(const Tables& t, const char* text, std::int32_t length, std::int32_t& at, Out& out) {
    const IsoScanTables& s = t.scan;
    for (std::int32_t pair = 0; pair < 4; ++pair) {
        if (!MatchesAt(text, at, length, t.CommentOpen(pair), s.openLength[pair])) continue;
        IsoWord* w = out.NewWord();
        if (w == nullptr) return -1;
        w->kind = 2;
        w->commentNumber = pair + 1;
        at += s.openLength[pair];
        w->textStart = at;
        const char* close = t.CommentClose(pair);
        const std::int32_t closeLength = s.closeLength[pair];
        while (at < length && static_cast<unsigned char>(text[at]) >= 21) {
            if (MatchesAt(text, at, length, close, closeLength)) {
                at += closeLength;
                break;
            }
            ++at;
        }
        // The text runs to the end of the scan less its last character.
        w->textEnd = at - 1 > w->textStart ? at - 1 : w->textStart;
        return 1;
    }
    return 0;
}

// Where a name that starts at position at ends: "#<depth>", "O<g20sub>" (to the ">"), a bare
// parameter name "#depth" (letters, digits and "_"); at itself when no name starts there.
std::int32_t NamedTextEnd(const char* text, std::int32_t length, std::int32_t at) {
    const char c = text[at];
    const auto nameChar = [](char k) { return std::isalnum(static_cast<unsigned char>(k)) != 0 || k == '_'; };
    if ((c == '#' || c == 'O' || c == 'o') && text[at + 1] == '<') {
        const void* close = std::memchr(text + at, '>', static_cast<std::size_t>(length - at));
        return close != nullptr ? static_cast<std::int32_t>(static_cast<const char*>(close) - text) + 1 : length;
    }
    if (c == '#' && (std::isalpha(static_cast<unsigned char>(text[at + 1])) != 0 || text[at + 1] == '_')) {
        std::int32_t end = at + 1;
        while (end < length && nameChar(text[end])) ++end;
        return end;
    }
    return at;
}

// The words of a block's line (NUL-terminated at length).
template <class Tables, class Out>
ScanEnd ScanBlock(const Tables& t, const char* text, std::int32_t length, bool plain, Out& out) {
    const IsoScanTables& s = t.scan;
    bool first = true;
    for (std::int32_t at = 0; at < length;) {
        const char c = text[at];
        const std::uint8_t starts = s.starts[static_cast<unsigned char>(c)];
        if ((starts & (kLineEnd | kBlank)) != 0) {
            if ((starts & kLineEnd) != 0) break;
            ++at;
            continue;
        }
        if (!out.TextStarted()) {
            if (MatchesAt(text, at, length, t.StartOfText(), s.startLength)) {
                out.StartText();
                at += s.startLength;
            } else {
                ++at;
            }
            continue;
        }
        if ((starts & kStartsEnd) != 0 && MatchesAt(text, at, length, t.EndOfText(), s.endLength))
            return ScanEnd::kEndOfText;
        if (const std::int32_t end = NamedTextEnd(text, length, at); end > at) {
            // A named parameter or subprogram: its name holds letters that are no words.
            for (; at < end; ++at)
                if (!out.Undecoded(text[at])) return ScanEnd::kRefused;
            continue;
        }
        if (!plain) {
            if (first && c == '/') {
                if (const ScanEnd e = out.Slash(); e != ScanEnd::kRead) return e;
            }
            first = false;
            if ((starts & kStartsComment) != 0) {
                const std::int32_t r = ScanComment(t, text, length, at, out);
                if (r > 0) continue;
                if (r < 0) return ScanEnd::kRefused;
            }
        }
        if ((starts & kStartsCode) != 0) {
            const std::int32_t r = ScanCodeWord(t, text, length, at, out);
            if (r > 0) continue;
            if (r < 0) return ScanEnd::kRefused;
        }
        // ";" opens a remark to the end of the line, as in every reader of ISO programs, where
        // the control file makes it neither a comment of its own nor a code.
        if (control::IsoLineRemark(c)) break;
        if (!out.Undecoded(c)) return ScanEnd::kRefused;
        ++at;
    }
    return ScanEnd::kRead;
}

// The interpreter's scan: words into the block being read, in the state of the machine.
struct BlockOut {
    std::string undecoded;
    static bool TextStarted() { return gIso.textStarted != 0; }
    static void StartText() { gIso.textStarted = 1; }
    // A "/" opening a block skips it while OPSKIP is on.
    static ScanEnd Slash() { return EtatActiveState(CurrentMachine()).opskip != 0 ? ScanEnd::kSkipped : ScanEnd::kRead; }
    bool Undecoded(char c) {
        if (undecoded.size() < kIsoLineBytes) undecoded += c;
        return true;
    }
    static std::int32_t NoNumber() { return 0; }
    static bool BadNumber() {
        gIso.badNumber = true;
        return true;
    }
    static bool BadByte() {
        gIso.badByte = true;
        return true;
    }
    static IsoWord* NewWord() { return &control::sim::NewWord(); }
    static bool Variable(std::int32_t code, std::int32_t varCode, std::int32_t textStart, std::int32_t end, std::int32_t sign,
                         float number) {
        // The word stands in the block while the GETVAR hook reads the variable.
        const std::int32_t place = gIso.wordCount;
        control::sim::NewWord() = IsoWord{1, code, 0, textStart, end, sign, 0.0f};
        const float value = VariableValue(varCode, static_cast<std::int32_t>(number)) * (sign != 0 ? static_cast<float>(sign) : 1.0f);
        gIso.words[place].value = value;
        return true;
    }
};

// The worker's scan: words into a pre-read block; whatever depends on the state is refused.
struct AheadOut {
    IsoAheadBlock& block;
    static bool TextStarted() { return true; }
    static void StartText() {}
    static ScanEnd Slash() { return ScanEnd::kRefused; }
    static bool Undecoded(char) { return false; }
    static std::int32_t NoNumber() { return -1; }
    static bool BadNumber() { return false; }
    static bool BadByte() { return false; }
    static bool Variable(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, float) { return false; }
    IsoWord* NewWord() {
        if (block.wordCount >= kIsoAheadWords) return nullptr;
        IsoWord& w = block.words[block.wordCount++];
        w = IsoWord{1, -1, 0, -1, -1, 0, 0.0f};
        return &w;
    }
};
// The characters of a plain block: line ends, blanks, "-", ".", digits, N, X, Y and Z.
constexpr auto kPlainCharacters = [] {
    std::array<bool, 256> plain{};
    for (const unsigned char c : std::string_view("\n\r -.0123456789NXYZ")) plain[c] = true;
    return plain;
}();

bool PlainBlock(const char* text, std::int32_t length) {
    for (std::int32_t i = 0; i < length; ++i)
        if (!kPlainCharacters[static_cast<unsigned char>(text[i])]) return false;
    return true;
}

bool CodeIs(std::int32_t code, std::int32_t major) {
    return code >= 0 && code < KitCodeCount && KitCodes[code].wordCode == major;
}

// The slot of the table whose program code equals the value (within 0.0001), or -1.
template <class Function>
std::int32_t FunctionSearch(const Function* table, float value) {
    for (std::int32_t f = 0; f < kFunctionSlots; ++f)
        if (table[f].code >= 0 && std::fabs(static_cast<float>(table[f].code) - value) < 0.0001f) return f;
    return -1;
}

template <class Function>
std::int32_t FunctionSlot(const Function* table, std::vector<std::int32_t>& cache, float value) {
    const bool integral = value >= 0 && value < static_cast<float>(cache.size()) && value == std::trunc(value);
    if (integral && cache[static_cast<std::size_t>(value)] != -2) return cache[static_cast<std::size_t>(value)];
    const std::int32_t found = FunctionSearch(table, value);
    if (integral) cache[static_cast<std::size_t>(value)] = found;
    return found;
}

// Applies the block's G and M functions in order, then picks each word's alternative code by
// the mask they give: the same for the interpreter's tables as they stand and for a worker's
// copy of them (which records the functions for the interpreter to apply).
template <class Rules, class Apply>
void SelectCodes(const Rules& r, IsoWord* words, std::int32_t count, Apply&& apply) {
    std::int32_t mask = 0;
    const std::uint32_t codeCount = r.CodeCount();
    for (std::int32_t i = 0; i < count; ++i) {
        const IsoWord& w = words[i];
        if (w.kind != 1 || static_cast<std::uint32_t>(w.code) >= codeCount) continue;
        const std::int32_t major = r.Rule(w.code).wordCode;
        if (major == kCodeGcode) {
            if (const std::int32_t f = r.GSlot(w.value); f >= 0) {
                apply(f, false);
                mask |= r.GMask(f);
            }
        } else if (major == kCodeMcode) {
            if (const std::int32_t f = r.MSlot(w.value); f >= 0) {
                apply(f, true);
                mask |= r.MMask(f);
            }
        }
    }
    for (std::int32_t i = 0; i < count; ++i) {
        IsoWord& w = words[i];
        if (w.kind != 1 || w.code < 0 || (r.Rule(w.code).applicable & mask) != 0) continue;
        // The chain of alternatives, walked at most once round the table.
        std::int32_t next = r.Rule(w.code).nextAlternative;
        for (std::uint32_t guard = 0; static_cast<std::uint32_t>(next) < codeCount && guard < codeCount; ++guard) {
            const auto& alt = r.Rule(next);
            if (alt.applicable == 0) {
                w.code = next;
            } else if ((alt.applicable & mask) != 0) {
                w.code = next;
                break;
            }
            next = alt.nextAlternative;
        }
        mask |= r.Rule(w.code).activated;
    }
}

// The control file's tables as they stand. Applying a function changes the machine's state,
// neither the tables nor the block's words.
struct LiveRules {
    const CODE* codes = KitCodes;
    std::uint32_t CodeCount() const { return static_cast<std::uint32_t>(KitCodeCount > 0 ? KitCodeCount : 0); }
    const CODE& Rule(std::int32_t code) const { return codes[code]; }
    static std::int32_t GSlot(float value) { return FunctionSlot(KitPost.g, gLookup.gSlot, value); }
    static std::int32_t MSlot(float value) { return FunctionSlot(KitPost.m, gLookup.mSlot, value); }
    static std::int32_t GMask(std::int32_t f) { return KitPost.g[f].mask; }
    static std::int32_t MMask(std::int32_t f) { return KitPost.m[f].mask; }
};

void ApplyFunction(std::int32_t f, bool m) {
    if (m)
        EtatApplyMFunction(f);
    else
        EtatApplyGFunction(f);
}

void ApplyFunctions() { SelectCodes(LiveRules{}, gIso.block, gIso.wordCount, &ApplyFunction); }

// The snapshot's copy of the same tables, read by a worker.
struct SnapshotRules {
    const IsoScanSnapshot& t;
    std::uint32_t CodeCount() const { return static_cast<std::uint32_t>(t.rules.size()); }
    const IsoScanSnapshot::CodeRule& Rule(std::int32_t code) const { return t.rules[static_cast<std::size_t>(code)]; }
    template <class Function>
    static std::int32_t Slot(const Function* table, const std::vector<std::int16_t>& dense, float value) {
        if (value >= 0 && value < static_cast<float>(dense.size()) && value == std::trunc(value))
            return dense[static_cast<std::size_t>(value)];
        return FunctionSearch(table, value);
    }
    std::int32_t GSlot(float value) const { return Slot(t.g, t.gSlot, value); }
    std::int32_t MSlot(float value) const { return Slot(t.m, t.mSlot, value); }
    std::int32_t GMask(std::int32_t f) const { return t.g[f].mask; }
    std::int32_t MMask(std::int32_t f) const { return t.m[f].mask; }
};

// The VAR word's value: an OP= word and the operations after it, left to right.
bool VarAssignment(std::int32_t i, float& value) {
    IsoWord* const words = gIso.block;
    if (i + 1 >= gIso.wordCount || words[i + 1].kind != 1 || !CodeIs(words[i + 1].code, kCodeAssign))
        return false;
    value = words[i + 1].value;
    words[i + 1].kind = 0;
    for (std::int32_t k = i + 2; k < gIso.wordCount; ++k) {
        IsoWord& op = words[k];
        if (op.kind != 1 || op.code < 0) break;
        const std::int32_t major = KitCodes[op.code].wordCode;
        if (major == kCodeOpPlus) value += op.value;
        else if (major == kCodeOpMinus) value -= op.value;
        else if (major == kCodeOpTimes) value *= op.value;
        else if (major == kCodeOpDivide) value = op.value != 0.0f ? value / op.value : 0.0f;
        else break;
        op.kind = 0;
    }
    return true;
}

void SetSpindleSpeed(float value) {
    ETAT& e = CurrentMachine();
    EtatMotionState& s = e.dual != 0 ? e.current : e.initial;
    s.headSpindle.val = value;
    const std::int32_t index = EtatVariableIndex("MSPINDL.val");
    if (index >= 0) StoreAddVariableRecord(index, 0, value);
}

// What an N, S or F word does to the block: false for a word of another kind.
inline bool HandleValueWord(std::int32_t major, std::int32_t i, IsoWord& w, std::int32_t& mask) {
    if (major == kCodeNcode) {
        if (i == 0) StoreAddValueRecord(static_cast<std::int32_t>(w.value));
        if (gIso.hooks[kHookNcode] == nullptr) w.kind = 0;
    } else if (major == kCodeScode) {
        SetSpindleSpeed(w.value);
        mask |= kIsoSpeedSet;
        w.kind = 0;
    } else if (major == kCodeFcode) {
        // The F word of a dwell is its time, no feed.
        if (gIso.dwell) {
            w.kind = 0;
            return true;
        }
        // A feed in inches per minute (G20) becomes millimetres per minute.
        EtatSetFeed(EtatActiveState(CurrentMachine()).unit == 1 ? w.value * kMmPerInch : w.value);
        mask |= kIsoFeedSet;
        w.kind = 0;
    } else {
        return false;
    }
    return true;
}

// Codes whose axis words are settings, reference points or probe targets, never the end of a
// move, when the G table gives them no function: data setting, returns to a reference point,
// probing, local and work coordinates, the lathe cycles.
bool SettingG(float g) {
    // Every code with decimals the table does not map (G33.1 tapping, G5.1 and the other
    // splines, G38.2, G71.1, G92.1 ...): its axis words are its own data, as the converter
    // takes them.
    if (g != std::trunc(g)) return true;
    switch (static_cast<std::int32_t>(g)) {
    case 5: case 10: case 28: case 30: case 33: case 38: case 52: case 70: case 71: case 72: case 75: case 92:
        return true;
    default: return false;
    }
}
// The canned cycles, which stay in force up to G80 or a motion word.
bool CycleG(float g) {
    if (g != std::trunc(g)) return false;
    const std::int32_t n = static_cast<std::int32_t>(g);
    return n == 73 || n == 74 || n == 76 || (n >= 81 && n <= 89);
}

// What the block's G and M words say about the program beyond the functions of the tables:
// settings and cycles whose axis words make no move, and the end of the program.
void ApplyProgramWords(bool plain) {
    if (plain) {
        // Only digits and the letters N, X, Y and Z: a cycle's next hole at most.
        if (gIso.cycleWords) gIso.mask &= ~((1 << kIsoSlots) - 1);
        return;
    }
    const IsoWord* words = gIso.block;
    const CODE* codes = KitCodes;
    bool still = false, cancel = false, motion = false;
    for (std::int32_t i = 0; i < gIso.wordCount; ++i) {
        const IsoWord& w = words[i];
        if (w.kind != 1 || w.code < 0) continue;
        const std::int32_t major = codes[w.code].wordCode;
        if (major == kCodeMcode) {
            if (w.value == 2.0f || w.value == 30.0f) gIso.endAfterBlock = true;
            continue;
        }
        if (major != kCodeGcode) continue;
        const float g = w.value;
        if (g == 80.0f || g == 0.0f || g == 1.0f || g == 2.0f || g == 3.0f) {
            gIso.cycleWords = false;
            cancel = cancel || g == 80.0f;
            motion = motion || g != 80.0f;
            continue;
        }
        if (g == 53.0f && LiveRules::GSlot(g) < 0) {
            gIso.machineCoordinates = true;
            continue;
        }
        if (gIso.dwell && g == 4.0f) {
            // The dwell's X word is its time: the block moves nothing.
            still = true;
            continue;
        }
        if ((g == 90.1f || g == 91.1f) && LiveRules::GSlot(g) < 0) {
            // The program says how its arc centres are given: absolute points or offsets from
            // the start.
            CurrentMachine().circularMode = g == 91.1f ? 1 : 0;
            continue;
        }
        const bool setting = SettingG(g), cycle = CycleG(g);
        if (!setting && !cycle) continue;
        if (LiveRules::GSlot(g) >= 0) continue;
        if (cycle) gIso.cycleWords = true;
        still = still || setting;
    }
    // G80 without a motion word cancels the motion mode: axis words need G0 to G3 again.
    if (motion) gIso.noMotion = false;
    else if (cancel) gIso.noMotion = true;
    if (still || gIso.cycleWords) gIso.mask &= ~((1 << kIsoSlots) - 1);
}

void HandleWords() {
    std::int32_t mask = gIso.mask;
    // Only a SETVAR hook runs what could change the block or the tables: they are read again
    // after it.
    IsoWord* words = gIso.block;
    const CODE* codes = KitCodes;
    for (std::int32_t i = 0; i < gIso.wordCount; ++i) {
        IsoWord& w = words[i];
        if (w.kind != 1 || w.code < 0) continue;
        const std::int32_t major = codes[w.code].wordCode;
        if (major >= kCodeXWord && major <= kCodeRcode) {
            const std::int32_t slot = major - kCodeXWord;
            gIso.slots[slot] = w.value;
            mask |= 1 << slot;
            w.kind = 0;
        } else if (major == kCodeVar) {
            float value = 0;
            if (!VarAssignment(i, value)) continue;
            w.kind = 0;
            // The hook's macro may read the block's words and set its mask.
            gIso.mask = mask;
            const bool hooked = IsoSetVarHook(w.code, i + 1, w.value, value) != 0;
            mask = gIso.mask;
            words = gIso.block;
            codes = KitCodes;
            if (hooked) continue;
            IsoWord& v = words[i];
            char name[kCodeLabelSize + 16];
            std::snprintf(name, sizeof name, "%s%d", codes[v.code].label, static_cast<std::int32_t>(v.value));
            char lookup[sizeof name];
            std::memcpy(lookup, name, sizeof name);
            VARIABLE* entry = nullptr;
            if (const std::int32_t index = VarLookup(lookup, nullptr, nullptr); index >= 0)
                entry = &VarTable().entries[index];
            else
                entry = VarBind(name, 1, nullptr, nullptr);
            if (entry != nullptr) VarSetElement(entry, 1, value);
        } else {
            HandleValueWord(major, i, w, mask);
        }
    }
    gIso.mask = mask;
}

// A block the worker settled: its axis words' slots were set as it was taken; what the N, S
// and F words do is done here in their order. Nothing these words do reads the slots, so
// setting them first changes nothing.
void HandleSettledWords(std::int32_t axisMask, const std::int8_t* rest, std::int32_t restCount) {
    std::int32_t mask = gIso.mask | axisMask;
    IsoWord* words = gIso.block;
    std::uint32_t live = gIso.live;
    for (std::int32_t r = 0; r < restCount; ++r) {
        IsoWord& w = words[rest[r]];
        HandleValueWord(KitCodes[w.code].wordCode, rest[r], w, mask);
        if (w.kind == 0) live &= ~(1u << rest[r]);
    }
    gIso.mask = mask;
    gIso.live = live;
    gIso.liveKnown = true;
}

// The worker's settling of a scanned block (see IsoAheadBlock): what HandleWords would do to
// its axis words, done ahead, unless a variable is assigned (its hook may read the mask the
// words before it gave).
void SettleAhead(const IsoScanSnapshot& tables, IsoAheadBlock& block) {
    block.settled = 0;
    block.axisMask = 0;
    block.restCount = 0;
    for (std::int32_t i = 0; i < block.wordCount; ++i) {
        const IsoWord& w = block.words[i];
        if (w.kind != 1 || w.code < 0) continue;
        if (static_cast<std::size_t>(w.code) >= tables.rules.size()) return;
        const std::int32_t major = tables.rules[static_cast<std::size_t>(w.code)].wordCode;
        if (major >= kCodeXWord && major <= kCodeRcode) {
            const std::int32_t slot = major - kCodeXWord;
            block.axisValue[slot] = w.value;
            block.axisMask |= 1u << slot;
        } else if (major == kCodeVar) {
            return;
        } else if (major == kCodeNcode || major == kCodeScode || major == kCodeFcode) {
            block.rest[block.restCount++] = static_cast<std::int8_t>(i);
        }
    }
    block.liveMask = 0;
    for (std::int32_t i = 0; i < block.wordCount; ++i) {
        IsoWord& w = block.words[i];
        if (w.kind == 1 && w.code >= 0) {
            const std::int32_t major = tables.rules[static_cast<std::size_t>(w.code)].wordCode;
            if (major >= kCodeXWord && major <= kCodeRcode) w.kind = 0;
        }
        if (w.kind != 0) block.liveMask |= 1u << i;
    }
    block.settled = 1;
}

// The worker's scan of one line.
void AheadScan(const IsoScanSnapshot& tables, const char* line, std::int32_t length, IsoAheadBlock& block) {
    block.wordCount = 0;
    block.plain = PlainBlock(line, length) ? 1 : 0;
    AheadOut out{block};
    block.ready = ScanBlock(tables, line, length, block.plain != 0, out) == ScanEnd::kRead ? 1 : 0;
    block.functionCount = 0;
    block.comments = 0;
    block.settled = 0;
    for (std::int32_t i = 0; i < block.wordCount; ++i) block.comments |= block.words[i].kind == 2 ? 1 : 0;
    if (block.ready == 0) return;
    if (block.plain == 0) {
        SelectCodes(SnapshotRules{tables}, block.words, block.wordCount, [&block](std::int32_t f, bool m) {
            static_assert(kFunctionSlots * 2 <= 256, "a function's slot and kind fit a byte");
            block.functions[block.functionCount++] = static_cast<std::uint8_t>(f * 2 + (m ? 1 : 0));
        });
    }
    SettleAhead(tables, block);
}

// The copy of the tables of the current build.
std::shared_ptr<const IsoScanSnapshot> Snapshot() {
    if (gLookup.snapshot != nullptr && gLookup.snapshotGeneration == gLookup.generation) return gLookup.snapshot;
    auto copy = std::make_shared<IsoScanSnapshot>();
    copy->scan = gLookup.scan;
    const auto codes = static_cast<std::size_t>(KitCodeCount > 0 ? KitCodeCount : 0);
    copy->labels.resize(codes);
    copy->widths.resize(codes);
    for (std::size_t i = 0; i < codes; ++i) {
        std::memcpy(copy->labels[i].data(), KitCodes[i].label, kCodeLabelSize);
        copy->widths[i] = FormatWidth(KitCodes[i]);
    }
    std::memcpy(copy->startOfText, KitPost.startOfText, sizeof copy->startOfText);
    std::memcpy(copy->endOfText, KitPost.endOfText, sizeof copy->endOfText);
    std::memcpy(copy->commentOpen, KitPost.commentOpen, sizeof copy->commentOpen);
    std::memcpy(copy->commentClose, KitPost.commentClose, sizeof copy->commentClose);
    copy->rules.resize(codes);
    for (std::size_t i = 0; i < codes; ++i)
        copy->rules[i] = {KitCodes[i].wordCode, KitCodes[i].applicable, KitCodes[i].activated, KitCodes[i].nextAlternative};
    std::copy_n(KitPost.g, kFunctionSlots, copy->g);
    std::copy_n(KitPost.m, kFunctionSlots, copy->m);
    copy->gSlot.resize(CodeLookup::kFunctionCache);
    copy->mSlot.resize(CodeLookup::kFunctionCache);
    for (std::int32_t v = 0; v < CodeLookup::kFunctionCache; ++v) {
        copy->gSlot[static_cast<std::size_t>(v)] = static_cast<std::int16_t>(FunctionSearch(copy->g, static_cast<float>(v)));
        copy->mSlot[static_cast<std::size_t>(v)] = static_cast<std::int16_t>(FunctionSearch(copy->m, static_cast<float>(v)));
    }
    gLookup.snapshot = std::move(copy);
    gLookup.snapshotGeneration = gLookup.generation;
    return gLookup.snapshot;
}

// A worker pays for its start past this much program left to read.
constexpr std::size_t kAheadMinBytes = 256 * 1024;
// Lines read by the interpreter itself before a worker is started (again): doubled after each
// worker stopped before it served kAheadWorthBlocks, so that a program repositioned every few
// lines does not start a thread every few lines.
constexpr std::int32_t kAheadQuietLines = 256, kAheadQuietMax = 1 << 20;
constexpr std::int64_t kAheadWorthBlocks = 4096;

struct AheadPolicy {
    std::int32_t quiet = 0;  // lines read by the interpreter since the last start or stop
    std::int32_t needed = kAheadQuietLines;
};
AheadPolicy gAhead;

// The worker's block in use given back (counted as served): once the worker is stopped nobody
// writes over it until a block read starts another.
void GiveBackAhead() {
    if (!gIso.aheadHeld) return;
    gIso.aheadHeld = false;
    IsoAheadDone();
}

void StopAhead() {
    GiveBackAhead();
    const std::int64_t served = IsoAheadStop();
    gAhead.needed = served >= kAheadWorthBlocks ? kAheadQuietLines : std::min(gAhead.needed * 2, kAheadQuietMax);
    gAhead.quiet = 0;
}

// The worker's block of the line at the cursor, when it is exactly what the scan here would
// give: same bytes, same tables (formats included: any change of them raises the tables'
// version, which builds the lookup again under a new generation), text started.
const IsoAheadBlock* TakeAhead(const InputFileData& data) {
    if (gIso.textStarted == 0) return nullptr;
    const IsoAheadBlock* block = nullptr;
    switch (IsoAheadTake(data, data.cursor, gLookup.generation, block)) {
    case IsoAheadStatus::kTaken:
        return block;
    case IsoAheadStatus::kStale:
        StopAhead();
        return nullptr;
    default:
        return nullptr;
    }
}

// Starts a worker after the line just read by the interpreter itself, when it is worth it.
void MaybeStartAhead(const InputFileData& data) {
    if (++gAhead.quiet < gAhead.needed || gIso.textStarted == 0 || !IsoAheadEnabled() || IsoAheadRunning(data)) return;
    if (data.cursor >= data.bytes.size() || data.bytes.size() - data.cursor < kAheadMinBytes) return;
    gAhead.quiet = 0;
    IsoAheadStart(data, data.cursor, Snapshot(), gLookup.generation, &AheadScan);
}

void ReportRefusedBlock(const char* message);

// The length of the block's line without its line end, for messages that name it.
int BlockLineLength() {
    std::int32_t n = gIso.blockText != nullptr ? gIso.blockLength : 0;
    while (n > 0 && (gIso.blockText[n - 1] == '\n' || gIso.blockText[n - 1] == '\r')) --n;
    return static_cast<int>(n);
}

// Codes whose effect the machine cannot carry out and whose axis words are their own data:
// scaling, mirror, macro calls, coordinate rotation and tilted planes.
bool UnexecutableG(float g) {
    for (const float code : {51.0f, 51.1f, 65.0f, 66.0f, 66.1f, 68.0f, 68.1f, 68.2f})
        if (std::fabs(g - code) < 0.0001f) return true;
    return false;
}

// Why the block is refused, or null: G93 (its feeds are inverse times, which no feed per minute
// reads), a code the machine cannot carry out, a dwell with an axis word other than its X.
// Notes a dwell block (G4, unless the G table maps it).
const char* RefusedBlockMessage() {
    gIso.dwell = false;
    bool otherAxis = false, motion = false;
    // The dwell's time: its F, else its X, else its P (seconds); P alone beside a motion word.
    float byF = -1, byX = -1, byP = -1;
    for (std::int32_t i = 0; i < gIso.wordCount; ++i) {
        const IsoWord& w = gIso.block[i];
        // A settled block's axis words are consumed already: their codes still tell them.
        if (w.kind == 2 || w.code < 0 || w.code >= KitCodeCount) continue;
        const std::int32_t major = KitCodes[w.code].wordCode;
        if (major >= kCodeXWord && major <= kCodeRcode && major != kCodeXWord) otherAxis = true;
        if (major == kCodeXWord) byX = w.value;
        if (major == kCodeFcode) byF = w.value;
        if (std::strcmp(KitCodes[w.code].label, "P") == 0) byP = w.value;
        // A subprogram call or return the control file gives no meaning (no M function, no
        // macro of its own): the kit runs no subprogram, and a program read without its called
        // moves would show another part.
        if (w.kind == 1 && major == kCodeMcode && (w.value == 98.0f || w.value == 99.0f) && LiveRules::MSlot(w.value) < 0 &&
            !HasBody(NamedMajor(w.code, static_cast<std::int32_t>(w.value))))
            return MsgText(9, 14);
        if (w.kind != 1 || major != kCodeGcode) continue;
        if (w.value == 0.0f || w.value == 1.0f || w.value == 2.0f || w.value == 3.0f) motion = true;
        if (w.value == 93.0f) return MsgText(9, 7);
        if (LiveRules::GSlot(w.value) >= 0) continue;
        if (UnexecutableG(w.value)) return MsgText(9, 8);
        if (w.value == 4.0f) gIso.dwell = true;
    }
    if (!gIso.dwell) return nullptr;
    // Beside a motion word the axis words and F are the motion's: the block moves after its
    // dwell, which the kit does not time.
    const float seconds = motion ? byP : byF >= 0 ? byF : byX >= 0 ? byX : byP;
    if (motion) gIso.dwell = false;
    if (gIso.dwell && otherAxis) {
        gIso.dwell = false;
        return MsgText(9, 9);
    }
    if (seconds > static_cast<float>(control::kIsoLongDwellSeconds)) {
        // Many controls read P in milliseconds: such a program is seen before it runs.
        char text[kKitMessageSize];
        std::snprintf(text, sizeof text, "%s : %.10g s : %.*s", MsgText(9, 11), static_cast<double>(seconds),
                      BlockLineLength(), gIso.blockText != nullptr ? gIso.blockText : "");
        KitReportWarning(text);
    }
    return nullptr;
}

// Reads and decodes one block: 1 at the end of the file or of the program text.
std::int32_t BlockRead(InputFileData& data, std::int32_t& position) {
    // The last block is done with: the worker may write over it.
    GiveBackAhead();
    RefreshLookup();
    gIso.block = gIso.words.data();
    gIso.wordCount = 0;
    gIso.lineLength = 0;
    gIso.place = 0;
    gIso.liveKnown = false;
    position = static_cast<std::int32_t>(data.cursor);
    if (data.cursor >= data.bytes.size()) return 1;
    const IsoAheadBlock* ahead = TakeAhead(data);
    const char* begin = data.bytes.data() + data.cursor;
    std::size_t taken = 0;
    bool tooLong = false;
    if (ahead != nullptr) {
        taken = static_cast<std::size_t>(ahead->taken);
    } else {
        const IsoLineCut cut = IsoCutLine(data.bytes.data(), data.cursor, data.bytes.size());
        taken = cut.taken;
        tooLong = cut.tooLong;
    }
    // The line is kept for the scan here and for the text of its comments; of a line too long,
    // which is not scanned, what a message shows.
    if (ahead == nullptr || ahead->comments != 0) {
        const std::size_t kept = tooLong ? static_cast<std::size_t>(kIsoLineBytes) : taken;
        std::memcpy(gIso.line, begin, kept);
        gIso.line[kept] = '\0';
    }
    data.cursor += taken;
    gIso.blockText = begin;
    gIso.blockLength = static_cast<std::int32_t>(taken);
    gIso.machineCoordinates = false;
    gIso.dwell = false;
    gIso.badNumber = false;
    gIso.badByte = false;
    const std::int32_t length = static_cast<std::int32_t>(tooLong ? static_cast<std::size_t>(kIsoLineBytes) : taken);
    gIso.lineLength = length;
    const char* text = gIso.line;
    bool plain = false;
    bool settled = false;
    BlockOut out;
    if (ahead != nullptr) {
        plain = ahead->plain != 0;
        // The block is the reader's until the next block read (a worker stopped meanwhile
        // leaves the ring in place; a new one starts only from a block read).
        gIso.block = const_cast<IsoWord*>(ahead->words);
        gIso.aheadHeld = true;
        gIso.wordCount = ahead->wordCount;
        settled = ahead->settled != 0;
        if (settled) {
            // Nothing before the words are handled below reads the slots.
            for (std::uint32_t given = ahead->axisMask; given != 0; given &= given - 1) {
                const int k = std::countr_zero(given);
                gIso.slots[k] = ahead->axisValue[k];
            }
            gIso.live = ahead->liveMask;
        }
    }
    if (const std::int32_t back = CopyIndexReposition(position); back >= 0) {
        data.cursor = std::min<std::size_t>(static_cast<std::size_t>(back), data.bytes.size());
        if (IsoAheadRunning(data)) StopAhead();
    }
    if (tooLong && gIso.textStarted == 0) {
        // Before the program's text: skipped whole, as a line of it would be.
        gIso.wordCount = 0;
        gIso.mask = 0;
        return 0;
    }
    // A line too long is not read: cut in two, its end would be read as a block of its own.
    if (ahead == nullptr && !tooLong) {
        plain = PlainBlock(text, length);
        switch (ScanBlock(LiveTables{}, text, length, plain, out)) {
        case ScanEnd::kEndOfText:
            gIso.textStarted = 0;
            gIso.wordCount = 0;
            return 1;
        case ScanEnd::kSkipped:
            gIso.wordCount = 0;
            gIso.mask = 0;
            return 0;
        default:
            break;
        }
        MaybeStartAhead(data);
    }
    putlien(KitInputLevel, position);
    EtatFlushBlockModals();
    if (!out.undecoded.empty()) {
        char t[kKitMessageSize];
        std::snprintf(t, sizeof t, "%s", out.undecoded.c_str());
        KitReportError(MsgFormatText(9, 2, t));
    }
    const char* refused = tooLong          ? MsgText(9, 13)
                          : gIso.badNumber ? MsgText(9, 10)
                          : gIso.badByte   ? MsgText(9, 15)
                          : plain          ? nullptr
                                           : RefusedBlockMessage();
    if (refused != nullptr) {
        // A program in inverse time, or with a code the machine cannot carry out, is refused
        // there: the block does nothing (none of its functions is applied) and the program
        // ends there, rather than go on unrotated, unscaled or without the macro's moves.
        // A line longer than the buffer is told and passed over: what follows it is read.
        ReportRefusedBlock(refused);
        gIso.wordCount = 0;
        gIso.mask = kIsoBlockRead;
        gIso.endAfterBlock = !tooLong;
        return 0;
    }
    if (!plain) {
        if (ahead != nullptr) {
            // The worker picked the functions and the words' codes with the same tables.
            for (std::int32_t i = 0; i < ahead->functionCount; ++i)
                ApplyFunction(ahead->functions[i] >> 1, (ahead->functions[i] & 1) != 0);
        } else {
            ApplyFunctions();
        }
    }
    gIso.mask = kIsoBlockRead | (gIso.hooks[kHookEob] != nullptr ? kIsoEobPending : 0);
    if (settled)
        HandleSettledWords(static_cast<std::int32_t>(ahead->axisMask), ahead->rest, ahead->restCount);
    else
        HandleWords();
    ApplyProgramWords(plain);
    return 0;
}

// A block refused: the message, then the block's line, so that the program's line is named.
void ReportRefusedBlock(const char* message) {
    char text[kKitMessageSize];
    std::snprintf(text, sizeof text, "%s : %.*s", message, BlockLineLength(), gIso.blockText != nullptr ? gIso.blockText : "");
    KitReportError(text);
}

// The plane's in-plane axes and normal coordinate, and the sense of the scale factors.
void PlaneAxes(const EtatMotionState& s, int& a, int& b, int& normal, float& sense) {
    if (s.plane == 2) {
        a = 2, b = 0, normal = 1;
    } else if (s.plane == 3) {
        a = 1, b = 2, normal = 0;
    } else {
        a = 0, b = 1, normal = 2;
    }
    sense = s.convert[a] * s.convert[b] > 0 ? 1.0f : -1.0f;
}

// The largest gap between an arc's radii at its two ends, for an arc of radius r (mm), in a
// program in inches or in millimetres: the converter's bound.
float ArcBound(float r, bool inch) { return static_cast<float>(control::IsoArcRadiusBound(r, inch)); }

// startProgram: the block's start (the machine's axis values before it) in program coordinates;
// convert: the block's conversions; scale: millimetres per program unit. False when the arc is
// refused (nothing is built).
bool BuildArc(EtatMotionState& s, const KinBlockConversion& convert, const float startProgram[9],
              const float endProgram[9], float scale, KitStatement& statement) {
    int a = 0, b = 1, normal = 2;
    float sense = 1;
    PlaneAxes(s, a, b, normal, sense);
    KitVec unit;
    KitVecAxisUnit(normal + 1, unit);
    float axis[3] = {unit.x * sense, unit.y * sense, unit.z * sense};
    if (s.move == 2)
        for (float& v : axis) v = -v;
    float in[9] = {axis[0], axis[1], axis[2]}, out[9];
    KinScaleRotate(in, out);
    KitVec unitAxis{out[0], out[1], out[2]};
    KitVecNormalize(unitAxis, 1e-9);
    const float turned[3] = {unitAxis.x, unitAxis.y, unitAxis.z};
    float end[9];
    const float start[3] = {s.pts[0], s.pts[1], s.pts[2]};
    float centre[3];
    float radius = 0;
    const std::int32_t slotOf[3] = {9, 10, 11};  // I J K
    // The centre word of the axis across the plane means nothing to an arc (a pitch to some, a
    // count of turns to others): the arc is refused rather than guessed. At zero it is each of
    // those at nothing, as many programs write it on every arc: no word.
    if ((gIso.mask & (1 << slotOf[normal])) != 0 && gIso.slots[slotOf[normal]] != 0.0f) {
        ReportRefusedBlock(MsgText(9, 3));
        return false;
    }
    const bool hasR = (gIso.mask & 0x1000) != 0;
    if (!hasR || (gIso.mask & ((1 << slotOf[a]) | (1 << slotOf[b]))) != 0) {
        // The centre first (the machine is not posed there where it need not be), then the end,
        // where the machine is left standing: the motion poses it there next.
        float centreProgram[9];
        std::memcpy(centreProgram, startProgram, sizeof centreProgram);
        for (const int k : {a, b}) {
            // A centre word the block does not give is 0, never a value of an earlier block.
            const float offset = (gIso.mask & (1 << slotOf[k])) != 0 ? gIso.slots[slotOf[k]] * scale : 0.0f;
            centreProgram[k] = CurrentMachine().circularMode == 1 ? startProgram[k] + offset : offset;
        }
        // The program's own circle, in its plane: a centre that does not fit its end points
        // (beyond the roundings of its decimals) is refused, as the converter refuses it.
        const float r0 = std::hypot(startProgram[a] - centreProgram[a], startProgram[b] - centreProgram[b]);
        const float r1 = std::hypot(endProgram[a] - centreProgram[a], endProgram[b] - centreProgram[b]);
        // A circle of no size: the centre on the start.
        if (r0 <= 1e-6f) {
            ReportRefusedBlock(MsgText(9, 3));
            return false;
        }
        const float bound = ArcBound(std::max(r0, r1), s.unit == 1);
        if (std::fabs(r0 - r1) > bound) {
            ReportRefusedBlock(MsgFormatReal(9, 4, std::fabs(r0 - r1)));
            return false;
        }
        if (hasR) {
            // R with the centre words: the centre gives the arc when R describes the same one
            // (its size, and the side of the chord its sign gives); another arc is refused.
            const float rr = gIso.slots[12] * scale;
            const float ca = endProgram[a] - startProgram[a], cb = endProgram[b] - startProgram[b];
            const float chord = std::hypot(ca, cb);
            const float left = chord > 0 ? (ca * (centreProgram[b] - startProgram[b]) - cb * (centreProgram[a] - startProgram[a])) / chord : 0.0f;
            const bool wantLeft = (s.move == 3) == (rr > 0);
            if (std::fabs(std::fabs(rr) - r0) > bound || (std::fabs(left) > bound && (left > 0) != wantLeft)) {
                ReportRefusedBlock(MsgText(9, 3));
                return false;
            }
        }
        float centreMachine[9];
        convert.ToMachine(centreProgram, centreMachine);
        float pose[9];
        KinForwardTransformBoth(centreMachine, pose, s.xyzabc, end);
        std::memcpy(centre, pose, sizeof centre);
        // Distances in the arc's plane: a helix's rise is no part of its radius.
        const auto distance = [&](const float* p, const float* q) {
            float d[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
            const float along = d[0] * turned[0] + d[1] * turned[1] + d[2] * turned[2];
            for (int k = 0; k < 3; ++k) d[k] -= along * turned[k];
            return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        };
        // The bound above decides alone: an arc within it is drawn without a word, one past it
        // is refused, never both drawn and reported.
        radius = distance(centre, end);
    } else {
        KinForwardTransform(s.xyzabc, end);
        const float r = gIso.slots[12] * scale;
        if (r == 0.0f) {
            ReportRefusedBlock(MsgText(9, 3));
            return false;
        }
        // The chord in the arc's plane: a helix's rise is no part of it; the centre stands at
        // the start's height, as a centre given by its words does.
        float chord[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
        const float rise = chord[0] * turned[0] + chord[1] * turned[1] + chord[2] * turned[2];
        for (int k = 0; k < 3; ++k) chord[k] -= rise * turned[k];
        const float c2 = chord[0] * chord[0] + chord[1] * chord[1] + chord[2] * chord[2];
        // A radius names no circle through one point: an arc by R back to its start is refused
        // (by its centre words it is a full circle).
        const float size = std::max({std::fabs(start[0]), std::fabs(start[1]), std::fabs(start[2]),
                                     std::fabs(end[0]), std::fabs(end[1]), std::fabs(end[2])});
        if (std::sqrt(c2) <= KitSamePointDistance(size)) {
            ReportRefusedBlock(MsgText(9, 3));
            return false;
        }
        // A circle whose diameter is shorter than the chord reaches neither end: no arc.
        if (std::sqrt(c2) / 2 - std::fabs(r) > ArcBound(std::fabs(r), s.unit == 1)) {
            ReportRefusedBlock(MsgText(9, 3));
            return false;
        }
        // Short within the bound: the two ends stand on the diameter.
        float h = std::sqrt(std::max(0.0f, r * r - c2 / 4));
        if (r < 0) h = -h;
        KitVec direction{chord[0], chord[1], chord[2]};
        KitVecNormalize(direction, 1e-9);
        // A positive radius takes the shorter arc, which turns about the axis round a centre on
        // the side of axis x chord.
        KitVec across;
        KitVecCross(KitVec{turned[0], turned[1], turned[2]}, direction, across);
        for (int k = 0; k < 3; ++k) centre[k] = start[k] + chord[k] / 2;
        centre[0] += h * across.x;
        centre[1] += h * across.y;
        centre[2] += h * across.z;
        // The sign of R chose the side of the centre (the long arc for R < 0): the circle is
        // drawn by its size, as one given by its centre words.
        radius = std::fabs(r);
    }
    const float turns = 0.0f;
    statement.major = MajorByCode(kCodeGocir);
    if (statement.major == nullptr || StatementInitArgs(statement) != 0) return true;
    const float values[11] = {centre[0], centre[1], centre[2], turned[0], turned[1], turned[2], radius,
                              end[0],    end[1],    end[2],    turns};
    KitArgument* numbers = StatementAddValue(nullptr, statement, values[0]);
    constexpr std::int32_t kRest = std::int32_t(std::size(values)) - 1;
    if (numbers != nullptr && numbers->maxValues - numbers->valueCount >= kRest) {
        // Room for all of them: each stored as the statement stores a value given as a double.
        for (std::int32_t i = 1; i <= kRest; ++i)
            numbers->values[numbers->valueCount++] = static_cast<float>(static_cast<double>(values[i]));
    } else {
        for (std::int32_t i = 1; i <= kRest; ++i) numbers = StatementAddValue(numbers, statement, values[i]);
    }
    return true;
}

void IsoBuildMotion(KitStatement& statement) {
    EtatMotionState& s = EtatActiveState(CurrentMachine());
    const KinBlockConversion convert;
    float program[9];
    convert.ToPart(s.xyzabc, program);
    // An arc's centre is placed from the block's start.
    const bool arc = s.move == 2 || s.move == 3;
    float start[9];
    if (arc) std::memcpy(start, program, sizeof start);
    // The axis words the block gives, lowest slot first.
    const std::uint32_t axes = std::uint32_t(gIso.mask) & ((1u << kAxisSlots) - 1);
    if (gIso.machineCoordinates) {
        // G53: a position of the machine, not of the program. Its axis words at 0 are the park
        // at machine zero, as the converter makes it: Z to the top of its travel (first, the
        // converter's homing of Z), X and Y to the machine's zero. Z alone, at any value, is
        // that retract to the top: it only goes higher than asked. Any other value is refused.
        bool zeros = (axes & ~0x7u) == 0;
        if (axes != 0x4u)
            for (std::uint32_t given = axes; given != 0; given &= given - 1)
                zeros = zeros && gIso.slots[std::countr_zero(given)] == 0.0f;
        if (!zeros) {
            // Another axis has no park at machine zero, at 0 or elsewhere.
            ReportRefusedBlock(MsgText(9, (axes & ~0x7u) != 0 ? 18 : 12));
            return;
        }
        const ETAT& machine = CurrentMachine();
        const std::uint32_t plane = axes & 0x3u;
        if (plane != 0 && s.xyzabc[2] != machine.limit0.max[2]) {
            // Z rises alone first; X and Y move at the next statement, from the top.
            gIso.parkRest = plane;
        } else {
            for (const int k : {0, 1})
                if ((plane & (1u << k)) != 0) s.xyzabc[k] = std::clamp(0.0f, machine.limit0.min[k], machine.limit0.max[k]);
        }
        s.xyzabc[2] = machine.limit0.max[2];
        statement.major = MajorByCode(kCodeMove);
        return;
    }
    if (gIso.noMotion) {
        ReportRefusedBlock(MsgText(9, 17));
        gIso.endAfterBlock = true;
        return;
    }
    // A feed move at no feed (F0, or no F before it) would not move, or move at a feed the
    // program never asked for: refused, and the program ends there as the converter's does.
    if (s.cycle == 0 && s.move >= 1 && s.move <= 3 && s.feedMode == 2 && !(s.feedUpm > 0.0f)) {
        ReportRefusedBlock(MsgText(9, 16));
        gIso.endAfterBlock = true;
        return;
    }
    // Lengths in inches (G20) become millimetres; the rotary axes keep their degrees.
    const float scale = s.unit == 1 ? kMmPerInch : 1.0f;
    const bool incremental = s.mode == 1;
    for (std::uint32_t given = axes; given != 0; given &= given - 1) {
        const int k = std::countr_zero(given);
        const float value = k >= 3 && k <= 5 ? gIso.slots[k] : gIso.slots[k] * scale;
        program[k] = incremental ? program[k] + value : value;
    }
    float before[kAxisSlots];
    std::memcpy(before, s.xyzabc, sizeof before);
    convert.ToMachine(program, s.xyzabc);
    if (!arc) {
        statement.major = MajorByCode(s.cycle != 0 ? kCodeDrill : kCodeMove);
        return;
    }
    // A refused arc leaves the tool where it stands, the machine posed there.
    if (!BuildArc(s, convert, start, program, scale, statement)) {
        std::memcpy(s.xyzabc, before, sizeof before);
        KinPoseAt(s.xyzabc);
    }
}

// The word at that place consumed: passed over, or handed out as the statement of its macro
// or hook (true).
[[gnu::always_inline]] inline bool PassWord(std::int32_t at, KitStatement& statement) {
    // Passing over a word runs nothing that changes the block: the place is stored when a
    // statement is handed out.
    IsoWord& w = gIso.block[at];
    const std::int32_t place = at + 1;
    if (w.kind == 2) {
        w.kind = 0;
        MAJOR* major = CommentMajor(w.commentNumber);
        if (!HasBody(major)) return false;
        statement.major = major;
        const std::int32_t n = std::min(w.textEnd - w.textStart, kStatementTextSize - 1);
        std::memcpy(statement.name, gIso.line + w.textStart, static_cast<std::size_t>(n > 0 ? n : 0));
        statement.name[n > 0 ? n : 0] = '\0';
        gIso.place = place;
        return true;
    }
    w.kind = 0;
    CODE& code = KitCodes[w.code];
    if (code.wordCounter++ == 0) gIso.counted.push_back(w.code);
    MAJOR* major = nullptr;
    if (code.wordCode == kCodeNcode) {
        major = gIso.hooks[kHookNcode];
    } else if (code.wordCode == kCodeGcode || code.wordCode == kCodeMcode) {
        major = NamedMajor(w.code, static_cast<std::int32_t>(w.value));
        if (!HasBody(major)) major = gIso.hooks[code.wordCode == kCodeGcode ? kHookGcode : kHookMcode];
    } else {
        major = MajorOfCode(w.code);
    }
    if (!HasBody(major)) return false;
    statement.major = major;
    gIso.place = at;
    if (StatementInitArgs(statement) != 0) return true;
    const float values[6] = {w.value, static_cast<float>(code.index), static_cast<float>(code.wordCounter),
                             static_cast<float>(place), static_cast<float>(w.textEnd - w.textStart),
                             static_cast<float>(w.sign)};
    KitArgument* numbers = nullptr;
    for (const float v : values) numbers = StatementAddValue(numbers, statement, v);
    gIso.place = place;
    return true;
}

std::int32_t ReadStatement(InputLevel& level, KitStatement& statement) {
    InputFileData* data = InputDataOf(level);
    if (data == nullptr) return 1;
    if (gIso.mask == 0) {
        if (gIso.endAfterBlock) {
            // M2 or M30 ended the program with its block.
            gIso.endAfterBlock = gIso.cycleWords = false;
            return 1;
        }
        std::int32_t position = 0;
        if (BlockRead(*data, position) != 0) return 1;
        level.position = position;
    } else {
        // A macro run since the block was read may have changed the grammar.
        RefreshLookup();
    }
    // Only the codes counted since the last call have a count to clear.
    CODE* const codes = KitCodes;
    const std::uint32_t codeCount = static_cast<std::uint32_t>(KitCodeCount > 0 ? KitCodeCount : 0);
    for (const std::int32_t c : gIso.counted)
        if (static_cast<std::uint32_t>(c) < codeCount) codes[c].wordCounter = 0;
    gIso.counted.clear();
    // Passing over words runs nothing that changes the block: its words and place are kept here
    // and the place stored when a statement is handed out.
    const std::int32_t count = gIso.wordCount;
    if (gIso.liveKnown) {
        // The words at the place and after it not consumed yet, in order (a settled block holds
        // at most kIsoAheadWords words).
        static_assert(kIsoAheadWords < 32);
        for (std::uint32_t live = gIso.live & (~0u << gIso.place); live != 0; live &= live - 1) {
            const std::int32_t at = std::countr_zero(live);
            gIso.live &= ~(1u << at);
            if (gIso.block[at].kind != 0 && PassWord(at, statement)) return 0;
        }
    } else {
        const IsoWord* const words = gIso.block;
        for (std::int32_t at = gIso.place; at < count; ++at)
            if (words[at].kind != 0 && PassWord(at, statement)) return 0;
    }
    gIso.place = count;
    if ((gIso.mask & kIsoEobPending) != 0) {
        gIso.mask &= ~kIsoEobPending;
        statement.major = gIso.hooks[kHookEob];
        return 0;
    }
    if ((gIso.mask & 0x1FFF) != 0) IsoBuildMotion(statement);
    gIso.mask = 0;
    if (gIso.parkRest != 0) {
        // The park's X and Y, once Z stands at the top.
        gIso.mask = kIsoBlockRead | static_cast<std::int32_t>(gIso.parkRest);
        gIso.parkRest = 0;
    }
    return 0;
}

void BuildIndex(std::int32_t level, BlockIndex& index) {
    index.built = true;
    index.pairs.clear();
    const InputFileData* data = InputDataAt(level);
    if (data == nullptr) return;
    RefreshLookup();
    const std::string& b = data->bytes;
    bool started = KitPost.startOfText[0] == '\0';
    std::size_t offset = 0;
    while (offset < b.size()) {
        // The lines as the reader cuts them; of a line too long, what the reader would show.
        const IsoLineCut cut = IsoCutLine(b.data(), offset, b.size());
        const std::size_t end = offset + cut.taken;
        const char* text = b.data() + offset;
        const std::int32_t length = static_cast<std::int32_t>(cut.tooLong ? static_cast<std::size_t>(kIsoLineBytes) : cut.taken);
        const std::size_t lineOffset = offset;
        offset = end;
        if (!started) {
            if (std::strlen(KitPost.startOfText) > 0 &&
                std::string_view(text, static_cast<std::size_t>(length)).find(KitPost.startOfText) != std::string_view::npos)
                started = true;
            continue;
        }
        if (KitPost.endOfText[0] != '\0' &&
            std::string_view(text, static_cast<std::size_t>(length)).find(KitPost.endOfText) != std::string_view::npos)
            break;
        std::int32_t at = 0;
        while (at < length && text[at] == ' ') ++at;
        if (at < length && text[at] == '/') ++at;
        if (at >= length) continue;
        for (const std::int32_t c : gLookup.scan.byFirst[static_cast<unsigned char>(text[at])]) {
            if (!Matches(text, at, length, KitCodes[c].label)) continue;
            if (KitCodes[c].wordCode != kCodeNcode) break;
            std::int32_t p = at + static_cast<std::int32_t>(std::strlen(KitCodes[c].label));
            while (p < length && text[p] == ' ') ++p;
            std::int32_t point = -1;
            const FORMAT* f = KitCodes[c].format >= 0 && KitCodes[c].format < KitFormatCount ? &KitFormats[KitCodes[c].format] : nullptr;
            const float number = ReadNumber(text, length, p, f != nullptr ? f->width : 0, point);
            if (index.pairs.size() % kIsoIndexStep == 0) index.pairs.reserve(index.pairs.size() + kIsoIndexStep);
            index.pairs.emplace_back(static_cast<std::int32_t>(number), static_cast<std::int32_t>(lineOffset));
            break;
        }
    }
}

void Opened(InputLevel& level) {
    InputDataLoad(level);
    if (const std::int32_t i = InputLevelIndex(level); i >= 0) gIndex[i] = BlockIndex{};
}

void Closed(InputLevel& level) {
    if (const std::int32_t i = InputLevelIndex(level); i >= 0) gIndex[i] = BlockIndex{};
    InputDataRelease(level);
    // A program popped with a block half handed out leaves nothing behind for the next one.
    gIso.mask = 0;
    gIso.wordCount = 0;
    gIso.liveKnown = false;
    // Nor the end of a program abandoned after it read a block that ends it (M2, M30, a refused
    // block): the next program would end at its first read.
    gIso.endAfterBlock = false;
}

// Runs a hook macro pushed with these values until its level ends. What the hook hands back
// is what it gave RETURN, 0 when it ended without one: never the value an earlier macro
// returned. The value an enclosing macro returned stays for whoever still reads it.
bool RunHook(MAJOR* hook, const float* values, std::int32_t count, float& returned) {
    if (!HasBody(hook)) return false;
    KitStatement call{};
    call.major = hook;
    if (StatementInitArgs(call) == 0) {
        KitArgument* numbers = nullptr;
        for (std::int32_t i = 0; i < count; ++i) numbers = StatementAddValue(numbers, call, values[i]);
    }
    const std::int32_t level = KitInputLevel + 1;
    const bool pushed = InputPush(kInputMacro, nullptr, hook, &call) != 0;
    StatementClear(call);
    if (!pushed) return false;
    const float enclosing = KitMacroReturnValue;
    KitMacroReturnValue = 0.0f;
    ClRunLevel(level);
    returned = KitMacroReturnValue;
    KitMacroReturnValue = enclosing;
    return true;
}

}  // namespace

void IsoReaderReset() {
    // The tables may change from here on: no worker scans with the old ones.
    GiveBackAhead();
    IsoAheadStop();
    gAhead = AheadPolicy{};
    gIso.textStarted = KitPost.startOfText[0] == '\0' ? 1 : 0;
    gIso.mask = 0;
    gIso.parkRest = 0;
    gIso.cycleWords = gIso.endAfterBlock = gIso.noMotion = false;
    std::memset(gIso.slots, 0, sizeof gIso.slots);
    gIso.block = gIso.words.data();
    gIso.wordCount = 0;
    gIso.place = 0;
    gIso.liveKnown = false;
    for (int i = 0; i < 6; ++i) {
        MAJOR* m = GrammarFindMajorByCode(kHookCodes[i]);
        gIso.hooks[i] = HasBody(m) ? m : nullptr;
    }
    for (BlockIndex& index : gIndex) index = BlockIndex{};
    gLookup.tablesVersion = CodeLookup::kNeverBuilt;
}

std::int32_t IsoReadStatement(InputLevel& level, KitStatement& statement) { return ReadStatement(level, statement); }

std::int32_t IsoBlockPosition(std::int32_t level, std::int32_t number) {
    if (level < 0 || level >= kInputLevels || KitInputLevels[level].kind != kInputNcTape) return -1;
    BlockIndex& index = gIndex[level];
    if (!index.built) BuildIndex(level, index);
    for (const auto& [n, offset] : index.pairs)
        if (n == number) return offset;
    return -1;
}

std::int32_t IsoWordCount(std::int32_t code) {
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < gIso.wordCount; ++i)
        if (gIso.block[i].code >= 0 && KitCodes[gIso.block[i].code].index == code) ++n;
    return n;
}

std::int32_t IsoWordFind(std::int32_t code, std::int32_t n) {
    for (std::int32_t i = 0; i < gIso.wordCount; ++i)
        if (gIso.block[i].code >= 0 && KitCodes[gIso.block[i].code].index == code && --n == 0) return i + 1;
    return 0;
}

float IsoWordValueAt(std::int32_t code, std::int32_t n) {
    const std::int32_t place = code <= 0 ? n : IsoWordFind(code, n);
    return place >= 1 && place <= gIso.wordCount ? gIso.block[place - 1].value : 0.0f;
}

std::int32_t IsoWordCodeAt(std::int32_t place) {
    if (place < 1 || place > gIso.wordCount || gIso.block[place - 1].code < 0) return 0;
    return KitCodes[gIso.block[place - 1].code].index;
}

std::int32_t IsoGetVarHook(std::int32_t code, std::int32_t count, float& out, float value) {
    if (gIso.hooks[kHookGetvar] == nullptr || code < 0 || code >= KitCodeCount) return 0;
    const float values[4] = {value, static_cast<float>(KitCodes[code].index), static_cast<float>(KitCodes[code].wordCounter),
                             static_cast<float>(count)};
    return RunHook(gIso.hooks[kHookGetvar], values, 4, out) ? 1 : 0;
}

std::int32_t IsoSetVarHook(std::int32_t code, std::int32_t place, float wordValue, float assigned) {
    if (gIso.hooks[kHookSetvar] == nullptr || code < 0 || code >= KitCodeCount) return 0;
    const float values[5] = {wordValue, static_cast<float>(KitCodes[code].index),
                             static_cast<float>(KitCodes[code].wordCounter), static_cast<float>(place), assigned};
    float ignored = 0.0f;
    return RunHook(gIso.hooks[kHookSetvar], values, 5, ignored) ? 1 : 0;
}

InputReader IsoProgramReader() {
    InputReader reader;
    reader.opened = &Opened;
    reader.closed = &Closed;
    reader.readStatement = &IsoReadStatement;
    return reader;
}

void IsoRegisterServices() {
    KitServices s = CurrentKitServices();
    s.isoReaderReset = &IsoReaderReset;
    SetKitServices(s);
}

}  // namespace control::sim
