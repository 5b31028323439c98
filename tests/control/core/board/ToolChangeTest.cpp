// Automatic tool change on the emulated board, with a changer whose inputs follow its outputs:
// the cover opens on its output, the cone opens on its output and holds a tool when it closes
// at a rack's clamping height.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <mutex>

#include "MachineFixture.h"
#include "control/core/BoardRun.h"
#include "control/core/BoardToolChange.h"
#include "tests/platform/profile/WriteCut.h"

namespace boardtest {
namespace {

constexpr int kCoverInput = 12, kConeOpen = 5, kToolPresent = 3, kSpindleStopped = 7;

class ToolChangeTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        BoardApp().spindleModel = 0;
        const char* c = kSectionToolChanger;
        Settings().WriteInt(c, "Actif", 1);
        Settings().WriteInt(c, "EntCapot", kCoverInput);
        Rack(3, 5000, 10000, 2000, true);
        Rack(5, 8000, 10000, 2000, false);
        SetCounters(0, 0, 0);
        Changer(true);
    }
    void TearDown() override {
        BoardApp().spindleModel = 0;
        MachineTest::TearDown();
    }
    static void Rack(int n, int x, int y, int z, bool holdsTool) {
        const std::string i = std::to_string(n);
        Settings().WriteInt(kSectionToolChanger, ("Rat" + i).c_str(), 1);
        Settings().WriteInt(kSectionToolChanger, ("Outil" + i).c_str(), holdsTool ? 1 : 0);
        Settings().WriteInt(kSectionToolChanger, ("Pos_Rat_X_" + i).c_str(), x);
        Settings().WriteInt(kSectionToolChanger, ("Pos_Rat_Y_" + i).c_str(), y);
        Settings().WriteInt(kSectionToolChanger, ("Pos_Rat_Z_" + i).c_str(), z);
    }
    // The changer's inputs follow its outputs (or stay as they are when `working` is false).
    void Changer(bool working) {
        auto set = [](devices::BoardMachine& m, int input, bool on) {
            m.inputs = static_cast<uint16_t>(on ? m.inputs | (1 << input) : m.inputs & ~(1 << input));
        };
        if (!working) {
            for (const char* c : {"SLO6", "SHI6", "SHI2", "SLO2"}) emu.OnCommandEdit(c, nullptr);
            return;
        }
        emu.EditMachine([=](devices::BoardMachine& m) { set(m, kSpindleStopped, true); });
        emu.OnCommandEdit("SLO6", [=](devices::BoardMachine& m) { set(m, kCoverInput, true); });
        emu.OnCommandEdit("SHI6", [=](devices::BoardMachine& m) { set(m, kCoverInput, false); });
        emu.OnCommandEdit("SHI2", [=](devices::BoardMachine& m) {
            set(m, kConeOpen, true);
            set(m, kToolPresent, false);
        });
        emu.OnCommandEdit("SLO2", [=](devices::BoardMachine& m) {
            set(m, kConeOpen, false);
            set(m, kToolPresent, m.counter[2] == Counter(2, 20.0f));
        });
    }
    static int Stored(const char* entry) { return Settings().GetInt(kSectionToolChanger, entry, -1); }
    void ExpectAtRest() {
        devices::BoardMachine m = emu.Machine();
        EXPECT_EQ(m.counter[2], 0) << "Z at the top";
        EXPECT_EQ(m.counter[0], 0) << "X away from the racks";
        EXPECT_TRUE(m.outputs[6]) << "cover closed";
        EXPECT_FALSE(m.outputs[2]) << "cone closed";
        EXPECT_FALSE(m.outputs[3]) << "cleaning air off";
    }
};

TEST_F(ToolChangeTest, TakesATool) {
    ASSERT_EQ(BoardChangeTool(3), 0);
    EXPECT_EQ(Stored("OutilBroche"), 3);
    EXPECT_EQ(Stored("Outil3"), 0);
    ExpectAtRest();
    EXPECT_NE(emu.Machine().inputs & (1 << kToolPresent), 0);
    EXPECT_FALSE(HomingNeeded());
}

