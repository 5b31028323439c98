// Model identification, firmware updaters and the connection on an emulated board.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BoardFixture.h"
#include "control/core/BoardConnection.h"
#include "control/core/BoardProtocol.h"
#include "control/core/NcErrors.h"
#include "tests/platform/profile/WriteCut.h"

namespace boardtest {
namespace {

using devices::BoardEmulator;
using Strings = std::vector<std::string>;

TEST(ModelTable, EveryKeyIsIdentifiedInBothLayouts) {
    size_t count = 0;
    const ModelDefaults* table = ModelTable(count);
    ASSERT_EQ(count, 28u);
    for (size_t i = 0; i + 1 < count; ++i) {
        for (bool talvern : {false, true}) {
            const std::string reply = BoardEmulator::VersionReply(table[i].key, talvern ? 1 : 12, talvern) + "\r\n>";
            EXPECT_EQ(IdentifyModel(reply).code, table[i].code) << table[i].key;
            EXPECT_TRUE(FirmwareIsCurrent(reply));
        }
    }
    EXPECT_EQ(table[count - 1].key, nullptr);
    EXPECT_EQ(IdentifyModel(BoardEmulator::VersionReply("UNKNOWN_KEY", 12, false)).code, 2);
}

TEST(ModelTable, VersionReplyLayouts) {
    // "TALVERN" at 6, version "01" at 29, the key at 33.
    std::string talvern = "RVR\r\n TALVERN";
    talvern.resize(29, ' ');
    talvern += "01  QVA4type10b>";
    EXPECT_TRUE(FirmwareIsCurrent(talvern));
    EXPECT_EQ(IdentifyModel(talvern).code, 27);
    // Exactly 44 characters with s = 0: the key is not examined.
    std::string short44 = BoardEmulator::VersionReply("QVMtype5", 12, false).substr(0, 44);
    ASSERT_EQ(short44.size(), 44u);
    EXPECT_EQ(IdentifyModel(short44).code, 2);
    EXPECT_EQ(IdentifyModel(short44 + "5").code, 4);
    // Old firmware in the plain layout.
    EXPECT_FALSE(FirmwareIsCurrent(BoardEmulator::VersionReply("QVA2type5", 11, false)));
    EXPECT_FALSE(FirmwareIsCurrent("short"));
}

TEST(ModelTable, FirmwareUpdaterFollowsTheKey) {
    const std::pair<const char*, const char*> cases[] = {
        {"TVK1_6A", "Kpo3v1_12.exe"},     {"QVI125_CD", "Kpo3v1_12.exe"},  {"TVK1_CD", "Kpo3v1_12.exe"},
        {"QVA4type10b", "Tvk2v1_01.exe"}, {"QVA2type10", "Tvk2v1_01.exe"}, {"OSTREL4U_T1", "Tvk2v1_01.exe"},
        {"OSTREL2U_T1", "Tvk2v1_01.exe"}, {"QVMtype5", "Tvk1v1_13.exe"},   {"QVA2type5", "Tvk1v1_12.exe"},
    };
    for (const auto& [key, updater] : cases)
        EXPECT_EQ(ChooseFirmwareUpdater(BoardEmulator::VersionReply(key, 11, false) + "\r\n>"), updater) << key;
    EXPECT_EQ(ChooseFirmwareUpdater(BoardEmulator::VersionReply("TVK1_6A", 11, false).substr(0, 44)), "Tvk1v1_12.exe");
}

// The connection: the test does not bind the library's port itself.
class ConnectTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        ASSERT_EQ(BoardLibKillCom(), 0);
        emu.ClearCommands();
    }
    int Connect(int& model) {
        bool opened = false, answers = false;
        const int r = ConnectBoard(&model, &opened, &answers);
        linkOpened = opened;
        boardAnswers = answers;
        return r;
    }
    // The commands, without the position requests that reached the board in its ASCII mode.
    Strings AsciiCommands() const {
        Strings out;
        for (const std::string& c : emu.Commands())
            if (c.rfind("P", 0) != 0) out.push_back(c);
        return out;
    }
    bool linkOpened = false, boardAnswers = false;
};

