// The shipped sample machining file on each emulated machine the suite ships, as a new user
// meets it by the README's steps alone: a fresh data folder, the machine installed and the ports
// set as scripts/run-rastor does, Rastor started, the sample loaded through "Charger", the
// machine homed and the dashboard validated ("Machine") with no value typed, and the run to
// "Usinage terminé", with no error box on the way. On the newer board the dashboard's "Mesure
// outil" first takes the tool over the sensor and measures it there.
#include <gtest/gtest.h>

#include <QAbstractButton>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "control/app/Globals.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/RunWindow.h"
#include "control/app/SimulationKit.h"
#include "control/app/TableauBord.h"
#include "control/core/BoardState.h"
#include "control/core/PcbFile.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PushControls.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/EmulatedMachine.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

struct QuietKit : SimulationKit {};

using testing::EmulatedMachine;
using testing::Family;

class ShippedSample : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-sample");
    }
    void TearDown() override
    {
        if (app_ != nullptr && Flags().boardConnected)
            testing::StopRastorOnTheBoard(app_);
        testing::EndRastor(app_);
        fs::remove_all(dir_);
    }
    fs::path Data() const { return dir_ / "data" / "zephan" / "Rastor"; }

    // What scripts/run-rastor does before it starts Rastor: the ports to the emulator, the
    // model check off, the machine chosen (the board is looked for at start and gives its own
    // model), the emulated machine's files installed, and the sample copied.
    std::string Install(Family family, const std::string& device)
    {
        if (family == Family::Board) {
            testing::LeadTheLinesTo(device);
            platform::Profile profile("Rastor");
            profile.WriteInt("Preferences\\Machine", "VerifMod", 0);
            fs::create_directories(Data() / "PILOTE");
            profile.WriteInt("Preferences\\Machine", "ModeleInstalle", 0);
            profile.WriteInt("Preferences\\Com", "PortCom", 1);
        } else {
            testing::InstallShippedMachine(dir_, family == Family::Framed ? "EMUL3X" : "EMULISEL", device);
        }
        const fs::path sample = Data() / "exemple.pcb";
        fs::copy_file(fs::path(RASTOR_RESOURCES) / "samples" / "exemple.pcb", sample);
        return sample.string();
    }
    // A button of the main view once the connection gave the view its controls.
    QAbstractButton* ConnectedButton(unsigned id) { return testing::LiveButton(*app_, id); }

    fs::path dir_;
    QuietKit kit_;
    std::unique_ptr<CModulePilotageApp> app_;
};

