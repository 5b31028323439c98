#pragma once
// The checks before any machine motion: the door is closed, the machine is homed, and the
// user confirmed. The machine and the user are reached through hooks.
#include <string>

namespace rastor {

class ReadinessHooks {
public:
    virtual ~ReadinessHooks() = default;
    // 0 and whether the door is open, or an error number.
    virtual int CheckDoor(bool& open) = 0;
    // 0 and whether a homing is needed, or an error number.
    virtual int HomingNeeded(bool& needed) = 0;
    // Homes the machine; 0 only when the machine reported it homed.
    virtual int HomeMachine() = 0;
    // After a successful homing: the machine's position becomes the dashboard's reference.
    virtual void AdoptHomePosition() = 0;
    virtual int Ask(const std::string& text, const std::string& caption, unsigned type) = 0;
    virtual void ShowErrorCode(int n) = 0;
    virtual void ShowWait(const std::string& text) = 0;
    virtual void CloseWait() = 0;
    // The pause after a door was closed, before the machine is checked again.
    virtual void Pause(int milliseconds) = 0;
    // The run's door hold (set while a run waits for its door); cleared by the check.
    virtual bool DoorHold() { return false; }
    // "Preferences\ModeUsinage" value "StartStopActif": homing without the question.
    virtual bool StartStopActive() { return false; }
    // The run under way has told its line to the machine lost, so the check refuses without
    // asking the machine: an operator's command says why (LineLostText); the run's own steps
    // stay quiet, the fault was told.
    virtual void TellLineLost() {}
};

// What a command refused on a line the run has told lost says.
inline constexpr unsigned LineLostText = 786;

bool EnsureDoorClosed(ReadinessHooks& hooks, bool* userIntervened);
bool CheckMachineReady(ReadinessHooks& hooks, bool* userIntervened);
bool ConfirmWithReadyCheck(ReadinessHooks& hooks, const std::string& question,
                           bool* userIntervened, bool stopAfterIntervention);

}  // namespace rastor
