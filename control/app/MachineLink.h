#pragma once
// The machine exchanges of the loader and the main view's commands: the newer board's driver
// or the controller library's locked interface, chosen by the start flags. The program's link
// calls them; tests put their own.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "control/core/BoardCommand.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/SpeedOptimiser.h"

namespace rastor {

// Options of the controller configuration that the loader reads.
struct ControllerOptions {
    bool speedOptimisation = false;
    bool listing = false;
    bool largeFile = false;
    float isoScale = 1.0f;
};

class MachineLink {
public:
    virtual ~MachineLink() = default;
    virtual ControllerOptions Options() = 0;
    virtual control::SpeedPlanSettings SpeedSettings() = 0;
    virtual int GetStockThickness(float& thickness) = 0;
    virtual int SetStockThickness(float thickness) = 0;
    virtual bool PartOriginOnSpoilBoard() = 0;
    // Board models: the program checked against the machine and timed.
    virtual int PrepareRun(const uint8_t* program, size_t size, double& seconds) = 0;
    virtual int SetSpindleSpeed(int rpm) = 0;
    // The tool change and the return to the rack or the parking.
    virtual int ChangeTool(int tool) = 0;
    // 0 and the door state, or an error number.
    virtual int CheckDoor(bool& open) = 0;
    // The door closed and the machine homed (asking the user as needed).
    virtual bool CheckMachineReady() = 0;
    // Ends the program on the machine (older controllers) or releases the motors (board).
    virtual int EndProgram() = 0;
    virtual int GoToParking() = 0;
    // The older controllers' connection (245: door open).
    virtual int Connect() = 0;
    // Works without a controller from now on.
    virtual int WorkWithoutNc() = 0;
};

MachineLink& Machine();
// Installs a link (nullptr: the program's). The caller keeps ownership.
void SetMachineLink(MachineLink* link);
// The door as the installed machine reports it: the older controllers through the locked
// library interface, the newer board through its power input (whose check also switches the
// drives off or marks homing as needed while it is open). 0 or an error number.
int CheckMachineDoor(bool& open);

// The number a machine call answers when it gave way to the operator's own stop ("Quitter", the
// run's stop): the same on every family, so that one test tells it. That stop is never told as
// an error: a homing or a change it ended says nothing, the run ends quietly, and a door query
// that gave way to it (a controller wait looks at the stop before it polls) tells nothing of the
// door, so a door watch looks again on its next tick instead of stopping for good.
static_assert(control::board::BoardErrStopAsked == control::pilot::kStopAsked,
              "the board and the older controllers answer the operator's stop alike");
constexpr bool StoppedByTheOperator(int error) { return error == control::pilot::kStopAsked; }

// Taken by the door watches on the window's thread around CheckMachineDoor: it owns the
// controller's lock only when no other thread holds it (a move back to the machining position,
// a streaming start or stop hold it for seconds); the watch then looks on its next tick, so
// that the window never waits for the machine.
class DoorWatchLock {
public:
    DoorWatchLock();
    bool Free() const { return free_; }

private:
    std::unique_lock<std::recursive_mutex> lock_;
    bool free_ = false;
};

}  // namespace rastor
