#pragma once
// Controls that notify more than a click: push buttons that report the press and the release
// of the left mouse button (a jog button moves the machine while it is held), horizontal
// scroll bars that report the user's action with the original codes and move only when the
// program sets their position, and tool tips given by control id.
//
//     ui::OnButtonPress(dlg.GetDlgItem(1045), [](unsigned flags, int x, int y) { ... });
//     ui::HScrollBar bar = ui::HScrollBar::Replace(dlg.GetDlgItem(1107));  // a declared Static
//     bar.OnScroll([&](int code, int thumb) { if (code == ui::SB_LINERIGHT) bar.SetScrollPos(...); });
//     ui::SetToolTipsById(dlg.Widget(), [](unsigned id) { return LoadString(id); });
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ScrollCodes.h"
#include "platform/ui/Controls.h"

class QWidget;

namespace ui {

// Modifier flags of a mouse notification.
constexpr unsigned MK_LBUTTON = 0x0001, MK_SHIFT = 0x0004, MK_CONTROL = 0x0008;

using ButtonHandler = std::function<void(unsigned flags, int x, int y)>;
// The left button goes down on the button (flags MK_*, point in the button).
void OnButtonPress(Control button, ButtonHandler handler);
// The left button comes up after a press on the button (wherever the mouse is then).
void OnButtonRelease(Control button, ButtonHandler handler);


class HScrollBar : public Control {
public:
    using Control::Control;
    // Puts a horizontal bar in the place of a declared control (a Static) and gives it that
    // control's id; the placeholder is hidden and loses its id. A null handle when there is
    // no placeholder.
    static HScrollBar Replace(Control placeholder);
    void SetScrollRange(int minimum, int maximum);
    void GetScrollRange(int* minimum, int* maximum) const;
    void SetScrollPos(int position);
    int GetScrollPos() const;
    // The user's action: the code and, for the thumb codes, the thumb's position. The bar
    // itself stays where it is unless the handler sets its position.
    void OnScroll(std::function<void(int code, int thumbPosition)> handler);
};

// Gives a control another id (a radio button of a group whose ids do not follow each other).
void SetControlId(Control control, unsigned id);

// Every control below root that carries an id shows text(id) as its tool tip (an empty text:
// no tip). Controls made later are not covered: call it after the window is built.
void SetToolTipsById(QWidget* root, const std::function<std::string(unsigned id)>& text);
// The same for the listed ids only (a window whose other ids name unrelated texts).
void SetToolTipsById(QWidget* root, const std::vector<unsigned>& ids,
                     const std::function<std::string(unsigned id)>& text);
// The tool tip a control shows.
std::string ToolTipOf(Control control);

// A multi-line edit showing a text to read, not to change, tall enough for all its lines and
// shown from its first character.
void ShowReadOnlyText(QWidget* edit, const std::string& text);

namespace testing {
// The user presses or releases the left mouse button on a control (real mouse events).
void PressButton(Control button);
void ReleaseButton(Control button);
// The user acts on a scroll bar: SB_LINELEFT .. SB_PAGERIGHT through the bar's own actions;
// SB_THUMBTRACK drags the thumb to `thumb` (still held); SB_THUMBPOSITION drags it there and
// lets it go.
void Scroll(Control bar, int code, int thumb = 0);
}  // namespace testing

}  // namespace ui
