/*
 * Checks how faces, lines, markers and sprites are drawn into an image of palette indices and
 * depths, and how that image reaches a bitmap. Faces and lines land in ibuffer and zbuffer, where
 * a larger depth is nearer. ZbImageToLines then turns the indices into segments queued in
 * KitBatch, and these show on the bitmap once the batch is flushed, so a test that reads pixels
 * drawn this way flushes first. The palette, the batch and the allocation hook are global, which
 * is why the fixture resets them around its tests.
 */
#include "control/sim/render/KitImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/sim/render/KitWindow.h"

using namespace control::sim;
namespace gfx = platform::gfx;

namespace {

// A 40 x 30 image with depth, black background, and a 20-shade red and green.
class KitImageFixture : public ::testing::Test {
protected:
    // Many expectations spell these sizes out, such as 39 and 29 for the last column and row or
    // "40 * 30" in the error messages, so they have to change together.
    static constexpr int W = 40, H = 30;
    void SetUp() override {
        ASSERT_EQ(GxRegisterClass(0), 0);
        red = KitColorAlloc("red", 20);
        green = KitColorAlloc("green", 20);
        ASSERT_EQ(KitImageCreate(-1, W, H, 1, image, 1), 0);
        // The batch outlives a test, and a segment left in it would upset the exact queue counts
        // checked below.
        KitBatch.queued = 0;
    }
    void TearDown() override {
        KitBatch.queued = 0;
        KitImageFree(image);
        // The tests that refuse an allocation during KitImageCreate leave the hook set and rely on
        // this line; otherwise every later image would meet the same refusal.
        KitImageAllocationRefused = nullptr;
        GxReleaseAll();
    }
    // Rows follow one another without padding, so (3, 4) is entry 4 * 40 + 3 = 163. Nothing checks
    // the range here: x = 40 would read the first pixel of the next row.
    std::uint16_t Index(int x, int y) const { return image.ibuffer[y * image.width + x]; }
    float Depth(int x, int y) const { return image.zbuffer[y * image.width + x]; }
    // Takes any number of corners and gives them all one depth and one shade, overwriting what the
    // caller put there. A face whose shade varies has to call ZbFillPolygon itself.
    void Triangle(std::int32_t colour, float depth, std::vector<KitScreenVertex> v, float shade = 1.0f) {
        for (auto& p : v) p.depth = depth, p.shade = shade;
        ZbFillPolygon(static_cast<int>(v.size()), v.data(), colour, image.width, image.height,
                      image.zbuffer.get(), image.ibuffer.get());
    }
    int Count(std::uint16_t index) const {
        int n = 0;
        for (int i = 0; i < image.width * image.height; ++i) n += image.ibuffer[i] == index;
        return n;
    }
    // The index a colour takes at shade 1: for a ramp of 20 entries, the first one plus 19.
    std::int32_t Full(std::int32_t colour) const { return KitColourFull(colour); }

