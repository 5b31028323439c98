#pragma once
// Progress of a long file operation of the core (ISO conversion, speed optimisation, listing),
// reported to the application's wait window from the worker thread. The callback receives a
// percentage 0..100; it is called when the value changes, never under a lock of the core.
#include <functional>

namespace control {

using WaitProgress = std::function<void(int percent)>;

}  // namespace control
