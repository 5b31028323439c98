#include "control/app/RunRecord.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "control/app/Helpers.h"
#include "control/core/DescentFeed.h"
#include "control/core/NcErrors.h"
#include "control/core/PcbFile.h"
#include "platform/base/Archive.h"
#include "platform/base/FileAccess.h"
#include "platform/profile/Profile.h"

namespace rastor {

namespace {
// What a resume point that could not be stored leaves: the stop's point missing, or the end's
// clearing missing.
constexpr unsigned kStrResumePointNotStored = 787;
constexpr unsigned kStrResumePointNotCleared = 788;
}  // namespace

RunState& CurrentRun()
{
    static RunState state;
    return state;
}

RunRequestWord::Change RunRequestWord::Apply(unsigned bit, bool on)
{
    unsigned was = word_.load();
    for (;;) {
        unsigned next = on ? was | bit : was & ~bit;
        if (on && bit == Pause && ((was & End) != 0 || (was & Running) == 0))
            next = was;                  // a stopped run, or one over, takes no pause
        if (on && bit == End)
            next &= ~Pause;              // the stop withdraws the pause asked before it
        if (!on && bit == Running)
            next &= ~Pause;              // a run over keeps no pause for the next one
        if (next == was || word_.compare_exchange_weak(was, next))
            return {(was & bit) != 0, (next & bit) != 0};
    }
}

void RunState::StartExecution()
{
    running = true;
    // A stop asked since the run began (between two executions of a repetition, or just after
    // "Lancer") is kept: the stop always wins, and only the run's end withdraws it.
    boardPaused = false;
    displayStopRequest = false;
    recordFailed = false;
    nonStopDepth = 0;
    ownResumeBlock = -1;
    blocks = BlockCounter{};
    blockCount = 0;
    displayedBlock = 0;
    byteOffset = 0;
    cursor = 0;
    streamBaseBlock = 0;
    firstToolPending = true;
    toolEnabled = true;
    currentFeed = 30;
    programmedFeed = 0;
    plungeFeed = 0;
    stockTop = 0;
    programFeed = 0;
}

namespace {

// Record types the run walks; any other stops it.
bool WalkedByRun(uint8_t type)
{
    switch (type) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10:
    case 11: case 13: case 14: case 15: case 16: case 100: case 101: case 200: case 249:
    case 250: case 251: case 253:
        return true;
    default:
        return false;
    }
}

// After a board event that needed command mode: streaming again from the cursor, unless the
// run ends or walks toward a resume point; any error ends the run at once.
void RestartAfterBoardEvent(RunHooks& hooks, RunState& run, int error)
{
    if (error == 0 && run.toolEnabled && !run.endRequest && run.resumeBlock == 0)
        error = hooks.RestartStreaming(run.cursor, run.currentFeed);
    run.streamBaseBlock = run.BlockCount();
    if (error != 0) {
        hooks.ShowError(error);
        run.endRequest = true;
        run.fatalStop = true;
    } else if (run.endRequest) {
        run.fatalStop = true;
    }
}

void FailRecord(RunHooks& hooks, RunState& run, int readError, uint8_t type)
{
    if (readError == control::NcErrPcbUnknownCommand || !WalkedByRun(type))
        hooks.Message(FormatInt(LoadStringById(524), type));
    else
        hooks.ShowError(readError);
    run.recordFailed = true;
    run.endRequest = true;
}

}  // namespace

std::string ResumeText(int block, float x, float y, float z)
{
    char text[160];
    std::snprintf(text, sizeof text, "%uX%fY%fZ%f\n", unsigned(std::max(0, block)), double(x), double(y),
                  double(z));
    return text;
}

int WriteResumeFile(const std::string& path, const std::string& text)
{
    // The new point goes to a temporary file beside the old one and is renamed over it: a run
    // killed or cut off by a power loss while writing leaves the previous point, never an empty
    // file, and the point is there exactly when a resume needs it.
    if (text.empty())
        return 321;
    std::error_code ec;
    const std::string folder = platform::FolderOf(path);
    if (!std::filesystem::is_directory(folder.empty() ? "." : folder, ec))
        return 320;
    return platform::WriteFileAtomic(path, text.data(), text.size()) ? 0 : 321;
}

void AddBoardResumePoint(platform::Profile::Batch& batch, int block, const std::string& mark)
{
    block = std::max(0, block);
    batch.Int("PreferenceTVK1", "DernierBloc", block).String("PreferenceTVK1", kResumeMarkValue, block > 0 ? mark : "");
}

