/*
 * Works on the one state block from Nc() and reaches the controller through Ops(), taking no lock
 * itself. Feed changes are only stored here and flagged in FeedChanged, whereas spindle and
 * override changes go to the driver in the same call. A new part origin is first laid down in
 * NewOrigin and comes into force in ApplyNewOrigin, which re-bases the positions so that the
 * machine stays where it is. NcOpenLink sets the program, opens the port, resets the run state and
 * only then initialises the driver.
 */
#include "control/core/Kirv_Pilot/NcState.h"

#include <cctype>
#include <chrono>
#include <thread>
#include <cstring>
#include <ctime>

#include "control/core/Kirv_Pilot/ControllerParams.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/Kirv_Pilot/Wincom.h"
#include "control/core/PcbFile.h"

namespace control::pilot {

namespace {
const uint8_t kEmptyProgram[1] = {8};  // the end record alone
}  // namespace

// The controller type holds the family in its tens and the model in its units: 23 is family 2,
// model 3.
int MachineFamily() { return Nc().cfg.machine.controllerType / 10; }
int MachineModelIndex() { return Nc().cfg.machine.controllerType - 10 * MachineFamily(); }

int AnyAxisDriven() {
    for (const auto& a : Nc().cfg.machine.axes)
        if ((a.flags & 0x01u) && !(a.flags & 0x98u)) return -1;
    return 0;
}

int AxisIndexFromLetter(char letter, int& index) {
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    // strchr also finds the terminating zero, so a zero character is refused first; it would
    // otherwise give index 14.
    const char* p = up ? std::strchr(kAxisLetters, up) : nullptr;
    if (!p) return kErrUnknownAxis;
    index = static_cast<int>(p - kAxisLetters);
    return kOk;
}

namespace {
// A machine axis (X to W) from its letter.
int MachineAxis(char letter, int& index) {
    int rc = AxisIndexFromLetter(letter, index);
    if (rc != kOk) return rc;
    // R, I, J, K and T have an index from 9 up, which would run past the nine entries of the axis
    // arrays.
    return index < kMachineAxes ? kOk : kErrUnknownAxis;
}
}  // namespace

int CheckAxisHomed(char letter) {
    int i = 0;
    int rc = MachineAxis(letter, i);
    if (rc != kOk) return rc;
    return Nc().axes[i].NotHomed ? kErrInternal : kOk;
}

int CheckAllAxesHomed() {
    NcMachineState& s = Nc();
    // Absent axes and those with configuration bit 7 set do not count; the first other axis not
    // homed gives -1.
    for (int i = 0; i < kMachineAxes; ++i)
        if (s.axes[i].Present && !(s.cfg.machine.axes[i].flags & 0x80u) && s.axes[i].NotHomed) return -1;
    return kOk;
}

int NcPollPositioning() {
    NcMachineState& s = Nc();
    int finished = -1;
    int rc = Ops().GetMotionState(finished);
    if (rc != kOk) return rc;
    if (finished) return kOk;
    // The panel's feed keys are served only while a move is under way.
    rc = Ops().PanelFeedKeys();
    if (rc != kOk) return rc;
    // The stored feed is limited again on each poll of a move: 1200 under a maximum of 1000
    // becomes 1000 and is flagged. A maximum of 0 leaves it alone.
    float clamped = s.ProgrammedFeed > s.MaxFeed ? s.MaxFeed : s.ProgrammedFeed;
    if (clamped > 0 && clamped != s.ProgrammedFeed) {
        s.ProgrammedFeed = clamped;
        s.FeedChanged = -1;
    }
    return kPositioningNotFinished;
}

int SetProgrammedFeed(float value, bool force) {
    NcMachineState& s = Nc();
    // The limit comes before the comparison, so asking for 1500 under a maximum of 1000 changes
    // nothing when 1000 is already set, unless forced. An ignored value still answers kOk.
    if (value > s.MaxFeed) value = s.MaxFeed;
    // A feed the controller would not be given as that feed (0, below 0, 1e-30) is ignored.
    if (control::UsableFeed(value) && (force || value != s.ProgrammedFeed)) {
        s.FeedChanged = -1;
        s.ProgrammedFeed = value;
    }
    return kOk;
}

int NcSetFeedOverride(float factor) {
    NcMachineState& s = Nc();
    if ((s.cfg.machine.flags & control::kMachineFeedOverrideLimited) && factor > 1.0f) factor = 1.0f;
    // During a feed hold the same factor must still be sent, because sending it is what ends the
    // hold.
    if (factor == s.FeedOverride && !s.FeedHold) return kOk;
    // The driver sends what the state holds; the state keeps it only once the controller has
    // it, so that a failed send is sent again by the next call.
    const float oldOverride = s.FeedOverride;
    const int oldHold = s.FeedHold;
    if (factor == 0.0f) {
        // A hold leaves FeedOverride as it was, so the factor from before the hold is not lost.
        s.FeedHold = -1;
    } else {
        s.FeedHold = 0;
        s.FeedOverride = factor;
    }
    int sent = 0;
    int rc = Ops().SendFeedOverride(sent);
    if (rc != kOk) {
        s.FeedOverride = oldOverride;
        s.FeedHold = oldHold;
        return rc;
    }
    if (factor == 0.0f && s.ProgrammedFeed > 0) s.FeedChanged = -1;
    return kOk;
}

int NcSetSpindle(int state, bool force) {
    NcMachineState& s = Nc();
    int rc = kOk;
    // On family 1 with the pulse flag, even a forced call does not repeat the state the spindle
    // already has.
    const bool iselSame = MachineFamily() == 1 && (s.cfg.isel.flags & kIselSpindlePulses) && state == s.SpindleState;
    const bool nothingToDo = iselSame || (!force && state == s.SpindleState);
    if (!nothingToDo) {
        // Without the counter-clockwise option the request turns into clockwise, and 1 is also
        // what SpindleState then records.
        if (state == 2 && !(s.cfg.machine.flags & control::kMachineCcwSpindle)) state = 1;
        switch (state) {
        case 0:
            rc = Ops().AuxProgramDefined(0, false) ? Ops().RunAuxProgram(0, false) : Ops().SpindleStop();
            break;
        case 1:
            rc = Ops().AuxProgramDefined(0, true) ? Ops().RunAuxProgram(0, true) : Ops().SpindleClockwise();
            break;
        case 2: rc = Ops().SpindleCounterClockwise(); break;
        default: rc = kErrSpindleState; break;
        }
        // A command that was sent drops the earlier spin-up wait; a new one starts only if it
        // succeeded, the spindle is to turn and a delay is configured.
        s.SpinUpPending = 0;
        if (rc == kOk && state != 0 && s.cfg.machine.spinUpDelay > 0) {
            s.SpinUpStart = static_cast<double>(std::time(nullptr));
            s.SpinUpPending = -1;
        }
    }
    if (rc == kOk) s.SpindleState = state;
    s.SpindleStopped = state == 0 ? -1 : 0;
    return rc;
}

int NcEnterDirectMode() {
    NcMachineState& s = Nc();
    // A second entry must not overwrite the position and feed saved by the first, which leaving
    // the mode relies on.
    if (s.DirectMode) return kOk;
    for (auto& a : s.axes) a.SavedPosition = a.Position;
    s.DirectMode = -1;
    s.SavedFeed = s.ProgrammedFeed;
    for (auto& t : s.TargetPoint) t.set = 0;
    // Starting from the origin in force means that an axis given no new origin shows no difference
    // in ApplyNewOrigin.
    for (auto& a : s.axes) a.NewOrigin = a.Origin;
    s.CurrentCommand = -1;
    return kOk;
}

int NcLeaveDirectMode(bool justClear) {
    NcMachineState& s = Nc();
    // This way out neither waits for rest nor restores the saved feed.
    if (justClear) {
        s.DirectMode = 0;
        return kOk;
    }
    if (s.DirectMode) {
        // A controller that never reports the end of its moves is a failure, not a hang.
        const int rc = PollUntilDone([] {
            int finished = -1;
            const int r = Ops().GetMotionState(finished);
            if (r != kOk) return r;
            return finished ? kOk : kCallAgain;
        }, false);
        // After a failed wait the mode stays on, so the call can be repeated with the saved feed
        // still to be restored.
        if (rc != kOk) return rc;
        if (s.SavedFeed != 0) SetProgrammedFeed(s.SavedFeed, false);
    }
    s.DirectMode = 0;
    return kOk;
}

int NcSetPartOriginAxis(char letter, float value, bool relative, float* out) {
    NcMachineState& s = Nc();
    int i = 0;
    int rc = MachineAxis(letter, i);
    if (rc != kOk) return rc;
    if (!s.DirectMode) return kErrNotDirectMode;
    NcAxisState& a = s.axes[i];
    // Position counts from the origin, so their sum is the place in controller-independent
    // millimetres: position 10, origin 100 and value 5 give 115. Nothing moves to the new origin
    // until ApplyNewOrigin.
    a.NewOrigin = relative ? a.Position + a.Origin + value : value;
    if (out) *out = a.NewOrigin;
    return kOk;
}

int ApplyNewOrigin(char letter) {
    NcMachineState& s = Nc();
    int i = 0;
    int rc = MachineAxis(letter, i);
    if (rc != kOk) return rc;
    NcAxisState& a = s.axes[i];
    // With origin 100 and new origin 115, d is -15: position 10 becomes -5, and the sum stays 110.
    // Target and saved position shift alike so that they keep meaning the same place, and
    // OriginShift becomes 15.
    const float d = a.Origin - a.NewOrigin;
    if (d != 0) {
        s.TargetPoint[i].value += d;
        a.Position += d;
        a.SavedPosition += d;
        a.Origin = a.NewOrigin;
        // The set-up keeps the job's own origin, never a copy's.
        s.cfg.machining.axes[i].partOrigin = JobOrigin(a);
        a.OriginShift = -d;
    }
    // For Z this runs even without a shift; recording the applied thickness is what keeps
    // ApplyStockThickness from adding the same difference twice.
    if (i == AxZ) {
        s.cfg.machining.toolReference = s.MeasuredToolReference;
        s.cfg.machining.appliedStockThickness = s.cfg.machining.stockThickness;
    }
    s.cfg.machiningChanged = true;
    return kOk;
}

float JobOrigin(const NcAxisState& axis) { return axis.Origin - axis.CopyOffset; }

int SetCopyOffset(char letter, float offset) {
    NcMachineState& s = Nc();
    int i = 0;
    int rc = MachineAxis(letter, i);
    if (rc != kOk) return rc;
    NcAxisState& a = s.axes[i];
    const bool changed = s.cfg.machiningChanged;
    // The job origin must be taken before CopyOffset changes. With origin 110, old offset 10 and
    // new offset 20, the job's 100 gives 120, and ApplyNewOrigin gets 100 back as 120 - 20.
    a.NewOrigin = JobOrigin(a) + offset;
    a.CopyOffset = offset;
    rc = ApplyNewOrigin(letter);
    // Taken between two copies, it is no change for a return to the machining position to
    // catch up on, nor one of the set-up.
    a.OriginShift = 0;
    s.cfg.machiningChanged = changed;
    return rc;
}

void DropNewOrigins() {
    NcMachineState& s = Nc();
    for (int i = 0; i < kMachineAxes; ++i)
        if (s.axes[i].Present && !(s.cfg.machine.axes[i].flags & control::kAxisNotDriven))
            s.axes[i].NewOrigin = s.axes[i].Origin;
    // Back to the configured reference, so that a later Z origin does not store a measurement that
    // was dropped.
    s.MeasuredToolReference = s.cfg.machining.toolReference;
}

int ApplyStockThickness() {
    NcMachineState& s = Nc();
    auto& m = s.cfg.machining;
    if (m.stockThickness != m.appliedStockThickness) {
        // Only the difference in thickness moves the origin: part origin 50, thickness 2 and
        // applied 1.5 give 50.5 outside a copy.
        s.axes[AxZ].NewOrigin =
            m.axes[AxZ].partOrigin + s.axes[AxZ].CopyOffset + m.stockThickness - m.appliedStockThickness;
        ApplyNewOrigin('Z');
        s.cfg.machiningChanged = true;
    }
    return kOk;
}

void ResetRunState() {
    NcMachineState& s = Nc();
    s.RunInProgress = 0;
    s.NonStop = 0;
    s.NonStopDepth = 0;
    s.DirectMode = 0;
    s.RecordStarted = 0;
    Ops().ResetDriverRunState();
    for (int i = 0; i < kMachineAxes; ++i) {
        NcAxisState& a = s.axes[i];
        // A run starts on the job's origin, moved to the copy it cuts.
        const float configured = s.cfg.machining.axes[i].partOrigin + a.CopyOffset;
        // Same re-basing as in ApplyNewOrigin: going from origin 120 back to 100 turns position 5
        // into 25.
        a.Position += a.Origin - configured;
        a.Origin = configured;
        a.OriginShift = 0;
    }
    s.CurrentCommand = -1;
    s.NextCommand = -1;
    const float def = s.cfg.machining.defaultFeed;
    // Without a positive default feed the run keeps the feed programmed before.
    if (def > 0) {
        s.ProgrammedFeed = def > s.MaxFeed ? s.MaxFeed : def;
        s.FeedChanged = -1;
    }
}

int NcOpenLink(const uint8_t* program) {
    NcMachineState& s = Nc();
    s.ReadPointer = program ? program : kEmptyProgram;
    // With no controller the port is left out, but the run state and the driver are still set up.
    if (!s.NoController) {
        const auto& m = s.cfg.machine;
        const int port = s.cfg.options.comPort;
        // A setting of 0 means 7 data bits, anything else 8; stop bits 1 and 2 mean 1.5 and 2,
        // anything else 1.
        const int bits = m.dataBits == 0 ? 7 : 8;
        const float stop = m.stopBits == 1 ? 1.5f : m.stopBits == 2 ? 2.0f : 1.0f;
        int rc = WincomOpen(port, 9600, m.parity, bits, stop, false, true, true);
        // A port that does not open ends the call here, before the run state is reset.
        if (rc != kOk) {
            s.PortOpen = 0;
            return rc;
        }
        s.PortOpen = port;
        // A fresh line: nothing sent on it awaits an acknowledgement.
        s.AckPending = 0;
    }
    ResetRunState();
    return Ops().Init(true);
}

int LoadMachineConfigOnce(const std::string& name) {
    NcMachineState& s = Nc();
    if (s.ConfigLoaded) return kOk;
    int rc = Ops().LoadMachineConfig(name);
    // Freshly loaded axes count as not homed. A failed load leaves ConfigLoaded at 0, so the next
    // call tries again.
    if (rc == kOk) {
        for (auto& a : s.axes) a.NotHomed = -1;
        s.ConfigLoaded = -1;
    }
    return rc;
}

int NcResetSteps() {
    NcMachineState& s = Nc();
    s.StepHoming = s.StepRaiseZ = s.StepParking = s.StepMoves = 0;
    s.StepProgramStart = s.StepPause = s.StepResume = s.StepRestoreSpindle = 0;
    int rc = Ops().ResetExecutor();
    // An executor error leaves the steps below as they are; the call can simply be repeated.
    if (rc != kOk) return rc;
    s.StepEndProgram = s.StepLeaveManual = s.StepSensorApproach = s.StepToolMeasure = 0;
    return Ops().ResetPanelStep();
}

}  // namespace control::pilot
