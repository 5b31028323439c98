#include "control/app/Readiness.h"

#include "control/app/Helpers.h"
#include "control/app/MachineLink.h"
#include "control/app/MachiningThread.h"
#include "platform/ui/Commands.h"
#include "platform/ui/MessageBox.h"

namespace rastor {

bool EnsureDoorClosed(ReadinessHooks& hooks, bool* userIntervened)
{
    if (userIntervened != nullptr)
        *userIntervened = false;
    // The run has told its line dead: the machine is not asked again (no door, no homing), and
    // is never taken as ready; the operator's command is told why.
    if (RunLinkFaultTold()) {
        hooks.TellLineLost();
        return false;
    }
    bool intervened = false;
    bool settle = hooks.DoorHold();
    bool result = false;
    for (;;) {
        bool open = false;
        const int error = hooks.CheckDoor(open);
        if (error != 0) {
            // A query that gave way to the operator's stop is no fault to tell: the machine is
            // not taken as ready, and the stop goes on.
            if (!StoppedByTheOperator(error))
                hooks.ShowErrorCode(error);
            break;
        }
        if (open) {
            const int answer = hooks.Ask(LoadStringById(538), LoadStringById(539),
                                         ui::MB_OKCANCEL | ui::MB_ICONEXCLAMATION);
            if (answer != ui::IDOK)
                break;
            intervened = true;
            settle = true;
            continue;
        }
        if (settle) {
            // The controller re-initialises after its door was opened: give it time, then
            // look again.
            hooks.ShowWait(LoadStringById(540));
            hooks.Pause(2000);
            hooks.CloseWait();
            settle = false;
            continue;
        }
        result = true;
        break;
    }
    if (userIntervened != nullptr)
        *userIntervened = intervened;
    return result;
}

bool CheckMachineReady(ReadinessHooks& hooks, bool* userIntervened)
{
    bool intervened = false;
    auto done = [&](bool ok) {
        if (userIntervened != nullptr)
            *userIntervened = intervened;
        return ok;
    };
    if (!EnsureDoorClosed(hooks, &intervened))
        return done(false);
    bool needed = true;
    if (const int error = hooks.HomingNeeded(needed); error != 0) {
        if (!StoppedByTheOperator(error))
            hooks.ShowErrorCode(error);
        return done(false);
    }
    if (!needed)
        return done(true);
    intervened = true;
    if (!hooks.StartStopActive() &&
        hooks.Ask(LoadStringById(541), LoadStringById(511), ui::MB_OKCANCEL) != ui::IDOK)
        return done(false);
    if (!EnsureDoorClosed(hooks, nullptr))
        return done(false);
    hooks.ShowWait(LoadStringById(542));
    const int error = hooks.HomeMachine();
    if (error == 0)
        hooks.AdoptHomePosition();
    hooks.CloseWait();
    if (error != 0) {
        // The operator's own stop ("Quitter" during the homing) is no fault: nothing told. The
        // machine was not homed all the same.
        if (!StoppedByTheOperator(error))
            hooks.ShowErrorCode(error);
        return done(false);
    }
    return done(true);
}

bool ConfirmWithReadyCheck(ReadinessHooks& hooks, const std::string& question,
                           bool* userIntervened, bool stopAfterIntervention)
{
    bool repeated = false;
    for (;;) {
        bool first = false;
        if (!CheckMachineReady(hooks, &first)) {
            if (userIntervened != nullptr)
                *userIntervened = first || repeated;
            return false;
        }
        if (stopAfterIntervention && first) {
            if (userIntervened != nullptr)
                *userIntervened = true;
            return false;
        }
        if (hooks.Ask(question, LoadStringById(511), ui::MB_OKCANCEL) != ui::IDOK) {
            if (userIntervened != nullptr)
                *userIntervened = first || repeated;
            return false;
        }
        bool second = false;
        const bool ok = CheckMachineReady(hooks, &second);
        if (second && !stopAfterIntervention && ok) {
            repeated = true;
            continue;
        }
        if (userIntervened != nullptr)
            *userIntervened = first || second || repeated;
        return ok;
    }
}

}  // namespace rastor
