// The machine as the run sees it: the newer board's driver or the controller library's
// locked interface, chosen by the start flags.
#include <algorithm>
#include <mutex>

#include "control/app/Globals.h"
#include "control/app/MachineLink.h"
#include "control/app/RastorUi.h"
#include "control/app/RunRecord.h"
#include "control/app/RunWindow.h"
#include "control/core/BoardCommand.h"
#include "control/core/BoardPositions.h"
#include "control/core/BoardRun.h"
#include "control/core/BoardState.h"
#include "control/core/BoardHoming.h"
#include "control/core/BoardToolChange.h"
#include "control/core/BoardToolMeasure.h"
#include "control/core/FrameSender.h"
#include "control/core/TrajectoryFrames.h"
#include "control/core/ImmediateFrames.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/PcbExecutor.h"
#include "control/core/Kirv_Pilot/RunControl.h"
#include "control/core/ParameterFiles.h"
#include "platform/base/Threads.h"
#include "platform/profile/Profile.h"

namespace rastor {

namespace {

namespace board = control::board;
namespace pilot = control::pilot;
using Guard = std::lock_guard<std::recursive_mutex>;

// Around entering and leaving streaming the machining thread runs at the highest priority.
template <typename F>
int Raised(F call)
{
    platform::SetCurrentThreadPriority(platform::ThreadPriority::TimeCritical, "usinage");
    const int r = call();
    platform::SetCurrentThreadPriority(platform::ThreadPriority::Highest, "usinage");
    return r;
}

bool Board() { return Flags().boardConnected; }

// A failed frame exchange of the board is told as the sender's would be, never as a bare code.
int Told(int r) { return r < 0 ? StreamErrorNumber(r) : r; }

class ProgramRunDevice final : public RunDevice {
public:
    bool BoardConnected() override { return Board(); }
    bool IgnoreToolChanges() override
    {
        return platform::Profile("Rastor").GetInt("Preferences\\ModeUsinage", "IgnorerChgmOutil", 0) != 0;
    }
    float NcCurrentFeed() override
    {
        float feed = 0;
        pilot::NcApiGetCurrentFeed(feed);
        return feed;
    }
    bool NcOverrideAbove100() override
    {
        Guard g(pilot::NcApiLock());
        return (pilot::Nc().cfg.machine.flags & control::kMachineFeedOverrideLimited) == 0;
    }
    void NcPosition(float xyz[3]) override
    {
        if (Board()) {
            board::BoardGetPosition(nullptr, &xyz[0], nullptr, nullptr, &xyz[1], nullptr, nullptr, &xyz[2], nullptr);
            return;
        }
        Guard g(pilot::NcApiLock());
        for (int i = 0; i < 3; ++i)
            xyz[i] = pilot::Nc().axes[i].Position;
    }
    int LeaveStreaming(bool interrupt) override
    {
        // A stream the sender gave up (a refused frame, a lost reply) did not run to its end:
        // leaving it reports that, before any restart could start a new stream. An interrupted
        // stream counts only what failed before the interruption.
        const int before = board::StreamState().runError;
        const int r = Raised([&] { return board::BoardLeaveStreamingMode(interrupt); });
        // The operator's "Quitter" during the raise that ends the stream: held, at rest and
        // killed, it is the operator's own stop, never an error.
        if (StoppedByTheOperator(r) && before == 0)
            return RunStoppedByInput;
        // A stream the sender gave up on a lost board is told by the sender's error: the leaving
        // then fails on the same board, and says nothing more. A frame exchange of the leaving
        // itself that fails is told as the sender's would be, never as a bare code.
        if (r != 0 && before == 0)
            return Told(r);
        const int failed = before != 0 ? before : interrupt ? 0 : int(board::StreamState().runError);
        // Reported here, the sender's error is not left for the end of the run to show again.
        if (failed != 0)
            board::StreamState().runError = 0;
        return failed != 0 ? StreamErrorNumber(failed) : 0;
    }
    int PrepareRun(size_t from, float feed) override
    {
        const RunState& run = CurrentRun();
        // The machining's default feed, as the older controllers take it for a descent before
        // the tool in the spindle plunged (read before the run's lock, never inside it).
        float defaultFeed = 0;
        {
            Guard nc(pilot::NcApiLock());
            defaultFeed = pilot::Nc().cfg.machining.defaultFeed;
        }
        Guard g(RunLock());
        board::BoardApp().defaultFeed = defaultFeed;
        board::BoardApp().duplicationColumn = unsigned(std::max(0, run.dupXDone));
        board::BoardApp().duplicationRow = unsigned(std::max(0, run.dupYDone));
        // The trajectory stops at a tool record other than the tool in the spindle.
        board::BoardApp().currentToolNumber = run.currentTool;
        board::BoardApp().restartRun = from > 0;
        // Every way down into the part the trajectory adds (a resume's, a first rapid into the
        // stock after a change) goes at the last plunge feed of the tool in the spindle before
        // `from` (none after a change).
        board::BoardApp().resumePlungeFeed = run.plungeFeed;
        int32_t seconds = 0;
        const size_t at = std::min(from, run.program.size());
        board::BoardApp().stockTop = board::StockTopBefore(run.program.data(), run.program.size(), at);
        return board::BoardPrepareRun(run.program.data() + at, run.program.size() - at, !IgnoreToolChanges(), &seconds,
                                      feed);
    }
    // The feed of the way down is the run's, given with every trajectory (PrepareRun).
    void SetResumeApproach(const float* point, float) override
    {
        for (int i = 0; i < 3; ++i)
            board::BoardApp().resumePosition[i] = point != nullptr ? point[i] : 0.0f;
    }
    int EnterStreaming() override
    {
        return Told(Raised([] { return board::BoardEnterStreamingMode(); }));
    }
    int QueryProgress(BoardProgress& out) override
    {
        board::StreamProgress p;
        int r = 0;
        {
            Guard g(BoardLock());
            if (p.totalTime != 0 && !board::FrameSenderRunning())
                r = board::StreamQueryCounters();
            if (r == 0)
                r = board::StreamGetProgress(&p);
        }
        out.executing = p.totalTime != 0;
        out.frameMark = p.elapsedTime;
        out.frameMs = p.currentDuration;
        out.block = p.block;
        return Told(r);
    }
    int StreamErrorLeft() override { return board::StreamState().runError; }
    bool StreamReplyPending() override { return board::StreamState().replyPending; }
    bool StreamHeldForRefill() override { return board::StreamState().heldForRefill; }
    bool ReferencesLost() override
    {
        if (Board())
            return board::BoardHomingNeeded(0);
        Guard g(pilot::NcApiLock());
        return pilot::CheckAllAxesHomed() != 0;
    }
    int MoveToRack(int place, bool repeat) override
    {
        // The parking that ends a run which never set the machine going (refused in its
        // preparation) is not made: a refused run moves nothing.
        if (place == 0 && !board::BoardMovedInTheRun())
            return 0;
        return board::MoveToRack(place != 0, 0, repeat);
    }
    int SetSpindleSpeed(int rpm) override
    {
        if (Board()) {
            const int r = board::BoardSetSpindleSpeed(uint32_t(std::max(0, rpm)));
            // The trajectory stops at a spindle record only when it changes this speed.
            if (r == 0)
                board::BoardApp().currentSpindleSpeed = rpm;
            return r;
        }
        return pilot::NcApiSetSpindleSpeed(rpm);
    }
    int HomeMachine() override
    {
        if (Board())
            return board::HomeMachine(false, 0.0f);
        return pilot::PollUntilDone([] { return pilot::NcApiHomeMachine(); });
    }
    int ExecuteStep(const uint8_t* record, size_t available) override
    {
        Guard g(pilot::NcApiLock());
        return pilot::PcbExecuteStep(record, available);
    }
    int StartProgramStep() override
    {
        Guard g(pilot::NcApiLock());
        return pilot::NcStartProgramStep(false, CurrentRun().currentFeed);
    }
    int PauseProgramStep() override
    {
        Guard g(pilot::NcApiLock());
        return pilot::NcPauseProgramStep(false);
    }
    int EndProgramStep() override
    {
        Guard g(pilot::NcApiLock());
        return pilot::NcEndProgramStep(false);
    }
    int ResumeProgramStep() override
    {
        Guard g(pilot::NcApiLock());
        return pilot::NcApiRunFromBlock(false);
    }
    int StopMotion() override
    {
        if (Board())
            return 0;
        Guard g(pilot::NcApiLock());
        // A click that lands while the stop goes out asks what the stop does: the stop is sent
        // again and runs to its end (its own resynchronising move would be refused otherwise).
        int rc = 0;
        for (int tries = 0; tries < 3; ++tries) {
            pilot::ClearStopRequest();
            rc = pilot::NcApiStopJog();
            if (rc != pilot::kStopAsked)
                break;
        }
        return rc;
    }
    int EndProgramWhereHeld() override
    {
        if (Board())
            return 0;
        Guard g(pilot::NcApiLock());
        return pilot::NcEndProgramHeld();
    }
    int SetFeedOverride(float factor) override
    {
        Guard g(pilot::NcApiLock());
        return pilot::NcSetFeedOverride(factor);
    }
    void AdjustZOrigin(float delta) override
    {
        // A running program is out of direct-command mode, where the origin setter refuses:
        // the origin moves as such, the machine stays where it is and the next move goes
        // `delta` higher (lower).
        Guard g(pilot::NcApiLock());
        MoveOrigin(2, pilot::Nc().axes[2].Origin + delta);
    }
    void RestoreFeed(float feed) override
    {
        Guard g(pilot::NcApiLock());
        const float max = pilot::Nc().cfg.machine.maxFeed;
        pilot::SetProgrammedFeed(max > 0 ? std::min(feed, max) : feed, false);
    }
    int ShiftPartOrigin(float dx, float dy) override
    {
        if (Board())
            return 0;
        Guard g(pilot::NcApiLock());
        // A copy is an offset over the job's own origin, never an origin of its own: whatever
        // the dashboard validated during a copy is the job's, and the next copies follow it.
        const int r = pilot::SetCopyOffset('X', dx);
        return r != 0 ? r : pilot::SetCopyOffset('Y', dy);
    }
    int ReadCycleInputs(int startInput, int stopInput, int& error) override
    {
        if (Board()) {
            int32_t system = 0, user = 0;
            error = board::BoardReadInputs(&system, &user);
            if (error != 0)
                return 0;
            const int word = user & 0xF0;
            return word == startInput ? 1 : word == stopInput ? -1 : 0;
        }
        int start = 0, stop = 0;
        {
            Guard g(pilot::NcApiLock());
            error = pilot::NcReadInput(startInput, start);
            if (error == 0)
                error = pilot::NcReadInput(stopInput, stop);
        }
        if (error != 0)
            return 0;
        return start != 0 ? 1 : stop == 0 ? -1 : 0;
    }
    int ReadInput(int number, int& value) override
    {
        Guard g(pilot::NcApiLock());
        return pilot::NcReadInput(number, value);
    }
    int WriteOutput(int number, int value) override
    {
        Guard g(pilot::NcApiLock());
        return pilot::NcWriteOutput(number, value);
    }
    // The checks run on the calling thread (their questions and messages go to the window's
    // thread by themselves), so that a homing they make never holds the run window.
    bool CheckMachineReady() override
    {
        CModulePilotageApp* app = CModulePilotageApp::Get();
        return app != nullptr && app->MainView() != nullptr && app->MainView()->CheckMachineReady(nullptr);
    }
    // A stop always wins: once the run's stop is asked, no step of a tool change starts (no
    // rack, no sensor, no measurement), on any family; the change's thread then sends the stop.
    static bool ChangeStopped() { return CurrentRun().endRequest; }
    int ToolChangerChange(int tool) override
    {
        if (ChangeStopped())
            return pilot::kStopAsked;
        if (Board())
            return board::BoardChangeTool(tool);
        return pilot::PollUntilDone([tool] { return pilot::NcApiChangeTool(tool); });
    }
    int GoToToolChangePlace() override
    {
        if (ChangeStopped())
            return pilot::kStopAsked;
        if (Board())
            return board::MoveToRack(true, 0, false);
        return pilot::PollUntilDone([] { return pilot::NcApiGoToParking(false); });
    }
    int ApproachToolSensor() override
    {
        if (ChangeStopped())
            return pilot::kStopAsked;
        if (Board())
            return board::BoardMoveToToolSensor();
        return pilot::PollUntilDone([] { return pilot::NcApiApproachToolSensor(); });
    }
    int MeasureTool() override
    {
        if (ChangeStopped())
            return pilot::kStopAsked;
        if (Board())
            return board::BoardMeasureTool();
        return pilot::PollUntilDone([] { return pilot::NcApiMeasureTool(); });
    }