TEST_F(ShippedSample, RunsToItsEndOnEachShippedMachineByTheReadmesSteps)
{
    struct Case {
        const char* machine;
        Family family;
    };
    const Case cases[] = {{"EMUL3X", Family::Framed}, {"EMULISEL", Family::Isel}, {"carte", Family::Board}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        // A fresh data folder and settings for each machine.
        fs::remove_all(dir_);
        dir_ = testing::EnterPrivateProgramFolder("rastor-sample");
        testing::ResetForARun(&kit_);
        control::board::ResetBoardState();
        control::board::BoardTiming() = control::board::BoardTimings{};
        EmulatedMachine emulator(c.family);
        ASSERT_TRUE(emulator.Start());
        const std::string sample = Install(c.family, emulator.DevicePath());

        app_ = std::make_unique<CModulePilotageApp>();
        app_->SetArguments({"Rastor"});
        {
            ui::testing::Script noBox;
            ASSERT_TRUE(app_->InitInstance());
            EXPECT_TRUE(noBox.Done()) << noBox.Report();
        }
        ASSERT_NE(ConnectedButton(IDC_LOAD), nullptr);

        // "Charger": the sample; what the load then says is only the set-up of the tool.
        {
            ui::testing::Script boxes;
            boxes.OnFileDialog().Choose(sample);
            boxes.OnMessageBox();   // the tool to place and the spindle speed
            auto* button = ConnectedButton(IDC_LOAD);
            ASSERT_NE(button, nullptr);
            button->click();
            EXPECT_TRUE(boxes.Done()) << boxes.Report();
            EXPECT_FALSE(testing::Shown(boxes, "Erreur")) << boxes.Report();
        }

        // "Machine": the homing asked first, then the dashboard ("Mesure outil" on the board),
        // validated as it opens.
        QAbstractButton* machine = ConnectedButton(IDC_MACHINE);
        ASSERT_NE(machine, nullptr);
        size_t boardCommandsBefore = 0;
        {
            ui::testing::Script boxes;
            boxes.OnMessageBox().Expect("Attention Prise d'Origine Machine").Answer(ui::IDOK);
            auto& dashboard = boxes.OnDialog(IDD_DASHBOARD);
            if (c.family == Family::Board) {
                // The spindle taken 30 mm away from where the homing left it, by increments.
                dashboard.Check(IDC_MODE_INCREMENT).Set(IDC_INCREMENT_XY, "30").Leave(IDC_INCREMENT_XY);
                dashboard.Look([](QWidget*) {
                    for (unsigned jog : {unsigned(IDC_JOG_XP), unsigned(IDC_JOG_YM)}) {
                        ui::testing::PressButton(TableauBord().GetDlgItem(jog));
                        ui::testing::ReleaseButton(TableauBord().GetDlgItem(jog));
                    }
                });
                dashboard.Look([&](QWidget*) {
                    boardCommandsBefore = emulator.Board().Commands().size();
                    const devices::BoardMachine m = emulator.Board().Machine();
                    EXPECT_GT(m.counter[0], 0);
                    EXPECT_GT(m.counter[1], 0);
                });
                dashboard.Click(IDC_SENSOR_MEASURE);
            }
            // Nothing typed: each emulated machine comes with the part origin of its stock.
            dashboard.Press(ui::IDOK);
            if (c.family == Family::Board)
                boxes.OnMessageBox().Expect("Descente pour la mesure de l'outil ?").Answer(ui::IDOK);
            machine->click();
            EXPECT_TRUE(boxes.Done()) << boxes.Report();
            EXPECT_TRUE(boxes.Errors().empty()) << boxes.Report();
            EXPECT_FALSE(testing::Shown(boxes, "Erreur")) << boxes.Report();
        }
        EXPECT_FALSE(TableauBord().IsOpen());
        if (c.family == Family::Board) {
            // Over the sensor first (Z raised, then X and Y to its place), then the probe, which
            // the sensor stopped where it stands, and Z back up.
            const auto all = emulator.Board().Commands();
            const std::vector<std::string> sent(all.begin() + std::ptrdiff_t(boardCommandsBefore), all.end());
            const auto probe = std::find(sent.begin(), sent.end(), "SZMM30");
            ASSERT_NE(probe, sent.end()) << ::testing::PrintToString(sent);
            EXPECT_NE(std::find(sent.begin(), probe, "SXAP0"), probe) << ::testing::PrintToString(sent);
            EXPECT_NE(std::find(sent.begin(), probe, "BX"), probe) << ::testing::PrintToString(sent);
            const devices::BoardMachine m = emulator.Board().Machine();
            EXPECT_EQ(m.counter[0], 0);
            EXPECT_EQ(m.counter[1], 0);
            const float spm = control::board::BoardState().stepsPerMm[2];
            EXPECT_NEAR(std::stof(platform::Profile("Rastor").GetString("Preferences\\ParamTVK1", "PositionOutil", "0")),
                        m.probeTrigger / spm, 0.01);
        }

        // "Lancer l'usinage": to its end.
        {
            ui::testing::Script boxes;
            boxes.OnMessageBox();   // the end of the run
            ASSERT_TRUE(testing::OpenRunAndWait(app_.get(), 3, 240));
            EXPECT_TRUE(boxes.Done()) << boxes.Report();
            EXPECT_TRUE(testing::Shown(boxes, "Usinage terminé")) << boxes.Report();
            EXPECT_FALSE(testing::Shown(boxes, "Erreur")) << boxes.Report();
        }
        // The older machines' emulated stock has its top 20 mm above the bottom of the Z travel:
        // the sample's deepest cut, 4 mm under that top, is the lowest the tool went.
        if (c.family != Family::Board) {
            EXPECT_NEAR(emulator.LowestZ(), 20 - 4, 0.01);
        }
        if (Flags().boardConnected)
            testing::StopRastorOnTheBoard(app_);
        testing::CloseRastor(app_);
    }
}

