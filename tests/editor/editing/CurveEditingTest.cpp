// The curve editing commands sent by id to the editor's document: point
// editing, fillet and chamfer, intersection, incision and conversions, and
// their small dialogs; each use is one undo step that undo takes back exactly.
#include "EditingTestSupport.h"

#include "editor/editing/CurveCutting.h"
#include "editor/editing/SmallDialogs.h"
#include "editor/entities/ArcCercle.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Texte.h"

#include <algorithm>
#include <cmath>

using namespace edittest;
using testdoc::MakePolyline;
using ui::testing::Script;

namespace {

// Returns the coordinates as one flat x, y, z list. It is a copy, so it stays valid when the
// command changes the polyline. The cast is unchecked: the index must be that of a polyline.
std::vector<double> PolyPoints(CCaoDoc& d, int i)
{
    const auto* p = static_cast<const CPolyligne*>(d.GetEntity(i));
    return {p->GetPoints(), p->GetPoints() + 3 * p->GetPointCount()};
}

void ExpectNear(const std::vector<double>& got, const std::vector<double>& expected)
{
    // Stops before the loop could read past the shorter list. The ASSERT leaves this helper, not
    // the test that called it.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-9) << i;
}

// Takes a flat x, y, z list, three numbers to a control point. A chain of n segments needs 3n + 1
// points, since neighbouring segments share an anchor.
std::unique_ptr<CCourbeBezier> MakeCurve(std::vector<double> xyz)
{
    auto c = std::make_unique<CCourbeBezier>();
    c->SetControlPoints(static_cast<int>(xyz.size() / 3), xyz.data());
    return c;
}

std::unique_ptr<CArcCercle> MakeCircle(double x, double y, double r)
{
    auto a = std::make_unique<CArcCercle>();
    const double c[3] = {x, y, 0.0};
    a->SetCentre(c);
    a->SetRadius(r);
    a->SetFullCircle(1);
    return a;
}

// Returns the indices in ascending order, which lets the tests tell older entities from newly
// added ones. It compares GetType() alone. The split test expects just the two pieces after the
// original is deleted, so the tests rely on a deleted entity no longer matching its old type.
std::vector<int> LiveOfType(CCaoDoc& d, int type)
{
    std::vector<int> out;
    for (int i = 0; i < d.GetEntityCount(); ++i)
        if (d.GetEntity(i)->GetType() == type)
            out.push_back(i);
    return out;
}

// Adds two helpers to the shared editing fixture: one puts an entity into point editing with
// chosen handles marked, the other runs a command and proves that one undo reverses it.
class CurveEditingTest : public EditingTest {
public:
    // Point editing with these handles marked, as the view marks them.
    void MarkPoints(int entity, const std::vector<int>& handles)
    {
        Doc().SetInteractionMode(kModePointEdit);
        CEntite* e = Doc().GetEntity(entity);
        // The call is a toggle, so it is skipped when the entity is already in point editing;
        // otherwise it would switch the mode off again.
        if (e->GetSelectionState() != 2)
            e->TogglePointEditing();
        for (int h : handles)
            e->MarkHandle(h);
        // The document keeps its own total of marked handles, which has to be updated by hand
        // here. The entity's whole count is added, so call this once per entity; a second call
        // would add the earlier marks again.
        Doc().m_interaction.editedHandleCount += e->GetHandleSet()->markedCount;
    }
    // Runs the command, then checks that one undo puts the drawing back.
    void RunAndUndo(unsigned id, const std::function<void()>& check)
    {
        const auto before = Drawing();
        ASSERT_TRUE(Run(id));
        check();
        // An undo step is required here, so the helper does not suit commands that are expected to
        // record nothing.
        ASSERT_TRUE(CanUndo());
        ASSERT_TRUE(Run(kCmdEditUndo));
        EXPECT_EQ(Drawing(), before);
    }
};

// ---- Point editing ----

TEST_F(CurveEditingTest, DeletingPolylineVertices)
{
    struct Case {
        std::vector<int> marked;
        std::vector<double> expected;  // empty: unchanged
    };
    const std::vector<double> five = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0};
    const Case cases[] = {
        {{1, 2, 3, 4}, {}},                               // one would stay: unchanged
        {{1, 2, 3}, {0, 0, 0, 4, 0, 0}},                  // two stay: one segment
        {{0}, {1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0}},      // the first vertex
    };
    for (const Case& c : cases) {
        // Each case gets a fresh document, so marks and entities from the case before cannot
        // affect it.
        SetUp();
        const int p = Add(MakePolyline(five));
        MarkPoints(p, c.marked);
        EXPECT_TRUE(Enabled(kCmdDeletePoint));
        RunAndUndo(kCmdDeletePoint, [&] {
            // An empty expected list stands for the five original vertices. RunAndUndo wants an
            // undo step in that case too.
            EXPECT_EQ(PolyPoints(Doc(), p), c.expected.empty() ? five : c.expected);
            // The marks are cleared both in the document's total and in the entity, even when no
            // vertex was removed.
            EXPECT_EQ(Doc().m_interaction.editedHandleCount, 0);
            EXPECT_EQ(Doc().GetEntity(p)->GetHandleSet()->markedCount, 0);
        });
        TearDown();
    }
    // The loop has torn down its last document, so a new one is set up for the TearDown that the
    // framework runs at the end of the test.
    SetUp();
}

