#pragma once
// Time measured in the line-fault tests, and a bounded wait for what an emulator thread has
// still to read (it may lag behind what was written).
#include <chrono>
#include <functional>
#include <thread>

namespace kirvtest {

using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// True once `seen` holds, false after 5 s; polls every 10 ms.
inline bool Eventually(const std::function<bool()>& seen)
{
    const auto start = Clock::now();
    while (!seen()) {
        if (Since(start) > 5.0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace kirvtest
