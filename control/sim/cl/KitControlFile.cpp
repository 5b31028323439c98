/*
 * Reads a text control file into one machine state and the shared format, code and KitPost tables,
 * and writes numbers with the formats so defined. ControlFileRead clears the tables and gives the
 * bytes to a Reader, whose Run cuts them into lines; Line finds the keyword and the section method
 * takes the rest through text_ and pos_. Order in the file matters: a CODE line needs its format
 * defined before it, and axes and attachments hang from the element that current_ names at that
 * point. A line that fails ends the reading, and ControlFileRead then clears the tables again and
 * resets the state.
 */
#include "control/sim/cl/KitControlFile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitGrammar.h"
#include "control/sim/cl/KitMachine.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitServices.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/cl/KitVariables.h"
#include "control/sim/render/KitKinematics.h"
#include "control/sim/render/KitMath.h"
#include "control/sim/render/KitSolids.h"
#include "control/sim/render/KitWindow.h"
#include "platform/base/FileAccess.h"

namespace control::sim {

// One set of tables serves the machine states of all contexts: reading a control file for one
// context replaces what the previous file defined here.
PostTables KitPost;
FORMAT* KitFormats = nullptr;
std::int32_t KitFormatCount = 0;
CODE* KitCodes = nullptr;
std::int32_t KitCodeCount = 0;
std::uint64_t KitTablesVersion = 0;

namespace {

constexpr std::int32_t kSolidShades = 16;
// Negative, so that ElementRef can return them beside element indexes, which start at 0.
constexpr std::int32_t kRefTool = -1, kRefWorkpiece = -2, kRefEnd = -3;

// The scale is 1 rather than 0 because FormatLine multiplies it up and FormatNumber divides by it.
void ClearFormat(FORMAT& f) {
    std::memset(&f, 0, sizeof f);
    f.scale = 1;
}

// Format and chain link are set to -1 because 0 is a valid index in both tables. The record keeps
// its own index, so the caller has to pass the position it sits at.
void ClearCode(CODE& c, std::int32_t index) {
    std::memset(&c, 0, sizeof c);
    c.format = -1;
    c.nextAlternative = -1;
    c.index = index;
}

// Returns the record at index, growing the table when needed, or null when the index is outside 0
// to limit or memory runs out. Growth can move the table, so a pointer from an earlier call must
// not be used after a later one.
template <typename T>
T* GrowTable(T*& table, std::int32_t& count, std::int32_t index, std::int32_t first, std::int32_t limit,
             std::int32_t allocMessage, void (*clear)(T&, std::int32_t)) {
    if (index < 0 || index > limit) return nullptr;
    if (index >= count) {
        // The first allocation takes at least first records, later ones just reach the index. With
        // first at 10, index 3 gives 10 records, and index 12 afterwards gives 13.
        const std::int32_t wanted = count == 0 ? (index + 1 > first ? index + 1 : first) : index + 1;
        auto* grown = static_cast<T*>(KitRealloc(table, sizeof(T) * static_cast<std::size_t>(wanted)));
        // The result goes into a separate pointer, so a failed growth leaves table and count
        // describing the old block.
        if (grown == nullptr) {
            KitFatalError(MsgText(6, allocMessage));
            return nullptr;
        }
        table = grown;
        // Only the added records are cleared; those below the old count keep their definitions.
        for (std::int32_t i = count; i < wanted; ++i) clear(table[i], i);
        count = wanted;
    }
    return &table[index];
}

void ClearFormatAt(FORMAT& f, std::int32_t) { ClearFormat(f); }

// One pass over a control file into one machine state.
class Reader {
public:
    Reader(ETAT& etat) : etat_(etat) {}

    bool Run(const std::vector<std::uint8_t>& bytes);
    const std::string& Failure() const { return failure_; }

private:
    // Keeps the first reason and returns false, so a section can leave with return Fail(...) and a
    // later failure does not hide the cause.
    bool Fail(const char* text) {
        if (failure_.empty()) failure_ = text;
        return false;
    }
    bool Line(const char* line);
    bool Missing(std::int32_t count, const char* section) {
        char text[kKitMessageSize];
        std::snprintf(text, sizeof text, "%s %d %s", MsgText(6, 11), count, section);
        return Fail(text);
    }
    bool Number(float& out) { return KitScanNumber(text_, pos_, out) != 0; }
    // For optional numbers: v starts at 0 and the scan's success is not looked at, so a field left
    // out at the end of a line counts as 0.
    float NumberOr0() {
        float v = 0;
        Number(v);
        return v;
    }
    std::int32_t Token(char* out) { return KitScanToken(text_, pos_, out, false); }
    bool ContextMask(std::int32_t& mask);
    bool FormatLine();
    bool CodeLine();
    bool Direction(KitVec& out);
    bool Offset(KitVec& out) {
        out.x = NumberOr0();
        out.y = NumberOr0();
        out.z = NumberOr0();
        return true;
    }
    bool Solid(AXE& axis);
    bool BedLine();
    bool AxisLine(std::int32_t kind);
    bool AttachLine(std::int32_t keyword);
    std::int32_t ElementRef();
    bool LinkLine();
    bool CollisionLine();
    // Adds an element under parent at the offset left in pending_ by an earlier line. The caller
    // must therefore read its own offset only after this call, since that offset belongs to the
    // next element.
    bool AddElement(std::int32_t parent, std::int32_t& index) {
        index = AxisAdd(etat_, parent, pending_);
        if (index < 0) return Fail(MsgText(6, 38));
        return true;
    }
    // Turns an axis word into its slot, counted from the X word as 0, or -1 for a word that is
    // unknown or no axis. It relies on the codes from kCodeXWord to kCodeWWord being consecutive.
    std::int32_t AxisWordSlot(const char* token) {
        const MAJOR* m = GrammarFindMajorByWord(token);
        if (m == nullptr || m->code < kCodeXWord || m->code > kCodeWWord) return -1;
        return m->code - kCodeXWord;
    }

