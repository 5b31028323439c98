// The application object, the main frame and the main form view of Rastor.
#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "control/app/ControllerLibrary.h"
#include "control/app/DialogLayout.h"
#include "control/app/Globals.h"
#include "control/app/Icons.h"
#include "control/app/Helpers.h"
#include "control/app/BoardPanels.h"
#include "control/app/LoaderUi.h"
#include "control/app/MachineLink.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorStrings.h"
#include "control/app/RastorUi.h"
#include "control/app/RastorVersion.h"
#include "control/app/Readiness.h"
#include "control/app/RunCommandLine.h"
#include "control/app/RunWindow.h"
#include "control/app/LoaderWalk.h"
#include "control/app/SimulationKit.h"
#include "control/app/TableauBord.h"
#include "control/core/BoardConnection.h"
#include "platform/base/FileAccess.h"
#include "control/core/MainConfig.h"
#include "control/core/ParameterFiles.h"
#include "control/core/BoardHandwheel.h"
#include "control/core/BoardHoming.h"
#include "control/core/BoardLibrary.h"
#include "control/core/BoardRun.h"
#include "control/core/BoardMotion.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardState.h"
#include "control/core/Kirv_Pilot/HomingTools.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "platform/base/Paths.h"
#include "platform/serial/PortNames.h"
#include "platform/ui/HelpWindow.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PushControls.h"
#include "platform/ui/Resources.h"

