/*
 * Keeps the table of cursors registered as drawings, opens popup menus built from menu resources,
 * and sends mouse and key events to widgets for tests. A popup reads its entries' enabled and
 * checked states from the frame once, while it is being filled, and a chosen entry runs its
 * command through that same frame. The cursor table and the pointer to the last popup live in
 * function statics, created at first use.
 */
#include "platform/ui/ViewSupport.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

#include <map>

#include "platform/ui/Commands.h"
#include "platform/ui/Frame.h"
#include "platform/ui/Internal.h"
#include "platform/ui/Resources.h"

namespace ui {

namespace {

struct CursorDrawing {
    std::string drawing;
    // Measured on a 16-unit grid, not in pixels; CursorById scales them to its picture.
    int hotX = 0, hotY = 0;
};

std::map<unsigned, CursorDrawing>& Cursors()
{
    static std::map<unsigned, CursorDrawing> cursors;
    return cursors;
}

// QPointer turns null when the menu is destroyed, so a popup that deleted itself leaves no
// dangling pointer.
QPointer<QMenu>& LastMenu()
{
    static QPointer<QMenu> menu;
    return menu;
}

// Calls itself for nested popups. With a null frame the entries appear but choosing one does
// nothing.
void AddPopupItems(QMenu* menu, const std::vector<MenuItem>& items, FrameWnd* frame)
{
    for (const MenuItem& it : items) {
        if (it.IsSeparator()) {
            menu->addSeparator();
        } else if (it.IsPopup()) {
            AddPopupItems(menu->addMenu(detail::MenuText(it.text)), it.items, frame);
        } else {
            QAction* a = menu->addAction(detail::MenuText(it.text));
            a->setData(it.id);
            a->setObjectName(QStringLiteral("id:%1").arg(it.id));
            // Copied because the lambda runs after this loop has ended. It also holds the bare
            // frame pointer, so the frame must outlive the menu.
            const unsigned id = it.id;
            if (frame != nullptr) {
                CmdUI ui(id);
                frame->RouteUpdate(ui, true);
                if (ui.EnableSet())
                    a->setEnabled(ui.Enabled());
                if (ui.CheckSet())
                    detail::ApplyMenuCheck(a, ui.Check());
                QObject::connect(a, &QAction::triggered, menu, [frame, id] { detail::RunMenuCommand(frame, id); });
            }
        }
    }
}

// `button` is the one that changed, `held` those down after the event: a press names its button in
// both, a release leaves `held` empty.
void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held,
               QPoint at, Qt::KeyboardModifiers mods)
{
    if (w == nullptr)
        return;
    const QPointF local(at);
    const QPointF global(w->mapToGlobal(at));
    QMouseEvent event(type, local, local, global, button, held, mods);
    QApplication::sendEvent(w, &event);
}

}  // namespace

void RegisterCursor(unsigned id, std::string drawing, int hotX, int hotY)
{
    Cursors()[id] = {std::move(drawing), hotX, hotY};
}

bool HasCursor(unsigned id)
{
    return id == IDC_ARROW || id == IDC_CROSS || Cursors().count(id) != 0;
}

QCursor CursorById(unsigned id)
{
    if (id == IDC_CROSS)
        return QCursor(Qt::CrossCursor);
    const auto it = Cursors().find(id);
    // An unregistered id falls back to the arrow; HasCursor tells the two cases apart.
    if (id == IDC_ARROW || it == Cursors().end())
        return QCursor(Qt::ArrowCursor);
    constexpr int kSize = 32;
    QPixmap pm(kSize, kSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    detail::PaintDrawing(p, it->second.drawing, QRect(0, 0, kSize, kSize));
    p.end();
    // A hot spot of 8 becomes 8 * 32 / 16 = 16, the middle of the picture.
    return QCursor(pm, it->second.hotX * kSize / 16, it->second.hotY * kSize / 16);
}

// `subMenu` counts from 0 over all top-level items. Returns while the popup is still open; its
// command runs later, from the event loop.
bool TrackPopupMenu(unsigned menuId, int subMenu, QWidget* owner, const QPoint& screen,
                    FrameWnd* frame)
{
    const MenuResource* res = FindMenu(menuId);
    if (res == nullptr || subMenu < 0 || subMenu >= static_cast<int>(res->items.size()) ||
        !res->items[static_cast<size_t>(subMenu)].IsPopup())
        return false;
    if (LastMenu() != nullptr)
        LastMenu()->close();
    auto* menu = new QMenu(owner);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    AddPopupItems(menu, res->items[static_cast<size_t>(subMenu)].items, frame);
    LastMenu() = menu;
    menu->popup(screen);
    return true;
}

namespace testing {

QMenu* LastPopupMenu()
{
    return LastMenu();
}

void SendMousePress(QWidget* w, Qt::MouseButton button, QPoint at, Qt::KeyboardModifiers mods)
{
    SendMouse(w, QEvent::MouseButtonPress, button, button, at, mods);
}

void SendMouseRelease(QWidget* w, Qt::MouseButton button, QPoint at, Qt::KeyboardModifiers mods)
{
    SendMouse(w, QEvent::MouseButtonRelease, button, Qt::NoButton, at, mods);
}

void SendMouseMove(QWidget* w, QPoint at, Qt::MouseButtons held, Qt::KeyboardModifiers mods)
{
    SendMouse(w, QEvent::MouseMove, Qt::NoButton, held, at, mods);
}

void SendClick(QWidget* w, Qt::MouseButton button, QPoint at, Qt::KeyboardModifiers mods)
{
    SendMousePress(w, button, at, mods);
    SendMouseRelease(w, button, at, mods);
}

void SendKey(QWidget* w, int key, Qt::KeyboardModifiers mods)
{
    if (w == nullptr)
        return;
    // Carries no text, so a handler that reads text() rather than key() receives an empty string.
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(w, &release);
}

}  // namespace testing

}  // namespace ui
