// The Isel driver on the emulated controller, reached the way the application and the
// library reach it: the locked interface, the executor and the family dispatch.
#include "tests/control/core/Kirv_Pilot/FirstApproachCases.h"
#include "tests/control/core/Kirv_Pilot/IselFixture.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace iseltest {
namespace {

using control::PcbPointRecord;
using control::PcbWriter;

size_t CountMoves(const std::vector<std::string>& lines) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l[0] == 'm'; }));
}

class IselDriverTest : public IselMachineTest {
protected:
    static int Under(const std::function<int()>& f) {
        std::lock_guard<std::recursive_mutex> g(NcApiLock());
        return f();
    }
    // Homed and parked (Z at 90), the tool sensor configured on the controller's stop input.
    void ParkedWithTheToolSensor() {
        ASSERT_NO_FATAL_FAILURE(ConnectAndHome());
        ASSERT_EQ(Repeat([] { return NcApiGoToParking(false); }), 0);
        ASSERT_NEAR(EmuMm('Z'), 90, 1e-9);
        control::MeasuringSettings m;
        m.options = control::kMeasureToolSensor;
        control::SetMeasuringSettings(Nc().cfg.machining, m);
    }
};

TEST_F(IselDriverTest, ConnectInitialisesTheControllerAndHomingTakesEachAxisToItsReference) {
    ASSERT_EQ(NcApiConnect(true), 0);
    const auto lines = emu.ReceivedLines();
    // Axis mask, a dwell of 0.3 s run as a program (the status question is asked during it:
    // no axis moves), model probe (refused by this model), mask again, reference speeds
    // (300 mm/min at 80 steps/mm), outputs cleared, spindle stopped on its stop output.
    const std::vector<std::string> start(lines.begin(), lines.begin() + std::min<size_t>(lines.size(), 8));
    EXPECT_EQ(start, (std::vector<std::string>{"@07", "@0i", "53", "9", "@0S", "@08", "@07", "@0d400,400,400"}));
    EXPECT_TRUE(emu.Output(2));
    EXPECT_FALSE(emu.Output(1));
    EXPECT_NE(CheckAllAxesHomed(), 0);

    emu.EditMachine([](devices::IselMachine& m) {
        for (char a : {'X', 'Y', 'Z'}) m.position[a] = 4000;
    });
    emu.ClearLogs();
    ASSERT_EQ(Repeat([] { return NcApiHomeMachine(); }), 0);
    EXPECT_EQ(CheckAllAxesHomed(), 0);
    auto home = emu.ReceivedLines();
    home.erase(std::remove_if(home.begin(), home.end(), [](const std::string& l) { return l.rfind("@0R", 0) != 0; }),
               home.end());
    EXPECT_EQ(home, (std::vector<std::string>{"@0R4", "@0R1", "@0R2"}));  // Z first, Y last
    // Off the reference by 1 mm on each axis afterwards, and the library agrees.
    for (char a : {'X', 'Y', 'Z'}) EXPECT_NEAR(EmuMm(a), 1.0, 1e-9) << a;
    float pos = 0, rel = 0;
    ASSERT_EQ(Under([&] { return NcReadPosition("Y", pos, &rel); }), 0);
    EXPECT_FLOAT_EQ(pos, 1.0f);
    EXPECT_FLOAT_EQ(rel, -49.0f);
}

TEST_F(IselDriverTest, ControllerThatTakesTheModelProbeIsRefused) {
    emu.EditMachine([](devices::IselMachine& m) { m.acceptModelProbe = true; });
    EXPECT_EQ(NcApiConnect(true), 105);
    EXPECT_NE(CheckAllAxesHomed(), 0);
    EXPECT_FALSE(NcControllerInitialised());
    EXPECT_EQ(NcApiGoToParking(false), 204);
}

