#pragma once
// Resources as data: menus, accelerator tables, tool bars and icons, registered by id at
// start-up by each program (its own tables) and looked up when frames and bars are built.
//
// Icons are small drawings described as text, drawn at the size asked for; the description
// is a list of commands separated by ';', coordinates on a 16 x 16 grid:
//     "pen #RRGGBB [width]"      pen colour (and width) for the following outlines
//     "fill #RRGGBB" / "nofill"  brush for the following closed figures
//     "line x1 y1 x2 y2"         a segment
//     "rect x y w h"             a rectangle
//     "ellipse cx cy rx ry"      an ellipse (a circle when rx = ry)
//     "arc cx cy r a0 span"      an arc, angles in degrees counter-clockwise
//     "poly x1 y1 x2 y2 ..."     a closed polygon
//     "text <string>"            the string centred in the square
// Unknown commands are skipped. A tool-bar button whose command has no icon shows the first
// letters of the command's string-table text.
#include <string>
#include <vector>

namespace ui {

// A menu item: a command (id != 0), a separator (id 0, empty text, no items) or a popup
// (items not empty). Texts carry '&' before the mnemonic and '\t' before the shortcut text.
struct MenuItem {
    unsigned id = 0;
    std::string text;
    std::vector<MenuItem> items;
    static MenuItem Command(unsigned id, std::string text) { return {id, std::move(text), {}}; }
    static MenuItem Separator() { return {}; }
    static MenuItem Popup(std::string text, std::vector<MenuItem> items) {
        return {0, std::move(text), std::move(items)};
    }
    bool IsSeparator() const { return id == 0 && text.empty() && items.empty(); }
    bool IsPopup() const { return !items.empty(); }
};

struct MenuResource {
    unsigned id = 0;
    std::vector<MenuItem> items;   // the top-level popups
};

// Modifier flags of an accelerator (values of the original tables).
constexpr unsigned FSHIFT = 0x04, FCONTROL = 0x08, FALT = 0x10;
// Virtual key codes used by accelerator tables and key routing (letters and digits are their
// ASCII capitals; Shift and Ctrl alone reach the program so that it sees them let go).
constexpr unsigned VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B,
                   VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23,
                   VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27,
                   VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_DECIMAL = 0x6E,
                   VK_F1 = 0x70, VK_F2 = 0x71, VK_F3 = 0x72, VK_F4 = 0x73, VK_F5 = 0x74,
                   VK_F6 = 0x75, VK_F7 = 0x76, VK_F8 = 0x77, VK_F9 = 0x78, VK_F10 = 0x79,
                   VK_F11 = 0x7A, VK_F12 = 0x7B, VK_OEM_PERIOD = 0xBE;

struct Accelerator {
    unsigned key = 0;         // virtual key code
    unsigned modifiers = 0;   // FSHIFT | FCONTROL | FALT
    unsigned command = 0;
};

struct AcceleratorResource {
    unsigned id = 0;
    std::vector<Accelerator> entries;
};

// Command ids of the buttons, 0 for a separator.
struct ToolBarResource {
    unsigned id = 0;
    std::vector<unsigned> buttons;
};

void RegisterMenu(MenuResource menu);
void RegisterAccelerators(AcceleratorResource table);
void RegisterToolBar(ToolBarResource bar);
// Icon by id (icon resources and tool-bar buttons by command id share the one table).
void RegisterIcon(unsigned id, std::string drawing);

// Null when the id is not registered.
const MenuResource* FindMenu(unsigned id);
const AcceleratorResource* FindAccelerators(unsigned id);
const ToolBarResource* FindToolBar(unsigned id);
// Empty when the id has no icon.
std::string FindIcon(unsigned id);
// Forgets every registered resource (tests).
void ClearResources();

// Text of an accelerator as a menu shows it ("Ctrl+Z", "Maj+Suppr", "F3").
std::string AcceleratorText(const Accelerator& accel);

}  // namespace ui
