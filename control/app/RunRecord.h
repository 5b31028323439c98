#pragma once
// The state of a machining run or an on-screen simulation, and the walk of the program's
// records that the machining thread makes one record at a time: the block count, the feed and
// spindle bookkeeping, the tool-change request, the newer board's restarts of streaming, the
// non-stop sections and the resume point "DernierBloc".
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "control/app/LoaderWalk.h"
#include "platform/profile/Profile.h"

namespace rastor {

inline constexpr float UnknownPosition = 100000000.0f;

// The operator's requests to a run and whether it lives, in one word, so that the rule between
// them holds whatever the interleaving of the window that asks and the thread that answers: a
// stop always wins (asking it withdraws the pause asked before it), a pause is taken only by a
// live run that no stop has ended, and a run over keeps no pause. Each flag reads and writes as a
// plain atomic flag; the rule is applied in the one write.
class RunRequestWord {
public:
    static constexpr unsigned Running = 1, Pause = 2, End = 4;
    bool Has(unsigned bit) const { return (word_.load() & bit) != 0; }
    // Sets or clears `bit` under the rule; the bit's value before.
    bool Write(unsigned bit, bool on) { return Apply(bit, on).before; }
    // Asks the pause: whether it stands now (false when the rule refused it).
    bool AskPause() { return Apply(Pause, true).after; }

private:
    struct Change {
        bool before, after;
    };
    Change Apply(unsigned bit, bool on);

    std::atomic<unsigned> word_{0};
};

template <unsigned Bit>
class RunRequestFlag {
public:
    explicit RunRequestFlag(RunRequestWord& word) : word_(word) {}
    RunRequestFlag(const RunRequestFlag&) = delete;
    RunRequestFlag& operator=(const RunRequestFlag&) = delete;
    bool load() const { return word_.Has(Bit); }
    operator bool() const { return load(); }
    void store(bool on) { word_.Write(Bit, on); }
    RunRequestFlag& operator=(bool on)
    {
        store(on);
        return *this;
    }
    bool exchange(bool on) { return word_.Write(Bit, on); }

private:
    RunRequestWord& word_;
};

// One instance for the program (CurrentRun()). Requests written by the run window and read by the
// machining thread are atomics; the rest belongs to the machining thread while it runs.
struct RunState {
    int runKind = 0;                       // 0 view, 1 simulation, 2 simulation and machining, 3 machining
    std::vector<uint8_t> program;          // the machining file in memory, for one execution
    size_t cursor = 0;                     // next record (offset in `program`)
    size_t byteOffset = 0;                 // bytes consumed
    BlockCounter blocks;                   // counted moves, numbered as the loader numbers them
    int BlockCount() const { return blocks.Total(); }
    std::atomic<int> blockCount{0};        // copy of the count for the UI thread's progress
    int resumeBlock = 0;                   // 0: none
    float resumeX = 0, resumeY = 0, resumeZ = 0;
    float pausePosition[3] = {0, 0, 0};
    float currentFeed = 30;                // the feed in force, override applied (shown)
    // The program's feed, what a resume gives back; 0 before the program's first feed record,
    // when the controller keeps the feed the run's start gave it.
    float programmedFeed = 0;
    float plungeFeed = 0;                  // the program's feed at its last plunge (Z alone, down), 0 none
    float stockTop = 0;                    // part Z of the stock's top, by the program's stock (0 without)
    float programFeed = 0;                 // the last feed record's, as the program writes it; 0 before any
    int feedBase = 0;
    int spindleSpeed = 2000;
    int nextSpindleSpeed = 0;
    int currentTool = -1;
    int nextTool = -1;
    bool toolEnabled = true;
    bool firstToolPending = true;
    bool spindleRegulation = false;
    RunRequestWord requests;
    RunRequestFlag<RunRequestWord::Running> running{requests};
    // Set only while the run lives and no stop is asked; cleared by the stop and by the run's end.
    RunRequestFlag<RunRequestWord::Pause> pauseRequest{requests};
    RunRequestFlag<RunRequestWord::End> endRequest{requests};
    std::atomic<bool> displayStopRequest{false};
    std::atomic<bool> fatalStop{false};
    std::atomic<bool> quitAfterRun{false};
    std::atomic<bool> boardPaused{false};
    // A record could not be run (unknown or cut): the run fails where it stands.
    bool recordFailed = false;
    int nonStopDepth = 0;
    int ownResumeBlock = -1;               // the resume point this execution wrote, -1 none
    // Why the last resume point of the run could not be stored (empty once one was): told when
    // the run stops, so that the operator knows "Reprise dernier bloc" will not offer it.
    std::string resumeNotStored;
    int nonStopStartBlock = 0;
    std::atomic<int> displayedBlock{0};
    int streamBaseBlock = 0;
    std::atomic<int> streamError{0};
    std::atomic<float> feedOverrideRequest{0};
    std::atomic<float> zAdjustRequest{0};
    float overrideFactor = 1.0f;
    std::atomic<int> runNumber{1};
    int dupXDone = 0, dupYDone = 0, repeatDone = 0;
    double machiningSeconds = 0;
    std::atomic<double> remainingSeconds{0};
    double secondsPerRun = 0;
    std::chrono::steady_clock::time_point recordClock{};
    int simLinkCount = 0;
    int simLinkIndex = 0;
    float simStepDistance = 1.0f;
    int simSpeed = 50;
    int displayKind = 0;
    int viewChoice = 0;                    // the run window's view: 0 the part's, 1 the machine's
    // The run window has finished its initialisation (the simulation-only loader waits for it).
    std::atomic<bool> runWindowReady{false};
    // Where the resume file lives (the program's data folder).
    std::string resumeFilePath;