    KitImage image;
    std::int32_t red = -1, green = -1;
};

TEST_F(KitImageFixture, CreateClearsBitmapAndBuffers) {
    EXPECT_EQ(image.width, W);
    EXPECT_EQ(image.height, H);
    EXPECT_EQ(image.bitmap->Width(), W + 1);  // one pixel larger each way
    EXPECT_EQ(image.bitmap->PixelAt(W - 1, H - 1), gfx::RGB(0, 0, 0));
    EXPECT_EQ(Depth(5, 5), kDepthEmpty);
    // Index 1 is the black background in these tests, and index 2, used for the clear below, is
    // white.
    EXPECT_EQ(Index(5, 5), 1);
    KitImageClear(image, 2);
    EXPECT_EQ(image.bitmap->PixelAt(3, 3), gfx::RGB(255, 255, 255));
    EXPECT_EQ(Index(W - 1, H - 1), 2);
}

TEST_F(KitImageFixture, TrianglesOutsideOrAcrossTheBorder) {
    Triangle(red, 10, {{-30, 2}, {-5, 2}, {-10, 20}});
    EXPECT_EQ(Count(static_cast<std::uint16_t>(Full(red))), 0);
    // Its top above the window: rows start at 0.
    Triangle(red, 10, {{5, -20}, {30, 20}, {5, 20}});
    // At row 0 the slanted edge is halfway down, at x = 5 + 25 / 2 = 17.5, so column 7 lies well
    // inside the span.
    EXPECT_EQ(Index(7, 0), Full(red));
    EXPECT_EQ(Index(7, 20), 1);  // the last row of the bottom edge belongs to the next face
    int rows = 0;
    for (int y = 0; y < H; ++y) rows += Index(6, y) == Full(red);
    // The slanted edge passes column 6 at y = -18.4, above the window, so the column is covered
    // from row 0 to row 19 and row 20 is left out.
    EXPECT_EQ(rows, 20);
    // Non-finite corners draw nothing rather than anything undefined.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Triangle(green, 50, {{1, 1}, {nan, 5}, {1, 9}});
    EXPECT_EQ(Count(static_cast<std::uint16_t>(Full(green))), 0);
}

TEST_F(KitImageFixture, NearerFaceWinsWhateverTheOrder) {
    // Winner 0 is green and 1 is red. The last two rows show that a pixel is replaced only by a
    // strictly larger depth.
    struct Case { bool greenFirst; float greenDepth, redDepth; std::int32_t winner; } cases[] = {
        {true, 20, 10, 0}, {false, 20, 10, 0}, {true, 10, 20, 1}, {false, 10, 20, 1},
        {true, 15, 15, 0}, {false, 15, 15, 1}};  // equal depths keep the first face
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.greenFirst << " " << c.greenDepth << " " << c.redDepth);
        // Clearing resets the depths too; without it the faces of the previous row would still
        // hide those of this one.
        KitImageClear(image, 1);
        const std::vector<KitScreenVertex> a{{2, 2}, {30, 2}, {2, 25}}, b{{8, 5}, {38, 5}, {38, 28}};
        if (c.greenFirst) {
            Triangle(green, c.greenDepth, a);
            Triangle(red, c.redDepth, b);
        } else {
            Triangle(red, c.redDepth, b);
            Triangle(green, c.greenDepth, a);
        }
        const std::int32_t want = c.winner == 0 ? Full(green) : Full(red);
        // On row 7 the green face runs from 2 to about 23.9 and the red one from about 10.6 to 38,
        // so column 14 is where they compete. The two pixels after it belong to one face each.
        EXPECT_EQ(Index(14, 7), want);  // inside both
        EXPECT_EQ(Index(4, 4), Full(green));
        EXPECT_EQ(Index(36, 25), Full(red));
    }
}

TEST_F(KitImageFixture, ShadeFractionPicksTheRampEntry) {
    // The offset is the shade times 19, the last entry of the ramp, cut to a whole number: 0.5
    // gives 9.5 and so 9, 0.99 gives 18.81 and so 18. Only a full shade reaches 19.
    struct Case { float shade; int offset; } cases[] = {{0.5f, 9}, {0.0f, 0}, {1.0f, 19}, {0.99f, 18}};
    for (const auto& c : cases) {
        EXPECT_EQ(ZbShadeIndex(red, c.shade), KitColourFirst(red) + c.offset) << c.shade;
        KitImageClear(image, 1);
        Triangle(red, 5, {{0, 0}, {39, 0}, {0, 29}}, c.shade);
        EXPECT_EQ(Index(5, 5), KitColourFirst(red) + c.offset) << c.shade;
    }
    // Shade interpolated across a face: dark on the left, full on the right.
    KitImageClear(image, 1);
    std::vector<KitScreenVertex> v{{0, 0, 5, 0}, {39, 0, 5, 1}, {39, 29, 5, 1}, {0, 29, 5, 0}};
    ZbFillPolygon(4, v.data(), red, W, H, image.zbuffer.get(), image.ibuffer.get());
    // Only the order of the indices is compared, so the exact rounding of the interpolated shade
    // stays free.
    EXPECT_LT(Index(2, 10), Index(20, 10));
    EXPECT_LT(Index(20, 10), Index(38, 10));
}

TEST_F(KitImageFixture, LineStaysOverALaterFace) {
    ZbLine(image, green, {0, 10, 0}, {39, 10, 0}, 1.0f);
    EXPECT_EQ(Index(20, 10), Full(green));
    // The line stores kDepthLine instead of the depth 0 of its ends, which is why the face at
    // 500000 drawn next cannot cover it.
    EXPECT_EQ(Depth(20, 10), kDepthLine);
    Triangle(red, 500000, {{0, 0}, {39, 0}, {39, 29}, {0, 29}});
    EXPECT_EQ(Index(20, 10), Full(green));
    EXPECT_EQ(Index(20, 11), Full(red));
    // Steep and reversed lines are walked row by row, both ends included.
    ZbLine(image, green, {30, 25, 0}, {28, 2, 0}, 1.0f);
    for (int y = 2; y <= 25; ++y) {
        if (y == 10) continue;  // the first line crosses there
        int hits = 0;
        // The line stays between columns 28 and 30, so this window has a spare column on each side
        // and would count a second pixel on the same row.
        for (int x = 27; x <= 31; ++x) hits += Index(x, y) == Full(green);
        EXPECT_EQ(hits, 1) << y;
    }
}

