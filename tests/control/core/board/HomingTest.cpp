// Machine homing on the emulated board: search order, index checks, gantry alignment and how
// every failure ends (the board stopped, the homing still needed, never "homed").
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "MachineFixture.h"
#include "control/core/BoardHoming.h"
#include "control/core/BoardPositions.h"
#include "tests/platform/profile/WriteCut.h"

namespace boardtest {
namespace {

class HomingTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        MarkHomingNeeded();
        Settings().WriteInt(kSectionParam, "TopCodeur", 1);
        SetCounters(5000, 6000, 7000);
    }
    void TearDown() override {
        BoardHomingApp() = BoardHomingServices{};
        MachineTest::TearDown();
    }
    bool Has(const std::string& c) const {
        const Strings s = Sent();
        return std::find(s.begin(), s.end(), c) != s.end();
    }
    // Position of a command among those sent (-1: absent).
    long Index(const std::string& c) const {
        const Strings s = Sent();
        const auto it = std::find(s.begin(), s.end(), c);
        return it == s.end() ? -1 : it - s.begin();
    }
    // How many boxes said "the settings file cannot be written" and then `what`.
    long TimesNotStored(const std::string& what) {
        const std::string text = "Problème d'écriture sur le fichier " + Settings().FilePath() + ".\n" + what;
        std::lock_guard<std::mutex> g(messagesLock);
        return std::count_if(messages.begin(), messages.end(),
                             [&](const std::string& m) { return m.find(text) != std::string::npos; });
    }
    void ExpectFailedEnding() {
        EXPECT_TRUE(EndsWith({"EC", "K"}));
        EXPECT_TRUE(HomingNeeded());
    }
};

TEST_F(HomingTest, HomesEveryAxisChecksTheIndexesAndZeroesTheCounters) {
    ASSERT_EQ(HomeMachine(true, 0.0f), 0);
    EXPECT_FALSE(HomingNeeded());
    const devices::BoardMachine m = emu.Machine();
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(m.counter[a], 0) << a;
        EXPECT_EQ(m.axisState[a], 0) << a;
    }
    // Z first, then X and Y; then the index searches X, Z, Y.
    EXPECT_LT(Index("SZMM2"), Index("SXMM2"));
    EXPECT_LT(Index("SXMM2"), Index("SYMM2"));
    EXPECT_LT(Index("SXMM29"), Index("SZMM29"));
    EXPECT_LT(Index("SZMM29"), Index("SYMM29"));
    EXPECT_EQ(Sent().front(), "SLO7");
    EXPECT_TRUE(Has("SXPH105600"));   // 1.1 x the travel while searching
    EXPECT_TRUE(Has("SZPL-35200"));
    EXPECT_TRUE(EndsWith({"SZCP0", "SXCP0", "SYCP0", "SXPH96480", "SXPL-480", "SYPH67680", "SYPL-480",
                          "SZPH32480", "SZPL-480"}));
}

// A homing asked for while the settings refuse every write (a full disk): the references are
// still taken as lost, by the run's check and by the connection alike, until a homing goes through.
TEST_F(HomingTest, HomingAskedForAndNotStoredIsStillNeededUntilAHoming) {
    ASSERT_TRUE(Settings().WriteInt(kSectionParam, "PomNecessaire", 0));
    {
        zephan_test_support::SettingsWriteCut full(0);
        MarkHomingNeeded();
    }
    EXPECT_FALSE(HomingNeeded()) << "the write was meant to fail";
    bool needed = false;
    ASSERT_EQ(BoardIsHomingNeeded(&needed), 0);
    EXPECT_TRUE(needed);
    EXPECT_TRUE(BoardHomingNeeded(0));
    ASSERT_EQ(HomeMachine(false, 0.0f), 0);
    ASSERT_EQ(BoardIsHomingNeeded(&needed), 0);
    EXPECT_FALSE(needed);
}