    // Back to the start of an execution: counters, positions and flags as step one of a run.
    void StartExecution();
};
RunState& CurrentRun();

// What the record walk asks of the machine and of the run window. The program's link drives
// the newer board or the controller library; tests put their own.
class RunHooks {
public:
    virtual ~RunHooks() = default;
    virtual bool BoardConnected() = 0;
    // "IgnorerChgmOutil" of "Preferences\ModeUsinage".
    virtual bool IgnoreToolChanges() = 0;
    // Older controllers (each call under NcApiLock): the current feed (programmed feed x
    // override), whether overrides above 100 % are allowed, the current axis positions.
    virtual float NcCurrentFeed() = 0;
    virtual bool NcOverrideAbove100() = 0;
    // The machine's position in the part's coordinates (the controller's, or the board's).
    virtual void NcPosition(float xyz[3]) = 0;
    // Newer board (the machining thread raises itself around entering and leaving streaming).
    virtual int LeaveStreaming(bool interrupt) = 0;
    // Prepares the trajectory from `from` (under RunLock) and enters streaming.
    virtual int RestartStreaming(size_t from, float feed) = 0;
    virtual int SetSpindleSpeed(int rpm) = 0;
    virtual int HomeMachine() = 0;
    // The run window: the tool-change request (synchronous), messages, the feed shown. False
    // when a change was started and the new tool was never confirmed in the spindle (stopped,
    // failed): the run's current tool is then the one the machine holds, never the one asked.
    virtual bool RequestToolChange() = 0;
    virtual void ShowError(int error) = 0;
    virtual void Message(const std::string& text) = 0;
    // The feed shown is the one the machine runs for the program's: `MachineFeed` of it (the
    // program's bounded by the machine's maximum), the slider's factor applied by the window.
    virtual void SetDisplayedFeed(float feed, bool onlyHigher) = 0;
    virtual float MachineFeed(float programFeed) { return programFeed; }
};

// Walks the record at the cursor (CurrentRun()): moves past it, counts its blocks and performs the
// run's side effects. An unknown record shows "Commande PCB N° %i inconnue." and a record cut
// by the end of the program shows error 2; both set `recordFailed` and `endRequest` and leave
// the cursor on the record.
void AdvanceRunRecord(RunHooks& hooks);

// The resume point file, replaced whole (a temporary file renamed over it): 0, or 320 (its
// folder cannot be reached), 321 (nothing written; the old point stays).
int WriteResumeFile(const std::string& path, const std::string& text);
// The text of a resume point with its position: "%uX%fY%fZ%f\n".
std::string ResumeText(int block, float x, float y, float z);
// Writes the resume point of the installed machine for the loaded program: the newer board
// keeps its block in "DernierBloc" of "PreferenceTVK1"; the older controllers keep the file,
// with the position when `withPosition`. A write that fails leaves the run going on, its text in
// the run's `resumeNotStored` (told at the stop, TellResumeNotStored).
void StoreResumePoint(RunHooks& hooks, int block, bool withPosition, float x = 0, float y = 0, float z = 0);
// Tells, once, that the run's last resume point could not be stored.
void TellResumeNotStored(RunHooks& hooks);
// The one writer of a resume point: `block` (and on the older controllers the point's line
// `point`) with the mark of its program, in one write: the settings' block and mark together on
// the board, the file `filePath` otherwise. 0, or the file's error (WriteResumeFile; 321 too
// when the settings could not be written).
int WriteResumePoint(bool board, const std::string& filePath, int block, const std::string& point,
                     const std::string& mark);
// The board's point as settings written with others in one replacement.
void AddBoardResumePoint(platform::Profile::Batch& batch, int block, const std::string& mark);

}  // namespace rastor