namespace rastor {

namespace {
// "Le guide de l'utilisateur ne peut pas être ouvert."
constexpr unsigned kStrHelpMissing = 1126;


constexpr char kWindowClass[] = "FENETRE_RASTOR";
CModulePilotageApp* g_app = nullptr;

// "Rastor recherche sa carte de commande numérique sur le port série %s." and "... sur les
// ports série %s.", what to do without a machine, the button, and the end of an abandoned search.
constexpr unsigned kStrSearchOnePort = 764;
constexpr unsigned kStrSearchPorts = 765;
constexpr unsigned kStrSearchWithout = 766;
constexpr unsigned kStrGoOnWithoutMachine = 767;
constexpr unsigned kStrSearchAbandoned = 768;
// On the error output: the user's data folder or the single-instance socket cannot be made.
constexpr unsigned kStrNoDataFolder = 769;
constexpr unsigned kStrNoSingleInstance = 770;
// The reductions converted from the former settings could not be stored.
constexpr unsigned kStrReductionsNotStored = 893;

// What the board's search looks for and where: each port with its device.
std::string BoardSearchText()
{
    const std::vector<int> ports = control::board::BoardSearchPorts();
    std::string names;
    for (size_t i = 0; i < ports.size(); ++i) {
        const std::string name = "COM" + std::to_string(ports[i]);
        const std::string device = platform::serial::ResolvePortPath(name);
        names += (i == 0 ? "" : ", ") + name + (device.empty() ? "" : " (" + device + ")");
    }
    return FormatText(LoadStringById(ports.size() == 1 ? kStrSearchOnePort : kStrSearchPorts), names) + "\n\n" +
           LoadStringById(kStrSearchWithout);
}

// The window of a start that searches for its machine: shown at once, it says what is looked
// for and where, and offers to go on without a machine.
class MachineSearchWindow {
public:
    explicit MachineSearchWindow(const std::string& text)
    {
        window_ = new QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
        window_->setObjectName("rechercheMachine");
        window_->setWindowTitle(QString::fromStdString(LoadStringById(57344)));
        window_->setMaximumWidth(640);
        auto* layout = new QVBoxLayout(window_);
        text_ = new QLabel(QString::fromStdString(text), window_);
        text_->setWordWrap(true);
        layout->addWidget(text_);
        auto* button = new QPushButton(QString::fromStdString(LoadStringById(kStrGoOnWithoutMachine)), window_);
        button->setObjectName("sansMachine");
        layout->addWidget(button, 0, Qt::AlignRight);
        QObject::connect(button, &QPushButton::clicked, window_, [this, button] {
            chosen_ = true;
            button->setEnabled(false);
            text_->setText(QString::fromStdString(LoadStringById(kStrSearchAbandoned)));
            control::board::AbandonBoardSearch(true);
        });
        // Kept live while the search runs off the UI thread.
        KeepLiveDuringMachineCalls(window_);
        window_->show();
        window_->raise();
    }
    ~MachineSearchWindow() { delete window_; }
    bool WithoutMachine() const { return chosen_; }

private:
    QWidget* window_ = nullptr;
    QLabel* text_ = nullptr;
    bool chosen_ = false;
};

// ---- The real machine and user behind the start-up ----
class ProgramStartupHooks : public StartupHooks {
public:
    int BindBoardDll(int* step) override { return control::board::BindBoardDll(step); }
    void UnbindBoardDll() override { control::board::UnbindBoardDll(); }
    int ConnectBoard(int* model, bool* linkOpened, bool* boardAnswers) override
    {
        withoutMachine_ = false;
        control::board::AbandonBoardSearch(false);
        if (QCoreApplication::instance() == nullptr || !ui::IsUiThread())
            return control::board::ConnectBoard(model, linkOpened, boardAnswers);
        // The search takes seconds per port that does not answer: the window says so from the
        // start, and the windows stay live meanwhile.
        CloseWaitWindow();
        MachineSearchWindow window(BoardSearchText());
        // The connection's boxes (a firmware update, then the machine to restart) are waited for
        // as before: the UI thread only pumps meanwhile, it holds nothing the search needs.
        auto& show = control::board::BoardApp().showMessage;
        const auto queued = show;
        show = [](const std::string& text, const std::string& title) {
            RunOnUiThread([&] { ui::MessageBox(text, title, ui::MB_OK | ui::MB_ICONEXCLAMATION); });
        };
        const int result =
            CallOffUiThread([&] { return control::board::ConnectBoard(model, linkOpened, boardAnswers); });
        show = queued;
        withoutMachine_ = window.WithoutMachine();
        control::board::AbandonBoardSearch(false);
        return result;
    }
    bool WithoutMachineChosen() override { return withoutMachine_; }
    int PortHeldElsewhere() override { return control::board::BoardPortHeldElsewhere(); }
    int FoundPortNotStored() override { return control::board::BoardFoundPortNotStored(); }
    int RunModelChoice(bool verifyMode) override
    {
        CChoixMachine dlg;
        return dlg.RunModelChoice(verifyMode);
    }
    int Ask(const std::string& text, const std::string& caption, unsigned type) override
    {
        return ui::MessageBox(text, caption, type);
    }
    void ShowErrorCode(int n) override { rastor::ShowErrorCode(n); }
    void ShowWait(const std::string& text) override { ShowWaitMessage(text); }

private:
    bool withoutMachine_ = false;
};
ProgramStartupHooks g_programHooks;
StartupHooks* g_hooks = &g_programHooks;

// ---- Readiness: the older controllers through the locked library interface; the newer
// board through its driver: its door is the power input of the "RUI" word, whose check also
// switches the drives off or marks homing as needed while it is open ----
class ProgramReadinessHooks : public ReadinessHooks {
public:
    int CheckDoor(bool& open) override { return CheckMachineDoor(open); }
    int HomingNeeded(bool& needed) override
    {
        if (Flags().boardConnected)
            return control::board::BoardIsHomingNeeded(&needed);
        std::lock_guard<std::recursive_mutex> guard(control::pilot::NcApiLock());
        // Only the axes the machine has and drives are homed: an absent one (which the Isel
        // initialisation marks unknown with the others) would ask for a homing at every check.
        needed = control::pilot::CheckAllAxesHomed() != 0;
        return 0;
    }
    int HomeMachine() override
    {
        // Never on the UI thread: the run window's "Quitter" must stay live during the homing.
        return CallOffUiThread([] {
            if (Flags().boardConnected)
                return control::board::HomeMachine(false, 0.0f);
            const int rc = control::pilot::PollUntilDone([] { return control::pilot::NcApiHomeMachine(); });
            if (!StoppedByTheOperator(rc))
                return rc;
            // "Quitter" during the homing: the wait gave up, the controller is stopped now. The
            // axes not homed yet stay so.
            std::lock_guard<std::recursive_mutex> guard(control::pilot::NcApiLock());
            control::pilot::ClearStopRequest();
            const int stop = control::pilot::NcApiStopJog();
            // The next homing starts again from its first axis (Z), never midway.
            control::pilot::NcHomeMachineStep(true);
            return stop != 0 ? stop : rc;
        });
    }
    void AdoptHomePosition() override {}
    int Ask(const std::string& text, const std::string& caption, unsigned type) override
    {
        int answer = 0;
        RunOnUiThread([&] { answer = ui::MessageBox(text, caption, type); });
        return answer;
    }
    void ShowErrorCode(int n) override { rastor::ShowErrorCode(n); }
    void ShowWait(const std::string& text) override { ShowWaitMessage(text); }
    void CloseWait() override { CloseWaitWindow(); }
    void Pause(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    bool StartStopActive() override
    {
        platform::Profile profile("Rastor");
        return profile.GetInt("Preferences\\ModeUsinage", "StartStopActif", 0) != 0;
    }
};

// The frame's size changes reach CMainFrame::OnSize.
class SizeFilter : public QObject {
public:
    explicit SizeFilter(CMainFrame* frame) : frame_(frame) {}
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Resize) {
            auto* w = static_cast<QWidget*>(o);
            frame_->OnSize(w->width(), w->height());
        }
        return false;
    }

private:
    CMainFrame* frame_;
};

void RegisterRastorResources()
{
    ui::RegisterMenu(MainMenuResource());
    ui::MenuResource wait;
    wait.id = 316;
    wait.items = {ui::MenuItem::Popup("Patientez...", {ui::MenuItem::Command(ID_WAIT_ITEM, "Patientez...")})};
    ui::RegisterMenu(wait);
    // F1 opens the program's page of the guide, as "Rubriques de l'aide" does.
    ui::AcceleratorResource keys;
    keys.id = IDR_MAINFRAME;
    keys.entries = {{ui::VK_F1, 0, ui::ID_HELP}};
    ui::RegisterAccelerators(std::move(keys));
}

// The guide's page of the program in the help window, or a French message when the guide is
// not installed.
void ShowRastorHelp()
{
    if (!ui::ShowHelpPage(platform::RootFolder(), "rastor.html"))
        ui::AfxMessageBox(LoadStringById(kStrHelpMissing), ui::MB_OK | ui::MB_ICONEXCLAMATION);
}

// Steps of the controller library: called again while they answer 600, within one bound.
int Repeat600(const std::function<int()>& step)
{
    return control::pilot::PollUntilDone(step, false);
}

}  // namespace

