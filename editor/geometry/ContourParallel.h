#pragma once
// Sharing the independent parts of an offset among a few worker threads.
//
// Large regions are offset island by island in several stages where each island touches only
// its own data. Those stages are split into ranges of islands that the calling thread and a few
// long-lived workers take in turn; whoever runs a range, the result is the same, so the output
// never depends on the scheduling nor on how many threads share it. The workers sleep between
// jobs and never call back into the application (message pump, profile reader): only the
// calling thread does.
#include <functional>

// Threads that share a job, the calling thread included: 1 runs everything on the caller with no
// worker started. The editor sets it from its settings; 0 or less chooses a few, no more than
// the processors the process may run on (as the system last told them, asked again after a
// second).
inline constexpr int kDefaultContourThreads = 4;
inline constexpr int kMaxContourThreads = 16;
void SetContourThreads(int threads);
// The count the next job uses.
int ContourThreads();
// The processors the process may run on (its affinity), at least 1.
int UsableProcessors();

// Calls body(begin, end) on disjoint ranges covering [0, count), on the calling thread and the
// workers, and returns once every range is done; an exception thrown by a range is rethrown
// here. Runs everything on the calling thread when count is below minCount (the size under
// which handing ranges to other threads costs more than it saves), when a single thread is set,
// when no worker could be started, from inside a range, or while another thread's job runs.
void ContourParallelFor(int count, int minCount, const std::function<void(int, int)>& body);
