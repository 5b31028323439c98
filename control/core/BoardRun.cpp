#include "control/core/BoardRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

#include "control/core/BoardCommand.h"
#include "control/core/BoardMotion.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardProtocol.h"
#include "control/core/BoardSerialLink.h"
#include "control/core/BoardState.h"
#include "control/core/BoardToolChange.h"
#include "control/core/FrameSender.h"
#include "control/core/ImmediateFrames.h"
#include "control/core/NcErrors.h"
#include "control/core/TrajectoryFrames.h"

namespace control::board {

namespace {
// `tries` attempts of f, 100 ms apart, while it fails; the last result.
template <class F>
int Retry(int tries, F f) {
    int r = 0;
    for (int i = 0; i < tries; ++i) {
        if (i) BoardSleep(100);
        // A board that answered nothing within the reply time-out is not asked again: each
        // try would add a whole time-out to the stop sequence. The failure path stops it.
        if ((r = f()) == 0 || r == FrameNoReply) break;
    }
    return r;
}

int ComPort() { return BoardProfile().GetInt(kSectionCom, "PortCom", 0); }

// The run's stop and pause requests, in one word so that the rule between them holds whatever
// the interleaving of the threads that ask and answer them. The low bits: 0 no run listens, 1
// armed, 2 armed and a stop asked, 3 armed and a stop asked before was answered. Once a stop is
// asked the run ends: no pause is taken after it (3 keeps that known while a later stop, a new
// "Quitter", may still end the run's last moves). kHold: "Suspendre" while streaming or in a
// pausable move (the sender holds the board as for a stop, and the stream is left); asked until
// the stream is left or the run resumed, and only ever set in state 1.
constexpr int kStopBits = 3;
constexpr int kHold = 4;
std::atomic<int> g_stop{0};
bool StopAsked() { return (g_stop & kStopBits) == 2; }
bool HoldFlag() { return (g_stop & kHold) != 0; }
void ClearHold() { g_stop.fetch_and(~kHold); }
// When the stream's hold last went out (steady clock, ns), for the wait for rest after it.
std::atomic<long long> g_streamHeldAt{0};
thread_local int t_stoppableWaits = 0;
thread_local int t_runThread = 0;
thread_local int t_pausableMoves = 0;
// A move of the run held at rest, waiting for the operator; and who is told of it.
std::atomic<bool> g_heldAtRest{false};
std::mutex g_heldMutex;
std::function<void()> g_onHeld;
bool HoldAsked() { return HoldFlag() && t_runThread > 0 && t_pausableMoves > 0; }
// Whether anything has set the machine moving since the run began (a start order of an axis,
// the stream's start), answered or not.
std::atomic<bool> g_movedInTheRun{false};
}  // namespace

void BoardNoteMotionStarted() { g_movedInTheRun = true; }
bool BoardMovedInTheRun() { return g_movedInTheRun; }

BoardStoppableWaits::BoardStoppableWaits(bool stoppable) : stoppable_(stoppable) { t_stoppableWaits += stoppable_; }
BoardStoppableWaits::~BoardStoppableWaits() { t_stoppableWaits -= stoppable_; }
bool BoardStoppableWaits::Open() { return t_stoppableWaits > 0; }
bool BoardStopPending() { return StopAsked(); }
bool BoardWaitGivesUp() { return t_stoppableWaits > 0 && (StopAsked() || HoldAsked()); }
int BoardGivenUpFor() { return StopAsked() ? BoardErrStopAsked : BoardErrHoldAsked; }

BoardRunThread::BoardRunThread() { ++t_runThread; }
BoardRunThread::~BoardRunThread() { --t_runThread; }
BoardPausableMove::BoardPausableMove(bool pausable) : pausable_(pausable) { t_pausableMoves += pausable_; }
BoardPausableMove::~BoardPausableMove() { t_pausableMoves -= pausable_; }

void BoardOnHeldAtRest(std::function<void()> onHeld)
{
    std::lock_guard<std::mutex> l(g_heldMutex);
    g_onHeld = std::move(onHeld);
}
bool BoardIsHeldAtRest() { return g_heldAtRest; }
void BoardReleaseHold() { ClearHold(); }

int BoardWaitWhileHeld()
{
    // A stop asked while the hold slowed the axes down: no pause to wait in, the stop now.
    if (StopAsked()) return BoardStopAfterHold();
    g_heldAtRest = true;
    {
        std::function<void()> told;
        {
            std::lock_guard<std::mutex> l(g_heldMutex);
            told = g_onHeld;
        }
        if (told) told();
    }
    // The operator's time, not the board's: no limit, a poll every 20 ms.
    while (HoldFlag() && !StopAsked())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g_heldAtRest = false;
    if (!StopAsked()) return 0;
    return BoardStopAfterHold();
}
int BoardStopAfterHold()
{
    // Held and at rest already: the stop's kill, after its own bounded wait for rest.
    const int r = BoardStopMotion();
    return r != 0 ? r : BoardErrStopAsked;
}
void BoardPollPause(int ms)
{
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::microseconds(static_cast<long long>(ms * BoardTiming().sleepScale * 1000.0));
    while (!BoardWaitGivesUp()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(5)));
    }
}
void BoardAnswerStopRequest()
{
    int asked = 2;
    g_stop.compare_exchange_strong(asked, 3);
}

