/*
 * Runs the stock and grid page, its margins dialog, the machining module's stock dialog and the
 * geometry page. Each keeps its values in members that UpdateData moves to and from the controls.
 * Most edits stay in those members, but CDlgBrut's automatic re-framing changes the document at
 * once and counts its undo steps so that Cancel can take them back. The geometry page computes
 * from the position and dimensions saved when it opens, so its anchor and proportion changes do
 * not build on one another.
 */
#include "editor/document/pages/StockPages.h"

#include "editor/document/CaoDoc.h"
#include "editor/document/pages/PageSupport.h"
#include "editor/entities/Entite.h"
#include "platform/ui/MessageBox.h"

#include <algorithm>
#include <limits>
#include <cmath>

namespace {

// These limits bound the stock edits and also the size AutoReframe may produce, so a re-framed
// stock fits the dialog's own ranges.
constexpr double kStockMaxXY = 5000.0;
constexpr double kStockMaxZ = 1000.0;

// Truncated toward zero to `factor` parts of a millimetre (100: hundredths).
double Truncated(double v, double factor) { return std::trunc(v * factor) / factor; }

void DeclareStockEdits(ui::Form& form, unsigned x, unsigned y, unsigned z, double (&stock)[3],
                       const char* lx, const char* ly, const char* lz)
{
    form.Edit(x, stock[0]).Range(0.0, kStockMaxXY).Label(lx);
    form.Edit(y, stock[1]).Range(0.0, kStockMaxXY).Label(ly);
    form.Edit(z, stock[2]).Range(0.0, kStockMaxZ).Label(lz);
}

void FillMaterials(ui::Dialog& dlg, unsigned comboId, const std::vector<std::string>& names,
                   const std::string& current)
{
    ui::ComboBox combo = dlg.GetComboBox(comboId);
    combo.ResetContent();
    for (const std::string& name : names)
        combo.AddString(name);
    // The drawing's material shows even when the store no longer has it.
    combo.SetWindowText(current);
}

}  // namespace

// ---- Margins ----

CDlgMargesRecadrage::CDlgMargesRecadrage() : ui::Dialog(266, "Marges de recadrages du brut") {}

void CDlgMargesRecadrage::Declare(ui::Form& form)
{
    form.Group("Marges inférieures");
    form.Edit(1263, m_xLower).Range(0.0, 1000.0).Label("X inf. (mm)");
    form.Edit(1264, m_yLower).Range(0.0, 1000.0).Label("Y inf. (mm)");
    form.Edit(1265, m_zLower).Range(0.0, 1000.0).Label("Z inf. (mm)");
    form.Group("Marges supérieures");
    form.Edit(1266, m_xUpper).Range(0.0, 1000.0).Label("X sup. (mm)");
    form.Edit(1267, m_yUpper).Range(0.0, 1000.0).Label("Y sup. (mm)");
    form.Edit(1268, m_zUpper).Range(0.0, 1000.0).Label("Z sup. (mm)");
    form.EndGroup();
}

// ---- Stock and grid page ----

CGeneral::CGeneral() : ui::PropertyPage(130, "Brut et grille")
{
    // UpdateData(false) rewrites all the controls from the members, and m_material may be older
    // than what the combo shows. The text is therefore read before and put back after.
    OnCommand(1003, [this] {
        // The material typed or chosen so far stays.
        const std::string material = GetDlgItemText(1237);
        std::copy(m_defaultMargins, m_defaultMargins + 6, m_margins);
        m_stock[0] = 100.0;
        m_stock[1] = 100.0;
        m_stock[2] = 25.0;
        m_gridStep = 10.0;
        m_gridShown = 1;
        UpdateData(false);
        SetDlgItemText(1237, material);
    });
    OnCommand(1262, [this] {
        CDlgMargesRecadrage dlg;
        dlg.m_xLower = m_margins[0];
        dlg.m_yLower = m_margins[1];
        dlg.m_zLower = m_margins[2];
        dlg.m_xUpper = m_margins[3];
        dlg.m_yUpper = m_margins[4];
        dlg.m_zUpper = m_margins[5];
        if (dlg.DoModal() != ui::IDOK)
            return;
        // Lower margins X, Y, Z first, then the upper ones: the layout in which AutoReframe reads
        // the document's margins. Cancel returns above and leaves m_margins unchanged.
        const double back[6] = {dlg.m_xLower, dlg.m_yLower, dlg.m_zLower,
                                dlg.m_xUpper, dlg.m_yUpper, dlg.m_zUpper};
        std::copy(back, back + 6, m_margins);
    });
}

