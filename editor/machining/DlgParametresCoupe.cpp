#include "editor/machining/DlgParametresCoupe.h"

#include <QWidget>

#include <cmath>
#include <limits>

#include "editor/document/CaoDoc.h"
#include "editor/document/pages/SettingsPassword.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/machining/MachiningDoc.h"
#include "editor/machining/MachiningStores.h"
#include "platform/ui/MessageBox.h"

namespace {

// The seven entries of one (tool, material) pair, in table order.
using StoreEntries = std::int32_t[kCuttingDataTables];

void ShowStoreMessage(int id, const std::string& path, const std::string& reason = {})
{
    const std::string text = ui::FormatText(CCaoDoc::LoadText(id), {path});
    ui::AfxMessageBox(reason.empty() ? text : text + "\n" + reason, ui::MB_OK | ui::MB_ICONEXCLAMATION);
}

// The stored integer of a value (times the table's scale, to the nearest:
// 0.29 is 28.999... hundredths in binary and must store as 29); false when it
// does not fit 32 bits.
bool StoredInteger(double value, double scale, std::int32_t* out)
{
    const double scaled = std::round(value * scale);
    if (!(scaled >= std::numeric_limits<std::int32_t>::min() && scaled <= std::numeric_limits<std::int32_t>::max()))
        return false;
    *out = static_cast<std::int32_t>(scaled);
    return true;
}

constexpr const char* kSpindleLabel = "Vitesse de broche (tr / min)";

std::string SpindleText(double speed)
{
    if (speed == kMachiningUnsetValue)
        return {};
    return "'" + ui::NumberText(speed) + "'";
}

// Blanks and apostrophes around the number go; 0 (also an empty text) is
// the unset mark. False for a text that is not one whole number (the machining
// file writes whole turns: a decimal is refused, never rounded), or a speed
// that no machining file can hold (1 to 65535 turns per minute).
bool SpindleFromText(const std::string& text, double* speed)
{
    const auto first = text.find_first_not_of(" '");
    if (first == std::string::npos) {
        *speed = kMachiningUnsetValue;
        return true;
    }
    const auto last = text.find_last_not_of(" '");
    int v = 0;
    if (!ui::ReadWholeNumber(text.substr(first, last - first + 1), &v))
        return false;
    if (v == 0) {
        *speed = kMachiningUnsetValue;
        return true;
    }
    if (!SpindleSpeedTaken(v))
        return false;
    *speed = v;
    return true;
}

bool Confirmed(unsigned messageId)
{
    return ui::AfxMessageBox(messageId, ui::MB_YESNO | ui::MB_ICONQUESTION) == ui::IDYES;
}

}  // namespace

std::string CuttingDataStoreFile()
{
    CaoAppServices& app = GetCaoAppServices();
    const std::string stored = StoreSettingPath(app.GetProfile(), app.rootFolder, "OutPath");
    if (stored.size() > 255)
        return {};
    return FindCuttingDataStore(stored);
}

CDlgParametresCoupe::CDlgParametresCoupe(int mode, int materialIndex, MachiningRecord* record)
    : CWizardStepDialog(kDialogId, "Paramètres de coupe", kPrevious), m_materialIndex(materialIndex),
      m_record(record)
{
    m_mode = mode;
    // The members hold the record's values before the window is made, as every step's do.
    FromRecord();
    OnCommand(kHelp, [] { ui::ShowWindowHelp(kDialogId); });
    OnCommand(kPrevious, [this] {
        m_checkDepth = false;
        if (!Exchange(true))
            return;
        m_result = 1;
        EndDialog(ui::IDOK);
    });
    OnCommand(kSave, [this] { OnSaveCuttingData(); });
    OnCommand(kDefaults, [this] { OnDefaultValues(); });
}

