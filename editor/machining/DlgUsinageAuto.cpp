/*
 * Ties machining records to CAD layers, working on a table in memory that is stored on OK.
 * OnInitDialog loads the table and fills the rows; a row change then moves m_currentRow, which the
 * four buttons take as their target. After changing the table a button redraws its row with
 * RefreshRow and calls UpdateControls, because what is enabled depends on the row's linked flag.
 * The definition wizard works on the document's current machining record, so defining a layer's
 * machining copies records between it and the table.
 */
#include "editor/machining/DlgUsinageAuto.h"

#include <cstdio>
#include <cstdlib>

#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/machining/MachiningTexts.h"
#include "platform/base/Numeric.h"

namespace {
constexpr const char* kSection = "UsinagePlanCAO";
constexpr int kTextYes = 154, kTextNo = 155, kTextLinkFilter = 157;
// The first four rows have names of their own, 30000 to 30003; the text at 30004 is a format that
// takes a number.
constexpr int kTextFirstLayerName = 30000, kTextOtherLayer = 30004;
}  // namespace

CUSINAGEAUTO::CUSINAGEAUTO(CCaoDoc& doc)
    : ui::Dialog(kDialogId, "Génération automatique d'usinages"), m_doc(doc)
{
    OnCommand(kLink, [this] { DefineForCurrentLayer(false); });
    OnCommand(kEdit, [this] { DefineForCurrentLayer(true); });
    // Clears the flag but keeps the record in the table, which is what lets kRelink bring it back.
    OnCommand(kUnlink, [this] {
        m_table.linked[m_currentRow] = 0;
        RefreshRow(m_currentRow);
        UpdateControls();
    });
    OnCommand(kRelink, [this] {
        m_table.linked[m_currentRow] = 1;
        RefreshRow(m_currentRow);
        UpdateControls();
    });
}

void CUSINAGEAUTO::Declare(ui::Form& form)
{
    form.ListViewControl(kList);
    form.Check(kActive, m_active)
        .Label("Génération automatique d'usinage lors de l'importation d'un fichier CAO")
        .OnChange([this] {
            m_active = IsDlgButtonChecked(kActive) != 0;
            UpdateControls();
        });
    form.Button(kLink, "Lier un usinage pour le plan sélectionné");
    form.Button(kEdit, "Visualiser ou modifier l'usinage lié au plan sélectionné");
    form.Button(kUnlink, "Ne plus lier d'usinage au plan sélectionné");
    form.Button(kRelink, "Lier de nouveau le dernier usinage défini pour le plan sélectionné");
}

bool CUSINAGEAUTO::OnInitDialog()
{
    m_list = CMaListCtrl(GetDlgItem(kList).Widget());
    m_list.SetGridLines(true);
    int column = 0;
    for (const char* title : {"N", "Plan CAO", "Usinage lié au plan CAO", "Outil N°"})
        m_list.AddColumn(title, column++);
    ReadLinkTable();
    m_currentRow = 0;
    m_active = GetCaoAppServices().GetProfileInt(kSection, "Actif", 0) != 0;
    CheckDlgButton(kActive, m_active ? 1 : 0);
    for (int i = 0; i < kLinkLayers; ++i) {
        m_list.AddItem(i, std::to_string(i + 1), i == 0);
        std::string name;
        if (i < 4) {
            name = MachiningText(kTextFirstLayerName + i);
        } else {
            char text[64];
            // Numbering restarts at 1 after the named rows: i = 4, shown as row 5, gives 1.
            std::snprintf(text, sizeof text, MachiningText(kTextOtherLayer).c_str(), i - 3);
            name = text;
        }
        m_list.SetItemText(i, 1, name);
        RefreshRow(i);
    }
    m_list.SetCurrentRow(0);
    m_list.ApplyColours();
    // A row outside the table, such as -1, leaves the previous one current, so m_currentRow stays
    // a valid index.
    m_list.OnCurrentChanged([this](int row) {
        if (row < 0 || row >= kLinkLayers) return;
        m_currentRow = row;
        UpdateControls();
    });
    UpdateControls();
    return true;
}

void CUSINAGEAUTO::ReadLinkTable()
{
    m_table = ::ReadLinkTable(m_doc, &m_linkFilePath);
}

bool CUSINAGEAUTO::WriteLinkTable()
{
    // A valid path is written to without asking. A newly chosen one goes into the settings before
    // the write, so it is remembered even if that write fails.
    if (!IsValidLinkPath(m_linkFilePath)) {
        ui::FileDialog save(false, "upc", m_linkFilePath, MachiningText(kTextLinkFilter));
        if (save.DoModal() != ui::IDOK) return false;
        m_linkFilePath = save.GetPathName();
        GetCaoAppServices().WriteProfileString(kSection, "FichierUsiPlanCao", m_linkFilePath);
    }
    return ::WriteLinkTable(m_doc, m_linkFilePath, m_table);
}

void CUSINAGEAUTO::RefreshRow(int row)
{
    const bool linked = m_table.linked[row] != 0;
    m_list.SetItemText(row, 2, MachiningText(linked ? kTextYes : kTextNo));
    // The slot is stored from 0 and shown from 1: slot 0 reads "1".
    m_list.SetItemText(row, 3, linked ? std::to_string(m_table.records[row].finishingTool.slot + 1) : "");
}

void CUSINAGEAUTO::UpdateControls()
{
    const bool linked = m_table.linked[m_currentRow] != 0;
    // Defining a machining needs the machining wizard.
    const bool wizard = static_cast<bool>(GetMachiningWizardEntries().definitionWizard);
    m_list.ShowWindow(m_active);
    GetDlgItem(kLink).EnableWindow(wizard && m_active && !linked);
    // A row with kind 0, as in an all-zero table, has nothing to link again; one with kind 7 has.
    GetDlgItem(kRelink).EnableWindow(m_active && !linked && m_table.records[m_currentRow].kind > 3);
    GetDlgItem(kEdit).EnableWindow(wizard && m_active && linked);
    GetDlgItem(kUnlink).EnableWindow(m_active && linked);
}

void CUSINAGEAUTO::DefineForCurrentLayer(bool fromTable)
{
    // A reference, so the lines below change the document's own record even when the wizard then
    // ends without a result.
    MachiningRecord& current = m_doc.m_machining;
    if (fromTable) {
        CopyMachiningRecord(current, m_table.records[m_currentRow]);
    } else {
        InitMachiningRecord(current);
        const std::string covering =
            GetCaoAppServices().GetProfileString("Preferences\\Avances", "2DCovering", "50.0");
        current.roughingStepOver = platform::SettingNumber(covering);
        current.kind = 7;
    }
    // A result other than 0 leaves the table as it was.
    if (MachiningDefinitionWizard(m_doc) != 0) return;
    m_table.linked[m_currentRow] = 1;
    CopyMachiningRecord(m_table.records[m_currentRow], current);
    RefreshRow(m_currentRow);
    UpdateControls();
}

void CUSINAGEAUTO::OnOK()
{
    UpdateData(true);
    WriteLinkTable();  // a cancelled save dialog does not keep the dialog open
    GetCaoAppServices().WriteProfileInt(kSection, "Actif", m_active ? 1 : 0);
    EndDialog(ui::IDOK);
}

void OnLayerLinkedMachinings(CCaoDoc& doc)
{
    CUSINAGEAUTO dlg(doc);
    dlg.DoModal();
}
