// Faults on the line of the Isel controller during a run, with the shipped time limits: the
// run fails, and its stop sequence (pause, then end, as the machining thread calls them) stops
// the machine and its spindle within seconds, whatever the controller still answers. A
// controller that falls silent while it executes is reported within seconds however long the
// execution; one that keeps answering is waited for, and so is one that does not know the
// status question (its executions are bounded by the rest-wait limit alone).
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

// A homed machine with the limits the program ships with, not the fixture's short ones.
class IselShippedLimits : public IselMachineTest {
protected:
    void SetUp() override {
        IselMachineTest::SetUp();
        ConnectAndHome();
        Timings() = ExecTimings{};
        IselState().CommandWait = IselDriverState{}.CommandWait;
    }

    struct StopOutcome {
        int pause = 0, end = 0;
        double seconds = 0;
    };
    // The machining thread's stop sequence after a failed run, each step repeated while it
    // answers 600; the machine thread's own bound is far longer than the seconds allowed here.
    static StopOutcome StopSequence() {
        StopOutcome out;
        const auto start = Clock::now();
        out.pause = Repeat([] {
            std::lock_guard<std::recursive_mutex> g(NcApiLock());
            return NcPauseProgramStep(false);
        }, false, 60.0);
        out.end = Repeat([] {
            std::lock_guard<std::recursive_mutex> g(NcApiLock());
            return NcEndProgramStep(false);
        }, false, 60.0);
        out.seconds = Since(start);
        return out;
    }
    void ExpectStoppedWithinSeconds(const StopOutcome& stop, bool lineWorks) {
        EXPECT_NE(stop.pause, -600) << "the pause never ended";
        EXPECT_NE(stop.end, -600) << "the end never ended";
        EXPECT_LT(stop.seconds, 10.0);
        EXPECT_NE(CheckAllAxesHomed(), 0);
        if (!lineWorks) return;
        EXPECT_EQ(stop.pause, 0);
        EXPECT_EQ(stop.end, 0);
        EXPECT_TRUE(Eventually([&] { return emu.Machine().stopBytes > 0; }));
        EXPECT_TRUE(Eventually([&] { return !emu.Machine().SpindleOn(); }));
    }
};

class IselLinkFault : public IselShippedLimits, public ::testing::WithParamInterface<FaultCase> {
protected:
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

    ExpectStoppedWithinSeconds(StopSequence(), c.lineWorks);
}

