// Display caches of the three dimension types: lines, arrowheads and label
// placement, degenerate input, extents, transformation and the handle.
#include "editor/entities/Cote2Points.h"
#include "editor/entities/Cote3Points.h"
#include "editor/entities/CoteRayon.h"
#include "tests/editor/entities/CoteTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Sets up the font environment that the labels of this file's tests depend on.
COTE_FONT_ENVIRONMENT();

using cotetest::GroupsBox;
using cotetest::Pt;
using cotetest::UseBoxFont;

// An arrowhead is three points: a barb, the tip and the other barb. The barbs lie 3 mm from the
// tip along the line and N to either side of it.
constexpr double N = CCote::kArrowHalfWidth;

// Every point of two caches, in order.
void ExpectSameCache(const CCacheAffichage& a, const CCacheAffichage& b)
{
    // A failed ASSERT leaves only this helper, not the calling test. The counts are asserted first
    // so that the indexing below stays in range.
    ASSERT_EQ(a.GetGroupCount(), b.GetGroupCount());
    EXPECT_EQ(a.GetSize(), b.GetSize());
    for (int g = 0; g < a.GetGroupCount(); ++g) {
        ASSERT_EQ(a.GetGroup(g).GetPolylineCount(), b.GetGroup(g).GetPolylineCount());
        for (int k = 0; k < a.GetGroup(g).GetPolylineCount(); ++k) {
            const CachePolyline& p = a.GetGroup(g).polylines[k];
            const CachePolyline& q = b.GetGroup(g).polylines[k];
            ASSERT_EQ(p.points.size(), q.points.size());
            for (size_t i = 0; i < p.points.size(); ++i)
                EXPECT_NEAR(p.points[i], q.points[i], 1e-9) << g << " " << k << " " << i;
        }
    }
}

// ======================= Linear dimension =======================

class Linear : public ::testing::Test {
protected:
    // A label of "100" 20 mm wide unless a test says otherwise.
    const CCacheAffichage& Build(const double a[3], const double b[3], const double t[3],
                                 int orientation = 0, int chars = 3, double width = 20.0)
    {
        // BuildDisplayCache comes last because value, label and lines are all worked out there
        // from the settings made before it. The returned reference is to the cache held by c, so
        // it must not be used once that cache is dropped or rebuilt.
        UseBoxFont(c, chars, width);
        c.SetOrientation(orientation);
        c.SetPoints(a, b);
        c.SetTextPosition(t);
        c.BuildDisplayCache();
        EXPECT_NE(c.GetDisplayCache(), nullptr);
        return *c.GetDisplayCache();
    }
    CCote2Points c;
};

TEST_F(Linear, HorizontalWithTheLabelBetweenTheExtensionLines)
{
    const double a[3] = {0, 0, 0}, b[3] = {100, 50, 0}, t[3] = {50, 70, 0};
    const CCacheAffichage& k = Build(a, b, t);
    // A horizontal dimension measures along x only; the 50 mm difference in y does not count.
    EXPECT_DOUBLE_EQ(c.GetValue(), 100.0);
    // Groups 0 and 1 are the extension lines, 2 the dimension line, 3 and 4 the arrowheads, then
    // one group for each character of "100".
    ASSERT_EQ(k.GetGroupCount(), 5 + 3);
    // The dimension line runs 1 mm under the text position, at 70 - 1 = 69. Each extension line
    // starts 1 mm from its anchor and ends 1 mm past the dimension line.
    EXPECT_XY(Pt(k, 0, 0), 0, 1);
    EXPECT_XY(Pt(k, 0, 1), 0, 70);
    EXPECT_XY(Pt(k, 1, 0), 100, 51);
    EXPECT_XY(Pt(k, 1, 1), 100, 70);
    EXPECT_XY(Pt(k, 2, 0), 0, 69);
    EXPECT_XY(Pt(k, 2, 1), 100, 69);
    // Arrowheads inside, tips on the extension lines.
    EXPECT_XY(Pt(k, 3, 0), 3, 69 + N);
    EXPECT_XY(Pt(k, 3, 1), 0, 69);
    EXPECT_XY(Pt(k, 3, 2), 3, 69 - N);
    EXPECT_XY(Pt(k, 4, 0), 97, 69 + N);
    EXPECT_XY(Pt(k, 4, 1), 100, 69);
    EXPECT_XY(Pt(k, 4, 2), 97, 69 - N);
    for (int g = 0; g < 5; ++g) {
        ASSERT_EQ(k.GetGroup(g).GetPolylineCount(), 1);
        EXPECT_EQ(k.GetGroup(g).polylines[0].kind, 1);
    }
    const cotetest::Box label = GroupsBox(k, 5);
    // 20 mm of label centred on x = 50. The box glyphs are twice as high as wide: 20 / 3 wide, so
    // 40 / 3 high.
    EXPECT_NEAR(label.xmin, 40, 1e-9);
    EXPECT_NEAR(label.xmax, 60, 1e-9);
    EXPECT_NEAR(label.ymin, 70, 1e-9);
    EXPECT_NEAR(label.ymax, 70 + 40.0 / 3.0, 1e-9);
    EXPECT_EQ(k.GetSize(), k.ComputeSize());
}

