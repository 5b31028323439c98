// Where the tool goes when a run goes on, on the emulated older controllers (framed-ASCII and
// Isel) through Rastor's windows: back over the point where a pause stopped it, whatever the
// operator did meanwhile, and never in a rapid into the stock at the run's start, after a tool
// change by hand or where a non-stop section opens.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/app/Globals.h"
#include "control/app/LoaderWalk.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/RunWindow.h"
#include "control/app/SimulationKit.h"
#include "control/app/TableauBord.h"
#include "control/core/Kirv_Pilot/HomingTools.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/ParameterFiles.h"
#include "control/core/PcbFile.h"
#include "devices/FramedEmulator.h"
#include "devices/IselEmulator.h"
#include "devices/RecordedMove.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "platform/ui/RangeControls.h"
#include "platform/ui/PushControls.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"
#include "tests/control/EmulatorMotionCheck.h"
#include "tests/control/app/StopLatency.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

struct QuietKit : SimulationKit {};

enum class Family { Framed, Isel };
const char* Name(Family f) { return f == Family::Framed ? "framed" : "Isel"; }

// A point of the machine, in the controller's own units.
struct Point {
    double x = 0, y = 0, z = 0;
};

// Rastor started on the shipped emulated machine of one family, its moves recorded as the
// controller makes them.
class EmulatedRun : public ::testing::Test {
protected:
    void TearDown() override { End(); }

    // `zParkingZero`: the machine's Z parking height set to 0 in its machine file, as the
    // machine's settings write it (the pause then lifts the tool by 1 mm only).
    void Begin(Family family, bool zParkingZero = false)
    {
        family_ = family;
        dir_ = testing::EnterPrivateProgramFolder("rastor-return");
        testing::ResetForARun(&kit_);
        Loaded().machiningFilePath.clear();
        std::string device;
        if (family == Family::Framed) {
            framed_ = std::make_unique<devices::FramedEmulator>();
            framed_->EditMachine(devices::FitShippedMachine);
            ASSERT_TRUE(framed_->Start());
            device = framed_->DevicePath();
            framed_->SetExecuteHook([this](const std::string&, devices::FramedMachine& m) {
                Note({m.Pos('X'), m.Pos('Y'), m.Pos('Z')});
            });
        } else {
            isel_ = std::make_unique<devices::IselEmulator>();
            isel_->SetStatusByte(devices::IselEmulator::StatusByte::Answered);
            isel_->EditMachine(devices::FitShippedIselMachine);
            ASSERT_TRUE(isel_->Start());
            device = isel_->DevicePath();
            isel_->SetExecuteHook([this](const std::string&, devices::IselMachine& m) {
                Note({double(m.Pos('X')), double(m.Pos('Y')), double(m.Pos('Z'))});
            });
        }
        const std::string machine = family == Family::Framed ? "EMUL3X" : "EMULISEL";
        testing::InstallShippedMachine(dir_, machine, device);
        if (zParkingZero) {
            const fs::path file = dir_ / "data" / "zephan" / "Rastor" / "PILOTE" / (machine + ".mac");
            control::MachineParameters m;
            ASSERT_EQ(control::ReadMachineFile(file.string(), m), 0);
            m.axes[2].parkPosition = 0;
            const std::string bytes = control::EncodeMachineParameters(m);
            std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        }
        ASSERT_NO_FATAL_FAILURE(testing::StartRastorOnTheController(app_));
        // The part's zero 20 mm above the bottom of the Z travel, as the dashboard leaves it, on
        // a spindle that needs no time to reach its speed.
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::Nc().cfg.machining.axes[2].partOrigin = 20;
        control::pilot::Nc().cfg.machine.spinUpDelay = 0;
    }
    void End()
    {
        testing::EndRastor(app_);
        framed_.reset();
        isel_.reset();
        if (!dir_.empty())
            fs::remove_all(dir_);
        dir_.clear();
    }

    // Each motion's start (where the ones before it left the machine); the machine held when it
    // reaches `holdAt_` until `released_`, so that a click lands while the run is inside its cuts.
    void Note(const Point& p)
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            starts_.push_back(p);
            if (!holding_ || held_ || !Same(p, holdAt_))
                return;
        }
        held_ = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!released_ && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Point Now() const
    {
        if (framed_)
            return {framed_->Position('X'), framed_->Position('Y'), framed_->Position('Z')};
        return {double(isel_->Position('X')), double(isel_->Position('Y')), double(isel_->Position('Z'))};
    }
    // The points the machine went through since the last call, ending where it stands.
    std::vector<Point> TakePath()
    {
        std::vector<Point> starts;
        {
            std::lock_guard<std::mutex> g(lock_);
            starts.swap(starts_);
        }
        starts.push_back(Now());
        std::vector<Point> path;
        for (const Point& p : starts)
            if (path.empty() || !Same(path.back(), p))
                path.push_back(p);
        return path;
    }

    // Controller units of a part coordinate of `axis`, as the library converts it for a run
    // (from the part origin of the machining configuration, which a run starts from).
    double Units(int axis, double part)
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        const auto& nc = control::pilot::Nc();
        const auto& a = nc.axes[size_t(axis)];
        return (part + nc.cfg.machining.axes[size_t(axis)].partOrigin) * a.Factor + a.Offset;
    }
    Point Units(double x, double y, double z) { return {Units(0, x), Units(1, y), Units(2, z)}; }
    // The part coordinate of a controller value of `axis`.
    double Part(int axis, double units)
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        const auto& nc = control::pilot::Nc();
        const auto& a = nc.axes[size_t(axis)];
        return (units - a.Offset) / a.Factor - nc.cfg.machining.axes[size_t(axis)].partOrigin;
    }
    double PartZ(double units) { return Part(2, units); }
    // Within 0.02 mm on every axis.
    double Tolerance() const { return family_ == Family::Framed ? 0.02 : 16.0; }
    bool Near(double a, double b) const { return std::fabs(a - b) <= Tolerance(); }
    bool SameXy(const Point& a, const Point& b) const { return Near(a.x, b.x) && Near(a.y, b.y); }
    bool Same(const Point& a, const Point& b) const { return SameXy(a, b) && Near(a.z, b.z); }
    static std::string Text(const Point& p)
    {
        return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) + ")";
    }
    static std::string Text(const std::vector<Point>& path)
    {
        std::string t;
        for (const Point& p : path)
            t += Text(p) + " ";
        return t;
    }

    // The run window opened as "Lancer l'usinage" opens it, for machining.
    bool OpenRun(const std::function<void()>& eachPass = {})
    {
        return testing::OpenRunAndWait(app_.get(), 3, 90, eachPass);
    }
    // The run window opened with "Suspendre" clicked once the machine reaches `at` (held there
    // until the click): the run is then suspended, the tool lifted where the cut stopped.
    void RunUntilSuspendedAt(const Point& at)
    {
        holdAt_ = at;
        holding_ = true;
        held_ = released_ = false;
        {
            ui::testing::Script boxes;
            testing::AnswerTheHomingQuestionIfDue(boxes);
            bool clicked = false;
            ASSERT_TRUE(OpenRun([&] {
                if (held_ && !clicked && testing::ClickRunButton(IDC_RUN_SUSPEND)) {
                    clicked = true;
                    released_ = true;
                }
            }));
            EXPECT_TRUE(boxes.Done()) << boxes.Report();
            ASSERT_TRUE(clicked);
            ASSERT_NE(RunWindow().Machining(), nullptr);
            ASSERT_FALSE(RunWindow().Machining()->Finished());   // suspended
        }
        holding_ = false;
    }
    // Where move `m` leaves the machine that stood at `at` (the axes it does not name stay).
    static Point After(Point at, const devices::RecordedMove& m)
    {
        if (m.end.count('X'))
            at.x = m.end.at('X');
        if (m.end.count('Y'))
            at.y = m.end.at('Y');
        if (m.end.count('Z'))
            at.z = m.end.at('Z');
        return at;
    }
    // The emulator's record of the moves it made.
    std::vector<devices::RecordedMove> Moves() const { return framed_ ? framed_->Moves() : isel_->Moves(); }
    // The part X of the far end of the X travel, with the part origin in force.
    double XTravelEnd()
    {
        const double end = testing::MachineTravelEnd(0, true);
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        return end - control::pilot::Nc().axes[0].Origin;
    }
    // The part's Z 0 (the job's Z origin) put `below` millimetres under the top of the Z travel.
    void PartZeroUnderTheTop(double below)
    {
        const double top = testing::MachineTravelEnd(2, true);
        ASSERT_TRUE(std::isfinite(top));
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::Nc().cfg.machining.axes[2].partOrigin = float(top - below);
    }
    // A button of the main view once it is live; null (a failure) when it stays greyed.
    QAbstractButton* LiveButton(unsigned id) { return testing::LiveButton(*app_, id); }
    // A change by hand to `tool` at `speed`: the measurement declined, the dashboard left with
    // its origin kept and the resume confirmed.
    static void ChangeToolByHand(ui::testing::Script& boxes, int tool, int speed)
    {
        testing::ChangeToolByHand(boxes, tool, speed);
    }
    static bool Finished(const ui::testing::Script& boxes)
    {
        return !boxes.Messages().empty() && boxes.Messages().back().text.rfind("Usinage terminé", 0) == 0;
    }

    Family family_ = Family::Framed;
    fs::path dir_;
    QuietKit kit_;
    std::unique_ptr<devices::FramedEmulator> framed_;
    std::unique_ptr<devices::IselEmulator> isel_;
    std::unique_ptr<CModulePilotageApp> app_;
    std::mutex lock_;
    std::vector<Point> starts_;
    bool holding_ = false;
    Point holdAt_;
    std::atomic<bool> held_{false}, released_{false};
};

// ---- The return after a pause ----

enum class During { ResumeCheckHoming, DashboardHoming, DashboardJog, Clearance };

