/*
 * Turns the four keys of the hand panel into mode, axis, feed, spindle and jog commands.
 * NcPanelJogStep is called again and again and keeps its place in Panel(): state 1 reads the keys
 * until two readings agree, state 2 acts on them in Evaluate, and state 3 carries a step move
 * through StepMove. A key combination acts once, and the keys must all be up before the next one
 * counts.
 */
#include "control/core/Kirv_Pilot/PanelJog.h"

#include <algorithm>

#include "control/core/Kirv_Pilot/FramedCommands.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"

namespace control::pilot {

namespace {

// 1000 stands for a value not reported yet, so the first report after a reset gives every field.
int g_lastReport[5] = {1000, 1000, 1000, 1000, 1000};

constexpr float kFeedStep = 60.0f;

bool Keys(const PanelMemory& p, int k1, int k2, int k3, int k4) {
    return p.keys[0] == k1 && p.keys[1] == k2 && p.keys[2] == k3 && p.keys[3] == k4;
}

void Report(PanelReport* out) {
    const PanelMemory& p = Panel();
    PanelKeyChanges(p.mode, p.speedIndicator, p.axis, p.direction, Nc().SpindleState, out);
}

// Starts the jog that the direction asks for: continuous in mode 4, a step move otherwise.
int StartJog(PanelMemory& p) {
    // X and Y share one feed; Z has its own.
    p.feedInUse = p.axis == AxZ ? p.zFeed : p.xyFeed;
    if (p.mode == 4) return NcJog(kAxisLetters[p.axis], p.direction > 0 ? 1 : 0, 0, 0, p.feedInUse);
    static const float kSteps[3] = {0.01f, 0.1f, 1.0f};
    // Modes 1 to 3 index the step table (0.01, 0.1 and 1 mm), so any other mode must stop here.
    // Mode 2 with direction -1 gives a step of -0.1.
    if (p.mode < 1 || p.mode > 3) return kErrSoftware;
    p.step = kSteps[p.mode - 1] * static_cast<float>(p.direction);
    // Nothing moves yet: state 3 sends the following calls of NcPanelJogStep to StepMove.
    p.state = 3;
    p.stepMove = 0;
    return kOk;
}

// One stage of a step move: direct mode, rest, the move, its end. Waits are bounded.
int StepMove(PanelMemory& p) {
    NcMachineState& s = Nc();
    // Success and error alike return to state 0, so the next call reads the keys again.
    auto done = [&](int rc) {
        p.state = 0;
        p.stepMove = 0;
        return rc;
    };
    auto waiting = [&]() {
        // Past the limit the step is given up and the caller gets the not-finished code instead of
        // another kCallAgain.
        if (FramedNow() - p.stepWaitStart >= FramedState().MotionWaitLimit) return done(kPositioningNotFinished);
        return kCallAgain;
    };
    switch (p.stepMove) {
    case 0:
        if (!s.DirectMode) return done(kErrNotDirectMode);
        p.stepMove = 1;
        p.stepWaitStart = FramedNow();
        [[fallthrough]];
    case 1: {
        int rc = NcPollPositioning();
        if (rc == kPositioningNotFinished) return waiting();
        if (rc != kOk) return done(rc);
        if (p.step == 0) return done(kOk);
        if (p.feedInUse > 0) SetProgrammedFeed(p.feedInUse, false);
        auto& t = s.TargetPoint[p.axis];
        // The target is absolute: position 12.5 with a step of -0.1 gives 12.4.
        const float target = s.axes[p.axis].Position + p.step;
        t.set = -1;
        t.value = target;
        rc = NcPositionAxes(false, false);
        // Cleared before the result is looked at, so that even after a failure no later command
        // picks up this target.
        t.set = 0;
        if (rc != kOk) return done(rc);
        // Taken over once the command is accepted, before the axis arrives; the next step counts
        // from here.
        s.axes[p.axis].Position = target;
        p.stepMove = 2;
        // The clock restarts, so the move gets a full limit of its own, whatever the wait for rest
        // used up.
        p.stepWaitStart = FramedNow();
        return kCallAgain;
    }
    default: {
        int rc = NcPollPositioning();
        if (rc == kPositioningNotFinished) return waiting();
        return done(rc);
    }
    }
}

int Evaluate(PanelMemory& p, PanelReport* report, unsigned char* nothingDone) {
    NcMachineState& s = Nc();
    const bool allUp = Keys(p, 0, 0, 0, 0);
    int rc = kOk;
    *nothingDone = 0;
    if (p.waitRelease) {
        if (allUp) p.waitRelease = 0;
    } else if (p.stopPending) {
        int finished = 0;
        rc = NcGetMotionState(finished);
        if (rc == kOk) p.stopPending = 0;
    } else if (!p.released) {
        // Releasing part of a combination does nothing. With all keys up a continuous jog is
        // stopped, while a step move has a set length and needs no stop.
        if (allUp) {
            const bool jogging = p.direction != 0;
            p.direction = 0;
            p.speedIndicator = 0;
            if (jogging && p.mode == 4) {
                rc = NcStopJog();
                p.stopPending = -1;
            }
            p.released = -1;
        }
    } else if (allUp) {
        *nothingDone = 1;
    } else {
        p.released = 0;
        const auto& axes = s.cfg.machine.axes;
        if (Keys(p, 1, 0, 0, 0)) {
            // Runs through the modes downwards: 4, 3, 2, 1 and 4 again.
            p.mode = p.mode == 1 ? 4 : p.mode - 1;
        } else if (Keys(p, 1, 0, 1, 0)) {
            p.speedIndicator = -1;
            // From 180 repeated presses give 120, then 60, where it stays.
            p.xyFeed = p.xyFeed <= kFeedStep ? kFeedStep : p.xyFeed - kFeedStep;
            p.zFeed = p.zFeed <= kFeedStep ? kFeedStep : p.zFeed - kFeedStep;
        } else if (Keys(p, 1, 1, 1, 0)) {
            rc = NcSetSpindle(s.SpindleState == 0 ? 1 : 0, false);
        } else if (Keys(p, 1, 1, 0, 0)) {
            p.direction = 1;
            rc = StartJog(p);
        } else if (p.keys[0] == 0 && p.keys[1] == 1 && p.keys[2] == 0) {
            // The fourth key is not looked at for this combination. The axis goes X, Y, Z and back
            // to X.
            p.axis = (p.axis + 1) % 3;
        } else if (Keys(p, 0, 1, 1, 0)) {
            p.speedIndicator = 1;
            // The panel speed of X limits the feed shared by X and Y.
            p.xyFeed = std::min(p.xyFeed + kFeedStep, axes[AxX].panelSpeed);
            p.zFeed = std::min(p.zFeed + kFeedStep, axes[AxZ].panelSpeed);
        } else if (Keys(p, 0, 0, 0, 1)) {
            rc = NcSetSpindle(0, false);
        } else if (Keys(p, 0, 0, 1, 0)) {
            p.direction = -1;
            rc = StartJog(p);
        }
    }
    Report(report);
    // State 3 is kept for a step move that StartJog has just prepared; otherwise the next call
    // starts with a new reading.
    if (p.state != 3) p.state = 0;
    return rc;
}

}  // namespace

PanelMemory& Panel() {
    static PanelMemory memory;
    return memory;
}

void ResetPanelMemory() { Panel() = PanelMemory{}; }

int PanelKeyChanges(int mode, int speedIndicator, int axis, int direction, int spindle, PanelReport* out) {
    if (!out) {
        std::fill(std::begin(g_lastReport), std::end(g_lastReport), 1000);
        return kOk;
    }
    const int values[5] = {mode, speedIndicator, axis, direction, spindle};
    // What a field shows when its value has not changed. Speed indicator and direction use -2
    // because -1 is a real value for them.
    const int markers[5] = {0, -2, -1, -2, -1};
    int* fields[5] = {&out->mode, &out->speedIndicator, &out->axis, &out->direction, &out->spindle};
    for (int i = 0; i < 5; ++i) {
        *fields[i] = values[i] != g_lastReport[i] ? values[i] : markers[i];
        g_lastReport[i] = values[i];
    }
    return kOk;
}

int NcPanelJogStep(float xyFeed, float zFeed, PanelReport* report, unsigned char* nothingDone, bool reset) {
    PanelMemory& p = Panel();
    // Only a step in progress is dropped; mode, axis and feeds stay.
    if (reset) {
        p.state = 0;
        p.stepMove = 0;
        return kOk;
    }
    // A call without one of the two pointers starts the panel afresh with the given feeds and
    // forgets the earlier reports.
    if (!report || !nothingDone) {
        p = PanelMemory{};
        p.xyFeed = xyFeed;
        p.zFeed = zFeed;
        PanelKeyChanges(0, 0, 0, 0, 0, nullptr);
        return kOk;
    }
    *nothingDone = 0;
    // While a step move runs, the keys are not read and the report is not written.
    if (p.state == 3) return StepMove(p);
    if (p.state == 0 || p.state == 1) {
        p.state = 1;
        int k[4] = {0, 0, 0, 0};
        int rc = NcReadPanelKeys(k[0], k[1], k[2], k[3]);
        if (rc != kOk) {
            p.state = 0;
            return rc;
        }
        if (!std::equal(std::begin(k), std::end(k), std::begin(p.keys))) {
            // A new key state counts only once two readings in a row agree.
            std::copy(std::begin(k), std::end(k), std::begin(p.keys));
            return kCallAgain;
        }
        p.state = 2;
    }
    int rc = Evaluate(p, report, nothingDone);
    // The step move is only prepared at this point, so the caller is asked to come back for it.
    if (p.state == 3 && rc == kOk) return kCallAgain;
    return rc;
}

}  // namespace control::pilot
