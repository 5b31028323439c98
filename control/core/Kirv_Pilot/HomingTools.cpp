#include "control/core/Kirv_Pilot/HomingTools.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "control/core/Kirv_Pilot/AxisUnits.h"
#include "control/core/Kirv_Pilot/FramedCommands.h"
#include "control/core/Kirv_Pilot/IselDriver.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/PcbExecutor.h"
#include "control/core/Kirv_Pilot/RunControl.h"
#include "control/core/ParameterFiles.h"
#include "control/core/SpindleStopWait.h"
#include "platform/profile/Profile.h"

namespace control::pilot {

namespace {

std::string g_changerProgram = "Rastor";

// Sub-state of the one-axis move shared by the raise-Z step.
int g_moveSub = 0;
int g_moveIndex = 0;
// Three axis indices of NcMoveAxesStep (-1: not given).
int g_moveAxes[3] = {-1, -1, -1};

bool Driven(int i) {
    const NcMachineState& s = Nc();
    return s.axes[i].Present && !(s.cfg.machine.axes[i].flags & control::kAxisNotDriven);
}

int Setting(const std::string& entry, int def) {
    return platform::Profile(g_changerProgram).GetInt(kToolChangerSection, entry, def);
}
int RackSetting(const char* fmt, int rack, int def) {
    char name[32];
    std::snprintf(name, sizeof name, fmt, rack);
    return Setting(name, def);
}
// The changer's records say where the tools are: a write that fails is an error (223).
int WriteSetting(const std::string& entry, int value) {
    return platform::Profile(g_changerProgram).WriteInt(kToolChangerSection, entry, value) ? kOk : kErrFileWrite;
}
int WriteRackSetting(const char* fmt, int rack, int value) {
    char name[32];
    std::snprintf(name, sizeof name, fmt, rack);
    return WriteSetting(name, value);
}

// Bounds the tool change's wait for the end of positioning between two stages.
RestDeadline g_changeWait;
// The tool the change under way was asked for.
int g_changeTool = 0;

// The records of a tool that has passed between spindle and rack.
int RecordDeposit(int rack) {
    const int rc = WriteRackSetting("Outil%i", rack, 1);
    return rc == kOk ? WriteSetting("OutilBroche", 0) : rc;
}
int RecordPickUp(int tool) {
    const int rc = WriteSetting("OutilBroche", tool);
    return rc == kOk ? WriteRackSetting("Outil%i", tool, 0) : rc;
}

// The changer's pauses (scaled by Timings().ioSleepScale) end at once with kStopAsked when the
// operator stops: a hood, a brush or a cone that does not answer never holds a stop back.
int Pause(double seconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(seconds * Timings().ioSleepScale));
    for (;;) {
        if (StopRequested()) return kStopAsked;
        const Clock::time_point now = Clock::now();
        if (now >= end) return kOk;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(20)));
    }
}

int Output(int number, bool on) { return NcWriteOutput(number, on ? 1 : 0); }
int InputActive(int number, bool& active) {
    int v = 0;
    const int rc = NcReadInput(number, v);
    active = v != 0;
    return rc;
}

// One stage of the one-axis move (machine coordinate): 600 until the axis is there.
int MoveSubStep(int index, float machineValue, float feed, int* refused, bool rapid = false) {
    NcMachineState& s = Nc();
    switch (g_moveSub) {
    case 0:
        if (!s.DirectMode) return kErrNotDirectMode;
        g_moveIndex = index;
        g_moveSub = 1;
        [[fallthrough]];
    case 1: {
        const int rc = NcPollPositioning();
        if (rc == kPositioningNotFinished) return kCallAgain;
        if (rc != kOk) return rc;
        if (feed > 0) SetProgrammedFeed(feed, false);
        g_moveSub = 2;
        [[fallthrough]];
    }
    case 2: {
        TargetEntry& t = s.TargetPoint[g_moveIndex];
        t.set = -1;
        t.value = machineValue - s.axes[g_moveIndex].Origin;
        const int rc = NcPositionAxes(rapid, false);
        if (rc == kOk) s.axes[g_moveIndex].Position = t.value;
        t.set = 0;
        if (refused) *refused = rc == kErrBeyondTravel ? kErrBeyondTravel : kOk;
        if (rc != kOk) {
            g_moveSub = 0;
            return rc;
        }
        g_moveSub = 3;
        return kCallAgain;
    }
    case 3: {
        const int rc = NcPollPositioning();
        if (rc == kPositioningNotFinished) return kCallAgain;
        if (rc != kOk) return rc;
        g_moveSub = 0;
        return kOk;
    }
    default: g_moveSub = 0; return kCallAgain;
    }
}