// "Suspendre" in the middle of the cuts, then the operator's work during the pause, then the run
// opened again: its first move ends over the point where the pause stopped it, Z at the top,
// the next one goes down there, and the cut after that is at its programmed depth; the program
// then ends as usual.
TEST_F(EmulatedRun, ResumedRunReturnsToThePausePointWhateverThePauseDid)
{
    struct Case {
        const char* name;
        During during;
    };
    const Case cases[] = {
        {"prise d'origine du contrôle de reprise", During::ResumeCheckHoming},
        {"prise d'origine au tableau de bord", During::DashboardHoming},
        {"déplacement au tableau de bord", During::DashboardJog},
        {"dégagement au tableau de bord", During::Clearance},
    };
    for (Family family : {Family::Framed, Family::Isel}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(Name(family)) + ", " + c.name);
            ASSERT_NO_FATAL_FAILURE(Begin(family));
            control::PcbWriter w;
            testing::WriteZigZag(w, 40);
            w.End();
            testing::LoadProgram(dir_, w.TakeBytes());
            // Held where the tenth cut ends.
            ASSERT_NO_FATAL_FAILURE(RunUntilSuspendedAt(Units(10, 12.25, -1)));
            // The pause lifted the tool from where the cut stopped.
            const std::vector<Point> before = TakePath();
            ASSERT_GE(before.size(), 2u);
            const Point lifted = before.back();
            const Point stopped = before[before.size() - 2];
            ASSERT_TRUE(SameXy(lifted, stopped)) << Text(before);
            ASSERT_FALSE(Near(lifted.z, stopped.z)) << Text(before);

            ui::testing::Script again;
            switch (c.during) {
            case During::ResumeCheckHoming: {
                // The references lost during the pause: the resume's readiness check homes.
                std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
                control::pilot::MarkNeedsHoming();
                again.OnMessageBox().Answer(ui::IDOK);   // the homing question
                break;
            }
            case During::DashboardHoming:
                ASSERT_NO_FATAL_FAILURE(testing::WorkOnTheDashboard(*app_, testing::DashboardWork::Homing));
                break;
            case During::DashboardJog:
                ASSERT_NO_FATAL_FAILURE(testing::WorkOnTheDashboard(*app_, testing::DashboardWork::Jog));
                break;
            case During::Clearance:
                ASSERT_NO_FATAL_FAILURE(testing::WorkOnTheDashboard(*app_, testing::DashboardWork::Clearance));
                break;
            }
            const std::vector<Point> pause = TakePath();
            if (c.during != During::ResumeCheckHoming)
                EXPECT_FALSE(Same(pause.back(), lifted)) << "the tool did not move during the pause";

            again.OnMessageBox();   // the end of the run
            ASSERT_TRUE(OpenRun());
            EXPECT_TRUE(again.Done()) << again.Report();
            EXPECT_TRUE(Finished(again)) << again.Report();
            const std::vector<Point> after = TakePath();
            // Nothing is cut before the tool is back where the pause stopped it: it comes over the
            // point at the top, goes down there, and the next cut is at the programmed depth.
            size_t back = 1;
            while (back < after.size() && !Same(after[back], stopped))
                ++back;
            if (back + 1 >= after.size()) {
                ADD_FAILURE() << "never back at " << Text(stopped) << ": " << Text(after);
                End();
                continue;
            }
            for (size_t i = 0; i < back; ++i)
                EXPECT_FALSE(Near(after[i].z, stopped.z)) << "a cut before the return: " << Text(after);
            EXPECT_TRUE(SameXy(after[back - 1], stopped)) << Text(after);
            EXPECT_TRUE(Near(after[back - 1].z, lifted.z)) << Text(after);
            EXPECT_TRUE(Near(after[back + 1].z, stopped.z)) << Text(after);
            EXPECT_FALSE(SameXy(after[back + 1], stopped)) << Text(after);
            End();
        }
    }
}

// ---- The approach of a first rapid below the stock top ----

enum class Opening { RunStart, AfterChangeByHand, Section };

// The rapid that the program gives below the stock top (part Z 0, the program defines no stock)
// at the run's start, after a tool change by hand, and opening a non-stop section: the tool
// reaches the point straight down from 5 mm above the stock top, never along a slant into it.
TEST_F(EmulatedRun, FirstRapidBelowTheStockTopIsApproachedFromAbove)
{
    struct Case {
        const char* name;
        Opening opening;
    };
    const Case cases[] = {
        {"début de l'usinage", Opening::RunStart},
        {"après un changement d'outil manuel", Opening::AfterChangeByHand},
        {"ouverture d'une section sans arrêt", Opening::Section},
    };
    for (Family family : {Family::Framed, Family::Isel}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(Name(family)) + ", " + c.name);
            ASSERT_NO_FATAL_FAILURE(Begin(family));
            control::PcbWriter w;
            w.ToolChange(1);
            w.SpindleSpeed(12000);
            w.Feed(3000);
            float targetX = 10;
            if (c.opening == Opening::AfterChangeByHand) {
                w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
                w.Linear(control::PcbPointRecord::OnlyZ(-1));
                w.Linear(control::PcbPointRecord::Xy(30, 10));
                w.Rapid(control::PcbPointRecord::OnlyZ(5));
                w.ToolChange(2);
                w.SpindleSpeed(18000);
                targetX = 70;
            }
            if (c.opening == Opening::Section)
                w.BeginNonStop();
            w.Rapid(control::PcbPointRecord::Xyz(targetX, 20, -2));
            w.Linear(control::PcbPointRecord::Xy(targetX + 20, 20));
            w.Linear(control::PcbPointRecord::Xy(targetX + 20, 30));
            if (c.opening == Opening::Section)
                w.EndNonStop();
            w.Rapid(control::PcbPointRecord::OnlyZ(5));
            w.End();
            // Loaded through "Charger", which asks for the first tool.
            ASSERT_NE(LiveButton(IDC_LOAD), nullptr);
            ASSERT_TRUE(testing::LoadThroughTheButton(
                *app_, testing::WriteProgram(dir_, w.TakeBytes()).string(), [](ui::testing::Script& load) {
                    load.OnMessageBox().Expect("Veuillez régler la vitesse de rotation de la broche à 12000 tr/min et "
                                               "placer l'outil numéro 1 : Non défini.");
                }));
            ui::testing::Script boxes;
            boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
            if (c.opening == Opening::AfterChangeByHand)
                ChangeToolByHand(boxes, 2, 18000);
            boxes.OnMessageBox();   // the end of the run
            ASSERT_TRUE(OpenRun());
            EXPECT_TRUE(boxes.Done()) << boxes.Report();
            EXPECT_TRUE(Finished(boxes)) << boxes.Report();
            const std::vector<Point> path = TakePath();
            const Point target = Units(targetX, 20, -2);
            size_t at = 0;
            while (at < path.size() && !Same(path[at], target))
                ++at;
            ASSERT_LT(at, path.size()) << Text(target) << " never reached: " << Text(path);
            ASSERT_GT(at, 0u);
            // Straight down onto the point, from 5 mm above the stock top.
            EXPECT_TRUE(SameXy(path[at - 1], target)) << Text(path);
            EXPECT_NEAR(PartZ(path[at - 1].z), 5.0, 0.02) << Text(path);
            // No move across the part that ends below its top goes down at the same time.
            for (size_t i = 1; i < path.size(); ++i)
                if (!SameXy(path[i - 1], path[i]) && !Near(path[i - 1].z, path[i].z))
                    EXPECT_GE(PartZ(path[i].z), -0.01) << "a slant into the stock: " << Text(path[i - 1]) << " to "
                                                       << Text(path[i]);
            End();
        }
    }
}

// ---- The feed a run goes on at ----

enum class Interruption { PauseResume, PauseAtHalfOverride, ChangeByHand, MeasurementAtChange, ChangerChange };

