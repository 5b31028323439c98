// The run window opened by "Lancer l'usinage" and "Simulateur", driven by the buttons a user
// clicks, with the machine and the simulation kit stood in for.
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <thread>
#include <tuple>
#include <utility>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QMouseEvent>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QPlainTextEdit>
#include <QScreen>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QWindow>

#include "DashboardFixture.h"
#include "RastorLoadFixture.h"
#include "ShippedMachineRun.h"
#include "control/app/BoardPanelIds.h"
#include "control/app/BoardPanels.h"
#include "control/app/SimSurface.h"
#include "control/app/LoaderUi.h"
#include "control/app/ProgramKit.h"
#include "control/app/RunWindow.h"
#include "platform/ui/RangeControls.h"
#include "tests/platform/ui/PumpUntil.h"

namespace rastor::testing {
namespace {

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
    std::vector<std::string> view;
    void ViewRotateInt(int degrees, int axis) override { view.push_back("rotint " + std::to_string(degrees) + " " + std::to_string(axis)); }
    void ViewRotate(int axis, double degrees) override { view.push_back("rot " + std::to_string(axis) + " " + std::to_string(int(degrees))); }
    void ViewZoomWindow(int x0, int y0, int x1, int y1) override
    {
        view.push_back("zoom " + std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(x1) + " " +
                       std::to_string(y1));
    }
    int attachedWidth = 0, attachedHeight = 0;
    std::function<void()> onAttach;   // runs as the kit is bound to a window
    int KitAttachWindow(void*, int width, int height, int) override
    {
        if (onAttach)
            onAttach();
        ++attaches;
        attachedWidth = width;
        attachedHeight = height;
        return 0;
    }
    // The material removal: every cut reaches a rapid, so each step draws the tool.
    std::vector<int> cuts;
    int KitSimCutLink(int block) override
    {
        cuts.push_back(block);
        Note("cut " + std::to_string(block));
        return 1;
    }
    void KitSimRestart() override { Note("restart"); }
    void KitSimResume() override { Note("resume"); }
    void KitSimDrawTool() override { Note("tool"); }
    void KitShowDone(bool on) override { Note(on ? "done shown" : "done hidden"); }
    void KitSetViewMode(int mode) override { Note("mode " + std::to_string(mode)); }
    void KitSolidMode(int on) override { Note("solid " + std::to_string(on)); }
};

// An older controller that runs every record at once and answers every question yes.
struct StandInDevice : RunDevice {
    std::mutex lock;
    std::vector<std::string> log;
    float position[3] = {12.5f, 40, 3};
    bool asksFirstTool = false;
    int suspendAtStep = -1;   // "Suspendre" is clicked while this record runs
    int quitAtStep = -1;      // "Quitter" is clicked while this record runs
    int steps = 0;
    void Note(const std::string& s) { std::lock_guard<std::mutex> g(lock); log.push_back(s); }
    bool Has(const std::string& s) { std::lock_guard<std::mutex> g(lock); return std::count(log.begin(), log.end(), s) > 0; }
    int Executed() { std::lock_guard<std::mutex> g(lock); return int(std::count(log.begin(), log.end(), "exec")); }
    bool BoardConnected() override { return false; }
    bool IgnoreToolChanges() override { return false; }
    float NcCurrentFeed() override { return 600; }
    bool NcOverrideAbove100() override { return false; }
    void NcPosition(float xyz[3]) override { std::copy(position, position + 3, xyz); }
    int LeaveStreaming(bool) override { return 0; }
    int spindleCalls = 0;
    int refusedSpindleCall = -1;   // this speed setting (counted from 0) fails on the line
    int SetSpindleSpeed(int rpm) override
    {
        if (spindleCalls++ == refusedSpindleCall)
            return 303;
        Note("spindle " + std::to_string(rpm));
        return 0;
    }
    int HomeMachine() override { return 0; }
    bool readyAfterResumeQuestion = true;   // false: the resume question's check finds the machine not homed
    bool ready = true;   // false: every readiness check fails (the operator declined the homing)
    bool CheckMachineReady() override
    {
        return ready && (readyAfterResumeQuestion || !Has("confirm Reprise d'usinage"));
    }
    bool ReferencesLost() override { return !readyAfterResumeQuestion && Has("confirm Reprise d'usinage"); }
    int PrepareRun(size_t, float) override { return 0; }
    int EnterStreaming() override { return 0; }
    int QueryProgress(BoardProgress&) override { return 0; }
    int MoveToRack(int, bool) override { return 0; }
    // The record `busyAtStep` keeps the controller busy (603) for `busyAnswers` calls; onBusy
    // runs at the first of them.
    int busyAtStep = -1, busyAnswers = 0;
    std::function<void()> onBusy;
    // The speed-override slider is moved to `overridePercent` as the user does while the record
    // `overrideAtStep` runs, or while the way back of a suspended run is under way.
    int overrideAtStep = -1, overridePercent = 60;
    bool overrideOnTheWayBack = false;
    static void MoveOverrideSlider(int percent)
    {
        ui::RangeControl slider(RunWindow().GetDlgItem(IDC_RUN_OVERRIDE).Widget());
        ASSERT_TRUE(slider.IsWindowEnabled());
        slider.UserScroll(ui::SB_THUMBPOSITION, percent);
    }
    int ExecuteStep(const uint8_t*, size_t) override
    {
        if (steps == busyAtStep && busyAnswers > 0) {
            --busyAnswers;
            if (onBusy)
                std::exchange(onBusy, nullptr)();
            return 603;
        }
        if (steps == suspendAtStep)
            ui::RunOnUiThread([] { RunWindow().DoCommand(IDC_RUN_SUSPEND); });
        if (steps == overrideAtStep)
            ui::RunOnUiThread([this] { MoveOverrideSlider(overridePercent); });
        if (steps++ == quitAtStep)
            ui::RunOnUiThread([] { RunWindow().DoCommand(IDC_RUN_QUIT); });
        Note("exec");
        return 0;
    }
    int StartProgramStep() override { Note("start"); return 0; }
    int PauseProgramStep() override { Note("pause"); return 0; }
    int EndProgramStep() override { Note("end program"); return 0; }
    int ResumeProgramStep() override
    {
        // The way back goes on (600) until the controller has taken the slider's new setting;
        // the slider is moved as it starts.
        if (overrideOnTheWayBack) {
            if (!Has("back under way")) {
                Note("back under way");
                ui::RunOnUiThread([this] { MoveOverrideSlider(overridePercent); });
            }
            if (!Has("override " + std::to_string(overridePercent)))
                return 600;
            overrideOnTheWayBack = false;
        }
        Note("resume");
        return 0;
    }
    int overrideRefusals = 0;   // feed-override changes the controller refuses first
    int SetFeedOverride(float factor) override
    {
        if (overrideRefusals > 0) {
            --overrideRefusals;
            Note("override refused");
            return 303;
        }
        Note("override " + std::to_string(int(std::lround(factor * 100))));
        return 0;
    }
    void AdjustZOrigin(float) override {}
    void RestoreFeed(float) override {}
    int ShiftPartOrigin(float, float) override { return 0; }
    std::map<int, int> inputs;
    int ReadInput(int number, int& value) override
    {
        value = inputs[number];
        return 0;
    }
    int WriteOutput(int number, int value) override
    {
        Note("out " + std::to_string(number) + "=" + std::to_string(value));
        // The stand-in clamp follows its outputs: output 7 clamps (input 3), output 8 opens (input 4).
        if (number == 7) inputs[3] = value;
        if (number == 8) inputs[4] = value;
        return 0;
    }
    int ReadCycleInputs(int, int, int& error) override { error = 0; return 0; }
    int ToolChangerChange(int tool) override { Note("changer " + std::to_string(tool)); return 0; }
    std::function<void()> atChangePlace;   // runs as the machine reaches the tool-change place
    int GoToToolChangePlace() override
    {
        Note("to the change place");
        if (atChangePlace)
            atChangePlace();
        return 0;
    }
    int ApproachToolSensor() override { Note("approach"); return 0; }
    int MeasureTool() override { Note("measure"); return 0; }
    bool NcAsksForFirstTool() override { return asksFirstTool; }
    bool ConfirmReady(const std::string& q, bool*, bool) override
    {
        Note("confirm " + q);
        return readyAfterResumeQuestion || q != "Reprise d'usinage";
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
        SetRunDevice(&device_);
    }
    void TearDown() override
    {
        RunWindow().EndRun();
        RunWindow().DestroyWindow();
        SetRunDevice(nullptr);
        SetDashboardHook(nullptr);
        SetRunWindowReady(false);
        RastorLoad::TearDown();
    }
    // Opens the run window for a kind, as the main view does, and lets it work until it closes.
    bool OpenAndWait(int kind) { return testing::RunUntilTheWindowCloses(kind, 10); }
    StandInDevice device_;
    void LoadSample()
    {
        Start();
        ASSERT_NO_FATAL_FAILURE(Charge(Write("piece.pcb", SamplePcb()), kPlaceTool3));
        ASSERT_EQ(Loaded().simLinkCount, 4);
    }
    SimKitCalls simKit_;

