// Drawing of the curve entities: OpenGL by the pixels of an off-screen
// context, GDI by the image of an ImageDC.
#include "editor/entities/ArcCercle.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/Palette.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"
#include "platform/gfx/DeviceContext.h"
#include "platform/gfx/OffscreenGL.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace gfx = platform::gfx;

namespace {

constexpr int kBlue = 3;  // palette colour 3

// Fixture for the OpenGL tests. The projection maps one drawing unit to one pixel of a 64 by 64
// image, so pixel (x, y) covers x to x + 1 and a coordinate such as 20.5 falls on the centre of
// pixel 20.
class CurvesGLTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The Bezier curve reads its sampling tolerance from the profile on
        // every draw: keep this binary away from the user's settings.
        s_dir = std::filesystem::temp_directory_path() /
                ("curves-gl-profile-" + std::to_string(::getpid()));
        // The process id in the name keeps two runs of this binary at the same time out of each
        // other's folder.
        std::filesystem::create_directories(s_dir);
        ::setenv("ZEPHAN_PROFILE_DIR", s_dir.c_str(), 1);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(s_dir); }

    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no drawing is attempted
        // without a valid context.
        ASSERT_TRUE(gl.IsValid());
        PaletteReset();
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 64, 0, 64, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        PaletteClearCaoBackground();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // The thresholds leave some slack around pure blue. A partly covered pixel can fail both Blue
    // and White, so "not blue" does not mean "untouched".
    bool Blue(int x, int y)
    {
        glFinish();
        const gfx::Rgba p = gl.ReadPixel(x, y);
        return p.r < 40 && p.g < 40 && p.b > 200;
    }
    bool White(int x, int y)
    {
        glFinish();
        const gfx::Rgba p = gl.ReadPixel(x, y);
        return p.r > 200 && p.g > 200 && p.b > 200;
    }
    // Scans the whole image, which lets a test prove that nothing blue was drawn anywhere rather
    // than at a few chosen pixels.
    int BlueCount()
    {
        int n = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                n += Blue(x, y) ? 1 : 0;
        return n;
    }

    // Static because the suite hooks run without a fixture object.
    static std::filesystem::path s_dir;
    gfx::OffscreenGL gl{64, 64};
};
std::filesystem::path CurvesGLTest::s_dir;

TEST_F(CurvesGLTest, PointIsASquareOfItsThickness)
{
    CPointCao p;
    const double xyz[3] = {20.5, 20.5, 0};
    p.SetPosition(xyz);
    p.SetColour(kBlue);
    p.SetThickness(1.0);  // 8 pixels
    p.DrawGL(0, 0);
    // Eight pixels centred on 20.5 span 16.5 to 24.5. Pixel (23, 23) has its centre about 4.24
    // from the middle, outside a disc of radius 4, so blue there shows a square and not a round
    // point.
    EXPECT_TRUE(Blue(20, 20));
    EXPECT_TRUE(Blue(23, 23));
    EXPECT_TRUE(White(30, 30));
    GLfloat size = 0;
    // The point size is global GL state: left at 8, it would change whatever is drawn next.
    glGetFloatv(GL_POINT_SIZE, &size);
    EXPECT_EQ(size, 1.0f);
}

TEST_F(CurvesGLTest, PolylineStrip)
{
    CPolyligne p;
    // The half units put the first segment on the centres of row 10 and the second on the centres
    // of column 60.
    const double v[9] = {5.5, 10.5, 0, 60.5, 10.5, 0, 60.5, 50.5, 0};
    p.SetPoints(3, v);
    p.SetColour(kBlue);
    p.DrawGL(0, 0);
    EXPECT_TRUE(Blue(30, 10));
    EXPECT_TRUE(Blue(60, 30));
    EXPECT_TRUE(White(30, 30));  // open: not closed back to the start
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 1.0f);
}