// A pause and resume (also one taken with the speed slider at 50 % while the feed was given: the
// slider goes back to 100 % at the pause and the program at its own feed, not at half of it),
// a tool change by hand, a tool change with the measurement on the sensor,
// a change by the tool changer (which moves at its own feeds, then measures the tool):
// the program's next cut, which carries no feed of its own, goes at the feed the program gave
// before (3000 mm/min), never at the machining's default feed (600 mm/min). The controller's
// figure for the feed of the first cut along X (the same length and direction) is the yardstick.
TEST_F(EmulatedRun, FirstCutAfterAnInterruptionGoesAtTheProgramsFeed)
{
    struct Case {
        const char* name;
        Interruption what;
    };
    const Case cases[] = {
        {"suspendre puis reprise", Interruption::PauseResume},
        {"suspendre à 50 % de la vitesse puis reprise", Interruption::PauseAtHalfOverride},
        {"changement d'outil manuel", Interruption::ChangeByHand},
        {"mesure de l'outil au changement", Interruption::MeasurementAtChange},
        {"changement d'outil automatique", Interruption::ChangerChange},
    };
    for (Family family : {Family::Framed, Family::Isel}) {
        // The program's feed as the first row (at 100 %) sends it: the reference of the row
        // that runs at half speed, whose own first cut is sent at half the feed by some
        // controllers.
        double programFeed = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(Name(family)) + ", " + c.name);
            ASSERT_NO_FATAL_FAILURE(Begin(family));
            // Tool 1 cuts along X at 3000 mm/min and back twice; tool 2 cuts once along X. The
            // feed is given at the start and again after the first cut (walked at 50 % in the
            // row that moves the slider).
            control::PcbWriter w;
            w.ToolChange(1);
            w.SpindleSpeed(12000);
            w.Feed(3000);
            w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
            w.Linear(control::PcbPointRecord::OnlyZ(-1));
            w.Linear(control::PcbPointRecord::Xy(30, 10));
            w.Feed(3000);
            w.Linear(control::PcbPointRecord::Xy(30, 12));
            w.Linear(control::PcbPointRecord::Xy(10, 12));
            w.Linear(control::PcbPointRecord::Xy(10, 14));
            w.Linear(control::PcbPointRecord::Xy(30, 14));
            w.Rapid(control::PcbPointRecord::OnlyZ(5));
            w.ToolChange(2);
            w.SpindleSpeed(18000);
            w.Rapid(control::PcbPointRecord::Xyz(10, 20, 5));
            w.Linear(control::PcbPointRecord::OnlyZ(-1));
            w.Linear(control::PcbPointRecord::Xy(30, 20));
            w.Rapid(control::PcbPointRecord::OnlyZ(5));
            w.End();
            const bool changer = c.what == Interruption::ChangerChange;
            if (changer) {
                // A changer with tool 1 in the spindle and tool 2 in rack 2, beside the part, with
                // no cone, hood, brush, cleaning or spindle-stop input to wait for.
                platform::Profile profile("Rastor");
                const std::string k = "Preferences\\ChangeurOutil";
                profile.WriteInt(k, "Actif", 1);
                profile.WriteInt(k, "OutilBroche", 1);
                for (const char* off : {"ConeChangeur", "NETTOY", "CAPOTPRES", "FREQNULL", "BROSSPRES"})
                    profile.WriteInt(k, off, 0);
                profile.WriteInt(k, "DecalageZ", 1500);
                for (int n = 1; n <= 2; ++n) {
                    const std::string r = std::to_string(n);
                    profile.WriteInt(k, "Rat" + r, 1);
                    profile.WriteInt(k, "Outil" + r, n == 1 ? 0 : 1);
                    profile.WriteInt(k, "Pos_Rat_X_" + r, 20000 + 2000 * n);
                    profile.WriteInt(k, "Pos_Rat_Y_" + r, 20000);
                    profile.WriteInt(k, "Pos_Rat_Z_" + r, 3000);
                }
            }
            ASSERT_NE(LiveButton(IDC_LOAD), nullptr);
            ASSERT_TRUE(testing::LoadThroughTheButton(
                *app_, testing::WriteProgram(dir_, w.TakeBytes()).string(), [changer](ui::testing::Script& load) {
                    load.OnMessageBox().Expect(changer ? "Veuillez régler la vitesse de rotation de la broche à 12000 tr/min."
                                                       : "Veuillez régler la vitesse de rotation de la broche à 12000 tr/min et "
                                                         "placer l'outil numéro 1 : Non défini.");
                }));
            const auto moves = [this] { return framed_ ? framed_->Moves() : isel_->Moves(); };
            // The cut after the interruption: the pause is taken once the way to X 10 Y 14 is
            // done, so the next cut is the one to X 30 Y 14; after a change it is tool 2's.
            Point after = Units(30, 20, -1);
            std::vector<devices::RecordedMove> all;
            if (c.what == Interruption::PauseResume || c.what == Interruption::PauseAtHalfOverride) {
                after = Units(30, 14, -1);
                // At half speed, the slider is moved as the run starts, before the feed is
                // given again; the pause comes two cuts later.
                const bool half = c.what == Interruption::PauseAtHalfOverride;
                bool slid = !half;
                holdAt_ = Units(10, 12, -1);
                holding_ = true;
                held_ = released_ = false;
                ui::testing::Script boxes;
                boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
                bool clicked = false;
                ASSERT_TRUE(OpenRun([&] {
                    if (!slid) {
                        // As soon as the run goes: the feed records are walked at half speed.
                        ui::RangeControl slider(RunWindow().GetDlgItem(IDC_RUN_OVERRIDE).Widget());
                        if (slider.IsWindowEnabled()) {
                            slider.UserScroll(ui::SB_THUMBPOSITION, 50);
                            slid = true;
                        }
                    }
                    if (slid && held_ && !clicked && testing::ClickRunButton(IDC_RUN_SUSPEND)) {
                        clicked = true;
                        released_ = true;
                    }
                }));
                EXPECT_TRUE(boxes.Done()) << boxes.Report();
                ASSERT_TRUE(clicked);
                ASSERT_NE(RunWindow().Machining(), nullptr);
                ASSERT_FALSE(RunWindow().Machining()->Finished());   // suspended
                holding_ = false;
                all = moves();
                ui::testing::Script again;
                ChangeToolByHand(again, 2, 18000);
                again.OnMessageBox();   // the end of the run
                ASSERT_TRUE(OpenRun());
                EXPECT_TRUE(again.Done()) << again.Report();
                EXPECT_TRUE(Finished(again)) << again.Report();
            } else {
                ui::testing::Script boxes;
                boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
                if (c.what == Interruption::ChangeByHand) {
                    ChangeToolByHand(boxes, 2, 18000);
                } else if (changer) {
                    boxes.OnMessageBox();   // the speed to set by hand for tool 2
                } else {
                    boxes.OnMessageBox().Expect("Veuillez régler la vitesse de rotation de la broche à 18000 tr/min et "
                                                "placer l'outil numéro 2 : Non défini. ENSUITE validez OK");
                    boxes.OnMessageBox().Expect("Approche du capteur et mesure de l'outil ?").Answer(ui::IDOK);
                    boxes.OnMessageBox().Answer(ui::IDOK);   // down onto the sensor
                    boxes.OnMessageBox().Expect("Reprise d'usinage").Answer(ui::IDOK);
                }
                boxes.OnMessageBox();   // the end of the run
                ASSERT_TRUE(OpenRun());
                EXPECT_TRUE(boxes.Done()) << boxes.Report();
                EXPECT_TRUE(Finished(boxes)) << boxes.Report();
            }
            const size_t before = all.size();
            all = moves();
            if (changer)
                EXPECT_EQ(platform::Profile("Rastor").GetInt("Preferences\\ChangeurOutil", "OutilBroche", 0), 2);
            if (c.what == Interruption::MeasurementAtChange || changer)
                EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const devices::RecordedMove& m) { return m.probe; }))
                    << "no measurement";
            // The move whose programmed end is `p`, from `from` on.
            const auto cutTo = [&](const Point& p, size_t from) -> const devices::RecordedMove* {
                for (size_t i = from; i < all.size(); ++i) {
                    const auto& t = all[i].target;
                    if (t.count('X') && t.count('Y') && Near(t.at('X'), p.x) && Near(t.at('Y'), p.y) &&
                        (!t.count('Z') || Near(t.at('Z'), p.z)) && !all[i].rapid)
                        return &all[i];
                }
                return nullptr;
            };
            std::vector<std::string> commands;
            for (const auto& m : all)
                commands.push_back(m.command + " F" + std::to_string(m.feed));
            SCOPED_TRACE(::testing::PrintToString(commands));
            const devices::RecordedMove* first = cutTo(Units(30, 10, -1), 0);
            const devices::RecordedMove* next = cutTo(after, before);
            ASSERT_NE(first, nullptr);
            ASSERT_NE(next, nullptr);
            if (c.what != Interruption::PauseAtHalfOverride)
                programFeed = first->feed;
            ASSERT_GT(programFeed, 0);
            EXPECT_NEAR(next->feed, programFeed, programFeed * 0.01) << next->command;
            End();
        }
    }
}


// ---- The travel of the rest of a run taken up again ----

// The cuts and the arc of testing::WriteCutsThenArc, alone or around a change to tool 2 by hand.
std::vector<uint8_t> CutsThenArc(bool arc, bool change = false)
{
    control::PcbWriter w;
    if (change) {
        w.ToolChange(1);
        w.SpindleSpeed(12000);
    }
    testing::WriteCutsThenArc(w, arc, change ? 2 : 0);
    w.End();
    return w.TakeBytes();
}

enum class Beyond { ArcSweep, NextCut, Within };

// The X origin moved during the interruption so that, `end` being the far end of the X travel
// (program millimetres with the origin before): the arc's sweep (X 70) lies 5 mm past it, its
// ends (X 50) inside; or the next cut's end (X 30) 5 mm past it, where the cut before ended
// (X 10) inside; or all of it inside.
// The block named is the one the run goes on with when the rest starts out of the travel: the
// controller may have taken one more cut before it stopped for the pause.
struct TravelCase {
    const char* name;
    Beyond beyond;
    double shortOfTheEnd;   // the program X that the new origin puts at the end of the travel
    const char* block;      // the block the refusal names; null: the one the run goes on with
    const char* refused;    // what the refusal says of it; null: the run goes on
};
const TravelCase kTravelCases[] = {
    {"le balayage d'un arc sort en X", Beyond::ArcSweep, 65, "Reprise refusée : le bloc 26 ",
     "sort des courses de la machine avec l'origine pièce en vigueur (X 70 mm)"},
    {"la coupe suivante sort en X", Beyond::NextCut, 25, nullptr,
     "sort des courses de la machine avec l'origine pièce en vigueur (X 30 mm)"},
    {"tout reste dans les courses", Beyond::Within, 75, nullptr, nullptr},
};

// Whether `text` is the refusal of a resume that `c` describes.
bool RefusesTheResume(const std::string& text, const TravelCase& c)
{
    return text.rfind("Erreur N° 205 : ", 0) == 0 && text.find("\nReprise refusée : le bloc ") != std::string::npos &&
           (c.block == nullptr || text.find(c.block) != std::string::npos) && text.find(c.refused) != std::string::npos;
}

// "Suspendre" in the middle of the cuts, then the X origin moved on the dashboard: opened again,
// the run checks all that is left of it (every cut and the sweep of every arc to come) with the
// new origin before anything moves. When some of it leaves the travel the resume is refused,
// naming the block and the value, nothing moves, Rastor stays, and the run is still suspended:
// once the origin is put back it goes on to its end. When all of it fits, the rest is cut
// relative to the new origin.
TEST_F(EmulatedRun, ResumeChecksTheRestOfTheRunWithTheOriginInForce)
{
    for (Family family : {Family::Framed, Family::Isel}) {
        for (const TravelCase& c : kTravelCases) {
            SCOPED_TRACE(std::string(Name(family)) + ", " + c.name);
            ASSERT_NO_FATAL_FAILURE(Begin(family));
            const double shift = std::floor(XTravelEnd()) - c.shortOfTheEnd;
            testing::LoadProgram(dir_, CutsThenArc(c.beyond != Beyond::NextCut));
            ASSERT_NO_FATAL_FAILURE(RunUntilSuspendedAt(Units(10, 12.25, -1)));
            ASSERT_NO_FATAL_FAILURE(testing::ShiftTheXOriginOnTheDashboard(*app_, shift));
            const size_t before = Moves().size();
            if (c.refused != nullptr) {
                ui::testing::Script refused;
                refused.OnMessageBox();
                ASSERT_TRUE(OpenRun());
                EXPECT_TRUE(refused.Done()) << refused.Report();
                ASSERT_EQ(refused.Messages().size(), 1u) << refused.Report();
                EXPECT_TRUE(RefusesTheResume(refused.Messages()[0].text, c)) << refused.Messages()[0].text;
                EXPECT_EQ(Moves().size(), before) << "the machine moved";
                ASSERT_NE(RunWindow().Machining(), nullptr);
                EXPECT_TRUE(RunWindow().Machining()->Paused());
                EXPECT_FALSE(CurrentRun().quitAfterRun);
                // The origin put back: the run goes on.
                ASSERT_NO_FATAL_FAILURE(testing::ShiftTheXOriginOnTheDashboard(*app_, -shift));
            }
            ui::testing::Script again;
            again.OnMessageBox();   // the end of the run
            ASSERT_TRUE(OpenRun());
            EXPECT_TRUE(again.Done()) << again.Report();
            EXPECT_TRUE(Finished(again)) << again.Report();
            EXPECT_FALSE(CurrentRun().quitAfterRun);
            // The next cut, relative to the origin in force.
            const auto moves = Moves();
            const Point next = Units(30, 12.5, -1);
            EXPECT_TRUE(std::any_of(moves.begin() + std::ptrdiff_t(before), moves.end(), [&](const devices::RecordedMove& m) {
                return !m.rapid && m.target.count('X') && Near(m.target.at('X'), next.x);
            })) << "the next cut never reached X " << next.x;
            End();
        }
    }
}

