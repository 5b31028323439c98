/*
 * Turns the text of an expression into a number or a string, reading the characters directly by
 * recursive descent and keeping no parse tree. Numeric and text reading share one evaluator and
 * its cursor, since a number may need a text item (the length of a string) and a text may need a
 * number printed. Faults go to KitReportError and the result is then 0, an empty text or the value
 * so far. Position and plane functions are handled apart from the evaluator, because they return
 * several floats and combine their arguments with the machine's current axes.
 */
#include "control/sim/cl/KitExpression.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitControlFile.h"
#include "control/sim/cl/KitInterpreter.h"
#include "control/sim/cl/KitIsoReader.h"
#include "control/sim/cl/KitMacro.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitServices.h"
#include "control/sim/cl/KitVariables.h"
#include "control/sim/render/KitKinematics.h"

namespace control::sim {
namespace {

// Tolerance of the comparisons, the magnitude a value must exceed to count as true for & and |,
// and the smallest divisor. With it 1.00005 = 1 holds and 1.00005 > 1 does not.
constexpr float kEpsilon = 0.0001f;
constexpr double kToRadians = 0.017453292519943295, kToDegrees = 57.29577951308232;
constexpr int kItemSize = 256;

// A code or a place read from a number: truncated toward zero, anything not a number is 0.
std::int32_t ClampToInt(float v) {
    // The negated test also catches NaN, whose comparisons are false. A magnitude of 2e9 or more
    // gives 0 too, as casting a float beyond the int32 range is undefined.
    if (!(std::fabs(v) < 2e9f)) return 0;
    return static_cast<std::int32_t>(v);
}

// GETVAR(n, v): the value that the GETVAR hook macro returns for the variable word of code
// record n and the value v, run to its end; 0 without the hook or when it cannot be pushed
// (four inputs already nested: reported by the push). A code record that does not exist names
// no variable and is reported.
float GetVar(std::int32_t n, float v) {
    // The range test has to come first, as the state is read from the table at that index.
    if (n < 0 || n >= KitCodeCount || KitCodes[n].state == 0) {
        char text[kKitMessageSize];
        std::snprintf(text, sizeof text, "%s : GETVAR(%d)", MsgText(5, 27), n);
        KitReportError(text);
        return 0.0f;
    }
    // The hook hands back what it returned, 0 when it ended without RETURN.
    float out = 0.0f;
    if (IsoGetVarHook(n, 1, out, v) == 0) out = 0.0f;
    return out;
}

// A name and the number that ties it to a case of a switch. The number must not be 0, which
// FunctionAt and Operator return for no match.
struct NamedCode {
    const char* name;
    std::int32_t code;
};

const NamedCode kNumeric[] = {{"COS", 3013},     {"SIN", 3014},    {"TAN", 3015},    {"ABS", 3016},
                              {"SQRT", 3017},    {"AINT", 3018},   {"ATAN", 3019},   {"STRLEN", 3020},
                              {"STRCMP", 3037},  {"STRVAL", 3038}, {"ISOVAL", 3048}, {"ISODEF", 3049},
                              {"ISOPOS", 3055},  {"ISOCODE", 3056}, {"MODULO", 3062}, {"ARG", 3063},
                              {"NVAL", 3064},    {"VAL", 3065},    {"GETVAR", 6524}};
const NamedCode kText[] = {{"FORMAT", 3021}, {"CHAR", 3022}, {"GETENV", 3051}, {"STRGET", 6023}};
const NamedCode kPosition[] = {{"ABC", 6009},  {"XYZM", 6010}, {"XYZL", 6012}, {"ABCM", 6018},
                               {"ABCL", 6019}, {"PTS", 6020},  {"IJK", 6021}};

void Report(std::int32_t number, const std::string& detail) {
    char text[kKitMessageSize];
    std::string cut = detail.substr(0, detail.find_first_of("\r\n"));
    std::snprintf(text, sizeof text, "%s : %.200s", MsgText(5, number), cut.c_str());
    KitReportError(text);
}

// The function whose name stands at pos when "(" follows it (after blanks); 0 otherwise.
template <std::size_t N>
std::int32_t FunctionAt(const std::string& s, std::size_t pos, const NamedCode (&table)[N], std::size_t& after) {
    // The name runs to the first blank or "(", and the whole run has to match: in "A+COS(30)" read
    // from the A, the run is "A+COS", which is no function, so the caller goes on to read the
    // variable A.
    std::size_t end = pos;
    while (end < s.size() && s[end] != ' ' && s[end] != '(') ++end;
    std::size_t p = end;
    while (p < s.size() && s[p] == ' ') ++p;
    if (p >= s.size() || s[p] != '(') return 0;
    const std::string name = s.substr(pos, end - pos);
    for (const NamedCode& f : table)
        if (name == f.name) {
            after = end;
            return f.code;
        }
    return 0;
}

// Evaluate applies the operators, Term handles * and /, Factor reads one numeric operand and Item
// one text operand. An object serves for one evaluation, since neither the cursor nor the stop
// flag is reset.
class Evaluator {
public:
    Evaluator(std::string text, int depth) : s_(std::move(text)), depth_(depth) {}

