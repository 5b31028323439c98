/*
 * Turns a line-based parameter file into the two records the kernel runs on, KernelLimits and
 * MachParams, and writes them back out. One set of key tables drives both directions: each entry
 * pairs a key's text with a type tag, a value count and a function giving the field's address, so
 * a new key normally needs only a new table entry. Reading starts from process-wide defaults,
 * finds the current section, then the key, and parses the values after '='. Range checks are
 * separate: reading tests only syntax and field width, and CheckMachParams must be called for the
 * meaning of the values.
 */
#include "kernel/core/KernelParams.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelTextFile.h"

namespace kernel {

namespace {

// Shared by the whole process, not held per job, and used without a lock. They start as the
// records' own initial values until SetKernelDefaultsFrom replaces them.
KernelLimits g_defaultLimits;
MachParams g_defaultParams;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads a decimal integer like "%d" (optional sign, leading digits). False when no digit
// follows or the value does not fit in 32 bits.
bool ReadInt(const char* text, int32_t* out) {
    // As with %d, reading stops at the first character that is not a digit, so "12abc" gives 12
    // and "1.5" gives 1.
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        // One more than the 32-bit maximum gets through here because 2147483648 is valid after a
        // minus sign; the check after negation refuses it when positive. Stopping inside the loop
        // also keeps v far from overflowing 64 bits, however many digits follow.
        if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) return false;
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// Reads a real like "%f" into single precision and widens it, as every real of the kernel's
// text files carries single precision. False for text that is not a number or a value that
// is not finite in single precision.
bool ReadReal(const char* text, double* out) {
    const char* p = text;
    const char* end = p + std::strlen(p);
    bool negative = false;
    // from_chars does not accept a leading '+', so the sign is consumed here and applied at the
    // end. A second sign is then refused explicitly, otherwise "+-5" would be read by from_chars
    // as -5.
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (*p == '+' || *p == '-') return false;
    // Only decimal notation; from_chars would also take "inf" and "nan".
    if (!((*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9'))) return false;
    float f = 0;
    auto r = std::from_chars(p, end, f, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is refused.
        double d = 0;
        // The float parse reports the same error for too large and too small, so the text is
        // parsed again as a double to tell them apart: 1e-50 is below 1 and becomes 0, while 1e40
        // is refused.
        auto rd = std::from_chars(p, end, d, std::chars_format::general);
        if (rd.ec != std::errc() || std::fabs(d) >= 1.0) return false;
        f = 0;
    } else if (r.ec != std::errc()) {
        return false;
    }
    if (!std::isfinite(f)) return false;
    *out = negative ? -static_cast<double>(f) : static_cast<double>(f);
    return true;
}

}  // namespace

// Returns null, not an empty string, when only blanks remain. The parsers below therefore need a
// single null test to detect a missing value.
const char* SkipBlanks(const char* text) {
    if (!text) return nullptr;
    while (IsBlank(*text)) ++text;
    return *text ? text : nullptr;
}

// Gives the text after the first '=', so "Diam = 10.5" yields "10.5". Null when the line has no
// '=' or nothing but blanks after it.
const char* FindValueStart(const char* line) {
    if (!line) return nullptr;
    const char* eq = std::strchr(line, '=');
    if (!eq) return nullptr;
    return SkipBlanks(eq + 1);
}

// Steps over the rest of the current token, then the blanks after it. It moves by whole tokens, so
// characters that ReadInt or ReadReal left unread in one value are not taken for the next.
const char* NextValue(const char* text) {
    if (!text) return nullptr;
    while (*text && !IsBlank(*text)) ++text;
    return SkipBlanks(text);
}

// Takes everything up to the end of the line, so a name may contain blanks and any trailing ones
// are kept. A missing value or a name too long for the field is a syntax error, never a truncated
// name, and out is then left untouched.
int ParseNameValue(const char* line, char out[kParamNameSize]) {
    const char* v = FindValueStart(line);
    if (!v) return kKernelErrSyntax;
    std::size_t n = std::strlen(v);
    if (n > kParamNameSize - 1) return kKernelErrSyntax;
    std::memcpy(out, v, n);
    out[n] = '\0';
    return 0;
}

namespace {

// Needs at least n values and ignores further ones. On failure the values before the bad one have
// already been stored in out, so callers that must not see a partial result need a temporary
// array. ParseReals follows the same rules.
int ParseInts(const char* first, int n, int32_t* out) {
    const char* v = first;
    for (int i = 0; i < n; ++i) {
        if (i > 0) v = NextValue(v);
        if (!v || !ReadInt(v, &out[i])) return kKernelErrSyntax;
    }
    return 0;
}

int ParseReals(const char* first, int n, double* out) {
    const char* v = first;
    for (int i = 0; i < n; ++i) {
        if (i > 0) v = NextValue(v);
        if (!v || !ReadReal(v, &out[i])) return kKernelErrSyntax;
    }
    return 0;
}

}  // namespace

int ParseIntValues(const char* line, int n, int32_t* out) { return ParseInts(FindValueStart(line), n, out); }
int ParseRealValues(const char* line, int n, double* out) { return ParseReals(FindValueStart(line), n, out); }
// For lines made only of numbers, with no key and no '='.
int ParseRealLine(const char* line, int n, double* out) { return ParseReals(SkipBlanks(line), n, out); }

// ---------------------------------------------------------------------------------------
// Key tables

namespace {

// The tag is the only record of a field's C++ type once its address is a void pointer: int16_t,
// int32_t, uint8_t, bool, double and char[kParamNameSize] in this order. A tag wider than its
// member would make ApplyKey write over the neighbouring field, and the compiler cannot catch it.
enum class FieldType { I16, I32, Byte, Flag, Real, Name };

// count is the number of consecutive elements at the field's address. It may not exceed 4, the
// size of the temporary arrays in ApplyKey, and is 1 for a Name. The field function ignores
// whichever of the two records does not hold the member.
struct KeyDef {
    const char* name;
    FieldType type;
    int count;
    void* (*field)(KernelLimits*, MachParams*);
};

struct SectionDef {
    const char* name;
    const KeyDef* keys;
    int keyCount;
};

// The key's text is the member's own spelling, so renaming a member in the record also changes the
// key in the files.
#define KL(member, type, n) \
    KeyDef { #member, FieldType::type, n, [](KernelLimits* l, MachParams*) -> void* { return &l->member; } }
#define KP(member, type, n) \
    KeyDef { #member, FieldType::type, n, [](KernelLimits*, MachParams* p) -> void* { return &p->member; } }
// Exposes one row of a matrix as a key of its own, with the name given separately since it cannot
// be taken from the member: "TransPath1 = a b c d" fills the four elements of row 1.
#define KPROW(name, member, row, n) \
    KeyDef { name, FieldType::Real, n, [](KernelLimits*, MachParams* p) -> void* { return &p->member[row][0]; } }

// Keys are matched by prefix and the first match wins. Within each table no name begins with
// another; a new key that extends an existing name must be placed before the shorter one, or its
// lines would go to the shorter key.
const KeyDef kParamKeys[] = {
    KL(MaxOrder, I16, 1), KL(MaxIso, I32, 1), KL(MaxPlane, I16, 1),
    KL(MaxLoop, I16, 1),  KL(MaxPts, I32, 1), KL(MaxVtx, I32, 1),
};
const KeyDef kFlagsKeys[] = {KL(TesselMode, Flag, 1), KL(Demo, I16, 1)};
const KeyDef kWarningKeys[] = {KL(MaxTwistAngle, Real, 1), KL(MessageLevel, I16, 1)};
const KeyDef kAdmKeys[] = {KL(SaveTessel, Flag, 1), KL(SavePlans, Flag, 1), KL(MemTessel, I32, 1),
                           KL(MemPlans, I32, 1),  KL(Threads, I32, 1)};
const KeyDef kFileKeys[] = {
    KP(ParamFileName, Name, 1),   KP(OutputFileName, Name, 1),    KP(HistoryFileName, Name, 1),
    KP(StrContFileName, Name, 1), KP(MclfAuxFileName, Name, 1),   KP(ProjFileName, Name, 1),
    KP(PlungePtsFileName, Name, 1), KP(PlungeOutFileName, Name, 1), KP(RoughFileName, Name, 1),
    KP(RbinFileName, Name, 1),    KP(RfctFileName, Name, 1),      KP(RclfFileName, Name, 1),
    KP(ContFileName, Name, 1),    KP(CbinFileName, Name, 1),      KP(CfctFileName, Name, 1),
    KP(CclfFileName, Name, 1),    KP(SurfFileName, Name, 1),      KP(SbinFileName, Name, 1),
    KP(SfctFileName, Name, 1),    KP(SclfFileName, Name, 1),      KP(InputFormat, I16, 1),
    KP(OutputFormat, I16, 1),
};
const KeyDef kLimitKeys[] = {
    KP(UseXYZmin, Flag, 3),     KP(UseXYZmax, Flag, 3),     KP(XYZmin, Real, 3),
    KP(XYZmax, Real, 3),        KP(UseXYZmargin, Flag, 3),  KP(XYZmargin, Real, 3),
    KP(XYZstock, Real, 3),      KP(XYZmode, I32, 3),        KP(CurvContStock, Real, 1),
    KP(CurvContMode, I32, 1),   KP(SurfContStock, Real, 1), KP(SurfContLocalStock, I32, 1),
};
const KeyDef kModelKeys[] = {
    KPROW("TransModel0", TransModel, 0, 4), KPROW("TransModel1", TransModel, 1, 4),
    KPROW("TransModel2", TransModel, 2, 4), KPROW("TransModel3", TransModel, 3, 4),
};
const KeyDef kToolKeys[] = {KP(Type, I16, 1), KP(Diam, Real, 1), KP(Corn, Real, 1)};
const KeyDef kFeedKeys[] = {KP(Spindle, Real, 1), KP(Rapid, Real, 1), KP(Feedrate, Real, 1),
                            KP(Plunge, Real, 1)};
const KeyDef kMachKeys[] = {
    KP(CHTol, Real, 1),       KP(BndTol, Real, 1),        KP(CtrlSize, Flag, 1),
    KP(MaxSize, Real, 1),     KP(NbPlanes, I16, 1),       KP(StepOver, Real, 1),
    KP(MinStep, Real, 1),     KP(Scallop, Real, 1),       KP(Stock, Real, 1),
    KP(UseStock, Byte, 1),    KP(Reserved1, I16, 1),      KP(Reserved2, I16, 1),
    KP(CutPlane, I16, 1),     KP(CutAngle, Real, 1),      KP(VarStep, Flag, 1),
    KP(CrossCut, Flag, 1),    KP(CrossAngle, Real, 1),    KP(prv_cutplane, I32, 1),
    KP(prv_cutangle, Real, 1), KP(RecutMode, I16, 1),     KP(OptimPath, Flag, 1),
    KP(RecutAngle, Real, 1),  KP(NbSurf, I16, 2),         KP(PrevType, I16, 1),
    KP(PrevDiam, Real, 1),    KP(PrevCorn, Real, 1),
};
const KeyDef kPathKeys[] = {
    KP(LaceMode, I16, 1),          KP(RoughMode, I16, 1),         KP(MaxDepth, Real, 1),
    KP(NbPasses, I32, 1),          KP(ToolTip, Flag, 1),          KP(FallOverSurfMode, I16, 1),
    KP(FallOverContMode, I16, 1),  KP(RetractMode, I16, 1),       KP(RetractZInc, Real, 1),
    KP(RetractRatio, Real, 1),     KP(SmoothBorder, Flag, 1),     KP(UseTransPath, Flag, 1),
    KPROW("TransPath0", TransPath, 0, 4), KPROW("TransPath1", TransPath, 1, 4),
    KPROW("TransPath2", TransPath, 2, 4),
    KP(ClearPlaneType, I32, 1),    KP(ClearPlaneZabs, Real, 1),   KP(ClearPlaneZinc, Real, 1),
    KP(ApproachPlaneType, I32, 1), KP(ApproachPlaneZabs, Real, 1), KP(ApproachPlaneZinc, Real, 1),
    KP(LeadInMode, I32, 1),        KP(LeadInAng, Real, 1),        KP(LeadInLen, Real, 1),
    KP(LeadInRad, Real, 1),        KP(LeadOutMode, I32, 1),       KP(LeadOutAng, Real, 1),
    KP(LeadOutLen, Real, 1),       KP(LeadOutRad, Real, 1),
};

#undef KL
#undef KP
#undef KPROW

// The count comes from sizeof, so keys must be the array itself, not a pointer to it.
#define SECTION(name, keys) SectionDef { name, keys, int(sizeof(keys) / sizeof(keys[0])) }
const SectionDef kSections[] = {
    SECTION("Param", kParamKeys), SECTION("Flags", kFlagsKeys), SECTION("Warning", kWarningKeys),
    SECTION("Adm", kAdmKeys),     SECTION("File", kFileKeys),   SECTION("Limit", kLimitKeys),
    SECTION("Model", kModelKeys), SECTION("Tool", kToolKeys),   SECTION("Feed", kFeedKeys),
    SECTION("Mach", kMachKeys),   SECTION("Path", kPathKeys),
};
#undef SECTION
constexpr int kSectionCount = int(sizeof(kSections) / sizeof(kSections[0]));

// Parses into temporaries and stores only after every value has been accepted, so a bad line
// leaves its field as it was.
int ApplyKey(const KeyDef& key, const char* line, KernelLimits* limits, MachParams* params) {
    void* field = key.field(limits, params);
    if (key.type == FieldType::Name) return ParseNameValue(line, static_cast<char*>(field));
    if (key.type == FieldType::Real) {
        double values[4];
        if (int rc = ParseRealValues(line, key.count, values)) return rc;
        std::memcpy(field, values, sizeof(double) * key.count);
        return 0;
    }
    int32_t values[4];
    if (int rc = ParseIntValues(line, key.count, values)) return rc;
    // A number that does not fit its field is refused rather than cut to its low bits
    // (65537 would otherwise read as 1).
    for (int i = 0; i < key.count; ++i) {
        // Only these two types need a range test: ReadInt has already limited I32 values, and a
        // Flag takes any nonzero number as true.
        if (key.type == FieldType::I16 && (values[i] < INT16_MIN || values[i] > INT16_MAX)) return kKernelErrSyntax;
        if (key.type == FieldType::Byte && (values[i] < 0 || values[i] > UINT8_MAX)) return kKernelErrSyntax;
    }
    for (int i = 0; i < key.count; ++i) {
        switch (key.type) {
        case FieldType::I16: static_cast<int16_t*>(field)[i] = static_cast<int16_t>(values[i]); break;
        case FieldType::I32: static_cast<int32_t*>(field)[i] = values[i]; break;
        case FieldType::Byte: static_cast<uint8_t*>(field)[i] = static_cast<uint8_t>(values[i]); break;
        case FieldType::Flag: static_cast<bool*>(field)[i] = values[i] != 0; break;
        default: break;
        }
    }
    return 0;
}

// Handles one line and keeps the current section in *section between calls. Unknown sections,
// unknown keys and keys before the first section header are errors, not skipped, so a misspelt key
// cannot silently leave a default in force.
int ParseParamLine(const char* line, int* section, KernelLimits* limits, MachParams* params) {
    if (line[0] == '[') {
        for (int s = 0; s < kSectionCount; ++s) {
            // Compares from the character after '[' and does not look at what follows the name.
            if (StartsWith(line + 1, kSections[s].name)) {
                *section = s;
                return 0;
            }
        }
        return kKernelErrSyntax;
    }
    if (*section < 0) return kKernelErrSyntax;
    const SectionDef& sec = kSections[*section];
    for (int k = 0; k < sec.keyCount; ++k) {
        if (StartsWith(line, sec.keys[k].name)) return ApplyKey(sec.keys[k], line, limits, params);
    }
    return kKernelErrSyntax;
}

}  // namespace

// Keys absent from the file keep their default, because both records are reset first. After a
// syntax or read error they hold defaults mixed with the keys applied so far, so a caller must not
// use them on a negative return.
int ReadParamFile(const char* path, KernelLimits* limits, MachParams* params) {
    if (!path || !limits || !params) return SetKernelError(kKernelErrArgs);
    CopyKernelDefaultsTo(limits, params);
    KernelTextFile file;
    // A parameter file is a few hundred lines.
    if (!file.Open(path, 1 << 20)) {
        SetKernelErrorFile(path);
        return SetKernelError(kKernelErrOpen);
    }
    int section = -1;
    int rc = 0;
    for (;;) {
        int r = file.ReadLine();
        if (r == 0) break;
        if (r < 0) {
            rc = r;
            break;
        }
        if (IsSkippedLine(file.Line())) continue;
        rc = ParseParamLine(file.Line(), &section, limits, params);
        if (rc < 0) break;
    }
    // Tested while the file is still open. If it was rewritten during the read, the values may mix
    // two contents, so all of them are dropped and the defaults restored.
    if (rc >= 0 && file.ChangedSinceOpened()) {
        file.Close();
        CopyKernelDefaultsTo(limits, params);
        SetKernelErrorChanged(path);
        return SetKernelError(kKernelErrSyntax);
    }
    file.Close();
    if (rc < 0) {
        SetKernelErrorFile(path);
        SetKernelErrorLine(file.Line());
        return SetKernelError(rc);
    }
    return 0;
}

// Stops at the first bad value and reports its key, value and reason. Tests written as !(x > 0)
// instead of x <= 0 also refuse NaN, for which every comparison is false.
int CheckMachParams(const MachParams* p) {
    if (!p) return SetKernelError(kKernelErrArgs);
    char detail[96];
    auto refuse = [&](const char* key, double value, const char* why) {
        std::snprintf(detail, sizeof detail, " = %g : %s", value, why);
        return SetKernelParamError(kKernelErrParamValue, key, detail, {value});
    };
    // Gives 0 for a value within lo..hi, both ends included. With CutPlane at 7 the detail text
    // reads " = 7 : hors de 0..3".
    auto outside = [&](const char* key, int value, int lo, int hi) {
        char why[48];
        std::snprintf(why, sizeof why, "hors de %d..%d", lo, hi);
        return value < lo || value > hi ? refuse(key, value, why) : 0;
    };
    // Tool: every contact and every output height depends on these two.
    if (!std::isfinite(p->Diam) || !(p->Diam > 0)) return refuse("Diam", p->Diam, "diamètre non positif");
    if (!std::isfinite(p->Corn) || p->Corn < 0) return refuse("Corn", p->Corn, "rayon de coin négatif");
    // The editor writes both with two decimals: a ball's radius may round up by 0.005.
    if (p->Corn > p->Diam / 2 + 0.005 + 1e-5) return refuse("Corn", p->Corn, "rayon de coin plus grand que le rayon de l'outil");
    if (int rc = outside("Type", p->Type, 0, 2)) return rc;
    // Tolerance and steps the section engine divides by.
    if (!(p->CHTol > 0)) return refuse("CHTol", p->CHTol, "tolérance non positive");
    // The section pitch 2 sqrt(t (D - t)) is zero at the diameter and undefined beyond it.
    if (!(p->CHTol < p->Diam)) return refuse("CHTol", p->CHTol, "tolérance non inférieure au diamètre de l'outil");
    // Either value can set the step, so a zero StepOver is accepted when Scallop is above 0.00005.
    if (!(p->StepOver > 0) && !(p->Scallop > 0.00005)) return refuse("StepOver", p->StepOver, "pas non positif");
    // The depth per pass matters only when RoughMode is not negative and no pass count is given;
    // with NbPasses at 3, a zero MaxDepth is accepted.
    if (p->RoughMode >= 0 && p->NbPasses <= 0 && !(p->MaxDepth > 0))
        return refuse("MaxDepth", p->MaxDepth, "profondeur de passe non positive");
    if (p->NbPasses < 0) return refuse("NbPasses", p->NbPasses, "nombre de passes négatif");
    // Keys whose values name entries of a table.
    if (int rc = outside("CutPlane", p->CutPlane, 0, 3)) return rc;
    if (int rc = outside("ClearPlaneType", p->ClearPlaneType, 0, 2)) return rc;
    if (int rc = outside("ApproachPlaneType", p->ApproachPlaneType, 0, 2)) return rc;
    if (int rc = outside("UseStock", p->UseStock, 0, 3)) return rc;
    if (int rc = outside("SurfContLocalStock", p->SurfContLocalStock, 0, 3)) return rc;
    return 0;
}

void CopyKernelDefaultsTo(KernelLimits* limits, MachParams* params) {
    if (limits) CopyKernelLimits(limits, &g_defaultLimits);
    if (params) CopyMachParams(params, &g_defaultParams);
}

// Affects later calls that start from the defaults, ReadParamFile included; records already filled
// are not changed. A null argument leaves that half of the defaults alone.
void SetKernelDefaultsFrom(const KernelLimits* limits, const MachParams* params) {
    if (limits) CopyKernelLimits(&g_defaultLimits, limits);
    if (params) CopyMachParams(&g_defaultParams, params);
}

int SetDefaultLimitsAndParams(KernelLimits* limits, MachParams* params) {
    CopyKernelDefaultsTo(limits, params);
    return 0;
}

// A null pointer on either side, or a copy onto itself, does nothing and still returns 0, so the
// result does not tell whether a copy took place.
int CopyKernelLimits(KernelLimits* destination, const KernelLimits* source) {
    if (destination && source && destination != source) *destination = *source;
    return 0;
}

int CopyMachParams(MachParams* destination, const MachParams* source) {
    if (destination && source && destination != source) *destination = *source;
    return 0;
}

// Writes every key of every table in table order, including those still at their default. Returns
// -1 without setting the kernel error record.
int DumpKernelParamFile(const KernelLimits* limits, const MachParams* params, const char* path) {
    if (!limits || !params || !path) return -1;
    // The writer reads through the same field table as the reader; it only needs the
    // addresses, so it works on copies.
    KernelLimits l = *limits;
    MachParams p = *params;
    std::string out = "#\n# MERIDIAL PARAM\n#\n";
    for (const SectionDef& sec : kSections) {
        out += "\n[";
        out += sec.name;
        out += "]\n\n";
        for (int k = 0; k < sec.keyCount; ++k) {
            const KeyDef& key = sec.keys[k];
            const void* field = key.field(&l, &p);
            out += key.name;
            out += " =";
            for (int i = 0; i < key.count; ++i) {
                out += ' ';
                switch (key.type) {
                case FieldType::Name: out += static_cast<const char*>(field); break;
                // Six decimals are kept, so anything finer is lost in the file.
                case FieldType::Real: AppendFixed(out, static_cast<const double*>(field)[i], 6); break;
                case FieldType::I16: AppendInt(out, static_cast<const int16_t*>(field)[i]); break;
                case FieldType::I32: AppendInt(out, static_cast<const int32_t*>(field)[i]); break;
                case FieldType::Byte: AppendInt(out, static_cast<const uint8_t*>(field)[i]); break;
                case FieldType::Flag: AppendInt(out, static_cast<const bool*>(field)[i] ? 1 : 0); break;
                }
            }
            out += '\n';
        }
    }
    // Binary mode leaves the line ends to WriteTextCrLf; text mode on Windows would add a second
    // carriage return. Opening truncates an existing file, so its old content is gone even if the
    // write then fails.
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return -1;
    bool ok = WriteTextCrLf(f, out);
    // Buffered data may reach the disk only at close, so a full disk can show up here after an
    // apparently good write.
    if (std::fclose(f) != 0) ok = false;
    return ok ? 0 : -1;
}

}  // namespace kernel