// The same check when the X origin is moved on the dashboard of a tool change by hand: the
// refusal is told and the operator is sent to the dashboard again, where the origin put back
// lets the run go on; an origin that keeps the rest within the travel goes on at once.
TEST_F(EmulatedRun, ChangeByHandChecksTheRestOfTheRunWithTheOriginInForce)
{
    for (Family family : {Family::Framed, Family::Isel}) {
        for (const TravelCase& c : kTravelCases) {
            if (c.beyond == Beyond::NextCut)
                continue;   // the rest after the change is the arc's
            SCOPED_TRACE(std::string(Name(family)) + ", " + c.name);
            ASSERT_NO_FATAL_FAILURE(Begin(family));
            const double shift = std::floor(XTravelEnd()) - c.shortOfTheEnd;
            ASSERT_NE(LiveButton(IDC_LOAD), nullptr);
            ASSERT_TRUE(testing::LoadThroughTheButton(
                *app_, testing::WriteProgram(dir_, CutsThenArc(true, true)).string(),
                [](ui::testing::Script& load) { load.OnMessageBox(); }));   // the first tool
            ui::testing::Script boxes;
            testing::AnswerTheHomingQuestionIfDue(boxes);
            boxes.OnMessageBox().Expect("Veuillez régler la vitesse de rotation de la broche à 18000 tr/min et "
                                        "placer l'outil numéro 2 : Non défini. ENSUITE validez OK");
            boxes.OnMessageBox().Expect("Approche du capteur et mesure de l'outil ?").Answer(ui::IDCANCEL);
            const std::string toDashboard = "Vous allez rentrer dans le tableau de bord machine. Pour en sortir, appuyez "
                                            "sur le bouton ''Valider l'origine piece'' sinon l'usinage sera interrompu.";
            boxes.OnMessageBox().Expect(toDashboard);
            testing::ShiftTheXOrigin(boxes.OnDialog(IDD_DASHBOARD), shift).Press(ui::IDOK);
            if (c.refused != nullptr) {
                boxes.OnMessageBox();   // the refusal
                boxes.OnMessageBox().Expect(toDashboard);
                testing::ShiftTheXOrigin(boxes.OnDialog(IDD_DASHBOARD), -shift).Press(ui::IDOK);
            }
            boxes.OnMessageBox().Expect("Reprise d'usinage").Answer(ui::IDOK);
            boxes.OnMessageBox();   // the end of the run
            ASSERT_TRUE(OpenRun());
            EXPECT_TRUE(boxes.Done()) << boxes.Report();
            EXPECT_TRUE(Finished(boxes)) << boxes.Report();
            if (c.refused != nullptr) {
                const auto& shown = boxes.Messages();
                const bool told = std::any_of(shown.begin(), shown.end(),
                                              [&](const ui::testing::ShownMessage& m) { return RefusesTheResume(m.text, c); });
                EXPECT_TRUE(told) << boxes.Report();
            }
            EXPECT_FALSE(CurrentRun().quitAfterRun);
            End();
        }
    }
}

// ---- A stop at the end of a pass ----

// "Quitter" at the end of the cuts of tool 1, as the run reaches the change by hand to tool 2
// (the click on the window's thread before or while it takes the change up): the run ends
// there, nothing more of it asks anything (no tool asked for, no sensor approach) and nothing
// is told.
TEST_F(EmulatedRun, QuitAtTheEndOfAPassEndsTheRunWithNoChangeQuestion)
{
    for (Family family : {Family::Framed, Family::Isel}) {
        SCOPED_TRACE(Name(family));
        ASSERT_NO_FATAL_FAILURE(Begin(family));
        ASSERT_NE(LiveButton(IDC_LOAD), nullptr);
        ASSERT_TRUE(testing::LoadThroughTheButton(*app_, testing::WriteProgram(dir_, CutsThenArc(true, true)).string(),
                                                  [](ui::testing::Script& load) { load.OnMessageBox(); }));
        ui::testing::Script boxes;
        testing::AnswerTheHomingQuestionIfDue(boxes);
        for (int i = 0; i < 4; ++i)
            boxes.OnMessageBox().Answer(ui::IDOK);   // whatever else is shown (none, counted below)
        bool clicked = false;
        ASSERT_TRUE(OpenRun([&] {
            if (!clicked && CurrentRun().nextTool == 2) {
                testing::ClickRunQuit();
                clicked = true;
            }
        }));
        ASSERT_TRUE(clicked);
        ASSERT_NO_FATAL_FAILURE(testing::Pump(500));
        ASSERT_NE(RunWindow().Machining(), nullptr);
        EXPECT_TRUE(RunWindow().Machining()->Finished());
        for (const char* text : {"Veuillez", "Approche du capteur", "Vous allez rentrer", "Reprise d'usinage",
                                 "Erreur N°", "Usinage terminé"})
            EXPECT_FALSE(testing::Shown(boxes, text)) << boxes.Report();
        EXPECT_FALSE(CurrentRun().quitAfterRun);
        End();
    }
}

// ---- The way back with a Z parking height of 0 ----

enum class PauseWork { Jog, OriginChange };

// The cuts of testing::WriteCutsThenArc on a stock whose top is the part's Z 0; with
// `plungeNamesXy`, the plunge names X and Y again where they stand.
std::vector<uint8_t> StockThenCuts(bool plungeNamesXy = false)
{
    control::PcbWriter w;
    control::PcbStockDef stock;
    stock.sizeX = 60, stock.sizeY = 40, stock.sizeZ = 10;
    w.StockDefinition(stock);
    testing::WriteCutsThenArc(w, false, 0, plungeNamesXy);
    w.End();
    return w.TakeBytes();
}

// On a machine whose Z parking height is 0 (the pause lifts the tool by 1 mm only), a program
// with its stock (top at Z 0) suspended in its cuts, then a jog or a move of the X origin on the
// dashboard: the way back crosses X and Y only at 5 mm above the stock top or higher, and goes
// down into the part at the program's plunge feed, never at its cutting feed, whether the
// program's plunge names Z alone or X and Y again where they stand.
TEST_F(EmulatedRun, WayBackWithoutAZParkingCrossesAboveTheStockAndPlungesAtThePlungeFeed)
{
    struct Case {
        PauseWork work;
        bool plungeNamesXy;
    };
    const Case cases[] = {
        {PauseWork::Jog, false}, {PauseWork::OriginChange, false}, {PauseWork::Jog, true}};
    for (Family family : {Family::Framed, Family::Isel}) {
        for (const Case& c : cases) {
            const PauseWork work = c.work;
            SCOPED_TRACE(std::string(Name(family)) + (work == PauseWork::Jog ? ", déplacement" : ", origine X") +
                         (c.plungeNamesXy ? ", plongée en X Y Z" : ", plongée en Z"));
            ASSERT_NO_FATAL_FAILURE(Begin(family, true));
            testing::LoadProgram(dir_, StockThenCuts(c.plungeNamesXy));
            ASSERT_NO_FATAL_FAILURE(RunUntilSuspendedAt(Units(10, 12.25, -1)));
            // Where the cut stopped (the controller may have made one more before the pause),
            // in the part's coordinates: the tool was lifted from there.
            const std::vector<Point> path = TakePath();
            ASSERT_GE(path.size(), 2u);
            const Point& last = path[path.size() - 2];
            const double stoppedX = Part(0, last.x), stoppedY = Part(1, last.y);
            ASSERT_NEAR(PartZ(last.z), -1, 0.02) << Text(path);
            const auto cut = Moves();
            // The program's plunge, as the controller made it: down to the cut's depth, X and Y
            // staying where they are.
            const auto plunge = std::find_if(cut.begin(), cut.end(), [&](const devices::RecordedMove& m) {
                bool across = false;
                for (char axis : {'X', 'Y'})
                    if (m.target.count(axis) && m.from.count(axis) && !Near(m.target.at(axis), m.from.at(axis)))
                        across = true;
                return !m.rapid && !across && m.target.count('Z') && Near(m.target.at('Z'), Units(2, -1));
            });
            ASSERT_NE(plunge, cut.end());
            if (work == PauseWork::Jog)
                ASSERT_NO_FATAL_FAILURE(testing::WorkOnTheDashboard(*app_, testing::DashboardWork::Jog));
            else
                ASSERT_NO_FATAL_FAILURE(testing::ShiftTheXOriginOnTheDashboard(*app_, 5));
            const Point from = Now();
            const size_t before = Moves().size();
            const Point stopped = Units(stoppedX, stoppedY, -1);   // with the origin in force
            ui::testing::Script again;
            again.OnMessageBox();   // the end of the run
            ASSERT_TRUE(OpenRun());
            EXPECT_TRUE(again.Done()) << again.Report();
            EXPECT_TRUE(Finished(again)) << again.Report();
            const auto moves = Moves();
            // The way back: every move until the tool is at the pause depth over where it stopped.
            Point at = from;
            bool back = false;
            std::vector<std::string> way;
            for (size_t i = before; i < moves.size() && !back; ++i) {
                const devices::RecordedMove& m = moves[i];
                const Point next = After(at, m);
                way.push_back(m.command + " F" + std::to_string(m.feed) + (m.rapid ? " rapide" : ""));
                if (!SameXy(at, next)) {
                    EXPECT_GE(PartZ(at.z), 5 - 0.02) << "a crossing from low: " << Text(at) << " to " << Text(next);
                    EXPECT_GE(PartZ(next.z), 5 - 0.02) << "a crossing to low: " << Text(at) << " to " << Text(next);
                }
                back = Same(next, stopped);
                if (back) {
                    EXPECT_TRUE(SameXy(at, stopped)) << Text(at);
                    EXPECT_FALSE(m.rapid) << m.command;
                    EXPECT_NEAR(m.feed, plunge->feed, plunge->feed * 0.01) << m.command;
                }
                at = next;
            }
            EXPECT_TRUE(back) << "never back at " << Text(stopped) << ": " << ::testing::PrintToString(way);
            End();
        }
    }
}