TEST_F(KitImageFixture, LeftToRightSpanStartingOnTheLastColumnIsNotDrawn) {
    // Walked left to right (its left edge comes first), this sliver's spans start on column 39.
    Triangle(red, 5, {{38.5f, 0}, {39.9f, 10}, {39.9f, 0}});
    int drawn = 0;
    for (int y = 0; y < H; ++y) drawn += Index(W - 1, y) == Full(red);
    EXPECT_EQ(drawn, 0);
    // The same sliver one column to the left is drawn.
    Triangle(red, 5, {{37.5f, 0}, {38.9f, 10}, {38.9f, 0}});
    // On row 1 this sliver runs from 37.64 to 38.9, so column 38 is the one it covers.
    EXPECT_EQ(Index(W - 2, 1), Full(red));
}

TEST_F(KitImageFixture, HiddenLineFaceHasEdgeBorderAndBackgroundInside) {
    // The face fills its inside with index 1, the usual background; starting from 2 tells a filled
    // pixel from an untouched one.
    KitImageClear(image, 2);
    std::vector<KitScreenVertex> v{{5, 5, 10}, {30, 5, 10}, {30, 25, 10}, {5, 25, 10}};
    ZbFillPolygonHiddenLine(image, 4, v.data(), green, 1);
    EXPECT_EQ(Index(15, 15), 1);            // interior: the fill colour's first entry
    EXPECT_EQ(Index(6, 15), Full(green));   // first pixel of the span
    EXPECT_EQ(Index(30, 15), Full(green));  // last
    EXPECT_EQ(Index(15, 5), Full(green));   // top rows
    EXPECT_EQ(Index(15, 24), Full(green));  // bottom rows
    EXPECT_EQ(Index(15, 2), 2);             // outside untouched
    // A face behind it changes nothing; one in front overwrites.
    Triangle(red, 5, {{0, 0}, {39, 0}, {0, 29}});
    // The inside holds the face's depth of 10 as well as its colour, so the red face at 5 stays
    // hidden there although the area looks empty.
    EXPECT_EQ(Index(15, 15), 1);
    Triangle(red, 50, {{0, 0}, {39, 0}, {0, 29}});
    EXPECT_EQ(Index(10, 10), Full(red));
}

TEST_F(KitImageFixture, PixelsAndSquaresStayInside) {
    ZbSetPixel(image, -1, 0, red, 3, 1);
    // Without a check on x this would land on entry 40, the first pixel of row 1. The next call,
    // at row 30, would write entry 1200, one past the end.
    ZbSetPixel(image, W, 0, red, 3, 1);
    ZbSetPixel(image, 0, H, red, 3, 1);
    EXPECT_EQ(Count(static_cast<std::uint16_t>(Full(red))), 0);
    ZbSetPixel(image, 3, 4, red, -5, 0.0f);  // no depth test
    EXPECT_EQ(Index(3, 4), KitColourFirst(red));
    EXPECT_EQ(Depth(3, 4), -5);
    // Centre 1 less radius 2 falls outside, so the square is cut at column and row 0 and covers 5
    // by 5 pixels, the 25 counted next.
    ZbFillSquare(image, green, 1, 1, 7, 1, 2);  // columns and rows 0..4 (trunc(x + r + 1))
    EXPECT_EQ(Count(static_cast<std::uint16_t>(Full(green))), 25);
    ZbFillSquare(image, green, -10, 5, 7, 1, 2);
    // Centre 42 less radius 2 is column 40, the first one outside, so nothing is added to the
    // count.
    ZbFillSquare(image, green, W + 2, 5, 7, 1, 2);
    EXPECT_EQ(Count(static_cast<std::uint16_t>(Full(green))), 25);
    ZbFillSquare(image, red, W - 1, H - 1, 7, 1, 3);
    EXPECT_EQ(Index(W - 1, H - 1), Full(red));
}

