#include "control/sim/cl/KitIsoAhead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "control/sim/cl/KitInputFiles.h"

namespace control::sim {

namespace {

// Blocks in the ring. A full ring puts the worker to sleep until the reader has taken three
// quarters of it: woken once per three thousand lines and not once per line (each wake costs
// the reader a system call), with a thousand lines left to read while the worker is scheduled.
constexpr std::uint64_t kRing = detail::kAheadRing;
static_assert(sizeof(IsoAheadBlock) >= 320, "the reader fetches a block's first five lines");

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
    // The reader's own, apart from its side of the hand-over (detail::gAheadReader).
    std::int64_t servedTotal = 0;
    bool enabled = true;
};

// Never destroyed: the worker may still be joined from another object's destructor at exit.
Ahead* const gState = new Ahead;
Ahead& State() { return *gState; }

// The reader's tail is published every kPublish blocks: the worker, which only needs to know
// that it has room, then reads a line the reader writes less often.
constexpr std::uint64_t kPublish = detail::kAheadPublish;
detail::AheadReader& Reader() { return detail::gAheadReader; }

// A sleeping worker is woken once no more than a quarter of the ring is full.
constexpr bool Roomy(std::uint64_t head, std::uint64_t tail) { return head - tail <= kRing / 4; }

void Publish(Ahead& a) {
    const std::uint64_t taken = Reader().taken;
    a.tail.store(taken);
    // A sleeping worker has stopped writing head.
    if (a.sleeping.load() && Roomy(a.head.load(std::memory_order_acquire), taken)) {
        std::lock_guard lock(a.mutex);
        a.wake.notify_one();
    }
}

void Pass(Ahead& a) {
    if (++Reader().taken % kPublish == 0) Publish(a);
}

void Produce(Ahead& a) {
    const char* const bytes = a.bytes;
    const std::size_t size = a.size;
    std::size_t pos = a.from;
    std::uint64_t h = a.head.load(std::memory_order_relaxed);
    std::uint64_t t = a.tail.load(std::memory_order_acquire);
    char line[kIsoLineBytes + 3];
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
        // The line as the reader cuts it.
        const IsoLineCut cut = IsoCutLine(bytes, pos, size);
        const std::size_t taken = cut.taken;
        IsoAheadBlock& b = a.ring[h % kRing];
        b.start = pos;
        b.taken = static_cast<std::int32_t>(taken);
        b.ready = 0;
        b.plain = 0;
        b.comments = 0;
        b.wordCount = 0;
        b.functionCount = 0;
        // A line too long is left to the reader, which refuses it.
        if (!cut.tooLong) {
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
    detail::AheadReader& r = Reader();
    r.taken = r.seenHead = 0;
    r.served = 0;
    try {
        a.thread = std::thread(&Produce, std::ref(a));
    } catch (const std::system_error&) {
        a.tables.reset();
        return false;
    }
    r.ring = a.ring.get();
    r.generation = generation;
    r.data = &data;
    return true;
}

namespace detail {

AheadReader gAheadReader;

IsoAheadStatus TakeWaiting(const InputFileData& data, std::size_t offset, std::uint64_t generation,
                           const IsoAheadBlock*& block) {
    Ahead& a = State();
    AheadReader& r = gAheadReader;
    block = nullptr;
    if (r.data != &data) return IsoAheadStatus::kIdle;
    if (r.generation != generation) return IsoAheadStatus::kStale;
    for (;;) {
        if (r.taken == r.seenHead) {
            r.seenHead = a.head.load(std::memory_order_acquire);
            // A patient reader waits for the worker's next block or its end.
            if (a.patient) Publish(a);
            while (a.patient && r.taken == r.seenHead) {
                const std::uint32_t seen = a.progress.load();
                r.seenHead = a.head.load(std::memory_order_acquire);
                if (r.taken != r.seenHead || a.ended.load()) break;
                a.progress.wait(seen);
            }
            if (r.taken == r.seenHead) {
                // A worker that read to the end has nothing for a reader sent back by a COPY
                // (its last blocks were published before it ended).
                if (a.ended.load()) {
                    r.seenHead = a.head.load(std::memory_order_acquire);
                    if (r.taken == r.seenHead) return IsoAheadStatus::kStale;
                    continue;
                }
                a.readerAt.store(offset, std::memory_order_relaxed);
                return IsoAheadStatus::kMissed;
            }
        }
        const IsoAheadBlock& b = a.ring[r.taken % kRing];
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
        return IsoAheadStatus::kTaken;
    }
}

void PublishTaken() { Publish(State()); }

}  // namespace detail

std::int64_t IsoAheadStop() {
    Ahead& a = State();
    detail::AheadReader& r = Reader();
    if (r.data == nullptr) return 0;
    a.stop.store(true);
    {
        std::lock_guard lock(a.mutex);
        a.wake.notify_all();
    }
    // The worker looks at the stop flag before every line and while it sleeps.
    a.thread.join();
    r.data = nullptr;
    a.bytes = nullptr;
    a.tables.reset();
    a.servedTotal += r.served;
    return r.served;
}

void IsoAheadForget(const InputFileData& data) {
    if (Reader().data == &data) IsoAheadStop();
}

bool IsoAheadRunning(const InputFileData& data) { return Reader().data == &data; }

void IsoAheadSetEnabled(bool enabled) {
    if (!enabled) IsoAheadStop();
    State().enabled = enabled;
}

bool IsoAheadEnabled() { return State().enabled; }

void IsoAheadSetPatient(bool patient) {
    IsoAheadStop();
    State().patient = patient;
}

std::int64_t IsoAheadServedTotal() { return State().servedTotal + (Reader().data != nullptr ? Reader().served : 0); }

}  // namespace control::sim
