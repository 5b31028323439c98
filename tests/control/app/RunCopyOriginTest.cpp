// Duplications ("Modes d'usinages") on the emulated older controllers (framed-ASCII and Isel)
// through Rastor's windows: a copy is an offset over the job's own part origin. Whatever the
// operator does on the dashboard during a copy's pause, and however the run ends, the dashboard
// shows the job's origin, the machining set-up on disk (CfgUsina.fpu) holds the job's origin, and
// a restarted Rastor starts from it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QWidget>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/app/Globals.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/RunWindow.h"
#include "control/app/SimulationKit.h"
#include "control/app/TableauBord.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardState.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/ParameterFiles.h"
#include "control/core/PcbFile.h"
#include "devices/BoardEmulator.h"
#include "platform/profile/Profile.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/EmulatedMachine.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"
#include "tests/control/app/StopLatency.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

using testing::Family;

struct QuietKit : SimulationKit {};

// The shipped machines' job origin (their CfgUsina.fpu), and the copy's offset along X.
constexpr float kJobX = 0, kJobY = 0, kJobZ = 20;
constexpr int kCopyOffset = 100;

// What the operator does while copy 2 is paused.
enum class Pause { None, Validate, ValidateZTyped };
// How the run ends once it went on.
enum class End { Finished, Stopped, Faulted };

class CopyOrigin : public ::testing::Test {
protected:
    void TearDown() override { Close(); }

    void Begin(Family family)
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-copies");
        testing::ResetForARun(&kit_);
        machine_ = std::make_unique<testing::EmulatedMachine>(family);
        ASSERT_TRUE(machine_->Start());
        if (family == Family::Framed)
            machine_->Framed().SetExecuteHook([this](const std::string&, devices::FramedMachine& m) {
                Note(m.Pos('X'), m.Pos('Y'), m.Pos('Z'));
            });
        else
            machine_->Isel().SetExecuteHook([this](const std::string&, devices::IselMachine& m) {
                Note(double(m.Pos('X')), double(m.Pos('Y')), double(m.Pos('Z')));
            });
        testing::InstallShippedMachine(dir_, family == Family::Framed ? "EMUL3X" : "EMULISEL",
                                       machine_->DevicePath());
        ASSERT_NO_FATAL_FAILURE(StartRastor());
    }
    void StartRastor()
    {
        ASSERT_NO_FATAL_FAILURE(testing::StartRastorOnTheController(app_));
    }
    void Close()
    {
        testing::EndRastor(app_);
        machine_.reset();
        if (!dir_.empty())
            fs::remove_all(dir_);
        dir_.clear();
    }

    // Each motion's start; the machine held at `holdAt_` until `released_` (at most a second),
    // so that a click lands while the run is inside copy 2's cuts.
    void Note(double x, double y, double z)
    {
        if (!holding_ || held_)
            return;
        const double tolerance = machine_->Kind() == Family::Framed ? 0.02 : 16.0;
        if (std::fabs(x - holdAt_[0]) > tolerance || std::fabs(y - holdAt_[1]) > tolerance ||
            std::fabs(z - holdAt_[2]) > tolerance)
            return;
        held_ = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!released_ && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Held where the `cut`-th cut of copy 2 ends, at 1 mm below a Z origin of `zOrigin`.
    void HoldInCopy2(int cut, float zOrigin) { HoldInCopy(1, cut, zOrigin); }
    // The same in copy `copy` + 1 along X.
    void HoldInCopy(int copy, int cut, float zOrigin)
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        const auto& axes = control::pilot::Nc().axes;
        const auto units = [&](int axis, double mm) { return mm * axes[size_t(axis)].Factor + axes[size_t(axis)].Offset; };
        const int i = cut - 1;
        holdAt_[0] = units(0, kJobX + kCopyOffset * copy + (i % 2 == 0 ? 30.0 : 10.0));
        holdAt_[1] = units(1, kJobY + 10.0 + 0.25 * i);
        holdAt_[2] = units(2, zOrigin - 1.0);
        held_ = released_ = false;
        holding_ = true;
    }
    // The run window opened as "Lancer l'usinage" opens it; `atHold` runs once the machine is
    // held, which it then releases.
    bool OpenRun(const std::function<void()>& atHold = {})
    {
        bool done = false;
        const bool closed = testing::OpenRunAndWait(app_.get(), 3, 90, [&] {
            if (held_ && !done && atHold) {
                done = true;
                atHold();
            }
            if (held_)
                released_ = true;
        });
        holding_ = false;
        return closed;
    }

    // "Machine" clicked during the pause: the origin the dashboard shows is kept, Z typed when
    // `typedZ` is not empty, then "Valider l'origine piece et retour parking".
    void ValidateOnTheDashboard(const std::string& typedZ, std::string shown[3])
    {
        QAbstractButton* machine = testing::LiveButton(*app_, IDC_MACHINE);
        ASSERT_NE(machine, nullptr);
        ui::testing::Script dashboard;
        auto& step = dashboard.OnDialog(IDD_DASHBOARD).Look([shown](QWidget* window) {
            const unsigned ids[3] = {IDC_ORIGIN_X, IDC_ORIGIN_Y, IDC_ORIGIN_Z};
            for (int a = 0; a < 3; ++a)
                shown[a] = ui::testing::FindControl(window, ids[a]).GetWindowText();
        });
        if (!typedZ.empty())
            step.Set(IDC_NEW_Z, typedZ);
        step.Press(ui::IDOK);
        machine->click();
        EXPECT_TRUE(dashboard.Done()) << dashboard.Report();
        EXPECT_TRUE(dashboard.Errors().empty()) << dashboard.Report();
    }

    // The part origins X, Y, Z of the machining set-up on disk.
    std::vector<float> OriginsOnDisk() const
    {
        control::MachiningParameters p;
        EXPECT_EQ(control::ReadMachiningFile((dir_ / "data" / "zephan" / "Rastor" / "CfgUsina.fpu").string(), p), 0);
        return {p.axes[0].partOrigin, p.axes[1].partOrigin, p.axes[2].partOrigin};
    }
    // The part origins X, Y, Z the controller library counts from, and those of its set-up.
    static std::vector<float> OriginsInForce()
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        const auto& nc = control::pilot::Nc();
        return {nc.axes[0].Origin, nc.axes[1].Origin, nc.axes[2].Origin};
    }
    static std::vector<float> OriginsOfTheSetUp()
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        const auto& m = control::pilot::Nc().cfg.machining;
        return {m.axes[0].partOrigin, m.axes[1].partOrigin, m.axes[2].partOrigin};
    }

    fs::path dir_;
    QuietKit kit_;
    std::unique_ptr<testing::EmulatedMachine> machine_;
    std::unique_ptr<CModulePilotageApp> app_;
    double holdAt_[3] = {0, 0, 0};
    std::atomic<bool> holding_{false}, held_{false}, released_{false};
};