void CDlgParametresCoupe::Declare(ui::Form& form)
{
    form.Static(kExpertBanner,
                "En fonction de l'outil et du matériau, l'expert vous propose les valeurs suivantes:");
    form.Static(kWarningBanner, "--- ATTENTION --- L'expert propose des valeurs lorsqu'un matériau et un seul "
                                "outil sont sélectionnés.");
    form.ComboText(kSpindle, m_spindleText, {"'8000'", "'9500'", "'13500'", "'20500'", "'24000'"})
        .Label(kSpindleLabel);
    // Each unit on its field's line; the drilling cycles' fields keep their
    // room while hidden, so that choosing a cycle moves no button.
    // The numbers of the record as every step edits them: the unset mark kept only as the
    // record holds it, typed it is a number too large like any other.
    form.Static(kFeedLabel, "Vitesse d'avance");
    // A feed is at least what the store keeps as more than none: the field's sentence names the
    // bound the checks below refuse under.
    RecordNumber(form, kFeed, m_values.feed, kStoreMinLength, kCuttingFeedMax).SameRow();
    form.Static(kFeedUnit, "").SameRow();
    RecordNumber(form, kPlunge, m_values.plungeFeed, kStoreMinLength, kCuttingFeedMax).Label("Vitesse de descente");
    form.Static(kPlungeUnit, "").SameRow();
    form.Static(kPassLabel, "Profondeur de passe maximum");
    RecordNumber(form, kPass, m_values.maxDepthPerPass, 0.0, kCuttingDepthMax).SameRow();
    form.Static(kPassUnit, "mm").SameRow();
    form.Radio(kNoCycle, m_cycle, {"Pas de cycle", "Cycle de débourrage", "Cycle brise-copeaux"});
    // Each height named as its message names it, so that a refusal says which one.
    form.Static(kPeckLabel, "Hauteur de débourrage").KeepRoom();
    RecordNumber(form, kPeck, m_values.peckStep, 0.0, kCuttingDepthMax).SameRow().KeepRoom();
    form.Static(kPeckUnit, "mm").SameRow().KeepRoom();
    form.Static(kDescentArrow, "↓").SameRow().KeepRoom();
    form.Static(kDescentLabel, "Hauteur de descente").SameRow().KeepRoom();
    RecordNumber(form, kDescent, m_values.chipBreakDescent, 0.0, kCuttingDepthMax).SameRow().KeepRoom();
    form.Static(kDescentUnit, "mm").SameRow().KeepRoom();
    form.Static(kRetractArrow, "↑").SameRow().KeepRoom();
    form.Static(kRetractLabel, "Hauteur de remontée").SameRow().KeepRoom();
    RecordNumber(form, kRetract, m_values.chipBreakRetract, 0.0, kCuttingDepthMax).SameRow().KeepRoom();
    form.Static(kRetractUnit, "mm").SameRow().KeepRoom();
    form.Button(kSave, "Enregistrer ces valeurs pour l'outil et le matériau courant");
    form.Button(kDefaults, "Valeurs par défaut");
    form.Buttons({{static_cast<int>(kHelp), "Aide"},
                  {static_cast<int>(kPrevious), "Précédent"},
                  {ui::IDOK, "Terminé"},
                  {static_cast<int>(kCancel), "Annuler"}});
}

bool CDlgParametresCoupe::OnInitDialog()
{
    const double feed = m_record->roughingCutting.feed, finishing = m_record->finishingCutting.feed;
    m_feedRatio = feed != 0.0 && finishing != 0.0 ? feed / finishing : 1.0;
    Exchange(false);
    const bool forbidden = GetCaoAppServices().GetProfileInt("Alpha", "DlgPrepaUsi2Griser", 0) != 0;
    GetDlgItem(kSave).EnableWindow(!forbidden && m_materialIndex != -1 && HasTool());
    const bool expert = m_materialIndex != -1 && HasTool();
    GetDlgItem(kExpertBanner).ShowWindow(expert);
    GetDlgItem(kWarningBanner).ShowWindow(!expert);
    SetDlgItemText(kFeedUnit, CCaoDoc::LoadText(10000));
    SetDlgItemText(kPlungeUnit, CCaoDoc::LoadText(10000));
    // The cycle's heights share one line with their names: each keeps room for a
    // height such as "1234.56" however narrow the line.
    for (unsigned id : {kPeck, kDescent, kRetract}) {
        QWidget* edit = GetDlgItem(id).Widget();
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("00000.000")));
    }
    // Enter in a field moves on; the step ends on "Terminé" only.
    ui::EnterMovesToTheNextControl(*this);
    for (unsigned radio : {kNoCycle, kPeckCycle, kChipBreakCycle})
        GetButton(radio).OnClicked([this] {
            for (int k = 0; k < 3; ++k)
                if (IsDlgButtonChecked(kNoCycle + k))
                    m_cycle = k;
            ShowCycleFields();
        });
    return CWizardStepDialog::OnInitDialog();
}

void CDlgParametresCoupe::ShowCycleFields()
{
    const bool peck = m_cycle == 1, chipBreak = m_cycle == 2;
    for (unsigned id : {kPeckLabel, kPeck, kPeckUnit})
        GetDlgItem(id).ShowWindow(peck);
    for (unsigned id : {kDescentArrow, kDescentLabel, kDescent, kDescentUnit, kRetractArrow, kRetractLabel, kRetract,
                        kRetractUnit})
        GetDlgItem(id).ShowWindow(chipBreak);
}