// "Reprise dernier bloc" of the same program on a machine whose Z parking height is 0: the
// approach to the resume point crosses X and Y at 5 mm above the stock top or higher, never at
// 1 mm above the point; it goes down into the part at the program's plunge feed (900 mm/min) and
// the cuts after it at the program's feed (3000 mm/min), both records lying before the resume
// block, never at a feed the controller held from before. The yardstick is the controller's own
// record of the same plunge and of a cut of the same length along X in a whole run beforehand.
TEST_F(EmulatedRun, ResumeFromTheLastBlockWithoutAZParkingCrossesAboveTheStockAtTheProgramsFeeds)
{
    for (Family family : {Family::Framed, Family::Isel}) {
        SCOPED_TRACE(Name(family));
        ASSERT_NO_FATAL_FAILURE(Begin(family, true));
        testing::LoadProgram(dir_, StockThenCuts());
        // From `from` on, the first feed move down to the cut's depth with X and Y staying where
        // they are; the first feed move ending at part X, Y `x`, `y`.
        const auto plungeFrom = [&](const std::vector<devices::RecordedMove>& all,
                                    size_t from) -> const devices::RecordedMove* {
            for (size_t i = from; i < all.size(); ++i) {
                const devices::RecordedMove& m = all[i];
                bool across = false;
                for (char axis : {'X', 'Y'})
                    if (m.target.count(axis) && m.from.count(axis) && !Near(m.target.at(axis), m.from.at(axis)))
                        across = true;
                if (!m.rapid && !across && m.target.count('Z') && Near(m.target.at('Z'), Units(2, -1)))
                    return &m;
            }
            return nullptr;
        };
        const auto cutFrom = [&](const std::vector<devices::RecordedMove>& all, size_t from, double x,
                                 double y) -> const devices::RecordedMove* {
            for (size_t i = from; i < all.size(); ++i) {
                const auto& t = all[i].target;
                if (!all[i].rapid && t.count('X') && t.count('Y') && Near(t.at('X'), Units(0, x)) &&
                    Near(t.at('Y'), Units(1, y)))
                    return &all[i];
            }
            return nullptr;
        };
        std::vector<devices::RecordedMove> all;
        {
            ui::testing::Script boxes;
            testing::AnswerTheHomingQuestionIfDue(boxes);
            boxes.OnMessageBox();   // the end of the run
            ASSERT_TRUE(OpenRun());
            EXPECT_TRUE(boxes.Done()) << boxes.Report();
            EXPECT_TRUE(Finished(boxes)) << boxes.Report();
            all = Moves();
        }
        const devices::RecordedMove* plunge = plungeFrom(all, 0);
        const devices::RecordedMove* cut = cutFrom(all, 0, 10, 10.25);   // 20 mm along -X
        ASSERT_NE(plunge, nullptr);
        ASSERT_NE(cut, nullptr);
        const double plungeFeed = plunge->feed, cutFeed = cut->feed;
        ASSERT_LT(plungeFeed, cutFeed * 0.99);
        const size_t before = all.size();

        std::ofstream(dir_ / "data" / "zephan" / "Rastor" / "DernierBloc", std::ios::binary | std::ios::trunc)
            << ResumeFileText("13X30Y12.5Z-1", 13, Loaded().programMark);
        ui::testing::Script boxes;
        boxes.OnMessageBox().Expect("Le fichier sera usiné depuis la commande : 13");
        ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_RESUME));
        testing::AnswerTheHomingQuestionIfDue(boxes);
        boxes.OnMessageBox();   // the end of the run
        TakePath();
        ASSERT_TRUE(OpenRun());
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_TRUE(Finished(boxes)) << boxes.Report();
        const std::vector<Point> path = TakePath();
        const Point resume = Units(30, 12.5, -1);
        size_t at = 0;
        while (at < path.size() && !Same(path[at], resume))
            ++at;
        ASSERT_LT(at, path.size()) << "never at the resume point: " << Text(path);
        for (size_t i = 1; i <= at; ++i)
            if (!SameXy(path[i - 1], path[i]))
                EXPECT_GE(std::min(PartZ(path[i - 1].z), PartZ(path[i].z)), 5 - 0.02)
                    << "a crossing low: " << Text(path[i - 1]) << " to " << Text(path[i]);
        // The feeds, as the controller made the moves.
        all = Moves();
        std::vector<std::string> commands;
        for (size_t i = before; i < all.size(); ++i)
            commands.push_back(all[i].command + " F" + std::to_string(all[i].feed) + (all[i].rapid ? " rapide" : ""));
        SCOPED_TRACE(::testing::PrintToString(commands));
        const devices::RecordedMove* down = plungeFrom(all, before);
        ASSERT_NE(down, nullptr);
        EXPECT_NEAR(down->feed, plungeFeed, plungeFeed * 0.01) << down->command;
        const devices::RecordedMove* next = cutFrom(all, before, 10, 12.75);   // 20 mm along -X
        ASSERT_NE(next, nullptr);
        EXPECT_GT(next - down, 0);
        EXPECT_NEAR(next->feed, cutFeed, cutFeed * 0.01) << next->command;
        End();
    }
}

// ---- The feed of the descents the run adds ----

// The stock whose top is the part's Z 0 (60 x 40 x 10 mm); with `firstTool`, tool 1 at
// 12000 rev/min after it.
void WriteStockTopAtZero(control::PcbWriter& w, bool firstTool)
{
    control::PcbStockDef stock;
    stock.sizeX = 60, stock.sizeY = 40, stock.sizeZ = 10;
    w.StockDefinition(stock);
    if (firstTool) {
        w.ToolChange(1);
        w.SpindleSpeed(12000);
    }
}
// Twenty cuts at 3000 mm/min back and forth between X 10 and X 30 from Y 10, 0.25 mm apart,
// at the depth the tool stands at, then Z up to `rise`.
void WriteCutsAtDepth(control::PcbWriter& w, float rise)
{
    w.Feed(3000);
    for (int i = 0; i < 20; ++i)
        w.Linear(control::PcbPointRecord::Xy(i % 2 == 0 ? 30.0f : 10.0f, 10.0f + 0.25f * float(i)));
    w.Rapid(control::PcbPointRecord::OnlyZ(rise));
}

enum class Descent { RunStart, ChangeByHand, ChangeWithMeasurement, Section, ResumeFromTheLastBlock };

// A program on a stock whose top is the part's Z 0, cutting at 3000 mm/min, that plunges by itself
// at 900 mm/min once (Z alone, over `plunge`) and gives one rapid straight into the stock (to Z -1
// over `into`): as its first motion, as the first after a change to tool 2, or opening a non-stop
// section. With `tools`, tool 1 at 12000 rev/min first; with a `toolTwoFeed`, the program gives
// tool 2 that feed before its rapid.
struct DescentProgram {
    std::vector<uint8_t> bytes;
    double plungeX, plungeY;   // where the program's own plunge goes down
    double intoX, intoY;       // where the rapid into the stock ends
};
DescentProgram WriteDescentProgram(Descent d, bool tools, float toolTwoFeed = 0)
{
    control::PcbWriter w;
    WriteStockTopAtZero(w, tools);
    const auto plunge = [&](float x, float y) {
        w.Rapid(control::PcbPointRecord::Xyz(x, y, 2));
        w.Feed(900);
        w.Linear(control::PcbPointRecord::OnlyZ(-1));
    };
    DescentProgram p;
    if (d == Descent::RunStart || d == Descent::ResumeFromTheLastBlock) {
        // The first motion goes into the stock with the cutting feed in force, before any plunge.
        w.Feed(3000);
        w.Rapid(control::PcbPointRecord::Xyz(10, 10, -1));
        WriteCutsAtDepth(w, 2);
        plunge(50, 30);
        w.Feed(3000);
        w.Linear(control::PcbPointRecord::Xy(70, 30));
        w.Rapid(control::PcbPointRecord::OnlyZ(2));
        p = {{}, 50, 30, 10, 10};
    } else {
        plunge(10, 10);
        WriteCutsAtDepth(w, 2);
        const bool section = d == Descent::Section;
        if (section) {
            w.BeginNonStop();
        } else {
            w.ToolChange(2);
            w.SpindleSpeed(18000);
            if (toolTwoFeed > 0)
                w.Feed(toolTwoFeed);
        }
        w.Rapid(control::PcbPointRecord::Xyz(50, 30, -1));
        w.Linear(control::PcbPointRecord::Xy(70, 30));
        w.Linear(control::PcbPointRecord::Xy(70, 32));
        if (section)
            w.EndNonStop();
        w.Rapid(control::PcbPointRecord::OnlyZ(2));
        p = {{}, 10, 10, 50, 30};
    }
    w.End();
    p.bytes = w.TakeBytes();
    return p;
}

// Every descent into the stock that the run adds goes straight down at the feed of the last plunge
// of the tool in the spindle (900 mm/min), never at the feed of its cuts (3000 mm/min): where a
// non-stop section opens. Before that tool plunged (the run's first rapid into the stock, a
// "Reprise dernier bloc" of its cuts before its plunge, a new tool's first rapid after a change by
// hand or with the measurement on the sensor, tool 1's plunge being none of tool 2's), it goes at
// the slower of the feed the program gave that tool (3000, or 300 for tool 2) and the machining's
// default feed. The
// control in each row: the program's own plunge, as the controller made it, is the yardstick of
// the controller's figure for 900 mm/min.
TEST_F(EmulatedRun, EveryDescentTheRunAddsGoesAtThePlungeFeed)
{
    struct Case {
        const char* name;
        Descent descent;
        bool beforeAnyPlunge;   // the tool in the spindle has not plunged: the slower of its feed and the default
        float toolTwoFeed;      // the feed the program gives tool 2 before its rapid, 0 none
    };
    const Case cases[] = {
        {"début de l'usinage, vitesse de coupe en vigueur", Descent::RunStart, true, 0},
        {"après un changement d'outil manuel", Descent::ChangeByHand, true, 0},
        {"après un changement d'outil avec la mesure", Descent::ChangeWithMeasurement, true, 0},
        {"outil 2 à 300 après un changement d'outil manuel", Descent::ChangeByHand, true, 300},
        {"outil 2 à 300 après un changement d'outil avec la mesure", Descent::ChangeWithMeasurement, true, 300},
        {"ouverture d'une section sans arrêt", Descent::Section, false, 0},
        {"reprise dernier bloc", Descent::ResumeFromTheLastBlock, true, 0},
    };
    for (Family family : {Family::Framed, Family::Isel}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(Name(family)) + ", " + c.name);
            ASSERT_NO_FATAL_FAILURE(Begin(family));
            const bool change = c.descent == Descent::ChangeByHand || c.descent == Descent::ChangeWithMeasurement;
            DescentProgram program = WriteDescentProgram(c.descent, change, c.toolTwoFeed);
            if (c.descent == Descent::ResumeFromTheLastBlock)
                program.intoX = 30, program.intoY = 12.5;   // the way down to the resume point
            float defaultFeed = 0;
            {
                std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
                defaultFeed = control::pilot::Nc().cfg.machining.defaultFeed;
            }
            // The shipped machining's default feed lies under the cutting feed, so that the slower
            // of the two is not the feed in force.
            ASSERT_GT(defaultFeed, 0);
            ASSERT_LT(defaultFeed, 3000);
            const double inForce = c.toolTwoFeed > 0 ? c.toolTwoFeed : 3000;
            const double expected = c.beforeAnyPlunge ? std::min(inForce, double(defaultFeed)) : 900;
            ui::testing::Script boxes;
            if (change) {
                ASSERT_NE(LiveButton(IDC_LOAD), nullptr);
                ASSERT_TRUE(testing::LoadThroughTheButton(
                    *app_, testing::WriteProgram(dir_, program.bytes).string(), [](ui::testing::Script& load) {
                        load.OnMessageBox().Expect("Veuillez régler la vitesse de rotation de la broche à 12000 "
                                                   "tr/min et placer l'outil numéro 1 : Non défini.");
                    }));
                boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
                if (c.descent == Descent::ChangeByHand) {
                    ChangeToolByHand(boxes, 2, 18000);
                } else {
                    boxes.OnMessageBox().Expect("Veuillez régler la vitesse de rotation de la broche à 18000 tr/min "
                                                "et placer l'outil numéro 2 : Non défini. ENSUITE validez OK");
                    boxes.OnMessageBox().Expect("Approche du capteur et mesure de l'outil ?").Answer(ui::IDOK);
                    boxes.OnMessageBox().Answer(ui::IDOK);   // down onto the sensor
                    boxes.OnMessageBox().Expect("Reprise d'usinage").Answer(ui::IDOK);
                }
            } else {
                testing::LoadProgram(dir_, program.bytes);
                if (c.descent == Descent::ResumeFromTheLastBlock) {
                    // Taken up again after the cut that ends at X 30 Y 12.5, before the plunge.
                    std::ofstream(dir_ / "data" / "zephan" / "Rastor" / "DernierBloc",
                                  std::ios::binary | std::ios::trunc)
                        << ResumeFileText("12X30Y12.5Z-1", 12, Loaded().programMark);
                    boxes.OnMessageBox().Expect("Le fichier sera usiné depuis la commande : 12");
                    ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_RESUME));
                }
                testing::AnswerTheHomingQuestionIfDue(boxes);
            }
            boxes.OnMessageBox();   // the end of the run
            ASSERT_TRUE(OpenRun());
            EXPECT_TRUE(boxes.Done()) << boxes.Report();
            EXPECT_TRUE(Finished(boxes)) << boxes.Report();
            const std::vector<devices::RecordedMove> all = Moves();
            std::vector<std::string> commands;
            for (const auto& m : all)
                commands.push_back(m.command + " F" + std::to_string(m.feed) + (m.rapid ? " rapide" : ""));
            SCOPED_TRACE(::testing::PrintToString(commands));
            // The last of the first moves down that follow one another with X and Y standing over
            // part X, Y `x`, `y` (where the moves before them left them): the one into the part,
            // after a rapid down to above it (the Isel controller makes rapids at a feed of its
            // own). A measurement moves the Z origin only.
            const auto descentOver = [&](double x, double y) -> const devices::RecordedMove* {
                const Point over = Units(x, y, 0);
                Point at{NAN, NAN, NAN};
                const devices::RecordedMove* last = nullptr;
                for (const devices::RecordedMove& m : all) {
                    const Point next = After(at, m);
                    const bool down = !m.rapid && !m.probe && SameXy(at, over) && SameXy(next, over) &&
                                      m.target.count('Z') && PartZ(next.z) < PartZ(at.z) - 0.5;
                    if (down)
                        last = &m;
                    else if (last != nullptr)
                        return last;
                    at = next;
                }
                return last;
            };
            const devices::RecordedMove* own = descentOver(program.plungeX, program.plungeY);
            const devices::RecordedMove* added = descentOver(program.intoX, program.intoY);
            ASSERT_NE(own, nullptr) << "the program's own plunge was not made";
            ASSERT_NE(added, nullptr) << "no descent over the point of the rapid into the stock";
            const devices::RecordedMove* cut = nullptr;
            for (const devices::RecordedMove& m : all)
                if (!cut && !m.rapid && m.target.count('X') && Near(m.target.at('X'), Units(0, 30)) &&
                    m.target.count('Y') && Near(m.target.at('Y'), Units(1, 10)))
                    cut = &m;
            // The control: the program's plunge is told from its cuts.
            if (cut != nullptr)
                ASSERT_LT(own->feed, cut->feed * 0.99) << own->command << " / " << cut->command;
            EXPECT_NEAR(added->feed, own->feed * expected / 900, own->feed * 0.01) << added->command;
            End();
        }
    }
}