    // The open run window's control, clicked as a user does (a failure when it is greyed or hidden).
    static void ClickRun(unsigned id)
    {
        ASSERT_EQ(ui::testing::ClickButton(ui::testing::FindControl(RunWindow().Widget(), id)), "");
        ui::testing::ProcessEvents();
    }
    static bool RunEnabled(unsigned id) { return RunWindow().GetDlgItem(id).IsWindowEnabled(); }
    // The calls made since `from`, those starting with one of the prefixes only.
    std::vector<std::string> CallsSince(size_t from, std::initializer_list<const char*> prefixes) const
    {
        std::vector<std::string> out;
        for (size_t i = from; i < simKit_.calls.size(); ++i)
            for (const char* p : prefixes)
                if (simKit_.calls[i].rfind(p, 0) == 0)
                    out.push_back(simKit_.calls[i]);
        return out;
    }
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

// The run window's buttons carry the tip of what they do.
TEST_F(RunWindowTest, SuspendButtonSaysWhatItDoes)
{
    LoadSample();
    Click(IDC_RUN_MACHINING + 2);
    ui::testing::Script script;
    std::string tip = "(no button)";
    script.OnDialog(IDD_RUN_WINDOW)
        .Look([&](QWidget* window) {
            for (auto* button : window->findChildren<QAbstractButton*>())
                if (button->text() == "Suspendre")
                    tip = button->toolTip().toStdString();
        })
        .Press(IDC_RUN_QUIT);
    Click(IDC_START_RUN);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(tip, "Suspension de l'usinage.");
}

// A start percentage the field refuses ("Champ ... compris entre 0 et 100") starts nothing:
// "Lancer" stays live and no move is simulated until a value it takes is typed.
TEST_F(RunWindowTest, SimulationStartPercentageRefusedStartsNothing)
{
    LoadSample();
    Click(IDC_RUN_MACHINING + 2);
    ui::testing::Script script;
    bool launchLive = false, running = true;
    size_t advances = SIZE_MAX;
    script.OnDialog(IDD_RUN_WINDOW)
        .Set(IDC_RUN_START_PERCENT, "150")
        .Click(IDC_RUN_LAUNCH)
        .Look([&](QWidget*) {
            launchLive = RunWindow().GetDlgItem(IDC_RUN_LAUNCH).IsWindowEnabled();
            running = CurrentRun().running;
            advances = simKit_.advances.size();
        })
        .Press(IDC_RUN_QUIT);
    Click(IDC_START_RUN);
    EXPECT_TRUE(script.Done()) << script.Report();
    ASSERT_EQ(script.Messages().size(), 1u) << script.Report();
    EXPECT_NE(script.Messages()[0].text.find("compris entre 0 et 100"), std::string::npos) << script.Messages()[0].text;
    EXPECT_TRUE(launchLive);
    EXPECT_FALSE(running);
    EXPECT_EQ(advances, 0u);
}

// A run that ends after its window closed may still arm the window's timers (the machine
// watch and the progress, through the run's link): with the controls gone they do nothing and
// never arm themselves again.
TEST_F(RunWindowTest, TimersOfAClosedWindowDoNothing)
{
    LoadSample();
    CurrentRun().runKind = 1;
    ASSERT_TRUE(RunWindow().EnsureWindow());
    RunWindow().DestroyWindow();
    RunWindow().MachineWatchOff = false;
    RunWindow().ProgressOff = false;
    for (int id : {1, 2, 5, 6})
        RunWindow().OnTimer(id);
    // A timer armed while the window was open fires once more, then none is left.
    const auto anyActive = [] {
        for (int id : {1, 2, 5, 6})
            if (RunWindow().TimerActive(id))
                return true;
        return false;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (anyActive() && std::chrono::steady_clock::now() < end) {
        ui::testing::ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int id : {1, 2, 5, 6})
        EXPECT_FALSE(RunWindow().TimerActive(id)) << id;
    RunWindow().MachineWatchOff = true;
    RunWindow().ProgressOff = true;
}

// Machining only: every record reaches the machine, the kit is never drawn, the end is
// announced and the window closes by itself.
TEST_F(RunWindowTest, MachiningRunsEveryRecordWithoutDrawing)
{
    LoadSample();
    const int redraws = simKit_.redraws, attaches = simKit_.attaches;
    ui::testing::Script script;
    script.OnMessageBox();   // "Usinage terminé..."
    ASSERT_TRUE(OpenAndWait(3));
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_TRUE(Shown(script, "Usinage terminé. Temps réel d'usinage : 0 j 00 h 00 min 00 sec"));
    EXPECT_EQ(device_.Executed(), 9);
    EXPECT_TRUE(device_.Has("start"));
    EXPECT_EQ(simKit_.redraws, redraws);
    EXPECT_EQ(simKit_.attaches, attaches);
    EXPECT_TRUE(simKit_.advances.empty());
    EXPECT_EQ(ReadAll(DataFile("DernierBloc")), "0");
}

// "Suspendre" during machining: the window closes at the next record with the machine's
// position kept; opened again, the run goes on to its end.
TEST_F(RunWindowTest, SuspendKeepsThePositionAndTheNextOpeningResumes)
{
    LoadSample();
    device_.suspendAtStep = 4;
    {
        ui::testing::Script script;
        ASSERT_TRUE(OpenAndWait(3));
        EXPECT_TRUE(script.Done()) << script.Report();
    }
    ASSERT_NE(RunWindow().Machining(), nullptr);
    EXPECT_TRUE(RunWindow().Machining()->Paused());
    EXPECT_TRUE(CurrentRun().running);
    EXPECT_EQ(device_.Executed(), 5);
    EXPECT_TRUE(device_.Has("pause"));
    EXPECT_FLOAT_EQ(CurrentRun().pausePosition[0], 12.5f);
    EXPECT_FLOAT_EQ(CurrentRun().pausePosition[1], 40);
    EXPECT_FLOAT_EQ(CurrentRun().pausePosition[2], 3);
    ui::testing::Script script;
    script.OnMessageBox();
    ASSERT_TRUE(OpenAndWait(3));
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_TRUE(device_.Has("resume"));
    EXPECT_EQ(device_.Executed(), 9);
    EXPECT_TRUE(Shown(script, "Usinage terminé"));
    EXPECT_FLOAT_EQ(CurrentRun().pausePosition[0], 0);
}

// A suspended run opened again on a machine found not ready (the operator declined the
// homing): the window says the run stopped and why, never an internal error, and closes; the
// run stays suspended where it was, nothing more executed.
TEST_F(RunWindowTest, ResumeOnAMachineNotReadySaysSo)
{
    LoadSample();
    device_.suspendAtStep = 4;
    ASSERT_TRUE(OpenAndWait(3));
    ASSERT_NE(RunWindow().Machining(), nullptr);
    ASSERT_TRUE(RunWindow().Machining()->Paused());
    device_.ready = false;
    ui::testing::Script script;
    script.OnMessageBox().Expect("L'usinage est interrompu : la machine n'est pas prête.");
    ASSERT_TRUE(OpenAndWait(3));
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(script.Messages().size(), 1u) << script.Report();
    EXPECT_FALSE(Shown(script, "Erreur N° 204")) << script.Report();
    EXPECT_TRUE(RunWindow().Machining()->Paused());
    EXPECT_FALSE(device_.Has("resume"));
    EXPECT_EQ(device_.Executed(), 5);
}

// The spray sliders: with a fitted spray each goes from 1 to twice its setting and stands at
// it, and moving one changes the cycle the run uses; without a spray both stay greyed.
TEST_F(RunWindowTest, SpraySlidersFollowTheMachine)
{
    LoadSample();
    for (const bool fitted : {true, false}) {
        SCOPED_TRACE(fitted);
        Flags().sprayAvailable = fitted;
        Flags().sprayInterval = 1500;
        Flags().sprayDuration = 250;
        ui::testing::Script script;
        script.OnMessageBox();   // "Usinage terminé..."
        CurrentRun().runKind = 3;
        ASSERT_TRUE(RunWindow().EnsureWindow());
        ui::RangeControl interval(RunWindow().GetDlgItem(IDC_RUN_SPRAY_INTERVAL).Widget());
        ui::RangeControl duration(RunWindow().GetDlgItem(IDC_RUN_SPRAY_DURATION).Widget());
        ASSERT_NE(interval.Widget(), nullptr);
        ASSERT_NE(duration.Widget(), nullptr);
        EXPECT_EQ(interval.IsWindowEnabled(), fitted);
        EXPECT_EQ(duration.IsWindowEnabled(), fitted);
        if (fitted) {
            EXPECT_EQ(interval.GetRangeMin(), 1);
            EXPECT_EQ(interval.GetRangeMax(), 3000);
            EXPECT_EQ(interval.GetPos(), 1500);
            EXPECT_EQ(duration.GetRangeMax(), 500);
            EXPECT_EQ(duration.GetPos(), 250);
        }
        interval.UserScroll(ui::SB_THUMBPOSITION, 2000);
        duration.UserScroll(ui::SB_THUMBPOSITION, 100);
        EXPECT_EQ(Flags().sprayInterval.load(), fitted ? 2000 : 1500);
        EXPECT_EQ(Flags().sprayDuration.load(), fitted ? 100 : 250);
        int result = 0;
        EXPECT_TRUE(zephan_test_support::PumpUntil([&] { return RunWindow().ScriptFinished(&result); }));
        RunWindow().DestroyWindow();
    }
    Flags().sprayAvailable = false;
}

// "Suspendre" during a run started from the main view: the main view says the run is
// suspended (wait text and title) until "Arret d'usinage" unloads it.
TEST_F(RunWindowTest, SuspendedRunIsToldInTheMainView)
{
    LoadSample();
    device_.suspendAtStep = 4;
    const std::string title = app_->GetMainFrame()->GetWindowText();
    Click(IDC_START_RUN);
    ASSERT_TRUE(Loaded().running);
    ASSERT_NE(CurrentWaitWindow(), nullptr);
    EXPECT_EQ(CurrentWaitWindow()->Text(), LoadStringById(700));
    EXPECT_EQ(app_->GetMainFrame()->GetWindowText(), title + " - usinage suspendu");
    EXPECT_FALSE(Enabled(IDC_RUN_MACHINING));
    machine_.ready = true;
    Click(IDC_STOP_RUN);
    EXPECT_FALSE(Loaded().running);
    EXPECT_EQ(CurrentWaitWindow(), nullptr);
    EXPECT_EQ(app_->GetMainFrame()->GetWindowText(), View().m_titleKey);
}

// Tools 3 and 5: the second change is a manual one on an older controller.
std::vector<uint8_t> TwoToolPcb()
{
    control::PcbWriter w;
    control::PcbStockDef stock;
    stock.sizeX = 100, stock.sizeY = 60, stock.sizeZ = 20;
    w.StockDefinition(stock);
    control::PcbToolDef t;
    t.number = 3, t.diameter = 6, t.cuttingHeight = 20, t.usableHeight = 40, t.name = "Fraise 6";
    w.ToolDefinition(t);
    t.number = 5, t.diameter = 2, t.name = "Fraise 2";
    w.ToolDefinition(t);
    w.SpindleSpeed(18000);
    w.ToolChange(3);
    w.Rapid(PcbPointRecord::Xyz(10, 10, 5));
    w.Linear(PcbPointRecord::OnlyZ(-2));
    w.ToolChange(5);
    w.Rapid(PcbPointRecord::Xyz(20, 10, 5));
    w.Linear(PcbPointRecord::OnlyZ(-1));
    w.End();
    return w.TakeBytes();
}

// "Quitter" during machining waits for the record in progress ("Attente de fin de
// sequence..."), then the machine is stopped and the run is not finished.
TEST_F(RunWindowTest, QuitterStopsTheMachineAtTheNextRecord)
{
    LoadSample();
    device_.quitAtStep = 5;
    ui::testing::Script script;
    ASSERT_TRUE(OpenAndWait(3));
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(device_.Executed(), 6);
    EXPECT_EQ(device_.log.back(), "end program");
    EXPECT_FALSE(Shown(script, "Usinage terminé"));
    EXPECT_FALSE(CurrentRun().running);
    EXPECT_FALSE(Loaded().running);
}

// The first tool on an older controller that asks for it: OK means the tool is in place. The
// next tool is changed by hand; the operator sets its origin on the dashboard, and leaving the
// dashboard other than by OK ends the run unfinished with the machine stopped, and says so.
TEST_F(RunWindowTest, FirstToolQuestionAndManualChange)
{
    const struct {
        const char* name;
        bool dashboardOk;
    } cases[] = {
        {"dashboard left by OK", true},
        {"dashboard abandoned", false},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded again ("Arret d'usinage", "Charger"): the load has tool 3 mounted, whatever
        // the last run left in the spindle.
        if (!Loaded().machiningFilePath.empty())
            Click(IDC_STOP_RUN);
        ASSERT_NO_FATAL_FAILURE(Charge(Write("deux.pcb", TwoToolPcb()), kPlaceTool3));
        device_.log.clear();
        device_.steps = 0;
        device_.asksFirstTool = true;
        SetDashboardHook([ok = c.dashboardOk] { return ok; });
        ui::testing::Script script;
        script.OnMessageBox().Expect("L'outil suivant est-il placé et pret a l'emploi : numéro 3 : Fraise 6").Answer(ui::IDOK);
        script.OnMessageBox().Expect("Veuillez placer l'outil numéro 5 : Fraise 2. ENSUITE validez OK");
        script.OnMessageBox();   // to the dashboard
        if (c.dashboardOk)
            script.OnMessageBox();   // "Usinage terminé..."
        else
            script.OnMessageBox().Expect(
                "L'usinage est interrompu : le tableau de bord a été quitté sans valider l'origine pièce.");
        ASSERT_TRUE(OpenAndWait(3));
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_TRUE(device_.Has("to the change place"));
        EXPECT_EQ(Shown(script, "Usinage terminé"), c.dashboardOk);
        EXPECT_EQ(device_.Has("confirm Reprise d'usinage"), c.dashboardOk);
        if (!c.dashboardOk) {
            EXPECT_EQ(device_.log.back(), "end program");   // the machine is stopped
            EXPECT_LT(device_.Executed(), 12);
        }
    }
}

// The resume after a tool change by hand: a machine found not ready (its check said why), or a
// spindle speed the controller does not take, is shown once and ends the run there with the
// machine stopped; the program never goes on with the new tool.
TEST_F(RunWindowTest, FailedResumeAfterAToolChangeEndsTheRun)
{
    const struct {
        const char* name;
        bool ready;
        int refusedSpindleCall;   // 0 is the run's first speed, 1 the one set at the resume
        const char* error;
    } cases[] = {
        {"machine not ready", false, -1, "L'usinage est interrompu : la machine n'est pas prête."},
        {"spindle speed refused", true, 1, "Erreur N° 303"},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Profile().WriteInt("Preferences\\ParamTVK1", "RegulBroche", 0);
        if (!Loaded().machiningFilePath.empty())
            Click(IDC_STOP_RUN);
        ASSERT_NO_FATAL_FAILURE(Charge(Write("deux.pcb", TwoToolPcb()), kPlaceTool3));
        Profile().WriteInt("Preferences\\ParamTVK1", "RegulBroche", 1);   // the run sets the spindle speed
        device_.log.clear();
        device_.steps = 0;
        device_.spindleCalls = 0;
        device_.refusedSpindleCall = c.refusedSpindleCall;
        device_.readyAfterResumeQuestion = c.ready;
        SetDashboardHook([] { return true; });
        ui::testing::Script script;
        script.OnMessageBox().Expect("Veuillez placer l'outil numéro 5 : Fraise 2. ENSUITE validez OK");
        script.OnMessageBox();   // to the dashboard
        script.OnMessageBox();   // the error
        ASSERT_TRUE(OpenAndWait(3));
        EXPECT_TRUE(script.Done()) << script.Report();
        ASSERT_EQ(script.Messages().size(), 3u) << script.Report();   // told once
        EXPECT_FALSE(Shown(script, "Erreur N° 204")) << script.Report();
        EXPECT_EQ(script.Messages()[2].text.rfind(c.error, 0), 0u) << script.Report();
        EXPECT_TRUE(device_.Has("confirm Reprise d'usinage"));
        EXPECT_FALSE(device_.Has("resume"));   // the program was not taken up again
        EXPECT_FALSE(Shown(script, "Usinage terminé"));
        EXPECT_EQ(device_.log.back(), "end program");
        // Nothing of the program ran after the tool change.
        const auto confirmed = std::find(device_.log.begin(), device_.log.end(), "confirm Reprise d'usinage");
        EXPECT_EQ(std::count(confirmed, device_.log.end(), "exec"), 0);
        EXPECT_FALSE(CurrentRun().running);
    }
    Profile().WriteInt("Preferences\\ParamTVK1", "RegulBroche", 0);
}

// "VMax" says the speed override its slider gives: 100 % as the machining window opens, then
// what the user sets.
TEST_F(RunWindowTest, VMaxSaysWhatItsSliderGives)
{
    LoadSample();
    ui::testing::Script script;   // the boxes of the run the window starts are answered
    for (int i = 0; i < 8; ++i)
        script.OnMessageBox();
    CurrentRun().runKind = 3;
    ASSERT_TRUE(RunWindow().EnsureWindow());
    ui::testing::ProcessEvents();   // the window's own start
    EXPECT_EQ(RunWindow().GetDlgItem(1149).GetWindowText(), "100%");
    for (const int percent : {60, 100, 1}) {
        device_.MoveOverrideSlider(percent);
        EXPECT_EQ(RunWindow().GetDlgItem(1149).GetWindowText(), std::to_string(percent) + "%");
    }
    RunWindow().EndRun();
    RunWindow().DestroyWindow();
    ui::testing::ProcessEvents();
}

// The speed override moved while the controller is busy with a move: a change the controller
// refuses is sent again until it takes it, so that the machine runs at the slider's value.
TEST_F(RunWindowTest, RefusedFeedOverrideIsSentAgain)
{
    LoadSample();
    device_.busyAtStep = 2;
    device_.busyAnswers = 10;
    device_.overrideRefusals = 2;
    device_.onBusy = [] {
        ui::RunOnUiThread([] {
            ui::RangeControl slider(RunWindow().GetDlgItem(IDC_RUN_OVERRIDE).Widget());
            ASSERT_TRUE(slider.IsWindowEnabled());
            slider.UserScroll(ui::SB_THUMBPOSITION, 60);
        });
    };
    ui::testing::Script script;
    script.OnMessageBox();   // "Usinage terminé..."
    ASSERT_TRUE(OpenAndWait(3));
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_TRUE(device_.Has("override refused"));
    EXPECT_TRUE(device_.Has("override 60"));
    EXPECT_EQ(device_.busyAnswers, 0);
}

// The speed override moved between two records, or as a suspended run is taken up again (its
// way back goes at the slider's speed): a change the controller refuses is no fault of the run.
// It stays asked for and is sent again, the run going on to its end at the slider's value.
TEST_F(RunWindowTest, RefusedFeedOverrideStaysAskedForAndTheRunGoesOn)
{
    for (const bool atResume : {false, true}) {
        SCOPED_TRACE(atResume ? "on the way back after a pause" : "between two records");
        if (!atResume) {
            LoadSample();
        } else {
            if (!Loaded().machiningFilePath.empty())
                Click(IDC_STOP_RUN);
            ASSERT_NO_FATAL_FAILURE(Charge(Write("piece.pcb", SamplePcb()), kPlaceTool3));
        }
        {
            std::lock_guard<std::mutex> g(device_.lock);
            device_.log.clear();
        }
        device_.steps = 0;
        device_.overrideRefusals = 1;
        device_.overrideAtStep = atResume ? -1 : 2;
        device_.suspendAtStep = atResume ? 4 : -1;
        if (atResume) {
            ASSERT_TRUE(OpenAndWait(3));
            ASSERT_NE(RunWindow().Machining(), nullptr);
            ASSERT_TRUE(RunWindow().Machining()->Paused());
            device_.suspendAtStep = -1;
            device_.overrideOnTheWayBack = true;
        }
        ui::testing::Script script;
        script.OnMessageBox();   // "Usinage terminé..."
        ASSERT_TRUE(OpenAndWait(3));
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_TRUE(Shown(script, "Usinage terminé")) << script.Report();
        EXPECT_FALSE(Shown(script, "Erreur")) << script.Report();
        std::vector<std::string> log;
        {
            std::lock_guard<std::mutex> g(device_.lock);
            log = device_.log;
        }
        SCOPED_TRACE(::testing::PrintToString(log));
        const auto refused = std::find(log.begin(), log.end(), "override refused");
        ASSERT_NE(refused, log.end());
        EXPECT_NE(std::find(refused, log.end(), "override 60"), log.end());
        if (atResume) {
            // Refused on the way back itself, given before the program was taken up again.
            const auto given = std::find(refused, log.end(), "override 60");
            EXPECT_NE(std::find(log.begin(), refused, "back under way"), refused);
            EXPECT_NE(std::find(given, log.end(), "resume"), log.end());
        }
        EXPECT_EQ(std::count(log.begin(), log.end(), "exec"), 9);
    }
}

// The mouse on the drawing surface: a left drag turns the view, a right drag draws a rubber
// band and zooms on it, a right click without a drag changes nothing.
TEST_F(RunWindowTest, MouseOnTheSurfaceTurnsAndZooms)
{
    LoadSample();
    CurrentRun().runKind = 1;
    ASSERT_TRUE(RunWindow().EnsureWindow());
    QWidget* area = RunWindow().GetDlgItem(IDC_RUN_SURFACE).Widget();
    ASSERT_NE(area, nullptr);
    auto mouse = [area](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, int x, int y) {
        QMouseEvent e(type, QPointF(x, y), area->mapToGlobal(QPointF(x, y)), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(area, &e);
    };
    const struct {
        const char* name;
        Qt::MouseButton button;
        int toX, toY;
        std::vector<std::string> view;
    } cases[] = {
        {"left drag 10 right, 5 down", Qt::LeftButton, 110, 105, {"rotint 5 1", "rot 3 10"}},
        {"right drag", Qt::RightButton, 160, 130, {"zoom 100 100 160 130"}},
        {"right click", Qt::RightButton, 100, 100, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        simKit_.view.clear();
        mouse(QEvent::MouseButtonPress, c.button, c.button, 100, 100);
        if (c.toX != 100 || c.toY != 100)
            mouse(QEvent::MouseMove, Qt::NoButton, c.button, c.toX, c.toY);
        if (c.button == Qt::RightButton && c.toX != 100)
            EXPECT_FALSE(RunWindow().Surface().Pen().Shown().empty());   // the rubber band shows
        mouse(QEvent::MouseButtonRelease, c.button, Qt::NoButton, c.toX, c.toY);
        EXPECT_EQ(simKit_.view, c.view);
        EXPECT_TRUE(RunWindow().Surface().Pen().Shown().empty());
    }
    RunWindow().DestroyWindow();
}

// The window's arrangement: a simulation takes the screen, the controls in a narrow column on
// the left and the drawing beside them at its full size; machining alone is a small window in
// the middle of the screen.
TEST_F(RunWindowTest, DrawingTakesTheScreenBesideTheControls)
{
    LoadSample();
    struct Case {
        int kind;
        bool drawing;
    };
    for (const Case c : {Case{1, true}, Case{0, true}, Case{2, true}, Case{3, false}}) {
        SCOPED_TRACE(c.kind);
        ui::testing::Script script;
        script.OnMessageBox();   // "Usinage terminé..."
        CurrentRun().runKind = c.kind;
        ASSERT_TRUE(RunWindow().EnsureWindow());
        QWidget* window = RunWindow().Widget();
        const QRect screen = window->screen()->availableGeometry();
        const QWidget* area = RunWindow().GetDlgItem(IDC_RUN_SURFACE).Widget();
        const QWidget* quit = RunWindow().GetDlgItem(IDC_RUN_QUIT).Widget();
        ASSERT_NE(area, nullptr);
        ASSERT_NE(quit, nullptr);
        if (c.drawing) {
            window->show();
            ui::testing::ProcessEvents();
            EXPECT_TRUE(screen.contains(window->frameGeometry()));
            EXPECT_GT(window->width(), screen.width() * 9 / 10);
            EXPECT_GT(window->height(), screen.height() * 9 / 10);
            EXPECT_GT(area->width(), screen.width() / 2);
            EXPECT_GT(area->height(), screen.height() / 2);
            EXPECT_LE(quit->mapTo(window, QPoint(quit->width(), 0)).x(), area->mapTo(window, QPoint(0, 0)).x());
            EXPECT_EQ(simKit_.attachedWidth, area->width());
            EXPECT_EQ(simKit_.attachedHeight, area->height());
            // The controls' column scrolls rather than making the window taller than a screen
            // lower than this one.
            EXPECT_LT(window->minimumSizeHint().height(), screen.height() / 2);
            EXPECT_TRUE(RunWindow().GetDlgItem(IDC_RUN_START_PERCENT).Widget()->isVisibleTo(window));
            if (c.kind == 2) {   // machining with its simulation runs to its end
                int result = 0;
                EXPECT_TRUE(zephan_test_support::PumpUntil([&] { return RunWindow().ScriptFinished(&result); }));
            }
            RunWindow().DestroyWindow();
        } else {
            EXPECT_LE(window->height(), std::max(screen.height() / 5, window->minimumSizeHint().height()));
            EXPECT_LT(window->width(), screen.width());
            EXPECT_NEAR(window->geometry().center().x(), screen.center().x(), 2);
            // The live values fit their fields: a run of days, its count and its time.
            auto* time = qobject_cast<QLineEdit*>(RunWindow().GetDlgItem(IDC_RUN_TIME).Widget());
            ASSERT_NE(time, nullptr);
            const std::string longest = FormatFields(LoadStringById(137), {"12", "12", "3", "04", "05", "06"});
            EXPECT_GE(time->width(), time->fontMetrics().horizontalAdvance(QString::fromStdString(longest)));
            int result = 0;
            EXPECT_TRUE(zephan_test_support::PumpUntil([&] { return RunWindow().ScriptFinished(&result); },
                                                       std::chrono::seconds(10)));
            RunWindow().DestroyWindow();
        }
    }
}

// Under a display: a picture of the run window simulating the loaded program with the
// program's own kit.
TEST_F(RunWindowTest, SimulatingWindowScreenshot)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "no display";
    SetKit(&ProgramKit());
    Start();
    ui::testing::Script load;
    load.OnFileDialog().Choose(Write("deux.pcb", TwoToolPcb()));
    load.OnMessageBox();
    Click(IDC_LOAD);
    ASSERT_TRUE(load.Done()) << load.Report();
    Click(IDC_RUN_MACHINING + 2);
    ui::testing::Script script;
    script.OnDialog(IDD_RUN_WINDOW)
        .Set(IDC_RUN_START_PERCENT, "50")
        .Click(IDC_RUN_LAUNCH)
        .Grab(RASTOR_ARTEFACTS "/rastor-simulating.png")
        .Press(IDC_RUN_QUIT);
    Click(IDC_START_RUN);
    EXPECT_TRUE(script.Done()) << script.Report();
    SetKit(&simKit_);
}

// Started for simulation only: the run window comes up in simulation, the command line's file
// is loaded behind it without a question, and the program ends with the window.
TEST_F(RunWindowTest, SimulationOnlyStartSimulatesTheCommandLineFile)
{
    Start();
    app_->FileToLoad = Write("sim.pcb", SamplePcb());
    Flags().fileOnCommandLine = true;
    // The fixture's board has no line behind it: the exit's stop, which no board would answer,
    // would be told as unconfirmed. A start for simulation alone drives no machine.
    {
        std::lock_guard<std::recursive_mutex> g(control::board::BoardLock());
        control::board::BoardState().connected = false;
    }
    ui::testing::Script script;
    script.OnDialog(IDD_RUN_WINDOW).Press(IDC_RUN_QUIT);
    View().PostMessage(WM_SIMULATION_ONLY_START);
    EXPECT_TRUE(zephan_test_support::PumpUntil([&] { return script.Done(); })) << script.Report();
    EXPECT_TRUE(script.Messages().empty());
    EXPECT_EQ(CurrentRun().runKind, 1);
    EXPECT_EQ(simKit_.moves, 4);
    EXPECT_EQ(Loaded().machiningFilePath, app_->FileToLoad);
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

// While the run window is open ("Simulateur" and "Lancer l'usinage" alike) the main window
// stands aside, minimised; it comes back maximised after.
TEST_F(RunWindowTest, MainWindowStandsAsideWhileTheRunWindowIsOpen)
{
    LoadSample();
    QWidget* main = app_->GetMainFrame()->Widget();
    main->showMaximized();
    for (const unsigned mode : {IDC_RUN_MACHINING + 2, 0u}) {
        SCOPED_TRACE(mode);
        // The main window's state each time the kit is bound: first to the run window's
        // surface, then back to the main view's drawing.
        std::vector<bool> minimised;
        simKit_.onAttach = [&] { minimised.push_back(main->isMinimized()); };
        ui::testing::Script script;
        script.OnDialog(IDD_RUN_WINDOW).Press(mode == 0 ? IDC_RUN_OK : IDC_RUN_QUIT);
        if (mode != 0) {
            Click(mode);
            Click(IDC_START_RUN);
        } else {
            Click(IDC_SIMULATOR);
        }
        EXPECT_TRUE(script.Done()) << script.Report();
        simKit_.onAttach = nullptr;
        ui::testing::ProcessEvents();
        EXPECT_FALSE(main->isMinimized());
        EXPECT_TRUE(main->isMaximized());
        ASSERT_GE(minimised.size(), 2u);
        EXPECT_TRUE(minimised.front());
        EXPECT_FALSE(minimised.back());
    }
}

// "Réaliste" in the simulation: the window's checks that only the wireframe uses are greyed,
// the removal starts again from the first link, and each step of "Lancer" cuts the next link
// and draws the tool at it. "Filaire" gives the checks back; "Effectué" follows "Parcours".
TEST_F(RunWindowTest, RealisticSimulationCutsEachLink)
{
    LoadSample();
    CurrentRun().runKind = 1;
    ASSERT_TRUE(RunWindow().EnsureWindow());
    EXPECT_TRUE(RunEnabled(IDC_RUN_REALISTIC));
    EXPECT_TRUE(RunEnabled(IDC_RUN_SHOW_DONE));

    size_t mark = simKit_.calls.size();
    ClickRun(IDC_RUN_REALISTIC);
    EXPECT_EQ(CallsSince(mark, {"mode", "resume", "restart"}),
              (std::vector<std::string>{"mode 2", "resume", "restart"}));
    EXPECT_EQ(CurrentRun().displayKind, 2);
    for (unsigned id : {IDC_RUN_SHOW_TOOLPATH, IDC_RUN_SHOW_STOCK, IDC_RUN_SHOW_DONE, IDC_RUN_SURFACE})
        EXPECT_FALSE(RunEnabled(id)) << id;

    RunWindow().SetDlgItemText(IDC_RUN_START_PERCENT, "0");
    mark = simKit_.calls.size();
    ClickRun(IDC_RUN_LAUNCH);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CurrentRun().running && std::chrono::steady_clock::now() < end) {
        ui::testing::ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(CurrentRun().running);
    EXPECT_EQ(CallsSince(mark, {"restart", "mode", "cut", "tool"}),
              (std::vector<std::string>{"restart", "mode 2", "cut 0", "tool", "cut 1", "tool", "cut 2", "tool",
                                        "cut 3", "tool"}));
    EXPECT_EQ(CurrentRun().simLinkIndex, 0);
    EXPECT_TRUE(RunEnabled(IDC_RUN_LAUNCH));

    mark = simKit_.calls.size();
    ClickRun(IDC_RUN_WIREFRAME);
    EXPECT_EQ(CallsSince(mark, {"mode"}), (std::vector<std::string>{"mode 1"}));
    EXPECT_EQ(CurrentRun().displayKind, 1);
    for (unsigned id : {IDC_RUN_SHOW_TOOLPATH, IDC_RUN_SHOW_STOCK, IDC_RUN_SHOW_DONE, IDC_RUN_SURFACE})
        EXPECT_TRUE(RunEnabled(id)) << id;

    // "Effectué" draws the done path apart, and only while the path is shown.
    mark = simKit_.calls.size();
    ClickRun(IDC_RUN_SHOW_DONE);
    ClickRun(IDC_RUN_SHOW_TOOLPATH);
    EXPECT_FALSE(RunEnabled(IDC_RUN_SHOW_DONE));
    EXPECT_EQ(ui::testing::ClickButton(ui::testing::FindControl(RunWindow().Widget(), IDC_RUN_SHOW_DONE)),
              "control " + std::to_string(IDC_RUN_SHOW_DONE) + " is disabled");   // greyed: out of reach
    ClickRun(IDC_RUN_SHOW_TOOLPATH);
    EXPECT_TRUE(RunEnabled(IDC_RUN_SHOW_DONE));
    ClickRun(IDC_RUN_SHOW_DONE);
    EXPECT_EQ(CallsSince(mark, {"done"}), (std::vector<std::string>{"done shown", "done hidden"}));
    ClickRun(IDC_RUN_QUIT);   // a simulation shows "Quitter", not OK
}

// Simulation and machining: the display thread follows the machine by cutting up to the
// block reached in the realistic view, and by moving the wireframe otherwise; never both.
TEST_F(RunWindowTest, DisplayThreadCutsInTheRealisticView)
{
    LoadSample();
    for (const bool realistic : {true, false}) {
        SCOPED_TRACE(realistic ? "realistic" : "wireframe");
        CurrentRun().runKind = 1;
        ASSERT_TRUE(RunWindow().EnsureWindow());
        ClickRun(realistic ? IDC_RUN_REALISTIC : IDC_RUN_WIREFRAME);
        ClickRun(IDC_RUN_QUIT);   // a simulation shows "Quitter", not OK
        RunWindow().DestroyWindow();
        simKit_.cuts.clear();
        simKit_.advances.clear();
        const size_t mark = simKit_.calls.size();
        ui::testing::Script script;
        script.OnMessageBox();   // "Usinage terminé..."
        ASSERT_TRUE(OpenAndWait(2));
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(device_.Executed() % 9, 0);
        EXPECT_EQ(simKit_.cuts.empty(), !realistic);
        EXPECT_EQ(simKit_.advances.empty(), realistic);
        EXPECT_TRUE(std::is_sorted(simKit_.cuts.begin(), simKit_.cuts.end()));
        // The removal is started again before the first cut.
        const auto seen = CallsSince(mark, {"restart", "cut"});
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), "restart");
        EXPECT_EQ(CurrentRun().displayKind, realistic ? 2 : 1);
    }
}

}  // namespace
}  // namespace rastor::testing

// ---- Every window on the smallest screen the suite supports ----

namespace rastor::testing {
namespace {

// "Réaliste" gives the kit its realistic rendering and "Filaire" takes it back. A simulation run
// to its end says so on its bar and gives back the view buttons and the rotation it greyed.
TEST_F(RunWindowTest, RealisticRenderingAndTheEndOfASimulation)
{
    LoadSample();
    CurrentRun().runKind = 1;
    ASSERT_TRUE(RunWindow().EnsureWindow());
    size_t mark = simKit_.calls.size();
    ClickRun(IDC_RUN_REALISTIC);
    EXPECT_EQ(CallsSince(mark, {"solid"}), (std::vector<std::string>{"solid 1"}));
    mark = simKit_.calls.size();
    ClickRun(IDC_RUN_WIREFRAME);
    EXPECT_EQ(CallsSince(mark, {"solid"}), (std::vector<std::string>{"solid 0"}));

    const unsigned turning[] = {IDC_RUN_VIEW_YZ, IDC_RUN_VIEW_XZ, IDC_RUN_VIEW_XY, IDC_RUN_VIEW_ISO, IDC_RUN_ROTATION};
    RunWindow().SetDlgItemText(IDC_RUN_START_PERCENT, "0");
    ClickRun(IDC_RUN_LAUNCH);
    for (unsigned id : turning)
        EXPECT_FALSE(RunEnabled(id)) << id;
    auto* bar = qobject_cast<QProgressBar*>(RunWindow().GetDlgItem(IDC_RUN_PROGRESS).Widget());
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(zephan_test_support::PumpUntil([] { return !CurrentRun().running; }));
    EXPECT_EQ(bar->text().toStdString(), "Simulation terminée");
    EXPECT_EQ(bar->value(), 100);
    for (unsigned id : turning)
        EXPECT_TRUE(RunEnabled(id)) << id;
    // Launched again, the bar counts anew.
    ClickRun(IDC_RUN_LAUNCH);
    EXPECT_EQ(bar->text().toStdString(), std::to_string(bar->value()) + "%");
    ClickRun(IDC_RUN_QUIT);
}

// The message boxes as the user sees them (no script): each is looked at while it waits for its
// answer, then answered by its last button ("Non", "Annuler", or its only "OK").
class BoxWatch {
public:
    explicit BoxWatch(std::function<void(QMessageBox*)> look = {}) : look_(std::move(look))
    {
        poll_.setInterval(20);
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            texts_.push_back(box->text().toStdString());
            if (look_)
                look_(box);
            box->buttons().back()->click();
        });
        poll_.start();
    }
    const std::vector<std::string>& Texts() const { return texts_; }

private:
    std::function<void(QMessageBox*)> look_;
    QTimer poll_;
    std::vector<std::string> texts_;
};

// Machining: while the controller holds a record, the window shows the moves done out of the
// program's and the time of the moves left at their feed, whatever the load estimated; a
// program whose feed moves have no feed shows no time. Each run starts from its own figures,
// never from the last run's.
TEST_F(RunWindowTest, FiguresComeFromTheMovesDoneAndLeft)
{
    Start();
    // Its moves take 0 s, 7 s, 40 s and 30 s.
    const std::string timed = Write("usinage.pcb", SamplePcb(true, 60));
    const std::string untimed = Write("piece.pcb", SamplePcb());
    const struct Case {
        const char* what;
        const std::string* program;
        int heldStep;   // the record (from 0) the controller holds
        int percent;
        const char* time;
    } cases[] = {
        {"at the first move", &timed, 5, 0, "Usinage 1/1. Durée restante :0 j 00 h 01 min 17 sec"},
        {"two moves done", &timed, 7, 50, "Usinage 1/1. Durée restante :0 j 00 h 01 min 10 sec"},
        {"at the last move", &timed, 8, 75, "Usinage 1/1. Durée restante :0 j 00 h 00 min 30 sec"},
        {"feed moves without a feed", &untimed, 6, 50, "Usinage 1/1. Durée restante :"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Charge(*c.program, kPlaceTool3));
        // The load's estimate is not what the machine does.
        Loaded().secondsPerRun = 2 * 3600 + 5 * 60;
        device_.steps = 0;
        device_.busyAtStep = c.heldStep;
        device_.busyAnswers = 1000000;
        std::atomic<bool> held{false};
        device_.onBusy = [&held] { held = true; };
        ui::testing::Script script;
        for (int i = 0; i < 3; ++i)
            script.OnMessageBox();   // whatever ends the run
        CurrentRun().runKind = 3;
        ASSERT_TRUE(RunWindow().EnsureWindow());
        auto* bar = qobject_cast<QProgressBar*>(RunWindow().GetDlgItem(IDC_RUN_PROGRESS).Widget());
        ASSERT_NE(bar, nullptr);
        ASSERT_TRUE(zephan_test_support::PumpUntil([&] { return held.load(); }));
        EXPECT_TRUE(zephan_test_support::PumpUntil(
            [&] { return RunWindow().TimeText == c.time && bar->value() == c.percent; }, std::chrono::seconds(10)))
            << RunWindow().TimeText << " " << bar->value();
        ClickRun(IDC_RUN_QUIT);
        int result = 0;
        EXPECT_TRUE(zephan_test_support::PumpUntil([&] { return RunWindow().ScriptFinished(&result); }));
        RunWindow().EndRun();
        RunWindow().DestroyWindow();
        device_.busyAnswers = 0;
        Click(IDC_STOP_RUN);
    }
}

// A suspended run taken up again is no longer called suspended: the main window's title and
// wait text say so only while it waits.
TEST_F(RunWindowTest, ResumedRunIsNoLongerCalledSuspended)
{
    LoadSample();
    device_.suspendAtStep = 4;
    const std::string title = app_->GetMainFrame()->GetWindowText();
    Click(IDC_START_RUN);
    ASSERT_TRUE(Loaded().running);
    ASSERT_EQ(app_->GetMainFrame()->GetWindowText(), title + " - usinage suspendu");
    device_.suspendAtStep = -1;
    device_.busyAtStep = 6;
    device_.busyAnswers = 1;
    std::string during, waitText;
    device_.onBusy = [&] {
        ui::RunOnUiThread([&] {
            during = app_->GetMainFrame()->GetWindowText();
            waitText = CurrentWaitWindow() != nullptr ? CurrentWaitWindow()->Text() : "";
        });
    };
    BoxWatch boxes;
    Click(IDC_START_RUN);
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0].rfind("Usinage terminé", 0), 0u) << boxes.Texts()[0];
    EXPECT_EQ(during, title);
    EXPECT_NE(waitText, LoadStringById(700));
    EXPECT_FALSE(Loaded().running);
    EXPECT_EQ(app_->GetMainFrame()->GetWindowText(), title);
}