TEST_F(ConnectTest, ProbingFindsTheBoardWritesTheModelAndLeavesItReset) {
    Settings().WriteInt(kSectionCom, "PortCom", 0);
    MapPort(1, (dir_ / "absent").string());
    MapPort(2, emu.DevicePath());
    emu.EditMachine([](devices::BoardMachine& m) { m.modelKey = "QVL1000_Z300"; });
    int model = 0;
    ASSERT_EQ(Connect(model), 0);
    EXPECT_TRUE(linkOpened);
    EXPECT_TRUE(boardAnswers);
    EXPECT_EQ(model, 15);
    EXPECT_EQ(Settings().GetInt(kSectionCom, "PortCom", 0), 2);
    EXPECT_EQ(Settings().GetString(kSectionParam, "Accmax", ""), "200000");
    EXPECT_EQ(Settings().GetInt(kSectionParam, "ReducNanoY", 0), 3000000);
    EXPECT_EQ(Settings().GetString(kSectionSettings, "Version", ""), "Nano");
    // Brushless model without a stored homing state: homing needed, motors reset, drives off.
    EXPECT_EQ(Settings().GetInt(kSectionParam, "PomNecessaire", 0), 1);
    EXPECT_EQ(AsciiCommands(), (Strings{"RDS", "RVR", "SLO7", "SLO8", "K", "SMO0", "SMO1", "SLO16", "SLO1"}));
    // The record is loaded: 3000000 × 2048 × 0.001 / 5000 steps per millimetre on Y.
    EXPECT_FLOAT_EQ(BoardState().stepsPerMm[1], 1228.8f);
    EXPECT_FLOAT_EQ(BoardState().travel[2], 300 * 409.6f);
    EXPECT_EQ(BoardState().jogSpeedText[2], "40960");
}

// The port the board was found on, not stored (a full disk): the board is driven on it all the
// same, and the port is told to the start so that it can say so; the next search stores it.
TEST_F(ConnectTest, FoundPortNotStoredIsReportedAndStoredAtTheNextSearch) {
    Settings().WriteInt(kSectionCom, "PortCom", 0);
    MapPort(1, (dir_ / "absent").string());
    MapPort(2, emu.DevicePath());
    emu.EditMachine([](devices::BoardMachine& m) { m.modelKey = "QVL1000_Z300"; });
    int model = 15;   // the model already stored: the port is the search's only write
    {
        zephan_test_support::SettingsWriteCut writes(0);
        ASSERT_EQ(Connect(model), 0);
    }
    EXPECT_TRUE(boardAnswers);
    EXPECT_EQ(BoardFoundPortNotStored(), 2);
    EXPECT_EQ(Settings().GetInt(kSectionCom, "PortCom", -1), 0);
    ASSERT_EQ(Connect(model), 0);
    EXPECT_EQ(BoardFoundPortNotStored(), 0);
    EXPECT_EQ(Settings().GetInt(kSectionCom, "PortCom", -1), 2);
}

// Without a stored port the search goes COM1, COM2, COM3 and keeps the first that answers; a
// stored port is the only one tried.
TEST_F(ConnectTest, SearchOrderWithAndWithoutAStoredPort) {
    const struct {
        int stored;
        std::vector<int> ports;
    } cases[] = {{0, {1, 2, 3}}, {2, {2}}, {7, {7}}};
    for (const auto& c : cases) {
        Settings().WriteInt(kSectionCom, "PortCom", c.stored);
        EXPECT_EQ(BoardSearchPorts(), c.ports) << "stored port " << c.stored;
    }
    Settings().WriteInt(kSectionCom, "PortCom", 0);
    for (int n : {1, 2, 3}) MapPort(n, emu.DevicePath());
    int model = 0;
    ASSERT_EQ(Connect(model), 0);
    EXPECT_EQ(Settings().GetInt(kSectionCom, "PortCom", 0), 1);
}

TEST_F(ConnectTest, KnownModelKeepsItsSettingsButStillGetsItsCommand) {
    emu.EditMachine([](devices::BoardMachine& m) { m.modelKey = "TVK1_6A"; });
    Settings().WriteString(kSectionParam, "Vmax", "1234");
    int model = 5;
    ASSERT_EQ(Connect(model), 0);
    EXPECT_EQ(model, 5);
    EXPECT_EQ(Settings().GetString(kSectionParam, "Vmax", ""), "1234");
    EXPECT_FALSE(Settings().HasValue(kSectionSettings, "Version"));
    const Strings sent = emu.Commands();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "SEMFF"), sent.end());
    // A restore request writes the defaults once.
    Settings().WriteInt(kSectionParam, "RetablirParam", 1);
    ASSERT_EQ(Connect(model), 0);
    EXPECT_EQ(Settings().GetString(kSectionParam, "Vmax", ""), "3000");
    EXPECT_EQ(Settings().GetInt(kSectionParam, "RetablirParam", 1), 0);
}

