// The first rapid of a run on the framed-ASCII controller, stepped the way the machining
// thread runs a program: below the stock top it comes from above (see FirstApproachCases.h),
// in a fresh run and in one started again after a stop inside that approach.
#include "tests/control/core/Kirv_Pilot/ExecFixture.h"
#include "tests/control/core/Kirv_Pilot/FirstApproachCases.h"

#include <mutex>
#include <tuple>

namespace kexectest {
namespace {

using kirvtest::ApproachCase;
using kirvtest::Stand;

class FramedFirstApproach : public ExecMachine, public ::testing::WithParamInterface<std::tuple<ApproachCase, bool>> {};

TEST_P(FramedFirstApproach, FirstRapidBelowTheTopComesFromAbove) {
    const auto& [c, afterAStop] = GetParam();
    ConnectAndHome();
    if (afterAStop)
        ASSERT_NO_FATAL_FAILURE(QuitInTheFirstRapid(
            kirvtest::ApproachProgram(c), [this] { emu.SetHoldExecution(true); }, [this] { emu.SetHoldExecution(false); }));
    std::mutex lock;
    std::vector<Stand> path;
    // Part millimetres (origin 50, 50, 50) before each motion command acts.
    emu.SetExecuteHook([&](const std::string& text, devices::FramedMachine& m) {
        if (text.rfind("R/", 0) != 0 || text.find_first_of("XYZ") == std::string::npos) return;
        std::lock_guard<std::mutex> l(lock);
        path.push_back({text, m.Pos('X') - 50, m.Pos('Y') - 50, m.Pos('Z') - 50});
    });
    const RunOutcome out = Run(kirvtest::ApproachProgram(c));
    emu.SetExecuteHook(nullptr);
    ASSERT_EQ(out.error, 0);
    EXPECT_TRUE(out.finished);
    std::vector<Stand> walked;
    {
        std::lock_guard<std::mutex> l(lock);
        walked = path;
    }
    walked.push_back({"", EmuMm('X') - 50, EmuMm('Y') - 50, EmuMm('Z') - 50});
    EXPECT_EQ(kirvtest::CrossesBelowTop(walked, c.top), "");
    const std::string arrival = kirvtest::ArrivalAt(walked, c.x, c.y, c.z);
    EXPECT_EQ(arrival.rfind(c.approach ? "R/G01" : "R/G00", 0), 0u) << arrival;
    EXPECT_NEAR(EmuMm('Z') - 50, 40, 1e-6);  // the run ended with Z parked
}

INSTANTIATE_TEST_SUITE_P(Programs, FramedFirstApproach, ::testing::ValuesIn(kirvtest::FreshAndAfterAStop()),
                         [](const auto& info) { return kirvtest::RunName(info.param); });

}  // namespace
}  // namespace kexectest
