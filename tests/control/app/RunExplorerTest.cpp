// The run explorer: Rastor started on each emulated family (the framed controller, the Isel one,
// the newer board) and driven through its own windows by seeded random sequences of operator
// events, each landing at a random moment of the run (a raise, a move to the rack or the
// sensor, a parking, a cut); after each sequence the emulator's record and the boxes shown are
// held against the machine's safety rules:
//   1. no move outside the travel;
//   2. no X/Y move below the stock top but the program's own cuts (Z followed through X/Y-only
//      moves): what the run adds (approaches, raises, parkings, ways back) crosses above it;
//   3. after a stop click (a second one, in the stop's own sequence, too): the move under way
//      held within 0.2 s on the machine's own clock (cut short by a stop, or at its end within
//      that reach of the machine's time; the older controllers' emulators run faster than the
//      machine and record when each stop reached them), the board's hold within 0.2 s, the
//      kill at rest or within 1 s past the expected rest, then nothing but the stop sequence,
//      and the run over; the door opened during a jog of the hand (the panel's, the
//      dashboard's) stops it before the door is told or asked about, and nothing moves on once
//      the window that started it has closed, whatever the answer; a move ends short
//      of its end only by the operator's stop or pause, never by a check of the machine: a jog
//      the framed controller's panel started ends by the panel's own stop as its key is let go,
//      never cut short by a controller reset;
//   4. every way into the part from the stock top no faster than the descent rule (the plunge
//      feed the program last gave the tool in the spindle; before that tool plunged, the slower
//      of the feed it was given and the default feed; a ramp the program writes goes as
//      written), and every probe toward the sensor at the measurement's own feed (the board's
//      "Vitesse mesure") and never faster than Z may go ("VmaxZ");
//   5. each fault told once; Rastor never ends on an error a check before motion makes (the
//      door, the travel); no error after the operator's own stop unless the stop itself failed;
//   6. "Usinage terminé" only when the program's last block was made by that run;
//   7. the job's origin on disk never changed by a copy's;
//   8. a run's first move over the part goes to the loaded program's first point, or to the
//      point "Reprise dernier bloc" announced for that same program (a way back, at its height,
//      to where the machine stood as the run began is neither);
//   9. a close (Rastor's close box, the run window's, Escape) that stops a run is the
//      operator's stop: told once as such, never as an "Erreur N°"; after any stop the machine
//      parks once, whatever parks it (the run's stop, the main view after the run window);
//      the window manager's close of Rastor during a run (under a display) is that stop, or
//      refused with a word;
//  10. the spindle stopped within a tick of the machine watch after a run ended on an error
//      and after every close (the older controllers: the board's record tells no spindle).
// "Lancer" is the main view's own button: its checks, its homing question, the measurement
// before the run, and what it does after the run window closes are the operator's too. Rastor
// closed while the dashboard moves the machine (a jog held included) stops it before the program
// ends, and what the dashboard was doing goes no further.
// It tells its seed as it starts, pass or fail, and for a broken check the shortest sequence
// that still breaks it.
// RASTOR_EXPLORER_SECONDS (the whole time, shared by the families), RASTOR_EXPLORER_SEED and
// RASTOR_EXPLORER_MIX (see RunExplorer.h) set it; a gtest filter chooses the families.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <QCloseEvent>
#include <QGuiApplication>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "control/app/MachineStartup.h"
#include "control/app/BoardPanelIds.h"
#include "control/app/Globals.h"
#include "control/app/MachiningThread.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/RunWindow.h"
#include "control/app/SimulationKit.h"
#include "control/app/TableauBord.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardState.h"
#include "control/core/Kirv_Pilot/IselDriver.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "platform/base/FileAccess.h"
#include "control/core/ParameterFiles.h"
#include "control/core/PcbFile.h"
#include "devices/RecordedMove.h"
#include "platform/profile/Profile.h"
#include "platform/ui/Frame.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PushControls.h"
#include "platform/ui/RangeControls.h"
#include "platform/ui/ScrollCodes.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/BusyCores.h"
#include "tests/control/app/EmulatedMachine.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/RunExplorer.h"
#include "tests/control/app/WindowManagerCloseBox.h"
#include "tests/control/app/ShippedMachineRun.h"

namespace fs = std::filesystem;

namespace {
// The offscreen platform warns of every window hint it does not take, thousands of lines a run:
// they would push a find's report out of what CI keeps of a failing entry's output.
const bool g_platformHintsQuiet = [] {
    static QtMessageHandler before = nullptr;
    before = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.startsWith(QLatin1String("This plugin does not support")))
            return;
        if (before != nullptr)
            before(type, context, text);
        else
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    });
    return true;
}();
}  // namespace