TEST_F(CurveEditingTest, DeletingBezierAnchorsTakesWholeSegments)
{
    // Three segments: anchors at 0, 3, 6, 9.
    std::vector<double> pts;
    // The X value of each control point equals its index, so comparing X is enough to tell which
    // points were kept.
    for (int i = 0; i < 10; ++i)
        pts.insert(pts.end(), {double(i), double(i % 2), 0.0});
    struct Case {
        int anchor;
        std::vector<int> kept;  // indices of the original control points kept
    };
    // Each deletion removes three of the ten points. At an end the anchor goes with the two inner
    // points of its segment: 0, 1, 2 or 7, 8, 9. In the middle, anchor 3 goes with its neighbours
    // 2 and 4, and points 1 and 5 become the inner points of one joined segment.
    const Case cases[] = {{0, {3, 4, 5, 6, 7, 8, 9}}, {9, {0, 1, 2, 3, 4, 5, 6}}, {3, {0, 1, 5, 6, 7, 8, 9}}};
    for (const Case& c : cases) {
        SetUp();
        const int b = Add(MakeCurve(pts));
        MarkPoints(b, {c.anchor});
        RunAndUndo(kCmdDeletePoint, [&] {
            const auto* curve = static_cast<const CCourbeBezier*>(Doc().GetEntity(b));
            ASSERT_EQ(curve->GetPointCount(), static_cast<int>(c.kept.size())) << c.anchor;
            for (size_t k = 0; k < c.kept.size(); ++k)
                EXPECT_EQ(curve->GetPoints()[3 * k], pts[3 * c.kept[k]]);
        });
        TearDown();
    }
    SetUp();
}

TEST_F(CurveEditingTest, ACurveLeftWithoutAnchorStaysUnchanged)
{
    // One segment; its two inner control points picked alone (mark 2) and
    // both anchors with their neighbours: nothing valid would stay.
    const std::vector<double> pts = {0, 0, 0, 1, 1, 0, 2, 1, 0, 3, 0, 0, 4, 1, 0, 5, 1, 0, 6, 0, 0};
    const int b = Add(MakeCurve(pts));
    // Seven control points have their anchors at 0, 3 and 6. All three are marked, so no anchor
    // would remain to hold a curve.
    MarkPoints(b, {0, 6, 3});
    ASSERT_TRUE(Run(kCmdDeletePoint));
    EXPECT_EQ(static_cast<const CCourbeBezier*>(Doc().GetEntity(b))->GetPointCount(), 7);
}

