#pragma once
// A list view of rows and columns (report view) with coloured cells, and a
// rich-text view of styled paragraphs. Handles as in Controls.h: a null
// handle ignores setters and reads as empty, 0 or -1.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"

namespace ui {

class ListView : public Control {
public:
    using Control::Control;
    // Appends a left-aligned column; width 0: sized to its title.
    int AddColumn(const std::string& title, int width);
    int GetColumnCount() const;
    // Inserts a row at index (clamped) with the text of column 0.
    int InsertItem(int index, const std::string& text, bool selected = false);
    void SetItemText(int row, int column, const std::string& text);
    std::string GetItemText(int row, int column) const;
    void DeleteAllItems();
    int GetItemCount() const;
    // The row the user points at; -1 for none.
    int GetCurrentRow() const;
    void SetCurrentRow(int row);
    void SetGridLines(bool on);
    // Colours of one cell, as 0x00BBGGRR.
    void SetCellColours(int row, int column, std::uint32_t back, std::uint32_t text);
    std::uint32_t GetCellBackground(int row, int column) const;
    std::uint32_t GetCellTextColour(int row, int column) const;
    // Called with the new current row after the user changed it.
    void OnCurrentChanged(std::function<void(int row)> handler);
};

struct TextRun {
    std::string text;
    bool bold = false;
    bool underline = false;
    std::uint32_t colour = 0;  // 0x00BBGGRR
};
struct TextParagraph {
    std::vector<TextRun> runs;
    bool centred = false;
    std::vector<int> tabStopsTwips;
};

class RichTextView : public Control {
public:
    using Control::Control;
    // Replaces the content; the view is read-only to the user.
    void SetParagraphs(const std::vector<TextParagraph>& paragraphs);
    // The plain text, paragraphs separated by '\n'.
    std::string GetText() const;
};

}  // namespace ui
