// OpenGL drawing of the mesh, the NURBS curve and the trimmed NURBS surface,
// checked by the pixels of an off-screen context (OSMesa).
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/CourbeNurbs.h"
#include "editor/entities/Maillage.h"
#include "editor/entities/Palette.h"
#include "editor/entities/SurfaceNurbs.h"
#include "platform/gfx/OffscreenGL.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <vector>

namespace gfx = platform::gfx;

namespace {

const double kBezierKnots[] = {0, 0, 0, 0, 1, 1, 1, 1};

// S(u, v) = (4 + 56 u, 4 + 56 v, 0).
void MakePatch(CSurfaceNurbs& s)
{
    std::vector<double> poles;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            poles.insert(poles.end(), {4 + 56.0 * i / 3, 4 + 56.0 * j / 3, 0.0, 1.0});
    s.SetDegrees(3, 3);
    s.SetKnots(8, 8, kBezierKnots, kBezierKnots);
    s.SetPoles(4, 4, poles.data());
}

TrimWire Square(double lo, double hi)
{
    const double pts[] = {lo, lo, hi, lo, hi, hi, lo, hi, lo, lo};
    TrimWire wire;
    wire.pieces.emplace_back();
    wire.pieces[0].SetPoints(5, pts);
    return wire;
}

class NurbsDrawGLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gl.IsValid());
        PaletteReset();
        GetCaoAppServices().moduleFlag = 0;
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 64, 0, 64, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_LIGHTING);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);  // the view's state between entities
        PaletteClearCaoBackground();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    bool Ink(int x, int y)
    {
        glFinish();
        const gfx::Rgba p = gl.ReadPixel(x, y);
        return !(p.r == 255 && p.g == 255 && p.b == 255);  // the design background is white
    }
    int InkCount(int x0, int y0, int x1, int y1)
    {
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                n += Ink(x, y) ? 1 : 0;
        return n;
    }

    gfx::OffscreenGL gl{64, 64};
};

TEST_F(NurbsDrawGLTest, ShadedTrimmedSurfaceInksOnlyInsideTheTrim)
{
    CSurfaceNurbs s;
    MakePatch(s);
    const TrimWire loop = Square(0.25, 0.75);  // x and y from 18 to 46
    s.SetTrimLoops(1, &loop);
    s.DrawGL(1, 0);
    ASSERT_NE(s.GetShadingMesh(), nullptr);
    // Every pixel well inside the trim is covered, every pixel outside it is not.
    EXPECT_EQ(InkCount(20, 20, 44, 44), 25 * 25);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (x < 16 || x > 48 || y < 16 || y > 48) {
                ASSERT_FALSE(Ink(x, y)) << x << "," << y;
            }
    // The lighting was switched off again and the polygon mode set back.
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    GLint mode[2];
    glGetIntegerv(GL_POLYGON_MODE, mode);
    EXPECT_EQ(mode[0], GL_LINE);
}

TEST_F(NurbsDrawGLTest, UnshadedSurfaceDrawsItsWireframe)
{
    CSurfaceNurbs s;
    MakePatch(s);
    s.DrawGL(0, 0);
    EXPECT_EQ(s.GetShadingMesh(), nullptr);
    ASSERT_NE(s.GetDisplayCache(), nullptr);
    EXPECT_GT(InkCount(3, 20, 5, 40), 0);    // border u = 0 at x = 4
    EXPECT_GT(InkCount(31, 20, 33, 40), 0);  // iso-curve u = 0.5 at x = 32
    EXPECT_FALSE(Ink(20, 20));               // no fill
}

