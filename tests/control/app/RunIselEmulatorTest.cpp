// The emulated Isel machine the suite ships ("EMULISEL" and isel-emulator) through Rastor's own
// windows: started as scripts/run-rastor --isel starts it, Rastor drives the Isel family, homes
// through the readiness check, machines a small program to its end and parks.
#include <gtest/gtest.h>

#include <QAbstractButton>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/LoaderWalk.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/RunWindow.h"
#include "control/app/SimulationKit.h"
#include "control/app/TableauBord.h"
#include "control/core/BoardState.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/ParameterFiles.h"
#include "control/core/PcbFile.h"
#include "devices/IselEmulator.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"
#include "tests/control/app/StopLatency.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

struct QuietKit : SimulationKit {};

class ShippedIselMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-isel");
        testing::ResetForARun(&kit_);
        Loaded().machiningFilePath.clear();   // no program an earlier test loaded
        // As isel-emulator runs it: the shipped machine's tool sensor included.
        emulator_.SetStatusByte(devices::IselEmulator::StatusByte::Answered);
        emulator_.EditMachine(devices::FitShippedIselMachine);
        ASSERT_TRUE(emulator_.Start());
        // As scripts/run-rastor --isel sets the profile and installs the machine.
        testing::InstallShippedMachine(dir_, "EMULISEL", emulator_.DevicePath());
    }
    void TearDown() override
    {
        testing::EndRastor(app_);
        emulator_.Stop();
        fs::remove_all(dir_);
    }
    void StartRastor()
    {
        app_ = std::make_unique<CModulePilotageApp>();
        app_->SetArguments({"Rastor"});
        ui::testing::Script noBox;
        ASSERT_TRUE(app_->InitInstance());
        // Rastor's own connection, posted by its start, runs now: left pending, it would run in
        // the first event pump, possibly inside a machine call.
        ui::testing::ProcessEvents();
        EXPECT_TRUE(noBox.Done()) << noBox.Report();
        ASSERT_EQ(control::pilot::PollUntilDone([] { return control::pilot::NcApiConnect(true); }, false), 0);
    }
    void Pump(int ms) { testing::Pump(ms); }
    // A button of the main view once the connection's one-second timer gave the view its
    // controls; null (a failure) when it stays greyed.
    QAbstractButton* ConnectedButton(unsigned id) { return testing::LiveButton(*app_, id); }
    // The tool reference the last measurement on the sensor found (machine Z, mm).
    float MeasuredReference()
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        return control::pilot::Nc().MeasuredToolReference;
    }

    // Started with the part's zero 20 mm above the bottom of the Z travel, as the dashboard
    // leaves it, on a spindle that needs no time to reach its speed.
    void StartMachine()
    {
        ASSERT_NO_FATAL_FAILURE(StartRastor());
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::Nc().cfg.machining.axes[2].partOrigin = 20;
        control::pilot::Nc().cfg.machine.spinUpDelay = 0;
    }
    // Every move the controller executes, with where the moves before it left the machine (in
    // steps) and how many stop orders it had received by then.
    struct Move {
        std::string line;
        long x, y, z;
        int stopsBefore;
    };
    // `also` sees each move as it starts, on the emulator's thread.
    void RecordMoves(std::function<void(const std::string&, devices::IselMachine&)> also = {})
    {
        emulator_.SetExecuteHook([this, also](const std::string& line, devices::IselMachine& m) {
            {
                std::lock_guard<std::mutex> g(movesLock_);
                moves_.push_back({line, m.Pos('X'), m.Pos('Y'), m.Pos('Z'), m.stopBytes});
            }
            if (also)
                also(line, m);
        });
    }
    size_t MoveCount()
    {
        std::lock_guard<std::mutex> g(movesLock_);
        return moves_.size();
    }
    std::vector<Move> TakeMoves()
    {
        std::lock_guard<std::mutex> g(movesLock_);
        return std::exchange(moves_, {});
    }
    // The run window opened as "Lancer l'usinage" opens it (the main view's machine watch stands
    // aside meanwhile), "Quitter" clicked once `due` holds (on a later pass while it is greyed,
    // as the user would click it again).
    bool RunAndQuitWhen(const std::function<bool()>& due, bool& clicked)
    {
        app_->MainView()->m_busy = true;
        const bool closed = testing::RunUntilTheWindowCloses(2, 60, [&] {
            if (!clicked && due())
                clicked = testing::ClickRunButton(IDC_RUN_QUIT);
        });
        app_->MainView()->m_busy = false;
        return closed;
    }

    // The run window opened, "Quitter" clicked once the held execution waits at the controller:
    // the boxes scripted are shown, nothing else, and never "Usinage terminé".
    void RunAndQuitWhileHeld(const ui::testing::Script& boxes)
    {
        bool clicked = false;
        ASSERT_TRUE(RunAndQuitWhen([this] { return emulator_.ProgramHeld(); }, clicked));
        ASSERT_TRUE(clicked);
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_TRUE(boxes.Errors().empty()) << boxes.Report();
        EXPECT_FALSE(testing::Shown(boxes, "Usinage terminé")) << boxes.Report();
    }
    // Loaded as the operator does it ("Charger"): the loader answers with the first tool to
    // put in the spindle (tool 1 at 12000 rev/min in every program here).
    void LoadThroughTheLoader(const std::vector<uint8_t>& bytes)
    {
        if (!Loaded().machiningFilePath.empty()) {
            // The program loaded before is closed first, as "Charger" is greyed until then.
            ui::testing::Script none;
            QAbstractButton* unload = ConnectedButton(IDC_STOP_RUN);
            ASSERT_NE(unload, nullptr);
            unload->click();
            EXPECT_TRUE(none.Errors().empty()) << none.Report();
        }
        QAbstractButton* load = ConnectedButton(IDC_LOAD);
        ASSERT_NE(load, nullptr);
        const fs::path file = testing::WriteProgram(dir_, bytes);
        ui::testing::Script script;
        script.OnFileDialog().Choose(file.string());
        script.OnMessageBox().Expect(
            "Veuillez régler la vitesse de rotation de la broche à 12000 tr/min et placer l'outil numéro 1 : Non défini.");
        load->click();
        ASSERT_TRUE(script.Done()) << script.Report();
        ASSERT_EQ(Loaded().machiningFilePath, file.string());
    }
    // A change by hand: the tool asked for with its speed, the measurement on the machine's
    // sensor declined, the part origin left as it is on the dashboard, and the resume confirmed.
    static void ChangeToolByHand(ui::testing::Script& boxes, int tool, int speed)
    {
        testing::ChangeToolByHand(boxes, tool, speed);
    }

    std::mutex movesLock_;
    std::vector<Move> moves_;
    fs::path dir_;
    QuietKit kit_;
    devices::IselEmulator emulator_;
    std::unique_ptr<CModulePilotageApp> app_;
};

