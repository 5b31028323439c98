#pragma once
// Sharing the independent parts of an offset among a few worker threads.
//
// Large regions are offset island by island in several stages where each island touches only
// its own data. Those stages are split into ranges of islands that the calling thread and a few
// long-lived workers take in turn; whoever runs a range, the result is the same, so the output
// never depends on the scheduling. The workers sleep between jobs and never call back into the
// application (message pump, profile reader): only the calling thread does.
#include <functional>

// Calls body(begin, end) on disjoint ranges covering [0, count), on the calling thread and the
// workers, and returns once every range is done; an exception thrown by a range is rethrown
// here. Runs everything on the calling thread when count is below minCount, when no worker
// could be started, from inside a range, or while another thread's job is running.
void ContourParallelFor(int count, int minCount, const std::function<void(int, int)>& body);