TEST_F(Linear, LabelNearTheFirstPointIsPushedOutside)
{
    // Centred on x = 5 the label would cover -5..15 and cross the extension line at 0.
    const double a[3] = {0, 0, 0}, b[3] = {100, 50, 0}, t[3] = {5, 70, 0};
    const CCacheAffichage& k = Build(a, b, t);
    const cotetest::Box label = GroupsBox(k, 5);
    // The label is moved to end 3 mm before the extension line, -23..-3, and the dimension line is
    // drawn 1 mm past its far end, to -24.
    EXPECT_NEAR(label.xmin, -23, 1e-9);
    EXPECT_NEAR(label.xmax, -3, 1e-9);
    EXPECT_XY(Pt(k, 2, 0), -24, 69);
    EXPECT_XY(Pt(k, 2, 1), 100, 69);
    // Both arrowheads point inwards from outside.
    EXPECT_XY(Pt(k, 3, 0), -3, 69 + N);
    EXPECT_XY(Pt(k, 4, 0), 103, 69 + N);
}

TEST_F(Linear, LabelNearTheSecondPointIsPushedOutside)
{
    // The mirror case: centred on 95 the label would cover 85..105, across the line at 100. It is
    // moved to 103..123, and the dimension line reaches 124.
    const double a[3] = {0, 0, 0}, b[3] = {100, 0, 0}, t[3] = {95, 10, 0};
    const CCacheAffichage& k = Build(a, b, t);
    const cotetest::Box label = GroupsBox(k, 5);
    EXPECT_NEAR(label.xmin, 103, 1e-9);
    EXPECT_NEAR(label.xmax, 123, 1e-9);
    EXPECT_XY(Pt(k, 2, 1), 124, 9);
    EXPECT_XY(Pt(k, 3, 0), -3, 9 + N);
}

TEST_F(Linear, SwappingTheAnchorsGivesTheSameCache)
{
    const double a[3] = {0, 0, 0}, b[3] = {100, 50, 0}, t[3] = {50, 70, 0};
    const CCacheAffichage& k = Build(a, b, t);
    CCote2Points swapped;
    UseBoxFont(swapped, 3, 20.0);
    // The anchors must be put in order along the measuring direction before anything is drawn;
    // otherwise the groups would come out exchanged and the comparison would fail.
    swapped.SetPoints(b, a);
    swapped.SetTextPosition(t);
    swapped.BuildDisplayCache();
    ASSERT_NE(swapped.GetDisplayCache(), nullptr);
    ExpectSameCache(k, *swapped.GetDisplayCache());
}

TEST_F(Linear, VerticalReadsBottomToTop)
{
    const double a[3] = {0, 0, 0}, b[3] = {10, 50, 0}, t[3] = {-20, 25, 0};
    // The upper anchor is passed first, yet group 0 still belongs to the lower one. Orientation 1
    // measures along y, hence 50.
    const CCacheAffichage& k = Build(b, a, t, 1, 2, 10.0);  // label "50", 10 wide and high
    EXPECT_DOUBLE_EQ(c.GetValue(), 50.0);
    // d = (0, 1), n = (-1, 0): the dimension line lies 1 mm on the +x side of the base line.
    EXPECT_XY(Pt(k, 2, 0), -19, 0);
    EXPECT_XY(Pt(k, 2, 1), -19, 50);
    // Extension lines leave their anchor by 1 mm towards the text, from x = 0 to -1 and from 10 to
    // 9, and both end at -20, 1 mm past the dimension line at -19.
    EXPECT_XY(Pt(k, 0, 0), -1, 0);
    EXPECT_XY(Pt(k, 0, 1), -20, 0);
    EXPECT_XY(Pt(k, 1, 0), 9, 50);
    EXPECT_XY(Pt(k, 1, 1), -20, 50);
    const cotetest::Box label = GroupsBox(k, 5);
    // Turned a quarter, the label extends along y, 20..30 about 25, and its height of 10 goes
    // towards -x from the base line at -20.
    EXPECT_NEAR(label.xmin, -30, 1e-9);
    EXPECT_NEAR(label.xmax, -20, 1e-9);
    EXPECT_NEAR(label.ymin, 20, 1e-9);
    EXPECT_NEAR(label.ymax, 30, 1e-9);
    // The first glyph's base line starts at the bottom: (0, 0) of the label
    // maps to (-20, 20).
    EXPECT_XY(Pt(k, 5, 0), -20, 20);
}

