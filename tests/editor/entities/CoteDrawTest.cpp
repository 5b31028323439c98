// OpenGL (OSMesa) and GDI drawing of the dimensions.
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Cote2Points.h"
#include "editor/entities/Cote3Points.h"
#include "editor/entities/CoteRayon.h"
#include "editor/entities/Palette.h"
#include "platform/gfx/DeviceContext.h"
#include "platform/gfx/OffscreenGL.h"
#include "tests/editor/entities/CoteTestSupport.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace gfx = platform::gfx;

namespace {

COTE_FONT_ENVIRONMENT();

using cotetest::UseBoxFont;

constexpr int kSize = 128;

// A horizontal dimension from (10, 20) to (110, 20), text at (60, 60): the
// dimension line at y = 59, the label "100" from x = 50 to 70, y = 60 to 70.
void MakeLinear(CCote2Points& c)
{
    UseBoxFont(c, 3, 20.0);
    c.SetTextSize(10.0);  // 15 wide: x = 52.5 to 67.5
    const double a[3] = {10, 20, 0}, b[3] = {110, 20, 0}, t[3] = {60, 60, 0};
    c.SetPoints(a, b);
    c.SetTextPosition(t);
    c.SetColour(3);
}

class CoteDrawGL : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gl.IsValid());
        PaletteReset();
        glViewport(0, 0, kSize, kSize);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, kSize, 0, kSize, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_MAP1_VERTEX_3);
        PaletteClearCaoBackground();
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // A blue pixel at (x, y) or beside it: a line on a pixel boundary may
    // fall on either side.
    bool Blue(int x, int y)
    {
        glFinish();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const gfx::Rgba p = gl.ReadPixel(x + dx, y + dy);
                if (p.r < 40 && p.g < 40 && p.b > 200)
                    return true;
            }
        return false;
    }
    int Coloured()
    {
        glFinish();
        const std::vector<std::uint8_t> px = gl.ReadPixels();
        int n = 0;
        for (size_t i = 0; i < px.size(); i += 4)
            n += (px[i] != 255 || px[i + 1] != 255 || px[i + 2] != 255) ? 1 : 0;
        return n;
    }
    gfx::OffscreenGL gl{kSize, kSize};
};

TEST_F(CoteDrawGL, LinearDrawsLinesArrowsAndLabel)
{
    CCote2Points c;
    MakeLinear(c);
    EXPECT_EQ(c.DrawGL(0, 0), 0);
    EXPECT_TRUE(Blue(30, 59));  // dimension line
    EXPECT_TRUE(Blue(10, 40));  // extension line at A
    EXPECT_TRUE(Blue(110, 40));  // extension line at B
    EXPECT_TRUE(Blue(52, 65));  // left side of the first glyph
    EXPECT_FALSE(Blue(80, 100));
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 1.0f);
    // The extents were computed by the draw.
    EXPECT_EQ(c.GetExtents()[0], 10.0);
}

TEST_F(CoteDrawGL, BezierLabelEntriesGoThroughTheEvaluator)
{
    CCoteRayon c;
    UseBoxFont(c, 1, 10.0);
    c.SetOverrideText(1, "B");
    const double centre[3] = {30, 30, 0}, t[3] = {80, 40, 0};
    c.SetCentre(centre);
    c.SetRadius(10);
    c.SetTextPosition(t);
    c.SetColour(3);
    c.DrawGL(0, 0);
    EXPECT_TRUE(glIsEnabled(GL_MAP1_VERTEX_3));  // left enabled
    // The label box from x = 75 to 85, y = 40 to 60: its left side.
    EXPECT_TRUE(Blue(75, 50));
    EXPECT_TRUE(Blue(31, 30));  // the leader starts at the centre
}

TEST_F(CoteDrawGL, AngularArcIsDrawn)
{
    CCote3Points c;
    UseBoxFont(c, 2, 4.0);
    const double v[3] = {20, 20, 0}, e1[3] = {40, 20, 0}, e2[3] = {20, 40, 0},
                 t[3] = {20 + 50 / std::sqrt(2.0), 20 + 50 / std::sqrt(2.0), 0};
    c.SetPoints(v, e1, e2);
    c.SetTextPosition(t);
    c.SetColour(3);
    c.DrawGL(0, 0);
    // The arc of radius 49 about the vertex, at 20 degrees.
    const double a = 20 * 3.14159265358979 / 180;
    const int x = static_cast<int>(std::lround(20 + 49 * std::cos(a)));
    const int y = static_cast<int>(std::lround(20 + 49 * std::sin(a)));
    EXPECT_TRUE(Blue(x, y));
}

