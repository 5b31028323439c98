#pragma once
// The machining thread: runs the loaded program on the machine, record by record, with the
// newer board streaming its trajectory or the older controllers executing each record; pauses,
// resume points, repetitions and duplications, the automatic cycle, the end of the run.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "control/app/ProgramTravel.h"
#include "control/app/RunRecord.h"
#include "platform/base/Threads.h"

namespace rastor {

// The board's progress while it executes streamed frames.
struct BoardProgress {
    bool executing = false;   // frames are being executed
    int frameMark = 0;        // changes whenever the board moves on to another frame
    int frameMs = 0;          // expected duration of the current frame
    int block = 0;            // block of the executed frame, from the start of the streaming
};

// Everything the machining thread asks of the machine and of the run window, beyond the
// record walk's needs. The program's link drives the board or the controller library (every
// controller call under NcApiLock, repeated by the thread while it answers 600); tests put
// their own.
class RunMachine : public RunHooks {
public:
    // ---- the machine ----
    virtual bool CheckMachineReady() = 0;
    // Board: the trajectory from `from` (under RunLock), then entering streaming.
    virtual int PrepareRun(size_t from, float feed) = 0;
    virtual int EnterStreaming() = 0;
    // An entry that fails may leave the board in its streaming mode, perhaps executing what it
    // took: the stream is left (held, at rest, killed, given back to the library) before the
    // run's end moves anything. The entry's error is the one told.
    int RestartStreaming(size_t from, float feed) override
    {
        if (const int error = PrepareRun(from, feed); error != 0)
            return error;
        const int error = EnterStreaming();
        if (error != 0)
            LeaveStreaming(true);
        return error;
    }
    virtual int QueryProgress(BoardProgress& out) = 0;
    // Board: the error the frame sender stopped on (a refused frame, a dead line), 0 none.
    virtual int StreamErrorLeft() { return 0; }
    // Board: the frame sender waits for the reply of a frame it sent.
    virtual bool StreamReplyPending() { return false; }
    // Board: the stream holds the board itself until its buffer refills.
    virtual bool StreamHeldForRefill() { return false; }
    // The machine must be homed before it moves again (an error lost its references).
    virtual bool ReferencesLost() { return false; }
    // Board: the programmed point (part millimetres) that the next trajectory approaches
    // before its first move, Z raised, then over the point and down to it; null for none.
    // `plungeFeed`: unused; the way down goes at the run's own plunge feed, which every
    // trajectory takes.
    virtual void SetResumeApproach(const float* point, float plungeFeed = 0)
    {
        (void)point;
        (void)plungeFeed;
    }
    virtual int MoveToRack(int place, bool repeat) = 0;
    // Older controllers, one call each (600: call again; 603: sent, still busy).
    virtual int ExecuteStep(const uint8_t* record, size_t available) = 0;
    virtual int StartProgramStep() = 0;
    virtual int PauseProgramStep() = 0;
    virtual int EndProgramStep() = 0;
    // The program goes on from the current block after a pause or a tool change.
    virtual int ResumeProgramStep() = 0;
    // Older controllers: the moving machine is stopped at once (an immediate order of the
    // controller, never refused) and the position read back. The board is stopped by leaving
    // streaming.
    virtual int StopMotion() { return 0; }
    // Older controllers: a stop asked again during the stop's own raise or parking held it
    // there; the run ends where the machine stands (no raise, no parking), the spindle off and
    // the run's framing steps put back to their start.
    virtual int EndProgramWhereHeld() { return 0; }
    virtual int SetFeedOverride(float factor) = 0;
    virtual void AdjustZOrigin(float delta) = 0;
    // The programmed feed, at most the machine's maximum.
    virtual void RestoreFeed(float feed) = 0;
    // Shifts the X and Y part origins by (dx, dy) from the origin of the first copy; (0, 0)
    // puts it back.
    virtual int ShiftPartOrigin(float dx, float dy) = 0;
    // A controller input (0 inactive) and output, for the clamp.
    virtual int ReadInput(int number, int& value) = 0;
    virtual int WriteOutput(int number, int value) = 0;
    // The start and stop inputs of the automatic cycle: 1 start, -1 stop, 0 neither, else the
    // read error through `error`.
    virtual int ReadCycleInputs(int startInput, int stopInput, int& error) = 0;
    // ---- the run window ----
    virtual void PostRunEnd() = 0;
    virtual void SetProgressOn(bool on) = 0;     // clears ProgressOff and arms timer 6
    virtual void SetMachineWatchOn(bool on) = 0; // MachineWatchOff and timer 2
    // Whether the run takes a pause has changed (an execution begins, or its end begins): the
    // window shows it before the run moves the machine again. Returns once shown.
    virtual void PauseTakenChanged() {}
    virtual void WaitText(const std::string& text) = 0;   // empty: the wait window closes
    // A question: true for the first answer (Yes / OK).
    virtual bool Ask(const std::string& text) = 0;
    // A notice with the caption "Attention" and an OK button.
    virtual void Warn(const std::string& text) = 0;
    // The on-screen simulation put at its start (run kinds 1 and 2).
    virtual void StartSimulationDisplay() = 0;
    virtual bool DisplayThreadRunning() = 0;
    virtual void StartDisplayThread(int nonStopDepth, int nonStopStartBlock, int target) = 0;
};

// Machining settings of "Preferences\ModeUsinage" and "Preferences\ParamTVK1".
struct RunSettings {
    bool autoCycle = false;          // StartStopActif
    int startInput = 240, stopInput = 224;
    bool parkingStartStop = true;
    bool repeat = false;
    int repeatCount = 0;
    bool duplication = false, duplicationX = false, duplicationY = false;
    int duplicationCountX = 0, duplicationCountY = 0;
    int xOffset = 0, yOffset = 0;
    // The clamp: its inputs (clamped, unclamped) and outputs (clamp, unclamp), each when enabled.
    bool clamping = false;
    bool clampInputOn = false, unclampInputOn = false, clampOutputOn = false, unclampOutputOn = false;
    int clampInput = 0, unclampInput = 0, clampOutput = 0, unclampOutput = 0;
    bool spindleRegulation = false;
    static RunSettings Read();
};

// The error number of what the frame sender left in StreamError.
int StreamErrorNumber(int streamError);
// True when the board has shown no progress for long enough to ask the operator.
bool MotionWatchdogFires(std::chrono::milliseconds sinceProgress, int frameMs);

inline constexpr int RunStoppedByInput = -100;
// The operator's stop ("Quitter", Escape, a close of the run's window or of the program) asked
// of the run and of the waits of the controller, without a lock: a thread may hold the
// controller inside a wait, which gives up at its next poll. An older controller is asked once
// per run: the run clears the request before its own stop sequence (the stop, Z raised, the
// parking), and a second request (a "Quitter" and a close together) would cut that sequence
// short. On the board every click is a stop: one after the first stops what the run does after
// it (its parking) as the first stopped the cut.
void AskTheOperatorsStop(RunState& run, bool board);
// "L'usinage est interrompu : ..." told when the operator closed the run's window or the program.
inline constexpr unsigned RunStoppedByOperatorText = 762;
// The limit of every wait on a display thread: past it the display is dropped, never the
// machine.
inline constexpr std::chrono::seconds DisplayWaitLimit{10};

class MachiningRun {
public:
    explicit MachiningRun(RunMachine& machine) : machine_(machine) {}
    ~MachiningRun();
    // Starts the thread (CurrentRun() must hold the run kind and the loaded program's settings).
    void Start();
    bool Started() const { return thread_.joinable(); }
    // The thread has returned.
    bool Finished() const { return finished_; }
    // The window reopened after a pause: the machine is checked ready and the thread goes on,
    // moving back to the machining position itself. 0, or the error (the thread then stays
    // suspended).
    // A rest of the run that leaves the travel is refused first: told, RunStoppedByInput answered,
    // nothing moved and the run still suspended.
    int ResumeAfterPause();
    // Empty when the rest of the run (the copy in force from where it goes on, then every later
    // copy) fits the travel with the part origins in force now; else the text that refuses it.
    std::string ResumeRefusal() const;
    // Suspended at its pause, or held by the pause in a move of the board, waiting for the
    // operator.
    bool Paused() const;
    // The return to the machining position after a tool change, on this thread (the window's
    // "Quitter" stays live meanwhile): 0, RunStoppedByInput after a stop, or the error.
    int ReturnToMachining();
    // The operator ended the run by closing its window or the program: the run, stopped as by
    // "Quitter", says at its end that the operator stopped it (once, and only when no error
    // of its own is told instead).
    void NoteClosedByOperator() { closedByOperator_ = true; }
    // Board: the operator's stop was carried out in the raise that ends a stream (held, at
    // rest, killed): the machine stays where it stopped, no parking after it.
    void NoteStopInRaise() { stopInRaise_ = true; }
    // "Arret d'usinage" of the main view ends this suspended run: the main view has checked the
    // machine ready (`ready`) or refused it, once. The run's stop sequence then asks nothing
    // more before its parking, and a machine refused is not parked.
    void NoteReadinessCheckedForTheStop(bool ready) { readinessAtStop_ = ready ? 1 : 0; }
    // The run's stop asked of the machine and of the thread, which may still be suspended (a
    // change under way takes it first).
    void RequestStop();
    // Ends a suspended or running thread for good: RequestCancel asks, Cancel also waits.
    void RequestCancel();
    void Cancel();
    // The thread's body, also called directly by tests that drive it on their own thread.
    int Body();
    platform::SuspendGate& Gate() { return gate_; }

private:
    int WaitCycleStart(bool& started);
    int Prepare();
    int EnterExecution();
    enum class LoopEnd { Consumed, Stopped, Restart };
    LoopEnd MainLoop(int& error);
    int ExecuteRecord();
    int ExecuteBytes(const uint8_t* bytes, size_t size);
    int ReachResumePoint();
    // Board: streaming again from the cursor, over the last programmed point and down to it.
    int RestartWithApproach();
    // Points of the series at the cursor that lie before the resume point (0: none, or the
    // resume point is not inside it).
    int PointsBeforeResume() const;
    int CutRestOfSeries(int done);
    int WaitBoardProgress();
    int StopSequence(int error);
    // The run's end after a move its check refused before sending it: raised and parked as
    // after a stop, the door closed first.
    void EndAfterRefusedMove(int error);
    int Clamp();
    int Unclamp();
    int CheckClamp(bool clamped);
    bool Pause(int& error);
    void StartDisplayIfDue(bool withoutError, int error);
    bool WaitDisplayIdle();
    bool NextExecution(int error, bool& parkedWhole, bool& parkingStopped);
    // `stoppable`: the operator's stop ends the wait between two calls, the machine is stopped
    // at once and RunStoppedByInput answered.
    int RepeatWhileBusy(const std::function<int()>& call, bool also603, bool stoppable = false);
    int StopNow();
    // The return to the machining position after a pause (older controllers) or the restart
    // of streaming (board), made here once the window let the thread go on.
    int ReturnAfterPause();
    // The older controllers' way back to the machining position, one step at a time, the
    // slider's setting taken before each step.
    int ReturnSteps();
    // Gives an older controller the feed override the slider asks for, if any.
    void ApplyFeedOverrideRequest();
    // The copies of the job as the run lays them out, the copy in force included.
    TravelCopies Copies() const;

