#include "editor/machining/DlgTrajectoireUsinage.h"

#include "editor/document/CaoDoc.h"
#include "editor/machining/Machining2D.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Resources.h"

namespace {

// The deepest machining: no stock is thicker (its Z is at most 1000 mm).
constexpr double kDepthMax = 1000.0;
// The largest overlap the field names: it takes any below 100 %, and shows
// three decimals.
constexpr double kOverlapShownMax = 99.999;

// What the mode pictures show, as the static beside the description reads.
const char* PictureText(int pictureId)
{
    switch (pictureId) {
    case 333: return "[ contournage extérieur ]";
    case 337: return "[ contournage intérieur ]";
    case 335: return "[ parcours centre outil ]";
    case 338: return "[ poche extérieure ]";
    case 339: return "[ poche intérieure ]";
    case 334: return "[ perçage ]";
    default: return "";
    }
}

// The pictures of the mode buttons and of "Avancé...", unless the program
// registered its own.
void RegisterModeIcons()
{
    static const std::pair<unsigned, const char*> icons[] = {
        {143, "pen #000000 1.5;line 1 13 15 3;pen #C00000;ellipse 8 8 3 3"},
        {182, "pen #000000;fill #C0C0C0;rect 4 4 8 8;nofill;pen #C00000 1.5;rect 2 2 12 12"},
        {7007, "pen #000000;fill #C00000;rect 2 2 12 12;pen #FFFFFF;line 4 5 12 5;line 4 8 12 8;line 4 11 12 11"},
        {189, "pen #404040;fill #F0F0F0;rect 1 4 14 8;fill #000000;ellipse 4 8 1 1;ellipse 8 8 1 1;ellipse 12 8 1 1"},
    };
    for (const auto& [id, drawing] : icons)
        if (ui::FindIcon(id).empty())
            ui::RegisterIcon(id, drawing);
}

bool Confirmed(unsigned messageId)
{
    return ui::AfxMessageBox(messageId, ui::MB_YESNO | ui::MB_ICONQUESTION) == ui::IDYES;
}

}  // namespace

// ---- The 2D toolpath step ----

CDlgTrajectoireUsinage::CDlgTrajectoireUsinage(int mode, double stockHeight, MachiningRecord* record)
    : CWizardStepDialog(kDialogId, "Trajectoire d'usinage", kPrevious), m_stockHeight(stockHeight),
      m_record(record)
{
    m_mode = mode;
    OnCommand(kHelp, [] { ui::ShowWindowHelp(kDialogId); });
    OnCommand(kCentre, [this] {
        CheckDlgButton(kContour, 0);
        CheckDlgButton(kPocket, 0);
        CheckDlgButton(kAutoClose, 0);
        Exchange(true);
    });
    OnCommand(kContour, [this] {
        CheckDlgButton(kPocket, 0);
        CheckDlgButton(kCentre, 0);
        CheckDlgButton(kAutoClose, 0);
        Exchange(true);
    });
    OnCommand(kPocket, [this] {
        CheckDlgButton(kContour, 0);
        CheckDlgButton(kCentre, 0);
        CheckDlgButton(kAutoClose, 1);
        Exchange(true);
    });
    OnCommand(kCut, [this] { SetDlgItemText(kDepth, ui::NumberText(m_stockHeight, 6)); });
    OnCommand(kAdvanced, [this] {
        m_checkDepth = false;
        if (!Exchange(true))
            return;
        CDlgFonctionsAvancees advanced(m_record);
        advanced.DoModal();
    });
    OnCommand(kPrevious, [this] {
        m_checkDepth = false;
        if (!Exchange(true))
            return;
        m_result = 1;
        EndDialog(ui::IDOK);
    });
    OnCommand(kNext, [this] { OnNext(); });
}

void CDlgTrajectoireUsinage::Declare(ui::Form& form)
{
    form.Button(kCentre, "Parcours centre outil");
    form.Button(kContour, "Contournage");
    form.Button(kPocket, "Vidage de poche");
    form.Check(k3D, m_3d).Label("3D");
    form.Radio(kOutside, m_radio, {"Extérieur", "Intérieur"}).Columns(2);
    form.Check(kAutoClose, m_autoClose).Label("Fermeture automatique des contours");
    form.Static(kDescription, "");
    form.Static(kPicture, "");
    form.Static(kDepthPicture, "Profondeur d'usinage");
    // Named by the picture before it; its unit after it.
    form.Edit(kDepth, m_record->depth).Range(0.0, kDepthMax);
    form.Static(0, "mm.").SameRow();
    form.Button(kCut, "Découpe");
    form.Button(kAdvanced, "Avancé...");
    form.Buttons({{static_cast<int>(kHelp), "Aide"},
                  {static_cast<int>(kPrevious), "Précédent"},
                  {static_cast<int>(kNext), "Suivant"},
                  {ui::IDOK, "Terminé"},
                  {3, "Annuler"}});
}

