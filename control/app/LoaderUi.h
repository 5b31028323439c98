#pragma once
// Loading a machining file behind the wait window, the main view's commands and machine
// watch, and the dialogs of the machining modes, the tool filter, the tool choice and the
// spindle speed.
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "control/app/ToolStore.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Resources.h"

namespace rastor {

class CModulePilotageView;

// ---- Loading ----
// The one road by which a program enters: asks for the file (unless one came on the command
// line), converts, optimises, lists and walks it, then prompts for spindle and tool.
void LoadMachiningFile(CModulePilotageView& view, bool interactive);
// A load runs (its questions and wait window pump events meanwhile).
bool MachiningFileLoading();
// The simulation-only start's loader thread: waits (bounded) for the run window, loads
// without prompts; 0.
int LoaderThreadProc(CModulePilotageView* view);
// The run window is up (set by the run window).
void SetRunWindowReady(bool ready);
// The tool choice over the tool store; fills the slot at CurrentToolSlot and returns the
// number it took.
int ChooseSimulationTool(int toolNumber, bool shapeOnly);
// Where the outputs of a load go when the user's data folder cannot take them: beside the
// program, or a private temporary folder when its folder is read-only.
std::string WorkFolderFor(const std::string& programPath);
// The listing of the loaded program (empty when its load wrote none).
std::string ListingPath();
// At start: what a load ended before it was accepted (Rastor killed meanwhile) left in the
// folder its outputs go to.
void RemoveUnfinishedLoadFiles(const std::string& folder);

// ---- Main view commands ----
// Wires the form's buttons, the menu commands and the timers of the view (once, at the
// view's start-up).
void WireMainViewCommands(CModulePilotageView& view);
// The view goes: its timers stop.
void UnwireMainViewCommands(CModulePilotageView& view);
// The program messages posted by the start-up.
void OnMachineConnect(CModulePilotageView& view);
void SetViewControlsEnabled(CModulePilotageView& view, bool enable);
// Closes the program as its close box does (the machine stopped first).
void QuitProgram();
// "Arret d'usinage": ends a suspended run on the machine and unloads the file.
void OnStopAndUnload(CModulePilotageView& view);
// "Lancer l'usinage" (the tool measured first when automatic measuring is on), and "Approche
// et mesure d'outil".
void OnRunButton(CModulePilotageView& view);
void OnApproachAndMeasure(CModulePilotageView& view);
// The view is idle and may take a file handed over by a second start: no run (suspended or
// not), no dashboard, no window open over it.
bool MainViewTakesNewFile(CModulePilotageView& view);
// A suspended run is told of in the wait window and the title until it is resumed or unloaded.
void ShowSuspendedRun(CModulePilotageView& view);
// The machine watch and the other view timers (1, 2, 5).
void OnViewTimer(CModulePilotageView& view, unsigned id);
// Timer 2 again in 300 ms, the machine watch; not while a fault of the line stands told.
void ArmMachineWatch(CModulePilotageView& view);
// A fault of the line to the machine was told (by a run): until the operator's next run finds
// the machine answering, nothing polls the line and tells it again.
void NoteLinkFaultTold();
bool LinkFaultTold();
bool MainDoorShown();
bool DoorHold();
bool ViewTimerActive(unsigned id);
// "Arret d'usinage" ends a suspended run's thread through this (the run installs it): true
// when the thread ended within the time given.
void SetRunThreadEnder(std::function<bool(int milliseconds)> ender);
// The main menu (menu 128).
ui::MenuResource MainMenuResource();
// The configurator program, beside Rastor.
std::string ConfiguratorPath();

// ---- Dialogs ----
// Whether the inputs and outputs that the machining modes put in use are ones the controller in
// force has (a number stored for another controller, a default it lacks); if not, says which
// field of "Mode d'usinage" to mend and returns false. Asked before a run moves anything.
bool MachiningModesUsable();

class CUsinageAuto : public ui::Dialog {
public:
    CUsinageAuto();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
    // Enables the fields from the check boxes.
    void UpdateEnables();
    int values[23] = {};

private:
    bool filling_ = false;
};

class CFiltre : public ui::Dialog {
public:
    CFiltre();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
    int firstEnabledAtOpen = -1;
    int checks[20] = {};
};

// Text colour of a tool item on a fill colour: white on dark fills, black otherwise.
platform::gfx::COLORREF ToolItemTextColour(platform::gfx::COLORREF fill);
std::string ToolItemText(const ToolStoreEntry& entry, bool showNumbers);

class CDlgMachTool : public ui::Dialog {
public:
    CDlgMachTool();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnPrevious();
    void DrawItem(platform::gfx::DeviceContext& dc, int row, const platform::gfx::RECT& rect, bool selected);
    int showNumbers = 1;
    int back = 0;
    int count = 0;
    const ToolStoreEntry* entries = nullptr;
    int selection = -1;
};

class CVitesseBroche : public ui::Dialog {
public:
    CVitesseBroche();
    void Declare(ui::Form& form) override;
    void OnOK() override;
    std::string speedText;
};

}  // namespace rastor
