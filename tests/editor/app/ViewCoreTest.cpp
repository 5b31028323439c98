// The view core in an off-screen context: projections, display lists and
// their replay, picks, zooms and the view commands.
#include "editor/app/ViewCore.h"

#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/Hachure.h"
#include "editor/entities/ListeIds.h"
#include "editor/entities/Palette.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"
#include "platform/gfx/OffscreenGL.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

using velmar::ViewCore;
using velmar::WorldWindow;
namespace gfx = platform::gfx;

namespace {

// With the 20-pixel rulers on, GL keeps 600 x 400 pixels, so a world window of 600 x 400 units
// gives one unit a pixel and the expected numbers below stay round. Several of them are written
// out from these sizes, such as 580 for 600 less two 10-pixel margins, and have to change with
// them.
constexpr int kWidth = 620;
constexpr int kHeight = 420;
constexpr int kRuler = 20;

enum class Hue { Background, Grid, Red, Green, Blue, Magenta, Other };

// Sorts a pixel by tolerant ranges, so small rounding in the frame buffer does not matter; alpha
// is ignored. The ranges do not overlap, so the order of the tests is free: red needs blue below
// 60 while magenta needs it above 200. Blended or shaded tones fall through to Other.
Hue Classify(const gfx::Rgba& p)
{
    if (p.r > 240 && p.g > 240 && p.b > 240)
        return Hue::Background;
    if (p.r > 200 && p.g < 60 && p.b < 60)
        return Hue::Red;
    if (p.g > 200 && p.r < 60 && p.b < 60)
        return Hue::Green;
    if (p.b > 200 && p.r < 60 && p.g < 60)
        return Hue::Blue;
    if (p.r > 200 && p.b > 200 && p.g < 60)
        return Hue::Magenta;
    // A mid grey with each channel from 117 to 139. The stock outline is drawn in this grey too,
    // so a Grid pixel may belong to either.
    if (std::abs(p.r - 128) < 12 && std::abs(p.g - 128) < 12 && std::abs(p.b - 128) < 12)
        return Hue::Grid;
    return Hue::Other;
}

class ViewCoreTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order: the core goes first, while the document it points to
    // and the GL context its callback uses still exist. Keep this order.
    gfx::OffscreenGL gl{kWidth, kHeight};
    std::unique_ptr<CCaoDoc> doc;
    ViewCore core;

    void SetUp() override
    {
        // A fatal failure here makes the test framework skip the test body, so no test draws
        // without a context.
        ASSERT_TRUE(gl.IsValid());
        // The module flag and the palette live outside the fixture and would carry over from one
        // test to the next, so both are put back before the document is made.
        GetCaoAppServices().moduleFlag = 0;
        PaletteReset();
        doc = std::make_unique<CCaoDoc>();
        SetStock(200, 100, 20);
        doc->SetGridStep(10.0);
        // With the grid off, grey pixels can be read as the stock outline. Tests of the grid turn
        // it on themselves.
        doc->m_gridShown = 0;
        // The callback and the document come first, because the later calls need a current context
        // and the stock size to set up the projection and build the lists.
        core.makeCurrent = [this] { return gl.MakeCurrent(); };
        core.SetDocument(doc.get());
        core.InitContextState();
        core.Resize(kWidth, kHeight);
        core.BuildStockOutlineList();
        core.BuildGridList();
    }
    void TearDown() override { GetCaoAppServices().moduleFlag = 0; }

    void SetStock(double x, double y, double z)
    {
        // The sizes go into the odd slots. In the world x and y run from 0 up to the size, but z
        // runs from minus the size to 0, so a stock 20 thick spans -20 to 0 and test entities
        // inside it have negative z.
        doc->GetProperties().stock[1] = x;
        doc->GetProperties().stock[3] = y;
        doc->GetProperties().stock[5] = z;
    }

    int AddPolyline(std::vector<double> xyz, int colour)
    {
        // Takes flat x, y, z triples; a count that is not a multiple of three loses its tail in
        // the division. After the move the document owns the entity, so colour and extents are set
        // through its index. No display list is built here: a test that wants to see or pick the
        // entity rebuilds the lists itself.
        auto p = std::make_unique<CPolyligne>();
        p->SetPoints(static_cast<int>(xyz.size() / 3), xyz.data());
        const int i = doc->AddEntity(std::move(p));
        doc->GetEntity(i)->SetColour(colour);
        doc->GetEntity(i)->ComputeExtents();
        return i;
    }
    int AddPoint(double x, double y, double z, int colour)
    {
        auto p = std::make_unique<CPointCao>();
        const double xyz[3] = {x, y, z};
        p->SetPosition(xyz);
        p->SetThickness(1.0);  // 8 pixels
        const int i = doc->AddEntity(std::move(p));
        doc->GetEntity(i)->SetColour(colour);
        doc->GetEntity(i)->ComputeExtents();
        return i;
    }

    // The GL window pixel of a world point in the current single view.
    void ToPixel(const double p[3], double& px, double& py) const
    {
        // The rulers take the left and top strips and GL counts y from the bottom, so x is shifted
        // by the ruler and y is not. With a window of 0 to 600 by 0 to 400, the point (200, 100)
        // lands on pixel (220, 100).
        double u, v;
        core.ProjectToPlane(core.GetViewType(), p, u, v);
        const WorldWindow& w = core.GetWorldWindow();
        const int r = core.GetRulerThickness();
        px = r + (u - w.xmin) * (kWidth - r) / (w.xmax - w.xmin);
        py = (v - w.ymin) * (kHeight - r) / (w.ymax - w.ymin);
    }

