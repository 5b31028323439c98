// The machining thread on a stand-in machine that records what reaches it: repetitions,
// duplications, the tool filter, the resume point's approach, stops inside non-stop sections,
// failed records and exchanges, the automatic cycle, the pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RastorTestSupport.h"
#include "control/app/Globals.h"
#include "control/app/MachiningThread.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/PcbFile.h"
#include "platform/base/FileAccess.h"
#include "tests/platform/ui/PumpUntil.h"

namespace rastor {
namespace {

using control::PcbPointRecord;
using control::PcbWriter;

// An older controller that executes every record at once.
class StandInMachine : public RunMachine {
public:
    std::mutex lock;
    std::vector<std::string> log;        // what the machine did, in order
    std::vector<std::string> messages;
    std::vector<int> errors;
    int failAtStep = -1;                 // the n-th executed record answers `failError`
    int failError = 5;
    int steps = 0;
    int quitAtStep = -1;                 // "Quitter" is pressed while this record runs
    int pauseAtStep = -1;
    int movingAtStep = -1;               // this record's move lasts; "Quitter" meanwhile
    std::chrono::steady_clock::time_point movingSince{};
    std::thread::id resumedOn;           // where the move back after a pause ran
    int cycleInput = 0;                  // 1 start, -1 stop
    float position[3] = {12, 34, 5};
    std::atomic<int> runEnds{0};

    void Note(const std::string& s) { std::lock_guard<std::mutex> g(lock); log.push_back(s); }
    bool BoardConnected() override { return false; }
    bool IgnoreToolChanges() override { return false; }
    float NcCurrentFeed() override { return 900; }
    bool NcOverrideAbove100() override { return false; }
    void NcPosition(float xyz[3]) override { for (int i = 0; i < 3; ++i) xyz[i] = position[i]; }
    int LeaveStreaming(bool) override { return 0; }
    int SetSpindleSpeed(int rpm) override { Note("spindle " + std::to_string(rpm)); return 0; }
    int HomeMachine() override { return 0; }
    bool RequestToolChange() override
    {
        Note("toolchange " + std::to_string(CurrentRun().nextTool));
        return true;
    }
    void ShowError(int error) override { errors.push_back(error); }
    std::vector<size_t> messagesAt;      // how much of `log` each message came after
    void Message(const std::string& text) override
    {
        messagesAt.push_back(log.size());
        messages.push_back(text);
    }
    void SetDisplayedFeed(float, bool) override {}
    bool CheckMachineReady() override { return true; }
    int PrepareRun(size_t, float) override { return 0; }
    int EnterStreaming() override { return 0; }
    int QueryProgress(BoardProgress&) override { return 0; }
    int MoveToRack(int, bool) override { return 0; }
    int ExecuteStep(const uint8_t* record, size_t available) override
    {
        if (steps == movingAtStep) {
            // This record keeps the machine moving (603) for a while; "Quitter" is pressed as
            // it starts.
            const auto now = std::chrono::steady_clock::now();
            if (movingSince == std::chrono::steady_clock::time_point{}) {
                movingSince = now;
                CurrentRun().endRequest = true;
            }
            if (now - movingSince < std::chrono::seconds(3))
                return 603;
        }
        const int n = steps++;
        if (n == quitAtStep)
            CurrentRun().endRequest = true;
        if (n == pauseAtStep)
            CurrentRun().pauseRequest = true;
        if (n == failAtStep)
            return failError;
        control::PcbReader reader(record, available);
        control::PcbRecord rec;
        reader.Next(rec);
        std::string s = "exec " + std::to_string(rec.type);
        for (int a = 0; a < 3; ++a)
            if (rec.type <= 3 && rec.point.Has(control::PcbAxis(a))) {
                char t[32];
                std::snprintf(t, sizeof t, " %c%g", "XYZ"[a], rec.point.Value(control::PcbAxis(a)));
                s += t;
            }
        for (const auto& [x, y] : rec.series) {
            char t[32];
            std::snprintf(t, sizeof t, " (%g,%g)", x, y);
            s += t;
        }
        Note(s);
        return 0;
    }
    int StartProgramStep() override { Note("start run " + std::to_string(CurrentRun().runNumber)); return 0; }
    int PauseProgramStep() override { Note("pause"); return 0; }
    int EndProgramStep() override { Note("end program"); return 0; }
    int ResumeProgramStep() override
    {
        resumedOn = std::this_thread::get_id();
        Note("resume");
        return 0;
    }
    int StopMotion() override { Note("stop motion"); return 0; }
    int SetFeedOverride(float) override { return 0; }
    void AdjustZOrigin(float) override {}
    std::vector<float> feedsGiven;       // what the run gave the controller back as its feed
    void RestoreFeed(float feed) override { feedsGiven.push_back(feed); }
    int ShiftPartOrigin(float dx, float dy) override
    {
        char t[48];
        std::snprintf(t, sizeof t, "origin %g %g", dx, dy);
        Note(t);
        return 0;
    }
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
    int ReadCycleInputs(int, int, int& error) override { error = 0; return cycleInput; }
    void PostRunEnd() override { ++runEnds; }
    void SetProgressOn(bool) override {}
    void SetMachineWatchOn(bool) override {}
    void WaitText(const std::string&) override {}
    bool Ask(const std::string&) override { return false; }
    void Warn(const std::string& text) override { Note("warn " + text); }
    void StartSimulationDisplay() override {}
    bool DisplayThreadRunning() override { return false; }
    void StartDisplayThread(int, int, int) override {}

