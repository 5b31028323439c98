// The view's widget without a display: it asks for a compatibility profile,
// and where OpenGL cannot start it says so, stays empty and takes every view
// command without harm.
#include "editor/app/CaoView.h"

#include <QApplication>
#include <QLabel>
#include <QOpenGLWidget>
#include <QSurfaceFormat>
#include <gtest/gtest.h>

#include <memory>

using velmar::CCaoView;

namespace {

class CaoViewWidget : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (QApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "test_editor_view_widget";
            static char* argv[] = {name, nullptr};
            // Kept to the end of the process: Qt's own exit handlers still need it.
            new QApplication(argc, argv);
        }
    }
};

TEST_F(CaoViewWidget, ViewIsTheActiveViewUntilDestroyed)
{
    auto view = std::make_unique<CCaoView>();
    EXPECT_EQ(velmar::GetActiveCaoView(), view.get());
    view.reset();
    EXPECT_EQ(velmar::GetActiveCaoView(), nullptr);
}

TEST_F(CaoViewWidget, WidgetOutlivingItsViewStaysQuiet)
{
    auto view = std::make_unique<CCaoView>();
    std::unique_ptr<QWidget> widget(view->CreateWidget(nullptr));
    widget->resize(300, 200);
    widget->show();
    QApplication::processEvents();
    view.reset();
    widget->resize(320, 240);
    widget->update();
    QApplication::processEvents();
}

TEST_F(CaoViewWidget, AsksForCompatibilityOrSaysOpenGLIsMissing)
{
    CCaoView view;
    std::unique_ptr<QWidget> widget(view.CreateWidget(nullptr));
    ASSERT_NE(widget, nullptr);
    if (auto* gl = widget->findChild<QOpenGLWidget*>()) {
        // A 2.1 compatibility context: a core profile would draw nothing of OpenGL 1.1.
        const QSurfaceFormat f = gl->format();
        EXPECT_EQ(f.majorVersion(), 2);
        EXPECT_EQ(f.minorVersion(), 1);
        EXPECT_EQ(f.profile(), QSurfaceFormat::CompatibilityProfile);
        EXPECT_FALSE(view.HasGlFailed());
        return;
    }
    EXPECT_TRUE(view.HasGlFailed());
    EXPECT_FALSE(view.IsGlReady());
    auto* label = widget->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->isHidden());
    EXPECT_TRUE(label->text().contains("OpenGL"));
    widget->resize(400, 300);
    widget->show();
    QApplication::processEvents();
    // Every view command and document notification is harmless without a context.
    for (unsigned id : {32776u, 32773u, 32772u, 32774u, 32775u, 32827u, 32810u, 32811u, 32812u,
                        32919u, 32918u, 32886u, 32896u, 32850u, 32851u, 32852u, 32853u})
        EXPECT_TRUE(view.DoCommand(id)) << id;
    view.RebuildAllEntityLists();
    view.RebuildEntityList(0);
    view.UpdateSheetOutline();
    view.UpdateGrid();
    view.BuildStockAndGripLists();
    view.Redraw();
    view.OnInitialUpdate();
    QApplication::processEvents();
}

}  // namespace