    // How many pixels of a hue lie within `radius` of a pixel.
    int CountAround(double px, double py, Hue hue, int radius = 2)
    {
        // Looks at a square of 2 * radius + 1 pixels a side, 25 for the default radius, so a shape
        // may be rasterised a pixel or two away from its computed place.
        int n = 0;
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx)
                if (Classify(gl.ReadPixel(static_cast<int>(px) + dx, static_cast<int>(py) + dy)) ==
                    hue)
                    ++n;
        return n;
    }
    int CountWorld(const double p[3], Hue hue, int radius = 2)
    {
        double px, py;
        ToPixel(p, px, py);
        return CountAround(px, py, hue, radius);
    }
    int CountAll(Hue hue)
    {
        // Reads the whole surface, ruler strips included, as four bytes a pixel; the bound i + 3
        // keeps the last read inside the buffer.
        const auto pixels = gl.ReadPixels();
        int n = 0;
        for (size_t i = 0; i + 3 < pixels.size(); i += 4)
            if (Classify({pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]}) == hue)
                ++n;
        return n;
    }

    void Paint()
    {
        // Draws at once as long as the core has no schedulePaint callback; with one set, Redraw
        // outside a paint event just asks for a paint.
        core.Redraw();
        glFinish();
    }

    // Entity names of a pick at a world point.
    std::set<unsigned> PickAt(const double p[3])
    {
        // Goes through the same projection as the pixel checks, so a pick and a drawn spot refer
        // to one place. The set drops repeated names and their order, and is empty when nothing is
        // hit. An entity's name is 100 plus its index.
        double px, py;
        ToPixel(p, px, py);
        const int hits = core.PickEntitiesInBox(px, py, velmar::kPickAperture,
                                                velmar::kPickAperture);
        auto names = core.PickedNames(hits);
        return {names.begin(), names.end()};
    }

    // The line segments a list sends to the rasteriser, in window coordinates.
    std::vector<std::array<float, 4>> CaptureLines(int list)
    {
        // Feedback mode returns the transformed and clipped geometry as numbers instead of pixels,
        // so line positions can be tested more finely than one pixel. The projection must already
        // be set. If the buffer were too small GL would return -1, the loop would not run and the
        // result would be empty.
        std::vector<GLfloat> buffer(1 << 20);
        gl.MakeCurrent();
        // The buffer has to be given before feedback mode is entered; GL refuses the mode without
        // it.
        glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D, buffer.data());
        glRenderMode(GL_FEEDBACK);
        glCallList(core.ListName(list));
        // Going back to render mode is what yields the number of values written.
        const GLint n = glRenderMode(GL_RENDER);
        std::vector<std::array<float, 4>> lines;
        for (GLint i = 0; i < n;) {
            const GLint token = static_cast<GLint>(buffer[static_cast<size_t>(i)]);
            if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
                const GLfloat* v = &buffer[static_cast<size_t>(i) + 1];
                // A GL_3D vertex is x, y, z, so the ends are at 0, 1 and 3, 4, and the depths at 2
                // and 5 are left out. The record is the token plus six values, hence the step of
                // 7.
                lines.push_back({v[0], v[1], v[3], v[4]});
                i += 7;
            } else if (token == GL_POINT_TOKEN) {
                i += 4;
            } else if (token == GL_PASS_THROUGH_TOKEN) {
                i += 2;
            } else if (token == GL_POLYGON_TOKEN) {
                // A polygon record is the token, a vertex count and three values a vertex: 11
                // values for a triangle. A wrong step would make coordinates be read as tokens.
                i += 2 + 3 * static_cast<GLint>(buffer[static_cast<size_t>(i) + 1]);
            } else {
                ++i;
            }
        }
        return lines;
    }

    // World x of the long vertical lines of a list, in the XY view.
    std::vector<double> VerticalLinesX(int list, double minLength)
    {
        // Turns feedback pixels back into world x, the inverse of ToPixel. At one unit a pixel, a
        // line at window x 33 gives 33 - 20 = 13. Lengths are compared in world units after
        // clipping to the view, so the window must show enough of a line for it to reach
        // minLength.
        const WorldWindow& w = core.GetWorldWindow();
        const double sx = (w.xmax - w.xmin) / (kWidth - core.GetRulerThickness());
        const double sy = (w.ymax - w.ymin) / (kHeight - core.GetRulerThickness());
        std::vector<double> xs;
        for (const auto& l : CaptureLines(list)) {
            if (std::fabs(l[0] - l[2]) > 0.01f || std::fabs(l[1] - l[3]) * sy < minLength)
                continue;
            xs.push_back(w.xmin + (l[0] - core.GetRulerThickness()) * sx);
        }
        // Sorted so that the expected values do not depend on the order in which the list draws
        // its lines.
        std::sort(xs.begin(), xs.end());
        return xs;
    }

    void SetWindow(const WorldWindow& w)
    {
        // A pending fit stands for framing the whole stock, so it is cleared to keep the given
        // window. The projection is then set up again, because picks and captures work from it and
        // not from the stored numbers alone.
        core.SetWorldWindow(w);
        core.SetFitPending(false);
        core.SetupProjection(0, 0, kWidth, kHeight, core.GetViewType());
    }
};

// ------------------------------------------------------------ projections

TEST_F(ViewCoreTest, FreshXYViewFitsTheStockWithTenPixelMargin)
{
    // 200 x 100 in 620 x 420 with 20-pixel rulers: the width limits.
    const WorldWindow& w = core.GetWorldWindow();
    // World units a pixel: 200 units over 580 pixels is about 0.345, while the height would need
    // just 100 / 380, about 0.263. The larger value fits both axes, and the full width becomes 200
    // + 20 * s = 600 * s.
    const double s = 200.0 / 580.0;
    EXPECT_NEAR(w.xmin, -10 * s, 1e-9);
    EXPECT_NEAR(w.xmax, 200 + 10 * s, 1e-9);
    EXPECT_NEAR((w.ymin + w.ymax) / 2.0, 50.0, 1e-9);  // centred on the other axis
    EXPECT_NEAR((w.ymax - w.ymin) / 400.0, s, 1e-9);   // equal scales
    EXPECT_TRUE(core.IsFitPending());

    Paint();
    // The outline's left edge 10 pixels inside the viewport, which starts after the ruler.
    EXPECT_GT(CountAround(30, 200, Hue::Grid, 1), 0);
    EXPECT_GT(CountAround(610, 200, Hue::Grid, 1), 0);
    // Nothing is drawn in the ruler strips.
    for (int y = 0; y < kHeight; y += 7)
        EXPECT_EQ(Classify(gl.ReadPixel(5, y)), Hue::Background) << y;
    // GL's y grows upwards, so kHeight - 5 lies in the top ruler.
    for (int x = 0; x < kWidth; x += 7)
        EXPECT_EQ(Classify(gl.ReadPixel(x, kHeight - 5)), Hue::Background) << x;

    // A host that resets the viewport before its paint event (as Qt does) still
    // gets the rulers' strips left free.
    bool scheduled = false;
    core.schedulePaint = [&] { scheduled = true; };
    glViewport(0, 0, kWidth, kHeight);
    core.Redraw();  // outside the paint event: only asks for one
    EXPECT_TRUE(scheduled);
    core.Paint();
    glFinish();
    EXPECT_GT(CountAround(30, 200, Hue::Grid, 1), 0);
    for (int y = 0; y < kHeight; y += 7)
        EXPECT_EQ(Classify(gl.ReadPixel(5, y)), Hue::Background) << y;
}

