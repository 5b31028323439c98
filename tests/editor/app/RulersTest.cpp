// The view rulers: step table, graduations, labels and the cursor mark.
#include "editor/app/Rulers.h"

#include "platform/gfx/DeviceContext.h"

#include <gtest/gtest.h>

#include <cmath>

using velmar::CViewRuler;
namespace gfx = platform::gfx;

namespace {

// Each expected step is strictly greater than the raw value, so a raw value equal to a table entry
// moves on to the next one: 0.01 gives 0.02 and 5 gives 10. The top is the exception: after 1000
// the next step is 10000, and anything larger stays there, as 123456 does.
TEST(RulerStep, FirstTableValueAboveTheTenPixelLength)
{
    struct Case {
        double raw, step;
    };
    const Case cases[] = {
        {0.0, 0.01},  {0.001, 0.01}, {0.01, 0.02},  {0.015, 0.02}, {0.03, 0.05},
        {0.09, 0.1},  {0.1, 0.2},    {0.3, 0.5},    {0.7, 1},      {1, 2},
        {2, 5},       {4.99, 5},     {5, 10},       {19, 20},      {20, 50},
        {99, 100},    {150, 200},    {300, 500},    {999, 1000},   {1000, 10000},
        {123456, 10000},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(CViewRuler::StepFor(c.raw), c.step) << c.raw;
}

TEST(RulerTicks, HundredMillimetresOnFiveHundredPixels)
{
    CViewRuler ruler;
    ruler.SetOrientation(CViewRuler::kHorizontal);
    ruler.SetRange(0.0, 100.0);
    // Ten pixels of 500 cover 10 * 100 / 500 = 2 mm, and the first step above 2 is 5.
    EXPECT_DOUBLE_EQ(ruler.Step(500, 20), 5.0);
    const auto ticks = ruler.Ticks(500, 20);
    ASSERT_EQ(ticks.size(), 20u);  // 0 to 95: none at 100
    // Ticks fall 25 pixels apart. Reach is the row where a tick ends, counted from the top of the
    // 20-pixel ruler, so a smaller number means a longer tick: every tenth ends at 10, the other
    // fifths at 13, the rest at 15.
    for (size_t k = 0; k < ticks.size(); ++k) {
        const double v = 5.0 * static_cast<double>(k);
        EXPECT_NEAR(ticks[k].value, v, 1e-9);
        EXPECT_EQ(ticks[k].position, static_cast<int>(500 * v / 100.0));
        const int expectedReach = (k % 10 == 0) ? 10 : (k % 5 == 0) ? 13 : 15;
        EXPECT_EQ(ticks[k].reach, expectedReach) << v;
    }
    EXPECT_EQ(ticks[0].label, "0");
    EXPECT_EQ(ticks[10].label, "50");
    // Only the long ticks, at 0 and 50, carry a label.
    int labelled = 0;
    for (const auto& t : ticks)
        labelled += t.label.empty() ? 0 : 1;
    EXPECT_EQ(labelled, 2);
    EXPECT_EQ(ticks[5].reach, 13);   // 25: medium
    EXPECT_EQ(ticks[15].reach, 13);  // 75: medium
}

TEST(RulerTicks, NarrowRangeUsesTheSmallestStepAndOneDecimal)
{
    CViewRuler ruler;
    ruler.SetOrientation(CViewRuler::kHorizontal);
    ruler.SetRange(0.0, 0.2);
    // Ten pixels are worth just 0.002 here, below the whole table, so its smallest entry applies.
    EXPECT_DOUBLE_EQ(ruler.Step(1000, 20), 0.01);
    const auto ticks = ruler.Ticks(1000, 20);
    ASSERT_GE(ticks.size(), 11u);
    EXPECT_EQ(ticks[0].label, "0.0");
    EXPECT_EQ(ticks[10].label, "0.1");
}

TEST(RulerTicks, SignBelowOneNegatesTheLabels)
{
    CViewRuler ruler;
    ruler.SetOrientation(CViewRuler::kVertical);
    ruler.SetSign(0);
    ruler.SetRange(-100.0, 100.0);
    // A vertical ruler measures along its height, the second argument: 10 * 200 / 500 = 4, hence a
    // step of 5.
    EXPECT_DOUBLE_EQ(ruler.Step(20, 500), 5.0);
    const auto ticks = ruler.Ticks(20, 500);
    ASSERT_FALSE(ticks.empty());
    // The first tick comes from min / step + 0.5 truncated toward zero.
    EXPECT_NEAR(ticks.front().value, -95.0, 1e-9);
    // -100 / 5 + 0.5 = -19.5 truncates to -19, hence -95. Its position counts down from the
    // maximum: 500 * (100 + 95) / 200 = 487.5, cut to 487.
    EXPECT_EQ(ticks.front().position, 487);  // the bottom edge holds min
    // Counts the matches, so that the checks inside the loop cannot be skipped unnoticed when a
    // value is absent.
    int seen = 0;
    for (const auto& t : ticks) {
        if (std::fabs(t.value - 50.0) < 1e-9) {
            EXPECT_EQ(t.label, "-50");
            EXPECT_EQ(t.position, 125);
            EXPECT_EQ(t.reach, 10);  // long ticks reach half the width
            ++seen;
        }
        if (std::fabs(t.value + 50.0) < 1e-9) {
            EXPECT_EQ(t.label, "50");
            ++seen;
        }
    }
    EXPECT_EQ(seen, 2);
}

TEST(RulerTicks, EmptyOrUnsetRangesDrawNoGraduation)
{
    CViewRuler ruler;
    ruler.SetOrientation(CViewRuler::kHorizontal);
    ruler.SetRange(5.0, 5.0);
    EXPECT_TRUE(ruler.Ticks(300, 20).empty());
    ruler.SetRange(0.0, std::nan(""));
    EXPECT_TRUE(ruler.Ticks(300, 20).empty());
    // The range is valid again, so the next two empty results come from the zero length and the
    // missing orientation alone.
    ruler.SetRange(0.0, 100.0);
    EXPECT_TRUE(ruler.Ticks(0, 20).empty());
    ruler.SetOrientation(CViewRuler::kNone);
    EXPECT_TRUE(ruler.Ticks(300, 20).empty());
    // A huge range crowds the ticks but stays bounded by the pixels.
    ruler.SetOrientation(CViewRuler::kHorizontal);
    // The step stops at 10000, which would mean a hundred million graduations over 300 pixels.
    ruler.SetRange(0.0, 1e12);
    EXPECT_LE(ruler.Ticks(300, 20).size(), 302u);
    gfx::ImageDC dc(300, 20);
    // Painting with an empty range has no expected picture; it only has to return normally.
    ruler.SetRange(5.0, 5.0);
    ruler.Paint(dc, 300, 20);
    ruler.PaintMarks(dc, 300, 20);
}

TEST(RulerMark, TwoSuccessiveMarksLeaveExactlyOne)
{
    CViewRuler ruler;
    int full = 0, marks = 0;
    // Installed before the setters so that their requests are counted: orientation and range
    // together ask for one full repaint, each cursor move for a marks-only one.
    ruler.invalidate = [&](bool marksOnly) { ++(marksOnly ? marks : full); };
    ruler.SetOrientation(CViewRuler::kHorizontal);
    ruler.SetRange(0.0, 300.0);
    EXPECT_EQ(full, 1);
    gfx::ImageDC dc(300, 20);
    ruler.Paint(dc, 300, 20);  // the mark at 0
    // One unit is one pixel here, so the marks land on columns 100 and 200. Both pixels are
    // sampled before a mark reaches them, in row 3, above the ends of the ticks.
    const gfx::COLORREF face = dc.PixelAt(100, 3);
    const gfx::COLORREF face2 = dc.PixelAt(200, 3);
    ruler.SetCursorMark(100.0);
    ruler.PaintMarks(dc, 300, 20);
    ruler.SetCursorMark(200.0);
    ruler.PaintMarks(dc, 300, 20);
    EXPECT_EQ(marks, 2);
    EXPECT_DOUBLE_EQ(ruler.GetPreviousCursorMark(), 100.0);
    EXPECT_EQ(dc.PixelAt(100, 3), face);  // the old mark is gone
    EXPECT_NE(dc.PixelAt(200, 3), face2);  // the new one is drawn
    // The mark inverts the colour beneath it, and the mask keeps the 24 colour bits: a grey of 192
    // would become 63.
    EXPECT_EQ(dc.PixelAt(200, 3), (~face2) & 0xFFFFFFu);
}

TEST(RulerPaint, FaceAndGraduations)
{
    CViewRuler ruler;
    ruler.SetOrientation(CViewRuler::kHorizontal);
    ruler.SetRange(0.0, 100.0);
    ruler.SetCursorMark(-50.0);  // off the ruler
    gfx::ImageDC dc(500, 20);
    ruler.Paint(dc, 500, 20);
    EXPECT_EQ(dc.PixelAt(12, 8), gfx::RGB(192, 192, 192));  // face between ticks
    EXPECT_NE(dc.PixelAt(25, 17), gfx::RGB(192, 192, 192));  // tick at 5 mm
    EXPECT_EQ(dc.PixelAt(25, 12), gfx::RGB(192, 192, 192));  // short tick ends at 15
    EXPECT_NE(dc.PixelAt(250, 11), gfx::RGB(192, 192, 192)); // long tick at 50

    // With no orientation or range set, the centre of the square shows the plain face.
    CViewRuler corner;
    gfx::ImageDC square(20, 20);
    corner.Paint(square, 20, 20);
    EXPECT_EQ(square.PixelAt(10, 10), gfx::RGB(192, 192, 192));
}

}  // namespace
