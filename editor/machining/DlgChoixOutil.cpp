/*
 * Runs the tool choice dialog and paints its list. The caller sets mode, category, record and the
 * tool array beforehand; OnInitDialog installs the row painter and fills the list through
 * FillList, which stores each tool's array index as item data. The painter, the initial selection
 * and TakeSelection all work through that index, so row numbers never stand for tools. Leaving
 * through the next, previous or finish button ends the dialog with IDOK, and action tells the
 * caller which one it was.
 */
#include "editor/machining/DlgChoixOutil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "editor/machining/MachiningTexts.h"
#include "editor/machining/StepDialogSupport.h"
#include "platform/ui/MessageBox.h"
#include "platform/base/Text.h"
#include "platform/ui/OwnerDrawList.h"

using namespace platform::gfx;

namespace {

constexpr std::uint8_t kHatch[8] = {0x11, 0x22, 0x44, 0x88, 0x11, 0x22, 0x44, 0x88};
constexpr COLORREF kHighlight = RGB(255, 255, 255), kShadow = RGB(128, 128, 128);

double Tan(double degrees) { return std::tan(degrees * std::numbers::pi / 180.0); }

// Light left and top edges, dark right and bottom ones, all inside r, whose right and bottom are
// exclusive. The dark lines continue from the corner where the light ones stopped.
void Frame3D(DeviceContext& dc, const RECT& r)
{
    Pen light = CreatePen(PS_SOLID, 1, kHighlight), dark = CreatePen(PS_SOLID, 1, kShadow);
    const Pen old = dc.SelectPen(light);
    dc.MoveTo(r.left, r.bottom - 1);
    dc.LineTo(r.left, r.top);
    dc.LineTo(r.right - 1, r.top);
    dc.SelectPen(dark);
    dc.LineTo(r.right - 1, r.bottom - 1);
    dc.LineTo(r.left, r.bottom - 1);
    dc.SelectPen(old);
}

}  // namespace

COLORREF ToolRowTextColour(COLORREF c)
{
    // The weights add up to 100, so the sum runs from 0 to 25500 and the limit sits near the
    // middle. Pure red gives 7650 and white text, pure green 15045 and black text.
    return 30 * GetRValue(c) + 59 * GetGValue(c) + 11 * GetBValue(c) < 12801 ? RGB(255, 255, 255) : RGB(0, 0, 0);
}

// With a 100 by 40 rectangle, diameter 10 and useful length 50, the slender case applies: length
// 100, height 20 reduced to 19, top offset 10, scale 2. A cutting length of 25 then starts at x
// offset 50.
ToolPictureLayout LayoutToolPicture(const RECT& rect, const ToolStoreEntry& tool)
{
    // Dimensions that are zero or negative become 1, which keeps the divisions below defined.
    const double d = tool.diameter > 0 ? tool.diameter : 1.0;
    const double u = tool.usefulLength > 0 ? tool.usefulLength : 1.0;
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    ToolPictureLayout l;
    if (d * 3 < u) {  // slender: the useful length spans the width
        l.length = w;
        l.height = static_cast<int>(w * d / u);
        l.left = rect.left;
    } else {
        // A stubby tool is sized from the row height instead; its length is at most three times
        // that height, and it is centred.
        l.height = static_cast<int>(h / 3.3);
        l.length = static_cast<int>(l.height * u / d);
        l.left = rect.left + (w - l.length) / 2;
    }
    // An odd height leaves a true middle row, on which pointed tips can end symmetrically.
    if (l.height % 2 == 0) l.height -= 1;
    l.top = rect.top + (h - l.height) / 2;
    l.scale = l.length / u;
    // Clamping keeps cutStart between the two ends of the tool even when the stored cutting length
    // exceeds the useful length.
    const double cut = std::clamp(tool.cuttingLength, 0.0, u);
    l.cutStart = l.left + static_cast<int>(l.length * (1.0 - cut / u));
    return l;
}