    std::vector<std::string> Executed() const
    {
        std::vector<std::string> out;
        for (const auto& s : log)
            if (s.rfind("exec", 0) == 0)
                out.push_back(s);
        return out;
    }
    bool Finished516() const
    {
        for (const auto& m : messages)
            if (m.rfind("Usinage terminé", 0) == 0)
                return true;
        return false;
    }
};

class MachiningThreadTest : public testing::RastorFixture {
protected:
    void SetUp() override
    {
        RastorFixture::SetUp();
        CurrentRun().~RunState();
        new (&CurrentRun()) RunState();
        CurrentRun().runKind = 3;
        CurrentRun().resumeFilePath = DataDir() + "/DernierBloc";
        Flags().boardConnected = false;
        Flags().runTotal = 1;
        ToolSlots().Reset();
        Loaded().resumeBlock = 0;
        Loaded().firstTool = -1;
        Loaded().firstSpindleSpeed = -1;
    }
    // Two tools; the second one machines inside a non-stop section.
    void WriteProgram(const std::vector<uint8_t>& bytes)
    {
        Loaded().machiningFilePath = DataDir() + "/program.pcb";
        std::ofstream(Loaded().machiningFilePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    static std::vector<uint8_t> TwoTools()
    {
        PcbWriter w;
        w.ToolChange(1);
        w.Rapid(PcbPointRecord::Xyz(0, 0, 5));
        w.Linear(PcbPointRecord::OnlyZ(-1));
        w.Linear(PcbPointRecord::Xy(10, 0));
        w.ToolChange(2);
        w.Rapid(PcbPointRecord::Xyz(20, 20, 5));
        w.BeginNonStop();
        w.Linear(PcbPointRecord::OnlyZ(-2));
        w.Linear(PcbPointRecord::Xy(30, 20));
        w.Linear(PcbPointRecord::Xy(30, 30));
        w.EndNonStop();
        w.End();
        return w.TakeBytes();
    }
    void Mode(const std::string& key, int value) { profile_->WriteInt("Preferences\\ModeUsinage", key, value); }
    void RunToEnd()
    {
        MachiningRun run(machine);
        run.Body();
    }
    StandInMachine machine;
};

TEST_F(MachiningThreadTest, WholeProgramRunsOnceAndEndsWithItsMessage)
{
    WriteProgram(TwoTools());
    RunToEnd();
    EXPECT_EQ(machine.Executed().size(), 12u);
    EXPECT_TRUE(machine.Finished516());
    EXPECT_TRUE(machine.errors.empty());
    EXPECT_EQ(ReadFile("DernierBloc"), "0");
    EXPECT_EQ(machine.runEnds, 1);
    EXPECT_FALSE(CurrentRun().running);
}

TEST_F(MachiningThreadTest, RepetitionsAndDuplicationsRunEveryCopy)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> settings;
        std::vector<std::string> starts;
        std::vector<std::string> origins;
    };
    const Case cases[] = {
        {"two repeats", {{"RepeterUsinage", 1}, {"NbRepetition", 2}},
         {"start run 1", "start run 2", "start run 3"}, {}},
        {"two copies along X, 50 mm apart",
         {{"DuplicationActif", 1}, {"DuplicationX", 1}, {"NbDuplicationX", 1}, {"Xoffset", 50}},
         {"start run 1", "start run 2"}, {"origin 0 0", "origin 50 0", "origin 0 0"}},
        {"2 x 2 copies",
         {{"DuplicationActif", 1}, {"DuplicationX", 1}, {"NbDuplicationX", 1}, {"DuplicationY", 1},
          {"NbDuplicationY", 1}, {"Xoffset", 50}, {"Yoffset", 40}},
         {"start run 1", "start run 2", "start run 3", "start run 4"},
         {"origin 0 0", "origin 50 0", "origin 0 40", "origin 50 40", "origin 0 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* k : {"RepeterUsinage", "NbRepetition", "DuplicationActif", "DuplicationX",
                              "NbDuplicationX", "DuplicationY", "NbDuplicationY"})
            Mode(k, 0);
        for (const auto& [k, v] : c.settings)
            Mode(k, v);
        machine.log.clear();
        machine.messages.clear();
        WriteProgram(TwoTools());
        RunToEnd();
        std::vector<std::string> starts, origins;
        for (const auto& s : machine.log) {
            if (s.rfind("start run", 0) == 0)
                starts.push_back(s);
            if (s.rfind("origin", 0) == 0)
                origins.push_back(s);
        }
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(origins, c.origins);
        EXPECT_EQ(machine.Executed().size(), 12u * c.starts.size());
        EXPECT_TRUE(machine.Finished516());
    }
}

TEST_F(MachiningThreadTest, DisabledToolIsWalkedWithoutMoving)
{
    ToolSlots()[0].toolNumber = 1;
    ToolSlots()[1].toolNumber = 2;
    ToolSlots()[1].selected = false;
    // The run window's request handler takes the tool filter (its own test covers the rest).
    struct FilterMachine : StandInMachine {
        bool RequestToolChange() override
        {
            StandInMachine::RequestToolChange();
            CurrentRun().toolEnabled = ToolSlots().IsSelected(CurrentRun().nextTool);
            return true;
        }
    } filtered;
    WriteProgram(TwoTools());
    MachiningRun run(filtered);
    run.Body();
    const std::vector<std::string> expected = {"exec 7", "exec 0 X0 Y0 Z5", "exec 1 Z-1", "exec 1 X10 Y0",
                                               "exec 7", "exec 8"};
    EXPECT_EQ(filtered.Executed(), expected);
    EXPECT_TRUE(filtered.Finished516());
}

TEST_F(MachiningThreadTest, ResumeApproachesFromAboveAndSkipsEarlierRecords)
{
    // Resume at the section's start (block 4, the section record follows it): Z up to the
    // parking height first (88 mm on the machine, part zero at 20 mm), then over the point,
    // 1 mm above, down at the feed, then the rest of the program.
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::Nc().cfg.machine.axes[2].parkPosition = 88;
        control::pilot::Nc().axes[2].Origin = 20;
    }
    Loaded().resumeBlock = 4;
    CurrentRun().resumeBlock = 4;
    CurrentRun().resumeX = 20;
    CurrentRun().resumeY = 20;
    CurrentRun().resumeZ = 5;
    WriteProgram(TwoTools());
    RunToEnd();
    const std::vector<std::string> expected = {
        "exec 0 Z68", "exec 0 X20 Y20", "exec 0 Z6", "exec 1 Z5",
        "exec 14", "exec 1 Z-2", "exec 1 X30 Y20", "exec 1 X30 Y30", "exec 15", "exec 8"};
    EXPECT_EQ(machine.Executed(), expected);
    EXPECT_EQ(CurrentRun().resumeBlock, 0);
    EXPECT_EQ(Loaded().resumeBlock, 0);
    EXPECT_TRUE(machine.Finished516());
    EXPECT_EQ(ReadFile("DernierBloc"), "0");
    std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
    control::pilot::Nc().cfg.machine.axes[2].parkPosition = 0;
    control::pilot::Nc().axes[2].Origin = 0;
}

// A resume point at a record's end, inside a point series, or past the program's last block.
// The approach always comes first (Z up to the parking height, over the point, down at the
// feed); inside a series only the points after the resume block are cut; a point past the end
// cuts nothing, ends the program on the machine, fails with 231 and is kept for the next try.
TEST_F(MachiningThreadTest, ResumeTableRecordEndInsideASeriesPastTheEnd)
{
    struct Case {
        const char* name;
        int block;
        float x, y, z;
        std::vector<std::string> executed;
        bool finished;
    };
    // A point under the part's Z 0 (no stock record: the stock's top): the rapid stops there.
    const std::vector<std::string> approach = {"exec 0 Z68", "exec 0 X0 Y0", "exec 0 Z0", "exec 1 Z-2"};
    auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<Case> cases = {
        {"record end", 2, 0, 0, -2,
         with(approach, {"exec 11 (10,0) (10,10) (0,10) (0,0)", "exec 0 Z5", "exec 8"}), true},
        {"inside a series", 4, 10, 10, -2,
         {"exec 0 Z68", "exec 0 X10 Y10", "exec 0 Z0", "exec 1 Z-2", "exec 11 (0,10) (0,0)", "exec 0 Z5",
          "exec 8"},
         true},
        {"last point of a series", 6, 0, 0, -2, with(approach, {"exec 0 Z5", "exec 8"}), true},
        {"past the end", 9, 0, 0, -2, {}, false},
    };
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::Nc().cfg.machine.axes[2].parkPosition = 88;
        control::pilot::Nc().axes[2].Origin = 20;
    }
    PcbWriter w;
    w.Feed(3000);
    w.Rapid(PcbPointRecord::Xyz(0, 0, 5));
    w.Linear(PcbPointRecord::OnlyZ(-2));
    w.PointSeries({{10, 0}, {10, 10}, {0, 10}, {0, 0}});
    w.Rapid(PcbPointRecord::OnlyZ(5));
    w.End();
    WriteProgram(w.TakeBytes());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInMachine m;
        const std::string kept = std::to_string(c.block) + "X1.000000Y2.000000Z3.000000\n";
        std::ofstream(DataDir() + "/DernierBloc", std::ios::binary) << kept;
        CurrentRun().~RunState();
        new (&CurrentRun()) RunState();
        CurrentRun().runKind = 3;
        CurrentRun().resumeFilePath = DataDir() + "/DernierBloc";
        Loaded().resumeBlock = CurrentRun().resumeBlock = c.block;
        CurrentRun().resumeX = c.x;
        CurrentRun().resumeY = c.y;
        CurrentRun().resumeZ = c.z;
        MachiningRun(m).Body();
        EXPECT_EQ(m.Executed(), c.executed);
        EXPECT_EQ(m.Finished516(), c.finished);
        if (c.finished) {
            EXPECT_TRUE(m.errors.empty());
            EXPECT_EQ(ReadFile("DernierBloc"), "0");
        } else {
            EXPECT_EQ(m.errors, std::vector<int>{231});
            EXPECT_EQ(ReadFile("DernierBloc"), kept);
            EXPECT_NE(std::find(m.log.begin(), m.log.end(), "end program"), m.log.end());
        }
    }
    std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
    control::pilot::Nc().cfg.machine.axes[2].parkPosition = 0;
    control::pilot::Nc().axes[2].Origin = 0;
}

