#pragma once
// The newer board's maintenance windows and the settings behind the parameter password: the
// password prompt, the board console, the board parameters, hand-wheel and parking dialogs,
// the tool changer's dialogs and the board log translation.
#include <array>
#include <memory>
#include <initializer_list>
#include <string>

#include "platform/ui/Dialog.h"

#include "control/app/RastorUi.h"

class QScrollBar;
namespace platform { class Profile; }

namespace rastor {

class CModulePilotageView;

// ---- Parameter password ----
// Asks the password; IDOK only after the right one. Five wrong entries close it as IDCANCEL.
class CMotdePasse : public ui::Dialog {
public:
    CMotdePasse();
    ~CMotdePasse() override;
    void Declare(ui::Form& form) override;
    void OnOK() override;
    std::string m_password;
    int m_failures = 0;
};
// Runs the prompt; true when the caller may go on.
bool AskParameterPassword();

// ---- Board log translation ----
// Asks for a log, translates it into "FichierTraduit.txt" beside it.
void OnTranslateLog();

// ---- Board command console ----
class CDialogueTVK1 : public ui::Dialog {
public:
    CDialogueTVK1();
    ~CDialogueTVK1() override;
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    std::string m_request, m_reply;
    // Whether the console holds the board's line (given back at every close).
    bool m_lineTaken = false;

private:
    void OnSend();
    void OnImmPos();
    void Streaming(int (*call)());
    void OnLoadCircle();
    void OnLoadJumps();
    void ShowConversions(unsigned edit);
    ui::Field TestEdit(ui::Form& form, unsigned id);
    int IntOf(unsigned id) const;
    // Whether each of these fields holds a number, else refused naming it.
    bool Given(std::initializer_list<unsigned> ids);
    // The boxes "X", "Y", "Z" and "Clockwise" open unchecked; the buttons read the boxes.
    std::array<int, 4> boxes_{};
    void GiveLineBack();
};

// ---- Board parameters, hand-wheel, parking ----
class CConfigCN : public ui::Dialog {
public:
    CConfigCN();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
    // The OK's write of the values the window holds: all of them in one replacement of the
    // settings file, so that a kill leaves the old set or the new one. A value left as the
    // window showed it keeps what is stored (a hand-edited "2500 mm" included); one never
    // stored is written as shown. False when the file could not be written.
    bool SaveValues();
    std::array<int, 10> m_checks{};
    std::array<std::string, 26> m_texts{};
    // As the window showed them when it opened.
    std::array<int, 10> m_shownChecks{};
    std::array<std::string, 26> m_shownTexts{};

private:
    bool loading_ = false;   // the boxes are being filled, not clicked
    // The gantry was switched on and the operator chose not to keep the stored factory delta:
    // OK clears it with the window's other values, "Annuler" leaves it.
    bool clearGantryDelta_ = false;
    // Whether value i, as its text stands, is one a machine can run with.
    bool Usable(size_t i) const;
    // The speeds (mm/min) the probe may go at with Z's maximum and steps as the window holds
    // them: from the one sent as a step a second up to Z's maximum. False when they give none.
    bool ProbeSpeedRange(double* slowest, double* fastest) const;
    // The longest travel of an axis the board counts at the steps its values give; 0 for none.
    double TravelMax(int axis) const;
    void OnGantry();
    void OnEncoderTop();
};

class CParamManivelle : public ui::Dialog {
public:
    CParamManivelle();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
    std::array<int, 16> m_values{};
};

class CParamPositions : public ui::Dialog {
public:
    CParamPositions();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
    std::array<int, 2> m_values{};
};

// ---- Tool changer ----
class CChangeurOutils : public ui::Dialog {
public:
    CChangeurOutils();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
    int m_spindleModel = 0;
    int m_changerAxis = 0;
    std::array<int, 7> m_checks{};
    std::array<int, 18> m_values{};
    struct Rack {
        int inService = 0, holdsTool = 0, horizontal = 0;
        int x = 0, y = 0, z = 0, gauge = 0;
    };
    std::array<Rack, 20> m_racks{};
};

class CBroche : public ui::Dialog {
public:
    CBroche();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
    int m_spindleModel = 0;
    int m_max = 0, m_min = 0;
};

class CChangementOutil : public ui::Dialog {
public:
    CChangementOutil();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    int m_tool = 0;

private:
    void OnInstallTool();
    void OnManualConeOpening();
};

// ---- Manual exit from the tool rack ----
// Jogs by hand (buttons or jog keys) until the spindle is out of the tool changer; OK only
// once the changer axis's origin switch is pressed when a horizontal change failed.
class CDeplacement : public ui::Dialog, public JogKeyReceiver {
public:
    CDeplacement();
    ~CDeplacement() override;
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    QWidget* Window() const override { return Widget(); }
    void PressJogKey(unsigned vk) override;
    void ReleaseJogKey(unsigned vk) override;
    // A new position of the XY or Z speed bar (kept within 1..maximum).
    void SetSpeed(bool xy, int value);
    int m_maxSpeedXY = 0, m_maxSpeedZ = 0, m_speedXY = 0, m_speedZ = 0;

private:
    void Jog(unsigned button, bool press);
    void Leave();
    QScrollBar* bars_[2] = {nullptr, nullptr};
    bool jogging_ = false;
};
// Installs the rack-exit dialog as the homing's manual positioning.
void InstallRackExitHook();

// ---- Board maintenance panel ----
class CPupitreTVK1 : public ui::Dialog {
public:
    CPupitreTVK1();
    ~CPupitreTVK1() override;
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    // One tick of the input scan.
    void OnScanTick();
    // The cycles and the lost-step measurement: 0 or the error shown.
    int RunCyclesAndLostSteps();

