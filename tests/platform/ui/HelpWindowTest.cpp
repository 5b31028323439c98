// The program's own help window: the guide's pages shown without a browser, followed through
// their links and the window's buttons; a page that is not there shows nothing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextBrowser>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <unistd.h>
#include <cstdlib>

#include "platform/ui/HelpWindow.h"
#include "platform/ui/Testing.h"
#include "tests/platform/system/DesktopOpenerStub.h"

namespace {

namespace fs = std::filesystem;

class HelpWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::testing::EnsureApplication();
        ui::CloseHelpWindow();
        root_ = fs::temp_directory_path() / ("zephan-help-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "AIDE");
        Page("index.html", "Guide", "Sommaire du guide", "<a href=\"machine.html#emulee\">La machine</a>");
        Page("machine.html", "La machine", "Régler la machine", "<h2 id=\"emulee\">La machine émulée</h2>");
    }
    void TearDown() override
    {
        ui::CloseHelpWindow();
        fs::remove_all(root_);
        EXPECT_EQ(opener_.Opened(std::chrono::seconds(0)), "");
    }
    void Page(const std::string& name, const std::string& title, const std::string& heading, const std::string& body)
    {
        std::ofstream(root_ / "AIDE" / name) << "<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>"
                                             << title << "</title></head><body><h1>" << heading << "</h1>" << body
                                             << "</body></html>";
    }
    static QAbstractButton* Button(const char* text)
    {
        for (QAbstractButton* b : ui::HelpWindow()->findChildren<QAbstractButton*>())
            if (b->text() == QString::fromUtf8(text))
                return b;
        return nullptr;
    }
    fs::path root_;
    zephan_test_support::DesktopOpenerStub opener_;
};

TEST_F(HelpWindow, ShowsThePageUnderItsTitleAndHeading)
{
    ASSERT_TRUE(ui::ShowHelpPage(root_.string(), "machine.html#emulee"));
    ASSERT_NE(ui::HelpWindow(), nullptr);
    EXPECT_TRUE(ui::HelpWindow()->isVisible());
    EXPECT_EQ(ui::HelpWindowTitle(), "La machine");
    EXPECT_EQ(ui::HelpWindowHeading(), "Régler la machine");
    EXPECT_NE(ui::HelpWindowAddress().find("/AIDE/machine.html#emulee"), std::string::npos);
    // Another page goes into the same window.
    QWidget* first = ui::HelpWindow();
    ASSERT_TRUE(ui::ShowHelpPage(root_.string(), "index.html"));
    EXPECT_EQ(ui::HelpWindow(), first);
    EXPECT_EQ(ui::HelpWindowTitle(), "Guide");
}

// A page or a guide that is not there shows nothing and leaves the window as it was; a name
// that leaves the guide's folder is refused.
TEST_F(HelpWindow, MissingPageShowsNothing)
{
    EXPECT_FALSE(ui::ShowHelpPage(root_.string(), "absente.html"));
    EXPECT_EQ(ui::HelpWindow(), nullptr);
    EXPECT_FALSE(ui::ShowHelpPage((root_ / "ailleurs").string(), "index.html"));
    EXPECT_EQ(ui::HelpWindow(), nullptr);
    ASSERT_TRUE(ui::ShowHelpPage(root_.string(), "index.html"));
    EXPECT_FALSE(ui::ShowHelpPage(root_.string(), "../AIDE/machine.html"));
    EXPECT_EQ(ui::HelpWindowTitle(), "Guide");
}

