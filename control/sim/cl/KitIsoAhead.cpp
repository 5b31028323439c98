#include "control/sim/cl/KitIsoAhead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "control/sim/cl/KitInputFiles.h"

namespace control::sim {

namespace {

// Blocks in the ring. A full ring puts the worker to sleep until the reader has taken three
// quarters of it: woken once per three thousand lines and not once per line (each wake costs
// the reader a system call), with a thousand lines left to read while the worker is scheduled.
constexpr std::uint64_t kRing = 4096;
// A block's header and its first words.
constexpr std::size_t kPrefetchBytes = std::min<std::size_t>(sizeof(IsoAheadBlock), 256);

struct Ahead {
    // Written by the worker only: the blocks written so far.
    alignas(64) std::atomic<std::uint64_t> head{0};
    // Written by the reader only: the blocks taken or passed so far.
    alignas(64) std::atomic<std::uint64_t> tail{0};
    std::atomic<bool> sleeping{false};
    // Bumped at every block and at the worker's end: what a patient reader waits on.
    std::atomic<std::uint32_t> progress{0};
    std::atomic<bool> ended{false};
    bool patient = false;
    std::atomic<bool> stop{false};
    // The reader's cursor when it found the ring empty: a worker behind it skips to it.
    std::atomic<std::size_t> readerAt{0};
    alignas(64) std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    // Set before the worker starts and left alone until it is joined.
    const char* bytes = nullptr;
    std::size_t size = 0;
    std::size_t from = 0;
    std::shared_ptr<const IsoScanSnapshot> tables;
    IsoAheadScan scan = nullptr;
    std::unique_ptr<IsoAheadBlock[]> ring;
    // The reader's own.
    const InputFileData* data = nullptr;
    std::uint64_t generation = 0;
    std::uint64_t taken = 0;     // its copy of tail
    std::uint64_t seenHead = 0;  // head as last loaded
    std::int64_t served = 0;
    std::int64_t servedTotal = 0;
    bool running = false;
    bool enabled = true;
};

// Never destroyed: the worker may still be joined from another object's destructor at exit.
Ahead* const gState = new Ahead;
Ahead& State() { return *gState; }

// The reader's tail is published every kPublish blocks: the worker, which only needs to know
// that it has room, then reads a line the reader writes less often.
constexpr std::uint64_t kPublish = 16;

// A sleeping worker is woken once no more than a quarter of the ring is full.
constexpr bool Roomy(std::uint64_t head, std::uint64_t tail) { return head - tail <= kRing / 4; }

void Publish(Ahead& a) {
    a.tail.store(a.taken);
    // A sleeping worker has stopped writing head.
    if (a.sleeping.load() && Roomy(a.head.load(std::memory_order_acquire), a.taken)) {
        std::lock_guard lock(a.mutex);
        a.wake.notify_one();
    }
}

void Pass(Ahead& a) {
    if (++a.taken % kPublish == 0) Publish(a);
}

void Produce(Ahead& a) {
    const char* const bytes = a.bytes;
    const std::size_t size = a.size;
    std::size_t pos = a.from;
    std::uint64_t h = a.head.load(std::memory_order_relaxed);
    std::uint64_t t = a.tail.load(std::memory_order_acquire);
    char line[kIsoLineBytes + 1];
    while (pos < size && !a.stop.load(std::memory_order_relaxed)) {
        if (h - t >= kRing) {
            t = a.tail.load(std::memory_order_acquire);
            if (h - t >= kRing) {
                std::unique_lock lock(a.mutex);
                a.sleeping.store(true);
                a.wake.wait(lock, [&] { return a.stop.load() || Roomy(h, a.tail.load()); });
                a.sleeping.store(false, std::memory_order_relaxed);
                t = a.tail.load(std::memory_order_acquire);
                continue;
            }
        }
        // Lines the reader has passed already are not worth scanning.
        pos = std::max(pos, a.readerAt.load(std::memory_order_relaxed));
        if (pos >= size) break;
        // The line as the reader cuts it: up to its line end, at most kIsoLineBytes.
        const std::size_t left = size - pos;
        const std::size_t cap = std::min<std::size_t>(left, kIsoLineBytes);
        const void* nl = std::memchr(bytes + pos, '\n', cap);
        const std::size_t taken = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - (bytes + pos)) + 1 : cap;
        IsoAheadBlock& b = a.ring[h % kRing];
        b.start = pos;
        b.taken = static_cast<std::int32_t>(taken);
        b.ready = 0;
        b.plain = 0;
        b.wordCount = 0;
        b.functionCount = 0;
        // A line cut at the length cap is left to the reader.
        if (nl != nullptr || taken < static_cast<std::size_t>(kIsoLineBytes)) {
            std::memcpy(line, bytes + pos, taken);
            line[taken] = '\0';
            a.scan(*a.tables, line, static_cast<std::int32_t>(taken), b);
        }
        pos += taken;
        a.head.store(++h, std::memory_order_release);
        if (a.patient) {
            a.progress.fetch_add(1);
            a.progress.notify_one();
        }
    }
    a.ended.store(true);
    if (a.patient) {
        a.progress.fetch_add(1);
        a.progress.notify_one();
    }
}


}  // namespace