bool BoardStopIsAsked() { return StopAsked() || HoldFlag(); }

// A pause counts only in a run that no stop has ended: a stop always wins over a pause, asked
// before it or after it. Taken only from "armed, nothing asked", in one step: a stop or the
// run's end in between leaves nothing held.
void BoardRequestHold()
{
    int armed = 1;
    g_stop.compare_exchange_strong(armed, 1 | kHold);
}

namespace {
std::atomic<bool> g_closing{false};
}  // namespace
void BoardNoteClosing(bool closing) { g_closing = closing; }
bool BoardClosing() { return g_closing; }

void BoardArmStopRequests(bool armed)
{
    g_stop = armed ? 1 : 0;
    g_movedInTheRun = false;
}
void BoardRequestStop()
{
    // The stop and the withdrawal of the pause asked before it are one step: the sender, which
    // holds the board on either, never sees neither between the two, and no move after the
    // stop waits for the operator's "Lancer".
    int state = g_stop;
    while (((state & kStopBits) == 1 || (state & kStopBits) == 3) && !g_stop.compare_exchange_weak(state, 2)) {
    }
}

void BoardNoteStreamHeld()
{
    g_streamHeldAt = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
}

int BoardStopAfterFault(int32_t replyFactor, bool killFrameUnanswered) {
    // At most the ordinary reply limit: on a board that has gone silent the raised one would
    // hold the stop sequence for many seconds. A board already known silent is not waited for
    // at all beyond the library's own least wait: every order still goes out on the line, and
    // none of them is taken for done.
    if (BoardIsSilent()) replyFactor = std::min<int32_t>(replyFactor, 1);
    BoardLibSetTimeOutFactor(replyFactor);
    if (!killFrameUnanswered || !BoardIsSilent()) BoardLibImmKill();
    BoardLibImmEndMM15();
    const int stop = BoardSendBounded("K", replyFactor);
    const int spindleOff = BoardSendBounded("SLO1", replyFactor);
    BoardLibSetTimeOutFactor(100);
    return stop != 0 ? stop : spindleOff;
}

