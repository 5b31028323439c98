// Rastor started on the emulated newer board (a pseudo-terminal) machines a two-tool program
// with non-stop sections through its own run window: the streamed trajectory, the board's tool
// changer, a suspension and its resumption, a line that hangs up, and the restart from the
// resume point the board keeps in the settings.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QWidget>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/control/app/BusyCores.h"
#include "tests/control/app/ExitCases.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"
#include "tests/control/core/Kirv_Pilot/BoundedWait.h"
#include "tests/control/app/StopLatency.h"
#include "tests/platform/ui/PumpUntil.h"
#include "control/app/BoardPanelIds.h"
#include "control/app/BoardPanels.h"
#include "control/app/Globals.h"
#include "control/app/LoaderUi.h"
#include "control/app/LoaderWalk.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/RunWindow.h"
#include "control/app/SimulationKit.h"
#include "control/app/TableauBord.h"
#include "control/core/BoardCommand.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/BoardLibrary.h"
#include "control/core/BoardMotion.h"
#include "control/core/BoardHoming.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardProtocol.h"
#include "control/core/BoardRun.h"
#include "control/core/BoardState.h"
#include "control/core/BoardToolChange.h"
#include "control/core/TrajectoryFrames.h"
#include "control/core/Kirv_Pilot/AxisUnits.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/PcbFile.h"
#include "devices/BoardEmulator.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PushControls.h"
#include "platform/ui/Testing.h"
#include "tests/platform/profile/WriteCut.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

// What "Reprise dernier bloc" says of the board's point: no point (0) is the start.
std::string ResumeMessage(int block)
{
    return block > 0 ? "Le fichier sera usiné depuis la commande : " + std::to_string(block)
                     : std::string("Le fichier sera usiné depuis le début");
}

using testing::Shown;

using control::PcbPointRecord;
using Clock = std::chrono::steady_clock;

struct QuietKit : SimulationKit {};

struct Point {
    double x, y, z;
};

// Tool 1 then tool 2, each cutting a path inside a non-stop section, in program millimetres.
// Blocks (moves) 1 to 15 belong to tool 1, 16 to 26 to tool 2; the second section starts at
// block 17, which keeps the resume point 7.
const std::vector<Point>& ToolOnePath()
{
    static const std::vector<Point> p = {{10, 10, 5},  {10, 10, -1}, {12, 10, -1}, {14, 10, -1}, {16, 10, -1},
                                         {18, 10, -1}, {20, 10, -1}, {20, 12, -1}, {20, 14, -1}, {20, 16, -1},
                                         {20, 18, -1}, {20, 20, -1}, {18, 20, -1}, {16, 20, -1}, {16, 20, 5}};
    return p;
}
const std::vector<Point>& ToolTwoPath()
{
    static const std::vector<Point> p = {{30, 10, 5},  {30, 10, -1}, {32, 10, -1}, {34, 10, -1},
                                         {36, 10, -1}, {38, 10, -1}, {40, 10, -1}, {40, 12, -1},
                                         {40, 14, -1}, {40, 16, -1}, {40, 16, 5}};
    return p;
}
constexpr int kResumeBlock = 7;

void WriteTool(control::PcbWriter& w, int tool, const std::vector<Point>& path, bool withFeed = true)
{
    w.ToolChange(uint16_t(tool));
    w.SpindleSpeed(uint16_t(10000 + 2000 * tool));
    if (withFeed)
        w.Feed(3000);
    w.Rapid(PcbPointRecord::Xyz(float(path[0].x), float(path[0].y), float(path[0].z)));
    w.Linear(PcbPointRecord::OnlyZ(float(path[1].z)));
    w.BeginNonStop();
    for (size_t i = 2; i + 1 < path.size(); ++i)
        w.Linear(PcbPointRecord::Xy(float(path[i].x), float(path[i].y)));
    w.EndNonStop();
    w.Rapid(PcbPointRecord::OnlyZ(float(path.back().z)));
}

// With `feedOnce`, the feed is given only before tool 1's moves.
// The stock and tool 1's definition (and tool 2's with `secondTool`) that open the programs; the
// stock's top at the part's zero, or `raisedTop` above it, its record then followed by a label,
// an M and a G record.
void WriteHeader(control::PcbWriter& w, bool secondTool, float raisedTop = 0)
{
    control::PcbStockDef stock;
    stock.sizeX = 60, stock.sizeY = 40, stock.sizeZ = 10;
    stock.originZ = -raisedTop;
    w.StockDefinition(stock);
    if (raisedTop != 0) {
        w.Label(1, 0);
        w.MFunction(8);
        w.GFunction(90, PcbPointRecord{});
    }
    control::PcbToolDef t;
    t.number = 1, t.diameter = 3, t.cuttingHeight = 10, t.usableHeight = 20, t.name = "Fraise 3";
    w.ToolDefinition(t);
    if (!secondTool)
        return;
    t.number = 2, t.diameter = 2, t.name = "Fraise 2";
    w.ToolDefinition(t);
}

std::vector<uint8_t> TwoToolProgram(bool feedOnce = false)
{
    control::PcbWriter w;
    WriteHeader(w, true);
    WriteTool(w, 1, ToolOnePath());
    WriteTool(w, 2, ToolTwoPath(), !feedOnce);
    w.End();
    return w.TakeBytes();
}

// Where "Suspendre" is clicked in a run with a change at the rack, and what follows it.
enum class HeldAt { Stream, Raise, ToTheRack, Sensor, Parking };
// QuitAtOnce: "Suspendre", then "Quitter"; SuspendAfterQuit: "Quitter", then "Suspendre"; both
// with the second click at the moment `second` says. CloseRastor: Rastor's close box once the
// run is suspended.
enum class HeldThen { Lancer, Stop, QuitAtOnce, SuspendAfterQuit, CloseRastor };
// The second click: in the same pass as the first; once the board has the first hold after the
// first click; a fifth of a second into that hold's slowing down (the board's clock); once the
// board has been killed after the first click.
enum class Second { AtOnce, AtTheHold, InTheSlowDown, AtTheKill };
struct HeldMoveCase {
    const char* name;
    HeldAt at;
    HeldThen then;
    Second second = Second::AtOnce;
};

class BoardRun : public ::testing::Test {
protected:
    void WalkHeldMove(const HeldMoveCase& c);
    void WalkHeldMoves(std::initializer_list<HeldMoveCase> cases)
    {
        for (const HeldMoveCase& c : cases) {
            SCOPED_TRACE(c.name);
            WalkHeldMove(c);
        }
    }
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-boardrun");
        platform::serial::SetPortProfileProgram("Rastor");
        control::board::SetBoardProfileProgram("Rastor");
        // The driver's own pauses shortened, yet long enough for the frame sender to fill the
        // board's buffer before the start on a loaded computer.
        control::board::BoardTiming().sleepScale = 0.1;
        // The command reply limit long enough for the emulator thread on a loaded machine.
        control::board::BoardTiming().commandTimeout = 2.0;
        SetKit(&kit_);
        SetStartupHooks(nullptr);
        // The part's zero (in steps) well inside each travel. The board's own defaults, written
        // as it connects, keep its tool sensor: each change measures the new tool.
        const std::string p = "Preferences\\ParamTVK1";
        for (const char* axis : {"OriginePieceAxe0", "OriginePieceAxe1", "OriginePieceAxe2"})
            profile_.WriteString(p, axis, "16000.000000");
        // The program sets the spindle speed: the board leaves streaming around each change.
        profile_.WriteInt(p, "RegulBroche", 1);
        profile_.WriteInt("Preferences\\Optimiser", "NePasOptimiser", 1);
        testing::FitTheBoardToolChanger();
        file_ = (dir_ / "piece.pcb").string();
        const auto bytes = TwoToolProgram();
        std::ofstream(file_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void TearDown() override
    {
        StopRastor();
        SetKit(nullptr);
        control::board::BoardTiming() = control::board::BoardTimings{};
        board_.Stop();
        fs::remove_all(dir_);
    }
    void StopRastor() { testing::StopRastorOnTheBoard(app_); }
    // Rastor started on a fresh line to the board, its controls given once connected, and the
    // program loaded through "Charger".
    void StartRastorAndLoad(const std::function<void(ui::testing::Script&)>& loadBoxes = {})
    {
        ASSERT_TRUE(board_.Start());
        board_.SetMoveTimeMs(5);
        testing::ResetStartFlags();
        control::pilot::ResetControllerLibraryState();
        CurrentRun().~RunState();
        new (&CurrentRun()) RunState();
        app_ = testing::StartRastorOnTheBoard(board_.DevicePath(), dir_);
        ASSERT_NE(app_, nullptr);
        // The spindle's start delay as an operator sets it once the board's defaults are in.
        profile_.WriteInt("Preferences\\ParamTVK1", "TempoBroche", 300);
        ASSERT_TRUE(testing::LoadThroughTheButton(*app_, file_, loadBoxes));
    }
    // StartRastorAndLoad with tool 1 in the spindle and tool 2 in its rack, as each run of the
    // two-tool program begins.
    void StartWithToolOneInTheSpindle()
    {
        const std::string changer = "Preferences\\ChangeurOutil";
        profile_.WriteInt(changer, "OutilBroche", 1);
        profile_.WriteInt(changer, "Outil1", 0);
        profile_.WriteInt(changer, "Outil2", 1);
        ASSERT_NO_FATAL_FAILURE(StartRastorAndLoad());
    }
    // Opens the run window for a machining run with its display, the main view's machine watch
    // standing aside meanwhile as when "Lancer l'usinage" opens it; `eachPass` runs on the UI
    // thread while the window is open. False when the window was still open after the limit.
    bool OpenAndWait(int seconds, const std::function<void()>& eachPass = {})
    {
        return testing::OpenRunAndWait(app_.get(), 2, seconds, eachPass);
    }
    // Waits, the windows kept live, until the run's thread has ended: every box it tells and
    // every order it gives the board come before. False when it has not after half a minute
    // (a run left suspended).
    static bool RunEnded()
    {
        return zephan_test_support::PumpUntil(
            [] { return RunWindow().Machining() != nullptr && RunWindow().Machining()->Finished(); });
    }
    // A run opened and waited on to its end, the operator asked for the homing once and
    // nothing else but "Usinage terminé".
    void RunToItsEndHomedFirst()
    {
        ui::testing::Script boxes;
        boxes.OnMessageBox().Expect("Attention Prise d'Origine Machine").Answer(ui::IDOK);
        boxes.OnMessageBox();   // the end of the run
        ASSERT_TRUE(OpenAndWait(60));
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_TRUE(Shown(boxes, "Usinage terminé")) << boxes.Report();
    }
    // A counter target of the board in program millimetres.
    static Point ProgramPoint(const std::array<int32_t, 3>& c)
    {
        const auto& s = control::board::BoardState();
        double v[3];
        for (int a = 0; a < 3; ++a)
            v[a] = (control::board::MachineSteps(a, c[size_t(a)]) - s.validatedOrigin[a]) / s.stepsPerMm[a];
        return {v[0], v[1], v[2]};
    }
    static bool Near(const Point& a, const Point& b)
    {
        return std::abs(a.x - b.x) < 0.01 && std::abs(a.y - b.y) < 0.01 && std::abs(a.z - b.z) < 0.01;
    }
    std::vector<Point> Executed(size_t from = 0) const
    {
        std::vector<Point> out;
        const auto t = board_.ExecutedTargets();
        for (size_t i = from; i < t.size(); ++i)
            out.push_back(ProgramPoint(t[i]));
        return out;
    }
    // Whether the points are reached in this order along the executed trajectory; the index
    // of the first that is not.
    static size_t ReachedInOrder(const std::vector<Point>& executed, const std::vector<Point>& points)
    {
        size_t at = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            while (at < executed.size() && !Near(executed[at], points[i]))
                ++at;
            if (at == executed.size())
                return i;
        }
        return points.size();
    }
    static bool Reaches(const std::vector<Point>& executed, const Point& p)
    {
        return std::any_of(executed.begin(), executed.end(), [&](const Point& e) { return Near(e, p); });
    }
    static std::vector<Point> WholePath()
    {
        std::vector<Point> all = ToolOnePath();
        all.insert(all.end(), ToolTwoPath().begin(), ToolTwoPath().end());
        return all;
    }
    // The trajectory after a resume: Z raised first, then over the point where the resume
    // block ended and down to it, then the program from there to its end; nothing of the
    // blocks before.
    // A resume block 0 is the program's start: the approach comes over its first point.
    static void ExpectResumedFromTheResumePoint(const std::vector<Point>& resumed, int block = kResumeBlock,
                                                const std::vector<Point>& whole = WholePath())
    {
        const size_t first = size_t(std::max(block, 1) - 1);
        const Point& from = whole[first];
        ASSERT_FALSE(resumed.empty());
        EXPECT_GT(resumed.front().z, 5.0);
        const auto down = std::find_if(resumed.begin(), resumed.end(), [](const Point& p) { return p.z < 5.0; });
        ASSERT_NE(down, resumed.end());
        EXPECT_NEAR(down->x, from.x, 0.01);
        EXPECT_NEAR(down->y, from.y, 0.01);
        const std::vector<Point> rest(whole.begin() + std::ptrdiff_t(first), whole.end());
        EXPECT_EQ(ReachedInOrder(resumed, rest), rest.size());
        for (size_t b = 0; b < first; ++b)
            EXPECT_FALSE(Reaches(resumed, whole[b])) << "block " << b + 1;
        EXPECT_TRUE(Near(resumed.back(), whole.back()));
    }
    // The board's parking: Z raised, then X and Y to their zero (its reads of the board left out).
    static inline const std::vector<std::string> kParking = {"SXAP0", "SYAP0", "SZAP0", "BZ", "K", "BX", "BY", "K"};
    // The board's commands from `from` on, for the one who reads a failure.
    std::string CommandsFrom(size_t from) const
    {
        const std::vector<std::string> all = board_.Commands();
        std::string out;
        for (size_t i = from; i < all.size(); ++i)
            out += all[i] + " ";
        return out;
    }
    // How many parkings the board took from command `from` on (its reads in between left out).
    long ParkingsFrom(size_t from) const
    {
        std::vector<std::string> all = board_.Commands();
        all.erase(all.begin(), all.begin() + std::ptrdiff_t(std::min(from, all.size())));
        all.erase(std::remove_if(all.begin(), all.end(), [](const std::string& c) { return c.rfind('R', 0) == 0; }),
                  all.end());
        from = 0;
        long n = 0;
        for (size_t i = from; i + kParking.size() <= all.size(); ++i)
            n += std::equal(kParking.begin(), kParking.end(), all.begin() + std::ptrdiff_t(i));
        return n;
    }
    // Rastor closed by its close box with a run under way or suspended: the run ends as the
    // operator's stop, told once and never as a fault, the board parked once from command
    // `from` on, and the program ends.
    void ExpectClosingIsTheOperatorsStop(size_t from)
    {
        ui::testing::Script boxes;
        for (int i = 0; i < 4; ++i)
            boxes.OnMessageBox();   // whatever the end tells (counted below)
        const double seconds = testing::CloseRastor(*app_, testing::kExitCases[1], [] {}, [] {});
        EXPECT_GE(seconds, 0.0) << "the program did not end";
        ui::testing::ProcessEvents();
        std::vector<std::string> told;
        for (const ui::testing::ShownMessage& m : boxes.Messages())
            told.push_back(m.text);
        EXPECT_EQ(told, std::vector<std::string>{"L'usinage est interrompu : arrêt demandé par l'opérateur."})
            << boxes.Report();
        EXPECT_EQ(ParkingsFrom(from), 1) << CommandsFrom(from);
        // Nothing else goes along X or Y after the close: no move of a change goes on.
        const std::vector<std::string> all = board_.Commands();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].rfind("SXAP", 0) == 0 || all[i].rfind("SYAP", 0) == 0)
                EXPECT_EQ(all[i].substr(4), "0") << CommandsFrom(from);
        EXPECT_FALSE(HomingNeeded());
        StopRastor();
    }
    int ResumePoint() const { return profile_.GetInt("PreferenceTVK1", "DernierBloc", -1); }
    bool HomingNeeded() const { return profile_.GetInt("Preferences\\ParamTVK1", "PomNecessaire", 1) != 0; }

    fs::path dir_;
    std::string file_;
    platform::Profile profile_{"Rastor"};
    QuietKit kit_;
    devices::BoardEmulator board_;
    std::unique_ptr<CModulePilotageApp> app_;
};

// Homed through the readiness check, the program streams to its end: every programmed point
// is reached in order, tool 2 is taken from its rack by the board's changer between the two
// tools, the run ends on the program's last point, "Usinage terminé" is shown and the resume
// point is cleared.
TEST_F(BoardRun, TwoToolProgramRunsToItsEnd)
{
    StartRastorAndLoad();
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    boxes.OnMessageBox();                    // the end of the run
    ASSERT_TRUE(OpenAndWait(60));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    EXPECT_TRUE(Shown(boxes, "Usinage terminé")) << boxes.Report();
    const auto executed = Executed();
    ASSERT_FALSE(executed.empty());
    EXPECT_EQ(ReachedInOrder(executed, WholePath()), WholePath().size());
    EXPECT_TRUE(Near(executed.back(), WholePath().back()));
    EXPECT_EQ(profile_.GetInt("Preferences\\ChangeurOutil", "OutilBroche", 0), 2);
    EXPECT_EQ(ResumePoint(), 0);
    EXPECT_FALSE(HomingNeeded());
    EXPECT_FALSE(CurrentRun().running);
}

// After a horizontal tool change that did not end (the changer's marker left set), the homing
// of the run's readiness check, made off the UI thread, first shows the manual exit from the
// rack: its jog reaches the board while the homing waits, and once the spindle is out of the
// changer the homing and the run go on to their end.
TEST_F(BoardRun, RackExitBeforeTheRunsHomingMovesTheMachineAndTheRunGoesOn)
{
    StartRastorAndLoad();
    profile_.WriteInt("Preferences\\ChangeurOutil", "PomManuelle", 1);
    // The spindle out of the changer: the changer axis's switch reads pressed.
    board_.EditMachine([](devices::BoardMachine& m) { m.systemWord |= 1; });
    board_.OnCommandEdit("RSI", [](devices::BoardMachine& m) { m.systemWord |= 1; });
    const size_t before = board_.Commands().size();
    std::vector<std::string> duringDialog;
    ui::testing::Script boxes;
    boxes.OnMessageBox().Expect("Attention Prise d'Origine Machine").Answer(ui::IDOK);
    boxes.OnDialog(IDD_RACK_EXIT)
        .Click(IDC_RACK_JOG_FIRST + 4)   // "X+", pressed and released
        .Look([&](QWidget*) {
            const std::vector<std::string> all = board_.Commands();
            duringDialog.assign(all.begin() + std::ptrdiff_t(std::min(before, all.size())), all.end());
        })
        .Press(ui::IDOK);
    boxes.OnMessageBox();   // the notice of the pending change, as the dialog opens
    boxes.OnMessageBox();   // the end of the run
    {
        const testing::HangGuard guard(std::chrono::seconds(90), "the run's homing with the rack exit");
        ASSERT_TRUE(OpenAndWait(80));
    }
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    EXPECT_TRUE(Shown(boxes, "Usinage terminé")) << boxes.Report();
    // The jog of X; the homing itself starts no axis before the dialog closes.
    EXPECT_NE(std::find(duringDialog.begin(), duringDialog.end(), "BX"), duringDialog.end())
        << ::testing::PrintToString(duringDialog);
    EXPECT_EQ(profile_.GetInt("Preferences\\ChangeurOutil", "PomManuelle", 1), 0);
    EXPECT_FALSE(HomingNeeded());
}