// The need and the end of a homing that the settings do not take: each told once, naming the
// settings file (a need asked again by every failed motion is not told again); the session goes
// by what it knows, and a new process (the held values gone) by what was stored: a homing asked.
TEST_F(HomingTest, HomingNeedAndHomingDoneNotStoredAreToldAndTheNextStartStillHomes) {
    ASSERT_TRUE(Settings().WriteInt(kSectionParam, "PomNecessaire", 0));
    bool needed = false;
    {
        zephan_test_support::SettingsWriteCut full(0);
        MarkHomingNeeded();
        MarkHomingNeeded();
        EXPECT_EQ(TimesNotStored("La prise d'origine machine à refaire n'y est pas enregistrée"), 1);
        ASSERT_EQ(BoardIsHomingNeeded(&needed), 0);
        EXPECT_TRUE(needed);
    }
    MarkHomingNeeded();   // with room: stored
    EXPECT_TRUE(HomingNeeded());
    {
        zephan_test_support::SettingsWriteCut full(0);
        ASSERT_EQ(HomeMachine(false, 0.0f), 0);
        EXPECT_TRUE(HomingNeeded());
        EXPECT_EQ(TimesNotStored("La prise d'origine machine faite n'y est pas enregistrée"), 1);
        ASSERT_EQ(BoardIsHomingNeeded(&needed), 0);
        EXPECT_FALSE(needed);
    }
    DropHeldBoardValues();   // a new process: only what was stored remains
    ASSERT_EQ(BoardIsHomingNeeded(&needed), 0);
    EXPECT_TRUE(needed);
}

TEST_F(HomingTest, VariantsOfTheMachineChangeTheSequence) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"changer axis: Y before X", [] { Settings().WriteInt(kSectionToolChanger, "AxeChangeur", 1); },
         [this] { EXPECT_LT(this->Index("SYMM2"), this->Index("SXMM2")); }},
        {"no Z axis", [] { BoardState().travel[2] = 0; },
         [this] {
             EXPECT_EQ(this->Index("SZMM2"), -1);
             EXPECT_EQ(this->Index("SZMM29"), -1);
             EXPECT_GE(this->Index("SZCP0"), 0);
         }},
        {"no index", [] { Settings().WriteInt(kSectionParam, "TopCodeur", 0); },
         [this] {
             EXPECT_EQ(this->Index("SXMM29"), -1);
             // The read-back after the home searches only: no window test.
             const Strings sent = this->Sent();
             EXPECT_EQ(std::count(sent.begin(), sent.end(), "RCP"), 1);
             EXPECT_EQ(this->Index("SXCP0"), -1);
         }},
        {"brushless drives", [] { BoardState().brushless = true; },
         [this] {
             EXPECT_LT(this->Index("SHI16"), this->Index("SZMM2"));
             EXPECT_TRUE(this->EndsWith({"SZPL-480", "SLO16"}));
         }},
        {"tool changer closes its cover", [] { Settings().WriteInt(kSectionToolChanger, "Actif", 1); },
         [this] { EXPECT_TRUE(this->EndsWith({"SHI6"})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each variant on a fresh machine and settings folder; the one before is removed.
        TearDown();
        SetUp();
        c.setup();
        ASSERT_EQ(HomeMachine(false, 0.0f), 0);
        EXPECT_FALSE(HomingNeeded());
        c.check();
        emu.ClearCommands();
        Settings().WriteInt(kSectionToolChanger, "AxeChangeur", 0);
        Settings().WriteInt(kSectionToolChanger, "Actif", 0);
    }
}

TEST_F(HomingTest, WithoutBoardNothingIsSent) {
    BoardState().connected = false;
    ASSERT_EQ(HomeMachine(true, 0.0f), 0);
    EXPECT_FALSE(HomingNeeded());
    EXPECT_TRUE(emu.Commands().empty());
}

TEST_F(HomingTest, IndexTooCloseToTheSwitchFails) {
    struct Case { int32_t offset[3]; bool verify; float minMm; int error; };
    const Case cases[] = {
        {{-200, -700, 700}, true, 0, HomingErrIndexX},
        {{-700, -200, 700}, true, 0, HomingErrIndexY},
        {{-700, -700, 200}, true, 0, HomingErrIndexZ},
        {{-700, -700, 700}, true, 3.0f, HomingErrIndexY},  // 960 steps asked: no place is far enough
        {{-700, 100, 700}, false, 0, HomingErrRestart},
        {{100, -700, 700}, false, 0, HomingErrRestart},
        {{-200, -200, 200}, false, 0, 0},                 // not verified
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset[0] << " " << c.offset[1] << " " << c.offset[2] << " " << c.minMm);
        MarkHomingNeeded();
        emu.ClearCommands();
        emu.EditMachine([&](devices::BoardMachine& m) { std::copy(c.offset, c.offset + 3, m.indexOffset); });
        EXPECT_EQ(HomeMachine(c.verify, c.minMm), c.error);
        if (c.error) { ExpectFailedEnding(); }
        else { EXPECT_FALSE(HomingNeeded()); }
    }
}