bool CDlgTrajectoireUsinage::OnInitDialog()
{
    const std::pair<unsigned, unsigned> icons[] = {{kCentre, 143}, {kContour, 182}, {kPocket, 7007}, {kAdvanced, 189}};
    RegisterModeIcons();
    for (const auto& [button, icon] : icons) {
        // The picture beside the label, not instead of it.
        const std::string label = GetDlgItemText(button);
        GetButton(button).SetIcon(icon);
        SetDlgItemText(button, label);
    }
    // The mode buttons stay down while their mode is chosen.
    for (unsigned button : {kCentre, kContour, kPocket})
        GetButton(button).SetCheck(0);
    for (unsigned radio : {kOutside, kInside})
        GetButton(radio).OnClicked([this] { Exchange(true); });
    // Enter in a field moves on; the step ends on "Suivant" only.
    ui::EnterMovesToTheNextControl(*this);
    Exchange(false);
    return CWizardStepDialog::OnInitDialog();
}

void CDlgTrajectoireUsinage::OnNext()
{
    m_checkDepth = true;
    if (!Exchange(true))
        return;
    m_result = 0;
    EndDialog(ui::IDOK);
}

void CDlgTrajectoireUsinage::OnOK()
{
    // "Terminé" is never shown: Enter acts as "Suivant" when that has the focus.
    if (GetDlgItem(kNext).HasFocus())
        OnNext();
}

bool CDlgTrajectoireUsinage::Exchange(bool save)
{
    MachiningRecord& r = *m_record;
    if (!save) {
        m_autoClose = r.autoClose;
        m_3d = r.kind == kMachiningToolCentre3D ? 1 : 0;
        m_radio = (r.kind == kMachiningOutsideContour || r.kind == kMachiningOutsidePocket) ? 0 : 1;
    }
    if (!UpdateData(save)) {
        m_checkDepth = false;
        return false;
    }
    if (save && m_checkDepth) {
        m_checkDepth = false;
        if (r.depth > m_stockHeight && !Confirmed(kMsgDeeperThanStock))
            return false;
        if (r.depth > r.finishingTool.usefulLength && !Confirmed(kMsgDeeperThanTool))
            return false;
    }
    m_checkDepth = false;
    if (save) {
        const bool outside = m_radio == 0;
        if (GetButton(kContour).GetCheck())
            r.kind = outside ? kMachiningOutsideContour : kMachiningInsideContour;
        else if (GetButton(kPocket).GetCheck())
            r.kind = outside ? kMachiningOutsidePocket : kMachiningInsidePocket;
        else if (GetButton(kCentre).GetCheck())
            r.kind = m_3d ? kMachiningToolCentre3D : kMachiningToolCentre2D;
        r.autoClose = m_autoClose;
    } else {
        GetDlgItem(kPrevious).ShowWindow(true);
        GetDlgItem(kNext).ShowWindow(true);
        GetDlgItem(ui::IDOK).ShowWindow(false);
        GetDlgItem(kDepthPicture).ShowWindow(true);
        if (DrillingTool()) {
            m_descriptionId = 20021;
            m_pictureId = 334;
            SetDlgItemText(kDescription, CCaoDoc::LoadText(m_descriptionId));
            SetDlgItemText(kPicture, PictureText(m_pictureId));
            for (unsigned id : {kCentre, k3D, kContour, kOutside, kInside, kPocket, kAutoClose, kAdvanced})
                GetDlgItem(id).ShowWindow(false);
        }
    }
    if (!DrillingTool())
        ApplyKindRules();
    CheckDlgButton(kAutoClose, r.autoClose != 0);
    return true;
}