    bool NcAsksForFirstTool() override
    {
        Guard g(pilot::NcApiLock());
        return (pilot::Nc().cfg.options.options & 0x40u) != 0;
    }
    bool ConfirmReady(const std::string& question, bool* doorWasOpen, bool repeatUntilClosed) override
    {
        CModulePilotageApp* app = CModulePilotageApp::Get();
        return app != nullptr && app->MainView() != nullptr &&
               app->MainView()->ConfirmWithReadyCheck(question, doorWasOpen, repeatUntilClosed);
    }

private:
    // The axis's part origin becomes `origin` at once (under NcApiLock); the position re-based
    // on it, so that the machine does not move. Taken now, it is no change for a later return
    // to the machining position to catch up on.
    static int MoveOrigin(int axis, float origin)
    {
        static const char letters[] = {'X', 'Y', 'Z'};
        auto& a = pilot::Nc().axes[size_t(axis)];
        a.NewOrigin = origin;
        const int r = pilot::ApplyNewOrigin(letters[axis]);
        a.OriginShift = 0;
        return r;
    }
};

ProgramRunDevice g_device;
RunDevice* g_installed = &g_device;

}  // namespace

DoorWatchLock::DoorWatchLock()
    : lock_(Board() ? board::BoardLock() : pilot::NcApiLock(), std::try_to_lock)
{
    free_ = lock_.owns_lock();
}

RunDevice& Device() { return *g_installed; }
void SetRunDevice(RunDevice* device) { g_installed = device != nullptr ? device : &g_device; }

}  // namespace rastor
