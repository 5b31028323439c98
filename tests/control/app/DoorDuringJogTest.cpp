// The door opened while the operator jogs the framed controller by hand, from the keys of its
// control panel ("Boitier de télecommande") or from the dashboard's own jog key: the jog is
// stopped before the door question comes up, whatever the operator answers ("OK" once the door
// is closed, or "Annuler"), and nothing moves once the question and the windows it closes are
// gone. Rastor started on the framed controller's emulator, driven through its windows.
#include <gtest/gtest.h>

#include <QAbstractButton>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "control/app/BoardPanelIds.h"
#include "control/app/Globals.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/RunRecord.h"
#include "control/app/SimulationKit.h"
#include "control/app/TableauBord.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "devices/FramedEmulator.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

struct QuietKit : SimulationKit {};
using Clock = std::chrono::steady_clock;

constexpr const char* kDoorQuestion = "Fermer la porte et ENSUITE validez ''OK''";

class DoorDuringJog : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-door-jog");
        testing::ResetForARun(&kit_);
        nc_.EditMachine(devices::FitShippedMachine);
        ASSERT_TRUE(nc_.Start());
        testing::InstallShippedMachine(dir_, "EMUL3X", nc_.DevicePath());
        ASSERT_NO_FATAL_FAILURE(testing::StartRastorOnTheController(app_));
        ASSERT_EQ(control::pilot::PollUntilDone([] { return control::pilot::NcApiHomeMachine(); }), 0);
        GiveThePanel();
    }
    // The controller has its four-key control panel, wired to inputs of its own, and its door
    // is watched (input 12, active while the door is closed, unless the machine names another).
    void GiveThePanel()
    {
        int door = 0;
        {
            std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
            auto& m = control::pilot::Nc().cfg.machine;
            m.flags |= 1u << 4;
            if (m.librarySetting88 == 0)
                m.librarySetting88 = 12;
            door = m.librarySetting88;
        }
        nc_.SetDoorInput(door);
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        auto& framed = control::pilot::Nc().cfg.framed;
        framed.flags |= 1 << 3;
        if (framed.panelKeyInputs[0] == 0)
            for (size_t k = 0; k < 4; ++k)
                framed.panelKeyInputs[k] = int(41 + k);
        std::copy(framed.panelKeyInputs.begin(), framed.panelKeyInputs.end(), keys_.begin());
    }
    void TearDown() override
    {
        testing::EndRastor(app_);
        TakeMachineLine();
        nc_.Stop();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The panel's keys down (1) or up (0) at once, as the operator's hand presses them.
    void Press(std::array<int, 4> down)
    {
        nc_.EditMachine([&](devices::FramedMachine& m) {
            for (size_t k = 0; k < keys_.size(); ++k)
                if (keys_[k] != 0)
                    m.inputs[keys_[k]] = down[k] != 0;
        });
    }
    // The panel's own reading of its keys, `n` more times (a key state counts once two readings
    // agree); false when it stopped reading them.
    size_t Readings() const
    {
        const std::string read = "LE" + std::to_string(keys_[0]);
        const std::vector<std::string> c = nc_.AcceptedFrames();
        return size_t(std::count(c.begin(), c.end(), read));
    }
    bool ReadAgain(size_t n) const
    {
        const size_t from = Readings();
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (Readings() < from + n && Clock::now() < until)
            testing::Pump(5);
        return Readings() >= from + n;
    }
    int Stops() const
    {
        const std::vector<std::string> c = nc_.AcceptedFrames();
        return int(std::count(c.begin(), c.end(), std::string("BSS")));
    }
    bool WaitJogging() const
    {
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (!nc_.Machine().jogging && Clock::now() < until)
            testing::Pump(5);
        return nc_.Machine().jogging;
    }

    fs::path dir_;
    QuietKit kit_;
    devices::FramedEmulator nc_;
    std::unique_ptr<CModulePilotageApp> app_;
    std::array<int, 4> keys_{};
};