StartupHooks& DefaultStartupHooks() { return g_programHooks; }
void SetStartupHooks(StartupHooks* hooks) { g_hooks = hooks != nullptr ? hooks : &g_programHooks; }
StartupHooks& CurrentStartupHooks() { return *g_hooks; }

// ---- Main form ----

CMainForm::CMainForm(CModulePilotageView* view) : ui::Dialog(IDD_MAIN_FORM, "Pas de fichier."), view_(view) {}

void CMainForm::Declare(ui::Form& form)
{
    form.Group("Mode");
    form.Radio(IDC_RUN_MACHINING, m_runMode, {"Usinage", "Usinage et simulation", "Simulation"})
        .Columns(3);
    form.EndGroup();
    form.Group("Usinage");
    form.Button(IDC_LOAD, "&Charger");
    form.Button(IDC_START_RUN, "Lancer l'usinage");
    form.Button(IDC_STOP_RUN, "Arret d'usinage");
    form.EndGroup();
    form.Group("Tableaux de bord ");
    form.Button(IDC_MACHINE, "Machine");
    form.Button(IDC_SIMULATOR, "Simulateur");
    form.EndGroup();
    form.Group("Origine piece en z");
    form.Edit(IDC_STOCK, m_stockThickness).Label("Ep. Brut (pour POP Z)");
    form.Button(IDC_TOOL_MEASURE, "Approche et mesure d'outil");
    form.EndGroup();
    form.Group("Temps d'usinage estimé");
    form.Edit(IDC_ESTIMATED_TIME, m_estimatedTime).Disabled();
    form.EndGroup();
    form.Static(IDC_DRAWING_AREA, "");
    form.Button(IDC_QUIT, "&Quitter");
    form.Buttons({});
    OnCommand(IDC_MACHINE, [this] { view_->OnMachine(); });
    OnCommand(IDC_QUIT, [] {
        if (CModulePilotageApp* app = CModulePilotageApp::Get(); app && app->GetMainFrame())
            app->GetMainFrame()->OnClose();
    });
}

// ---- Main view ----

CModulePilotageView::CModulePilotageView() : form_(std::make_unique<CMainForm>(this))
{
    // The connection message connects the machine and loads the command line's file; the
    // simulation-only start has nothing to load until the run window takes it over. A message
    // posted to a view that is gone is dropped with it.
    messages_.OnMessage(WM_MACHINE_CONNECT, [this](uintptr_t, intptr_t) {
        OnMachineConnect(*this);
        return 0L;
    });
    messages_.OnMessage(WM_SIMULATION_ONLY_START, [](uintptr_t, intptr_t) { return 0L; });
}

CModulePilotageView::~CModulePilotageView()
{
    UnwireMainViewCommands(*this);
    if (g_app != nullptr && g_app->MainView() == this)
        g_app->SetMainView(nullptr);
}

QWidget* CModulePilotageView::CreateWidget(QWidget* parent)
{
    form_->EnsureWindow(parent);
    QWidget* w = form_->Widget();
    // The form is the view itself: a child of the frame, not a window of its own.
    if (w != nullptr)
        w->setParent(parent, Qt::Widget);
    if (QWidget* area = form_->GetDlgItem(IDC_DRAWING_AREA).Widget()) {
        area->setMinimumSize(200, 150);
        // The controls in a column on the left, the drawing beside them: the first layout
        // stretches it to the frame's right and bottom.
        TakeFormRow(w, area);
        QWidget* column = nullptr;
        if (QHBoxLayout* row = MoveFormIntoLeftColumn(w, &column)) {
            column->setFixedWidth(380);
            row->addWidget(area, 1, Qt::AlignLeft | Qt::AlignTop);
        }
    }
    return w;
}

void CModulePilotageView::PostMessage(unsigned message)
{
    lastPosted_ = message;
    messages_.PostMessage(message);
}

void CModulePilotageView::Quit(int code) { quitCode_ = code; }

