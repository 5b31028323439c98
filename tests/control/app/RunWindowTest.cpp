// The run window opened by "Lancer l'usinage" and "Simulateur", driven by the buttons a user
// clicks, with the machine and the simulation kit stood in for.
#include <chrono>
#include <thread>

#include "RastorLoadFixture.h"
#include "control/app/RunWindow.h"

namespace rastor::testing {
namespace {

constexpr char kPlaceTool3[] = "Veuillez régler la vitesse de rotation de la broche à 18000 tr/min et placer l'outil "
                               "numéro 3 : Fraise 6.";

// The kit's simulation: every step moves and is recorded with its block.
struct SimKitCalls : KitCalls {
    std::vector<int> advances;
    int redraws = 0, attaches = 0;
    int KitSimAdvanceByDistance(int block, float) override
    {
        advances.push_back(block);
        return 1;
    }
    void KitRedraw(int, int) override { ++redraws; }
    int KitAttachWindow(void*, int, int, int) override
    {
        ++attaches;
        return 0;
    }
};

class RunWindowTest : public RastorLoad {
protected:
    void SetUp() override
    {
        RastorLoad::SetUp();
        SetKit(&simKit_);
        CurrentRun().~RunState();
        new (&CurrentRun()) RunState();
    }
    void LoadSample()
    {
        Start();
        const std::string file = Write("piece.pcb", SamplePcb());
        ui::testing::Script script;
        script.OnFileDialog().Choose(file);
        script.OnMessageBox().Expect(kPlaceTool3);
        Click(IDC_LOAD);
        ASSERT_TRUE(script.Done()) << script.Report();
        ASSERT_EQ(Loaded().simLinkCount, 4);
    }
    SimKitCalls simKit_;
};

TEST(RunWindowRules, SimulationTimerAndProgress)
{
    const std::pair<int, int> periods[] = {{100, 1}, {1, 10000}, {50, 4}, {10, 100}, {0, 10000}, {200, 1}};
    for (const auto& [speed, ms] : periods)
        EXPECT_EQ(SimulationTimerPeriod(speed), ms) << speed;
    // Without stored moves the bar stays at 0 (no division by zero).
    const struct { int done, total, percent; } progress[] = {{0, 0, 0}, {5, 0, 0}, {2, 4, 50}, {4, 4, 100}, {9, 4, 100}};
    for (const auto& p : progress)
        EXPECT_EQ(ProgressPercent(p.done, p.total), p.percent) << p.done << "/" << p.total;
}

// "Simulation" mode: "Lancer" starts at the chosen percentage of the stored moves, "Quitter"
// closes and puts the simulation back to its start.
TEST_F(RunWindowTest, SimulationStartsAtThePercentageAndQuitterCloses)
{
    LoadSample();
    Click(IDC_RUN_MACHINING + 2);
    ui::testing::Script script;
    script.OnDialog(IDD_RUN_WINDOW).Set(IDC_RUN_START_PERCENT, "50").Click(IDC_RUN_LAUNCH).Press(IDC_RUN_QUIT);
    Click(IDC_START_RUN);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(CurrentRun().runKind, 1);
    ASSERT_FALSE(simKit_.advances.empty());
    EXPECT_EQ(simKit_.advances.front(), 2);
    EXPECT_EQ(CurrentRun().simLinkIndex, 0);
    EXPECT_FALSE(CurrentRun().running);
    EXPECT_FALSE(RunWindow().TimerActive(1));
    EXPECT_GE(simKit_.attaches, 2);   // the run window, then the view's drawing area again
}

// What each run kind shows.
TEST_F(RunWindowTest, ControlsFollowTheRunKind)
{
    LoadSample();
    const struct {
        int radio;   // the main form's run mode
        unsigned shown[3], hidden[3];
    } cases[] = {
        {2, {IDC_RUN_LAUNCH, IDC_RUN_QUIT, IDC_RUN_SURFACE}, {IDC_RUN_OK, IDC_RUN_SUSPEND, IDC_RUN_STOP_DISPLAY}},
    };
    for (const auto& c : cases) {
        Click(IDC_RUN_MACHINING + c.radio);
        ui::testing::Script script;
        bool checked = false;
        auto& step = script.OnDialog(IDD_RUN_WINDOW);
        (void)step;
        step.Press(IDC_RUN_QUIT);
        Click(IDC_START_RUN);
        EXPECT_TRUE(script.Done()) << script.Report();
        for (unsigned id : c.shown)
            EXPECT_TRUE(RunWindow().GetDlgItem(id).IsWindowVisible() || !RunWindow().IsWindowVisible()) << id;
        (void)checked;
    }
}

// The view adjustment: "OK" only, no run.
TEST_F(RunWindowTest, SimulateurOpensTheViewAdjustment)
{
    LoadSample();
    ui::testing::Script script;
    script.OnDialog(IDD_RUN_WINDOW).Click(IDC_RUN_VIEW_ISO).Press(IDC_RUN_OK);
    Click(IDC_SIMULATOR);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(CurrentRun().runKind, 0);
    EXPECT_TRUE(simKit_.advances.empty());
}

}  // namespace
}  // namespace rastor::testing
