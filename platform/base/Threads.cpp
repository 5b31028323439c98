/*
 * Sets the calling thread's scheduling priority, counts the processors it may use, and lets an
 * owner pause or cancel a worker. The gate's flags are guarded by one mutex, and one condition
 * variable carries news both ways: Resume and Cancel wake the worker inside Checkpoint, and the
 * worker's arrival there wakes an owner inside WaitPaused.
 */
#include "platform/base/Threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace platform {

namespace {

const char* PriorityName(ThreadPriority p)
{
    switch (p) {
    case ThreadPriority::Normal: return "normale";
    case ThreadPriority::AboveNormal: return "au-dessus de la normale";
    case ThreadPriority::Highest: return "la plus haute";
    case ThreadPriority::TimeCritical: return "temps critique";
    }
    return "?";
}

int NiceOf(ThreadPriority p)
{
    switch (p) {
    case ThreadPriority::Normal: return 0;
    case ThreadPriority::AboveNormal: return -5;
    case ThreadPriority::Highest: return -10;
    case ThreadPriority::TimeCritical: return -15;
    }
    return 0;
}

}  // namespace

bool SetCurrentThreadPriority(ThreadPriority priority, const char* who)
{
    // setpriority needs the kernel's thread id, not the pthread handle. On Linux the nice value
    // belongs to the single thread, so the rest of the process keeps its own.
    const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    int error = 0;
    if (priority == ThreadPriority::TimeCritical) {
        // A real-time slice when the system grants one, else the highest time-sharing level.
        sched_param param{};
        // The lowest real-time level is enough to run ahead of all time-sharing threads.
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
            return true;
    } else {
        // Back to time sharing, in case the thread had a real-time slice.
        sched_param param{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    }
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceOf(priority)) != 0)
        error = errno;
    if (error == 0)
        return true;
    std::fprintf(stderr, "%s: priorité %s refusée (%s)\n", who != nullptr ? who : "thread",
                 PriorityName(priority), std::strerror(error));
    return false;
}

void SuspendGate::Suspend()
{
    std::lock_guard<std::mutex> guard(lock_);
    // No notification is needed: a running worker reads the flag at its next checkpoint.
    suspended_ = true;
}

void SuspendGate::Resume()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        suspended_ = false;
    }
    changed_.notify_all();
}

void SuspendGate::Cancel()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

bool SuspendGate::IsSuspended() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return suspended_;
}

bool SuspendGate::IsCancelled() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return cancelled_;
}

bool SuspendGate::Holds() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return HoldsLocked();
}

bool SuspendGate::WaitPaused(int milliseconds)
{
    std::unique_lock<std::mutex> guard(lock_);
    // The wait also ends when the gate no longer holds, so a Resume or Cancel from another thread
    // does not keep the caller for the full time.
    return changed_.wait_for(guard, std::chrono::milliseconds(milliseconds),
                             [this] { return paused_ || !HoldsLocked(); }) &&
           paused_;
}

bool SuspendGate::Checkpoint()
{
    std::unique_lock<std::mutex> guard(lock_);
    if (HoldsLocked()) {
        paused_ = true;
        changed_.notify_all();
        // The condition is tested again after each wake-up, so a Resume followed at once by a
        // Suspend can leave the worker waiting here.
        changed_.wait(guard, [this] { return !HoldsLocked(); });
        paused_ = false;
    }
    return !cancelled_;
}

int UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
    // Used when the affinity cannot be read; hardware_concurrency may itself answer 0.
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? static_cast<int>(machine) : 1;
}

}  // namespace platform
