#include "control/core/IsoConverter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "control/core/FileLoad.h"
#include "control/core/IsoArcBound.h"
#include "control/core/IsoLineBlock.h"
#include "control/core/IsoLineTokens.h"
#include "control/core/IsoNumberForm.h"
#include "control/core/NcErrors.h"
#include "control/core/PcbFile.h"
#include "control/core/TextFields.h"
#include "platform/base/Paths.h"

namespace control {

namespace {

// Texts of the report and of the text records, in Windows-1252 like every stored text.
constexpr char kReportHeader[] = "Conversion ISO -> PCB du fichier %s :\r\n\r\n";
constexpr char kReportEntry[] = "Ligne %i : %.*s\r\n  --> %s\r\n";
constexpr char kReportSummary[] = "\r\nConversion ISO -> PCB : %i remarque(s), %i erreur(s).\r\n";
constexpr char kIgnoredPrefix[] = "[ Commande ISO \"";
constexpr char kIgnoredSuffix[] = "\" ignor\xE9" "e. ]";
constexpr char kRemarkIgnored[] = "Commande ignor\xE9" "e : \"%s\".";
constexpr char kRemarkIgnoredRest[] = "Commande(s) ignor\xE9" "e(s) : \"%s\".";
constexpr char kRemarkPercentEnd[] = "Commande \"%s\" trait\xE9" "e comme fin de programme";
constexpr char kTextPercentEnd[] = "%s (trait\xE9" "e comme fin de programme)";
constexpr char kTextDrilling[] = "G%s...G80 (cycle de per\xE7" "age)";
constexpr char kRemarkDrilling[] = "Commandes ignor\xE9" "es : G%s \xE0 G80";
constexpr char kRemarkNoNumber[] = "Axe %s sans valeur num\xE9rique : axe ignor\xE9.";
constexpr char kRemarkMachineZ[] =
    "G53 sur Z seul trait\xE9 comme une prise d'origine de Z (remont\xE9" "e en haut de course).";
constexpr char kErrorMachineAxes[] =
    "G53 ailleurs qu'\xE0 l'origine machine (%s) : d\xE9placement en coordonn\xE9" "es machine non "
    "converti.";
constexpr char kErrorMachineOtherAxis[] =
    "G53 avec %s : seuls X, Y et Z ont une origine machine o\xF9 se garer, d\xE9placement en "
    "coordonn\xE9" "es machine non converti.";
constexpr char kErrorNoMotion[] =
    "Axes sans mode de d\xE9placement : G80 a annul\xE9 le mode G0 \xE0 G3 et la ligne n'en donne "
    "aucun, ligne non convertie.";
constexpr char kRemarkCentresIncremental[] =
    "Centres d'arc I, J lus relatifs au point de d\xE9part : seule lecture o\xF9 d\xE9part et "
    "arriv\xE9" "e sont \xE0 \xE9gale distance du centre.";
constexpr char kRemarkCentresAbsolute[] =
    "Centres d'arc I, J lus absolus : seule lecture o\xF9 d\xE9part et arriv\xE9" "e sont \xE0 "
    "\xE9gale distance du centre.";
constexpr char kErrorArcRadius[] =
    "Arc : d\xE9part et arriv\xE9" "e ne sont pas \xE0 \xE9gale distance du centre (\xE9" "cart "
    "%.4f mm) : d\xE9placement non converti.";
constexpr char kErrorArcOffPlaneWord[] =
    "Arc G2/G3 : %s, mot hors du plan de l'arc : d\xE9placement non converti.";
constexpr char kRemarkCentresBoth[] =
    "Centres d'arc I, J lus relatifs au point de d\xE9part : les deux lectures conviennent et le "
    "programme n'en a encore montr\xE9 aucune.";
constexpr char kRemarkCentreDeclared[] =
    "Arc : d\xE9part et arriv\xE9" "e ne sont pas \xE0 \xE9gale distance du centre lu selon "
    "G90.1/G91.1.";
constexpr char kErrorArcNoCentre[] =
    "Arc G2/G3 sans centre (I, J, K ou R) : d\xE9placement non converti.";
constexpr char kRemarkArcOffPlane[] =
    "Arcs hors du plan XY (G18/G19) \xE9" "crits en segments droits.";
constexpr char kErrorArcRadiusClosed[] =
    "Arc G2/G3 par R revenant \xE0 son d\xE9part : cercle non d\xE9" "fini, d\xE9placement non "
    "converti.";
constexpr char kErrorInverseTime[] =
    "Avance en inverse du temps (G93) : les avances de la machine sont en mm/min, programme "
    "non converti.";
constexpr char kRemarkLiftWithoutZ[] =
    "Mont\xE9" "e/descente de 5 mm non ins\xE9r\xE9" "e tant que Z n'a pas de valeur dans le "
    "programme.";
constexpr char kRemarkToolLength[] =
    "Correction de longueur d'outil (G43/G44/G49) non appliqu\xE9" "e : les axes de la ligne "
    "sont un d\xE9placement.";
constexpr char kErrorPerRevolution[] =
    "Avance par tour (G95) : les avances de la machine sont en mm/min, programme non converti.";
constexpr char kErrorUnsupportedG[] =
    "Commande \"%s\" (rotation, facteur d'\xE9" "chelle, miroir ou appel de macro) non ex\xE9" "cutable : "
    "programme non converti.";
constexpr char kErrorDwellAxis[] =
    "Temporisation G4 avec l'axe %s : une temporisation ne d\xE9place pas la machine, ligne non "
    "convertie.";
constexpr char kErrorDwellLength[] =
    "Temporisation G4 n\xE9gative, de plus de 24 heures ou illisible : ligne non convertie.";
constexpr char kErrorArcZeroRadius[] =
    "Arc G2/G3 de rayon nul (centre sur le point de d\xE9part) : d\xE9placement non converti.";
constexpr char kErrorArcRadiusOther[] =
    "Arc G2/G3 : R %.4f d\xE9" "crit un autre arc que le centre I, J (rayon %.4f mm) : "
    "d\xE9placement non converti.";
constexpr char kErrorArcRadiusShort[] =
    "Arc G2/G3 : R %.4f plus court que la moiti\xE9 de la corde (%.4f mm) : d\xE9placement non "
    "converti.";
constexpr char kErrorNumberForm[] =
    "Nombre \"%s\" non \xE9" "crit en d\xE9" "cimal simple (exposant ou caract\xE8res en trop) : "
    "ligne non convertie.";
constexpr char kErrorNoFeed[] =
    "D\xE9placement en avance (G1, G2, G3) sans avance : F0 ou aucun F avant lui, ligne non "
    "convertie.";
constexpr char kErrorSubprogramCall[] =
    "Appel de sous-programme \"%s\" : le convertisseur n'ex\xE9" "cute pas de sous-programme, "
    "programme non converti.";
constexpr char kErrorWordByte[] =
    "Octet de code %s dans le mot \"%s\" : un mot ne s'\xE9" "crit qu'avec sa lettre, un signe, "
    "des chiffres, un point et des blancs, ligne non convertie.";
constexpr char kRemarkLongDwell[] =
    "Temporisation de %s s, plus d'une minute : v\xE9rifier que P n'est pas en millisecondes.";
constexpr char kRemarkMachinePark[] =
    "G53 aux valeurs 0 trait\xE9 comme une prise d'origine des axes nomm\xE9s (Z remont\xE9 "
    "en haut de course d'abord).";
constexpr char kRemarkCommentOpen[] =
    "Commentaire non ferm\xE9 sur sa ligne : les lignes suivantes sont lues comme commentaire "
    "jusqu'\xE0 sa parenth\xE8se fermante.";
constexpr char kLiftComment[] = "(Montee/descente Kirv_Pilot)";
// The longest dwell written (seconds): a longer one is no dwell a program means.
constexpr double kLongestDwell = 86400.0;

constexpr size_t kLineCapacity = 2000;     // the longest line holds capacity - 2 characters
// The report's line for a line longer than the reader holds, naming its own limit.
std::string LineTooLongText() {
    return "Ligne de plus de " + std::to_string(kLineCapacity - 2) + " caract\xE8res : programme non converti.";
}
constexpr size_t kShownLongLine = 80;      // characters of a line too long shown in the report
constexpr size_t kMaxNumberText = 63;      // characters of a number that are converted
constexpr float kModalUnset = 100000.0f;
// The PCB bytes are written out once they pass this size, in one system call each (the PCB file
// has no buffer of its own): a system call costs microseconds, so a program of megabytes
// written in small pieces pays for many. Their room is kept from one conversion to the next
// (see KeptRoom) with space for the records of the longest line beyond this size, so that it
// never grows, nor is mapped and faulted in afresh at each conversion.
constexpr size_t kPcbFlushBytes = 256 * 1024;
constexpr size_t kPcbRoomBytes = kPcbFlushBytes + 64 * 1024;
// Below this gap (mm) a centre read as G90.1 or G91.1 says fits its arc without a remark.
constexpr double kCentreRemarkTolerance = 0.001;
constexpr double kCentreRemarkRelTolerance = 1e-6;
constexpr double kMmPerInch = 25.4;
// Largest distance (mm) between an arc outside the XY plane and the straight moves written for it.
constexpr double kChordTolerance = 0.01;

// Axes that carry a programmed position, in the order of the section rules.
constexpr PcbAxis kPositionAxes[9] = {PcbX, PcbY, PcbZ, PcbA, PcbB, PcbC, PcbU, PcbV, PcbW};

constexpr bool IsPositionAxis(int a) { return a != PcbR && a < PcbI; }
// The position axes as bits (bit a: axis a).
constexpr uint32_t kPositionAxisBits = [] {
    uint32_t bits = 0;
    for (int a = 0; a < PcbAxisCount; ++a) bits |= IsPositionAxis(a) ? 1u << a : 0u;
    return bits;
}();

// Character classes of the line reader and of the word scanner.
struct CharTables {
    int8_t axis[256];         // the axis of an ISO axis letter (T is a word of its own), or -1
    bool number[256];         // 0-9, "+", "-", "." and the decimal comma ","
    bool wordLetter[256];     // a letter read as a word with its number (see IsWordLetter)
    // Outside remarks: 0 dropped (blank, TAB), 1 decided byte by byte (a line end, "(", ";", or
    // a byte no word may hold: dropped), else kept as is.
    uint8_t lineChar[256];
};

constexpr CharTables MakeCharTables() {
    CharTables t{};
    constexpr char kAxes[] = "XYZABCRUVWIJKT";  // PcbAxis order; T is not an axis word
    for (int c = 0; c < 256; ++c) {
        t.axis[c] = -1;
        t.number[c] = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ',';
        if (c > ' ' && c <= 0x7E) t.lineChar[c] = uint8_t(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    for (int a = 0; a < PcbT; ++a) t.axis[uint8_t(kAxes[a])] = int8_t(a);
    for (const char* w = "FTGMNSDEHLPQ:%(XYZABCRUVWIJK"; *w; ++w) t.wordLetter[uint8_t(*w)] = true;
    t.lineChar[uint8_t('\r')] = t.lineChar[uint8_t('\n')] = t.lineChar[uint8_t('(')] = 1;
    t.lineChar[uint8_t(';')] = 1;
    for (int c = 0; c < 256; ++c)
        if (IsoWordForbidden(char(c)) && c != '\r' && c != '\n') t.lineChar[c] = 1;
    return t;
}
constexpr CharTables kChars = MakeCharTables();

int AxisOfLetter(char c) { return kChars.axis[uint8_t(c)]; }
bool IsNumberChar(char c) { return kChars.number[uint8_t(c)]; }
// Letters whose word the converter reads with its number; any other letter makes the rest of
// the line one ignored command.
bool IsWordLetter(char c) { return kChars.wordLetter[uint8_t(c)]; }

float ToFloat(double v) {
    if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::max();
    if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::max();
    return float(v);
}
// Truncation towards zero, kept inside the target's range.
int TruncInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return int(v);
}
uint16_t TruncU16(double v) {
    const int i = TruncInt(v);
    return uint16_t(std::clamp(i, 0, 65535));
}

std::string Format(const char* fmt, std::string_view a) {
    std::string s(a);
    const int n = std::snprintf(nullptr, 0, fmt, s.c_str());
    std::string out(size_t(std::max(n, 0)), '\0');
    std::snprintf(out.data(), out.size() + 1, fmt, s.c_str());
    return out;
}

// How a G word is handled.
enum class GKind {
    Motion,   // G0 to G3
    Known,    // a code the converter carries out (G53 and the cycles apart)
    Cycle,    // a canned cycle: its axis words are the holes' data
    Machine,  // G53: a position in machine coordinates
    Ignored,  // a setting that takes no axis words: those of its line move in the modal motion
    Command,  // an ignored command whose arguments are the axis words of its line
    ToolLength,  // G43, G44, G49: the offset is not applied, the axis words still move
    Refused,  // a code whose effect the machine cannot carry out and whose axis words are its
              // data (rotation, scaling, mirror, macro calls): the program is refused there
};

// G numbers match exactly: G1.5 is not G1. The decimal codes understood are G90.1 and G91.1.
GKind ClassifyG(bool hasNumber, double g) {
    if (!hasNumber) return GKind::Ignored;
    // The motion words first: on nearly every line.
    if (g == 0 || g == 1 || g == 2 || g == 3) return GKind::Motion;
    if (g == 90.1 || g == 91.1) return GKind::Known;
    // Mirror (G51.1), macro calls (G65.1, G66.1), tilted planes and rotations (G68.1, G68.2).
    if (g == 51.1 || g == 66.1 || g == 68.1 || g == 68.2) return GKind::Refused;
    if (g != std::trunc(g)) return GKind::Command;  // G2.2, G38.2, G92.1 ...
    switch (TruncInt(g)) {
    case 0: case 1: case 2: case 3: return GKind::Motion;
    case 4: case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 52: case 80: case 90:
    case 91: case 93: case 94: case 95:
        return GKind::Known;
    // Canned cycles: their blocks are skipped up to G80 or a motion word.
    case 73: case 74: case 76: case 81: case 82: case 83: case 84: case 85: case 86: case 87: case 88: case 89:
        return GKind::Cycle;
    case 53: return GKind::Machine;
    // Scaling, macro calls (one-shot and modal), coordinate rotation.
    case 51: case 65: case 66: case 68: return GKind::Refused;
    case 43: case 44: case 49: return GKind::ToolLength;
    // Splines, data setting, reference-point returns, threading, probing, the lathe cycles and
    // coordinate setting: their axis words are values or intermediate points, never the end
    // of a move.
    case 5: case 10: case 28: case 30: case 33: case 38: case 70: case 71: case 72: case 75: case 92:
        return GKind::Command;
    default: return GKind::Ignored;
    }
}

// Where a line that goes on with a comment left open on a line before closes it: the index of
// the ")" that matches no "(" of its own (a complete "(...)" met first is a comment nested in
// it), or `len` when the line leaves it open.
size_t OpenCommentEnd(const char* s, size_t i, size_t len) {
    int depth = 0;
    for (; i < len; ++i) {
        if (s[i] == '(') ++depth;
        else if (s[i] == ')' && depth-- == 0) return i;
    }
    return len;
}

// Sixteen bytes of a line at once: the SSE2 reading where the processor has it, else the
// portable one (both always built: the tests hold them to the same answers).
inline IsoLineBlock ReadLineBlock(const uint8_t* p, char* upper) {
#if defined(__SSE2__)
    return IsoReadLineBlockSse2(p, upper);
#else
    return IsoReadLineBlockPortable(p, upper);
#endif
}

// Appends the bytes of upper[0, count) that are no blanks at out[n]; returns the new length.
// Reads up to upper[count + 15] and writes up to 16 bytes past the new length.
size_t StoreBlockBytes(const char* upper, uint32_t blanks, unsigned count, char* out, size_t n) {
    unsigned from = 0;
    for (blanks &= (1u << count) - 1;; blanks &= blanks - 1) {
        const unsigned to = blanks ? unsigned(std::countr_zero(blanks)) : count;
        std::memcpy(out + n, upper + from, 16);
        n += to - from;
        from = to + 1;
        if (!blanks) break;
    }
    return n;
}

// The axes a block names, one bit each (bit a: axis a): set, copied and looked at as a whole
// on every line.
class AxisSet {
public:
    bool operator[](int a) const { return (bits_ >> a) & 1u; }
    void Add(int a) { bits_ |= 1u << a; }
    void Drop(int a) { bits_ &= ~(1u << a); }
    void Clear() { bits_ = 0; }
    uint32_t Bits() const { return bits_; }

private:
    uint32_t bits_ = 0;
};

struct IsoBlock {
    AxisSet present;
    std::array<float, PcbAxisCount> value{};
    int kind = 0;             // 0 rapid, 1 feed, 2 clockwise arc, 3 counter-clockwise arc
    double feed = 0;          // pending block only
    bool feedChanged = false; // pending block only
    // The axes of its record: X to W for a move, X to K for an arc.
    uint32_t RecordAxes() const {
        constexpr uint32_t kArcAxes = (2u << PcbK) - 1;
        return present.Bits() & (kind == 2 || kind == 3 ? kArcAxes : kPositionAxisBits);
    }
};

// Room for the ISO bytes or the PCB bytes, kept from one conversion to the next. A buffer of
// hundreds of kilobytes or megabytes taken afresh has every page of it faulted in again: the C
// library maps such a block on its own and gives it back at the end, then grows its heap for the
// next one, and gives the top of its heap back at each conversion of a small program. A process
// converts programs one after another (the control program, each in a worker thread of its
// own), so the room of the last one serves the next; past kKeptBytes it goes back to the system.
class KeptRoom {
public:
    static constexpr size_t kKeptBytes = size_t(32) << 20;
    std::vector<uint8_t> Take() {
        const std::lock_guard<std::mutex> lock(m_);
        return std::exchange(room_, {});
    }
    void Give(std::vector<uint8_t>&& bytes) {
        if (bytes.capacity() > kKeptBytes) return;
        bytes.clear();
        const std::lock_guard<std::mutex> lock(m_);
        if (bytes.capacity() > room_.capacity()) room_ = std::move(bytes);
    }

private:
    std::mutex m_;
    std::vector<uint8_t> room_;
};

constinit KeptRoom keptIso, keptPcb;

std::vector<uint8_t> TakePcbRoom() {
    std::vector<uint8_t> room = keptPcb.Take();
    room.reserve(kPcbRoomBytes);
    return room;
}

class IsoConverter {
public:
    IsoConverter(float unit, const IsoConversionSettings& s, const WaitProgress& progress)
        : unit_(unit), s_(s), progress_(progress), w_(TakePcbRoom()), in_(keptIso.Take()) {}
    ~IsoConverter() {
        keptIso.Give(std::move(in_));
        keptPcb.Give(w_.TakeBytes());
    }
    IsoConverter(const IsoConverter&) = delete;
    IsoConverter& operator=(const IsoConverter&) = delete;

    int Run(const std::string& isoPath, const std::string& pcbPath, platform::OpenStatus* readRefusal);

private:
    // Output.
    PcbWriter& W() { return w_; }
    // Writes out the PCB bytes made so far: all of them, or once they pass kPcbFlushBytes.
    int FlushPcb(bool all) {
        if (pcbFailed_) return NcErrFileWrite;
        if (!all && w_.Size() < kPcbFlushBytes) return 0;
        return WritePcbBytes();
    }
    int WritePcbBytes();
    int LogEntry(int line, std::string_view lineText, std::string_view text);
    int LogRemark(std::string_view text) {
        ++remarks_;
        return LogEntry(lineNo_, ShownLine(), text);
    }
    int LogError(int line, std::string_view lineText, std::string_view text) {
        ++errors_;
        const int err = LogEntry(line, lineText, text);
        return err ? err : NcErrImportFile;
    }
    void WriteText(std::string_view text) { W().Text(text); }
    void WriteIgnoredText(std::string_view text);
    void WriteLabel() { W().Label(blockNo_, subBlock_); }
    int WriteDwell() { return dwellPending_ ? WritePendingDwell() : 0; }
    int WritePendingDwell();
    int DwellWords();
    void WriteFeed(bool pending);
    void WriteBlockMove(bool pending);
    void ClosePending();
    void ShiftBlock();
    void ResetModal() {
        modalLast_.fill(kModalUnset);
        moved_ = false;
    }
    void RequestLift() {
        // A lift already being produced runs to its end.
        if (lift_ == 0) lift_ = -1;
    }

    // Input.
    std::string_view Line() const { return {line_.data(), len_}; }
    // The line as the program wrote it, for the report: its words may have been put in the
    // order they take effect.
    std::string_view ShownLine() const {
        if (!shown_.empty()) return shown_;
        return wordsOrdered_ ? std::string_view(written_.data(), len_) : Line();
    }
    // Once per line, from the loop of the conversion alone: inlined there.
    [[gnu::always_inline]] inline void TokenizeLine();
    std::span<IsoLineToken> Tokens() { return {tokens_.data(), tokenCount_}; }
    void OrderWords();
    int CheckNumbers(bool inComment) {
        // Most lines hold no number to look at again.
        return numbersRaw_ || notPlain_ >= 0 ? CheckNumberForms(inComment) : 0;
    }
    int CheckNumberForms(bool inComment);
    int CheckWordBytes();
    int MachineWord(double n);
    [[gnu::always_inline]] inline int ReadTextLine();
    void SetLine(std::string_view text);
    void ClassifyLine();
    void ApplyModalSetting(double g);
    bool ScanNumber(double& value) {
        // The line's reading has it: the words are carried out in the order of their tokens,
        // and nearly always the next token is the number at the read position.
        if (token_ < tokenCount_) {
            const IsoLineToken& t = tokens_[token_];
            if (t.number == rp_ && t.kind == IsoLineToken::kWord) {
                ++token_;
                value = t.value;
                rp_ = t.to;
                return t.has;
            }
        }
        return FindNumber(value);
    }
    bool FindNumber(double& value);
    int ParseAxisWords(bool store);
    int ProcessWord();
    int ProcessGWord(size_t wordStart);
    int SkipCycle();
    int ResolveArcCentre(const int axes[4], const std::array<float, PcbAxisCount>& start,
                         double& c0, double& c1);
    int EmitMove(int m);
    int IgnoreWord(char letter, double number);
    int IgnoreText(std::string_view word);
    int SpindleWord(double m);
    void SpeedWord(double n);
    int ResolvePlaneArc(int kind, const std::array<float, PcbAxisCount>& start);
    // The largest gap (mm of the PCB program) between an arc's radii at its two ends, and
    // between the radius R and that of its centre words, for an arc of radius r: beyond it the
    // move would end with a jump off its circle. A reading of the centre fits the arc within
    // the same bound, so that a rounding never decides the reading.
    double ArcBound(double r) const {
        const double scale = std::fabs(double(unit_));
        return IsoArcRadiusBound(r * scale, inch_ && !ownLine_);
    }

    float unit_;
    const IsoConversionSettings& s_;
    const WaitProgress& progress_;
    PcbWriter w_;
    std::FILE* pcb_ = nullptr;
    std::FILE* log_ = nullptr;
    bool pcbFailed_ = false;

    std::vector<uint8_t> in_;
    size_t inPos_ = 0;
    std::array<char, kLineCapacity + 16> line_{};  // room for sixteen-byte stores past the end
    size_t len_ = 0;
    size_t rp_ = 0;
    int lineNo_ = 0;
    bool lineHasG_ = false;    // the line's reading holds a G word
    bool claimAxes_ = false;   // the line's axis words are arguments of an ignored command
    bool endsCycle_ = false;   // the line holds G80 or a motion word
    bool inverseTime_ = false; // the line holds G93
    bool perRevolution_ = false;  // the line holds G95
    bool dwellLine_ = false;   // the line holds G4: its X, P or F word is the dwell
    std::string refusedG_;     // a code of the line the machine cannot carry out, as written
    // Bytes no word may hold, dropped from the line read right after a word's letter or digits:
    // where the next byte kept stands, and the byte.
    struct WordByte {
        uint32_t at;
        uint8_t byte;
    };
    std::vector<WordByte> wordBytes_;
    bool dwellMotion_ = false; // the line holds G4 and a motion word: P is the dwell, before it
    // The line as written, when a comma made a point.
    std::string shown_;
    // The line's reading (TokenizeLine): at most one token per character, and one more.
    std::array<IsoLineToken, kLineCapacity + 1> tokens_{};
    size_t tokenCount_ = 0;
    size_t token_ = 0;  // the next token whose number is read
    bool numbersRaw_ = false;  // the line's numbers are checked in the program's bytes
    int notPlain_ = -1;        // the first word whose number is no plain decimal, or -1
    size_t orderedWords_ = 0;  // the tokens put in order: the words and remarks before the tail
    bool wordsMoved_ = false;  // the words are not written in their order of execution
    // The line as written when its words were put in order (wordsOrdered_), and the tokens of
    // a long line in their new order: kept from line to line, so that ordering allocates
    // nothing.
    bool wordsOrdered_ = false;
    std::array<char, kLineCapacity + 16> written_;
    std::vector<IsoLineToken> orderedTokens_;
    size_t rawStart_ = 0;      // where the line read last starts in the ISO file

    IsoBlock cur_, pend_;
    std::array<float, PcbAxisCount> modalLast_{};
    // Absolute position of each axis, the base of incremental values. Kept apart from the
    // modal values, which a modal reset sets to an unreachable value.
    std::array<float, PcbAxisCount> base_{};
    bool moved_ = false;
    // The motion mode: 0 to 3, kNoMotion after G80.
    static constexpr int kNoMotion = -1;
    int modalMotion_ = 1, prevModalMotion_ = 1, lineMotion_ = 0;
    double feed_ = 0;
    // No feed is in force for a feed move: none given yet, or the last F was 0 (G94 leaves the
    // feed given before it to the machine).
    bool noFeed_ = true;
    bool feedChanged_ = false;
    double dwell_ = 0;
    bool dwellPending_ = false;
    bool dwellFromF_ = false;     // the line gave the dwell with F
    bool dwellFromP_ = false;     // the line gave the dwell with P
    double dwellP_ = 0;
    bool dwellFromX_ = false;     // the line gave the dwell with X (seconds)
    double dwellX_ = 0;
    bool incremental_ = false;
    bool inch_ = false;           // G20: lengths and feeds in inches, converted to millimetres
    bool ownLine_ = false;        // a line the converter made (a lift): always in millimetres
    bool incrementalCentres_ = false;  // G91.1: I, J are offsets from the arc's start
    bool centreModeDeclared_ = false;  // the program gave G90.1 or G91.1
    bool centreReadingRemarked_ = false;
    bool bothReadingsRemarked_ = false;
    int plane_ = 17;                   // G17, G18 or G19
    bool offPlaneRemarked_ = false;
    int fileReading_ = -1;  // reading of the last arc that fitted only one: 0 absolute, 1 offsets
    bool axisSeen_ = false;
    bool sectionOpen_ = false, autoSections_ = true;
    int sectionMoves_ = 0, movesSinceBreak_ = 0;
    std::array<int, PcbAxisCount> absent_{};
    uint16_t blockNo_ = 1, subBlock_ = 0;
    int lift_ = 0;
    // Z has a value the program gave (a Z word since the start or since a homing of Z): a lift
    // moves Z only then.
    bool zSet_ = false;
    bool liftWithoutZRemarked_ = false;
    // Z stands at the top of its travel: homed and not moved since.
    bool zAtTop_ = false;
    bool liftSavedIncremental_ = false;
    int liftSavedMotion_ = 1;
    bool liftLastLine_ = false;
    bool skipping_ = false;       // inside a canned cycle, up to G80, a motion word or the end
    std::string skipCode_;  // the cycle's G number
    bool multiComment_ = false;
    bool endProgram_ = false;
    bool eol_ = false;
    int programNumber_ = 0;
    double blockN_ = 0, prevN_ = 0;
    int remarks_ = 0, errors_ = 0;
};

int IsoConverter::WritePcbBytes() {
    const std::vector<uint8_t>& bytes = w_.Bytes();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), pcb_) != bytes.size()) {
        pcbFailed_ = true;
        return NcErrFileWrite;
    }
    w_.Clear();
    return 0;
}

