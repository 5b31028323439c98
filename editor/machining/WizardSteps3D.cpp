/*
 * Runs the 3D steps of the machining wizard. Each CCaoDoc step copies values of the machining
 * record into a dialog, shows it, and copies them back only when it ends with OK, which going back
 * also does. The returned number steers the wizard: -1 for cancelled, 0 for onward, 1 for back,
 * and 2, 3 or 4 from the cutting page for a recalculation or a changed spindle speed. The helpers
 * at the top limit typed tolerances, step-overs, scallops and allowances by the value left after
 * rounding for the kernel file, so a step must give its dialog the tool diameter before the form
 * is declared.
 */
#include "editor/machining/WizardSteps3D.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/machining/MachiningDoc.h"
#include "editor/machining/MachiningStores.h"
#include "platform/base/Numeric.h"
#include "platform/ui/MessageBox.h"

namespace {

// The type step has no page to go back to and the cutting page ends with "Terminer", so those two
// give their own buttons.
const std::vector<std::pair<int, std::string>> kStepButtons = {
    {static_cast<int>(kStepPrevious), "Précédent"}, {ui::IDOK, "Suivant"}, {ui::IDCANCEL, "Annuler"}};

// Runs a step dialog: -1 unless it ended with OK; on OK the dialog's values
// go back into the record and its result is returned.
template <class Dlg, class WriteBack>
WizardStepResult RunStep(Dlg& dlg, WriteBack writeBack)
{
    if (dlg.DoModal() != ui::IDOK)
        return -1;
    // The write-back must run before the result is read, since the one of the cutting step changes
    // m_result. It also runs for "Précédent", which ends with OK and result 1.
    writeBack();
    return dlg.m_result;
}

// The largest tolerance the kernel works with for a tool: the pitch of its
// sections, 2 sqrt(t (D - t)), vanishes at the diameter, and the kernel file
// keeps three decimals. No tool chosen leaves the usual bound.
double MaxTolerance(double toolDiameter)
{
    // The negated test also sends a diameter that is not a number here, where a plain <= 0 would
    // let it through to the arithmetic.
    if (!(toolDiameter > 0.0))
        return 1.0;
    // The largest multiple of 0.001 below the diameter: 0.5 gives ceil(499.999999) - 1 = 499, so
    // 0.499, and 0.5004 gives 501 - 1 = 500, so 0.500. Without the 1e-6, a product landing just
    // above 500 would round up to 501 and give the diameter itself.
    const double below = (std::ceil(toolDiameter * 1000.0 - 1e-6) - 1.0) / 1000.0;
    // A 6 mm tool is held to 1.0. A diameter of 0.001 or less would give 0, so the bound stays at
    // 0.001 to keep the range from turning over; ToleranceComputed then refuses that value.
    return std::clamp(below, 0.001, 1.0);
}

// The number the kernel reads back from its parameter file, which writes it
// with `decimals` decimals.
double AsWritten(double value, int decimals)
{
    // Large enough for the longest double in fixed notation: a sign, 309 digits, the point and the
    // few decimals asked for. to_chars and from_chars ignore the locale, so the point stays a
    // point on a French desktop.
    char buf[400];
    const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals).ptr;
    double read = 0.0;
    std::from_chars(buf, end, read);
    return read;
}

bool ToleranceComputed(double tolerance, double toolDiameter)
{
    // The rounded value is judged, not the typed one. A tolerance of 0.0004 is written 0.000 and
    // refused; 0.4996 with a 0.5 mm tool is written 0.500, no longer below the diameter, and is
    // refused too.
    const double t = AsWritten(tolerance, 3);
    return t > 0.0 && (!(toolDiameter > 0.0) || t < toolDiameter);
}

// The kernel file gives the step-over in mm (the per cent of the diameter,
// three decimals): one written as 0 leaves the kernel no step.
bool StepOverComputed(double percent, double toolDiameter)
{
    // With a 4 mm tool, 0.01 per cent is 0.0004 mm, written 0.000 and refused, while 0.02 per cent
    // is 0.0008 mm, written 0.001 and taken. With no tool the step in mm is unknown, so a per cent
    // above 0 is enough.
    return toolDiameter > 0.0 ? AsWritten(percent * toolDiameter / 100.0, 3) > 0.0 : percent > 0.0;
}