// The wait text of a tool change during machining lies beside the small machining window, never
// over its figures, and reads as plain text, not as a greyed field.
TEST_F(RunWindowTest, ToolChangeWaitTextLeavesTheFiguresVisible)
{
    Start();
    ASSERT_NO_FATAL_FAILURE(Charge(Write("piece.pcb", TwoToolPcb()), kPlaceTool3));
    bool checked = false;
    device_.atChangePlace = [&] {
        ui::RunOnUiThread([&] {
            CPatientez* wait = CurrentWaitWindow();
            QWidget* run = RunWindow().Widget();
            if (wait == nullptr || run == nullptr || checked)
                return;
            checked = true;
            EXPECT_EQ(wait->Text(), "Changement d'outil");
            EXPECT_TRUE(wait->Widget()->isEnabled());
            const QRect w = wait->Widget()->frameGeometry(), r = run->frameGeometry();
            EXPECT_FALSE(w.intersects(r)) << w.x() << "," << w.y() << " " << w.width() << "x" << w.height() << " over "
                                          << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
            EXPECT_TRUE(run->screen()->availableGeometry().contains(wait->Widget()->frameGeometry()));
        });
    };
    SetDashboardHook([] { return true; });
    BoxWatch boxes;   // the manual change, the dashboard, the end
    Click(IDC_START_RUN);
    EXPECT_TRUE(checked);
    ASSERT_FALSE(boxes.Texts().empty());
    EXPECT_EQ(boxes.Texts().back().rfind("Usinage terminé", 0), 0u) << boxes.Texts().back();
}

