/*
 * Turns statement text into argument records and carries out the assignments that create or change
 * variables. AptParseStatement finds the major word and has StatementParseArgs fill the slots that
 * StatementInitArgs lays out; for text with an equals sign it only stores both sides, which
 * VarAssign works on when called. Parenthesised items and geometry definitions run on further
 * records of KitStatementStack, so parsing and assigning can call each other, and
 * KitStatementDepth must go up and down in pairs. Variables are held by table index, not by
 * pointer, across steps that evaluate or release something.
 */
#include "control/sim/cl/KitStatement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitExpression.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitServices.h"
#include "control/sim/render/KitMath.h"

namespace control::sim {

// Nested work takes the record at ++KitStatementDepth, so record 0 is not handed out by the code
// here, and nesting ends at kStatementLevels - 1.
KitStatement KitStatementStack[kStatementLevels];
std::int32_t KitStatementDepth = 0;
KitStatement MacroArgRecords[kMacroArgRecords];

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void ReportText(std::int32_t group, std::int32_t number, const char* detail) {
    char text[kKitMessageSize];
    std::snprintf(text, sizeof text, "%s : %.200s", MsgText(group, number), detail != nullptr ? detail : "");
    KitReportError(text);
}

void CopyText(char* out, const char* text) { std::snprintf(out, kStatementTextSize, "%s", text != nullptr ? text : ""); }

// A negative index, the lookup's "not found", gives null. There is no upper check: the index must
// come from the table itself.
VARIABLE* Entry(std::int32_t index) { return index >= 0 ? &VarTable().entries[index] : nullptr; }

// The lookup works on a copy, so the caller's text is out of its reach; a name longer than the
// buffer is cut.
std::int32_t Lookup(const char* name, std::int32_t* first, std::int32_t* last) {
    char buffer[kStatementTextSize];
    std::snprintf(buffer, sizeof buffer, "%s", name);
    return VarLookup(buffer, first, last);
}

// The name without its subscripts.
std::string BaseName(const char* name) {
    // "A [2]" gives "A": the bracket part goes first, then the blanks before it.
    std::string s(name);
    const auto at = s.find('[');
    if (at != std::string::npos) s.resize(at);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The name a target is declared under: the entry's own name when the reference found one
// (a "$n" reference names entry n), else the written name without subscripts.
std::string TargetName(const char* written, std::int32_t index) {
    if (index >= 0) return VarTable().entries[index].name;
    return BaseName(written);
}

}  // namespace

// argRoom tells who owns the values. At 0 each slot's values are a block of their own and are
// freed one by one; otherwise they lie inside the args block and must not be freed separately.
void StatementFreeArgs(KitStatement& statement) {
    if (statement.argRoom == 0)
        for (std::int32_t i = 0; i < statement.argCount; ++i) KitFree(statement.args[i].values);
    KitFree(statement.args);
    statement.args = nullptr;
    statement.argCount = 0;
    statement.argRoom = 0;
}

// Returns 0 when the slots are ready, also for a major word without minors, and -1 when memory
// runs out; the record then has no arguments.
std::int32_t StatementInitArgs(KitStatement& statement) {
    if (statement.major == nullptr || statement.major->minorCount == 0) {
        StatementFreeArgs(statement);
        return 0;
    }
    const MAJOR& m = *statement.major;
    // The slots, then each slot's values, in one block.
    std::size_t values = 0;
    // Value counts of 3, 0 and 1 need 3 + 1 + 1 = 5 floats. The sum must use the same minimum of 1
    // as the loop below that hands out the room.
    for (std::int32_t i = 0; i < m.minorCount; ++i) values += static_cast<std::size_t>(std::max(m.minors[i].valueCount, 1));
    const std::size_t slotBytes = sizeof(KitArgument) * static_cast<std::size_t>(m.minorCount);
    const std::size_t need = slotBytes + sizeof(float) * values;
    // A block that is large enough is used again. A record with separately owned values has
    // argRoom 0, so it always passes through the release first.
    if (statement.argRoom < need) {
        StatementFreeArgs(statement);
        void* block = KitRealloc(nullptr, need);
        if (block == nullptr) {
            KitReportError(MsgText(2, 13));
            return -1;
        }
        statement.args = static_cast<KitArgument*>(block);
        statement.argRoom = need;
    }
    KitArgument* slots = statement.args;
    // The floats begin right behind the last slot. A slot holds a pointer, so its size is a
    // multiple of the pointer's alignment, which suits floats as well.
    auto* room = reinterpret_cast<float*>(reinterpret_cast<char*>(slots) + slotBytes);
    for (std::int32_t i = 0; i < m.minorCount; ++i) {
        // A reused block still holds the previous statement's slots, so each slot is written in
        // full, with nothing present and no values counted.
        const MinorEntry& e = m.minors[i];
        // A variable kind carries the variable's index: one value at least.
        slots[i] = {e.code, e.word, e.valueCount, 0, 0, room};
        room += std::max(e.valueCount, 1);
    }
    statement.argCount = m.minorCount;
    return 0;
}

// Finds the slot for a minor word by its code and opens it on first use. Several slots may share a
// code, as when a definition takes two points. Null means that the major word has no free slot for
// it, which is reported.
KitArgument* StatementUseArgument(const MINOR* minor, KitStatement& statement) {
    if (minor == nullptr) return nullptr;
    for (std::int32_t i = 0; i < statement.argCount; ++i) {
        KitArgument& a = statement.args[i];
        if (a.code != minor->code) continue;
        if (a.present == 0) {
            a.present = 1;
            a.valueCount = 0;
            return &a;
        }
        // A second use of an ordinary word is reported, but its slot is returned with the old
        // values kept, so new values go in behind them. For the variable kinds the search goes on
        // to the next slot of the same code instead.
        if (a.code < kCodePoint || a.code > kCodeMatrix) {
            ReportText(2, 27, minor->word);
            return &a;
        }
    }
    char text[kKitMessageSize];
    std::snprintf(text, sizeof text, "%s %s %s", MsgText(2, 29), minor->word,
                  statement.major != nullptr ? statement.major->word : "");
    KitReportError(text);
    return nullptr;
}

// A number without an open argument opens the plain value slot, which is why "1,2,3" needs no word
// in front. A value beyond the slot's room is reported and dropped, and the slot stays open.
KitArgument* StatementAddValue(KitArgument* current, KitStatement& statement, double value) {
    if (current == nullptr) current = StatementUseArgument(GrammarFindMinorByCode(kCodeValue), statement);
    if (current == nullptr) return nullptr;
    if (current->valueCount < current->maxValues) {
        current->values[current->valueCount++] = static_cast<float>(value);
    } else {
        ReportText(2, 26, current->name);
    }
    return current;
}

// Numeric variables are passed as a number, others as a reference to the table entry. A matrix is
// passed as a reference only when the statement has a matrix slot; elsewhere its element 1 is
// used.
KitArgument* StatementAddVariable(KitStatement& statement, KitArgument* current, VARIABLE* variable) {
    if (variable == nullptr || variable->kind == 0) return nullptr;
    if (variable->kind == VALUE || (variable->kind == MATRIX && StatementAcceptsCode(statement, kCodeMatrix) == 0))
        return StatementAddValue(current, statement, VarGetElement(variable, 1));
    KitArgument* slot = StatementUseArgument(GrammarFindMinorByCode(variable->kind), statement);
    if (slot == nullptr) return nullptr;
    // The index travels as a float, and VariableFloats turns it back. Whole numbers up to 16777216
    // are exact in a float.
    slot->values[0] = static_cast<float>(VarIndexOf(variable));
    slot->valueCount = 1;
    return slot;
}

std::int32_t StatementAcceptsCode(const KitStatement& statement, std::int32_t code) {
    for (std::int32_t i = 0; i < statement.argCount; ++i)
        if (statement.args[i].code == code) return 1;
    return 0;
}

// Reads the items between commas: a parenthesised expression, a word or variable, or a number. The
// open argument is carried from item to item in current, so numbers after a word land in that
// word's slot. Errors are reported and reading goes on with the next item.
void StatementParseArgs(KitStatement& statement) {
    if (StatementInitArgs(statement) != 0) return;
    // The text is copied: nested assignments reuse the stack's records.
    const std::string text = statement.argText;
    KitArgument* current = nullptr;
    std::size_t p = 0;
    while (p < text.size()) {
        while (p < text.size() && text[p] == ' ') ++p;
        if (p >= text.size()) break;
        if (text[p] == '(') {
            int depth = 1;
            std::size_t q = p + 1;
            // Counts nesting to find the matching bracket. In "((1+2)*3),4" the inner text is
            // "(1+2)*3" and reading resumes at 4. Without a closing bracket the rest of the text
            // is taken.
            for (; q < text.size() && depth > 0; ++q) {
                if (text[q] == '(') ++depth;
                else if (text[q] == ')') --depth;
            }
            const std::string inner = text.substr(p + 1, (depth == 0 ? q - 1 : q) - p - 1);
            p = q;
            while (p < text.size() && text[p] != ',') ++p;
            if (p < text.size()) ++p;
            // At the deepest level the item is reported and left out; the items after it are still
            // read.
            if (KitStatementDepth + 1 >= kStatementLevels) {
                KitReportError(MsgText(2, 24));
                continue;
            }
            KitStatement& nested = KitStatementStack[++KitStatementDepth];
            StatementClear(nested);
            nested.major = GrammarFindMajorByCode(kCodeAssign);
            // The expression is assigned to a fresh temporary variable, which then goes into the
            // arguments like a named one. This lets brackets hold a definition such as POINT/1,2,3
            // as well as a number.
            CopyText(nested.name, VarNewTempName().c_str());
            CopyText(nested.argText, inner.c_str());
            VARIABLE* result = VarAssign(nested);
            if (result != nullptr) current = StatementAddVariable(statement, current, result);
            if (KitStatementDepth > 0) --KitStatementDepth;
            continue;
        }
        std::string item;
        std::size_t q = p;
        // Blanks inside an item are dropped, so "1 000" reads as 1000.
        for (; q < text.size() && text[q] != ','; ++q)
            if (text[q] != ' ') item += text[q];
        // The first character decides: "E5" is a word, while "5E1" is a number.
        const bool word = IsLetter(text[p]);
        p = q < text.size() ? q + 1 : q;
        if (word) {
            // Minor words are tried before variables, so a variable named like a minor word cannot
            // be reached here.
            if (const MINOR* minor = GrammarFindMinorByWord(item.c_str()); minor != nullptr) {
                current = StatementUseArgument(minor, statement);
            } else if (const std::int32_t i = Lookup(item.c_str(), nullptr, nullptr); i >= 0) {
                current = StatementAddVariable(statement, current, Entry(i));
            } else {
                ReportText(2, 25, item.c_str());
            }
            continue;
        }
        std::string number;
        bool reported = false;
        // Letters other than E are left out and reported once per item: "12MM" is reported and
        // read as 12.
        for (const char c : item) {
            if (IsLetter(c) && c != 'E' && c != 'e') {
                if (!reported) ReportText(2, 21, item.c_str());
                reported = true;
                continue;
            }
            number += c;
        }
        // An empty item counts as 0, so "1,,3" gives 1, 0, 3. A comma at the very end adds
        // nothing, because the loop has then reached the end of the text.
        current = StatementAddValue(current, statement, std::strtod(number.c_str(), nullptr));
    }
}

// Splits a statement into its major word and the rest. Null or blank text leaves the record as it
// was.
void AptParseStatement(KitStatement& statement, const char* text) {
    if (text == nullptr) return;
    // Words of the text class are tried first and only as a prefix, because what follows them is
    // free text whose blanks, slashes and equals signs must survive. The first match in table
    // order wins.
    for (std::int32_t i = 0; i < KitMajorCount; ++i) {
        MAJOR& m = KitMajors[i];
        const std::size_t n = std::strlen(m.word);
        if ((m.wordClass & kClassText) == 0 || n == 0 || std::strncmp(text, m.word, n) != 0) continue;
        statement.major = &m;
        const char* rest = text + n;
        while (*rest == ' ') ++rest;
        if (*rest == '/') ++rest;
        CopyText(statement.name, rest);
        return;
    }
    std::string word;
    // Whichever of slash and equals sign comes first decides the form: "C1=CIRCLE/0,0,0,5" is an
    // assignment with C1 as its name. Blanks and line ends are dropped, so "GO TO/1,2" looks up
    // GOTO.
    for (const char* p = text;; ++p) {
        const char c = *p;
        if (c == '/' || c == '\0') {
            if (c == '\0' && word.empty()) return;
            while (!word.empty() && (word.back() == '\r' || word.back() == '\n')) word.pop_back();
            MAJOR* m = GrammarFindMajorByWord(word.c_str());
            if (m == nullptr) {
                ReportText(2, 18, word.c_str());
                return;
            }
            statement.major = m;
            // Without a slash no slots are laid out, and the record's arguments stay as the caller
            // left them.
            if (c == '/') {
                CopyText(statement.argText, p + 1);
                StatementParseArgs(statement);
            }
            return;
        }
        // The right-hand side is stored unread, since its meaning depends on the variables at the
        // time VarAssign runs.
        if (c == '=') {
            statement.major = GrammarFindMajorByCode(kCodeAssign);
            CopyText(statement.name, word.c_str());
            CopyText(statement.argText, p + 1);
            return;
        }
        if (c != ' ' && c != '\r' && c != '\n') word += c;
    }
}

// Frees the argument blocks of both record tables. Words, names and the nesting depth are not
// touched.
void StatementsFreeAll() {
    for (KitStatement& s : KitStatementStack) StatementFreeArgs(s);
    for (KitStatement& s : MacroArgRecords) StatementFreeArgs(s);
}

// --- Assignments ----------------------------------------------------------------------------

namespace {

// Reports (5, 29) with the argument's name when it carries fewer values than it may; the
// argument is used all the same.
void ArgCheckValues(const KitArgument& a, std::int32_t maximum) {
    if (a.name != nullptr && a.valueCount < maximum) ReportText(5, 29, a.name);
}

// The variable a slot names, when it is of that kind.
const float* VariableFloats(const KitArgument& a, std::int32_t kind) {
    // Null when the slot is empty, its index is not valid or the variable is of another kind. The
    // result points into the variable's own storage, so callers copy from it at once.
    if (a.valueCount < 1) return nullptr;
    const std::int32_t index = VarIndexOfValue(a.values[0]);
    if (index < 0) return nullptr;
    const VARIABLE& v = VarTable().entries[index];
    return v.kind == kind ? static_cast<const float*>(v.value) : nullptr;
}

// Puts a heap copy of the values into the table under the name. Once the insertion succeeds the
// block belongs to the variable; if it fails, the block is freed here.
VARIABLE* Declare(const char* name, std::int32_t kind, const float* values, int count, std::int32_t allocMessage) {
    auto* copy = static_cast<float*>(KitRealloc(nullptr, sizeof(float) * static_cast<std::size_t>(count)));
    if (copy == nullptr) {
        ReportText(5, allocMessage, name);
        return nullptr;
    }
    std::memcpy(copy, values, sizeof(float) * static_cast<std::size_t>(count));
    VARIABLE* v = VarInsert(name, kind, copy);
    if (v == nullptr) KitFree(copy);
    return v;
}

// Goes through the slots in the order of the grammar's minor table, not in the order written.
// Definitions that count as they go depend on that order.
template <typename Fn>
void EachPresent(KitStatement& s, Fn&& fn) {
    for (std::int32_t i = 0; i < s.argCount; ++i)
        if (s.args[i].present > 0) fn(s.args[i]);
}

// Copies at most room values of a slot.
void CopyValues(const KitArgument& a, float* out, int room) {
    for (int i = 0; i < a.valueCount && i < room; ++i) out[i] = a.values[i];
}

VARIABLE* DefinePointOrVector(KitStatement& s, std::int32_t kind) {
    // Missing coordinates stay 0, so a point given as 1,2 becomes (1, 2, 0).
    float p[3] = {0, 0, 0};
    EachPresent(s, [&](const KitArgument& a) {
        if (a.code != kCodeValue) return;
        ArgCheckValues(a, a.maxValues);
        CopyValues(a, p, 3);
    });
    return Declare(s.name, kind, p, 3, kind == POINT ? 8 : 34);
}

VARIABLE* DefineLine(KitStatement& s) {
    float l[6] = {};
    // Counts the floats supplied, 6 for two end points. It is also the place for the next point:
    // the first goes to l[0] to l[2], the second to l[3] to l[5].
    int k = 0;
    EachPresent(s, [&](const KitArgument& a) {
        if (a.code == kCodeValue) {
            ArgCheckValues(a, 3);
            CopyValues(a, l, 6);
            k += a.valueCount;
        } else if (a.code == POINT) {
            // The test on k keeps the copy inside the six floats. A point that cannot be read
            // still counts 3, so the next one keeps its place.
            if (const float* p = VariableFloats(a, POINT); p != nullptr && k <= 3) std::memcpy(l + k, p, 3 * sizeof(float));
            k += 3;
        }
    });
    // A wrong count is only reported; the line is declared with what was given and zeros
    // elsewhere.
    if (k != 6) ReportText(5, 23, s.name);
    return Declare(s.name, LINE, l, 6, 9);
}

VARIABLE* DefinePlane(KitStatement& s) {
    // The first three floats are a point of the plane, the last three its normal. The normal comes
    // from a vector or, with two points and another plane, from a cross product.
    float pl[6] = {};
    float second[3] = {};
    bool hasSecond = false;
    int k = 0;
    EachPresent(s, [&](const KitArgument& a) {
        if (a.code == POINT) {
            const float* p = VariableFloats(a, POINT);
            if (p == nullptr) return;
            if (k == 0) {
                std::memcpy(pl, p, 3 * sizeof(float));
                k = 3;
            } else {
                // The second point does not add to k, because it only gives a direction and fills
                // no place in pl.
                std::memcpy(second, p, sizeof second);
                hasSecond = true;
            }
        } else if (a.code == VECTOR) {
            const float* v = VariableFloats(a, VECTOR);
            if (v != nullptr && k <= 3) std::memcpy(pl + k, v, 3 * sizeof(float));
            k += 3;
        } else if (a.code == PLANE && hasSecond) {
            const float* o = VariableFloats(a, PLANE);
            if (o == nullptr || k > 3) return;
            const float d[3] = {second[0] - pl[0], second[1] - pl[1], second[2] - pl[2]};
            const float* n = o + 3;
            // The direction between the points crossed with the other plane's normal gives a plane
            // through both points and perpendicular to that plane. With points (0,0,0) and (1,0,0)
            // and normal (0,0,1) the result is (0,-1,0).
            const float c[3] = {d[1] * n[2] - d[2] * n[1], d[2] * n[0] - d[0] * n[2], d[0] * n[1] - d[1] * n[0]};
            std::memcpy(pl + k, c, sizeof c);
            k += 3;
        }
    });
    // The normal is brought to length 1. One that is practically zero is left alone, which avoids
    // a division by zero.
    const double len = std::sqrt(double(pl[3]) * pl[3] + double(pl[4]) * pl[4] + double(pl[5]) * pl[5]);
    if (len > 0.0001)
        for (int i = 3; i < 6; ++i) pl[i] = static_cast<float>(pl[i] / len);
    if (k != 6) ReportText(5, 33, s.name);
    return Declare(s.name, PLANE, pl, 6, 35);
}

VARIABLE* DefineCircle(KitStatement& s) {
    // The first three floats are the centre, the last three the axis, which is 0,0,1 unless given.
    float ca[6] = {0, 0, 0, 0, 0, 1};
    float radius = 0;
    // Must end at 4: three for the centre and one for the radius. Four plain values give that at
    // once; a point gives 3 and the slot of code 23 adds 1.
    int k = 0;
    EachPresent(s, [&](const KitArgument& a) {
        if (a.code == kCodeValue) {
            ArgCheckValues(a, a.maxValues);
            CopyValues(a, ca, 3);
            if (a.valueCount >= 4) radius = a.values[3];
            k += a.valueCount;
        } else if (a.code == 2) {
            ArgCheckValues(a, a.maxValues);
            CopyValues(a, ca, 6);
            // Counts 3 even when six values are given, because the axis has a default and is not
            // required.
            k += 3;
        } else if (a.code == 23) {
            ArgCheckValues(a, a.maxValues);
            if (a.valueCount > 0) radius = a.values[0];
            k += 1;
        } else if (a.code == POINT) {
            if (const float* p = VariableFloats(a, POINT); p != nullptr) std::memcpy(ca, p, 3 * sizeof(float));
            k += 3;
        }
    });
    if (k != 4) ReportText(5, 24, s.name);
    return VarMakeCircle(s.name, ca, radius);
}

VARIABLE* DefineCylinder(KitStatement& s) {
    float c[7] = {0, 0, 0, 0, 0, 1, 0};
    EachPresent(s, [&](const KitArgument& a) {
        if (a.code != kCodeValue) return;
        ArgCheckValues(a, a.maxValues);
        // Starts from the defaults, so a short list keeps them: 1,2,3 gives 1,2,3,0,0,1,0. The
        // direction in places 3 to 5 is then brought to length 1.
        float v[7] = {0, 0, 0, 0, 0, 1, 0};
        CopyValues(a, v, 7);
        const double len = std::sqrt(double(v[3]) * v[3] + double(v[4]) * v[4] + double(v[5]) * v[5]);
        if (len > 0.0001)
            for (int i = 3; i < 6; ++i) v[i] = static_cast<float>(v[i] / len);
        std::memcpy(c, v, sizeof c);
    });
    return Declare(s.name, CYCLNDR, c, 7, 36);
}

VARIABLE* DefineMatrix(KitStatement& s) {
    float r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float t[3] = {0, 0, 0};
    // Each form of definition adds 12, so exactly one must be used. Two forms make 24 and are
    // reported, yet the matrix is still made from both.
    int k = 0;
    constexpr float kDegree = 0.017453292f;
    EachPresent(s, [&](const KitArgument& a) {
        // The first value is taken as degrees for every slot, but only the three turning forms
        // below use the result.
        const float angle = a.valueCount > 0 ? a.values[0] * kDegree : 0.0f;
        const float c = std::cos(angle), sn = std::sin(angle);
        switch (a.code) {
        case kCodeValue: {
            ArgCheckValues(a, a.maxValues);
            float v[12] = {};
            CopyValues(a, v, 12);
            // Twelve values are read by rows, three of the rotation and then one of the shift.
            // Value 8 has index 7 = 4 * 1 + 3 and so becomes t[1].
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) r[3 * i + j] = v[4 * i + j];
                t[i] = v[4 * i + 3];
            }
            break;
        }
        case 29: ArgCheckValues(a, a.maxValues); CopyValues(a, t, 3); break;
        case 34: {
            ArgCheckValues(a, a.maxValues);
            // Without an angle the rotation stays as it was, but the form still counts, so only
            // the missing value is reported.
            if (a.valueCount == 0) break;
            // At 90 degrees the rows are about (0,-1,0), (1,0,0), (0,0,1): a turn about the third
            // axis. The next two cases do the same about the first and the second.
            const float z[9] = {c, -sn, 0, sn, c, 0, 0, 0, 1};
            std::memcpy(r, z, sizeof r);
            break;
        }
        case 38: {
            ArgCheckValues(a, a.maxValues);
            if (a.valueCount == 0) break;
            const float x[9] = {1, 0, 0, 0, c, -sn, 0, sn, c};
            std::memcpy(r, x, sizeof r);
            break;
        }
        case 42: {
            ArgCheckValues(a, a.maxValues);
            if (a.valueCount == 0) break;
            const float y[9] = {c, 0, sn, 0, 1, 0, -sn, 0, c};
            std::memcpy(r, y, sizeof r);
            break;
        }
        default: return;
        }
        k += 12;
    });
    if (k != 12) ReportText(5, 25, s.name);
    return VarMakeMatrix(s.name, r, t);
}