// A long point series is stored in programs of bounded size: once more than program size + 5
// commands are stored, the program is run with the tool lifted, and a new one begins.
TEST_F(IselDriverTest, LongPointSeriesRunsInProgramsOfBoundedSize) {
    ConnectAndHome();
    std::vector<std::pair<float, float>> points;
    for (int k = 1; k <= 120; ++k) points.emplace_back(0.5f * k, 0.25f * k);
    PcbWriter w;
    w.Feed(1200);
    w.Rapid(PcbPointRecord::Xyz(0, 0, 5));
    w.Linear(PcbPointRecord::Xyz(0, 0, -1));
    w.PointSeries(points);
    w.End();
    const auto program = w.TakeBytes();
    double lastXy[2] = {0, 0};
    const RunOutcome out = Run(program, [&](size_t, const control::PcbRecord& rec) {
        if (rec.type == control::PcbEnd) {
            lastXy[0] = EmuMm('X');
            lastXy[1] = EmuMm('Y');
            EXPECT_NEAR(EmuMm('Z'), 49, 1e-9);  // lowered again after the lift
        }
        return Action::None;
    });
    ASSERT_EQ(out.error, 0);
    EXPECT_TRUE(out.finished);
    EXPECT_NEAR(lastXy[0], 110, 1e-9);
    EXPECT_NEAR(lastXy[1], 80, 1e-9);
    std::vector<size_t> moves;
    for (const auto& p : emu.Machine().programsRun)
        if (CountMoves(p) > 1) moves.push_back(CountMoves(p));
    // 106 points and the lift; then the lowering and the 14 points left.
    EXPECT_EQ(moves, (std::vector<size_t>{107, 15}));
    EXPECT_EQ(Nc().NonStop, 0);
}

// A continuous section of 110 records: stored programs of bounded size, or, when the run
// is stopped inside the section, what was stored runs before the tool is raised and parked.
class IselSectionTest : public IselDriverTest {
protected:
    static std::vector<uint8_t> Section() {
        PcbWriter w;
        w.Feed(1200);
        w.Rapid(PcbPointRecord::Xyz(0, 0, 5));
        w.Linear(PcbPointRecord::Xyz(0, 0, -1));
        w.BeginNonStop();
        for (int k = 1; k <= 110; ++k) w.Linear(PcbPointRecord::Xyz(0.5f * k, 0.25f * k, -1));
        w.EndNonStop();
        w.Rapid(PcbPointRecord::OnlyZ(5));
        w.End();
        return w.TakeBytes();
    }
};

TEST_F(IselSectionTest, LongSectionRunsInProgramsOfBoundedSize) {
    ConnectAndHome();
    double last[3] = {0, 0, 0};
    const RunOutcome out = Run(Section(), [&](size_t, const control::PcbRecord& rec) {
        if (rec.type == control::PcbEndNonStop)
            for (int i = 0; i < 3; ++i) last[i] = EmuMm("XYZ"[i]);
        return Action::None;
    });
    ASSERT_EQ(out.error, 0);
    EXPECT_NEAR(last[0], 105, 1e-9);
    EXPECT_NEAR(last[1], 77.5, 1e-9);
    EXPECT_NEAR(last[2], 49, 1e-9);
    size_t programs = 0, moves = 0;
    for (const auto& p : emu.Machine().programsRun) {
        if (CountMoves(p) <= 1) continue;
        ++programs;
        moves += CountMoves(p);
        EXPECT_LE(p.size(), 100u + 5u + 4u);
    }
    EXPECT_EQ(programs, 2u);
    EXPECT_EQ(moves, 110u + 2u);  // and the lift and the lowering between the two
    EXPECT_EQ(Nc().NonStop, 0);
}

TEST_F(IselSectionTest, StopInsideTheSectionRunsWhatWasStoredThenRaisesAndParks) {
    ConnectAndHome();
    const RunOutcome out = Run(Section(), [&](size_t index, const control::PcbRecord&) {
        return index == 3 + 50 ? Action::Stop : Action::None;  // before the 50th point
    });
    EXPECT_EQ(out.error, kCancelled);
    const auto m = emu.Machine();
    ASSERT_FALSE(m.programsRun.empty());
    EXPECT_EQ(CountMoves(m.programsRun.back()), 49u);
    EXPECT_NEAR(EmuMm('Z'), 90, 1e-9);
    EXPECT_NEAR(EmuMm('X'), 10, 1e-9);
    EXPECT_NEAR(EmuMm('Y'), 10, 1e-9);
    EXPECT_EQ(Nc().NonStop, 0);
    EXPECT_EQ(CheckAllAxesHomed(), 0);
}