TEST_F(CurveEditingTest, SuppressInPointEditingDeletesTheMarkedPoints)
{
    const int p = Add(MakePolyline({0, 0, 0, 1, 0, 0, 2, 0, 0}));
    MarkPoints(p, {1});
    EXPECT_TRUE(Enabled(kCmdEditClear));
    // In point editing the general delete command acts on the marked vertices, so the polyline
    // itself survives and loses its middle vertex.
    ASSERT_TRUE(Run(kCmdEditClear));
    EXPECT_EQ(PolyPoints(Doc(), p), (std::vector<double>{0, 0, 0, 2, 0, 0}));
    EXPECT_FALSE(Enabled(kCmdEditClear));  // no mark left
    EXPECT_FALSE(Enabled(kCmdDeletePoint));
}

TEST_F(CurveEditingTest, AddingPointsInsertsMidpoints)
{
    const int p = Add(MakePolyline({0, 0, 0, 2, 0, 0, 4, 2, 0, 6, 2, 0}));
    // A point is added halfway to the next vertex after each marked one: (1, 0) after vertex 0 and
    // (3, 1) after vertex 1. Vertex 2 is not marked, so nothing is added between (4, 2) and (6,
    // 2).
    MarkPoints(p, {0, 1, 3});  // the last vertex adds nothing
    RunAndUndo(kCmdAddPoint, [&] {
        EXPECT_EQ(PolyPoints(Doc(), p),
                  (std::vector<double>{0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 1, 0, 4, 2, 0, 6, 2, 0}));
    });
    // A Bezier segment split at its middle keeps its shape.
    const int b = Add(MakeCurve({0, 0, 0, 0, 3, 0, 3, 3, 0, 3, 0, 0}));
    MarkPoints(b, {0});
    ASSERT_TRUE(Run(kCmdAddPoint));
    const auto* c = static_cast<const CCourbeBezier*>(Doc().GetEntity(b));
    ASSERT_EQ(c->GetPointCount(), 7);
    // Values 9 and 10 are the X and Y of the fourth point, the new anchor in the middle. At t =
    // 1/2 the weights are 1, 3, 3, 1 over 8, so X is (0 + 0 + 9 + 3) / 8 = 1.5 and Y is (0 + 9 + 9
    // + 0) / 8 = 2.25.
    EXPECT_DOUBLE_EQ(c->GetPoints()[9], 1.5);
    EXPECT_DOUBLE_EQ(c->GetPoints()[10], 2.25);
}

TEST_F(CurveEditingTest, SplittingAPolylineAndAGroupedCurve)
{
    const int p = Add(MakePolyline({0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0}));
    MarkPoints(p, {2});
    RunAndUndo(kCmdSplitObject, [&] {
        // The original is deleted and two new polylines take its place. Both contain the split
        // vertex (2, 0), as the end of one and the start of the other.
        EXPECT_TRUE(Doc().GetEntity(p)->IsDeleted());
        const std::vector<int> polys = LiveOfType(Doc(), kEntPolyligne);
        ASSERT_EQ(polys.size(), 2u);
        EXPECT_EQ(PolyPoints(Doc(), polys[0]), (std::vector<double>{0, 0, 0, 1, 0, 0, 2, 0, 0}));
        EXPECT_EQ(PolyPoints(Doc(), polys[1]), (std::vector<double>{2, 0, 0, 3, 0, 0, 4, 0, 0}));
    });
    // Two segments in a group, split at the middle anchor.
    const int b = Add(MakeCurve({0, 0, 0, 1, 1, 0, 2, 1, 0, 3, 0, 0, 4, 1, 0, 5, 1, 0, 6, 0, 0}));
    const int other = Add(MakePolyline({0, 5, 0, 1, 5, 0}));
    const int g = Group({b, other});
    MarkPoints(b, {3});
    RunAndUndo(kCmdSplitObject, [&] {
        const std::vector<int> curves = LiveOfType(Doc(), kEntCourbeBezier);
        ASSERT_EQ(curves.size(), 2u);
        const auto* grp = static_cast<const CGroupe*>(Doc().GetEntity(g));
        std::vector<int> members(grp->GetMembers(), grp->GetMembers() + grp->GetCount());
        // Sorted because the order of the members does not matter here. The other polyline was
        // added before the split and so has the lowest index. The index of the deleted curve must
        // be gone from the group.
        std::sort(members.begin(), members.end());
        EXPECT_EQ(members, (std::vector<int>{other, curves[0], curves[1]}));
    });
}

