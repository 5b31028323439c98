// Sliders and scroll bars made by code: found by id, moved by the user's codes within their
// range with the handler told; the inverting pen's outlines come and go in pairs.
#include <gtest/gtest.h>

#include <QWidget>

#include "platform/ui/RangeControls.h"
#include "platform/ui/Testing.h"

namespace {

TEST(RangeControls, UserMovesStayInRangeAndReachTheHandler)
{
    ui::testing::EnsureApplication();
    QWidget parent;
    ui::ScrollBar bar = ui::ScrollBar::Create(&parent, 1126, true);
    bar.SetRange(1, 700);
    bar.SetSteps(10, 50);
    bar.SetPos(350);
    ASSERT_EQ(ui::testing::FindControl(&parent, 1126).Widget(), bar.Widget());
    std::vector<std::pair<int, int>> seen;
    bar.OnChanged([&](int code, int pos) { seen.push_back({code, pos}); });
    const struct { int code, track, pos; } moves[] = {
        {ui::SB_LINERIGHT, 0, 360}, {ui::SB_PAGELEFT, 0, 310}, {ui::SB_THUMBTRACK, 695, 695},
        {ui::SB_PAGERIGHT, 0, 700}, {ui::SB_THUMBTRACK, -40, 1}, {ui::SB_LINELEFT, 0, 1},
    };
    for (const auto& m : moves) {
        bar.UserScroll(m.code, m.track);
        EXPECT_EQ(bar.GetPos(), m.pos) << m.code;
        EXPECT_EQ(seen.back(), std::make_pair(m.code, m.pos));
    }
    // A position set by code is not a user's move; a disabled bar ignores the user.
    const size_t told = seen.size();
    bar.SetPos(9999);
    EXPECT_EQ(bar.GetPos(), 700);
    bar.EnableWindow(false);
    bar.UserScroll(ui::SB_LINELEFT);
    EXPECT_EQ(bar.GetPos(), 700);
    EXPECT_EQ(seen.size(), told);

    ui::ProgressBar progress = ui::ProgressBar::Create(&parent, 1081);
    progress.SetPos(150);
    EXPECT_EQ(progress.GetPos(), 100);
}

TEST(RangeControls, InvertingPenDrawnTwiceLeavesNothing)
{
    ui::testing::EnsureApplication();
    QWidget window;
    ui::InvertingPen pen(&window);
    pen.Rectangle(10, 10, 50, 40);
    pen.Rectangle(10, 10, 60, 45);
    pen.Rectangle(50, 40, 10, 10);   // the first outline, from its other corner: erased
    ASSERT_EQ(pen.Shown().size(), 1u);
    EXPECT_EQ(pen.Shown()[0].right, 60);
    pen.Rectangle(10, 10, 60, 45);
    EXPECT_TRUE(pen.Shown().empty());
}

}  // namespace
