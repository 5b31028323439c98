#pragma once
// The machining program as the loader leaves it behind, and the steps of a load that need no
// window: the record walk that feeds the simulation kit and the tool slot table, the stock
// box, the estimated time, the resume point file.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "control/core/PcbFile.h"
#include "platform/base/FileAccess.h"

namespace rastor {

class SimulationKit;
class ToolSlotTable;

// What a load leaves behind for the run, the view and the dialogs (UI thread, and the run
// once started).
struct LoadedProgram {
    std::string machiningFilePath;   // emptied by the unload
    // The version of the file the load checked (and its path): the run reads it again and
    // refuses another version.
    platform::FileStamp programStamp;
    std::string programStampPath;
    std::string programMark;         // ProgramMarkOf the program as loaded; its resume points carry it
    int firstTool = -1;              // -1: none
    int firstSpindleSpeed = -1;      // rev/min, -1: unknown
    int spindleSpeed = -1;           // last speed set on the machine
    int currentTool = -1;
    int nextTool = -1;
    int simLinkCount = 0;            // moves stored, and the block number of the next one
    // The resume point chosen for this program ("Reprise dernier bloc"): a block, and on the
    // older controllers the position of that block.
    int resumeBlock = 0;
    float resumeX = 0, resumeY = 0, resumeZ = 0;
    double secondsPerRun = 0;
    bool largeFile = false;
    float stockOrigin[3] = {0, 0, 0};
    float stockSize[3] = {0, 0, 0};
    int currentToolSlot = 0;         // slot the next simulation tool lands in
    std::atomic<bool> running{false};   // a run is going on or suspended
    std::atomic<bool> boardPaused{false};
    void ClearResumePoint()
    {
        resumeBlock = 0;
        resumeX = resumeY = resumeZ = 0;
    }
};
LoadedProgram& Loaded();

inline constexpr size_t LargeFileBytes = 2000000;
// Largest machining program read into memory, at the load and at the start of a run.
inline constexpr uint64_t ProgramFileCap = uint64_t(1) << 30;

// The blocks of a program as the run counts them: every move or arc that changes the current
// point is one block, each point of a series one block; nothing else counts. The loader numbers
// the moves it stores with it, so a block the run reports is a move drawn in the kit.
class BlockCounter {
public:
    // Blocks the record adds (0 for a move to the current point), and the current point
    // follows it.
    int Count(const control::PcbRecord& rec);
    int Total() const { return total_; }
    const float* Point() const { return point_; }
    bool Known(int axis) const { return known_[axis]; }

private:
    float point_[3] = {100000000.0f, 100000000.0f, 100000000.0f};
    bool known_[3] = {false, false, false};
    int total_ = 0;
};

// What the walk asks of the window side.
class WalkHooks {
public:
    virtual ~WalkHooks() = default;
    // Keeps the windows alive between records (called once per record; it decides how often).
    virtual void Pump() {}
    // "Demander" of "Preferences\OutilSimul".
    virtual bool AskForTools() { return false; }
    // The question with caption "Suggestion": true for OK.
    virtual bool Suggest(const std::string& text) { (void)text; return false; }
    virtual void Show(const std::string& text) { (void)text; }
    // A record of a kind the format does not define, where the program is taken as ending: its
    // text is shown.
    void UnknownRecord(uint8_t type, size_t offset) { Show(UnknownRecordText(type, offset)); }
    // What is told of such a record: its number ("Commande PCB N° %s inconnue.").
    virtual std::string UnknownRecordText(uint8_t type, size_t offset);
    // The tool choice over the tool store; the slot at Loaded().currentToolSlot is filled.
    // Returns the tool number the slot took.
    virtual int ChooseSimulationTool(int toolNumber, bool shapeOnly) { (void)shapeOnly; return toolNumber; }
};

struct WalkResult {
    int error = 0;                 // 0, or the format's error (the load fails)
    bool endedUnknown = false;     // the program ended at a record of an unknown kind
    bool stockSeen = false;
    bool anyFeed = false;
    bool anyMove = false;
    float feedMin[3], feedMax[3];  // bounds of the feed moves
    float moveMin[3], moveMax[3];  // bounds of every move
    WalkResult();
};

// Walks the program, storing its moves in the kit and its tools in the slot table.
// largeFileMode: feed moves and arcs beyond 2,000,000 bytes are counted but not stored.
WalkResult WalkProgram(const uint8_t* data, size_t size, bool largeFileMode, SimulationKit& kit,
                       WalkHooks& hooks);
// The same into another program's figures (first tool and speed, stock, moves counted, slot
// index) and slot table: a load checks a program this way before it replaces the loaded one.
WalkResult WalkProgram(const uint8_t* data, size_t size, bool largeFileMode, SimulationKit& kit,
                       WalkHooks& hooks, LoadedProgram& program, ToolSlotTable& slots);

// Defines a tool in the kit from its profile (0 end mill, 1 conical, 2 ball end, 3 drill).
void DefineKitTool(SimulationKit& kit, int number, int profile, float diameter, float angleOrRadius,
                   float cuttingHeight, float usableHeight);

// The stock box and the stock thickness after a walk.
struct StockOutcome {
    bool hasBox = false;
    float box[6] = {0, 0, 0, 0, 0, 0};  // minima, maxima
    float thickness = 0;
    double spoilBoardDepth = 0;         // > 0: the spoil board will be cut this deep (mm)
};
// Without a stock record, the program's stock is taken from its moves.
StockOutcome ComputeStock(const WalkResult& walk, bool originOnSpoilBoard, float thicknessRead);
StockOutcome ComputeStock(const WalkResult& walk, bool originOnSpoilBoard, float thicknessRead,
                          LoadedProgram& program);

// Fills the conversions of a string-table text (%i, %d, %u, %s, "% s", %.2f ...) in order with
// the given texts; conversions past the last value are left out.
std::string FormatFields(const std::string& format, std::initializer_list<std::string> values);
// A number with two decimals, without the desktop's locale.
std::string TwoDecimals(double value);

// Text 138 for the runs and the total seconds.
std::string EstimatedTimeText(int runTotal, long long totalSeconds);
// Whole seconds of a time estimate as shown: an estimate from a damaged program (not a number,
// negative, or beyond any machining) is bounded to 0..kMaxShownSeconds, so that it can be
// multiplied by a run count.
inline constexpr long long kMaxShownSeconds = 1000000000;  // about 31 years
long long WholeSeconds(double seconds);

// The resume point "DernierBloc". A point belongs to the program it was recorded for and carries
// that program's mark (ProgramMarkOf) in the same write: on the older controllers the file holds
// the point's line, then the mark on a line of its own; on the newer board the settings hold the
// block and, beside it, the mark (kResumeMarkValue), written together. A point of block 0 (from
// the start) needs no mark.
// BeyondEnd: a point of the program's own past its last block, which no run can reach.
enum class ResumeRead { Missing, FromStart, Block, Corrupt, BeyondEnd };
struct ResumePoint {
    ResumeRead kind = ResumeRead::Missing;
    int block = 0;
    float x = 0, y = 0, z = 0;
    std::string mark;   // the program it was recorded for; empty: unknown (an earlier version's)
};
inline constexpr char kResumeMarkValue[] = "DernierBlocProgramme";
// The mark of a program: its size and a digest of its bytes.
std::string ProgramMarkOf(const uint8_t* program, size_t size);
ResumePoint ParseResumeText(const std::string& text);
ResumePoint ReadResumeFile(const std::string& path);
// The text of the file for a point: its line, then the mark when there is a point to resume.
std::string ResumeFileText(const std::string& point, int block, const std::string& mark);
// The point "Reprise dernier bloc" offers for the program of `programMark`, from the board's
// settings or from the file `filePath`: a point recorded for another program, or with no mark,
// reads as none (FromStart), whatever else the file says; one past the program's `blocks`
// (its last block) reads as BeyondEnd, its block kept for the message.
ResumePoint StoredResumePointFor(const std::string& programMark, int blocks, bool board, const std::string& filePath);
// Writes "0" as WriteResumeFile does: 0, or 320 (folder unreachable), 321 (not written).
int ResetResumeFile(const std::string& path);

}  // namespace rastor