// "Suspendre" while tool 2 cuts its section: the board stops where it is and the run keeps
// that position; the window closes with the run suspended. Opened again, the run restarts
// from the resume point of the section (block 7, under tool 1, which the changer takes back)
// and ends on the program's last point, tool 2 taken again for its moves.
TEST_F(BoardRun, SuspendKeepsTheBoardPositionAndTheNextOpeningResumes)
{
    StartRastorAndLoad();
    const Point inSecondSection = ToolTwoPath()[3];
    {
        ui::testing::Script first;
        first.OnMessageBox().Answer(ui::IDOK);   // the homing question
        bool suspended = false;
        ASSERT_TRUE(OpenAndWait(60, [&] {
            if (!suspended && Reaches(Executed(), inSecondSection)) {
                RunWindow().DoCommand(IDC_RUN_SUSPEND);
                suspended = true;
            }
        }));
        EXPECT_TRUE(first.Done()) << first.Report();
        EXPECT_FALSE(Shown(first, "Usinage terminé"));
        ASSERT_TRUE(suspended);
    }
    ASSERT_NE(RunWindow().Machining(), nullptr);
    EXPECT_TRUE(RunWindow().Machining()->Paused());
    EXPECT_EQ(ResumePoint(), kResumeBlock);
    // The position kept is the board's own, in the part's coordinates: over the section where
    // it stopped, Z raised clear of the part.
    const devices::BoardMachine machine = board_.Machine();
    const auto& counter = machine.counter;
    const Point stopped = ProgramPoint({counter[0], counter[1], counter[2]});
    const float* kept = CurrentRun().pausePosition;
    EXPECT_NEAR(kept[0], stopped.x, 0.01);
    EXPECT_NEAR(kept[1], stopped.y, 0.01);
    EXPECT_NEAR(kept[2], stopped.z, 0.01);
    EXPECT_GE(kept[0], inSecondSection.x - 0.01);
    EXPECT_LE(kept[0], 40.01);
    EXPECT_GT(kept[2], 5.0);
    EXPECT_FALSE(Reaches(Executed(), ToolTwoPath().back()));

    const size_t before = board_.ExecutedTargets().size();
    ui::testing::Script boxes;
    boxes.OnMessageBox();   // the end of the run
    ASSERT_TRUE(OpenAndWait(60));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    EXPECT_TRUE(Shown(boxes, "Usinage terminé")) << boxes.Report();
    EXPECT_FLOAT_EQ(CurrentRun().pausePosition[0], 0);
    ExpectResumedFromTheResumePoint(Executed(before));
    EXPECT_EQ(profile_.GetInt("Preferences\\ChangeurOutil", "OutilBroche", 0), 2);
    EXPECT_EQ(ResumePoint(), 0);
    EXPECT_FALSE(CurrentRun().running);
}

// "Arret d'usinage" of the main view on a run suspended while tool 2 cuts, the machine to be homed
// by then: the machine is checked once (one homing question) and the run's thread ends with its
// own stop, asking nothing more. Accepted, the homing is made and nothing is set going after it;
// refused, the refusal is told once and nothing moves.
TEST_F(BoardRun, StopAndUnloadOfASuspendedRunChecksTheMachineOnce)
{
    struct Case {
        const char* name;
        int answer;   // to the homing question
    };
    const Case cases[] = {
        {"la prise d'origine acceptée", ui::IDOK},
        {"la prise d'origine refusée", ui::IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ResetForARun(&kit_);
        ASSERT_NO_FATAL_FAILURE(StartWithToolOneInTheSpindle());
        const size_t begun = board_.ExecutedTargets().size();
        {
            ui::testing::Script first;
            testing::AnswerTheHomingQuestionIfDue(first);
            bool suspended = false;
            ASSERT_TRUE(OpenAndWait(60, [&] {
                if (!suspended && Reaches(Executed(begun), ToolTwoPath()[3])) {
                    EXPECT_TRUE(testing::ClickRunButton(IDC_RUN_SUSPEND));
                    suspended = true;
                }
            }));
            ASSERT_TRUE(suspended);
            EXPECT_TRUE(first.Done()) << first.Report();
            EXPECT_TRUE(first.Errors().empty()) << first.Report();
        }
        ASSERT_NE(RunWindow().Machining(), nullptr);
        ASSERT_TRUE(RunWindow().Machining()->Paused());
        // The references lost meanwhile: the check before the stop asks for a homing.
        profile_.WriteInt("Preferences\\ParamTVK1", "PomNecessaire", 1);
        const size_t commandsAtClick = board_.Commands().size();
        ui::testing::Script boxes;
        for (int i = 0; i < 4; ++i)
            boxes.OnMessageBox().Answer(c.answer);   // whatever comes (counted below)
        QAbstractButton* unload = testing::LiveButton(*app_, IDC_STOP_RUN);
        ASSERT_NE(unload, nullptr);
        unload->click();
        EXPECT_FALSE(Loaded().running);
        EXPECT_FALSE(CurrentRun().running);
        const std::vector<ui::testing::ShownMessage> shown = boxes.Messages();
        ASSERT_FALSE(shown.empty()) << boxes.Report();
        EXPECT_EQ(shown.front().text.rfind("Attention Prise d'Origine Machine", 0), 0u) << boxes.Report();
        const std::vector<std::string> all = board_.Commands();
        const std::vector<std::string> sinceClick(all.begin() + std::ptrdiff_t(std::min(commandsAtClick, all.size())),
                                                  all.end());
        const auto moves = [](const std::string& command) { return command == "BX" || command == "BY" || command == "BZ"; };
        if (c.answer == ui::IDOK) {
            // The homing, and nothing asked after its own question.
            EXPECT_EQ(shown.size(), 1u) << boxes.Report();
            EXPECT_FALSE(HomingNeeded());
            const auto homing = std::find_if(sinceClick.begin(), sinceClick.end(),
                                             [](const std::string& command) { return command.find("MM2") != std::string::npos; });
            ASSERT_NE(homing, sinceClick.end()) << ::testing::PrintToString(sinceClick);
            // A stop leaves the board where it stands: nothing set going after the homing.
            const auto moveAfterHoming = std::find_if(homing, sinceClick.end(), [](const std::string& command) {
                return command.size() > 4 && command[0] == 'S' && command.compare(2, 2, "AP") == 0;
            });
            EXPECT_EQ(moveAfterHoming, sinceClick.end()) << ::testing::PrintToString(sinceClick);
        } else {
            // Refused once, told once: no second question, nothing set going.
            ASSERT_EQ(shown.size(), 2u) << boxes.Report();
            EXPECT_EQ(shown[1].text.rfind("Erreur N° 204", 0), 0u) << boxes.Report();
            EXPECT_EQ(std::find_if(sinceClick.begin(), sinceClick.end(), moves), sinceClick.end())
                << ::testing::PrintToString(sinceClick);
            EXPECT_TRUE(HomingNeeded());
        }
        StopRastor();
        board_.Stop();
    }
}

// "Suspendre" while tool 2 cuts, then the operator's work during the pause (a homing made by the
// resume's readiness check after the references were lost, a homing, a jog or the clearance
// move on the dashboard): opened again, the run goes back with Z raised over its resume point,
// down to it, and on to the program's end.
class BoardPauseWork : public BoardRun {
protected:
    // `work` is what the operator does during the pause; it scripts the questions of the
    // resume it causes in `again`.
    void SuspendWorkAndResume(const std::function<void(ui::testing::Script& again)>& work)
    {
        StartRastorAndLoad();
        {
            ui::testing::Script first;
            first.OnMessageBox().Answer(ui::IDOK);   // the homing question
            bool suspended = false;
            ASSERT_TRUE(OpenAndWait(60, [&] {
                if (!suspended && Reaches(Executed(), ToolTwoPath()[3])) {
                    RunWindow().DoCommand(IDC_RUN_SUSPEND);
                    suspended = true;
                }
            }));
            ASSERT_TRUE(suspended);
            EXPECT_TRUE(first.Done()) << first.Report();
        }
        ASSERT_NE(RunWindow().Machining(), nullptr);
        ASSERT_TRUE(RunWindow().Machining()->Paused());
        EXPECT_EQ(CurrentRun().resumeBlock, kResumeBlock);
        ui::testing::Script again;
        ASSERT_NO_FATAL_FAILURE(work(again));
        // Still the suspended run, with its resume point.
        ASSERT_NE(RunWindow().Machining(), nullptr);
        EXPECT_TRUE(RunWindow().Machining()->Paused());
        EXPECT_EQ(CurrentRun().resumeBlock, kResumeBlock);
        const size_t before = board_.ExecutedTargets().size();
        again.OnMessageBox();   // the end of the run
        ASSERT_TRUE(OpenAndWait(60));
        EXPECT_TRUE(again.Done()) << again.Report();
        EXPECT_TRUE(Shown(again, "Usinage terminé")) << again.Report();
        ExpectResumedFromTheResumePoint(Executed(before));
    }
};

TEST_F(BoardPauseWork, HomingByTheResumeCheck)
{
    SuspendWorkAndResume([this](ui::testing::Script& again) {
        // The board's references lost during the pause, as a fault leaves them.
        profile_.WriteInt("Preferences\\ParamTVK1", "PomNecessaire", 1);
        again.OnMessageBox().Expect("Attention Prise d'Origine Machine").Answer(ui::IDOK);
    });
}
TEST_F(BoardPauseWork, HomingOnTheDashboard)
{
    SuspendWorkAndResume([this](ui::testing::Script&) { testing::WorkOnTheDashboard(*app_, testing::DashboardWork::Homing); });
}
TEST_F(BoardPauseWork, JogOnTheDashboard)
{
    SuspendWorkAndResume([this](ui::testing::Script&) { testing::WorkOnTheDashboard(*app_, testing::DashboardWork::Jog); });
}
TEST_F(BoardPauseWork, ClearanceOnTheDashboard)
{
    SuspendWorkAndResume(
        [this](ui::testing::Script&) { testing::WorkOnTheDashboard(*app_, testing::DashboardWork::Clearance); });
}

// "Quitter" reaches the board within a second, whatever the run is doing: while tool 1 cuts,
// while streaming starts (the board's buffer being primed, at the driver's full pauses), and
// while the changer moves to the rack of tool 1 to put it away (each move of the board then
// lasting a second and a half, the driver's pauses in full). The stop order must be in the
// board's record under a second after the click (the hold frame while streaming, the end of
// motion "EC" outside), the window never frozen as long (in the change, from tool 1's end on),
// and the run not finished. After a stop in the change, Z is raised before anything else moves
// and the spindle is switched off; no tool is taken, streaming does not start again and nothing
// of tool 2's moves is run.
TEST_F(BoardRun, QuitStopsTheBoardWithinASecondInEachState)
{
    enum class At { Cutting, StreamingStart, ToolChange };
    struct Case {
        const char* state;
        double sleepScale;
        At at;
    };
    const Case cases[] = {{"pendant un mouvement", 0.1, At::Cutting},
                          {"pendant le démarrage du flux", 1.0, At::StreamingStart},
                          {"pendant un changement d'outil", 1.0, At::ToolChange}};
    const auto commands = [this] { return board_.Commands(); };
    const auto count = [](const std::vector<std::string>& all, const std::string& c) {
        return std::count(all.begin(), all.end(), c);
    };
    // When the state is reached; in the change, the window is watched from tool 1's end on.
    const auto reached = [&](const Case& c) {
        switch (c.at) {
        case At::Cutting:
            return Reaches(Executed(), ToolOnePath()[4]);
        case At::StreamingStart: {
            const devices::BoardMachine m = board_.Machine();
            return m.streaming && !m.executing && board_.BufferLevel() > 0;
        }
        case At::ToolChange: {
            // Tool 1's path done, X on its way to the rack of tool 1, where the changer puts
            // the tool away.
            const devices::BoardMachine m = board_.Machine();
            const double rackX = 45.0 * control::board::BoardState().stepsPerMm[0];
            return Reaches(Executed(), ToolOnePath().back()) && m.axisState[0] == 1 &&
                   std::abs(m.target[0] - rackX) < 2.0;
        }
        }
        return false;
    };
    StartRastorAndLoad();
    const auto holds = [this] {
        const std::string kinds = board_.Stats().kinds;
        return std::count(kinds.begin(), kinds.end(), 'W');
    };
    bool homed = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        control::board::BoardTiming().sleepScale = c.sleepScale;
        board_.ClearCommands();
        if (c.at == At::ToolChange)
            board_.SetMoveTimeMs(1500);
        ui::testing::Script boxes;
        const bool homingAsked = !homed;
        if (homingAsked)
            boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
        homed = true;
        if (c.at == At::ToolChange)   // whatever the stop would tell (nothing: counted below)
            boxes.OnMessageBox();
        const long holdsBefore = holds();
        const auto stopSeen = [&] {
            return c.at == At::ToolChange ? count(commands(), "EC") > 0 : holds() > holdsBefore;
        };
        testing::QuitClick quit(
            [&] { return c.at == At::ToolChange ? Reaches(Executed(), ToolOnePath().back()) : reached(c); },
            [&] { return c.at != At::ToolChange || reached(c); }, stopSeen);
        ASSERT_TRUE(OpenAndWait(60, [&] {
            quit.Pass();
            // Once clicked, a move that begins is short again: only one that was under way
            // when the stop came can be long.
            if (quit.Clicked())
                board_.SetMoveTimeMs(5);
        }));
        quit.Expect(c.state);
        EXPECT_FALSE(Shown(boxes, "Usinage terminé")) << boxes.Report();
        EXPECT_FALSE(Reaches(Executed(), ToolTwoPath().back()));
        EXPECT_FALSE(CurrentRun().running);
        if (c.at == At::ToolChange) {
            // The operator's own stop of the change's motion is no fault: nothing told.
            EXPECT_FALSE(Shown(boxes, "Erreur N°")) << boxes.Report();
            EXPECT_EQ(boxes.Messages().size(), homingAsked ? 1u : 0u) << boxes.Report();
            const auto all = commands();
            const auto stop = std::find(all.begin(), all.end(), "EC");
            ASSERT_NE(stop, all.end());
            const auto firstStart = std::find_if(stop, all.end(), [](const std::string& s) {
                return s == "BX" || s == "BY" || s == "BZ";
            });
            ASSERT_NE(firstStart, all.end()) << ::testing::PrintToString(all);
            EXPECT_EQ(*firstStart, "BZ") << ::testing::PrintToString(all);
            EXPECT_NE(std::find(stop, firstStart, "SZAP0"), firstStart) << ::testing::PrintToString(all);
            EXPECT_NE(std::find(firstStart, all.end(), "SLO1"), all.end()) << ::testing::PrintToString(all);
            EXPECT_EQ(std::find(stop, all.end(), "SMM15"), all.end()) << ::testing::PrintToString(all);
            for (const Point& p : ToolTwoPath())
                EXPECT_FALSE(Reaches(Executed(), p));
            // The tools stay where they were: tool 1 in the spindle, tool 2 in its rack.
            const std::string changer = "Preferences\\ChangeurOutil";
            EXPECT_EQ(profile_.GetInt(changer, "OutilBroche", 0), 1);
            EXPECT_EQ(profile_.GetInt(changer, "Outil1", -1), 0);
            EXPECT_EQ(profile_.GetInt(changer, "Outil2", -1), 1);
        }
        board_.ResetStats();
    }
}

// The board's stops that must win on a busy computer, checked beside two busy cores.
using BoardRunUnderLoad = testing::BesideTwoBusyCores<BoardRun>;

// "Quitter" during the homing that the run's readiness check makes at "Lancer", in a home
// search that runs on until it is stopped: the board is held within 0.2 s of the click on its
// own clock, no axis is set going after it, the run ends and the machine stays to be homed. A
// search that obeys its hold is killed only at rest and nothing is told (the operator's own
// stop); one that ignores it is killed within a second of when the fastest axis would have come
// to rest, and told as the failure it is.
TEST_F(BoardRunUnderLoad, QuitDuringTheRunsHomingHoldsTheBoardAndEndsTheRun)
{
    struct Case {
        const char* name;
        int axis;   // the home search clicked in (0 X, 2 Z)
        bool holdIgnored;
    };
    const Case cases[] = {
        {"« Quitter » pendant la recherche d'origine de Z", 2, false},
        {"« Quitter » pendant la recherche d'origine de X", 0, false},
        {"« Quitter » pendant une recherche d'origine qui ignore l'arrêt", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartRastorAndLoad());
        ASSERT_TRUE(HomingNeeded());
        // The driver's polls at their real pace: its waits for rest are bounded on the clock.
        control::board::BoardTiming().sleepScale = 1.0;
        board_.SetDeceleration(32000);
        // That axis's search goes on until the kill ends it.
        const std::string mode = std::string("S") + "XYZ"[c.axis] + "MM2";
        const bool ignored = c.holdIgnored;
        board_.OnCommandEdit(mode, [ignored](devices::BoardMachine& m) {
            m.stuck = true;
            m.holdIgnored = ignored;
        });
        board_.OnCommandEdit("K", [](devices::BoardMachine& m) { m.stuck = m.holdIgnored = false; });
        ui::testing::Script boxes;
        boxes.OnMessageBox().Expect("Attention Prise d'Origine Machine").Answer(ui::IDOK);
        for (int i = 0; i < 3; ++i)
            boxes.OnMessageBox();   // whatever the stop tells (checked below)
        double searchingSince = -1, clickAt = -1;
        size_t commandsAtClick = 0;
        const bool ended = OpenAndWait(60, [&] {
            if (clickAt >= 0)
                return;
            const devices::BoardMachine m = board_.Machine();
            if (m.mode[c.axis] != 2 || m.axisState[c.axis] != 1)
                return;
            if (searchingSince < 0)
                searchingSince = board_.Now();
            if (board_.Now() - searchingSince < 0.3)
                return;
            clickAt = board_.Now();
            commandsAtClick = board_.Commands().size();
            testing::ClickRunQuit();
        });
        ASSERT_GE(clickAt, 0) << "the search was never under way; " << boxes.Report();
        EXPECT_TRUE(ended);
        ui::testing::ProcessEvents();
        EXPECT_FALSE(CurrentRun().running);
        EXPECT_FALSE(Shown(boxes, "Usinage terminé")) << boxes.Report();
        // Stopped midway, the machine is not homed.
        EXPECT_TRUE(HomingNeeded());
        // After the click only the stop sequence: the hold, the kill and the spindle off. No
        // search again, and no axis set going: Z is not raised from the references the stopped
        // homing left untrusted (the homing asked for next raises it first).
        const std::vector<std::string> all = board_.Commands();
        const std::vector<std::string> sinceClick(all.begin() + std::ptrdiff_t(std::min(commandsAtClick, all.size())), all.end());
        for (const std::string& command : sinceClick)
            EXPECT_TRUE(command != "BX" && command != "BY" && command != "BZ" && command.find("MM2") == std::string::npos)
                << ::testing::PrintToString(sinceClick);
        EXPECT_NE(std::find(sinceClick.begin(), sinceClick.end(), "SLO1"), sinceClick.end())
            << ::testing::PrintToString(sinceClick);
        std::vector<devices::BoardHoldRecord> after;
        for (const devices::BoardHoldRecord& h : board_.Holds())
            if (h.at >= clickAt)
                after.push_back(h);
        ASSERT_FALSE(after.empty()) << "no hold after the click; " << boxes.Report();
        const devices::BoardHoldRecord& hold = after.front();
        EXPECT_EQ(hold.kind, 'E');
        EXPECT_LT(hold.at - clickAt, 0.2) << "s from the click to the hold";
        EXPECT_EQ(after.size(), 1u) << "holds for one click: " << after.size();
        if (!c.holdIgnored) {
            EXPECT_GE(hold.restAt, hold.at) << "the axes never came to rest";
            EXPECT_GE(hold.killAt, hold.restAt) << "killed " << hold.restAt - hold.killAt << " s before rest";
            EXPECT_FALSE(Shown(boxes, "Erreur N°")) << boxes.Report();
            EXPECT_EQ(boxes.Messages().size(), 1u) << boxes.Report();
        } else {
            // Whatever the board was running, it would have come to rest from its fastest speed
            // at the machine's acceleration.
            const double acc = std::stod(profile_.GetString("Preferences\\ParamTVK1", "Accmax", "120000"));
            double fastest = 0;
            for (int a = 0; a < 3; ++a)
                fastest = std::max(fastest, double(control::board::RapidStepsPerSecond(a)));
            const double expectedRest = hold.at + fastest / acc;
            EXPECT_GE(hold.killAt, expectedRest);
            EXPECT_LT(hold.killAt - expectedRest, 1.0) << "s from the expected rest to the kill";
            EXPECT_TRUE(Shown(boxes, "Erreur N° 253")) << boxes.Report();
        }
        StopRastor();
        control::board::BoardTiming().sleepScale = 0.1;
        board_.OnCommandEdit(mode, {});
        board_.OnCommandEdit("K", {});
        board_.EditMachine([](devices::BoardMachine& m) { m.stuck = m.holdIgnored = false; });
        board_.Stop();
    }
}

