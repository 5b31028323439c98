#include "control/core/BoardMotion.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "control/core/BoardCommand.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardRun.h"
#include "control/core/BoardState.h"
#include "control/core/NcErrors.h"

namespace control::board {

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
const char kLetters[] = "XYZ";

// The wait for rest after a hold: a poll every 200 ms, never given up for a stop request,
// bounded by the time the axes need to slow down from `stepsPerSecond` (RestAfterHoldSeconds).
int WaitUntilRested(double stepsPerSecond);

// The speed (steps per second) of the fastest axis of the last motion set going: what a stop
// of it (BoardStopMotion) slows down from.
std::atomic<double> g_speedInForce{0.0};

// Commands sent in order while none failed; the first failure is kept.
struct Sequence {
    int result = 0;
    double speed = 0;   // steps per second of the fastest axis set going, for the wait after a hold
    void Send(const std::string& c) {
        if (result == 0) result = BoardSend(c);
    }
    void Drive(bool on) {
        if (result == 0 && BoardState().brushless) result = BoardSwitchDriveOutput(!on);
    }
    // A motion the operator's stop ended is held, left to come to rest, and only then stopped:
    // a stop while the axes still decelerate can lose steps. Its references are kept unless
    // the axes did not come to rest, which is then the motion's failure, told as such (a
    // motion that never ends after its hold). A failed motion is stopped at once and the
    // references are no longer trusted.
    // The operator's pause holds it the same way and leaves it there, at rest and not killed,
    // for the move to be made again on the resume; a stop asked while the hold slows the axes
    // down wins over the pause. A hold the board does not obey is killed once the axes should
    // have come to rest (RestAfterHoldSeconds), never half a minute later.
    int Fail() {
        if (result == BoardErrStopAsked || result == BoardErrHoldAsked) {
            result = BoardEndMotionTheOperatorEnded(result, speed);
        } else if (result == BoardErrMoveTimeout) {
            BoardHoldThenKillAfterTimeout(speed);
        } else if (result) {
            BoardCommand("EC", nullptr);
            BoardCommand("K", nullptr);
            MarkHomingNeeded();
        }
        return result;
    }
};

struct UsedAxis {
    int axis;
    float value;
    bool positive;
};

// Collects the used axes (-1: not used); axis1 must be used.
bool UsedAxes(std::vector<UsedAxis>& out, std::initializer_list<UsedAxis> axes) {
    for (const UsedAxis& a : axes) {
        if (a.axis == -1) continue;
        if (a.axis < 0 || a.axis > 2) return false;
        out.push_back(a);
    }
    return !out.empty() && axes.begin()->axis != -1;
}

std::string Word(const char* prefix, int axis, const char* word) {
    return std::string(prefix) + kLetters[axis] + word;
}

// Whole seconds of a time allowance; a zero speed gives an infinite time, which is capped so
// that every wait stays bounded.
int Allowance(double seconds) {
    constexpr double kMaxSeconds = 3600.0;
    if (!(seconds < kMaxSeconds)) return static_cast<int>(kMaxSeconds);
    return seconds < 0 ? 0 : static_cast<int>(seconds);
}

double JogSpeed(int axis) { return std::strtod(BoardState().jogSpeedText[axis].c_str(), nullptr); }

int Move(bool absolute, std::initializer_list<UsedAxis> axes, bool atJogSpeed) {
    std::vector<UsedAxis> used;
    if (!UsedAxes(used, axes)) return NcErrUnknownAxis;
    Guard l(BoardLock());
    const BoardStateRecord& s = BoardState();
    Sequence q;
    q.Drive(true);
    for (const UsedAxis& u : used) q.Send(Word("S", u.axis, "MM0"));
    if (absolute)
        for (const UsedAxis& u : used) q.Send(Word("S", u.axis, "RP0"));
    const std::string startStop = std::to_string(BoardProfile().GetInt(kSectionParam, "VitStartStop", 400));
    for (const UsedAxis& u : used) {
        const std::string& speed = atJogSpeed ? s.jogSpeedText[u.axis] : startStop;
        q.Send(Word("S", u.axis, "LV") + speed);
        q.speed = std::max(q.speed, std::abs(std::strtod(speed.c_str(), nullptr)));
    }
    for (const UsedAxis& u : used) {
        const float spm = s.stepsPerMm[u.axis];
        float v = u.value;
        if (u.axis != 0) v = absolute ? s.travel[u.axis] / spm - v : -v;
        q.Send(Word("S", u.axis, absolute ? "AP" : "RP") + std::to_string(static_cast<long long>(v * spm)));
    }
    const int t = Allowance(std::max(s.travel[0] / JogSpeed(0), s.travel[2] / JogSpeed(2)) + 2.0);
    g_speedInForce = q.speed;
    for (const UsedAxis& u : used) q.Send(Word("B", u.axis, ""));
    if (q.result == 0) q.result = BoardWaitForRest(5 * t);
    q.Send("K");
    q.Drive(false);
    return q.Fail();
}

// Speeds of the rapid moves for all three axes.
void SendRapidSpeeds(Sequence& q) {
    for (int a = 0; a < 3; ++a) {
        const long long v = RapidStepsPerSecond(a);
        q.Send(Word("S", a, "LV") + std::to_string(v));
        q.speed = std::max(q.speed, std::abs(static_cast<double>(v)));
    }
    g_speedInForce = q.speed;
}
}  // namespace