void CDlgParametresCoupe::RefuseSpindle()
{
    ui::RefuseNumber(kSpindleLabel, kStoreMinSpindleSpeed, kStoreMaxSpindleSpeed, true);
    GetDlgItem(kSpindle).SetFocus();
}

bool CDlgParametresCoupe::SpindleRefusal(double spindle)
{
    // No speed given is asked for; a speed outside what a spindle turns (a stored one left as
    // shown) is named with its range.
    if (spindle == kMachiningUnsetValue) {
        ui::AfxMessageBox(202, ui::MB_OK | ui::MB_ICONEXCLAMATION);
        return true;
    }
    if (!SpindleSpeedTaken(spindle)) {
        RefuseSpindle();
        return true;
    }
    return false;
}

bool CDlgParametresCoupe::Checks(double spindle)
{
    const bool drilling = Drilling();
    const MachiningRecord& r = *m_record;
    if (HasTool() && !drilling) {
        const double cutting = r.finishingTool.cuttingLength;
        if (m_values.maxDepthPerPass > cutting && r.depth > cutting && !Confirmed(197))
            return false;
        if (m_values.maxDepthPerPass == 0.0 && r.depth > cutting && !Confirmed(198))
            return false;
    }
    const int kind = drilling ? kMachiningDrilling + m_cycle : r.kind;
    // Every value wrong is told, in the order of the fields.
    bool accepted = true;
    auto check = [&accepted](unsigned message, bool refused) {
        if (refused) {
            ui::AfxMessageBox(message, ui::MB_OK | ui::MB_ICONEXCLAMATION);
            accepted = false;
        }
    };
    check(199, !drilling && m_values.feed < kStoreMinLength);
    check(200, !drilling && m_values.maxDepthPerPass < 0.0);
    check(201, m_values.plungeFeed < kStoreMinLength);
    if (SpindleRefusal(spindle))
        accepted = false;
    check(203, drilling && kind == kMachiningPeckDrilling && m_values.peckStep <= 0.0);
    check(204, drilling && kind == kMachiningChipBreakDrilling && m_values.chipBreakDescent <= 0.0);
    check(205, drilling && kind == kMachiningChipBreakDrilling && m_values.chipBreakRetract <= 0.0);
    return accepted;
}

void CDlgParametresCoupe::FromRecord()
{
    const MachiningRecord& r = *m_record;
    m_values = r.finishingCutting;
    m_spindleText = SpindleText(r.finishingCutting.spindleSpeed);
    m_cycle = IsDrilling(r) ? r.kind - kMachiningDrilling : 0;
}

bool CDlgParametresCoupe::Exchange(bool save)
{
    MachiningRecord& r = *m_record;
    if (!save) {
        UpdateData(false);
        const bool drilling = Drilling();
        for (unsigned id : {kFeedLabel, kFeed, kFeedUnit})
            GetDlgItem(id).ShowWindow(!drilling);
        for (unsigned id : {kPassLabel, kPass, kPassUnit})
            GetDlgItem(id).ShowWindow(!drilling);
        for (unsigned id : {kNoCycle, kPeckCycle, kChipBreakCycle})
            GetDlgItem(id).ShowWindow(drilling);
        if (drilling) {
            ShowCycleFields();
        } else {
            for (unsigned id : {kPeckLabel, kPeck, kPeckUnit, kDescentArrow, kDescentLabel, kDescent, kDescentUnit,
                                kRetractArrow, kRetractLabel, kRetract, kRetractUnit})
                GetDlgItem(id).ShowWindow(false);
        }
        return true;
    }
    const bool check = m_checkDepth;
    m_checkDepth = false;
    const std::string spindleBefore = m_spindleText;
    const CuttingDataValues valuesBefore = m_values;
    if (!UpdateData(true))
        return false;
    // The speed left as shown keeps the record's own (one below a turn, kept from older windows,
    // is asked for when the step ends).
    double spindle = r.finishingCutting.spindleSpeed;
    if (m_spindleText != SpindleText(spindle) && !SpindleFromText(m_spindleText, &spindle)) {
        // Nothing is stored of a refused exchange.
        m_spindleText = spindleBefore;
        m_values = valuesBefore;
        RefuseSpindle();
        return false;
    }
    if (check && !Checks(spindle))
        return false;
    if (check && Drilling())
        r.kind = kMachiningDrilling + m_cycle;
    r.finishingCutting = m_values;
    r.finishingCutting.spindleSpeed = spindle;
    return true;
}