int BoardStopAndCloseAtExit() {
    BoardStateRecord& s = BoardState();
    if (!s.connected) return 0;
    // Another thread may be in the middle of an exchange, or of a move whose waits the exit's
    // stop request ends: it is given the time of its own stop (the hold, the wait for rest, the
    // stop), and the stop goes out after it or without it (the library serialises its own
    // calls).
    std::unique_lock<std::recursive_mutex> lock(BoardLock(), std::defer_lock);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!lock.try_lock() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    StreamStateRecord& st = StreamState();
    if (SerialPortIsOpen()) {
        // A stream (or the test console) left holding the line: the sender is ended and the
        // line given back to the library, so that the stop below reaches the board whatever
        // mode it is in.
        st.running = false;
        // A sender still running leaves its loop after the frame under way (within its reply
        // limit); a sender that has ended, the usual case, costs nothing here.
        WaitFrameSenderStopped(BoardTiming().frameReplyTimeoutMs / 1000.0 + 0.5);
        CloseSerialPort();
        s.libraryMode = true;
        BoardLibInitCom(ComPort());
        s.streamingActive = false;
    }
    // Axes still moving (a jog held as the program closes) are held and left to come to rest
    // before they are stopped: a stop while they decelerate can lose steps.
    // Only with the lock: without it (a call that never gave it back) that would wait without
    // bound, and the stop below goes out all the same.
    if (lock.owns_lock() && !BoardIsSilent()) BoardStopMotionIfMoving();
    // A tenth of the ordinary reply limit: the exit is never held for more than about two
    // seconds by a board that answers nothing (the library's own waits for immediate frames
    // and late replies make most of them); a board that answers does so well within it.
    const int rc = BoardStopAfterFault(10);
    BoardLibKillCom();
    s.connected = false;
    return rc;
}

void BoardCopyOffsets(int column, int row, float offset[3]) {
    std::lock_guard<std::recursive_mutex> lock(BoardLock());
    const BoardStateRecord& s = BoardState();
    const platform::Profile p = BoardProfile();
    // The duplication step is a whole number of millimetres; a negative one lays the copies
    // out towards the minus of the program's axis.
    const int xStep = p.GetInt(kSectionMachiningMode, "Xoffset", 0);
    const int yStep = p.GetInt(kSectionMachiningMode, "Yoffset", 0);
    offset[0] = static_cast<float>(s.validatedOrigin[0] / s.stepsPerMm[0] + double(xStep) * column);
    offset[1] = static_cast<float>((s.travel[1] - s.validatedOrigin[1]) / s.stepsPerMm[1] - double(yStep) * row);
    offset[2] = static_cast<float>((s.travel[2] - s.validatedOrigin[2]) / s.stepsPerMm[2]);
}

bool BoardWithinTravel(int axis, double value, const float offset[3]) {
    if (axis < 0 || axis > 2) return true;
    std::lock_guard<std::recursive_mutex> lock(BoardLock());
    const BoardStateRecord& s = BoardState();
    // Without a resolution the preparation itself refuses the run (damaged settings).
    if (!(s.stepsPerMm[axis] > 0)) return true;
    const double travel = s.travel[axis] / s.stepsPerMm[axis];
    const double target = axis == 0 ? value + offset[0] : offset[axis] - value;
    // A target that is not a number is outside.
    return target + 0.1 >= 0 && target - 0.1 <= travel;
}

