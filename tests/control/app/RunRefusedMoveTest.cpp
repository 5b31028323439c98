// A move the run's check refuses before it is sent (the door found open between two moves, a
// move beyond the travel): the run ends and Rastor stays; nothing moves while the door is open,
// and once the operator has closed it (the question every motion asks) the machine is raised and
// parked as after a stop. Rastor started on each older family's emulator, driven through its run
// window.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/MachineStartup.h"
#include "control/app/RastorUi.h"
#include "control/app/RunWindow.h"
#include "control/app/SimulationKit.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/PcbFile.h"
#include "platform/profile/Profile.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/EmulatedMachine.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

using testing::Family;

struct QuietKit : SimulationKit {};

constexpr const char* kDoorTold = "Erreur N° 245 : La porte du robot est ouverte.";
constexpr const char* kDoorAsked = "Fermer la porte et ENSUITE";
constexpr const char* kProgramEnds = "Cette erreur provoque la sortie du logiciel.";

// Twenty cuts back and forth along X at 1 mm deep, each its own move (no non-stop section).
std::vector<uint8_t> ZigZag()
{
    control::PcbWriter w;
    testing::WriteZigZag(w, 20);
    w.End();
    return w.TakeBytes();
}

class RefusedMove : public ::testing::Test {
protected:
    void TearDown() override { End(); }

    void Begin(Family family)
    {
        family_ = family;
        machine_ = std::make_unique<testing::EmulatedMachine>(family);
        dir_ = testing::EnterPrivateProgramFolder("rastor-refused-move");
        testing::ResetForARun(&kit_);
        ASSERT_TRUE(machine_->Start());
        testing::InstallShippedMachine(dir_, family == Family::Framed ? "EMUL3X" : "EMULISEL", machine_->DevicePath());
        ASSERT_NO_FATAL_FAILURE(testing::StartRastorOnTheController(app_));
        {
            std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
            auto& nc = control::pilot::Nc();
            nc.cfg.machine.spinUpDelay = 0;
            // The door supervised, on the emulated machine's switch (active while closed).
            nc.cfg.machine.flags |= 1u << 4;
            nc.cfg.machine.librarySetting88 = family == Family::Framed ? 12 : 3;
        }
        testing::LoadProgram(dir_, ZigZag());
        // Each motion as it reaches the controller: whether the door was open then, and whether
        // the test's event is due (the door opened as the third cut goes out).
        const auto onMotion = [this](bool xy) {
            if (doorOpen_)
                ++movedWhileOpen_;
            if (closedAt_ >= 0 && xy)
                ++xyAfterClose_;
            if (xy && ++cuts_ == 4)
                due_ = true;
        };
        if (family == Family::Framed) {
            machine_->Framed().SetExecuteHook([this, onMotion](const std::string& text, devices::FramedMachine& m) {
                if (text.rfind("R/", 0) != 0 || text.find_first_of("XYZ") == std::string::npos)
                    return;
                onMotion(text.find_first_of("XY") != std::string::npos);
                if (due_ && openDoorAtCut_ && !doorOpened_) {
                    // Opened as this cut goes out: the check before the next one finds it.
                    m.inputs[std::abs(m.doorInput)] = m.doorInput < 0;
                    doorOpened_ = doorOpen_ = true;
                }
            });
        } else {
            machine_->Isel().SetExecuteHook([onMotion](const std::string& line, devices::IselMachine&) {
                onMotion(line.find(',') != std::string::npos);
            });
        }
    }
    void End()
    {
        if (app_ == nullptr && machine_ == nullptr)
            return;
        testing::EndRastor(app_);
        CurrentRun().quitAfterRun = false;
        Loaded().running = false;
        TakeMachineLine();
        machine_.reset();
        if (!dir_.empty()) {
            std::error_code ec;
            fs::remove_all(dir_, ec);
        }
        dir_.clear();
    }