void DrawToolPicture(DeviceContext& dc, const RECT& area, const ToolStoreEntry& tool)
{
    const RECT rect{area.left + 5, area.top + 5, area.right - 5, area.bottom - 5};
    if (rect.right <= rect.left || rect.bottom <= rect.top) return;
    ToolPictureLayout l = LayoutToolPicture(rect, tool);
    // Setting a mode returns the previous one, so the current mode is found by setting R2_COPYPEN.
    // Any other mode is then replaced by R2_NOT.
    const bool copy = dc.SetROP2(R2_COPYPEN) == R2_COPYPEN;
    dc.SetROP2(copy ? R2_COPYPEN : R2_NOT);
    // The same set-and-put-back step reads the background colour, which the pen and body brush use
    // outside copy mode.
    const COLORREF back = dc.SetBkColor(RGB(255, 255, 255));
    dc.SetBkColor(back);
    Pen pen = CreatePen(PS_SOLID, 1, copy ? RGB(0, 0, 0) : back);
    Brush body = CreateSolidBrush(copy ? RGB(255, 255, 255) : (~back & 0xFFFFFF));
    Brush hatch = CreatePatternBrush(kHatch);
    const Pen oldPen = dc.SelectPen(pen);
    const Brush oldBrush = dc.SelectBrush(body);
    const COLORREF oldText = dc.SetTextColor(RGB(0, 0, 0));
    const COLORREF oldBack = dc.SetBkColor(RGB(255, 255, 255));

    const int right = l.left + l.length;
    // Takes inclusive corners, hence the + 1 for Rectangle. An empty width draws nothing, and b
    // stays selected afterwards, so each polygon below selects its own brush.
    auto box = [&](int x0, int x1, int y0, int y1, const Brush& b) {
        if (x1 <= x0) return;
        dc.SelectBrush(b);
        dc.Rectangle(x0, y0, x1 + 1, y1 + 1);
    };
    // Keeps the tangents below finite and above zero. Shapes 1 and 4 read the field as degrees,
    // shape 5 as a length.
    const double angle = std::clamp(tool.angleOrCorner, 1.0, 80.0);
    int top = l.top, bottom = l.top + l.height - 1;
    const int mid = l.top + l.height / 2;
    switch (tool.shape) {
    case 0:
        box(l.left, l.cutStart, top, bottom, body);
        box(l.cutStart, right, top, bottom, hatch);
        break;
    case 1: {
        double cone = l.height / 2.0 * Tan(angle);
        if (right - cone < rect.left) {  // shrink the tool so that the cone fits
            // Inverts the cone formula: half the height times the tangent must equal the room
            // available. With 100 pixels and 80 degrees, half becomes 17.
            const int half = static_cast<int>((right - rect.left) / Tan(angle));
            top = mid - half;
            bottom = mid + half;
            cone = right - rect.left;
        }
        const int coneStart = right - static_cast<int>(cone);
        // When the cone reaches back past cutStart, the shank stops at the cone, the hatched box
        // is empty and the tip takes the plain brush.
        box(l.left, std::min(l.cutStart, coneStart), top, bottom, body);
        box(l.cutStart, coneStart, top, bottom, hatch);
        const POINT tip[3] = {{coneStart, top}, {right, mid}, {coneStart, bottom}};
        dc.SelectBrush(coneStart < l.cutStart ? body : hatch);
        dc.Polygon(tip, 3);
        break;
    }
    case 4: {
        box(l.left, l.cutStart, top, bottom, body);
        // Each edge moves inwards over the cutting length: 20 pixels at 10 degrees give 3. The cap
        // of half the height less one stops the edges from crossing.
        const int narrow = std::min(l.height / 2 - 1, static_cast<int>((right - l.cutStart) / Tan(90.0 - angle)));
        const POINT cone[4] = {{l.cutStart, top}, {right, top + std::max(0, narrow)},
                               {right, bottom - std::max(0, narrow)}, {l.cutStart, bottom}};
        dc.SelectBrush(hatch);
        dc.Polygon(cone, 4);
        break;
    }
    case 2:
    case 5: {
        // Shape 2 is rounded over its full half height; shape 5 converts its corner to pixels, so
        // 2 mm at scale 2 gives 4.
        const int r = tool.shape == 2 ? l.height / 2
                                      : std::clamp(static_cast<int>(tool.angleOrCorner * l.scale), 0, l.height / 2);
        box(l.left, l.cutStart, top, bottom, body);
        // The cutting part ends in two quarter ellipses of radius r.
        std::vector<POINT> outline{{l.cutStart, top}};
        for (int k = 0; k <= 8; ++k) {
            const double a = std::numbers::pi / 2 * k / 8;
            outline.push_back({right - r + static_cast<int>(r * std::sin(a)), top + r - static_cast<int>(r * std::cos(a))});
        }
        // Walks the second quarter backwards, from the right edge to the bottom, so the outline
        // continues without crossing itself.
        for (int k = 8; k >= 0; --k) {
            const double a = std::numbers::pi / 2 * k / 8;
            outline.push_back({right - r + static_cast<int>(r * std::sin(a)), bottom - r + static_cast<int>(r * std::cos(a))});
        }
        outline.push_back({l.cutStart, bottom});
        dc.SelectBrush(hatch);
        dc.Polygon(outline.data(), static_cast<int>(outline.size()));
        break;
    }
    default: {  // twist drill
        // The point's length follows from a fixed 15 degree slope over half the height: a height
        // of 19 gives 2 pixels.
        const int bodyEnd = right - static_cast<int>(Tan(15.0) * l.height / 2.0);
        if (bodyEnd > rect.left) {
            box(l.left, l.cutStart, top, bottom, body);
            box(l.cutStart, bodyEnd, top, bottom, hatch);
            const int w = bodyEnd - l.cutStart;
            for (int flute = 0; flute < 2; ++flute) {
                // Each curve rises from the bottom to the top edge over half the hatched part, the
                // second starting where the first ends.
                const int x0 = l.cutStart + flute * w / 2;
                const POINT bez[4] = {{x0, bottom}, {x0 + w / 6, mid}, {x0 + w / 3, mid}, {x0 + w / 2, top}};
                dc.PolyBezier(bez, 4);
            }
        }
        // If the point alone needs more than the width, the body is skipped and the point is cut
        // to start at the rectangle's left edge.
        const int from = std::max(bodyEnd, static_cast<int>(rect.left));
        const POINT point[3] = {{from, top}, {right, mid}, {from, bottom}};
        dc.SelectBrush(body);
        dc.Polygon(point, 3);
        Pen thick = CreatePen(PS_SOLID, 2, copy ? RGB(0, 0, 0) : back);
        dc.SelectPen(thick);
        dc.MoveTo(from, top);
        dc.LineTo(right, mid);
        dc.LineTo(from, bottom);
        break;
    }
    }
    dc.SetTextColor(oldText);
    dc.SetBkColor(oldBack);
    dc.SelectPen(oldPen);
    dc.SelectBrush(oldBrush);
}