int BoardPrepareRun(const uint8_t* program, size_t size, bool stopAtChange, int32_t* durationSeconds, float feed) {
    std::lock_guard<std::recursive_mutex> lock(BoardLock());
    BoardStateRecord& s = BoardState();
    const BoardApplication& app = BoardApp();
    for (float spm : s.stepsPerMm)
        if (!(spm > 0)) return NcErrConfigParameter;  // damaged resolution settings
    const platform::Profile p = BoardProfile();
    s.runMaxSpeedXY = static_cast<float>(ProfileNumber(p, kSectionParam, "Vmax", "3000"));
    s.runMaxSpeedZ = static_cast<float>(ProfileNumber(p, kSectionParam, "VmaxZ", "3000"));
    const double acc = ProfileNumber(p, kSectionParam, "Accmax", "120000");
    s.runMaxAcceleration = static_cast<float>(std::min(acc / s.stepsPerMm[0], acc / s.stepsPerMm[1]));
    s.nonStopThreshold = static_cast<int32_t>(ProfileNumber(p, kSectionParam, "TMaxAcc", "1000"));
    s.runStartStopSpeed = p.GetInt(kSectionParam, "VitStartStop", 400);
    s.spindleStartDelay = p.GetInt(kSectionParam, "TempoBroche", 2000);
    BoardCopyOffsets(int(app.duplicationColumn), int(app.duplicationRow), s.programOffset);
    if (app.simulationOnly) {
        std::fill(s.runStart, s.runStart + 3, 0.0f);
    } else {
        // The counters are answered at once: a board that has gone silent is found within the
        // ordinary reply limit, not the raised one of commands that set motions going.
        std::string reply;
        if (int r = BoardCommandBounded("RCP", &reply)) return r;
        int32_t c[3];
        ParseCounterReply(reply, c[0], c[1], c[2]);
        for (int i = 0; i < 3; ++i) s.runStart[i] = static_cast<float>(c[i]) / s.stepsPerMm[i];
    }
    if (int r = BuildTrajectoryFrames(program, size, stopAtChange, feed)) return r;
    StreamProgress progress;
    const int r = StreamGetProgress(&progress);
    *durationSeconds = progress.totalTime / 1000;
    return r;
}

int BoardEnterStreamingMode() {
    // A hold asked while no stream ran (a pause during a change) is the run's to act on.
    ClearHold();
    std::lock_guard<std::recursive_mutex> lock(BoardLock());
    BoardStateRecord& s = BoardState();
    StreamStateRecord& st = StreamState();
    if (s.brushless)
        if (int r = BoardSend("SHI16")) return r;
    if (int r = BoardSend("SMM15")) return r;
    if (BoardLibKillCom()) return BoardErrLinkRelease;
    if (int r = OpenSerialPort(ComPort(), 19200, 8, 0, false, 0)) return r;
    int32_t x, y, z;
    if (StreamQueryPosition(&x, &y, &z))
        if (int r = StreamQueryPosition(&x, &y, &z)) return r;
    s.streamingActive = true;
    st.stoppedOnRequest = false;
    StreamProgress progress;
    StreamGetProgress(&progress);
    if (progress.count <= 0) return 0;
    st.runError = 0;
    st.running = true;
    StartFrameSender();
    // Priming: the board's buffer fills before it starts; a stop ends the wait and the board
    // is left unstarted.
    for (int waited = 0; waited < 2000 && !StopAsked(); waited += 50)
        BoardSleep(50);
    if (StopAsked()) return 0;
    // A frame refused while the buffer filled (a motion fault, a dead line): the board is not
    // started on the frames before it. The sender's error stays for the run, which ends with it.
    if (st.runError != 0 && !st.running) {
        return Retry(3, [] { return StreamKill(); });
    }
    StreamGetProgress(&progress);
    // A sender that started late on a busy host is waited for, polled, until it has had its
    // first exchange: the board is said to take no frame only once the sender could have
    // heard it, that is within the frame's reply limit (after which the sender ends on its
    // own) and one second more for our own thread to be scheduled, not scaled with the
    // board's timing.
    const auto lateLimit = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(ReplyLimitMs(BoardTiming().frameReplyTimeoutMs)) +
                           std::chrono::seconds(1);
    while (progress.sent <= 0 && st.running && std::chrono::steady_clock::now() < lateLimit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        StreamGetProgress(&progress);
    }
    if (progress.sent > 0) {
        BoardNoteMotionStarted();
        return StreamStartMachining();
    }
    // The board took no frame: the run is stopped and reported, never left waiting.
    const int r = Retry(3, [] { return StreamKill(); });
    return r ? r : 255;
}