// The smallest step-over typed: the per cent whose step the kernel gets, and at least the usual 0.001.
double MinStepOver(double toolDiameter)
{
    if (!(toolDiameter > 0.0))
        return 0.001;
    // Counts in thousandths of a per cent. A step is written as 0.001 from about 0.0005 mm on,
    // which takes 50 / diameter thousandths: a 4 mm tool gives 12.5, so 13, and 0.013 per cent is
    // 0.00052 mm. The loop moves on where floating-point error leaves this first guess still
    // written as 0.
    double thousandths = std::max(1.0, std::ceil(50.0 / toolDiameter - 1e-6));
    while (thousandths < 100000.0 && !StepOverComputed(thousandths / 1000.0, toolDiameter))
        ++thousandths;
    // A tool so thin that even 100 per cent is written as 0 ends at 100, which keeps the range
    // valid and leaves the refusal to StepOverComputed. A diameter of 0.0004 starts at 125000
    // thousandths and is cut back here.
    return std::min(thousandths, 100000.0) / 1000.0;
}

// The kernel's tool is the tool grown by the allowance (two decimals in its
// file): an allowance of minus the tool's radius or less leaves no tool.
bool StockComputed(double stock, double toolDiameter)
{
    // For a 6 mm tool an allowance of -3.00 leaves a radius of 0 and is refused, while -2.99
    // leaves 0.01. An allowance of -2.996 is written -3.00, so it is refused as well. With no tool
    // every allowance passes.
    return !(toolDiameter > 0.0) || toolDiameter / 2.0 + AsWritten(stock, 2) > 0.0;
}

// The lowest allowance typed: above minus the tool's radius, and at least the usual -100.
double MinStock(double toolDiameter)
{
    if (!(toolDiameter > 0.0))
        return -100.0;
    // Counts in hundredths of a mm, starting one above minus the radius: a 6 mm tool gives -300 +
    // 1 = -299, so -2.99. A 300 mm tool would give -14999 and is held to -10000, the usual -100
    // mm. The loop climbs further when the check still refuses the first candidate.
    double hundredths = std::max(-10000.0, std::floor(-toolDiameter * 50.0) + 1.0);
    while (hundredths < 10000.0 && !StockComputed(hundredths / 100.0, toolDiameter))
        ++hundredths;
    return hundredths / 100.0;
}

// A scallop written as 0 leaves the finishing kernel without a step.
bool ScallopComputed(double scallop) { return AsWritten(scallop, 3) > 0.0; }

constexpr const char* kSpindleLabel = "Vitesse de Broche (T/mn)";

// A spindle speed the record holds when none was given yet.
bool SpindleSpeedNotGiven(double speed) { return speed == 0.0 || speed == kMachiningUnsetValue; }

// A number typed in [min, max] that the computation takes. The value the step
// was given stays as it is while the computation takes it: a stored machining
// or a hand-edited setting may hold one outside the range the window names.
ui::Field ComputedNumber(ui::Form& form, unsigned id, double& value, double min, double max,
                         std::function<bool(double)> computed)
{
    // A stored value outside the range stays while the kernel can work with it.
    return RecordNumber(form, id, value, min, max, [min, max, computed](double v) {
               // A typed number must pass both tests, while KeptOnlyIf asks only for the
               // computation's. The second closure looks at the number held in the dialog and not
               // at the text, hence its reference to value.
               return computed(v) && v >= min && v <= max;
           }).KeptOnlyIf([&value, computed] { return computed(value); });
}

}  // namespace

// Gives an empty text for a negative time, one that is not a number and one of 1e15 s or more, so
// the cast below stays in the range of long long.
std::string StepTimeText(double seconds)
{
    if (!(seconds >= 0.0 && seconds < 1e15))
        return {};
    // Fractions of a second are dropped. 3725.9 gives 3725 s, h = 1 and m = 62, so 2 minutes and 5
    // seconds are left: "1h", a tab, "2mn 5s".
    const long long s0 = static_cast<long long>(seconds);
    const long long h = s0 / 3600, m = s0 / 60;
    const long long minutes = m - 60 * h, rest = s0 - 60 * m;
    // From one hour on, minutes and seconds are written even when they are 0, so 3600 ends in "0mn
    // 0s". Below an hour, leading zero parts are left out.
    if (h >= 1)
        return std::to_string(h) + "h\t" + std::to_string(minutes) + "mn " + std::to_string(rest) + "s";
    if (minutes > 0)
        return std::to_string(minutes) + "mn " + std::to_string(rest) + "s";
    if (rest > 0)
        return std::to_string(rest) + "s";
    // A time under one second shows as nothing, like one that could not be shown.
    return {};
}

// ---- Type ----

CDlgTypeUsinage3D::CDlgTypeUsinage3D() : ui::Dialog(kDialogId, "Choix du type d'usinage 3D") {}

void CDlgTypeUsinage3D::Declare(ui::Form& form)
{
    form.Static(0, "Type d'usinage :");
    form.Check(kRoughing, m_roughing).Label("Ebauche");
    form.Check(kFinishing, m_finishing).Label("Finition");
    form.Buttons({{ui::IDOK, "Suivant"}, {ui::IDCANCEL, "Annuler"}});
}

