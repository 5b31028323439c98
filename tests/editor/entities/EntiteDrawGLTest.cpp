/*
 * Draws a plain square through CEntite::DrawGL into a 64 by 64 offscreen GL buffer and checks what
 * the base class sets up around the shape. GlSquare stands in for real geometry: it counts the
 * calls it gets and records the GL state it sees while drawing. The fixture sets one world unit to
 * one pixel, so tests read colours back at world coordinates, or count selection hits by drawing
 * again in GL_SELECT mode. The palette, the GL state and the moduleFlag of the application
 * services are shared, so SetUp puts them in a known state first.
 */
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Palette.h"
#include "platform/gfx/OffscreenGL.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace gfx = platform::gfx;

namespace {

// Fills the square (10, 10)-(30, 30) and notes the GL state it was drawn in.
class GlSquare : public CEntite {
public:
    explicit GlSquare(int type) : CEntite(type) {}
    int shapes = 0, passes = 0, extents = 0;
    GLint stipplePattern = 0, stippleRepeat = 0;
    GLboolean stipple = GL_FALSE, lighting = GL_FALSE;
    int ComputeExtents() override
    {
        ++extents;
        return 0;
    }
    void DrawShapeGL(int) override
    {
        ++shapes;
        Square();
    }
    // Counted apart from DrawShapeGL, so a test can tell which of the two routes DrawGL took for
    // the entity's type.
    void DrawPassesGL(int, std::uint8_t) override
    {
        ++passes;
        Square();
    }
    int machiningKind = 0;
    int GetToolpathMachiningKind() const override { return machiningKind; }

private:
    void Square()
    {
        // The state has to be read before glBegin, because GL queries between glBegin and glEnd
        // are errors.
        stipple = glIsEnabled(GL_LINE_STIPPLE);
        lighting = glIsEnabled(GL_LIGHTING);
        glGetIntegerv(GL_LINE_STIPPLE_PATTERN, &stipplePattern);
        glGetIntegerv(GL_LINE_STIPPLE_REPEAT, &stippleRepeat);
        glBegin(GL_QUADS);
        glVertex3d(10, 10, 0);
        glVertex3d(30, 10, 0);
        glVertex3d(30, 30, 0);
        glVertex3d(10, 30, 0);
        glEnd();
    }
};

class DrawGLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test draws without a context.
        ASSERT_TRUE(gl.IsValid());
        PaletteReset();
        GetCaoAppServices().moduleFlag = 0;
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // One unit per pixel: the square from 10 to 30 covers pixel (20, 20), and pixel (50, 50)
        // stays background.
        glOrtho(0, 64, 0, 64, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_LIGHTING);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        PaletteClearCaoBackground();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // moduleFlag outlives the fixture, so a test that set it to 1 must not pass it on to other
    // tests.
    void TearDown() override { GetCaoAppServices().moduleFlag = 0; }

    gfx::Rgba Pixel(int x, int y)
    {
        glFinish();
        return gl.ReadPixel(x, y);
    }
    static bool Near(const gfx::Rgba& p, int r, int g, int b)
    {
        // A tolerance of one step per channel absorbs rounding when GL turns float colours into
        // bytes.
        return std::abs(p.r - r) <= 1 && std::abs(p.g - g) <= 1 && std::abs(p.b - b) <= 1;
    }
    // Number of hit records when the entity is drawn in selection mode.
    int Hits(CEntite& e)
    {
        // The buffer must be given to GL before GL_SELECT is entered. With one name on the stack a
        // hit record takes four entries (name count, two depths, the name), so 64 entries hold 16
        // records.
        GLuint buffer[64];
        glSelectBuffer(64, buffer);
        glRenderMode(GL_SELECT);
        glInitNames();
        glPushName(7);
        e.DrawGL(0, 0);
        // Changing the name stack closes the pending hit record, and the return to GL_RENDER then
        // gives the number of records.
        glPopName();
        return glRenderMode(GL_RENDER);
    }

    gfx::OffscreenGL gl{64, 64};
};