TEST_F(MachiningThreadTest, FailedRunStopsTheMachineKeepsTheResumePointAndNeverSaysFinished)
{
    struct Case {
        const char* name;
        int quitAtStep, failAtStep;
        bool unknownRecord;
        int error;          // shown
        bool quitProgram;   // "Cette erreur provoque la sortie du logiciel."
    };
    const Case cases[] = {
        {"Quitter inside the non-stop section", 8, -1, false, 0, false},
        {"the line hangs up inside the section", -1, 8, false, 5, true},
        {"unknown record inside the section", -1, -1, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInMachine m;
        Mode("RepeterUsinage", 1);
        Mode("NbRepetition", 2);
        m.quitAtStep = c.quitAtStep;
        m.failAtStep = c.failAtStep;
        std::vector<uint8_t> bytes = TwoTools();
        if (c.unknownRecord)
            bytes.insert(bytes.end() - 12, uint8_t(12));   // before the last move of the section
        WriteProgram(bytes);
        MachiningRun r(m);
        r.Body();
        EXPECT_FALSE(m.Finished516());
        EXPECT_EQ(ReadFile("DernierBloc"), "4X12.000000Y34.000000Z5.000000\n");
        ASSERT_GE(m.log.size(), 2u);
        EXPECT_EQ(m.log[m.log.size() - 2], "pause");
        EXPECT_EQ(m.log.back(), "end program");
        int starts = 0;
        for (const auto& s : m.log)
            starts += s.rfind("start run", 0) == 0;
        EXPECT_EQ(starts, 1);   // no repetition after a failure
        EXPECT_EQ(m.errors, c.error ? std::vector<int>{c.error} : std::vector<int>{});
        EXPECT_EQ(std::count(m.messages.begin(), m.messages.end(),
                             "Cette erreur provoque la sortie du logiciel."), c.quitProgram ? 1 : 0);
        if (c.unknownRecord) {
            EXPECT_EQ(std::count(m.messages.begin(), m.messages.end(), "Commande PCB N° 12 inconnue."), 1);
        }
        EXPECT_FALSE(CurrentRun().endRequest);
    }
}

// The resume point's writes: the first `refused` of them fail as on a full disk (-1: every one).
struct ResumePointWrites {
    static inline std::atomic<int> seen{0};
    static inline int refused = 0;
    static bool Gate(const std::string& path)
    {
        if (path.size() < 11 || path.compare(path.size() - 11, 11, "DernierBloc") != 0)
            return true;
        return refused >= 0 && seen++ >= refused;
    }
    explicit ResumePointWrites(int n)
    {
        seen = 0;
        refused = n;
        platform::SetWriteGate(&Gate);
    }
    ~ResumePointWrites() { platform::SetWriteGate(nullptr); }
};

// A resume point the run could not store is told once when the run stops, naming the file and
// the point it lacks (the section's point, or the end that clears it); a later point that was
// stored makes good an earlier failure, and nothing is told then.
TEST_F(MachiningThreadTest, ResumePointThatCouldNotBeStoredIsToldAtTheStop)
{
    const std::string file = DataDir() + "/DernierBloc";
    const std::string writeError = "Erreur N°321 : Problème d'écriture sur le fichier " + file + ".\n";
    const std::string kept = "7X1.000000Y2.000000Z3.000000\n";
    struct Case {
        const char* name;
        int refused;          // the writes that fail
        int quitAtStep;
        std::string told;     // empty: nothing
        std::string left;     // the file afterwards
    };
    const Case cases[] = {
        {"stopped inside the section, no write", -1, 8,
         writeError + "Le point de reprise (commande 4) n'est pas enregistré : « Reprise dernier bloc » ne le proposera pas.",
         kept},
        {"run to its end, no write", -1, -1,
         writeError + "La fin de l'usinage n'est pas enregistrée : « Reprise dernier bloc » peut encore proposer le "
                      "point de reprise précédent.",
         kept},
        {"the section's point lost, the end stored", 1, -1, "", "0"},
    };
    WriteProgram(TwoTools());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << kept;
        CurrentRun().resumeNotStored.clear();
        StandInMachine m;
        m.quitAtStep = c.quitAtStep;
        {
            ResumePointWrites writes(c.refused);
            MachiningRun(m).Body();
        }
        EXPECT_EQ(ReadFile("DernierBloc"), c.left);
        const auto at = std::find(m.messages.begin(), m.messages.end(), c.told);
        if (c.told.empty()) {
            EXPECT_EQ(at, m.messages.end());
            for (const std::string& text : m.messages)
                EXPECT_EQ(text.find("DernierBloc"), std::string::npos) << text;
            continue;
        }
        ASSERT_NE(at, m.messages.end()) << ::testing::PrintToString(m.messages);
        EXPECT_EQ(std::count(m.messages.begin(), m.messages.end(), c.told), 1);
        // Told at the stop: once the machine's program was ended, never while it ran.
        const size_t toldAfter = m.messagesAt[size_t(at - m.messages.begin())];
        EXPECT_EQ(toldAfter, m.log.size());
        EXPECT_TRUE(CurrentRun().resumeNotStored.empty());
    }
}

