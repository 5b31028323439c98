// The steps of a fixed-frame arc: the unrolled writer must give the records, the reach and the
// last axes of the one-step-at-a-time writer bit for bit, whatever the solver holds.
#include "control/sim/render/KitArc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
};

Written Write(const ArcCase& a, const KinLinearSolver& solver, bool unrolled) {
    KitArcSteps steps(a.centre, a.axis, a.radial, a.radius, a.theta, a.rise, a.steps);
    // Step 0 is taken by the arc's first, fully recorded step.
    steps.Offset(0);
    steps.Advance();
    Written w;
    w.records.assign(a.steps, TREC{0, 0, 0, 0, 0});
    for (int k = 0; k < 3; ++k) w.least[k] = w.most[k] = 1.0f - k;
    const KitArcStepSink sink{w.records.data(), 6, 3, w.least, w.most};
    w.last = unrolled ? KitArcWriteSteps(steps, 1, solver, sink, w.xyz)
                      : KitArcWriteStepsOneByOne(steps, 1, solver, sink, w.xyz);
    return w;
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

TEST(KitArcSteps, UnrolledWriterGivesTheOneByOneBits) {
    const float s = std::sqrt(0.5f);
    const ArcCase arcs[] = {
        {"quarter in XY", {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 10, M_PI / 2, 0, 12},
        {"helix far from the origin, steps past several resyncs", {1234.5f, -987.25f, 40}, {0, 0, 1}, {s, s, 0}, 3.7,
         5 * M_PI, -12.5, 53},
        {"clockwise on a tilted axis", {1, 2, 3}, {s, 0, s}, {0, 1, 0}, 0.25, -1.3, 0.1, 10},
        {"through the tip: differences of zero", {0, 0, 0}, {0, 0, 1}, {-1, 0, 0}, 1, 2 * M_PI, 0, 32},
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
        // Not three distinct axes: the writer must fall back and still agree.
        Solver({0, 0, 0}, {0, 0, 0}, {{0, {1, 0, 0}}, {1, {0, 1, 0}}}),
        Solver({0, 0, 0}, {0, 0, 0}, {{0, {1, 0, 0}}, {0, {0, 1, 0}}, {2, {0, 0, 1}}}),
    };
    KinLinearSolver turnedTable = solvers[0];
    turnedTable.workpieceIdentity = false;
    turnedTable.workpiece.m[0] = turnedTable.workpiece.m[4] = 0.5f;
    turnedTable.workpiece.m[1] = -0.8660254f, turnedTable.workpiece.m[3] = 0.8660254f;

    std::vector<KinLinearSolver> all(std::begin(solvers), std::end(solvers));
    all.push_back(turnedTable);
    for (const ArcCase& arc : arcs) {
        for (std::size_t k = 0; k < all.size(); ++k) {
            SCOPED_TRACE(std::string(arc.name) + ", solver " + std::to_string(k));
            const Written fast = Write(arc, all[k], true), one = Write(arc, all[k], false);
            ASSERT_EQ(fast.records.size(), one.records.size());
            for (std::size_t i = 0; i < fast.records.size(); ++i)
                EXPECT_TRUE(SameBits(&fast.records[i], &one.records[i], sizeof(TREC))) << "record " << i;
            EXPECT_TRUE(SameBits(fast.least, one.least, sizeof fast.least));
            EXPECT_TRUE(SameBits(fast.most, one.most, sizeof fast.most));
            EXPECT_TRUE(SameBits(fast.xyz, one.xyz, sizeof fast.xyz));
            EXPECT_TRUE(SameBits(&fast.last, &one.last, sizeof fast.last));
        }
    }
}

// The last step lands on the arc's end exactly (the rotation is taken again there), and the
// reach is the least and greatest of the starting reach and every step written.
TEST(KitArcSteps, LastStepIsTheEndAndTheReachIsTight) {
    const ArcCase arc{"half turn with a rise", {5, 5, 0}, {0, 0, 1}, {1, 0, 0}, 2, M_PI, 4, 37};
    // Axes equal to the tool point.
    const KinLinearSolver solver = Solver({0, 0, 0}, {0, 0, 0}, {{0, {1, 0, 0}}, {1, {0, 1, 0}}, {2, {0, 0, 1}}});
    const Written w = Write(arc, solver, true);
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