// After a homing, every driven axis stands where the library now counts it, as the controller
// reads it back: a homing whose queued reference runs were flushed by a stop sent meanwhile
// (a jog's end) leaves an axis where it was, never homed on the controller. 0, the reading's
// error, or the error naming the first axis found away from its home.
constexpr float kHomedTolerance = 0.05f;  // mm
int CheckHomedPositions() {
    NcMachineState& s = Nc();
    for (int i = 0; i < kMachineAxes; ++i) {
        if (!Driven(i)) continue;
        const char letters[2] = {kAxisLetters[i], 0};
        float machine = 0;
        const int rc = NcReadPosition(letters, machine, nullptr);
        if (rc != kOk) return rc;
        if (std::fabs(machine - (s.axes[i].Position + s.axes[i].Origin)) > kHomedTolerance)
            return control::HomingIncompleteError(i);
    }
    return kOk;
}

// The homing order: from W down to X, with X and Y swapped at the end when the racks are
// entered along X, so that Y is homed last.
int HomingLetterAt(int index) {
    if (index <= 1 && Driven(AxY) && Setting("AxeChangeur", 0) == 0) return index == 1 ? AxX : AxY;
    return index;
}

}  // namespace

void SetToolChangerProgram(const std::string& program) { g_changerProgram = program; }

int NcToolInSpindle() { return Setting("OutilBroche", 0); }

int WaitForRest() {
    return PollUntilDone([] { return NcPollPositioning(); });
}

void MarkNeedsHoming() {
    for (auto& a : Nc().axes) a.NotHomed = -1;
}

bool LosesPosition(int error) {
    return (error >= 300 && error < 400) || error == kErrMoveTooLong || error == kErrBadReply ||
           error == kErrControllerInactive || error == kErrControllerError || error == kErrSoftware;
}

int MoveAxisAndWait(char letter, float machineValue, float feed, int* refused, bool rapid) {
    int index = 0;
    int rc = AxisIndexFromLetter(letter, index);
    if (rc != kOk || index >= kMachineAxes) return kErrUnknownAxis;
    g_moveSub = 0;
    rc = PollUntilDone([&] { return MoveSubStep(index, machineValue, feed, refused, rapid); }, false);
    if (rc != kOk) g_moveSub = 0;
    return rc;
}

