/*
 * Draws toolpaths, trimmed planes and Bezier surfaces into a small offscreen OpenGL image and
 * reads pixels back to see what was lit and in which colour. Test points are given in world units
 * and turned into pixels by the current orthographic view, so that view has to be set before
 * drawing and probing. Images add up until they are cleared, which is why tests clear between two
 * draws they compare. The module flag and the profile are shared by the whole program, so tests
 * put them back after changing them.
 */
#include "OwnProfileDir.h"

#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Palette.h"
#include "editor/entities/SurfaceBezier.h"
#include "editor/entities/SurfacePlane.h"
#include "editor/entities/Trajectoire3D.h"
#include "platform/gfx/OffscreenGL.h"
#include "platform/profile/Profile.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <vector>

namespace gfx = platform::gfx;

namespace {

// With the default view of 0 to 100 one pixel is one world unit, and 50.5 is the centre of pixel
// 50.
constexpr int kSize = 100;

// GoogleTest makes a new fixture object for each test, so each one gets its own GL image. SetUp
// turns the machining module on, without which toolpaths draw nothing, and TearDown turns it off
// again because the flag outlives the fixture.
class DrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gl.IsValid());
        PaletteReset();
        GetCaoAppServices().moduleFlag = 1;
        View(0, 100, 0, 100);
    }
    void TearDown() override { GetCaoAppServices().moduleFlag = 0; }

    // An orthographic view of [left, right] x [bottom, top], cleared to black.
    void View(double left, double right, double bottom, double top)
    {
        m_left = left;
        m_right = right;
        m_bottom = bottom;
        m_top = top;
        glViewport(0, 0, kSize, kSize);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // The depth range of 100 either way keeps points at other heights visible, such as the
        // paths at z = 3 and the arch reaching z = 30.
        glOrtho(left, right, bottom, top, -100, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_LIGHTING);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        Clear();
    }
    void Clear()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // The pixel under a world point of the view.
    gfx::Rgba At(double x, double y)
    {
        // Drawing has to be complete before pixels are read.
        glFinish();
        // In the view -5 to 5 a millimetre is ten pixels: x = -0.7 gives 4.3 / 10 * 100, pixel 43.
        const int px = static_cast<int>((x - m_left) / (m_right - m_left) * kSize);
        const int py = static_cast<int>((y - m_bottom) / (m_top - m_bottom) * kSize);
        return gl.ReadPixel(px, py);
    }
    // Alpha is left out because the background is cleared with alpha 1 and would otherwise count
    // as lit.
    static bool IsLit(gfx::Rgba c) { return c.r != 0 || c.g != 0 || c.b != 0; }
    bool Lit(double x, double y) { return IsLit(At(x, y)); }
    // Any lit pixel within r pixels of a world point.
    bool LitNear(double x, double y, int r)
    {
        glFinish();
        const int px = static_cast<int>((x - m_left) / (m_right - m_left) * kSize);
        const int py = static_cast<int>((y - m_bottom) / (m_top - m_bottom) * kSize);
        // The window is a square of 2 r + 1 pixels a side; r = 0 tests a single pixel.
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                if (IsLit(gl.ReadPixel(px + dx, py + dy)))
                    return true;
        return false;
    }
    std::vector<std::uint8_t> Image()
    {
        glFinish();
        return gl.ReadPixels();
    }

    gfx::OffscreenGL gl{kSize, kSize};
    double m_left = 0, m_right = 1, m_bottom = 0, m_top = 1;
};

ToolpathPassList OnePass(std::vector<double> xyz)
{
    ToolpathPassList l;
    ToolpathPass p;
    p.points = std::move(xyz);
    l.passes.push_back(std::move(p));
    return l;
}

// ---- Toolpath ----

TEST_F(DrawTest, ToolpathOnlyInTheMachiningModule)
{
    CTrajectoire3D t;
    // The path lies at 50.5 to run through the centres of one pixel row, so its colour can be read
    // from an exact pixel.
    t.SetPasses(0, OnePass({10, 50.5, 0, 90, 50.5, 0}));
    GetCaoAppServices().moduleFlag = 0;
    t.DrawGL(0, 0);
    EXPECT_FALSE(LitNear(50, 50.5, 2));
    GetCaoAppServices().moduleFlag = 1;
    t.DrawGL(0, 0);
    EXPECT_EQ(At(50, 50.5), (gfx::Rgba{255, 0, 0, 255}));
}

