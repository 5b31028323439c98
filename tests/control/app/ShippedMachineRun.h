#pragma once
// What a test of a run through Rastor's windows on an emulated machine does around the run:
// the program's shared state as a fresh start leaves it, a machining file chosen as a load
// leaves it, and the run window opened and waited on until its run closes it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/app/MachineStartup.h"
#include "control/app/Globals.h"
#include "control/app/LoaderUi.h"
#include "control/app/LoaderWalk.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/RunWindow.h"
#include "control/app/SimulationKit.h"
#include "control/app/TableauBord.h"
#include "control/core/BoardHoming.h"
#include "control/core/BoardLibrary.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardState.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/PcbFile.h"
#include "devices/RecordedMove.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/PushControls.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/ProgramTestEnvironment.h"

namespace rastor::testing {

// A click on a button of the run window, as the user's, from a callback of the run's own event
// pump: false while the button is greyed (or missing), so that the caller tries again on the
// next pass rather than reaching a handler the user could not.
inline bool ClickRunButton(unsigned id)
{
    return ui::testing::ClickButton(RunWindow().GetDlgItem(id)).empty();
}

inline void ResetForARun(SimulationKit* kit)
{
    ResetStartFlags();
    platform::serial::SetPortProfileProgram("Rastor");
    control::board::SetBoardProfileProgram("Rastor");
    ResetControllerLibrary();
    SetKit(kit);
    ResetRunWindowChoices();
    SetStartupHooks(nullptr);
    CurrentRun().~RunState();
    new (&CurrentRun()) RunState();
    Loaded().machiningFilePath.clear();   // a fresh start has no program loaded
    Loaded().resumeBlock = 0;   // a resume point chosen by an earlier test is not this one's
    Loaded().running = false;   // nor a run an earlier test left suspended as its program closed
    Loaded().boardPaused = false;
    TakeMachineLine();   // an earlier test's close let the line go; this start holds it
}

// Cuts back and forth along X at 1 mm deep, `cuts` of them, at 3000 mm/min, from above the first.
inline void WriteZigZag(control::PcbWriter& w, int cuts)
{
    w.Feed(3000);
    w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
    w.Linear(control::PcbPointRecord::OnlyZ(-1));
    for (int i = 0; i < cuts; ++i)
        w.Linear(control::PcbPointRecord::Xy(i % 2 == 0 ? 30.0f : 10.0f, 10.0f + 0.25f * float(i)));
    w.Rapid(control::PcbPointRecord::OnlyZ(5));
}

// Cuts back and forth along X at 1 mm deep between X 10 and X 30 (20 of them, from Y 10 on, the
// tenth ending at X 10, Y 12.25), then, with `arc`, a half circle at 1 mm deep whose ends lie at
// X 50 and whose sweep reaches X 70 (blocks 1 to 23, then 24 to 27, the arc 26); with
// `toolBetween`, that tool is asked for between the two. The cuts go at 3000 mm/min, the plunges
// at 900; with `plungeNamesXy`, each plunge names X and Y again where they stand.
inline void WriteCutsThenArc(control::PcbWriter& w, bool arc, int toolBetween = 0, bool plungeNamesXy = false)
{
    const auto plunge = [&](float x, float y) {
        w.Linear(plungeNamesXy ? control::PcbPointRecord::Xyz(x, y, -1) : control::PcbPointRecord::OnlyZ(-1));
    };
    w.Feed(900);
    w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
    plunge(10, 10);
    w.Feed(3000);
    for (int i = 0; i < 20; ++i)
        w.Linear(control::PcbPointRecord::Xy(i % 2 == 0 ? 30.0f : 10.0f, 10.0f + 0.25f * float(i)));
    w.Rapid(control::PcbPointRecord::OnlyZ(5));
    if (toolBetween != 0) {
        w.ToolChange(uint16_t(toolBetween));
        w.SpindleSpeed(18000);
    }
    if (arc) {
        w.Rapid(control::PcbPointRecord::Xyz(50, 80, 5));
        w.Feed(900);
        plunge(50, 80);
        w.Feed(3000);
        w.Move(control::PcbArcCcw, control::PcbPointRecord::Xy(50, 120).Set(control::PcbI, 50).Set(control::PcbJ, 100));
        w.Rapid(control::PcbPointRecord::OnlyZ(5));
    }
}

// The machining file written in `dir` ("piece.pcb").
inline std::filesystem::path WriteProgram(const std::filesystem::path& dir, const std::vector<uint8_t>& bytes)
{
    const std::filesystem::path file = dir / "piece.pcb";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return file;
}

// A board run's machining file, "piece.pcb" in `dir`: one tool ("Fraise 3", placed by hand at
// the load), then `cuts` cuts back and forth. Before it, the shipped reply limits and the part's
// zero (in steps) well inside each travel, as the dashboard leaves it. Returns the file's path.
inline std::string PrepareOneToolBoardRun(const std::filesystem::path& dir, int cuts)
{
    control::board::BoardTiming() = control::board::BoardTimings{};
    platform::Profile profile("Rastor");
    for (const char* axis : {"OriginePieceAxe0", "OriginePieceAxe1", "OriginePieceAxe2"})
        profile.WriteString("Preferences\\ParamTVK1", axis, "16000.000000");
    control::PcbWriter w;
    control::PcbStockDef stock;
    stock.sizeX = 60, stock.sizeY = 40, stock.sizeZ = 10;
    w.StockDefinition(stock);
    control::PcbToolDef tool;
    tool.number = 1, tool.diameter = 3, tool.cuttingHeight = 10, tool.usableHeight = 20, tool.name = "Fraise 3";
    w.ToolDefinition(tool);
    w.ToolChange(1);
    WriteZigZag(w, cuts);
    w.End();
    return WriteProgram(dir, w.TakeBytes()).string();
}

// The newer board's tool changer as a run's tests fit it: tools 1 and 2 in racks 1 and 2
// beside the part (X 45 and 50 mm, Y 60 mm, Z 50 mm), tool 1 in the spindle; no cone, cover,
// cleaning, brush or spindle-stop input to wait for.
inline void FitTheBoardToolChanger()
{
    platform::Profile profile("Rastor");
    const std::string c = "Preferences\\ChangeurOutil";
    profile.WriteInt(c, "Actif", 1);
    profile.WriteInt(c, "OutilBroche", 1);
    for (const char* off : {"ConeChangeur", "NETTOY", "CAPOTPRES", "FREQNULL", "BROSSPRES"})
        profile.WriteInt(c, off, 0);
    for (int n = 1; n <= 2; ++n) {
        const std::string k = std::to_string(n);
        profile.WriteInt(c, "Rat" + k, 1);
        profile.WriteInt(c, "Outil" + k, n == 1 ? 0 : 1);
        profile.WriteInt(c, "Pos_Rat_X_" + k, 4000 + 500 * n);
        profile.WriteInt(c, "Pos_Rat_Y_" + k, 6000);
        profile.WriteInt(c, "Pos_Rat_Z_" + k, 5000);
    }
}

// The machining file written in `dir` and taken as the loaded one, as a load leaves it.
inline void LoadProgram(const std::filesystem::path& dir, const std::vector<uint8_t>& bytes)
{
    const std::filesystem::path file = WriteProgram(dir, bytes);
    Loaded().machiningFilePath = file.string();
    Loaded().programMark = ProgramMarkOf(bytes.data(), bytes.size());
    // The blocks a load counts: "Reprise dernier bloc" offers no point past the last.
    BlockCounter blocks;
    control::PcbReader reader(bytes);
    control::PcbRecord rec;
    while (!reader.AtEnd() && reader.Next(rec) == 0 && rec.type != control::PcbEnd)
        blocks.Count(rec);
    Loaded().simLinkCount = blocks.Total();
}

// The homing question a run asks first when the machine needs a homing (the board's homing
// flag, or an axis of the older controllers not homed), answered OK; nothing when it does not.
inline void AnswerTheHomingQuestionIfDue(ui::testing::Script& boxes)
{
    bool needed = false;
    if (Flags().boardConnected) {
        control::board::BoardIsHomingNeeded(&needed);
    } else {
        // As the run's own check counts: the axes the machine has and drives.
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        needed = control::pilot::CheckAllAxesHomed() != 0;
    }
    if (needed)
        boxes.OnMessageBox().Expect("Attention Prise d'Origine Machine").Answer(ui::IDOK);
}

// What "Lancer l'usinage" sets while its run window is open: the main view busy, so that its
// machine watch stands aside and leaves the line to the run, and no longer idle. Both are given
// back as the window closes and the watch is armed again, unless the run ends the program.
class MainViewBusyForARun {
public:
    explicit MainViewBusyForARun(CModulePilotageApp* app)
        : app_(app)
    {
        if (app_ == nullptr || app_->MainView() == nullptr)
            return;
        app_->m_mainViewIdle = false;
        app_->MainView()->m_busy = true;
    }
    ~MainViewBusyForARun()
    {
        if (app_ == nullptr || app_->MainView() == nullptr)
            return;
        app_->MainView()->m_busy = false;
        if (!CurrentRun().quitAfterRun)
            ArmMachineWatch(*app_->MainView());
        app_->m_mainViewIdle = true;
    }
    MainViewBusyForARun(const MainViewBusyForARun&) = delete;
    MainViewBusyForARun& operator=(const MainViewBusyForARun&) = delete;

private:
    CModulePilotageApp* app_;
};

// A window shown as its DoModal shows it, modal and on screen, while the test's loop goes on:
// its close box and its keys then reach it as the operator's do (a window never shown ignores
// its close box).
inline void ShowAsModal(ui::Dialog& window)
{
    QWidget* w = window.Widget();
    if (w == nullptr)
        return;
    if (auto* dialog = qobject_cast<QDialog*>(w))
        dialog->setModal(true);
    w->show();
}

// Ends the test binary when a step has not come back in time: a deadlock of the UI thread
// cannot be left any other way, and a hang must fail rather than block the suite.
class HangGuard {
public:
    HangGuard(std::chrono::seconds limit, std::string what)
        : thread_([this, limit, what = std::move(what)] {
              std::unique_lock<std::mutex> l(m_);
              if (!cv_.wait_for(l, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "HANG: %s did not end within %lld s\n", what.c_str(), (long long)limit.count());
                  std::fflush(stderr);
                  std::_Exit(1);
              }
          })
    {
    }
    ~HangGuard()
    {
        {
            std::lock_guard<std::mutex> l(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// Opens the run window for a run of `kind` as "Lancer l'usinage" of `app` opens it (no main view
// stands aside without an app) and waits until the run closes it (false when it is still open
// after `seconds`); `eachPass` runs on the UI thread while the window is open. The window is
// destroyed either way.
inline bool OpenRunAndWait(CModulePilotageApp* app, int kind, int seconds, const std::function<void()>& eachPass = {})
{
    CurrentRun().runKind = kind;
    MainViewBusyForARun busy(app);
    if (!RunWindow().EnsureWindow())
        return false;
    ShowAsModal(RunWindow());
    int result = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // A pass that failed the test (a button it had to click was greyed) ends the wait at once:
    // the run is then ended as the window closes, rather than waited on for the whole window.
    while (!RunWindow().ScriptFinished(&result) && std::chrono::steady_clock::now() < end &&
           !::testing::Test::HasFatalFailure()) {
        if (eachPass)
            eachPass();
        ui::testing::ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const bool closed = RunWindow().ScriptFinished(&result);
    RunWindow().DestroyWindow();
    return closed;
}

// Rastor started on the emulated newer board at `boardPort` (COM1; COM2 and COM3 of the test's
// settings lead nowhere, into `dir`), the board driver's state fresh: connected without a box,
// the view's controls given as the connection's one-second timer gives them. Null, a test
// failure, when it does not connect; with `lastTry` false, null and no failure (the caller
// starts it again).
inline std::unique_ptr<CModulePilotageApp> StartRastorOnTheBoard(const std::string& boardPort,
                                                                 const std::filesystem::path& dir,
                                                                 bool lastTry = true)
{
    platform::Profile profile("Rastor");
    profile.WriteString(platform::serial::kPortsSection, "COM1", boardPort);
    for (int n = 2; n <= 3; ++n)
        profile.WriteString(platform::serial::kPortsSection, "COM" + std::to_string(n),
                            (dir / ("no-port-" + std::to_string(n))).string());
    control::board::ResetBoardState();
    auto app = std::make_unique<CModulePilotageApp>();
    app->SetArguments({"Rastor"});
    ui::testing::Script noBox;
    const bool started = app->InitInstance();
    if (!lastTry && (!started || !Flags().boardConnected || !noBox.Done()))
        return nullptr;
    EXPECT_TRUE(noBox.Done()) << noBox.Report();
    if (!started || !Flags().boardConnected) {
        ADD_FAILURE() << "Rastor did not start on the board";
        return nullptr;
    }
    ui::testing::ProcessEvents();
    if (ViewTimerActive(1))
        OnViewTimer(*app->MainView(), 1);
    return app;
}

// Duplications set through "Modes d'usinages" as the operator sets them.
inline void SetDuplications(CModulePilotageApp& app, int copiesX, int offsetX, int copiesY, int offsetY)
{
    ui::testing::Script modes;
    auto& dialog = modes.OnDialog(IDD_MACHINING_MODES)
                       .Check(1366)                         // "Duplication(s) d'usinage (Offset)"
                       .Check(1371, copiesX > 0 ? 1 : 0)    // "En X"
                       .Check(1373, copiesY > 0 ? 1 : 0);   // "En Y"
    if (copiesX > 0)
        dialog.Set(1556, std::to_string(copiesX)).Set(1557, std::to_string(offsetX));
    if (copiesY > 0)
        dialog.Set(1382, std::to_string(copiesY)).Set(1381, std::to_string(offsetY));
    dialog.Press(ui::IDOK);
    ASSERT_TRUE(app.GetMainFrame()->InvokeMenuItem(ID_MACHINING_MODES));
    ASSERT_TRUE(modes.Done()) << modes.Report();
}

// "Charger" clicked, `file` chosen, and what the load then asks answered by `answers`; false
// when the button cannot be clicked or the load asked otherwise.
inline bool LoadThroughTheButton(CModulePilotageApp& app, const std::string& file,
                                 const std::function<void(ui::testing::Script&)>& answers = {})
{
    ui::testing::Script boxes;
    boxes.OnFileDialog().Choose(file);
    if (answers)
        answers(boxes);
    if (!ui::testing::ClickButton(app.MainView()->Form().GetDlgItem(IDC_LOAD)).empty())
        return false;
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    return boxes.Done();
}

// Rastor ended on the board as its exit leaves things: no run, no window, the library's line
// closed and the driver unbound.
inline void StopRastorOnTheBoard(std::unique_ptr<CModulePilotageApp>& app)
{
    RunWindow().EndRun();
    RunWindow().DestroyWindow();
    app.reset();
    CloseWaitWindow();
    Loaded().machiningFilePath.clear();
    if (control::board::BoardState().killCom)
        control::board::BoardState().killCom();
    control::board::UnbindBoardDll();
    control::board::BoardHomingApp() = control::board::BoardHomingServices{};
    control::pilot::ResetControllerLibraryState();
}

// The windows kept live for `ms`, as while the operator looks on.
inline void Pump(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        ui::testing::ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Rastor started on the older controller its installed machine names, and connected to it.
inline void StartRastorOnTheController(std::unique_ptr<CModulePilotageApp>& app)
{
    app = std::make_unique<CModulePilotageApp>();
    app->SetArguments({"Rastor"});
    ASSERT_TRUE(app->InitInstance());
    Pump(300);
    ASSERT_EQ(control::pilot::PollUntilDone([] { return control::pilot::NcApiConnect(true); }, false), 0);
}

// Both lines of the test's settings led to the emulated controller at `device`, as
// scripts/run-rastor leads them.
inline void LeadTheLinesTo(const std::string& device)
{
    platform::Profile profile("Rastor");
    profile.WriteString(platform::serial::kPortsSection, "COM1", device);
    profile.WriteString(platform::serial::kPortsSection, "COM2", device);
}

#ifdef RASTOR_RESOURCES
// What scripts/run-rastor does before it starts Rastor on an emulated controller at `device`:
// the lines led to it, the model check off, the machine installed, and the shipped files of
// `machine` ("EMUL3X", "EMULISEL") copied into the private data folder of the program folder
// `dir`: its main configuration, its machine file (kept once there) and the machining file with
// the part origin of its emulated stock (written when the folder has none or still the one
// Rastor seeds it with, kept once a part origin was set).
inline void InstallShippedMachine(const std::filesystem::path& dir, const std::string& machine,
                                  const std::string& device)
{
    namespace fs = std::filesystem;
    LeadTheLinesTo(device);
    platform::Profile profile("Rastor");
    profile.WriteInt("Preferences\\Machine", "ModeleInstalle", 1);
    profile.WriteInt("Preferences\\Machine", "VerifMod", 0);
    const fs::path data = dir / "data" / "zephan" / "Rastor";
    fs::create_directories(data / "PILOTE");
    const fs::path shipped = fs::path(RASTOR_RESOURCES) / machine;
    fs::copy_file(shipped / "ostravel.cfg", data / "Ostravel.cfg", fs::copy_options::overwrite_existing);
    fs::copy_file(shipped / (machine + ".mac"), data / "PILOTE" / (machine + ".mac"), fs::copy_options::skip_existing);
    const auto bytes = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const fs::path machining = data / "CfgUsina.fpu";
    if (!fs::exists(machining) || bytes(machining) == bytes(fs::path(RASTOR_RESOURCES) / "CfgUsina.fpu"))
        fs::copy_file(shipped / "CfgUsina.fpu", machining, fs::copy_options::overwrite_existing);
}
#endif

// Rastor closed as a test leaves it for the next start: no run, no window, no program and the
// controller library's state fresh.
inline void CloseRastor(std::unique_ptr<CModulePilotageApp>& app)
{
    // A test that failed early (a missed wait window) may close Rastor while its run still has
    // something to tell, after the test's own script is gone: a box shown then would wait for a
    // user on the off-screen display and hang the whole test program. It is answered as by
    // Escape and recorded instead; a test's own script, when one is active, keeps answering.
    std::optional<ui::testing::Script> closing;
    if (ui::testing::Script::Active() == nullptr)
        closing.emplace();
    RunWindow().EndRun();
    RunWindow().DestroyWindow();
    app.reset();
    CloseWaitWindow();
    Loaded().machiningFilePath.clear();
    control::pilot::ResetControllerLibraryState();
}

// The same at a test's end, the simulation kit unset too.
inline void EndRastor(std::unique_ptr<CModulePilotageApp>& app)
{
    CloseRastor(app);
    SetKit(nullptr);
}

// A button of the main view once it is live; null (a failure) when it stays greyed.
inline QAbstractButton* LiveButton(CModulePilotageApp& app, unsigned id)
{
    auto* button = qobject_cast<QAbstractButton*>(app.MainView()->Form().GetDlgItem(id).Widget());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (button != nullptr && !button->isEnabled() && std::chrono::steady_clock::now() < end)
        Pump(20);
    // Live is also shown: a hidden button is no more the user's than a greyed one.
    const std::string why = ui::testing::Unreachable(ui::Control(button), id);
    EXPECT_EQ(why, "");
    return why.empty() ? button : nullptr;
}

// A change by hand to `tool` (with the speed to set when it changes, none when 0): the
// measurement on the machine's sensor declined, the dashboard left with its origin kept, and
// the resume confirmed.
inline void ChangeToolByHand(ui::testing::Script& boxes, int tool, int newSpeed)
{
    const std::string place = "placer l'outil numéro " + std::to_string(tool) + " : Non défini. ENSUITE validez OK";
    boxes.OnMessageBox().Expect(newSpeed != 0 ? "Veuillez régler la vitesse de rotation de la broche à " +
                                                    std::to_string(newSpeed) + " tr/min et " + place
                                              : "Veuillez " + place);
    boxes.OnMessageBox().Expect("Approche du capteur et mesure de l'outil ?").Answer(ui::IDCANCEL);
    boxes.OnMessageBox().Expect("Vous allez rentrer dans le tableau de bord machine. Pour en sortir, appuyez sur "
                                "le bouton ''Valider l'origine piece'' sinon l'usinage sera interrompu.");
    boxes.OnDialog(IDD_DASHBOARD).Press(ui::IDOK);
    boxes.OnMessageBox().Expect("Reprise d'usinage").Answer(ui::IDOK);
}

// After "Quitter" while an automatic cycle waited for its start input: nothing was said, the run
// is over, and the start input pressed now (`pressStart(true)`, then released) moves nothing.
template <class MoveCount, class PressStart>
void ExpectTheCycleEndedForGood(const ui::testing::Script& boxes, MoveCount moveCount, PressStart pressStart)
{
    EXPECT_TRUE(boxes.Messages().empty()) << boxes.Report();
    ASSERT_NE(RunWindow().Machining(), nullptr);
    EXPECT_TRUE(RunWindow().Machining()->Finished());
    EXPECT_FALSE(CurrentRun().running);
    const size_t before = moveCount();
    pressStart(true);
    Pump(1500);
    EXPECT_EQ(moveCount(), before);
    pressStart(false);
}

// The moves an emulator recorded from `from` on, the feeds of the probe moves among them and
// the place of the last of those (the count of moves when there is none).
struct MovesAroundAProbe {
    std::vector<devices::RecordedMove> moves;
    std::vector<double> probeFeeds;
    size_t lastProbe = 0;
};
inline MovesAroundAProbe ProbeMovesIn(const std::vector<devices::RecordedMove>& all, size_t from)
{
    MovesAroundAProbe r;
    r.moves.assign(all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end());
    r.lastProbe = r.moves.size();
    for (size_t i = 0; i < r.moves.size(); ++i)
        if (r.moves[i].probe) {
            r.probeFeeds.push_back(r.moves[i].feed);
            r.lastProbe = i;
        }
    return r;
}

// "Machine" clicked: the homing asked first, then on the dashboard "Mesure outil" (the tool
// away from the sensor is taken there first) and "Valider l'origine piece et retour parking".
// `count` gives the emulator's recorded moves, taken just before the measurement's click; the
// moves recorded from then on are returned.
inline MovesAroundAProbe MeasureOnTheDashboardThenValidate(QAbstractButton& machine,
                                                           const std::function<std::vector<devices::RecordedMove>()>& moves)
{
    size_t from = 0;
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question of the opening
    boxes.OnDialog(IDD_DASHBOARD)
        .Look([&](QWidget*) { from = moves().size(); })
        .Click(IDC_SENSOR_MEASURE)
        .Press(ui::IDOK);
    boxes.OnMessageBox().Expect("Descente pour la mesure de l'outil ?").Answer(ui::IDOK);
    boxes.OnMessageBox().Answer(ui::IDNO);   // not over the sensor: taken there first
    machine.click();
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    EXPECT_EQ(boxes.Messages().size(), 3u) << boxes.Report();
    return ProbeMovesIn(moves(), from);
}

// What the operator does on the dashboard while a run is suspended.
enum class DashboardWork { Homing, Jog, Clearance };

// "Machine" of the main view clicked once it is live, and on the dashboard a homing (its
// question answered OK), a jog along X+ or the clearance move, then "Valider l'origine piece et
// retour parking". A failure when the button stays greyed or the dashboard says an error.
inline void WorkOnTheDashboard(CModulePilotageApp& app, DashboardWork work)
{
    auto* machine = qobject_cast<QAbstractButton*>(app.MainView()->Form().GetDlgItem(IDC_MACHINE).Widget());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (machine != nullptr && !machine->isEnabled() && std::chrono::steady_clock::now() < end)
        Pump(20);
    ASSERT_TRUE(machine != nullptr && machine->isEnabled());
    ui::testing::Script dashboard;
    auto& step = dashboard.OnDialog(IDD_DASHBOARD);
    if (work == DashboardWork::Homing)
        step.Click(IDC_HOMING);
    else if (work == DashboardWork::Clearance)
        step.Click(IDC_PARK_CLEARANCE);
    else
        step.Look([](QWidget* window) {
            const ui::Control jog = ui::testing::FindControl(window, IDC_JOG_XP);
            ui::testing::PressButton(jog);
            Pump(250);
            ui::testing::ReleaseButton(jog);
            Pump(100);
        });
    step.Press(ui::IDOK);
    for (int i = 0; i < 3; ++i)
        dashboard.OnMessageBox().Answer(ui::IDOK);   // the homing's question
    machine->click();
    EXPECT_TRUE(dashboard.Errors().empty()) << dashboard.Report();
    for (const auto& m : dashboard.Messages())
        EXPECT_EQ(m.text.find("Erreur"), std::string::npos) << m.text;
}

// A dashboard step that moves the part origin of `axis` (0 X, 1 Y, 2 Z) by `shift` millimetres,
// as the operator types it in "Nouvelles valeurs" over the value the field shows; "Valider" is
// the caller's.
inline ui::testing::Script::DialogStep& ShiftTheOrigin(ui::testing::Script::DialogStep& step, int axis, double shift)
{
    static constexpr unsigned kFields[3] = {IDC_NEW_X, IDC_NEW_Y, IDC_NEW_Z};
    return step.Look([shift, id = kFields[axis]](QWidget* window) {
        ui::Control field = ui::testing::FindControl(window, id);
        const std::string shown = field.GetWindowText();
        double value = 0;
        if (!shown.empty()) {
            EXPECT_TRUE(ui::ReadNumber(shown, &value)) << "shown: " << shown;
        }
        std::ostringstream typed;
        typed << value + shift;
        field.SetWindowText(typed.str());
    });
}
inline ui::testing::Script::DialogStep& ShiftTheXOrigin(ui::testing::Script::DialogStep& step, double shift)
{
    return ShiftTheOrigin(step, 0, shift);
}

// "Machine" of the main view clicked once it is live, the part origin of `axis` moved by `shift`
// on the dashboard, then "Valider l'origine piece et retour parking". A failure when the button
// stays greyed or the dashboard says an error.
inline void ShiftTheOriginOnTheDashboard(CModulePilotageApp& app, int axis, double shift)
{
    QAbstractButton* machine = LiveButton(app, IDC_MACHINE);
    ASSERT_NE(machine, nullptr);
    ui::testing::Script dashboard;
    ShiftTheOrigin(dashboard.OnDialog(IDD_DASHBOARD), axis, shift).Press(ui::IDOK);
    machine->click();
    EXPECT_TRUE(dashboard.Done()) << dashboard.Report();
    EXPECT_TRUE(dashboard.Errors().empty()) << dashboard.Report();
    for (const auto& m : dashboard.Messages())
        EXPECT_EQ(m.text.find("Erreur"), std::string::npos) << m.text;
}
inline void ShiftTheXOriginOnTheDashboard(CModulePilotageApp& app, double shift)
{
    ShiftTheOriginOnTheDashboard(app, 0, shift);
}

// The machine coordinate (millimetres) of the higher (`high`) or lower end of the travel of
// `axis` (0 X, 1 Y, 2 Z) of the older controllers, from the controller's travel ends.
inline double MachineTravelEnd(int axis, bool high)
{
    std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
    const auto& a = control::pilot::Nc().axes[size_t(axis)];
    const double ends[2] = {(a.LowEnd - a.Offset) / a.Factor, (a.HighEnd - a.Offset) / a.Factor};
    return high ? std::max(ends[0], ends[1]) : std::min(ends[0], ends[1]);
}

// The same without a main view.
inline bool RunUntilTheWindowCloses(int kind, int seconds, const std::function<void()>& eachPass = {})
{
    return OpenRunAndWait(nullptr, kind, seconds, eachPass);
}

}  // namespace rastor::testing