void DrawToolRow(DeviceContext& dc, const RECT& rect, const ToolStoreEntry& tool, bool selected)
{
    dc.SetBkMode(TRANSPARENT);
    const COLORREF colour = selected ? RGB(255, 255, 255) : (tool.colour & 0xFFFFFF);
    // Five sixths go to the text: a row 300 wide splits at 250. Only that part is filled with the
    // tool's colour.
    const int split = rect.left + (rect.right - rect.left) * 5 / 6;
    RECT text{rect.left, rect.top, split, rect.bottom};
    const RECT picture{split, rect.top, rect.right, rect.bottom};
    Brush fill = CreateSolidBrush(colour);
    dc.FillRect(text, fill);
    dc.SetTextColor(ToolRowTextColour(colour));
    Frame3D(dc, text);
    Frame3D(dc, picture);
    // Steps inside the frame just drawn, so that the selection mark does not cover it.
    text = {text.left + 1, text.top + 1, text.right - 1, text.bottom - 1};
    if (selected) {
        // White alone reads as a row without colour, not as the chosen one:
        // the chosen row also gets a dark frame two pixels wide.
        Pen mark = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
        const Pen old = dc.SelectPen(mark);
        for (int inset = 0; inset < 2; ++inset) {
            dc.MoveTo(text.left + inset, text.top + inset);
            dc.LineTo(text.right - 1 - inset, text.top + inset);
            dc.LineTo(text.right - 1 - inset, text.bottom - 1 - inset);
            dc.LineTo(text.left + inset, text.bottom - 1 - inset);
            dc.LineTo(text.left + inset, text.top + inset);
        }
        dc.SelectPen(old);
    }
    text.left += 2;
    // Slots count from 0 but are shown from 1.
    const std::string label = std::to_string(tool.slot + 1) + " " + platform::StoredText(tool.name);
    const SIZE extent = dc.GetTextExtent(label);
    dc.TextOut(text.left + 2, text.top + (text.bottom - text.top - extent.cy) / 2, label);
    DrawToolPicture(dc, picture, tool);
}