// The view buttons do what their pictures say. "Réaliste" in the machine view shades the
// machine and stays in that view; in the part view it shows the material removal, which is
// neither turned nor zoomed (the view buttons, rotation and zoom are greyed). "Filaire", the
// machine view, and the end of a simulation in wires give them back.
TEST_F(RunWindowTest, ViewButtonsDoWhatTheirPicturesSay)
{
    LoadSample();
    const unsigned turning[] = {IDC_RUN_VIEW_YZ, IDC_RUN_VIEW_XZ, IDC_RUN_VIEW_XY, IDC_RUN_VIEW_ISO,
                                IDC_RUN_ROTATION, IDC_RUN_ZOOM};
    const auto turnable = [&] {
        int on = 0;
        for (unsigned id : turning)
            on += RunEnabled(id) ? 1 : 0;
        return on == int(std::size(turning)) ? 1 : on == 0 ? 0 : -1;
    };
    const struct Step {
        const char* what;
        std::vector<unsigned> clicks;
        bool simulate;                      // then "Lancer" and the simulation to its end
        int displayKind;
        std::vector<std::string> kit;       // view mode and shading calls of the clicks
        int turnable;
        bool launch;
    } steps[] = {
        {"machine view, Réaliste", {IDC_RUN_MACHINE_VIEW, IDC_RUN_REALISTIC}, false, 0,
         {"solid 0", "mode 1", "solid 1"}, 1, false},
        {"machine view, Filaire", {IDC_RUN_WIREFRAME}, false, 0, {"solid 0"}, 1, false},
        {"part view, Réaliste", {IDC_RUN_PART_VIEW, IDC_RUN_REALISTIC}, false, 2,
         {"solid 0", "mode 1", "mode 2", "solid 1"}, 0, true},
        {"realistic simulation, then Filaire", {IDC_RUN_WIREFRAME}, true, 1, {"mode 1", "solid 0"}, 1, true},
        {"removal, then the machine view", {IDC_RUN_REALISTIC, IDC_RUN_MACHINE_VIEW}, false, 0,
         {"mode 2", "solid 1", "solid 1", "mode 1"}, 1, false},
    };
    CurrentRun().runKind = 1;
    ASSERT_TRUE(RunWindow().EnsureWindow());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.simulate) {
            ClickRun(IDC_RUN_LAUNCH);
            ASSERT_TRUE(zephan_test_support::PumpUntil([] { return !CurrentRun().running; }));
        }
        const size_t mark = simKit_.calls.size();
        for (unsigned id : step.clicks)
            ClickRun(id);
        EXPECT_EQ(CallsSince(mark, {"mode", "solid"}), step.kit);
        EXPECT_EQ(CurrentRun().displayKind, step.displayKind);
        EXPECT_EQ(turnable(), step.turnable);
        EXPECT_EQ(RunEnabled(IDC_RUN_LAUNCH), step.launch);
    }
    ClickRun(IDC_RUN_QUIT);
}

