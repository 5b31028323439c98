#pragma once
// Rastor's windows: the application object, the main frame, the main form view, the wait
// window, the model choice and the About box.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "control/app/MachineStartup.h"
#include "platform/ui/App.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Document.h"
#include "platform/ui/Frame.h"
#include "platform/ui/Messages.h"

class QWidget;
class QLineEdit;
class QProgressBar;
class QTimer;

namespace rastor {

// Runs `work` on the UI thread and waits for it (at once when called there).
void RunOnUiThread(const std::function<void()>& work);
// A blocking machine call (a homing, a measurement) made from the UI thread: it runs on a
// thread of its own while the UI thread keeps its windows painted and answering; the windows
// that do not stay live during machine waits take no input meanwhile. Called elsewhere, it
// runs the call at once. The call bounds its own waits.
int CallOffUiThread(const std::function<int()>& call);
// A window whose controls answer while a machine call runs off the UI thread (the run
// window: its "Quitter" stops the call).
void KeepLiveDuringMachineCalls(QWidget* window);
// A machine call made through CallOffUiThread is running: no key, click, wheel or polled panel
// key may start a jog, a move or a run meanwhile (it would go out between the call's own
// commands, and a jog's stop flushes what the controller has queued).
bool MachineCallInProgress();
// Input that arrives in `window` may move the machine: no machine call runs, and the window
// (and its top-level window) takes input. A disabled window may still be the active one under
// a window manager, so its keys reach the application's filters all the same. A null window
// only asks for the first condition.
bool InputMayMoveMachine(const QWidget* window);
// While it lives, the running machine call waits for the operator's own dialog (the manual
// exit from the tool rack before a homing): that dialog's jogs and panel are its commands.
class MachineCallWaitsForOperator {
public:
    MachineCallWaitsForOperator();
    ~MachineCallWaitsForOperator();
    MachineCallWaitsForOperator(const MachineCallWaitsForOperator&) = delete;
    MachineCallWaitsForOperator& operator=(const MachineCallWaitsForOperator&) = delete;

private:
    int held_;
};

// ---- Wait window ----
class CPatientez {
public:
    explicit CPatientez(const std::string& text);
    ~CPatientez();
    void SetText(const std::string& text);
    std::string Text() const;
    // The worker has ended: bar back to 0 and hidden, animation stopped.
    void Finish();
    // Timer 2: one step of the bar, then the timer again for 500 ms.
    void OnTimer(unsigned id);
    void StartProgress();   // shows the bar and starts timer 2
    int ProgressPosition() const;
    bool IsProgressVisible() const;
    bool IsTimerActive() const;
    QWidget* Widget() const { return window_; }

    // Written by workers without the lock; the UI thread only reads them.
    std::atomic<bool> m_busy{false};
    std::atomic<int> m_percent{-1};
    std::atomic<bool> m_finished{false};

private:
    // Placed beside `shown` (a window coming up), else beside the window in front.
    void Place(QWidget* shown = nullptr);
    QWidget* window_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QTimer* timer_ = nullptr;
};

// From any thread.
void ShowWaitMessage(const std::string& text);
void ShowWaitMessageById(unsigned id);
void CloseWaitWindow();
// The wait window while there is one (tests, the loader).
CPatientez* CurrentWaitWindow();
// The message box of an error number (from any thread); the file for texts 320 to 322.
void ShowErrorCode(int n, const std::string& subject = "");

// ---- About ----
class CAPropos : public ui::Dialog {
public:
    std::string text;
    CAPropos();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
};

// ---- Model choice ----
class CChoixMachine : public ui::Dialog {
public:
    CChoixMachine();
    // Runs the dialog; the exit code (6 "Sortir", 2 "Annuler", 7 "autre machine") in the
    // not-detected mode, 0 otherwise.
    int RunModelChoice(bool verifyMode);

    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;

    // The family a strip point shows or chooses (mouse).
    void HoverStrip(int x, int y);
    void ClickStrip(int x, int y);
    void ShowFamily(int family);

    int shownFamily = 0;
    int chosenFamily = 0;
    int exitCode = 0;
    int type = -1;
    int rememberedType12 = 0;
    int rememberedType3 = 0;
    bool verifyMode = false;
    bool verifyNext = false;
    int otherModel = 0;
    std::string modelKey;

private:
    void RememberType();
    void PaintStrip(QWidget* w);
    void PaintModel(QWidget* w);
};

// ---- Document, view, frame, application ----
class CModulePilotageDoc : public ui::Document {};

class CModulePilotageView;

// The main form's controls and members.
class CMainForm : public ui::Dialog {
public:
    explicit CMainForm(CModulePilotageView* view);
    void Declare(ui::Form& form) override;
    int m_runMode = 0;
    double m_stockThickness = 0;
    std::string m_estimatedTime;

private:
    CModulePilotageView* view_;
};

class CModulePilotageView : public ui::View {
public:
    CModulePilotageView();
    ~CModulePilotageView() override;
    QWidget* CreateWidget(QWidget* parent) override;
    void OnInitialUpdate() override;

    CMainForm& Form() { return *form_; }
    int m_installedModel = 0;
    std::string m_titleKey;
    bool m_busy = false;

