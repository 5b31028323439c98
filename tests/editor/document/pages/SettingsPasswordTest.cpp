// The settings password: the prompt, the change dialog and the protections, with the
// password kept as a salted hash in the settings.
#include "tests/editor/document/DocTestSupport.h"

#include "editor/document/pages/SettingsPassword.h"
#include "platform/ui/Testing.h"

#include <gtest/gtest.h>

#include <QWidget>

using ui::testing::Script;
namespace sp = settings_password;

namespace {

// The settings service is shared by the whole process, so a value written by one test would still
// be there for the next. SetUp therefore resets the stored password and the protection value
// before each test.
class PasswordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::testing::EnsureApplication();
        Set("");
        GetCaoAppServices().WriteProfileString("Alpha", "DlgPrepaUsi2", "");
    }
    // Writes the text to the profile as it stands, without going through sp::Store. That is how a
    // test plants a clear password, which Store would have hashed.
    static void Set(const std::string& stored)
    {
        GetCaoAppServices().WriteProfileString("Preferences\\Avances", "Alpha", stored);
    }
    static std::string Stored() { return sp::Stored(); }
};

TEST_F(PasswordTest, PromptAcceptsOnlyTheRightPassword)
{
    // The accepted flag decides three things further down: whether a Cancel press is scripted,
    // which button the prompt returns and whether a message is expected.
    struct Case { const char* name; const char* password; const char* typed; bool accepted; };
    const Case cases[] = {
        {"no password, empty entry", "", "", true},
        {"no password, any entry", "", "x", false},
        {"right password", "Secret", "Secret", true},
        {"other letter case", "Secret", "secret", false},
        {"empty entry", "Secret", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sp::Store(c.password));
        if (*c.password != '\0') {
            EXPECT_TRUE(sp::IsHash(Stored()));
            // The clear text must not appear anywhere inside the stored value, not even as a part
            // of it.
            EXPECT_EQ(Stored().find(c.password), std::string::npos);
        }
        Script script;
        auto& step = script.OnDialog(207).Set(1134, c.typed).Press(ui::IDOK);
        // A refused entry leaves the prompt open, so the script needs a second press to close it,
        // and the result is then IDCANCEL.
        if (!c.accepted)
            step.Press(ui::IDCANCEL);
        EXPECT_EQ(sp::Ask(false), c.accepted ? ui::IDOK : ui::IDCANCEL);
        EXPECT_TRUE(script.Done()) << script.Report();
        // An ASSERT, because the next check reads element 0 and must not run on an empty list.
        ASSERT_EQ(script.Messages().size(), c.accepted ? 0u : 1u);
        if (!c.accepted) {
            EXPECT_EQ(script.Messages()[0].text, "mot de passe invalide !");
        }
    }
}

TEST_F(PasswordTest, OlderClearPasswordIsReplacedByItsHash)
{
    Set("ancien");
    Script script;
    script.OnDialog(207).Set(1134, "ancien").Press(ui::IDOK);
    EXPECT_EQ(sp::Ask(false), ui::IDOK);
    // The accepted entry rewrote the profile: the planted clear text is now a hash that the same
    // password still opens.
    EXPECT_TRUE(sp::IsHash(Stored()));
    EXPECT_TRUE(sp::Check(Stored(), "ancien"));
    // A wrong entry leaves a clear value as it was.
    Set("ancien");
    // Calls Check directly, with no prompt, so that the next line shows whether the failed
    // comparison itself wrote to the profile.
    EXPECT_FALSE(sp::Check("ancien", "autre"));
    EXPECT_EQ(Stored(), "ancien");
}