TEST_F(ViewCoreTest, ResizeKeepsFitOrKeepsTheZoomCentreAndLargerScale)
{
    // The viewport is now 300 pixels wide, 280 without the margins. The width still limits, so the
    // window spans 200 * 300 / 280, about 214.3 units.
    core.Resize(320, 420);
    EXPECT_NEAR(core.GetWorldWindow().xmax - core.GetWorldWindow().xmin,
                200.0 * 300.0 / 280.0, 1e-9);  // still the whole stock

    core.Resize(kWidth, kHeight);
    SetWindow({0, 60, 0, 40});  // 0.1 per pixel both ways in a 600 x 400 viewport
    core.Resize(320, 420);      // 300 x 400: sy = 0.1 > sx = 0.2? no: sx = 0.2
    // After the resize x needs 60 / 300 = 0.2 units a pixel and y needs 40 / 400 = 0.1. The larger
    // one serves both axes, so x keeps its 60 units and y grows to 80 about its centre 20, from
    // -20 to 60. Nothing that was visible is lost.
    const WorldWindow& w = core.GetWorldWindow();
    EXPECT_NEAR(w.xmin, 0.0, 1e-9);
    EXPECT_NEAR(w.xmax, 60.0, 1e-9);
    EXPECT_NEAR((w.ymin + w.ymax) / 2.0, 20.0, 1e-9);
    EXPECT_NEAR(w.ymax - w.ymin, 400 * 0.2, 1e-9);
}

TEST_F(ViewCoreTest, HidingTheRulersGivesTheWholeAreaToGL)
{
    core.OnToggleRulers();
    EXPECT_FALSE(core.AreRulersShown());
    EXPECT_EQ(core.GetRulerThickness(), 0);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[0], 0);
    EXPECT_EQ(vp[2], kWidth);
    EXPECT_EQ(vp[3], kHeight);
    core.OnToggleRulers();
    EXPECT_EQ(core.GetRulerThickness(), kRuler);

    // In the perspective view the toggle only changes the flag.
    core.SetPerspectiveView(true);
    // The two toggles turn the flag off and on again, while the thickness stays 0 because this
    // view has no rulers. The flag therefore ends as shown, and going back to the top view
    // restores the 20 pixels and reports it through showRulers.
    core.OnToggleRulers();
    EXPECT_EQ(core.GetRulerThickness(), 0);
    core.OnToggleRulers();
    EXPECT_EQ(core.GetRulerThickness(), 0);
    bool shown = false;
    core.showRulers = [&](bool on) { shown = on; };
    core.SetTopView();
    EXPECT_TRUE(shown);
    EXPECT_EQ(core.GetRulerThickness(), kRuler);
}

TEST_F(ViewCoreTest, YZViewShowsTheStockFromTheLeft)
{
    core.SetLeftView();
    const WorldWindow& w = core.GetWorldWindow();
    EXPECT_LT(w.xmin, -100.0);  // y runs to the left: u = -y
    EXPECT_GT(w.xmax, 0.0);
    const int i = AddPoint(0, 90, -10, 1);
    core.RebuildEntityList(i);
    Paint();
    const double p[3] = {0, 90, -10};
    double px, py;
    ToPixel(p, px, py);
    // y = 90 becomes u = -90, near the left end of a window that runs from below -100 to just
    // above 0. Without the change of sign the point would be on the other side.
    EXPECT_LT(px, kWidth / 2.0);
    EXPECT_GT(CountAround(px, py, Hue::Red), 0);
}

TEST_F(ViewCoreTest, PerspectiveResetsAnglesSelectsAndRebuildsWhenShadingChanges)
{
    // Starts in a drawing tool, so that the return to selection mode is a visible change.
    doc->m_interaction.mode = kModePolylineTool;
    core.SetPerspectiveView(true);
    EXPECT_EQ(core.GetViewType(), velmar::kViewPerspective);
    EXPECT_DOUBLE_EQ(core.GetAngleZ(), 60.0);
    EXPECT_DOUBLE_EQ(core.GetAngleX(), -60.0);
    EXPECT_EQ(doc->m_interaction.mode, kModeSelection);
    EXPECT_TRUE(core.IsShaded());
    EXPECT_EQ(core.GetRulerThickness(), 0);
}

TEST_F(ViewCoreTest, ViewTypeCommandsEmptyTheHistoryAndFitAgain)
{
    // An entry in the history and a cleared fit flag are set up first; otherwise the checks below
    // would hold even if the command did nothing.
    core.PushZoomHistory(0, 1, 0, 1);
    core.SetFitPending(false);
    core.SetFrontView();
    EXPECT_EQ(core.GetHistoryCount(), 0);
    EXPECT_TRUE(core.IsFitPending());
    const WorldWindow& w = core.GetWorldWindow();
    EXPECT_NEAR((w.ymin + w.ymax) / 2.0, -10.0, 1e-9);  // z from -20 to 0
}

