// The newer board's maintenance panel: the input scan, back-and-forth runs, the cycles with the
// lost-step measurement against the origin switches, homing, spindle, and the doors to the
// board parameters, the console and the log translation.
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <thread>

#include "control/app/BoardPanelIds.h"
#include "control/app/BoardPanels.h"
#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/LoaderUi.h"
#include "control/app/RastorUi.h"
#include "control/app/TableauBord.h"
#include "control/core/BoardCommand.h"
#include "control/core/BoardHoming.h"
#include "control/core/BoardMotion.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardState.h"
#include "control/core/BoardToolChange.h"
#include "platform/profile/Profile.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MessageBox.h"

namespace rastor {

namespace board = control::board;

namespace {
// Section of the Rastor profile that holds the four millimetre values of kStored as well as the
// Course1 and Course2 travels read during the measurement.
constexpr const char* kParam = "Preferences\\ParamTVK1";
// Carried in rc like a board error, so every step guarded by rc == 0 is skipped once it is set.
constexpr int kStopped = 500;   // the user stopped the run

const char* const kInputLabels[] = {"Origine axe X", "Origine axe Y", "Origine axe Z", "Capteur Outil", "-", "+",
                                    "Lapin", "Tortue", "XYZ", "Mode", "Arrêt", "Marche", "Tension moteur"};
// The key code (first word & 0xF0) of the boxes 4..11.
constexpr int kKeyCodes[] = {0x10, 0x60, 0x30, 0x50, 0x20, 0x40, 0x80, 0x70};

// Ties a settings name and its default text to the dialog member it fills. OnInitDialog and OnOK
// both walk the same table, so a row added here is loaded and saved without other changes.
struct Stored {
    const char* value;
    const char* def;
    double CPupitreTVK1::*member;
};
constexpr double kMillimetresMax = 1000;
const Stored kStored[] = {{"HystX", "0.2", &CPupitreTVK1::m_hystX},
                          {"HystY", "0.3", &CPupitreTVK1::m_hystY},
                          {"HystZ", "0.2", &CPupitreTVK1::m_hystZ},
                          {"RepetabCapt", "0.1", &CPupitreTVK1::m_sensorRepeatability}};

// One axis of the lost-step measurement.
struct Phase {
    int axis;
    // The sign gives the direction: the way back to the switch is the opposite one, so Z and Y
    // return with negative moves and X with positive ones.
    double releaseStep;   // away from the switch
    // For Z, 7 moves of 0.0875 mm mean that the release must be seen by the 6th, at 0.525 mm; a
    // release on the 7th still counts as lost.
    int releaseMoves;     // the switch must release before the last of them
    double CPupitreTVK1::*hysteresis;
    int hysteresisError;
    const char* travel;   // nominal switch position; none for X (0)
    int travelDefault;
    // The format must keep the argument order of the snprintf call: loss in mm, whole steps, the
    // three positions at the switch, then the three from before the phase.
    const char* report;
};
// Measured in this order: Z, Y, then X. The reports are indexed by row, whereas the failure bits
// use the axis number.
const Phase kPhases[] = {
    {2, 0.0875, 7, &CPupitreTVK1::m_hystZ, 132, "Course2", 100,
     "Perte de pas sur Z : %4.3f mm\t %i pas\n\nPosX :%4.3f PosY :%4.3f PosZ :%4.3f\nPosPrecX :%4.3f PosPrecY :%4.3f "
     "PosPrecZ :%4.3f\n\n\n"},
    {1, 0.1, 10, &CPupitreTVK1::m_hystY, 134, "Course1", 210,
     "Perte de pas sur Y : %4.3f mm\t %i pas\n\nPosX :%4.3f PosY :%4.3f PosZ :%4.3f\nPosPrecX :%4.3f PosPrecY :%4.3f "
     "PosPrecZ :%4.3f\n\n\n"},
    {0, -0.0875, 6, &CPupitreTVK1::m_hystX, 133, nullptr, 0,
     "Perte de pas sur X : %4.3f mm\t %i pas\n\nPosX :%4.3f PosY :%4.3f PosZ :%4.3f\nPosPrecX :%4.3f PosPrecY :%4.3f "
     "PosPrecZ :%4.3f\n"},
};
// With the 5 mm limit this allows 400 search moves: the 401st would make 5.0125 mm and ends the
// search.
constexpr double kSearchStep = 0.0125;
// A switch that is not found again within this distance is taken as lost, not searched on.
constexpr double kSearchLimitMm = 5.0;

// Switches pressed (bit 0 X, 1 Y, 2 Z) → the error naming the ones that are not.
int SwitchesError(int pressed)
{
    // Mirror of the table in LostStepsError: pressed = p gives the code of failed = 7 - p. Pressed
    // 3 (X and Y) leaves Z missing and gives 127, as failed 4 does. Change the two tables
    // together.
    static const int codes[8] = {131, 130, 129, 127, 128, 126, 125, 0};
    return codes[pressed & 7];
}
// Axes whose measurement failed (bit 0 X, 1 Y, 2 Z) → the step-loss error.
int LostStepsError(int failed)
{
    static const int codes[8] = {0, 125, 126, 128, 127, 129, 130, 131};
    return codes[failed & 7];
}

// The word is overwritten even when the read fails, so callers must look at the result before they
// test its bits.
int ReadSwitches(int& word)
{
    int32_t system = 0, user = 0;
    const int rc = board::BoardReadInputs(&system, &user);
    word = system;
    return rc;
}

int Position(float p[3])
{
    return board::BoardGetPosition(&p[0], nullptr, nullptr, &p[1], nullptr, nullptr, &p[2], nullptr, nullptr);
}

// Sends the command itself under the board lock, unlike the panel's check box, which goes through
// BoardSetSpindleRelay. The lock is recursive, so a caller on the same thread may already hold it.
int Spindle(bool on)
{
    std::lock_guard<std::recursive_mutex> guard(board::BoardLock());
    return board::BoardSend(on ? "SHI1" : "SLO1");
}

// Also false while there is no application object or main view, so a motion is refused rather than
// started unchecked.
bool MachineReady()
{
    CModulePilotageApp* app = CModulePilotageApp::Get();
    return app != nullptr && app->MainView() != nullptr && app->MainView()->CheckMachineReady(nullptr);
}
}  // namespace

struct CPupitreTVK1::Impl {
    ui::Timer scan;
    // True while OnInitDialog fills the controls, so that a change of the spindle box raised by
    // the filling sends nothing to the board.
    bool loading = false;
};

CPupitreTVK1::CPupitreTVK1() : ui::Dialog(IDD_BOARD_PANEL, "Pupitre TVK"), impl_(std::make_unique<Impl>())
{
    OnCommand(IDC_BP_BACK_AND_FORTH, [this] { OnBackAndForth(); });
    OnCommand(IDC_BP_STOP_BACK_AND_FORTH, [this] { OnStop(); });
    OnCommand(IDC_BP_SCAN, [this] {
        m_stopScan = false;
        impl_->scan.Start(100, [this] { OnScanTick(); });
    });
    // Only raises the flag; the next tick sees it and does not arm the timer again.
    OnCommand(IDC_BP_STOP_SCAN, [this] { m_stopScan = true; });
    OnCommand(IDC_BP_CYCLES_RUN, [this] { RunCyclesAndLostSteps(); });
    // A run handles events while it waits, so this button can fire in the middle of one; running_
    // keeps the settings closed until it ends.
    OnCommand(IDC_BP_MACHINE_PARAMETERS, [this] {
        if (running_ || !AskParameterPassword())
            return;
        CConfigCN dlg;
        dlg.DoModal();
    });
    OnCommand(IDC_BP_HOMING, [this] { OnHoming(); });
    OnCommand(IDC_BP_CONSOLE, [this] {
        if (running_)
            return;
        CDialogueTVK1 dlg;
        dlg.DoModal();
    });
    OnCommand(IDC_BP_TRANSLATE, [this] {
        if (!running_)
            OnTranslateLog();
    });
}

CPupitreTVK1::~CPupitreTVK1() = default;

void CPupitreTVK1::Declare(ui::Form& form)
{
    // 0 is a valid count: the run then goes to the rack position and only measures the lost steps.
    form.Edit(IDC_BP_CYCLES, m_cycles).Range(0, 1000).Label("Nombre de cycles aller-retour :");
    // Millimetres of a switch's hysteresis and of the sensors' repeatability: never negative (the
    // measurement moves back by them), and up to a metre, beyond any travel a stored value of
    // the settings could have been meant for.
    form.Edit(IDC_BP_HYST_X, m_hystX).Range(0, kMillimetresMax).Label("Hystérésis X :");
    form.Edit(IDC_BP_HYST_Y, m_hystY).Range(0, kMillimetresMax).Label("Hystérésis Y :");
    form.Edit(IDC_BP_HYST_Z, m_hystZ).Range(0, kMillimetresMax).Label("Hystérésis Z :");
    form.Edit(IDC_BP_REPEATABILITY, m_sensorRepeatability).Range(0, kMillimetresMax).Label("Répétabilité capteurs :");
    form.Button(IDC_BP_CYCLES_RUN, "Effectuer les cycles avec démarrage de broche et mesurer la perte de pas");
    form.Button(IDC_BP_BACK_AND_FORTH, "Allers-retours");
    form.Button(IDC_BP_STOP_BACK_AND_FORTH, "Arrêt allers-retours");
    form.Button(IDC_BP_SCAN, "Scruter les entrées");
    form.Button(IDC_BP_STOP_SCAN, "Arrêter scrutation");
    // The ids follow the label order, and OnScanTick relies on it: boxes 0 to 3 are single bits, 4
    // to 11 key codes, 12 the motor voltage.
    for (size_t i = 0; i < std::size(kInputLabels); ++i)
        form.Check(IDC_BP_INPUT_FIRST + unsigned(i), m_inputs[i]).Label(kInputLabels[i]).Disabled();
    form.Button(IDC_BP_MACHINE_PARAMETERS, "Paramètres de la machine");
    form.Button(IDC_BP_HOMING, "POM");
    form.Check(IDC_BP_HOMING_ADJUST, m_homingAdjust).Label("Réglages pom");
    form.Check(IDC_BP_SPINDLE, m_spindleOn).Label("Arrêt-marche broche").OnChange([this] { OnSpindleOnOff(); });
    form.Button(IDC_BP_CONSOLE, "Dialoguer avec la TVK");
    form.Button(IDC_BP_TRANSLATE, "Editer 'FichierTraduit.txt' à partir du code TVK en mémoire");
    form.Buttons({{ui::IDOK, "OK"}});
}

bool CPupitreTVK1::OnInitDialog()
{
    platform::Profile p("Rastor");
    for (const Stored& s : kStored)
        this->*(s.member) = board::ProfileNumber(p, kParam, s.value, s.def);
    impl_->loading = true;
    UpdateData(false);
    impl_->loading = false;
    return true;
}

void CPupitreTVK1::OnScanTick()
{
    // Each tick arms the next one only at its end, so reads never pile up, and a failed read shows
    // its error once and ends the scan.
    impl_->scan.Stop();
    if (m_stopScan)
        return;
    int32_t system = 0, user = 0;
    if (const int rc = board::BoardReadInputs(&system, &user); rc != 0) {
        ShowErrorCode(rc);
        return;
    }
    for (int bit = 0; bit < 4; ++bit)
        CheckDlgButton(IDC_BP_INPUT_FIRST + unsigned(bit), (system >> bit) & 1);
    // The codes are compared whole, not bit by bit, so at most one key box is checked. A word of
    // 0x63 checks the X and Y origins and, through 0x60, the "+" box, but not those of 0x20 or
    // 0x40.
    for (size_t k = 0; k < std::size(kKeyCodes); ++k)
        CheckDlgButton(IDC_BP_INPUT_FIRST + 4 + unsigned(k), (system & 0xF0) == kKeyCodes[k] ? 1 : 0);
    CheckDlgButton(IDC_BP_INPUT_FIRST + 12, (user >> 1) & 1);
    impl_->scan.Start(100, [this] { OnScanTick(); });
}

void CPupitreTVK1::OnBackAndForth()
{
    if (running_ || !MachineReady())
        return;
    int rc = board::MoveToRack(false, 0, false);
    if (rc == 0)
        rc = board::BoardStartBackAndForth();
    if (rc != 0)
        ShowErrorCode(rc);
}

void CPupitreTVK1::OnStop()
{
    // Never refused, whatever runs.
    stopRequested_ = true;
    // The flag is raised before the motion is stopped, so a run in progress finds it at its next
    // wait or move and does not start the axes again.
    if (const int rc = board::BoardStopMotion(); rc != 0)
        ShowErrorCode(rc);
}

void CPupitreTVK1::OnHoming()
{
    if (running_ || !UpdateData(true))
        return;
    CModulePilotageApp* app = CModulePilotageApp::Get();
    if (app == nullptr || app->MainView() == nullptr || !app->MainView()->EnsureDoorClosed(nullptr))
        return;
    // Only a homing with adjustment asks for the password; a plain one starts straight away once
    // the door is closed.
    const bool adjust = m_homingAdjust != 0;
    if (adjust && !AskParameterPassword())
        return;
    if (const int rc = board::HomeMachine(adjust, float(m_sensorRepeatability)); rc != 0)
        ShowErrorCode(rc);
}

void CPupitreTVK1::OnSpindleOnOff()
{
    if (impl_->loading || running_ || !UpdateData(true))
        return;
    // Switching off needs no check: stopping the spindle is never refused.
    if (m_spindleOn != 0 && !MachineReady())
        return;
    if (const int rc = board::BoardSetSpindleRelay(m_spindleOn != 0); rc != 0)
        ShowErrorCode(rc);
}

// Waits while handling events, and returns false as soon as a stop has been asked for. The time is
// multiplied by the board's sleepScale; even at a scale of 0 the body runs once, so a click is
// still noticed.
bool CPupitreTVK1::Wait(double seconds)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds * board::BoardTiming().sleepScale);
    do {
        // The panel's buttons stay live: "Arrêt allers-retours" and OK stop the run at once.
        QCoreApplication::processEvents();
        if (stopRequested_)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (Clock::now() < end);
    // Catches a stop clicked during the last 5 ms sleep.
    QCoreApplication::processEvents();
    return !stopRequested_;
}

