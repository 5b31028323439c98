// The dashboard on the emulated newer board (pseudo-terminal): speeds from the settings, a
// held jog key, an increment at the travel end, the part origin validated or dropped.
#include "tests/control/core/board/MachineFixture.h"

#include <QAbstractButton>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/RastorStrings.h"
#include "control/app/TableauBord.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PushControls.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Testing.h"
#include "tests/platform/profile/WriteCut.h"

namespace rastor {
namespace {

std::string Fixed(float v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(v));
    return text;
}

class DashboardBoard : public boardtest::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        ui::testing::EnsureApplication();
        ASSERT_TRUE(RegisterRastorStrings());
        StartFlags& f = Flags();
        f.noMachine = f.measureAfterToolChange = false;
        f.boardConnected = f.newerBoardModel = true;
        Jog() = JogState{};
        SetManualMachine(nullptr);
        TableauBord().m_jogMode = 0;
        // Machine at X 100, Y 50, Z 80 mm; validated part origin X 20, Y 10, Z 30.
        SetCounters(Counter(0, 100), Counter(1, 50), Counter(2, 80));
        control::board::BoardStateRecord& s = control::board::BoardState();
        const float origin[3] = {20, 10, 30};
        for (int a = 0; a < 3; ++a)
            s.validatedOrigin[a] = s.newOrigin[a] = origin[a] * kSpm;
    }
    void TearDown() override
    {
        if (TableauBord().IsOpen())
            TableauBord().OnCancel();
        TableauBord().DestroyWindow();
        Flags().boardConnected = Flags().newerBoardModel = false;
        MachineTest::TearDown();
    }
    float MachineMm(int axis) const
    {
        const int32_t c = emu.Machine().counter[axis];
        return axis == 0 ? c / kSpm : kTravelMm[axis] - c / kSpm;
    }
    size_t CountSent(const std::string& prefix) const
    {
        const auto sent = Sent();
        return std::count_if(sent.begin(), sent.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }
};

TEST_F(DashboardBoard, OpeningTakesTheSpeedsAndOriginsOfTheBoard)
{
    boardtest::Settings().WriteString(control::board::kSectionParam, "Vmax", "3000");
    boardtest::Settings().WriteString(control::board::kSectionParam, "VmaxZ", "1200");
    CTableauBord& d = TableauBord();
    ASSERT_TRUE(d.Create());
    ASSERT_TRUE(d.IsOpen());
    EXPECT_EQ(Jog().speedMaxXY, 3000);
    EXPECT_EQ(Jog().speedXY, 1500);
    EXPECT_EQ(Jog().speedZ, 600);
    EXPECT_FLOAT_EQ(d.m_originX, 20);
    EXPECT_NEAR(d.m_spindleX, 100, 0.01);
    EXPECT_NEAR(Jog().position[0], 80, 0.01);
    EXPECT_FLOAT_EQ(Jog().limitMax[0], 280);
}

TEST_F(DashboardBoard, HeldArrowKeyStartsOneJogAndStopsIt)
{
    CTableauBord& d = TableauBord();
    ASSERT_TRUE(d.Create());
    emu.ClearCommands();
    d.PressJogKey(ui::VK_RIGHT);
    d.PressJogKey(ui::VK_RIGHT);
    control::board::BoardSleep(3000);   // scaled: a few milliseconds of motion
    d.PressJogKey(ui::VK_RIGHT);
    d.ReleaseJogKey(ui::VK_RIGHT);
    EXPECT_FALSE(Jog().running);
    EXPECT_EQ(CountSent("BX"), 1u);
    EXPECT_EQ(CountSent("EC"), 1u);
    EXPECT_GT(MachineMm(0), 100.0f);
    EXPECT_NEAR(d.m_spindleX, MachineMm(0), 0.01);
    EXPECT_NEAR(MachineMm(1), 50, 0.01);
}

TEST_F(DashboardBoard, IncrementAtTheTravelEndLeavesTheBoardAtTheClamp)
{
    SetCounters(Counter(0, 300), Counter(1, 50), Counter(2, 80));
    CTableauBord& d = TableauBord();
    d.m_jogMode = 3;
    ASSERT_TRUE(d.Create());
    ui::testing::Script script;
    ui::testing::PressButton(d.GetDlgItem(IDC_JOG_XP));
    ui::testing::ReleaseButton(d.GetDlgItem(IDC_JOG_XP));
    EXPECT_TRUE(script.Messages().empty()) << script.Report();
    EXPECT_NEAR(MachineMm(0), 300, 0.01);
    ui::testing::PressButton(d.GetDlgItem(IDC_JOG_XM));
    ui::testing::ReleaseButton(d.GetDlgItem(IDC_JOG_XM));
    EXPECT_NEAR(MachineMm(0), 299.9, 0.01);
}

