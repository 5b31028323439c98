// Whole runs of the PCB program of the framed-ASCII end-to-end test on the emulated Isel
// controller, stepped the way the machining thread does, and how each kind of fault ends a run.
#include "tests/control/core/Kirv_Pilot/TwoToolProgram.h"
#include "tests/control/core/Kirv_Pilot/IselFixture.h"

#include <algorithm>
#include <mutex>

namespace iseltest {
namespace {

using control::PcbPointRecord;
using control::PcbReader;
using control::PcbRecord;
using control::PcbWriter;

class IselEndToEndTest : public IselMachineTest {
protected:
    void SetUp() override {
        IselMachineTest::SetUp();
        kexectest::SetUpTwoRackChanger([this](const std::string& k, int v) { SetChanger(k, v); });
        ConnectAndHome();
    }

    static std::vector<uint8_t> Program() { return kexectest::TwoToolProgram(); }
};

TEST_F(IselEndToEndTest, ProgramWithTwoToolsArcsAndAPauseRunsToItsEnd) {
    const auto program = Program();
    size_t records = 0;
    {
        PcbReader r(program);
        PcbRecord rec;
        while (!r.AtEnd() && r.Next(rec) == 0) ++records;
    }
    double beforeEnd[3] = {0, 0, 0};
    bool spindleDuringCut = false;
    const RunOutcome out = Run(program, [&](size_t, const PcbRecord& rec) {
        if (rec.type == control::PcbEnd) {
            for (int i = 0; i < 3; ++i) beforeEnd[i] = EmuMm("XYZ"[i]);
        }
        if (rec.type == control::PcbArcCcw) {
            spindleDuringCut = emu.Machine().SpindleOn();
            // The end of the first arc, exactly, then a pause and a resume in the middle.
            EXPECT_NEAR(EmuMm('X'), 70, 1e-6);
            EXPECT_NEAR(EmuMm('Y'), 50, 1e-6);
            EXPECT_EQ(Locked([] { return NcPauseProgramStep(false); }), 0);
            EXPECT_NEAR(EmuMm('Z'), 90, 1e-6);
            EXPECT_EQ(Repeat([] { return NcApiRunFromBlock(false); }), 0);
            EXPECT_NEAR(EmuMm('X'), 70, 1e-6);
            EXPECT_NEAR(EmuMm('Z'), 49, 1e-6);
        }
        return Action::None;
    });
    ASSERT_EQ(out.error, 0);
    EXPECT_TRUE(out.finished);
    EXPECT_EQ(out.records, records);
    EXPECT_TRUE(spindleDuringCut);
    // The last point of the file, in machine coordinates (part origin 50, 50, 50).
    EXPECT_NEAR(beforeEnd[0], 85, 1e-6);
    EXPECT_NEAR(beforeEnd[1], 75, 1e-6);
    EXPECT_NEAR(beforeEnd[2], 48, 1e-6);
    // Then the end of the run: Z raised, spindle stopped, parked; the second tool in the spindle.
    EXPECT_NEAR(EmuMm('Z'), 90, 1e-6);
    EXPECT_NEAR(EmuMm('X'), 10, 1e-6);
    EXPECT_NEAR(EmuMm('Y'), 10, 1e-6);
    const devices::IselMachine m = emu.Machine();
    EXPECT_FALSE(m.SpindleOn());
    EXPECT_TRUE(m.Output(2));  // the stop output holds the spindle stopped
    EXPECT_EQ(Changer("OutilBroche"), 2);
    EXPECT_EQ(Changer("Outil1"), 1);
    EXPECT_EQ(Changer("Outil2"), 0);
    // The arcs ran as stored programs of short moves in the XY plane; the dwells too.
    const auto arcProgram = std::find_if(m.programsRun.begin(), m.programsRun.end(), [](const auto& lines) {
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l[0] == 'm'; }) > 10;
    });
    ASSERT_NE(arcProgram, m.programsRun.end());
    EXPECT_EQ(arcProgram->front(), "e0");
    EXPECT_NE(std::find(m.dwells.begin(), m.dwells.end(), 0.1), m.dwells.end());
    EXPECT_EQ(Nc().StatusWord & 2, 0);
    EXPECT_EQ(Nc().RunInProgress, 0);
    EXPECT_EQ(Nc().NonStop, 0);
    EXPECT_EQ(CheckAllAxesHomed(), 0);
}