TEST_F(Linear, TextBelowTheAnchorsTurnsTheExtensionLinesDown)
{
    const double a[3] = {0, 0, 0}, b[3] = {100, 0, 0}, t[3] = {50, -20, 0};
    // The dimension line still lies 1 mm below the text, at -21, so it is now on the far side of
    // it. The extension lines go down from -1 and end 1 mm past it, at -22.
    const CCacheAffichage& k = Build(a, b, t);
    EXPECT_XY(Pt(k, 0, 0), 0, -1);
    EXPECT_XY(Pt(k, 0, 1), 0, -22);
    EXPECT_XY(Pt(k, 1, 0), 100, -1);
    EXPECT_XY(Pt(k, 1, 1), 100, -22);
    EXPECT_XY(Pt(k, 2, 0), 0, -21);
}

TEST_F(Linear, AlignedMeasuresTheTrueDistance)
{
    const double a[3] = {0, 0, 0}, b[3] = {30, 40, 0}, t[3] = {0, 20, 0};
    // Orientation 2 measures between the points themselves: the root of 30² + 40² is 50, where the
    // other orientations would give 30 or 40.
    Build(a, b, t, 2, 2, 8.0);
    EXPECT_DOUBLE_EQ(c.GetValue(), 50.0);
    EXPECT_STREQ(c.GetLabel().GetText(), "50");
}

TEST_F(Linear, DegenerateDimensionsDrawNothingAndKeepTheirExtents)
{
    const double a[3] = {0, 0, 0}, b[3] = {100, 50, 0}, t[3] = {50, 70, 0};
    // A valid dimension comes first, so that there are extents for the degenerate ones to leave
    // alone.
    Build(a, b, t);
    c.ComputeExtents();
    double before[6];
    std::copy(c.GetExtents(), c.GetExtents() + 6, before);
    EXPECT_EQ(before[0], 0.0);
    EXPECT_EQ(before[1], 100.0);
    // ymin is 1, not 0, as the extension line starts 1 mm above the anchor and the anchors
    // themselves are not part of the extents.
    EXPECT_EQ(before[2], 1.0);

    struct Case {
        double b[3];
        int orientation;
        // Each case has no length along its own measuring direction: coincident points when
        // aligned, equal x when horizontal, equal y when vertical.
        double value;
    } cases[] = {{{0, 0, 0}, 2, 0.0}, {{0, 30, 0}, 0, 0.0}, {{30, 0, 0}, 1, 0.0}};
    for (const Case& k : cases) {
        c.SetOrientation(k.orientation);
        c.SetPoints(a, k.b);
        // Without a cache ComputeExtents has to attempt a build, which is the path under test.
        c.DropDisplayCache();
        c.ComputeExtents();
        EXPECT_EQ(c.GetDisplayCache(), nullptr);
        // The value does become 0, unlike in the angular dimension, where a refused build keeps
        // the earlier value.
        EXPECT_EQ(c.GetValue(), k.value);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(c.GetExtents()[i], before[i]);
    }
}

TEST_F(Linear, TransformMovesThePointsAndTheHandleButNotTheDate)
{
    const double a[3] = {0, 0, 0}, b[3] = {100, 50, 0}, t[3] = {50, 70, 0};
    Build(a, b, t, 1);
    c.SetDate(42.0);
    // A translation by (10, 20, 5), held in elements 3, 7 and 11.
    const double m[16] = {1, 0, 0, 10, 0, 1, 0, 20, 0, 0, 1, 5, 0, 0, 0, 1};
    EXPECT_EQ(c.Transform(m), 0);
    EXPECT_EQ(c.GetDisplayCache(), nullptr);
    // The date stays as it was, whereas transforming an arc entity changes it.
    EXPECT_EQ(c.GetDate(), 42.0);
    EXPECT_EQ(c.GetOrientation(), 1);
    EXPECT_EQ(c.GetPoints()[3], 110.0);
    EXPECT_EQ(c.GetPoints()[5], 5.0);
    EXPECT_EQ(c.GetTextPosition()[1], 90.0);
    ASSERT_EQ(c.GetHandleSet()->GetCount(), 1);
    // The handle sits at the text position and must follow it: 50 + 10 = 60 and 70 + 20 = 90.
    EXPECT_EQ(c.GetHandleSet()->handles[0].x, 60.0);
    EXPECT_EQ(c.GetHandleSet()->handles[0].y, 90.0);
    EXPECT_EQ(c.GetHandleSet()->handles[0].z, 5.0);
}

TEST_F(Linear, HandleMovesTheTextPosition)
{
    EXPECT_EQ(c.GetHandleSet()->GetCount(), 0);  // none until the text position is set
    const double a[3] = {0, 0, 0}, b[3] = {100, 0, 0}, t[3] = {50, 10, 0};
    Build(a, b, t);
    // An arbitrary count, to show that setting the text position again does not reset it.
    c.GetHandleSet()->markedCount = 3;
    c.SetTextPosition(t);
    EXPECT_EQ(c.GetHandleSet()->markedCount, 3);  // left as it was
    c.BuildDisplayCache();
    // Moving the handle changes nothing else by itself. ApplyHandles copies it to the text
    // position and drops the cache, which would still show the old place.
    c.GetHandleSet()->handles[0].x = 70.0;
    c.GetHandleSet()->handles[0].y = 30.0;
    EXPECT_EQ(c.ApplyHandles(), 0);
    EXPECT_EQ(c.GetDisplayCache(), nullptr);
    EXPECT_EQ(c.GetTextPosition()[0], 70.0);
    EXPECT_EQ(c.GetTextPosition()[1], 30.0);
}