    // "Lancer l'usinage"; the door question answered as the operator does once the door is
    // closed, every other box OK. The boxes shown.
    std::vector<std::string> Launch(const std::function<void()>& eachPass = {})
    {
        ui::testing::Script boxes;
        boxes.OnAnyMessageBox([this](const std::string& text, unsigned) {
            if (text.rfind(kDoorAsked, 0) == 0 && doorOpen_) {
                SetDoor(false);
                closedAt_ = int(machine_->Moves().size());
            }
            return ui::IDOK;
        });
        EXPECT_TRUE(testing::OpenRunAndWait(app_.get(), 3, 90, eachPass));
        std::vector<std::string> t;
        for (const auto& m : boxes.Messages())
            t.push_back(m.text);
        return t;
    }
    void SetDoor(bool open)
    {
        doorOpen_ = open;
        if (family_ == Family::Framed)
            machine_->Framed().SetDoorOpen(open);
        else
            machine_->Isel().SetDoorOpen(open);
    }
    // Where the tool stands, in mm above the bottom of the Z travel (the older controllers' Z
    // counts down from the top of the 90 mm travel).
    double ZNow() const
    {
        return family_ == Family::Framed ? 90 - machine_->Framed().Position('Z')
                                         : 90 - double(machine_->Isel().Position('Z')) / 800;
    }
    static std::string All(const std::vector<std::string>& shown)
    {
        std::string all;
        for (const std::string& t : shown)
            all += "[" + t + "] ";
        return all;
    }
    static bool Has(const std::vector<std::string>& shown, const std::string& head)
    {
        for (const std::string& t : shown)
            if (t.rfind(head, 0) == 0)
                return true;
        return false;
    }

    Family family_ = Family::Framed;
    fs::path dir_;
    QuietKit kit_;
    std::unique_ptr<testing::EmulatedMachine> machine_;
    std::unique_ptr<CModulePilotageApp> app_;
    bool openDoorAtCut_ = false;
    std::atomic<bool> due_{false}, doorOpen_{false}, doorOpened_{false};
    std::atomic<int> cuts_{0}, movedWhileOpen_{0}, xyAfterClose_{0}, closedAt_{-1};
};

// {the door opened between two cuts (framed, whose run reads its door between moves), a cut
// refused beyond the travel (framed, Isel)}: the run ends, told why, and Rastor stays (no "sortie
// du logiciel"); nothing moves while the door is open; the machine is raised (and, after the
// door, parked) as after a stop.
TEST_F(RefusedMove, EndsTheRunNeverRastor)
{
    enum class Fault { Door, Travel };
    const struct {
        const char* name;
        Family family;
        Fault fault;
    } rows[] = {{"framed, porte ouverte entre deux coupes", Family::Framed, Fault::Door},
                {"framed, coupe au-delà de la course", Family::Framed, Fault::Travel},
                {"Isel, coupe au-delà de la course", Family::Isel, Fault::Travel}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Begin(row.family));
        openDoorAtCut_ = row.fault == Fault::Door;
        bool narrowed = false;
        const std::vector<std::string> shown = Launch([&] {
            if (row.fault != Fault::Travel || narrowed || !due_)
                return;
            // The X travel narrowed under the run to X 5 .. 20 of the part: the next cut to X 30
            // is refused by the controller's own check, before it is sent.
            std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
            auto& x = control::pilot::Nc().axes[0];
            const auto nc = [&](double mm) { return float((mm + x.Origin) * x.Factor + x.Offset); };
            x.LowEnd = std::min(nc(5), nc(20));
            x.HighEnd = std::max(nc(5), nc(20));
            narrowed = true;
        });
        const std::string all = All(shown);
        EXPECT_FALSE(Has(shown, kProgramEnds)) << all;
        EXPECT_FALSE(CurrentRun().quitAfterRun) << all;
        EXPECT_FALSE(Has(shown, "Usinage terminé")) << all;
        if (row.fault == Fault::Door) {
            ASSERT_TRUE(doorOpened_.load()) << all;
            EXPECT_TRUE(Has(shown, kDoorTold)) << all;
            EXPECT_TRUE(Has(shown, kDoorAsked)) << all;
            EXPECT_EQ(movedWhileOpen_.load(), 0) << all;
            EXPECT_GE(closedAt_.load(), 0) << all;
            EXPECT_GT(xyAfterClose_.load(), 0) << "not parked after the door closed " << all;
        } else {
            ASSERT_TRUE(narrowed) << all;
            EXPECT_TRUE(Has(shown, "Erreur N° 205 : ")) << all;
        }
        // Raised at least to the program's own rapids (5 mm over the part, its cuts 1 mm deep).
        EXPECT_GE(ZNow(), machine_->LowestZ() + 6 - 0.01) << all;
        End();
        openDoorAtCut_ = false;
        due_ = doorOpen_ = doorOpened_ = false;
        cuts_ = movedWhileOpen_ = xyAfterClose_ = 0;
        closedAt_ = -1;
    }
}

}  // namespace
}  // namespace rastor
