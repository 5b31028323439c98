#pragma once
// The machining wizard: the commands of the machining context menu, the
// classification of the selection, and three state machines over the step
// dialogs (create a machining, edit one step of an existing one, define a
// record for the layer links without computing). Each machine is a table:
// a step per state, the next state from the step's result. The steps
// themselves are run by a WizardStepRunner, so that the machines are the
// same whether the steps are the document's dialogs or a test's script.
#include <string>

#include "editor/document/CaoDoc.h"

class CCaoDoc;

// Commands of the machining context menu.
enum MachiningWizardCommand : unsigned {
    kCmdNewMachining = 32954,
    kCmdModifyMachiningAll = 32953,
    kCmdViewRoughingTool = 32957,
    kCmdViewFinishingTool = 32956,
    kCmdViewRoughingParameters = 32914,
    kCmdViewFinishingParameters = 32915,
    kCmdViewComplementaryParameters = 32917,
    kCmdViewCuttingParameters = 32916,
};

// The steps of every state machine.
enum WizardStep : int {
    kStepMachiningType = 0,
    kStepFirstTool = 1,
    kStepFinishingTool = 2,
    kStepRoughingStrategy = 3,
    kStepRoughingAdvanced = 4,
    kStepFinishingStrategy = 5,
    kStepFinishingAdvanced = 6,
    kStepComplementaryChoice = 7,
    kStepComplementary = 8,
    kStepCompute3D = 9,
    kStepCuttingParameters3D = 10,
    kStepEnd = 11,
    kStepToolpath2D = 12,
    kStepCuttingParameters2D = 13,
    kStepCompute2D = 14,
};

// Step results beyond -1 (cancel), 0 (next) and 1 (previous).
enum WizardResult : int {
    kResultCancel = -1,
    kResultNext = 0,
    kResultPrevious = 1,
    kResultRecalculate = 2,          // recalculate the time, no feed changed
    kResultRecalculateFeeds = 3,     // recalculate the time, a feed changed
    kResultFinishSpindle = 4,        // finish, a spindle speed changed
    kResultFinishNow = 5,            // compute without the remaining steps
};

// Messages of the wizard.
enum MachiningWizardMessage : int {
    kMsgMixedFamilies = 227,
    kMsgUnrecognisedEntities = 229,
    kMsgContourAndDrilling = 230,
    kMsgModifyOtherMaterial3D = 30102,
    kMsgModifyOtherMaterial = 30103,
    kMsgNoToolStore = 30118,
};

// What the state machines run.
class WizardStepRunner {
public:
    virtual ~WizardStepRunner() = default;
    // The dialog of a step (every step but 9, 11 and 14) in the step mode;
    // the tool steps (1 and 2) take the tool filter. Its result.
    virtual WizardStepResult RunStep(CCaoDoc& doc, int step, int mode, int toolFilter) = 0;
    // The computation of the current record on the selection: 0 with the
    // new toolpath's index in m_lastToolpath, or -1 with nothing made.
    virtual int Compute(CCaoDoc& doc, bool threeD) = 0;
};

// The runner the machines use; null until one is set (the machines then
// end at once with -1).
WizardStepRunner* GetWizardStepRunner();
void SetWizardStepRunner(WizardStepRunner* runner);
// Makes the layer links' entry points run this wizard.
void InstallMachiningWizardEntries();
// The editor's own: the document's step dialogs and computations as the
// runner, and the entry points above.
void InstallMachiningWizard();

// The bit set of the selected entities: 4 points, 2 contour entities
// (polylines, Bezier curves, arcs and circles, texts, NURBS curves), 1
// surfaces, 0x8000 anything else.
int ClassifySelectionForMachining(const CCaoDoc& doc);

// Runs the create machine on the current record; the new toolpath's index,
// or -1.
int MachiningWizard(CCaoDoc& doc);

// The step and tool filter the create machine starts with.
int WizardStartStep(const MachiningRecord& record);
int FirstToolFilter(const MachiningRecord& record);
// The show-complementary switch: the setting "ShowDlgAdvPrm" or the
// record's own choice.
bool ShowComplementarySteps(const MachiningRecord& record);

// The message text of an id (string table, else built in).
std::string MachiningWizardText(int id);
