/*
 * Runs the application's operations on the older controllers under one recursive lock. An
 * operation first passes the checks it needs (axis index, homing, door, machine at rest), and the
 * first failing check ends the call before anything is started. It then makes one step of a state
 * machine or one driver call, so a caller repeats the call while it gets 600. Results of moving
 * steps go through Moved(), which ties a lost position to the need for homing. Run, pause, manual
 * and jog bits in the shared status word follow the outcome.
 */
#include "control/core/Kirv_Pilot/NcLocked.h"

#include <mutex>

#include "control/core/Kirv_Pilot/AuxPrograms.h"
#include "control/core/Kirv_Pilot/FramedCommands.h"
#include "control/core/Kirv_Pilot/HomingTools.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/PcbExecutor.h"
#include "control/core/Kirv_Pilot/RunControl.h"
#include "control/core/ParameterFiles.h"

namespace control::pilot {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr int kBitReady = 1 << 0, kBitRun = 1 << 1, kBitPaused = 1 << 2, kBitManual = 1 << 3, kBitJog = 1 << 4;

// Folds whatever the axis check reports into one code, so callers cannot tell from it which axis
// failed.
int Homed() { return CheckAllAxesHomed() == kOk ? kOk : kErrInternal; }
int DoorClosed() {
    int open = 0;
    // The flag is dropped because the result itself reports an open door.
    return NcCheckDoorClosed(&open, true);
}
// 600 while the machine moves.
int AtRest() {
    // Only the unfinished result becomes 600; other errors pass through, so a caller does not
    // retry on them.
    const int rc = NcPollPositioning();
    return rc == kPositioningNotFinished ? kCallAgain : rc;
}
// A moving operation that failed on the line leaves the machine needing homing.
int Moved(int rc) {
    if (rc != kOk && rc != kCallAgain && LosesPosition(rc)) MarkNeedsHoming();
    return rc;
}
// -1 fails here, so callers with an optional axis must test for -1 first.
int ValidAxis(int axis) { return axis >= 0 && axis < kMachineAxes ? kOk : kErrUnknownAxis; }

}  // namespace

ManualFeeds& ManualJogFeeds() {
    static ManualFeeds f;
    return f;
}

bool NcLibraryOps::AuxProgramDefined(int n, bool activation) { return control::pilot::AuxProgramDefined(n, activation); }
int NcLibraryOps::RunAuxProgram(int n, bool activation) { return control::pilot::RunAuxProgram(n, activation); }

int NcLibraryOps::ArcCenterFromRadius(bool clockwise) {
    NcMachineState& s = Nc();
    const auto& t = s.TargetPoint;
    const double x1 = s.axes[AxX].Position, y1 = s.axes[AxY].Position;
    // An axis missing from the block keeps its start coordinate as the end coordinate.
    const double x2 = t[AxX].set ? t[AxX].value : x1, y2 = t[AxY].set ? t[AxY].value : y1;
    float cx = 0, cy = 0;
    control::pilot::ArcCenterFromRadius(x1, y1, x2, y2, t[AxR].value, clockwise, cx, cy);
    s.TargetPoint[AxI] = {-1, cx, 0};
    s.TargetPoint[AxJ] = {-1, cy, 0};
    return kOk;
}

int NcLibraryOps::ArcCenterCorrect() {
    NcMachineState& s = Nc();
    auto& t = s.TargetPoint;
    if (!t[AxI].set || !t[AxJ].set) return kOk;
    const double x1 = s.axes[AxX].Position, y1 = s.axes[AxY].Position;
    const double x2 = t[AxX].set ? t[AxX].value : x1, y2 = t[AxY].set ? t[AxY].value : y1;
    return control::pilot::ArcCenterCorrect(x1, y1, x2, y2, t[AxI].value, t[AxJ].value, s.CommandByte == 2);
}

void NcLibraryOps::BeginNonStop() { control::pilot::BeginNonStop(); }
void NcLibraryOps::EndNonStop() { control::pilot::EndNonStop(); }
int NcLibraryOps::ResetExecutor() { return PcbExecuteStep(nullptr, 0, true); }

void InstallControllerLibrary(NcLibraryOps* ops) {
    // Static, so the installed pointer stays valid for the process; an `ops` passed in must live
    // as long as it is installed.
    static NcLibraryOps library;
    InstallNcDispatch(ops ? ops : &library);
}

int NcApiInitialise(const char* configName) {
    Guard g(NcApiLock());
    NcMachineState& s = Nc();
    // 0x3E covers bits 1 to 5, so run, paused, manual and jog drop while higher bits stay: 0x0B
    // becomes 0x01.
    s.StatusWord = (s.StatusWord & ~0x3E) | kBitReady;
    s.SavedSpindle = 0;
    Dispatch().JogActive = 0;
    const int rc = LoadMachineConfigOnce(configName ? configName : "");
    if (rc != kOk) return rc;
    return NcResetSteps();
}