void CModulePilotageView::OnInitialUpdate()
{
    ui::View::OnInitialUpdate();
    CModulePilotageApp* app = CModulePilotageApp::Get();
    if (app != nullptr) {
        app->m_mainViewIdle = true;
        app->SetMainView(this);
    }
    // The machine's exchanges keep their timing before the desktop's work, where the system
    // lets a user raise it (it seldom does, and the user can do nothing about it: not told).
    (void)::setpriority(PRIO_PROCESS, 0, -10);
    platform::Profile profile("Rastor");
    StartFlags& flags = Flags();
    flags.runTotal = ComputeRunTotal(profile);
    ShowWaitMessageById(544);
    ToolSlots().Reset();
    WireMainViewCommands(*this);
    if (app != nullptr)
        app->ParseRunCommandLine();
    const std::string folder = app != nullptr ? app->DataFolderPath() : DataFolder();
    int pendingError = 0;
    if (form_->m_runMode == RunSimulationOnly) {
        flags.noMachine = true;
        flags.simulationOnly = true;
        control::board::BoardApp().simulationOnly = true;
        if (app != nullptr && app->GetMainFrame() != nullptr)
            app->GetMainFrame()->ShowWindow(ui::SW_SHOWMINIMIZED);
        PostMessage(WM_SIMULATION_ONLY_START);
    } else {
        const MachineStartupResult r = StartMachine(profile, CurrentStartupHooks(), folder);
        m_installedModel = r.installedModel;
        flags.noMachine = r.noMachine;
        flags.boardConnected = r.boardConnected;
        // The board driver sends nothing, and reports nothing done, while this is clear: it is
        // the same fact as the program's flag, kept for the driver's operations.
        control::board::BoardState().connected = r.boardConnected;
        if (r.abandoned) {
            CloseWaitWindow();
            Quit(1);
            return;
        }
        flags.newerBoardModel = r.newerBoardModel;
        m_titleKey = r.title;
        if (app != nullptr && app->GetMainFrame() != nullptr)
            app->GetMainFrame()->SetWindowText(m_titleKey);
    }

    pendingError = Repeat600([] { return control::pilot::NcApiInitialise("Test.pcb"); });
    if (pendingError != 0 && (flags.noMachine || flags.boardConnected)) {
        // Without a machine, or with the newer board (which has its own driver), the
        // controller library drives nothing: its missing set-up is expected, and not told.
        pendingError = 0;
    } else if (pendingError == 0 && !flags.newerBoardModel) {
        pendingError = Repeat600([] { return control::pilot::NcApiSetStockThickness(0); });
    }
    // A tool is measured after each tool change when a length sensor is there to do it.
    if (flags.newerBoardModel) {
        float zTravel = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(control::board::BoardLock());
            zTravel = control::board::BoardState().travel[2];
        }
        flags.measureAfterToolChange =
            zTravel != 0.0f && profile.GetInt("Preferences\\ParamTVK1", "Capteur", 1) != 0;
    } else if (!flags.noMachine) {
        std::lock_guard<std::recursive_mutex> lock(control::pilot::NcApiLock());
        const auto& cfg = control::pilot::Nc().cfg;
        const control::SprayCycle spray = control::SprayCycleOf(control::GetSpraySettings(cfg.machine));
        flags.sprayAvailable = !flags.boardConnected && pendingError == 0 && spray.available;
        flags.sprayInterval = spray.interval;
        flags.sprayDuration = spray.duration;
        const control::MeasuringSettings sensor = control::GetMeasuringSettings(cfg.machining);
        flags.measureAfterToolChange = (sensor.options & control::kMeasureToolSensor) != 0 &&
                                       (control::ControllerFamily(cfg.machine.controllerType) == 1 ||
                                        sensor.toolSensorInput != 0);
    }
    if (pendingError == 0 && flags.boardConnected)
        pendingError = control::board::BoardSetStockThickness(0);
    if (pendingError == 0) {
        const bool white = (control::pilot::Nc().cfg.options.options & (1u << 12)) != 0;
        const int c = white ? 255 : 0;
        Kit().KitInit(c, c, c, 20, "Simulation\\Ostrel.dat");
        flags.firstLayoutPending = true;
        form_->m_stockThickness = 0;
    }
    // The pictures of the run modes and the commands.
    const std::pair<unsigned, unsigned> pictures[] = {
        {IDC_RUN_MACHINING, kIconMachine},
        {IDC_RUN_MACHINING + 1, kIconMachiningAndSimulation},
        {IDC_RUN_MACHINING + 2, kIconSimulation},
        {IDC_MACHINE, kIconMachine},
        {IDC_SIMULATOR, kIconSimulation},
        {IDC_LOAD, kIconLoad},
        {IDC_TOOL_MEASURE, kIconToolMeasure},
        {IDC_START_RUN, kBitmapStartRun},
        {IDC_STOP_RUN, kBitmapStopRun},
        {IDC_QUIT, kBitmapQuit},
    };
    for (const auto& [control, picture] : pictures)
        ui::Button(form_->GetDlgItem(control).Widget()).SetIcon(picture);
    // The picture takes the caption's place: the tip, the string of the control's id, says what
    // the button does.
    ui::SetToolTipsById(form_->Widget(),
                        {IDC_LOAD, IDC_QUIT, IDC_STOP_RUN, IDC_RUN_MACHINING, IDC_RUN_MACHINING + 1,
                         IDC_RUN_MACHINING + 2, IDC_MACHINE, IDC_SIMULATOR, IDC_START_RUN, IDC_TOOL_MEASURE},
                        [](unsigned id) { return LoadStringById(id); });
    if (app != nullptr && app->GetMainFrame() != nullptr)
        app->GetMainFrame()->SetIcon(kIconMachine);
    if (pendingError != 0) {
        CloseWaitWindow();
        // A machine file the library refused is named, so that the user knows what to mend.
        if (const std::string named = ControllerConfigurationError(); !named.empty())
            ui::MessageBox(named, "", ui::MB_OK | ui::MB_ICONERROR);
        else if (pendingError != -1)
            rastor::ShowErrorCode(pendingError);
        Quit(1);
        return;
    }
    // A configuration read whole but not written back starts all the same: told once.
    if (const std::string notice = TakeControllerConfigurationNotice(); !notice.empty()) {
        CloseWaitWindow();
        ui::MessageBox(notice, "", ui::MB_OK | ui::MB_ICONEXCLAMATION);
    }
    // The simulator's dashboard is not offered yet: greyed rather than silent.
    for (unsigned id : {unsigned(IDC_STOP_RUN), unsigned(IDC_START_RUN), unsigned(IDC_LOAD),
                        unsigned(IDC_MACHINE), unsigned(IDC_TOOL_MEASURE), unsigned(IDC_SIMULATOR)})
        form_->GetDlgItem(id).EnableWindow(false);
    Kit().KitDisplayMode(0);
    form_->UpdateData(false);
    if (form_->m_runMode != RunSimulationOnly) {
        PostMessage(WM_MACHINE_CONNECT);
        if (!flags.noMachine && !flags.boardConnected)
            ShowWaitMessageById(547);
    }
}

