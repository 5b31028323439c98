// The floating prompt window of the main frame: its size from the main
// window, its placement kept on the screen, and its removal at the idle text.
#include "EditingTestSupport.h"

#include "editor/app/CaoApp.h"
#include "editor/app/MainFrm.h"
#include "editor/editing/PromptWindow.h"
#include "platform/ui/PaintedWindow.h"

#include <QWidget>

using namespace edittest;
using platform::gfx::RECT;

namespace {

// Each case passes a least size of 600 by 80 and a screen of 1024 by 768. A window over an edge is
// shifted, not cut: 900 to 1500 overruns by 476 and becomes 424 to 1024. One below the least size
// grows from its left top corner, so 50,60 to 200,70 ends at 650,140, while a larger one keeps its
// size.
TEST(PromptPlacement, StaysOnTheScreenAndAtLeastItsSize)
{
    struct Case {
        const char* what;
        RECT placement;
        RECT expected;
    } cases[] = {
        {"inside, enlarged by the user", {50, 60, 750, 160}, {50, 60, 750, 160}},
        {"off the left edge", {-120, 60, 480, 140}, {0, 60, 600, 140}},
        {"off the top edge", {50, -30, 650, 50}, {50, 0, 650, 80}},
        {"made smaller", {50, 60, 200, 70}, {50, 60, 650, 140}},
        {"past the right edge", {900, 60, 1500, 140}, {424, 60, 1024, 140}},
        {"past the bottom edge", {50, 740, 650, 820}, {50, 688, 650, 768}},
    };
    for (const Case& c : cases) {
        const RECT r = KeepPromptOnScreen(c.placement, 600, 80, 1024, 768);
        EXPECT_EQ(r.left, c.expected.left) << c.what;
        EXPECT_EQ(r.top, c.expected.top) << c.what;
        EXPECT_EQ(r.right, c.expected.right) << c.what;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.what;
    }
}

TEST(PromptWindowOfTheMainFrame, ShownByAToolPromptAndGoneAtTheIdleText)
{
    ui::testing::EnsureApplication();
    velmar::RegisterEditorStrings();
    // Written before the application starts, so the option is already on at the first prompt.
    GetCaoAppServices().WriteProfileInt("Preferences\\Options", "showUserGuide", 1);
    auto app = std::make_unique<velmar::CCaoApp>();
    app->SetArguments({"Velmar3d"});
    ASSERT_TRUE(app->InitInstance());
    velmar::CMainFrame& frame = *app->GetMainFrame();
    frame.Widget()->setGeometry(0, 0, 760, 500);
    ui::testing::ProcessEvents();
    // Measured once the events have run, since the width expected below derives from the frame's
    // actual width, not from the 760 requested.
    const int mainWidth = ui::GetScreenRect(frame.Widget()).right - ui::GetScreenRect(frame.Widget()).left;

    frame.ShowPrompt(106);
    ASSERT_TRUE(frame.IsUserGuideOpen());
    const ui::PaintedWindow* window = frame.PromptWindow().Window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->IsVisible());
    RECT shown = window->GetWindowRect();
    EXPECT_GE(shown.right - shown.left, mainWidth / 2 + 4 * ui::GetSystemMetrics(ui::SM_CXEDGE));
    EXPECT_EQ(frame.PromptWindow().prompt, 106u);

    // Dragged partly off the left edge, it comes back at x = 0 with its size.
    const int width = shown.right - shown.left, height = shown.bottom - shown.top;
    // Left and right move together, so the width is unchanged and only the position needs
    // correcting.
    frame.PromptWindow().Window()->MoveWindow({-150, 40, -150 + width, 40 + height});
    ui::testing::ProcessEvents();
    // The idle text closes the window; the next prompt must reopen it from the placement left by
    // the drag.
    frame.ShowPrompt(57345);
    EXPECT_FALSE(frame.IsUserGuideOpen());
    EXPECT_EQ(frame.GetStatusBar().GetPaneText(0), "Pour l'aide, appuyez sur F1");
    frame.ShowPrompt(105);
    ASSERT_TRUE(frame.IsUserGuideOpen());
    // The window is asked for again, as the pointer taken before the closing may no longer hold.
    shown = frame.PromptWindow().Window()->GetWindowRect();
    EXPECT_EQ(shown.left, 0);
    EXPECT_EQ(shown.top, 40);
    EXPECT_EQ(shown.right - shown.left, width);
    EXPECT_EQ(frame.PromptWindow().prompt, 105u);

    frame.ShowPrompt(57345);
    // `frame` refers into the application and must not be used from here on.
    app.reset();
    ui::testing::ProcessEvents();
}

}  // namespace