TEST_F(DrawGLTest, ColourByState)
{
    GlSquare e(kEntPolyligne);
    e.SetColour(3);
    e.DrawGL(0, 0);
    EXPECT_TRUE(Near(Pixel(20, 20), 0, 0, 255));
    EXPECT_TRUE(Near(Pixel(50, 50), 255, 255, 255));  // design background

    // The buffer is not cleared between draws, so the pixel shows the latest draw over the earlier
    // ones.
    e.ToggleSelection(0);
    e.DrawGL(0, 0);
    EXPECT_TRUE(Near(Pixel(20, 20), 255, 0, 128));  // colour 19

    e.Lock();
    e.DrawGL(0, 0);
    EXPECT_TRUE(Near(Pixel(20, 20), 128, 128, 128));  // colour 15
    // Three draws, three extents computations. This must come before Hits, which draws the entity
    // once more.
    EXPECT_EQ(e.extents, 3);
    EXPECT_EQ(Hits(e), 1);
}

TEST_F(DrawGLTest, HiddenEntityDrawsNothing)
{
    GlSquare e(kEntPolyligne);
    e.Hide();
    e.DrawGL(0, 0);
    EXPECT_EQ(e.shapes, 0);
    EXPECT_TRUE(Near(Pixel(20, 20), 255, 255, 255));
    EXPECT_EQ(Hits(e), 0);
}

TEST_F(DrawGLTest, ToolpathOnlyInMachiningModule)
{
    GlSquare path(kEntTrajectoire3D);
    path.SetColour(1);
    path.DrawGL(0, 0);
    EXPECT_EQ(path.passes, 0);
    EXPECT_TRUE(Near(Pixel(20, 20), 255, 255, 255));
    EXPECT_EQ(Hits(path), 0);

    GetCaoAppServices().moduleFlag = 1;
    path.DrawGL(0, 0);
    // Toolpaths go through DrawPassesGL and not DrawShapeGL. The count is checked before Hits adds
    // another pass.
    EXPECT_EQ(path.passes, 1);
    EXPECT_EQ(path.shapes, 0);
    EXPECT_TRUE(Near(Pixel(20, 20), 255, 0, 0));
    EXPECT_EQ(Hits(path), 1);
}

TEST_F(DrawGLTest, StippleByLineType)
{
    // Bits are used from the lowest up, each repeated `repeat` times. 0xFFFF draws solid although
    // stippling is on. 0x18FF with repeat 3 gives 24 pixels on, 9 off, 6 on, 9 off, a period of
    // 48.
    const struct { int lineType; GLint pattern, repeat; } cases[] = {
        {0, 0xFFFF, 1}, {1, 0x00FF, 1}, {2, 0x18FF, 3}};
    for (const auto& c : cases) {
        GlSquare e(kEntPolyligne);
        e.SetLineType(c.lineType);
        e.DrawGL(0, 0);
        EXPECT_TRUE(e.stipple);
        EXPECT_EQ(e.stipplePattern, c.pattern) << c.lineType;
        EXPECT_EQ(e.stippleRepeat, c.repeat) << c.lineType;
        EXPECT_FALSE(glIsEnabled(GL_LINE_STIPPLE));
    }
    // Any other line type leaves the current pattern.
    glLineStipple(2, 0x0F0F);
    GlSquare other(kEntPolyligne);
    other.SetLineType(7);
    other.DrawGL(0, 0);
    EXPECT_EQ(other.stipplePattern, 0x0F0F);
}

