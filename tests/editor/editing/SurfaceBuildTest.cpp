// The surfaces built from profiles on the editor's document, with the inputs
// the view's tools leave in the interaction state: revolution, extrusion,
// loft, extrusion along a guide (its orientation question answered by
// script) and the bounded plane. Each build is one undo step that undo takes
// back exactly; a build that fails leaves the drawing and the history alone.
// The new surfaces are saved and read back, and meshed through OpenCASCADE.
#include "EditingTestSupport.h"

#include "editor/editing/SmallDialogs.h"
#include "editor/entities/ArcCercle.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/SurfaceBezier.h"
#include "editor/entities/SurfaceNurbs.h"
#include "editor/entities/SurfacePlane.h"
#include "editor/entities/TrimLoop.h"
#include "editor/entities/Texte.h"
#include "platform/gfx/OffscreenGL.h"

#include <algorithm>
#include <cmath>
#include <GL/gl.h>

#include <filesystem>

#include <unistd.h>

using namespace edittest;
using testdoc::MakePolyline;
using testdoc::MakeSquare;
using ui::testing::Script;

namespace {

const CSurfaceBezier* Surface(CCaoDoc& d, int i)
{
    const CEntite* e = d.GetEntity(i);
    return e != nullptr && e->GetType() == kEntSurfaceBezier ? static_cast<const CSurfaceBezier*>(e) : nullptr;
}

const double* GridPoint(const CSurfaceBezier* s, int line, int column)
{
    return s->GetControlPoints() + 3 * (static_cast<size_t>(line) * s->GetCountV() + column);
}

#define EXPECT_AT(p, x, y, z)                  \
    do {                                       \
        const double* q_ = (p);                \
        EXPECT_NEAR(q_[0], (x), 1e-9);         \
        EXPECT_NEAR(q_[1], (y), 1e-9);         \
        EXPECT_NEAR(q_[2], (z), 1e-9);         \
    } while (0)

std::unique_ptr<CArcCercle> MakeCircle(double x, double y, double z, double r)
{
    auto c = std::make_unique<CArcCercle>();
    const double centre[3] = {x, y, z};
    c->SetCentre(centre);
    c->SetRadius(r);
    c->SetFullCircle(1);
    return c;
}

// The equal bicubic NURBS surface of a Bezier grid: clamped knots repeated
// three times at each patch border, unit weights.
std::unique_ptr<CSurfaceNurbs> AsNurbs(const CSurfaceBezier* s)
{
    auto knots = [](int n) {
        std::vector<double> k(4, 0.0);
        const int patches = (n - 1) / 3;
        for (int p = 1; p < patches; ++p)
            k.insert(k.end(), 3, double(p));
        k.insert(k.end(), 4, double(patches));
        return k;
    };
    const int nu = s->GetCountU(), nv = s->GetCountV();
    std::vector<double> poles;
    for (int i = 0; i < nu * nv; ++i) {
        poles.insert(poles.end(), s->GetControlPoints() + 3 * i, s->GetControlPoints() + 3 * i + 3);
        poles.push_back(1.0);
    }
    const std::vector<double> ku = knots(nu), kv = knots(nv);
    auto n = std::make_unique<CSurfaceNurbs>();
    n->SetDegrees(3, 3);
    n->SetKnots(static_cast<int>(ku.size()), static_cast<int>(kv.size()), ku.data(), kv.data());
    n->SetPoles(nu, nv, poles.data());
    return n;
}

// A square picture of size pixels over [from, to] in X and Y, seen from above, cleared white.
void ClearSquareView(int size, double from, double to)
{
    glViewport(0, 0, size, size);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(from, to, from, to, -100, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

class SurfaceBuildTest : public EditingTest {
public:
    InteractionState& S() { return Doc().m_interaction; }
    // Builds through fn and checks the one undo step it took: undo gives the
    // drawing back byte for byte, redo the built one.
    void ExpectOneUndoStep(const std::function<int()>& build)
    {
        const auto before = Drawing();
        ASSERT_EQ(build(), 0);
        const auto built = Drawing();
        ASSERT_TRUE(CanUndo());
        Doc().OnEditUndo();
        EXPECT_EQ(Drawing(), before);
        EXPECT_FALSE(CanUndo());
        Doc().OnEditRedo();
        EXPECT_EQ(Drawing(), built);
    }
};

// ---- Revolution ----

TEST_F(SurfaceBuildTest, RevolutionGridsAboutTheAxis)
{
    struct Case {
        const char* name;
        std::vector<double> profile;
        double angle;
        int columns;                        // control points around the axis
        std::vector<double> lastOfLastLine;  // where the profile's last point ends
    };
    const std::vector<Case> cases = {
        // A full turn: seven pieces of under 60 degrees, back where it started.
        {"full turn", {20, 0, 0, 20, 0, 10}, 360.0, 22, {20, 0, 10}},
        {"quarter turn", {0, 0, 0, 10, 0, 5}, 90.0, 7, {0, 10, 5}},
        {"negative quarter turn", {0, 0, 0, 10, 0, 5}, -90.0, 7, {0, -10, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const int p = Add(MakePolyline(c.profile));
        Select({p});
        Doc().m_surfaceDefaults.colour = 5;
        Doc().m_surfaceMemory.revolutionAngle = c.angle;
        std::fill(S().revolutionPoint, S().revolutionPoint + 3, 0.0);
        S().revolutionAxis[0] = 0, S().revolutionAxis[1] = 0, S().revolutionAxis[2] = 1;
        ExpectOneUndoStep([&] { return Doc().BuildRevolutionSurface(); });
        ASSERT_EQ(Doc().GetEntityCount(), 2);  // the profile stays
        const CSurfaceBezier* s = Surface(Doc(), 1);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetColour(), 5);
        ASSERT_EQ(s->GetCountU(), 4);
        ASSERT_EQ(s->GetCountV(), c.columns);
        EXPECT_AT(GridPoint(s, 3, c.columns - 1), c.lastOfLastLine[0], c.lastOfLastLine[1], c.lastOfLastLine[2]);
        // Every anchor keeps its distance to the axis and its height.
        for (int i = 0; i < 4; ++i) {
            const double* q = GridPoint(s, i, 0);
            for (int j = 0; j < c.columns; j += 3) {
                const double* r = GridPoint(s, i, j);
                EXPECT_NEAR(std::hypot(r[0], r[1]), std::hypot(q[0], q[1]), 1e-9) << i << "," << j;
                EXPECT_NEAR(r[2], q[2], 1e-9);
            }
        }
        EXPECT_EQ(Doc().m_interaction.mode, kModeSelection);
    }
}

TEST_F(SurfaceBuildTest, RevolutionOfAPointOnTheAxisIsOneRepeatedPoint)
{
    const int p = Add(MakePolyline({0, 0, 3, 10, 0, 3}));
    Select({p});
    Doc().m_surfaceMemory.revolutionAngle = 180.0;
    ASSERT_EQ(Doc().BuildRevolutionSurface(), 0);
    const CSurfaceBezier* s = Surface(Doc(), 1);
    ASSERT_NE(s, nullptr);
    for (int j = 0; j < s->GetCountV(); ++j)
        EXPECT_AT(GridPoint(s, 0, j), 0, 0, 3);
}

// ---- Extrusion ----

TEST_F(SurfaceBuildTest, ExtrusionIsAStraightCubicAlongTheVector)
{
    const int p = Add(MakePolyline({0, 0, 0, 10, 0, 0, 10, 5, 0}));
    const int t = Add(std::make_unique<CTexte>());  // not a profile: passed over
    Select({p, t});
    S().extrusionVector[0] = 0, S().extrusionVector[1] = 3, S().extrusionVector[2] = 9;
    ExpectOneUndoStep([&] { return Doc().BuildExtrudedSurface(); });
    ASSERT_EQ(Doc().GetEntityCount(), 3);
    const CSurfaceBezier* s = Surface(Doc(), 2);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->GetCountU(), 7);
    ASSERT_EQ(s->GetCountV(), 4);
    for (int j = 0; j < 4; ++j)
        EXPECT_AT(GridPoint(s, 6, j), 10, 5 + j, 3 * j);
}

TEST_F(SurfaceBuildTest, NoProfileSelectedBuildsNothingAndTakesNoUndoStep)
{
    const std::vector<std::pair<const char*, std::function<int()>>> builds = {
        {"revolution", [this] { return Doc().BuildRevolutionSurface(); }},
        {"extrusion", [this] { return Doc().BuildExtrudedSurface(); }},
    };
    for (const auto& [name, build] : builds) {
        SCOPED_TRACE(name);
        TearDown();
        SetUp();
        Select({Add(std::make_unique<CTexte>())});
        S().extrusionVector[2] = 5.0;
        const auto before = Drawing();
        EXPECT_EQ(build(), 0);
        EXPECT_EQ(Drawing(), before);
        EXPECT_FALSE(CanUndo());
    }
}

// ---- Loft ----

TEST_F(SurfaceBuildTest, LoftCutsEveryProfileAtTheCommonKnots)
{
    // Two and three straight segments along X at y = 0 and y = 10.
    const int a = Add(MakePolyline({0, 0, 0, 3, 0, 0, 6, 0, 0}));
    const int b = Add(MakePolyline({0, 10, 0, 2, 10, 0, 4, 10, 0, 6, 10, 0}));
    S().loftProfiles = {a, b};
    S().loftDirections = {1, 1};
    ExpectOneUndoStep([&] { return Doc().BuildLoftedSurface(); });
    const CSurfaceBezier* s = Surface(Doc(), 2);
    ASSERT_NE(s, nullptr);
    // Knots 0, 1/3, 1/2, 2/3, 1: five anchors along each profile.
    ASSERT_EQ(s->GetCountU(), 13);
    ASSERT_EQ(s->GetCountV(), 4);
    const double xs[5] = {0, 2, 3, 4, 6};
    for (int c = 0; c < 5; ++c) {
        EXPECT_AT(GridPoint(s, 3 * c, 0), xs[c], 0, 0);
        EXPECT_AT(GridPoint(s, 3 * c, 3), xs[c], 10, 0);
    }
}

TEST_F(SurfaceBuildTest, LoftFromAPointAndAReversedCircleIsACone)
{
    auto apex = std::make_unique<CPointCao>();
    const double top[3] = {0, 0, 10};
    apex->SetPosition(top);
    const int a = Add(std::move(apex));
    const int b = Add(MakeCircle(0, 0, 0, 5));
    S().loftProfiles = {a, b};
    S().loftDirections = {1, -1};
    ASSERT_EQ(Doc().BuildLoftedSurface(), 0);
    const CSurfaceBezier* s = Surface(Doc(), 2);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->GetCountU(), 19);  // the circle's six pieces
    for (int line = 0; line < s->GetCountU(); ++line)
        EXPECT_AT(GridPoint(s, line, 0), 0, 0, 10);
    // Reversed: the circle's second anchor (60 degrees) comes last but three.
    EXPECT_AT(GridPoint(s, 15, 3), 2.5, 5 * std::sqrt(3.0) / 2, 0);
}

TEST_F(SurfaceBuildTest, ALoftThatCannotBeBuiltAddsNothing)
{
    struct Case {
        const char* name;
        bool text;      // a text among the profiles
        bool single;    // one profile only
    };
    const std::vector<Case> cases = {{"a text among the profiles", true, false}, {"one profile", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const int a = Add(MakePolyline({0, 0, 0, 6, 0, 0}));
        const int b = c.text ? Add(std::make_unique<CTexte>()) : Add(MakePolyline({0, 5, 0, 6, 5, 0}));
        S().loftProfiles = c.single ? std::vector<int>{a} : std::vector<int>{a, b};
        S().loftDirections = std::vector<int>(S().loftProfiles.size(), 1);
        const auto before = Drawing();
        EXPECT_EQ(Doc().BuildLoftedSurface(), -1);
        EXPECT_EQ(Drawing(), before);
        EXPECT_FALSE(CanUndo());
        EXPECT_EQ(messages.ids, (std::vector<int>{30098}));
    }
}

// ---- Along a guide ----

// The active view: it records how it was asked to show the drawing.
class ShowingView : public FocusView {
public:
    void ShowUnshadedPerspective() override { shown.push_back("perspective"); }
    void ShowTopView() override { shown.push_back("top"); }
    std::vector<std::string> shown;
};

class GuideExtrusionTest : public SurfaceBuildTest {
public:
    // A vertical profile of 10 mm drawn in the top view along +Y from the
    // reference point, and a straight guide along +X.
    void SetUp() override
    {
        SurfaceBuildTest::SetUp();
        view.focus = false;
        active.shown.clear();
        Doc().AddView(&active);
        profile = Add(MakePolyline({0, 0, 0, 0, 10, 0}));
        guide = Add(MakePolyline({0, 0, 0, 100, 0, 0}));
        Doc().m_surfaceMemory.guideProfiles = {profile};
        S().extrusionGuideCurve = guide;
        S().extrusionGuideDirection = 1;
        std::fill(S().guideAnchor, S().guideAnchor + 3, 0.0);
    }
    void TearDown() override
    {
        Doc().RemoveView(&active);
        SurfaceBuildTest::TearDown();
    }
    int profile = -1, guide = -1;
    ShowingView active;
};

TEST_F(GuideExtrusionTest, OrientationAnswersChooseTheGuideDirection)
{
    struct Case {
        const char* name;
        std::vector<int> answers;
        double startX;  // where the surface's first column stands
    };
    const std::vector<Case> cases = {
        {"yes", {ui::IDOK}, 0.0},
        {"no then yes", {kOrientationNo, ui::IDOK}, 100.0},
        // "Non" twice shows the first direction again.
        {"no twice then yes", {kOrientationNo, kOrientationNo, ui::IDOK}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Script sc;
        for (int answer : c.answers)
            sc.OnDialog(kIddOrientationProfil).Press(answer);
        ASSERT_EQ(Doc().BuildGuideExtrusion(), 0);
        EXPECT_TRUE(sc.Done()) << sc.Report();
        ASSERT_EQ(Doc().GetEntityCount(), 3);  // the previews are gone
        const CSurfaceBezier* s = Surface(Doc(), 2);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->GetCountU(), 4);
        ASSERT_EQ(s->GetCountV(), 4);  // one straight segment: one cubic span
        EXPECT_AT(GridPoint(s, 0, 0), c.startX, 0, 0);
        EXPECT_AT(GridPoint(s, 3, 0), c.startX, 0, 10);
        EXPECT_AT(GridPoint(s, 3, 3), 100.0 - c.startX, 0, 10);
        // The built surface is left in perspective.
        EXPECT_EQ(active.shown, (std::vector<std::string>{"perspective"}));
        // One undo step takes the surface away.
        Doc().OnEditUndo();
        EXPECT_EQ(LiveCount(), 2);
        EXPECT_FALSE(CanUndo());
    }
}

TEST_F(GuideExtrusionTest, CancelLeavesTheDrawingAndTheUndoHistory)
{
    // Five undo levels in use: a preview taking one would lose the oldest.
    S().extrusionVector[2] = 1.0;
    Select({profile});
    for (int k = 0; k < CCaoDoc::kUndoLevels; ++k)
        ASSERT_EQ(Doc().BuildExtrudedSurface(), 0);
    const auto before = Drawing();
    const int nextId = Doc().GetProperties().nextId;
    Doc().SetModifiedFlag(false);
    Script sc;
    sc.OnDialog(kIddOrientationProfil).Press(kOrientationNo);
    sc.OnDialog(kIddOrientationProfil).Press(ui::IDCANCEL);
    EXPECT_EQ(Doc().BuildGuideExtrusion(), -1);
    EXPECT_TRUE(sc.Done()) << sc.Report();
    EXPECT_EQ(Drawing(), before);
    EXPECT_EQ(Doc().GetProperties().nextId, nextId);
    EXPECT_FALSE(Doc().IsModified());
    EXPECT_TRUE(messages.ids.empty());
    EXPECT_EQ(active.shown, (std::vector<std::string>{"perspective", "top"}));
    int undone = 0;
    while (CanUndo()) {
        Doc().OnEditUndo();
        ++undone;
    }
    EXPECT_EQ(undone, CCaoDoc::kUndoLevels);
}

// ---- Bounded plane ----

TEST_F(SurfaceBuildTest, BoundedPlaneOverContoursAtSeveralHeightsLiesAtTheFirst)
{
    const int outer = Add(MakeSquare(0, 0, 30, 5.0));
    const int inner = Add(MakeSquare(10, 10, 5, 2.0));
    Select({outer, inner});
    ExpectOneUndoStep([&] { return Doc().BuildBoundedPlane(); });
    const auto* s = dynamic_cast<const CSurfacePlane*>(Doc().GetEntity(Doc().GetEntityCount() - 1));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetTrimLoopCount(), 2);
    double corners[12];
    s->GetCorners(corners);
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(corners[3 * c + 2], 5.0, 1e-12) << c;
    EXPECT_NEAR(corners[0], 0.0, 1e-9);
    EXPECT_NEAR(corners[9], 30.0, 1e-9);
}

// A contour drawn clockwise with a hole drawn counter-clockwise: the plane's
// loops come out with the material on their left (outer counter-clockwise,
// hole clockwise), which is what the shading and the kernel's geometry file
// read; shaded from above, the hole shows the background and the ring is
// filled.
TEST_F(SurfaceBuildTest, BoundedPlaneOrientsItsLoopsSoTheHoleIsCut)
{
    const int outer = Add(MakePolyline({0, 0, 0, 0, 40, 0, 40, 40, 0, 40, 0, 0, 0, 0, 0}));
    const int hole = Add(MakePolyline({10, 10, 0, 30, 10, 0, 30, 30, 0, 10, 30, 0, 10, 10, 0}));
    Select({outer, hole});
    ASSERT_EQ(Doc().BuildBoundedPlane(), 0);
    auto* s = dynamic_cast<CSurfacePlane*>(Doc().GetEntity(Doc().GetEntityCount() - 1));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->GetTrimLoopCount(), 2);
    auto signedArea = [](const TrimPolyline& l) {
        double a = 0.0;
        for (int i = 0; i + 1 < l.GetPointCount(); ++i)
            a += l.GetPoint(i)[0] * l.GetPoint(i + 1)[1] - l.GetPoint(i + 1)[0] * l.GetPoint(i)[1];
        return a / 2.0;
    };
    // The outer loop covers the unit square; the hole a quarter of it.
    std::vector<double> areas;
    for (int l = 0; l < 2; ++l)
        areas.push_back(signedArea(s->GetTrimLoops()[l]));
    std::sort(areas.begin(), areas.end());
    EXPECT_NEAR(areas[0], -0.25, 1e-9) << "the hole runs clockwise";
    EXPECT_NEAR(areas[1], 1.0, 1e-9) << "the outer boundary runs counter-clockwise";

    constexpr int kSize = 128;
    platform::gfx::OffscreenGL gl(kSize, kSize);
    ASSERT_TRUE(gl.IsValid());
    ClearSquareView(kSize, -5, 45);
    glDisable(GL_LIGHTING);
    glColor3d(0.0, 0.0, 1.0);
    s->DrawGL(1, 0);
    glFinish();
    const platform::gfx::Rgba white{255, 255, 255, 255};
    auto at = [&](double x, double y) {
        return gl.ReadPixel(static_cast<int>((x + 5) * kSize / 50), static_cast<int>((y + 5) * kSize / 50));
    };
    EXPECT_EQ(at(20, 20), white) << "the hole is cut";
    EXPECT_NE(at(5, 20), white) << "the ring is filled";
    EXPECT_NE(at(35, 35), white) << "the ring is filled";
    EXPECT_EQ(at(-3, -3), white);
}

// ---- The tool commands ----

TEST_F(SurfaceBuildTest, ToolCommandsKeepTheirDialogValueOrCancel)
{
    struct Case {
        const char* name;
        unsigned command;
        unsigned dialog;
        unsigned field;
        const char* typed;   // null: the dialog is cancelled
        int mode;            // the mode afterwards
        double kept;         // the kept value afterwards
    };
    auto radius = [](CCaoDoc& d) { return d.m_curveMemory.filletRadius; };
    auto side = [](CCaoDoc& d) { return d.m_curveMemory.chamferSide; };
    auto angle = [](CCaoDoc& d) { return d.m_surfaceMemory.revolutionAngle; };
    const std::vector<std::pair<Case, std::function<double(CCaoDoc&)>>> cases = {
        {{"fillet radius", kCmdFillet, kIddConge, CDlgConge::kIdRadius, "2.5", kModeFilletTool, 2.5}, radius},
        {{"chamfer cancelled", kCmdChamfer, kIddChanfrein, 0, nullptr, kModeSelection, 1.0}, side},
        {{"revolution -360", kCmdRevolutionSurfaceTool, kIddRevolution, CDlgRevolution::kIdAngle, "-360",
          kModeSurfaceBuildTool, -360.0},
         angle},
        // No angle is a cancel: the kept angle stays.
        {{"revolution 0", kCmdRevolutionSurfaceTool, kIddRevolution, CDlgRevolution::kIdAngle, "0", kModeSelection,
          180.0},
         angle},
    };
    for (const auto& [c, value] : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Select({Add(MakePolyline({0, 0, 0, 10, 0, 0}))});
        Script sc;
        if (c.typed != nullptr)
            sc.OnDialog(c.dialog).Set(c.field, c.typed).Press(ui::IDOK);
        else
            sc.OnDialog(c.dialog).Press(ui::IDCANCEL);
        // The fillet and chamfer are variants of the fillet tool: its button comes first.
        if (c.command == kCmdFillet || c.command == kCmdChamfer) {
            ASSERT_TRUE(Run(kCmdFilletTool));
        }
        ASSERT_TRUE(Run(c.command));
        EXPECT_TRUE(sc.Done()) << sc.Report();
        EXPECT_EQ(S().mode, c.mode);
        EXPECT_EQ(value(Doc()), c.kept);
    }
    EXPECT_EQ(S().surfaceBuildVariant, kSurfaceRevolution);
}

TEST_F(SurfaceBuildTest, ExtrusionCommandRecordsTheSelectedProfilesInIndexOrder)
{
    const int arc = Add(MakeCircle(0, 0, 0, 5));
    const int text = Add(std::make_unique<CTexte>());
    const int line = Add(MakePolyline({0, 0, 0, 10, 0, 0}));
    Add(MakePolyline({0, 5, 0, 10, 5, 0}));  // not selected
    Select({line, text, arc});
    Script sc;
    sc.OnDialog(kIddExtrusion).Check(CDlgExtrusion::kIdMethod + 1).Press(ui::IDOK);
    ASSERT_TRUE(Run(kCmdExtrudedSurfaceTool));
    EXPECT_TRUE(sc.Done()) << sc.Report();
    EXPECT_EQ(S().mode, kModeSurfaceBuildTool);
    EXPECT_EQ(S().surfaceBuildVariant, kSurfaceExtrusion);
    EXPECT_EQ(S().extrusionGuideOption, 1);
    EXPECT_EQ(S().extrusionGuideCurve, -1);
    EXPECT_EQ(Doc().m_surfaceMemory.guideProfiles, (std::vector<int>{arc, line}));
}

TEST_F(SurfaceBuildTest, LoftCommandCountsTheProfilesOrRefuses)
{
    struct Case {
        const char* name;
        bool text;  // a text among the selection
        int expected;
    };
    for (const Case& c : std::vector<Case>{{"points, curves and a group", false, 3}, {"a text", true, 0}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        auto point = std::make_unique<CPointCao>();
        const double at[3] = {0, 0, 5};
        point->SetPosition(at);
        const int p = Add(std::move(point));
        const int a = Add(MakePolyline({0, 0, 0, 10, 0, 0}));
        const int b = Add(MakeCircle(0, 0, 0, 5));
        const int g = Group({a});
        std::vector<int> selection = {p, b, g};
        if (c.text)
            selection.push_back(Add(std::make_unique<CTexte>()));
        Select(selection);
        ASSERT_TRUE(Run(kCmdLoftedSurfaceTool));
        if (c.expected > 0) {
            EXPECT_EQ(S().mode, kModeSurfaceBuildTool);
            EXPECT_EQ(S().surfaceBuildVariant, kSurfaceChainedProfiles);
            EXPECT_TRUE(messages.ids.empty());
        } else {
            EXPECT_EQ(S().mode, kModeSelection);
            EXPECT_EQ(messages.ids, (std::vector<int>{30098}));
        }
        EXPECT_EQ(S().loftExpectedCount, c.expected);
    }
}

TEST_F(SurfaceBuildTest, BoundedPlaneCommandBuildsAtOnceInOneUndoStep)
{
    Select({Add(MakeSquare(0, 0, 10))});
    ExpectOneUndoStep([&] { return Run(kCmdBoundedPlaneTool) ? 0 : -1; });
    EXPECT_EQ(Doc().GetEntity(1)->GetType(), kEntSurfacePlane);
    EXPECT_EQ(S().mode, kModeSelection);
}

// ---- Files and meshes ----

TEST_F(SurfaceBuildTest, NewSurfacesSaveReloadAndMesh)
{
    const int line = Add(MakePolyline({20, 0, 0, 20, 0, 10}));
    const int arc = Add(MakeCircle(0, 0, 20, 8));
    Select({line});
    Doc().m_surfaceMemory.revolutionAngle = 360.0;
    ASSERT_EQ(Doc().BuildRevolutionSurface(), 0);
    const int cylinder = Doc().GetEntityCount() - 1;
    Select({arc});
    S().extrusionVector[2] = -5.0;
    ASSERT_EQ(Doc().BuildExtrudedSurface(), 0);
    S().loftProfiles = {line, arc};
    S().loftDirections = {1, 1};
    ASSERT_EQ(Doc().BuildLoftedSurface(), 0);
    // The line stood upright and swept along the circle.
    Doc().m_surfaceMemory.guideProfiles = {line};
    S().extrusionGuideCurve = arc;
    S().extrusionGuideDirection = 1;
    S().guideAnchor[0] = 20, S().guideAnchor[1] = 0, S().guideAnchor[2] = 0;
    Script sc;
    sc.OnDialog(kIddOrientationProfil).Press(ui::IDOK);
    ASSERT_EQ(Doc().BuildGuideExtrusion(), 0);
    ASSERT_TRUE(sc.Done()) << sc.Report();
    ASSERT_EQ(Doc().GetEntityCount(), cylinder + 4);

    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("surface-build-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "surfaces.zpn").string();
    ASSERT_EQ(Doc().SaveByModule(path), 0);
    CCaoDoc other;
    ASSERT_TRUE(other.OnOpenDocument(path));
    ASSERT_EQ(other.GetEntityCount(), Doc().GetEntityCount());
    for (int i = 0; i < Doc().GetEntityCount(); ++i)
        EXPECT_EQ(testdoc::Record(other.GetEntity(i)), testdoc::Record(Doc().GetEntity(i))) << i;
    std::filesystem::remove_all(dir);

    for (int i = cylinder; i < other.GetEntityCount(); ++i) {
        SCOPED_TRACE(i);
        const CSurfaceBezier* s = Surface(other, i);
        ASSERT_NE(s, nullptr);
        auto nurbs = AsNurbs(s);
        ASSERT_GT(nurbs->BuildShadingMesh(), 0);
    }
    // The segment turned about a parallel axis lies on its cylinder.
    auto nurbs = AsNurbs(Surface(other, cylinder));
    ASSERT_GT(nurbs->BuildShadingMesh(), 0);
    double worst = 0.0;
    for (const ShadingTriangle& t : nurbs->GetShadingMesh()->triangles)
        for (const auto& v : t.vertices) {
            worst = std::max(worst, std::fabs(std::hypot(v[0], v[1]) - 20.0));
            EXPECT_GE(v[2], -1e-9);
            EXPECT_LE(v[2], 10.0 + 1e-9);
        }
    EXPECT_LE(worst, 3e-5 * 20.0);
}

// ---- A picture ----

// A vase turned from a curve drawn in the top view, shaded off screen and kept
// as a picture: the lit body fills the middle, the corners stay clear.
TEST_F(SurfaceBuildTest, ShadedSurfaceOfRevolutionPicture)
{
    const int profile = Add(MakePolyline({12, 0, 0, 20, 0, 10, 14, 0, 25, 16, 0, 40}));
    Select({profile});
    Doc().m_surfaceMemory.revolutionAngle = 360.0;
    ASSERT_EQ(Doc().BuildRevolutionSurface(), 0);
    CEntite* surface = Doc().GetEntity(Doc().GetEntityCount() - 1);
    ASSERT_EQ(surface->GetType(), kEntSurfaceBezier);

    constexpr int kSize = 256;
    platform::gfx::OffscreenGL gl(kSize, kSize);
    ASSERT_TRUE(gl.IsValid());
    ClearSquareView(kSize, -30, 30);
    glRotated(-70.0, 1.0, 0.0, 0.0);
    glTranslated(0.0, 0.0, -20.0);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_NORMALIZE);
    glEnable(GL_COLOR_MATERIAL);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    const GLfloat light[4] = {0.3f, -1.0f, 0.6f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    surface->DrawGL(1, 0);
    glFinish();
    const platform::gfx::Rgba middle = gl.ReadPixel(kSize / 2, kSize / 2);
    EXPECT_NE(middle, (platform::gfx::Rgba{255, 255, 255, 255}));
    EXPECT_EQ(gl.ReadPixel(2, 2), (platform::gfx::Rgba{255, 255, 255, 255}));
    EXPECT_EQ(gl.ReadPixel(kSize - 3, kSize - 3), (platform::gfx::Rgba{255, 255, 255, 255}));
    EXPECT_TRUE(gl.SavePng(ZEPHAN_EDITING_SHOT_DIR "/surface-of-revolution.png"));
}

}  // namespace