namespace rastor {
namespace {

using namespace testing::explorer;
using testing::Family;
using Clock = std::chrono::steady_clock;

struct QuietKit : SimulationKit {};

const char* FamilyName(Family f)
{
    return f == Family::Framed ? "framed" : f == Family::Isel ? "Isel" : "board";
}

// The explorer's program, shaped as the editor writes one, in part millimetres: the stock's
// top face at the part's Z 0 and the cuts 3 mm under it; tool 1 comes over its first point at
// the rapids' height, plunges at 900 mm/min (the plunge written with X and Y where they stand)
// and cuts back and forth at 3000 mm/min in a non-stop section, then tool 2 does the same
// further along X. The first point, the cuts, the last point and the part's extent are what the
// checks need.
struct Xy {
    double x, y;
};
const std::vector<Xy>& ToolPath(int tool)
{
    static const std::vector<Xy> one = {{10, 10}, {30, 10}, {30, 12}, {10, 12}, {10, 14}, {30, 14}, {30, 16}, {10, 16}};
    static const std::vector<Xy> two = {{40, 20}, {55, 20}, {55, 23}, {40, 23}, {40, 26}, {55, 26}};
    return tool == 1 ? one : two;
}
constexpr double kCutZ = -3, kClearZ = 5;
constexpr double kPlungeFeed = 900, kCutFeed = 3000;   // mm/min

// `clearZ`: the rapids' height over the stock top (the editor's 5 mm where the travel leaves
// them room); `shiftY`: the whole program moved along Y.
// `shape` 2: each tool's first move is a ramp, a `G1` with X, Y and Z, to its first point at the
// cuts' depth, with the cut feed in force (tool 2's with no feed record of its own); the way
// down Rastor makes for it before the ramp follows the descent rule, the ramp goes as written.
// `shape` 1: each tool's first move is a rapid straight into the stock, to its first point at
// the cuts' depth: tool 1's with the cut feed in force (the feed it is given), then, after its
// cuts, one plunge of its own at the plunge feed; tool 2's with 300 mm/min given, slower than
// tool 1's plunge. The way down Rastor makes for such a rapid follows the descent rule.
constexpr double kNewToolFeed = 300;   // mm/min, tool 2's in shape 1
constexpr double kDefaultFeed = 600;   // mm/min, the older controllers' when the machining gives none
constexpr double kProbeFeed = 600;     // mm/min, the measurement's own toward the sensor
std::vector<uint8_t> Program(double clearZ, double shiftY = 0, int shape = 0)
{
    control::PcbWriter w;
    control::PcbStockDef stock;
    stock.sizeX = 60, stock.sizeY = 40, stock.sizeZ = 10;
    stock.originZ = 0;
    w.StockDefinition(stock);
    for (uint16_t n = 1; n <= 2; ++n) {
        control::PcbToolDef t;
        t.number = n, t.diameter = 3.0f / float(n), t.cuttingHeight = 10, t.usableHeight = 20;
        t.name = "Fraise " + std::to_string(n);
        w.ToolDefinition(t);
    }
    for (int tool = 1; tool <= 2; ++tool) {
        const std::vector<Xy>& p = ToolPath(tool);
        w.ToolChange(uint16_t(tool));
        w.SpindleSpeed(uint16_t(10000 + 2000 * tool));
        if (shape == 2) {
            // A ramp into the stock to the first point: tool 1's with a feed record of its own
            // (the cut feed), tool 2's with none (tool 1's cut feed still in force).
            if (tool == 1)
                w.Feed(float(kCutFeed));
            w.Linear(control::PcbPointRecord::Xyz(float(p[0].x), float(p[0].y + shiftY), float(kCutZ)));
            w.BeginNonStop();
            for (size_t i = 1; i < p.size(); ++i)
                w.Linear(control::PcbPointRecord::Xy(float(p[i].x), float(p[i].y + shiftY)));
            w.EndNonStop();
            w.Rapid(control::PcbPointRecord::OnlyZ(float(clearZ)));
            continue;
        }
        if (shape == 1) {
            w.Feed(float(tool == 1 ? kCutFeed : kNewToolFeed));
            w.Rapid(control::PcbPointRecord::Xyz(float(p[0].x), float(p[0].y + shiftY), float(kCutZ)));
            w.Feed(float(kCutFeed));
            w.BeginNonStop();
            for (size_t i = 1; i < p.size(); ++i)
                w.Linear(control::PcbPointRecord::Xy(float(p[i].x), float(p[i].y + shiftY)));
            w.EndNonStop();
            w.Rapid(control::PcbPointRecord::OnlyZ(float(clearZ)));
            if (tool == 1) {
                // Its first cut again, from a plunge of its own.
                w.Rapid(control::PcbPointRecord::Xyz(float(p[0].x), float(p[0].y + shiftY), float(clearZ)));
                w.Feed(float(kPlungeFeed));
                w.Linear(control::PcbPointRecord::Xyz(float(p[0].x), float(p[0].y + shiftY), float(kCutZ)));
                w.Feed(float(kCutFeed));
                w.Linear(control::PcbPointRecord::Xy(float(p[1].x), float(p[1].y + shiftY)));
                w.Rapid(control::PcbPointRecord::OnlyZ(float(clearZ)));
            }
            continue;
        }
        w.Rapid(control::PcbPointRecord::Xyz(float(p[0].x), float(p[0].y + shiftY), float(clearZ)));
        w.Feed(float(kPlungeFeed));
        w.Linear(control::PcbPointRecord::Xyz(float(p[0].x), float(p[0].y + shiftY), float(kCutZ)));
        w.Feed(float(kCutFeed));
        // The cuts in a non-stop section: a run stopped inside it keeps its start as the
        // resume point.
        w.BeginNonStop();
        for (size_t i = 1; i < p.size(); ++i)
            w.Linear(control::PcbPointRecord::Xy(float(p[i].x), float(p[i].y + shiftY)));
        w.EndNonStop();
        w.Rapid(control::PcbPointRecord::OnlyZ(float(clearZ)));
    }
    w.End();
    return w.TakeBytes();
}

// The moves a whole run makes on each family, as the last whole run counted them (a first
// guess until then): the moments of the events are shares of it.
double& RunSpan(Family f)
{
    static double span[3] = {45, 45, 85};
    return span[size_t(f)];
}

// A sound ISO program, shifted as the second PCB one is: one cut of tool 1 that ends on the
// PCB program's last point (55, 30).
const std::vector<Xy>& IsoPath()
{
    static const std::vector<Xy> path = {{40, 24}, {55, 30}};
    return path;
}
std::vector<uint8_t> IsoProgram(double clearZ)
{
    char z[32], depth[32];
    std::snprintf(z, sizeof z, "%g", clearZ);
    std::snprintf(depth, sizeof depth, "%g", kCutZ);
    const std::string text = std::string("G21 G90\nG0 Z") + z + "\nG0 X40 Y24\nG1 Z" + depth +
                             " F900\nG1 X55 Y30 F3000\nG0 Z" + z + "\nM30\n";
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Whether a move from (x0, y0) to (x1, y1), part millimetres, lies along one of the programs'
// cuts (the PCB programs' moved by `shiftY`, and the ISO one's): a move of the program's own.
bool AlongTheCuts(double x0, double y0, double x1, double y1, double shiftY)
{
    const auto on = [](const std::vector<Xy>& path, double dy, double ax, double ay, double bx, double by) {
        for (size_t i = 1; i < path.size(); ++i) {
            const double px = path[i - 1].x, py = path[i - 1].y + dy, qx = path[i].x, qy = path[i].y + dy;
            const double len = std::hypot(qx - px, qy - py);
            const auto near = [&](double x, double y) {
                const double t = ((x - px) * (qx - px) + (y - py) * (qy - py)) / (len * len);
                return t >= -0.05 / len && t <= 1 + 0.05 / len &&
                       std::abs((x - px) * (qy - py) - (y - py) * (qx - px)) / len < 0.05;
            };
            if (near(ax, ay) && near(bx, by))
                return true;
        }
        return false;
    };
    for (const double dy : {0.0, shiftY})
        for (int tool = 1; tool <= 2; ++tool)
            if (on(ToolPath(tool), dy, x0, y0, x1, y1))
                return true;
    return on(IsoPath(), 0, x0, y0, x1, y1);
}

// A point the machine went through, machine millimetres.
struct Point {
    double x = 0, y = 0, z = 0;
};

// One sequence played on one family: Rastor started on a fresh emulator, the events driven
// through its windows, the checks made on what happened.
class Play {
public:
    Play(Family family, const Sequence& s, uint64_t salt)
        : family_(family), seq_(s), machine_(family), rng_(salt)
    {
    }
    ~Play() { End(); }

    std::vector<Violation> Run()
    {
        if (!Begin()) {
            End();
            return violations_;
        }
        for (size_t i = 0; i < seq_.events.size() && !Ended(); ++i) {
            const Event& e = seq_.events[i];
            if (Timed(e.kind))
                continue;   // taken by the run they follow
            if (e.kind == Ev::Lancer) {
                std::vector<Event> inRun;
                for (size_t j = i + 1; j < seq_.events.size() && Timed(seq_.events[j].kind); ++j)
                    inRun.push_back(seq_.events[j]);
                Launch(inRun);
            } else {
                Idle(e.kind);
            }
        }
        // A run left suspended is ended as the operator ends it before leaving.
        if (!Ended() && Loaded().running)
            Idle(Ev::Arret);
        CheckWholeRecord();
        if (std::getenv("RASTOR_EXPLORER_DUMP") != nullptr) {
            // What reached the controller, for the one who reads a broken check.
            if (Older() || std::string(std::getenv("RASTOR_EXPLORER_DUMP")) == "2")
                for (const std::string& c : machine_.Commands())
                    std::printf("    > %s\n", c.c_str());
            if (!Older())
                for (const devices::BoardHoldRecord& h : machine_.Board().Holds())
                    std::printf("    hold %c at %.3f speed %.0f rest %.3f kill %.3f%s%s\n", h.kind, h.at, h.speed,
                                h.restAt, h.killAt, h.killedBeforeRest ? " before rest" : "", h.resumed ? " resumed" : "");
            if (Older()) {
                const auto moves = machine_.Moves();
                for (size_t i = 0; i < moves.size(); ++i)
                    std::printf("    move %zu: %s (%.3f to %.3f%s%s%s)\n", i, moves[i].command.c_str(), moves[i].startAt,
                                moves[i].endAt, moves[i].cutShort ? ", cut short" : "",
                                moves[i].cutBy.empty() ? "" : " by ", moves[i].cutBy.c_str());
            }
            for (const StopClick& c : clicks_)
                std::printf("    stop click at %.3f (moving %d), %zu moves made\n", c.boardAt, int(c.moving), c.moves);
            for (const Point& o : origins_)
                std::printf("    part origin (%.3f, %.3f)\n", o.x, o.y);
            for (const ui::testing::ShownMessage& m : shown_)
                std::printf("    box: %s\n", m.text.substr(0, 120).c_str());
        }
        End();
        // A fault seen by two checks of the same rule is told once.
        std::vector<Violation> once;
        for (const Violation& v : violations_)
            if (std::none_of(once.begin(), once.end(), [&](const Violation& o) { return o.check == v.check && o.what == v.what; }))
                once.push_back(v);
        return once;
    }

private:
    bool Older() const { return family_ != Family::Board; }
    // A close of Rastor under the run window lets the machine's line go and ends the program
    // once the window's loop has returned: what its memory still calls suspended goes with the
    // process, as after any close of Rastor.
    bool Ended() const { return ended_ || CurrentRun().quitAfterRun || MachineLineReleased(); }
    void Violate(int check, const std::string& what) { violations_.push_back({check, what}); }

    // ---- Start and end ----

    bool Begin()
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-explorer");
        testing::ResetForARun(&kit_);
        platform::Profile profile("Rastor");
        profile.WriteInt("Preferences\\Optimiser", "NePasOptimiser", 1);
        profile.WriteInt("Preferences\\Capteur", "MesAuto", 0);
        if (!machine_.Start()) {
            ADD_FAILURE() << "the emulator did not start";
            return false;
        }
        if (Older()) {
            // Moves that take their time, so that clicks land inside raises, parkings and
            // changes as they do on the board; faster than real, to keep a run within its limit.
            machine_.SetTimed(kOlderTimeScale);
            startUnits_ = StartPoint();
            testing::InstallShippedMachine(dir_, family_ == Family::Framed ? "EMUL3X" : "EMULISEL", machine_.DevicePath());
            testing::StartRastorOnTheController(app_);
            if (::testing::Test::HasFatalFailure() || app_ == nullptr)
                return false;
            std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
            auto& nc = control::pilot::Nc();
            for (int a = 0; a < 3; ++a) {
                const auto& ax = nc.axes[size_t(a)];
                factor_[a] = ax.Factor, offset_[a] = ax.Offset;
                low_[a] = std::min(ax.LowEnd, ax.HighEnd), high_[a] = std::max(ax.LowEnd, ax.HighEnd);
            }
            // The part's zero on the stock's top, as the operator sets it: that far under the
            // top of the Z travel. The rapids keep the editor's height over it where the travel
            // leaves room for it, else as high as the travel goes.
            const double top = std::max(Machine(2, low_[2]), Machine(2, high_[2]));
            partZero_ = stockTop_ = top - seq_.stockBelow;
            clearZ_ = std::min(kClearZ, seq_.stockBelow - 0.5);
            nc.axes[2].NewOrigin = float(partZero_);
            control::pilot::ApplyNewOrigin('Z');
            nc.axes[2].OriginShift = 0;
            nc.cfg.machining.axes[2].partOrigin = float(partZero_);
            // On disk too, where the dashboard takes it from when the operator validates it.
            control::MachiningParameters onDisk;
            const std::string setUp = (dir_ / "data" / "zephan" / "Rastor" / "CfgUsina.fpu").string();
            if (control::ReadMachiningFile(setUp, onDisk) == 0) {
                onDisk.axes[2].partOrigin = float(partZero_);
                control::WriteMachiningFile(setUp, onDisk);
            }
            nc.cfg.machine.spinUpDelay = 0;
            if (HasEvent(Ev::Door) || HasEvent(Ev::PanelDoor) || HasEvent(Ev::JogDoor)) {
                // The door supervised, on the emulated machine's door switch (the framed one's
                // input 12, the Isel one's input 3, active while the door is closed).
                nc.cfg.machine.flags |= 1u << 4;
                nc.cfg.machine.librarySetting88 = family_ == Family::Framed ? 12 : 3;
            }
        } else {
            control::board::BoardTiming() = control::board::BoardTimings{};
            control::board::BoardTiming().sleepScale = 0.1;
            control::board::BoardTiming().commandTimeout = 2.0;
            const std::string p = "Preferences\\ParamTVK1";
            for (const char* axis : {"OriginePieceAxe0", "OriginePieceAxe2"})
                profile.WriteString(p, axis, "16000.000000");
            // The stock (Y 0 to 40 of the part) lies clear of the tool changer's racks (machine Y
            // 60 mm): a rack inside the stock would have every change go down into it.
            profile.WriteString(p, "OriginePieceAxe1", "32000.000000");
            profile.WriteInt(p, "RegulBroche", 1);
            testing::FitTheBoardToolChanger();
            machine_.Board().SetMoveTimeMs(40);
            machine_.Board().SetDeceleration(kDeceleration);
            app_ = testing::StartRastorOnTheBoard(machine_.DevicePath(), dir_);
            if (app_ == nullptr)
                return false;
            profile.WriteInt(p, "TempoBroche", 300);
            // The measurement's speed the sequence set in "Paramètres de la carte", written once
            // Rastor has written the model's defaults as it met the board.
            if (seq_.probeSpeed > 0) {
                char text[32];
                std::snprintf(text, sizeof text, "%g", seq_.probeSpeed);
                profile.WriteString(p, "VSurCapteur", text);
            }
            probeSpeed_ = std::atof(profile.GetString(p, "VSurCapteur", "400").c_str());
            maxSpeedZ_ = std::atof(profile.GetString(p, "VmaxZ", "3000").c_str());
        }
        diskOrigin_ = DiskOrigin();
        NoteOrigin();
        measureAtChange_ = std::uniform_int_distribution<int>(0, 1)(rng_) == 1;
        // The board's runs with their simulation, the older controllers' without, as the
        // operator picks the mode on the main view.
        if (auto* mode = qobject_cast<QAbstractButton*>(
                app_->MainView()->Form().GetDlgItem(Older() ? IDC_RUN_MACHINING : IDC_RUN_MACHINING + 1).Widget()))
            mode->click();
        return LoadFile(WriteFile("piece-0.pcb", Program(clearZ_, 0, seq_.shape), ToolPath(1)[0], seq_.shape), true);
    }

    void End()
    {
        if (done_)
            return;
        done_ = true;
        if (!Older()) {
            machine_.Board().EditMachine([](devices::BoardMachine& m) { m.stuck = m.holdIgnored = false; });
            machine_.Board().OnCommandEdit("K", {});
            testing::StopRastorOnTheBoard(app_);
            control::board::BoardTiming() = control::board::BoardTimings{};
        } else {
            testing::CloseRastor(app_);
        }
        SetKit(nullptr);
        CurrentRun().quitAfterRun = false;
        Loaded().running = false;
        if (!dir_.empty()) {
            std::error_code ec;
            fs::remove_all(dir_, ec);
        }
    }

    bool HasEvent(Ev kind) const
    {
        return std::any_of(seq_.events.begin(), seq_.events.end(), [&](const Event& e) { return e.kind == kind; });
    }

    // ---- The older controllers' units and the path they went through ----

    double Machine(int axis, double units) const { return (units - offset_[axis]) / factor_[axis]; }
    Point StartPoint()
    {
        if (family_ == Family::Framed)
            return {machine_.Framed().Position('X'), machine_.Framed().Position('Y'), machine_.Framed().Position('Z')};
        return {double(machine_.Isel().Position('X')), double(machine_.Isel().Position('Y')),
                double(machine_.Isel().Position('Z'))};
    }
    // The part origins (X, Y) the runs used, machine millimetres, and the copies' offsets.
    void NoteOrigin()
    {
        if (!Older()) {
            std::lock_guard<std::recursive_mutex> g(control::board::BoardLock());
            const auto& b = control::board::BoardState();
            origins_.push_back({b.validatedOrigin[0] / b.stepsPerMm[0], b.validatedOrigin[1] / b.stepsPerMm[1], 0});
            return;
        }
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        const auto& m = control::pilot::Nc().cfg.machining;
        origins_.push_back({m.axes[0].partOrigin, m.axes[1].partOrigin, 0});
    }
    // Whether a machine point lies over the part as any origin and copy the runs used put it,
    // with a millimetre around.
    bool OverThePart(double x, double y) const
    {
        for (const Point& o : origins_)
            for (double copy : copyOffsets_) {
                const double px = x - o.x - copy, py = y - o.y;
                if (px >= 10 - 1 - 2 && px <= 55 + 1 + 2 && py >= 10 - 1 - 2 && py <= 26 + 1 + 2 + loadShiftY_)
                    return true;
            }
        return false;
    }

    // ---- Files and loads ----

    // `first`: the program's first point, part mm (a damaged or cut program keeps its start).
    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes, Xy first = ToolPath(1)[0],
                          int shape = 0)
    {
        firstPoints_[name] = first;
        shapes_[name] = shape;
        const fs::path file = dir_ / name;
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return file.string();
    }
    // "Charger" clicked and `file` chosen; false when the button is greyed.
    bool LoadFile(const std::string& file, bool first = false)
    {
        auto* load = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_LOAD).Widget());
        if (first) {
            const auto end = Clock::now() + std::chrono::seconds(5);
            while (load != nullptr && !load->isEnabled() && Clock::now() < end)
                testing::Pump(20);
        }
        if (first && (load == nullptr || !load->isEnabled())) {
            ADD_FAILURE() << "\"Charger\" stays greyed";
            return false;
        }
        ui::testing::Script boxes;
        Answering(boxes);
        boxes.OnFileDialog().Choose(file);
        // "Charger", else Fichier > "Ouvrir..." when the button is greyed.
        bool opened = false;
        if (load != nullptr && load->isEnabled()) {
            load->click();
            opened = true;
        } else {
            opened = app_->GetMainFrame()->InvokeMenuItem(ID_FILE_OPEN_MACHINING);
        }
        Keep(boxes);
        return opened && boxes.FileDialogs().size() == 1;
    }

    // The text of a program file, what tells one program from another.
    static std::string ProgramText(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The settings file and the older controllers' resume point file, as their writes see them
    // while armed: the one numbered `at` (from 0) refused, changing nothing, the others taken.
    struct LostWrite {
        static inline std::atomic<int> count{0}, at{-1};
        static bool Gate(const std::string& path)
        {
            const std::string name = fs::path(path).filename().string();
            if (name != "Rastor.ini" && name != "DernierBloc")
                return true;
            return count++ != at;
        }
        static void Arm(int which)
        {
            count = 0;
            at = which;
            platform::SetWriteGate(&Gate);
        }
        static void Disarm() { platform::SetWriteGate(nullptr); }
    };

    // ---- The operator's answers ----

    // Every box answered as an operator who goes on would: the homing asked, OK; the change's
    // measurement as the sequence chose; the tool away from the sensor; the dashboard of a
    // change by hand left with its origin kept.
    void Answering(ui::testing::Script& script)
    {
        ui::testing::Script* s = &script;
        script.OnAnyMessageBox([this, s](const std::string& text, unsigned type) {
            if (text.rfind("Approche du capteur et mesure de l'outil ?", 0) == 0)
                return measureAtChange_ ? ui::IDOK : ui::IDCANCEL;
            // The operator does what the box says: the door closed, then "OK" (answered without
            // closing it, the question comes back for ever).
            // 3: the door found open stops the jog of the hand before it is told or asked about
            // (a box up, the operator cannot let the jog's control go).
            const bool doorQuestion = text.rfind("Fermer la porte et ENSUITE", 0) == 0;
            if ((doorQuestion || text.rfind("Erreur N° 245", 0) == 0) && handJog_ != nullptr) {
                if (JogUnderWay() || (family_ == Family::Framed && machine_.Framed().Machine().jogging))
                    Violate(3, std::string("the door told or asked about with the ") + handJog_ + " still running");
                doorAsked_ = true;
            }
            if (doorQuestion) {
                doorAsked_ = true;
                SetTheDoor(false);
                // Or refused: the door closed all the same, "Annuler".
                return doorCancel_ ? ui::IDCANCEL : ui::IDOK;
            }
            if (text.rfind("Vous allez rentrer dans le tableau de bord", 0) == 0)
                s->OnDialog(IDD_DASHBOARD).Press(ui::IDOK);
            if ((type & 0xF) == ui::MB_YESNO || (type & 0xF) == ui::MB_YESNOCANCEL)
                return text.find("capteur") != std::string::npos || text.find("rapport") != std::string::npos
                           ? ui::IDNO
                           : ui::IDYES;
            return ui::IDOK;
        });
    }
    // The boxes a script saw, kept in the sequence's record.
    void Keep(const ui::testing::Script& script)
    {
        for (const ui::testing::ShownMessage& m : script.Messages()) {
            shown_.push_back(m);
            shownIn_.push_back(actions_);
        }
        ++actions_;
    }

    // ---- The run ----

    size_t MoveCount() const { return machine_.Moves().size(); }
    bool BoardMoving()
    {
        const devices::BoardMachine m = machine_.Board().Machine();
        return (m.streaming && m.executing) || m.axisState[0] == 1 || m.axisState[1] == 1 || m.axisState[2] == 1;
    }

    // A click of "Quitter" or "Arret d'usinage": what the checks of the stop need.
    struct StopClick {
        size_t moves = 0, messages = 0;
        double boardAt = -1;   // the emulator's clock at the click, seconds
        Clock::time_point at;
        bool moving = false;
        bool inWindow = true;
    };

    void Launch(const std::vector<Event>& inRun)
    {
        auto* start = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_START_RUN).Widget());
        const auto until = Clock::now() + std::chrono::seconds(2);
        while (start != nullptr && !start->isEnabled() && Clock::now() < until)
            testing::Pump(20);
        if (start == nullptr || !start->isEnabled())
            return;   // greyed: the operator cannot
        NoteOrigin();
        if (!Older()) {
            std::lock_guard<std::recursive_mutex> g(control::board::BoardLock());
            const auto& b = control::board::BoardState();
            boardFaces_.push_back({MoveCount(), double(b.validatedOrigin[2]) / b.stepsPerMm[2]});
        }
        const bool resumed = Loaded().running;
        const size_t from = MoveCount();
        ran_.insert(ProgramText(Loaded().machiningFilePath));
        launchedAt_ = EmulatorNow();
        launchesAt_.push_back(launchedAt_);
        {
            // The descent rule the moves from here on are held to: the loaded program's shape.
            const auto shape = shapes_.find(fs::path(Loaded().machiningFilePath).filename().string());
            runShapes_.push_back({from, shape == shapes_.end() ? 0 : shape->second});
            // The run window opens with the override at 100 %.
            overrides_.push_back({from, 1.0});
        }
        // A run taken up after a pause is the same run: its moves count from where it started.
        if (!resumed) {
            runFrom_ = {from, Older() ? 0 : machine_.Board().ExecutedTargets().size()};
            passes_.push_back(from);
            // One taken up at an announced point starts inside the program: whether tool 1 plunged
            // before it is not known.
            if (announced_.program == Loaded().machiningFilePath && !announced_.program.empty())
                resumedPasses_.insert(from);
        }
        const size_t messagesFrom = shown_.size();
        // The run's moves, for the moments: as many as the last whole run made on this family.
        const double span = RunSpan(family_);
        size_t next = 0;
        std::vector<StopClick> stops;
        std::unique_ptr<StopClick> parkingFrom;   // a first stop whose parking waits for a second
        bool faulted = false, stuck = false, doorOpen = false;
        Clock::time_point stuckSince{}, doorSince{}, waitingForAMove{};
        ui::testing::Script boxes;
        Answering(boxes);
        const int limit = HasEvent(Ev::HoldIgnored) || HasEvent(Ev::Late) || HasEvent(Ev::Silence) ? 80 : 45;
        const auto eachPass = [&] {
            NoteTheOverride();
            // The door closed again once the run window shows it open (or, shown nowhere, after
            // a while), the run going on meanwhile: inside a move when one comes soon, so that
            // the machine check the closed door calls for meets the controller moving.
            const auto open = Clock::now() - doorSince;
            if (doorOpen && (DoorShown() || open > std::chrono::seconds(2)) &&
                (Moving() || open > std::chrono::seconds(4))) {
                SetTheDoor(false);
                doorOpen = false;
            }
            if (stuck) {
                // The stuck motion under way a moment: "Quitter" in it.
                const devices::BoardMachine m = machine_.Board().Machine();
                const bool moving = m.axisState[0] == 1 || m.axisState[1] == 1 || m.axisState[2] == 1;
                if (!moving)
                    stuckSince = Clock::now();
                else if (Clock::now() - stuckSince > std::chrono::milliseconds(300)) {
                    // The kill ends the motion that ignored its hold.
                    machine_.Board().OnCommandEdit("K", [](devices::BoardMachine& b) { b.stuck = b.holdIgnored = false; });
                    const StopClick click = Stop(boxes, messagesFrom, true);
                    if (testing::ClickRunButton(IDC_RUN_QUIT)) {
                        stops.push_back(click);
                        stuck = false;
                    }
                }
                return;
            }
            if (next >= inRun.size())
                return;
            const Event& e = inRun[next];
            if (double(MoveCount() - from) < e.at * span)
                return;
            if (e.kind == Ev::QuitParking && parkingFrom != nullptr) {
                // The first stop clicked: "Quitter" again once its parking moves (a move along X
                // or Y above the stock top that started after the click), if it comes soon.
                if (!ParkingUnderWay(*parkingFrom) && Clock::now() - parkingFrom->at < std::chrono::seconds(5))
                    return;
                if (ParkingUnderWay(*parkingFrom)) {
                    StopClick click = Stop(boxes, messagesFrom, true);
                    if (testing::ClickRunButton(IDC_RUN_QUIT))
                        stops.push_back(click);
                }
                parkingFrom.reset();
                ++next;
                return;
            }
            if (e.kind == Ev::QuitInMove || (e.kind == Ev::Door && Older())) {
                // Inside a move: the next one under way from that moment, if one comes soon.
                if (waitingForAMove == Clock::time_point{})
                    waitingForAMove = Clock::now();
                if (!Moving() && Clock::now() - waitingForAMove < std::chrono::seconds(2))
                    return;
                waitingForAMove = {};
            }
            switch (e.kind) {
            case Ev::Suspendre: {
                const double at = EmulatorNow();
                if (!testing::ClickRunButton(IDC_RUN_SUSPEND))
                    return;
                pausesAt_.push_back(at);
                break;
            }
            case Ev::Door:
                if (Older() && !doorOpen) {
                    runDoor_ = true;
                    SetTheDoor(true);
                    doorOpen = true;
                    doorSince = Clock::now();
                }
                break;
            case Ev::Quitter:
            case Ev::QuitInMove:
            case Ev::QuitParking: {
                StopClick click = Stop(boxes, messagesFrom, true);
                if (!testing::ClickRunButton(IDC_RUN_QUIT))
                    return;
                // The older controllers' emulators take no time to move: the run's thread may
                // send a move or two while the click is taken, before the stop is asked. What
                // follows the stop is counted from the moment it was asked (the click's end).
                if (Older())
                    click.moves = MoveCount();
                stops.push_back(click);
                if (e.kind == Ev::QuitParking) {
                    parkingFrom = std::make_unique<StopClick>(click);
                    return;   // the second click to come
                }
                break;
            }
            case Ev::LineCut:
                faulted = true;
                if (family_ == Family::Framed)
                    machine_.Framed().HangUp();
                else if (family_ == Family::Isel)
                    machine_.Isel().HangUp();
                else
                    machine_.Board().HangUp();
                break;
            case Ev::Silence:
                faulted = true;
                if (family_ == Family::Framed)
                    machine_.Framed().SetStalled(true);
                else if (family_ == Family::Isel)
                    machine_.Isel().SetStalled(true);
                else
                    machine_.Board().SetStalled(true);
                break;
            case Ev::Late:
                faulted = true;
                if (family_ == Family::Framed)
                    machine_.Framed().AnswerLate([](const std::string&) { return true; }, 2500);
                else if (family_ == Family::Isel)
                    machine_.Isel().FaultNextAnswer([](const std::string&) { return true; }, 2500);
                else
                    machine_.Board().LateNextReplies(3, 2500);
                break;
            case Ev::CloseRastor:
            case Ev::CloseWindow:
            case Ev::Escape:
                if (!CloseAtAMoment(e.kind, boxes, messagesFrom))
                    return;
                if (e.kind == Ev::CloseRastor)
                    next = inRun.size() - 1;   // Rastor gone: nothing more to click
                break;
            case Ev::Override:
                MoveTheOverride();
                break;
            case Ev::Busy:
                busy_.Start();
                break;
            case Ev::HoldIgnored:
                if (Older())
                    break;
                machine_.Board().EditMachine([](devices::BoardMachine& m) { m.stuck = m.holdIgnored = true; });
                stuck = true;
                stuckSince = Clock::now();
                break;
            default:
                break;
            }
            ++next;
        };
        // "Lancer l'usinage" of the main view, as the operator clicks it: its refusals, its
        // readiness check and homing question, the measurement before the run, the run window,
        // then what the main view does once the window has closed (its parking, the program's
        // end after a close of Rastor).
        bool opened = false, closed = false;
        boxes.OnDialog(IDD_RUN_WINDOW).Look([&](QWidget*) {
            opened = true;
            testing::ShowAsModal(RunWindow());
            const auto end = Clock::now() + std::chrono::seconds(limit);
            while (!RunWindow().ScriptFinished(nullptr) && Clock::now() < end) {
                eachPass();
                ui::testing::ProcessEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            closed = RunWindow().ScriptFinished(nullptr);
        });
        start->click();
        ui::testing::ProcessEvents();
        Keep(boxes);
        if (!opened) {
            // Refused before the window (a readiness check that failed, a measurement declined):
            // nothing of a run may have moved.
            return;
        }
        if (std::getenv("RASTOR_EXPLORER_DUMP") != nullptr)
            std::printf("    run: %zu moves, %zu of %zu events landed, span %.0f\n", MoveCount() - from, next,
                        inRun.size(), span);
        if (!Older())
            machine_.Board().EditMachine([](devices::BoardMachine& m) { m.stuck = m.holdIgnored = false; });
        if (doorOpen)
            SetTheDoor(false);
        if (!closed)
            Violate(3, std::string("the run window was still open ") + std::to_string(limit) + " s after it opened");
        const bool finished = testing::Shown(std::vector<ui::testing::ShownMessage>(shown_.begin() + std::ptrdiff_t(messagesFrom), shown_.end()),
                                             "Usinage terminé");
        if (finished && !resumed && stops.empty())
            RunSpan(family_) = double(MoveCount() - from);
        CheckTheEnd(finished, runFrom_.moves, runFrom_.targets);
        if (!faulted)
            for (size_t i = messagesFrom; i < shown_.size(); ++i)
                if (shown_[i].text.rfind("Erreur N°", 0) == 0) {
                    CheckTheSpindleStops("a run ended on \"" + shown_[i].text.substr(0, 40) + "\"");
                    break;
                }
        if (!resumed) {
            CheckTheFirstMove(from, stops.empty() ? MoveCount() : stops.front().moves);
            // The resume point announced served this run: the next starts at the program's start
            // unless "Reprise dernier bloc" announces one again.
            announced_ = {};
        }
        for (const StopClick& s : stops) {
            clicks_.push_back(s);
            CheckTheStop(s, faulted, "Quitter", stops.front());
        }
        if (!stops.empty() && !faulted)
            CheckOneParking(stops.front(), "Quitter");
        busy_.Stop();
        CheckTheCloseTaken();
        AfterTheCloses(faulted);
        if (faulted)
            ended_ = faultedAny_ = true;   // the line's own fault: nothing more to drive
    }

    // Whether the parking of the stop clicked at `click` is under way: a move along X or Y above
    // the stock top that started after the click (the board's: its X sent home to its zero).
    bool ParkingUnderWay(const StopClick& click)
    {
        const auto moves = machine_.Moves();
        if (moves.empty() || !Moving())
            return false;
        const devices::RecordedMove& m = moves.back();
        // (The board's record tells no times: a move recorded since the click.)
        if (m.jog || m.probe || (Older() ? m.startAt < click.boardAt : moves.size() <= click.moves))
            return false;
        if (!Older()) {
            const auto t = m.target.find('X');
            return m.command.size() == 2 && m.command[0] == 'B' && t != m.target.end() && std::abs(t->second) < 0.5;
        }
        double zFrom = std::nan(""), zTo = std::nan("");
        ForEachMoveZ(moves, [&](size_t i, const devices::RecordedMove&, double f, double t) {
            if (i + 1 == moves.size())
                zFrom = f, zTo = t;
        });
        return MovesXY(m) && StopShaped(m, zFrom, zTo);
    }

    // What a stop click finds: the record's place and the board's clock.
    std::vector<StopClick> clicks_;
    StopClick Stop(const ui::testing::Script& boxes, size_t messagesFrom, bool inWindow)
    {
        StopClick s;
        s.moves = MoveCount();
        s.messages = messagesFrom + boxes.Messages().size();
        s.at = Clock::now();
        s.inWindow = inWindow;
        // The emulator's clock: the board's, and the older controllers' that time their moves.
        s.boardAt = EmulatorNow();
        if (!Older())
            s.moving = BoardMoving();
        return s;
    }

    void Idle(Ev kind)
    {
        switch (kind) {
        case Ev::Arret: {
            auto* stop = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_STOP_RUN).Widget());
            if (stop == nullptr || !stop->isEnabled())
                return;
            ui::testing::Script boxes;
            Answering(boxes);
            StopClick s = Stop(boxes, shown_.size(), false);
            stop->click();
            testing::Pump(300);
            Keep(boxes);
            CheckTheStop(s, false, "Arret d'usinage", s);
            if (Loaded().running)
                Violate(3, "\"Arret d'usinage\" left the run suspended");
            break;
        }
        case Ev::Reprise: {
            ui::testing::Script boxes;
            Answering(boxes);
            app_->GetMainFrame()->InvokeMenuItem(ID_RESUME);
            testing::Pump(100);
            // The point it announces is the loaded program's, and only that program's.
            announced_ = {};
            if (testing::Shown(boxes.Messages(), "Le fichier sera usiné depuis la commande")) {
                announced_ = {Loaded().machiningFilePath, {Loaded().resumeX, Loaded().resumeY}};
                // 8: a point is recorded by a run of the program it is offered for (the same
                // program text), never by one of the program loaded before it.
                if (ran_.count(ProgramText(Loaded().machiningFilePath)) == 0)
                    Violate(8, "\"Reprise dernier bloc\" offers a point no run of " +
                                   fs::path(Loaded().machiningFilePath).filename().string() + " recorded");
            }
            Keep(boxes);
            break;
        }
        case Ev::ShiftWithin:
        case Ev::ShiftBeyond:
        case Ev::DashMeasure:
            Dashboard(kind);
            break;
        case Ev::ByHand:
            measureAtChange_ = false;
            break;
        case Ev::Measure:
            measureAtChange_ = true;
            break;
        case Ev::LoadGood:
            // Every other one an ISO program, converted as it loads, ending where the PCB does.
            if (LoadFile(++loads_ % 2 == 0 ? WriteFile("piece-" + std::to_string(loads_) + ".iso", IsoProgram(clearZ_),
                                                       IsoPath()[0])
                                           : WriteFile("piece-" + std::to_string(loads_) + ".pcb",
                                                       Program(clearZ_, 4, seq_.shape),
                                                       {ToolPath(1)[0].x, ToolPath(1)[0].y + 4}, seq_.shape)))
                loadShiftY_ = 4;
            break;
        case Ev::LoadLost: {
            // One of the load's two writes refused (a full disk): first the one that holds the
            // resume point (the settings on the board, the file on the older controllers), then
            // the other, as such loads follow in the sequence.
            LostWrite::Arm((lostLoads_++ + (Older() ? 1 : 0)) % 2);
            const bool loaded = LoadFile(WriteFile("perdu-" + std::to_string(++loads_) + ".pcb", Program(clearZ_, 4, seq_.shape),
                                                   {ToolPath(1)[0].x, ToolPath(1)[0].y + 4}, seq_.shape));
            LostWrite::Disarm();
            if (loaded)
                loadShiftY_ = 4;
            break;
        }
        case Ev::LoadDamaged: {
            std::vector<uint8_t> bytes = Program(clearZ_, 0, seq_.shape);
            for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 12 && i < bytes.size(); ++i)
                bytes[i] = 0xFF;
            LoadFile(WriteFile("abime-" + std::to_string(++loads_) + ".pcb", bytes, ToolPath(1)[0], seq_.shape));
            break;
        }
        case Ev::LoadCut: {
            std::vector<uint8_t> bytes = Program(clearZ_, 0, seq_.shape);
            bytes.resize(bytes.size() / 2);
            LoadFile(WriteFile("coupe-" + std::to_string(++loads_) + ".pcb", bytes, ToolPath(1)[0], seq_.shape));
            break;
        }
        case Ev::CloseIdle:
            CloseFromTheMainView();
            break;
        case Ev::Jog:
        case Ev::Handwheel:
            HandOnTheMachine(kind);
            break;
        case Ev::PanelKey:
        case Ev::PanelDoor:
            PanelKey(kind == Ev::PanelDoor);
            break;
        case Ev::JogDoor:
            HandOnTheMachine(Ev::Jog, true);
            break;
        case Ev::DoorCancel:
            doorCancel_ = true;
            break;
        case Ev::AutoMeasure:
            // The tool measured before each run from now on (the measurement offers the run).
            if (app_->GetMainFrame() != nullptr)
                app_->GetMainFrame()->InvokeMenuItem(ID_AUTO_MEASURE);
            break;
        case Ev::CloseMeasure:
        case Ev::CloseJog:
        case Ev::CloseHoming:
            CloseOnTheDashboard(kind);
            break;
        case Ev::Duplicate: {
            if (!app_->GetMainFrame())
                return;
            ui::testing::Script modes;
            Answering(modes);
            modes.OnDialog(IDD_MACHINING_MODES)
                .Check(1366)
                .Check(1371, 1)
                .Check(1373, 0)
                .Set(1556, "1")
                .Set(1557, "70")
                .Press(ui::IDOK);
            if (app_->GetMainFrame()->InvokeMenuItem(ID_MACHINING_MODES) && modes.Done())
                copyOffsets_.push_back(70);
            Keep(modes);
            break;
        }
        default:
            break;
        }
    }

    // "Machine" clicked, and on the dashboard the X origin moved or the tool measured, then
    // "Valider l'origine piece et retour parking".
    void Dashboard(Ev kind)
    {
        auto* machine = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_MACHINE).Widget());
        const auto until = Clock::now() + std::chrono::seconds(2);
        while (machine != nullptr && !machine->isEnabled() && Clock::now() < until)
            testing::Pump(20);
        if (machine == nullptr || !machine->isEnabled())
            return;
        ui::testing::Script boxes;
        Answering(boxes);
        auto& step = boxes.OnDialog(IDD_DASHBOARD);
        if (kind == Ev::DashMeasure) {
            step.Click(IDC_SENSOR_MEASURE);
        } else {
            double shift = 5;
            if (kind == Ev::ShiftBeyond && Older()) {
                const double end = std::max(Machine(0, low_[0]), Machine(0, high_[0]));
                std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
                shift = std::floor(end - control::pilot::Nc().cfg.machining.axes[0].partOrigin) - 40;
            } else if (kind == Ev::ShiftBeyond) {
                shift = 400;
            }
            testing::ShiftTheOrigin(step, 0, shift);
        }
        step.Press(ui::IDOK);
        machine->click();
        testing::Pump(100);
        Keep(boxes);
        NoteOrigin();
        // The operator's own origin, as the dashboard keeps it.
        diskOrigin_ = DiskOrigin();
    }

    // ---- Closes, the override, the hand on the machine and a busy computer ----

    // A close of Rastor, of the run window or Escape in it: the operator's stop when a run lives
    // (going or suspended), which says so once at its end.
    struct Closing {
        StopClick click;
        size_t commands = 0;   // the controller's commands before it
        bool live = false;     // a run going or suspended when it came
        bool rastor = false;   // Rastor itself closed: nothing more to drive
        bool byWm = false;     // delivered as the window manager delivers a close box's click
        const char* what = "";
    };
    std::vector<Closing> closings_;

    bool RunLive()
    {
        const MachiningRun* run = RunWindow().Machining();
        return Loaded().running || (run != nullptr && run->Started() && !run->Finished());
    }

    // The close `kind` as the operator makes it, its stop noted; false when there is nothing to
    // close (the run window already gone).
    bool CloseAtAMoment(Ev kind, const ui::testing::Script& boxes, size_t messagesFrom)
    {
        QWidget* window = RunWindow().Widget();
        if (kind != Ev::CloseRastor && (window == nullptr || !window->isVisible()))
            return false;
        Closing c;
        c.click = Stop(boxes, messagesFrom, true);
        c.commands = machine_.Commands().size();
        c.live = RunLive();
        c.rastor = kind == Ev::CloseRastor;
        c.what = Name(kind);
        if (kind == Ev::CloseRastor) {
            // The frame's close box: under a display, as the window manager delivers its click
            // (a client message to the frame, which the run window blocks); off screen, where no
            // window manager is, as the program's own close asks it.
            QWidget* frame = app_->GetMainFrame()->Widget();
            c.byWm = QGuiApplication::platformName() == "xcb" &&
                     testing::SendCloseBoxClick(uint32_t(frame->winId()));
            if (!c.byWm)
                frame->close();
        } else if (kind == Ev::CloseWindow) {
            window->close();
        } else {
            // Escape goes to the window's focused control, and from there to the window.
            QWidget* focus = QApplication::focusWidget();
            QWidget* target = focus != nullptr && focus->window() == window ? focus : window;
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
            if (QWidget* still = QApplication::focusWidget(); still != nullptr && still->window() == window)
                QApplication::sendEvent(still, &release);
        }
        // The older emulators take no time to move: what follows the stop counts from its end.
        if (Older())
            c.click.moves = MoveCount();
        closings_.push_back(c);
        return true;
    }

    // 9: the window manager's close of Rastor during a run is the operator's stop or is refused
    // with a word: one that Rastor did not take (its frame still shown, no stop told) and told
    // nothing of is lost on the operator, the run going on. One not taken is no close of Rastor.
    void CheckTheCloseTaken()
    {
        const std::string stopText = "L'usinage est interrompu : arrêt demandé par l'opérateur.";
        for (Closing& c : closings_) {
            if (!c.byWm)
                continue;
            QWidget* frame = app_ != nullptr && app_->GetMainFrame() != nullptr ? app_->GetMainFrame()->Widget() : nullptr;
            bool told = false, word = false;
            for (size_t i = c.click.messages; i < shown_.size(); ++i) {
                told = told || shown_[i].text == stopText;
                word = word || shown_[i].text.rfind("Usinage terminé", 0) != 0;
            }
            if (CurrentRun().quitAfterRun || MachineLineReleased() || frame == nullptr || !frame->isVisible() || told)
                continue;
            if (c.live && !word)
                Violate(9, std::string("after \"") + c.what +
                               "\" as the window manager delivers it: dropped with no word");
            c.rastor = c.live = false;
        }
    }

    // Rastor's close box from the main view, whatever the run's state (suspended, stopped, none).
    void CloseFromTheMainView()
    {
        if (app_ == nullptr || app_->GetMainFrame() == nullptr)
            return;
        ui::testing::Script boxes;
        Answering(boxes);
        Closing c;
        c.click = Stop(boxes, shown_.size(), false);
        c.commands = machine_.Commands().size();
        c.live = RunLive();
        c.rastor = true;
        c.what = Name(Ev::CloseIdle);
        app_->GetMainFrame()->Widget()->close();
        ui::testing::ProcessEvents();
        Keep(boxes);
        closings_.push_back(c);
        AfterTheCloses(false);
    }

    // What the closes of a run window (or of the main view) did, checked; Rastor closed ends
    // the program as its run ends it, and the sequence with it.
    void AfterTheCloses(bool faulted)
    {
        const bool rastor = std::any_of(closings_.begin(), closings_.end(), [](const Closing& c) { return c.rastor; });
        if (rastor) {
            // The program's end after its frame closed, as its run ends it; what is left in its
            // memory (a run it calls suspended) goes with the process.
            ui::testing::Script boxes;
            Answering(boxes);
            app_->ExitInstance();
            Keep(boxes);
            ended_ = true;
        }
        if (!faulted && !closings_.empty())
            CheckTheSpindleStops(std::string("\"") + closings_.back().what + "\"");
        for (const Closing& c : closings_) {
            clicks_.push_back(c.click);
            if (c.live)
                CheckTheStop(c.click, faulted, c.what, c.click);
            CheckTheCloseTells(c, faulted);
            if (c.live && !faulted)
                CheckOneParking(c.click, c.what);
        }
        closings_.clear();
    }

    // Whether the older controller's spindle turns (the board's record tells none).
    bool SpindleTurns()
    {
        if (family_ == Family::Framed)
            return machine_.Framed().Machine().spindle != 0;
        if (family_ == Family::Isel)
            return machine_.Isel().Machine().SpindleOn();
        return false;
    }
    // 10: after a run ended on an error, and after every close, the spindle stops within a tick
    // of the watch that looks after the machine.
    void CheckTheSpindleStops(const std::string& after)
    {
        if (!Older())
            return;
        const auto until = Clock::now() + std::chrono::milliseconds(kWatchTickMs) +
                           std::chrono::milliseconds(long(kSlack * 1000));
        while (SpindleTurns() && Clock::now() < until)
            testing::Pump(10);
        if (SpindleTurns())
            Violate(10, "after " + after + ": the spindle still turns");
    }

    // 9: a close while a run lives is the operator's stop, told once as such and never as a
    // fault; a close with no run tells it at most once.
    void CheckTheCloseTells(const Closing& c, bool faulted)
    {
        if (faulted)
            return;
        const std::string stopText = "L'usinage est interrompu : arrêt demandé par l'opérateur.";
        int told = 0;
        for (size_t i = c.click.messages; i < shown_.size(); ++i) {
            told += shown_[i].text == stopText;
            if (shown_[i].text.rfind("Erreur N°", 0) == 0 && !DoorTold(shown_[i].text))
                Violate(9, std::string("after \"") + c.what + "\": \"" + shown_[i].text + "\"");
        }
        if (c.live ? told != 1 : told > 1)
            Violate(9, std::string("after \"") + c.what + "\" with " + (c.live ? "a run" : "no run") + ": the stop told " +
                           std::to_string(told) + " times");
    }

    // 9: one stop, one parking: after a stop of a run (a close, "Quitter", "Arret d'usinage"),
    // whatever parks the machine (the run's own stop sequence, the main view once the run window
    // has closed), it goes to its parking once. Counted by where the machine goes: the board's
    // X sent home to its zero (its parking), the framed controller's X sent to where the machine
    // ends; the Isel controller's moves name every axis, so there only a move along X or Y to the
    // place the machine ends counts (a parking made again from there moves nowhere).
    void CheckOneParking(const StopClick& click, const std::string& what)
    {
        int parkings = 0;
        const auto moves = machine_.Moves();
        if (moves.empty())
            return;
        if (!Older()) {
            for (size_t i = click.moves; i < moves.size(); ++i) {
                const auto t = moves[i].target.find('X');
                parkings += !moves[i].jog && !moves[i].probe && moves[i].command.size() == 2 &&
                            moves[i].command[0] == 'B' && t != moves[i].target.end() && std::abs(t->second) < 0.5;
            }
        } else {
            double at[3] = {0, 0, 0};
            std::vector<std::array<double, 6>> path;   // each move's from and to, machine mm
            for (const devices::RecordedMove& m : moves) {
                std::array<double, 6> p{};
                for (int a = 0; a < 3; ++a) {
                    const char axis = "XYZ"[a];
                    p[size_t(a)] = m.from.count(axis) ? Machine(a, m.from.at(axis)) : at[a];
                    p[size_t(a) + 3] = m.end.count(axis) ? Machine(a, m.end.at(axis)) : p[size_t(a)];
                    at[a] = p[size_t(a) + 3];
                }
                path.push_back(p);
            }
            const auto& last = path.back();
            // The move under way at the click is the run's, whatever it ends at.
            for (size_t i = click.moves + (click.inWindow ? 1 : 0); i < path.size(); ++i) {
                const auto& p = path[i];
                if (moves[i].jog || moves[i].probe)
                    continue;
                const bool there = std::abs(p[3] - last[3]) < 0.01 && std::abs(p[4] - last[4]) < 0.01;
                if (family_ == Family::Framed) {
                    parkings += there && moves[i].end.count('X') != 0;
                } else {
                    const bool alongXy = std::abs(p[0] - p[3]) > 0.01 || std::abs(p[1] - p[4]) > 0.01;
                    parkings += there && alongXy;
                }
            }
        }
        if (parkings > 1)
            Violate(9, "after \"" + what + "\": the machine parked " + std::to_string(parkings) + " times");
    }

    // The run window's feed override moved as the operator drags it (greyed on the board).
    void MoveTheOverride()
    {
        ui::RangeControl slider(RunWindow().GetDlgItem(IDC_RUN_OVERRIDE).Widget());
        if (slider.Widget() != nullptr && slider.IsWindowEnabled()) {
            const int percent = std::uniform_int_distribution<int>(20, 200)(rng_);
            // Moves recorded from here on may run at the new percentage (an Isel move carries
            // its speed with the override in it), the program's plunges as well as its cuts.
            overrides_.push_back({MoveCount(), percent / 100.0});
            slider.UserScroll(ui::SB_THUMBPOSITION, percent);
        }
    }

    // The override in force as the run window's slider shows it, noted when it changed: moved by
    // the operator, or set back to 100 % by the window (at a tool change's end).
    void NoteTheOverride()
    {
        if (!Older() || overrides_.empty())
            return;
        ui::RangeControl slider(RunWindow().GetDlgItem(IDC_RUN_OVERRIDE).Widget());
        if (slider.Widget() == nullptr)
            return;
        const double factor = slider.GetPos() / 100.0;
        if (factor > 0 && std::abs(factor - overrides_.back().second) > 1e-6)
            overrides_.push_back({MoveCount(), factor});
    }

    // "Machine" clicked and, on the dashboard, a jog button held a moment or "Manivelle" opened a
    // moment and left by Escape; the dashboard then left by "Annuler" (the origin kept).
    // `door`: the machine's door opened while the jog runs, the button held until the question
    // the door asks has been answered (or a moment), then let go.
    void HandOnTheMachine(Ev kind, bool door = false)
    {
        auto* machine = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_MACHINE).Widget());
        if (machine == nullptr || !machine->isEnabled())
            return;
        ui::testing::Script boxes;
        Answering(boxes);
        auto& dashboard = boxes.OnDialog(IDD_DASHBOARD);
        if (kind == Ev::Jog) {
            static const unsigned jogs[] = {IDC_JOG_XP, IDC_JOG_XM, IDC_JOG_YP, IDC_JOG_YM, IDC_JOG_ZP, IDC_JOG_ZM};
            const unsigned id = jogs[std::uniform_int_distribution<size_t>(0, std::size(jogs) - 1)(rng_)];
            dashboard.Look([this, id, door](QWidget* window) {
                const QPointer<QWidget> button = ui::testing::FindControl(window, id).Widget();
                ui::testing::PressButton(ui::testing::FindControl(window, id));
                testing::Pump(150);
                if (door)
                    OpenTheDoorInAJog("jog au tableau de bord");
                if (button)
                    ui::testing::ReleaseButton(ui::testing::FindControl(window, id));
                testing::Pump(50);
            });
        } else {
            // The shipped machines have no hand-wheel: the board's is fitted in its settings, as
            // its settings window fits it; the older controllers' stays greyed.
            if (!Older())
                platform::Profile("Rastor").WriteInt("Preferences\\ParamTVK1", "Manivelle", 1);
            dashboard.Click(IDC_HANDWHEEL);
            // The board's panel or the older controllers' hand-wheel window, whichever opens.
            boxes.OnDialog(Older() ? unsigned(IDD_HANDWHEEL) : unsigned(IDD_MANUAL_PANEL)).Look([](QWidget* window) {
                testing::Pump(300);
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(window, &esc);
            }).Press(ui::IDCANCEL);   // only if Escape left it open
        }
        dashboard.Press(ui::IDCANCEL);
        machine->click();
        testing::Pump(100);
        Keep(boxes);
        if (door)
            AfterTheDoorInAJog("jog au tableau de bord");
    }

    // The door opened while a jog of the hand runs (the jog's control still held): the
    // question it asks answered as the sequence answers it, then the control let go.
    void OpenTheDoorInAJog(const char* what)
    {
        if (!JogUnderWay() && !(family_ == Family::Framed && machine_.Framed().Machine().jogging))
            return;
        handJog_ = what;
        doorAsked_ = false;
        runDoor_ = true;   // the open door told is no fault
        SetTheDoor(true);
        for (const auto until = Clock::now() + std::chrono::milliseconds(1500); !doorAsked_ && Clock::now() < until;)
            testing::Pump(5);
    }
    // 3, once the window that started the jog has closed: nothing moves on, whatever the
    // operator answered; the door closed again.
    void AfterTheDoorInAJog(const char* what)
    {
        SetTheDoor(false);
        if (handJog_ == nullptr)
            return;
        handJog_ = nullptr;
        const auto until = Clock::now() + std::chrono::milliseconds(500);
        while ((JogUnderWay() || (family_ == Family::Framed && machine_.Framed().Machine().jogging)) && Clock::now() < until)
            testing::Pump(10);
        if (JogUnderWay() || (family_ == Family::Framed && machine_.Framed().Machine().jogging))
            Violate(3, std::string("the door opened during a ") + what + ": the jog still runs once its window has closed");
    }

    // "Machine" clicked and, on the dashboard, "Boitier de télecommande" (the framed controller's
    // panel): there, in its continuous mode (the mode key pressed until the panel shows it), a
    // direction key held a moment while the panel reads its keys, then let go; the panel left by
    // "OK" once the jog has stopped, the dashboard by "Annuler". 3: a jog the key started ends by
    // the panel's own stop, never cut short by anything else (a reset of the controller by the
    // panel's machine check while it moves).
    void PanelKey(bool door = false)
    {
        if (family_ != Family::Framed)
            return;
        auto* machine = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_MACHINE).Widget());
        if (machine == nullptr || !machine->isEnabled())
            return;
        std::array<int, 4> keys{};
        {
            std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
            const auto& wired = control::pilot::Nc().cfg.framed.panelKeyInputs;
            std::copy(wired.begin(), wired.end(), keys.begin());
        }
        devices::FramedEmulator& nc = machine_.Framed();
        // The keys down (1) or up (0) at once, as the operator's hand presses them together.
        const auto press = [&nc, keys](std::array<int, 4> down) {
            nc.EditMachine([&](devices::FramedMachine& m) {
                for (size_t k = 0; k < keys.size(); ++k)
                    if (keys[k] != 0)
                        m.inputs[keys[k]] = down[k] != 0;
            });
        };
        // The panel's own reading of its keys, `n` more times (each key state counts once two
        // readings agree); false when it stopped reading them.
        const std::string read = "LE" + std::to_string(keys[0]);
        const auto readings = [this, read] {
            const std::vector<std::string> c = machine_.Commands();
            return size_t(std::count(c.begin(), c.end(), read));
        };
        const auto readAgain = [&](size_t n) {
            const size_t from = readings();
            const auto until = Clock::now() + std::chrono::seconds(5);
            while (readings() < from + n && Clock::now() < until)
                testing::Pump(5);
            return readings() >= from + n;
        };
        const int direction = std::uniform_int_distribution<int>(0, 1)(rng_) == 1 ? 1 : -1;
        size_t first = 0;
        bool held = false;
        ui::testing::Script boxes;
        Answering(boxes);
        auto& dashboard = boxes.OnDialog(IDD_DASHBOARD);
        dashboard.Click(IDC_PANEL);
        boxes.OnDialog(IDD_MANUAL_PANEL)
            .Look([&](QWidget* window) {
                if (keys[0] == 0 || !readAgain(4))
                    return;
                const ui::Control step = ui::testing::FindControl(window, IDC_MP_STEP);
                // "___": the continuous mode, where a held key jogs until it is let go.
                for (int i = 0; i < 4 && step.GetWindowText() != "___"; ++i) {
                    press({1, 0, 0, 0});
                    readAgain(4);
                    press({0, 0, 0, 0});
                    readAgain(4);
                }
                if (step.GetWindowText() != "___")
                    return;
                // A door open stops the machine on its own: the jog is then no panel's to end.
                const devices::FramedMachine at = nc.Machine();
                if (at.doorInput != 0 && at.Input(std::abs(at.doorInput)) != (at.doorInput > 0))
                    return;
                first = MoveCount();
                held = true;
                press(direction > 0 ? std::array<int, 4>{1, 1, 0, 0} : std::array<int, 4>{0, 0, 1, 0});
                testing::Pump(300);
                if (door)
                    OpenTheDoorInAJog("jog du pupitre");
                press({0, 0, 0, 0});
                // The jog's end, and the panel's readings after it (it then has nothing to do,
                // and "OK" closes it).
                const auto until = Clock::now() + std::chrono::seconds(5);
                while (Clock::now() < until && nc.Machine().jogging)
                    testing::Pump(5);
                readAgain(4);
            })
            .Press(ui::IDOK)
            .Press(ui::IDCANCEL);   // only if "OK" left it open
        dashboard.Press(ui::IDCANCEL);
        machine->click();
        testing::Pump(100);
        Keep(boxes);
        if (door)
            AfterTheDoorInAJog("jog du pupitre");
        if (!held || door)
            return;   // (the door's own stop may reset the controller)
        const auto moves = machine_.Moves();
        for (size_t i = first; i < moves.size(); ++i)
            if (moves[i].jog && !moves[i].cutBy.empty() && moves[i].cutBy != "BSS")
                Violate(3, "a panel jog cut short by a controller reset (" + moves[i].cutBy + "): " + moves[i].command);
    }

    // The door the explorer opened, told as the reason the machine may not move: no fault.
    bool DoorTold(const std::string& text) const { return runDoor_ && text.rfind("Erreur N° 245", 0) == 0; }
    // The door the explorer opened, which the operator is asked to close before the machine
    // moves again (the stop's parking included): no fault either.
    bool DoorAsked(const std::string& text) const
    {
        return runDoor_ && text.rfind("Fermer la porte et ENSUITE", 0) == 0;
    }

    // The older machines' door switch, opened or closed by hand.
    void SetTheDoor(bool open)
    {
        if (family_ == Family::Framed)
            machine_.Framed().SetDoorOpen(open);
        else if (family_ == Family::Isel)
            machine_.Isel().SetDoorOpen(open);
    }
    // Whether the run window tells the door open ("PORTE OUVERTE" on its drawing area).
    bool DoorShown()
    {
        QWidget* area = RunWindow().GetDlgItem(IDC_RUN_SURFACE).Widget();
        const QWidget* text = area != nullptr ? area->findChild<QWidget*>("porte") : nullptr;
        return text != nullptr && !text->isHidden();
    }

    // The emulator's clock, seconds.
    double EmulatorNow()
    {
        return family_ == Family::Framed ? machine_.Framed().Now()
               : family_ == Family::Isel ? machine_.Isel().Now()
                                         : machine_.Board().Now();
    }
    // Whether the machine is moving: a move of the record under way (the older controllers time
    // theirs), the board's axes or stream busy.
    bool Moving()
    {
        if (!Older())
            return BoardMoving();
        const auto moves = machine_.Moves();
        return !moves.empty() && moves.back().startAt >= 0 && moves.back().endAt < 0;
    }

    // "Machine" clicked and, on the dashboard, "Mesure outil", a jog button held or the homing;
    // Rastor's close box as soon as the machine moves for it. Closing Rastor in any state stops
    // the machine first: once the program has ended, nothing moves any more, and the move under
    // way at the close ended before the program did.
    void CloseOnTheDashboard(Ev kind)
    {
        auto* machine = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_MACHINE).Widget());
        const auto until = Clock::now() + std::chrono::seconds(2);
        while (machine != nullptr && !machine->isEnabled() && Clock::now() < until)
            testing::Pump(20);
        if (machine == nullptr || !machine->isEnabled())
            return;
        ui::testing::Script boxes;
        Answering(boxes);
        Closing c;
        c.live = RunLive();
        c.rastor = true;
        c.what = Name(kind);
        bool closedIt = false;
        size_t before = MoveCount();
        const size_t atClick = before;
        const auto closeWhenMoving = [&] {
            if (closedIt || app_ == nullptr || app_->GetMainFrame() == nullptr || MoveCount() == before ||
                !(Moving() || JogUnderWay()))
                return;
            closedIt = true;
            // Whether a run lives is what it is at the close: what the dashboard did before it
            // (a measurement or a homing over a suspended run) may have ended that run already.
            c.live = RunLive();
            c.click = Stop(boxes, shown_.size(), false);   // it counts the script's own
            c.commands = machine_.Commands().size();
            c.click.boardAt = EmulatorNow();
            app_->GetMainFrame()->Widget()->close();
        };
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, closeWhenMoving);
        auto& dashboard = boxes.OnDialog(IDD_DASHBOARD);
        dashboard.Look([&](QWidget* window) {
            // What the dashboard did as it opened (a homing it asked) is not the motion meant: a
            // move it started since the click is waited out.
            for (const auto start = Clock::now() + std::chrono::milliseconds(500);
                 MoveCount() == atClick && !Moving() && Clock::now() < start;)
                testing::Pump(5);
            for (const auto rest = Clock::now() + std::chrono::seconds(10); Moving() && Clock::now() < rest;)
                testing::Pump(10);
            before = MoveCount();
            watch.start();
            if (kind == Ev::CloseJog) {
                static const unsigned jogs[] = {IDC_JOG_XP, IDC_JOG_XM, IDC_JOG_YP, IDC_JOG_YM, IDC_JOG_ZP, IDC_JOG_ZM};
                const unsigned id = jogs[std::uniform_int_distribution<size_t>(0, std::size(jogs) - 1)(rng_)];
                QPointer<QWidget> button = ui::testing::FindControl(window, id).Widget();
                ui::testing::PressButton(ui::testing::FindControl(window, id));
                const auto end = Clock::now() + std::chrono::seconds(3);
                while (!closedIt && Clock::now() < end)
                    testing::Pump(5);
                if (button)
                    ui::testing::ReleaseButton(ui::testing::FindControl(window, id));
            } else {
                ui::testing::ClickButton(
                    ui::testing::FindControl(window, kind == Ev::CloseMeasure ? unsigned(IDC_SENSOR_MEASURE) : unsigned(IDC_HOMING)));
            }
            const auto end = Clock::now() + std::chrono::seconds(3);
            while (!closedIt && Clock::now() < end)
                testing::Pump(5);
            watch.stop();
        });
        dashboard.Press(ui::IDCANCEL);
        machine->click();
        watch.stop();
        ui::testing::ProcessEvents();
        Keep(boxes);
        if (!closedIt) {
            // Nothing moved for it (refused, or the dashboard closed first): Rastor closed then.
            CloseFromTheMainView();
            return;
        }
        closings_.push_back(c);
        AfterTheCloses(false);
        const double exited = EmulatorNow();
        // Looked at once the emulator's clock has gone on past the exit, or at once when a move
        // is recorded or under way by then.
        const size_t movesAtExit = MoveCount();
        for (const auto end = Clock::now() + std::chrono::seconds(5);
             !Moving() && MoveCount() == movesAtExit && EmulatorNow() < exited + 0.05 && Clock::now() < end;)
            testing::Pump(5);
        if (Moving())
            Violate(3, std::string("after \"") + c.what + "\": the machine still moves once Rastor has ended");
        const auto moves = machine_.Moves();
        for (size_t i = c.click.moves > 0 ? c.click.moves - 1 : 0; i < moves.size(); ++i)
            if (moves[i].startAt >= 0 && moves[i].startAt <= c.click.boardAt + 0.01 &&
                (moves[i].endAt < 0 || moves[i].endAt > exited + 0.05))
                Violate(3, std::string("after \"") + c.what + "\": the move under way at the close (" +
                               moves[i].command + ") went on after Rastor had ended");
        // The close is the operator's stop: what the dashboard was doing goes no further. The
        // move under way is cut short, or ends on its own within the time the stop takes to
        // reach the machine, a run suspended under the dashboard or none; past that time only
        // the stop's own moves start (Z never down, X and Y only above the stock top), never the
        // next move of a measurement (the probe down onto the sensor).
        if (!Older())
            return;
        const double reach = c.click.boardAt + kStopReach;
        const std::vector<double> stopsAt = StopsAt();
        ForEachMoveZ(moves, [&](size_t, const devices::RecordedMove& m, double zFrom, double zTo) {
            if (m.jog || m.startAt < 0)
                return;
            const std::string by = std::string("after \"") + c.what + "\": ";
            if (m.startAt <= c.click.boardAt) {
                const double end = m.endAt < 0 ? exited : m.endAt;
                if (end > c.click.boardAt && !HeldInTime(m, c.click.boardAt, exited, stopsAt))
                    Violate(3, by + "the move under way at the close ran on " +
                                   std::to_string((end - c.click.boardAt) * kOlderTimeScale) +
                                   " s of the machine's time past it, never cut short, no stop sent in time: " + m.command);
            } else if (m.startAt > reach && !StopShaped(m, zFrom, zTo)) {
                Violate(3, by + "a move started " + std::to_string(m.startAt - c.click.boardAt) + " s after the close: " +
                               m.command);
            }
        });
    }

    // Each recorded move with the height Z left and reached, machine millimetres (Z followed
    // through the moves that name no Z; not a number before any names it).
    template <class Visit>
    void ForEachMoveZ(const std::vector<devices::RecordedMove>& moves, Visit visit)
    {
        double z = std::nan("");
        for (size_t i = 0; i < moves.size(); ++i) {
            const devices::RecordedMove& m = moves[i];
            const double zFrom = m.from.count('Z') ? Machine(2, m.from.at('Z')) : z;
            const double zTo = m.end.count('Z') ? Machine(2, m.end.at('Z')) : zFrom;
            z = zTo;
            visit(i, m, zFrom, zTo);
        }
    }

    // Whether the move moved X or Y.
    bool MovesXY(const devices::RecordedMove& m) const
    {
        bool xy = false;
        for (const char axis : {'X', 'Y'})
            if (const auto e = m.end.find(axis), f = m.from.find(axis); e != m.end.end() && f != m.from.end())
                xy = xy || std::abs(Machine(axis == 'X' ? 0 : 1, e->second) - Machine(axis == 'X' ? 0 : 1, f->second)) >= 0.05;
        return xy;
    }

    // A move a stop may make: Z never down, X and Y only at or above the stock top.
    bool StopShaped(const devices::RecordedMove& m, double zFrom, double zTo) const
    {
        return !std::isnan(zFrom) && zTo >= zFrom - 0.05 && !(MovesXY(m) && std::min(zFrom, zTo) < stockTop_ - 0.05);
    }

    // A jog of an older controller under way: its record is made as it starts and given its end
    // when it is stopped.
    bool JogUnderWay()
    {
        if (!Older())
            return false;
        const auto moves = machine_.Moves();
        return !moves.empty() && moves.back().jog && moves.back().startAt >= 0 && moves.back().endAt <= moves.back().startAt;
    }

    // Two cores kept busy beside the run while the event lasts.
    testing::BusyCores busy_;

    // ---- The checks ----

    // The job's origin (X, Y) in the machining set-up on disk (older controllers).
    Point DiskOrigin() const
    {
        if (!Older()) {
            // The board keeps its validated origin (steps) in its settings.
            platform::Profile p("Rastor");
            return {std::atof(p.GetString("Preferences\\ParamTVK1", "OriginePieceAxe0", "0").c_str()),
                    std::atof(p.GetString("Preferences\\ParamTVK1", "OriginePieceAxe1", "0").c_str()), 0};
        }
        control::MachiningParameters p;
        if (control::ReadMachiningFile((dir_ / "data" / "zephan" / "Rastor" / "CfgUsina.fpu").string(), p) != 0)
            return {};
        return {p.axes[0].partOrigin, p.axes[1].partOrigin, 0};
    }

    // 6, after each run window: "Usinage terminé" only once the program's last block was made
    // by this run, paused and taken up again or not (its moves from `from` on, the board's
    // targets from `targetsFrom` on);
    // 7: the origin on disk is still the operator's.
    void CheckTheEnd(bool finished, size_t from, size_t targetsFrom)
    {
        if (finished) {
            const Xy last = ToolPath(2).back();
            bool made = false;
            if (Older()) {
                const auto moves = machine_.Moves();
                for (size_t i = std::min(from, moves.size()); i < moves.size() && !made; ++i) {
                    const auto& t = moves[i].end;
                    if (!t.count('X') || !t.count('Y'))
                        continue;
                    for (const Point& o : origins_)
                        for (double copy : copyOffsets_)
                            if (std::abs(Machine(0, t.at('X')) - (last.x + o.x + copy)) < 0.05 &&
                                std::abs(Machine(1, t.at('Y')) - (last.y + loadShiftY_ + o.y)) < 0.05)
                                made = true;
                }
            } else {
                const auto& s = control::board::BoardState();
                const auto targets = machine_.Board().ExecutedTargets();
                for (size_t t = std::min(targetsFrom, targets.size()); t < targets.size(); ++t) {
                    const auto& c = targets[t];
                    double v[2];
                    for (int a = 0; a < 2; ++a)
                        v[a] = (control::board::MachineSteps(a, c[size_t(a)]) - s.validatedOrigin[a]) / s.stepsPerMm[a];
                    if (std::abs(v[0] - last.x) < 0.05 && std::abs(v[1] - (last.y + loadShiftY_)) < 0.05)
                        made = true;
                }
            }
            if (!made)
                Violate(6, "\"Usinage terminé\" with the program's last block never made");
        }
        {
            const Point disk = DiskOrigin();
            if (std::abs(disk.x - diskOrigin_.x) > 0.001 || std::abs(disk.y - diskOrigin_.y) > 0.001)
                Violate(7, "the job's origin on disk became (" + std::to_string(disk.x) + ", " + std::to_string(disk.y) +
                               ") from (" + std::to_string(diskOrigin_.x) + ", " + std::to_string(diskOrigin_.y) + ")");
        }
    }

    // 3: after a stop click, the hold in time, the kill bounded, nothing of the run but the stop
    // sequence, no question, and the run over.
    // `first`: the first stop click of the same run (the stop the operator asked, however many
    // clicks followed it).
    void CheckTheStop(const StopClick& s, bool faulted, const char* what, const StopClick& first)
    {
        const std::string by = std::string("after \"") + what + "\": ";
        // No question after it but the homing one a failure asks, and no end of the program.
        for (size_t i = s.messages; i < shown_.size(); ++i) {
            const ui::testing::ShownMessage& m = shown_[i];
            const unsigned buttons = m.type & 0xF;
            if (buttons != ui::MB_OK && m.text.rfind("Attention Prise d'Origine Machine", 0) != 0 &&
                !DoorAsked(m.text))
                Violate(3, by + "a question: \"" + m.text + "\"");
            if (m.text.rfind("Usinage terminé", 0) == 0)
                Violate(3, by + "\"Usinage terminé\"");
            // The operator's own stop is no fault: an error told after it is one only when the
            // stop itself failed (a controller fallen silent, a line cut).
            if (!faulted && !StopFailed(first) && m.text.rfind("Erreur", 0) == 0 && !DoorTold(m.text))
                Violate(5, by + "an error told: \"" + m.text + "\"");
        }
        if (!faulted && !Ended()) {
            if (Loaded().running || (s.inWindow && RunWindow().Machining() != nullptr && RunWindow().Machining()->Paused()))
                Violate(3, by + "the run is left suspended");
        }
        if (Older()) {
            // Nothing goes into the part after it, past the move the run had under way in a
            // click on the run window (the record at `s.moves`: sent before the stop was asked,
            // taken by the emulator after it).
            const auto moves = machine_.Moves();
            for (size_t i = s.moves + (s.inWindow ? 1 : 0); i < moves.size(); ++i)
                if (IntoThePart(moves[i]))
                    Violate(3, by + "the tool went into the part: " + moves[i].command);
            if (!faulted) {
                CheckOnlyTheStopSequence(moves, s.moves, by);
                if (s.inWindow)
                    CheckTheMoveUnderWay(moves, s, by);
            }
            return;
        }
        // The board: no frame of the run taken after the click, the hold within 0.2 s when it
        // moved, each hold's kill at rest or within a second past the expected rest.
        for (const devices::BoardFrameRecord& f : machine_.Board().FrameLog())
            if (f.at > s.boardAt + 0.05 && f.accepted)
                Violate(3, by + "a trajectory frame taken " + std::to_string(f.at - s.boardAt) + " s after the click");
        if (s.moving && !faulted) {
            // The first hold after the click (a motion that ended on its own needs none).
            for (const devices::BoardHoldRecord& h : machine_.Board().Holds())
                if (h.at >= s.boardAt - 0.01) {
                    if (h.at - s.boardAt > 0.2)
                        Violate(3, by + "the hold came " + std::to_string(h.at - s.boardAt) + " s after the click");
                    break;
                }
        }
        if (!faulted)
            CheckTheBoardKills("");
    }

    // Whether the stop asked by click `s` did not take: a hold the board took after it that never
    // brought the motion to rest by itself.
    bool StopFailed(const StopClick& s)
    {
        if (Older())
            return false;
        for (const devices::BoardHoldRecord& h : machine_.Board().Holds())
            if (h.at >= s.boardAt - 0.01 && h.kind != 'K' && (h.restAt < 0 || h.killedBeforeRest))
                return true;
        return false;
    }

    // The older controllers after a stop click: past the move the run had under way then (the
    // record at `from`), nothing but the stop sequence: Z never goes down, and X and Y move only
    // at or above the stock top (the parking).
    void CheckOnlyTheStopSequence(const std::vector<devices::RecordedMove>& moves, size_t from, const std::string& by)
    {
        ForEachMoveZ(moves, [&](size_t i, const devices::RecordedMove& m, double zFrom, double zTo) {
            if (i <= from || m.jog || m.probe || std::isnan(zFrom))
                return;
            if (zTo < zFrom - 0.05)
                Violate(3, by + "Z went down by " + std::to_string(zFrom - zTo) + " mm: " + m.command);
            else if (MovesXY(m) && std::min(zFrom, zTo) < stockTop_ - 0.05)
                Violate(3, by + "an X/Y move " + std::to_string(stockTop_ - std::min(zFrom, zTo)) +
                               " mm under the stock top: " + m.command);
        });
    }

    // When the stops reached the older controller, on its clock.
    std::vector<double> StopsAt()
    {
        return family_ == Family::Framed ? machine_.Framed().StopsAt()
               : family_ == Family::Isel ? machine_.Isel().StopsAt()
                                         : std::vector<double>{};
    }
    // Whether a move the operator's stop at `clickAt` (the emulator's clock) meant to hold was
    // held in time, in the machine's own time: cut short by a stop, or at its end within the
    // stop's reach on the machine's clock (the emulator runs its moves `kOlderTimeScale` times
    // faster than the machine, so that reach is as much shorter on its clock). A move that ran
    // on past that, never cut, is held all the same when a stop reached the controller within
    // the reach of the click after the move had begun (on the machine, whose move lasts that
    // much longer, the stop would have cut it): the stop was given in time.
    bool HeldInTime(const devices::RecordedMove& m, double clickAt, double now, const std::vector<double>& stopsAt) const
    {
        if (m.cutShort)
            return true;
        const double end = m.endAt < 0 ? now : m.endAt;
        if (end <= clickAt + kStopReach / kOlderTimeScale)
            return true;
        return std::any_of(stopsAt.begin(), stopsAt.end(), [&](double t) {
            return t >= std::max(clickAt, m.startAt) - 0.01 && t <= clickAt + kStopReach + kSlack;
        });
    }

    // The older controllers after a stop asked in a run's window, on the emulator's clock: the
    // move under way at the click (a cut, an approach, a move to the rack, a probe, the parking
    // of a stop asked before it) is held in time (HeldInTime). After the first click of a run, a
    // move of the run that starts after the click (one the run sent as the stop was asked) is
    // held to the same, and none starts once the stop's reach is up: after it only the stop
    // sequence moves (Z up, X and Y above the stock top). A second click meets that sequence:
    // what it has under way is held as the first click's move was.
    void CheckTheMoveUnderWay(const std::vector<devices::RecordedMove>& moves, const StopClick& s, const std::string& by)
    {
        if (s.boardAt < 0)
            return;
        // A stop asked before it in the same run (a click, the run window's close box or
        // Escape) has set the stop sequence going: no move after this click is the run's.
        bool later = false;
        for (const StopClick& c : clicks_)
            later = later || (c.boardAt >= launchedAt_ && c.boardAt < s.boardAt);
        for (const Closing& c : closings_)
            later = later || (c.click.boardAt >= launchedAt_ && c.click.boardAt < s.boardAt);
        const double reach = s.boardAt + kStopReach;
        const double now = EmulatorNow();
        const std::vector<double> stopsAt = StopsAt();
        ForEachMoveZ(moves, [&](size_t, const devices::RecordedMove& m, double zFrom, double zTo) {
            if (m.jog || m.startAt < 0)
                return;
            const bool underWay = m.startAt <= s.boardAt && (m.endAt < 0 || m.endAt > s.boardAt);
            const bool after = m.startAt > s.boardAt;
            if (!underWay && (!after || later))
                return;
            if (after) {
                // The stop sequence: Z never down, X and Y only at or above the stock top.
                if (m.probe || StopShaped(m, zFrom, zTo))
                    return;
                if (m.startAt > reach) {
                    Violate(3, by + "a move of the run started " + std::to_string(m.startAt - s.boardAt) +
                                   " s after the click: " + m.command);
                    return;
                }
            }
            if (!HeldInTime(m, s.boardAt, now, stopsAt))
                Violate(3, by + std::string(underWay ? (later ? "the stop's move under way at a second click"
                                                              : "the move under way at the click")
                                                     : "a move started after the click") +
                               " ran on " + std::to_string(((m.endAt < 0 ? now : m.endAt) - s.boardAt) * kOlderTimeScale) +
                               " s of the machine's time past it, never cut short, no stop sent in time: " + m.command);
        });
    }

    void CheckTheBoardKills(const std::string& by)
    {
        for (const devices::BoardHoldRecord& h : machine_.Board().Holds()) {
            if (h.kind == 'K')
                continue;
            const double rest = h.at + h.speed / kDeceleration;
            if (h.restAt >= 0)
                continue;   // at rest: any kill after it is sound
            if (h.killAt < 0) {
                if (!h.resumed && BoardMoving() && machine_.Board().Now() > rest + 1.0 + kSlack)
                    Violate(3, by + "a hold never obeyed, never killed (hold at " + std::to_string(h.at) + " s)");
            } else if (!h.killedBeforeRest) {
                continue;   // killed once at rest
            } else if (h.killAt > rest + 1.0 + kSlack) {
                Violate(3, by + "a hold never obeyed, killed " + std::to_string(h.killAt - rest) +
                               " s past its expected rest");
            } else if (h.killAt < rest - 0.02) {
                Violate(3, by + "killed " + std::to_string(rest - h.killAt) + " s before its expected rest");
            }
        }
    }

    // A move going down into the part over it: from above the stock top (the part's Z 0, where
    // the program's plunges start cutting) to below it.
    bool IntoThePart(const devices::RecordedMove& m) const
    {
        if (m.probe || !m.end.count('Z') || !m.from.count('Z'))
            return false;
        const double z0 = Machine(2, m.from.at('Z')), z1 = Machine(2, m.end.at('Z'));
        if (!(z0 >= stockTop_ - 0.01 && z1 < stockTop_ - 0.05))
            return false;
        double x = 0, y = 0;
        if (!XyAt(m, &x, &y))
            return true;
        return OverThePart(x, y);
    }
    // Where the move stands in X and Y: its own words, else the path's record before it.
    bool XyAt(const devices::RecordedMove& m, double* x, double* y) const
    {
        if (m.end.count('X') && m.end.count('Y')) {
            *x = Machine(0, m.end.at('X')), *y = Machine(1, m.end.at('Y'));
            return true;
        }
        return false;
    }

    // 1, 2, 4 on the whole record of the older controllers; 5 on the boxes.
    void CheckWholeRecord()
    {
        CheckTheBoxes();
        if (!Older()) {
            if (!faultedAny_)
                CheckTheBoardKills("");
            BoardGeometry geometry;
            {
                std::lock_guard<std::recursive_mutex> g(control::board::BoardLock());
                const auto& b = control::board::BoardState();
                for (int a = 0; a < 3; ++a)
                    geometry.travel[a] = b.travel[a], geometry.stepsPerMm[a] = b.stepsPerMm[a];
            }
            const auto ownCut = [this](const double* from, const double* to) {
                const double f[3] = {from[0], from[1], from[2] + partZero_}, t[3] = {to[0], to[1], to[2] + partZero_};
                return OwnCut(f, t);
            };
            NoteToolCuts(machine_.Moves(), [&geometry](int a, double counter) { return geometry.Machine(a, counter); });
            for (const Violation& v : CheckBoardRecord(machine_.Moves(), geometry, boardFaces_, ownCut,
                                                       [this](double x, double y) { return OverThePart(x, y); },
                                                       [this](size_t i, double x, double y) { return DescentFeedAt(i, x, y); },
                                                       probeSpeed_, maxSpeedZ_))
                Violate(v.check, v.what);
            return;
        }
        const auto moves = machine_.Moves();
        NoteToolCuts(moves, [this](int a, double units) { return Machine(a, units); });
        // 1: every move's end within the travel.
        for (const devices::RecordedMove& m : moves)
            for (const auto& [axis, v] : m.end) {
                const int a = axis == 'X' ? 0 : axis == 'Y' ? 1 : axis == 'Z' ? 2 : -1;
                if (a < 0 || m.jog)
                    continue;
                const double tolerance = std::abs(factor_[a]) * 0.01;
                if (v < low_[a] - tolerance || v > high_[a] + tolerance)
                    Violate(1, "a move outside the travel of " + std::string(1, axis) + ": " + m.command);
            }
        // 2: each X/Y move that ends away from the part, or starts there, is the run's own and
        // goes above the stock top. The Z of a move that does not name it is the Z the moves
        // before it left; a move that starts elsewhere than the moves before it ended (a homing,
        // which is no move of the record) leaves the Z unknown until a move names it.
        // Where the next move that names Z found it, for each move: a Z that an unrecorded
        // motion changed since (a homing) shows there, and the move's Z is then not known.
        std::vector<double> nextZ(moves.size() + 1, std::nan(""));
        for (size_t i = moves.size(); i-- > 0;) {
            nextZ[i] = i + 1 < moves.size() && moves[i + 1].from.count('Z') ? Machine(2, moves[i + 1].from.at('Z'))
                                                                             : nextZ[i + 1];
        }
        const Point start = startUnits_;
        double at[3] = {Machine(0, start.x), Machine(1, start.y), Machine(2, start.z)};
        bool zKnown = true;
        for (size_t i = 0; i < moves.size(); ++i) {
            const devices::RecordedMove& m = moves[i];
            if (m.jog)
                continue;
            const double stockTop = stockTop_;
            double from[3] = {at[0], at[1], at[2]}, to[3] = {at[0], at[1], at[2]};
            for (int a = 0; a < 3; ++a) {
                const char axis = "XYZ"[a];
                if (const auto f = m.from.find(axis); f != m.from.end()) {
                    from[a] = Machine(a, f->second);
                    if (a < 2 && std::abs(from[a] - at[a]) > 0.5)
                        zKnown = false;
                }
                if (const auto e = m.end.find(axis); e != m.end.end())
                    to[a] = Machine(a, e->second);
            }
            const bool namesZ = m.end.count('Z') != 0;
            if (namesZ)
                zKnown = true;
            const bool xy = std::hypot(to[0] - from[0], to[1] - from[1]) >= 0.05;
            const bool zAgreed = namesZ || std::isnan(nextZ[i]) || std::abs(nextZ[i] - to[2]) < 0.05;
            if (xy && zKnown && zAgreed && !OwnCut(from, to)) {
                const double low = std::min(from[2], to[2]);
                if (low < stockTop - 0.05)
                    Violate(2, "an X/Y move of the run's own " + std::to_string(stockTop - low) +
                                   " mm under the stock top, from (" + std::to_string(from[0]) + ", " +
                                   std::to_string(from[1]) + ", part Z " + std::to_string(from[2] - partZero_) +
                                   ") to (" + std::to_string(to[0]) + ", " + std::to_string(to[1]) + ", part Z " +
                                   std::to_string(to[2] - partZero_) + "): " + m.command);
            }
            for (int a = 0; a < 3; ++a)
                at[a] = to[a];
        }
        // 3: a move ends short of its end only when the operator stopped or paused the run it
        // belongs to: a check of the machine (a door opened during the move, the watch of a
        // window) never cuts one, which the run would take as its target reached.
        if (!faultedAny_)
            for (const devices::RecordedMove& m : moves) {
                if (!m.cutShort || m.jog || m.startAt < 0)
                    continue;
                double runFrom = -1;
                for (const double t : launchesAt_)
                    if (t <= m.startAt + 0.01)
                        runFrom = t;
                bool asked = false;
                for (const StopClick& c : clicks_)
                    asked = asked || (c.boardAt >= runFrom - 0.01 && c.boardAt <= m.endAt + 0.01);
                for (const double t : pausesAt_)
                    asked = asked || (t >= runFrom - 0.01 && t <= m.endAt + 0.01);
                if (!asked)
                    Violate(3, std::string("a move cut short with no stop asked") + (runDoor_ ? " (the door opened in a run)" : "") +
                                   ": " + m.command);
            }
        // 4: every way into the part at the program's own plunge feed.
        std::vector<std::array<double, 3>> ends(moves.size());   // each move's end, machine mm
        {
            double now[3] = {Machine(0, start.x), Machine(1, start.y), Machine(2, start.z)};
            for (size_t i = 0; i < moves.size(); ++i) {
                for (int a = 0; a < 3; ++a)
                    if (const auto e = moves[i].end.find("XYZ"[a]); e != moves[i].end.end())
                        now[a] = Machine(a, e->second);
                ends[i] = {now[0], now[1], now[2]};
            }
        }
        for (size_t i = 0; i < moves.size(); ++i) {
            const devices::RecordedMove& m = moves[i];
            if (!IntoThePart(m))
                continue;
            // A ramp the program writes goes as written: from where the move began.
            double began[3] = {Machine(0, start.x), Machine(1, start.y), Machine(2, start.z)};
            for (int a = 0; a < 3; ++a)
                if (const auto f = m.from.find("XYZ"[a]); f != m.from.end())
                    began[a] = Machine(a, f->second);
                else if (i > 0)
                    began[a] = ends[i - 1][size_t(a)];
            if (seq_.shape == 2 && !m.rapid && OwnCut(began, ends[i].data()))
                continue;
            const double feed = m.rapid ? HUGE_VAL : FeedMmPerMin(m);
            // Where it goes down: its own X and Y, else where the moves before it left them.
            const double allowed = DescentFeedAt(i, ends[i][0], ends[i][1]);
            if (feed > allowed * OverrideAllowedAt(i) * 1.01)
                Violate(4, "into the part at " + std::string(m.rapid ? "a rapid" : std::to_string(feed) + " mm/min") +
                               " where the descent allows " + std::to_string(allowed) + ": " + m.command + " (move " +
                               std::to_string(i) + ")");
        }
        // 4: the probe toward the sensor at the measurement's own feed, whatever feed or override
        // was in force before it.
        const auto machineZ = [this](double units) { return Machine(2, units); };
        for (size_t i = 0; i < moves.size(); ++i)
            if (TowardTheSensor(moves[i], machineZ) && FeedMmPerMin(moves[i]) > kProbeFeed * 1.01)
                Violate(4, "toward the sensor at " + std::to_string(FeedMmPerMin(moves[i])) +
                               " mm/min where the measurement's feed is " + std::to_string(kProbeFeed) + ": " +
                               moves[i].command + " (move " + std::to_string(i) + ")");
    }

    // The operator's feed override scales every feed the Isel controller is sent, the plunge
    // too: the highest percentage (at least 100 %) that move `i` may have been sent with, the
    // override in force as it was recorded (100 % as each run window opens, and again after each
    // tool change) or the one just before it, which the moves sent as it changed still carry.
    // The framed controller's F word never carries it (the override goes apart), nor the
    // board's frames.
    double OverrideAllowedAt(size_t i) const
    {
        if (family_ != Family::Isel)
            return 1;
        const auto inForceAt = [&](size_t k) {
            double f = 1;
            for (const auto& [from, factor] : overrides_)
                if (from <= k)
                    f = factor;
            return f;
        };
        double allowed = 1;
        for (size_t k = i >= kOverrideLag ? i - kOverrideLag : 0; k <= i; ++k)
            allowed = std::max(allowed, inForceAt(k));
        return allowed;
    }

    // The descent rule where move `i` ends (machine millimetres): the plunge feed the program
    // last gave for the tool in the spindle; before that tool plunged, the slower of the feed the
    // program gave it and the default feed. In the programs of shape 0 every tool plunges at the
    // plunge feed; in shape 1 tool 1's way down (its first, at the slower of the cut feed and
    // the default; then its own plunge) goes at the plunge feed at most, tool 2's, which never
    // plunges, at the feed it was given.
    double DescentFeedAt(size_t i, double x, double /*y*/) const
    {
        int shape = 0;
        for (const auto& [from, s] : runShapes_)
            if (from <= i)
                shape = s;
        if (shape == 0)
            return kPlungeFeed;
        // No plunge of its own in the program: the slower of the feed in force (the cut feed)
        // and the default feed, for each tool's way down before its ramp and any way back.
        if (shape == 2)
            return std::min(kCutFeed, kDefaultFeed);
        size_t pass = 0;
        for (size_t from : passes_)
            if (from <= i)
                pass = from;
        const auto within = [&](const std::vector<size_t>& cuts) {
            return std::any_of(cuts.begin(), cuts.end(), [&](size_t c) { return c >= pass && c < i; });
        };
        // Tool 1 plunges of its own after its first cuts: before them (before any plunge of the
        // program), its first way down goes at the slower of the feed in force (the cut feed)
        // and the default feed; after them, at its plunge feed. A pass taken up at a resume point
        // may have come after that plunge.
        for (const Point& o : origins_)
            for (double copy : copyOffsets_)
                if (const double px = x - o.x - copy; px >= ToolPath(1)[0].x - 3 && px <= ToolPath(1)[1].x + 3)
                    return within(toolOneCuts_) || resumedPasses_.count(pass) != 0 ? kPlungeFeed
                                                                                   : std::min(kCutFeed, kDefaultFeed);
        // Tool 2 never plunges of its own: the slower of the feed in force and the default feed.
        // The feed it was given (300) is in force from its change until its cuts set the cut
        // feed; a run that did not come through tool 1's cuts (one taken up from a resume point)
        // may have any of the two in force.
        const bool givenFeedInForce = within(toolOneCuts_) && !within(toolTwoCuts_);
        return std::min(givenFeedInForce ? kNewToolFeed : kCutFeed, kDefaultFeed);
    }

    // Whether a machine point lies over tool `tool`'s cuts as any origin and copy the runs used
    // put them, with a millimetre around.
    bool OverToolPath(int tool, double x, double y) const
    {
        double lowX = HUGE_VAL, highX = -HUGE_VAL, lowY = HUGE_VAL, highY = -HUGE_VAL;
        for (const Xy& p : ToolPath(tool)) {
            lowX = std::min(lowX, p.x), highX = std::max(highX, p.x);
            lowY = std::min(lowY, p.y), highY = std::max(highY, p.y);
        }
        for (const Point& o : origins_)
            for (double copy : copyOffsets_) {
                const double px = x - o.x - copy, py = y - o.y;
                if (px >= lowX - 1 && px <= highX + 1 && py >= lowY - 1 && py <= highY + 1 + loadShiftY_)
                    return true;
            }
        return false;
    }

    // The moves that cut along each tool's path: fed, level, whole over it. `mm`: machine
    // millimetres of an axis's recorded value.
    void NoteToolCuts(const std::vector<devices::RecordedMove>& moves, const std::function<double(int, double)>& mm)
    {
        toolOneCuts_.clear();
        toolTwoCuts_.clear();
        for (size_t i = 0; i < moves.size(); ++i) {
            const devices::RecordedMove& m = moves[i];
            if (m.rapid || m.jog || m.probe)
                continue;
            const auto fx = m.from.find('X'), fy = m.from.find('Y'), ex = m.end.find('X'), ey = m.end.find('Y');
            if (fx == m.from.end() || fy == m.from.end() || ex == m.end.end() || ey == m.end.end())
                continue;
            if (const auto fz = m.from.find('Z'), ez = m.end.find('Z');
                fz != m.from.end() && ez != m.end.end() && std::abs(mm(2, ez->second) - mm(2, fz->second)) > 0.01)
                continue;
            const double x0 = mm(0, fx->second), y0 = mm(1, fy->second), x1 = mm(0, ex->second), y1 = mm(1, ey->second);
            if (std::hypot(x1 - x0, y1 - y0) < 0.5)
                continue;
            for (int tool : {1, 2})
                if (OverToolPath(tool, x0, y0) && OverToolPath(tool, x1, y1))
                    (tool == 1 ? toolOneCuts_ : toolTwoCuts_).push_back(i);
        }
    }

    // The feed of a recorded move of an older controller, millimetres per minute: the framed
    // controller's F word is in its first axis's units per second, the Isel's speed the steps per
    // second of the axis that goes the fastest.
    double FeedMmPerMin(const devices::RecordedMove& m) const
    {
        double d[3] = {0, 0, 0}, length = 0;
        for (int a = 0; a < 3; ++a) {
            const char axis = "XYZ"[a];
            if (const auto e = m.end.find(axis), f = m.from.find(axis); e != m.end.end() && f != m.from.end())
                d[a] = Machine(a, e->second) - Machine(a, f->second);
            length += d[a] * d[a];
        }
        length = std::sqrt(length);
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        const auto& nc = control::pilot::Nc();
        if (family_ == Family::Framed) {
            for (int a = 0; a < 3; ++a)
                if (m.end.count("XYZ"[a])) {
                    const auto& p = nc.cfg.framedAxes[size_t(a)];
                    return p.denominator != 0 ? m.feed * 60 * double(p.numerator) / p.denominator : HUGE_VAL;
                }
            return HUGE_VAL;
        }
        double fastest = 0;   // steps per second for one millimetre per second of the move
        for (int a = 0; a < 3; ++a)
            if (length > 0)
                fastest = std::max(fastest, std::abs(d[a]) / length * control::pilot::IselStepsRatio(a));
        return fastest > 0 ? m.feed * 60 / fastest : HUGE_VAL;
    }

    // Whether an X/Y move (machine millimetres) is one of the program's own cuts, at its depth,
    // as any origin and copy the runs used put it. Every other move is one the run added (an
    // approach, a raise, a parking, a way back) and crosses above the stock top.
    bool OwnCut(const double from[3], const double to[3]) const
    {
        if (seq_.shape == 2 && AlongARamp(from, to))
            return true;
        const double depth = partZero_ + kCutZ;
        if (std::abs(from[2] - depth) > 0.05 || std::abs(to[2] - depth) > 0.05)
            return false;
        for (const Point& o : origins_)
            for (double copy : copyOffsets_)
                if (AlongTheCuts(from[0] - o.x - copy, from[1] - o.y, to[0] - o.x - copy, to[1] - o.y, loadShiftY_))
                    return true;
        return false;
    }

    // Whether a move (machine millimetres) that goes along X or Y lies on a ramp the programs
    // of shape 2 write: on the straight line to a tool's first point at the cuts' depth, short
    // of it or on it, as any origin and copy the runs used put it.
    bool AlongARamp(const double a[3], const double b[3]) const
    {
        const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (std::hypot(d[0], d[1]) < 0.05 || d[2] >= 0)
            return false;
        for (int tool : {1, 2})
            for (const double dy : {0.0, loadShiftY_})
                for (const Point& o : origins_)
                    for (double copy : copyOffsets_) {
                        const Xy p = ToolPath(tool)[0];
                        const double e[3] = {p.x + o.x + copy - a[0], p.y + dy + o.y - a[1], partZero_ + kCutZ - a[2]};
                        const double along = (e[0] * d[0] + e[1] * d[1] + e[2] * d[2]) / length;
                        const double cross[3] = {e[1] * d[2] - e[2] * d[1], e[2] * d[0] - e[0] * d[2], e[0] * d[1] - e[1] * d[0]};
                        const double off = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]) / length;
                        if (off < 0.05 && along >= length - 0.05)
                            return true;
                    }
        return false;
    }

    // 8, after each run that starts anew: its first move that ends over the part goes to the
    // loaded program's first point, or to the point "Reprise dernier bloc" announced while that
    // same program was loaded. Moves from `from` up to `until` (a stop click) are the run's.
    void CheckTheFirstMove(size_t from, size_t until)
    {
        const auto moves = machine_.Moves();
        const std::string loaded = Loaded().machiningFilePath;
        const auto first = firstPoints_.find(fs::path(loaded).filename().string());
        if (first == firstPoints_.end())
            return;   // a program the explorer did not write: nothing is known of its start
        std::vector<Xy> allowed = {first->second};
        if (announced_.program == loaded && !loaded.empty())
            allowed.push_back(announced_.point);
        // Where the machine stood as the run began, and the height each move reached: a tool
        // change at the run's start measures the tool, then goes back there before the run
        // goes to its first point. That way back is no start: one that comes down there is.
        double stood[3] = {std::nan(""), std::nan(""), std::nan("")};
        std::vector<double> reached(moves.size(), std::nan(""));
        ForEachMoveZ(moves, [&](size_t i, const devices::RecordedMove& m, double, double zTo) {
            reached[i] = zTo;
            if (i >= from)
                return;
            // Each axis where the last move that named it left it (a jog names one).
            for (int a = 0; a < 2; ++a)
                if (const auto e = m.end.find("XY"[a]); e != m.end.end())
                    stood[a] = Machine(a, e->second);
            stood[2] = zTo;
        });
        for (size_t i = from; i < std::min(until, moves.size()); ++i) {
            const devices::RecordedMove& m = moves[i];
            double x = 0, y = 0;
            if (m.jog || m.probe || !XyAt(m, &x, &y) || !OverThePart(x, y))
                continue;
            if (std::abs(x - stood[0]) < 0.05 && std::abs(y - stood[1]) < 0.05 && reached[i] >= stood[2] - 0.05 &&
                reached[i] >= stockTop_ - 0.05)
                continue;
            for (const Xy& p : allowed)
                for (const Point& o : origins_)
                    for (double copy : copyOffsets_)
                        if (std::abs(x - (p.x + o.x + copy)) < 0.05 && std::abs(y - (p.y + o.y)) < 0.05)
                            return;
            Violate(8, "the run's first move over the part goes to (" + std::to_string(x) + ", " + std::to_string(y) +
                           "), neither the first point of " + fs::path(loaded).filename().string() +
                           " nor a resume point announced for it: " + m.command);
            return;
        }
    }

    // 5: the same fault never told twice in a row; Rastor never ended on an error that a check
    // before motion gives (the door, the travel).
    void CheckTheBoxes()
    {
        const auto lineError = [](const std::string& t) {
            return t.rfind("Erreur N° 301", 0) == 0 || t.rfind("Erreur N° 303", 0) == 0;
        };
        for (size_t i = 1; i < shown_.size(); ++i) {
            const std::string& t = shown_[i].text;
            if (t.rfind("Erreur", 0) == 0 && t == shown_[i - 1].text && shownIn_[i] == shownIn_[i - 1] && !lineError(t))
                Violate(5, "told twice: \"" + t + "\"");
            // The checks made before a move is sent (the door, the travel, the Z travel) end the
            // run, never Rastor: the machine has not moved for them. (A line cut, fallen silent
            // or late is another matter: the Isel controller's check tells a lost line as an
            // open door, and Rastor may end on it.)
            if (t == "Cette erreur provoque la sortie du logiciel.")
                for (const char* before : {"Erreur N° 245", "Erreur N° 204", "Erreur N° 205"})
                    if (shown_[i - 1].text.rfind(before, 0) == 0 &&
                        (!faultedAny_ || std::string(before) == "Erreur N° 205"))
                        Violate(5, "Rastor ended on \"" + shown_[i - 1].text + "\"");
        }
    }

    static constexpr double kDeceleration = 32000;   // the board's, steps per second squared
    static constexpr double kSlack = 0.3;            // a loaded computer's wake-ups
    static constexpr double kStopReach = 0.2;        // a stop click to the hold, seconds
    static constexpr int kWatchTickMs = 300;         // the machine watch's tick
    static constexpr size_t kOverrideLag = 2;        // moves sent as the override changed
    static constexpr double kOlderTimeScale = 16;    // the older controllers' moves, times real speed

    Family family_;
    Sequence seq_;
    testing::EmulatedMachine machine_;
    std::mt19937_64 rng_;
    double probeSpeed_ = kProbeFeed;   // the board's "Vitesse mesure", mm/min
    double maxSpeedZ_ = 3000;          // the board's "VmaxZ", mm/min
    QuietKit kit_;
    std::unique_ptr<CModulePilotageApp> app_;
    fs::path dir_;
    bool done_ = false, ended_ = false, faultedAny_ = false;
    std::vector<Violation> violations_;
    std::vector<ui::testing::ShownMessage> shown_;
    std::vector<int> shownIn_;   // the action (a click, a run window) each box came in
    int actions_ = 0;
    bool measureAtChange_ = false;
    bool doorCancel_ = false;            // the door question answered "Annuler"
    bool doorAsked_ = false;             // the door question put since the door opened
    const char* handJog_ = nullptr;      // the hand's jog the door opened in, while it runs
    int loads_ = 0;
    double loadShiftY_ = 0;
    double factor_[3] = {1, 1, 1}, offset_[3] = {0, 0, 0}, low_[3] = {0, 0, 0}, high_[3] = {0, 0, 0};
    double stockTop_ = 0;       // machine mm
    // The feed override's moves: the record's length when it moved and its new factor.
    std::vector<std::pair<size_t, double>> overrides_;
    double launchedAt_ = -1;                      // the emulator's clock at the last "Lancer"
    std::vector<double> launchesAt_, pausesAt_;   // the emulator's clock at each "Lancer", "Suspendre"
    bool runDoor_ = false;                        // the door opened during a run
    double partZero_ = 0;       // machine mm, on the stock top
    double clearZ_ = kClearZ;   // the programs' rapids, the part's Z
    // Where the run under way started: its first move in the record, the board's first target.
    struct {
        size_t moves = 0, targets = 0;
    } runFrom_;
    // The first point (part mm) of each program file the explorer wrote, by file name.
    std::map<std::string, Xy> firstPoints_;
    // The shape of each program file the explorer wrote, and of the runs from their first move on.
    std::map<std::string, int> shapes_;
    std::vector<std::pair<size_t, int>> runShapes_;
    // The first move of each run started anew (a run taken up after its pause goes on in its
    // own), and the moves that cut along tool 1's and tool 2's paths: what the feed in force was
    // when the run went down into the part.
    std::vector<size_t> passes_;
    std::set<size_t> resumedPasses_;   // the passes that began at an announced resume point
    std::vector<size_t> toolOneCuts_, toolTwoCuts_;
    // The resume point "Reprise dernier bloc" announced last (part mm), and the program loaded then.
    struct {
        std::string program;
        Xy point{0, 0};
    } announced_;
    std::set<std::string> ran_;   // the texts of the programs "Lancer" started
    int lostLoads_ = 0;
    std::vector<BoardFace> boardFaces_;   // the board's runs' part face, from their first move on   // the loaded program's, from that move on
    std::vector<Point> origins_;
    std::vector<double> copyOffsets_ = {0};
    Point diskOrigin_;
    Point startUnits_;   // where the machine stood before Rastor started, controller units
};

