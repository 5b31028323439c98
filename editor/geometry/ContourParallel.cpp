#include "editor/geometry/ContourParallel.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A job is cut into ranges handed out under the lock; they are coarse (a few per thread), so
// the lock is taken a few dozen times per job. A worker that wakes after every range is taken
// finds nothing left and sleeps again, so nobody ever waits for a worker that was not running.
class WorkerPool {
public:
    WorkerPool()
    {
        const unsigned cores = std::thread::hardware_concurrency();
        // A few workers help on the island stages; more would mostly wait on the lock and on
        // the parts that stay serial.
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
        const int ranges = std::min(count, threads * 4);
        std::unique_lock<std::mutex> lock(mutex_);
        body_ = &body;
        count_ = count;
        ranges_ = ranges;
        next_ = 0;
        done_ = 0;
        lock.unlock();
        wake_.notify_all();
        lock.lock();
        while (next_ < ranges_)
            RunOne(lock);
        finished_.wait(lock, [this] { return done_ == ranges_; });
        body_ = nullptr;
        std::exception_ptr error = std::move(error_);
        error_ = nullptr;
        lock.unlock();
        if (error)
            std::rethrow_exception(error);
    }

private:
    // Runs the next range with the lock released; the lock is held on entry and on return.
    void RunOne(std::unique_lock<std::mutex>& lock)
    {
        const int r = next_++;
        const std::function<void(int, int)>& body = *body_;
        const int begin = static_cast<int>(static_cast<long long>(count_) * r / ranges_);
        const int end = static_cast<int>(static_cast<long long>(count_) * (r + 1) / ranges_);
        lock.unlock();
        std::exception_ptr error;
        inJob() = true;
        try {
            body(begin, end);
        } catch (...) {
            error = std::current_exception();
        }
        inJob() = false;
        lock.lock();
        if (error && !error_)
            error_ = error;
        if (++done_ == ranges_)
            finished_.notify_one();
    }

    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || (body_ && next_ < ranges_); });
            if (stop_)
                return;
            while (body_ && next_ < ranges_)
                RunOne(lock);
        }
    }

public:
    static bool& inJob()
    {
        thread_local bool flag = false;
        return flag;
    }

private:
    std::mutex busy_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::vector<std::thread> threads_;
    const std::function<void(int, int)>* body_ = nullptr;
    int count_ = 0;
    int ranges_ = 0;
    int next_ = 0;
    int done_ = 0;
    std::exception_ptr error_;
    bool stop_ = false;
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
    if (count < minCount || WorkerPool::inJob()) {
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