    int m_cycles = 0;
    double m_hystX = 0, m_hystY = 0, m_hystZ = 0, m_sensorRepeatability = 0;
    int m_spindleOn = 0;
    int m_homingAdjust = 0;
    bool m_stopScan = true;
    std::array<int, 13> m_inputs{};
    // The text of the last lost-step reports (empty: none shown).
    std::string m_lastReport;

private:
    void OnBackAndForth();
    void OnStop();
    void OnHoming();
    void OnSpindleOnOff();
    bool Wait(double seconds);
    void Leave();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool running_ = false;
    bool stopRequested_ = false;
};

// ---- Manual control panel ----
// Mirrors the hand-wheel (newer board) or the control panel (older controls) while the
// operator moves the machine by hand.
class CPupitre : public ui::Dialog {
public:
    CPupitre();
    ~CPupitre() override;
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    // One poll of the machine (timer 1).
    void OnPollTick();
    // The display after a poll: step code, axis mode and axis index as the poll reports them;
    // true when a text changed.
    bool ApplyPoll(int stepCode, int axisMode, int axisIndex);
    // Rastor closes while the panel is open: the exit has stopped the machine and let its line
    // go. The panel ends at once, its polling stopped, without a word to the machine.
    void EndForExit();

    std::string m_axisText = "X", m_stepText = "___", m_axisLetter = "X";
    bool m_stopTimer = true, m_closeRequest = false, m_reinitPending = false;
    int m_spindleState = 0, m_indicator = 0;
    // The jog speeds of the older controls' panel, mm/min (the dashboard's when it opens it).
    float m_jogSpeedXY = 0, m_jogSpeedZ = 0;

private:
    bool Close(int result);
    void ShowPictures();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
// The dashboard's manual panel button.
int OpenManualPanel(float jogSpeedXY = 0, float jogSpeedZ = 0);
// Ends the manual panel OpenManualPanel holds open, if any, as Rastor's close does.
void EndManualPanelForExit();

// The panel button of the dashboard and the maintenance command: the board's panel with the
// board, else the console.
void OpenMaintenancePanel();
// The dashboard's panel buttons open the board's maintenance panel and the manual panel, the
// latter at the dashboard's jog speeds.
void InstallDashboardPanels();

// ---- The main view's commands ----
void OnMachineParametersBoard(CModulePilotageView& view);
void OnToolChangerSettings();
void OnChangeTool();
// The maintenance command (Ctrl then PageUp): the panel with the board, else the console.
void OpenBoardConsole(CModulePilotageView& view);

}  // namespace rastor