bool IsoAheadStart(const InputFileData& data, std::size_t offset, std::shared_ptr<const IsoScanSnapshot> tables,
                   std::uint64_t generation, IsoAheadScan scan) {
    IsoAheadStop();
    Ahead& a = State();
    if (!a.enabled || tables == nullptr || scan == nullptr || offset >= data.bytes.size()) return false;
    if (a.ring == nullptr) a.ring = std::make_unique<IsoAheadBlock[]>(kRing);
    a.head.store(0, std::memory_order_relaxed);
    a.tail.store(0, std::memory_order_relaxed);
    a.sleeping.store(false, std::memory_order_relaxed);
    a.stop.store(false, std::memory_order_relaxed);
    a.ended.store(false, std::memory_order_relaxed);
    a.progress.store(0, std::memory_order_relaxed);
    a.readerAt.store(offset, std::memory_order_relaxed);
    a.bytes = data.bytes.data();
    a.size = data.bytes.size();
    a.from = offset;
    a.tables = std::move(tables);
    a.scan = scan;
    a.taken = a.seenHead = 0;
    a.served = 0;
    try {
        a.thread = std::thread(&Produce, std::ref(a));
    } catch (const std::system_error&) {
        a.tables.reset();
        return false;
    }
    a.data = &data;
    a.generation = generation;
    a.running = true;
    return true;
}

IsoAheadStatus IsoAheadTake(const InputFileData& data, std::size_t offset, std::uint64_t generation,
                            const IsoAheadBlock*& block) {
    Ahead& a = State();
    block = nullptr;
    if (!a.running || a.data != &data) return IsoAheadStatus::kIdle;
    if (a.generation != generation) return IsoAheadStatus::kStale;
    for (;;) {
        if (a.taken == a.seenHead) {
            a.seenHead = a.head.load(std::memory_order_acquire);
            // A patient reader waits for the worker's next block or its end.
            if (a.patient) Publish(a);
            while (a.patient && a.taken == a.seenHead) {
                const std::uint32_t seen = a.progress.load();
                a.seenHead = a.head.load(std::memory_order_acquire);
                if (a.taken != a.seenHead || a.ended.load()) break;
                a.progress.wait(seen);
            }
            if (a.taken == a.seenHead) {
                // A worker that read to the end has nothing for a reader sent back by a COPY
                // (its last blocks were published before it ended).
                if (a.ended.load()) {
                    a.seenHead = a.head.load(std::memory_order_acquire);
                    if (a.taken == a.seenHead) return IsoAheadStatus::kStale;
                    continue;
                }
                a.readerAt.store(offset, std::memory_order_relaxed);
                return IsoAheadStatus::kMissed;
            }
        }
        const IsoAheadBlock& b = a.ring[a.taken % kRing];
        if (b.start < offset) {
            Pass(a);
            continue;
        }
        if (b.start > offset) return IsoAheadStatus::kStale;
        if (b.ready == 0) {
            Pass(a);
            return IsoAheadStatus::kMissed;
        }
        block = &b;
        // The next block was written on the worker's core: fetched now, its lines are here by
        // the time the reader has run this one.
        const auto* next = reinterpret_cast<const char*>(&a.ring[(a.taken + 1) % kRing]);
        [&]<std::size_t... k>(std::index_sequence<k...>) {
            (__builtin_prefetch(next + k * 64), ...);
        }(std::make_index_sequence<(kPrefetchBytes + 63) / 64>{});
        return IsoAheadStatus::kTaken;
    }
}

void IsoAheadDone() {
    Ahead& a = State();
    if (!a.running || a.taken == a.seenHead) return;
    ++a.served;
    ++a.servedTotal;
    Pass(a);
}

std::int64_t IsoAheadStop() {
    Ahead& a = State();
    if (!a.running) return 0;
    a.stop.store(true);
    {
        std::lock_guard lock(a.mutex);
        a.wake.notify_all();
    }
    // The worker looks at the stop flag before every line and while it sleeps.
    a.thread.join();
    a.running = false;
    a.data = nullptr;
    a.bytes = nullptr;
    a.tables.reset();
    return a.served;
}

void IsoAheadForget(const InputFileData& data) {
    if (State().data == &data) IsoAheadStop();
}

bool IsoAheadRunning(const InputFileData& data) { return State().running && State().data == &data; }

void IsoAheadSetEnabled(bool enabled) {
    if (!enabled) IsoAheadStop();
    State().enabled = enabled;
}

bool IsoAheadEnabled() { return State().enabled; }

void IsoAheadSetPatient(bool patient) {
    IsoAheadStop();
    State().patient = patient;
}

std::int64_t IsoAheadServedTotal() { return State().servedTotal; }

}  // namespace control::sim
