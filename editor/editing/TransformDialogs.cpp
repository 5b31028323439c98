/*
 * Binds the controls of the transformation dialogs to class members, with their ranges and labels,
 * and keeps dependent controls consistent while a dialog is open. The Declare methods make the
 * bindings and hook up the handlers; the OnInitDialog methods then grey or clear what the starting
 * values rule out, so they need the controls filled first. The handlers read and write the texts
 * and check marks on screen, never the members.
 */
#include "editor/editing/TransformDialogs.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The value of an edit as typed; 0 when its whole text is not one number.
double EditValue(const ui::Dialog& dlg, unsigned id)
{
    double v = 0.0;
    return ui::ReadNumber(dlg.GetDlgItemText(id), &v) ? v : 0.0;
}

// A move of the drawing: no drawing reaches 100 m.
constexpr double kDeltaMax = 100000.0;

// Fifteen significant digits give back a typed decimal without binary noise: 0.1 shows as 0.1 and
// 2.0 as 2, where seventeen digits would show 0.10000000000000001.
std::string FormatFactor(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

}  // namespace

// ---- Translation ----

void CDlgTranslation::Declare(ui::Form& form)
{
    form.Edit(kIdCopies, copies).Range(1, 100).Label("nombre de duplications");
    form.Edit(kIdDeltaX, deltaX).Range(-kDeltaMax, kDeltaMax).Label("delta X");
    form.Static(kIdUnitX, "mm");
    form.Edit(kIdDeltaY, deltaY).Range(-kDeltaMax, kDeltaMax).Label("delta Y");
    form.Static(kIdUnitY, "mm");
    form.Edit(kIdDeltaZ, deltaZ).Range(-kDeltaMax, kDeltaMax).Label("delta Z");
    form.Static(kIdUnitZ, "mm");
    form.Check(kIdCopy, copy).Label("duplication");
}

bool CDlgTranslation::OnInitDialog()
{
    GetDlgItem(kIdDeltaZ).EnableWindow(zEnabled != 0);
    return true;
}

// ---- Scale ----

void CDlgEchelle::Declare(ui::Form& form)
{
    form.Check(kIdCopy, copy).Label("duplication");
    // The lower bound keeps zero and negative factors out, so a scale can neither flatten the
    // selection nor mirror it.
    form.Edit(kIdScaleX, scaleX).Range(0.001, 1000.0).Label("ech. X").OnKillFocus([this] { OnScaleLeft(kIdScaleX); });
    form.Edit(kIdScaleY, scaleY).Range(0.001, 1000.0).Label("ech. Y").OnKillFocus([this] { OnScaleLeft(kIdScaleY); });
    form.Edit(kIdScaleZ, scaleZ).Range(0.001, 1000.0).Label("ech. Z").OnKillFocus([this] { OnScaleLeft(kIdScaleZ); });
    form.Check(kIdKeep, keepProportions).Label("conserver les proportions").OnChange([this] { OnKeepClicked(); });
}

bool CDlgEchelle::OnInitDialog()
{
    GetDlgItem(kIdScaleZ).EnableWindow(zEnabled != 0);
    return true;
}

void CDlgEchelle::OnScaleLeft(unsigned id)
{
    // The text is copied as typed: reading the fields through the range check
    // here would refuse a value the user is still correcting.
    if (IsDlgButtonChecked(kIdKeep) == 0)
        return;
    const std::string text = GetDlgItemText(id);
    // Leaving Y with the text 2.5 puts 2.5 in X and Z, also when the Z edit is greyed.
    for (unsigned other : {kIdScaleX, kIdScaleY, kIdScaleZ})
        if (other != id)
            SetDlgItemText(other, text);
}

// Checking the box makes the three factors equal at once, without waiting for an edit to lose the
// focus. The first positive factor in the order X, Y, Z wins: with X unreadable and Y at 2, all
// three become 2.
void CDlgEchelle::OnKeepClicked()
{
    if (IsDlgButtonChecked(kIdKeep) == 0)
        return;
    double factor = 0.0;
    for (unsigned id : {kIdScaleX, kIdScaleY, kIdScaleZ}) {
        const double v = EditValue(*this, id);
        if (v > 0.0) {
            factor = v;
            break;
        }
    }
    for (unsigned id : {kIdScaleX, kIdScaleY, kIdScaleZ})
        SetDlgItemText(id, FormatFactor(factor));
}

// ---- Symmetry ----