int IsoConverter::LogEntry(int line, std::string_view lineText, std::string_view text) {
    if (!log_) return NcErrFileAccess;
    const std::string t(text);
    if (std::fprintf(log_, kReportEntry, line, int(lineText.size()), lineText.data(), t.c_str()) < 0)
        return NcErrFileWrite;
    return 0;
}

void IsoConverter::WriteIgnoredText(std::string_view text) {
    // The whole record text must fit the length byte.
    const size_t room = 255 - (sizeof(kIgnoredPrefix) - 1) - (sizeof(kIgnoredSuffix) - 1);
    std::string t = kIgnoredPrefix;
    t.append(text.substr(0, room));
    t.append(kIgnoredSuffix);
    WriteText(t);
}

int IsoConverter::WritePendingDwell() {
    dwellPending_ = false;
    // An F word of the line gives the dwell; without one an X word, then a P word, in seconds.
    const double seconds = dwellFromF_ ? dwell_ : dwellFromX_ ? dwellX_ : dwellFromP_ ? dwellP_ : 0.0;
    if (!(seconds >= 0 && seconds <= kLongestDwell)) return LogError(lineNo_, ShownLine(), kErrorDwellLength);
    if (seconds > kIsoLongDwellSeconds) {
        // Many controls read P in milliseconds: such a program is seen before it runs.
        char text[32];
        std::snprintf(text, sizeof text, "%.10g", std::round(seconds * 1000.0) / 1000.0);
        if (const int err = LogRemark(Format(kRemarkLongDwell, text))) return err;
    }
    // The machine stops for a dwell: the move before it is written and its section closed, so
    // that no reader of the program passes over the wait inside a section.
    ClosePending();
    // Kept to the millisecond: whole seconds in seconds records of at most 255 s each, the
    // rest in one millisecond record.
    const auto ms = uint64_t(std::llround(seconds * 1000.0));
    for (uint64_t whole = ms / 1000; whole > 0;) {
        const auto n = uint8_t(std::min<uint64_t>(whole, 255));
        W().DwellSeconds(n);
        whole -= n;
    }
    if (ms % 1000 != 0) W().DwellMs(uint16_t(ms % 1000));
    return 0;
}

