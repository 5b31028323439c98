#include "editor/geometry/ContourParallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A job is cut into ranges that the threads claim from one atomic word holding the job's
// number and the next range, so a thread that wakes late can never take a range of a later
// job. Workers are woken once per job; the caller sleeps only when the last ranges run
// elsewhere, and is woken by whoever finishes the last one.
class WorkerPool {
public:
    WorkerPool()
    {
        const unsigned cores = std::thread::hardware_concurrency();
        // A few workers help on the island stages; more would mostly wait on the parts that
        // stay serial.
        const unsigned workers = cores > 1 ? std::min(cores - 1, 3u) : 0u;
        try {
            for (unsigned i = 0; i < workers; ++i)
                threads_.emplace_back([this] { Work(); });
        } catch (const std::exception&) {
            // Without threads everything runs on the caller.
        }
    }

    ~WorkerPool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    bool HasWorkers() const { return !threads_.empty(); }

    // One job at a time: a second thread asking while a job runs is told to work alone.
    bool TryAcquire() { return busy_.try_lock(); }
    void Release() { busy_.unlock(); }

    // Rethrows on the calling thread the first exception a range threw, once all are done.
    void Run(int count, const std::function<void(int, int)>& body)
    {
        const int threads = static_cast<int>(threads_.size()) + 1;
        Job job{&body, count, std::min(count, threads * 4)};
        uint32_t generation;
        bool sleepers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            generation = ++generation_;  // wraps; a tag only has to differ from the last ones
            job_ = job;
            done_.store(0, std::memory_order_relaxed);
            claim_.store(static_cast<uint64_t>(generation) << 32, std::memory_order_release);
            published_.store(generation, std::memory_order_release);
            sleepers = sleeping_ > 0;
        }
        // Workers still watching for the next job see it without a wake-up call.
        if (sleepers)
            wake_.notify_all();
        RunRanges(job, generation);
        // The last ranges usually end soon after the caller's: watch for them a little before
        // going to sleep.
        if (!SpinUntil([&] { return done_.load(std::memory_order_acquire) == job.ranges; })) {
            std::unique_lock<std::mutex> lock(mutex_);
            finished_.wait(lock, [&] {
                return done_.load(std::memory_order_acquire) == job.ranges;
            });
        }
        std::exception_ptr error;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            error = std::move(error_);
            error_ = nullptr;
        }
        if (error)
            std::rethrow_exception(error);
    }

    static bool& InJob()
    {
        thread_local bool flag = false;
        return flag;
    }

private:
    struct Job {
        const std::function<void(int, int)>* body = nullptr;
        int count = 0;
        int ranges = 0;
    };

    // Claims and runs ranges of the job numbered generation until none is left.
    void RunRanges(const Job& job, uint32_t generation)
    {
        for (;;) {
            uint64_t word = claim_.load(std::memory_order_acquire);
            int r;
            do {
                if (static_cast<uint32_t>(word >> 32) != generation)
                    return;
                r = static_cast<int>(word & 0xFFFFFFFFu);
                if (r >= job.ranges)
                    return;
            } while (!claim_.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel));
            const int64_t count = job.count;
            const int begin = static_cast<int>(count * r / job.ranges);
            const int end = static_cast<int>(count * (r + 1) / job.ranges);
            InJob() = true;
            try {
                (*job.body)(begin, end);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!error_)
                    error_ = std::current_exception();
            }
            InJob() = false;
            if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == job.ranges) {
                // The caller may be asleep waiting for this last range.
                std::lock_guard<std::mutex> lock(mutex_);
                finished_.notify_one();
            }
        }
    }

    void Work()
    {
        uint32_t seen = 0;
        for (;;) {
            Job job;
            uint32_t generation;
            // An offset runs its parallel stages a few hundred microseconds apart: a worker
            // that has just finished watches for the next job for a while before it sleeps,
            // which saves the wake-up of every stage.
            SpinUntil([&] { return published_.load(std::memory_order_acquire) != seen; });
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ++sleeping_;
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                --sleeping_;
                if (stop_)
                    return;
                seen = generation = generation_;
                job = job_;
            }
            RunRanges(job, generation);
        }
    }

    // Polls ready for a bounded time, pausing between polls; true once it holds.
    template <class Ready>
    static bool SpinUntil(Ready ready)
    {
        const auto limit = std::chrono::steady_clock::now() + kSpin;
        for (int round = 0;; ++round) {
            if (ready())
                return true;
            if ((round & 63) == 63 && std::chrono::steady_clock::now() >= limit)
                return false;
            Pause();
        }
    }

    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }

    static constexpr std::chrono::microseconds kSpin{200};

    std::mutex busy_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::vector<std::thread> threads_;
    Job job_;                           // guarded by mutex_
    uint32_t generation_ = 0;           // guarded by mutex_
    std::atomic<uint64_t> claim_{0};    // generation << 32 | next range
    std::atomic<int> done_{0};          // ranges finished in the current job
    std::atomic<uint32_t> published_{0};  // generation_, readable without the lock
    int sleeping_ = 0;                  // workers waiting on wake_; guarded by mutex_
    std::exception_ptr error_;          // guarded by mutex_
    bool stop_ = false;                 // guarded by mutex_
};

WorkerPool& Pool()
{
    static WorkerPool pool;
    return pool;
}

}  // namespace

void ContourParallelFor(int count, int minCount, const std::function<void(int, int)>& body)
{
    if (count <= 0)
        return;
    if (count < minCount || WorkerPool::InJob()) {
        body(0, count);
        return;
    }
    WorkerPool& pool = Pool();
    if (!pool.HasWorkers() || !pool.TryAcquire()) {
        body(0, count);
        return;
    }
    struct Release {
        WorkerPool& pool;
        ~Release() { pool.Release(); }
    } release{pool};
    pool.Run(count, body);
}
