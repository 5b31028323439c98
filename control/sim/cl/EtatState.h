#pragma once
// The machine state of each kit context: the machine description the control file gives
// (kind, modes, limits, the element tree with its heads and workpiece holders) and two motion
// states, the initial one that the control file leaves and the current one that a running
// program changes. The kit variables of the motion state are bound to the current state's
// fields, so that playback can replay recorded assignments.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "control/sim/cl/KitStore.h"

namespace control::sim {

struct AXE;
struct HEAD;
struct TABLE;

constexpr int kAxisSlots = 9;  // X Y Z A B C U V W
constexpr int kOrigins = 10;
constexpr int kRotaryChainSlots = 9;

// Machine kinds.
constexpr std::int32_t kMachineMill = 1, kMachineLathe = 2, kMachineRobot1 = 4, kMachineRobot2 = 8,
                       kMachineRobot3 = 16;

struct ORIGIN {
    std::int32_t kind;  // 1 or 2: the origin number it feeds; 0 not defined
    char name[20];
    float offsets[kAxisSlots];
};

struct LOADTL {
    std::int32_t num;
    std::int32_t osetno;
    float length[3];
};

struct SpindleState {
    std::int32_t on;    // 0 off, 1 on, 2 oriented stop
    std::int32_t sens;  // 0 clockwise, 1 counter-clockwise
    float val;
    std::int32_t mode;  // 1 constant surface speed, 2 revolutions per minute
    float max;
    std::int32_t range;
    std::int32_t axe;
};

// The cutter a program defines: a leading word, then the fields bound as CUTTER.*.
struct KitCutter {
    std::int32_t word;
    std::int32_t on;
    std::int32_t color;
    float d, r, e, f, A, B, h, l;
};

struct EtatMotionState {
    std::int32_t move;      // 0 rapid, 1 linear, 2 clockwise, 3 counter-clockwise arc
    std::int32_t started;
    float pts[9];           // tool tip, tool axis, reference direction
    float pqr[3];
    std::int32_t tlaxis;
    std::int32_t plane;     // 1 XY, 2 XZ, 3 YZ
    std::int32_t mode;      // 0 absolute, 1 incremental
    float xyzabc[kAxisSlots];
    float convert[kAxisSlots];
    float xyzabc1[kAxisSlots];
    std::int32_t cycle;
    float time;
    float timeBloc;
    std::int32_t unit;
    std::int32_t opskip;
    std::int32_t rtcp;
    float intol;
    std::int32_t head;
    std::int32_t table;
    float aptDatum[12];     // rotation row by row, then translation
    float isoDatum[12];
    std::int32_t ofstno1, ofstno2;
    std::int32_t blocOfstno1, blocOfstno2;
    ORIGIN origins[kOrigins];
    std::int32_t blocTrans;
    std::int32_t blocLength;
    float trans[kAxisSlots];
    std::int32_t feedMode;  // 1 inverse time, 2 per minute, 3 per revolution
    float feedUpm, feedUpr, feedInv;
    std::int32_t feedColor;
    std::int32_t coolantOn, coolantMode;
    std::int32_t cutcomOn, cutcomMode, cutcomOsetno;
    float cutcomVal;
    LOADTL loadtl;
    SpindleState tableSpindle;
    SpindleState headSpindle;
    KitCutter cutter;
};

struct EtatLimits {
    float max[kAxisSlots];
    float min[kAxisSlots];
};

struct ETAT {
    std::int32_t machine;
    std::int32_t dual;       // nonzero: the current motion state follows a loaded program
    std::int32_t circularMode;
    std::int32_t optimumMode;
    float maxRadius;
    float compensation[6];
    float blockTime;         // minutes
    float maxFeed[kAxisSlots];
    std::int32_t axisCount;
    std::int32_t axisCapacity;
    AXE* axes;
    std::int32_t headCount;
    HEAD* heads;             // one record allocated even while the count is 0
    std::int32_t tableCount;
    TABLE* tables;
    EtatLimits limit0;       // travel limits
    EtatMotionState initial;
    EtatLimits limit1;       // extent reached by the program
    EtatMotionState current;
    AXE* chainTop;
    std::int32_t chainCount;
    AXE* chain[kRotaryChainSlots];
};

extern ETAT KitEtats[];

// The current context's machine state (context 0 when the index is outside the contexts).
// Inline: every motion step asks for it many times.
inline ETAT& CurrentMachine() {
    const std::int32_t context = KitCurrentContext;
    return KitEtats[context >= 0 && context < kKitContexts ? context : 0];
}
// The active motion state of a machine: the current one while the dual-state flag is set and
// the current file slot holds a typed first file, else the initial one. Inline: the kinematics
// ask for it on every conversion and posing.
inline EtatMotionState& EtatActiveState(ETAT& etat) {
    if (etat.dual == 0) return etat.initial;
    const std::int32_t n = KitCurrentFileSlot;
    if (n < 0 || n >= kKitContexts) return etat.initial;
    const FICHIER& slot = KitFileSlots[n];
    const TFILE* first = slot.files.count > 0 ? slot.files[0] : nullptr;
    return first != nullptr && first->type != 0 ? etat.current : etat.initial;
}
// The state that the flag alone selects (spindle changes, loaded tools, the store's feed mode).
inline EtatMotionState& EtatFlagState(ETAT& etat) { return etat.dual != 0 ? etat.current : etat.initial; }

// 0, or the control-file reader's failure (the context then keeps what it read).
std::int32_t EtatInit(std::int32_t context, const char* controlFile);
void EtatRelease(std::int32_t context);
void EtatReset(std::int32_t context);
EtatMotionState* CurrentEtat();
std::int32_t EtatToolContext();
LOADTL* EtatLoadtlRecord(std::int32_t head);
// The same for a given machine state.
LOADTL* EtatLoadtlOf(ETAT& etat, std::int32_t head);
void EtatCopyPosition(EtatMotionState& destination, const EtatMotionState& source);
// 0, or -1 for a head the machine does not have (nothing changes then).
std::int32_t EtatSelectHead(std::int32_t head);
void EtatLoadHeadTools(std::int32_t context);
void EtatRegisterVariables(std::int32_t context);
void EtatApplyGFunction(std::int32_t function);
void EtatApplyMFunction(std::int32_t function);
void EtatSetFeed(double feed);
// EtatFlushBlockModals's recording of the modals that changed.
void EtatFlushChangedModals(EtatMotionState& s);
// Records the block modals that differ from the machine's (offset numbers, TRANS and LENGTH
// switches). Inline: every block asks, and most change none of them (each pair of neighbours
// is compared as one number).
inline void EtatFlushBlockModals() {
    EtatMotionState& s = CurrentMachine().current;
    static_assert(offsetof(EtatMotionState, ofstno2) == offsetof(EtatMotionState, ofstno1) + 4 &&
                  offsetof(EtatMotionState, blocOfstno2) == offsetof(EtatMotionState, blocOfstno1) + 4 &&
                  offsetof(EtatMotionState, blocLength) == offsetof(EtatMotionState, blocTrans) + 4);
    std::uint64_t numbers = 0, blocNumbers = 0, switches = 0;
    std::memcpy(&numbers, &s.ofstno1, sizeof numbers);
    std::memcpy(&blocNumbers, &s.blocOfstno1, sizeof blocNumbers);
    std::memcpy(&switches, &s.blocTrans, sizeof switches);
    constexpr std::uint64_t kBothOn = (std::uint64_t{1} << 32) | 1;
    if (numbers == blocNumbers && switches == kBothOn) [[likely]]
        return;
    EtatFlushChangedModals(s);
}
// The index of a variable the machine state publishes (name: a text that lives as long as the
// program), -1 when the current table has none of that name.
std::int32_t EtatVariableIndex(const char* name);
std::int32_t ClDialect();

// Puts the machine state's steps into the kit's registered steps (context selection, release,
// and what the record store asks of the motion state).
void EtatRegisterServices();

}  // namespace control::sim