// "Quitter" inside the section, as the run takes it: the stop, then the stop sequence (pause,
// end of program). The stop ends the stored program with everything else: nothing the path
// stored runs afterwards, the positions are read back as direct queries, and the first move
// after the stop raises Z where the tool stands, before the parking moves X and Y.
TEST_F(IselSectionTest, QuitInsideTheSectionRunsNothingStoredAndRaisesZFirst) {
    ConnectAndHome();
    ASSERT_EQ(Locked([] { return NcSetSpindle(1, false); }), 0);
    size_t programsAtStop = 0, linesAtStop = 0;
    long stopSteps[3] = {0, 0, 0};
    QuitOutcome quit;
    const RunOutcome out = Run(Section(), [&](size_t index, const control::PcbRecord&) {
        if (index != 3 + 50) return Action::None;  // before the 50th point: 49 stored
        EXPECT_NE(Nc().NonStop, 0);
        const auto m = emu.Machine();
        programsAtStop = m.programsRun.size();
        linesAtStop = emu.ReceivedLines().size();
        for (int i = 0; i < 3; ++i) stopSteps[i] = m.Pos("XYZ"[i]);
        quit = QuitAsTheRunDoes();
        return Action::Stop;
    });
    EXPECT_EQ(out.error, kCancelled);
    EXPECT_TRUE(quit == (QuitOutcome{0, 0, 0})) << quit.stop << " " << quit.pause << " " << quit.end;
    const auto m = emu.Machine();
    EXPECT_EQ(m.stopBytes, kIselStopRepeats);
    // No stored program ran after the stop that moved anything.
    for (size_t k = programsAtStop; k < m.programsRun.size(); ++k) EXPECT_EQ(CountMoves(m.programsRun[k]), 0u);
    // Moves after the stop: Z alone, never down, until it is at its parking height (90 mm).
    const long parkZ = static_cast<long>(90 * kStepsPerMm);
    const auto lines = emu.ReceivedLines();
    bool zUp = false;
    for (size_t k = linesAtStop; k < lines.size() && !zUp; ++k) {
        if (lines[k].rfind("@0M", 0) != 0) continue;
        long x = 0, sx = 0, y = 0, sy = 0, z = 0;
        ASSERT_EQ(std::sscanf(lines[k].c_str(), "@0M%ld,%ld,%ld,%ld,%ld", &x, &sx, &y, &sy, &z), 5) << lines[k];
        EXPECT_EQ(x, stopSteps[0]) << lines[k];
        EXPECT_EQ(y, stopSteps[1]) << lines[k];
        EXPECT_GE(z, stopSteps[2]) << lines[k];
        zUp = z == parkZ;
    }
    EXPECT_TRUE(zUp);
    EXPECT_NEAR(EmuMm('Z'), 90, 1e-9);
    EXPECT_FALSE(m.SpindleOn());
    EXPECT_EQ(Nc().NonStop, 0);
    EXPECT_EQ(CheckAllAxesHomed(), 0);  // the positions were read, nothing lost
}

// The first rapid of a run (see FirstApproachCases.h), in a fresh run and in a run started
// again after "Quitter" stopped the one before inside that same rapid (its approach held on the
// controller, or its wait for rest): the controller's moves, read from the lines it received,
// never cross X or Y below the stock top, and the point is reached when it lies below the top
// at the slower of the feed in force (1200 mm/min) and the machining's default feed (1000 mm/min:
// 1333 steps a second), the program having plunged nowhere before, at the rapid speed
// (3000 mm/min: 4000 steps a second) otherwise.
class IselFirstApproach : public IselDriverTest,
                          public ::testing::WithParamInterface<std::tuple<kirvtest::ApproachCase, bool>> {};

TEST_P(IselFirstApproach, FirstRapidBelowTheTopComesFromAbove) {
    const auto& [c, afterAStop] = GetParam();
    ConnectAndHome();
    if (afterAStop)
        ASSERT_NO_FATAL_FAILURE(QuitInTheFirstRapid(
            kirvtest::ApproachProgram(c), [this] { emu.HoldNextProgram(); }, [this] { emu.SetHoldExecution(false); }));
    const size_t from = emu.ReceivedLines().size();
    const auto part = [](long steps) { return static_cast<double>(steps) / kStepsPerMm - 50; };
    const auto m0 = emu.Machine();
    double at[3] = {part(m0.Pos('X')), part(m0.Pos('Y')), part(m0.Pos('Z'))};
    const RunOutcome out = Run(kirvtest::ApproachProgram(c));
    ASSERT_EQ(out.error, 0);
    EXPECT_TRUE(out.finished);
    std::vector<kirvtest::Stand> walked;
    const auto lines = emu.ReceivedLines();
    for (size_t k = from; k < lines.size(); ++k) {
        long x = 0, sx = 0, y = 0, sy = 0, z = 0;
        if (std::sscanf(lines[k].c_str(), "@0M%ld,%ld,%ld,%ld,%ld", &x, &sx, &y, &sy, &z) != 5) continue;
        walked.push_back({lines[k], at[0], at[1], at[2]});
        at[0] = part(x);
        at[1] = part(y);
        at[2] = part(z);
    }
    walked.push_back({"", at[0], at[1], at[2]});
    EXPECT_EQ(kirvtest::CrossesBelowTop(walked, c.top), "");
    const std::string arrival = kirvtest::ArrivalAt(walked, c.x, c.y, c.z);
    long x = 0, speed = 0;
    ASSERT_EQ(std::sscanf(arrival.c_str(), "@0M%ld,%ld", &x, &speed), 2) << arrival;
    EXPECT_EQ(speed, c.approach ? 1333 : 4000) << arrival;
}