TEST(KitClipSegment, Cases) {
    // Result 1 means nothing is left to draw, 0 that the ends now hold the visible part, smaller x
    // first. In the fourth row x reaches 0 a quarter of the way along, giving (0, 10, 1), and y
    // reaches 30 at three quarters, giving (20, 30, 3): z is cut in proportion, and the limit is
    // the height itself, not the last row.
    struct Case { KitVec p0, p1; int result; KitVec w0, w1; } cases[] = {
        {{-5, 1, 0}, {-1, 8, 0}, 1, {}, {}},
        {{50, 1, 0}, {40, 8, 0}, 1, {}, {}},   // both x >= width
        {{1, -3, 0}, {9, -1, 0}, 1, {}, {}},
        {{-10, 0, 0}, {30, 40, 4}, 0, {0, 10, 1}, {20, 30, 3}},
        {{35, 5, 0}, {5, 5, 0}, 0, {5, 5, 0}, {35, 5, 0}},  // inside: reordered only
        {{10, -10, 0}, {10, 50, 0}, 0, {10, 0, 0}, {10, 30, 0}},
    };
    for (const auto& c : cases) {
        // ZbClipSegment rewrites its arguments, so it works on copies and the table keeps its
        // input.
        KitVec a = c.p0, b = c.p1;
        ASSERT_EQ(ZbClipSegment(a, b, 40, 30), c.result);
        if (c.result != 0) continue;
        EXPECT_NEAR(a.x, c.w0.x, 1e-4);
        EXPECT_NEAR(a.y, c.w0.y, 1e-4);
        EXPECT_NEAR(a.z, c.w0.z, 1e-4);
        EXPECT_NEAR(b.x, c.w1.x, 1e-4);
        EXPECT_NEAR(b.y, c.w1.y, 1e-4);
        EXPECT_NEAR(b.z, c.w1.z, 1e-4);
    }
}

TEST_F(KitImageFixture, BatchFlushesAtTwoHundredAndOnAPenChange) {
    // A separate surface, because the rows used here go down to 270; the fixture still supplies
    // the palette behind the pens.
    gfx::ImageDC dc(300, 300);
    dc.Clear(gfx::RGB(0, 0, 0));
    const std::int32_t pen = Full(red);
    for (int i = 0; i < kLineBatchSize; ++i) GxLineBatched(0, i, 5, i, pen, &dc);
    EXPECT_EQ(KitBatch.queued, 200);
    EXPECT_EQ(dc.PixelAt(0, 0), gfx::RGB(0, 0, 0));  // nothing drawn yet
    GxLineBatched(0, 250, 5, 250, pen, &dc);
    // A full batch waits for the next segment: the 201st sends the 200 before it to the surface
    // and is then queued alone.
    EXPECT_EQ(KitBatch.queued, 1);
    EXPECT_EQ(dc.PixelAt(0, 0), gfx::RGB(255, 0, 0));
    EXPECT_EQ(dc.PixelAt(4, 199), gfx::RGB(255, 0, 0));
    EXPECT_EQ(dc.PixelAt(5, 199), gfx::RGB(0, 0, 0));  // the end point is left out
    EXPECT_EQ(dc.PixelAt(0, 250), gfx::RGB(0, 0, 0));
    GxLineBatched(0, 260, 5, 260, Full(green), &dc);  // another pen: the red one goes out first
    EXPECT_EQ(KitBatch.queued, 1);
    EXPECT_EQ(dc.PixelAt(2, 250), gfx::RGB(255, 0, 0));
    EXPECT_EQ(dc.PixelAt(2, 260), gfx::RGB(0, 0, 0));
    GxLineBatchFlush(&dc);
    EXPECT_EQ(dc.PixelAt(2, 260), gfx::RGB(0, 255, 0));
    // Drawn right to left, a segment still leaves out its end point.
    GxLineBatched(20, 270, 10, 270, pen, &dc);
    GxLineBatchFlush(&dc);
    EXPECT_EQ(dc.PixelAt(20, 270), gfx::RGB(255, 0, 0));
    EXPECT_EQ(dc.PixelAt(11, 270), gfx::RGB(255, 0, 0));
    EXPECT_EQ(dc.PixelAt(10, 270), gfx::RGB(0, 0, 0));
    // A slanted segment takes the ordinary line path.
    GxLineBatched(10, 10, 20, 15, pen, &dc);
    GxLineBatchFlush(&dc);
    EXPECT_EQ(dc.PixelAt(10, 10), gfx::RGB(255, 0, 0));
}