namespace {
// The fastest the stream moves any axis, steps per second: what a hold slows it down from.
double StreamTopSpeed() {
    const BoardStateRecord& s = BoardState();
    double v = 0;
    for (int a = 0; a < 3; ++a)
        v = std::max(v, std::abs(double(a == 2 ? s.runMaxSpeedZ : s.runMaxSpeedXY) * s.stepsPerMm[a] / 60.0));
    return v;
}

// Positions are read until two a second apart are equal: the machine has come to rest. After a
// hold (`restDue` given: when the axes should have come to rest from the stream's top speed, the
// rule of the board's own moves, RestAfterHoldSeconds), the axes' speed just after the hold is
// compared with their speed then: a board still going at half that speed or more has not obeyed
// the hold, BoardErrMoveTimeout, and the kill follows at once rather than minutes later. A board
// that slows down, if more slowly than told, is left to come to rest. Every pause is bounded;
// the whole wait by restWaitLimit.
int WaitForStreamRest(const std::chrono::steady_clock::time_point* restDue) {
    using Clock = std::chrono::steady_clock;
    const BoardTimings& timing = BoardTiming();
    const auto scaled = [&](int ms) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms * timing.sleepScale));
    };
    const auto read = [](int32_t out[3], bool withProgress) {
        return Retry(3, [&] {
            if (withProgress) {
                StreamProgress pr;
                if (int r = StreamGetProgress(&pr)) return r;
            }
            return StreamQueryPosition(&out[0], &out[1], &out[2]);
        });
    };
    // How fast the axes go (steps per second): the path of the fastest axis over a window of
    // a few short spans, over the window's length. Summed span by span, a turn of the path costs
    // little; taken over the whole window, a late wake-up of this thread between two readings
    // does not count as speed.
    const auto speed = [&](double& out) {
        constexpr int kSpans = 5;
        int32_t last[3] = {0, 0, 0};
        if (int r = read(last, false)) return r;
        const auto from = Clock::now();
        double path[3] = {0, 0, 0};
        for (int i = 0; i < kSpans; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            int32_t now[3] = {0, 0, 0};
            if (int r = read(now, false)) return r;
            for (int a = 0; a < 3; ++a) path[a] += std::abs(double(now[a]) - double(last[a]));
            std::copy(now, now + 3, last);
        }
        out = *std::max_element(path, path + 3) / std::chrono::duration<double>(Clock::now() - from).count();
        return 0;
    };
    // A reading that fails here proves nothing (a reply of the stream may still be on its way):
    // the ordinary rest check below reads again, with its own tries, and fails on its own.
    double heldSpeed = 0;
    if (restDue != nullptr && speed(heldSpeed) != 0)
        heldSpeed = 0;
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timing.restWaitLimit));
    auto nextRest = Clock::now() + scaled(1100);
    // Held with no speed to compare with (the axes creeping too slowly to measure, or the
    // reading lost): the hold is still bounded, as every hold is. Axes that have not shown
    // rest by when they should have, the first rest check done, have not obeyed it.
    if (restDue != nullptr && heldSpeed <= 0)
        end = std::min(end, std::max(*restDue, nextRest + scaled(1000)));
    // Far enough from that first reading for a board that obeys to have visibly slowed down,
    // should the leaving have begun late after the hold.
    auto nextWatch = restDue != nullptr && heldSpeed > 0 ? std::max(*restDue, Clock::now() + std::chrono::milliseconds(300))
                                                        : Clock::time_point::max();
    bool haveRest = false;
    int32_t restPos[3] = {0, 0, 0};
    BoardPollLimit limit(end);
    for (;;) {
        const auto at = std::min(nextRest, nextWatch);
        std::this_thread::sleep_until(at);
        if (nextWatch <= at) {
            // A reading that fails here shows no slowing down: the kill follows, the failure
            // told as what it is.
            double stillGoing = 0;
            if (int r = speed(stillGoing)) return r;
            if (stillGoing >= heldSpeed / 2) return BoardErrMoveTimeout;
            // Slower, but still going: watched again once the axes should have come to rest
            // from this speed. A board that obeys is at rest by then (the watch ends); one that
            // only ran on into a slower part of its stream, or whose reading a late wake-up of
            // this thread made look slower, is found going on and killed, never left to run
            // its whole stream.
            heldSpeed = stillGoing;
            nextWatch = stillGoing > 0 ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                            std::chrono::duration<double>(RestAfterHoldSeconds(stillGoing)))
                                       : Clock::time_point::max();
            continue;
        }
        int32_t now[3] = {0, 0, 0};
        limit.Asking();
        if (int r = read(now, haveRest)) return r;
        if (haveRest && std::equal(now, now + 3, restPos)) return 0;
        haveRest = true;
        std::copy(now, now + 3, restPos);
        if (limit.RanOut()) return BoardErrMoveTimeout;
        nextRest = Clock::now() + scaled(1000);
    }
}