bool CDlgTypeUsinage3D::OnInitDialog()
{
    // m_kind is the value the step reads back: 1 for roughing, 2 for finishing, 3 for both, 0 for
    // none. The boxes are therefore set from it here, and each click turns them back into it.
    CheckDlgButton(kRoughing, m_kind == 1 || m_kind == 3);
    CheckDlgButton(kFinishing, m_kind == 2 || m_kind == 3);
    GetDlgItem(ui::IDOK).EnableWindow(m_kind != 0);
    for (unsigned box : {kRoughing, kFinishing})
        GetButton(box).OnClicked([this] { TakeKind(); });
    return true;
}

void CDlgTypeUsinage3D::TakeKind()
{
    const bool roughing = IsDlgButtonChecked(kRoughing), finishing = IsDlgButtonChecked(kFinishing);
    m_kind = roughing && finishing ? 3 : roughing ? 1 : finishing ? 2 : 0;
    GetDlgItem(ui::IDOK).EnableWindow(m_kind != 0);
}

void CDlgTypeUsinage3D::OnOK()
{
    // The boxes are read once more, so the kind is right however OK was reached. With neither
    // checked the dialog stays open, and kind 0 does not get into the record this way.
    TakeKind();
    if (m_kind != 0)
        EndDialog(ui::IDOK);
}

// ---- Roughing ----

CDlgStrategieEbauche::CDlgStrategieEbauche()
    : CWizardStepDialog(kDialogId, "Stratégie d'usinage d'ébauche", kStepPrevious)
{
}

void CDlgStrategieEbauche::Declare(ui::Form& form)
{
    form.Static(0, "Résultat d'usinage souhaité :");
    form.Static(0, "Paramétrage :");
    form.Radio(kAutomatic, m_strategy, {"Automatique", "Manuel"});
    RecordNumber(form, kMaxDepth, m_maxDepth, 0.0, kCuttingDepthMax).Label("Profondeur de passe maximale (mm)");
    form.Static(kAdvice, "");
    form.Buttons(kStepButtons);
}

bool CDlgStrategieEbauche::OnInitDialog()
{
    // The advice is put in here because it depends on m_recommendedDepth, which the step sets
    // before showing the dialog. It is a text only: the depth that goes back to the record is the
    // one in the edit.
    SetDlgItemText(kAdvice, FormatStepText(30057, m_recommendedDepth));
    return CWizardStepDialog::OnInitDialog();
}

CDlgStrategieEbaucheAvancee::CDlgStrategieEbaucheAvancee()
    : CWizardStepDialog(kDialogId, "Stratégie d'usinage d'ébauche (avancée)", kStepPrevious)
{
}

void CDlgStrategieEbaucheAvancee::Declare(ui::Form& form)
{
    // Copied so that the closures below hold the diameter itself. The bounds are worked out once,
    // here, and do not follow a later change of m_toolDiameter.
    const double tool = m_toolDiameter;
    ComputedNumber(form, kTolerance, m_tolerance, 0.001, MaxTolerance(tool),
                   [tool](double v) { return ToleranceComputed(v, tool); })
        .Label("Tolérance / Surface réelle");
    form.Check(kContourFinish, m_contourFinish).Label("Finition du contour d'Ebauche");
    form.Group("Balayage");
    form.Edit(kAngle, m_angle).Range(-360.0, 360.0).Label("Angle de :");
    form.Radio(kAlongX, m_direction, {"Suivant X", "Suivant Y", "Angle de :"});
    form.EndGroup();
    ComputedNumber(form, kStepOver, m_stepOver, MinStepOver(tool), 100.0,
                   [tool](double v) { return StepOverComputed(v, tool); })
        .Label("Incrément de Balayage");
    ComputedNumber(form, kStock, m_stock, MinStock(tool), 100.0, [tool](double v) { return StockComputed(v, tool); })
        .Label("Surépaisseur");
    form.Group("Méthode d'Ebauche");
    form.Radio(kZLevels, m_method, {"Z constant", "En plongée"});
    form.EndGroup();
    form.Buttons(kStepButtons);
}

bool CDlgStrategieEbaucheAvancee::OnInitDialog()
{
    // Enable reads both the sweep group and the method group, so a click in either has to call it.
    for (unsigned id : {kAlongX, kAlongY, kAtAngle, kZLevels, kPlunging})
        GetButton(id).OnClicked([this] { Enable(); });
    Enable();
    return CWizardStepDialog::OnInitDialog();
}