TEST_F(Linear, ExtentsCoverLinesAndLabel)
{
    const double a[3] = {0, 0, 0}, b[3] = {100, 50, 0}, t[3] = {5, 70, 0};
    Build(a, b, t);
    // Dropped so that ComputeExtents has to build the cache itself.
    c.DropDisplayCache();
    EXPECT_EQ(c.ComputeExtents(), 0);
    ASSERT_NE(c.GetDisplayCache(), nullptr);  // built on demand
    const double* e = c.GetExtents();
    EXPECT_NEAR(e[0], -24, 1e-9);
    EXPECT_NEAR(e[1], 103, 1e-9);  // the barbs of the outward arrowhead at Q
    EXPECT_NEAR(e[2], 1, 1e-9);
    EXPECT_NEAR(e[3], 70 + 40.0 / 3.0, 1e-9);
    EXPECT_EQ(e[4], 0.0);
    EXPECT_EQ(e[5], 0.0);
}

// ======================= Radius dimension =======================

class Radius : public ::testing::Test {
protected:
    // Returns null when the dimension is degenerate, so callers check before using it. The
    // settings of c made before the call, such as the arc's angles, remain in force.
    const CCacheAffichage* Build(const double t[3], double width, double radius = 10.0)
    {
        UseBoxFont(c, 2, width);  // the label "10"
        const double centre[3] = {0, 0, 0};
        c.SetCentre(centre);
        c.SetRadius(radius);
        c.SetTextPosition(t);
        c.BuildDisplayCache();
        return c.GetDisplayCache();
    }
    CCoteRayon c;
};

TEST_F(Radius, LabelOutsideRightOfTheCentre)
{
    const double t[3] = {30, 5, 0};
    const CCacheAffichage* k = Build(t, 8.0);
    ASSERT_NE(k, nullptr);
    EXPECT_DOUBLE_EQ(c.GetValue(), 10.0);
    // One group for the leader, one for the arrowhead, then one for each character of "10".
    ASSERT_EQ(k->GetGroupCount(), 2 + 2);
    ASSERT_EQ(k->GetGroup(0).polylines[0].GetPointCount(), 3);
    EXPECT_XY(Pt(*k, 0, 0), 0, 0);
    // The bend of the leader lies 1 mm before the label and 1 mm under it: x = 30 - 4 - 1 = 25, y
    // = 5 - 1 = 4. The shoulder then runs under the label to 1 mm past it, x = 35.
    EXPECT_XY(Pt(*k, 0, 1), 25, 4);
    EXPECT_XY(Pt(*k, 0, 2), 35, 4);
    const double len = std::hypot(25.0, 4.0);
    // The arrow tip is where the line from the centre to the bend crosses the circle, that is (25,
    // 4) scaled to length 10, about (9.87, 1.58).
    EXPECT_XY(Pt(*k, 1, 1), 10 * 25 / len, 10 * 4 / len);
    // Barbs outside the circle.
    EXPECT_GT(std::hypot(Pt(*k, 1, 0)[0], Pt(*k, 1, 0)[1]), 10.0);
    EXPECT_GT(std::hypot(Pt(*k, 1, 2)[0], Pt(*k, 1, 2)[1]), 10.0);
    const cotetest::Box label = GroupsBox(*k, 2);
    EXPECT_NEAR(label.xmin, 26, 1e-9);
    EXPECT_NEAR(label.xmax, 34, 1e-9);
    EXPECT_NEAR(label.ymin, 5, 1e-9);
}

TEST_F(Radius, LabelOutsideLeftOfTheCentre)
{
    const double t[3] = {-30, 5, 0};
    const CCacheAffichage* k = Build(t, 8.0);
    ASSERT_NE(k, nullptr);
    // Left of the centre the bend is at the label's right end, the one nearer the centre, and the
    // shoulder runs on to the left.
    EXPECT_XY(Pt(*k, 0, 1), -25, 4);
    EXPECT_XY(Pt(*k, 0, 2), -35, 4);
    const cotetest::Box label = GroupsBox(*k, 2);
    EXPECT_NEAR(label.xmin, -34, 1e-9);
    EXPECT_NEAR(label.xmax, -26, 1e-9);
}