void CDlgParametresCoupe::OnOK()
{
    m_checkDepth = true;
    if (!Exchange(true))
        return;
    m_record->roughingCutting.feed = m_feedRatio * m_record->finishingCutting.feed;
    m_result = 0;
    EndDialog(ui::IDOK);
}

void CDlgParametresCoupe::OnSaveCuttingData()
{
    CaoAppServices& settings = GetCaoAppServices();
    if (settings.GetProfileInt("Alpha", "DlgPrepaUsi2", 1) != 0) {
        bool dontAskAgain = false;
        if (settings_password::Ask(true, &dontAskAgain) != ui::IDOK)
            return;
        if (dontAskAgain) {
            // The id of this text is the document template's in the string table.
            ui::AfxMessageBox("Vous pouvez réactivez la protection dans le menu \"Paramètres\" -->\"Généraux\"",
                              ui::MB_OK | ui::MB_ICONINFORMATION);
            settings.WriteProfileInt("Alpha", "DlgPrepaUsi2", 0);
        }
    }
    const int toolSlot = m_record->finishingTool.slot;
    if (m_materialIndex < 0 || m_materialIndex >= kMaterialStoreSlots || toolSlot < 0 ||
        toolSlot >= kToolStoreSlots || !Exchange(true))
        return;
    const CuttingDataValues& c = m_record->finishingCutting;
    // A 32-bit entry cannot hold the unset mark nor a speed the machine
    // cannot turn: the spindle speed must be given.
    if (SpindleRefusal(c.spindleSpeed))
        return;
    StoreEntries entries{StoredSpindleSpeed(c.spindleSpeed)};
    const struct {
        double value;
        unsigned message;
    } scaled[] = {{c.plungeFeed, 201}, {c.feed, 199},     {c.maxDepthPerPass, 200}, {c.peckStep, 203},
                  {c.chipBreakDescent, 204}, {c.chipBreakRetract, 205}};
    for (int k = 0; k < 6; ++k) {
        // A value never given (a field the tool does not use) is kept as 0.
        const double v = scaled[k].value == kMachiningUnsetValue ? 0.0 : scaled[k].value;
        if (!StoredInteger(v, 100.0, &entries[k + 1])) {
            ui::AfxMessageBox(scaled[k].message, ui::MB_OK | ui::MB_ICONEXCLAMATION);
            return;
        }
    }
    const std::string path = CuttingDataStoreFile();
    // A missing store is created as a zeroed one; a file shorter than the
    // layout, or one that cannot be read, stays untouched.
    std::vector<std::uint8_t> bytes;
    std::string reason;
    if (LoadStoreImage(path, kCuttingDataFileSize, bytes, &reason) == StoreLoad::Unusable) {
        ShowStoreMessage(path.empty() ? kMsgStoreNotWritten : kMsgStoreUnusable, path, reason);
        return;
    }
    PutCuttingEntries(bytes, toolSlot, m_materialIndex, entries);
    if (!SaveStoreImage(path, bytes))
        ShowStoreMessage(kMsgStoreNotWritten, path);
}

void CDlgParametresCoupe::OnDefaultValues()
{
    const bool material = m_materialIndex >= 0 && m_materialIndex < kMaterialStoreSlots;
    const int toolSlot = m_record->finishingTool.slot;
    const bool tool = toolSlot >= 0 && toolSlot < kToolStoreSlots;
    if (!material || !tool) {
        ui::AfxMessageBox(!material && !tool ? 151 : !material ? 153 : 152, ui::MB_OK | ui::MB_ICONINFORMATION);
        return;
    }
    const std::string path = CuttingDataStoreFile();
    // A missing store proposes zeros; reading it creates nothing.
    std::vector<std::uint8_t> bytes;
    std::string reason;
    if (LoadStoreImage(path, kCuttingDataFileSize, bytes, &reason) == StoreLoad::Unusable) {
        ShowStoreMessage(kMsgStoreUnusable, path, reason);
        return;
    }
    m_record->finishingCutting = CuttingDataFromImage(bytes, toolSlot, m_materialIndex);
    FromRecord();
    Exchange(false);
}

WizardStepResult CCaoDoc::StepCuttingParameters2D(int mode)
{
    CDlgParametresCoupe dlg(mode, DrawingMaterialSlot(*this), &m_machining);
    return dlg.DoModal() == ui::IDOK ? dlg.m_result : -1;
}