// The F and axis words of a dwell line: F, then X, then P give the time in seconds; any other
// axis word would move the machine during a dwell and refuses the line.
int IsoConverter::DwellWords() {
    dwellPending_ = true;
    const char* s = line_.data();
    while (rp_ < len_) {
        const char c = s[rp_];
        const int a = AxisOfLetter(c);
        if (c != 'F' && a < 0) break;
        ++rp_;
        double v;
        const bool has = ScanNumber(v);
        if (c != 'F' && a != PcbX) {
            const char letter[2] = {c, '\0'};
            return LogError(lineNo_, ShownLine(), Format(kErrorDwellAxis, letter));
        }
        if (!has) continue;
        if (c == 'F') {
            dwell_ = v;
            dwellFromF_ = true;
        } else {
            dwellX_ = v;
            dwellFromX_ = true;
        }
    }
    if (rp_ >= len_) eol_ = true;
    return 0;
}

void IsoConverter::WriteFeed(bool pending) {
    double& feed = pending ? pend_.feed : feed_;
    bool& changed = pending ? pend_.feedChanged : feedChanged_;
    if (changed && feed != 0) W().Feed(ToFloat(feed));
    changed = false;
}

void IsoConverter::WriteBlockMove(bool pending) {
    WriteFeed(pending);
    IsoBlock& b = pending ? pend_ : cur_;
    if (uint32_t axes = b.RecordAxes(); axes != 0) {
        PcbPointRecord p;
        // Nearly always millimetres as written: the factor 1 leaves every value as it is.
        const bool scaled = unit_ != 1.0f;
        for (; axes != 0; axes &= axes - 1) {
            const int a = std::countr_zero(axes);
            p.Set(PcbAxis(a), a == PcbT || !scaled ? b.value[a] : ToFloat(double(b.value[a]) * unit_));
        }
        W().Move(PcbRecordType(b.kind), p);
    }
    b.present.Clear();
}

void IsoConverter::ClosePending() {
    if (pend_.kind != 0) WriteBlockMove(true);
    if (sectionOpen_) W().EndNonStop();
    pend_.kind = 0;
    sectionOpen_ = false;
}

void IsoConverter::ShiftBlock() {
    pend_.present = cur_.present;
    pend_.value = cur_.value;
    cur_.present.Clear();
    pend_.feed = feed_;
    pend_.feedChanged = feedChanged_;
    feedChanged_ = false;
    pend_.kind = cur_.kind;
    cur_.kind = 0;
}

