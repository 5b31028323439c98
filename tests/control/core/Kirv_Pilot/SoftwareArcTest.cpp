#include <gtest/gtest.h>

#include <cmath>
#include <string>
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
    // A full turn's steps are no longer than the step length: the count is rounded up.
    int turn = 0;
    double turnAngle = 0;
    ASSERT_EQ(FullCircleSteps(true, 10, 0, turn, turnAngle), kOk);
    EXPECT_GE(turn * 0.25, 2 * M_PI * 10);
    EXPECT_LT((turn - 1) * 0.25, 2 * M_PI * 10);
    EXPECT_LT(turnAngle, 0);
}

// Arcs about (0, 0) from (r, 0, 0) to the point at `endAngle` on the circle: every chord stays
// within the tolerance, no turn more or less than the path asks for is cut, Z follows the
// angle travelled, and the last point is the target itself.
struct ArcCase {
    const char* name;
    bool clockwise;
    double r;
    double endAngle;   // 0: the end is the start
    bool zSet;
    double zEnd;
    bool kSet;
    double k;
    double sweep;      // total angle expected, radians
};

void PrintTo(const ArcCase& c, std::ostream* os) { *os << c.name; }

class ArcTableTest : public ArcTest, public ::testing::WithParamInterface<ArcCase> {};

TEST_P(ArcTableTest, ChordsWithinToleranceAndLastPointOnTarget) {
    const ArcCase& c = GetParam();
    Nc().axes[AxX].Position = static_cast<float>(c.r);
    const float xe = static_cast<float>(c.r * std::cos(c.endAngle));
    const float ye = static_cast<float>(c.r * std::sin(c.endAngle));
    Target(AxX, xe);
    Target(AxY, ye);
    Target(AxI, 0);
    Target(AxJ, 0);
    if (c.zSet) Target(AxZ, c.zEnd);
    if (c.kSet) Target(AxK, c.k);
    ASSERT_EQ(Run(c.clockwise), kOk);
    ASSERT_FALSE(ops.moves.empty());

    const double tol = Nc().cfg.machine.precision;
    const double zTravel = c.zSet ? static_cast<double>(static_cast<float>(c.zEnd)) : 0.0;
    Point prev {static_cast<float>(c.r), 0, 0};
    double travelled = 0;
    std::vector<double> angleAt;
    for (const Point& p : ops.moves) {
        EXPECT_NEAR(std::hypot(p.x, p.y), c.r, 1e-5);
        const double cross = prev.x * p.y - prev.y * p.x, dot = prev.x * p.x + prev.y * p.y;
        const double d = std::atan2(cross, dot);
        EXPECT_TRUE(c.clockwise ? d < 0 : d > 0) << "step against the direction at " << angleAt.size();
        // Distance of the chord's middle from the circle; the slack is the resolution of the
        // single-precision targets.
        const double error = c.r * (1.0 - std::cos(std::fabs(d) / 2));
        EXPECT_LE(error, tol + 1e-6) << "step " << angleAt.size();
        travelled += std::fabs(d);
        angleAt.push_back(travelled);
        prev = p;
    }
    EXPECT_NEAR(travelled, c.sweep, 1e-4);
    for (size_t i = 0; i < ops.moves.size(); ++i)
        EXPECT_NEAR(ops.moves[i].z, zTravel * angleAt[i] / travelled, 1e-5) << "step " << i;
    const Point& last = ops.moves.back();
    EXPECT_EQ(last.x, xe);
    EXPECT_EQ(last.y, ye);
    EXPECT_EQ(last.z, zTravel);
    EXPECT_EQ(Nc().axes[AxX].Position, xe);
    EXPECT_EQ(Nc().axes[AxY].Position, ye);
    EXPECT_EQ(Nc().axes[AxZ].Position, zTravel);
    // One continuous path, ended with the last step only.
    EXPECT_EQ(ops.begins, 1);
    EXPECT_EQ(ops.ends, 1);
    EXPECT_EQ(Nc().ArcState, 0);
}

constexpr double kPi = M_PI;
INSTANTIATE_TEST_SUITE_P(
    Arcs, ArcTableTest,
    ::testing::Values(
        ArcCase{"tinyRadiusQuarter", false, 0.05, kPi / 2, false, 0, false, 0, kPi / 2},
        ArcCase{"tinySweep", false, 10, 0.01, false, 0, false, 0, 0.01},
        ArcCase{"quarterCcw", false, 10, kPi / 2, false, 0, false, 0, kPi / 2},
        ArcCase{"quarterCw", true, 10, -kPi / 2, false, 0, false, 0, kPi / 2},
        ArcCase{"fullCircleRadius005", true, 0.05, 0, false, 0, false, 0, 2 * kPi},
        ArcCase{"fullCircleRadius01", false, 0.1, 0, false, 0, false, 0, 2 * kPi},
        ArcCase{"fullCircleRadius1", true, 1, 0, false, 0, false, 0, 2 * kPi},
        ArcCase{"fullCircleRadius10", false, 10, 0, false, 0, false, 0, 2 * kPi},
        // Pitch 2 over 5: two turns and the half circle.
        ArcCase{"helixWithPitchCcw", false, 10, kPi, true, 5, true, 2, 5 * kPi},
        // Pitch 1 over 2.25 down: two turns and the quarter.
        ArcCase{"helixWithPitchCw", true, 5, -kPi / 2, true, -2.25, true, 1, 4.5 * kPi},
        // No pitch: the quarter alone goes down to the end point.
        ArcCase{"helixWithoutPitch", false, 10, kPi / 2, true, -1, false, 0, kPi / 2},
        // A pitch that does not fit the travel (3.08 turns) leaves the turn count to the end point.
        ArcCase{"helixPitchDisagrees", true, 10, -kPi / 2, true, -1, true, 0.3, kPi / 2},
        ArcCase{"closedHelixWithoutPitch", true, 3, 0, true, -1, false, 0, 2 * kPi},
        ArcCase{"closedHelixWithPitch", false, 3, 0, true, -3, true, 1, 6 * kPi}),
    [](const ::testing::TestParamInfo<ArcCase>& info) { return std::string(info.param.name); });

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