// The clamp: opened for the part when its inputs say so, closed and checked before any cutting,
// opened again at the end; a clamp that does not close stops the run before it cuts.
TEST_F(MachiningThreadTest, ClampClosesBeforeCuttingAndOpensAtTheEnd)
{
    for (const auto& [k, v] : std::vector<std::pair<std::string, int>>{
             {"BridageActif", 1}, {"EntreeBridageActif", 1}, {"EntreeBridage", 3}, {"EntreeDebridageActif", 1},
             {"EntreeDebridage", 4}, {"SortieBridageActif", 1}, {"SortieBridage", 7}, {"SortieDebridageActif", 1},
             {"SortieDebridage", 8}})
        Mode(k, v);
    WriteProgram(TwoTools());
    {
        StandInMachine m;
        m.inputs[3] = 1;   // clamped: opened for the part first
        MachiningRun r(m);
        r.Body();
        const std::vector<std::string> head(m.log.begin(), m.log.begin() + 6);
        const std::vector<std::string> expected = {"out 7=0", "out 8=1", "warn Installez la pièce et validez OK.",
                                                   "out 8=0", "out 7=1", "start run 1"};
        EXPECT_EQ(head, expected);
        EXPECT_EQ(m.log[m.log.size() - 2], "out 7=0");
        EXPECT_EQ(m.log.back(), "out 8=1");
        EXPECT_TRUE(m.Finished516());
    }
    // The clamp's outputs do nothing: it never opens, and nothing is cut. With both inputs
    // wrong the clamp input is named first.
    struct Stuck {
        const char* name;
        int clampInput;   // what input 3 (clamp) reads; input 4 (unclamped) reads 0
        int error;
    } stuck[] = {{"the unclamped input stays off", 0, 124}, {"both inputs wrong", 1, 123}};
    for (const Stuck& c : stuck) {
        SCOPED_TRACE(c.name);
        struct StuckClamp : StandInMachine {
            int WriteOutput(int number, int value) override
            {
                Note("out " + std::to_string(number) + "=" + std::to_string(value));
                return 0;
            }
        } m;
        m.inputs[3] = c.clampInput;
        MachiningRun r(m);
        r.Body();
        EXPECT_TRUE(m.Executed().empty());
        EXPECT_EQ(m.errors, std::vector<int>{c.error});
        EXPECT_FALSE(m.Finished516());
    }
}

