#pragma once
// Numbered messages of a window, posted or sent from any thread and handled on the UI thread,
// and work handed to the UI thread by a worker that waits for it (its message boxes and
// dialogs belong to the UI thread, which keeps them painted).
//
//     ui::MessageTarget view;
//     view.OnMessage(0x1403, [](uintptr_t, intptr_t) { return 0; });
//     view.PostMessage(0x1403);            // any thread; runs later on the UI thread
//     long r = view.SendMessage(0x1405);   // any thread; runs now, the caller waits for r
//
// A message posted to a target that is destroyed before it is handled is dropped.
#include <cstdint>
#include <functional>
#include <memory>

namespace ui {

// Runs `work` on the UI thread and returns when it ended (at once when called there or when
// there is no application object).
void RunOnUiThread(const std::function<void()>& work);
bool IsUiThread();

class MessageTarget {
public:
    using Handler = std::function<long(uintptr_t wParam, intptr_t lParam)>;
    MessageTarget();
    ~MessageTarget();
    MessageTarget(const MessageTarget&) = delete;
    MessageTarget& operator=(const MessageTarget&) = delete;

    // UI thread. A later handler for the same number replaces the earlier one.
    void OnMessage(unsigned message, Handler handler);
    bool HasHandler(unsigned message) const;
    // Queues the message; false (nothing queued) when no handler takes that number.
    bool PostMessage(unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0);
    // Runs the handler on the UI thread and returns its result; 0 when no handler takes the
    // number. A worker must not hold anything the UI thread waits for.
    long SendMessage(unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace ui