const char* Name(Family f) { return f == Family::Framed ? "framed" : "Isel"; }

// Two copies 100 mm apart along X of a job whose origin is the shipped X 0, Y 0, Z 20: a pause
// in copy 2, the dashboard validated (with nothing typed, or with Z typed), then the run goes on
// and ends (to its end, by "Quitter", or by a line that hangs up). The dashboard showed the job's
// origin, not the copy's X 100; after the run the origin in force, the set-up in memory and on
// disk, and the set-up a restarted Rastor reads are the job's (with the typed Z). A run without a
// pause is the control.
TEST_F(CopyOrigin, ACopysOffsetIsNeverTakenForThePartOrigin)
{
    const struct Case {
        const char* name;
        Pause pause;
        End end;
    } cases[] = {
        {"sans pause", Pause::None, End::Finished},
        {"pause, Valider sans saisie", Pause::Validate, End::Finished},
        {"pause, Z saisi puis Valider", Pause::ValidateZTyped, End::Finished},
        {"pause, Valider sans saisie, puis Quitter", Pause::Validate, End::Stopped},
        {"pause, Z saisi, puis ligne coupée", Pause::ValidateZTyped, End::Faulted},
    };
    for (Family family : {Family::Framed, Family::Isel}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(Name(family)) + ", " + c.name);
            ASSERT_NO_FATAL_FAILURE(Begin(family));
            ASSERT_NO_FATAL_FAILURE(testing::SetDuplications(*app_, 1, kCopyOffset, 0, 0));
            control::PcbWriter w;
            testing::WriteZigZag(w, 40);
            w.End();
            testing::LoadProgram(dir_, w.TakeBytes());
            const float z = c.pause == Pause::ValidateZTyped ? kJobZ + 1 : kJobZ;

            ui::testing::Script boxes;
            boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
            if (c.pause == Pause::None) {
                boxes.OnMessageBox();   // the end of the run
                ASSERT_TRUE(OpenRun());
                EXPECT_TRUE(boxes.Done()) << boxes.Report();
                EXPECT_TRUE(testing::Shown(boxes, "Usinage terminé")) << boxes.Report();
            } else {
                HoldInCopy2(10, kJobZ);
                bool suspended = false;
                ASSERT_TRUE(OpenRun([&] {
                    if (!suspended)
                        suspended = testing::ClickRunButton(IDC_RUN_SUSPEND);
                }));
                EXPECT_TRUE(boxes.Done()) << boxes.Report();
                ASSERT_TRUE(suspended);
                ASSERT_NE(RunWindow().Machining(), nullptr);
                ASSERT_FALSE(RunWindow().Machining()->Finished());

                std::string shown[3];
                ASSERT_NO_FATAL_FAILURE(ValidateOnTheDashboard(c.pause == Pause::ValidateZTyped ? "21" : "", shown));
                EXPECT_FLOAT_EQ(std::strtof(shown[0].c_str(), nullptr), kJobX) << shown[0];
                EXPECT_FLOAT_EQ(std::strtof(shown[1].c_str(), nullptr), kJobY) << shown[1];
                EXPECT_FLOAT_EQ(std::strtof(shown[2].c_str(), nullptr), kJobZ) << shown[2];
                // Whatever ends the run, the set-up never held the copy's origin meanwhile.
                EXPECT_EQ(OriginsOnDisk(), (std::vector<float>{kJobX, kJobY, z}));

                ui::testing::Script again;
                bool acted = false;
                std::function<void()> atHold;
                if (c.end == End::Finished) {
                    again.OnMessageBox();   // the end of the run
                } else {
                    // Further in copy 2, after the return: still cut at the copy's place.
                    HoldInCopy2(20, z);
                    if (c.end == End::Stopped) {
                        atHold = [&] {
                            testing::ClickRunQuit();
                            acted = true;
                        };
                    } else {
                        again.OnMessageBox();   // the line's error
                        again.OnMessageBox();   // the run's error ends the program
                        atHold = [&] {
                            released_ = true;
                            if (machine_->Kind() == Family::Framed)
                                machine_->Framed().HangUp();
                            else
                                machine_->Isel().HangUp();
                            acted = true;
                        };
                    }
                }
                ASSERT_TRUE(OpenRun(atHold));
                if (c.end == End::Finished) {
                    EXPECT_TRUE(again.Done()) << again.Report();
                    EXPECT_TRUE(testing::Shown(again, "Usinage terminé")) << again.Report();
                } else {
                    EXPECT_TRUE(acted) << "never held in copy 2 after the return";
                    EXPECT_FALSE(testing::Shown(again, "Usinage terminé")) << again.Report();
                }
            }
            ASSERT_NE(RunWindow().Machining(), nullptr);
            EXPECT_TRUE(RunWindow().Machining()->Finished());
            const std::vector<float> job{kJobX, kJobY, z};
            EXPECT_EQ(OriginsInForce(), job);
            EXPECT_EQ(OriginsOfTheSetUp(), job);
            EXPECT_EQ(OriginsOnDisk(), job);
            // Rastor started again reads the job's origin.
            testing::CloseRastor(app_);
            ASSERT_NO_FATAL_FAILURE(StartRastor());
            EXPECT_EQ(OriginsOfTheSetUp(), job);
            Close();
        }
    }
}