TEST_F(CoteDrawGL, DegenerateDimensionDrawsNothing)
{
    CCote2Points c;
    MakeLinear(c);
    const double a[3] = {10, 20, 0};
    c.SetPoints(a, a);
    c.DrawGL(0, 0);
    EXPECT_EQ(Coloured(), 0);
}

// ---- GDI ----

// Device Y grows downwards: Y = kSize - y.
DeviceTransform FlipY(double scale = 1.0)
{
    DeviceTransform t;
    t.m0 = scale;
    t.m5 = -scale;
    t.m7 = kSize;
    return t;
}

// The colour at (x, y) or beside it.
bool NearColour(const gfx::ImageDC& dc, int x, int y, gfx::COLORREF colour)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dc.PixelAt(x + dx, y + dy) == colour)
                return true;
    return false;
}

int Coloured(const gfx::ImageDC& dc)
{
    int n = 0;
    for (int y = 0; y < dc.Height(); ++y)
        for (int x = 0; x < dc.Width(); ++x)
            n += dc.PixelAt(x, y) != gfx::RGB(255, 255, 255) ? 1 : 0;
    return n;
}

TEST(CoteDrawGDI, LinearDrawsInTheEntityColour)
{
    PaletteReset();
    CCote2Points c;
    MakeLinear(c);
    gfx::ImageDC dc(kSize, kSize);
    EXPECT_EQ(c.DrawGDI(dc, FlipY()), 0);
    const gfx::COLORREF blue = PaletteGetColour(3);
    EXPECT_TRUE(NearColour(dc, 30, kSize - 59, blue));  // dimension line
    EXPECT_TRUE(NearColour(dc, 10, kSize - 40, blue));  // extension line
    EXPECT_TRUE(NearColour(dc, 52, kSize - 65, blue));  // label
    EXPECT_EQ(dc.PixelAt(80, kSize - 100), gfx::RGB(255, 255, 255));
    // The previous pen is back in the context.
    EXPECT_FALSE(dc.GetCurrentPen().width == 0 && dc.GetCurrentPen().style == gfx::PS_GEOMETRIC);
}

TEST(CoteDrawGDI, RadiusAndAngular)
{
    PaletteReset();
    gfx::ImageDC dc(kSize, kSize);
    CCoteRayon r;
    UseBoxFont(r, 2, 10.0);
    const double centre[3] = {40, 40, 0}, t[3] = {90, 40, 0};
    r.SetCentre(centre);
    r.SetRadius(20);
    r.SetTextPosition(t);
    r.SetColour(3);
    r.DrawGDI(dc, FlipY());
    // The leader from the centre to (84, 39), then the shoulder under the label.
    EXPECT_TRUE(NearColour(dc, 50, kSize - 40, PaletteGetColour(3)));
    EXPECT_TRUE(NearColour(dc, 90, kSize - 39, PaletteGetColour(3)));

    CCote3Points a;
    UseBoxFont(a, 2, 4.0);
    const double v[3] = {10, 10, 0}, e1[3] = {30, 10, 0}, e2[3] = {10, 30, 0}, tp[3] = {10, 80, 0};
    a.SetPoints(v, e1, e2);
    a.SetTextPosition(tp);
    a.SetColour(3);
    const int before = Coloured(dc);
    a.DrawGDI(dc, FlipY());
    EXPECT_GT(Coloured(dc), before);
}

TEST(CoteDrawGDI, NothingWhenThePenCannotBeMade)
{
    CCote2Points c;
    MakeLinear(c);
    gfx::ImageDC dc(kSize, kSize);
    // A mirrored scale of 6: the thin pen's width trunc(-6 x 0.18) is
    // negative. The extension line at B would land at X = 60.
    DeviceTransform t = FlipY(1.0);
    t.m0 = -6.0;
    t.m3 = 720.0;
    c.DrawGDI(dc, t);
    EXPECT_EQ(Coloured(dc), 0);
}

TEST(CoteDrawGDI, DegenerateDimensionDrawsNothing)
{
    CCote3Points c;
    gfx::ImageDC dc(kSize, kSize);
    c.DrawGDI(dc, FlipY());
    EXPECT_EQ(Coloured(dc), 0);
}

}  // namespace
