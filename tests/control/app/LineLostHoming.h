#pragma once
// The dashboard's homing once a run has told its line to the machine lost, on any family.
#include <gtest/gtest.h>

#include <QAbstractButton>

#include <functional>
#include <string>

#include "control/app/LoaderWalk.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/RunWindow.h"
#include "control/app/TableauBord.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/ShippedMachineRun.h"

namespace rastor::testing {

inline constexpr const char* kLineLost =
    "La liaison avec la machine est perdue : la machine n'est plus interrogée jusqu'à la fin de "
    "l'usinage en cours.";

// The run suspended in its cut (once `cutting` says so), the dashboard opened over the pause with
// "Machine", then the line cut (`cut`): a homing there meets the dead line, which is told once
// (`linkFault` tells its text); a homing asked again, which the readiness check refuses without
// asking the line, says that the line is lost, never a click that does nothing nor an internal
// error; nothing asks to home the machine on the dead line.
inline void HomingOnTheDashboardAfterAToldFault(CModulePilotageApp& app, const std::function<bool()>& cutting,
                                                const std::function<void()>& cut,
                                                const std::function<bool(const std::string&)>& linkFault)
{
    {
        ui::testing::Script run;
        run.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDOK; });
        bool suspended = false;
        ASSERT_TRUE(OpenRunAndWait(&app, 3, 90, [&] {
            if (!suspended && cutting())
                suspended = ClickRunButton(IDC_RUN_SUSPEND);
        }));
        ASSERT_TRUE(suspended);
        ASSERT_TRUE(Loaded().running) << "the run is not suspended; " << run.Report();
    }
    Pump(500);
    auto* machine = qobject_cast<QAbstractButton*>(app.MainView()->Form().GetDlgItem(IDC_MACHINE).Widget());
    ASSERT_TRUE(machine != nullptr && machine->isEnabled());
    ui::testing::Script dashboard;
    dashboard.OnDialog(IDD_DASHBOARD)
        .Look([&](QWidget*) { cut(); })
        .Click(IDC_HOMING)
        .Click(IDC_HOMING)
        .Press(ui::IDCANCEL);
    // The homing questions, the fault, the lost line, and room for what else the dead line tells.
    for (int i = 0; i < 10; ++i)
        dashboard.OnMessageBox().Answer(ui::IDOK);
    machine->click();
    EXPECT_FALSE(TableauBord().IsOpen());
    // The main view's door watch, armed before the line died, ticks again (every 300 ms): the
    // dead line it meets was told, and nothing more is said of it.
    Pump(1200);
    const auto& shown = dashboard.Messages();
    int faults = 0, lineLost = 0;
    size_t lastQuestion = shown.size();
    for (size_t i = 0; i < shown.size(); ++i) {
        faults += linkFault(shown[i].text) ? 1 : 0;
        lineLost += shown[i].text == kLineLost ? 1 : 0;
        if (shown[i].text == "Prise d'origine machine")
            lastQuestion = i;
        EXPECT_NE(shown[i].text.rfind("Attention Prise d'Origine Machine", 0), 0u)
            << "the dead line asked to home; " << dashboard.Report();
        EXPECT_NE(shown[i].text, "L'interrogation porte est desactivée") << dashboard.Report();
        // A cable fault told as a lost line, never as an internal error to restart for (the
        // dashboard's "Annuler" meets the lost line too).
        EXPECT_NE(shown[i].text.rfind("Erreur N° 204", 0), 0u) << dashboard.Report();
    }
    EXPECT_EQ(faults, 1) << dashboard.Report();
    EXPECT_GE(lineLost, 1) << dashboard.Report();
    // The last homing asked said why it did not run, at once after its question.
    ASSERT_LT(lastQuestion + 1, shown.size()) << dashboard.Report();
    EXPECT_EQ(shown[lastQuestion + 1].text, kLineLost) << dashboard.Report();
}

}  // namespace rastor::testing