// Another button's readiness check homes the machine (the spindle switch, the measurement
// that stops after the homing, a parking refused after it): the next "1 mm" press on Z- moves
// Z by 1 mm from where the homing left it.
TEST_F(DashboardBoard, IncrementAfterAHomingByAnotherButtonStartsFromTheHomedPosition)
{
    struct Case {
        const char* name;
        unsigned id;
        std::vector<int> answers;   // the homing question, then the button's own question
    };
    const Case cases[] = {
        {"spindle switch", IDC_SPINDLE_ON, {ui::IDOK}},
        {"tool measurement", IDC_SENSOR_MEASURE, {ui::IDOK}},
        {"parking refused", IDC_PARK_CLEARANCE, {ui::IDOK, ui::IDCANCEL}},
    };
    Flags().measureAfterToolChange = true;   // the sensor's buttons are there
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetCounters(Counter(0, 100), Counter(1, 50), Counter(2, 80));
        boardtest::Settings().WriteInt(control::board::kSectionParam, "PomNecessaire", 1);
        CTableauBord& d = TableauBord();
        d.m_jogMode = 2;
        ASSERT_TRUE(d.Create());
        {
            ui::testing::Script script;
            script.OnMessageBox().Expect("Attention Prise d'Origine Machine").Answer(c.answers[0]);
            for (size_t i = 1; i < c.answers.size(); ++i)
                script.OnMessageBox().Answer(c.answers[i]);
            if (c.id == IDC_SPINDLE_ON) {
                qobject_cast<QAbstractButton*>(d.GetDlgItem(c.id).Widget())->click();
            } else {
                ui::testing::PressButton(d.GetDlgItem(c.id));
                ui::testing::ReleaseButton(d.GetDlgItem(c.id));
            }
            EXPECT_TRUE(script.Done()) << script.Report();
        }
        ASSERT_FALSE(HomingNeeded());
        const float homedZ = MachineMm(2);
        ASSERT_GT(std::fabs(homedZ - 80.0f), 1.0f);
        ui::testing::Script none;
        ui::testing::PressButton(d.GetDlgItem(IDC_JOG_ZM));
        ui::testing::ReleaseButton(d.GetDlgItem(IDC_JOG_ZM));
        EXPECT_TRUE(none.Messages().empty()) << none.Report();
        EXPECT_NEAR(MachineMm(2), homedZ - 1.0f, 0.01);
        if (d.IsOpen())
            d.OnCancel();
        d.DestroyWindow();
    }
}

TEST_F(DashboardBoard, WatchReadsTheDoorFromThePowerInput)
{
    CTableauBord& d = TableauBord();
    ASSERT_TRUE(d.Create());
    d.OnTimer(2);
    EXPECT_EQ(d.DoorText(), "");
    // The board's door is its power input (input 9): open, the text shows and the machine
    // has to be homed again before it moves.
    emu.EditMachine([](devices::BoardMachine& m) { m.inputs |= 1u << 9; });
    emu.ClearCommands();
    d.OnTimer(2);
    EXPECT_EQ(d.DoorText(), "PORTE OUVERTE");
    EXPECT_FALSE(Sent().empty());
    EXPECT_TRUE(HomingNeeded());
    EXPECT_TRUE(d.WatchArmed());
    emu.EditMachine([](devices::BoardMachine& m) { m.inputs &= ~(1u << 9); });
    d.OnTimer(2);
    EXPECT_EQ(d.DoorText(), "");
    EXPECT_TRUE(Jog().doorHold);
    // Closing asks for the homing the open door made necessary; refused, nothing is ended.
    ui::testing::Script closing;
    closing.OnMessageBox().Expect("Attention Prise d'Origine Machine").Answer(ui::IDCANCEL);
    closing.OnMessageBox();
    d.OnCancel();
    EXPECT_TRUE(closing.Done()) << closing.Report();
}

TEST_F(DashboardBoard, DoorThatCannotBeReadStopsTheWatchAndIsNotTakenForClosed)
{
    CTableauBord& d = TableauBord();
    ASSERT_TRUE(d.Create());
    emu.SetStalled(true);
    {
        ui::testing::Script script;
        script.OnMessageBox().Answer(ui::IDOK);
        script.OnMessageBox().Answer(ui::IDOK);
        d.OnTimer(2);
        EXPECT_FALSE(d.WatchArmed());
        ASSERT_FALSE(script.Messages().empty()) << script.Report();
        EXPECT_EQ(script.Messages().back().text, "L'interrogation porte est desactivée");
    }
    emu.SetStalled(false);
}

TEST_F(DashboardBoard, PopXThenValidateChangesTheOriginCancelDropsIt)
{
    for (const bool validate : {false, true}) {
        ui::testing::Script script;
        script.OnDialog(IDD_DASHBOARD).Click(IDC_POP_X).Press(validate ? ui::IDOK : ui::IDCANCEL);
        EXPECT_EQ(TableauBord().DoModal(), validate ? ui::IDOK : ui::IDCANCEL);
        EXPECT_TRUE(script.Done()) << script.Report();
        std::lock_guard<std::recursive_mutex> g(control::board::BoardLock());
        EXPECT_NEAR(control::board::BoardState().validatedOrigin[0] / kSpm, validate ? 100 : 20, 0.01) << validate;
    }
}

