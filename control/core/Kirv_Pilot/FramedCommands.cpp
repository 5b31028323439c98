/*
 * Drives a numerical controller over a framed serial-style link: it builds command texts, sends
 * them and reads the replies back into the library's machine state. Move functions gather path
 * words, a feed word and axis words in the shared CommandText, then hand it to one sender that
 * undoes the feed bookkeeping when the text is refused. The end of motion is judged by comparing
 * the controller's run count with the library's own count, backed by a state query. Initialisation
 * and resynchronisation put both counts in step, so they come before moves. Without a live link,
 * state queries answer as if the controller were at rest.
 */
#include "control/core/Kirv_Pilot/FramedCommands.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "control/core/Kirv_Pilot/AxisUnits.h"
#include "control/core/Kirv_Pilot/FramedLink.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/SoftwareArc.h"
#include "control/core/Kirv_Pilot/Wincom.h"
#include "control/core/ParameterFiles.h"
#include "platform/profile/Profile.h"

namespace control::pilot {

namespace {

constexpr int kErrPointSeries = 208;
constexpr int kErrDoorOpen = 245;
constexpr int kErrInputAlreadyThere = 250;
constexpr int kErrDriveNotReady = 288;
constexpr int kErrScaleZero = 102;
constexpr int kErrStatusWords = 1005;
constexpr int kErrNumberPrint = 2;

std::string g_settingsProgram = "Rastor";
FramedClock g_clock = nullptr;

// Uses the steady clock, so a change of the system time cannot shorten or stretch the waits
// measured with it.
double RealNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A silent controller is not asked again: each try would only add its own wait.
bool Retry(int rc) { return (rc == kErrBadReply || rc == kErrTimeout) && !FramedLinkSilent(); }

void Sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Sends a query and receives its reply, up to four tries on a bad or missing reply.
int Query(const std::string& command, std::string& reply, bool ack, int capacity = 0) {
    // The whole command goes out again on each try, not just the wait for its reply. A capacity of
    // 0 means the machine's ReplyCapacity. A result other than a bad reply or a timeout ends the
    // loop at once.
    NcMachineState& s = Nc();
    int rc = kOk;
    for (int attempt = 0; attempt < 4; ++attempt) {
        rc = FramedCnSend(command, true, ack);
        if (rc == kOk) rc = ReceptionComm1(reply, capacity > 0 ? capacity : s.ReplyCapacity, s.timings.replyWait);
        if (!Retry(rc)) break;
    }
    return rc;
}

int SendText(const std::string& text) { return FramedCnSend(text, true, false); }

// A feed word that went out with a text the controller did not take is not the controller's
// feed: the next move sends it again.
int SendCommandText() {
    const int rc = FramedCnSend(Nc().CommandText, true, false);
    if (rc != kOk) {
        FramedState().LastFeedSent = 0;
        // Only a programmed feed above zero is flagged for resending. With LastFeedSent at 0, the
        // next nonzero feed differs from it in any case.
        if (Nc().ProgrammedFeed > 0) Nc().FeedChanged = -1;
    }
    return rc;
}

// Path words of a queued move: "G62" opens a pending continuous path, "G60" ends it with this
// move when no deeper block or following arc step keeps it open.
void AppendPathWords(bool mayStart) {
    // The caller must already have written the "R/" prefix. With mayStart false a pending "G62"
    // stays pending for a later move; with true the flag is cleared even if no path is open.
    NcMachineState& s = Nc();
    FramedDriverState& f = FramedState();
    if (mayStart) {
        if (s.NonStop && f.NonStopStartPending) s.CommandText += "G62";
        f.NonStopStartPending = 0;
    }
    if (s.NonStop && !s.ArcStepsFollow && (s.NonStopDepth == 0 || (s.NextCommand == 15 && s.NonStopDepth == 1))) {
        s.CommandText += "G60";
        // Cleared as soon as "G60" is written, so later moves neither end the path twice nor count
        // themselves as part of it.
        s.NonStop = 0;
    }
}

// Gives the controller-to-library scale as numerator over denominator, for example 1 and 1000 give
// 0.001. The output is left untouched on error.
int ScaleOf(int axis, double& scale) {
    const NcAxisParams& p = Nc().cfg.framedAxes[axis];
    // A zero numerator would make every feed infinite: treated like a zero denominator.
    if (p.denominator == 0 || p.numerator == 0) return kErrScaleZero;
    scale = static_cast<double>(p.numerator) / p.denominator;
    return kOk;
}

int ControllerValue(int axis, double mm, double& units) {
    const NcAxisState& a = Nc().axes[axis];
    // Positions are kept relative to Origin, so Origin is added before scaling. With Origin 5,
    // Factor 2 and Offset 1, a position of 10 becomes (10 + 5) * 2 + 1 = 31. FramedCnReadPosition
    // does the reverse, so a change here needs the matching change there.
    units = (mm + a.Origin) * a.Factor + a.Offset;
    return std::isfinite(units) ? kOk : kErrBadNumber;
}

// The X, Y, Z axes whose targets a jog or a stop sets.
bool XyzConfigured(int i) { return Nc().axes[i].Present != 0; }

// Records the targets of a jog as reached once its text is accepted, although the axes are still
// moving. FramedCnJogStop later replaces them with what the controller reports.
void TakeTargetsAsPositions() {
    NcMachineState& s = Nc();
    for (int i = AxX; i <= AxZ; ++i) {
        if (!s.TargetPoint[i].set) continue;
        s.axes[i].Position = s.TargetPoint[i].value;
        s.TargetPoint[i].set = 0;
    }
}

// FramedCnReadError adds 1000 to the number read with "LS10", so 1013 stands for a reading of 13,
// which is accepted around a stopped move.
int QueryOk1013(int rc) { return rc == 1013 ? kOk : rc; }

// State query, "M14", state query: the end of a move stopped by "BSS" or by an input.
int EndStoppedMove() {
    // The state is queried on both sides of "M14", and each query may report 1013 without failing
    // the sequence. Any other error skips the remaining steps.
    int rc = QueryOk1013(FramedCnQueryState());
    if (rc == kOk) rc = SendText("M14");
    if (rc == kOk) rc = QueryOk1013(FramedCnQueryState());
    return rc;
}

int ReadBackAxis(int i) {
    NcMachineState& s = Nc();
    float pos = 0, rel = 0;
    const char letters[2] = {kAxisLetters[i], 0};
    int rc = FramedCnReadPosition(letters, pos, &rel);
    if (rc != kOk) return rc;
    // The value relative to Origin is stored, because ControllerValue adds Origin again. The
    // target is set to the same value, so both agree on where the axis stopped.
    s.axes[i].Position = rel;
    s.TargetPoint[i].set = -1;
    s.TargetPoint[i].value = rel;
    return kOk;
}

int ChangerSetting(const char* entry, int def) {
    return platform::Profile(g_settingsProgram).GetInt("Preferences\\ChangeurOutil", entry, def);
}

}  // namespace

// One state for the whole process, created on first use. Every function here works on this same
// object, so its flags carry over from one call to the next.
FramedDriverState& FramedState() {
    static FramedDriverState state;
    return state;
}

// Returns flags and counters to their defaults but keeps the configured limits and waits. A new
// limit field must be copied here too, or a reset would silently put back its default.
void ResetFramedDriverState() {
    FramedDriverState& f = FramedState();
    FramedDriverState fresh;
    fresh.BusyPollLimit = f.BusyPollLimit;
    fresh.RehomeWaitLimit = f.RehomeWaitLimit;
    fresh.IdleStallTime = f.IdleStallTime;
    fresh.UnexpectedReplyLimit = f.UnexpectedReplyLimit;
    fresh.MoveUntilInputLimit = f.MoveUntilInputLimit;
    fresh.MotionWaitLimit = f.MotionWaitLimit;
    fresh.ResetSettleSeconds = f.ResetSettleSeconds;
    fresh.ResetTextWait = f.ResetTextWait;
    fresh.ParameterSettleSeconds = f.ParameterSettleSeconds;
    f = fresh;
}

void SetFramedSettingsProgram(const std::string& program) { g_settingsProgram = program; }
const std::string& FramedSettingsProgram() { return g_settingsProgram; }
void SetFramedClock(FramedClock clock) { g_clock = clock; }
// Time limits are measured with this clock while Sleep waits in real time. A replacement clock
// must therefore move forward by itself, or loops such as the one in FramedCnJogStop would not
// reach their limit.
double FramedNow() { return g_clock ? g_clock() : RealNow(); }

// --- State and errors ------------------------------------------------------------------------

int FramedCnQueryState() {
    // Asks "LM" until the controller gives a usable letter, and leaves that letter in ReplyText.
    // On kOk the text holds exactly one letter, N or P, which lets callers index it directly; P is
    // what FramedCnIsIdle takes as rest.
    NcMachineState& s = Nc();
    FramedDriverState& f = FramedState();
    int tries = 0, unexpected = 0;
    for (;;) {
        if (!FramedLinkLive()) {
            s.ReplyText = "P";
            return kOk;
        }
        std::string reply = " ";
        int rc = FramedCnSend("LM", true, true);
        if (rc == kOk) rc = ReceptionComm1(reply, s.ReplyCapacity, s.timings.replyWait);
        if (rc == kOk) {
            // An empty reply becomes a blank, which then counts as an unknown letter.
            const char letter = reply.empty() ? ' ' : reply[0];
            s.ReplyText = std::string(1, letter);
            if (letter == 'N' || letter == 'P') return kOk;
            if (letter == 'E') {
                rc = FramedCnReadError();
                s.ReplyText = "E";
                // The letter E alone is already an error. When FramedCnReadError finds no code, or
                // hides one during homing, this general code is returned in its place.
                if (rc == kOk) return kErrControllerError;
            } else {
                // Unknown letters are asked again, but not for ever.
                if (++unexpected >= f.UnexpectedReplyLimit) return kErrBadReply;
                continue;
            }
        }
        // The try counter runs over the whole call and also covers a failed error read, so the
        // fourth bad or missing reply is returned to the caller.
        if (Retry(rc) && ++tries < 4) continue;
        return rc;
    }
}

// Idle is -1 for yes and 0 for no. It is cleared first, so a failed query never reads as rest.
int FramedCnIsIdle(int& idle) {
    idle = 0;
    int rc = FramedCnQueryState();
    if (rc != kOk) return rc;
    idle = (!Nc().ReplyText.empty() && Nc().ReplyText[0] == 'P') ? -1 : 0;
    return kOk;
}

// Looks in three places in turn: the "LS10" number, then the "LS6" and "LS5" words, stopping at
// the first that is not zero. The return value mixes link errors with controller errors, so
// callers treat both alike.
int FramedCnReadError() {
    if (!FramedLinkLive()) return kOk;
    std::string reply;
    int rc = Query("LS10", reply, true);
    if (rc != kOk) return rc;
    int code = kOk;
    const long n = std::strtol(reply.c_str(), nullptr, 0);
    if (n != 0) {
        // The clamp keeps the result between 1 and 1998, so a nonzero reading can never turn into
        // 0 by the addition. A reading of 13 gives 1013, and 2500 gives 1998.
        code = 1000 + static_cast<int>(std::clamp(n, -999L, 998L));
    } else {
        rc = Query("LS6", reply, true);
        if (rc != kOk) return rc;
        if (reply != "0") {
            code = kErrStatusWords;
        } else {
            rc = Query("LS5", reply, true);
            if (rc != kOk) return rc;
            if (reply != "0") code = kErrStatusWords;
        }
    }
    // During homing the status code is expected and is hidden. The flag stays up until
    // FramedCnGetMotionState sees the end of the motion, or the driver state is reset.
    if (code == kErrStatusWords && FramedState().HomingInProgress) code = kOk;
    return code;
}

int FramedCnReadStatus10(char* buffer, int capacity) {
    // Emptied before anything can fail, so the caller finds a terminated string on every path. A
    // longer reply is cut to capacity - 1 characters.
    if (buffer && capacity > 0) buffer[0] = 0;
    if (!FramedLinkLive()) return kOk;
    std::string reply;
    int rc = Query("LS10", reply, true);
    if (rc != kOk) return rc;
    if (buffer && capacity > 0) {
        const size_t n = std::min(reply.size(), static_cast<size_t>(capacity - 1));
        std::memcpy(buffer, reply.data(), n);
        buffer[n] = 0;
    }
    return kOk;
}

// Motion has ended when the controller has executed as many commands as were sent and is also at
// rest; the count alone would be true while the last move still runs. Finished is -1 for yes, and
// the answer is remembered in MotionFinished until something clears it.
int FramedCnGetMotionState(int& finished) {
    NcMachineState& s = Nc();
    FramedDriverState& f = FramedState();
    finished = 0;
    if (s.MotionFinished) {
        finished = -1;
        return kOk;
    }
    char letter = 0;
    int count = 0;
    int rc = FramedCnQueryRunCount(&letter, &count);
    if (rc != kOk) return rc;
    bool done = false;
    int idle = 0;
    // With a resync pending the two counts cannot be compared, so the controller's count is
    // adopted and rest alone decides.
    if (f.CountResyncPending) {
        s.MotionCommandsSent = count;
        f.CountResyncPending = 0;
        rc = FramedCnIsIdle(idle);
        if (rc != kOk) return rc;
        done = idle != 0;
    } else if (count == s.MotionCommandsSent) {
        rc = FramedCnIsIdle(idle);
        if (rc != kOk) return rc;
        done = idle != 0;
    } else if (letter == 'R') {
        rc = FramedCnIsIdle(idle);
        if (rc != kOk) return rc;
        if (!idle) {
            f.IdleSince = -1;
        } else {
            // At rest although commands are missing from its count: only a lasting rest is
            // taken as the end (the count is then re-based on what the controller executed).
            const double now = FramedNow();
            // Say 12 commands were sent and the controller reports 11 while at rest. The first
            // such call only notes the time; a later call, at least IdleStallTime after it, sets
            // the sent count to 11 and reports the end. Any movement seen in between restarts the
            // wait.
            if (f.IdleSince < 0) {
                f.IdleSince = now;
            } else if (now - f.IdleSince >= f.IdleStallTime) {
                s.MotionCommandsSent = count;
                f.IdleSince = -1;
                done = true;
            }
        }
    }
    // While motion goes on, a controller error comes back as the result, so polling for the end
    // also reports faults.
    if (!done) return FramedCnReadError();
    finished = -1;
    s.MotionFinished = -1;
    f.HomingInProgress = 0;
    return kOk;
}

int FramedCnResync() {
    NcMachineState& s = Nc();
    int rc = FramedCnCheckDoor(nullptr);
    // The status-word error must pass: InitCN calls this before it sends the homing texts that
    // deal with those words, and stopping here would keep it from getting that far.
    if (rc != kOk && rc != kErrStatusWords) return rc;
    rc = SendText("RI");
    if (rc == kOk) rc = SendText("RR");
    if (rc != kOk) {
        s.MotionFinished = 0;
        return rc;
    }
    rc = FramedCnSend(std::string{kAck, kEot}, false, false);
    if (rc != kOk) return rc;
    // Takes the controller's own count as the starting point, so commands lost or dropped earlier
    // no longer hold back the end-of-motion test.
    rc = FramedCnQueryRunCount(nullptr, &s.MotionCommandsSent);
    if (rc != kOk) return rc;
    FramedState().CountResyncPending = 0;
    s.MotionFinished = 0;
    return kOk;
}

namespace {

// Resets the controller, lets it settle, drains its start-up texts, then sends the basic settings.
// The order matters: a start-up text left in the buffer would be read as the reply to the next
// query.
int InitFull() {
    NcMachineState& s = Nc();
    FramedDriverState& f = FramedState();
    const bool live = FramedLinkLive();
    if (live) ViderTampon();
    int rc = FramedCnSend(std::string{kDc1, kEsc, '8', '\r', 'K', '\r'}, false, false);
    if (rc != kOk) return rc;
    Sleep(f.ResetSettleSeconds);
    if (live) {
        std::string first;
        bool complete = false;
        rc = WincomReadAvailable(first, kWincomAccumulatorSize, complete, 1, {}, nullptr);
        if (rc != kOk) return rc;
        if (complete) {
            // The controller's start-up texts, each ending with ESC, until it falls silent
            // (bounded, should it never do so).
            const char esc[1] = {kEsc};
            for (int n = 0; n < 100; ++n) {
                std::string text;
                rc = WincomReceive(text, kWincomAccumulatorSize, 0, std::string_view(esc, 1), f.ResetTextWait, nullptr);
                if (rc == kErrTimeout) break;
                if (rc != kOk) return rc;
            }
            ViderTampon();
        }
    }
    rc = FramedCnSend(std::string{kAck, kEot}, false, false);
    if (rc == kOk) rc = SendText("PEL1");
    if (rc == kOk) rc = SendText("PEK0");
    if (rc != kOk) return rc;
    rc = FramedCnQueryState();
    // Status words are let through here because InitCN reads them itself afterwards and homes the
    // axes they name. A reading of 1 in "LS10" is accepted as well.
    if (rc == 1001 || rc == kErrStatusWords) rc = kOk;
    if (rc != kOk) return rc;
    const auto& ext = s.cfg.machine.extension;
    if (live && (ext.value16 & 1u)) {
        for (int k = 0; k < 3; ++k) {
            const int n = ext.ints[k];
            if (n == 0) continue;
            int active = 0;
            rc = FramedCnReadInput(std::abs(n), active);
            if (rc != kOk) return rc;
            // The sign of each setting gives the level the input must have: 5 requires input 5
            // active, -5 requires it inactive, and 0 leaves the slot unused. "PF1" is sent only
            // once these inputs agree.
            if ((active && n < 0) || (!active && n > 0)) return kErrDriveNotReady;
        }
    }
    return SendText("PF1");
}

}  // namespace

// The full form resets the controller first; the short form starts at the resynchronisation. Both
// then home the axes named in the status words, restore the feed override to 1 and stop the
// spindle.
int InitCN(bool full) {
    NcMachineState& s = Nc();
    FramedDriverState& f = FramedState();
    int rc = kOk;
    if (full) {
        rc = InitFull();
        // Done before the result is checked, because even a reset that failed halfway may have
        // lost the reference of X, Y and Z. The other axes are marked as not needing homing.
        for (int i = 0; i < kMachineAxes; ++i) s.axes[i].NotHomed = i <= AxZ ? -1 : 0;
        if (rc != kOk) return rc;
        f.NcInitialised = -1;
        f.ReinitNeeded = 0;
    }
    rc = FramedCnResync();
    if (rc == kOk) rc = SendText("R/M70");
    if (rc != kOk) return rc;

    unsigned long w6 = 0, w5 = 0;
    if (FramedLinkLive()) {
        std::string reply;
        rc = Query("LS6", reply, true);
        if (rc != kOk) return rc;
        w6 = std::strtoul(reply.c_str(), nullptr, 16);
        rc = Query("LS5", reply, true);
        if (rc != kOk) return rc;
        w5 = std::strtoul(reply.c_str(), nullptr, 16);
        const bool changer = ChangerSetting("Actif", 0) != 0;
        for (int i = kMachineAxes - 1; i >= 0; --i) {
            const unsigned long mask = 1ul << i;
            // Bit i of either word belongs to axis i: a combined value of 5 selects axes 2 and 0.
            // The loop runs downwards, so Z is sent before X and Y. With the tool changer setting
            // active no homing text is sent.
            if (changer || !s.axes[i].Present || !((w6 | w5) & mask)) continue;
            // Sent directly and not through FramedCnHome, which would raise HomingInProgress and
            // make FramedCnReadError hide the status code that the wait below relies on.
            rc = SendText(std::string("R/G74") + kAxisLetters[i]);
            if (rc != kOk) return rc;
        }
    }
    if (w6 != 0 || w5 != 0) {
        const double start = FramedNow();
        for (;;) {
            int finished = 0;
            rc = NcGetMotionState(finished);
            // Only the status-word code keeps the loop going. Any other result ends it, and motion
            // that is merely unfinished is accepted further down.
            if (rc != kErrStatusWords) break;
            if (FramedNow() - start >= f.RehomeWaitLimit) return kErrStatusWords;
            Sleep(0.01);
        }
        if (rc != kOk && rc != kPositioningNotFinished) return rc;
    }
    // The spindle stop is attempted even if the override fails, and the first of the two errors is
    // the one returned. Auxiliary program 0, where defined, replaces the plain stop.
    int failed = NcSetFeedOverride(1.0f);
    const int stop = Ops().AuxProgramDefined(0, false) ? Ops().RunAuxProgram(0, false) : NcSpindleStop();
    s.SpinUpPending = 0;
    if (stop == kOk) s.SpindleState = 0;
    if (failed == kOk) failed = stop;
    s.SpindleStopped = -1;
    if (failed == kOk && MachineModelIndex() == 2) {
        std::string reply;
        failed = FramedCnSend("LCV", true, true);
        if (failed == kOk) failed = ReceptionComm1(reply, s.ReplyCapacity, s.timings.replyWait);
        // The first character of the reply is skipped, so "V9.4" is read as 9.4. FramedCnArcMove
        // uses the number to choose between controller arcs and software arcs.
        if (failed == kOk && FramedLinkLive() && reply.size() > 1)
            f.FirmwareVersion = std::strtof(reply.c_str() + 1, nullptr);
    }
    return failed;
}

// Brings the link back into step and decides how much initialisation is due. An inactive
// controller gets the full one. ReinitNeeded, raised by FramedCnCheckDoor, leads either to the
// full one or, depending on the axes and the "Brushless" setting, to a spindle command that clears
// the flag.
int FramedCnReinit() {
    FramedDriverState& f = FramedState();
    int rc = FramedCnResync();
    if (rc == kOk && !f.ReinitNeeded) rc = FramedCnQueryState();
    if (rc == kErrControllerInactive) return InitCN(true);
    if (!f.ReinitNeeded) return rc;
    if (AnyAxisDriven() && ChangerSetting("Brushless", 0) == 0) return InitCN(true);
    rc = NcSetSpindle(0, true);
    if (rc == kOk) {
        f.NcInitialised = -1;
        f.ReinitNeeded = 0;
    }
    return rc;
}

// --- Positions and moves ---------------------------------------------------------------------

int FramedCnReadPosition(const char* letters, float& position, float* relative) {
    // Returns the position with Origin included and, if asked, the one relative to it. All letters
    // go out in the command, but the first one alone selects the scale, Factor and Origin used for
    // the reply. Without a live link the stored position is returned.
    NcMachineState& s = Nc();
    int axis = 0;
    if (!letters || !letters[0] || AxisIndexFromLetter(letters[0], axis) != kOk || axis >= kMachineAxes)
        return kErrUnknownAxis;
    const NcAxisState& a = s.axes[axis];
    double pos = 0;
    if (FramedLinkLive()) {
        std::string reply;
        std::string command = "LI";
        for (const char* p = letters; *p; ++p) command += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        int rc = kOk;
        double reading = 0;
        // Has its own retry loop in place of Query, because the check that the text is a number
        // must count as a failed try.
        for (int attempt = 0; attempt < 4; ++attempt) {
            rc = FramedCnSend(command, true, false);
            if (rc == kOk) rc = ReceptionComm1(reply, s.ReplyCapacity, s.timings.replyWait);
            if (rc == kOk) {
                char* end = nullptr;
                reading = std::strtod(reply.c_str(), &end);
                // A reply that is not a number is no position: asked again, like a lost one.
                if (reply.empty() || end == reply.c_str() || !std::isfinite(reading)) rc = kErrBadReply;
            }
            if (!Retry(rc)) break;
        }
        if (rc != kOk) return rc;
        double scale = 0;
        if (s.cfg.framedAxes[axis].denominator == 0) return kErrScaleZero;
        scale = static_cast<double>(s.cfg.framedAxes[axis].numerator) / s.cfg.framedAxes[axis].denominator;
        if (a.Factor == 0) return kErrTravelUndefined;
        // Reverses ControllerValue: a reading of 31000 at scale 0.001 is 31, and with Offset 1 and
        // Factor 2 gives 15. With Origin 5 the relative value is 10.
        pos = (reading * scale - a.Offset) / a.Factor;
    } else {
        pos = static_cast<double>(a.Position) + a.Origin;
    }
    position = static_cast<float>(pos);
    if (relative) *relative = static_cast<float>(pos - a.Origin);
    return kOk;
}

// Adds a feed word to CommandText only if the feed differs from the last one sent or FeedChanged
// is set. Hold asks for an override of 0, sent only when the hold state changes. Targets must be
// set beforehand, since they select the scale.
int FramedCnAppendFeed(bool hold) {
    NcMachineState& s = Nc();
    FramedDriverState& f = FramedState();
    if ((hold ? 1 : 0) != (s.FeedHold ? 1 : 0)) {
        int rc = NcSetFeedOverride(hold ? 0.0f : s.FeedOverride);
        if (rc != kOk) {
            // A LastFeedSent of 0 is enough to make the next nonzero feed go out, which is why
            // FeedChanged can be cleared here.
            f.LastFeedSent = 0;
            s.FeedChanged = 0;
            return rc;
        }
    }
    // The first of X, Y and Z with a target supplies the scale, and X does so when none has one.
    int axis = AxX;
    for (int i = AxX; i <= AxZ; ++i)
        if (s.TargetPoint[i].set) {
            axis = i;
            break;
        }
    double scale = 0;
    int rc = ScaleOf(axis, scale);
    if (rc != kOk) return rc;
    // Converts a feed per minute into controller units per second: 600 at scale 0.001 gives 1000 *
    // 600 / 60 = 10000.
    const float value = static_cast<float>(1.0 / scale * s.ProgrammedFeed * (1.0 / 60.0));
    if ((s.FeedChanged || value != f.LastFeedSent) && value != 0) {
        s.CommandText += "F";
        rc = AppendNumberText(s.CommandText, value, 3);
        if (rc != kOk) return rc;
        // Recorded before the text is sent. SendCommandText takes it back if the controller
        // refuses the text, so feed words belong in texts sent through that function.
        f.LastFeedSent = value;
        s.FeedChanged = 0;
    }
    return kOk;
}

int FramedCnRapidMove() {
    NcMachineState& s = Nc();
    if (!s.FeedHold) {
        int rc = NcSetFeedOverride(0.0f);
        if (rc != kOk) return rc;
    }
    s.CommandText = "R/";
    // False leaves a pending path start for the next feed move, while a path that is due to end
    // can still be closed by this rapid.
    AppendPathWords(false);
    s.CommandText += "G00";
    int rc = SendTargetAxes(true, false);
    if (rc == kOk) rc = SendCommandText();
    // Makes the next feed move state its feed again after the rapid.
    if (s.ProgrammedFeed > 0) s.FeedChanged = -1;
    return rc;
}

int FramedCnFeedMove() {
    NcMachineState& s = Nc();
    s.CommandText = "R/";
    AppendPathWords(true);
    // The controller keeps "G01" in force between moves, so the word is left out when the current
    // command is already 1. Whenever it is written, the feed goes with it.
    if (s.CurrentCommand != 1) {
        s.CommandText += "G01";
        s.FeedChanged = -1;
    }
    int rc = FramedCnAppendFeed(false);
    if (rc != kOk) return rc;
    // The length is compared after the axis words are appended, which shows whether any axis was
    // written at all.
    const size_t before = s.CommandText.size();
    rc = SendTargetAxes(true, false);
    if (rc != kOk) return rc;
    if (s.CommandText.size() == before) {
        // A feed move without axes still needs an axis word: X where it stands (in controller
        // units, like every other axis word).
        double units = 0;
        rc = ControllerValue(AxX, s.axes[AxX].Position, units);
        if (rc != kOk) return rc;
        char buf[64];
        std::snprintf(buf, sizeof buf, "X%.3f", units);
        s.CommandText += buf;
    }
    return SendCommandText();
}

// Sends a single positioning move outside any path handling. The state query comes first, so a
// controller in error gets no new move. A rapid leaves FeedChanged raised for the next feed move.
int FramedCnPosition(bool rapid, bool noOverride) {
    NcMachineState& s = Nc();
    int rc = FramedCnQueryState();
    if (rc != kOk) return rc;
    s.FeedChanged = -1;
    if (rapid) {
        s.CommandText = "R/G00";
    } else {
        s.CommandText = "R/G01";
        rc = FramedCnAppendFeed(noOverride);
        if (rc != kOk) return rc;
    }
    rc = SendTargetAxes(true, false);
    if (rc != kOk) return rc;
    return SendCommandText();
}

// Sends count X, Y points stored as x0, y0, x1, y1 and so on, one text each. Two or more points
// are joined into a continuous path; a count of 0 does nothing.
int FramedCnPointSeries(int count, const float* pairs) {
    NcMachineState& s = Nc();
    if (count == 0) return kOk;
    if (count < 0 || !pairs) return kErrPointSeries;
    const bool opened = count > 1;
    if (opened) Ops().BeginNonStop();
    for (int k = 0; k < count; ++k) {
        const float x = pairs[2 * k], y = pairs[2 * k + 1];
        s.CommandText = "R/";
        if (k == count - 1) {
            // The level opened for this series is given back before the last text is built, so
            // AppendPathWords can put "G60" on the last point. An outer path still open keeps it
            // from doing so.
            if (opened && s.NonStopDepth > 0) --s.NonStopDepth;
            AppendPathWords(false);
        }
        // AppendPathWords clears NonStop when it writes "G60", so one text cannot carry both words
        // here.
        if (s.NonStop && FramedState().NonStopStartPending) s.CommandText += "G62";
        FramedState().NonStopStartPending = 0;
        if (k == 0) {
            s.CommandText += "G01";
            s.FeedChanged = -1;
        }
        s.TargetPoint[AxX] = {-1, x, s.TargetPoint[AxX].value2};
        s.TargetPoint[AxY] = {-1, y, s.TargetPoint[AxY].value2};
        int rc = FramedCnAppendFeed(false);
        if (rc == kOk) rc = AxisTargetToNc(AxX, false, true, true, x);
        if (rc == kOk) rc = AxisTargetToNc(AxY, false, true, true, y);
        if (rc == kOk) rc = SendCommandText();
        if (rc != kOk) return rc;
        // Updated point by point, so after a failure midway the position is that of the last point
        // the controller accepted.
        s.axes[AxX].Position = x;
        s.axes[AxY].Position = y;
    }
    return kOk;
}

int FramedCnGFunction(int number) {
    NcMachineState& s = Nc();
    if (number < 0) return kErrNumberPrint;
    char buf[32];
    // Pads to two digits, so 4 becomes "R/G04" and 74 stays "R/G74". Negative numbers are refused
    // above, before the unsigned conversion could turn them into huge ones.
    std::snprintf(buf, sizeof buf, "R/G%02u", static_cast<unsigned>(number));
    s.CommandText = buf;
    int rc = SendTargetAxes(true, false);
    if (rc != kOk) return rc;
    return SendCommandText();
}

int FramedCnMFunction(int number) {
    NcMachineState& s = Nc();
    if (number < 0) return kErrNumberPrint;
    char buf[32];
    std::snprintf(buf, sizeof buf, "R/M%02u", static_cast<unsigned>(number));
    s.CommandText = buf;
    return SendCommandText();
}

int FramedCnDwell(float seconds) {
    NcMachineState& s = Nc();
    // Without this test an infinite or undefined time would be printed as a word in the command. A
    // time of 1.5 gives "R/G04T1.500000".
    if (!std::isfinite(seconds)) return kErrBadNumber;
    char buf[400];
    const int n = std::snprintf(buf, sizeof buf, "R/G04T%f", static_cast<double>(seconds));
    if (n < 0 || n >= static_cast<int>(sizeof buf)) return kErrBadNumber;
    s.CommandText = buf;
    return SendCommandText();
}

int FramedCnSetSpindleSpeed(int rpm) {
    // One step is 20 rpm and the division drops the rest: 3010 gives 150. Speeds from 20000 up
    // give 1000, and negative ones give 0.
    const int word = std::clamp(rpm / 20, 0, 1000);
    return SendText("BDAA" + std::to_string(word));
}

int FramedCnSpindleText(int state) {
    switch (state) {
    case 0: return SendText("R/M05");
    case 1: return SendText("R/M03");
    case 2: return SendText("R/M04");
    default: return kErrSpindleState;
    }
}

// Every letter is checked before anything is sent, so one wrong letter means no axis is homed.
int FramedCnHome(const char* letters) {
    if (!letters || !letters[0]) return kErrUnknownAxis;
    std::string axes;
    for (const char* p = letters; *p; ++p) {
        int i = 0;
        // Only machine axis letters reach the controller's homing command.
        if (AxisIndexFromLetter(*p, i) != kOk || i >= kMachineAxes) return kErrUnknownAxis;
        axes.push_back(kAxisLetters[i]);
    }
    int rc = SendText("R/G74" + axes);
    // From here on FramedCnReadError hides the status-word code, so polling a homing that is under
    // way does not report it as a fault.
    if (rc == kOk) FramedState().HomingInProgress = -1;
    return rc;
}

// A jog is one long move towards the end of the travel, which FramedCnJogStop interrupts. Present
// axes among X, Y and Z first get their own position as target, then the jogged axes are
// redirected.
int FramedCnJogStart(char letter, int direction, char second, int secondDirection, float feed) {
    NcMachineState& s = Nc();
    int axis = 0, axis2 = -1;
    if (AxisIndexFromLetter(letter, axis) != kOk || axis >= kMachineAxes) return kErrUnknownAxis;
    if (second) {
        if (AxisIndexFromLetter(second, axis2) != kOk || axis2 >= kMachineAxes) return kErrUnknownAxis;
    }
    for (int i = AxX; i <= AxZ; ++i) {
        if (!XyzConfigured(i)) continue;
        s.TargetPoint[i].set = -1;
        s.TargetPoint[i].value = s.axes[i].Position;
    }
    auto travelTarget = [&](int i, int dir, bool zRule) {
        const auto& mc = s.cfg.machine.axes[i];
        const double upper = mc.upperLimit, lower = mc.lowerLimit;
        const double margin = (zRule && i == AxZ) ? 0.2 * (upper - lower) : 1.0;
        // With limits 0 and 100 and Origin 10, direction 0 aims at 1 - 10 = -9 and any other
        // direction at 99 - 10 = 89. For Z as the first axis, direction 0 stops a fifth of the
        // travel above the lower limit, at 20 - 10 = 10.
        const double end = dir == 0 ? lower + margin : upper - 1.0;
        s.TargetPoint[i].set = -1;
        s.TargetPoint[i].value = static_cast<float>(end - s.axes[i].Origin);
    };
    travelTarget(axis, direction, true);
    if (axis2 >= 0) travelTarget(axis2, secondDirection, false);
    // Limited to MaxFeed. A feed of zero or less keeps the one already programmed.
    if (feed > s.MaxFeed) feed = s.MaxFeed;
    if (feed > 0) {
        s.ProgrammedFeed = feed;
        s.FeedChanged = -1;
    }
    s.CommandText = "B/G01";
    int rc = FramedCnAppendFeed(true);
    if (rc == kOk) rc = SendTargetAxes(true, false);
    if (rc == kOk) rc = SendCommandText();
    if (rc != kOk) return rc;
    TakeTargetsAsPositions();
    // Clears every machine axis, since a jogged axis outside X to Z is not covered by
    // TakeTargetsAsPositions and its target would otherwise join the next move.
    for (int i = 0; i < kMachineAxes; ++i) s.TargetPoint[i].set = 0;
    return kOk;
}

// Stops the jog, waits for rest, reads the real positions back and resynchronises. A last move of
// Z alone follows only if its conditions hold.
int FramedCnJogStop() {
    NcMachineState& s = Nc();
    FramedDriverState& f = FramedState();
    int rc = SendText("BSS");
    // A lost acknowledgement of an earlier frame is reported by the send that finds it, and
    // that send is dropped; the link is ready again, and a stop is never left unsent.
    if (rc == kErrNoAck) rc = SendText("BSS");
    if (rc != kOk) return rc;
    const double start = FramedNow();
    for (;;) {
        rc = FramedCnQueryState();
        if (rc != kOk) return rc;
        if (s.ReplyText[0] == 'P') break;
        // A controller that never comes to rest after a stop is reported, not waited for.
        if (FramedNow() - start >= f.BusyPollLimit) return kPositioningNotFinished;
        Sleep(0.005);
    }
    rc = EndStoppedMove();
    if (rc != kOk) return rc;
    // Where the library last put Z: the move below never takes Z lower than that.
    const float zBefore = s.axes[AxZ].Position;
    for (int i = AxX; i <= AxZ; ++i) {
        if (!XyzConfigured(i)) continue;
        float pos = 0, rel = 0;
        const char letters[2] = {kAxisLetters[i], 0};
        rc = FramedCnReadPosition(letters, pos, &rel);
        if (rc != kOk) return rc;
        // A reported position is taken only when it lies within the travel; one beyond it
        // (a controller in another unit) leaves the axis needing homing.
        double nc = 0;
        const int travel = CheckTravel(i, rel, nc);
        if (travel == kOk) s.axes[i].Position = rel;
        else if (travel == kErrBeyondTravel) s.axes[i].NotHomed = -1;
        s.TargetPoint[i].set = 0;
    }
    rc = FramedCnResync();
    if (rc == kOk) rc = FramedCnQueryState();
    if (rc != kOk) return rc;
    // The controller's interpolator is set on where it stands with a move of Z alone: never X
    // or Y (a position reported in another unit would drag the tool out of the cut), never
    // downwards (the same mistake on Z would plunge it), never beyond the travel.
    if (!XyzConfigured(AxZ) || s.axes[AxZ].NotHomed || s.axes[AxZ].Position < zBefore) return kOk;
    s.FeedChanged = -1;
    s.CommandText = "R/G01";
    rc = FramedCnAppendFeed(false);
    if (rc == kOk) {
        s.TargetPoint[AxZ].set = -1;
        s.TargetPoint[AxZ].value = s.axes[AxZ].Position;
        // The axis word is written directly, not through SendTargetAxes, so a target left on
        // another axis cannot enter this text.
        rc = AxisTargetToNc(AxZ, false, true, true, s.TargetPoint[AxZ].value);
        s.TargetPoint[AxZ].set = 0;
    }
    if (rc == kOk) rc = SendCommandText();
    return rc;
}

// Runs in steps across repeated calls: state 0 sends the move, state 1 polls for rest, and the
// call after rest closes the move. The caller repeats while it gets kCallAgain; a call with reset
// true drops a sequence under way.
int FramedCnMoveUntilInput(bool reset, int signedInput, float feed) {
    NcMachineState& s = Nc();
    FramedDriverState& f = FramedState();
    if (reset) {
        f.MoveUntilInputState = 0;
        return kOk;
    }
    int rc = kOk;
    if (f.MoveUntilInputState == 0) {
        const int n = std::abs(signedInput);
        int active = 0;
        rc = FramedCnReadInput(n, active);
        if (rc == kOk) rc = FramedCnQueryState();
        if (rc != kOk) return rc;
        // A positive number waits for the input to become active, a negative one for it to become
        // inactive. If that level is already there, the move is refused before any text goes out.
        if ((signedInput < 0 && !active) || (signedInput > 0 && active)) return kErrInputAlreadyThere;
        if (feed != 0) SetProgrammedFeed(feed, true);
        s.CommandText = "R/G01";
        rc = FramedCnAppendFeed(false);
        if (rc == kOk) rc = SendTargetAxes(true, false);
        if (rc != kOk) return rc;
        // Input 5 gives "M51E5" and -5 gives "M51NE5".
        s.CommandText += signedInput > 0 ? "M51E" : "M51NE";
        s.CommandText += std::to_string(n);
        rc = SendCommandText();
        if (rc != kOk) return rc;
        f.MoveUntilInputState = 1;
        f.MoveUntilInputStart = FramedNow();
    }
    if (f.MoveUntilInputState == 1) {
        rc = FramedCnQueryState();
        if (rc != kOk) {
            f.MoveUntilInputState = 0;
            return rc;
        }
        if (s.ReplyText[0] == 'P') {
            f.MoveUntilInputState = 2;
        } else if (FramedNow() - f.MoveUntilInputStart >= f.MoveUntilInputLimit) {
            f.MoveUntilInputState = 0;
            return kPositioningNotFinished;
        }
        // Returned even when rest has just been seen, so closing the move is left to the next
        // call.
        return kCallAgain;
    }
    f.MoveUntilInputState = 0;
    rc = EndStoppedMove();
    if (rc != kOk) return rc;
    // The input may have stopped the move short of its target, so the active axes take their
    // positions from the controller.
    for (int i = AxX; i <= AxZ; ++i) {
        if (!s.cfg.framedAxes[i].active) continue;
        rc = ReadBackAxis(i);
        if (rc != kOk) return rc;
    }
    return kOk;
}

int FramedCnArcMove(bool clockwise) {
    NcMachineState& s = Nc();
    FramedDriverState& f = FramedState();
    auto& t = s.TargetPoint;
    // The small margin is needed because 9.4 stored as a float is slightly below 9.4 as a double;
    // without it that very version would count as older.
    if (MachineModelIndex() == 2 && f.FirmwareVersion + 0.0001 < 9.4) {
        // Software arcs take several calls, so the Z flag is saved on the first one and put back
        // when the sequence ends, with success or an error.
        if (s.ArcState == 0) f.SoftArcZFlag = t[AxZ].set;
        float chord = s.cfg.framed.fullTurnStep;
        const int rc = SoftwareArcStep(false, clockwise, &chord);
        if (rc != kCallAgain) t[AxZ].set = f.SoftArcZFlag;
        return rc;
    }
    const int zFlag = t[AxZ].set;
    auto restore = [&](int rc) {
        t[AxZ].set = zFlag;
        return rc;
    };
    // Axes without a target take their present position as value but stay unset. The end point is
    // then complete for the centre and sweep calculations.
    if (!t[AxX].set) t[AxX].value = s.axes[AxX].Position;
    if (!t[AxY].set) t[AxY].value = s.axes[AxY].Position;
    const bool helix = t[AxZ].set && t[AxZ].value != s.axes[AxZ].Position;
    if (t[AxR].set) {
        int rc = Ops().ArcCenterFromRadius(clockwise);
        if (rc != kOk) return restore(rc);
        t[AxI].set = -1;
        t[AxJ].set = -1;
    }
    if (t[AxI].set && t[AxJ].set) {
        int rc = Ops().ArcCenterCorrect();
        if (rc != kOk) return restore(rc);
    }
    const bool endMoves = t[AxX].value != s.axes[AxX].Position || t[AxY].value != s.axes[AxY].Position;
    int turns = 0;
    double zPerTurn = 0;
    const double zStart = s.axes[AxZ].Position;
    if (helix) {
        // Whole turns only where the pitch agrees with the Z travel; each turn advances Z by
        // its share of the travel, so that the last piece ends on the target Z.
        double sweep = 0;
        if (endMoves && t[AxI].set && t[AxJ].set) {
            int rc = ArcSweep(clockwise, s.axes[AxX].Position, s.axes[AxY].Position, t[AxX].value, t[AxY].value,
                              t[AxI].value, t[AxJ].value, sweep);
            if (rc != kOk) return restore(rc);
        }
        const HelixTurns h = PlanHelixTurns(t[AxZ].value - zStart, t[AxK].set != 0, t[AxK].value, sweep, !endMoves);
        // A closed helix's last whole turn is its final piece.
        turns = endMoves ? h.turns : h.turns - 1;
        zPerTurn = h.zPerRadian * 2.0 * M_PI;
        // Keeps SendTargetAxes from writing the final Z into a piece; each piece gets its own Z
        // word below. The restore helper puts the flag back on every exit from here on.
        t[AxZ].set = 0;
        if (turns > 0) Ops().BeginNonStop();
    }
    if (s.CurrentCommand == 0) s.FeedChanged = -1;

    bool dir = clockwise;
    const auto& ax = s.axes;
    // Each mirrored axis reverses the sense of rotation as the controller sees it. One reversal
    // turns "G02" into "G03", while two cancel out.
    if ((ax[AxX].TravelEndA < ax[AxX].TravelEndB) != (ax[AxY].TravelEndA < ax[AxY].TravelEndB)) dir = !dir;
    if (s.cfg.machine.axes[AxX].flags & control::kAxisHomeNegative) dir = !dir;
    if (s.cfg.machine.axes[AxY].flags & control::kAxisHomeNegative) dir = !dir;
    const int decimals = MachineModelIndex() < 2 ? 4 : 2;

    for (int piece = 0; piece <= turns; ++piece) {
        const bool last = piece == turns;
        int rc = kOk;
        if (s.FeedChanged) {
            s.CommandText = "R/";
            rc = FramedCnAppendFeed(false);
            if (rc != kOk) return restore(rc);
            // A length above 2 means a feed word was added after "R/". The feed travels in its own
            // text ahead of the arc, and an empty one is not sent.
            if (s.CommandText.size() > 2) {
                rc = SendCommandText();
                if (rc != kOk) return restore(rc);
            }
        }
        s.CommandText = "R/";
        if (s.NonStop && f.NonStopStartPending) s.CommandText += "G62";
        f.NonStopStartPending = 0;
        if (turns == 0) AppendPathWords(false);
        s.CommandText += dir ? "G02" : "G03";
        if (last && endMoves) {
            rc = SendTargetAxes(true, false);
            if (rc != kOk) return restore(rc);
        } else {
            // A full circle has no end point different from its start, so it is named by this word
            // and not by X and Y.
            s.CommandText += "ARC360";
        }
        if (!t[AxI].set || !t[AxJ].set) return restore(kErrArcCentre);
        double cx = 0, cy = 0;
        // The centre is sent as a converted X and Y position, with Origin, Factor and Offset
        // applied as for any axis target.
        rc = ControllerValue(AxX, t[AxI].value, cx);
        if (rc == kOk) rc = ControllerValue(AxY, t[AxJ].value, cy);
        if (rc != kOk) return restore(rc);
        s.CommandText += "MPX";
        rc = AppendNumberText(s.CommandText, cx, decimals);
        s.CommandText += "Y";
        if (rc == kOk) rc = AppendNumberText(s.CommandText, cy, decimals);
        if (rc != kOk) return restore(rc);
        if (helix) {
            // From Z 0 with 5 per turn, the full turns end at 5 and 10. The last piece uses the
            // target itself, so rounding in the pitch does not add up.
            const double z = last ? t[AxZ].value : zStart + zPerTurn * (piece + 1);
            rc = AxisTargetToNc(AxZ, false, true, true, z);
            if (rc != kOk) return restore(rc);
        }
        rc = SendCommandText();
        if (rc != kOk) return restore(rc);
    }
    return restore(kOk);
}

// Reads the door input where the machine has one configured, then falls through to the state
// query, so kOk also means no controller error was found. The pointer may be null when only the
// result matters.
int FramedCnCheckDoor(int* doorOpen) {
    NcMachineState& s = Nc();
    if (doorOpen) *doorOpen = 0;
    const int n = s.cfg.machine.librarySetting88;
    if (FramedLinkLive() && (s.cfg.machine.flags & (1u << 4)) && n != 0) {
        int active = 0;
        int rc = FramedCnReadInput(std::abs(n), active);
        if (rc != kOk) return rc;
        // The sign follows the same rule as the drive inputs: a positive number means closed while
        // active, a negative one closed while inactive.
        if ((n < 0 && active) || (n > 0 && !active)) {
            if (doorOpen) *doorOpen = -1;
            // Remembered beyond this call, so FramedCnReinit knows that initialisation is due
            // after the door was found open.
            FramedState().ReinitNeeded = -1;
            return kErrDoorOpen;
        }
    }
    return FramedCnQueryState();
}

}  // namespace control::pilot