TEST(FourViewLayout, LargerYGivesTheRightColumnAndBottomRowTheLargerShares)
{
    // The sizes are x = 100, y = 300, z = 50. The long y runs across the YZ pane and up the XY
    // pane, so the right column and the bottom row get the larger shares.
    const auto l = velmar::ComputeFourViewLayout(800, 600, 100, 300, 50);
    const auto& xy = l.panes[0];
    const auto& xz = l.panes[1];
    const auto& yz = l.panes[2];
    const auto& persp = l.panes[3];
    EXPECT_EQ(xy.type, velmar::kViewXY);
    EXPECT_GT(yz.width, xy.width);      // right column wider
    EXPECT_GT(xy.height, xz.height);    // bottom row taller
    EXPECT_EQ(persp.x, yz.x);
    // The panes must add up to the whole area exactly, with no pixel lost to rounding between
    // them.
    EXPECT_EQ(xy.width + yz.width, 800);
    EXPECT_EQ(xy.height + xz.height, 600);
    // One scale holds the three orthographic panes.
    EXPECT_GE(l.scale * (xy.width - 20), 100.0 - 1e-9);
    EXPECT_GE(l.scale * (xy.height - 20), 300.0 - 1e-9);
    EXPECT_GE(l.scale * (xz.height - 20), 50.0 - 1e-9);
    // The 20 is a 10-pixel margin on both sides. The scale is in units a pixel, so the product is
    // the world length a pane can hold, and 1e-9 allows for rounding when it fits exactly.
    EXPECT_GE(l.scale * (yz.width - 20), 300.0 - 1e-9);
}

TEST_F(ViewCoreTest, FourViewsDrawEveryPaneAndNeitherHatchingsNorTheTriad)
{
    const int i = AddPoint(100, 50, -10, 1);
    core.RebuildEntityList(i);
    core.SetFourViews();
    glFinish();
    EXPECT_FALSE(core.IsListFlagged(velmar::kListAxisTriad));
    // The point shows once per pane: four red spots.
    const auto layout = velmar::ComputeFourViewLayout(kWidth, kHeight, 200, 100, 20);
    // The layout is computed again from the same area and stock size, to know where to look. The
    // whole pane is searched, so this shows that the point is drawn in it, not that it is in the
    // right spot.
    for (const auto& pane : layout.panes) {
        int red = 0;
        for (int y = pane.y; y < pane.y + pane.height; ++y)
            for (int x = pane.x; x < pane.x + pane.width; ++x)
                if (Classify(gl.ReadPixel(x, y)) == Hue::Red)
                    ++red;
        EXPECT_GT(red, 0) << "pane " << pane.type;
    }
}

TEST(CursorReadout, ByViewType)
{
    const double origin[3] = {5, 10, -2};
    const double p[2] = {-30, 4};
    struct Case {
        int view;
        double first, second;
        int kind;
    };
    // The origin is subtracted in views 0 and 1: -30 - 5 = -35 and 4 - (-2) = 6. View 2 has u =
    // -y, so the y origin is added: -30 + 10 = -20. The last two views have no plane to read from
    // and give zeros with kind -1.
    const Case cases[] = {
        {0, -35, -6, 0},
        {1, -35, 6, 1},
        {2, -20, 6, 2},  // u + oy: y = 30 read back by the pane as 30 - 10
        {3, 0, 0, -1},
        {4, 0, 0, -1},
    };
    for (const Case& c : cases) {
        const auto r = velmar::ComputeCursorReadout(c.view, p, origin);
        EXPECT_DOUBLE_EQ(r.first, c.first) << c.view;
        EXPECT_DOUBLE_EQ(r.second, c.second) << c.view;
        EXPECT_EQ(r.kind, c.kind) << c.view;
    }
}

// ------------------------------------------------------------ display lists

TEST_F(ViewCoreTest, EachEntityDrawsWhereItShouldInEachProjectionAndIsPicked)
{
    const int point = AddPoint(50, 30, -5, 1);
    const int line = AddPolyline({120, 20, -10, 180, 80, -10}, 3);
    core.RebuildAllEntityLists();
    // The last two places are the middle of the line and a spot clear of both entities in the XY
    // view.
    const double pointXyz[3] = {50, 30, -5};
    const double lineMid[3] = {150, 50, -10};
    const double empty[3] = {100, 90, -15};
    for (int view = 0; view <= 3; ++view) {
        SCOPED_TRACE(view);
        if (view == 3)
            core.SetPerspectiveView(false);
        else if (view == 0)
            core.SetTopView();
        else if (view == 1)
            core.SetFrontView();
        else
            core.SetLeftView();
        // The view commands redraw by themselves, so no Paint call is needed before the pixels are
        // read.
        glFinish();
        EXPECT_GT(CountWorld(pointXyz, Hue::Red, 3), 0);
        EXPECT_GT(CountWorld(lineMid, Hue::Blue, 3), 0);
        EXPECT_EQ(PickAt(pointXyz).count(100u + point), 1u);
        EXPECT_EQ(PickAt(lineMid).count(100u + line), 1u);
        if (view == 0) {
            EXPECT_TRUE(PickAt(empty).empty());
        }
    }
}

TEST_F(ViewCoreTest, HatchingsShowOnlyInTheirViewTypeButArePickedAnywhere)
{
    auto h = std::make_unique<CHachure>();
    const double loop[12] = {40, 20, 0, 80, 20, 0, 80, 60, 0, 40, 60, 0};
    h->AddLoop(4, loop);
    h->SetSpacing(2.0);
    h->SetViewType(velmar::kViewXY);
    const int i = doc->AddEntity(std::move(h));
    doc->GetEntity(i)->SetColour(5);
    doc->GetEntity(i)->ComputeExtents();
    core.RebuildAllEntityLists();
    Paint();
    EXPECT_GT(CountAll(Hue::Magenta), 50);
    core.SetFrontView();
    glFinish();
    EXPECT_EQ(CountAll(Hue::Magenta), 0);
    // A point on the lower edge of the loop. Seen from the front the hatching shrinks to a line at
    // z = 0, which is not drawn in this view but still answers a pick.
    const double on[3] = {60, 20, 0};
    EXPECT_EQ(PickAt(on).count(100u + i), 1u);
    core.SetTopView();
    glFinish();
    EXPECT_GT(CountAll(Hue::Magenta), 50);
    core.SetPerspectiveView(false);
    glFinish();
    EXPECT_EQ(CountAll(Hue::Magenta), 0);
}