// "Suspendre" while the new tool is clamped at the rack: the moves at the rack go on (Z up out
// of it), and the pause holds the change's next move, the move away from the rack, at rest and
// not killed. On "Lancer" that move is made again and the change ends with the tool in the
// spindle.
TEST_F(ToolChangeTest, PauseDuringTheTakeHoldsTheMoveAwayFromTheRack) {
    std::atomic<bool> asked{false};
    emu.OnCommandEdit("SLO2", [&](devices::BoardMachine& m) {
        m.inputs = static_cast<uint16_t>(m.inputs & ~(1 << kConeOpen));
        const bool clamped = m.counter[2] == Counter(2, 20.0f);
        m.inputs = static_cast<uint16_t>(clamped ? m.inputs | (1 << kToolPresent) : m.inputs & ~(1 << kToolPresent));
        if (clamped && !asked.exchange(true)) BoardRequestHold();
    });
    BoardArmStopRequests(true);
    int r = -1;
    std::thread change([&] {
        const BoardRunThread runThread;
        r = BoardChangeTool(3);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!BoardIsHeldAtRest() && std::chrono::steady_clock::now() < until && r == -1)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool held = BoardIsHeldAtRest();
    const devices::BoardMachine m = emu.Machine();
    const std::vector<devices::BoardHoldRecord> holds = emu.Holds();
    BoardReleaseHold();
    change.join();
    BoardArmStopRequests(false);
    ASSERT_TRUE(asked) << "never clamped; the change gave " << r;
    ASSERT_TRUE(held) << "the change ran on without a hold; it gave " << r;
    EXPECT_EQ(m.target[0], 0) << "the move held is the move away from the rack";
    EXPECT_EQ(m.counter[2], 0) << "Z up out of the rack before the hold";
    ASSERT_FALSE(holds.empty());
    EXPECT_EQ(holds.back().kind, 'E');
    EXPECT_LT(holds.back().killAt, 0.0) << "the held move killed";
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Stored("OutilBroche"), 3);
    ExpectAtRest();
}

TEST_F(ToolChangeTest, PutsTheSpindleToolAwayThenTakesTheNewOne) {
    ASSERT_EQ(BoardChangeTool(3), 0);
    Settings().WriteInt(kSectionToolChanger, "Outil5", 0);
    Settings().WriteInt(kSectionToolChanger, "OutilBroche", 5);
    ASSERT_EQ(BoardChangeTool(5), 0);  // already in the spindle
    emu.ClearCommands();
    Settings().WriteInt(kSectionToolChanger, "Outil3", 1);
    ASSERT_EQ(BoardChangeTool(3), 0);
    EXPECT_EQ(Stored("OutilBroche"), 3);
    EXPECT_EQ(Stored("Outil5"), 1);
    EXPECT_EQ(Stored("Outil3"), 0);
    ExpectAtRest();
    // Only putting away.
    Settings().WriteInt(kSectionToolChanger, "Outil3", 0);
    ASSERT_EQ(BoardChangeTool(0), 0);
    EXPECT_EQ(Stored("OutilBroche"), 0);
    EXPECT_EQ(Stored("Outil3"), 1);
    EXPECT_EQ(emu.Machine().inputs & (1 << kToolPresent), 0);
    ExpectAtRest();
}

// A program killed at any point of the records' writes (the writes after the cut lost) leaves
// every tool in one place: in the spindle or in its rack, never in both nor in none.
TEST_F(ToolChangeTest, RecordsCutAfterAnyWriteKeepEachToolInOnePlace) {
    bool cut = true;
    for (int allowed = 0; cut && allowed < 20; ++allowed) {
        SCOPED_TRACE("writes let through: " + std::to_string(allowed));
        Rack(3, 5000, 10000, 2000, true);
        Rack(5, 8000, 10000, 2000, false);
        Settings().WriteInt(kSectionToolChanger, "OutilBroche", 5);
        SetCounters(0, 0, 0);
        {
            zephan_test_support::SettingsWriteCut writes(allowed);
            BoardChangeTool(3);
            cut = writes.Cut();
        }
        DropHeldBoardValues();   // killed there: only what was stored remains
        for (int tool : {3, 5}) {
            const int places = (Stored("OutilBroche") == tool ? 1 : 0) +
                               (Stored(("Outil" + std::to_string(tool)).c_str()) == 1 ? 1 : 0);
            EXPECT_EQ(places, 1) << "tool " << tool << " in the spindle: " << Stored("OutilBroche");
        }
    }
    EXPECT_FALSE(cut);
    EXPECT_EQ(Stored("OutilBroche"), 3);
}