int NcHomeMachineStep(bool reset) {
    NcMachineState& s = Nc();
    if (reset) {
        s.StepHoming = 0;
        return kOk;
    }
    int rc = kOk;
    bool stopSent = false;
    switch (s.StepHoming) {
    case 0:
        if (s.FaultStopDue && MachineFamily() == 1) {
            // The stop lost with the line after a failed homing goes out before anything else:
            // a reference run the controller went on with is ended first.
            s.FaultStopDue = 0;
            stopSent = true;
            rc = NcStopAfterFault();
            if (rc != kOk) break;
            stopSent = false;
        }
        rc = NcEnterDirectMode();
        if (rc != kOk) break;
        s.HomingAxisCounter = 8;
        s.StepHoming = 1;
        return kCallAgain;
    case 1: {
        int idx = s.HomingAxisCounter;
        while (idx >= 0) {
            const int axis = HomingLetterAt(idx);
            if (s.axes[axis].Present && !(s.cfg.machine.axes[axis].flags & control::kAxisNotDriven)) break;
            --idx;
        }
        s.HomingAxisCounter = idx;
        if (idx < 0) {
            s.HomingAxisCounter = 8;
            s.StepHoming = 2;
            return kCallAgain;
        }
        rc = NcPollPositioning();
        if (rc == kPositioningNotFinished) return kCallAgain;
        if (rc != kOk) break;
        rc = HomeAxis(kAxisLetters[HomingLetterAt(idx)]);
        if (rc != kOk) break;
        --s.HomingAxisCounter;
        return kCallAgain;
    }
    case 2:
        if (MachineFamily() == 1) {
            // Every reference run is over before an axis moves off its switch: an axis not read
            // at its home then never made its run, and the absolute move off would hide it.
            rc = NcPollPositioning();
            if (rc == kPositioningNotFinished) return kCallAgain;
            if (rc != kOk) break;
            rc = CheckHomedPositions();
            if (rc != kOk) break;
        }
        if (Setting("Actif", 0) != 0) {
            rc = CloseChangerHood();
            if (rc != kOk) break;
        }
        s.StepHoming = MachineFamily() == 1 ? 3 : 4;
        return kCallAgain;
    case 3: {
        auto step = [&](int axis) {
            return (s.cfg.machine.axes[axis].flags & control::kAxisHomeNegative) ? -1.0f : 1.0f;
        };
        rc = NcMoveAxesStep(false, true, 'X', step(AxX), 'Y', step(AxY), 'Z', step(AxZ), 0.0f, nullptr);
        if (rc == kCallAgain) return rc;
        if (rc != kOk) break;
        s.StepHoming = 4;
        return kCallAgain;
    }
    case 4:
        rc = NcPollPositioning();
        if (rc == kPositioningNotFinished) return kCallAgain;
        if (rc != kOk) break;
        rc = CheckHomedPositions();
        if (rc != kOk) break;
        rc = NcLeaveDirectMode(false);
        if (rc != kOk) break;
        s.StepHoming = 0;
        return kOk;
    default: s.StepHoming = 0; return kCallAgain;
    }
    // A homing that did not finish leaves no axis counted as homed: the reference of an axis
    // homed earlier in the sequence is not trusted once the controller failed. A retry starts
    // again from the first axis.
    MarkNeedsHoming();
    s.StepHoming = 0;
    if (MachineFamily() == 1) {
        // The controller may still be making the reference run it was asked for: it is stopped,
        // with the spindle. When the line does not take the stop, it is sent again before the
        // next homing; a controller that has just gone silent would not hear it now, and trying
        // would only hold the error back from the operator.
        const bool unheard = stopSent || rc == kErrCompletionTimeout;
        s.FaultStopDue = unheard || NcStopAfterFault() != kOk ? -1 : 0;
    }
    return rc;
}

namespace {
// Whether Z, read from the controller, stands above `z` (machine units): a move meant to take it
// up to `z` would bring it down. A position not given is no proof.
bool ZStandsAbove(float z) {
    float at = 0;
    return NcReadPosition("Z", at, nullptr) == kOk && at > z + 0.01f;
}
}  // namespace

int NcRaiseZStep(bool reset) {
    NcMachineState& s = Nc();
    if (reset) {
        s.StepRaiseZ = 0;
        g_moveSub = 0;
        return kOk;
    }
    if (s.StepRaiseZ == 0) {
        if (!Driven(AxZ) || s.cfg.machine.axes[AxZ].parkPosition == 0.0f) return kOk;
        NcEnterDirectMode();
        s.StepRaiseZ = 1;
        g_moveSub = 0;
    }
    // Up to the safe height as a rapid: the feed in force may be a probe's or a cut's. A Z parking
    // under the crossing height over the stock would leave the next X/Y move in it.
    const float z = static_cast<float>(RunCrossingZ(s.cfg.machine.axes[AxZ].parkPosition));
    if (g_moveSub == 0) {
        // A raise never brings Z down: Z at rest above the safe height (raised by hand during a
        // pause) stays where it is. Axes still moving, or a position the controller does not
        // give, are no proof: the raise is made.
        int finished = 0;
        if (NcGetMotionState(finished) == kOk && finished != 0 && ZStandsAbove(z)) {
            s.StepRaiseZ = 0;
            return kOk;
        }
    }
    const int rc = MoveSubStep(AxZ, z, 0.0f, nullptr, true);
    if (rc == kOk) s.StepRaiseZ = 0;
    return rc;
}