int AxisState(int32_t status, int axis) { return (status >> (16 - 4 * axis)) & 0xF; }

namespace {
int WaitWhile(bool (*busy)(int32_t, int), int axis, int pollLimit) {
    BoardPollLimit limit(pollLimit, 200);
    int32_t status = kStatusBusyMask;
    while (busy(status, axis)) {
        BoardPollPause(200);
        if (BoardWaitGivesUp()) return BoardGivenUpFor();
        limit.Asking();
        const int r = BoardLibDynamicStatus(&status);
        if (limit.RanOut()) return BoardErrMoveTimeout;
        if (r) return r;
        for (int a = 0; a < 3; ++a)
            if (AxisState(status, a) == 2) return BoardErrMotionFault;
    }
    return 0;
}

bool AnyAxisBusy(int32_t status, int) { return (status & kStatusBusyMask) != 0; }

int WaitUntilRested(double stepsPerSecond) {
    // The axes slow down in the machine's own time: the limit is on the clock, whatever pace
    // the polls are given.
    BoardPollLimit limit{std::chrono::duration<double>(RestAfterHoldSeconds(stepsPerSecond))};
    for (;;) {
        BoardSleep(200);
        int32_t status = kStatusBusyMask;
        limit.Asking();
        if (const int r = BoardLibDynamicStatus(&status)) return r;
        for (int a = 0; a < 3; ++a)
            if (AxisState(status, a) == 2) return BoardErrMotionFault;
        if ((status & kStatusBusyMask) == 0) return 0;
        if (limit.RanOut()) return BoardErrMoveTimeout;
    }
}
}  // namespace

BoardPollLimit::BoardPollLimit(int pollLimit, int periodMs)
    : end_(Clock::now() + std::chrono::milliseconds(static_cast<long long>(std::max(pollLimit, 0) + 1) * periodMs)),
      asked_(Clock::now()) {}

BoardPollLimit::BoardPollLimit(std::chrono::duration<double> allowance)
    : end_(Clock::now() + std::chrono::duration_cast<Clock::duration>(allowance)), asked_(Clock::now()) {}

int BoardEndMotionTheOperatorEnded(int result, double stepsPerSecond) {
    Guard l(BoardLock());
    BoardCommand("EC", nullptr);
    const int restFailed = WaitUntilRested(stepsPerSecond);
    if (result == BoardErrHoldAsked) result = BoardGivenUpFor();
    if (result == BoardErrStopAsked || restFailed != 0) BoardCommand("K", nullptr);
    if (restFailed != 0) {
        MarkHomingNeeded();
        result = restFailed;
    }
    return result;
}

