#pragma once
// What the machining wizard's step dialogs share: the step contract (a step
// mode, a stored result, "Précédent" ending with OK and result 1) and number
// texts that never follow the user's locale (a French desktop would
// otherwise show and read "12,5").
#include <functional>
#include <string>

#include "platform/ui/Dialog.h"

// The largest feed (mm/s) and depth (mm) a cutting value takes: what the cutting-data store can
// hold (hundredths in 32 bits), so that no stored value is refused; the record's unset mark
// (2147483648) lies above them, so that typed it is refused as any number too large. The
// machine holds its own maximum feed whatever the machining file asks.
inline constexpr double kCuttingFeedMax = 21474836.47;
inline constexpr double kCuttingDepthMax = 21474836.47;

// An edit of a record's number that may be unset: one number `takes` accepts
// (when none is given, one of [min, max]; [min, max] is what its message
// names), or the unset mark the record holds, left as shown (the dialog's own
// checks then ask for the value). While `used` (when given) says the window
// does not use the number, the edit shows nothing and takes nothing.
ui::Field RecordNumber(ui::Form& form, unsigned id, double& value, double min, double max,
                       std::function<bool(double)> takes = {}, std::function<bool()> used = {});
// The same for a number the machining file writes whole (a spindle speed): a decimal is
// refused naming the field, never rounded.
ui::Field RecordWholeNumber(ui::Form& form, unsigned id, double& value, double min, double max,
                            std::function<bool(double)> takes = {}, std::function<bool()> used = {});
// The text of a string-table id with its one "%.2f" (or "%d") filled in.
std::string FormatStepText(int stringId, double value);

// A step dialog: "Précédent" (its id given by the dialog) takes the controls,
// as "Suivant" does, and ends with OK and result 1, so that the page keeps
// what was typed when the wizard comes back to it; a value a field refuses
// keeps the page open. It is hidden in a step mode other than 0.
class CWizardStepDialog : public ui::Dialog {
public:
    CWizardStepDialog(unsigned id, std::string title, unsigned previousId);
    bool OnInitDialog() override;

    int m_mode = 0;
    int m_result = 0;

protected:
    unsigned m_previousId;
};