// One line of the ISO file: a carriage return or a line feed ends it (a CR LF or LF CR pair
// counts once);
// outside parentheses control bytes and blanks are dropped and letters upper-cased.
inline int IsoConverter::ReadTextLine() {
    rawStart_ = inPos_;
    wordBytes_.clear();
    const uint8_t* p = in_.data() + inPos_;
    const uint8_t* const end = in_.data() + in_.size();
    char* const out = line_.data();
    constexpr size_t kMaxLength = kLineCapacity - 2;
    size_t n = 0;
    int err = 0;
    bool lineEnd = false;
    if (multiComment_) {
        // A comment left open on a line before runs on up to its closing ")": its bytes are
        // kept as they are (a ";" in it is comment text, no remark of its own).
        for (int depth = 1; p < end && *p != '\r' && *p != '\n';) {
            const uint8_t b = *p++;
            depth += b == '(' ? 1 : b == ')' ? -1 : 0;
            if (n >= kMaxLength) {
                err = NcErrReceiveOverflow;
                break;
            }
            out[n++] = char(b);
            if (depth == 0) break;
        }
    }
    while (p < end && !lineEnd && !err) {
        const uint8_t* chunkEnd = end;
        if (end - p >= 16 && n + 16 <= kMaxLength) {
            // Sixteen bytes at once up to the first that needs a decision.
            char upper[32];
            const IsoLineBlock block = ReadLineBlock(p, upper);
            const unsigned plain = block.special ? unsigned(std::countr_zero(block.special)) : 16;
            n = StoreBlockBytes(upper, block.blanks, plain, out, n);
            p += plain;
            if (plain == 16) continue;
            if (*p == '\n') {
                // The usual end of a line, read here (with the CR of an LF CR pair).
                ++p;
                p += p < end && *p == '\r';
                lineEnd = true;
                break;
            }
            chunkEnd = p + 1;
        }
        // Byte by byte up to the end of the chunk: outside comments every byte is stored, and
        // kept only when it is no blank.
        while (p < chunkEnd) {
            const uint8_t c = *p++;
            const uint8_t k = kChars.lineChar[c];
            out[n] = char(k);
            n += k > 1;
            if (k != 1 && n <= kMaxLength) continue;
            if (k != 1) {
                err = NcErrReceiveOverflow;
                break;
            }
            if (c == '\r' || c == '\n') {
                // A CR LF or LF CR pair is one line end.
                if (p < end && (*p == '\r' || *p == '\n') && *p != c) ++p;
                lineEnd = true;
                break;
            }
            if (c != '(' && c != ';') {
                // A byte no word may hold, dropped; right after a word's letter or digits it is
                // looked at once the line is read, when what follows it is known.
                if (n > 0 && (IsWordLetter(out[n - 1]) || IsNumberChar(out[n - 1]))) wordBytes_.push_back({uint32_t(n), c});
                continue;
            }
            // A remark: its bytes are kept as they are up to its closing ")", or to the end of
            // the line for one opened by ";".
            int depth = c == ';' ? 1 : 0;
            --p;
            while (p < end && *p != '\r' && *p != '\n') {
                const uint8_t b = *p++;
                if (c != ';') depth += b == '(' ? 1 : b == ')' ? -1 : 0;
                if (n >= kMaxLength) {
                    err = NcErrReceiveOverflow;
                    break;
                }
                out[n++] = char(b);
                if (depth == 0) break;
            }
            break;
        }
    }
    inPos_ = size_t(p - in_.data());
    len_ = n;
    return err;
}

void IsoConverter::SetLine(std::string_view text) {
    std::memcpy(line_.data(), text.data(), text.size());
    len_ = text.size();
}

namespace {

// When the words of a line take effect, in RS274's order of execution: the block number, the
// feed mode, S, T, M6, the spindle, coolant, the dwell, plane, units and distance modes, the
// other G words with the ignored words (in their order: their arguments stay with them), F and
// the axis words (one run: one move, its feed with it), then the stops and the end of the
// program. A comment stays after the word it follows; one among F and the axis words goes after
// them, so that they stay one move.
constexpr int kRankMotion = 12, kRankMotionRemark = 13, kRankStop = 14;
// The rank of a remark that follows a word of rank `previous`.
constexpr int RemarkRank(int previous) { return previous == kRankMotion ? kRankMotionRemark : previous; }
// The rank of the letters whose rank does not depend on their number, or -1.
constexpr std::array<int8_t, 256> kLetterRank = [] {
    std::array<int8_t, 256> r{};
    for (int c = 0; c < 256; ++c) r[size_t(c)] = int8_t(kChars.axis[c] >= 0 ? kRankMotion : 11);
    r['N'] = 0;
    r['S'] = 3;
    r['T'] = 4;
    r['F'] = kRankMotion;
    r['M'] = r['P'] = r['G'] = -1;
    return r;
}();

// WordRank's ranks: 0 to kRankCount - 1 (bits of a 32-bit mask).
constexpr size_t kRankCount = kRankStop + 1;
// Lines of up to this many words and remarks are put in order by an insertion sort: fewer
// steps than a counting sort for a few words, never many for a long line.
constexpr size_t kInsertionSortWords = 16;

[[gnu::always_inline]] inline int WordRank(char letter, bool has, double v, bool dwellLine) {
    if (const int r = kLetterRank[uint8_t(letter)]; r >= 0) return r;
    // The motion words, on nearly every line.
    if (letter == 'G' && has && v >= 0 && v <= 3) return 11;
    switch (letter) {
    case 'N': return 0;
    case 'S': return 3;
    case 'T': return 4;
    case 'M':
        if (!has) return 11;
        if (v == 6) return 5;
        if (v == 3 || v == 4 || v == 5) return 6;
        if (v == 7 || v == 8 || v == 9) return 7;
        if (v == 0 || v == 1 || v == 2 || v == 30 || v == 60) return kRankStop;
        return 11;
    case 'P': return dwellLine ? 9 : 11;
    case 'G':
        if (!has) return 11;
        if (v == 93 || v == 94 || v == 95) return 2;
        if (v == 4) return 9;
        if (v == 17 || v == 18 || v == 19 || v == 20 || v == 21 || v == 90 || v == 91 || v == 90.1 ||
            v == 91.1)
            return 10;
        return 11;
    case 'F': return kRankMotion;
    default: return AxisOfLetter(letter) >= 0 ? kRankMotion : 11;
    }
}

}  // namespace

// Reads the line once into its words, numbers and remarks, from the read position: every
// check and the words' order work from this reading, and the words' numbers are taken from
// it as they are carried out.
inline void IsoConverter::TokenizeLine() {
    shown_.clear();
    wordsOrdered_ = false;
    char* s = line_.data();
    // What the checks and the order of the words ask of the reading, looked at as it is read:
    // an exponent shows as an E word right after a number, and the rest of a line that is no
    // word holds numbers of its own (then the program's bytes are read); the words before the
    // end of the line's words and their rank.
    bool raw = false, moved = false, ordering = true, dwell = false, hasP = false, hasG = false;
    int notPlain = -1, previous = 0;
    size_t ordered = 0;
    bool afterNumber = false;  // the token before is a word with a number text
    tokenCount_ = IsoTokenizeLine(
        s, rp_, len_, kMaxNumberText, tokens_.data(), [](char c) { return IsWordLetter(c); },
        [](char c) { return IsNumberChar(c); },
        [](const char* first, const char* last, double& value, const char** stop) {
            return ParseDecimal(first, last, value, stop);
        },
        // A decimal comma becomes a point in the line read; the report shows the line as written.
        [&] { shown_.assign(s, len_); },
        [&](size_t k) __attribute__((always_inline)) {
            IsoLineToken& t = tokens_[k];
            const bool word = t.kind == IsoLineToken::kWord;
            int rank = previous;
            if (word) {
                if (!t.plain && notPlain < 0) notPlain = int(k);
                const char letter = t.letter;
                rank = kLetterRank[uint8_t(letter)];
                // The letters whose rank or meaning depends on more than the letter.
                if (rank < 0 || letter == 'E') {
                    raw = raw || (letter == 'E' && afterNumber);
                    hasG = hasG || letter == 'G';
                    dwell = dwell || (letter == 'G' && t.has && t.value == 4);
                    hasP = hasP || letter == 'P';
                    rank = WordRank(letter, t.has, t.value, false);
                }
                afterNumber = t.to > t.number;
            } else {
                raw = raw || t.kind == IsoLineToken::kRest;
                afterNumber = false;
                rank = RemarkRank(previous);
            }
            if (!ordering) return;
            if (!word && t.kind != IsoLineToken::kRemark) {
                ordering = false;
                return;
            }
            t.rank = rank;
            moved = moved || rank < previous;
            previous = rank;
            ++ordered;
        });
    token_ = 0;
    lineHasG_ = hasG;
    numbersRaw_ = raw;
    notPlain_ = notPlain;
    orderedWords_ = ordered;
    wordsMoved_ = moved;
    if (dwell && hasP) {
        // On a dwell line P is the dwell's.
        wordsMoved_ = false;
        for (size_t k = 0; k < orderedWords_; ++k) {
            IsoLineToken& t = tokens_[k];
            const int previous = k > 0 ? tokens_[k - 1].rank : 0;
            t.rank = t.kind == IsoLineToken::kRemark ? RemarkRank(previous) : WordRank(t.letter, t.has, t.value, true);
            wordsMoved_ = wordsMoved_ || (k > 0 && t.rank < previous);
        }
    }
}

// Puts the words of the line in the order they take effect, whatever order they are written
// in (see WordRank). An open comment, a ";" remark, "/", "%" or a letter that makes the rest
// of the line one ignored command stays last with all that follows it. The sort is stable: an
// insertion sort of the few words of most lines, a counting sort over the ranks the line holds
// for the others; the words are then laid out in their new order from the line as written.
void IsoConverter::OrderWords() {
    if (!wordsMoved_) return;
    // With the bytes past the end of the line: words are copied sixteen bytes at a time.
    std::memcpy(written_.data(), line_.data(), len_ + 16);
    wordsOrdered_ = true;
    const size_t words = orderedWords_;
    if (words <= kInsertionSortWords) {
        for (size_t k = 1; k < words; ++k) {
            if (tokens_[k].rank >= tokens_[k - 1].rank) continue;
            const IsoLineToken t = tokens_[k];
            size_t j = k;
            for (; j > 0 && tokens_[j - 1].rank > t.rank; --j) tokens_[j] = tokens_[j - 1];
            tokens_[j] = t;
        }
    } else {
        // Per rank, the first of its tokens in the new order.
        std::array<uint32_t, kRankCount> index{};
        uint32_t ranks = 0;
        for (size_t k = 0; k < words; ++k) {
            const int r = tokens_[k].rank;
            ++index[size_t(r)];
            ranks |= 1u << r;
        }
        for (uint32_t token = 0; ranks != 0; ranks &= ranks - 1) {
            uint32_t& first = index[size_t(std::countr_zero(ranks))];
            const uint32_t count = first;
            first = token;
            token += count;
        }
        if (orderedTokens_.size() < words) orderedTokens_.resize(words);
        for (size_t k = 0; k < words; ++k) orderedTokens_[index[size_t(tokens_[k].rank)]++] = tokens_[k];
        std::copy_n(orderedTokens_.begin(), words, tokens_.begin());
    }
    // The tail stays in place: the words before it fill exactly the room they had.
    char* const line = line_.data();
    const char* const written = written_.data();
    uint32_t at = uint32_t(rp_);
    for (size_t k = 0; k < words; ++k) {
        IsoLineToken& t = tokens_[k];
        const uint32_t size = t.to - t.from;
        // The bytes copied past the word are those of the words after it, copied next, or
        // of the tail, put back below.
        std::memcpy(line + at, written + t.from, 16);
        if (size > 16) std::memcpy(line + at + 16, written + t.from + 16, size - 16);
        t.number = at + (t.number - t.from);
        t.from = at;
        t.to = at + size;
        at += size;
    }
    std::memcpy(line + at, written + at, 16);
}

