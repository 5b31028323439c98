#pragma once
// The kit started once per test program as the machine-control program starts it (its shipped
// machine folder, black background, 20 shades), bound for each test to a fresh 640 x 480
// drawing surface in mode 1, with an empty store and fresh views.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitSettings.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/render/KitFacade.h"
#include "control/sim/render/KitImage.h"
#include "control/sim/render/KitViews.h"
#include "control/sim/render/KitWindow.h"
#include "platform/ui/DrawingSurface.h"

namespace control::sim::testing {

constexpr int kWidth = 640, kHeight = 480;

inline std::int32_t StartKit() {
    KitSetBaseFolder(std::string(ZEPHAN_TEST_DATA_DIR) + "/../../resources/Rastor");
    return KitInit(0, 0, 0, 20, "Simulation\\Ostrel.dat");
}

class KitFacadeFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(StartKit(), 0); }

    void SetUp() override {
        KitSetMessageBoxHook([this](const std::string& text, const std::string&, unsigned) {
            boxes.push_back(text);
            return 1;
        });
        surface = std::make_unique<ui::DrawingSurface>("kit", kWidth, kHeight);
        KitAttachWindow(surface.get(), kWidth, kHeight, 1);
        ViewInitAll();
        KitSelectContext(0);
        KitEtats[0].dual = 1;
        KitViewMode = 1;
        KitDisplayMode = 2;
        KitShowDone = KitShowStock = 0;
        KitRenderMode = 0;
        KitSimStartLinkIndex = 0;
    }
    void TearDown() override {
        KitSetAllocGuard({});
        KitSelectContext(0);
        if (KitCurrentWindow >= 0) KitWindows[KitCurrentWindow].handle = nullptr;
        surface.reset();
        KitSetMessageBoxHook(nullptr);
    }

    // Slot 0 open for writing with one untitled file, as the loader opens it.
    static FICHIER& OpenStore() {
        KitSelectContext(0);
        KitEtats[0].dual = 1;
        KitFileSlots[0].active = 1;
        KitCurrentFileSlot = 0;
        EXPECT_EQ(putfile(4, nullptr), 0);
        return KitFileSlots[0];
    }

    // The colour at a pixel of the kit's image.
    static platform::gfx::COLORREF Pixel(int x, int y) { return KitWindowImage.bitmap->GetPixel(x, y); }
    static platform::gfx::COLORREF Rgb(std::int32_t colour) { return KitPaletteColour(KitColourFull(colour)); }
    // Pixels of the image in a colour.
    static int CountColour(std::int32_t colour) {
        const platform::gfx::COLORREF c = Rgb(colour);
        int n = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) n += Pixel(x, y) == c;
        return n;
    }

    std::unique_ptr<ui::DrawingSurface> surface;
    std::vector<std::string> boxes;
};

}  // namespace control::sim::testing