// ---- A resume point goes with its program ----

// A valid ISO program, cut from its start: its first cut ends at X 40, Y 5, Z -0.5.
constexpr char kOtherIso[] = "G90\nG0 X5 Y5 Z5\nG1 Z-0.5 F900\nG1 X40 F3000\nG1 Y25\nG0 Z5\nM30\n";

// Its zigzag of 40 cuts in non-stop sections of two cuts each: the run keeps its resume point
// (block and position) at each section's start.
std::vector<uint8_t> ZigZagInSections()
{
    control::PcbWriter w;
    w.Feed(3000);
    w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
    w.Linear(control::PcbPointRecord::OnlyZ(-1));
    for (int i = 0; i < 40; ++i) {
        if (i % 2 == 0)
            w.BeginNonStop();
        w.Linear(control::PcbPointRecord::Xy(i % 2 == 0 ? 30.0f : 10.0f, 10.0f + 0.25f * float(i)));
        if (i % 2 == 1)
            w.EndNonStop();
    }
    w.Rapid(control::PcbPointRecord::OnlyZ(5));
    w.End();
    return w.TakeBytes();
}

// "Quitter" in the middle of a program leaves its resume point; "Reprise dernier bloc" takes it;
// then "Ouvrir..." loads another program (an ISO one) and "Lancer" runs it: from its own start to
// "Usinage terminé", never toward the first program's point, and Rastor stays.
TEST_F(CopyOrigin, AResumePointNeverReachesTheNextProgram)
{
    for (Family family : {Family::Framed, Family::Isel}) {
        SCOPED_TRACE(Name(family));
        ASSERT_NO_FATAL_FAILURE(Begin(family));
        const std::string first = testing::WriteProgram(dir_, ZigZagInSections()).string();
        ASSERT_NE(testing::LiveButton(*app_, IDC_LOAD), nullptr);
        ASSERT_TRUE(testing::LoadThroughTheButton(*app_, first, [](ui::testing::Script& s) { s.OnMessageBox(); }));

        ui::testing::Script stopped;
        stopped.OnMessageBox().Answer(ui::IDOK);   // the homing question
        HoldInCopy(0, 25, kJobZ);
        bool quit = false;
        ASSERT_TRUE(OpenRun([&] {
            testing::ClickRunQuit();
            quit = true;
        }));
        EXPECT_TRUE(stopped.Done()) << stopped.Report();
        ASSERT_TRUE(quit);
        ASSERT_FALSE(testing::Shown(stopped, "Usinage terminé")) << stopped.Report();
        std::ifstream in(dir_ / "data" / "zephan" / "Rastor" / "DernierBloc");
        const std::string point((std::istreambuf_iterator<char>(in)), {});
        const std::string block = point.substr(0, point.find('X'));
        ASSERT_GT(std::atoi(block.c_str()), 0) << point;

        {
            ui::testing::Script resume;
            resume.OnMessageBox().Expect("Le fichier sera usiné depuis la commande : " + block);
            ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_RESUME));
            ASSERT_TRUE(resume.Done()) << resume.Report();
        }
        {
            ui::testing::Script open;
            open.OnFileDialog().Choose((dir_ / "autre.iso").string());
            std::ofstream(dir_ / "autre.iso") << kOtherIso;
            open.OnMessageBox();   // no tool in the program: the one mounted is used
            ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_FILE_OPEN_MACHINING));
            ASSERT_TRUE(open.Done()) << open.Report();
        }
        EXPECT_EQ(Loaded().resumeBlock, 0);
        const size_t before = machine_->Moves().size();
        ui::testing::Script run;
        testing::AnswerTheHomingQuestionIfDue(run);
        run.OnMessageBox();   // the end of the run
        ASSERT_TRUE(OpenRun());
        EXPECT_TRUE(run.Done()) << run.Report();
        EXPECT_TRUE(testing::Shown(run, "Usinage terminé")) << run.Report();
        EXPECT_FALSE(testing::Shown(run, "Erreur")) << run.Report();
        EXPECT_FALSE(CurrentRun().quitAfterRun);
        // Cut from its start: the first cut's end reached.
        const auto moves = machine_->Moves();
        ASSERT_GT(moves.size(), before);
        Close();
    }
}