// The enabled controls of a window that a mouse cannot reach whole on the screen: outside the
// screen's free area, or cut by the window or a parent (a scroll area is scrolled to the
// control first, as a user would).
std::vector<std::string> UnreachableControls(QWidget* window)
{
    std::vector<std::string> out;
    const QRect screen = window->screen()->availableGeometry();
    if (!screen.contains(window->frameGeometry()))
        out.push_back("window " + window->windowTitle().toStdString() + " at " +
                      std::to_string(window->frameGeometry().x()) + "," + std::to_string(window->frameGeometry().y()) +
                      " size " + std::to_string(window->frameGeometry().width()) + "x" +
                      std::to_string(window->frameGeometry().height()));
    QList<QPointer<QWidget>> children;
    for (QWidget* w : window->findChildren<QWidget*>())
        children.append(w);
    for (const QPointer<QWidget>& child : children) {
        QWidget* w = child.data();
        if (w == nullptr)   // gone with the events of an earlier control's scrolling
            continue;
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QAbstractSlider*>(w) || qobject_cast<QComboBox*>(w) ||
                             qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractItemView*>(w) ||
                             qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w);
        if (!control || !w->isVisibleTo(window) || !w->isEnabled() || w->window() != window)
            continue;
        for (QWidget* p = w->parentWidget(); p != nullptr && p != window; p = p->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(p);
                scroll != nullptr && scroll->widget() != nullptr && scroll->widget()->isAncestorOf(w)) {
                // Scrolled as the user does until the whole control shows.
                const QRect r(w->mapTo(scroll->widget(), QPoint(0, 0)), w->size());
                const QSize view = scroll->viewport()->size();
                for (auto [bar, from, length, size] :
                     {std::tuple{scroll->verticalScrollBar(), r.top(), r.height(), view.height()},
                      std::tuple{scroll->horizontalScrollBar(), r.left(), r.width(), view.width()}}) {
                    if (from + length > bar->value() + size)
                        bar->setValue(from + length - size);
                    if (from < bar->value())
                        bar->setValue(from);
                }
            }
        ui::testing::ProcessEvents();
        if (child.isNull())
            continue;
        QRect seen = QRect(w->mapTo(window, QPoint(0, 0)), w->size());
        const QRect whole = seen;
        for (QWidget* p = w->parentWidget(); p != nullptr && p != window; p = p->parentWidget())
            seen &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
        seen &= window->rect();
        seen &= QRect(screen.topLeft() - window->geometry().topLeft(), screen.size());
        if (whole.isEmpty() || seen != whole) {
            const unsigned id = ui::Control(w).GetDlgCtrlID();
            QString text;
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                text = b->text();
            out.push_back(std::string(w->metaObject()->className()) + " " + std::to_string(id) + " \"" +
                          text.toStdString() + "\" at " + std::to_string(whole.x()) + "," + std::to_string(whole.y()) +
                          " size " + std::to_string(whole.width()) + "x" + std::to_string(whole.height()));
        }
    }
    return out;
}

