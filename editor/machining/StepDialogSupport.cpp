/*
 * Ties numbers of a record to form edits through two closures, one that gives the text to show and
 * one that checks and stores what was typed, and gives the wizard's step dialogs their common way
 * back. Both public edit makers go through RecordTyped and differ in the reader they pass and in
 * the decimals shown. The closures hold a reference to the number, so the number must live as long
 * as the form.
 */
#include "editor/machining/StepDialogSupport.h"

#include "editor/document/CaoDoc.h"
#include "editor/machining/MachiningRecord.h"

namespace {

// `read` turns the typed text into a number or refuses it.
ui::Field RecordTyped(ui::Form& form, unsigned id, double& value, double min, double max,
                      std::function<bool(double)> takes, std::function<bool()> used,
                      bool (*read)(const std::string&, double*))
{
    if (!takes)
        takes = [min, max](double v) { return v >= min && v <= max; };
    if (!used)
        used = [] { return true; };
    return form
        .Edit(
            id, [&value, used] { return used() ? ui::NumberText(value) : std::string(); },
            [&value, used, takes = std::move(takes), read](const std::string& text, bool store) {
                if (!used())
                    return true;
                // Stored only once the text passed its check.
                double v = 0;
                // takes runs on the checking call only; the storing call merely needs text that
                // reads as a number.
                if (!read(text, &v) || (!store && !takes(v)))
                    return false;
                if (store)
                    value = v;
                return true;
            });
}

bool ReadWhole(const std::string& text, double* out)
{
    int v = 0;
    if (!ui::ReadWholeNumber(text, &v))
        return false;
    *out = v;
    return true;
}

}  // namespace

ui::Field RecordNumber(ui::Form& form, unsigned id, double& value, double min, double max,
                       std::function<bool(double)> takes, std::function<bool()> used)
{
    return RecordTyped(form, id, value, min, max, std::move(takes), std::move(used), &ui::ReadNumber)
        .Range(min, max)
        .Decimals(3);
}

ui::Field RecordWholeNumber(ui::Form& form, unsigned id, double& value, double min, double max,
                            std::function<bool(double)> takes, std::function<bool()> used)
{
    return RecordTyped(form, id, value, min, max, std::move(takes), std::move(used), &ReadWhole)
        .Range(min, max);
}

std::string FormatStepText(int stringId, double value)
{
    std::string text = CCaoDoc::LoadText(stringId);
    for (const char* pattern : {"%.2f", "%d"}) {
        const auto at = text.find(pattern);
        if (at == std::string::npos)
            continue;
        // A whole number is cut, not rounded: 12.7 gives "12" for "%d" and goes through NumberText
        // with 2 decimals for "%.2f".
        const std::string number = pattern[1] == 'd' ? std::to_string(static_cast<long long>(value))
                                                     : ui::NumberText(value, 2);
        text.replace(at, std::char_traits<char>::length(pattern), number);
        break;
    }
    return text;
}

CWizardStepDialog::CWizardStepDialog(unsigned id, std::string title, unsigned previousId)
    : ui::Dialog(id, std::move(title)), m_previousId(previousId)
{
    // UpdateData comes first because the caller writes the dialog's members back after this OK
    // too. Result 1 is what tells it from "Suivant", which leaves 0.
    OnCommand(previousId, [this] {
        if (!UpdateData(true))
            return;
        m_result = 1;
        EndDialog(ui::IDOK);
    });
}

bool CWizardStepDialog::OnInitDialog()
{
    if (m_mode != 0)
        GetDlgItem(m_previousId).ShowWindow(false);
    return true;
}