void CGeneral::Declare(ui::Form& form)
{
    form.Group("Dimensions du brut");
    DeclareStockEdits(form, 1000, 1001, 1002, m_stock, "X (mm)", "Y (mm)", "Z (mm)");
    form.Group("Grille");
    form.Check(1015, m_gridShown).Label("Affichage");
    form.Edit(1014, m_gridStep).Range(0.01, 1000.0).Label("Pas (mm)");
    form.EndGroup();
    form.Button(1003, "Défaut");
    form.Static(1238, "Matériau");
    form.ComboText(1237, m_material).MaxChars(50);
    form.Button(1262, "Marges de recadrage du brut...");
}

bool CGeneral::OnInitDialog()
{
    // The material and the stock margins concern machining only; elsewhere their controls are
    // hidden and the list is not filled.
    const bool machining = pages::MachiningModule();
    for (unsigned id : {1238u, 1237u, 1262u})
        GetDlgItem(id).ShowWindow(machining);
    if (machining)
        FillMaterials(*this, 1237, m_materials, m_material);
    return true;
}

// ---- Stock dialog of the machining module ----

CDlgBrut::CDlgBrut() : ui::Dialog(235, "Dimensions et type de matériau, origine de l'usinage")
{
    OnCommand(1243, [this] { AutoReframe(); });
}

void CDlgBrut::Declare(ui::Form& form)
{
    DeclareStockEdits(form, 1239, 1240, 1241, m_stock, "X (largeur) (mm)", "Y (longueur) (mm)",
                      "Z (épaisseur) (mm)");
    form.ComboText(1242, m_material).MaxChars(50).Label("Matériau");
    form.Button(1243, "Recadrage auto.");
}

bool CDlgBrut::OnInitDialog()
{
    // Counts only the re-framings of this opening, so Cancel undoes no earlier work.
    m_reframes = 0;
    if (pages::MachiningModule())
        FillMaterials(*this, 1242, m_materials, m_material);
    return true;
}

void CDlgBrut::OnCancel()
{
    // Each re-framing was one undo step of the drawing, still the latest ones.
    if (m_pDoc != nullptr)
        for (; m_reframes > 0; --m_reframes)
            m_pDoc->OnEditUndo();
    ui::Dialog::OnCancel();
}