TEST_F(HomingTest, FailuresNeverReportHomed) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        int error;  // 0: any failure
    };
    const Case cases[] = {
        {"manual positioning refused", [] {
             Settings().WriteInt(kSectionToolChanger, "PomManuelle", 1);
             BoardHomingApp().manualPositioning = [](bool) { return false; };
         }, HomingErrNotDone},
        {"manual positioning without dialog", [] {
             Settings().WriteInt(kSectionToolChanger, "PomManuelle", 1);
         }, HomingErrNotDone},
        {"never at rest", [this] {
             this->emu.EditMachine([](devices::BoardMachine& m) { m.stuck = true; });
         }, BoardErrMoveTimeout},
        {"motion fault of Y", [this] { this->emu.OnCommandEdit("BY", [](devices::BoardMachine& m) { m.axisState[1] = 2; }); },
         BoardErrMotionFault},
        {"door opened during the X search", [this] {
             this->emu.OnCommandEdit("BX", [](devices::BoardMachine& m) { m.inputs |= 1 << 5; m.axisState[2] = 2; });
         }, BoardErrMotionFault},
        {"status reply dropped", [this] { this->emu.SetSilent("RDS", true); }, 0},
        {"counter reply dropped", [this] { this->emu.SetSilent("RCP", true); }, 0},
        {"gantry without stored offset", [] { Settings().WriteInt(kSectionParam, "XXprim", 1); },
         HomingErrGantrySettings},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkHomingNeeded();
        emu.ClearCommands();
        c.fault();
        const int r = HomeMachine(false, 0.0f);
        if (c.error) { EXPECT_EQ(r, c.error); }
        else { EXPECT_NE(r, 0); }
        ExpectFailedEnding();
        Settings().WriteInt(kSectionToolChanger, "PomManuelle", 0);
        Settings().WriteInt(kSectionParam, "XXprim", 0);
        BoardHomingApp() = BoardHomingServices{};
        emu.SetSilent("RDS", false);
        emu.SetSilent("RCP", false);
        emu.OnCommandEdit("BX", nullptr);
        emu.OnCommandEdit("BY", nullptr);
        emu.EditMachine([](devices::BoardMachine& m) {
            m.stuck = false;
            for (int& s : m.axisState) s = 0;
        });
    }
    // A gantry without offset fails before anything moves.
    Settings().WriteInt(kSectionParam, "XXprim", 1);
    emu.ClearCommands();
    EXPECT_EQ(HomeMachine(false, 0.0f), HomingErrGantrySettings);
    EXPECT_EQ(emu.Commands(), (Strings{"EC", "K"}));
}

TEST_F(HomingTest, ManualPositioningUsesTheHandwheelPanelWhenFitted) {
    Settings().WriteInt(kSectionToolChanger, "PomManuelle", 1);
    Settings().WriteInt(kSectionParam, "Manivelle", 1);
    bool asked = false, handwheel = false;
    BoardHomingApp().manualPositioning = [&](bool h) {
        asked = true;
        handwheel = h;
        return true;
    };
    ASSERT_EQ(HomeMachine(false, 0.0f), 0);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(handwheel);
}

TEST_F(HomingTest, GantryOffsetIsMeasuredThenUsedToSquareTheAxis) {
    Settings().WriteInt(kSectionParam, "XXprim", 1);
    // First homing with verify: the emulated index lies where the offset check fails, but the
    // measured offset is still stored for the machine's settings.
    EXPECT_EQ(HomeMachine(true, 0.0f), HomingErrIndexX);
    EXPECT_EQ(Settings().GetInt(kSectionParam, "DeltaXXprimUsine", 0), 115);
    EXPECT_FALSE(emu.Machine().outputs[8]);
    ExpectFailedEnding();
    // Later homings square the gantry to the stored offset and end with output 8 off.
    emu.ClearCommands();
    ASSERT_EQ(HomeMachine(false, 0.0f), 0);
    EXPECT_TRUE(Has("SHI8"));
    EXPECT_FALSE(emu.Machine().outputs[8]);
    EXPECT_FALSE(HomingNeeded());
    EXPECT_EQ(Settings().GetInt(kSectionParam, "DeltaXXprimUsine", 0), 115);
}

