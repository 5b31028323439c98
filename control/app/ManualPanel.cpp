// The manual control panel: the hand-wheel of the newer board or the control panel of the
// older controls, mirrored in large fields while the operator moves the machine by hand.
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "control/app/BoardPanelIds.h"
#include "control/app/BoardPanels.h"
#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/MachineStartup.h"
#include "control/app/RastorUi.h"
#include "control/core/BoardHandwheel.h"
#include "control/core/BoardHoming.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardState.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/Kirv_Pilot/PanelJog.h"
#include "platform/profile/Profile.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MessageBox.h"

namespace rastor {

namespace board = control::board;
namespace pilot = control::pilot;

namespace {
constexpr const char* kChanger = "Preferences\\ChangeurOutil";

bool MachineReady()
{
    CModulePilotageApp* app = CModulePilotageApp::Get();
    return app != nullptr && app->MainView() != nullptr && app->MainView()->CheckMachineReady(nullptr);
}
bool DoorClosed()
{
    CModulePilotageApp* app = CModulePilotageApp::Get();
    return app != nullptr && app->MainView() != nullptr && app->MainView()->EnsureDoorClosed(nullptr);
}

int PanelJog(float xy, float z, pilot::PanelReport* report, unsigned char* nothing)
{
    return pilot::PollUntilDone([&] { return pilot::NcApiPanelJog(xy, z, report, nothing, false); }, false);
}

// What the panel's keys set moving (a held key's jog, a step) is stopped: the door found open,
// a fault of the poll or the panel's close stops it before anything is asked or closed,
// whatever comes next. A key still held starts nothing again until every key has been let go.
int StopPanelMotion()
{
    if (Flags().boardConnected)
        return 0;
    std::lock_guard<std::recursive_mutex> guard(pilot::NcApiLock());
    pilot::PanelMemory& p = pilot::Panel();
    int finished = 1;
    int rc = 0;
    if (pilot::Dispatch().JogActive != 0 || p.state == 3 || (pilot::NcGetMotionState(finished) == 0 && finished == 0))
        rc = pilot::NcApiStopJog();
    p.direction = 0;
    p.speedIndicator = 0;
    p.state = 0;
    p.stepMove = 0;
    p.stopPending = 0;
    p.waitRelease = -1;
    p.released = -1;
    return rc;
}

void Paint(QWidget* w, const char* colour)
{
    if (w != nullptr)
        w->setStyleSheet(QString("background-color: %1; border: 5px solid #0000a0;").arg(colour));
}
}  // namespace

struct CPupitre::Impl {
    ui::Timer poll;
};

namespace {
CPupitre* g_openManualPanel = nullptr;   // the panel OpenManualPanel holds open
}

CPupitre::CPupitre()
    : ui::Dialog(IDD_MANUAL_PANEL, Flags().boardConnected ? "Manivelle" : "Pupitre"), impl_(std::make_unique<Impl>())
{
}

CPupitre::~CPupitre() = default;

void CPupitre::Declare(ui::Form& form)
{
    form.Edit(IDC_MP_STEP, m_stepText);
    form.Edit(IDC_MP_AXIS, m_axisText);
    form.Static(IDC_MP_STATE, "");
    form.Static(IDC_MP_SPINDLE, "");
    form.Buttons({{ui::IDOK, "OK"}});
}

bool CPupitre::OnInitDialog()
{
    if (QWidget* w = Widget()) {
        // Read from the machine: large fields over the whole screen.
        QFont big = w->font();
        big.setPointSize(48);
        big.setBold(true);
        for (unsigned id : {unsigned(IDC_MP_STEP), unsigned(IDC_MP_AXIS), unsigned(ui::IDOK)})
            if (QWidget* c = GetDlgItem(id).Widget())
                c->setFont(big);
        // Shown, not typed into: dark text in the middle of the field.
        for (unsigned id : {unsigned(IDC_MP_STEP), unsigned(IDC_MP_AXIS)}) {
            if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id).Widget())) {
                edit->setReadOnly(true);
                edit->setFocusPolicy(Qt::NoFocus);
                edit->setAlignment(Qt::AlignCenter);
                edit->setMinimumHeight(120);
            }
        }
        for (unsigned id : {unsigned(IDC_MP_STATE), unsigned(IDC_MP_SPINDLE)})
            if (QWidget* c = GetDlgItem(id).Widget())
                c->setMinimumSize(200, 120);
        w->setWindowState(w->windowState() | Qt::WindowMaximized);
    }
    m_reinitPending = false;
    m_closeRequest = false;
    platform::Profile p("Rastor");
    if (p.GetInt(kChanger, "PomManuelle", 0) != 0) {
        ui::MessageBox(LoadStringById(624), "", ui::MB_OK);
    } else if (!MachineReady()) {
        // A refused start closes the panel.
        ShowErrorCode(204);
        EndDialog(ui::IDCANCEL);
        return false;
    }
    if (m_jogSpeedXY <= 0)
        m_jogSpeedXY = float(board::ProfileNumber(p, board::kSectionParam, "Vmax", "3000") / 2);
    if (m_jogSpeedZ <= 0)
        m_jogSpeedZ = float(board::ProfileNumber(p, board::kSectionParam, "VmaxZ", "3000") / 2);
    int rc = 0;
    if (Flags().boardConnected) {
        rc = board::BoardStartHandwheel('X');
    } else {
        std::lock_guard<std::recursive_mutex> guard(pilot::NcApiLock());
        rc = pilot::NcApiPanelJog(m_jogSpeedXY, m_jogSpeedZ, nullptr, nullptr, false);
    }
    if (rc != 0) {
        ShowErrorCode(rc);
        if (Flags().boardConnected)
            board::BoardStopHandwheel('X');
        EndDialog(ui::IDCANCEL);
        return false;
    }
    m_axisLetter = "X";
    m_stopTimer = false;
    ShowPictures();
    impl_->poll.Start(100, [this] { OnPollTick(); });
    return true;
}