// A number written in exponent form ("4.59e-17", in the program's own bytes, where the blanks
// still part a number from an E word), or a number that is not a plain decimal ("1.2.3"),
// refuses its line, naming the word: read as part of its text it would be another value.
int IsoConverter::CheckNumberForms(bool inComment) {
    const IsoLineToken* bad = notPlain_ >= 0 ? &tokens_[size_t(notPlain_)] : nullptr;
    {
        const char* text = reinterpret_cast<const char*>(in_.data());
        size_t i = rawStart_;
        const size_t end = std::min(inPos_, in_.size());
        if (inComment) i = OpenCommentEnd(text, i, end) + 1;
        int depth = 0;
        for (; i < end; ++i) {
            const char c = text[i];
            if (c == '(') ++depth;
            else if (c == ')') depth = std::max(0, depth - 1);
            else if (depth == 0 && IsoLineRemark(c)) break;
            if (depth > 0 || (!IsoDigit(c) && !IsoDecimalPoint(c))) continue;
            // A number starts here: its digits, a point and digits, then what follows them.
            const size_t from = i;
            while (i < end && IsoDigit(text[i])) ++i;
            if (i < end && IsoDecimalPoint(text[i])) ++i;
            while (i < end && IsoDigit(text[i])) ++i;
            const size_t tail = IsoNotPlainTail(text, i, end);
            if (tail > i) {
                size_t word = from;
                while (word > rawStart_ && IsNumberChar(text[word - 1])) --word;
                if (word > rawStart_) --word;  // the word's letter
                return LogError(lineNo_, ShownLine(),
                                Format(kErrorNumberForm, std::string_view(text + word, tail - word)));
            }
            --i;
        }
    }
    if (!bad) return 0;
    // The word as written: the line read before any comma became a point.
    const std::string_view written = ShownLine();
    const size_t size = std::min<size_t>(bad->to - bad->from, bad->number - bad->from + kMaxNumberText);
    return LogError(lineNo_, ShownLine(), Format(kErrorNumberForm, written.substr(bad->from, size)));
}

// A byte no word may hold inside a word (between its letter or digits and a digit, sign or
// point that goes on with it) refuses the line, naming the word: dropped, it would join two
// numbers into another one.
int IsoConverter::CheckWordBytes() {
    const char* s = line_.data();
    for (const WordByte& b : wordBytes_) {
        if (b.at >= len_ || !IsNumberChar(s[b.at])) continue;
        size_t from = b.at, to = b.at;
        while (from > 0 && IsNumberChar(s[from - 1])) --from;
        if (from > 0 && IsWordLetter(s[from - 1])) --from;
        while (to < len_ && IsNumberChar(s[to])) ++to;
        std::string text = kErrorWordByte;
        const std::string code = std::to_string(unsigned(b.byte));
        const std::string_view parts[2] = {code, std::string_view(s + from, to - from)};
        for (const std::string_view part : parts) text.replace(text.find("%s"), 2, part);
        return LogError(lineNo_, ShownLine(), text);
    }
    return 0;
}

// The modal settings of a line hold for all its words, wherever they stand on it: distances,
// plane, units and the reading of arc centres are set before its motion is made.
void IsoConverter::ApplyModalSetting(double g) {
    if (g < 17) return;  // the motion words and most others: no setting
    if (g == 90.1 || g == 91.1) {
        // The program says how its centres are meant.
        incrementalCentres_ = g == 91.1;
        centreModeDeclared_ = true;
    } else if (g == 90 || g == 91) {
        incremental_ = g == 91;
    } else if (g == 17 || g == 18 || g == 19) {
        plane_ = TruncInt(g);
    } else if ((g == 20 || g == 21) && !ownLine_) {
        inch_ = g == 20;
    }
}

// Looks at the G words of the line before its words are carried out: its modal settings are
// taken, an ignored command takes every axis word of its line, wherever it stands, and a line
// that holds G80 or a motion word ends a canned cycle.
void IsoConverter::ClassifyLine() {
    claimAxes_ = false;
    endsCycle_ = false;
    inverseTime_ = perRevolution_ = dwellLine_ = dwellMotion_ = false;
    refusedG_.clear();
    if (!lineHasG_) return;
    bool motion = false, cycle = false, command = false;
    // The words up to a letter that makes the rest of the line one ignored command ("/" too):
    // a G word there is no setting of the line.
    for (const IsoLineToken& t : Tokens()) {
        if (t.kind != IsoLineToken::kWord || t.letter != 'G') continue;
        const bool has = t.has;
        const double g = t.value;
        if (has) ApplyModalSetting(g);
        if (has && g == 80) endsCycle_ = true;
        if (has && g == 93) inverseTime_ = true;
        if (has && g == 95) perRevolution_ = true;
        if (has && g == 4) dwellLine_ = true;
        switch (ClassifyG(has, g)) {
        case GKind::Motion: motion = true; break;
        case GKind::Cycle: cycle = true; break;
        case GKind::Machine: case GKind::Command: command = true; break;
        case GKind::Refused:
            if (refusedG_.empty()) refusedG_ = "G" + std::string(Line().substr(t.number, t.to - t.number));
            break;
        case GKind::Known: case GKind::Ignored: case GKind::ToolLength: break;
        }
    }
    // G80 without a motion word cancels the motion mode: axis words need G0 to G3 again.
    if (endsCycle_ && !motion) modalMotion_ = kNoMotion;
    // A setting without a motion word leaves the axis words of its line a move in the modal
    // motion, work offsets (G54 ...) included.
    claimAxes_ = command || (cycle && !motion);
    endsCycle_ = endsCycle_ || motion;
    // G4 beside a motion word: P is the dwell and the axis words and F are the motion's.
    dwellMotion_ = dwellLine_ && motion;
    dwellLine_ = dwellLine_ && !motion;
}

// Reads the number at the read position (ScanNumber's other cases); false when there is none
// (no digit).
bool IsoConverter::FindNumber(double& value) {
    if (token_ >= tokenCount_ || tokens_[token_].number != rp_)
        while (token_ < tokenCount_ && tokens_[token_].number < rp_) ++token_;
    if (token_ < tokenCount_ && tokens_[token_].number == rp_ && tokens_[token_].kind == IsoLineToken::kWord) {
        const IsoLineToken& t = tokens_[token_++];
        value = t.value;
        rp_ = t.to;
        return t.has;
    }
    const char* s = line_.data();
    const char* stop;
    const bool has = ParseDecimal(s + rp_, s + std::min(len_, rp_ + kMaxNumberText), value, &stop);
    // The whole run of number characters is the word's, also beyond what makes the number.
    rp_ = size_t(stop - s);
    while (rp_ < len_ && IsNumberChar(s[rp_])) ++rp_;
    return has;
}

// Reads the run of F and axis words at the read position. With `store`, axis words give
// positions; without, they are read for their letters only.
int IsoConverter::ParseAxisWords(bool store) {
    cur_.present.Clear();
    bool any = false;
    const char* s = line_.data();
    while (rp_ < len_) {
        const char c = s[rp_];
        if (c == 'F') {
            ++rp_;
            double v;
            ScanNumber(v);
            if (dwellPending_ && dwellLine_) {
                dwell_ = v;
                dwellFromF_ = true;
                feedChanged_ = false;
            } else {
                feed_ = inch_ && !ownLine_ ? v * kMmPerInch : v;
                feedChanged_ = true;
                noFeed_ = !(v > 0);
            }
            continue;
        }
        const int a = AxisOfLetter(c);
        if (a < 0) break;
        ++rp_;
        double number;
        const bool hasNumber = ScanNumber(number);
        if (!store) {
            cur_.present.Add(a);
            any = true;
            continue;
        }
        if (!hasNumber) {
            // "X#3", "Z[#1]": a value the converter cannot know is no position.
            const char letter[2] = {c, '\0'};
            if (const int err = LogRemark(Format(kRemarkNoNumber, letter))) return err;
            continue;
        }
        cur_.present.Add(a);
        any = true;
        // Lengths in inches become millimetres; the rotary axes keep their degrees.
        if (inch_ && !ownLine_ && a != PcbA && a != PcbB && a != PcbC) number *= kMmPerInch;
        float v = ToFloat(number);
        if (IsPositionAxis(a)) {
            if (incremental_) v = ToFloat(double(base_[a]) + v);
            if (moved_ && v == modalLast_[a]) cur_.present.Drop(a);
            base_[a] = v;
            if (a == PcbZ) {
                zSet_ = true;
                zAtTop_ = false;
            }
        }
        cur_.value[a] = v;
        modalLast_[a] = v;
    }
    if (rp_ >= len_) eol_ = true;
    if (any && store) moved_ = true;
    axisSeen_ = any;
    return 0;
}

// M3, M4, M5 give the spindle records; other M words (coolant among them) are ignored words.
int IsoConverter::SpindleWord(double m) {
    switch (TruncInt(m)) {
    case 3: W().SpindleState(1); return 0;
    case 4: W().SpindleState(2); return 0;
    case 5: W().SpindleState(0); return 0;
    default: return IgnoreWord('M', m);
    }
}

// S: the spindle speed record; a speed of 0 or below writes none.
void IsoConverter::SpeedWord(double n) {
    ClosePending();
    if (n > 0) W().SpindleSpeed(TruncU16(n));
    ResetModal();
}

int IsoConverter::IgnoreWord(char letter, double number) {
    char word[32];
    std::snprintf(word, sizeof word, "%c%i", letter, TruncInt(number));
    return IgnoreText(word);
}

int IsoConverter::IgnoreText(std::string_view word) {
    WriteIgnoredText(word);
    return LogRemark(Format(kRemarkIgnored, word));
}