class ScreenFit : public RunWindowTest {
protected:
    void SetUp() override
    {
        RunWindowTest::SetUp();
        const QSize size = QGuiApplication::primaryScreen()->size();
        if (size != QSize(1280, 800))
            GTEST_SKIP() << "needs the 1280 x 800 screen of its own test entry";
    }
};

// Every window and dialog of Rastor opened as the user opens it, on a 1280 x 800 screen: the
// window stays on the screen and every enabled control lies whole inside it.
TEST_F(ScreenFit, EveryWindowAndDialogFitsTheScreen)
{
    LoadSample();
    FakeMachine machine;
    machine.panel = machine.handwheel = true;
    SetManualMachine(&machine);
    // A panel window behind each panel button, so that both buttons are live.
    Panels().boardMaintenance = [] { return 0; };
    Panels().manualControl = [] { return 0; };
    struct Case {
        const char* name;
        std::function<QWidget*()> open;
        std::function<void()> close;
        const char* picture;   // kept beside the test's other pictures; null: none
    };
    std::unique_ptr<ui::Dialog> own;
    auto dialog = [&](std::unique_ptr<ui::Dialog> d) {
        own = std::move(d);
        return own->Create() ? own->Widget() : nullptr;
    };
    auto closeOwn = [&] {
        if (own)
            own->DestroyWindow();
        own.reset();
    };
    auto run = [&](int kind) {
        CurrentRun().runKind = kind;
        return RunWindow().EnsureWindow() ? RunWindow().Widget() : nullptr;
    };
    auto closeRun = [&] {
        RunWindow().EndRun();
        RunWindow().DestroyWindow();
    };
    auto dashboard = [&](bool board) {
        Flags().boardConnected = Flags().newerBoardModel = board;
        Flags().measureAfterToolChange = true;
        return TableauBord().Create() ? TableauBord().Widget() : nullptr;
    };
    auto closeDashboard = [&] {
        if (TableauBord().IsOpen())
            TableauBord().OnCancel();
        TableauBord().DestroyWindow();
        Flags().boardConnected = Flags().newerBoardModel = false;
    };
    const Case cases[] = {
        {"main window", [&] { return app_->GetMainFrame()->Widget(); }, [] {}, nullptr},
        {"view adjustment", [&] { return run(0); }, closeRun, nullptr},
        {"simulation", [&] { return run(1); }, closeRun, RASTOR_ARTEFACTS "/rastor-fit-simulation.png"},
        {"simulation and machining", [&] { return run(2); }, closeRun, nullptr},
        {"machining", [&] { return run(3); }, closeRun, RASTOR_ARTEFACTS "/rastor-fit-run.png"},
        {"dashboard, controller library", [&] { return dashboard(false); }, closeDashboard,
         RASTOR_ARTEFACTS "/rastor-fit-dashboard.png"},
        {"dashboard, newer board", [&] { return dashboard(true); }, closeDashboard, nullptr},
        {"board parameters", [&] { return dialog(std::make_unique<CConfigCN>()); }, closeOwn, nullptr},
        {"board console", [&] { return dialog(std::make_unique<CDialogueTVK1>()); }, closeOwn, nullptr},
        {"maintenance panel", [&] { return dialog(std::make_unique<CPupitreTVK1>()); }, closeOwn, nullptr},
        {"manual panel", [&] { return dialog(std::make_unique<CPupitre>()); }, closeOwn, nullptr},
        {"hand-wheel", [&] { return dialog(std::make_unique<CManivelle>()); }, closeOwn, nullptr},
        {"hand-wheel settings", [&] { return dialog(std::make_unique<CParamManivelle>()); }, closeOwn, nullptr},
        {"parking", [&] { return dialog(std::make_unique<CParamPositions>()); }, closeOwn, nullptr},
        {"tool changer settings", [&] { return dialog(std::make_unique<CChangeurOutils>()); }, closeOwn, nullptr},
        {"spindle", [&] { return dialog(std::make_unique<CBroche>()); }, closeOwn, nullptr},
        {"tool change", [&] { return dialog(std::make_unique<CChangementOutil>()); }, closeOwn, nullptr},
        {"rack exit", [&] { return dialog(std::make_unique<CDeplacement>()); }, closeOwn, nullptr},
        {"password", [&] { return dialog(std::make_unique<CMotdePasse>()); }, closeOwn, nullptr},
        {"machining modes", [&] { return dialog(std::make_unique<CUsinageAuto>()); }, closeOwn, nullptr},
        {"tool filter", [&] { return dialog(std::make_unique<CFiltre>()); }, closeOwn, nullptr},
        {"about", [&] { return dialog(std::make_unique<CAPropos>()); }, closeOwn, nullptr},
        {"machine choice", [&] { return dialog(std::make_unique<CChoixMachine>()); }, closeOwn, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::testing::Script script;   // the boxes a window shows without its machine are answered
        for (int i = 0; i < 8; ++i)
            script.OnMessageBox();
        QWidget* window = c.open();
        ASSERT_NE(window, nullptr);
        window->show();
        ui::testing::ProcessEvents();
        for (const std::string& fault : UnreachableControls(window))
            ADD_FAILURE() << fault;
        if (c.picture != nullptr)
            window->grab().save(QString::fromUtf8(c.picture));
        c.close();
        ui::testing::ProcessEvents();
    }
    SetManualMachine(nullptr);
    Panels() = DashboardPanels{};
}

// A window manager frames a window once it is on the screen, and the window may be placed again
// then: waited for, the placing within a bound of its own (a window that never fits fails after).
void WaitUntilFramedAndPlaced(QWidget* window, const QRect& screen)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    EXPECT_TRUE(zephan_test_support::PumpUntil([window] { return !window->windowHandle()->frameMargins().isNull(); }))
        << "no window manager framed the window";
    zephan_test_support::PumpUntil([window, screen] { return screen.contains(window->frameGeometry()); },
                                   std::chrono::seconds(10));
}

