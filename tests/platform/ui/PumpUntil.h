#pragma once
// Waiting in a test for what another thread, a timer, a window or a second program brings
// about. The bound is generous because a loaded machine may run the other side late; a
// condition that holds returns at once, and each pass rests a little so that the wait does not
// take the processor from the very thing it waits for.
#include <chrono>
#include <thread>

#include "platform/ui/Testing.h"

namespace zephan_test_support {

// Sleeps between checks until `done` holds or `limit` passes; answers whether it held. A check
// that asks another program (a request over its socket) rests longer between passes.
template <class F>
bool WaitUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(30),
               std::chrono::milliseconds rest = std::chrono::milliseconds(5))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(rest);
    }
    return true;
}

// The same, running the UI thread's events between checks.
template <class F>
bool PumpUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    return WaitUntil(
        [&] {
            if (done())
                return true;
            ui::testing::ProcessEvents();
            return false;
        },
        limit);
}

}  // namespace zephan_test_support