// ---- Fillet and chamfer ----

TEST_F(CurveEditingTest, RightAngleFilletAtAnInnerVertex)
{
    const int p = Add(MakePolyline({0, 0, 0, 10, 0, 0, 10, 10, 0}));
    Doc().m_interaction.filletVariant = kFillet;
    Doc().m_curveMemory.filletRadius = 2.0;
    const auto before = Drawing();
    // Returns 0 when the corner was made and -1 when it was refused. The call goes straight to the
    // document, without a command id.
    ASSERT_EQ(Doc().FilletPolylineVertex(p, 1), 0);
    // At a right angle the arc touches both sides at a distance equal to the radius. From the
    // corner (10, 0) with radius 2 that gives (8, 0) and (10, 2), with the centre at (8, 2). The
    // original polyline keeps the part before the corner and a new one holds the rest.
    ExpectNear(PolyPoints(Doc(), p), {0, 0, 0, 8, 0, 0});
    const std::vector<int> polys = LiveOfType(Doc(), kEntPolyligne);
    ASSERT_EQ(polys.size(), 2u);
    ExpectNear(PolyPoints(Doc(), polys[1]), {10, 2, 0, 10, 10, 0});
    const std::vector<int> arcs = LiveOfType(Doc(), kEntArcCercle);
    ASSERT_EQ(arcs.size(), 1u);
    const auto* arc = static_cast<const CArcCercle*>(Doc().GetEntity(arcs[0]));
    EXPECT_NEAR(arc->GetRadius(), 2.0, 1e-12);
    double s[3], e[3], c[3];
    arc->GetStartPoint(s);
    arc->GetEndPoint(e);
    arc->GetWorldCentre(c);
    EXPECT_NEAR(s[0], 8, 1e-9);
    EXPECT_NEAR(s[1], 0, 1e-9);
    EXPECT_NEAR(e[0], 10, 1e-9);
    EXPECT_NEAR(e[1], 2, 1e-9);
    EXPECT_NEAR(c[0], 8, 1e-9);
    EXPECT_NEAR(c[1], 2, 1e-9);
    const int g = Doc().m_interaction.lastCreatedIndex;
    ASSERT_EQ(Doc().GetEntity(g)->GetType(), kEntGroupe);
    // The two pieces and the arc are joined in a new group, which is the last entity created.
    EXPECT_EQ(static_cast<const CGroupe*>(Doc().GetEntity(g))->GetCount(), 3);
    ASSERT_TRUE(Run(kCmdEditUndo));
    EXPECT_EQ(Drawing(), before);
}

TEST_F(CurveEditingTest, FilletsAndChamfersThatCannotBeMadeChangeNothing)
{
    struct Case {
        const char* what;
        std::vector<double> pts;
        int variant;
        double size;
        int vertex;
    };
    // At a right angle a size of 2 needs 2 units on both sides of the corner, and the second and
    // fourth cases have a side of just 1. In the last case vertex 0 has a single segment, so there
    // is no corner to round.
    const Case cases[] = {
        {"collinear", {0, 0, 0, 5, 0, 0, 10, 0, 0}, kFillet, 1.0, 1},
        {"radius past the neighbour", {0, 0, 0, 10, 0, 0, 10, 1, 0}, kFillet, 2.0, 1},
        {"radius zero", {0, 0, 0, 10, 0, 0, 10, 10, 0}, kFillet, 0.0, 1},
        {"chamfer longer than its side", {0, 0, 0, 10, 0, 0, 10, 1, 0}, kChamfer, 2.0, 1},
        {"zero-length segment", {0, 0, 0, 10, 0, 0, 10, 0, 0, 10, 5, 0}, kChamfer, 1.0, 1},
        {"end of an open polyline", {0, 0, 0, 10, 0, 0, 10, 10, 0}, kFillet, 1.0, 0},
    };
    for (const Case& c : cases) {
        const int p = Add(MakePolyline(c.pts));
        Doc().m_interaction.filletVariant = c.variant;
        // Both sizes are set to the same value; the variant decides which of them is used.
        Doc().m_curveMemory.filletRadius = c.size;
        Doc().m_curveMemory.chamferSide = c.size;
        // Taken after the polyline is added, because the cases share one document and its entities
        // pile up.
        const auto before = Drawing();
        EXPECT_EQ(Doc().FilletPolylineVertex(p, c.vertex), -1) << c.what;
        EXPECT_EQ(Drawing(), before) << c.what;
        // A refused corner must not leave an empty undo step. This also relies on Add recording
        // none.
        EXPECT_FALSE(CanUndo()) << c.what;
    }
}

