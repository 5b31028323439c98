#include "editor/geometry/ContourParallel.h"

#include "platform/base/Threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

// A job is cut into ranges, a block of them for each thread. Each thread runs the ranges of its
// own block first and then helps with what is left of the others', from their ends: stages over
// the same islands then mostly give each thread the islands it handled before, whose data is
// still in its cache. A range is claimed by raising its tag to the job's number, so each runs
// once and a thread that wakes late can never take a range of a later job. Workers are woken
// once per job; the caller sleeps only when the last ranges run elsewhere, and is woken by
// whoever finishes the last one.
class WorkerPool {
public:
    // Threads watch for the next job only when each can have a processor of its own: with
    // fewer processors than threads, a watching thread takes turns from the one with the work.
    //
    // Starting a thread is a system call that takes long on some hosts: a launcher starts the
    // workers while the caller goes on with its jobs alone, and jobs are shared once all of
    // them run. The first offset of a process thus pays for one thread start, not for all.
    WorkerPool(int workers, bool watch) : watch_(watch)
    {
        try {
            launcher_ = std::thread([this, workers] {
                try {
                    for (int i = 0; i < workers; ++i)
                        threads_.emplace_back([this, i] { Work(i + 1); });
                } catch (const std::exception&) {
                    // The workers started so far share the jobs.
                }
                started_.store(true, std::memory_order_release);
            });
        } catch (const std::exception&) {
            // Without threads everything runs on the caller.
        }
    }

