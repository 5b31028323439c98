#pragma once
// The texts and sizes the frame's bars compute, kept apart from the widgets
// so that they are checked without a screen.
#include <string>
#include <vector>

namespace velmar {

// Pane 188: the cursor position in the view's plane; empty for a view type
// other than 0 (XY), 1 (XZ) and 2 (YZ, first value negated).
std::string FormatCursorReadout(int viewType, double first, double second);

// Pane 187. Selection mode (1): blank, one entity or n entities with the box
// size; drawing tools (mode 10 and above): dX and dY. Other modes keep the
// pane's text: `keep` is set and the result is empty.
std::string FormatSelectionReadout(int mode, int count, double width, double height,
                                   double dX, double dY, bool& keep);

// Height of a combo box's drop-down: (n + 2) rows of itemHeight (n at least
// 2), limited to the whole rows that fit on the roomier side of the combo
// when it would leave the screen.
int AutoComboDropHeight(int itemCount, int itemHeight, int comboTop, int comboBottom,
                        int screenHeight);

// Check state after a click on a toggling icon button: checked (1) only from
// unchecked (0); checked and indeterminate (2) give unchecked.
int NextToggleCheck(int state);

// The single-instance hand-over: the text with every leading and trailing
// double quote removed.
std::string StripHandOverQuotes(const std::string& text);

// The layer names shown when no document is active: "Dessin", "Texte",
// "Cote", "Hachure", "Plan 1" to "Plan 4".
std::vector<std::string> DefaultLayerNames();

// printf-style formatting of a string-table text.
std::string FormatText(const std::string& format, ...);

}  // namespace velmar