// The shipped machine is an Isel one: the controller library drives it as such, and a program
// homed through the readiness check runs to its end on the emulated controller.
TEST_F(ShippedIselMachine, SmallProgramRunsToItsEnd)
{
    StartRastor();
    EXPECT_EQ(control::pilot::MachineFamily(), 1);
    EXPECT_FALSE(Flags().boardConnected);
    EXPECT_FALSE(Flags().noMachine);
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::Nc().cfg.machining.axes[2].partOrigin = 20;
    }
    control::PcbWriter w;
    w.Feed(3000);
    w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
    w.Linear(control::PcbPointRecord::OnlyZ(-1));
    w.Linear(control::PcbPointRecord::Xy(20, 10));
    w.Linear(control::PcbPointRecord::Xy(20, 20));
    w.Rapid(control::PcbPointRecord::OnlyZ(5));
    w.End();
    testing::LoadProgram(dir_, w.TakeBytes());
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    boxes.OnMessageBox();                    // the end of the run
    ASSERT_TRUE(testing::RunUntilTheWindowCloses(3, 60));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    ASSERT_EQ(boxes.Messages().size(), 2u) << boxes.Report();
    EXPECT_EQ(boxes.Messages()[1].text.rfind("Usinage terminé", 0), 0u) << boxes.Messages()[1].text;
    const devices::IselMachine m = emulator_.Machine();
    EXPECT_GE(m.executedMoves, 4);
    for (char axis : {'X', 'Y', 'Z'})
        EXPECT_TRUE(m.homed.count(axis) && m.homed.at(axis)) << axis;
    EXPECT_FALSE(m.SpindleOn());
    // The program's last cut reached the controller: X 20, Y 20 (Y counts down from the top of
    // its 250 mm travel) and Z 1 mm below a part zero 20 mm over the bottom of Z's 90 mm, at 800
    // steps a millimetre.
    bool lastCut = false;
    for (const std::string& line : emulator_.ReceivedLines()) {
        long x = 0, vx = 0, y = 0, vy = 0, z = 0, vz = 0;
        if (std::sscanf(line.c_str(), "@0M%ld,%ld,%ld,%ld,%ld,%ld", &x, &vx, &y, &vy, &z, &vz) == 6 &&
            x == 16000 && y == 184000 && z == 56800)
            lastCut = true;
    }
    EXPECT_TRUE(lastCut);
    // Parked: X 1 mm, Y 248 mm and Z 88 mm, as the machine file gives.
    EXPECT_EQ(emulator_.Position('X'), 800);
    EXPECT_EQ(emulator_.Position('Y'), 1600);
    EXPECT_EQ(emulator_.Position('Z'), 1600);
    EXPECT_FALSE(CurrentRun().running);
}