TEST_F(KitImageFixture, IndexBufferBecomesRunsOnTheBitmap) {
    ZbImageToLines(image, 1);
    // Runs of the index given as second argument are skipped, since the cleared bitmap already
    // shows that colour.
    EXPECT_EQ(KitBatch.queued, 0);  // all background: nothing drawn
    Triangle(red, 5, {{0, 0}, {39, 0}, {39, 29}, {0, 29}}, 0.5f);
    Triangle(green, 9, {{10, 10}, {20, 10}, {20, 20}, {10, 20}});
    ZbLine(image, 2, {0, 25, 0}, {39, 25, 0}, 1.0f);
    ZbImageToLines(image, 1);
    GxLineBatchFlush(image.dc);
    const gfx::COLORREF halfRed = KitPaletteColour(KitColourFirst(red) + 9);
    EXPECT_EQ(image.bitmap->PixelAt(5, 5), halfRed);
    // A batched segment leaves out its end point, so a run ending on column 39 needs a segment
    // that goes on to 40. The bitmap's extra column leaves room for it.
    EXPECT_EQ(image.bitmap->PixelAt(39, 5), halfRed);  // the run's last pixel is drawn
    EXPECT_EQ(image.bitmap->PixelAt(15, 15), gfx::RGB(0, 255, 0));
    EXPECT_EQ(image.bitmap->PixelAt(30, 25), gfx::RGB(255, 255, 255));
    // Compares the whole image, including row 29, which the face leaves as background because its
    // bottom edge is not filled.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(image.bitmap->PixelAt(x, y), KitPaletteColour(Index(x, y))) << x << "," << y;
}

TEST_F(KitImageFixture, RepaintAndCompositeDrawWithoutChangingTheBuffers) {
    Triangle(red, 5, {{0, 0}, {39, 0}, {39, 29}, {0, 29}});
    KitDepthImage sprite;
    const KitVec origin{2, 2, 0};
    // The origin names the sprite pixel that sits on the position given when compositing, here the
    // middle of the 5 by 5 square.
    ASSERT_EQ(ZbDepthImageReset(sprite, &origin, nullptr, nullptr, 5, 5, green), 1);
    for (int i = 0; i < 25; ++i) sprite.zbuffer[i] = 1.0f, sprite.ibuffer[i] = static_cast<std::uint16_t>(Full(green));
    sprite.zbuffer[0] = kDepthEmpty;  // an empty sprite pixel is never drawn
    ZbCompositeDepthImage(image, sprite, {12, 12, 10});  // pixel 0,0 lands on 10,10; depth 11 > 5
    GxLineBatchFlush(image.dc);
    EXPECT_EQ(image.bitmap->PixelAt(12, 12), gfx::RGB(0, 255, 0));
    // The red face is so far only in the buffers, so wherever the sprite is not drawn the bitmap
    // is still black.
    EXPECT_EQ(image.bitmap->PixelAt(10, 10), gfx::RGB(0, 0, 0));
    EXPECT_EQ(Index(12, 12), Full(red));
    ZbCompositeDepthImage(image, sprite, {20, 20, 0});  // depth 1 < 5: hidden
    GxLineBatchFlush(image.dc);
    EXPECT_EQ(image.bitmap->PixelAt(19, 19), gfx::RGB(0, 0, 0));
    // Redraws the rectangle from the index buffer, which works as an eraser because compositing
    // left the buffers alone. It leaves nothing queued, so no flush follows.
    ZbRepaintRect(image, 8, 8, 16, 16);  // the sprite erased from the bitmap
    EXPECT_EQ(KitBatch.queued, 0);
    EXPECT_EQ(image.bitmap->PixelAt(12, 12), gfx::RGB(255, 0, 0));
}

TEST_F(KitImageFixture, DepthImagesOnlyGrowAndInvalidateEmpties) {
    KitDepthImage d;
    ASSERT_EQ(ZbDepthImageReset(d, nullptr, nullptr, nullptr, 10, 10, red), 1);
    const float* buffer = d.zbuffer.get();
    EXPECT_EQ(d.capacity, 100);
    ASSERT_EQ(ZbDepthImageReset(d, nullptr, nullptr, nullptr, 5, 8, red), 1);
    // 5 * 8 = 40 entries fit in the 100 already held, so the same memory is used again and entry
    // 39 is the last one refilled.
    EXPECT_EQ(d.zbuffer.get(), buffer);
    EXPECT_EQ(d.capacity, 100);
    EXPECT_EQ(d.ibuffer[39], KitColourFirst(red));
    KitImageAllocationRefused = [](std::size_t) { return true; };
    // 400 entries need new memory. The refusal has to leave the old buffer in place, so the caller
    // still holds a usable image.
    EXPECT_EQ(ZbDepthImageReset(d, nullptr, nullptr, nullptr, 20, 20, red), 0);
    EXPECT_EQ(d.zbuffer.get(), buffer);  // kept as it was
    KitImageAllocationRefused = nullptr;
    KitImageInvalidate(d);
    EXPECT_EQ(d.capacity, 0);
    EXPECT_EQ(d.zbuffer, nullptr);
}

