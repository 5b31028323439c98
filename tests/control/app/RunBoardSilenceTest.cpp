// A newer board that falls silent, seen through Rastor's run window with the shipped reply
// limits: silent before the run starts, or in the middle of a cut. Either way the operator is
// told once, within seconds, the run ends, the machine must be homed again, and the run is
// never said to be finished. A board that only answers late, within its reply limits, is no
// fault: its run goes on to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/app/Globals.h"
#include "control/app/RastorUi.h"
#include "control/app/RunWindow.h"
#include "control/app/SimulationKit.h"
#include "control/core/BoardState.h"
#include "control/core/PcbFile.h"
#include "devices/BoardEmulator.h"
#include "platform/profile/Profile.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

struct QuietKit : SimulationKit {};

constexpr const char* kHomingQuestion = "Attention Prise d'Origine Machine";
constexpr const char* kProgramEnds = "Cette erreur provoque la sortie du logiciel.";

class BoardSilence : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-boardsilence");
        testing::ResetForARun(&kit_);
        // The shipped limits: what the operator waits for is what this test waits for. Cuts
        // long enough to be cutting still when the board falls silent.
        file_ = testing::PrepareOneToolBoardRun(dir_, 60);
    }
    void TearDown() override
    {
        testing::StopRastorOnTheBoard(app_);
        SetKit(nullptr);
        board_.SetStalled(false);
        board_.LateNextReplies(0, 0);
        board_.SetFaultsOnImmediates(false);
        board_.ReportLevels({});
        board_.Stop();
        // The next case counts its own frames.
        board_.ResetStats();
        fs::remove_all(dir_);
    }
    // Rastor started on the board and the program loaded through "Charger".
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
    bool HomingNeeded() const { return profile_.GetInt("Preferences\\ParamTVK1", "PomNecessaire", 0) != 0; }

    QuietKit kit_;
    devices::BoardEmulator board_;
    std::unique_ptr<CModulePilotageApp> app_;
    platform::Profile profile_{"Rastor"};
    fs::path dir_;
    std::string file_;
};