void CDlgStrategieEbaucheAvancee::Enable()
{
    // The contour finish goes with "Z constant" alone and the angle edit with "Angle de :" alone.
    // This only greys the controls and clears nothing, so a check or a text is still there when
    // the choice comes back.
    GetDlgItem(kContourFinish).EnableWindow(IsDlgButtonChecked(kZLevels));
    GetDlgItem(kAngle).EnableWindow(IsDlgButtonChecked(kAtAngle));
}

// ---- Finishing ----

CDlgStrategieFinition::CDlgStrategieFinition()
    : CWizardStepDialog(kDialogId, "Stratégie d'usinage de la finition", kStepPrevious)
{
}

void CDlgStrategieFinition::Declare(ui::Form& form)
{
    form.Static(0, "Résultat d'usinage souhaité :");
    form.Radio(kFine, m_quality, {"Fin", "Moyen", "Rapide"});
    form.Static(0, "Paramétrage :");
    form.Radio(kAutomatic, m_strategy, {"Automatique", "Manuel"});
    form.Buttons(kStepButtons);
}

bool CDlgStrategieFinition::OnInitDialog()
{
    for (unsigned id : {kAutomatic, kManual})
        GetButton(id).OnClicked([this] { Enable(); });
    Enable();
    return CWizardStepDialog::OnInitDialog();
}

void CDlgStrategieFinition::Enable()
{
    // The quality stands for presets that are applied only in automatic mode, so its three buttons
    // go grey in manual mode. StepFinishingStrategy follows the same rule when it writes back.
    const bool automatic = IsDlgButtonChecked(kAutomatic) != 0;
    for (unsigned id : {kFine, kMedium, kRapid})
        GetDlgItem(id).EnableWindow(automatic);
}

CDlgStrategieFinitionAvancee::CDlgStrategieFinitionAvancee()
    : CWizardStepDialog(kDialogId, "Stratégie d'usinage de la finition (avancée)", kStepPrevious)
{
}

void CDlgStrategieFinitionAvancee::Declare(ui::Form& form)
{
    const double tool = m_toolDiameter;
    ComputedNumber(form, kTolerance, m_tolerance, 0.001, MaxTolerance(tool),
                   [tool](double v) { return ToleranceComputed(v, tool); })
        .Label("Tolérance / Surface réelle");
    form.Group("Méthode d'usinage");
    form.Edit(kAngle, m_angle).Range(-360.0, 360.0).Label("Balayage Angle de :");
    form.Radio(kMethodFirst, m_method,
               {"Balayage Suivant X", "Balayage Suivant Y", "Balayage Angle de :", "Concentrique"});
    form.EndGroup();
    // Unlike the tolerance and the allowance, the scallop has limits that do not depend on the
    // tool.
    ComputedNumber(form, kScallop, m_scallop, 0.001, 1.0, ScallopComputed).Label("Hauteur de crête maxi");
    form.Check(kVariableStep, m_variableStep).Label("Pas d'usinage variable");
    form.Check(kCrossRecut, m_crossRecut).Label("Reprise croisée");
    form.Group("Reprise croisée");
    form.Radio(kRecutFirst, m_recutDirection, {"Auto.", "Suivant X", "Suivant Y", "Angle de :"});
    form.Edit(kRecutAngle, m_recutAngle).Range(-360.0, 360.0).Label("Angle de :");
    form.EndGroup();
    ComputedNumber(form, kStock, m_stock, MinStock(tool), 100.0, [tool](double v) { return StockComputed(v, tool); })
        .Label("Surépaisseur");
    form.Buttons(kStepButtons);
}

bool CDlgStrategieFinitionAvancee::OnInitDialog()
{
    // Relies on the four ids of each group following one another from kMethodFirst and
    // kRecutFirst, in the order of the labels. Enable counts on the same order when it takes + 2
    // and + 3 for the angle choices.
    for (unsigned k = 0; k < 4; ++k) {
        GetButton(kMethodFirst + k).OnClicked([this] { Enable(); });
        GetButton(kRecutFirst + k).OnClicked([this] { Enable(); });
    }
    for (unsigned id : {kCrossRecut, kVariableStep})
        GetButton(id).OnClicked([this] { Enable(); });
    Enable();
    return CWizardStepDialog::OnInitDialog();
}

void CDlgStrategieFinitionAvancee::Enable()
{
    GetDlgItem(kAngle).EnableWindow(IsDlgButtonChecked(kMethodFirst + 2));
    const bool cross = IsDlgButtonChecked(kCrossRecut) != 0;
    for (unsigned k = 0; k < 4; ++k)
        GetDlgItem(kRecutFirst + k).EnableWindow(cross);
    // Two conditions are needed: the angle choice can stay checked while the cross recut is off,
    // and the edit must then be grey with the rest of its group.
    GetDlgItem(kRecutAngle).EnableWindow(cross && IsDlgButtonChecked(kRecutFirst + 3));
}

