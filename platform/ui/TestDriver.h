#pragma once
// A remote hand for end-to-end tests of a running program: when the environment variable
// ZEPHAN_UI_DRIVER names a folder of this user that nobody else may enter (mode 0700), the
// program listens on the local socket "<folder>/<program>.driver" (a name of the abstract
// namespace when that path is too long for a socket address: DriverSocketOf) and a test process
// finds its windows and controls by their numeric ids, reads their texts and gives them the
// user's clicks, texts and mouse moves. Without the variable nothing listens.
//
// Requests and replies are single lines: "ok[ payload]" or "err reason". In payloads, records
// are separated by the byte 0x1E and fields by TAB; a newline or TAB inside a text is written
// as "\n" or "\t" and a backslash as "\\".
//
//   ping                          ok <program>
//   windows                       visible top-level windows: id, class, title, modal (0/1)
//   find <id>                     the visible control: class, enabled, text, checked
//   set <id> <text>               types into an edit or editable combo, then leaves it; picks
//                                 the item of that text in a list combo
//   select <id> <index>           a combo item, list row or list-view row, as the user's choice
//   click <id>                    a mouse click in the middle of a button
//   command <id>                  the menu item of the main window, when it is not greyed
//   popup                         the open pop-up menu's items: id, text, enabled
//   pick <id>                     the item of the open pop-up menu, when it is not greyed
//   mouse <target> <press|release|move|click|double> <left|right|none> <x> <y>
//                                 a mouse event at a point of the target (widget pixels)
//   size <target>                 width and height in widget pixels
//   place <target>                its place on the screen (x, y, width, height), then the
//                                 screen's free area (x, y, width, height)
//   tip <target>                  its tool tip
//   screen click <x> <y>          a click at that point of the screen, on what lies there;
//                                 answers the id of the control hit
//   grab <target> <png path>      saves a picture of the target
//   msgbox                        the open message box: text, then its button ids
//   file <path>                   the open file dialog takes the path and is accepted
//   key <keys>                    "ctrl+n", "f1": pressed and released at the focused control
//   filedialog                    the open file dialog's folder, then the name in its name field
//   menu <title>                  the items of a menu of the main window's bar (title without
//                                 '&'), as it opens: text, enabled, checked
// <target> is a control id, or "class:<name>" for the largest visible widget of that class in
// the active window (the drawing surface of a view). Actions that may open a modal window
// (clicks, commands, picks, mouse events, accepted file dialogs) are answered first and run
// just after, from the event loop; the test then waits for what they show. As for the user, a
// greyed control or menu item, and a window behind an open modal window, refuse them.
#include <string>

namespace ui::testing {

// Where the program listens in a driver folder: the socket file "<folder>/<program>.driver"
// when its path fits a socket address; else, as the single-instance socket does, a short name in
// the abstract namespace made from that path (abstract), where the program answers only a
// connection of this user.
struct DriverSocket {
    std::string name;
    bool abstract = false;
};
DriverSocket DriverSocketOf(const std::string& folder, const std::string& program);

// Starts listening when ZEPHAN_UI_DRIVER names a private folder of this user; false (and
// nothing listens) when the variable is absent or names anything else. Needs the Qt
// application object; called by WinApp::Run before InitInstance, so that the windows of the
// start-up can be driven.
bool StartDriverFromEnvironment(const std::string& program);

// The payload escaping of the protocol.
std::string DriverEscape(const std::string& text);
std::string DriverUnescape(const std::string& text);

}  // namespace ui::testing
