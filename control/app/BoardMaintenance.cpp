// The parameter password, the board log translation and the board command console.
#include <QApplication>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <new>

#include "control/app/BoardLogTranslation.h"
#include "control/app/BoardPanelIds.h"
#include "control/app/BoardPanels.h"
#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/ParameterPassword.h"
#include "control/app/RastorUi.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardState.h"
#include "control/core/ImmediateFrames.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "platform/base/Archive.h"
#include "platform/profile/Profile.h"
#include "platform/ui/EventPump.h"
#include "platform/ui/MessageBox.h"

namespace rastor {

namespace fs = std::filesystem;

// ---- Parameter password ----

CMotdePasse::CMotdePasse() : ui::Dialog(IDD_PASSWORD, "Mot de passe") {}
CMotdePasse::~CMotdePasse() { WipePassword(m_password); }

void CMotdePasse::Declare(ui::Form& form) { form.Edit(IDC_PASSWORD, m_password).Hidden().MaxChars(79); }

void CMotdePasse::OnOK()
{
    if (!UpdateData(true))
        return;
    platform::Profile profile("Rastor");
    const bool right = CheckParameterPassword(profile, m_password);
    WipePassword(m_password);
    SetDlgItemText(IDC_PASSWORD, "");
    if (right) {
        EndDialog(ui::IDOK);
        return;
    }
    ui::MessageBox(LoadStringById(611), "", ui::MB_OK);
    // Guessing is bounded: after the last wrong entry the prompt gives up as Annuler.
    if (++m_failures >= kPasswordAttempts)
        EndDialog(ui::IDCANCEL);
    else
        GetDlgItem(IDC_PASSWORD).SetFocus();
}

bool AskParameterPassword()
{
    CMotdePasse dlg;
    return dlg.DoModal() == ui::IDOK;
}

// ---- Board log translation ----

void OnTranslateLog()
{
    ui::FileDialog files(true, "", "", "Fichiers (*.log)|*.log||");
    if (files.DoModal() != ui::IDOK)
        return;
    const std::string path = files.GetPathName();
    const std::string output = (fs::path(path).parent_path() / kTranslatedLogName).string();
    ShowWaitMessageById(556);
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (!in || ec) {
            CloseWaitWindow();
            ui::MessageBox(FormatText(LoadStringById(562), path), "", ui::MB_OK);
            return;
        }
        try {
            text.resize(size_t(size));
        } catch (const std::bad_alloc&) {
            CloseWaitWindow();
            ui::MessageBox(LoadStringById(563), "", ui::MB_OK);
            return;
        }
        in.read(text.data(), std::streamsize(text.size()));
        text.resize(size_t(in.gcount()));
    }
    float steps[3];
    {
        std::lock_guard<std::recursive_mutex> guard(control::board::BoardLock());
        std::copy(control::board::BoardState().stepsPerMm, control::board::BoardState().stepsPerMm + 3, steps);
    }
    const std::string lines = TranslateBoardLog(text, steps, [] { ui::PumpPendingEvents(); });
    // Written whole or not at all: a failed write leaves an earlier translation as it was.
    const bool written = platform::WriteFileAtomic(output, lines.data(), lines.size());
    CloseWaitWindow();
    if (!written)
        ShowErrorCode(320, output);
}

}  // namespace rastor