// "Mesure outil" on the dashboard of the shipped Isel machine: the tool is taken over the
// machine's sensor (X 300, Y 240; the reference tool touches it at Z 30) with Z up, brought
// down until the sensor's input stops it, and back up; the measured reference is where the
// tool touched (30 mm, 32 for a tool 2 mm longer). With the sensor away from the measuring
// place nothing stops the descent: the measurement fails with its reason and the reference
// stays the last one measured. The emulator's Y and Z steps count
// down from the tops of the 250 and 90 mm travels, 800 a millimetre.
TEST_F(ShippedIselMachine, DashboardMeasurementStopsOnTheSensor)
{
    const devices::IselMachine::ToolSensor shipped = devices::ShippedIselToolSensor();
    struct Case {
        const char* what;
        long sensorX, face;   // the emulator's sensor, steps
        const char* error;    // null: measured
        float reference;      // the tool reference measured (machine Z where the tool touched)
        float originMoves;    // how far the Z part origin in "Origine Piece" moves, mm
    } cases[] = {
        {"the reference tool", shipped.x, shipped.z, nullptr, 30, 0},
        {"a tool 2 mm longer", shipped.x, shipped.z - 2 * 800, nullptr, 32, 2},
        {"the sensor moved away", 150 * 800, shipped.z, "Erreur N° 253 : Le déplacement est anormalement long. Il a été interrompu.", 32, 0},
    };
    // A Z part origin the open dashboard shows ("Origine Piece" or "Nouvelles valeurs").
    const auto shownZ = [](QWidget* window, unsigned id, float& z) {
        const std::string text = ui::testing::FindControl(window, id).GetWindowText();
        ASSERT_FALSE(text.empty());
        z = std::stof(text);
    };
    // What the dashboard showed after the measurement before.
    float shownAfterLast = 0;
    bool first = true;
    Loaded().machiningFilePath.clear();   // nothing loaded: no run is offered after
    StartRastor();
    QAbstractButton* machine = ConnectedButton(IDC_MACHINE);
    ASSERT_NE(machine, nullptr);
    bool homed = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emulator_.EditMachine([&](devices::IselMachine& m) {
            devices::FitShippedIselMachine(m);
            m.toolSensor.x = c.sensorX;
            m.toolSensor.z = c.face;
        });
        const int stopsBefore = emulator_.Machine().stopsOnInput;
        ui::testing::Script boxes;
        if (!homed)
            boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
        homed = true;
        float shownBefore = 0, shownAfter = 0, shownNew = 0;
        devices::IselMachine measured;
        boxes.OnDialog(IDD_DASHBOARD)
            .Look([&](QWidget* w) { shownZ(w, IDC_ORIGIN_Z, shownBefore); })
            .Click(IDC_SENSOR_MEASURE)
            .Look([&](QWidget* w) {
                shownZ(w, IDC_ORIGIN_Z, shownAfter);
                shownZ(w, IDC_NEW_Z, shownNew);
                measured = emulator_.Machine();
            })
            .Press(ui::IDOK);
        boxes.OnMessageBox().Expect("Descente pour la mesure de l'outil ?").Answer(ui::IDOK);
        boxes.OnMessageBox().Answer(ui::IDNO);   // the tool is not over the sensor: taken there
        if (c.error != nullptr)
            boxes.OnMessageBox().Expect(c.error);
        machine->click();
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_TRUE(boxes.Errors().empty()) << boxes.Report();
        EXPECT_EQ(testing::Shown(boxes, "Erreur"), c.error != nullptr) << boxes.Report();
        EXPECT_EQ(emulator_.Machine().stopsOnInput > stopsBefore, c.error == nullptr);
        EXPECT_FLOAT_EQ(MeasuredReference(), c.reference);
        // The measured length is in the part origin the dashboard shows at once, and the
        // validation keeps it: the next opening shows it again.
        if (!first)
            EXPECT_NEAR(shownBefore, shownAfterLast, 0.001);
        first = false;
        EXPECT_NEAR(shownAfter - shownBefore, c.originMoves, 0.001);
        EXPECT_NEAR(shownNew, shownAfter, 0.001);   // no other origin was set
        shownAfterLast = shownAfter;
        // Over the measuring place, Z back up clear of the sensor.
        EXPECT_EQ(measured.Pos('X'), shipped.x);
        EXPECT_EQ(measured.Pos('Y'), shipped.y);
        EXPECT_LT(measured.Pos('Z'), c.face);
        EXPECT_FALSE(measured.ToolSensorPressed());
    }
    std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
    EXPECT_NEAR(control::pilot::Nc().axes[control::pilot::AxZ].Origin, shownAfterLast, 0.001);
    const control::MeasuringSettings place = control::GetMeasuringSettings(control::pilot::Nc().cfg.machining);
    EXPECT_FLOAT_EQ(place.x, 300);
    EXPECT_FLOAT_EQ(place.y, 240);
}