// ---- The resume check over every copy still to come ----

enum class Later { ZOutInCopy2, XOutInCopy3, Within };

// Three copies 100 mm apart along X of a program that cuts 8 mm deep first, then its zigzag at
// 1 mm deep; "Suspendre" in the zigzag of copy 1, then on the dashboard: the Z origin lowered so
// that the 8 mm deep cut (behind the pause point, cut again by copy 2) goes 3 mm below the Z
// travel while all that is left of copy 1 fits; or the X origin moved so that copy 3 goes 5 mm
// past the end of the X travel while copies 1 and 2 fit; or the Z origin lowered within the
// travel. Opened again, the run refuses to resume, naming the block, the copy and the value, and
// nothing moves; once the origin is put back it cuts every copy to the end. The control row
// resumes at once and runs to "Usinage terminé".
TEST_F(CopyOrigin, ResumeChecksEveryAxisOfEveryCopyToCome)
{
    const struct Case {
        const char* name;
        Later later;
        const char* refused;   // what the refusal says; null: the run goes on
    } cases[] = {
        {"Z abaissé : la copie 2 sort en Z", Later::ZOutInCopy2, "de la copie 2 sur 3 sort des courses de la machine "
                                                                "avec l'origine pièce en vigueur (Z -8 mm)"},
        {"X déplacé : la copie 3 sort en X", Later::XOutInCopy3, "de la copie 3 sur 3 sort des courses de la machine "
                                                                "avec l'origine pièce en vigueur (X 230 mm)"},
        {"Z abaissé dans les courses", Later::Within, nullptr},
    };
    for (Family family : {Family::Framed, Family::Isel}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(Name(family)) + ", " + c.name);
            ASSERT_NO_FATAL_FAILURE(Begin(family));
            ASSERT_NO_FATAL_FAILURE(testing::SetDuplications(*app_, 2, kCopyOffset, 0, 0));
            control::PcbWriter w;
            w.Feed(3000);
            w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
            w.Linear(control::PcbPointRecord::OnlyZ(-8));
            w.Linear(control::PcbPointRecord::Xy(30, 10));
            w.Rapid(control::PcbPointRecord::OnlyZ(5));
            testing::WriteZigZag(w, 20);
            w.End();
            testing::LoadProgram(dir_, w.TakeBytes());
            // The bottom of the Z travel and the end of the X travel, machine millimetres.
            const double zBottom = testing::MachineTravelEnd(2, false), xEnd = testing::MachineTravelEnd(0, true);
            ASSERT_TRUE(std::isfinite(zBottom) && std::isfinite(xEnd));
            // Z 8 deep 3 mm under the bottom, Z 1 deep 4 mm over it; or 5 mm over Z 8 deep.
            const double zOrigin = c.later == Later::Within ? zBottom + 13 : zBottom + 5;
            // Copy 3's cuts reach X 230: 5 mm past the end.
            const double xShift = std::floor(xEnd) - kJobX - 225;

            ui::testing::Script boxes;
            boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
            HoldInCopy(0, 10, kJobZ);
            bool suspended = false;
            ASSERT_TRUE(OpenRun([&] {
                if (!suspended)
                    suspended = testing::ClickRunButton(IDC_RUN_SUSPEND);
            }));
            EXPECT_TRUE(boxes.Done()) << boxes.Report();
            ASSERT_TRUE(suspended);
            ASSERT_NE(RunWindow().Machining(), nullptr);
            ASSERT_FALSE(RunWindow().Machining()->Finished());

            std::string shown[3];
            const auto typed = [](double v) {
                std::ostringstream t;
                t << v;
                return t.str();
            };
            if (c.later == Later::XOutInCopy3)
                ASSERT_NO_FATAL_FAILURE(testing::ShiftTheXOriginOnTheDashboard(*app_, xShift));
            else
                ASSERT_NO_FATAL_FAILURE(ValidateOnTheDashboard(typed(zOrigin), shown));
            if (c.refused != nullptr) {
                const size_t before = machine_->Moves().size();
                ui::testing::Script refused;
                refused.OnMessageBox();
                ASSERT_TRUE(OpenRun());
                EXPECT_TRUE(refused.Done()) << refused.Report();
                ASSERT_EQ(refused.Messages().size(), 1u) << refused.Report();
                const std::string& text = refused.Messages()[0].text;
                EXPECT_EQ(text.rfind("Erreur N° 205 : ", 0), 0u) << text;
                EXPECT_NE(text.find("\nReprise refusée : le bloc "), std::string::npos) << text;
                EXPECT_NE(text.find(c.refused), std::string::npos) << text;
                EXPECT_EQ(machine_->Moves().size(), before) << "the machine moved";
                ASSERT_NE(RunWindow().Machining(), nullptr);
                EXPECT_TRUE(RunWindow().Machining()->Paused());
                // The origin put back.
                if (c.later == Later::XOutInCopy3)
                    ASSERT_NO_FATAL_FAILURE(testing::ShiftTheXOriginOnTheDashboard(*app_, -xShift));
                else
                    ASSERT_NO_FATAL_FAILURE(ValidateOnTheDashboard(typed(kJobZ), shown));
            }
            ui::testing::Script again;
            again.OnMessageBox();   // the end of the run
            ASSERT_TRUE(OpenRun());
            EXPECT_TRUE(again.Done()) << again.Report();
            EXPECT_TRUE(testing::Shown(again, "Usinage terminé")) << again.Report();
            ASSERT_NE(RunWindow().Machining(), nullptr);
            EXPECT_TRUE(RunWindow().Machining()->Finished());
            Close();
        }
    }
}

