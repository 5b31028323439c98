// A fault on the newer board's own line while its frames stream, seen through Rastor's run
// window over a line paced as the real one: a reply that comes too late, a reply that does not
// parse, a reply that never comes, a reply cut short or the line cut. Once, the frame sender's
// own repair takes the run on to its end where it can, every frame executed once; otherwise the
// operator is told once, as a link fault, and nothing asks to move the machine before it, while
// the stop and the spindle-off go out on a line that still takes bytes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/app/Globals.h"
#include "tests/control/app/LineLostHoming.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/RunWindow.h"
#include "control/app/SimulationKit.h"
#include "control/core/BoardState.h"
#include "control/core/PcbFile.h"
#include "control/core/TrajectoryFrames.h"
#include "devices/BoardEmulator.h"
#include "platform/profile/Profile.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"
#include "tests/control/app/StopLatency.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

struct QuietKit : SimulationKit {};

constexpr const char* kHomingQuestion = "Attention Prise d'Origine Machine";
constexpr const char* kProgramEnds = "Cette erreur provoque la sortie du logiciel.";
constexpr const char* kFinished = "Usinage terminé";
constexpr int kLateMs = 2500;
// Every fault given for the rest of the run.
constexpr int kLasting = 1000000;

// The texts of the errors that say the line failed: no reply, a reply that does not parse, the
// line closed or unusable.
bool LinkFaultText(const std::string& text)
{
    static const int kLinkCodes[] = {270, 274, 284, 300, 301, 303, 305, 306, 308, 312, 315, 317, 318};
    for (int code : kLinkCodes) {
        const std::string head = "Erreur N° " + std::to_string(code) + " ";
        if (text.rfind(head, 0) == 0)
            return true;
    }
    return false;
}

// What was told from the box `from` on, but the end of the program that follows an error.
std::vector<std::string> ToldSince(const ui::testing::Script& boxes, size_t from)
{
    std::vector<std::string> told;
    const auto& shown = boxes.Messages();
    for (size_t i = from; i < shown.size(); ++i)
        if (shown[i].text != kProgramEnds)
            told.push_back(shown[i].text);
    return told;
}

class BoardLinkFault : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-linkb");
        testing::ResetForARun(&kit_);
        // More frames than stream in the time the test takes to see them go.
        file_ = testing::PrepareOneToolBoardRun(dir_, 25);
    }
    void TearDown() override
    {
        testing::StopRastorOnTheBoard(app_);
        SetKit(nullptr);
        board_.DropNextReplies(0);
        board_.GarbleNextReplies(0);
        board_.TruncateNextReplies(0);
        board_.LateNextReplies(0, 0);
        board_.CorruptNextIncoming(0);
        board_.SetStalled(false);
        board_.SetFaultsOnImmediates(false);
        board_.Stop();
        // The next case counts its own frames.
        board_.ResetStats();
        fs::remove_all(dir_);
    }
    // `placeByHand`: the load asks for tool 1 by hand (no changer fitted).
    void StartRastorAndLoad(bool placeByHand = true)
    {
        ASSERT_TRUE(board_.Start());
        board_.SetMoveTimeMs(5);
        // The frames take the time they take on the wire: the fault finds frames still to send.
        board_.SetLineBaud(19200);
        // A start that found no board on a computer loaded by other runs is made again, from
        // the state a fresh start finds; only a board missed by every start is a failure.
        constexpr int kStarts = 3;
        for (int start = 1; start <= kStarts && app_ == nullptr; ++start) {
            if (start > 1) {
                std::fprintf(stderr, "Rastor found no board at its start %d: started again\n", start - 1);
                testing::StopRastorOnTheBoard(app_);
                testing::ForgetQuitRequest();
                testing::ResetForARun(&kit_);
            }
            app_ = testing::StartRastorOnTheBoard(board_.DevicePath(), dir_, start == kStarts);
        }
        ASSERT_NE(app_, nullptr);
        ASSERT_TRUE(testing::LoadThroughTheButton(*app_, file_, [placeByHand](ui::testing::Script& boxes) {
            if (placeByHand)
                boxes.OnMessageBox().Expect("Veuillez placer l'outil numéro 1 : Fraise 3.");
        }));
    }

    QuietKit kit_;
    devices::BoardEmulator board_;
    std::unique_ptr<CModulePilotageApp> app_;
    fs::path dir_;
    std::string file_;
};