INSTANTIATE_TEST_SUITE_P(Faults, IselLinkFault,
                         ::testing::Values(FaultCase{"DroppedReply", Fault::DroppedReply, true},
                                           FaultCase{"SilentController", Fault::Silent, false},
                                           FaultCase{"HangUp", Fault::HangUp, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the controller was executing when it fell silent or took its time.
enum class Stage { StoredProgram, LongMove, Homing };
enum class Conduct { Silent, SilentThenBack, Slow };

struct ExecutionCase {
    const char* name;
    Stage stage;
    Conduct conduct;
    // What the controller does with the status byte.
    devices::IselEmulator::StatusByte status = devices::IselEmulator::StatusByte::Answered;
};
constexpr auto kStatusIgnored = devices::IselEmulator::StatusByte::Ignored;
constexpr auto kStatusAtRest = devices::IselEmulator::StatusByte::AnsweredAtRest;
constexpr auto kStatusRefused = devices::IselEmulator::StatusByte::Refused;
constexpr auto kStatusTakenAsData = devices::IselEmulator::StatusByte::TakenAsData;

// A silent controller is reported within this many seconds; a slow execution takes longer.
constexpr double kSilenceReported = 5.0;
constexpr int kSlowExecutionMs = 6500;
// Each step of the run or of the homing is given up by the test after this long: far beyond
// the silence bound, far below the rest-wait limit that bounded these waits before.
constexpr double kStepLimit = 25.0;
constexpr size_t kLongMoveRecord = 3;
constexpr size_t kArcRecord = 4;

class IselSilentExecution : public IselShippedLimits, public ::testing::WithParamInterface<ExecutionCase> {
protected:
    void SetUp() override {
        // Before the connection: the initialisation learns whether the status is answered.
        emu.SetStatusByte(GetParam().status);
        IselShippedLimits::SetUp();
    }
};

TEST_P(IselSilentExecution, SilenceIsReportedWithinSecondsAndDurationIsNot) {
    const ExecutionCase& c = GetParam();
    PcbWriter w;
    w.Feed(1200);
    w.Rapid(PcbPointRecord::Xyz(0, 0, 5));
    w.Linear(PcbPointRecord::Xyz(0, 0, -1));
    w.Linear(PcbPointRecord::Xyz(100, 0, -1));  // a direct move
    PcbPointRecord arc = PcbPointRecord::Xy(120, 0);
    arc.Set(control::PcbI, 10).Set(control::PcbJ, 0);
    w.Move(control::PcbArcCw, arc);  // short moves stored and run as programs
    w.Linear(PcbPointRecord::Xyz(120, 20, -1));
    w.End();
    const auto program = w.TakeBytes();

    Clock::time_point since{};
    const auto inject = [&] {
        if (c.conduct == Conduct::Slow)
            emu.LengthenNextExecution(kSlowExecutionMs);
        else
            emu.GoSilentAtNextExecution();
        since = Clock::now();
    };
    int error = 0;
    bool finished = false;
    if (c.stage == Stage::Homing) {
        inject();
        error = Repeat([] { return NcApiHomeMachine(); }, false, kStepLimit);
        finished = error == 0;
    } else {
        ASSERT_EQ(Locked([] { return NcSetSpindle(1, false); }), 0);
        const size_t at = c.stage == Stage::LongMove ? kLongMoveRecord : kArcRecord;
        const RunOutcome out = Run(program, [&](size_t index, const PcbRecord&) {
            if (index == at) inject();
            return Action::None;
        }, kStepLimit);
        error = out.error;
        finished = out.finished;
    }
    const double took = Since(since);

    if (c.conduct == Conduct::Slow) {
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(finished);
        EXPECT_GE(took, kSlowExecutionMs / 1000.0);  // the execution outlasted the silence bound
        // A controller that left the question of the initialisation unanswered is never asked
        // again: the byte could reach it as data. One that answered is asked during the
        // execution.
        if (c.status == devices::IselEmulator::StatusByte::Answered)
            EXPECT_GT(emu.Machine().statusBytes, 1);
        else
            EXPECT_EQ(emu.Machine().statusBytes, 1);
        if (c.stage == Stage::Homing) {
            EXPECT_EQ(CheckAllAxesHomed(), 0);
        }
        return;
    }
    ASSERT_EQ(error, 314);
    EXPECT_LT(took, kSilenceReported + 2.0);  // 2 s for a loaded machine
    EXPECT_FALSE(finished);
    EXPECT_NE(CheckAllAxesHomed(), 0);
    const bool back = c.conduct == Conduct::SilentThenBack;
    if (c.stage == Stage::Homing) {
        if (!back) return;
        // The line comes back: the stop it lost reaches the controller before the homing is
        // tried again, the spindle is off, and the retried homing starts from the first axis.
        emu.SetStalled(false);
        EXPECT_EQ(Repeat([] { return NcApiHomeMachine(); }, false, kStepLimit), 0);
        EXPECT_GT(emu.Machine().stopBytes, 0);
        EXPECT_FALSE(emu.Machine().SpindleOn());
        EXPECT_EQ(CheckAllAxesHomed(), 0);
        return;
    }
    if (back) emu.SetStalled(false);
    ExpectStoppedWithinSeconds(StopSequence(), back);
}

INSTANTIATE_TEST_SUITE_P(
    Executions, IselSilentExecution,
    ::testing::Values(ExecutionCase{"SilentDuringStoredProgram", Stage::StoredProgram, Conduct::SilentThenBack},
                      ExecutionCase{"SilentDuringLongMove", Stage::LongMove, Conduct::SilentThenBack},
                      ExecutionCase{"SilentForGoodDuringLongMove", Stage::LongMove, Conduct::Silent},
                      ExecutionCase{"SilentDuringHoming", Stage::Homing, Conduct::Silent},
                      ExecutionCase{"SilentThenBackDuringHoming", Stage::Homing, Conduct::SilentThenBack},
                      ExecutionCase{"SlowStoredProgram", Stage::StoredProgram, Conduct::Slow},
                      ExecutionCase{"SlowLongMove", Stage::LongMove, Conduct::Slow},
                      ExecutionCase{"SlowHoming", Stage::Homing, Conduct::Slow},
                      ExecutionCase{"SlowLongMoveStatusIgnored", Stage::LongMove, Conduct::Slow, kStatusIgnored},
                      // Answered at rest only: never failed for the length of an execution.
                      ExecutionCase{"SlowLongMoveStatusAtRest", Stage::LongMove, Conduct::Slow, kStatusAtRest},
                      ExecutionCase{"SlowStoredProgramStatusAtRest", Stage::StoredProgram, Conduct::Slow,
                                    kStatusAtRest},
                      ExecutionCase{"SlowHomingStatusAtRest", Stage::Homing, Conduct::Slow, kStatusAtRest},
                      ExecutionCase{"SlowHomingStatusIgnored", Stage::Homing, Conduct::Slow, kStatusIgnored},
                      ExecutionCase{"SlowStoredProgramStatusRefused", Stage::StoredProgram, Conduct::Slow,
                                    kStatusRefused},
                      ExecutionCase{"SlowLongMoveStatusTakenAsData", Stage::LongMove, Conduct::Slow,
                                    kStatusTakenAsData}),
    [](const auto& info) { return std::string(info.param.name); });

// An answer to a status question that comes after the completion it was asked during (or a
// late refusal of the question) is not read as the reply to the next command: a stray "0"
// would shift the position data by one character.
class IselLateStatusAnswer : public IselMachineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(IselLateStatusAnswer, IsNotTakenForTheNextReply) {
    ConnectAndHome();
    emu.SendUnprompted(GetParam());
    // Arrived at the driver's end of the line before the next command is sent.
    ASSERT_TRUE(control::pilot::WincomPort()->WaitReadable(5000));
    float pos = 0, rel = 0;
    ASSERT_EQ(Locked([&] { return NcReadPosition("Y", pos, &rel); }), 0);
    EXPECT_FLOAT_EQ(pos, 1.0f);
    EXPECT_FLOAT_EQ(rel, -49.0f);
}

INSTANTIATE_TEST_SUITE_P(Strays, IselLateStatusAnswer, ::testing::Values("r", "b", "2", "0"),
                         [](const auto& info) { return std::string("Byte_") + info.param; });

}  // namespace
}  // namespace iseltest