// Answers the modal windows Rastor really shows (no script: each is shown and runs its own
// loop), as they come up: `answer` looks at one and closes it; the ids of those seen, in order.
class ModalWatch {
public:
    explicit ModalWatch(std::function<void(QDialog*, unsigned id)> answer) : answer_(std::move(answer))
    {
        poll_.setInterval(20);
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (window == nullptr || !window->isVisible() || window == answering_)
                return;
            answering_ = window;
            const unsigned id = ui::Control(window).GetDlgCtrlID();
            seen_.push_back(id);
            answer_(window, id);
        });
        poll_.start();
    }
    const std::vector<unsigned>& Seen() const { return seen_; }

private:
    std::function<void(QDialog*, unsigned)> answer_;
    QPointer<QDialog> answering_;
    QTimer poll_;
    std::vector<unsigned> seen_;
};

// The windows behind the parameter password, opened as the user opens them: from the main
// view's menu, modal, after the password, over a maximised main window and over a small one in
// the screen's bottom right-hand corner (Qt centres a dialog on its parent, then keeps it on the
// screen by a frame of its own guess). Each opens with its whole frame, title bar included, on
// the screen, and every enabled control within reach.
TEST_F(ScreenFit, SettingsWindowsOpenedFromTheMenuFitTheScreen)
{
    Start();
    QWidget* main = app_->GetMainFrame()->Widget();
    const QRect screen = main->screen()->availableGeometry();
    struct Place {
        const char* name;
        std::function<void()> put;
    };
    const Place places[] = {
        {"maximised", [main] { main->showMaximized(); }},
        {"bottom right", [main, screen] {
             main->showNormal();
             main->setGeometry(QRect(screen.bottomRight() - QPoint(400, 300), QSize(400, 300)));
         }},
    };
    struct Case {
        const char* name;
        unsigned command, dialog;
    };
    const Case cases[] = {
        {"board parameters", ID_MACHINE_PARAMETERS, IDD_BOARD_PARAMETERS},
        {"tool changer settings", ID_TOOL_CHANGER_SETTINGS, IDD_TOOL_CHANGER},
    };
    ModalWatch watch([screen](QDialog* window, unsigned id) {
        WaitUntilFramedAndPlaced(window, screen);
        for (const std::string& fault : UnreachableControls(window))
            ADD_FAILURE() << window->windowTitle().toStdString() << ": " << fault;
        if (id == IDD_PASSWORD)
            ui::testing::FindControl(window, IDC_PASSWORD).SetWindowText("rabot");
        EXPECT_EQ(ui::testing::ClickButton(
                      ui::testing::FindControl(window, id == IDD_PASSWORD ? ui::IDOK : ui::IDCANCEL)),
                  "");
    });
    std::vector<unsigned> seen;
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        place.put();
        ui::testing::ProcessEvents();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Each is opened twice: a window manager tells the frame only after a first showing.
            for (int time = 0; time < 2; ++time) {
                ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(c.command));
                seen.insert(seen.end(), {IDD_PASSWORD, c.dialog});
            }
        }
    }
    EXPECT_EQ(watch.Seen(), seen);
}

