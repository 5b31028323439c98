// Thread priorities (a refusal is never silent) and the cooperative suspension of a worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <sched.h>

#include "platform/base/Threads.h"

namespace {

using platform::ThreadPriority;

// Whatever the system grants, the answer and the log agree: false comes with a line naming the
// thread, true with none.
TEST(ThreadPriority, ARefusalIsLoggedAndReported) {
    for (ThreadPriority p : {ThreadPriority::AboveNormal, ThreadPriority::Highest,
                             ThreadPriority::TimeCritical, ThreadPriority::Normal}) {
        bool granted = false;
        std::string log;
        std::thread t([&] {
            ::testing::internal::CaptureStderr();
            granted = platform::SetCurrentThreadPriority(p, "essai");
            log = ::testing::internal::GetCapturedStderr();
        });
        t.join();
        if (granted)
            EXPECT_EQ(log, "") << int(p);
        else
            EXPECT_EQ(log.rfind("essai: priorité ", 0), 0u) << log;
    }
    // Back to normal is always allowed.
    std::thread t([] { EXPECT_TRUE(platform::SetCurrentThreadPriority(ThreadPriority::Normal, "essai")); });
    t.join();
}

// Waits, sleeping between polls, until `done` holds: at most thirty seconds, enough for a
// worker thread on a loaded machine; false if it never held.
template <class F>
bool Eventually(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class Worker {
public:
    explicit Worker(platform::SuspendGate& gate)
        : thread_([this, &gate] {
              while (gate.Checkpoint()) {
                  ++steps;
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              ended = true;
          }) {}
    ~Worker() { thread_.join(); }
    std::atomic<int> steps{0};
    std::atomic<bool> ended{false};

private:
    std::thread thread_;
};

TEST(SuspendGate, AWorkerStopsAtItsCheckpointAndGoesOnWhenResumed) {
    platform::SuspendGate gate;
    Worker worker(gate);
    gate.Suspend();
    ASSERT_TRUE(gate.WaitPaused(30000));
    const int stoppedAt = worker.steps;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(worker.steps, stoppedAt);
    gate.Resume();
    EXPECT_TRUE(Eventually([&] { return worker.steps > stoppedAt; }));
    EXPECT_FALSE(gate.WaitPaused(10));   // not suspended: nothing to wait for
    gate.Cancel();
}

TEST(SuspendGate, CancelEndsASuspendedWorker) {
    platform::SuspendGate gate;
    Worker worker(gate);
    gate.Suspend();
    ASSERT_TRUE(gate.WaitPaused(30000));
    gate.Cancel();
    EXPECT_TRUE(Eventually([&] { return worker.ended.load(); }));
    EXPECT_FALSE(gate.Checkpoint());
}

// A gate holds its worker from a suspension to a resume or a cancel; a cancel is for good, a
// suspension asked after it holds nothing.
TEST(SuspendGate, HoldsWhileSuspendedUntilResumedOrCancelled) {
    platform::SuspendGate gate;
    EXPECT_FALSE(gate.Holds());
    gate.Suspend();
    EXPECT_TRUE(gate.Holds());
    gate.Resume();
    EXPECT_FALSE(gate.Holds());
    gate.Suspend();
    gate.Cancel();
    EXPECT_FALSE(gate.Holds());
    gate.Suspend();
    EXPECT_FALSE(gate.Holds());
}

// The processors counted are those the thread may run on: restricted to one, two or all of its
// own, the count follows (a thread started by it inherits the set).
TEST(UsableProcessors, FollowTheAffinityNotTheMachine) {
    cpu_set_t own;
    CPU_ZERO(&own);
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    EXPECT_EQ(platform::UsableProcessors(), CPU_COUNT(&own));
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &own)) cpus.push_back(c);
    for (size_t n : {size_t(1), std::min<size_t>(2, cpus.size())}) {
        int seen = 0, inherited = 0;
        std::thread t([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (size_t k = 0; k < n; ++k) CPU_SET(cpus[k], &some);
            if (sched_setaffinity(0, sizeof some, &some) != 0) return;
            seen = platform::UsableProcessors();
            std::thread([&] { inherited = platform::UsableProcessors(); }).join();
        });
        t.join();
        EXPECT_EQ(seen, int(n));
        EXPECT_EQ(inherited, int(n));
    }
}

}  // namespace