// Whether leaving the stream raises Z to the top of its travel. Only from references that are
// trusted: the raise is an absolute move in counter steps, and without them (a homing stopped or
// failed, a fault that asked for one) nobody knows where those steps put Z; the stop has already
// held and killed every motion, and the homing the operator must accept before the next move
// raises Z first. Only after the run has moved the machine: a run refused before it set anything
// going (its checks, its fields, an exchange of its preparation) leaves the machine where it
// stands, the operator's hands perhaps near the tool.
bool RaiseEndsTheStream() {
    bool homingNeeded = true;
    if (BoardIsHomingNeeded(&homingNeeded) != 0 || homingNeeded) return false;
    return BoardMovedInTheRun();
}

// The stream left: the board held (on a stop) and waited for until it rests, killed, flushed,
// taken out of mode 15, and the line given back to the library. 0 or the first failure;
// `killUnanswered` tells whether the kill frame went out and the board answered nothing.
int LeaveTheStream(bool stopRequested, bool* killUnanswered) {
    BoardStateRecord& s = BoardState();
    const BoardTimings& timing = BoardTiming();
    int result = 0;
    bool held = false;
    if (stopRequested) {
        s.leavingStreaming = true;
        // On the operator's stop the sender has held the board already; when it had no frame
        // left to send, the board is held here. Either way it is killed only after the rest
        // wait below; a hold that fails is a failure, killed at once and followed by a homing.
        // A sender that has the stop asked sends its hold at its next turn, if it is not under
        // way already: that hold is awaited (within a frame's reply limit), never doubled by one
        // of ours crossing it on the line. Only a sender that stopped without holding the board
        // leaves the hold to us.
        if (!StreamState().stoppedOnRequest && BoardStopIsAsked())
            WaitFrameSenderStopped(ReplyLimitMs(timing.frameReplyTimeoutMs) / 1000.0 + 0.5);
        if (!StreamState().stoppedOnRequest) {
            result = Retry(3, [] { return StreamHold(); });
            if (result == 0) BoardNoteStreamHeld();
        }
        held = result == 0;
    }
    if (result == 0) {
        StreamProgress progress;
        const int asked = StreamGetProgress(&progress);
        if (asked != 0 && BoardIsSilent()) {
            // A board that leaves this question unanswered too can say neither how far it got
            // nor whether its axes rest: it is not waited for, it is killed at once, and the
            // leaving fails (nothing moves after it, and the machine is homed again).
            result = asked;
        } else if (progress.elapsedTime != progress.totalTime) {
            if (held) {
                const auto heldAt = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(g_streamHeldAt.load()));
                const auto restDue = heldAt + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(RestAfterHoldSeconds(StreamTopSpeed())));
                result = WaitForStreamRest(&restDue);
            } else {
                result = WaitForStreamRest(nullptr);
            }
        }
    }
    // The board is stopped and given back to the library in every case: a failure above
    // must not leave it executing frames on a line nobody listens to.
    {
        int r = Retry(3, [] { return StreamKill(); });
        *killUnanswered = r == FrameNoReply;
        WaitFrameSenderStopped(timing.frameReplyTimeoutMs / 1000.0 * 4 + 1);
        if (r == 0) r = Retry(3, [] { return StreamFlushBuffer(); });
        if (r == 0) r = Retry(2, [] { return StreamEnd(); });
        BoardSleep(100);
        // A reply still owed on the own line is read away before the library asks anything.
        SettleLine();
        CloseSerialPort();
        if (BoardLibInitCom(ComPort()) && r == 0) r = BoardErrLinkReopen;
        if (result == 0) result = r;
    }
    return result;
}
}  // namespace

