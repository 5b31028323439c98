// Tool-length measurement and the approach of the sensor on the emulated board.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "MachineFixture.h"
#include "control/core/BoardRun.h"
#include "control/core/BoardToolMeasure.h"
#include "control/core/NcErrors.h"
#include "tests/platform/profile/WriteCut.h"

namespace boardtest {
namespace {

class MeasureTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        Settings().WriteString(kSectionParam, "VSurCapteur", "400");
        Settings().WriteString(kSectionParam, "VmaxZ", "3000");
        BoardState().validatedOrigin[2] = BoardState().newOrigin[2] = 16000;
    }
    void Trigger(int32_t z) {
        emu.EditMachine([z](devices::BoardMachine& m) { m.probeTrigger = z; });
    }
    std::string Stored(const char* entry) const { return Settings().GetString(kSectionParam, entry, "none"); }
};

TEST_F(MeasureTest, FirstMeasurementRecordsTheHeightThenToolsShiftTheOrigins) {
    SetCounters(1000, 2000, 0);
    Trigger(20000);
    ASSERT_EQ(BoardMeasureTool(), 0);
    EXPECT_EQ(Sent(), (Strings{"RXCP", "RYCP", "SZMM30", "SIM8", "SZSV-2133", "BZ", "K", "RZCP", "SZMM0", "SZRP0",
                               "SZLV16000", "SZAP0", "BZ", "K"}));
    EXPECT_EQ(Stored("PositionOutil"), "62.500000");
    EXPECT_EQ(Settings().GetInt(kSectionParam, "PosCaptX", -1), 1000);
    EXPECT_EQ(Settings().GetInt(kSectionParam, "PosCaptY", -1), 2000);
    EXPECT_EQ(BoardState().validatedOrigin[2], 16000);
    EXPECT_EQ(emu.Machine().counter[2], 0);  // back at the top

    // A tool 1 mm longer triggers 1 mm earlier: both Z origins rise by 1 mm.
    Trigger(20000 - 320);
    ASSERT_EQ(BoardMeasureTool(), 0);
    EXPECT_FLOAT_EQ(BoardState().validatedOrigin[2], 16000 + 320);
    EXPECT_FLOAT_EQ(BoardState().newOrigin[2], 16000 + 320);
    EXPECT_EQ(Stored("OriginePieceAxe2"), "16320.000000");
    EXPECT_EQ(Stored("PositionOutil"), "61.500000");

    // Measured away from the sensor: the sensor's position is kept.
    SetCounters(5000, 7000, 0);
    ASSERT_EQ(BoardMeasureTool(), 0);
    EXPECT_EQ(Settings().GetInt(kSectionParam, "PosCaptX", -1), 1000);
    EXPECT_EQ(Settings().GetInt(kSectionParam, "PosCaptY", -1), 2000);
    EXPECT_FALSE(HomingNeeded());
}

TEST_F(MeasureTest, FailedProbeWritesNothingAndAsksForAHoming) {
    Settings().WriteString(kSectionParam, "PositionOutil", "62.5");
    struct Case {
        const char* name;
        std::function<void(devices::BoardEmulator&)> fault;
        int error;  // 0: any failure
        bool zRaised = false;  // Z back at the top of its travel afterwards
    };
    const Case cases[] = {
        {"no sensor under the tool", [](devices::BoardEmulator& e) {
             e.EditMachine([](devices::BoardMachine& m) { m.sensorPresent = false; });
         }, BoardErrMoveTimeout, true},
        {"motion fault of Z", [](devices::BoardEmulator& e) { e.FaultAxis(2); }, BoardErrMotionFault},
        {"trigger height reply dropped", [](devices::BoardEmulator& e) { e.SetSilent("RZCP", true); }, 0},
        {"short trigger height reply", [](devices::BoardEmulator& e) { e.SetReply("RZCP", "RZ"); }, BoardErrBadReply},
        {"door opened while probing", [](devices::BoardEmulator& e) {
             e.OnCommandEdit("SIM8", [](devices::BoardMachine& m) { m.inputs |= 1 << 5; m.axisState[0] = 2; });
         }, BoardErrMotionFault},
    };
    // The sensor answers quickly enough for the allowance to end soon when it never does (a Z
    // that may go that fast).
    Settings().WriteString(kSectionParam, "VmaxZ", "60000");
    Settings().WriteString(kSectionParam, "VSurCapteur", "60000");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings().WriteInt(kSectionParam, "PomNecessaire", 0);
        SetCounters(3000, 4000, 0);
        emu.ClearCommands();
        c.fault(emu);
        const int r = BoardMeasureTool();
        if (c.error) { EXPECT_EQ(r, c.error); }
        else { EXPECT_NE(r, 0); }
        EXPECT_TRUE(EndsWith({"EZ", "K"}));
        EXPECT_TRUE(HomingNeeded());
        EXPECT_EQ(Stored("PositionOutil"), "62.5");
        EXPECT_EQ(Stored("PosCaptX"), "none");
        EXPECT_EQ(BoardState().validatedOrigin[2], 16000);
        if (c.zRaised) {
            EXPECT_EQ(emu.Machine().counter[2], 0);
        }
        emu.SetSilent("RZCP", false);
        emu.ClearReply("RZCP");
        emu.OnCommandEdit("SIM8", nullptr);
        emu.EditMachine([](devices::BoardMachine& m) {
            m.sensorPresent = true;
            for (int& s : m.axisState) s = 0;
        });
    }
}

