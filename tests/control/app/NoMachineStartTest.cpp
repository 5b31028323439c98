// Rastor opened on a machining file while its machine is off (a double-click on the file): the
// machine's line leads nowhere. The operator is asked once whether to work without the machine;
// after "Non" the file is there to simulate, the title says that there is no machine, and no
// machining run is offered; no box blames another program or names one the user does not know.
#include <gtest/gtest.h>

#include <QAbstractButton>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/LoaderUi.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/SimulationKit.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"
#include "tests/platform/ui/PumpUntil.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

struct QuietKit : SimulationKit {};

constexpr const char* kNotConnected = "Votre machine n'est pas connectée.";

class NoMachineStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-nomachine");
        testing::ResetForARun(&kit_);
        // The shipped emulated machine, its line leading to no device: the machine is off.
        testing::InstallShippedMachine(dir_, "EMUL3X", (dir_ / "machine-off").string());
        for (int n = 3; n <= 4; ++n)
            profile_.WriteString(platform::serial::kPortsSection, "COM" + std::to_string(n),
                                 (dir_ / ("no-port-" + std::to_string(n))).string());
    }
    void TearDown() override
    {
        testing::CloseRastor(app_);
        testing::ResetSharedDriverState();
        SetKit(nullptr);
        fs::remove_all(dir_);
    }
    fs::path Data() const { return dir_ / "data" / "zephan" / "Rastor"; }
    QAbstractButton* Button(unsigned id) const
    {
        return qobject_cast<QAbstractButton*>(app_->MainView()->Form().GetDlgItem(id).Widget());
    }

    QuietKit kit_;
    platform::Profile profile_{"Rastor"};
    std::unique_ptr<CModulePilotageApp> app_;
    fs::path dir_;
};

TEST_F(NoMachineStart, FileOpenedWithTheMachineOffIsOfferedForSimulationOnly)
{
    const std::string file = testing::PrepareOneToolBoardRun(Data(), 4);

    ui::testing::Script boxes;
    boxes.OnMessageBox().Answer(ui::IDNO);   // work without the machine
    for (int i = 0; i < 4; ++i)
        boxes.OnMessageBox();   // room for more, so that they are counted
    app_ = std::make_unique<CModulePilotageApp>();
    app_->SetArguments({"Rastor", file});
    ASSERT_TRUE(app_->InitInstance());
    // The connection's handler has run once the file is loaded.
    ASSERT_TRUE(zephan_test_support::PumpUntil([] { return !Loaded().machiningFilePath.empty(); },
                                               std::chrono::seconds(20)))
        << boxes.Report();
    testing::Pump(300);

    const auto& shown = boxes.Messages();
    ASSERT_FALSE(shown.empty());
    // The question comes first, alone of its kind: not an error naming the port's user.
    EXPECT_EQ(shown[0].text.rfind(kNotConnected, 0), 0u) << boxes.Report();
    for (const ui::testing::ShownMessage& m : shown) {
        EXPECT_EQ(m.text.rfind("Erreur", 0), std::string::npos) << boxes.Report();
        EXPECT_EQ(m.text.find("ostrel"), std::string::npos) << boxes.Report();
        EXPECT_EQ(m.text.find("Erreur interne"), std::string::npos) << boxes.Report();
    }
    EXPECT_TRUE(Flags().noMachine);
    EXPECT_EQ(Loaded().machiningFilePath, file);
    const std::string title = app_->GetMainFrame()->GetWindowText();
    EXPECT_EQ(title.rfind("Rastor(Aucune machine)", 0), 0u) << title;

    // No machining offered; the simulation of the file is, and the machining again is not.
    QAbstractButton* run = Button(IDC_START_RUN);
    ASSERT_NE(run, nullptr);
    EXPECT_FALSE(run->isEnabled());
    struct Mode {
        unsigned radio;
        bool runOffered;
    };
    const Mode modes[] = {{IDC_RUN_MACHINING + 2, true}, {IDC_RUN_MACHINING + 1, false}, {IDC_RUN_MACHINING, false}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.radio);
        QAbstractButton* radio = Button(m.radio);
        ASSERT_NE(radio, nullptr);
        ASSERT_TRUE(radio->isEnabled());
        radio->click();
        EXPECT_EQ(run->isEnabled(), m.runOffered);
    }
}

}  // namespace
}  // namespace rastor
