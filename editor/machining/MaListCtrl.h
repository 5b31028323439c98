#pragma once
// A list view whose rows carry the tool colours: the first cell of row i is
// painted in the colour of tool slot i, the other cells in a light blue.
// Lists coloured this way hold one row per tool slot; rows past the slots
// keep the plain colours.
#include <cstdint>
#include <string>

#include "platform/ui/ListViews.h"

class CMaListCtrl : public ui::ListView {
public:
    using ui::ListView::ListView;
    static constexpr std::uint32_t kOtherCellsBack = 0xFFC8C8;  // (200, 200, 255)

    // A left-aligned column as wide as its title plus 15 pixels.
    int AddColumn(const std::string& text, int column);
    int AddItem(int index, const std::string& text, bool selected);
    // Paints the cells of every row (after the rows or their texts changed).
    void ApplyColours();
    // White text on a dark colour (30 R + 59 G + 11 B up to 12800), else black.
    static std::uint32_t TextColourOn(std::uint32_t colour);
};