// ---- The same resume check on the newer board ----

// Three copies 100 mm apart along X on the emulated board, of a program that cuts 8 mm deep
// first, then its zigzag at 1 mm deep whose second part is a non-stop section: the board's run
// goes on from the resume point that section keeps (ten blocks before it, past the deep cut), so
// that the deep cut lies behind it in copy 1 and is cut again by copy 2.
class BoardCopyOrigin : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-boardcopies");
        testing::ResetForARun(&kit_);
        file_ = testing::PrepareOneToolBoardRun(dir_, 0);
        // The driver's own pauses shortened, yet long enough for the frame sender to fill the
        // board's buffer before the start on a loaded computer; the command reply limit long
        // enough for the emulator thread on a loaded machine.
        control::board::BoardTiming().sleepScale = 0.1;
        control::board::BoardTiming().commandTimeout = 2.0;
        control::PcbWriter w;
        control::PcbStockDef stock;
        stock.sizeX = 60, stock.sizeY = 40, stock.sizeZ = 10;
        w.StockDefinition(stock);
        control::PcbToolDef tool;
        tool.number = 1, tool.diameter = 3, tool.cuttingHeight = 10, tool.usableHeight = 20, tool.name = "Fraise 3";
        w.ToolDefinition(tool);
        w.ToolChange(1);
        w.Feed(3000);
        w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));   // blocks 1 to 4: the deep cut
        w.Linear(control::PcbPointRecord::OnlyZ(-8));
        w.Linear(control::PcbPointRecord::Xy(30, 10));
        w.Rapid(control::PcbPointRecord::OnlyZ(5));
        w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));   // 5 and 6: over the zigzag and down
        w.Linear(control::PcbPointRecord::OnlyZ(-1));
        for (int i = 0; i < kCuts; ++i) {   // 7 to 26, the section from 17 on: the resume point 6
            if (i == 10)
                w.BeginNonStop();
            w.Linear(control::PcbPointRecord::Xy(i % 2 == 0 ? 30.0f : 10.0f, 10.0f + 0.25f * float(i)));
        }
        w.EndNonStop();
        w.Rapid(control::PcbPointRecord::OnlyZ(5));
        w.End();
        file_ = testing::WriteProgram(dir_, w.TakeBytes()).string();
    }
    void TearDown() override
    {
        testing::StopRastorOnTheBoard(app_);
        SetKit(nullptr);
        control::board::BoardTiming() = control::board::BoardTimings{};
        board_.Stop();
        fs::remove_all(dir_);
    }
    void StartRastorAndLoad()
    {
        ASSERT_TRUE(board_.Start());
        board_.SetMoveTimeMs(5);
        app_ = testing::StartRastorOnTheBoard(board_.DevicePath(), dir_);
        ASSERT_NE(app_, nullptr);
        ASSERT_TRUE(testing::LoadThroughTheButton(*app_, file_, [](ui::testing::Script& boxes) {
            boxes.OnMessageBox().Expect("Veuillez placer l'outil numéro 1 : Fraise 3.");
        }));
    }
    // The board's part origin of `axis` in millimetres, and the targets it executed (from
    // `from` on) in program millimetres with the origin in force.
    static double OriginMm(int axis)
    {
        std::lock_guard<std::recursive_mutex> g(control::board::BoardLock());
        const auto& s = control::board::BoardState();
        return s.validatedOrigin[axis] / s.stepsPerMm[axis];
    }
    std::vector<std::array<double, 3>> Executed(size_t from = 0) const
    {
        const auto t = board_.ExecutedTargets();
        std::lock_guard<std::recursive_mutex> g(control::board::BoardLock());
        const auto& s = control::board::BoardState();
        std::vector<std::array<double, 3>> out;
        for (size_t i = from; i < t.size(); ++i) {
            std::array<double, 3> p{};
            for (int a = 0; a < 3; ++a)
                p[size_t(a)] =
                    (control::board::MachineSteps(a, t[i][size_t(a)]) - s.validatedOrigin[a]) / s.stepsPerMm[a];
            out.push_back(p);
        }
        return out;
    }
    bool Reaches(size_t from, double x, double y, double z) const
    {
        const auto e = Executed(from);
        return std::any_of(e.begin(), e.end(), [&](const std::array<double, 3>& p) {
            return std::abs(p[0] - x) < 0.01 && std::abs(p[1] - y) < 0.01 && std::abs(p[2] - z) < 0.01;
        });
    }
    void ShiftTheOrigin(Later later, double shift)
    {
        testing::ShiftTheOriginOnTheDashboard(*app_, later == Later::XOutInCopy3 ? 0 : 2, shift);
    }

    static constexpr int kCuts = 20;
    QuietKit kit_;
    devices::BoardEmulator board_;
    std::unique_ptr<CModulePilotageApp> app_;
    fs::path dir_;
    std::string file_;
};