int BoardLeaveStreamingMode(bool stopRequested) {
    std::unique_lock<std::recursive_mutex> lock(BoardLock());
    BoardStateRecord& s = BoardState();
    BoardLibSetTimeOutFactor(500);
    // A run that failed before its stream began (its preparation) has no stream to leave: the
    // own line was never opened and the board never left the library. The stop and the
    // spindle-off below still go out (the raise only as RaiseEndsTheStream says).
    bool killUnanswered = false;
    int result = s.streamingActive || SerialPortIsOpen() ? LeaveTheStream(stopRequested, &killUnanswered) : 0;
    s.streamingActive = false;
    ClearHold();
    if (stopRequested) s.leavingStreaming = false;
    // Asked twice, unless the first went unanswered: the stop after the failure below sends it
    // again, and a silent board would hold each try for its reply limit.
    if (result == 0 && (result = BoardSend("K")) != 0 && !BoardIsSilent()) result = BoardSend("K");
    lock.unlock();
    // The stop that ended the stream is carried out: from here on only a new "Quitter" stops
    // the raise below, as it stops every other move of the board, at once.
    if (stopRequested && result == 0) BoardAnswerStopRequest();
    bool raiseStopped = false;
    if (result == 0) {
        const platform::Profile p = BoardProfile();
        {
            std::lock_guard<std::recursive_mutex> l(BoardLock());
            s.jogSpeedText[2] = std::to_string(
                static_cast<long long>(ProfileNumber(p, kSectionParam, "VmaxZ", "3000") * s.stepsPerMm[2] / 60.0));
        }
        if (RaiseEndsTheStream()) {
            const float top = static_cast<float>(p.GetInt(kSectionParam, "Course2", 100));
            auto& move = BoardLayers().moveAbsolute;
            // The operator's stop holds the raise within moments, waits for rest and only then
            // kills it (a raise that never comes to rest fails with its own error).
            // The operator's pause holds it as well; the run then waits there, and on its resume
            // the raise is made again from where Z rests.
            result = BoardStoppableMove(
                [&] {
                    if (move) return move(2, top, -1, 0, -1, 0, true);
                    std::lock_guard<std::recursive_mutex> l(BoardLock());
                    const int counter = static_cast<int>(s.travel[2] - top * s.stepsPerMm[2]);
                    return BoardMoveToSteps(2, counter, -1, 0, -1, 0, true);
                },
                true);
            if (result == BoardErrStopAsked) {
                // Held and at rest: the references stand, the spindle goes off as after any stop.
                raiseStopped = true;
                result = 0;
            }
        }
    }
    lock.lock();
    if (result == 0) {
        if (BoardSend("SLO1")) result = BoardSend("SLO1");
    }
    BoardLibSetTimeOutFactor(100);
    if (result == 0 && raiseStopped) result = BoardErrStopAsked;
    if (result != 0 && !raiseStopped) {
        BoardStopAfterFault(100, killUnanswered);
        MarkHomingNeeded();
    }
    if ((result == 0 || result == BoardErrStopAsked) && s.brushless) {
        const int off = BoardSend("SLO16");
        if (result == 0) result = off;
    }
    return result;
}

}  // namespace control::board
