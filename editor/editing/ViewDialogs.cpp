#include "editor/editing/ViewDialogs.h"

#include "platform/base/StringTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr unsigned kStrAllLayers = 30005;
constexpr unsigned kStrDefaultLayer = 30000;  // 30000 to 30003, then "Plan %d"
constexpr unsigned kStrLayerNumber = 30004;

// The eight layer names of a drawing without a document.
std::vector<std::string> DefaultLayerNames()
{
    std::vector<std::string> names;
    for (unsigned k = 0; k < 4; ++k)
        names.push_back(platform::LoadString(kStrDefaultLayer + k));
    for (int k = 1; k <= 4; ++k) {
        char buf[64];
        std::snprintf(buf, sizeof buf, platform::LoadString(kStrLayerNumber).c_str(), k);
        names.push_back(buf);
    }
    return names;
}

}  // namespace

// ---- Layers ----

CDlgCalques::CDlgCalques() : ui::Dialog(kIddCalques, "Calques")
{
    OnCommand(kIdAll, [this] { SelectAll(true); });
    OnCommand(kIdNone, [this] { SelectAll(false); });
}

void CDlgCalques::Declare(ui::Form& form)
{
    form.ListControl(kIdList, true).Label("Affichage des plans");
    form.Button(kIdAll, "Tous");
    form.Button(kIdNone, "Aucun");
}

bool CDlgCalques::OnInitDialog()
{
    ui::ListBox list = GetListBox(kIdList);
    if (document == nullptr) {
        for (const std::string& name : DefaultLayerNames())
            list.AddString(name);
        list.SetSel(-1, true);
        return true;
    }
    for (int k = 0; k < document->GetLayerCount(); ++k) {
        list.AddString(document->GetLayerName(k));
        list.SetSel(k, document->IsLayerVisible(k));
    }
    return true;
}

void CDlgCalques::SelectAll(bool select)
{
    if (document != nullptr)
        GetListBox(kIdList).SetSel(-1, select);
}

void CDlgCalques::OnOK()
{
    if (document != nullptr) {
        const ui::ListBox list = GetListBox(kIdList);
        for (int k = 0; k < document->GetLayerCount(); ++k)
            document->SetLayerVisible(k, list.GetSel(k));
    }
    ui::Dialog::OnOK();
}

// ---- Print scale ----

void CDlgEchelleImpression::Declare(ui::Form& form)
{
    // The range applies to a disabled scale too, except when the drawing
    // is fitted to the page: the scale is then not used at all.
    form.Edit(
            kIdScale, [this] { return std::to_string(scale); },
            [this](const std::string& text, bool store) {
                int v = 0;
                if (!ui::ReadWholeNumber(text, &v))
                    return false;
                const bool fitted = IsDlgButtonChecked(kIdFit) != 0;
                if (!fitted && (v < 10 || v > 1000))
                    return false;
                if (store)
                    scale = std::clamp(v, -1000000, 1000000);
                return true;
            })
        .Range(10, 1000)
        .Label("Echelle (%)");
    form.Check(kIdFit, fitToPage).Label("Ajustée à la page").OnChange([this] { OnFitClicked(); });
    form.Check(kIdShowText, showText).Label("Afficher le text");
}

bool CDlgEchelleImpression::OnInitDialog()
{
    spin.Attach(GetEdit(kIdScale));
    spin.SetRange(10, 1000);
    spin.SetBase(10);
    // The spin starts from the number the edit shows: a kept scale out of
    // range stays visible so that OK can refuse it. Read now, it is the
    // position an arrow steps from when the user's text is no number.
    spin.GetPos();
    spin.SetAccel({{2, 10}, {5, 20}, {10, 50}});
    OnFitClicked();
    return true;
}

void CDlgEchelleImpression::OnFitClicked()
{
    GetDlgItem(kIdScale).EnableWindow(IsDlgButtonChecked(kIdFit) == 0);
}

// ---- Numeric entry ----

ui::Field DDX_Coordinate(ui::Form& form, unsigned id, double& value)
{
    return form.Edit(
        id,
        [&value]() -> std::string {
            if (value <= kEmptyCoordinate)
                return {};
            // Every digit of the whole part, however large the coordinate.
            return ui::NumberText(value, 3);
        },
        [&value](const std::string& typed, bool store) {
            double v = kEmptyCoordinate;
            if (!typed.empty()) {
                // The whole text, however long, read as every window reads a number; one that
                // would read as empty is no coordinate either.
                if (!ui::ReadNumber(typed, &v) || !(v > kEmptyCoordinate))
                    return false;
            }
            if (store)
                value = v;
            return true;
        });
}

void CAbsolu::Declare(ui::Form& form)
{
    DDX_Coordinate(form, kIdX, x).Label("X");
    DDX_Coordinate(form, kIdY, y).Label("Y");
    DDX_Coordinate(form, kIdZ, z).Label("Z");
}

bool CAbsolu::OnInitDialog()
{
    GetDlgItem(kIdZ).EnableWindow(is3D != 0);
    return true;
}

void CRelatif::Declare(ui::Form& form)
{
    DDX_Coordinate(form, kIdDeltaX, deltaX).Label("Delta X");
    DDX_Coordinate(form, kIdDeltaY, deltaY).Label("Delta Y");
    DDX_Coordinate(form, kIdDeltaZ, deltaZ).Label("Delta Z");
}

bool CRelatif::OnInitDialog()
{
    GetDlgItem(kIdDeltaZ).EnableWindow(is3D != 0);
    return true;
}

void CPolaire::Declare(ui::Form& form)
{
    DDX_Coordinate(form, kIdAngle, angle).Label("Angle (degrés)");
    DDX_Coordinate(form, kIdDistance, distance).Label("Distance (mm)");
}

bool RunNumericEntrySheet(NumericEntryValues& values, int page)
{
    double* v = values.values;
    CAbsolu absolu;
    CRelatif relatif;
    CPolaire polaire;
    absolu.is3D = relatif.is3D = values.is3D ? 1 : 0;
    absolu.x = v[0], absolu.y = v[1], absolu.z = v[2];
    relatif.deltaX = v[3], relatif.deltaY = v[4], relatif.deltaZ = v[5];
    polaire.angle = v[6], polaire.distance = v[7];
    CAccro sheet(platform::LoadString(30115));
    sheet.AddPage(&absolu);
    sheet.AddPage(&relatif);
    sheet.AddPage(&polaire);
    sheet.SetActivePage(std::clamp(page, 0, 2));
    if (sheet.DoModal() != ui::IDOK)
        return false;
    v[0] = absolu.x, v[1] = absolu.y, v[2] = absolu.z;
    v[3] = relatif.deltaX, v[4] = relatif.deltaY, v[5] = relatif.deltaZ;
    v[6] = polaire.angle, v[7] = polaire.distance;
    return true;
}
