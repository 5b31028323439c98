#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/SoftwareArc.h"

using namespace control::pilot;

namespace {

struct Point {
    double x, y, z;
};

class MoveOps : public NcControllerOps {
public:
    int FeedMove() override {
        const auto& t = Nc().TargetPoint;
        moves.push_back({t[AxX].value, t[AxY].value, t[AxZ].value});
        if (failAt >= 0 && static_cast<int>(moves.size()) == failAt) return 301;
        return 0;
    }
    int IselSelectInterpolation(int, bool) override { return 0; }
    void BeginNonStop() override { ++begins; }
    void EndNonStop() override { ++ends; }
    std::vector<Point> moves;
    int failAt = -1, begins = 0, ends = 0;
};

class ArcTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetNcMachineState();
        SetNcControllerOps(&ops);
        Nc().cfg.machine.controllerType = 10;  // Isel: no interpolation switch in the fake
    }
    void TearDown() override {
        SetNcControllerOps(nullptr);
        ResetNcMachineState();
    }
    // Runs the step machine to its end, with a bound.
    int Run(bool clockwise) {
        float step = 0;
        int rc = kCallAgain;
        for (int i = 0; i < 100000 && rc == kCallAgain; ++i) rc = SoftwareArcStep(false, clockwise, &step);
        lastStep = step;
        return rc;
    }
    void Target(int axis, double v) { Nc().TargetPoint[axis] = {1, static_cast<float>(v), 0}; }
    MoveOps ops;
    float lastStep = 0;
};

}  // namespace

TEST(ArcGeometry, PolarAngles) {
    struct Case {
        double x, y, angle;
    } cases[] = {{1, 0, 0}, {0, 1, M_PI / 2}, {-1, 0, M_PI}, {0, -1, 3 * M_PI / 2}, {1, -0.5, -std::atan(0.5)}};
    for (const Case& c : cases) {
        double r = 0, a = 0;
        ASSERT_EQ(PolarAboutCentre(c.x, c.y, 0, 0, r, a), kOk);
        EXPECT_NEAR(a, c.angle, 1e-12) << c.x << "," << c.y;
    }
    double r, a;
    EXPECT_EQ(PolarAboutCentre(3, 4, 3, 4, r, a), kErrArcCentre);
}

TEST(ArcGeometry, QuarterCirclePlan) {
    ResetNcMachineState();
    double r, start, stepAngle, chord;
    int n;
    ASSERT_EQ(ArcStepPlan(false, 10, 0, 0, 10, 0, 0, r, start, n, stepAngle, chord), kOk);
    EXPECT_NEAR(chord, 2 * 10 * std::acos(0.997), 1e-6);
    EXPECT_NEAR(chord, 1.5496, 1e-4);
    EXPECT_EQ(n, 11);
    EXPECT_NEAR(stepAngle, M_PI / 2 / 11, 1e-12);
    EXPECT_NEAR(Nc().cfg.machine.precision, 0.03f, 1e-9);  // the default stays in place
    ASSERT_EQ(ArcStepPlan(true, 0, 10, 10, 0, 0, 0, r, start, n, stepAngle, chord), kOk);
    EXPECT_EQ(n, 11);
    EXPECT_LT(stepAngle, 0);
    // Radius below the tolerance: the step is the radius.
    ASSERT_EQ(ArcStepPlan(false, 0.02, 0, 0, 0.02, 0, 0, r, start, n, stepAngle, chord), kOk);
    EXPECT_DOUBLE_EQ(chord, 0.02);
    int turn = 0;
    double turnAngle = 0;
    FullCircleSteps(true, 10, 0, turn, turnAngle);
    EXPECT_EQ(turn, static_cast<int>(2 * M_PI * 10 / 0.25));
    EXPECT_LT(turnAngle, 0);
}

