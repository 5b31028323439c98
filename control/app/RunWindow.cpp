#include "control/app/RunWindow.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "control/app/DialogLayout.h"
#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/LoaderUi.h"
#include "control/app/LoaderWalk.h"
#include "control/app/MachineLink.h"
#include "control/app/SimulationKit.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/RunFigures.h"
#include "control/app/SimSurface.h"
#include "control/app/TableauBord.h"
#include "control/sim/render/KitLock.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/BoardRun.h"
#include "control/core/BoardState.h"
#include "control/core/NcErrors.h"
#include "platform/base/Paths.h"
#include "platform/profile/Profile.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PushControls.h"

namespace rastor {

namespace {
// A run's error box. A fault of the line to the machine is told once: every later exchange on
// the same line fails too (a stop's, the run's end, a door check), under other numbers that
// would each blame something else. False when nothing was shown.
bool TellRunError(int error)
{
    if (control::IsLinkFault(error)) {
        if (LinkFaultTold())
            return false;
        NoteLinkFaultTold();
    }
    ShowErrorCode(error);
    return true;
}
}  // namespace


namespace {

using Clock = std::chrono::steady_clock;
using KitGuard = std::lock_guard<std::recursive_mutex>;

// Whether the run window's tool-change thread has run to its end (one run window at a time).
std::atomic<bool> g_toolChangeEnded{true};

std::function<bool()>& DashboardHook()
{
    static std::function<bool()> hook;
    return hook;
}

// "mm/s", "mm/min" or "m/min" and the feed in that unit.
std::string FeedWithUnit(double feedMmPerMin)
{
    int unit = platform::Profile("Rastor").GetInt("Preferences\\Unites", "Vitesse", 2);
    if (unit <= 0 || unit > 3)
        unit = 2;
    double value = feedMmPerMin;
    const char* text = "mm/min";
    if (unit == 1) {
        value /= 60.0;
        text = "mm/s";
    } else if (unit == 3) {
        value /= 1000.0;
        text = "m/min";
    }
    return std::to_string(int(value)) + " " + text;
}

// "L'usinage est interrompu : ..." texts of a run that stops without an error of its own.
constexpr unsigned kStrRunStoppedAtDashboard = 760;
constexpr unsigned kStrRunStoppedNotReady = 761;
// The number the machining thread gives a run whose readiness check failed.
constexpr int kRunNotReady = 204;

bool ToolChangerPresent()
{
    return platform::Profile("Rastor").GetInt("Preferences\\ChangeurOutil", "Actif", 0) != 0;
}

void Show(const std::string& text, const std::string& caption, unsigned type, int* answer = nullptr)
{
    RunOnUiThread([&] {
        const int a = ui::MessageBox(text, caption, type);
        if (answer != nullptr)
            *answer = a;
    });
}

// "Simulation terminée"
constexpr unsigned kStrSimulationEnded = 1605;

enum RunGroup { A = 1, B = 2, C = 4, D = 8, E = 16, F = 32, G = 64 };

struct ControlGroup {
    unsigned id;
    int group;
};

constexpr ControlGroup kGroups[] = {
    {IDC_RUN_OK, A}, {IDC_RUN_QUIT, B}, {IDC_RUN_PROGRESS, B}, {1134, B}, {1135, B},
    {IDC_RUN_LAUNCH, C}, {IDC_RUN_PAUSE, C}, {IDC_RUN_SPEED, C}, {1136, C}, {1137, C}, {1138, C},
    {IDC_RUN_STOP_DISPLAY, D},
    {IDC_RUN_VIEW_YZ, E}, {IDC_RUN_VIEW_XZ, E}, {IDC_RUN_VIEW_XY, E}, {IDC_RUN_VIEW_ISO, E},
    {IDC_RUN_ROTATION, E}, {IDC_RUN_ZOOM, E}, {1140, E}, {1141, E}, {1142, E},
    {1143, F}, {1147, F}, {1148, F}, {1149, F}, {1150, F}, {IDC_RUN_OVERRIDE, F},
    {IDC_RUN_SPRAY_INTERVAL, F}, {IDC_RUN_SPRAY_DURATION, F}, {1144, F}, {IDC_RUN_Z_UP, F},
    {IDC_RUN_Z_DOWN, F}, {IDC_RUN_SUSPEND, F}, {IDC_RUN_TIME, F}, {IDC_RUN_FEED, F},
    {IDC_RUN_PART_VIEW, G}, {IDC_RUN_MACHINE_VIEW, G}, {IDC_RUN_HSCROLL, G}, {IDC_RUN_VSCROLL, G},
    {IDC_RUN_SURFACE, G}, {IDC_RUN_WIREFRAME, G}, {IDC_RUN_REALISTIC, G}, {IDC_RUN_COLOURS, G},
    {IDC_RUN_SHOW_TOOL, G}, {IDC_RUN_SHOW_TOOLPATH, G}, {IDC_RUN_SHOW_STOCK, G}, {IDC_RUN_SHOW_DONE, G},
    {1129, G}, {1180, G},
};

int GroupsOfKind(int kind)
{
    switch (kind) {
    case 0: return A | E | G;
    case 1: return B | C | E | G;
    case 2: return B | D | F | G;
    default: return B | F;
    }
}

}  // namespace

void SetDashboardHook(std::function<bool()> hook) { DashboardHook() = std::move(hook); }

int SimulationTimerPeriod(int simSpeed)
{
    simSpeed = std::clamp(simSpeed, 1, 100);
    return std::max(1, 10000 / (simSpeed * simSpeed));
}

int ProgressPercent(int done, int total)
{
    if (total <= 0)
        return 0;
    return int(std::clamp<long long>((long long)done * 100 / total, 0, 100));
}

// ---- The run's machine and window, as the machining thread sees them ----
class CContSimul::Link final : public RunMachine {
public:
    explicit Link(CContSimul& w) : w_(w) {}
    RunDevice& D() { return Device(); }
    bool BoardConnected() override { return D().BoardConnected(); }
    bool IgnoreToolChanges() override { return D().IgnoreToolChanges(); }
    float NcCurrentFeed() override { return D().NcCurrentFeed(); }
    bool NcOverrideAbove100() override { return D().NcOverrideAbove100(); }
    void NcPosition(float xyz[3]) override { D().NcPosition(xyz); }
    int LeaveStreaming(bool interrupt) override
    {
        // Whoever left the stream (the pause, a change, the run's end), a stop carried out in
        // its raise ends the run where the machine was held.
        const int r = D().LeaveStreaming(interrupt);
        if (r == RunStoppedByInput && w_.machining_ != nullptr)
            w_.machining_->NoteStopInRaise();
        return r;
    }
    int RestartStreaming(size_t from, float feed) override { return D().RestartStreaming(from, feed); }
    int SetSpindleSpeed(int rpm) override { return D().SetSpindleSpeed(rpm); }
    int HomeMachine() override { return D().HomeMachine(); }
    bool CheckMachineReady() override
    {
        // A line this run has told lost is not asked again (the door, the homing): it would
        // only tell the same fault once more under another number. The run has ended on it.
        if (LinkFaultTold()) {
            notReadyTold_ = true;
            quitDuringCheck_ = true;
            return false;
        }
        const bool ready = D().CheckMachineReady();
        notReadyTold_ = !ready;
        // "Quitter" during the check (its homing) was told by the check: nothing more to say.
        quitDuringCheck_ = !ready && CurrentRun().endRequest;
        return ready;
    }
    int PrepareRun(size_t from, float feed) override { return D().PrepareRun(from, feed); }
    int EnterStreaming() override { return D().EnterStreaming(); }
    int QueryProgress(BoardProgress& out) override { return D().QueryProgress(out); }
    int StreamErrorLeft() override { return D().StreamErrorLeft(); }
    bool StreamReplyPending() override { return D().StreamReplyPending(); }
    bool StreamHeldForRefill() override { return D().StreamHeldForRefill(); }
    void SetResumeApproach(const float* point, float plungeFeed) override
    {
        D().SetResumeApproach(point, plungeFeed);
    }
    int MoveToRack(int place, bool repeat) override { return D().MoveToRack(place, repeat); }
    bool ReferencesLost() override { return D().ReferencesLost(); }
    int ExecuteStep(const uint8_t* record, size_t available) override { return D().ExecuteStep(record, available); }
    int StartProgramStep() override { return D().StartProgramStep(); }
    int PauseProgramStep() override { return D().PauseProgramStep(); }
    int EndProgramStep() override { return D().EndProgramStep(); }
    int ResumeProgramStep() override { return D().ResumeProgramStep(); }
    int StopMotion() override { return D().StopMotion(); }
    int SetFeedOverride(float factor) override { return D().SetFeedOverride(factor); }
    void AdjustZOrigin(float delta) override { D().AdjustZOrigin(delta); }
    void RestoreFeed(float feed) override { D().RestoreFeed(feed); }
    int ShiftPartOrigin(float dx, float dy) override { return D().ShiftPartOrigin(dx, dy); }
    int ReadCycleInputs(int start, int stop, int& error) override { return D().ReadCycleInputs(start, stop, error); }
    int ReadInput(int number, int& value) override { return D().ReadInput(number, value); }
    int WriteOutput(int number, int value) override { return D().WriteOutput(number, value); }