    // Operators other than * and / have one rank and run from left to right, so a comparison may
    // need brackets: 1+2=3 gives 1, but 3=1+2 is read as (3=1)+2 and gives 2.
    float Evaluate() {
        if (depth_ > kExprMaxDepth) {
            Report(29, s_);
            return 0.0f;
        }
        float v = Term();
        while (!stopped_ && pos_ < s_.size()) {
            const std::int32_t op = Operator();
            if (op == 0) {
                Report(26, s_);
                stopped_ = true;
                break;
            }
            const float r = Term();
            switch (op) {
            // A comparison replaces v with 1 or 0, which the next operator uses as a number. The
            // tolerance is placed so that values closer than kEpsilon count as equal in the
            // ordering tests as well.
            case 7000: v = std::fabs(v - r) < kEpsilon; break;
            case 3023: v = std::fabs(v - r) >= kEpsilon; break;
            case 3024: v = v >= r + kEpsilon; break;
            case 3025: v = v > r - kEpsilon; break;
            case 3026: v = v <= r - kEpsilon; break;
            case 3027: v = v < r + kEpsilon; break;
            case 3028: v = std::fabs(v) > kEpsilon && std::fabs(r) > kEpsilon; break;
            case 3029: v = std::fabs(v) > kEpsilon || std::fabs(r) > kEpsilon; break;
            case 3030: v = v + r; break;
            case 3031: v = v - r; break;
            default: break;
            }
        }
        return v;
    }

    // Text expression: items joined by "+".
    std::string EvaluateText() {
        std::string result;
        if (depth_ > kExprMaxDepth) {
            Report(29, s_);
            return result;
        }
        result = Item();
        for (;;) {
            SkipBlanks();
            if (pos_ >= s_.size() || stopped_) return result;
            const std::size_t before = pos_;
            if (s_[pos_] == '+') ++pos_;
            result += Item();
            // An item that reads nothing would never reach the end: the evaluation stops.
            if (pos_ == before) {
                Report(26, s_);
                return result;
            }
            if (result.size() > kItemSize - 1) result.resize(kItemSize - 1);
        }
    }

    // Sub-expression at pos: "(" or "," starts it; 1 with its value, else 0.
    bool SubExpression(float& out) {
        out = 0;
        SkipBlanks();
        // A comma opens an argument as "(" does: in "(3,4)" the first call reads 3 and stops on
        // the comma, and the second starts there, reads 4 and passes the ")".
        if (pos_ >= s_.size() || (s_[pos_] != '(' && s_[pos_] != ',')) return false;
        std::size_t p = pos_ + 1;
        int depth = 1;
        for (; p < s_.size(); ++p) {
            // Only a comma at depth 1 ends the argument, so "(ATAN(1,2),5)" gives ATAN(1,2) as its
            // first part.
            if (s_[p] == '(') ++depth;
            else if (s_[p] == ')' && --depth == 0) break;
            else if (s_[p] == ',' && depth == 1) break;
        }
        if (p >= s_.size()) {
            Report(29, s_);
            pos_ = s_.size();
            return false;
        }
        Evaluator inner(s_.substr(pos_ + 1, p - pos_ - 1), depth_ + 1);
        out = inner.Evaluate();
        // A stop inside has to reach the outer levels, or they would go on with operators after a
        // part that could not be read.
        if (inner.stopped_) stopped_ = true;
        pos_ = s_[p] == ')' ? p + 1 : p;
        return true;
    }

