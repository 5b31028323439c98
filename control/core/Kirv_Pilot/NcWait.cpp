#include "control/core/Kirv_Pilot/NcWait.h"

#include <atomic>
#include <thread>

#include "control/core/Kirv_Pilot/NcCodes.h"

namespace control::pilot {

namespace {
using Steady = std::chrono::steady_clock;
double Since(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }
// 0 no run listens, 1 armed, 2 armed and asked.
std::atomic<int> g_stop{0};
}  // namespace

void ArmStopRequests(bool armed) { g_stop = armed ? 1 : 0; }
void RequestStop()
{
    int armed = 1;
    g_stop.compare_exchange_strong(armed, 2);
}
void ClearStopRequest()
{
    int asked = 2;
    g_stop.compare_exchange_strong(asked, 1);
}
bool StopRequested() { return g_stop == 2; }

ExecTimings& Timings() {
    static ExecTimings t;
    return t;
}

int PollUntilDone(const std::function<int()>& poll, bool alsoPositioning) {
    const auto start = Steady::now();
    for (;;) {
        // Looked at before each poll, the first too: a step asked after the stop (the next move
        // of a change, the way down to the sensor) never starts.
        if (StopRequested()) return kStopAsked;
        const int rc = poll();
        if (rc != kCallAgain && !(alsoPositioning && rc == kPositioningNotFinished)) return rc;
        if (Since(start) > Timings().restWaitLimit) return kErrMoveTooLong;
        std::this_thread::sleep_for(std::chrono::duration<double>(Timings().pollSleep));
    }
}

bool RestDeadline::Expired() {
    if (!running_) {
        running_ = true;
        start_ = Steady::now();
        return false;
    }
    if (Since(start_) <= Timings().restWaitLimit) return false;
    running_ = false;
    return true;
}

}  // namespace control::pilot
