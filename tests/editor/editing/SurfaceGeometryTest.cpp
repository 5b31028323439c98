// The surface geometry without a drawing: loft knots and the sweep of a
// profile along a guide curve.
#include "editor/editing/SurfaceGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace editing;

namespace {

TEST(LoftKnots, CommonSubdivisionOfTheProfiles)
{
    struct Case {
        std::vector<int> counts;
        std::vector<double> knots;
    };
    const Case cases[] = {
        {{2, 3}, {0, 1.0 / 3, 0.5, 2.0 / 3, 1}},
        {{2, 4}, {0, 0.25, 0.5, 0.75, 1}},
        {{1, 1}, {0, 1}},
        {{3, 3}, {0, 1.0 / 3, 2.0 / 3, 1}},
    };
    for (const Case& c : cases) {
        const std::vector<double> k = LoftKnots(c.counts);
        ASSERT_EQ(k.size(), c.knots.size()) << c.counts[0] << " " << c.counts[1];
        for (size_t i = 0; i < k.size(); ++i)
            EXPECT_DOUBLE_EQ(k[i], c.knots[i]);
    }
}

// A straight cubic through the points, each segment a third apart.
std::vector<double> StraightCubics(const std::vector<double>& corners)
{
    std::vector<double> out(corners.begin(), corners.begin() + 3);
    for (size_t i = 3; i < corners.size(); i += 3)
        for (int k = 1; k <= 3; ++k)
            for (int c = 0; c < 3; ++c)
                out.push_back(corners[i - 3 + c] + k * (corners[i + c] - corners[i - 3 + c]) / 3.0);
    return out;
}

const double* At(const std::vector<double>& grid, int columns, int line, int column)
{
    return grid.data() + 3 * (line * columns + column);
}

void ExpectPoint(const double* p, double x, double y, double z)
{
    EXPECT_NEAR(p[0], x, 1e-9);
    EXPECT_NEAR(p[1], y, 1e-9);
    EXPECT_NEAR(p[2], z, 1e-9);
}

TEST(Sweep, ColumnsFollowTheGuideCorners)
{
    // A sideways straight profile of four points, 0 to 3 mm.
    const std::vector<double> profile = StraightCubics({0, 0, 0, 3, 0, 0});
    struct Case {
        std::vector<double> guide;
        int columns;
    };
    const Case cases[] = {
        {{0, 0, 0, 10, 0, 0}, 4},               // one straight span
        {{0, 0, 0, 10, 0, 0, 10, 10, 0}, 10},   // 90 degrees: one corner step
        {{0, 0, 0, 10, 0, 0, 20, 10, 0}, 7},    // 45 degrees: none
    };
    for (const Case& c : cases) {
        const std::vector<double> guide = StraightCubics(c.guide);
        std::vector<double> grid;
        EXPECT_EQ(SweepProfileAlongCurve(4, profile.data(), static_cast<int>(guide.size() / 3), guide.data(), grid),
                  c.columns);
        ASSERT_EQ(grid.size(), 3u * 4 * c.columns);
        // The profile starts upright, across the first direction.
        ExpectPoint(At(grid, c.columns, 3, 0), 0, -3, 0);
    }
    // The straight guide keeps the orientation.
    {
        const std::vector<double> guide = StraightCubics(cases[0].guide);
        std::vector<double> grid;
        SweepProfileAlongCurve(4, profile.data(), 4, guide.data(), grid);
        ExpectPoint(At(grid, 4, 3, 3), 10, -3, 0);
        ExpectPoint(At(grid, 4, 3, 1), 10.0 / 3, -3, 0);
    }
    // The right angle: the corner step turns the profile about the corner,
    // its inner control points on the circular cubic's tangents.
    {
        const std::vector<double> guide = StraightCubics(cases[1].guide);
        std::vector<double> grid;
        SweepProfileAlongCurve(4, profile.data(), 7, guide.data(), grid);
        ExpectPoint(At(grid, 10, 3, 3), 10, -3, 0);
        ExpectPoint(At(grid, 10, 3, 6), 13, 0, 0);
        ExpectPoint(At(grid, 10, 3, 9), 13, 10, 0);
        const double h = 2 * 3 * std::sin(M_PI / 4) / (2 * std::cos(M_PI / 4) + 1);
        ExpectPoint(At(grid, 10, 3, 4), 10 + h, -3, 0);
        ExpectPoint(At(grid, 10, 3, 5), 13, -h, 0);
    }
}

TEST(Sweep, UnusableInputFails)
{
    const std::vector<double> profile = StraightCubics({0, 0, 0, 3, 0, 0});
    const std::vector<double> point(12, 1.0);  // a guide of one point
    std::vector<double> grid;
    EXPECT_LT(SweepProfileAlongCurve(4, profile.data(), 4, point.data(), grid), 0);
    EXPECT_LT(SweepProfileAlongCurve(3, profile.data(), 4, point.data(), grid), 0);
}

}  // namespace
