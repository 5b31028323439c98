// Hidden and converted edits, the leave handler, and the colour and folder choosers and the
// window picture of the scripted UI.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Ui.h"

namespace {
using ui::testing::Script;

// Drives dialogs and choosers through a Script that queues the user's actions before DoModal runs,
// then checks the members, the recorded messages and the script's own errors. The dialog here
// supplies a masked edit bound straight to a string, and an edit that goes through a pair of
// conversion functions, with a negative number standing for empty text. One test builds the window
// without a script to inspect the Qt widget itself.
class CDlgSecret : public ui::Dialog {
public:
    std::string secret;
    double blankable = -1.0;   // -1: empty edit
    int leaves = 0;
    CDlgSecret() : ui::Dialog(207, "Secret") {}
    void Declare(ui::Form& form) override {
        form.Edit(1134, secret).Hidden().MaxChars(5);
        form.Edit(
                1135, [this] { return blankable < 0 ? std::string() : std::to_string(static_cast<int>(blankable)); },
                [this](const std::string& t, bool store) {
                    if (t == "x") return false;
                    // The converter can be called just to check a text, so the member may change
                    // only when store is true. Typed "12" becomes 12.0, and empty text becomes
                    // -1.0.
                    if (store) blankable = t.empty() ? -1.0 : std::atof(t.c_str());
                    return true;
                })
            .Range(0, 100)
            .OnLeave([this] { ++leaves; });
    }
};

TEST(DialogEdits, HiddenAndConvertedEdits) {
    struct Case { std::string shown, typed; double expected; };
    // The two rows cross the empty state both ways: blank to 12, and 7 back to blank.
    for (const Case& c : {Case{"", "12", 12.0}, Case{"7", "", -1.0}}) {
        Script script;
        CDlgSecret dlg;
        dlg.blankable = c.shown.empty() ? -1.0 : std::atof(c.shown.c_str());
        script.OnDialog(207).Set(1134, "abc").Set(1135, c.typed).Leave(1135).Press(ui::IDOK);
        ASSERT_EQ(dlg.DoModal(), ui::IDOK);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(dlg.secret, "abc");
        EXPECT_DOUBLE_EQ(dlg.blankable, c.expected);
        // Leave(1135) accounts for the single count; pressing OK afterwards must not run the
        // handler again.
        EXPECT_EQ(dlg.leaves, 1);
    }
}

TEST(DialogEdits, RefusedConvertedTextKeepsTheDialogAndEveryMember) {
    Script script;
    CDlgSecret dlg;
    dlg.blankable = 3;
    // The refused OK leaves the dialog open, so the script needs the Cancel to end DoModal.
    script.OnDialog(207).Set(1134, "zz").Set(1135, "x").Press(ui::IDOK).Press(ui::IDCANCEL);
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_NE(script.Messages()[0].text.find("100"), std::string::npos) << script.Messages()[0].text;
    EXPECT_DOUBLE_EQ(dlg.blankable, 3.0);
    // "zz" was acceptable on its own, yet it is not stored, because one refused field holds back
    // the whole exchange.
    EXPECT_TRUE(dlg.secret.empty());
}

TEST(DialogEdits, HiddenEditShowsNoCharacters) {
    CDlgSecret dlg;
    ASSERT_TRUE(dlg.EnsureWindow());
    auto* e = qobject_cast<QLineEdit*>(dlg.GetDlgItem(1134).Widget());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->echoMode(), QLineEdit::Password);
    EXPECT_EQ(e->maxLength(), 5);
    dlg.DestroyWindow();
}

TEST(Choosers, ScriptAnswersColourAndFolder) {
    Script script;
    script.OnColorDialog().Choose(0x00FF00u);
    script.OnColorDialog().Cancel();
    script.OnFolderDialog().Choose("/tmp/plans");
    script.OnFolderDialog().Cancel();
    ui::ColorDialog c1(0x0000FFu);
    ASSERT_EQ(c1.DoModal(), ui::IDOK);
    EXPECT_EQ(c1.GetColor(), 0x00FF00u);
    ui::ColorDialog c2(0x123456u);
    EXPECT_EQ(c2.DoModal(), ui::IDCANCEL);
    EXPECT_EQ(c2.GetColor(), 0x123456u);
    ui::FolderDialog f1("Dossier", "/tmp");
    ASSERT_EQ(f1.DoModal(), ui::IDOK);
    EXPECT_EQ(f1.GetPath(), "/tmp/plans");
    ui::FolderDialog f2("Dossier", "");
    EXPECT_EQ(f2.DoModal(), ui::IDCANCEL);
    EXPECT_TRUE(f2.GetPath().empty());
    EXPECT_TRUE(script.Done()) << script.Report();
    // Choosers are recorded in the order they open, cancelled ones included, so index 2 is the
    // first folder dialog.
    ASSERT_EQ(script.Choosers().size(), 4u);
    EXPECT_EQ(script.Choosers()[0].initialColor, 0x0000FFu);
    EXPECT_EQ(script.Choosers()[2].title, "Dossier");
    EXPECT_EQ(script.Choosers()[2].initialFolder, "/tmp");
}

TEST(Choosers, UnexpectedChooserIsAnError) {
    Script script;
    ui::ColorDialog c(5);
    // With no answer queued, the chooser returns as if cancelled, and the script counts it as an
    // error.
    EXPECT_EQ(c.DoModal(), ui::IDCANCEL);
    EXPECT_FALSE(script.Done());
}

TEST(ScriptPicture, GrabSavesTheOpenWindow) {
    // The process id keeps test processes running at the same time from sharing a file.
    const std::string png = (std::filesystem::temp_directory_path() / ("zephan-grab-test-" + std::to_string(::getpid()) + ".png")).string();
    // Clearing a leftover first means the size check below can only pass on a picture written by
    // this run.
    std::filesystem::remove(png);
    Script script;
    script.OnDialog(207).Grab(png).Press(ui::IDCANCEL);
    CDlgSecret dlg;
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_GT(std::filesystem::file_size(png), 0u);
    std::filesystem::remove(png);
}

}  // namespace
