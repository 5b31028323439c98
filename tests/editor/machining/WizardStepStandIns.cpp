// Weak stand-ins for the document's step dialogs, so that test programs
// linking the editor's windows link while those dialogs are built apart.
// The commands' tests script the steps and never reach these; once the
// dialogs are in the library this file goes.
#include "editor/document/CaoDoc.h"

#define ZEPHAN_STEP_STAND_IN(name) \
    __attribute__((weak)) WizardStepResult CCaoDoc::name(int) { return -1; }

ZEPHAN_STEP_STAND_IN(StepToolpath2D)
ZEPHAN_STEP_STAND_IN(StepCuttingParameters2D)
ZEPHAN_STEP_STAND_IN(StepRoughingStrategy)
ZEPHAN_STEP_STAND_IN(StepRoughingAdvanced)
ZEPHAN_STEP_STAND_IN(StepFinishingStrategy)
ZEPHAN_STEP_STAND_IN(StepFinishingAdvanced)
ZEPHAN_STEP_STAND_IN(StepComplementaryChoice)
ZEPHAN_STEP_STAND_IN(StepComplementary)
ZEPHAN_STEP_STAND_IN(StepCuttingParameters3D)
__attribute__((weak)) WizardStepResult CCaoDoc::StepMachiningType() { return -1; }