// A restore of the factory values killed after any number of its settings writes: the user's
// values are found whole with the request still pending, or the model's whole with the request
// done, and the next connection always ends with the model's values.
TEST_F(ConnectTest, FactoryRestoreCutAfterAnyWriteIsCompletedAtTheNextStart) {
    emu.EditMachine([](devices::BoardMachine& m) { m.modelKey = "QVA4type10b"; });
    const ModelDefaults& row = IdentifyModel(BoardEmulator::VersionReply("QVA4type10b", 12, false));
    ASSERT_EQ(row.code, 27);
    struct Group {
        std::string vmax;
        int course0, reducNanoX, vitStartStop, request;
        bool operator==(const Group&) const = default;
    };
    auto read = [] {
        const platform::Profile p = Settings();
        return Group{p.GetString(kSectionParam, "Vmax", ""), p.GetInt(kSectionParam, "Course0", -1),
                     p.GetInt(kSectionParam, "ReducNanoX", -1), p.GetInt(kSectionParam, "VitStartStop", -1),
                     p.GetInt(kSectionParam, "RetablirParam", -1)};
    };
    const Group user{"1234", 999, 2000000, 77, 1};
    const Group factory{std::to_string(row.vmax), row.course0, row.reducNanoX, row.vitStartStop, 0};
    bool cut = true;
    for (int allowed = 0; cut && allowed < 40; ++allowed) {
        SCOPED_TRACE(allowed);
        ASSERT_TRUE(Settings().Write(platform::Profile::Batch()
                                         .String(kSectionParam, "Vmax", user.vmax)
                                         .Int(kSectionParam, "Course0", user.course0)
                                         .Int(kSectionParam, "ReducNanoX", user.reducNanoX)
                                         .Int(kSectionParam, "VitStartStop", user.vitStartStop)
                                         .Int(kSectionParam, "RetablirParam", 1)));
        int model = row.code;
        {
            zephan_test_support::SettingsWriteCut writes(allowed);
            Connect(model);
            cut = writes.Cut();
        }
        const Group left = read();
        EXPECT_TRUE(left == user || left == factory) << left.vmax << " " << left.course0 << " " << left.request;
        int next = row.code;   // the model the caller had stored
        ASSERT_EQ(Connect(next), 0);
        EXPECT_TRUE(read() == factory);
    }
    EXPECT_FALSE(cut);
}

// A board of another model than the one installed, connected while the settings take only the
// first `allowed` writes (a full disk, or the program killed there): the connection fails
// rather than drive the board with the former model's values, the caller's model stays the
// former one, and the settings hold the former model whole or the new one whole, never the new
// model's code with the former reductions. The next connection from what was stored ends with
// the new model whole.
TEST_F(ConnectTest, NewModelCutAfterAnyWriteStaysNewUntilItsValuesAreStored) {
    emu.EditMachine([](devices::BoardMachine& m) { m.modelKey = "QVL1000_Z300"; });
    const ModelDefaults& row = IdentifyModel(BoardEmulator::VersionReply("QVL1000_Z300", 12, false));
    ASSERT_EQ(row.code, 15);
    struct Group {
        int model;
        std::string vmax;
        int course0, reducNanoX;
        bool operator==(const Group&) const = default;
    };
    auto read = [] {
        const platform::Profile p = Settings();
        return Group{p.GetInt(kSectionMachine, "ModeleInstalle", -1), p.GetString(kSectionParam, "Vmax", ""),
                     p.GetInt(kSectionParam, "Course0", -1), p.GetInt(kSectionParam, "ReducNanoX", -1)};
    };
    const Group former{5, "1234", 999, 1234567};
    const Group fresh{row.code, std::to_string(row.vmax), row.course0, row.reducNanoX};
    bool cut = true;
    for (int allowed = 0; cut && allowed < 40; ++allowed) {
        SCOPED_TRACE(allowed);
        ASSERT_TRUE(Settings().Write(platform::Profile::Batch()
                                         .Int(kSectionMachine, "ModeleInstalle", former.model)
                                         .String(kSectionParam, "Vmax", former.vmax)
                                         .Int(kSectionParam, "Course0", former.course0)
                                         .Int(kSectionParam, "ReducNanoX", former.reducNanoX)));
        int model = former.model;
        int result = 0;
        {
            zephan_test_support::SettingsWriteCut writes(allowed);
            result = Connect(model);
            cut = writes.Cut();
        }
        const Group left = read();
        EXPECT_TRUE(left == former || left == fresh) << left.model << " " << left.vmax << " " << left.reducNanoX;
        if (left == former) {
            EXPECT_EQ(result, BoardErrModelNotStored);
            EXPECT_EQ(model, former.model);
        }
        int next = read().model;   // the model the caller finds stored at the next start
        ASSERT_EQ(Connect(next), 0);
        EXPECT_EQ(next, row.code);
        EXPECT_TRUE(read() == fresh);
    }
    EXPECT_FALSE(cut);
}