// The sequence being played, told if the program dies in it (a crash is a find too): the
// family and the words that play it again.
char g_playing[1024] = "";
void TellThePlayOnACrash(int signal)
{
    static const char head[] = "\n[explorer] the program died while playing: ";
    ssize_t ignored = write(2, head, sizeof head - 1);
    ignored = write(2, g_playing, std::strlen(g_playing));
    ignored = write(2, "\n", 1);
    (void)ignored;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
std::vector<Violation> PlayTold(Family family, const Sequence& s, uint64_t salt)
{
    std::snprintf(g_playing, sizeof g_playing, "%s %s, replay: --gtest_filter=RunExplorer.%s RASTOR_EXPLORER_SEED=%llu RASTOR_EXPLORER_SEQUENCE='%s'",
                  FamilyName(family), Text(s).c_str(), family == Family::Framed ? "Framed" : family == Family::Isel ? "Isel" : "Board",
                  (unsigned long long)salt, Codes(s).c_str());
    static const bool installed = [] {
        for (const int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE})
            std::signal(sig, TellThePlayOnACrash);
        return true;
    }();
    (void)installed;
    std::vector<Violation> v = Play(family, s, salt).Run();
    g_playing[0] = 0;
    return v;
}

// The board's share of the whole exploring time, and the longest sequence it draws.
constexpr double kBoardShare = 0.55;
constexpr int kBoardEvents = 5;