void CDlgTrajectoireUsinage::ApplyKindRules()
{
    const int kind = m_record->kind;
    auto mode = [this](unsigned down) {
        for (unsigned button : {kCentre, kContour, kPocket})
            CheckDlgButton(button, button == down);
    };
    auto radios = [this](bool enabled, bool outside) {
        GetDlgItem(kOutside).EnableWindow(enabled);
        GetDlgItem(kInside).EnableWindow(enabled);
        CheckDlgButton(kOutside, outside);
        CheckDlgButton(kInside, !outside);
    };
    switch (kind) {
    case kMachiningToolCentre2D:
    case kMachiningToolCentre3D:
        mode(kCentre);
        radios(false, false);
        GetDlgItem(kAutoClose).EnableWindow(true);
        GetDlgItem(k3D).EnableWindow(true);
        m_descriptionId = 20018;
        m_pictureId = 335;
        break;
    case kMachiningOutsideContour:
    case kMachiningInsideContour:
        mode(kContour);
        radios(true, kind == kMachiningOutsideContour);
        GetDlgItem(kAutoClose).EnableWindow(true);
        GetDlgItem(k3D).EnableWindow(false);
        CheckDlgButton(k3D, 0);
        m_descriptionId = kind == kMachiningOutsideContour ? 20016 : 20017;
        m_pictureId = kind == kMachiningOutsideContour ? 333 : 337;
        break;
    case kMachiningOutsidePocket:
    case kMachiningInsidePocket:
        mode(kPocket);
        radios(true, kind == kMachiningOutsidePocket);
        GetDlgItem(kAutoClose).EnableWindow(false);
        GetDlgItem(k3D).EnableWindow(false);
        CheckDlgButton(k3D, 0);
        m_descriptionId = kind == kMachiningOutsidePocket ? 20019 : 20020;
        m_pictureId = kind == kMachiningOutsidePocket ? 338 : 339;
        break;
    default:
        return;
    }
    SetDlgItemText(kDescription, CCaoDoc::LoadText(m_descriptionId));
    SetDlgItemText(kPicture, PictureText(m_pictureId));
}

// ---- "Fonctions avancées" ----

CDlgFonctionsAvancees::CDlgFonctionsAvancees(MachiningRecord* record)
    : ui::Dialog(kDialogId, "Fonctions avancées"), m_record(record), m_copy(*record)
{
    const double feed = record->roughingCutting.feed, finishing = record->finishingCutting.feed;
    m_coefficient = feed != 0.0 && finishing != 0.0 ? feed / finishing : 1.0;
    const int index = record->climbDirection == 1 ? 0 : 1;
    m_contourDirection = index;
    m_centreDirection = index;
}

namespace {
constexpr double kStoredLengthMax = 100000.0;
// The cutting-data store holds feeds of 0.01 to 21474836.47 (1 to 2147483647 hundredths): the
// coefficient takes the ratio of any two of them, any number above 0 up to the largest; its
// message names the smallest with the three decimals shown.
constexpr double kCoefficientMax = 2147483647.0;
constexpr double kCoefficientShownMin = 0.001;
}  // namespace

void CDlgFonctionsAvancees::Declare(ui::Form& form)
{
    form.Check(kAutoWeld, m_copy.autoWeld).Label("Soudure automatique des éléments du dessin");
    // Lengths a stored machining may hold, well beyond any travel: a drawing made before these
    // fields were checked keeps working.
    RecordNumber(form, kWeldDistance, m_copy.weldDistance, 0.0, kStoredLengthMax).Label("Distance de soudage : (mm)");
    form.Static(kDirectionLabel, "Sens du parcours :");
    form.Radio(kClimb, m_contourDirection, {"En avalant", "En opposition"}).Columns(2);
    form.Radio(kNormal, m_centreDirection, {"Normal", "Inverse"}).Columns(2);
    form.Check(kSinglePass, m_copy.singlePassFinish).Label("Finition en une seule passe");
    form.Check(kRoughFinish, m_copy.roughAndFinish).Label("Ebauche/finition :");
    RecordNumber(form, kAllowance, m_copy.finishingStock, 0.0, kStoredLengthMax).Label("Epaisseur de finition : (mm)");
    RecordNumber(form, kCoefficient, m_coefficient, kCoefficientShownMin, kCoefficientMax,
                 [](double v) { return v > 0.0 && v <= kCoefficientMax; })
        .Label("Coefficient de vitesse en finition :");
    form.Check(kRoughClimb, m_copy.roughingClimb).Label("Ebauche en avalant");
    // No overlap at all is a pocket of rings side by side; a whole one would
    // never move on, and the pocket computation refuses it, stored or typed (none stored yet is
    // given one on OK).
    RecordNumber(form, kOverlap, m_copy.roughingStepOver, 0.0, kOverlapShownMax, PocketOverlapComputed)
        .KeptOnlyIf([this] {
            const double v = m_copy.roughingStepOver;
            return v == kMachiningUnsetValue || PocketOverlapComputed(v);
        })
        .Label("Recouvrement des parcours de vidage de poche : (%)");
    // Offered by the page but not available: shown disabled.
    form.Check(1122, m_unused).Label("Approche auto des contournages").Disabled();
    form.Check(1125, m_unused).Label("Montrer les points de départ d'usinage").Disabled();
    form.Check(1126, m_unused).Label("Micro-jonctions").Disabled();
    form.Edit(1127, m_unusedWidth).Disabled().SameRow();
    form.Radio(1128, m_unusedPosition, {"Espacées de ", "Au milieu des segments", "Manuelles"})
        .Columns(3)
        .Disabled();
    form.Check(1131, m_unused).Label("Montrer les points").Disabled();
    form.Buttons({{ui::IDOK, "Valider"}, {ui::IDCANCEL, "Annuler"}});
}

