/*
 * Builds the About box from a title line, a text field and an OK button, then fills the field
 * read-only once the dialog is set up.
 */
#include "editor/app/AboutDlg.h"

#include "editor/app/EditorResources.h"
#include "platform/base/ModuleVersion.h"
#include "platform/ui/PushControls.h"

namespace velmar {

CDlgAPropos::CDlgAPropos() : ui::Dialog(IDD_ABOUTBOX, "A propos de Velmar") {}

void CDlgAPropos::Declare(ui::Form& form)
{
    form.Static(1196, "Velmar : CAO/FAO pour les machines de fraisage et de gravure");
    form.EditControl(IDC_ABOUT_TEXT).MultiLine();
    form.Buttons({{ui::IDOK, "OK"}});
}

bool CDlgAPropos::OnInitDialog()
{
    ui::Dialog::OnInitDialog();
    const std::string version = platform::AboutBoxText(kAboutModuleName);
    // An empty version text leaves the default held in `text`.
    if (!version.empty())
        text = version;
    ui::ShowReadOnlyText(GetDlgItem(IDC_ABOUT_TEXT).Widget(), platform::AboutBoxDisplayText(text));
    return true;
}

}  // namespace velmar