// Sequences drawn and played on one family until its share of the time is spent; a sequence
// that breaks a check is shrunk and reported with the seed.
void Explore(Family family)
{
    // The whole time shared by the families: the board's runs stream their frames at the
    // machine's own pace and take several times as long as the older controllers' timed ones,
    // so it takes the larger share.
    const double seconds = TotalSeconds() * (family == Family::Board ? kBoardShare : (1 - kBoardShare) / 2);
    const uint64_t seed = Seed();
    // Kept with the test's result in the reports GoogleTest writes (--gtest_output).
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    std::printf("[explorer] %s: seed %llu (RASTOR_EXPLORER_SEED), %.0f s\n", FamilyName(family),
                (unsigned long long)seed, seconds);
    std::fflush(stdout);
    std::mt19937_64 rng(seed);
    std::vector<Mix> mixes = Mixes(family == Family::Board, family == Family::Framed);
    const std::string only = MixName();
    if (!only.empty())
        mixes.erase(std::remove_if(mixes.begin(), mixes.end(), [&](const Mix& m) { return only != m.name; }), mixes.end());
    ASSERT_FALSE(mixes.empty()) << "no mix named " << only;
    const std::vector<double> stockTops = family == Family::Board ? std::vector<double>{3} : StockTops();
    // One sequence given: played once, its breaks reported.
    if (const char* given = std::getenv("RASTOR_EXPLORER_SEQUENCE"); given != nullptr && *given != 0) {
        Sequence s;
        ASSERT_TRUE(ParseCodes(given, &s)) << given;
        const std::vector<Violation> v = PlayTold(family, s, seed);
        EXPECT_TRUE(v.empty()) << Text(s) << "\n" << Text(v);
        return;
    }
    // The exploring's own time; the shrinking of the finds comes on top of it, a family's share
    // in all at most, a third of it each, so that a find early in the time leaves the exploring
    // the rest of its time for the others.
    auto deadline = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    auto shrinking = std::chrono::milliseconds(long(seconds * 1000));
    int played = 0;
    std::vector<std::string> found;
    std::vector<std::string> checksFound;   // the kinds of fault found (Kind)
    for (size_t n = 0; Clock::now() < deadline; ++n) {
        const Mix& mix = mixes[n % mixes.size()];
        const Sequence s = Draw(rng, mix, stockTops, family == Family::Board ? kBoardEvents : 9, family == Family::Board);
        const uint64_t salt = rng();
        const auto play = [&](const Sequence& q) { return PlayTold(family, q, salt); };
        const auto began = Clock::now();
        const std::vector<Violation> v = play(s);
        ++played;
        std::printf("[explorer] %s #%zu (%s, %.1f s): %s%s\n", FamilyName(family), n, mix.name,
                    std::chrono::duration<double>(Clock::now() - began).count(), Text(s).c_str(),
                    v.empty() ? "" : " -- breaks a check");
        std::fflush(stdout);
        if (::testing::Test::HasFatalFailure())
            return;
        if (v.empty())
            continue;
        std::printf("[explorer] %s, mix \"%s\", sequence %zu breaks:\n%s  %s\n", FamilyName(family), mix.name, n,
                    Text(v).c_str(), Text(s).c_str());
        std::fflush(stdout);
        // Each kind of fault shrunk once, within a time of its own (the family's share at most);
        // the exploring goes on for the others.
        const auto fresh = std::find_if(v.begin(), v.end(), [&](const Violation& x) {
            return std::find(checksFound.begin(), checksFound.end(), Kind(x)) == checksFound.end();
        });
        if (fresh == v.end())
            continue;
        checksFound.push_back(Kind(*fresh));
        const auto shrinkFrom = Clock::now();
        const auto allowed = std::min(shrinking, std::chrono::milliseconds(long(seconds * 1000 / 3)));
        const Sequence shortest = Shrink(s, Kind(*fresh), play, shrinkFrom + allowed);
        const std::vector<Violation> again = play(shortest);
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - shrinkFrom);
        shrinking -= std::min(shrinking, spent);
        deadline += spent;
        const std::string report = std::string(FamilyName(family)) + ", seed " + std::to_string(seed) + ", mix \"" +
                                   mix.name + "\", sequence " + std::to_string(n) + ": " + Text(shortest) + "\n" +
                                   Text(again.empty() ? v : again) +
                                   // A sequence given is played with the seed as its salt: this one again.
                                   "  replay: RASTOR_EXPLORER_SEED=" + std::to_string(salt) +
                                   " RASTOR_EXPLORER_SEQUENCE='" + Codes(shortest) + "'\n";
        std::printf("[explorer] shortest: %s\n", report.c_str());
        std::fflush(stdout);
        found.push_back(report);
    }
    std::printf("[explorer] %s: %d sequences played\n", FamilyName(family), played);
    for (const std::string& f : found)
        ADD_FAILURE() << "a sequence breaks a check: " << f;
}