TEST_F(CurveEditingTest, ChamferAtTheStartOfAClosedPolylineKeepsItClosed)
{
    const int p = Add(testdoc::MakeSquare(0, 0, 10));
    Doc().m_interaction.filletVariant = kChamfer;
    Doc().m_curveMemory.chamferSide = 2.0;
    ASSERT_EQ(Doc().FilletPolylineVertex(p, 0), 0);
    // A closed polyline repeats its first point at the end. The corner (0, 0) is replaced by (0,
    // 2) and (2, 0), and the list starts and ends with (0, 2), so it stays closed. Unlike the
    // fillet above, the chamfer stays inside the same polyline.
    EXPECT_EQ(PolyPoints(Doc(), p),
              (std::vector<double>{0, 2, 0, 2, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0, 0, 2, 0}));
}

TEST_F(CurveEditingTest, FilletBetweenTheEndsOfTwoPolylines)
{
    // Two segments that would meet at (10, 0): the first stops short, the
    // second starts beyond the corner.
    const int a = Add(MakePolyline({0, 0, 0, 6, 0, 0}));
    const int b = Add(MakePolyline({10, 3, 0, 10, 10, 0}));
    Doc().m_interaction.filletVariant = kFillet;
    Doc().m_curveMemory.filletRadius = 1.0;
    EXPECT_EQ(Doc().FilletPolylineVertex(a, 1), -1);  // an end alone fails
    const auto before = Drawing();
    // Each end is moved to its tangent point, 1 unit from the corner (10, 0). The first polyline
    // is lengthened from 6 to 9, and the second now starts at Y = 1 instead of 3.
    ASSERT_EQ(Doc().FilletPolylineEnds(a, 1, b, 0), 0);
    ExpectNear(PolyPoints(Doc(), a), {0, 0, 0, 9, 0, 0});
    ExpectNear(PolyPoints(Doc(), b), {10, 1, 0, 10, 10, 0});
    EXPECT_EQ(LiveOfType(Doc(), kEntArcCercle).size(), 1u);
    ASSERT_TRUE(Run(kCmdEditUndo));
    EXPECT_EQ(Drawing(), before);
    // Both ends of one polyline: closed at the corner, opened at the fillet.
    // Its end segments (x = 0 and x + y = 10) would meet at (0, 10).
    const int u = Add(MakePolyline({0, 5, 0, 0, 0, 0, 10, 0, 0, 5, 5, 0}));
    // Both ends belong to the same polyline, so the two indices are equal and the vertices are its
    // first and last. It keeps its four points.
    ASSERT_EQ(Doc().FilletPolylineEnds(u, 0, u, 3), 0);
    const std::vector<double> pts = PolyPoints(Doc(), u);
    ASSERT_EQ(pts.size(), 12u);
    EXPECT_NEAR(pts[0], 0.0, 1e-12);  // T2 on the first segment, above its old end
    // The segments meet at 45 degrees, so the tangent points lie 1 / tan(22.5°), about 2.414, from
    // the corner (0, 10). The first point ends near Y = 7.586, between the old end at 5 and the
    // corner.
    EXPECT_GT(pts[1], 5.0);
    EXPECT_LT(pts[1], 10.0);
    EXPECT_NEAR(pts[9] + pts[10], 10.0, 1e-9);  // T1 on the last segment, past its old end
    EXPECT_LT(pts[9], 5.0);
}

// ---- Intersection and incision ----