// Rule 9: the expression stored as element f of a numeric target.
VARIABLE* AssignNumber(KitStatement& s, const char* rhs, bool matrixTarget) {
    // Element 1 is the target unless the lookup returns another from a subscript.
    std::int32_t first = 1;
    std::int32_t index = Lookup(s.name, &first, nullptr);
    VARIABLE* target = Entry(index);
    // An existing target that is not numeric is bound anew under its own name; a numeric one keeps
    // its other elements.
    if (target == nullptr || (target->kind != VALUE && target->kind != MATRIX)) {
        const std::string base = TargetName(s.name, index);
        if (matrixTarget) {
            // A new matrix starts as the identity with no shift, so the elements not assigned have
            // defined values.
            const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, zero[3] = {0, 0, 0};
            target = VarMakeMatrix(base.c_str(), identity, zero);
        } else {
            target = VarBind(base.c_str(), first, nullptr, nullptr);
        }
        if (target == nullptr) return nullptr;
    }
    // The evaluation may work on the table, so the target is kept as an index and its address
    // taken again afterwards.
    index = VarIndexOf(target);
    const float value = ExprEvaluate(rhs);
    target = Entry(index);
    VarSetElement(target, first, value);
    return Entry(index);
}

VARIABLE* AssignText(KitStatement& s, const char* rhs) {
    std::int32_t index = Lookup(s.name, nullptr, nullptr);
    VARIABLE* target = Entry(index);
    if (target == nullptr || target->kind != STRING) {
        target = VarBindString(TargetName(s.name, index).c_str(), 80, nullptr);
        if (target == nullptr) return nullptr;
    }
    index = VarIndexOf(target);
    // The evaluated text belongs to this function and is freed after it is stored. Null is stored
    // as an empty text.
    char* text = StrEvaluate(rhs);
    VarStringStore(Entry(index), 0, text != nullptr ? text : "");
    KitFree(text);
    return Entry(index);
}

