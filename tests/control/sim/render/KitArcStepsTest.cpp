// The steps of a fixed-frame arc: the unrolled writer must give the records, the reach and the
// last axes of the one-step-at-a-time writer bit for bit, whatever the solver holds.
#include "control/sim/render/KitArc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

using namespace control::sim;

namespace {

struct Written {
    std::vector<TREC> records;
    float least[3], most[3], xyz[3];
    KitVec last;
};

struct ArcCase {
    const char* name;
    KitVec centre, axis, radial;
    double radius, theta, rise;
    std::int32_t steps;
    std::int32_t first = 1;  // the steps before it are taken as the arc's first, fully recorded ones
};

// The three ways of writing the steps: the reference one step at a time, two and four at a time.
enum class Path { kOneByOne, kTwo, kFour };

Written Write(const ArcCase& a, const KinLinearSolver& solver, Path path, const float reach[3]) {
    KitArcSteps steps(a.centre, a.axis, a.radial, a.radius, a.theta, a.rise, a.steps);
    for (std::int32_t i = 0; i < a.first; ++i) {
        steps.Offset(i);
        steps.Advance();
    }
    Written w;
    w.records.assign(a.steps + 1 - a.first, TREC{0, 0, 0, 0, 0});
    for (int k = 0; k < 3; ++k) w.least[k] = w.most[k] = reach[k];
    const KitArcStepSink sink{w.records.data(), 6, 3, w.least, w.most};
    if (path == Path::kOneByOne) w.last = KitArcWriteStepsOneByOne(steps, a.first, solver, sink, w.xyz);
    else w.last = KitArcWriteSteps(steps, a.first, solver, sink, w.xyz, path == Path::kTwo ? KitArcLanes::kTwo : KitArcLanes::kFour);
    return w;
}

Written Write(const ArcCase& a, const KinLinearSolver& solver, Path path) {
    const float reach[3] = {1, 0, -1};
    return Write(a, solver, path, reach);
}

KinLinearSolver Solver(KitVec tip, KitVec origin, std::vector<std::pair<std::int32_t, KitVec>> axes) {
    KinLinearSolver s;
    s.tip0 = tip;
    s.workpieceOrigin = origin;
    s.count = static_cast<std::int32_t>(axes.size());
    for (std::size_t i = 0; i < axes.size(); ++i) {
        s.coordinate[i] = axes[i].first;
        s.direction[i] = axes[i].second;
    }
    return s;
}

bool SameBits(const void* a, const void* b, std::size_t size) { return std::memcmp(a, b, size) == 0; }

void ExpectSameBits(const Written& fast, const Written& one) {
    ASSERT_EQ(fast.records.size(), one.records.size());
    for (std::size_t i = 0; i < fast.records.size(); ++i)
        EXPECT_TRUE(SameBits(&fast.records[i], &one.records[i], sizeof(TREC))) << "record " << i;
    EXPECT_TRUE(SameBits(fast.least, one.least, sizeof fast.least));
    EXPECT_TRUE(SameBits(fast.most, one.most, sizeof fast.most));
    EXPECT_TRUE(SameBits(fast.xyz, one.xyz, sizeof fast.xyz));
    EXPECT_TRUE(SameBits(&fast.last, &one.last, sizeof fast.last));
}

// Arcs about an axis through the tool tip, each starting a little short of a quarter: the
// value of the axis along it is a zero whose sign follows the quadrant, -0 for the first steps
// and +0 later on.
struct ZeroArc {
    ArcCase arc;
    int axis;
};
const ZeroArc kZerosOfEitherSign[] = {
    {{"zeros of either sign in Z", {0, 0, 0}, {0, 0, 1}, {0.9238795f, -0.3826834f, 0}, 5, 2 * M_PI, 0, 32}, 2},
    {{"zeros of either sign in X", {0, 0, 0}, {1, 0, 0}, {0, 0.9238795f, -0.3826834f}, 5, 2 * M_PI, 0, 30}, 0},
    {{"zeros of either sign in Y", {0, 0, 0}, {0, 1, 0}, {-0.3826834f, 0, 0.9238795f}, 5, 2 * M_PI, 0, 31}, 1},
};
KinLinearSolver TipAtOrigin() {
    return Solver({-0.0f, -0.0f, -0.0f}, {0, 0, 0}, {{0, {1, 0, 0}}, {1, {0, 1, 0}}, {2, {0, 0, 1}}});
}

TEST(KitArcSteps, UnrolledWritersGiveTheOneByOneBits) {
    const float s = std::sqrt(0.5f);
    const ArcCase arcs[] = {
        {"quarter in XY", {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 10, M_PI / 2, 0, 12},
        {"helix far from the origin, steps past several resyncs", {1234.5f, -987.25f, 40}, {0, 0, 1}, {s, s, 0}, 3.7,
         5 * M_PI, -12.5, 53},
        {"clockwise on a tilted axis", {1, 2, 3}, {s, 0, s}, {0, 1, 0}, 0.25, -1.3, 0.1, 10},
        {"through the tip: differences of zero", {0, 0, 0}, {0, 0, 1}, {-1, 0, 0}, 1, 2 * M_PI, 0, 32},
        // Step counts that leave one, two or three steps after the last group of four, or none.
        {"one step", {3, 4, 5}, {0, 0, 1}, {0, 1, 0}, 2, 0.5, 0, 1},
        {"two steps, falling", {3, 4, 5}, {0, 0, -1}, {0, 1, 0}, 2, 0.5, -1, 2},
        {"three steps", {3, 4, 5}, {0, 0, 1}, {1, 0, 0}, 2, -0.5, 0, 3},
        {"eleven steps, rising", {-7, 2, 0}, {0, 0, 1}, {s, -s, 0}, 6, 2.5, 3, 11},
        // The rotation taken again at step 16 inside a group of four, and at the end.
        {"seventeen steps from step 0, clockwise: a start of -0", {1, 1, 1}, {0, 0, 1}, {1, 0, 0}, 4, -2 * M_PI, 0,
         17, 0},
        {"from step 3: groups 3..6, 15..18, the end in the last", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 1.5, 4.1, 0.75, 50,
         3},
        // Its height along the axis is -0 and its centre's Z too: the rise's -0 shows in Z.
        {"flat with a rise of -0", {2, 0, -0.0f}, {-0.0f, -0.0f, 1}, {0, 1, -0.0f}, 1, 2 * M_PI, -0.0, 14},
        kZerosOfEitherSign[0].arc,
        kZerosOfEitherSign[1].arc,
        kZerosOfEitherSign[2].arc,
    };
    const KinLinearSolver solvers[] = {
        // The shipped mill: each axis along one direction, the tool tip off the spindle.
        Solver({0, 0, 150}, {0, 0, 0}, {{0, {1, 0, 0}}, {1, {0, 1, 0}}, {2, {0, 0, 1}}}),
        // Axes reversed, given out of order, with a workpiece origin.
        Solver({10, -20, 5}, {-3, 4, 100}, {{2, {0, 0, -1}}, {0, {-1, 0, 0}}, {1, {0, 1, 0}}}),
        // Skewed directions: every product counts.
        Solver({0.5f, 0.25f, 7}, {1e-3f, -2, 0}, {{0, {0.8f, 0.6f, 0}}, {1, {-0.6f, 0.8f, 1e-4f}}, {2, {0, 0.1f, 0.99f}}}),
        // Tip and origin such that some differences are exactly zero, of either sign.
        Solver({-1, 0, 0}, {0, 0, 0}, {{0, {1, -0.0f, 0}}, {1, {-0.0f, 1, 0}}, {2, {0, 0, -1}}}),
        TipAtOrigin(),
        // A direction of zeros: that axis is a sum of zeros whose sign follows the differences.
        Solver({0, 0, 0}, {0, 0, 0}, {{0, {0, 0, 0}}, {1, {0, 1, 0}}, {2, {-0.0f, 0, 0}}}),
        // Not three distinct axes: the writer must fall back and still agree.
        Solver({0, 0, 0}, {0, 0, 0}, {{0, {1, 0, 0}}, {1, {0, 1, 0}}}),
        Solver({0, 0, 0}, {0, 0, 0}, {{0, {1, 0, 0}}, {0, {0, 1, 0}}, {2, {0, 0, 1}}}),
    };
    KinLinearSolver turnedTable = solvers[0];
    turnedTable.workpieceIdentity = false;
    turnedTable.workpiece.m[0] = turnedTable.workpiece.m[4] = 0.5f;
    turnedTable.workpiece.m[1] = -0.8660254f, turnedTable.workpiece.m[3] = 0.8660254f;
    // Starting reaches: apart from every step, and zeros that the steps' zeros tie with.
    const float reaches[][3] = {{1, 0, -1}, {-0.0f, 0, -0.0f}, {-1, -1, -1}};

    std::vector<KinLinearSolver> all(std::begin(solvers), std::end(solvers));
    all.push_back(turnedTable);
    std::vector<Path> paths{Path::kTwo};
    if (KitArcFourLanes()) paths.push_back(Path::kFour);
    else std::cout << "[  NOTE    ] this processor has no AVX2: the four-step writer is not compared\n";
    for (const ArcCase& arc : arcs) {
        for (std::size_t k = 0; k < all.size(); ++k) {
            for (const float* reach : reaches) {
                const Written one = Write(arc, all[k], Path::kOneByOne, reach);
                for (const Path path : paths) {
                    SCOPED_TRACE(std::string(arc.name) + ", solver " + std::to_string(k) + ", reach " +
                                 std::to_string(reach[0]) + ", " + (path == Path::kTwo ? "two" : "four") + " at a time");
                    ExpectSameBits(Write(arc, all[k], path, reach), one);
                }
            }
        }
    }
}

// The fixtures above do what they claim: the one-step writer meets -0 first, then +0, so a
// reach widened out of order or with +0 above -0 would differ.
TEST(KitArcSteps, ZeroFixturesMeetBothSignsInOrder) {
    const KinLinearSolver solver = TipAtOrigin();
    for (const ZeroArc& z : kZerosOfEitherSign) {
        SCOPED_TRACE(z.arc.name);
        const Written w = Write(z.arc, solver, Path::kOneByOne);
        std::string signs;
        for (const TREC& r : w.records) {
            const float at[3] = {r.x, r.y, r.z};
            float values[9];
            KinLinearSolverSolve(solver, at, values);
            ASSERT_EQ(values[z.axis], 0.0f);
            const char sign = std::signbit(values[z.axis]) ? '-' : '+';
            if (signs.empty() || signs.back() != sign) signs += sign;
        }
        EXPECT_EQ(signs.substr(0, 2), "-+");
    }
}

// The last step lands on the arc's end exactly (the rotation is taken again there), and the
// reach is the least and greatest of the starting reach and every step written.
TEST(KitArcSteps, LastStepIsTheEndAndTheReachIsTight) {
    const ArcCase arc{"half turn with a rise", {5, 5, 0}, {0, 0, 1}, {1, 0, 0}, 2, M_PI, 4, 37};
    // Axes equal to the tool point.
    const KinLinearSolver solver = Solver({0, 0, 0}, {0, 0, 0}, {{0, {1, 0, 0}}, {1, {0, 1, 0}}, {2, {0, 0, 1}}});
    const Written w = Write(arc, solver, Path::kFour);
    const TREC& end = w.records.back();
    EXPECT_NEAR(end.x, 3, 1e-5);
    EXPECT_NEAR(end.y, 5, 1e-5);
    EXPECT_NEAR(end.z, 4, 1e-5);
    EXPECT_EQ(w.last.x, end.x);
    EXPECT_EQ(w.xyz[2], end.z);
    float least[3] = {1, 0, -1}, most[3] = {1, 0, -1};
    for (const TREC& r : w.records) {
        EXPECT_EQ(r.kind, 6);
        EXPECT_EQ(r.sub, 3);
        const float at[3] = {r.x, r.y, r.z};
        for (int k = 0; k < 3; ++k) least[k] = std::min(least[k], at[k]), most[k] = std::max(most[k], at[k]);
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(w.least[k], least[k]) << k;
        EXPECT_EQ(w.most[k], most[k]) << k;
    }
}

}  // namespace