// Repaired: a frame damaged on its way to the board is refused by it and sent again; a reply
// cut short after its acknowledgement tells that the board took the frame, which is not sent
// again. Told: a reply that comes too late, does not parse or never comes leaves unknown whether
// the board took the frame (sent again, it might run twice; passed over, the next frame would
// cut straight across its place): the run stops, as when the fault lasts or the line is cut.
TEST_F(BoardLinkFault, FaultInACutIsRepairedOrToldOnceAsALinkFault)
{
    struct Case {
        const char* name;
        std::function<void(devices::BoardEmulator&)> fault;
        bool repaired;
        bool lineTakesBytes;
    };
    const Case cases[] = {
        {"a frame damaged on the line", [](devices::BoardEmulator& b) { b.CorruptNextIncoming(1); }, true, true},
        {"a reply cut short", [](devices::BoardEmulator& b) { b.TruncateNextReplies(1); }, true, true},
        {"a reply 2.5 s late", [](devices::BoardEmulator& b) { b.LateNextReplies(1, kLateMs); }, false, true},
        {"a reply that does not parse", [](devices::BoardEmulator& b) { b.GarbleNextReplies(1); }, false, true},
        {"a reply lost", [](devices::BoardEmulator& b) { b.DropNextReplies(1); }, false, true},
        {"every reply 2.5 s late", [](devices::BoardEmulator& b) { b.LateNextReplies(kLasting, kLateMs); }, false, true},
        {"every reply not parsing", [](devices::BoardEmulator& b) { b.GarbleNextReplies(kLasting); }, false, true},
        {"every reply lost", [](devices::BoardEmulator& b) { b.DropNextReplies(kLasting); }, false, true},
        {"every reply cut short", [](devices::BoardEmulator& b) { b.TruncateNextReplies(kLasting); }, false, true},
        {"the line cut", [](devices::BoardEmulator& b) { b.HangUp(); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartRastorAndLoad());
        ui::testing::Script boxes;
        testing::AnswerTheHomingQuestionIfDue(boxes);
        for (int i = 0; i < 6; ++i)
            boxes.OnMessageBox();   // room for more than expected, so that they are counted
        size_t before = 0, commandsBefore = 0;
        bool injected = false;
        ASSERT_TRUE(testing::OpenRunAndWait(app_.get(), 2, 90, [&] {
            if (!injected && board_.Stats().framesAccepted >= 20) {
                before = boxes.Messages().size();
                commandsBefore = board_.Commands().size();
                c.fault(board_);
                injected = true;
            }
        }));
        ASSERT_TRUE(injected) << "the run ended before the fault";
        const auto& shown = boxes.Messages();
        const std::vector<std::string> told = ToldSince(boxes, before);
        EXPECT_EQ(told.size(), 1u) << boxes.Report();
        const std::string first = told.empty() ? std::string() : told[0];
        if (c.repaired) {
            EXPECT_EQ(first.rfind(kFinished, 0), 0u) << boxes.Report();
            // Every frame taken and executed once.
            const devices::BoardStreamStats stats = board_.Stats();
            const auto& st = control::board::StreamState();
            EXPECT_EQ(stats.framesAccepted, st.frameCount);
            EXPECT_EQ(stats.framesExecuted, st.frameCount);
        } else {
            EXPECT_TRUE(LinkFaultText(first)) << first;
            EXPECT_FALSE(testing::Shown(boxes, kFinished)) << boxes.Report();
        }
        if (c.lineTakesBytes && !c.repaired) {
            // The stop and the spindle-off reach a board whose line still takes bytes.
            const auto commands = board_.Commands();
            const std::vector<std::string> after(commands.begin() + std::ptrdiff_t(commandsBefore), commands.end());
            EXPECT_NE(std::find(after.begin(), after.end(), "K"), after.end()) << ::testing::PrintToString(after);
            EXPECT_NE(std::find(after.begin(), after.end(), "SLO1"), after.end()) << ::testing::PrintToString(after);
        }
        for (size_t i = before; i < shown.size(); ++i) {
            EXPECT_NE(shown[i].text.rfind(kHomingQuestion, 0), 0u) << boxes.Report();
            EXPECT_EQ(shown[i].text.find(" porte"), std::string::npos) << boxes.Report();
        }
        EXPECT_FALSE(CurrentRun().running);
        TearDown();
        SetUp();
    }
}

// The two-tool board run of the change rows, "piece.pcb" in `dir`: tool 1 cuts back and forth,
// then the changer puts it away and takes tool 2 for a half circle. Returns the file's path.
std::string PrepareTwoToolBoardRun(const fs::path& dir)
{
    testing::PrepareOneToolBoardRun(dir, 1);
    testing::FitTheBoardToolChanger();
    // The board sets the program's spindle speeds itself.
    platform::Profile("Rastor").WriteInt("Preferences\\ParamTVK1", "RegulBroche", 1);
    control::PcbWriter w;
    control::PcbStockDef stock;
    stock.sizeX = 60, stock.sizeY = 40, stock.sizeZ = 10;
    w.StockDefinition(stock);
    control::PcbToolDef tool;
    tool.cuttingHeight = 10, tool.usableHeight = 20;
    tool.number = 1, tool.diameter = 3, tool.name = "Fraise 3";
    w.ToolDefinition(tool);
    tool.number = 2, tool.diameter = 2, tool.name = "Fraise 2";
    w.ToolDefinition(tool);
    w.ToolChange(1);
    testing::WriteCutsThenArc(w, true, 2);
    w.End();
    return testing::WriteProgram(dir, w.TakeBytes()).string();
}

// "Quitter" as the operator stops a run from "Lancer l'usinage", in a cut or in a move of the
// tool change (the changer on its way to the rack that takes tool 1 back): the board is held and
// its axes waited for until they rest; the line fails during that wait. The fault is told once,
// as a fault of the line: neither the change's report, nor the run's end, nor the main view's
// check and parking after the run window, nor its door watch ask the dead line again and tell
// it under other numbers.
TEST_F(BoardLinkFault, FaultDuringTheWaitForRestAfterQuitIsToldOnce)
{
    struct Case {
        const char* name;
        std::function<void(devices::BoardEmulator&)> fault;
        bool lineTakesBytes;
        bool inChange;
    };
    const auto lineCut = [](devices::BoardEmulator& b) { b.HangUp(); };
    const auto silent = [](devices::BoardEmulator& b) { b.SetStalled(true); };
    // The stop's own questions too (they are no trajectory frames).
    const auto late = [](devices::BoardEmulator& b) {
        b.SetFaultsOnImmediates(true);
        b.LateNextReplies(kLasting, kLateMs);
    };
    const Case cases[] = {
        {"the line cut", lineCut, false, false},
        {"the board silent", silent, true, false},
        {"every reply 2.5 s late", late, true, false},
        {"the line cut in a move of the change", lineCut, false, true},
        {"the board silent in a move of the change", silent, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cuts enough for the run to be cutting still when "Quitter" is clicked.
        file_ = c.inChange ? PrepareTwoToolBoardRun(dir_) : testing::PrepareOneToolBoardRun(dir_, 200);
        ASSERT_NO_FATAL_FAILURE(StartRastorAndLoad(!c.inChange));
        // The axes take a moment to come to rest: the run waits for it.
        board_.SetDeceleration(32000);
        ui::testing::Script boxes;
        testing::AnswerTheHomingQuestionIfDue(boxes);
        double clickAt = -1;
        bool injected = false, slowMoves = false;
        size_t before = 0, commandsAfterRun = 0;
        const double rackX = 45.0 * control::board::BoardState().stepsPerMm[0];
        // Tool 1's cuts done, X on its way to the rack of tool 1.
        const auto due = [&] {
            const devices::BoardMachine m = board_.Machine();
            if (!c.inChange)
                return m.streaming && m.executing && board_.Stats().framesExecuted >= 5;
            if (!slowMoves && board_.Stats().framesExecuted >= 5) {
                // From the cuts on, each move of the board lasts a second and a half.
                board_.SetMoveTimeMs(1500);
                slowMoves = true;
            }
            return slowMoves && !m.streaming && m.axisState[0] == 1 && std::abs(m.target[0] - rackX) < 2.0;
        };
        boxes.OnDialog(IDD_RUN_WINDOW).Look([&](QWidget*) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
            while (!RunWindow().ScriptFinished(nullptr) && std::chrono::steady_clock::now() < end) {
                if (clickAt < 0 && due()) {
                    clickAt = board_.Now();
                    before = boxes.Messages().size();
                    testing::ClickRunQuit();
                }
                if (clickAt >= 0 && !injected) {
                    for (const devices::BoardHoldRecord& h : board_.Holds())
                        if (h.at >= clickAt && !injected) {
                            // Held: the run now waits for the axes to rest.
                            c.fault(board_);
                            injected = true;
                        }
                }
                ui::testing::ProcessEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            commandsAfterRun = board_.Commands().size();
        });
        for (int i = 0; i < 6; ++i)
            boxes.OnMessageBox();   // room for more than expected, so that they are counted
        auto* run = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_START_RUN).Widget());
        ASSERT_NE(run, nullptr);
        ASSERT_TRUE(run->isEnabled());
        run->click();
        ASSERT_GE(clickAt, 0) << "the run was never seen cutting";
        ASSERT_TRUE(injected) << "the board was never held";
        // The main view's watch ticks every 0.3 s: it has had its chances.
        ASSERT_NO_FATAL_FAILURE(testing::Pump(1500));
        const std::vector<std::string> told = ToldSince(boxes, before);
        ASSERT_EQ(told.size(), 1u) << boxes.Report();
        EXPECT_TRUE(LinkFaultText(told[0])) << told[0];
        // The door named as a word: the line's own text says "reporter".
        for (const std::string& t : told) {
            EXPECT_NE(t.rfind(kHomingQuestion, 0), 0u) << boxes.Report();
            EXPECT_EQ(t.find(" porte"), std::string::npos) << boxes.Report();
        }
        EXPECT_FALSE(testing::Shown(boxes, kFinished)) << boxes.Report();
        // Once the run window has closed, the board hears at most the end of the run's own stop
        // (a slow line delivers it late): the end of streaming, the kill and the outputs off; no
        // question (the door, the homing) and no move (the parking).
        if (c.lineTakesBytes) {
            const std::vector<std::string> commands = board_.Commands();
            for (size_t i = std::min(commandsAfterRun, commands.size()); i < commands.size(); ++i)
                EXPECT_TRUE(commands[i].rfind("E", 0) == 0 || commands[i].rfind("K", 0) == 0 ||
                            commands[i].rfind("SLO", 0) == 0)
                    << commands[i];
        }
        EXPECT_FALSE(CurrentRun().running);
        TearDown();
        SetUp();
    }
}