    ~WorkerPool()
    {
        if (launcher_.joinable())
            launcher_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    // False until the launcher has started the workers.
    bool HasWorkers() const
    {
        return started_.load(std::memory_order_acquire) && !threads_.empty();
    }

    // Rethrows on the calling thread the first exception a range threw, once all are done.
    void Run(int count, const std::function<void(int, int)>& body)
    {
        const int threads = static_cast<int>(threads_.size()) + 1;
        Job job{&body, count, std::min(count, threads * kRangesPerThread), threads, ++jobs_};
        uint32_t generation;
        bool sleepers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            generation = ++generation_;  // wraps; a tag only has to differ from the last ones
            job_ = job;
            done_.store(0, std::memory_order_relaxed);
            published_.store(generation, std::memory_order_release);
            sleepers = sleeping_ > 0;
        }
        // Workers still watching for the next job see it without a wake-up call.
        if (sleepers)
            wake_.notify_all();
        // Reading the thread's processor time is a system call that can cost microseconds, as
        // much as a small job saves by being shared: one job in kCrowdSampling looks at it.
        const bool sample = job.number % kCrowdSampling == 0;
        const auto start = std::chrono::steady_clock::now();
        const auto startCpu = sample ? ThreadCpuTime() : std::chrono::nanoseconds(0);
        RunRanges(job, 0);
        const auto ownDone = std::chrono::steady_clock::now();
        if (sample && Crowded(ownDone - start, ThreadCpuTime() - startCpu))
            StopWatching(ownDone);
        // The last ranges usually end soon after the caller's: watch for them a little before
        // going to sleep.
        if (!SpinUntil([&] { return done_.load(std::memory_order_acquire) == job.ranges; })) {
            std::unique_lock<std::mutex> lock(mutex_);
            finished_.wait(lock, [&] {
                return done_.load(std::memory_order_acquire) == job.ranges;
            });
        }
        if (std::chrono::steady_clock::now() - ownDone >= kStall)
            GoAlone();
        else
            backoff_ = kFirstBackoff;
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

    // True while jobs are to run on the caller alone (see GoAlone). Called with the pool
    // acquired.
    bool Backing() const { return std::chrono::steady_clock::now() < aloneUntil_; }

private:
    struct Job {
        const std::function<void(int, int)>* body = nullptr;
        int count = 0;
        int ranges = 0;
        int threads = 1;
        uint64_t number = 0;  // counts jobs from 1; never wraps in practice
    };

    // The ranges of thread self's block are [BlockBegin(self), BlockBegin(self + 1)).
    static int BlockBegin(const Job& job, int self) { return job.ranges * self / job.threads; }

    // Runs the ranges of the job that thread self can claim: its own block, then the others'.
    void RunRanges(const Job& job, int self)
    {
        for (int r = BlockBegin(job, self); r < BlockBegin(job, self + 1); ++r)
            TryRange(job, r);
        for (int k = 1; k < job.threads; ++k) {
            const int other = (self + k) % job.threads;
            for (int r = BlockBegin(job, other + 1) - 1; r >= BlockBegin(job, other); --r)
                TryRange(job, r);
        }
    }

    // Runs range r unless another thread claimed it for this job, or the job is over (a later
    // job has raised the tag, or this one has claimed every range).
    void TryRange(const Job& job, int r)
    {
        std::atomic<uint64_t>& tag = tags_[static_cast<size_t>(r)];
        uint64_t seen = tag.load(std::memory_order_acquire);
        do {
            if (seen >= job.number)
                return;
        } while (!tag.compare_exchange_weak(seen, job.number, std::memory_order_acq_rel));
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

    void Work(int self)
    {
        uint32_t seen = 0;
        for (;;) {
            Job job;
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
                seen = generation_;
                job = job_;
            }
            RunRanges(job, self);
        }
    }

    // A host with more threads to run than cores shows in two ways. The caller running its
    // own ranges has the processor all along unless the host is crowded: when it had it for
    // less than half the time, watching workers only take turns from it, and nobody watches for
    // a while. And a range takes a small part of a job, so once the caller has run out of ranges
    // the others end within about as long: a much longer wait means a worker was put aside
    // holding one, and sharing would keep stalling on such workers. The jobs then run on the
    // caller alone for a while, longer each time the stall recurs; a job shared without a
    // stall ends the lengthening.
    static bool Crowded(std::chrono::steady_clock::duration wall, std::chrono::nanoseconds cpu)
    {
        return wall >= kShareSample && cpu * 2 < wall;
    }

    // Called with the pool acquired.
    void GoAlone()
    {
        aloneUntil_ = std::chrono::steady_clock::now() + backoff_;
        backoff_ = std::min(backoff_ * 2, kLongestBackoff);
    }

    static constexpr std::chrono::microseconds kShareSample{100};
    static constexpr uint64_t kCrowdSampling = 4;
    static constexpr std::chrono::microseconds kStall{1500};
    static constexpr std::chrono::milliseconds kFirstBackoff{100};
    static constexpr std::chrono::milliseconds kLongestBackoff{3200};

    // Processor time of the calling thread.
    static std::chrono::nanoseconds ThreadCpuTime()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }

    // Polls ready for a bounded time, pausing between polls; true once it holds. Watching
    // only pays on a host with idle cores: on a busy one the watching threads take turns away
    // from those with work. A thread that finds itself put aside while watching for as long as
    // the host hands its cores out (a gap of a millisecond between two looks at the clock;
    // shorter gaps come and go on a quiet host too) tells all threads to stop watching for a
    // while.
    template <class Ready>
    bool SpinUntil(Ready ready) const
    {
        if (!watch_)
            return ready();
        using Clock = std::chrono::steady_clock;
        auto last = Clock::now();
        if (last.time_since_epoch().count() < QuietUntil().load(std::memory_order_relaxed))
            return ready();
        const auto limit = last + kSpin;
        for (int round = 0;; ++round) {
            if (ready())
                return true;
            if ((round & 63) == 63) {
                const auto now = Clock::now();
                if (now - last > kPutAside) {
                    StopWatching(now);
                    return ready();
                }
                if (now >= limit)
                    return false;
                last = now;
            }
            Pause();
        }
    }

    // Until when (steady clock ticks) no thread watches.
    static std::atomic<int64_t>& QuietUntil()
    {
        static std::atomic<int64_t> until{0};
        return until;
    }