    bool RequestToolChange() override
    {
        w_.toolChange_ = ToolChange::None;
        w_.messages_.SendMessage(WM_RUN_TOOL_CHANGE);
        // The handler may have suspended this thread until the tool change is over.
        if (w_.machining_ != nullptr && !w_.machining_->Gate().Checkpoint())
            CurrentRun().endRequest = true;
        // Back to the machining position here, not on the window's thread: the window and its
        // "Quitter" stay live during the move.
        if (w_.returnDue_.exchange(false) && w_.machining_ != nullptr && !CurrentRun().endRequest) {
            const int error = w_.machining_->ReturnToMachining();
            if (error != 0 && error != RunStoppedByInput)
                TellRunError(error);
            if (error != 0)
                CurrentRun().endRequest = true;
        }
        return w_.toolChange_.exchange(ToolChange::None) != ToolChange::Missed;
    }
    void ShowError(int error) override
    {
        // The operator's own stop is no fault: nothing to tell.
        if (error == RunStoppedByInput)
            return;
        // A readiness check that failed said why (or the operator declined): the run then says
        // only that it stopped, never an internal error that did not happen.
        if (error == kRunNotReady && notReadyTold_.exchange(false)) {
            if (!quitDuringCheck_.exchange(false))
                Show(LoadStringById(kStrRunStoppedNotReady), LoadStringById(503), ui::MB_OK | ui::MB_ICONEXCLAMATION);
            return;
        }
        TellRunError(error);
    }
    void Message(const std::string& text) override
    {
        // Under the box the window shows where the run stands now (at its end: all of it done,
        // no time left), not the last two-second sample.
        RunOnUiThread([this] { w_.RefreshFigures(); });
        Show(text, LoadStringById(57344), ui::MB_OK);
    }
    float MachineFeed(float programFeed) override { return w_.MachineFeedOf(programFeed); }
    void SetDisplayedFeed(float feed, bool onlyHigher) override
    {
        float seen = w_.DisplayedFeed.load();
        bool changed = false;
        if (!onlyHigher) {
            changed = w_.DisplayedFeed.exchange(feed) != feed;
        } else {
            while (feed > seen && !w_.DisplayedFeed.compare_exchange_weak(seen, feed)) {
            }
            changed = feed > seen;
        }
        // A new feed is shown as the machine takes it, not at the next two-second refresh.
        if (changed)
            w_.messages_.PostMessage(WM_RUN_UPDATE, 1);
    }
    void PostRunEnd() override { w_.messages_.PostMessage(WM_RUN_END); }
    // Shown before the run goes on: no click meanwhile finds a live button that does nothing.
    void PauseTakenChanged() override { RunOnUiThread([this] { w_.UpdateSuspendButton(); }); }
    void SetProgressOn(bool on) override
    {
        w_.ProgressOff = !on;
        // The figures from the first move on, then every two seconds.
        if (on)
            RunOnUiThread([this] {
                w_.RefreshFigures();
                w_.ArmTimer(6, 2000);
            });
    }
    void SetMachineWatchOn(bool on) override
    {
        w_.MachineWatchOff = !on;
        if (on)
            RunOnUiThread([this] { w_.ArmTimer(2, 300); });
    }
    void WaitText(const std::string& text) override
    {
        if (text.empty())
            CloseWaitWindow();
        else
            ShowWaitMessage(text);
    }
    bool Ask(const std::string& text) override
    {
        int answer = 0;
        Show(text, LoadStringById(511), ui::MB_YESNO | ui::MB_ICONEXCLAMATION, &answer);
        return answer == ui::IDYES;
    }
    void Warn(const std::string& text) override { Show(text, LoadStringById(511), ui::MB_OK | ui::MB_ICONEXCLAMATION); }
    void StartSimulationDisplay() override
    {
        RunOnUiThread([this] {
            SimulationKit& kit = Kit();
            KitGuard lock(control::sim::KitMutex());
            kit.KitSimRestart();
            kit.KitSetViewMode(1);
            kit.KitSimGotoFirstLink();
            w_.SetPartDisplay(w_.DisplayStyle == 1);
            kit.KitRedraw(0, 0);
        });
    }
    bool DisplayThreadRunning() override { return w_.displayRunning_; }
    void StartDisplayThread(int depth, int startBlock, int target) override { w_.StartDisplay(depth, startBlock, target); }

private:
    CContSimul& w_;
    std::atomic<bool> notReadyTold_{false}, quitDuringCheck_{false};
};

struct CContSimul::Timers {
    ui::Timer t[7];
    int period[7] = {0, 0, 0, 0, 0, 0, 0};
};

CContSimul& RunWindow()
{
    static CContSimul* window = new CContSimul;   // one for the program's life
    return *window;
}

CContSimul::CContSimul() : ui::Dialog(IDD_RUN_WINDOW, "SIMULATION"), link_(std::make_unique<Link>(*this)),
                           timers_(std::make_unique<Timers>())
{
    OnCommand(IDC_RUN_OK, [this] { OnOK(); });
    OnCommand(IDC_RUN_QUIT, [this] { OnQuit(); });
    OnCommand(IDC_RUN_LAUNCH, [this] { OnLaunch(); });
    OnCommand(IDC_RUN_PAUSE, [this] { OnPause(); });
    OnCommand(IDC_RUN_SUSPEND, [this] { OnSuspend(); });
    OnCommand(IDC_RUN_STOP_DISPLAY, [] { CurrentRun().displayStopRequest = true; });
    // Each press counts, however many come before the run takes them.
    OnCommand(IDC_RUN_Z_UP, [] { CurrentRun().zAdjustRequest.fetch_add(0.01f); });
    OnCommand(IDC_RUN_Z_DOWN, [] { CurrentRun().zAdjustRequest.fetch_add(-0.01f); });
    const std::pair<unsigned, int> views[] = {{IDC_RUN_VIEW_XY, 0}, {IDC_RUN_VIEW_YZ, 1}, {IDC_RUN_VIEW_XZ, 2},
                                              {IDC_RUN_VIEW_ISO, 3}};
    for (const auto& [id, kind] : views)
        OnCommand(id, [kind] {
            SimulationKit& kit = Kit();
            KitGuard lock(control::sim::KitMutex());
            kit.ViewStandard(kind);
            kit.ViewFitAll(0, 0);
            kit.KitRedraw(0, 0);
        });
    OnCommand(IDC_RUN_PART_VIEW, [this] {
        UpdateData(true);
        ViewChoice = CurrentRun().viewChoice = 0;
        SetDisplayKind(1 + DisplayStyle);
        // The part's own picture: the checks and turning that its display kind allows.
        SetPartDisplay(DisplayStyle == 1);
        UpdateViewControls();
        KitGuard lock(control::sim::KitMutex());
        Kit().KitSetViewMode(CurrentRun().displayKind);
        Kit().ViewFitAll(0, 0);
        GetDlgItem(IDC_RUN_LAUNCH).EnableWindow(true);
        Kit().KitRedraw(0, 0);
    });
    OnCommand(IDC_RUN_MACHINE_VIEW, [this] {
        UpdateData(true);
        ViewChoice = CurrentRun().viewChoice = 1;
        SetDisplayKind(0);
        // The machine is drawn whole, shaded or in wires: every check and every view applies.
        SetPartDisplay(DisplayStyle == 1);
        UpdateViewControls();
        if (!CurrentRun().running) {
            GetDlgItem(IDC_RUN_SURFACE).EnableWindow(true);
            hscroll_.EnableWindow(true);
            vscroll_.EnableWindow(true);
        }
        KitGuard lock(control::sim::KitMutex());
        Kit().KitSetViewMode(Kit().KitHasMachineModel() ? 0 : 1);
        Kit().ViewFitAll(0, 0);
        Kit().KitRedraw(0, 0);
        GetDlgItem(IDC_RUN_LAUNCH).EnableWindow(false);
    });
    OnCommand(IDC_RUN_WIREFRAME, [this] {
        UpdateData(true);
        KitGuard lock(control::sim::KitMutex());
        if (CurrentRun().displayKind == 2) {
            SetDisplayKind(1);
            Kit().KitSetViewMode(1);
        }
        if (!CurrentRun().running) {
            GetDlgItem(IDC_RUN_SURFACE).EnableWindow(true);
            hscroll_.EnableWindow(true);
            vscroll_.EnableWindow(true);
        }
        SetPartDisplay(false);
        UpdateViewControls();
        Kit().KitRedraw(0, 0);
    });
    OnCommand(IDC_RUN_REALISTIC, [this] {
        UpdateData(true);
        KitGuard lock(control::sim::KitMutex());
        if (ViewChoice != 0) {
            // The machine view shades the machine; the material removal belongs to the part view.
            SetPartDisplay(true);
            Kit().KitRedraw(0, 0);
            return;
        }
        SetDisplayKind(2);
        Kit().KitSetViewMode(2);
        Kit().KitSimResume();
        SetPartDisplay(true);
        UpdateViewControls();
        GetDlgItem(IDC_RUN_SURFACE).EnableWindow(false);
        hscroll_.EnableWindow(false);
        vscroll_.EnableWindow(false);
        if (CurrentRun().running) {
            resyncDisplay_ = true;   // the display thread or the timer catches up
            return;
        }
        Kit().KitSimRestart();
        Kit().KitRedraw(0, 0);
    });
    OnCommand(IDC_RUN_SHOW_TOOL, [this] {
        UpdateData(true);
        KitGuard lock(control::sim::KitMutex());
        Kit().KitDisplayMode(ShowTool ? 2 : 0);
        Kit().KitRedraw(0, 0);
    });
    OnCommand(IDC_RUN_SHOW_STOCK, [this] {
        UpdateData(true);
        KitGuard lock(control::sim::KitMutex());
        Kit().KitShowStock(ShowStock != 0);
        Kit().KitRedraw(0, 0);
    });
    OnCommand(IDC_RUN_SHOW_TOOLPATH, [this] {
        UpdateData(true);
        KitGuard lock(control::sim::KitMutex());
        Kit().KitSimSetStartLink(ShowToolpath);
        GetDlgItem(IDC_RUN_SHOW_DONE).EnableWindow(ShowToolpath != 0);
        Kit().KitRedraw(0, 0);
    });
    OnCommand(IDC_RUN_SHOW_DONE, [this] {
        UpdateData(true);
        KitGuard lock(control::sim::KitMutex());
        Kit().KitShowDone(ShowDone != 0);
        Kit().KitRedraw(0, 0);
    });
    OnCommand(IDC_RUN_COLOURS, [this] {
        UpdateData(true);
        KitGuard lock(control::sim::KitMutex());
        Kit().KitMonochrome(Colours == 0);
        Kit().KitRedraw(0, 0);
    });
    // A run ended by "Arret d'usinage" after its window closed reports to no window.
    messages_.OnMessage(WM_RUN_END, [this](uintptr_t, intptr_t) {
        // The tool and speed the run left on the machine are where the next run of the loaded
        // program starts from, not those of the load (a new load asks for its own).
        if (machining_ != nullptr && machining_->Finished()) {
            Loaded().currentTool = CurrentRun().currentTool;
            if (CurrentRun().spindleSpeed > 0)
                Loaded().spindleSpeed = CurrentRun().spindleSpeed;
        }
        // A pause that a stop overtook (the gate cancelled) closes nothing: the run tells its
        // own end once it has stopped.
        const bool overtaken = MachiningLives() && !machining_->Paused();
        if (Widget() != nullptr && !overtaken)
            OnRunEnd();
        return 0L;
    });
    messages_.OnMessage(WM_RUN_TOOL_CHANGE, [this](uintptr_t, intptr_t) { return OnToolChangeRequest(); });
    messages_.OnMessage(WM_RUN_START, [this](uintptr_t, intptr_t) { OnRunStart(); return 0L; });
    messages_.OnMessage(WM_RUN_UPDATE, [this](uintptr_t figures, intptr_t) {
        if (figures != 0)
            RefreshFigures();
        else
            UpdateData(false);
        return 0L;
    });
    messages_.OnMessage(WM_RUN_READ, [this](uintptr_t, intptr_t) { UpdateData(true); return 0L; });
    messages_.OnMessage(WM_RUN_TOOL_CHANGED, [this](uintptr_t, intptr_t) { OnToolChangeDone(); return 0L; });
}

CContSimul::~CContSimul()
{
    EndRun();
}

void CContSimul::EndRun(bool programClosing)
{
    // Each wait below gives this thread's events to the run: the thread may be waiting for
    // this thread (a message box, the end of a change), the windows stay alive while it ends.
    const auto pumpUntil = [](const std::function<bool()>& done) {
        const auto end = Clock::now() + DisplayWaitLimit;
        while (!done() && Clock::now() < end) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    // A start posted as the window opened and not taken yet never comes behind this end.
    runStartDue_ = false;
    const bool changeUnderWay = toolChangeThread_.joinable() && !g_toolChangeEnded;
    if (machining_ != nullptr) {
        // Closing the program ends a suspended run (held at its pause or in a move) as much as
        // one that cuts: the operator's stop either way. Otherwise only a run still going is.
        if (machining_->Started() && !machining_->Finished() && (programClosing || !machining_->Paused()))
            machining_->NoteClosedByOperator();
        // A change under way (one of its moves held by the pause) takes the stop and ends
        // first: the run let go before it would withdraw the stop at its end and leave the
        // change to go on. The change's end lets the run go on to its own.
        // Asked during the stop's own raise or parking (after "Quitter"), it holds them there.
        machining_->RequestStop();
        if (changeUnderWay)
            pumpUntil([] { return g_toolChangeEnded.load(); });
        machining_->Gate().Cancel();
        pumpUntil([this] { return machining_->Finished(); });
        machining_->Cancel();
    } else if (changeUnderWay) {
        pumpUntil([] { return g_toolChangeEnded.load(); });
    }
    // A change stopped here may still tell its end on this thread: it is given the events it
    // waits for before it is joined.
    pumpUntil([this] { return !toolChangeThread_.joinable() || g_toolChangeEnded; });
    if (toolChangeThread_.joinable())
        toolChangeThread_.join();
    if (displayThread_.joinable())
        displayThread_.join();
    if (timesThread_.joinable())
        timesThread_.join();
}

void CContSimul::EndForExit()
{
    if (Widget() == nullptr || ScriptFinished(nullptr))
        return;
    EndRun(true);
    if (!ScriptFinished(nullptr))
        OnOK();
}

void CContSimul::Declare(ui::Form& form)
{
    form.Button(IDC_RUN_OK, "OK");
    form.Button(IDC_RUN_QUIT, "Quitter");
    form.Static(1134, "100%");
    form.Static(1135, "0%");
    form.Button(IDC_RUN_LAUNCH, "Lancer");
    form.Button(IDC_RUN_PAUSE, "Pause");
    form.Static(1136, "Vitesse");
    form.Static(1137, "Lent");
    form.Static(1138, "Rapide");
    form.Button(IDC_RUN_STOP_DISPLAY, "Arret simulation");
    form.Button(IDC_RUN_VIEW_YZ, "YZ");
    form.Button(IDC_RUN_VIEW_XZ, "XZ");
    form.Button(IDC_RUN_VIEW_XY, "XY");
    form.Button(IDC_RUN_VIEW_ISO, "ISO");
    form.Static(1140, "Manipuler la vue");
    form.Static(1141, "Rotation");
    form.Static(1142, "Zoom");
    form.Static(1143, "Avancement de l'usinage");
    form.Static(1147, "Réglages");
    form.Static(1148, "VMax");
    form.Static(1149, "0%");
    form.Static(1150, "0.01");
    form.Static(1144, "Intervalle et durée pulvérisation");
    form.Button(IDC_RUN_Z_UP, "Z+");
    form.Button(IDC_RUN_Z_DOWN, "Z-");
    form.Button(IDC_RUN_SUSPEND, "Suspendre");
    form.Edit(IDC_RUN_TIME, TimeText);
    form.Edit(IDC_RUN_FEED, FeedText);
    form.Button(IDC_RUN_PART_VIEW, "Vue pièce");
    form.Button(IDC_RUN_MACHINE_VIEW, "Vue machine");
    form.Static(1129, "Aspect");
    form.Radio(IDC_RUN_WIREFRAME, DisplayStyle, {"Filaire", "Réaliste"});
    form.Static(1180, "Afficher");
    form.Check(IDC_RUN_COLOURS, Colours).Label("Couleurs");
    form.Check(IDC_RUN_SHOW_TOOL, ShowTool).Label("Outil");
    form.Check(IDC_RUN_SHOW_TOOLPATH, ShowToolpath).Label("Parcours");
    form.Check(IDC_RUN_SHOW_STOCK, ShowStock).Label("Brut");
    form.Check(IDC_RUN_SHOW_DONE, ShowDone).Label("Effectué");
    form.Edit(IDC_RUN_START_PERCENT, StartPercent).Range(0, 100);
    form.Static(IDC_RUN_SURFACE, "");
    form.Buttons({});   // "OK" and "Quitter" are the window's own buttons
}

void CContSimul::ArmTimer(int id, int ms)
{
    timers_->period[id] = ms;
    timers_->t[id].Start(ms, [this, id] {
        KillTimer(id);
        OnTimer(id);
    });
}

void CContSimul::KillTimer(int id) { timers_->t[id].Stop(); }
bool CContSimul::TimerActive(int id) const { return timers_->t[id].IsActive(); }
int CContSimul::TimerPeriod(int id) const { return timers_->period[id]; }

// The controls in a narrow column on the left, buttons that go together side by side; the
// drawing surface takes the rest of the window, its scroll bars below and beside it.
void CContSimul::ArrangeControls()
{
    QWidget* root = Widget();
    if (root == nullptr)
        return;
    const std::vector<std::vector<unsigned>> sideBySide = {
        {IDC_RUN_LAUNCH, IDC_RUN_PAUSE},
        {1137, 1138},
        {IDC_RUN_VIEW_YZ, IDC_RUN_VIEW_XZ, IDC_RUN_VIEW_XY, IDC_RUN_VIEW_ISO},
        {IDC_RUN_PART_VIEW, IDC_RUN_MACHINE_VIEW},
        {IDC_RUN_Z_UP, 1150, IDC_RUN_Z_DOWN},
        {1134, 1135},
    };
    for (const std::vector<unsigned>& ids : sideBySide) {
        QWidget* first = GetDlgItem(ids.front()).Widget();
        QFormLayout* rows = first != nullptr ? FormRowsHolding(root, first) : nullptr;
        if (rows == nullptr)
            continue;
        int at = -1;
        QFormLayout::ItemRole role;
        rows->getWidgetPosition(first, &at, &role);
        auto* line = new QWidget(first->parentWidget());
        auto* cells = new QHBoxLayout(line);
        cells->setContentsMargins(0, 0, 0, 0);
        for (unsigned id : ids) {
            QWidget* w = GetDlgItem(id).Widget();
            if (w == nullptr || FormRowsHolding(root, w) != rows)
                continue;
            TakeFormRow(root, w);
            cells->addWidget(w);  // which moves it into the line
        }
        rows->insertRow(std::min(at, rows->rowCount()), line);
    }
    QWidget* area = GetDlgItem(IDC_RUN_SURFACE).Widget();
    if (area == nullptr)
        return;
    TakeFormRow(root, area);
    QWidget* column = nullptr;
    QHBoxLayout* row = MoveFormIntoLeftColumn(root, &column);
    if (row == nullptr)
        return;
    column->setMaximumWidth(280);
    column_ = column;
    if (CurrentRun().runKind != 3)
        ScrollColumn(row, column);
    auto* view = new QGridLayout;
    area->setParent(root);
    view->addWidget(area, 0, 0);
    if (vscroll_.Widget() != nullptr)
        view->addWidget(vscroll_.Widget(), 0, 1);
    if (hscroll_.Widget() != nullptr)
        view->addWidget(hscroll_.Widget(), 1, 0);
    view->setRowStretch(0, 1);
    view->setColumnStretch(0, 1);
    row->addLayout(view, 1);
}

// On a screen lower than the controls the column scrolls: the window never outgrows the screen.
void CContSimul::ScrollColumn(QHBoxLayout* row, QWidget* column)
{
    auto* scroll = new QScrollArea(Widget());
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    delete row->replaceWidget(column, scroll);
    scroll->setWidget(column);
    const int bar = scroll->verticalScrollBar()->sizeHint().width();
    scroll->setMinimumWidth(std::min(column->maximumWidth(), column->sizeHint().width()) + bar);
    scroll->setMaximumWidth(column->maximumWidth() + bar);
}

// Machining alone shows a small window in the middle of the screen; every other kind takes the
// whole screen for the drawing.
void CContSimul::PlaceWindow()
{
    QWidget* root = Widget();
    QScreen* screen = root != nullptr ? (root->screen() != nullptr ? root->screen() : QGuiApplication::primaryScreen())
                                      : nullptr;
    if (screen == nullptr)
        return;
    const QRect free = screen->availableGeometry();
    if (CurrentRun().runKind == 3) {
        WidenMachiningColumn();
        if (root->layout() != nullptr)
            root->layout()->activate();
        const int height = free.height() / 5;
        const int width = std::max(root->sizeHint().width(), 300);
        root->setGeometry(free.x() + (free.width() - width) / 2, free.y() + 2 * height, width,
                          std::max(height, root->minimumSizeHint().height()));
    } else {
        // The free area, and maximised: a window manager then keeps the title bar inside it too,
        // where a window of the free area's size would be pushed down past the screen's bottom.
        root->setGeometry(free);
        root->setWindowState(root->windowState() | Qt::WindowMaximized);
    }
    // Laid out now, so that the kit's picture is fitted to the surface's full size.
    if (root->layout() != nullptr)
        root->layout()->activate();
}

void CContSimul::ApplyGroups()
{
    const int shown = GroupsOfKind(CurrentRun().runKind);
    for (const ControlGroup& c : kGroups)
        GetDlgItem(c.id).ShowWindow((c.group & shown) != 0);
}

void CContSimul::SetFeedText(double feed)
{
    FeedText = FeedWithUnit(feed);
}

void CContSimul::SetUpSpraySliders()
{
    StartFlags& flags = Flags();
    const bool on = flags.sprayAvailable;
    sprayInterval_.EnableWindow(on);
    sprayDuration_.EnableWindow(on);
    if (!on)
        return;
    const struct {
        ui::Slider& slider;
        std::atomic<int>& value;
    } sliders[] = {{sprayInterval_, flags.sprayInterval}, {sprayDuration_, flags.sprayDuration}};
    for (const auto& s : sliders) {
        const int value = std::max(1, s.value.load());
        s.slider.SetRange(1, 2 * value);
        s.slider.SetPos(value);
        std::atomic<int>* target = &s.value;
        s.slider.OnChanged([target](int, int pos) { *target = pos; });
    }
}

void CContSimul::WidenMachiningColumn()
{
    QWidget* root = Widget();
    if (root == nullptr || column_ == nullptr)
        return;
    column_->setMaximumWidth(QWIDGETSIZE_MAX);
    // The longest texts the live values take: a run of several days, a feed in m/min.
    const QFontMetrics metrics = root->fontMetrics();
    const std::string time = FormatFields(LoadStringById(137), {"999", "999", "999", "23", "59", "59"});
    for (unsigned id : {unsigned(IDC_RUN_TIME), unsigned(IDC_RUN_FEED)})
        if (QWidget* edit = GetDlgItem(id).Widget())
            edit->setMinimumWidth(metrics.horizontalAdvance(QString::fromStdString(time)) + 24);
}

void CContSimul::ResetKitDisplay()
{
    SimulationKit& kit = Kit();
    KitGuard lock(control::sim::KitMutex());
    kit.KitSetViewMode(1);
    kit.KitDisplayMode(0);
    kit.KitShowStock(true);
    kit.KitSimStartLinkIndex(0);
    kit.KitSolidMode(0);
    kit.KitShowDone(false);
}

void CContSimul::AttachDrawingSurface()
{
    QWidget* area = GetDlgItem(IDC_RUN_SURFACE).Widget();
    if (area == nullptr)
        return;
    SimulationKit& kit = Kit();
    KitGuard lock(control::sim::KitMutex());
    kit.KitAttachWindow(area, std::max(1, area->width()), std::max(1, area->height()), 2);
    surfaceAttached_ = true;
    kit.ViewFitAll(0, 0);
    messages_.SendMessage(WM_RUN_READ);
    kit.KitDisplayMode(ShowTool ? 2 : 0);
    kit.KitShowStock(ShowStock != 0);
    kit.KitSimSetStartLink(ShowToolpath);
    kit.KitShowDone(ShowDone != 0);
    kit.KitMonochrome(Colours == 0);
    if (DisplayStyle >= 0)
        kit.KitSolidMode(DisplayStyle);
}

void CContSimul::SetDisplayKind(int kind)
{
    CurrentRun().displayKind = kind;
    cutting_ = kind == 2;
}

void CContSimul::SetPartDisplay(bool realistic)
{
    DisplayStyle = realistic ? 1 : 0;
    {
        // The kit's own rendering follows the choice: solids, or the wires of the paths.
        KitGuard lock(control::sim::KitMutex());
        Kit().KitSolidMode(realistic ? 1 : 0);
    }
    if (ViewChoice == 0 && CurrentRun().displayKind != 0)
        SetDisplayKind(realistic ? 2 : 1);
    // The removal draws the stock itself: the path, stock and done checks have no effect on it
    // (the shaded machine keeps them).
    const bool removal = CurrentRun().displayKind == 2;
    GetDlgItem(IDC_RUN_SHOW_TOOLPATH).EnableWindow(!removal);
    GetDlgItem(IDC_RUN_SHOW_STOCK).EnableWindow(!removal);
    GetDlgItem(IDC_RUN_SHOW_DONE).EnableWindow(!removal && ShowToolpath != 0);
}

bool CContSimul::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    RunState& run = CurrentRun();
    const LoadedProgram& loaded = Loaded();
    ShowWaitMessageById(517);
    run.simLinkCount = loaded.simLinkCount;
    // A suspended run goes on with its own state (the block a paused board run restarts at,
    // the tool in the spindle, the speed set): only a new run starts from the loaded program's.
    if (machining_ == nullptr || machining_->Finished()) {
        run.resumeBlock = loaded.resumeBlock;
        run.resumeX = loaded.resumeX;
        run.resumeY = loaded.resumeY;
        run.resumeZ = loaded.resumeZ;
        if (loaded.currentTool != -1 || run.currentTool == -1)
            run.currentTool = loaded.currentTool;
        if (loaded.spindleSpeed > 0)
            run.spindleSpeed = loaded.spindleSpeed;
        // The load's estimate is what the remaining time counts down from.
        run.secondsPerRun = loaded.secondsPerRun;
        // A Z or speed change pressed after the last run took its last record belonged to it.
        run.zAdjustRequest = 0;
        run.feedOverrideRequest = 0;
        // Nothing of this run is done yet: its figures are not the last run's.
        run.blockCount = 0;
        run.runNumber = 1;
        if (run.runKind == 2 || run.runKind == 3)
            TimeProgramMoves();
    }
    // A simulation stands still until "Lancer".
    SimulationPaused = true;
    run.resumeFilePath = platform::JoinPath(DataFolder(), "DernierBloc");
    run.runWindowReady = false;

    QWidget* root = Widget();
    // "Quitter" answers while a readiness check homes the machine.
    KeepLiveDuringMachineCalls(root);
    progress_ = ui::ProgressBar::Create(root, IDC_RUN_PROGRESS);
    // The bar says its percentage as it moves.
    if (auto* bar = qobject_cast<QProgressBar*>(progress_.Widget())) {
        bar->setTextVisible(true);
        bar->setFormat(QStringLiteral("%p%"));
    }
    speed_ = ui::Slider::Create(root, IDC_RUN_SPEED);
    rotation_ = ui::Slider::Create(root, IDC_RUN_ROTATION);
    zoom_ = ui::Slider::Create(root, IDC_RUN_ZOOM);
    override_ = ui::Slider::Create(root, IDC_RUN_OVERRIDE);
    sprayInterval_ = ui::Slider::Create(root, IDC_RUN_SPRAY_INTERVAL);
    sprayDuration_ = ui::Slider::Create(root, IDC_RUN_SPRAY_DURATION);
    hscroll_ = ui::ScrollBar::Create(root, IDC_RUN_HSCROLL, true);
    vscroll_ = ui::ScrollBar::Create(root, IDC_RUN_VSCROLL, false);
    // Each made control goes beside the label it belongs to.
    const std::pair<ui::Control, unsigned> places[] = {
        {progress_, 1135}, {speed_, 1138}, {rotation_, 1141}, {zoom_, 1142}, {override_, 1148},
        {sprayInterval_, 1144}, {sprayDuration_, 1144}};
    for (const auto& [control, after] : places) {
        QWidget* anchor = GetDlgItem(after).Widget();
        if (QFormLayout* rows = anchor != nullptr ? FormRowsHolding(root, anchor) : nullptr) {
            int row = -1;
            QFormLayout::ItemRole role;
            rows->getWidgetPosition(anchor, &row, &role);
            rows->insertRow(row + 1, control.Widget());
        }
    }
    if (QWidget* area = GetDlgItem(IDC_RUN_SURFACE).Widget()) {
        area->setMinimumSize(320, 240);
        surface_ = std::make_unique<SimSurface>(area, Kit());
        // The kit's picture follows the surface when the window lays it out at its full size.
        surfaceAttached_ = false;
        surface_->OnResize([this, area](int width, int height) {
            if (!surfaceAttached_)
                return;
            KitGuard lock(control::sim::KitMutex());
            Kit().KitAttachWindow(area, std::max(1, width), std::max(1, height), 2);
            Kit().KitRedraw(0, 0);
        });
    }
    ArrangeControls();
    ApplyGroups();
    PlaceWindow();
    // What each button and check does, from the string of its id.
    ui::SetToolTipsById(root,
                        {IDC_RUN_OK, IDC_RUN_QUIT, IDC_RUN_LAUNCH, IDC_RUN_PAUSE, IDC_RUN_STOP_DISPLAY, IDC_RUN_VIEW_YZ,
                         IDC_RUN_VIEW_XZ, IDC_RUN_VIEW_XY, IDC_RUN_VIEW_ISO, IDC_RUN_Z_UP, IDC_RUN_Z_DOWN,
                         IDC_RUN_SUSPEND, IDC_RUN_PART_VIEW, IDC_RUN_MACHINE_VIEW, IDC_RUN_COLOURS, IDC_RUN_SHOW_TOOL,
                         IDC_RUN_SHOW_TOOLPATH, IDC_RUN_SHOW_STOCK, IDC_RUN_SHOW_DONE},
                        [](unsigned id) { return LoadStringById(id); });
    // The display radio and checks run their handlers when the user clicks them (a change
    // made by the window itself, when it fills its controls, does not).
    for (unsigned id : {unsigned(IDC_RUN_WIREFRAME), unsigned(IDC_RUN_REALISTIC), unsigned(IDC_RUN_COLOURS),
                        unsigned(IDC_RUN_SHOW_TOOL), unsigned(IDC_RUN_SHOW_TOOLPATH), unsigned(IDC_RUN_SHOW_STOCK),
                        unsigned(IDC_RUN_SHOW_DONE)})
        if (auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id).Widget()))
            QObject::connect(button, &QAbstractButton::clicked, button, [this, id] { DoCommand(id); });
    SetDisplayKind(run.displayKind);
    GetDlgItem(IDC_RUN_SHOW_DONE).EnableWindow(ShowToolpath != 0);
    hscroll_.SetRange(0, 700);
    hscroll_.SetSteps(10, 50);
    hscroll_.SetPos(lastH_);
    vscroll_.SetRange(0, 400);
    vscroll_.SetSteps(10, 50);
    vscroll_.SetPos(lastV_);
    auto pan = [this](bool horizontal) {
        return [this, horizontal](int code, int pos) {
            if (CurrentRun().displayKind == 2 || code == ui::SB_THUMBPOSITION)
                return;
            int& last = horizontal ? lastH_ : lastV_;
            KitGuard lock(control::sim::KitMutex());
            Kit().ViewPan(horizontal ? last - pos : 0, horizontal ? 0 : last - pos);
            Kit().KitRedraw(0, 0);
            last = pos;
        };
    };
    hscroll_.OnChanged(pan(true));
    vscroll_.OnChanged(pan(false));
    const int kind = run.runKind;
    if (kind == 1) {
        GetDlgItem(IDC_RUN_PAUSE).EnableWindow(false);
        speed_.SetRange(1, 100);
        speed_.SetPos(50);
        run.simSpeed = 50;
        speed_.OnChanged([](int, int pos) { CurrentRun().simSpeed = pos; });
    }
    if (kind == 0 || kind == 1) {
        rotation_.SetRange(0, 360);
        rotation_.SetPos(lastRotation_);
        zoom_.SetRange(1, 100);
        zoom_.SetPos(lastZoom_);
        rotation_.OnChanged([this](int, int pos) {
            KitGuard lock(control::sim::KitMutex());
            Kit().ViewRotate(3, double(pos - lastRotation_));
            Kit().KitRefresh();
            lastRotation_ = pos;
        });
        zoom_.OnChanged([this](int, int pos) {
            const double ratio = double(pos) / double(std::max(1, lastZoom_));
            KitGuard lock(control::sim::KitMutex());
            Kit().ViewZoomCentre(float(ratio * ratio * ratio * ratio));
            Kit().KitRefresh();
            lastZoom_ = pos;
        });
    }
    if (kind == 2 || kind == 3) {
        const bool board = Device().BoardConnected();
        GetDlgItem(IDC_RUN_Z_UP).EnableWindow(!board);
        GetDlgItem(IDC_RUN_Z_DOWN).EnableWindow(!board);
        override_.EnableWindow(!board);
        SetUpSpraySliders();
        // A suspended run taken up again goes on at the program's feed it stopped at; a new one
        // shows its feed from its first feed record.
        const bool suspended = machining_ != nullptr && !machining_->Finished();
        DisplayedFeed = suspended ? MachineFeedOf(run.programFeed) : 0.0f;
        run.feedBase = 0;
        const bool above100 = !board && Device().NcOverrideAbove100();
        override_.SetRange(1, above100 ? 200 : 100);
        SetFeedText(DisplayedFeed.load());
        override_.SetPos(100);
        SetDlgItemText(1149, "100%");   // "VMax" says what its slider gives
        run.overrideFactor = 1.0f;
        override_.OnChanged([this](int, int pos) {
            SetDlgItemText(1149, std::to_string(pos) + "%");
            CurrentRun().overrideFactor = float(pos) * 0.01f;
            SetFeedText(DisplayedFeed.load() * CurrentRun().overrideFactor);
            CurrentRun().feedOverrideRequest = CurrentRun().overrideFactor;
            UpdateData(false);
        });
        ShowFigures();
        UpdateData(false);
    } else {
        progress_.SetPos(ProgressPercent(run.simLinkIndex, run.simLinkCount));
    }
    if (kind != 3) {
        AttachDrawingSurface();
        KitGuard lock(control::sim::KitMutex());
        // The view chosen last, kept with the run's state.
        ViewChoice = run.displayKind == 0 ? run.viewChoice : 0;
        Kit().KitSetViewMode(run.displayKind == 0 && !Kit().KitHasMachineModel() ? 1 : run.displayKind);
        if (run.displayKind != 0) {
            SetPartDisplay(DisplayStyle == 1);
            Kit().ViewFitAll(0, 0);
        }
        Kit().KitSimRestart();
    }
    if (kind != 3)
        UpdateViewControls();
    switch (kind) {
    case 0:
    case 1:
        // The view and the simulation move nothing: the machine's door is not watched, so that
        // they never ask the machine (nor tell a line that is not there).
        MachineWatchOff = true;
        SetTitle(LoadStringById(kind == 0 ? 518 : 519));
        break;
    case 2:
        SetTitle(LoadStringById(521));
        runStartDue_ = true;
        messages_.PostMessage(WM_RUN_START);
        break;
    default:
        SetTitle(LoadStringById(520));
        runStartDue_ = true;
        messages_.PostMessage(WM_RUN_START);
        break;
    }
    CloseWaitWindow();
    if (kind != 3) {
        KitGuard lock(control::sim::KitMutex());
        Kit().KitRedraw(0, 0);
    }
    UpdateData(false);
    UpdateSuspendButton();
    run.runWindowReady = true;
    SetRunWindowReady(true);
    return true;
}