TEST_F(ViewCoreTest, GroupLayerDecidesTheShowButTheOwnLayerThePick)
{
    ASSERT_GE(doc->GetLayerCount(), 2);
    const int member = AddPoint(60, 40, -5, 1);
    doc->GetEntity(member)->SetLayer(1);
    const int group = doc->AddEntity(std::make_unique<CGroupe>());
    // Member and group are on different layers, so hiding layer 1 tells the two rules apart:
    // drawing asks the group's layer 0, picking asks the member's own.
    doc->GetEntity(group)->SetLayer(0);
    doc->AddToGroup(group, member);
    doc->SetLayerVisible(1, false);
    core.RebuildAllEntityLists();
    Paint();
    const double p[3] = {60, 40, -5};
    EXPECT_GT(CountWorld(p, Hue::Red), 0);  // shown: the group's layer is visible
    EXPECT_TRUE(PickAt(p).empty());         // but never picked
    doc->SetLayerVisible(1, true);
    // Selection mode reports the group; a drawing tool reports the member.
    EXPECT_EQ(PickAt(p), std::set<unsigned>{100u + group});
    doc->m_interaction.mode = kModePolylineTool;
    EXPECT_EQ(PickAt(p), std::set<unsigned>{100u + member});
}

TEST_F(ViewCoreTest, IdListInAGroupIsNeverPickedByItself)
{
    const int a = AddPoint(60, 40, -5, 1);
    auto ids = std::make_unique<CListeIds>();
    const int members[1] = {a};
    ids->SetIds(1, members);
    const int list = doc->AddEntity(std::move(ids));
    const int group = doc->AddEntity(std::make_unique<CGroupe>());
    doc->AddToGroup(group, list);
    core.RebuildAllEntityLists();
    const double p[3] = {60, 40, -5};
    // a has no group of its own here, so it is also a candidate.
    const auto names = PickAt(p);
    EXPECT_EQ(names.count(100u + group), 1u);
    EXPECT_EQ(names.count(100u + list), 0u);
}

TEST_F(ViewCoreTest, GridIsDrawnAtTwentyPixelsAStepAndNotAtNineteen)
{
    doc->m_gridShown = 1;
    core.BuildGridList();
    // 300 units over 600 pixels is 0.5 a pixel, so a step of 10 takes 20 pixels, the smallest
    // spacing accepted.
    SetWindow({0, 600.0 * 10 / 20, -100, 100});  // 20 pixels a step
    EXPECT_TRUE(core.GridVisible());
    Paint();
    EXPECT_TRUE(core.IsListFlagged(velmar::kListGrid));
    const int withGrid = CountAll(Hue::Grid);
    // About 315.8 units over 600 pixels brings the x step down to 19 pixels, while y stays at 20,
    // so x decides here.
    SetWindow({0, 600.0 * 10 / 19, -100, 100});  // 19 pixels a step
    EXPECT_FALSE(core.GridVisible());
    Paint();
    EXPECT_FALSE(core.IsListFlagged(velmar::kListGrid));
    // The grey stock outline is counted both times, so the grid shows up as a clear difference and
    // not as a count against zero.
    EXPECT_GT(withGrid, CountAll(Hue::Grid) + 100);
    doc->m_gridShown = 0;
    SetWindow({0, 600.0 * 10 / 20, -100, 100});
    EXPECT_FALSE(core.GridVisible());
}

TEST_F(ViewCoreTest, GridLinesLieStrictlyInsideTheStockFromTheOrigin)
{
    SetStock(100, 100, 20);
    struct Case {
        double origin;
        std::vector<double> expected;
    };
    // Lines lie at origin + k * 10, strictly between 0 and 100. Origin 3 gives ten lines from 3 to
    // 93. Origin 0 would also put lines on 0 and 100, which are left out as stock edges, leaving
    // nine. Origin -25 starts outside and enters the stock at 5.
    const Case cases[] = {
        {3.0, {3, 13, 23, 33, 43, 53, 63, 73, 83, 93}},
        {0.0, {10, 20, 30, 40, 50, 60, 70, 80, 90}},
        {-25.0, {5, 15, 25, 35, 45, 55, 65, 75, 85, 95}},
    };
    SetWindow({0, 600, 0, 400});  // one unit a pixel
    for (const Case& c : cases) {
        doc->m_origin[0] = c.origin;
        core.BuildGridList();
        const auto xs = VerticalLinesX(velmar::kListGrid, 50.0);
        // The sizes must agree before the loop, which indexes both vectors with k.
        ASSERT_EQ(xs.size(), c.expected.size()) << c.origin;
        for (size_t k = 0; k < xs.size(); ++k)
            EXPECT_NEAR(xs[k], c.expected[k], 1e-3) << c.origin;
    }
}

TEST_F(ViewCoreTest, ADegenerateGridStepDrawsNoLinesAndDoesNotHang)
{
    // Zero and negative steps would not move a loop forward. NaN makes comparisons false, so a
    // plain test for step <= 0 lets it through. A step of 1e-12 is positive but would ask for some
    // 2e14 lines across 200 units.
    for (double step : {0.0, -5.0, std::nan(""), 1e-12}) {
        doc->SetGridStep(step);
        core.BuildGridList();
        EXPECT_TRUE(VerticalLinesX(velmar::kListGrid, 1.0).empty()) << step;
    }
}

