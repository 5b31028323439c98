// The editor's dialogs and sheets at the smallest screen the suite supports (1280 x 800), under
// a display: each fits on that screen, its title shows whole in its title bar, and no label,
// button, group title or tab has its text cut. Skipped without an X display.
#include "editor/app/AboutDlg.h"
#include "editor/document/pages/AttributePages.h"
#include "editor/document/pages/OptionsPages.h"
#include "editor/document/pages/SettingsPassword.h"
#include "editor/document/pages/StockPages.h"
#include "editor/editing/SmallDialogs.h"
#include "editor/editing/TransformDialogs.h"
#include "editor/editing/ViewDialogs.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Testing.h"
#include "tests/platform/ui/PumpUntil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTabBar>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace velmar;

namespace {

constexpr int kScreenWidth = 1280, kScreenHeight = 800;

QString Plain(QString text)
{
    return text.remove('&').section('\t', 0, 0);
}

// Every cut text of the window, described.
std::vector<std::string> CutTexts(QWidget* window)
{
    std::vector<std::string> cut;
    auto report = [&cut](const char* kind, const QString& text, int need, int have) {
        cut.push_back(std::string(kind) + " \"" + text.toStdString() + "\" needs " + std::to_string(need) +
                      " px, has " + std::to_string(have));
    };
    const int title = window->fontMetrics().horizontalAdvance(window->windowTitle()) + ui::kTitleBarExtras;
    if (title > window->width())
        report("title", window->windowTitle(), title, window->width());
    if (window->width() > kScreenWidth || window->height() > kScreenHeight)
        report("window", window->windowTitle(), window->width() * 10000 + window->height(),
               kScreenWidth * 10000 + kScreenHeight);
    for (QLabel* l : window->findChildren<QLabel*>()) {
        if (!l->isVisibleTo(window) || l->wordWrap() || l->text().isEmpty() || Qt::mightBeRichText(l->text()))
            continue;
        int need = 0;
        for (const QString& line : Plain(l->text()).split('\n'))
            need = std::max(need, l->fontMetrics().horizontalAdvance(line));
        if (need > l->contentsRect().width())
            report("label", l->text(), need, l->contentsRect().width());
    }
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(window) || b->text().isEmpty())
            continue;
        if (b->sizeHint().width() > b->width())
            report("button", b->text(), b->sizeHint().width(), b->width());
    }
    for (QGroupBox* g : window->findChildren<QGroupBox*>()) {
        if (!g->isVisibleTo(window) || g->title().isEmpty())
            continue;
        const int need = g->fontMetrics().horizontalAdvance(Plain(g->title())) + 16;
        if (need > g->width())
            report("group", g->title(), need, g->width());
    }
    for (QTabBar* bar : window->findChildren<QTabBar*>()) {
        for (int i = 0; i < bar->count(); ++i) {
            const QRect r = bar->tabRect(i);
            const int need = bar->fontMetrics().horizontalAdvance(Plain(bar->tabText(i)));
            if (need > r.width() || r.right() > bar->width())
                report("tab", bar->tabText(i), need, std::min(r.width(), bar->width() - r.left()));
        }
    }
    return cut;
}

// The window laid out as the user sees it: the display and the layouts (a tab bar's tabs, a
// page's controls) may take several passes of events, more on a loaded machine. A text that
// stays cut for ten seconds is cut.
void WaitForItsLayout(QWidget* window)
{
    zephan_test_support::PumpUntil([window] { return CutTexts(window).empty(); },
                                   std::chrono::seconds(10));
}

struct DialogCase {
    const char* name;
    std::function<std::unique_ptr<ui::Dialog>()> make;
};

template <typename T>
std::function<std::unique_ptr<ui::Dialog>()> Make()
{
    return [] { return std::make_unique<T>(); };
}

class DialogFit : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::testing::EnsureApplication();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }
};

TEST_F(DialogFit, EveryDialogShowsItsTextsWhole)
{
    const DialogCase cases[] = {
        {"about", Make<CDlgAPropos>()},
        {"stock", Make<CDlgBrut>()},
        {"print scale", Make<CDlgEchelleImpression>()},
        {"layers", Make<CDlgCalques>()},
        {"password", Make<CDlgMotDePasse>()},
        {"change password", Make<CDlgChangeMotDePasse>()},
        {"margins", Make<CDlgMargesRecadrage>()},
        {"angle", Make<CDlgAngle>()},
        {"text", Make<CDlgSaisieTexte>()},
        {"chamfer", Make<CDlgChanfrein>()},
        {"fillet", Make<CDlgConge>()},
        {"polygon", Make<CDlgPolygone>()},
        {"spiral", Make<CDlgSpirale>()},
        {"extrusion", Make<CDlgExtrusion>()},
        {"revolution", Make<CDlgRevolution>()},
        {"profile orientation", Make<CDlgOrientationProfil>()},
        {"incision", Make<CDlgIncision>()},
        {"translation", Make<CDlgTranslation>()},
        {"scale", Make<CDlgEchelle>()},
        {"symmetry", Make<CDlgSymetrie>()},
        {"rotation", Make<CDlgRotation>()},
        {"alignment", Make<CDlgAlignement>()},
        {"deformation", Make<CDlgDeformation>()},
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        ui::testing::Script script;  // a message box would be an error, not a hang
        std::unique_ptr<ui::Dialog> dlg = c.make();
        ASSERT_TRUE(dlg->Create());
        WaitForItsLayout(dlg->Widget());
        for (const std::string& cut : CutTexts(dlg->Widget()))
            ADD_FAILURE() << cut;
        dlg->DestroyWindow();
        EXPECT_TRUE(script.Done()) << script.Report();
    }
}

// The sheets with their pages, every page shown in turn: the drawing properties and the
// default settings.
TEST_F(DialogFit, EverySheetShowsItsTabsAndPagesWhole)
{
    CDessin drawing;
    CPageTexte text;
    CDlgHachure hatch;
    CDlgCotation dimension;
    CDlgSurface surface;
    CDlgToolpath toolpath;
    CGeneral general;
    CGeometry geometry;
    CDlgFao2DAdv folders;
    CDlgCouleur colours;
    CDlgFaoAdv advanced;
    struct SheetCase {
        const char* name;
        std::vector<ui::PropertyPage*> pages;
    };
    const SheetCase cases[] = {
        {"Propriétés", {&drawing, &text, &hatch, &dimension, &surface, &toolpath, &geometry}},
        {"Paramètres par défaut.", {&folders, &general, &colours, &drawing, &text, &hatch, &dimension, &surface,
                                    &toolpath, &advanced}},
    };
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each page opened first in turn: leaving a page would validate its blank fields.
        for (int first = 0; first < static_cast<int>(c.pages.size()); ++first) {
            SCOPED_TRACE(c.pages[static_cast<size_t>(first)]->Title());
            ui::testing::Script script;
            CProps sheet(150, c.name, first);
            for (ui::PropertyPage* p : c.pages)
                sheet.AddPage(p);
            ASSERT_TRUE(sheet.Create());
            sheet.Widget()->show();
            WaitForItsLayout(sheet.Widget());
            for (const std::string& cut : CutTexts(sheet.Widget()))
                ADD_FAILURE() << cut;
            sheet.DestroyWindow();
            sheet.RemoveAllPages();
            EXPECT_TRUE(script.Done()) << script.Report();
        }
    }
}

}  // namespace