// ---- Complementary parameters ----

CDlgChoixParamComplementaires::CDlgChoixParamComplementaires()
    : CWizardStepDialog(kDialogId, "Paramètres complémentaires", kStepPrevious)
{
}

void CDlgChoixParamComplementaires::Declare(ui::Form& form)
{
    form.Static(0, "Paramètres complémentaires:");
    form.Check(kShow, m_shown).Label("montrer les paramètres complémentaires");
    form.Buttons(kStepButtons);
}

CDlgParamComplementaires::CDlgParamComplementaires()
    : CWizardStepDialog(kDialogId, "Paramètres complémentaires", kStepPrevious)
{
}

void CDlgParamComplementaires::Declare(ui::Form& form)
{
    form.Check(kZone, m_zoneActive).Label("Activer la zone à usiner");
    form.Group("Arrêt de l'outil");
    form.Radio(kCentre, m_toolInside, {"Centre", "Intérieur"});
    form.EndGroup();
    form.Check(kAvoid, m_avoid).Label("Eviter les surfaces de restriction");
    form.Buttons(kStepButtons);
}

bool CDlgParamComplementaires::OnInitDialog()
{
    GetButton(kZone).OnClicked([this] { Enable(); });
    Enable();
    return CWizardStepDialog::OnInitDialog();
}

void CDlgParamComplementaires::Enable()
{
    // Where the tool stops has a meaning only against an active zone, so both choices follow that
    // box. Avoiding restriction surfaces does not depend on it.
    const bool zone = IsDlgButtonChecked(kZone) != 0;
    GetDlgItem(kCentre).EnableWindow(zone);
    GetDlgItem(kInside).EnableWindow(zone);
}

// ---- Cutting values and times ----

CDlgParametresCoupe3D::CDlgParametresCoupe3D() : CWizardStepDialog(kDialogId, "Paramètres de coupe", kPrevious)
{
    // Both buttons do the same and leave the same result, which does not tell which column was
    // pressed. StepCuttingParameters3D may turn the 2 into a 3 afterwards.
    for (unsigned id : {kRoughRecompute, kFinishRecompute})
        OnCommand(id, [this] {
            if (!UpdateData(true) || !ValuesGiven())
                return;
            m_result = 2;
            EndDialog(ui::IDOK);
        });
}

void CDlgParametresCoupe3D::OnOK()
{
    // UpdateData must come first, as ValuesGiven tests the members and not the edits. "Précédent"
    // goes through the base class without ValuesGiven, so a page with speeds or feeds still
    // missing can be left backwards.
    if (!UpdateData(true) || !ValuesGiven())
        return;
    m_result = 0;
    EndDialog(ui::IDOK);
}

bool CDlgParametresCoupe3D::ValuesGiven()
{
    // None given yet (a tool and material pair new in the store holds 0): asked for, as the 2D
    // step asks. Any other speed the machine cannot turn at the field itself refuses; a feed of
    // none or below leaves the machine standing still on its first cut.
    const struct {
        bool used, missing;
        unsigned message, id;
    } values[] = {
        {Roughing(), !(m_roughFeed > 0.0), 199, kRoughFeed},
        {Roughing(), !(m_roughPlunge > 0.0), 201, kRoughPlunge},
        {Roughing(), SpindleSpeedNotGiven(m_roughSpindle), 202, kRoughSpindle},
        {Finishing(), !(m_finishFeed > 0.0), 199, kFinishFeed},
        {Finishing(), !(m_finishPlunge > 0.0), 201, kFinishPlunge},
        {Finishing(), SpindleSpeedNotGiven(m_finishSpindle), 202, kFinishSpindle},
    };
    // Stops at the first missing value, in the order of the rows, so the user gets one message at
    // a time and the focus lands on the edit it speaks of. Rows of a column not in use are passed
    // over, even when they hold 0.
    for (const auto& v : values) {
        if (!v.used || !v.missing)
            continue;
        ui::AfxMessageBox(v.message, ui::MB_OK | ui::MB_ICONEXCLAMATION);
        GetDlgItem(v.id).SetFocus();
        return false;
    }
    return true;
}