// How the operator's stops and a failure end the board's motion, over the real line's pace,
// as the board records it on its own clock. From the click on, the board gets no trajectory
// frame; its hold ('W' while streaming, "EC" in a move of the tool change) comes within 0.2 s;
// the axes are left to slow down to rest and only then killed, and the references kept (no
// homing). A failure (the line losing every reply) stops the board without waiting for rest and
// asks for a homing. Where the sender is busy, the board keeps its reply back over the click, so
// that a frame seen after the click can only have been sent after it.
TEST_F(BoardRunUnderLoad, OperatorStopsKillTheBoardOnlyAtRestAFailureAsksForAHoming)
{
    // Tool 1 cuts 400 short moves: the sender still feeds the board while it cuts.
    std::vector<Point> toolOne = {{10, 10, 5}, {10, 10, -1}};
    for (int i = 1; i <= 400; ++i)
        toolOne.push_back({i % 2 ? 10.5 : 10.0, 10.0 + 0.05 * i, -1});
    toolOne.push_back({10.0, 30.0, 5});
    {
        control::PcbWriter w;
        WriteHeader(w, true);
        WriteTool(w, 1, toolOne);
        WriteTool(w, 2, ToolTwoPath());
        w.End();
        const auto bytes = w.TakeBytes();
        std::ofstream(file_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    enum class Does {
        Quit,
        CloseBox,
        QuitInTheChange,
        QuitInTheRaise,
        QuitInTheLastRaise,
        QuitInTheParking,
        QuitInAnEndlessRaise,
        QuitTwiceInAnEndlessRaise,
        QuitAgainInTheStopsRaise,
        QuitAgainInAnEndlessStopsRaise,
        Suspend,
        LineLost
    };
    struct Case {
        const char* name;
        Does does;
        char hold;   // the hold the board gets first ('W' frame, 'E' for "EC")
    };
    const Case cases[] = {
        {"« Quitter » pendant le mouvement vers le râtelier", Does::QuitInTheChange, 'E'},
        {"« Quitter » pendant la remontée de Z avant le changement", Does::QuitInTheRaise, 'E'},
        {"« Quitter » pendant la remontée de Z de fin d'usinage", Does::QuitInTheLastRaise, 'E'},
        {"« Quitter » pendant le parcage de fin d'usinage", Does::QuitInTheParking, 'E'},
        {"« Quitter » pendant une remontée de Z qui ne s'arrête pas", Does::QuitInAnEndlessRaise, 'E'},
        {"« Quitter » deux fois pendant une remontée de Z qui ne s'arrête pas", Does::QuitTwiceInAnEndlessRaise, 'E'},
        {"« Quitter » vers le râtelier, puis pendant la remontée qui suit l'arrêt", Does::QuitAgainInTheStopsRaise, 'E'},
        {"« Quitter » vers le râtelier, puis pendant la remontée qui suit l'arrêt et ne s'arrête pas",
         Does::QuitAgainInAnEndlessStopsRaise, 'E'},
        {"« Quitter » pendant la coupe", Does::Quit, 'W'},
        {"« Suspendre » pendant la coupe", Does::Suspend, 'W'},
        {"fenêtre d'usinage fermée pendant la coupe", Does::CloseBox, 'W'},
        {"la ligne perd toutes ses réponses pendant la coupe", Does::LineLost, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartWithToolOneInTheSpindle());
        board_.SetLineBaud(19200);
        // About half a second from the cutting feed to rest: a kill before it shows.
        board_.SetDeceleration(32000);
        board_.ResetStats();
        const size_t begun = board_.ExecutedTargets().size();
        // The board's own moves outside streaming: to the rack, Z raised as the stream of tool 1
        // ends, the parking once tool 2 is done.
        const bool endless = c.does == Does::QuitInAnEndlessRaise || c.does == Does::QuitTwiceInAnEndlessRaise;
        const bool inRaise = c.does == Does::QuitInTheRaise || c.does == Does::QuitInTheLastRaise;
        // Stopped in the move to the rack, then again in the raise of Z that the stop makes.
        const bool again = c.does == Does::QuitAgainInTheStopsRaise || c.does == Does::QuitAgainInAnEndlessStopsRaise;
        const bool inChange =
            c.does == Does::QuitInTheChange || inRaise || c.does == Does::QuitInTheParking || endless || again;
        // Moves of a second and a half in the change need the driver's pauses in full, its
        // time allowances counting polls.
        control::board::BoardTiming().sleepScale = inChange ? 1.0 : 0.1;
        const auto cutting = [&] {
            const devices::BoardMachine m = board_.Machine();
            return m.streaming && m.executing && board_.Stats().framesExecuted >= 20;
        };
        // Tool 1's path done, X on its way to the rack of tool 1, where the changer puts it away.
        const auto toTheRack = [&] {
            const devices::BoardMachine m = board_.Machine();
            const double rackX = 45.0 * control::board::BoardState().stepsPerMm[0];
            return Reaches(Executed(begun), toolOne.back()) && m.axisState[0] == 1 &&
                   std::abs(m.target[0] - rackX) < 2.0;
        };
        // A tool's stream done and left (tool 1's before the change, tool 2's at the run's end),
        // Z on its way up to the top, before any other axis is set going.
        size_t streamDoneAt = 0;
        const Point& lastOfStream = c.does == Does::QuitInTheLastRaise ? ToolTwoPath().back() : toolOne.back();
        const auto raising = [&] {
            const devices::BoardMachine m = board_.Machine();
            if (streamDoneAt == 0 && Reaches(Executed(begun), lastOfStream))
                streamDoneAt = board_.Commands().size() + 1;
            if (streamDoneAt == 0 || m.streaming || m.axisState[2] != 1 || m.target[2] != 0)
                return false;
            const std::vector<std::string> all = board_.Commands();
            return std::find(all.begin() + std::ptrdiff_t(streamDoneAt - 1), all.end(), "SXMM0") == all.end();
        };
        // Tool 2's path done, X on its way to the board's zero where the machine parks.
        const auto parking = [&] {
            const devices::BoardMachine m = board_.Machine();
            return Reaches(Executed(begun), ToolTwoPath().back()) && !m.streaming && m.axisState[0] == 1 &&
                   m.target[0] == 0;
        };
        ui::testing::Script boxes;
        bool homingAtStart = false;
        control::board::BoardIsHomingNeeded(&homingAtStart);
        testing::AnswerTheHomingQuestionIfDue(boxes);
        for (int i = 0; i < 4; ++i)
            boxes.OnMessageBox();   // the stop or the fault told (counted below)
        double clickAt = -1, againAt = -1;
        size_t commandsAtClick = 0, commandsAgain = 0;
        bool armed = false, slowMoves = false, stuck = false, secondClick = false;
        const bool ended = OpenAndWait(90, [&] {
            if (clickAt >= 0) {
                // The second "Quitter" once the first stop is done (held, at rest, killed) and
                // Z is on its way up in the raise that follows it.
                if (again && againAt < 0) {
                    const std::vector<devices::BoardHoldRecord> holds = board_.Holds();
                    const devices::BoardMachine m = board_.Machine();
                    const bool firstStopDone = std::any_of(holds.begin(), holds.end(), [&](const devices::BoardHoldRecord& h) {
                        return h.at >= clickAt && h.killAt >= 0;
                    });
                    if (firstStopDone && m.axisState[2] == 1 && m.target[2] == 0) {
                        againAt = board_.Now();
                        commandsAgain = board_.Commands().size();
                        testing::ClickRunQuit();
                        board_.SetMoveTimeMs(5);
                    }
                }
                // The second "Quitter" while the stop waits for a rest that never comes.
                if (c.does == Does::QuitTwiceInAnEndlessRaise && !secondClick) {
                    const std::vector<devices::BoardHoldRecord> holds = board_.Holds();
                    if (std::any_of(holds.begin(), holds.end(), [&](const devices::BoardHoldRecord& h) {
                            return h.at >= clickAt && h.killAt < 0 && board_.Now() > h.at + 0.2;
                        })) {
                        testing::ClickRunQuit();
                        secondClick = true;
                    }
                }
                return;
            }
            if (inChange) {
                // Each move lasts a second and a half, from the end of the tool cut before it on.
                const bool atTheEnd = c.does == Does::QuitInTheParking || c.does == Does::QuitInTheLastRaise;
                const Point& slowFrom = atTheEnd ? ToolTwoPath()[ToolTwoPath().size() - 3] : toolOne[toolOne.size() - 6];
                if (!slowMoves && Reaches(Executed(begun), slowFrom)) {
                    board_.SetMoveTimeMs(1500);
                    slowMoves = true;
                }
                if (endless && !stuck && Reaches(Executed(begun), toolOne.back())) {
                    // Tool 1's stream done: the raise that ends it goes on whatever the hold
                    // says, until the kill ends it.
                    board_.EditMachine([](devices::BoardMachine& m) { m.stuck = m.holdIgnored = true; });
                    stuck = true;
                }
                const bool due = c.does == Does::QuitInTheChange || again ? toTheRack()
                                 : c.does == Does::QuitInTheParking ? parking()
                                                                    : raising();
                if (!due)
                    return;
                if (endless) {
                    // The kill ends the raise; the wait for rest before it runs at the driver's
                    // real pace, on the clock.
                    board_.OnCommandEdit("K", [](devices::BoardMachine& m) { m.stuck = m.holdIgnored = false; });
                }
                if (c.does == Does::QuitAgainInAnEndlessStopsRaise) {
                    // The raise that follows the stop (the first Z target after the click) goes on
                    // whatever its hold says, until the kill ends it.
                    auto once = std::make_shared<bool>(false);
                    board_.OnCommandEdit("SZAP0", [once](devices::BoardMachine& m) {
                        if (!*once)
                            m.stuck = m.holdIgnored = *once = true;
                    });
                    board_.OnCommandEdit("K", [](devices::BoardMachine& m) { m.stuck = m.holdIgnored = false; });
                }
            } else {
                if (!cutting())
                    return;
                const control::board::StreamStateRecord& st = control::board::StreamState();
                if (!armed) {
                    if (st.sendIndex >= st.frameCount)
                        return;
                    board_.HoldNextTrajectoryReply();
                    armed = true;
                }
                if (!board_.ReplyHeld())
                    return;
            }
            clickAt = board_.Now();
            commandsAtClick = board_.Commands().size();
            switch (c.does) {
            case Does::Quit:
            case Does::QuitInTheChange:
            case Does::QuitInTheRaise:
            case Does::QuitInTheLastRaise:
            case Does::QuitInTheParking:
            case Does::QuitInAnEndlessRaise:
            case Does::QuitTwiceInAnEndlessRaise:
            case Does::QuitAgainInTheStopsRaise:
            case Does::QuitAgainInAnEndlessStopsRaise:
                testing::ClickRunQuit();
                break;
            case Does::Suspend:
                EXPECT_TRUE(testing::ClickRunButton(IDC_RUN_SUSPEND));
                break;
            case Does::CloseBox:
                RunWindow().Widget()->close();
                break;
            case Does::LineLost:
                board_.SetFaultsOnImmediates(true);
                board_.DropNextReplies(1000000);
                break;
            }
            board_.ReleaseHeldReply();
            // A move that begins after the click is short again (after the second one, where
            // a second one is clicked in the raise that follows the stop).
            if (!again)
                board_.SetMoveTimeMs(5);
        });
        ASSERT_GE(clickAt, 0) << "the state was never reached; tool 1 cut: "
                              << Reaches(Executed(begun), toolOne.back()) << "; " << boxes.Report();
        EXPECT_TRUE(ended);
        ui::testing::ProcessEvents();
        EXPECT_FALSE(Shown(boxes, "Usinage terminé")) << boxes.Report();
        if (c.does == Does::Suspend) {
            ASSERT_NE(RunWindow().Machining(), nullptr);
            EXPECT_TRUE(RunWindow().Machining()->Paused());
        } else {
            EXPECT_FALSE(CurrentRun().running);
        }
        const std::vector<devices::BoardHoldRecord> holds = board_.Holds();
        std::vector<devices::BoardHoldRecord> after;
        for (const devices::BoardHoldRecord& h : holds)
            if (h.at >= clickAt)
                after.push_back(h);
        if (c.does == Does::LineLost) {
            // Told as a fault, the board killed at once, and the machine to be homed.
            EXPECT_TRUE(Shown(boxes, "Erreur N°")) << boxes.Report();
            EXPECT_GE(board_.StopArrivedAt(), clickAt);
            EXPECT_TRUE(HomingNeeded());
        } else if (again) {
            ASSERT_GE(againAt, 0) << "the raise after the stop was never under way; " << boxes.Report();
            // The first stop: held at once, killed at rest; the raise sets off only after it.
            ASSERT_FALSE(after.empty()) << boxes.Report();
            EXPECT_EQ(after.front().kind, 'E');
            EXPECT_LT(after.front().at - clickAt, 0.2) << "s from the click to the hold";
            EXPECT_GE(after.front().restAt, after.front().at) << "the axes never came to rest";
            EXPECT_GE(after.front().killAt, after.front().restAt);
            // The second: the raise held within 0.2 s of the click, on the board's own clock.
            std::vector<devices::BoardHoldRecord> second;
            for (const devices::BoardHoldRecord& h : holds)
                if (h.at >= againAt)
                    second.push_back(h);
            ASSERT_FALSE(second.empty()) << "no hold after the second click; " << boxes.Report();
            const devices::BoardHoldRecord& hold = second.front();
            EXPECT_EQ(hold.kind, 'E');
            EXPECT_LT(hold.at - againAt, 0.2) << "s from the second click to the hold";
            if (c.does == Does::QuitAgainInTheStopsRaise) {
                // Killed only at rest: the references stand, the operator's stop tells nothing.
                EXPECT_GE(hold.restAt, hold.at) << "the axes never came to rest";
                EXPECT_GE(hold.killAt, hold.restAt) << "killed " << hold.restAt - hold.killAt << " s before rest";
                EXPECT_FALSE(Shown(boxes, "Erreur N°")) << boxes.Report();
                EXPECT_FALSE(HomingNeeded());
            } else {
                // Never at rest: killed once the axes should have come to rest from their speed
                // at the machine's acceleration, within a second, told as the failure it is.
                const double acc = std::stod(profile_.GetString("Preferences\\ParamTVK1", "Accmax", "120000"));
                const double expectedRest = hold.at + hold.speed / acc;
                EXPECT_GE(hold.killAt, expectedRest);
                EXPECT_LT(hold.killAt - expectedRest, 1.0) << "s from the expected rest to the kill";
                EXPECT_TRUE(Shown(boxes, "Erreur N° 253")) << boxes.Report();
                // The machine is homed on the operator's word before it moves again.
                int homingQuestions = 0;
                for (const ui::testing::ShownMessage& m : boxes.Messages())
                    homingQuestions += m.text.rfind("Attention Prise d'Origine Machine", 0) == 0;
                EXPECT_EQ(homingQuestions, homingAtStart ? 2 : 1) << boxes.Report();
            }
            EXPECT_EQ(second.size(), 1u) << "holds after the second click: " << second.size();
            // Nothing of the run set going after the second stop: no parking, no move of the
            // change (the home searches of the homing asked after a failure aside).
            const std::vector<std::string> all = board_.Commands();
            const std::vector<std::string> sinceAgain(all.begin() + std::ptrdiff_t(std::min(commandsAgain, all.size())),
                                                      all.end());
            const bool homed = c.does == Does::QuitAgainInAnEndlessStopsRaise;
            for (const std::string& command : sinceAgain) {
                const bool start = command == "BX" || command == "BY" || command == "BZ";
                const bool target = command.size() > 4 && command[0] == 'S' && command.compare(2, 2, "AP") == 0;
                EXPECT_TRUE(homed ? !target : !start) << "a move after the second stop: " << ::testing::PrintToString(sinceAgain);
            }
        } else if (endless) {
            // Held at once; never at rest, it is killed at the end of the bounded wait, told as
            // the failure it is, and the machine is homed before it moves again.
            ASSERT_FALSE(after.empty()) << boxes.Report();
            EXPECT_EQ(after.front().kind, 'E');
            EXPECT_LT(after.front().at - clickAt, 0.2) << "s from the click to the hold";
            EXPECT_GT(after.front().killAt, after.front().at);
            // Killed within a second of when the axes should have come to rest, slowing down
            // from their speed at the machine's acceleration, on the board's own clock.
            const double acc = std::stod(profile_.GetString("Preferences\\ParamTVK1", "Accmax", "120000"));
            const double expectedRest = after.front().at + after.front().speed / acc;
            EXPECT_GE(after.front().killAt, expectedRest);
            EXPECT_LT(after.front().killAt - expectedRest, 1.0) << "s from the expected rest to the kill";
            EXPECT_TRUE(Shown(boxes, "Erreur N° 253")) << boxes.Report();
            EXPECT_TRUE(Shown(boxes, "Attention Prise d'Origine Machine")) << boxes.Report();
            // The stop is all that moved: once the machine is homed on the operator's word, the
            // run sets nothing else going (no parking, held again at once).
            EXPECT_EQ(after.size(), 1u) << "holds after the click: " << after.size();
            EXPECT_EQ(secondClick, c.does == Does::QuitTwiceInAnEndlessRaise);
        } else {
            std::string kinds;
            for (const devices::BoardFrameRecord& f : board_.FrameLog())
                if (f.at > clickAt)
                    kinds += f.kind;
            for (const devices::BoardFrameRecord& f : board_.FrameLog())
                EXPECT_FALSE(f.at > clickAt && control::board::IsTrajectoryKind(uint8_t(f.kind)))
                    << "a trajectory frame after the click: " << kinds;
            ASSERT_FALSE(after.empty()) << "no hold after the click: " << kinds;
            const devices::BoardHoldRecord& hold = after.front();
            EXPECT_EQ(hold.kind, c.hold);
            EXPECT_LT(hold.at - clickAt, 0.2) << "s from the click to the hold";
            EXPECT_GE(hold.restAt, hold.at) << "the axes never came to rest";
            EXPECT_GE(hold.killAt, hold.restAt) << "killed " << hold.restAt - hold.killAt << " s before rest";
            for (const devices::BoardHoldRecord& h : after)
                EXPECT_FALSE(h.killedBeforeRest) << h.kind << " at " << h.at;
            EXPECT_FALSE(HomingNeeded());
        }
        if (inRaise) {
            // The operator's own stop: the machine stays where it was held (no parking, no
            // move of the change), nothing told as a fault, no homing asked.
            const std::vector<std::string> all = board_.Commands();
            for (size_t i = std::min(commandsAtClick, all.size()); i < all.size(); ++i)
                EXPECT_TRUE(all[i] != "BX" && all[i] != "BY" && all[i] != "BZ") << "a move after the stop: " << all[i];
            EXPECT_FALSE(Shown(boxes, "Erreur N°")) << boxes.Report();
            int homingQuestions = 0;
            for (const ui::testing::ShownMessage& m : boxes.Messages())
                homingQuestions += m.text.rfind("Attention Prise d'Origine Machine", 0) == 0;
            EXPECT_EQ(homingQuestions, homingAtStart ? 1 : 0) << boxes.Report();
        }
        StopRastor();
        control::board::BoardTiming().sleepScale = 0.1;
        board_.OnCommandEdit("K", {});
        board_.OnCommandEdit("SZAP0", {});
        board_.EditMachine([](devices::BoardMachine& m) { m.stuck = m.holdIgnored = false; });
        board_.SetFaultsOnImmediates(false);
        board_.DropNextReplies(0);
        board_.SetLineBaud(0);
        board_.Stop();
    }
}

// One click of "Suspendre" in a move of the board (or in the stream) and what follows it, as the
// two tables below walk them.
void BoardRun::WalkHeldMove(const HeldMoveCase& c)
{
    const std::string changer = "Preferences\\ChangeurOutil";
    ASSERT_NO_FATAL_FAILURE(StartWithToolOneInTheSpindle());
    // About half a second from the rapid speed to rest: a kill before it shows.
    board_.SetDeceleration(32000);
    board_.ResetStats();
    const size_t begun = board_.ExecutedTargets().size();
    // Moves of a second and a half need the driver's pauses in full.
    control::board::BoardTiming().sleepScale = 1.0;
    const double rackX = 45.0 * control::board::BoardState().stepsPerMm[0];
    const double sensorX = profile_.GetInt("Preferences\\ParamTVK1", "PosCaptX", 0);
    ASSERT_GT(std::abs(sensorX - rackX), 100.0) << "the sensor lies at the rack";
    size_t streamDoneAt = 0;
    const auto due = [&] {
        const devices::BoardMachine m = board_.Machine();
        if (c.at == HeldAt::Stream)
            return m.streaming && m.executing && Reaches(Executed(begun), ToolOnePath()[2]) &&
                   !Reaches(Executed(begun), ToolOnePath().back());
        if (m.streaming || (m.axisState[0] == 0 && m.axisState[2] == 0))
            return false;
        switch (c.at) {
        case HeldAt::Stream:
            return false;
        case HeldAt::Raise: {
            if (streamDoneAt == 0 && Reaches(Executed(begun), ToolOnePath().back()))
                streamDoneAt = board_.Commands().size() + 1;
            if (streamDoneAt == 0 || m.axisState[2] != 1 || m.target[2] != 0)
                return false;
            const std::vector<std::string> all = board_.Commands();
            return std::find(all.begin() + std::ptrdiff_t(streamDoneAt - 1), all.end(), "SXMM0") == all.end();
        }
        case HeldAt::ToTheRack:
            return Reaches(Executed(begun), ToolOnePath().back()) && m.axisState[0] == 1 &&
                   std::abs(m.target[0] - rackX) < 2.0;
        case HeldAt::Sensor:
            return Reaches(Executed(begun), ToolOnePath().back()) && m.axisState[0] == 1 &&
                   std::abs(m.target[0] - sensorX) < 2.0;
        case HeldAt::Parking:
            return Reaches(Executed(begun), ToolTwoPath().back()) && m.axisState[0] == 1 && m.target[0] == 0;
        }
        return false;
    };
    const bool twoClicks = c.then == HeldThen::QuitAtOnce || c.then == HeldThen::SuspendAfterQuit;
    ui::testing::Script boxes;
    testing::AnswerTheHomingQuestionIfDue(boxes);
    if (twoClicks)
        for (int i = 0; i < 4; ++i)
            boxes.OnMessageBox();   // whatever the stop would tell (none, counted below)
    double clickAt = -1;
    size_t commandsAtClick = 0;
    bool slowMoves = false;
    bool secondDone = !twoClicks;
    const auto secondClick = [&] {
        secondDone = true;
        if (c.then == HeldThen::QuitAtOnce) {
            testing::ClickRunQuit();
            return;
        }
        // Greyed from the stop on: the pause it would ask is refused while the run ends.
        EXPECT_FALSE(testing::ClickRunButton(IDC_RUN_SUSPEND)) << "« Suspendre » live after « Quitter »";
    };
    ASSERT_TRUE(OpenAndWait(90, [&] {
        if (clickAt >= 0) {
            if (secondDone)
                return;
            std::vector<devices::BoardHoldRecord> after;
            for (const devices::BoardHoldRecord& h : board_.Holds())
                if (h.at >= clickAt)
                    after.push_back(h);
            bool due = false;
            switch (c.second) {
            case Second::AtOnce:
                due = true;
                break;
            case Second::AtTheHold:
                due = !after.empty();
                break;
            case Second::InTheSlowDown:
                due = !after.empty() && board_.Now() >= after.front().at + 0.2;
                break;
            case Second::AtTheKill:
                due = std::any_of(after.begin(), after.end(), [](const devices::BoardHoldRecord& h) { return h.killAt >= 0; });
                break;
            }
            if (due)
                secondClick();
            return;
        }
        // From the end of tool 1's cut (of tool 2's for the parking) on, each move lasts a
        // second and a half.
        const Point& slowFrom = c.at == HeldAt::Parking ? ToolTwoPath()[ToolTwoPath().size() - 3]
                                                    : ToolOnePath()[ToolOnePath().size() - 3];
        if (c.at != HeldAt::Stream && !slowMoves && Reaches(Executed(begun), slowFrom)) {
            board_.SetMoveTimeMs(1500);
            slowMoves = true;
        }
        if (!due())
            return;
        const double at = board_.Now();
        const size_t commands = board_.Commands().size();
        if (c.then == HeldThen::SuspendAfterQuit)
            testing::ClickRunQuit();
        else if (!testing::ClickRunButton(IDC_RUN_SUSPEND))
            return;
        if (twoClicks && c.second == Second::AtOnce)
            secondClick();
        clickAt = at;
        commandsAtClick = commands;
        // A move that begins after the click is short again.
        board_.SetMoveTimeMs(5);
    }));
    ASSERT_GE(clickAt, 0) << "the move was never seen; " << boxes.Report();
    if (twoClicks) {
        EXPECT_TRUE(secondDone) << "the run ended before the second click";
        // The run ends as stopped: nothing suspended, nothing held for a "Lancer", no pause left
        // for the next run.
        ASSERT_NE(RunWindow().Machining(), nullptr);
        EXPECT_TRUE(RunEnded()) << "the run is left suspended";
        EXPECT_FALSE(CurrentRun().pauseRequest);
        EXPECT_FALSE(RunWindow().Machining()->Paused());
        EXPECT_FALSE(control::board::BoardIsHeldAtRest());
        EXPECT_FALSE(CurrentRun().running);
        EXPECT_FALSE(Loaded().running) << "« Lancer » would take the run up again";
        EXPECT_FALSE(Shown(boxes, "Usinage terminé")) << boxes.Report();
        EXPECT_FALSE(Shown(boxes, "Erreur N°")) << boxes.Report();
        EXPECT_FALSE(HomingNeeded());
        std::vector<devices::BoardHoldRecord> after;
        for (const devices::BoardHoldRecord& h : board_.Holds())
            if (h.at >= clickAt)
                after.push_back(h);
        ASSERT_FALSE(after.empty()) << "no hold after the click";
        EXPECT_EQ(after.front().kind, c.at == HeldAt::Stream ? 'W' : 'E');
        EXPECT_LT(after.front().at - clickAt, 0.2) << "s from the click to the hold";
        for (const devices::BoardHoldRecord& h : after) {
            EXPECT_FALSE(h.killedBeforeRest) << h.kind << " at " << h.at;
            EXPECT_GE(h.killAt, h.at) << "a move held for the operator at " << h.at;
        }
        EXPECT_FALSE(Reaches(Executed(begun), ToolTwoPath().back()) && c.at != HeldAt::Parking);
        StopRastor();
        control::board::BoardTiming().sleepScale = 0.1;
        board_.Stop();
        return;
    }
    ASSERT_NE(RunWindow().Machining(), nullptr);
    EXPECT_TRUE(RunWindow().Machining()->Paused());
    EXPECT_FALSE(Shown(boxes, "Erreur N°")) << boxes.Report();
    if (c.then == HeldThen::CloseRastor) {
        ExpectClosingIsTheOperatorsStop(board_.Commands().size());
        control::board::BoardTiming().sleepScale = 0.1;
        board_.Stop();
        return;
    }
    // Held within 0.2 s, at rest, and not killed: the move waits to be made again.
    std::vector<devices::BoardHoldRecord> after;
    for (const devices::BoardHoldRecord& h : board_.Holds())
        if (h.at >= clickAt)
            after.push_back(h);
    ASSERT_FALSE(after.empty()) << "no hold after the click";
    EXPECT_EQ(after.front().kind, 'E');
    EXPECT_LT(after.front().at - clickAt, 0.2) << "s from the click to the hold";
    EXPECT_GE(after.front().restAt, after.front().at) << "the axes never came to rest";
    {
        const std::vector<std::string> all = board_.Commands();
        const auto hold = std::find(all.begin() + std::ptrdiff_t(commandsAtClick), all.end(), "EC");
        ASSERT_NE(hold, all.end()) << ::testing::PrintToString(all);
        const auto next = std::find_if(hold, all.end(), [](const std::string& s) { return s.rfind("B", 0) == 0; });
        EXPECT_EQ(std::find(hold, next, "K"), next) << "the held move killed: " << ::testing::PrintToString(all);
    }
    const size_t commandsAtPause = board_.Commands().size();
    ui::testing::Script again;
    for (int i = 0; i < 4; ++i)
        again.OnMessageBox();   // the end of the run (counted below)
    if (c.then == HeldThen::Lancer) {
        ASSERT_TRUE(OpenAndWait(90));
        EXPECT_TRUE(Shown(again, "Usinage terminé")) << again.Report();
        EXPECT_EQ(again.Messages().size(), 1u) << again.Report();
        EXPECT_TRUE(Reaches(Executed(begun), ToolTwoPath().back()));
        EXPECT_EQ(profile_.GetInt(changer, "OutilBroche", 0), 2);
        // Made again from where the board rests, Z raised first.
        const std::vector<std::string> all = board_.Commands();
        const auto first = std::find_if(all.begin() + std::ptrdiff_t(commandsAtPause), all.end(),
                                        [](const std::string& s) { return s.rfind("B", 0) == 0; });
        ASSERT_NE(first, all.end());
        EXPECT_EQ(*first, "BZ") << ::testing::PrintToString(all);
    } else {
        QAbstractButton* stop = testing::LiveButton(*app_, IDC_STOP_RUN);
        ASSERT_NE(stop, nullptr);
        stop->click();
        ASSERT_TRUE(RunEnded()) << "the suspended run never ended";
        EXPECT_FALSE(Shown(again, "Usinage terminé")) << again.Report();
        // The operator's own stop is no fault: no box at all.
        EXPECT_TRUE(again.Messages().empty()) << again.Report();
        EXPECT_FALSE(Shown(again, "Attention Prise d'Origine Machine")) << again.Report();
        EXPECT_FALSE(Reaches(Executed(begun), ToolTwoPath().back()) && c.at != HeldAt::Parking);
        const std::vector<std::string> all = board_.Commands();
        EXPECT_NE(std::find(all.begin() + std::ptrdiff_t(commandsAtPause), all.end(), "K"), all.end())
            << ::testing::PrintToString(all);
        EXPECT_FALSE(HomingNeeded());
        EXPECT_FALSE(CurrentRun().running);
    }
    for (const devices::BoardHoldRecord& h : board_.Holds())
        EXPECT_FALSE(h.at >= clickAt && h.killedBeforeRest) << h.kind << " at " << h.at;
    StopRastor();
    control::board::BoardTiming().sleepScale = 0.1;
    board_.Stop();
}

// "Suspendre" during each move the board makes on its own between two tool cuts (the raise that
// ends tool 1's stream, the move to the rack that takes tool 1 back, the move over the tool
// sensor after the change, the parking once tool 2 is done), each lasting a second and a half:
// the board's record shows the hold ("EC") within 0.2 s of the click, on its own clock, and the
// axes left to come to rest, not killed. The run is then suspended (its window closes). On
// "Lancer" the interrupted move is made again, Z first, with no kill in between, and the run goes
// on to "Usinage terminé" with tool 2 in the spindle; on "Arret d'usinage" the board is killed
// once at rest, and nothing asks for a homing or tells a fault (no box at all).
TEST_F(BoardRun, PauseHoldsEveryBoardMoveThenLancerGoesOnOrTheStopEndsIt)
{
    WalkHeldMoves({
        {"la remontée de Z avant le changement, puis « Lancer »", HeldAt::Raise, HeldThen::Lancer},
        {"la remontée de Z avant le changement, puis l'arrêt", HeldAt::Raise, HeldThen::Stop},
        {"le mouvement vers le râtelier, puis « Lancer »", HeldAt::ToTheRack, HeldThen::Lancer},
        {"le mouvement vers le râtelier, puis l'arrêt", HeldAt::ToTheRack, HeldThen::Stop},
        {"le mouvement vers le capteur, puis « Lancer »", HeldAt::Sensor, HeldThen::Lancer},
        {"le mouvement vers le capteur, puis l'arrêt", HeldAt::Sensor, HeldThen::Stop},
        {"le parcage de fin d'usinage, puis « Lancer »", HeldAt::Parking, HeldThen::Lancer},
        {"le parcage de fin d'usinage, puis l'arrêt", HeldAt::Parking, HeldThen::Stop},
    });
}

// Rastor closed by its close box while the run is suspended, in the stream or held in a move of
// the change: the operator's stop, told once, the board parked once, as when it is closed during
// the cut.
TEST_F(BoardRun, ClosingRastorWhileSuspendedIsTheOperatorsStop)
{
    WalkHeldMoves({
        {"suspendu dans la coupe", HeldAt::Stream, HeldThen::CloseRastor},
        {"suspendu dans le mouvement vers le râtelier", HeldAt::ToTheRack, HeldThen::CloseRastor},
        {"suspendu dans le mouvement vers le capteur", HeldAt::Sensor, HeldThen::CloseRastor},
    });
}

// "Suspendre" then "Quitter" at once, before the hold has taken effect, in the stream and in each
// of those moves: the stop wins, the run ends there (nothing left suspended, no move held for a
// "Lancer"), the board held within 0.2 s and killed only at rest, and nothing told.
TEST_F(BoardRun, PauseThenQuitAtOnceEndsTheRunInTheStreamAndInEveryBoardMove)
{
    WalkHeldMoves({
        {"la coupe", HeldAt::Stream, HeldThen::QuitAtOnce},
        {"la remontée de Z avant le changement", HeldAt::Raise, HeldThen::QuitAtOnce},
        {"le mouvement vers le râtelier", HeldAt::ToTheRack, HeldThen::QuitAtOnce},
        {"le mouvement vers le capteur", HeldAt::Sensor, HeldThen::QuitAtOnce},
        {"le parcage de fin d'usinage", HeldAt::Parking, HeldThen::QuitAtOnce},
    });
}

// "Suspendre" then "Quitter" while the hold takes effect (once the board has it, and a fifth of a
// second into the slowing down it starts), in the stream and in each of those moves: the stop
// wins as when clicked at once.
TEST_F(BoardRun, PauseThenQuitWhileTheHoldTakesEffectEndsTheRun)
{
    WalkHeldMoves({
        {"la coupe, à la suspension", HeldAt::Stream, HeldThen::QuitAtOnce, Second::AtTheHold},
        {"la coupe, pendant le ralentissement", HeldAt::Stream, HeldThen::QuitAtOnce, Second::InTheSlowDown},
        {"la remontée de Z, à la suspension", HeldAt::Raise, HeldThen::QuitAtOnce, Second::AtTheHold},
        {"la remontée de Z, pendant le ralentissement", HeldAt::Raise, HeldThen::QuitAtOnce, Second::InTheSlowDown},
        {"le râtelier, à la suspension", HeldAt::ToTheRack, HeldThen::QuitAtOnce, Second::AtTheHold},
        {"le râtelier, pendant le ralentissement", HeldAt::ToTheRack, HeldThen::QuitAtOnce, Second::InTheSlowDown},
        {"le capteur, à la suspension", HeldAt::Sensor, HeldThen::QuitAtOnce, Second::AtTheHold},
        {"le capteur, pendant le ralentissement", HeldAt::Sensor, HeldThen::QuitAtOnce, Second::InTheSlowDown},
        {"le parcage, à la suspension", HeldAt::Parking, HeldThen::QuitAtOnce, Second::AtTheHold},
        {"le parcage, pendant le ralentissement", HeldAt::Parking, HeldThen::QuitAtOnce, Second::InTheSlowDown},
    });
}

// "Quitter" then "Suspendre" at once or once the board has the stop's hold, in the stream and in
// each of those moves: the pause is refused, the run ends as stopped and leaves no pause asked.
TEST_F(BoardRun, QuitThenPauseAtOnceOrAtTheHoldEndsTheRun)
{
    WalkHeldMoves({
        {"la coupe, aussitôt", HeldAt::Stream, HeldThen::SuspendAfterQuit, Second::AtOnce},
        {"la coupe, à l'arrêt", HeldAt::Stream, HeldThen::SuspendAfterQuit, Second::AtTheHold},
        {"la remontée de Z, aussitôt", HeldAt::Raise, HeldThen::SuspendAfterQuit, Second::AtOnce},
        {"la remontée de Z, à l'arrêt", HeldAt::Raise, HeldThen::SuspendAfterQuit, Second::AtTheHold},
        {"le râtelier, aussitôt", HeldAt::ToTheRack, HeldThen::SuspendAfterQuit, Second::AtOnce},
        {"le râtelier, à l'arrêt", HeldAt::ToTheRack, HeldThen::SuspendAfterQuit, Second::AtTheHold},
        {"le capteur, aussitôt", HeldAt::Sensor, HeldThen::SuspendAfterQuit, Second::AtOnce},
        {"le capteur, à l'arrêt", HeldAt::Sensor, HeldThen::SuspendAfterQuit, Second::AtTheHold},
        {"le parcage, aussitôt", HeldAt::Parking, HeldThen::SuspendAfterQuit, Second::AtOnce},
        {"le parcage, à l'arrêt", HeldAt::Parking, HeldThen::SuspendAfterQuit, Second::AtTheHold},
    });
}

// "Quitter" then "Suspendre" once the board has been killed, as the run ends (its raise, its
// parking): the pause is refused there too, and nothing of it is left for the next run.
TEST_F(BoardRun, QuitThenPauseAtTheKillEndsTheRun)
{
    WalkHeldMoves({
        {"la coupe", HeldAt::Stream, HeldThen::SuspendAfterQuit, Second::AtTheKill},
        {"la remontée de Z", HeldAt::Raise, HeldThen::SuspendAfterQuit, Second::AtTheKill},
        {"le mouvement vers le râtelier", HeldAt::ToTheRack, HeldThen::SuspendAfterQuit, Second::AtTheKill},
        {"le mouvement vers le capteur", HeldAt::Sensor, HeldThen::SuspendAfterQuit, Second::AtTheKill},
        {"le parcage de fin d'usinage", HeldAt::Parking, HeldThen::SuspendAfterQuit, Second::AtTheKill},
    });
}

// "Suspendre" while the run is ending (all of the run after "Quitter" in the cut), its moves
// slowed: the button is greyed at every pass after "Quitter", while "Quitter" stays live; it is
// live again in the next run's cut. After the program's last block the run's end-of-run parking
// is its last move: no parking follows once the run no longer runs. The run ends as it would have: "Usinage terminé" for the whole program only (told while the
// window is open, never after a later "Arret d'usinage"), nothing left suspended for "Lancer".
TEST_F(BoardRun, SuspendIsGreyedWhileTheRunEndsAndTheRunEnds)
{
    const struct {
        const char* name;
        bool quitFirst;
    } cases[] = {
        {"après le dernier bloc", false},
        {"après « Quitter » dans la coupe", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartWithToolOneInTheSpindle());
        ui::testing::Script boxes;
        testing::AnswerTheHomingQuestionIfDue(boxes);
        for (int i = 0; i < 4; ++i)
            boxes.OnMessageBox();   // the end of the run (counted below)
        // The parkings the board takes once the run's last block is behind it and the run no
        // longer runs (on the emulator's thread, as each arrives).
        std::atomic<bool> pastTheEnd{false};
        std::atomic<int> parkingsOnceOver{0};
        board_.OnCommandEdit("SZAP0", [&](devices::BoardMachine&) {
            if (pastTheEnd && !CurrentRun().running)
                ++parkingsOnceOver;
        });
        const auto button = [](unsigned id) {
            return qobject_cast<QAbstractButton*>(RunWindow().GetDlgItem(id).Widget());
        };
        bool ending = false, liveInTheCut = false, closedBeforeTheEnd = false;
        int greyedReads = 0, liveReads = 0, quitGreyed = 0;
        ASSERT_TRUE(OpenAndWait(90, [&] {
            const MachiningRun* run = RunWindow().Machining();
            QAbstractButton* suspend = button(IDC_RUN_SUSPEND);
            QAbstractButton* quit = button(IDC_RUN_QUIT);
            if (suspend == nullptr || quit == nullptr)
                return;
            if (!ending) {
                const devices::BoardMachine m = board_.Machine();
                const bool cutting = m.streaming && m.executing && Reaches(Executed(), ToolOnePath()[2]);
                if (cutting && CurrentRun().running && !CurrentRun().endRequest)
                    liveInTheCut = liveInTheCut || suspend->isEnabled();
                if (c.quitFirst && cutting) {
                    testing::ClickRunQuit();
                    ending = true;
                } else if (!c.quitFirst && Reaches(Executed(), ToolTwoPath().back())) {
                    ending = true;
                }
                if (ending) {
                    pastTheEnd = true;
                    board_.SetMoveTimeMs(400);   // the run's last moves, long enough to look in
                }
                return;
            }
            if (run == nullptr || run->Finished())
                return;
            closedBeforeTheEnd = closedBeforeTheEnd || !suspend->isVisible();
            // After "Quitter" the pause is refused from the click on; after the last block, from
            // the moment the run no longer runs, which the board's last parking comes after.
            if (c.quitFirst || parkingsOnceOver > 0) {
                ++(suspend->isEnabled() ? liveReads : greyedReads);
                quitGreyed += quit->isEnabled() ? 0 : 1;
            }
        }));
        board_.OnCommandEdit("SZAP0", nullptr);
        EXPECT_TRUE(liveInTheCut) << "« Suspendre » greyed in the run's cut";
        if (c.quitFirst)
            EXPECT_GT(greyedReads, 0) << "the run's end was never seen; " << boxes.Report();
        else   // its end-of-run parking was its last move: the board is not parked again
            EXPECT_EQ(parkingsOnceOver, 0) << "parked again once the run was over";
        EXPECT_EQ(liveReads, 0) << "« Suspendre » live while the run ends";
        EXPECT_EQ(quitGreyed, 0) << "« Quitter » greyed while the run ends";
        EXPECT_FALSE(closedBeforeTheEnd);
        ASSERT_NE(RunWindow().Machining(), nullptr);
        EXPECT_TRUE(RunEnded()) << "the run is left suspended";
        EXPECT_FALSE(RunWindow().Machining()->Paused());
        EXPECT_FALSE(CurrentRun().pauseRequest);
        EXPECT_FALSE(control::board::BoardIsHeldAtRest());
        EXPECT_FALSE(Loaded().running) << "« Lancer » would take the run up again";
        EXPECT_EQ(Shown(boxes, "Usinage terminé"), !c.quitFirst) << boxes.Report();
        EXPECT_FALSE(Shown(boxes, "Erreur N°")) << boxes.Report();
        StopRastor();
        board_.Stop();
    }
}

// The line hangs up while tool 2 cuts its section: the run fails with the line's error and
// ends the program ("Cette erreur provoque la sortie du logiciel."), never "Usinage terminé";
// the machine must be homed again and the resume point of the section is kept. Rastor started
// again on the same file, "Reprise dernier bloc", run: homed first, Z raised, the approach,
// the board running exactly the moves from the resume block on, and the run ends on the
// program's last point with the resume point cleared.
TEST_F(BoardRun, HangUpMidRunThenRestartFromTheResumePoint)
{
    StartRastorAndLoad();
    {
        ui::testing::Script first;
        first.OnMessageBox().Answer(ui::IDOK);   // the homing question
        first.OnMessageBox();                    // the line's error
        first.OnMessageBox();                    // the run's error ends the program
        bool hungUp = false;
        ASSERT_TRUE(OpenAndWait(60, [&] {
            if (!hungUp && Reaches(Executed(), ToolTwoPath()[4])) {
                board_.HangUp();
                hungUp = true;
            }
        }));
        ASSERT_TRUE(hungUp);
        const auto& shown = first.Messages();
        ASSERT_GE(shown.size(), 3u) << first.Report();
        EXPECT_EQ(shown[1].text.rfind("Erreur N°", 0), 0u) << first.Report();
        // The machine watch may also meet the dead line before the program quits.
        EXPECT_TRUE(Shown(first, "Cette erreur provoque la sortie du logiciel.")) << first.Report();
        EXPECT_FALSE(Shown(first, "Usinage terminé")) << first.Report();
        EXPECT_TRUE(CurrentRun().quitAfterRun);
    }
    EXPECT_FALSE(CurrentRun().running);
    ASSERT_NE(RunWindow().Machining(), nullptr);
    EXPECT_TRUE(RunWindow().Machining()->Finished());
    EXPECT_TRUE(HomingNeeded());
    EXPECT_EQ(ResumePoint(), kResumeBlock);
    EXPECT_FALSE(Reaches(Executed(), ToolTwoPath().back()));

    // Started again on the same file; tool 2 is still in the spindle.
    StopRastor();
    board_.ClearCommands();
    StartRastorAndLoad([](ui::testing::Script& s) { s.OnMessageBox().Answer(ui::IDNO); });
    {
        ui::testing::Script resume;
        resume.OnMessageBox().Expect("Le fichier sera usiné depuis la commande : 7");
        ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_RESUME));
        EXPECT_TRUE(resume.Done()) << resume.Report();
    }
    ASSERT_NO_FATAL_FAILURE(RunToItsEndHomedFirst());
    EXPECT_FALSE(HomingNeeded());
    // Homed before any frame was streamed.
    const auto commands = board_.Commands();
    const auto streaming = std::find(commands.begin(), commands.end(), "SMM15");
    ASSERT_NE(streaming, commands.end());
    EXPECT_NE(std::find(commands.begin(), streaming, "BZ"), streaming);
    ExpectResumedFromTheResumePoint(Executed());
    EXPECT_EQ(profile_.GetInt("Preferences\\ChangeurOutil", "OutilBroche", 0), 2);
    EXPECT_EQ(ResumePoint(), 0);
}