int NcMoveAxesStep(bool reset, bool relative, char l1, float v1, char l2, float v2, char l3, float v3, float feed,
                   int* refused, bool rapid) {
    NcMachineState& s = Nc();
    if (reset) {
        s.StepMoves = 0;
        return kOk;
    }
    const char letters[3] = {l1, l2, l3};
    const float values[3] = {v1, v2, v3};
    switch (s.StepMoves) {
    case 0:
        if (!s.DirectMode) return kErrNotDirectMode;
        for (int k = 0; k < 3; ++k) {
            g_moveAxes[k] = -1;
            if (!letters[k]) continue;
            int idx = 0;
            if (AxisIndexFromLetter(letters[k], idx) != kOk || idx >= kMachineAxes) return kErrUnknownAxis;
            g_moveAxes[k] = idx;
        }
        s.StepMoves = 1;
        [[fallthrough]];
    case 1: {
        const int rc = NcPollPositioning();
        if (rc == kPositioningNotFinished) return kCallAgain;
        if (rc != kOk) return rc;
        if (relative) {
            bool any = false;
            for (int k = 0; k < 3; ++k)
                if (g_moveAxes[k] >= 0 && values[k] != 0.0f) any = true;
            if (!any) {
                s.StepMoves = 0;
                if (refused) *refused = kOk;
                return kOk;
            }
        }
        if (feed > 0) SetProgrammedFeed(feed, false);
        s.StepMoves = 2;
        return kCallAgain;
    }
    case 2: {
        for (int k = 0; k < 3; ++k) {
            const int i = g_moveAxes[k];
            if (i < 0) continue;
            s.TargetPoint[i].set = -1;
            s.TargetPoint[i].value = relative ? s.axes[i].Position + values[k] : values[k] - s.axes[i].Origin;
        }
        const int rc = NcPositionAxes(rapid, false);
        for (int k = 0; k < 3; ++k) {
            const int i = g_moveAxes[k];
            if (i < 0) continue;
            if (rc == kOk) s.axes[i].Position = s.TargetPoint[i].value;
            s.TargetPoint[i].set = 0;
        }
        if (refused) *refused = rc == kErrBeyondTravel ? kErrBeyondTravel : kOk;
        if (rc != kOk) {
            // Nothing was sent: the next call starts the move afresh.
            s.StepMoves = 0;
            return rc;
        }
        s.StepMoves = 3;
        return kCallAgain;
    }
    case 3: {
        const int rc = NcPollPositioning();
        if (rc == kPositioningNotFinished) return kCallAgain;
        if (rc != kOk) return rc;
        s.StepMoves = 0;
        return kOk;
    }
    default: s.StepMoves = 0; return kCallAgain;
    }
}

int NcGoToParkingStep(bool reset, bool useChangePositions) {
    NcMachineState& s = Nc();
    if (reset) {
        s.StepParking = 0;
        return kOk;
    }
    switch (s.StepParking) {
    case 0: s.StepParking = 1; [[fallthrough]];
    case 1: {
        const int rc = NcGoToParkingOrRack(0, useChangePositions);
        if (rc != kOk) return rc;
        s.StepParking = 2;
        return kCallAgain;
    }
    case 2: {
        const int rc = NcPollPositioning();
        if (rc == kPositioningNotFinished) return kCallAgain;
        if (rc != kOk) return rc;
        s.StepParking = 0;
        return kOk;
    }
    default: s.StepParking = 0; return kCallAgain;
    }
}

