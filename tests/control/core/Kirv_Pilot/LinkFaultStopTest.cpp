// Faults on the line of a framed controller during a run, with the shipped time limits: the
// run fails within seconds, and its stop sequence (pause, then end, as the machining thread
// calls them) sends the stop and the spindle-off as soon as the line takes them, bounded by
// seconds even when the controller has gone silent.
#include "tests/control/core/Kirv_Pilot/ExecFixture.h"
#include "tests/control/core/Kirv_Pilot/BoundedWait.h"

#include <algorithm>

#include "control/core/Kirv_Pilot/FramedLink.h"
#include "control/core/Kirv_Pilot/NcCodes.h"

namespace kexectest {
namespace {

using control::PcbPointRecord;
using control::PcbReader;
using control::PcbRecord;
using control::PcbWriter;
using kirvtest::Clock;
using kirvtest::Eventually;
using kirvtest::Since;

enum class Fault { LostAck, GarbledReplies, Silent, Slow, HangUp };

struct FaultCase {
    const char* name;
    Fault fault;
    bool lineWorks;  // the controller still takes frames after the fault
};

class FramedLinkFaultStop : public ExecMachine, public ::testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        ConnectAndHome();
        // The limits the program ships with, not the fixture's short ones.
        Nc().timings = FrameTimings{};
        Timings() = ExecTimings{};
        const FramedDriverState shipped;
        FramedState().BusyPollLimit = shipped.BusyPollLimit;
        FramedState().IdleStallTime = shipped.IdleStallTime;
        FramedState().MotionWaitLimit = shipped.MotionWaitLimit;
    }
    void Inject(Fault fault) {
        switch (fault) {
        case Fault::LostAck: emu.DropNextMotionAcks(1); break;
        case Fault::GarbledReplies: emu.CorruptNextReplies(1000); break;
        case Fault::Silent: emu.SetStalled(true); break;
        case Fault::Slow: emu.SetAnswerDelayMs(2000); break;
        case Fault::HangUp: emu.HangUp(); break;
        }
    }
    bool Accepted(const std::string& text) const {
        return Eventually([&] {
            const auto frames = emu.AcceptedFrames();
            return std::find(frames.begin(), frames.end(), text) != frames.end();
        });
    }
    bool Received(const std::string& text) const {
        const std::string frame = std::string(1, kStx) + text + std::string(1, kEtx);
        return Eventually([&] { return emu.ReceivedBytes().find(frame) != std::string::npos; });
    }
};

// The longest one exchange holds a controller that does not answer, with the shipped limits:
// the acknowledgement, the reply and its two check bytes.
double OneExchange() {
    const FrameTimings t;
    return t.ackWait + t.replyWait + 2 * t.checkByteWait;
}

TEST_P(FramedLinkFaultStop, RunFailsAndTheStopSequenceStopsTheMachineWithinSeconds) {
    const FaultCase& c = GetParam();
    PcbWriter w;
    w.Feed(1200);
    for (int i = 1; i <= 8; ++i) w.Linear(PcbPointRecord::Xyz(static_cast<float>(i), 0, 5));
    w.End();
    const auto program = w.TakeBytes();

    ASSERT_EQ(Locked([] { return NcStartProgramStep(false, 0); }, 10.0), 0);
    ASSERT_EQ(Locked([] { return NcSetSpindle(1, false); }, 10.0), 0);
    ASSERT_EQ(emu.Machine().spindle, 1);
    emu.ClearLogs();

    PcbReader reader(program);
    int error = 0;
    Clock::time_point faultAt{};
    for (size_t index = 0; !reader.AtEnd(); ++index) {
        PcbRecord rec;
        ASSERT_EQ(reader.Next(rec), 0);
        if (index == 3) {
            Inject(c.fault);
            faultAt = Clock::now();
        }
        error = Locked([&] { return PcbExecuteStep(program.data() + rec.offset, program.size() - rec.offset, false); },
                       60.0);
        if (error != 0) break;
    }
    // The run fails on the line, within the bound of a silent controller: told once no byte
    // came for the silence limit, at the end of the exchange waiting then. The bounds are
    // twice the limits': the waits poll and the emulator answers late while every core is
    // busy. They stay far below the minute after which a record that never ends gives -600.
    ASSERT_NE(error, 0);
    EXPECT_NE(error, -600) << "the record never ended";
    EXPECT_LT(Since(faultAt), 2 * (FrameTimings{}.silenceLimit + OneExchange()));
    EXPECT_NE(CheckAllAxesHomed(), 0);

    // The machining thread's stop sequence: the pause, then the end, each repeated while busy.
    const auto stopStart = Clock::now();
    const int pause = Locked([] { return NcPauseProgramStep(false); }, 60.0);
    const int end = Locked([] { return NcEndProgramStep(false); }, 60.0);
    EXPECT_NE(pause, -600);
    EXPECT_NE(end, -600);
    // The line known silent, the sequence's commands are not each held for a full exchange:
    // the whole sequence takes less than two.
    EXPECT_LT(Since(stopStart), 2 * OneExchange());
    // Nothing parks or moves after a fault that lost the references.
    EXPECT_NE(CheckAllAxesHomed(), 0);

    std::string frames;
    for (const auto& f : emu.AcceptedFrames()) frames += f + " | ";
    SCOPED_TRACE("pause " + std::to_string(pause) + " end " + std::to_string(end) + " error " + std::to_string(error) +
                 " frames: " + frames);
    if (c.lineWorks) {
        EXPECT_EQ(pause, 0);
        EXPECT_EQ(end, 0);
        EXPECT_TRUE(Accepted("BSS"));
        EXPECT_TRUE(Accepted("R/M05"));
        EXPECT_TRUE(Eventually([&] { return emu.Machine().spindle == 0; }));
        EXPECT_EQ(emu.MotionsPending(), 0);
    } else if (c.fault == Fault::Silent) {
        // Written although the controller answers nothing: it may still read its line.
        EXPECT_TRUE(Received("BSS"));
        EXPECT_TRUE(Received("R/M05"));
        EXPECT_TRUE(FramedLinkSilent());
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FramedLinkFaultStop,
                         ::testing::Values(FaultCase{"LostAcknowledgement", Fault::LostAck, true},
                                           FaultCase{"GarbledReplies", Fault::GarbledReplies, true},
                                           FaultCase{"SilentController", Fault::Silent, false},
                                           FaultCase{"SlowController", Fault::Slow, false},
                                           FaultCase{"HangUp", Fault::HangUp, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A controller that answers again is no longer taken as silent: the next exchange waits and
// retries as usual.
using FramedSilence = ExecMachine;
TEST_F(FramedSilence, EndsWithTheControllerNextAnswer) {
    ConnectAndHome();
    Nc().timings = FrameTimings{};
    emu.SetStalled(true);
    std::string reply;
    const auto start = Clock::now();
    EXPECT_NE(NcApiSendRawCommand("LM", reply), 0);
    EXPECT_TRUE(FramedLinkSilent());
    EXPECT_LT(Since(start), 5.0);
    emu.SetStalled(false);
    EXPECT_EQ(NcApiSendRawCommand("LM", reply), 0);
    EXPECT_EQ(reply, "P");
    EXPECT_FALSE(FramedLinkSilent());
}

}  // namespace
}  // namespace kexectest