void CContSimul::OnOK()
{
    runStartDue_ = false;
    MachineWatchOff = true;
    for (int id : {1, 2, 5, 6})
        KillTimer(id);
    ResetKitDisplay();
    GetDlgItem(IDC_RUN_SURFACE).EnableWindow(true);
    hscroll_.EnableWindow(true);
    vscroll_.EnableWindow(true);
    Kit().KitBlit();
    EndDialog(ui::IDOK);
}

// Escape is "Quitter": during a run it only asks the machining thread to stop.
void CContSimul::OnCancel()
{
    // The close box (or Escape) during a run: the operator's stop, told as such at the run's end,
    // in a tool change too (its thread then waits for the change, and counts as paused).
    if (machining_ != nullptr && machining_->Started() && !machining_->Finished())
        machining_->NoteClosedByOperator();
    OnQuit();
}

void CContSimul::OnRunStart()
{
    if (!runStartDue_.exchange(false))
        return;
    GetDlgItem(IDC_RUN_SURFACE).EnableWindow(false);
    hscroll_.EnableWindow(false);
    vscroll_.EnableWindow(false);
    if (machining_ == nullptr || machining_->Finished()) {
        machining_ = std::make_unique<MachiningRun>(*link_);
        Loaded().running = true;
        machining_->Start();
        UpdateSuspendButton();
        return;
    }
    const int error = machining_->ResumeAfterPause();
    if (error != 0) {
        // As at the run's start: a readiness check that failed said why, the run says that it
        // stopped, never an internal error; the run stays suspended. A refused rest said why.
        if (error != RunStoppedByInput)
            link_->ShowError(error);
        OnOK();
        return;
    }
    // The main window no longer calls the run suspended.
    if (CModulePilotageApp* app = CModulePilotageApp::Get(); app != nullptr && app->MainView() != nullptr)
        ShowSuspendedRun(*app->MainView());
}

