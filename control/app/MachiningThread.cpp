#include "control/app/MachiningThread.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/MachineLink.h"
#include "control/app/ProgramTravel.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/Kirv_Pilot/PcbExecutor.h"
#include "control/core/BoardCommand.h"
#include "control/core/BoardRun.h"
#include "control/core/DescentFeed.h"
#include "control/core/NcErrors.h"
#include "control/core/PcbFile.h"
#include "platform/base/FileAccess.h"
#include "platform/profile/Profile.h"

namespace rastor {

namespace {

// The height, in the part's coordinates, at which the approach of a resume crosses to its point:
// the Z parking position (the height to which the machine raises Z), the safe height over the
// stock top `stockTop`, or `atLeast` when higher, never above the top of the Z travel.
float CrossingZ(float stockTop, float atLeast)
{
    std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
    const auto& nc = control::pilot::Nc();
    const double origin = nc.axes[2].Origin;
    return float(control::pilot::CrossingHeight(
                     stockTop, origin, std::max(double(nc.cfg.machine.axes[2].parkPosition), atLeast + origin)) -
                 origin);
}

// The feed of the resume's way down into the part: the plunge feed of the tool in the spindle as
// the walk to the resume point met it (a tool record starts with none), else the slower of the
// feed in force and the machining's default feed.
float ResumeDescentFeed(const RunState& run)
{
    std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
    return control::DescentFeed(run.plungeFeed, run.programmedFeed, control::pilot::Nc().cfg.machining.defaultFeed);
}

// The run under way (from the machining thread's start to its end, its pauses included) and
// whether it has told a fault of the line.
std::atomic<bool> g_runUnderWay{false};
std::atomic<bool> g_runLinkFaultTold{false};
std::atomic<bool> g_runDoorTold{false};
// The older controllers' "door open" (La porte du robot est ouverte).
constexpr int DoorOpenError = 245;

using Clock = std::chrono::steady_clock;
constexpr int InProgress = 600;
constexpr int StillBusy = 603;
constexpr int NotReady = 204;
constexpr int WatchdogStop = 257;
constexpr int BlockNotFound = 231;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string TwoDigits(long long v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02lld", v);
    return text;
}

}  // namespace

bool TellOnceInRun(int code)
{
    if (!g_runUnderWay)
        return true;
    if (code == DoorOpenError)
        return !g_runDoorTold.exchange(true);
    if (!control::IsLinkFault(code))
        return true;
    return !g_runLinkFaultTold.exchange(true);
}

bool RunLinkFaultTold() { return g_runUnderWay && g_runLinkFaultTold; }

bool FoundBeforeAMoveWasSent(int error)
{
    // An axis found not homed on a line the run told lost is the line's fault, not a check's.
    return error == DoorOpenError || error == control::pilot::kErrBeyondTravel ||
           (error == NotReady && !RunLinkFaultTold());
}

RunSettings RunSettings::Read()
{
    const platform::Profile p("Rastor");
    const std::string m = "Preferences\\ModeUsinage";
    RunSettings s;
    s.autoCycle = p.GetInt(m, "StartStopActif", 0) != 0;
    s.startInput = p.GetInt(m, "EntreeLance", 240);
    s.stopInput = p.GetInt(m, "EntreeStoppe", 224);
    s.parkingStartStop = p.GetInt(m, "ParkingStartStop", 1) != 0;
    s.repeat = p.GetInt(m, "RepeterUsinage", 0) != 0;
    s.repeatCount = std::max(0, p.GetInt(m, "NbRepetition", 0));
    s.duplication = p.GetInt(m, "DuplicationActif", 0) != 0;
    s.duplicationX = p.GetInt(m, "DuplicationX", 0) != 0;
    s.duplicationY = p.GetInt(m, "DuplicationY", 0) != 0;
    s.duplicationCountX = std::max(0, p.GetInt(m, "NbDuplicationX", 0));
    s.duplicationCountY = std::max(0, p.GetInt(m, "NbDuplicationY", 0));
    // Copies are laid out a whole number of millimetres apart; a negative offset lays them out
    // towards the minus of the axis.
    s.xOffset = p.GetInt(m, "Xoffset", 0);
    s.yOffset = p.GetInt(m, "Yoffset", 0);
    s.spindleRegulation = p.GetInt("Preferences\\ParamTVK1", "RegulBroche", 0) != 0;
    s.clamping = p.GetInt(m, "BridageActif", 0) != 0;
    s.clampInputOn = p.GetInt(m, "EntreeBridageActif", 0) != 0;
    s.unclampInputOn = p.GetInt(m, "EntreeDebridageActif", 0) != 0;
    s.clampOutputOn = p.GetInt(m, "SortieBridageActif", 0) != 0;
    s.unclampOutputOn = p.GetInt(m, "SortieDebridageActif", 0) != 0;
    s.clampInput = p.GetInt(m, "EntreeBridage", 0);
    s.unclampInput = p.GetInt(m, "EntreeDebridage", 0);
    s.clampOutput = p.GetInt(m, "SortieBridage", 0);
    s.unclampOutput = p.GetInt(m, "SortieDebridage", 0);
    return s;
}

int StreamErrorNumber(int e)
{
    // The board's own line failed (closed, a write or a read refused): told by the line's own
    // text, a link fault, not as frames the board would not take.
    if (e >= 300 && e <= 318)
        return e;
    if (e >= 0 || e == -2)
        return 255;
    switch (e) {
    // A first reply byte that is neither ACK nor NAK: a reply that does not parse.
    case -258: return 284;
    // A reply that stopped after its ACK.
    case -299: return 270;
    case -1: return 269;
    case -3: return 275;
    case -4: return 270;
    case -5: return 271;
    case -6: return 272;
    case -254:
    case -255: return 274;
    default: return 273;
    }
}

bool MotionWatchdogFires(std::chrono::milliseconds since, int frameMs)
{
    return since.count() > 2000 && double(since.count()) > 1.5 * double(frameMs);
}

MachiningRun::~MachiningRun() { Cancel(); }

void MachiningRun::Start()
{
    finished_ = false;
    thread_ = std::thread([this] {
        platform::SetCurrentThreadPriority(Flags().boardConnected ? platform::ThreadPriority::Highest
                                                                 : platform::ThreadPriority::TimeCritical,
                                           "usinage");
        Body();
    });
}

void AskTheOperatorsStop(RunState& run, bool board)
{
    // Every click holds what moves, the stop's own raise and parking included: a request the
    // stop has already answered is asked anew.
    run.endRequest = true;
    if (board)
        control::board::BoardRequestStop();
    else
        control::pilot::RequestStop();
}

void MachiningRun::RequestStop()
{
    if (thread_.joinable() && !finished_)
        AskTheOperatorsStop(CurrentRun(), machine_.BoardConnected());
}

void MachiningRun::RequestCancel()
{
    if (thread_.joinable() && !finished_) {
        gate_.Cancel();
        RequestStop();
    }
}

void MachiningRun::Cancel()
{
    RequestCancel();
    if (thread_.joinable())
        thread_.join();
}

int MachiningRun::RepeatWhileBusy(const std::function<int()>& call, bool also603, bool stoppable)
{
    const auto deadline = Clock::now() + DeviceStepLimit;
    for (;;) {
        // A stop is looked at between two calls, each of which holds the controller only for
        // one poll: it reaches the machine at once, never after the record's end.
        if (stoppable && (CurrentRun().endRequest || gate_.IsCancelled()))
            return StopNow();
        const int r = call();
        if (StoppedByTheOperator(r))
            return stoppable || CurrentRun().endRequest ? StopNow() : r;
        if (r != InProgress && !(also603 && r == StillBusy))
            return r;
        if (Clock::now() > deadline)
            return control::pilot::kErrTimeout;
        Sleep(1);
    }
}

int MachiningRun::StopNow()
{
    // The request is cleared first: the stop sequence that follows (Z raised, spindle off)
    // waits on the machine and must run to its end.
    control::pilot::ClearStopRequest();
    const int error = machine_.StopMotion();
    return error != 0 ? error : RunStoppedByInput;
}

int MachiningRun::WaitCycleStart(bool& started)
{
    started = false;
    machine_.WaitText(LoadStringById(598));
    int error = 0;
    for (;;) {
        // "Quitter" ends the wait as a stop input does: a stop is never refused. Looked at
        // after the read too: a read the stop cut short is no fault of the line.
        if (CurrentRun().endRequest || gate_.IsCancelled()) {
            error = RunStoppedByInput;
            break;
        }
        const int seen = machine_.ReadCycleInputs(settings_.startInput, settings_.stopInput, error);
        if (CurrentRun().endRequest || gate_.IsCancelled()) {
            error = RunStoppedByInput;
            break;
        }
        if (error != 0)
            break;
        if (seen > 0) {
            started = true;
            break;
        }
        if (seen < 0) {
            error = RunStoppedByInput;
            break;
        }
        Sleep(20);
    }
    machine_.WaitText("");
    return error;
}

int MachiningRun::Prepare()
{
    RunState& run = CurrentRun();
    LoadedProgram& loaded = Loaded();
    run.StartExecution();
    machine_.PauseTakenChanged();
    run.spindleRegulation = settings_.spindleRegulation;
    int error = 0;
    if (run.spindleRegulation && loaded.firstSpindleSpeed != -1) {
        run.spindleSpeed = loaded.firstSpindleSpeed;
        error = RepeatWhileBusy([&] { return machine_.SetSpindleSpeed(run.spindleSpeed); }, false);
        if (error != 0)
            return error;
    }
    if (loaded.firstTool != -1)
        run.toolEnabled = ToolSlots().IsSelected(loaded.firstTool);
    {
        // The program runs as the load checked it: a file changed since is refused, like
        // one that changes while it is read. The reason is shown here, no error number after.
        const std::string& path = loaded.machiningFilePath;
        platform::FileStamp stamp;
        platform::OpenStatus read = platform::ReadWholeFile(path, ProgramFileCap, run.program, &stamp);
        if (read == platform::OpenStatus::Ok && path == loaded.programStampPath &&
            stamp != loaded.programStamp)
            read = platform::OpenStatus::Changed;
        if (read != platform::OpenStatus::Ok) {
            run.program.clear();
            machine_.Message(
                platform::WithRefusalReason(FormatText(LoadStringById(562), path), path, read, ProgramFileCap));
            return RunStoppedByInput;
        }
        run.cursor = 0;
    }
    if (board_) {
        {
            std::lock_guard<Lock> lock(RunLock());
            const int total = std::max(1, Flags().runTotal.load());
            run.secondsPerRun = run.remainingSeconds / total;
        }
        if (run.toolEnabled && run.resumeBlock == 0)
            error = machine_.PrepareRun(0, 30);
        if (error != 0)
            return error;
    } else if (settings_.duplication) {
        error = machine_.ShiftPartOrigin(float(settings_.xOffset * run.dupXDone),
                                         float(settings_.yOffset * run.dupYDone));
        if (error != 0)
            return error;
    }
    // Before any motion (the homing of the readiness check included): a program that leaves
    // the travel is refused whole, never half cut. A board run taken up again after a pause had
    // the rest of it checked as the operator resumed it.
    if (!restChecked_.exchange(false)) {
        if (const std::string refusal = ProgramTravelRefusal(run.program, board_, Copies()); !refusal.empty()) {
            machine_.Message(refusal);
            return RunStoppedByInput;
        }
    }
    if (run.runKind != 3) {
        machine_.StartSimulationDisplay();
        if (!run.displayStopRequest && !machine_.DisplayThreadRunning())
            machine_.StartDisplayThread(0, 0, 0);
    }
    if (!machine_.CheckMachineReady())
        return NotReady;
    return settings_.clamping ? Clamp() : 0;
}

// Clamped: the unclamped input reads 0, then the clamp input non-zero (errors 121, 122); open:
// the clamp input reads 0, then the unclamped one non-zero (123, 124). Only the enabled inputs
// are read.
int MachiningRun::CheckClamp(bool clamped)
{
    const auto check = [&](bool on, int input, bool active, int error) {
        int v = 0;
        if (!on)
            return 0;
        if (const int e = machine_.ReadInput(input, v); e != 0)
            return e;
        return (v != 0) != active ? error : 0;
    };
    if (clamped) {
        if (const int e = check(settings_.unclampInputOn, settings_.unclampInput, false, 121); e != 0)
            return e;
        return check(settings_.clampInputOn, settings_.clampInput, true, 122);
    }
    if (const int e = check(settings_.clampInputOn, settings_.clampInput, false, 123); e != 0)
        return e;
    return check(settings_.unclampInputOn, settings_.unclampInput, true, 124);
}

int MachiningRun::Clamp()
{
    int error = 0;
    bool open = false;
    int v = 0;
    if (settings_.unclampInputOn && (error = machine_.ReadInput(settings_.unclampInput, v)) == 0 && v == 0)
        open = true;
    if (error == 0 && settings_.clampInputOn && (error = machine_.ReadInput(settings_.clampInput, v)) == 0 && v != 0)
        open = true;
    if (error == 0 && open) {
        error = machine_.HomeMachine();
        if (error == 0 && settings_.clampOutputOn)
            error = machine_.WriteOutput(settings_.clampOutput, 0);
        if (error == 0 && settings_.unclampOutputOn)
            error = machine_.WriteOutput(settings_.unclampOutput, 1);
        if (error == 0)
            error = CheckClamp(false);
        if (error == 0) {
            // The operator puts the part in; the clamp closes only after the answer.
            machine_.Warn(LoadStringById(641));
        }
    }
    if (error == 0 && settings_.unclampOutputOn)
        error = machine_.WriteOutput(settings_.unclampOutput, 0);
    if (error == 0 && settings_.clampOutputOn)
        error = machine_.WriteOutput(settings_.clampOutput, 1);
    Sleep(500);
    if (error != 0)
        return error;
    return CheckClamp(true);
}

int MachiningRun::Unclamp()
{
    int error = 0;
    if (settings_.clampOutputOn)
        error = machine_.WriteOutput(settings_.clampOutput, 0);
    if (error == 0 && settings_.unclampOutputOn)
        error = machine_.WriteOutput(settings_.unclampOutput, 1);
    Sleep(500);
    return error != 0 ? error : CheckClamp(false);
}

int MachiningRun::EnterExecution()
{
    RunState& run = CurrentRun();
    int error = 0;
    if (board_) {
        if (run.toolEnabled && run.resumeBlock == 0)
            error = machine_.EnterStreaming();
    } else {
        // From the program's first move on (the start's own raise, a pause or a stop in the
        // first record), the controller crosses over the stock the program starts with; the
        // run hands it each later stock record as it passes it.
        run.stockTop = ProgramStockTop(run.program);
        HandStockTopToTheController(run.stockTop);
        error = RepeatWhileBusy([&] { return machine_.StartProgramStep(); }, false, true);
    }
    if (error != 0)
        return error;
    machine_.SetProgressOn(true);
    run.recordClock = Clock::now();
    return 0;
}

void MachiningRun::StartDisplayIfDue(bool withoutError, int error)
{
    RunState& run = CurrentRun();
    if (run.runKind != 3 && !run.displayStopRequest && !machine_.DisplayThreadRunning() &&
        run.displayedBlock < run.BlockCount() && (!withoutError || error == 0))
        machine_.StartDisplayThread(run.nonStopDepth, run.nonStopStartBlock, run.BlockCount());
}

bool MachiningRun::WaitDisplayIdle()
{
    const auto deadline = Clock::now() + DisplayWaitLimit;
    while (machine_.DisplayThreadRunning()) {
        if (Clock::now() > deadline) {
            // The display never holds the machine: no more simulation during this run.
            CurrentRun().displayStopRequest = true;
            return false;
        }
        Sleep(20);
    }
    return true;
}

int MachiningRun::ExecuteBytes(const uint8_t* bytes, size_t size)
{
    return RepeatWhileBusy([&] {
        const int r = machine_.ExecuteStep(bytes, size);
        if (r == StillBusy) {
            StartDisplayIfDue(false, 0);
            ApplyFeedOverrideRequest();
        }
        return r;
    }, true, true);
}

void MachiningRun::ApplyFeedOverrideRequest()
{
    // The board runs at its own speed: the slider is greyed there.
    if (board_)
        return;
    const float f = CurrentRun().feedOverrideRequest.exchange(0);
    if (f == 0)
        return;
    // A change the controller did not take stays asked for (unless a newer one came) and is sent
    // again at the next occasion, the run going on: the slider never shows a feed the machine
    // does not run at, and a line that failed is told by the run's next exchange with it.
    if (RepeatWhileBusy([&] { return machine_.SetFeedOverride(f); }, false) != 0) {
        float none = 0;
        CurrentRun().feedOverrideRequest.compare_exchange_strong(none, f);
    }
}

int MachiningRun::ExecuteRecord()
{
    RunState& run = CurrentRun();
    return ExecuteBytes(run.program.data() + run.cursor, run.program.size() - run.cursor);
}

namespace {

void PutF32(std::vector<uint8_t>& out, float v)
{
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

// The tool and speed asked for at the resume point are the machine's from then on, as after a
// tool-change record: a later change back to the loaded tool or speed must be asked for too.
void TakeAskedToolAsCurrent(RunState& run)
{
    if (run.nextTool != -1)
        run.currentTool = run.nextTool;
    if (run.nextSpindleSpeed > 0)
        run.spindleSpeed = run.nextSpindleSpeed;
}

}  // namespace

int MachiningRun::PointsBeforeResume() const
{
    const RunState& run = CurrentRun();
    if (run.resumeBlock <= run.BlockCount() || run.cursor >= run.program.size() ||
        run.program[run.cursor] != control::PcbPointSeries)
        return 0;
    control::PcbReader reader(run.program.data() + run.cursor, run.program.size() - run.cursor);
    control::PcbRecord rec;
    if (reader.Next(rec) != 0)
        return 0;
    const int done = run.resumeBlock - run.BlockCount();
    return done < int(rec.series.size()) ? done : 0;
}

int MachiningRun::CutRestOfSeries(int done)
{
    RunState& run = CurrentRun();
    control::PcbReader reader(run.program.data() + run.cursor, run.program.size() - run.cursor);
    control::PcbRecord rec;
    if (const int e = reader.Next(rec); e != 0)
        return e;
    std::vector<uint8_t> r = {control::PcbPointSeries, uint8_t(rec.series.size() - size_t(done))};
    for (size_t i = size_t(done); i < rec.series.size(); ++i) {
        PutF32(r, rec.series[i].first);
        PutF32(r, rec.series[i].second);
    }
    const size_t after = run.cursor + reader.Position();
    r.push_back(after < run.program.size() ? run.program[after] : uint8_t(control::PcbEnd));
    return ExecuteBytes(r.data(), r.size());
}

int MachiningRun::RestartWithApproach()
{
    RunState& run = CurrentRun();
    // The resumed moves may give X and Y alone: the trajectory first takes the tool, Z raised,
    // over the last programmed point and down to it, into the part at the machining's plunge
    // feed, never at the feed of its cuts.
    const float* point = run.blocks.Point();
    bool known = true;
    for (int a = 0; a < 3; ++a)
        known = known && run.blocks.Known(a) && std::abs(point[a]) < 1.0e7f;
    machine_.SetResumeApproach(known ? point : nullptr);
    const int error = machine_.RestartStreaming(run.cursor, run.currentFeed);
    machine_.SetResumeApproach(nullptr);
    return error;
}

int MachiningRun::ReachResumePoint()
{
    RunState& run = CurrentRun();
    run.resumeBlock = 0;
    Loaded().resumeBlock = 0;
    if (board_) {
        if (machine_.RequestToolChange())
            TakeAskedToolAsCurrent(run);
        else
            run.endRequest = true;
        int error = 0;
        if (!run.endRequest)
            error = RestartWithApproach();
        run.streamBaseBlock = run.BlockCount();
        if (error != 0) {
            machine_.ShowError(error);
            run.endRequest = true;
        }
        if (run.endRequest)
            run.fatalStop = true;
        return 0;
    }
    machine_.RestoreFeed(run.programmedFeed);
    if (machine_.RequestToolChange())
        TakeAskedToolAsCurrent(run);
    else
        run.endRequest = true;
    if (run.endRequest)
        return 0;
    // The approach: Z up to the clearance height first, never below the safe height over the
    // stock top whatever the Z parking (the tool may stand anywhere after the interruption, and
    // a move across the part lower could drag it through the stock) and never above the top of
    // the Z travel (a program that fits is not refused half-way), then over the point, 1 mm
    // above it, then down at the descent feed every way into the part takes; the cuts then go
    // on at the program's feed, given back before the first of them.
    // Each record is followed by one byte that stands for the command after it.
    const uint8_t nextByte = run.cursor < run.program.size() ? run.program[run.cursor] : uint8_t(control::PcbEnd);
    std::vector<uint8_t> r;
    const auto execute = [&] { return ExecuteBytes(r.data(), r.size()); };
    const float crossing = CrossingZ(run.stockTop, run.resumeZ + 1.0f);
    r = {control::PcbRapid, 0x10};
    PutF32(r, crossing);
    r.push_back(control::PcbRapid);
    if (const int error = execute(); error != 0)
        return error;
    r = {control::PcbRapid, 0x60};
    PutF32(r, run.resumeX);
    PutF32(r, run.resumeY);
    r.push_back(control::PcbRapid);
    if (const int error = execute(); error != 0)
        return error;
    // The rapid stops 1 mm above the point, yet never under the stock top: the stock over a point
    // deeper than that may still be there, and the rest goes down at the descent feed.
    r = {control::PcbRapid, 0x10};
    PutF32(r, std::min(std::max(run.resumeZ + 1.0f, run.stockTop), crossing));
    r.push_back(control::PcbLinear);
    if (const int error = execute(); error != 0)
        return error;
    machine_.RestoreFeed(ResumeDescentFeed(run));
    r = {control::PcbLinear, 0x10};
    PutF32(r, run.resumeZ);
    r.push_back(run.nonStopDepth != 0 ? uint8_t(control::PcbBeginNonStop) : nextByte);
    const int error = execute();
    machine_.RestoreFeed(run.programmedFeed);
    if (error != 0)
        return error;
    if (run.nonStopDepth != 0) {
        r = {control::PcbBeginNonStop, nextByte};
        return execute();
    }
    return 0;
}

int MachiningRun::WaitBoardProgress()
{
    RunState& run = CurrentRun();
    Sleep(5);
    BoardProgress p;
    if (const int e = machine_.QueryProgress(p); e != 0)
        return e;
    int mark = p.frameMark;
    auto lastProgress = Clock::now();
    // "Suspendre" is acted on at once, not once the board has caught up with the record.
    while (p.block + run.streamBaseBlock < run.BlockCount() && run.streamError == 0 && !run.endRequest) {
        // The click held the board at once; the pause leaves the stream after it.
        if (run.pauseRequest)
            break;
        // A refused frame or a dead line stops the sender: the board never gets further.
        if (const int se = machine_.StreamErrorLeft(); se != 0) {
            run.streamError = se;
            break;
        }
        Sleep(20);
        StartDisplayIfDue(false, 0);
        if (const int e = machine_.QueryProgress(p); e != 0)
            return e;
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastProgress);
        if (p.frameMark != mark || machine_.StreamHeldForRefill()) {
            // The stream holding the board until its buffer refills stops the frames itself: a
            // board that answers late refills it slowly, and that time is not the moves'.
            mark = p.frameMark;
            lastProgress = Clock::now();
        } else if (MotionWatchdogFires(since, p.frameMs) && !machine_.StreamReplyPending()) {
            // While the sender still waits for a frame's reply, its verdict on a lost reply
            // comes first (within its reply limit); a stall it does not report is the board's.
            if (machine_.Ask(LoadStringById(606)))
                return WatchdogStop;
            lastProgress = Clock::now();
        }
    }
    return 0;
}

void MachiningRun::EndAfterRefusedMove(int error)
{
    // Nothing moves while the door is open: the operator learns why the run stopped (told once
    // in the run), is asked to close the door as before any motion, and the machine is raised
    // and parked only once it is closed. Left open (the question declined), the machine stays
    // where the last move left it.
    if (error == DoorOpenError) {
        machine_.ShowError(error);
        if (!machine_.CheckMachineReady())
            return;
    }
    StopSequence(0);
}

int MachiningRun::StopSequence(int error)
{
    machine_.PauseTakenChanged();
    if (board_)
        return error;
    // A stop asked and not sent yet (asked between two records) holds the machine first: from
    // here on, a stop asked is a new one, which holds the sequence below.
    if (control::pilot::StopRequested())
        if (const int held = StopNow(); held != RunStoppedByInput)
            return held;
    // The stop asks nothing between the stop and the parking: no door or homing question (a
    // readiness check here would ask them, and its homing would move the machine in the middle
    // of the stop), and after a fault the operator learns what went wrong first.
    error = RepeatWhileBusy([&] { return machine_.PauseProgramStep(); }, false);
    // The program is ended on the machine even when the pause failed: a stop is never refused.
    // A stop asked again during the raise or the parking held it: nothing more moves.
    int end = error == RunStoppedByInput ? error : RepeatWhileBusy([&] { return machine_.EndProgramStep(); }, false);
    if (end == RunStoppedByInput)
        if (const int off = machine_.EndProgramWhereHeld(); off != 0)
            end = off;
    return error != 0 && error != RunStoppedByInput ? error : end;
}

bool MachiningRun::Pause(int& error)
{
    RunState& run = CurrentRun();
    run.pauseRequest = false;
    if (board_) {
        if (run.resumeBlock == 0) {
            error = machine_.LeaveStreaming(true);
            // "Quitter" during the raise that ends the stream (the stream is left and the board
            // held at rest), or while the pause took hold: the stop wins, the run ends there.
            if (error == RunStoppedByInput || (error == 0 && run.endRequest)) {
                run.fatalStop = true;
                return false;
            }
            // Where the board was left, Z raised, in the part's coordinates.
            if (error == 0)
                machine_.NcPosition(run.pausePosition);
            // Only a point this run wrote: one left by an earlier run would skip moves never
            // cut. Without one the run starts again from its beginning.
            run.resumeBlock = std::max(0, run.ownResumeBlock);
            run.boardPaused = true;
        }
    } else {
        machine_.NcPosition(run.pausePosition);
        error = RepeatWhileBusy([&] { return machine_.PauseProgramStep(); }, false);
        // "Quitter" while the pause took hold: the stop wins, nothing is suspended.
        if (error == 0 && run.endRequest)
            return false;
    }
    if (run.runKind != 3)
        WaitDisplayIdle();
    if (error != 0)
        return false;
    // Suspended before the window hears of it, so that its resume cannot come first.
    gate_.Suspend();
    // "Quitter" after the look above: the stop wins here too, and the window never hears of
    // a pause. One that comes later finds the gate suspended and cancels it.
    if (run.endRequest) {
        gate_.Resume();
        return false;
    }
    machine_.PostRunEnd();
    if (!gate_.Checkpoint()) {
        run.endRequest = true;
        return false;
    }
    if (run.boardPaused)
        return true;   // read again and walked up to the resume point
    if (error = ReturnAfterPause(); error != 0)
        return false;
    machine_.RestoreFeed(run.programmedFeed);
    machine_.SetProgressOn(true);
    run.recordClock = Clock::now();
    return false;
}

MachiningRun::LoopEnd MachiningRun::MainLoop(int& error)
{
    RunState& run = CurrentRun();
    while (run.byteOffset < run.program.size()) {
        if (const float z = run.zAdjustRequest.exchange(0); z != 0 && !board_)
            machine_.AdjustZOrigin(z);
        if (error == 0)
            ApplyFeedOverrideRequest();
        // A stop always wins over a pause, asked before it or while it takes hold.
        if (run.streamError == 0 && run.pauseRequest && !run.endRequest && error == 0 &&
            (board_ || run.nonStopDepth == 0)) {
            if (Pause(error))
                return LoopEnd::Restart;
            if (error == 0 && run.endRequest) {
                error = StopSequence(0);
                return LoopEnd::Stopped;
            }
        }
        if (error == RunStoppedByInput) {
            error = StopSequence(0);
            return LoopEnd::Stopped;
        }
        // A resume point inside a point series is reached before the series: the approach
        // goes to it and only the points after it are cut.
        const int seriesDone = error == 0 ? PointsBeforeResume() : 0;
        bool executed = false;
        if (run.resumeBlock != 0 && (run.resumeBlock == run.BlockCount() || seriesDone > 0) && error == 0) {
            error = ReachResumePoint();
            if (seriesDone > 0 && !board_ && error == 0 && !run.endRequest) {
                if (run.toolEnabled)
                    error = CutRestOfSeries(seriesDone);
                executed = true;
            }
        }
        StartDisplayIfDue(true, error);
        if (!board_ && !executed && error == 0 && run.resumeBlock <= run.BlockCount()) {
            const bool endNext = run.cursor < run.program.size() && run.program[run.cursor] == control::PcbEnd;
            if (run.toolEnabled || endNext)
                error = ExecuteRecord();
        }
        // Stopped inside the record: it was not completed, nothing of it is counted.
        if (error == RunStoppedByInput) {
            error = StopSequence(0);
            return LoopEnd::Stopped;
        }
        // A stock definition the controller did not read (a section passed over on the way to
        // a resume point, a tool not in use) still gives the height the run's own moves cross at.
        const bool stockRecord =
            !board_ && run.cursor < run.program.size() && run.program[run.cursor] == control::PcbStockDefinition;
        if (error == 0)
            AdvanceRunRecord(machine_);
        if (stockRecord && error == 0)
            HandStockTopToTheController(run.stockTop);
        if (run.fatalStop)
            return LoopEnd::Stopped;
        if (board_ && run.streamError == 0 && run.toolEnabled && run.resumeBlock == 0 && error == 0)
            error = WaitBoardProgress();
        // "Quitter" acts here, inside a non-stop section too: a stop is never refused.
        if (run.streamError != 0 || (run.endRequest && error == 0)) {
            error = StopSequence(error);
            return LoopEnd::Stopped;
        }
        if (error != 0) {
            const bool beforeSent = FoundBeforeAMoveWasSent(error);
            if (error != 256 && !beforeSent)
                run.quitAfterRun = true;
            if (!board_ && beforeSent)
                EndAfterRefusedMove(error);
            else if (!board_)
                StopSequence(error);
            return LoopEnd::Stopped;
        }
    }
    if (run.resumeBlock > run.BlockCount()) {
        // The resume point lies past the program's last block: nothing was cut, the run fails.
        error = BlockNotFound;
        if (!board_)
            StopSequence(error);
        return LoopEnd::Stopped;
    }
    return LoopEnd::Consumed;
}

bool MachiningRun::NextExecution(int error, bool& parkedWhole, bool& parkingStopped)
{
    RunState& run = CurrentRun();
    if (run.endRequest || error != 0)
        return false;
    auto next = [&] { run.runNumber = run.runNumber + 1; return true; };
    if (settings_.duplication && settings_.duplicationX && run.dupXDone++ < settings_.duplicationCountX)
        return next();
    if (settings_.duplication && settings_.duplicationY && run.dupYDone++ < settings_.duplicationCountY) {
        run.dupXDone = 0;
        return next();
    }
    if (settings_.repeat && run.repeatDone++ < settings_.repeatCount) {
        run.dupXDone = run.dupYDone = 0;
        return next();
    }
    if (settings_.autoCycle) {
        // Parked by the end of the execution, the machine is not sent there again.
        if (board_ && settings_.parkingStartStop && !parkedWhole && !parkingStopped) {
            const int parking = machine_.MoveToRack(0, false);
            parkingStopped = StoppedByTheOperator(parking);
            parkedWhole = parking == 0;
        }
        bool started = false;
        if (WaitCycleStart(started) == 0 && started) {
            run.dupXDone = run.dupYDone = 0;
            run.remainingSeconds = std::max(1, Flags().runTotal.load()) * run.secondsPerRun;
            return next();
        }
    }
    return false;
}

int MachiningRun::Body()
{
    RunState& run = CurrentRun();
    board_ = machine_.BoardConnected();
    g_runLinkFaultTold = false;
    g_runDoorTold = false;
    g_runUnderWay = true;
    // The board's moves of this thread take the operator's pause (the raises, the parking).
    const control::board::BoardRunThread runThread;
    // Held in such a move, the run is suspended as at any pause: its window closes, and the
    // run waits there for "Lancer" (or its stop).
    control::board::BoardOnHeldAtRest([this] {
        CurrentRun().pauseRequest = false;
        machine_.PostRunEnd();
    });
    // A new run is checked whole: a resume's check left over from a run that ended before its
    // next execution never stands for this one.
    restChecked_ = false;
    // From now to the run's end "Quitter" reaches the waits of the drivers.
    control::pilot::ArmStopRequests(true);
    control::board::BoardArmStopRequests(true);
    if (run.endRequest) {
        if (board_)
            control::board::BoardRequestStop();
        else
            control::pilot::RequestStop();
    }
    settings_ = RunSettings::Read();
    run.dupXDone = run.dupYDone = run.repeatDone = 0;
    run.runNumber = 1;
    run.quitAfterRun = false;
    run.fatalStop = false;
    stopInRaise_ = false;
    readinessAtStop_ = -1;
    int error = 0;
    bool started = false;
    if (settings_.autoCycle)
        error = WaitCycleStart(started);
    if (!started) {
        run.machiningSeconds = 0;
        run.remainingSeconds = std::max(1, Flags().runTotal.load()) * run.secondsPerRun;
    }
    bool another = error == 0;
    bool completed = false;   // the last execution ran the whole file, told "Usinage terminé"
    while (another) {
        another = false;
        bool consumed = false;
        error = Prepare();
        if (error == 0)
            error = EnterExecution();
        if (error == 0) {
            const LoopEnd end = MainLoop(error);
            if (end == LoopEnd::Restart) {
                another = true;
                continue;
            }
            consumed = end == LoopEnd::Consumed && !run.recordFailed;
        }
        // End of the execution (a stop asked by the run itself refuses the pause from here).
        machine_.PauseTakenChanged();
        if (board_) {
            if (run.fatalStop) {
                run.fatalStop = false;
            } else if (run.toolEnabled && run.resumeBlock == 0) {   // streaming was entered
                const int e = machine_.LeaveStreaming(run.endRequest || !consumed);
                // The operator's stop in the raise is no error: the run ends as stopped.
                if (error == 0 && e != RunStoppedByInput)
                    error = e;
            }
            if (run.streamError == 0)
                run.streamError = machine_.StreamErrorLeft();
            if (const int se = run.streamError.exchange(0); se != 0) {
                if (error == 0)
                    error = StreamErrorNumber(se);
                run.quitAfterRun = true;
            }
        }
        if (error == 0)
            machine_.SetMachineWatchOn(true);
        if (run.runKind != 3 && !run.displayStopRequest && error == 0 && consumed &&
            run.displayedBlock < run.BlockCount() && WaitDisplayIdle())
            machine_.StartDisplayThread(run.nonStopDepth, run.nonStopStartBlock, run.BlockCount());
        WaitDisplayIdle();
        // A parking the operator stopped is not taken up again by the one at the run's end; a
        // stop answered in the raise that ended a stream counts as one: nothing moves after it.
        // A machine the main view found not ready as it stopped the run is not parked either.
        const int checkedAtStop = readinessAtStop_;
        bool parkingStopped = stopInRaise_ || checkedAtStop == 0;
        // A run is parked once, whatever ended it: a whole parking made here is its last.
        bool parkedWhole = false;
        // Checked by the main view's stop, the machine is not checked again: no question comes
        // between the stop and the parking.
        if (board_ && error == 0 && !parkingStopped && !(settings_.autoCycle && !settings_.parkingStartStop) &&
            (checkedAtStop == 1 || machine_.CheckMachineReady())) {
            const bool zOnly = settings_.repeat || settings_.duplication;
            const int parking = machine_.MoveToRack(0, zOnly);
            parkingStopped = StoppedByTheOperator(parking);
            parkedWhole = parking == 0 && !zOnly;
        }
        run.displayStopRequest = false;
        run.running = false;
        machine_.PauseTakenChanged();
        run.program.clear();
        run.program.shrink_to_fit();
        run.cursor = 0;
        if (error == 0 && settings_.clamping)
            error = Unclamp();
        if (consumed)
            another = NextExecution(error, parkedWhole, parkingStopped);
        // Each copy is an offset over the job's own origins; after the last none is left.
        if (!another && !board_ && settings_.duplication)
            machine_.ShiftPartOrigin(0, 0);
        // A machine that lost its references is not parked: the operator homes it first.
        if (!another && board_ && !parkingStopped && !parkedWhole && !machine_.ReferencesLost())
            machine_.MoveToRack(0, false);
        if (!another && consumed && error == 0 && !run.endRequest) {
            completed = true;
            const long long s = std::max<long long>(0, (long long)run.machiningSeconds);
            std::string text = FormatFields(LoadStringById(516), {std::to_string(s / 86400), TwoDigits(s / 3600 % 24),
                                                                   TwoDigits(s / 60 % 60), TwoDigits(s % 60)});
            machine_.Message(text);
        }
    }
    // The run is over before its requests are cleared: a click that comes meanwhile finds it
    // over, never a run that is no longer stopped, whose pause would hold the next one.
    run.running = false;
    run.endRequest = false;
    run.pauseRequest = false;
    control::pilot::ArmStopRequests(false);
    control::board::BoardArmStopRequests(false);
    control::board::BoardOnHeldAtRest({});
    // A wait that gave way to the operator's stop is the stop itself, not a fault to tell.
    const bool operatorsStop = error == RunStoppedByInput || StoppedByTheOperator(error);
    if (error != 0 && !operatorsStop)
        machine_.ShowError(error);
    // Closed by the operator, the run ends as the operator's stop whatever the stop met on its
    // way (a readiness check or a homing it cut short): said once.
    if (closedByOperator_ && !completed)
        machine_.Warn(LoadStringById(RunStoppedByOperatorText));
    // A resume point the run could not store is told at its stop, whoever stopped it.
    TellResumeNotStored(machine_);
    if (run.quitAfterRun)
        machine_.Message(LoadStringById(515));
    machine_.SetMachineWatchOn(false);
    g_runUnderWay = false;
    // Over before the window hears of it: a window opened again starts a new run.
    finished_ = true;
    machine_.PostRunEnd();
    return 0;
}

TravelCopies MachiningRun::Copies() const
{
    const RunState& run = CurrentRun();
    if (!settings_.duplication)
        return {};
    return {settings_.duplicationX ? settings_.duplicationCountX : 0,
            settings_.duplicationY ? settings_.duplicationCountY : 0,
            float(settings_.xOffset), float(settings_.yOffset), run.dupXDone, run.dupYDone};
}

std::string MachiningRun::ResumeRefusal() const
{
    const RunState& run = CurrentRun();
    // The board's run goes on from its resume point (the program walked again up to it); the
    // older controllers' from the record at the cursor, where they stopped.
    const size_t from = run.boardPaused ? RecordAtBlock(run.program, run.resumeBlock) : run.cursor;
    return ResumeTravelRefusal(run.program, from, board_, Copies());
}

// A gate cancelled by a stop holds no pause: the run is ending.
bool MachiningRun::Paused() const
{
    return gate_.Holds() || control::board::BoardIsHeldAtRest();
}

int MachiningRun::ResumeAfterPause()
{
    RunState& run = CurrentRun();
    // A move of the board held by the pause (the raise that ends a stream, a move of the
    // change, the parking) waits for this: the same checks as at any resume, then the move is
    // made again from where the board rests, Z first.
    if (board_ && control::board::BoardIsHeldAtRest()) {
        if (const std::string refusal = ResumeRefusal(); !refusal.empty()) {
            machine_.Message(refusal);
            return RunStoppedByInput;
        }
        if (!machine_.CheckMachineReady())
            return NotReady;
        control::board::BoardReleaseHold();
        return 0;
    }
    // Only a run held at its pause is resumed: one still on its way checks the machine itself,
    // and a second check beside it would ask the operator twice.
    if (!gate_.IsSuspended())
        return 0;
    // Whatever changed during the pause (an origin, a measurement), the rest of the run is
    // checked against the travel before anything moves, the readiness homing included; refused,
    // the run stays suspended, to be resumed once the origin is put right.
    if (const std::string refusal = ResumeRefusal(); !refusal.empty()) {
        machine_.Message(refusal);
        return RunStoppedByInput;
    }
    restChecked_ = run.boardPaused.load();
    // Only the readiness check here (the window's thread): the moves back to the machining
    // position are the machining thread's, so that the window and its "Quitter" stay live.
    if (!run.boardPaused && !machine_.CheckMachineReady())
        return NotReady;
    run.pausePosition[0] = run.pausePosition[1] = run.pausePosition[2] = 0;
    gate_.Resume();
    return 0;
}

int MachiningRun::ReturnAfterPause()
{
    RunState& run = CurrentRun();
    int error = 0;
    if (run.endRequest)
        error = RunStoppedByInput;
    else if (!board_)
        error = ReturnSteps();
    return error;
}

int MachiningRun::ReturnToMachining()
{
    if (CurrentRun().endRequest)
        return RunStoppedByInput;
    return ReturnSteps();
}

int MachiningRun::ReturnSteps()
{
    return RepeatWhileBusy([&] {
        // The way back goes at the speed the slider asks, as every other move of the run: the
        // pause gave the controller 100 %, and a setting moved since (as the window opened
        // again, or during the return) is given to it before the next move goes out.
        ApplyFeedOverrideRequest();
        return machine_.ResumeProgramStep();
    }, false, true);
}

}  // namespace rastor