// Runs the jog cycles with the spindle switching on and off, then moves each axis off its origin
// switch and back to find where it closes again. rc carries the first failure through all the
// stages. A refused start returns 0, the same as a successful run.
int CPupitreTVK1::RunCyclesAndLostSteps()
{
    // Set before the refusal tests, so even a refused press ends the input scan. Otherwise the
    // ticks handled during the waits would read the inputs alongside the run.
    m_stopScan = true;
    m_lastReport.clear();
    if (running_ || !UpdateData(true) || !MachineReady())
        return 0;
    // There is no return between here and the reset near the end; one added there would leave the
    // panel's buttons refused.
    running_ = true;
    stopRequested_ = false;
    int rc = board::BoardStopMotion();
    if (rc == 0 && m_cycles == 0)
        rc = board::MoveToRack(false, 0, false);
    // One pair takes 4 s at a sleepScale of 1: 1 s of wait, spindle on, 3 s of wait, spindle off.
    // A stop or a board error ends the series through rc.
    auto spindleSteps = [&](int pairs) {
        for (int k = 0; k < pairs && rc == 0; ++k) {
            rc = Wait(1) ? Spindle(true) : kStopped;
            if (rc == 0)
                rc = Wait(3) ? Spindle(false) : kStopped;
        }
    };
    // The second jog reverses the direction flag of all three axes. At a sleepScale of 1 a cycle
    // waits 16 s one way, then 8 s and 1.5 s the other, 25.5 s in all.
    for (int cycle = 0; cycle < m_cycles && rc == 0; ++cycle) {
        rc = board::BoardStartJog(0, true, 1, false, 2, false, true);
        spindleSteps(4);
        if (rc == 0)
            rc = board::BoardStopMotion();
        if (rc == 0)
            rc = board::BoardStartJog(0, false, 1, true, 2, true, true);
        spindleSteps(2);
        if (rc == 0 && !Wait(1.5))
            rc = kStopped;
    }
    if (rc != 0) {
        // Whatever ended the run, the machine is left still with its spindle off.
        board::BoardStopMotion();
        // The results of these two calls are dropped so that rc keeps what ended the run.
        Spindle(false);
    }
    int switches = 0;
    if (rc == 0)
        rc = ReadSwitches(switches);
    // Each phase begins by leaving a pressed switch, so all three must be closed before the first
    // move.
    if (rc == 0 && (switches & 7) != 7)
        rc = SwitchesError(switches);

    int failed = 0;
    std::string reports[3];
    for (size_t i = 0; i < std::size(kPhases) && rc == 0; ++i) {
        const Phase& ph = kPhases[i];
        const int bit = 1 << ph.axis;
        float p0[3] = {}, p1[3] = {};
        rc = Position(p0);
        // Does nothing once rc is set. After each successful move it reads the switches again, so
        // the tests that follow see the state at the new position.
        auto move = [&](double mm) {
            if (rc == 0)
                rc = stopRequested_ ? kStopped : board::BoardMoveRelative(ph.axis, float(mm), -1, 0, -1, 0, false);
            if (rc == 0)
                rc = ReadSwitches(switches);
        };
        bool released = false;
        for (int k = 1; k <= ph.releaseMoves && rc == 0; ++k) {
            move(ph.releaseStep);
            if (rc == 0 && (switches & bit) == 0) {
                released = k < ph.releaseMoves;
                break;
            }
        }
        bool lost = !released;
        const double sign = ph.releaseStep > 0 ? 1 : -1;
        // Goes back by the hysteresis in one move, which must not close the switch yet. If it is
        // closed here, the position where it closes can't be found by small steps, and the whole
        // run ends with the axis's hysteresis error.
        move(-sign * (this->*(ph.hysteresis)));
        if (rc == 0 && (switches & bit) != 0)
            rc = ph.hysteresisError;
        int searched = 0;
        while (rc == 0 && (switches & bit) == 0) {
            if (++searched * kSearchStep > kSearchLimitMm) {
                lost = true;
                break;
            }
            move(-sign * kSearchStep);
        }
        if (rc == 0)
            rc = Position(p1);
        if (rc != 0)
            break;
        // A lost axis gets no report and no comparison, but the remaining axes are still measured.
        if (lost) {
            failed |= bit;
            continue;
        }
        // The switch's nominal place: the travel (Z, Y), or 0 (X).
        const double travel =
            ph.travel == nullptr ? 0 : double(platform::Profile("Rastor").GetInt(kParam, ph.travel, ph.travelDefault));
        // For Z with a travel of 100 and the switch found at 100.25, the loss is 0.25 mm; at 80
        // steps per mm the report shows 20 steps. The conversion to int drops any fraction of a
        // step.
        const double loss = p1[ph.axis] - travel;
        float steps;
        {
            std::lock_guard<std::recursive_mutex> guard(board::BoardLock());
            steps = board::BoardState().stepsPerMm[ph.axis];
        }
        char text[512];
        std::snprintf(text, sizeof text, ph.report, loss, int(loss * steps), p1[0], p1[1], p1[2], p0[0], p0[1], p0[2]);
        reports[i] = text;
    }
    // Shown as soon as one axis was measured; the text of a lost axis is empty and adds nothing.
    if (rc == 0 && failed != 7) {
        m_lastReport = reports[0] + reports[1] + reports[2];
        ui::MessageBox(m_lastReport, "", ui::MB_OK);
    }
    // Lost axes take precedence over another error, but not over the user's stop. With X and Z
    // lost, failed is 5 and the code is 129.
    if (failed != 0 && rc != kStopped)
        rc = LostStepsError(failed);
    running_ = false;
    if (rc != 0)
        ShowErrorCode(rc);
    return rc;
}