void CDlgParametresCoupe3D::Declare(ui::Form& form)
{
    const auto roughing = [this] { return Roughing(); };
    const auto finishing = [this] { return Finishing(); };
    form.Static(0, "En fonctions de vos choix, l'expert d'usinage vous propose les valeurs suivantes");
    form.Group("EBAUCHE");
    // A column the chosen strategy does not use shows nothing and takes nothing. A speed the
    // record holds that is none yet (0) stays as shown, so that "Précédent" keeps what was typed
    // beside it; "Terminer" asks for it. One the machining file would write as another number
    // (below a turn) is refused, left as shown or typed.
    const auto speed = [](double& held) {
        // held is still the old number when the text is checked. With 0 held, leaving 0 passes the
        // second test; with 12000 held, typing 0 does not, so a given speed cannot be taken back
        // to none that way.
        return [&held](double v) { return SpindleSpeedTaken(v) || (v == held && SpindleSpeedNotGiven(v)); };
    };
    const auto usable = [](double& held) {
        // Takes no typed number: it judges the one held, which decides whether a value outside the
        // range may stay as it is.
        return [&held] { return SpindleSpeedTaken(held) || SpindleSpeedNotGiven(held); };
    };
    RecordWholeNumber(form, kRoughSpindle, m_roughSpindle, kStoreMinSpindleSpeed, kStoreMaxSpindleSpeed,
                 speed(m_roughSpindle), roughing)
        .KeptOnlyIf(usable(m_roughSpindle))
        .Label(kSpindleLabel);
    // A feed is typed from the least the stores keep; one of none the record holds yet (a new
    // pair's) stays as shown and "Terminer" asks for it, as it asks for a speed; one below none
    // no machine moves at, and the field refuses it.
    const auto feed = [](double& held) { return [&held] { return held >= 0.0; }; };
    // The empty takes makes RecordTyped fall back on the plain range test, from kStoreMinLength to
    // kCuttingFeedMax. The `roughing` closure is asked at each display and each check, not once.
    RecordNumber(form, kRoughFeed, m_roughFeed, kStoreMinLength, kCuttingFeedMax, {}, roughing)
        .KeptOnlyIf(feed(m_roughFeed))
        .Label("Vitesse d'avance (mm/s)");
    RecordNumber(form, kRoughPlunge, m_roughPlunge, kStoreMinLength, kCuttingFeedMax, {}, roughing)
        .KeptOnlyIf(feed(m_roughPlunge))
        .Label("Vitesse de plongée (mm/s)");
    form.Edit(kRoughTime, m_roughTime).MaxChars(20).Label("Temps estimé");
    form.Button(kRoughRecompute, "Recalculer le temps");
    form.EndGroup();
    form.Group("FINITION");
    RecordWholeNumber(form, kFinishSpindle, m_finishSpindle, kStoreMinSpindleSpeed, kStoreMaxSpindleSpeed,
                 speed(m_finishSpindle), finishing)
        .KeptOnlyIf(usable(m_finishSpindle))
        .Label(kSpindleLabel);
    RecordNumber(form, kFinishFeed, m_finishFeed, kStoreMinLength, kCuttingFeedMax, {}, finishing)
        .KeptOnlyIf(feed(m_finishFeed))
        .Label("Vitesse d'avance (mm/s)");
    RecordNumber(form, kFinishPlunge, m_finishPlunge, kStoreMinLength, kCuttingFeedMax, {}, finishing)
        .KeptOnlyIf(feed(m_finishPlunge))
        .Label("Vitesse de plongée (mm/s)");
    form.Edit(kFinishTime, m_finishTime).MaxChars(20).Label("Temps estimé");
    form.Button(kFinishRecompute, "Recalculer le temps");
    form.EndGroup();
    form.Buttons({{static_cast<int>(kPrevious), "Précédent"}, {ui::IDOK, "Terminer"}, {ui::IDCANCEL, "Annuler"}});
}

bool CDlgParametresCoupe3D::OnInitDialog()
{
    // Greying goes with the `used` closures of Declare: there the unused column shows and takes
    // nothing, here it cannot be reached.
    for (unsigned id : {kRoughSpindle, kRoughFeed, kRoughPlunge, kRoughRecompute})
        GetDlgItem(id).EnableWindow(Roughing());
    for (unsigned id : {kFinishSpindle, kFinishFeed, kFinishPlunge, kFinishRecompute})
        GetDlgItem(id).EnableWindow(Finishing());
    // The times are shown, never typed.
    GetDlgItem(kRoughTime).EnableWindow(false);
    GetDlgItem(kFinishTime).EnableWindow(false);
    return CWizardStepDialog::OnInitDialog();
}

// ---- The steps ----

WizardStepResult CCaoDoc::StepMachiningType()
{
    CDlgTypeUsinage3D dlg;
    dlg.m_kind = m_machining.kind;
    // This dialog has no "Précédent", so OK can only mean onward and RunStep is not needed.
    if (dlg.DoModal() != ui::IDOK)
        return -1;
    m_machining.kind = dlg.m_kind;
    return 0;
}

