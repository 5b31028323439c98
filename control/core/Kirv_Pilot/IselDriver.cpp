#include "control/core/Kirv_Pilot/IselDriver.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "control/core/Kirv_Pilot/AxisUnits.h"
#include "control/core/Kirv_Pilot/ControllerParams.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/Kirv_Pilot/Wincom.h"

namespace control::pilot {

namespace {

constexpr int kErrIoNumber = 103;
constexpr int kErrIoUnavailable = 104;
constexpr int kErrModelRefused = 105;
constexpr int kErrMemory = 208;
constexpr int kErrDoorOpen = 245;
constexpr int kErrProgramMode = 246;
constexpr int kReplyCapacity = 2000;
constexpr int kPositionDigits = 6;
constexpr double kProgramStepZ = 5.0;  // the tool is lifted by this much between two programs
constexpr long kMinSteps = 35;         // slowest speed the controller takes, steps per second
constexpr int kStatusProbeDwellTenths = 3;  // the dwell the status question is asked during

using Steady = std::chrono::steady_clock;
double Since(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }
void PollSleep() { std::this_thread::sleep_for(std::chrono::duration<double>(Timings().pollSleep)); }

void MarkAxesUnknown() {
    for (auto& a : Nc().axes) a.NotHomed = -1;
}

bool Live() {
    const NcMachineState& s = Nc();
    return !s.NoController && s.PortOpen != 0;
}
bool ProgramMode() { return Nc().NonStop != 0; }
bool Configured(int i) { return Nc().axes[i].Present != 0; }
int Flags() { return Nc().cfg.isel.flags; }
double CommandWait() { return IselState().CommandWait; }

int MachineAxisIndex(char letter, int& index) {
    if (AxisIndexFromLetter(letter, index) != kOk || index >= kMachineAxes) return kErrUnknownAxis;
    return kOk;
}

// Speed in controller steps per second of `mmPerMin` on `axis`, at least the controller's
// slowest speed.
long StepsPerSecond(int axis, double mmPerMin) {
    const double v = mmPerMin * (1.0 / 60.0) * IselStepsRatio(axis);
    const long steps = std::isfinite(v) ? static_cast<long>(v) : kMinSteps;
    return std::max(steps, kMinSteps);
}

bool TargetMoves(int i) {
    const NcMachineState& s = Nc();
    return s.TargetPoint[i].set && Configured(i) && s.TargetPoint[i].value != s.axes[i].Position;
}

// A move of Z alone by `dz` (part coordinates follow the target, whatever the result).
int MoveZBy(double dz) {
    NcMachineState& s = Nc();
    for (auto& t : s.TargetPoint) t.set = 0;
    TargetEntry& t = s.TargetPoint[AxZ];
    t.set = -1;
    t.value = static_cast<float>(s.axes[AxZ].Position + dz);
    const int rc = IselFeedMove();
    s.axes[AxZ].Position = t.value;
    t.set = 0;
    return rc;
}

// A byte from the controller, or a command just sent to it, restarts the watch for silence.
void Heard() {
    IselDriverState& st = IselState();
    st.LastHeard = Steady::now();
    st.StatusUnanswered = false;
}

// What the controller executes before it answers (a move, a reference run, a program): the
// only commands during which the status may be asked. A controller storing a program or at
// rest could take the byte as part of a line.
bool IsExecution(const std::string& text) {
    return text.rfind("@0M", 0) == 0 || text.rfind("@0R", 0) == 0 || text == "@0S";
}

bool IsStatusAnswer(char c) { return c == 'r' || c == 'b'; }

int AskStatus() {
    IselState().StatusAsked = true;
    return WincomWrite(std::string(1, static_cast<char>(kIselStatusByte)));
}

// Discards what has arrived while no reply is due: a late answer to a status question. Bounded:
// a line that keeps sending cannot hold the caller.
int DrainInput() {
    for (int n = 0; n < kReplyCapacity; ++n) {
        std::string byte;
        bool complete = false;
        const int rc = WincomReadAvailable(byte, kWincomAccumulatorSize, complete, 1, {}, nullptr);
        if (rc != kOk) return rc;
        if (!complete || byte.empty()) return kOk;
    }
    return kOk;
}

// After a reply that did not come within its limit: what the controller still sends (the late
// reply) is taken and thrown away until the line has been quiet for `quiet` seconds, so that it
// is not read as the answer to the next question. Bounded: a line that keeps sending cannot hold
// the caller longer than a command's limit and the quiet time.
int SettleLine(double quiet) {
    const IselDriverState& st = IselState();
    const auto start = Steady::now();
    auto quietSince = start;
    while (Since(quietSince) < quiet && Since(start) < st.CommandWait + quiet) {
        std::string byte;
        bool complete = false;
        const int rc = WincomReadAvailable(byte, kWincomAccumulatorSize, complete, 1, {}, nullptr);
        if (rc != kOk) return rc;
        if (complete && !byte.empty())
            quietSince = Steady::now();
        else
            PollSleep();
    }
    return kOk;
}

// Called while a completion is due and nothing has arrived. When the controller answered the
// status question at its initialisation and an execution is under way, once nothing has been
// heard for the status interval the controller is asked for its status (again at each
// interval); the answer is not waited for here, whatever arrives counts at the next poll. A
// question that stays unanswered for the silence limit means a silent controller: reported
// with the code of a completion that never came, so that the caller stops the machine at once.
int WatchSilence() {
    IselDriverState& st = IselState();
    // A command that executes nothing (a query, a stored line) is answered at once: nothing
    // heard for the command wait since it went out is a silent controller, whether or not it
    // answers the status question. A reply a failed query left due is never a motion to wait for.
    if (!st.ExecutionDue) return Since(st.LastHeard) > CommandWait() ? kErrCompletionTimeout : kOk;
    if (!st.StatusWatch) return kOk;
    if (st.StatusUnanswered && Since(st.UnansweredSince) > st.SilenceLimit) return kErrCompletionTimeout;
    if (Since(st.LastHeard) < st.StatusInterval || Since(st.LastStatusAsked) < st.StatusInterval) return kOk;
    const int rc = AskStatus();
    if (rc != kOk) return rc;
    const auto now = Steady::now();
    st.LastStatusAsked = now;
    if (!st.StatusUnanswered) {
        st.StatusUnanswered = true;
        st.UnansweredSince = now;
    }
    return kOk;
}

// Before a query, the completion reply of a command still due is taken: otherwise it would be
// read as the query's status and the data shifted by one character.
int TakePendingCompletion() {
    if (!Live() || IselState().ReplyReady) return kOk;
    return IselWaitDone(0);
}

// The path-end rule of the continuous path: the stored program is run once the path ends.
bool PathEnds() {
    const NcMachineState& s = Nc();
    return s.NonStop && (s.NonStopDepth == 0 || (s.NextCommand == 15 && s.NonStopDepth == 1));
}

int EndPathProgram() {
    const int rc = IselEndProgram(false, false);
    Nc().NonStop = 0;
    return rc;
}

// A command run on its own: outside program mode it is wrapped in a program of its own and
// its end is awaited; in program mode it is stored in the running program.
int RunStoredCommand(const std::string& text) {
    NcMachineState& s = Nc();
    if (ProgramMode()) return IselSendAndWait(text);
    int rc = IselSendAndWait("@0i");
    s.MotionCommandsSent = 0;
    if (rc == kOk) rc = IselSendAndWait(text);
    if (rc == kOk) rc = IselSendAndWait("9");
    if (rc == kOk) rc = IselSend("@0S");
    if (rc == kOk) rc = IselWaitDone(0);
    s.MotionCommandsSent = 0;
    return rc;
}

int PulseOutput(int output) {
    int rc = IselWriteOutput(output, 1);
    if (rc == kOk) rc = IselDwell(static_cast<float>(IselState().PulseSeconds));
    if (rc == kOk) rc = IselWriteOutput(output, 0);
    if (rc == kOk) rc = IselDwell(static_cast<float>(IselState().PulseSeconds));
    return rc;
}

bool HexDigits(const std::string& text, size_t at, size_t count, long& value) {
    if (at + count > text.size()) return false;
    long v = 0;
    for (size_t k = at; k < at + count; ++k) {
        const char c = text[k];
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        v = v * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    value = v;
    return true;
}

// Whether the controller answers the status question while it executes, asked during a short
// dwell run as a program of its own (no axis moves: the axes need not be homed). Only an answer
// ("r" or "b") that comes before the program's completion turns the silence watch on: a
// controller that answers only at rest would answer the same question at rest too, and then
// fall silent during every long execution, which the watch would take for a lost controller.
// Any other byte (a refusal of the unknown byte) leaves the watch off; a controller that took
// the byte for the start of a line refuses the model probe that follows, which the
// initialisation expects and recovers from; a late answer is drained before the next command.
int ProbeStatusDuringExecution() {
    NcMachineState& s = Nc();
    IselDriverState& st = IselState();
    st.StatusWatch = false;
    if (!Live()) return kOk;
    int rc = IselSendAndWait("@0i");
    if (rc == kOk) rc = IselSendAndWait("5" + std::to_string(kStatusProbeDwellTenths));
    if (rc == kOk) rc = IselSendAndWait("9");
    if (rc == kOk) rc = IselSend("@0S");
    s.MotionCommandsSent = 0;
    if (rc == kOk) rc = AskStatus();
    if (rc != kOk) return rc;
    bool answered = false;
    const auto start = Steady::now();
    for (;;) {
        std::string byte;
        bool complete = false;
        rc = WincomReadAvailable(byte, kWincomAccumulatorSize, complete, 1, {}, nullptr);
        if (rc != kOk) return rc;
        if (complete && !byte.empty()) {
            const char c = byte[0];
            if (IsStatusAnswer(c)) answered = true;
            if (c == '0') break;  // the program's completion; a refusal of the question is passed over
            continue;
        }
        if (Since(start) > st.InitWait) return kErrCompletionTimeout;
        PollSleep();
    }
    st.ReplyReady = -1;
    st.StatusWatch = answered;
    return kOk;
}

}  // namespace

IselDriverState& IselState() {
    static IselDriverState state;
    return state;
}

void ResetIselDriverState() {
    IselDriverState& st = IselState();
    IselDriverState fresh;
    fresh.CommandWait = st.CommandWait;
    fresh.InitWait = st.InitWait;
    fresh.PulseSeconds = st.PulseSeconds;
    fresh.StatusInterval = st.StatusInterval;
    fresh.SilenceLimit = st.SilenceLimit;
    fresh.QueryDataQuiet = st.QueryDataQuiet;
    st = fresh;
}

int IselReplyCode(char c) {
    if (c == '0') return kOk;
    if (c >= '1' && c <= '9') return 2000 + (c - '0');
    if (c >= 'A' && c <= 'Z') return 2010 + (c - 'A');
    return kErrSoftware;
}

double IselStepsRatio(int axis) {
    if (axis < 0 || axis >= kMachineAxes) return 0.0;
    const auto& a = Nc().cfg.machine.axes[axis];
    return a.iselDrive1 != 0.0f ? static_cast<double>(a.iselDrive2) / a.iselDrive1 : 0.0;
}

// --- Link -----------------------------------------------------------------------------------

int IselSend(const std::string& text, bool cr) {
    // A stop always wins: once the operator has asked for it, no motion leaves for the
    // controller, whichever step was already on its way to it (a run's move waits for the door
    // check and the plane before it goes out). The stop sequence clears the request first.
    if (IsExecution(text) && StopRequested()) return kStopAsked;
    NcMachineState& s = Nc();
    if (ProgramMode()) ++s.MotionCommandsSent;
    IselDriverState& st = IselState();
    const bool replyWasDue = !st.ReplyReady;
    st.ReplyReady = 0;
    st.ExecutionDue = IsExecution(text);
    if (!Live()) return kOk;
    if (st.StatusAsked && !replyWasDue) {
        const int rc = DrainInput();
        if (rc != kOk) return rc;
    }
    Heard();
    return WincomWrite(cr ? text + "\r" : text);
}

int IselReceive(std::string& text, int capacity, int extra, double timeLimit) {
    if (!Live()) return kOk;
    IselDriverState& st = IselState();
    const bool blocking = extra > 0 || timeLimit > 0;
    char status = 0;
    for (;;) {
        std::string byte;
        if (blocking) {
            const int rc = WincomReceive(byte, kWincomAccumulatorSize, 1, {}, timeLimit, nullptr);
            if (rc != kOk) return rc;
        } else {
            bool complete = false;
            const int rc = WincomReadAvailable(byte, kWincomAccumulatorSize, complete, 1, {}, nullptr);
            if (rc != kOk) return rc;
            if (!complete || byte.empty()) {
                text.clear();
                return kOk;
            }
        }
        if (byte.empty()) continue;
        Heard();
        const char c = byte[0];
        if (std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'Z')) {
            status = c;
            break;
        }
    }
    if (capacity < 2) return kErrReplyTooLong;
    text.assign(1, status);
    if (status != '0') return IselReplyCode(status);
    if (extra <= 0) return kOk;
    if (extra + 1 > capacity) return kErrReplyTooLong;
    std::string data;
    const int rc = WincomReceive(data, kWincomAccumulatorSize, extra, {}, timeLimit, nullptr);
    if (rc != kOk) return rc;
    Heard();
    text = data;
    st.ReplyReady = -1;
    return kOk;
}

int IselGetMotionState(int& finished) {
    IselDriverState& st = IselState();
    finished = 0;
    if (!Live()) {
        st.ReplyReady = -1;
        finished = -1;
        return kOk;
    }
    if (st.ReplyReady) {
        finished = -1;
        return kOk;
    }
    std::string text;
    const int rc = IselReceive(text, kReplyCapacity, 0, 0);
    if (rc != kOk) return rc;
    if (text.empty()) return WatchSilence();
    st.ReplyReady = -1;
    finished = -1;
    return kOk;
}

int IselWaitDone(double timeLimit) {
    const auto start = Steady::now();
    for (;;) {
        int finished = 0;
        const int rc = IselGetMotionState(finished);
        if (rc != kOk) return rc;
        if (finished) return kOk;
        const double elapsed = Since(start);
        if (timeLimit > 0 && elapsed > timeLimit) return kErrCompletionTimeout;
        // Without a limit of its own (the end of a program) the wait still has the library's
        // bound: a controller that never finishes is reported, not waited for.
        if (timeLimit <= 0 && elapsed > Timings().restWaitLimit) return kErrMoveTooLong;
        // The end of a program is waited for as long as it runs: a stop asked meanwhile is sent
        // by the caller, which must get the line back for it.
        if (timeLimit <= 0 && StopRequested()) return kStopAsked;
        PollSleep();
    }
}

int IselSendAndWait(const std::string& text, double timeLimit) {
    const int rc = IselSend(text, true);
    if (rc != kOk) return rc;
    return IselWaitDone(timeLimit < 0 ? CommandWait() : timeLimit);
}

int IselExchange(const std::string& command, std::string& reply) {
    reply.clear();
    int rc = TakePendingCompletion();
    if (rc == kOk) rc = IselSend(command, true);
    if (rc != kOk || !Live()) return rc;
    std::string status;
    rc = IselReceive(status, kReplyCapacity, 0, CommandWait());
    reply = status;
    // The data of a query follow the status at once; take what arrives while it keeps coming.
    for (;;) {
        std::string more;
        if (WincomReceive(more, kWincomAccumulatorSize, 1, {}, IselState().QueryDataQuiet, nullptr) != kOk) break;
        reply += more;
    }
    IselState().ReplyReady = -1;
    return rc;
}

// --- Modes and programs -----------------------------------------------------------------------

int IselSetPlane(bool programForm) {
    static const char* const kForms[4] = {"e0", "e1", "e2", "z1"};
    const int mode = IselState().InterpolationMode;
    if (mode < 0 || mode > 3) return kErrSoftware;
    return IselSendAndWait(std::string(programForm ? "" : "@0") + kForms[mode]);
}

int IselSelectInterpolation(bool withTargets) {
    IselDriverState& st = IselState();
    int mode = 0;
    if (withTargets) {
        const bool x = TargetMoves(AxX), y = TargetMoves(AxY), z = TargetMoves(AxZ);
        if (!(Flags() & kIselNo3dInterpolation) && x && y && z) mode = 3;
        else if (x && y) mode = 0;
        else if (x && z) mode = 1;
        else if (y && z) mode = 2;
        else if (z) mode = 1;
    }
    if (mode == st.InterpolationMode) return kOk;
    int rc = kOk;
    if (st.InterpolationMode == 3) rc = IselSendAndWait(ProgramMode() ? "z0" : "@0z0");
    st.InterpolationMode = mode;
    if (rc != kOk) return rc;
    return IselSetPlane(ProgramMode());
}

int IselBeginProgram(bool lowerZ, bool plane) {
    NcMachineState& s = Nc();
    int rc = IselSendAndWait("@0i");
    if (rc == kOk && plane) rc = IselSetPlane(true);
    if (rc == kOk && lowerZ) rc = MoveZBy(-kProgramStepZ);
    s.MotionCommandsSent = 0;
    return rc;
}

int IselEndProgram(bool waitForEnd, bool liftZ) {
    NcMachineState& s = Nc();
    int rc = kOk;
    if (liftZ) rc = MoveZBy(kProgramStepZ);
    if (rc == kOk) rc = IselSendAndWait("9");
    if (rc == kOk) rc = IselSend("@0S");
    if (rc == kOk && waitForEnd) rc = IselWaitDone(0);
    s.MotionCommandsSent = 0;
    return rc;
}

int IselWaitQueueRoom() {
    NcMachineState& s = Nc();
    if (!ProgramMode() || s.MotionCommandsSent <= s.cfg.isel.programSize + 5) return kOk;
    int rc = IselEndProgram(true, true);
    if (rc == kOk) rc = IselBeginProgram(true, true);
    return rc;
}

// --- Initialisation and checks ------------------------------------------------------------------

int IselInit(bool full) {
    NcMachineState& s = Nc();
    IselDriverState& st = IselState();
    st.InterpolationMode = (Flags() & kIselNo3dInterpolation) ? 0 : 3;
    if (ProgramMode()) return kErrProgramMode;
    if (full) {
        // The initialisation resets the controller's axes: until it has succeeded, nothing is
        // initialised and no axis is homed, whatever the outcome.
        for (auto& a : s.axes) a.NotHomed = -1;
        st.NcInitialised = 0;
        if (Live()) {
            const int rc = SerialReopen();
            if (rc != kOk) return rc;
        }
        int mask = 0;
        for (int i = 0; i < kMachineAxes; ++i)
            if (Configured(i)) mask |= 1 << i;
        const std::string maskCommand = "@0" + std::to_string(mask);
        // Each question of the initialisation starts on an empty line: a byte that came late
        // for an earlier one would otherwise be read as its answer.
        const auto ask = [](const std::string& text, double limit) {
            const int drained = Live() ? DrainInput() : kOk;
            return drained != kOk ? drained : IselSendAndWait(text, limit);
        };
        int rc = ask(maskCommand, st.InitWait);
        if (rc == kOk) rc = ProbeStatusDuringExecution();
        if (rc != kOk) return rc;
        // A controller that takes the model probe is of a model this driver cannot drive.
        rc = ask("@08", -1);
        if (rc == kOk && Live()) return kErrModelRefused;
        if (rc != kOk) {
            rc = ask(maskCommand, -1);
            if (rc != kOk) return rc;
        }
        std::string speeds = "@0d";
        for (int i = 0; i < kMachineAxes; ++i) {
            if (!Configured(i)) continue;
            speeds += std::to_string(StepsPerSecond(i, s.cfg.machine.axes[i].iselDrive3)) + ",";
        }
        if (speeds.back() == ',') speeds.pop_back();
        rc = ask(speeds, -1);
        if (rc != kOk) return rc;
        st.NcInitialised = -1;
        st.ReinitNeeded = 0;
        st.OutputPortShadow = {0, 0};
        if (Flags() & kIselIoPort) {
            rc = IselWritePort(1, 0);
            if (rc == kOk) rc = IselWritePort(2, 0);
            if (rc != kOk) return rc;
        }
    }
    st.ReplyReady = -1;
    int rc = kOk;
    if (!((Flags() & kIselSpindlePulses) && s.SpindleState == 0)) {
        rc = Ops().AuxProgramDefined(0, false) ? Ops().RunAuxProgram(0, false) : NcSpindleStop();
        s.SpinUpPending = 0;
    }
    if (rc == kOk) {
        s.SpindleState = 0;
        NcSetFeedOverride(1.0f);
    }
    s.SpindleStopped = -1;
    return rc;
}

int IselCheckAndReinit(bool* doorRead) {
    if (doorRead) *doorRead = false;
    if (ProgramMode()) return kOk;
    const int door = IselCheckDoorClosed(nullptr);
    if (!IselState().ReinitNeeded) {
        if (doorRead) *doorRead = true;
        return door;
    }
    // A link that failed its test is told as such, with its first error, even when the
    // initialisation brings the line back: the operator learns what happened before anything
    // asks to move the machine (which the initialisation left needing a homing). What the
    // controller still sends late for the test is thrown away first.
    const bool linkFailed = door != kOk && door != kErrDoorOpen;
    int rc = linkFailed ? SettleLine(IselState().LateReplyQuiet) : kOk;
    if (rc == kOk) rc = IselInit(true);
    return linkFailed ? door : rc;
}

int IselCheckDoorClosed(int* doorOpen) {
    NcMachineState& s = Nc();
    IselDriverState& st = IselState();
    if (doorOpen) *doorOpen = 0;
    if (!Live() || Dispatch().JogActive || ProgramMode() || !st.ReplyReady) return kOk;
    const int n = s.cfg.machine.librarySetting88;
    if ((s.cfg.machine.flags & (1u << 4)) && n != 0) {
        int active = 0;
        const int rc = IselReadInput(std::abs(n), active);
        if (rc != kOk) return rc;
        if ((n > 0 && !active) || (n < 0 && active)) {
            if (doorOpen) *doorOpen = -1;
            st.ReinitNeeded = -1;
            return kErrDoorOpen;
        }
        return kOk;
    }
    // Without a door switch the link itself is tested. Its failure is a link fault, told with
    // its own code: the door message is kept for the door switch.
    int rc = DrainInput();
    if (rc != kOk) return rc;
    rc = IselSendAndWait("@0i");
    if (rc == kOk) rc = IselSendAndWait("9");
    if (rc != kOk) {
        st.ReplyReady = -1;
        st.ReinitNeeded = -1;
    }
    return rc;
}

// --- Moves ---------------------------------------------------------------------------------------

int IselAppendMove(bool rapid, bool noOverride, bool relative, bool doubleZ) {
    NcMachineState& s = Nc();
    double d[3] = {0, 0, 0};
    for (int i = AxX; i <= AxZ; ++i)
        if (s.TargetPoint[i].set && Configured(i)) d[i] = s.TargetPoint[i].value - s.axes[i].Position;
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const bool override = !noOverride && !s.FeedHold && s.FeedOverride > 0;
    long common = kMinSteps;
    for (int i = AxX; i <= AxZ; ++i) {
        double v = 0;
        if (length > 0) v = rapid ? s.cfg.machine.axes[i].panelSpeed : std::fabs(d[i] / length * s.ProgrammedFeed);
        if (override) v *= s.FeedOverride;
        common = std::max(common, StepsPerSecond(i, v));
    }
    const std::string speed = std::to_string(common);
    std::string& text = s.CommandText;
    bool first = true;
    for (int i = 0; i < kMachineAxes; ++i) {
        if (!Configured(i)) continue;
        if (!first) text += ",";
        first = false;
        const TargetEntry& t = s.TargetPoint[i];
        if (relative) {
            const double distance = t.set ? (t.value - s.axes[i].Position) * s.axes[i].Factor : 0.0;
            int rc = AppendNumberText(text, distance, 0);
            if (rc != kOk) return rc;
            text += "," + speed;
            if (doubleZ && i == AxZ) text += ",0," + speed;
        } else {
            const double value = t.set ? t.value : s.axes[i].Position;
            int rc = AxisTargetToNc(i, false, true, true, value);
            if (rc != kOk) return rc;
            text += "," + speed;
        }
    }
    if (!relative) text += ",0,32";
    return kOk;
}

int IselPosition(bool rapid, bool noOverride) {
    int rc = kOk;
    if (ProgramMode()) {
        // A housekeeping move (a pause, the end of a run) inside a continuous path: what the
        // path has stored runs first, as queued moves do on the other controllers, then the
        // move goes out directly. Refusing it would leave a stop that cannot raise the tool.
        rc = IselEndProgram(true, false);
        Nc().NonStop = 0;
        if (rc != kOk) return rc;
    }
    rc = IselSelectInterpolation(true);
    if (rc != kOk) return rc;
    NcMachineState& s = Nc();
    s.CommandText = "@0M";
    rc = IselAppendMove(rapid, noOverride, false, false);
    if (rc != kOk) return rc;
    return IselSend(s.CommandText);
}

namespace {
int SendMove(bool rapid) {
    NcMachineState& s = Nc();
    int rc = IselSelectInterpolation(true);
    if (rc != kOk) return rc;
    s.CommandText = ProgramMode() ? "m" : "@0M";
    rc = IselAppendMove(rapid, false, false, false);
    if (rc == kOk) rc = IselSend(s.CommandText);
    if (rc == kOk && ProgramMode()) rc = IselWaitDone(CommandWait());
    return rc;
}
}  // namespace

int IselRapidMove() { return SendMove(true); }

int IselFeedMove() {
    bool any = false;
    for (int i = 0; i < kMachineAxes; ++i) any = any || TargetMoves(i);
    if (any) {
        const int rc = SendMove(false);
        if (rc != kOk) return rc;
    } else if (!ProgramMode()) {
        IselState().ReplyReady = -1;
    }
    return PathEnds() ? EndPathProgram() : kOk;
}

int IselPointSeries(int count, const float* pairs) {
    NcMachineState& s = Nc();
    if (count > 0 && !pairs) return kErrMemory;
    if (count <= 0) return kOk;
    for (auto& t : s.TargetPoint) t.set = 0;
    s.TargetPoint[AxX].set = s.TargetPoint[AxY].set = -1;
    int rc = IselSelectInterpolation(false);
    if (rc != kOk) return rc;
    bool opened = false;
    if (count > 1) {
        IselState().LastBeginResult = kOk;
        const int depth = s.NonStopDepth;
        Ops().BeginNonStop();
        if (s.NonStopDepth == depth) return IselState().LastBeginResult != kOk ? IselState().LastBeginResult : kErrSoftware;
        opened = true;
    }
    for (int k = 0; k < count; ++k) {
        s.TargetPoint[AxX].set = s.TargetPoint[AxY].set = -1;
        s.TargetPoint[AxX].value = pairs[2 * k];
        s.TargetPoint[AxY].value = pairs[2 * k + 1];
        rc = IselFeedMove();
        s.axes[AxX].Position = pairs[2 * k];
        s.axes[AxY].Position = pairs[2 * k + 1];
        if (rc == kOk && ProgramMode() && s.MotionCommandsSent > s.cfg.isel.programSize + 5) {
            rc = IselEndProgram(true, true);
            if (rc == kOk) rc = IselBeginProgram(true, true);
        }
        if (rc != kOk) {
            // The series' own begin is taken back, so that a retry of the record opens it again
            // on the same depth.
            if (opened && s.NonStopDepth > 0) --s.NonStopDepth;
            return rc;
        }
    }
    s.TargetPoint[AxX].set = s.TargetPoint[AxY].set = 0;
    if (opened && s.NonStopDepth > 0) --s.NonStopDepth;
    if (PathEnds()) {
        rc = IselSendAndWait("9");
        if (rc == kOk) rc = IselSend("@0S");
        s.MotionCommandsSent = 0;
        s.NonStop = 0;
    }
    return rc;
}

int IselMoveUntilInput(float feed) {
    NcMachineState& s = Nc();
    if (ProgramMode()) return kErrProgramMode;
    // A probe toward what it may touch goes at its own feed, never at the one the program left
    // in force; the caller gives the feed in force back afterwards.
    SetProgrammedFeed(feed, false);
    int rc = IselSelectInterpolation(true);
    if (rc == kOk) rc = IselBeginProgram(false, true);
    if (rc != kOk) return rc;
    s.CommandText = "6";
    rc = IselAppendMove(false, true, true, true);
    if (rc == kOk) rc = IselSendAndWait(s.CommandText);
    if (rc == kOk) rc = IselSendAndWait("9");
    if (rc == kOk) rc = IselSend("@0S");
    s.MotionCommandsSent = 0;
    if (rc != kOk) return rc;
    rc = PollUntilDone([] { return NcPollPositioning(); });
    if (rc != kOk) return rc;
    // The move ended where the input changed, somewhere short of its target: the library
    // learns where from the controller, or no longer trusts the axes.
    for (int i = 0; i < kMachineAxes; ++i) {
        if (!s.TargetPoint[i].set || !Configured(i)) continue;
        const char letters[2] = {kAxisLetters[i], 0};
        float position = 0, relative = 0;
        rc = IselReadPosition(letters, position, &relative);
        if (rc != kOk) {
            MarkAxesUnknown();
            return rc;
        }
        // The target of a move the stop cut short is where the axis stands now: a move after
        // the stop (the raise of Z) carries every axis, and must not take X and Y on to the
        // abandoned target through the stock.
        s.axes[i].Position = relative;
        s.TargetPoint[i].set = -1;
        s.TargetPoint[i].value = relative;
    }
    return kOk;
}

int IselJogStart(char letter, int direction, char second, int secondDirection, float feed) {
    NcMachineState& s = Nc();
    if (ProgramMode()) return kErrProgramMode;
    int a = 0, b = -1;
    if (MachineAxisIndex(letter, a) != kOk) return kErrUnknownAxis;
    if (second && MachineAxisIndex(second, b) != kOk) return kErrUnknownAxis;
    int rc = IselSelectInterpolation(true);
    if (rc != kOk) return rc;
    const auto& mc = s.cfg.machine.axes;
    for (auto& t : s.TargetPoint) t.set = 0;
    s.TargetPoint[a].set = -1;
    s.TargetPoint[a].value = (direction == 0 ? mc[a].lowerLimit + 1.0f : mc[a].upperLimit - 1.0f) - s.axes[a].Origin;
    if (b >= 0) {
        s.TargetPoint[b].set = -1;
        s.TargetPoint[b].value = (secondDirection == 0 ? mc[b].lowerLimit : mc[b].upperLimit) - s.axes[b].Origin;
    }
    const float clamped = std::min(feed, s.MaxFeed);
    if (clamped > 0) {
        s.ProgrammedFeed = clamped;
        s.FeedChanged = -1;
    }
    s.CommandText = "@0m";
    rc = IselAppendMove(false, true, false, false);
    if (rc == kOk) rc = IselSendAndWait(s.CommandText);
    for (int i = 0; i < kMachineAxes; ++i) {
        if (!s.TargetPoint[i].set) continue;
        if (rc == kOk) s.axes[i].Position = s.TargetPoint[i].value;
        s.TargetPoint[i].set = 0;
    }
    // A jog whose start was lost on the line may be running: where the axes are is unknown.
    if (rc >= 300 && rc < 400) MarkAxesUnknown();
    return rc;
}

namespace {
// Never refused: the stop byte goes out whatever the state of the driver.
int WriteStopBytes() {
    if (Live()) {
        const std::string stop(1, static_cast<char>(kIselStopByte));
        for (int k = 0; k < kIselStopRepeats; ++k) {
            const int rc = WincomWrite(stop);
            if (rc != kOk) return rc;
        }
    }
    IselState().ReplyReady = -1;
    return kOk;
}
}  // namespace

int IselStopNow() {
    NcMachineState& s = Nc();
    if (const int rc = WriteStopBytes(); rc != kOk) return rc;
    // The stored program is abandoned with it: what follows is a command of its own.
    s.NonStop = 0;
    s.NonStopDepth = 0;
    s.MotionCommandsSent = 0;
    return kOk;
}

int IselJogStop() {
    NcMachineState& s = Nc();
    // The same stop ends a jog and a run: a stored program (being input or running) is
    // abandoned with it, so that nothing sent later starts what the path had stored, and the
    // positions are read as direct queries.
    const bool replyWasDue = Live() && !IselState().ReplyReady;
    if (const int rc = IselStopNow(); rc != kOk) return rc;
    // The answer of the command the stop overtook may still be on its way (a move that ended
    // as the stop went out): taken as the status of the first position query, it would shift
    // the digits by one and the next move would carry that axis somewhere else.
    if (replyWasDue)
        if (const int rc = SettleLine(IselState().StopReplyQuiet); rc != kOk) return rc;
    for (int i = 0; i < kMachineAxes; ++i) {
        if (!Configured(i)) continue;
        const char letters[2] = {kAxisLetters[i], 0};
        float position = 0, relative = 0;
        const int rc = IselReadPosition(letters, position, &relative);
        if (rc != kOk) {
            // The jog ended somewhere the library could not learn.
            MarkAxesUnknown();
            return rc;
        }
        // The target of a move the stop cut short is where the axis stands now: a move after
        // the stop (the raise of Z) carries every axis, and must not take X and Y on to the
        // abandoned target through the stock.
        s.axes[i].Position = relative;
        s.TargetPoint[i].set = -1;
        s.TargetPoint[i].value = relative;
    }
    return kOk;
}

int IselHomeAxis(const char* letters) {
    if (!letters || !letters[0]) return kErrUnknownAxis;
    int mask = 0;
    for (const char* p = letters; *p; ++p) {
        int i = 0;
        if (MachineAxisIndex(*p, i) != kOk) return kErrUnknownAxis;
        mask |= 1 << i;
    }
    // No reference run while a program is being stored: it would be stored, not run.
    if (ProgramMode()) return kErrProgramMode;
    return IselSend("@0R" + std::to_string(mask));
}

int IselReadPosition(const char* letters, float& position, float* relative) {
    NcMachineState& s = Nc();
    IselDriverState& st = IselState();
    if (ProgramMode()) return kErrProgramMode;
    int axis = 0;
    if (!letters || MachineAxisIndex(letters[0], axis) != kOk) return kErrUnknownAxis;
    const NcAxisState& a = s.axes[axis];
    double pos = 0;
    if (Live()) {
        int rc = TakePendingCompletion();
        if (rc != kOk) return rc;
        int configured = 0;
        for (int i = 0; i < kMachineAxes; ++i) configured += Configured(i) ? 1 : 0;
        rc = IselSend("@0P");
        if (rc != kOk) return rc;
        std::string reply;
        rc = IselReceive(reply, kReplyCapacity, kPositionDigits * configured, CommandWait());
        if (rc != kOk) return rc;
        if (static_cast<int>(reply.size()) != kPositionDigits * configured) return kErrBadReply;
        // From the end of the reply: the last configured axis comes last.
        size_t at = reply.size();
        std::array<long, kMachineAxes> values{};
        for (int i = kMachineAxes - 1; i >= 0; --i) {
            if (!Configured(i)) continue;
            at -= kPositionDigits;
            long v = 0;
            if (!HexDigits(reply, at, kPositionDigits, v)) return kErrBadReply;
            // Six digits hold a 24-bit two's-complement count: below the reference is negative.
            if (v >= 0x800000) v -= 0x1000000;
            values[i] = v;
        }
        for (int i = 0; i < kMachineAxes; ++i)
            if (Configured(i)) st.PositionCache[i] = values[i];
        if (a.Factor == 0) return kErrTravelUndefined;
        pos = (static_cast<double>(st.PositionCache[axis]) - a.Offset) / a.Factor;
    } else {
        pos = static_cast<double>(a.Position) + a.Origin;
    }
    position = static_cast<float>(pos);
    if (relative) *relative = static_cast<float>(pos - a.Origin);
    return kOk;
}

// --- Spindle, dwell, inputs and outputs -----------------------------------------------------------

int IselSpindleOn() {
    const IselParams& p = Nc().cfg.isel;
    if (p.flags & kIselNoSpindleControl) return kOk;
    const int run = p.spindleRunOutput, stop = p.spindleStopOutput;
    if (p.flags & kIselSpindlePulses) return run ? PulseOutput(run) : RunStoredCommand("43");
    if (stop) {
        const int rc = IselWriteOutput(stop, 0);
        if (rc != kOk) return rc;
    }
    if (run) return IselWriteOutput(run, 1);
    if (stop) return kOk;
    return RunStoredCommand((p.flags & kIselRelay4x) ? "41" : "h1");
}

int IselSpindleOff() {
    const IselParams& p = Nc().cfg.isel;
    if (p.flags & kIselNoSpindleControl) return kOk;
    const int run = p.spindleRunOutput, stop = p.spindleStopOutput;
    if (p.flags & kIselSpindlePulses) {
        if (stop || run) return PulseOutput(stop ? stop : run);
        return RunStoredCommand("43");
    }
    if (stop) {
        int rc = run ? IselWriteOutput(run, 0) : kOk;
        if (rc == kOk) rc = IselWriteOutput(stop, 1);
        return rc;
    }
    if (run) return IselWriteOutput(run, 0);
    return RunStoredCommand((p.flags & kIselRelay4x) ? "42" : "h0");
}

int IselDwell(float seconds) {
    const int tenths = static_cast<int>(std::floor(seconds * 10.0 + 0.1));
    return RunStoredCommand("5" + std::to_string(tenths));
}

int IselReadPort(int index, int& value) {
    value = 0;
    if (!(Flags() & kIselIoPort)) return kErrIoUnavailable;
    if (index != 1) return kErrIoNumber;
    if (ProgramMode()) return kErrFamilyNotAvailable;
    if (!Live()) return kOk;
    int rc = TakePendingCompletion();
    if (rc == kOk) rc = IselSend("@0b" + std::to_string(kIselPortInputs));
    if (rc != kOk) return rc;
    std::string reply;
    rc = IselReceive(reply, kReplyCapacity, 2, CommandWait());
    if (rc != kOk) return rc;
    // The two data characters are the port's eight inputs as a hexadecimal byte.
    long v = 0;
    if (!HexDigits(reply, 0, 2, v) || reply.size() != 2) return kErrBadReply;
    value = static_cast<int>(v);
    return kOk;
}

int IselReadInput(int number, int& active) {
    active = 0;
    if (!(Flags() & kIselIoPort)) return kErrIoUnavailable;
    if (number < 1 || number > kIselLastInput) return kErrIoNumber;
    if (!Live()) return kOk;
    int value = 0;
    const int rc = IselReadPort((number - 1) / 8 + 1, value);
    if (rc != kOk) return rc;
    active = (value >> ((number - 1) % 8)) & 1 ? -1 : 0;
    return kOk;
}

int IselWritePort(int index, int value) {
    if (index != 1 && index != 2) return kErrIoNumber;
    const unsigned v = static_cast<unsigned>(value);
    const std::string port = std::to_string(kIselPortOutputsLow - 1 + index);
    const int rc = IselSendAndWait(ProgramMode() ? "p" + port + ",10," + std::to_string(v)
                                                 : "@0B" + port + "," + std::to_string(v));
    if (rc == kOk) IselState().OutputPortShadow[index - 1] = value;
    return rc;
}

int IselWriteOutput(int number, int value) {
    if (number < 1 || number > kIselLastOutput) return kErrIoNumber;
    if (!Live()) return kOk;
    const int index = (number - 1) / 8 + 1;
    const int bit = 1 << ((number - 1) % 8);
    const int shadow = IselState().OutputPortShadow[index - 1];
    return IselWritePort(index, value ? (shadow | bit) : (shadow & ~bit));
}

int IselWritePort16(int group, int value) {
    if (!(Flags() & kIselIoPort)) return kErrIoUnavailable;
    if (group != 1) return kErrIoNumber;
    const int rc = IselWritePort(1, value & 0xFF);
    if (rc != kOk) return rc;
    return IselWritePort(2, (value >> 8) & 0xFF);
}

// --- Parameters --------------------------------------------------------------------------------

int IselDefaultParameters() {
    NcMachineState& s = Nc();
    s.cfg.isel = IselParams{};
    s.cfg.iselAxes = {};
    IselParams& p = s.cfg.isel;
    static const char kName[] = "Rack W7/W8";
    std::memcpy(p.name.data(), kName, sizeof kName);
    p.flags = kIselIoPort;
    p.fullTurnStep = 0.25f;
    p.spindleRunOutput = 1;
    p.spindleStopOutput = 2;
    p.programSize = 100;
    return kOk;
}

int IselDeriveAxisTravel() {
    NcMachineState& s = Nc();
    for (int i = 0; i < kMachineAxes; ++i) {
        if (!Configured(i)) continue;
        const double ratio = IselStepsRatio(i);
        const auto& mc = s.cfg.machine.axes[i];
        s.axes[i].TravelEndA = static_cast<float>(std::trunc(mc.lowerLimit * ratio));
        s.axes[i].TravelEndB = static_cast<float>(std::trunc(mc.upperLimit * ratio));
    }
    return kOk;
}

}  // namespace control::pilot