void CContSimul::OnRunEnd()
{
    ProgressOff = true;
    ResetKitDisplay();
    CloseWaitWindow();
    if (machining_ != nullptr && machining_->Finished())
        Loaded().running = false;
    OnOK();
}

void CContSimul::OnLaunch()
{
    // A value the fields refuse (the start percentage) was told: nothing starts until it is put right.
    if (!UpdateData(true))
        return;
    RunState& run = CurrentRun();
    SimulationKit& kit = Kit();
    run.running = true;
    {
        KitGuard lock(control::sim::KitMutex());
        if (run.simLinkIndex == 0) {
            kit.KitSimRestart();
            kit.KitSimGotoFirstLink();
            kit.KitRedraw(0, 0);
            run.simLinkIndex = StartPercent * run.simLinkCount / 100;
        }
    }
    GetDlgItem(IDC_RUN_LAUNCH).EnableWindow(false);
    GetDlgItem(IDC_RUN_PAUSE).EnableWindow(true);
    SimulationPaused = false;
    ShowSimulationEnd(false);
    if (ViewChoice == 0)
        SetDisplayKind(DisplayStyle == 1 ? 2 : 1);
    if (cutting_)
        SetPartDisplay(true);
    {
        KitGuard lock(control::sim::KitMutex());
        kit.KitSetViewMode(run.displayKind == 0 && !kit.KitHasMachineModel() ? 1 : run.displayKind);
        if (kit.KitSimAdvanceByDistance(run.simLinkIndex, run.simStepDistance) != 0)
            kit.KitRedraw(0, 0);
    }
    UpdateViewControls();
    ArmTimer(1, SimulationTimerPeriod(run.simSpeed));
}