bool CPupitre::ApplyPoll(int stepCode, int axisMode, int axisIndex)
{
    static const char* const steps[] = {"0.01", "0.1", "1", "___"};
    static const char* const pop[] = {"POPX", "POPY", "POPZ"};
    const std::string step = m_stepText, axis = m_axisText;
    if (stepCode >= 1 && stepCode <= 4)
        m_stepText = steps[stepCode - 1];
    if (axisMode >= -1 && axisMode <= 1)
        m_axisText = m_axisLetter + (axisMode < 0 ? "-" : axisMode > 0 ? "+" : "");
    else if (axisMode >= 2 && axisMode <= 4)
        m_axisText = pop[axisMode - 2];
    if (axisIndex >= 0 && axisIndex <= 2) {
        m_axisLetter = std::string(1, char('X' + axisIndex));
        m_axisText = m_axisLetter;
    }
    return step != m_stepText || axis != m_axisText;
}

void CPupitre::ShowPictures()
{
    QWidget* state = GetDlgItem(IDC_MP_STATE).Widget();
    QWidget* axis = GetDlgItem(IDC_MP_AXIS).Widget();
    Paint(GetDlgItem(IDC_MP_SPINDLE).Widget(),
          m_spindleState < 0 ? "#c0c0c0" : m_spindleState != 0 ? "#00c000" : "#c00000");
    const bool showState = m_reinitPending || m_indicator != 0;
    Paint(state, m_reinitPending ? "#ffc000" : m_indicator < 0 ? "#4040ff" : "#ff4040");
    if (state != nullptr)
        state->setVisible(showState);
    if (axis != nullptr)
        axis->setVisible(!showState);
}