TEST_F(CurvesGLTest, CircleFromItsCache)
{
    CArcCercle c;
    const double centre[3] = {32, 32, 0};
    c.SetCentre(centre);
    c.SetRadius(20);
    c.SetColour(kBlue);
    // No cache exists before the first draw; DrawGL builds it on demand.
    ASSERT_EQ(c.GetDisplayCache(), nullptr);
    c.DrawGL(0, 0);
    EXPECT_NE(c.GetDisplayCache(), nullptr);
    // The outline crosses the axis at 32 + 20 = 52, exactly on the edge between pixels 51 and 52,
    // so either one may be lit.
    EXPECT_TRUE(Blue(52, 32) || Blue(51, 32));
    EXPECT_TRUE(Blue(32, 52) || Blue(32, 51));
    EXPECT_TRUE(Blue(12, 32) || Blue(11, 32));
    EXPECT_TRUE(White(32, 32));
    EXPECT_EQ(c.GetExtents()[1], 52);  // DrawGL computed the extents
}

TEST_F(CurvesGLTest, ArcDrawsOnlyItsSweep)
{
    CArcCercle a;
    const double centre[3] = {32, 32, 0};
    a.SetCentre(centre);
    a.SetRadius(20);
    a.SetFullCircle(0);
    a.SetAngles(0, 90);
    a.SetColour(kBlue);
    a.DrawGL(0, 0);
    // The point at 45 degrees is 32 + 20 * 0.707 = 46.14 on both axes.
    EXPECT_TRUE(Blue(46, 46) || Blue(46, 45) || Blue(45, 46));  // 45 degrees
    EXPECT_TRUE(White(18, 18));                                 // 225 degrees
}

TEST_F(CurvesGLTest, BezierThroughGlu)
{
    CCourbeBezier b;
    // One piece from (4, 32) to (60, 32) bulging up to y = 32 + 0.75 * 24 = 50 at the middle.
    const double ctrl[12] = {4, 32.5, 0, 20, 56.5, 0, 44, 56.5, 0, 60, 32.5, 0};
    b.SetControlPoints(4, ctrl);
    b.SetColour(kBlue);
    b.DrawGL(0, 0);
    // At t = 0.5, x = (4 + 3 * 20 + 3 * 44 + 60) / 8 = 32 and y = (2 * 32.5 + 6 * 56.5) / 8 =
    // 50.5. The neighbouring rows allow for the curve being drawn as short segments.
    EXPECT_TRUE(Blue(32, 50) || Blue(32, 49) || Blue(32, 51));
    EXPECT_TRUE(White(32, 40));
    EXPECT_TRUE(White(32, 32));  // not the chord
    EXPECT_TRUE(Blue(5, 33) || Blue(5, 34) || Blue(4, 32) || Blue(5, 32));
}

TEST_F(CurvesGLTest, PointEditingShowsTheBezierHandles)
{
    CCourbeBezier b;
    const double ctrl[12] = {4, 10.5, 0, 20, 40.5, 0, 44, 40.5, 0, 60, 10.5, 0};
    b.SetControlPoints(4, ctrl);
    b.SetColour(kBlue);
    b.TogglePointEditing();
    b.DrawGL(0, 0);
    // The control polygon is drawn stippled through the handles.
    int onPolygon = 0;
    // Row 40 holds the polygon's middle edge, from x = 20 to 44, and the range stays clear of the
    // handles at its ends. The curve peaks at 10.5 + 0.75 * 30 = 33, so it cannot ink this row. A
    // count strictly between 0 and 20 means a line with gaps.
    for (int x = 22; x < 42; ++x)
        onPolygon += White(x, 40) ? 0 : 1;
    EXPECT_GT(onPolygon, 0);
    EXPECT_LT(onPolygon, 20);
}

TEST_F(CurvesGLTest, GroupAndHiddenDrawNothing)
{
    CGroupe g;
    const int m[2] = {0, 1};
    g.SetMembers(2, m);
    g.DrawGL(0, 0);
    CPolyligne p;
    // If Hide() were ignored, this line would fill row 10 from edge to edge.
    const double v[6] = {0, 10.5, 0, 64, 10.5, 0};
    p.SetPoints(2, v);
    p.SetColour(kBlue);
    p.Hide();
    p.DrawGL(0, 0);
    EXPECT_EQ(BlueCount(), 0);
}