bool CDlgFonctionsAvancees::OnInitDialog()
{
    const int kind = m_copy.kind;
    const bool centre = kind == kMachiningToolCentre2D || kind == kMachiningToolCentre3D;
    for (unsigned id : {kNormal, kReverse})
        GetDlgItem(id).ShowWindow(centre);
    for (unsigned id : {kClimb, kConventional})
        GetDlgItem(id).ShowWindow(!centre);
    for (unsigned id : {kSinglePass, kRoughFinish, kAllowance, kCoefficient, kRoughClimb})
        GetDlgItem(id).EnableWindow(!centre);
    GetDlgItem(kOverlap).EnableWindow(kind >= kMachiningOutsidePocket);
    // Enter in a field moves on; the page ends on "Valider" only.
    ui::EnterMovesToTheNextControl(*this);
    return true;
}

bool CDlgFonctionsAvancees::Exchange()
{
    if (!UpdateData(true))
        return false;
    const bool centre = m_copy.kind == kMachiningToolCentre2D || m_copy.kind == kMachiningToolCentre3D;
    m_copy.climbDirection = (centre ? m_centreDirection : m_contourDirection) == 0 ? 1 : 0;
    bool replaced = false;
    // A field the page greys for this kind is not the user's to give: its
    // stored value stays as it is.
    auto fill = [this, &replaced](unsigned id, double& value, double with, unsigned message) {
        if (value != kMachiningUnsetValue || !GetDlgItem(id).IsWindowEnabled())
            return;
        value = with;
        replaced = true;
        ui::AfxMessageBox(message, ui::MB_OK | ui::MB_ICONEXCLAMATION);
    };
    fill(kOverlap, m_copy.roughingStepOver, 50.0, 206);
    if (m_copy.autoWeld)
        fill(kWeldDistance, m_copy.weldDistance, 0.05, 207);
    if (m_copy.roughAndFinish) {
        fill(kAllowance, m_copy.finishingStock, 0.0, 208);
        fill(kCoefficient, m_coefficient, 1.0, 209);
    }
    if (replaced)
        UpdateData(false);
    return !replaced;
}

void CDlgFonctionsAvancees::OnOK()
{
    if (!Exchange())
        return;
    // A feed of 0 cannot carry a ratio: it becomes 1, and only now, so that
    // "Annuler" leaves the record as it was.
    if (m_copy.roughingCutting.feed == 0.0)
        m_copy.roughingCutting.feed = 1.0;
    if (m_copy.finishingCutting.feed == 0.0)
        m_copy.finishingCutting.feed = 1.0;
    m_copy.roughingCutting.feed = m_coefficient * m_copy.finishingCutting.feed;
    *m_record = m_copy;
    EndDialog(ui::IDOK);
}

// ---- The step ----

WizardStepResult CCaoDoc::StepToolpath2D(int mode)
{
    CDlgTrajectoireUsinage dlg(mode, GetStockZ(), &m_machining);
    return dlg.DoModal() == ui::IDOK ? dlg.m_result : -1;
}
