/*
 * Keeps one machine state per kit context and carries it from set-up through reset to the changes
 * a running program makes. Set-up fills the initial motion state with defaults, lets the
 * registered control file reader alter it, then a reset copies most of it into the current one.
 * The G, M and feed functions write the field of the state in force and mostly also append an
 * assignment to the record store, by the index of the variable of that name. Those variables are
 * bound to the current state's fields, so a replayed assignment lands there. Each head keeps its
 * own tool and spindle, but those of the selected head live in the motion state and return to the
 * head's record when another head is selected.
 */
#include "control/sim/cl/EtatState.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "control/sim/cl/KitMachine.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/cl/KitServices.h"
#include "control/sim/cl/KitSettings.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/cl/KitStoreMotion.h"
#include "control/sim/cl/KitTools.h"
#include "control/sim/cl/KitVariables.h"

namespace control::sim {

// Static storage, so each state starts zeroed with null element pointers, and the first EtatInit
// of a context has nothing stale to release.
ETAT KitEtats[kKitContexts];

// Finds the index through a small cache shared by all contexts. A cached index is returned only if
// it is still inside the current table and the entry there still has this name; otherwise the name
// is looked up again and its slot overwritten.
std::int32_t EtatVariableIndex(const char* name) {
    // A few names are asked for on almost every block: each is looked up once and its index
    // checked on later uses, since the table may have been trimmed or switched meanwhile.
    struct Known {
        const char* name;
        std::int32_t index;
    };
    // A slot with a null name is free. Once all 32 are taken, further names still work but are
    // looked up on every call.
    static Known known[32];
    const KitVarTable& table = VarTable();
    Known* slot = nullptr;
    for (Known& k : known) {
        // Compares addresses, not texts, which is why the name must outlive the call: a reused
        // buffer holding another name would match the wrong slot.
        if (k.name == name) {
            if (k.index >= 0 && k.index < table.entries.count && std::strcmp(table.entries[k.index].name, name) == 0)
                return k.index;
            // The name is known but its index is stale: reuse its slot, so that one name never
            // takes two.
            slot = &k;
            break;
        }
        if (k.name == nullptr && slot == nullptr) slot = &k;
    }
    // The lookup gets a writable copy instead of the caller's constant text; a name longer than 63
    // characters is cut.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", name);
    const std::int32_t index = VarLookup(buffer, nullptr, nullptr);
    // A miss is not remembered, so a variable declared later is found by the next call.
    if (slot != nullptr && index >= 0) *slot = Known{name, index};
    return index;
}

namespace {

// The first nine numbers are the unit rotation, row by row; the last three are a zero translation.
void SetIdentityDatum(float datum[12]) {
    static const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::memcpy(datum, kIdentity, sizeof kIdentity);
}

// Zeroes the whole state first, so only the fields whose neutral value is not 0 are set below.
void InitialMotionState(EtatMotionState& s) {
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    // No move chosen yet; 0 would already mean rapid.
    s.move = -1;
    s.pts[5] = 1.0f;  // tool axis along z
    s.pts[6] = 1.0f;  // reference along x
    s.tlaxis = 3;
    s.plane = 1;
    // Unit factors, since the zero left by the memset would wipe out whatever is multiplied by
    // them.
    for (float& c : s.convert) c = 1.0f;
    s.intol = KitTolerance;
    SetIdentityDatum(s.aptDatum);
    SetIdentityDatum(s.isoDatum);
    // The two second offset numbers must start equal, as the first ones do at 0; otherwise the
    // first EtatFlushBlockModals would record a change that no block made.
    s.ofstno2 = -1;
    s.blocOfstno2 = -1;
    // Both switches at 1 is the resting state that EtatFlushBlockModals tests for.
    s.blocTrans = 1;
    s.blocLength = 1;
    s.feedMode = 2;
    s.feedColor = KitMotionColours.feed;
    s.cutter = KitCutter{0, 0, 0, 20.0f, 0, 0, 0, 0, 0, 100.0f, 150.0f};
}

// The heads of a machine; the first record exists even while the count is 0.
std::int32_t HeadSlots(const ETAT& etat) {
    // The array is null if its allocation failed; 0 then makes the loops and range checks of the
    // callers skip the heads.
    if (etat.heads == nullptr) return 0;
    return etat.headCount > 0 ? etat.headCount : 1;
}

// Appends a kind-1 record so that playback replays the change of the named variable.
void RecordAssignment(const char* name, double value) {
    // A name missing from the current table leaves no record; the field set by the caller keeps
    // its new value all the same.
    const std::int32_t index = EtatVariableIndex(name);
    if (index >= 0) StoreAddVariableRecord(index, 0, value);
}

// Records on every call, even when the value is unchanged; callers that want changes only compare
// first, as EtatFlushChangedModals does.
void SetAndRecord(std::int32_t& field, std::int32_t value, const char* name) {
    field = value;
    RecordAssignment(name, value);
}

// VarBind takes the real field before the integer one, and exactly one of the two is given here.
void BindInt(const char* name, std::int32_t* field, std::int32_t count = 1) { VarBind(name, count, nullptr, field); }
void BindReal(const char* name, float* field, std::int32_t count = 1) { VarBind(name, count, field, nullptr); }

// Binds the seven fields under one prefix: "MSPINDL" with "on" gives "MSPINDL.on". The lambda
// rewrites a single local buffer, so a returned name holds only until the next call.
void BindSpindle(const char* prefix, SpindleState& s) {
    char name[32];
    const auto with = [&](const char* field) {
        std::snprintf(name, sizeof name, "%s.%s", prefix, field);
        return name;
    };
    BindInt(with("on"), &s.on);
    BindInt(with("sens"), &s.sens);
    BindReal(with("val"), &s.val);
    BindReal(with("max"), &s.max);
    BindInt(with("mode"), &s.mode);
    BindInt(with("range"), &s.range);
    BindInt(with("axe"), &s.axe);
}

// AXE1.inc to AXE9.inc: the step of an element that exists, else storage of their own, so
// that no variable points past the axis table. onlyExisting rebinds only names already declared.
void BindAxisSteps(ETAT& etat, bool onlyExisting) {
    // The names count from 1 and the axis array from 0: AXE1.inc belongs to axes[0].
    for (int d = 1; d <= kAxisSlots; ++d) {
        char name[16];
        std::snprintf(name, sizeof name, "AXE%d.inc", d);
        // Looks up a copy, because VarLookup takes a writable buffer and the name is still needed
        // for the binding below.
        if (onlyExisting) {
            char lookup[16];
            std::memcpy(lookup, name, sizeof lookup);
            if (VarLookup(lookup, nullptr, nullptr) < 0) continue;
        }
        // With three axes, AXE1.inc to AXE3.inc point at the steps of axes[0] to axes[2], while
        // AXE4.inc to AXE9.inc get no field of the table.
        if (d - 1 < etat.axisCount)
            BindReal(name, &etat.axes[d - 1].step);
        else
            VarBind(name, 1, nullptr, nullptr);
    }
}

}  // namespace


// Rebuilds a context from nothing: defaults, one head and one table record, the control file if
// one is given, then the reset that brings the current state in line. Returns -1 for a context out
// of range, which changes nothing, or for a failed allocation.
std::int32_t EtatInit(std::int32_t context, const char* controlFile) {
    if (context < 0 || context >= kKitContexts) return -1;
    ETAT& e = KitEtats[context];
    // Must come before the memset, which would overwrite the pointers to the old axes, heads and
    // tables and leak them.
    EtatFreeDescription(e);
    std::memset(static_cast<void*>(&e), 0, sizeof e);
    e.machine = kMachineMill;
    e.maxRadius = 90000.0f;
    const float compensation[6] = {2.0f, 119.999f, 89.999f, 178.0f, 178.0f, 0.005f};
    std::memcpy(e.compensation, compensation, sizeof compensation);
    for (int i = 0; i < kAxisSlots; ++i) {
        e.maxFeed[i] = 10000.0f;
        e.limit0.max[i] = 10000.0f;
        e.limit0.min[i] = -10000.0f;
    }
    InitialMotionState(e.initial);
    // The current state starts as a copy; EtatReset then leaves the block length switch alone.
    e.current = e.initial;
    std::int32_t result = 0;
    // One record is allocated although headCount stays 0, so that a machine whose control file
    // declares no head still has a tool and a spindle.
    e.heads = static_cast<HEAD*>(KitRealloc(nullptr, sizeof(HEAD)));
    if (e.heads != nullptr) {
        HeadInit(e.heads[0]);
    } else {
        KitFatalError(MsgText(6, 44));
        result = -1;
    }
    e.tables = static_cast<TABLE*>(KitRealloc(nullptr, sizeof(TABLE)));
    if (e.tables != nullptr) {
        TableInit(e.tables[0]);
    } else {
        KitFatalError(MsgText(6, 45));
        result = -1;
    }
    // Skipped after a failed allocation, since the reader would meet a null array. With no reader
    // registered the defaults stand and the result is 0.
    if (controlFile != nullptr && result == 0) {
        if (const auto read = CurrentKitServices().controlFileRead; read != nullptr) result = read(context, controlFile);
    }
    // Runs even after a failure, so that the current state matches whatever the initial one now
    // holds; EtatReset copes with null heads and tables.
    EtatReset(context);
    // Tested only now because the reader may have changed the machine kind set above.
    if (e.machine == kMachineMill || e.machine == kMachineLathe) EtatBuildRotaryChain(e);
    // The reader writes the elements' fields after adding them.
    EtatDescriptionChanged();
    return result;
}

// Frees the description and leaves the context as a usable default machine, not an empty one.
void EtatRelease(std::int32_t context) {
    if (context < 0 || context >= kKitContexts) return;
    // The variable context is switched for the rebinding only and then restored, so the caller's
    // selection survives.
    const std::int32_t saved = KitVarContext;
    KitVarContext = context;
    EtatFreeDescription(KitEtats[context]);
    // Follows the freeing, as variables already declared may still point at the steps of the old
    // axes. Names never declared in this context are not created.
    BindAxisSteps(KitEtats[context], true);
    KitVarContext = saved;
    EtatInit(context, nullptr);
}

// Brings the current state back to the initial one field by field, leaving out what must survive,
// such as the block length switch. It also resets each head and table and refreshes the initial
// state's tool and spindle from the selected head's record.
void EtatReset(std::int32_t context) {
    if (context < 0 || context >= kKitContexts) return;
    ETAT& e = KitEtats[context];
    EtatMotionState& in = e.initial;
    EtatMotionState& cur = e.current;
    // The reached extent starts as a single point: an initial X of 50 gives both a maximum and a
    // minimum of 50.
    std::memcpy(e.limit1.max, in.xyzabc, sizeof e.limit1.max);
    std::memcpy(e.limit1.min, in.xyzabc, sizeof e.limit1.min);
    EtatCopyPosition(cur, in);
    std::memcpy(cur.xyzabc1, in.xyzabc, sizeof cur.xyzabc1);
    cur.started = in.started;
    std::memcpy(cur.convert, in.convert, sizeof cur.convert);
    cur.cycle = in.cycle;
    cur.time = in.time;
    cur.timeBloc = in.timeBloc;
    cur.unit = in.unit;
    std::memcpy(cur.aptDatum, in.aptDatum, sizeof cur.aptDatum);
    std::memcpy(cur.isoDatum, in.isoDatum, sizeof cur.isoDatum);
    std::memcpy(cur.pqr, in.pqr, sizeof cur.pqr);
    cur.blocTrans = in.blocTrans;
    std::memcpy(cur.trans, in.trans, sizeof cur.trans);
    cur.intol = in.intol;
    cur.feedMode = in.feedMode;
    cur.feedUpm = in.feedUpm;
    cur.feedUpr = in.feedUpr;
    cur.feedInv = in.feedInv;
    cur.feedColor = in.feedColor;
    cur.coolantOn = in.coolantOn;
    cur.coolantMode = in.coolantMode;
    cur.cutcomOn = in.cutcomOn;
    cur.cutcomMode = in.cutcomMode;
    cur.cutcomOsetno = in.cutcomOsetno;
    cur.cutcomVal = in.cutcomVal;
    cur.table = in.table;
    // Taken from the machine's offset numbers, not from the initial block ones, so that they equal
    // the numbers EtatCopyPosition has just copied and the next flush records nothing for them.
    cur.blocOfstno1 = in.ofstno1;
    cur.blocOfstno2 = in.ofstno2;

    // HeadSlots also covers the single record of a machine whose head count is 0; the table loop
    // below does the same.
    for (std::int32_t h = 0; h < HeadSlots(e); ++h) {
        e.heads[h].currentLoadtl = e.heads[h].initialLoadtl;
        e.heads[h].currentSpindle = e.heads[h].initialSpindle;
    }
    for (std::int32_t t = 0; e.tables != nullptr && t < (e.tableCount > 0 ? e.tableCount : 1); ++t)
        e.tables[t].currentSpindle = e.tables[t].initialSpindle;
    // An initial head number outside the array leaves the initial tool and spindle as they were.
    if (in.head >= 0 && in.head < HeadSlots(e)) {
        in.loadtl = e.heads[in.head].initialLoadtl;
        in.headSpindle = e.heads[in.head].initialSpindle;
    }
    // EtatCopyPosition already copied the tool, but before the refresh from the head's record just
    // above, so it is copied again.
    cur.loadtl = in.loadtl;
    cur.headSpindle = in.headSpindle;
    cur.tableSpindle = in.tableSpindle;

    // Comes after the tool and the tool axis are final, as it depends on both.
    KitToolLengthOffset(cur.loadtl.length, cur.loadtl.num, 0, cur.tlaxis);
    const KitTool* tool = KitToolAt(0, KitToolFind(cur.loadtl.num, 0));
    // With KitRadiusCompensation at 2, a tool of diameter 10 gives 5; any other setting, or a tool
    // that is not found, gives 0.
    cur.cutcomVal = tool != nullptr && KitRadiusCompensation == 2 ? tool->diameter / 2.0f : 0.0f;
}

EtatMotionState* CurrentEtat() { return &EtatActiveState(CurrentMachine()); }

// Chooses the tool context and also leaves it in KitToolContext. While a loaded program's state is
// active it is the file slot plus 2, so slot 0 gives 2 and slot 3 gives 5; otherwise it is 0.
std::int32_t EtatToolContext() {
    ETAT& e = CurrentMachine();
    if (&EtatActiveState(e) == &e.current && KitCurrentFileSlot >= 0 && KitCurrentFileSlot < kKitContexts) {
        KitToolContext = KitCurrentFileSlot + 2;
        return KitToolContext;
    }
    KitToolContext = 0;
    return 0;
}

LOADTL* EtatLoadtlRecord(std::int32_t head) { return EtatLoadtlOf(CurrentMachine(), head); }

// Never returns null. A negative or unknown head number means the selected head, so a caller
// cannot tell a wrong number from a valid one by the result.
LOADTL* EtatLoadtlOf(ETAT& e, std::int32_t head) {
    const bool dual = e.dual != 0;
    EtatMotionState& s = dual ? e.current : e.initial;
    // The selected head's live tool is in the motion state; its own record may be out of date
    // until EtatSelectHead writes it back.
    if (head < 0 || head == s.head || head >= HeadSlots(e)) return &s.loadtl;
    return dual ? &e.heads[head].currentLoadtl : &e.heads[head].initialLoadtl;
}

// Copies the position, plane, head, tool, cutter, offset numbers and origins, but no feed,
// coolant, spindle or datum: EtatReset copies those itself.
void EtatCopyPosition(EtatMotionState& d, const EtatMotionState& s) {
    std::memcpy(d.xyzabc, s.xyzabc, sizeof d.xyzabc);
    std::memcpy(d.pts, s.pts, sizeof d.pts);
    d.move = s.move;
    d.plane = s.plane;
    d.tlaxis = s.tlaxis;
    d.mode = s.mode;
    d.opskip = s.opskip;
    d.rtcp = s.rtcp;
    d.head = s.head;
    d.loadtl = s.loadtl;
    d.cutter = s.cutter;
    d.ofstno1 = s.ofstno1;
    d.ofstno2 = s.ofstno2;
    for (int i = 0; i < kOrigins; ++i) {
        d.origins[i].kind = s.origins[i].kind;
        std::memcpy(d.origins[i].name, s.origins[i].name, sizeof d.origins[i].name);
        // Ensures a terminator even when the source name fills all 20 characters.
        d.origins[i].name[sizeof d.origins[i].name - 1] = '\0';
        std::memcpy(d.origins[i].offsets, s.origins[i].offsets, sizeof d.origins[i].offsets);
    }
}

// Swaps tool and spindle between the motion state and the head records: the current pair when the
// dual flag is set, the initial pair otherwise.
std::int32_t EtatSelectHead(std::int32_t head) {
    ETAT& e = CurrentMachine();
    if (head < 0 || head >= HeadSlots(e)) return -1;
    const bool dual = e.dual != 0;
    EtatMotionState& s = dual ? e.current : e.initial;
    // Saves the outgoing head before loading the new one, or its tool and spindle changes would be
    // lost. Selecting the head already in use saves and reloads the same values. An old number
    // outside the array has no record to save to.
    if (s.head >= 0 && s.head < HeadSlots(e)) {
        HEAD& old = e.heads[s.head];
        (dual ? old.currentLoadtl : old.initialLoadtl) = s.loadtl;
        (dual ? old.currentSpindle : old.initialSpindle) = s.headSpindle;
    }
    s.head = head;
    const HEAD& now = e.heads[head];
    s.loadtl = dual ? now.currentLoadtl : now.initialLoadtl;
    s.headSpindle = dual ? now.currentSpindle : now.initialSpindle;
    return 0;
}

void EtatLoadHeadTools(std::int32_t context) {
    if (context < 0 || context >= kKitContexts) return;
    ETAT& e = KitEtats[context];
    // Goes by headCount alone, so the spare record of a machine without declared heads loads no
    // tool.
    for (std::int32_t h = 0; e.heads != nullptr && h < e.headCount; ++h)
        KitToolLoad(context, e.heads[h].initialLoadtl.num, &e.initial.cutter);
}

// Binds the names to the current state, never the initial one, and leaves KitVarContext on this
// context. The state's fields keep their addresses, but the AXE steps point into the axis array as
// it is now, so the axes must exist before this call.
void EtatRegisterVariables(std::int32_t context) {
    if (context < 0 || context >= kKitContexts) return;
    KitVarContext = context;
    ETAT& e = KitEtats[context];
    EtatMotionState& s = e.current;
    BindInt("ETAT.move", &s.move);
    BindReal("ETAT.pts", s.pts, 9);
    BindInt("ETAT.tlaxis", &s.tlaxis);
    BindInt("ETAT.plane", &s.plane);
    BindInt("ETAT.mode", &s.mode);
    BindReal("ETAT.xyzabc", s.xyzabc, 9);
    BindReal("ETAT.xyzabc1", s.xyzabc1, 9);
    BindReal("ETAT.convert", s.convert, 9);
    BindInt("ETAT.cycle", &s.cycle);
    BindReal("ETAT.time", &s.time);
    BindReal("ETAT.time_bloc", &s.timeBloc);
    BindInt("ETAT.unit", &s.unit);
    BindInt("ETAT.rtcp", &s.rtcp);
    BindReal("ETAT.pqr", s.pqr, 3);
    BindInt("ETAT.ofstno1", &s.ofstno1);
    BindInt("ETAT.ofstno2", &s.ofstno2);
    BindInt("ETAT.bloc_ofstno1", &s.blocOfstno1);
    BindInt("ETAT.bloc_ofstno2", &s.blocOfstno2);
    BindInt("ETAT.bloc_trans", &s.blocTrans);
    BindInt("ETAT.bloc_length", &s.blocLength);
    BindReal("LIMIT1.max", e.limit1.max, 9);
    BindReal("LIMIT1.min", e.limit1.min, 9);
    BindReal("LIMIT0.max", e.limit0.max, 9);
    BindReal("LIMIT0.min", e.limit0.min, 9);
    BindReal("APT_DATUM", s.aptDatum, 12);
    BindReal("ISO_DATUM", s.isoDatum, 12);
    BindReal("TRANS", s.trans, 9);
    for (int i = 0; i < kOrigins; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "ORIGIN%d.org", i);
        BindReal(name, s.origins[i].offsets, 9);
    }
    BindInt("OPSKIP.on", &s.opskip);
    BindInt("FEDRAT.mode", &s.feedMode);
    BindReal("FEDRAT.upm", &s.feedUpm);
    BindReal("FEDRAT.upr", &s.feedUpr);
    BindReal("FEDRAT.inv", &s.feedInv);
    BindInt("FEDRAT.color", &s.feedColor);
    BindSpindle("MSPINDL", s.headSpindle);
    BindSpindle("TSPINDL", s.tableSpindle);
    BindInt("COOLNT.on", &s.coolantOn);
    BindInt("COOLNT.mode", &s.coolantMode);
    BindInt("CUTCOM.on", &s.cutcomOn);
    BindInt("CUTCOM.mode", &s.cutcomMode);
    BindInt("CUTCOM.osetno", &s.cutcomOsetno);
    BindReal("CUTCOM.val", &s.cutcomVal);
    BindInt("ETAT.head", &s.head);
    BindInt("LOADTL.num", &s.loadtl.num);
    BindInt("LOADTL.osetno", &s.loadtl.osetno);
    BindReal("LOADTL.length", s.loadtl.length, 3);
    BindReal("INTOL", &s.intol);
    BindInt("CUTTER.on", &s.cutter.on);
    BindInt("CUTTER.color", &s.cutter.color);
    BindReal("CUTTER.d", &s.cutter.d);
    BindReal("CUTTER.r", &s.cutter.r);
    BindReal("CUTTER.e", &s.cutter.e);
    BindReal("CUTTER.f", &s.cutter.f);
    BindReal("CUTTER.A", &s.cutter.A);
    BindReal("CUTTER.B", &s.cutter.B);
    BindReal("CUTTER.h", &s.cutter.h);
    BindReal("CUTTER.l", &s.cutter.l);
    // Here all nine names are declared, whether or not they existed before.
    BindAxisSteps(e, false);
}

