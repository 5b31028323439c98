/*
 * Builds a table of wizard steps for tests to loop over, each row pairing a function that fills
 * the document's machining record with one that drives the step. A caller runs prepare, then run,
 * passing an Act that queues clicks and checks on the script; these play once the step operation
 * opens its dialog. Both functions work on the record held in the document, so whatever an OK
 * writes stays there for the caller to read afterwards.
 */
#pragma once
// The machining wizard's step windows as the wizard opens them: each through the document's own
// step operation, on a small record prepared for it (a 2D pocket with a flat tool, or a 3D
// roughing and finishing), with the clicks that reach it (the toolpath step's "Avancé...").
#include <functional>
#include <string>
#include <vector>

#include "MachiningTestSupport.h"
#include "editor/machining/DlgParametresCoupe.h"
#include "editor/machining/DlgTrajectoireUsinage.h"
#include "editor/machining/WizardSteps3D.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Testing.h"

namespace steps {

using Act = std::function<void(ui::testing::Script::DialogStep&)>;
using ui::testing::Script;

struct Window {
    const char* name;
    const char* className;   // the window's class
    unsigned dialog;
    // Control ids to press, not the standard pair for every row: the 2D toolpath window goes on
    // with kNext and is left with 3.
    int ok, cancel;
    // Not called by run, so the caller must call it before each run that needs a known starting
    // record.
    std::function<void(CCaoDoc&)> prepare;
    // Runs the step with `act` on this window (the steps that reach it first).
    std::function<void(CCaoDoc&, Script&, const Act&)> run;
};

inline void Prepare2D(CCaoDoc& doc)
{
    MachiningRecord& r = doc.m_machining;
    const double stock[3] = {100.0, 100.0, 10.0};
    doc.SetStockSize(stock);
    InitMachiningRecord(r);
    mtest::GiveFlatTool(r, 6.0);
    r.kind = kMachiningOutsidePocket;
    r.depth = 2.0;
    r.autoWeld = 1;
    r.roughAndFinish = 1;
    // Overlap in percent of the tool, which must be at least 0 and below 100: 40 on the 6 mm tool
    // overlaps 2.4 mm and leaves a 3.6 mm step.
    r.roughingStepOver = 40;
    r.weldDistance = 0.1;
    r.finishingStock = 0.2;
    r.roughingCutting.feed = 10;
    r.finishingCutting.feed = 5;
}

inline void Prepare3D(CCaoDoc& doc)
{
    MachiningRecord& r = doc.m_machining;
    InitMachiningRecord(r);
    mtest::GiveFlatTool(r, 6.0);
    // Must follow GiveFlatTool, so that both passes get the 6 mm tool.
    r.roughingTool = r.finishingTool;
    r.kind = kMachiningRoughingFinishing3D;
    // Filled by position, so reordering the fields of the cutting values would silently shift
    // these numbers.
    r.roughingCutting = {12000, 2, 10, 3, 0, 0, 0};
    r.finishingCutting = {15000, 1, 8, 0, 0, 0, 0};
    r.roughingTime = 125;
    r.finishingTime = 3725;
}

inline std::vector<Window> Windows()
{
    using Toolpath = CDlgTrajectoireUsinage;
    using Advanced = CDlgFonctionsAvancees;
    using Cutting2D = CDlgParametresCoupe;
    using Cutting3D = CDlgParametresCoupe3D;
    // Captures by value because the returned function outlives this call inside the table.
    const auto direct = [](unsigned dialog, WizardStepResult (CCaoDoc::*step)(int)) {
        return [dialog, step](CCaoDoc& doc, Script& script, const Act& act) {
            // Queued first, because the dialog opens and closes within the step call below.
            act(script.OnDialog(dialog));
            (doc.*step)(0);
        };
    };
    return {
        {"2D toolpath", "CDlgTrajectoireUsinage", Toolpath::kDialogId, static_cast<int>(Toolpath::kNext), 3, Prepare2D,
         direct(Toolpath::kDialogId, &CCaoDoc::StepToolpath2D)},
        {"2D toolpath, Avancé...", "CDlgFonctionsAvancees", Advanced::kDialogId, ui::IDOK, ui::IDCANCEL, Prepare2D,
         [](CCaoDoc& doc, Script& script, const Act& act) {
             // Two dialogs are scripted: the toolpath window opens the advanced one, then is left
             // with 3 once that closes, so act only touches the advanced window.
             script.OnDialog(Toolpath::kDialogId).Click(Toolpath::kAdvanced).Press(3);
             act(script.OnDialog(Advanced::kDialogId));
             doc.StepToolpath2D(0);
         }},
        {"2D cutting parameters", "CDlgParametresCoupe", Cutting2D::kDialogId, ui::IDOK, static_cast<int>(Cutting2D::kCancel), Prepare2D,
         direct(Cutting2D::kDialogId, &CCaoDoc::StepCuttingParameters2D)},
        {"3D roughing strategy", "CDlgStrategieEbauche", CDlgStrategieEbauche::kDialogId, ui::IDOK, ui::IDCANCEL, Prepare3D,
         direct(CDlgStrategieEbauche::kDialogId, &CCaoDoc::StepRoughingStrategy)},
        {"3D roughing, advanced", "CDlgStrategieEbaucheAvancee", CDlgStrategieEbaucheAvancee::kDialogId, ui::IDOK, ui::IDCANCEL, Prepare3D,
         direct(CDlgStrategieEbaucheAvancee::kDialogId, &CCaoDoc::StepRoughingAdvanced)},
        {"3D finishing, advanced", "CDlgStrategieFinitionAvancee", CDlgStrategieFinitionAvancee::kDialogId, ui::IDOK, ui::IDCANCEL, Prepare3D,
         direct(CDlgStrategieFinitionAvancee::kDialogId, &CCaoDoc::StepFinishingAdvanced)},
        {"3D cutting parameters", "CDlgParametresCoupe3D", Cutting3D::kDialogId, ui::IDOK, ui::IDCANCEL, Prepare3D,
         direct(Cutting3D::kDialogId, &CCaoDoc::StepCuttingParameters3D)},
    };
}

}  // namespace steps