// The gantry's offset measured while the settings take nothing (a full disk): told once, naming
// the settings file and the offset; this session squares the gantry with it, and a new process
// (the held offset gone with the old one) refuses the homing until it is measured again.
TEST_F(HomingTest, GantryOffsetNotStoredIsToldAndHeldForTheSessionOnly) {
    Settings().WriteInt(kSectionParam, "XXprim", 1);
    const auto timesTold = [&] { return TimesNotStored("Le décalage mesuré entre X et X' n'y est pas enregistré"); };
    {
        zephan_test_support::SettingsWriteCut full(0);
        EXPECT_EQ(HomeMachine(true, 0.0f), HomingErrIndexX);   // the offset measured, 115, as above
        EXPECT_EQ(timesTold(), 1);
        EXPECT_EQ(Settings().GetInt(kSectionParam, "DeltaXXprimUsine", 0), 0);
        emu.ClearCommands();
        ASSERT_EQ(HomeMachine(false, 0.0f), 0);
        EXPECT_TRUE(Has("SHI8"));
        EXPECT_EQ(timesTold(), 1);
    }
    DropHeldBoardValues();   // a new process: only what was stored remains
    emu.ClearCommands();
    EXPECT_EQ(HomeMachine(false, 0.0f), HomingErrGantrySettings);
    EXPECT_EQ(emu.Commands(), (Strings{"EC", "K"}));
}

// The gantry's first index search of X ends at its second idle poll, or at once when X reaches
// its software limit: an index seen and then the limit reached leave out the second search
// (the move to 115 steps and its own index search); every other ending runs it.
TEST_F(HomingTest, GantryIndexWaitEndsAtTheSecondIdlePollOrAtTheLimit) {
    Settings().WriteInt(kSectionParam, "XXprim", 1);
    Settings().WriteInt(kSectionParam, "DeltaXXprimUsine", 115);
    struct Case {
        const char* name;
        std::vector<int> states;   // X at the polls that follow the first one (busy)
        bool secondSearch;
    } cases[] = {
        {"index, then busy, then the limit", {0, 1, 5}, false},
        {"index, then busy, then at rest", {0, 1, 0}, true},
        {"the limit without the index", {1, 5}, true},
        {"at rest on the index", {0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkHomingNeeded();
        emu.ClearCommands();
        // From the first gantry search on, X keeps the scripted states until they are used.
        auto script = std::make_shared<std::deque<int>>();
        emu.OnCommandEdit("SXPH115", [script, &c](devices::BoardMachine& m) {
            script->assign(c.states.begin(), c.states.end());
            m.stuck = true;
        });
        emu.OnCommandEdit("RDS", [script](devices::BoardMachine& m) {
            if (script->empty()) return;
            m.axisState[0] = script->front();
            script->pop_front();
            if (script->empty()) m.stuck = false;
        });
        EXPECT_EQ(HomeMachine(false, 0.0f), 0);
        EXPECT_TRUE(script->empty());
        EXPECT_EQ(Has("SXPH1685"), c.secondSearch);
        EXPECT_FALSE(HomingNeeded());
        emu.OnCommandEdit("SXPH115", nullptr);
        emu.OnCommandEdit("RDS", nullptr);
        emu.EditMachine([](devices::BoardMachine& m) {
            for (int& s : m.axisState) s = 0;
            m.stuck = false;
        });
    }
}

// A motion fault of X during the gantry's alignment (its index searches and its squaring moves)
// is reported as the motion fault it is, and the machine still needs homing.
TEST_F(HomingTest, MotionFaultOfXDuringTheGantryAlignmentIsReportedAsSuch) {
    Settings().WriteInt(kSectionParam, "XXprim", 1);
    Settings().WriteInt(kSectionParam, "DeltaXXprimUsine", 115);
    ASSERT_EQ(HomeMachine(false, 0.0f), 0);
    const Strings sound = emu.Commands();
    const auto searches = std::count(sound.begin(), sound.end(), "BX");
    // The first two X motions are the switch and index searches; the alignment's come after.
    for (int n = 3; n <= searches; ++n) {
        SCOPED_TRACE("X motion " + std::to_string(n));
        MarkHomingNeeded();
        emu.ClearCommands();
        int seen = 0;
        emu.OnCommandEdit("BX", [&seen, n](devices::BoardMachine& m) {
            if (++seen == n) m.axisState[0] = 2;
        });
        EXPECT_EQ(HomeMachine(false, 0.0f), BoardErrMotionFault);
        ExpectFailedEnding();
        emu.OnCommandEdit("BX", nullptr);
        emu.EditMachine([](devices::BoardMachine& m) {
            for (int& s : m.axisState) s = 0;
        });
    }
}

}  // namespace
}  // namespace boardtest
