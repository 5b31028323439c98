// A load refused after a good one, on the emulated framed controller through Rastor's windows:
// the program the good load converted or optimised is still the one "Lancer" runs, to its end.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/SimulationKit.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/PcbFile.h"
#include "devices/FramedEmulator.h"
#include "platform/profile/Profile.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

struct QuietKit : SimulationKit {};

class RefusedLoadThenRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-refload");
        testing::ResetForARun(&kit_);
        Loaded().machiningFilePath.clear();
        emulator_.EditMachine(devices::FitShippedMachine);
        ASSERT_TRUE(emulator_.Start());
        testing::InstallShippedMachine(dir_, "EMUL3X", emulator_.DevicePath());
    }
    void TearDown() override
    {
        testing::EndRastor(app_);
        fs::remove_all(dir_);
    }
    void StartRastor()
    {
        ASSERT_NO_FATAL_FAILURE(testing::StartRastorOnTheController(app_));
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        control::pilot::Nc().cfg.machining.axes[2].partOrigin = 20;
    }
    // "Lancer" runs the loaded program to "Usinage terminé".
    void RunsToItsEnd()
    {
        ui::testing::Script run;
        testing::AnswerTheHomingQuestionIfDue(run);
        run.OnMessageBox();   // the end of the run
        ASSERT_TRUE(testing::OpenRunAndWait(app_.get(), 3, 60));
        EXPECT_TRUE(run.Done()) << run.Report();
        ASSERT_FALSE(run.Messages().empty());
        EXPECT_EQ(run.Messages().back().text.rfind("Usinage terminé", 0), 0u) << run.Report();
    }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const fs::path file = dir_ / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file.string();
    }

    fs::path dir_;
    QuietKit kit_;
    devices::FramedEmulator emulator_;
    std::unique_ptr<CModulePilotageApp> app_;
};

// A program cut short in its last record.
std::string DamagedPcb()
{
    control::PcbWriter w;
    w.Feed(600);
    w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
    w.Linear(control::PcbPointRecord::OnlyZ(-1));
    const auto bytes = w.TakeBytes();
    return std::string(bytes.begin(), bytes.end() - 2);
}

// A whole program but for its end record: cut at a record's boundary.
std::string PcbWithoutItsEnd()
{
    control::PcbWriter w;
    w.Feed(600);
    w.Rapid(control::PcbPointRecord::Xyz(10, 10, 5));
    w.Linear(control::PcbPointRecord::OnlyZ(-1));
    w.Linear(control::PcbPointRecord::Xy(20, 10));
    const auto bytes = w.TakeBytes();
    return std::string(bytes.begin(), bytes.end());
}

// A good ISO load, converted (and optimised when the optimiser is on) into the program to run;
// then "Ouvrir..." on a file refused once the conversion or the optimiser has worked on it. The
// title and the program stay the good load's, and "Lancer" cuts it to "Usinage terminé".
TEST_F(RefusedLoadThenRun, RefusedLoadLeavesTheConvertedProgramToRun)
{
    const std::string noTool = "Attention : ce fichier d'usinage ne spécifiant aucun outil, assurez vous d'avoir bien "
                               "monté l'outil prévu avant de lancer l'usinage.";
    const struct Case {
        const char* what;
        bool optimise;
        const char* name;
        std::string bytes;
    } cases[] = {
        {"ISO refusé par la conversion", false, "refus.iso", "G90\nG0 X0 Y0 Z5\nG53 X10\nM30\n"},
        {"ISO refusé par la conversion, optimiseur", true, "refus.iso", "G90\nG0 X0 Y0 Z5\nG53 X10\nM30\n"},
        {"PCB abîmé, optimiseur", true, "abime.pcb", DamagedPcb()},
        {"PCB sans sa fin", false, "sansfin.pcb", PcbWithoutItsEnd()},
        {"PCB sans sa fin, optimiseur", true, "sansfin.pcb", PcbWithoutItsEnd()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Profile("Rastor").WriteInt("Preferences\\Optimiser", "NePasOptimiser", c.optimise ? 0 : 1);
        ASSERT_NO_FATAL_FAILURE(StartRastor());
        ASSERT_NE(testing::LiveButton(*app_, IDC_LOAD), nullptr);
        const std::string good = Write("bon.iso", "G90\nG0 X10 Y10 Z5\nG1 Z-1 F600\nG1 X20\nG1 Y20\nG0 Z5\nM30\n");
        ASSERT_TRUE(testing::LoadThroughTheButton(*app_, good, [&](ui::testing::Script& s) {
            s.OnMessageBox().Expect(noTool);
        }));
        const std::string program = Loaded().machiningFilePath;
        ASSERT_FALSE(program.empty());
        const std::string title = app_->GetMainFrame()->GetWindowText();

        {
            ui::testing::Script refused;
            refused.OnFileDialog().Choose(Write(c.name, c.bytes));
            // The conversion's report offered (declined), then the refusal; or the refusal alone.
            if (std::string(c.name).find(".iso") != std::string::npos)
                refused.OnMessageBox().Answer(ui::IDNO);
            refused.OnMessageBox();
            ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_FILE_OPEN_MACHINING));
            ASSERT_TRUE(refused.Done()) << refused.Report();
            EXPECT_EQ(refused.Messages().back().text.rfind("Erreur N° ", 0), 0u)
                << refused.Report();
        }
        EXPECT_EQ(Loaded().machiningFilePath, program);
        EXPECT_EQ(app_->GetMainFrame()->GetWindowText(), title);

        ASSERT_NO_FATAL_FAILURE(RunsToItsEnd());
        testing::EndRastor(app_);
    }
}

// Programs that move nothing on purpose, on the emulated framed controller through Rastor's
// windows: a spindle warm-up (its own and as an ISO program converts it) and a homing alone load
// and "Lancer" runs them to "Usinage terminé", no step of the run waiting for a first move.
TEST_F(RefusedLoadThenRun, AProgramWithoutMovesLoadsAndRuns)
{
    const auto pcb = [](const std::function<void(control::PcbWriter&)>& records) {
        control::PcbWriter w;
        records(w);
        w.End();
        const auto bytes = w.TakeBytes();
        return std::string(bytes.begin(), bytes.end());
    };
    const struct Case {
        const char* what;
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a warm-up", "chauffe.pcb", pcb([](control::PcbWriter& w) {
             w.SpindleSpeed(12000);
             w.SpindleState(1);
             w.DwellSeconds(1);
             w.SpindleState(0);
         })},
        {"an ISO warm-up", "chauffe.iso", "S12000 M3\nG4 P1\nM5\nM30\n"},
        {"a homing alone", "pom.pcb", pcb([](control::PcbWriter& w) {
             w.Homing(control::PcbPointRecord{}.Name(control::PcbZ).Name(control::PcbX).Name(control::PcbY));
         })},
    };
    platform::Profile("Rastor").WriteInt("Preferences\\Optimiser", "NePasOptimiser", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(StartRastor());
        ASSERT_NE(testing::LiveButton(*app_, IDC_LOAD), nullptr);
        ASSERT_TRUE(testing::LoadThroughTheButton(*app_, Write(c.name, c.bytes), [](ui::testing::Script& s) {
            s.OnAnyMessageBox([](const std::string&, unsigned type) {
                return (type & ui::MB_YESNO) == ui::MB_YESNO ? ui::IDNO : ui::IDOK;
            });
        }));
        ASSERT_FALSE(Loaded().machiningFilePath.empty());
        ASSERT_NO_FATAL_FAILURE(RunsToItsEnd());
        testing::EndRastor(app_);
    }
}

}  // namespace
}  // namespace rastor
