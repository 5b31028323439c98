#pragma once
// Waiting on the machine. Every wait of the controller library is bounded by one limit and
// sleeps between two polls, so that a controller that never comes to rest is reported (253)
// instead of holding NcApiLock for ever or spinning the processor.
#include <chrono>
#include <functional>

namespace control::pilot {

// Time limits of the waits (seconds; settings, so that tests can shorten them).
struct ExecTimings {
    double restWaitLimit = 300.0;   // one wait for the end of a move or of a stage
    double pollSleep = 0.002;       // between two polls of a blocking wait
    double ioSleepScale = 1.0;      // scales the tool changer's waits (1.5 s, 1 s, 0.5 s, 3 s)
};
ExecTimings& Timings();

// The operator's stop. It is asked from any thread without a lock: the thread that holds
// NcApiLock may be inside one of the waits below, and the stop must not wait for it. Every wait
// of the library gives up at its next poll with kStopAsked, so that its caller sends the stop to
// the controller at once; that caller clears the request before its own stop sequence (Z
// raised, spindle off), which must run to its end. A request counts only while a run has armed
// it: a late click can never make a later wait (a homing, a measurement) give up.
inline constexpr int kStopAsked = 698;
void ArmStopRequests(bool armed);
void RequestStop();
void ClearStopRequest();
bool StopRequested();

// Calls `poll` until it answers something else than 600 (and than 215 when `alsoPositioning`),
// sleeping Timings().pollSleep between two calls. 253 once Timings().restWaitLimit has passed
// without an answer; kStopAsked when a stop is asked meanwhile; the poll's own answer otherwise.
int PollUntilDone(const std::function<int()>& poll, bool alsoPositioning = true);

// The same bound for a step machine that returns between two polls (600 or 603) and is
// called again: Expired() starts the clock at its first call after a Clear() and tells when
// the limit has passed (clearing itself then, so that a retry gets a full bound again).
class RestDeadline {
public:
    bool Expired();
    void Clear() { running_ = false; }

private:
    bool running_ = false;
    std::chrono::steady_clock::time_point start_{};
};

}  // namespace control::pilot