// "Quitter", then "Reprise dernier bloc" in the same Rastor: the resumed run starts from the
// resume point the stopped run left (the start of the program while tool 1's section or the
// change to tool 2 ran, block 7 once tool 2's section had begun), Z raised first, over the point
// and down, then every block from there to the program's end, each tool taken by the changer
// before its moves, and it ends "Usinage terminé". The same for a one-tool program.
TEST_F(BoardRun, ResumeAfterQuitStartsFromTheResumePointFromAbove)
{
    enum class At { Cutting, ToolChange, SecondTool };
    struct Case {
        const char* name;
        bool twoTools;
        At at;
        int resumeBlock;
    };
    const Case cases[] = {
        {"one tool, stopped while cutting", false, At::Cutting, 0},
        {"two tools, stopped while tool 1 cuts", true, At::Cutting, 0},
        {"two tools, stopped during the change to tool 2", true, At::ToolChange, 0},
        {"two tools, stopped once tool 2 cuts", true, At::SecondTool, kResumeBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Point> whole = c.twoTools ? WholePath() : ToolOnePath();
        {
            control::PcbWriter w;
            WriteHeader(w, c.twoTools);
            WriteTool(w, 1, ToolOnePath());
            if (c.twoTools)
                WriteTool(w, 2, ToolTwoPath());
            w.End();
            const auto bytes = w.TakeBytes();
            std::ofstream(file_, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        ASSERT_NO_FATAL_FAILURE(StartWithToolOneInTheSpindle());
        // The board's record keeps the earlier rows' moves: this row's start from here.
        const size_t begun = board_.ExecutedTargets().size();
        const auto due = [&] {
            switch (c.at) {
            case At::Cutting:
                return Reaches(Executed(begun), ToolOnePath()[4]);
            case At::ToolChange: {
                // Tool 1's path done, X on its way to the rack of tool 1.
                const devices::BoardMachine m = board_.Machine();
                const double rackX = 45.0 * control::board::BoardState().stepsPerMm[0];
                return Reaches(Executed(begun), ToolOnePath().back()) && m.axisState[0] == 1 &&
                       std::abs(m.target[0] - rackX) < 2.0;
            }
            case At::SecondTool:
                // Once the run has also walked into tool 2's section (a loaded computer may let
                // the board run some moves ahead of it).
                return Reaches(Executed(begun), ToolTwoPath()[4]) && ResumePoint() == kResumeBlock;
            }
            return false;
        };
        {
            ui::testing::Script first;
            first.OnMessageBox().Answer(ui::IDOK);   // the homing question
            bool clicked = false;
            // The change's moves long enough to be caught, at the driver's full pauses.
            if (c.at == At::ToolChange) {
                control::board::BoardTiming().sleepScale = 1.0;
                board_.SetMoveTimeMs(1500);
            }
            ASSERT_TRUE(OpenAndWait(60, [&] {
                if (!clicked && due()) {
                    testing::ClickRunQuit();
                    clicked = true;
                    board_.SetMoveTimeMs(5);
                }
            }));
            control::board::BoardTiming().sleepScale = 0.1;
            ASSERT_TRUE(clicked);
            EXPECT_FALSE(Shown(first, "Usinage terminé")) << first.Report();
        }
        ASSERT_EQ(ResumePoint(), c.resumeBlock);
        EXPECT_EQ(profile_.GetInt("Preferences\\ChangeurOutil", "OutilBroche", 0), c.at == At::SecondTool ? 2 : 1);
        {
            ui::testing::Script resume;
            resume.OnMessageBox().Expect(ResumeMessage(c.resumeBlock));
            ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_RESUME));
            EXPECT_TRUE(resume.Done()) << resume.Report();
        }
        const size_t before = board_.ExecutedTargets().size();
        ui::testing::Script second;
        testing::AnswerTheHomingQuestionIfDue(second);
        second.OnMessageBox();                        // the end of the run
        ASSERT_TRUE(OpenAndWait(60));
        EXPECT_TRUE(second.Done()) << second.Report();
        EXPECT_TRUE(Shown(second, "Usinage terminé")) << second.Report();
        ExpectResumedFromTheResumePoint(Executed(before), c.resumeBlock, whole);
        EXPECT_EQ(profile_.GetInt("Preferences\\ChangeurOutil", "OutilBroche", 0), c.twoTools ? 2 : 1);
        EXPECT_EQ(ResumePoint(), 0);
        EXPECT_FALSE(CurrentRun().running);
        StopRastor();
        board_.Stop();
    }
}

// "Quitter" clicked as the run window opens, before its run has begun: the window closes and
// no run starts, even once every event the closed window left has been handled (the board is
// never put into streaming, nothing moves, nothing is asked). The next opening runs the
// program once, with one homing question.
TEST_F(BoardRun, QuitAsTheWindowOpensStartsNoRun)
{
    StartRastorAndLoad();
    board_.ClearCommands();
    {
        ui::testing::Script none;
        bool clicked = false;
        ASSERT_TRUE(OpenAndWait(60, [&] {
            if (!clicked) {
                testing::ClickRunQuit();
                clicked = true;
            }
        }));
        ASSERT_TRUE(clicked);
        ui::testing::ProcessEvents();
        EXPECT_TRUE(none.Messages().empty()) << none.Report();
    }
    EXPECT_FALSE(CurrentRun().running);
    EXPECT_TRUE(RunWindow().Machining() == nullptr || RunWindow().Machining()->Finished());
    EXPECT_TRUE(board_.ExecutedTargets().empty());
    const auto commands = board_.Commands();
    EXPECT_EQ(std::find(commands.begin(), commands.end(), "SMM15"), commands.end());

    ASSERT_NO_FATAL_FAILURE(RunToItsEndHomedFirst());
    EXPECT_EQ(ReachedInOrder(Executed(), WholePath()), WholePath().size());
}

// The operator ends a run while the board cuts by closing the run window or Rastor itself: the
// run is told stopped by the operator, once, never as a fault of the line (303, 315) nor as an
// internal error (204); the board is held where it stood, its counters kept, so no homing is
// needed for that stop.
TEST_F(BoardRun, ClosingDuringTheCutIsTheOperatorsStop)
{
    enum class Close { RunWindow, Rastor, RastorMenu };
    struct Case {
        const char* name;
        Close close;
    };
    const Case cases[] = {
        {"fenêtre d'usinage fermée pendant la coupe", Close::RunWindow},
        {"Rastor fermé pendant la coupe", Close::Rastor},
        {"Rastor quitté par son menu pendant la coupe", Close::RastorMenu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartWithToolOneInTheSpindle());
        const size_t begun = board_.ExecutedTargets().size();
        ui::testing::Script boxes;
        boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
        boxes.OnMessageBox().Expect("L'usinage est interrompu : arrêt demandé par l'opérateur.");
        bool closed = false;
        size_t commandsAtClose = 0;
        // The run window shown as "Lancer l'usinage" shows it: its close box then acts.
        const bool ended = OpenAndWait(60, [&] {
            if (!closed && Reaches(Executed(begun), ToolOnePath()[4])) {
                closed = true;
                commandsAtClose = board_.Commands().size();
                if (c.close == Close::RunWindow)
                    RunWindow().Widget()->close();
                else if (c.close == Close::Rastor)
                    app_->GetMainFrame()->Widget()->close();
                else
                    app_->GetMainFrame()->InvokeMenuItem(ui::ID_APP_EXIT);
            }
        });
        ASSERT_TRUE(closed);
        EXPECT_TRUE(ended);
        ui::testing::ProcessEvents();
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_EQ(boxes.Messages().size(), 2u) << boxes.Report();
        for (const char* fault : {"Erreur N° 303", "Erreur N° 315", "Erreur N° 204", "Usinage terminé"})
            EXPECT_FALSE(Shown(boxes, fault)) << boxes.Report();
        EXPECT_FALSE(CurrentRun().running);
        EXPECT_FALSE(Reaches(Executed(begun), ToolOnePath().back()));
        EXPECT_FALSE(HomingNeeded());
        EXPECT_EQ(ParkingsFrom(commandsAtClose), 1) << CommandsFrom(commandsAtClose);
        StopRastor();
        board_.Stop();
    }
}

// A run started by "Lancer l'usinage" parks the board once, whatever ends it: "Quitter" in a
// cut or the run's own end. The main view that gets its window back sends no second parking
// after the run's own.
TEST_F(BoardRun, ARunStartedFromTheMainViewParksOnceWhateverEndsIt)
{
    enum class Ends { Quit, OwnEnd };
    struct Case {
        const char* name;
        Ends ends;
    };
    const Case cases[] = {
        {"« Quitter » pendant la coupe", Ends::Quit},
        {"fin du programme", Ends::OwnEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ResetForARun(&kit_);
        ASSERT_NO_FATAL_FAILURE(StartWithToolOneInTheSpindle());
        const size_t begun = board_.ExecutedTargets().size();
        ui::testing::Script boxes;
        testing::AnswerTheHomingQuestionIfDue(boxes);
        bool acted = false;
        size_t commandsAtCut = 0;
        boxes.OnDialog(IDD_RUN_WINDOW).Look([&](QWidget*) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
            while (!RunWindow().ScriptFinished(nullptr) && std::chrono::steady_clock::now() < end) {
                if (!acted && Reaches(Executed(begun), ToolOnePath()[4])) {
                    acted = true;
                    commandsAtCut = board_.Commands().size();
                    if (c.ends == Ends::Quit)
                        testing::ClickRunQuit();
                }
                ui::testing::ProcessEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        for (int i = 0; i < 6; ++i)
            boxes.OnMessageBox().Answer(ui::IDOK);   // the run's end (counted below)
        QAbstractButton* run = testing::LiveButton(*app_, IDC_START_RUN);
        ASSERT_NE(run, nullptr);
        run->click();
        ASSERT_TRUE(acted) << boxes.Report();
        // Back on the main view, its controls given again: whatever it sends has gone out.
        ASSERT_TRUE(zephan_test_support::PumpUntil([&] { return app_->m_mainViewIdle; }));
        EXPECT_FALSE(CurrentRun().running);
        EXPECT_EQ(Shown(boxes, "Usinage terminé"), c.ends == Ends::OwnEnd) << boxes.Report();
        // From the last stream on: a change of tool before parks on its way too.
        size_t from = commandsAtCut;
        const std::vector<std::string> all = board_.Commands();
        for (size_t i = commandsAtCut; i < all.size(); ++i)
            if (all[i] == "SMM15")
                from = i;
        EXPECT_EQ(ParkingsFrom(from), 1) << CommandsFrom(from);
        StopRastor();
        board_.Stop();
    }
}

// The stream restarts after the change to tool 2, whatever the settings and wherever the feed
// was given: the spindle runs before tool 2 cuts, the tool comes over tool 2's first point
// from above, and the program ends.
TEST_F(BoardRun, RestartAfterTheToolChangeRunsTheSpindleAndApproachesFromAbove)
{
    struct Case {
        const char* name;
        bool autoSpindle, approach, feedOnce;
    };
    const Case cases[] = {
        {"as shipped", true, true, false},
        {"automatic spindle start off", false, true, false},
        {"first-point approach off, feed given once", true, false, true},
        {"both off, feed given once", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = TwoToolProgram(c.feedOnce);
        std::ofstream(file_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // As the first run found the tools.
        ASSERT_NO_FATAL_FAILURE(StartWithToolOneInTheSpindle());
        profile_.WriteInt("Preferences\\ParamTVK1", "DemarrAutoBroche", c.autoSpindle ? 1 : 0);
        profile_.WriteInt("Preferences\\ParamTVK1", "G0DebUsi", c.approach ? 1 : 0);
        ui::testing::Script boxes;
        boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
        boxes.OnMessageBox();                    // the end of the run
        const size_t before = board_.ExecutedTargets().size();
        bool sampled = false, spindleWhileCutting = false;
        ASSERT_TRUE(OpenAndWait(60, [&] {
            if (!sampled && Reaches(Executed(before), ToolTwoPath()[2])) {
                sampled = true;
                spindleWhileCutting = board_.Machine().outputs[1];
            }
        }));
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_TRUE(Shown(boxes, "Usinage terminé")) << boxes.Report();
        const auto executed = Executed(before);
        EXPECT_EQ(ReachedInOrder(executed, WholePath()), WholePath().size());
        EXPECT_TRUE(sampled);
        EXPECT_TRUE(spindleWhileCutting);
        // Over tool 2's first point with Z higher than it, then down to it.
        const Point& first = ToolTwoPath()[0];
        const auto at = std::find_if(executed.begin(), executed.end(), [&](const Point& p) { return Near(p, first); });
        ASSERT_NE(at, executed.end());
        ASSERT_NE(at, executed.begin());
        const Point& above = *(at - 1);
        EXPECT_NEAR(above.x, first.x, 0.01);
        EXPECT_NEAR(above.y, first.y, 0.01);
        EXPECT_GT(above.z, first.z);
        StopRastor();
        board_.Stop();
    }
}

// Faults on the stream while the board cuts: a frame refused for a motion fault, a reply lost,
// a reply garbled; in the middle of tool 1's section or in tool 2's. Each ends the run
// with its own error and the machine stopped: never "Usinage terminé", never the question about
// the duration of the moves.
TEST_F(BoardRun, StreamFaultsEndTheRunWithTheirError)
{
    struct Case {
        const char* name;
        Point at;   // the fault is set once the board has reached this point
        std::function<void(devices::BoardEmulator&)> fault;
        const char* error;
    };
    const Point middle = ToolOnePath()[4];
    // Set at tool 1's last cut, for tool 2's fifth frame: the change that follows leaves time to
    // set it on a loaded computer before tool 2's frames are sent (a point inside tool 2's path
    // may be reached only once the buffer already holds the rest of it).
    const Point secondTool = ToolOnePath()[ToolOnePath().size() - 2];
    const Case cases[] = {
        {"refused frame, middle", middle, [](devices::BoardEmulator& b) { b.NakNextFrames(3, 1); }, "Erreur N° 275"},
        {"refused frame, second tool", secondTool, [](devices::BoardEmulator& b) { b.NakNextFrames(3, 1, 4); },
         "Erreur N° 275"},
        {"lost reply", middle, [](devices::BoardEmulator& b) { b.DropNextReplies(1); }, "Erreur N° 274"},
        {"garbled reply", middle, [](devices::BoardEmulator& b) { b.GarbleNextReplies(1); }, "Erreur N° 284"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        profile_.WriteInt("Preferences\\ChangeurOutil", "OutilBroche", 1);
        StartRastorAndLoad();
        // A small buffer keeps the sender streaming until the last cut.
        board_.SetBufferCapacity(12);
        ui::testing::Script boxes;
        boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
        for (int i = 0; i < 4; ++i)
            boxes.OnMessageBox();   // the error, the end of the program, the watch
        bool injected = false;
        const size_t before = board_.ExecutedTargets().size();
        ASSERT_TRUE(OpenAndWait(60, [&] {
            if (!injected && Reaches(Executed(before), c.at)) {
                c.fault(board_);
                injected = true;
            }
        }));
        ASSERT_TRUE(injected);
        // A fault the stream never met is not left for the next case.
        board_.NakNextFrames(0, 0, 0);
        board_.DropNextReplies(0);
        board_.GarbleNextReplies(0);
        // Said once, whichever of the run's waits met it first.
        const auto& shown = boxes.Messages();
        EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                                [&](const ui::testing::ShownMessage& m) { return m.text.rfind(c.error, 0) == 0; }),
                  1)
            << boxes.Report();
        // Nothing else tells the same fault: no box of the sender's figures with its raw code.
        for (const ui::testing::ShownMessage& m : shown)
            EXPECT_EQ(m.text.find("TRAMES"), std::string::npos) << m.text;
        EXPECT_FALSE(Shown(boxes, "Usinage terminé")) << boxes.Report();
        // A loaded computer may starve the emulated board once; the question never repeats.
        EXPECT_LE(std::count_if(shown.begin(), shown.end(),
                                [](const ui::testing::ShownMessage& m) {
                                    return m.text.rfind("OstrelZephan a détecté une anomalie", 0) == 0;
                                }),
                  1)
            << boxes.Report();
        EXPECT_FALSE(Reaches(Executed(before), ToolTwoPath().back()));
        EXPECT_FALSE(CurrentRun().running);
        EXPECT_FALSE(board_.Machine().executing);
        StopRastor();
        board_.Stop();
    }
}

// Two copies along X set in "Modes d'usinages" on the board: the second copy runs the whole
// program again 30 mm further along X (the changer taking tool 1 back for it), "Usinage terminé"
// is said once, after it, and the part's zero is where it was.
TEST_F(BoardRun, DuplicationAlongXCutsBothCopies)
{
    StartRastorAndLoad();
    {
        // "Duplication(s) d'usinage (Offset)", "En X", one more copy, 30 mm apart.
        ui::testing::Script modes;
        modes.OnDialog(IDD_MACHINING_MODES).Check(1366).Check(1371).Set(1556, "1").Set(1557, "30").Press(ui::IDOK);
        ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_MACHINING_MODES));
        ASSERT_TRUE(modes.Done()) << modes.Report();
    }
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    boxes.OnMessageBox();                    // the end of the run
    const size_t before = board_.ExecutedTargets().size();
    ASSERT_TRUE(OpenAndWait(120));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    ASSERT_EQ(boxes.Messages().size(), 2u) << boxes.Report();
    EXPECT_EQ(boxes.Messages()[1].text.rfind("Usinage terminé", 0), 0u) << boxes.Report();
    std::vector<Point> both = WholePath();
    for (const Point& p : WholePath())
        both.push_back({p.x + 30, p.y, p.z});
    const auto executed = Executed(before);
    EXPECT_EQ(ReachedInOrder(executed, both), both.size());
    EXPECT_TRUE(Near(executed.back(), both.back()));
    EXPECT_EQ(profile_.GetString("Preferences\\ParamTVK1", "OriginePieceAxe0", ""), "16000.000000");
}

// The board's travel in program millimetres on X or Y (0, 1): the lowest and highest value a
// program may reach there with the part's zero as the board keeps it (Y counts against the
// board's, from the same zero).
std::pair<double, double> ProgramTravel(int axis)
{
    const auto& s = control::board::BoardState();
    const double origin = s.validatedOrigin[axis] / s.stepsPerMm[axis], travel = s.travel[axis] / s.stepsPerMm[axis];
    return {-origin, travel - origin};
}

class BoardCopies : public BoardRun {
protected:
    struct Case {
        std::string name;
        int copiesX, offsetX, copiesY, offsetY;
        std::string refused;   // the end of the refusal (block, copy, coordinates); empty: the job runs to its end
    };
    // The run of each case, one after the other on the loaded program: a refused one sends the
    // board no frame and makes it move nothing, and says so naming the copy; any other ends with
    // "Usinage terminé", each copy's path reached at its offsets.
    void RunCases(const std::vector<Case>& cases, const std::vector<Point>& path)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_NO_FATAL_FAILURE(testing::SetDuplications(*app_, c.copiesX, c.offsetX, c.copiesY, c.offsetY));
            ui::testing::Script boxes;
            if (c.refused.empty())
                testing::AnswerTheHomingQuestionIfDue(boxes);
            boxes.OnMessageBox();   // the refusal, or the end of the run
            board_.ClearCommands();
            ASSERT_TRUE(OpenAndWait(180));
            EXPECT_TRUE(boxes.Done()) << boxes.Report();
            ASSERT_FALSE(boxes.Messages().empty());
            const std::string& text = boxes.Messages().back().text;
            if (!c.refused.empty()) {
                EXPECT_EQ(boxes.Messages().size(), 1u) << boxes.Report();
                EXPECT_EQ(text.rfind("Erreur N° 205 : ", 0), 0u) << text;
                const std::string tail = ". Le programme n'est pas lancé : rien n'a bougé.";
                EXPECT_NE(text.find("Premier bloc hors des courses de la machine : bloc "), std::string::npos) << text;
                EXPECT_NE(text.find(c.refused), std::string::npos) << text;
                EXPECT_EQ(text.substr(text.size() - std::min(text.size(), tail.size())), tail) << text;
                EXPECT_TRUE(board_.Frames().empty()) << board_.Frames().size() << " frames";
                // A refused run sets no axis going, not even Z where it already stands.
                EXPECT_TRUE(board_.Moves().empty()) << board_.Moves().size() << " moves, the first by "
                                                    << board_.Moves().front().command;
                continue;
            }
            EXPECT_EQ(text.rfind("Usinage terminé", 0), 0u) << boxes.Report();
            std::vector<Point> all;
            for (int j = 0; j <= c.copiesY; ++j)
                for (int i = 0; i <= c.copiesX; ++i)
                    for (const Point& p : path)
                        all.push_back({p.x + i * c.offsetX, p.y + j * c.offsetY, p.z});
            EXPECT_EQ(ReachedInOrder(Executed(), all), all.size());
        }
    }
};

// Copies along X and along Y on the board are checked whole before anything moves, with the
// board's own part zero and the copies' offsets, positive or negative: a table of copies past
// each end of each axis, then copies within it, the negative ones cut towards the minus.
TEST_F(BoardCopies, EveryCopyIsCheckedBeforeAnyMotionAndNegativeOffsetsGoTowardsTheMinus)
{
    StartRastorAndLoad();
    const auto [xLow, xHigh] = ProgramTravel(0);
    const auto [yLow, yHigh] = ProgramTravel(1);
    // The program's path spans X 10 to 40 and Y 10 to 20: copy 2 within, copy 3 past the end.
    const int xStep = int(std::floor((xHigh - 40) / 2)) + 5;
    const int yStep = int(std::floor((yHigh - 20) / 2)) + 5;
    // The first block of the path (1 to 26) that the shift takes past `limit`, with its value.
    const auto first = [](double shift, double limit, bool onX, int copy) {
        const auto& whole = WholePath();
        for (size_t b = 0; b < whole.size(); ++b) {
            const double v = (onX ? whole[b].x : whole[b].y) + shift;
            if (shift > 0 ? v > limit + 0.1 : v < limit - 0.1) {
                std::string value;
                control::pilot::AppendNumberText(value, float(v), 3);
                return std::to_string(b + 1) + " de la copie " + std::to_string(copy) + " sur 3 (" + (onX ? "X " : "Y ") +
                       value + " mm)";
            }
        }
        return std::string("none");
    };
    const int xBack = -int(std::floor((10 - xLow) / 2)) - 5;
    const int yBack = -int(std::floor((10 - yLow) / 2)) - 5;
    RunCases({{"X copies beyond", 2, xStep, 0, 0, first(2.0 * xStep, xHigh, true, 3)},
              {"Y copies beyond", 0, 0, 2, yStep, first(2.0 * yStep, yHigh, false, 3)},
              {"X copies beyond, negative", 2, xBack, 0, 0, first(2.0 * xBack, xLow, true, 3)},
              {"Y copies beyond, negative", 0, 0, 2, yBack, first(2.0 * yBack, yLow, false, 3)},
              {"X negative within", 1, -10, 0, 0, ""},
              {"Y negative within", 0, 0, 1, -5, ""},
              {"X and Y within", 1, 30, 1, 15, ""}},
             WholePath());
}

// An arc whose ends lie within the travel on every copy but whose sweep takes the second copy
// past the end of X is refused whole before anything moves, naming that copy (the optimiser, on
// by default, makes the arc the chain of short cuts the board's trajectory takes).
TEST_F(BoardCopies, AnArcOfACopyPastTheTravelIsRefusedBeforeAnyMotion)
{
    control::PcbWriter w;
    WriteHeader(w, false);
    w.ToolChange(1);
    w.SpindleSpeed(12000);
    w.Feed(3000);
    w.Rapid(PcbPointRecord::Xyz(10, 20, 5));
    w.Linear(PcbPointRecord::OnlyZ(-1));
    // A half circle through X 30, Y 40.
    w.Move(control::PcbArcCcw, PcbPointRecord::Xy(10, 60).Set(control::PcbI, 10).Set(control::PcbJ, 40));
    w.Rapid(PcbPointRecord::OnlyZ(5));
    w.End();
    const auto bytes = w.TakeBytes();
    std::ofstream(file_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    profile_.WriteInt("Preferences\\Optimiser", "NePasOptimiser", 0);
    StartRastorAndLoad();
    // Copy 2's ends 10 mm inside the end of X, the top of its sweep 10 mm past it.
    const int step = int(std::floor(ProgramTravel(0).second)) - 20;
    RunCases({{"arc past X on copy 2", 1, step, 0, 0, "de la copie 2 sur 2 (X "}}, {});
}

// A program loaded after a duplicated run is checked where its first copy stands, not where the
// last copy of the run before ended: a program reaching 10 mm short of the end of X loads once
// a run has ended on a copy shifted 30 mm along X.
TEST_F(BoardCopies, AProgramLoadedAfterACopiedRunIsCheckedAtItsFirstCopy)
{
    StartRastorAndLoad();
    RunCases({{"X copy within", 1, 30, 0, 0, ""}}, WholePath());
    ASSERT_NO_FATAL_FAILURE(testing::SetDuplications(*app_, 0, 0, 0, 0));
    const double end = ProgramTravel(0).second;
    control::PcbWriter w;
    WriteHeader(w, false);
    w.ToolChange(1);
    w.SpindleSpeed(12000);
    w.Feed(3000);
    w.Rapid(PcbPointRecord::Xyz(float(end - 20), 20, 5));
    w.Linear(PcbPointRecord::OnlyZ(-1));
    w.Linear(PcbPointRecord::Xy(float(end - 10), 20));
    w.Rapid(PcbPointRecord::OnlyZ(5));
    w.End();
    const auto bytes = w.TakeBytes();
    const std::string edge = (dir_ / "bord.pcb").string();
    std::ofstream(edge, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The loaded program put away as the operator does before loading another, then the new one
    // loaded with no refusal, only the changer's offer to put its tool in: an unexpected box leaves
    // the script unfinished.
    QAbstractButton* unload = testing::LiveButton(*app_, IDC_STOP_RUN);
    ASSERT_NE(unload, nullptr);
    unload->click();
    EXPECT_TRUE(testing::LoadThroughTheButton(*app_, edge, [](ui::testing::Script& s) {
        s.OnMessageBox().Expect("Voulez-vous placer l'outil numéro 1 : Fraise 3.").Answer(ui::IDNO);
    }));
}

// A change on the board whose records the settings do not take (a full disk): tool 1 put back
// and tool 2 taken, told, while the file still says tool 1 in the spindle and tool 2 in its
// rack. Every reader of where the tools are takes the records the change holds, never the
// file's: the changer's window shows them (and its OK stores them), a load offers the first
// tool against tool 2 and leaves tool 2 as the tool in the spindle, and the run changes to
// tool 1 before tool 1's path.
TEST_F(BoardRun, RecordsAChangeCouldNotStoreAreTheOnesEveryReaderTakes)
{
    const std::string changer = "Preferences\\ChangeurOutil";
    // "La broche porte l'outil n° :", the last of the window's 18 values after its 7 boxes.
    constexpr unsigned kToolInSpindleField = IDC_TC_FIRST + 2 + 7 + 17;
    const auto rackHoldsBox = [](int n) { return IDC_TC_RACK_FIRST + unsigned(n - 1) * kRackControls + 4; };
    // Held values live as long as Rastor's process: none is left to the next test.
    struct Forget {
        ~Forget() { control::board::DropHeldBoardValues(); }
    } forget;
    enum class Reader { ChangerWindow, LoadOffer, RunChange };
    const struct {
        const char* name;
        Reader reader;
    } cases[] = {
        {"the changer's window", Reader::ChangerWindow},
        {"the load's offer of the first tool", Reader::LoadOffer},
        {"the run's first change", Reader::RunChange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control::board::DropHeldBoardValues();
        ASSERT_NO_FATAL_FAILURE(StartWithToolOneInTheSpindle());
        // The disk stays full until the run: every store of the load fails as the change's did.
        std::optional<zephan_test_support::SettingsWriteCut> full(std::in_place, 0);
        {
            ui::testing::Script told;
            told.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDOK; });
            ASSERT_EQ(control::board::BoardChangeTool(2), 0);
            const auto& shown = told.Messages();
            ASSERT_EQ(shown.size(), 1u) << told.Report();
            EXPECT_NE(shown[0].text.find("la broche porte l'outil n° 2"), std::string::npos) << told.Report();
        }
        ASSERT_EQ(profile_.GetInt(changer, "OutilBroche", 0), 1);
        ASSERT_EQ(profile_.GetInt(changer, "Outil2", 0), 1);
        if (c.reader == Reader::ChangerWindow) {
            full.reset();
            CChangeurOutils dlg;
            ASSERT_TRUE(dlg.EnsureWindow());
            dlg.OnInitDialog();
            EXPECT_EQ(dlg.GetDlgItemText(kToolInSpindleField), "2");
            EXPECT_EQ(dlg.IsDlgButtonChecked(rackHoldsBox(1)), 1);
            EXPECT_EQ(dlg.IsDlgButtonChecked(rackHoldsBox(2)), 0);
            // The operator's OK stores them; nothing held is written over them later.
            dlg.OnOK();
            EXPECT_EQ(profile_.GetInt(changer, "OutilBroche", 0), 2);
            EXPECT_EQ(profile_.GetInt(changer, "Outil1", 0), 1);
            EXPECT_EQ(profile_.GetInt(changer, "Outil2", 0), 0);
            EXPECT_FALSE(control::board::BoardValuesHeld());
        } else {
            // The program loaded again, as the operator does once the change is made; the
            // load's own stores are told, the offer of tool 1 answered No.
            QAbstractButton* unload = testing::LiveButton(*app_, IDC_STOP_RUN);
            ASSERT_NE(unload, nullptr);
            {
                ui::testing::Script told;
                told.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDOK; });
                unload->click();
            }
            std::vector<std::string> shown;
            EXPECT_TRUE(testing::LoadThroughTheButton(*app_, file_, [&](ui::testing::Script& s) {
                s.OnAnyMessageBox([&](const std::string& text, unsigned) {
                    shown.push_back(text);
                    return text.rfind("Voulez-vous placer", 0) == 0 ? ui::IDNO : ui::IDOK;
                });
            }));
            EXPECT_NE(std::find(shown.begin(), shown.end(), "Voulez-vous placer l'outil numéro 1 : Fraise 3."),
                      shown.end());
            EXPECT_EQ(Loaded().currentTool, 2);
            EXPECT_EQ(Loaded().nextTool, 2);
            EXPECT_TRUE(control::board::BoardValuesHeld());
            if (c.reader == Reader::RunChange) {
                // Room again on the disk: the change to tool 1 before its path stores the records
                // with its own. At the end tool 2 is in the spindle, tool 1 in its rack, nothing held.
                full.reset();
                ui::testing::Script boxes;
                boxes.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDOK; });
                const size_t before = board_.ExecutedTargets().size();
                const size_t movesBefore = board_.Moves().size();
                ASSERT_TRUE(OpenAndWait(60));
                EXPECT_TRUE(Shown(boxes, "Usinage terminé")) << boxes.Report();
                EXPECT_EQ(ReachedInOrder(Executed(before), WholePath()), WholePath().size());
                // Tool 1 taken from its rack (X 45 mm) in the run, tool 2 put back in its own
                // (X 50 mm) before: a change made from the file's records would visit neither.
                const auto moves = board_.Moves();
                const auto rackVisits = [&](double x) {
                    const float spm = control::board::BoardState().stepsPerMm[0];
                    return std::count_if(moves.begin() + std::ptrdiff_t(movesBefore), moves.end(),
                                         [&](const devices::RecordedMove& m) {
                                             const auto t = m.target.find('X');
                                             return m.command.rfind('B', 0) == 0 && t != m.target.end() &&
                                                    std::abs(control::board::MachineSteps(0, int32_t(t->second)) /
                                                                 spm - x) < 0.05;
                                         });
                };
                EXPECT_GE(rackVisits(45.0), 1);
                EXPECT_GE(rackVisits(50.0), 2);
                EXPECT_EQ(profile_.GetInt(changer, "OutilBroche", 0), 2);
                EXPECT_EQ(profile_.GetInt(changer, "Outil1", 0), 1);
                EXPECT_EQ(profile_.GetInt(changer, "Outil2", 0), 0);
                EXPECT_FALSE(control::board::BoardValuesHeld());
            }
        }
        full.reset();
        StopRastor();
        board_.Stop();
    }
}