int NcGoToParkingOrRack(int rack, bool useChangePositions) {
    NcMachineState& s = Nc();
    NcEnterDirectMode();
    const auto& ax = s.cfg.machine.axes;
    float x, y, z;
    if (!useChangePositions) {
        x = ax[AxX].parkPosition, y = ax[AxY].parkPosition, z = ax[AxZ].parkPosition;
    } else if (rack == 0) {
        x = ax[AxX].toolChangePosition, y = ax[AxY].toolChangePosition, z = ax[AxZ].toolChangePosition;
    } else {
        if (Setting("AxeChangeur", 0) == 0) {
            x = 0.0f;
            y = RackSetting("Pos_Rat_Y_%i", rack, 0) / 100.0f;
        } else {
            x = RackSetting("Pos_Rat_X_%i", rack, 0) / 100.0f;
            y = ax[AxY].parkPosition;
        }
        z = (Setting("DecalageZ", 15000) + RackSetting("Pos_Rat_Z_%i", rack, 0)) / 100.0f;
    }
    if (!Driven(AxZ) || z == 0.0f) return kOk;
    int rc = WaitForRest();
    if (rc != kOk) return rc;
    // The parkings go as rapids, Z first: the feed in force may be a probe's or a cut's. The
    // way to a rack keeps its feed (it ends over the racks). X and Y move at the crossing height
    // over the stock where the machine's height lies under it, and the tool stays there: the
    // place it parks at may lie over the stock too.
    const bool rapid = rack == 0;
    int refused = 0;
    // The parking itself never brings Z down: Z at rest above its parking height (the stop's
    // lift took it to the top of its travel) stays there, above the crossing height as well.
    // The tool change's place and the racks' heights are where the tool must be: Z goes there.
    const float zTarget = static_cast<float>(RunCrossingZ(z));
    if (useChangePositions || rack != 0 || !ZStandsAbove(zTarget)) {
        rc = MoveAxisAndWait('Z', zTarget, 0.0f, &refused, rapid);
        if (refused) return kErrBeyondTravel;
        if (rc != kOk) return rc;
    }
    if (Driven(AxX) || Driven(AxY)) {
        s.StepMoves = 0;
        rc = PollUntilDone(
            [&] { return NcMoveAxesStep(false, false, 'X', x, 'Y', y, 0, 0.0f, 0.0f, &refused, rapid); });
        if (rc != kOk) {
            s.StepMoves = 0;
            return rc;
        }
        if (refused) return kErrBeyondTravel;
    }
    return WaitForRest();
}

void ResetToolChangeStep() {
    Nc().StepToolChange = 0;
    Nc().StepToolChangeWait = 0;
    g_changeWait.Clear();
    g_changeTool = 0;
}

