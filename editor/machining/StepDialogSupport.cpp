#include "editor/machining/StepDialogSupport.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "editor/document/CaoDoc.h"
#include "editor/machining/MachiningRecord.h"

std::string FixedNumber(double value, int decimals)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return {};
    return std::string(buf, r.ptr);
}

std::string NumberText(double value)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

bool ParseNumber(const std::string& text, double* value)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return false;
    const auto last = text.find_last_not_of(" \t");
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    if (*begin == '+')
        ++begin;
    double v = 0;
    const auto r = std::from_chars(begin, end, v);
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

ui::Field RecordNumber(ui::Form& form, unsigned id, double& value, double min, double max)
{
    return form
        .Edit(
            id, [&value] { return NumberText(value); },
            [&value, min, max](const std::string& text, bool store) {
                double v = 0;
                if (!ParseNumber(text, &v) || (v != kMachiningUnsetValue && (v < min || v > max)))
                    return false;
                if (store)
                    value = v;
                return true;
            })
        .Range(min, max)
        .Decimals(3);
}

std::string FormatStepText(int stringId, double value)
{
    std::string text = CCaoDoc::LoadText(stringId);
    for (const char* pattern : {"%.2f", "%d"}) {
        const auto at = text.find(pattern);
        if (at == std::string::npos)
            continue;
        const std::string number = pattern[1] == 'd' ? std::to_string(static_cast<long long>(value))
                                                     : FixedNumber(value, 2);
        text.replace(at, std::char_traits<char>::length(pattern), number);
        break;
    }
    return text;
}

CWizardStepDialog::CWizardStepDialog(unsigned id, std::string title, unsigned previousId)
    : ui::Dialog(id, std::move(title)), m_previousId(previousId)
{
    OnCommand(previousId, [this] {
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