TEST_F(ConnectTest, BrushlessReferencesDecideTheHomingFlagAndAFailedQueryNeverClearsIt) {
    emu.EditMachine([](devices::BoardMachine& m) { m.modelKey = "QVMtype5"; });
    int model = 4;  // brushless model already installed
    Settings().WriteInt(kSectionParam, "Brushless", 1);
    struct Case {
        const char* name;
        bool yInitialised;
        bool silentY;
        int result;
        int pom;
    };
    const Case cases[] = {
        {"all referenced", true, false, 0, 0},
        {"Y lost its reference", false, false, 0, 1},
        {"Y question unanswered", true, true, 315, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings().WriteInt(kSectionParam, "PomNecessaire", 0);
        emu.EditMachine([&](devices::BoardMachine& m) { m.initialised[1] = c.yInitialised; });
        emu.SetSilent("RYIN", c.silentY);
        EXPECT_EQ(Connect(model), c.result);
        EXPECT_EQ(Settings().GetInt(kSectionParam, "PomNecessaire", -1), c.pom);
    }
}

TEST_F(ConnectTest, FailuresAreReportedAndAskForAHoming) {
    struct Case {
        const char* name;
        std::function<void(BoardEmulator&)> fault;
        int result;
        bool answers;
    };
    const Case cases[] = {
        {"no status", [](BoardEmulator& e) { e.SetSilent("RDS", true); }, 315, false},
        {"short version", [](BoardEmulator& e) { e.SetReply("RVR", "V12"); }, BoardErrBadReply, false},
        {"refused version", [](BoardEmulator& e) { e.SetReply("RVR", "Error"); }, BoardErrRefused, false},
        {"final command refused", [](BoardEmulator& e) { e.SetReply("SLO8", "Error"); }, BoardErrRefused, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardEmulator e;
        ASSERT_TRUE(e.Start());
        MapPort(kPort, e.DevicePath());
        c.fault(e);
        Settings().WriteInt(kSectionParam, "PomNecessaire", 0);
        int model = 27;
        EXPECT_EQ(Connect(model), c.result);
        EXPECT_EQ(boardAnswers, c.answers);
        EXPECT_EQ(Settings().GetInt(kSectionParam, "PomNecessaire", 0), 1);
        // The record is loaded even so.
        EXPECT_FLOAT_EQ(BoardState().stepsPerMm[0], 320.0f);
        BoardLibKillCom();
        e.Stop();
    }
}

// On a slow line the board's answer to the probe's ended line comes after the immediate request's
// own quarter second: it must be read away, not taken for the status reply that follows.
TEST_F(ConnectTest, ProbeAnsweredLateIsNotTakenForTheStatus) {
    emu.SetLineBaud(300);  // "Error\r\n>" takes about 0.3 s after the carriage return
    ASSERT_EQ(BoardLibSetTimeOutFactor(300), 0);  // the status reply itself takes about 0.9 s
    int model = 27;
    EXPECT_EQ(Connect(model), 0);
    EXPECT_TRUE(boardAnswers);
    EXPECT_EQ(AsciiCommands(), (Strings{"RDS", "RVR", "SLO7", "SLO8", "K", "SMO0", "SMO1", "SLO1"}));
    ASSERT_EQ(BoardLibSetTimeOutFactor(100), 0);
}

TEST_F(ConnectTest, BoardLeftInStreamingModeIsTakenOutBeforeTheVersion) {
    emu.EditMachine([](devices::BoardMachine& m) { m.streaming = true; });
    int model = 27;
    ASSERT_EQ(Connect(model), 0);
    const Strings frames = emu.Frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0][0], 'P');
    EXPECT_EQ(frames[1][0], 'K');
    EXPECT_EQ(frames[2][0], 'E');
    EXPECT_FALSE(emu.Machine().streaming);
    EXPECT_EQ(emu.Commands().front(), "RDS");
}