// The probe's speed is one Z can make: a stored "Vitesse mesure" above "VmaxZ" (3000 mm/min), or
// so small that it would be sent as no step a second, is refused before anything is sent or
// moves (no homing asked, nothing stored); one within is sent in steps a second (320 a mm).
TEST_F(MeasureTest, ProbeSpeedZCannotMakeIsRefusedBeforeAnythingMoves) {
    const struct {
        const char* stored;
        const char* sent;  // nullptr: refused
    } table[] = {
        {"400", "SZSV-2133"}, {"3000", "SZSV-16000"}, {"4000", nullptr},
        {"2147483647", nullptr}, {"0.000001", nullptr}, {"0.18", nullptr},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.stored);
        Settings().WriteString(kSectionParam, "VSurCapteur", row.stored);
        Settings().WriteString(kSectionParam, "PositionOutil", "62.5");
        Settings().WriteInt(kSectionParam, "PomNecessaire", 0);
        SetCounters(1000, 2000, 0);
        Trigger(20000);
        emu.ClearCommands();
        const int r = BoardMeasureTool();
        if (row.sent) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(Sent().at(4), row.sent);
            continue;
        }
        EXPECT_EQ(r, control::NcErrProbeSpeed);
        EXPECT_EQ(Sent(), Strings{});
        EXPECT_FALSE(HomingNeeded());
        EXPECT_EQ(Stored("PositionOutil"), "62.5");
        EXPECT_NE(std::string(control::NcErrorText(r)).find("Vitesse mesure"), std::string::npos);
    }
}

// A measurement of the next tool killed after any number of its settings writes: the Z origin is
// found shifted only with the trigger height it was shifted from, so that the next measurement
// never shifts it a second time.
TEST_F(MeasureTest, MeasurementCutAfterAnyWriteKeepsOriginAndHeightTogether) {
    using Pair = std::pair<std::string, std::string>;
    const Pair before{"16000.000000", "62.5"}, after{"16320.000000", "61.500000"};
    Trigger(20000 - 320);   // a tool 1 mm longer than the last one measured
    bool cut = true;
    for (int allowed = 0; cut && allowed < 20; ++allowed) {
        SCOPED_TRACE(allowed);
        ASSERT_TRUE(Settings().Write(platform::Profile::Batch()
                                         .String(kSectionParam, "OriginePieceAxe2", before.first)
                                         .String(kSectionParam, "PositionOutil", before.second)));
        BoardState().validatedOrigin[2] = BoardState().newOrigin[2] = 16000;
        SetCounters(1000, 2000, 0);
        {
            zephan_test_support::SettingsWriteCut writes(allowed);
            ASSERT_EQ(BoardMeasureTool(), 0);
            cut = writes.Cut();
        }
        DropHeldBoardValues();   // killed there: only what was stored remains
        const Pair left{Stored("OriginePieceAxe2"), Stored("PositionOutil")};
        EXPECT_TRUE(left == (cut ? before : after)) << left.first << " " << left.second;
    }
    EXPECT_FALSE(cut);
}