// The arc of the current block has centre words in its plane. Programs give the centre as an
// absolute point (G90.1) or as offsets from the start (G91.1); the word G90.1 or G91.1 decides
// outright. Without it, a reading that alone puts start and end at the same distance from the
// centre wins and is remembered for the arcs where both or neither fit; before any arc has
// shown one, offsets win, as most programs mean them.
int IsoConverter::ResolveArcCentre(const int axes[4], const std::array<float, PcbAxisCount>& start,
                                   double& c0, double& c1) {
    const double s0 = start[axes[0]], s1 = start[axes[1]], e0 = base_[axes[0]], e1 = base_[axes[1]];
    const bool has0 = cur_.present[axes[2]], has1 = cur_.present[axes[3]];
    const double o0 = has0 ? cur_.value[axes[2]] : 0.0, o1 = has1 ? cur_.value[axes[3]] : 0.0;
    const double scale = std::fabs(double(unit_));
    // A reading fits when the arc would not be refused with it: the bounds of the refusal, so
    // that a rounding the program may make never decides which reading it uses.
    auto fits = [&](double cx, double cy) {
        const double r0 = std::hypot(s0 - cx, s1 - cy), r1 = std::hypot(e0 - cx, e1 - cy);
        return std::fabs(r0 - r1) * scale <= ArcBound(std::max(r0, r1));
    };
    // The absolute reading needs both coordinates; a missing offset is 0.
    const bool absoluteFits = has0 && has1 && fits(o0, o1);
    const bool incrementalFits = fits(s0 + o0, s1 + o1);
    bool useIncremental;
    const char* remark = nullptr;
    if (centreModeDeclared_) {
        useIncremental = incrementalCentres_;
    } else if (absoluteFits != incrementalFits) {
        useIncremental = incrementalFits;
        fileReading_ = incrementalFits;
        if (!centreReadingRemarked_) {
            centreReadingRemarked_ = true;
            remark = useIncremental ? kRemarkCentresIncremental : kRemarkCentresAbsolute;
        }
    } else if (fileReading_ >= 0) {
        // Both fit, or neither (refused below).
        useIncremental = fileReading_ == 1;
    } else if (absoluteFits) {
        useIncremental = true;
        if (!bothReadingsRemarked_) {
            bothReadingsRemarked_ = true;
            remark = kRemarkCentresBoth;
        }
    } else {
        useIncremental = false;  // neither fits: refused below
    }
    c0 = useIncremental ? s0 + o0 : o0;
    c1 = useIncremental ? s1 + o1 : o1;
    const auto gapOf = [&](double cx, double cy, double& r) {
        const double r0 = std::hypot(s0 - cx, s1 - cy), r1 = std::hypot(e0 - cx, e1 - cy);
        r = std::max(r0, r1);
        return std::fabs(r0 - r1) * scale;
    };
    double r = 0, other = 0;
    const double gap = gapOf(c0, c1, r);
    // A centre the program declared that fits only within its last decimals is remarked.
    if (centreModeDeclared_ && gap > kCentreRemarkTolerance + kCentreRemarkRelTolerance * r * scale)
        remark = kRemarkCentreDeclared;
    if (!(gap <= ArcBound(r))) {
        // The report gives the gap of the closer reading, unless the program declared its own.
        double shown = gap;
        if (!centreModeDeclared_ && has0 && has1)
            shown = std::min(gap, useIncremental ? gapOf(o0, o1, other) : gapOf(s0 + o0, s1 + o1, other));
        char text[160];
        std::snprintf(text, sizeof text, kErrorArcRadius, shown);
        return LogError(lineNo_, ShownLine(), text);
    }
    // A circle of no size: the centre on the start, and so on the end.
    if (std::hypot(s0 - c0, s1 - c1) * scale <= 1e-6) return LogError(lineNo_, ShownLine(), kErrorArcZeroRadius);
    return remark ? LogRemark(remark) : 0;
}

// An arc (G2, G3) of the current block. In the XY plane it is one arc record with an absolute
// centre or a radius; in the ZX (G18) or YZ (G19) plane, which the PCB program cannot hold as
// arcs, it becomes feed moves whose chords stay within kChordTolerance of the arc.
int IsoConverter::ResolvePlaneArc(int kind, const std::array<float, PcbAxisCount>& start) {
    // Plane axes (the first turns towards the second counter-clockwise), their centre words and
    // the axis across the plane.
    static constexpr int kPlanes[3][5] = {{PcbX, PcbY, PcbI, PcbJ, PcbZ},
                                          {PcbZ, PcbX, PcbK, PcbI, PcbY},
                                          {PcbY, PcbZ, PcbJ, PcbK, PcbX}};
    const int* axes = kPlanes[plane_ - 17];
    // The centre word of the axis across the plane means nothing to an arc (a pitch to some, a
    // count of turns to others): the arc is refused rather than guessed. At zero it is each of
    // those at nothing, as many programs write it on every arc: no word.
    static constexpr int kAcross[3] = {PcbK, PcbJ, PcbI};
    static constexpr const char* kAcrossWord[3] = {"K en G17", "J en G18", "I en G19"};
    if (const int across = kAcross[plane_ - 17]; cur_.present[across]) {
        if (cur_.value[across] != 0.0f)
            return LogError(lineNo_, ShownLine(), Format(kErrorArcOffPlaneWord, kAcrossWord[plane_ - 17]));
        cur_.present.Drop(across);
    }
    const bool hasR = cur_.present[PcbR];
    const bool hasCentre = cur_.present[axes[2]] || cur_.present[axes[3]];
    if (!hasR && !hasCentre) return LogError(lineNo_, ShownLine(), kErrorArcNoCentre);
    // A radius names no circle through one point: an arc by R back to its start is refused
    // (by its centre words it is a full circle).
    const bool closed = start[axes[0]] == base_[axes[0]] && start[axes[1]] == base_[axes[1]];
    if (hasR && !hasCentre && closed) return LogError(lineNo_, ShownLine(), kErrorArcRadiusClosed);
    if (hasR && !hasCentre && cur_.value[PcbR] == 0) return LogError(lineNo_, ShownLine(), kErrorArcZeroRadius);
    if (hasR && !hasCentre) {
        // A circle whose diameter is shorter than the chord reaches neither end: no arc.
        const double r = std::fabs(double(cur_.value[PcbR]));
        const double chord = std::hypot(base_[axes[0]] - start[axes[0]], base_[axes[1]] - start[axes[1]]);
        if ((chord / 2 - r) * std::fabs(double(unit_)) > ArcBound(r)) {
            char text[200];
            std::snprintf(text, sizeof text, kErrorArcRadiusShort, r, chord / 2);
            return LogError(lineNo_, ShownLine(), text);
        }
    }
    double c0 = 0, c1 = 0;
    if (hasCentre)
        if (const int err = ResolveArcCentre(axes, start, c0, c1)) return err;
    if (hasR && hasCentre) {
        // Both: the centre words give the arc when R describes the same one (its size, and the
        // side of the chord its sign gives); R describing another arc refuses the line.
        const double s0 = start[axes[0]], s1 = start[axes[1]], e0 = base_[axes[0]], e1 = base_[axes[1]];
        const double rr = cur_.value[PcbR];
        const double r = std::hypot(s0 - c0, s1 - c1);
        const double chord = std::hypot(e0 - s0, e1 - s1);
        const double scale = std::fabs(double(unit_));
        // Distance of the centre from the chord, positive to its left.
        const double left = chord > 0 ? ((e0 - s0) * (c1 - s1) - (e1 - s1) * (c0 - s0)) / chord : 0.0;
        const bool wantLeft = (kind == 3) == (rr > 0);
        const bool sameSize = std::fabs(std::fabs(rr) - r) * scale <= ArcBound(r);
        const bool sameSide = std::fabs(left) * scale <= ArcBound(r) || (left > 0) == wantLeft;
        if (!sameSize || !sameSide) {
            char text[200];
            std::snprintf(text, sizeof text, kErrorArcRadiusOther, rr, r);
            return LogError(lineNo_, ShownLine(), text);
        }
        cur_.present.Drop(PcbR);
    }
    if (plane_ == 17) {
        if (hasCentre) {
            cur_.present.Add(PcbI);
            cur_.present.Add(PcbJ);
            cur_.value[PcbI] = ToFloat(c0);
            cur_.value[PcbJ] = ToFloat(c1);
        }
        return EmitMove(kind);
    }
    if (!offPlaneRemarked_) {
        offPlaneRemarked_ = true;
        if (const int err = LogRemark(kRemarkArcOffPlane)) return err;
    }
    const double s0 = start[axes[0]], s1 = start[axes[1]], e0 = base_[axes[0]], e1 = base_[axes[1]];
    const double chord = std::hypot(e0 - s0, e1 - s1);
    const bool cw = kind == 2;
    if (hasR && !hasCentre) {
        // The centre on the chord's bisector; a negative radius asks for the arc over a half turn.
        const double r = cur_.value[PcbR];
        const double half = chord / 2;
        const double h = std::sqrt(std::max(0.0, r * r - half * half));
        const double side = (cw == (r > 0)) ? -1.0 : 1.0;
        const double ux = chord > 0 ? (e0 - s0) / chord : 0, uy = chord > 0 ? (e1 - s1) / chord : 0;
        c0 = (s0 + e0) / 2 - side * uy * h;
        c1 = (s1 + e1) / 2 + side * ux * h;
    }
    const double r = std::hypot(s0 - c0, s1 - c1);
    const double a0 = std::atan2(s1 - c1, s0 - c0), a1 = std::atan2(e1 - c1, e0 - c0);
    constexpr double kTurn = 2 * 3.14159265358979323846;
    double sweep = cw ? a0 - a1 : a1 - a0;
    sweep = std::fmod(sweep, kTurn);
    if (sweep < 0) sweep += kTurn;
    // A full circle only where the program asks for one: its end on its start, its centre away
    // from it. Any other arc keeps its own sweep, however small.
    if (closed && r > 0) sweep = kTurn;
    const double rMm = r * std::fabs(double(unit_));
    const double step = rMm > kChordTolerance ? 2 * std::acos(1 - kChordTolerance / rMm) : kTurn;
    // A sweep that is not a number (coordinates out of any range) gives one chord, never an
    // integer conversion of NaN.
    const double pieces = std::ceil(sweep / step);
    const int n = pieces >= 1.0 ? int(std::min(pieces, 100000.0)) : 1;
    const std::array<float, PcbAxisCount> end = base_;
    const AxisSet named = cur_.present;
    for (int k = 1; k <= n; ++k) {
        const bool last = k == n;
        const double t = double(k) / n;
        const double a = cw ? a0 - sweep * t : a0 + sweep * t;
        cur_.present.Clear();
        cur_.present.Add(axes[0]);
        cur_.present.Add(axes[1]);
        cur_.value[axes[0]] = last ? end[axes[0]] : ToFloat(c0 + r * std::cos(a));
        cur_.value[axes[1]] = last ? end[axes[1]] : ToFloat(c1 + r * std::sin(a));
        const int across = axes[4];
        if (end[across] != start[across]) {
            cur_.present.Add(across);
            cur_.value[across] =
                last ? end[across] : ToFloat(start[across] + (end[across] - start[across]) * t);
        }
        if (last)
            for (PcbAxis x : kPositionAxes)
                if (named[x] && x != axes[0] && x != axes[1] && x != across) {
                    cur_.present.Add(x);
                    cur_.value[x] = end[x];
                }
        if (const int err = EmitMove(1)) return err;
    }
    return 0;
}

