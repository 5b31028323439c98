// Faults on the line of the Isel controller during a run, with the shipped time limits: the
// run fails, and its stop sequence (pause, then end, as the machining thread calls them) stops
// the machine and its spindle within seconds, whatever the controller still answers.
#include "tests/control/core/Kirv_Pilot/IselFixture.h"
#include "tests/control/core/Kirv_Pilot/BoundedWait.h"

namespace iseltest {
namespace {

using control::PcbPointRecord;
using control::PcbRecord;
using control::PcbWriter;
using kirvtest::Clock;
using kirvtest::Eventually;
using kirvtest::Since;

enum class Fault { DroppedReply, Silent, HangUp };

struct FaultCase {
    const char* name;
    Fault fault;
    bool lineWorks;  // the controller still answers after the fault
};

class IselLinkFault : public IselMachineTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override {
        IselMachineTest::SetUp();
        ConnectAndHome();
        // The limits the program ships with, not the fixture's short ones.
        Timings() = ExecTimings{};
        IselState().CommandWait = IselDriverState{}.CommandWait;
    }
    void Inject(Fault fault) {
        switch (fault) {
        case Fault::DroppedReply: emu.DropNextReplies(1); break;
        case Fault::Silent: emu.SetStalled(true); break;
        case Fault::HangUp: emu.HangUp(); break;
        }
    }
};

TEST_P(IselLinkFault, RunFailsAndTheStopSequenceEndsWithinSeconds) {
    const FaultCase& c = GetParam();
    PcbWriter w;
    w.Feed(1200);
    for (int i = 1; i <= 8; ++i) w.Linear(PcbPointRecord::Xyz(static_cast<float>(i), 0, 5));
    w.End();
    const auto program = w.TakeBytes();

    ASSERT_EQ(Locked([] { return NcSetSpindle(1, false); }), 0);
    ASSERT_TRUE(emu.Machine().SpindleOn());
    const RunOutcome out = Run(program, [&](size_t index, const PcbRecord&) {
        if (index == 3) Inject(c.fault);
        return Action::None;
    });
    ASSERT_NE(out.error, 0);
    EXPECT_NE(out.error, -600) << "a record never ended";
    EXPECT_FALSE(out.finished);
    EXPECT_NE(CheckAllAxesHomed(), 0);

    // The machining thread's stop sequence, each step repeated while it answers 600; the
    // machine thread's own bound is far longer than the seconds allowed here.
    const auto stopStart = Clock::now();
    const int pause = Repeat([] {
        std::lock_guard<std::recursive_mutex> g(NcApiLock());
        return NcPauseProgramStep(false);
    }, false, 60.0);
    const int end = Repeat([] {
        std::lock_guard<std::recursive_mutex> g(NcApiLock());
        return NcEndProgramStep(false);
    }, false, 60.0);
    EXPECT_NE(pause, -600) << "the pause never ended";
    EXPECT_NE(end, -600) << "the end never ended";
    EXPECT_LT(Since(stopStart), 10.0);
    EXPECT_NE(CheckAllAxesHomed(), 0);

    if (c.lineWorks) {
        EXPECT_EQ(pause, 0);
        EXPECT_EQ(end, 0);
        EXPECT_TRUE(Eventually([&] { return emu.Machine().stopBytes > 0; }));
        EXPECT_TRUE(Eventually([&] { return !emu.Machine().SpindleOn(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, IselLinkFault,
                         ::testing::Values(FaultCase{"DroppedReply", Fault::DroppedReply, true},
                                           FaultCase{"SilentController", Fault::Silent, false},
                                           FaultCase{"HangUp", Fault::HangUp, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace iseltest