// Stages 3 and 7 write the records of a deposit or a pick-up that is done: they come after
// the motion, so that a failed write is retried alone, without moving the machine again.
int NcChangeToolStep(int tool) {
    NcMachineState& s = Nc();
    if (s.StepToolChangeWait) {
        int rc = NcPollPositioning();
        if (rc == kPositioningNotFinished) {
            if (!g_changeWait.Expired()) return kCallAgain;
            rc = kErrMoveTooLong;
        }
        g_changeWait.Clear();
        if (rc != kOk) {
            if (LosesPosition(rc)) MarkNeedsHoming();
            return rc;
        }
        s.StepToolChangeWait = 0;
        return kCallAgain;
    }
    // Asked for another tool than the change left unfinished: the records of a tool that has
    // already passed between spindle and rack are written, then the checks start again.
    if (s.StepToolChange != 0 && tool != g_changeTool) {
        int rc = kOk;
        if (s.StepToolChange == 3) rc = RecordDeposit(s.ToolInSpindle);
        else if (s.StepToolChange == 7 && g_changeTool != 0) rc = RecordPickUp(g_changeTool);
        if (rc != kOk) return rc;
        s.StepToolChange = 0;
    }
    int rc = kOk;
    switch (s.StepToolChange) {
    case 0: {
        if (tool < 0 || tool > 20) return 107;
        s.ToolInSpindle = NcToolInSpindle();
        const int current = s.ToolInSpindle;
        if (current != 0 && current == tool) {
            s.StepToolChange = 0;
            return kOk;
        }
        if (tool != 0) {
            if (RackSetting("Rat%i", tool, 0) == 0) return 108;
            if (RackSetting("Outil%i", tool, 0) == 0) return 109;
        }
        g_changeTool = tool;
        if (current == 0) {
            s.StepToolChange = 4;
            return kCallAgain;
        }
        if (current < 1 || current > 20 || RackSetting("Rat%i", current, 0) == 0) return 110;
        if (RackSetting("Outil%i", current, 0) != 0) return 111;
        s.StepToolChange = 1;
        return kCallAgain;
    }
    case 1:
        rc = NcGoToParkingOrRack(s.ToolInSpindle, true);
        if (rc != kOk) break;
        s.StepToolChangeWait = -1;
        s.StepToolChange = 2;
        return kCallAgain;
    case 2: {
        bool released = false;
        rc = RackToolOperation(0, s.ToolInSpindle, &released);
        if (rc != kOk) {
            // Released: the next call writes the records (again, when the write failed) and
            // goes on to the next rack. Not released: it starts again from the checks and the
            // approach, which raises Z first.
            s.StepToolChange = released ? 3 : 0;
            break;
        }
        s.StepToolChangeWait = -1;
        s.StepToolChange = 3;
        return kCallAgain;
    }
    case 3:
        // The tool is in its rack: the rack holds it, the spindle is empty.
        rc = RecordDeposit(s.ToolInSpindle);
        if (rc != kOk) return rc;
        s.ToolInSpindle = 0;
        s.StepToolChange = 4;
        [[fallthrough]];
    case 4:
        if (tool != 0) {
            rc = NcGoToParkingOrRack(tool, true);
            if (rc != kOk) break;
        }
        s.StepToolChangeWait = -1;
        s.StepToolChange = 5;
        return kCallAgain;
    case 5:
        if (tool != 0) {
            bool clamped = false;
            rc = RackToolOperation(1, tool, &clamped);
            if (rc != kOk) {
                // As after a deposit: clamped, the next call only writes the records; not
                // clamped, it starts again from the checks and the approach.
                s.StepToolChange = clamped ? 7 : 0;
                break;
            }
        }
        s.StepToolChangeWait = -1;
        s.StepToolChange = 7;
        return kCallAgain;
    case 7:
        // The spindle holds the tool, its rack is empty.
        if (tool != 0) {
            rc = RecordPickUp(tool);
            if (rc != kOk) return rc;
            s.ToolInSpindle = tool;
        }
        s.StepToolChange = 0;
        return kOk;
    default: s.StepToolChange = 0; return kCallAgain;
    }
    if (LosesPosition(rc)) MarkNeedsHoming();
    return rc;
}

int CloseChangerHood() {
    if (!Setting("CAPOTPRES", 1)) return kOk;
    int rc = Output(Setting("SorCapot2", 7), false);
    if (rc == kOk) rc = Output(Setting("SorCapot", 6), true);
    return rc;
}

namespace {

int OpenCone(int outCone, int inOpen) {
    int rc = kOk;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (attempt > 0) {
            rc = Output(outCone, false);
            if (rc != kOk) return rc;
            rc = Pause(3.0);
            if (rc != kOk) return rc;
        }
        rc = Output(outCone, true);
        if (rc != kOk) return rc;
        for (int i = 0; i < 5; ++i) {
            bool open = false;
            rc = InputActive(inOpen, open);
            if (rc != kOk) return rc;
            if (open) return kOk;
            rc = Pause(1.0);
            if (rc != kOk) return rc;
        }
        rc = 118;
    }
    return rc;
}