VARIABLE* AssignMachineValues(KitStatement& s, const char* rhs, bool plane) {
    // The values are worked out before the target is looked up, so the index found below cannot be
    // outdated by that work.
    float values[9] = {};
    if (plane) ExprPlaneFunction(rhs, values);
    else ExprPositionFunction(rhs, values);
    std::int32_t first = 1;
    std::int32_t index = Lookup(s.name, &first, nullptr);
    VARIABLE* target = Entry(index);
    if (target == nullptr || target->kind != VALUE) {
        target = VarBind(TargetName(s.name, index).c_str(), first + 2, nullptr, nullptr);
        if (target == nullptr) return nullptr;
    }
    index = VarIndexOf(target);
    // Fills consecutive elements: a three-value result assigned to A[4] goes to elements 4, 5 and
    // 6.
    for (int i = 0; i < (plane ? 9 : 3); ++i) VarSetElement(Entry(index), first + i, values[i]);
    return Entry(index);
}

// Makes the target share storage with one element of the source instead of copying it, so a change
// through either name shows in both.
VARIABLE* AssignAlias(KitStatement& s, const char* rhs) {
    std::size_t pos = 0;
    std::string source;
    if (StrParenItem(rhs, pos, source) == 0) return nullptr;
    std::int32_t first = 1;
    std::int32_t sourceIndex = Lookup(source.c_str(), &first, nullptr);
    if (sourceIndex < 0) {
        // An unknown source is declared with one element first, because the alias needs an address
        // to point to.
        VARIABLE* declared = VarBind(BaseName(source.c_str()).c_str(), 1, nullptr, nullptr);
        if (declared == nullptr) return nullptr;
        sourceIndex = VarIndexOf(declared);
    }
    VARIABLE* src = Entry(sourceIndex);
    // An int-bound element is aliased as int, so that the alias reads and writes its real value.
    bool asInt = false;
    if (src->kind == VALUE || src->kind == MATRIX) {
        const auto* numeric = static_cast<const VarNumeric*>(src->value);
        asInt = numeric != nullptr && numeric->floatBinding == nullptr && numeric->intBinding != nullptr;
    }
    void* address = VarElementAddress(src, first);
    if (address == nullptr) return nullptr;
    const std::int32_t targetIndex = Lookup(s.name, nullptr, nullptr);
    // An existing target is pointed at the new address; otherwise a new variable is bound to it.
    if (VARIABLE* target = Entry(targetIndex); target != nullptr && target->kind != 0) {
        VarBindPointer(target, asInt ? 2 : 1, address);
        return Entry(targetIndex);
    }
    const std::string name = TargetName(s.name, targetIndex);
    return asInt ? VarBind(name.c_str(), 1, nullptr, static_cast<std::int32_t*>(address))
                 : VarBind(name.c_str(), 1, static_cast<float*>(address), nullptr);
}

}  // namespace