void CPupitre::OnPollTick()
{
    impl_->poll.Stop();
    // Nothing is asked of a line Rastor's close has let go.
    if (m_stopTimer || MachineLineReleased())
        return;
    // The panel's keys jog the machine: they are not read while a machine call runs (the
    // event pumping of its wait runs this timer too); the next tick looks again.
    if (!InputMayMoveMachine(nullptr)) {
        impl_->poll.Start(100, [this] { OnPollTick(); });
        return;
    }
    int rc = 0;
    bool reinit = false;
    if (Flags().boardConnected) {
        rc = board::BoardCheckPowerInput(&reinit);
    } else {
        std::lock_guard<std::recursive_mutex> guard(pilot::NcApiLock());
        rc = pilot::PollUntilDone([] { return pilot::NcCheckAndReinit(); }, false);
        if (rc == 245) {
            rc = 0;
            reinit = true;
        } else if (rc == 0) {
            // The door is read at every poll: a jog of the panel's keys runs between two.
            int open = 0;
            if (pilot::NcCheckDoorClosed(&open, true) == 245 || open != 0)
                reinit = true;
        }
    }
    // The stop's own look at the controller may meet the open door too: that is the door's.
    if (reinit)
        if (const int stop = StopPanelMotion(); stop != 0 && stop != 245 && rc == 0)
            rc = stop;
    m_reinitPending = m_reinitPending || reinit;
    if (rc == 0 && m_reinitPending) {
        ShowPictures();
        if (DoorClosed()) {
            m_reinitPending = false;
            ShowPictures();
            if (!MachineReady())
                rc = 204;
        }
    }
    if (rc == 0 && !m_reinitPending) {
        int32_t step = 0, mode = 0, index = -1;
        if (Flags().boardConnected) {
            int32_t indicator = 0, spindle = -1;
            bool none = false;
            rc = board::BoardPollHandwheel(&indicator, m_axisLetter[0], &step, &mode, &index, &spindle, &none);
            if (rc == 0) {
                m_indicator = indicator;
                if (spindle == 0 || spindle == 1)
                    m_spindleState = spindle;
                m_closeRequest = none;
            }
        } else {
            pilot::PanelReport report;
            unsigned char nothing = 0;
            rc = PanelJog(m_jogSpeedXY, m_jogSpeedZ, &report, &nothing);
            if (rc == 0) {
                step = report.mode;
                mode = report.direction;
                index = report.axis;
                if (report.spindle == 0 || report.spindle == 1)
                    m_spindleState = report.spindle;
                if (report.speedIndicator >= -1 && report.speedIndicator <= 1)
                    m_indicator = report.speedIndicator;
                m_closeRequest = nothing != 0;
            }
        }
        if (rc == 0) {
            ApplyPoll(step, mode, index);
            ShowPictures();
        }
    }
    if (m_reinitPending || rc != 0) {
        StopPanelMotion();
        if (rc != 0 && rc != 204)
            ShowErrorCode(rc);
        m_closeRequest = true;
        ui::MessageBox(LoadStringById(619), "", ui::MB_OK);
        // The panel closes without asking for the switch: the dashboard asks for a parking.
        Close(ui::IDOK);
        return;
    }
    SetDlgItemText(IDC_MP_STEP, m_stepText);
    SetDlgItemText(IDC_MP_AXIS, m_axisText);
    impl_->poll.Start(1, [this] { OnPollTick(); });
}

bool CPupitre::Close(int result)
{
    platform::Profile p("Rastor");
    if (p.GetInt(kChanger, "PomManuelle", 0) != 0 && Flags().boardConnected) {
        int32_t system = 0, user = 0;
        if (board::BoardReadInputs(&system, &user) != 0)
            return false;
        const bool yAxis = p.GetInt(kChanger, "AxeChangeur", 0) != 0;
        if ((system & (yAxis ? 2 : 1)) == 0) {
            ui::MessageBox(LoadStringById(625), "", ui::MB_OK);
            return false;
        }
        // Not stored: the panel stays open, the changer's homing still asked.
        if (!StoredOrTold(platform::Profile::Batch().Int(kChanger, "PomManuelle", 0)))
            return false;
    }
    m_stopTimer = true;
    impl_->poll.Stop();
    if (Flags().boardConnected)
        board::BoardStopHandwheel(m_axisLetter.empty() ? 'X' : m_axisLetter[0]);
    else if (const int stop = StopPanelMotion(); stop != 0)
        ShowErrorCode(stop);
    EndDialog(result);
    return true;
}

void CPupitre::OnOK()
{
    if (m_closeRequest)
        Close(ui::IDOK);
}

void CPupitre::OnCancel()
{
    // Escape takes the same way out: the hand-wheel is stopped, the changer zone checked.
    if (m_stopTimer && !m_closeRequest) {
        // A refused start: nothing runs, the panel simply closes.
        EndDialog(ui::IDCANCEL);
        return;
    }
    Close(ui::IDCANCEL);
}

void CPupitre::EndForExit()
{
    m_stopTimer = true;
    m_closeRequest = true;
    impl_->poll.Stop();
    EndDialog(ui::IDCANCEL);
}

int OpenManualPanel(float jogSpeedXY, float jogSpeedZ)
{
    CPupitre dlg;
    dlg.m_jogSpeedXY = jogSpeedXY;
    dlg.m_jogSpeedZ = jogSpeedZ;
    CPupitre* const outer = g_openManualPanel;
    g_openManualPanel = &dlg;
    const int result = dlg.DoModal();
    g_openManualPanel = outer;
    return result;
}

void EndManualPanelForExit()
{
    if (g_openManualPanel != nullptr)
        g_openManualPanel->EndForExit();
}

}  // namespace rastor
