// A run on the emulated controller whose line loses one acknowledgement: the run reports the
// fault and leaves the machine needing homing, and the line is usable again at once.
#include "tests/control/core/Kirv_Pilot/ExecFixture.h"

#include <algorithm>

#include "control/core/Kirv_Pilot/NcCodes.h"

namespace kexectest {
namespace {

using control::PcbPointRecord;
using control::PcbReader;
using control::PcbRecord;
using control::PcbWriter;

class LinkFaultRun : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        ConnectAndHome();
    }
    bool Reached(const std::string& text) const {
        const auto frames = emu.AcceptedFrames();
        return std::find(frames.begin(), frames.end(), text) != frames.end();
    }
};

TEST_F(LinkFaultRun, LostAcknowledgementEndsTheRunAndTheStopStillGoesOut) {
    PcbWriter w;
    w.Feed(1200);
    for (int i = 1; i <= 6; ++i) w.Linear(PcbPointRecord::Xyz(static_cast<float>(i), 0, 5));
    w.End();
    const auto program = w.TakeBytes();

    ASSERT_EQ(Locked([] { return NcStartProgramStep(false, 0); }), 0);
    emu.ClearLogs();
    PcbReader reader(program);
    int error = 0;
    size_t index = 0;
    for (; !reader.AtEnd(); ++index) {
        PcbRecord rec;
        ASSERT_EQ(reader.Next(rec), 0);
        // The acknowledgement of the third move's frame never comes back.
        if (index == 3) emu.DropNextMotionAcks(1);
        error = Locked([&] { return PcbExecuteStep(program.data() + rec.offset, program.size() - rec.offset, false); });
        if (error != 0) break;
    }
    // Reported once, as a line fault: the run ends before the end of the program and the
    // machine needs homing again.
    EXPECT_EQ(error, kErrNoAck);
    EXPECT_FALSE(reader.AtEnd());
    EXPECT_NE(CheckAllAxesHomed(), 0);
    // The move whose acknowledgement was lost was not sent a second time.
    std::vector<std::string> moves;
    for (const auto& f : emu.AcceptedFrames())
        if (f.rfind("R/", 0) == 0 && f.find('X') != std::string::npos) moves.push_back(f);
    ASSERT_FALSE(moves.empty());
    std::sort(moves.begin(), moves.end());
    EXPECT_EQ(std::adjacent_find(moves.begin(), moves.end()), moves.end());

    emu.ClearLogs();
    EXPECT_EQ(NcApiStopJog(), 0);
    std::string reply;
    EXPECT_EQ(NcApiSendRawCommand("LM", reply), 0);
    EXPECT_EQ(reply, "P");
    EXPECT_TRUE(Reached("BSS"));
    EXPECT_TRUE(Reached("LM"));
}

}  // namespace
}  // namespace kexectest