void BoardHoldThenKillAfterTimeout(double stepsPerSecond) {
    Guard l(BoardLock());
    BoardCommand("EC", nullptr);
    WaitUntilRested(stepsPerSecond);
    BoardCommand("K", nullptr);
    MarkHomingNeeded();
}

int BoardWaitForRest(int pollLimit) { return WaitWhile(AnyAxisBusy, 0, pollLimit); }

double RestAfterHoldSeconds(double stepsPerSecond) {
    // The board slows down at the acceleration it was given (steps per second squared); a
    // board a little slower than told is given half a second more.
    constexpr double kMarginSeconds = 0.5;
    const double acc = ProfileNumber(BoardProfile(), kSectionParam, "Accmax", "120000");
    double seconds = kMarginSeconds;
    if (acc > 0 && std::isfinite(stepsPerSecond)) seconds += std::abs(stepsPerSecond) / acc;
    // Bounded whatever the settings say: a tiny acceleration is no endless wait.
    return std::min(seconds, 60.0);
}

int BoardWaitForAxis(int axis, int pollLimit) {
    return WaitWhile([](int32_t st, int a) { return AxisState(st, a) != 0; }, axis, pollLimit);
}

long long RapidStepsPerSecond(int axis) {
    const double v = ProfileNumber(BoardProfile(), kSectionParam, axis == 2 ? "VmaxZ" : "Vmax", "3000");
    return static_cast<long long>(v * BoardState().stepsPerMm[axis] / 60.0);
}

int BoardMoveAbsolute(int axis1, float pos1, int axis2, float pos2, int axis3, float pos3, bool atJogSpeed) {
    return Move(true, {{axis1, pos1, false}, {axis2, pos2, false}, {axis3, pos3, false}}, atJogSpeed);
}

int BoardMoveRelative(int axis1, float dist1, int axis2, float dist2, int axis3, float dist3, bool atJogSpeed) {
    return Move(false, {{axis1, dist1, false}, {axis2, dist2, false}, {axis3, dist3, false}}, atJogSpeed);
}

int BoardStartJog(int axis1, bool positive1, int axis2, bool positive2, int axis3, bool positive3, bool rapid) {
    std::vector<UsedAxis> used;
    if (!UsedAxes(used, {{axis1, 0, positive1}, {axis2, 0, positive2}, {axis3, 0, positive3}}))
        return NcErrUnknownAxis;
    Guard l(BoardLock());
    const BoardStateRecord& s = BoardState();
    Sequence q;
    q.Drive(true);
    for (const UsedAxis& u : used) q.Send(Word("S", u.axis, "MM0"));
    for (const UsedAxis& u : used) q.Send(Word("S", u.axis, "RP0"));
    if (rapid) SendRapidSpeeds(q);
    else {
        for (const UsedAxis& u : used) {
            q.Send(Word("S", u.axis, "LV") + s.jogSpeedText[u.axis]);
            q.speed = std::max(q.speed, std::abs(std::strtod(s.jogSpeedText[u.axis].c_str(), nullptr)));
        }
        g_speedInForce = q.speed;
    }
    for (const UsedAxis& u : used) {
        // The Y and Z counters run against the machine axes.
        const bool towardsTravel = u.axis == 0 ? u.positive : !u.positive;
        q.Send(Word("S", u.axis, "AP") +
               (towardsTravel ? std::to_string(static_cast<long long>(s.travel[u.axis])) : std::string("0")));
    }
    for (const UsedAxis& u : used) q.Send(Word("B", u.axis, ""));
    return q.Fail();
}

