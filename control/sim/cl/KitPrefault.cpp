#include "control/sim/cl/KitPrefault.h"

#include "control/sim/cl/KitAlloc.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace control::sim {

namespace {

// Populating writable pages without writing them: Linux 5.14 and later. An older system
// answers EINVAL, and the populater is then left alone for good.
constexpr int kPopulateWrite = 23;

std::atomic<bool> gUnavailable{false};
// Set once the populater is gone at exit: later calls do nothing.
std::atomic<bool> gGone{false};

std::uintptr_t PageSize() {
    static const std::uintptr_t page = [] {
        const long p = ::sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<std::uintptr_t>(p) : std::uintptr_t(4096);
    }();
    return page;
}

std::uintptr_t PageDown(std::uintptr_t address) { return address & ~(PageSize() - 1); }

// Memory handed over to be given back: a text, or a block of the kit's allocator.
struct Disposed {
    std::string text;
    void* block = nullptr;
    void Free() {
        KitFree(block);
        block = nullptr;
        std::string().swap(text);
    }
};

// One block being brought in: the next page to ask for and where its window ends.
struct Job {
    const void* block = nullptr;
    std::uintptr_t next = 0;
    std::uintptr_t end = 0;
};

class Populater {
public:
    // At exit: later calls do nothing, waiters are let go, the thread is joined and the memory
    // still waiting is given back.
    void Stop() {
        gGone = true;
        std::vector<Disposed> memory;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        idle_.notify_all();
        if (thread_.joinable()) thread_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            memory.swap(disposed_);
        }
        for (Disposed& d : memory) d.Free();
    }

    void Ahead(const void* block, std::uintptr_t from, std::uintptr_t end) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stop_) return;
        Job* job = Find(block);
        const bool fresh = job == nullptr;
        if (fresh) {
            job = Free();
            if (job == nullptr) return;  // every slot busy: the block is written without help
            *job = Job{block, from, from};
        }
        job->next = std::max(job->next, from);
        job->end = std::max(job->end, end);
        if (job->next >= job->end) return;
        // The thread is woken once a whole chunk waits (or for a new block), not on every step.
        const bool worth = fresh || job->end - job->next >= kKitPrefaultChunk;
        if (!Started()) {
            gUnavailable = true;
            *job = Job{};
            return;
        }
        lock.unlock();
        if (worth) wake_.notify_one();
    }

    // false (and nothing taken) when there is no thread to give it to.
    bool Dispose(Disposed&& memory) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_ || !Started()) return false;
            try {
                disposed_.push_back(std::move(memory));
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
        wake_.notify_one();
        return true;
    }

    void Forget(const void* block) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (Job* job = Find(block)) *job = Job{};
        idle_.wait(lock, [&] { return inFlight_ != block; });
    }

    void Drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.notify_one();
        idle_.wait(lock, [&] { return stop_ || (inFlight_ == nullptr && Pending() == nullptr && disposed_.empty() && !freeing_); });
    }

private:
    // Called locked: the thread runs, started now if need be.
    bool Started() {
        if (thread_.joinable()) return true;
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (...) {
            // No thread to be had (no system resources, or no memory for its state).
            return false;
        }
        return true;
    }
    Job* Find(const void* block) {
        for (Job& job : jobs_)
            if (job.block == block) return &job;
        return nullptr;
    }
    // An unused slot, or one whose block is caught up and not in flight.
    Job* Free() {
        if (Job* job = Find(nullptr)) return job;
        for (Job& job : jobs_)
            if (job.next >= job.end && job.block != inFlight_) return &job;
        return nullptr;
    }
    Job* Pending() {
        for (Job& job : jobs_)
            if (job.block != nullptr && job.next < job.end) return &job;
        return nullptr;
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (stop_) return;
            Job* job = Pending();
            if (job == nullptr && !disposed_.empty()) {
                // Pages ahead of a writer come first; freeing waits for a quiet moment.
                std::vector<Disposed> memory = std::move(disposed_);
                disposed_.clear();
                freeing_ = true;
                lock.unlock();
                for (Disposed& d : memory) d.Free();
                memory.clear();
                lock.lock();
                freeing_ = false;
                continue;
            }
            if (job == nullptr) {
                idle_.notify_all();
                wake_.wait(lock);
                continue;
            }
            const void* block = job->block;
            const std::uintptr_t begin = job->next;
            const std::uintptr_t end = std::min(job->end, begin + kKitPrefaultChunk);
            // The block stays where it is while it is in flight: whoever moves or frees it waits.
            inFlight_ = block;
            lock.unlock();
            const bool done = KitPrefaultNow(reinterpret_cast<void*>(begin), end - begin);
            lock.lock();
            inFlight_ = nullptr;
            if (Job* again = Find(block)) again->next = done ? std::max(again->next, end) : again->end;
            if (!done)
                for (Job& other : jobs_) other = Job{};
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::array<Job, 8> jobs_{};
    std::vector<Disposed> disposed_;
    bool freeing_ = false;
    const void* inFlight_ = nullptr;
    bool stop_ = false;
    std::thread thread_;
};

Populater& ThePopulater() {
    // Never destroyed: threads still running kit code at exit (a display or tool-change
    // thread) may reach it after it is stopped, and then find it refusing work, not gone.
    static Populater* const populater = new Populater;
    static const struct Stopper {
        ~Stopper() { populater->Stop(); }
    } stopper;
    return *populater;
}

}  // namespace

bool KitPrefaultNow(void* block, std::size_t bytes) {
    if (bytes == 0) return true;
    if (gUnavailable) return false;
    const auto first = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t begin = PageDown(first);
    for (;;) {
        if (::madvise(reinterpret_cast<void*>(begin), first + bytes - begin, kPopulateWrite) == 0) return true;
        if (errno == EINTR) continue;
        // Not supported, or no room: the writer faults its pages in itself from now on.
        gUnavailable = true;
        return false;
    }
}

void KitPrefaultAhead(void* block, std::size_t bytes, std::size_t from) {
    if (block == nullptr || from >= bytes || gUnavailable || gGone) return;
    const auto base = reinterpret_cast<std::uintptr_t>(block);
    ThePopulater().Ahead(block, PageDown(base + from), base + std::min(bytes, from + kKitPrefaultWindow));
}

void KitPrefaultForget(const void* block) {
    if (block == nullptr || gGone) return;
    ThePopulater().Forget(block);
}

void KitDisposeLater(std::string&& bytes) {
    if (bytes.capacity() >= std::size_t(kKitLargeBlock) && !gGone) {
        Disposed memory;
        memory.text.swap(bytes);
        if (ThePopulater().Dispose(std::move(memory))) return;
        memory.Free();
    }
    std::string().swap(bytes);
}

void KitFreeLater(void* block, std::size_t bytes) {
    if (block == nullptr) return;
    if (bytes >= std::size_t(kKitLargeBlock) && !gGone) {
        KitPrefaultForget(block);
        if (ThePopulater().Dispose(Disposed{{}, block})) return;
    }
    KitFree(block);
}

void KitPrefaultDrain() {
    if (!gGone) ThePopulater().Drain();
}

}  // namespace control::sim