// "Machine": the dashboard, while the main window waits minimised.
void CModulePilotageView::OnMachine()
{
    m_busy = true;
    Kit().KitBlit();
    CModulePilotageApp* app = CModulePilotageApp::Get();
    CMainFrame* frame = app != nullptr ? app->GetMainFrame() : nullptr;
    if (rastor::CheckMachineReady(DashboardReadiness(), nullptr)) {
        // No file is taken over while the machine is driven by hand.
        if (app != nullptr)
            app->m_mainViewIdle = false;
        if (frame != nullptr)
            frame->ShowWindow(ui::SW_SHOWMINIMIZED);
        {
            ModalOverMachine open(*this);
            TableauBord().DoModal();
        }
        if (ClosedWhileModal()) {
            m_busy = false;
            return;
        }
        float thickness = 0;
        const int error = CurrentManualMachine().GetStockThickness(thickness);
        if (error == 0)
            form_->m_stockThickness = thickness;
        form_->UpdateData(false);
        m_busy = false;
        ShowWaitMessageById(551);
        QWidget* area = form_->GetDlgItem(IDC_DRAWING_AREA).Widget();
        if (area != nullptr)
            Kit().KitAttachWindow(area, area->width(), area->height(), 1);
        Kit().KitRedraw(0, 0);
        if (frame != nullptr)
            frame->ShowWindow(ui::SW_SHOWMAXIMIZED);
        if (error != 0)
            rastor::ShowErrorCode(error);
        if (app != nullptr)
            app->m_mainViewIdle = true;
    } else {
        m_busy = false;
    }
    ArmMachineWatch(*this);
    CloseWaitWindow();
}

bool CModulePilotageView::EnsureDoorClosed(bool* userIntervened)
{
    ProgramReadinessHooks hooks;
    return rastor::EnsureDoorClosed(hooks, userIntervened);
}

bool CModulePilotageView::CheckMachineReady(bool* userIntervened)
{
    ProgramReadinessHooks hooks;
    return rastor::CheckMachineReady(hooks, userIntervened);
}

bool CModulePilotageView::ConfirmWithReadyCheck(const std::string& question, bool* userIntervened,
                                                bool stopAfterIntervention)
{
    ProgramReadinessHooks hooks;
    return rastor::ConfirmWithReadyCheck(hooks, question, userIntervened, stopAfterIntervention);
}

// ---- Main frame ----

CMainFrame::CMainFrame() = default;

bool CMainFrame::PreCreateWindow(ui::CreateStruct& cs)
{
    cs.className = kWindowClass;
    return ui::MDIFrameWnd::PreCreateWindow(cs);
}