TEST_F(DrawTest, ToolpathSinglePointAtTheLineWidth)
{
    CTrajectoire3D t;
    t.SetPasses(1, OnePass({50, 50, 0}));
    // At 96 pixels per 25.4 mm this is 10 pixels, so the mark reaches 5 from its centre: 46 is
    // covered and 58 is not. The thickness of 0.35 further down is about 1.3 pixels and no longer
    // reaches 46.
    t.SetThickness(10 * 25.4 / 96);  // 10 pixels
    t.DrawGL(0, 0);
    EXPECT_EQ(At(50, 50.5), (gfx::Rgba{0, 255, 0, 255}));
    EXPECT_TRUE(Lit(46, 50));
    EXPECT_TRUE(Lit(53, 53));
    EXPECT_FALSE(Lit(58, 50));
    // The point size and line width set for this mark must be back at 1 afterwards, or they would
    // affect whatever is drawn next.
    GLfloat size = 0;
    glGetFloatv(GL_POINT_SIZE, &size);
    EXPECT_EQ(size, 1.0f);
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 1.0f);

    Clear();
    t.SetThickness(0.35);
    t.DrawGL(0, 0);
    EXPECT_TRUE(Lit(50, 50));
    EXPECT_FALSE(Lit(46, 50));
}

TEST_F(DrawTest, ToolpathDiscHasTheToolsHalfWidth)
{
    View(-5, 5, -5, 5);  // 10 pixels per mm
    const struct {
        double diameter;
        double inside, outside;  // distances left of the start, in mm
    } cases[] = {
        {0.0, 0.7, 1.3},  // no width at the depth: a disc of 1 mm
        {4.0, 1.7, 2.3},  // cylinder of 4 mm
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.diameter);
        Clear();
        CTrajectoire3D t;
        t.GetMachiningRecord()->finishingTool.diameter = c.diameter;
        // The path starts at the view's centre and runs to x = 4, past the larger disc of radius
        // 2. At x = 3 only the strip should therefore be lit, and 0.5 beside it nothing.
        t.SetPasses(0, OnePass({0, 0, 0, 4, 0, 0}));
        t.DrawGL(0, 0);
        EXPECT_TRUE(Lit(-c.inside, 0));
        // The added 0.05 is half a pixel in this view and moves the probe to a pixel centre.
        EXPECT_TRUE(Lit(0, -c.inside + 0.05));
        EXPECT_FALSE(Lit(-c.outside, 0));
        EXPECT_TRUE(LitNear(3, 0, 1));  // the line strip
        EXPECT_FALSE(LitNear(3, 0.5, 1));
    }
}

// Each hole of a drilling shows where the tool goes down: the tool's outline
// with a cross, in every drilling kind and in the machined-trace mode too;
// nothing joins the holes.
TEST_F(DrawTest, ToolpathDrillingMarksEveryHole)
{
    for (int kind : {4, 5, 6}) {
        for (std::uint8_t trace : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " trace " << int(trace));
            Clear();
            CTrajectoire3D t;
            t.GetMachiningRecord()->kind = kind;
            t.GetMachiningRecord()->finishingTool.diameter = 10.0;
            t.SetThickness(0.25);  // thin lines: the cross and the outline apart
            ToolpathPassList holes;
            // One pass of a single point per hole. With a diameter of 10 the outlines reach from
            // 25 to 35 and from 65 to 75, so a lit pixel at 50 would mean that the holes were
            // joined.
            for (double x : {30.0, 70.0}) {
                ToolpathPass p;
                p.kind = 3;
                p.points = {x, 50.5, 0};
                holes.passes.push_back(std::move(p));
            }
            t.SetPasses(1, holes);
            t.DrawGL(0, trace);
            for (double x : {30.0, 70.0}) {
                EXPECT_TRUE(LitNear(x + 5.0, 50.5, 1)) << x;  // the outline
                EXPECT_TRUE(LitNear(x, 54.0, 1)) << x;        // the cross
                // Offset by 2 both ways, this pixel is about 2.8 from the centre: inside the
                // outline of radius 5 and away from the upright cross.
                EXPECT_FALSE(LitNear(x + 2.0, 52.5, 0)) << x; // inside, off the cross
            }
            EXPECT_FALSE(LitNear(50.0, 50.5, 2));
        }
    }
}

TEST_F(DrawTest, ToolpathMachinedTraceBandForTwoDimensionalMachinings)
{
    View(-5, 5, -5, 5);
    // The band needs both a kind that has one and the trace mode: 9 shows it with trace 1 but not
    // with trace 0, and 1 and 3 do not show it even with trace 1.
    const struct {
        int kind;
        int trace;
        bool band;
    } cases[] = {
        {9, 1, true},  {12, 1, true}, {9, 0, false},
        {1, 1, false}, {3, 1, false}, {2, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind * 10 + c.trace);
        Clear();
        CTrajectoire3D t;
        t.GetMachiningRecord()->kind = c.kind;  // tool of no width: h = 1 mm
        t.SetPasses(1, OnePass({-4, 0, 3, 4, 0, 3}));
        t.DrawGL(0, static_cast<std::uint8_t>(c.trace));
        // The band reaches 1 mm to both sides of the path, so 0.7 is inside and 1.3 outside. The
        // path itself must be lit in all cases.
        EXPECT_EQ(Lit(0, 0.7), c.band);
        EXPECT_EQ(Lit(0, -0.7), c.band);
        EXPECT_FALSE(Lit(0, 1.3));
        EXPECT_TRUE(LitNear(0, 0, 1));
        EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    }
}

