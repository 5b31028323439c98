// "Quitter" during a cut on the emulated newer board, over a line paced as the real one: from
// the click on, not one more trajectory frame reaches the board, its hold (the frame 'W') arrives
// within 0.2 s, and the kill only once the axes have slowed down to rest, whether the sender was
// feeding the buffer, waiting for room in a full one, or done with its frames while the board
// worked through them. Times and frames are the
// board's own record; where the sender is busy the board keeps its reply back over the click, so
// that a frame seen after the click can only have been sent after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/app/Globals.h"
#include "control/app/RastorUi.h"
#include "control/app/RunWindow.h"
#include "control/app/SimulationKit.h"
#include "control/core/BoardProtocol.h"
#include "control/core/BoardState.h"
#include "control/core/FrameSender.h"
#include "control/core/PcbFile.h"
#include "control/core/TrajectoryFrames.h"
#include "devices/BoardEmulator.h"
#include "platform/profile/Profile.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/BusyCores.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"
#include "tests/control/app/StopLatency.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

struct QuietKit : SimulationKit {};

// One tool, then `cuts` cuts along X at 1 mm deep.
std::vector<uint8_t> Program(int cuts)
{
    control::PcbWriter w;
    control::PcbStockDef stock;
    stock.sizeX = 60, stock.sizeY = 80, stock.sizeZ = 10;
    w.StockDefinition(stock);
    control::PcbToolDef tool;
    tool.number = 1, tool.diameter = 3, tool.cuttingHeight = 10, tool.usableHeight = 20, tool.name = "Fraise 3";
    w.ToolDefinition(tool);
    w.ToolChange(1);
    testing::WriteZigZag(w, cuts);
    w.End();
    return w.TakeBytes();
}

class BoardStopOnTheBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-boardstop");
        testing::ResetForARun(&kit_);
        control::board::BoardTiming() = control::board::BoardTimings{};
        for (const char* axis : {"OriginePieceAxe0", "OriginePieceAxe1", "OriginePieceAxe2"})
            profile_.WriteString("Preferences\\ParamTVK1", axis, "16000.000000");
    }
    void TearDown() override
    {
        testing::StopRastorOnTheBoard(app_);
        SetKit(nullptr);
        board_.ReleaseHeldReply();
        board_.Stop();
        fs::remove_all(dir_);
    }
    void StartRastorAndLoad(int cuts)
    {
        ASSERT_TRUE(board_.Start());
        board_.SetMoveTimeMs(5);
        // The real line's pace: the sender is still feeding the board while it cuts.
        board_.SetLineBaud(19200);
        app_ = testing::StartRastorOnTheBoard(board_.DevicePath(), dir_);
        ASSERT_NE(app_, nullptr);
        const std::string file = testing::WriteProgram(dir_, Program(cuts)).string();
        ASSERT_TRUE(testing::LoadThroughTheButton(*app_, file, [](ui::testing::Script& boxes) {
            boxes.OnMessageBox().Expect("Veuillez placer l'outil numéro 1 : Fraise 3.");
        }));
    }

    QuietKit kit_;
    devices::BoardEmulator board_;
    std::unique_ptr<CModulePilotageApp> app_;
    platform::Profile profile_{"Rastor"};
    fs::path dir_;
};

// The stop must win on a busy computer: the case runs beside two busy cores.
using BoardStop = testing::BesideTwoBusyCores<BoardStopOnTheBoard>;

