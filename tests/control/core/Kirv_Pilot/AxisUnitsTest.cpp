/*
 * Exercises millimetre-to-controller-unit conversion, homing, speed units, number text, arc feed
 * limits and file extension replacement. The code under test works on one global state reached
 * through Nc(), so tests reset it before filling in the fields they need. Scales are derived from
 * travel ends and millimetre limits by ComputeAxisScales, which has to run again after either
 * changes. Converted values then go out through an NcControllerOps object, replaced here by a
 * recorder, so the axis tests compare return codes with what was really sent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "control/core/Kirv_Pilot/AxisUnits.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"

using namespace control::pilot;

namespace {

// Stands in for the controller: sends are recorded and succeed, while homing returns homeResult,
// which a test can set to force a failure.
class RecordingOps : public NcControllerOps {
public:
    int SendAxisValue(char letter, double value, bool withValue) override {
        sent.push_back({letter, value, withValue});
        return 0;
    }
    int HomeAxis(char letter) override {
        homed += letter;
        return homeResult;
    }
    struct Sent {
        char letter;
        double value;
        bool withValue;
    };
    std::vector<Sent> sent;
    std::string homed;
    int homeResult = 0;
};

class AxisUnitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetNcMachineState();
        SetNcControllerOps(&ops);
        // X: 0..300 mm over 0..30000 controller units (100 per mm).
        auto& s = Nc();
        s.axes[AxX].Present = 1;
        s.axes[AxX].TravelEndA = 0;
        s.axes[AxX].TravelEndB = 30000;
        s.cfg.machine.axes[AxX].upperLimit = 300;
        s.cfg.machine.axes[AxX].lowerLimit = 0;
        // Must follow the travel ends and limits above, since Factor and Offset are computed from
        // them.
        ComputeAxisScales();
    }
    void TearDown() override {
        // The global pointer refers to a member of this fixture, so it is cleared before the
        // fixture is destroyed.
        SetNcControllerOps(nullptr);
        ResetNcMachineState();
    }
    RecordingOps ops;
};

}  // namespace

TEST_F(AxisUnitsTest, ScaleMapsTravelEnds) {
    EXPECT_DOUBLE_EQ(Nc().axes[AxX].Factor, 100.0);
    EXPECT_DOUBLE_EQ(Nc().axes[AxX].Offset, 0.0);
    // Reversed axis: the ends swap roles.
    Nc().cfg.machine.axes[AxX].flags = control::kAxisHomeNegative;
    // Now 0 mm lies at 30000 and 300 mm at 0, hence units = 30000 - 100 * mm.
    ComputeAxisScales();
    EXPECT_DOUBLE_EQ(Nc().axes[AxX].Factor, -100.0);
    EXPECT_DOUBLE_EQ(Nc().axes[AxX].Offset, 30000.0);
    // Equal millimetre ends give no scale rather than an infinite one.
    Nc().cfg.machine.axes[AxX].lowerLimit = 300;
    ComputeAxisScales();
    EXPECT_EQ(Nc().axes[AxX].Factor, 0.0);
}

TEST_F(AxisUnitsTest, TravelCheck) {
    struct Case {
        int family;
        double mm;
        int rc;
        // A target slightly outside the travel is accepted but clamped to its end: 300.05 mm sends
        // 30000, not 30005. Below zero, family 1 accepts -0.05 and refuses -0.2, while family 0 is
        // tighter, accepting -0.0005 and refusing -0.002.
        double sent;
    } cases[] = {
        {1, 300.05, kOk, 30000}, {1, 300.2, kErrBeyondTravel, 0}, {1, 150, kOk, 15000},
        {1, -0.05, kOk, 0},      {1, -0.2, kErrBeyondTravel, 0},  {0, -0.0005, kOk, 0},
        {0, -0.002, kErrBeyondTravel, 0}, {0, 300.05, kOk, 30000},
    };
    for (const Case& c : cases) {
        Nc().cfg.machine.controllerType = c.family * 10;
        ops.sent.clear();
        EXPECT_EQ(AxisTargetToNc(AxX, false, true, true, c.mm), c.rc) << c.family << " " << c.mm;
        if (c.rc == kOk) {
            ASSERT_EQ(ops.sent.size(), 1u);
            EXPECT_NEAR(ops.sent[0].value, c.sent, 1e-6);
            EXPECT_EQ(ops.sent[0].letter, 'X');
        } else {
            EXPECT_TRUE(ops.sent.empty());
        }
    }
}

TEST_F(AxisUnitsTest, TargetConversionForms) {
    Nc().axes[AxX].Origin = 10;
    EXPECT_EQ(AxisTargetToNc(AxX, true, true, true, 5), kOk);       // relative: no origin, no check
    EXPECT_EQ(AxisTargetToNc(AxX, false, true, false, 500), kOk);   // unchecked
    EXPECT_EQ(AxisTargetToNc(AxX, false, false, true, 5), kOk);     // letter only
    ASSERT_EQ(ops.sent.size(), 3u);
    EXPECT_DOUBLE_EQ(ops.sent[0].value, 500);
    // The origin is added before scaling: (500 + 10) * 100 = 51000, far past the 30000 end because
    // the check was off.
    EXPECT_DOUBLE_EQ(ops.sent[1].value, 51000);
    EXPECT_FALSE(ops.sent[2].withValue);
    Nc().cfg.machine.controllerType = 0;
    Nc().RackOperationMoving = -1;
    ops.sent.clear();
    EXPECT_EQ(AxisTargetToNc(AxX, false, true, true, -15), kOk);  // rack moves may go below 0
    // (-15 + 10) * 100 = -500, sent without clamping to 0.
    EXPECT_DOUBLE_EQ(ops.sent[0].value, -500);
    Nc().axes[AxX].NotHomed = -1;
    EXPECT_EQ(AxisTargetToNc(AxX, false, true, true, 5), kErrInternal);
}

TEST_F(AxisUnitsTest, SendTargetAxesInOrderStopsAtFirstError) {
    // Copies the computed scale too, so Y converts at 100 units per mm without another
    // ComputeAxisScales.
    Nc().axes[AxY] = Nc().axes[AxX];
    Nc().TargetPoint[AxX] = {1, 400, 1};
    Nc().TargetPoint[AxY] = {1, 2, 3};
    // This form takes the second number of each target: 400 mm on X is beyond 300, and Y is not
    // sent either.
    EXPECT_EQ(SendTargetAxes(true, false), kErrBeyondTravel);
    EXPECT_TRUE(ops.sent.empty());
    ASSERT_EQ(SendTargetAxes(true, true), kOk);
    ASSERT_EQ(ops.sent.size(), 2u);
    EXPECT_EQ(ops.sent[0].letter, 'X');
    // With the second argument true the third number is used instead: 3 mm on Y gives 300.
    EXPECT_DOUBLE_EQ(ops.sent[1].value, 300);
}

TEST_F(AxisUnitsTest, Homing) {
    auto& x = Nc().axes[AxX];
    x.NotHomed = -1;
    x.Origin = 20;
    EXPECT_EQ(HomeAxis('x'), kOk);
    EXPECT_EQ(ops.homed, "X");
    // Home is controller position 0, so the position is -Offset / Factor - Origin = 0 - 20.
    EXPECT_EQ(x.Position, -20);
    EXPECT_EQ(x.NotHomed, 0);
    // Reversed axis homes at -Offset/Factor.
    Nc().cfg.machine.axes[AxX].flags = control::kAxisHomeNegative;
    x.TravelEndA = 1000;
    x.TravelEndB = 31000;
    ComputeAxisScales();
    EXPECT_EQ(HomeAxis('X'), kOk);
    // Offset is 31000 and Factor -100, so home is at 310 mm, or 290 once the origin of 20 is taken
    // off.
    EXPECT_NEAR(x.Position, -x.Offset / x.Factor - 20, 1e-3);
    // A failed homing leaves the axis marked as needing homing.
    x.NotHomed = -1;
    ops.homeResult = 315;
    // The controller's own error code comes back unchanged.
    EXPECT_EQ(HomeAxis('X'), 315);
    EXPECT_EQ(x.NotHomed, -1);
    ops.homeResult = 0;
    // Without a scale the home position cannot be computed, as it divides by Factor.
    x.Factor = 0;
    EXPECT_EQ(HomeAxis('X'), kErrTravelUndefined);
    EXPECT_EQ(x.NotHomed, -1);
    EXPECT_EQ(HomeAxis('R'), kErrUnknownAxis);
    EXPECT_EQ(HomeAxis('?'), kErrUnknownAxis);
}

TEST(SpeedUnits, ConversionAndText) {
    ResetNcMachineState();
    struct Case {
        int unit;
        double value;
        const char* text;
    } cases[] = {{1, 100, "mm/s"}, {2, 6000, "mm/min"}, {3, 6, "m/min"}, {7, 0, "/"}};
    for (const Case& c : cases) {
        Nc().cfg.options.speedUnit = c.unit;
        EXPECT_NEAR(ConvertSpeedToUnit(6000), c.value, 1e-4) << c.unit;
        EXPECT_EQ(GetSpeedUnitText(), c.text);
    }
    Nc().cfg.options.speedUnit = 0;
    EXPECT_EQ(ConvertSpeedToUnit(6000), 6000);
    // Unit 0 is not just read as mm/min: the conversion writes 2 back into the options.
    EXPECT_EQ(Nc().cfg.options.speedUnit, 2);
}

TEST(NumberText, AppendTrimsZeros) {
    struct Case {
        double v;
        int decimals;
        const char* text;
    } cases[] = {{12.5, 3, "12.5"}, {7.0, 2, "7"}, {-3.25, 1, "-3.2"}, {100, 0, "100"}, {0.0001, 2, "0"}};
    for (const Case& c : cases) {
        std::string t = "X";
        EXPECT_EQ(AppendNumberText(t, c.v, c.decimals), kOk);
        EXPECT_EQ(t, std::string("X") + c.text);
    }
    std::string t;
    EXPECT_EQ(AppendNumberText(t, 1.0, 10), kErrBadNumber);
    EXPECT_EQ(AppendNumberText(t, NAN, 2), kErrBadNumber);
    // Nine decimals is still accepted, and a value with 301 digits before the point must not fail.
    EXPECT_EQ(AppendNumberText(t, 1e300, 9), kOk);
}

TEST(ArcFeed, LimitAndRestore) {
    ResetNcMachineState();
    auto& s = Nc();
    s.axes[AxX].Present = s.axes[AxY].Present = 1;
    s.cfg.framedAxes[AxX] = NcAxisParams {};
    s.cfg.framedAxes[AxX].acceleration = 20000;
    s.cfg.framedAxes[AxX].numerator = 5;
    s.cfg.framedAxes[AxX].denominator = 400;
    s.cfg.framedAxes[AxY] = s.cfg.framedAxes[AxX];
    s.cfg.framedAxes[AxY].acceleration = 10000;
    // The slower axis decides: Y gives 10000 * 5 / 400 = 125, divided by 1000 is 0.125, against
    // 0.25 for X.
    EXPECT_DOUBLE_EQ(NcAcceleration(), 0.125);
    // This is v = sqrt(a * r), with the 2 mm radius in metres and the result turned from m/s into
    // mm/min: about 948.683.
    EXPECT_NEAR(ArcFeedLimit(2.0), std::sqrt(2.0 * 0.001 * 0.125) * 60000, 1e-9);
    s.MaxFeed = 6000;
    s.ProgrammedFeed = 3000;
    LimitFeedForArc(2.0);
    EXPECT_NEAR(s.ProgrammedFeed, 948.683, 1e-2);
    EXPECT_EQ(s.FeedChanged, -1);
    RestoreFeedAfterArc();
    // The programmed 3000 has to survive the limiting, so that feed after the arc is not left at
    // 948.683.
    EXPECT_EQ(s.ProgrammedFeed, 3000);
    s.cfg.machine.controllerType = 10;
    EXPECT_EQ(NcAcceleration(), 0.0);
    EXPECT_EQ(ArcFeedLimit(2.0), 0.0);
}

TEST(ReplaceExtensionTest, Cases) {
    struct Case {
        const char* src;
        int rc;
        // Here -1 means the extension was set and 0 that the source was blank. A dot in a
        // directory name does not count as an extension, with either kind of slash.
        const char* dst;
    } cases[] = {{"C:\\a.b\\prog", -1, "C:\\a.b\\prog.pcb"},
                 {"C:\\dir\\prog.iso", -1, "C:\\dir\\prog.pcb"},
                 {"/x.y/prog", -1, "/x.y/prog.pcb"},
                 {"  ", 0, "  "},
                 {"", 0, ""}};
    for (const Case& c : cases) {
        // The old content shows that the destination is overwritten even when 0 is returned.
        std::string d = "junk";
        EXPECT_EQ(ReplaceExtension(d, c.src, ".pcb"), c.rc) << c.src;
        EXPECT_EQ(d, c.dst);
    }
}
