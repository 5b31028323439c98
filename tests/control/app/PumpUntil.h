#pragma once
// Waiting for something another thread, a timer or a device brings about. The bound is
// generous because a loaded machine may run the other side late; a condition that holds
// returns at once.
#include <chrono>
#include <thread>

#include "platform/ui/Testing.h"

namespace rastor::testing {

// Sleeps between checks until `done` holds or `seconds` pass; answers whether it held.
template <class F>
bool WaitUntil(F done, int seconds = 30)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The same, running the UI thread's events between checks.
template <class F>
bool PumpUntil(F done, int seconds = 30)
{
    return WaitUntil(
        [&] {
            if (done())
                return true;
            ui::testing::ProcessEvents();
            return false;
        },
        seconds);
}

}  // namespace rastor::testing
