/*
 * Handles waiting events from inside a long computation while holding back user input. A pump
 * raises a depth counter around processEvents, and one filter on the application object reads that
 * counter, so the filter lets everything through when no pump runs. Escape presses the filter sees
 * go into an atomic flag that stays set until TakeEscapePress reads and clears it in one step.
 * WaitCursor works apart from the pump.
 */
#include "platform/ui/EventPump.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

#include <atomic>

#include "platform/ui/ProgressWindow.h"

namespace ui {
namespace {

std::atomic<bool> g_escape{false};
int g_pumpDepth = 0;

bool IsUserInput(QEvent::Type t)
{
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
        return true;
    default:
        return false;
    }
}

// Active only while a pump runs: input reaches the open progress window alone.
class InputGate : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (g_pumpDepth == 0 || !IsUserInput(event->type()))
            return false;
        // Noted before the target is looked at, so an Escape that is swallowed just below still
        // counts.
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            g_escape = true;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr)
            return false;  // window-system objects pass; their widget gets the event next
        QWidget* progress = OpenProgressWidget();
        return progress == nullptr || widget->window() != progress;
    }
};

void InstallGate()
{
    static InputGate* gate = nullptr;
    if (gate == nullptr && QCoreApplication::instance() != nullptr) {
        gate = new InputGate;
        gate->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(gate);
    }
}

}  // namespace

void PumpPendingEvents()
{
    if (QCoreApplication::instance() == nullptr)
        return;
    InstallGate();
    // A counter rather than a flag: when a nested pump ends, the depth falls from 2 to 1 and the
    // outer pump stays gated. Leave lowers it on every way out, exceptions included.
    ++g_pumpDepth;
    struct Leave {
        ~Leave() { --g_pumpDepth; }
    } leave;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool TakeEscapePress()
{
    return g_escape.exchange(false);
}

void NoteEscapePress()
{
    g_escape = true;
}

WaitCursor::WaitCursor()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        shown_ = true;
    }
}

WaitCursor::~WaitCursor()
{
    if (shown_ && QCoreApplication::instance() != nullptr)
        QApplication::restoreOverrideCursor();
}

}  // namespace ui
