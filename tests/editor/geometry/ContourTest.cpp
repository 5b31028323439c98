#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ContourTestUtil.h"

using namespace contour_test;

namespace {

TEST(ContourModel, OrientationOfSquareAndReverse)
{
    CContour c = Rect(0, 0, 10, 10);
    EXPECT_FALSE(c.IsClockwise());
    c.Reverse();
    EXPECT_TRUE(c.IsClockwise());
}

TEST(ContourModel, NegativeQuadrantAnswersLikeTranslatedCopy)
{
    const CContour neg = Rect(-30, -20, -10, -5);
    const CContour pos = Rect(10, 5, 30, 20);
    EXPECT_EQ(neg.IsClockwise(), pos.IsClockwise());
    EXPECT_TRUE(neg.ContainsPoint({-20, -10}));
    EXPECT_TRUE(pos.ContainsPoint({20, 10}));
    EXPECT_FALSE(neg.ContainsPoint({-5, -10}));
}

TEST(ContourModel, RayThroughVertices)
{
    // The ray from (2, 5) passes through the vertex (10, 5) where the contour rises through the
    // point's height: one crossing.
    const CContour diamond = Polygon({{5, 0}, {10, 5}, {5, 10}, {0, 5}});
    EXPECT_TRUE(diamond.ContainsPoint({2, 5}));
    // A top vertex at the point's height: parity unchanged.
    const CContour tri = Polygon({{0, 0}, {10, 0}, {5, 5}});
    EXPECT_FALSE(tri.ContainsPoint({0, 5}));
    int nearest = 7;
    EXPECT_FALSE(CContour().ContainsPoint({0, 0}, &nearest));
    EXPECT_EQ(nearest, -1);
}

TEST(ContourModel, ArcBoxes)
{
    CElementContour a = Arc(0, 0, 1, 0, 0, -1, true);  // 270 degrees
    ContourBox b = a.BoundingBox();
    EXPECT_DOUBLE_EQ(b.xmin, -1);
    EXPECT_DOUBLE_EQ(b.xmax, 1);
    EXPECT_DOUBLE_EQ(b.ymin, -1);
    EXPECT_DOUBLE_EQ(b.ymax, 1);
    a.ccw = 0;  // 90 degrees clockwise
    b = a.BoundingBox();
    EXPECT_DOUBLE_EQ(b.xmin, 0);
    EXPECT_DOUBLE_EQ(b.xmax, 1);
    EXPECT_DOUBLE_EQ(b.ymin, -1);
    EXPECT_DOUBLE_EQ(b.ymax, 0);
}

// Short arcs inside one quadrant, as the join arcs of an offset mostly are, and arcs that pass
// an axis by a little: the box holds the ends, and an extreme of the circle exactly when the arc
// passes it, also with an end off the circle by a rounding error.
TEST(ContourModel, ArcBoxesNearTheAxes)
{
    constexpr double kDeg = 3.141592653589793 / 180.0;
    struct Case {
        const char* name;
        double r;
        double from;   // degrees
        double sweep;  // degrees, signed: positive counter-clockwise
        double endOff; // the end moved off the circle by this much, radially
    };
    const Case cases[] = {
        {"inside the first quadrant", 3.0, 40.0, 2.0, 0.0},
        {"inside the third quadrant, clockwise", 3.0, 250.0, -3.0, 0.0},
        {"tiny join arc", 0.8, 10.0, 1e-4, 0.0},
        {"close to the x axis", 2.0, 0.2, 1.0, 0.0},
        {"just across the x axis", 2.0, -0.01, 1.0, 0.0},
        {"just across the y axis, clockwise", 5.0, 90.01, -0.5, 0.0},
        {"ending on the y axis", 5.0, 80.0, 10.0, 0.0},
        {"nearly half a circle", 1.0, 30.0, 179.9999, 0.0},
        {"more than half a circle", 1.0, 30.0, 200.0, 0.0},
        {"end off the circle", 1.0, 40.0, 1e-3, 1e-9},
        {"tiny radius", 1e-6, 40.0, 5.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double cx = 12.5, cy = -7.25;
        const double a0 = c.from * kDeg, a1 = (c.from + c.sweep) * kDeg;
        const double r1 = c.r + c.endOff;
        const CElementContour e =
            Arc(cx, cy, cx + c.r * std::cos(a0), cy + c.r * std::sin(a0), cx + r1 * std::cos(a1),
                cy + r1 * std::sin(a1), c.sweep > 0);
        // The extremes the arc passes, by angle.
        auto passes = [&](double angle) {
            const double lo = std::min(c.from, c.from + c.sweep), hi = lo + std::fabs(c.sweep);
            for (double a = angle - 720.0; a <= 720.0; a += 360.0)
                if (a >= lo && a <= hi)
                    return true;
            return false;
        };
        const double rEnd = std::hypot(e.end.x - cx, e.end.y - cy);
        const double tol = 1e-9 + 1e-9 * c.r;
        const ContourBox b = e.BoundingBox();
        EXPECT_NEAR(b.xmax, passes(0.0) ? cx + rEnd : std::max(e.start.x, e.end.x), tol);
        EXPECT_NEAR(b.ymax, passes(90.0) ? cy + rEnd : std::max(e.start.y, e.end.y), tol);
        EXPECT_NEAR(b.xmin, passes(180.0) ? cx - rEnd : std::min(e.start.x, e.end.x), tol);
        EXPECT_NEAR(b.ymin, passes(270.0) ? cy - rEnd : std::min(e.start.y, e.end.y), tol);
    }
}

TEST(ContourModel, ArcOffsetCollapse)
{
    CElementContour a = Arc(0, 0, 2, 0, 0, 2, true);
    EXPECT_EQ(a.Offset(true, 3).collapsed, 1);
    EXPECT_EQ(a.Offset(true, 2).collapsed, 0);
    const CElementContour outer = a.Offset(false, 1);
    EXPECT_EQ(outer.collapsed, 0);
    EXPECT_NEAR(outer.start.x, 3, 1e-12);
    EXPECT_NEAR(outer.end.y, 3, 1e-12);
    const CElementContour s = Seg(0, 0, 10, 0).Offset(true, 2);
    EXPECT_NEAR(s.start.y, 2, 1e-12);
    EXPECT_NEAR(Seg(0, 0, 10, 0).Offset(false, 2).end.y, -2, 1e-12);
}

TEST(ContourModel, FixArcCentre)
{
    // Chord longer than twice the mean radius: the centre goes to the chord midpoint.
    CElementContour a = Arc(0, 0, -3, 0, 4, 0, true);
    const CPoint3D c = a.FixArcCentre();
    EXPECT_DOUBLE_EQ(c.x, 0.5);
    EXPECT_DOUBLE_EQ(c.y, 0.0);
    // A slightly wrong centre becomes equidistant, on the same side.
    CElementContour b = Arc(0, 0.001, 5, 0, -5, 0, true);
    b.FixArcCentre();
    EXPECT_NEAR((b.centre - b.start).Length(), (b.centre - b.end).Length(), 1e-8);
}

TEST(ContourModel, StartNearestPointRotates)
{
    CContour c = Polygon({{0, 0}, {10, 0}, {12, 5}, {5, 10}, {-2, 5}});
    c[2].link = 1;
    double p[3] = {12.2, 5.1, 7.0};
    bool link = true;
    c.StartNearestPoint(p, false, &link);
    EXPECT_DOUBLE_EQ(c[0].start.x, 12);
    EXPECT_DOUBLE_EQ(c[3].start.x, 0);
    EXPECT_DOUBLE_EQ(c[4].start.x, 10);
    EXPECT_DOUBLE_EQ(p[0], 12);
    EXPECT_DOUBLE_EQ(p[2], 0);
    EXPECT_FALSE(link);
}

TEST(ContourModel, InsideAndTouching)
{
    const CContour big = Rect(0, 0, 10, 10);
    EXPECT_TRUE(Rect(2, 2, 5, 5).IsInside(big));
    EXPECT_FALSE(Rect(2, 2, 10, 5).IsInside(big));  // touches the outer side
    EXPECT_FALSE(Polygon({{10, 10}, {5, 8}, {8, 5}}).IsInside(big));
    EXPECT_TRUE(Rect(5, 5, 15, 15).Intersects(big));
    EXPECT_FALSE(Rect(20, 20, 25, 25).Intersects(big));
}

TEST(ContourModel, MeanPointCountsClosingVertexOnce)
{
    const CPoint2D m = Rect(0, 0, 4, 2).MeanPoint();
    EXPECT_DOUBLE_EQ(m.x, 2);
    EXPECT_DOUBLE_EQ(m.y, 1);
}

TEST(ContourModel, EntityIdsAreUniqueAndCopied)
{
    CContour c;
    c.AddEntityId(3);
    c.AddEntityId(3);
    c.AddEntityId(4);
    CContour d = c;
    EXPECT_EQ(d.EntityIdCount(), 2);
    d.RemoveAll();
    EXPECT_EQ(d.EntityIdCount(), 2);
}

}  // namespace
