// The dashboard on the emulated framed-ASCII controller (pseudo-terminal), through the
// controller library: jog keys, an increment at the travel end, the part origin.
#include "tests/control/core/Kirv_Pilot/ExecFixture.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "control/app/Globals.h"
#include "control/app/RastorStrings.h"
#include "control/app/SimulationKit.h"
#include "control/app/TableauBord.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PushControls.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Testing.h"
#include "tests/platform/ui/PumpUntil.h"

namespace rastor {
namespace {

// Opens the dashboard on the emulated controller and compares two sides: the values the window
// holds, and what the controller has received or where it stands, read through EmuMm, its recorded
// texts and Nc(). SetUp connects and homes before each test; the test then either creates the
// window and calls its handlers directly, or lets a Script play the operator inside DoModal.
// TableauBord(), Jog() and Flags() are shared by the tests, so SetUp clears what an earlier one
// left there. Nc() is read and written under NcApiLock.
class DashboardFramed : public kexectest::ExecMachine {
protected:
    void SetUp() override
    {
        ExecMachine::SetUp();
        ui::testing::EnsureApplication();
        ASSERT_TRUE(RegisterRastorStrings());
        StartFlags& f = Flags();
        f.noMachine = f.boardConnected = f.newerBoardModel = f.measureAfterToolChange = false;
        Jog() = JogState{};
        SetManualMachine(nullptr);
        // The increment test leaves 3 here on the shared dashboard, whereas the held-key test
        // needs a jog that runs until the release.
        TableauBord().m_jogMode = 0;
        ConnectAndHome();
    }
    void TearDown() override
    {
        // A test that stops at a failed ASSERT leaves the window open; it is cancelled and
        // destroyed before the base fixture goes down.
        if (TableauBord().IsOpen())
            TableauBord().OnCancel();
        TableauBord().DestroyWindow();
        ExecMachine::TearDown();
    }
    static void Wait(int ms)
    {
        // Sleeping for the whole time would keep the window's timers from running, so events are
        // processed between 5 ms naps until the deadline.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            ui::testing::ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

TEST_F(DashboardFramed, OpeningTakesTheLibrarysTravelSpeedAndOrigin)
{
    // X travel 300 mm, largest feed 6000 mm/min: 12 x 300 = 3600.
    CTableauBord& d = TableauBord();
    ASSERT_TRUE(d.Create());
    ASSERT_TRUE(d.IsOpen());
    EXPECT_EQ(Jog().speedMaxXY, 3600);
    // The starting speed is half the largest: 3600 / 2 = 1800, and the controller library gets the
    // same feed.
    EXPECT_EQ(Jog().speedXY, 1800);
    EXPECT_EQ(control::pilot::ManualJogFeeds().xy, 1800.0f);
    EXPECT_FLOAT_EQ(d.m_originX, 50);
    // The jog limits count from the part origin: 0 - 50 = -50 and 300 - 50 = 250.
    EXPECT_FLOAT_EQ(Jog().limitMin[0], -50);
    EXPECT_FLOAT_EQ(Jog().limitMax[0], 250);
    EXPECT_NEAR(d.m_spindleX, EmuMm('X'), 1e-3);
    EXPECT_NEAR(d.m_spindleZ, EmuMm('Z'), 1e-3);
}

TEST_F(DashboardFramed, LargestSpeedIsTwelveTimesTheTravelAtMostTheFeed)
{
    // With 200 mm of travel, 12 x 200 = 2400 stays under a feed of 3000 but is cut to 2000 by a
    // feed of 2000; 300 mm gives 3600, under 6000.
    const struct {
        float travel, maxFeed;
        int speed;
    } cases[] = {{200, 3000, 2400}, {200, 2000, 2000}, {300, 6000, 3600}};
    for (const auto& c : cases) {
        {
            std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
            control::pilot::Nc().cfg.machine.axes[0].upperLimit = c.travel;
            control::pilot::Nc().MaxFeed = c.maxFeed;
        }
        CTableauBord& d = TableauBord();
        ASSERT_TRUE(d.Create());
        EXPECT_EQ(Jog().speedMaxXY, c.speed);
        EXPECT_EQ(Jog().speedXY, c.speed / 2);
        EXPECT_EQ(control::pilot::ManualJogFeeds().xy, static_cast<float>(c.speed / 2));
        EXPECT_FLOAT_EQ(Jog().limitMax[0], c.travel - 50);
        // The next row needs a fresh opening, since the speeds and limits are checked as Create
        // sets them.
        d.OnCancel();
        d.DestroyWindow();
    }
}

// The hand-wheel window hands the controller the selector's axis at its first poll, and OK
// takes the controller out of hand-wheel control.
TEST_F(DashboardFramed, HandwheelWindowSendsTheSelectionThenEnds)
{
    CManivelle w;
    ASSERT_TRUE(w.Create());
    // Counts the texts that begin with "PDC11,". The list is copied first, so that begin and end
    // belong to the same vector.
    auto selection = [this] {
        const auto texts = emu.Machine().handwheelTexts;
        return std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind("PDC11,", 0) == 0; });
    };
    zephan_test_support::PumpUntil([&] { return selection() != 0; });
    EXPECT_EQ(selection(), 1);   // X selected: sent once
    const auto texts = emu.Machine().handwheelTexts;
    // PumpUntil returned at the first selection, so a repeated one could only show up later: this
    // leaves time for it.
    Wait(50);
    EXPECT_EQ(emu.Machine().handwheelTexts.size(), texts.size());   // unchanged selection: nothing sent
    // In place before OnOK, so that an error box raised while leaving hand-wheel control is
    // recorded.
    ui::testing::Script script;
    w.OnOK();
    EXPECT_TRUE(script.Messages().empty()) << script.Report();
    EXPECT_FALSE(w.Polling());
    w.DestroyWindow();
}

TEST_F(DashboardFramed, HeldArrowKeyMovesThenStops)
{
    CTableauBord& d = TableauBord();
    ASSERT_TRUE(d.Create());
    const double start = EmuMm('X'), startY = EmuMm('Y');
    // The key repeats while it is held: one press starts, the repeats change nothing.
    d.PressJogKey(ui::VK_RIGHT);
    d.PressJogKey(ui::VK_RIGHT);
    Wait(150);
    d.PressJogKey(ui::VK_RIGHT);
    Wait(100);
    d.ReleaseJogKey(ui::VK_RIGHT);
    EXPECT_FALSE(Jog().running);
    const double stopped = EmuMm('X');
    EXPECT_GT(stopped, start);
    // A motion still under way after the release would carry X further during this wait.
    Wait(150);
    EXPECT_NEAR(EmuMm('X'), stopped, 1e-3);
    // The display shows the real position after the release.
    EXPECT_NEAR(d.m_spindleX, stopped, 0.02);
    EXPECT_NEAR(EmuMm('Y'), startY, 1e-3);
}

TEST_F(DashboardFramed, IncrementAtTheTravelEndLeavesTheMachineAtTheClamp)
{
    control::pilot::ManualJogFeeds().xy = 3000;
    ASSERT_EQ(Repeat([] {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        return control::pilot::NcEnterDirectMode();
    }), 0);
    // The target counts from the part origin: 250 + 50 puts X at 300 on the machine, the end of
    // its travel.
    ASSERT_EQ(Repeat([] { return control::pilot::NcApiMoveTo(-1, -1, control::pilot::AxX, 250, 0, 0, true); }), 0);
    ASSERT_NEAR(EmuMm('X'), 300, 1e-3);
    CTableauBord& d = TableauBord();
    d.m_jogMode = 3;   // "0.1 mm"
    ASSERT_TRUE(d.Create());
    ui::testing::Script script;
    // One more step would ask for 300.1, past the travel end: X must stay at 300 and no message
    // may appear.
    ui::testing::PressButton(d.GetDlgItem(IDC_JOG_XP));
    ui::testing::ReleaseButton(d.GetDlgItem(IDC_JOG_XP));
    EXPECT_TRUE(script.Messages().empty()) << script.Report();
    EXPECT_NEAR(EmuMm('X'), 300, 1e-3);
    // The jog position counts from the origin: 300 - 50 = 250.
    EXPECT_FLOAT_EQ(Jog().position[0], 250);
    // A step back shows that the clamped step was not counted: 300 - 0.1 = 299.9, where a
    // remembered 300.1 would end at 300.
    ui::testing::PressButton(d.GetDlgItem(IDC_JOG_XM));
    ui::testing::ReleaseButton(d.GetDlgItem(IDC_JOG_XM));
    EXPECT_NEAR(EmuMm('X'), 299.9, 1e-3);
}

TEST_F(DashboardFramed, PopXThenValidateChangesTheOriginCancelDropsIt)
{
    // Cancel goes first: it expects the initial origin of 50, which the validating pass replaces.
    for (const bool validate : {false, true}) {
        ui::testing::Script script;
        double popX = 0;   // where X stood at the POP (the validation then parks)
        script.OnDialog(IDD_DASHBOARD)
            .Click(IDC_POP_X)
            .Look([&](QWidget*) { popX = EmuMm('X'); })
            .Press(validate ? ui::IDOK : ui::IDCANCEL);
        EXPECT_EQ(TableauBord().DoModal(), validate ? ui::IDOK : ui::IDCANCEL);
        EXPECT_TRUE(script.Done()) << script.Report();
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        EXPECT_NEAR(control::pilot::Nc().axes[control::pilot::AxX].Origin, validate ? popX : 50, 1e-3)
            << validate;
        EXPECT_EQ(control::pilot::Nc().ManualOriginSet[control::pilot::AxX], 0);
    }
}

TEST_F(DashboardFramed, HomingOnTheDashboardThenTypedOriginIsValidated)
{
    // The homing leaves the controller's direct commands; the dashboard still validates the
    // origin typed after it, without an error.
    ui::testing::Script script;
    script.OnDialog(IDD_DASHBOARD)
        .Click(IDC_HOMING)
        .Set(IDC_NEW_X, "60")
        .Leave(IDC_NEW_X)
        .Set(IDC_NEW_Y, "70")
        .Leave(IDC_NEW_Y)
        .Press(ui::IDOK);
    script.OnMessageBox().Answer(ui::IDOK);  // "Prise d'origine machine"
    EXPECT_EQ(TableauBord().DoModal(), ui::IDOK);
    EXPECT_TRUE(script.Done()) << script.Report();
    // The homing question is itself among the messages, so they are searched for "Erreur" instead
    // of being expected empty.
    for (const ui::testing::ShownMessage& m : script.Messages())
        EXPECT_EQ(m.text.find("Erreur"), std::string::npos) << m.text;
    std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
    EXPECT_NEAR(control::pilot::Nc().axes[control::pilot::AxX].Origin, 60, 1e-3);
    EXPECT_NEAR(control::pilot::Nc().axes[control::pilot::AxY].Origin, 70, 1e-3);
}

// What other readers take for a number ("nan", an infinity, hexadecimal) typed as the new
// origin or the stock thickness is refused naming the field: "Valider" then keeps the
// controller's origin and thickness, which its machining file holds, as they were.
TEST_F(DashboardFramed, TextsThatAreNotNumbersReachNeitherTheOriginNorTheThickness)
{
    const auto stored = [] {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        const auto& nc = control::pilot::Nc();
        return std::pair<float, float>{nc.axes[control::pilot::AxX].Origin, nc.cfg.machining.stockThickness};
    };
    // Read once, before the loop, so that a change made by one text would also show in the rows
    // after it.
    const auto before = stored();
    for (const char* text : {"nan", "-nan", "inf", "0x10"}) {
        SCOPED_TRACE(text);
        ui::testing::Script script;
        script.OnDialog(IDD_DASHBOARD)
            .Set(IDC_NEW_X, text)
            .Leave(IDC_NEW_X)
            .Set(IDC_THICKNESS, text)
            .Leave(IDC_THICKNESS)
            .Press(ui::IDOK);
        EXPECT_EQ(TableauBord().DoModal(), ui::IDOK);
        EXPECT_TRUE(script.Done()) << script.Report();
        // One refusal for each field, in the order they were left; the indexes below need both to
        // exist.
        ASSERT_EQ(script.Messages().size(), 2u) << script.Report();
        EXPECT_EQ(script.Messages()[0].text.rfind("Champ « Nouvelles valeurs : X » :\n", 0), 0u)
            << script.Messages()[0].text;
        EXPECT_EQ(script.Messages()[1].text.rfind("Champ « Epaisseur du Brut (ajouté a P.O.P.Z) » :\n", 0), 0u)
            << script.Messages()[1].text;
        const auto after = stored();
        // Compared exactly, as an untouched value keeps its bits; a stored "nan" would fail too,
        // being unequal to everything.
        EXPECT_EQ(after.first, before.first);
        EXPECT_EQ(after.second, before.second);
    }
}

TEST_F(DashboardFramed, PopZAddsTheStockThicknessPopXDoesNot)
{
    // Ends with cancel because a validation parks the machine, and EmuMm is read after the window
    // closes: it must still give the place of the POP.
    ui::testing::Script script;
    script.OnDialog(IDD_DASHBOARD)
        .Set(IDC_THICKNESS, "2")
        .Leave(IDC_THICKNESS)
        .Click(IDC_POP_Z)
        .Click(IDC_POP_X)
        .Press(ui::IDCANCEL);
    TableauBord().DoModal();
    EXPECT_TRUE(script.Done()) << script.Report();
    // With a thickness of 2, a spindle at Z = 10 would give a new Z of 12, while X is taken as it
    // stands.
    EXPECT_NEAR(TableauBord().m_newZ, EmuMm('Z') + 2, 1e-3);
    EXPECT_NEAR(TableauBord().m_newX, EmuMm('X'), 1e-3);
}

}  // namespace
}  // namespace rastor
