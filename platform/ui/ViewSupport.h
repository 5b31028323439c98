#pragma once
// What a document view needs of the window system beyond its drawing: context
// menus opened at a point, cursors by id, and, for tests, mouse and key
// events sent to a widget as the user would make them.
//
// Cursors are small drawings of our own (the drawing language of the icons,
// Resources.h) registered by id with their hot spot; the ids 32512 (arrow)
// and 32515 (cross) are the system's.
#include <string>

#include <QPoint>
#include <Qt>

class QCursor;
class QMenu;
class QWidget;

namespace ui {

class FrameWnd;

inline constexpr unsigned IDC_ARROW = 32512;
inline constexpr unsigned IDC_CROSS = 32515;

// Registers the drawing of a cursor (16 x 16 grid, drawn at 32 x 32) and its
// hot spot on that grid.
void RegisterCursor(unsigned id, std::string drawing, int hotX, int hotY);
// The cursor of an id: the system arrow and cross, a registered drawing, or
// the arrow for an unknown id.
QCursor CursorById(unsigned id);
// True when a drawing is registered for the id (or it is a system cursor).
bool HasCursor(unsigned id);

// Opens pop-up `subMenu` of menu resource `menuId` at a screen point, owned
// by `owner`; its commands go to `frame` and its items take the states of
// the frame's update handlers. The menu does not block: it closes itself
// after a choice or a click elsewhere, and a chosen command runs once the
// menu has finished with the click (from the event loop). False when the menu or pop-up is missing.
bool TrackPopupMenu(unsigned menuId, int subMenu, QWidget* owner, const QPoint& screen,
                    FrameWnd* frame);

namespace testing {
// The pop-up menu opened last by TrackPopupMenu while it is still open, or null.
QMenu* LastPopupMenu();
// A press, release, move or double click of a mouse button at a point of the
// widget (widget coordinates), with the buttons held and the modifiers.
void SendMousePress(QWidget* w, Qt::MouseButton button, QPoint at,
                    Qt::KeyboardModifiers mods = Qt::NoModifier);
void SendMouseRelease(QWidget* w, Qt::MouseButton button, QPoint at,
                      Qt::KeyboardModifiers mods = Qt::NoModifier);
void SendMouseMove(QWidget* w, QPoint at, Qt::MouseButtons held = Qt::NoButton,
                   Qt::KeyboardModifiers mods = Qt::NoModifier);
// A click: press and release at the same point.
void SendClick(QWidget* w, Qt::MouseButton button, QPoint at,
               Qt::KeyboardModifiers mods = Qt::NoModifier);
// A key press and release.
void SendKey(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier);
}  // namespace testing

}  // namespace ui
