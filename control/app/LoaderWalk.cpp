/*
 * Reads a machining program record by record and turns it into what the simulation shows: numbered
 * moves and arcs, tool shapes, a stock box, an estimated time, and the point where an interrupted
 * run may resume. WalkProgram comes first, since ComputeStock needs both its WalkResult and the
 * stock figures it left in the LoadedProgram. The block counter, the slot index and the first tool
 * and speed live in that LoadedProgram and are not reset here. The resume functions work apart
 * from the walk: a point is bound to its program by the mark from ProgramMarkOf, and
 * StoredResumePointFor decides whether it may be offered.
 */
#include "control/app/LoaderWalk.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <algorithm>
#include <vector>

#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/RunRecord.h"
#include "control/app/SimulationKit.h"
#include "control/core/Kirv_Pilot/PcbExecutor.h"
#include "control/core/NcErrors.h"
#include "platform/base/FileAccess.h"
#include "platform/base/Text.h"
#include "platform/profile/Profile.h"

namespace rastor {

// Built at the first call, so code that runs during static initialisation may already use it.
LoadedProgram& Loaded()
{
    static LoadedProgram program;
    return program;
}

// The base text leaves the offset out; an override may report it. std::to_string widens the byte
// to an int, so type 65 reads "65" and not "A".
std::string WalkHooks::UnknownRecordText(uint8_t type, size_t offset)
{
    (void)offset;
    constexpr unsigned kUnknownCommand = 570;
    return FormatFields(LoadStringById(kUnknownCommand), {std::to_string(type)});
}

namespace {

constexpr float kFar = 100000000.0f;
constexpr unsigned kNoToolShape = 568, kTooManyTools = 569, kNoTool = 565;

// Stretches the bounds to take in p, leaving out axes no record has named yet. On those the
// counter's point still stands at 100000000, and one such value would ruin the box: after a lone
// "Z5" only the Z bounds move.
void Widen(float* min, float* max, const float* p, const BlockCounter& counter)
{
    for (int a = 0; a < 3; ++a) {
        if (!counter.Known(a))
            continue;
        if (p[a] < min[a])
            min[a] = p[a];
        if (p[a] > max[a])
            max[a] = p[a];
    }
}

// The state of one walk: the tool in force, whether the tool question is still open, and the
// current point. It holds references to the kit, hooks, program and slots, which must outlive it.
class Walker {
public:
    Walker(SimulationKit& kit, WalkHooks& hooks, bool largeFileMode, LoadedProgram& program, ToolSlotTable& slots)
        : kit_(kit), hooks_(hooks), largeFileMode_(largeFileMode), program_(program), slots_(slots)
    {
    }

    // Reads until the end of the data, an end record, an unknown command or a format error. Only
    // the last sets result_.error. Moves already given to the kit stay there in each case, so a
    // caller that gets an error has a partly filled kit.
    WalkResult Run(const uint8_t* data, size_t size)
    {
        control::PcbReader reader(data, size);
        control::PcbRecord rec;
        LoadedProgram& loaded = program_;
        int refitAt = 10000;
        while (!reader.AtEnd()) {
            hooks_.Pump();
            // The threshold doubles after each refit, which keeps redrawing rare on long programs:
            // the view is refitted past 10000, 20000, 40000 and 80000 blocks, so four times for
            // 100000 blocks.
            if (loaded.simLinkCount > refitAt) {
                kit_.ViewFitAll(0, 0);
                kit_.KitRedraw(0, 0);
                refitAt *= 2;
            }
            const int rc = reader.Next(rec);
            if (rc == control::NcErrPcbUnknownCommand) {
                // The program is taken as ending here; what was read stays loaded.
                result_.endedUnknown = true;
                hooks_.UnknownRecord(rec.type, reader.Position());
                break;
            }
            if (rc != 0) {
                result_.error = rc;
                break;
            }
            if (rec.type == control::PcbEnd)
                break;
            Dispatch(rec);
        }
        return result_;
    }

private:
    // The slot the walk fills next: the same counter as the tool choice, always inside the table.
    int& SlotIndex() { return program_.currentToolSlot; }
    // Stops at ToolSlotCount - 1, so that slots_[SlotIndex()] stays inside the table however many
    // tools the program names.
    void AdvanceSlot()
    {
        if (SlotIndex() < ToolSlotCount - 1)
            ++SlotIndex();
    }