// The records of where the tools are follow the machine at each moment of a rack operation:
// the rack holds its tool and the spindle none from the moment the release is done, the
// spindle holds the tool from the moment its clamp is seen, so that a stop or a failure
// between the two leaves records that say where the tools are. A write that fails here is
// taken up again by the change's record stage (the motion is not held up for it).
void RecordSwap(bool pickUp, int rack, bool& swapped) {
    swapped = true;
    if (pickUp) RecordPickUp(rack);
    else RecordDeposit(rack);
}

int RackSequence(int mode, int rack, bool& extendedX, bool& extendedY, bool& swapped) {
    NcMachineState& s = Nc();
    const bool pickUp = mode == 1;
    const bool alongX = Setting("AxeChangeur", 0) == 0;
    const bool cone = Setting("ConeChangeur", 1) != 0;
    const bool brush = Setting("BROSSPRES", 0) != 0;
    const bool hood = Setting("CAPOTPRES", 1) != 0;
    const bool freqNull = Setting("FREQNULL", 1) != 0;
    const bool clean = Setting("NETTOY", 1) != 0;
    const int outCone = Setting("SorChangeur", 2), inOpen = Setting("EntChangOuv", 5),
              inClosed = Setting("EntChangFerm", 3), outClean = Setting("SorNettoy", 3);
    const float rackX = RackSetting("Pos_Rat_X_%i", rack, 0) / 100.0f;
    const float rackY = RackSetting("Pos_Rat_Y_%i", rack, 0) / 100.0f;
    const int rackZ = RackSetting("Pos_Rat_Z_%i", rack, 20000);
    const float yPark = s.cfg.machine.axes[AxY].parkPosition;
    int rc = NcEnterDirectMode();
    if (rc != kOk) return rc;
    bool active = false;
    if (pickUp && cone) {
        rc = InputActive(inClosed, active);
        if (rc != kOk) return rc;
        if (active) return 119;
    }
    if (brush) {
        rc = Output(Setting("SorBrosse", 25), true);
        if (rc != kOk) return rc;
        rc = Pause(1.5);
        if (rc != kOk) return rc;
        rc = InputActive(Setting("EntBrosse", 19), active);
        if (rc != kOk) return rc;
        if (!active) return 113;
    }
    if (hood) {
        rc = Output(Setting("SorCapot", 6), false);
        if (rc == kOk) rc = Output(Setting("SorCapot2", 7), true);
        if (rc != kOk) return rc;
        active = false;
        for (int i = 0; i < 10 && !active; ++i) {
            rc = InputActive(Setting("EntCapot", 21), active);
            if (rc != kOk) return rc;
            if (!active && i < 9 && (rc = Pause(1.0)) != kOk) return rc;
        }
        if (!active) return 114;
    }
    if (rackX < 0) {
        rc = NcExtendTravel(true, AxX);
        if (rc != kOk) return rc;
        extendedX = true;
    }
    if (rackY > yPark) {
        rc = NcExtendTravel(true, AxY);
        if (rc != kOk) return rc;
        extendedY = true;
    }
    rc = WaitForRest();
    if (rc != kOk) return rc;
    int refused = 0;
    s.RackOperationMoving = 1;
    rc = MoveAxisAndWait(alongX ? 'X' : 'Y', alongX ? rackX : rackY, 2000.0f, &refused);
    s.RackOperationMoving = 0;
    if (refused) return kErrBeyondTravel;
    if (rc != kOk) return rc;
    if (freqNull) {
        const int reads = SpindleStopReads(Setting("TpsArretBroche", 0));
        active = false;
        for (int i = 0; i < reads && !active; ++i) {
            rc = InputActive(Setting("EntFreqNul", 7), active);
            if (rc != kOk) return rc;
            if (!active && i + 1 < reads && (rc = Pause(0.5)) != kOk) return rc;
        }
        if (!active) return 115;
    }
    if (pickUp && cone) {
        rc = OpenCone(outCone, inOpen);
        if (rc != kOk) return rc;
        if (clean) {
            rc = Output(outClean, true);
            if (rc != kOk) return rc;
        }
    }
    if (Driven(AxZ)) {
        rc = MoveAxisAndWait('Z', (Setting("DecalDepZ", 400) + rackZ) / 100.0f, 1000.0f, &refused);
        if (refused) return kErrBeyondTravel;
        if (rc != kOk) return rc;
    }
    if (pickUp) {
        if (clean) {
            rc = Output(outClean, false);
            if (rc != kOk) return rc;
        }
        rc = MoveAxisAndWait('Z', rackZ / 100.0f, 1000.0f, &refused);
        if (refused) return kErrBeyondTravel;
        if (rc != kOk) return rc;
        if (cone) {
            rc = Output(outCone, false);
            if (rc != kOk) return rc;
            // A stop during the pause still reads the clamp: the cone has closed on the tool.
            const int paused = Pause(1.0);
            rc = InputActive(inClosed, active);
            if (rc == kOk && active) RecordSwap(true, rack, swapped);
            if (paused != kOk) return paused;
            if (rc != kOk) return rc;
            if (!active) return 117;
        } else {
            // Without a cone the tool is held once the spindle is down on it.
            RecordSwap(true, rack, swapped);
        }
    } else {
        if (cone) {
            rc = OpenCone(outCone, inOpen);
            // A stop while the cone opens: the tool is in the rack when the cone reads open.
            bool open = rc == kOk;
            if (rc == kStopAsked && InputActive(inOpen, open) != kOk) open = false;
            if (open) RecordSwap(false, rack, swapped);
            if (rc != kOk) return rc;
        } else {
            RecordSwap(false, rack, swapped);
        }
        if (clean) {
            rc = Output(outClean, true);
            if (rc != kOk) return rc;
        }
    }
    if (Driven(AxZ)) {
        // Out of the rack at the crossing height over the stock when the rack's own lies lower.
        const float up = static_cast<float>(RunCrossingZ((Setting("DecalageZ", 15000) + rackZ) / 100.0f));
        rc = MoveAxisAndWait('Z', up, 2000.0f, &refused);
        if (refused) return kErrBeyondTravel;
        if (rc != kOk) return rc;
    }
    if (!pickUp) {
        if (clean) {
            rc = Output(outClean, false);
            if (rc != kOk) return rc;
        }
        if (cone) {
            rc = Output(outCone, false);
            if (rc != kOk) return rc;
        }
    }
    if (Driven(AxX)) {
        s.RackOperationMoving = 1;
        rc = MoveAxisAndWait(alongX ? 'X' : 'Y', alongX ? 0.0f : yPark, 4000.0f, &refused);
        s.RackOperationMoving = 0;
        if (refused) return kErrBeyondTravel;
        if (rc != kOk) return rc;
    }
    if (hood) {
        rc = Output(Setting("SorCapot2", 7), false);
        if (rc == kOk) rc = Output(Setting("SorCapot", 6), true);
        if (rc != kOk) return rc;
    }
    if (brush) rc = Output(Setting("SorBrosse", 25), false);
    return rc;
}

}  // namespace

int RackToolOperation(int mode, int rack, bool* swapped) {
    bool extendedX = false, extendedY = false, moved = false;
    int rc = RackSequence(mode, rack, extendedX, extendedY, moved);
    if (swapped) *swapped = moved;
    Nc().RackOperationMoving = 0;
    // The travel given for the rack is always taken back, also after a failure.
    if (extendedX && NcExtendTravel(false, AxX) != kOk) rc = 120;
    if (extendedY && NcExtendTravel(false, AxY) != kOk) rc = 120;
    return rc;
}

}  // namespace control::pilot