INSTANTIATE_TEST_SUITE_P(Programs, IselFirstApproach, ::testing::ValuesIn(kirvtest::FreshAndAfterAStop()),
                         [](const auto& info) { return kirvtest::RunName(info.param); });

// "Quitter" asked as the run is about to step a record (see FirstApproachCases.h): nothing of
// it reaches the controller.
class IselStopBeforeARecord : public kirvtest::StopBeforeARecord<IselDriverTest> {};

TEST_P(IselStopBeforeARecord, NoMoveOfItReachesTheController) { ExpectNoMoveOfTheRecordReachesTheController(); }

INSTANTIATE_TEST_SUITE_P(Records, IselStopBeforeARecord, ::testing::ValuesIn(kirvtest::StopBeforeCases()),
                         [](const auto& info) { return kirvtest::StopBeforeName(info.param); });

// The controller falls silent and a position query goes unanswered: the pause that follows
// (the stop's first step) reports the silence instead of waiting for a motion that was never
// sent.
TEST_F(IselDriverTest, PauseAfterAnUnansweredQueryReportsTheSilence) {
    ConnectAndHome();
    emu.SetStalled(true);
    float position = 0;
    EXPECT_NE(Under([&] { return IselReadPosition("X", position, nullptr); }), 0);
    const int rc = Repeat([] { return Under([] { return NcPauseProgramStep(false); }); });
    EXPECT_EQ(rc, kErrCompletionTimeout);
    Under([] { return NcPauseProgramStep(true); });
    emu.SetStalled(false);
}

TEST_F(IselDriverTest, OutputsChangeOnlyTheirOwnBitOfTheirPort) {
    ConnectAndHome();
    struct Step { int output, value, port1, port2; };
    // Output 12 is bit 3 of the second port; output 2 (spindle stop) is on from the start.
    const Step steps[] = {{12, 1, 0x02, 0x08}, {9, 1, 0x02, 0x09}, {16, 1, 0x02, 0x89},
                          {12, 0, 0x02, 0x81}, {1, 1, 0x03, 0x81}, {2, 0, 0x01, 0x81}};
    for (const Step& st : steps) {
        ASSERT_EQ(Under([&] { return NcWriteOutput(st.output, st.value); }), 0) << st.output;
        const auto m = emu.Machine();
        EXPECT_EQ(m.outputs[0], st.port1) << st.output << "=" << st.value;
        EXPECT_EQ(m.outputs[1], st.port2) << st.output << "=" << st.value;
    }
    EXPECT_EQ(Under([] { return NcWriteOutput(17, 1); }), 103);
    EXPECT_EQ(Under([] { return NcWriteOutput16(1, 0x1234); }), 0);
    EXPECT_EQ(emu.Machine().outputs[0], 0x34);
    EXPECT_EQ(emu.Machine().outputs[1], 0x12);
}

TEST_F(IselDriverTest, InputsAreReadFromTheControllersInputPort) {
    ConnectAndHome();
    emu.EditMachine([](devices::IselMachine& m) { m.inputs = 0xA5; });
    for (int n = 1; n <= 8; ++n) {
        int active = 7;
        ASSERT_EQ(Under([&] { return NcReadInput(n, active); }), 0) << n;
        EXPECT_EQ(active, ((0xA5 >> (n - 1)) & 1) ? -1 : 0) << n;
    }
    int value = 0;
    EXPECT_EQ(Under([&] { return NcReadInput8(1, value); }), 0);
    EXPECT_EQ(value, 0xA5);
    int active = 0;
    EXPECT_EQ(Under([&] { return NcReadInput(9, active); }), 103);
    EXPECT_EQ(Under([&] { return NcReadInput8(2, value); }), 103);
    // Without the input/output port option nothing is asked.
    Nc().cfg.isel.flags &= ~kIselIoPort;
    emu.ClearLogs();
    EXPECT_EQ(Under([&] { return NcReadInput(1, active); }), 104);
    EXPECT_EQ(Under([&] { return NcReadInput16(1, value); }), 104);
    EXPECT_TRUE(emu.ReceivedLines().empty());
}