    // Text item in parentheses: 1 when one was read.
    bool ParenItem(std::string& out) {
        // Reads one item, not a chain joined by "+". The ")" is passed if present but not
        // required, so a caller can find a comma at the cursor and read a second argument there.
        SkipBlanks();
        if (pos_ >= s_.size() || s_[pos_] != '(') return false;
        ++pos_;
        out = Item();
        SkipBlanks();
        if (pos_ < s_.size() && s_[pos_] == ')') ++pos_;
        return true;
    }

    std::size_t pos_ = 0;
    // Set when the text cannot be read any further. An unknown variable does not set it: it counts
    // as 0 and the evaluation goes on.
    bool stopped_ = false;

private:
    void SkipBlanks() {
        while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
    }

    std::int32_t Operator() {
        // The two-character forms stand before their first character: with ">" tried first, ">="
        // would match it and leave "=" at the start of the next operand.
        static const NamedCode ops[] = {{">=", 3025}, {"<=", 3027}, {"+", 3030},    {"-", 3031},     {"=", 7000},
                                        {"#", 3023},  {">", 3024},  {"<", 3026},    {"&", 3028},     {"|", 3029},
                                        {".EQ.", 7000}, {".NE.", 3023}, {".GT.", 3024}, {".GE.", 3025},
                                        {".LT.", 3026}, {".LE.", 3027}, {".AND.", 3028}, {".OR.", 3029}};
        for (const NamedCode& o : ops) {
            const std::size_t n = std::strlen(o.name);
            if (s_.compare(pos_, n, o.name) == 0) {
                pos_ += n;
                return o.code;
            }
        }
        return 0;
    }

    float Term() {
        float v = Factor();
        for (;;) {
            SkipBlanks();
            if (stopped_ || pos_ >= s_.size() || (s_[pos_] != '*' && s_[pos_] != '/')) return v;
            const char op = s_[pos_++];
            float r = Factor();
            if (op == '*') {
                v *= r;
            } else {
                // A divisor near 0 is reported and replaced by +0.0001, also when it is slightly
                // negative, so 5/0 gives about 50000 instead of infinity.
                if (std::fabs(r) < kEpsilon) {
                    KitReportError(MsgText(5, 41));
                    r = kEpsilon;
                }
                v /= r;
            }
        }
    }

    float Factor() {
        float v = 0;
        if (SubExpression(v) || stopped_) return v;
        if (pos_ >= s_.size()) return 0.0f;
        const char c = s_[pos_];
        if ((c >= '0' && c <= '9') || c == '.' || c == '-') {
            std::size_t end = pos_;
            while (end < s_.size() && ((s_[end] >= '0' && s_[end] <= '9') || s_[end] == '.' || s_[end] == '-')) ++end;
            const std::string run = s_.substr(pos_, end - pos_);
            pos_ = end;
            return std::strtof(run.c_str(), nullptr);
        }
        std::size_t after = 0;
        if (const std::int32_t code = FunctionAt(s_, pos_, kNumeric, after); code != 0) {
            const std::size_t saved = pos_;
            pos_ = after;
            if (Function(code, v)) return v;
            // The arguments did not fit, so the cursor returns to the name and the same characters
            // are tried as a variable.
            pos_ = saved;
        }
        return VariableValue();
    }

