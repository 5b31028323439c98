// The hand-wheel window: while it is open the controller library follows the hand-wheel
// selector of the controller; OK, Escape or the close box end hand-wheel control.
#include "control/app/MachineStartup.h"
#include "control/app/RastorUi.h"
#include "control/app/TableauBord.h"

namespace rastor {

namespace {
constexpr int kPollMs = 1;
}

CManivelle::CManivelle() : ui::Dialog(IDD_HANDWHEEL, "Manivelle") {}

void CManivelle::Declare(ui::Form& form) { form.Buttons({{ui::IDOK, "OK"}}); }

bool CManivelle::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    m_lastSelection = -1;
    m_closing = false;
    timer_.Start(kPollMs, [this] { OnTimer(); });
    return true;
}

void CManivelle::OnTimer()
{
    timer_.Stop();
    // Nothing is asked of a line Rastor's close has let go.
    if (m_closing || MachineLineReleased())
        return;
    // The hand-wheel is not followed while a machine call holds the controller (the wait of
    // the call pumps this timer too): the next tick looks again.
    if (!InputMayMoveMachine(nullptr)) {
        timer_.Start(100, [this] { OnTimer(); });
        return;
    }
    const int error = CurrentManualMachine().UpdateHandwheel(m_lastSelection);
    if (error != 0) {
        // Shown once: the polling stops, OK still ends the hand-wheel.
        ShowErrorCode(error);
        return;
    }
    timer_.Start(kPollMs, [this] { OnTimer(); });
}

void CManivelle::OnOK()
{
    m_closing = true;
    timer_.Stop();
    const int error = CurrentManualMachine().EndHandwheel();
    m_lastSelection = -1;
    if (error != 0)
        ShowErrorCode(error);
    EndDialog(ui::IDOK);
}

// Leaving the window any other way must not leave the controller in hand-wheel control.
void CManivelle::OnCancel() { OnOK(); }

void CManivelle::EndForExit()
{
    if (m_closing)
        return;
    m_closing = true;
    timer_.Stop();
    m_lastSelection = -1;
    EndDialog(ui::IDCANCEL);
}

}  // namespace rastor
