#include "platform/gfx/OffscreenGL.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glu.h>

#include <QImage>

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include <unistd.h>

namespace gfx = platform::gfx;
using gfx::Rgba;

namespace {

constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};

class OffscreenGLTest : public ::testing::Test {
protected:
    static constexpr int W = 64;
    static constexpr int H = 48;
    gfx::OffscreenGL gl{W, H};

    void SetUp() override {
        ASSERT_TRUE(gl.IsValid());
        ASSERT_TRUE(gl.MakeCurrent());
        glViewport(0, 0, W, H);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // One unit per pixel; pixel (x, y) is centred on (x + 0.5, y + 0.5).
        glOrtho(0, W, 0, H, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
};

}  // namespace

TEST_F(OffscreenGLTest, ClearColourFillsTheBuffer) {
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(gl.ReadPixel(0, 0), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(gl.ReadPixel(W - 1, H - 1), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(gl.ReadPixel(W, 0), Rgba{});
    const auto all = gl.ReadPixels();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(W * H * 4));
    EXPECT_EQ(all[2], 255);
    EXPECT_EQ(all[all.size() - 2], 255);
}

TEST_F(OffscreenGLTest, TriangleCoversItsInsideOnly) {
    glColor3f(1, 0, 0);
    glBegin(GL_TRIANGLES);
    glVertex2f(4, 4);
    glVertex2f(40, 4);
    glVertex2f(4, 40);
    glEnd();
    EXPECT_EQ(gl.ReadPixel(10, 10), kRed);
    EXPECT_EQ(gl.ReadPixel(30, 30), kBlack);
    EXPECT_EQ(gl.ReadPixel(2, 2), kBlack);
    // Rows are bottom-up: the triangle's wide edge is at the bottom.
    const auto all = gl.ReadPixels();
    EXPECT_EQ(all[(5 * W + 35) * 4], 255);
}

TEST_F(OffscreenGLTest, DepthBufferHidesTheFartherQuad) {
    glEnable(GL_DEPTH_TEST);
    glColor3f(0, 1, 0);
    glRectf(0, 0, 20, 20);  // z = 0
    glColor3f(1, 0, 0);
    glBegin(GL_QUADS);  // behind (glOrtho maps z = -0.5 to depth 0.75 vs 0.5)
    glVertex3f(10, 10, -0.5f);
    glVertex3f(30, 10, -0.5f);
    glVertex3f(30, 30, -0.5f);
    glVertex3f(10, 30, -0.5f);
    glEnd();
    glDisable(GL_DEPTH_TEST);
    EXPECT_EQ(gl.ReadPixel(15, 15), kGreen);
    EXPECT_EQ(gl.ReadPixel(25, 25), kRed);
}

TEST_F(OffscreenGLTest, LineStipplePatternShowsInThePixels) {
    glEnable(GL_LINE_STIPPLE);
    glLineStipple(1, 0x00FF);  // 8 on, 8 off from the first pixel
    glColor3f(1, 1, 1);
    glBegin(GL_LINES);
    glVertex2f(0.5f, 10.5f);
    glVertex2f(48.5f, 10.5f);
    glEnd();
    glDisable(GL_LINE_STIPPLE);
    for (int x = 0; x < 48; ++x) {
        const bool on = (x / 8) % 2 == 0;
        EXPECT_EQ(gl.ReadPixel(x, 10).r, on ? 255 : 0) << "x = " << x;
    }
}

TEST_F(OffscreenGLTest, SelectionBufferReportsThePickedPrimitive) {
    GLuint buffer[64] = {};
    glSelectBuffer(64, buffer);
    glRenderMode(GL_SELECT);
    glInitNames();
    glPushName(0);

    // A pick region of 3 x 3 pixels around (10, 10).
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPickMatrix(10.5, 10.5, 3, 3, viewport);
    glOrtho(0, W, 0, H, -1, 1);
    glMatrixMode(GL_MODELVIEW);

    glLoadName(7);
    glBegin(GL_LINES);  // passes through the pick region
    glVertex2f(0, 10.5f);
    glVertex2f(30, 10.5f);
    glEnd();
    glLoadName(9);
    glBegin(GL_LINES);  // far from it
    glVertex2f(0, 40.5f);
    glVertex2f(30, 40.5f);
    glEnd();
    const GLint hits = glRenderMode(GL_RENDER);
    ASSERT_EQ(hits, 1);
    EXPECT_EQ(buffer[0], 1u);  // one name on the stack
    EXPECT_LE(buffer[1], buffer[2]);
    EXPECT_EQ(buffer[3], 7u);
}

TEST_F(OffscreenGLTest, GluCallsLandInOsMesa) {
    // gluOrtho2D issues glOrtho itself: if that call went anywhere but OSMesa, the projection
    // would stay the identity and the quad below would fill the upper-right quarter instead.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0, 10, 0, 10);
    glMatrixMode(GL_MODELVIEW);
    glColor3f(1, 0, 0);
    glRectf(0, 0, 5, 10);
    EXPECT_EQ(gl.ReadPixel(5, 40), kRed);
    EXPECT_EQ(gl.ReadPixel(60, 40), kBlack);
    EXPECT_EQ(gl.ReadPixel(60, 5), kBlack);
}

TEST_F(OffscreenGLTest, GluNurbsCurveIsDrawnIntoTheBuffer) {
    // A cubic Bezier as a NURBS of order 4 with knots 0 0 0 0 1 1 1 1, as the text outlines use.
    GLUnurbsObj* nurbs = gluNewNurbsRenderer();
    ASSERT_NE(nurbs, nullptr);
    gluNurbsProperty(nurbs, GLU_SAMPLING_TOLERANCE, 10.0f);
    GLfloat knots[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    GLfloat ctrl[4][3] = {{4, 4, 0}, {4, 44, 0}, {60, 44, 0}, {60, 4, 0}};
    glColor3f(0, 1, 0);
    gluBeginCurve(nurbs);
    gluNurbsCurve(nurbs, 8, knots, 3, &ctrl[0][0], 4, GL_MAP1_VERTEX_3);
    gluEndCurve(nurbs);
    gluDeleteNurbsRenderer(nurbs);
    // B(1/2) = (32, 34): some pixel of row 34 near x = 32 is green; the control points are not.
    bool hit = false;
    for (int y = 32; y <= 35; ++y)
        for (int x = 30; x <= 34; ++x) hit = hit || gl.ReadPixel(x, y) == kGreen;
    EXPECT_TRUE(hit);
    EXPECT_EQ(gl.ReadPixel(5, 43), kBlack);
}

TEST(OffscreenGL, GlSymbolsResolveToOsMesa) {
    // What the dynamic linker gives everyone, GLU included, for a name looked up globally.
    for (const char* name : {"glClear", "glOrtho", "glBegin", "glMap1f", "glRenderMode"}) {
        void* sym = dlsym(RTLD_DEFAULT, name);
        ASSERT_NE(sym, nullptr) << name;
        Dl_info info{};
        ASSERT_NE(dladdr(sym, &info), 0) << name;
        EXPECT_NE(std::string(info.dli_fname).find("OSMesa"), std::string::npos)
            << name << " from " << info.dli_fname;
    }
}

TEST(OffscreenGL, InvalidSizesAndDestroy) {
    gfx::OffscreenGL none(0, 10);
    EXPECT_FALSE(none.IsValid());
    EXPECT_FALSE(none.MakeCurrent());
    EXPECT_EQ(none.ReadPixel(0, 0), Rgba{});
    EXPECT_TRUE(none.ReadPixels().empty());
    gfx::OffscreenGL huge(1 << 20, 1 << 20);
    EXPECT_FALSE(huge.IsValid());

    gfx::OffscreenGL gl(8, 8);
    ASSERT_TRUE(gl.IsValid());
    gl.Destroy();
    EXPECT_FALSE(gl.IsValid());
    EXPECT_FALSE(gl.MakeCurrent());
    gl.Destroy();  // twice is harmless
}

TEST(OffscreenGL, TwoContextsKeepTheirOwnPixels) {
    gfx::OffscreenGL a(8, 8);
    gfx::OffscreenGL b(8, 8);
    ASSERT_TRUE(a.MakeCurrent());
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(b.MakeCurrent());
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(a.ReadPixel(3, 3), kRed);
    EXPECT_EQ(b.ReadPixel(3, 3), kGreen);
}

TEST(OffscreenGL, SavePngWritesTheTopRowFirst) {
    gfx::OffscreenGL gl(4, 4);
    ASSERT_TRUE(gl.IsValid());
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 3, 4, 1);  // the top row
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    const auto path = std::filesystem::temp_directory_path() / ("zephan_gfx_osmesa-" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(gl.SavePng(path.string()));
    QImage back(QString::fromStdString(path.string()));
    std::filesystem::remove(path);
    ASSERT_EQ(back.size(), QSize(4, 4));
    EXPECT_EQ(back.pixel(1, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(back.pixel(1, 1) & 0xFFFFFF, 0x000000u);
}
