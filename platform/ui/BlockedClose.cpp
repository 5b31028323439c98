// The window manager's close box on a frame that a modal window blocks. The toolkit drops that
// close (a modal window is meant to keep its owner from acting), which is right for a dialog's
// owner but not for a program whose close must always be taken: such a frame gets the click as
// its own close, and decides there what ending it safely takes.
//
// On X11 the window manager asks a close by a WM_PROTOCOLS client message naming
// WM_DELETE_WINDOW, sent to the top-level window; it is read here before the toolkit drops it.
// Other platforms (off-screen, no window manager) have no such close, and nothing is installed.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "platform/ui/Frame.h"

namespace ui {
namespace {

constexpr const char* kTakesBlockedClose = "zephanTakesBlockedClose";

bool TransientChildOf(const QWindow* window, const QWindow* ancestor)
{
    for (const QWindow* p = window->transientParent(); p != nullptr; p = p->transientParent())
        if (p == ancestor)
            return true;
    return false;
}

// Whether a shown modal window keeps `window` from input, as the toolkit decides it: an
// application-modal window blocks every window but its own transient children, a window-modal
// one blocks the windows it stands on.
bool BlockedByModal(const QWindow* window)
{
    for (const QWindow* modal : QGuiApplication::topLevelWindows()) {
        if (modal == window || !modal->isVisible() || modal->modality() == Qt::NonModal)
            continue;
        if (modal->modality() == Qt::ApplicationModal ? !TransientChildOf(window, modal)
                                                      : TransientChildOf(modal, window))
            return true;
    }
    return false;
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

class BlockedCloseFilter : public QAbstractNativeEventFilter {
public:
    BlockedCloseFilter(xcb_atom_t protocols, xcb_atom_t deleteWindow)
        : protocols_(protocols), deleteWindow_(deleteWindow)
    {
    }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t" || message == nullptr)
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->format != 32 || client->type != protocols_ || client->data.data32[0] != deleteWindow_)
            return false;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->property(kTakesBlockedClose).toBool() || top->internalWinId() != WId(client->window))
                continue;
            QWindow* window = top->windowHandle();
            if (window == nullptr || !BlockedByModal(window))
                return false;   // the toolkit's own handling
            // The frame's own close, as a close of the program asks it, once this native event
            // has been read (dropped with the frame, should it go first).
            QMetaObject::invokeMethod(top, [top] { top->close(); }, Qt::QueuedConnection);
            return true;
        }
        return false;
    }

private:
    xcb_atom_t protocols_;
    xcb_atom_t deleteWindow_;
};

// Once per application, on X11 only.
void InstallBlockedCloseFilter()
{
    static QPointer<QCoreApplication> installedOn;
    static BlockedCloseFilter* filter = nullptr;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr || installedOn == app || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr)
        return;
    delete filter;
    filter = new BlockedCloseFilter(Atom(connection, "WM_PROTOCOLS"), Atom(connection, "WM_DELETE_WINDOW"));
    app->installNativeEventFilter(filter);
    installedOn = app;
}

}  // namespace

void FrameWnd::TakeCloseBoxWhenBlocked()
{
    QWidget* window = Widget();
    if (window == nullptr)
        return;
    window->setProperty(kTakesBlockedClose, true);
    InstallBlockedCloseFilter();
}

}  // namespace ui