TEST_F(ArcTest, QuarterCircleEndsOnTarget) {
    Nc().axes[AxX].Position = 10;
    Target(AxX, 0);
    Target(AxY, 10);
    Target(AxI, 0);
    Target(AxJ, 0);
    ASSERT_EQ(Run(false), kOk);
    ASSERT_EQ(ops.moves.size(), 11u);
    EXPECT_NEAR(ops.moves.back().x, 0, 1e-4);
    EXPECT_NEAR(ops.moves.back().y, 10, 1e-4);
    for (const Point& p : ops.moves) EXPECT_NEAR(std::hypot(p.x, p.y), 10, 1e-4);
    EXPECT_NEAR(Nc().axes[AxY].Position, 10, 1e-4);
    EXPECT_EQ(ops.begins, 1);
    EXPECT_EQ(ops.ends, 1);
    EXPECT_NEAR(lastStep, 1.5496, 1e-4);
    EXPECT_EQ(Nc().ArcState, 0);
}

TEST_F(ArcTest, ClosedArcRunsOneFullTurn) {
    Nc().axes[AxX].Position = 10;
    Target(AxY, 0);
    Target(AxI, 0);
    Target(AxJ, 0);
    ASSERT_EQ(Run(true), kOk);
    int expected = static_cast<int>(2 * M_PI * 10 / (2 * 10 * std::acos(0.997)));
    EXPECT_EQ(static_cast<int>(ops.moves.size()), expected);
    EXPECT_NEAR(ops.moves.back().x, 10, 1e-3);
    EXPECT_NEAR(ops.moves.back().y, 0, 1e-3);
}

TEST_F(ArcTest, HelixRunsWholeTurnsThenThePartialArc) {
    // Half circle from (10,0) to (-10,0) rising 5 with pitch 2: two turns then half a turn (1).
    Nc().axes[AxX].Position = 10;
    Target(AxX, -10);
    Target(AxY, 0);
    Target(AxZ, 5);
    Target(AxK, 2);
    Target(AxI, 0);
    Target(AxJ, 0);
    ASSERT_EQ(Run(false), kOk);
    int turn = static_cast<int>(2 * M_PI * 10 / (2 * 10 * std::acos(0.997)));
    double r, s, a, c;
    int half = 0;
    ArcStepPlan(false, 10, 0, -10, 0, 0, 0, r, s, half, a, c);
    ASSERT_EQ(static_cast<int>(ops.moves.size()), 2 * turn + half);
    EXPECT_NEAR(ops.moves.back().z, 5, 0.2);  // whole turns step by 2π/n with n truncated
    EXPECT_NEAR(ops.moves.back().x, -10, 1e-3);
    EXPECT_NEAR(ops.moves[turn - 1].z, 2 * (2 * M_PI / turn) * turn / (2 * M_PI), 1e-3);
}

TEST_F(ArcTest, PlainArcKeepsZWhereItIs) {
    Nc().axes[AxZ].Position = 3;
    Nc().TargetPoint[AxZ].value = 50;  // stale target of an earlier record
    Nc().axes[AxX].Position = 10;
    Target(AxX, 0);
    Target(AxY, 10);
    Target(AxI, 0);
    Target(AxJ, 0);
    ASSERT_EQ(Run(false), kOk);
    for (const Point& p : ops.moves) EXPECT_EQ(p.z, 3);
}

TEST_F(ArcTest, MoveErrorStopsAndKeepsLastSentPoint) {
    Nc().axes[AxX].Position = 10;
    Target(AxX, 0);
    Target(AxY, 10);
    Target(AxI, 0);
    Target(AxJ, 0);
    ops.failAt = 3;
    EXPECT_EQ(Run(false), 301);
    EXPECT_EQ(Nc().ArcState, 0);
    EXPECT_EQ(Nc().ArcStepState, 0);
    EXPECT_NEAR(Nc().axes[AxX].Position, ops.moves[1].x, 1e-6);
    EXPECT_NEAR(Nc().axes[AxY].Position, ops.moves[1].y, 1e-6);
}

TEST_F(ArcTest, MissingCentreOrPointOnCentre) {
    Target(AxX, 1);
    EXPECT_EQ(Run(false), kErrArcCentreUndefined);
    Target(AxI, 0);
    Target(AxJ, 0);
    EXPECT_EQ(Run(false), kErrArcCentre);  // start point (0,0) lies on the centre
    EXPECT_TRUE(ops.moves.empty());
    EXPECT_EQ(SoftwareArcStep(true, false, nullptr), kOk);
}
