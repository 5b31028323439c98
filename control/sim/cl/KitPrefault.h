#pragma once
// Fresh memory costs a page fault on its first write. A large array filled record by record
// would take each of those faults on the thread that fills it; instead one shared background
// thread asks the system to bring in the pages a short window ahead of where the array is
// written. It never reads or writes the memory itself, so it cannot race the writer; it only
// has to be kept away from a block that is about to be moved or given back.
#include <cstddef>
#include <string>

namespace control::sim {

// Bytes brought in ahead of the written end of a block, and per request to the system.
constexpr std::size_t kKitPrefaultWindow = std::size_t(8) << 20;
constexpr std::size_t kKitPrefaultChunk = std::size_t(1) << 20;

// The pages of block[from, from + kKitPrefaultWindow), kept within its `bytes`, are brought in
// in the background. Later calls for the same block move the window on. Does nothing where the
// system cannot populate memory.
void KitPrefaultAhead(void* block, std::size_t bytes, std::size_t from);
// Stops bringing in pages of the block and returns once no request on it is in flight (one chunk
// at most): called before the block is reallocated or freed.
void KitPrefaultForget(const void* block);
// Brings in the pages of block[0, bytes) on the calling thread; false where the system cannot.
bool KitPrefaultNow(void* block, std::size_t bytes);
// Gives a large text's memory back on the same background thread, so that the caller does not
// wait for the system to take its pages back; a small one is freed at once. `bytes` is left
// empty either way.
void KitDisposeLater(std::string&& bytes);
// The same for a block of `bytes` taken through the kit's allocator (it is no longer populated).
void KitFreeLater(void* block, std::size_t bytes);
// Waits until every requested page has been brought in and every text given back (tests).
void KitPrefaultDrain();

}  // namespace control::sim