int IsoConverter::EmitMove(int m) {
    if (m == 0) {
        if (lift_ == -1) lift_ = 0;
        ClosePending();
        if (prevModalMotion_ == 1) {
            ++subBlock_;
            WriteLabel();
        }
        cur_.kind = 0;
        WriteBlockMove(false);
        return 0;
    }
    cur_.kind = m;
    if (pend_.kind == 0) {
        ShiftBlock();
        return 0;
    }
    const bool arc = m == 2 || m == 3;
    const bool pendingArc = pend_.kind == 2 || pend_.kind == 3;
    bool cont = true;
    if (autoSections_) {
        if (m == 1 && pendingArc) cont = !cur_.present[PcbZ];
        if (arc && pend_.kind == 1) cont = !pend_.present[PcbZ];
    }
    const bool lift = s_.liftConfiguration;
    if (s_.nonStopRules || lift) {
        bool forcedBreak = false;
        if (autoSections_) {
            const int limit = lift ? s_.liftMoveLimit : 5000;
            if (++movesSinceBreak_ > limit) {
                movesSinceBreak_ = 0;
                cont = false;
                forcedBreak = true;
                if (lift && s_.machineHasZ) RequestLift();
            }
        }
        if (!forcedBreak && lift && arc) RequestLift();
        if (autoSections_ && cont) {
            if (!lift) {
                cont = (cur_.present.Bits() & pend_.present.Bits() & kPositionAxisBits) != 0;
            }
            if (s_.nonStopRules && cont) {
                for (PcbAxis a : kPositionAxes) {
                    if (cur_.present[a]) {
                        if (absent_[a] == 20 && a != PcbZ) {
                            cont = false;
                            break;
                        }
                        absent_[a] = 0;
                    } else if (absent_[a] < 20) {
                        ++absent_[a];
                    }
                }
            }
        }
    }
    if (cont) {
        if (sectionOpen_) {
            if (++sectionMoves_ > 100) {
                ++subBlock_;
                WriteLabel();
                sectionMoves_ = 0;
            }
        } else if (autoSections_) {
            ++subBlock_;
            WriteLabel();
            sectionMoves_ = 0;
            absent_.fill(0);
            W().BeginNonStop();
            sectionOpen_ = true;
        }
        WriteBlockMove(true);
        ShiftBlock();
    } else {
        if (sectionOpen_ && lift && s_.machineHasZ) RequestLift();
        ClosePending();
        ShiftBlock();
    }
    return 0;
}

// Inside a skipped drilling cycle: looks for the word that ends it on the rest of the line.
// G80 ends it and the words after it are read; a motion word G0 to G3 ends it and is read.
int IsoConverter::SkipCycle() {
    const char* s = line_.data();
    size_t i = rp_;
    while (i < len_) {
        if (s[i] == '(') {
            bool open;
            i = IsoRemarkEnd(s, i, len_, open);
            if (open) {
                multiComment_ = true;
                if (const int err = LogRemark(kRemarkCommentOpen)) return err;
            }
            continue;
        }
        // A ";" remark runs to the end of the line.
        if (IsoLineRemark(s[i])) break;
        const char letter = s[i++];
        if (letter == 'F') {
            // The feed of a cycle's block is the feed in force for the moves after the cycle.
            const size_t number = i;
            while (i < len_ && IsNumberChar(s[i])) ++i;
            double f;
            if (!ParseDecimal(s + number, s + std::min(i, number + kMaxNumberText), f)) continue;
            if (pend_.kind != 0) WriteBlockMove(true);
            feed_ = inch_ && !ownLine_ ? f * kMmPerInch : f;
            feedChanged_ = true;
            noFeed_ = !(f > 0);
            continue;
        }
        if (letter == 'M' || letter == 'S') {
            // Spindle and coolant words of a skipped cycle still give their records.
            const size_t number = i;
            while (i < len_ && IsNumberChar(s[i])) ++i;
            double m;
            if (!ParseDecimal(s + number, s + std::min(i, number + kMaxNumberText), m)) continue;
            if (letter == 'S') {
                SpeedWord(m);
                continue;
            }
            ClosePending();
            const int code = TruncInt(m);
            if (code == 2 || code == 30) {
                // The program ends inside the cycle: the cycle ends with it.
                skipping_ = false;
                endProgram_ = true;
                rp_ = len_;
                eol_ = true;
                return 0;
            }
            if (code == 3 || code == 4 || code == 5 || code == 7 || code == 8 || code == 9)
                if (const int err = SpindleWord(m)) return err;
            continue;
        }
        if (letter != 'G') continue;
        const size_t number = i;
        while (i < len_ && IsNumberChar(s[i])) ++i;
        double g;
        if (!ParseDecimal(s + number, s + std::min(i, number + kMaxNumberText), g)) continue;
        if (g == 80 || ClassifyG(true, g) == GKind::Motion) {
            skipping_ = false;
            rp_ = g == 80 ? i : number - 1;
            return 0;
        }
    }
    rp_ = len_;
    eol_ = true;
    return 0;
}

int IsoConverter::ProcessWord() {
    if (rp_ >= len_) {
        eol_ = true;
        return 0;
    }
    if (skipping_) return SkipCycle();
    const char c = line_[rp_];
    if (c == 'F' || AxisOfLetter(c) >= 0) {
        if (dwellLine_) return DwellWords();
        if (claimAxes_) {
            // The axis words are the arguments of the line's ignored command: no move.
            if (const int err = ParseAxisWords(false)) return err;
            const bool any = axisSeen_;
            cur_.present.Clear();
            axisSeen_ = false;
            if (any) return 0;
        } else {
            // The motion is the line's or the modal one: the axis words change neither. An arc
            // needs the position it starts from.
            const int kind = lineMotion_ >= 1 && lineMotion_ <= 3 ? lineMotion_ : modalMotion_;
            const bool arc = kind == 2 || kind == 3;
            std::array<float, PcbAxisCount> start;
            if (arc) start = base_;
            if (const int err = ParseAxisWords(true)) return err;
            if (axisSeen_) {
                // No motion mode (after G80), or a feed move at no feed: the machine would not
                // move, or at a feed the program never asked for.
                // One test on the usual path: kind 1 to 3 at no feed, or kNoMotion (-1) as unsigned.
                if (unsigned(kind) > (noFeed_ ? 0u : 3u) && !ownLine_) [[unlikely]]
                    return LogError(lineNo_, ShownLine(), kind == kNoMotion ? kErrorNoMotion : kErrorNoFeed);
                const int err = arc ? ResolvePlaneArc(kind, start) : EmitMove(kind);
                prevModalMotion_ = modalMotion_;
                return err;
            }
        }
        if (pend_.kind != 0) WriteBlockMove(true);
        if (const int err = WriteDwell()) return err;
        WriteFeed(false);
        return 0;
    }

    const size_t wordStart = rp_;
    ++rp_;
    switch (c) {
    case '/':
        eol_ = true;
        return 0;
    case '%': {
        double n;
        ScanNumber(n);
        if (programNumber_ == 0) {
            programNumber_ = n == 0 ? -1 : TruncInt(n);
            eol_ = true;
            return 0;
        }
        const std::string_view rest = Line().substr(wordStart);
        WriteIgnoredText(Format(kTextPercentEnd, rest));
        endProgram_ = true;
        return LogRemark(Format(kRemarkPercentEnd, rest));
    }
    case ';':
        // A remark to the end of the line: a text record, as a comment in parentheses.
        WriteText(Line().substr(rp_));
        rp_ = len_;
        eol_ = true;
        return 0;
    case '(': {
        bool open;
        const size_t next = IsoRemarkEnd(line_.data(), wordStart, len_, open);
        WriteText(Line().substr(rp_, (open ? next : next - 1) - rp_));
        rp_ = next;
        if (open) {
            // The following lines are read as the comment's up to its closing ")": said once,
            // on the line where it opened.
            multiComment_ = true;
            eol_ = true;
            return LogRemark(kRemarkCommentOpen);
        }
        return 0;
    }
    case 'P': {
        double n;
        const bool hasNumber = ScanNumber(n);
        if ((dwellLine_ || dwellMotion_) && hasNumber) {
            // G4 P: the dwell in seconds when the line gives no F or X. Beside a motion word
            // it is the dwell alone, made before the motion of the line.
            dwellP_ = n;
            dwellFromP_ = true;
            dwellPending_ = true;
            return dwellMotion_ ? WriteDwell() : 0;
        }
        return IgnoreWord(c, n);
    }
    case ':': case 'D': case 'E': case 'H': case 'L': case 'Q': {
        double n;
        ScanNumber(n);
        return IgnoreWord(c, n);
    }
    case 'G':
        return ProcessGWord(wordStart);
    case 'M': {
        double n;
        ScanNumber(n);
        // A subprogram call or return: the called moves are not in this file, and what follows
        // would run without them.
        if (n == 98 || n == 99) [[unlikely]]
            return LogError(lineNo_, ShownLine(), Format(kErrorSubprogramCall, Line().substr(wordStart, rp_ - wordStart)));
        ClosePending();
        switch (TruncInt(n)) {
        case 2: case 30:
            endProgram_ = true;
            return 0;
        case 6: return 0;
        default: return SpindleWord(n);
        }
    }
    case 'N': {
        ScanNumber(blockN_);
        if (prevN_ == 0) {
            blockNo_ = TruncU16(blockN_);
            subBlock_ = 0;
            WriteLabel();
        }
        return 0;
    }
    case 'S': {
        double n;
        ScanNumber(n);
        SpeedWord(n);
        return 0;
    }
    case 'T': {
        double n;
        ScanNumber(n);
        ClosePending();
        W().ToolChange(TruncU16(n));
        ResetModal();
        return 0;
    }
    default: {
        const std::string_view rest = Line().substr(wordStart);
        WriteIgnoredText(rest);
        eol_ = true;
        rp_ = len_;
        return LogRemark(Format(kRemarkIgnoredRest, rest));
    }
    }
}