// A reply that is not the one asked for is an error, never a position.
struct BadReply {
    const char* name;
    std::function<void(devices::IselEmulator&)> inject;
    int error;
};

class IselBadReplyTest : public IselDriverTest, public ::testing::WithParamInterface<BadReply> {};

TEST_P(IselBadReplyTest, JogStopReportsTheErrorAndTheAxesNeedHoming) {
    const BadReply& b = GetParam();
    ConnectAndHome();
    ManualJogFeeds().xy = 600;
    ASSERT_EQ(NcApiStartJog(AxX, -1, 1, 0), 0);
    b.inject(emu);
    EXPECT_EQ(NcApiStopJog(), b.error);
    EXPECT_EQ(Dispatch().JogActive, 0);
    EXPECT_EQ(emu.Machine().stopBytes, kIselStopRepeats);  // the stop went out all the same
    EXPECT_NE(CheckAllAxesHomed(), 0);
    EXPECT_EQ(NcApiGoToParking(false), 204);  // nothing moves before homing again
}

INSTANTIATE_TEST_SUITE_P(
    Replies, IselBadReplyTest,
    ::testing::Values(
        BadReply{"errorStatus", [](devices::IselEmulator& e) { e.FailNextCommands(1, '1'); }, 2001},
        BadReply{"letterStatus", [](devices::IselEmulator& e) { e.FailNextCommands(1, 'Z'); }, 2035},
        BadReply{"silence", [](devices::IselEmulator& e) { e.DropNextReplies(1); }, 315},
        BadReply{"shortPosition", [](devices::IselEmulator& e) { e.ShortNextPositions(1, 10); }, 315},
        BadReply{"notHexadecimal", [](devices::IselEmulator& e) { e.CorruptNextPositions(1); }, 219}),
    [](const ::testing::TestParamInfo<BadReply>& info) { return std::string(info.param.name); });

TEST_F(IselDriverTest, JogRunsUntilTheStopAndTheLibraryReadsWhereItEnded) {
    ConnectAndHome();
    ManualJogFeeds().xy = 600;
    ASSERT_EQ(NcApiStartJog(AxY, -1, 1, 0), 0);
    EXPECT_TRUE(emu.Machine().jogging);
    ASSERT_EQ(NcApiStopJog(), 0);
    // 8000 steps (100 mm) from 1 mm, read back through the position query.
    EXPECT_NEAR(EmuMm('Y'), 101, 1e-9);
    EXPECT_FLOAT_EQ(Nc().axes[AxY].Position, 51.0f);
    EXPECT_EQ(CheckAllAxesHomed(), 0);
    // Noise in front of the status character is skipped; a position below the reference is
    // read as negative.
    emu.EditMachine([](devices::IselMachine& m) { m.position['X'] = -80; });
    emu.SetReply("@0P", "\r\n0FFFFB0000050000050");
    float pos = 0;
    ASSERT_EQ(Under([&] { return NcReadPosition("X", pos, nullptr); }), 0);
    EXPECT_FLOAT_EQ(pos, -1.0f);
}

TEST_F(IselDriverTest, StopIsSentWhateverTheState) {
    ConnectAndHome();
    ManualJogFeeds().xy = 600;
    ASSERT_EQ(NcApiStartJog(AxX, -1, 0, 0), 0);
    MarkNeedsHoming();
    emu.SetDoorOpen(true);
    EXPECT_EQ(NcApiStopJog(), 0);
    EXPECT_EQ(emu.Machine().stopBytes, kIselStopRepeats);
    EXPECT_FALSE(emu.Machine().jogging);
}