    // Asked only after a block has been numbered and its bounds widened, so the numbering and the
    // stock box cover the whole program even where drawing stops. Rapids and point series do not
    // ask it and are stored at any offset.
    bool Storable(const control::PcbRecord& rec) const
    {
        return !(largeFileMode_ && rec.offset >= LargeFileBytes);
    }

    // Asked at most once in a walk, at the first feed move to be stored, and not at all after a
    // tool change, which also raises toolsAsked_. If the operator declines, the moves go on with
    // the tool in force, number 1 at the start.
    void NoToolQuestion()
    {
        if (toolsAsked_ != 0)
            return;
        toolsAsked_ = 1;
        if (hooks_.AskForTools() && hooks_.Suggest(LoadStringById(kNoTool))) {
            const int chosen = hooks_.ChooseSimulationTool(currentTool_, false);
            program_.firstTool = chosen;
            currentTool_ = chosen;
        }
    }

    void Dispatch(const control::PcbRecord& rec)
    {
        LoadedProgram& loaded = program_;
        switch (rec.type) {
        case control::PcbRapid:
        case control::PcbLinear: {
            // A move to the current point takes no number and is not drawn. Numbering it would
            // shift all later blocks away from those the run reports.
            if (counter_.Count(rec) == 0)
                return;
            const float* p = counter_.Point();
            // The count before the increment is the block's number, so the first block of a fresh
            // program is 0.
            const int block = loaded.simLinkCount++;
            result_.anyMove = true;
            Widen(result_.moveMin, result_.moveMax, p, counter_);
            if (rec.type == control::PcbLinear) {
                result_.anyFeed = true;
                Widen(result_.feedMin, result_.feedMax, p, counter_);
                if (!Storable(rec))
                    return;
                NoToolQuestion();
            }
            kit_.ToolpathAddMove(currentTool_, rec.type == control::PcbRapid ? 0 : 1, p, block);
            return;
        }
        case control::PcbArcCw:
        case control::PcbArcCcw: {
            // Copied, because Point() gives the counter's own array and the Count below overwrites
            // it with the end of the arc.
            const float start[3] = {counter_.Point()[0], counter_.Point()[1], counter_.Point()[2]};
            counter_.Count(rec);
            const float* end = counter_.Point();
            const int block = loaded.simLinkCount++;
            result_.anyMove = result_.anyFeed = true;
            Widen(result_.moveMin, result_.moveMax, end, counter_);
            Widen(result_.feedMin, result_.feedMax, end, counter_);
            if (!Storable(rec))
                return;
            NoToolQuestion();
            const bool clockwise = rec.type == control::PcbArcCw;
            KitArc arc;
            const control::PcbPointRecord& pt = rec.point;
            if (pt.Has(control::PcbR)) {
                arc.radius = std::fabs(pt.Value(control::PcbR));
                control::pilot::ArcCenterFromRadius(start[0], start[1], end[0], end[1], arc.radius, clockwise,
                                                    arc.centre[0], arc.centre[1]);
            } else {
                arc.centre[0] = pt.Has(control::PcbI) ? pt.Value(control::PcbI) : start[0];
                arc.centre[1] = pt.Has(control::PcbJ) ? pt.Value(control::PcbJ) : start[1];
                arc.radius = float(std::hypot(end[0] - arc.centre[0], end[1] - arc.centre[1]));
            }
            arc.centre[2] = end[2];
            // The sense of rotation is carried by the axis: down Z for clockwise, up for
            // counter-clockwise.
            arc.axis[2] = clockwise ? -1.0f : 1.0f;
            kit_.ToolpathAddArc(currentTool_, arc, end, block);
            return;
        }
        case control::PcbPointSeries: {
            counter_.Count(rec);   // the point follows the series; each pair is drawn below
            // A series holds only X and Y, so its points are drawn at the Z in force, which Count
            // leaves as it was.
            float p[3] = {0, 0, counter_.Point()[2]};
            for (const auto& [x, y] : rec.series) {
                p[0] = x;
                p[1] = y;
                const int block = loaded.simLinkCount++;
                result_.anyMove = result_.anyFeed = true;
                Widen(result_.moveMin, result_.moveMax, p, counter_);
                Widen(result_.feedMin, result_.feedMax, p, counter_);
                NoToolQuestion();
                kit_.ToolpathAddMove(currentTool_, 1, p, block);
            }
            return;
        }
        // Only the first speed is kept; later ones find the value no longer -1.
        case control::PcbSpindleSpeed:
            if (loaded.firstSpindleSpeed == -1)
                loaded.firstSpindleSpeed = rec.number;
            return;
        case control::PcbToolChange:
            ToolChange(rec.number);
            return;
        case control::PcbToolDefinition:
            ToolDefinition(rec.tool);
            return;
        // A later stock record replaces an earlier one. stockSeen makes ComputeStock use these
        // figures instead of the bounds of the moves.
        case control::PcbStockDefinition: {
            const control::PcbStockDef& s = rec.stock;
            loaded.stockSize[0] = s.sizeX;
            loaded.stockSize[1] = s.sizeY;
            loaded.stockSize[2] = s.sizeZ;
            loaded.stockOrigin[0] = s.originX;
            loaded.stockOrigin[1] = s.originY;
            loaded.stockOrigin[2] = s.originZ;
            kit_.KitSetStockColour(s.red, s.green, s.blue);
            result_.stockSeen = true;
            return;
        }
        // Other record kinds add no block and draw nothing.
        default:
            return;
        }
    }

