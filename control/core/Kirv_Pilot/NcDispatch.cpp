#include "control/core/Kirv_Pilot/NcDispatch.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "control/core/Kirv_Pilot/AxisUnits.h"
#include "control/core/Kirv_Pilot/ControllerParams.h"
#include "control/core/Kirv_Pilot/FramedCommands.h"
#include "control/core/Kirv_Pilot/FramedLink.h"
#include "control/core/Kirv_Pilot/IselDriver.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/Kirv_Pilot/PanelJog.h"
#include "control/core/Kirv_Pilot/SoftwareArc.h"
#include "control/core/NcErrors.h"

namespace control::pilot {

namespace {

void ShortSleep() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

// 0 for the two families this library drives; the code every operation answers otherwise.
int Family() { return NcFamilyCheck(); }
bool Isel() { return MachineFamily() == 1; }

int DoorForced() { return NcCheckDoorClosed(nullptr, true); }
int DoorPending() { return NcCheckDoorClosed(nullptr, false); }

// A stop always wins: once the operator has asked for it, no move of the run starts, on either
// family, whatever step asks (a stage of an approach, the next move of a record, a change, the
// way back). Every entry that starts a motion asks here first: the wait before it may have
// ended with its last poll just as the stop came, and then only this refusal keeps the next
// move from going out. The stop sequence clears the request before it moves.
int StopWins() { return StopRequested() ? kStopAsked : kOk; }

}  // namespace

NcDispatchState& Dispatch() {
    static NcDispatchState state;
    return state;
}

int NcFamilyCheck() {
    switch (MachineFamily()) {
    case 0: return kOk;
    case 1: return kOk;
    default: return kErrSoftware;
    }
}

int NcGetMotionState(int& finished) {
    finished = 0;
    if (int rc = Family()) return rc;
    if (Isel()) return IselGetMotionState(finished);
    return FramedCnGetMotionState(finished);
}

int NcHomeAxis(const char* letters) {
    if (int rc = Family()) return rc;
    if (int rc = DoorForced()) return rc;
    if (Isel()) return IselHomeAxis(letters);
    return FramedCnHome(letters);
}

int NcInit(bool full) {
    if (int rc = Family()) return rc;
    int rc = Isel() ? IselInit(full) : InitCN(full);
    if (rc != kOk) return rc;
    return NcSetSpindle(0, false);
}

int NcCheckAndReinit(bool* doorRead) {
    if (doorRead) *doorRead = false;
    if (int rc = Family()) return rc;
    if (!NcControllerInitialised()) return NcInit(true);
    if (Isel()) {
        bool read = false;
        const int rc = IselCheckAndReinit(&read);
        // The door read here is the check's door read: no check is due any more.
        if (read) Nc().DoorCheckPending = 0;
        if (doorRead) *doorRead = read;
        return rc;
    }
    FramedDriverState& f = FramedState();
    if (!f.ReinitNeeded && CheckAllAxesHomed() != kOk) return kOk;
    // A check (the door watch of any window, a panel opening) never cuts a move: resetting the
    // interpolator would end it where the axes stand, and the run waiting for it would take
    // that as its target reached and go on from there. Left to finish, it is resynchronised by
    // the next check, at rest. A line that fails is told at once (not asked a second time); a
    // controller that answers otherwise is left to the resynchronisation, as before.
    // The door is read all the same, without resetting anything: every watch that asks here
    // (the manual panel's, which reads the door through this check alone, included) sees a
    // door opened during a move.
    int idle = 0;
    const int state = FramedCnIsIdle(idle);
    if (state == kOk && !idle) {
        if (doorRead) *doorRead = true;
        return NcCheckDoorClosed(nullptr, true);
    }
    if (control::IsLinkFault(state)) return state;
    return FramedCnReinit();
}

int NcSendAxisValue(const char* letters, double value, bool withValue, std::string& commandText) {
    if (int rc = Family()) return rc;
    if (Isel()) return withValue ? AppendNumberText(commandText, value, 0) : kOk;
    return FramedCnAppendAxisWord(letters, value, withValue, commandText);
}

int NcPositionAxes(bool rapid, bool noOverride) {
    if (int rc = Family()) return rc;
    if (int rc = StopWins()) return rc;
    if (int rc = DoorForced()) return rc;
    if (Isel()) return IselPosition(rapid, noOverride);
    return FramedCnPosition(rapid, noOverride);
}

int NcMoveUntilInput(bool reset, int signedInput, float feed) {
    if (int rc = Family()) return rc;
    if (Isel()) {
        // The controller stops on the input it was set up with: the number is not sent.
        if (reset) return kOk;
        if (int rc = StopWins()) return rc;
        if (int rc = DoorForced()) return rc;
        return IselMoveUntilInput(feed);
    }
    if (reset) return FramedCnMoveUntilInput(true, signedInput, feed);
    if (int rc = StopWins()) return rc;
    if (int rc = DoorForced()) return rc;
    return FramedCnMoveUntilInput(false, signedInput, feed);
}

int NcJog(char letter, int direction, char second, int secondDirection, float feed) {
    if (int rc = Family()) return rc;
    Dispatch().JogActive = -1;
    if (int rc = DoorForced()) return rc;
    if (Isel()) return IselJogStart(letter, direction, second, secondDirection, feed);
    return FramedCnJogStart(letter, direction, second, secondDirection, feed);
}

int NcStopJog() {
    if (int rc = Family()) return rc;
    const int rc = Isel() ? IselJogStop() : FramedCnJogStop();
    Dispatch().JogActive = 0;
    return rc;
}

int NcRapidMove() {
    if (int rc = Family()) return rc;
    if (int rc = StopWins()) return rc;
    Dispatch().InFeedMove = 0;
    if (Isel()) return IselRapidMove();
    return FramedCnRapidMove();
}

int NcPeriodicOutput() {
    if (int rc = Family()) return rc;
    if (Isel()) return kOk;
    return FramedCnPeriodicOutput();
}

int NcFeedMove() {
    if (int rc = Family()) return rc;
    if (int rc = StopWins()) return rc;
    Dispatch().InFeedMove = 1;
    if (int rc = DoorPending()) return rc;
    if (Isel()) return IselFeedMove();
    return FramedCnFeedMove();
}

int NcArcMove(bool clockwise) {
    if (int rc = Family()) return rc;
    NcDispatchState& d = Dispatch();
    NcMachineState& s = Nc();
    d.InFeedMove = 1;
    if (d.ArcDispatchState != kCallAgain) {
        d.ArcDispatchState = 0;
        int rc = DoorPending();
        if (rc == kOk) {
            const auto& t = s.TargetPoint;
            double radius = 0;
            if (t[AxR].set) {
                radius = t[AxR].value;
            } else if (t[AxI].set && t[AxJ].set) {
                const double x = t[AxX].set ? t[AxX].value : s.axes[AxX].Position;
                const double y = t[AxY].set ? t[AxY].value : s.axes[AxY].Position;
                radius = std::hypot(x - t[AxI].value, y - t[AxJ].value);
            } else {
                rc = kErrArcCentreUndefined;
            }
            if (rc == kOk) rc = LimitFeedForArc(radius);
        }
        if (rc != kOk) {
            d.ArcDispatchState = rc;
            return rc;
        }
    }
    // Asked before each step of an arc: one stopped midway ends as an arc a fault ends.
    int rc = StopWins();
    if (rc == kOk)
        rc = Isel() ? SoftwareArcStep(false, clockwise, &s.cfg.isel.fullTurnStep) : FramedCnArcMove(clockwise);
    d.ArcDispatchState = rc;
    if (rc != kOk) return rc;
    rc = RestoreFeedAfterArc();
    d.ArcDispatchState = rc;
    return rc;
}

int NcGFunction(int number) {
    if (int rc = Family()) return rc;
    if (Isel()) return kOk;
    return FramedCnGFunction(number);
}

int NcMFunction(int number) {
    if (int rc = Family()) return rc;
    if (Isel()) return kOk;
    return FramedCnMFunction(number);
}

int NcPointSeries(int count, const float* pairs) {
    if (int rc = Family()) return rc;
    if (int rc = StopWins()) return rc;
    if (int rc = DoorPending()) return rc;
    if (Isel()) return IselPointSeries(count, pairs);
    return FramedCnPointSeries(count, pairs);
}

int NcBeginNonStop() {
    if (int rc = Family()) return rc;
    if (Isel()) {
        IselDriverState& st = IselState();
        st.LastBeginResult = Nc().NonStop ? kOk : IselBeginProgram(false, true);
        return st.LastBeginResult;
    }
    FramedState().NonStopStartPending = -1;
    return kOk;
}

int NcCheckDoorClosed(int* doorOpen, bool force) {
    if (doorOpen) *doorOpen = 0;
    NcMachineState& s = Nc();
    if (!force && !s.DoorCheckPending) return kOk;
    int rc = Family();
    if (rc == kOk) rc = Isel() ? IselCheckDoorClosed(doorOpen) : FramedCnCheckDoor(doorOpen);
    s.DoorCheckPending = 0;
    return rc;
}

int NcHasHandwheel(int& flag) {
    flag = 0;
    if (int rc = Family()) return rc;
    if (Isel()) return kOk;
    return FramedCnHasHandwheel(flag);
}

int NcHasPanel(int& flag) {
    flag = 0;
    if (int rc = Family()) return rc;
    if (Isel()) return kOk;
    return FramedCnHasPanel(flag);
}

int NcReadPanelKeys(int& k1, int& k2, int& k3, int& k4) {
    k1 = k2 = k3 = k4 = 0;
    if (int rc = Family()) return rc;
    if (Isel()) return kOk;
    return FramedCnReadPanelKeys(k1, k2, k3, k4);
}

int NcPanelFeedKeys() {
    if (int rc = Family()) return rc;
    if (Isel()) return kOk;
    return FramedCnPanelFeedKeys();
}

int NcSpindleClockwise() {
    if (int rc = Family()) return rc;
    if (int rc = DoorForced()) return rc;
    int rc = Isel() ? IselSpindleOn() : FramedCnSpindleText(1);
    NcMachineState& s = Nc();
    if (rc != kOk || s.DirectMode) return rc;
    if (!s.NonStop) {
        // During a run the spindle may only come up once the moves before it are done; a
        // controller that never gets there is reported instead of being waited for.
        const double start = FramedNow();
        for (;;) {
            int finished = 0;
            rc = NcGetMotionState(finished);
            if (rc != kOk) return rc;
            if (finished) break;
            if (FramedNow() - start >= FramedState().MotionWaitLimit) return kPositioningNotFinished;
            if (StopRequested()) return kStopAsked;
            ShortSleep();
        }
    }
    return NcDwell(3.0f);
}

int NcSpindleCounterClockwise() {
    if (int rc = Family()) return rc;
    if (Isel()) return kOk;
    return FramedCnSpindleText(2);
}

int NcSpindleStop() {
    if (int rc = Family()) return rc;
    if (Isel()) return IselSpindleOff();
    return FramedCnSpindleText(0);
}

int NcDwell(float seconds) {
    if (int rc = Family()) return rc;
    if (Isel()) return IselDwell(seconds);
    return FramedCnDwell(seconds);
}

int NcSetSpindleSpeed(int rpm) {
    if (int rc = Family()) return rc;
    // The Isel controllers have no speed command: the speed is set on the spindle's drive.
    if (Isel()) return kOk;
    return FramedCnSetSpindleSpeed(rpm);
}

int NcExtendTravel(bool extend, int axis) {
    if (int rc = Family()) return rc;
    // The Isel controllers keep no travel of their own: the library's travel check applies.
    if (Isel()) return kOk;
    return NcSetTravelOverrun(extend, axis);
}

bool NcControllerInitialised() {
    return Isel() ? IselState().NcInitialised != 0 : FramedState().NcInitialised != 0;
}

int NcDefaultParameters() {
    if (int rc = Family()) return rc;
    if (Isel()) return IselDefaultParameters();
    return FramedCnDefaultParameters();
}

int NcReadParameterFile(const std::string& path) {
    if (int rc = Family()) return rc;
    NcMachineState& s = Nc();
    if (Isel()) return IselReadParamFile(path, s.cfg.isel, &s.cfg.iselAxes, nullptr);
    return FramedCnReadParamFile(path, s.cfg.framed, &s.cfg.framedAxes, nullptr);
}

int NcSendParameters() {
    if (int rc = Family()) return rc;
    if (Isel()) return kOk;
    return FramedCnSendParameters();
}

int NcWriteParameterFile(const std::string& path) {
    if (int rc = Family()) return rc;
    NcMachineState& s = Nc();
    if (Isel()) return IselWriteParamFile(path, s.cfg.isel, &s.cfg.iselAxes, nullptr);
    return FramedCnWriteParamFile(path, s.cfg.framed, &s.cfg.framedAxes, nullptr);
}

int NcParametersFromConfig() {
    if (int rc = Family()) return rc;
    if (Isel()) return kOk;
    return FramedCnParamsFromConfig();
}

int NcReadInput(int number, int& active) {
    active = 0;
    if (int rc = Family()) return rc;
    if (Isel()) return IselReadInput(number, active);
    return FramedCnReadInput(number, active);
}

int NcReadInput8(int first, int& value) {
    value = 0;
    if (int rc = Family()) return rc;
    if (Isel()) return IselReadPort(first, value);
    return FramedCnReadInput8(first, value);
}

int NcReadInput16(int first, int& value) {
    value = 0;
    if (int rc = Family()) return rc;
    if (Isel()) return (Nc().cfg.isel.flags & kIselIoPort) ? IselReadPort(first, value) : 104;
    return FramedCnReadInput16(first, value);
}

int NcWriteOutput(int number, int value) {
    if (int rc = Family()) return rc;
    if (Isel()) return IselWriteOutput(number, value);
    return FramedCnWriteOutput(number, value, false);
}

int NcWriteOutput8(int first, int value) {
    if (int rc = Family()) return rc;
    if (Isel()) return IselWritePort(first, value);
    return FramedCnWriteOutput8(first, value);
}

int NcWriteOutput16(int first, int value) {
    if (int rc = Family()) return rc;
    if (Isel()) return IselWritePort16(first, value);
    return FramedCnWriteOutput16(first, value);
}

int NcExchangeRaw(const std::string& command, std::string& reply) {
    // A raw command shares the line with every other exchange: it waits its turn.
    std::lock_guard<std::recursive_mutex> lock(NcApiLock());
    // An Isel controller would take a frame for garbage: it gets its own command form.
    if (Isel()) return IselExchange(command, reply);
    return FramedCnExchange(command, reply);
}

int NcReadPosition(const char* letters, float& position, float* relative) {
    if (int rc = Family()) return rc;
    if (Isel()) return IselReadPosition(letters, position, relative);
    return FramedCnReadPosition(letters, position, relative);
}

int NcEndHandwheel() {
    if (int rc = Family()) return rc;
    if (Isel()) return kErrFamilyNotAvailable;
    return FramedCnEndHandwheel();
}

int NcUpdateHandwheel(int& reset) {
    if (int rc = Family()) return rc;
    if (Isel()) return kErrFamilyNotAvailable;
    return FramedCnUpdateHandwheel(reset);
}

int NcWaitQueueRoom() {
    if (int rc = Family()) return rc;
    if (Isel()) return IselWaitQueueRoom();
    // The controller's queue holds a bounded number of commands: wait for room, but never for
    // ever on a controller that stopped executing.
    NcMachineState& s = Nc();
    const double start = FramedNow();
    while (s.MotionCommandsSent - s.MotionCommandsDone > kMaxOutstandingMotions) {
        if (FramedNow() - start >= FramedState().MotionWaitLimit) return kPositioningNotFinished;
        std::this_thread::sleep_for(std::chrono::milliseconds(s.timings.queueRoomSleepMs));
        int rc = FramedCnQueryRunCount(nullptr, nullptr);
        if (rc != kOk) return rc;
    }
    return kOk;
}

int NcSendFeedOverride(int& sent) {
    sent = 0;
    if (int rc = Family()) return rc;
    if (Isel()) return kOk;
    return FramedCnSendOverride(sent);
}

// --- The seam ------------------------------------------------------------------------------

int NcDispatchOps::SendAxisValue(char letter, double value, bool withValue) {
    const char letters[2] = {letter, 0};
    return NcSendAxisValue(letters, value, withValue, Nc().CommandText);
}

int NcDispatchOps::HomeAxis(char letter) {
    const char letters[2] = {letter, 0};
    return NcHomeAxis(letters);
}

int NcDispatchOps::ReadControllerError() {
    if (int rc = Family()) return rc;
    if (Isel()) return kOk;  // the status character already carried the error
    return FramedCnReadError();
}

int NcDispatchOps::IselSelectInterpolation(int mode, bool withTargets) {
    (void)mode;
    if (int rc = Family()) return rc;
    return Isel() ? control::pilot::IselSelectInterpolation(withTargets) : kOk;
}

int NcDispatchOps::ResetPanelStep() { return NcPanelJogStep(0, 0, nullptr, nullptr, true); }

void InstallNcDispatch(NcDispatchOps* ops) {
    static NcDispatchOps standard;
    SetNcControllerOps(ops ? ops : &standard);
}

void ResetControllerLibraryState() {
    ResetNcMachineState();
    ResetFramedDriverState();
    ResetIselDriverState();
    Dispatch() = NcDispatchState{};
    ResetPanelMemory();
    PanelKeyChanges(0, 0, 0, 0, 0, nullptr);
}

}  // namespace control::pilot