void CDlgSymetrie::Declare(ui::Form& form)
{
    form.Check(kIdCopy, copy).Label("duplication").OnChange([this] { OnCopyClicked(); });
    form.Group("Symétries standards");
    form.Check(kIdHorizontal, horizontal).Label("symétrie horizontale").OnChange([this] {
        OnSymmetryChecked(kIdHorizontal);
    });
    form.Check(kIdVertical, vertical).Label("symétrie verticale").OnChange([this] {
        OnSymmetryChecked(kIdVertical);
    });
    form.Check(kIdOrigin, origin).Label("symétrie / origine").OnChange([this] { OnSymmetryChecked(kIdOrigin); });
    form.Check(kIdShowCentre, showCentre).Label("montrer le centre de symétrie");
    form.EndGroup();
    form.Group("Type de symétrie");
    form.Radio(kIdType, type, {"standards", "axe quelconque", "plan quelconque"}).OnChange([this] {
        OnTypeChosen();
    });
    form.EndGroup();
}

// Greying leaves the check marks as they are, so they are still there when the user comes back to
// the standard type.
void CDlgSymetrie::EnableStandards(bool on)
{
    for (unsigned id : {kIdHorizontal, kIdVertical, kIdOrigin, kIdShowCentre})
        GetDlgItem(id).EnableWindow(on);
}

bool CDlgSymetrie::OnInitDialog()
{
    // A type of -1, no radio chosen yet, counts as standards here.
    EnableStandards(type <= 0);
    // The command may hand over several symmetries with duplication off; this cuts them down to
    // one before the user sees them.
    OnCopyClicked();
    return true;
}

void CDlgSymetrie::OnSymmetryChecked(unsigned id)
{
    // With duplication on, several symmetries may stay checked, since each makes its own copy.
    // Unchecking a box changes no other, so having none checked is possible.
    if (IsDlgButtonChecked(id) == 0 || IsDlgButtonChecked(kIdCopy) != 0)
        return;
    for (unsigned other : {kIdHorizontal, kIdVertical, kIdOrigin})
        if (other != id)
            CheckDlgButton(other, 0);
}

void CDlgSymetrie::OnCopyClicked()
{
    if (IsDlgButtonChecked(kIdCopy) != 0)
        return;
    // Horizontal first, then vertical, keeps the one that ranks first.
    if (IsDlgButtonChecked(kIdHorizontal) != 0) {
        // With all three checked, horizontal stays; with vertical and origin, vertical stays.
        // Origin alone needs no clearing.
        CheckDlgButton(kIdVertical, 0);
        CheckDlgButton(kIdOrigin, 0);
    } else if (IsDlgButtonChecked(kIdVertical) != 0) {
        CheckDlgButton(kIdOrigin, 0);
    }
}

void CDlgSymetrie::OnTypeChosen()
{
    // The id of the group is that of its first radio, standards, so this test is false for an axis
    // or a plane.
    EnableStandards(IsDlgButtonChecked(kIdType) != 0);
}

// ---- Rotation ----

void CDlgRotation::Declare(ui::Form& form)
{
    form.Edit(kIdAngle, angle).Range(-360.0, 360.0).Label("Angle");
    form.Static(kIdUnit, "degrés");
    form.Check(kIdShowCentre, showCentre).Label("montrer le centre (ou l'axe) de rotation").OnChange([this] {
        OnShowCentreClicked();
    });
    form.Check(kIdCopy, copy).Label("duplication");
    form.Edit(kIdCopies, copies).Range(1, 100).Label("nombre de duplications");
    form.Check(kIdCircular, circular).Label("translation circulaire de l'origine de la sélection");
}

bool CDlgRotation::OnInitDialog()
{
    // Without a picked centre the rotation turns about the selection's own reference point, which
    // then does not move, so a circular translation would come to nothing.
    GetDlgItem(kIdCircular).EnableWindow(IsDlgButtonChecked(kIdShowCentre) != 0);
    return true;
}

void CDlgRotation::OnShowCentreClicked()
{
    const bool shown = IsDlgButtonChecked(kIdShowCentre) != 0;
    // The mark is cleared as well as greyed, otherwise the command would still read it as set
    // after OK.
    if (!shown)
        CheckDlgButton(kIdCircular, 0);
    GetDlgItem(kIdCircular).EnableWindow(shown);
}

// ---- Alignment ----

void CDlgAlignement::Declare(ui::Form& form)
{
    form.Group("Horizontal suivant : ");
    // The member receives the index of the radio, 0 to 2; -1 means none chosen and leaves that
    // direction unaligned.
    form.Radio(kIdHorizontal, horizontal, {"bord gauche", "centre", "bord droit"});
    form.EndGroup();
    form.Group("Vertical suivant : ");
    form.Radio(kIdVertical, vertical, {"bord supérieur", "centre", "bord inférieur"});
    form.EndGroup();
}

// ---- Follow object ----

void CDlgDeformation::Declare(ui::Form& form)
{
    form.Check(kIdCopy, copy).Label("duplication");
    form.Group("méthode");
    form.Radio(kIdMethod, method, {"suivi de courbe", "intercourbes"});
    form.EndGroup();
}