// Builds a geometry variable by parsing the text under the major word of that kind, on the next
// stack record, and then passing the filled slots to the matching function. Null when the nesting
// is too deep or nothing was declared.
VARIABLE* VarDefine(KitStatement& statement, const char* text, std::int32_t kind) {
    if (KitStatementDepth + 1 >= kStatementLevels) {
        KitReportError(MsgText(2, 24));
        return nullptr;
    }
    KitStatement& nested = KitStatementStack[++KitStatementDepth];
    // The statement may be the nested record's own caller: copy before clearing.
    const std::string name = TargetName(statement.name, Lookup(statement.name, nullptr, nullptr));
    const std::string argText = text != nullptr ? text : "";
    StatementClear(nested);
    nested.major = GrammarFindMajorByCode(kind);
    CopyText(nested.name, name.c_str());
    CopyText(nested.argText, argText.c_str());
    StatementParseArgs(nested);
    VARIABLE* result = nullptr;
    switch (kind) {
    case POINT: result = DefinePointOrVector(nested, POINT); break;
    case VECTOR: result = DefinePointOrVector(nested, VECTOR); break;
    case LINE: result = DefineLine(nested); break;
    case CIRCLE: result = DefineCircle(nested); break;
    case MATRIX: result = DefineMatrix(nested); break;
    case CYCLNDR: result = DefineCylinder(nested); break;
    case PLANE: result = DefinePlane(nested); break;
    default: break;
    }
    // The result is kept as an index while the nested record is released, then turned back into a
    // pointer for the caller.
    std::int32_t index = result != nullptr ? VarIndexOf(result) : -1;
    StatementFreeArgs(nested);
    if (KitStatementDepth > 0) --KitStatementDepth;
    return Entry(index);
}