// {the panel's held key, the dashboard's held jog key} x {"OK" once the door is closed,
// "Annuler"}: when the door question comes up, the stop has reached the controller and no jog
// runs; after the question, and the windows it ends, nothing moves.
TEST_F(DoorDuringJog, StopsTheJogBeforeTheQuestionWhateverTheAnswer)
{
    for (bool panel : {false, true}) {
        for (bool ok : {true, false}) {
            std::ostringstream trace;
            trace << (panel ? "panel key" : "dashboard key") << ", " << (ok ? "OK" : "Annuler");
            SCOPED_TRACE(trace.str());
            nc_.SetDoorOpen(false);
            nc_.ClearLogs();
            QAbstractButton* machine = testing::LiveButton(*app_, IDC_MACHINE);
            ASSERT_NE(machine, nullptr);
            bool jogged = false, asked = false;
            int stopsAtOpen = -1, stopsAtQuestion = -1;
            bool joggingAtQuestion = true;
            size_t movesAtQuestion = 0;
            ui::testing::Script boxes;
            boxes.OnAnyMessageBox([&](const std::string& text, unsigned) {
                if (text == kDoorQuestion && !asked) {
                    asked = true;
                    stopsAtQuestion = Stops();
                    joggingAtQuestion = nc_.Machine().jogging;
                    movesAtQuestion = nc_.Moves().size();
                    if (ok)
                        nc_.SetDoorOpen(false);
                    return ok ? ui::IDOK : ui::IDCANCEL;
                }
                // "Retour au tableau de bord": its only answer; any other question declined.
                return text.rfind("Retour au tableau de bord", 0) == 0 ? ui::IDOK : ui::IDCANCEL;
            });
            // The door opened once the jog runs; the windows kept live until the question came.
            const auto openTheDoorDuringTheJog = [&] {
                if (!WaitJogging())
                    return;
                jogged = true;
                stopsAtOpen = Stops();
                nc_.SetDoorOpen(true);
                const auto until = Clock::now() + std::chrono::seconds(5);
                while (!asked && Clock::now() < until)
                    testing::Pump(5);
            };
            auto& dashboard = boxes.OnDialog(IDD_DASHBOARD);
            if (panel) {
                dashboard.Click(IDC_PANEL);
                boxes.OnDialog(IDD_MANUAL_PANEL)
                    .Look([&](QWidget* window) {
                        if (keys_[0] == 0 || !ReadAgain(4))
                            return;
                        const ui::Control step = ui::testing::FindControl(window, IDC_MP_STEP);
                        // "___": the continuous mode, where a held key jogs until it is let go.
                        for (int i = 0; i < 4 && step.GetWindowText() != "___"; ++i) {
                            Press({1, 0, 0, 0});
                            ReadAgain(4);
                            Press({0, 0, 0, 0});
                            ReadAgain(4);
                        }
                        if (step.GetWindowText() != "___")
                            return;
                        Press({1, 1, 0, 0});
                        openTheDoorDuringTheJog();
                        // The key still held a moment after the answer, then let go.
                        ReadAgain(4);
                        Press({0, 0, 0, 0});
                        ReadAgain(4);
                    })
                    .Press(ui::IDOK)
                    .Press(ui::IDCANCEL);   // only if "OK" left it open
            } else {
                dashboard.Look([&](QWidget*) {
                    TableauBord().PressJogKey(ui::VK_RIGHT);
                    openTheDoorDuringTheJog();
                    testing::Pump(300);
                    TableauBord().ReleaseJogKey(ui::VK_RIGHT);
                    testing::Pump(300);
                });
            }
            dashboard.Press(ui::IDCANCEL);
            nc_.SetDoorOpen(false);
            GiveThePanel();
            machine->click();
            testing::Pump(300);
            ASSERT_TRUE(jogged) << "no jog ran; " << boxes.Report();
            ASSERT_TRUE(asked) << "the door was never asked about; " << boxes.Report();
            EXPECT_GT(stopsAtQuestion, stopsAtOpen) << "no stop before the question";
            EXPECT_FALSE(joggingAtQuestion) << "the jog ran on under the question";
            EXPECT_FALSE(nc_.Machine().jogging) << "the jog runs on after the windows closed";
            std::string after;
            const std::vector<devices::RecordedMove> moves = nc_.Moves();
            for (size_t i = movesAtQuestion; i < moves.size(); ++i)
                if (moves[i].jog || moves[i].Length() > 0.01)
                    after += moves[i].command + " ";
            EXPECT_EQ(after, "") << "moves after the question";
        }
    }
}

}  // namespace
}  // namespace rastor