TEST_F(MachiningThreadTest, AutomaticCycleStopInputEndsSilently)
{
    Mode("StartStopActif", 1);
    machine.cycleInput = -1;
    WriteProgram(TwoTools());
    RunToEnd();
    EXPECT_TRUE(machine.Executed().empty());
    EXPECT_TRUE(machine.errors.empty());
    EXPECT_TRUE(machine.messages.empty());
    EXPECT_EQ(machine.runEnds, 1);
}

TEST_F(MachiningThreadTest, PauseKeepsThePositionAndResumeGoesOn)
{
    machine.pauseAtStep = 2;   // taken at the next record: outside any section
    WriteProgram(TwoTools());
    MachiningRun run(machine);
    run.Start();
    ASSERT_TRUE(zephan_test_support::WaitUntil([&] { return run.Paused() && run.Gate().WaitPaused(10); }));
    EXPECT_EQ(machine.runEnds, 1);
    EXPECT_EQ(machine.Executed().size(), 3u);
    EXPECT_EQ(CurrentRun().pausePosition[0], 12);
    EXPECT_EQ(CurrentRun().pausePosition[1], 34);
    EXPECT_EQ(CurrentRun().pausePosition[2], 5);
    ASSERT_EQ(run.ResumeAfterPause(), 0);
    ASSERT_TRUE(zephan_test_support::WaitUntil([&] { return run.Finished(); }));
    EXPECT_EQ(machine.Executed().size(), 12u);
    EXPECT_TRUE(machine.Finished516());
    EXPECT_EQ(CurrentRun().pausePosition[0], 0);
    // The move back ran on the machining thread, never on the window's that resumed it.
    EXPECT_NE(machine.resumedOn, std::thread::id{});
    EXPECT_NE(machine.resumedOn, std::this_thread::get_id());
}