    // Door, homing and confirmation checks before any motion.
    bool EnsureDoorClosed(bool* userIntervened);
    bool CheckMachineReady(bool* userIntervened);
    bool ConfirmWithReadyCheck(const std::string& question, bool* userIntervened,
                               bool stopAfterIntervention);
    // "Machine": the dashboard.
    void OnMachine();
    // A window this view opened over the machine (the dashboard, the run window) is on the stack
    // with the command that opened it below: a close of the program ends that window, and the
    // command closes the frame once the window's loop has returned.
    bool ModalOverMachineOpen() const { return modalsOverMachine_ > 0; }
    // Held by such a command around the window's loop.
    class ModalOverMachine {
    public:
        explicit ModalOverMachine(CModulePilotageView& view) : view_(view) { ++view_.modalsOverMachine_; }
        ~ModalOverMachine() { --view_.modalsOverMachine_; }
        ModalOverMachine(const ModalOverMachine&) = delete;
        ModalOverMachine& operator=(const ModalOverMachine&) = delete;

    private:
        CModulePilotageView& view_;
    };
    // After such a window's loop: true when the program was closed meanwhile. The machine is then
    // stopped and its line let go; the close goes on once the caller has returned, and the caller
    // touches nothing of the view.
    static bool ClosedWhileModal();
    // Program messages to the view, from any thread; handled on the UI thread once the event
    // loop runs. The handlers of the machine watch and the file loading take them over.
    void PostMessage(unsigned message);
    ui::MessageTarget& Messages() { return messages_; }
    unsigned LastPostedMessage() const { return lastPosted_; }
    // The start-up was abandoned or failed: the program quits with this code.
    int QuitCode() const { return quitCode_; }

private:
    void Quit(int code);
    std::unique_ptr<CMainForm> form_;
    ui::MessageTarget messages_;
    std::atomic<unsigned> lastPosted_{0};
    int quitCode_ = 0;
    int modalsOverMachine_ = 0;
};

class CMainFrame : public ui::MDIFrameWnd {
public:
    CMainFrame();
    bool PreCreateWindow(ui::CreateStruct& cs) override;
    // A command line from a second start; false when the main view is not idle (136).
    bool OnCopyData(const std::string& text);
    // The file of a command line replaces the loaded one: unloaded, then the new one loaded.
    void OnLoadCommandLine(const std::string& text);
    // Lays the drawing area out after the simulation kit started, to 20 pixels inside the
    // frame's right and bottom edges; it then follows the frame's size while no window of the
    // program's own is open above it (they bind the kit to their own surfaces).
    void OnSize(int cx, int cy);
    // The close box, "Quitter" and the exit command: the machine is stopped and its link
    // closed before the program quits (its document never holds changes to refuse it).
    void OnClose() override;

private:
    bool areaLaidOut_ = false;
};

// The hooks the start-up reaches the machine and the user through; the program uses the
// real board library and message boxes, tests put their own.
StartupHooks& DefaultStartupHooks();
void SetStartupHooks(StartupHooks* hooks);
StartupHooks& CurrentStartupHooks();

// A window that takes the jog keys while it is open (the dashboard, the rack-exit dialog):
// one press when a key goes down, one release when it comes up, auto-repeat left out.
class JogKeyReceiver {
public:
    virtual ~JogKeyReceiver() = default;
    virtual QWidget* Window() const = 0;
    virtual void PressJogKey(unsigned vk) = 0;
    virtual void ReleaseJogKey(unsigned vk) = 0;
    // Fields whose keys are the user's typing, not jogs.
    virtual bool IsEditField(QWidget* w) const { (void)w; return false; }
};

// PageUp, PageDown, End, Home and the four arrows.
inline bool IsJogKey(unsigned vk) { return vk >= 0x21 && vk <= 0x28; }

class CModulePilotageApp : public ui::WinApp {
public:
    CModulePilotageApp();
    ~CModulePilotageApp() override;
    static CModulePilotageApp* Get();
    bool InitInstance() override;
    int ExitInstance() override;

    // Parses MachiningFilePath into the main view's run mode.
    void ParseRunCommandLine();
    void OnAppAbout();
    // Jog keys to the dashboard or the rack-exit dialog while one is open.
    bool PreTranslateMessage(const ui::KeyMessage& key) override;
    bool PreTranslateKeyUp(const ui::KeyMessage& key) override;

    CMainFrame* GetMainFrame() const;
    CModulePilotageView* MainView() const { return mainView_; }
    void SetMainView(CModulePilotageView* view) { mainView_ = view; }
    bool HandedOver() const { return handedOver_; }
    int HandOverAnswer() const { return handOverAnswer_; }
    const std::string& DataFolderPath() const { return dataFolder_; }
    std::string SingleInstanceServer() const;

    // The main view is idle and may take a new file.
    bool m_mainViewIdle = false;
    // Set by the dashboard and the rack-exit dialog while they are open.
    JogKeyReceiver* m_dashboard = nullptr;
    JogKeyReceiver* m_rackJog = nullptr;
    std::recursive_mutex m_keyLock;   // held while a jog key is handed over
    std::string MachiningFilePath;
    std::string FileToLoad;

private:
    JogKeyReceiver* JogReceiverOf(QWidget* target) const;
    std::unique_ptr<ui::SingleInstance> instance_;
    CModulePilotageView* mainView_ = nullptr;
    bool handedOver_ = false;
    int handOverAnswer_ = -1;
    std::string dataFolder_;
};

}  // namespace rastor