TEST_F(ConnectTest, OldFirmwareRunsTheUpdaterFromTheProgramFolderThenConnects) {
    Settings().WriteInt(kSectionCom, "PortCom", 12);
    MapPort(12, emu.DevicePath());
    emu.EditMachine([](devices::BoardMachine& m) {
        m.modelKey = "QVMtype5";
        m.firmware = 11;
    });
    std::vector<std::string> argv;
    BoardApp().programFolder = "/opt/rastor/bin";
    BoardApp().runProgram = [&](const std::vector<std::string>& a) {
        argv = a;
        emu.EditMachine([](devices::BoardMachine& m) { m.firmware = 13; });
        return 0;
    };
    int model = 4;
    ASSERT_EQ(Connect(model), 0);
    EXPECT_EQ(argv, (Strings{"/opt/rastor/bin/Tvk1v1_13.exe", "COM12"}));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], kUpdateNotice);
    EXPECT_EQ(messages[1], kUpdateRestart);
    // An updater that cannot start is reported, not retried for ever.
    emu.EditMachine([](devices::BoardMachine& m) { m.firmware = 11; });
    BoardApp().runProgram = [](const std::vector<std::string>&) { return -1; };
    EXPECT_EQ(Connect(model), 311);
}

}  // namespace
}  // namespace boardtest

namespace boardtest {
namespace {

TEST_F(ConnectTest, ToolChangerConeMustReportLockedWithinFifteenReads) {
    Settings().WriteInt(kSectionToolChanger, "Actif", 1);
    Settings().WriteInt(kSectionMachine, "ModeleBroche", 1);
    Settings().WriteInt(kSectionToolChanger, "SorChangeurFerme", 5);
    Settings().WriteInt(kSectionToolChanger, "EntChangBloque", 3);
    Settings().WriteInt(kSectionParam, "RegulBroche", 1);
    struct Case {
        const char* name;
        int setOnRead;   // 0: never
        int readError;   // returned by every read when not 0
        int result;
    };
    const Case cases[] = {
        {"locked on the 15th read", 15, 0, 0},
        {"never locked", 0, 0, 135},
        {"input unreadable", 0, 284, 284},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0, output = -1, spindle = 0;
        BoardLayers().setOutput = [&](int n, bool on) {
            output = on ? n : -n;
            return 0;
        };
        BoardLayers().readInput = [&](int n, int32_t* value) {
            EXPECT_EQ(n, 3);
            ++reads;
            *value = c.setOnRead && reads >= c.setOnRead ? 8 : 0;
            return c.readError;
        };
        BoardLayers().setSpindleSpeed = [&](int rpm) {
            spindle = rpm;
            return 0;
        };
        Settings().WriteInt(kSectionParam, "PomNecessaire", 0);
        int model = 27;
        EXPECT_EQ(Connect(model), c.result);
        EXPECT_EQ(output, 5);
        EXPECT_EQ(reads, c.readError ? 1 : c.setOnRead ? c.setOnRead : 15);
        EXPECT_EQ(spindle, c.result == 0 ? 2000 : 0);
        EXPECT_EQ(BoardApp().spindleModel, 1);
        EXPECT_EQ(Settings().GetInt(kSectionParam, "PomNecessaire", 0), 1);
    }
    // Without the position layer the cone cannot be checked: never taken for locked.
    BoardLayers() = BoardLayerHooks{};
    int model = 27;
    EXPECT_EQ(Connect(model), control::NcErrNotImplemented);
}

}  // namespace
}  // namespace boardtest
