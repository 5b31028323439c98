// The main view's commands: its buttons and menu, the machine watch, the unload, the resume
// point, the settings toggles, and the programs it starts. Also the program's machine link.
#include <QAbstractButton>
#include <algorithm>
#include <atomic>
#include <QLabel>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <thread>

#include "control/app/BoardPanels.h"
#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/LoaderUi.h"
#include "control/app/LoaderWalk.h"
#include "control/app/MachineLink.h"
#include "control/app/MachiningThread.h"
#include "control/app/RunWindow.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/SimulationKit.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardRun.h"
#include "control/core/BoardState.h"
#include "control/core/BoardToolChange.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/Kirv_Pilot/Wincom.h"
#include "control/core/NcErrors.h"
#include "control/core/ParameterFiles.h"
#include "control/app/MachineStartup.h"
#include "control/app/Readiness.h"
#include "control/app/TableauBord.h"
#include "platform/base/Paths.h"
#include "platform/profile/Profile.h"
#include "platform/system/Process.h"
#include "platform/ui/EventPump.h"
#include "platform/ui/HelpWindow.h"
#include "platform/ui/MessageBox.h"

namespace rastor {

namespace {

// ---- The program's machine link ----
int Repeat600(const std::function<int()>& step) { return control::pilot::PollUntilDone(step, false); }

class ProgramMachineLink : public MachineLink {
public:
    ControllerOptions Options() override
    {
        std::lock_guard<std::recursive_mutex> guard(control::pilot::NcApiLock());
        const auto& cfg = control::pilot::Nc().cfg;
        ControllerOptions o;
        o.speedOptimisation = (cfg.options.options & (1u << 6)) != 0;
        o.listing = (cfg.options.options2 & control::kOption2Listing) != 0;
        o.largeFile = (cfg.options.options2 & control::kOption2LargeFile) != 0;
        o.isoScale = cfg.machining.unitFactor > 0 ? cfg.machining.unitFactor : 1.0f;
        return o;
    }
    control::SpeedPlanSettings SpeedSettings() override
    {
        if (Flags().newerBoardModel) {
            platform::Profile profile("Rastor");
            const auto& steps = control::board::BoardState().stepsPerMm;
            return control::BoardSpeedPlanSettings(profile, steps[0], steps[1]);
        }
        control::SpeedPlanSettings settings;
        settings.olderControllers = true;
        return settings;
    }
    int GetStockThickness(float& thickness) override
    {
        if (Flags().newerBoardModel)
            return control::board::BoardGetStockThickness(&thickness);
        std::lock_guard<std::recursive_mutex> guard(control::pilot::NcApiLock());
        thickness = control::pilot::Nc().cfg.machining.stockThickness;
        return 0;
    }
    int SetStockThickness(float thickness) override
    {
        if (Flags().newerBoardModel)
            return control::board::BoardSetStockThickness(thickness);
        return Repeat600([thickness] { return control::pilot::NcApiSetStockThickness(thickness); });
    }
    // The older controllers keep this option beside the tool sensor's, in the measuring
    // option word of their machining record.
    bool PartOriginOnSpoilBoard() override
    {
        std::lock_guard<std::recursive_mutex> guard(control::pilot::NcApiLock());
        const control::MeasuringSettings m = control::GetMeasuringSettings(control::pilot::Nc().cfg.machining);
        return (m.options & control::kPartOriginOnSpoilBoard) != 0;
    }
    int PrepareRun(const uint8_t* program, size_t size, double& seconds) override
    {
        int32_t duration = 0;
        // A program is loaded as its first copy: a duplicated run before it leaves the board's
        // copy at the one it ended on, whose offsets this program has nothing to do with.
        control::board::BoardApp().duplicationColumn = 0;
        control::board::BoardApp().duplicationRow = 0;
        const int rc = control::board::BoardPrepareRun(program, size, false, &duration, 30.0f);
        seconds = duration;
        return rc;
    }
    int SetSpindleSpeed(int rpm) override
    {
        if (Flags().boardConnected)
            return control::board::BoardSetSpindleSpeed(uint32_t(rpm));
        return Repeat600([rpm] { return control::pilot::NcApiSetSpindleSpeed(rpm); });
    }
    int ChangeTool(int tool) override
    {
        if (Flags().newerBoardModel) {
            const int rc = control::board::BoardChangeTool(tool);
            return rc != 0 ? rc : control::board::MoveToRack(true, 0, false);
        }
        const int rc = Repeat600([tool] { return control::pilot::NcApiChangeTool(tool); });
        return rc != 0 ? rc : GoToParking();
    }
    int CheckDoor(bool& open) override { return CheckMachineDoor(open); }
    bool CheckMachineReady() override
    {
        CModulePilotageApp* app = CModulePilotageApp::Get();
        return app != nullptr && app->MainView() != nullptr && app->MainView()->CheckMachineReady(nullptr);
    }
    int EndProgram() override
    {
        if (Flags().boardConnected)
            return control::board::BoardReleaseMotors();
        return Repeat600([] { return control::pilot::NcApiEndProgram(); });
    }
    int GoToParking() override
    {
        if (Flags().boardConnected)
            return control::board::MoveToRack(false, 0, false);
        return Repeat600([] { return control::pilot::NcApiGoToParking(false); });
    }
    int Connect() override { return Repeat600([] { return control::pilot::NcApiConnect(true); }); }
    int WorkWithoutNc() override
    {
        std::lock_guard<std::recursive_mutex> guard(control::pilot::NcApiLock());
        control::pilot::Nc().NoController = 1;
        return 0;
    }
};

ProgramMachineLink g_programLink;
MachineLink* g_link = &g_programLink;

// ---- The view's state ----
struct ViewState {
    ui::Timer watch, connected, doorHold;
    bool doorShown = false;
    bool doorHoldOn = false;
    bool waiting = false;   // the menu is the "Patientez..." one
    QLabel* doorText = nullptr;
    std::function<bool(int)> endRunThread;
    bool suspendedShown = false;   // the wait window tells of a suspended run
    // A fault of the line to the machine has been told: nothing polls it and tells it again
    // until a command of the operator's finds the machine answering.
    std::atomic<bool> lineLost{false};
};

// Own texts of the main view: a run suspended from the run window.
constexpr unsigned kSuspendedRunText = 700;
constexpr unsigned kSuspendedRunTitle = 701;
// "Reprise dernier bloc" with no program loaded.
constexpr unsigned kStrNoProgramToResume = 581;

bool RunFeedUsable()
{
    const StartFlags& flags = Flags();
    if (flags.noMachine || flags.newerBoardModel)
        return true;
    std::lock_guard<std::recursive_mutex> guard(control::pilot::NcApiLock());
    return control::pilot::Nc().MaxFeed > 0;
}
ViewState* g_state = nullptr;

ViewState& State()
{
    if (g_state == nullptr)
        g_state = new ViewState;
    return *g_state;
}

void Message(const std::string& text) { ui::MessageBox(text, "", ui::MB_OK); }

void Enable(CModulePilotageView& view, unsigned id, bool on) { view.Form().GetDlgItem(id).EnableWindow(on); }

// The configurator in one of its modes; the program quits once it runs.
void StartConfigurator(const char* mode)
{
    // The configurator starts Rastor again by the path it is given.
    const std::string self = platform::JoinPath(platform::ExecutableFolder(), "Rastor");
    if (platform::StartProcess({ConfiguratorPath(), mode, "/RK", self}) == -1) {
        ShowErrorCode(311);
        return;
    }
    QuitProgram();
}

void OnStockThicknessChanged(CModulePilotageView& view)
{
    CMainForm& form = view.Form();
    if (!form.UpdateData(true)) {
        form.UpdateData(false);
        return;
    }
    if (form.m_stockThickness < 0) {
        form.m_stockThickness = 0;
        form.UpdateData(false);
    }
    if (const int rc = Machine().SetStockThickness(float(form.m_stockThickness)); rc != 0)
        ShowErrorCode(rc);
}

}  // namespace

void QuitProgram()
{
    if (CModulePilotageApp* app = CModulePilotageApp::Get(); app != nullptr && app->GetMainFrame() != nullptr)
        app->GetMainFrame()->OnClose();
}

void OnStopAndUnload(CModulePilotageView& view)
{
    LoadedProgram& loaded = Loaded();
    MachineLink& machine = Machine();
    int error = 0;
    if (loaded.running) {
        // The machine is checked once, and stopped once: a suspended run's thread ends with its
        // own stop sequence (the stop, then the parking, with no question between them), told
        // what this check found; the program is ended here only when no run's thread is left
        // to end it. A refused check leaves the machine to be homed before the next run.
        const bool ready = machine.CheckMachineReady();
        MachiningRun* run = RunWindow().Machining();
        const bool threadStops = run != nullptr && run->Started() && !run->Finished();
        if (threadStops)
            run->NoteReadinessCheckedForTheStop(ready);
        loaded.boardPaused = true;
        // The suspended run's thread goes before the program it runs, whatever the machine said.
        if (State().endRunThread) {
            if (!State().endRunThread(5000))
                std::fprintf(stderr, "%s\n", LoadStringById(773).c_str());
        } else {
            // Else the next "Lancer l'usinage" would resume the unloaded program's thread.
            RunWindow().EndRun();
        }
        if (!ready)
            error = 204;
        else if (Device().ViewEndsProgram(threadStops))
            error = machine.EndProgram();
        loaded.running = false;
        Enable(view, IDC_RUN_MACHINING, true);
        Enable(view, IDC_RUN_MACHINING + 1, !loaded.largeFile);
        Enable(view, IDC_RUN_MACHINING + 2, !loaded.largeFile);
    }
    loaded.machiningFilePath.clear();
    ToolSlots().Reset();
    if (error == 0) {
        view.Form().m_stockThickness = 0;
        error = machine.SetStockThickness(0);
    }
    if (error != 0)
        ShowErrorCode(error);
    Enable(view, IDC_LOAD, true);
    Enable(view, IDC_STOP_RUN, false);
    Enable(view, IDC_START_RUN, false);
    if (CModulePilotageApp* app = CModulePilotageApp::Get(); app != nullptr && app->GetMainFrame() != nullptr)
        app->GetMainFrame()->SetWindowText(view.m_titleKey);
    view.Form().m_estimatedTime = "0";
    Kit().ClearToolpath();
    loaded.simLinkCount = 0;
    view.Form().UpdateData(false);
    ShowSuspendedRun(view);
}

namespace {

void OnResume()
{
    LoadedProgram& loaded = Loaded();
    // A resume point is its program's: with none loaded there is nothing to take it up in, and
    // whatever was chosen before is dropped.
    loaded.ClearResumePoint();
    if (loaded.machiningFilePath.empty()) {
        Message(LoadStringById(kStrNoProgramToResume));
        return;
    }
    // The board keeps its point in the settings and tells no reading fault: no point is the start.
    const ResumePoint p = StoredResumePointFor(loaded.programMark, loaded.simLinkCount, Flags().boardConnected,
                                               platform::JoinPath(DataFolder(), "DernierBloc"));
    switch (p.kind) {
    case ResumeRead::Missing:
        Message(LoadStringById(577));
        return;
    case ResumeRead::FromStart:
        Message(LoadStringById(580));
        return;
    case ResumeRead::Corrupt:
        Message(LoadStringById(579));
        return;
    case ResumeRead::BeyondEnd:
        Message(FormatFields(LoadStringById(39978), {std::to_string(p.block), std::to_string(loaded.simLinkCount)}));
        return;
    case ResumeRead::Block:
        loaded.resumeBlock = p.block;
        loaded.resumeX = p.x;
        loaded.resumeY = p.y;
        loaded.resumeZ = p.z;
        Message(FormatFields(LoadStringById(578), {std::to_string(p.block)}));
        return;
    }
}

void OnMachiningModes(CModulePilotageView& view)
{
    CUsinageAuto dlg;
    dlg.DoModal();
    // Recomputed whatever the dialog returned.
    platform::Profile profile("Rastor");
    Flags().runTotal = ComputeRunTotal(profile);
    const int total = Flags().runTotal;
    view.Form().m_estimatedTime = EstimatedTimeText(total, WholeSeconds(Loaded().secondsPerRun) * total);
    view.Form().UpdateData(false);
}

// A check-mark setting of the menu.
void Toggle(const char* section, const char* value, unsigned askFirst)
{
    platform::Profile profile("Rastor");
    const bool on = profile.GetInt(section, value, 0) != 0;
    if (!on && askFirst != 0 && ui::MessageBox(LoadStringById(askFirst), "", ui::MB_YESNO) != ui::IDYES)
        return;
    // A setting not stored is told; its mark, read from the settings, stays as it was.
    StoredOrTold(platform::Profile::Batch().Int(section, value, on ? 0 : 1), kStrMenuSettingNotStored);
}

bool IsChecked(const char* section, const char* value)
{
    return platform::Profile("Rastor").GetInt(section, value, 0) != 0;
}

void ShowDoorText(CModulePilotageView& view, bool show)
{
    QWidget* area = view.Form().GetDlgItem(IDC_DRAWING_AREA).Widget();
    ViewState& state = State();
    if (area == nullptr)
        return;
    if (state.doorText == nullptr || state.doorText->parentWidget() != area) {
        state.doorText = new QLabel(QString::fromStdString(LoadStringById(523)), area);
        state.doorText->setObjectName("PORTE_OUVERTE");
        state.doorText->move(10, 10);
        state.doorText->adjustSize();
    }
    state.doorText->setVisible(show);
    if (show)
        state.doorText->raise();
}

}  // namespace

MachineLink& Machine() { return *g_link; }
void SetMachineLink(MachineLink* link) { g_link = link != nullptr ? link : &g_programLink; }

int CheckMachineDoor(bool& open)
{
    open = false;
    if (Flags().boardConnected)
        return control::board::BoardCheckPowerInput(&open);
    uint8_t door = 0;
    const int rc = Repeat600([&door] { return control::pilot::NcApiCheckMachine(door); });
    if (rc == 245) {
        open = true;
        return 0;
    }
    open = door != 0;
    return rc;
}

ui::MenuResource MainMenuResource()
{
    using ui::MenuItem;
    ui::MenuResource menu;
    menu.id = IDR_MAINFRAME;
    menu.items = {
        MenuItem::Popup("&Fichier", {MenuItem::Command(ID_FILE_OPEN_MACHINING, "&Ouvrir..."),
                                     MenuItem::Command(ID_FILE_CLOSE_MACHINING, "&Fermer"),
                                     MenuItem::Command(ui::ID_APP_EXIT, "&Quitter")}),
        MenuItem::Popup("&Usinage", {MenuItem::Command(ID_SURFACING, "Surfaçage..."),
                                     MenuItem::Command(ID_PROBING, "Palpage..."),
                                     MenuItem::Command(ID_RESUME, "Reprise dernier bloc"),
                                     MenuItem::Command(ID_CHANGE_TOOL, "Changer d'outil")}),
        MenuItem::Popup("&Paramètres",
                        {MenuItem::Command(ID_MACHINE_PARAMETERS, "Paramètres de la machine"),
                         MenuItem::Command(ID_MACHINING_MODES, "Modes d'usinages"),
                         MenuItem::Command(ID_TOOL_CHANGER_SETTINGS, "Paramètres du changeur d'outils"),
                         MenuItem::Command(ID_GLUING_SETTINGS, "Paramètres pour collage"),
                         MenuItem::Command(ID_AUTO_MEASURE, "Mesure outil automatique"),
                         MenuItem::Command(ID_VERIFY_MODEL, "Vérifier ou changer le modèle de machine"),
                         MenuItem::Command(ID_TOOL_FILTER, "Filtre outils"),
                         MenuItem::Command(ID_ASK_SIMULATION_TOOLS, "Demander outils pour simulation")}),
        MenuItem::Popup("&Options", {MenuItem::Command(ID_VIEW_TEXT_FILE, "Visualiser le fichier texte")}),
        MenuItem::Popup("&?", {MenuItem::Command(ui::ID_APP_ABOUT, "&A propos de Rastor..."),
                               MenuItem::Command(ui::ID_HELP_INDEX, "&Rubriques de l'aide")}),
    };
    return menu;
}

std::string ConfiguratorPath() { return platform::JoinPath(platform::ExecutableFolder(), "ostravel"); }

void SetRunThreadEnder(std::function<bool(int)> ender) { State().endRunThread = std::move(ender); }

bool MainDoorShown() { return State().doorShown; }
bool DoorHold() { return State().doorHoldOn; }
bool ViewTimerActive(unsigned id)
{
    ViewState& s = State();
    return id == 1 ? s.connected.IsActive() : id == 2 ? s.watch.IsActive() : id == 5 && s.doorHold.IsActive();
}

void NoteLinkFaultTold() { State().lineLost = true; }
bool LinkFaultTold() { return State().lineLost; }

void ArmMachineWatch(CModulePilotageView& view)
{
    if (State().lineLost || MachineLineReleased())
        return;
    State().watch.Start(300, [&view] { OnViewTimer(view, 2); });
}

void OnViewTimer(CModulePilotageView& view, unsigned id)
{
    ViewState& state = State();
    if (id == 1) {
        // The connection's end gives the view its controls. A load begun meanwhile (an
        // "Ouvrir..." in the first second) sets them itself as it ends; the end waits for it.
        if (MachiningFileLoading())
            return;
        state.connected.Stop();
        SetViewControlsEnabled(view, true);
        if (Loaded().machiningFilePath.empty()) {
            Enable(view, IDC_STOP_RUN, false);
            Enable(view, IDC_START_RUN, false);
        } else {
            // A program loaded before it stays loaded and runnable, as after any load.
            Enable(view, IDC_LOAD, false);
        }
        CloseWaitWindow();
    } else if (id == 5) {
        state.doorHold.Stop();
        state.doorHoldOn = false;
    } else if (id == 2) {
        state.watch.Stop();
        if (view.m_busy || MachineLineReleased())
            return;   // whoever clears m_busy arms the watch again
        // A line told lost since the watch was armed is not asked again: its fault was told,
        // and so is everything that follows from it (the door no longer watched).
        if (state.lineLost)
            return;
        if (MachineCallInProgress()) {
            // This tick comes from the event pump of a machine call (a homing of a readiness
            // check): the check may resynchronise the controller, which flushes what it has
            // queued, between the call's own commands. Looked at again once the call is over.
            ArmMachineWatch(view);
            return;
        }
        bool open = false;
        int rc = 0;
        {
            std::lock_guard<Lock> guard(LoadLock());
            rc = Machine().CheckDoor(open);
        }
        if (StoppedByTheOperator(rc)) {
            ArmMachineWatch(view);
            return;
        }
        if (rc != 0) {
            // The watch stops for good after telling why, unless the run told the dead line.
            if (control::IsLinkFault(rc)) {
                const bool told = RunLinkFaultTold();
                state.lineLost = true;
                if (told)
                    return;
            }
            ShowErrorCode(rc);
            Message(LoadStringById(576));
            return;
        }
        if (open && !state.doorShown) {
            state.doorShown = true;
            ShowDoorText(view, true);
        } else if (!open && state.doorShown) {
            state.doorHoldOn = true;
            state.doorHold.Start(3000, [&view] { OnViewTimer(view, 5); });
            state.doorShown = false;
            ShowDoorText(view, false);
            Kit().KitBlit();
        }
        ArmMachineWatch(view);
    }
}

// "Lancer l'usinage" machines only with a machine; a simulation needs none.
bool RunOffered(CModulePilotageView& view) { return !Flags().noMachine || view.Form().m_runMode == 2; }

// A run suspended belongs to the program loaded: another program is loaded only once
// "Arret d'usinage" has ended it, so that "Lancer" never takes up the paused run's state with
// another program (nor tells it finished without its last block).
static bool LoadOffered() { return !Loaded().running; }

void SetViewControlsEnabled(CModulePilotageView& view, bool enable)
{
    State().waiting = !enable;
    const bool large = Loaded().largeFile;
    for (unsigned id : {unsigned(IDC_QUIT), unsigned(IDC_STOCK), unsigned(IDC_RUN_MACHINING), unsigned(IDC_STOP_RUN)})
        Enable(view, id, enable);
    Enable(view, IDC_LOAD, enable && LoadOffered());
    Enable(view, IDC_RUN_MACHINING + 1, enable && !large);
    Enable(view, IDC_RUN_MACHINING + 2, enable && !large);
    Enable(view, IDC_START_RUN, enable && RunOffered(view));
    Enable(view, IDC_SIMULATOR, enable && !large);
    // Without a machine there is nothing to drive by hand nor to measure: greyed, not silent.
    const bool machine = enable && !Flags().noMachine;
    Enable(view, IDC_MACHINE, machine);
    Enable(view, IDC_TOOL_MEASURE, machine && Flags().measureAfterToolChange);
    if (CModulePilotageApp* app = CModulePilotageApp::Get(); app != nullptr && app->GetMainFrame() != nullptr)
        app->GetMainFrame()->UpdateCommandUI();
}

namespace {
// The port of the controller's failed connection `rc` (1 = COM1) when another program holds
// it; 0 otherwise.
int PortHeldElsewhere(int rc)
{
    if (rc != 306)
        return 0;
    control::pilot::WincomOpenFailure failure;
    {
        std::lock_guard<std::recursive_mutex> guard(control::pilot::NcApiLock());
        failure = control::pilot::WincomLastOpenFailure();
    }
    return failure.heldElsewhere ? failure.port : 0;
}
}  // namespace

void OnMachineConnect(CModulePilotageView& view)
{
    TakeMachineLine();
    StartFlags& flags = Flags();
    MachineLink& machine = Machine();
    bool connected = false;
    bool portHeld = false;
    if (!flags.noMachine && !flags.boardConnected) {
        int rc = machine.Connect();
        // The user closes the door and answers; the box is the pause between two attempts.
        for (int attempt = 0; rc == 245 && attempt < 100; ++attempt) {
            Message(LoadStringById(582));
            rc = machine.Connect();
        }
        if (rc == 0) {
            if (!flags.noMachine) {
                view.m_busy = false;
                ArmMachineWatch(view);
                connected = true;
            }
        } else if (const int held = PortHeldElsewhere(rc); held != 0) {
            // The port is there but another program holds it: told as such, never as a machine
            // switched off; Rastor goes on without the machine until that program lets it go.
            ui::MessageBox(PortHeldText(held), "", ui::MB_OK | ui::MB_ICONERROR);
            portHeld = true;
        } else if (rc != 304 && rc != 306 && rc != 313 && rc != 314 && rc != 315) {
            // A port that is not there (a machine switched off takes its adapter with it) or a
            // machine that does not answer is what the question below tells, once.
            ShowErrorCode(rc);
        }
    }
    if (flags.boardConnected) {
        view.m_busy = false;
        ArmMachineWatch(view);
        connected = true;
    }
    // Without a machine, that is settled before a file named on the command line is loaded:
    // the load then offers what works without one, and the title says there is none.
    if (!connected) {
        if (!flags.noMachine && !portHeld &&
            ui::MessageBox(LoadStringById(603), LoadStringById(511), ui::MB_YESNO | ui::MB_ICONEXCLAMATION) ==
                ui::IDYES) {
            QuitProgram();
            return;
        }
        if (const int rc = machine.WorkWithoutNc(); rc != 0)
            ShowErrorCode(rc);
        flags.noMachine = true;
        view.m_titleKey = LoadStringById(129);
        if (CModulePilotageApp* app = CModulePilotageApp::Get(); app != nullptr && app->GetMainFrame() != nullptr)
            app->GetMainFrame()->SetWindowText(view.m_titleKey);
    }
    if (flags.fileOnCommandLine) {
        LoadMachiningFile(view, true);
    } else if (connected) {
        if (!flags.boardConnected)
            ShowWaitMessageById(592);
        State().connected.Start(1000, [&view] { OnViewTimer(view, 1); });
    } else {
        SetViewControlsEnabled(view, true);
        Enable(view, IDC_STOP_RUN, false);
        Enable(view, IDC_START_RUN, false);
        CloseWaitWindow();
    }
}

// The kit draws on the view's drawing area again after the run window.
void AttachViewKit(CModulePilotageView& view)
{
    if (QWidget* area = view.Form().GetDlgItem(IDC_DRAWING_AREA).Widget())
        Kit().KitAttachWindow(area, area->width(), area->height(), 1);
    Kit().KitDisplayMode(0);
    Kit().KitSimStartLinkIndex(0);
    Kit().KitRedraw(0, 0);
}

// The main window stands aside (minimised) while a window of its own runs over the machine,
// and comes back maximised after it.
void ShowMainWindowAside(bool aside)
{
    if (CModulePilotageApp* app = CModulePilotageApp::Get(); app != nullptr && app->GetMainFrame() != nullptr)
        app->GetMainFrame()->ShowWindow(aside ? ui::SW_SHOWMINIMIZED : ui::SW_SHOWMAXIMIZED);
}

void StartRun(CModulePilotageView& view)
{
    CMainForm& form = view.Form();
    form.UpdateData(true);
    // Every feed is clamped to the machine's maximum: without one no feed would reach the
    // controller, so the run is refused before anything moves (the homing included).
    if (form.m_runMode != 2 && !RunFeedUsable()) {
        ShowErrorCode(control::NcErrConfigParameter);
        return;
    }
    // An input or output the modes use that the controller lacks is told with the field to
    // mend, before anything moves (the homing included), never as the controller's bare error.
    if (form.m_runMode != 2 && !MachiningModesUsable())
        return;
    CModulePilotageApp* app = CModulePilotageApp::Get();
    if (app != nullptr)
        app->m_mainViewIdle = false;
    view.m_busy = true;
    Kit().KitBlit();
    MachineLink& machine = Machine();
    if (form.m_runMode != 2 && !machine.CheckMachineReady()) {
        view.m_busy = false;
        ArmMachineWatch(view);
        ui::MessageBox(LoadStringById(548), LoadStringById(549), ui::MB_OK | ui::MB_ICONEXCLAMATION);
        if (app != nullptr)
            app->m_mainViewIdle = true;
        return;
    }
    if (form.m_runMode != 2)
        State().lineLost = false;   // the machine answered the check
    ShowWaitMessageById(550);
    CurrentRun().runKind = form.m_runMode == 0 ? 3 : form.m_runMode == 1 ? 2 : 1;
    CloseWaitWindow();
    ShowMainWindowAside(true);
    {
        CModulePilotageView::ModalOverMachine open(view);
        RunWindow().DoModal();
    }
    if (CModulePilotageView::ClosedWhileModal())
        return;
    if (CurrentRun().quitAfterRun) {
        QuitProgram();
        return;
    }
    ShowMainWindowAside(false);
    view.m_busy = false;
    ArmMachineWatch(view);
    ShowWaitMessageById(551);
    AttachViewKit(view);
    // A run that ended (by its own end, "Quitter", a close or a fault) parked the machine on
    // its way out, Z raised first, or left it alone for a reason of its own (a stopped
    // parking, lost references): one stop, one parking. Only a suspended run, which parked
    // nothing, is parked here. The parking's result is not shown: the machine watch reports a
    // machine that fails. A run that told a fault of the line leaves the machine alone: asking
    // it again would only tell the same fault again, under another number.
    const bool suspended = Loaded().running;
    if (suspended && form.m_runMode != 2 && !State().lineLost && machine.CheckMachineReady())
        machine.GoToParking();
    if (suspended)
        Enable(view, IDC_LOAD, false);
    Enable(view, IDC_RUN_MACHINING, !suspended);
    Enable(view, IDC_RUN_MACHINING + 1, !suspended && !Loaded().largeFile);
    Enable(view, IDC_RUN_MACHINING + 2, !suspended && !Loaded().largeFile);
    float thickness = 0;
    if (machine.GetStockThickness(thickness) == 0)
        form.m_stockThickness = thickness;
    form.UpdateData(false);
    CloseWaitWindow();
    ShowSuspendedRun(view);
    if (app != nullptr)
        app->m_mainViewIdle = true;
}

bool MainViewTakesNewFile(CModulePilotageView& view)
{
    CModulePilotageApp* app = CModulePilotageApp::Get();
    // A suspended run, an open dashboard or any window over the view: the file would replace
    // what the machine is in the middle of.
    return app != nullptr && app->MainView() == &view && app->m_mainViewIdle && !view.m_busy &&
           !Loaded().running && !TableauBord().IsOpen() &&
           !(RunWindow().Widget() != nullptr && RunWindow().Widget()->isVisible());
}

void ShowSuspendedRun(CModulePilotageView& view)
{
    CModulePilotageApp* app = CModulePilotageApp::Get();
    CMainFrame* frame = app != nullptr ? app->GetMainFrame() : nullptr;
    // A run taken up again in the run window is no longer suspended.
    const MachiningRun* run = RunWindow().Machining();
    const bool suspended = Loaded().running && (run == nullptr || run->Paused());
    if (suspended)
        ShowWaitMessageById(kSuspendedRunText);
    else if (State().suspendedShown)
        CloseWaitWindow();
    State().suspendedShown = suspended;
    if (frame == nullptr)
        return;
    std::string title = frame->GetWindowText();
    const std::string mark = " - " + LoadStringById(kSuspendedRunTitle);
    if (title.size() >= mark.size() && title.compare(title.size() - mark.size(), mark.size(), mark) == 0)
        title.erase(title.size() - mark.size());
    frame->SetWindowText(suspended ? title + mark : title);
}

// "Approche et mesure d'outil": the tool over the sensor, then measured; a run is offered
// after a good measurement when a file is loaded.
void OnApproachAndMeasure(CModulePilotageView& view)
{
    // The same machine and checks as the dashboard's own sensor buttons.
    ReadinessHooks& readiness = DashboardReadiness();
    if (!ConfirmWithReadyCheck(readiness, LoadStringById(506), nullptr, false) || SensorApproachRefusedAndTold())
        return;
    ManualMachine& machine = CurrentManualMachine();
    view.m_busy = true;
    int error = 0;
    bool measured = false;
    {
        // The calls wait on the machine with the event loop running: a close of the program
        // meanwhile stops the machine and lets this command end before the frame closes.
        CModulePilotageView::ModalOverMachine open(view);
        ShowWaitMessageById(507);
        error = machine.ApproachToolSensor();
        CloseWaitWindow();
        if (error == 0 && !MachineLineReleased()) {
            bool doorOpened = false;
            if (ConfirmWithReadyCheck(readiness, LoadStringById(508), &doorOpened, true) && !doorOpened) {
                ShowWaitMessageById(509);
                error = machine.MeasureTool();
                CloseWaitWindow();
                measured = error == 0;
            }
        }
    }
    view.m_busy = false;
    if (CModulePilotageView::ClosedWhileModal())
        return;
    ArmMachineWatch(view);
    if (error != 0) {
        ShowErrorCode(error);
        return;
    }
    if (measured && !Loaded().machiningFilePath.empty() &&
        ui::MessageBox(LoadStringById(593), LoadStringById(566), ui::MB_OKCANCEL | ui::MB_ICONEXCLAMATION) == ui::IDOK)
        StartRun(view);
}

// "Lancer l'usinage": with automatic measuring on, the tool is measured first (the
// measurement offers the run).
void OnRunButton(CModulePilotageView& view)
{
    view.Form().UpdateData(true);
    if (view.Form().m_runMode != 2 && Flags().measureAfterToolChange &&
        IsChecked("Preferences\\Capteur", "MesAuto"))
        OnApproachAndMeasure(view);
    else
        StartRun(view);
}

void OnSimulator(CModulePilotageView& view)
{
    CurrentRun().runKind = 0;
    ShowMainWindowAside(true);
    {
        CModulePilotageView::ModalOverMachine open(view);
        RunWindow().DoModal();
    }
    if (CModulePilotageView::ClosedWhileModal())
        return;
    ShowMainWindowAside(false);
    AttachViewKit(view);
}

// Started for simulation only: the run window simulates the command line's file, which a
// loader thread loads once the window is up; the program ends with the window.
void OnSimulationOnlyStart(CModulePilotageView& view)
{
    CloseWaitWindow();
    CurrentRun().runKind = 1;
    std::atomic<bool> loaded{false};
    std::thread loader([&view, &loaded] {
        LoaderThreadProc(&view);
        loaded = true;
    });
    {
        CModulePilotageView::ModalOverMachine open(view);
        RunWindow().DoModal();
    }
    // The loader finishes its work on this thread: the windows stay alive meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!loaded && std::chrono::steady_clock::now() < end) {
        ui::PumpPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (loaded)
        loader.join();
    else
        loader.detach();
    QuitProgram();
}

void UnwireMainViewCommands(CModulePilotageView& view)
{
    (void)view;
    delete g_state;   // its timers stop with it
    g_state = nullptr;
}

void WireMainViewCommands(CModulePilotageView& view)
{
    delete g_state;
    g_state = new ViewState;
    // The homing asks the operator to leave the tool rack by hand after a failed change.
    InstallRackExitHook();
    InstallDashboardPanels();
    CMainForm& form = view.Form();
    form.OnCommand(IDC_LOAD, [&view] { LoadMachiningFile(view, true); });
    form.OnCommand(IDC_STOP_RUN, [&view] { OnStopAndUnload(view); });
    form.OnCommand(IDC_START_RUN, [&view] { OnRunButton(view); });
    form.OnCommand(IDC_TOOL_MEASURE, [&view] { OnApproachAndMeasure(view); });
    form.OnCommand(IDC_SIMULATOR, [&view] { OnSimulator(view); });
    view.Messages().OnMessage(WM_SIMULATION_ONLY_START, [&view](uintptr_t, intptr_t) {
        OnSimulationOnlyStart(view);
        return 0L;
    });
    ui::Edit(form.GetDlgItem(IDC_STOCK).Widget()).OnEditingFinished([&view] { OnStockThicknessChanged(view); });
    for (unsigned id = IDC_RUN_MACHINING; id <= IDC_RUN_MACHINING + 2; ++id)
        ui::Button(form.GetDlgItem(id).Widget()).OnClicked([&view] {
            view.Form().UpdateData(true);
            // Without a machine the mode decides whether the loaded program may be started.
            if (Flags().noMachine && !State().waiting && !Loaded().machiningFilePath.empty())
                Enable(view, IDC_START_RUN, RunOffered(view));
        });

    struct Command {
        unsigned id;
        std::function<void()> run;
    };
    const Command commands[] = {
        {ID_FILE_OPEN_MACHINING, [&view] { LoadMachiningFile(view, true); }},
        {ID_SURFACING, [] { StartConfigurator("/SURFA"); }},
        {ID_PROBING, [] { StartConfigurator("/PALPAGE"); }},
        {ID_RESUME, [] { OnResume(); }},
        {ID_MACHINE_PARAMETERS,
         [&view] {
             if (view.m_installedModel == 0)
                 ui::MessageBox(LoadStringById(591), LoadStringById(511), ui::MB_OK | ui::MB_ICONEXCLAMATION);
             else if (view.m_installedModel > 1)
                 OnMachineParametersBoard(view);
             else
                 StartConfigurator("/PARAM");
         }},
        {ID_MACHINING_MODES, [&view] { OnMachiningModes(view); }},
        {ID_TOOL_CHANGER_SETTINGS, [] { OnToolChangerSettings(); }},
        {ID_CHANGE_TOOL, [] { OnChangeTool(); }},
        {ID_AUTO_MEASURE, [] { Toggle("Preferences\\Capteur", "MesAuto", 0); }},
        {ID_VERIFY_MODEL, [] { Toggle("Preferences\\Machine", "VerifMod", 599); }},
        {ID_TOOL_FILTER,
         [] {
             CFiltre dlg;
             dlg.DoModal();
         }},
        {ID_ASK_SIMULATION_TOOLS, [] { Toggle("Preferences\\OutilSimul", "Demander", 0); }},
        {ID_VIEW_TEXT_FILE,
         [] {
             // A desktop with nothing to show a text file says so, naming the listing.
             if (!ui::OpenOnDesktop(ListingPath()))
                 ui::MessageBox("Aucun programme n'a pu ouvrir le fichier texte " + ListingPath() + ".",
                                "Visualiser le fichier texte", ui::MB_OK | ui::MB_ICONEXCLAMATION);
         }},
    };
    for (const Command& c : commands) {
        view.OnCommand(c.id, c.run);
        view.OnUpdate(c.id, [](ui::CmdUI& ui) { ui.Enable(!State().waiting); });
    }
    view.OnUpdate(ID_FILE_OPEN_MACHINING, [](ui::CmdUI& ui) { ui.Enable(!State().waiting && LoadOffered()); });
    view.OnUpdate(ID_VIEW_TEXT_FILE, [](ui::CmdUI& ui) {
        std::error_code ec;
        ui.Enable(!State().waiting && !ListingPath().empty() && std::filesystem::exists(ListingPath(), ec));
    });
    const struct {
        unsigned id;
        const char* section;
        const char* value;
    } checks[] = {{ID_AUTO_MEASURE, "Preferences\\Capteur", "MesAuto"},
                  {ID_VERIFY_MODEL, "Preferences\\Machine", "VerifMod"},
                  {ID_ASK_SIMULATION_TOOLS, "Preferences\\OutilSimul", "Demander"}};
    for (const auto& c : checks) {
        view.OnUpdate(c.id, [c](ui::CmdUI& ui) {
            ui.Enable(!State().waiting);
            ui.SetCheck(IsChecked(c.section, c.value) ? 1 : 0);
        });
    }
}

}  // namespace rastor
