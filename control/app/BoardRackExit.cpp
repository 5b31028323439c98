// The manual exit from the tool rack: after a horizontal tool change that did not end well,
// the homing lets the operator jog the spindle out of the changer before it raises Z.
#include <QAbstractButton>
#include <QBoxLayout>
#include <QLayout>
#include <QScrollBar>
#include <QWidget>

#include "control/app/BoardPanelIds.h"
#include "control/app/BoardPanels.h"
#include "control/app/Helpers.h"
#include "control/app/RastorUi.h"
#include "control/core/BoardHoming.h"
#include "control/core/BoardMotion.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardState.h"
#include "platform/profile/Profile.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Resources.h"

namespace rastor {

namespace board = control::board;

namespace {
// Runs a modal window whose on-screen buttons and jog keys both end in Jog(), so one set of rules
// decides when an axis may start or stop. The hook installed at the end hands this window, or the
// manual panel, to the homing and reports whether the operator finished with OK. While open, the
// dialog is registered in the application's m_rackJog, and Leave() stops a running jog and
// withdraws that pointer. The stored "PomManuelle" setting decides whether OK also demands the
// origin switch.
constexpr const char* kChanger = "Preferences\\ChangeurOutil";

struct JogButton {
    const char* label;
    int axis;
    bool positive;
    unsigned key;
};
// The order matters: an entry's index plus IDC_RACK_JOG_FIRST is its button's id, so entry 4,
// "X+", is IDC_RACK_JOG_FIRST + 4. Declare(), OnInitDialog(), Jog() and the key methods all count
// on it. Axes are 0 for X, 1 for Y and 2 for Z.
const JogButton kJogButtons[] = {
    {"Z+", 2, true, ui::VK_PRIOR}, {"Z-", 2, false, ui::VK_NEXT}, {"Y+", 1, true, ui::VK_UP},
    {"Y-", 1, false, ui::VK_DOWN}, {"X+", 0, true, ui::VK_RIGHT}, {"X-", 0, false, ui::VK_LEFT},
};

// The changer axis's origin switch: X when the changer is perpendicular to X, else Y. False
// with the error when the inputs cannot be read.
int ChangerSwitchPressed(bool& pressed)
{
    int32_t system = 0, user = 0;
    const int rc = board::BoardReadInputs(&system, &user);
    const bool yAxis = platform::Profile("Rastor").GetInt(kChanger, "AxeChangeur", 0) != 0;
    // With "AxeChangeur" at 0 bit 0 is tested, otherwise bit 1. A failed read gives false, so
    // callers must look at the return code to tell it from a released switch.
    pressed = rc == 0 && (system & (yAxis ? 2 : 1)) != 0;
    return rc;
}
}  // namespace

CDeplacement::CDeplacement() : ui::Dialog(IDD_RACK_EXIT, "Sortie manuelle du ratelier") {}

// Covers a window destroyed without OK or Cancel. After either of them this second Leave() finds
// nothing to stop or withdraw.
CDeplacement::~CDeplacement() { Leave(); }

void CDeplacement::Declare(ui::Form& form)
{
    form.Static(IDC_RACK_NOTICE, "---ATTENTION---\n\nVerifiez bien le sens de déplacement avant d'appuyer sur un bouton.");
    form.Group("Déplacements manuels");
    for (size_t i = 0; i < std::size(kJogButtons); ++i)
        form.Button(IDC_RACK_JOG_FIRST + unsigned(i), kJogButtons[i].label);
    form.EditControl(IDC_RACK_SPEED_XY).Label("Vitesse : (mm/s)").Disabled();
    form.EditControl(IDC_RACK_SPEED_Z).Label("Vitesse : (mm/s)").Disabled();
    form.EndGroup();
    form.Buttons({{ui::IDOK, "OK"}});
}

bool CDeplacement::OnInitDialog()
{
    platform::Profile p("Rastor");
    if (p.GetInt(kChanger, "PomManuelle", 0) != 0)
        ui::MessageBox(LoadStringById(624), "", ui::MB_OK);
    // Press and hold: the axis runs while the button is down.
    for (size_t i = 0; i < std::size(kJogButtons); ++i) {
        const unsigned id = IDC_RACK_JOG_FIRST + unsigned(i);
        if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id).Widget())) {
            QObject::connect(b, &QAbstractButton::pressed, b, [this, id] { Jog(id, true); });
            QObject::connect(b, &QAbstractButton::released, b, [this, id] { Jog(id, false); });
        }
    }
    int rc = 0;
    // The first command that fails skips the others and the speed bars below. The window still
    // opens, with the error shown.
    for (const char* command : {"SZCP100000", "SXCP100000", "SYCP100000"})
        if (rc == 0)
            rc = board::BoardCommandLocked(command, nullptr);
    if (rc == 0) {
        // Jogging is limited to a tenth of the stored maximum, in mm/min: 3000 gives 300. The
        // division drops decimals, so a stored 5 gives 0 and is raised to 1 to keep the bar's
        // range valid.
        m_maxSpeedXY = int(board::ProfileNumber(p, board::kSectionParam, "Vmax", "3000")) / 10;
        m_maxSpeedZ = int(board::ProfileNumber(p, board::kSectionParam, "VmaxZ", "3000")) / 10;
        if (m_maxSpeedXY < 1)
            m_maxSpeedXY = 1;
        if (m_maxSpeedZ < 1)
            m_maxSpeedZ = 1;
        QLayout* layout = Widget() != nullptr ? Widget()->layout() : nullptr;
        for (int i = 0; i < 2; ++i) {
            const int max = i == 0 ? m_maxSpeedXY : m_maxSpeedZ;
            auto* bar = new QScrollBar(Qt::Horizontal, Widget());
            bar->setObjectName(i == 0 ? "VITESSE_XY" : "VITESSE_Z");
            bar->setRange(1, max);
            bar->setSingleStep(std::max(1, max / 20));
            bar->setPageStep(std::max(1, max / 10));
            if (layout != nullptr)
                layout->addWidget(bar);
            bars_[i] = bar;
            // The starting speed is sent here, before valueChanged is connected, so that
            // setValue() below does not send it a second time. A maximum of 300 starts at 150; a
            // maximum of 1 gives 0, which SetSpeed() raises to 1.
            SetSpeed(i == 0, max / 2);
            bar->setValue(max / 2);
            QObject::connect(bar, &QScrollBar::valueChanged, bar, [this, i](int v) { SetSpeed(i == 0, v); });
        }
    }
    if (rc != 0)
        ShowErrorCode(rc);
    if (CModulePilotageApp* app = CModulePilotageApp::Get()) {
        // m_rackJog is a bare pointer to this dialog, set and cleared under m_keyLock. Leave() has
        // to clear it before the object goes.
        std::lock_guard<std::recursive_mutex> lock(app->m_keyLock);
        app->m_rackJog = this;
    }
    return true;
}