// The same board without a tool changer: each tool is put in by hand, its origin set on the
// dashboard. A second run of the loaded program starts from the tool the first one left in the
// spindle: tool 2 ends the program, so the second run has tool 1 (and its speed) put back first.
// Z+, Z- and the speed override stay greyed on the board throughout.
class BoardRunByHand : public BoardRun {
protected:
    void SetUp() override
    {
        BoardRun::SetUp();
        profile_.WriteInt("Preferences\\ChangeurOutil", "Actif", 0);
    }
    // The operator is asked for the tool (and for the speed when the run has not set it),
    // sets its origin on the dashboard instead of measuring it, and confirms the resume.
    static void ChangeByHand(ui::testing::Script& boxes, int tool, int speed, const char* name)
    {
        const std::string place = "placer l'outil numéro " + std::to_string(tool) + " : " + name + ". ENSUITE validez OK";
        boxes.OnMessageBox().Expect(speed != 0 ? "Veuillez régler la vitesse de rotation de la broche à " +
                                                     std::to_string(speed) + " tr/min et " + place
                                               : "Veuillez " + place);
        boxes.OnMessageBox().Expect("Approche du capteur et mesure de l'outil ?").Answer(ui::IDCANCEL);
        boxes.OnMessageBox();   // to the dashboard
        boxes.OnDialog(IDD_DASHBOARD).Press(ui::IDOK);
        boxes.OnMessageBox().Expect("Reprise d'usinage").Answer(ui::IDOK);
    }
    // The change to tool 2 by hand, its origin set on the dashboard, or with the tool measured
    // on the board's sensor.
    static void ChangeToToolTwo(ui::testing::Script& boxes, bool measured)
    {
        if (!measured) {
            ChangeByHand(boxes, 2, 14000, "Fraise 2");
            return;
        }
        boxes.OnMessageBox().Expect("Veuillez régler la vitesse de rotation de la broche à 14000 tr/min et placer "
                                    "l'outil numéro 2 : Fraise 2. ENSUITE validez OK");
        boxes.OnMessageBox().Expect("Approche du capteur et mesure de l'outil ?").Answer(ui::IDOK);
        boxes.OnMessageBox().Answer(ui::IDOK);   // down onto the sensor
        boxes.OnMessageBox().Expect("Reprise d'usinage").Answer(ui::IDOK);
    }
    // The machining's default feed (600 mm/min when it gives none): before a tool plunged, its
    // way down goes at the slower of that and the feed in force.
    static double MachiningDefaultFeed()
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        const double feed = control::pilot::Nc().cfg.machining.defaultFeed;
        return feed > 0 ? feed : 600;
    }
    // Each trajectory frame the board ran that goes down to end below the program's Z `top`,
    // with where it ended in program millimetres, and the part of its speed along Z (mm/min).
    static void ForEachDescentBelow(const std::vector<devices::RecordedMove>& moves, double top,
                                    const std::function<void(const devices::RecordedMove&, const Point& from,
                                                             const Point& to, double zSpeed)>& each)
    {
        const auto& s = control::board::BoardState();
        for (const devices::RecordedMove& m : moves) {
            if (m.command.size() != 1 || m.target.size() != 3 || m.from.size() != 3 || m.rapid)
                continue;
            const Point a = ProgramPoint({int32_t(m.from.at('X')), int32_t(m.from.at('Y')), int32_t(m.from.at('Z'))});
            const Point b =
                ProgramPoint({int32_t(m.target.at('X')), int32_t(m.target.at('Y')), int32_t(m.target.at('Z'))});
            if (!(b.z < a.z - 0.001) || !(b.z < top - 0.001))
                continue;
            const double length = m.Length();
            const double dz = std::abs(m.target.at('Z') - m.from.at('Z'));
            each(m, a, b, length > 0 ? m.feed * dz / length / s.stepsPerMm[2] * 60.0 : 0);
        }
    }
    static int DescentsBelow(const std::vector<devices::RecordedMove>& moves, double top)
    {
        int n = 0;
        ForEachDescentBelow(moves, top, [&](const devices::RecordedMove&, const Point&, const Point&, double) { ++n; });
        return n;
    }
    // Those that go down faster than `bound` gives at their Y (mm/min, 2 % allowed), one line
    // each; empty when none does.
    static std::string FastDescentsBelow(const std::vector<devices::RecordedMove>& moves, double top,
                                         const std::function<double(double y)>& bound)
    {
        std::string faults;
        ForEachDescentBelow(moves, top, [&](const devices::RecordedMove& m, const Point& a, const Point& b, double zSpeed) {
            if (zSpeed > bound(b.y) * 1.02)
                faults += m.command + " from Z " + std::to_string(a.z) + " to Z " + std::to_string(b.z) + " at X " +
                          std::to_string(b.x) + " Y " + std::to_string(b.y) + ": " + std::to_string(zSpeed) +
                          " mm/min\n";
        });
        return faults;
    }
    // Tool 1 cuts 20 mm along X and back, twelve times, then a short non-stop section (the
    // resume point of a pause); tool 2 cuts once along X. The cutting feed (3000 mm/min) is
    // given once; with a `plungeFeed`, each plunge goes at it and tool 1's names X and Y again
    // where they already stand, as a program may.
    // With `intoTheStock`, tool 2's first rapid goes straight to its cut's depth, after a feed
    // of its own (`toolTwoFeed`) where one is given; with `startIntoTheStock`, so does tool 1's
    // first rapid, the cutting feed in force, and tool 1 never plunges.
    static std::vector<uint8_t> InterruptedProgram(float plungeFeed = 0, bool intoTheStock = false,
                                                   bool startIntoTheStock = false, float toolTwoFeed = 0)
    {
        control::PcbWriter w;
        WriteHeader(w, true);
        const auto plunge = [&](float x, float y) {
            if (plungeFeed > 0)
                w.Feed(plungeFeed);
            w.Linear(plungeFeed > 0 && x == 10 && y == 10 ? PcbPointRecord::Xyz(x, y, -1) : PcbPointRecord::OnlyZ(-1));
            if (plungeFeed > 0)
                w.Feed(3000);
        };
        w.ToolChange(1);
        w.SpindleSpeed(12000);
        w.Feed(3000);
        if (startIntoTheStock) {
            w.Rapid(PcbPointRecord::Xyz(10, 10, -1));
        } else {
            w.Rapid(PcbPointRecord::Xyz(10, 10, 5));
            plunge(10, 10);
        }
        for (int i = 0; i < 12; ++i) {
            const float y = 10.0f + float(i);
            w.Linear(PcbPointRecord::Xy(i % 2 == 0 ? 30.0f : 10.0f, y));
            w.Linear(PcbPointRecord::Xy(i % 2 == 0 ? 30.0f : 10.0f, y + 1.0f));
        }
        w.BeginNonStop();
        w.Linear(PcbPointRecord::Xy(30, 24));
        w.Linear(PcbPointRecord::Xy(10, 24));
        w.EndNonStop();
        w.Linear(PcbPointRecord::Xy(30, 24));
        w.Rapid(PcbPointRecord::OnlyZ(5));
        w.ToolChange(2);
        w.SpindleSpeed(14000);
        if (toolTwoFeed > 0)
            w.Feed(toolTwoFeed);
        if (intoTheStock) {
            w.Rapid(PcbPointRecord::Xyz(10, 30, -1));
        } else {
            w.Rapid(PcbPointRecord::Xyz(10, 30, 5));
            plunge(10, 30);
        }
        w.Linear(PcbPointRecord::Xy(30, 30));
        w.Rapid(PcbPointRecord::OnlyZ(5));
        w.End();
        return w.TakeBytes();
    }
};

