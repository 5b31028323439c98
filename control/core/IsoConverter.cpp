#include "control/core/IsoConverter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "control/core/NcErrors.h"
#include "control/core/PcbFile.h"
#include "platform/base/Paths.h"

namespace control {

namespace {

// Texts of the report and of the text records, in Windows-1252 like every stored text.
constexpr char kReportHeader[] = "Conversion ISO -> PCB du fichier %s :\r\n\r\n";
constexpr char kReportRemark[] = "Ligne %i : %s\r\n  --> %s\r\n";
constexpr char kReportSummary[] = "\r\nConversion ISO -> PCB : %i remarque(s), %i erreur(s).\r\n";
constexpr char kIgnoredPrefix[] = "[ Commande ISO \"";
constexpr char kIgnoredSuffix[] = "\" ignor\xE9" "e. ]";
constexpr char kRemarkIgnored[] = "Commande ignor\xE9" "e : \"%s\".";
constexpr char kRemarkIgnoredRest[] = "Commande(s) ignor\xE9" "e(s) : \"%s\".";
constexpr char kRemarkPercentEnd[] = "Commande \"%s\" trait\xE9" "e comme fin de programme";
constexpr char kTextPercentEnd[] = "%s (trait\xE9" "e comme fin de programme)";
constexpr char kTextDrilling[] = "G83...G80 (cycle de per\xE7" "age)";
constexpr char kRemarkDrilling[] = "Commandes ignor\xE9" "es : G83 \xE0 G80";
constexpr char kLiftComment[] = "(Montee/descente Kirv_Pilot)";

constexpr size_t kLineCapacity = 2000;     // the longest line holds capacity - 2 characters
constexpr size_t kMaxNumberText = 63;      // characters of a number that are converted
constexpr float kModalUnset = 100000.0f;

// Axes that carry a programmed position, in the order of the section rules.
constexpr PcbAxis kPositionAxes[9] = {PcbX, PcbY, PcbZ, PcbA, PcbB, PcbC, PcbU, PcbV, PcbW};

bool IsPositionAxis(int a) { return a != PcbR && a < PcbI; }

// The axis of an ISO axis letter (T is a word of its own), or -1.
int AxisOfLetter(char c) {
    switch (c) {
    case 'X': return PcbX; case 'Y': return PcbY; case 'Z': return PcbZ;
    case 'A': return PcbA; case 'B': return PcbB; case 'C': return PcbC;
    case 'U': return PcbU; case 'V': return PcbV; case 'W': return PcbW;
    case 'R': return PcbR; case 'I': return PcbI; case 'J': return PcbJ; case 'K': return PcbK;
    default: return -1;
    }
}

bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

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

struct IsoBlock {
    std::array<bool, PcbAxisCount> present{};
    std::array<float, PcbAxisCount> value{};
    int kind = 0;             // 0 rapid, 1 feed, 2 clockwise arc, 3 counter-clockwise arc
    double feed = 0;          // pending block only
    bool feedChanged = false; // pending block only
    bool AnyPresent(int from, int to) const {
        for (int a = from; a <= to; ++a)
            if (present[a]) return true;
        return false;
    }
};

class IsoConverter {
public:
    IsoConverter(float unit, const IsoConversionSettings& s, const WaitProgress& progress)
        : unit_(unit), s_(s), progress_(progress) {}

    int Run(const std::string& isoPath, const std::string& pcbPath);

private:
    // Output.
    PcbWriter& W() { return w_; }
    int FlushPcb(bool all);
    int LogRemark(std::string_view text);
    void WriteText(std::string_view text) { W().Text(text); }
    void WriteIgnoredText(std::string_view text);
    void WriteLabel() { W().Label(blockNo_, subBlock_); }
    void WriteDwell();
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
    int ReadTextLine();
    double ScanNumber();
    void ParseAxisWords();
    int ProcessWord();
    int EmitMove(int m);
    int IgnoreWord(char letter, double number);

    float unit_;
    const IsoConversionSettings& s_;
    const WaitProgress& progress_;
    PcbWriter w_;
    std::FILE* pcb_ = nullptr;
    std::FILE* log_ = nullptr;
    bool pcbFailed_ = false;

    std::vector<uint8_t> in_;
    size_t inPos_ = 0;
    std::string line_;
    size_t rp_ = 0;
    int lineNo_ = 0;

