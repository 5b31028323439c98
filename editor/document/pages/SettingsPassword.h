#pragma once
// The settings password, which guards the default settings and the saving of cutting
// parameters. "Preferences\Avances" "Alpha" holds a salted hash of it (empty: no password);
// what the user types is checked by the hashing library's verify call and wiped after use.
// A value stored in the clear by an older version is compared once, then replaced by its
// hash. One helper serves the prompt, the change dialog, the protections dialog and the
// cutting-data dialog.
#include "platform/ui/Dialog.h"

#include <string>

namespace settings_password {

// The stored value (hash, empty, or an older clear text).
std::string Stored();
bool IsHash(const std::string& stored);
// True when the typed text opens the stored value: empty opens empty, a hash is verified, an
// older clear text compared exactly (and then replaced by its hash in the settings).
bool Check(const std::string& stored, const std::string& typed);
// Stores the hash of the password, or empty for none; false when it cannot be stored.
bool Store(const std::string& password);
// Overwrites a typed text before it is released.
void Wipe(std::string& text);
// The prompt with the stored value; IDOK only after the right password. With offerDontAsk the
// box "Ne plus me demander..." is shown and *dontAskAgain tells whether it was ticked.
int Ask(bool offerDontAsk, bool* dontAskAgain = nullptr);

}  // namespace settings_password

// The password prompt.
class CDlgMotDePasse : public ui::Dialog {
public:
    std::string m_expected;        // the stored value
    bool m_dontAskAgain = false;
    bool m_offerDontAsk = false;
    std::string m_typed;
    CDlgMotDePasse();
    ~CDlgMotDePasse() override;
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;
};

// Sets, changes or removes the password; on OK it has stored the new one.
class CDlgChangeMotDePasse : public ui::Dialog {
public:
    static constexpr unsigned kDialogId = 10003;
    static constexpr unsigned kHelp = 9;
    std::string m_current, m_confirmation, m_new;
    CDlgChangeMotDePasse();
    ~CDlgChangeMotDePasse() override;
    void Declare(ui::Form& form) override;
    void OnOK() override;

private:
    void WipeAll();
};

// "Mot de passe et protections": the password and the two protections of the cutting
// parameters, stored on OK.
class CMotDePasseEtProtection : public ui::Dialog {
public:
    CMotDePasseEtProtection();
    void Declare(ui::Form& form) override;
    bool OnInitDialog() override;
    void OnOK() override;

private:
    bool m_ask = true;
    bool m_forbid = false;
};