WizardStepResult CCaoDoc::StepRoughingStrategy(int mode)
{
    MachiningRecord& r = m_machining;
    CDlgStrategieEbauche dlg;
    dlg.m_mode = mode;
    dlg.m_strategy = r.roughingManual;
    dlg.m_maxDepth = r.roughingCutting.maxDepthPerPass;
    CuttingDataValues advised;
    // The advice comes from the cutting data of the roughing tool's slot and the drawing's
    // material. When the read fails, m_recommendedDepth keeps the value the dialog was built with
    // and the step still opens.
    if (ReadCuttingData(*this, &advised, r.roughingTool.slot, DrawingMaterialSlot(*this)) == 0)
        dlg.m_recommendedDepth = advised.maxDepthPerPass;
    return RunStep(dlg, [&] {
        r.roughingManual = dlg.m_strategy;
        r.roughingCutting.maxDepthPerPass = dlg.m_maxDepth;
    });
}

WizardStepResult CCaoDoc::StepRoughingAdvanced(int mode)
{
    MachiningRecord& r = m_machining;
    CDlgStrategieEbaucheAvancee dlg;
    dlg.m_mode = mode;
    // Used only for the limits of the edits. It is not written back, since the tool is not chosen
    // on this page.
    dlg.m_toolDiameter = r.roughingTool.diameter;
    dlg.m_tolerance = r.roughingTolerance;
    dlg.m_contourFinish = r.roughingContourFinish;
    dlg.m_angle = r.roughingSweepAngle;
    dlg.m_direction = r.roughingSweepDirection;
    dlg.m_stepOver = r.roughingStepOver;
    dlg.m_stock = r.roughingStock;
    dlg.m_method = r.roughingMethod;
    return RunStep(dlg, [&] {
        r.roughingTolerance = dlg.m_tolerance;
        r.roughingContourFinish = dlg.m_contourFinish;
        r.roughingSweepAngle = dlg.m_angle;
        r.roughingSweepDirection = dlg.m_direction;
        r.roughingStepOver = dlg.m_stepOver;
        r.roughingStock = dlg.m_stock;
        r.roughingMethod = dlg.m_method;
    });
}

WizardStepResult CCaoDoc::StepFinishingStrategy(int mode)
{
    MachiningRecord& r = m_machining;
    CDlgStrategieFinition dlg;
    dlg.m_mode = mode;
    dlg.m_strategy = r.finishingManual;
    dlg.m_quality = r.finishingQuality;
    return RunStep(dlg, [&] {
        r.finishingManual = dlg.m_strategy;
        r.finishingQuality = dlg.m_quality;
        // In manual mode the tolerance and the scallop height already in the record stay. In
        // automatic mode the chosen quality overwrites both, also when the page is left with
        // "Précédent".
        if (dlg.m_strategy != 0)
            return;
        // The presets of the three qualities, as the settings give them.
        static const struct {
            const char *tolerance, *toleranceDefault, *scallop, *scallopDefault;
        } presets[] = {{"FiChtolFin", "0.01", "FiScallopFin", "0.01"},
                       {"FiChtolMoy", "0.05", "fiScallopMoy", "0.05"},
                       {"FiChtolRap", "0.10", "FiScallopRap", "0.10"}};
        // Keeps the index inside the table; with a quality outside 0..2 the record keeps its
        // tolerance and scallop height.
        if (dlg.m_quality < 0 || dlg.m_quality > 2)
            return;
        // Quality 1 reads "FiChtolMoy" and "fiScallopMoy"; when the settings give no other text,
        // both come out as 0.05. Only the names are static: the settings are read again at each
        // pass, so a changed one counts the next time.
        const auto& p = presets[dlg.m_quality];
        CaoAppServices& settings = GetCaoAppServices();
        const char section[] = "Preferences\\Avances";
        r.finishingTolerance =
            platform::SettingNumber(settings.GetProfileString(section, p.tolerance, p.toleranceDefault));
        r.scallopHeight = platform::SettingNumber(settings.GetProfileString(section, p.scallop, p.scallopDefault));
    });
}

WizardStepResult CCaoDoc::StepFinishingAdvanced(int mode)
{
    MachiningRecord& r = m_machining;
    CDlgStrategieFinitionAvancee dlg;
    dlg.m_mode = mode;
    // The finishing tool's diameter limits tolerance and allowance here, which may therefore have
    // other bounds than on the roughing page.
    dlg.m_toolDiameter = r.finishingTool.diameter;
    dlg.m_tolerance = r.finishingTolerance;
    dlg.m_angle = r.finishingSweepAngle;
    dlg.m_method = r.finishingMethod;
    dlg.m_scallop = r.scallopHeight;
    dlg.m_variableStep = r.variableStep;
    dlg.m_recutDirection = r.recutDirection;
    dlg.m_recutAngle = r.recutAngle;
    dlg.m_crossRecut = r.crossRecut;
    dlg.m_stock = r.finishingStock;
    return RunStep(dlg, [&] {
        r.finishingTolerance = dlg.m_tolerance;
        r.finishingSweepAngle = dlg.m_angle;
        r.finishingMethod = dlg.m_method;
        r.scallopHeight = dlg.m_scallop;
        r.variableStep = dlg.m_variableStep;
        r.recutDirection = dlg.m_recutDirection;
        r.recutAngle = dlg.m_recutAngle;
        r.crossRecut = dlg.m_crossRecut;
        r.finishingStock = dlg.m_stock;
    });
}