TEST_F(CurveEditingTest, IncisionOfACrossingPair)
{
    struct Case {
        int mode;
        size_t pieces;
    };
    // Mode 0 cuts both lines and leaves 2 + 2 pieces. Modes 1 and 2 each cut one of the pair and
    // leave the other whole, so 2 + 1.
    for (const Case& c : {Case{0, 4}, Case{1, 3}, Case{2, 3}}) {
        SetUp();
        const int h = Add(MakePolyline({0, 0, 0, 10, 0, 0}));
        Add(MakePolyline({5, -5, 0, 5, 5, 0}));
        // One line is selected and the other is not, because the command works between the
        // selected and the unselected entities.
        Select({h});
        Script s;
        // The mode buttons have consecutive ids, so adding the mode to the first id picks the
        // button.
        s.OnDialog(kIddIncision).Check(CDlgIncision::kIdMode + c.mode).Press(ui::IDOK);
        RunAndUndo(kCmdIncision, [&] {
            ASSERT_TRUE(s.Done()) << s.Report();
            EXPECT_EQ(LiveCount(), static_cast<int>(c.pieces)) << c.mode;
            // The chosen mode is kept in the document's curve memory after the dialog closes.
            EXPECT_EQ(Doc().m_curveMemory.incisionMode, c.mode);
        });
        TearDown();
    }
    SetUp();
}

TEST_F(CurveEditingTest, ACircleCrossedByALineGivesTwoArcs)
{
    const int circle = Add(MakeCircle(0, 0, 5));
    const int line = Add(MakePolyline({-10, 0, 0, 10, 0, 0}));
    Select({line});
    Script s;
    s.OnDialog(kIddIncision).Check(CDlgIncision::kIdMode).Press(ui::IDOK);
    RunAndUndo(kCmdIncision, [&] {
        EXPECT_TRUE(Doc().GetEntity(circle)->IsDeleted());
        EXPECT_TRUE(Doc().GetEntity(line)->IsDeleted());
        const std::vector<int> arcs = LiveOfType(Doc(), kEntArcCercle);
        ASSERT_EQ(arcs.size(), 2u);
        double sweep = 0.0;
        for (int a : arcs) {
            const auto* arc = static_cast<const CArcCercle*>(Doc().GetEntity(a));
            sweep += arc->GetEndAngle() - arc->GetStartAngle();
        }
        EXPECT_NEAR(sweep, 360.0, 1e-6);
        // The line crosses the circle at X = -5 and X = 5, so it falls into three pieces while the
        // circle falls into two arcs. Together the arcs must still cover 360 degrees.
        EXPECT_EQ(LiveOfType(Doc(), kEntPolyligne).size(), 3u);
    });
}

TEST_F(CurveEditingTest, HiddenLockedAndTouchingCurvesAreNotCut)
{
    const int h = Add(MakePolyline({0, 0, 0, 10, 0, 0}));
    const int locked = Add(MakePolyline({2, -5, 0, 2, 5, 0}));
    const int hidden = Add(MakePolyline({4, -5, 0, 4, 5, 0}));
    const int layerHidden = Add(MakePolyline({6, -5, 0, 6, 5, 0}));
    const int touching = Add(MakePolyline({10, 0, 0, 10, 5, 0}));  // at the end of h
    Doc().GetEntity(locked)->Lock();
    Doc().GetEntity(hidden)->Hide();
    // The entity itself stays visible. Hiding its layer must be enough to leave it out of the
    // cutting.
    Doc().GetEntity(layerHidden)->SetLayer(1);
    Doc().SetLayerVisible(1, false);
    Select({h});
    Script s;
    s.OnDialog(kIddIncision).Check(CDlgIncision::kIdMode).Press(ui::IDOK);
    // Taken after the locking and hiding, so the comparison shows what the command did and not
    // this preparation.
    const auto before = Drawing();
    ASSERT_TRUE(Run(kCmdIncision));
    // Nothing crossed h where a cut could be made; the touching line is
    // cut nowhere either (h only touches its end).
    EXPECT_EQ(Drawing(), before);
    (void)touching;
}