    // Puts the tool in force for the moves that follow and makes sure it has a slot. A number
    // already in the table, or an index at the last slot, ends it without a question, so a tool
    // without a shape does not take the last slot through this path. currentTool_ keeps the
    // program's number whatever tool the operator picks for the shape.
    void ToolChange(int number)
    {
        LoadedProgram& loaded = program_;
        if (loaded.firstTool == -1)
            loaded.firstTool = number;
        currentTool_ = number;
        ++toolsAsked_;
        ToolSlotTable& slots = slots_;
        if (slots.Find(number) != nullptr || SlotIndex() >= ToolSlotCount - 1)
            return;
        if (hooks_.AskForTools() &&
            hooks_.Suggest(FormatFields(LoadStringById(kNoToolShape), {std::to_string(number)}))) {
            hooks_.ChooseSimulationTool(number, true);
            return;
        }
        // Only the number is recorded, so that the next change to this tool finds it and does not
        // ask again.
        slots[SlotIndex()].toolNumber = number;
        AdvanceSlot();
    }

    // Stores the tool in the slot table and defines it in the kit under the same number. The
    // fourth figure is an angle or a radius depending on the shape, which DefineKitTool sorts out.
    void ToolDefinition(const control::PcbToolDef& t)
    {
        ToolSlot& slot = slots_[SlotIndex()];
        slot.toolNumber = t.number;
        slot.diameter = t.diameter;
        slot.angleOrRadius = t.fourth;
        slot.usableHeight = t.usableHeight;
        slot.cuttingHeight = t.cuttingHeight;
        // The program holds the name as the editor stored it (Windows-1252).
        ToolSlotTable::SetName(slot, platform::Cp1252ToUtf8(t.name));
        kit_.KitSetToolColour(t.number, t.red, t.green, t.blue);
        DefineKitTool(kit_, t.number, t.shape, t.diameter, t.fourth, t.cuttingHeight, t.usableHeight);
        // The definition that reaches the last slot has already been stored and given to the kit
        // when the message appears.
        if (SlotIndex() < ToolSlotCount - 1)
            ++SlotIndex();
        else
            hooks_.Show(LoadStringById(kTooManyTools));
    }