TEST_F(DrawGLTest, LightingForShadedSurfacesAndLitToolpaths)
{
    // The first DrawGL argument lights surfaces such as the mesh but not curves. The second one is
    // what lights toolpaths further down.
    GlSquare mesh(kEntMaillage), curve(kEntPolyligne);
    mesh.DrawGL(1, 0);
    EXPECT_TRUE(mesh.lighting);
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    // GL_POLYGON_MODE returns two values, front and back, so the array needs room for both.
    GLint mode[2];
    glGetIntegerv(GL_POLYGON_MODE, mode);
    EXPECT_EQ(mode[0], GL_LINE);  // surfaces leave wireframe mode behind
    mesh.DrawGL(0, 0);
    EXPECT_FALSE(mesh.lighting);
    curve.DrawGL(1, 0);
    EXPECT_FALSE(curve.lighting);

    // Without the flag a toolpath is not drawn at all, and `lighting` would keep its initial
    // value.
    GetCaoAppServices().moduleFlag = 1;
    GlSquare path(kEntTrajectoire3D);
    path.machiningKind = 3;
    path.DrawGL(0, 1);
    EXPECT_FALSE(path.lighting);
    path.machiningKind = 4;  // a 2D machining's trace is lit
    path.DrawGL(0, 1);
    EXPECT_TRUE(path.lighting);
    path.DrawGL(0, 0);
    EXPECT_FALSE(path.lighting);
}

TEST_F(DrawGLTest, HandlesInPointEditing)
{
    GlSquare e(kEntCourbeBezier);
    // The set belongs to the entity, so handles pushed through this pointer are the ones DrawGL
    // shows. They are placed outside the square, which would otherwise colour the same pixels.
    HandleSet* h = e.GetHandleSet();
    auto add = [&](int kind, int mark, double x, double y) {
        EntityHandle handle;
        handle.kind = kind;
        handle.mark = mark;
        handle.x = x;
        handle.y = y;
        h->handles.push_back(handle);
    };
    add(0, 0, 45.5, 45.5);  // unmarked on-curve: colour 21, size 5
    add(1, 2, 55.5, 45.5);  // marked control point: colour 22
    add(1, 0, 55.5, 55.5);  // unmarked control point: not drawn
    add(0, 1, 45.5, 55.5);  // marked on-curve: colour 19

    e.DrawGL(0, 0);
    EXPECT_TRUE(Near(Pixel(45, 45), 255, 255, 255));  // handles only in point editing

    e.TogglePointEditing();
    e.DrawGL(0, 0);
    EXPECT_TRUE(Near(Pixel(45, 45), 0, 0, 128));
    EXPECT_TRUE(Near(Pixel(55, 45), 255, 128, 0));
    EXPECT_TRUE(Near(Pixel(45, 55), 255, 0, 128));
    // A 5-pixel point centred on 55.5 would cover pixels 53 to 57, so white at (57, 57) shows that
    // the unmarked control point was left out.
    EXPECT_TRUE(Near(Pixel(57, 57), 255, 255, 255));
    // Point size and smoothing must be back at the GL defaults after the handles are drawn.
    GLfloat size = 0;
    glGetFloatv(GL_POINT_SIZE, &size);
    EXPECT_EQ(size, 1.0f);
    EXPECT_FALSE(glIsEnabled(GL_POINT_SMOOTH));
}

TEST_F(DrawGLTest, ControlPolygonJoinsHandles)
{
    GlSquare e(kEntCourbeBezier);
    HandleSet* h = e.GetHandleSet();
    h->kind = 1;
    // Both handles are unmarked control points, which are not drawn themselves, so the coloured
    // pixels on row 50 come from the line joining them.
    for (double x : {2.5, 62.5}) {
        EntityHandle handle;
        handle.kind = 1;
        handle.x = x;
        handle.y = 50.5;
        h->handles.push_back(handle);
    }
    e.TogglePointEditing();
    e.DrawGL(0, 0);
    int drawn = 0;
    for (int x = 5; x < 60; ++x)
        if (!Near(Pixel(x, 50), 255, 255, 255))
            ++drawn;
    // Dotted with 0x1111: one pixel in four.
    EXPECT_GT(drawn, 8);
    // The scan covers 55 pixels, x from 5 to 59. One in four gives 13 or 14, and the bounds leave
    // room for differences in line rasterisation.
    EXPECT_LT(drawn, 20);
    EXPECT_FALSE(glIsEnabled(GL_LINE_STIPPLE));
}

}  // namespace
