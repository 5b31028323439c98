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

// "Quitter" as the controller answers the question that ends a move of the approach (the
// answer says the move is over, the stop came while it was on its way), or as it takes the
// feed override that goes before the next move: that move is the run's last. Neither the
// approach's next move nor the next record's goes out; the step answers the stop, which the
// run then sends.
struct StopInApproach {
    const char* name;
    int afterMotion;       // the run's motion commands made before the stop, this one included
    const char* exchange;  // the first command after it that starts so: the stop comes in it
};

void PrintTo(const StopInApproach& c, std::ostream* os) { *os << c.name; }

class FramedStopInApproach : public ExecMachine, public ::testing::WithParamInterface<StopInApproach> {};

TEST_P(FramedStopInApproach, NothingMovesAfterTheStop) {
    ConnectAndHome();
    const kirvtest::ApproachCase& below = kirvtest::ApproachCases()[1];
    ASSERT_TRUE(below.approach);
    std::mutex lock;
    std::vector<std::string> motions;
    std::string afterStop;
    int made = 0;
    bool asked = false;
    emu.SetExecuteHook([&](const std::string& text, devices::FramedMachine&) {
        std::lock_guard<std::mutex> l(lock);
        const bool motion = text.rfind("R/", 0) == 0 && text.find_first_of("XYZ") != std::string::npos;
        if (asked) {
            if (motion) afterStop += text + " ";
            return;
        }
        if (motion) {
            motions.push_back(text);
            ++made;
        } else if (made == GetParam().afterMotion && text.rfind(GetParam().exchange, 0) == 0) {
            RequestStop();
            asked = true;
        }
    });
    ArmStopRequests(true);
    const RunOutcome out = Run(kirvtest::ApproachProgram(below));
    std::string sent;
    bool stopAsked = false;
    {
        std::lock_guard<std::mutex> l(lock);
        sent = afterStop;
        stopAsked = asked;
    }
    emu.SetExecuteHook(nullptr);
    const QuitOutcome quit = QuitAsTheRunDoes();
    ArmStopRequests(false);
    ASSERT_TRUE(stopAsked) << ::testing::PrintToString(motions);
    EXPECT_EQ(out.error, kStopAsked);
    EXPECT_EQ(sent, "") << "after " << ::testing::PrintToString(motions);
    EXPECT_TRUE(quit == (QuitOutcome{0, 0, 0})) << quit.stop << " " << quit.pause << " " << quit.end;
}

// From the machine's home: the run's start lifts Z, the approach goes over the point at the
// safe height, then down to it.
INSTANTIATE_TEST_SUITE_P(Moves, FramedStopInApproach,
                         ::testing::Values(StopInApproach{"startRise", 1, "R?"}, StopInApproach{"overThePoint", 2, "R?"},
                                           StopInApproach{"downToIt", 3, "R?"},
                                           StopInApproach{"overrideBeforeTheWayDown", 2, "PO"}),
                         [](const auto& info) { return std::string(info.param.name); });

class FramedStopBeforeARecord : public kirvtest::StopBeforeARecord<ExecMachine> {};

TEST_P(FramedStopBeforeARecord, NoMoveOfItReachesTheController) { ExpectNoMoveOfTheRecordReachesTheController(); }

INSTANTIATE_TEST_SUITE_P(Records, FramedStopBeforeARecord, ::testing::ValuesIn(kirvtest::StopBeforeCases()),
                         [](const auto& info) { return kirvtest::StopBeforeName(info.param); });

}  // namespace
}  // namespace kexectest