int WriteResumePoint(bool board, const std::string& filePath, int block, const std::string& point,
                     const std::string& mark)
{
    block = std::max(0, block);
    if (board) {
        platform::Profile::Batch batch;
        AddBoardResumePoint(batch, block, mark);
        return platform::Profile("Rastor").Write(batch) ? 0 : 321;
    }
    return WriteResumeFile(filePath, ResumeFileText(point, block, mark));
}

void StoreResumePoint(RunHooks& hooks, int block, bool withPosition, float x, float y, float z)
{
    block = std::max(0, block);
    const std::string point = withPosition ? ResumeText(block, x, y, z) : std::to_string(block);
    const bool board = hooks.BoardConnected();
    RunState& run = CurrentRun();
    const int error = WriteResumePoint(board, run.resumeFilePath, block, point, Loaded().programMark);
    if (error == 0) {
        // A later point stored makes good an earlier one that was not.
        run.resumeNotStored.clear();
        return;
    }
    // The file that was not written (the settings on the board), and what it lacks now.
    const std::string file = board ? platform::Profile("Rastor").FilePath() : run.resumeFilePath;
    run.resumeNotStored = NotStoredText(file,
                                        block > 0 ? FormatInt(LoadStringById(kStrResumePointNotStored), block)
                                                  : LoadStringById(kStrResumePointNotCleared),
                                        error);
}

void TellResumeNotStored(RunHooks& hooks)
{
    RunState& run = CurrentRun();
    if (run.resumeNotStored.empty())
        return;
    const std::string text = std::move(run.resumeNotStored);
    run.resumeNotStored.clear();
    hooks.Message(text);
}

