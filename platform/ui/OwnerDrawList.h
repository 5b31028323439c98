#pragma once
// A list box whose rows the caller draws: each row carries a number (its
// item data) and no text; the painter receives the row, its rectangle and
// whether it is selected. Works on the list box of a dialog (ListControl).
#include <cstdint>
#include <functional>

#include "platform/ui/Controls.h"

namespace ui {

class OwnerDrawListBox : public ListBox {
public:
    using ListBox::ListBox;
    using Painter = std::function<void(platform::gfx::DeviceContext& dc, int row,
                                       const platform::gfx::RECT& rect, bool selected)>;
    // Rows of rowHeight pixels drawn by the painter.
    void SetPainter(Painter painter, int rowHeight);
    // The framework's default row height in pixels.
    int DefaultRowHeight() const;
    int AddItem(std::intptr_t data);
    std::intptr_t GetItemData(int row) const;  // -1 outside
    int GetCurSel() const;                     // -1 none
    // Selects the row whose data equals data; -1 (nothing selected) when none.
    int SelectItemData(std::intptr_t data);
};

}  // namespace ui
