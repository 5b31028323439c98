// End to end: a machining file loaded as the program loads it, its material removal simulated
// in a window as a run drives it (restart, then each block cut and the tool drawn), and the
// simulated stock checked on screen: the cut floor in the colour of the tool that cut it, the
// rest of the stock in the stock colour. The picture is saved as "kit_simulation.png".
#include <gtest/gtest.h>

#include "platform/ui/DrawingSurface.h"
#include "platform/ui/Testing.h"
#include "tests/control/sim/render/KitSimFixture.h"

namespace control::sim::testing {
namespace {

namespace gfx = platform::gfx;

// The screen pixel of a model point in the simulation view.
std::pair<int, int> OnScreen(float u, float v) {
    const SIMUL& sim = KitSimRecords[0];
    const KitView& s = sim.view;
    const float ix = u * s.rotation.m[0] * s.scale + s.offsetX;
    const float iy = s.offsetY - v * s.rotation.m[4] * s.scale;
    const KitView& view = KitViews[2].current;
    return {int(ix * view.rotation.m[0] * view.scale + view.offsetX), int(view.offsetY - iy * view.rotation.m[4] * view.scale)};
}

bool InRamp(std::uint16_t index, std::int32_t colour) {
    return index >= KitColourFirst(colour) && index <= KitColourFull(colour);
}

TEST(KitSimInAFrame, SimulatesThePocketOfALoadedFile) {
    ASSERT_EQ(StartKit(), 0);
    ui::DrawingSurface frame("Simulation", kWidth + 40, kHeight + 40);
    ui::DrawingSurface view(frame.Widget(), 1201, gfx::RECT{20, 20, 20 + kWidth, 20 + kHeight});
    frame.Show();
    view.Show();
    ASSERT_TRUE(ui::testing::WaitForExposed(view));
    KitAttachWindow(&view, kWidth, kHeight, 1);
    KitSimReset(KitSimRecords[0]);
    LoadPcbIntoKit(TestPcb());

    // The run window: top view, restart, then block after block with the tool drawn.
    PressViewButton(kViewTop);
    KitSimRestart();
    ASSERT_EQ(KitSimRecords[0].active, 1);
    KitViewMode = 2;
    ViewFitAll(0, 0);
    KitViews[2].current = KitViews[2].saved[0];
    KitRefresh();
    KitSimRunFlag = 1;
    const FICHIER& f = KitFileSlots[0];
    for (std::int32_t link = 0; link < f.links.count; ++link)
        if (KitSimCutLink(0, f.links[link].param) == 1) KitSimDrawTool();
    KitSimRunFlag = 0;
    KitDisplayMode = 0;  // the last picture without the tool over the hole
    KitRefresh();
    ui::testing::ProcessEvents();

    struct Probe {
        const char* what;
        float u, v;
        std::int32_t colour;
    };
    const Probe probes[] = {
        {"the milled floor", 30, 10, KitToolColour(1)},
        {"the drilled hole", 85, 30, KitToolColour(2)},
        {"uncut stock", 30, 45, KitColourSlots.stock},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.what);
        const auto [x, y] = OnScreen(p.u, p.v);
        ASSERT_GE(x, 0);
        ASSERT_GE(y, 0);
        ASSERT_LT(x, kWidth);
        ASSERT_LT(y, kHeight);
        const std::uint16_t index = KitWindowImage.ibuffer[std::size_t(y) * std::size_t(kWidth) + std::size_t(x)];
        EXPECT_TRUE(InRamp(index, p.colour)) << index;
        EXPECT_EQ(view.PresentedPixel(x, y), KitPaletteColour(index));
        EXPECT_EQ(ui::testing::ScreenPixel(view, x, y), KitPaletteColour(index));
    }
    EXPECT_NE(KitToolColour(1), KitToolColour(2));
    EXPECT_TRUE(ui::testing::SaveScreenshot(view, "kit_simulation.png"));

    KitSimReset(KitSimRecords[0]);
    KitWindows[KitCurrentWindow].handle = nullptr;
    ModelSlotClear(KitModelSlots[0], 1);
}

}  // namespace
}  // namespace control::sim::testing