// A stop that overtakes the answer of a move (the move over as the stop went out, its answer
// still on the line): the answer is not read as the status of the position queries that follow
// the stop, so each axis is read where it stands and the raise after the stop moves Z alone.
TEST_F(IselDriverTest, AnswerOvertakenByTheStopIsNotReadAsAPosition) {
    ConnectAndHome();
    emu.FaultNextAnswer([](const std::string& line) { return line.rfind("@0M", 0) == 0; }, 40);
    ASSERT_EQ(Under([] {
                  NcMachineState& s = Nc();
                  s.TargetPoint[AxX].set = -1;
                  s.TargetPoint[AxX].value = s.axes[AxX].Position + 10.0f;
                  const int rc = NcPositionAxes(true, false);
                  s.TargetPoint[AxX].set = 0;
                  return rc;
              }),
              0);
    ASSERT_EQ(NcApiStopJog(), 0);
    for (const char axis : {'X', 'Y', 'Z'}) {
        int i = 0;
        ASSERT_EQ(AxisIndexFromLetter(axis, i), 0);
        EXPECT_NEAR(Nc().axes[i].Position + Nc().axes[i].Origin, EmuMm(axis), 1e-3) << axis;
    }
}

// A machine check (the door watch of every window) of a controller that needs no initialisation
// reads the door once and says whether it is open. A door found open makes it initialise the
// controller again, the door then read after the initialisation.
TEST_F(IselDriverTest, MachineCheckReadsTheDoorOnce) {
    ConnectAndHome();
    uint8_t settled = 9;
    ASSERT_EQ(Under([&] { return NcApiCheckMachine(settled); }), 0);
    ASSERT_EQ(IselState().ReinitNeeded, 0);
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "door open" : "door closed");
        emu.SetDoorOpen(open);
        emu.ClearLogs();
        uint8_t seen = 9;
        ASSERT_EQ(Under([&] { return NcApiCheckMachine(seen); }), 0);
        EXPECT_EQ(seen, open ? 1 : 0);
        const std::vector<std::string> lines = emu.ReceivedLines();
        ASSERT_FALSE(lines.empty());
        const std::string doorRead = lines.front();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), doorRead), open ? 2 : 1) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines.back(), doorRead) << ::testing::PrintToString(lines);
        emu.SetDoorOpen(false);
    }
}

TEST_F(IselDriverTest, OpenDoorStopsMovesAndTheNextCheckInitialisesAgain) {
    ConnectAndHome();
    emu.SetDoorOpen(true);
    const long x = emu.Position('X');
    EXPECT_EQ(NcApiGoToParking(false), 245);
    EXPECT_EQ(emu.Position('X'), x);
    EXPECT_NE(IselState().ReinitNeeded, 0);
    emu.SetDoorOpen(false);
    emu.ClearLogs();
    EXPECT_EQ(Under([] { return NcCheckAndReinit(); }), 0);
    EXPECT_EQ(IselState().ReinitNeeded, 0);
    EXPECT_EQ(emu.ReceivedLines().at(1), "@07");  // a full initialisation after the door read
    EXPECT_NE(CheckAllAxesHomed(), 0);
}

// Without a door switch the link is tested; its fault is told as a link fault with its first
// code, never as an open door, even when the re-initialisation brings the line back. A reply that
// comes after its limit is thrown away: it is not read as the answer of the re-initialisation's
// questions (which would refuse the controller's model, 105).
TEST_F(IselDriverTest, WithoutDoorSwitchTheLinkIsTestedAndItsFaultIsALinkFault) {
    ConnectAndHome();
    Nc().cfg.machine.librarySetting88 = 0;
    int open = 0;
    emu.ClearLogs();
    EXPECT_EQ(Under([&] { return NcCheckDoorClosed(&open, true); }), 0);
    EXPECT_EQ(emu.ReceivedLines(), (std::vector<std::string>{"@0i", "9"}));
    emu.DropNextReplies(1);
    EXPECT_EQ(Under([&] { return NcCheckDoorClosed(&open, true); }), kErrCompletionTimeout);
    EXPECT_EQ(open, 0);
    EXPECT_NE(IselState().ReinitNeeded, 0);
    // Late: the test's reply comes 2.5 s after its question, past its limit.
    emu.FaultNextAnswer([](const std::string& line) { return line == "@0i"; }, 2500);
    EXPECT_EQ(Under([] { return NcCheckAndReinit(); }), kErrCompletionTimeout);
    EXPECT_EQ(IselState().ReinitNeeded, 0);
    EXPECT_NE(CheckAllAxesHomed(), 0);
    // The line answers again: the next check passes.
    EXPECT_EQ(Under([] { return NcCheckAndReinit(); }), 0);
    // A controller that stays silent: its re-initialisation fails with a link fault too.
    emu.SetStalled(true);
    const int silent = Under([] { return NcCheckAndReinit(); });
    EXPECT_TRUE(silent == kErrCompletionTimeout || silent == 315) << silent;
    EXPECT_NE(IselState().ReinitNeeded, 0);
}