TEST_F(KitImageFixture, IndexBufferAllocationFailureFailsTheImage) {
    // The hook returns true to refuse. 40 * 30 * 2 = 2400 bytes matches the 16-bit index buffer
    // alone; the float depths take 4800.
    KitImageAllocationRefused = [](std::size_t bytes) { return bytes == std::size_t(W) * H * 2; };
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(KitImageCreate(-1, W, H, 1, image, 1), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR Image allocation 40 * 30\n");
    EXPECT_FALSE(image.bitmap);
    EXPECT_EQ(image.width, 0);
}

TEST_F(KitImageFixture, ImageBeyondTheSizeCapFails) {
    ::testing::internal::CaptureStdout();
    // This asks for 10,000,000,000 pixels, more than a 32-bit int can count, and the message still
    // has to print the sizes as given.
    EXPECT_EQ(KitImageCreate(-1, 100000, 100000, 1, image, 1), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR Image allocation 100000 * 100000\n");
}

TEST_F(KitImageFixture, WithoutDepthBufferLinesGoStraightToTheBitmap) {
    KitImageAllocationRefused = [](std::size_t bytes) { return bytes == std::size_t(W) * H * 4; };
    ::testing::internal::CaptureStdout();
    // Losing the depth buffer is reported but is no failure, unlike losing the index buffer: the
    // image stays usable for lines.
    ASSERT_EQ(KitImageCreate(-1, W, H, 1, image, 1), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR Zbuffer allocation 40 * 30\n");
    EXPECT_EQ(image.depth, 0);
    EXPECT_TRUE(image.ibuffer);
    Triangle(red, 5, {{0, 0}, {39, 0}, {39, 29}});  // no depth buffer: nothing
    ZbLine(image, green, {-10, 3, 0}, {20, 3, 0}, 1.0f);
    EXPECT_EQ(KitBatch.queued, 1);
    ZbImageToLines(image, 1);
    GxLineBatchFlush(image.dc);
    EXPECT_EQ(image.bitmap->PixelAt(0, 3), gfx::RGB(0, 255, 0));
    // The line is cut to start at column 0, and its end at 20 is left out because it went through
    // the batch; a line drawn into the buffers would include it.
    EXPECT_EQ(image.bitmap->PixelAt(19, 3), gfx::RGB(0, 255, 0));
    // This pixel lies inside the triangle above, so black here shows that the face was not drawn.
    EXPECT_EQ(image.bitmap->PixelAt(30, 10), gfx::RGB(0, 0, 0));
}

TEST_F(KitImageFixture, MarkersAreLinesAroundThePoint) {
    ZbMarkCross(image, {20, 15, 3}, green);
    EXPECT_EQ(Index(25, 15), Full(green));  // both ends of a rasterised line are drawn
    EXPECT_EQ(Index(26, 15), 1);
    // Markers carry the depth of lines, not the 3 of their point, so later faces do not cover
    // them.
    EXPECT_EQ(Depth(25, 15), kDepthLine);
    EXPECT_EQ(Index(16, 15), Full(green));
    EXPECT_EQ(Index(20, 11), Full(green));
    ZbMarkOctagon(image, {10, 10, 3}, red);
    EXPECT_EQ(Index(15, 10), Full(red));
    EXPECT_EQ(Index(10, 10), 1);  // hollow
    KitImageClear(image, 1);
    ZbMarkDiagonalCross(image, {20, 15, 3}, red);
    EXPECT_EQ(Index(20, 15), Full(red));
    // Three rows straight above the centre stays empty, which tells this cross from the upright
    // one.
    EXPECT_EQ(Index(20, 12), 1);
    ZbMarkArrow(image, {10, 15, 3}, {1, 0, 0}, green);  // tip at 15,15, base along x = 7.5
    EXPECT_EQ(Index(15, 15), Full(green));
    EXPECT_EQ(Index(7, 12), Full(green));
    EXPECT_EQ(Index(7, 18), Full(green));
    // Inside the arrow but off its sides: only the outline is drawn.
    EXPECT_EQ(Index(11, 15), 1);
}

}  // namespace