// The first start with no board answering, as the user meets it before the main window shows:
// Return in the first "Machines" window ("autre machine") opens the full model choice, which
// opens with its whole frame, title bar included, on the screen and every control within reach;
// its "Annuler" then goes on without a machine.
TEST_F(ScreenFit, FirstStartModelChoiceFitsTheScreen)
{
    struct NoBoardAnswers : BoardStart {
        int ConnectBoard(int* m, bool* opened, bool* answers) override
        {
            *m = 0;
            *opened = true;
            *answers = false;
            return 0;
        }
        int RunModelChoice(bool verify) override
        {
            CChoixMachine choice;
            return choice.RunModelChoice(verify);
        }
    } start;
    SetStartupHooks(&start);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    int machines = 0;
    ModalWatch watch([&machines, screen](QDialog* window, unsigned id) {
        if (id != IDD_MACHINES) {
            window->accept();   // the box that says what follows the cancelled choice
            return;
        }
        WaitUntilFramedAndPlaced(window, screen);
        for (const std::string& fault : UnreachableControls(window))
            ADD_FAILURE() << (machines == 0 ? "not detected: " : "model choice: ") << fault;
        if (machines++ == 0) {
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(window, &enter);
        } else {
            EXPECT_EQ(ui::testing::ClickButton(ui::testing::FindControl(window, ui::IDCANCEL)), "");
        }
    });
    app_ = std::make_unique<CModulePilotageApp>();
    app_->SetArguments({"Rastor"});
    const bool started = app_->InitInstance();
    SetStartupHooks(&board_);
    ASSERT_TRUE(started);
    EXPECT_EQ(machines, 2);
    EXPECT_TRUE(Flags().noMachine);
}

// The conversion's "Suggestion" box, met by loading an ISO program with remarks, shows its
// question and its "Oui" and "Non" whole on the screen.
TEST_F(ScreenFit, SuggestionBoxShowsWhole)
{
    Start();
    app_->GetMainFrame()->Widget()->showMaximized();
    app_->FileToLoad = WriteText("prog.iso", "G90\nG0 X0 Y0 Z5\nM8\nG1 X20 F600\nG0 Z10\nM30\n");
    Flags().fileOnCommandLine = true;
    BoxWatch watch([](QMessageBox* box) {
        const std::string text = box->text().toStdString();
        for (const std::string& fault : UnreachableControls(box))
            ADD_FAILURE() << text << ": " << fault;
        // Each button shows its whole caption, and no window kept on top (the wait text) lies over it.
        const CPatientez* wait = CurrentWaitWindow();
        for (QAbstractButton* b : box->buttons()) {
            EXPECT_TRUE(b->width() >= b->sizeHint().width() && b->height() >= b->sizeHint().height())
                << text << ": \"" << b->text().toStdString() << "\" " << b->width() << "x" << b->height();
            const QRect button(b->mapToGlobal(QPoint(0, 0)), b->size());
            if (wait != nullptr && wait->Widget()->isVisible())
                EXPECT_FALSE(wait->Widget()->frameGeometry().intersects(button))
                    << text << ": \"" << b->text().toStdString() << "\" under the wait text \"" << wait->Text() << "\"";
        }
    });
    Click(IDC_LOAD);
    ASSERT_FALSE(watch.Texts().empty());
    EXPECT_EQ(watch.Texts().front(), LoadStringById(702));
}

// The hint of a suspended run shows its whole text on the screen.
TEST_F(ScreenFit, SuspendedHintShowsWhole)
{
    LoadSample();
    app_->GetMainFrame()->Widget()->showMaximized();
    device_.suspendAtStep = 4;
    Click(IDC_START_RUN);
    ASSERT_TRUE(Loaded().running);
    CPatientez* wait = CurrentWaitWindow();
    ASSERT_NE(wait, nullptr);
    ASSERT_EQ(wait->Text(), LoadStringById(700));
    auto* text = wait->Widget()->findChild<QLineEdit*>();
    ASSERT_NE(text, nullptr);
    ui::testing::ProcessEvents();
    EXPECT_GE(text->contentsRect().width(), text->fontMetrics().horizontalAdvance(text->text()) + 4);
    EXPECT_TRUE(wait->Widget()->screen()->availableGeometry().contains(wait->Widget()->frameGeometry()));
    machine_.ready = true;
    Click(IDC_STOP_RUN);
}

// The wait text of a long operation ("Approche du capteur d'outil") lies over none of the main
// view's controls, where it would read as one of their captions.
TEST_F(ScreenFit, WaitTextLiesOverNoControlOfTheMainView)
{
    Start();
    QWidget* main = app_->GetMainFrame()->Widget();
    main->showMaximized();
    ui::testing::ProcessEvents();
    ShowWaitMessageById(507);
    CPatientez* wait = CurrentWaitWindow();
    ASSERT_NE(wait, nullptr);
    ASSERT_EQ(wait->Text(), "Approche du capteur d'outil");
    const QRect text = wait->Widget()->frameGeometry();
    EXPECT_TRUE(main->screen()->availableGeometry().contains(text));
    for (QAbstractButton* b : Form().Widget()->findChildren<QAbstractButton*>()) {
        if (!b->isVisible())
            continue;
        const QRect r(b->mapToGlobal(QPoint(0, 0)), b->size());
        EXPECT_FALSE(r.intersects(text)) << b->text().toStdString();
    }
    CloseWaitWindow();
}

}  // namespace
}  // namespace rastor::testing