namespace {
// The G functions other than the moves, which record what they set.
[[gnu::noinline]] void ApplyOtherGFunction(std::int32_t n) {
    // Every function here writes to the active state except the spindle mode, which goes to the
    // state chosen by the dual flag alone. A number outside the listed ones changes nothing.
    ETAT& e = CurrentMachine();
    EtatMotionState& s = EtatActiveState(e);
    if (n >= 17 && n <= 19) {
        // G17, G18 and G19 give planes 1, 2 and 3.
        SetAndRecord(s.plane, n - 16, "ETAT.plane");
    } else if (n == 20 || n == 21) {
        // Inches (1) or millimetres (0): the ISO reader converts the lengths of the blocks.
        SetAndRecord(s.unit, n == 20 ? 1 : 0, "ETAT.unit");
    } else if (n >= 40 && n <= 42) {
        // Cancelling the compensation also clears this vector, directly and without a record.
        if (n == 40) std::memset(s.pqr, 0, sizeof s.pqr);
        SetAndRecord(s.cutcomOn, n == 40 ? 0 : 2, "CUTCOM.on");
        // G41 gives mode 1 and G42 mode 2; G40 keeps the last mode and records it again unchanged.
        SetAndRecord(s.cutcomMode, n == 40 ? s.cutcomMode : n - 40, "CUTCOM.mode");
    } else if (n == 80) {
        SetAndRecord(s.cycle, 0, "ETAT.cycle");
    } else if (n == 90 || n == 91) {
        SetAndRecord(s.mode, n - 90, "ETAT.mode");
    } else if (n >= 93 && n <= 95) {
        // G93, G94 and G95 give 1, 2 and 3, the value by which EtatSetFeed later picks its field.
        SetAndRecord(s.feedMode, n - 92, "FEDRAT.mode");
    } else if (n == 96 || n == 97) {
        // G96 gives 1, constant surface speed, and G97 gives 2, revolutions per minute.
        SetAndRecord(EtatFlagState(e).headSpindle.mode, n - 95, "MSPINDL.mode");
    }
}
}  // namespace

