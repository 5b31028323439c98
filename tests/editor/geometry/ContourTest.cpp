#include <gtest/gtest.h>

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
