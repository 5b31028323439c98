// Press and release notifications, scroll bars that move only when told, tool tips by id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/Dialog.h"
#include "platform/ui/PushControls.h"
#include "platform/ui/Testing.h"

namespace {

class Pad : public ui::Dialog {
public:
    Pad() : ui::Dialog(600, "Pad") {}
    void Declare(ui::Form& form) override
    {
        // Id 10 is the button for the press and tool tip tests, id 11 a placeholder that the
        // scroll bar test replaces, and id 12, outside the group, a control that gets no tool tip.
        form.Group("Déplacements");
        form.Button(10, "X+");
        form.Static(11, "").Label("Vitesse :");
        form.EndGroup();
        form.Static(12, "");
    }
};

class PushControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::testing::EnsureApplication();
        // The fixture builds pad before SetUp runs, so its window is asked for only here, once the
        // application that Qt widgets require exists.
        ASSERT_TRUE(pad.EnsureWindow());
    }
    Pad pad;
};

TEST_F(PushControls, PressAndReleaseReachTheirHandlersOnce)
{
    std::vector<std::string> seen;
    ui::Control button = pad.GetDlgItem(10);
    ui::OnButtonPress(button, [&](unsigned flags, int, int) {
        // Masking keeps only the left button's bit, so other flags set at the time cannot change
        // the recorded text.
        seen.push_back("press " + std::to_string(flags & ui::MK_LBUTTON));
    });
    ui::OnButtonRelease(button, [&](unsigned, int, int) { seen.push_back("release"); });
    ui::testing::PressButton(button);
    // Checked between the two actions so that a release reported early, with the press, would fail
    // here.
    EXPECT_EQ(seen, (std::vector<std::string>{"press 1"}));
    ui::testing::ReleaseButton(button);
    EXPECT_EQ(seen, (std::vector<std::string>{"press 1", "release"}));
}

TEST_F(PushControls, ScrollBarReportsCodesAndMovesOnlyWhenSet)
{
    // The bar takes over the static's id, so looking up 11 in the dialog now finds the bar's
    // widget.
    ui::HScrollBar bar = ui::HScrollBar::Replace(pad.GetDlgItem(11));
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar.GetDlgCtrlID(), 11u);
    EXPECT_EQ(pad.GetDlgItem(11).Widget(), bar.Widget());
    bar.SetScrollRange(1, 3000);
    bar.SetScrollPos(1500);
    std::vector<std::pair<int, int>> seen;
    // Captured by reference: the one handler first only records, then also moves the bar once this
    // is set.
    bool follow = false;
    bar.OnScroll([&](int code, int thumb) {
        seen.emplace_back(code, thumb);
        if (follow && code == ui::SB_THUMBPOSITION)
            bar.SetScrollPos(thumb);
        else if (follow && code == ui::SB_LINERIGHT)
            bar.SetScrollPos(2000);
    });
    const struct {
        int code, thumb;
    } actions[] = {{ui::SB_LINELEFT, 0}, {ui::SB_LINERIGHT, 0}, {ui::SB_PAGELEFT, 0},
                   {ui::SB_PAGERIGHT, 0}, {ui::SB_THUMBTRACK, 700}};
    // With follow off, a move is reported but not carried out: tracking to 700 records that code
    // with 700 while the position stays 1500.
    for (const auto& a : actions) {
        ui::testing::Scroll(bar, a.code, a.thumb);
        EXPECT_EQ(bar.GetScrollPos(), 1500) << a.code;   // nobody moved it
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), std::make_pair(a.code, a.thumb));
    }
    seen.clear();
    follow = true;
    ui::testing::Scroll(bar, ui::SB_THUMBPOSITION, 900);
    EXPECT_EQ(seen.back(), std::make_pair(int(ui::SB_THUMBPOSITION), 900));
    EXPECT_EQ(bar.GetScrollPos(), 900);
    // The handler answers a single line step with 2000, far from the 901 that a bar stepping by
    // itself from 900 might reach, so the position must come from SetScrollPos.
    ui::testing::Scroll(bar, ui::SB_LINERIGHT);
    EXPECT_EQ(bar.GetScrollPos(), 2000);
}

TEST_F(PushControls, ToolTipsComeFromTheControlIds)
{
    // The tip is looked up by control id, and an empty text leaves the control without one, as for
    // 12.
    ui::SetToolTipsById(pad.Widget(), [](unsigned id) { return id == 10 ? "Broche vers la droite." : ""; });
    EXPECT_EQ(ui::ToolTipOf(pad.GetDlgItem(10)), "Broche vers la droite.");
    EXPECT_EQ(ui::ToolTipOf(pad.GetDlgItem(12)), "");
}

}  // namespace