bool CMainFrame::OnCopyData(const std::string& text)
{
    CModulePilotageApp* app = CModulePilotageApp::Get();
    QWidget* w = Widget();
    if (app == nullptr || app->MainView() == nullptr || !MainViewTakesNewFile(*app->MainView())) {
        // The answer goes back first; the message waits for the event loop.
        if (w != nullptr)
            QTimer::singleShot(0, w, [] { ui::AfxMessageBox(136, ui::MB_OK); });
        return false;
    }
    // The second start gets its answer at once; the load runs from the event loop.
    if (w != nullptr)
        QTimer::singleShot(0, w, [this, text] { OnLoadCommandLine(text); });
    else
        OnLoadCommandLine(text);
    return true;
}

void CMainFrame::OnLoadCommandLine(const std::string& text)
{
    CModulePilotageApp* app = CModulePilotageApp::Get();
    CModulePilotageView* view = app != nullptr ? app->MainView() : nullptr;
    // Something may have opened over the view since the file was accepted.
    if (view == nullptr || !MainViewTakesNewFile(*view)) {
        ui::AfxMessageBox(136, ui::MB_OK);
        return;
    }
    BringToFront();
    OnStopAndUnload(*view);
    app->MachiningFilePath = text;
    app->ParseRunCommandLine();
    LoadMachiningFile(*view, true);
}

namespace {
// A window of the program's own that holds the frame's size changes back: once it is hidden,
// the drawing takes the frame's size as it then is.
class FrameFollower : public QObject {
public:
    FrameFollower(QWidget* modal, CMainFrame* frame) : QObject(modal), frame_(frame)
    {
        setObjectName("suiviCadre");
        modal->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Hide) {
            QTimer::singleShot(0, qApp, [frame = frame_] {
                CModulePilotageApp* app = CModulePilotageApp::Get();
                if (app != nullptr && app->GetMainFrame() == frame && frame->Widget() != nullptr)
                    frame->OnSize(frame->Widget()->width(), frame->Widget()->height());
            });
            deleteLater();
        }
        return false;
    }

private:
    CMainFrame* frame_;
};
}  // namespace

void CMainFrame::OnSize(int cx, int cy)
{
    const bool first = Flags().firstLayoutPending.exchange(false);
    QWidget* modal = QApplication::activeModalWidget();
    if (!first && areaLaidOut_ && modal != nullptr) {
        if (modal->findChild<FrameFollower*>("suiviCadre", Qt::FindDirectChildrenOnly) == nullptr)
            new FrameFollower(modal, this);
        return;
    }
    if (!first && !areaLaidOut_)
        return;
    CModulePilotageApp* app = CModulePilotageApp::Get();
    if (app == nullptr || app->MainView() == nullptr)
        return;
    QWidget* area = app->MainView()->Form().GetDlgItem(IDC_DRAWING_AREA).Widget();
    QWidget* frame = Widget();
    if (area == nullptr || frame == nullptr)
        return;
    // The column beside the drawing laid out first, so that the drawing starts where it ends.
    for (QWidget* w = area->parentWidget(); w != nullptr; w = w == frame ? nullptr : w->parentWidget())
        if (w->layout() != nullptr)
            w->layout()->activate();
    const QPoint topLeft = area->mapTo(frame, QPoint(0, 0));
    const int width = cx - topLeft.x() - 20;
    const int height = cy - topLeft.y() - 20;
    const QSize size(width > 0 ? width : 1, height > 0 ? height : 1);
    if (!first && area->size() == size)
        return;
    areaLaidOut_ = true;
    area->setFixedSize(size);
    Kit().KitAttachWindow(area, area->width(), area->height(), 1);
    Kit().ViewFitAll(0, 0);
    Kit().KitRedraw(0, 0);
}

namespace {
// A run still going (suspended, its window closed) ends first, on a line still open: its own
// stop raises Z and stops the spindle, instead of meeting a closed line and reporting errors
// that are only the exit's. Every way of closing the program comes here: the run ends as the
// operator's stop.
void EndRunThenStopMachine()
{
    if (Loaded().running && MachineCallInProgress()) {
        // The dashboard's machine call over the suspended run (its homing, its measurement) is
        // stopped before the run ends: the run's stop would otherwise make a homing about to
        // begin one no stop ends, and the run's own end would wait behind it for the board; on
        // the older controllers the move the call had under way would run to its end.
        if (Flags().boardConnected) {
            control::board::BoardNoteClosing(true);
            control::board::BoardRequestStop();
        } else {
            StopOlderControllersCallAtExit();
        }
    }
    if (Loaded().running)
        RunWindow().EndRun(true);
    StopMachineAtExit();
}
}  // namespace

bool CModulePilotageView::ClosedWhileModal()
{
    // Nothing more is read from the machine here: its line is closed.
    if (!MachineLineReleased())
        return false;
    QTimer::singleShot(0, qApp, [] { QuitProgram(); });
    return true;
}

void CMainFrame::OnClose()
{
    EndRunThenStopMachine();
    // The machine is stopped; a window over it (the dashboard and a machine call it waits for,
    // the run window) is still on the stack below this close: it ends first, and the main
    // view's command that opened it closes the frame once it has returned, never from under it.
    if (CModulePilotageApp* app = CModulePilotageApp::Get(); app != nullptr && app->MainView() != nullptr &&
                                                             app->MainView()->ModalOverMachineOpen()) {
        TableauBord().EndForExit();
        RunWindow().EndForExit();
        return;
    }
    ui::MDIFrameWnd::OnClose();
}