void CDeplacement::SetSpeed(bool xy, int value)
{
    const int max = xy ? m_maxSpeedXY : m_maxSpeedZ;
    value = value < 1 ? 1 : value > max ? max : value;
    (xy ? m_speedXY : m_speedZ) = value;
    // The speed is held in mm/min and shown in whole mm/s: 150 shows as 2, and anything under 60
    // as 0. The board receives the unrounded 150.
    SetDlgItemText(xy ? IDC_RACK_SPEED_XY : IDC_RACK_SPEED_Z, std::to_string(value / 60));
    const int rc = xy ? board::BoardSetJogSpeedXY(float(value)) : board::BoardSetJogSpeedZ(float(value));
    if (rc != 0)
        ShowErrorCode(rc);
}

// The button must be one of the jog ids, since it indexes the table unchecked. jogging_ is true
// only after a start the board accepted, and it lets a later release or Leave() know there is
// motion of this window's own to stop.
void CDeplacement::Jog(unsigned button, bool press)
{
    const JogButton& b = kJogButtons[button - IDC_RACK_JOG_FIRST];
    int rc = 0;
    if (press) {
        // Nothing starts while the window is disabled or a machine call runs.
        if (!InputMayMoveMachine(Widget()))
            return;
        rc = board::BoardStartJog(b.axis, b.positive, -1, false, -1, false, false);
        jogging_ = rc == 0;
    } else {
        // A release always stops, whatever the press gave; during a machine call only a jog of
        // its own (a stop would end the call's motion).
        if (!jogging_ && !InputMayMoveMachine(Widget()))
            return;
        rc = board::BoardStopMotion();
        jogging_ = false;
    }
    if (rc != 0)
        ShowErrorCode(rc);
}

