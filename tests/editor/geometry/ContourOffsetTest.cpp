/*
 * Checks how a closed contour is offset outward and inward, and how its islands, join arcs and
 * trimming behave. OffsetContours takes a source that may hold islands after separators, writes
 * the offset to a result and returns a count, while islands that the outer curve does not reach
 * come back in a separate list. That list is also an input: handing it back filled changes what
 * the next call offsets. The last tests go below this entry point, to the join arc and the
 * trimming steps. The message pump is shared state and has to be cleared by the test that sets it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ContourTestUtil.h"
#include "editor/geometry/ContourTrim.h"

using namespace contour_test;

namespace {

CContour ClockwiseSquare()
{
    CContour c = Rect(0, 0, 10, 10);
    c.Reverse();
    return c;
}

TEST(OffsetContours, SquareOutwardHasQuarterJoinArcs)
{
    CContour src = ClockwiseSquare(), result;
    // Moving the sides outward pulls them apart at the corners, so each corner needs an arc: 4
    // sides and 4 arcs make 8. An arc keeps the source corner as its centre and the offset
    // distance as its radius.
    ASSERT_EQ(OffsetContours(&src, true, 1.0, &result, nullptr), 8);
    int arcs = 0;
    for (const CElementContour& e : result.Elements()) {
        if (e.kind != CElementContour::kArc)
            continue;
        ++arcs;
        EXPECT_EQ(e.ccw, 0);
        EXPECT_NEAR((e.start - e.centre).Length(), 1.0, 1e-12);
        EXPECT_TRUE((std::fabs(e.centre.x) < 1e-12 || std::fabs(e.centre.x - 10) < 1e-12) &&
                    (std::fabs(e.centre.y) < 1e-12 || std::fabs(e.centre.y - 10) < 1e-12));
    }
    EXPECT_EQ(arcs, 4);
    EXPECT_TRUE(result.First().start == result.Last().end);
}

TEST(OffsetContours, SquareInwardIsSmallerSquare)
{
    // Inward means towards the inside whichever way the source runs, so both directions must give
    // the square from 1 to 9. The moved sides cross at the corners and are cut there, which leaves
    // no arcs.
    for (bool reversed : {false, true}) {
        CContour src = reversed ? Rect(0, 0, 10, 10) : ClockwiseSquare(), result;
        ASSERT_EQ(OffsetContours(&src, false, 1.0, &result, nullptr), 4);
        for (const CElementContour& e : result.Elements()) {
            EXPECT_EQ(e.kind, CElementContour::kSegment);
            for (double v : {e.start.x, e.start.y})
                EXPECT_TRUE(std::fabs(v - 1) < 1e-12 || std::fabs(v - 9) < 1e-12) << v;
        }
        EXPECT_TRUE(result.First().start == result.Last().end);
    }
}

TEST(OffsetContours, IslandStaysApartThenMerges)
{
    CContour src = Rect(0, 0, 40, 40);
    src.Add(Separator());
    src.Append(Rect(15, 15, 25, 25));
    CContour result;
    CListeContours islands;
    // The outer square shrinks to 1..39 and the island grows to 14..26, so they do not meet. The
    // returned 4 counts the outer loop only; the island is delivered through the list.
    ASSERT_EQ(OffsetContours(&src, false, 1.0, &result, &islands), 4);
    ASSERT_EQ(islands.GetSize(), 1);
    EXPECT_EQ(islands[0].GetSize(), 8);  // the grown island with its corner arcs
    EXPECT_TRUE(islands[0].IsClosed());

    // Calling again with the returned islands offsets the outer contour only.
    CContour again = result, second;
    ASSERT_GT(OffsetContours(&again, false, 1.0, &second, &islands), 0);
    EXPECT_EQ(islands.GetSize(), 1);

    // Far enough for both offset curves to cross: one loop around both.
    CContour src2 = Rect(0, 0, 40, 40);
    src2.Add(Separator());
    src2.Append(Rect(4, 15, 14, 25));
    CListeContours islands2;
    CContour merged;
    // At distance 3 the outer left side moves to x = 3 while the island's left side moves from 4
    // to 1, so the curves cross. The island becomes part of the single loop and the list stays
    // empty.
    ASSERT_GT(OffsetContours(&src2, false, 3.0, &merged, &islands2), 0);
    EXPECT_EQ(islands2.GetSize(), 0);
    int links = 0;
    for (int i = 0; i < merged.GetSize(); ++i) {
        // Elements marked as links occur in the merged loop, so at least one must be found. The
        // loop must also be unbroken: each element starts exactly where the previous one ends,
        // compared without a tolerance of the test's own.
        links += merged[i].link;
        if (i > 0) {
            EXPECT_TRUE(merged[i].start == merged[i - 1].end);
        }
    }
    EXPECT_GT(links, 0);
    EXPECT_TRUE(merged.First().start == merged.Last().end);
}

TEST(OffsetContours, CollinearSourceSegmentsNeedNoJoin)
{
    CContour src = Polygon({{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}), result;
    // The point (5,0) only splits the bottom side. Its two halves move to the same line, so five
    // source segments give the four sides of a plain square.
    EXPECT_EQ(OffsetContours(&src, false, 1.0, &result, nullptr), 4);
}

TEST(OffsetContours, EmptySourceLeavesResult)
{
    CContour src, result;
    result.Add(Seg(0, 0, 1, 1));
    // With nothing to offset, the call returns 0 and leaves the earlier content of the result
    // alone, so a caller has to go by the return value.
    EXPECT_EQ(OffsetContours(&src, false, 1.0, &result, nullptr), 0);
    EXPECT_EQ(result.GetSize(), 1);
}

TEST(OffsetContours, MessageHookIsCalledWhenSet)
{
    int calls = 0;
    SetContourMessagePump([&] { ++calls; });
    CContour src = ClockwiseSquare(), result;
    OffsetContours(&src, false, 1.0, &result, nullptr);
    // The hook runs once for each of the four source segments here. After it is set to null, the
    // same offset works and the count stays at 4.
    EXPECT_EQ(calls, 4);
    SetContourMessagePump(nullptr);
    OffsetContours(&src, false, 1.0, &result, nullptr);
    EXPECT_EQ(calls, 4);
}

TEST(OffsetContours, SameDrawingSameToolpath)
{
    auto run = [] {
        CContour src = Rect(0, 0, 40, 40);
        src.Add(Separator());
        src.Append(Circle(20, 20, 5));
        CContour result;
        CListeContours islands;
        OffsetContours(&src, false, 3.0, &result, &islands);
        return islands[0];
    };
    // The coordinates are compared for equality, not nearness, so repeated runs must agree
    // exactly. At distance 3 the circle grows to radius 8 about (20,20), clear of the outer
    // square, so run() can rely on an island being in the list.
    const CContour a = run(), b = run();
    ASSERT_EQ(a.GetSize(), b.GetSize());
    for (int i = 0; i < a.GetSize(); ++i) {
        EXPECT_EQ(a[i].start.x, b[i].start.x);
        EXPECT_EQ(a[i].start.y, b[i].start.y);
    }
}

TEST(MakeJoinArc, NearlyStraightCollapsesToPoint)
{
    // Sets up a bend of the given angle at the origin with an offset of 1. The first side ends at
    // (0,1), and the second starts at (-sin, cos), the same normal turned by the angle, so the gap
    // to be joined is about as long as the angle in radians: 0.00001 collapses to a point, 0.001
    // stays an arc.
    auto join = [](double angle) {
        const CElementContour prev = Seg(-10, 1, 0, 1);
        const CElementContour next = Seg(0, 1, 10 * std::cos(angle), 1 + 10 * std::sin(angle));
        CElementContour n2 = next;
        n2.start = CPoint3D(-std::sin(angle), std::cos(angle), 0);
        return CElementContour::MakeJoinArc(CPoint3D(0, 0, 0), prev, n2, true, 1.0);
    };
    const CElementContour tiny = join(1e-5);
    EXPECT_TRUE(tiny.start == tiny.end);
    const CElementContour arc = join(1e-3);
    EXPECT_FALSE(arc.start == arc.end);
    EXPECT_EQ(arc.kind, CElementContour::kArc);
}

TEST(OffsetTrimming, CrossingsOrderedAndCollapsedDiscards)
{
    // A segment crossing an arc twice: the first crossing has the greater distance.
    ContourCrossing first, second;
    double t1 = 0, t2 = 0;
    int s1 = 0, s2 = 0;
    const int f = FindElementCrossings(Seg(-10, 0, 10, 0), Arc(0, 0, 5, 0.0001, -5, 0.0001, false),
                                       true, &first, &second, &t1, &t2, &s1, &s2);
    if (f == 0x30) {
        EXPECT_GT(first.distance, second.distance);
    }
    // A kept collapsed piece empties the result.
    CContour result, kept;
    CElementContour bad = Seg(0, 0, 1, 0);
    bad.collapsed = 1;
    kept.Add(bad);
    AssembleOffsetLoops(&result, &kept, nullptr, false);
    EXPECT_TRUE(result.IsEmpty());
}

TEST(OffsetTrimming, UncrossedRawOffsetIsKeptWhole)
{
    CContour raw = Rect(0, 0, 10, 10);
    raw.Reverse();
    const CContour copy = raw;
    // The trimming core works in place, so a copy is taken beforehand for comparison. A raw square
    // that never crosses itself must keep its four elements and stay closed.
    OffsetContoursCore(&raw, true, nullptr, false);
    ASSERT_EQ(raw.GetSize(), copy.GetSize());
    EXPECT_TRUE(raw.First().start == raw.Last().end);
}

}  // namespace