TEST_F(DrawTest, ToolpathZeroLengthSegmentAddsNothingToTheBand)
{
    View(-5, 5, -5, 5);
    auto draw = [this](std::vector<double> xyz) {
        Clear();
        CTrajectoire3D t;
        t.GetMachiningRecord()->kind = 10;
        t.SetPasses(1, OnePass(std::move(xyz)));
        t.DrawGL(0, 1);
        return Image();
    };
    // A repeated point makes a segment without a direction, so there is no side to offset the band
    // to. Skipping it must give the same image byte for byte, whether the point is doubled at the
    // bend or at the start.
    const auto plain = draw({-4, 0, 0, 0, 0, 0, 3, 3, 0});
    const auto doubled = draw({-4, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 0});
    EXPECT_EQ(plain, doubled);
    const auto atStart = draw({-4, 0, 0, -4, 0, 0, 0, 0, 0, 3, 3, 0});
    EXPECT_EQ(plain, atStart);
}

TEST_F(DrawTest, ToolpathColoursByListSelectionAndLock)
{
    View(0, 100, 0, 100);
    CTrajectoire3D t;
    // The discs sit at the start of the paths, x = 10, and must stay clear of the pixels read at x
    // = 50.
    t.GetMachiningRecord()->finishingTool.diameter = 0.5;  // small discs
    t.SetPasses(0, OnePass({10, 20.5, 0, 90, 20.5, 0}));
    t.SetPasses(1, OnePass({10, 50.5, 0, 90, 50.5, 0}));
    t.SetPasses(2, OnePass({10, 80.5, 0, 90, 80.5, 0}));
    t.DrawGL(0, 0);
    EXPECT_EQ(At(50, 20.5), (gfx::Rgba{255, 0, 0, 255}));
    EXPECT_EQ(At(50, 50.5), (gfx::Rgba{0, 255, 0, 255}));
    EXPECT_EQ(At(50, 80.5), (gfx::Rgba{0, 0, 255, 255}));

    Clear();
    t.ToggleSelection(0);
    t.DrawGL(0, 0);
    // Selecting list 0 gives it the colour that list 2 now shows as well, with full red and no
    // green.
    EXPECT_EQ(At(50, 20.5), At(50, 80.5));
    EXPECT_EQ(At(50, 80.5).r, 255);
    EXPECT_EQ(At(50, 80.5).g, 0);

    Clear();
    t.Lock();
    t.DrawGL(0, 0);
    // After Lock the lists no longer differ in colour, and equal red and green above 100 point to
    // a light grey.
    EXPECT_EQ(At(50, 20.5), At(50, 50.5));
    EXPECT_EQ(At(50, 50.5).r, At(50, 50.5).g);
    EXPECT_GT(At(50, 50.5).r, 100);
}

// ---- Trimmed planar surface ----