    // Reads the arguments from the cursor, which stands just behind the name. On false the cursor
    // may have moved and out means nothing, so the callers put the cursor back.
    bool Function(std::int32_t code, float& out) {
        out = 0;
        float a = 0, b = 0;
        std::string t, u;
        switch (code) {
        case 3013: case 3014: case 3015: case 3016: case 3017: case 3018:
            if (!SubExpression(a)) return false;
            out = code == 3013 ? static_cast<float>(std::cos(a * kToRadians))
                : code == 3014 ? static_cast<float>(std::sin(a * kToRadians))
                : code == 3015 ? static_cast<float>(std::tan(a * kToRadians))
                : code == 3016 ? std::fabs(a)
                : code == 3017 ? std::sqrt(a)
                               : std::trunc(a);
            return true;
        case 3019:
            if (!SubExpression(a) || !SubExpression(b)) return false;
            // The signs of both arguments choose the quadrant: ATAN(1,-1) gives 135 degrees.
            out = static_cast<float>(std::atan2(a, b) * kToDegrees);
            return true;
        case 3062: {
            if (!SubExpression(a) || !SubExpression(b)) return false;
            // Both are truncated first, so a divisor such as 0.5 counts as 0. The remainder keeps
            // the sign of the first argument: MODULO(-7.5,3) works on -7 and 3 and gives -1.
            const double ia = std::trunc(a), ib = std::trunc(b);
            // No remainder of a division by zero: reported, and the result is 0.
            if (ib == 0 || !std::isfinite(ia)) {
                KitReportError(MsgText(5, 41));
                out = 0;
            } else {
                out = static_cast<float>(std::fmod(ia, ib));
            }
            return true;
        }
        case 3020:
            if (!ParenItem(t)) return false;
            out = static_cast<float>(t.size());
            return true;
        case 3037: {
            if (!ParenItem(t)) return false;
            SkipBlanks();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                u = Item();
                SkipBlanks();
                if (pos_ < s_.size() && s_[pos_] == ')') ++pos_;
            }
            const int c = std::strcmp(t.c_str(), u.c_str());
            // The sign is the reverse of strcmp: 1 when the first text sorts before the second, as
            // in STRCMP("A","B"), and -1 when it sorts after.
            out = c == 0 ? 0.0f : c < 0 ? 1.0f : -1.0f;
            return true;
        }
        case 3038:
            if (!ParenItem(t)) return false;
            out = std::strtof(t.c_str(), nullptr);
            return true;
        case 3048: case 3055: {
            if (!SubExpression(a)) return false;
            // The second argument is optional. SubExpression leaves 0 in b when it finds none, so
            // the default of 1 is set after the call.
            if (!SubExpression(b)) b = 1;
            const std::int32_t c = ClampToInt(a), n = ClampToInt(b);
            out = code == 3048 ? IsoWordValueAt(c, n) : static_cast<float>(IsoWordFind(c, n));
            return true;
        }
        case 3049: case 3056: {
            if (!SubExpression(a)) return false;
            const std::int32_t c = ClampToInt(a);
            out = static_cast<float>(code == 3049 ? IsoWordCount(c) : IsoWordCodeAt(c));
            return true;
        }
        case 3063: case 3064:
            if (!ParenItem(t)) return false;
            out = static_cast<float>(code == 3063 ? GrammarArgOn(t.c_str()) : GrammarArgCount(t.c_str()));
            return true;
        case 3065:
            if (!ParenItem(t)) return false;
            SubExpression(b);
            out = static_cast<float>(GrammarArgValue(t.c_str(), static_cast<std::int32_t>(std::fmax(-1.0f, std::fmin(b, 1e6f)))));
            return true;
        case 6524:
            if (!SubExpression(a) || !SubExpression(b)) return false;
            out = GetVar(ClampToInt(a), b);
            return true;
        default: return false;
        }
    }

    std::string Name() {
        // "(" and "." do not end a name, so a dotted operator such as .EQ. needs a blank between
        // it and the variable before it.
        std::string name;
        while (pos_ < s_.size() && std::strchr(" +-*/\"'[,)=<>#&|", s_[pos_]) == nullptr) name += s_[pos_++];
        SkipBlanks();
        // The index is taken up to its matching bracket with whatever it holds, so A[B[1]+2] stays
        // one name. Blanks before the "[" are dropped.
        if (pos_ < s_.size() && s_[pos_] == '[') {
            int depth = 0;
            while (pos_ < s_.size()) {
                const char c = s_[pos_++];
                name += c;
                if (c == '[') ++depth;
                else if (c == ']' && --depth == 0) break;
            }
        }
        return name;
    }