TEST_F(BoardRunByHand, SecondRunChangesBackToTheFirstTool)
{
    StartRastorAndLoad([](ui::testing::Script& s) { s.OnMessageBox().Expect("Veuillez placer l'outil numéro 1 : Fraise 3."); });
    bool greyed = true;
    const auto watchGreyed = [&] {
        for (unsigned id : {unsigned(IDC_RUN_Z_UP), unsigned(IDC_RUN_Z_DOWN), unsigned(IDC_RUN_OVERRIDE)})
            greyed = greyed && !RunWindow().GetDlgItem(id).IsWindowEnabled();
    };
    {
        ui::testing::Script boxes;
        boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
        ChangeByHand(boxes, 2, 14000, "Fraise 2");
        boxes.OnMessageBox();                    // the end of the run
        ASSERT_TRUE(OpenAndWait(60, watchGreyed));
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_TRUE(Shown(boxes, "Usinage terminé")) << boxes.Report();
    }
    const size_t before = board_.ExecutedTargets().size();
    ui::testing::Script boxes;
    ChangeByHand(boxes, 1, 0, "Fraise 3");   // the run sets tool 1's speed itself as it starts
    ChangeByHand(boxes, 2, 14000, "Fraise 2");
    boxes.OnMessageBox();   // the end of the run
    ASSERT_TRUE(OpenAndWait(60, watchGreyed));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    ASSERT_EQ(boxes.Messages().size(), 9u) << boxes.Report();
    EXPECT_EQ(boxes.Messages()[8].text.rfind("Usinage terminé", 0), 0u) << boxes.Report();
    const auto executed = Executed(before);
    EXPECT_EQ(ReachedInOrder(executed, WholePath()), WholePath().size());
    EXPECT_TRUE(greyed);
}

