// The editing commands sent by id to the editor's document: transformations
// in place and as copies, follow object, weld, groups, delete and edge
// extraction; each use is one undo step that undo takes back exactly.
#include "EditingTestSupport.h"

#include "editor/entities/CourbeBezier.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/SurfaceBezier.h"
#include "editor/entities/SurfacePlane.h"
#include "editor/entities/Texte.h"

#include <cmath>
#include <filesystem>
#include <functional>

using namespace edittest;
using testdoc::MakePolyline;
namespace fs = std::filesystem;

namespace {

using ui::testing::Script;

// Gives the flat x, y, z array of a polyline, a Bezier curve or a point, trying them in that
// order. The last cast is unchecked, so the index must name one of these three kinds; a group,
// text or surface must not be passed.
const double* Points(CCaoDoc& d, int i)
{
    const CEntite* e = d.GetEntity(i);
    if (const auto* p = dynamic_cast<const CPolyligne*>(e))
        return p->GetPoints();
    if (const auto* b = dynamic_cast<const CCourbeBezier*>(e))
        return b->GetPoints();
    // A point has one position, so the result holds three values and no second point may be read
    // from it.
    return static_cast<const CPointCao*>(e)->GetPosition();
}

// Counts points, not doubles: the last point of an entity starts at 3 * (count - 1) in the array
// that Points returns. Takes polylines and Bezier curves; unlike Points it has no branch for a
// single point.
int PointCount(CCaoDoc& d, int i)
{
    const CEntite* e = d.GetEntity(i);
    if (const auto* p = dynamic_cast<const CPolyligne*>(e))
        return p->GetPointCount();
    return static_cast<const CCourbeBezier*>(e)->GetPointCount();
}

// Compares one point within 1e-9 and goes on after a mismatch. The loop that runs once makes the
// three checks a single statement, so the macro can stand under an if without braces. The argument
// p is evaluated three times and should have no side effects.
#define EXPECT_POINT(p, x, y, z)                \
    do {                                        \
        EXPECT_NEAR((p)[0], (x), 1e-9);         \
        EXPECT_NEAR((p)[1], (y), 1e-9);         \
        EXPECT_NEAR((p)[2], (z), 1e-9);         \
    } while (0)

std::unique_ptr<CPointCao> MakePoint(double x, double y, double z = 0.0)
{
    auto p = std::make_unique<CPointCao>();
    const double xyz[3] = {x, y, z};
    p->SetPosition(xyz);
    return p;
}

// Makes an arched patch of 4 by 4 control points: x runs 0 to 30 with u, y runs 20 to 50 with v,
// and the two middle rows are raised to z = 3.
std::unique_ptr<CSurfaceBezier> MakeBezierSurface()
{
    std::vector<double> grid;
    // The v loop is the inner one, so the 16 points are written row by row for each u, as 48
    // doubles in all.
    for (int u = 0; u < 4; ++u)
        for (int v = 0; v < 4; ++v) {
            grid.push_back(10.0 * u);
            grid.push_back(20.0 + 10.0 * v);
            grid.push_back(u == 1 || u == 2 ? 3.0 : 0.0);
        }
    auto s = std::make_unique<CSurfaceBezier>();
    s->SetControlGrid(4, 4, grid.data());
    return s;
}

// Makes a flat surface trimmed by two closed loops, so that edge extraction has more than one
// contour to return for a single entity.
std::unique_ptr<CSurfacePlane> MakePlaneWithTwoLoops()
{
    auto s = std::make_unique<CSurfacePlane>();
    // Four corners of a rectangle, x from 50 to 90 and y from 0 to 40, listed with y changing
    // first: (50, 0), (50, 40), (90, 0), (90, 40).
    const double corners[12] = {50, 0, 0, 50, 40, 0, 90, 0, 0, 90, 40, 0};
    s->SetCorners(corners);
    // With both parameters running from 0 to 1, the loops below are given as fractions of the
    // rectangle; the parameter point (0, 0) falls on the corner (50, 0, 0).
    const double range[4] = {0, 1, 0, 1};
    s->SetParameterRange(range);
    TrimPolyline loops[2];
    // Loops are pairs of parameters and close by repeating their first point, which is why the
    // square counts 5 points and the inner triangle 4.
    const double outer[] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
    const double inner[] = {0.4, 0.4, 0.6, 0.4, 0.6, 0.6, 0.4, 0.4};
    loops[0].SetPoints(5, outer);
    loops[1].SetPoints(4, inner);
    s->SetTrimLoops(2, loops);
    return s;
}

// Queues the answers for the translation dialog before the command runs; the script plays them
// when the dialog opens. Values are passed as text, as a user would type them.
Script::DialogStep& TranslationDialog(Script& s, const char* dx, const char* dy, const char* dz, bool copy,
                                      const char* copies = "1")
{
    return s.OnDialog(kIddTranslation)
        .Set(CDlgTranslation::kIdDeltaX, dx)
        .Set(CDlgTranslation::kIdDeltaY, dy)
        .Set(CDlgTranslation::kIdDeltaZ, dz)
        .Set(CDlgTranslation::kIdCopies, copies)
        .Check(CDlgTranslation::kIdCopy, copy ? 1 : 0)
        .Press(ui::IDOK);
}

// Queues the answers for the rotation dialog. The number of copies is typed even when copy is off,
// and the in-place case passes 1.
Script::DialogStep& RotationDialog(Script& s, const char* angle, bool copy, const char* copies)
{
    return s.OnDialog(kIddRotation)
        .Set(CDlgRotation::kIdAngle, angle)
        .Check(CDlgRotation::kIdCopy, copy ? 1 : 0)
        .Set(CDlgRotation::kIdCopies, copies)
        .Press(ui::IDOK);
}

// ---- Translation ----

TEST_F(EditingTest, TranslationBelowTheNumericZeroTakesNoStepAndKeepsNothing)
{
    const int a = Add(MakePolyline({0, 0, 0, 10, 0, 0}));
    Select({a});
    Script s;
    // The z value is 1e-11, typed with a decimal comma. It is not exactly zero, so the case covers
    // the tolerance rather than a plain comparison with 0.
    TranslationDialog(s, "0", "0", "0,00000000001", false);
    // The command still counts as handled although it changes nothing; the missing undo step is
    // what shows that the move was dropped.
    EXPECT_TRUE(Run(kCmdTranslation));
    EXPECT_TRUE(s.Done()) << s.Report();
    EXPECT_FALSE(CanUndo());
    // The rejected value must not be remembered either, otherwise the next dialog would start from
    // it.
    EXPECT_EQ(Doc().m_memory.translation[2], 0.0);
    EXPECT_POINT(Points(Doc(), a), 0, 0, 0);
}

// Copy number k is placed at k times the delta from the source, not from a moved source: with the
// delta (5, 2, 1), copy 2 starts at (10, 4, 2).
TEST_F(EditingTest, TranslationCopiesLieAtOneTwoAndThreeTimesTheDelta)
{
    const int a = Add(MakePolyline({0, 0, 0, 10, 0, 0}));
    Select({a});
    Script s;
    TranslationDialog(s, "5", "2", "1", true, "3");
    ASSERT_TRUE(Run(kCmdTranslation));
    ASSERT_TRUE(s.Done()) << s.Report();
    ASSERT_EQ(Doc().GetEntityCount(), 4);
    // The source has index 0 and the copies are appended after it, so k serves both as the entity
    // index and as the multiple of the delta.
    for (int k = 1; k <= 3; ++k) {
        EXPECT_POINT(Points(Doc(), k), 5.0 * k, 2.0 * k, 1.0 * k);
        EXPECT_EQ(Doc().GetEntity(k)->GetSelectionState(), 0) << k;
    }
    EXPECT_POINT(Points(Doc(), a), 0, 0, 0);
    // The selection stays on the source when copies are made, so a following command would act on
    // the source again.
    EXPECT_EQ(Doc().GetEntity(a)->GetSelectionState(), 1);
    EXPECT_EQ(Doc().m_memory.copyCount, 3);
    Doc().OnEditUndo();  // one step for the three copies
    EXPECT_EQ(LiveCount(), 1);
    EXPECT_FALSE(CanUndo());
}

// ---- Scale ----

TEST_F(EditingTest, ScaleKeepsTheAnchorAndScalesZFromZero)
{
    // The factors are the texts typed into the dialog, and expected holds the two points one after
    // the other.
    struct Case {
        const char* name;
        const char* x;
        const char* y;
        const char* z;
        double expected[6];  // the two points after
    };
    // The box spans x 10 to 30 with its centre at 20, so doubling x gives 20 - 2 * 10 = 0 and 20 +
    // 2 * 10 = 40. In z the fixed level is 0 and not the middle of the box: 1 and 3 become 2 and
    // 6, where scaling about the middle would give 0 and 4.
    const Case cases[] = {
        {"x doubled about the box centre", "2", "1", "1", {0, 5, 1, 40, 5, 3}},
        {"z doubled from z = 0", "1", "1", "2", {10, 5, 2, 30, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarting the fixture inside the loop gives each case its own document, so entity
        // indices begin at 0 again and no undo step or remembered dialog value carries over.
        TearDown();
        SetUp();
        const int a = Add(MakePolyline({10, 5, 1, 30, 5, 3}));
        // Anchor 4 is the centre of the selection's box, here x = 20 and y = 5. Since y equals the
        // centre, it would not reveal a wrong y factor.
        Doc().m_anchor = 4;
        Select({a});
        Script s;
        s.OnDialog(kIddEchelle)
            .Set(CDlgEchelle::kIdScaleX, c.x)
            .Set(CDlgEchelle::kIdScaleY, c.y)
            .Set(CDlgEchelle::kIdScaleZ, c.z)
            .Press(ui::IDOK);
        ASSERT_TRUE(Run(kCmdScale));
        ASSERT_TRUE(s.Done()) << s.Report();
        EXPECT_POINT(Points(Doc(), a), c.expected[0], c.expected[1], c.expected[2]);
        EXPECT_POINT(Points(Doc(), a) + 3, c.expected[3], c.expected[4], c.expected[5]);
    }
}

// The three remembered factors differ on purpose. With proportions kept, the first one, 2, is
// applied to all axes, so (10, 10, 1) becomes (20, 20, 2) about the anchor (0, 0).
TEST_F(EditingTest, KeepProportionsScalesEveryAxisByTheFirstFactor)
{
    const int a = Add(MakePolyline({0, 0, 1, 10, 10, 1}));
    Doc().m_anchor = 6;  // bottom left: (0, 0)
    Doc().m_memory.scale[0] = 2;
    Doc().m_memory.scale[1] = 3;
    Doc().m_memory.scale[2] = 4;
    Doc().m_memory.keepProportions = 1;
    Select({a});
    Script s;
    // The dialog is accepted untouched, so the command works with the values set in the document's
    // memory above.
    s.OnDialog(kIddEchelle).Press(ui::IDOK);
    ASSERT_TRUE(Run(kCmdScale));
    ASSERT_TRUE(s.Done()) << s.Report();
    EXPECT_POINT(Points(Doc(), a) + 3, 20, 20, 2);
    // The other two factors are overwritten in memory as well, so the remembered values agree with
    // what was applied.
    EXPECT_EQ(Doc().m_memory.scale[1], 2.0);
    EXPECT_EQ(Doc().m_memory.scale[2], 2.0);
}

// ---- Symmetry ----

TEST_F(EditingTest, HorizontalSymmetryAboutTheLeftEdge)
{
    const int a = Add(MakePolyline({10, 0, 0, 30, 5, 0}));
    // Anchor 0 lies on the left edge of the box, x = 10. Mirroring there turns x into 20 - x, so
    // 10 stays in place and 30 becomes -10, while y is kept.
    Doc().m_anchor = 0;
    Select({a});
    Script s;
    s.OnDialog(kIddSymetrie).Check(CDlgSymetrie::kIdType).Check(CDlgSymetrie::kIdHorizontal).Press(ui::IDOK);
    ASSERT_TRUE(Run(kCmdSymmetry));
    ASSERT_TRUE(s.Done()) << s.Report();
    EXPECT_POINT(Points(Doc(), a), 10, 0, 0);
    EXPECT_POINT(Points(Doc(), a) + 3, -10, 5, 0);
}

// Each checked symmetry makes its own copy from the unchanged source; they are not chained. About
// the centre (20, 2.5), x becomes 40 - x and y becomes 5 - y, and the third copy has both changes.
TEST_F(EditingTest, ThreeStandardSymmetriesWithDuplicationMakeThreeCopiesInOneStep)
{
    const int a = Add(MakePolyline({10, 0, 0, 30, 5, 0}));
    Doc().m_anchor = 4;  // centre (20, 2.5)
    Select({a});
    Script s;
    s.OnDialog(kIddSymetrie)
        .Check(CDlgSymetrie::kIdType)
        .Check(CDlgSymetrie::kIdCopy)
        .Check(CDlgSymetrie::kIdHorizontal)
        .Check(CDlgSymetrie::kIdVertical)
        .Check(CDlgSymetrie::kIdOrigin)
        .Press(ui::IDOK);
    ASSERT_TRUE(Run(kCmdSymmetry));
    ASSERT_TRUE(s.Done()) << s.Report();
    // The copies follow the source in a fixed order, horizontal, vertical, then centre, and the
    // checks below rely on it.
    ASSERT_EQ(Doc().GetEntityCount(), 4);
    EXPECT_POINT(Points(Doc(), 1), 30, 0, 0);   // horizontal
    EXPECT_POINT(Points(Doc(), 2), 10, 5, 0);   // vertical
    EXPECT_POINT(Points(Doc(), 3), 30, 5, 0);   // about the centre
    EXPECT_POINT(Points(Doc(), a), 10, 0, 0);
    Doc().OnEditUndo();
    EXPECT_EQ(LiveCount(), 1);
    EXPECT_FALSE(CanUndo());
}

// These two kinds of symmetry run in two stages. The command takes the dialog's answer and puts
// the view in a picking mode; the geometry changes when ApplySymmetry is called with the picked
// values in memory.
TEST_F(EditingTest, SymmetryAboutAPickedAxisOrPlane)
{
    struct Case {
        const char* name;
        unsigned radio;
        double direction[3];
        double expected[6];  // the two points after
    };
    // The diagonal swaps the offsets from (10, 0): the point (20, 0) is 10 along x, so it lands 10
    // along y at (10, 10) and keeps its z. The plane's normal has length 3, so z = 2 gives -2 only
    // if the direction is normalised.
    const Case cases[] = {
        {"the diagonal through (10, 0)", CDlgSymetrie::kIdType + 1, {1, 1, 0}, {10, 0, 2, 10, 10, 2}},
        {"the plane z = 0", CDlgSymetrie::kIdType + 2, {0, 0, 3}, {10, 0, -2, 20, 0, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const int a = Add(MakePolyline({10, 0, 2, 20, 0, 2}));
        Select({a});
        Script s;
        s.OnDialog(kIddSymetrie).Check(c.radio).Press(ui::IDOK);
        ASSERT_TRUE(Run(kCmdSymmetry));
        ASSERT_TRUE(s.Done()) << s.Report();
        // Until the picks are made the command has only changed the interaction mode; the test
        // then plays the part of the view.
        EXPECT_EQ(Doc().m_interaction.mode, kModeSurfaceEditTool);
        EXPECT_EQ(Doc().m_interaction.surfaceToolVariant, 503);
        // What the view stores after the picks; its direction need not be unit.
        Doc().m_memory.symmetryCentre[0] = 10;
        Doc().m_memory.symmetryCentre[1] = 0;
        std::copy(c.direction, c.direction + 3, Doc().m_memory.symmetryAxis);
        EXPECT_EQ(Doc().ApplySymmetry(), 0);
        EXPECT_POINT(Points(Doc(), a), c.expected[0], c.expected[1], c.expected[2]);
        EXPECT_POINT(Points(Doc(), a) + 3, c.expected[3], c.expected[4], c.expected[5]);
    }
}

// ---- Rotation ----

TEST_F(EditingTest, RotationOfNinetyDegreesWithFourDuplications)
{
    const int a = Add(MakePolyline({10, 0, 0, 20, 0, 0}));
    Doc().m_anchor = 3;  // left middle: (10, 0)
    Select({a});
    Script s;
    RotationDialog(s, "90", true, "4");
    ASSERT_TRUE(Run(kCmdRotation));
    ASSERT_TRUE(s.Done()) << s.Report();
    ASSERT_EQ(Doc().GetEntityCount(), 5);
    // The end point starts 10 to the right of the anchor (10, 0) and goes round it: above, left,
    // below, then back to (20, 0). The first point is the anchor itself and must not move.
    const double ends[4][2] = {{10, 10}, {0, 0}, {10, -10}, {20, 0}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_POINT(Points(Doc(), k + 1), 10, 0, 0);
        EXPECT_POINT(Points(Doc(), k + 1) + 3, ends[k][0], ends[k][1], 0);
    }
}

// In a circular translation only the anchor travels round the centre and the copy is shifted by
// the same amount. The anchor (10, 0) turned by 90 degrees about the origin is (0, 10), a shift of
// (-10, 10), so the line stays horizontal and goes from (0, 10) to (10, 10).
TEST_F(EditingTest, CircularTranslationMovesCopiesWithoutTurningThem)
{
    const int a = Add(MakePolyline({10, 0, 0, 20, 0, 0}));
    Doc().m_anchor = 3;
    Doc().m_3D = 0;
    Select({a});
    Script s;
    s.OnDialog(kIddRotation)
        .Set(CDlgRotation::kIdAngle, "90")
        .Check(CDlgRotation::kIdShowCentre)
        .Check(CDlgRotation::kIdCircular)
        .Check(CDlgRotation::kIdCopy)
        .Set(CDlgRotation::kIdCopies, "2")
        .Press(ui::IDOK);
    ASSERT_TRUE(Run(kCmdRotation));
    ASSERT_TRUE(s.Done()) << s.Report();
    // The view now asks for the centre.
    EXPECT_EQ(Doc().m_interaction.mode, kModeSurfaceEditTool);
    EXPECT_EQ(Doc().m_interaction.surfaceToolVariant, kSurfaceToolRotation);
    EXPECT_EQ(ModePromptId(Doc().m_interaction, Doc().m_3D), 116);
    // With the centre still to be picked, accepting the dialog creates no copies yet;
    // ApplyRotation makes them.
    EXPECT_EQ(Doc().GetEntityCount(), 1);
    // The centre it picked, the origin; an axis too short to use is taken as Z.
    const double centre[3] = {0, 0, 0}, axis[3] = {0, 0, 1e-12};
    std::copy(centre, centre + 3, Doc().m_memory.rotationCentre);
    std::copy(axis, axis + 3, Doc().m_memory.rotationAxis);
    EXPECT_EQ(Doc().ApplyRotation(), 0);
    ASSERT_EQ(Doc().GetEntityCount(), 3);
    EXPECT_POINT(Points(Doc(), 1), 0, 10, 0);
    EXPECT_POINT(Points(Doc(), 1) + 3, 10, 10, 0);
    // At 180 degrees the anchor reaches (-10, 0), a shift of (-20, 0) from the source, which
    // brings the end point from (20, 0) to (0, 0).
    EXPECT_POINT(Points(Doc(), 2), -10, 0, 0);
    EXPECT_POINT(Points(Doc(), 2) + 3, 0, 0, 0);
}

// ---- Alignment ----

TEST_F(EditingTest, LeftAlignmentMovesAGroupAsOneBox)
{
    const int a = Add(MakePolyline({10, 0, 0, 20, 0, 0}));
    const int b = Add(MakePolyline({30, 5, 0, 40, 5, 0}));
    const int c = Add(MakePolyline({0, 10, 0, 5, 10, 0}));
    const int g = Group({a, b});
    Select({g});
    // Alignment needs at least two selected entities, and the members of a group do not count
    // towards that.
    EXPECT_FALSE(Enabled(kCmdAlignment));  // one group is one selected entity
    Select({g, c});
    EXPECT_TRUE(Enabled(kCmdAlignment));
    Script s;
    s.OnDialog(kIddAlignement).Check(CDlgAlignement::kIdHorizontal).Press(ui::IDOK);
    ASSERT_TRUE(Run(kCmdAlignment));
    ASSERT_TRUE(s.Done()) << s.Report();
    EXPECT_POINT(Points(Doc(), a), 0, 0, 0);
    EXPECT_POINT(Points(Doc(), b), 20, 5, 0);
    EXPECT_POINT(Points(Doc(), c), 0, 10, 0);
    EXPECT_DOUBLE_EQ(Doc().GetEntity(g)->GetExtents()[0], 0.0);  // the group's box followed
    EXPECT_DOUBLE_EQ(Doc().GetEntity(g)->GetExtents()[1], 30.0);
    // The memory keeps the number of the chosen radio button, 0 for the first, and -1 for a
    // direction in which nothing was chosen.
    EXPECT_EQ(Doc().m_memory.alignHorizontal, 0);
    EXPECT_EQ(Doc().m_memory.alignVertical, -1);
}

// ---- Follow object ----

TEST_F(EditingTest, FollowObjectLaysTheSelectionAlongTheGuide)
{
    struct Case {
        const char* name;
        int direction;
        double start[2], end[2], point[2];
    };
    const Case cases[] = {
        {"picked near its first point", 1, {0, 50}, {200, 50}, {100, 70}},
        {"picked near its last point", -1, {200, 50}, {0, 50}, {100, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const int line = Add(MakePolyline({0, 0, 0, 100, 0, 0}));
        const int point = Add(MakePoint(50, 10, 7));
        // Closer than the numeric zero, the first two guide points are one.
        const int guide = Add(MakePolyline({0, 50, 0, 1e-12, 50, 0, 200, 50, 0}));
        // Set to 2D, where the result is flat; the point is given z = 7 so that the reset to 0 can
        // be seen.
        Doc().m_3D = 0;
        Select({line, point});
        Script s;
        s.OnDialog(kIddDeformation).Check(CDlgDeformation::kIdMethod).Press(ui::IDOK);
        ASSERT_TRUE(Run(kCmdFollowObject));
        ASSERT_TRUE(s.Done()) << s.Report();
        EXPECT_EQ(Doc().m_interaction.mode, kModeSurfaceEditTool);
        EXPECT_EQ(ModePromptId(Doc().m_interaction, Doc().m_3D), 124);
        // The view picked the guide and calls the worker.
        ASSERT_EQ(Doc().FollowCurve(guide, c.direction), 0);
        // Three sources remain as deleted entities, followed by the new line, the new point and
        // the group that holds them, which makes six.
        ASSERT_EQ(Doc().GetEntityCount(), 6);
        const int newLine = 3, newPoint = 4, group = 5;
        const double* p = Points(Doc(), newLine);
        EXPECT_POINT(p, c.start[0], c.start[1], 0);
        // The end is found through the point count because the mapping may insert points along a
        // segment, so the second point need not be the end.
        EXPECT_POINT(p + 3 * (PointCount(Doc(), newLine) - 1), c.end[0], c.end[1], 0);
        EXPECT_POINT(Points(Doc(), newPoint), c.point[0], c.point[1], 0);  // z = 0 in 2D
        EXPECT_TRUE(Doc().GetEntity(line)->IsDeleted());
        EXPECT_TRUE(Doc().GetEntity(point)->IsDeleted());
        EXPECT_EQ(Doc().GetEntity(newLine)->GetGroupIndex(), group);
        // The new group is what ends up selected, in place of the deleted sources.
        EXPECT_EQ(Doc().GetEntity(group)->GetSelectionState(), 1);
        EXPECT_EQ(testdoc::GroupDisagreements(Doc()), "");
    }
}

// The mapping divides by the selection's width, by its height too when there are two guides, and
// needs a guide with length. Without one of these the call returns -1 before anything is added to
// the drawing.
TEST_F(EditingTest, FollowObjectWithoutAMappingChangesNothing)
{
    struct Case {
        const char* name;
        std::vector<double> selected;  // one polyline
        std::vector<double> guide;
        std::vector<double> guide2;    // empty: one guide
    };
    const Case cases[] = {
        {"selection without width", {5, 0, 0, 5, 10, 0}, {0, 50, 0, 200, 50, 0}, {}},
        {"guide of one point", {0, 0, 0, 10, 0, 0}, {0, 50, 0, 1e-11, 50, 0}, {}},
        {"two guides, selection without height", {0, 0, 0, 10, 0, 0}, {0, 50, 0, 200, 50, 0},
         {0, 80, 0, 200, 80, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const int a = Add(MakePolyline(c.selected));
        const int g1 = Add(MakePolyline(c.guide));
        // An index of -1 marks a case with one guide and selects the single-guide call below.
        const int g2 = c.guide2.empty() ? -1 : Add(MakePolyline(c.guide2));
        Select({a});
        const int count = Doc().GetEntityCount();
        const int result = g2 < 0 ? Doc().FollowCurve(g1, 1) : Doc().FollowBetweenCurves(g1, 1, g2, 1);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(Doc().GetEntityCount(), count);
        EXPECT_FALSE(CanUndo());
        // A call that gives up must also let the views redraw again, otherwise the screen would
        // stay frozen after the failure.
        EXPECT_EQ(Doc().m_viewRedrawSuspended, 0);
    }
}

// The bottom of the box follows the first guide and the top follows the second, each over its own
// full length. The guides are 100 and 300 long, so the top right corner (100, 10) reaches (300,
// 80) while the bottom edge keeps its scale.
TEST_F(EditingTest, FollowBetweenTwoGuidesMapsTheMiddleToTheMiddles)
{
    const int a = Add(MakePolyline({0, 0, 0, 100, 0, 0, 100, 10, 0}));
    const int text = Add(std::make_unique<CTexte>());  // no outline to follow
    const int g1 = Add(MakePolyline({0, 50, 0, 100, 50, 0}));
    const int g2 = Add(MakePolyline({0, 80, 0, 300, 80, 0}));
    Doc().m_3D = 0;
    Select({a, text});
    static_cast<CTexte*>(Doc().GetEntity(text))->DropDisplayCache();
    // No dialog runs in this test, so the choice to keep the sources is put straight into the
    // memory that the worker reads.
    Doc().m_memory.followCopy = 1;
    ASSERT_EQ(Doc().FollowBetweenCurves(g1, 1, g2, 1), 0);
    ASSERT_EQ(Doc().GetEntityCount(), 5);  // one polyline, not grouped
    const int made = 4;
    const double* p = Points(Doc(), made);
    const int n = PointCount(Doc(), made);
    EXPECT_POINT(p, 0, 50, 0);                      // bottom left on the first guide
    EXPECT_POINT(p + 3 * (n - 1), 300, 80, 0);      // top right on the second
    EXPECT_EQ(Doc().GetEntity(made)->GetGroupIndex(), -1);
    EXPECT_EQ(Doc().GetEntity(made)->GetSelectionState(), 0);
    EXPECT_FALSE(Doc().GetEntity(a)->IsDeleted());  // duplication keeps the sources
    // The middle of the bottom edge lies at the middle of the first guide.
    bool middle = false;
    // The source has no vertex at the middle of its bottom edge, so finding one at (50, 50) shows
    // both that points were inserted and that they are spread evenly. The position in the list is
    // left open.
    for (int k = 0; k < n; ++k)
        middle = middle || (std::fabs(p[3 * k] - 50) < 1e-6 && std::fabs(p[3 * k + 1] - 50) < 1e-6);
    EXPECT_TRUE(middle);
}

// ---- Weld ----

TEST_F(EditingTest, WeldJoinsAtTheEarlierEndAndReversesWhereNeeded)
{
    const int a = Add(MakePolyline({0, 0, 0, 10, 0, 0}));
    const int b = Add(MakePolyline({20, 0, 0, 10, 0.001, 0}));
    const int c = Add(MakePolyline({20, 0, 0, 30, 0, 0}));
    Select({a, b, c});
    ASSERT_TRUE(Enabled(kCmdWeld));
    ASSERT_TRUE(Run(kCmdWeld));
    ASSERT_EQ(Doc().GetEntityCount(), 4);
    const int curve = 3;
    ASSERT_EQ(Doc().GetEntity(curve)->GetType(), kEntCourbeBezier);
    // Three straight segments become three cubic pieces that share their joints: 3 * 3 + 1 = 10
    // control points. The joints are therefore 3 points, or 9 doubles, apart.
    ASSERT_EQ(PointCount(Doc(), curve), 10);
    const double* p = Points(Doc(), curve);
    EXPECT_POINT(p, 0, 0, 0);
    EXPECT_POINT(p + 9, 10, 0, 0);  // the joint: B's own end point dropped
    EXPECT_POINT(p + 18, 20, 0, 0);
    EXPECT_POINT(p + 27, 30, 0, 0);
    EXPECT_EQ(Doc().GetEntity(curve)->GetSelectionState(), 1);
    // Welding replaces its sources: they are marked deleted while the single curve takes over the
    // selection.
    for (int i : {a, b, c})
        EXPECT_TRUE(Doc().GetEntity(i)->IsDeleted());
}

TEST_F(EditingTest, WeldTable)
{
    struct Case {
        const char* name;
        std::function<void(EditingTest&)> build;  // selects what it welds
        int curves;      // new curves, -1 nothing changes
        int message;     // shown, 0 none
    };
    // The first gap, 0.0025, is just too wide to join, yet both polylines are still converted,
    // each to its own curve. In the last case the emptied group disappears together with its two
    // members.
    const Case cases[] = {
        {"ends one step apart stay two curves",
         [](EditingTest& t) {
             const int a = t.Add(MakePolyline({-10, 0, 0, 0, 0, 0}));
             const int b = t.Add(MakePolyline({0.0025, 0, 0, 10, 0, 0}));
             t.Select({a, b});
         },
         2, 0},
        {"a point refuses the weld",
         [](EditingTest& t) {
             const int a = t.Add(MakePolyline({0, 0, 0, 10, 0, 0}));
             const int p = t.Add(MakePoint(10, 0));
             t.Select({a, p});
         },
         -1, 30095},
        {"a group of two touching polylines goes with them",
         [](EditingTest& t) {
             const int a = t.Add(MakePolyline({0, 0, 0, 10, 0, 0}));
             const int b = t.Add(MakePolyline({10, 0, 0, 10, 10, 0}));
             t.Select({t.Group({a, b})});
         },
         1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.build(*this);
        const int count = Doc().GetEntityCount();
        // Keeps the whole drawing to compare with, since a refused weld must leave everything as
        // it was and not merely the entity count.
        const auto before = Drawing();
        ASSERT_TRUE(Run(kCmdWeld));
        if (c.message != 0) {
            ASSERT_EQ(messages.ids, std::vector<int>{c.message});
            EXPECT_EQ(messages.texts[0], "Chaînage impossible. La sélection ne doit contenir que\ndes "
                                         "polylignes, des courbes et des arcs de cercle.");
        } else {
            EXPECT_TRUE(messages.ids.empty());
        }
        if (c.curves < 0) {
            EXPECT_EQ(Drawing(), before);
            EXPECT_FALSE(CanUndo());
            // The counts below make sense only for a weld that took place; -1 is a marker and not
            // a number of curves.
            continue;
        }
        EXPECT_EQ(Doc().GetEntityCount(), count + c.curves);
        // Nothing but the new curves is left alive, which also proves that the sources and any
        // group around them were deleted.
        EXPECT_EQ(LiveCount(), c.curves);
        EXPECT_EQ(Doc().m_selectedCount, c.curves);
    }
}

// ---- Groups ----

TEST_F(EditingTest, UngroupLeavesTheMembersSelectedAndFree)
{
    const int a = Add(MakePolyline({0, 0, 0, 10, 0, 0}));
    const int b = Add(MakePolyline({0, 5, 0, 10, 5, 0}));
    const int g = Group({a, b});
    Select({g});
    // Adding, grouping and selecting may have notified the view already; clearing the record
    // leaves just the redraws caused by the command.
    view.calls.clear();
    ASSERT_TRUE(Enabled(kCmdUngroup));
    ASSERT_TRUE(Run(kCmdUngroup));
    EXPECT_TRUE(Doc().GetEntity(g)->IsDeleted());
    for (int i : {a, b}) {
        EXPECT_EQ(Doc().GetEntity(i)->GetGroupIndex(), -1);
        EXPECT_EQ(Doc().GetEntity(i)->GetSelectionState(), 1);
    }
    EXPECT_EQ(Doc().m_selectedCount, 2);
    EXPECT_EQ(view.Count("redraw"), 1);  // views and sheet refreshed once
    Doc().OnEditUndo();
    EXPECT_FALSE(Doc().GetEntity(g)->IsDeleted());
    // Undo has to restore both sides of the membership: the group entity and the index each member
    // keeps of its group.
    EXPECT_EQ(Doc().GetEntity(a)->GetGroupIndex(), g);
}

TEST_F(EditingTest, GroupNeedsTheDrawingLayerAndTheDesignModule)
{
    const int a = Add(MakePolyline({0, 0, 0, 10, 0, 0}));
    const int b = Add(MakePolyline({0, 5, 0, 10, 5, 0}));
    // The members start on different layers and neither is on the drawing layer 2, so the move to
    // it can be seen on both.
    Doc().GetEntity(b)->SetLayer(1);
    Doc().m_drawingDefaults.layer = 2;
    Doc().SetLayerVisible(2, false);
    Select({a, b});
    EXPECT_TRUE(Enabled(kCmdGroup));
    // The module flag belongs to the application and not to the document, so it is set back to 0
    // before the test goes on.
    GetCaoAppServices().moduleFlag = 1;
    EXPECT_FALSE(Enabled(kCmdGroup));
    EXPECT_FALSE(Enabled(kCmdUngroup));
    GetCaoAppServices().moduleFlag = 0;
    // The user cancels the question about the hidden layer.
    messages.answers = {kIdCancel};
    // Cancelling still counts as having handled the command; the unchanged entity count and the
    // missing undo step show that no group was made.
    ASSERT_TRUE(Run(kCmdGroup));
    EXPECT_EQ(Doc().GetEntityCount(), 2);
    EXPECT_FALSE(CanUndo());
    // Then lets it be shown: the members move to the drawing layer.
    messages.answers = {kIdYes};
    ASSERT_TRUE(Run(kCmdGroup));
    ASSERT_EQ(Doc().GetEntityCount(), 3);
    EXPECT_TRUE(Doc().IsLayerVisible(2));
    EXPECT_EQ(Doc().GetEntity(a)->GetLayer(), 2);
    EXPECT_EQ(Doc().GetEntity(b)->GetLayer(), 2);
    // The new group is the third entity, index 2, which happens to be the same number as the layer
    // checked above.
    EXPECT_EQ(Doc().GetEntity(b)->GetGroupIndex(), 2);
}

// ---- Delete ----

TEST_F(EditingTest, DeleteTakesTheSelectionInOneStep)
{
    const int a = Add(MakePolyline({0, 0, 0, 10, 0, 0}));
    const int b = Add(MakePolyline({0, 5, 0, 10, 5, 0}));
    const int c = Add(MakePoint(3, 3));
    EXPECT_FALSE(Enabled(kCmdEditClear));  // nothing selected
    Select({a, b, c});
    EXPECT_TRUE(Enabled(kCmdEditClear));
    // The number of deleted entities is compared with its value before the command, so the check
    // does not depend on what it starts from.
    const int deleted = Doc().m_deletedCount;
    ASSERT_TRUE(Run(kCmdEditClear));
    EXPECT_EQ(Doc().m_deletedCount, deleted + 3);
    EXPECT_EQ(LiveCount(), 0);
    EXPECT_EQ(Doc().GetEntityCount(), 3);  // kept as deleted until a save
    EXPECT_EQ(Doc().m_selectedCount, 0);
    Doc().OnEditUndo();
    EXPECT_EQ(LiveCount(), 3);
}

// Removing the line empties the inner group, and removing that empties the outer one. Three
// entities are deleted although one was selected, and a single undo brings all three back with
// their links.
TEST_F(EditingTest, DeletingTheLastMemberDeletesTheGroupsUpwards)
{
    const int c = Add(MakePolyline({0, 0, 0, 10, 0, 0}));
    const int inner = Group({c});
    const int outer = Group({inner});
    Select({c});
    const int deleted = Doc().m_deletedCount;
    ASSERT_TRUE(Run(kCmdEditClear));
    EXPECT_TRUE(Doc().GetEntity(inner)->IsDeleted());
    EXPECT_TRUE(Doc().GetEntity(outer)->IsDeleted());
    EXPECT_EQ(Doc().m_deletedCount, deleted + 3);
    Doc().OnEditUndo();
    EXPECT_EQ(LiveCount(), 3);
    EXPECT_EQ(testdoc::GroupDisagreements(Doc()), "");
}

TEST_F(EditingTest, DeleteWithTheFocusOutsideTheViewsDeletesNothing)
{
    const int a = Add(MakePolyline({0, 0, 0, 10, 0, 0}));
    Select({a});
    view.focus = false;  // Suppr typed in an edit of a bar
    ASSERT_TRUE(Run(kCmdEditClear));
    EXPECT_FALSE(Doc().GetEntity(a)->IsDeleted());
    EXPECT_FALSE(CanUndo());
}

// While a drawing tool is active the same command works on the points being entered and needs no
// selection: two points become one.
TEST_F(EditingTest, DeleteInADrawingToolRemovesTheLastInputPoint)
{
    Doc().SetInteractionMode(kModePolylineTool);
    Doc().m_interaction.inputPointCount = 2;
    EXPECT_TRUE(Enabled(kCmdEditClear));
    ASSERT_TRUE(Run(kCmdEditClear));
    EXPECT_EQ(Doc().m_interaction.inputPointCount, 1);
}

// ---- Edge extraction ----

TEST_F(EditingTest, EdgesOfABezierSurfaceAndATwoLoopPlane)
{
    const int s = Add(MakeBezierSurface());
    const int p = Add(MakePlaneWithTwoLoops());
    const int line = Add(MakePolyline({0, 0, 0, 10, 0, 0}));
    Select({line});
    ASSERT_TRUE(Run(kCmdExtractEdges));  // no surface: nothing, no step
    EXPECT_EQ(Doc().GetEntityCount(), 3);
    EXPECT_FALSE(CanUndo());
    Select({s, p, line});
    ASSERT_TRUE(Run(kCmdExtractEdges));
    ASSERT_EQ(Doc().GetEntityCount(), 9);
    // Results come in the order of the sources: indices 3 to 6 belong to the Bezier surface, 7 and
    // 8 to the plane.
    for (int i = 3; i < 7; ++i)
        EXPECT_EQ(Doc().GetEntity(i)->GetType(), kEntCourbeBezier);
    for (int i = 7; i < 9; ++i)
        EXPECT_EQ(Doc().GetEntity(i)->GetType(), kEntPolyligne);
    for (int i = 3; i < 9; ++i)
        EXPECT_EQ(Doc().GetEntity(i)->GetSelectionState(), 1);
    // The sources are kept but lose the selection to the new edges, and so does the plain line
    // that produced none.
    for (int i : {s, p, line}) {
        EXPECT_FALSE(Doc().GetEntity(i)->IsDeleted());
        EXPECT_EQ(Doc().GetEntity(i)->GetSelectionState(), 0);
    }
    EXPECT_EQ(Doc().m_selectedCount, 6);
    EXPECT_POINT(Points(Doc(), 7), 50, 0, 0);  // the outer loop on the plane
}

// ---- Arrow keys and copies ----

TEST_F(EditingTest, ArrowKeysMoveTheSelectionOrTheMarkedPointsOneStepEach)
{
    const int a = Add(MakePolyline({0, 0, 0, 10, 0, 0}));
    Select({a});
    Doc().MoveSelection(1, 2, 0);
    EXPECT_POINT(Points(Doc(), a), 1, 2, 0);
    // An arrow key move is remembered like a translation from the dialog, with copying turned off.
    EXPECT_EQ(Doc().m_memory.translation[0], 1.0);
    EXPECT_EQ(Doc().m_memory.translationCopy, 0);
    // Nothing in the machining module.
    GetCaoAppServices().moduleFlag = 1;
    Doc().MoveSelection(1, 0, 0);
    EXPECT_POINT(Points(Doc(), a), 1, 2, 0);
    GetCaoAppServices().moduleFlag = 0;
    // Point editing: the marked handle alone, in its own undo step.
    Doc().SetInteractionMode(kModePointEdit);  // the selected entity shows its handles
    // Selection state 2 stands for an entity that shows its handles; a plain selection is 1.
    ASSERT_EQ(Doc().GetEntity(a)->GetSelectionState(), 2);
    // Handle 1 is the second point of the polyline. It goes from (11, 2, 0) to (11, 2, 5) while
    // the first point stays.
    Doc().GetEntity(a)->MarkHandle(1);
    Doc().MoveSelection(0, 0, 5);
    EXPECT_POINT(Points(Doc(), a), 1, 2, 0);
    EXPECT_POINT(Points(Doc(), a) + 3, 11, 2, 5);
    Doc().OnEditUndo();
    EXPECT_POINT(Points(Doc(), a) + 3, 11, 2, 0);
    Doc().OnEditUndo();
    EXPECT_POINT(Points(Doc(), a), 0, 0, 0);
    // Two undos empty the list, so the move refused in the machining module left no step behind.
    EXPECT_FALSE(CanUndo());
}

// The copy takes over layer, colour and shape, but not the lock, the group membership or the
// display cache. Groups and deleted entities cannot be duplicated: the call returns -1 and adds
// nothing.
TEST_F(EditingTest, DuplicateLooksLikeItsSourceButHoldsNoState)
{
    const int a = Add(MakePolyline({0, 0, 0, 10, 0, 0}));
    const int g = Group({a});
    CEntite* source = Doc().GetEntity(a);
    source->SetLayer(3);
    source->SetColour(5);
    source->Lock();
    const int copy = Doc().DuplicateEntity(source);
    ASSERT_GE(copy, 0);
    const CEntite* e = Doc().GetEntity(copy);
    EXPECT_EQ(e->GetLayer(), 3);
    EXPECT_EQ(e->GetColour(), 5);
    EXPECT_FALSE(e->IsLocked());
    EXPECT_EQ(e->GetGroupIndex(), -1);  // not a member its source's group does not list
    EXPECT_EQ(e->GetDisplayCache(), nullptr);
    // The stored records are compared by size and not by content, since the lock and the group
    // index differ on purpose.
    EXPECT_EQ(testdoc::Record(Doc().GetEntity(copy)).size(), testdoc::Record(source).size());
    const int count = Doc().GetEntityCount();
    EXPECT_EQ(Doc().DuplicateEntity(Doc().GetEntity(g)), -1);
    Doc().DeleteEntity(a);
    EXPECT_EQ(Doc().DuplicateEntity(Doc().GetEntity(a)), -1);
    EXPECT_EQ(Doc().GetEntityCount(), count);
}

// ---- Every command: one undo step, undone and redone exactly, stored consistently ----

// A drawing with a group, nested groups, a point, surfaces and a free guide.
struct Sample {
    // These are entity indices in the document. They hold for one case only, because every case
    // builds the drawing again.
    int a, b, point, group, surface, plane, c, inner, outer, guide;
};

// Adds the entities in a fixed order, so a and b get 0 and 1 and their group 3. The line c sits in
// inner, which sits in outer, so commands have to reach it through two levels.
Sample BuildSample(EditingTest& t)
{
    Sample s{};
    s.a = t.Add(MakePolyline({0, 0, 0, 10, 0, 0}));
    s.b = t.Add(MakePolyline({10, 0, 0, 20, 5, 0}));
    s.point = t.Add(MakePoint(5, 5));
    s.group = t.Group({s.a, s.b});
    s.surface = t.Add(MakeBezierSurface());
    s.plane = t.Add(MakePlaneWithTwoLoops());
    s.c = t.Add(MakePolyline({30, 0, 0, 40, 10, 0}));
    s.inner = t.Group({s.c});
    s.outer = t.Group({s.inner});
    s.guide = t.Add(MakePolyline({0, 60, 0, 100, 60, 0}));
    return s;
}

// Runs every editing operation on the same sample and checks what they share: one undo step, exact
// undo and redo, consistent groups and a file that can be read back. A new command should get a
// row here.
TEST_F(EditingTest, EveryCommandIsOneStepUndoneAndRedoneByteForByte)
{
    struct Case {
        const char* name;
        // A row names what to select, queues the dialog answers and performs the operation. The
        // answer is left null for operations that open no dialog.
        std::function<std::vector<int>(const Sample&)> select;
        std::function<void(Script&)> answer;  // the dialogs
        std::function<void(EditingTest&, const Sample&)> act;
    };
    // Wraps a command id as an action. A failed assertion leaves only this inner function, so the
    // loop goes on to its own checks.
    auto command = [](unsigned id) {
        return [id](EditingTest& t, const Sample&) { ASSERT_TRUE(t.Run(id)); };
    };
    const Case cases[] = {
        {"translation copies", [](const Sample& s) { return std::vector<int>{s.group, s.point, s.outer}; },
         [](Script& sc) { TranslationDialog(sc, "5", "0", "0", true, "2"); }, command(kCmdTranslation)},
        {"translation in place", [](const Sample& s) { return std::vector<int>{s.group, s.outer}; },
         [](Script& sc) { TranslationDialog(sc, "5", "1", "0", false); }, command(kCmdTranslation)},
        {"scale in place", [](const Sample& s) { return std::vector<int>{s.group, s.point}; },
         [](Script& sc) {
             sc.OnDialog(kIddEchelle).Set(CDlgEchelle::kIdScaleX, "2").Press(ui::IDOK);
         },
         command(kCmdScale)},
        {"three mirror copies", [](const Sample& s) { return std::vector<int>{s.group, s.outer}; },
         [](Script& sc) {
             sc.OnDialog(kIddSymetrie)
                 .Check(CDlgSymetrie::kIdType)
                 .Check(CDlgSymetrie::kIdCopy)
                 .Check(CDlgSymetrie::kIdHorizontal)
                 .Check(CDlgSymetrie::kIdVertical)
                 .Check(CDlgSymetrie::kIdOrigin)
                 .Press(ui::IDOK);
         },
         command(kCmdSymmetry)},
        {"rotation copies of nested groups", [](const Sample& s) { return std::vector<int>{s.outer, s.point}; },
         [](Script& sc) { RotationDialog(sc, "90", true, "3"); }, command(kCmdRotation)},
        {"rotation in place", [](const Sample& s) { return std::vector<int>{s.group}; },
         [](Script& sc) { RotationDialog(sc, "30", false, "1"); }, command(kCmdRotation)},
        {"alignment", [](const Sample& s) { return std::vector<int>{s.group, s.point, s.outer}; },
         [](Script& sc) {
             sc.OnDialog(kIddAlignement)
                 .Check(CDlgAlignement::kIdHorizontal + 2)
                 .Check(CDlgAlignement::kIdVertical)
                 .Press(ui::IDOK);
         },
         command(kCmdAlignment)},
        {"follow one guide", [](const Sample& s) { return std::vector<int>{s.group, s.point}; },
         [](Script& sc) { sc.OnDialog(kIddDeformation).Check(CDlgDeformation::kIdMethod).Press(ui::IDOK); },
         [](EditingTest& t, const Sample& s) {
             // The command opens the dialog and waits for a pick; the direct call then supplies
             // the guide as the view would. Both belong to one step.
             ASSERT_TRUE(t.Run(kCmdFollowObject));
             ASSERT_EQ(t.Doc().FollowCurve(s.guide, 1), 0);
         }},
        {"follow two guides, copies", [](const Sample& s) { return std::vector<int>{s.group, s.point}; },
         [](Script& sc) {
             sc.OnDialog(kIddDeformation)
                 .Check(CDlgDeformation::kIdCopy)
                 .Check(CDlgDeformation::kIdMethod + 1)
                 .Press(ui::IDOK);
         },
         [](EditingTest& t, const Sample& s) {
             ASSERT_TRUE(t.Run(kCmdFollowObject));
             // The second guide is the line c, followed from its last point. It belongs to a
             // nested group, so a guide need not be a free entity.
             ASSERT_EQ(t.Doc().FollowBetweenCurves(s.guide, 1, s.c, -1), 0);
         }},
        {"weld", [](const Sample& s) { return std::vector<int>{s.group}; }, nullptr, command(kCmdWeld)},
        {"group", [](const Sample& s) { return std::vector<int>{s.point, s.outer}; }, nullptr,
         command(kCmdGroup)},
        {"ungroup", [](const Sample& s) { return std::vector<int>{s.outer}; }, nullptr, command(kCmdUngroup)},
        {"delete", [](const Sample& s) { return std::vector<int>{s.outer, s.a}; }, nullptr,
         command(kCmdEditClear)},
        {"edges", [](const Sample& s) { return std::vector<int>{s.surface, s.plane}; }, nullptr,
         command(kCmdExtractEdges)},
        {"arrow key", [](const Sample& s) { return std::vector<int>{s.group}; }, nullptr,
         [](EditingTest& t, const Sample&) { t.Doc().MoveSelection(0, 1, 0); }},
    };
    // The process id in the name keeps test processes running at the same time from writing to one
    // file.
    const fs::path file = fs::temp_directory_path() / ("zephan-editing-" + std::to_string(::getpid()) + ".zpn");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const Sample sample = BuildSample(*this);
        Select(c.select(sample));
        // Taken after the sample is built and selected, so the comparison after undo covers the
        // operation alone.
        const auto before = Drawing();
        Script script;
        if (c.answer)
            c.answer(script);
        c.act(*this, sample);
        // Fails if a queued dialog never opened or was not answered as planned, which would make
        // the later comparisons meaningless.
        ASSERT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(Doc().m_viewRedrawSuspended, 0);
        EXPECT_EQ(testdoc::GroupDisagreements(Doc()), "");
        const auto after = Drawing();
        // Makes sure the operation did something; a command without effect could otherwise pass
        // the comparisons that follow.
        EXPECT_NE(after, before);
        Doc().OnEditUndo();
        // Building the sample records no undo step, so a single undo must leave the list empty.
        EXPECT_FALSE(CanUndo()) << "more than one step";
        EXPECT_EQ(Drawing(), before) << "undo";
        Doc().OnEditRedo();
        EXPECT_EQ(Drawing(), after) << "redo";
        EXPECT_EQ(testdoc::GroupDisagreements(Doc()), "");

        // Counted before saving, because the file holds just the live entities and the deleted
        // ones are left out.
        const int live = LiveCount();
        ASSERT_EQ(Doc().SaveDocumentTo(file.string()), 0);
        CCaoDoc reloaded;
        ASSERT_TRUE(reloaded.OnOpenDocument(file.string()));
        EXPECT_EQ(reloaded.GetEntityCount(), live);
        // Leaving out deleted entities shifts the indices of those after them, so the links
        // between groups and members must have been renumbered to match.
        EXPECT_EQ(testdoc::GroupDisagreements(reloaded), "") << "after save and reload";
    }
    fs::remove(file);
}

}  // namespace

namespace {

TEST_F(EditingTest, EveryEditingItemIsHandledAndGreyedByItsRule)
{
    // Commands without an update rule are always enabled and do nothing
    // without a selection; the others grey while they could not run.
    const int a = Add(MakePolyline({0, 0, 0, 10, 0, 0}));
    Script none;  // a dialog opened anyway would be an error
    for (unsigned id : {kCmdWeld, kCmdGroup, kCmdUngroup, kCmdEditClear, kCmdTranslation, kCmdScale,
                        kCmdSymmetry, kCmdRotation, kCmdAlignment, kCmdFollowObject, kCmdExtractEdges}) {
        EXPECT_TRUE(Document().HasCommandHandler(id)) << id;
        // A command without an update rule has nothing that could grey it, so it is expected to be
        // enabled even with an empty selection.
        const bool always = Document().HasUpdateHandler(id) == false;
        EXPECT_EQ(Enabled(id), always) << id;
        EXPECT_TRUE(Run(id)) << id;  // nothing selected: no dialog, no change
        EXPECT_FALSE(CanUndo()) << id;
    }
    EXPECT_TRUE(none.Done()) << none.Report();
    Select({a});
    // One selected polyline is enough for these five commands. Alignment is not in the list
    // because it needs two selected entities.
    for (unsigned id : {kCmdWeld, kCmdGroup, kCmdUngroup, kCmdEditClear, kCmdExtractEdges})
        EXPECT_TRUE(Enabled(id)) << id;
}

}  // namespace