// Spindle: outputs of a level interface, or a relay program.
struct SpindleCase {
    const char* name;
    int flags, runOutput, stopOutput;
    std::vector<std::string> onLines;  // what starting the spindle sends, with its 3 s dwell
};

class IselSpindleTest : public IselDriverTest, public ::testing::WithParamInterface<SpindleCase> {};

TEST_P(IselSpindleTest, StartAndStop) {
    const SpindleCase& c = GetParam();
    Nc().cfg.isel.flags = c.flags;
    Nc().cfg.isel.spindleRunOutput = c.runOutput;
    Nc().cfg.isel.spindleStopOutput = c.stopOutput;
    ASSERT_EQ(NcApiConnect(true), 0);
    emu.ClearLogs();
    ASSERT_EQ(NcApiSetSpindle(true), 0);  // no homing needed on these controllers
    auto lines = emu.ReceivedLines();
    lines.erase(std::remove(lines.begin(), lines.end(), "@0b65531"), lines.end());  // door reads
    EXPECT_EQ(lines, c.onLines);
    EXPECT_TRUE(emu.Machine().SpindleOn(c.runOutput));
    ASSERT_EQ(NcApiSetSpindle(false), 0);
    EXPECT_FALSE(emu.Machine().SpindleOn(c.runOutput));
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, IselSpindleTest,
    ::testing::Values(
        SpindleCase{"runAndStopOutputs", kIselIoPort, 1, 2, {"@0B65529,0", "@0B65529,1", "@0i", "530", "9", "@0S"}},
        SpindleCase{"runOutputOnly", kIselIoPort, 3, 0, {"@0B65529,4", "@0i", "530", "9", "@0S"}},
        SpindleCase{"relay", kIselIoPort, 0, 0, {"@0i", "h1", "9", "@0S", "@0i", "530", "9", "@0S"}},
        SpindleCase{"relay4x", kIselIoPort | kIselRelay4x, 0, 0, {"@0i", "41", "9", "@0S", "@0i", "530", "9", "@0S"}}),
    [](const ::testing::TestParamInfo<SpindleCase>& info) { return std::string(info.param.name); });

// The tool sensor is on the controller's own stop input: the move down stops on it, the
// library reads where, and Z goes back up to where it started.
TEST_F(IselDriverTest, ToolMeasurementStopsOnTheSensorAndReadsWhereZStopped) {
    ASSERT_NO_FATAL_FAILURE(ParkedWithTheToolSensor());
    emu.EditMachine([](devices::IselMachine& mm) {
        mm.triggerSet = true;
        mm.triggerAxis = 'Z';
        mm.triggerAt = static_cast<long>(30 * kStepsPerMm);
    });
    ASSERT_EQ(Repeat([] { return NcApiMeasureTool(); }), 0);
    EXPECT_FLOAT_EQ(Nc().MeasuredToolReference, 30.0f);
    EXPECT_EQ(emu.Machine().stopsOnInput, 1);
    EXPECT_NEAR(EmuMm('Z'), 90, 1e-9);
    EXPECT_FLOAT_EQ(Nc().axes[AxZ].Position + Nc().axes[AxZ].Origin, 90.0f);
    EXPECT_EQ(CheckAllAxesHomed(), 0);
}

