#pragma once
// What the machining wizard's step dialogs share: the step contract (a step
// mode, a stored result, "Précédent" ending with OK and result 1) and number
// texts that never follow the user's locale (a French desktop would
// otherwise show and read "12,5").
#include <functional>
#include <string>

#include "platform/ui/Dialog.h"

// An edit of a record's number that may be unset: one number `takes` accepts
// (when none is given, one of [min, max]; [min, max] is what its message
// names), or the unset mark the record holds, left as shown (the dialog's own
// checks then ask for the value). While `used` (when given) says the window
// does not use the number, the edit shows nothing and takes nothing.
ui::Field RecordNumber(ui::Form& form, unsigned id, double& value, double min, double max,
                       std::function<bool(double)> takes = {}, std::function<bool()> used = {});
// The text of a string-table id with its one "%.2f" (or "%d") filled in.
std::string FormatStepText(int stringId, double value);

// A step dialog: "Précédent" (its id given by the dialog) ends with OK and
// result 1 without taking the controls, and is hidden in a step mode other
// than 0.
class CWizardStepDialog : public ui::Dialog {
public:
    CWizardStepDialog(unsigned id, std::string title, unsigned previousId);
    bool OnInitDialog() override;

    int m_mode = 0;
    int m_result = 0;

protected:
    unsigned m_previousId;
};