    float VariableValue() {
        const std::string name = Name();
        if (name.empty()) {
            // Nothing to read here: the evaluation cannot go on past this character.
            Report(26, s_);
            stopped_ = true;
            return 0.0f;
        }
        char buffer[kItemSize];
        std::snprintf(buffer, sizeof buffer, "%s", name.c_str());
        std::int32_t first = 1;
        const std::int32_t index = VarLookup(buffer, &first, nullptr);
        if (index < 0) {
            Report(27, name);
            return 0.0f;
        }
        return static_cast<float>(VarGetElement(&VarTable().entries[index], first));
    }

public:
    // Gives the next text operand and moves the cursor past it. Numeric results are printed with
    // four decimals, so SIN(30) becomes "0.5000".
    std::string Item() {
        std::string out;
        SkipBlanks();
        if (pos_ >= s_.size()) return out;
        const char c = s_[pos_];
        if (c == '"' || c == '\'') {
            // Either kind of quote ends the text, whichever opened it, and without one the text
            // runs to the end.
            ++pos_;
            while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\'') out += s_[pos_++];
            if (pos_ < s_.size()) ++pos_;
            return out;
        }
        std::size_t after = 0;
        if (const std::int32_t code = FunctionAt(s_, pos_, kNumeric, after); code != 0) {
            const std::size_t saved = pos_;
            pos_ = after;
            float v = 0;
            if (Function(code, v)) return Fixed(v);
            pos_ = saved;
        }
        if (const std::int32_t code = FunctionAt(s_, pos_, kText, after); code != 0) {
            pos_ = after;
            return TextFunction(code);
        }
        const std::string name = Name();
        if (name.empty()) return out;
        char buffer[kItemSize];
        std::snprintf(buffer, sizeof buffer, "%s", name.c_str());
        std::int32_t first = 1, last = kVarToEnd;
        const std::int32_t index = VarLookup(buffer, &first, &last);
        if (index < 0) {
            Report(27, name);
            return out;
        }
        VARIABLE* v = &VarTable().entries[index];
        if (v->kind == VALUE || v->kind == MATRIX) return Fixed(static_cast<float>(VarGetElement(v, first)));
        if (const char* text = VarStringAt(v, first); text != nullptr) {
            out = text;
            // Both ends are included: first 2 and last 4 keep three characters. The 64-bit
            // arithmetic keeps the length from overflowing.
            if (last != kVarToEnd && last >= first)
                out = out.substr(0, static_cast<std::size_t>(std::int64_t{last} - first + 1));
        }
        return out;
    }

private:
    static std::string Fixed(float v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.4f", static_cast<double>(v));
        return text;
    }

    std::string TextFunction(std::int32_t code) {
        std::string out;
        float a = 0, b = 0;
        switch (code) {
        case 3021: {
            if (!SubExpression(a) || !SubExpression(b)) return out;
            // The limits keep the cast in range. A negative index selects the plain four decimals,
            // while one beyond the format table makes FormatGet return null and leaves the text
            // empty.
            const auto n = static_cast<std::int32_t>(std::trunc(std::fmax(-1.0f, std::fmin(b, 1e6f))));
            if (n < 0) return Fixed(a);
            char text[64] = "";
            if (const FORMAT* f = FormatGet(n); f != nullptr) FormatNumber(*f, text, a);
            return text;
        }
        case 3022:
            if (!SubExpression(a)) return out;
            // The code is taken modulo 128, so 193 gives 65, the letter A. The mask brings a
            // negative remainder into 0 to 127, and code 0 gives an empty text.
            out += static_cast<char>(static_cast<std::int32_t>(std::isfinite(a) ? std::fmod(std::trunc(a), 128.0) : 0) & 0x7F);
            if (out[0] == '\0') out.clear();
            return out;
        case 3051: {
            std::string name;
            if (!ParenItem(name)) {
                KitReportError(MsgText(5, 37));
                return out;
            }
            if (const char* value = std::getenv(name.c_str()); value != nullptr) out = value;
            return out.substr(0, kItemSize - 1);
        }
        case 6023: {
            std::string text;
            SkipBlanks();
            // ParenItemUntilComma leaves the cursor on the comma, which is where SubExpression
            // expects the field number to start.
            if (!ParenItemUntilComma(text) || !SubExpression(a)) {
                KitReportError(MsgText(5, 40));
                return out;
            }
            SkipBlanks();
            if (pos_ < s_.size() && s_[pos_] == ')') ++pos_;
            // A text item holds fewer fields than characters: other numbers name none.
            const double field = std::trunc(a);
            if (!(field >= 1 && field <= kItemSize)) return out;
            const int wanted = static_cast<int>(field);
            std::size_t p = 0;
            // A run of separators counts as one, so field 2 of "X=10:Y" is "10". A number past the
            // last field gives an empty text.
            for (int n = 1; n <= wanted; ++n) {
                while (p < text.size() && std::strchr(" =:,", text[p]) != nullptr) ++p;
                std::string word;
                while (p < text.size() && std::strchr(" =:,", text[p]) == nullptr) word += text[p++];
                if (n == wanted) return word;
                if (word.empty()) break;
            }
            return out;
        }
        default: return out;
        }
    }

