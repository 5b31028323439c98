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
