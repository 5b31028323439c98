/*
 * Checks the intersection and distance functions on which contour work is built, using figures
 * that can be worked out by hand. The intersection functions return a code and write up to two
 * points through pointers, so a test checks the code before it reads a point. Degenerate input is
 * reported by -1, or by a marker point for CrossLinesPoint. The offset variants also give the
 * position along the first element and the sense of the crossing. Circles are passed as a centre
 * and a point on the rim, and arcs add an end point and a direction flag.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "editor/geometry/ContourPrimitives.h"

namespace {

constexpr double kPi = 3.141592653589793;

void ExpectPoint(CPoint2D p, double x, double y)
{
    EXPECT_NEAR(p.x, x, 1e-9);
    EXPECT_NEAR(p.y, y, 1e-9);
}

TEST(ContourPrimitives, SegSegCrossingAndTolerance)
{
    CPoint2D o1, o2;
    EXPECT_EQ(IntersectSegSeg({0, 0}, {10, 0}, {5, -5}, {5, 5}, &o1, &o2), 0x10);
    ExpectPoint(o1, 5, 0);
    // The second segment starts just above the first. A miss of 1e-9 still counts as contact,
    // while 2e-8 does not, so the tolerance lies between them. A first segment without length
    // gives -1 instead of 0, which separates bad input from no crossing.
    EXPECT_EQ(IntersectSegSeg({0, 0}, {10, 0}, {5, 1e-9}, {5, 5}, &o1, &o2), 0x10);
    EXPECT_EQ(IntersectSegSeg({0, 0}, {10, 0}, {5, 2e-8}, {5, 5}, &o1, &o2), 0);
    EXPECT_EQ(IntersectSegSeg({0, 0}, {0, 0}, {5, 2e-8}, {5, 5}, &o1, &o2), -1);
}

TEST(ContourPrimitives, CollinearSegments)
{
    CPoint2D o1, o2;
    // The segments share the stretch from 5 to 10, and its two ends are returned: first the end of
    // the first segment, then the start of the second. Segments that only touch at (10,0) give a
    // different code and one point.
    EXPECT_EQ(IntersectSegSeg({0, 0}, {10, 0}, {5, 0}, {15, 0}, &o1, &o2), 0x76);
    ExpectPoint(o1, 10, 0);
    ExpectPoint(o2, 5, 0);
    EXPECT_EQ(IntersectSegSeg({0, 0}, {10, 0}, {10, 0}, {20, 0}, &o1, &o2), 0x56);
    ExpectPoint(o1, 10, 0);
    EXPECT_EQ(IntersectSegSeg({0, 0}, {10, 0}, {0, 1}, {10, 1}, &o1, &o2), 0);
}

TEST(ContourPrimitives, LineCircle)
{
    CPoint2D o1, o2;
    // With radius 5 and the line at height 3, the points lie at x = -4 and 4. A tangent line
    // counts as one point. The order of two points is not simply along the line: in the case
    // through the centre, (5,0) comes before (-5,0).
    EXPECT_EQ(IntersectLineCircle({0, 0}, {5, 0}, {-10, 3}, {10, 3}, &o1, &o2), 2);
    ExpectPoint(o1, -4, 3);
    ExpectPoint(o2, 4, 3);
    EXPECT_EQ(IntersectLineCircle({0, 0}, {5, 0}, {-10, 5}, {10, 5}, &o1, &o2), 1);
    ExpectPoint(o1, 0, 5);
    EXPECT_EQ(IntersectLineCircle({0, 0}, {5, 0}, {-10, 0}, {10, 0}, &o1, &o2), 2);
    ExpectPoint(o1, 5, 0);
    ExpectPoint(o2, -5, 0);
    EXPECT_EQ(IntersectLineCircle({0, 0}, {5, 0}, {1, 1}, {1, 1}, &o1, &o2), -1);
}

TEST(ContourPrimitives, PointOnArc)
{
    const CPoint2D c(0, 0), s(5, 0), e(0, 5);
    // The quarter from (5,0) to (0,5) is the short way round with false and the remaining three
    // quarters with true, so the answers swap with the flag. The start point belongs to the arc
    // either way. The coordinates are 5 / sqrt(2) rounded to ten places, so the point need not lie
    // exactly on the circle.
    EXPECT_TRUE(IsPointOnArc({3.5355339059, 3.5355339059}, c, s, e, false));
    EXPECT_FALSE(IsPointOnArc({0, -5}, c, s, e, false));
    EXPECT_FALSE(IsPointOnArc({3.5355339059, 3.5355339059}, c, s, e, true));
    EXPECT_TRUE(IsPointOnArc({0, -5}, c, s, e, true));
    EXPECT_TRUE(IsPointOnArc(s, c, s, e, false));
    EXPECT_TRUE(IsPointOnArc(s, c, s, e, true));
}

TEST(ContourPrimitives, Circles)
{
    CPoint2D o1, o2;
    EXPECT_EQ(IntersectCircles({0, 0}, {5, 0}, {10, 0}, {5, 0}, &o1, &o2), 1);
    ExpectPoint(o1, 5, 0);
    EXPECT_EQ(IntersectCircles({0, 0}, {5, 0}, {6, 0}, {11, 0}, &o1, &o2), 2);
    ExpectPoint(o1, 3, 4);
    ExpectPoint(o2, 3, -4);
    // The second circle has radius 2 and touches the first from inside at (5,0), which counts as
    // one point just like contact from outside. Identical circles have no separate crossing points
    // and give -1.
    EXPECT_EQ(IntersectCircles({0, 0}, {5, 0}, {3, 0}, {5, 0}, &o1, &o2), 1);
    ExpectPoint(o1, 5, 0);
    EXPECT_EQ(IntersectCircles({0, 0}, {5, 0}, {0, 0}, {0, 5}, &o1, &o2), -1);
}

TEST(ContourPrimitives, ArcsOfOneCircleMeetingAtAnEnd)
{
    CPoint2D o1, o2;
    // Two counter-clockwise arcs, the second starting where the first ends.
    EXPECT_EQ(IntersectArcArc({0, 0}, {5, 0}, {0, 5}, false, {0, 0}, {0, 5}, {-5, 0}, false, &o1,
                              &o2),
              0x56);
    ExpectPoint(o1, 0, 5);
}

TEST(ContourPrimitives, CrossLinesPointMarkers)
{
    // Lines without a single crossing yield marker points: -2 when they coincide within the
    // tolerance, -3 when they are parallel but apart, and -1 when one has no length.
    ExpectPoint(CrossLinesPoint({0, 0}, {10, 0}, {0, 0.5e-8}, {10, 0.5e-8}), -2, -2);
    ExpectPoint(CrossLinesPoint({0, 0}, {10, 0}, {0, 1}, {10, 1}), -3, -3);
    ExpectPoint(CrossLinesPoint({0, 0}, {0, 0}, {0, 1}, {10, 1}), -1, -1);
    ExpectPoint(CrossLinesPoint({0, 0}, {10, 0}, {5, -1}, {5, 1}), 5, 0);
}

TEST(ContourPrimitives, OffsetArcPosition)
{
    CPoint2D o1, o2;
    double d1 = 0, d2 = 0;
    // The senses start at 9, a value that is not expected back, so the 0 checked below must have
    // been written by the call.
    int t1 = 9, t2 = 9;
    // Counter-clockwise arc of radius 2 from angle 0 to 180 degrees against the vertical x = 0.
    int f = IntersectOffsetArcSeg({0, 0}, {2, 0}, {-2, 0}, false, {0, -5}, {0, 5}, true, &o1,
                                  &o2, &d1, &d2, &t1, &t2);
    ASSERT_EQ(f, 0x10);
    ExpectPoint(o1, 0, 2);
    // The position is a length along the arc, not an angle: a quarter turn on radius 2 is 2 * pi /
    // 2 = pi.
    EXPECT_NEAR(d1, kPi, 1e-12);
    // A point exactly at the start counts a full turn.
    f = IntersectOffsetArcSeg({0, 0}, {2, 0}, {-2, 0}, false, {2, -5}, {2, 5}, true, &o1, &o2,
                              &d1, &d2, &t1, &t2);
    ASSERT_EQ(f, 0x10);
    EXPECT_DOUBLE_EQ(d1, 2 * 6.283185307179586);
    EXPECT_EQ(t1, 0);  // tangent contact
}

TEST(ContourPrimitives, OffsetCrossingSense)
{
    CPoint2D o1, o2;
    double d1 = 0, d2 = 0;
    int t1 = 0, t2 = 0;
    // The first segment runs +x and crosses a segment running +y from its right to its left.
    ASSERT_EQ(IntersectOffsetSegSeg({0, 0}, {10, 0}, {4, -5}, {4, 5}, true, &o1, &o2, &d1, &d2,
                                    &t1, &t2),
              0x10);
    EXPECT_DOUBLE_EQ(d1, 4.0);
    // The sense depends on the flag as well as the geometry: the same crossing gives +1 with true
    // and -1 with false.
    EXPECT_EQ(t1, +1);
    ASSERT_EQ(IntersectOffsetSegSeg({0, 0}, {10, 0}, {4, -5}, {4, 5}, false, &o1, &o2, &d1, &d2,
                                    &t1, &t2),
              0x10);
    EXPECT_EQ(t1, -1);
    // A -1 at the start of the first element is not counted there.
    ASSERT_EQ(IntersectOffsetSegSeg({4, 0}, {10, 0}, {4, -5}, {4, 5}, false, &o1, &o2, &d1, &d2,
                                    &t1, &t2),
              0x10);
    EXPECT_EQ(t1, 0);
    EXPECT_EQ(IntersectOffsetSegSeg({0, 0}, {10, 0}, {0, 1}, {10, 1}, true, &o1, &o2, &d1, &d2,
                                    &t1, &t2),
              0);
}

TEST(ContourPrimitives, SegmentDistances)
{
    EXPECT_DOUBLE_EQ(DistancePointSegment({5, 3}, {0, 0}, {10, 0}), 3.0);
    // The point lies past the end at x = 10, so the distance is taken to that end: 3 across and 4
    // up give 5.
    EXPECT_DOUBLE_EQ(DistancePointSegment({13, 4}, {0, 0}, {10, 0}), 5.0);
    EXPECT_DOUBLE_EQ(DistanceBetweenSegments({0, 0}, {10, 0}, {12, 0}, {15, 0}), 2.0);
    EXPECT_DOUBLE_EQ(DistanceBetweenSegments({0, 0}, {10, 0}, {5, 2}, {5, 7}), 2.0);
    // Two equal points define no line, so -1 is returned; a caller must test for it before using
    // the value as a distance.
    EXPECT_DOUBLE_EQ(DistancePointLine({5, 3}, {0, 0}, {0, 0}), -1.0);
    EXPECT_NEAR(DistancePointArc({0, 10}, {0, 0}, {5, 0}, {0, 5}, false), 5.0, 1e-12);
    // The direction from the centre to (0,-10) misses the quarter arc, so the nearest arc end
    // (5,0) counts instead of the rim, 5 across and 10 up.
    EXPECT_NEAR(DistancePointArc({0, -10}, {0, 0}, {5, 0}, {0, 5}, false),
                std::hypot(5.0, 10.0), 1e-12);
}

}  // namespace
