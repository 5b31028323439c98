/*
 * Keeps the storage of the per-role lists of element numbers: emptying, growing, copying and
 * releasing them. In each list the vector's size equals `capacity` and only the first `count`
 * entries carry data, so these functions change the vector and the counters together. A whole
 * index is copied list by list through CopyIndexList.
 */
#include "kernel/core/GeomIndex.h"

#include <new>

#include "kernel/core/KernelError.h"

namespace kernel {

void InitGeomIndex(GeomIndex* index) {
    if (!index) return;
    for (GeomIndexList& list : index->lists) {
        list.count = 0;
        list.capacity = 0;
        list.numbers.clear();
    }
}

void FreeGeomIndex(GeomIndex* index) {
    if (!index) return;
    for (GeomIndexList& list : index->lists) {
        list.count = 0;
        list.capacity = 0;
        std::vector<int32_t>().swap(list.numbers);
    }
}

int GrowIndexList(GeomIndexList* list, int wanted) {
    if (!list) return SetKernelError(kKernelErrArgs);
    // Held in 64 bits so that doubling cannot overflow before the limit check: 1,500,000,000
    // becomes 3,000,000,000 and is refused, while 1000 becomes 2000.
    int64_t size;
    if (list->capacity <= 0)
        size = wanted > 0 ? wanted : 1000;
    else
        size = int64_t(list->capacity) * 2;
    if (size > INT32_MAX) return SetKernelError(kKernelErrMemory);
    try {
        list->numbers.resize(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    list->capacity = static_cast<int32_t>(size);
    return 0;
}

int CopyIndexList(GeomIndexList* destination, const GeomIndexList* source) {
    if (!destination || !source) return SetKernelError(kKernelErrArgs);
    try {
        destination->numbers = source->numbers;
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    destination->count = source->count;
    destination->capacity = source->capacity;
    return 0;
}

int CopyGeomIndex(GeomIndex* destination, const GeomIndex* source) {
    if (!destination || !source) return SetKernelError(kKernelErrArgs);
    if (destination == source) return 0;
    for (int r = 0; r < kGeomRoleCount; ++r) {
        int rc = CopyIndexList(&destination->lists[r], &source->lists[r]);
        if (rc < 0) {
            // Lists copied before the failure are dropped too, so the destination ends empty
            // rather than half filled.
            FreeGeomIndex(destination);
            return rc;
        }
    }
    return 0;
}

}  // namespace kernel
