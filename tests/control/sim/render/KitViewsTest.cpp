// Toolpath drawing from the store and the views: fitting, zoom, rotation and the redraw, seen
// in the pixels of the kit's image.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

#include "control/sim/render/KitModel.h"
#include "control/sim/render/KitPlayback.h"
#include "control/sim/render/KitToolpath.h"
#include "tests/control/sim/render/KitFacadeFixture.h"
#include "tests/control/sim/render/KitTestLoader.h"

namespace control::sim::testing {
namespace {

namespace gfx = platform::gfx;

// The toolpath view as a plain top view at one pixel per millimetre: (x, y) shows at pixel
// (x, 400 - y).
class KitDrawing : public KitFacadeFixture {
protected:
    void SetUp() override {
        KitFacadeFixture::SetUp();
        KitView& v = KitViews[1].current;
        ViewSetStandard(v, 1);
        v.offsetX = 0, v.offsetY = 400, v.scale = 1;
        OpenStore();
        // Wire lines straight onto the bitmap, as the redraw draws in wire mode.
        KitWindowImage.depth = 0;
        KitImageClear(KitWindowImage, KitColourSlots.background);
        KitShowTriads = 0;
    }
    void TearDown() override {
        KitShowTriads = 1;
        KitFacadeFixture::TearDown();
    }
    // Moves in one block each, numbered from 0.
    static void Moves(std::initializer_list<std::array<float, 3>> moves) {
        std::int32_t block = KitFileSlots[0].links.count;
        for (const auto& m : moves) {
            const float p[3] = {m[1], m[2], 0};
            ASSERT_EQ(ToolpathAddMove(1, std::int32_t(m[0]), p, block++), 0);
        }
    }
    static void Draw(std::int32_t start = 0) {
        EXPECT_EQ(StoreLinkDrawer(0, start, KitViews[1].current, KitShowDone), 1);
        GxLineBatchFlush(KitWindowImage.dc);
    }
    static gfx::COLORREF At(float x, float y) { return Pixel(int(x), int(400 - y)); }
    static std::int32_t Feed() { return KitFileSlots[0].records[KitFileSlots[0].records.count - 1].sub; }
};

TEST_F(KitDrawing, EveryColourChangeIsDrawnHoweverShort) {
    Moves({{0, 100, 100}, {1, 101, 100}, {0, 102, 100}, {1, 103, 100}, {0, 104, 100}, {1, 105, 100}});
    Draw();
    const gfx::COLORREF rapid = Rgb(KitMotionColours.rapid), feed = Rgb(Feed());
    int rapids = 0, feeds = 0;
    for (int x = 99; x <= 106; ++x) rapids += At(float(x), 100) == rapid, feeds += At(float(x), 100) == feed;
    EXPECT_GT(rapids, 0);
    EXPECT_GT(feeds, 0);
}

TEST_F(KitDrawing, PointsOfOneColourWithinTwoPixelsAreSkipped) {
    // Along, up 2 pixels and on: the spike is within 2 pixels of the last drawn point of the
    // same colour and is not drawn; the next line starts from that point.
    Moves({{1, 90, 100}, {1, 100, 100}, {1, 100, 102}, {1, 110, 100}});
    Draw();
    const gfx::COLORREF feed = Rgb(Feed());
    EXPECT_NE(At(100, 101), feed);
    EXPECT_NE(At(100, 102), feed);
    EXPECT_EQ(At(105, 100), feed);
}

TEST_F(KitDrawing, WithTheDoneFlagNothingAfterTheCurrentLinkIsDrawn) {
    Moves({{1, 0, 50}, {1, 20, 50}, {1, 40, 50}, {1, 60, 50}, {1, 80, 50}, {1, 100, 50}, {1, 120, 50}});
    KitFileSlots[0].currentLink = 5;
    KitShowDone = 1;
    Draw();
    const gfx::COLORREF feed = Rgb(Feed());
    EXPECT_EQ(At(90, 50), feed);
    EXPECT_NE(At(110, 50), feed);
    KitShowDone = 0;
}

TEST_F(KitDrawing, RangeRules) {
    Moves({{1, 0, 50}, {1, 20, 50}, {1, 40, 50}, {1, 60, 50}});
    const gfx::COLORREF feed = Rgb(Feed());
    // A start link of -1 draws nothing and is no failure.
    EXPECT_EQ(StoreLinkDrawer(0, -1, KitViews[1].current, 0), 1);
    // The done flag's end link before the start link: nothing, and 0.
    KitFileSlots[0].currentLink = 1;
    EXPECT_EQ(StoreLinkDrawer(0, 3, KitViews[1].current, 1), 0);
    GxLineBatchFlush(KitWindowImage.dc);
    EXPECT_EQ(CountColour(Feed()), 0);
    // From link 2: the first point only starts the line.
    EXPECT_EQ(StoreLinkDrawer(0, 2, KitViews[1].current, 0), 1);
    GxLineBatchFlush(KitWindowImage.dc);
    EXPECT_NE(At(30, 50), feed);
    EXPECT_EQ(At(50, 50), feed);
    KitSelectContext(0);
    EXPECT_EQ(StoreLinkDrawer(0, 0, KitViews[1].current, 0), 0);
}

TEST_F(KitDrawing, TheToolIsAnOctagonOfFivePixelsInDisplayModeZero) {
    Moves({{0, 200, 100}});
    KitDisplayMode = 0;
    KitRedraw(nullptr, nullptr);
    const gfx::COLORREF green = Rgb(KitMotionColours.positioning);
    EXPECT_EQ(At(205, 100), green);
    EXPECT_EQ(At(195, 100), green);
    EXPECT_EQ(At(200, 105), green);
    EXPECT_NE(At(200, 100), green);
    EXPECT_NE(At(208, 100), green);
}

TEST_F(KitDrawing, MarkersStandAtLinearEndPointsButNotFlaggedOnes) {
    Moves({{1, 100, 100}});
    const float flagged[3] = {200, 100, 0};
    ASSERT_EQ(putlien(0, 9), 0);
    ASSERT_GE(StoreAddMove(5, flagged), 0);
    StoreMarkPoints(0, 0, KitViews[1].current, 0);
    GxLineBatchFlush(KitWindowImage.dc);
    const gfx::COLORREF feed = Rgb(Feed());
    EXPECT_EQ(At(104, 100), feed);
    EXPECT_EQ(At(100, 104), feed);
    EXPECT_NE(At(200, 104), feed);
}

TEST_F(KitDrawing, AHighlightJoinsTheRangeToThePointBeforeIt) {
    Moves({{1, 0, 50}, {1, 20, 50}, {1, 40, 50}, {1, 60, 50}, {1, 80, 50}});
    ASSERT_EQ(putlien(1, 99), 0);  // a sub-block of the last link: drawn with it
    const float sub[3] = {80, 70, 0};
    ASSERT_GE(StoreAddMove(1, sub), 0);
    StoreDrawLinkRange(0, 2, 3, KitViews[1].current);
    GxLineBatchFlush(KitWindowImage.dc);
    const gfx::COLORREF cyan = Rgb(KitColourSlots.secondCyan);
    EXPECT_NE(At(10, 50), cyan);
    EXPECT_EQ(At(30, 50), cyan);
    EXPECT_EQ(At(50, 50), cyan);
    EXPECT_NE(At(70, 50), cyan);
    // The last link's range reaches as far as the next link of its level.
    KitImageClear(KitWindowImage, KitColourSlots.background);
    StoreDrawLinkRange(0, 3, 4, KitViews[1].current);
    GxLineBatchFlush(KitWindowImage.dc);
    EXPECT_EQ(At(70, 50), cyan);
    EXPECT_EQ(At(80, 60), cyan);
}

using KitFitting = KitFacadeFixture;

TEST_F(KitFitting, FitScales) {
    struct Case {
        const char* what;
        float width;  // of a scene from (0, 0) to (width, 0)
        float scale;
    };
    const Case cases[] = {
        {"one point: scale 1", 0, 1.0f},
        {"200 000 wide: fitted", 200000, 640.0f / 200000.0f * 0.8f},
        {"2 000 000 wide: beyond the span limit", 2000000, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenStore();
        ASSERT_EQ(putlien(0, 0), 0);
        const float a[3] = {50, 20, 0}, b[3] = {50 + c.width, 20, 0};
        ASSERT_GE(StoreAddMove(1, a), 0);
        ASSERT_GE(StoreAddMove(1, b), 0);
        KitView v;
        ViewSetStandard(v, 1);
        ViewFitOne(v, kWidth, kHeight, 0);
        EXPECT_FLOAT_EQ(v.scale, c.scale);
        // The scene's middle is at the window's middle.
        const KitVec middle = ViewProject(v, {50 + c.width / 2, 20, 0});
        EXPECT_NEAR(middle.x, kWidth / 2, 1.0);
        EXPECT_NEAR(middle.y, kHeight / 2, 1.0);
    }
}

TEST_F(KitFitting, AZoomedViewIsOnlyPannedByARefitUntilAViewButtonIsPressed) {
    OpenStore();
    ASSERT_EQ(putlien(0, 0), 0);
    const float a[3] = {0, 0, 0}, b[3] = {100, 50, 0};
    ASSERT_GE(StoreAddMove(1, a), 0);
    ASSERT_GE(StoreAddMove(1, b), 0);
    ViewFitAll(0, 0);
    const float fitted = CurrentView().scale;
    ViewZoomAt(-2, -2, 2);
    const KitView zoomed = CurrentView();
    EXPECT_EQ(zoomed.kind, 2);
    ViewFitAll(10, 0);
    EXPECT_FLOAT_EQ(CurrentView().scale, zoomed.scale);
    EXPECT_FLOAT_EQ(CurrentView().offsetX, zoomed.offsetX + 10);
    PressViewButton(kViewIsometric);
    EXPECT_EQ(CurrentView().kind, 1);
    EXPECT_FLOAT_EQ(CurrentView().scale, fitted);
}

TEST_F(KitFitting, TheFirstZoomAboutTheLastPointUsesTheWindowCorner) {
    const KitView before = CurrentView();
    ViewZoomAt(-1, -1, 2);
    EXPECT_FLOAT_EQ(CurrentView().offsetX, before.offsetX * 2);
    EXPECT_FLOAT_EQ(CurrentView().offsetY, before.offsetY * 2);
    EXPECT_EQ(KitViews[1].standard, -1);
}

TEST_F(KitFitting, TurningTheTopViewAboutZKeepsTheCentreAndShowsXUpwards) {
    KitView& v = CurrentView();
    ViewSetStandard(v, 1);
    KitRotationCentre = {40, 25, 0};
    const KitVec before = ViewProject(v, KitRotationCentre);
    ViewRotate(3, 90);
    const KitVec after = ViewProject(v, KitRotationCentre);
    EXPECT_NEAR(after.x, before.x, 1e-3);
    EXPECT_NEAR(after.y, before.y, 1e-3);
    const KitVec o = ViewProject(v, {0, 0, 0}), x = ViewProject(v, {1, 0, 0});
    EXPECT_NEAR(x.x - o.x, 0, 1e-5);
    EXPECT_LT(x.y - o.y, -0.9);  // up the screen
}

}  // namespace
}  // namespace control::sim::testing
