/*
 * Exercises the plane and space geometry helpers on raw double arrays: intersections of segments,
 * lines and arcs, nearest points, vector products, a 4x4 matrix product, a linear solver and the
 * line width table. Each test feeds small hand-computable inputs and checks the return code first,
 * since that code decides which outputs mean anything. The codes and the treatment of outputs on
 * failure differ from one function to another, and the tests hold those differences in place.
 */
#include "editor/geometry/Vector.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One row of the table below: first segment p-q, second segment r-s. The expected code is 1 when
// they meet within both extents, 0 when the meeting point lies outside one of them, and -1 when
// they are parallel or one has no length in plan.
struct SegmentCase {
    const char* name;
    double p[3], q[3], r[3], s[3];
    int expected;
};

TEST(IntersectSegments2D, RangeOfParametersIsClosedWithTolerance)
{
    // The tolerance on the parameters is tight: -1e-10 is accepted and -2e-10 refused, and
    // likewise 1 + 1e-10 against 1 + 3e-10. The first degenerate row runs from z = 0 to z = 5 at a
    // single x, y, which shows that height does not count as length.
    const SegmentCase cases[] = {
        // q of the first is r of the second: t1 = 1, t2 = 1 (t2 counts from s).
        {"end to start", {0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {10, 5, 0}, 1},
        // q of the first is s of the second: t1 = 1, t2 = 0.
        {"end to end", {0, 0, 0}, {10, 0, 0}, {10, 5, 0}, {10, 0, 0}, 1},
        {"t1 = -1e-10", {0, 0, 0}, {1, 0, 0}, {-1e-10, -1, 0}, {-1e-10, 1, 0}, 1},
        {"t1 = 1.0000000001", {0, 0, 0}, {1, 0, 0}, {1.0000000001, -1, 0}, {1.0000000001, 1, 0}, 1},
        {"t1 = -2e-10", {0, 0, 0}, {1, 0, 0}, {-2e-10, -1, 0}, {-2e-10, 1, 0}, 0},
        {"t1 = 1.0000000003", {0, 0, 0}, {1, 0, 0}, {1.0000000003, -1, 0}, {1.0000000003, 1, 0}, 0},
        {"collinear overlapping", {0, 0, 0}, {10, 0, 0}, {5, 0, 0}, {15, 0, 0}, -1},
        {"parallel", {0, 0, 0}, {10, 0, 0}, {0, 1, 0}, {10, 1, 0}, -1},
        {"first degenerate", {1, 1, 0}, {1, 1, 5}, {0, 0, 0}, {2, 2, 0}, -1},
        {"second degenerate", {0, 0, 0}, {2, 2, 0}, {1, 0, 0}, {1, 0, 0}, -1},
    };
    for (const auto& c : cases) {
        double pt[3] = {}, t1 = -99, t2 = -99;
        EXPECT_EQ(IntersectSegments2D(c.p, c.q, c.r, c.s, pt, &t1, &t2), c.expected) << c.name;
    }
}

TEST(IntersectSegments2D, TouchingEndToEndGivesParametersOneAndZero)
{
    // The shared point (10, 0) is s, the last argument, yet t2 is 0 because the second parameter
    // runs from s towards r. Code that takes t2 as starting at r gets the complement.
    const double p[3] = {0, 0, 0}, q[3] = {10, 0, 0}, r[3] = {10, 5, 0}, s[3] = {10, 0, 0};
    double pt[3], t1, t2;
    ASSERT_EQ(IntersectSegments2D(p, q, r, s, pt, &t1, &t2), 1);
    EXPECT_DOUBLE_EQ(t1, 1.0);
    EXPECT_DOUBLE_EQ(t2, 0.0);
}

TEST(IntersectSegments2D, CrossingOutsideExtentsWritesParameters)
{
    const double p[3] = {0, 0, 0}, q[3] = {1, 0, 0}, r[3] = {3, -1, 0}, s[3] = {3, 1, 0};
    double pt[3] = {}, t1 = -99, t2 = -99;
    // The lines meet at (3, 0), three lengths along p-q and halfway along the other segment. The
    // code is 0, but both parameters are still written, so a caller can tell on which side the
    // crossing falls.
    EXPECT_EQ(IntersectSegments2D(p, q, r, s, pt, &t1, &t2), 0);
    EXPECT_DOUBLE_EQ(t1, 3.0);
    EXPECT_DOUBLE_EQ(t2, 0.5);
}

TEST(IntersectSegments2D, PointZIsInterpolatedOnSecondSegment)
{
    // The crossing is at (5, 0). From s, y falls from 8 to -2, so t2 = 8 / 10 = 0.8 and z = 4 +
    // 0.8 * (2 - 4) = 2.4. The first segment lies at z = 0, so 2.4 can only come from the second.
    const double p[3] = {0, 0, 0}, q[3] = {10, 0, 0}, r[3] = {5, -2, 2}, s[3] = {5, 8, 4};
    double pt[3], t1, t2;
    ASSERT_EQ(IntersectSegments2D(p, q, r, s, pt, &t1, &t2), 1);
    EXPECT_DOUBLE_EQ(pt[0], 5.0);
    // EXPECT_DOUBLE_EQ allows only a few units in the last place, which near zero leaves no room
    // for rounding, hence the absolute tolerance.
    EXPECT_NEAR(pt[1], 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(pt[2], 2.4);
    EXPECT_DOUBLE_EQ(t1, 0.5);
    EXPECT_DOUBLE_EQ(t2, 0.8);
}

TEST(IntersectSegmentLine2D, ZOnSegmentAndLineIsInfinite)
{
    // The points a and b lie at y = 100 and 101, far from the segment, and still give a hit
    // because the line has no ends. Here z follows the segment, 0.4 * 10 = 4, and not the line's
    // 7.
    const double p[3] = {0, 0, 0}, q[3] = {10, 0, 10}, a[3] = {4, 100, 7}, b[3] = {4, 101, 7};
    double pt[3], t = -1;
    ASSERT_EQ(IntersectSegmentLine2D(p, q, a, b, pt, &t), 1);
    EXPECT_DOUBLE_EQ(t, 0.4);
    EXPECT_DOUBLE_EQ(pt[0], 4.0);
    EXPECT_DOUBLE_EQ(pt[2], 4.0);

    const double far[3] = {40, 0, 0}, far2[3] = {40, 1, 0};
    EXPECT_EQ(IntersectSegmentLine2D(p, q, far, far2, pt, &t), 0);
    EXPECT_DOUBLE_EQ(t, 4.0);
    const double par[3] = {0, 5, 0}, par2[3] = {10, 5, 0};
    EXPECT_EQ(IntersectSegmentLine2D(p, q, par, par2, pt, &t), -1);
}

TEST(IntersectLines2D, InfiniteLines)
{
    const double p[3] = {0, 0, 0}, q[3] = {1, 0, 0}, r[3] = {7, 3, 1}, s[3] = {7, 4, 1};
    double pt[3];
    // Success is 0 here, where the segment functions return 1, so the codes can't be tested alike.
    ASSERT_EQ(IntersectLines2D(p, q, r, s, pt), 0);
    EXPECT_DOUBLE_EQ(pt[0], 7.0);
    EXPECT_DOUBLE_EQ(pt[1], 0.0);
    EXPECT_DOUBLE_EQ(pt[2], 1.0);
    const double r2[3] = {0, 1, 0}, s2[3] = {5, 1, 0};
    EXPECT_EQ(IntersectLines2D(p, q, r2, s2, pt), -1);
}

TEST(IntersectSegmentAxisLines, VerticalAndHorizontal)
{
    const double p[3] = {0, 0, 0}, q[3] = {10, 20, 30};
    double pt[3] = {-1, -1, -1}, t = -1;
    ASSERT_EQ(IntersectSegmentVertical(p, q, 5, pt, &t), 1);
    EXPECT_DOUBLE_EQ(t, 0.5);
    EXPECT_DOUBLE_EQ(pt[0], 5);
    EXPECT_DOUBLE_EQ(pt[1], 10);
    EXPECT_DOUBLE_EQ(pt[2], 15);
    ASSERT_EQ(IntersectSegmentVertical(q, p, 10, pt, &t), 1);  // end inclusive, reversed
    EXPECT_DOUBLE_EQ(t, 0.0);
    ASSERT_EQ(IntersectSegmentHorizontal(p, q, 5, pt, &t), 1);
    EXPECT_DOUBLE_EQ(t, 0.25);
    EXPECT_DOUBLE_EQ(pt[0], 2.5);
    EXPECT_DOUBLE_EQ(pt[1], 5);
    EXPECT_DOUBLE_EQ(pt[2], 7.5);

    // A miss leaves both the point and t as they were, unlike IntersectSegments2D, which writes
    // its parameters on 0.
    double untouched[3] = {-1, -1, -1};
    t = -7;
    EXPECT_EQ(IntersectSegmentVertical(p, q, 11, untouched, &t), 0);
    EXPECT_EQ(untouched[0], -1);
    EXPECT_EQ(t, -7);

    // A segment lying on the line is not an intersection.
    const double a[3] = {5, 0, 0}, b[3] = {5, 9, 0};
    EXPECT_EQ(IntersectSegmentVertical(a, b, 5, untouched, &t), 0);
    const double c[3] = {0, 3, 0}, d[3] = {9, 3, 0};
    EXPECT_EQ(IntersectSegmentHorizontal(c, d, 3, untouched, &t), 0);
}

// Angles are in degrees. Fields not set here keep the defaults of ArcGeometry, and the expected
// points below rely on these placing the centre at the origin.
ArcGeometry Circle(double r, double start = 0.0, double end = 360.0)
{
    ArcGeometry arc;
    arc.radius = r;
    arc.startAngle = start;
    arc.endAngle = end;
    return arc;
}

TEST(IntersectSegmentArc, FullCircleGivesBothPointsOrderedFromP)
{
    // For arcs, t1 and t2 are distances from p, not fractions: 10 and 30 along a segment 40 long.
    // The angles come back in radians, and the points have z = 0 although the segment runs at z =
    // 5.
    const double p[3] = {-20, 0, 5}, q[3] = {20, 0, 5};
    double p1[3], p2[3], t1, t2, a1, a2;
    ASSERT_EQ(IntersectSegmentArc(p, q, Circle(10), p1, p2, &t1, &t2, &a1, &a2), 2);
    EXPECT_DOUBLE_EQ(p1[0], -10);
    EXPECT_DOUBLE_EQ(p1[1], 0);
    EXPECT_EQ(p1[2], 0.0);
    EXPECT_DOUBLE_EQ(t1, 10);
    EXPECT_DOUBLE_EQ(a1, M_PI);
    EXPECT_DOUBLE_EQ(p2[0], 10);
    EXPECT_EQ(p2[2], 0.0);
    EXPECT_DOUBLE_EQ(t2, 30);
    EXPECT_DOUBLE_EQ(a2, 0.0);
}

TEST(IntersectSegmentArc, FullTurnConstantsAreTheHistoricOnes)
{
    // The comparison is exact. This full turn is about 6e-15 short of 2 * M_PI, so replacing the
    // constant by M_PI / 180 would fail here and shift angles at the ends of arcs.
    EXPECT_EQ(360.0 * kDegToRadArc, 6.28318530717958);
    EXPECT_NE(kDegToRadArc, M_PI / 180.0);
}

TEST(IntersectSegmentArc, SegmentEndingJustShortOfCircleStillFindsPoint)
{
    // The segment stops 1e-11 before the circle. The point returned is the one on the circle, not
    // the segment's end.
    const double p[3] = {-20, 0, 0}, q[3] = {-10.00000000001, 0, 0};
    double p1[3], p2[3], t1, t2, a1, a2;
    ASSERT_EQ(IntersectSegmentArc(p, q, Circle(10), p1, p2, &t1, &t2, &a1, &a2), 1);
    EXPECT_DOUBLE_EQ(p1[0], -10);
    EXPECT_NEAR(t1, 10, 1e-9);
}

TEST(IntersectSegmentArc, PointOffTheArcIsRejected)
{
    // Arc 0..90 degrees; the segment meets the circle only at 180 degrees.
    const double p[3] = {-20, 0, 0}, q[3] = {-5, 0, 0};
    double p1[3], p2[3], t1, t2, a1, a2;
    EXPECT_EQ(IntersectSegmentArc(p, q, Circle(10, 0, 90), p1, p2, &t1, &t2, &a1, &a2), 0);
}

TEST(IntersectSegmentArc, SingleAcceptedPointGoesToSlotOne)
{
    // Arc 0..90: of the two crossings of the line y = 5 only (8.66, 5) is on it.
    const double p[3] = {-20, 5, 0}, q[3] = {20, 5, 0};
    // The crossing rejected, (-8.66, 5) at 150 degrees, is the first one met from p. The accepted
    // one must move up into the first slot, and the second slot stays untouched.
    double p1[3], p2[3] = {-1, -1, -1}, t1, t2, a1, a2;
    ASSERT_EQ(IntersectSegmentArc(p, q, Circle(10, 0, 90), p1, p2, &t1, &t2, &a1, &a2), 1);
    EXPECT_NEAR(p1[0], std::sqrt(75.0), 1e-12);
    EXPECT_NEAR(a1, M_PI / 6, 1e-12);
    EXPECT_EQ(p2[0], -1);
}

TEST(IntersectSegmentArc, AngleBelowStartIsTurnedOnce)
{
    // Arc from 300 to 420 degrees; (10, 0) has the angle 0, one turn below the start.
    const double p[3] = {20, 0, 0}, q[3] = {5, 0, 0};
    double p1[3], p2[3], t1, t2, a1, a2;
    ASSERT_EQ(IntersectSegmentArc(p, q, Circle(10, 300, 420), p1, p2, &t1, &t2, &a1, &a2), 1);
    // Close enough to tell the two constants apart: a turn of 2 * M_PI would lie outside the few
    // units in the last place allowed.
    EXPECT_DOUBLE_EQ(a1, 6.28318530717958);
}

TEST(IntersectSegmentArc, TangentMissAndDegenerate)
{
    double p1[3], p2[3], t1, t2, a1, a2;
    const double p[3] = {-20, 10, 0}, q[3] = {20, 10, 0};
    // The line touches the circle at (0, 10), and the double root counts as one point, not two.
    ASSERT_EQ(IntersectSegmentArc(p, q, Circle(10), p1, p2, &t1, &t2, &a1, &a2), 1);
    EXPECT_DOUBLE_EQ(p1[0], 0);
    EXPECT_DOUBLE_EQ(p1[1], 10);
    EXPECT_DOUBLE_EQ(t1, 20);
    EXPECT_NEAR(a1, M_PI / 2, 1e-12);

    const double m[3] = {-20, 11, 0}, n[3] = {20, 11, 0};
    EXPECT_EQ(IntersectSegmentArc(m, n, Circle(10), p1, p2, &t1, &t2, &a1, &a2), 0);
    // A segment without length gives -1, distinct from the 0 of a plain miss.
    EXPECT_EQ(IntersectSegmentArc(p, p, Circle(10), p1, p2, &t1, &t2, &a1, &a2), -1);
    // Tangent point beyond the segment's end.
    const double e[3] = {5, 10, 0}, f[3] = {20, 10, 0};
    EXPECT_EQ(IntersectSegmentArc(e, f, Circle(10), p1, p2, &t1, &t2, &a1, &a2), 0);
}

TEST(IntersectSegmentArc, AbsurdStartAngleEndsQuickly)
{
    const double p[3] = {-20, 0, 0}, q[3] = {20, 0, 0};
    double p1[3], p2[3], t1, t2, a1, a2;
    // At 1e300 adding a turn no longer changes the value, so stepping angles up until they pass
    // the start would never end. Only the range of the result is fixed, while infinite and NaN
    // angles must give 0.
    const int huge = IntersectSegmentArc(p, q, Circle(10, 1e300, 1e300), p1, p2, &t1, &t2, &a1, &a2);
    EXPECT_GE(huge, 0);
    EXPECT_LE(huge, 2);
    EXPECT_EQ(IntersectSegmentArc(p, q, Circle(10, INFINITY, INFINITY), p1, p2, &t1, &t2, &a1, &a2), 0);
    EXPECT_EQ(IntersectSegmentArc(p, q, Circle(10, NAN, NAN), p1, p2, &t1, &t2, &a1, &a2), 0);
    // Many whole turns away is still honoured.
    EXPECT_EQ(IntersectSegmentArc(p, q, Circle(10, 36000, 36360), p1, p2, &t1, &t2, &a1, &a2), 2);
}

TEST(UnitVector3D, NormalisesOrReportsDegenerate)
{
    const double p[3] = {1, 2, 3}, q[3] = {1, 2, 7};
    double out[3];
    ASSERT_EQ(UnitVector3D(p, q, out), 0);
    EXPECT_DOUBLE_EQ(out[2], 1.0);
    // On failure the output is zeroed, not left as it was.
    EXPECT_EQ(UnitVector3D(p, p, out), -1);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 0.0);
}

TEST(BasicVectorFunctions, Products)
{
    const double a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    EXPECT_DOUBLE_EQ(Dot3D(a, b), 32);
    EXPECT_DOUBLE_EQ(Dot2D(a, b), 14);
    // 1 * 5 - 2 * 4 = -3, the same as the z component of Cross3D below.
    EXPECT_DOUBLE_EQ(Cross2D(a, b), -3);
    double c[3];
    Cross3D(a, b, c);
    EXPECT_DOUBLE_EQ(c[0], -3);
    EXPECT_DOUBLE_EQ(c[1], 6);
    EXPECT_DOUBLE_EQ(c[2], -3);
    EXPECT_DOUBLE_EQ(Distance3D(a, b), std::sqrt(27.0));
    EXPECT_DOUBLE_EQ(Distance2D(a, b), std::sqrt(18.0));
    double d[3] = {0, 0, 99};
    Sub2D(b, a, d);
    EXPECT_EQ(d[2], 99);  // 2D leaves z untouched
    EXPECT_EQ(d[0], 3);
}

TEST(MultiplyMatrix4x4, OutputMayAliasInput)
{
    double a[16] = {1, 2, 0, 3, 0, 1, 0, 4, 0, 0, 1, 5, 0, 0, 0, 1};
    const double t[16] = {1, 0, 0, 10, 0, 1, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1};
    double expected[16];
    MultiplyMatrix4x4(a, t, expected);
    // Matrices are stored by rows, with the translation in the fourth column. The order of the
    // factors matters: t times a would give 3 + 10 = 13 here instead of 53.
    EXPECT_DOUBLE_EQ(expected[3], 1 * 10 + 2 * 20 + 3);
    // Elements of a are still needed after the first results are known, so writing them straight
    // into a would spoil later sums. The reference was computed beforehand into a separate array.
    MultiplyMatrix4x4(a, t, a);
    for (int i = 0; i < 16; ++i)
        EXPECT_DOUBLE_EQ(a[i], expected[i]) << i;
}

TEST(SolveLinearSystem, SolvesWithPivotingAndRefusesSingular)
{
    // Needs a row swap: the first pivot is 0.
    double A[9] = {0, 2, 1, 1, 1, 1, 2, 1, 3};
    // The right-hand side is built from the known solution, giving (5, 5, 12), before A is handed
    // to the solver as a non-const array.
    double b[3];
    const double x0[3] = {1, 1, 3};
    for (int r = 0; r < 3; ++r)
        b[r] = A[r * 3] * x0[0] + A[r * 3 + 1] * x0[1] + A[r * 3 + 2] * x0[2];
    double x[3] = {};
    ASSERT_EQ(SolveLinearSystem(3, A, x, b), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(x[i], x0[i], 1e-12);

    // The second row is twice the first. The right-hand side agrees with that, so solutions exist,
    // but none is unique and the solver must refuse.
    double S[4] = {1, 2, 2, 4};
    double bs[2] = {1, 2};
    double xs[2] = {-5, -5};
    EXPECT_EQ(SolveLinearSystem(2, S, xs, bs), -1);
    EXPECT_EQ(xs[0], -5);  // untouched
}

TEST(NearestPointOnSegment, ClampsToEndsAndInterpolatesZ)
{
    const double p[3] = {0, 0, 0}, q[3] = {10, 0, 10};
    double out[3];
    const double r1[3] = {4, 3, 100};
    // The return value is the squared distance, 3 * 3 = 9. The query's z of 100 plays no part, and
    // the output z is the segment's own at 0.4 of its length.
    EXPECT_DOUBLE_EQ(NearestPointOnSegment2D(p, q, r1, out), 9.0);
    EXPECT_DOUBLE_EQ(out[0], 4);
    EXPECT_DOUBLE_EQ(out[2], 4);
    const double r2[3] = {-5, 0, 0};
    EXPECT_DOUBLE_EQ(NearestPointOnSegment2D(p, q, r2, out), 25.0);
    EXPECT_EQ(out[0], 0);
    const double r3[3] = {15, 0, 0};
    NearestPointOnSegment2D(p, q, r3, out);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[2], 10);
    const double r4[3] = {5, 0, 0};
    // In space the slope counts: 50 / 200 = 0.25 along the segment, giving (2.5, 0, 2.5), where
    // the 2D version would stop at x = 5. The squared distance is 2.5 * 2.5 twice, or 12.5.
    EXPECT_DOUBLE_EQ(NearestPointOnSegment3D(p, q, r4, out), 25.0 / 2);
    EXPECT_DOUBLE_EQ(out[0], 2.5);
    EXPECT_DOUBLE_EQ(out[2], 2.5);
}

TEST(NearestPointOnSegment, DegenerateSegmentGivesItsPoint)
{
    const double p[3] = {1, 1, 1}, r[3] = {4, 5, 1};
    double out[3];
    EXPECT_DOUBLE_EQ(NearestPointOnSegment2D(p, p, r, out), 25.0);
    EXPECT_EQ(out[0], 1);
    EXPECT_DOUBLE_EQ(NearestPointOnSegment3D(p, p, r, out), 25.0);
    // Dividing by the zero squared length would produce NaN, which this catches.
    EXPECT_TRUE(std::isfinite(out[1]));
}

TEST(LineWidth, TableBothWays)
{
    // The index is not that of the nearest width: 0.6 gives 2, the index of 0.75, although 0.5 is
    // closer. Widths above 2.5 give 4, not the last index.
    const struct { double width; int index; } toIndex[] = {
        {0.25, 0}, {0.349, 0}, {0.35, 1}, {0.6, 2}, {1.0, 3}, {1.25, 4}, {1.5, 5},
        {2.0, 6}, {2.5, 7}, {2.6, 4}, {3.0, 4}};
    for (const auto& c : toIndex)
        EXPECT_EQ(LineWidthToIndex(c.width), c.index) << c.width;
    const double widths[8] = {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 2.5};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(IndexToLineWidth(i), widths[i]);
    // An index outside the table gives 0.75, which is also the true width of index 2, so the
    // result does not reveal a bad index.
    EXPECT_EQ(IndexToLineWidth(8), 0.75);
    EXPECT_EQ(IndexToLineWidth(-1), 0.75);
    EXPECT_EQ(IndexToLineWidth(2), 0.75);
}

}  // namespace
