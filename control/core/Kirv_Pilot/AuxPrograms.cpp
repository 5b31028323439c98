/*
 * Compiles the source text of numbered machine functions into byte code, keeps the table that
 * holds it, and runs the programs against inputs, outputs, dwell and feed. Source text is cut into
 * statements, a lexer reads the words and operands of each, and the resulting bytes are appended
 * to one code area, where a function has one offset for activation and another for deactivation.
 * Compiling a source file fills a table of its own and saves it, so the runner sees the new
 * programs once that file is loaded into the shared table. The variables live in the shared table
 * too, and a run leaves them set for the next one.
 */
#include "control/core/Kirv_Pilot/AuxPrograms.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "control/core/FileLoad.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/TextFields.h"
#include "platform/base/Archive.h"
#include "platform/base/FileAccess.h"

namespace control::pilot {

namespace {

constexpr int kErrProgramUndefined = 400;
constexpr int kErrUnknownInstruction = 401;
constexpr int kErrCoding = 402;
constexpr int kErrStatementTooLong = 405;
constexpr int kErrQuotesMissing = 407;
constexpr int kErrTooManyCalls = 408;
constexpr int kErrFunctionRange = 409;
constexpr int kErrInputTimeout = 313;
constexpr int kErrNotImplemented = 232;
constexpr int kErrDoesNotFit = 208;
// A statement that reaches this length is refused, so the longest accepted one has 1999
// characters, counted after remarks and continuation text have been dropped.
constexpr int kMaxStatement = 2000;

// In these tables the number before the slash is what Keyword() returns for the word after it. The
// branches of the compiler test these numbers, so a table and its branches must change together.
const char kSectionWords[] = "01/ FCTACTIV 02/ FCTDESACTIV 03/ FINSOURCE ";
const char kInstructionWords[] =
    "01/ P 02/ S 03/ S8 04/ S16 05/ E 06/ T 07/ V 08/ D 09/ M 10/ MM 11/ FA0 12/ FA1 13/ FIN ";
// These numbers are written into the compiled code and select the cell number - 1 of the table's
// variables: V1 is 20 and lives in cell 19. Renumbering a word would make files compiled earlier
// address another variable.
const char kVariableWords[] = "01/ VITBROCHEDEFAUT 02/ VITBROCHE 16/ V5 17/ V4 18/ V3 19/ V2 20/ V1 ";
const char kOperandWords[] = "01/ P 02/ E 03/ E8 04/ E16 ";
const char kEnclosingWord[] = "01/ ENGLOBANTE ";

double g_inputPollSeconds = 0.05;

// Guards the indexing of the table's entries, where function f sits at f - kAuxFirstFunction;
// negative function numbers are valid.
bool InRange(int function) { return function >= kAuxFirstFunction && function <= kAuxLastFunction; }

// ---------------------------------------------------------------------------------------------
// Source text: statements, then words and operands within one statement.

class Statements {
public:
    // Keeps a reference, so the text must outlive this object.
    explicit Statements(const std::string& text) : t_(text) {}
    // 0 with `out` holding the next non-empty statement, 405, or -1 at the end of the text.
    int Next(std::string& out) {
        for (;;) {
            if (p_ >= t_.size()) return -1;
            out.clear();
            // Quotes protect ":", ";" and the backslash, so a message may contain them. The state
            // starts afresh with each statement, because a line end closes a statement even inside
            // quotes.
            bool quoted = false;
            while (p_ < t_.size()) {
                const char c = t_[p_];
                // Either byte of a CR LF pair ends a statement. The LF then yields an empty
                // statement, which the test after the loop skips.
                if (c == '\r' || c == '\n') {
                    ++p_;
                    break;
                }
                if (quoted) {
                    if (c == '"') quoted = false;
                    out.push_back(c);
                    ++p_;
                } else if (c == '"') {
                    quoted = true;
                    out.push_back(c);
                    ++p_;
                } else if (c == ':') {
                    ++p_;
                    break;
                } else if (c == ';') {
                    while (p_ < t_.size() && t_[p_] != '\r' && t_[p_] != '\n') ++p_;
                } else if (c == '\\') {
                    // Continuation: the rest of the line and its line end are dropped.
                    while (p_ < t_.size() && t_[p_] != '\r' && t_[p_] != '\n') ++p_;
                    // CR LF counts as one line end here; taking the CR alone would leave the LF to
                    // end the statement that is being continued. Nothing is put in place of the
                    // dropped text, so "P\" followed by "V1" on the next line reads as the single
                    // word "PV1" unless a blank stands between them.
                    if (p_ < t_.size() && t_[p_] == '\r') ++p_;
                    if (p_ < t_.size() && t_[p_] == '\n') ++p_;
                } else {
                    out.push_back(c);
                    ++p_;
                }
                if (out.size() >= static_cast<size_t>(kMaxStatement)) return kErrStatementTooLong;
            }
            // A statement of blanks alone, as left by empty lines, remark lines or "::", is passed
            // over, so the caller always finds a word or a sign in `out`.
            size_t b = out.find_first_not_of(" \t");
            if (b != std::string::npos) return kOk;
        }
    }

private:
    const std::string& t_;
    size_t p_ = 0;
};

// Reads one statement from left to right. It holds a reference to the string, so the statement
// must not be overwritten while the lexer is still in use. Each reading method skips blanks and
// TABs first.
class Lexer {
public:
    explicit Lexer(const std::string& s) : s_(s) {}
    void Blanks() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
    }
    bool AtEnd() {
        Blanks();
        return p_ >= s_.size();
    }
    char Peek() {
        Blanks();
        return p_ < s_.size() ? s_[p_] : '\0';
    }
    bool Take(char c) {
        if (Peek() != c) return false;
        ++p_;
        return true;
    }
    // Letters and digits run together into one word: "E8 3" gives the word E8 and leaves 3, while
    // "E3" is a single word that no table holds. The blank between an input's kind and its number
    // is therefore needed. Returns an empty string at any other character.
    std::string Word() {
        Blanks();
        std::string w;
        while (p_ < s_.size() && std::isalnum(static_cast<unsigned char>(s_[p_]))) w.push_back(s_[p_++]);
        return w;
    }
    // A decimal number; false when there is none.
    bool Number(double& v) {
        Blanks();
        std::string n;
        // The whole run of digits, signs and points is collected first and must then convert to
        // its end, so "1-2" or "1.2.3" is refused instead of being read as its first part. An
        // exponent is no part of the run: "1e5" gives 1 and leaves "e5" for the caller's next
        // test.
        while (p_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[p_])) || s_[p_] == '+' ||
                                  s_[p_] == '-' || s_[p_] == '.'))
            n.push_back(s_[p_++]);
        if (n.empty()) return false;
        char* end = nullptr;
        v = std::strtod(n.c_str(), &end);
        return end && *end == '\0' && std::isfinite(v);
    }
    const std::string& Text() const { return s_; }
    size_t Pos() const { return p_; }