// "Mesure outil" on the dashboard, then "Valider l'origine piece et retour parking": every move
// after the probe (Z back up, the raise, the parking) goes at the machine's rapid speed, one
// speed for all of them, never at the speed of the probe down onto the sensor (the rise off it
// goes at Z's manual speed, which may be the rapid one).
TEST_F(ShippedIselMachine, AfterADashboardMeasurementEveryMoveLeavesAtRapid)
{
    StartRastor();
    QAbstractButton* machine = ConnectedButton(IDC_MACHINE);
    ASSERT_NE(machine, nullptr);
    const testing::MovesAroundAProbe recorded =
        testing::MeasureOnTheDashboardThenValidate(*machine, [this] { return emulator_.Moves(); });
    const std::vector<devices::RecordedMove>& moves = recorded.moves;
    // The measurement's first probe goes down onto the sensor; those after it rise off it.
    ASSERT_FALSE(recorded.probeFeeds.empty()) << "no measurement";
    const std::vector<double> probeSpeeds{recorded.probeFeeds.front()};
    const size_t lastProbe = recorded.lastProbe;
    ASSERT_LT(lastProbe, moves.size()) << "no measurement";
    ASSERT_LT(lastProbe + 1, moves.size()) << "nothing moved after the measurement";
    // A move to where the machine already stands goes nowhere, at whatever speed.
    double rapid = -1;
    for (size_t i = lastProbe + 1; i < moves.size(); ++i) {
        if (moves[i].Length() == 0)
            continue;
        if (rapid < 0)
            rapid = moves[i].feed;
        SCOPED_TRACE(moves[i].command);
        EXPECT_EQ(std::count(probeSpeeds.begin(), probeSpeeds.end(), moves[i].feed), 0) << moves[i].feed;
        EXPECT_EQ(moves[i].feed, rapid);
    }
    EXPECT_GT(rapid, 0) << "nothing moved after the measurement";
}