// How a run ends when something goes wrong before record `at`: the error, and nothing
// reported done that was not. A fault that loses the line leaves the machine needing homing.
struct Fault {
    const char* name;
    size_t at;
    std::function<void(devices::IselEmulator&)> inject;
    std::vector<int> errors;  // accepted error numbers
    bool losesHoming;
};

class IselFaultTest : public IselEndToEndTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(IselFaultTest, EndsWithItsErrorAndNothingReportedDone) {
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
        EXPECT_EQ(Nc().StatusWord & 2, 2);
        EXPECT_NE(Nc().RunInProgress, 0);
    } else {
        EXPECT_EQ(Nc().StatusWord & 2, 0);
        EXPECT_NEAR(EmuMm('Z'), 90, 1e-6);  // stopped: Z raised and parked
        EXPECT_FALSE(emu.Machine().SpindleOn());
    }
    emu.SetHoldExecution(false);
}

// Before record 8 (the second arc, sent as a stored program).
INSTANTIATE_TEST_SUITE_P(
    Faults, IselFaultTest,
    ::testing::Values(
        Fault{"stop", 8, nullptr, {kCancelled}, false},
        Fault{"door", 8, [](devices::IselEmulator& e) { e.SetDoorOpen(true); }, {245}, false},
        Fault{"silence", 8, [](devices::IselEmulator& e) { e.DropNextReplies(1000); }, {314, 315}, true},
        Fault{"hangup", 8, [](devices::IselEmulator& e) { e.HangUp(); }, {301, 303}, true},
        Fault{"stalled", 8, [](devices::IselEmulator& e) {
                  Timings().restWaitLimit = 0.3;
                  e.SetHoldExecution(true);
              }, {253}, true},
        Fault{"storedCommandRefused", 8, [](devices::IselEmulator& e) { e.FailNextCommands(1, 'E'); }, {2014}, false},
        Fault{"controllerError", 8, [](devices::IselEmulator& e) { e.FailNextMotion('C'); }, {2012}, false}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// A tool change from tool 2 to tool 1 on the Isel controller (a changer without cone: the tool
// is left in the rack once the spindle is down at the release height, held once it is down at
// the rack's height) whose controller refuses one move: the changer axis leaving rack 2 after
// the deposit, or leaving rack 1 after the pick-up. The records must then say where the tools
// are, and a second change from there must end with tool 1 in the spindle.
struct InterruptedChange {
    const char* name;
    const char* refusedMove;  // the controller's move line, steps and speeds
    int before;                   // the tool in the spindle before the change
    int inSpindle, rack1, rack2;  // where the tools are once the move is refused
};

class IselInterruptedChangeTest : public IselEndToEndTest,
                                  public ::testing::WithParamInterface<InterruptedChange> {};

TEST_P(IselInterruptedChangeTest, RecordsSayWhereTheToolsAre) {
    const InterruptedChange& c = GetParam();
    SetChanger("OutilBroche", c.before);
    SetChanger("Outil2", c.before == 2 ? 0 : 1);
    emu.SetReply(c.refusedMove, "C");
    EXPECT_EQ(Repeat([] { return NcApiChangeTool(1); }), 2012);
    EXPECT_EQ(Changer("OutilBroche"), c.inSpindle);
    EXPECT_EQ(Changer("Outil1"), c.rack1);
    EXPECT_EQ(Changer("Outil2"), c.rack2);

    // The controller refused a move: the link is opened again and the machine homed.
    WincomClose();
    ConnectAndHome();
    ASSERT_EQ(Repeat([] { return NcApiChangeTool(1); }), 0);
    EXPECT_EQ(Changer("OutilBroche"), 1);
    EXPECT_EQ(Changer("Outil1"), 0);
    EXPECT_EQ(Changer("Outil2"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, IselInterruptedChangeTest,
    ::testing::Values(InterruptedChange{"afterTheRelease", "@0M0,5333,8000,5333,4400,5333,0,32", 2, 0, 1, 1},
                      InterruptedChange{"afterTheClamp", "@0M0,5333,4000,5333,4400,5333,0,32", 0, 1, 0, 1}),
    [](const ::testing::TestParamInfo<InterruptedChange>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace iseltest
