#pragma once
// Every allocation of the kit's stores and tables goes through here, so that a refused
// allocation can be provoked (tests) and every caller handles it the same way: the operation
// is refused, its state stays as it was, and the caller gets the failure back.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <functional>

#include "control/sim/cl/KitPrefault.h"

namespace control::sim {

// Consulted before each allocation with the number of bytes asked for; true refuses it.
// Empty (the default) refuses nothing.
using KitAllocGuardFn = std::function<bool(std::size_t bytes)>;
void KitSetAllocGuard(KitAllocGuardFn guard);
bool KitAllocRefused(std::size_t bytes);

// realloc through the guard: null when refused or when the system has no room (the old block is
// then untouched). KitFree takes null.
void* KitRealloc(void* block, std::size_t bytes);
// realloc without the guard, for a caller that consulted it already.
void* KitReallocUnguarded(void* block, std::size_t bytes);
void KitFree(void* block);
// A heap copy of text (length + 1 bytes), null when refused.
char* KitStrDup(const char* text);

// Sizes at which a growing array's block is mapped rather than carved from the heap.
constexpr std::int64_t kKitLargeBlock = std::int64_t(1) << 20;
constexpr std::int64_t kKitMappedBlock = std::int64_t(64) << 20;

// A growable array of plain records in one heap block, grown by a fixed step whenever the
// count reaches the capacity, as the kit's tables are. The capacity (and the size the guard is
// asked about) follows the steps; the block underneath grows by half its size at least, so that
// filling a large array copies it a logarithmic number of times instead of once per step.
template <class T>
struct KitArray {
    T* data = nullptr;
    std::int32_t count = 0;
    std::int32_t capacity = 0;
    std::int64_t allocated = 0;  // records the block holds

    // Room for one more record; false (and nothing changed) when the block cannot grow.
    bool Reserve(std::int32_t step) {
        if (count < capacity) return true;
        const std::int64_t wanted = std::int64_t(capacity) + step;
        if (wanted > INT32_MAX) return false;
        if (data == nullptr || wanted > allocated) {
            if (KitAllocRefused(static_cast<std::size_t>(wanted) * sizeof(T))) return false;
            const std::int64_t ahead = data == nullptr ? wanted : std::min<std::int64_t>(INT32_MAX, allocated + allocated / 2);
            std::int64_t room = std::max(wanted, ahead);
            // A block growing past a megabyte is taken at once at a size the system maps on
            // demand: its later growth then moves pages instead of copying them, and the pages
            // never written cost no memory.
            if (room * std::int64_t(sizeof(T)) >= kKitLargeBlock && room * std::int64_t(sizeof(T)) < kKitMappedBlock)
                room = std::min<std::int64_t>(INT32_MAX, kKitMappedBlock / std::int64_t(sizeof(T)));
            // The populater must not be inside a block that realloc moves or gives back.
            if (Large()) KitPrefaultForget(data);
            void* grown = KitReallocUnguarded(data, static_cast<std::size_t>(room) * sizeof(T));
            if (grown == nullptr && room > wanted) {
                room = wanted;
                grown = KitReallocUnguarded(data, static_cast<std::size_t>(room) * sizeof(T));
            }
            if (grown == nullptr) return false;
            data = static_cast<T*>(grown);
            allocated = room;
        } else if (KitAllocRefused(static_cast<std::size_t>(wanted) * sizeof(T))) {
            return false;
        }
        capacity = static_cast<std::int32_t>(wanted);
        // The records written next land on pages brought in by then, away from this thread.
        if (Large())
            KitPrefaultAhead(data, static_cast<std::size_t>(allocated) * sizeof(T), static_cast<std::size_t>(count) * sizeof(T));
        return true;
    }
    void Release() {
        // A store of a hundred megabytes takes milliseconds to unmap: done in the background.
        KitFreeLater(data, static_cast<std::size_t>(allocated) * sizeof(T));
        data = nullptr;
        count = capacity = 0;
        allocated = 0;
    }
    // A block big enough for its fresh pages to be brought in ahead of the writer.
    bool Large() const { return data != nullptr && allocated * std::int64_t(sizeof(T)) >= kKitLargeBlock; }
    T& operator[](std::int32_t i) { return data[i]; }
    const T& operator[](std::int32_t i) const { return data[i]; }
};

}  // namespace control::sim