    SimulationKit& kit_;
    WalkHooks& hooks_;
    bool largeFileMode_;
    LoadedProgram& program_;
    ToolSlotTable& slots_;
    BlockCounter counter_;
    WalkResult result_;
    int currentTool_ = 1;
    // 0 while the tool question may still be asked.
    int toolsAsked_ = 0;
};

}  // namespace

// The bounds start inverted, minimum 100000000 and maximum -100000000, so the first value widened
// in sets both. An axis never named keeps its minimum above its maximum, which is how ComputeStock
// recognises it.
WalkResult::WalkResult()
{
    for (int a = 0; a < 3; ++a) {
        feedMin[a] = moveMin[a] = kFar;
        feedMax[a] = moveMax[a] = -kFar;
    }
}

// Axes the record does not name keep their last value. From (10, 20, 5), a linear move "X10 Y20"
// adds 0 and "X11" adds 1.
int BlockCounter::Count(const control::PcbRecord& rec)
{
    switch (rec.type) {
    case control::PcbRapid:
    case control::PcbLinear:
    case control::PcbArcCw:
    case control::PcbArcCcw: {
        float next[3] = {point_[0], point_[1], point_[2]};
        for (int a = 0; a < 3; ++a)
            if (rec.point.Has(static_cast<control::PcbAxis>(a)))
                next[a] = rec.point.Value(static_cast<control::PcbAxis>(a));
        // An exact comparison of floats: the smallest change makes a block. The type test below
        // relies on PcbRapid and PcbLinear having lower values than the arcs.
        const bool same = next[0] == point_[0] && next[1] == point_[1] && next[2] == point_[2];
        for (int a = 0; a < 3; ++a) {
            point_[a] = next[a];
            known_[a] = known_[a] || rec.point.Has(static_cast<control::PcbAxis>(a));
        }
        // An arc back to its start is a whole circle: it always counts.
        const int n = same && rec.type <= control::PcbLinear ? 0 : 1;
        total_ += n;
        return n;
    }
    // Each pair counts, even one equal to the pair before it. An empty series adds 0 and leaves
    // the point alone.
    case control::PcbPointSeries:
        if (!rec.series.empty()) {
            point_[0] = rec.series.back().first;
            point_[1] = rec.series.back().second;
            known_[0] = known_[1] = true;
        }
        total_ += int(rec.series.size());
        return int(rec.series.size());
    default:
        return 0;
    }
}

WalkResult WalkProgram(const uint8_t* data, size_t size, bool largeFileMode, SimulationKit& kit, WalkHooks& hooks)
{
    return WalkProgram(data, size, largeFileMode, kit, hooks, Loaded(), ToolSlots());
}

// Each call starts with a new Walker, but the figures in program go on from what they hold. For
// blocks numbered from 0 and tools from the first slot, the caller must hand over a fresh
// LoadedProgram.
WalkResult WalkProgram(const uint8_t* data, size_t size, bool largeFileMode, SimulationKit& kit, WalkHooks& hooks,
                       LoadedProgram& program, ToolSlotTable& slots)
{
    Walker walker(kit, hooks, largeFileMode, program, slots);
    return walker.Run(data, size);
}

// The kit takes four values: diameter, a radius or angle, cutting height and usable height. A ball
// end is a mill whose second value is half its diameter, 3 for a diameter of 6; a plain end mill
// leaves it at 0. An unknown profile defines nothing.
void DefineKitTool(SimulationKit& kit, int number, int profile, float diameter, float angleOrRadius,
                   float cuttingHeight, float usableHeight)
{
    float values[4] = {diameter, 0.0f, cuttingHeight, usableHeight};
    switch (profile) {
    case 0:
        kit.KitToolDefineMill(number, values);
        break;
    case 1:
        values[1] = angleOrRadius;
        kit.KitToolDefineConical(number, values);
        break;
    case 2:
        values[1] = diameter * 0.5f;
        kit.KitToolDefineMill(number, values);
        break;
    case 3:
        values[1] = angleOrRadius * 118.0f;
        kit.KitToolDefineConical(number, values);
        break;
    default:
        break;
    }
}

StockOutcome ComputeStock(const WalkResult& walk, bool originOnSpoilBoard, float thicknessRead)
{
    return ComputeStock(walk, originOnSpoilBoard, thicknessRead, Loaded());
}

// Three cases in order: a stock record, else the bounds of the moves, else no box at all. Without
// a record the origin and size found from the moves are written back into loaded, so the walk must
// have filled the same object beforehand.
StockOutcome ComputeStock(const WalkResult& walk, bool originOnSpoilBoard, float thicknessRead,
                          LoadedProgram& loaded)
{
    StockOutcome out;
    // Without feed moves the box is taken from every move; without any move there is none.
    const bool haveBounds = walk.anyFeed || walk.anyMove;
    float min[3], max[3];
    for (int a = 0; a < 3; ++a) {
        min[a] = walk.anyFeed ? walk.feedMin[a] : walk.moveMin[a];
        max[a] = walk.anyFeed ? walk.feedMax[a] : walk.moveMax[a];
        if (min[a] > max[a])   // an axis no move named
            min[a] = max[a] = 0;
    }
    if (walk.stockSeen) {
        const float* o = loaded.stockOrigin;
        const float* s = loaded.stockSize;
        out.thickness = (o[2] == 0 && originOnSpoilBoard) ? s[2] : 0.0f;
        // Two opposite corners, seen from the program's origin; fmin and fmax then sort them, as a
        // negative size would swap them. A size of 100 x 50 x 10 with origin (20, 10, 0) gives X
        // -20..80, Y -10..40 and Z -10..0.
        const float a[3] = {-o[0], -o[1], -o[2]};
        const float b[3] = {s[0] - o[0], s[1] - o[1], -s[2] - o[2]};
        for (int i = 0; i < 3; ++i) {
            out.box[i] = std::fmin(a[i], b[i]);
            out.box[3 + i] = std::fmax(a[i], b[i]);
        }
        out.hasBox = true;
    } else if (haveBounds) {
        for (int i = 0; i < 3; ++i) {
            out.box[i] = min[i];
            out.box[3 + i] = max[i];
            loaded.stockOrigin[i] = -min[i];
        }
        // The top is raised 2 above the highest move used.
        out.box[5] = max[2] + 2.0f;
        loaded.stockSize[0] = max[0] - min[0];
        loaded.stockSize[1] = max[1] - min[1];
        // Negative on purpose of the Z formula in the record case, which subtracts the size. With
        // Z moves from -3 to -1, the origin is 3 and the size -4; that formula gives -3 and 1, the
        // same box as here.
        loaded.stockSize[2] = -(max[2] + 2.0f) - loaded.stockOrigin[2];
        // The thickness read counts only when the origin is on the spoil board and no move used
        // for the box goes above 0.
        out.thickness = (!originOnSpoilBoard || max[2] > 0) ? 0.0f : thicknessRead;
        out.hasBox = true;
    } else {
        out.thickness = originOnSpoilBoard ? thicknessRead : 0.0f;
    }
    // Looks at feed moves alone, since a rapid's depth is not cutting. With a thickness of 10 and
    // a lowest feed of -12, the depth is 2. If no feed move had a known Z, feedMin is still
    // 100000000 and the depth stays 0.
    if (originOnSpoilBoard && walk.anyFeed && walk.feedMin[2] + out.thickness < 0)
        out.spoilBoardDepth = -double(out.thickness) - walk.feedMin[2];
    return out;
}

// Text 138 receives runs, days, hours, minutes and seconds in that order. 93784 seconds give 1
// day, "02", "03" and "04"; a negative total counts as 0.
std::string EstimatedTimeText(int runTotal, long long totalSeconds)
{
    if (totalSeconds < 0)
        totalSeconds = 0;
    const long long days = totalSeconds / 86400;
    const long long rest = totalSeconds % 86400;
    char h[8], m[8], s[8];
    std::snprintf(h, sizeof h, "%02lld", rest / 3600);
    std::snprintf(m, sizeof m, "%02lld", rest % 3600 / 60);
    std::snprintf(s, sizeof s, "%02lld", rest % 60);
    return FormatFields(LoadStringById(138), {std::to_string(runTotal), std::to_string(days), h, m, s});
}

// Written as a negated test so that a NaN, which fails every comparison, also gives 0. The cap
// comes before the cast because converting a double too large for the integer is undefined.
// Fractions are dropped: 59.9 gives 59.
long long WholeSeconds(double seconds)
{
    if (!(seconds > 0))
        return 0;
    return seconds < double(kMaxShownSeconds) ? static_cast<long long>(seconds) : kMaxShownSeconds;
}

// The values arrive as finished text, so the conversion letter, width and precision only mark a
// place: "%s / %5.2f%%" with "3" and "1.50" gives "3 / 1.50%". Unlike printf, a text with too many
// conversions cannot read arguments that are not there.
std::string FormatFields(const std::string& format, std::initializer_list<std::string> values)
{
    std::string out;
    auto next = values.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Flags, width and precision, then the conversion letter.
        size_t j = i + 1;
        while (j < format.size() && std::strchr(" -+#0123456789.", format[j]) != nullptr)
            ++j;
        // Not a conversion known here, such as "%ld": the percent sign is copied and the rest
        // follows as plain text.
        if (j >= format.size() || std::strchr("diusfgx", format[j]) == nullptr) {
            out += format[i];
            continue;
        }
        if (next != values.end())
            out += *next++;
        i = j;
    }
    return out;
}