// "Quitter" while the controller holds a stored section (a non-stop path of 12 cuts, started
// and not yet run): the stop abandons it, so none of its cuts runs afterwards; the first move
// after the stop raises Z where the tool stands, before any X/Y move; the spindle is off, the
// run ends unfinished, and the stop asks for no homing (the machine's references stand).
TEST_F(ShippedIselMachine, QuitInAStoredSectionRunsNothingStoredAfterIt)
{
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    control::PcbWriter w;
    w.Feed(3000);
    w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
    w.Linear(control::PcbPointRecord::OnlyZ(-1));
    w.BeginNonStop();
    for (int i = 0; i < 12; ++i)
        w.Linear(control::PcbPointRecord::Xy(i % 2 == 0 ? 30.0f : 10.0f, 10.0f + 0.5f * float(i)));
    w.EndNonStop();
    w.Rapid(control::PcbPointRecord::OnlyZ(5));
    w.End();
    testing::LoadProgram(dir_, w.TakeBytes());
    RecordMoves();
    emulator_.HoldNextProgram();
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    ASSERT_NO_FATAL_FAILURE(RunAndQuitWhileHeld(boxes));   // no homing asked again by the stop
    EXPECT_EQ(boxes.Messages().size(), 1u) << boxes.Report();
    const devices::IselMachine m = emulator_.Machine();
    for (const std::vector<std::string>& program : m.programsRun)
        for (const std::string& line : program)
            EXPECT_NE(line[0], 'm') << "a stored cut ran after the stop: " << line;
    EXPECT_GT(m.stopBytes, 0);
    const std::vector<Move> moves = TakeMoves();
    const auto afterStop = std::find_if(moves.begin(), moves.end(), [](const Move& mv) { return mv.stopsBefore > 0; });
    ASSERT_NE(afterStop, moves.end()) << "Z never raised after the stop";
    // The first move after the stop goes up where the tool stands (Z counts down from the top).
    long x = 0, vx = 0, y = 0, vy = 0, z = 0;
    ASSERT_EQ(std::sscanf(afterStop->line.c_str(), "@0M%ld,%ld,%ld,%ld,%ld", &x, &vx, &y, &vy, &z), 5) << afterStop->line;
    EXPECT_EQ(x, afterStop->x) << afterStop->line;
    EXPECT_EQ(y, afterStop->y) << afterStop->line;
    EXPECT_LT(z, afterStop->z) << afterStop->line;
    // Nothing goes along X or Y lower than that.
    for (auto mv = afterStop + 1; mv != moves.end(); ++mv)
        EXPECT_LE(mv->z, z) << mv->line;
    EXPECT_FALSE(m.SpindleOn());
    EXPECT_FALSE(testing::Shown(boxes, "Usinage terminé")) << boxes.Report();
    EXPECT_FALSE(CurrentRun().running);
}

// Programs of one or two tools whose cuts are stored sections: tool 1 (12000 rev/min) cuts six
// passes 1 mm deep from X 10, tool 2 (18000 rev/min) six passes 2 mm deep from X 60.
struct SectionCut {
    int tool;
    float x, y, z;   // part coordinates
};
std::vector<SectionCut> SectionCuts(int tools)
{
    std::vector<SectionCut> cuts;
    for (int t = 1; t <= tools; ++t)
        for (int i = 0; i < 6; ++i)
            cuts.push_back({t, (t == 1 ? 10.0f : 60.0f) + (i % 2 == 0 ? 20.0f : 0.0f), 10.0f + 2.0f * float(i),
                            -float(t)});
    return cuts;
}
std::vector<uint8_t> SectionsProgram(int tools)
{
    control::PcbWriter w;
    w.Feed(3000);
    const std::vector<SectionCut> cuts = SectionCuts(tools);
    for (int t = 1; t <= tools; ++t) {
        w.ToolChange(uint16_t(t));
        w.SpindleSpeed(uint16_t(t == 1 ? 12000 : 18000));
        w.Rapid(control::PcbPointRecord::Xyz(t == 1 ? 10.0f : 60.0f, 10, 5));
        w.Linear(control::PcbPointRecord::OnlyZ(-float(t)));
        w.BeginNonStop();
        for (const SectionCut& c : cuts)
            if (c.tool == t)
                w.Linear(control::PcbPointRecord::Xy(c.x, c.y));
        w.EndNonStop();
        w.Rapid(control::PcbPointRecord::OnlyZ(5));
    }
    w.End();
    return w.TakeBytes();
}

// The target of a move the controller executed, in steps: direct ("@0M") or stored ("m").
bool MoveTarget(const std::string& line, long& x, long& y, long& z)
{
    long vx = 0, vy = 0;
    const char* args = line.rfind("@0M", 0) == 0 ? line.c_str() + 3 : line.rfind("m", 0) == 0 ? line.c_str() + 1 : nullptr;
    return args != nullptr && std::sscanf(args, "%ld,%ld,%ld,%ld,%ld", &x, &vx, &y, &vy, &z) == 5;
}