// Chooses the kind of assignment from the start of the right-hand side: a definition keyword, then
// EQUIV, then a function call, then a quote or number, and last the kind of the first variable
// named. "CIRCLE/0,0,0,5" goes to VarDefine with "0,0,0,5".
VARIABLE* VarAssign(KitStatement& statement) {
    std::string rhs = statement.argText;
    rhs.erase(0, rhs.find_first_not_of(' ') == std::string::npos ? rhs.size() : rhs.find_first_not_of(' '));
    struct Definition {
        const char* keyword;
        std::int32_t kind;
        std::int32_t syntaxError;
    };
    static const Definition kDefinitions[] = {{"POINT", POINT, 17},   {"LINE", LINE, 18},   {"CIRCLE", CIRCLE, 19},
                                              {"VECTOR", VECTOR, 30}, {"PLANE", PLANE, 31}, {"CYLNDR", CYCLNDR, 32},
                                              {"MATRIX", MATRIX, 20}};
    for (const Definition& d : kDefinitions) {
        const std::size_t n = std::strlen(d.keyword);
        if (rhs.compare(0, n, d.keyword) != 0) continue;
        // A name that only begins with the keyword (LINE2) is a variable.
        if (n < rhs.size() && rhs[n] != '/' && KitIsNameChar(rhs[n]) != 0) break;
        // Blanks before the slash are allowed; a keyword without a slash is an error with its own
        // message.
        std::size_t p = n;
        while (p < rhs.size() && rhs[p] == ' ') ++p;
        if (p >= rhs.size() || rhs[p] != '/') {
            KitReportError(MsgText(5, d.syntaxError));
            return nullptr;
        }
        return VarDefine(statement, rhs.c_str() + p + 1, d.kind);
    }
    if (rhs.compare(0, 5, "EQUIV") == 0 && (rhs.size() == 5 || KitIsNameChar(rhs[5]) == 0 || rhs[5] == '(')) return AssignAlias(statement, rhs.c_str() + 5);
    switch (ExprCallAt(rhs.c_str())) {
    case ExprCall::Numeric: return AssignNumber(statement, rhs.c_str(), false);
    case ExprCall::Position: return AssignMachineValues(statement, rhs.c_str(), false);
    case ExprCall::Plane: return AssignMachineValues(statement, rhs.c_str(), true);
    case ExprCall::Text: return AssignText(statement, rhs.c_str());
    case ExprCall::None: break;
    }
    if (!rhs.empty() && (rhs[0] == '"' || rhs[0] == '\'')) return AssignText(statement, rhs.c_str());
    if (!rhs.empty() && (std::strchr("(+-.", rhs[0]) != nullptr || (rhs[0] >= '0' && rhs[0] <= '9')))
        return AssignNumber(statement, rhs.c_str(), false);
    std::string name;
    // Takes the name up to the first blank, operator, quote, bracket or comma: "A[2]+1" gives A.
    // The kind of this first operand decides for the whole expression.
    for (std::size_t p = 0; p < rhs.size() && std::strchr(" +-*/\"'[,)", rhs[p]) == nullptr; ++p) name += rhs[p];
    const std::int32_t source = name.empty() ? -1 : Lookup(name.c_str(), nullptr, nullptr);
    if (source < 0) {
        ReportText(5, 21, name.c_str());
        return nullptr;
    }
    switch (Entry(source)->kind) {
    case VALUE: return AssignNumber(statement, rhs.c_str(), false);
    case STRING: return AssignText(statement, rhs.c_str());
    // The right-hand side is still evaluated as a number; the flag only makes a target that has to
    // be created a matrix.
    case MATRIX: return AssignNumber(statement, rhs.c_str(), true);
    // Nothing is stored here: the source entry itself is the result.
    case VAR: return Entry(source);
    case 0: ReportText(5, 21, name.c_str()); return nullptr;
    default: ReportText(5, 22, statement.name); return nullptr;
    }
}

void StatementRegisterServices() {
    // The current set is copied, changed in one place and written back, so services registered by
    // others stay in force.
    KitServices services = CurrentKitServices();
    services.statementsFreeArgs = &StatementsFreeAll;
    SetKitServices(services);
}

}  // namespace control::sim