    // "(" text item, leaving the comma that follows for the next argument.
    bool ParenItemUntilComma(std::string& out) {
        if (pos_ >= s_.size() || s_[pos_] != '(') return false;
        ++pos_;
        out = Item();
        SkipBlanks();
        return true;
    }

    std::string s_;
    int depth_;
};

}  // namespace

float ExprEvaluate(const char* text) {
    if (text == nullptr) return 0.0f;
    Evaluator e(text, 0);
    return e.Evaluate();
}

// The result is a new block from KitRealloc that passes to the caller. Null means that there was
// no text or no memory; an expression that yields nothing gives an empty string.
char* StrEvaluate(const char* text) {
    if (text == nullptr || text[0] == '\0') return nullptr;
    Evaluator e(text, 0);
    const std::string result = e.EvaluateText();
    auto* out = static_cast<char*>(KitRealloc(nullptr, result.size() + 1));
    if (out != nullptr) std::memcpy(out, result.c_str(), result.size() + 1);
    return out;
}

namespace {

// The three arguments of a position or plane function; 0 after the report when fewer.
bool ThreeArguments(const char* text, const char* name, std::size_t after, float v[3]) {
    // The first SubExpression starts on the "(" and the next two on the commas. On false the later
    // values of v are unset, so callers must leave before using them.
    Evaluator e(text, 0);
    e.pos_ = after;
    for (int i = 0; i < 3; ++i)
        if (!e.SubExpression(v[i])) {
            char copy[kItemSize];
            std::snprintf(copy, sizeof copy, "%s", name);
            KitReportError(MsgFormatText(5, 28, copy));
            return false;
        }
    return true;
}

}  // namespace