// "Quitter" while a section waits at the controller, then "Reprise dernier bloc" in the same
// Rastor: the resumed run starts from the stopped section, comes down over it from above (no
// move along X or Y below the stock top before it cuts), cuts every pass of that section and
// of the sections after it, and asks for a tool only where the spindle holds another one.
TEST_F(ShippedIselMachine, ResumeAfterQuitCutsWhatWasNotCutComingDownFromAbove)
{
    struct Case {
        const char* name;
        int tools;
        int heldSection;     // the section resumed: 0 tool 1's, 1 tool 2's
        bool duringChange;   // held as the change to tool 2 lifts the tool, tool 1's section done
    };
    const Case cases[] = {
        {"one tool, stopped while it cuts", 1, 0, false},
        {"two tools, stopped while tool 1 cuts", 2, 0, false},
        {"two tools, stopped during the change to tool 2", 2, 0, true},
        {"two tools, stopped while tool 2 cuts (after the change)", 2, 1, false},
    };
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    std::atomic<bool> sectionCut{false};
    RecordMoves([&](const std::string& line, devices::IselMachine&) {
        if (line[0] == 'm')
            sectionCut = true;
    });
    // The stock's top, part Z 0 with the part zero 20 mm above the bottom of the 90 mm travel.
    constexpr long kStockTop = (90 - 20) * 800;
    bool homed = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader(SectionsProgram(c.tools)));
        sectionCut = false;
        if (c.duringChange) {
            // The change's lift to Z's tool-change height (88 mm), once tool 1's section is cut.
            emulator_.HoldNextExecution([&](const std::string& line) {
                long x = 0, y = 0, z = 0;
                return sectionCut && line.rfind("@0M", 0) == 0 && MoveTarget(line, x, y, z) && z == (90 - 88) * 800;
            });
        } else {
            emulator_.HoldNextProgram(c.heldSection);
        }
        {
            ui::testing::Script boxes;
            if (!homed)
                boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
            homed = true;
            if (c.heldSection == 1)
                ChangeToolByHand(boxes, 2, 18000);
            ASSERT_NO_FATAL_FAILURE(RunAndQuitWhileHeld(boxes));
            EXPECT_FALSE(testing::Shown(boxes, "Erreur N°")) << boxes.Report();   // the operator's own stop
            EXPECT_FALSE(testing::Shown(boxes, "Veuillez placer")) << boxes.Report();
        }
        {
            ui::testing::Script resume;
            resume.OnMessageBox();   // from which block the file will be machined
            ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_RESUME));
            EXPECT_TRUE(resume.Done()) << resume.Report();
            ASSERT_EQ(resume.Messages().size(), 1u);
            EXPECT_EQ(resume.Messages()[0].text.rfind("Le fichier sera usiné depuis la commande : ", 0), 0u)
                << resume.Messages()[0].text;
        }
        TakeMoves();
        ui::testing::Script boxes;
        if (c.tools == 2 && c.heldSection == 0)
            ChangeToolByHand(boxes, 2, 18000);
        boxes.OnMessageBox();   // the end of the run
        bool never = false;   // run to its end
        ASSERT_TRUE(RunAndQuitWhen([] { return false; }, never));
        EXPECT_TRUE(boxes.Done()) << boxes.Report();
        EXPECT_TRUE(boxes.Errors().empty()) << boxes.Report();
        ASSERT_FALSE(boxes.Messages().empty());
        EXPECT_EQ(boxes.Messages().back().text.rfind("Usinage terminé", 0), 0u) << boxes.Report();
        const std::vector<Move> moves = TakeMoves();
        // Down from above: until the first cut, nothing goes along X or Y with the tool below
        // the stock's top (Z counts down from the top of its travel).
        bool cutting = false;
        std::vector<std::array<long, 3>> reached;
        for (const Move& mv : moves) {
            long x = 0, y = 0, z = 0;
            if (!MoveTarget(mv.line, x, y, z))
                continue;
            reached.push_back({x, y, z});
            if (mv.line[0] == 'm')
                cutting = true;
            if (!cutting && (x != mv.x || y != mv.y)) {
                EXPECT_LE(mv.z, kStockTop) << mv.line;
                EXPECT_LE(z, kStockTop) << mv.line;
            }
        }
        // Every pass of the stopped section and of the ones after it is cut; none of the
        // sections before it is cut again.
        for (const SectionCut& cut : SectionCuts(c.tools)) {
            const std::array<long, 3> at = {long(cut.x * 800), long((250 - cut.y) * 800), long((70 - cut.z) * 800)};
            const bool cutAgain = std::find(reached.begin(), reached.end(), at) != reached.end();
            EXPECT_EQ(cutAgain, cut.tool - 1 >= c.heldSection)
                << "pass to X " << cut.x << " Y " << cut.y << " of tool " << cut.tool;
        }
    }
}

