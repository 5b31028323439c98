// Text and hatching drawn into an off-screen GL context: the ink must land
// where the outlines are.
#include "TexteTestSupport.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Hachure.h"
#include "platform/profile/Profile.h"
#include "editor/entities/Texte.h"
#include "platform/gfx/OffscreenGL.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstring>

namespace gfx = platform::gfx;

namespace {

// 2 pixels per mm over 0..100 x 0..60 mm.
class TextGLTest : public ::testing::Test {
protected:
    static constexpr int kW = 200, kH = 120;
    void SetUp() override
    {
        ASSERT_TRUE(gl.IsValid());
        gl.MakeCurrent();
        glViewport(0, 0, kW, kH);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 100, 0, 60, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glColor3f(1, 1, 1);
    }
    bool Ink(int x, int y) { return gl.ReadPixel(x, y).r > 100; }
    // Ink inside the box (mm, widened by a pixel) and outside it.
    void CountInk(const double* e, int& inside, int& outside)
    {
        glFinish();
        inside = outside = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                if (!Ink(x, y))
                    continue;
                const double mx = (x + 0.5) / 2.0, my = (y + 0.5) / 2.0;
                if (mx >= e[0] - 1 && mx <= e[1] + 1 && my >= e[2] - 1 && my <= e[3] + 1)
                    ++inside;
                else
                    ++outside;
            }
    }
    // Ink in a vertical band of columns [x0, x1] mm between heights y0 and y1 mm.
    int InkInBand(double x0, double x1, double y0, double y1)
    {
        int n = 0;
        for (int y = static_cast<int>(y0 * 2); y < static_cast<int>(y1 * 2); ++y)
            for (int x = static_cast<int>(x0 * 2); x <= static_cast<int>(x1 * 2); ++x)
                n += Ink(x, y) ? 1 : 0;
        return n;
    }
    gfx::OffscreenGL gl{kW, kH};
};

std::unique_ptr<CTexte> Text(const char* s, const char* font)
{
    auto t = std::make_unique<CTexte>();
    t->SetFontName(font);
    t->SetSize(30.0);
    t->SetPosition(10.0, 15.0, 0.0);
    t->SetText(static_cast<int>(std::strlen(s)), s);
    t->SetThickness(0.3);
    return t;
}

TEST_F(TextGLTest, VectorFontTextInksItsStrokes)
{
    auto t = Text("HL", "ROMANS");
    t->DrawShapeGL(0);
    t->ComputeExtents();
    int inside = 0, outside = 0;
    CountInk(t->GetExtents(), inside, outside);
    EXPECT_GT(inside, 150);
    EXPECT_EQ(outside, 0);
    // The H's left stem: a vertical stroke at the left of the text, from the
    // base line (15) to the cap height (45).
    const double left = t->GetExtents()[0];
    EXPECT_GT(InkInBand(left - 0.5, left + 0.5, 17, 43), 40);
    // Between the H's stems at mid-height lies its bar, above and below it nothing.
    const double mid = left + 6.0;
    EXPECT_GT(InkInBand(mid, mid + 1, 28, 32), 0);
    EXPECT_EQ(InkInBand(mid, mid + 1, 36, 42), 0);
    EXPECT_EQ(InkInBand(mid, mid + 1, 17, 24), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TextGLTest, TrueTypeTextInksItsOutlines)
{
    auto t = Text("O", "DejaVu Sans");
    t->DrawShapeGL(0);
    t->ComputeExtents();
    const double* e = t->GetExtents();
    int inside = 0, outside = 0;
    CountInk(e, inside, outside);
    EXPECT_GT(inside, 100);
    EXPECT_EQ(outside, 0);
    // The ring of the O: ink at its leftmost part, none at its centre.
    const double cy = (e[2] + e[3]) / 2, cx = (e[0] + e[1]) / 2;
    EXPECT_GT(InkInBand(e[0], e[0] + 1, cy - 2, cy + 2), 0);
    EXPECT_EQ(InkInBand(cx - 1, cx + 1, cy - 2, cy + 2), 0);
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 1.0f);
}

// The sampling tolerance of the text's curves comes through the one reader of the settings: a
// stored text that gives none GLU can use leaves GLU's own, and the outline is drawn as ever.
TEST_F(TextGLTest, AStoredSamplingToleranceThatIsNoNumberStillDrawsTheOutline)
{
    for (const char* stored : {"nan", "1e999", "-inf", "0", "-3"}) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(GetCaoAppServices().WriteProfileString("Preferences\\Avances", "SamplingTolerance", stored));
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        auto t = Text("O", "DejaVu Sans");
        t->DrawShapeGL(0);
        t->ComputeExtents();
        const double* e = t->GetExtents();
        int inside = 0, outside = 0;
        CountInk(e, inside, outside);
        EXPECT_GT(inside, 100);
        EXPECT_EQ(outside, 0);
        const double cy = (e[2] + e[3]) / 2;
        EXPECT_GT(InkInBand(e[0], e[0] + 1, cy - 2, cy + 2), 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    GetCaoAppServices().GetProfile().DeleteValue("Preferences\\Avances", "SamplingTolerance");
}

TEST_F(TextGLTest, HatchLinesInkTheAreaAndLeaveTheHole)
{
    CHachure h;
    const double outer[] = {10, 10, 0, 60, 10, 0, 60, 50, 0, 10, 50, 0, 10, 10, 0};
    const double hole[] = {25, 20, 0, 45, 20, 0, 45, 40, 0, 25, 40, 0, 25, 20, 0};
    h.AddLoop(5, outer);
    h.AddLoop(5, hole);
    h.SetAngle(0.0);
    h.SetSpacing(2.0);
    h.DrawShapeGL(0);
    glFinish();
    // Rows on the scan lines (y = 12, 14 ... mm): ink left of the hole, none in it.
    EXPECT_GT(InkInBand(12, 20, 29.8, 30.2), 0);
    EXPECT_EQ(InkInBand(27, 43, 22, 38), 0);
    EXPECT_EQ(InkInBand(62, 90, 0, 60), 0);
    EXPECT_GT(InkInBand(30, 40, 11.8, 12.2), 0);
}

}  // namespace
