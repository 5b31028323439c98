#pragma once
// Which machine Rastor works with: the installed model, the newer board's library and
// connection, the model choice and the window title. The machine and the user are reached
// through hooks so that the program's start-up and its tests take the same path.
#include <functional>
#include <string>

namespace platform { class Profile; }

namespace rastor {

// A model of the newer board: title of the main window and the name the wait window shows.
struct BoardModelName {
    int model;
    const char* title;
    unsigned nameId;          // string of the display name (it begins with a blank), 0: fixed
    const char* fixedName;
};
// The row of model 2..29, else null.
const BoardModelName* FindBoardModel(int model);
// Display name of a board model (string or fixed text, without the leading blank).
std::string BoardModelDisplayName(const BoardModelName& row);

// The full model choice left by "Annuler" (the not-detected mode's "Annuler" gives the same).
constexpr int kModelChoiceCancelled = 2;

class StartupHooks {
public:
    virtual ~StartupHooks() = default;
    // The board library: 0 bound; else *step = 0 missing library, 1..8 missing entry.
    virtual int BindBoardDll(int* step) = 0;
    virtual void UnbindBoardDll() = 0;
    virtual int ConnectBoard(int* model, bool* linkOpened, bool* boardAnswers) = 0;
    // The operator chose, while ConnectBoard searched, to go on without a machine.
    virtual bool WithoutMachineChosen() { return false; }
    // The port of ConnectBoard's search that another program held, 0 when none.
    virtual int PortHeldElsewhere() { return 0; }
    // The port ConnectBoard found the board on when its settings write failed, 0 when none.
    virtual int FoundPortNotStored() { return 0; }
    // The model choice dialog; returns its exit code (not-detected mode), kModelChoiceCancelled
    // when the full choice was cancelled, or 0.
    virtual int RunModelChoice(bool verifyMode) = 0;
    // A message box of a text; returns the button (ui::IDYES, IDNO, IDCANCEL, IDOK).
    virtual int Ask(const std::string& text, const std::string& caption, unsigned type) = 0;
    virtual void ShowErrorCode(int n) = 0;
    virtual void ShowWait(const std::string& text) = 0;
};

struct MachineStartupResult {
    bool abandoned = false;     // the program quits; nothing was written to the profile
    bool noMachine = false;
    bool boardConnected = false;
    bool newerBoardModel = false;
    int installedModel = 0;
    int pendingError = 0;
    std::string title;          // the main window's title
};

// Runs the machine part of the main view's start-up (not for a simulation-only start).
// `dataFolder` holds the main configuration file.
MachineStartupResult StartMachine(platform::Profile& profile, StartupHooks& hooks,
                                  const std::string& dataFolder);

// The box of a serial port `port` (1 = COM1) that another program holds: error 306 and what to
// do, the port named with its device.
std::string PortHeldText(int port);

// Title of a start on the older controllers (model 1) or without machine (model 0).
std::string TitleForModel(int model, const std::string& dataFolder);

// The end of the machine's part at the program's exit, when a controller is connected. A
// machine call of another thread (the dashboard's homing, its measurement) is asked to give
// up, and stops what it set moving as its driver does, within a bounded wait; then the
// immediate stop and a forced spindle-off (the same sequence as after a line fault), each with
// short waits so that a dead or silent line holds the exit for about two seconds at most, the
// controller left only once at rest (bounded), then the link closed. A second call finds
// nothing connected and does nothing.
void StopMachineAtExit();

// At the exit over a run suspended under the dashboard, on the older controllers: the machine
// call of another thread (the dashboard's measurement, its homing) is asked to give up as the
// exit asks it, and the move it left going is stopped, before the run's own end raises and
// parks. The request is withdrawn after it, the requests left armed as the run armed them: the
// run's end asks its own stop and is not cut short by this one.
void StopOlderControllersCallAtExit();

// A stop at the exit that could not be confirmed (the controller busy with another thread's
// call, the stop refused, the line silent) is told before Rastor ends: kept in the settings for
// the next start, and shown at once by `teller` when the windows can still show a box (it
// returns whether it did; then the kept notice is taken back).
void SetExitNoticeTeller(std::function<bool(const std::string& text)> teller);
// The notice the last exit left, shown once (taken back first) through `hooks`; StartMachine
// begins with it.
void TellNoticeLeftAtLastExit(platform::Profile& profile, StartupHooks& hooks);

// Whether the program let the line go at its exit: the watches that poll the machine (the main
// view's, the dashboard's) ask it no more, since a tick still queued would meet a closed port
// and tell its fault after the operator's close.
bool MachineLineReleased();
// The machine's part starting (the view's connection) takes the line again.
void TakeMachineLine();

}  // namespace rastor