WizardStepResult CCaoDoc::StepComplementaryChoice(int mode)
{
    MachiningRecord& r = m_machining;
    CDlgChoixParamComplementaires dlg;
    dlg.m_mode = mode;
    dlg.m_shown = r.complementaryShown;
    return RunStep(dlg, [&] {
        r.complementaryShown = dlg.m_shown;
        // Once the page with these settings is declined, a zone or an avoidance set earlier would
        // go on acting unseen, so both are switched off. zoneToolInside is kept and is shown again
        // if the page comes back.
        if (r.complementaryShown == 0) {
            r.zoneActive = 0;
            r.avoidRestrictionSurfaces = 0;
        }
    });
}

WizardStepResult CCaoDoc::StepComplementary(int mode)
{
    MachiningRecord& r = m_machining;
    CDlgParamComplementaires dlg;
    dlg.m_mode = mode;
    dlg.m_zoneActive = r.zoneActive;
    dlg.m_toolInside = r.zoneToolInside;
    dlg.m_avoid = r.avoidRestrictionSurfaces;
    return RunStep(dlg, [&] {
        r.zoneActive = dlg.m_zoneActive;
        r.zoneToolInside = dlg.m_toolInside;
        r.avoidRestrictionSurfaces = dlg.m_avoid;
    });
}

WizardStepResult CCaoDoc::StepCuttingParameters3D(int mode)
{
    MachiningRecord& r = m_machining;
    CDlgParametresCoupe3D dlg;
    dlg.m_mode = mode;
    dlg.m_kind = r.kind;
    // Taken once, before the dialog runs, so that loading, comparing and storing agree on which
    // columns count.
    const bool roughing = MachiningHasRoughing(r), finishing = MachiningHasFinishing(r);
    if (roughing) {
        dlg.m_roughFeed = r.roughingCutting.feed;
        dlg.m_roughPlunge = r.roughingCutting.plungeFeed;
        dlg.m_roughSpindle = r.roughingCutting.spindleSpeed;
        dlg.m_roughTime = StepTimeText(r.roughingTime);
    }
    if (finishing) {
        dlg.m_finishFeed = r.finishingCutting.feed;
        dlg.m_finishPlunge = r.finishingCutting.plungeFeed;
        dlg.m_finishSpindle = r.finishingCutting.spindleSpeed;
        dlg.m_finishTime = StepTimeText(r.finishingTime);
    }
    return RunStep(dlg, [&] {
        // The comparisons must come before the record is written below, while it still holds the
        // old values. "Terminer" with a changed spindle speed gives 4; a changed feed alone leaves
        // 0.
        if (dlg.m_result == 0 && ((roughing && dlg.m_roughSpindle != r.roughingCutting.spindleSpeed) ||
                                  (finishing && dlg.m_finishSpindle != r.finishingCutting.spindleSpeed)))
            dlg.m_result = 4;
        // A recalculation gives 3 when a feed or plunge feed changed: 20 held and 25 typed turns 2
        // into 3. A spindle speed changed at that moment is stored but leaves the 2. Result 1
        // passes both tests untouched.
        if (dlg.m_result == 2 &&
            ((roughing && (dlg.m_roughFeed != r.roughingCutting.feed ||
                           dlg.m_roughPlunge != r.roughingCutting.plungeFeed)) ||
             (finishing && (dlg.m_finishFeed != r.finishingCutting.feed ||
                            dlg.m_finishPlunge != r.finishingCutting.plungeFeed))))
            dlg.m_result = 3;
        // The members of an unused column were never loaded from the record, so storing them would
        // overwrite cutting values the user was not shown.
        if (roughing) {
            r.roughingCutting.feed = dlg.m_roughFeed;
            r.roughingCutting.plungeFeed = dlg.m_roughPlunge;
            r.roughingCutting.spindleSpeed = dlg.m_roughSpindle;
        }
        if (finishing) {
            r.finishingCutting.feed = dlg.m_finishFeed;
            r.finishingCutting.plungeFeed = dlg.m_finishPlunge;
            r.finishingCutting.spindleSpeed = dlg.m_finishSpindle;
        }
    });
}