int NcApiConnect(bool connect) {
    Guard g(NcApiLock());
    NcMachineState& s = Nc();
    // Read before the link is opened, so the choice below rests on the mode at entry.
    const bool wasDirect = s.DirectMode != 0;
    if (connect) {
        // Each stage runs only if the one before succeeded: parameters are not sent without a
        // configuration and an open link.
        int rc = LoadMachineConfigOnce("");
        if (rc == kOk) rc = NcOpenLink(nullptr);
        if (rc == kOk && (s.cfg.machine.flags & control::kMachineSendParameters)) rc = NcSendParameters();
        if (rc != kOk) return Moved(rc);
    }
    if (wasDirect) {
        s.DirectMode = 0;
        return NcEnterDirectMode();
    }
    return Moved(NcLeaveDirectMode(false));
}

int NcApiSetSpindleSpeed(int rpm) {
    Guard g(NcApiLock());
    return NcSetSpindleSpeed(rpm);
}

int NcApiGoToParking(bool useChangePositions) {
    Guard g(NcApiLock());
    if (int rc = Homed(); rc != kOk) return rc;
    return Moved(NcGoToParkingStep(false, useChangePositions));
}

int NcApiSetStockThickness(float thickness) {
    Guard g(NcApiLock());
    NcMachineState& s = Nc();
    auto& m = s.cfg.machining;
    // Both flags are needed: the machine must allow ignoring the stock and the job must ask for
    // it.
    if ((s.cfg.machine.flags & control::kMachineMayIgnoreStock) && (m.flags & control::kMachiningIgnoreStock))
        thickness = 0.0f;
    if (thickness == m.stockThickness) return kOk;
    // A manually set Z origin includes the stock, so it shifts by the difference: going from 1.6
    // to 2.0 moves an origin of 10 to 10.4. This must come before the old thickness is
    // overwritten.
    if (s.ManualOriginSet[AxZ]) s.ManualOrigin[AxZ] += thickness - m.stockThickness;
    m.stockThickness = thickness;
    return ApplyStockThickness();
}

int NcApiGetCurrentFeed(float& feed) {
    Guard g(NcApiLock());
    feed = Nc().FeedOverride * Nc().ProgrammedFeed;
    return kOk;
}

int NcApiCheckMachine(uint8_t& doorOpen) {
    Guard g(NcApiLock());
    doorOpen = 0;
    // One door read per check: a check that read the door itself (a framed controller still
    // making a move) has its answer already.
    bool doorRead = false;
    int rc = NcCheckAndReinit(&doorRead);
    if (rc == kOk && !doorRead) {
        int open = 0;
        rc = NcCheckDoorClosed(&open, true);
    }
    // An open door is an answer here, not an error. On other errors doorOpen stays 0, so it means
    // something only when the result is 0.
    if (rc == 245) {
        doorOpen = 1;
        return kOk;
    }
    return rc;
}

int NcApiRunFromBlock(bool adoptPosition) {
    Guard g(NcApiLock());
    if (int rc = Homed(); rc != kOk) return rc;
    const int rc = Moved(NcResumeProgramStep(false, adoptPosition));
    // A result of 600 keeps the pause bit until the resume has really finished.
    if (rc == kOk) Nc().StatusWord &= ~kBitPaused;
    return rc;
}

int NcApiEndProgram() {
    Guard g(NcApiLock());
    if (int rc = Homed(); rc != kOk) return rc;
    const int rc = Moved(NcEndProgramStep(false));
    if (rc == kOk) Nc().StatusWord &= ~(kBitRun | kBitPaused);
    return rc;
}

int NcApiEndManualMode(bool validate) {
    Guard g(NcApiLock());
    NcMachineState& s = Nc();
    if (int rc = Homed(); rc != kOk) return rc;
    if (int rc = DoorClosed(); rc != kOk) return rc;
    int rc = kOk;
    if (s.SpindleState != 0) {
        // Auxiliary program 0, if defined, replaces the plain stop. If it answers 600,
        // SpindleState stays set and the next call enters this branch again.
        rc = AuxProgramDefined(0, false) ? RunAuxProgram(0, false) : NcSpindleStop();
        s.SpinUpPending = 0;
        if (rc == kOk) s.SpindleState = 0;
    }
    s.SpindleStopped = -1;
    // These four results do not block leaving manual mode; the poll below then overwrites them, so
    // the caller does not see them.
    if (rc != kOk && rc != 304 && rc != 313 && rc != 314 && rc != 315) return rc;
    NcLeaveManualModeStep(true, validate);
    // Leaving manual mode is a handful of stages; a machine that never finishes them is an
    // error, not a reason to spin for ever under the lock.
    rc = PollUntilDone([validate] { return NcLeaveManualModeStep(false, validate); }, false);
    // Restarts the stages, so a later call does not continue from the stuck one.
    if (rc == kErrMoveTooLong) NcLeaveManualModeStep(true, validate);
    if (rc == kOk) s.StatusWord = (s.StatusWord & ~kBitManual) | kBitReady;
    return Moved(rc);
}

