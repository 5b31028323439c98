/*
 * Keeps the settings password as a libsodium hash in the application profile and runs the dialogs
 * that ask for it, change it and set the two cutting-parameter protections. The prompt and the
 * change dialog both take typed text through UpdateData, test it with Check against a stored
 * value, and wipe their members on every way out. The change dialog then hands the new text to
 * Store. The protections dialog opens the change dialog from a button, but saves its own two flags
 * separately.
 */
#include "editor/document/pages/SettingsPassword.h"

#include "editor/document/pages/PageSupport.h"
#include "editor/entities/CaoAppServices.h"
#include "platform/profile/Profile.h"
#include "platform/ui/MessageBox.h"

#include <sodium.h>

#include <cstring>

namespace settings_password {

namespace {
constexpr const char* kSection = "Preferences\\Avances";
constexpr const char* kEntry = "Alpha";

// sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, hence the >=
// 0. The static keeps the first outcome for the whole run, a failure included.
bool Ready()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// An empty result means the hash could not be made. Each call draws a new salt, so hashing one
// password twice gives two different strings, and only the verify call can compare them.
std::string HashOf(const std::string& password)
{
    char out[crypto_pwhash_STRBYTES];
    if (!Ready() || crypto_pwhash_str(out, password.data(), password.size(),
                                      crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                      crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return std::string(out);
}
}  // namespace

std::string Stored() { return GetCaoAppServices().GetProfileString(kSection, kEntry, ""); }

bool IsHash(const std::string& stored)
{
    return stored.rfind("$argon2", 0) == 0 || stored.rfind("$7$", 0) == 0;
}

// The order of the tests matters: no password, then a hash, then a clear text. The clear text's
// length is compared first because sodium_memcmp takes one size for both buffers.
bool Check(const std::string& stored, const std::string& typed)
{
    if (stored.empty())
        return typed.empty();
    if (IsHash(stored))
        return Ready() &&
               crypto_pwhash_str_verify(stored.c_str(), typed.data(), typed.size()) == 0;
    // A clear text of an older version: compared in constant time, then no longer kept.
    if (stored.size() != typed.size() ||
        (Ready() && sodium_memcmp(stored.data(), typed.data(), typed.size()) != 0) ||
        (!Ready() && stored != typed))
        return false;
    // The settings are rewritten only if they still hold the value just checked, so a caller
    // passing some other value cannot overwrite them.
    if (Stored() == stored)
        Store(typed);
    return true;
}

bool Store(const std::string& password)
{
    std::string value;
    if (!password.empty()) {
        value = HashOf(password);
        // Writing an empty value here would mean "no password", so a failed hash must leave the
        // stored one alone.
        if (value.empty())
            return false;
    }
    return GetCaoAppServices().WriteProfileString(kSection, kEntry, value);
}

void Wipe(std::string& text)
{
    // The overwrite has to come before clear(), which sets the size to 0 and would leave nothing
    // to overwrite.
    if (!text.empty()) {
        if (Ready())
            sodium_memzero(text.data(), text.size());
        else
            std::memset(text.data(), 0, text.size());
    }
    text.clear();
}

int Ask(bool offerDontAsk, bool* dontAskAgain)
{
    CDlgMotDePasse dlg;
    dlg.m_expected = Stored();
    dlg.m_offerDontAsk = offerDontAsk;
    const int result = dlg.DoModal();
    // Written on cancel too, as false, so the caller's flag does not depend on its earlier value.
    if (dontAskAgain != nullptr)
        *dontAskAgain = result == ui::IDOK && offerDontAsk && dlg.m_dontAskAgain;
    return result;
}

}  // namespace settings_password

namespace sp = settings_password;

// ---- Prompt ----

CDlgMotDePasse::CDlgMotDePasse() : ui::Dialog(207, "Mot de passe") {}
// Covers Cancel, where OnOK has not wiped the text.
CDlgMotDePasse::~CDlgMotDePasse() { sp::Wipe(m_typed); }

void CDlgMotDePasse::Declare(ui::Form& form)
{
    form.Edit(1134, m_typed).Hidden().MaxChars(79);
    form.Check(1041, m_dontAskAgain).Label("Ne plus me demander le mot de passe pour cette action");
}

bool CDlgMotDePasse::OnInitDialog()
{
    GetDlgItem(1041).ShowWindow(m_offerDontAsk);
    return true;
}

void CDlgMotDePasse::OnOK()
{
    if (!UpdateData(true))
        return;
    const bool right = sp::Check(m_expected, m_typed);
    // The member and the edit are both emptied before the message box opens; after a wrong
    // password the prompt stays up for another try.
    sp::Wipe(m_typed);
    SetDlgItemText(1134, "");
    if (!right) {
        pages::Message(30059, ui::MB_OK);
        return;
    }
    EndDialog(ui::IDOK);
}

// ---- Change ----

CDlgChangeMotDePasse::CDlgChangeMotDePasse() : ui::Dialog(kDialogId, "Mot de passe")
{
    // The help opens beside the dialog, which stays open with what was typed.
    OnCommand(kHelp, [] { ui::ShowWindowHelp(kDialogId); });
}
CDlgChangeMotDePasse::~CDlgChangeMotDePasse() { WipeAll(); }

void CDlgChangeMotDePasse::Declare(ui::Form& form)
{
    form.Edit(1173, m_current).Hidden().Label("actuel :");
    form.Edit(1174, m_new).Hidden().Label("nouveau :");
    form.Edit(1175, m_confirmation).Hidden().Label("confirmation :");
    form.Buttons({{kHelp, "Aide"}, {ui::IDOK, "OK"}, {ui::IDCANCEL, "Annuler"}});
}

void CDlgChangeMotDePasse::WipeAll()
{
    sp::Wipe(m_current);
    sp::Wipe(m_new);
    sp::Wipe(m_confirmation);
}

void CDlgChangeMotDePasse::OnOK()
{
    const bool currentTyped = GetEdit(1173).GetModify();
    const bool newTyped = GetEdit(1174).GetModify();
    if (!UpdateData(true))
        return;
    const std::string stored = sp::Stored();
    auto refuse = [this](int message) {
        WipeAll();
        pages::Message(message, ui::MB_OK);
    };
    // With a password stored, the current one must have been typed. With none stored, typing only
    // a new one is enough: Check then compares empty with empty and passes.
    if (!currentTyped && (!newTyped || !stored.empty()))
        return refuse(193);
    if (!sp::Check(stored, m_current))
        return refuse(193);
    if (m_confirmation != m_new)
        return refuse(192);
    // An empty new password removes the protection, hence the question. Any answer but Yes leaves
    // the stored value unchanged and the dialog open.
    if (m_new.empty() && pages::Message(191, ui::MB_YESNO | ui::MB_ICONQUESTION) != ui::IDYES)
        return WipeAll();
    // The result is taken before WipeAll empties m_new; the dialog closes only if the store
    // succeeded.
    const bool stored_ok = sp::Store(m_new);
    WipeAll();
    if (stored_ok)
        EndDialog(ui::IDOK);
}

// ---- Protections ----

CMotDePasseEtProtection::CMotDePasseEtProtection() : ui::Dialog(148, "Mot de passe et protections")
{
    // The change dialog stores by itself, so cancelling this one afterwards does not bring the
    // former password back.
    OnCommand(1189, [] {
        CDlgChangeMotDePasse dlg;
        dlg.DoModal();
    });
}

void CMotDePasseEtProtection::Declare(ui::Form& form)
{
    form.Button(1189, "Mot de passe");
    form.Group("Boite de dialogue \"Paramètre de coupes\"");
    form.Check(1041, m_ask).Label("Demander mot de passe pour enregistrer les paramètres de coupes");
    form.Check(1042, m_forbid).Label("Interdir l'enregistrement des paramètres de coupes");
    form.EndGroup();
}

bool CMotDePasseEtProtection::OnInitDialog()
{
    CaoAppServices& s = GetCaoAppServices();
    // Without saved entries, the password is asked for and saving is not forbidden.
    m_ask = s.GetProfileInt("Alpha", "DlgPrepaUsi2", 1) != 0;
    m_forbid = s.GetProfileInt("Alpha", "DlgPrepaUsi2Griser", 0) != 0;
    UpdateData(false);
    return true;
}

void CMotDePasseEtProtection::OnOK()
{
    if (!UpdateData(true))
        return;
    // Both protections replace the settings file at once.
    GetCaoAppServices().GetProfile().Write(platform::Profile::Batch()
                                               .Int("Alpha", "DlgPrepaUsi2", m_ask ? 1 : 0)
                                               .Int("Alpha", "DlgPrepaUsi2Griser", m_forbid ? 1 : 0));
    EndDialog(ui::IDOK);
}