// A change stopped by "Quitter" before the operator had the new tool in the spindle does not
// count. Stopped in tool 2's section, the program loaded again with tool 1 put in, and resumed
// from that section: the change to tool 2 at the resume point is stopped as it lifts the tool.
// Resumed once more, the operator is asked for tool 2 before its section is cut, never
// left to cut it with tool 1.
TEST_F(ShippedIselMachine, StoppedChangeThenResumeAsksForTheTool)
{
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    RecordMoves();
    const auto resume = [this] {
        ui::testing::Script box;
        box.OnMessageBox();   // from which block the file will be machined
        ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_RESUME));
        EXPECT_TRUE(box.Done()) << box.Report();
    };
    // Stopped while tool 2 cuts.
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader(SectionsProgram(2)));
    emulator_.HoldNextProgram(1);
    {
        ui::testing::Script boxes;
        boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
        ChangeToolByHand(boxes, 2, 18000);
        ASSERT_NO_FATAL_FAILURE(RunAndQuitWhileHeld(boxes));
    }
    // Loaded again with tool 1 put in; resumed from tool 2's section, its change stopped as it
    // lifts the tool to Z's tool-change height (88 mm) where the machine stands, parked: the
    // move after the run's own lift at its start.
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader(SectionsProgram(2)));
    ASSERT_NO_FATAL_FAILURE(resume());
    emulator_.HoldNextExecution([lifts = 0](const std::string& line) mutable {
        long x = 0, y = 0, z = 0;
        return line.rfind("@0M", 0) == 0 && MoveTarget(line, x, y, z) && z == (90 - 88) * 800 && ++lifts == 2;
    });
    {
        ui::testing::Script boxes;
        ASSERT_NO_FATAL_FAILURE(RunAndQuitWhileHeld(boxes));
        EXPECT_FALSE(testing::Shown(boxes, "Erreur N°")) << boxes.Report();   // the operator's own stop
        EXPECT_FALSE(testing::Shown(boxes, "Veuillez")) << boxes.Report();
    }
    // Resumed once more: tool 2 is asked for before any of its passes is cut.
    ASSERT_NO_FATAL_FAILURE(resume());
    TakeMoves();
    ui::testing::Script boxes;
    ChangeToolByHand(boxes, 2, 18000);
    boxes.OnMessageBox();   // the end of the run
    bool never = false;
    ASSERT_TRUE(RunAndQuitWhen([] { return false; }, never));
    EXPECT_TRUE(boxes.Done()) << boxes.Report();
    EXPECT_EQ(boxes.Messages().back().text.rfind("Usinage terminé", 0), 0u) << boxes.Report();
    // Tool 2's section is cut, from its start.
    const std::vector<Move> moves = TakeMoves();
    for (const SectionCut& cut : SectionCuts(2)) {
        const bool reached = std::any_of(moves.begin(), moves.end(), [&](const Move& mv) {
            long x = 0, y = 0, z = 0;
            return mv.line[0] == 'm' && MoveTarget(mv.line, x, y, z) && x == long(cut.x * 800) &&
                   y == long((250 - cut.y) * 800);
        });
        EXPECT_EQ(reached, cut.tool == 2) << "pass to X " << cut.x << " Y " << cut.y;
    }
}