void EtatApplyGFunction(std::int32_t n) {
    // A move, in nearly every block, records nothing.
    if (n >= 0 && n <= 3) [[likely]] {
        EtatActiveState(CurrentMachine()).move = n;
        return;
    }
    ApplyOtherGFunction(n);
}

void EtatApplyMFunction(std::int32_t n) {
    ETAT& e = CurrentMachine();
    // The spindle follows the dual flag alone, while the coolant below follows the active state.
    // The two differ when the flag is set but the file slot holds no typed first file.
    SpindleState& spindle = EtatFlagState(e).headSpindle;
    EtatMotionState& s = EtatActiveState(e);
    switch (n) {
        case 3:
        case 4:
            SetAndRecord(spindle.on, 1, "MSPINDL.on");
            // M3 gives 0, clockwise, and M4 gives 1; M5 leaves the direction as it was.
            SetAndRecord(spindle.sens, n - 3, "MSPINDL.sens");
            break;
        case 5: SetAndRecord(spindle.on, 0, "MSPINDL.on"); break;
        case 7:
        case 8:
            SetAndRecord(s.coolantOn, 1, "COOLNT.on");
            // M7 gives mode 0 and M8 mode 1; M9 switches off but keeps the mode.
            SetAndRecord(s.coolantMode, n - 7, "COOLNT.mode");
            break;
        case 9: SetAndRecord(s.coolantOn, 0, "COOLNT.on"); break;
        case 19: spindle.on = 2; break;
        default: break;
    }
}

