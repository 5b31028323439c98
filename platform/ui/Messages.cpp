/*
 * Carries numbered messages and plain work from any thread to the thread of the Qt application
 * object. A target's handlers sit in a State behind a mutex; a posted message holds it weakly,
 * while a sent one holds it strongly and waits for the result.
 */
#include "platform/ui/Messages.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <map>
#include <mutex>

namespace ui {

// Without an application object every thread counts as the UI thread, so work runs in place.
bool IsUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

void RunOnUiThread(const std::function<void()>& work)
{
    // A blocking queued call to the caller's own thread would deadlock, hence the direct call.
    if (IsUiThread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&work] { work(); },
                              Qt::BlockingQueuedConnection);
}

struct MessageTarget::State {
    mutable std::mutex lock;
    std::map<unsigned, Handler> handlers;
    bool alive = true;

    // The handler of a number while the target lives (copied: it may replace itself).
    Handler Find(unsigned message) const
    {
        // The lock ends with this function, before the handler runs, so a handler may itself
        // register or post messages.
        std::lock_guard<std::mutex> guard(lock);
        if (!alive)
            return {};
        auto it = handlers.find(message);
        return it == handlers.end() ? Handler() : it->second;
    }
};

MessageTarget::MessageTarget() : state_(std::make_shared<State>()) {}

MessageTarget::~MessageTarget()
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->alive = false;
    state_->handlers.clear();
}

void MessageTarget::OnMessage(unsigned message, Handler handler)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->handlers[message] = std::move(handler);
}

bool MessageTarget::HasHandler(unsigned message) const { return static_cast<bool>(state_->Find(message)); }

bool MessageTarget::PostMessage(unsigned message, uintptr_t wParam, intptr_t lParam)
{
    if (!HasHandler(message))
        return false;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return false;
    // The queued call does not keep the state alive. It looks the handler up again on delivery, so
    // a replacement made meanwhile is the one that runs.
    std::weak_ptr<State> weak = state_;
    QMetaObject::invokeMethod(
        app,
        [weak, message, wParam, lParam] {
            if (auto state = weak.lock())
                if (Handler h = state->Find(message))
                    h(wParam, lParam);
        },
        Qt::QueuedConnection);
    return true;
}

long MessageTarget::SendMessage(unsigned message, uintptr_t wParam, intptr_t lParam)
{
    long result = 0;
    // Keeps the state alive even if the handler destroys the target.
    std::shared_ptr<State> state = state_;
    RunOnUiThread([&] {
        if (Handler h = state->Find(message))
            result = h(wParam, lParam);
    });
    return result;
}

}  // namespace ui
