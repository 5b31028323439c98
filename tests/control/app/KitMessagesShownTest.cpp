// The simulation kit's own messages reach Rastor's user as boxes: a control file the kit cannot
// open is named, and a fatal error of the kit is shown. A process of its own: the kit starts
// once per process.
#include <gtest/gtest.h>

#include <string>

#include "control/app/ProgramKit.h"
#include "control/sim/cl/KitMessages.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Testing.h"

namespace rastor {
namespace {

TEST(KitMessagesShown, AnUnopenableControlFileAndAFatalErrorAreBoxes)
{
    ui::testing::EnsureApplication();
    ui::testing::Script script;
    script.OnAnyMessageBox([](const std::string&, unsigned) { return int(ui::IDOK); });
    // A machine whose folder is not shipped: its control file cannot be opened.
    ProgramKit().KitInit(255, 255, 255, 20, "Simulation\\Absente.dat");
    control::sim::KitFatalError("ERREUR fatale de la simulation");
    ui::testing::ProcessEvents();
    int controlFileTold = 0, fatalTold = 0;
    for (const ui::testing::ShownMessage& m : script.Messages()) {
        controlFileTold += m.text.find("ERREUR a l ouverture") != std::string::npos &&
                           m.text.find("Absente.dat") != std::string::npos;
        fatalTold += m.text == "ERREUR fatale de la simulation";
    }
    EXPECT_EQ(controlFileTold, 1) << script.Report();
    EXPECT_EQ(fatalTold, 1) << script.Report();
}

}  // namespace
}  // namespace rastor