TEST_F(CurveEditingTest, IncisionNeedsSelectedAndUnselectedEntities)
{
    const int a = Add(MakePolyline({0, 0, 0, 10, 0, 0}));
    EXPECT_FALSE(Enabled(kCmdIncision));
    // The command is disabled, but sending it by id still runs it. It then reports the problem by
    // message instead of opening its dialog.
    ASSERT_TRUE(Run(kCmdIncision));
    Select({a});
    ASSERT_TRUE(Run(kCmdIncision));  // no dialog: the script has none to answer
    // The order follows the two runs: first nothing was selected, then the one entity was selected
    // and no unselected one was left to cut it with.
    EXPECT_EQ(messages.ids, (std::vector<int>{247, 248}));
    EXPECT_EQ(CCaoDoc::LoadText(247), "Aucune entité selectionnée");
    EXPECT_EQ(CCaoDoc::LoadText(248), "Aucune entité non selectionnée");
    EXPECT_FALSE(CanUndo());
}

TEST_F(CurveEditingTest, IntersectionMarksEachCrossingOnce)
{
    const int h = Add(MakePolyline({0, 0, 0, 10, 0, 0}));
    Add(MakePolyline({5, -5, 0, 5, 5, 0}));
    // This line passes through (5, 0), where the vertical line above also crosses. Three crossings
    // on the selected line must therefore give two points, at 5 and 8.
    Add(MakePolyline({0, -5, 0, 10, 5, 0}));  // through the same crossing
    Add(MakePolyline({8, -5, 0, 8, 5, 0}));
    Select({h});
    RunAndUndo(kCmdIntersection, [&] {
        const std::vector<int> points = LiveOfType(Doc(), kEntPoint);
        ASSERT_EQ(points.size(), 2u);
        EXPECT_NEAR(static_cast<const CPointCao*>(Doc().GetEntity(points[0]))->GetPosition()[0], 5.0, 1e-9);
        EXPECT_NEAR(static_cast<const CPointCao*>(Doc().GetEntity(points[1]))->GetPosition()[0], 8.0, 1e-9);
        // The command leaves nothing selected.
        EXPECT_EQ(Doc().m_selectedCount, 0);
    });
}

TEST(CutPoints, MergedInOrderWithoutNearDuplicates)
{
    CListeIntersections a, b;
    a.AppendPoint(5, 0, 0, 5);
    a.AppendPoint(1, 0, 0, 1);
    // The last argument is the parameter along the curve. The two values differ by 0.001, less
    // than the step of 0.0025 passed below, so they count as one cut.
    b.AppendPoint(5.001, 0, 0, 5.001);  // within the step of the first
    b.AppendPoint(3, 0, 0, 3);
    const auto merged = editing::MergeCutPoints({&a, &b}, 0.0025);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].t, 1);
    EXPECT_EQ(merged[1].t, 3);
    // The result is sorted by parameter across both lists, and of the two near values the one from
    // the first list is kept.
    EXPECT_EQ(merged[2].t, 5);
}

// ---- Conversions ----

TEST_F(CurveEditingTest, AFullCircleBecomesACurveOfSixSegments)
{
    const int circle = Add(MakeCircle(0, 0, 5));
    const int text = Add(std::make_unique<CTexte>());
    Select({text});
    // Text alone cannot be converted, so the command is disabled. Adding the circle enables it,
    // and the text is then left as it was.
    EXPECT_FALSE(Enabled(kCmdConvertToCurves));
    Select({circle, text});
    EXPECT_TRUE(Enabled(kCmdConvertToCurves));
    RunAndUndo(kCmdConvertToCurves, [&] {
        EXPECT_TRUE(Doc().GetEntity(circle)->IsDeleted());
        EXPECT_FALSE(Doc().GetEntity(text)->IsDeleted());
        const std::vector<int> curves = LiveOfType(Doc(), kEntCourbeBezier);
        ASSERT_EQ(curves.size(), 1u);
        // Six segments of three points each, plus the closing anchor: 6 * 3 + 1 = 19.
        EXPECT_EQ(static_cast<const CCourbeBezier*>(Doc().GetEntity(curves[0]))->GetPointCount(), 19);
    });
}