TEST_F(PasswordTest, DoNotAskAgainBoxIsOfferedOnlyWhenAsked)
{
    for (bool offer : {false, true}) {
        // The window is created without a modal loop, so the state of its controls can be read and
        // it has to be destroyed by hand.
        CDlgMotDePasse dlg;
        dlg.m_offerDontAsk = offer;
        ASSERT_TRUE(dlg.EnsureWindow());
        // isHidden() reports the control's own state. isVisible() would also be false while the
        // parent window is not shown.
        EXPECT_EQ(!dlg.GetDlgItem(1041).Widget()->isHidden(), offer);
        dlg.DestroyWindow();
    }
    Script script;
    // SetUp left no password, so the untouched entry is accepted and the tick is the one thing
    // this run adds.
    script.OnDialog(207).Check(1041).Press(ui::IDOK);
    bool ticked = false;
    EXPECT_EQ(sp::Ask(true, &ticked), ui::IDOK);
    EXPECT_TRUE(ticked);
}

TEST_F(PasswordTest, PromptTakesAtMost79Characters)
{
    Set("");
    CDlgMotDePasse dlg;
    ASSERT_TRUE(dlg.EnsureWindow());
    // One character over the limit: of 80 characters 79 stay, also when the text is set by code
    // and not typed.
    dlg.SetDlgItemText(1134, std::string(80, 'a'));
    EXPECT_EQ(dlg.GetDlgItemText(1134).size(), 79u);
    dlg.DestroyWindow();
}

// One run of the change dialog. A null text leaves its edit untouched, while "" writes an empty
// text into it, which is how the removal cases are entered.
struct ChangeCase {
    const char* name;
    const char* stored;
    const char* current;   // null: not typed
    const char* fresh;
    const char* confirmation;
    int answer191;          // 0: not asked
    // A positive value selects the text expected in the last message. With -1 the dialog stays
    // open but no text is compared, as when the removal is declined.
    int message;            // 0: closed with OK
    const char* opensAfter; // the password that opens afterwards
};

TEST_F(PasswordTest, ChangeDialogCases)
{
    const ChangeCase cases[] = {
        {"first password", "", nullptr, "neuf", "neuf", 0, 0, "neuf"},
        {"nothing typed", "", nullptr, nullptr, nullptr, 0, 193, ""},
        {"current left untouched", "vieux", nullptr, "neuf", "neuf", 0, 193, "vieux"},
        {"wrong current", "vieux", "faux", "neuf", "neuf", 0, 193, "vieux"},
        {"confirmation differs", "vieux", "vieux", "neuf", "nef", 0, 192, "vieux"},
        {"change", "vieux", "vieux", "neuf", "neuf", 0, 0, "neuf"},
        {"removal confirmed", "vieux", "vieux", "", "", ui::IDYES, 0, ""},
        {"removal declined", "vieux", "vieux", "", "", ui::IDNO, -1, "vieux"},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sp::Store(c.stored));
        Script script;
        auto& step = script.OnDialog(10003);
        if (c.current != nullptr)
            step.Set(1173, c.current);
        if (c.fresh != nullptr)
            step.Set(1174, c.fresh);
        if (c.confirmation != nullptr)
            step.Set(1175, c.confirmation);
        step.Press(ui::IDOK);
        const bool closes = c.message == 0;
        // The dialog stays open after a refused OK, so Cancel has to end it. For "wrong current"
        // the script is OK, message 193, then Cancel, and "vieux" still opens.
        if (!closes)
            step.Press(ui::IDCANCEL);
        // The question is scripted just for the two removal cases. In the other cases the script
        // holds no answer for a message box of this kind.
        if (c.answer191 != 0)
            script.OnMessageBox().Expect("Confirmez-vous la suppression du mot de passe ?").Answer(c.answer191);
        CDlgChangeMotDePasse dlg;
        EXPECT_EQ(dlg.DoModal(), closes ? ui::IDOK : ui::IDCANCEL);
        EXPECT_TRUE(script.Done()) << script.Report();
        if (c.message > 0) {
            // Guards the back() on the next line, which is undefined on an empty list.
            ASSERT_FALSE(script.Messages().empty());
            EXPECT_EQ(script.Messages().back().text, c.message == 193 ? "Mot de passe invalide !"
                                                                      : "Vous n'avez pas confirmé correctement le mot de passe !");
        }
        EXPECT_TRUE(sp::Check(Stored(), c.opensAfter));
        // The stored value is empty exactly when no password is left: true after "removal
        // confirmed", false after "removal declined".
        EXPECT_EQ(Stored().empty(), *c.opensAfter == '\0');
        // Typed texts do not outlive the dialog's checks.
        EXPECT_TRUE(dlg.m_current.empty() && dlg.m_new.empty() && dlg.m_confirmation.empty());
    }
}