    IsoBlock cur_, pend_;
    std::array<float, PcbAxisCount> modalLast_{};
    // Absolute position of each axis, the base of incremental values. Kept apart from the
    // modal values, which a modal reset sets to an unreachable value.
    std::array<float, PcbAxisCount> base_{};
    bool moved_ = false;
    int modalMotion_ = 1, prevModalMotion_ = 1, lineMotion_ = 0;
    double feed_ = 0;
    bool feedChanged_ = false;
    double dwell_ = 0;
    bool dwellPending_ = false;
    bool incremental_ = false;
    bool store_ = false;
    bool axisSeen_ = false;
    bool sectionOpen_ = false, autoSections_ = true;
    int sectionMoves_ = 0, movesSinceBreak_ = 0;
    std::array<int, PcbAxisCount> absent_{};
    uint16_t blockNo_ = 1, subBlock_ = 0;
    int lift_ = 0;
    bool liftSavedIncremental_ = false;
    bool skipUntilG80_ = false;
    bool multiComment_ = false;
    bool endProgram_ = false;
    bool eol_ = false;
    int programNumber_ = 0;
    double blockN_ = 0, prevN_ = 0;
    int remarks_ = 0, errors_ = 0;
};

int IsoConverter::FlushPcb(bool all) {
    if (pcbFailed_) return NcErrFileWrite;
    if (!all && w_.Size() < (1u << 18)) return 0;
    const std::vector<uint8_t> bytes = w_.TakeBytes();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), pcb_) != bytes.size()) {
        pcbFailed_ = true;
        return NcErrFileWrite;
    }
    return 0;
}