void CContSimul::OnPause()
{
    RunState& run = CurrentRun();
    SimulationPaused = true;
    run.running = false;
    KillTimer(1);
    float p[3] = {0, 0, 0};
    {
        KitGuard lock(control::sim::KitMutex());
        Kit().KitGetToolPosition(p);
    }
    StoreResumePoint(*link_, std::max(0, run.simLinkIndex - 1), true, p[0], p[1], p[2]);
    TellResumeNotStored(*link_);
    GetDlgItem(IDC_RUN_LAUNCH).EnableWindow(true);
    GetDlgItem(IDC_RUN_PAUSE).EnableWindow(false);
    UpdateViewControls();
}

// The view buttons and the rotation, given back once the simulation stands still; the
// material removal keeps them and the zoom off (its picture is neither turned nor zoomed).
void CContSimul::UpdateViewControls()
{
    const bool removal = CurrentRun().displayKind == 2;
    const bool turnable = SimulationPaused && !removal;
    for (unsigned id : {unsigned(IDC_RUN_VIEW_YZ), unsigned(IDC_RUN_VIEW_XZ), unsigned(IDC_RUN_VIEW_XY),
                        unsigned(IDC_RUN_VIEW_ISO), unsigned(IDC_RUN_ROTATION), 1141u})
        GetDlgItem(id).EnableWindow(turnable);
    for (unsigned id : {unsigned(IDC_RUN_ZOOM), 1142u, 1140u})
        GetDlgItem(id).EnableWindow(!removal);
}