TEST_F(NurbsDrawGLTest, RefusedFaceFallsBackToWireframe)
{
    CSurfaceNurbs s;
    MakePatch(s);
    std::vector<double> poles(s.GetPoles(), s.GetPoles() + 64);
    poles[7] = -1.0;  // a negative weight: no B-spline surface for OpenCASCADE
    s.SetPoles(4, 4, poles.data());
    const double knots[] = {0, 0, 0, 0, 1, 1, 1, 1};
    s.SetKnots(8, 8, knots, knots);
    s.SetDegrees(3, 3);
    double p[3];
    ASSERT_EQ(s.EvaluatePoint(1.0, 1.0, p), 0);  // evaluable where the weight does not reach
    s.DrawGL(1, 0);
    EXPECT_EQ(s.GetShadingMesh(), nullptr);
    EXPECT_GT(InkCount(3, 45, 5, 55), 0);  // border u = 0 near its far end
}

TEST_F(NurbsDrawGLTest, TranslatedShadedSurfaceMovesWithoutRebuilding)
{
    CSurfaceNurbs s;
    MakePatch(s);
    const TrimWire loop = Square(0.25, 0.5);  // x from 18 to 32
    s.SetTrimLoops(1, &loop);
    s.DrawGL(1, 0);
    const ShadingMesh* mesh = s.GetShadingMesh();
    ASSERT_NE(mesh, nullptr);
    const double m[16] = {1, 0, 0, 20, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    s.Transform(m);
    glClear(GL_COLOR_BUFFER_BIT);
    s.DrawGL(1, 0);
    EXPECT_EQ(s.GetShadingMesh(), mesh);
    EXPECT_FALSE(Ink(25, 25));
    EXPECT_TRUE(Ink(45, 25));
    // The wireframe comes back at the next unshaded draw, at the new place.
    EXPECT_EQ(s.GetDisplayCache(), nullptr);
    glClear(GL_COLOR_BUFFER_BIT);
    s.DrawGL(0, 0);
    ASSERT_NE(s.GetDisplayCache(), nullptr);
    EXPECT_GT(InkCount(37, 20, 39, 30), 0);  // left side of the trim at x = 38
    EXPECT_FALSE(Ink(19, 25));
}

TEST_F(NurbsDrawGLTest, MeshShadedFillsUnshadedOutlines)
{
    const double facet[12] = {0, 0, 1, 10, 10, 0, 54, 10, 0, 10, 54, 0};
    CMaillage m;
    m.SetFacets(1, facet);
    m.SetThickness(0.3);
    m.DrawGL(1, 0);
    EXPECT_TRUE(Ink(20, 20));  // filled and lit
    EXPECT_TRUE(Ink(30, 15));
    EXPECT_FALSE(Ink(50, 50));
    glClear(GL_COLOR_BUFFER_BIT);
    m.DrawGL(0, 0);
    EXPECT_FALSE(Ink(20, 20));  // outline only
    EXPECT_GT(InkCount(29, 9, 31, 11), 0);
}

TEST_F(NurbsDrawGLTest, CurveDrawsItsCache)
{
    const double poles[] = {5, 32, 0, 1, 32, 60, 0, 2, 59, 32, 0, 1};
    const double knots[] = {0, 0, 0, 1, 1, 1};
    CCourbeNurbs c;
    c.SetDegree(2);
    c.SetKnots(6, knots);
    c.SetPoles(3, poles);
    c.SetColour(1);
    c.DrawGL(0, 0);
    ASSERT_NE(c.GetDisplayCache(), nullptr);
    EXPECT_GT(InkCount(4, 31, 6, 33), 0);
    EXPECT_GT(InkCount(58, 31, 60, 33), 0);
    EXPECT_FALSE(Ink(32, 20));
    // The extents were computed from the cache while drawing.
    EXPECT_DOUBLE_EQ(c.GetExtents()[0], 5.0);
    EXPECT_NEAR(c.GetExtents()[1], 59.0, 1e-9);  // the last parameter is a sum of steps
    // Over the cached points: below the apex (50.67, between two samples), far below the pole.
    EXPECT_GT(c.GetExtents()[3], 50.5);
    EXPECT_LT(c.GetExtents()[3], 50.67);
}

}  // namespace
