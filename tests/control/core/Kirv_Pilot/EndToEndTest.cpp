// Whole runs of a PCB program on the emulated controller, stepped the way the machining
// thread does, and how each kind of fault ends a run.
#include "tests/control/core/Kirv_Pilot/TwoToolProgram.h"
#include "tests/control/core/Kirv_Pilot/ExecFixture.h"

#include <algorithm>
#include <mutex>

namespace kexectest {
namespace {

using control::PcbPointRecord;
using control::PcbReader;
using control::PcbRecord;
using control::PcbWriter;

class EndToEndTest : public ExecMachine {
protected:
    void SetUp() override {
        ExecMachine::SetUp();
        SetUpTwoRackChanger([this](const std::string& k, int v) { SetChanger(k, v); });
        ConnectAndHome();
    }

    static std::vector<uint8_t> Program() { return TwoToolProgram(); }
};

TEST_F(EndToEndTest, ProgramWithTwoToolsArcsAndAPauseRunsToItsEnd) {
    const auto program = Program();
    size_t records = 0;
    {
        PcbReader r(program);
        PcbRecord rec;
        while (!r.AtEnd() && r.Next(rec) == 0) ++records;
    }
    double beforeEnd[3] = {0, 0, 0};
    const RunOutcome out = Run(program, [&](size_t, const PcbRecord& rec) {
        if (rec.type == control::PcbEnd) {
            for (int i = 0; i < 3; ++i) beforeEnd[i] = EmuMm("XYZ"[i]);
        }
        // A pause in the middle of the arcs, resumed where it stopped.
        if (rec.type == control::PcbArcCcw) {
            EXPECT_EQ(Locked([] { return NcPauseProgramStep(false); }), 0);
            EXPECT_NEAR(EmuMm('Z'), 90, 1e-3);
            EXPECT_EQ(Repeat([] { return NcApiRunFromBlock(false); }), 0);
            EXPECT_NEAR(EmuMm('X'), 70, 1e-3);
            EXPECT_NEAR(EmuMm('Z'), 49, 1e-3);
        }
        return Action::None;
    });
    ASSERT_EQ(out.error, 0);
    EXPECT_TRUE(out.finished);
    EXPECT_EQ(out.records, records);
    // The last point of the file, in machine coordinates (part origin 50, 50, 50).
    EXPECT_NEAR(beforeEnd[0], 85, 1e-3);
    EXPECT_NEAR(beforeEnd[1], 75, 1e-3);
    EXPECT_NEAR(beforeEnd[2], 48, 1e-3);
    // Then the end of the run: Z raised, spindle stopped, parked.
    EXPECT_NEAR(EmuMm('Z'), 90, 1e-3);
    EXPECT_NEAR(EmuMm('X'), 10, 1e-3);
    EXPECT_NEAR(EmuMm('Y'), 10, 1e-3);
    EXPECT_EQ(emu.Machine().spindle, 0);
    EXPECT_EQ(Changer("OutilBroche"), 2);
    EXPECT_EQ(Changer("Outil1"), 1);
    EXPECT_EQ(Changer("Outil2"), 0);
    const auto arcs = emu.Machine().arcs;
    ASSERT_EQ(arcs.size(), 2u);
    EXPECT_TRUE(arcs[0].clockwise != arcs[1].clockwise);
    EXPECT_NEAR(arcs[0].centreX, 60, 1e-3);
    EXPECT_NEAR(arcs[1].centreX, 60, 1e-3);
    EXPECT_EQ(Nc().StatusWord & 2, 0);
    EXPECT_EQ(Nc().RunInProgress, 0);
    EXPECT_EQ(CheckAllAxesHomed(), 0);
}

// How a run ends when something goes wrong before record `at`: the error, and nothing
// reported done that was not. A fault that loses the line leaves the machine needing homing.
struct Fault {
    const char* name;
    size_t at;
    std::function<void(devices::FramedEmulator&)> inject;
    std::vector<int> errors;  // accepted error numbers
    bool losesHoming;
};

class FaultTest : public EndToEndTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(FaultTest, EndsWithItsErrorAndNothingReportedDone) {
    const Fault& f = GetParam();
    const auto program = Program();
    const RunOutcome out = Run(program, [&](size_t index, const PcbRecord&) {
        if (index != f.at) return Action::None;
        if (!f.inject) return Action::Stop;
        f.inject(emu);
        return Action::None;
    });
    EXPECT_FALSE(out.finished);
    EXPECT_LE(out.records, f.at);
    EXPECT_NE(std::find(f.errors.begin(), f.errors.end(), out.error), f.errors.end()) << out.error;
    EXPECT_EQ(Changer("OutilBroche"), 1);  // the second tool was never fetched
    EXPECT_EQ(Changer("Outil2"), 1);
    EXPECT_EQ(CheckAllAxesHomed() != 0, f.losesHoming);
    if (out.error != kCancelled) {
        // Still a run in progress for the application, never reported finished.
        EXPECT_EQ(Nc().StatusWord & 2, 2);
        EXPECT_NE(Nc().RunInProgress, 0);
    } else {
        EXPECT_EQ(Nc().StatusWord & 2, 0);
        EXPECT_NEAR(EmuMm('Z'), 90, 1e-3);  // stopped: Z raised and parked
    }
    emu.SetHoldExecution(false);
}

// Before record 8 (the second arc).
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        Fault{"stop", 8, nullptr, {kCancelled}, false},
        Fault{"door", 8, [](devices::FramedEmulator& e) { e.SetDoorOpen(true); }, {245}, false},
        Fault{"dropped", 8, [](devices::FramedEmulator& e) {
                  Nc().timings.ackWait = 0.04;
                  e.DropNextAcks(100);
              }, {315}, true},
        Fault{"hangup", 8, [](devices::FramedEmulator& e) { e.HangUp(); }, {301, 303}, true},
        Fault{"stalled", 8, [](devices::FramedEmulator& e) {
                  Timings().restWaitLimit = 0.3;
                  e.SetHoldExecution(true);
              }, {253}, true},
        Fault{"controllerError", 8, [](devices::FramedEmulator& e) { e.FailNextMotion(12); }, {1012}, false}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kexectest