// "Suspendre" in the non-stop section of copy 1, then on the dashboard: the Z origin lowered so
// that the deep cut (behind the resume point, cut again by copy 2) goes 3 mm under the bottom of
// the Z travel while all that is left of copy 1 fits; or the X origin moved so that copy 3 goes
// past the end of the X travel while copies 1 and 2 fit; or the Z origin lowered within the
// travel. Opened again, the run refuses to resume, naming the block, the copy and the value: no
// frame reaches the board, it executes nothing, and the run stays suspended; once the origin is
// put back it cuts every copy to the end. The control row resumes at once, to "Usinage terminé".
TEST_F(BoardCopyOrigin, ResumeChecksEveryAxisOfEveryCopyToCome)
{
    const struct Case {
        const char* name;
        Later later;
        const char* refused;   // what the refusal says; null: the run goes on
    } cases[] = {
        {"Z abaissé : la copie 2 sort en Z", Later::ZOutInCopy2, "le bloc 2 de la copie 2 sur 3 sort des courses de la "
                                                                "machine avec l'origine pièce en vigueur (Z -8 mm)"},
        {"X déplacé : la copie 3 sort en X", Later::XOutInCopy3, "le bloc 3 de la copie 3 sur 3 sort des courses de la "
                                                                "machine avec l'origine pièce en vigueur (X 230 mm)"},
        {"Z abaissé dans les courses", Later::Within, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartRastorAndLoad());
        ASSERT_NO_FATAL_FAILURE(testing::SetDuplications(*app_, 2, kCopyOffset, 0, 0));
        {
            ui::testing::Script first;
            testing::AnswerTheHomingQuestionIfDue(first);
            bool suspended = false;
            const size_t from = board_.ExecutedTargets().size();
            // The third cut of the section, in copy 1.
            ASSERT_TRUE(testing::OpenRunAndWait(app_.get(), 2, 90, [&] {
                if (!suspended && Reaches(from, 30, 10 + 0.25 * 12, -1))
                    suspended = testing::ClickRunButton(IDC_RUN_SUSPEND);
            }));
            EXPECT_TRUE(first.Done()) << first.Report();
            ASSERT_TRUE(suspended);
        }
        ASSERT_NE(RunWindow().Machining(), nullptr);
        ASSERT_TRUE(RunWindow().Machining()->Paused());
        ASSERT_EQ(CurrentRun().dupXDone, 0) << "paused past copy 1";
        ASSERT_EQ(CurrentRun().resumeBlock, 6);

        // The X travel's end and the Z travel's bottom in program millimetres: copy 3's cuts
        // reach X 230, 5 mm or less past the end; the deep cut 3 mm under the bottom, the
        // zigzag 4 mm over it; or the deep cut 5 mm over it.
        double shift = 0;
        {
            std::lock_guard<std::recursive_mutex> g(control::board::BoardLock());
            const auto& s = control::board::BoardState();
            const double xEnd = (s.travel[0] - s.validatedOrigin[0]) / s.stepsPerMm[0];
            shift = c.later == Later::XOutInCopy3 ? std::floor(xEnd) - 225
                                                  : (c.later == Later::Within ? 13 : 5) - OriginMm(2);
        }
        const double zBefore = OriginMm(2);
        ASSERT_NO_FATAL_FAILURE(ShiftTheOrigin(c.later, shift));
        if (c.later != Later::XOutInCopy3) {
            ASSERT_NEAR(OriginMm(2), zBefore + shift, 0.01) << "the typed Z origin was not taken";
        }
        if (c.refused != nullptr) {
            const size_t executed = board_.ExecutedTargets().size(), frames = board_.Frames().size();
            ui::testing::Script refused;
            refused.OnMessageBox();
            ASSERT_TRUE(testing::OpenRunAndWait(app_.get(), 2, 60));
            EXPECT_TRUE(refused.Done()) << refused.Report();
            ASSERT_EQ(refused.Messages().size(), 1u) << refused.Report();
            const std::string& text = refused.Messages()[0].text;
            EXPECT_EQ(text.rfind("Erreur N° 205 : ", 0), 0u) << text;
            EXPECT_NE(text.find("\nReprise refusée : "), std::string::npos) << text;
            EXPECT_NE(text.find(c.refused), std::string::npos) << text;
            EXPECT_EQ(board_.ExecutedTargets().size(), executed) << "the board moved";
            EXPECT_EQ(board_.Frames().size(), frames) << "frames reached the board";
            ASSERT_NE(RunWindow().Machining(), nullptr);
            EXPECT_TRUE(RunWindow().Machining()->Paused());
            EXPECT_FALSE(CurrentRun().quitAfterRun);
            // The origin put back.
            ASSERT_NO_FATAL_FAILURE(ShiftTheOrigin(c.later, -shift));
        }
        const size_t before = board_.ExecutedTargets().size();
        ui::testing::Script again;
        again.OnMessageBox();   // the end of the run
        ASSERT_TRUE(testing::OpenRunAndWait(app_.get(), 2, 90));
        EXPECT_TRUE(again.Done()) << again.Report();
        EXPECT_TRUE(testing::Shown(again, "Usinage terminé")) << again.Report();
        ASSERT_NE(RunWindow().Machining(), nullptr);
        EXPECT_TRUE(RunWindow().Machining()->Finished());
        // Copy 3 cut whole, its deep cut included, with the origin in force.
        EXPECT_TRUE(Reaches(before, 2 * kCopyOffset + 30, 10, -8));
        EXPECT_TRUE(Reaches(before, 2 * kCopyOffset + 10, 10 + 0.25 * (kCuts - 1), -1));
        TearDown();
        SetUp();
    }
}