std::string TwoDecimals(double value)
{
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    // to_chars writes no terminating zero, so the string ends at r.ptr.
    return std::string(text, r.ptr);
}

// The digest depends on the order of the bytes and wraps at 64 bits. Marks are stored with resume
// points and compared as text, so a change to the constants or the format would make points
// already recorded read as FromStart.
std::string ProgramMarkOf(const uint8_t* program, size_t size)
{
    uint64_t digest = 1469598103934665603ull;   // FNV-1a
    for (size_t i = 0; i < size; ++i) {
        digest ^= program[i];
        digest *= 1099511628211ull;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%zu-%016llx", size, static_cast<unsigned long long>(digest));
    return text;
}

// Puts exactly one line break between point and mark, whether or not the point ends with one, as
// ParseResumeText splits at the first. Without a mark the point stands alone, and
// StoredResumePointFor will not offer it.
std::string ResumeFileText(const std::string& point, int block, const std::string& mark)
{
    if (block <= 0 || mark.empty())
        return point;
    return (!point.empty() && point.back() == '\n' ? point : point + "\n") + mark + "\n";
}

namespace {
// Trims the end only, including the carriage return of a Windows line ending. Leading spaces stay
// and make a number unreadable for from_chars.
std::string TrimmedLine(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}
ResumePoint ParsePointLine(const std::string& line);
}  // namespace

ResumePoint ParseResumeText(const std::string& whole)
{
    // The point's line, and the mark of its program on the next one (none in an earlier
    // version's file).
    std::string line = whole;
    std::string mark;
    if (const size_t eol = whole.find('\n'); eol != std::string::npos) {
        mark = TrimmedLine(whole.substr(eol + 1));
        // The line is cut only when a mark follows. Left uncut, the mark would run into the Z
        // field and the point would read as Corrupt.
        if (!mark.empty())
            line = whole.substr(0, eol);
    }
    ResumePoint r = ParsePointLine(line);
    if (r.kind == ResumeRead::Block)
        r.mark = mark;
    return r;
}

// The mark is checked before the range, since a block number means nothing against another
// program's count. Missing and Corrupt pass through unchanged. For a program of 120 blocks, point
// 120 is offered and 121 is BeyondEnd. The board's settings give no position, so x, y and z stay 0
// there.
ResumePoint StoredResumePointFor(const std::string& programMark, int blocks, bool board, const std::string& filePath)
{
    ResumePoint p;
    if (board) {
        const platform::Profile profile("Rastor");
        p.block = std::max(0, profile.GetInt("PreferenceTVK1", "DernierBloc", 0));
        p.kind = p.block > 0 ? ResumeRead::Block : ResumeRead::FromStart;
        p.mark = profile.GetString("PreferenceTVK1", kResumeMarkValue, "");
    } else {
        p = ReadResumeFile(filePath);
    }
    // A point counts the blocks of the program it was recorded for: offered for that one only.
    if (p.kind == ResumeRead::Block && (p.mark.empty() || p.mark != programMark)) {
        // Starts from an empty point, so that no block or position of the other program is left in
        // it.
        p = ResumePoint{};
        p.kind = ResumeRead::FromStart;
    }
    // The run reaches a point at its block: one past the last is never reached.
    if (p.kind == ResumeRead::Block && p.block > blocks)
        p.kind = ResumeRead::BeyondEnd;
    return p;
}

namespace {

// Splits a line such as "12X1.5Y-2Z0.25" into block 12 and position (1.5, -2, 0.25). Only the
// first 50 characters are read.
ResumePoint ParsePointLine(const std::string& whole)
{
    ResumePoint r;
    const std::string text = whole.substr(0, 50);
    // A leading 0 settles it before anything else is parsed, so a bare "0" without a position is
    // valid.
    if (!text.empty() && text[0] == '0') {
        r.kind = ResumeRead::FromStart;
        return r;
    }
    // Block, then X, Y and Z, each introduced by its letter; every field a number of at most
    // 20 characters.
    const size_t x = text.find('X');
    const size_t y = x == std::string::npos ? x : text.find('Y', x + 1);
    const size_t z = y == std::string::npos ? y : text.find('Z', y + 1);
    // Set in advance, so that each early return below reports a damaged line.
    r.kind = ResumeRead::Corrupt;
    if (z == std::string::npos)
        return r;
    const std::string end = TrimmedLine(text.substr(z + 1));
    const std::string fields[4] = {text.substr(0, x), text.substr(x + 1, y - x - 1),
                                   text.substr(y + 1, z - y - 1), end};
    double values[4];
    for (int i = 0; i < 4; ++i) {
        if (fields[i].empty() || fields[i].size() > 20)
            return r;
        // Read without the desktop's locale: the run writes "1.5" whatever the language.
        const char* first = fields[i].data();
        const char* last = first + fields[i].size();
        // from_chars does not accept a plus sign, so it is stepped over.
        if (*first == '+')
            ++first;
        // The whole field must be consumed: "1,5" stops at the comma and is refused.
        const auto [stop, ec] = std::from_chars(first, last, values[i]);
        if (ec != std::errc() || stop != last)
            return r;
    }
    // Checked before the cast to int. "12.5" is refused and "12.0" accepted; a NaN differs from
    // its own floor and fails here too.
    if (values[0] < 0 || values[0] != std::floor(values[0]) || values[0] > 2147483647.0)
        return r;
    // "nan", "inf" or a number beyond a float is no position the machine can go back to.
    for (int i = 1; i < 4; ++i)
        if (!(std::fabs(values[i]) <= double(std::numeric_limits<float>::max())))
            return r;
    // Block 0 is the start, as the point written for it ("0X...") reads, also spelt "-0" or "+0".
    if (values[0] == 0) {
        r.kind = ResumeRead::FromStart;
        return r;
    }
    r.kind = ResumeRead::Block;
    r.block = int(values[0]);
    r.x = float(values[1]);
    r.y = float(values[2]);
    r.z = float(values[3]);
    return r;
}

}  // namespace

// Any outcome but Ok reads as Missing, not just an absent file. The size limit given is 65536
// bytes.
ResumePoint ReadResumeFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (platform::ReadWholeFile(path, 1 << 16, bytes) != platform::OpenStatus::Ok)
        return ResumePoint{};
    return ParseResumeText(std::string(bytes.begin(), bytes.end()));
}

// "0" reads back as FromStart and needs no mark.
int ResetResumeFile(const std::string& path)
{
    return WriteResumeFile(path, "0");
}

}  // namespace rastor