// Fits the stock around the drawing and moves the drawing into it; returns 0, or -1 with the
// drawing unchanged. With X from 10 to 110 and margins of 5, the stock is 110 wide and the drawing
// moves by -5, to lie from 5 to 105.
int CDlgBrut::AutoReframe()
{
    // Reads the controls first so that a material just typed survives the UpdateData(false) at the
    // end.
    UpdateData(true);
    if (m_pDoc == nullptr || m_pDoc->GetEntityCount() == 0)
        return -1;
    // The box of the live entities only.
    double box[6] = {0, 0, 0, 0, 0, 0};
    // The first live entity sets the box outright. Merging it with the initial zeros would stretch
    // a drawing lying from 50 to 60 back to 0.
    bool any = false;
    for (int i = 0; i < m_pDoc->GetEntityCount(); ++i) {
        const CEntite* e = m_pDoc->GetEntity(i);
        if (e == nullptr || e->GetType() <= 0)
            continue;
        // Extents come as minimum and maximum pairs for X, Y, then Z.
        const double* x = e->GetExtents();
        for (int a = 0; a < 3; ++a) {
            box[2 * a] = any ? std::min(box[2 * a], x[2 * a]) : x[2 * a];
            box[2 * a + 1] = any ? std::max(box[2 * a + 1], x[2 * a + 1]) : x[2 * a + 1];
        }
        any = true;
    }
    if (!any)
        return -1;
    const double* mg = m_pDoc->m_stockMargins;
    // Extent plus both margins, cut to hundredths: 100.456 with margins of 5 and 5 gives 110.45.
    double size[3];
    for (int a = 0; a < 3; ++a)
        size[a] = Truncated(box[2 * a + 1] - box[2 * a] + mg[a] + mg[a + 3], 100.0);
    // A stock the dialog could not hold is refused before anything moves.
    const unsigned ids[3] = {1239, 1240, 1241};
    for (int a = 0; a < 3; ++a) {
        const double max = a < 2 ? kStockMaxXY : kStockMaxZ;
        // Written as a negated <= so that a NaN size is refused too.
        if (!(size[a] <= max)) {
            ui::AfxMessageBox(ui::FormatString(ui::AFX_IDP_PARSE_REAL_RANGE,
                                               {"0", ui::NumberText(max, 0)}),
                              ui::MB_OK | ui::MB_ICONEXCLAMATION);
            GetDlgItem(ids[a]).SetFocus();
            return -1;
        }
    }
    // X and Y place the lower corner at the lower margins, but Z places the top at minus the upper
    // margin, so the stock's top face is Z 0. A top at 20 with an upper margin of 2 moves by -22
    // and ends at -2.
    const double move[3] = {mg[0] - box[0], mg[1] - box[2], -mg[5] - box[5]};
    m_pDoc->TranslateAllEntities(move);
    // The translation's undo step also puts the stock back.
    m_pDoc->KeepUndoStock();
    m_pDoc->SetStockSize(size);
    // Counted only once the drawing has moved; a refused re-framing leaves OnCancel nothing to
    // undo.
    ++m_reframes;
    std::copy(size, size + 3, m_stock);
    UpdateData(false);
    return 0;
}

// ---- Geometry page ----

CGeometry::CGeometry() : ui::PropertyPage(133, "Géométrie") {}

void CGeometry::Declare(ui::Form& form)
{
    form.Group("Position");
    // A position anywhere a drawing may lie: its file holds any finite coordinate, so any
    // number is taken.
    form.Edit(1021, m_position[0]).Label("X (mm)");
    form.Edit(1019, m_position[1]).Label("Y (mm)");
    form.Edit(1020, m_position[2]).Label("Z (mm)");
    form.Group("Dimensions");
    const unsigned dimIds[3] = {1025, 1026, 1027};
    const char* labels[3] = {"X (mm)", "Y (mm)", "Z (mm)"};
    // A dimension of any size a drawing may have: a selection wider than any stock still
    // opens a sheet whose OK works, and can be brought down to size.
    for (int a = 0; a < 3; ++a)
        form.Edit(dimIds[a], m_dimensions[a])
            .Range(0.0, std::numeric_limits<double>::infinity())
            .Label(labels[a])
            .OnChange([this, a] {
                // Redisplay writes the edits too; the flag keeps those changes from passing for
                // the user's typing.
                if (!m_redisplaying)
                    m_lastEdited = a;
            })
            .OnLeave([this, a] { DimensionLeft(a); });
    form.EndGroup();
    form.Check(1030, m_keepProportions).Label("Conserver les proportions").OnChange([this] {
        if (!m_redisplaying)
            ProportionsClicked();
    });
    form.Static(0, "Origine de la sélection");
    form.Radio(1096, m_anchor, {"", "", "", "", "", "", "", "", ""}).Columns(3).OnChange([this] {
        if (!m_redisplaying)
            ComputeAnchor();
    });
}