// The records of a change the settings do not take (a full disk): told, naming the settings file
// and where the tools are; the next change of this session starts from where they really are
// (tool 3 in the spindle, not the stored 5), and stores the records.
TEST_F(ToolChangeTest, RecordsTheSettingsDoNotTakeAreToldAndHeldForTheNextChange) {
    Rack(3, 5000, 10000, 2000, true);
    Rack(5, 8000, 10000, 2000, false);
    Settings().WriteInt(kSectionToolChanger, "OutilBroche", 5);
    SetCounters(0, 0, 0);
    {
        zephan_test_support::SettingsWriteCut full(0);
        ASSERT_EQ(BoardChangeTool(3), 0);
    }
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().find("Problème d'écriture sur le fichier " + Settings().FilePath()), std::string::npos);
    EXPECT_NE(messages.back().find("la broche porte l'outil n° 3, l'outil n° 3 est dans la broche"), std::string::npos)
        << messages.back();
    EXPECT_EQ(Stored("OutilBroche"), 5);
    EXPECT_NE(emu.Machine().inputs & (1 << kToolPresent), 0);
    // Tool 5 again: tool 3 goes back to its rack and 5 is taken, as the machine holds 3.
    messages.clear();
    ASSERT_EQ(BoardChangeTool(5), 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(Stored("OutilBroche"), 5);
    EXPECT_EQ(Stored("Outil3"), 1);
    EXPECT_EQ(Stored("Outil5"), 0);
    EXPECT_FALSE(BoardValuesHeld());
}

// A horizontal approach whose mark the settings do not take is not made: after a crash in it the
// homing would not know to ask for the spindle to be placed by hand. The change stops before the
// approach with the write error, told once it has ended, and no tool is recorded as taken.
TEST_F(ToolChangeTest, AHorizontalApproachWhoseMarkIsNotStoredIsNotMade) {
    Settings().WriteInt(kSectionToolChanger, "APPROCHE_H3", 1);
    {
        zephan_test_support::SettingsWriteCut full(0);
        EXPECT_EQ(BoardChangeTool(3), control::NcErrFileWrite);
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("La marque de l'approche horizontale n'y est pas enregistrée"), std::string::npos)
        << messages[0];
    EXPECT_EQ(Stored("PomManuelle"), -1);
    EXPECT_EQ(Stored("OutilBroche"), -1);
    EXPECT_EQ(Stored("Outil3"), 1);
    EXPECT_EQ(emu.Machine().inputs & (1 << kToolPresent), 0);
}

