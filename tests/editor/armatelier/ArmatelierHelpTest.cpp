// F1 in the store editor's windows opens the guide's page on the stores, at the part that
// tells about that window's fields, in the program's own help window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QWidget>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "ArmatelierTestSupport.h"
#include "editor/armatelier/Armatelier.h"
#include "editor/armatelier/ArmatelierDlg.h"
#include "platform/profile/Profile.h"
#include "platform/ui/App.h"
#include "platform/ui/HelpWindow.h"
#include "platform/ui/Testing.h"

using namespace armatelier;
using namespace storetest;
using Script = ui::testing::Script;
namespace fs = std::filesystem;

namespace {

constexpr int kMill6 = 4, kPine = 0;

// The installed layout below a root folder: the shipped stores in CFAO and, when asked, the
// shipped guide in AIDE, beside each other as the install lays them out.
class InstalledRoot {
public:
    explicit InstalledRoot(bool withGuide)
    {
        m_root = fs::temp_directory_path() / ("zephan-armatelier-root-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        fs::create_directory_symlink(fs::path(ShippedRoot()) / "CFAO", m_root / "CFAO");
        if (withGuide)
            fs::create_directory_symlink(
                (fs::path(ZEPHAN_TEST_DATA_DIR) / "../../resources/Aide").lexically_normal(), m_root / "AIDE");
    }
    ~InstalledRoot() { fs::remove_all(m_root); }
    std::string Path() const { return m_root.string(); }

private:
    fs::path m_root;
};

void PressF1(QWidget* window)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &release);
}

// Whether the heading that carries `anchor` lies within the help window's visible part.
bool AnchorInView(const std::string& anchor)
{
    QWidget* guide = ui::HelpWindow();
    auto* browser = guide != nullptr ? guide->findChild<QTextBrowser*>() : nullptr;
    if (browser == nullptr)
        return false;
    QTextDocument* doc = browser->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            if (!it.fragment().charFormat().anchorNames().contains(QString::fromStdString(anchor)))
                continue;
            const QRectF r = doc->documentLayout()->blockBoundingRect(b);
            const QScrollBar* bar = browser->verticalScrollBar();
            const int top = bar->value();
            // At the top of the view (its margin above may be out of it), or as near as the end
            // of the page lets it come.
            const double offset = r.top() - top;
            if (std::abs(offset) <= r.height())
                return true;
            return bar->value() == bar->maximum() && offset >= 0 &&
                   r.bottom() <= top + browser->viewport()->height();
        }
    }
    return false;
}

class ArmatelierHelp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::testing::EnsureApplication();
        RegisterArmatelierStrings();
        ui::RegisterFrameworkStrings();
        platform::Profile profile("Velmar");
        PrepareUserStores(profile, ShippedRoot());
        ui::CloseHelpWindow();
    }
    void TearDown() override { ui::CloseHelpWindow(); }

    FreshUser m_user;
};

// Each window's F1, whichever window of the program has the keyboard.
TEST_F(ArmatelierHelp, F1InEachWindowOpensTheStoresPageAtItsFields)
{
    const InstalledRoot root(true);
    struct Case {
        const char* window;
        std::function<void(Script&, std::function<void(QWidget*)>)> open;
        const char* anchor;
    } cases[] = {
        {"main window",
         [](Script& s, auto f1) { s.OnDialog(kMainDialog).Look(f1).Press(ui::IDCANCEL); }, "fenetre"},
        {"tool",
         [](Script& s, auto f1) {
             s.OnDialog(kMainDialog).Select(kToolCombo, kMill6).Click(kToolEdit).Press(ui::IDCANCEL);
             s.OnDialog(kToolDialog).Look(f1).Press(ui::IDCANCEL);
         },
         "outil"},
        {"material",
         [](Script& s, auto f1) {
             s.OnDialog(kMainDialog).Select(kMaterialCombo, kPine).Click(kMaterialEdit).Press(ui::IDCANCEL);
             s.OnDialog(kMaterialDialog).Look(f1).Press(ui::IDCANCEL);
         },
         "materiau"},
        {"cutting data",
         [](Script& s, auto f1) {
             s.OnDialog(kMainDialog)
                 .Select(kToolCombo, kMill6)
                 .Select(kMaterialCombo, kPine)
                 .Click(kCuttingEdit)
                 .Press(ui::IDCANCEL);
             s.OnDialog(kCuttingDialog).Look(f1).Press(ui::IDCANCEL);
         },
         "coupe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        ui::CloseHelpWindow();
        Script script;
        c.open(script, PressF1);
        platform::Profile profile("Velmar");
        EXPECT_EQ(RunArmatelier(profile, root.Path()), 0);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_TRUE(script.Messages().empty()) << script.Report();
        const std::string address = ui::HelpWindowAddress();
        EXPECT_NE(address.find("/AIDE/magasins.html#" + std::string(c.anchor)), std::string::npos) << address;
        EXPECT_EQ(ui::HelpWindowHeading(), "Le magasin d'outils et matériaux");
        EXPECT_TRUE(AnchorInView(c.anchor)) << "the window's part of the page is not shown";
    }
}

// Escape in the guide closes it, whichever of its parts has the keyboard.
TEST_F(ArmatelierHelp, EscapeClosesTheGuide)
{
    const InstalledRoot root(true);
    for (const bool onPage : {false, true}) {
        SCOPED_TRACE(onPage ? "the page" : "the window");
        Script script;
        script.OnDialog(kMainDialog).Look(PressF1).Press(ui::IDCANCEL);
        platform::Profile profile("Velmar");
        EXPECT_EQ(RunArmatelier(profile, root.Path()), 0);
        ASSERT_TRUE(script.Done()) << script.Report();
        QWidget* guide = ui::HelpWindow();
        ASSERT_NE(guide, nullptr);
        ASSERT_TRUE(guide->isVisible());
        QWidget* target = onPage ? static_cast<QWidget*>(guide->findChild<QTextBrowser*>()) : guide;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QApplication::processEvents();
        EXPECT_TRUE(ui::HelpWindow() == nullptr || !ui::HelpWindow()->isVisible());
        ui::CloseHelpWindow();
    }
}

// A suite whose guide is missing says which file it looked for; the window goes on.
TEST_F(ArmatelierHelp, AMissingGuideIsNamed)
{
    const InstalledRoot root(false);
    Script script;
    script.OnDialog(kMainDialog).Look(PressF1).Press(ui::IDCANCEL);
    script.OnMessageBox().Expect("Le guide de l'utilisateur ne peut pas être ouvert :\n" + root.Path() +
                                 "/AIDE/magasins.html");
    platform::Profile profile("Velmar");
    EXPECT_EQ(RunArmatelier(profile, root.Path()), 0);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(ui::HelpWindowAddress(), "");
}

}  // namespace