// ---- Application ----

CModulePilotageApp::CModulePilotageApp() : ui::WinApp("Rastor") { g_app = this; }

CModulePilotageApp::~CModulePilotageApp()
{
    if (g_app == this)
        g_app = nullptr;
}

CModulePilotageApp* CModulePilotageApp::Get() { return g_app; }

CMainFrame* CModulePilotageApp::GetMainFrame() const
{
    return dynamic_cast<CMainFrame*>(GetMainWnd());
}

std::string CModulePilotageApp::SingleInstanceServer() const
{
    return instance_ ? instance_->ServerName() : std::string();
}

void CModulePilotageApp::ParseRunCommandLine()
{
    if (mainView_ == nullptr)
        return;
    const RunCommand command = rastor::ParseRunCommandLine(MachiningFilePath);
    mainView_->Form().m_runMode = command.runMode;
    if (command.fileOnCommandLine) {
        Flags().fileOnCommandLine = true;
        FileToLoad = command.file;
    }
}

JogKeyReceiver* CModulePilotageApp::JogReceiverOf(QWidget* target) const
{
    // While it is open the rack-exit dialog takes the jog keys as the dashboard does.
    for (JogKeyReceiver* r : {m_dashboard, m_rackJog}) {
        if (r == nullptr || target == nullptr)
            continue;
        QWidget* w = r->Window();
        if (w != nullptr && (w == target || w->isAncestorOf(target)))
            return r->IsEditField(target) ? nullptr : r;
    }
    return nullptr;
}

bool CModulePilotageApp::PreTranslateMessage(const ui::KeyMessage& key)
{
    // Ctrl let go, then PageUp over the main view: the board's maintenance.
    const bool ctrlReleased = Flags().ctrlReleased.exchange(false);
    if (key.vk == 0x21 && ctrlReleased && mainView_ != nullptr && mainView_->Form().Widget() != nullptr &&
        key.target.Widget() != nullptr &&
        (key.target.Widget() == mainView_->Form().Widget() ||
         mainView_->Form().Widget()->isAncestorOf(key.target.Widget()))) {
        OpenBoardConsole(*mainView_);
        return true;
    }
    if (!IsJogKey(key.vk))
        return false;
    JogKeyReceiver* r = JogReceiverOf(key.target.Widget());
    if (r == nullptr)
        return false;
    // A disabled window, or one open while a machine call runs, takes the key and moves nothing.
    if (!InputMayMoveMachine(r->Window()))
        return true;
    std::lock_guard<std::recursive_mutex> lock(m_keyLock);
    // One press per hold: the auto-repeat of a held key is not a new jog.
    if (!Flags().jogKeyDown.exchange(true))
        r->PressJogKey(key.vk);
    return true;
}

bool CModulePilotageApp::PreTranslateKeyUp(const ui::KeyMessage& key)
{
    if (key.vk == 0x11 && !key.repeat) {
        Flags().ctrlReleased = true;
        return false;
    }
    if (!IsJogKey(key.vk))
        return false;
    JogKeyReceiver* r = JogReceiverOf(key.target.Widget());
    if (r == nullptr)
        return false;
    // The releases between auto-repeated presses do not end the jog.
    if (key.repeat)
        return true;
    std::lock_guard<std::recursive_mutex> lock(m_keyLock);
    r->ReleaseJogKey(key.vk);
    Flags().jogKeyDown = false;
    return true;
}

void CModulePilotageApp::OnAppAbout()
{
    CAPropos dlg;
    dlg.DoModal();
}

