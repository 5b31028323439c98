#pragma once
// The run window "SIMULATION": view adjustment, on-screen simulation and machining with or
// without the simulation, its display and tool-change threads, and the machine the run uses.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "control/app/MachiningThread.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Messages.h"
#include "platform/ui/RangeControls.h"

class QHBoxLayout;
class QWidget;

namespace rastor {

// The machine as the run uses it; the window's own calls of RunMachine answer nothing here
// (the run window supplies them).
class RunDevice : public RunMachine {
public:
    // The tool changer's change, the tool-change place (rack or parking), the tool sensor.
    virtual int ToolChangerChange(int tool) = 0;
    virtual int GoToToolChangePlace() = 0;
    virtual int ApproachToolSensor() = 0;
    virtual int MeasureTool() = 0;
    // Older controllers: the configuration asks for the first tool (option 0x40).
    virtual bool NcAsksForFirstTool() = 0;
    // The main view's question with the readiness check; doorWasOpen: the door had been open.
    virtual bool ConfirmReady(const std::string& question, bool* doorWasOpen, bool repeatUntilClosed) = 0;
    // A loaded program stopped from the main view: whether the view ends it on the machine. The
    // older controllers' run ends it in its own stop sequence; the board's motors are released
    // by the view once its run has ended. With no run's thread left (`runThreadLeft` false) the
    // view ends it whatever drives the machine.
    bool ViewEndsProgram(bool runThreadLeft) { return !runThreadLeft || BoardConnected(); }

    bool RequestToolChange() override { return true; }
    void ShowError(int) override {}
    void Message(const std::string&) override {}
    void SetDisplayedFeed(float, bool) override {}
    void PostRunEnd() override {}
    void SetProgressOn(bool) override {}
    void SetMachineWatchOn(bool) override {}
    void WaitText(const std::string&) override {}
    bool Ask(const std::string&) override { return false; }
    void Warn(const std::string&) override {}
    void StartSimulationDisplay() override {}
    bool DisplayThreadRunning() override { return false; }
    void StartDisplayThread(int, int, int) override {}
};
RunDevice& Device();
// Installs a device (nullptr: the program's). The caller keeps ownership.
void SetRunDevice(RunDevice* device);

// The machine dashboard, opened modally to set the tool origin by hand; true when it was left
// by OK. Without one the program's dashboard opens (tests put their own).
void SetDashboardHook(std::function<bool()> hook);

// Period of the simulation timer for a speed slider position (1 to 100).
int SimulationTimerPeriod(int simSpeed);
// Progress in percent; 0 when nothing is stored.
int ProgressPercent(int done, int total);

class SimSurface;
class MoveTimes;

class CContSimul : public ui::Dialog {
public:
    CContSimul();
    ~CContSimul() override;
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    std::atomic<float> DisplayedFeed{0};   // the machine's feed for the program's, slider not applied
    bool SimulationPaused = true;
    std::atomic<bool> MachineWatchOff{true};
    std::atomic<bool> ProgressOff{true};
    int ShowTool = 1;
    int ShowToolpath = 1;
    int ShowStock = 0;
    int Colours = 1;
    int DisplayStyle = 0;
    std::string TimeText;
    std::string FeedText;
    int ViewChoice = 0;
    int ShowDone = 0;
    int StartPercent = 0;

    ui::MessageTarget& Messages() { return messages_; }
    // The machining run of this window (kinds 2 and 3), null before the first start.
    MachiningRun* Machining() { return machining_.get(); }
    // Timers by their number (1 simulation, 2 machine watch, 5 door hold, 6 progress).
    bool TimerActive(int id) const;
    int TimerPeriod(int id) const;
    void OnTimer(int id);
    // The surface's view handling (tests, mouse).
    SimSurface& Surface() { return *surface_; }
    // A run still going or suspended is ended for good. `programClosing`: the program closes (its
    // close box, its menu, a hand-over): in whatever state the run is, that is the operator's
    // stop, told as such once at the run's end.
    void EndRun(bool programClosing = false);
    // The program closes with this window open: its run is ended as the operator's stop and the
    // window closes, whatever it was showing.
    void EndForExit();