TEST_F(Radius, LabelInsideTheCircle)
{
    const double t[3] = {3, 2, 0};
    const CCacheAffichage* k = Build(t, 4.0);
    ASSERT_NE(k, nullptr);
    // Inside the circle there is no shoulder: the leader goes straight from the centre to the
    // circle.
    ASSERT_EQ(k->GetGroup(0).polylines[0].GetPointCount(), 2);
    // The direction passes 1 mm beyond the label's far end and 1 mm under it: x = 3 + 2 + 1 = 6, y
    // = 2 - 1 = 1.
    const double len = std::hypot(6.0, 1.0);
    EXPECT_XY(Pt(*k, 0, 0), 0, 0);
    EXPECT_XY(Pt(*k, 0, 1), 10 * 6 / len, 10 * 1 / len);
    EXPECT_XY(Pt(*k, 1, 1), 10 * 6 / len, 10 * 1 / len);
    // The arrowhead pushes outwards from within, so its barbs are nearer the centre than the tip.
    EXPECT_LT(std::hypot(Pt(*k, 1, 0)[0], Pt(*k, 1, 0)[1]), 10.0);
    EXPECT_LT(std::hypot(Pt(*k, 1, 2)[0], Pt(*k, 1, 2)[1]), 10.0);
    const cotetest::Box label = GroupsBox(*k, 2);
    EXPECT_NEAR(label.xmin, 1, 1e-9);
    EXPECT_NEAR(label.xmax, 5, 1e-9);
    EXPECT_NEAR(label.ymin, 2, 1e-9);
}

TEST_F(Radius, LeaderOfAnArcIsTurnedToTheNearerEnd)
{
    // The radius dimension starts as a full circle, for which any direction will do. The angles
    // limit the leader only when the flag is cleared.
    c.SetFullCircle(0);
    c.SetAngles(0.0, 90.0);
    const double t[3] = {-30, -30, 0};
    const CCacheAffichage* k = Build(t, 8.0);
    ASSERT_NE(k, nullptr);
    // The bend would be at (-25, -31), about 231 degrees. That is 129 degrees from the arc's start
    // and 141 from its end, so the leader turns to 0 degrees.
    const double e = std::hypot(-25.0, -31.0);  // E keeps its distance from the centre
    EXPECT_XY(Pt(*k, 0, 1), e, 0);
    // The text was left of the centre, so the shoulder still runs to the left: 8 mm of label and 1
    // mm at either end make 10.
    EXPECT_XY(Pt(*k, 0, 2), e - 10, 0);
    EXPECT_XY(Pt(*k, 1, 1), 10, 0);
    const cotetest::Box label = GroupsBox(*k, 2);
    EXPECT_NEAR(label.xmin, e - 9, 1e-9);
    EXPECT_NEAR(label.ymin, 1, 1e-9);
}

TEST_F(Radius, DirectionWithinTheArcIsKept)
{
    c.SetFullCircle(0);
    // The bend (25, 4) is at about 9 degrees, within -90..90, so nothing is turned.
    c.SetAngles(-90.0, 90.0);
    const double t[3] = {30, 5, 0};
    const CCacheAffichage* k = Build(t, 8.0);
    ASSERT_NE(k, nullptr);
    EXPECT_XY(Pt(*k, 0, 1), 25, 4);
}

TEST_F(Radius, ShortLeaderIsLengthenedToTheArrow)
{
    // E would lie 1 mm from the circle: it is moved 3 mm outside it.
    const double t[3] = {15, 1, 0};
    const CCacheAffichage* k = Build(t, 8.0);
    ASSERT_NE(k, nullptr);
    // Radius 10 plus the 3 mm length of the arrowhead.
    EXPECT_XY(Pt(*k, 0, 1), 13, 0);
}

TEST_F(Radius, TextOnTheCentreMovesToMidRadius)
{
    const double t[3] = {0, 0, 0};
    const CCacheAffichage* k = Build(t, 4.0);
    ASSERT_NE(k, nullptr);
    // With no direction to take from the text, it is put at half the radius on the x axis, and
    // this position is stored in the entity, not only used for drawing.
    EXPECT_EQ(c.GetTextPosition()[0], 5.0);
    EXPECT_EQ(c.GetTextPosition()[1], 0.0);

    // No radius has been set here, so there is nothing to measure and no cache is made.
    CCoteRayon zero;
    zero.SetTextPosition(t);
    zero.BuildDisplayCache();
    EXPECT_EQ(zero.GetDisplayCache(), nullptr);
    EXPECT_EQ(zero.GetValue(), 0.0);
    zero.ComputeExtents();
    EXPECT_EQ(zero.GetExtents()[1], 0.0);
}

// One transform with the radius, stored angles and centre expected after it. The matrix is row by
// row, with the translation in elements 3, 7 and 11.
struct RadiusTransformCase {
    const char* what;
    double m[16];
    int fullCircle;
    double radius, start, end;
    double centre[3];
};

