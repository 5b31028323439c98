#include "control/core/Kirv_Pilot/RunControl.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "control/core/Kirv_Pilot/FramedCommands.h"
#include "control/core/Kirv_Pilot/FramedLink.h"
#include "control/core/Kirv_Pilot/HomingTools.h"
#include "control/core/Kirv_Pilot/IselDriver.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/PcbExecutor.h"
#include "control/core/Kirv_Pilot/Wincom.h"
#include "control/core/DescentFeed.h"
#include "control/core/ParameterFiles.h"

namespace control::pilot {

namespace {

bool g_restoreFeed = false;
// The feed in force when the run was interrupted (a pause, a tool change, a measurement),
// taken as the resume begins; 0 at a run's start, which takes the default feed.
float g_feedInForce = 0.0f;

bool Driven(int i) {
    const NcMachineState& s = Nc();
    return s.axes[i].Present && !(s.cfg.machine.axes[i].flags & control::kAxisNotDriven);
}

// Leaves direct-command mode once the machine is at rest (bounded), restoring the saved feed.
int LeaveDirectModeWaiting() {
    int rc = WaitForRest();
    if (rc != kOk) return rc;
    return NcLeaveDirectMode(false);
}

int StopSpindleIfTurning() {
    if (Nc().SpindleState == 0) return kOk;
    return NcSetSpindle(0, false);
}

int PollStage() {
    const int rc = NcPollPositioning();
    return rc == kPositioningNotFinished ? kCallAgain : rc;
}

control::MeasuringSettings Measuring() { return control::GetMeasuringSettings(Nc().cfg.machining); }
// Z's maximum manual speed: the control-panel speed of Z, as for the panel jog.
float ZManualSpeed() { return Nc().cfg.machine.axes[AxZ].panelSpeed; }

}  // namespace

int SaveMachiningConfig() {
    NcMachineState& s = Nc();
    const int rc = control::WriteMachiningFile(s.cfg.machiningPath, s.cfg.machining);
    if (rc == kOk && !s.cfg.machiningPath.empty()) s.cfg.machiningChanged = false;
    return rc;
}

int NcRestoreSpindleAndFeed(bool reset, bool restoreFeed) {
    NcMachineState& s = Nc();
    if (reset) {
        s.StepRestoreSpindle = 0;
        return kOk;
    }
    int rc = kOk;
    if (s.SpindleRestart) {
        rc = NcSetSpindle(s.SavedSpindle == 0 ? 1 : s.SavedSpindle, false);
        if (rc == kOk) s.SpindleRestart = 0;
    }
    // A resumed run goes on at the feed it had: its next move without a feed of its own is
    // cut at the program's feed, not at the default one.
    const float feed = g_feedInForce > 0 ? g_feedInForce : s.cfg.machining.defaultFeed;
    if (restoreFeed && feed != 0) SetProgrammedFeed(feed, false);
    return rc;
}

namespace {
int NcStartProgramStepImpl(bool reset, float feed) {
    NcMachineState& s = Nc();
    if (reset) {
        s.StepProgramStart = 0;
        return kOk;
    }
    switch (s.StepProgramStart) {
    case 0: {
        // A run stopped inside a record leaves the executor halfway through it (a rapid's
        // approach, a wait for rest); the new run's first record must not be read as the rest
        // of that one, nor spend the approach its own first rapid is owed.
        if (const int rc = Ops().ResetExecutor(); rc != kOk) return rc;
        s.ProgrammedFeed = feed;
        s.SpindleRestart = 0;
        g_feedInForce = 0.0f;
        // A controller already initialised on an open link is only brought back in step: a
        // full initialisation resets it, and its axes would need homing again before the
        // run's first move.
        int rc;
        if (s.PortOpen != 0 && WincomIsOpen() && NcControllerInitialised()) {
            ResetRunState();
            rc = Ops().Init(false);
        } else {
            rc = NcOpenLink(nullptr);
        }
        if (rc != kOk) return rc;
        NcEnterDirectMode();
        s.FirstMotionPending = -1;
        // The stock top stays: the run handed it over before the start (its first raise
        // crosses over it), and the stock record sets it again.
        s.PlungeFeed = 0.0f;
        s.PauseHeld = 0;
        s.StepProgramStart = 1;
        return kCallAgain;
    }
    case 1: {
        const int rc = NcRaiseZStep(false);
        if (rc != kOk) return rc;
        s.StepProgramStart = 2;
        return kCallAgain;
    }
    case 2:
        NcLeaveDirectMode(true);
        if (s.SpindleState == 0) {
            s.SavedSpindle = 0;
            s.SpindleRestart = -1;
        }
        s.StepProgramStart = 3;
        return kCallAgain;
    case 3: {
        const int rc = NcRestoreSpindleAndFeed(false, true);
        if (rc != kOk) return rc;
        s.StepProgramStart = 0;
        return kOk;
    }
    default: s.StepProgramStart = 0; return kCallAgain;
    }
}
}  // namespace

int NcStartProgramStep(bool reset, float feed) {
    // A new run: what an earlier one left due is over.
    Nc().FaultStopDue = 0;
    // The run framing moves the machine: a failure on the line leaves it needing homing.
    const int rc = NcStartProgramStepImpl(reset, feed);
    if (LosesPosition(rc)) MarkNeedsHoming();
    return rc;
}

namespace {
int NcPauseProgramStepImpl(bool reset) {
    NcMachineState& s = Nc();
    if (reset) {
        s.StepPause = 0;
        return kOk;
    }
    switch (s.StepPause) {
    case 0:
        s.SavedSpindle = s.SpindleState;
        s.StepPause = 1;
        [[fallthrough]];
    case 1: {
        int rc = PollStage();
        if (rc != kOk) return rc;
        rc = NcSetFeedOverride(1.0f);
        if (rc != kOk) return rc;
        // Where the run stopped is kept apart from direct-command mode, which the operator's
        // work during the pause (a homing) may leave and enter again elsewhere.
        for (int i = 0; i < kMachineAxes; ++i) s.PausePosition[i] = s.axes[i].Position;
        s.PauseFeed = s.ProgrammedFeed;
        s.PauseHeld = -1;
        NcEnterDirectMode();
        s.StepPause = s.cfg.machine.axes[AxZ].parkPosition != 0.0f ? 2 : 3;
        return kCallAgain;
    }
    case 2: {
        const int rc = NcRaiseZStep(false);
        if (rc != kOk) return rc;
        s.StepPause = 4;
        return kCallAgain;
    }
    case 3: {
        // 1 mm up, or less where the top of the Z travel is nearer.
        const float lift = static_cast<float>(
            std::min(1.0, ZTravelTop() - (double(s.axes[AxZ].Position) + s.axes[AxZ].Origin)));
        if (Driven(AxZ) && lift > 0.0f) {
            s.StepMoves = 0;
            const int rc = PollUntilDone(
                [lift] { return NcMoveAxesStep(false, true, 'Z', lift, 0, 0.0f, 0, 0.0f, 0.0f, nullptr); });
            if (rc != kOk) {
                s.StepMoves = 0;
                return rc;
            }
        }
        s.StepPause = 4;
        return kCallAgain;
    }
    case 4: {
        const int rc = NcSetSpindle(0, false);
        if (rc != kOk) return rc;
        s.StepPause = 5;
        return kCallAgain;
    }
    case 5: {
        const int rc = PollStage();
        if (rc != kOk) return rc;
        s.StepPause = 0;
        return kOk;
    }
    default: s.StepPause = 0; return kCallAgain;
    }
}
}  // namespace

int NcStopAfterFault() {
    NcMachineState& s = Nc();
    int rc = kOk;
    if (MachineFamily() == 1) {
        rc = IselStopNow();
    } else {
        rc = FramedCnSend("BSS", true, true);
        // The send that finds a lost acknowledgement is dropped; the line is ready again.
        if (rc == kErrNoAck) rc = FramedCnSend("BSS", true, true);
    }
    // The spindle is switched off whatever the library believes its state to be.
    const int off = NcSetSpindle(0, true);
    s.StepPause = s.StepEndProgram = s.StepMoves = s.StepRaiseZ = s.StepParking = 0;
    MarkNeedsHoming();
    return rc != kOk ? rc : off;
}

namespace {
// A step of the run's framing that fails on the line stops the machine at once; one entered
// after such a failure does nothing else.
int FaultStopped(int rc, bool entered) {
    NcMachineState& s = Nc();
    if (entered) return NcStopAfterFault();
    if (rc != kOk && rc != kCallAgain && LosesPosition(rc)) {
        MarkNeedsHoming();
        s.FaultStopDue = -1;
        NcStopAfterFault();
    }
    return rc;
}
}  // namespace

int NcPauseProgramStep(bool reset) {
    // The run framing moves the machine: a failure on the line leaves it needing homing.
    if (!reset && Nc().FaultStopDue) return FaultStopped(kOk, true);
    return FaultStopped(NcPauseProgramStepImpl(reset), false);
}

int AxisAwayFromSaved(char letter, int& flag) {
    NcMachineState& s = Nc();
    int i = 0;
    if (AxisIndexFromLetter(letter, i) != kOk || i >= kMachineAxes) return kErrUnknownAxis;
    if (!s.DirectMode) return kErrNotDirectMode;
    flag = s.RunInProgress && s.axes[i].SavedPosition != s.axes[i].Position ? 1 : 0;
    return kOk;
}

int AnyAxisAwayFromSaved(int& flag) {
    flag = 0;
    for (int i = 0; i < kMachineAxes; ++i) {
        if (!Driven(i)) continue;
        const int rc = AxisAwayFromSaved(kAxisLetters[i], flag);
        if (rc != kOk || flag) return rc;
    }
    return kOk;
}

int NcSpinUpWait() {
    NcMachineState& s = Nc();
    if (s.SpinUpPending &&
        std::difftime(std::time(nullptr), static_cast<std::time_t>(s.SpinUpStart)) <= s.cfg.machine.spinUpDelay)
        return kCallAgain;
    s.SpinUpPending = 0;
    return kOk;
}

int ReturnAxesToSaved(char letter1, float feed, char letter2, bool rapid) {
    NcMachineState& s = Nc();
    int i1 = 0, i2 = -1;
    if (AxisIndexFromLetter(letter1, i1) != kOk || i1 >= kMachineAxes) return kErrUnknownAxis;
    if (letter2 && (AxisIndexFromLetter(letter2, i2) != kOk || i2 >= kMachineAxes)) return kErrUnknownAxis;
    if (!s.DirectMode) return kErrNotDirectMode;
    if (!s.RunInProgress) return kOk;
    int rc = WaitForRest();
    if (rc != kOk) return rc;
    if (feed > 0) SetProgrammedFeed(feed, false);
    const int axes[2] = {i1, i2};
    bool away = false;
    for (int i : axes) {
        if (i < 0) continue;
        ApplyNewOrigin(kAxisLetters[i]);
        if (s.axes[i].SavedPosition != s.axes[i].Position) away = true;
    }
    if (!away) return kOk;
    for (int i : axes) {
        if (i < 0) continue;
        s.TargetPoint[i].set = -1;
        s.TargetPoint[i].value = s.axes[i].SavedPosition;
    }
    rc = NcPositionAxes(rapid, false);
    for (int i : axes) {
        if (i < 0) continue;
        if (rc == kOk) s.axes[i].Position = s.TargetPoint[i].value;
        s.TargetPoint[i].set = 0;
    }
    return rc;
}

namespace {

bool XYAwayFromSaved() {
    const NcMachineState& s = Nc();
    return s.axes[AxX].Position != s.axes[AxX].SavedPosition || s.axes[AxY].Position != s.axes[AxY].SavedPosition;
}

// The stages of the return: 0 raise Z, 1 take the origins changed during the pause into the
// saved position, 2 X and Y back at the safe height, 3 the spin-up wait and Z down, 4 the
// return at the saved feed and the end of direct-command mode.
int ReturnStages(bool adoptPosition) {
    NcMachineState& s = Nc();
    // The spin-up wait lets other operations run between two calls: a tool moved away from
    // above its point meanwhile is brought back from the Z raise again.
    if (s.StepReturn == 3 && XYAwayFromSaved()) s.StepReturn = 0;
    int rc = kOk;
    if (s.StepReturn == 0) {
        int away = 0;
        rc = AnyAxisAwayFromSaved(away);
        if (rc != kOk) return rc;
        if (!away) {
            bool originMoved = false;
            for (const auto& a : s.axes)
                if (a.NewOrigin != a.Origin || a.OriginShift != 0) originMoved = true;
            if (!originMoved) return kOk;
        }
        // X and Y cross only at or above the safe height over the stock top, with the origin
        // the return goes by (one set during the interruption included), or at the Z parking
        // height when that is higher, within the Z travel: a Z parking of 0 (the pause then
        // lifted the tool by 1 mm only) never makes the crossing low.
        if (Driven(AxZ)) {
            const float zPark = s.cfg.machine.axes[AxZ].parkPosition;
            const float safe = static_cast<float>(
                CrossingHeight(s.StockTopZ, s.axes[AxZ].NewOrigin, zPark != 0.0f ? zPark : -HUGE_VAL));
            if (zPark != 0.0f || s.axes[AxZ].Position + s.axes[AxZ].Origin < safe) {
                rc = MoveAxisAndWait('Z', safe, 0.0f, nullptr, true);
                if (rc != kOk) return rc;
            }
        }
        s.StepReturn = 1;
    }
    if (adoptPosition) {
        for (char l : {'X', 'Y', 'Z'}) ApplyNewOrigin(l);
        for (auto& a : s.axes) {
            a.SavedPosition = a.Position;
            a.OriginShift = 0;
        }
        return LeaveDirectModeWaiting();
    }
    if (s.StepReturn == 1) {
        // Origins changed during the pause are taken into the saved position before anything
        // moves, so that X and Y reach the shifted point at the safe height and Z goes down
        // only there (never a feed move across the part at cutting depth).
        for (char l : {'X', 'Y', 'Z'}) ApplyNewOrigin(l);
        for (auto& a : s.axes) {
            a.SavedPosition += a.OriginShift;
            a.OriginShift = 0;
        }
        s.StepReturn = 2;
    }
    if (s.StepReturn == 2) {
        // Over the point at the safe height as a rapid: the feed in force may be a probe's (after
        // a measurement) or the run's cutting feed, neither meant for this way.
        rc = PollUntilDone([] { return ReturnAxesToSaved('X', 0.0f, 'Y', true); });
        if (rc != kOk) return rc;
        s.StepReturn = 3;
    }
    if (s.StepReturn == 3) {
        if (s.RunInProgress && s.SpinUpPending) {
            rc = NcSpinUpWait();
            if (rc != kOk) return rc;
        }
        // Down to the pause depth as every descent the run adds goes into the stock, never at
        // the feed of the cuts across the part nor at a measurement's.
        const float plunge = control::DescentFeed(s.PlungeFeed, s.SavedFeed, s.cfg.machining.defaultFeed);
        rc = PollUntilDone([&] { return ReturnAxesToSaved('Z', plunge, 0); });
        if (rc != kOk) return rc;
        s.StepReturn = 4;
    }
    rc = PollUntilDone([&] { return ReturnAxesToSaved('X', s.SavedFeed, 'Y'); });
    if (rc == kOk) rc = PollUntilDone([&] { return ReturnAxesToSaved('Z', s.SavedFeed, 0); });
    if (rc == kOk) rc = LeaveDirectModeWaiting();
    return rc;
}

}  // namespace

int ReturnToMachiningPosition(bool adoptPosition) {
    NcMachineState& s = Nc();
    if (!s.DirectMode || !s.RunInProgress) {
        s.StepReturn = 0;
        return kOk;
    }
    const int rc = ReturnStages(adoptPosition);
    // Only the spin-up wait continues where it was: after an error the operator may have moved
    // any axis, so that nothing done before can be trusted and the retry raises Z first.
    if (rc != kCallAgain) s.StepReturn = 0;
    return rc;
}

namespace {
int NcResumeProgramStepImpl(bool reset, bool adoptPosition) {
    NcMachineState& s = Nc();
    if (reset) {
        s.StepResume = 0;
        s.StepReturn = 0;
        return kOk;
    }
    switch (s.StepResume) {
    case 0: {
        g_restoreFeed = true;
        s.StepReturn = 0;
        if (s.PauseHeld) {
            // Whatever happened during the pause, the return goes to where the run stopped:
            // the saved position is the pause's own (less an origin shift the return adds).
            NcEnterDirectMode();
            s.RunInProgress = -1;
            for (int i = 0; i < kMachineAxes; ++i)
                s.axes[i].SavedPosition = s.PausePosition[i] - s.axes[i].OriginShift;
            s.SavedFeed = s.PauseFeed;
        }
        // Whatever the return and the work during the interruption set, the run goes on at the
        // feed it had when it stopped.
        g_feedInForce = s.PauseHeld ? s.PauseFeed : s.DirectMode ? s.SavedFeed : s.ProgrammedFeed;
        if (s.SpindleState == 0) s.SpindleRestart = -1;
        if (s.DirectMode) {
            int away = 0;
            const int rc = AnyAxisAwayFromSaved(away);
            if (rc != kOk) return rc;
            if (away && s.SpindleRestart) {
                const int sr = NcSetSpindle(s.SavedSpindle == 0 ? 1 : s.SavedSpindle, false);
                if (sr != kOk) return sr;
                s.SpindleRestart = 0;
            }
        }
        s.StepResume = 1;
        [[fallthrough]];
    }
    case 1:
        if (s.DirectMode) {
            const int rc = ReturnToMachiningPosition(adoptPosition);
            if (rc == kCallAgain) return rc;
            if (rc != kOk) {
                // A retry is a new resume: the spindle is started again (it may have been
                // stopped meanwhile) before the return, which starts again from the Z raise.
                s.StepResume = 0;
                return rc;
            }
        }
        s.StepResume = 2;
        return kCallAgain;
    case 2: {
        const int rc = NcRestoreSpindleAndFeed(false, g_restoreFeed);
        if (rc != kOk) return rc;
        s.StepResume = 0;
        s.PauseHeld = 0;
        // The program goes on from wherever the pause or the change left the tool: its first
        // motion is approached from above, as a run's first.
        s.FirstMotionPending = -1;
        return kOk;
    }
    default: s.StepResume = 0; return kCallAgain;
    }
}
}  // namespace

int NcResumeProgramStep(bool reset, bool adoptPosition) {
    // The run framing moves the machine: a failure on the line leaves it needing homing.
    const int rc = NcResumeProgramStepImpl(reset, adoptPosition);
    if (LosesPosition(rc)) MarkNeedsHoming();
    return rc;
}

namespace {
int NcEndProgramStepImpl(bool reset) {
    NcMachineState& s = Nc();
    if (reset) {
        s.StepEndProgram = 0;
        return kOk;
    }
    switch (s.StepEndProgram) {
    case 0: {
        const int rc = PollStage();
        if (rc != kOk) return rc;
        if (!Driven(AxZ) || s.cfg.machine.axes[AxZ].parkPosition == 0.0f) {
            s.StepEndProgram = 2;
        } else {
            NcEnterDirectMode();
            s.StepEndProgram = 1;
        }
        return kCallAgain;
    }
    case 1: {
        int rc = NcSetFeedOverride(1.0f);
        if (rc != kOk) return rc;
        rc = NcRaiseZStep(false);
        if (rc != kOk) return rc;
        NcLeaveDirectMode(true);
        s.StepEndProgram = 2;
        return kCallAgain;
    }
    case 2: {
        const int rc = StopSpindleIfTurning();
        if (rc != kOk) return rc;
        s.StepEndProgram = 3;
        [[fallthrough]];
    }
    case 3: {
        const int rc = NcGoToParkingStep(false, false);
        if (rc != kOk) return rc;
        s.StepEndProgram = 4;
        return kCallAgain;
    }
    case 4: s.StepEndProgram = 0; return kOk;
    default: s.StepEndProgram = 0; return kCallAgain;
    }
}
}  // namespace

int NcEndProgramStep(bool reset) {
    // An ending run is not resumed: nothing is left to return to.
    if (!reset) Nc().PauseHeld = 0;
    // The run framing moves the machine: a failure on the line leaves it needing homing. After
    // a fault the stop is sent again and the run is over: nothing is left due.
    if (!reset && Nc().FaultStopDue) {
        Nc().FaultStopDue = 0;
        return FaultStopped(kOk, true);
    }
    return FaultStopped(NcEndProgramStepImpl(reset), false);
}

int NcEndProgramHeld() {
    NcMachineState& s = Nc();
    s.PauseHeld = 0;
    s.StepPause = s.StepEndProgram = s.StepMoves = s.StepParking = 0;
    NcRaiseZStep(true);
    return StopSpindleIfTurning();
}

int NcLeaveManualModeStep(bool reset, bool validate) {
    NcMachineState& s = Nc();
    if (reset) {
        s.StepLeaveManual = 0;
        return kOk;
    }
    switch (s.StepLeaveManual) {
    case 0: s.StepLeaveManual = validate ? 2 : 1; return kCallAgain;
    case 1:
        DropNewOrigins();
        s.ManualOriginSet.fill(0);
        s.StepLeaveManual = 0;
        return kOk;
    case 2:
        for (int i = 0; i < kMachineAxes; ++i) {
            if (!s.ManualOriginSet[i]) continue;
            if (s.cfg.machining.axes[i].partOrigin == s.ManualOrigin[i]) continue;
            if (!s.DirectMode) return kErrNotDirectMode;
            // The value validated is the job's own origin; a copy being cut stays offset from it.
            s.axes[i].NewOrigin = s.ManualOrigin[i] + s.axes[i].CopyOffset;
            const int rc = ApplyNewOrigin(kAxisLetters[i]);
            if (rc != kOk) return rc;
            s.cfg.machiningChanged = true;
        }
        // Validated origins are kept in the machining configuration's file. A failed save is
        // reported and leaves the configuration marked as changed, so that a retry saves it.
        if (s.cfg.machiningChanged) {
            const int rc = SaveMachiningConfig();
            if (rc != kOk) return rc;
        }
        s.ManualOriginSet.fill(0);
        s.StepLeaveManual = 3;
        return kCallAgain;
    case 3: {
        const int rc = NcRaiseZStep(false);
        if (rc != kOk) return rc;
        s.StepLeaveManual = 0;
        return kOk;
    }
    default: s.StepLeaveManual = 0; return kCallAgain;
    }
}

int NcApproachToolSensor(float feed) {
    NcMachineState& s = Nc();
    NcEnterDirectMode();
    const control::MeasuringSettings m = Measuring();
    if (!Driven(AxZ) || m.z == 0.0f) return kOk;
    // No height clears the stock: refused before anything moves.
    if (!RunTravelClearsStockTop()) return kErrBeyondTravel;
    int rc = WaitForRest();
    // X and Y cross at the change height, or at the crossing height over the stock where that
    // lies lower.
    if (rc == kOk)
        rc = MoveAxisAndWait('Z', static_cast<float>(RunCrossingZ(s.cfg.machine.axes[AxZ].toolChangePosition)), 0.0f,
                             nullptr);
    if (rc != kOk) return rc;
    s.StepMoves = 0;
    rc = PollUntilDone([&] { return NcMoveAxesStep(false, false, 'X', m.x, 'Y', m.y, 0, 0.0f, 0.0f, nullptr); });
    if (rc != kOk) {
        s.StepMoves = 0;
        return rc;
    }
    if (m.options & control::kMeasureZOnSensor) rc = MoveAxisAndWait('Z', m.z, feed > 0 ? feed : 0.0f, nullptr);
    return rc;
}

int NcApproachToolSensorStep(bool reset) {
    NcMachineState& s = Nc();
    if (reset) {
        s.StepSensorApproach = 0;
        return kOk;
    }
    if (s.StepSensorApproach == 0) {
        const int rc = NcSetSpindle(0, false);
        if (rc != kOk) return rc;
        NcEnterDirectMode();
        s.StepSensorApproach = 1;
    }
    s.StepSensorApproach = 0;
    return NcApproachToolSensor(ZManualSpeed());
}

namespace {
// The measuring settings with the place the axes stand at as the measuring place.
control::MeasuringSettings MeasuringPositionHere() {
    NcMachineState& s = Nc();
    control::MeasuringSettings m = Measuring();
    m.x = s.axes[AxX].Position + s.axes[AxX].Origin;
    m.y = s.axes[AxY].Position + s.axes[AxY].Origin;
    m.z = s.axes[AxZ].Position + s.axes[AxZ].Origin;
    return m;
}
}  // namespace

namespace {

// The machine Z a measuring move goes down to when no input stops it.
constexpr float kProbeBottom = 10.0f;
// The sensor never triggered on the way down: told as the board tells its own probe that
// found no trigger within its allowance, a probing move gone on abnormally long.
constexpr int kErrInputNotMet = kErrMoveTooLong;
// The feed of the move toward the sensor or the surface, on every controller family, whatever
// feed the run left in force (mm/min).
constexpr float kProbeFeed = 600.0f;

// Moves Z towards `machineTarget` until the input changes (triggers or releases), bounded.
int MoveUntil(int signedInput, float machineTarget, float feed) {
    NcMachineState& s = Nc();
    s.TargetPoint[AxZ].set = -1;
    s.TargetPoint[AxZ].value = machineTarget - s.axes[AxZ].Origin;
    NcMoveUntilInput(true, signedInput, feed);
    const int rc = PollUntilDone([&] { return NcMoveUntilInput(false, signedInput, feed); }, false);
    if (rc == kErrMoveTooLong) NcMoveUntilInput(true, signedInput, feed);
    s.TargetPoint[AxZ].set = 0;
    return rc;
}

int ReadZ(float& z) {
    float pos = 0;
    const int rc = NcReadPosition("Z", pos, nullptr);
    if (rc == kOk) z = pos;
    return rc;
}

}  // namespace

namespace {
// The feeds a probe sets are the probe's: the feed in force before the measurement is given
// back when it ends, so that no later move (the return to the run, a parking) crawls at them.
// The probe goes at its own feed as it is: a feed override in force (the run's slider at 200 %)
// is set to 100 % for the measurement and given back with the feed.
class ProbeFeedScope {
public:
    // No feed set yet: the machining's default one (600 mm/min for a machining that gives none),
    // so that the move after the probe never keeps the probe's own feed.
    ProbeFeedScope()
        : feed_(Nc().ProgrammedFeed > 0 ? Nc().ProgrammedFeed : control::DefaultFeedOf(Nc().cfg.machining.defaultFeed)),
          override_(Nc().FeedOverride) {}
    ~ProbeFeedScope() { Restore(); }
    // The override at 100 % for the probe; 0 or the controller's refusal.
    int HoldOverride() const {
        return override_ > 0 && override_ != 1.0f ? NcSetFeedOverride(1.0f) : kOk;
    }
    void Restore() const {
        if (feed_ > 0) SetProgrammedFeed(feed_, false);
        if (override_ > 0 && override_ != 1.0f && Nc().FeedOverride != override_) NcSetFeedOverride(override_);
    }
    ProbeFeedScope(const ProbeFeedScope&) = delete;
    ProbeFeedScope& operator=(const ProbeFeedScope&) = delete;

private:
    float feed_;
    float override_;
};
}  // namespace

int NcMeasureToolLength(float* out) {
    NcMachineState& s = Nc();
    const control::MeasuringSettings m = Measuring();
    if (!s.DirectMode) return kErrNotDirectMode;
    ProbeFeedScope probeFeed;
    const bool probe = out != nullptr;
    const bool fitted = (m.options & (probe ? control::kMeasureSurfaceProbe : control::kMeasureToolSensor)) != 0;
    const int input = probe ? m.surfaceProbeInput : m.toolSensorInput;
    if (s.NoController || s.PortOpen == 0 || !fitted || (MachineFamily() == 0 && input == 0)) {
        if (probe)
            *out = s.axes[AxZ].Position + s.axes[AxZ].Origin;
        else
            s.MeasuredToolReference = s.cfg.machining.toolReference;
        return kOk;
    }
    float start = 0;
    int rc = ReadZ(start);
    if (rc == kOk) rc = probeFeed.HoldOverride();
    if (rc != kOk) return rc;
    rc = MoveUntil(input, kProbeBottom, kProbeFeed);
    if (rc == kOk) rc = WaitForRest();
    // The sensor counts only when it stopped the move: a move that went all the way down found
    // nothing, and its end is no tool length.
    float reached = 0;
    if (rc == kOk) rc = ReadZ(reached);
    if (rc == kOk && std::fabs(reached - kProbeBottom) < 0.01f) rc = kErrInputNotMet;
    if (rc != kOk) {
        // Z goes back up where the measurement started, as a rapid; the origin stays as it was.
        probeFeed.Restore();
        MoveAxisAndWait('Z', start, 0.0f, nullptr, true);
        return rc;
    }
    float result = 0;
    if (MachineFamily() == 1) {
        rc = ReadZ(result);
        if (rc != kOk) return rc;
        float z = result;
        for (int tries = 0; std::fabs(z - start) > 1.0f; ++tries) {
            if (tries >= 10) return kErrMoveTooLong;
            rc = MoveUntil(-input, start, ZManualSpeed());
            if (rc == kOk) rc = ReadZ(z);
            if (rc != kOk) return rc;
        }
    } else {
        rc = MoveUntil(-input, start, 60.0f);
        if (rc == kOk) rc = WaitForRest();
        if (rc == kOk) rc = ReadZ(result);
        probeFeed.Restore();
        if (rc == kOk) rc = MoveAxisAndWait('Z', start, 0.0f, nullptr, true);
        if (rc != kOk) return rc;
    }
    if (probe)
        *out = result;
    else
        s.MeasuredToolReference = result;
    return kOk;
}

float MeasuredZOrigin() {
    NcMachineState& s = Nc();
    auto& mc = s.cfg.machining;
    float z = s.MeasuredToolReference + s.axes[AxZ].Origin - mc.toolReference;
    if (!(mc.flags & control::kMachiningIgnoreStock)) {
        z += mc.stockThickness - mc.appliedStockThickness;
        mc.appliedStockThickness = mc.stockThickness;
    }
    return z;
}

int NcMeasureToolStep(bool reset) {
    NcMachineState& s = Nc();
    if (reset) {
        s.StepToolMeasure = 0;
        return kOk;
    }
    switch (s.StepToolMeasure) {
    case 0: {
        // A sensor is never approached with the spindle possibly turning: a failed stop
        // refuses the measurement with its own error, whatever the mode.
        const int rc = NcSetSpindle(0, false);
        if (rc != kOk) return rc;
        NcEnterDirectMode();
        // The place the measurement starts from becomes the sensor's only once a tool length
        // was measured there: where none was, the approach keeps going where the last good
        // measurement was made.
        const control::MeasuringSettings here = MeasuringPositionHere();
        s.StepToolMeasure = 1;
        const int measured = NcMeasureToolLength(nullptr);
        if (measured != kOk) {
            s.StepToolMeasure = 0;
            return measured;
        }
        control::SetMeasuringSettings(s.cfg.machining, here);
        s.cfg.machiningChanged = true;
        s.StepToolMeasure = 2;
        return kCallAgain;
    }
    case 2: {
        s.StepToolMeasure = 0;
        if (!s.DirectMode) return kErrNotDirectMode;
        s.axes[AxZ].NewOrigin = MeasuredZOrigin();
        return ApplyNewOrigin('Z');
    }
    default: s.StepToolMeasure = 0; return kCallAgain;
    }
}

}  // namespace control::pilot