bool CModulePilotageApp::InitInstance()
{
    RegisterRastorStrings();
    RegisterRastorVersion();
    ui::RegisterFrameworkStrings();
    RegisterRastorResources();
    RegisterRastorIcons();
    const std::string commandLine = CommandLineTail();

    instance_ = std::make_unique<ui::SingleInstance>(kWindowClass);
    if (instance_->HandOver(commandLine)) {
        handedOver_ = true;
        handOverAnswer_ = instance_->LastAnswer();
        instance_.reset();
        SetExitCode(0);
        return false;
    }

    SetRegistryKey("ostrevia\\Zephan");
    dataFolder_ = PrepareDataFolder(ShippedDataFolder());
    if (dataFolder_.empty())
        std::fprintf(stderr, "%s\n", LoadStringById(kStrNoDataFolder).c_str());
    else {  // temporaries of writes killed in an earlier run, unless their writer still runs
        platform::RemoveStaleTemporaries(dataFolder_);
        RemoveUnfinishedLoadFiles(dataFolder_);
    }
    // The controller library reads its machine from the data folder; the newer board's
    // driver logs there, shows its messages in boxes and gets its operation layers.
    InstallControllerLibrary(dataFolder_);
    control::board::InstallBoardOperationLayers();
    // The hand-wheel's re-arming after a limit is told in the program's wait window.
    control::board::BoardHandwheelWaitWindow().show = [](const std::string&) { ShowWaitMessageById(622); };
    control::board::BoardHandwheelWaitWindow().close = [] { CloseWaitWindow(); };
    control::board::BoardApplication& board = control::board::BoardApp();
    board.logFolder = dataFolder_;
    // The driver may hold the board's lock while it reports: a box for a driver thread is
    // queued to the UI thread rather than waited for, so the UI thread is never awaited by a
    // thread it may itself be waiting on.
    board.showMessage = [](const std::string& text, const std::string& title) {
        auto show = [text, title] { ui::MessageBox(text, title, ui::MB_OK | ui::MB_ICONEXCLAMATION); };
        if (ui::IsUiThread())
            show();
        else
            QMetaObject::invokeMethod(qApp, show, Qt::QueuedConnection);
    };
    mainView_ = nullptr;
    m_mainViewIdle = false;

    AddDocTemplate(std::make_unique<ui::DocTemplate>(
        IDR_MAINFRAME, [] { return std::make_unique<CModulePilotageDoc>(); },
        [] { return std::make_unique<ui::MDIChildWnd>(); },
        [] { return std::make_unique<CModulePilotageView>(); }));
    OnCommand(ui::ID_APP_ABOUT, [this] { OnAppAbout(); });
    // "Rubriques de l'aide" and F1: the guide's page of the program, below the suite's root.
    OnCommand(ui::ID_HELP_INDEX, [] { ShowRastorHelp(); });
    OnCommand(ui::ID_HELP, [] { ShowRastorHelp(); });
    OnCommand(ui::ID_APP_EXIT, [this] {
        if (GetMainFrame() != nullptr)
            GetMainFrame()->OnClose();
    });

    auto frame = std::make_unique<CMainFrame>();
    CMainFrame* main = frame.get();
    if (!main->LoadFrame(IDR_MAINFRAME, 0x008A0000))
        return false;
    SetMainWnd(frame.release());
    // Rastor's close stops the machine first, whatever window is open over the frame: the
    // window manager's close box is taken even while a modal window (the run window, the
    // dashboard) blocks the frame, never dropped with the run going on.
    main->TakeCloseBoxWhenBlocked();
    if (QWidget* w = main->Widget())
        w->installEventFilter(new SizeFilter(main));
    if (!instance_->Listen([main](const std::string& text) { return main->OnCopyData(text); }) &&
        instance_->IsUsable())
        std::fprintf(stderr, "%s\n", LoadStringById(kStrNoSingleInstance).c_str());

    MachiningFilePath = commandLine;
    OnFileNew();
    if (mainView_ == nullptr || mainView_->QuitCode() != 0) {
        CloseWaitWindow();
        SetExitCode(mainView_ != nullptr ? mainView_->QuitCode() : 1);
        return false;
    }
    // One form fills the frame, as the view of a single-document frame: no title of its own,
    // no caption buttons and no system menu, so that it cannot be closed, shrunk or moved.
    for (ui::MDIChildWnd* child : main->Children()) {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(child->Widget())) {
            sub->setSystemMenu(nullptr);
            sub->setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint);
        }
        child->MDIMaximize();
        child->SetWindowText("");
    }

    platform::Profile& profile = GetProfile();
    if (profile.GetString("Settings", "Version", "") != "Nano") {
        // The converted reductions and the mark that they were converted are one replacement:
        // a start killed here converts them again at the next one, never loses them.
        platform::Profile::Batch migration;
        for (const char* axis : {"X", "Y", "Z"}) {
            const int reduction = profile.GetInt("Preferences\\ParamTVK1", std::string("Reduc") + axis, 1);
            migration.Int("Preferences\\ParamTVK1", std::string("ReducNano") + axis, reduction * 1000000);
        }
        migration.String("Settings", "Version", "Nano");
        // Not stored, nothing of this session has read the converted reductions (the board took
        // its values before): told, and the mark not taken, so the next start converts again.
        if (!profile.Write(migration))
            ui::MessageBox(NotStoredText(profile.FilePath(), LoadStringById(kStrReductionsNotStored)), "",
                           ui::MB_OK | ui::MB_ICONERROR);
    }
    if (!Flags().simulationOnly)
        main->ShowWindow(ui::SW_SHOWMAXIMIZED);
    main->DragAcceptFiles(true);
    main->UpdateCommandUI();
    // The title is the machine's, never the document's.
    main->SetWindowText(mainView_->m_titleKey);
    return true;
}

int CModulePilotageApp::ExitInstance()
{
    // However the program ends (not only by the frame's close), no run is left going and no
    // controller is left running on a link nobody listens to.
    EndRunThenStopMachine();
    CloseWaitWindow();
    Kit().KitShutdown();
    return ui::WinApp::ExitInstance();
}

}  // namespace rastor
