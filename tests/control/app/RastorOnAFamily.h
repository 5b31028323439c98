#pragma once
// Rastor started on one family's emulated machine (the framed controller's EMUL3X, the Isel
// controller's EMULISEL, the newer board) as scripts/run-rastor starts it, and ended as a test
// leaves it for the next start.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "control/app/Globals.h"
#include "control/app/RastorUi.h"
#include "control/app/SimulationKit.h"
#include "control/core/BoardState.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "platform/profile/Profile.h"
#include "tests/control/app/EmulatedMachine.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"

namespace rastor::testing {

class RastorOnAFamily {
public:
    ~RastorOnAFamily() { End(); }
    // Started in a private program folder named after `folder`; a test failure when it does not
    // start. The older controllers' spindle needs no time to reach its speed.
    void Begin(Family family, const std::string& folder)
    {
        family_ = family;
        machine_ = std::make_unique<EmulatedMachine>(family);
        dir_ = EnterPrivateProgramFolder(folder);
        ResetForARun(&kit_);
        ASSERT_TRUE(machine_->Start());
        if (family == Family::Board) {
            control::board::BoardTiming() = control::board::BoardTimings{};
            // The part's origin away from the ends of the travel, as the run tests set it.
            platform::Profile profile("Rastor");
            for (const char* axis : {"OriginePieceAxe0", "OriginePieceAxe1", "OriginePieceAxe2"})
                profile.WriteString("Preferences\\ParamTVK1", axis, "16000.000000");
            app_ = StartRastorOnTheBoard(machine_->DevicePath(), dir_);
            ASSERT_NE(app_, nullptr);
            return;
        }
        InstallShippedMachine(dir_, family == Family::Framed ? "EMUL3X" : "EMULISEL", machine_->DevicePath());
        ASSERT_NO_FATAL_FAILURE(StartRastorOnTheController(app_));
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::Nc().cfg.machine.spinUpDelay = 0;
    }
    void End()
    {
        if (app_ == nullptr && machine_ == nullptr)
            return;
        if (family_ == Family::Board) {
            StopRastorOnTheBoard(app_);
            control::board::BoardTiming() = control::board::BoardTimings{};
            SetKit(nullptr);
        } else {
            EndRastor(app_);
        }
        // A close of the program let the machine's line go: the next start holds it.
        TakeMachineLine();
        CurrentRun().quitAfterRun = false;
        Loaded().running = false;
        machine_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }
    // The part's Z zero `mm` under the top of the Z travel; a test failure when that top is
    // not known.
    void PutPartZeroUnderTheTop(double mm)
    {
        if (family_ == Family::Board) {
            std::lock_guard<std::recursive_mutex> g(control::board::BoardLock());
            auto& s = control::board::BoardState();
            s.validatedOrigin[2] = s.newOrigin[2] = float(s.travel[2] - mm * s.stepsPerMm[2]);
            return;
        }
        const double top = MachineTravelEnd(2, true);
        ASSERT_TRUE(std::isfinite(top));
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::Nc().cfg.machining.axes[2].partOrigin = float(top - mm);
    }
    Family Kind() const { return family_; }
    EmulatedMachine& Machine() { return *machine_; }
    CModulePilotageApp& App() { return *app_; }
    const std::filesystem::path& Dir() const { return dir_; }
    // The emulator's own clock, seconds.
    double Now() const
    {
        return family_ == Family::Framed ? machine_->Framed().Now()
               : family_ == Family::Isel ? machine_->Isel().Now()
                                         : machine_->Board().Now();
    }

private:
    struct QuietKit : SimulationKit {};
    Family family_ = Family::Framed;
    std::filesystem::path dir_;
    QuietKit kit_;
    std::unique_ptr<EmulatedMachine> machine_;
    std::unique_ptr<CModulePilotageApp> app_;
};

// A test's fixture on one family's Rastor: the family, Rastor on it, its emulator and its app.
class OnAFamilyTest : public ::testing::Test {
protected:
    void BeginOn(Family family, const std::string& folder)
    {
        family_ = family;
        ASSERT_NO_FATAL_FAILURE(rastor_.Begin(family, folder));
        machine_ = &rastor_.Machine();
        app_ = &rastor_.App();
    }

    Family family_ = Family::Framed;
    RastorOnAFamily rastor_;
    EmulatedMachine* machine_ = nullptr;
    CModulePilotageApp* app_ = nullptr;
};
}  // namespace rastor::testing