bool CGeometry::OnInitDialog()
{
    const unsigned edits[6] = {1021, 1019, 1020, 1025, 1026, 1027};
    // In the machining module position and dimensions are for reading only, though the anchor can
    // still be chosen. Otherwise the Z edits open only for a 3D selection.
    if (pages::MachiningModule()) {
        for (unsigned id : edits)
            GetDlgItem(id).EnableWindow(false);
        GetDlgItem(1030).ShowWindow(false);
    } else {
        GetDlgItem(1020).EnableWindow(m_3D != 0);
        GetDlgItem(1027).EnableWindow(m_3D != 0);
        GetDlgItem(1030).ShowWindow(true);
    }
    m_lastEdited = -1;
    m_anchorApplied = m_anchor;
    // Must be saved before ComputeAnchor overwrites m_position. Later anchors and ratios all start
    // from these values.
    std::copy(m_position, m_position + 3, m_initialPosition);
    std::copy(m_dimensions, m_dimensions + 3, m_initialDimensions);
    ComputeAnchor();
    return true;
}

void CGeometry::Redisplay()
{
    m_redisplaying = true;
    UpdateData(false);
    m_redisplaying = false;
}

// Shows the position of the chosen point of the selection's box, numbered 0 to 8 by rows from the
// top (largest Y). For a box at (10, 20) measuring 100 by 40, anchor 6 gives (10, 20), anchor 4
// gives (60, 40) and anchor 2 gives (110, 60). The initial dimensions are used, not those typed
// since.
void CGeometry::ComputeAnchor()
{
    // Brings the clicked anchor into m_anchor, and typed dimensions into their members so that
    // Redisplay shows them again.
    UpdateData(true);
    if (m_anchor >= 0 && m_anchor <= 8) {
        const double column[3] = {0.0, 0.5, 1.0};
        const double row[3] = {1.0, 0.5, 0.0};
        m_position[0] = m_initialPosition[0] + column[m_anchor % 3] * m_initialDimensions[0];
        m_position[1] = m_initialPosition[1] + row[m_anchor / 3] * m_initialDimensions[1];
    }
    m_position[2] = m_initialPosition[2];
    m_anchorApplied = m_anchor;
    std::copy(m_position, m_position + 3, m_anchorPosition);
    Redisplay();
}

// Scales the initial dimensions rather than the current ones, so repeated edits do not add up
// their rounding. Results are cut to thousandths.
void CGeometry::Rescale(double ratio)
{
    for (int a = 0; a < 3; ++a)
        m_dimensions[a] = Truncated(m_initialDimensions[a] * ratio, 1000.0);
}

void CGeometry::DimensionLeft(int axis)
{
    // Tabbing through a dimension that was not the last one edited must not rescale the others.
    if (m_lastEdited != axis)
        return;
    if (!UpdateData(true)) {
        // A refused dimension brings the box's own dimensions back.
        Rescale(1.0);
        Redisplay();
        return;
    }
    if (m_keepProportions == 0)
        return;
    const double d = m_dimensions[axis];
    const double initial = m_initialDimensions[axis];
    // With 100 by 40 at the start, typing 50 in X gives the ratio 0.5 and brings Y to 20. A typed
    // 0, or an axis that had no extent, gives no usable ratio, so the initial dimensions come
    // back.
    Rescale(d != 0.0 && initial > 0.0 ? d / initial : 1.0);
    Redisplay();
}

// Ticking the box applies the ratio of the last edited dimension to all three; if none was edited,
// the initial ones return. Unticking keeps the dimensions as typed.
void CGeometry::ProportionsClicked()
{
    UpdateData(true);
    if (m_keepProportions != 0) {
        double ratio = 1.0;
        // The index is tested first because m_lastEdited is -1 until a dimension is edited; the
        // second test avoids dividing by zero.
        if (m_lastEdited >= 0 && m_initialDimensions[m_lastEdited] != 0.0)
            ratio = m_dimensions[m_lastEdited] / m_initialDimensions[m_lastEdited];
        // A ratio of 0 would flatten the whole selection, so it counts as unchanged.
        Rescale(ratio == 0.0 ? 1.0 : ratio);
    }
    Redisplay();
}