// ---- The probe toward the sensor ----

enum class Probe { AtAChange, AtAChangeSliderAtTop, DashboardAfterTheRun };

// Tool 1 plunges and cuts at 3000 mm/min, then the tool is measured on the sensor: at the change
// to tool 2 (also with the run's speed slider moved to its top during the cuts), or with "Mesure
// outil" on the dashboard once the run has ended. The move until the sensor goes at the
// measurement's own feed, 600 mm/min, whatever feed the run left in force, and the framed
// controller runs it at 100 % of that feed. The controller's figure is read in Z's units (the
// framed rows are the control: that controller was always given 600 mm/min).
TEST_F(EmulatedRun, TheProbeTowardTheSensorGoesAtTheMeasurementsOwnFeed)
{
    struct Case {
        const char* name;
        Probe probe;
    };
    const Case cases[] = {
        {"mesure au changement d'outil", Probe::AtAChange},
        {"mesure au changement d'outil, vitesse au maximum", Probe::AtAChangeSliderAtTop},
        {"« Mesure outil » du tableau de bord après l'usinage", Probe::DashboardAfterTheRun},
    };
    for (Family family : {Family::Framed, Family::Isel}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(Name(family)) + ", " + c.name);
            ASSERT_NO_FATAL_FAILURE(Begin(family));
            // The framed controller's override as the move until the sensor starts.
            std::atomic<int> probeOverride{-1};
            if (framed_)
                framed_->SetExecuteHook([this, &probeOverride](const std::string& command, devices::FramedMachine& m) {
                    if (command.find("M51") != std::string::npos)
                        probeOverride = m.overridePercent;
                    Note({m.Pos('X'), m.Pos('Y'), m.Pos('Z')});
                });
            const bool change = c.probe != Probe::DashboardAfterTheRun;
            control::PcbWriter w;
            WriteStockTopAtZero(w, true);
            w.Feed(3000);
            w.Rapid(control::PcbPointRecord::Xyz(10, 10, 2));
            w.Linear(control::PcbPointRecord::OnlyZ(-1));
            WriteCutsAtDepth(w, 5);
            if (change) {
                w.ToolChange(2);
                w.SpindleSpeed(18000);
                w.Rapid(control::PcbPointRecord::Xyz(50, 30, 2));
                w.Linear(control::PcbPointRecord::OnlyZ(-1));
                w.Linear(control::PcbPointRecord::Xy(70, 30));
                w.Rapid(control::PcbPointRecord::OnlyZ(5));
            }
            w.End();
            ASSERT_NE(LiveButton(IDC_LOAD), nullptr);
            ASSERT_TRUE(testing::LoadThroughTheButton(
                *app_, testing::WriteProgram(dir_, w.TakeBytes()).string(), [](ui::testing::Script& load) {
                    load.OnMessageBox().Expect("Veuillez régler la vitesse de rotation de la broche à 12000 tr/min et "
                                               "placer l'outil numéro 1 : Non défini.");
                }));
            ui::testing::Script boxes;
            boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
            if (change) {
                boxes.OnMessageBox().Expect("Veuillez régler la vitesse de rotation de la broche à 18000 tr/min et "
                                            "placer l'outil numéro 2 : Non défini. ENSUITE validez OK");
                boxes.OnMessageBox().Expect("Approche du capteur et mesure de l'outil ?").Answer(ui::IDOK);
                boxes.OnMessageBox().Answer(ui::IDOK);   // down onto the sensor
                boxes.OnMessageBox().Expect("Reprise d'usinage").Answer(ui::IDOK);
            }
            boxes.OnMessageBox();   // the end of the run
            bool slid = c.probe != Probe::AtAChangeSliderAtTop;
            ASSERT_TRUE(OpenRun([&] {
                if (slid)
                    return;
                ui::RangeControl slider(RunWindow().GetDlgItem(IDC_RUN_OVERRIDE).Widget());
                if (slider.IsWindowEnabled()) {
                    slider.UserScroll(ui::SB_THUMBPOSITION, slider.GetRangeMax());
                    slid = true;
                }
            }));
            EXPECT_TRUE(boxes.Done()) << boxes.Report();
            EXPECT_TRUE(Finished(boxes)) << boxes.Report();
            EXPECT_TRUE(slid);
            size_t from = 0;
            if (!change) {
                QAbstractButton* machine = LiveButton(IDC_MACHINE);
                ASSERT_NE(machine, nullptr);
                ui::testing::Script dashboard;
                testing::AnswerTheHomingQuestionIfDue(dashboard);
                dashboard.OnDialog(IDD_DASHBOARD)
                    .Look([&](QWidget*) { from = Moves().size(); })
                    .Click(IDC_SENSOR_MEASURE)
                    .Press(ui::IDOK);
                dashboard.OnMessageBox().Expect("Descente pour la mesure de l'outil ?").Answer(ui::IDOK);
                dashboard.OnMessageBox().Answer(ui::IDNO);   // not over the sensor: taken there first
                machine->click();
                EXPECT_TRUE(dashboard.Done()) << dashboard.Report();
                for (const auto& m : dashboard.Messages())
                    EXPECT_EQ(m.text.find("Erreur"), std::string::npos) << m.text;
            }
            const testing::MovesAroundAProbe around = testing::ProbeMovesIn(Moves(), from);
            ASSERT_FALSE(around.probeFeeds.empty()) << "no measurement";
            // Per second: steps of Z on the Isel controller, units of Z's scale on the framed one.
            double expected = 600.0 / 60.0 * std::fabs(Units(2, 1) - Units(2, 0));
            if (framed_) {
                std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
                const auto& z = control::pilot::Nc().cfg.framedAxes[2];
                expected = 600.0 / 60.0 * double(z.denominator) / double(z.numerator);
            }
            EXPECT_NEAR(around.probeFeeds.front(), expected, expected * 0.01);
            if (framed_)
                EXPECT_EQ(probeOverride.load(), 100);
            End();
        }
    }
}

// ---- The speed slider on the way back ----

// "Suspendre" in the middle of the Isel controller's cuts, the references lost meanwhile, then
// the run opened again and its speed slider moved while the resume's homing question is up (to
// 10 % or to its top): the way back down onto the point where the pause stopped the tool goes at
// the slider's speed, as every other move of the run. The row at 100 % is the yardstick of the
// controller's figure.
TEST_F(EmulatedRun, IselWayBackAfterAPauseGoesAtTheSlidersSpeed)
{
    struct Case {
        const char* name;
        int percent;   // 0: the slider's top
    };
    const Case cases[] = {{"100 %", 100}, {"10 %", 10}, {"vitesse au maximum", 0}};
    double yardstick = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Begin(Family::Isel));
        control::PcbWriter w;
        testing::WriteZigZag(w, 40);
        w.End();
        testing::LoadProgram(dir_, w.TakeBytes());
        ASSERT_NO_FATAL_FAILURE(RunUntilSuspendedAt(Units(10, 12.25, -1)));
        const std::vector<Point> before = TakePath();
        ASSERT_GE(before.size(), 2u);
        const Point stopped = before[before.size() - 2];
        const size_t from = Moves().size();
        {
            std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
            control::pilot::MarkNeedsHoming();
        }
        int percent = 0;
        ui::testing::Script again;
        again.OnAnyMessageBox([&](const std::string& text, unsigned) {
            if (text.find("Prise d'Origine") != std::string::npos && percent == 0) {
                ui::RangeControl slider(RunWindow().GetDlgItem(IDC_RUN_OVERRIDE).Widget());
                percent = c.percent != 0 ? c.percent : slider.GetRangeMax();
                slider.UserScroll(ui::SB_THUMBPOSITION, percent);
            }
            return ui::IDOK;
        });
        ASSERT_TRUE(OpenRun());
        ASSERT_NE(percent, 0) << "no homing question: " << again.Report();
        EXPECT_TRUE(Finished(again)) << again.Report();
        const std::vector<devices::RecordedMove> all = Moves();
        std::vector<std::string> commands;
        for (size_t i = from; i < all.size(); ++i)
            commands.push_back(all[i].command + " F" + std::to_string(all[i].feed));
        SCOPED_TRACE(::testing::PrintToString(commands));
        // The first move after the pause that ends on the point from above it.
        const devices::RecordedMove* down = nullptr;
        for (size_t i = from; i < all.size() && down == nullptr; ++i) {
            const devices::RecordedMove& m = all[i];
            if (!m.rapid && !m.probe && m.target.count('X') && m.target.count('Y') && m.target.count('Z') &&
                m.from.count('Z') && SameXy({m.target.at('X'), m.target.at('Y'), 0}, stopped) &&
                Near(m.target.at('Z'), stopped.z) && !Near(m.from.at('Z'), stopped.z))
                down = &m;
        }
        ASSERT_NE(down, nullptr) << "no way back down onto " << Text(stopped);
        if (c.percent == 100)
            yardstick = down->feed;
        ASSERT_GT(yardstick, 0);
        const double expected = yardstick * percent / 100.0;
        EXPECT_NEAR(down->feed, expected, expected * 0.02) << down->command;
        End();
    }
}