TEST_F(BoardStop, QuitSendsNoFrameAfterTheClickAndStopsTheBoardWithinAFifthOfASecond)
{
    enum class Sender { Feeding, WaitingForRoom, Done };
    struct Case {
        const char* name;
        Sender sender;
        int capacity;   // the board's buffer, in frames
        int cuts;
    };
    const Case cases[] = {
        {"le programme envoyé pendant la coupe", Sender::Feeding, 250, 400},
        {"le tampon de la carte plein", Sender::WaitingForRoom, 20, 400},
        {"tout envoyé, la carte finit son tampon", Sender::Done, 250, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ResetForARun(&kit_);
        StartRastorAndLoad(c.cuts);
        board_.SetBufferCapacity(c.capacity);
        // The axes take a moment to slow down to rest: a kill before it shows.
        board_.SetDeceleration(32000);
        board_.ResetStats();
        // Started: the board runs its buffer, the sender still filling it while it feeds.
        const auto cutting = [&] {
            const devices::BoardMachine m = board_.Machine();
            return m.streaming && m.executing && (c.sender == Sender::Feeding || board_.Stats().framesExecuted >= 3);
        };
        // The moment to click: the sender in the state of the case, its reply kept back by the
        // board when it has a frame out.
        bool armed = false;
        const auto due = [&] {
            if (!cutting())
                return false;
            const control::board::StreamStateRecord& st = control::board::StreamState();
            switch (c.sender) {
            case Sender::Feeding:
            case Sender::WaitingForRoom:
                if (!armed) {
                    const bool full = board_.Stats().naks[control::board::RefusalBufferFull] > 0;
                    if ((c.sender == Sender::WaitingForRoom) != full || st.sendIndex >= st.frameCount)
                        return false;
                    board_.HoldNextTrajectoryReply();
                    armed = true;
                }
                return board_.ReplyHeld();
            case Sender::Done:
                return !control::board::FrameSenderRunning() && st.sendIndex >= st.frameCount &&
                       board_.BufferLevel() > 3;
            }
            return false;
        };
        double clickAt = -1;
        ui::testing::Script boxes;
        boxes.OnMessageBox().Answer(ui::IDOK);   // the homing question
        ASSERT_TRUE(testing::OpenRunAndWait(app_.get(), 2, 90, [&] {
            if (clickAt >= 0 || !due())
                return;
            clickAt = board_.Now();
            testing::ClickRunQuit();
            board_.ReleaseHeldReply();
        }));
        ASSERT_GE(clickAt, 0) << "the state was never reached";
        EXPECT_FALSE(testing::Shown(boxes, "Usinage terminé")) << boxes.Report();
        const std::vector<devices::BoardFrameRecord> log = board_.FrameLog();
        std::string after;
        for (const devices::BoardFrameRecord& f : log)
            if (f.at > clickAt)
                after += f.kind;
        const long frames = std::count_if(log.begin(), log.end(), [&](const devices::BoardFrameRecord& f) {
            return f.at > clickAt && control::board::IsTrajectoryKind(uint8_t(f.kind));
        });
        const long accepted = std::count_if(log.begin(), log.end(), [&](const devices::BoardFrameRecord& f) {
            return f.at > clickAt && f.accepted;
        });
        EXPECT_EQ(frames, 0) << "frames received after the click: " << after;
        EXPECT_EQ(accepted, 0) << after;
        EXPECT_EQ(after.find('B'), std::string::npos) << "the board started again: " << after;
        std::vector<devices::BoardHoldRecord> holds = board_.Holds();
        holds.erase(std::remove_if(holds.begin(), holds.end(),
                                   [&](const devices::BoardHoldRecord& h) { return h.at < clickAt; }),
                    holds.end());
        ASSERT_FALSE(holds.empty()) << "no hold after the click: " << after;
        EXPECT_EQ(holds.front().kind, 'W') << after;
        // One click, one hold: the leaving awaits the sender's, never crosses it with its own.
        EXPECT_EQ(std::count(after.begin(), after.end(), 'W'), 1) << "holds for one click: " << after;
        EXPECT_LT(holds.front().at - clickAt, 0.2) << "s from the click to the board's hold; after the click: " << after;
        EXPECT_GE(holds.front().restAt, holds.front().at) << after;
        EXPECT_GE(holds.front().killAt, holds.front().restAt) << "killed before rest: " << after;
        for (const devices::BoardHoldRecord& h : holds)
            EXPECT_FALSE(h.killedBeforeRest) << h.kind << " at " << h.at << "; after the click: " << after;
        EXPECT_EQ(profile_.GetInt("Preferences\\ParamTVK1", "PomNecessaire", 1), 0) << "the stop asked for a homing";
        testing::StopRastorOnTheBoard(app_);
        board_.Stop();
    }
}

}  // namespace
}  // namespace rastor
