// End to end: the kit bound to a drawing surface inside a frame window, a machining file
// loaded as the program loads it, its isometric toolpath shown, zoomed by a window, turned to
// the XY view and back to isometric, and rotated; what the window shows on screen is checked
// and saved ("kit_toolpath.png" beside the test).
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/ui/DrawingSurface.h"
#include "platform/ui/Testing.h"
#include "tests/control/sim/render/KitFacadeFixture.h"
#include "tests/control/sim/render/KitTestLoader.h"

namespace control::sim::testing {
namespace {

namespace gfx = platform::gfx;

// Pixels the window was last handed in each of two colours, and one on-screen sample of each.
struct Seen {
    int first = 0, second = 0;
    std::pair<int, int> atFirst{-1, -1}, atSecond{-1, -1};
};

Seen Look(ui::DrawingSurface& surface, gfx::COLORREF first, gfx::COLORREF second) {
    ui::testing::ProcessEvents();
    Seen seen;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const gfx::COLORREF c = surface.PresentedPixel(x, y);
            if (c == first) ++seen.first, seen.atFirst = {x, y};
            if (c == second) ++seen.second, seen.atSecond = {x, y};
        }
    return seen;
}

TEST(KitInAFrame, ShowsALoadedToolpathThroughZoomViewsAndRotation) {
    ASSERT_EQ(StartKit(), 0);
    ui::DrawingSurface frame("Simulation", kWidth + 40, kHeight + 40);
    ui::DrawingSurface view(frame.Widget(), 1200, gfx::RECT{20, 20, 20 + kWidth, 20 + kHeight});
    frame.Show();
    view.Show();
    ASSERT_TRUE(ui::testing::WaitForExposed(view));
    KitAttachWindow(&view, kWidth, kHeight, 1);

    LoadPcbIntoKit(TestPcb());
    ASSERT_EQ(KitViewMode, 1);
    ASSERT_EQ(KitViews[1].standard, kViewIsometric);
    KitRefresh();
    const FICHIER& f = KitFileSlots[0];
    const gfx::COLORREF red = KitPaletteColour(KitColourFull(KitMotionColours.rapid));
    const gfx::COLORREF feed = KitPaletteColour(KitColourFull(f.records[f.links[1].first].sub));
    ASSERT_EQ(red, gfx::RGB(255, 0, 0));
    ASSERT_NE(feed, red);

    const Seen isometric = Look(view, red, feed);
    EXPECT_GT(isometric.first, 20);
    EXPECT_GT(isometric.second, 100);

    // Zoom on the middle of the picture: the lines get longer.
    ViewZoomWindow(kWidth / 4, kHeight / 4, 3 * kWidth / 4, 3 * kHeight / 4);
    KitRefresh();
    const Seen zoomed = Look(view, red, feed);
    EXPECT_EQ(KitViews[1].standard, -1);
    EXPECT_GT(zoomed.second, isometric.second);

    PressViewButton(kViewTop);
    EXPECT_EQ(KitViews[1].standard, kViewTop);
    EXPECT_EQ(CurrentView().kind, 1);
    const Seen top = Look(view, red, feed);
    EXPECT_GT(top.second, 100);
    PressViewButton(kViewIsometric);
    const Seen again = Look(view, red, feed);
    EXPECT_EQ(again.first, isometric.first);
    EXPECT_EQ(again.second, isometric.second);

    ViewRotateInt(30, 3);
    KitRefresh();
    const Seen turned = Look(view, red, feed);
    EXPECT_GT(turned.first, 20);
    EXPECT_GT(turned.second, 100);

    // What the screen shows is the handed picture: rapids red, feeds in the feed colour.
    ui::testing::ProcessEvents();
    EXPECT_EQ(ui::testing::ScreenPixel(view, turned.atFirst.first, turned.atFirst.second), red);
    EXPECT_EQ(ui::testing::ScreenPixel(view, turned.atSecond.first, turned.atSecond.second), feed);
    EXPECT_TRUE(ui::testing::SaveScreenshot(view, "kit_toolpath.png"));

    KitWindows[KitCurrentWindow].handle = nullptr;
    ModelSlotClear(KitModelSlots[0], 1);
}

}  // namespace
}  // namespace control::sim::testing
