// Pockets enclosed by grown islands that merge: the area left after one offset call must be the
// true region (the inset square minus the grown discs) whether or not the outer loop survives,
// and offsetting a region by ever larger distances must give passes nested in each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "ContourTestUtil.h"

using namespace contour_test;

namespace {

struct IslandSquare {
    double side;
    std::vector<CPoint2D> centres;
    double radius;
};

const IslandSquare kFourIslands{60.0, {{15, 15}, {15, 45}, {45, 15}, {45, 45}}, 5.0};
// The same ring of islands in a larger square: the outer loop stays apart from the cluster.
const IslandSquare kRingInside{100.0, {{35, 35}, {35, 65}, {65, 35}, {65, 65}}, 5.0};

CContour Source(const IslandSquare& s)
{
    std::vector<CContour> islands;
    for (const CPoint2D& c : s.centres)
        islands.push_back(Circle(c.x, c.y, s.radius));
    return WithIslands(Rect(0, 0, s.side, s.side), islands);
}

// The square inset by d minus the discs grown by d, integrated row by row on a fine grid (exact
// along each row).
double TrueArea(const IslandSquare& s, double d)
{
    const double lo = d, hi = s.side - d, grown = s.radius + d;
    const int rows = 40000;
    const double h = (hi - lo) / rows;
    double area = 0.0;
    for (int i = 0; i < rows; ++i) {
        const double y = lo + (i + 0.5) * h;
        std::vector<std::pair<double, double>> cut;
        for (const CPoint2D& c : s.centres) {
            const double q = grown * grown - (y - c.y) * (y - c.y);
            if (q > 0.0)
                cut.emplace_back(c.x - std::sqrt(q), c.x + std::sqrt(q));
        }
        std::sort(cut.begin(), cut.end());
        double x = lo, free = 0.0;
        for (const auto& [a, b] : cut) {
            if (a > x)
                free += std::min(a, hi) - x;
            x = std::max(x, b);
            if (x >= hi)
                break;
        }
        if (x < hi)
            free += hi - x;
        area += free * h;
    }
    return area;
}

// The offsetter works on chords of the islands (at most 0.0025 mm inside the arcs) moved by up
// to 0.001 mm, so the boundary of what is left may lie up to 0.0035 mm from the true one.
constexpr double kBoundaryBand = 0.0035;

double Perimeter(const std::vector<CContour>& loops)
{
    double l = 0.0;
    for (const CContour& loop : loops)
        for (const CElementContour& e : loop.Elements())
            l += (e.end - e.start).Length();
    return l;
}

struct AreaCase {
    const IslandSquare* shape;
    double distance;
    int loops;  // 0: not checked
};

TEST(IslandPockets, AreaLeftIsTheInsetRegionMinusGrownIslands)
{
    const AreaCase cases[] = {
        // The grown islands touch each other exactly: whether the notches on the sides stay
        // joined to the middle pocket is decided by the tiny shift given to the islands.
        {&kFourIslands, 10.0, 0},
        {&kFourIslands, 11.0, 1},  // the outer loop vanishes; the pocket between the islands stays
        {&kFourIslands, 12.0, 1},
        {&kFourIslands, 14.0, 1},
        {&kFourIslands, 16.0, 1},
        {&kRingInside, 12.0, 3},   // outer loop, the cluster around it and the pocket inside
    };
    for (const AreaCase& c : cases) {
        SCOPED_TRACE("side " + std::to_string(c.shape->side) + ", distance " +
                     std::to_string(c.distance));
        CContour source = Source(*c.shape), result;
        CListeContours islands;
        if (OffsetContours(&source, false, c.distance, &result, &islands) <= 0) {
            ADD_FAILURE() << "nothing left";
            continue;
        }
        const std::vector<CContour> loops = PassLoops(result, islands);
        if (c.loops > 0) {
            EXPECT_EQ(static_cast<int>(loops.size()), c.loops);
        }
        for (const CContour& loop : loops) {
            EXPECT_TRUE(loop.First().start == loop.Last().end) << "open loop";
            for (int i = 1; i < loop.GetSize(); ++i)
                EXPECT_TRUE(loop[i].start == loop[i - 1].end);
        }
        // Whatever the result holds is a pocket: it runs clockwise.
        for (const CContour& loop : SplitLoops(result))
            EXPECT_LT(SignedArea(loop), 0.0);
        // Within 0.5 %, unless the region is so small that the band along its boundary is more.
        const double truth = TrueArea(*c.shape, c.distance);
        const double tolerance = std::max(0.005 * truth, kBoundaryBand * Perimeter(loops));
        EXPECT_NEAR(PassArea(loops), truth, tolerance);
    }
}

// Even-odd count over all loops of a pass, with a box test before each loop.
bool InsidePass(CPoint2D p, const std::vector<CContour>& loops,
                const std::vector<ContourBox>& boxes)
{
    bool inside = false;
    for (size_t i = 0; i < loops.size(); ++i) {
        const ContourBox& b = boxes[i];
        if (p.x < b.xmin || p.x > b.xmax || p.y < b.ymin || p.y > b.ymax)
            continue;
        if (loops[i].ContainsPoint(p))
            inside = !inside;
    }
    return inside;
}

ContourBox LoopBox(const CContour& loop)
{
    ContourBox b = loop[0].BoundingBox();
    for (const CElementContour& e : loop.Elements())
        b.Union(e.BoundingBox());
    return b;
}

struct GridCase {
    const char* name;
    int columns;
    int rows;
    double islandRadius;
    double toolRadius;
    double stepover;
    int passes;
};

// Pass k offsets the original region by tool radius + k stepovers, until nothing is left. Each
// pass must lie inside the previous one: no element of a pass meets an element of the one
// before, and every loop has a point inside the previous pass.
TEST(IslandPockets, GridOfIslandsGivesNestedPassesUntilEmpty)
{
    const GridCase cases[] = {
        {"40 islands", 8, 5, 5.0, 3.0, 2.4, 5},
        {"400 islands", 25, 16, 1.5, 1.0, 0.8, 5},
    };
    for (const GridCase& g : cases) {
        SCOPED_TRACE(g.name);
        std::vector<CContour> circles;
        for (int i = 0; i < g.columns; ++i)
            for (int j = 0; j < g.rows; ++j)
                circles.push_back(Circle(200.0 * (i + 0.5) / g.columns,
                                         150.0 * (j + 0.5) / g.rows, g.islandRadius));
        const CContour region = WithIslands(Rect(0, 0, 200, 150), circles);
        std::vector<std::vector<CContour>> passes;
        for (int k = 0; k < 20; ++k) {
            CContour source = region, result;
            CListeContours islands;
            if (OffsetContours(&source, false, g.toolRadius + k * g.stepover, &result,
                               &islands) <= 0)
                break;
            passes.push_back(PassLoops(result, islands));
        }
        EXPECT_EQ(static_cast<int>(passes.size()), g.passes);
        for (size_t k = 1; k < passes.size(); ++k) {
            SCOPED_TRACE("pass " + std::to_string(k + 1));
            const std::vector<CContour>& previous = passes[k - 1];
            std::vector<ContourBox> boxes;
            CContour before, now;
            for (const CContour& loop : previous) {
                boxes.push_back(LoopBox(loop));
                before.Append(loop);
            }
            for (const CContour& loop : passes[k]) {
                EXPECT_TRUE(loop.First().start == loop.Last().end) << "open loop";
                EXPECT_TRUE(InsidePass(loop[0].start.To2D(), previous, boxes))
                    << loop[0].start.x << " " << loop[0].start.y;
                now.Append(loop);
            }
            EXPECT_FALSE(now.Intersects(before));
            EXPECT_LT(PassArea(passes[k]), PassArea(previous));
        }
    }
}

}  // namespace
