// The dashboard closed by its own close box while its "Prise d'origine machine" moves the
// machine: the homing is stopped (the controller gets its stop, no axis starts its search after
// the close), the operator is told, and the dashboard closes once the homing has given the
// machine back. On the framed controller's emulator and on the newer board's.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/app/Globals.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/RunRecord.h"
#include "control/app/SimulationKit.h"
#include "control/app/TableauBord.h"
#include "control/core/BoardState.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "platform/profile/Profile.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/EmulatedMachine.h"
#include "tests/control/app/RastorOnAFamily.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

using testing::Family;
using Clock = std::chrono::steady_clock;

constexpr const char* kStopTold =
    "Erreur N° 698 : Arrêt demandé par l'opérateur : le mouvement en cours a été interrompu.";

class DashboardCloseDuringHoming : public testing::OnAFamilyTest {
protected:
    void Begin(Family family)
    {
        ASSERT_NO_FATAL_FAILURE(BeginOn(family, "rastor-dash-close"));
        if (family != Family::Board)
            ASSERT_EQ(control::pilot::PollUntilDone([] { return control::pilot::NcApiHomeMachine(); }), 0);
    }
    void End()
    {
        if (machine_ != nullptr && family_ == Family::Framed)
            machine_->Framed().SetHoldExecution(false);
        rastor_.End();
        machine_ = nullptr;
    }
    // A command that starts an axis's homing motion: the framed controller's reference run of X
    // or Y, one of the board's X or Y motions.
    bool StartsXOrYHoming(const std::string& c) const
    {
        if (family_ == Family::Board)
            return c.size() == 2 && c[0] == 'B' && (c[1] == 'X' || c[1] == 'Y');
        return c.rfind("R/G74", 0) == 0 && c.find_first_of("XY", 5) != std::string::npos;
    }
    bool HomingMoves() const
    {
        for (const std::string& c : machine_->Commands())
            if (family_ == Family::Board ? c.size() == 2 && c[0] == 'B' : c.rfind("R/G74", 0) == 0)
                return true;
        return false;
    }
};

// {framed, board}: the close box while the homing's first axis moves.
TEST_F(DashboardCloseDuringHoming, StopsTheHomingAndTellsIt)
{
    for (Family family : {Family::Framed, Family::Board}) {
        SCOPED_TRACE(family == Family::Board ? "board" : "framed");
        ASSERT_NO_FATAL_FAILURE(Begin(family));
        QAbstractButton* machine = testing::LiveButton(*app_, IDC_MACHINE);
        ASSERT_NE(machine, nullptr);
        size_t commandsAtClose = 0;
        int stopsAtClose = -1;
        double closedAt = -1;
        bool closed = false;
        ui::testing::Script boxes;
        boxes.OnAnyMessageBox([&](const std::string& text, unsigned) {
            // What the homing asks before it moves is confirmed; anything after the close declined.
            (void)text;
            return closedAt < 0 ? ui::IDOK : ui::IDCANCEL;
        });
        boxes.OnDialog(IDD_DASHBOARD).Look([&](QWidget* window) {
            // The homing's motions take their time: held on the framed controller, long on the
            // board.
            if (family == Family::Board) {
                machine_->Board().SetMoveTimeMs(3000);
                machine_->Board().ClearCommands();
            } else {
                machine_->Framed().SetHoldExecution(true);
                machine_->Framed().ClearLogs();
            }
            // Up on the screen, as the operator sees it (a scripted window is not shown by itself).
            window->show();
            auto* homing = qobject_cast<QAbstractButton*>(ui::testing::FindControl(window, IDC_HOMING).Widget());
            ASSERT_NE(homing, nullptr);
            // The close box, as the window manager asks it, once the homing moves the machine:
            // looked at while the homing's own wait keeps the windows live.
            QTimer closer;
            closer.setInterval(5);
            QObject::connect(&closer, &QTimer::timeout, [&] {
                if (closedAt >= 0 || !HomingMoves())
                    return;
                commandsAtClose = machine_->Commands().size();
                stopsAtClose = machine_->Stops();
                closedAt = family == Family::Board ? machine_->Board().Now() : 0;
                window->close();
                // The framed controller works off what it still holds half a second later: a
                // homing the close left going goes on then.
                if (family == Family::Framed) {
                    devices::FramedEmulator* nc = &machine_->Framed();
                    QTimer::singleShot(500, &closer, [nc] {
                        nc->SetHoldExecution(false);
                        nc->ExecuteMotions(1000);
                    });
                }
            });
            closer.start();
            homing->click();
            const auto end = Clock::now() + std::chrono::seconds(20);
            while (TableauBord().IsOpen() && Clock::now() < end)
                testing::Pump(5);
            closer.stop();
            closed = !TableauBord().IsOpen();
        });
        machine->click();
        testing::Pump(200);
        ASSERT_GE(closedAt, 0) << boxes.Report();
        EXPECT_TRUE(closed) << "the dashboard stayed open";
        EXPECT_GT(machine_->Stops(), stopsAtClose) << "no stop reached the controller";
        const std::vector<std::string> commands = machine_->Commands();
        std::string after;
        for (size_t i = commandsAtClose; i < commands.size(); ++i)
            if (StartsXOrYHoming(commands[i]))
                after += commands[i] + " ";
        EXPECT_EQ(after, "") << "homing motions after the close";
        if (family == Family::Board) {
            std::vector<devices::BoardHoldRecord> holds = machine_->Board().Holds();
            holds.erase(std::remove_if(holds.begin(), holds.end(),
                                       [&](const devices::BoardHoldRecord& h) { return h.at < closedAt; }),
                        holds.end());
            ASSERT_FALSE(holds.empty()) << "no hold after the close";
            EXPECT_GE(holds.front().killAt, holds.front().restAt) << "killed before rest";
        }
        EXPECT_TRUE(testing::Shown(boxes, kStopTold)) << boxes.Report();
        End();
    }
}

}  // namespace
}  // namespace rastor