// "Valider l'origine piece et retour parking" on a full disk: told, naming the settings file and
// the origin not stored; the settings keep the former origin of all three axes, the session
// machines at the one validated, and the next start reads the former one whole.
TEST_F(DashboardBoard, AValidatedOriginTheSettingsDoNotTakeIsToldAndNeverMixed)
{
    namespace board = control::board;
    ASSERT_TRUE(boardtest::Settings().Write(platform::Profile::Batch()
                                                .String(board::kSectionParam, "OriginePieceAxe0", Fixed(20 * kSpm))
                                                .String(board::kSectionParam, "OriginePieceAxe1", Fixed(10 * kSpm))
                                                .String(board::kSectionParam, "OriginePieceAxe2", Fixed(30 * kSpm))));
    messages.clear();
    {
        zephan_test_support::SettingsWriteCut full(0);
        ui::testing::Script script;
        script.OnDialog(IDD_DASHBOARD).Click(IDC_POP_X).Press(ui::IDOK);
        EXPECT_EQ(TableauBord().DoModal(), ui::IDOK);
        EXPECT_TRUE(script.Done()) << script.Report();
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Problème d'écriture sur le fichier " + boardtest::Settings().FilePath()),
              std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("L'origine pièce validée n'y est pas enregistrée"), std::string::npos) << messages[0];
    EXPECT_EQ(boardtest::Settings().GetString(board::kSectionParam, "OriginePieceAxe0", ""), Fixed(20 * kSpm));
    EXPECT_EQ(boardtest::Settings().GetString(board::kSectionParam, "OriginePieceAxe2", ""), Fixed(30 * kSpm));
    {
        std::lock_guard<std::recursive_mutex> g(board::BoardLock());
        EXPECT_NEAR(board::BoardState().validatedOrigin[0] / kSpm, 100, 0.01);
    }
}

// "Mesure outil" away from the sensor's known place, answered "the sensor is here", killed after
// any number of its settings writes: the sensor's place and the trigger height are found both of
// the former series or both of the new one.
TEST_F(DashboardBoard, SensorTaughtAndCutAfterAnyWriteKeepsItsSeriesWhole)
{
    using control::board::kSectionParam;
    struct Series {
        std::string height;
        int x, y;
        bool operator==(const Series&) const = default;
    };
    auto stored = [] {
        const platform::Profile p = boardtest::Settings();
        return Series{p.GetString(kSectionParam, "PositionOutil", ""), p.GetInt(kSectionParam, "PosCaptX", -1),
                      p.GetInt(kSectionParam, "PosCaptY", -1)};
    };
    const Series former{"62.5", Counter(0, 200), Counter(1, 150)};
    const Series taught{"62.500000", Counter(0, 100), Counter(1, 50)};
    emu.EditMachine([](devices::BoardMachine& m) { m.probeTrigger = 20000; });   // 62.5 mm down
    Flags().measureAfterToolChange = true;
    bool cut = true;
    for (int allowed = 0; cut && allowed < 20; ++allowed) {
        SCOPED_TRACE(allowed);
        SetCounters(Counter(0, 100), Counter(1, 50), Counter(2, 80));
        ASSERT_TRUE(boardtest::Settings().Write(platform::Profile::Batch()
                                                    .String(kSectionParam, "PositionOutil", former.height)
                                                    .Int(kSectionParam, "PosCaptX", former.x)
                                                    .Int(kSectionParam, "PosCaptY", former.y)
                                                    .Int(kSectionParam, "PomNecessaire", 0)));
        {
            zephan_test_support::SettingsWriteCut writes(allowed);
            ui::testing::Script script;
            script.OnDialog(IDD_DASHBOARD).Click(IDC_SENSOR_MEASURE).Press(ui::IDCANCEL);
            script.OnMessageBox().Expect(LoadStringById(588)).Answer(ui::IDOK);
            script.OnMessageBox().Expect(LoadStringById(508)).Answer(ui::IDYES);
            TableauBord().DoModal();
            EXPECT_TRUE(script.Done()) << script.Report();
            cut = writes.Cut();
        }
        control::board::DropHeldBoardValues();   // killed there: only what was stored remains
        const Series left = stored();
        EXPECT_TRUE(left == former || left == taught) << left.height << " " << left.x << " " << left.y;
        if (!cut)
            EXPECT_TRUE(left == taught) << left.height;
        TableauBord().DestroyWindow();
    }
    EXPECT_FALSE(cut);
}

}  // namespace
}  // namespace rastor