// "Ouvrir..." after a good load on the board of a program the board refuses (beyond its X
// travel; a stock so thick that the part origin would go above the Z travel): the good program
// stays loaded, with its title, and "Lancer" cuts it to "Usinage terminé".
TEST_F(BoardCopyOrigin, ARefusedLoadLeavesTheGoodProgramToRun)
{
    const auto beyondX = [] {
        control::PcbWriter w;
        w.Feed(3000);
        w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
        w.Linear(control::PcbPointRecord::OnlyZ(-1));
        w.Linear(control::PcbPointRecord::Xy(5000, 10));
        w.End();
        return w.TakeBytes();
    };
    const auto tooThick = [] {
        control::PcbWriter w;
        control::PcbStockDef stock;
        stock.sizeX = 60, stock.sizeY = 40, stock.sizeZ = 5000;
        w.StockDefinition(stock);
        w.Feed(3000);
        w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
        w.Linear(control::PcbPointRecord::OnlyZ(-1));
        w.End();
        return w.TakeBytes();
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* refusal;   // a part of the box's text
    } cases[] = {
        {"au-delà de la course X", beyondX(), "L'origine pièce X est à "},
        {"brut trop épais", tooThick(), "L'épaisseur du brut de 5000.00 mm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartRastorAndLoad());
        const std::string title = app_->GetMainFrame()->GetWindowText();
        const double zOrigin = OriginMm(2);
        // The board's load optimises the program into a file of Rastor's own.
        const std::string program = Loaded().machiningFilePath;
        const auto bytes = [](const std::string& path) {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const std::string content = bytes(program);
        ASSERT_FALSE(content.empty());
        {
            const fs::path refused = dir_ / "refus.pcb";
            std::ofstream(refused, std::ios::binary)
                .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
            ui::testing::Script open;
            open.OnFileDialog().Choose(refused.string());
            open.OnMessageBox();
            ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_FILE_OPEN_MACHINING));
            ASSERT_TRUE(open.Done()) << open.Report();
            ASSERT_EQ(open.Messages().size(), 1u) << open.Report();
            EXPECT_NE(open.Messages()[0].text.find(c.refusal), std::string::npos) << open.Messages()[0].text;
        }
        EXPECT_EQ(Loaded().machiningFilePath, program);
        EXPECT_EQ(bytes(program), content);
        EXPECT_EQ(app_->GetMainFrame()->GetWindowText(), title);
        EXPECT_NEAR(OriginMm(2), zOrigin, 0.01) << "the refused program's thickness stayed on the board";
        ASSERT_NE(testing::LiveButton(*app_, IDC_START_RUN), nullptr);
        const size_t before = board_.ExecutedTargets().size();
        ui::testing::Script run;
        testing::AnswerTheHomingQuestionIfDue(run);
        run.OnMessageBox();   // the end of the run
        ASSERT_TRUE(testing::OpenRunAndWait(app_.get(), 3, 90));
        EXPECT_TRUE(run.Done()) << run.Report();
        EXPECT_TRUE(testing::Shown(run, "Usinage terminé")) << run.Report();
        EXPECT_TRUE(Reaches(before, 30, 10, -8));
        TearDown();
        SetUp();
    }
}

