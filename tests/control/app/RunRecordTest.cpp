// The run's record walk: lengths, block counts, the resume point and the newer board's
// restarts of streaming around spindle, tool-change and homing records.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RastorTestSupport.h"
#include "control/app/RunRecord.h"
#include "control/core/PcbFile.h"
#include "tests/platform/profile/WriteCut.h"

namespace rastor {
namespace {

using control::PcbPointRecord;
using control::PcbWriter;

class FakeRunHooks : public RunHooks {
public:
    bool board = false;
    bool ignore = false;
    float ncFeed = 1200;
    bool above100 = false;
    float ncPos[3] = {1.5f, 2.25f, -3.0f};
    int leaveError = 0, restartError = 0, spindleError = 0, homeError = 0;
    // The tool-change request of the run window may switch the tool off (tool filter).
    bool requestDisablesTool = false;
    bool changeMissed = false;   // the change was stopped before the tool reached the spindle
    std::vector<std::string> calls;
    std::vector<std::string> messages;
    std::vector<int> errors;
    float displayedFeed = 0;

    bool BoardConnected() override { return board; }
    bool IgnoreToolChanges() override { return ignore; }
    float NcCurrentFeed() override { return ncFeed; }
    bool NcOverrideAbove100() override { return above100; }
    void NcPosition(float xyz[3]) override { for (int i = 0; i < 3; ++i) xyz[i] = ncPos[i]; }
    int LeaveStreaming(bool interrupt) override
    {
        calls.push_back(interrupt ? "leave(interrupt)" : "leave");
        return leaveError;
    }
    int RestartStreaming(size_t from, float) override
    {
        calls.push_back("restart@" + std::to_string(from));
        return restartError;
    }
    int SetSpindleSpeed(int rpm) override
    {
        calls.push_back("spindle " + std::to_string(rpm));
        return spindleError;
    }
    int HomeMachine() override
    {
        calls.push_back("home");
        return homeError;
    }
    bool RequestToolChange() override
    {
        calls.push_back("toolchange " + std::to_string(CurrentRun().nextTool));
        if (requestDisablesTool)
            CurrentRun().toolEnabled = false;
        return !changeMissed;
    }
    void ShowError(int error) override { errors.push_back(error); }
    void Message(const std::string& text) override { messages.push_back(text); }
    void SetDisplayedFeed(float feed, bool onlyHigher) override
    {
        displayedFeed = onlyHigher ? std::max(displayedFeed, feed) : feed;
    }
};

class RunRecordTest : public testing::RastorFixture {
protected:
    void SetUp() override
    {
        RastorFixture::SetUp();
        CurrentRun().~RunState();
        new (&CurrentRun()) RunState();
        CurrentRun().resumeFilePath = DataDir() + "/DernierBloc";
    }
    void Load(const std::vector<uint8_t>& bytes)
    {
        RunState& run = CurrentRun();
        run.program = bytes;
        run.StartExecution();
    }
    // Walks every record; the cursor after each.
    std::vector<size_t> WalkAll()
    {
        std::vector<size_t> offsets;
        while (CurrentRun().byteOffset < CurrentRun().program.size() && !CurrentRun().recordFailed) {
            AdvanceRunRecord(hooks);
            offsets.push_back(CurrentRun().byteOffset);
        }
        return offsets;
    }
    FakeRunHooks hooks;
};

TEST_F(RunRecordTest, EachRecordIsWalkedWithItsLengthAndBlocks)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;  // one record
        size_t length;
        int blocks;
    };
    auto one = [](auto write) { PcbWriter w; write(w); return w.TakeBytes(); };
    PcbPointRecord arcPoint = PcbPointRecord::Xy(10, 0);
    arcPoint.Set(control::PcbI, 5).Set(control::PcbJ, 0);
    const Case cases[] = {
        {"feed move XYZ", one([](PcbWriter& w) { w.Linear(PcbPointRecord::Xyz(1, 2, 3)); }), 14, 1},
        {"rapid Z only", one([](PcbWriter& w) { w.Rapid(PcbPointRecord::OnlyZ(5)); }), 6, 1},
        {"arc with second mask", one([&](PcbWriter& w) { w.Move(control::PcbArcCw, arcPoint); }), 19, 1},
        {"text", one([](PcbWriter& w) { w.Text("abc"); }), 5, 0},
        {"feed", one([](PcbWriter& w) { w.Feed(600); }), 5, 0},
        {"spindle", one([](PcbWriter& w) { w.SpindleSpeed(12000); }), 3, 0},
        {"end", one([](PcbWriter& w) { w.End(); }), 1, 0},
        {"M function", one([](PcbWriter& w) { w.MFunction(8); }), 3, 0},
        {"series of 3", one([](PcbWriter& w) { w.PointSeries({{1, 2}, {3, 4}, {5, 6}}); }), 26, 3},
        {"label", {13, 1, 0, 2, 0}, 5, 0},
        {"section start", {14}, 1, 0},
        {"section end", {15}, 1, 0},
        {"data block of 2", {16, 2, 0, 7, 7}, 5, 0},
        {"optimised marker", {200}, 1, 0},
        {"dwell ms", {249, 100, 0}, 3, 0},
        {"spindle state", {250, 1}, 2, 0},
        {"dwell s", {251, 2}, 2, 0},
        {"homing XYZ", {253, 0x70}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.bytes;
        bytes.push_back(control::PcbEnd);
        Load(bytes);
        AdvanceRunRecord(hooks);
        EXPECT_FALSE(CurrentRun().recordFailed);
        EXPECT_EQ(CurrentRun().byteOffset, c.length);
        EXPECT_EQ(CurrentRun().cursor, c.length);
        EXPECT_EQ(CurrentRun().BlockCount(), c.blocks);
    }
}

TEST_F(RunRecordTest, OnlyMovesThatChangeThePointCount)
{
    PcbWriter w;
    w.Rapid(PcbPointRecord::Xyz(0, 0, 5));
    w.Rapid(PcbPointRecord::Xyz(0, 0, 5));     // to the current point: no block
    w.Linear(PcbPointRecord::OnlyZ(5));        // still the same point
    w.Linear(PcbPointRecord::OnlyZ(-1));
    w.Move(control::PcbArcCw, PcbPointRecord::Xy(0, 0).Set(control::PcbR, 3));  // a whole circle counts
    w.End();
    Load(w.Bytes());
    WalkAll();
    EXPECT_EQ(CurrentRun().BlockCount(), 3);
    EXPECT_EQ(CurrentRun().byteOffset, CurrentRun().program.size());
    EXPECT_FALSE(CurrentRun().endRequest);
}

TEST_F(RunRecordTest, UnknownOrCutRecordFailsTheRunWhereItStands)
{
    struct Case {
        std::vector<uint8_t> bytes;
        const char* message;  // empty: an error number instead
        int error;
    };
    const Case cases[] = {
        {{12}, "Commande PCB N° 12 inconnue.", 0},
        {{252, 0x40, 0, 0, 0, 0}, "Commande PCB N° 252 inconnue.", 0},
        {{254}, "Commande PCB N° 254 inconnue.", 0},
        {{77}, "Commande PCB N° 77 inconnue.", 0},
        {{1, 0x60, 0, 0}, "", 2},         // the move is cut by the end of the program
        {{5, 0, 0}, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        hooks.messages.clear();
        hooks.errors.clear();
        PcbWriter w;
        w.Linear(PcbPointRecord::Xy(4, 4));
        std::vector<uint8_t> bytes = w.TakeBytes();
        const size_t before = bytes.size();
        bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
        Load(bytes);
        WalkAll();
        EXPECT_TRUE(CurrentRun().recordFailed);
        EXPECT_TRUE(CurrentRun().endRequest);
        EXPECT_EQ(CurrentRun().cursor, before);        // not consumed: the run did not reach the end
        EXPECT_LT(CurrentRun().byteOffset, CurrentRun().program.size());
        if (c.error == 0) {
            ASSERT_EQ(hooks.messages.size(), 1u);
            EXPECT_EQ(hooks.messages[0], c.message);
            EXPECT_TRUE(hooks.errors.empty());
        } else {
            EXPECT_EQ(hooks.errors, std::vector<int>{c.error});
        }
    }
}

TEST_F(RunRecordTest, ResumePointFollowsSectionsAndIsResetByTheEnd)
{
    // Board: a section start keeps 10 blocks less, never below 0; older controllers keep the
    // block and the controller's position. Walking toward a resume point further on, the point
    // being resumed from stays.
    struct Case {
        bool board;
        int movesBefore;
        bool endRecord;
        std::string file;   // older controllers
        int registry;       // board
        int resumeBlock = 0;
    };
    const Case cases[] = {
        {true, 25, false, "", 15},
        {true, 4, false, "", 0},
        {true, 25, true, "", 0},
        {false, 25, false, "25X1.500000Y2.250000Z-3.000000\n", -1},
        {false, 25, true, "0", -1},
        {true, 25, false, "", -1, 40},
        {false, 25, false, "stale", -1, 40},
        {false, 25, true, "stale", -1, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.board) + " " + std::to_string(c.movesBefore) + " " + std::to_string(c.endRecord) +
                     " " + std::to_string(c.resumeBlock));
        hooks.board = c.board;
        profile_->WriteInt("PreferenceTVK1", "DernierBloc", -1);
        WriteFile("DernierBloc", "stale");
        PcbWriter w;
        for (int i = 1; i <= c.movesBefore; ++i)
            w.Linear(PcbPointRecord::Xy(float(i), 0));
        w.BeginNonStop();
        w.Linear(PcbPointRecord::Xy(0, 9));
        if (c.endRecord) {
            w.EndNonStop();
            w.End();
        }
        Load(w.Bytes());
        CurrentRun().resumeBlock = c.resumeBlock;
        WalkAll();
        CurrentRun().resumeBlock = 0;
        EXPECT_EQ(CurrentRun().nonStopStartBlock, c.movesBefore);
        EXPECT_EQ(CurrentRun().nonStopDepth, c.endRecord ? 0 : 1);
        EXPECT_EQ(platform::Profile("Rastor").GetInt("PreferenceTVK1", "DernierBloc", -7), c.registry);
        EXPECT_EQ(ReadFile("DernierBloc"), c.board ? "stale" : c.file);
    }
}

// A resume point that cannot be written (the file's folder gone on the older controllers, the
// settings refused as on a full disk on the board): the run goes on, nothing is told while it
// walks, and its stop tells once which file lacks which point.
TEST_F(RunRecordTest, ResumePointThatCannotBeWrittenIsToldAtTheStopAndTheRunGoesOn)
{
    struct Case {
        const char* name;
        bool board, endRecord;
        std::string told;
    };
    const std::string folderGone = DataDir() + "/missing/folder/DernierBloc";
    const std::string settings = platform::Profile("Rastor").FilePath();
    const auto point = [](int block) {
        return "Le point de reprise (commande " + std::to_string(block) +
               ") n'est pas enregistré : « Reprise dernier bloc » ne le proposera pas.";
    };
    const std::string end = "La fin de l'usinage n'est pas enregistrée : « Reprise dernier bloc » peut encore proposer "
                            "le point de reprise précédent.";
    const Case cases[] = {
        {"older controllers, stopped in the section", false, false,
         "Erreur N°320 : Problème d'accès au fichier " + folderGone + ".\n" + point(13)},
        {"older controllers, to the end", false, true,
         "Erreur N°320 : Problème d'accès au fichier " + folderGone + ".\n" + end},
        {"board, stopped in the section", true, false,
         "Erreur N°321 : Problème d'écriture sur le fichier " + settings + ".\n" + point(3)},
        {"board, to the end", true, true, "Erreur N°321 : Problème d'écriture sur le fichier " + settings + ".\n" + end},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hooks.messages.clear();
        hooks.board = c.board;
        CurrentRun().resumeFilePath = folderGone;
        PcbWriter w;
        for (int i = 1; i <= 13; ++i)
            w.Linear(PcbPointRecord::Xy(float(i), 0));
        w.BeginNonStop();
        w.Linear(PcbPointRecord::Xy(1, 1));
        if (c.endRecord) {
            w.EndNonStop();
            w.End();
        }
        Load(w.Bytes());
        {
            zephan_test_support::SettingsWriteCut full(0);
            WalkAll();
        }
        EXPECT_TRUE(hooks.messages.empty()) << ::testing::PrintToString(hooks.messages);
        EXPECT_FALSE(CurrentRun().endRequest);
        EXPECT_EQ(CurrentRun().byteOffset, CurrentRun().program.size());
        TellResumeNotStored(hooks);
        TellResumeNotStored(hooks);
        EXPECT_EQ(hooks.messages, std::vector<std::string>{c.told});
    }
    EXPECT_EQ(WriteResumeFile(DataDir() + "/x", ""), 321);
}

// A run killed while it writes the resume point (a crash, the operator's kill, a power cut)
// must leave a point the resume command can read: the previous one or the new one. A child
// process walks a program of non-stop sections, each writing the point, and is killed at a
// random moment of that work, again and again.
TEST_F(RunRecordTest, ResumePointSurvivesARunKilledWhileWritingIt)
{
    PcbWriter w;
    for (int i = 1; i <= 400; ++i) {
        w.Linear(PcbPointRecord::Xy(float(i), 0));
        w.BeginNonStop();
    }
    const std::vector<uint8_t> program = w.Bytes();
    const std::string path = DataDir() + "/DernierBloc";
    WriteFile("DernierBloc", "7X1.000000Y2.000000Z3.000000\n");
    std::mt19937 random(unsigned(::getpid()));
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        const auto before = std::filesystem::last_write_time(path);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The machining thread's walk, over and over, until killed.
            for (;;) {
                Load(program);
                WalkAll();
            }
        }
        // Once the child has replaced the point at least once, it is killed at a random moment.
        bool written = false;
        for (int i = 0; i < 20000 && !written; ++i) {
            std::error_code ec;
            written = std::filesystem::last_write_time(path, ec) != before;
            if (!written)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(written);
        const ResumePoint p = ReadResumeFile(path);
        ASSERT_EQ(p.kind, ResumeRead::Block) << "\"" << ReadFile("DernierBloc") << "\"";
        EXPECT_GE(p.block, 0);
        EXPECT_LE(p.block, 400);
    }
}

