/*
 * Runs the statements of the open inputs and keeps the modal state they change. ClRunLevel fetches
 * from the innermost input and hands each statement to ClExecuteStatement, which settles IF
 * skipping, assignments and macro calls before built-in words reach ClExecuteBuiltin. A macro
 * call, a nested input or a jump only changes the input stack or a reading position; the next
 * fetch then carries on from there. The handlers share the active machine state, the IF stack and
 * the table of indexed sections, and write their results as motion or variable records.
 * InterpreterReset clears what is kept here between programs.
 */
#include "control/sim/cl/KitInterpreter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitClMotion.h"
#include "control/sim/cl/KitExpression.h"
#include "control/sim/cl/KitInput.h"
#include "control/sim/cl/KitInputFiles.h"
#include "control/sim/cl/KitIsoReader.h"
#include "control/sim/cl/KitMachine.h"
#include "control/sim/cl/KitMacro.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitSettings.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/cl/KitTools.h"
#include "control/sim/cl/KitVariables.h"
#include "control/sim/render/KitKinematics.h"
#include "control/sim/render/KitMath.h"
#include "control/sim/render/KitWindow.h"

namespace control::sim {

// The limit holds for each ClRunLevel call on its own: a nested run starts its count at zero.
std::int64_t KitStatementBudget = kDefaultStatementBudget;
// Set by a RETURN that carries a number; a RETURN without one leaves the earlier value standing.
float KitMacroReturnValue = 0.0f;
// INDEX adds an entry and COPY arms it. An entry stays after its copies are done, with repetitions
// back at 0, so the same number can be copied again, while a second INDEX with that number is
// reported.
std::vector<CopyIndexEntry> KitCopyEntries;

namespace {

constexpr std::int32_t kCodeIf = 3000, kCodeThen = 3001, kCodeElseIf = 3002, kCodeElse = 3003, kCodeEndIf = 3004,
                       kCodeJumpTo = 3005, kCodeReturn = 3057, kCodeExit = 3059, kCodeGocir = 9004,
                       kCodeMove = 9014;
constexpr std::int32_t kMinorLeft = 8, kMinorRight = 24, kMinorTransl = 29, kMinorXyRot = 34, kMinorYzRot = 38,
                       kMinorZxRot = 42, kMinorNomore = 53, kMinorSame = 54, kMinorOn = 71, kMinorOff = 72;
constexpr double kDegree = 0.017453292519943295;

// The datum replaced by the latest TRACUT with a matrix: nine rotation values, then three of
// translation. One level is kept: after matrix A and then matrix B, NOMORE brings back A.
float gTracutSaved[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
// Statements built for the action of a one-line IF. They need storage apart from the fetched
// statement, because the IF is still being executed while its action runs.
KitStatement gActions[kNestedActionSlots];
// Slots in use. MacroControl only takes slots; ClRunLevel gives them back before each fetch and
// when it ends.
std::int32_t gActionDepth = 0;

// Null once level 0 itself was popped, so callers test the result before using it.
InputLevel* Current() {
    return KitInputLevel >= 0 && KitInputLevel < kInputLevels ? &KitInputLevels[KitInputLevel] : nullptr;
}

// The numbers of the statement's numeric group (none when absent).
struct Values {
    // Borrowed from the statement's argument: valid only while that statement is neither cleared
    // nor refilled.
    const float* v = nullptr;
    std::int32_t n = 0;
    // An index past the end reads as 0, but 0 is also a real value, so handlers test n where a
    // missing number matters.
    float operator[](std::int32_t i) const { return i < n ? v[i] : 0.0f; }
};
Values NumbersOf(KitStatement& statement) {
    const KitArgument* a = StatementFindArgument(statement, kCodeValue);
    return a != nullptr ? Values{a->values, a->valueCount} : Values{};
}
bool HasMinor(KitStatement& statement, std::int32_t code) { return StatementFindArgument(statement, code) != nullptr; }

// Writes a variable's new value to the record store; a name that the lookup does not find is
// passed over silently. Single values use element 0, the parts of a vector count from 1.
void Record(const char* name, std::int32_t element, double value) {
    char lookup[64];
    std::snprintf(lookup, sizeof lookup, "%s", name);
    const std::int32_t index = VarLookup(lookup, nullptr, nullptr);
    if (index >= 0) StoreAddVariableRecord(index, element, value);
}

EtatMotionState& Active() { return EtatActiveState(CurrentMachine()); }

// The sign is dropped, so -1 counts as true just like 1. Callers compare with 0.0001 rather than
// 0, which makes a rounding remainder such as 0.00005 false.
double Condition(const char* text) { return std::fabs(ExprEvaluate(text)); }

// The depth as an index into the flag arrays, which end at kIfLevels while KitIfDepth may count
// beyond it.
std::int32_t Depth() { return KitIfDepth < kIfLevels ? KitIfDepth : kIfLevels; }

// Carries out the IF family, jumps, RETURN and EXIT. Outside a macro the word is reported but
// still processed, so the IF depth stays balanced.
void MacroControl(KitStatement& statement) {
    InputLevel* level = Current();
    const bool inMacro = level != nullptr && level->kind == kInputMacro;
    if (!inMacro) KitReportError(MsgText(3, 4));
    // Words of the control class arrive here even inside a skipped branch. The IF cases below
    // allow for that; jump, RETURN and EXIT do not, so it is the flow class that keeps them from
    // running there.
    const bool skipped = StatementSkipped() != 0;
    switch (statement.major->code) {
    case kCodeIf: {
        // The macro line holds the word that follows the condition, which tells a block IF (THEN)
        // from a one-line IF.
        const MacroLine* line = statement.sourceLine;
        if (line == nullptr || line->majorIndex < 0 || line->majorIndex >= KitMajorCount) {
            KitReportError(MsgText(3, 8));
            return;
        }
        if (KitMajors[line->majorIndex].code == kCodeThen) {
            if (KitIfDepth >= kIfLevels) {
                KitReportError(MsgText(3, 9));
                // Counted although it has no flags, so that its ENDIF does not close an outer IF:
                // with 50 open, the 51st raises the depth to 51 and its ENDIF brings it back to
                // 50.
                ++KitIfDepth;
                return;
            }
            // In a skipped branch the condition is not evaluated at all, so it can neither report
            // an error nor run a macro.
            const bool taken = !skipped && Condition(statement.name) > 0.0001;
            ++KitIfDepth;
            KitIfSkipping[KitIfDepth] = taken ? 0 : 1;
            KitIfTaken[KitIfDepth] = taken ? 1 : 0;
            return;
        }
        // A one-line IF leaves the depth alone, as no ENDIF belongs to it.
        if (skipped || Condition(statement.name) <= 0.0001) return;
        if (gActionDepth >= kNestedActionSlots) {
            KitReportError(MsgText(2, 24));
            return;
        }
        // The slot stays taken while the action runs, so a run started from within it builds its
        // own actions in the slots above.
        KitStatement& action = gActions[gActionDepth++];
        StatementClear(action);
        if (MacroLineToStatement(*line, action) == 0) {
            // Without its source line, an IF as the action is reported by the check above; with
            // the line kept, it could take its action from this same line again and again.
            action.sourceLine = nullptr;
            ClExecuteStatement(action);
        }
        StatementClear(action);
        return;
    }
    case kCodeElseIf: {
        if (KitIfDepth == 0) {
            KitReportError(MsgText(3, 10));
            return;
        }
        const std::int32_t d = Depth();
        // A branch may open only when the enclosing IF is running. Looking one depth down is
        // enough: an IF met while skipping starts as skipped, and this test keeps it so, which
        // carries the state inward through all depths. Beyond kIfLevels there are no flags to
        // change.
        if (KitIfDepth > kIfLevels || !(d == 1 || KitIfSkipping[d - 1] == 0)) return;
        // Once a branch was taken the later conditions are not evaluated, and their branches are
        // skipped.
        if (KitIfTaken[d] == 0) {
            if (Condition(statement.name) > 0.0001) {
                KitIfSkipping[d] = 0;
                KitIfTaken[d] = 1;
            } else {
                KitIfSkipping[d] = 1;
            }
        } else {
            KitIfSkipping[d] = 1;
        }
        return;
    }
    case kCodeElse: {
        if (KitIfDepth == 0) {
            KitReportError(MsgText(3, 10));
            return;
        }
        const std::int32_t d = Depth();
        if (KitIfDepth > kIfLevels || !(d == 1 || KitIfSkipping[d - 1] == 0)) return;
        // ELSE runs exactly when no branch was taken. After a false IF (taken 0, skipping 1) it
        // gives skipping 0 and taken 1; a second ELSE at this depth would then be skipped.
        KitIfSkipping[d] = KitIfTaken[d];
        KitIfTaken[d] = 1;
        return;
    }
    case kCodeEndIf:
        if (KitIfDepth == 0)
            KitReportError(MsgText(3, 11));
        else
            --KitIfDepth;
        return;
    case kCodeJumpTo: {
        std::string label(statement.name);
        // The label ends at the first blank: "L10 rest" gives "L10". A text that starts with a
        // blank leaves no label and is reported.
        label = label.substr(0, label.find(' '));
        while (!label.empty() && (label.back() == '\r' || label.back() == '\n')) label.pop_back();
        if (label.empty()) {
            KitReportError(MsgText(3, 5));
            return;
        }
        // Labels exist only in the running macro. Outside one the search is passed over and the
        // label is reported as well, after the report made at the top.
        const MACRO* macro = inMacro && level->macro != nullptr ? level->macro->macro : nullptr;
        for (std::int32_t i = 0; macro != nullptr && i < macro->labelCount; ++i)
            if (label == macro->labels[i].name) {
                // Only the next line to read is moved; the jump takes effect at the next fetch.
                level->position = macro->labels[i].line;
                return;
            }
        char text[kKitMessageSize];
        std::snprintf(text, sizeof text, "%s", label.c_str());
        KitReportError(MsgFormatText(3, 6, text));
        return;
    }
    case kCodeReturn: {
        // The macro ends here: the IF levels it opened end with it.
        KitIfDepth = inMacro ? level->ifDepth : 0;
        const Values v = NumbersOf(statement);
        if (v.n > 0) KitMacroReturnValue = v[0];
        // Moves to the end of the macro instead of popping it here: the next fetch finds no line
        // left and ends the level in the usual way.
        if (inMacro && level->macro != nullptr && level->macro->macro != nullptr)
            level->position = level->macro->macro->lineCount;
        return;
    }
    case kCodeExit: MacroExit(); return;
    default: return;
    }
}

void ShowText(KitStatement& statement) { KitShowMessage(statement.name); }

// Selects the head with the given number. An unknown number, or a selection that returns nonzero,
// leaves the motion records untouched.
void Head(KitStatement& statement) {
    const Values v = NumbersOf(statement);
    if (v.n < 1) return;
    ETAT& e = CurrentMachine();
    for (std::int32_t i = 0; i < e.headCount; ++i) {
        if (e.heads[i].number != KitWholeNumber(v[0])) continue;
        if (EtatSelectHead(i) != 0) return;
        Record("ETAT.head", 0, i);
        // Taken only after the selection, so that the point is worked out for the state active
        // with the new head.
        EtatMotionState& s = Active();
        KinForwardTransform(s.xyzabc, s.pts);
        const std::int32_t record = putrec(2, KitMotionColours.positioning, s.pts);
        // Follows only when the record was written, so that the last point matches a stored one.
        if (record >= 0) KitMotion.lastPoint = KitVec{s.pts[0], s.pts[1], s.pts[2]};
        return;
    }
}

// Stores an offset vector and remembers its record as the newest; when the write returns a
// negative index the earlier one stays current.
void WriteOffset(const float pqr[3]) {
    const std::int32_t record = putrec(22, 0, pqr);
    if (record >= 0) KitMotion.newestOffset = record;
}

// Sets the cutter compensation: first its side or OFF, then its numbers. One number is both the
// value and the offset number, three or more give the offset vector, and two change nothing.
// CUTCOM/LEFT,5 thus gives mode 1, value 5 and offset number 5.
void Cutcom(KitStatement& statement) {
    EtatMotionState& s = Active();
    if (HasMinor(statement, kMinorOff)) {
        Record("CUTCOM.on", 0, 0);
        s.cutcomOn = 0;
        std::memset(s.pqr, 0, sizeof s.pqr);
        WriteOffset(s.pqr);
    } else if (HasMinor(statement, kMinorLeft) || HasMinor(statement, kMinorRight)) {
        const std::int32_t mode = HasMinor(statement, kMinorLeft) ? 1 : 2;
        Record("CUTCOM.on", 0, 2);
        Record("CUTCOM.mode", 0, mode);
        s.cutcomOn = 2;
        s.cutcomMode = mode;
    }
    // CUTCOM/LEFT,5 carries its value on the side word.
    Values v = NumbersOf(statement);
    // Numbers in the statement's own group win; the side words are consulted only when there are
    // none, LEFT before RIGHT.
    for (const std::int32_t side : {kMinorLeft, kMinorRight})
        if (const KitArgument* a = StatementFindArgument(statement, side); v.n == 0 && a != nullptr && a->valueCount > 0)
            v = Values{a->values, a->valueCount};
    if (v.n == 1) {
        s.cutcomVal = v[0];
        s.cutcomOsetno = KitWholeNumber(v[0]);
        Record("CUTCOM.val", 0, v[0]);
        Record("CUTCOM.osetno", 0, s.cutcomOsetno);
    } else if (v.n >= 3) {
        for (int k = 0; k < 3; ++k) s.pqr[k] = v[k];
        WriteOffset(s.pqr);
    }
}

// Numbers fill the fields in the order of the table. A shorter list leaves the rest as they were:
// CUTTER/20,5 changes d and r only, yet all seven are recorded. ON and OFF count only in a
// statement without numbers.
void Cutter(KitStatement& statement) {
    EtatMotionState& s = Active();
    const Values v = NumbersOf(statement);
    float* fields[7] = {&s.cutter.d, &s.cutter.r, &s.cutter.e, &s.cutter.f, &s.cutter.A, &s.cutter.B, &s.cutter.h};
    static const char* const kNames[7] = {"CUTTER.d", "CUTTER.r", "CUTTER.e", "CUTTER.f",
                                          "CUTTER.A", "CUTTER.B", "CUTTER.h"};
    if (v.n > 0) {
        for (std::int32_t i = 0; i < 7 && i < v.n; ++i) *fields[i] = v[i];
        for (std::int32_t i = 0; i < 7; ++i) Record(kNames[i], 0, *fields[i]);
    } else if (HasMinor(statement, kMinorOn) || HasMinor(statement, kMinorOff)) {
        s.cutter.on = HasMinor(statement, kMinorOn) ? 1 : 0;
        Record("CUTTER.on", 0, s.cutter.on);
    }
}

// The numbers are, in order, the tool, its length offset and its radius offset. A missing or
// negative one skips its part, so the offsets can change while the loaded tool stays.
void ToolDefinition(KitStatement& statement) {
    EtatMotionState& s = Active();
    const Values v = NumbersOf(statement);
    const float t = v.n > 0 ? v[0] : -1.0f;
    if (t >= 0) {
        s.loadtl.num = static_cast<std::int32_t>(t);
        // Comes before the offsets, which are looked up for the tool number just set.
        KitToolLoad(KitCurrentContext, s.loadtl.num, &s.cutter);
        Record("LOADTL.num", 0, t);
    }
    if (KitCurrentFileSlot >= 0) KitToolContext = KitCurrentFileSlot + 2;
    if (v.n > 1 && v[1] >= 0) {
        s.loadtl.osetno = KitWholeNumber(v[1]);
        KitToolLengthOffset(s.loadtl.length, s.loadtl.num, KitCurrentContext + 2, s.tlaxis);
        Record("LOADTL.osetno", 0, v[1]);
        for (int k = 0; k < 3; ++k) Record("LOADTL.length", k + 1, s.loadtl.length[k]);
    }
    if (v.n > 2 && v[2] >= 0) {
        s.cutcomOsetno = KitWholeNumber(v[2]);
        const KitTool* tool = KitToolAt(KitCurrentContext + 2, KitToolFind(s.loadtl.num, KitCurrentContext + 2));
        // Half the diameter, so a tool of 10 gives 5, but only with radius compensation setting 2
        // and a tool that was found; otherwise 0 replaces the earlier value.
        s.cutcomVal = KitRadiusCompensation == 2 && tool != nullptr ? tool->diameter / 2.0f : 0.0f;
        Record("CUTCOM.osetno", 0, v[2]);
    }
    // Done last, with tool and offsets in place. A statement that changes only offsets adds no
    // move.
    if (t >= 0) {
        KinForwardTransform(s.xyzabc, s.pts);
        StoreAddMove(-1, s.pts);
    }
}

void Trans(KitStatement& statement) {
    EtatMotionState& s = Active();
    const Values v = NumbersOf(statement);
    if (v.n >= 3)
        for (int k = 0; k < 3; ++k) s.trans[k] = v[k];
    // Written even with fewer than three numbers; the record then repeats the translation in
    // force.
    putrec(21, 0, s.trans);
}

void Tracut(KitStatement& statement) {
    EtatMotionState& s = Active();
    if (const KitArgument* m = StatementFindArgument(statement, kCodeMatrix); m != nullptr && m->valueCount > 0) {
        // The matrix argument carries a reference to a variable, not the matrix values. Anything
        // but a MATRIX variable leaves the datum unchanged.
        const std::int32_t index = VarIndexOfValue(m->values[0]);
        if (index < 0 || VarTable().entries[index].kind != MATRIX) return;
        VARIABLE* entry = &VarTable().entries[index];
        std::memcpy(gTracutSaved, s.aptDatum, sizeof gTracutSaved);
        // Variable elements count from 1, those of the datum from 0.
        for (std::int32_t i = 0; i < 12; ++i) s.aptDatum[i] = static_cast<float>(VarGetElement(entry, i + 1));
    } else if (HasMinor(statement, kMinorNomore)) {
        std::memcpy(s.aptDatum, gTracutSaved, sizeof gTracutSaved);
    }
}

// The datum moved by a copy: rotation := matrix x rotation, translation added.
void ApplyCopy(const CopyIndexEntry& entry) {
    // Each call builds on the datum as it stands, so repeated copies add up: a translation of 10
    // in X gives 10, 20, 30 on successive calls. The datum's own translation is not turned by the
    // matrix.
    EtatMotionState& s = Active();
    KitMat a, b, out;
    std::memcpy(a.m, entry.matrix, sizeof a.m);
    std::memcpy(b.m, s.aptDatum, sizeof b.m);
    KitMatMul(a, b, out);
    std::memcpy(s.aptDatum, out.m, sizeof out.m);
    for (int k = 0; k < 3; ++k) s.aptDatum[9 + k] += entry.translation[k];
}

// The pointer goes into the vector and is valid only until an INDEX adds an entry or the table is
// cleared.
CopyIndexEntry* FindCopy(std::int32_t number) {
    for (CopyIndexEntry& e : KitCopyEntries)
        if (e.number == number) return &e;
    return nullptr;
}

// Marks the start of a section, or with NOMORE its end, where pending copies are repeated. With
// three numbers the section is a range of NC blocks instead, and CopyIndexRepositionAny watches
// for its end.
void Index(KitStatement& statement) {
    const Values v = NumbersOf(statement);
    if (v.n < 1) {
        KitReportError(MsgText(3, 18));
        return;
    }
    const std::int32_t n = KitWholeNumber(v[0]);
    if (HasMinor(statement, kMinorNomore)) {
        CopyIndexEntry* e = FindCopy(n);
        if (e == nullptr) {
            KitReportError(MsgFormatLong(3, 19, n));
            return;
        }
        // On the first pass, before any COPY, repetitions is 0 and the end mark does nothing.
        // After a COPY with three repetitions, which starts the first itself, the mark is met with
        // 3 and 2 and goes back each time with the datum moved on; met with 1 it restores the
        // datum and returns behind the COPY.
        if (e->repetitions >= 2) {
            ApplyCopy(*e);
            InputSeek(e->level, e->start);
            --e->repetitions;
        } else if (e->repetitions == 1) {
            std::memcpy(Active().aptDatum, e->savedDatum, sizeof e->savedDatum);
            InputSeek(e->level, e->returnPosition);
            e->repetitions = 0;
        }
        return;
    }
    if (FindCopy(n) != nullptr) {
        KitReportError(MsgFormatLong(3, 20, n));
        return;
    }
    CopyIndexEntry e{};
    e.number = n;
    e.level = InputInnermostFileLevel();
    e.start = InputTell(KitInputLevel);
    if (v.n >= 3) {
        const std::int32_t b1 = KitWholeNumber(v[1]), b2 = KitWholeNumber(v[2]);
        const std::int32_t start = IsoBlockPosition(e.level, b1), end = IsoBlockPosition(e.level, b2);
        if (start < 0 || end < 0) {
            // Names the first of the two blocks that is missing. Nothing was added to the table
            // yet, so the number stays free.
            KitReportError(MsgFormatLong(9, 6, start < 0 ? b1 : b2));
            return;
        }
        e.start = start;
        e.end = end;
    } else if (e.level != KitInputLevel) {
        // Inside a macro the section starts where the file below it stands, as the macro level has
        // no reading offset of its own.
        e.start = InputTell(e.level);
    }
    KitCopyEntries.push_back(e);
}

// The values a modifier of COPY carries: its own, else the numbers after the index number.
Values ModifierValues(KitStatement& statement, std::int32_t minor) {
    // Both spellings work: COPY/1,SAME,3 has the 3 on the modifier, and COPY/1,3,SAME finds it
    // behind the index number.
    const KitArgument* a = StatementFindArgument(statement, minor);
    if (a != nullptr && a->valueCount > 0) return Values{a->values, a->valueCount};
    const Values v = NumbersOf(statement);
    return v.n > 1 ? Values{v.v + 1, v.n - 1} : Values{};
}

std::int32_t Repeats(float value) {
    // Written as a negated comparison so that a value that is not a number also gives 1. Fractions
    // are cut: 2.9 gives 2.
    if (!(value >= 1.0f)) return 1;
    if (value > static_cast<float>(kCopyMaxRepeats)) {
        KitReportError(MsgFormatLong(3, 31, kCopyMaxRepeats));
        return kCopyMaxRepeats;
    }
    return static_cast<std::int32_t>(value);
}

void Copy(KitStatement& statement) {
    const Values v = NumbersOf(statement);
    if (v.n < 1) {
        KitReportError(MsgText(3, 21));
        return;
    }
    const std::int32_t n = KitWholeNumber(v[0]);
    CopyIndexEntry* e = FindCopy(n);
    if (e == nullptr) {
        KitReportError(MsgFormatLong(3, 19, n));
        return;
    }
    EtatMotionState& s = Active();
    // Must come before ApplyCopy below, as this is the datum put back when the last copy ends.
    std::memcpy(e->savedDatum, s.aptDatum, sizeof e->savedDatum);
    // Matrix, translation and count start afresh, so nothing of an earlier COPY of the same index
    // carries over. A modifier without enough numbers leaves them so, and the section runs once
    // more in place.
    const KitMat identity;
    std::memcpy(e->matrix, identity.m, sizeof e->matrix);
    std::memset(e->translation, 0, sizeof e->translation);
    e->repetitions = 1;
    const std::int32_t fileLevel = InputInnermostFileLevel();
    // The COPY has already been read, so this offset lies behind it and the program goes on there
    // once the copies are done.
    e->returnPosition = InputTell(fileLevel);
    if (HasMinor(statement, kMinorSame)) {
        const Values m = ModifierValues(statement, kMinorSame);
        if (m.n > 0) e->repetitions = Repeats(m[0]);
    } else if (HasMinor(statement, kMinorTransl)) {
        const Values m = ModifierValues(statement, kMinorTransl);
        if (m.n >= 3) {
            for (int k = 0; k < 3; ++k) e->translation[k] = m[k];
            // An optional fourth number is the count: TRANSL with 10,0,0,3 runs the section three
            // times, each 10 further in X.
            if (m.n > 3) e->repetitions = Repeats(m[3]);
        }
    } else {
        // Only the first rotation present in this order is used, with the angle in degrees and
        // then an optional count.
        for (const std::int32_t minor : {kMinorXyRot, kMinorYzRot, kMinorZxRot}) {
            if (!HasMinor(statement, minor)) continue;
            const Values m = ModifierValues(statement, minor);
            if (m.n < 1) break;
            const double a = m[0] * kDegree;
            const float c = static_cast<float>(std::cos(a)), si = static_cast<float>(std::sin(a));
            float r[9];
            if (minor == kMinorXyRot) {
                const float rows[9] = {c, -si, 0, si, c, 0, 0, 0, 1};
                std::memcpy(r, rows, sizeof r);
            } else if (minor == kMinorYzRot) {
                const float rows[9] = {1, 0, 0, 0, c, -si, 0, si, c};
                std::memcpy(r, rows, sizeof r);
            } else {
                const float rows[9] = {c, 0, si, 0, 1, 0, -si, 0, c};
                std::memcpy(r, rows, sizeof r);
            }
            std::memcpy(e->matrix, r, sizeof r);
            if (m.n > 1) e->repetitions = Repeats(m[1]);
            break;
        }
    }
    e->level = fileLevel;
    // The first copy starts here, so repetitions counts this run too.
    ApplyCopy(*e);
    InputSeek(fileLevel, e->start);
}

// Moves the reading of the NC program to a block. Called from a macro, it moves the program below,
// which resumes there when the macro ends; if the innermost file is of another kind, the word is
// ignored.
void Positn(KitStatement& statement) {
    const std::int32_t level = InputInnermostFileLevel();
    if (level < 0 || KitInputLevels[level].kind != kInputNcTape) return;
    const Values v = NumbersOf(statement);
    if (v.n < 1) return;
    const std::int32_t block = KitWholeNumber(v[0]);
    const std::int32_t position = IsoBlockPosition(level, block);
    if (position < 0) {
        KitReportError(MsgFormatLong(9, 6, block));
        return;
    }
    InputSeek(level, position);
}

void NestedInput(KitStatement& statement, std::int32_t kind) {
    char* result = StrEvaluate(statement.name);
    if (result == nullptr) return;
    // Copied so that the evaluated text, which is owned here, can be freed before the early
    // returns below.
    std::string text(result);
    KitFree(result);
    if (text.empty()) return;
    // A nested input that cannot be pushed is reported here too, with the name the statement
    // gave, besides the push's own report: it counts twice.
    const auto pushed = [](std::int32_t k, const std::string& name) {
        if (InputPush(k, name.c_str(), nullptr, nullptr) != 0) return true;
        char shown[kKitMessageSize];
        std::snprintf(shown, sizeof shown, "%s", name.c_str());
        KitReportError(MsgFormatText(3, 2, shown));
        return false;
    };
    // Only an NC program takes a block range; for the other kinds the whole text, commas included,
    // is the name.
    if (kind != kInputNcTape) {
        pushed(kind, text);
        return;
    }
    // "PART,100,200" opens PART at block 100 and sets the end limit at block 200. Blanks are
    // dropped from the name.
    const std::size_t comma = text.find(',');
    std::string name;
    for (const char c : text.substr(0, comma))
        if (c != ' ') name += c;
    float first = 0, last = 0;
    bool hasFirst = false, hasLast = false;
    if (comma != std::string::npos) {
        const std::string rest = text.substr(comma + 1);
        int pos = 0;
        hasFirst = KitScanNumber(rest.c_str(), pos, first) != 0;
        const std::size_t second = rest.find(',');
        if (second != std::string::npos) {
            pos = static_cast<int>(second + 1);
            hasLast = KitScanNumber(rest.c_str(), pos, last) != 0;
        }
    }
    if (!pushed(kInputNcTape, name)) return;
    // The block lookups need the pushed program, so they come after the push. A block that is not
    // found is reported, but the program stays open and runs without that bound.
    const std::int32_t level = KitInputLevel;
    if (hasFirst) {
        const std::int32_t position = IsoBlockPosition(level, KitWholeNumber(first));
        if (position < 0)
            KitReportError(MsgFormatLong(9, 6, KitWholeNumber(first)));
        else
            InputSeek(level, position);
    }
    if (hasLast) {
        const std::int32_t position = IsoBlockPosition(level, KitWholeNumber(last));
        if (position < 0)
            KitReportError(MsgFormatLong(9, 6, KitWholeNumber(last)));
        else
            KitInputLevels[level].endLimit = position;
    }
}

// The evaluated text is owned here and freed after the report; an empty one reports nothing.
void PrintOrError(KitStatement& statement, bool error) {
    char* result = StrEvaluate(statement.name);
    if (result == nullptr) return;
    if (result[0] != '\0') error ? KitReportError(result) : KitReportWarning(result);
    KitFree(result);
}

}  // namespace

// Runs until the given level has been popped, including the inputs pushed above it. Gives 0 then,
// or -1 when the budget is used up, in which case the inputs stay open as they are.
std::int32_t ClRunLevel(std::int32_t level) {
    std::int64_t run = 0;
    // A run nested in a one-line IF's action (a hook macro run from an expression) keeps that
    // action's slot: its own actions take the slots above it.
    const std::int32_t actionBase = gActionDepth;
    while (KitInputLevel >= level && KitInputLevel >= 0) {
        const InputLevel& current = KitInputLevels[KitInputLevel];
        // The empty level 0 has nothing to read.
        if (current.kind != kInputMacro && current.file == nullptr) break;
        // Counted before the fetch: with a budget of 1000, the 1001st pass is reported and its
        // statement is not read. This is what ends a macro that jumps back forever.
        if (++run > KitStatementBudget) {
            KitReportError(MsgFormatLong(3, 30, static_cast<std::int32_t>(std::min<std::int64_t>(KitStatementBudget, INT32_MAX))));
            gActionDepth = actionBase;
            return -1;
        }
        // Frees the slots of the previous statement's actions, but none below actionBase.
        gActionDepth = actionBase;
        KitStatement& statement = StatementFetch();
        ClExecuteStatement(statement);
    }
    gActionDepth = actionBase;
    return 0;
}

// The order of the tests matters: control words, skipping, flow words, assignments, motion
// preparation, macros, built-in action.
void ClExecuteStatement(KitStatement& statement) {
    if (statement.major == nullptr) return;
    const std::int32_t wordClass = statement.major->wordClass;
    // Ahead of the skip test, because IF, ELSE and ENDIF must be followed inside a skipped branch;
    // otherwise its end would not be found.
    if ((wordClass & kClassControl) != 0) {
        MacroControl(statement);
        return;
    }
    if (KitIfDepth > 0 && StatementSkipped() != 0) return;
    if ((wordClass & kClassFlow) != 0) {
        MacroControl(statement);
        return;
    }
    if (statement.major->code == kCodeAssign) {
        VarAssign(statement);
        return;
    }
    if ((wordClass & kClassMotion) != 0) {
        ClMotionPrepare(statement);
        // The preparation may take the word away, which leaves nothing to execute.
        if (statement.major == nullptr) return;
    }
    // A word without a macro of its own runs built in, whatever the input level.
    if (statement.major->macro != nullptr && StatementHasMacro(&statement) != nullptr) {
        // Only pushes the macro: its lines run in later passes of ClRunLevel, before the statement
        // after this one.
        InputPush(kInputMacro, nullptr, statement.major, &statement);
        return;
    }
    // The straight moves and arcs, most of a program's statements, before the other words.
    if (const std::int32_t code = statement.major->code; code == kCodeMove || code == kCodeGocir) {
        ClMotionExecute(statement);
        return;
    }
    ClExecuteBuiltin(statement);
}

// Runs the built-in action directly, with no test for skipping or for a macro. The motion codes
// appear here too because a call may come straight to this function.
void ClExecuteBuiltin(KitStatement& statement) {
    const std::int32_t code = statement.major != nullptr ? statement.major->code : 0;
    switch (code) {
    case 0: case 1: case 2: case 3: return;
    case 5: Active().move = 0; return;
    case 163: case 9014: case 9002: case 9003: case 9012: case 9004: case 9005: ClMotionExecute(statement); return;
    case 1002: Head(statement); return;
    case 1007: Cutcom(statement); return;
    case 1010: {
        const Values v = NumbersOf(statement);
        // The factor is one sixtieth: 30 is passed on as 0.5.
        if (v.n > 0) StoreSetLinkTime(v[0] * 0.016666668);
        return;
    }
    case 1015: case 1044: case 1045: case 3011: ShowText(statement); return;
    // Accepted without any action; listed so that they do not reach the default case, which
    // reports a word as unknown.
    case 1022: case 1046: case 1048: case 3012: case 6002: case 6004: case 6005: case 6006: case 6522:
    case 9001: case 9010: case 9011: case 9013: case 14000: return;
    case 1037: Trans(statement); return;
    case 1038: Tracut(statement); return;
    case 1039: Index(statement); return;
    case 1040: Copy(statement); return;
    case 1072: Positn(statement); return;
    case 3006: PrintOrError(statement, false); return;
    case 3040: PrintOrError(statement, true); return;
    case 3008: NestedInput(statement, kInputApt); return;
    case 3009: NestedInput(statement, kInputClFile); return;
    case 3010: NestedInput(statement, kInputNcTape); return;
    case 6000: Cutter(statement); return;
    case 6001: {
        const Values v = NumbersOf(statement);
        if (v.n > 0) {
            Active().intol = v[0];
            Record("INTOL", 0, v[0]);
        }
        return;
    }
    case 6022: ToolDefinition(statement); return;
    default: {
        char text[kKitMessageSize];
        std::snprintf(text, sizeof text, "%s", statement.major->word);
        KitReportError(MsgFormatText(3, 17, text));
        return;
    }
    }
}

// Ends the program from any depth. Nested ClRunLevel loops end as well, since the current level
// falls below theirs. Level 0 stays, and a macro defined for EXIT is pushed only after the rest is
// closed, so it runs as the last input.
void MacroExit() {
    while (KitInputLevel > 0) InputPop(nullptr);
    MAJOR* exit = GrammarFindMajorByCode(kCodeExit);
    if (exit != nullptr && exit->macro != nullptr && exit->macro->lineCount > 0)
        InputPush(kInputMacro, nullptr, exit, nullptr);
}

// Tells where to read on when a block position ends a copied NC range, or -1 to carry on as usual.
std::int32_t CopyIndexRepositionAny(std::int32_t blockPosition) {
    for (CopyIndexEntry& e : KitCopyEntries) {
        // Entries with no copies pending are passed over, so the first run through the range does
        // not turn back. With three repetitions the end is met three times: twice it leads to the
        // start, then behind the COPY.
        if (e.end != blockPosition || e.repetitions == 0) continue;
        if (--e.repetitions > 0) return e.start;
        // The last copy ends: the datum in force before the COPY is back.
        std::memcpy(Active().aptDatum, e.savedDatum, sizeof e.savedDatum);
        return e.returnPosition;
    }
    return -1;
}

// Leaves the inputs and the IF stack alone; InputReset empties those. It clears the action slots,
// so it must not run while a one-line IF's action is being executed.
void InterpreterReset() {
    KitCopyEntries.clear();
    gActionDepth = 0;
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::memcpy(gTracutSaved, identity, sizeof gTracutSaved);
    for (KitStatement& s : gActions) StatementClear(s);
    KitMacroReturnValue = 0.0f;
}

const CopyIndexEntry* CopyIndexFind(std::int32_t number) { return FindCopy(number); }

}  // namespace control::sim