TEST(RadiusTransform, SimilaritiesOfThePlane)
{
    // All start from centre (1, 2, 0), radius 10 and 0..90. A quarter turn sends the centre to
    // (-2, 1, 0) and adds 90 to the angles. A full circle keeps its stored angles. The skew moves
    // the centre to x = 1 + 0.5 * 2 = 2, but leaves radius and angles alone, as it does not keep
    // circles round. The tilt likewise moves only the centre.
    const RadiusTransformCase cases[] = {
        {"rotation 90", {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0, 10, 90, 180, {-2, 1, 0}},
        {"rotation 90, circle", {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 1, 10, 0, 90, {-2, 1, 0}},
        // A mirror in the plane reverses the arc: x -> -x sends 0..90 to 90..180.
        {"mirror x", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0, 10, 90, 180, {-1, 2, 0}},
        {"mirror y", {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0, 10, -90, 0, {1, -2, 0}},
        {"mirror about y = x", {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0, 10, 0, 90, {2, 1, 0}},
        {"mirror x, circle", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 1, 10, 0, 90, {-1, 2, 0}},
        {"z flipped only", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}, 0, 10, 0, 90, {1, 2, 0}},
        {"skew", {1, 0.5, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0, 10, 0, 90, {2, 2, 0}},
        {"scale 2", {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}, 0, 20, 0, 90, {2, 4, 0}},
        {"turn-over", {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}, 0, 10, -90, 0, {1, -2, 0}},
        {"rotation -90", {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0, 10, -90, 0, {2, -1, 0}},
        {"tilt", {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}, 0, 10, 0, 90, {1, 0, 2}},
    };
    for (const RadiusTransformCase& k : cases) {
        CCoteRayon c;
        const double centre[3] = {1, 2, 0}, t[3] = {20, 0, 0};
        c.SetCentre(centre);
        c.SetRadius(10);
        c.SetAngles(0, 90);
        // Set after the angles; unlike the arc entity, this one still returns the stored 0 and 90
        // when it is a full circle.
        c.SetFullCircle(static_cast<std::uint8_t>(k.fullCircle));
        c.SetTextPosition(t);
        c.SetDate(7.0);
        EXPECT_EQ(c.Transform(k.m), 0);
        EXPECT_NEAR(c.GetRadius(), k.radius, 1e-9) << k.what;
        EXPECT_NEAR(c.GetAngles()[0], k.start, 1e-9) << k.what;
        EXPECT_NEAR(c.GetAngles()[1], k.end, 1e-9) << k.what;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(c.GetCentre()[i], k.centre[i], 1e-12) << k.what;
        EXPECT_EQ(c.GetDate(), 7.0);
        ASSERT_EQ(c.GetHandleSet()->GetCount(), 1);
        // A tolerance of 0 asks for the very same number: the handle is taken from the text
        // position.
        EXPECT_NEAR(c.GetHandleSet()->handles[0].x, c.GetTextPosition()[0], 0.0);
    }
}

// ======================= Angular dimension =======================

class Angular : public ::testing::Test {
protected:
    // A label of two characters ("90") 2 mm wide and 2 mm high by default.
    const CCacheAffichage* Build(const double e1[3], const double e2[3], const double t[3],
                                 int chars = 2, double width = 2.0)
    {
        // The vertex stays at the origin, so in these tests distances from it are plain lengths of
        // the points.
        UseBoxFont(c, chars, width);
        const double v[3] = {0, 0, 0};
        c.SetPoints(v, e1, e2);
        c.SetTextPosition(t);
        c.BuildDisplayCache();
        return c.GetDisplayCache();
    }
    CCote3Points c;
};

TEST_F(Angular, RightAngleWithTheLabelInside)
{
    const double e1[3] = {10, 0, 0}, e2[3] = {0, 10, 0}, t[3] = {20, 20, 0};
    const CCacheAffichage* k = Build(e1, e2, t);
    ASSERT_NE(k, nullptr);
    EXPECT_NEAR(c.GetValue(), 90.0, 1e-9);
    EXPECT_STREQ(c.GetLabel().GetText(), "90");
    const double R = std::hypot(20.0, 20.0);
    // The arc runs 1 mm inside the text radius, so that the label stands just above it.
    const double rho = R - 1;
    ASSERT_EQ(k->GetGroupCount(), 5 + 2);
    // As in the linear dimension, extension lines start 1 mm past the end point and stop 1 mm past
    // the arc.
    EXPECT_XY(Pt(*k, 0, 0), 11, 0);
    EXPECT_XY(Pt(*k, 0, 1), rho + 1, 0);
    EXPECT_XY(Pt(*k, 1, 0), 0, 11);
    EXPECT_XY(Pt(*k, 1, 1), 0, rho + 1);
    // The arc from 0 to 90 degrees within the chord tolerance.
    const CachePolyline& arc = k->GetGroup(2).polylines[0];
    EXPECT_XY(arc.GetPoint(0), rho, 0);
    EXPECT_NEAR(arc.GetPoint(arc.GetPointCount() - 1)[0], 0, 1e-9);
    EXPECT_NEAR(arc.GetPoint(arc.GetPointCount() - 1)[1], rho, 1e-9);
    // The same chord rule as for arcs: with rho about 27.28 the step is about 0.0856 rad, and a
    // right angle gives trunc(18.3) + 2 = 20 points.
    const double step = 2 * std::acos(1 - 0.025 / rho);
    EXPECT_EQ(arc.GetPointCount(), static_cast<int>(1.5707963267948966 / step) + 2);
    // Arrowheads point outwards to the rays from inside.
    EXPECT_XY(Pt(*k, 3, 0), rho - N, 3);
    EXPECT_XY(Pt(*k, 3, 1), rho, 0);
    EXPECT_XY(Pt(*k, 3, 2), rho + N, 3);
    EXPECT_XY(Pt(*k, 4, 0), 3, rho - N);
    EXPECT_XY(Pt(*k, 4, 1), 0, rho);
    EXPECT_XY(Pt(*k, 4, 2), 3, rho + N);
    // The label stands on the arc, centred on the bisector.
    double lo = 1e300, hi = -1e300, nearest = 1e300;
    for (int g = 5; g < k->GetGroupCount(); ++g)
        for (const CachePolyline& p : k->GetGroup(g).polylines)
            for (int i = 0; i < p.GetPointCount(); ++i) {
                const double* q = p.GetPoint(i);
                // x - y is a measure across the 45 degree bisector, so opposite extremes mean the
                // label is centred on it. (x + y) / sqrt 2 is the distance along the bisector, at
                // least R for a label standing on the text radius.
                lo = std::min(lo, q[0] - q[1]);
                hi = std::max(hi, q[0] - q[1]);
                nearest = std::min(nearest, (q[0] + q[1]) / std::sqrt(2.0));
            }
    EXPECT_NEAR(lo, -hi, 1e-9);
    EXPECT_NEAR(nearest, R, 1e-9);
}

TEST_F(Angular, SwappedEndsMeasureTheOtherSide)
{
    const double e1[3] = {0, 10, 0}, e2[3] = {10, 0, 0}, t[3] = {20, 20, 0};
    ASSERT_NE(Build(e1, e2, t, 3, 3.0), nullptr);
    // The angle is taken anticlockwise from the first end to the second: from 90 degrees round to
    // 360 is 270.
    EXPECT_NEAR(c.GetValue(), 270.0, 1e-9);
    EXPECT_STREQ(c.GetLabel().GetText(), "270");
}

TEST_F(Angular, TextBelowTheVertexHangsTowardsIt)
{
    const double e1[3] = {10, 0, 0}, e2[3] = {0, 10, 0}, t[3] = {0, -20, 0};
    const CCacheAffichage* k = Build(e1, e2, t);
    ASSERT_NE(k, nullptr);
    // Below the vertex the arc passes outside the text. The lower corners of the label, at (1,
    // -20) and (-1, -20), are the root of 401 from the vertex, and the arc keeps 1 mm beyond them.
    const double rho = std::sqrt(400.0 + 1.0) + 1.0;
    const CachePolyline& arc = k->GetGroup(2).polylines[0];
    EXPECT_NEAR(std::hypot(arc.GetPoint(0)[0], arc.GetPoint(0)[1]), rho, 1e-9);
    // The label's base line is the tangent at (0, -20); it reads left to
    // right and its glyphs rise towards the vertex.
    const cotetest::Box label = GroupsBox(*k, 5);
    EXPECT_NEAR(label.xmin, -1, 1e-9);
    EXPECT_NEAR(label.xmax, 1, 1e-9);
    EXPECT_NEAR(label.ymin, -20, 1e-9);
    EXPECT_NEAR(label.ymax, -18, 1e-9);
    EXPECT_XY(Pt(*k, 5, 0), -1, -20);
    // The label lies outside the angle: both arrowheads point inwards.
    EXPECT_XY(Pt(*k, 3, 0), rho - N, -3);
    EXPECT_XY(Pt(*k, 4, 0), -3, rho - N);
}

TEST_F(Angular, TextBeyondTheSecondRay)
{
    const double e1[3] = {10, 0, 0}, e2[3] = {0, 10, 0}, t[3] = {-20, 5, 0};
    const CCacheAffichage* k = Build(e1, e2, t);
    ASSERT_NE(k, nullptr);
    const double R = std::hypot(20.0, 5.0);
    const double rho = R - 1;
    const double theta = std::atan2(5.0, -20.0);
    // phi is the angle the 2 mm wide label takes up at the text radius.
    const double phi = 2 * std::atan(2.0 / (2 * R));
    // The arc is drawn on past the second ray to the label's far edge, half of phi beyond its
    // centre, and about 1 mm further.
    const double le = theta + phi / 2 + std::atan(1 / rho);
    const CachePolyline& arc = k->GetGroup(2).polylines[0];
    const double* last = arc.GetPoint(arc.GetPointCount() - 1);
    EXPECT_NEAR(last[0], rho * std::cos(le), 1e-9);
    EXPECT_NEAR(last[1], rho * std::sin(le), 1e-9);
    // Arrowheads point inwards from outside (L = -3).
    EXPECT_XY(Pt(*k, 3, 0), rho - N, -3);
    EXPECT_XY(Pt(*k, 4, 0), -3, rho - N);
}

TEST_F(Angular, LabelTooNearTheFirstRayIsPushedBeforeIt)
{
    // The text is at about 1.4 degrees, while half the label takes up nearly 2.9, so the label
    // would cross the ray at 0.
    const double e1[3] = {10, 0, 0}, e2[3] = {0, 10, 0}, t[3] = {20, 0.5, 0};
    const CCacheAffichage* k = Build(e1, e2, t);
    ASSERT_NE(k, nullptr);
    // The label ends 3 mm (in angle) before the first ray, below the x axis.
    const cotetest::Box label = GroupsBox(*k, 5);
    EXPECT_LT(label.ymax, 0.0);
    const CachePolyline& arc = k->GetGroup(2).polylines[0];
    EXPECT_LT(arc.GetPoint(0)[1], label.ymin);  // the arc runs 1 mm past the label
}

TEST_F(Angular, ExtensionLinesFromNearAndFarEnds)
{
    // rho = R - 1 = 19: the first end beyond it, the second end inside it.
    const double e1[3] = {40, 0, 0}, e2[3] = {0, 5, 0}, t[3] = {20 / std::sqrt(2.0), 20 / std::sqrt(2.0), 0};
    const CCacheAffichage* k = Build(e1, e2, t);
    ASSERT_NE(k, nullptr);
    // The end at 40 lies beyond the arc, so its line comes inwards, from 39 to 18. The end at 5
    // lies within it, so its line goes outwards, from 6 to 20.
    EXPECT_XY(Pt(*k, 0, 0), 39, 0);
    EXPECT_XY(Pt(*k, 0, 1), 18, 0);
    EXPECT_XY(Pt(*k, 1, 0), 0, 6);
    EXPECT_XY(Pt(*k, 1, 1), 0, 20);
}

TEST_F(Angular, DegenerateInputBuildsNothing)
{
    const double v[3] = {0, 0, 0}, onRay[3] = {20, 0, 0}, e1[3] = {10, 0, 0}, t[3] = {5, 5, 0};
    // A marker value, to show that a refused build does not write the value.
    c.SetValue(5.0);
    ASSERT_EQ(Build(v, onRay, t), nullptr);  // first end on the vertex
    EXPECT_EQ(c.GetValue(), 5.0);
    ASSERT_EQ(Build(e1, v, t), nullptr);  // second end on the vertex
    ASSERT_EQ(Build(e1, onRay, t), nullptr);  // zero angle
    EXPECT_EQ(c.GetValue(), 5.0);
    c.ComputeExtents();
    // No earlier build succeeded, so the extents still have their initial zeros.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(c.GetExtents()[i], 0.0);
}

TEST_F(Angular, TextTooNearTheVertexIsLifted)
{
    const double e1[3] = {10, 0, 0}, e2[3] = {0, 10, 0}, t[3] = {0.1, 0.1, 0.5};
    const CCacheAffichage* k = Build(e1, e2, t);
    ASSERT_NE(k, nullptr);
    // The text is only about 0.14 mm from the vertex, too near for an arc. It is put straight
    // above the vertex at the height of the label, here 2, and its z of 0.5 is lost.
    EXPECT_EQ(c.GetTextPosition()[0], 0.0);
    EXPECT_EQ(c.GetTextPosition()[1], 2.0);
    EXPECT_EQ(c.GetTextPosition()[2], 0.0);
    // The handle is not rebuilt by this.
    EXPECT_EQ(c.GetHandleSet()->handles.at(0).x, 0.1);
}

TEST_F(Angular, TinyArcRadiusBuildsNothing)
{
    // A label lower than half the chord tolerance held at the vertex: the
    // arc step is not defined there.
    const double e1[3] = {10, 0, 0}, e2[3] = {0, 10, 0}, t[3] = {0, 0, 0};
    // A zero width gives a label of no height, so lifting the text leaves it on the vertex. acos(1
    // - 0.025 / rho) needs rho of at least 0.0125.
    EXPECT_EQ(Build(e1, e2, t, 2, 0.0), nullptr);
}

TEST_F(Angular, TransformKeepsTheMeasuredAngle)
{
    const double e1[3] = {10, 0, 0}, e2[3] = {0, 10, 0}, t[3] = {20, 20, 0};
    ASSERT_NE(Build(e1, e2, t), nullptr);
    // A quarter turn and a shift: (x, y) goes to (5 - y, x), so the first end (10, 0) lands on (5,
    // 10) and the text (20, 20) on (-15, 20).
    const double rot[16] = {0, -1, 0, 5, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    c.Transform(rot);
    EXPECT_EQ(c.GetDisplayCache(), nullptr);
    EXPECT_NEAR(c.GetPoints()[3], 5.0, 1e-12);
    EXPECT_NEAR(c.GetPoints()[4], 10.0, 1e-12);
    EXPECT_NEAR(c.GetHandleSet()->handles.at(0).x, -15.0, 1e-12);
    // Transform dropped the cache, so it is built again here; the value then comes from the moved
    // points and not from the earlier build.
    c.BuildDisplayCache();
    EXPECT_NEAR(c.GetValue(), 90.0, 1e-9);
}

}  // namespace
