/*
 * Adds columns and rows to a list view and colours its cells from the tool slot colours, using the
 * rows and columns present at the time of the call.
 */
#include "editor/machining/MaListCtrl.h"

#include "editor/machining/MachiningStores.h"

int CMaListCtrl::AddColumn(const std::string& text, int column)
{
    (void)column;  // columns are appended in order: the index is the column's
    return ui::ListView::AddColumn(text, 0);
}

int CMaListCtrl::AddItem(int index, const std::string& text, bool selected)
{
    return InsertItem(index, text, selected);
}

std::uint32_t CMaListCtrl::TextColourOn(std::uint32_t c)
{
    const std::uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    // The weights total 100, so grey 128 gives exactly 12800 and white text; grey 129 gives black.
    return 30 * r + 59 * g + 11 * b > 12800 ? 0x000000 : 0xFFFFFF;
}

void CMaListCtrl::ApplyColours()
{
    constexpr int kSlots = 20;
    const int columns = GetColumnCount();
    // Slot indices stay within 0 to 19, however many rows exist.
    for (int row = 0; row < GetItemCount() && row < kSlots; ++row) {
        const std::uint32_t colour = ToolSlotColour(row);
        SetCellColours(row, 0, colour, TextColourOn(colour));
        for (int c = 1; c < columns; ++c)
            SetCellColours(row, c, kOtherCellsBack, 0x000000);
    }
}