// Silent before the run: the run's first question to the board (its counters) goes unanswered;
// the run stops there. Silent in a cut: the frame sender's reply never comes; the stream is
// left, and the run's error ends the program as any stream fault does, which is said after it.
// The machine is not moved again once the board is lost (it lost its references: no parking).
TEST_F(BoardSilence, SilentBoardIsToldOnceWithinSecondsAndTheRunEnds)
{
    struct Case {
        const char* name;
        // Whether the board falls silent now (on each pass of the run window); before the run
        // when null.
        std::function<bool(const devices::BoardEmulator&)> silentNow;
        const char* error;     // the board's silence as the operator reads it
        bool endsTheProgram;
    };
    const Case cases[] = {
        {"silent at the run's start", nullptr, "Erreur N° 315 : La communication entre votre ordinateur", false},
        {"silent in the middle of a cut", [](const devices::BoardEmulator& b) { return b.Stats().framesExecuted >= 8; },
         "Erreur N° 274 : Time out en réception.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartRastorAndLoad());
        ui::testing::Script boxes;
        boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question, when there is one
        for (int i = 0; i < 4; ++i)
            boxes.OnMessageBox();   // room for more than expected, so that they are counted
        double toldAt = -1;   // on the board's clock
        size_t commandsBefore = 0;
        bool silent = false;
        const auto fallSilent = [&] {
            commandsBefore = board_.Commands().size();
            board_.SetStalled(true);
            silent = true;
        };
        // Everything shown but the homing question and the end of the program that follows an
        // error.
        const auto reports = [&boxes] {
            std::vector<std::string> out;
            for (const ui::testing::ShownMessage& m : boxes.Messages())
                if (m.text.rfind(kHomingQuestion, 0) != 0 && m.text != kProgramEnds)
                    out.push_back(m.text);
            return out;
        };
        if (!c.silentNow)
            fallSilent();
        ASSERT_TRUE(testing::OpenRunAndWait(app_.get(), 2, 60, [&] {
            if (!silent && c.silentNow(board_))
                fallSilent();
            if (silent && toldAt < 0 && !reports().empty())
                toldAt = board_.Now();
        }));
        ASSERT_TRUE(silent) << "the run ended before the board fell silent";
        // Shown on the pass that closed the window: it came no later than now.
        if (toldAt < 0)
            toldAt = board_.Now();
        const std::vector<std::string> told = reports();
        ASSERT_EQ(told.size(), 1u) << boxes.Report();
        EXPECT_EQ(told[0].rfind(c.error, 0), 0u) << told[0];
        // Counted from the first question the board left unanswered, as it saw it: before
        // that, nothing could have told the program that the board had gone silent.
        const double unansweredAt = board_.UnansweredSince();
        ASSERT_GE(unansweredAt, 0) << "the board was asked nothing once silent";
        EXPECT_LT(toldAt - unansweredAt, 5.0);
        EXPECT_EQ(testing::Shown(boxes, kProgramEnds), c.endsTheProgram) << boxes.Report();
        EXPECT_FALSE(testing::Shown(boxes, "Usinage terminé")) << boxes.Report();
        EXPECT_FALSE(CurrentRun().running);
        ASSERT_NE(RunWindow().Machining(), nullptr);
        EXPECT_TRUE(RunWindow().Machining()->Finished());
        EXPECT_TRUE(HomingNeeded());
        // Nothing set in motion once the board was lost.
        const auto commands = board_.Commands();
        for (size_t i = commandsBefore; i < commands.size(); ++i) {
            const std::string& k = commands[i];
            EXPECT_FALSE(k.size() == 2 && k[0] == 'B') << k;
            EXPECT_FALSE(k.size() >= 4 && k[0] == 'S' && k.compare(2, 2, "MM") == 0) << k;
        }
        TearDown();
        SetUp();
    }
}

// A board that answers every frame, the stream's and the run's own questions alike, 0.3 s late,
// well within its reply limit: the run goes on to its end with no question about the moves'
// duration and no error, as on a board that answers at once. Its buffer's level falls low in
// the run, so the stream holds the board until the frames sent after refill it; at 0.3 s a
// frame the refill lasts many seconds, with no frame moving on the board meanwhile. A board
// that stops moving its frames on its own is a real fault: asked about once, "Oui" ends the run.
TEST_F(BoardSilence, BoardAnsweringLateWithinItsLimitRunsToTheEnd)
{
    struct Case {
        const char* name;
        int lateMs;
        bool stopsMoving;   // the board stops executing its frames, held by nothing
    };
    const Case cases[] = {
        {"0.3 s late", 300, false},
        {"on time", 0, false},
        {"on time, then no frame moves", 0, true},
    };
    constexpr const char* kAnomaly = "OstrelZephan a détecté une anomalie dans la durée des déplacements.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file_ = testing::PrepareOneToolBoardRun(dir_, 16);
        ASSERT_NO_FATAL_FAILURE(StartRastorAndLoad());
        if (c.lateMs > 0) {
            board_.SetFaultsOnImmediates(true);
            board_.LateNextReplies(1 << 30, c.lateMs);
        }
        ui::testing::Script boxes;
        testing::AnswerTheHomingQuestionIfDue(boxes);
        if (c.stopsMoving)
            boxes.OnMessageBox().Answer(ui::IDYES);   // the question about the moves
        for (int i = 0; i < 4; ++i)
            boxes.OnMessageBox();   // room for more than expected, so that they are counted
        // Past the stream's high mark, then low: held, it waits for the level to pass 180.
        std::vector<int> levels = {151};
        for (int level = 140; level <= 181; ++level)
            levels.push_back(level);
        // The levels from the sixth frame on, set before the run: they land there however late
        // this thread looks.
        long long heldFrom = -1;
        if (!c.stopsMoving) {
            heldFrom = 5;
            board_.ReportLevelsAfter(heldFrom, levels);
        }
        ASSERT_TRUE(testing::OpenRunAndWait(app_.get(), 2, 240, [&] {
            // The board stops once it runs its frames (the run's start sets it going).
            const devices::BoardStreamStats stats = board_.Stats();
            if (c.stopsMoving && heldFrom < 0 && stats.framesAccepted >= 5 && stats.framesExecuted >= 3) {
                heldFrom = stats.framesAccepted;
                board_.EditMachine([](devices::BoardMachine& m) { m.executing = false; });
            }
        })) << boxes.Report();
        ASSERT_GE(heldFrom, 0);
        std::vector<std::string> told;
        for (const ui::testing::ShownMessage& m : boxes.Messages())
            if (m.text.rfind(kHomingQuestion, 0) != 0 && m.text != kProgramEnds)
                told.push_back(m.text);
        if (c.stopsMoving) {
            ASSERT_EQ(told.size(), 2u) << boxes.Report();
            EXPECT_EQ(told[0].rfind(kAnomaly, 0), 0u) << boxes.Report();
            EXPECT_EQ(told[1].rfind("Erreur N° 257", 0), 0u) << boxes.Report();
            EXPECT_FALSE(CurrentRun().running);
            TearDown();
            SetUp();
            continue;
        }
        // The whole refill was streamed.
        ASSERT_GE(board_.Stats().framesAccepted, heldFrom + (long long)levels.size());
        const auto kinds = board_.Stats().kinds;
        ASSERT_NE(std::find(kinds.begin(), kinds.end(), 'W'), kinds.end()) << "the board was never held";
        ASSERT_EQ(told.size(), 1u) << boxes.Report();
        EXPECT_EQ(told[0].rfind("Usinage terminé", 0), 0u) << boxes.Report();
        EXPECT_FALSE(CurrentRun().running);
        EXPECT_FALSE(HomingNeeded());
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace rastor
