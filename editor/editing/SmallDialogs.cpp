/*
 * Binds the members of the small dialogs to their controls: a Declare gives a control its id,
 * member, label and, for numbers and text, its limits. Only the orientation question has no
 * member, since its answer is the code DoModal returns.
 */
#include "editor/editing/SmallDialogs.h"

void CDlgAngle::Declare(ui::Form& form)
{
    form.Edit(kIdAngle, angle).Range(-360.0, 360.0).Label("Angle");
    form.Static(1002, "degrés");
}

void CDlgSaisieTexte::Declare(ui::Form& form) { form.Edit(kIdText, text).MaxChars(79).Label("Texte"); }

void CDlgChanfrein::Declare(ui::Form& form)
{
    form.Edit(kIdSide, side).Range(0.0, 10000.0).Label("Dimension des cotés");
}

void CDlgConge::Declare(ui::Form& form) { form.Edit(kIdRadius, radius).Range(0.0, 10000.0).Label("Rayon du congé"); }

// Three sides are the fewest that enclose an area.
void CDlgPolygone::Declare(ui::Form& form) { form.Edit(kIdSides, sides).Range(3, 1000).Label("Nombre de cotés"); }

void CDlgSpirale::Declare(ui::Form& form) { form.Edit(kIdTurns, turns).Range(1, 1000).Label("Nombre de tours"); }

void CDlgExtrusion::Declare(ui::Form& form)
{
    form.Group("Méthode d'extrusion");
    // OnExtrudedSurfaceTool accepts only 0 and 1 as the method, so a third choice here needs that
    // test widened too.
    form.Radio(kIdMethod, method, {"linéaire", "courbe guide"});
    form.EndGroup();
}

void CDlgRevolution::Declare(ui::Form& form)
{
    form.Edit(kIdAngle, angle).Range(-360.0, 360.0).Label("Angle");
    form.Static(1002, "degrés");
}

CDlgOrientationProfil::CDlgOrientationProfil() : ui::Dialog(kIddOrientationProfil, "Surface extrudée")
{
    // BuildGuideExtrusion reads this code to reverse the guide and ask again; another end than
    // IDOK abandons the extrusion.
    OnCommand(kOrientationNo, [this] { EndDialog(kOrientationNo); });
}

void CDlgOrientationProfil::Declare(ui::Form& form)
{
    form.Static(1001, "l'orientation du profil est elle correcte ?");
    form.Buttons({{ui::IDOK, "&Oui"}, {kOrientationNo, "&Non"}, {ui::IDCANCEL, "Annuler"}});
}

void CDlgIncision::Declare(ui::Form& form)
{
    form.Radio(kIdMode, mode,
               {"Couper toutes les entitées", "Couper les entitées sélectionnées",
                "Couper les entitées non sélectionnées"});
}