// Shared by OK and Cancel. The stop flag stays raised until the next run clears it, so a run still
// waiting further down the call stack ends by itself.
void CPupitreTVK1::Leave()
{
    m_stopScan = true;
    impl_->scan.Stop();
    stopRequested_ = true;
    if (const int rc = board::BoardStopMotion(); rc != 0)
        ShowErrorCode(rc);
}

void CPupitreTVK1::OnOK()
{
    // Comes before the values are checked: if one is refused the window stays open, but the scan
    // and the motion are already stopped.
    Leave();
    if (!UpdateData(true))
        return;
    platform::Profile p("Rastor");
    // The window's values replace the settings file at once. The checked value itself, in plain
    // digits that read back the same; one left as the settings give it keeps its stored text,
    // even one that does not read as a number.
    platform::Profile::Batch w;
    for (const Stored& s : kStored) {
        const double value = this->*(s.member);
        // A value absent from the settings is written even when it equals the default, so the
        // first OK stores all the missing ones.
        if (p.HasValue(kParam, s.value) && value == board::ProfileNumber(p, kParam, s.value, s.def))
            continue;
        w.String(kParam, s.value, ui::NumberText(value));
    }
    // Not stored: told, and the window stays open with what was typed.
    if (!StoredOrTold(w))
        return;
    EndDialog(ui::IDOK);
}

void CPupitreTVK1::OnCancel()
{
    Leave();
    ui::Dialog::OnCancel();
}

void OpenMaintenancePanel()
{
    if (Flags().noMachine)
        return;
    // Without a connected board only the console opens; its raw commands then go through
    // NcApiSendRawCommand.
    if (Flags().boardConnected) {
        CPupitreTVK1 dlg;
        dlg.DoModal();
    } else {
        CDialogueTVK1 dlg;
        dlg.DoModal();
    }
}

void InstallDashboardPanels()
{
    Panels().boardMaintenance = [] {
        OpenMaintenancePanel();
        return 0;
    };
    // The jog speeds are read when the panel is opened, not when this hook is installed.
    Panels().manualControl = [] { return OpenManualPanel(Jog().speedXY, Jog().speedZ); };
    Panels().endManualControl = [] { EndManualPanelForExit(); };
}

void OpenBoardConsole(CModulePilotageView& view)
{
    // Tested here as well as in OpenMaintenancePanel, so that without a machine the view is not
    // marked busy and the watch is not armed.
    if (Flags().noMachine)
        return;
    view.m_busy = true;
    OpenMaintenancePanel();
    view.m_busy = false;
    ArmMachineWatch(view);
}

}  // namespace rastor