// "Quitter" while a change by hand takes the tool over the sensor (the move to the measuring
// place held at the controller): the stop reaches the controller, nothing is told (the
// operator's own stop is no fault), no dashboard opens, nothing of tool 2's section is cut, and the run ends
// unfinished with the spindle off.
TEST_F(ShippedIselMachine, QuitDuringTheSensorApproachStopsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    ASSERT_NO_FATAL_FAILURE(LoadThroughTheLoader(SectionsProgram(2)));
    RecordMoves();
    const devices::IselMachine::ToolSensor sensor = devices::ShippedIselToolSensor();
    emulator_.HoldNextExecution([sensor](const std::string& line) {
        long x = 0, y = 0, z = 0;
        return line.rfind("@0M", 0) == 0 && MoveTarget(line, x, y, z) && x == sensor.x && y == sensor.y;
    });
    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
    boxes.OnMessageBox().Expect("Veuillez régler la vitesse de rotation de la broche à 18000 tr/min et placer l'outil "
                                "numéro 2 : Non défini. ENSUITE validez OK");
    boxes.OnMessageBox().Expect("Approche du capteur et mesure de l'outil ?").Answer(ui::IDOK);
    const int stopsBefore = emulator_.Machine().stopBytes;
    ASSERT_NO_FATAL_FAILURE(RunAndQuitWhileHeld(boxes));   // no dashboard either
    // The operator's own stop told nothing.
    EXPECT_EQ(boxes.Messages().size(), 3u) << boxes.Report();
    const devices::IselMachine m = emulator_.Machine();
    EXPECT_GT(m.stopBytes, stopsBefore);
    EXPECT_FALSE(m.SpindleOn());
    EXPECT_EQ(m.stopsOnInput, 0);   // never brought down on the sensor
    for (const Move& mv : TakeMoves()) {
        long x = 0, y = 0, z = 0;
        if (MoveTarget(mv.line, x, y, z))
            EXPECT_LT(x, 60 * 800) << "tool 2's section cut: " << mv.line;
    }
    EXPECT_FALSE(control::pilot::StopRequested());   // carried out, not left pending
    EXPECT_FALSE(CurrentRun().running);
}

// The automatic cycle (inputs 1 "Marche" and 2 "Arrêt", a normally closed button, on the Isel
// controller's input port) waits for its start input before the first execution and between
// two. "Quitter" during either wait ends the run with its window, without a message: the start
// input pressed afterwards moves nothing.
TEST_F(ShippedIselMachine, QuitWhileTheCycleWaitsEndsTheRun)
{
    ASSERT_NO_FATAL_FAILURE(StartMachine());
    control::PcbWriter w;
    w.Feed(3000);
    w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
    w.Linear(control::PcbPointRecord::OnlyZ(-1));
    w.Linear(control::PcbPointRecord::Xy(20, 10));
    w.Rapid(control::PcbPointRecord::OnlyZ(5));
    w.End();
    testing::LoadProgram(dir_, w.TakeBytes());
    {
        ui::testing::Script modes;
        modes.OnDialog(IDD_MACHINING_MODES)
            .Check(1364)          // "Cycle automatique avec entrées "Marche" et "Arrêt""
            .Set(1365, "1")       // "Marche :"
            .Set(1459, "2")       // "Arrêt :"
            .Press(ui::IDOK);
        ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_MACHINING_MODES));
        ASSERT_TRUE(modes.Done()) << modes.Report();
    }
    emulator_.SetInput(2, true);   // the stop button, not pressed
    // The start button is let go as the program's first move runs; the program's last move
    // (Z up to 5 mm over the part's zero) counted.
    std::atomic<int> lastMoves{0};
    RecordMoves([&](const std::string& line, devices::IselMachine& m) {
        m.inputs &= ~1;
        long x = 0, y = 0, z = 0;
        if (MoveTarget(line, x, y, z) && x == 20 * 800 && z == (70 - 5) * 800)
            ++lastMoves;
    });
    const auto waiting = [] {
        const CPatientez* wait = CurrentWaitWindow();
        return wait != nullptr && wait->Text() == LoadStringById(598);
    };
    const struct {
        const char* name;
        bool betweenExecutions;
    } cases[] = {{"before the first execution", false}, {"between two executions", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::testing::Script boxes;   // the automatic cycle homes without asking: no box at all
        if (c.betweenExecutions)
            emulator_.SetInput(1, true);
        lastMoves = 0;
        bool clicked = false;
        ASSERT_TRUE(RunAndQuitWhen([&] { return waiting() && (!c.betweenExecutions || lastMoves > 0); }, clicked));
        ASSERT_TRUE(clicked);
        EXPECT_EQ(lastMoves, c.betweenExecutions ? 1 : 0);
        testing::ExpectTheCycleEndedForGood(boxes, [&] { return MoveCount(); },
                                            [&](bool on) { emulator_.SetInput(1, on); });
    }
}

}  // namespace
}  // namespace rastor