// At its end the simulation says so on its bar, full; the next launch shows the percentage.
void CContSimul::ShowSimulationEnd(bool ended)
{
    auto* bar = qobject_cast<QProgressBar*>(progress_.Widget());
    if (bar == nullptr)
        return;
    bar->setFormat(ended ? QString::fromStdString(LoadStringById(kStrSimulationEnded)) : QStringLiteral("%p%"));
    if (ended)
        progress_.SetPos(100);
}

bool CContSimul::WaitsAtItsGate() const
{
    return MachiningLives() && machining_->Gate().Holds();
}

bool CContSimul::MachiningLives() const
{
    return machining_ != nullptr && machining_->Started() && !machining_->Finished();
}

bool CContSimul::PauseRefused() const
{
    const RunState& run = CurrentRun();
    if (run.runKind != 2 && run.runKind != 3)
        return false;
    const bool running = run.running;
    // A window whose run is over closes on the click: that works.
    if (!running && !MachiningLives())
        return false;
    // The run's request word refuses the pause to a run that is stopped or no longer running
    // (waiting between two executions, or ending: its stop, its parking).
    return !running || run.endRequest;
}

void CContSimul::UpdateSuspendButton()
{
    if (Widget() != nullptr)
        GetDlgItem(IDC_RUN_SUSPEND).EnableWindow(!PauseRefused());
}

void CContSimul::OnSuspend()
{
    // A run that is over closes its window; one still ending (its stop, its parking) keeps it
    // open, refuses the pause below and closes it itself once over: closed now, its end would
    // never reach the window and the main view would call the run suspended.
    if (!CurrentRun().running && !MachiningLives()) {
        OnOK();
        return;
    }
    // A stop always wins over a pause: the run's request state takes the pause in one step
    // only from a live run that no stop has ended, whatever its thread does meanwhile.
    if (!CurrentRun().requests.AskPause())
        return;
    // The board streaming is held at once by the thread that owns its line, as for a stop;
    // the run leaves the stream after it. The board takes the hold only while the run has
    // armed it and asked no stop, in one step too. Asked before the wait message, whose
    // window takes its time to come up.
    if (Device().BoardConnected())
        control::board::BoardRequestHold();
    ShowWaitMessageById(525);
}

void CContSimul::OnQuit()
{
    RunState& run = CurrentRun();
    if (run.runKind == 1) {
        run.simLinkIndex = 0;
        run.running = false;
        OnOK();
        return;
    }
    // A machining run that waits (for the cycle's start input, between two executions) is
    // not `running`, yet it is this window's: closing the window ends it as in every other
    // state, and the window closes once the run has.
    if (!run.running && !MachiningLives()) {
        OnOK();
        return;
    }
    // The stop is asked before anything else the click does: the wait message's window takes
    // its time to come up (the longer the busier the machine), and the run must not start
    // another move meanwhile.
    AskTheOperatorsStop(run, Device().BoardConnected());
    // A suspended run whose window opened again and was quit before its start was taken: the
    // stop wins, the run is never taken up again (its readiness check, its way back) and ends
    // from where it waits; the window closes once it has.
    runStartDue_ = false;
    // A pause that took hold before this click waits at the run's gate for "Lancer": the stop
    // reaches it there (a tool change's own wait takes the stop as the change ends).
    if (WaitsAtItsGate() && !(toolChangeThread_.joinable() && !g_toolChangeEnded))
        machining_->Gate().Cancel();
    UpdateSuspendButton();
    ShowWaitMessageById(525);
}