// Returns 0 with out untouched when the text does not start with one of these functions. Returns 1
// when it does, even if arguments are missing: the fault is then reported and out holds zeros.
std::int32_t ExprPositionFunction(const char* text, float out[3]) {
    if (text == nullptr) return 0;
    const std::string s(text);
    std::size_t start = 0;
    while (start < s.size() && s[start] == ' ') ++start;
    std::size_t after = 0;
    const std::int32_t code = FunctionAt(s, start, kPosition, after);
    if (code == 0) return 0;
    out[0] = out[1] = out[2] = 0;
    float v[3];
    if (!ThreeArguments(text, s.substr(start, after - start).c_str(), after, v)) return 1;
    const EtatMotionState* state = CurrentEtat();
    float axes[9];
    // Works on a copy, so the values tried below do not alter the machine state. Axes that the
    // call does not give keep their current values.
    std::memcpy(axes, state->xyzabc, sizeof axes);
    float result[9] = {};
    switch (code) {
    case 6012: case 6019: {
        // The arguments replace elements 0 to 2 or 3 to 5 of the machine axes, and the same three
        // elements of the part result are returned.
        const int base = code == 6012 ? 0 : 3;
        for (int i = 0; i < 3; ++i) axes[base + i] = v[i];
        KinMachineToPart(axes, result);
        std::memcpy(out, result + base, 3 * sizeof(float));
        break;
    }
    case 6010: case 6018: {
        const int base = code == 6010 ? 0 : 3;
        // The other direction: the current axes are converted to part values first, so that the
        // elements not given keep their part values when the changed set is converted back.
        float part[9];
        KinMachineToPart(axes, part);
        for (int i = 0; i < 3; ++i) part[base + i] = v[i];
        KinPartToMachine(part, result);
        std::memcpy(out, result + base, 3 * sizeof(float));
        break;
    }
    case 6020:
        for (int i = 0; i < 3; ++i) axes[i] = v[i];
        KinForwardTransform(axes, result);
        std::memcpy(out, result, 3 * sizeof(float));
        break;
    case 6021:
        for (int i = 0; i < 3; ++i) axes[3 + i] = v[i];
        KinForwardOrientation(axes, result);
        std::memcpy(out, result, 3 * sizeof(float));
        break;
    case 6009:
        // Only the arguments are passed on, not the copied axes, and the angles come back in
        // elements 3 to 5.
        KinSolveRotaryAngles(v, result);
        std::memcpy(out, result + 3, 3 * sizeof(float));
        break;
    default: break;
    }
    return 1;
}

// Follows the same return rule as ExprPositionFunction: 1 with zeros in out when PLAN was
// recognised but its arguments were incomplete.
std::int32_t ExprPlaneFunction(const char* text, float out[9]) {
    if (text == nullptr) return 0;
    const std::string s(text);
    std::size_t start = 0;
    while (start < s.size() && s[start] == ' ') ++start;
    // Only four characters are compared here; the test for "(" below is what rejects a longer name
    // such as PLANE.
    if (s.compare(start, 4, "PLAN") != 0) return 0;
    std::size_t p = start + 4;
    while (p < s.size() && s[p] == ' ') ++p;
    if (p >= s.size() || s[p] != '(') return 0;
    std::memset(out, 0, 9 * sizeof(float));
    float v[3];
    if (!ThreeArguments(text, "PLAN", start + 4, v)) return 1;
    float axes[9];
    std::memcpy(axes, EtatActiveState(CurrentMachine()).xyzabc, sizeof axes);
    for (int i = 0; i < 3; ++i) axes[3 + i] = v[i];
    KitMat frame;
    KinRotaryFrame(axes, frame);
    // Copies the whole matrix, so KitMat::m must not be larger than the nine floats of out.
    std::memcpy(out, frame.m, sizeof frame.m);
    return 1;
}

// Tells which kind of call a text starts with, without evaluating it or looking past the first
// name. No name stands in two of the tables, so the order of the tests does not affect the answer.
ExprCall ExprCallAt(const char* text) {
    if (text == nullptr) return ExprCall::None;
    const std::string s(text);
    std::size_t start = 0, after = 0;
    while (start < s.size() && s[start] == ' ') ++start;
    if (FunctionAt(s, start, kNumeric, after) != 0) return ExprCall::Numeric;
    if (FunctionAt(s, start, kPosition, after) != 0) return ExprCall::Position;
    static const NamedCode plane[] = {{"PLAN", 6024}};
    if (FunctionAt(s, start, plane, after) != 0) return ExprCall::Plane;
    if (FunctionAt(s, start, kText, after) != 0) return ExprCall::Text;
    return ExprCall::None;
}

// Moves pos past the item on success only; when 0 is returned, pos and out are as they were.
std::int32_t StrParenItem(const char* text, std::size_t& pos, std::string& out) {
    if (text == nullptr) return 0;
    Evaluator e(text, 0);
    e.pos_ = pos;
    if (!e.ParenItem(out)) return 0;
    pos = e.pos_;
    return 1;
}

// Starts from the services already set and replaces one entry, because a fresh set would drop the
// steps that others have installed.
void ExprRegisterServices() {
    KitServices services = CurrentKitServices();
    services.evaluate = [](const char* text) { return static_cast<double>(ExprEvaluate(text)); };
    SetKitServices(services);
}

}  // namespace control::sim