// The move until the sensor goes at the measurement's own feed (600 mm/min), whatever feed and
// override a run left in force, and that feed is given back once the measurement is over.
TEST_F(IselDriverTest, ToolMeasurementProbesAtItsOwnFeedWhateverFeedIsInForce) {
    const struct Case {
        const char* name;
        float feed;       // mm/min in force before the measurement
        float override;   // the speed slider's factor
    } cases[] = {
        {"after cuts at 3000 mm/min", 3000, 1.0f},
        {"after a plunge at 150 mm/min", 150, 1.0f},
        {"at 3000 mm/min with the override at 200 %", 3000, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(ParkedWithTheToolSensor());
        emu.EditMachine([](devices::IselMachine& mm) {
            mm.triggerSet = true;
            mm.triggerAxis = 'Z';
            mm.triggerAt = static_cast<long>(30 * kStepsPerMm);
        });
        ASSERT_EQ(Under([&] { return SetProgrammedFeed(c.feed, true); }), 0);
        ASSERT_EQ(Under([&] { return NcSetFeedOverride(c.override); }), 0);
        const size_t before = emu.Moves().size();
        ASSERT_EQ(Repeat([] { return NcApiMeasureTool(); }), 0);
        const std::vector<devices::RecordedMove> moves = emu.Moves();
        std::vector<double> probes;
        for (size_t i = before; i < moves.size(); ++i)
            if (moves[i].probe) probes.push_back(moves[i].feed);
        // The first goes down onto the sensor; the one after it rises off it.
        ASSERT_FALSE(probes.empty());
        EXPECT_NEAR(probes.front(), 600.0 * kStepsPerMm / 60.0, 1.0);
        EXPECT_FLOAT_EQ(Nc().ProgrammedFeed, c.feed);
    }
}

// No sensor stops the move: it reaches the bottom of the measurement, which is no tool length.
// The measurement fails, keeps the reference and the origin, and Z goes back up.
TEST_F(IselDriverTest, ToolMeasurementWithoutATriggerFailsAndRaisesZ) {
    ASSERT_NO_FATAL_FAILURE(ParkedWithTheToolSensor());
    Nc().MeasuredToolReference = 42;
    const float origin = Nc().axes[AxZ].Origin;
    const control::MeasuringSettings before = control::GetMeasuringSettings(Nc().cfg.machining);
    EXPECT_EQ(Repeat([] { return NcApiMeasureTool(); }), 253);
    EXPECT_FLOAT_EQ(Nc().MeasuredToolReference, 42.0f);
    // Nothing measured there: the sensor's place stays where it was.
    const control::MeasuringSettings after = control::GetMeasuringSettings(Nc().cfg.machining);
    EXPECT_FLOAT_EQ(after.x, before.x);
    EXPECT_FLOAT_EQ(after.y, before.y);
    EXPECT_FLOAT_EQ(Nc().axes[AxZ].Origin, origin);
    EXPECT_NEAR(EmuMm('Z'), 90, 1e-9);
}

TEST_F(IselDriverTest, DispatchSendsNothingForWhatTheControllerDoesNotHave) {
    ASSERT_EQ(NcApiConnect(true), 0);
    emu.ClearLogs();
    int flag = 5, reset = 0;
    EXPECT_EQ(Under([] { return NcGFunction(62); }), 0);
    EXPECT_EQ(Under([] { return NcMFunction(8); }), 0);
    EXPECT_EQ(NcApiSetSpindleSpeed(12000), 0);
    EXPECT_EQ(Under([&] { return NcHasHandwheel(flag); }), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(Under([] { return NcEndHandwheel(); }), 232);
    EXPECT_EQ(Under([&] { return NcUpdateHandwheel(reset); }), 232);
    EXPECT_EQ(Under([] { return NcSpindleCounterClockwise(); }), 0);
    EXPECT_TRUE(emu.ReceivedLines().empty());
    // Machine type 17 is an Isel model; 25 is no family at all.
    Nc().cfg.machine.controllerType = 17;
    EXPECT_EQ(NcFamilyCheck(), 0);
    std::string reply;
    EXPECT_EQ(NcApiSendRawCommand("@0P", reply), 0);
    EXPECT_EQ(reply.size(), 1u + 18u);
    Nc().cfg.machine.controllerType = 25;
    EXPECT_EQ(Under([] { return NcFeedMove(); }), 200);
}

TEST_F(IselDriverTest, ParameterFileKeepsTheIselBlock) {
    const std::string path = (Dir() / "isel.par").string();
    ASSERT_EQ(NcDefaultParameters(), 0);
    Nc().cfg.isel.programSize = 40;
    Nc().cfg.isel.flags |= kIselRelay4x;
    ASSERT_EQ(NcWriteParameterFile(path), 0);
    EXPECT_EQ(std::filesystem::file_size(path), 108u + 9u * 52u);
    ASSERT_EQ(NcDefaultParameters(), 0);
    EXPECT_EQ(Nc().cfg.isel.programSize, 100);
    EXPECT_STREQ(reinterpret_cast<const char*>(Nc().cfg.isel.name.data()), "Rack W7/W8");
    ASSERT_EQ(NcReadParameterFile(path), 0);
    EXPECT_EQ(Nc().cfg.isel.programSize, 40);
    EXPECT_EQ(Nc().cfg.isel.flags, kIselIoPort | kIselRelay4x);
    EXPECT_FLOAT_EQ(Nc().cfg.isel.fullTurnStep, 0.25f);
}

}  // namespace
}  // namespace iseltest