void CContSimul::OnTimer(int id)
{
    // A run that ends after its window closed (a suspended run ended by a new load or the exit,
    // its error box up) may still arm the window's timers: their controls are gone, so they do
    // nothing until the window opens again.
    if (Widget() == nullptr) {
        if (id == 5)
            doorHold_ = false;
        return;
    }
    RunState& run = CurrentRun();
    switch (id) {
    case 1: {
        if (SimulationPaused)
            return;
        UpdateData(true);
        SimulationKit& kit = Kit();
        {
            KitGuard lock(control::sim::KitMutex());
            if (DisplayStyle == 1 && ViewChoice == 0) {
                if (resyncDisplay_.exchange(false)) {
                    kit.KitSimResume();
                    kit.KitRefresh();
                }
                while (run.simLinkIndex < run.simLinkCount && kit.KitSimCutLink(run.simLinkIndex) == 0)
                    ++run.simLinkIndex;
                ++run.simLinkIndex;
                kit.KitSimDrawTool();
            } else {
                while (run.simLinkIndex < run.simLinkCount &&
                       kit.KitSimAdvanceByDistance(run.simLinkIndex, run.simStepDistance) == 0)
                    ++run.simLinkIndex;
                ++run.simLinkIndex;
                kit.KitRedraw(0, 0);
            }
        }
        if (run.simLinkIndex >= run.simLinkCount) {
            GetDlgItem(IDC_RUN_PAUSE).EnableWindow(false);
            GetDlgItem(IDC_RUN_LAUNCH).EnableWindow(ViewChoice == 0);
            SimulationPaused = true;
            run.simLinkIndex = 0;
            run.running = false;
            {
                KitGuard lock(control::sim::KitMutex());
                kit.KitRefresh();
            }
            UpdateViewControls();
            ShowSimulationEnd(true);
        } else {
            progress_.SetPos(ProgressPercent(run.simLinkIndex, run.simLinkCount));
        }
        UpdateData(false);
        if (!SimulationPaused)
            ArmTimer(1, SimulationTimerPeriod(run.simSpeed));
        return;
    }
    case 2: {
        if (MachineWatchOff)
            return;
        bool open = false;
        int error = 0;
        {
            // Never waited for: a streaming start or stop, a move back to the machining
            // position, hold these locks for seconds; the door is looked at on the next tick.
            std::unique_lock<Lock> run(RunLock(), std::try_to_lock);
            const DoorWatchLock machine;
            if (!run.owns_lock() || !machine.Free()) {
                ArmTimer(2, 300);
                return;
            }
            error = CheckMachineDoor(open);
        }
        if (StoppedByTheOperator(error)) {
            ArmTimer(2, 300);
            return;
        }
        if (error != 0) {
            // The watch stops after telling why; a line already told lost stops it quietly.
            if (TellRunError(error))
                ui::MessageBox(LoadStringById(522), LoadStringById(57344), ui::MB_OK);
            return;
        }
        QWidget* area = GetDlgItem(IDC_RUN_SURFACE).Widget();
        if (open && !doorShown_) {
            if (area != nullptr) {
                auto* text = area->findChild<QLabel*>("porte");
                if (text == nullptr) {
                    text = new QLabel(QString::fromStdString(LoadStringById(523)), area);
                    text->setObjectName("porte");
                    text->move(10, 10);
                }
                text->show();
            }
            doorShown_ = true;
        } else if (!open && doorShown_) {
            doorHold_ = true;
            ArmTimer(5, 3000);
            doorShown_ = false;
            if (area != nullptr)
                if (auto* text = area->findChild<QLabel*>("porte"))
                    text->hide();
            Kit().KitBlit();
        }
        ArmTimer(2, 300);
        return;
    }
    case 5:
        doorHold_ = false;
        return;
    case 6: {
        if (ProgressOff)
            return;
        ShowFigures();
        messages_.PostMessage(WM_RUN_UPDATE);
        ArmTimer(6, 2000);
        return;
    }
    default:
        return;
    }
}

// The run's figures from what the machine did: the moves done out of the program's, and the
// time of the moves left at the speeds the machine runs them (blank until it is known).
void CContSimul::ShowFigures()
{
    const RunState& run = CurrentRun();
    std::shared_ptr<const MoveTimes> times;
    {
        std::lock_guard<std::mutex> lock(timesLock_);
        times = times_;
    }
    // Walking toward a resume point, the moves before it are not made.
    const int done = std::max(run.blockCount.load(), run.resumeBlock);
    const int total = times != nullptr && times->Blocks() > 0 ? times->Blocks() : run.simLinkCount;
    progress_.SetPos(ProgressPercent(done, total));
    SetFeedText(DisplayedFeed.load() * run.overrideFactor);
    const int runTotal = std::max(1, Flags().runTotal.load());
    const int runNumber = std::clamp(run.runNumber.load(), 1, runTotal);
    const bool known = times != nullptr && times->Known();
    TimeText = RunTimeText(runNumber, runTotal, known,
                           known ? times->Left(done) + double(runTotal - runNumber) * times->Total() : 0.0);
}

float CContSimul::MachineFeedOf(float programFeed) const
{
    const double max = machineMaxFeed_.load();
    return max > 0 ? float(std::min(double(programFeed), max)) : programFeed;
}

void CContSimul::RefreshFigures()
{
    const int kind = CurrentRun().runKind;
    if (Widget() == nullptr || (kind != 2 && kind != 3) || ProgressOff)
        return;
    ShowFigures();
    UpdateData(false);
}

// A new run's figures: its moves timed apart from the window (a program may be long), shown as
// soon as they are known.
void CContSimul::TimeProgramMoves()
{
    if (timesThread_.joinable())
        timesThread_.join();
    {
        std::lock_guard<std::mutex> lock(timesLock_);
        times_.reset();
    }
    const std::string path = Loaded().machiningFilePath;
    const MoveSpeeds speeds = InstalledMachineSpeeds();
    machineMaxFeed_ = speeds.maxFeed;
    timesThread_ = std::thread([this, path, speeds] {
        std::vector<uint8_t> program;
        if (path.empty() || platform::ReadWholeFile(path, ProgramFileCap, program) != platform::OpenStatus::Ok)
            return;
        auto times = std::make_shared<const MoveTimes>(program.data(), program.size(), speeds);
        {
            std::lock_guard<std::mutex> lock(timesLock_);
            times_ = std::move(times);
        }
        messages_.PostMessage(WM_RUN_UPDATE, 1);
    });
}

void CContSimul::StartDisplay(int depth, int startBlock, int target)
{
    if (displayRunning_.exchange(true))
        return;
    if (displayThread_.joinable())
        displayThread_.join();
    displayThread_ = std::thread([this, depth, startBlock, target] {
        platform::SetCurrentThreadPriority(platform::ThreadPriority::Highest, "affichage");
        RunState& run = CurrentRun();
        {
            // The kit draws into its off-screen image under its lock and hands the picture to
            // the surface, which repaints on the UI thread.
            KitGuard lock(control::sim::KitMutex());
            SimulationKit& kit = Kit();
            if (!cutting_) {
                if (kit.KitSimAdvanceByDistance(target, run.simStepDistance) != 0)
                    kit.KitRedraw(0, 0);
            } else {
                if (resyncDisplay_.exchange(false)) {
                    kit.KitSimResume();
                    kit.KitRedraw(0, 0);
                }
                if (depth == 0) {
                    if (kit.KitSimCutLink(target) != 0)
                        kit.KitSimDrawTool();
                } else {
                    // Inside a non-stop section the machine runs ahead of the blocks sent: the
                    // section's start is cut first, then the rest once the display reached it.
                    bool drawn = false;
                    if (run.displayedBlock < startBlock && kit.KitSimCutLink(startBlock) != 0) {
                        kit.KitSimDrawTool();
                        drawn = true;
                    }
                    if (!drawn && run.displayedBlock >= startBlock && kit.KitSimCutLink(target) != 0)
                        kit.KitBlit();
                }
            }
        }
        run.displayedBlock = target;
        displayRunning_ = false;
    });
}

