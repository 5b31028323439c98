// Rastor's close box clicked during a cut, as the window manager delivers that click: a
// WM_DELETE_WINDOW client message sent by the X server to the main frame, which the run window
// (modal) blocks. The machine is stopped, the run ends as the operator's stop, and Rastor closes,
// on each family's emulator. Only under a display with X11 (the off-screen platform has no
// window manager and no such message).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "control/app/Globals.h"
#include "control/app/MachineStartup.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/RunWindow.h"
#include "control/core/PcbFile.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/EmulatedMachine.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/RastorOnAFamily.h"
#include "tests/control/app/ShippedMachineRun.h"
#include "tests/control/app/WindowManagerCloseBox.h"

namespace rastor {
namespace {

using testing::Family;
using Clock = std::chrono::steady_clock;

constexpr const char* kOperatorsStop = "L'usinage est interrompu : arrêt demandé par l'opérateur.";

std::vector<uint8_t> Cuts()
{
    control::PcbWriter w;
    testing::WriteZigZag(w, 24);
    w.End();
    return w.TakeBytes();
}

// {framed, Isel, board}: "Lancer l'usinage", then the window manager's close of Rastor while
// the machine cuts.
TEST(WindowManagerClose, OfRastorDuringACutStopsTheMachineAndCloses)
{
    for (Family family : {Family::Framed, Family::Isel, Family::Board}) {
        SCOPED_TRACE(family == Family::Framed ? "framed" : family == Family::Isel ? "Isel" : "board");
        testing::RastorOnAFamily rastor;
        ASSERT_NO_FATAL_FAILURE(rastor.Begin(family, "rastor-wm-close"));
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no window manager's close off screen";
        testing::EmulatedMachine& machine = rastor.Machine();
        CModulePilotageApp& app = rastor.App();
        ASSERT_NO_FATAL_FAILURE(rastor.PutPartZeroUnderTheTop(30));
        if (family == Family::Board) {
            // The board's program is loaded as the operator loads it, its one tool placed by hand.
            const std::string file = testing::PrepareOneToolBoardRun(rastor.Dir(), 24);
            ASSERT_TRUE(testing::LoadThroughTheButton(app, file, [](ui::testing::Script& boxes) {
                boxes.OnMessageBox().Expect("Veuillez placer l'outil numéro 1 : Fraise 3.");
            }));
        } else {
            testing::LoadProgram(rastor.Dir(), Cuts());
        }
        machine.SetTimed(1);
        QWidget* frame = app.GetMainFrame()->Widget();
        ASSERT_TRUE(frame != nullptr && frame->isVisible());
        const uint32_t frameId = uint32_t(frame->winId());
        QAbstractButton* start = testing::LiveButton(app, IDC_START_RUN);
        ASSERT_NE(start, nullptr);

        ui::testing::Script boxes;
        boxes.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDOK; });
        size_t messagesAtClose = 0, movesAtStart = 0;
        int stopsAtClose = -1;
        double closedAt = -1;
        bool sent = false, opened = false;
        boxes.OnDialog(IDD_RUN_WINDOW).Look([&](QWidget*) {
            opened = true;
            testing::ShowAsModal(RunWindow());
            movesAtStart = machine.Moves().size();
            const auto end = Clock::now() + std::chrono::seconds(90);
            while (!RunWindow().ScriptFinished(nullptr) && Clock::now() < end) {
                const bool cutting = family == Family::Board ? machine.Board().Machine().executing
                                                             : machine.Moves().size() > movesAtStart + 4;
                if (closedAt < 0 && cutting) {
                    messagesAtClose = boxes.Messages().size();
                    stopsAtClose = machine.Stops();
                    closedAt = rastor.Now();
                    sent = testing::SendCloseBoxClick(frameId);
                }
                ui::testing::ProcessEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // Run as the program runs, inside its event loop: Rastor's close ends that loop.
        bool loopLeftByTheTest = false;
        QTimer::singleShot(0, qApp, [&] {
            start->click();
            // What the close left to do once the run window has returned (the program's end) was
            // asked before this: a frame still shown after it is a Rastor that did not close.
            QTimer::singleShot(0, qApp, [&] {
                if (!frame->isVisible())
                    return;
                loopLeftByTheTest = true;
                QCoreApplication::exit(1);
            });
        });
        QCoreApplication::exec();
        ASSERT_TRUE(opened) << boxes.Report();
        ASSERT_GE(closedAt, 0) << "the run never cut; " << boxes.Report();
        ASSERT_TRUE(sent) << "no connection to the display";

        // Stopped: the controller got its stop (the board held its motion), nothing moves.
        if (family == Family::Board) {
            const std::vector<devices::BoardHoldRecord> holds = machine.Board().Holds();
            EXPECT_TRUE(std::any_of(holds.begin(), holds.end(),
                                    [&](const devices::BoardHoldRecord& h) { return h.at >= closedAt; }))
                << "no hold after the close";
            EXPECT_FALSE(machine.Board().Machine().streaming);
        } else {
            EXPECT_GT(machine.Stops(), stopsAtClose) << "no stop reached the controller";
        }
        EXPECT_TRUE(machine.AtRest());
        // The operator's stop, told once, never as a fault nor as a run that went to its end.
        std::vector<std::string> told;
        for (size_t i = messagesAtClose; i < boxes.Messages().size(); ++i)
            told.push_back(boxes.Messages()[i].text);
        EXPECT_EQ(told, std::vector<std::string>{kOperatorsStop}) << boxes.Report();
        EXPECT_FALSE(testing::Shown(boxes, "Usinage terminé")) << boxes.Report();
        // Rastor closed: its frame gone from the screen, its loop ended by itself, the line to
        // the machine let go.
        EXPECT_FALSE(loopLeftByTheTest) << "Rastor did not close";
        EXPECT_FALSE(frame->isVisible());
        EXPECT_TRUE(MachineLineReleased());
        app.ExitInstance();
        rastor.End();
    }
}

// With no window over the frame the close box goes the toolkit's own way: Rastor closes, the
// machine's line let go, no box.
TEST(WindowManagerClose, OfIdleRastorClosesIt)
{
    testing::RastorOnAFamily rastor;
    ASSERT_NO_FATAL_FAILURE(rastor.Begin(Family::Framed, "rastor-wm-close-idle"));
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no window manager's close off screen";
    CModulePilotageApp& app = rastor.App();
    QWidget* frame = app.GetMainFrame()->Widget();
    ASSERT_TRUE(frame != nullptr && frame->isVisible());
    const uint32_t frameId = uint32_t(frame->winId());
    ui::testing::Script boxes;
    bool sent = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(30000);
    QTimer::singleShot(0, qApp, [&] { sent = testing::SendCloseBoxClick(frameId); });
    const int code = QCoreApplication::exec();
    guard.stop();
    ASSERT_TRUE(sent) << "no connection to the display";
    EXPECT_EQ(code, 0) << "Rastor did not close";
    EXPECT_FALSE(frame->isVisible());
    EXPECT_TRUE(MachineLineReleased());
    EXPECT_TRUE(boxes.Messages().empty()) << boxes.Report();
    app.ExitInstance();
    rastor.End();
}

}  // namespace
}  // namespace rastor