    ETAT& etat_;
    // Points into the line buffer of Run, so it is valid only while Line is working on that line;
    // pos_ is the next character to scan.
    const char* text_ = "";
    int pos_ = 0;
    // Element that the next axis or attachment hangs from, -1 before the first bed or axis line.
    // Bed, axis and link lines move it; attachments leave it, so several can share one parent.
    std::int32_t current_ = -1;
    // Offset read at the end of a bed, axis or link line and used as the position of elements
    // added after it.
    KitVec pending_{0, 0, 0};
    // Origin slots used so far; it is also the index the next origin line fills.
    std::int32_t origins_ = 0;
    std::string failure_;
};

// Feeds the bytes to Line piece by piece and stops at the first refusal, with the line number
// added to the reason. A last line without a newline is handled like the others.
bool Reader::Run(const std::vector<std::uint8_t>& bytes) {
    std::size_t at = 0;
    std::int32_t lineNumber = 0;
    char line[kControlLineChars + 1];
    while (at < bytes.size()) {
        // A line longer than the reader takes continues as the next one.
        std::size_t n = 0;
        bool ended = false;
        while (at < bytes.size() && n < kControlLineChars) {
            const char c = static_cast<char>(bytes[at++]);
            if (c == '\n') {
                ended = true;
                break;
            }
            // A zero byte becomes a blank, otherwise it would end the C string early and hide the
            // rest of the line.
            line[n++] = c == '\0' ? ' ' : c;
        }
        line[n] = '\0';
        (void)ended;
        // Counts the pieces handed to Line, so after an overlong line the number runs ahead of the
        // line count of the file.
        ++lineNumber;
        if (!Line(line)) {
            char text[kKitMessageSize];
            std::snprintf(text, sizeof text, "%s (ligne %d)", failure_.c_str(), lineNumber);
            failure_ = text;
            return false;
        }
    }
    return true;
}

// Reads an optional context word into a one-bit mask. No word gives 0, CTXT1 gives 1 and CTXT16
// gives 32768; CTXT0, CTXT17 and CTXT1A are refused. At most three digits are read, so a fourth
// one also fails the end-of-word test.
bool Reader::ContextMask(std::int32_t& mask) {
    char token[kKitFieldSize];
    mask = 0;
    if (Token(token) == 0) return true;
    if (std::strncmp(token, "CTXT", 4) == 0) {
        const char* digits = token + 4;
        int n = 0;
        int len = 0;
        while (digits[len] >= '0' && digits[len] <= '9' && len < 3) n = n * 10 + (digits[len++] - '0');
        if (len > 0 && digits[len] == '\0' && n >= 1 && n <= 16) {
            mask = 1 << (n - 1);
            return true;
        }
    }
    return Fail(MsgText(6, 16));
}

// All seven numbers are required and checked before the table is touched. The detailed ranges are
// tested after the record is filled, which is why a refusal there clears it again.
bool Reader::FormatLine() {
    float v[7];
    for (int i = 0; i < 7; ++i)
        if (!Number(v[i])) return Missing(7 - i, "FORMAT");
    // Only finite values inside the field ranges: a hostile number must not overflow a shift
    // or a power of ten below.
    for (float x : v)
        if (!std::isfinite(x) || std::fabs(x) > 1e6f) return Fail(MsgText(6, 13));
    const auto index = KitWholeNumber(v[0]);
    if (index < 0 || index > kMaxFormatIndex) return Fail(MsgText(6, 13));
    FORMAT* f = FormatGet(index);
    if (f == nullptr) return Fail(MsgText(6, 12));
    f->forceSign = KitWholeNumber(v[1]);
    f->leadingZeros = KitWholeNumber(v[2]);
    f->integerDigits = KitWholeNumber(v[3]);
    f->pointMode = KitWholeNumber(v[4]);
    f->keepTrailingZeros = KitWholeNumber(v[5]);
    f->decimals = KitWholeNumber(v[6]);
    // The scale is held in an int: more than nine decimals, or a negative count, cannot be.
    if (f->decimals < 0 || f->decimals > 9 || f->integerDigits < 0 || f->integerDigits > 20 ||
        f->pointMode < -2 || f->pointMode > 2) {
        ClearFormat(*f);
        return Fail(MsgText(6, 13));
    }
    f->defined = 1;
    // Without a decimal sign the position of the digits carries the value, so trailing zeros have
    // to stay: with three decimals 5 is written 5000, and stripped to 5 it would read as 0.005.
    if (f->pointMode == 0 && f->decimals != 0) f->keepTrailingZeros = 1;
    f->scale = 1;
    // The limit of nine decimals keeps this at 1000000000 or less, which fits 32 bits.
    for (int i = 0; i < f->decimals; ++i) f->scale *= 10;
    // Room for digits, sign and decimal sign: 3 integer digits, 2 decimals, a decimal sign and no
    // forced sign give 6.
    f->width = f->integerDigits + f->decimals + (f->forceSign != 0 ? 1 : 0) + (f->pointMode != 0 ? 1 : 0);
    return true;
}

// Index, label, format and value are required; the word and the two contexts may be left out. The
// code record is fetched only after these fields have passed, so a refused line does not half
// overwrite an earlier code.
bool Reader::CodeLine() {
    float index = 0;
    if (!Number(index)) return Missing(4, "CODE");
    if (!std::isfinite(index) || index < 0 || index > kMaxCodeIndex) return Fail(MsgText(6, 15));
    const auto codeIndex = static_cast<std::int32_t>(index);
    char label[kKitFieldSize];
    if (KitScanLabelToken(text_, pos_, label, false) == 0) return Missing(3, "CODE");
    label[kCodeLabelChars] = '\0';
    float format = 0;
    if (!Number(format)) return Missing(2, "CODE");
    // The table is allocated ten records at a time: an index inside it may still name a format
    // that no line defined, which is as absent as one beyond it.
    if (!std::isfinite(format) || format < 0 || format >= static_cast<float>(KitFormatCount) ||
        KitFormats[static_cast<std::int32_t>(format)].defined == 0)
        return Fail(MsgText(6, 13));
    float value = 0;
    if (!Number(value)) return Missing(1, "CODE");
    char word[kKitFieldSize];
    std::int32_t wordCode = 0;
    if (Token(word) != 0) {
        MAJOR* major = GrammarFindMajorByWord(word);
        // An unknown word is added to the grammar on the spot, provided it fits a word record with
        // its terminator. Whether new or known, it must then accept a numeric value.
        if (major == nullptr && std::strlen(word) < kWordSize)
            major = GrammarAddMajor(word, GrammarNextFreeCode(), 132);
        if (major == nullptr || GrammarAllowMinor(major->code, kCodeValue, 6) != 0) {
            char text[kKitMessageSize];
            std::snprintf(text, sizeof text, "%s : %.200s", MsgText(6, 14), word);
            return Fail(text);
        }
        wordCode = major->code;
    }
    std::int32_t applicable = 0, activated = 0;
    if (!ContextMask(applicable) || !ContextMask(activated)) return false;
    CODE* code = CodeGet(codeIndex);
    if (code == nullptr) return Fail(MsgText(6, 15));
    // A code defined again leaves the chains it was in, so that no chain can come back on itself.
    for (std::int32_t i = 0; i < KitCodeCount; ++i)
        if (KitCodes[i].nextAlternative == codeIndex) KitCodes[i].nextAlternative = code->nextAlternative;
    // Link and state are cleared before the search below, so the code starts again as a single
    // record outside its former chain.
    code->nextAlternative = -1;
    code->state = 0;
    std::snprintf(code->label, sizeof code->label, "%.9s", label);
    code->format = static_cast<std::int32_t>(format);
    // The bounds are the largest floats that still fit a 32-bit integer; 2147483647 itself would
    // round up to 2147483648 as a float and overflow the cast.
    code->value = static_cast<std::int32_t>(std::fmax(-2147483520.0f, std::fmin(value, 2147483520.0f)));
    code->wordCode = wordCode;
    code->wordCounter = 0;
    if (wordCode == kCodeVar && KitPost.varCodeCount < kVarCodeSlots)
        KitPost.varCodes[KitPost.varCodeCount++] = codeIndex;
    // Looks for the last code of the chain with the same label, the one whose link is still -1.
    // With 5, 8 and 9 sharing a label the chain is 5, 8, 9; defining 8 again first joins 5 to 9
    // and then puts 8 behind 9.
    std::int32_t found = -1;
    for (std::int32_t i = 0; i < KitCodeCount; ++i) {
        const CODE& c = KitCodes[i];
        if (i != codeIndex && c.state != 0 && c.nextAlternative == -1 && std::strcmp(c.label, code->label) == 0) {
            found = i;
            break;
        }
    }
    if (found >= 0) KitCodes[found].nextAlternative = codeIndex;
    // State 2 marks a code appended to an existing chain, 1 a code that found none to join; 0
    // stays for undefined records.
    code->state = found >= 0 ? 2 : 1;
    code->order = KitPost.codeCounter++;
    code->applicable = applicable;
    code->activated = activated;
    return true;
}

// Accepts an axis letter with an optional minus, or three numbers that are scaled to unit length.
// A missing direction reads as 0, 0, 0 and is refused, because it cannot be normalised.
bool Reader::Direction(KitVec& out) {
    char token[kKitFieldSize];
    const int start = pos_;
    Token(token);
    const char* t = token;
    const bool negative = *t == '-';
    if (negative) ++t;
    if ((t[0] == 'X' || t[0] == 'Y' || t[0] == 'Z') && t[1] == '\0') {
        const float s = negative ? -1.0f : 1.0f;
        out = {t[0] == 'X' ? s : 0.0f, t[0] == 'Y' ? s : 0.0f, t[0] == 'Z' ? s : 0.0f};
        return true;
    }
    // The token scan has already moved on, so the position goes back before the same text is read
    // as numbers.
    pos_ = start;
    // The braces matter: their initialisers are evaluated from left to right, so the numbers land
    // in x, y, z order, which function arguments would not guarantee.
    out = {NumberOr0(), NumberOr0(), NumberOr0()};
    if (!std::isfinite(out.x) || !std::isfinite(out.y) || !std::isfinite(out.z) || KitVecNormalize(out, 0.0001) != 0)
        return Fail(MsgText(6, 32));
    return true;
}

// Reads an optional solid name, colour and offset. A missing name or a solid that cannot be found
// leaves the element without a body, and the line is still accepted.
bool Reader::Solid(AXE& axis) {
    char name[kKitFieldSize];
    axis.hasSolid = 0;
    axis.solid = nullptr;
    if (Token(name) == 0) return true;
    char colourName[kKitFieldSize];
    const std::int32_t colour = Token(colourName) != 0 ? KitColorAlloc(colourName, kSolidShades) : 0;
    SOLDEF* solid = SolidFindInMachineFolder(name, colour < 0 ? 0 : colour);
    if (solid == nullptr) return true;
    axis.hasSolid = 1;
    axis.solid = &solid->body;
    KitVec offset;
    Offset(offset);
    // The base origin is the negated offset: 10, 0, 5 in the file is stored as -10, 0, -5.
    solid->body.baseOrigin = {-offset.x, -offset.y, -offset.z};
    return true;
}

bool Reader::BedLine() {
    std::int32_t index = -1;
    const KitVec none{0, 0, 0};
    // A bed starts a new root with parent -1, so an offset left by an earlier line must not shift
    // it.
    pending_ = none;
    if (!AddElement(-1, index)) return false;
    current_ = index;
    AXE& bed = etat_.axes[index];
    bed.kind = kAxeBed;
    char token[kKitFieldSize];
    Token(token);
    // The token turns the bed's frame towards the named direction. Z, a missing token or an
    // unknown one leaves the frame as AxisAdd made it.
    KitMat& m = bed.frame;
    if (std::strcmp(token, "-X") == 0) KitMatRotateColumns(m, {0, 1, 0}, 90 * kDegreesToRadians);
    else if (std::strcmp(token, "-Y") == 0) KitMatRotateColumns(m, {-1, 0, 0}, 90 * kDegreesToRadians);
    else if (std::strcmp(token, "-Z") == 0) KitMatRotateColumns(m, {1, 0, 0}, 180 * kDegreesToRadians);
    else if (std::strcmp(token, "X") == 0) KitMatRotateColumns(m, {0, -1, 0}, 90 * kDegreesToRadians);
    else if (std::strcmp(token, "Y") == 0) {
        KitMatRotateColumns(m, {0, 1, 0}, 180 * kDegreesToRadians);
        KitMatRotateColumns(m, {1, 0, 0}, 90 * kDegreesToRadians);
    }
    // Read after the bed has been added, because this offset places the elements that follow; the
    // fields of the solid come after it on the line.
    Offset(pending_);
    return Solid(etat_.axes[index]);
}

// The first token is consumed as the axis word whatever it is. A word unknown to the grammar gives
// an axis without a coordinate (-1), while a known word that is no axis is refused.
bool Reader::AxisLine(std::int32_t kind) {
    char token[kKitFieldSize];
    Token(token);
    std::int32_t coordinate = -1;
    if (const MAJOR* m = GrammarFindMajorByWord(token); m != nullptr) {
        if (m->code < kCodeXWord || m->code > kCodeWWord) return Fail(MsgText(6, 30));
        coordinate = m->code - kCodeXWord;
    }
    KitVec direction;
    if (!Direction(direction)) return false;
    const float number = NumberOr0();
    std::int32_t index = -1;
    if (!AddElement(current_, index)) return false;
    // The new axis becomes the parent of the next one, so consecutive axis lines build a chain.
    current_ = index;
    AXE& axis = etat_.axes[index];
    axis.kind = kind;
    // Rotary values are in degrees, and this factor turns them into radians.
    if (kind == kAxeRotary) axis.scale = kDegreesToRadians;
    axis.coordinate = coordinate;
    axis.direction = direction;
    axis.number = std::isfinite(number) && std::fabs(number) < 1e9f ? static_cast<std::int32_t>(number) : 0;
    Offset(pending_);
    return Solid(etat_.axes[index]);
}

bool Reader::AttachLine(std::int32_t keyword) {
    // An attachment has nothing to hang from before the first bed or axis line.
    if (current_ < 0) return Fail(MsgText(6, 19));
    std::int32_t node = -1;
    // Keywords 41 and 42 add a workpiece or tool element; 43 adds none and only sets the frame of
    // the parent's latest link.
    if (keyword == 41 || keyword == 42) {
        if (!AddElement(current_, node)) return false;
        etat_.axes[node].kind = keyword == 41 ? kAxeWorkpiece : kAxeTool;
    }
    AXE& parent = etat_.axes[current_];
    // With no link there is no frame to set, so the rest of the line is left unread.
    if (parent.linkCount == 0) return true;
    LIEN& link = parent.links[parent.linkCount - 1];
    // Read for 43 as well, where it is not used, since the two directions come after it.
    const float number = NumberOr0();
    const std::int32_t n = std::isfinite(number) && std::fabs(number) < 1e9f ? static_cast<std::int32_t>(number) : 0;
    if (keyword == 42) {
        // The first head fills the record that heads already points to; from the second on the
        // array grows by one. The count rises only once the record is filled. Tables below work
        // the same way.
        if (etat_.headCount > 0) {
            auto* grown = static_cast<HEAD*>(KitRealloc(etat_.heads, sizeof(HEAD) * static_cast<std::size_t>(etat_.headCount + 1)));
            if (grown == nullptr) return Fail(MsgText(6, 44));
            etat_.heads = grown;
            HeadInit(etat_.heads[etat_.headCount]);
        }
        etat_.heads[etat_.headCount].number = n;
        etat_.heads[etat_.headCount].element = node;
        ++etat_.headCount;
    } else if (keyword == 41) {
        if (etat_.tableCount > 0) {
            auto* grown = static_cast<TABLE*>(KitRealloc(etat_.tables, sizeof(TABLE) * static_cast<std::size_t>(etat_.tableCount + 1)));
            if (grown == nullptr) return Fail(MsgText(6, 45));
            etat_.tables = grown;
            TableInit(etat_.tables[etat_.tableCount]);
        }
        etat_.tables[etat_.tableCount].number = n;
        etat_.tables[etat_.tableCount].element = node;
        ++etat_.tableCount;
    }
    KitVec a, b;
    if (!Direction(a) || !Direction(b)) return false;
    KitVec c;
    // Makes the two directions a right-handed frame: c is perpendicular to both, then b is
    // recomputed from c and a. With a along X and b halfway between X and Y, c becomes Z and b
    // becomes Y. Parallel directions give a zero c and are refused.
    KitVecCross(a, b, c);
    if (KitVecNormalize(c, 0.0001) != 0) return Fail(MsgText(6, 32));
    KitVecCross(c, a, b);
    // The vectors are stored as columns, hence the step of three between the parts of one vector.
    link.frame.m[0] = a.x, link.frame.m[3] = a.y, link.frame.m[6] = a.z;
    link.frame.m[1] = b.x, link.frame.m[4] = b.y, link.frame.m[7] = b.z;
    link.frame.m[2] = c.x, link.frame.m[5] = c.y, link.frame.m[8] = c.z;
    return true;
}

// Returns an element index, or a negative kRef value for the tool, the workpiece or the end. An
// unknown word, or an axis that no element carries yet, also counts as the end, so axis lines must
// come before the lines that name them.
std::int32_t Reader::ElementRef() {
    char token[kKitFieldSize];
    if (Token(token) == 0) return kRefEnd;
    if (MsgWordMatches(token, 6, 42)) return kRefTool;
    if (MsgWordMatches(token, 6, 41)) return kRefWorkpiece;
    const std::int32_t slot = AxisWordSlot(token);
    if (slot < 0) return kRefEnd;
    for (std::int32_t i = 0; i < etat_.axisCount; ++i)
        if (etat_.axes[i].coordinate == slot) return i;
    return kRefEnd;
}

bool Reader::LinkLine() {
    const std::int32_t ref = ElementRef();
    // Moves the attachment point back to a named axis to start another branch. Other references
    // fall back to element 0, or to -1 while there are no elements.
    current_ = ref >= 0 ? ref : (etat_.axisCount > 0 ? 0 : -1);
    Offset(pending_);
    return true;
}

// The first reference owns the list and must be an element, otherwise the line is passed over.
// Pairs are recorded on that element only, not on the ones it names.
bool Reader::CollisionLine() {
    const std::int32_t first = ElementRef();
    if (first < 0) return true;
    for (std::int32_t ref = ElementRef(); ref != kRefEnd; ref = ElementRef()) {
        AXE& axis = etat_.axes[first];
        if (ref == kRefTool) {
            axis.collidesWithTool = 1;
        } else if (ref == kRefWorkpiece) {
            axis.collidesWithWorkpiece = 1;
        } else {
            // The list grows with what the line names: a long line cannot write past it.
            auto* grown = static_cast<std::int32_t*>(
                KitRealloc(axis.collisions, sizeof(std::int32_t) * static_cast<std::size_t>(axis.collisionCount + 1)));
            if (grown == nullptr) return Fail(MsgText(6, 38));
            axis.collisions = grown;
            axis.collisions[axis.collisionCount++] = ref;
        }
    }
    return true;
}

// Copies up to a comma or stopAlso without blanks and line ends, and leaves pos behind the
// separator so that a second call reads the next field. Text beyond size is consumed but dropped,
// which keeps that position right.
void CopyDelimiter(const char* text, int& pos, char stopAlso, char* out, std::size_t size) {
    std::size_t n = 0;
    while (text[pos] != '\0') {
        const char c = text[pos++];
        if (c == ',' || (stopAlso != '\0' && c == stopAlso)) break;
        if (c == ' ' || c == '\r' || c == '\n') continue;
        if (n + 1 < size) out[n++] = c;
    }
    out[n] = '\0';
}

// Makes sure a word exists and takes a numeric value. Returns 0 on success, -1 when the word is
// too long or cannot be added, and otherwise the refusal of GrammarAllowMinor.
std::int32_t DeclareNumericWord(const char* word, std::int32_t wordClass, std::int32_t values) {
    MAJOR* major = GrammarFindMajorByWord(word);
    if (major == nullptr) {
        if (std::strlen(word) >= kWordSize) return -1;
        major = GrammarAddMajor(word, GrammarNextFreeCode(), wordClass);
    }
    if (major == nullptr) return -1;
    return GrammarAllowMinor(major->code, kCodeValue, values);
}

// Handles one line and returns false only when the file must be refused. The keyword runs to the
// first '=' or ',' with blanks removed, so spaces inside it do not matter; empty lines and those
// starting with '*' are skipped.
bool Reader::Line(const char* line) {
    // Any line may define a format, a code, a function or a delimiter.
    ControlFileTablesChanged();
    char keyword[kKitFieldSize];
    int n = 0;
    int i = 0;
    while (line[i] != '\0' && line[i] != '=' && line[i] != ',') {
        const char c = line[i++];
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
        if (n + 1 < kKitFieldSize) keyword[n++] = c;
    }
    keyword[n] = '\0';
    if (n == 0 || keyword[0] == '*') return true;
    if (line[i] != '\0') ++i;
    text_ = line;
    pos_ = i;
    static const std::int32_t kKeywords[] = {3, 4, 5, 7, 17, 6, 8, 9, 10, 20, 21, 33, 22, 34, 23, 24, 25,
                                             26, 27, 28, 31, 35, 36, 37, 40, 41, 42, 43, 46, 55, 52, 54, 53};
    // The numbers are message numbers of section 6, whose texts are the keywords. The first match
    // in list order wins, and a number added to the list needs its case below.
    std::int32_t found = -1;
    for (std::int32_t k : kKeywords)
        if (MsgWordMatches(keyword, 6, k)) {
            found = k;
            break;
        }
    EtatMotionState& initial = etat_.initial;
    switch (found) {
    case 3: return FormatLine();
    case 4: return CodeLine();
    case 5: {
        char raw[kDelimiterSize];
        CopyDelimiter(line, pos_, '=', raw, sizeof raw);
        std::size_t o = 0;
        for (std::size_t r = 0; raw[r] != '\0'; ++r) {
            // A caret and a lower-case letter stand for a control character: ^m gives 109 - 96 =
            // 13, carriage return, and ^j gives 10, line feed. A caret at the very end is copied
            // as it is. The result is never longer than raw.
            if (raw[r] == '^' && raw[r + 1] != '\0') {
                KitPost.endOfBlock[o++] = static_cast<char>(raw[r + 1] - 96);
                ++r;
            } else {
                KitPost.endOfBlock[o++] = raw[r];
            }
        }
        KitPost.endOfBlock[o] = '\0';
        return true;
    }
    case 7: CopyDelimiter(line, pos_, '\0', KitPost.startOfText, kDelimiterSize); return true;
    case 17: CopyDelimiter(line, pos_, '\0', KitPost.endOfText, kDelimiterSize); return true;
    case 6: {
        const float v = NumberOr0();
        // Written as a negated range so that a NaN is passed over too; the cast below then gives 1
        // to 4.
        if (!(v >= 1 && v < 5)) return true;
        const auto k = static_cast<std::int32_t>(v);
        char word[kWordSize];
        std::snprintf(word, sizeof word, "COMMENT%d", k);
        if (DeclareNumericWord(word, 134, 0) != 0) return Fail(MsgFormatText(6, 14, word));
        CopyDelimiter(line, pos_, '\0', KitPost.commentOpen[k - 1], kCommentSize);
        CopyDelimiter(line, pos_, '\0', KitPost.commentClose[k - 1], kCommentSize);
        return true;
    }
    case 8: case 9: {
        const float f = NumberOr0();
        const float code = NumberOr0();
        const float second = found == 9 ? NumberOr0() : 0.0f;
        // A function number outside the table is ignored, again including NaN, before it can be
        // used as an index.
        if (!(f >= 0 && f < kFunctionSlots)) return true;
        const auto fn = static_cast<std::int32_t>(f);
        std::int32_t mask = 0;
        if (!ContextMask(mask)) return false;
        // A value that does not fit becomes -1, the same mark ControlFileResetTables gives to
        // unset functions.
        const auto clampInt = [](float x) {
            return std::isfinite(x) && std::fabs(x) < 1e9f ? static_cast<std::int32_t>(x) : -1;
        };
        if (found == 8) {
            KitPost.m[fn] = {clampInt(code), mask};
        } else {
            KitPost.g[fn] = {clampInt(code), clampInt(second) < 0 ? 0 : clampInt(second), mask};
        }
        return true;
    }
    // The value is divided by 60 before it is stored: 30 in the file becomes 0.5.
    case 10: etat_.blockTime = NumberOr0() / 60.0f; return true;
    // Recognised without effect; the entry keeps the keyword from being reported as unknown.
    case 20: return true;
    // Clamping to one thousand million either way keeps the cast inside 32 bits; the next modes do
    // the same.
    case 21: etat_.circularMode = static_cast<std::int32_t>(std::fmax(-1e9f, std::fmin(NumberOr0(), 1e9f))); return true;
    case 33: etat_.optimumMode = static_cast<std::int32_t>(std::fmax(-1e9f, std::fmin(NumberOr0(), 1e9f))); return true;
    case 22: initial.rtcp = static_cast<std::int32_t>(std::fmax(-1e9f, std::fmin(NumberOr0(), 1e9f))); return true;
    case 34: for (float& c : etat_.compensation) c = NumberOr0(); return true;
    case 23: case 24: case 25: {
        char token[kKitFieldSize];
        Token(token);
        const std::int32_t slot = AxisWordSlot(token);
        if (slot < 0) return true;
        const float v = NumberOr0();
        (found == 23 ? etat_.maxFeed : found == 24 ? etat_.limit0.max : etat_.limit0.min)[slot] = v;
        return true;
    }
    case 26: case 27: case 28: return AxisLine(kAxeRotary);
    case 31: case 35: case 36: return AxisLine(kAxeLinear);
    case 37: return BedLine();
    case 40: return LinkLine();
    case 41: case 42: case 43: return AttachLine(found);
    case 46: {
        char token[kKitFieldSize];
        Token(token);
        // Pairs the message number of each machine word with its machine type. A word that matches
        // none leaves the type unchanged.
        static const std::int32_t kinds[][2] = {{47, kMachineMill}, {48, kMachineLathe}, {49, kMachineRobot1},
                                                {50, kMachineRobot2}, {51, kMachineRobot3}};
        for (const auto& k : kinds)
            if (MsgWordMatches(token, 6, k[0])) etat_.machine = k[1];
        return true;
    }
    case 55: {
        char token[kKitFieldSize];
        if (Token(token) == 0) return true;
        if (DeclareNumericWord(token, 132, 6) != 0) {
            char text[kKitMessageSize];
            std::snprintf(text, sizeof text, "%s : %.200s", MsgText(6, 14), token);
            return Fail(text);
        }
        return true;
    }
    case 52: {
        // Takes values slot by slot and stops at the first one missing, leaving the later slots
        // alone. The value also becomes the reference of elements already present with that
        // coordinate, so this line belongs after the axis lines.
        for (int s = 0; s < kAxisSlots; ++s) {
            float v = 0;
            if (!Number(v)) break;
            initial.xyzabc[s] = v;
            for (std::int32_t a = 0; a < etat_.axisCount; ++a)
                if (etat_.axes[a].coordinate == s) etat_.axes[a].reference = v;
        }
        return true;
    }
    case 54: {
        // Origins beyond the table are ignored rather than refused.
        if (origins_ >= kOrigins) return true;
        const float kind = NumberOr0();
        const float standard = NumberOr0();
        ORIGIN& origin = initial.origins[origins_];
        if (kind == 1.0f || kind == 2.0f) {
            origin.kind = static_cast<std::int32_t>(kind);
            // A standard value whose whole part is not 0 makes this origin the starting one for
            // its kind; when several claim it, the last wins.
            if (std::trunc(standard) != 0) (origin.kind == 1 ? initial.ofstno1 : initial.ofstno2) = origins_;
        }
        char name[kKitFieldSize];
        Token(name);
        std::snprintf(origin.name, sizeof origin.name, "%.19s", name);
        for (float& o : origin.offsets) o = NumberOr0();
        ++origins_;
        return true;
    }
    case 53: return CollisionLine();
    default: {
        char text[kKitMessageSize];
        std::snprintf(text, sizeof text, "%s : %.200s", MsgText(6, 19), keyword);
        // An unknown keyword is reported, but reading goes on, unlike a faulty line in a known
        // section.
        KitReportError(text);
        return true;
    }
    }
}

std::int32_t ReadForContext(std::int32_t context, const char* path) {
    if (context < 0 || context >= kKitContexts) return -1;
    return ControlFileRead(path, KitEtats[context]);
}

}  // namespace

// Returns null for an index outside the table limits or when memory runs out. The first call
// allocates at least ten records, so a record that is returned may still be undefined; test its
// defined field.
FORMAT* FormatGet(std::int32_t index) {
    const std::int32_t count = KitFormatCount;
    FORMAT* f = GrowTable<FORMAT>(KitFormats, KitFormatCount, index, 10, kMaxFormatIndex, 12, &ClearFormatAt);
    // A grown table has moved.
    if (KitFormatCount != count) ControlFileTablesChanged();
    return f;
}

CODE* CodeGet(std::int32_t index) {
    const std::int32_t count = KitCodeCount;
    CODE* c = GrowTable<CODE>(KitCodes, KitCodeCount, index, 50, kMaxCodeIndex, 15, &ClearCode);
    if (KitCodeCount != count) ControlFileTablesChanged();
    return c;
}

// Empties the records but keeps the tables allocated at their size, so a count above 0 does not
// mean that something is defined.
void ControlFileResetTables() {
    ControlFileTablesChanged();
    for (std::int32_t i = 0; i < KitFormatCount; ++i) ClearFormat(KitFormats[i]);
    for (std::int32_t i = 0; i < KitCodeCount; ++i) ClearCode(KitCodes[i], i);
    std::memset(&KitPost, 0, sizeof KitPost);
    // Code 0 is a possible function code, so after the zero fill unset functions must be marked
    // with -1.
    for (int i = 0; i < kFunctionSlots; ++i) {
        KitPost.g[i].code = -1;
        KitPost.m[i].code = -1;
    }
}

// Returns 0 on success and 1 after reporting a failure. The tables are cleared before the file is
// opened, so an unreadable file leaves them empty while etat is untouched. The reader adds to what
// etat already holds, so the caller should pass a freshly initialised state.
std::int32_t ControlFileRead(const char* path, ETAT& etat) {
    ControlFileResetTables();
    std::vector<std::uint8_t> bytes;
    const std::string resolved = KitResolvePath(path);
    if (platform::ReadWholeFile(resolved, kControlFileMaxBytes, bytes) != platform::OpenStatus::Ok) {
        char name[kKitMessageSize];
        std::snprintf(name, sizeof name, "%s", path);
        KitFatalError(MsgFormatText(6, 2, name));
        return 1;
    }
    Reader reader(etat);
    if (reader.Run(bytes)) {
        // The tool points of the initial state follow from its axis values on this machine.
        const std::int32_t saved = KitCurrentContext;
        // KinForwardTransform is not told which machine to use, so the context owning this state
        // is made current for the call and put back afterwards.
        for (std::int32_t c = 0; c < kKitContexts; ++c)
            if (&KitEtats[c] == &etat) KitCurrentContext = c;
        KinForwardTransform(etat.initial.xyzabc, etat.initial.pts);
        KitCurrentContext = saved;
        return 0;
    }
    KitFatalError(reader.Failure().c_str());
    ControlFileResetTables();
    // The refused file leaves nothing behind: the machine goes back to its defaults.
    for (std::int32_t c = 0; c < kKitContexts; ++c)
        if (&KitEtats[c] == &etat) EtatInit(c, nullptr);
    return 1;
}

void FormatNumber(const FORMAT& format, char* out, double v) {
    out[0] = '\0';
    if (format.defined == 0) return;
    const double scaled = v * format.scale;
    // A value beyond what the digits can hold writes the largest that fits instead of overflowing.
    const double limit = 9.0e18;
    const double clamped = std::isfinite(scaled) ? std::fmax(-limit, std::fmin(scaled, limit)) : 0.0;
    auto n = static_cast<long long>(clamped);
    // The cast cuts towards zero, so the remainder decides the rounding. An exact half is dropped:
    // with scale 1, 2.5 gives 2 and -2.5 gives -2.
    const double f = clamped - static_cast<double>(n);
    if (f > 0.5) ++n;
    else if (f < -0.5) --n;
    std::string text;
    // The sign comes from the rounded number, so -0.0004 with three decimals counts as 0 and gets
    // no minus.
    if (format.forceSign != 0) text += n >= 0 ? '+' : '-';
    else if (n < 0) text += '-';
    // A format without digits writes at most the sign.
    if (format.integerDigits == 0 && format.decimals == 0) {
        std::snprintf(out, 64, "%s", text.c_str());
        return;
    }
    // The magnitude is formed in unsigned arithmetic, so that splitting it by the scale works the
    // same for both signs.
    const unsigned long long m = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    const auto scale = static_cast<unsigned long long>(format.scale > 0 ? format.scale : 1);
    char digits[32];
    std::snprintf(digits, sizeof digits, "%llu", m / scale);
    // Pads the whole part up to integerDigits: 12 with four digits becomes 0012. A longer number
    // is not cut.
    if (format.leadingZeros != 0)
        for (int pad = static_cast<int>(std::strlen(digits)); pad < format.integerDigits && pad < 20; ++pad) text += '0';
    text += digits;
    const unsigned long long r = m % scale;
    if (r == 0) {
        // A whole value ends here under a negative point mode, which writes the decimal sign only
        // when decimals follow: 5 gives 5 with mode -1 but keeps its sign as 5. with mode 1.
        if (format.pointMode < 0 || (m == 0 && format.pointMode == 0 && format.keepTrailingZeros == 0)) {
            std::snprintf(out, 64, "%s", text.c_str());
            return;
        }
    }
    if (format.pointMode == 1 || format.pointMode == -1) text += '.';
    else if (format.pointMode == 2 || format.pointMode == -2) text += ',';
    if (format.decimals != 0) {
        // The remainder is padded to the number of decimals; 46 with three decimals must be
        // written 046, or 0.046 would become 0.46.
        std::snprintf(digits, sizeof digits, "%0*llu", format.decimals, r);
        text += digits;
        if (format.keepTrailingZeros == 0) {
            int removed = 0;
            // Counting the removed zeros keeps the loop within the decimals, so zeros of the whole
            // part survive even when no decimal sign stands between them.
            while (removed < format.decimals && !text.empty() && text.back() == '0') {
                text.pop_back();
                ++removed;
            }
        }
    }
    std::snprintf(out, 64, "%s", text.c_str());
}

void ControlFileRegisterServices() {
    // Starts from the current set and replaces one entry, so services registered by others stay in
    // place.
    KitServices services = CurrentKitServices();
    services.controlFileRead = &ReadForContext;
    SetKitServices(services);
}

}  // namespace control::sim
