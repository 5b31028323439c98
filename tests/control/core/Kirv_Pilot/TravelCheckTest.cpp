// The travel check of a whole PCB program before a run moves anything, on the machine of
// TestMachine.h (X 0..300, Y 0..200, Z 0..100 mm, part origin at 50, 50, 50): the first target
// out of reach is named, whatever kind of record carries it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/PcbExecutor.h"
#include "control/core/PcbFile.h"
#include "tests/control/core/Kirv_Pilot/TestMachine.h"

namespace {

using namespace control::pilot;
using control::PcbPointRecord;
using control::PcbWriter;

struct TravelCase {
    const char* name;
    std::function<void(PcbWriter&)> body;  // after a feed and a first move inside the travel
    int zCeiling;
    int error;
    size_t record;  // of the first target out of reach (the feed is record 0)
    int axis;
    float value;
};

class ProgramTravelTest : public ::testing::TestWithParam<TravelCase> {
protected:
    void SetUp() override {
        kirvtest::FreshControllerLibrary();
        NcMachineState& s = Nc();
        s.cfg.machine.controllerType = 1;
        kirvtest::SetTestMachineAxes(s);
        kirvtest::SetFramedAxisUnits(s);
        kirvtest::FinishTestMachine(s);
        for (auto& a : s.axes) a.NotHomed = -1;  // checked before the homing as well
    }
    void TearDown() override { ResetControllerLibraryState(); }
};

TEST_P(ProgramTravelTest, FirstTargetOutOfReachIsNamed) {
    const TravelCase& c = GetParam();
    Nc().cfg.options.zCeiling = c.zCeiling;
    PcbWriter w;
    w.Feed(1000);
    w.Rapid(PcbPointRecord::Xyz(0, 0, 5));
    c.body(w);
    w.Rapid(PcbPointRecord::Xyz(400, 0, 5));  // always beyond: never reached when an earlier one is
    w.End();
    const auto bytes = w.TakeBytes();
    TravelFault fault;
    ASSERT_EQ(CheckProgramTravel(bytes.data(), bytes.size(), fault), c.error);
    EXPECT_EQ(fault.record, c.record);
    EXPECT_EQ(fault.axis, c.axis);
    EXPECT_FLOAT_EQ(fault.value, c.value);
    EXPECT_EQ(Nc().axes[AxX].Position, 0.0f);  // nothing of the machine's state changed
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramTravelTest,
    ::testing::Values(
        TravelCase{"lastMoveOnly", [](PcbWriter& w) { w.Linear(PcbPointRecord::Xyz(250, 150, -50)); }, 0,
                   kErrBeyondTravel, 3, AxX, 400},
        TravelCase{"withinATenthOfTheEnd", [](PcbWriter& w) { w.Linear(PcbPointRecord::Xy(250.05f, 0)); }, 0,
                   kErrBeyondTravel, 3, AxX, 400},
        TravelCase{"feedMoveBelowTheZTravel", [](PcbWriter& w) { w.Linear(PcbPointRecord::OnlyZ(-50.2f)); }, 0,
                   kErrBeyondTravel, 2, AxZ, -50.2f},
        TravelCase{"negativeY", [](PcbWriter& w) { w.Linear(PcbPointRecord::Xy(10, -60)); }, 0, kErrBeyondTravel,
                   2, AxY, -60},
        TravelCase{"arcEnd",
                   [](PcbWriter& w) {
                       PcbPointRecord arc = PcbPointRecord::Xy(260, 0);
                       arc.Set(control::PcbI, 130).Set(control::PcbJ, 0);
                       w.Move(control::PcbArcCw, arc);
                   },
                   0, kErrBeyondTravel, 2, AxX, 260},
        // Arcs whose ends lie within the travel but whose sweep leaves it: the farthest point
        // of the sweep is named.
        TravelCase{"arcSweepPastX",
                   [](PcbWriter& w) {
                       w.Linear(PcbPointRecord::Xy(240, 0));
                       PcbPointRecord arc = PcbPointRecord::Xy(240, 40);
                       arc.Set(control::PcbI, 240).Set(control::PcbJ, 20);
                       w.Move(control::PcbArcCcw, arc);
                   },
                   0, kErrBeyondTravel, 3, AxX, 260},
        TravelCase{"arcSweepPastY",
                   [](PcbWriter& w) {
                       w.Linear(PcbPointRecord::Xy(0, 140));
                       PcbPointRecord arc = PcbPointRecord::Xy(40, 140);
                       arc.Set(control::PcbR, 20);
                       w.Move(control::PcbArcCw, arc);
                   },
                   0, kErrBeyondTravel, 3, AxY, 160},
        TravelCase{"arcSweepBelowY",
                   [](PcbWriter& w) {
                       w.Linear(PcbPointRecord::Xy(0, -40));
                       PcbPointRecord arc = PcbPointRecord::Xy(40, -40);
                       arc.Set(control::PcbI, 20).Set(control::PcbJ, -40);
                       w.Move(control::PcbArcCcw, arc);
                   },
                   0, kErrBeyondTravel, 3, AxY, -60},
        TravelCase{"closedCirclePastX",
                   [](PcbWriter& w) {
                       w.Linear(PcbPointRecord::Xy(230, 0));
                       PcbPointRecord arc = PcbPointRecord::Xy(230, 0);
                       arc.Set(control::PcbI, 245).Set(control::PcbJ, 0);
                       w.Move(control::PcbArcCw, arc);
                   },
                   0, kErrBeyondTravel, 3, AxX, 260},
        // A quarter arc that stays inside, run after a whole turn that its pitch asks for.
        TravelCase{"helixTurnPastY",
                   [](PcbWriter& w) {
                       w.Linear(PcbPointRecord::Xyz(0, 125, -1));
                       PcbPointRecord arc = PcbPointRecord::Xyz(15, 140, -2.25f);
                       arc.Set(control::PcbI, 0).Set(control::PcbJ, 140).Set(control::PcbK, 1);
                       w.Move(control::PcbArcCcw, arc);
                   },
                   0, kErrBeyondTravel, 3, AxY, 155},
        TravelCase{"secondPointOfASeries", [](PcbWriter& w) { w.PointSeries({{10, 10}, {10, 151}, {300, 10}}); },
                   0, kErrBeyondTravel, 2, AxY, 151},
        TravelCase{"gFunctionTarget", [](PcbWriter& w) { w.GFunction(92, PcbPointRecord::OnlyZ(70)); }, 0,
                   kErrBeyondTravel, 2, AxZ, 70},
        TravelCase{"zAboveTheTravelUnderTheCeiling", [](PcbWriter& w) { w.Rapid(PcbPointRecord::OnlyZ(70)); }, 30,
                   kErrBeyondTravel, 3, AxX, 400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTravelTest, ProgramWithinTheTravelPasses) {
    PcbWriter w;
    w.Feed(1000);
    w.Rapid(PcbPointRecord::Xyz(-50, -50, 50));
    w.Linear(PcbPointRecord::Xyz(250, 150, -50));
    w.PointSeries({{0, 0}, {100, 100}});
    // The same quarter arc without a pitch: no whole turn, nothing beyond.
    w.Linear(PcbPointRecord::Xyz(0, 125, -1));
    PcbPointRecord arc = PcbPointRecord::Xyz(15, 140, -2.25f);
    arc.Set(control::PcbI, 0).Set(control::PcbJ, 140);
    w.Move(control::PcbArcCcw, arc);
    w.End();
    const auto bytes = w.TakeBytes();
    TravelFault fault;
    EXPECT_EQ(CheckProgramTravel(bytes.data(), bytes.size(), fault), 0);
    EXPECT_EQ(fault.axis, -1);
}

}  // namespace

namespace {

// The run starts on the configured part origin (the origin in force may still be another one,
// moved since): the check takes the configured one.
TEST_F(ProgramTravelTest, ConfiguredPartOriginIsTheOneChecked) {
    Nc().axes[AxZ].Origin = 0;  // configured: 50
    PcbWriter w;
    w.Rapid(PcbPointRecord::Xyz(0, 0, -45));
    w.Rapid(PcbPointRecord::Xyz(0, 0, 55));
    w.End();
    const auto bytes = w.TakeBytes();
    TravelFault fault;
    EXPECT_EQ(CheckProgramTravel(bytes.data(), bytes.size(), fault), kErrBeyondTravel);
    EXPECT_EQ(fault.record, 1u);
    EXPECT_EQ(fault.axis, AxZ);
    EXPECT_FLOAT_EQ(fault.value, 55);
}

}  // namespace

namespace {

// A copy of a duplication moves the whole program, arcs included: the check takes the shift,
// names the program's own value, and the reach of the program is what the copies are laid out
// from.
TEST_F(ProgramTravelTest, ShiftedCopyAndTheProgramsReach) {
    PcbWriter w;
    w.Rapid(PcbPointRecord::Xyz(100, 0, 5));
    w.Linear(PcbPointRecord::Xy(180, 0));
    PcbPointRecord arc = PcbPointRecord::Xy(180, 40);
    arc.Set(control::PcbI, 180).Set(control::PcbJ, 20);
    w.Move(control::PcbArcCcw, arc);  // reaches X 200
    w.End();
    const auto bytes = w.TakeBytes();
    TravelFault fault;
    EXPECT_EQ(CheckProgramTravel(bytes.data(), bytes.size(), fault), 0);
    EXPECT_EQ(CheckProgramTravel(bytes.data(), bytes.size(), fault, 50, 0), 0);
    ASSERT_EQ(CheckProgramTravel(bytes.data(), bytes.size(), fault, 60, 0), kErrBeyondTravel);
    EXPECT_EQ(fault.record, 2u);
    EXPECT_EQ(fault.axis, AxX);
    EXPECT_FLOAT_EQ(fault.value, 200);
    ASSERT_EQ(CheckProgramTravel(bytes.data(), bytes.size(), fault, 0, 120), kErrBeyondTravel);
    EXPECT_EQ(fault.axis, AxY);
    EXPECT_FLOAT_EQ(fault.value, 40);
    ProgramReach reach;
    ASSERT_EQ(ProgramTravelReach(bytes.data(), bytes.size(), reach, fault), 0);
    EXPECT_FLOAT_EQ(reach.low[AxX], 100);
    EXPECT_FLOAT_EQ(reach.high[AxX], 200);
    EXPECT_FLOAT_EQ(reach.low[AxY], 0);
    EXPECT_FLOAT_EQ(reach.high[AxY], 40);
    EXPECT_FLOAT_EQ(reach.low[AxZ], 5);
    EXPECT_TRUE(WithinProgramTravel(AxX, 250));
    EXPECT_FALSE(WithinProgramTravel(AxX, 250.2f));
}

}  // namespace