// On the newer board as shipped, a load whose stock thickness or program would leave the travel
// is refused, and the refusal says which value to change and where: a part origin Z taught near
// the top of the travel (the sample's 11 mm stock would lift it past the top; nothing changes),
// and a program cutting below the spoil board's top at the default origin (the board's travel
// check, with the origin and the program's extent).
TEST_F(ShippedSample, BoardLoadBeyondTheTravelSaysWhatToChange)
{
    struct Case {
        const char* name;
        const char* newZ;   // typed on the dashboard before the load; null: none
        bool sample;        // the shipped sample, else a cut 1 mm deep without stock
        const char* said;   // the start of the refusal
        const char* advice; // what it tells to change
    };
    const Case cases[] = {
        {"origine Z près du haut", "95", true, "L'épaisseur du brut de 11.00 mm, ajoutée à l'origine pièce Z de 95.00 mm",
         "Abaissez « Nouvelles valeurs » Z"},
        {"programme sous le plateau martyr", nullptr, false, "Erreur N° 293",
         "Changez « Nouvelles valeurs » Z (le dessus du plateau martyr) ou « Epaisseur du Brut »"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        dir_ = testing::EnterPrivateProgramFolder("rastor-sample");
        testing::ResetForARun(&kit_);
        control::board::ResetBoardState();
        EmulatedMachine emulator(Family::Board);
        ASSERT_TRUE(emulator.Start());
        std::string file = Install(Family::Board, emulator.DevicePath());
        if (!c.sample) {
            control::PcbWriter w;
            testing::WriteZigZag(w, 4);
            w.End();
            file = testing::WriteProgram(Data(), w.TakeBytes()).string();
        }
        app_ = std::make_unique<CModulePilotageApp>();
        app_->SetArguments({"Rastor"});
        ASSERT_TRUE(app_->InitInstance());
        ASSERT_NE(ConnectedButton(IDC_LOAD), nullptr);
        if (c.newZ != nullptr) {
            QAbstractButton* machine = ConnectedButton(IDC_MACHINE);
            ASSERT_NE(machine, nullptr);
            ui::testing::Script boxes;
            boxes.OnMessageBox().Expect("Attention Prise d'Origine Machine").Answer(ui::IDOK);
            boxes.OnDialog(IDD_DASHBOARD).Set(IDC_NEW_Z, c.newZ).Leave(IDC_NEW_Z).Press(ui::IDOK);
            machine->click();
            EXPECT_TRUE(boxes.Done()) << boxes.Report();
        }
        const std::string originBefore =
            platform::Profile("Rastor").GetString("Preferences\\ParamTVK1", "OriginePieceAxe2", "");
        {
            ui::testing::Script boxes;
            boxes.OnFileDialog().Choose(file);
            // The refusal alone: what a loaded program would warn of (the spoil board cut) is not
            // told of one that is refused.
            boxes.OnMessageBox();
            auto* load = ConnectedButton(IDC_LOAD);
            ASSERT_NE(load, nullptr);
            load->click();
            EXPECT_TRUE(boxes.Done()) << boxes.Report();
            ASSERT_EQ(boxes.Messages().size(), 1u) << boxes.Report();
            const std::string& text = boxes.Messages().back().text;
            EXPECT_EQ(text.rfind(c.said, 0), 0u) << text;
            EXPECT_NE(text.find(c.advice), std::string::npos) << text;
            EXPECT_NE(text.find("dans le tableau de bord (bouton « Machine »)"), std::string::npos) << text;
        }
        // Refused as it stands: the part origin as it was, "Lancer l'usinage" greyed.
        EXPECT_EQ(platform::Profile("Rastor").GetString("Preferences\\ParamTVK1", "OriginePieceAxe2", ""),
                  originBefore);
        auto* run = qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(IDC_START_RUN).Widget());
        ASSERT_NE(run, nullptr);
        EXPECT_FALSE(run->isEnabled());
        testing::StopRastorOnTheBoard(app_);
    }
}

}  // namespace
}  // namespace rastor
