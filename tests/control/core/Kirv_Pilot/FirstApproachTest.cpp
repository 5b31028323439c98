// The first rapid of a run on the framed-ASCII controller, stepped the way the machining
// thread runs a program: below the stock top it comes from above (see FirstApproachCases.h).
#include "tests/control/core/Kirv_Pilot/ExecFixture.h"
#include "tests/control/core/Kirv_Pilot/FirstApproachCases.h"

#include <mutex>

namespace kexectest {
namespace {

using kirvtest::ApproachCase;
using kirvtest::Stand;

class FramedFirstApproach : public ExecMachine, public ::testing::WithParamInterface<ApproachCase> {};

TEST_P(FramedFirstApproach, FirstRapidBelowTheTopComesFromAbove) {
    const ApproachCase& c = GetParam();
    ConnectAndHome();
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

INSTANTIATE_TEST_SUITE_P(Programs, FramedFirstApproach, ::testing::ValuesIn(kirvtest::ApproachCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kexectest