    RunMachine& machine_;
    RunSettings settings_;
    platform::SuspendGate gate_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> closedByOperator_{false};
    std::atomic<bool> stopInRaise_{false};
    // The main view's readiness check for its stop: -1 none, 0 refused, 1 ready.
    std::atomic<int> readinessAtStop_{-1};
    bool board_ = false;
    // The board's run taken up again after a pause had its rest checked as it was resumed.
    std::atomic<bool> restChecked_{false};
};

// A fault of the line to the machine is told once in a run: every later exchange on the same
// dead line (the stop sequence, a readiness check, a parking, the run's own end) fails the same
// way, under the same number or another that would blame something else. True when the box of
// `code` is to be shown now; a fault of the line told during a run is noted for the rest of it.
// The machine's door found open is told once in a run likewise: every later move of the run
// (the way back after a change, the raise, the end) meets the same open door.
// Outside a run every box is shown.
bool TellOnceInRun(int code);
// A fault of the line was told during the run under way: the steps after it do not try the
// line as if it were alive (a readiness check fails at once, quietly).
bool RunLinkFaultTold();
// A fault a check finds before the move is sent (the door found open, a move beyond the travel,
// an axis not homed): the machine stands where the last move left it and keeps its references,
// so the run ends and the program stays.
bool FoundBeforeAMoveWasSent(int error);

// The limit of one controller exchange that keeps answering "in progress".
inline constexpr std::chrono::minutes DeviceStepLimit{30};

}  // namespace rastor