TEST_F(RunRecordTest, FeedShowsTheSectionsHighestAndTheControllersFeed)
{
    hooks.above100 = true;
    CurrentRun().overrideFactor = 0.5f;
    PcbWriter w;
    w.Feed(300);
    w.Feed(100);
    Load(w.Bytes());
    AdvanceRunRecord(hooks);
    // Older controllers: the feed read back from the controller.
    EXPECT_FLOAT_EQ(CurrentRun().currentFeed, 1200);
    EXPECT_EQ(CurrentRun().feedBase, 4800);
    hooks.board = true;
    hooks.displayedFeed = 0;
    AdvanceRunRecord(hooks);
    EXPECT_FLOAT_EQ(CurrentRun().currentFeed, 100);
    EXPECT_EQ(CurrentRun().feedBase, 200);
    EXPECT_FLOAT_EQ(hooks.displayedFeed, 100);
}

TEST_F(RunRecordTest, BoardLeavesAndReentersStreamingAroundMachineEvents)
{
    struct Case {
        const char* name;
        int currentTool;
        int resumeBlock;
        bool ignore;
        bool regulation;
        bool disableOnRequest;
        int error;                        // of the board call that fails, 0 none
        std::vector<std::string> calls;
        bool fatal;
        bool missed = false;              // the change stopped before the tool was in
    };
    // Program: tool 2, spindle 9000, homing.
    const std::vector<Case> cases = {
        {"change with regulation", 1, 0, false, true, false, 0,
         {"leave", "toolchange 2", "restart@3", "leave", "spindle 9000", "restart@6", "leave", "home", "restart@8"}, false},
        {"same tool, no regulation", 2, 0, false, false, false, 0,
         {"toolchange 2", "leave", "home", "restart@8"}, false},
        {"first tool of the run", -1, 0, false, false, false, 0, {"toolchange 2", "leave", "home", "restart@8"}, false},
        {"tool changes ignored", 1, 0, true, true, false, 0, {"toolchange 2", "leave", "home", "restart@8"}, false},
        {"walking to a resume point", 1, 50, false, true, false, 0, {"toolchange 2", "spindle 9000", "home"}, false},
        {"tool switched off by the filter", 1, 0, false, false, true, 0, {"leave", "toolchange 2", "home"}, false},
        {"leaving fails: no request", 1, 0, false, false, false, 7, {"leave"}, true},
        {"change stopped before the tool was in", 1, 0, false, true, false, 0, {"leave", "toolchange 2"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hooks = FakeRunHooks{};
        hooks.board = true;
        hooks.ignore = c.ignore;
        hooks.requestDisablesTool = c.disableOnRequest;
        hooks.leaveError = c.error;
        hooks.changeMissed = c.missed;
        PcbWriter w;
        w.ToolChange(2);
        w.SpindleSpeed(9000);
        w.Homing(PcbPointRecord().Name(control::PcbX));
        w.End();
        Load(w.Bytes());
        CurrentRun().currentTool = c.currentTool;
        CurrentRun().resumeBlock = c.resumeBlock;
        CurrentRun().spindleRegulation = c.regulation;
        CurrentRun().spindleSpeed = 2000;
        CurrentRun().fatalStop = false;
        while (CurrentRun().byteOffset < CurrentRun().program.size() && !CurrentRun().fatalStop)
            AdvanceRunRecord(hooks);
        EXPECT_EQ(hooks.calls, c.calls);
        EXPECT_EQ(CurrentRun().fatalStop.load(), c.fatal);
        EXPECT_EQ(CurrentRun().endRequest.load(), c.fatal);
        if (c.fatal) {
            EXPECT_EQ(hooks.errors, c.error != 0 ? std::vector<int>{c.error} : std::vector<int>{});
        }
        // The tool counts as changed only once the change put it in the spindle.
        EXPECT_EQ(CurrentRun().currentTool, c.resumeBlock != 0 || c.fatal ? c.currentTool : 2);
        EXPECT_EQ(CurrentRun().spindleSpeed, c.fatal ? 2000 : 9000);
    }
}

// A change that never put the tool in the spindle (stopped, failed) leaves the tool the machine
// holds and ends the run.
TEST_F(RunRecordTest, OlderControllersAskForEveryToolChangeAndKnowTheNextSpeed)
{
    for (const bool missed : {false, true}) {
        SCOPED_TRACE(missed ? "change stopped" : "change done");
        hooks = FakeRunHooks{};
        hooks.changeMissed = missed;
        PcbWriter w;
        w.ToolChange(3);
        w.SpindleSpeed(15000);
        w.End();
        Load(w.Bytes());
        CurrentRun().currentTool = 1;
        AdvanceRunRecord(hooks);
        EXPECT_EQ(hooks.calls, std::vector<std::string>{"toolchange 3"});
        EXPECT_EQ(CurrentRun().nextSpindleSpeed, 15000);
        EXPECT_EQ(CurrentRun().currentTool, missed ? 1 : 3);
        EXPECT_EQ(CurrentRun().endRequest.load(), missed);
    }
}

// The rule between the run's requests, whatever order the window and the run's thread write
// them in: a stop always wins over a pause (asked before or after it), a pause belongs to a live
// run, and the run's end leaves no pause for the next one. Each row writes in order; the last
// columns are what stands after.
TEST(RunRequests, AStopAlwaysWinsAndARunOverKeepsNoPause)
{
    enum class W { Live, Over, Pause, Stop, Unpause, Unstop };
    struct Case {
        const char* name;
        std::vector<W> writes;
        bool pause, end, running;
    };
    const Case cases[] = {
        {"a pause in a live run", {W::Live, W::Pause}, true, false, true},
        {"a pause, then the stop", {W::Live, W::Pause, W::Stop}, false, true, true},
        {"the stop, then a pause", {W::Live, W::Stop, W::Pause}, false, true, true},
        {"a pause once the run is over", {W::Live, W::Over, W::Pause}, false, false, false},
        {"a pause, then the run's end", {W::Live, W::Pause, W::Over}, false, false, false},
        {"the run's end between the stop and its clearing, then a pause",
         {W::Live, W::Stop, W::Over, W::Pause, W::Unstop}, false, false, false},
        {"a pause before any run", {W::Pause}, false, false, false},
        {"a pause taken by the run, then asked again", {W::Live, W::Pause, W::Unpause, W::Pause}, true, false, true},
        {"a stop cleared by the run's end, then the next run's pause",
         {W::Live, W::Stop, W::Over, W::Unstop, W::Live, W::Pause}, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run;
        for (W w : c.writes) {
            switch (w) {
            case W::Live: run.running = true; break;
            case W::Over: run.running = false; break;
            case W::Pause: run.pauseRequest = true; break;
            case W::Stop: run.endRequest = true; break;
            case W::Unpause: run.pauseRequest = false; break;
            case W::Unstop: run.endRequest = false; break;
            }
        }
        EXPECT_EQ(run.pauseRequest.load(), c.pause);
        EXPECT_EQ(run.endRequest.load(), c.end);
        EXPECT_EQ(run.running.load(), c.running);
    }
}

}  // namespace
}  // namespace rastor