int IsoConverter::LogRemark(std::string_view text) {
    ++remarks_;
    if (!log_) return NcErrFileAccess;
    const std::string t(text);
    if (std::fprintf(log_, kReportRemark, lineNo_, line_.c_str(), t.c_str()) < 0) return NcErrFileWrite;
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

void IsoConverter::WriteDwell() {
    if (!dwellPending_) return;
    W().DwellSeconds(uint8_t(std::clamp(TruncInt(dwell_), 0, 255)));
    dwellPending_ = false;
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
    if (b.AnyPresent(0, PcbK)) {
        PcbPointRecord p;
        const bool arc = b.kind == 2 || b.kind == 3;
        for (int a = 0; a < PcbAxisCount; ++a) {
            if (!b.present[a]) continue;
            if (!arc && !IsPositionAxis(a)) continue;  // move form: X to W only
            p.Set(PcbAxis(a), a == PcbT ? b.value[a] : ToFloat(double(b.value[a]) * unit_));
        }
        W().Move(PcbRecordType(b.kind), p);
    }
    b.present.fill(false);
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
    cur_.present.fill(false);
    pend_.feed = feed_;
    pend_.feedChanged = feedChanged_;
    feedChanged_ = false;
    pend_.kind = cur_.kind;
    cur_.kind = 0;
}

// One line of the ISO file: a carriage return or a line feed ends it (a CR LF pair counts once);
// outside parentheses control bytes and blanks are dropped and letters upper-cased.
int IsoConverter::ReadTextLine() {
    line_.clear();
    int depth = 0;
    while (inPos_ < in_.size()) {
        const uint8_t c = in_[inPos_++];
        if (c == '\r') {
            if (inPos_ < in_.size() && in_[inPos_] == '\n') ++inPos_;
            return 0;
        }
        if (c == '\n') return 0;
        if (depth == 0 && (c < 0x20 || c > 0x7E)) continue;
        if (c == ')' && depth > 0) --depth;
        else if (c == '(') ++depth;
        char k = char(c);
        if (depth == 0) {
            if (k == ' ') continue;
            if (k >= 'a' && k <= 'z') k = char(k - 'a' + 'A');
        }
        if (line_.size() >= kLineCapacity - 2) return NcErrReceiveOverflow;
        line_.push_back(k);
    }
    return 0;
}

double IsoConverter::ScanNumber() {
    char buf[kMaxNumberText + 1];
    size_t n = 0;
    while (rp_ < line_.size() && IsNumberChar(line_[rp_])) {
        if (n < kMaxNumberText) buf[n++] = line_[rp_];
        ++rp_;
    }
    buf[n] = '\0';
    return std::atof(buf);
}

void IsoConverter::ParseAxisWords() {
    cur_.present.fill(false);
    bool any = false;
    while (rp_ < line_.size()) {
        const char c = line_[rp_];
        if (c == 'F') {
            ++rp_;
            const double v = ScanNumber();
            if (dwellPending_) {
                dwell_ = v;
                feedChanged_ = false;
            } else {
                feed_ = v;
                feedChanged_ = true;
            }
            continue;
        }
        const int a = AxisOfLetter(c);
        if (a < 0) break;
        ++rp_;
        const double number = ScanNumber();
        cur_.present[a] = true;
        any = true;
        // Words read only for their letters (G52, unknown G codes) leave every value alone.
        if (!store_) continue;
        float v = ToFloat(number);
        if (IsPositionAxis(a)) {
            if (incremental_) v = ToFloat(double(base_[a]) + v);
            if (moved_ && v == modalLast_[a]) cur_.present[a] = false;
            base_[a] = v;
        }
        cur_.value[a] = v;
        modalLast_[a] = v;
    }
    if (rp_ >= line_.size()) eol_ = true;
    if (any && store_) moved_ = true;
    axisSeen_ = any;
}

int IsoConverter::IgnoreWord(char letter, double number) {
    char word[32];
    std::snprintf(word, sizeof word, "%c%i", letter, TruncInt(number));
    WriteIgnoredText(word);
    return LogRemark(Format(kRemarkIgnored, word));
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
                cont = false;
                for (PcbAxis a : kPositionAxes)
                    if (cur_.present[a] && pend_.present[a]) cont = true;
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

int IsoConverter::ProcessWord() {
    if (rp_ >= line_.size()) {
        eol_ = true;
        return 0;
    }
    if (skipUntilG80_) {
        if (line_.find("G80", rp_) != std::string::npos) skipUntilG80_ = false;
        eol_ = true;
        return 0;
    }
    const char c = line_[rp_];
    if (c == 'F' || AxisOfLetter(c) >= 0) {
        if (c != 'F') store_ = true;
        ParseAxisWords();
        if (axisSeen_) {
            int kind;
            if (lineMotion_ >= 1 && lineMotion_ <= 3) kind = lineMotion_;
            else if (!cur_.present[PcbR] && !cur_.present[PcbI] && !cur_.present[PcbJ]) kind = modalMotion_ != 0 ? 1 : 0;
            else kind = modalMotion_;
            const int err = EmitMove(kind);
            prevModalMotion_ = modalMotion_;
            return err;
        }
        if (pend_.kind != 0) WriteBlockMove(true);
        WriteDwell();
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
        const double n = ScanNumber();
        if (programNumber_ == 0) {
            programNumber_ = n == 0 ? -1 : TruncInt(n);
            eol_ = true;
            return 0;
        }
        const std::string_view rest = std::string_view(line_).substr(wordStart);
        WriteIgnoredText(Format(kTextPercentEnd, rest));
        endProgram_ = true;
        return LogRemark(Format(kRemarkPercentEnd, rest));
    }
    case '(': {
        int depth = 1;
        size_t i = rp_;
        for (; i < line_.size(); ++i) {
            if (line_[i] == '(') ++depth;
            else if (line_[i] == ')' && --depth == 0) break;
        }
        WriteText(std::string_view(line_).substr(rp_, i - rp_));
        if (i < line_.size()) {
            rp_ = i + 1;
        } else {
            multiComment_ = true;
            rp_ = line_.size();
            eol_ = true;
        }
        return 0;
    }
    case ':': case 'D': case 'E': case 'H': case 'L': case 'P': case 'Q':
        return IgnoreWord(c, ScanNumber());
    case 'G': {
        const double n = ScanNumber();
        const int g = TruncInt(n);
        switch (g) {
        case 0: case 1: case 2: case 3:
            store_ = true;
            lineMotion_ = modalMotion_ = g;
            return 0;
        case 4:
            dwellPending_ = true;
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
        case 52: {
            ClosePending();
            store_ = false;
            ParseAxisWords();
            PcbPointRecord p;
            for (PcbAxis a : kPositionAxes)
                if (cur_.present[a]) p.Name(a);
            W().Homing(p);
            cur_.present.fill(false);
            ResetModal();
            return 0;
        }
        case 80:
            eol_ = true;
            return 0;
        case 83:
            skipUntilG80_ = true;
            eol_ = true;
            WriteIgnoredText(kTextDrilling);
            return LogRemark(kRemarkDrilling);
        case 90:
            incremental_ = false;
            return 0;
        case 91:
            incremental_ = true;
            return 0;
        case 94:
            feed_ = 0;
            feedChanged_ = true;
            return 0;
        default:
            store_ = false;
            ParseAxisWords();
            cur_.present.fill(false);
            return IgnoreWord('G', n);
        }
    }
    case 'M': {
        const double n = ScanNumber();
        ClosePending();
        switch (TruncInt(n)) {
        case 2:
            ClosePending();
            endProgram_ = true;
            return 0;
        case 3: W().SpindleState(1); return 0;
        case 4: W().SpindleState(2); return 0;
        case 5: W().SpindleState(0); return 0;
        case 6: return 0;
        default: return IgnoreWord('M', n);
        }
    }
    case 'N': {
        blockN_ = ScanNumber();
        if (prevN_ == 0) {
            blockNo_ = TruncU16(blockN_);
            subBlock_ = 0;
            WriteLabel();
        }
        return 0;
    }
    case 'S': {
        const double n = ScanNumber();
        ClosePending();
        if (n > 0) W().SpindleSpeed(TruncU16(n));
        ResetModal();
        return 0;
    }
    case 'T': {
        const double n = ScanNumber();
        ClosePending();
        W().ToolChange(TruncU16(n));
        ResetModal();
        return 0;
    }
    default: {
        const std::string_view rest = std::string_view(line_).substr(wordStart);
        WriteIgnoredText(rest);
        eol_ = true;
        rp_ = line_.size();
        return LogRemark(Format(kRemarkIgnoredRest, rest));
    }
    }
}

int IsoConverter::Run(const std::string& isoPath, const std::string& pcbPath) {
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

    int err = 0;
    // The whole program is read at once; lines are then taken from memory.
    if (std::FILE* f = std::fopen(isoPath.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) in_.insert(in_.end(), buf, buf + n);
        if (std::ferror(f)) err = NcErrFileRead;
        std::fclose(f);
    } else {
        err = NcErrFileAccess;
    }
    if (!err) {
        pcb_ = std::fopen(pcbPath.c_str(), "wb");
        if (!pcb_) err = NcErrFileAccess;
    }

    if (!err) {
        ResetModal();
        int lastPercent = -1;
        while (!endProgram_ && !err) {
            rp_ = 0;
            lineMotion_ = 0;
            eol_ = false;
            blockN_ = 0;
            dwellPending_ = false;
            feedChanged_ = false;
            axisSeen_ = false;
            bool fromFile = false;
            if (lift_ != 0) {
                switch (lift_) {
                case -1:
                    line_ = kLiftComment;
                    liftSavedIncremental_ = incremental_;
                    lift_ = 2;
                    break;
                case 2:
                    line_ = "G0G91Z+5";
                    lift_ = 3;
                    break;
                case 3:
                    line_ = "G1G91Z-5";
                    lift_ = liftSavedIncremental_ ? 0 : 4;
                    break;
                default:
                    line_ = "G90";
                    lift_ = 0;
                    break;
                }
            } else if (inPos_ >= in_.size()) {
                // A comment or a skipped drilling cycle still open at the end of the file ends
                // with it, so that the end of the program is always seen.
                multiComment_ = false;
                skipUntilG80_ = false;
                line_ = "M02";
            } else {
                err = ReadTextLine();
                if (err) break;
                fromFile = true;
                if (progress_) {
                    const int percent = int(uint64_t(inPos_) * 100 / in_.size());
                    if (percent != lastPercent) progress_(lastPercent = percent);
                }
            }
            if (fromFile && multiComment_) {
                // Skip up to the ")" that closes the comment; a complete "(...)" met first is
                // a comment nested in it.
                int depth = 0;
                size_t i = 0;
                for (; i < line_.size(); ++i) {
                    if (line_[i] == '(') ++depth;
                    else if (line_[i] == ')' && depth-- == 0) break;
                }
                if (i < line_.size()) {
                    multiComment_ = false;
                    rp_ = i + 1;
                } else {
                    rp_ = line_.size();
                    eol_ = true;
                }
            }
            ++lineNo_;
            while (!eol_ && !endProgram_ && !err) err = ProcessWord();
            if (err) break;
            WriteDwell();
            WriteFeed(false);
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
                    const IsoConversionSettings& settings, const WaitProgress& progress) {
    IsoConverter converter(unitFactor, settings, progress);
    return converter.Run(isoPath, pcbPath);
}

}  // namespace control