// Goes through the button's id, so a key obeys the same refusals as the mouse. A key outside the
// table does nothing.
void CDeplacement::PressJogKey(unsigned vk)
{
    for (size_t i = 0; i < std::size(kJogButtons); ++i)
        if (kJogButtons[i].key == vk)
            Jog(IDC_RACK_JOG_FIRST + unsigned(i), true);
}

void CDeplacement::ReleaseJogKey(unsigned vk)
{
    for (size_t i = 0; i < std::size(kJogButtons); ++i)
        if (kJogButtons[i].key == vk)
            Jog(IDC_RACK_JOG_FIRST + unsigned(i), false);
}

void CDeplacement::Leave()
{
    if (jogging_) {
        jogging_ = false;
        board::BoardStopMotion();
    }
    if (CModulePilotageApp* app = CModulePilotageApp::Get()) {
        std::lock_guard<std::recursive_mutex> lock(app->m_keyLock);
        // Withdraws only this dialog's own registration, never one that has since replaced it.
        if (app->m_rackJog == this)
            app->m_rackJog = nullptr;
    }
}

// When "PomManuelle" is set, the window closes only after the switch is read as pressed and the
// cleared setting is stored. Unreadable inputs, a released switch or a failed write each leave it
// open.
void CDeplacement::OnOK()
{
    platform::Profile p("Rastor");
    if (p.GetInt(kChanger, "PomManuelle", 0) != 0) {
        bool pressed = false;
        if (ChangerSwitchPressed(pressed) != 0)
            return;
        if (!pressed) {
            ui::MessageBox(LoadStringById(625), "", ui::MB_OK);
            return;
        }
        // Not stored: the window stays open, the changer's homing still asked.
        if (!StoredOrTold(platform::Profile::Batch().Int(kChanger, "PomManuelle", 0)))
            return;
    }
    // The jog is stopped before the dialog ends, so the axis is not left running when the homing
    // gets its answer.
    Leave();
    EndDialog(ui::IDOK);
}

// "PomManuelle" is left as it stands, so the next opening still asks for the switch.
void CDeplacement::OnCancel()
{
    Leave();
    ui::Dialog::OnCancel();
}

void InstallRackExitHook()
{
    // With a hand-wheel fitted the operator uses it through the manual panel.
    board::BoardHomingApp().manualPositioning = [](bool handwheel) {
        // Filled by reference from the lambda and read just after it, which needs RunOnUiThread()
        // to return only once the dialog has closed. Any ending other than IDOK gives the homing
        // false.
        bool done = false;
        RunOnUiThread([&done, handwheel] {
            // Must stay in scope until the modal call returns, in the hand-wheel branch as in the
            // other.
            const MachineCallWaitsForOperator operatorsTurn;
            if (handwheel) {
                done = OpenManualPanel() == ui::IDOK;
                return;
            }
            CDeplacement dlg;
            done = dlg.DoModal() == ui::IDOK;
        });
        return done;
    };
}

}  // namespace rastor
