#pragma once
// The kit keeps its state in globals and is called from the program's user-interface, loader,
// machining and display threads. Every entry the program uses takes this one recursive lock,
// so those threads take turns and an entry may call another.
#include <mutex>

namespace control::sim {

std::recursive_mutex& KitMutex();

using KitLock = std::lock_guard<std::recursive_mutex>;

}  // namespace control::sim
