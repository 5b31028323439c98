/*
 * Checks where two entities meet and where a point lands on an entity, using small polylines,
 * circles and arcs whose answers can be worked out by hand. A CListeIntersections is filled either
 * point by point and then put in order by SortAndClean, or by one of its Intersect calls, which
 * leave count and points ready to read. Hits are ordered by t, measured on the first entity:
 * length along a polyline, angle in radians on an arc. A list keeps its hits between calls, so a
 * test that wants a fresh answer needs a fresh list. CProjectionEntite instead writes a single
 * result into its point member.
 */
#include "editor/geometry/EntityIntersect.h"

#include "editor/entities/ArcCercle.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

namespace {

constexpr double kTol = 0.0025;  // the document's default segmentation step
constexpr double kPi = 3.14159265358979323846;

// Takes a flat run of x, y, z triples; the division by 3 drops an incomplete last triple.
CPolyligne MakePolyline(std::initializer_list<double> xyz)
{
    std::vector<double> v(xyz);
    CPolyligne p;
    p.SetPoints(static_cast<int>(v.size() / 3), v.data());
    return p;
}

CArcCercle MakeCircle(double cx, double cy, double cz, double r)
{
    CArcCercle a;
    const double c[3] = {cx, cy, cz};
    a.SetCentre(c);
    a.SetRadius(r);
    return a;
}

// The angles go in as degrees although t comes back in radians: on an arc from 0 to 180, a hit at
// 30 degrees has t = pi/6. The full-circle flag has to be cleared here, because MakeCircle leaves
// a whole circle.
CArcCercle MakeArc(double cx, double cy, double r, double a0, double a1)
{
    CArcCercle a = MakeCircle(cx, cy, 0.0, r);
    a.SetFullCircle(0);
    a.SetAngles(a0, a1);
    return a;
}

// One absolute tolerance serves the coordinates and t alike; 0.0 demands equality.
void ExpectPoint(const IntersectionPoint& p, double x, double y, double z, double t, double eps)
{
    EXPECT_NEAR(p.x, x, eps);
    EXPECT_NEAR(p.y, y, eps);
    EXPECT_NEAR(p.z, z, eps);
    EXPECT_NEAR(p.t, t, eps);
}

// a and c lie at different places but share t = 1, so they compare equal.
TEST(CompareIntersectionParam, OrdersByParameterOnly)
{
    const IntersectionPoint a{0, 0, 0, 1.0};
    const IntersectionPoint b{5, 5, 5, 2.0};
    const IntersectionPoint c{9, 9, 9, 1.0};
    EXPECT_EQ(CompareIntersectionParam(a, b), -1);
    EXPECT_EQ(CompareIntersectionParam(b, a), 1);
    EXPECT_EQ(CompareIntersectionParam(a, c), 0);
}

TEST(CListeIntersections, StartsEmptyAndClearFreesEverything)
{
    CListeIntersections list;
    EXPECT_EQ(list.points, nullptr);
    EXPECT_EQ(list.count, 0);
    list.AppendPoint(1, 2, 3, 4);
    ASSERT_EQ(list.count, 1);
    ASSERT_NE(list.points, nullptr);
    list.Clear();
    EXPECT_EQ(list.points, nullptr);
    EXPECT_EQ(list.count, 0);
    // Usable again after Clear.
    list.AppendPoint(5, 6, 7, 8);
    ASSERT_EQ(list.count, 1);
    ExpectPoint(list.points[0], 5, 6, 7, 8, 0.0);
}

// delete[] has to run the destructor of the list that holds a point as well as those of the two
// empty ones.
TEST(CListeIntersections, ArraysOfListsAreCreatedAndDeleted)
{
    auto* lists = new CListeIntersections[3];
    lists[1].AppendPoint(0, 0, 0, 1);
    EXPECT_EQ(lists[0].count, 0);
    EXPECT_EQ(lists[1].count, 1);
    delete[] lists;
}

// Each point is compared with the last one kept, not with its neighbour. After sorting, 0.6e-10 is
// too close to 0 and goes, while 1.2e-10 is far enough from 0 and stays, although it is only
// 0.6e-10 from the dropped point.
TEST(CListeIntersections, CleaningKeepsEverySecondPointOfATightRun)
{
    CListeIntersections list;
    // Given out of order: the sort comes first.
    list.AppendPoint(3, 0, 0, 1.2e-10);
    list.AppendPoint(1, 0, 0, 0.0);
    list.AppendPoint(2, 0, 0, 0.6e-10);
    list.SortAndClean();
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.points[0].t, 0.0);
    EXPECT_EQ(list.points[0].x, 1.0);
    EXPECT_EQ(list.points[1].t, 1.2e-10);
    EXPECT_EQ(list.points[1].x, 3.0);
}

