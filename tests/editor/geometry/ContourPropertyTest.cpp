// Properties of pocketing passes over a table of shapes: each loop keeps the offset distance
// from what it was offset from, no loop crosses another loop or an island, and every pass lies
// inside the previous one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ContourTestUtil.h"
#include "editor/geometry/ContourNesting.h"
#include "editor/geometry/ContourPrimitives.h"

using namespace contour_test;

namespace {

// Chord tolerance of the arcs, island jitter and rounding.
constexpr double kEps = 0.005;
constexpr double kTwoPi = 6.283185307179586;

// Gives seven points evenly spaced from start to end, both included. Index 3 is therefore the
// middle of the element, which CheckRun relies on.
std::vector<CPoint2D> Samples(const CElementContour& e)
{
    std::vector<CPoint2D> out;
    const int n = 6;
    if (e.kind != CElementContour::kArc) {
        for (int i = 0; i <= n; ++i)
            out.push_back(e.start.To2D() + (e.end.To2D() - e.start.To2D()) * (double(i) / n));
        return out;
    }
    const CPoint2D c = e.centre.To2D();
    // The radius comes from the end point and only the angle from the start, so the last sample
    // lands on the end up to rounding, while the first is off by whatever the two radii differ.
    const double r = (e.end.To2D() - c).Length();
    const double a0 = std::atan2(e.start.y - c.y, e.start.x - c.x);
    // atan2 answers within -pi to pi, so one turn is added or taken off until the sweep runs the
    // way ccw says. A counter-clockwise arc from 90 to -90 degrees becomes 90 to 270 and passes
    // through 180. Equal angles give a zero sweep, not a full circle.
    double a1 = std::atan2(e.end.y - c.y, e.end.x - c.x);
    if (e.ccw && a1 < a0)
        a1 += kTwoPi;
    if (!e.ccw && a1 > a0)
        a1 -= kTwoPi;
    for (int i = 0; i <= n; ++i) {
        const double a = a0 + (a1 - a0) * i / n;
        out.push_back(c + CPoint2D(std::cos(a), std::sin(a)) * r);
    }
    return out;
}

// The last argument of DistancePointArc is the opposite of ccw. Whatever is not an arc is measured
// as a segment, so callers have to leave separators out first.
double DistanceToElement(CPoint2D p, const CElementContour& e)
{
    if (e.kind == CElementContour::kArc)
        return DistancePointArc(p, e.centre.To2D(), e.start.To2D(), e.end.To2D(), !e.ccw);
    return DistancePointSegment(p, e.start.To2D(), e.end.To2D());
}

// With nothing to measure the result stays 1e300, which satisfies a lower bound but fails a check
// for a given distance.
double DistanceToContours(CPoint2D p, const std::vector<CContour>& contours)
{
    double best = 1e300;
    for (const CContour& c : contours)
        for (const CElementContour& e : c.Elements())
            if (e.kind != CElementContour::kSeparator)
                best = std::min(best, DistanceToElement(p, e));
    return best;
}

bool NearEnd(CPoint2D p, const CElementContour& e)
{
    return (p - e.start.To2D()).Length() < 1e-6 || (p - e.end.To2D()).Length() < 1e-6;
}

// Number of proper crossings between elements of the loops and of the obstacles (elements that
// merely meet at their ends are not counted).
int CountCrossings(const std::vector<CContour>& loops, const std::vector<CContour>& obstacles)
{
    std::vector<CElementContour> all;
    for (const CContour& l : loops)
        for (const CElementContour& e : l.Elements())
            all.push_back(e);
    // Loop elements come first in the array and obstacle elements after this index. The outer loop
    // stops here, so obstacles are compared with loops but not with each other.
    const size_t loopElements = all.size();
    for (const CContour& l : obstacles)
        for (const CElementContour& e : l.Elements())
            if (e.kind != CElementContour::kSeparator)
                all.push_back(e);
    int count = 0;
    CElementContour o1, o2;
    for (size_t i = 0; i < loopElements; ++i)
        for (size_t j = i + 1; j < all.size(); ++j) {
            // o2 is read only when two hits are reported, since otherwise it can still hold a hit
            // from an earlier pair.
            const int n = IntersectElements(all[i], all[j], &o1, &o2);
            if (n <= 0)
                continue;
            // A hit counts only when it is away from the ends of both elements, so an end resting
            // on the middle of another element is no crossing. A pair adds one at most, even when
            // it crosses twice.
            auto proper = [&](const CElementContour& o) {
                const CPoint2D p = o.start.To2D();
                return !NearEnd(p, all[i]) && !NearEnd(p, all[j]);
            };
            if (proper(o1) || (n == 2 && proper(o2)))
                ++count;
        }
    return count;
}

// Even-odd rule over all loops: a point inside a pocket loop and also inside an island loop is
// counted twice and so lies outside the region.
bool InsideRegion(CPoint2D p, const std::vector<CContour>& loops)
{
    int inside = 0;
    for (const CContour& l : loops)
        inside += l.ContainsPoint(p) ? 1 : 0;
    return (inside & 1) != 0;
}

struct Shape {
    std::string name;
    CContour outer;
    std::vector<CContour> islands;
    double toolRadius;
    double stepover;
    int minPasses;  // at least this many passes are expected
};

// The row index is the test parameter and the name becomes part of the test name, so names must be
// unique and made of letters, digits and underscores. A new row also needs the Range of the
// instantiation extended.
std::vector<Shape> Shapes()
{
    std::vector<Shape> s;
    // The centre is 20 from each side, so passes fit at 3, 5.4 and so on up to 19.8, eight in all.
    // The 5 is a loose lower bound.
    s.push_back({"square", Rect(0, 0, 40, 40), {}, 3.0, 2.4, 5});
    s.push_back({"l_shape", Polygon({{0, 0}, {60, 0}, {60, 20}, {25, 20}, {25, 50}, {0, 50}}),
                 {}, 3.0, 2.4, 3});
    s.push_back({"rounded_rectangle", RoundedRect(0, 0, 50, 30, 8), {}, 2.0, 1.6, 5});
    s.push_back({"circle_pocket", Circle(0, 0, 20), {}, 3.0, 2.4, 5});
    s.push_back({"square_with_circular_island", Rect(0, 0, 60, 40), {Circle(30, 20, 6)}, 3.0,
                 2.4, 4});
    s.push_back({"square_with_two_square_islands", Rect(0, 0, 80, 40),
                 {Rect(15, 12, 30, 28), Rect(50, 10, 62, 30)}, 3.0, 2.4, 4});
    s.push_back({"island_touching_outer_edge", Rect(0, 0, 60, 40), {Rect(0, 15, 12, 25)}, 3.0,
                 2.4, 4});
    s.push_back({"island_touching_outer_corner", Rect(0, 0, 50, 50),
                 {Polygon({{50, 50}, {35, 50}, {50, 35}})}, 3.0, 2.4, 4});
    // With a minimum of 0 this row accepts a run without passes, and the per-pass checks then have
    // nothing to visit.
    s.push_back({"island_larger_than_pocket", Rect(0, 0, 20, 20), {Rect(-5, -5, 25, 25)}, 3.0,
                 2.4, 0});
    // The circles are 5 apart, less than the tool diameter of 6, so their offsets of radius 8
    // overlap already in the first pass.
    s.push_back({"close_islands_merge", Rect(0, 0, 70, 40),
                 {Circle(25, 20, 5), Circle(40, 20, 5)}, 3.0, 2.4, 4});
    // Neighbours are 7 apart: the first pass at 3 fits between them, the second at 5.4 does not,
    // so the islands merge only after having stayed apart once.
    s.push_back({"grid_of_small_islands", Rect(0, 0, 40, 30),
                 {Circle(10, 10, 1.5), Circle(20, 10, 1.5), Circle(30, 10, 1.5),
                  Circle(10, 20, 1.5), Circle(20, 20, 1.5), Circle(30, 20, 1.5)},
                 3.0, 2.4, 2});
    return s;
}

void CheckRun(const Shape& shape, const PocketRun& run)
{
    std::vector<CContour> source{shape.outer};
    for (const CContour& i : shape.islands)
        source.push_back(i);
    std::vector<CContour> islandsOnly = shape.islands;
    // A failing ASSERT leaves only this function; the calling test goes on.
    ASSERT_GE(static_cast<int>(run.passes.size()), shape.minPasses);
    for (size_t k = 0; k < run.passes.size(); ++k) {
        const std::vector<CContour>& loops = run.passes[k];
        SCOPED_TRACE("pass " + std::to_string(k + 1));
        for (const CContour& loop : loops) {
            ASSERT_FALSE(loop.IsEmpty());
            // SplitLoops cuts wherever two elements do not join, so a gap in an offset result
            // shows up here as pieces that do not close.
            EXPECT_TRUE(loop.First().start == loop.Last().end) << "open loop";
            for (int i = 0; i < loop.GetSize(); ++i) {
                EXPECT_EQ(loop[i].collapsed, 0);
                if (i > 0) {
                    EXPECT_TRUE(loop[i].start == loop[i - 1].end);
                }
            }
        }
        // Never closer to the drawn contours than the tool radius.
        for (const CContour& loop : loops)
            for (const CElementContour& e : loop.Elements())
                for (CPoint2D p : Samples(e)) {
                    const double d = DistanceToContours(p, source);
                    // Each sample of the first pass sits at the tool radius from the nearest drawn
                    // contour. Later passes lie further in, so only the lower bound holds for
                    // them.
                    if (k == 0) {
                        EXPECT_NEAR(d, shape.toolRadius, kEps) << p.x << " " << p.y;
                    } else {
                        EXPECT_GE(d, shape.toolRadius - kEps) << p.x << " " << p.y;
                    }
                }
        EXPECT_EQ(CountCrossings(loops, islandsOnly), 0);
        EXPECT_EQ(CountCrossings(loops, run.islandsAfter[k]), 0);
        if (k == 0)
            continue;
        // One stepover from the previous pass, and inside it.
        const std::vector<CContour>& previous = run.passes[k - 1];
        for (const CContour& loop : loops)
            for (const CElementContour& e : loop.Elements()) {
                for (CPoint2D p : Samples(e)) {
                    // Link elements are exempt from the exact stepover, but they still have to lie
                    // inside the previous pass.
                    if (!e.link) {
                        EXPECT_NEAR(DistanceToContours(p, previous), shape.stepover, kEps)
                            << p.x << " " << p.y;
                    }
                    // The distance alternative admits samples on the previous loop itself, where
                    // rounding can tip the parity either way.
                    EXPECT_TRUE(InsideRegion(p, previous) ||
                                DistanceToContours(p, previous) < kEps)
                        << p.x << " " << p.y;
                }
                if (!e.link) {
                    const CPoint2D mid = Samples(e)[3];
                    // These are the islands that were still apart when this pass was started.
                    for (const CContour& island : run.islandsAfter[k - 1])
                        EXPECT_FALSE(island.ContainsPoint(mid)) << mid.x << " " << mid.y;
                }
            }
    }
}

// The parameter is a row of Shapes(). The plain TESTs below share the suite name but do not use
// this fixture.
class PocketProperties : public ::testing::TestWithParam<int> {};

TEST_P(PocketProperties, PassesKeepDistanceDoNotCrossAndNest)
{
    const Shape shape = Shapes()[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(shape.name);
    const PocketRun run = RunPocket(shape.outer, shape.islands, shape.toolRadius, shape.stepover);
    CheckRun(shape, run);
}

// Range leaves out its upper end, so this runs rows 0 to 10.
INSTANTIATE_TEST_SUITE_P(Shapes, PocketProperties, ::testing::Range(0, 11),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return Shapes()[static_cast<size_t>(info.param)].name;
                         });

TEST(PocketProperties, IslandLargerThanPocketLeavesNothing)
{
    const PocketRun run = RunPocket(Rect(0, 0, 20, 20), {Rect(-5, -5, 25, 25)}, 3.0, 2.4);
    EXPECT_TRUE(run.passes.empty());
}

TEST(PocketProperties, NestedIslandsEachLevelPockets)
{
    // A pocket with an island that holds its own pocket, as nesting hands them over.
    CListeContours list;
    list.Add(Rect(0, 0, 100, 80));
    list.Add(Rect(20, 20, 80, 60));
    list.Add(Rect(35, 30, 65, 50));
    NestContours(&list);
    // Three nested levels give two pockets: the outer rectangle with the middle one as its island,
    // and the innermost on its own. The ring and the inner pocket are both 20 wide at their
    // narrowest, which leaves room for passes at 3, 5.4 and 7.8.
    ASSERT_EQ(list.GetSize(), 2);
    for (int i = 0; i < list.GetSize(); ++i) {
        // Starts with one empty contour for the outer loop, and each separator opens another for
        // an island. Without separators the island range below is empty.
        std::vector<CContour> parts = {CContour()};
        for (const CElementContour& e : list[i].Elements()) {
            if (e.kind == CElementContour::kSeparator)
                parts.emplace_back();
            else
                parts.back().Add(e);
        }
        Shape shape{"nested", parts[0], {parts.begin() + 1, parts.end()}, 3.0, 2.4, 2};
        SCOPED_TRACE(i);
        CheckRun(shape, RunPocket(shape.outer, shape.islands, 3.0, 2.4));
    }
}

}  // namespace