// By hand, "Quitter" while tool 2 cuts or while the machine goes to the change place for it,
// then "Reprise dernier bloc" in the same Rastor: the operator is asked for a tool only where
// the spindle holds another one (a change stopped before the operator put tool 2 in leaves tool
// 1 there), and the run goes from the resume point to the program's end.
TEST_F(BoardRunByHand, ResumeAfterQuitAsksForTheToolTheSpindleLacks)
{
    enum class At { ToolChange, SecondTool };
    struct Case {
        const char* name;
        At at;
        int resumeBlock;
        std::vector<std::pair<int, int>> asked;   // tool, speed to set (0: none) on the resume
    };
    const Case cases[] = {
        {"stopped on the way to the change", At::ToolChange, 0, {{2, 14000}}},
        {"stopped while tool 2 cuts", At::SecondTool, kResumeBlock, {{1, 0}, {2, 14000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartRastorAndLoad([](ui::testing::Script& s) { s.OnMessageBox().Expect("Veuillez placer l'outil numéro 1 : Fraise 3."); });
        {
            ui::testing::Script first;
            first.OnMessageBox().Answer(ui::IDOK);   // the homing question
            if (c.at == At::SecondTool)
                ChangeByHand(first, 2, 14000, "Fraise 2");
            bool clicked = false;
            if (c.at == At::ToolChange) {
                control::board::BoardTiming().sleepScale = 1.0;
                board_.SetMoveTimeMs(1500);
            }
            ASSERT_TRUE(OpenAndWait(60, [&] {
                const bool due = c.at == At::ToolChange
                                     ? Reaches(Executed(), ToolOnePath().back()) && board_.Machine().axisState[0] == 1
                                     : Reaches(Executed(), ToolTwoPath()[4]) && ResumePoint() == kResumeBlock;
                if (!clicked && due) {
                    testing::ClickRunQuit();
                    clicked = true;
                    board_.SetMoveTimeMs(5);
                }
            }));
            control::board::BoardTiming().sleepScale = 0.1;
            ASSERT_TRUE(clicked);
            EXPECT_FALSE(Shown(first, "Usinage terminé")) << first.Report();
        }
        ASSERT_EQ(ResumePoint(), c.resumeBlock);
        {
            ui::testing::Script resume;
            resume.OnMessageBox().Expect(ResumeMessage(c.resumeBlock));
            ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_RESUME));
            EXPECT_TRUE(resume.Done()) << resume.Report();
        }
        const size_t before = board_.ExecutedTargets().size();
        ui::testing::Script second;
        testing::AnswerTheHomingQuestionIfDue(second);
        for (const auto& [tool, speed] : c.asked)
            ChangeByHand(second, tool, speed, tool == 1 ? "Fraise 3" : "Fraise 2");
        second.OnMessageBox();                        // the end of the run
        ASSERT_TRUE(OpenAndWait(60));
        EXPECT_TRUE(second.Done()) << second.Report();
        EXPECT_TRUE(Shown(second, "Usinage terminé")) << second.Report();
        ExpectResumedFromTheResumePoint(Executed(before), c.resumeBlock);
        StopRastor();
        board_.Stop();
    }
}

// A pause and resume, a tool change by hand (the tool's origin set on the dashboard), a change
// with the tool measured on the board's sensor: the program's next cut along X, which carries no
// feed of its own, goes at the feed the program gave once at its start (3000 mm/min), as the
// same cuts before it did, never at another one.
TEST_F(BoardRunByHand, FirstCutAfterAnInterruptionGoesAtTheProgramsFeed)
{
    enum class Interruption { PauseResume, ChangeByHand, MeasurementAtChange };
    struct Case {
        const char* name;
        Interruption what;
    };
    const Case cases[] = {
        {"suspendre puis reprise", Interruption::PauseResume},
        {"changement d'outil manuel", Interruption::ChangeByHand},
        {"mesure de l'outil au changement", Interruption::MeasurementAtChange},
    };
    const std::vector<uint8_t> bytes = InterruptedProgram();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        StartRastorAndLoad([](ui::testing::Script& s) { s.OnMessageBox().Expect("Veuillez placer l'outil numéro 1 : Fraise 3."); });
        // The change by hand, its measurement declined or made on the sensor.
        const auto change = [&](ui::testing::Script& boxes) {
            ChangeToToolTwo(boxes, c.what == Interruption::MeasurementAtChange);
        };
        size_t from = 0;
        const Point pausedAt = {10, 24, -1};   // the section's end
        {
            ui::testing::Script boxes;
            boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
            bool suspended = false;
            if (c.what != Interruption::PauseResume) {
                change(boxes);
                boxes.OnMessageBox();   // the end of the run
            }
            ASSERT_TRUE(OpenAndWait(60, [&] {
                if (c.what == Interruption::PauseResume && !suspended && Reaches(Executed(), pausedAt)) {
                    RunWindow().DoCommand(IDC_RUN_SUSPEND);
                    suspended = true;
                }
            }));
            EXPECT_TRUE(boxes.Done()) << boxes.Report();
            if (c.what == Interruption::PauseResume) {
                ASSERT_TRUE(suspended);
                ASSERT_NE(RunWindow().Machining(), nullptr);
                ASSERT_TRUE(RunWindow().Machining()->Paused());
                // Resumed from the section's resume point, past the program's feed record.
                EXPECT_GT(CurrentRun().resumeBlock, 0);
                from = board_.Moves().size();
                ui::testing::Script again;
                change(again);
                again.OnMessageBox();   // the end of the run
                ASSERT_TRUE(OpenAndWait(60));
                EXPECT_TRUE(again.Done()) << again.Report();
                EXPECT_TRUE(Shown(again, "Usinage terminé")) << again.Report();
            } else {
                EXPECT_TRUE(Shown(boxes, "Usinage terminé")) << boxes.Report();
            }
        }
        const std::vector<devices::RecordedMove> moves = board_.Moves();
        // The speed, in mm/min, of the first cut along X alone at the cutting depth from `start`
        // on (the first whose Y is `y` when `y` is given); 0 when there is none.
        const auto point = [](const std::map<char, double>& p) {
            return ProgramPoint({int32_t(p.at('X')), int32_t(p.at('Y')), int32_t(p.at('Z'))});
        };
        std::vector<std::string> seen;
        const auto xCutSpeed = [&](size_t start, double y) -> double {
            for (size_t i = start; i < moves.size(); ++i) {
                const devices::RecordedMove& m = moves[i];
                // The part of the cut at its full speed, between its acceleration and its
                // deceleration.
                if (m.command != "L" || m.target.size() != 3 || m.from.size() != 3)
                    continue;
                const Point a = point(m.from), b = point(m.target);
                const double length = std::abs(b.x - a.x);
                if (std::abs(a.y - b.y) > 0.01 || std::abs(a.z - b.z) > 0.01 || std::abs(b.z + 1) > 0.01 || length < 1)
                    continue;
                if (y >= 0 && std::abs(b.y - y) > 0.01)
                    continue;
                const auto& s = control::board::BoardState();
                return m.feed / s.stepsPerMm[0] * 60.0;
            }
            return 0;
        };
        for (const auto& m : moves)
            if (m.target.size() == 3 && m.from.size() == 3) {
                const Point b = point(m.target);
                seen.push_back(m.command + " " + std::to_string(b.x) + "," + std::to_string(b.y) + "," +
                               std::to_string(b.z) + " F" + std::to_string(m.feed));
            }
        SCOPED_TRACE(::testing::PrintToString(seen));
        if (c.what == Interruption::MeasurementAtChange)
            EXPECT_TRUE(std::any_of(moves.begin(), moves.end(), [](const devices::RecordedMove& m) { return m.probe; }))
                << "no measurement";
        const double first = xCutSpeed(0, -1);
        const double next = c.what == Interruption::PauseResume ? xCutSpeed(from, -1) : xCutSpeed(0, 30);
        EXPECT_NEAR(first, 3000, 30);
        EXPECT_NEAR(next, first, 30);
        StopRastor();
        board_.Stop();
    }
}

// The way back into the part after a pause and resume, a change by hand, and a change with the
// tool measured on the board's sensor, and the approach of tool 2's first rapid straight into
// the stock after a change by hand, read from the frames the board ran: no frame that goes down
// below the stock's top (the part's Z 0) goes faster down than the program's plunge feed
// (900 mm/min, where its cuts go at 3000 mm/min). Before the tool in the spindle plunged (the
// run's first rapid into the stock, a "Reprise dernier bloc" before any plunge, a new tool's
// first rapid into the stock, tool 1's plunge feed being none of tool 2's), the way down goes
// no faster than the slower of the feed the program gave that tool and the default feed.
TEST_F(BoardRunByHand, WayBackIntoThePartGoesDownAtThePlungeFeed)
{
    enum class Interruption { PauseResume, ResumeLastBlock, ChangeByHand, MeasurementAtChange };
    struct Case {
        const char* name;
        Interruption what;
        bool intoTheStock;        // tool 2's first rapid goes to its cut's depth
        bool startIntoTheStock;   // so does tool 1's, which never plunges
        float toolTwoFeed;        // the feed the program gives tool 2 before its first rapid, 0 none
    };
    const Case cases[] = {
        {"suspendre puis reprise", Interruption::PauseResume, false, false, 0},
        {"« Quitter » puis « Reprise dernier bloc »", Interruption::ResumeLastBlock, false, false, 0},
        {"changement d'outil manuel", Interruption::ChangeByHand, false, false, 0},
        {"mesure de l'outil au changement", Interruption::MeasurementAtChange, false, false, 0},
        {"changement d'outil manuel, premier rapide dans la matière", Interruption::ChangeByHand, true, false, 0},
        {"début de l'usinage, premier rapide dans la matière à 3000", Interruption::ChangeByHand, true, true, 0},
        {"« Reprise dernier bloc » avant la première plongée", Interruption::ResumeLastBlock, false, true, 0},
        {"outil 2 à 300 après un changement manuel, premier rapide dans la matière", Interruption::ChangeByHand,
         true, false, 300},
        {"outil 2 à 300 après la mesure au changement, premier rapide dans la matière",
         Interruption::MeasurementAtChange, true, false, 300},
    };
    constexpr double kPlunge = 900;
    // The machining's default feed, under the cutting feed: before a tool plunged, its way down
    // goes at the slower of that and the feed the program gave it.
    const double defaultFeed = MachiningDefaultFeed();
    ASSERT_LT(defaultFeed, 3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fastest each way down may go: tool 1's (Y under 29) and tool 2's.
        const double toolOneBound = c.startIntoTheStock ? defaultFeed : kPlunge;
        const double toolTwoBound = c.toolTwoFeed > 0 ? std::min(double(c.toolTwoFeed), defaultFeed)
                                    : c.intoTheStock  ? defaultFeed
                                                      : kPlunge;
        const std::vector<uint8_t> bytes =
            InterruptedProgram(float(kPlunge), c.intoTheStock, c.startIntoTheStock, c.toolTwoFeed);
        std::ofstream(file_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        StartRastorAndLoad([](ui::testing::Script& s) { s.OnMessageBox().Expect("Veuillez placer l'outil numéro 1 : Fraise 3."); });
        // The board's record keeps the earlier rows' moves: this row's start from here.
        const size_t begun = board_.Moves().size();
        const auto change = [&](ui::testing::Script& boxes) {
            ChangeToToolTwo(boxes, c.what == Interruption::MeasurementAtChange);
        };
        const Point pausedAt = {10, 24, -1};   // the section's end
        const bool interrupted = c.what == Interruption::PauseResume || c.what == Interruption::ResumeLastBlock;
        {
            ui::testing::Script boxes;
            boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
            bool suspended = false;
            if (!interrupted) {
                change(boxes);
                boxes.OnMessageBox();   // the end of the run
            }
            ASSERT_TRUE(OpenAndWait(60, [&] {
                if (!interrupted || suspended || !Reaches(Executed(), pausedAt))
                    return;
                if (c.what == Interruption::PauseResume)
                    suspended = testing::ClickRunButton(IDC_RUN_SUSPEND);
                else if (ResumePoint() > 0) {
                    testing::ClickRunQuit();
                    suspended = true;
                }
            }));
            EXPECT_TRUE(boxes.Done()) << boxes.Report();
            if (c.what == Interruption::ResumeLastBlock) {
                ASSERT_TRUE(suspended);
                ui::testing::Script resume;
                resume.OnMessageBox().Expect(ResumeMessage(ResumePoint()));
                ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_RESUME));
                EXPECT_TRUE(resume.Done()) << resume.Report();
                ui::testing::Script again;
                testing::AnswerTheHomingQuestionIfDue(again);
                change(again);
                again.OnMessageBox();   // the end of the run
                ASSERT_TRUE(OpenAndWait(60));
                EXPECT_TRUE(again.Done()) << again.Report();
                EXPECT_TRUE(Shown(again, "Usinage terminé")) << again.Report();
            } else if (c.what == Interruption::PauseResume) {
                ASSERT_TRUE(suspended);
                ASSERT_NE(RunWindow().Machining(), nullptr);
                ASSERT_TRUE(RunWindow().Machining()->Paused());
                ui::testing::Script again;
                change(again);
                again.OnMessageBox();   // the end of the run
                ASSERT_TRUE(OpenAndWait(60));
                EXPECT_TRUE(again.Done()) << again.Report();
                EXPECT_TRUE(Shown(again, "Usinage terminé")) << again.Report();
            } else {
                EXPECT_TRUE(Shown(boxes, "Usinage terminé")) << boxes.Report();
            }
        }
        const std::vector<devices::RecordedMove> all = board_.Moves();
        const std::vector<devices::RecordedMove> moves(all.begin() + std::ptrdiff_t(std::min(begun, all.size())), all.end());
        EXPECT_EQ(FastDescentsBelow(moves, 0, [&](double y) { return y < 29 ? toolOneBound : toolTwoBound; }), "");
        EXPECT_GE(DescentsBelow(moves, 0), 2) << "no way down into the part was run";
        if (c.what == Interruption::MeasurementAtChange)
            EXPECT_TRUE(std::any_of(moves.begin(), moves.end(), [](const devices::RecordedMove& m) { return m.probe; }))
                << "no measurement";
        StopRastor();
        board_.Stop();
    }
}