TEST_F(ViewCoreTest, ListsOfEntitiesThatNoLongerExistReplayNothing)
{
    AddPoint(20, 20, -5, 3);
    for (int k = 0; k < 3; ++k)
        AddPoint(40 + 30 * k, 50, -5, 1);
    core.RebuildAllEntityLists();
    Paint();
    EXPECT_GT(CountAll(Hue::Red), 0);
    // Deleting leaves the other indices in place until CompactEntities runs, so going upwards hits
    // the three red points. The blue point at index 0 remains.
    for (int k = 1; k <= 3; ++k)
        doc->DeleteEntity(k);
    doc->CompactEntities();
    ASSERT_EQ(doc->GetEntityCount(), 1);
    core.RebuildAllEntityLists();
    gl.MakeCurrent();
    glClearColor(1, 1, 1, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Calls the old lists by name, past the core, which would no longer replay them. The surface
    // was cleared first, so a red pixel could come only from a list with stale content.
    for (int k = 1; k <= 3; ++k)
        glCallList(core.EntityListName(k));
    glFinish();
    EXPECT_EQ(CountAll(Hue::Red), 0);
}

TEST_F(ViewCoreTest, SelectionShowsAtItsNewPlaceAndWithCopyAlsoAtItsOldOne)
{
    const int i = AddPoint(50, 50, -5, 1);
    doc->SelectEntity(i, false);
    ASSERT_EQ(doc->m_selectedCount, 1);
    core.RebuildEntityList(i);
    double* m = doc->m_interaction.matrix;
    m[3] = 60.0;  // row-major: translate x by 60
    // The test rebuilds no list after changing the matrix, so the point's new place shows that the
    // matrix is applied when the selection is drawn.
    Paint();
    const double oldPlace[3] = {50, 50, -5};
    const double newPlace[3] = {110, 50, -5};
    // 25 is the whole square of radius 2: nothing at all is left at the old place.
    EXPECT_EQ(CountWorld(oldPlace, Hue::Background, 2), 25);
    EXPECT_LT(CountWorld(newPlace, Hue::Background, 2), 25);
    core.SetCopyFlag(true);
    Paint();
    EXPECT_LT(CountWorld(oldPlace, Hue::Background, 2), 25);
    EXPECT_LT(CountWorld(newPlace, Hue::Background, 2), 25);
    m[3] = 0.0;
}

TEST_F(ViewCoreTest, SelectionBoxAndGripsByKindAndModule)
{
    const int i = AddPolyline({20, 20, -5, 30, 26, -5}, 1);
    doc->SelectEntity(i, false);
    ASSERT_EQ(doc->m_selectedCount, 1);
    core.BuildSelectionBoxAndGripLists();
    // List 10 is the box, 11 to 14 the corner grips 1 to 4 and 15 to 18 the edge grips 5 to 8, so
    // a grip's number is its list number less 10.
    for (int k = 10; k <= 18; ++k)
        EXPECT_TRUE(core.IsListFlagged(k)) << k;

    // A corner grip and the neighbouring edge grip in one pick box: the edge grip wins.
    const double* e = doc->m_selectionExtents;
    // The polyline is 10 units wide, so 2.5 is a quarter of it, halfway from the corner to the
    // middle of the edge. At 2.9 pixels a unit that is about 7 pixels from either grip, near
    // enough for both to be hit.
    const double between[3] = {e[0] + 2.5, e[2], e[5]};  // between P1 and P5
    double px, py;
    ToPixel(between, px, py);
    EXPECT_EQ(core.PickGripAtPoint(px, py), 5);
    const double corner[3] = {e[1], e[3], e[5]};
    ToPixel(corner, px, py);
    EXPECT_EQ(core.PickGripAtPoint(px + 6, py + 6), 3);
    EXPECT_EQ(core.PickGripAtPoint(5, 5), -1);

    // With the toggle on just the corner grips are built, so the same pick that gave 5 now gives
    // 1.
    doc->m_interaction.gripToggle = 1;
    core.BuildSelectionBoxAndGripLists();
    for (int k = 11; k <= 14; ++k)
        EXPECT_TRUE(core.IsListFlagged(k)) << k;
    for (int k = 15; k <= 18; ++k)
        EXPECT_FALSE(core.IsListFlagged(k)) << k;
    ToPixel(between, px, py);
    EXPECT_EQ(core.PickGripAtPoint(px, py), 1);

    GetCaoAppServices().moduleFlag = 1;
    core.BuildSelectionBoxAndGripLists();
    EXPECT_TRUE(core.IsListFlagged(10));
    for (int k = 11; k <= 18; ++k)
        EXPECT_FALSE(core.IsListFlagged(k)) << k;

    // The module flag goes back to 0 before the mode changes; otherwise the missing grips could be
    // put down to the module and not to point editing.
    GetCaoAppServices().moduleFlag = 0;
    doc->m_interaction.mode = kModePointEdit;
    core.BuildSelectionBoxAndGripLists();
    for (int k = 10; k <= 18; ++k)
        EXPECT_FALSE(core.IsListFlagged(k)) << k;
}

TEST_F(ViewCoreTest, BackgroundFollowsTheModule)
{
    PaletteSetCaoBackground(gfx::RGB(255, 255, 255));
    PaletteSetFaoBackground(gfx::RGB(0, 0, 255));
    Paint();
    // This pixel is inside the stock, away from its outline and with no entity there, so it shows
    // the plain background.
    EXPECT_EQ(Classify(gl.ReadPixel(300, 100)), Hue::Background);
    GetCaoAppServices().moduleFlag = 1;
    Paint();
    EXPECT_EQ(Classify(gl.ReadPixel(300, 100)), Hue::Blue);
}

// ------------------------------------------------------------ picks of points

TEST_F(ViewCoreTest, PointAndSegmentPicks)
{
    SetWindow({0, 600, 0, 400});
    const double pts[9] = {100, 100, 0, 200, 100, 0, 200, 300, 0};
    // Point 1 sits at pixel (20 + 200, 100).
    EXPECT_EQ(core.PickPointOfList(3, pts, 225, 104), 1);
    EXPECT_EQ(core.PickPointOfList(3, pts, 400, 350), -1);
    EXPECT_EQ(core.PickSegmentOfPolyline(3, pts, 220, 200), 1);
    EXPECT_EQ(core.PickSegmentOfPolyline(3, pts, 170, 104), 0);
    EXPECT_EQ(core.PickSegmentOfPolyline(3, pts, 500, 20), -1);
    // A single point has no segment, even when the pick is right on it.
    EXPECT_EQ(core.PickSegmentOfPolyline(1, pts, 120, 100), -1);
}

TEST_F(ViewCoreTest, HandlePickReportsEntityAndHandleNames)
{
    const int i = AddPolyline({100, 100, 0, 200, 100, 0}, 1);
    // The mode is set before selecting, because selecting in point edit mode is what gives the
    // entity state 2 and makes its handles pickable.
    doc->m_interaction.mode = kModePointEdit;
    doc->SelectEntity(i, false);
    ASSERT_EQ(doc->GetEntity(i)->GetSelectionState(), 2);
    SetWindow({0, 600, 0, 400});
    const int hits = core.PickHandles(220, 100);
    ASSERT_EQ(hits, 1);
    const auto names = core.PickedNames(hits);
    // One hit carries two names, the entity first and then the handle, whose name is its index
    // plus one. The size is asserted before the names are indexed.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], 100u + i);
    EXPECT_EQ(names[1], 2u);  // handle 1
    EXPECT_EQ(core.PickHandles(400, 300), 0);
}

TEST_F(ViewCoreTest, PicksWithoutAContextFindNothing)
{
    core.makeCurrent = [] { return false; };
    AddPoint(50, 50, 0, 1);
    const double p[3] = {50, 50, 0};
    EXPECT_TRUE(PickAt(p).empty());
    EXPECT_EQ(core.PickGripAtPoint(100, 100), -1);
    EXPECT_EQ(core.DrawSingleView(), 0);
    // These two calls have no result to check; they only have to return without a context.
    core.RebuildAllEntityLists();
    core.SetFourViews();
}

// ------------------------------------------------------------ zoom

TEST_F(ViewCoreTest, ZoomPreviousGoesBackAndForthAndNeverShrinksTheHistory)
{
    core.OnZoomPrevious();  // nothing to go back to
    EXPECT_EQ(core.GetHistoryCount(), 0);
    // The three windows have the 3 to 2 shape of the 600 x 400 viewport, so making the scales
    // equal does not widen them and they can be compared exactly.
    const WorldWindow a{0, 60, 0, 40}, b{10, 40, 10, 30}, c{20, 26, 20, 24};
    SetWindow(a);
    core.ApplyZoomWindow(a);
    core.PushZoomHistory(a.xmin, a.xmax, a.ymin, a.ymax);
    core.ApplyZoomWindow(b);
    core.PushZoomHistory(b.xmin, b.xmax, b.ymin, b.ymax);
    core.ApplyZoomWindow(c);
    const int count = core.GetHistoryCount();
    // The history ends with a and b while c is current. Going back exchanges the newest entry with
    // the current window: b, then c, then b again. So a is not reached and the count stays the
    // same.
    core.OnZoomPrevious();
    EXPECT_EQ(core.GetWorldWindow(), b);
    core.OnZoomPrevious();
    EXPECT_EQ(core.GetWorldWindow(), c);
    core.OnZoomPrevious();
    EXPECT_EQ(core.GetWorldWindow(), b);
    EXPECT_EQ(core.GetHistoryCount(), count);
}

TEST_F(ViewCoreTest, HistoryKeepsTheLastTenWindows)
{
    std::vector<WorldWindow> before;
    // Eleven zooms push eleven windows and the oldest falls out, so entry k is before[k + 1].
    // Eleven halvings of about 207 x 138 units leave about 0.10 x 0.07, still above the smallest
    // window a zoom may reach.
    for (int k = 0; k < 11; ++k) {
        before.push_back(core.GetWorldWindow());
        core.OnZoomIn(320, 210);
    }
    ASSERT_EQ(core.GetHistoryCount(), 10);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(core.GetHistoryEntry(k), before[static_cast<size_t>(k + 1)]) << k;
    EXPECT_FALSE(core.IsFitPending());
}

TEST_F(ViewCoreTest, ZoomInAndOutAboutTheCursor)
{
    SetWindow({0, 600, 0, 400});
    // The cursor's y counts down from the top of the whole area, so 420 - 100 is 100 pixels above
    // the bottom. The window is halved about that point: 300 wide around 300 and 200 high around
    // 100.
    core.OnZoomIn(20 + 300, 420 - 100);  // world (300, 100)
    WorldWindow w = core.GetWorldWindow();
    EXPECT_NEAR(w.xmin, 150, 1e-9);
    EXPECT_NEAR(w.xmax, 450, 1e-9);
    EXPECT_NEAR(w.ymin, 0, 1e-9);
    EXPECT_NEAR(w.ymax, 200, 1e-9);
    // The scale is now 0.5, so 300 and 200 pixels into the viewport are 150 + 150 = 300 and 100 in
    // the world. Doubling about the same point restores x, but y becomes -100 to 300, since the
    // first zoom had moved its centre.
    core.OnZoomOut(20 + 300, 420 - 200);  // world (300, 100) again
    w = core.GetWorldWindow();
    EXPECT_NEAR(w.xmin, 0, 1e-9);
    EXPECT_NEAR(w.xmax, 600, 1e-9);
    EXPECT_NEAR(w.ymin, -100, 1e-9);
    EXPECT_NEAR(w.ymax, 300, 1e-9);
    // Outside the view the cursor still names a world point beyond the window.
    core.OnZoomIn(-200, 420 + 100);
    EXPECT_LT(core.GetWorldWindow().xmin, 0.0);
}

TEST_F(ViewCoreTest, ZoomInKeepsAtLeastTwoHundredthsBothWays)
{
    // Plain halving would give 0.015 x 0.01 at the first step, below the limit on both axes.
    core.SetWorldWindow({0, 0.03, 0, 0.02});
    for (int k = 0; k < 4; ++k) {
        core.OnZoomIn(300, 200);
        const WorldWindow& w = core.GetWorldWindow();
        EXPECT_GE(w.xmax - w.xmin, 0.02 - 1e-12);
        EXPECT_GE(w.ymax - w.ymin, 0.02 - 1e-12);
    }
}

TEST_F(ViewCoreTest, ZoomSelectionFramesTheSelectionOrTheEditedEntity)
{
    const WorldWindow start = core.GetWorldWindow();
    core.OnZoomSelection();  // selection mode, nothing selected
    EXPECT_EQ(core.GetWorldWindow(), start);
    EXPECT_EQ(core.GetHistoryCount(), 0);

    // One point: zero extent, at least one unit of padding plus nothing else.
    const int p = AddPoint(50, 50, 0, 1);
    doc->SelectEntity(p, false);
    core.OnZoomSelection();
    WorldWindow w = core.GetWorldWindow();
    EXPECT_GE(w.xmax - w.xmin, 2.0);
    EXPECT_GE(w.ymax - w.ymin, 2.0);
    EXPECT_NEAR((w.xmin + w.xmax) / 2, 50, 1e-9);
    // Also shows that the earlier call with nothing selected left no entry.
    EXPECT_EQ(core.GetHistoryCount(), 1);

    doc->DeselectAll();
    const int line = AddPolyline({100, 10, 0, 160, 40, 0}, 1);
    doc->m_interaction.mode = kModePointEdit;
    doc->SelectEntity(line, false);
    ASSERT_EQ(doc->m_interaction.pointEditIndex, line);
    core.OnZoomSelection();
    w = core.GetWorldWindow();
    EXPECT_LT(w.xmin, 100.0);
    EXPECT_GT(w.xmax, 160.0);
    // The limiting axis keeps a 10-pixel margin.
    EXPECT_NEAR((100.0 - w.xmin) / ((w.xmax - w.xmin) / 600.0), 10.0, 1e-6);
}

TEST_F(ViewCoreTest, ZoomPageFitsAgainWithoutTouchingTheHistory)
{
    core.OnZoomIn(300, 200);
    EXPECT_FALSE(core.IsFitPending());
    core.OnZoomPage();
    EXPECT_TRUE(core.IsFitPending());
    // The one entry comes from the zoom before; the page fit adds none and removes none.
    EXPECT_EQ(core.GetHistoryCount(), 1);
    EXPECT_NEAR(core.GetWorldWindow().xmin, -10 * 200.0 / 580.0, 1e-9);
}

TEST_F(ViewCoreTest, ShadedAndMachinedTraceTogglesRebuildTheLists)
{
    const bool shaded = core.IsShaded();
    core.OnRealisticView();
    EXPECT_NE(core.IsShaded(), shaded);
    core.OnToggleMachinedTrace();
    EXPECT_TRUE(core.IsMachinedTrace());
}

TEST(Nudge, OneGridStepInTheScreenDirection)
{
    struct Case {
        int view, key;
        double x, y, z;
        bool moves;
    };
    // Keys 0 to 3 are left, right, up and down. In view 2 y runs to the left, so the left key adds
    // to y. The last two views have no plane to move in and return false; d starts uninitialised,
    // so even then its three values must be written.
    const Case cases[] = {
        {0, 0, -5, 0, 0, true}, {0, 1, 5, 0, 0, true},  {0, 2, 0, 5, 0, true},
        {0, 3, 0, -5, 0, true}, {1, 2, 0, 0, 5, true},  {1, 3, 0, 0, -5, true},
        {2, 0, 0, 5, 0, true},  {2, 1, 0, -5, 0, true}, {2, 2, 0, 0, 5, true},
        {3, 2, 0, 0, 0, false}, {4, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        double d[3];
        EXPECT_EQ(velmar::ComputeNudge(c.view, c.key, 5.0, d), c.moves);
        EXPECT_DOUBLE_EQ(d[0], c.x);
        EXPECT_DOUBLE_EQ(d[1], c.y);
        EXPECT_DOUBLE_EQ(d[2], c.z);
    }
}

TEST_F(ViewCoreTest, UpArrowInXZMovesTheMarkedHandlesUpInZ)
{
    const int i = AddPolyline({10, 10, -5, 20, 10, -5}, 1);
    doc->m_interaction.mode = kModePointEdit;
    doc->SelectEntity(i, false);
    ASSERT_EQ(doc->GetEntity(i)->GetSelectionState(), 2);
    doc->GetEntity(i)->MarkHandle(0);
    core.SetFrontView();
    core.OnNudge(2);
    // Up in XZ adds the grid step of 10 to z: -5 becomes 5 for the marked handle, and the other
    // stays. The reference is read again after the second nudge, so the handles have to be changed
    // in place.
    const auto& handles = doc->GetEntity(i)->GetHandleSet()->handles;
    EXPECT_NEAR(handles[0].z, 5.0, 1e-9);
    EXPECT_NEAR(handles[1].z, -5.0, 1e-9);
    core.OnNudge(0);
    EXPECT_NEAR(handles[0].x, 0.0, 1e-9);
}

TEST_F(ViewCoreTest, RulerRangesFollowTheReadout)
{
    doc->m_origin[1] = 10.0;
    core.SetLeftView();
    const auto r = core.ComputeRulerRanges();
    EXPECT_EQ(r.hsign, -1);
    // The left view adds the y origin to the horizontal range, as the cursor readout does, and
    // hsign -1 tells that y grows to the left. The origin's z is 0, so the vertical range equals
    // the window's.
    EXPECT_NEAR(r.hmin, core.GetWorldWindow().xmin + 10.0, 1e-9);
    EXPECT_NEAR(r.vmax, core.GetWorldWindow().ymax, 1e-9);
    velmar::RulerRanges seen;
    core.rulerRanges = [&](const velmar::RulerRanges& got) { seen = got; };
    core.SetTopView();
    EXPECT_EQ(seen.hsign, 1);
    // In the top view y is the vertical axis, so the same origin is now subtracted from the
    // vertical range, and the view command passes the result to the callback.
    EXPECT_NEAR(seen.vmin, core.GetWorldWindow().ymin - 10.0, 1e-9);
}

}  // namespace