CDlgChoixOutil::CDlgChoixOutil() : ui::Dialog(kDialogId, "Choix de l'outil")
{
    OnCommand(kHelp, [] { ui::ShowWindowHelp(kDialogId); });
    OnCommand(kNext, [this] {
        if (!TakeSelection()) return;
        action = kActionNext;
        EndDialog(ui::IDOK);
    });
    OnCommand(kPrevious, [this] {
        // Going back needs no tool, so the selection is noted without a message and may be -1.
        TakeSelection(false);
        action = kActionPrevious;
        EndDialog(ui::IDOK);
    });
}

void CDlgChoixOutil::Declare(ui::Form& form)
{
    form.Radio(kEngraving, m_radio, {"Outils à graver", "Outils à fraiser", ""})
        .Columns(3)
        .OnChange([this] {
            // The three button ids are consecutive, and their order matches the tool kinds 1 to 3.
            for (int k = 0; k < 3; ++k)
                if (IsDlgButtonChecked(kEngraving + k)) FillList(k + 1);
        });
    form.ListControl(kList, false);
    form.Buttons({{kHelp, "Aide"}, {kPrevious, "Précédent"}, {kNext, "Suivant"},
                  {ui::IDOK, "Terminé"}, {ui::IDCANCEL, "Annuler"}});
}

bool CDlgChoixOutil::OnInitDialog()
{
    ui::OwnerDrawListBox list(GetDlgItem(kList).Widget());
    list.SetPainter(
        [this](DeviceContext& dc, int row, const RECT& rect, bool selected) {
            // Looks the list up again on each paint, because the local list object is gone once
            // OnInitDialog returns.
            const auto index = ui::OwnerDrawListBox(GetDlgItem(kList).Widget()).GetItemData(row);
            if (index >= 0 && index < toolCount) DrawToolRow(dc, rect, tools[index], selected);
        },
        list.DefaultRowHeight() * 2);
    GetDlgItem(ui::IDOK).ShowWindow(mode == 1);
    // Enter in the list (or on a kind button) only moves on: "Terminé" and
    // "Suivant" end the step when they have the keyboard or are clicked.
    ui::EnterMovesToTheNextControl(*this);
    GetButton(kMilling).SetIcon(category == 5 ? 7013 : category == 4 ? 7012 : 187);
    GetButton(kEngraving).SetIcon(186);
    GetButton(kDrilling).SetIcon(7011);
    // Without a category no kind is checked and the list stays empty until a button is chosen.
    if (category == 0) return true;
    // Categories 1 and 2 offer engraving and milling, 3 only drilling, 4 and 5 only milling; mode
    // 2 shows all three.
    GetDlgItem(kMilling).ShowWindow(category != 3 || mode == 2);
    GetDlgItem(kEngraving).ShowWindow(category < 3 || mode == 2);
    GetDlgItem(kDrilling).ShowWindow(category == 3 || mode == 2);
    if (category >= 1 && category <= 3) CheckDlgButton(kEngraving + category - 1, 1);
    FillList(category == 1 ? 1 : category == 3 ? 3 : 2);
    // Must follow FillList, which empties the list; it looks for the tool's index, not for a row.
    list.SelectItemData(selection);
    return true;
}

void CDlgChoixOutil::FillList(int toolKind)
{
    ui::OwnerDrawListBox list(GetDlgItem(kList).Widget());
    list.ResetContent();
    for (int i = 0; i < toolCount; ++i)
        if (tools[i].toolKind == toolKind) list.AddItem(i);
    if (record == nullptr) return;
    // Record kinds 4 to 6 belong to drilling. A kind that already fits is kept; otherwise it
    // becomes 4 or 7 at once, before any button is pressed. Kind 5 switched to milling and back
    // therefore ends as 4.
    const bool drilling = record->kind >= 4 && record->kind <= 6;
    if (toolKind == 3 && !drilling) record->kind = 4;
    if (toolKind != 3 && drilling) record->kind = 7;
}

bool CDlgChoixOutil::TakeSelection(bool required)
{
    ui::OwnerDrawListBox list(GetDlgItem(kList).Widget());
    const int row = list.GetCurSel();
    // Overwrites selection even when no row is chosen, so an earlier value does not survive.
    selection = row < 0 ? -1 : static_cast<int>(list.GetItemData(row));
    if (selection < 0 && required)
        ui::AfxMessageBox(MachiningText(kNoTool), ui::MB_OK | ui::MB_ICONEXCLAMATION);
    return selection >= 0;
}

void CDlgChoixOutil::OnOK()
{
    // Without a tool the dialog stays open and action keeps its value.
    if (!TakeSelection()) {
        return;
    }
    action = kActionFinish;
    EndDialog(ui::IDOK);
}