    static void StopWatching(std::chrono::steady_clock::time_point now)
    {
        QuietUntil().store((now + kQuiet).time_since_epoch().count(), std::memory_order_relaxed);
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
    static constexpr std::chrono::microseconds kPutAside{1000};
    static constexpr std::chrono::milliseconds kQuiet{50};

    const bool watch_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::vector<std::thread> threads_;  // filled by the launcher, read once started_ is set
    std::thread launcher_;
    std::atomic<bool> started_{false};
    Job job_;                           // guarded by mutex_
    uint32_t generation_ = 0;           // guarded by mutex_
    static constexpr int kRangesPerThread = 4;
    std::atomic<uint64_t> tags_[kMaxContourThreads * kRangesPerThread] = {};  // see TryRange
    uint64_t jobs_ = 0;                 // jobs run so far; guarded by the slot's lock
    std::atomic<int> done_{0};          // ranges finished in the current job
    std::atomic<uint32_t> published_{0};  // generation_, readable without the lock
    // Guarded by the slot's lock: see GoAlone.
    std::chrono::steady_clock::time_point aloneUntil_{};
    std::chrono::milliseconds backoff_{kFirstBackoff};
    int sleeping_ = 0;                  // workers waiting on wake_; guarded by mutex_
    std::exception_ptr error_;          // guarded by mutex_
    bool stop_ = false;                 // guarded by mutex_
};

// The pool of the current thread count; one job at a time: a second thread asking while a job
// runs, or while the pool is being resized, is told to work alone.
struct PoolSlot {
    std::mutex busy;
    std::unique_ptr<WorkerPool> pool;  // guarded by busy
    int threads = 1;                   // guarded by busy
};

PoolSlot& Slot()
{
    static PoolSlot slot;
    return slot;
}

std::atomic<int>& Setting()
{
    static std::atomic<int> threads{0};
    return threads;
}

}  // namespace

int UsableProcessors() { return platform::UsableProcessors(); }

void SetContourThreads(int threads) { Setting().store(threads, std::memory_order_relaxed); }

namespace {

// The processors usable by the process, asked of the system at most once a second: the question
// is a system call, and the count is needed for every job.
int RecentUsableProcessors()
{
    using Clock = std::chrono::steady_clock;
    static std::atomic<int> count{0};
    static std::atomic<int64_t> askedAt{0};
    const int64_t now = Clock::now().time_since_epoch().count();
    const int64_t period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();
    int known = count.load(std::memory_order_relaxed);
    if (known == 0 || now - askedAt.load(std::memory_order_relaxed) >= period) {
        known = UsableProcessors();
        count.store(known, std::memory_order_relaxed);
        askedAt.store(now, std::memory_order_relaxed);
    }
    return known;
}

}  // namespace

int ContourThreads()
{
    const int wanted = Setting().load(std::memory_order_relaxed);
    // By default a few threads help on the island stages; more would mostly wait on the parts
    // that stay serial.
    const int threads =
        wanted > 0 ? wanted : std::min(RecentUsableProcessors(), kDefaultContourThreads);
    return std::clamp(threads, 1, kMaxContourThreads);
}

void ContourParallelFor(int count, int minCount, const std::function<void(int, int)>& body)
{
    if (count <= 0)
        return;
    if (count < minCount || WorkerPool::InJob()) {
        body(0, count);
        return;
    }
    PoolSlot& slot = Slot();
    std::unique_lock<std::mutex> lock(slot.busy, std::try_to_lock);
    if (!lock.owns_lock()) {
        body(0, count);
        return;
    }
    const int threads = ContourThreads();
    if (threads != slot.threads || (threads > 1 && !slot.pool)) {
        slot.pool.reset();  // joins the workers of the former count
        slot.threads = threads;
        if (threads > 1)
            slot.pool =
                std::make_unique<WorkerPool>(threads - 1, threads <= RecentUsableProcessors());
    }
    WorkerPool* pool = slot.pool.get();
    if (!pool || !pool->HasWorkers() || pool->Backing()) {
        body(0, count);
        return;
    }
    pool->Run(count, body);
}