long CContSimul::OnToolChangeRequest()
{
    RunState& run = CurrentRun();
    // A stop asked since the last record (at the end of a pass): the run ends there, with no
    // move and no question of the change. On this thread, the clicks come before or after it.
    if (run.endRequest) {
        toolChange_ = ToolChange::Missed;
        return 0;
    }
    RunDevice& device = Device();
    const bool board = device.BoardConnected();
    const bool enabled = ToolSlots().IsSelected(run.nextTool);
    const std::string name = ToolSlots().NameOf(run.nextTool);
    bool wanted = true;
    if (run.firstToolPending && enabled) {
        run.firstToolPending = false;
        if (ToolChangerPresent()) {
            wanted = run.nextTool != ToolInSpindleRecord();
        } else if (!board) {
            // The load asked for the first tool; a spindle known to hold another one (left by
            // an earlier run) is changed as for any other tool, never just asked about.
            const bool otherInSpindle = run.currentTool != -1 && run.nextTool != -1 && run.currentTool != run.nextTool;
            wanted = otherInSpindle || device.NcAsksForFirstTool();
            if (wanted && !otherInSpindle && run.resumeBlock <= run.BlockCount()) {
                const std::string text =
                    run.nextSpindleSpeed != run.spindleSpeed
                        ? FormatFields(LoadStringById(526), {std::to_string(run.nextSpindleSpeed),
                                                             std::to_string(run.nextTool), name})
                        : FormatFields(LoadStringById(527), {std::to_string(run.nextTool), name});
                if (ui::MessageBox(text, LoadStringById(503), ui::MB_OKCANCEL | ui::MB_ICONEXCLAMATION) == ui::IDOK) {
                    wanted = false;
                    run.recordClock = Clock::now();
                }
            }
        }
    }
    run.toolEnabled = enabled;
    if (!device.IgnoreToolChanges() && enabled && wanted && run.currentTool != run.nextTool &&
        run.resumeBlock <= run.BlockCount()) {
        const auto deadline = Clock::now() + DisplayWaitLimit;
        while (displayRunning_ && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (displayRunning_)
            run.displayStopRequest = true;
        if (machining_ != nullptr)
            machining_->Gate().Suspend();
        toolChange_ = ToolChange::Started;
        ProgressOff = true;
        MachineWatchOff = false;
        ArmTimer(2, 300);
        if (toolChangeThread_.joinable())
            toolChangeThread_.join();
        g_toolChangeEnded = false;
        toolChangeThread_ = std::thread([this] {
            ToolChangeThreadProc();
            g_toolChangeEnded = true;
        });
    }
    return 0;
}

void CContSimul::MeasureOnDashboard(int& error)
{
    (void)error;
    RunState& run = CurrentRun();
    Show(LoadStringById(529), LoadStringById(57344), ui::MB_OK);
    ShowWaitMessageById(530);
    ResetKitDisplay();
    CloseWaitWindow();
    MachineWatchOff = true;
    bool ok = false;
    // The program's own dashboard unless another was put in its place.
    if (Device().CheckMachineReady())
        RunOnUiThread([&] { ok = DashboardHook() ? DashboardHook()() : TableauBord().DoModal() == ui::IDOK; });
    if (ok) {
        MachineWatchOff = false;
        RunOnUiThread([this] { ArmTimer(2, 300); });
        ShowWaitMessageById(532);
    } else {
        run.endRequest = true;
        // The run ends here: the operator is told so, not left with a window that closes.
        CloseWaitWindow();
        Show(LoadStringById(kStrRunStoppedAtDashboard), LoadStringById(503), ui::MB_OK | ui::MB_ICONEXCLAMATION);
    }
    if (run.runKind != 3)
        RunOnUiThread([this] {
            AttachDrawingSurface();
            KitGuard lock(control::sim::KitMutex());
            Kit().KitSetViewMode(CurrentRun().displayKind == 0 && !Kit().KitHasMachineModel() ? 1 : CurrentRun().displayKind);
            Kit().KitRedraw(0, 0);
        });
}

void CContSimul::ToolChangeThreadProc()
{
    platform::SetCurrentThreadPriority(platform::ThreadPriority::Highest, "changement d'outil");
    // The change's moves between the racks and the part take the operator's pause.
    const control::board::BoardRunThread runThread;
    RunState& run = CurrentRun();
    RunDevice& device = Device();
    const bool board = device.BoardConnected();
    const bool measure = Flags().measureAfterToolChange;
    const std::string name = ToolSlots().NameOf(run.nextTool);
    int error = 0;
    ShowWaitMessageById(501);
    if (!board)
        error = control::pilot::PollUntilDone([&] { return device.PauseProgramStep(); }, false);
    bool notReady = false;
    if (error == 0 && !device.CheckMachineReady())
        notReady = true;
    if (error == 0 && !notReady)
        error = device.GoToToolChangePlace();
    CloseWaitWindow();
    // The operator's stop, or a machine that is not ready, ends the change where it is.
    const auto stopped = [&](int e) { return StoppedByTheOperator(e) || run.endRequest; };
    // Nothing of the change asks a question once the operator has stopped the run (a move
    // that ended without a poll never saw the stop): the stop below goes out instead.
    const auto quit = [&] {
        if (error == 0 && run.endRequest)
            error = control::pilot::kStopAsked;
        return error != 0;
    };
    if (!notReady)
        quit();
    if (notReady) {
        run.endRequest = true;
        Show(LoadStringById(kStrRunStoppedNotReady), LoadStringById(503), ui::MB_OK | ui::MB_ICONEXCLAMATION);
    } else if (error == 0 && ToolChangerPresent()) {
        if (run.nextSpindleSpeed != run.spindleSpeed && !run.spindleRegulation)
            Show(FormatFields(LoadStringById(502), {std::to_string(run.nextSpindleSpeed)}), LoadStringById(503),
                 ui::MB_OK | ui::MB_ICONEXCLAMATION);
        MachineWatchOff = true;
        error = device.ToolChangerChange(run.nextTool);
        if (error == 0)
            toolChange_ = ToolChange::Held;
        MachineWatchOff = false;
        RunOnUiThread([this] { ArmTimer(2, 300); });
        if (error == 0)
            error = device.GoToToolChangePlace();
        if (error == 0 && measure) {
            ShowWaitMessageById(507);
            error = device.ApproachToolSensor();
            if (error == 0) {
                ShowWaitMessageById(509);
                error = device.MeasureTool();
            }
        }
    } else if (error == 0) {
        const std::string text =
            run.nextSpindleSpeed != run.spindleSpeed
                ? FormatFields(LoadStringById(504), {std::to_string(run.nextSpindleSpeed), std::to_string(run.nextTool), name})
                : FormatFields(LoadStringById(505), {std::to_string(run.nextTool), name});
        Show(text, LoadStringById(503), ui::MB_OK | ui::MB_ICONEXCLAMATION);
        // The operator's OK says the tool is in the spindle.
        toolChange_ = ToolChange::Held;
        bool toDashboard = !measure || quit() || !device.ConfirmReady(LoadStringById(506), nullptr, false);
        // A failed approach or measurement sends the operator to the dashboard, after saying
        // why; a stop ("Quitter") goes to the controller at once and ends the change.
        const auto sensorStep = [&](unsigned waitText, const std::function<int()>& step) {
            ShowWaitMessageById(waitText);
            const int e = step();
            CloseWaitWindow();
            if (stopped(e)) {
                error = control::pilot::kStopAsked;
            } else if (e != 0) {
                TellRunError(e);
                toDashboard = true;
            }
        };
        if (!toDashboard && error == 0)
            sensorStep(507, [&] { return device.ApproachToolSensor(); });
        if (!toDashboard && !quit()) {
            bool doorWasOpen = false;
            if (!device.ConfirmReady(LoadStringById(508), &doorWasOpen, true) || doorWasOpen)
                toDashboard = true;
            else
                sensorStep(509, [&] { return device.MeasureTool(); });
        }
        if (toDashboard && !quit())
            MeasureOnDashboard(error);
    }
    // Before the way back: the rest of the run, checked with the origins the change left; one
    // that leaves the travel is told and the operator goes to the dashboard to put it right (or
    // leaves it, which ends the run).
    while (error == 0 && !run.endRequest && toolChange_ == ToolChange::Held && machining_ != nullptr) {
        const std::string refusal = machining_->ResumeRefusal();
        if (refusal.empty())
            break;
        Show(refusal, LoadStringById(57344), ui::MB_OK);
        MeasureOnDashboard(error);
    }
    // "Quitter" during the change: the wait in progress gave up, the machine is stopped now.
    if (StoppedByTheOperator(error) || (run.endRequest && control::pilot::StopRequested())) {
        // The operator's own stop is no fault: nothing is told, unless the stop itself failed.
        const int stop = device.StopMotion();
        if (StoppedByTheOperator(error))
            error = stop;
        run.endRequest = true;
    }
    if (error != 0) {
        TellRunError(error);
        run.endRequest = true;
    }
    if (toolChange_ != ToolChange::Held) {
        // The new tool never reached the spindle: the run keeps the tool the machine holds,
        // which the changer's records tell (none between putting one away and taking the
        // next); without a changer it is still the one before.
        toolChange_ = ToolChange::Missed;
        if (ToolChangerPresent())
            run.currentTool = ToolInSpindleRecord();
        run.endRequest = true;
    }
    CloseWaitWindow();
    messages_.PostMessage(WM_RUN_TOOL_CHANGED);
}

void CContSimul::OnToolChangeDone()
{
    RunState& run = CurrentRun();
    // A change ended while its window was closed (the run suspended in one of its moves, then
    // stopped): the run goes on to its end with no window to show it.
    if (Widget() == nullptr) {
        run.endRequest = true;
        if (machining_ != nullptr)
            machining_->Gate().Resume();
        return;
    }
    RunDevice& device = Device();
    const bool board = device.BoardConnected();
    MachineWatchOff = true;
    int error = 0;
    if (!(board && run.endRequest)) {
        // One readiness check: the resume question's own (the machine checked around it), or
        // the check alone with a changer or a run that ends anyway.
        const bool ending = run.endRequest;
        const bool asked = !ending && !ToolChangerPresent();
        const bool ready = asked ? device.ConfirmReady(LoadStringById(528), nullptr, false) : device.CheckMachineReady();
        if (!ready) {
            // The check said why (or the operator declined): the run stops there, told so when
            // the machine is the reason; the operator's own "Annuler" to the question, or
            // "Quitter" during the check, needs no more words.
            const bool quit = !ending && run.endRequest;
            run.endRequest = true;
            const bool machineNotReady = asked ? device.ReferencesLost() : !ending;
            if (machineNotReady && !quit)
                Show(LoadStringById(kStrRunStoppedNotReady), LoadStringById(503), ui::MB_OK | ui::MB_ICONEXCLAMATION);
        } else {
            if (run.spindleRegulation) {
                error = device.SetSpindleSpeed(run.nextSpindleSpeed);
                if (error == 0)
                    run.spindleSpeed = run.nextSpindleSpeed;
            }
            // The move back is the machining thread's, once it goes on.
            if (!board && error == 0)
                returnDue_ = true;
        }
    }
    if (!board)
        device.RestoreFeed(run.programmedFeed);
    DisplayedFeed = MachineFeedOf(run.programFeed);
    override_.SetPos(100);
    SetDlgItemText(1149, "100%");
    run.overrideFactor = 1.0f;
    // The controller goes on at the 100 % the slider now shows, whatever the slider asked
    // before or during the change (a request still waiting would be sent after the reset).
    if (!board)
        run.feedOverrideRequest = 1.0f;
    run.feedBase = int(DisplayedFeed.load() * (!board && device.NcOverrideAbove100() ? 2 : 1));
    SetFeedText(DisplayedFeed.load());
    UpdateData(false);
    if (error != 0) {
        TellRunError(error);
        // A machine found not ready, or a spindle left at the wrong speed, never cuts on: the
        // run stops at once, never resumed as if the change had gone well.
        run.endRequest = true;
    }
    run.recordClock = Clock::now();
    ProgressOff = false;
    ArmTimer(6, 2000);
    // A change that ended the run leaves it refusing the pause from here.
    UpdateSuspendButton();
    if (machining_ != nullptr)
        machining_->Gate().Resume();
}

}  // namespace rastor