// G53: a position in machine coordinates, unknown when converting. Its axis words at 0 are
// the park at machine zero that ends many programs: the homing of the axes named, Z first
// whenever X or Y is named and Z is not at the top already. Z alone, at any value, is the
// retract to the top of Z: it only ever goes higher than the program asks. Its axis words are
// taken by the line's claim.
int IsoConverter::MachineWord(double n) {
    constexpr unsigned kX = 1u << PcbX, kY = 1u << PcbY, kZ = 1u << PcbZ;
    unsigned axes = 0, nonZero = 0;
    bool readable = true;
    std::string named;  // the axis words of the line, as the refusal names them
    for (const IsoLineToken& t : Tokens()) {
        if (t.kind != IsoLineToken::kWord) continue;
        const int a = AxisOfLetter(t.letter);
        if (a < 0) continue;
        axes |= 1u << a;
        readable = readable && t.has;
        if (t.value != 0) nonZero |= 1u << a;
        if (!named.empty()) named += ", ";
        named.append(Line().substr(t.from, t.to - t.from));
    }
    if (axes == 0) return IgnoreWord('G', n);
    if (readable && (axes & ~(kX | kY | kZ)) != 0) {
        // Another axis: it has no park at machine zero, at 0 or elsewhere.
        std::string others;
        for (const IsoLineToken& t : Tokens()) {
            const int a = t.kind == IsoLineToken::kWord ? AxisOfLetter(t.letter) : -1;
            if (a < 0 || ((1u << a) & (kX | kY | kZ)) != 0) continue;
            if (!others.empty()) others += ", ";
            others.append(Line().substr(t.from, t.to - t.from));
        }
        return LogError(lineNo_, ShownLine(), Format(kErrorMachineOtherAxis, others));
    }
    if (!readable || (axes != kZ && nonZero != 0))
        return LogError(lineNo_, ShownLine(), Format(kErrorMachineAxes, named));
    ClosePending();
    if ((axes & kZ) != 0 || ((axes & (kX | kY)) != 0 && !zAtTop_)) {
        PcbPointRecord z;
        z.Name(PcbZ);
        W().Homing(z);
        zSet_ = false;
        zAtTop_ = true;
    }
    if ((axes & (kX | kY)) != 0) {
        PcbPointRecord p;
        if (axes & kX) p.Name(PcbX);
        if (axes & kY) p.Name(PcbY);
        W().Homing(p);
    }
    ResetModal();
    return LogRemark(axes == kZ ? kRemarkMachineZ : kRemarkMachinePark);
}

int IsoConverter::ProcessGWord(size_t wordStart) {
    double n;
    if (!ScanNumber(n)) return IgnoreText("G");
    if (n != std::trunc(n)) {
        if (n == 90.1 || n == 91.1) return 0;  // taken when the line was classified
        // Any other decimal code is ignored, named as written ("G38.2").
        return IgnoreText(Line().substr(wordStart, rp_ - wordStart));
    }
    switch (TruncInt(n)) {
    case 0: case 1: case 2: case 3:
        lineMotion_ = modalMotion_ = TruncInt(n);
        return 0;
    case 4:
        // Beside a motion word the dwell is its P alone, written when P is read.
        if (!dwellMotion_) dwellPending_ = true;
        return 0;
    case 14:
        if (!sectionOpen_) {
            ++subBlock_;
            WriteLabel();
            W().BeginNonStop();
            sectionOpen_ = true;
        }
        return 0;
    case 15:
        ClosePending();
        return 0;
    case 16:
        autoSections_ = false;
        return 0;
    // Taken (G93, G95: refused) when the line was classified.
    case 17: case 18: case 19: case 20: case 21: case 90: case 91: case 93: case 95:
        return 0;
    case 43: case 44: case 49:
        WriteIgnoredText(Line().substr(wordStart, rp_ - wordStart));
        return LogRemark(kRemarkToolLength);
    case 52: {
        ClosePending();
        if (const int err = ParseAxisWords(false)) return err;
        PcbPointRecord p;
        for (PcbAxis a : kPositionAxes)
            if (cur_.present[a]) p.Name(a);
        // The homing leaves Z where the program never said: at the top.
        if (cur_.present[PcbZ]) {
            zSet_ = false;
            zAtTop_ = true;
        }
        W().Homing(p);
        cur_.present.Clear();
        ResetModal();
        return 0;
    }
    case 53:
        return MachineWord(n);
    case 80:
        return 0;
    case 73: case 74: case 76: case 81: case 82: case 83: case 84: case 85: case 86: case 87: case 88: case 89:
        skipping_ = true;
        skipCode_ = std::to_string(TruncInt(n));
        WriteIgnoredText(Format(kTextDrilling, skipCode_));
        return LogRemark(Format(kRemarkDrilling, skipCode_));
    case 94:
        feed_ = 0;
        feedChanged_ = true;
        return 0;
    default:
        return IgnoreWord('G', n);
    }
}

int IsoConverter::Run(const std::string& isoPath, const std::string& pcbPath, platform::OpenStatus* readRefusal) {
    struct stat st;
    if (::stat(isoPath.c_str(), &st) != 0) return NcErrFileNotFound;

    std::string folder = s_.reportFolder;
    if (folder.empty()) {
        const size_t slash = pcbPath.find_last_of('/');
        folder = slash == std::string::npos ? std::string() : pcbPath.substr(0, slash == 0 ? 1 : slash);
    }
    const std::string reportPath = folder.empty() ? std::string(kIsoReportFileName)
                                                  : platform::JoinPath(folder, kIsoReportFileName);
    log_ = std::fopen(reportPath.c_str(), "wb");
    if (!log_) return NcErrFileAccess;
    if (std::fprintf(log_, kReportHeader, isoPath.c_str()) < 0) {
        std::fclose(log_);
        return NcErrFileWrite;
    }

    // The whole program is read at once; lines are then taken from memory. An empty file is
    // an empty program.
    int err = LoadFileToMemory(isoPath, nullptr, in_, nullptr, readRefusal);
    if (err == NcErrFileAccess && in_.empty()) err = 0;
    else if (err == NcErrFileOpen) err = NcErrFileAccess;
    if (!err) {
        pcb_ = std::fopen(pcbPath.c_str(), "wb");
        if (!pcb_) err = NcErrFileAccess;
        // The bytes go out from the writer's room, each piece in one write.
        else std::setvbuf(pcb_, nullptr, _IONBF, 0);
    }

    if (!err) {
        ResetModal();
        int lastPercent = -1;
        size_t nextProgress = 0;  // the read position at which the per cent changes
        while (!endProgram_ && !err) {
            rp_ = 0;
            lineMotion_ = 0;
            eol_ = false;
            blockN_ = 0;
            dwellPending_ = dwellFromF_ = dwellFromP_ = dwellFromX_ = false;
            feedChanged_ = false;
            axisSeen_ = false;
            bool fromFile = false;
            if (lift_ == -1 && !zSet_) {
                // The lift would move Z to values the program never gave: it is left out, with
                // a remark on the line that asked for it (the first time).
                lift_ = 0;
                if (!liftWithoutZRemarked_) {
                    liftWithoutZRemarked_ = true;
                    if ((err = LogRemark(kRemarkLiftWithoutZ))) break;
                }
            }
            ownLine_ = lift_ != 0;
            if (lift_ != 0) {
                switch (lift_) {
                case -1:
                    SetLine(kLiftComment);
                    liftSavedIncremental_ = incremental_;
                    liftSavedMotion_ = modalMotion_;
                    lift_ = 2;
                    break;
                case 2:
                    SetLine("G0G91Z+5");
                    lift_ = 3;
                    break;
                case 3:
                    SetLine("G1G91Z-5");
                    lift_ = liftSavedIncremental_ ? 0 : 4;
                    break;
                default:
                    SetLine("G90");
                    lift_ = 0;
                    break;
                }
                liftLastLine_ = lift_ == 0;
            } else if (inPos_ >= in_.size()) {
                // A cycle still in force ends with the program, as at M2.
                skipping_ = false;
                // A comment still open at the end of the file ends with it, so that the end
                // of the program is always seen.
                multiComment_ = false;
                SetLine("M02");
            } else {
                err = ReadTextLine();
                if (err == NcErrReceiveOverflow) {
                    // Named in the report: cut in two, its end would be read as a line of its own.
                    const std::string_view read = Line();
                    if (const int logErr = LogError(lineNo_ + 1, read.substr(0, kShownLongLine), LineTooLongText());
                        logErr != NcErrImportFile)
                        err = logErr;
                }
                if (err) break;
                fromFile = true;
                if (progress_ && inPos_ >= nextProgress) {
                    const int percent = int(uint64_t(inPos_) * 100 / in_.size());
                    if (percent != lastPercent) progress_(lastPercent = percent);
                    nextProgress = size_t((uint64_t(percent + 1) * in_.size() + 99) / 100);
                }
            }
            const bool inComment = fromFile && multiComment_;
            if (inComment) {
                // Skip up to the ")" that closes the comment.
                const size_t i = OpenCommentEnd(line_.data(), 0, len_);
                if (i < len_) {
                    multiComment_ = false;
                    rp_ = i + 1;
                } else {
                    rp_ = len_;
                    eol_ = true;
                }
            }
            ++lineNo_;
            TokenizeLine();
            if (fromFile && (err = CheckNumbers(inComment))) break;
            if (fromFile && !wordBytes_.empty() && (err = CheckWordBytes())) break;
            OrderWords();
            ClassifyLine();
            if (inverseTime_ || perRevolution_) {
                // Its F values are no feeds in mm/min: no reading of them holds.
                err = LogError(lineNo_, ShownLine(), inverseTime_ ? kErrorInverseTime : kErrorPerRevolution);
                break;
            }
            if (!refusedG_.empty()) {
                // What follows would be read unrotated, unscaled or without the macro's moves.
                err = LogError(lineNo_, ShownLine(), Format(kErrorUnsupportedG, refusedG_));
                break;
            }
            // A line that ends a canned cycle is a normal line, all its words read.
            if (skipping_ && endsCycle_) skipping_ = false;
            while (!eol_ && !endProgram_ && !err) err = ProcessWord();
            if (err) break;
            if ((err = WriteDwell())) break;
            WriteFeed(false);
            if (liftLastLine_) {
                // The generated lines leave the motion of the program as it was: modal arcs
                // that follow stay arcs.
                modalMotion_ = liftSavedMotion_;
                liftLastLine_ = false;
            }
            prevN_ = blockN_;
            err = FlushPcb(false);
        }
        if (!err) {
            ClosePending();
            W().End();
        }
        const int flushErr = FlushPcb(true);
        if (!err) err = flushErr;
    }

    if (pcb_ && std::fclose(pcb_) != 0 && !err) err = NcErrFileWrite;
    pcb_ = nullptr;
    if (!err && std::fprintf(log_, kReportSummary, remarks_, errors_) < 0) err = NcErrFileWrite;
    if (std::fclose(log_) != 0 && !err) err = NcErrFileWrite;
    log_ = nullptr;
    return err;
}

}  // namespace

IsoConversionSettings MakeIsoConversionSettings(uint32_t programOptions, int32_t controllerType,
                                                int32_t installedModel, int iselProgramSize,
                                                bool machineHasZ) {
    IsoConversionSettings s;
    s.nonStopRules = (programOptions & (1u << 8)) != 0;
    s.liftConfiguration = installedModel == 1 && controllerType >= 10 && controllerType <= 19;
    s.liftMoveLimit = iselProgramSize;
    s.machineHasZ = machineHasZ;
    return s;
}

int ConvertIsoToPcb(const std::string& isoPath, const std::string& pcbPath, float unitFactor,
                    const IsoConversionSettings& settings, const WaitProgress& progress,
                    platform::OpenStatus* readRefusal) {
    if (readRefusal) *readRefusal = platform::OpenStatus::Ok;
    IsoConverter converter(unitFactor, settings, progress);
    return converter.Run(isoPath, pcbPath, readRefusal);
}

}  // namespace control