class CurvesGDITest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PaletteReset();
        dc.Clear(gfx::RGB(255, 255, 255));
    }
    // Any colour but white counts as ink, so tests that set no colour still work.
    bool Inked(int x, int y) const { return dc.PixelAt(x, y) != gfx::RGB(255, 255, 255); }
    // Allows one pixel of rounding in each direction. When a test expects false, this makes the
    // check stricter, as all nine pixels must be white.
    bool InkedNear(int x, int y) const
    {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (Inked(x + dx, y + dy))
                    return true;
        return false;
    }
    gfx::ImageDC dc{64, 64};
    DeviceTransform t;  // millimetres to pixels, 1:1
};

TEST_F(CurvesGDITest, PolylineSolidAndDashed)
{
    CPolyligne p;
    const double v[6] = {2, 10, 0, 62, 10, 0};
    p.SetPoints(2, v);
    p.SetColour(kBlue);
    p.SetThickness(1.0);
    p.DrawGDI(dc, t);
    EXPECT_EQ(dc.PixelAt(30, 10), PaletteGetColour(kBlue));
    EXPECT_FALSE(Inked(30, 30));

    CPolyligne dashed;
    const double w[6] = {2, 40, 0, 62, 40, 0};
    dashed.SetPoints(2, w);
    dashed.SetLineType(1);
    dashed.SetThickness(1.0);
    dashed.DrawGDI(dc, t);
    // The loop looks at 56 pixels. A solid line would ink them all, and a line that was not drawn
    // would ink none.
    int ink = 0;
    for (int x = 4; x < 60; ++x)
        ink += Inked(x, 40) ? 1 : 0;
    EXPECT_GT(ink, 10);
    EXPECT_LT(ink, 50);  // gaps
}

TEST_F(CurvesGDITest, PointLeavesADot)
{
    CPointCao p;
    const double xyz[3] = {20, 20, 0};
    p.SetPosition(xyz);
    p.SetThickness(4.0);
    p.DrawGDI(dc, t);
    EXPECT_TRUE(InkedNear(20, 20));
    EXPECT_FALSE(Inked(40, 40));
}

TEST_F(CurvesGDITest, CircleAndArc)
{
    CArcCercle c;
    const double centre[3] = {32, 32, 0};
    c.SetCentre(centre);
    c.SetRadius(20);
    c.SetThickness(1.0);
    c.DrawGDI(dc, t);
    EXPECT_TRUE(InkedNear(52, 32));
    EXPECT_TRUE(InkedNear(32, 12));
    EXPECT_FALSE(Inked(32, 32));

    // Wipes the full circle's ink; without this the check near (32, 12) would find the old
    // outline.
    dc.Clear(gfx::RGB(255, 255, 255));
    c.SetFullCircle(0);
    c.SetAngles(0, 90);
    c.DrawGDI(dc, t);
    // The arc ends at 90 degrees, at y = 32 + 20 = 52; rows are not flipped by the transform. The
    // point at (32, 12) belongs to the full circle alone.
    EXPECT_TRUE(InkedNear(32, 52));
    EXPECT_FALSE(InkedNear(32, 12));
}

TEST_F(CurvesGDITest, BezierIsSampled)
{
    CCourbeBezier b;
    const double ctrl[12] = {4, 10, 0, 20, 42, 0, 44, 42, 0, 60, 10, 0};
    b.SetControlPoints(4, ctrl);
    b.SetThickness(1.0);
    b.DrawGDI(dc, t);
    EXPECT_TRUE(InkedNear(32, 34));  // the curve's middle: 10 + 0.75 * 32
    EXPECT_FALSE(Inked(32, 10));     // not the chord
    // Both ends must be among the sampled points, or the curve would stop short of its end control
    // points.
    EXPECT_TRUE(InkedNear(4, 10));
    EXPECT_TRUE(InkedNear(60, 10));
}

}  // namespace
