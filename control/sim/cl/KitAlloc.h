#pragma once
// Every allocation of the kit's stores and tables goes through here, so that a refused
// allocation can be provoked (tests) and every caller handles it the same way: the operation
// is refused, its state stays as it was, and the caller gets the failure back.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace control::sim {

// Consulted before each allocation with the number of bytes asked for; true refuses it.
// Empty (the default) refuses nothing.
using KitAllocGuardFn = std::function<bool(std::size_t bytes)>;
void KitSetAllocGuard(KitAllocGuardFn guard);
bool KitAllocRefused(std::size_t bytes);

// realloc through the guard: null when refused or when the system has no room (the old block is
// then untouched). KitFree takes null.
void* KitRealloc(void* block, std::size_t bytes);
void KitFree(void* block);
// A heap copy of text (length + 1 bytes), null when refused.
char* KitStrDup(const char* text);

// A growable array of plain records in one heap block, grown by a fixed step whenever the
// count reaches the capacity, as the kit's tables are.
template <class T>
struct KitArray {
    T* data = nullptr;
    std::int32_t count = 0;
    std::int32_t capacity = 0;

    // Room for one more record; false (and nothing changed) when the block cannot grow.
    bool Reserve(std::int32_t step) {
        if (count < capacity) return true;
        const std::int64_t wanted = std::int64_t(capacity) + step;
        if (wanted > INT32_MAX) return false;
        void* grown = KitRealloc(data, static_cast<std::size_t>(wanted) * sizeof(T));
        if (grown == nullptr) return false;
        data = static_cast<T*>(grown);
        capacity = static_cast<std::int32_t>(wanted);
        return true;
    }
    void Release() {
        KitFree(data);
        data = nullptr;
        count = capacity = 0;
    }
    T& operator[](std::int32_t i) { return data[i]; }
    const T& operator[](std::int32_t i) const { return data[i]; }
};

}  // namespace control::sim