    // Handlers.
    void OnLaunch();
    void OnPause();
    void OnSuspend();
    void OnQuit();
    // A machining run started from this window and not over yet (running, waiting between two
    // executions, or ending after a stop): the window stays open until the run has ended.
    bool MachiningLives() const;
    // The run's thread is held at its gate (a pause, a tool change) and no stop has cancelled it.
    bool WaitsAtItsGate() const;
    // A click on "Suspendre" would ask a pause that the run refuses (it is ending, or waits
    // between two executions): the button is greyed for exactly that time, "Quitter" never.
    bool PauseRefused() const;
    // "Suspendre" greyed or not as PauseRefused says; the run calls it at each change.
    void UpdateSuspendButton();
    void OnRunStart();
    void OnRunEnd();
    long OnToolChangeRequest();
    void OnToolChangeDone();
    void AttachDrawingSurface();

private:
    class Link;
    void ApplyGroups();
    void ArrangeControls();
    void PlaceWindow();
    void ArmTimer(int id, int ms);
    void KillTimer(int id);
    void StartDisplay(int depth, int startBlock, int target);
    void ToolChangeThreadProc();
    void MeasureOnDashboard(int& error);
    void SetFeedText(double feed);
    // The progress, the feed and the time left, from what the run did (timer 6).
    void ShowFigures();
    // The same at once, outside the timer (the window open on a machining run): at the run's end
    // message, and as soon as the program's moves are timed.
    void RefreshFigures();
    // The feed the machine runs for a programmed one: bounded by the machine's maximum.
    float MachineFeedOf(float programFeed) const;
    std::atomic<double> machineMaxFeed_{0};
    void TimeProgramMoves();
    // The spray sliders: enabled with the older controller's spray, each around its setting.
    void SetUpSpraySliders();
    // Machining alone: the column of live values wide enough for its texts.
    void WidenMachiningColumn();
    void ScrollColumn(QHBoxLayout* row, QWidget* column);
    void ResetKitDisplay();
    // The view buttons, rotation and zoom as the display kind and the simulation allow.
    void UpdateViewControls();
    void ShowSimulationEnd(bool ended);
    // The part view's display kind (1 wireframe, 2 material removal) with the checks that
    // only the wireframe uses.
    void SetPartDisplay(bool realistic);
    // Display kind 0 machine, 1 wireframe, 2 material removal; kept for the display thread.
    void SetDisplayKind(int kind);

    ui::MessageTarget messages_;
    std::unique_ptr<Link> link_;
    std::unique_ptr<MachiningRun> machining_;
    std::unique_ptr<SimSurface> surface_;
    struct Timers;
    std::unique_ptr<Timers> timers_;
    std::thread displayThread_;
    std::atomic<bool> displayRunning_{false};
    std::atomic<bool> cutting_{false};        // the display removes material
    std::atomic<bool> resyncDisplay_{false};  // the removal must catch up with the kit's state
    std::thread toolChangeThread_;
    // The time of the program's moves, block by block (null until timed).
    std::mutex timesLock_;
    std::shared_ptr<const MoveTimes> times_;
    std::thread timesThread_;
    // The tool change is over: the machining thread moves back to the machining position.
    std::atomic<bool> returnDue_{false};
    // What the last tool-change request did: nothing to change, a change under way, the new
    // tool confirmed in the spindle (by the changer or the operator), or a change that ended
    // without it.
    enum class ToolChange { None, Started, Held, Missed };
    std::atomic<ToolChange> toolChange_{ToolChange::None};
    // This opening's start of the run is still to come: one start per opening, none after the
    // window closed (a start posted by a window the operator closed at once must not move
    // the machine, nor take the next opening's run for a paused one).
    std::atomic<bool> runStartDue_{false};
    ui::Slider speed_, rotation_, zoom_, override_, sprayInterval_, sprayDuration_;
    ui::ScrollBar hscroll_, vscroll_;
    ui::ProgressBar progress_;
    QWidget* column_ = nullptr;   // the controls' column beside the drawing
    int lastRotation_ = 180, lastZoom_ = 50, lastH_ = 350, lastV_ = 200;
    bool doorShown_ = false, doorHold_ = false;
    bool surfaceAttached_ = false;  // the kit's picture follows the surface's size
};

// The program's run window (one for the program's life).
CContSimul& RunWindow();

}  // namespace rastor
