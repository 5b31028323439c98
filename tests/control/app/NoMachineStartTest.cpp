// Rastor opened on a machining file while its machine is off (a double-click on the file): the
// machine's line leads nowhere. The operator is asked once whether to work without the machine;
// after "Non" the file is there to simulate, the title says that there is no machine, and no
// machining run is offered; no box blames another program or names one the user does not know.
#include <gtest/gtest.h>

#include <QAbstractButton>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/LoaderUi.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/SimulationKit.h"
#include "control/core/NcErrors.h"
#include "platform/serial/PseudoTerminal.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/PortHolder.h"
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

// The machine's port is there but another program holds it: the start tells that (the error's
// own text, the port named), not that the machine is switched off, and goes on without it.
TEST_F(NoMachineStart, PortHeldByAnotherProgramIsToldAsSuch)
{
    platform::serial::PseudoTerminal line;
    ASSERT_TRUE(line.Open());
    testing::InstallShippedMachine(dir_, "EMUL3X", line.SlavePath());
    testing::PortHolder holder(line.SlavePath());
    ASSERT_TRUE(holder.Holds());

    ui::testing::Script boxes;
    for (int i = 0; i < 4; ++i)
        boxes.OnMessageBox().Answer(ui::IDNO);   // room for more, so that they are counted
    app_ = std::make_unique<CModulePilotageApp>();
    app_->SetArguments({"Rastor"});
    ASSERT_TRUE(app_->InitInstance());
    ASSERT_TRUE(zephan_test_support::PumpUntil([&] { return !boxes.Messages().empty() && Flags().noMachine; },
                                               std::chrono::seconds(20)))
        << boxes.Report();
    testing::Pump(300);

    const auto& shown = boxes.Messages();
    ASSERT_EQ(shown.size(), 1u) << boxes.Report();
    ASSERT_NE(control::NcErrorText(306), nullptr);
    const std::string held = control::NcErrorText(306);
    EXPECT_EQ(shown[0].text.rfind(held, 0), 0u) << shown[0].text;
    EXPECT_NE(shown[0].text.find(line.SlavePath()), std::string::npos) << shown[0].text;
    EXPECT_NE(shown[0].text.find("tenu par un autre programme"), std::string::npos) << shown[0].text;
    EXPECT_EQ(shown[0].text.find(kNotConnected), std::string::npos) << shown[0].text;
    EXPECT_TRUE(Flags().noMachine);
    const std::string title = app_->GetMainFrame()->GetWindowText();
    EXPECT_EQ(title.rfind("Rastor(Aucune machine)", 0), 0u) << title;
}

// A new user's first start: no model installed yet, so Rastor looks for its board on the serial
// ports, here three lines that lead to nothing that answers (each costs the search its waits).
class FirstStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-first");
        testing::ResetForARun(&kit_);
        for (int n = 1; n <= 3; ++n) {
            ASSERT_TRUE(lines_[size_t(n - 1)].Open());
            profile_.WriteString(platform::serial::kPortsSection, "COM" + std::to_string(n),
                                 lines_[size_t(n - 1)].SlavePath());
        }
    }
    void TearDown() override
    {
        testing::CloseRastor(app_);
        testing::ResetSharedDriverState();
        SetKit(nullptr);
        fs::remove_all(dir_);
    }
    // Whether anything was sent on port COM`n` since the last look.
    bool Probed(int n)
    {
        char bytes[256];
        bool any = false;
        while (lines_[size_t(n - 1)].Read(bytes, sizeof bytes, 0) > 0)
            any = true;
        return any;
    }

    QuietKit kit_;
    platform::Profile profile_{"Rastor"};
    std::array<platform::serial::PseudoTerminal, 3> lines_;
    std::unique_ptr<CModulePilotageApp> app_;
    fs::path dir_;
};

// The search shows its window at once (before it has tried its last port), saying what it looks
// for and where; "Continuer sans machine" ends the search before the next port and leaves Rastor
// without a machine, as the answer to the no-machine question does, with no question asked.
TEST_F(FirstStart, SearchForTheMachineShowsAtOnceAndOffersToGoOnWithoutIt)
{
    ui::testing::Script boxes;
    for (int i = 0; i < 4; ++i)
        boxes.OnMessageBox().Answer(ui::IDNO);   // room for more, so that they are counted
    std::string text;
    bool lastPortProbedBefore = true;
    bool clicked = false;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (clicked)
            return;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() != "rechercheMachine" || !w->isVisible())
                continue;
            auto* button = w->findChild<QPushButton*>("sansMachine");
            if (button == nullptr || !button->isEnabled())
                return;
            lastPortProbedBefore = Probed(3);
            for (QLabel* label : w->findChildren<QLabel*>())
                text += label->text().toStdString();
            clicked = true;
            button->click();
            return;
        }
    });
    look.start();
    // What the start writes on the error output, which a French user reads too.
    const fs::path errors = dir_ / "errors.txt";
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    ::close(file);
    app_ = std::make_unique<CModulePilotageApp>();
    app_->SetArguments({"Rastor"});
    const bool started = app_->InitInstance();
    testing::Pump(300);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ASSERT_TRUE(started);
    look.stop();
    {
        std::ifstream in(errors);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("This plugin does not support", 0) != 0)   // the off-screen display's own
                ADD_FAILURE() << "on the error output: " << line;
    }
    ASSERT_TRUE(clicked) << "no search window";
    EXPECT_FALSE(lastPortProbedBefore) << "the window came after the search had reached its last port";
    for (int n : {1, 2, 3})
        EXPECT_NE(text.find("COM" + std::to_string(n) + " (" + lines_[size_t(n - 1)].SlavePath() + ")"),
                  std::string::npos)
            << text;
    EXPECT_NE(text.find("carte de commande"), std::string::npos) << text;
    ASSERT_TRUE(zephan_test_support::PumpUntil(
        [&] { return app_->GetMainFrame()->GetWindowText().rfind("Rastor(Aucune machine)", 0) == 0; },
        std::chrono::seconds(20)))
        << app_->GetMainFrame()->GetWindowText();
    testing::Pump(300);
    EXPECT_FALSE(Probed(3)) << "the search went on to the last port";
    EXPECT_TRUE(Flags().noMachine);
    EXPECT_FALSE(Flags().boardConnected);
    EXPECT_TRUE(boxes.Messages().empty()) << boxes.Report();
}

}  // namespace
}  // namespace rastor
