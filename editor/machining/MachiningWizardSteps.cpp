// The editor's own steps for the wizard's state machines: the document's
// step dialogs and the 2D and 3D computations.
#include "editor/machining/Machining2D.h"
#include "editor/machining/Machining3D.h"
#include "editor/machining/MachiningWizard.h"

namespace {

// Maps a step number to the matching dialog of the document and hands its result back unchanged,
// so the choice of the next state stays with the caller. It keeps no state: what a step needs
// comes in with the call.
class CDocStepRunner : public WizardStepRunner {
public:
    WizardStepResult RunStep(CCaoDoc& doc, int step, int mode, int toolFilter) override
    {
        switch (step) {
        case kStepMachiningType:
            return doc.StepMachiningType();
        case kStepFirstTool:
        case kStepFinishingTool:
            return doc.StepToolChoice(toolFilter, mode);
        case kStepRoughingStrategy:
            return doc.StepRoughingStrategy(mode);
        case kStepRoughingAdvanced:
            return doc.StepRoughingAdvanced(mode);
        case kStepFinishingStrategy:
            return doc.StepFinishingStrategy(mode);
        case kStepFinishingAdvanced:
            return doc.StepFinishingAdvanced(mode);
        case kStepComplementaryChoice:
            return doc.StepComplementaryChoice(mode);
        case kStepComplementary:
            return doc.StepComplementary(mode);
        case kStepCuttingParameters3D:
            return doc.StepCuttingParameters3D(mode);
        case kStepToolpath2D:
            return doc.StepToolpath2D(mode);
        case kStepCuttingParameters2D:
            return doc.StepCuttingParameters2D(mode);
        // The compute and end steps have no dialog; they and an unknown number come back as a
        // cancel.
        default:
            return kResultCancel;
        }
    }
    int Compute(CCaoDoc& doc, bool threeD) override
    {
        return threeD ? Compute3DToolpath(doc) : Compute2DMachining(doc);
    }
};

}  // namespace

void InstallMachiningWizard()
{
    // Static because the wizard is handed a pointer, which must outlive this call. The runner is
    // set before the entry points are installed, since the machines end at once with -1 without
    // one.
    static CDocStepRunner runner;
    SetWizardStepRunner(&runner);
    InstallMachiningWizardEntries();
}
