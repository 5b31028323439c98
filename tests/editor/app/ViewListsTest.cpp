// The view's lists at the scale of a large drawing: per-view list names, the
// paint by blocks with its box test, the rebuild of one entity, the zoom-out
// limit and the picks of thin entities at both ends of the zoom.
#include "editor/app/Rulers.h"
#include "editor/app/ViewCore.h"

#include "editor/document/CaoDoc.h"
#include "editor/document/DocViews.h"
#include "editor/entities/ArcCercle.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Palette.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"
#include "editor/entities/Texte.h"
#include "platform/gfx/OffscreenGL.h"
#include "tests/editor/entities/CoteTestSupport.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using velmar::ViewCore;
using velmar::WorldWindow;
namespace gfx = platform::gfx;

COTE_FONT_ENVIRONMENT();  // texts are drawn in a small vector font of boxes

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 300;

// The document's link to a view, as the editor's view gives it.
class CoreDocView : public IDocView {
public:
    explicit CoreDocView(ViewCore& core) : m_core(core) {}
    void RebuildEntityList(int index) override { m_core.RebuildEntityList(index); }
    void RebuildAllEntityLists() override { m_core.RebuildAllEntityLists(); }
    void BuildHighlightList() override {}
    void UpdateSheetOutline() override { m_core.UpdateSheetOutline(); }
    void UpdateGrid() override { m_core.UpdateGrid(); }
    void BuildStockAndGripLists() override { m_core.BuildStockAndGripLists(); }
    void Redraw() override { m_core.Redraw(); }

private:
    ViewCore& m_core;
};

// A drawing and its view in a context (possibly shared with other views).
struct Drawing {
    std::unique_ptr<CCaoDoc> doc = std::make_unique<CCaoDoc>();
    ViewCore core;
    CoreDocView link{core};

    Drawing(gfx::OffscreenGL& gl, double x, double y)
    {
        doc->GetProperties().stock[1] = x;
        doc->GetProperties().stock[3] = y;
        doc->GetProperties().stock[5] = 10.0;
        doc->m_gridShown = 0;
        doc->AddView(&link);
        core.makeCurrent = [&gl] { return gl.MakeCurrent(); };
        core.SetDocument(doc.get());
        core.InitContextState();
        core.Resize(kWidth, kHeight);
        core.BuildStockOutlineList();
    }
    ~Drawing() { doc->RemoveView(&link); }

    // The document gives a new entity its defaults: colour and thickness come after.
    int Add(std::unique_ptr<CEntite> e, int colour, double thickness = 0.35)
    {
        const int i = doc->AddEntity(std::move(e));
        doc->GetEntity(i)->SetColour(colour);
        doc->GetEntity(i)->SetThickness(thickness);
        doc->GetEntity(i)->ComputeExtents();
        return i;
    }
    int Line(double x0, double y0, double x1, double y1, int colour, double z = -1.0)
    {
        auto p = std::make_unique<CPolyligne>();
        const double xyz[6] = {x0, y0, z, x1, y1, z};
        p->SetPoints(2, xyz);
        return Add(std::move(p), colour);
    }
    int Point(double x, double y, int colour, double z = -1.0)
    {
        auto p = std::make_unique<CPointCao>();
        const double xyz[3] = {x, y, z};
        p->SetPosition(xyz);
        return Add(std::move(p), colour, 1.0);
    }
    int Arc(double x, double y, double r, int colour, double z = -1.0)
    {
        auto a = std::make_unique<CArcCercle>();
        const double c[3] = {x, y, z};
        a->SetCentre(c);
        a->SetRadius(r);
        a->SetFullCircle(0);
        a->SetAngles(0.0, 180.0);
        return Add(std::move(a), colour);
    }
    int Text(double x, double y, int colour, double z = -1.0)
    {
        auto t = std::make_unique<CTexte>();
        t->SetPosition(x, y, z);
        t->SetSize(10.0);
        t->SetFontName(cotetest::kFontName);
        const char* s = "HELLO";
        t->SetText(static_cast<int>(std::strlen(s)), s);
        return Add(std::move(t), colour);
    }
    std::set<unsigned> PickAtWorld(double x, double y, double z = -1.0)
    {
        const double p[3] = {x, y, z};
        double u, v;
        core.ProjectToPlane(core.GetViewType(), p, u, v);
        const WorldWindow& w = core.GetWorldWindow();
        const int r = core.GetRulerThickness();
        const double px = r + (u - w.xmin) * (kWidth - r) / (w.xmax - w.xmin);
        const double py = (v - w.ymin) * (kHeight - r) / (w.ymax - w.ymin);
        const int hits = core.PickEntitiesInBox(px, py, velmar::kPickAperture, velmar::kPickAperture);
        const auto names = core.PickedNames(hits);
        return {names.begin(), names.end()};
    }
};