void AdvanceRunRecord(RunHooks& hooks)
{
    RunState& run = CurrentRun();
    if (run.cursor >= run.program.size()) {
        run.byteOffset = run.program.size();
        return;
    }
    control::PcbReader reader(run.program.data() + run.cursor, run.program.size() - run.cursor);
    control::PcbRecord rec;
    const int readError = reader.Next(rec);
    if (readError != 0 || !WalkedByRun(rec.type)) {
        FailRecord(hooks, run, readError, run.program[run.cursor]);
        return;
    }
    run.cursor += reader.Position();
    run.byteOffset += reader.Position();
    // The program's plunge: a way back into the part after an interruption goes down at its feed.
    const auto& p = rec.point;
    const float* at = run.blocks.Point();
    const auto axis = [&](control::PcbAxis letter, int index) {
        return control::PlungeAxis{p.Has(letter), p.Value(letter), run.blocks.Known(index), at[index]};
    };
    run.plungeFeed = control::PlungeFeedAfter(run.plungeFeed, rec.type, axis(control::PcbX, 0), axis(control::PcbY, 1),
                                              axis(control::PcbZ, 2), run.programmedFeed);
    run.blocks.Count(rec);
    run.blockCount = run.BlockCount();
    const bool board = hooks.BoardConnected();

    switch (rec.type) {
    case control::PcbFeed:
        run.currentFeed = rec.feed;
        run.programmedFeed = rec.feed;
        if (!board && run.resumeBlock == 0) {
            // The controller's feed in force, override applied: the feed given back after an
            // interruption (where the override goes back to 100 %) is the programmed one, as
            // the controller holds it. A record walked up to a resume point was never sent: its
            // feed is the program's, which the resume gives the controller before its first cut.
            run.currentFeed = hooks.NcCurrentFeed();
            run.programmedFeed = run.currentFeed / (run.overrideFactor > 0 ? run.overrideFactor : 1.0f);
        } else if (!board) {
            run.programmedFeed = hooks.MachineFeed(rec.feed);
            run.currentFeed = run.programmedFeed * (run.overrideFactor > 0 ? run.overrideFactor : 1.0f);
        }
        {
            double base = run.currentFeed / (run.overrideFactor != 0 ? run.overrideFactor : 1.0f);
            if (!board && hooks.NcOverrideAbove100())
                base *= 2;
            // The feed of a damaged record (not a number, or beyond an int) is shown bounded
            // rather than converted out of range.
            run.feedBase = std::isnan(base) ? 0 : int(std::clamp(base, double(INT_MIN), double(INT_MAX)));
        }
        // Shown as the machine runs it: the controller's own reading would still hold an older
        // feed for a record walked up to a resume point, never sent.
        run.programFeed = rec.feed;
        hooks.SetDisplayedFeed(hooks.MachineFeed(rec.feed), true);
        break;
    case control::PcbSpindleSpeed: {
        run.nextSpindleSpeed = rec.number;
        const bool setOnBoard = board && run.spindleRegulation && !hooks.IgnoreToolChanges();
        if (setOnBoard && run.nextSpindleSpeed != run.spindleSpeed) {
            int error = 0;
            if (run.toolEnabled && run.resumeBlock == 0)
                error = hooks.LeaveStreaming(false);
            if (error == 0)
                error = hooks.SetSpindleSpeed(run.nextSpindleSpeed);
            RestartAfterBoardEvent(hooks, run, error);
        }
        // A speed walked over before the resume point was never set on the machine: it keeps
        // the speed it has, so that the request at the resume point names the new one.
        if (run.resumeBlock == 0 || setOnBoard)
            run.spindleSpeed = run.nextSpindleSpeed;
        break;
    }
    case control::PcbToolChange: {
        run.nextTool = rec.number;
        control::PcbRecord next;
        control::PcbReader ahead(run.program.data() + run.cursor, run.program.size() - run.cursor);
        if (ahead.Next(next) == 0 && next.type == control::PcbSpindleSpeed)
            run.nextSpindleSpeed = next.number;
        // The tool counts as the machine's only once the change put it in the spindle: a
        // change stopped or failed on the way leaves the tool the machine holds, and the run
        // ends rather than cut with it.
        bool held = true;
        if (!board) {
            held = hooks.RequestToolChange();
            if (!held)
                run.endRequest = true;
        } else {
            const bool change = run.currentTool != run.nextTool && run.currentTool != -1 &&
                                !hooks.IgnoreToolChanges();
            int error = 0;
            if (change && run.toolEnabled && run.resumeBlock == 0)
                error = hooks.LeaveStreaming(false);
            held = error == 0 && hooks.RequestToolChange();
            if (!held && error == 0)
                run.endRequest = true;
            if (change) {
                if (run.resumeBlock == 0 && held)
                    run.currentTool = run.nextTool;
                RestartAfterBoardEvent(hooks, run, error);
            }
        }
        if (run.resumeBlock == 0 && held)
            run.currentTool = run.nextTool;
        break;
    }
    case control::PcbStockDefinition:
        if (std::isfinite(rec.stock.sizeZ) && std::isfinite(rec.stock.originZ))
            run.stockTop = std::max(-rec.stock.originZ, -rec.stock.sizeZ - rec.stock.originZ);
        break;
    case control::PcbEnd:
        // A resume point never reached stays for the next attempt.
        if (run.resumeBlock == 0)
            StoreResumePoint(hooks, 0, false);
        break;
    case control::PcbBeginNonStop:
        run.nonStopStartBlock = run.BlockCount();
        run.nonStopDepth += 1;
        // Walking toward a resume point nothing is cut yet: the point kept stays the one being
        // resumed from, for a run stopped before it gets there (an older controller's position
        // would not even be the section's).
        if (run.resumeBlock != 0)
            break;
        if (board) {
            run.ownResumeBlock = std::max(0, run.BlockCount() - 10);
            StoreResumePoint(hooks, run.ownResumeBlock, false);
        } else {
            hooks.SetDisplayedFeed(hooks.MachineFeed(run.programFeed), false);
            float p[3] = {0, 0, 0};
            hooks.NcPosition(p);
            StoreResumePoint(hooks, run.BlockCount(), true, p[0], p[1], p[2]);
        }
        break;
    case control::PcbEndNonStop:
        run.nonStopDepth = std::max(0, run.nonStopDepth - 1);
        // Past the section the machine goes on at the program's feed.
        hooks.SetDisplayedFeed(hooks.MachineFeed(run.programFeed), false);
        break;
    case control::PcbHoming:
        if (board) {
            int error = 0;
            if (run.toolEnabled && run.resumeBlock == 0)
                error = hooks.LeaveStreaming(false);
            if (error == 0)
                error = hooks.HomeMachine();
            RestartAfterBoardEvent(hooks, run, error);
        }
        break;
    default:
        break;
    }

    const auto now = std::chrono::steady_clock::now();
    if (run.recordClock.time_since_epoch().count() != 0) {
        const double seconds = std::chrono::duration<double>(now - run.recordClock).count();
        run.machiningSeconds += seconds;
        run.remainingSeconds = run.remainingSeconds - seconds;
    }
    run.recordClock = now;
}

}  // namespace rastor