// The feed a pause, a tool change or a resume gives the controller back is the program's own: a
// run that met no feed record yet leaves the controller at the feed its start set, never at
// the run's placeholder (which left the next run's tool change crawling to the sensor).
TEST_F(MachiningThreadTest, PauseGivesBackOnlyAFeedTheProgramSet)
{
    for (const bool withFeed : {false, true}) {
        SCOPED_TRACE(withFeed ? "a feed record first" : "no feed record");
        CurrentRun().~RunState();
        new (&CurrentRun()) RunState();
        CurrentRun().runKind = 3;
        CurrentRun().resumeFilePath = DataDir() + "/DernierBloc";
        machine.feedsGiven.clear();
        machine.steps = 0;
        machine.pauseAtStep = withFeed ? 3 : 2;
        PcbWriter w;
        if (withFeed)
            w.Feed(900);
        const std::vector<uint8_t> two = TwoTools();
        std::vector<uint8_t> bytes = w.TakeBytes();
        bytes.insert(bytes.end(), two.begin(), two.end());
        WriteProgram(bytes);
        MachiningRun run(machine);
        run.Start();
        ASSERT_TRUE(zephan_test_support::WaitUntil([&] { return run.Paused() && run.Gate().WaitPaused(10); }));
        ASSERT_EQ(run.ResumeAfterPause(), 0);
        ASSERT_TRUE(zephan_test_support::WaitUntil([&] { return run.Finished(); }));
        ASSERT_FALSE(machine.feedsGiven.empty());
        for (const float f : machine.feedsGiven)
            EXPECT_TRUE(withFeed ? f == 900 : f <= 0) << f;
    }
}