// Sorted, the points at 1.0 plus 0.3e-10, 0.5e-10 and 0.9e-10 are all within reach of the first
// and vanish, and the repeated 3.0 collapses, so seven points become three.
TEST(CListeIntersections, CleaningDropsAWholeClusterBehindItsFirstPoint)
{
    CListeIntersections list;
    for (double t : {5.0, 1.0, 1.0 + 0.3e-10, 1.0 + 0.9e-10, 3.0, 1.0 + 0.5e-10, 3.0})
        list.AppendPoint(0, 0, 0, t);
    list.SortAndClean();
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(list.points[0].t, 1.0);
    EXPECT_EQ(list.points[1].t, 3.0);
    EXPECT_EQ(list.points[2].t, 5.0);
}

// Covers a bad t and a bad coordinate. A NaN parameter compares false with everything and would
// leave the sort without a valid order. The count is read only after SortAndClean, so the test
// does not fix which step drops the points.
TEST(CListeIntersections, PointsThatAreNotFiniteAreLeftOut)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    CListeIntersections list;
    list.AppendPoint(0, 0, 0, nan);
    list.AppendPoint(nan, 0, 0, 1);
    list.AppendPoint(0, inf, 0, 2);
    list.AppendPoint(0, 0, 0, 3);
    list.SortAndClean();
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.points[0].t, 3.0);
}