private:
    const std::string& s_;
    size_t p_ = 0;
};

// Stores the float low byte first whatever the processor's own order; CodeReader::Float() puts it
// together the same way. 1.0 becomes the bytes 00 00 80 3F.
void PutFloat(std::vector<uint8_t>& out, float f) {
    uint32_t u = 0;
    static_assert(sizeof u == sizeof f);
    std::memcpy(&u, &f, 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

int Keyword(const std::string& word, const char* table, int& number) {
    // An empty word comes from a statement that starts with a sign, or from a missing word; it is
    // reported as unknown without a search.
    if (word.empty()) return NcErrUnknownKeyword;
    int32_t n = 0;
    int rc = FindKeywordNumber(word, table, n);
    number = n;
    return rc;
}

// Appends one operand as a type byte and its data: a constant takes 5 bytes, a variable 2 and an
// input 3. The first character decides: a letter starts "P variable" or an input, anything else
// must be a number. At the end of the statement Peek() gives a zero byte, so a missing operand
// ends as kErrCoding. Operand() is the reader of this form and must change with it.
int CompileOperand(Lexer& lx, std::vector<uint8_t>& out) {
    const char c = lx.Peek();
    if (!std::isalpha(static_cast<unsigned char>(c))) {
        double v = 0;
        if (!lx.Number(v)) return kErrCoding;
        out.push_back(AuxConst);
        PutFloat(out, static_cast<float>(v));
        return kOk;
    }
    int kind = 0;
    int rc = Keyword(lx.Word(), kOperandWords, kind);
    if (rc == NcErrUnknownKeyword) return kErrNotImplemented;
    if (rc != kOk) return rc;
    if (kind == 1) {
        int var = 0;
        rc = Keyword(lx.Word(), kVariableWords, var);
        if (rc != kOk) return rc;
        out.push_back(AuxVariable);
        out.push_back(static_cast<uint8_t>(var));
        return kOk;
    }
    double input = 0;
    // The input number has one byte in the code, so only whole numbers from 0 to 255 can be
    // stored.
    if (!lx.Number(input) || input < 0 || input > 255 || input != std::floor(input)) return kErrCoding;
    out.push_back(AuxInput);
    out.push_back(kind == 2 ? 1 : kind == 3 ? 8 : 16);
    out.push_back(static_cast<uint8_t>(input));
    return kOk;
}

// Pairs "a=b, c=d, ..." to the end of the statement; the count byte is at `countAt`.
int CompilePairs(Lexer& lx, std::vector<uint8_t>& out, size_t countAt) {
    // "3=1, 4=0" gives the count 2 and four constant operands, 20 bytes. The count is known only
    // at the end, so the caller reserves its byte and it is filled in here. An empty list is
    // accepted with the count 0, while a comma with nothing after it fails in CompileOperand().
    int count = 0;
    while (!lx.AtEnd()) {
        if (count > 0 && !lx.Take(',')) return kErrCoding;
        int rc = CompileOperand(lx, out);
        if (rc != kOk) return rc;
        if (!lx.Take('=')) return kErrCoding;
        rc = CompileOperand(lx, out);
        if (rc != kOk) return rc;
        if (++count > 255) return kErrCoding;
    }
    out[countAt] = static_cast<uint8_t>(count);
    return kOk;
}

// Finds the quotes in the text itself and does not advance the lexer, which is why the caller
// leaves messages out of its test for leftover text. A missing closing quote takes the rest of the
// statement. The length is stored in one byte, so longer texts are cut to 255.
int CompileMessage(Lexer& lx, std::vector<uint8_t>& out) {
    const std::string& s = lx.Text();
    const size_t open = s.find('"', lx.Pos());
    if (open == std::string::npos) return kErrQuotesMissing;
    size_t close = s.find('"', open + 1);
    if (close == std::string::npos) close = s.size();
    std::string text = s.substr(open + 1, close - open - 1);
    if (text.size() > 255) text.resize(255);
    out.push_back(static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return kOk;
}

// Function number of a section or call: a whole number within -50..49.
int FunctionNumber(Lexer& lx, int& function) {
    double v = 0;
    if (!lx.Number(v) || v != std::floor(v)) return kErrCoding;
    // The range is tested while the value is still a double, so a huge number is refused before
    // the conversion to int could overflow.
    if (v < kAuxFirstFunction || v > kAuxLastFunction) return kErrFunctionRange;
    function = static_cast<int>(v);
    return kOk;
}

// Compiles one instruction into `ins`; `finished` after "FIN".
int CompileInstruction(const std::string& statement, std::vector<uint8_t>& ins, bool& finished) {
    // Each case starts `ins` with its opcode and lets the operand compilers append to it. The
    // bytes must follow in the order in which RunOne() reads them, since the code holds no
    // instruction lengths.
    Lexer lx(statement);
    int op = 0;
    int rc = Keyword(lx.Word(), kInstructionWords, op);
    if (rc != kOk) return rc;
    switch (op) {
    case 1: {  // P
        int var = 0;
        rc = Keyword(lx.Word(), kVariableWords, var);
        if (rc != kOk) return rc;
        ins = {AuxSetVar, static_cast<uint8_t>(var)};
        rc = CompileOperand(lx, ins);
        break;
    }
    case 2: case 3: case 4:  // S, S8, S16
        // The width byte (1, 8 or 16) is followed by a zero that CompilePairs() overwrites with
        // the count at index 2. "S 3=1, 4=0" compiles to 3 + 20 = 23 bytes.
        ins = {AuxOutputs, static_cast<uint8_t>(op == 2 ? 1 : op == 3 ? 8 : 16), 0};
        rc = CompilePairs(lx, ins, 2);
        break;
    case 5: {  // E
        ins = {AuxInputs};
        rc = CompileOperand(lx, ins);
        if (rc != kOk) return rc;
        // The time-out operand has a variable length, so the place of the count byte is taken
        // after it has been compiled: index 6 behind a constant, 3 behind a variable.
        const size_t countAt = ins.size();
        ins.push_back(0);
        // The comma between the time-out and the first condition may be left out.
        if (lx.Peek() == ',') lx.Take(',');
        rc = CompilePairs(lx, ins, countAt);
        break;
    }
    case 6: case 7:  // T, V
        ins = {static_cast<uint8_t>(op == 6 ? AuxDwell : AuxFeed)};
        rc = CompileOperand(lx, ins);
        break;
    case 8: return kErrNotImplemented;  // D
    case 9: case 10:  // M, MM
        ins = {static_cast<uint8_t>(op == 9 ? AuxMessage : AuxMessageWait)};
        rc = CompileMessage(lx, ins);
        break;
    case 11: case 12:  // FA0, FA1
        ins = {AuxCall};
        rc = CompileOperand(lx, ins);
        if (rc != kOk) return rc;
        // The flag selects the program of the called function: 0 the deactivation, any other value
        // the activation.
        ins.push_back(op == 11 ? 0 : 255);
        break;
    case 13:  // FIN
        ins = {AuxEnd};
        finished = true;
        break;
    default: return kErrNotImplemented;
    }
    // Text left over after a complete instruction is an error, so "T 1 2" is refused instead of
    // running as "T 1".
    if (rc == kOk && op != 9 && op != 10 && !lx.AtEnd()) rc = kErrCoding;
    return rc;
}

// ---------------------------------------------------------------------------------------------
// Running: a bounds-checked reader over the code area.

class CodeReader {
public:
    // Positions count from 0 here, while the offsets in the table count from 1. Reads are bounded
    // by the size of the code area, and a read that does not fit returns false and leaves the
    // position where it was.
    CodeReader(const AuxFunctionTable& t, int start) : t_(&t), p_(start) {}
    int Pos() const { return p_; }
    void SetPos(int p) { p_ = p; }
    bool Byte(uint8_t& b) {
        if (p_ < 0 || p_ >= kAuxCodeSize) return false;
        b = t_->code[p_++];
        return true;
    }
    bool Float(float& f) {
        if (p_ < 0 || p_ + 4 > kAuxCodeSize) return false;
        uint32_t u = 0;
        for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(t_->code[p_ + i]) << (8 * i);
        std::memcpy(&f, &u, 4);
        p_ += 4;
        return true;
    }
    bool Skip(int n) {
        // The length comes from a byte just read, so it is never negative and only the upper end
        // needs a test.
        if (p_ + n > kAuxCodeSize) return false;
        p_ += n;
        return true;
    }

private:
    const AuxFunctionTable* t_;
    int p_;
};

int ReadInputWidth(int width, int number, int& value) {
    switch (width) {
    case 1: return NcReadInput(number, value);
    case 8: return NcReadInput8(number, value);
    case 16: return NcReadInput16(number, value);
    default: return kErrCoding;
    }
}

// Evaluates one operand; `skip` only steps over it (no input is read).
int Operand(CodeReader& r, AuxFunctionTable& t, float& value, bool skip = false) {
    uint8_t type = 0;
    if (!r.Byte(type)) return kErrCoding;
    switch (type) {
    case AuxConst: return r.Float(value) ? kOk : kErrCoding;
    case AuxVariable: {
        uint8_t n = 0;
        if (!r.Byte(n) || n < 1 || n > kAuxVariableCount) return kErrCoding;
        value = t.variables[n - 1];
        return kOk;
    }
    case AuxInput: {
        uint8_t width = 0, number = 0;
        if (!r.Byte(width) || !r.Byte(number)) return kErrCoding;
        // The width is tested before the skip, so a damaged condition is reported even when an
        // earlier one already holds.
        if (width != 1 && width != 8 && width != 16) return kErrCoding;
        if (skip) return kOk;
        int v = 0;
        int rc = ReadInputWidth(width, number, v);
        if (rc != kOk) return rc;
        // Going through unsigned keeps an input value from turning negative. Values of 16 bits are
        // exact in a float.
        value = static_cast<float>(static_cast<unsigned>(v));
        return kOk;
    }
    default: return kErrCoding;
    }
}

int ToInt(float f, int& out) {
    // The bound lies below the largest int, 2147483647, so the conversion cannot overflow;
    // infinities and NaN are refused as well. The fraction is cut off: 1.9 becomes 1 and -0.5
    // becomes 0.
    if (!std::isfinite(f) || std::fabs(f) > 2.0e9f) return kErrCoding;
    out = static_cast<int>(f);
    return kOk;
}

using Steady = std::chrono::steady_clock;

// A call waiting for its turn: which function, and which of its two programs.
struct PendingCall {
    int function;
    bool activation;
};

// Runs one program; calls it makes are appended to `queue`.
int RunOne(AuxFunctionTable& t, int start, std::vector<PendingCall>& queue, int& programsInRun) {
    // Opcodes, widths and variable numbers are tested again while running, because a table loaded
    // from a file is accepted by its size and not by its code. Outputs written before an error
    // stay as they are.
    CodeReader r(t, start);
    for (;;) {
        uint8_t op = 0;
        if (!r.Byte(op)) return kErrCoding;
        int rc = kOk;
        switch (op) {
        case AuxEnd: return kOk;
        case AuxSetVar: {
            uint8_t n = 0;
            float v = 0;
            if (!r.Byte(n) || n < 1 || n > kAuxVariableCount) return kErrCoding;
            rc = Operand(r, t, v);
            if (rc == kOk) t.variables[n - 1] = v;
            break;
        }
        case AuxOutputs: {
            uint8_t width = 0, count = 0;
            if (!r.Byte(width) || !r.Byte(count)) return kErrCoding;
            // Both operands of a pair are evaluated and converted before its output is written,
            // and pairs are written in source order. The first failure stops the list, so later
            // outputs remain untouched.
            for (int i = 0; i < count && rc == kOk; ++i) {
                float fo = 0, fv = 0;
                int out = 0, val = 0;
                rc = Operand(r, t, fo);
                if (rc == kOk) rc = Operand(r, t, fv);
                if (rc == kOk) rc = ToInt(fo, out);
                if (rc == kOk) rc = ToInt(fv, val);
                if (rc != kOk) break;
                switch (width) {
                case 1: rc = NcWriteOutput(out, val); break;
                case 8: rc = NcWriteOutput8(out, val); break;
                case 16: rc = NcWriteOutput16(out, val); break;
                default: rc = kErrCoding; break;
                }
            }
            break;
        }
        case AuxInputs: {
            // Waits until one of the conditions holds, testing them in order, for at most the
            // time-out; the first that holds ends the instruction.
            const auto started = Steady::now();
            // The clock has started already, so reading a time-out from an input counts as part of
            // the wait.
            float timeout = 0;
            uint8_t count = 0;
            rc = Operand(r, t, timeout);
            if (rc != kOk) return rc;
            if (!r.Byte(count)) return kErrCoding;
            const int pairsStart = r.Pos();
            bool held = false;
            for (;;) {
                // Each round starts again at the first pair, which reads the inputs and variables
                // afresh.
                r.SetPos(pairsStart);
                for (int i = 0; i < count; ++i) {
                    float in = 0, expected = 0;
                    // Once a condition holds, the remaining pairs are only stepped over. Their
                    // inputs are not read, but the reader must still pass them to stand on the
                    // next instruction.
                    rc = Operand(r, t, in, held);
                    if (rc == kOk) rc = Operand(r, t, expected, held);
                    if (rc != kOk) return rc;
                    // Only zero or not zero is compared: an 8-bit input of 5 satisfies an expected
                    // value of 1. An equality test would change what the 8 and 16 bit conditions
                    // mean.
                    if (!held && ((in == 0) == (expected == 0))) held = true;
                }
                if (held || count == 0) break;
                const double elapsed = std::chrono::duration<double>(Steady::now() - started).count();
                // Tested after a full round, so a time-out of 0 still tests every condition once.
                // The negated form also ends the wait when the time-out is not a number, for which
                // every comparison is false.
                if (!(elapsed < timeout)) return kErrInputTimeout;
                std::this_thread::sleep_for(std::chrono::duration<double>(g_inputPollSeconds));
            }
            break;
        }
        case AuxDwell: {
            float seconds = 0;
            rc = Operand(r, t, seconds);
            if (rc == kOk) rc = NcDwell(seconds);
            break;
        }
        case AuxFeed: {
            float feed = 0;
            rc = Operand(r, t, feed);
            if (rc == kOk) {
                // The feed is stored before the mark that it has changed; both are left alone when
                // the operand fails.
                Nc().ProgrammedFeed = feed;
                Nc().FeedChanged = -1;
            }
            break;
        }
        case AuxMessage: {
            uint8_t len = 0;
            // The text is stepped over without being used, so that the next byte read is an
            // opcode.
            if (!r.Byte(len) || !r.Skip(len)) return kErrCoding;
            break;
        }
        case AuxMessageWait: return kErrUnknownInstruction;
        case AuxCall: {
            float f = 0;
            uint8_t flag = 0;
            rc = Operand(r, t, f);
            if (rc != kOk) return rc;
            if (!r.Byte(flag)) return kErrCoding;
            int function = 0;
            if (ToInt(f, function) != kOk || !InRange(function)) return kErrFunctionRange;
            // The count covers the whole run, the first program included. It ends programs that
            // call themselves or each other, which would otherwise extend the queue without end.
            if (programsInRun >= kAuxMaxProgramsPerRun) return kErrTooManyCalls;
            ++programsInRun;
            // The call is only queued: the calling program goes on to its FIN before the called
            // one starts. If A calls B and then C, and B calls D, the order is A, B, C, D. Code
            // after a call must not rely on its effects.
            queue.push_back({function, flag != 0});
            break;
        }
        default: return kErrUnknownInstruction;
        }
        if (rc != kOk) return rc;
    }
}

}  // namespace

AuxFunctionTable& AuxTable() {
    // Cleared when first used, so queries and runs before any load find a valid table without
    // programs.
    static AuxFunctionTable table = [] {
        AuxFunctionTable t;
        ClearAuxFunctionTable(t);
        return t;
    }();
    return table;
}

void ClearAuxFunctionTable(AuxFunctionTable& table) {
    // An offset of 0 means that no program exists. The enclosing flag starts as 0 for negative
    // functions and as -1 for the others, so the source word ENGLOBANTE makes a difference only
    // for negative ones.
    table.codeLength = 0;
    table.variables.fill(0.0f);
    for (int i = 0; i < kAuxFunctionCount; ++i)
        table.entries[i] = {i + kAuxFirstFunction < 0 ? 0 : -1, 0, 0};
    table.code.fill(0);
}

// Gives 0 for a number out of range, the same answer as for a function without the flag.
int AuxFunctionFlag(int function) {
    if (!InRange(function)) return 0;
    return AuxTable().entries[function - kAuxFirstFunction].enclosing;
}

bool AuxProgramDefined(int function, bool activation) {
    if (!InRange(function)) return false;
    const AuxFunctionEntry& e = AuxTable().entries[function - kAuxFirstFunction];
    return (activation ? e.activation : e.deactivation) != 0;
}

// The order of the fields is the file format, and DecodeAuxFunctionTable() must read them in the
// same order. The current values of the variables are saved with the code.
std::string EncodeAuxFunctionTable(const AuxFunctionTable& t) {
    platform::Archive ar;
    ar.Write(t.unused.data(), t.unused.size());
    ar.WriteInt32(t.codeLength);
    for (float v : t.variables) ar.WriteFloat(v);
    for (const auto& e : t.entries) {
        ar.WriteInt32(e.enclosing);
        ar.WriteInt32(e.activation);
        ar.WriteInt32(e.deactivation);
    }
    ar.Write(t.code.data(), t.code.size());
    const auto& b = ar.Bytes();
    return std::string(b.begin(), b.end());
}

bool DecodeAuxFunctionTable(const std::string& bytes, AuxFunctionTable& t) {
    // A shorter image is refused; bytes beyond the table's size are ignored.
    if (bytes.size() < kAuxTableSize) return false;
    platform::Archive ar(bytes.data(), kAuxTableSize);
    AuxFunctionTable n;
    ar.Read(n.unused.data(), n.unused.size());
    n.codeLength = ar.ReadInt32();
    for (float& v : n.variables) v = ar.ReadFloat();
    for (auto& e : n.entries) {
        e.enclosing = ar.ReadInt32();
        e.activation = ar.ReadInt32();
        e.deactivation = ar.ReadInt32();
    }
    ar.Read(n.code.data(), n.code.size());
    if (ar.Failed()) return false;
    // Decoding goes into a local table, so a failed read leaves the caller's table unchanged.
    t = n;
    return true;
}

int LoadAuxFunctionFile(const std::string& path) {
    // An empty path means that there is nothing to load and succeeds with the table as it was,
    // whereas saving to an empty path is an error.
    if (path.empty()) return kOk;
    std::vector<uint8_t> bytes;
    // The table's image is a few tens of kilobytes; nothing much larger is ours.
    constexpr uint64_t kMaxAuxFileBytes = 1 << 20;
    if (!platform::ReadFileBytes(path, bytes, kMaxAuxFileBytes)) return kErrFileAccess;
    AuxFunctionTable t;
    if (!DecodeAuxFunctionTable(std::string(bytes.begin(), bytes.end()), t)) return kErrFileRead;
    // Replaces everything at once, the variables included: values set by earlier runs are lost.
    AuxTable() = t;
    return kOk;
}

int SaveAuxFunctionFile(const std::string& path, const AuxFunctionTable* table) {
    const std::string image = EncodeAuxFunctionTable(table ? *table : AuxTable());
    if (path.empty()) return kErrFileAccess;
    return platform::WriteFileAtomic(path, image.data(), image.size()) ? kOk : kErrFileWrite;
}

int CompileAuxText(const std::string& text, AuxFunctionTable& table) {
    // The table is filled in place, so after an error it holds the programs compiled so far and
    // should not be used. A function defined twice keeps the offset of its later program, while
    // the code of the earlier one still takes up room.
    ClearAuxFunctionTable(table);
    Statements st(text);
    std::string statement;
    for (;;) {
        int rc = st.Next(statement);
        if (rc == -1) return kOk;  // the caller's text always ends with FINSOURCE
        if (rc != kOk) return rc;
        Lexer lx(statement);
        int section = 0;
        rc = Keyword(lx.Word(), kSectionWords, section);
        if (rc != kOk) return rc;
        if (section == 3) return kOk;
        int function = 0;
        rc = FunctionNumber(lx, function);
        if (rc != kOk) return rc;
        AuxFunctionEntry& e = table.entries[function - kAuxFirstFunction];
        if (!lx.AtEnd()) {
            int enclosing = 0;
            rc = Keyword(lx.Word(), kEnclosingWord, enclosing);
            if (rc != kOk) return rc;
            // The word is accepted only in an activation header and must be the last one there.
            if (section != 1 || !lx.AtEnd()) return kErrCoding;
            e.enclosing |= -1;
        }
        (section == 1 ? e.activation : e.deactivation) = table.codeLength + 1;
        bool finished = false;
        while (!finished) {
            // This overwrites the string the header's lexer refers to, so `lx` must not be used
            // from here on.
            rc = st.Next(statement);
            if (rc == -1) return kErrCoding;  // the source ended inside a program
            if (rc != kOk) return rc;
            std::vector<uint8_t> ins;
            rc = CompileInstruction(statement, ins, finished);
            if (rc != kOk) return rc;
            // A program that does not fit is refused whole: running a cut program could leave
            // an output switched that its missing end would have switched back.
            if (table.codeLength + static_cast<int>(ins.size()) > kAuxCodeSize) return kErrDoesNotFit;
            std::copy(ins.begin(), ins.end(), table.code.begin() + table.codeLength);
            table.codeLength += static_cast<int>(ins.size());
        }
    }
}

int CompileAuxSource(const std::string& sourcePath, const std::string& compiledPath) {
    std::vector<uint8_t> block;
    int rc = LoadFileToMemory(sourcePath, nullptr, block, "\r\nFINSOURCE\r\n");
    if (rc != kOk) return rc;
    std::string text(block.begin(), block.end());
    // A zero byte ends the text; Statements would take it for an ordinary character.
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    AuxFunctionTable working;
    rc = CompileAuxText(text, working);
    if (rc != kOk) return rc;
    // Reached only when the whole source has compiled, so an error leaves an existing compiled
    // file as it was. The shared table is not touched.
    return SaveAuxFunctionFile(compiledPath, &working);
}

int RunAuxProgram(int function, bool activation) {
    if (!InRange(function)) return kErrFunctionRange;
    // Deactivating function 0 requires the door check to pass before any instruction runs.
    if (function == 0 && !activation) {
        int door = 0;
        int rc = NcCheckDoorClosed(&door, true);
        if (rc != kOk) return rc;
    }
    AuxFunctionTable& t = AuxTable();
    std::vector<PendingCall> queue{{function, activation}};
    int programsInRun = 1;
    // The queue grows while it is walked. Entries are read by index and no reference to one is
    // held across RunOne(), because an append may move the storage.
    for (size_t next = 0; next < queue.size(); ++next) {
        const AuxFunctionEntry& e = t.entries[queue[next].function - kAuxFirstFunction];
        const int offset = queue[next].activation ? e.activation : e.deactivation;
        if (offset == 0) return kErrProgramUndefined;
        // Offsets count from 1 so that 0 can mean undefined: the first program compiled has offset
        // 1 and starts at position 0.
        if (offset < 1 || offset > kAuxCodeSize) return kErrCoding;
        int rc = RunOne(t, offset - 1, queue, programsInRun);
        if (rc != kOk) return rc;
    }
    return kOk;
}

// Zero, negative and NaN values give a pause of 0, so the inputs are then tested again without
// waiting.
void SetAuxInputPollSeconds(double seconds) { g_inputPollSeconds = seconds > 0 ? seconds : 0.0; }

}  // namespace control::pilot