// The run suspended in its stream, the dashboard opened over the pause, then the line cut: the
// homing asked again once the fault was told says that the line is lost.
TEST_F(BoardLinkFault, HomingOnTheDashboardAfterTheToldFaultSaysTheLineIsLost)
{
    ASSERT_NO_FATAL_FAILURE(StartRastorAndLoad());
    testing::HomingOnTheDashboardAfterAToldFault(
        *app_,
        [this] {
            const devices::BoardMachine m = board_.Machine();
            return m.streaming && m.executing;
        },
        [this] { board_.HangUp(); }, LinkFaultText);
}

// Rastor closed by its close box over the run window that "Lancer l'usinage" opened, the board
// streaming the cuts, and with the run suspended then taken up again in the window: the stop
// reaches the board, its axes are at rest, the run has ended and the window is closed, and the
// program closes its frame with no crash (the main view's command touches nothing after).
TEST_F(BoardLinkFault, ClosingRastorOverTheRunWindowStopsTheBoardFirst)
{
    for (const bool suspended : {false, true}) {
        SCOPED_TRACE(suspended ? "suspended, taken up again" : "cutting");
        file_ = testing::PrepareOneToolBoardRun(dir_, 200);
        ASSERT_NO_FATAL_FAILURE(StartRastorAndLoad());
        ui::testing::Script boxes;
        testing::AnswerTheHomingQuestionIfDue(boxes);
        // Whatever else comes is declined and counted.
        boxes.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDCANCEL; });
        bool closeAsked = false;
        double closeAt = 0;
        size_t commandsAtClose = 0;
        bool acted = false;
        const auto cutting = [this] {
            const devices::BoardMachine m = board_.Machine();
            return m.streaming && m.executing && board_.Stats().framesExecuted >= 5;
        };
        // The window is up until it ends; `act` once `due` holds.
        const auto windowUp = [&](const std::function<bool()>& due, const std::function<void()>& act) {
            return [&, due, act](QWidget*) {
                acted = false;
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
                while (!RunWindow().ScriptFinished(nullptr) && std::chrono::steady_clock::now() < end) {
                    if (!acted && due()) {
                        acted = true;
                        act();
                    }
                    ui::testing::ProcessEvents();
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            };
        };
        const auto close = [&] {
            closeAsked = true;
            closeAt = board_.Now();
            commandsAtClose = board_.Commands().size();
            app_->GetMainFrame()->Widget()->close();
        };
        if (suspended) {
            boxes.OnDialog(IDD_RUN_WINDOW).Look(windowUp(cutting, [] { testing::ClickRunButton(IDC_RUN_SUSPEND); }));
            boxes.OnDialog(IDD_RUN_WINDOW).Look(windowUp(
                [] { return RunWindow().Machining() != nullptr && RunWindow().Machining()->Paused(); }, close));
        } else {
            boxes.OnDialog(IDD_RUN_WINDOW).Look(windowUp(cutting, close));
        }
        auto* run = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_START_RUN).Widget());
        ASSERT_NE(run, nullptr);
        ASSERT_TRUE(run->isEnabled());
        // The clicks from inside the application's event loop, as the operator makes them: the
        // close, put off until the window's command returned, must then end that loop.
        bool suspendedRun = false, takenUpLive = false, stillRunning = false;
        QTimer::singleShot(0, qApp, [&] {
            run->click();
            if (!suspended)
                return;
            suspendedRun = Loaded().running;
            takenUpLive = run->isEnabled();
            if (!suspendedRun || !takenUpLive) {
                QCoreApplication::exit(2);
                return;
            }
            run->click();
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            stillRunning = true;
            QCoreApplication::exit(1);
        });
        guard.start(200000);   // beyond both windows' own bounds
        QCoreApplication::exec();
        guard.stop();
        if (suspended) {
            ASSERT_TRUE(suspendedRun) << boxes.Report();
            ASSERT_TRUE(takenUpLive) << boxes.Report();
        }
        ASSERT_TRUE(closeAsked) << boxes.Report();
        ASSERT_FALSE(stillRunning) << "the program did not end after the close; " << boxes.Report();
        // The board held first, then killed: the run's own stop.
        bool heldAfterClose = false;
        for (const devices::BoardHoldRecord& h : board_.Holds())
            heldAfterClose = heldAfterClose || h.at >= closeAt;
        EXPECT_TRUE(heldAfterClose || suspended) << "the board was not held";
        const std::vector<std::string> all = board_.Commands();
        EXPECT_NE(std::find(all.begin() + std::ptrdiff_t(std::min(commandsAtClose, all.size())), all.end(), "K"), all.end())
            << "no stop reached the board";
        const devices::BoardMachine m = board_.Machine();
        EXPECT_TRUE(m.axisState[0] == 0 && m.axisState[1] == 0 && m.axisState[2] == 0);
        EXPECT_FALSE(control::board::BoardState().connected);
        ASSERT_NE(RunWindow().Machining(), nullptr);
        EXPECT_TRUE(RunWindow().Machining()->Finished());
        EXPECT_TRUE(RunWindow().ScriptFinished(nullptr));
        app_->ExitInstance();
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace rastor