int BoardRapidApproach(long long xSteps, long long ySteps, bool zOnly) {
    Guard l(BoardLock());
    const BoardStateRecord& s = BoardState();
    const double vmax = ProfileNumber(BoardProfile(), kSectionParam, "Vmax", "3000") / 60.0;
    Sequence q;
    q.Drive(true);
    for (int a = 0; a < 3; ++a) q.Send(Word("S", a, "MM0"));
    for (int a = 0; a < 3; ++a) q.Send(Word("S", a, "RP0"));
    SendRapidSpeeds(q);
    q.Send("SXAP" + std::to_string(xSteps));
    q.Send("SYAP" + std::to_string(ySteps));
    q.Send("SZAP0");
    q.Send("BZ");
    if (q.result == 0) q.result = BoardWaitForAxis(2, 5 * Allowance(s.travel[2] / s.stepsPerMm[2] / vmax + 2.0));
    q.Send("K");
    if (!zOnly) {
        q.Send("BX");
        q.Send("BY");
        const double longest = std::max(s.travel[0] / s.stepsPerMm[0], s.travel[1] / s.stepsPerMm[1]);
        if (q.result == 0) q.result = BoardWaitForRest(5 * Allowance(longest / vmax + 2.0));
        q.Send("K");
    }
    q.Drive(false);
    return q.Fail();
}

int BoardStopMotion() {
    Guard l(BoardLock());
    Sequence q;
    q.Send("EC");
    // What moves may not be one of ours (a homing search, a measurement): the axes are given
    // the time to slow down from the fastest the board runs.
    double speed = g_speedInForce;
    for (int a = 0; a < 3; ++a) speed = std::max(speed, static_cast<double>(RapidStepsPerSecond(a)));
    if (q.result == 0) q.result = WaitUntilRested(speed);
    q.Send("K");
    q.Drive(false);
    if (q.result) {
        // Whatever failed, the axes are told to stop once more.
        BoardCommand("K", nullptr);
        MarkHomingNeeded();
    }
    return q.result;
}

int BoardStopMotionIfMoving() {
    Guard l(BoardLock());
    int32_t status = 0;
    if (BoardLibDynamicStatus(&status) != 0 || (status & kStatusBusyMask) == 0) return 0;
    return BoardStopMotion();
}

int BoardStartBackAndForth() {
    Guard l(BoardLock());
    const BoardStateRecord& s = BoardState();
    Sequence q;
    q.Drive(true);
    for (int a = 0; a < 3; ++a) q.Send(Word("S", a, "MM1"));
    SendRapidSpeeds(q);
    for (int a = 0; a < 3; ++a) q.Send(Word("S", a, "RP") + std::to_string(static_cast<long long>(s.travel[a])));
    for (int a : {2, 0, 1}) q.Send(Word("B", a, ""));
    return q.Fail();
}

namespace {
std::string JogText(int axis, float mmPerMin) {
    return std::to_string(static_cast<long long>(BoardState().stepsPerMm[axis] * mmPerMin * (1.0f / 60.0f)));
}
}  // namespace

int BoardSetJogSpeedXY(float mmPerMin) {
    Guard l(BoardLock());
    BoardState().jogSpeedText[0] = JogText(0, mmPerMin);
    BoardState().jogSpeedText[1] = JogText(1, mmPerMin);
    return 0;
}

int BoardSetJogSpeedZ(float mmPerMin) {
    Guard l(BoardLock());
    BoardState().jogSpeedText[2] = JogText(2, mmPerMin);
    return 0;
}

void InstallBoardOperationLayers() {
    BoardLayerHooks& h = BoardLayers();
    h.setOutput = BoardSetOutput;
    h.readInput = BoardReadInput;
    h.setSpindleSpeed = [](int rpm) { return BoardSetSpindleSpeed(rpm < 0 ? 0u : static_cast<uint32_t>(rpm)); };
    h.setJogSpeedXY = BoardSetJogSpeedXY;
    h.moveAbsolute = BoardMoveAbsolute;
}

}  // namespace control::board