// Points arrive in descending order, so the sort has to reverse the whole array after it has
// grown.
TEST(CListeIntersections, ManyPointsGrowTheArray)
{
    CListeIntersections list;
    for (int i = 999; i >= 0; --i)
        list.AppendPoint(i, 0, 0, i);
    list.SortAndClean();
    ASSERT_EQ(list.count, 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(list.points[i].t, i);
}

TEST(CListeIntersections, PolylinesCrossingAtASharedVertexGiveOnePoint)
{
    // A has a vertex exactly on B: its two segments both report the hit.
    CPolyligne a = MakePolyline({5, -5, 0, 5, 0, 0, 5, 5, 0});
    CPolyligne b = MakePolyline({0, 0, 0, 10, 0, 0});
    CListeIntersections list;
    EXPECT_EQ(list.IntersectEntities(a, b, kTol), 1);
    ASSERT_EQ(list.count, 1);
    ExpectPoint(list.points[0], 5, 0, 0, 5, 1e-9);
}

TEST(CListeIntersections, PolylinesTakeTheParameterOfTheFirstAndZOfTheSecond)
{
    // A zigzag crossing a sloped line three times.
    CPolyligne a = MakePolyline({0, -1, 0, 2, 1, 0, 4, -1, 0, 6, 1, 0});
    CPolyligne b = MakePolyline({-1, 0, 0, 7, 0, 8});
    CListeIntersections list;
    ASSERT_EQ(list.IntersectEntities(a, b, kTol), 3);
    // Each zigzag segment spans 2 by 2, so it is sqrt(8) long and crosses y = 0 at its middle. The
    // crossings are at x = 1, 3 and 5, and the sloped line rises 8 over a run of 8 from x = -1,
    // hence z = x + 1.
    const double seg = std::sqrt(8.0);
    for (int k = 0; k < 3; ++k) {
        const double x = 1.0 + 2.0 * k;
        ExpectPoint(list.points[k], x, 0, (x + 1.0), seg * (k + 0.5), 1e-9);
    }
}

// The line lies at z = 3 but the hits carry z = 0, taken from the circle as the second entity.
// Starting from x = -20, t is 10 and 30.
TEST(CListeIntersections, PolylineAgainstPlanarCircleIsExactWithZeroZ)
{
    CPolyligne line = MakePolyline({-20, 0, 3, 20, 0, 3});
    CArcCercle circle = MakeCircle(0, 0, 0, 10);
    ASSERT_TRUE(circle.IsIdentityPlacement());
    CListeIntersections list;
    ASSERT_EQ(list.IntersectEntities(line, circle, kTol), 2);
    ExpectPoint(list.points[0], -10, 0, 0, 10, 1e-12);
    ExpectPoint(list.points[1], 10, 0, 0, 30, 1e-12);
}

TEST(CListeIntersections, PolylineAgainstATiltedCircleUsesItsDiscretisation)
{
    // Tilted by 60 degrees about X: the circle leaves the XY plane and its
    // points carry z; from above it is an ellipse of half-axes 10 and 5.
    const double a = 60.0 * kPi / 180.0;
    // The matrix is laid out by rows with column vectors: local y = 10 goes to y = 5 and z = 8.66.
    // Read by columns, the signs of the expected z values would be reversed.
    const double rotX[16] = {1, 0, 0, 0, 0, std::cos(a), -std::sin(a), 0,
                             0, std::sin(a), std::cos(a), 0, 0, 0, 0, 1};
    CArcCercle circle = MakeCircle(0, 0, 0, 10);
    circle.Transform(rotX);
    ASSERT_FALSE(circle.IsIdentityPlacement());

    CPolyligne line = MakePolyline({0, -20, 0, 0, 20, 0});
    CListeIntersections list;
    ASSERT_EQ(list.IntersectEntities(line, circle, kTol), 2);
    // The line starts at y = -20, so the hits at -5 and 5 have t = 15 and 25. The wide tolerance
    // allows for the chords that stand in for the circle.
    const double zTop = 10.0 * std::sin(a);
    // Along the polyline first the lower hit (y = -5), then the upper.
    ExpectPoint(list.points[0], 0, -5, -zTop, 15, 0.01);
    ExpectPoint(list.points[1], 0, 5, zTop, 25, 0.01);
    EXPECT_GT(std::fabs(list.points[1].z), 8.0);
}

TEST(CListeIntersections, ArcAgainstPolylineIsOrderedByAngleOnTheArc)
{
    CArcCercle arc = MakeArc(0, 0, 10, 0, 180);
    // Runs from x = -20: along the polyline it meets 150 degrees first.
    CPolyligne line = MakePolyline({-20, 5, 0, 20, 5, 0});
    CListeIntersections list;
    ASSERT_EQ(list.IntersectEntities(arc, line, kTol), 2);
    // At y = 5 on radius 10 the sine is 0.5, which gives 30 and 150 degrees and x = 8.66 on either
    // side.
    const double x = std::sqrt(75.0);
    ExpectPoint(list.points[0], x, 5, 0, kPi / 6.0, 1e-9);
    ExpectPoint(list.points[1], -x, 5, 0, 5.0 * kPi / 6.0, 1e-9);

    // The same pair asked the other way round measures along the polyline.
    CListeIntersections reverse;
    ASSERT_EQ(reverse.IntersectEntities(line, arc, kTol), 2);
    ExpectPoint(reverse.points[0], -x, 5, 0, 20.0 - x, 1e-9);
    ExpectPoint(reverse.points[1], x, 5, 0, 20.0 + x, 1e-9);
}

// The whole circle would be hit at 210 and 330 degrees, but both lie outside the span of 0 to 90.
// With no hit the array is not even allocated.
TEST(CListeIntersections, PolylineMissingAnArcSpanGivesNothing)
{
    CArcCercle arc = MakeArc(0, 0, 10, 0, 90);
    CPolyligne line = MakePolyline({-20, -5, 0, 20, -5, 0});
    CListeIntersections list;
    EXPECT_EQ(list.IntersectEntities(line, arc, kTol), 0);
    EXPECT_EQ(list.points, nullptr);
}

// With radius 10 and centres 10 apart, the circles meet at x = 5 and y = 8.66 up or down. The
// lower hit is reported as 300 degrees, not -60.
TEST(CListeIntersections, TwoCirclesAreIntersectedOnTheirDiscretisations)
{
    CArcCercle a = MakeCircle(0, 0, 0, 10);
    CArcCercle b = MakeCircle(10, 0, 0, 10);
    CListeIntersections list;
    ASSERT_EQ(list.IntersectEntities(a, b, kTol), 2);
    // t is the angle on A: 60 degrees, then 300.
    const double h = std::sqrt(75.0);
    ExpectPoint(list.points[0], 5, h, 0, kPi / 3.0, 0.01);
    ExpectPoint(list.points[1], 5, -h, 0, 5.0 * kPi / 3.0, 0.01);
}

// The return value is the number of points held after the call, not the number added: one hit is
// present, two are found, and the one at 6 is a duplicate, so the answer is 2.
TEST(CListeIntersections, SecondQuestionIsMergedIntoTheFirst)
{
    CPolyligne a = MakePolyline({0, 0, 0, 10, 0, 0});
    CPolyligne b1 = MakePolyline({6, -1, 0, 6, 1, 0});
    CPolyligne b2 = MakePolyline({2, -1, 0, 2, 1, 0, 6, 1, 0, 6, -1, 0});
    CListeIntersections list;
    ASSERT_EQ(list.IntersectEntities(a, b1, kTol), 1);
    // b2 crosses A at 2 and again at 6, the latter already held.
    ASSERT_EQ(list.IntersectEntities(a, b2, kTol), 2);
    EXPECT_NEAR(list.points[0].t, 2.0, 1e-12);
    EXPECT_NEAR(list.points[1].t, 6.0, 1e-12);
}

// The middle segment lies on the line x = 5 and gives no hit of its own. The segments before and
// after it supply its two ends, at t = 5 and t = 10.
TEST(CListeIntersections, VerticalLineAlongASegmentTakesOnlyItsNeighbours)
{
    CPolyligne p = MakePolyline({0, 0, 0, 5, 0, 0, 5, 5, 0, 10, 5, 0});
    CListeIntersections list;
    ASSERT_EQ(list.IntersectVerticalLine(p, 5.0, kTol), 2);
    ExpectPoint(list.points[0], 5, 0, 0, 5, 1e-12);
    ExpectPoint(list.points[1], 5, 5, 0, 10, 1e-12);
}

// The meaning of a to d depends on kind: x for a vertical line, y for a horizontal one, a point
// (a, b) with angle c in radians, or the points (a, b) and (c, d). The first hit is not compared
// when expected is 0.
struct LineCase {
    const char* name;
    int kind;  // 0 vertical, 1 horizontal, 2 at an angle, 3 through two points
    double a, b, c, d;
    int expected;
    double x0, y0, t0;  // the first hit
};

TEST(CListeIntersections, LineQuestionsOnAPolyline)
{
    // An L: along X for 10, then up Y for 10, at height z = 2.
    CPolyligne p = MakePolyline({0, 0, 2, 10, 0, 2, 10, 10, 2});
    // For y = 3 the path is 10 along X and 3 up, so t = 13. The 45 degree line meets the start and
    // also (10, 10). The last case hits x = 10 although its two points are at x = 0 and 1, so the
    // line extends beyond them.
    const LineCase cases[] = {
        {"vertical", 0, 4, 0, 0, 0, 1, 4, 0, 4},
        {"vertical beyond", 0, 11, 0, 0, 0, 0, 0, 0, 0},
        {"horizontal", 1, 3, 0, 0, 0, 1, 10, 3, 13},
        {"angle 45 through origin", 2, 0, 0, 45.0 * kPi / 180.0, 0, 2, 0, 0, 0},
        {"angle 90 through (2, 0)", 2, 2, 0, kPi / 2.0, 0, 1, 2, 0, 2},
        {"through two points", 3, 0, 5, 1, 5, 1, 10, 5, 15},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        CListeIntersections list;
        int n = 0;
        switch (c.kind) {
        case 0: n = list.IntersectVerticalLine(p, c.a, kTol); break;
        case 1: n = list.IntersectHorizontalLine(p, c.a, kTol); break;
        case 2: {
            // The point has z = 0 while the hits are expected at z = 2, so z comes from the
            // polyline.
            const double pt[3] = {c.a, c.b, 0};
            n = list.IntersectLineAtAngle(p, pt, c.c, kTol);
            break;
        }
        default: {
            const double pt[3] = {c.a, c.b, 0};
            const double q[3] = {c.c, c.d, 0};
            n = list.IntersectLineThroughPoints(p, pt, q, kTol);
            break;
        }
        }
        ASSERT_EQ(n, c.expected);
        ASSERT_EQ(list.count, c.expected);
        if (n > 0)
            ExpectPoint(list.points[0], c.x0, c.y0, 2.0, c.t0, 1e-9);
    }
}

// A line through the centre meets the circle at opposite points, so the two values of t differ by
// pi.
TEST(CListeIntersections, LineAtAngleOnACircleGivesAnglesOnIt)
{
    CArcCercle circle = MakeCircle(0, 0, 0, 10);
    const double origin[3] = {0, 0, 0};
    CListeIntersections list;
    ASSERT_EQ(list.IntersectLineAtAngle(circle, origin, kPi / 4.0, kTol), 2);
    EXPECT_NEAR(list.points[0].t, kPi / 4.0, 1e-3);
    EXPECT_NEAR(list.points[1].t, 5.0 * kPi / 4.0, 1e-3);
}

// A polyline of one point has no segment, whichever side of the question it is on. Even the
// vertical line that runs right through that point finds nothing.
TEST(CListeIntersections, EntityWithoutSegmentsAddsNothing)
{
    CPolyligne single = MakePolyline({1, 1, 0});
    CPolyligne other = MakePolyline({0, 0, 0, 2, 2, 0});
    CPointCao point;
    CListeIntersections list;
    EXPECT_EQ(list.IntersectEntities(single, other, kTol), 0);
    EXPECT_EQ(list.IntersectEntities(other, single, kTol), 0);
    EXPECT_EQ(list.IntersectVerticalLine(single, 1.0, kTol), 0);
    EXPECT_EQ(list.IntersectEntities(point, other, kTol), 0);
}

// From the centre no direction is nearer than another, so the result is fixed at angle zero: 3 + 5
// = 8 in x, with y and z kept.
TEST(CProjectionEntite, CentreOfACircleGoesToAngleZero)
{
    CArcCercle circle = MakeCircle(3, 4, 2, 5);
    CProjectionEntite proj;
    const double p[3] = {3, 4, 2};
    EXPECT_EQ(proj.Project(circle, p, kTol), 0);
    EXPECT_DOUBLE_EQ(proj.point[0], 8);
    EXPECT_DOUBLE_EQ(proj.point[1], 4);
    EXPECT_DOUBLE_EQ(proj.point[2], 2);
}

// The nearest point is close to 180 degrees, outside the arc's 0 to 90, and the projection is not
// clamped to an end of the arc.
TEST(CProjectionEntite, QuarterArcProjectsOntoItsWholeCircle)
{
    CArcCercle arc = MakeArc(0, 0, 10, 0, 90);
    CProjectionEntite proj;
    const double p[3] = {-20, 0.5, 0};
    proj.Project(arc, p, kTol);
    EXPECT_NEAR(std::hypot(proj.point[0], proj.point[1]), 10.0, 1e-12);
    EXPECT_LT(proj.point[0], -9.0);  // beyond the arc's span
    EXPECT_GT(proj.point[1], 0.0);
}

TEST(CProjectionEntite, PlanarArcProjectionIsInThreeDimensions)
{
    // A point above the arc's plane gives a point off the plane too.
    CArcCercle circle = MakeCircle(0, 0, 0, 10);
    CProjectionEntite proj;
    const double p[3] = {10, 0, 10};
    proj.Project(circle, p, kTol);
    // The direction from the centre to (10, 0, 10) is scaled to the radius in space, giving 7.07
    // in both x and z. Dropping the point onto the plane first would give (10, 0, 0).
    const double s = 10.0 / std::sqrt(2.0);
    EXPECT_NEAR(proj.point[0], s, 1e-12);
    EXPECT_NEAR(proj.point[1], 0, 1e-12);
    EXPECT_NEAR(proj.point[2], s, 1e-12);
}

TEST(CProjectionEntite, PolylineKeepsTheNearestSegmentFirstOnATie)
{
    // (5, 5) is 5 away from both the first and the last segment.
    CPolyligne p = MakePolyline({0, 0, 1, 10, 0, 1, 10, 10, 3});
    CProjectionEntite proj;
    const double pt[3] = {5, 5, 0};
    proj.Project(p, pt, kTol);
    EXPECT_DOUBLE_EQ(proj.point[0], 5);
    EXPECT_DOUBLE_EQ(proj.point[1], 0);
    EXPECT_DOUBLE_EQ(proj.point[2], 1);

    // The second segment is 1 away in plan and the first 6. The foot at y = 6 shows that z plays
    // no part in finding it: measured in space, the slope would pull it to about 5.58.
    const double pt2[3] = {9, 6, 0};
    proj.Project(p, pt2, kTol);
    EXPECT_DOUBLE_EQ(proj.point[0], 10);
    EXPECT_DOUBLE_EQ(proj.point[1], 6);
    EXPECT_DOUBLE_EQ(proj.point[2], 1 + 2 * 0.6);  // z interpolated on the segment
}

TEST(CProjectionEntite, EntityWithoutSegmentsLeavesThePoint)
{
    CPolyligne single = MakePolyline({1, 1, 0});
    CProjectionEntite proj;
    // Recognisable values, so that any write to the point would show.
    proj.point[0] = 7;
    proj.point[1] = 8;
    proj.point[2] = 9;
    const double pt[3] = {0, 0, 0};
    EXPECT_EQ(proj.Project(single, pt, kTol), 0);
    EXPECT_EQ(proj.point[0], 7);
    EXPECT_EQ(proj.point[1], 8);
    EXPECT_EQ(proj.point[2], 9);
}

}  // namespace
