/*
 * Checks how dash lengths are computed and how they are laid along lines. BuildDashPattern fills
 * an int array with alternating dash and gap lengths, and CTraceurPointille walks that array while
 * drawing, keeping its position in the pattern as a phase and a remaining length. The drawing
 * tests use a black one-pixel pen on an in-memory image, then read pixels back or query the phase.
 * A plain step-by-step tracer serves as the yardstick for slanted lines.
 */
#include "editor/entities/TraceurPointille.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

namespace gfx = platform::gfx;

namespace {

TEST(BuildDashPattern, PatternsByKind)
{
    // Even elements are dashes, odd ones gaps. For width 3 and kind 1, widening turns 9 and 3 into
    // 12 and 6: one width more on each. Kinds 6 to 9 and 12 repeat the dashes of 1 to 5 with gaps
    // of 12 instead of 6.
    const struct {
        int widen, w, kind, length;
        int expected[8];
    } cases[] = {
        {1, 3, 1, 2, {12, 6}},
        {0, 3, 1, 2, {9, 3}},
        {1, 3, 2, 2, {3, 6}},
        {1, 3, 3, 4, {24, 6, 3, 6}},
        {1, 3, 4, 6, {24, 6, 3, 6, 3, 6}},
        {1, 3, 5, 8, {24, 6, 3, 6, 3, 6, 3, 6}},
        {1, 3, 6, 2, {12, 12}},
        {1, 3, 7, 2, {3, 12}},
        {1, 3, 8, 4, {24, 12, 3, 12}},
        {1, 3, 9, 6, {24, 12, 3, 12, 3, 12}},
        {1, 3, 12, 8, {24, 12, 3, 12, 3, 12, 3, 12}},
        {1, 0, 1, 2, {0, 0}},
    };
    for (const auto& c : cases) {
        int pattern[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        // A wrong length stops the test here, before elements that were never written get
        // compared.
        ASSERT_EQ(BuildDashPattern(pattern, c.widen, c.w, c.kind), c.length) << c.kind;
        for (int i = 0; i < c.length; ++i)
            EXPECT_EQ(pattern[i], c.expected[i]) << "kind " << c.kind << " element " << i;
    }
    // Kind 0 yields length 0 and must leave the caller's first element as it was.
    int untouched[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(BuildDashPattern(untouched, 1, 3, 0), 0);
    EXPECT_EQ(untouched[0], -1);
}

TEST(BuildDashPattern, HugeWidthDoesNotOverflow)
{
    // Kind 3 starts with a dash of 8 widths (24 for width 3), so a width of 2^30 would need 2^33.
    // The result must be held at INT_MAX rather than wrap to a negative length.
    int pattern[8];
    ASSERT_EQ(BuildDashPattern(pattern, 1, 1 << 30, 3), 4);
    EXPECT_EQ(pattern[0], INT_MAX);
    EXPECT_GT(pattern[1], 0);
}

// The pixels of row y from x0 to x1 (exclusive) as a string of '#' and '.'.
std::string Row(const gfx::ImageDC& dc, int y, int x0, int x1)
{
    std::string s;
    for (int x = x0; x < x1; ++x)
        s += dc.PixelAt(x, y) == gfx::RGB(0, 0, 0) ? '#' : '.';
    return s;
}

class TracerTest : public ::testing::Test {
protected:
    TracerTest() : dc(220, 220)
    {
        pen = gfx::CreatePen(gfx::PS_SOLID, 1, gfx::RGB(0, 0, 0));
        dc.SelectPen(pen);
    }
    gfx::ImageDC dc;
    gfx::Pen pen;
};

TEST_F(TracerTest, DashedLineType1WidthThreeRunsTwelveSixTwelveSixFour)
{
    int pattern[8];
    const int length = BuildDashPattern(pattern, 1, 3, DashKindForLineType(1));
    CTraceurPointille tracer(dc, pattern, length);
    tracer.MoveTo(10, 20);
    tracer.LineTo(50, 20);
    // A one-pixel pen leaves out each end point, as GDI does.
    EXPECT_EQ(Row(dc, 20, 10, 52),
              std::string(12, '#') + std::string(6, '.') + std::string(12, '#') +
                  std::string(6, '.') + std::string(4, '#') + "..");
    // The 40 steps use 12 + 6 + 12 + 6 = 36, so 4 of the third dash are drawn and 8 remain.
    EXPECT_EQ(tracer.GetPhase(), 0);
    EXPECT_EQ(tracer.GetRemaining(), 8);
}

TEST_F(TracerTest, ZeroWidthPatternDrawsSolid)
{
    int pattern[8];
    const int length = BuildDashPattern(pattern, 1, 0, 1);
    // A zero width still gives two elements, both 0. The tracer has to treat that as a solid line
    // and stay in phase 0.
    ASSERT_EQ(length, 2);
    CTraceurPointille tracer(dc, pattern, length);
    tracer.MoveTo(10, 20);
    tracer.LineTo(50, 20);
    tracer.LineTo(50, 60);
    EXPECT_EQ(Row(dc, 20, 10, 50), std::string(40, '#'));
    EXPECT_EQ(tracer.GetPhase(), 0);
    EXPECT_EQ(dc.PixelAt(50, 59), gfx::RGB(0, 0, 0));
}

TEST_F(TracerTest, DashEndingOnLastStepLeavesPenUpForNextLine)
{
    const int pattern[2] = {10, 5};
    CTraceurPointille tracer(dc, pattern, 2);
    tracer.MoveTo(10, 20);
    tracer.LineTo(20, 20);  // the dash ends exactly at the end
    EXPECT_EQ(tracer.GetPhase(), 1);
    tracer.LineTo(38, 20);  // 5 steps of gap, then 10 of dash, 3 of gap
    EXPECT_EQ(Row(dc, 20, 10, 42),
              std::string(10, '#') + std::string(5, '.') + std::string(10, '#') +
                  std::string(7, '.'));
}

TEST_F(TracerTest, PatternRunsOnAlongPolylineAndMoveToRestarts)
{
    const int pattern[2] = {8, 4};
    CTraceurPointille tracer(dc, pattern, 2);
    // The corner at x = 15 falls 5 steps into the first dash of 8, which must carry on for 3 more
    // steps after it.
    const gfx::POINT pts[3] = {{10, 20}, {15, 20}, {40, 20}};
    tracer.Polyline(pts, 3);
    EXPECT_EQ(Row(dc, 20, 10, 40),
              std::string(8, '#') + std::string(4, '.') + std::string(8, '#') +
                  std::string(4, '.') + std::string(6, '#'));
    tracer.MoveTo(10, 30);
    EXPECT_EQ(tracer.GetPhase(), 0);
    EXPECT_EQ(tracer.GetRemaining(), 8);
}

TEST_F(TracerTest, NoPatternDrawsPlainLines)
{
    CTraceurPointille tracer(dc, nullptr, 0);
    tracer.MoveTo(10, 20);
    tracer.LineTo(30, 20);
    EXPECT_EQ(Row(dc, 20, 10, 31), std::string(20, '#') + ".");
}

// The step-by-step dashing, written out plainly, to compare with the
// renderer's jumps on diagonal lines.
struct ReferenceTracer {
    // Elements must be at least 1: the count is decremented before it is tested against 0, so a
    // zero element would never end.
    gfx::DeviceContext& dc;
    std::vector<int> pattern;
    int phase = 0, remaining = 0, x = 0, y = 0;
    void MoveTo(int px, int py)
    {
        phase = 0;
        remaining = pattern[0];
        x = px;
        y = py;
        dc.MoveTo(px, py);
    }
    void LineTo(int tx, int ty)
    {
        const int dx = tx - x, dy = ty - y;
        const bool yMajor = std::abs(dx) < std::abs(dy);
        const int dMaj = yMajor ? dy : dx, dMin = yMajor ? dx : dy;
        const int steps = std::abs(dMaj), sMaj = dMaj < 0 ? -1 : 1, sMin = dMin < 0 ? -1 : 1;
        // The minor axis moves whenever e drops to 0 or below. For dx = 4, dy = 2, e goes 4, 2, 0,
        // so y moves on the second and fourth steps. The walk ends exactly on the target.
        int e = steps;
        // References to x and y, so the position reached carries over to the next call.
        int& maj = yMajor ? y : x;
        int& min = yMajor ? x : y;
        for (int i = 0; i < steps; ++i) {
            e -= std::abs(dMin);
            if (e <= 0) {
                min += sMin;
                e += steps;
            }
            maj += sMaj;
            if (--remaining == 0) {
                phase = (phase + 1) % static_cast<int>(pattern.size());
                remaining = pattern[phase];
                // Entering an odd phase means a dash has just ended, so it is drawn from its
                // start. Entering an even one means a gap has ended, so the pen only moves.
                if (phase % 2 == 1)
                    dc.LineTo(x, y);
                else
                    dc.MoveTo(x, y);
            }
        }
        // Draws the part of a dash still open at the end of the segment; the next segment
        // continues it from there.
        if (phase % 2 == 0)
            dc.LineTo(x, y);
    }
};

TEST(TracerCompare, JumpsMatchStepByStepOnRandomPolylines)
{
    std::mt19937 rng(1234);
    // Coordinates stay inside the 200 by 200 images, and no element is 0, which the reference
    // could not handle.
    std::uniform_int_distribution<int> coord(5, 195), elem(1, 9);
    for (int round = 0; round < 40; ++round) {
        gfx::ImageDC a(200, 200), b(200, 200);
        gfx::Pen pen = gfx::CreatePen(gfx::PS_SOLID, 1, gfx::RGB(0, 0, 0));
        a.SelectPen(pen);
        b.SelectPen(pen);
        std::vector<int> pattern = {elem(rng), elem(rng), elem(rng), elem(rng)};
        CTraceurPointille tracer(a, pattern.data(), 4);
        ReferenceTracer ref{b, pattern};
        const int x0 = coord(rng), y0 = coord(rng);
        tracer.MoveTo(x0, y0);
        ref.MoveTo(x0, y0);
        for (int i = 0; i < 4; ++i) {
            const int x = coord(rng), y = coord(rng);
            tracer.LineTo(x, y);
            ref.LineTo(x, y);
        }
        // Equal state after four joined segments shows that the phase did not drift, even where
        // the pixels would hide it.
        ASSERT_EQ(tracer.GetPhase(), ref.phase) << round;
        ASSERT_EQ(tracer.GetRemaining(), ref.remaining) << round;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x)
                ASSERT_EQ(a.PixelAt(x, y), b.PixelAt(x, y)) << "round " << round << " at " << x
                                                            << "," << y;
    }
}

TEST_F(TracerTest, HugeLineEndsQuickly)
{
    const int pattern[2] = {4, 2};
    CTraceurPointille tracer(dc, pattern, 2);
    // The span is 2^32 - 1 steps, more than an int holds and far too many to walk one by one. The
    // test passes if the calls return.
    tracer.MoveTo(INT_MIN, 5);
    tracer.LineTo(INT_MAX, 7);
    // With zero lengths, a jump by element would make no progress, so this case must finish too.
    const int zero[2] = {0, 0};
    tracer.SetPattern(zero, 2);
    tracer.MoveTo(INT_MIN, INT_MIN);
    tracer.LineTo(INT_MAX, INT_MAX);
    SUCCEED();
}

}  // namespace