// ---- The heights a run adds by itself, under the top of the Z travel ----

enum class AddedHeight { PauseResume, ResumeFromTheLastBlock, ChangeByHand, FirstRapidIntoTheStock };

// The cuts of testing::WriteCutsThenArc on a stock whose top is the part's Z 0, rising to Z `rise`
// only; with `intoTheStock` the first rapid goes straight to the first cut's depth; with
// `change`, tool 1 first, then tool 2 asked for after the cuts and one cut more with it.
std::vector<uint8_t> LowRisingCuts(bool intoTheStock, bool change, float rise = 2)
{
    control::PcbWriter w;
    WriteStockTopAtZero(w, change);
    w.Feed(900);
    if (intoTheStock) {
        w.Rapid(control::PcbPointRecord::Xyz(10, 10, -1));
    } else {
        w.Rapid(control::PcbPointRecord::Xyz(10, 10, rise));
        w.Linear(control::PcbPointRecord::OnlyZ(-1));
    }
    WriteCutsAtDepth(w, rise);
    if (change) {
        w.ToolChange(2);
        w.SpindleSpeed(18000);
        w.Rapid(control::PcbPointRecord::Xyz(50, 30, rise));
        w.Feed(900);
        w.Linear(control::PcbPointRecord::OnlyZ(-1));
        w.Feed(3000);
        w.Linear(control::PcbPointRecord::Xy(70, 30));
        w.Rapid(control::PcbPointRecord::OnlyZ(rise));
    }
    w.End();
    return w.TakeBytes();
}

// The stock top (the part's Z 0) 3 mm under the top of the Z travel, every height of the program
// within it: a pause then a resume, a "Reprise dernier bloc", a tool change by hand and a first
// rapid into the stock each run to "Usinage terminé", and no move the controller makes ends
// above the top of the travel (the crossings the run adds, 5 mm above the stock top, are held to
// it) nor crosses below the stock top on a rapid. The control row puts the stock top 13 mm under
// the top, where the 5 mm fit.
TEST_F(EmulatedRun, HeightsTheRunAddsStayWithinTheZTravel)
{
    struct Case {
        const char* name;
        AddedHeight what;
    };
    const Case cases[] = {
        {"suspendre puis reprise", AddedHeight::PauseResume},
        {"reprise dernier bloc", AddedHeight::ResumeFromTheLastBlock},
        {"changement d'outil manuel", AddedHeight::ChangeByHand},
        {"premier rapide dans le brut", AddedHeight::FirstRapidIntoTheStock},
    };
    for (Family family : {Family::Framed, Family::Isel}) {
        for (const Case& c : cases) {
            for (double below : {3.0, 13.0}) {
                SCOPED_TRACE(std::string(Name(family)) + ", " + c.name + ", brut à " + std::to_string(below) +
                             " mm sous le haut de la course Z");
                ASSERT_NO_FATAL_FAILURE(Begin(family));
                PartZeroUnderTheTop(below);
                const bool change = c.what == AddedHeight::ChangeByHand;
                const auto program = LowRisingCuts(c.what == AddedHeight::FirstRapidIntoTheStock, change);
                if (change) {
                    ASSERT_NE(LiveButton(IDC_LOAD), nullptr);
                    ASSERT_TRUE(testing::LoadThroughTheButton(*app_, testing::WriteProgram(dir_, program).string(),
                                                              [](ui::testing::Script& load) { load.OnMessageBox(); }));
                } else {
                    testing::LoadProgram(dir_, program);
                }
                ui::testing::Script boxes;
                switch (c.what) {
                case AddedHeight::PauseResume:
                    ASSERT_NO_FATAL_FAILURE(RunUntilSuspendedAt(Units(10, 12.25, -1)));
                    break;
                case AddedHeight::ResumeFromTheLastBlock:
                    std::ofstream(dir_ / "data" / "zephan" / "Rastor" / "DernierBloc", std::ios::binary | std::ios::trunc)
                        << ResumeFileText("13X30Y12.5Z-1", 13, Loaded().programMark);
                    boxes.OnMessageBox().Expect("Le fichier sera usiné depuis la commande : 13");
                    ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_RESUME));
                    testing::AnswerTheHomingQuestionIfDue(boxes);
                    break;
                case AddedHeight::ChangeByHand:
                    testing::AnswerTheHomingQuestionIfDue(boxes);
                    ChangeToolByHand(boxes, 2, 18000);
                    break;
                case AddedHeight::FirstRapidIntoTheStock:
                    testing::AnswerTheHomingQuestionIfDue(boxes);
                    break;
                }
                boxes.OnMessageBox();   // the end of the run
                ASSERT_TRUE(OpenRun());
                EXPECT_TRUE(boxes.Done()) << boxes.Report();
                EXPECT_TRUE(Finished(boxes)) << boxes.Report();
                const auto moves = Moves();
                std::vector<std::string> commands;
                for (const auto& m : moves)
                    commands.push_back(m.command + (m.rapid ? " rapide" : ""));
                SCOPED_TRACE(::testing::PrintToString(commands));
                const double top = below;   // in the part's coordinates
                const double tolerance = family == Family::Framed ? 0.02 : 0.1;
                bool cutWithTool2 = false;
                // The Z of an X/Y-only command is the one the moves before it left.
                for (const auto& t : emulator_motion::TrackAxes(moves)) {
                    const auto& m = *t.move;
                    if (m.end.count('Z'))
                        EXPECT_LE(PartZ(m.end.at('Z')), top + tolerance) << "above the top of the travel: " << m.command;
                    if (m.rapid && t.MovesXy(Tolerance()) && t.Knows('Z'))
                        EXPECT_GE(PartZ(t.from.at('Z')), -0.01) << "a rapid across the stock: " << m.command;
                    if (!m.rapid && m.end.count('X') && Near(m.end.at('X'), Units(0, 70)))
                        cutWithTool2 = true;
                }
                if (change) {
                    EXPECT_TRUE(cutWithTool2) << "tool 2 never cut";
                }
                End();
            }
        }
    }
}

// ---- The X/Y moves the run makes by itself, over a stock close under the top of the Z travel ----

enum class OwnMove { EndOfRun, StopAfterPause, ChangeByHand, DashboardSensorApproach };

// The part X and Y of every point LowRisingCuts names (with its second tool).
std::vector<std::pair<double, double>> LowRisingCutsPoints()
{
    std::vector<std::pair<double, double>> points = {{10, 10}, {50, 30}, {70, 30}};
    for (int i = 0; i < 20; ++i)
        points.emplace_back(i % 2 == 0 ? 30.0 : 10.0, 10.0 + 0.25 * i);
    return points;
}