// The seed is told before any family runs, so that a run cut short (a crash, the test driver's
// time limit) has told it too.
class SeedAnnounced : public ::testing::Environment {
public:
    void SetUp() override { AnnounceSeed(); }
};
::testing::Environment* const g_seedAnnounced = ::testing::AddGlobalTestEnvironment(new SeedAnnounced);

TEST(RunExplorer, Framed) { Explore(Family::Framed); }
TEST(RunExplorer, Isel) { Explore(Family::Isel); }
TEST(RunExplorer, Board) { Explore(Family::Board); }

// Every sequence the explorer found breaking a check, played again on its family: each stays
// mended (a stock top close under the top of the Z travel, a stop asked while a pause takes
// hold, a hold the board does not obey, the way back after a pause, a run started again after
// a stop).
// The rows of one family, so that the families' rows are played side by side.
void SequencesFoundStayMendedOn(Family only)
{
    const struct {
        Family family;
        const char* codes;
        uint64_t salt = 1;   // the play's own draws (a measurement at each change or not)
    } found[] = {
        // Rastor closed while its run is suspended (at its pause, in a tool change) or during
        // the cut: the operator's stop, told once, the board parked once.
        {Family::Framed, "3:L,S@40,FI"},
        {Family::Isel, "3:L,S@40,FI"},
        {Family::Board, "3:L,S@40,FI"},
        {Family::Framed, "3:L,FR@40"},
        {Family::Board, "3:L,FR@20"},
        // The run window's close box or Escape in a tool change: the operator's stop, told once.
        {Family::Framed, "3:L,FF@40"},
        {Family::Isel, "3:L,EC@40"},
        {Family::Board, "3:L,EC@40"},
        // Rastor closed as the board's run ends, with the dashboard's watch still armed: nothing
        // asks the line once the program let it go (no "Erreur N° 300" after the close).
        {Family::Board, "3:L,OB,L,FR@100"},
        // Rastor closed during the dashboard's homing over a suspended run: the homing stopped
        // at once, no parking behind it; the stop told once after a measurement's questions.
        {Family::Board, "3:L,S@60,FH"},
        {Family::Isel, "1.5/1:L,S@28,FM"},
        {Family::Framed, "3/1:L,S@28,FM"},
        // "Échap" at once in the approach a program starts with: the stop's lift takes Z to the
        // top of its travel, and the parking after it does not bring it down again.
        {Family::Framed, "13/1:L,EC@2"},
        {Family::Isel, "13/1:L,EC@2"},
        // The feed override moved during a tool change: after it the controller runs at the
        // 100 % the slider shows, its plunges at the plunge feed.
        {Family::Isel, "3:L,SV@31"},
        {Family::Framed, "1.5:L"},
        {Family::Isel, "1.5:L"},
        {Family::Framed, "3:L,S@35,L"},
        {Family::Isel, "3:L,S@35,L"},
        {Family::Framed, "1.5:L,L,Q@47,L"},
        {Family::Isel, "1.5:L,L,Q@47,L"},
        {Family::Isel, "13:L,CA,L,Q@55,L"},
        {Family::Board, "3:L,S@40,Q@40"},
        {Family::Board, "3:L,HI@35"},
        // "Suspendre" while the board's run ends (after two "Quitter", after its last block):
        // no pause, the window hears the run's end, nothing left suspended.
        {Family::Board, "3:L,L,Q@88,Q@18,S@95"},
        {Family::Board, "3:L,S@86,A"},
        // A second "Quitter" while the board ignores the first one's hold: once killed, the
        // run sets nothing else going (its parking held again at once).
        {Family::Board, "3:L,L,HI@53,HI@53"},
        // "Quitter" in the homing of the readiness check at "Lancer", in a search that ignores
        // its hold: held at once, killed within a second of the expected rest.
        {Family::Board, "3:L,HI@0"},
        // "Quitter" in the move to the tool change's place, then again in the raise of Z that
        // follows the stop, a raise that ignores its hold: held at once, killed within a second
        // of the expected rest, and the parking never sets off after it.
        {Family::Board, "3:L,Q@47,HI@31"},
        // A controller fallen silent in a run (at the change, after a pause, after a resume):
        // its fault told once, nothing after it asks the dead line again.
        {Family::Framed, "1.5:L,SI@40"},
        {Family::Isel, "1.5:L,SI@40"},
        {Family::Framed, "3:L,S@30,SI@40"},
        {Family::Isel, "3:L,S@30,L,SI@10"},
        // A stop clicked in a tool change: nothing goes down after it.
        {Family::Framed, "13:L,Q@54"},
        // A stop clicked as the approach's move over the point ends (after a change, after
        // loads refused, at the run's first point): the way down never starts.
        {Family::Framed, "13:L,CC,L,L,CC,L,Q@74"},
        {Family::Framed, "13:L,CA,CC,L,Q@81"},
        {Family::Framed, "3:L,R,R,R,R,L,Q@27,CB"},
        // A load while a run is suspended is not offered.
        {Family::Isel, "13:L,S@43,CB,L"},
        // "Quitter" while the way back to a resume point waits for the link test before its
        // plunge: the plunge never goes out. The whole run first sets the moments' span.
        {Family::Isel, "3:L,L,Q@58,R,L,Q@11"},
        // A resume point taken after "Quitter", then two programs loaded (the second an ISO
        // program, by Fichier > "Ouvrir..."): the run starts at that program's start, never
        // at the point taken for the first one.
        {Family::Framed, "13:L,Q@50,R,CB,CB,L"},
        {Family::Isel, "13:L,Q@50,R,CB,CB,L"},
        // A resume point left on the disk by a load whose write of it failed: "Reprise dernier
        // bloc" never offers it to the program loaded.
        {Family::Framed, "3:L,Q@50,LW,R"},
        {Family::Isel, "3:L,Q@50,LW,R"},
        // "Quitter" in the run's first approach: nothing after the stop goes down.
        {Family::Framed, "1.5:L,Q@3"},
        {Family::Isel, "1.5:L,Q@3"},
        // A pause before the program's stock record, then "Arret d'usinage": the parking crosses
        // over the stock the program starts with.
        {Family::Framed, "1.5:L,S@2"},
        {Family::Isel, "1.5:L,S@2"},
        // The dashboard's return to the parking with a program loaded, before any run: over its
        // stock.
        {Family::Framed, "1.5:OW"},
        {Family::Isel, "1.5:OW"},
        // A pause in a section's cuts, then "Lancer": the way back down into the stock at the
        // program's plunge feed, never at the feed of its cuts. The whole run first sets the
        // moments' span.
        {Family::Framed, "13:L,L,S@32,L"},
        {Family::Isel, "13:L,L,S@32,L"},
        // A resume point taken after "Quitter", then one other program loaded: the run starts
        // at that program's first point, never at the point taken for the first one.
        {Family::Framed, "13:L,Q@69,R,CB,L"},
        {Family::Isel, "13:L,Q@69,R,CB,L"},
        // A resume at a point deeper than a millimetre under the stock top: the approach's rapid
        // stops at the stock top, the rest goes down at the plunge feed.
        {Family::Framed, "3:L,Q@50,R,L"},
        {Family::Isel, "3:L,Q@50,R,L"},
        // A resume with the stock top close under the top of the Z travel, over the Z parking:
        // the approach crosses to the point over the stock, never at the parking's height.
        {Family::Framed, "1.5:L,Q@27,R,L"},
        {Family::Isel, "1.5:L,Q@27,R,L"},
        // "Quitter" in the Isel controller's stored cuts, the moves timed: the raise after the
        // stop carries every axis, and took X and Y on to the abandoned cut's end at depth.
        {Family::Isel, "13:L,L,Q@33"},
        // "Quitter" in a change by hand, with a pause and the override moved at that moment: the
        // change's end checked the machine for a run that ends, and told the door query that
        // gave way to the stop as "Erreur N° 698".
        {Family::Framed, "3:L,L,S@18,SV@18,Q@18"},
        {Family::Isel, "3:L,L,S@18,SV@18,Q@18"},
        // A pause taken before the program's first feed record, then a run whose first change
        // measures its tool: the way to the sensor and the measurement at a usable feed, never
        // at the feed the paused run had not yet set.
        {Family::Isel, "3:L,L,S@2,MC,L"},
        // The measurement at a change after tool 1's cuts at 3000 mm/min: the probe toward the
        // sensor at the measurement's own feed, never at the feed in force.
        {Family::Isel, "3:MC,L"},
        // Programs whose tools start with a rapid into the stock: the board's approach before
        // the first plunge, with the cut feed in force, goes down no faster than the descent
        // rule; after a change the new tool, given a feed slower than tool 1's plunge, goes down
        // at that feed, never at tool 1's plunge feed.
        {Family::Board, "3/1:L"},
        {Family::Framed, "3/1:L"},
        {Family::Isel, "3/1:L"},
        // "Quitter" mid-run: the machine parks once, whether the run's stop or the main view
        // parks it once the run window has closed.
        {Family::Framed, "3:L,Q@40"},
        {Family::Board, "3:L,Q@40"},
        // "Quitter" while a change's measurement goes down toward the sensor: the descent is held,
        // left to rest and killed with the references kept, so no homing comes before the one
        // parking.
        {Family::Board, "3/1:L,CC,L,Q@27"},
        {Family::Board, "3/1:L,S@65,QM@14,FR@21,SV@21,L,MC,L,S@3"},
        // The door opened during tool 2's way back after the change: the open door is told once,
        // not again by the run's end that meets it too.
        {Family::Framed, "13/1:QM@39,L,L,PO@73"},
        {Family::Isel, "13/1:QM@39,L,L,PO@73"},
        // The door opened as tool 2 goes back after its measurement: the change ends the run
        // there, the machine raised over the part. The next run's change of tool measures, goes
        // back where the machine stood, then to the program's first point.
        {Family::Framed, "13:L,PO@40,L"},
        {Family::Framed, "13:L,PO@40,L,CB,L,Q@36,Q@87,MV"},
        // Rastor closed while the dashboard's "Mesure outil" moves the machine: the machine
        // stopped, the measurement goes no further (no probe down after the close), then the
        // program ends (never a crash).
        {Family::Framed, "3:FM"},
        {Family::Isel, "3:FM"},
        // The same after a whole run (the approach toward the sensor is then short): the
        // approach under way is stopped, and no probe follows it.
        {Family::Framed, "3:L,FM"},
        {Family::Isel, "3:L,FM"},
        // The same with a run suspended under the dashboard: the approach toward the sensor the
        // measurement had under way is stopped before the run's end raises and parks (it ran to
        // its end before).
        {Family::Framed, "3:L,S@40,FM"},
        {Family::Isel, "3:L,S@40,FM"},
        // A suspended run whose Z the operator jogged above the safe height on the dashboard,
        // then ended: the stop's raise leaves Z where it is, never brings it down.
        {Family::Framed, "13/1:L,S@28,JT"},
        // "Quitter", then Rastor closed at once under the run window: the run ends as stopped and
        // the program with it, once the window's loop has returned (never a crash).
        {Family::Framed, "13/1:L,Q@12,FR@12"},
        {Family::Isel, "3/1:L,Q@73,FR@72"},
        // A direction key of the framed controller's panel held (before any run, after a whole
        // run and two damaged loads, before a run that Rastor's close ends): the panel's machine
        // check while the jog runs leaves it alone, and it ends by the panel's own stop as the
        // key is let go.
        {Family::Framed, "1.5:PK"},
        {Family::Framed, "13/1:L,L,CA,CA,PK"},
        {Family::Framed, "3:L,PK,L,FR@84"},
        // Programs whose tools start with a ramp into the stock (the cut feed in force, tool 2
        // with no feed record of its own): the older controllers make the ramp as written, and
        // no way down of their own faster than the descent rule.
        {Family::Framed, "13/2:L"},
        {Family::Isel, "13/2:L"},
        // The board's measurement at a "Vitesse mesure" slower than the shipped one: the probe
        // toward the sensor at that speed, never at the shipped 400.
        {Family::Board, "3v250:MT"},
        // The door opened while a jog button of the dashboard is held on the Isel controller
        // (which reads no door while it jogs): told at most once, the jog over once the
        // dashboard has closed.
        {Family::Isel, "3:JD"},
        // The door opened during a jog of the framed controller's panel, its question answered
        // OK or "Annuler": the jog stopped before the question, nothing moving once the panel
        // has closed. The same door during a dashboard jog.
        {Family::Framed, "3:PD"},
        {Family::Framed, "3:PA,PD"},
        {Family::Framed, "3:JD"},
        // The board's tools starting with a ramp into the stock, the cut feed in force: into the
        // part no faster than the descent rule, at the start and after a change.
        {Family::Board, "3/2:L"},
        // A "Vitesse mesure" Z cannot make: the probe never above Z's maximum.
        {Family::Board, "3v4000:MT"},
        {Family::Board, "3v4000:L"},
        // A second "Quitter" during the stop's parking: held like the first.
        {Family::Framed, "3:L,QP@15"},
        {Family::Isel, "3:L,QP@15"},
        // The door opened as the run's main loop moves: the run ends, never Rastor.
        {Family::Framed, "13:L,PO@4,Q@10"},
        // A run suspended in a change's measurement, taken up again with a measurement before
        // it, "Quitter" as its window opens, before the run goes on: the run ends there, never
        // taken up again behind the stop nor left suspended.
        {Family::Framed, "3:L,MA,L,S@33,L,Q@5", 12664410262002061271ULL},
        {Family::Isel, "3:L,MA,L,S@33,L,Q@5", 12664410262002061271ULL},
    };
    for (const auto& row : found) {
        if (row.family != only)
            continue;
        SCOPED_TRACE(std::string(FamilyName(row.family)) + " " + row.codes);
        Sequence s;
        ASSERT_TRUE(ParseCodes(row.codes, &s)) << row.codes;
        const std::vector<Violation> v = PlayTold(row.family, s, row.salt);
        EXPECT_TRUE(v.empty()) << Text(s) << "\n" << Text(v);
    }
}

TEST(RunExplorer, SequencesFoundStayMendedFramed) { SequencesFoundStayMendedOn(Family::Framed); }
TEST(RunExplorer, SequencesFoundStayMendedIsel) { SequencesFoundStayMendedOn(Family::Isel); }
TEST(RunExplorer, SequencesFoundStayMendedBoard) { SequencesFoundStayMendedOn(Family::Board); }

}  // namespace
}  // namespace rastor