TEST_F(CurveEditingTest, ACurveBecomesAPolylineInItsGroup)
{
    const int b = Add(MakeCurve({0, 0, 0, 0, 10, 0, 10, 10, 0, 10, 0, 0}));
    const int other = Add(MakePolyline({0, 20, 0, 1, 20, 0}));
    const int g = Group({b, other});
    // A colour is set first so that the new polyline can be shown to have taken it over from the
    // curve.
    Doc().GetEntity(b)->SetColour(4);
    // The group is selected, not the curve, so the conversion has to reach the members inside it.
    Select({g});
    RunAndUndo(kCmdConvertToPolylines, [&] {
        const std::vector<int> polys = LiveOfType(Doc(), kEntPolyligne);
        ASSERT_EQ(polys.size(), 2u);
        // The other member was already a polyline and has the lower index, so the second entry is
        // the one made from the curve.
        const CEntite* made = Doc().GetEntity(polys[1]);
        EXPECT_EQ(made->GetColour(), 4);
        EXPECT_EQ(made->GetGroupIndex(), g);
        // The bend is followed by many short segments; joining the four control points would give
        // far fewer points than this.
        EXPECT_GT(static_cast<const CPolyligne*>(made)->GetPointCount(), 10);
    });
}

// ---- Small dialogs ----

TEST(SmallDialogs, RangesAndLengthsAreChecked)
{
    ui::testing::EnsureApplication();
    {
        CDlgConge dlg;
        Script s;
        // The first OK is refused with one message and leaves the dialog open, so the same script
        // can correct the value. Zero is accepted as a radius here, although FilletPolylineVertex
        // refuses to make a fillet with it.
        s.OnDialog(kIddConge).Set(CDlgConge::kIdRadius, "10001").Press(ui::IDOK).Set(CDlgConge::kIdRadius, "0").Press(ui::IDOK);
        // Starts at a value other than 0, so that the final 0 must have come from the edit.
        dlg.radius = 5;
        EXPECT_EQ(dlg.DoModal(), ui::IDOK);
        EXPECT_TRUE(s.Done()) << s.Report();
        EXPECT_EQ(s.Messages().size(), 1u);
        EXPECT_EQ(dlg.radius, 0.0);
    }
    {
        CDlgPolygone dlg;
        Script s;
        // Two sides are refused with one message, and three, the fewest a polygon can have, are
        // accepted.
        s.OnDialog(kIddPolygone).Set(CDlgPolygone::kIdSides, "2").Press(ui::IDOK).Set(CDlgPolygone::kIdSides, "3").Press(ui::IDOK);
        EXPECT_EQ(dlg.DoModal(), ui::IDOK);
        EXPECT_EQ(s.Messages().size(), 1u);
        EXPECT_EQ(dlg.sides, 3);
    }
    for (int which : {0, 1}) {
        CDlgAngle angle;
        CDlgRevolution revolution;
        // The two dialogs are different classes, so one branch is cast to the base class to give
        // the conditional a common type. The result still refers to the original object.
        ui::Dialog& dlg = which == 0 ? static_cast<ui::Dialog&>(angle) : revolution;
        Script s;
        // The same script serves both dialogs, so the revolution dialog has to use the same
        // control id for its angle.
        s.OnDialog(dlg.Id()).Set(CDlgAngle::kIdAngle, "-360").Press(ui::IDOK);
        EXPECT_EQ(dlg.DoModal(), ui::IDOK);
        EXPECT_TRUE(s.Messages().empty());
        EXPECT_EQ(which == 0 ? angle.angle : revolution.angle, -360.0);
    }
    {
        CDlgSaisieTexte dlg;
        Script s;
        // A text of 79 characters must come through whole.
        s.OnDialog(kIddSaisieTexte).Set(CDlgSaisieTexte::kIdText, std::string(79, 'a')).Press(ui::IDOK);
        EXPECT_EQ(dlg.DoModal(), ui::IDOK);
        EXPECT_EQ(dlg.text.size(), 79u);
    }
    {
        CDlgOrientationProfil dlg;
        Script s;
        s.OnDialog(kIddOrientationProfil).Press(kOrientationNo);
        // The button closes the dialog at once, and its own id is what DoModal returns.
        EXPECT_EQ(dlg.DoModal(), kOrientationNo);
    }
}

}  // namespace