bool IsBackground(const gfx::Rgba& p)
{
    return p.r > 240 && p.g > 240 && p.b > 240;
}

// Pixels of the palette entry's colour (exact).
int CountColour(gfx::OffscreenGL& gl, int entry)
{
    const double* c = PaletteGlEntry(entry);
    const auto px = gl.ReadPixels();
    int n = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4)
        if (std::abs(px[i] - c[0] * 255.0) < 2 && std::abs(px[i + 1] - c[1] * 255.0) < 2 &&
            std::abs(px[i + 2] - c[2] * 255.0) < 2)
            ++n;
    return n;
}

class ViewLists : public ::testing::Test {
protected:
    gfx::OffscreenGL gl{kWidth, kHeight};
    void SetUp() override
    {
        ASSERT_TRUE(gl.IsValid());
        GetCaoAppServices().moduleFlag = 0;
        PaletteReset();
    }
};

// A drawing of every plain kind, thick and thin, solid and dashed, over several
// blocks, with locked entities and one beside the view.
void FillMixed(Drawing& d)
{
    for (int k = 0; k < 700; ++k) {
        const double x = 5.0 + (k % 35) * 5.5, y = 5.0 + (k / 35) * 4.5;
        int i = -1;
        switch (k % 7) {
        case 0: i = d.Point(x, y, 1 + k % 6); break;
        case 1: i = d.Arc(x, y, 2.0 + k % 3, 1 + k % 6); break;
        default: i = d.Line(x, y, x + 4.0, y + 3.0 * std::sin(k), 1 + k % 6, -1.0 - k % 5); break;
        }
        CEntite* e = d.doc->GetEntity(i);
        e->SetLineType(k % 11 == 3 ? 1 : k % 13 == 4 ? 2 : k % 17 == 5 ? 4 : 0);
        if (k % 5 == 2)
            e->SetThickness(1.0);
        if (k % 23 == 7)
            e->Lock();
    }
    d.Text(30, 60, 3);
    d.Line(-500, -500, -490, -490, 2);  // far outside every window
}

