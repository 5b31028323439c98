#pragma once
// Worker threads of a machine-control program: their scheduling priority, and a cooperative
// suspension that a worker honours at points where it is safe to stop.
//
//     platform::SetCurrentThreadPriority(platform::ThreadPriority::Highest, "usinage");
//     while (gate.Checkpoint()) { ...one step... }        // the worker
//     gate.Suspend(); gate.WaitPaused(2000); ... gate.Resume();   // its owner
#include <condition_variable>
#include <mutex>

namespace platform {

enum class ThreadPriority { Normal, AboveNormal, Highest, TimeCritical };

// Sets the calling thread's priority. When the system refuses it (an unprivileged user may not
// raise a priority) the thread keeps the one it had, one line naming `who` goes to standard
// error, and the result is false.
bool SetCurrentThreadPriority(ThreadPriority priority, const char* who);

// The processors the calling thread may run on (its affinity: a restricted set such as taskset's
// or a container's share counts, not the machine's), at least 1. The default size of a pool of
// workers.
int UsableProcessors();

class SuspendGate {
public:
    // Owner: the worker stops at its next checkpoint, until Resume or Cancel.
    void Suspend();
    void Resume();
    // Owner: the worker's next checkpoint (or the one it waits in) answers false, for good.
    void Cancel();
    bool IsSuspended() const;
    bool IsCancelled() const;
    // Suspended and not cancelled (a cancel is for good): a worker's checkpoint waits here.
    bool Holds() const;
    // Owner: waits at most `milliseconds` for a suspended worker to stop at a checkpoint; true
    // when it is stopped there.
    bool WaitPaused(int milliseconds);

    // Worker: false once cancelled; while suspended, waits here (woken by Resume or Cancel).
    bool Checkpoint();

private:
    bool HoldsLocked() const { return suspended_ && !cancelled_; }
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool suspended_ = false;
    bool cancelled_ = false;
    bool paused_ = false;   // the worker waits in Checkpoint
};

}  // namespace platform
