/*
 * Turns the text of a macro file into precompiled lines, turns such a line back into a statement
 * when it runs, and exposes the running macro's arguments to expressions. Loading goes from
 * MacroLoad through AptReadStatementFrom, which cuts the text into statements, to MacroReader,
 * which sorts each into condition, major word or assignment target, and argument tokens.
 * MacroLineToStatement replays the tokens into argument slots, evaluating text spans on the next
 * level of the statement stack. MacroBindArguments copies a statement into an argument record;
 * record 0 backs the ARG variables once GrammarRegisterArgs has reserved its slots.
 */
#include "control/sim/cl/KitMacro.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/cl/KitVariables.h"
#include "platform/base/FileAccess.h"

namespace control::sim {
namespace {

constexpr std::size_t kAptLineBytes = 256;
// This cap also keeps the token offsets exact: they are stored as floats, and a float holds every
// whole number up to 16777216 without rounding.
constexpr std::size_t kAptStatementChars = 256;

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char* Dup(const std::string& s) {
    auto* out = static_cast<char*>(KitRealloc(nullptr, s.size() + 1));
    if (out != nullptr) std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// Loading one macro: the first fault ends it with its message.
class MacroReader {
public:
    MacroReader(MAJOR& word, MACRO& macro) : word_(word), macro_(macro) {}

    bool AddLine(const std::string& label, const std::string& text, std::int32_t lineOffset);
    const std::string& Failure() const { return failure_; }

private:
    // Keeps the first message and returns false, so a caller can return its result directly and a
    // later fault cannot hide the first cause.
    bool Fail(const std::string& text) {
        if (failure_.empty()) failure_ = text;
        return false;
    }
    bool FailMacro(std::int32_t number, const std::string& first) {
        char text[kKitMessageSize];
        std::snprintf(text, sizeof text, "%s : %.120s macro %s", MsgText(2, number), first.c_str(), word_.word);
        return Fail(text);
    }
    bool ParseLine(MacroLine& line, const std::string& text, std::size_t start, std::int32_t lineOffset);
    bool ParseArgs(MacroLine& line, const std::string& text, std::size_t start);
    bool AddToken(MacroLine& line, std::int32_t kind, float value);

    MAJOR& word_;
    MACRO& macro_;
    std::string failure_;
};

// Grows the two parallel arrays by one. Each new pointer is stored as soon as its own call
// succeeds, since the old block may be gone by then; if only one array grows, the line still owns
// both and tokenCount stays valid for them.
bool MacroReader::AddToken(MacroLine& line, std::int32_t kind, float value) {
    const auto n = static_cast<std::size_t>(line.tokenCount) + 1;
    auto* kinds = static_cast<std::int32_t*>(KitRealloc(line.kinds, n * sizeof(std::int32_t)));
    if (kinds != nullptr) line.kinds = kinds;
    auto* values = static_cast<float*>(KitRealloc(line.values, n * sizeof(float)));
    if (values != nullptr) line.values = values;
    if (kinds == nullptr || values == nullptr) return Fail(MsgText(2, 22));
    line.kinds[line.tokenCount] = kind;
    line.values[line.tokenCount] = value;
    ++line.tokenCount;
    return true;
}

// Splits the arguments at commas outside brackets. Offsets count from the start of the whole
// statement, as line.text does: "GOTO/(A+1),5" gives the span pair 6 and 9, then the number 5.
bool MacroReader::ParseArgs(MacroLine& line, const std::string& text, std::size_t p) {
    while (p < text.size()) {
        while (p < text.size() && text[p] == ' ') ++p;
        if (p >= text.size()) break;
        if (text[p] == '(') {
            int depth = 1;
            std::size_t q = p + 1;
            for (; q < text.size(); ++q) {
                if (text[q] == '(') ++depth;
                else if (text[q] == ')' && --depth == 0) break;
            }
            // A span takes two tokens, the offset of its first character and the offset after its
            // last, which MacroLineToStatement reads as a pair. Without a closing parenthesis q is
            // the text's length, so the span runs to the end.
            if (!AddToken(line, kTokenSpan, static_cast<float>(p + 1)) || !AddToken(line, kTokenSpan, static_cast<float>(q)))
                return false;
            p = q < text.size() ? q + 1 : q;
            while (p < text.size() && text[p] == ' ') ++p;
            if (p < text.size() && text[p] == ',') ++p;
            continue;
        }
        const std::size_t start = p;
        std::string item;
        int depth = 0;
        bool subscript = false;
        // A comma inside brackets belongs to the item: "A[1,2],3" gives the items A[1,2] and 3.
        // Blanks are left out of item, but start and end still refer to the text with its blanks.
        for (; p < text.size() && (text[p] != ',' || depth > 0); ++p) {
            const char c = text[p];
            if (c == '(' || c == '[') ++depth;
            if (c == ')' || c == ']') --depth;
            if (c == '[') subscript = true;
            if (c != ' ') item += c;
        }
        const std::size_t end = p;
        if (p < text.size()) ++p;
        if (IsLetter(item.empty() ? ' ' : item[0])) {
            if (const MINOR* minor = GrammarFindMinorByWord(item.c_str()); minor != nullptr && !subscript) {
                if (!AddToken(line, minor->code, 0)) return false;
                continue;
            }
            char name[kKitMessageSize];
            std::snprintf(name, sizeof name, "%s", item.c_str());
            // A variable known at loading is stored as its index. A subscripted or still unknown
            // name is kept as a span and evaluated when the line runs, so it may get its value
            // after the macro is read.
            const std::int32_t index = subscript ? -1 : VarLookup(name, nullptr, nullptr);
            if (index >= 0) {
                if (!AddToken(line, kTokenVariable, static_cast<float>(index))) return false;
            } else if (!AddToken(line, kTokenSpan, static_cast<float>(start)) ||
                       !AddToken(line, kTokenSpan, static_cast<float>(end))) {
                return false;
            }
            continue;
        }
        // A number, with an exponent as in APT text; any other letter is a fault.
        for (const char c : item)
            if (IsLetter(c) && c != 'E' && c != 'e') return FailMacro(21, text);
        char* stop = nullptr;
        // An empty item converts to 0, so "1,,2" gives 1, 0 and 2, while a comma at the very end
        // of the text adds nothing.
        const float value = std::strtof(item.c_str(), &stop);
        if (!AddToken(line, kTokenNumber, value)) return false;
    }
    return true;
}

// Classifies a statement by whichever comes first after its opening word: a parenthesis, a slash,
// an equals sign or the end. What follows a condition goes through a second call on the same line,
// which sets the fields below again but keeps text, ifIndex and condition.
bool MacroReader::ParseLine(MacroLine& line, const std::string& text, std::size_t p, std::int32_t lineOffset) {
    while (p < text.size() && text[p] == ' ') ++p;
    if (p >= text.size()) return true;
    // A null text marks the first pass; AddLine clears the record to make this hold. The whole
    // statement is copied, condition included, so that offsets found in the second pass still
    // index line.text.
    const bool whole = line.text == nullptr;
    if (whole) {
        line.text = Dup(text);
        if (line.text == nullptr) return FailMacro(17, word_.word);
        line.ifIndex = -1;
        line.condition = nullptr;
    }
    line.lineOffset = lineOffset;
    line.majorIndex = -1;
    line.target = nullptr;
    line.tokenCount = 0;
    line.argPos = -1;
    for (std::int32_t i = 0; i < KitMajorCount; ++i) {
        const MAJOR& m = KitMajors[i];
        const std::size_t n = std::strlen(m.word);
        // A word of the text class is matched as a plain prefix, and the first match in table
        // order wins. Its argument stays raw text without tokens. For a six-letter word followed
        // by " / X", a moves from 6 to 7 past the blank and to 8 past the slash.
        if ((m.wordClass & kClassText) == 0 || n == 0 || text.compare(p, n, m.word) != 0) continue;
        line.majorIndex = i;
        std::size_t a = p + n;
        while (a < text.size() && text[a] == ' ') ++a;
        if (a < text.size() && text[a] == '/') ++a;
        line.argPos = static_cast<std::int32_t>(a);
        return true;
    }
    std::string word;
    for (; p <= text.size(); ++p) {
        const char c = p < text.size() ? text[p] : '\0';
        if (c == '(') {
            if (!whole) {
                char t[kKitMessageSize];
                std::snprintf(t, sizeof t, "%s : %s", MsgText(2, 19), word_.word);
                return Fail(t);
            }
            const std::int32_t index = GrammarMajorIndex(word.c_str());
            if (index < 0) return FailMacro(18, word);
            const std::int32_t code = KitMajors[index].code;
            // Only major words with these two codes may carry a condition; another word followed
            // by a parenthesis refuses the macro.
            if (code != 3000 && code != 3002) {
                char t[kKitMessageSize];
                std::snprintf(t, sizeof t, "%s : %s macro %s", MsgText(2, 20), word.c_str(), word_.word);
                return Fail(t);
            }
            line.ifIndex = index;
            int depth = 1;
            std::size_t q = p + 1;
            for (; q < text.size(); ++q) {
                if (text[q] == '(') ++depth;
                else if (text[q] == ')' && --depth == 0) break;
            }
            // The outer parentheses are left out: "(A(1)=2)" keeps A(1)=2, because depth returns
            // to 0 only at the last one.
            line.condition = Dup(text.substr(p + 1, q - p - 1));
            if (line.condition == nullptr) return FailMacro(17, word_.word);
            return q < text.size() ? ParseLine(line, text, q + 1, lineOffset) : true;
        }
        if (c == '/' || c == '\0') {
            if (c == '\0' && word.empty()) return true;
            const std::int32_t index = GrammarMajorIndex(word.c_str());
            if (index < 0) return FailMacro(18, word);
            line.majorIndex = index;
            if (c == '/') {
                line.argPos = static_cast<std::int32_t>(p + 1);
                return ParseArgs(line, text, p + 1);
            }
            return true;
        }
        if (c == '=') {
            // The equals sign was met before any slash, so a right side such as B/2 is not taken
            // for a major word's arguments; it stays text from argPos on, without tokens. For "X1
            // = 5" the word is X1 and argPos is 4.
            const std::string target = VarIndexName(word.c_str());
            line.target = Dup(target);
            if (line.target == nullptr) return FailMacro(17, word_.word);
            const MAJOR* assign = GrammarFindMajorByCode(kCodeAssign);
            line.majorIndex = assign != nullptr ? static_cast<std::int32_t>(assign - KitMajors) : -1;
            line.argPos = static_cast<std::int32_t>(p + 1);
            return true;
        }
        if (c != ' ') word += c;
    }
    return true;
}

// Records the label, then the statement. A label holds the index of the next line to be stored, so
// one on an empty statement marks the line that follows, and one at the end of the file holds
// lineCount.
bool MacroReader::AddLine(const std::string& rawLabel, const std::string& text, std::int32_t lineOffset) {
    if (!rawLabel.empty()) {
        // The '#' and nine characters count. Labels that first differ at the tenth character are
        // duplicates and refuse the macro.
        const std::string label = rawLabel.substr(0, 1 + kLabelChars);
        const std::string name = label.substr(1);
        for (std::int32_t i = 0; i < macro_.labelCount; ++i)
            if (name == macro_.labels[i].name) {
                char t[kKitMessageSize];
                std::snprintf(t, sizeof t, "%s %s %s", MsgText(2, 28), word_.word, label.c_str());
                return Fail(t);
            }
        if (macro_.labelCount % kMacroLabelStep == 0) {
            auto* grown = static_cast<LABEL*>(
                KitRealloc(macro_.labels, sizeof(LABEL) * static_cast<std::size_t>(macro_.labelCount + kMacroLabelStep)));
            if (grown == nullptr) return Fail(MsgText(2, 15));
            macro_.labels = grown;
        }
        LABEL& l = macro_.labels[macro_.labelCount++];
        l.line = macro_.lineCount;
        std::snprintf(l.name, sizeof l.name, "%.9s", name.c_str());
    }
    if (text.empty()) return true;
    // The count itself tells when the array is full: at 0 it gets room for 20 lines, at 20 for 40.
    // Growing may move the array, so a reference to a line must not be kept across calls.
    if (macro_.lineCount % kMacroLineStep == 0) {
        auto* grown = static_cast<MacroLine*>(
            KitRealloc(macro_.lines, sizeof(MacroLine) * static_cast<std::size_t>(macro_.lineCount + kMacroLineStep)));
        if (grown == nullptr) {
            char t[kKitMessageSize];
            std::snprintf(t, sizeof t, "%s : %s", MsgText(2, 16), word_.word);
            return Fail(t);
        }
        macro_.lines = grown;
    }
    MacroLine& line = macro_.lines[macro_.lineCount];
    // The pointers must start null: ParseLine tests text for it, AddToken grows its arrays from it
    // and MacroFree releases what it finds there.
    std::memset(&line, 0, sizeof line);
    // The line counts even when it fails, so that MacroFree releases what it holds.
    ++macro_.lineCount;
    return ParseLine(line, text, 0, lineOffset);
}

}  // namespace

// Reads one statement and moves offset past it. Statements can share a line, and lineOffset is
// then where the reading of this one began: in "A;B" it is 0 for A and 2 for B. The bracket depth
// and the slash flag live outside the line loop, so they carry over continuation lines.
std::int32_t AptReadStatementFrom(const std::string& source, std::size_t& offset, std::string& text,
                                  std::string& label, std::string& comment, std::int32_t& lineOffset) {
    text.clear();
    label.clear();
    comment.clear();
    if (offset >= source.size()) return 1;
    lineOffset = static_cast<std::int32_t>(offset);
    bool continuation = false;
    bool slash = false;
    bool collectingLabel = false;
    int depth = 0;
    bool tooLong = false;
    for (;;) {
        const std::size_t lineStart = offset;
        std::size_t end = source.find('\n', offset);
        if (end == std::string::npos) end = source.size();
        // A line holds at most its buffer; the rest is the next line.
        if (end - lineStart > kAptLineBytes) end = lineStart + kAptLineBytes;
        // The newline is skipped only when it ended the piece. A line of 300 bytes is cut after
        // 256, and offset then points at the remaining 44.
        offset = end < source.size() && source[end] == '\n' ? end + 1 : end;
        std::size_t p = lineStart;
        if (continuation)
            while (p < end && source[p] == ' ') ++p;
        continuation = false;
        int dollars = 0;
        for (; p < end; ++p) {
            const char c = source[p];
            if (c == '\0' || c == '\r') break;
            // After one dollar the rest of the line is skipped and the next line continues the
            // statement. Another dollar on the same line, adjacent or not, starts the comment and
            // cancels the continuation.
            if (dollars == 1) {
                if (c == '$') {
                    comment.assign(source, p + 1, end - p - 1);
                    while (!comment.empty() && comment.back() == '\r') comment.pop_back();
                    dollars = 2;
                    break;
                }
                continue;
            }
            if (c == '#' && !slash) {
                collectingLabel = true;
                label = "#";
                continue;
            }
            // The blank ends the label and also drops text gathered before it: "10 #L1 A=2" leaves
            // the label #L1 and the text A=2.
            if (c == ' ' && collectingLabel) {
                collectingLabel = false;
                text.clear();
                continue;
            }
            if (c == '$') {
                dollars = 1;
                continue;
            }
            if (collectingLabel) {
                label += c;
                continue;
            }
            if (c == '(' || c == '[') ++depth;
            if (c == ')' || c == ']') --depth;
            // Before the slash a comma separates statements unless it stands in brackets:
            // "A=1,B=2" is two statements, "A=F(1,2)" is one. A semicolon separates there even
            // inside brackets. After the slash both are argument text.
            if ((c == ',' && !slash && depth == 0) || (c == ';' && !slash)) {
                offset = p + 1;
                return 0;
            }
            if (c == '/') slash = true;
            if (c == ' ' && text.empty()) continue;
            if (text.size() < kAptStatementChars) {
                text += c;
            } else if (!tooLong) {
                KitReportError(MsgText(3, 12));
                tooLong = true;
            }
        }
        collectingLabel = false;
        if (dollars == 1) {
            continuation = true;
            if (offset >= source.size()) return 1;
            continue;
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return 0;
    }
}

// Releases lineCount lines and then the macro itself, so the caller's pointer is dangling
// afterwards and must be replaced, as MacroLoad does with word.macro.
void MacroFree(MACRO* macro) {
    if (macro == nullptr) return;
    for (std::int32_t i = 0; i < macro->lineCount; ++i) {
        MacroLine& l = macro->lines[i];
        KitFree(l.text);
        KitFree(l.condition);
        KitFree(l.target);
        KitFree(l.kinds);
        KitFree(l.values);
    }
    KitFree(macro->lines);
    KitFree(macro->labels);
    KitFree(macro);
}

// Builds the new macro beside the old one and swaps them only when the whole file has been
// accepted, so a refused file leaves word.macro untouched.
std::int32_t MacroLoad(MAJOR& word, const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (platform::ReadWholeFile(path, kMacroFileMaxBytes, bytes) != platform::OpenStatus::Ok) return 0;
    auto* macro = static_cast<MACRO*>(KitRealloc(nullptr, sizeof(MACRO)));
    if (macro == nullptr) {
        KitFatalError(MsgText(2, 14));
        return -1;
    }
    std::memset(macro, 0, sizeof *macro);
    const std::string source(bytes.begin(), bytes.end());
    MacroReader reader(word, *macro);
    std::size_t offset = 0;
    std::string text, label, comment;
    std::int32_t lineOffset = 0;
    bool ok = true;
    while (ok && AptReadStatementFrom(source, offset, text, label, comment, lineOffset) == 0)
        ok = reader.AddLine(label, text, lineOffset);
    if (!ok) {
        KitFatalError(reader.Failure().c_str());
        MacroFree(macro);
        return -1;
    }
    MacroFree(word.macro);
    word.macro = macro;
    return 0;
}

// The context is set first because parsing looks variable names up, and it stays set on return.
// The results of MacroLoad are ignored, so one refused file does not keep the others from loading.
void MacroLoadAll(std::int32_t context) {
    if (context < 0 || context >= kKitContexts) return;
    KitVarContext = context;
    const KitSite* site = KitCurrentSite();
    const std::string folder = std::string(site != nullptr ? site->fields[SITE_MACRO] : "") + "\\";
    for (std::int32_t i = 0; i < KitMajorCount; ++i) {
        if ((KitMajors[i].wordClass & kClassMacro) == 0) continue;
        MacroLoad(KitMajors[i], KitResolvePath((folder + KitMajors[i].word).c_str()));
    }
    VarTable().baseline = VarTable().entries.count;
}

// An assignment gets its target as the name and its right side as argText; another line with
// arguments gets their text as the name, so "GOTO/1,2" gives the name 1,2.
std::int32_t MacroLineToStatement(const MacroLine& line, KitStatement& statement) {
    if (line.majorIndex < 0 || line.majorIndex >= KitMajorCount) return -1;
    statement.major = &KitMajors[line.majorIndex];
    const char* rest = line.argPos >= 0 && line.text != nullptr ? line.text + line.argPos : "";
    if (line.target != nullptr) {
        std::snprintf(statement.name, kStatementTextSize, "%s", line.target);
        std::snprintf(statement.argText, kStatementTextSize, "%s", rest);
    } else if (line.argPos >= 0) {
        std::snprintf(statement.name, kStatementTextSize, "%s", rest);
    }
    if (StatementInitArgs(statement) != 0) return 0;
    // The slot that the next value joins. A minor-word token selects another one, and the add
    // calls return the slot to go on with, so their result must be carried along.
    KitArgument* current = nullptr;
    for (std::int32_t t = 0; t < line.tokenCount; ++t) {
        const std::int32_t kind = line.kinds[t];
        if (kind == kTokenNumber) {
            current = StatementAddValue(current, statement, line.values[t]);
        } else if (kind == kTokenVariable) {
            const std::int32_t index = VarIndexOfValue(line.values[t]);
            current =
                index >= 0 ? StatementAddVariable(statement, current, &VarTable().entries[index]) : nullptr;
        } else if (kind == kTokenSpan) {
            if (t + 1 >= line.tokenCount) break;
            const auto from = static_cast<std::size_t>(line.values[t]);
            const auto to = static_cast<std::size_t>(line.values[t + 1]);
            ++t;
            const std::size_t length = line.text != nullptr ? std::strlen(line.text) : 0;
            if (from > to || to > length) continue;
            if (KitStatementDepth + 1 >= kStatementLevels) {
                KitReportError(MsgText(2, 24));
                continue;
            }
            const std::string span(line.text + from, to - from);
            // The expression is evaluated as an assignment to a new temporary variable, one level
            // up so that the statement at the current depth is not overwritten. For the span A+1,
            // argText is A+1 and the resulting variable becomes the argument. The level is given
            // back below even when there is no result.
            KitStatement& nested = KitStatementStack[++KitStatementDepth];
            StatementClear(nested);
            nested.major = GrammarFindMajorByCode(kCodeAssign);
            std::snprintf(nested.name, kStatementTextSize, "%s", VarNewTempName().c_str());
            std::snprintf(nested.argText, kStatementTextSize, "%s", span.c_str());
            VARIABLE* result = VarAssign(nested);
            if (result != nullptr) current = StatementAddVariable(statement, current, result);
            if (KitStatementDepth > 0) --KitStatementDepth;
        } else {
            // Any other kind is taken as a minor word's code, so no minor word may use 0, 7006 or
            // 3022 as its code.
            current = StatementUseArgument(GrammarFindMinorByCode(kind), statement);
        }
    }
    return 0;
}

namespace {

char ArgZeroText[kStatementTextSize];

// Slots of record 0: room for the longest minor list, each with room for the largest count.
// Once reserved they stay where they are until the kit is released: the argument variables of
// every context that registered them point into them.
bool ReserveRunningArgs() {
    std::int32_t minors = 0, values = 0;
    GrammarArgLimits(minors, values);
    KitStatement& r = MacroArgRecords[0];
    if (r.args != nullptr || minors == 0) return true;
    auto* slots = static_cast<KitArgument*>(KitRealloc(nullptr, sizeof(KitArgument) * static_cast<std::size_t>(minors)));
    if (slots == nullptr) return false;
    for (std::int32_t i = 0; i < minors; ++i) {
        slots[i] = {0, nullptr, values, 0, 0,
                    static_cast<float*>(KitRealloc(nullptr, sizeof(float) * static_cast<std::size_t>(values > 0 ? values : 1)))};
        // The value arrays made so far are freed and record 0 stays unset, so a later call can try
        // again.
        if (slots[i].values == nullptr) {
            for (std::int32_t k = 0; k < i; ++k) KitFree(slots[k].values);
            KitFree(slots);
            return false;
        }
    }
    r.args = slots;
    r.argCount = minors;
    return true;
}

const KitArgument* RunningArg(const char* word) {
    if (word == nullptr) return nullptr;
    const KitStatement& r = MacroArgRecords[0];
    for (std::int32_t i = 0; i < r.argCount; ++i)
        if (r.args[i].name != nullptr && std::strcmp(r.args[i].name, word) == 0) return &r.args[i];
    return nullptr;
}

}  // namespace

void MacroBindArguments(std::int32_t target, KitStatement& source) {
    if (target < -1 || target >= kMacroArgRecords) return;
    KitStatement& out = target < 0 ? KitStatementStack[0] : MacroArgRecords[target];
    if (&out == &source) return;
    out.codeWord = source.major != nullptr ? source.major->code : 0;
    if (source.major == nullptr || source.major->code == 0) {
        // A call without a statement (the opening macro, EXIT) has no arguments: none of the
        // previous call's may show through.
        out.major = nullptr;
        out.name[0] = '\0';
        for (std::int32_t i = 0; i < out.argCount; ++i) out.args[i].present = out.args[i].valueCount = 0;
        return;
    }
    out.major = source.major;
    std::size_t n = std::strlen(source.name);
    while (n > 0 && source.name[n - 1] == ' ') --n;
    // The blanks are cut in the caller's own statement too, not only in the copy.
    source.name[n] = '\0';
    std::snprintf(out.name, kStatementTextSize, "%s", source.name);
    // Record 0 keeps its fixed slots; any other record is given slots shaped like the source's.
    if (&out != &MacroArgRecords[0] && out.argCount != source.argCount) {
        StatementFreeArgs(out);
        if (source.argCount > 0) {
            out.args = static_cast<KitArgument*>(KitRealloc(nullptr, sizeof(KitArgument) * static_cast<std::size_t>(source.argCount)));
            if (out.args == nullptr) return;
            for (std::int32_t i = 0; i < source.argCount; ++i) {
                const std::int32_t room = source.args[i].maxValues > 0 ? source.args[i].maxValues : 1;
                out.args[i] = {0, nullptr, source.args[i].maxValues, 0, 0,
                               static_cast<float*>(KitRealloc(nullptr, sizeof(float) * static_cast<std::size_t>(room)))};
            }
            out.argCount = source.argCount;
        }
    }
    for (std::int32_t i = 0; i < out.argCount; ++i) {
        KitArgument& o = out.args[i];
        // Record 0 can have more slots than the statement has arguments. With 8 slots and 3
        // arguments, slots 3 to 7 are cleared, so the ARG variables and RunningArg show nothing of
        // an earlier call there.
        if (i >= source.argCount) {
            o.present = 0;
            o.valueCount = 0;
            o.code = 0;
            o.name = nullptr;
            continue;
        }
        const KitArgument& a = source.args[i];
        o.code = a.code;
        // The pointer is shared, not the text, so the name must stay in place as long as the
        // record uses it.
        o.name = a.name;
        o.present = a.present;
        const std::int32_t room = o.maxValues > 0 ? o.maxValues : (o.values != nullptr ? 1 : 0);
        // A slot with room for 3 takes the first 3 of 5 values, and valueCount then says 3.
        o.valueCount = a.valueCount < room ? a.valueCount : room;
        if (o.values != nullptr)
            for (std::int32_t k = 0; k < o.valueCount; ++k) o.values[k] = a.values[k];
    }
}

// Binds the variables straight to the fields of record 0, so a later MacroBindArguments to that
// record changes what they read without binding again. Names count from 1 and slots from 0: ARG1
// is slot 0.
std::int32_t GrammarRegisterArgs(std::int32_t context) {
    if (context < 0 || context >= kKitContexts) return -1;
    KitVarContext = context;
    if (!ReserveRunningArgs()) {
        KitReportError(MsgText(2, 13));
        return -1;
    }
    std::int32_t minors = 0, values = 0;
    GrammarArgLimits(minors, values);
    KitStatement& r = MacroArgRecords[0];
    for (std::int32_t i = 0; i < minors && i < r.argCount; ++i) {
        char name[32];
        KitArgument& a = r.args[i];
        std::snprintf(name, sizeof name, "ARG%d.on", i + 1);
        VarBind(name, 1, nullptr, &a.present);
        std::snprintf(name, sizeof name, "ARG%d.minor", i + 1);
        VarBind(name, 1, nullptr, &a.code);
        std::snprintf(name, sizeof name, "ARG%d.nval", i + 1);
        VarBind(name, 1, nullptr, &a.valueCount);
        std::snprintf(name, sizeof name, "ARG%d.val", i + 1);
        // The smaller size is bound because the slots may have been reserved under other limits:
        // 10 values now against a maxValues of 6 binds 6.
        VarBind(name, values < a.maxValues ? values : a.maxValues, a.values, nullptr);
    }
    VarBindString("ARG0", kStatementTextSize - 1, ArgZeroText);
    return 0;
}

std::int32_t GrammarArgOn(const char* word) {
    const KitArgument* a = RunningArg(word);
    return a != nullptr ? a->present : 0;
}

std::int32_t GrammarArgCount(const char* word) {
    const KitArgument* a = RunningArg(word);
    return a != nullptr && a->present != 0 ? a->valueCount : 0;
}

// An i of 1 reads values[0]. An absent argument or an i out of range gives 0.0, which looks like a
// real zero; GrammarArgCount tells them apart.
double GrammarArgValue(const char* word, std::int32_t i) {
    const KitArgument* a = RunningArg(word);
    if (a == nullptr || a->present == 0 || i < 1 || i > a->valueCount) return 0.0;
    return a->values[i - 1];
}

void MacroRegisterServices() { KitMacroFree = &MacroFree; }

}  // namespace control::sim