// The stock top (the part's Z 0) 1.5 and 2.5 mm under the top of the Z travel, where the
// machine's Z parking and change height (2 mm under that top) lie under the crossing height (the
// stock top plus 5 mm, held to the top of the travel), and in the control row 13 mm under it,
// where they lie above. At the end of the run, at "Arret d'usinage" after "Suspendre", at a change
// by hand and at the dashboard's "Approche du capteur" during a pause, every X/Y move that goes
// anywhere but to one of the program's own points (a parking, the change place, the sensor) is
// made with the tool at or above the crossing height, and no move across from or to such a place
// goes under the stock top. The Z an X/Y-only command moved at is the one the moves before it left.
TEST_F(EmulatedRun, XyMovesOfTheRunsOwnCrossAboveTheStock)
{
    const struct Case {
        const char* name;
        OwnMove what;
    } cases[] = {
        {"fin de l'usinage", OwnMove::EndOfRun},
        {"arrêt d'usinage après suspendre", OwnMove::StopAfterPause},
        {"changement d'outil manuel", OwnMove::ChangeByHand},
        {"approche du capteur au tableau de bord", OwnMove::DashboardSensorApproach},
    };
    for (Family family : {Family::Framed, Family::Isel}) {
        for (const Case& c : cases) {
            for (double below : {1.5, 2.5, 13.0}) {
                SCOPED_TRACE(std::string(Name(family)) + ", " + c.name + ", brut à " + std::to_string(below) +
                             " mm sous le haut de la course Z");
                ASSERT_NO_FATAL_FAILURE(Begin(family));
                PartZeroUnderTheTop(below);
                const bool change = c.what == OwnMove::ChangeByHand;
                // The program's own heights (Z 1 at most) under the top of the travel.
                const auto program = LowRisingCuts(false, change, 1);
                if (change) {
                    ASSERT_NE(LiveButton(IDC_LOAD), nullptr);
                    ASSERT_TRUE(testing::LoadThroughTheButton(*app_, testing::WriteProgram(dir_, program).string(),
                                                              [](ui::testing::Script& load) { load.OnMessageBox(); }));
                } else {
                    testing::LoadProgram(dir_, program);
                }
                switch (c.what) {
                case OwnMove::EndOfRun:
                case OwnMove::ChangeByHand: {
                    ui::testing::Script boxes;
                    testing::AnswerTheHomingQuestionIfDue(boxes);
                    if (change)
                        ChangeToolByHand(boxes, 2, 18000);
                    boxes.OnMessageBox();   // the end of the run
                    ASSERT_TRUE(OpenRun());
                    EXPECT_TRUE(boxes.Done()) << boxes.Report();
                    EXPECT_TRUE(Finished(boxes)) << boxes.Report();
                    break;
                }
                case OwnMove::StopAfterPause: {
                    ASSERT_NO_FATAL_FAILURE(RunUntilSuspendedAt(Units(10, 12.25, -1)));
                    QAbstractButton* stop = LiveButton(IDC_STOP_RUN);
                    ASSERT_NE(stop, nullptr);
                    ui::testing::Script boxes;
                    stop->click();
                    testing::Pump(200);
                    EXPECT_TRUE(boxes.Messages().empty()) << boxes.Report();
                    break;
                }
                case OwnMove::DashboardSensorApproach: {
                    ASSERT_NO_FATAL_FAILURE(RunUntilSuspendedAt(Units(10, 12.25, -1)));
                    QAbstractButton* machine = LiveButton(IDC_MACHINE);
                    ASSERT_NE(machine, nullptr);
                    const size_t before = Moves().size();
                    ui::testing::Script dashboard;
                    dashboard.OnDialog(IDD_DASHBOARD).Click(IDC_SENSOR_APPROACH).Press(ui::IDOK);
                    dashboard.OnMessageBox().Expect("Approche du capteur ?").Answer(ui::IDOK);
                    machine->click();
                    EXPECT_TRUE(dashboard.Done()) << dashboard.Report();
                    for (const auto& m : dashboard.Messages())
                        EXPECT_EQ(m.text.find("Erreur"), std::string::npos) << m.text;
                    EXPECT_GT(Moves().size(), before) << "the sensor was never approached";
                    break;
                }
                }
                const auto moves = Moves();
                std::vector<std::string> commands;
                for (const auto& m : moves)
                    commands.push_back(m.command + (m.rapid ? " rapide" : ""));
                SCOPED_TRACE(::testing::PrintToString(commands));
                std::vector<Point> points;
                for (const auto& [x, y] : LowRisingCutsPoints())
                    points.push_back(Units(x, y, 0));
                const auto programPoint = [&](const std::map<char, double>& at) {
                    return std::any_of(points.begin(), points.end(), [&](const Point& p) {
                        return Near(at.at('X'), p.x) && Near(at.at('Y'), p.y);
                    });
                };
                const auto partZ = [this](double units) { return PartZ(units); };
                const double slack = family == Family::Framed ? 0.02 : 0.1;
                const auto knowsXy = [](const emulator_motion::TrackedMove& t) { return t.Knows('X') && t.Knows('Y'); };
                // Checked from the run's first approach on (the homing before it moves off its
                // switches where it stands); tracked from the whole record.
                size_t first = 0;
                for (const auto& t : emulator_motion::TrackAxes(moves))
                    if (knowsXy(t) && programPoint(t.end)) {
                        first = t.index;
                        break;
                    }
                const auto tracked = emulator_motion::TrackAxes(moves, first);
                // To a place of the run's own: at the crossing height.
                const double crossing = std::min(5.0, below);
                const auto toOwnPlace = emulator_motion::XyMovesUnder(
                    tracked, crossing, slack, Tolerance(), partZ,
                    [&](const emulator_motion::TrackedMove& t) { return knowsXy(t) && !programPoint(t.end); });
                EXPECT_TRUE(toOwnPlace.empty()) << ::testing::PrintToString(toOwnPlace);
                // From or to such a place: never under the stock top.
                const auto acrossTheStock = emulator_motion::XyMovesUnder(
                    tracked, 0.0, slack, Tolerance(), partZ, [&](const emulator_motion::TrackedMove& t) {
                        return knowsXy(t) && !(programPoint(t.from) && programPoint(t.end));
                    });
                EXPECT_TRUE(acrossTheStock.empty()) << ::testing::PrintToString(acrossTheStock);
                bool parkedOrApproached = false;
                for (const auto& t : tracked)
                    if (knowsXy(t) && t.MovesXy(Tolerance()) && !programPoint(t.end))
                        parkedOrApproached = true;
                EXPECT_TRUE(parkedOrApproached) << "no move of the run's own was made";
                End();
            }
        }
    }
}

// The Z origin raised during a pause until the stock top lies 0.5 mm under the top of the Z
// travel: no height is left to cross the stock at, so the dashboard's "Approche du capteur" is
// refused before anything moves, naming the stock top and the top of the travel (error 205).
// The run and the resume are refused the same way (StockTopAboveTheZTravelIsRefusedBeforeAnyMotion).
TEST_F(EmulatedRun, SensorApproachWithNoHeightOverTheStockIsRefused)
{
    for (Family family : {Family::Framed, Family::Isel}) {
        SCOPED_TRACE(Name(family));
        ASSERT_NO_FATAL_FAILURE(Begin(family));
        PartZeroUnderTheTop(2.5);
        testing::LoadProgram(dir_, LowRisingCuts(false, false, 1));
        ASSERT_NO_FATAL_FAILURE(RunUntilSuspendedAt(Units(10, 12.25, -1)));
        ASSERT_NO_FATAL_FAILURE(testing::ShiftTheOriginOnTheDashboard(*app_, 2, 2));
        QAbstractButton* machine = LiveButton(IDC_MACHINE);
        ASSERT_NE(machine, nullptr);
        const size_t before = Moves().size();
        ui::testing::Script dashboard;
        size_t atRefusal = 0;
        dashboard.OnDialog(IDD_DASHBOARD).Click(IDC_SENSOR_APPROACH).Look([&](QWidget*) { atRefusal = Moves().size(); })
            .Press(ui::IDOK);
        dashboard.OnMessageBox().Expect("Approche du capteur ?").Answer(ui::IDOK);
        dashboard.OnMessageBox();   // the refusal
        machine->click();
        EXPECT_TRUE(dashboard.Done()) << dashboard.Report();
        ASSERT_GE(dashboard.Messages().size(), 2u) << dashboard.Report();
        const std::string& text = dashboard.Messages()[1].text;
        EXPECT_EQ(text.rfind("Erreur N° 205 : ", 0), 0u) << text;
        EXPECT_NE(text.find("\nApproche du capteur refusée : le dessus du brut (Z 0 mm) ne laisse pas 1 mm sous le haut "
                            "de la course Z de la machine (Z 0.5 mm)"),
                  std::string::npos)
            << text;
        EXPECT_EQ(atRefusal, before) << "the machine moved";
        End();
    }
}

// ---- A stock whose top lies above the top of the Z travel ----

// The cuts of LowRisingCuts on a stock whose top is the part's Z 5: every height the program
// names (Z 2 at most) lies under the stock top.
std::vector<uint8_t> CutsUnderAHighStockTop()
{
    control::PcbWriter w;
    control::PcbStockDef stock;
    stock.sizeX = 60, stock.sizeY = 40, stock.sizeZ = 10, stock.originZ = -5;
    w.StockDefinition(stock);
    w.Feed(900);
    w.Rapid(control::PcbPointRecord::Xyz(10, 10, 2));
    w.Linear(control::PcbPointRecord::OnlyZ(-1));
    w.Feed(3000);
    for (int i = 0; i < 20; ++i)
        w.Linear(control::PcbPointRecord::Xy(i % 2 == 0 ? 30.0f : 10.0f, 10.0f + 0.25f * float(i)));
    w.Rapid(control::PcbPointRecord::OnlyZ(2));
    w.End();
    return w.TakeBytes();
}

// The tool crosses over the stock at a height held under the top of the Z travel: with the stock
// top above that top, or less than 1 mm under it, there is no height left to cross at without a
// rapid on the stock's surface, so the run is refused before anything moves, naming the stock top
// and the clearance it needs (error 205), whether the stock top lies there at the start or is put
// there by a Z origin raised during a pause (the resume refused, the run still suspended, and cut
// to its end once the origin is put back). The program's own heights all lie within the travel.
// The control row starts with the stock top 3 mm under the top.
TEST_F(EmulatedRun, StockTopAboveTheZTravelIsRefusedBeforeAnyMotion)
{
    enum class When { AtTheStart, AtTheResume, Within };
    const struct Case {
        const char* name;
        When when;
        double zeroUnderTheTop;   // where the part's Z 0 lies at the start
        const char* refused;      // what the refusal says; null: the run goes on
    } cases[] = {
        {"au lancement", When::AtTheStart, 3,
         "\nLe dessus du brut (Z 5 mm) ne laisse pas 1 mm sous le haut de la course Z de la machine : "},
        {"au lancement, brut à 0,5 mm sous le haut", When::AtTheStart, 5.5,
         "\nLe dessus du brut (Z 5 mm) ne laisse pas 1 mm sous le haut de la course Z de la machine : "},
        {"à la reprise, origine Z relevée", When::AtTheResume, 11,
         "\nReprise refusée : le dessus du brut (Z 5 mm) ne laisse pas 1 mm sous le haut de la course Z de la machine "
         "avec l'origine pièce en vigueur."},
        {"dans les courses", When::Within, 8, nullptr},
    };
    constexpr double kRaise = 7;   // the Z origin raised during the pause
    for (Family family : {Family::Framed, Family::Isel}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(Name(family)) + ", " + c.name);
            ASSERT_NO_FATAL_FAILURE(Begin(family));
            PartZeroUnderTheTop(c.zeroUnderTheTop);
            testing::LoadProgram(dir_, CutsUnderAHighStockTop());
            if (c.when == When::AtTheResume) {
                ASSERT_NO_FATAL_FAILURE(RunUntilSuspendedAt(Units(10, 12.25, -1)));
                ASSERT_NO_FATAL_FAILURE(testing::ShiftTheOriginOnTheDashboard(*app_, 2, kRaise));
            }
            if (c.refused != nullptr) {
                const size_t before = Moves().size();
                ui::testing::Script refused;
                refused.OnMessageBox();
                ASSERT_TRUE(OpenRun());
                EXPECT_TRUE(refused.Done()) << refused.Report();
                ASSERT_EQ(refused.Messages().size(), 1u) << refused.Report();
                const std::string& text = refused.Messages()[0].text;
                EXPECT_EQ(text.rfind("Erreur N° 205 : ", 0), 0u) << text;
                EXPECT_NE(text.find(c.refused), std::string::npos) << text;
                EXPECT_EQ(Moves().size(), before) << "the machine moved";
                EXPECT_FALSE(CurrentRun().quitAfterRun);
                if (c.when == When::AtTheStart) {
                    End();
                    continue;
                }
                ASSERT_NE(RunWindow().Machining(), nullptr);
                EXPECT_TRUE(RunWindow().Machining()->Paused());
                ASSERT_NO_FATAL_FAILURE(testing::ShiftTheOriginOnTheDashboard(*app_, 2, -kRaise));
            }
            ui::testing::Script again;
            if (c.when == When::Within)
                testing::AnswerTheHomingQuestionIfDue(again);
            again.OnMessageBox();   // the end of the run
            ASSERT_TRUE(OpenRun());
            EXPECT_TRUE(again.Done()) << again.Report();
            EXPECT_TRUE(Finished(again)) << again.Report();
            End();
        }
    }
}

}  // namespace
}  // namespace rastor