int NcApiMoveTo(int a, int b, int c, float vc, float vb, float va, bool useManualFeed) {
    Guard g(NcApiLock());
    NcMachineState& s = Nc();
    // Only a and b may be -1.
    if (ValidAxis(c) != kOk || (a != -1 && ValidAxis(a) != kOk) || (b != -1 && ValidAxis(b) != kOk))
        return kErrUnknownAxis;
    if (int rc = Homed(); rc != kOk) return rc;
    if (int rc = DoorClosed(); rc != kOk) return rc;
    float feed = 0.0f;
    if (useManualFeed)
        feed = (a == AxZ || b == AxZ || c == AxZ) ? ManualJogFeeds().z : ManualJogFeeds().xy;
    auto letter = [](int i) { return i < 0 ? '\0' : kAxisLetters[i]; };
    // Part to machine coordinates: 10 with an origin of 25 gives 35.
    auto machine = [&](int i, float v) { return i < 0 ? 0.0f : v + s.axes[i].Origin; };
    return Moved(NcMoveAxesStep(false, false, letter(c), machine(c, vc), letter(b), machine(b, vb), letter(a),
                                machine(a, va), feed, nullptr));
}

int NcApiStartJog(int b, int a, int directionB, int directionA) {
    Guard g(NcApiLock());
    NcMachineState& s = Nc();
    if (ValidAxis(b) != kOk || (a != -1 && ValidAxis(a) != kOk)) return kErrUnknownAxis;
    if (int rc = Homed(); rc != kOk) return rc;
    if (int rc = DoorClosed(); rc != kOk) return rc;
    // Stays set until a successful stop or a new initialisation.
    s.StatusWord |= kBitJog;
    // One feed serves both axes, and Z decides it if either is Z.
    const float feed = (a == AxZ || b == AxZ) ? ManualJogFeeds().z : ManualJogFeeds().xy;
    return NcJog(kAxisLetters[b], directionB, a < 0 ? '\0' : kAxisLetters[a], directionA, feed);
}

int NcApiStopJog() {
    Guard g(NcApiLock());
    // Stopping is never refused: neither an axis needing homing nor an open door may keep a
    // jog running.
    const int rc = NcStopJog();
    if (rc == kOk) Nc().StatusWord &= ~kBitJog;
    return rc;
}

int NcApiSetSpindle(bool on) {
    Guard g(NcApiLock());
    // A stop is never refused by the checks; only starting the spindle needs them.
    if (on) {
        // Other families may start the spindle before homing.
        if (MachineFamily() == 0) {
            if (int rc = Homed(); rc != kOk) return rc;
        }
        if (int rc = DoorClosed(); rc != kOk) return rc;
    }
    return NcSetSpindle(on ? 1 : 0, false);
}

int NcApiSendRawCommand(const std::string& command, std::string& reply) {
    // The exchange locks again on the same thread, which the recursive mutex permits.
    Guard g(NcApiLock());
    return NcExchangeRaw(command, reply);
}

int NcApiSetPartOrigin(int axis, float value) {
    Guard g(NcApiLock());
    NcMachineState& s = Nc();
    if (ValidAxis(axis) != kOk) return kErrUnknownAxis;
    if (int rc = Homed(); rc != kOk) return rc;
    if (int rc = AtRest(); rc != kOk) return rc;
    // Z is given relative to the stock: 5 with a 1.6 stock is sent as 6.6.
    if (axis == AxZ) value += s.cfg.machining.stockThickness;
    float out = 0;
    const int rc = NcSetPartOriginAxis(kAxisLetters[axis], value, true, &out);
    if (rc != kOk) return rc;
    // Recorded only after success, so a failed call keeps the previous manual origin.
    s.ManualOriginSet[axis] = -1;
    s.ManualOrigin[axis] = out;
    return kOk;
}

int NcApiGetPartOrigin(int axis, float& value) {
    Guard g(NcApiLock());
    NcMachineState& s = Nc();
    if (ValidAxis(axis) != kOk) return kErrUnknownAxis;
    value = s.ManualOriginSet[axis] ? s.ManualOrigin[axis] : JobOrigin(s.axes[axis]);
    return kOk;
}

int NcApiPanelJog(float xyFeed, float zFeed, PanelReport* report, unsigned char* nothingDone, bool reset) {
    Guard g(NcApiLock());
    if (int rc = Homed(); rc != kOk) return rc;
    return Moved(NcPanelJogStep(xyFeed, zFeed, report, nothingDone, reset));
}

int NcApiApproachToolSensor() {
    Guard g(NcApiLock());
    if (int rc = Homed(); rc != kOk) return rc;
    // Checked on each call, so no further step is taken while the machine still moves.
    if (int rc = AtRest(); rc != kOk) return rc;
    return Moved(NcApproachToolSensorStep(false));
}

int NcApiMeasureTool() {
    Guard g(NcApiLock());
    if (int rc = Homed(); rc != kOk) return rc;
    if (int rc = AtRest(); rc != kOk) return rc;
    return Moved(NcMeasureToolStep(false));
}

int NcApiHomeMachine() {
    Guard g(NcApiLock());
    // No homing check, since this is the way out of the unhomed state.
    return NcHomeMachineStep(false);
}

int NcApiChangeTool(int tool) {
    Guard g(NcApiLock());
    if (int rc = Homed(); rc != kOk) return rc;
    return Moved(NcChangeToolStep(tool));
}

}  // namespace control::pilot