TEST_F(ToolChangeTest, RackChecksRefuseBeforeMoving) {
    struct Case { const char* name; int spindle; int n; std::function<void()> setup; int error; };
    const Case cases[] = {
        {"tool 21", 0, 21, [] {}, ToolErrInvalidTool},
        {"negative tool", 0, -1, [] {}, ToolErrInvalidTool},
        {"take rack inactive", 0, 3, [] { Settings().WriteInt(kSectionToolChanger, "Rat3", 0); }, ToolErrTakeRackInactive},
        {"take rack empty", 0, 3, [] { Settings().WriteInt(kSectionToolChanger, "Outil3", 0); }, ToolErrTakeRackEmpty},
        {"drop rack inactive", 5, 3, [] { Settings().WriteInt(kSectionToolChanger, "Rat5", 0); }, ToolErrDropRackInactive},
        {"drop rack full", 5, 3, [] { Settings().WriteInt(kSectionToolChanger, "Outil5", 1); }, ToolErrDropRackFull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rack(3, 5000, 10000, 2000, true);
        Rack(5, 8000, 10000, 2000, false);
        Settings().WriteInt(kSectionToolChanger, "OutilBroche", c.spindle);
        c.setup();
        emu.ClearCommands();
        EXPECT_EQ(BoardChangeTool(c.n), c.error);
        EXPECT_TRUE(emu.Commands().empty());
        EXPECT_EQ(Stored("OutilBroche"), c.spindle);
    }
}

TEST_F(ToolChangeTest, RackBeyondTheTravelWidensTheLimitForTheApproachOnly) {
    Rack(3, -5000, 10000, 2000, true);
    ASSERT_EQ(BoardChangeTool(3), 0);
    const Strings s = Sent();
    const auto widen = std::find(s.begin(), s.end(), "SXPL-16000");
    ASSERT_NE(widen, s.end());
    EXPECT_LT(widen - s.begin(), std::find(s.begin(), s.end(), "SXAP-16000") - s.begin());
    EXPECT_EQ(s.back(), "SXPL-480");
}

// The changer's input waits are times on the board's clock: the cone's opening is waited for
// as long as 25 polls a fifth of a second apart take, however fast or slow the polls come. A
// computer too busy to poll on time (pauses stretched to 0.8 s) never stretches the wait; quick
// polls never shorten it. Times read on the emulator's clock.
TEST_F(ToolChangeTest, ChangerInputWaitsAreTimesOnTheClockNotCountsOfPolls) {
    struct Case {
        const char* name;
        double sleepScale;   // the pace of the polls against the driver's own
        double opensAfter;   // seconds after the wait began (negative: never)
        int result;
    };
    const Case cases[] = {
        {"quick polls, the cone opens shortly before the limit", 0.01, 4.6, 0},
        {"quick polls, the cone never opens", 0.01, -1, ToolErrConeNotOpen},
        {"a busy computer's slow polls, the cone never opens", 4.0, -1, ToolErrConeNotOpen},
    };
    emu.OnCommandEdit("SHI2", nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu.EditMachine([](devices::BoardMachine& m) { m.inputs &= ~(1 << kConeOpen); });
        BoardTiming().sleepScale = c.sleepScale;
        const double start = emu.Now();
        emu.OnCommandEdit("REI", [this, start, opens = c.opensAfter](devices::BoardMachine& m) {
            if (opens >= 0 && emu.Now() - start >= opens) m.inputs |= 1 << kConeOpen;
        });
        EXPECT_EQ(BoardOpenCone(), c.result);
        const double took = emu.Now() - start;
        if (c.result != 0) {
            // 25 polls of 0.2 s, the last one's pause at the driver's own pace, and a margin for
            // a loaded computer; the old count of polls took 20 s at the slow pace.
            EXPECT_GE(took, 5.0);
            EXPECT_LT(took, 5.2 + 0.2 * c.sleepScale + 1.0);
        } else {
            EXPECT_GE(took, c.opensAfter);
        }
        emu.OnCommandEdit("REI", nullptr);
    }
    BoardTiming().sleepScale = 0.01;
}

// The changer waits for its spindle-stopped input for the setting's seconds, one read each half
// second, however fast the driver's pauses run: the time of those reads on the clock.
TEST_F(ToolChangeTest, SpindleStopWaitLastsTheSettingsSeconds) {
    struct Case { int seconds; double least; };
    const Case cases[] = {{0, 1.0}, {3, 4.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        Settings().WriteInt(kSectionParam, "PomNecessaire", 0);
        Settings().WriteInt(kSectionToolChanger, "OutilBroche", 0);
        Settings().WriteInt(kSectionToolChanger, "TpsArretBroche", c.seconds);
        Rack(3, 5000, 10000, 2000, true);
        SetCounters(0, 0, 0);
        emu.EditMachine([](devices::BoardMachine& m) { m.inputs &= ~(1 << kSpindleStopped | 1 << kToolPresent); });
        // From the move over the rack, the reads are the spindle's.
        double overRack = -1, lastRead = -1;
        emu.OnCommandEdit("BX", [&](devices::BoardMachine&) { overRack = emu.Now(); });
        emu.OnCommandEdit("REI", [&](devices::BoardMachine&) { lastRead = emu.Now(); });
        EXPECT_EQ(BoardChangeTool(3), ToolErrSpindleTurning);
        emu.OnCommandEdit("BX", nullptr);
        emu.OnCommandEdit("REI", nullptr);
        ASSERT_GE(overRack, 0);
        EXPECT_GE(lastRead - overRack, c.least);
        EXPECT_LT(lastRead - overRack, c.least + 2.0);
        Changer(true);
    }
}

TEST_F(ToolChangeTest, CoverOutputSevenIsNeverSwitched) {
    ASSERT_EQ(BoardCloseCover(), 0);
    EXPECT_EQ(emu.Commands(), Strings{"SHI6"});
}

TEST_F(ToolChangeTest, FailuresStopTheChangeAndKeepTheRecord) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        int error;  // 0: any failure
        bool homing;  // a failed motion asks for a homing
    };
    const Case cases[] = {
        {"cover never opens", [this] { emu.OnCommandEdit("SLO6", nullptr); }, ToolErrCoverNotOpen, false},
        {"cone never opens", [this] { emu.OnCommandEdit("SHI2", nullptr); }, ToolErrConeNotOpen, false},
        {"tool not clamped", [this] { emu.OnCommandEdit("SLO2", nullptr); }, ToolErrToolMissing, false},
        {"spindle still turning", [this] {
             emu.EditMachine([](devices::BoardMachine& m) { m.inputs &= ~(1 << kSpindleStopped); });
         }, ToolErrSpindleTurning, false},
        {"tool already in the cone", [this] {
             emu.EditMachine([](devices::BoardMachine& m) { m.inputs |= 1 << kToolPresent; });
         }, ToolErrToolInCone, false},
        {"motion fault", [this] { emu.FaultAxis(1); }, BoardErrMotionFault, true},
        {"door opened during the approach", [this] {
             emu.OnCommandEdit("BX", [](devices::BoardMachine& m) { m.inputs &= ~(1 << kCoverInput); m.axisState[0] = 2; });
         }, BoardErrMotionFault, true},
        {"move reply dropped", [this] { emu.SetSilent("BZ", true); }, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings().WriteInt(kSectionParam, "PomNecessaire", 0);
        Settings().WriteInt(kSectionToolChanger, "OutilBroche", 0);
        Rack(3, 5000, 10000, 2000, true);
        SetCounters(0, 0, 0);
        Changer(true);
        emu.EditMachine([](devices::BoardMachine& m) { m.inputs &= ~(1 << kToolPresent); });
        c.fault();
        const int r = BoardChangeTool(3);
        if (c.error) { EXPECT_EQ(r, c.error); }
        else { EXPECT_NE(r, 0); }
        EXPECT_EQ(Stored("OutilBroche"), 0);
        EXPECT_EQ(Stored("Outil3"), 1);
        EXPECT_EQ(HomingNeeded(), c.homing);
        emu.SetSilent("BZ", false);
        emu.OnCommandEdit("BX", nullptr);
        emu.EditMachine([](devices::BoardMachine& m) {
            for (int& s : m.axisState) s = 0;
        });
        ASSERT_EQ(BoardStopMotion(), 0);
    }
}


// Where the tools really are on the emulated machine: the cone opening over a rack leaves the
// spindle's tool in it, the cone closing at a rack's clamping height takes the rack's tool.
// A stop or a failure is put in at one moment of a change from tool 5 to tool 3; the records
// must then say what the machine holds, and a second change from there must end right.
class ToolChangeInterruptedTest : public ToolChangeTest {
protected:
    enum class At { Approach, Release, BeforeClamp, Clamp };
    enum class Does { Stop, FailNextZMove, ToolSticks };
    struct Tools {
        std::mutex lock;
        int spindle = 0;
        std::map<int, int> rack;  // rack -> tool (0: empty)
        bool armed = false;
        At at = At::Approach;
        Does does = Does::Stop;
        bool failZ = false;
    };
    Tools tools;

    void SetUp() override {
        ToolChangeTest::SetUp();
        BoardArmStopRequests(true);
    }
    void TearDown() override {
        BoardArmStopRequests(false);
        for (const char* c : {"BX", "BZ"}) emu.OnCommandEdit(c, nullptr);
        ToolChangeTest::TearDown();
    }
    // The rack under the spindle (0: none).
    static int RackAt(const devices::BoardMachine& m) {
        for (auto [n, x] : {std::pair{3, 50.0f}, std::pair{5, 80.0f}})
            if (m.counter[0] == Counter(0, x) && m.counter[1] == Counter(1, 100.0f)) return n;
        return 0;
    }
    void Fire(At at, devices::BoardMachine& m) {
        if (!tools.armed || tools.at != at) return;
        tools.armed = false;
        if (tools.does == Does::Stop) BoardRequestStop();
        else tools.failZ = true;
        (void)m;
    }
    void ModelTools() {
        auto present = [](devices::BoardMachine& m, bool on) {
            m.inputs = static_cast<uint16_t>(on ? m.inputs | (1 << kToolPresent) : m.inputs & ~(1 << kToolPresent));
        };
        emu.OnCommandEdit("SHI2", [=, this](devices::BoardMachine& m) {
            std::lock_guard<std::mutex> l(tools.lock);
            m.inputs |= 1 << kConeOpen;
            const int r = RackAt(m);
            if (tools.armed && tools.does == Does::ToolSticks && tools.spindle != 0 && r != 0) {
                tools.armed = false;  // the cone opens, the tool stays in it
            } else if (tools.spindle != 0 && r != 0 && tools.rack[r] == 0) {
                tools.rack[r] = tools.spindle;
                tools.spindle = 0;
                Fire(At::Release, m);
            } else if (tools.spindle == 0 && r != 0 && tools.rack[r] != 0) {
                Fire(At::BeforeClamp, m);
            }
            present(m, tools.spindle != 0);
        });
        emu.OnCommandEdit("SLO2", [=, this](devices::BoardMachine& m) {
            std::lock_guard<std::mutex> l(tools.lock);
            m.inputs &= ~(1 << kConeOpen);
            const int r = RackAt(m);
            if (tools.spindle == 0 && r != 0 && tools.rack[r] != 0 && m.counter[2] == Counter(2, 20.0f)) {
                tools.spindle = tools.rack[r];
                tools.rack[r] = 0;
                Fire(At::Clamp, m);
            }
            present(m, tools.spindle != 0);
        });
        emu.OnCommandEdit("BX", [this](devices::BoardMachine& m) {
            std::lock_guard<std::mutex> l(tools.lock);
            Fire(At::Approach, m);
        });
        emu.OnCommandEdit("BZ", [this](devices::BoardMachine& m) {
            std::lock_guard<std::mutex> l(tools.lock);
            if (tools.failZ) m.axisState[2] = 2;
            tools.failZ = false;
        });
    }
    // The records say what the machine holds.
    void ExpectRecordsTrue() {
        std::lock_guard<std::mutex> l(tools.lock);
        EXPECT_EQ(Stored("OutilBroche"), tools.spindle);
        for (int n : {3, 5}) EXPECT_EQ(Stored(("Outil" + std::to_string(n)).c_str()), tools.rack[n] != 0 ? 1 : 0) << n;
    }
};

TEST_F(ToolChangeInterruptedTest, RecordsFollowTheToolsAtEachMoment) {
    struct Case {
        const char* name;
        At at;
        Does does;
        int error;
        int inSpindle;  // on the machine once the change has ended
    };
    const Case cases[] = {
        {"stop on the way to the rack", At::Approach, Does::Stop, BoardErrStopAsked, 5},
        {"stop once the tool is released", At::Release, Does::Stop, BoardErrStopAsked, 0},
        {"Z fails once the tool is released", At::Release, Does::FailNextZMove, BoardErrMotionFault, 0},
        {"the tool stays in the opened cone", At::Release, Does::ToolSticks, ToolErrToolInCone, 5},
        {"stop with the cone open over the new tool", At::BeforeClamp, Does::Stop, BoardErrStopAsked, 0},
        {"stop once the new tool is clamped", At::Clamp, Does::Stop, BoardErrStopAsked, 3},
        {"Z fails once the new tool is clamped", At::Clamp, Does::FailNextZMove, BoardErrMotionFault, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rack(3, 5000, 10000, 2000, true);
        Rack(5, 8000, 10000, 2000, false);
        Settings().WriteInt(kSectionToolChanger, "OutilBroche", 5);
        Settings().WriteInt(kSectionParam, "PomNecessaire", 0);
        SetCounters(0, 0, 0);
        {
            std::lock_guard<std::mutex> l(tools.lock);
            tools.spindle = 5;
            tools.rack = {{3, 3}, {5, 0}};
            tools.armed = true;
            tools.at = c.at;
            tools.does = c.does;
            tools.failZ = false;
        }
        ModelTools();
        emu.EditMachine([](devices::BoardMachine& m) { m.inputs |= 1 << kToolPresent; });

        EXPECT_EQ(BoardChangeTool(3), c.error);
        {
            std::lock_guard<std::mutex> l(tools.lock);
            EXPECT_FALSE(tools.armed) << "the fault was put in";
            EXPECT_EQ(tools.spindle, c.inSpindle);
        }
        ExpectRecordsTrue();

        // A second change from there takes tool 3 and leaves tool 5 in its rack.
        emu.EditMachine([](devices::BoardMachine& m) {
            for (int& a : m.axisState) a = 0;
        });
        ASSERT_EQ(BoardStopMotion(), 0);
        ASSERT_EQ(BoardChangeTool(3), 0);
        {
            std::lock_guard<std::mutex> l(tools.lock);
            EXPECT_EQ(tools.spindle, 3);
            EXPECT_EQ(tools.rack[5], 5);
        }
        ExpectRecordsTrue();
    }
}

}  // namespace
}  // namespace boardtest