// The feed mode decides which field receives the number, so a G93, G94 or G95 of the same block
// must be applied first: after G94 a feed of 500 goes to feedUpm. The other two feeds keep their
// values.
void EtatSetFeed(double feed) {
    EtatMotionState& s = EtatActiveState(CurrentMachine());
    const float value = static_cast<float>(feed);
    const char* name = "FEDRAT.inv";
    if (s.feedMode == 2) {
        s.feedUpm = value;
        name = "FEDRAT.upm";
    } else if (s.feedMode == 3) {
        s.feedUpr = value;
        name = "FEDRAT.upr";
    } else {
        s.feedInv = value;
    }
    // Records the caller's double, not the value rounded to float for the field.
    RecordAssignment(name, feed);
}

// Writes one record for each modal that differs: if the offset number went from 1 to 3 while the
// block one is still 1, only that one is set to 3 and recorded. Afterwards the pairs agree and
// both switches are 1, so the quick test in EtatFlushBlockModals passes again.
void EtatFlushChangedModals(EtatMotionState& s) {
    if (s.blocOfstno1 != s.ofstno1) SetAndRecord(s.blocOfstno1, s.ofstno1, "ETAT.bloc_ofstno1");
    if (s.blocOfstno2 != s.ofstno2) SetAndRecord(s.blocOfstno2, s.ofstno2, "ETAT.bloc_ofstno2");
    if (s.blocTrans != 1) SetAndRecord(s.blocTrans, 1, "ETAT.bloc_trans");
    if (s.blocLength != 1) SetAndRecord(s.blocLength, 1, "ETAT.bloc_length");
}

// Returns the place of the site's type in the list, counted from 1, so "CADDS" gives 1 and
// "CTRLDATA" 6. The match is exact, including case; without a site or a match the result is 3, the
// same as for "IBM".
std::int32_t ClDialect() {
    static const char* const kDialects[] = {"CADDS", "CATIA", "IBM", "PTC", "GOELAN", "CTRLDATA"};
    const KitSite* site = KitCurrentSite();
    if (site == nullptr) return 3;
    for (int i = 0; i < 6; ++i)
        if (std::strcmp(site->fields[SITE_CLTYPE], kDialects[i]) == 0) return i + 1;
    return 3;
}

void EtatRegisterServices() {
    // Starts from the services already registered and replaces only the entries below, so that
    // steps set elsewhere, such as the control file reader used by EtatInit, stay in place.
    KitServices s = CurrentKitServices();
    s.etatReset = EtatReset;
    s.etatLoadHeadTools = EtatLoadHeadTools;
    s.etatRelease = EtatRelease;
    s.moveFeedMode = EtatMoveFeedMode;
    s.addBlockTime = EtatAddBlockTime;
    s.widenReach = EtatWidenReach;
    SetKitServices(s);
}

}  // namespace control::sim