// Each tool's first move into the stock, at the run's start and after a change by hand, read
// from the frames the board ran: a ramp (a feed move naming X, Y and Z) with 3000 mm/min in
// force, tool 2's giving no feed of its own; the same ramps with a feed above Z's maximum
// (3000 mm/min); a first rapid to 2 mm under the top of a stock whose top lies 5 mm above the
// part's zero, its record followed by a label, an M and a G record, with the approach setting on
// and off. No frame that goes down below the stock top goes faster down than the descent rule:
// before the tool plunged, the slower of the feed in force and the machining's default feed
// (never the feed in force, never a rapid).
TEST_F(BoardRunByHand, EachToolsFirstMoveEntersTheStockNoFasterThanTheDescentRule)
{
    struct Case {
        const char* name;
        bool ramp;         // each tool's first move: a ramp to Z -1, else a rapid 2 mm under the top
        float feed;        // given before tool 1's first move only
        float raisedTop;   // the stock's top above the part's zero
        bool approach;     // the approach setting
    };
    const Case cases[] = {
        {"rampe à 3000 au début et après un changement sans avance", true, 3000, 0, true},
        {"rampe à 4000, au-dessus de VmaxZ", true, 4000, 0, true},
        {"rapide vers un brut haut de 5 suivi d'un label, d'un M et d'un G", false, 3000, 5, true},
        {"rapide vers un brut haut de 5, sans l'approche automatique", false, 3000, 5, false},
    };
    const double defaultFeed = MachiningDefaultFeed();
    ASSERT_LT(defaultFeed, 3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control::PcbWriter w;
        WriteHeader(w, true, c.raisedTop);
        for (int tool = 1; tool <= 2; ++tool) {
            const float y = tool == 1 ? 10.0f : 30.0f;
            w.ToolChange(uint16_t(tool));
            w.SpindleSpeed(uint16_t(10000 + 2000 * tool));
            if (tool == 1)
                w.Feed(c.feed);
            if (c.ramp) {
                w.Linear(PcbPointRecord::Xyz(10, y, -1));
            } else {
                w.Rapid(PcbPointRecord::Xyz(10, y, c.raisedTop - 2));
                // The program's own plunge, slow: only the run's way down is looked at. It stays
                // above the part's zero (the spoil board's top, the stock's record giving no
                // thickness).
                w.Feed(300);
                w.Linear(PcbPointRecord::OnlyZ(c.raisedTop - 3));
                w.Feed(c.feed);
            }
            w.Linear(PcbPointRecord::Xy(30, y));
            w.Linear(PcbPointRecord::Xy(30, y + 2));
            w.Rapid(PcbPointRecord::OnlyZ(c.raisedTop + 3));
        }
        w.End();
        const std::vector<uint8_t> bytes = w.TakeBytes();
        std::ofstream(file_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        StartRastorAndLoad([](ui::testing::Script& s) { s.OnMessageBox().Expect("Veuillez placer l'outil numéro 1 : Fraise 3."); });
        // Set once the board's connection has written its own defaults.
        profile_.WriteInt("Preferences\\ParamTVK1", "G0DebUsi", c.approach ? 1 : 0);
        const size_t begun = board_.Moves().size();
        {
            ui::testing::Script boxes;
            boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
            ChangeToToolTwo(boxes, false);
            boxes.OnMessageBox();   // the end of the run
            ASSERT_TRUE(OpenAndWait(60));
            EXPECT_TRUE(boxes.Done()) << boxes.Report();
            EXPECT_TRUE(Shown(boxes, "Usinage terminé")) << boxes.Report();
        }
        const std::vector<devices::RecordedMove> all = board_.Moves();
        const std::vector<devices::RecordedMove> moves(all.begin() + std::ptrdiff_t(std::min(begun, all.size())), all.end());
        const double bound = std::min(double(c.feed), defaultFeed);
        EXPECT_EQ(FastDescentsBelow(moves, c.raisedTop, [&](double) { return bound; }), "");
        EXPECT_GE(DescentsBelow(moves, c.raisedTop), 2) << "no way down into the stock was run";
        StopRastor();
        board_.Stop();
    }
}

// A fault-free run on a board whose buffer holds only 20 frames: a program of some 130 short
// moves (a non-stop section, then single moves) fills that buffer many times over, yet every
// point reaches the board in order, the run ends "Usinage terminé", and the question about the
// duration of the moves is never asked.
TEST_F(BoardRun, TwentyFrameBufferRunsToItsEndWithoutTheDurationQuestion)
{
    std::vector<Point> path = {{10, 10, 5}, {10, 10, -1}};
    for (int row = 0; row < 6; ++row)
        for (int i = 1; i <= 11; ++i)
            path.push_back({row % 2 == 0 ? 10.0 + 2 * i : 32.0 - 2 * i, 10.0 + 2 * row + 0.2 * i, -1});
    const size_t sectionEnd = path.size();
    for (int i = 1; i <= 64; ++i)
        path.push_back({10.0 + 0.5 * i, i % 2 == 0 ? 25.0 : 26.5, -1});
    path.push_back({path.back().x, path.back().y, 5});
    {
        control::PcbWriter w;
        WriteHeader(w, false);
        w.ToolChange(1);
        w.SpindleSpeed(12000);
        w.Feed(3000);
        w.Rapid(PcbPointRecord::Xyz(float(path[0].x), float(path[0].y), float(path[0].z)));
        w.Linear(PcbPointRecord::OnlyZ(float(path[1].z)));
        w.BeginNonStop();
        for (size_t i = 2; i < sectionEnd; ++i)
            w.Linear(PcbPointRecord::Xy(float(path[i].x), float(path[i].y)));
        w.EndNonStop();
        for (size_t i = sectionEnd; i + 1 < path.size(); ++i)
            w.Linear(PcbPointRecord::Xy(float(path[i].x), float(path[i].y)));
        w.Rapid(PcbPointRecord::OnlyZ(float(path.back().z)));
        w.End();
        const auto bytes = w.TakeBytes();
        std::ofstream(file_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    StartRastorAndLoad();
    board_.SetBufferCapacity(20);
    board_.ResetStats();
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    boxes.OnMessageBox();                    // the end of the run
    ASSERT_TRUE(OpenAndWait(120));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    ASSERT_EQ(boxes.Messages().size(), 2u) << boxes.Report();
    EXPECT_EQ(boxes.Messages()[1].text.rfind("Usinage terminé", 0), 0u) << boxes.Report();
    const auto executed = Executed();
    EXPECT_EQ(ReachedInOrder(executed, path), path.size());
    ASSERT_FALSE(executed.empty());
    EXPECT_TRUE(Near(executed.back(), path.back()));
    // The buffer was really full, again and again, and the board took every frame streamed.
    const devices::BoardStreamStats stats = board_.Stats();
    EXPECT_LE(stats.maxLevel, 20);
    EXPECT_GT(stats.naks[2], 10);
    EXPECT_GT(stats.framesAccepted, 10 * 20);
    EXPECT_EQ(stats.framesExecuted, stats.framesAccepted);
    EXPECT_FALSE(CurrentRun().running);
}

// However Rastor is closed ("Quitter", the window's close box, "Quitter" of the menu), the board
// is stopped and its spindle switched off before the library's line is closed. A board that has
// gone silent still reads them; a line that has gone dead takes nothing. Either way the program
// ends within about two seconds; a stop the board did not confirm is told to the operator before
// it ends (once: nothing is left for the next start).
TEST_F(BoardRun, ExitStopsTheBoardSwitchesTheSpindleOffAndClosesTheLine)
{
    for (const testing::ExitCase& c : testing::kExitCases) {
        SCOPED_TRACE(c.name);
        ui::testing::Script boxes;
        boxes.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDOK; });
        StartRastorAndLoad();
        // The spindle left running, as a line fault may leave it.
        board_.EditMachine([](devices::BoardMachine& m) { m.outputs[1] = true; });
        board_.ClearCommands();
        const double seconds = testing::CloseRastor(
            *app_, c, [this] { board_.SetStalled(true); }, [this] { board_.HangUp(); });
        ASSERT_GE(seconds, 0.0) << "the program did not end";
        // About two seconds on a silent board; the library's ordinary reply limits would hold
        // the exit for over five.
        EXPECT_LT(seconds, 4.0);
        if (c.line != testing::ExitLine::Dead) {
            EXPECT_TRUE(kirvtest::Eventually([this] {
                const auto all = board_.Commands();
                const auto stop = std::find(all.begin(), all.end(), "K");
                return stop != all.end() && std::find(stop, all.end(), "SLO1") != all.end();
            })) << ::testing::PrintToString(board_.Commands());
            EXPECT_FALSE(board_.Machine().outputs[1]);
        }
        // The library's line is closed: a command finds no port, and the driver sends nothing.
        {
            std::lock_guard<std::recursive_mutex> lock(control::board::BoardLock());
            EXPECT_EQ(control::board::BoardCommand("RDS", nullptr), 300);
        }
        EXPECT_FALSE(control::board::BoardState().connected);
        EXPECT_EQ(Shown(boxes, "Rastor a été fermé sans que l'arrêt de la machine soit confirmé ("),
                  c.line != testing::ExitLine::Answers)
            << boxes.Report();
        EXPECT_EQ(profile_.GetString("Settings", "ArretSortieNonConfirme", ""), "");
        StopRastor();
        board_.SetStalled(false);
        board_.Stop();
    }
}


// "Suspendre" in the cuts of a program whose arc comes after them, then the X origin moved on the
// dashboard: opened again, the board's run checks what it will run again (from its resume point:
// here the program's start, having no non-stop section) with the new origin, every cut and the
// sweep of the arc, before anything moves. Out of the travel, the resume is refused, naming the
// block and the value, no frame goes to the board and the run stays suspended; once the origin
// is put back it goes on to its end. An origin that keeps it all within the travel goes on.
TEST_F(BoardPauseWork, OriginMovedDuringThePauseIsCheckedWithTheRestOfTheRun)
{
    control::PcbWriter w;
    WriteHeader(w, false);
    w.ToolChange(1);
    w.SpindleSpeed(12000);
    testing::WriteCutsThenArc(w, true);
    w.End();
    const auto bytes = w.TakeBytes();
    std::ofstream(file_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The optimiser, on by default, makes the arc the chain of short cuts the board takes.
    profile_.WriteInt("Preferences\\Optimiser", "NePasOptimiser", 0);
    StartRastorAndLoad();
    const double end = std::floor(ProgramTravel(0).second);
    const struct {
        const char* name;
        double shortOfTheEnd;   // the program X that the new origin puts at the end of the travel
        const char* refused;    // what the refusal names; null: the run goes on
    } cases[] = {
        // The optimiser made the arc short cuts: the first of them past the end is named.
        {"le balayage d'un arc sort en X", 65, "sort des courses de la machine avec l'origine pièce en vigueur (X 6"},
        {"une coupe sort en X", 25, "le bloc 3 sort des courses de la machine avec l'origine pièce en vigueur (X 30 mm)"},
        {"tout reste dans les courses", 75, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double shift = end - c.shortOfTheEnd;
        {
            ui::testing::Script first;
            testing::AnswerTheHomingQuestionIfDue(first);
            bool suspended = false;
            const size_t from = board_.ExecutedTargets().size();
            ASSERT_TRUE(OpenAndWait(60, [&] {
                if (!suspended && Reaches(Executed(from), {10, 12.25, -1}))
                    suspended = testing::ClickRunButton(IDC_RUN_SUSPEND);
            }));
            ASSERT_TRUE(suspended);
            EXPECT_TRUE(first.Done()) << first.Report();
        }
        ASSERT_NE(RunWindow().Machining(), nullptr);
        ASSERT_TRUE(RunWindow().Machining()->Paused());
        ASSERT_NO_FATAL_FAILURE(testing::ShiftTheXOriginOnTheDashboard(*app_, shift));
        if (c.refused != nullptr) {
            const size_t executed = board_.ExecutedTargets().size(), frames = board_.Frames().size();
            ui::testing::Script refused;
            refused.OnMessageBox();
            ASSERT_TRUE(OpenAndWait(60));
            EXPECT_TRUE(refused.Done()) << refused.Report();
            ASSERT_EQ(refused.Messages().size(), 1u) << refused.Report();
            const std::string& text = refused.Messages()[0].text;
            EXPECT_EQ(text.rfind("Erreur N° 205 : ", 0), 0u) << text;
            EXPECT_NE(text.find("\nReprise refusée : le bloc "), std::string::npos) << text;
            EXPECT_NE(text.find(c.refused), std::string::npos) << text;
            EXPECT_EQ(board_.ExecutedTargets().size(), executed) << "the board moved";
            EXPECT_EQ(board_.Frames().size(), frames) << "frames reached the board";
            ASSERT_NE(RunWindow().Machining(), nullptr);
            EXPECT_TRUE(RunWindow().Machining()->Paused());
            EXPECT_FALSE(CurrentRun().quitAfterRun);
            ASSERT_NO_FATAL_FAILURE(testing::ShiftTheXOriginOnTheDashboard(*app_, -shift));
        }
        const size_t before = board_.ExecutedTargets().size();
        ui::testing::Script again;
        again.OnMessageBox();   // the end of the run
        ASSERT_TRUE(OpenAndWait(60));
        EXPECT_TRUE(again.Done()) << again.Report();
        EXPECT_TRUE(Shown(again, "Usinage terminé")) << again.Report();
        EXPECT_FALSE(CurrentRun().quitAfterRun);
        // The arc's far end, cut relative to the origin in force.
        const auto executed = Executed(before);
        EXPECT_TRUE(std::any_of(executed.begin(), executed.end(), [](const Point& p) {
            return std::abs(p.x - 70) < 0.5 && std::abs(p.y - 100) < 0.5 && p.z < 0;
        }));
    }
}


// By hand, the X origin moved on the dashboard of the change to tool 2, before the arc: the rest
// of the run is checked with it before the board moves again. The arc's sweep past the end of
// the travel is told and the operator is sent back to the dashboard, where the origin put back
// lets the run go on to its end; an origin that keeps the arc within the travel goes on at once,
// the arc cut relative to it.
TEST_F(BoardRunByHand, OriginMovedAtAChangeIsCheckedWithTheRestOfTheRun)
{
    control::PcbWriter w;
    WriteHeader(w, true);
    w.ToolChange(1);
    w.SpindleSpeed(12000);
    testing::WriteCutsThenArc(w, true, 2);
    w.End();
    const auto bytes = w.TakeBytes();
    std::ofstream(file_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The optimiser, on by default, makes the arc the chain of short cuts the board takes.
    profile_.WriteInt("Preferences\\Optimiser", "NePasOptimiser", 0);
    StartRastorAndLoad([](ui::testing::Script& s) { s.OnMessageBox().Expect("Veuillez placer l'outil numéro 1 : Fraise 3."); });
    const double end = std::floor(ProgramTravel(0).second);
    const std::string toDashboard = "Vous allez rentrer dans le tableau de bord machine. Pour en sortir, appuyez sur le "
                                    "bouton ''Valider l'origine piece'' sinon l'usinage sera interrompu.";
    const struct {
        const char* name;
        double shortOfTheEnd;   // the program X that the new origin puts at the end of the travel
        bool refused;
    } cases[] = {
        {"le balayage d'un arc sort en X", 65, true},
        {"tout reste dans les courses", 75, false},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double shift = end - c.shortOfTheEnd;
        ui::testing::Script boxes;
        testing::AnswerTheHomingQuestionIfDue(boxes);
        if (!first)
            ChangeByHand(boxes, 1, 0, "Fraise 3");   // tool 2 left in the spindle by the run before
        first = false;
        boxes.OnMessageBox().Expect("Veuillez régler la vitesse de rotation de la broche à 18000 tr/min et placer "
                                    "l'outil numéro 2 : Fraise 2. ENSUITE validez OK");
        boxes.OnMessageBox().Expect("Approche du capteur et mesure de l'outil ?").Answer(ui::IDCANCEL);
        boxes.OnMessageBox().Expect(toDashboard);
        testing::ShiftTheXOrigin(boxes.OnDialog(IDD_DASHBOARD), shift).Press(ui::IDOK);
        if (c.refused) {
            boxes.OnMessageBox();   // the refusal
            boxes.OnMessageBox().Expect(toDashboard);
            testing::ShiftTheXOrigin(boxes.OnDialog(IDD_DASHBOARD), -shift).Press(ui::IDOK);
        }
        boxes.OnMessageBox().Expect("Reprise d'usinage").Answer(ui::IDOK);
        boxes.OnMessageBox();   // the end of the run
        const size_t before = board_.ExecutedTargets().size();
        ASSERT_TRUE(OpenAndWait(120));
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_TRUE(Shown(boxes, "Usinage terminé")) << boxes.Report();
        const auto& shown = boxes.Messages();
        const bool told = std::any_of(shown.begin(), shown.end(), [](const ui::testing::ShownMessage& m) {
            return m.text.rfind("Erreur N° 205 : ", 0) == 0 &&
                   m.text.find("\nReprise refusée : le bloc ") != std::string::npos &&
                   m.text.find("sort des courses de la machine avec l'origine pièce en vigueur (X 6") != std::string::npos;
        });
        EXPECT_EQ(told, c.refused) << boxes.Report();
        EXPECT_FALSE(CurrentRun().quitAfterRun);
        const auto executed = Executed(before);
        EXPECT_TRUE(std::any_of(executed.begin(), executed.end(), [](const Point& p) {
            return std::abs(p.x - 70) < 0.5 && std::abs(p.y - 100) < 0.5 && p.z < 0;
        })) << "the arc was not cut relative to the origin in force";
    }
}

// What the end of a board run moves, on a machine homed on the dashboard: a "Lancer" refused
// before the run set anything going (a copy past the travel, the board refusing its streaming
// mode) moves nothing, Z left where the operator lowered it, the stop and the spindle-off still
// sent; a "Quitter" in the cut still raises Z to the top once the board is held and killed.
TEST_F(BoardRun, TheRunsEndMovesTheMachineOnlyAfterTheRunMovedIt)
{
    enum class Ends { RefusedCopy, RefusedStreamingMode, QuitInTheCut };
    struct Case {
        const char* name;
        Ends ends;
        const char* told;   // how the refusal's message begins
    };
    const Case cases[] = {
        {"« Lancer » refusé : une copie hors des courses", Ends::RefusedCopy, "Erreur N° 205 : "},
        {"« Lancer » refusé : la carte refuse le mode de flux", Ends::RefusedStreamingMode, "Erreur N° 319"},
        {"« Quitter » pendant la coupe", Ends::QuitInTheCut, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartRastorAndLoad());
        {
            // "Machine" asks for the homing first, then opens the dashboard, left at once.
            ui::testing::Script homing;
            homing.OnMessageBox().Expect("Attention Prise d'Origine Machine").Answer(ui::IDOK);
            homing.OnDialog(IDD_DASHBOARD).Press(ui::IDOK);
            QAbstractButton* machine = testing::LiveButton(*app_, IDC_MACHINE);
            ASSERT_NE(machine, nullptr);
            machine->click();
            ASSERT_TRUE(homing.Done()) << homing.Report();
        }
        ASSERT_FALSE(HomingNeeded());
        const bool refused = c.ends != Ends::QuitInTheCut;
        // Z 20 mm under the top of its travel, where the operator left it.
        const auto lowered = static_cast<int32_t>(20 * control::board::BoardState().stepsPerMm[2]);
        if (refused)
            board_.EditMachine([lowered](devices::BoardMachine& m) { m.counter[2] = lowered; });
        if (c.ends == Ends::RefusedCopy)
            ASSERT_NO_FATAL_FAILURE(
                testing::SetDuplications(*app_, 1, int(std::floor(ProgramTravel(0).second)), 0, 0));
        if (c.ends == Ends::RefusedStreamingMode)
            board_.SetReply("SMM15", "Error");
        board_.ClearCommands();
        ui::testing::Script boxes;
        for (int i = 0; i < 3; ++i)
            boxes.OnMessageBox();   // the refusal, or whatever the stop tells
        bool clicked = false;
        ASSERT_TRUE(OpenAndWait(60, [&] {
            if (c.ends == Ends::QuitInTheCut && !clicked && Reaches(Executed(), ToolOnePath()[4])) {
                testing::ClickRunQuit();
                clicked = true;
            }
        }));
        ui::testing::ProcessEvents();
        EXPECT_FALSE(CurrentRun().running);
        EXPECT_FALSE(Shown(boxes, "Usinage terminé")) << boxes.Report();
        EXPECT_FALSE(HomingNeeded());
        const std::vector<std::string> all = board_.Commands();
        const devices::BoardMachine m = board_.Machine();
        if (refused) {
            ASSERT_FALSE(boxes.Messages().empty()) << "the refusal was not told";
            EXPECT_EQ(boxes.Messages().front().text.rfind(c.told, 0), 0u) << boxes.Report();
            EXPECT_TRUE(board_.Moves().empty()) << board_.Moves().size() << " moves, the first by "
                                                << board_.Moves().front().command;
            for (const std::string& command : all)
                EXPECT_TRUE(command != "BX" && command != "BY" && command != "BZ") << ::testing::PrintToString(all);
            EXPECT_EQ(m.counter[2], lowered);
            EXPECT_NE(std::find(all.begin(), all.end(), "K"), all.end()) << ::testing::PrintToString(all);
            EXPECT_NE(std::find(all.begin(), all.end(), "SLO1"), all.end()) << ::testing::PrintToString(all);
        } else {
            ASSERT_TRUE(clicked);
            // The first axis set going after the stream is Z, up to the top.
            const auto start = std::find_if(all.begin(), all.end(), [](const std::string& s) {
                return s == "BX" || s == "BY" || s == "BZ";
            });
            ASSERT_NE(start, all.end()) << ::testing::PrintToString(all);
            EXPECT_EQ(*start, "BZ") << ::testing::PrintToString(all);
            EXPECT_NE(std::find(all.begin(), start, "SZAP0"), start) << ::testing::PrintToString(all);
            EXPECT_EQ(m.counter[2], 0);
        }
        if (c.ends == Ends::RefusedCopy)
            ASSERT_NO_FATAL_FAILURE(testing::SetDuplications(*app_, 0, 0, 0, 0));
        board_.ClearReply("SMM15");
        StopRastor();
        board_.Stop();
    }
}

}  // namespace
}  // namespace rastor