TEST_F(ViewLists, BlocksDrawTheSamePixelsAsEntityByEntity)
{
    Drawing d(gl, 200, 100);
    FillMixed(d);
    d.core.RebuildAllEntityLists();
    auto shoot = [&](bool blocks) {
        d.core.SetBlockReplay(blocks);
        d.core.Paint();
        glFinish();
        return gl.ReadPixels();
    };
    struct Case {
        const char* name;
        std::function<void()> set;
    };
    const Case cases[] = {
        {"xy", [&] { d.core.SetTopView(); }},
        {"xy zoomed", [&] { d.core.ApplyZoomWindow({40, 90, 20, 55}); }},
        {"xz", [&] { d.core.SetFrontView(); }},
        {"yz", [&] { d.core.SetLeftView(); }},
        {"perspective", [&] { d.core.SetPerspectiveView(false); }},
        {"four views", [&] { d.core.SetFourViews(); }},
        {"selection moved", [&] {
             d.core.SetTopView();
             d.doc->GetEntity(40)->ToggleSelection(1);
             d.doc->m_selectedCount = 1;
             double* m = d.doc->m_interaction.matrix;
             for (int k = 0; k < 16; ++k)
                 m[k] = (k % 5 == 0) ? 1.0 : 0.0;
             m[3] = 12.0;
             d.core.RebuildEntityList(40);
         }},
        {"layer hidden", [&] {
             d.doc->GetEntity(41)->SetLayer(3);
             d.doc->SetLayerVisible(3, false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        const auto byEntity = shoot(false);
        const auto byBlock = shoot(true);
        ASSERT_EQ(byEntity.size(), byBlock.size());
        int differ = 0;
        for (size_t i = 0; i < byEntity.size(); ++i)
            differ += byEntity[i] != byBlock[i] ? 1 : 0;
        EXPECT_EQ(differ, 0);
        int drawn = 0;
        for (size_t i = 0; i + 3 < byBlock.size(); i += 4)
            drawn += IsBackground({byBlock[i], byBlock[i + 1], byBlock[i + 2], 0}) ? 0 : 1;
        EXPECT_GT(drawn, 1000);
    }
}

TEST_F(ViewLists, MovingOneEntityRebuildsOnlyItsList)
{
    Drawing d(gl, 200, 100);
    FillMixed(d);
    d.core.RebuildAllEntityLists();
    d.core.Paint();  // every block compiled
    const int moved = 303;  // a line
    CEntite* e = d.doc->GetEntity(moved);
    d.doc->m_interaction.mode = kModePointEdit;
    e->TogglePointEditing();
    for (int k = 0; k < e->GetHandleSet()->GetCount(); ++k)
        e->MarkHandle(k);
    d.doc->SetGridStep(10.0);
    d.core.RebuildEntityList(moved);
    d.core.Paint();
    const velmar::ListCounters before = d.core.Counters();
    const double x0 = e->GetExtents()[0];
    d.core.OnNudge(1);  // the Right arrow: the marked handles move one grid step along x
    const velmar::ListCounters after = d.core.Counters();
    EXPECT_NEAR(e->GetExtents()[0], x0 + 10.0, 1e-9);
    EXPECT_EQ(after.entityLists - before.entityLists, 1);
    EXPECT_EQ(after.lastEntity, moved);
    // The paint (the command's own redraw or the next one) compiles the one block that
    // inlines the moved entity, and nothing else.
    d.core.Paint();
    EXPECT_EQ(d.core.Counters().blockLists - before.blockLists, 1);
    EXPECT_EQ(d.core.Counters().entityLists, after.entityLists);
}

TEST_F(ViewLists, BoxTestSkipsWhatIsOutsideButKeepsWhatCrossesTheView)
{
    Drawing d(gl, 200, 100);
    // Colours 1 to 3 belong to the axis triad.
    d.Line(150, 80, 190, 90, 4);                     // outside the zoom window
    const int crossing = d.Line(0, 50, 200, 50, 5);  // both ends outside, middle inside
    d.core.RebuildAllEntityLists();
    d.core.ApplyZoomWindow({60, 100, 30, 70});
    glFinish();
    EXPECT_EQ(CountColour(gl, 4), 0);
    EXPECT_GT(CountColour(gl, 5), 100);
    EXPECT_EQ(d.PickAtWorld(80, 50).count(100u + crossing), 1u);

}

TEST_F(ViewLists, AHiddenEntityShownAgainAppearsInABlockDrawnOutsideTheView)
{
    Drawing d(gl, 200, 100);
    d.Line(150, 80, 190, 90, 4);  // the block's only drawn entity, outside the view
    const int hidden = d.Line(70, 35, 90, 65, 6);
    d.doc->GetEntity(hidden)->SetLayer(2);
    d.doc->SetLayerVisible(2, false);
    d.core.RebuildAllEntityLists();
    d.core.ApplyZoomWindow({60, 100, 30, 70});
    glFinish();
    EXPECT_EQ(CountColour(gl, 6), 0);
    d.doc->SetLayerVisible(2, true);
    d.core.Paint();
    glFinish();
    EXPECT_GT(CountColour(gl, 6), 50);
}

TEST_F(ViewLists, TwoDrawingsInSharedContextsKeepTheirOwnLists)
{
    // Two views of one window share their GL objects: both run in one context here.
    Drawing a(gl, 200, 100), b(gl, 200, 100);
    const int lineA = a.Line(20, 20, 180, 80, 4);
    const int lineB = b.Line(20, 80, 180, 20, 5);
    a.core.RebuildAllEntityLists();
    b.core.RebuildAllEntityLists();
    b.core.BuildStockOutlineList();  // built last: must not replace a's stock
    a.core.Paint();
    glFinish();
    EXPECT_GT(CountColour(gl, 4), 100);
    EXPECT_EQ(CountColour(gl, 5), 0);
    b.core.Paint();
    glFinish();
    EXPECT_GT(CountColour(gl, 5), 100);
    EXPECT_EQ(CountColour(gl, 4), 0);
    // Where the two lines cross, each pick sees its own drawing only.
    EXPECT_EQ(a.PickAtWorld(100, 50), std::set<unsigned>{100u + lineA});
    EXPECT_EQ(b.PickAtWorld(100, 50), std::set<unsigned>{100u + lineB});
    EXPECT_NE(a.core.EntityListName(0), b.core.EntityListName(0));
    EXPECT_NE(a.core.ListName(velmar::kListStock), b.core.ListName(velmar::kListStock));
}

TEST_F(ViewLists, SixtyZoomOutsStopAtTheLargestWindowWithSensibleRulers)
{
    Drawing d(gl, 200, 100);
    d.Line(20, 20, 180, 80, 1);
    d.core.RebuildAllEntityLists();
    velmar::RulerRanges ranges;
    d.core.rulerRanges = [&ranges](const velmar::RulerRanges& r) { ranges = r; };
    d.core.SetTopView();
    const double cap = d.core.MaxWindowSpan();
    EXPECT_DOUBLE_EQ(cap, 100.0 * 200.0);
    for (int k = 0; k < 60; ++k)
        d.core.OnZoomOut(kWidth / 2 + 37, kHeight / 2 - 11);
    const WorldWindow& w = d.core.GetWorldWindow();
    EXPECT_LE(std::max(w.xmax - w.xmin, w.ymax - w.ymin), cap * (1 + 1e-9));
    EXPECT_GE(std::max(w.xmax - w.xmin, w.ymax - w.ymin), cap / 2);
    EXPECT_LT(d.core.GetHistoryCount(), 60);  // the zooms that changed nothing kept nothing
    // The stock, a few pixels now, is still drawn in the middle of the view.
    d.core.Paint();
    glFinish();
    int drawn = 0;
    for (const auto& p : gl.ReadPixels())
        (void)p;
    const auto px = gl.ReadPixels();
    for (size_t i = 0; i + 3 < px.size(); i += 4)
        drawn += IsBackground({px[i], px[i + 1], px[i + 2], 0}) ? 0 : 1;
    EXPECT_GT(drawn, 0);
    // Rulers read numbers of the window, in order, with no integer overflow.
    velmar::CViewRuler ruler;
    ruler.SetOrientation(velmar::CViewRuler::kHorizontal);
    ruler.SetRange(ranges.hmin, ranges.hmax);
    const auto ticks = ruler.Ticks(kWidth, 20);
    double last = -1e300;
    int labels = 0;
    for (const auto& t : ticks) {
        if (t.label.empty())
            continue;
        ++labels;
        const double v = std::strtod(t.label.c_str(), nullptr);
        EXPECT_GT(v, last) << t.label;
        EXPECT_GE(v, ranges.hmin - 1.0);
        EXPECT_LE(v, ranges.hmax + 1.0);
        last = v;
    }
    EXPECT_GE(labels, 1);
}

TEST(RulerLabels, FarRangesReadInFullWithoutOverflow)
{
    struct Case {
        double min, max;
        const char* first;  // the first label
    };
    const Case cases[] = {
        {3.0e9, 3.0e9 + 2.0e5, "3000000000"},
        {-3.0e9 - 2.0e5, -3.0e9, "-3000100000"},
        {1.0e15, 1.0e15 + 1.0e6, "1000000000000000"},
    };
    for (const Case& c : cases) {
        velmar::CViewRuler ruler;
        ruler.SetOrientation(velmar::CViewRuler::kHorizontal);
        ruler.SetRange(c.min, c.max);
        const auto ticks = ruler.Ticks(400, 20);
        std::string first;
        for (const auto& t : ticks) {
            EXPECT_EQ(t.label.find("2147483648"), std::string::npos) << t.label;
            if (first.empty() && !t.label.empty())
                first = t.label;
        }
        EXPECT_EQ(first, c.first) << c.min;
    }
}

// Thin lines, arcs, texts and points are picked in each 2D view, at the finest
// zoom and at the largest window.
TEST_F(ViewLists, PicksOfEveryKindInEveryViewAtBothEndsOfTheZoom)
{
    Drawing d(gl, 200, 100);
    struct Target {
        const char* kind;
        int index;
        double at[3];  // a world point on it
    };
    std::vector<Target> targets;
    // Each kind at its own depth, so that none hides another in the XZ and YZ views.
    targets.push_back({"thin line", d.Line(20, 20, 60, 20, 4), {40, 20, -1}});
    const int arc = d.Arc(120, 40, 10, 5, -3.0);
    targets.push_back({"point", d.Point(170, 80, 6, -5.0), {170, 80, -5}});
    const int text = d.Text(20, 60, 7, -7.0);
    d.doc->GetEntity(text)->ComputeExtents();
    const double* te = d.doc->GetEntity(text)->GetExtents();
    d.core.RebuildAllEntityLists();
    // Arcs and texts are drawn as chords of their display cache: the finest
    // window is narrower than a chord's distance to the true curve, so the
    // point taken is a drawn vertex.
    for (const auto& [kind, index] : {std::pair<const char*, int>{"arc", arc}, {"text", text}}) {
        GlShape shape;
        ASSERT_TRUE(d.doc->GetEntity(index)->DescribeShapeGL(shape)) << kind;
        ASSERT_FALSE(shape.batches.empty()) << kind;
        const GlShape::Batch& b = shape.batches[0];
        ASSERT_GT(b.count, 0);
        const double* p = b.points + 3 * (b.count / 2);
        targets.push_back({kind, index, {p[0], p[1], p[2]}});
    }
    (void)te;
    for (int view = 0; view <= 2; ++view) {
        for (const bool coarsest : {false, true}) {
            for (const Target& t : targets) {
                SCOPED_TRACE(std::string(t.kind) + " view " + std::to_string(view) +
                             (coarsest ? " coarsest" : " finest"));
                if (view == 0)
                    d.core.SetTopView();
                else if (view == 1)
                    d.core.SetFrontView();
                else
                    d.core.SetLeftView();
                double u, v;
                d.core.ProjectToPlane(view, t.at, u, v);
                if (coarsest) {
                    for (int k = 0; k < 60; ++k)
                        d.core.OnZoomOut(kWidth / 2, kHeight / 2);
                } else {
                    // The finest window, centred on the target.
                    d.core.ApplyZoomWindow({u - 0.01, u + 0.01, v - 0.0075, v + 0.0075});
                    for (int k = 0; k < 5; ++k)
                        d.core.OnZoomIn(kWidth / 2 + 10, kHeight / 2 + 10);
                }
                const std::set<unsigned> names = d.PickAtWorld(t.at[0], t.at[1], t.at[2]);
                EXPECT_EQ(names.count(100u + static_cast<unsigned>(t.index)), 1u);
                if (!coarsest) {
                    EXPECT_EQ(names.size(), 1u);
                }
            }
        }
    }
}

}  // namespace
