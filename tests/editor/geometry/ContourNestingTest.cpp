/*
 * Exercises the functions that weld, nest, flatten and simplify contours, and the one that works
 * out how wide a tool cuts at a given depth. The contour functions change the object they are
 * handed, so a test builds a small contour or list, passes its address and reads the outcome from
 * the same object. Expected counts follow from the geometry and the default chord tolerance of
 * 0.0025. That tolerance comes through a profile reader which stays installed after the call that
 * sets it, so the test that replaces it must put null back or later chord counts would change.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ContourTestUtil.h"
#include "editor/geometry/ContourNesting.h"
#include "platform/base/Numeric.h"

using namespace contour_test;

namespace {

// Joins consecutive points with segments and leaves the last point unconnected to the first, so n
// points give n - 1 segments. A single point gives a contour with an id but no segments. The id
// lets a test see which source contours ended up in a welded one.
CContour Open(std::initializer_list<CPoint2D> pts, int id)
{
    CContour c;
    const CPoint2D* p = pts.begin();
    for (size_t i = 0; i + 1 < pts.size(); ++i)
        c.Add(Seg(p[i].x, p[i].y, p[i + 1].x, p[i + 1].y));
    c.AddEntityId(id);
    return c;
}

TEST(WeldContours, GapBelowDistanceWelds)
{
    CListeContours l;
    l.Add(Open({{0, 0}, {1, 0}}, 1));
    l.Add(Open({{1.5, 0}, {3, 0}}, 2));
    WeldContours(&l, true, 1.0, false);
    ASSERT_EQ(l.GetSize(), 1);
    ASSERT_EQ(l[0].GetSize(), 3);
    // Welding does not move the drawn ends together: the gap from 1 to 1.5 is filled by a segment
    // of its own, which is why two segments become three and the middle one is 0.5 long. The ids
    // of both sources are kept, in list order.
    EXPECT_DOUBLE_EQ((l[0][1].end - l[0][1].start).Length(), 0.5);
    EXPECT_EQ(l[0].entityIds, (std::vector<int32_t>{1, 2}));

    CListeContours m;
    m.Add(Open({{0, 0}, {1, 0}}, 1));
    m.Add(Open({{1.5, 0}, {3, 0}}, 2));
    // The gap is exactly the weld distance here, and the contours stay apart: only a gap smaller
    // than the distance is bridged.
    WeldContours(&m, true, 0.5, false);
    EXPECT_EQ(m.GetSize(), 2);
}

TEST(WeldContours, CommonStartReversesFirst)
{
    CListeContours l;
    l.Add(Open({{0, 0}, {5, 0}}, 1));
    l.Add(Open({{0, 0}, {0, 5}}, 2));
    // Both contours start at the origin, so neither can simply follow the other. The first is
    // turned round to run (5,0) to (0,0), and the second then continues to (0,5), which keeps one
    // running direction through the result.
    WeldContours(&l, true, 1.0, false);
    ASSERT_EQ(l.GetSize(), 1);
    EXPECT_DOUBLE_EQ(l[0].First().start.x, 5.0);
    EXPECT_DOUBLE_EQ(l[0].Last().end.y, 5.0);
}

TEST(WeldContours, AutoClose)
{
    CListeContours one;
    one.Add(Open({{0, 0}, {50, 0}, {50, 50}}, 1));
    // The last argument asks for closing. Two segments leave a gap of about 70 between (50,50) and
    // the origin, and it is closed by a third segment even with a weld distance of 0, so that
    // distance does not limit closing.
    WeldContours(&one, false, 0.0, true);
    ASSERT_EQ(one[0].GetSize(), 3);
    EXPECT_TRUE(one[0].IsClosed());

    CListeContours two;
    two.Add(Open({{0, 0}, {10, 0}, {10, 10}}, 1));
    two.Add(Open({{100, 0}, {110, 0}, {110, 10}}, 2));
    // The contours lie about 90 apart, far over the weld distance of 1, so they are not joined to
    // each other. Each one is closed separately and the list keeps its two entries.
    WeldContours(&two, true, 1.0, true);
    ASSERT_EQ(two.GetSize(), 2);
    EXPECT_TRUE(two[0].IsClosed());
    EXPECT_TRUE(two[1].IsClosed());
}

TEST(NestContours, ThreeNestedSquares)
{
    CListeContours l;
    l.Add(Rect(0, 0, 30, 30));
    l.Add(Rect(5, 5, 25, 25));
    l.Add(Rect(10, 10, 20, 20));
    NestContours(&l);
    // Nesting pairs an outer contour with the island directly inside it: 4 sides, 1 separator and
    // 4 island sides make the 9 elements. The innermost square lies inside an island, so it is
    // material again and begins an entry of its own.
    ASSERT_EQ(l.GetSize(), 2);
    ASSERT_EQ(l[0].GetSize(), 9);
    EXPECT_EQ(l[0][4].kind, CElementContour::kSeparator);
    EXPECT_DOUBLE_EQ(l[0][5].start.x, 5);
    EXPECT_EQ(l[1].GetSize(), 4);
    EXPECT_DOUBLE_EQ(l[1][0].start.x, 10);
}

TEST(NestContours, TouchingBoxesAreNotNested)
{
    CListeContours l;
    l.Add(Rect(0, 0, 30, 30));
    l.Add(Rect(0, 5, 10, 10));  // equal xmin
    l.Add(CContour());
    NestContours(&l);
    // Three contours go in and two come out. The rectangle sharing the edge x = 0 is not taken as
    // an island, since its box must lie strictly inside, and the empty contour is dropped.
    EXPECT_EQ(l.GetSize(), 2);
}

TEST(SegmentArcs, StepAndCounts)
{
    CContour c;
    c.Add(Arc(0, 0, 10, 0, -10, 0, true));
    SegmentArcs(&c);
    // A chord may leave the arc by 0.0025, so on radius 10 it spans 2 * acos(1 - 0.0025 / 10) =
    // 0.0447 radians. Half a turn divided by that is 70.2, rounded up to 71 so that no chord
    // exceeds the tolerance.
    EXPECT_EQ(c.GetSize(), 71);
    const double step = 2 * std::acos(0.99975);
    EXPECT_NEAR(step, 0.0447223, 1e-7);
    EXPECT_DOUBLE_EQ(c.Last().end.x, -10);
    for (const CElementContour& e : c.Elements())
        EXPECT_EQ(e.kind, CElementContour::kSegment);

    CContour small;
    // The radius is smaller than the tolerance, so 1 - 0.0025 / 0.001 is -1.5 and has no arc
    // cosine. The quarter arc must still come out as two chords.
    small.Add(Arc(0, 0, 0.001, 0, 0, 0.001, true));
    SegmentArcs(&small);
    EXPECT_EQ(small.GetSize(), 2);
}

TEST(SegmentArcs, ChordEndsAtEvenAnglesOnTheArc)
{
    // Large arcs, both ways round, cut into thousands of chords: every chord end stays on the
    // circle at the start angle plus a whole number of steps.
    struct Case {
        double r;
        bool ccw;
    } cases[] = {{500.0, true}, {500.0, false}, {3.0, true}};
    for (const Case& k : cases) {
        CContour c;
        c.Add(Arc(1, 2, 1 + k.r, 2, 1, 2 + (k.ccw ? k.r : -k.r), k.ccw));
        c.Add(Arc(1, 2, 1, 2 + (k.ccw ? k.r : -k.r), 1 + k.r, 2, k.ccw));
        SegmentArcs(&c);
        ASSERT_GT(c.GetSize(), 4);
        // Both arcs end up in one run of chords without a mark between them. The first arc ends
        // straight above or below the centre, at x = 1, so the first chord ending there gives the
        // number of chords in that quarter turn.
        const int first = [&] {
            for (int i = 0; i < c.GetSize(); ++i)
                if (std::fabs(c[i].end.x - 1) < 1e-9)
                    return i + 1;  // chords of the second arc start here
            return c.GetSize();
        }();
        // The step is signed: a quarter turn shared evenly among the chords, negative for the
        // clockwise case, so the same cosine and sine check serves both directions.
        const double step = (k.ccw ? 0.5 : -0.5) * 3.141592653589793 / first;
        for (int i = 0; i < first; ++i) {
            const double a = (i + 1) * step;
            EXPECT_NEAR(c[i].end.x, 1 + k.r * std::cos(a), 1e-9 * k.r) << i;
            EXPECT_NEAR(c[i].end.y, 2 + k.r * std::sin(a), 1e-9 * k.r) << i;
        }
    }
}

// The chords take the setting as the document takes its segmentation step: one value, one
// meaning. A value no chord can follow (0, empty, no number, below zero) is the default, and a
// positive one is never finer than a tenth of a micron.
TEST(SegmentArcs, ProfileValueIsReadAsTheDocumentReadsIt)
{
    std::string value;
    // The reader refers to the local value, so changing that string changes the setting without
    // installing the reader again. It must be removed before the test returns, because the string
    // dies with the test.
    SetContourProfileReader([&](const std::string& section, const std::string& entry,
                                const std::string&) {
        EXPECT_EQ(section, "Preferences\\Avances");
        EXPECT_EQ(entry, "Segmentation");
        return value;
    });
    const struct {
        const char* text;
        double tolerance;
    } cases[] = {{"0.01", 0.01},     {"0.05", 0.05},       {"0.1", 0.1},      {"0.0001", 0.0001},
                 {"0.00001", 0.0001}, {"1e-300", 0.0001},  {"0", 0.0025},     {"0.00000", 0.0025},
                 {"abc", 0.0025},     {"", 0.0025},        {"-1", 0.0025},    {"nan", 0.0025},
                 {"inf", 0.0025}};
    for (const auto& c : cases) {
        value = c.text;
        EXPECT_DOUBLE_EQ(ChordTolerance(), c.tolerance) << c.text;
        EXPECT_DOUBLE_EQ(ChordToleranceOf(c.text), c.tolerance) << c.text;
    }
    // The chords of a semicircle of radius 10: 71 at the default, at most five times as many
    // at the finest tolerance, the same 71 for a 0.
    const struct {
        const char* text;
        int chords;
    } counts[] = {{"0.0025", 71}, {"0", 71}, {"", 71}, {"0.0001", 352}, {"0.00001", 352}};
    for (const auto& k : counts) {
        value = k.text;
        CContour c;
        c.Add(Arc(0, 0, 10, 0, -10, 0, true));
        SegmentArcs(&c);
        EXPECT_EQ(c.GetSize(), k.chords) << k.text;
        for (const CElementContour& e : c.Elements())
            EXPECT_NEAR(std::hypot(e.end.x, e.end.y), 10.0, 1e-9);
    }
    SetContourProfileReader(nullptr);
    EXPECT_DOUBLE_EQ(ChordTolerance(), 0.0025);
}

TEST(MergeCollinearSegments, Merges)
{
    CContour c;
    c.Add(Seg(0, 0, 0, 0));
    c.Add(Seg(0, 0, 1, 0));
    c.Add(Seg(1, 0, 2, 0));
    c.Add(Seg(2, 0, 2, 0));
    c.Add(Seg(2, 0, 3, 0));
    // Zero-length segments are dropped and do not interrupt the run, so the three real segments
    // become one from 0 to 3.
    EXPECT_EQ(MergeCollinearSegments(&c), 1);
    EXPECT_DOUBLE_EQ(c[0].end.x, 3);

    CContour back;
    back.Add(Seg(0, 0, 1, 0));
    back.Add(Seg(1, 0, 0, 0));
    // The second segment lies on the same line but runs back over the first. Merging them would
    // lose the travel out to x = 1, so direction counts as well as alignment.
    EXPECT_EQ(MergeCollinearSegments(&back), 2);

    CContour sep;
    sep.Add(Seg(0, 0, 1, 0));
    sep.Add(Separator());
    sep.Add(Seg(1, 0, 2, 0));
    // A separator divides one contour from the next, so segments on either side of it stay
    // separate even when they line up.
    EXPECT_EQ(MergeCollinearSegments(&sep), 3);
}

TEST(ToolWidthAtDepth, Shapes)
{
    ToolBlock ball{ToolBlock::kBall, 6.0, 0.0, 0.0};
    // The ball has radius 3, and at depth 1 the cut is a chord 2 above the centre level: 2 *
    // sqrt(9 - 4). From depth 3 on, the full diameter of 6 is reached and the width stops growing.
    EXPECT_NEAR(ToolWidthAtDepth(ball, 1.0), 2 * std::sqrt(5.0), 1e-12);
    EXPECT_DOUBLE_EQ(ToolWidthAtDepth(ball, 3.0), 6.0);
    EXPECT_DOUBLE_EQ(ToolWidthAtDepth(ball, 4.0), 6.0);
    // A cut of depth h is 2 h / tan(angle) wide: a 45 degree cone cuts 2 at depth 1, a
    // 90 degree one next to nothing.
    EXPECT_NEAR(ToolWidthAtDepth({ToolBlock::kCone, 6.0, 45.0, 0.0}, 1.0), 2.0, 1e-12);
    EXPECT_NEAR(ToolWidthAtDepth({ToolBlock::kCone, 6.0, 90.0, 0.0}, 1.0), 0.0, 1e-12);
    // The formula alone would give 2 * 5 / tan(10 degrees), about 57, so the width is capped at
    // the diameter of 6.
    EXPECT_DOUBLE_EQ(ToolWidthAtDepth({ToolBlock::kCone, 6.0, 10.0, 0.0}, 5.0), 6.0);
    // With a height, the width is reckoned back from the full diameter at that height: 1 short of
    // height 2 at 45 degrees takes 1 off each side, so 6 becomes 4.
    EXPECT_NEAR(ToolWidthAtDepth({ToolBlock::kConeWithHeight, 6.0, 45.0, 2.0}, 1.0), 4.0, 1e-12);
    EXPECT_DOUBLE_EQ(ToolWidthAtDepth({ToolBlock::kConeWithHeight, 6.0, 45.0, 2.0}, 2.0), 6.0);
    EXPECT_NEAR(ToolWidthAtDepth({ToolBlock::kCornerRadius, 6.0, 1.0, 0.0}, 1.0), 6.0, 1e-12);
    // At depth 1 in a corner of radius 2, each side is still 2 - sqrt(4 - 1) = 0.268 short of the
    // full diameter. In the case before, depth equals the radius and nothing is missing.
    EXPECT_NEAR(ToolWidthAtDepth({ToolBlock::kCornerRadius, 6.0, 2.0, 0.0}, 1.0),
                6.0 - 2 * (2 - std::sqrt(3.0)), 1e-12);
    EXPECT_DOUBLE_EQ(ToolWidthAtDepth({0, 6.0, 0.0, 0.0}, 0.5), 6.0);
}

}  // namespace
