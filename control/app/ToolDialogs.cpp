// The tool filter, the tool choice over the tool store and the spindle speed question.

#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/LoaderUi.h"
#include "control/app/LoaderWalk.h"
#include "platform/base/Numeric.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/OwnerDrawList.h"

namespace rastor {

namespace gfx = platform::gfx;

namespace {
// Control ids of the boxes run without gaps from here: slot k uses 1219 + k, so slot 2 has box
// 1221.
constexpr unsigned kFirstToolBox = 1219;
constexpr unsigned kToolList = 1216, kRoughing = 1211, kPrevious = 1217, kSpeedCombo = 1132;
}  // namespace

// ---- Tool filter ----

CFiltre::CFiltre() : ui::Dialog(325, "Filtre à outil") {}

void CFiltre::Declare(ui::Form& form)
{
    // Box k belongs to slot k, whatever tool number the slot carries.
    for (int k = 0; k < ToolSlotCount; ++k)
        form.Check(kFirstToolBox + unsigned(k), checks[k]).Label("Outil " + std::to_string(k + 1));
}

// Loads the boxes from the shared slot table and remembers the lowest selected slot, which OnOK
// compares with the new one to decide on its notice.
bool CFiltre::OnInitDialog()
{
    firstEnabledAtOpen = -1;
    const ToolSlotTable& slots = ToolSlots();
    for (int k = 0; k < ToolSlotCount; ++k) {
        const ToolSlot& slot = slots[k];
        ui::Control box = GetDlgItem(kFirstToolBox + unsigned(k));
        if (slot.toolNumber == -1) {
            // A tool number of -1 marks an empty slot. Its checks[k] keeps its former value, which
            // OnOK ignores by the same test.
            box.EnableWindow(false);
            continue;
        }
        box.EnableWindow(true);
        box.SetWindowText(FormatFields(LoadStringById(537),
                                       {std::to_string(k + 1), std::to_string(slot.toolNumber), slot.name}));
        checks[k] = slot.selected ? 1 : 0;
        if (slot.selected && firstEnabledAtOpen == -1)
            firstEnabledAtOpen = k;
    }
    // Copies checks to the boxes, so it must follow the loop that fills them.
    UpdateData(false);
    return true;
}

// Stores the choice in the slot table and closes before any message appears, so the messages
// report a choice already made and cannot cancel it.
void CFiltre::OnOK()
{
    UpdateData(true);
    ToolSlotTable& slots = ToolSlots();
    int first = -1;
    for (int k = 0; k < ToolSlotCount; ++k) {
        ToolSlot& slot = slots[k];
        if (slot.toolNumber == -1)
            continue;
        slot.selected = checks[k] != 0;
        if (slot.selected && first == -1)
            first = k;
    }
    EndDialog(ui::IDOK);
    // With no program loaded no slot holds a tool: there is nothing to filter, nor to warn of.
    bool anyTool = false;
    for (int k = 0; k < ToolSlotCount; ++k)
        anyTool = anyTool || slots[k].toolNumber != -1;
    // Deselecting every tool gets its own message. Otherwise a notice names the first selected
    // tool if it has changed: going from slots 0 and 2 to slot 2 alone moves it from 0 to 2, while
    // dropping slot 2 leaves it at 0 and shows nothing.
    if (first == -1 && anyTool) {
        ui::MessageBox(LoadStringById(536), "", ui::MB_OK);
    } else if (first != firstEnabledAtOpen) {
        ui::MessageBox(FormatFields(LoadStringById(535), {std::to_string(slots[first].toolNumber), slots[first].name}),
                       LoadStringById(503), ui::MB_OK | ui::MB_ICONEXCLAMATION);
    }
}

// ---- Tool choice ----

gfx::COLORREF ToolItemTextColour(gfx::COLORREF fill)
{
    const int r = int(fill & 0xFF), g = int((fill >> 8) & 0xFF), b = int((fill >> 16) & 0xFF);
    // Weighted brightness out of 25500, with white text up to 12800. Pure red at 255 gives 7650
    // and takes white text; pure green at 255 gives 15045 and takes black.
    return 30 * r + 59 * g + 11 * b <= 12800 ? gfx::RGB(255, 255, 255) : gfx::RGB(0, 0, 0);
}

std::string ToolItemText(const ToolStoreEntry& entry, bool showNumbers)
{
    return showNumbers ? std::to_string(entry.number) + " " + entry.name : entry.name;
}

CDlgMachTool::CDlgMachTool() : ui::Dialog(321, "Choix de l'outil") {}

void CDlgMachTool::Declare(ui::Form& form)
{
    static int roughing = 0;
    form.Radio(kRoughing, roughing, {"Outils d'ébauche"});
    form.ListControl(kToolList, false);
    form.Button(kPrevious, "Précédent");
    form.Buttons({{ui::IDOK, "Valider"}, {ui::IDCANCEL, "Annuler"}});
    OnCommand(kPrevious, [this] { OnPrevious(); });
}

bool CDlgMachTool::OnInitDialog()
{
    // Cleared on each opening, or an earlier use of the previous button would still be reported.
    back = 0;
    ui::OwnerDrawListBox list(GetDlgItem(kToolList).Widget());
    list.SetPainter([this](gfx::DeviceContext& dc, int row, const gfx::RECT& rect,
                           bool selected) { DrawItem(dc, row, rect, selected); },
                    2 * list.DefaultRowHeight());
    // Each row carries its index in entries as item data, and selection uses that index, not the
    // tool's store number.
    for (int i = 0; i < count; ++i)
        list.AddItem(i);
    if (selection >= 0)
        list.SelectItemData(selection);
    return true;
}

void CDlgMachTool::DrawItem(gfx::DeviceContext& dc, int row, const gfx::RECT& rect, bool selected)
{
    if (row < 0 || row >= count || entries == nullptr)
        return;
    const ToolStoreEntry& e = entries[row];
    const gfx::COLORREF colour = gfx::RGB(ColourRed(e.colour), ColourGreen(e.colour), ColourBlue(e.colour));
    // Selection whitens only the left part; the right part keeps the tool's colour visible.
    const gfx::COLORREF left = selected ? gfx::RGB(255, 255, 255) : colour;
    // Five sixths of the width go to the text: a row 120 wide splits into 100 and 20.
    const int split = rect.left + platform::MulDiv(rect.right - rect.left, 5, 6);
    const gfx::RECT parts[2] = {{rect.left, rect.top, split, rect.bottom}, {split, rect.top, rect.right, rect.bottom}};
    const gfx::COLORREF fills[2] = {left, colour};
    for (int i = 0; i < 2; ++i) {
        dc.FillRect(parts[i], gfx::CreateSolidBrush(fills[i]));
        // A raised frame: light on the top and left, shadow on the bottom and right.
        const gfx::RECT& p = parts[i];
        dc.SelectPen(gfx::CreatePen(0, 1, gfx::RGB(255, 255, 255)));
        dc.MoveTo(p.left, p.bottom - 1);
        dc.LineTo(p.left, p.top);
        dc.LineTo(p.right - 1, p.top);
        // The pen changes at the top right corner, where the light line ended; the shadow
        // continues from that current position, so the order of these calls matters.
        dc.SelectPen(gfx::CreatePen(0, 1, gfx::RGB(128, 128, 128)));
        dc.LineTo(p.right - 1, p.bottom - 1);
        dc.LineTo(p.left, p.bottom - 1);
    }
    dc.SetBkMode(gfx::TRANSPARENT);
    dc.SetTextColor(ToolItemTextColour(left));
    const std::string text = ToolItemText(e, showNumbers == 1);
    const gfx::SIZE size = dc.GetTextExtent(text);
    dc.TextOut(rect.left + 1, rect.top + (rect.bottom - rect.top - size.cy) / 2, text);
}

void CDlgMachTool::OnOK()
{
    ui::OwnerDrawListBox list(GetDlgItem(kToolList).Widget());
    const int row = list.GetCurSel();
    // Without a selected row this becomes -1, and the dialog stays open with a message instead of
    // closing.
    selection = row >= 0 ? int(list.GetItemData(row)) : -1;
    if (selection >= 0) {
        EndDialog(ui::IDOK);
        return;
    }
    ui::AfxMessageBox(LoadStringById(533), ui::MB_OK);
}

// Closes with IDOK just as a valid choice does, so the caller has to look at back before using
// selection, which is left unchanged here.
void CDlgMachTool::OnPrevious()
{
    back = 1;
    EndDialog(ui::IDOK);
}

// ---- Spindle speed ----

// Spindle speeds in revolutions per minute.
constexpr int kSpindleSpeedMax = 100000;

CVitesseBroche::CVitesseBroche() : ui::Dialog(349, "Vitesse de broche") {}

void CVitesseBroche::Declare(ui::Form& form)
{
    form.Static(0, "Votre fichier ne spécifie aucune vitesse de broche.\n\nVeuillez entrer une vitesse :");
    form.ComboText(kSpeedCombo, speedText, {"8000", "9500", "13500", "20500", "24000"})
        .Range(1, kSpindleSpeedMax)
        .Label("Tr / min");
    form.Buttons({{ui::IDOK, "OK"}});
}

void CVitesseBroche::OnOK()
{
    // A refused exchange keeps the dialog open and the stored speed untouched.
    if (!UpdateData(true))
        return;
    // The exchange took only a whole speed of the range: never 0 rpm, never a misread one.
    int rpm = 0;
    Loaded().firstSpindleSpeed = ui::ReadWholeNumber(speedText, &rpm) && rpm > 0 ? rpm : -1;
    EndDialog(ui::IDOK);
}

}  // namespace rastor