// "Quitter" while a record's move is still going: the machine is stopped at once, not at the
// move's end; the record is not counted as done, then Z is raised and the program ended.
TEST_F(MachiningThreadTest, QuitDuringAMoveStopsTheMachineAtOnce)
{
    machine.movingAtStep = 2;
    WriteProgram(TwoTools());
    RunToEnd();
    ASSERT_GE(machine.log.size(), 3u);
    const std::vector<std::string> tail(machine.log.end() - 3, machine.log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"stop motion", "pause", "end program"}));
    EXPECT_EQ(machine.Executed().size(), 2u);
    EXPECT_FALSE(machine.Finished516());
    EXPECT_TRUE(machine.errors.empty());
    EXPECT_FALSE(CurrentRun().endRequest);
}

// A stream started again after a board event (a tool change, a pause): an entry that fails may
// leave the board in its streaming mode, so the stream is left before anything of the run's end
// moves; the entry's error is the one given. A failed preparation sent nothing to leave.
TEST(MachiningThreadRules, AFailedStreamRestartLeavesTheStreamFirst)
{
    struct Restarting : StandInMachine {
        int prepareError = 0, enterError = 0;
        int PrepareRun(size_t, float) override { Note("prepare"); return prepareError; }
        int EnterStreaming() override { Note("enter"); return enterError; }
        int LeaveStreaming(bool interrupt) override { Note(interrupt ? "leave, held" : "leave"); return 0; }
    };
    struct Case {
        const char* name;
        int prepareError, enterError;
        std::vector<std::string> done;
    };
    const Case cases[] = {
        {"started again", 0, 0, {"prepare", "enter"}},
        {"the entry fails", 0, 255, {"prepare", "enter", "leave, held"}},
        {"the preparation fails", 284, 0, {"prepare"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restarting machine;
        machine.prepareError = c.prepareError;
        machine.enterError = c.enterError;
        EXPECT_EQ(machine.RestartStreaming(0, 900), c.prepareError != 0 ? c.prepareError : c.enterError);
        EXPECT_EQ(machine.log, c.done);
    }
}

TEST(MachiningThreadRules, StreamErrorsBecomeErrorNumbers)
{
    const std::pair<int, int> cases[] = {{0, 255}, {3, 255}, {-2, 255}, {-1, 269}, {-3, 275}, {-4, 270},
                                         {-5, 271}, {-6, 272}, {-254, 274}, {-255, 274}, {-7, 273}, {-100, 273},
                                         {-258, 284}, {-299, 270}, {301, 301}, {303, 303}, {318, 318}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(StreamErrorNumber(in), out) << in;
}

TEST(MachiningThreadRules, MotionWatchdogWaitsForTwoSecondsAndOneAndAHalfFrames)
{
    struct Case { int since, frameMs; bool fires; };
    const Case cases[] = {{2000, 0, false}, {2001, 0, true}, {2001, 1400, false}, {3000, 2000, false},
                          {3001, 2000, true}, {10000, 8000, false}};
    for (const Case& c : cases)
        EXPECT_EQ(MotionWatchdogFires(std::chrono::milliseconds(c.since), c.frameMs), c.fires)
            << c.since << " " << c.frameMs;
}

}  // namespace
}  // namespace rastor