TEST_F(DrawTest, PlaneOutlinesWithoutShading)
{
    CSurfacePlane p;
    TrimPolyline loop;
    const double uv[10] = {0.2, 0.2, 0.8, 0.2, 0.8, 0.8, 0.2, 0.8, 0.2, 0.2};
    loop.SetPoints(5, uv);
    p.SetTrimLoops(1, &loop);
    p.SetColour(2);
    p.DrawGL(0, 0);
    EXPECT_TRUE(LitNear(50, 20, 1));
    // The edge at y = 20 falls on the border between two pixel rows, and either may be chosen. A
    // green sum of 255 accepts both but not two lit rows.
    EXPECT_EQ(At(50, 20.5).g + At(50, 19.5).g, 255);  // one row, in green
    EXPECT_TRUE(LitNear(80, 50, 1));
    EXPECT_FALSE(Lit(50, 50));
    EXPECT_FALSE(Lit(10, 10));

    // After a translation the outlines follow the corners.
    Clear();
    // The shift of 10 in x moves the left edge from 20 to 30; a cache kept from the first draw
    // would still light 20.
    const double m[16] = {1, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    p.Transform(m);
    p.DrawGL(0, 0);
    EXPECT_FALSE(LitNear(20, 50, 2));
    EXPECT_TRUE(LitNear(30, 50, 1));
}

TEST_F(DrawTest, PlaneShadedWithAHole)
{
    CSurfacePlane p;
    TrimPolyline loops[2];
    const double outer[10] = {0.1, 0.1, 0.9, 0.1, 0.9, 0.9, 0.1, 0.9, 0.1, 0.1};
    // Listed clockwise, against the counter-clockwise outer loop. It covers 40 to 60 on the
    // default plane, so the centre must stay dark.
    const double hole[10] = {0.4, 0.4, 0.4, 0.6, 0.6, 0.6, 0.6, 0.4, 0.4, 0.4};
    loops[0].SetPoints(5, outer);
    loops[1].SetPoints(5, hole);
    p.SetTrimLoops(2, loops);
    p.DrawGL(1, 0);
    EXPECT_TRUE(Lit(25, 50));
    EXPECT_TRUE(Lit(75, 75));
    EXPECT_FALSE(Lit(50, 50));  // the hole
    EXPECT_FALSE(Lit(5, 5));    // outside the boundary
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));

    // The tolerance is read again at each draw; a changed value still shades.
    ASSERT_TRUE(GetCaoAppServices().WriteProfileString("Preferences\\Avances",
                                                       "ParametricTolerance", "20.0"));
    Clear();
    p.DrawGL(1, 0);
    EXPECT_TRUE(Lit(25, 50));
    EXPECT_FALSE(Lit(50, 50));
    // Removing the value lets later tests start from the default tolerance again.
    GetCaoAppServices().GetProfile().DeleteValue("Preferences\\Avances", "ParametricTolerance");
}

TEST_F(DrawTest, PlaneWithoutLoopsShadesTheWholePatch)
{
    CSurfacePlane p;
    p.SetColour(2);
    p.DrawGL(1, 0);
    EXPECT_TRUE(Lit(50, 50));
    EXPECT_TRUE(Lit(5, 95));
    Clear();
    p.DrawGL(0, 0);  // and no outline
    EXPECT_EQ(std::vector<std::uint8_t>(Image()).size(), static_cast<size_t>(kSize * kSize * 4));
    // A radius of 50 around the centre covers the whole image: without loops and shading nothing
    // at all is drawn.
    EXPECT_FALSE(LitNear(50, 50, 50));
}

// ---- Bezier surface ----

TEST_F(DrawTest, BezierSurfaceShaded)
{
    View(-5, 35, -5, 35);
    std::vector<double> g;
    // Equally spaced control points make a flat square from 0 to 30. The probe at (1, 29) is close
    // to a corner, the one at x = -3 just outside.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            g.insert(g.end(), {10.0 * i, 10.0 * j, 0.0});
    CSurfaceBezier s;
    s.SetControlGrid(4, 4, g.data());
    s.DrawGL(1, 0);
    EXPECT_TRUE(Lit(15, 15));
    EXPECT_TRUE(Lit(1, 29));
    EXPECT_FALSE(Lit(-3, 15));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
}

TEST_F(DrawTest, BezierSurfaceIsoCurvesFollowTheSamplingTolerance)
{
    View(0, 60, 0, 60);
    // Rows 0 and 3 project onto one arch, the columns onto single points.
    const double arch[4][2] = {{10, 10}, {10, 50}, {50, 50}, {50, 10}};
    // Height grows with i only, and the view looks along z, so rows fall on top of each other.
    std::vector<double> g;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            g.insert(g.end(), {arch[j][0], arch[j][1], 10.0 * i});
    CSurfaceBezier s;
    s.SetControlGrid(4, 4, g.data());
    s.SetColour(1);
    CaoAppServices& app = GetCaoAppServices();

    ASSERT_TRUE(app.WriteProfileString("Preferences\\Avances", "SamplingTolerance", "1.0"));
    s.DrawGL(0, 0);
    EXPECT_TRUE(LitNear(30, 40, 1));     // the top of the arch, t = 0.5
    // The Bernstein weights at 0.25 are 27, 27, 9 and 1 over 64: x = 1040 / 64 = 16.25 and y =
    // 2080 / 64 = 32.5.
    EXPECT_TRUE(LitNear(16.25, 32.5, 1));  // t = 0.25
    EXPECT_FALSE(LitNear(30, 25, 2));

    // A coarse tolerance, read at the next draw, cuts across the arch.
    ASSERT_TRUE(app.WriteProfileString("Preferences\\Avances", "SamplingTolerance", "100000"));
    Clear();
    s.DrawGL(0, 0);
    // The end points of a curve are kept however coarse the sampling, so (10, 10) stays lit while
    // the arch between is cut off.
    EXPECT_FALSE(LitNear(16.25, 32.5, 2));
    EXPECT_TRUE(LitNear(10, 10, 1));
    app.GetProfile().DeleteValue("Preferences\\Avances", "SamplingTolerance");
}

}  // namespace