// The window's links and buttons: a link leads to its page, "Précédent" back, "Suivant"
// forth again, "Sommaire" to the guide's contents.
TEST_F(HelpWindow, LinksAndButtonsLeadThroughTheGuide)
{
    ASSERT_TRUE(ui::ShowHelpPage(root_.string(), "index.html"));
    auto* browser = ui::HelpWindow()->findChild<QTextBrowser*>();
    ASSERT_NE(browser, nullptr);
    QAbstractButton* back = Button("Précédent");
    QAbstractButton* forward = Button("Suivant");
    QAbstractButton* contents = Button("Sommaire");
    ASSERT_NE(back, nullptr);
    ASSERT_NE(forward, nullptr);
    ASSERT_NE(contents, nullptr);
    EXPECT_FALSE(back->isEnabled());
    // A click on the link.
    ui::testing::ProcessEvents();
    QTextCursor link = browser->document()->find(QStringLiteral("La machine"));
    ASSERT_FALSE(link.isNull());
    link.setPosition(link.selectionStart() + 2);
    const QPoint at = browser->cursorRect(link).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, QPointF(at), QPointF(browser->viewport()->mapToGlobal(at)), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(browser->viewport(), &click);
    }
    ui::testing::ProcessEvents();
    EXPECT_EQ(ui::HelpWindowTitle(), "La machine");
    ASSERT_TRUE(back->isEnabled());
    back->click();
    EXPECT_EQ(ui::HelpWindowTitle(), "Guide");
    ASSERT_TRUE(forward->isEnabled());
    forward->click();
    EXPECT_EQ(ui::HelpWindowTitle(), "La machine");
    contents->click();
    EXPECT_EQ(ui::HelpWindowTitle(), "Guide");
    EXPECT_EQ(ui::HelpWindowHeading(), "Sommaire du guide");
}

// "Ouvrir dans le navigateur" hands the page to the desktop; a desktop that cannot open it (no
// opener at all, or an opener that finds no browser) says so, and the page stays in the window.
TEST_F(HelpWindow, BrowserButtonSaysWhenTheDesktopCannotOpenThePage)
{
    const std::string refusal = "Aucun navigateur n'a pu ouvrir cette page ; elle reste lisible dans cette fenêtre.";
    enum Desktop { Opens, NoBrowser, NoOpener };
    for (const Desktop desktop : {Opens, NoBrowser, NoOpener}) {
        SCOPED_TRACE(desktop);
        ASSERT_TRUE(ui::ShowHelpPage(root_.string(), "machine.html"));
        std::optional<zephan_test_support::DesktopOpenerStub> opener;
        if (desktop != NoOpener)
            opener.emplace(desktop == Opens ? 0 : 3);
        const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        if (desktop == NoOpener)
            ::setenv("PATH", (root_ / "AIDE").c_str(), 1);
        ui::testing::Script script;
        if (desktop != Opens)
            script.OnMessageBox().Expect(refusal);
        QAbstractButton* outside = Button("Ouvrir dans le navigateur");
        ASSERT_NE(outside, nullptr);
        outside->click();
        ui::testing::ProcessEvents();
        ::setenv("PATH", oldPath.c_str(), 1);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(script.Messages().size(), desktop == Opens ? 0u : 1u);
        if (opener) {
            EXPECT_NE(opener->Opened().find("/AIDE/machine.html"), std::string::npos);
        }
        EXPECT_EQ(ui::HelpWindowTitle(), "La machine");
    }
}

// A report shown in the program's own text window: the file's Windows-1252 text under its
// name, the same window for the next file; a file that cannot be read shows nothing.
TEST(TextFileWindow, ShowsTheFileUnderItsName)
{
    ui::testing::EnsureApplication();
    const fs::path dir = fs::temp_directory_path() / ("zephan-text-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "ErrIso.dat", std::ios::binary) << "Ligne 3 : fonction M8 ignor\xe9" "e\r\n";
    std::ofstream(dir / "Liste.txt", std::ios::binary) << "Bloc 1\r\n";
    EXPECT_FALSE(ui::ShowTextFile((dir / "absent.dat").string()));
    EXPECT_EQ(ui::TextFileWindow(), nullptr);
    ASSERT_TRUE(ui::ShowTextFile((dir / "ErrIso.dat").string()));
    QWidget* window = ui::TextFileWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle().toStdString(), "ErrIso.dat");
    EXPECT_EQ(ui::TextFileWindowText(), "Ligne 3 : fonction M8 ignorée\n");
    ASSERT_TRUE(ui::ShowTextFile((dir / "Liste.txt").string()));
    EXPECT_EQ(ui::TextFileWindow(), window);
    EXPECT_EQ(ui::TextFileWindowText(), "Bloc 1\n");
    delete window;
    fs::remove_all(dir);
}

}  // namespace