// "Aide" shows the window's help and leaves the dialog open with what was typed: OK then
// changes the password as typed before the help was asked.
TEST_F(PasswordTest, HelpLeavesTheDialogOpenWithWhatWasTyped)
{
    std::vector<unsigned> asked;
    // The handler captures a local vector by reference, so it is removed after DoModal, before the
    // vector goes out of scope.
    ui::SetWindowHelpHandler([&](unsigned id) { asked.push_back(id); });
    ASSERT_TRUE(sp::Store("vieux"));
    Script script;
    // Help is clicked after the three edits are filled and before OK. If it cleared a text or
    // closed the dialog, the final change to "neuf" would fail.
    script.OnDialog(CDlgChangeMotDePasse::kDialogId)
        .Set(1173, "vieux")
        .Set(1174, "neuf")
        .Set(1175, "neuf")
        .Click(CDlgChangeMotDePasse::kHelp)
        .Press(ui::IDOK);
    CDlgChangeMotDePasse dlg;
    EXPECT_EQ(dlg.DoModal(), ui::IDOK);
    ui::SetWindowHelpHandler(nullptr);
    EXPECT_TRUE(script.Done()) << script.Report();
    // Comparing whole vectors checks both that help was asked once and that it was asked for this
    // dialog.
    EXPECT_EQ(asked, std::vector<unsigned>{CDlgChangeMotDePasse::kDialogId});
    EXPECT_TRUE(sp::Check(Stored(), "neuf"));
}

TEST_F(PasswordTest, ProtectionsStartAndAreStoredOnOkOnly)
{
    CaoAppServices& s = GetCaoAppServices();
    s.GetProfile();   // values absent: first start
    s.WriteProfileString("Alpha", "DlgPrepaUsi2", "");
    {
        CMotDePasseEtProtection dlg;
        ASSERT_TRUE(dlg.EnsureWindow());
        EXPECT_EQ(dlg.IsDlgButtonChecked(1041), 1);
        EXPECT_EQ(dlg.IsDlgButtonChecked(1042), 0);
        dlg.DestroyWindow();
    }
    // Cancel runs before OK on the same settings. In the other order the values stored by OK would
    // still be there when the Cancel pass checks that nothing was written.
    for (int button : {ui::IDCANCEL, ui::IDOK}) {
        Script script;
        script.OnDialog(148).Check(1041, 0).Check(1042, 1).Press(button);
        CMotDePasseEtProtection dlg;
        dlg.DoModal();
        EXPECT_TRUE(script.Done()) << script.Report();
        const bool stored = button == ui::IDOK;
        // The defaults passed here, 1 and 0, are the values expected after Cancel. OK must give 0
        // and 1, the opposite, so a default cannot pass for a stored value.
        EXPECT_EQ(s.GetProfileInt("Alpha", "DlgPrepaUsi2", 1), stored ? 0 : 1);
        EXPECT_EQ(s.GetProfileInt("Alpha", "DlgPrepaUsi2Griser", 0), stored ? 1 : 0);
    }
}

TEST_F(PasswordTest, PasswordButtonStoresAtOnceWhateverTheOutcome)
{
    Script script;
    // Button 1189 opens the change dialog scripted on the next line. The Cancel press is for the
    // outer dialog, once the inner one has closed.
    script.OnDialog(148).Click(1189).Press(ui::IDCANCEL);
    script.OnDialog(10003).Set(1174, "neuf").Set(1175, "neuf").Press(ui::IDOK);
    CMotDePasseEtProtection dlg;
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
    EXPECT_TRUE(script.Done()) << script.Report();
    // The outer dialog returned IDCANCEL, yet the password is changed: the inner dialog stores it
    // on its own OK.
    EXPECT_TRUE(sp::Check(Stored(), "neuf"));
}

}  // namespace
