/*
 * Wraps the C heap behind one process-wide guard, which KitRealloc, and through it KitStrDup,
 * consults before asking the system for memory.
 */
#include "control/sim/cl/KitAlloc.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace control::sim {

namespace {
KitAllocGuardFn gGuard;
}

void KitSetAllocGuard(KitAllocGuardFn guard) { gGuard = std::move(guard); }

bool KitAllocRefused(std::size_t bytes) { return gGuard && gGuard(bytes); }

void* KitRealloc(void* block, std::size_t bytes) {
    // A zero size returns null without reaching realloc, which might free the block, so the caller
    // still owns it.
    if (bytes == 0 || KitAllocRefused(bytes)) return nullptr;
    return std::realloc(block, bytes);
}

void* KitReallocUnguarded(void* block, std::size_t bytes) { return bytes == 0 ? nullptr : std::realloc(block, bytes); }

void KitFree(void* block) { std::free(block); }

char* KitStrDup(const char* text) {
    if (text == nullptr) return nullptr;
    const std::size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(KitRealloc(nullptr, n));
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}

}  // namespace control::sim