// A measurement the settings do not take (a full disk): told, naming the settings file and the
// measurement; this session's next measurement compares with it (not with the height stored
// before), and the next store that goes through writes both.
TEST_F(MeasureTest, AMeasurementTheSettingsDoNotTakeIsToldAndHeldForTheNext) {
    ASSERT_TRUE(Settings().Write(platform::Profile::Batch()
                                     .String(kSectionParam, "OriginePieceAxe2", "16000.000000")
                                     .String(kSectionParam, "PositionOutil", "62.5")));
    SetCounters(1000, 2000, 0);
    Trigger(20000 - 320);   // 1 mm longer than the height stored
    {
        zephan_test_support::SettingsWriteCut full(0);
        ASSERT_EQ(BoardMeasureTool(), 0);
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Problème d'écriture sur le fichier " + Settings().FilePath()), std::string::npos);
    EXPECT_NE(messages[0].find("La mesure de l'outil"), std::string::npos) << messages[0];
    EXPECT_EQ(Stored("PositionOutil"), "62.5");
    EXPECT_EQ(Stored("OriginePieceAxe2"), "16000.000000");
    EXPECT_FLOAT_EQ(BoardState().validatedOrigin[2], 16000 + 320);
    // The same tool again: no shift, the held height being this tool's.
    ASSERT_EQ(BoardMeasureTool(), 0);
    EXPECT_FLOAT_EQ(BoardState().validatedOrigin[2], 16000 + 320);
    EXPECT_EQ(Stored("PositionOutil"), "61.500000");
    EXPECT_EQ(Stored("OriginePieceAxe2"), "16320.000000");
    EXPECT_EQ(messages.size(), 1u);
}

// The run's "Quitter" while Z goes down toward the sensor: the descent is held, left to come to
// rest and only then killed, so the references stay trusted (no homing asked); nothing is
// stored, and Z goes back up.
TEST_F(MeasureTest, RunStopDuringTheDescentHoldsBeforeTheKillAndKeepsTheReferences) {
    Settings().WriteString(kSectionParam, "PositionOutil", "62.5");
    Settings().WriteString(kSectionParam, "Accmax", "120000");
    Settings().WriteInt(kSectionParam, "PomNecessaire", 0);
    emu.SetDeceleration(120000);
    emu.SetMoveTimeMs(5000);
    SetCounters(1000, 2000, 0);
    Trigger(30000);   // far below: the descent is still under way when the stop comes
    emu.ClearCommands();
    BoardArmStopRequests(true);
    std::thread stopper([&] {
        if (emu.WaitFor([](const devices::BoardMachine& m) { return m.axisState[2] == 1; },
                        20000)) {
            emu.SetMoveTimeMs(20);   // the raise after the stop takes its ordinary time
            BoardRequestStop();
        }
    });
    const int r = BoardMeasureTool();
    stopper.join();
    BoardArmStopRequests(false);
    EXPECT_EQ(r, BoardErrStopAsked);
    const std::vector<devices::BoardHoldRecord> holds = emu.Holds();
    ASSERT_FALSE(holds.empty());
    EXPECT_EQ(holds.front().kind, 'E');
    EXPECT_GT(holds.front().speed, 0.0) << "held while Z still came down";
    EXPECT_FALSE(holds.front().killedBeforeRest);
    EXPECT_FALSE(HomingNeeded());
    EXPECT_EQ(Stored("PositionOutil"), "62.5");
    EXPECT_EQ(emu.Machine().counter[2], 0);
}

TEST_F(MeasureTest, SensorApproachRaisesZThenMovesOverTheStoredCounters) {
    SetCounters(100, 100, 9000);
    ASSERT_EQ(BoardMoveToToolSensor(), 0);
    EXPECT_EQ(Sent(), (Strings{"SXMM0", "SYMM0", "SZMM0", "SXRP0", "SYRP0", "SZRP0", "SXLV16000", "SYLV16000",
                               "SZLV16000", "SXAP0", "SYAP0", "SZAP0", "BZ", "K", "BX", "BY", "K"}));
    Settings().WriteInt(kSectionParam, "PosCaptX", 1234);
    Settings().WriteInt(kSectionParam, "PosCaptY", 5678);
    BoardState().brushless = true;
    ASSERT_EQ(BoardMoveToToolSensor(), 0);
    const devices::BoardMachine m = emu.Machine();
    EXPECT_EQ(m.counter[0], 1234);
    EXPECT_EQ(m.counter[1], 5678);
    EXPECT_EQ(m.counter[2], 0);
    EXPECT_FALSE(m.outputs.at(16));
    // A failed leg stops the board and asks for a homing.
    emu.FaultAxis(1);
    EXPECT_EQ(BoardMoveToToolSensor(), BoardErrMotionFault);
    EXPECT_TRUE(EndsWith({"EC", "K"}));
    EXPECT_TRUE(HomingNeeded());
}

}  // namespace
}  // namespace boardtest