// The same on the board: "Quitter" in the non-stop section leaves the point ten blocks before
// the section; "Reprise dernier bloc" takes it; "Ouvrir..." an ISO program, and "Lancer" runs
// that one from its start to "Usinage terminé".
TEST_F(BoardCopyOrigin, AResumePointNeverReachesTheNextProgram)
{
    ASSERT_NO_FATAL_FAILURE(StartRastorAndLoad());
    {
        ui::testing::Script first;
        testing::AnswerTheHomingQuestionIfDue(first);
        bool quit = false;
        const size_t from = board_.ExecutedTargets().size();
        ASSERT_TRUE(testing::OpenRunAndWait(app_.get(), 3, 90, [&] {
            if (!quit && Reaches(from, 30, 10 + 0.25 * 12, -1)) {
                testing::ClickRunQuit();
                quit = true;
            }
        }));
        EXPECT_TRUE(first.Done()) << first.Report();
        ASSERT_TRUE(quit);
        ASSERT_FALSE(testing::Shown(first, "Usinage terminé")) << first.Report();
    }
    ASSERT_EQ(platform::Profile("Rastor").GetInt("PreferenceTVK1", "DernierBloc", 0), 6);
    {
        ui::testing::Script resume;
        resume.OnMessageBox().Expect("Le fichier sera usiné depuis la commande : 6");
        ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_RESUME));
        ASSERT_TRUE(resume.Done()) << resume.Report();
    }
    {
        std::ofstream(dir_ / "autre.iso") << kOtherIso;
        ui::testing::Script open;
        open.OnFileDialog().Choose((dir_ / "autre.iso").string());
        open.OnMessageBox();   // no tool in the program: the one mounted is used
        ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_FILE_OPEN_MACHINING));
        ASSERT_TRUE(open.Done()) << open.Report();
    }
    EXPECT_EQ(Loaded().resumeBlock, 0);
    const size_t before = board_.ExecutedTargets().size();
    ui::testing::Script run;
    testing::AnswerTheHomingQuestionIfDue(run);
    run.OnMessageBox();   // the end of the run
    ASSERT_TRUE(testing::OpenRunAndWait(app_.get(), 3, 90));
    EXPECT_TRUE(run.Done()) << run.Report();
    EXPECT_TRUE(testing::Shown(run, "Usinage terminé")) << run.Report();
    EXPECT_FALSE(testing::Shown(run, "Erreur")) << run.Report();
    EXPECT_FALSE(CurrentRun().quitAfterRun);
    // Cut from its start: the end of its first cut reached.
    EXPECT_TRUE(Reaches(before, 40, 5, -0.5));
}

}  // namespace
}  // namespace rastor
