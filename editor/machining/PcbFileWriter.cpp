/*
 * Turns the toolpaths on visible layers, in machining order, into a binary machine program or an
 * ISO text program. For the binary one, EncodePcbProgram first checks each toolpath with
 * RefusalOf, then writes the header, the stock and the tools, and lets one Emitter write the
 * machinings in turn. The Emitter carries the last position, feed, tool and spindle speed from one
 * machining to the next, so the order of its calls matters. Its RemovedMaterial map follows each
 * feed move and tells how low a rapid may go. WritePcbFile puts the finished bytes on disk;
 * WriteIsoProgram goes straight from the pass points to text.
 */
#include "editor/machining/PcbFileWriter.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "control/core/PcbFile.h"
#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Trajectoire3D.h"
#include "editor/machining/MachiningDoc.h"
#include "editor/machining/MachiningStores.h"
#include "editor/machining/MachiningTexts.h"
#include "platform/base/Archive.h"
#include "platform/base/Text.h"
#include "platform/base/Numeric.h"

namespace {

using control::PcbPointRecord;

// "Not written yet" for the writer's last values (never written itself).
constexpr float kUnknown = 2147483648.0f;
// Lies outside the tool numbers 1 to 20 that RefusalOf lets through, so the first tool compares as
// different and its change is written.
constexpr int kNoValue = INT_MIN;
constexpr double kPi = 3.14159265358979323846;

// The file stores 32-bit floats, so a value must survive the narrowing too: 1e39 is finite as a
// double but beyond a float's range of about 3.4e38, and is refused.
bool Finite32(double v)
{
    return std::isfinite(v) && std::isfinite(static_cast<float>(v));
}

// A fixed-size field may be filled to its last byte with no terminator; strnlen stops at the size
// instead of reading past it.
std::string FieldBytes(const char* field, std::size_t size)
{
    return std::string(field, strnlen(field, size));
}

// The ordered toolpaths that are written: live toolpaths on visible layers.
std::vector<const CTrajectoire3D*> WrittenToolpaths(CCaoDoc& doc)
{
    std::vector<const CTrajectoire3D*> paths;
    for (std::int32_t index : doc.GetMachiningOrder()) {
        const CEntite* e = doc.GetEntity(index);
        if (e == nullptr || e->GetType() != kEntTrajectoire3D || !doc.IsLayerVisible(e->GetLayer()))
            continue;
        if (const auto* path = dynamic_cast<const CTrajectoire3D*>(e))
            paths.push_back(path);
    }
    return paths;
}

// The pass lists of a machining, in writing order.
std::vector<int> UsedLists(const MachiningRecord& r)
{
    // List 0 goes with the roughing tool, lists 1 and 2 with the finishing tool. Kind 3 with
    // crossRecut set gives 0, 1, 2; kind 2 without it gives just 1. RefusalOf and
    // Emitter::Machining both walk this result, so what is checked is what is written.
    std::vector<int> lists;
    if (r.kind == 1 || r.kind == 3)
        lists.push_back(0);
    if (r.kind >= 2)
        lists.push_back(1);
    if ((r.kind >= 2 && r.crossRecut != 0) || (r.kind > 3 && r.roughAndFinish != 0))
        lists.push_back(2);
    return lists;
}

// Depth levels of a list, counted in double so that a huge count is seen
// before anything loops over it.
double DepthLevels(const MachiningRecord& r, int list)
{
    // Rounds depth / step up, with at least one level: depth 5 and step 2 give floor(2.5) = 2, and
    // as 2 * 2 < 5 one more, so 3. A depth of 1 with step 2 gives 1. A step of zero means the full
    // depth in one level.
    const double depth = r.depth;
    const double step = r.finishingCutting.maxDepthPerPass;
    if (depth == 0.0 || step == 0.0 || (list == 2 && r.singlePassFinish != 0))
        return 1.0;
    double levels = std::floor(std::max(depth / step, 1.0));
    if (levels * step < depth)
        levels += 1.0;
    return levels;
}

// Both are heights in the stock's frame, where the top is Z 0: retract is the Z for travelling
// clear of the stock, clearance the gap kept above material when a rapid stops and the feed takes
// over.
struct Settings {
    float retract = 5.0f;
    float clearance = 1.0f;
};

Settings ReadSettings()
{
    // The settings are free text, so the numbers read here may not be usable; EncodePcbProgram
    // checks both with Finite32 before an Emitter gets them.
    CaoAppServices& app = GetCaoAppServices();
    Settings s;
    s.retract = static_cast<float>(platform::SettingNumber(
        app.GetProfileString("Preferences\\Avances", "Retrait", "5.0")));
    s.clearance = static_cast<float>(platform::SettingNumber(
        app.GetProfileString("Preferences\\Avances", "DeltaZSecureForG0", "1.0")));
    return s;
}

// Why a machining cannot be written soundly; empty when it can.
std::string RefusalOf(const CTrajectoire3D& path)
{
    // Each refusal is the end of a French sentence that EncodePcbProgram completes with the
    // machining's rank and kind. The tests written as !(x > 0.0) also catch a NaN, which x <= 0.0
    // would let through.
    const MachiningRecord& r = *path.GetMachiningRecord();
    // Slots count from 0 and the file's tool numbers from 1, so 0 to 19 become 1 to 20. Just the
    // tools that the kind uses are tested.
    auto slotOk = [](const ToolStoreEntry& t) { return t.slot >= 0 && t.slot < 20; };
    if (((r.kind == 1 || r.kind == 3) && !slotOk(r.roughingTool)) ||
        (r.kind >= 2 && !slotOk(r.finishingTool)))
        return "son outil n'a pas de numéro entre 1 et 20";
    for (const ToolStoreEntry* t : {&r.roughingTool, &r.finishingTool})
        if (!Finite32(t->diameter) || !Finite32(t->cuttingLength) || !Finite32(t->usefulLength))
            return "une dimension de son outil n'est pas un nombre";
    // The plunge feed is tested after the factor of 60 because the file holds feeds per minute,
    // and it is that larger value which must fit a float.
    const CuttingDataValues& f = r.finishingCutting;
    for (double v : {r.depth, f.plungeFeed * 60.0, f.maxDepthPerPass, f.peckStep,
                     f.chipBreakDescent, f.chipBreakRetract})
        if (!Finite32(v))
            return "une de ses valeurs n'est pas un nombre";
    // A feed of none leaves the machine standing on its first cut: the 2D machinings go down at
    // their plunge feed, and a drilling cuts at nothing else, whatever tool was chosen for it.
    const bool drilling = IsDrilling(r);
    if (r.kind >= kMachiningDrilling && !(f.plungeFeed > 0.0))
        return "sa vitesse de descente est nulle ou négative";
    if (r.kind == kMachiningPeckDrilling && !(f.peckStep > 0.0))
        return "son pas de débourrage n'est pas positif";
    if (r.kind == kMachiningChipBreakDrilling && !(f.chipBreakDescent > 0.0))
        return "sa descente de brise-copeaux n'est pas positive";
    // Bounds the descent loop of EntryPoint before it runs: a depth of 30 with a step of 0.5 is 60
    // descents, with 0.002 it would be 15000 and is refused. The steps were found positive just
    // above, so the division is sound.
    if (r.kind == kMachiningPeckDrilling && r.depth / f.peckStep > kMaxDepthLevels)
        return "il compte plus de 10000 descentes de perçage";
    if (r.kind == kMachiningChipBreakDrilling && r.depth / f.chipBreakDescent > kMaxDepthLevels)
        return "il compte plus de 10000 descentes de perçage";
    for (int list : UsedLists(r)) {
        const PassList& passes = *path.GetPassList(list);
        // An empty list writes nothing, so its unset speed or feed is no reason to refuse the
        // machining.
        if (passes.passes.empty())
            continue;
        const double speed = (list == 0 ? r.roughingCutting : r.finishingCutting).spindleSpeed;
        // The file keeps whole turns: a speed below one turn would be written as a spindle
        // that does not turn.
        if (!SpindleSpeedTaken(speed))
            return "sa vitesse de broche n'est pas fixée entre 1 et 65535 tr/min";
        // Must hold before Emitter::Machining casts the count to int and loops over it.
        if (!(DepthLevels(r, list) <= kMaxDepthLevels))
            return "il compte plus de 10000 passes en profondeur";
        if (!drilling && !((list == 0 ? r.roughingCutting : r.finishingCutting).feed > 0.0))
            return "sa vitesse d'avance est nulle ou négative";
        for (const ToolPass& p : passes.passes) {
            if (!Finite32(p.feed * 60.0))
                return "une de ses avances n'est pas un nombre";
            // Passes of kind 2 go at the feed; the others, rapids aside, go down at the plunge
            // feed: the refusal names the one that is none.
            if (!drilling && p.kind != 1 && !(p.feed > 0.0))
                return p.kind == 2 ? "sa vitesse d'avance est nulle ou négative"
                                   : "sa vitesse de descente est nulle ou négative";
            for (double v : p.points)
                if (!Finite32(v))
                    return "un de ses points n'est pas un nombre";
        }
    }
    return {};
}

// What the program has cut so far: the height of the material left over
// square cells of the stock's XY extent (the stock lies on 0..X, 0..Y, its
// top at Z 0). A cell is lowered only where a tool's swept footprint covers
// it whole, and a query reads every cell a footprint touches, so both err on
// the side of material still being there.
class RemovedMaterial {
public:
    // Cells are 0.25 wide, or wider where the stock would need more than about four million: 300 x
    // 200 gives 1200 x 800 cells, 2000 x 2000 gives cells of 1. A stock with no positive extent
    // leaves nx_ at 0, and then Cut does nothing and Top finds no material.
    RemovedMaterial(double sizeX, double sizeY)
    {
        if (!(sizeX > 0.0 && sizeY > 0.0))
            return;
        cell_ = std::max(0.25, std::sqrt(sizeX * sizeY / kMaxCells));
        nx_ = static_cast<int>(std::ceil(sizeX / cell_));
        ny_ = static_cast<int>(std::ceil(sizeY / cell_));
    }

    // A tool of radius r moved at feed from a to b (tip points); its edge
    // cuts `rise` above its tip (0 for a flat end).
    void Cut(const double a[3], const double b[3], double r, double rise)
    {
        // A cell is wholly inside the tool's disc if its centre is within the radius less half the
        // cell's diagonal: radius 3 and cells of 0.25 give 2.823. A tool too thin to cover a cell
        // removes nothing from the map.
        const double reach = r - cell_ * kHalfDiagonal;
        if (nx_ == 0 || reach < 0.0)
            return;
        if (top_.empty())
            top_.assign(static_cast<std::size_t>(nx_) * ny_, 0.0f);
        // A plunge clears its footprint to its bottom; along a move, each
        // piece of it to the higher of the piece's ends.
        const double length = std::hypot(b[0] - a[0], b[1] - a[1]);
        // Short pieces keep a ramp from being taken as high as its start over its whole length. A
        // ramp from Z 0 to -4 over 10 with reach 2.823 makes 4 pieces with floors 0, -1, -2 and
        // -3, plus the rise. Zero pieces means no XY travel.
        const int pieces = length > 0.0 ? static_cast<int>(std::ceil(length / std::max(reach, cell_))) : 0;
        if (pieces == 0) {
            const float floor = static_cast<float>(std::min(a[2], b[2]) + rise);
            ForCells(a, b, reach, [floor](float& h) { h = std::min(h, floor); });
            return;
        }
        for (int k = 0; k < pieces; ++k) {
            const double t0 = double(k) / pieces, t1 = double(k + 1) / pieces;
            const double p0[3] = {a[0] + (b[0] - a[0]) * t0, a[1] + (b[1] - a[1]) * t0, a[2] + (b[2] - a[2]) * t0};
            const double p1[3] = {a[0] + (b[0] - a[0]) * t1, a[1] + (b[1] - a[1]) * t1, a[2] + (b[2] - a[2]) * t1};
            const float floor = static_cast<float>(std::max(p0[2], p1[2]) + rise);
            ForCells(p0, p1, reach, [floor](float& h) { h = std::min(h, floor); });
        }
    }

    // The highest material a tool of radius r meets anywhere on its way from
    // a to b in XY; -infinity where no stock is.
    float Top(const double a[2], const double b[2], double r)
    {
        // Starts at minus infinity so that a footprint beside the stock compares below any height,
        // and Descend then goes down at rapid. The reach is widened by half a cell diagonal, the
        // opposite of Cut, to take in cells the tool merely touches.
        float top = -std::numeric_limits<float>::infinity();
        if (nx_ == 0)
            return top;
        const bool untouched = top_.empty();
        ForCells(a, b, r + cell_ * kHalfDiagonal, [&](float& h) {
            top = std::max(top, untouched ? 0.0f : h);
        });
        return top;
    }

private:
    static constexpr double kMaxCells = 4.0e6;
    static constexpr double kHalfDiagonal = 0.7072;

    // Every cell whose centre lies within `reach` of the segment a-b, the
    // segment taken in pieces so that a long move visits its band only.
    template <class F>
    void ForCells(const double a[2], const double b[2], double reach, F&& f)
    {
        // Neighbouring pieces overlap, so a cell may be handed to f more than once. The callbacks
        // take a minimum or a maximum, which repeats don't change; one that counts or adds would
        // need another loop.
        const double dx = b[0] - a[0], dy = b[1] - a[1];
        const double length = std::hypot(dx, dy);
        const double piece = std::max(reach, cell_);
        const int pieces = std::max(1, static_cast<int>(std::ceil(length / piece)));
        // Gives f something to refer to while the grid is still empty. Top then uses 0, the stock
        // top, and ignores this value.
        std::vector<float> dummy(top_.empty() ? 1 : 0);
        for (int k = 0; k < pieces; ++k) {
            const double t0 = double(k) / pieces, t1 = double(k + 1) / pieces;
            const double p0[2] = {a[0] + dx * t0, a[1] + dy * t0};
            const double p1[2] = {a[0] + dx * t1, a[1] + dy * t1};
            // The piece's bounding box, widened by reach and clipped to the grid. Off the stock
            // the lower index passes the upper one and the loops don't run.
            const int i0 = std::max(0, static_cast<int>(std::floor((std::min(p0[0], p1[0]) - reach) / cell_)));
            const int i1 = std::min(nx_ - 1, static_cast<int>(std::floor((std::max(p0[0], p1[0]) + reach) / cell_)));
            const int j0 = std::max(0, static_cast<int>(std::floor((std::min(p0[1], p1[1]) - reach) / cell_)));
            const int j1 = std::min(ny_ - 1, static_cast<int>(std::floor((std::max(p0[1], p1[1]) + reach) / cell_)));
            const double sx = p1[0] - p0[0], sy = p1[1] - p0[1];
            const double s2 = sx * sx + sy * sy;
            for (int j = j0; j <= j1; ++j) {
                for (int i = i0; i <= i1; ++i) {
                    const double cx = (i + 0.5) * cell_ - p0[0], cy = (j + 0.5) * cell_ - p0[1];
                    // Where the cell's centre projects on the piece, held to its ends, so that the
                    // band has round caps. A vertical move has no XY length; t = 0 then measures
                    // from the point itself and avoids dividing by zero.
                    const double t = s2 > 0.0 ? std::clamp((cx * sx + cy * sy) / s2, 0.0, 1.0) : 0.0;
                    if (std::hypot(cx - t * sx, cy - t * sy) > reach)
                        continue;
                    f(top_.empty() ? dummy[0] : top_[static_cast<std::size_t>(j) * nx_ + i]);
                }
            }
        }
    }

    double cell_ = 1.0;
    int nx_ = 0, ny_ = 0;
    std::vector<float> top_;  // empty until the first cut: all at the stock top
};

// How far above its tip a tool's edge cuts, at most.
double EdgeRise(const ToolStoreEntry& t)
{
    // The map keeps flat floors, so a tool whose edge climbs from its tip is credited just with
    // what it cuts at its full radius. Cut adds this rise to the tip's height, which leaves the
    // map too high rather than too low.
    const double r = t.diameter / 2.0;
    switch (t.shape) {
    case 0: return 0.0;
    case 2: return r;
    case 5: return t.angleOrCorner;
    case 1:
    case 4: {
        // The stored angle is the full one in degrees, hence 360 to get half of it in radians.
        // With 90 degrees and diameter 6 the rise is 3 / tan(45°) = 3. A half angle outside 0 to
        // 90 degrees falls back on the cutting length.
        const double half = t.angleOrCorner * kPi / 360.0;
        return half > 0.0 && half < kPi / 2.0 ? r / std::tan(half) : t.cuttingLength;
    }
    default: return t.cuttingLength;
    }
}

// Writes the moves of the machinings and leaves out what has not changed since the last record. It
// relies on RefusalOf having accepted each toolpath: the slot, the level count and the drilling
// steps are used here without another test.
class Emitter {
public:
    Emitter(Settings s, double stockX, double stockY) : s_(s), removed_(stockX, stockY) {}

    void Machining(const CTrajectoire3D& path)
    {
        const MachiningRecord& r = *path.GetMachiningRecord();
        for (int list : UsedLists(r)) {
            const PassList& passes = *path.GetPassList(list);
            if (passes.passes.empty())
                continue;
            const ToolStoreEntry& tool = list == 0 ? r.roughingTool : r.finishingTool;
            const CuttingDataValues& cut = list == 0 ? r.roughingCutting : r.finishingCutting;
            const int number = tool.slot + 1;
            // After a change the position counts as unknown, so the new tool makes its first
            // approach from the retract height with both X and Y written. The last feed and
            // spindle speed are kept, as they are not tied to the tool here.
            if (number != lastTool_) {
                if (lastTool_ != kNoValue && lastZ_ != s_.retract)
                    ZMove(control::PcbRapid, s_.retract);
                w_.ToolChange(static_cast<std::uint16_t>(number));
                lastTool_ = number;
                lastX_ = lastY_ = lastZ_ = kUnknown;
                axisKnown_[0] = axisKnown_[1] = axisKnown_[2] = false;
            }
            radius_ = tool.diameter / 2.0;
            rise_ = EdgeRise(tool);
            // RefusalOf demands a plunge feed from kMachiningDrilling upwards; a kind below may
            // come without one, and Descend then goes down at the cutting feed.
            plungeFeed_ = cut.plungeFeed > 0.0 ? cut.plungeFeed : cut.feed;
            const int speed = StoredSpindleSpeed(cut.spindleSpeed);
            if (speed != lastSpindle_) {
                w_.SpindleSpeed(static_cast<std::uint16_t>(speed));
                lastSpindle_ = speed;
            }
            approachZ_ = s_.clearance;
            const ToolPass& only = passes.passes.front();
            const int n = only.GetPointCount();
            // A single pass that ends exactly where it starts, in X, Y and Z, leaves the tool over
            // its entry point, so EntryPoint can go down to the next level without lifting.
            closed_ = passes.passes.size() == 1 && n > 0 &&
                      std::equal(only.GetPoint(0), only.GetPoint(0) + 3, only.GetPoint(n - 1));
            const int levels = static_cast<int>(DepthLevels(r, list));
            for (int k = 1; k <= levels; ++k) {
                // Kinds up to 3 have their heights in the points themselves. For the others, depth
                // 5 and step 2 give offsets -2, -4 and -5: the last level takes the depth itself,
                // so the floor is exact whatever the step.
                if (r.kind <= 3)
                    levelOffset_ = 0.0f;
                else if (k == levels)
                    levelOffset_ = static_cast<float>(-r.depth);
                else
                    levelOffset_ = static_cast<float>(-(k * r.finishingCutting.maxDepthPerPass));
                for (const ToolPass& pass : passes.passes) {
                    for (int i = 0; i < pass.GetPointCount(); ++i) {
                        const double* p = pass.GetPoint(i);
                        // The order of the tests matters: a rapid pass stays rapid even at its
                        // first point, and kinds below 4 have no entry move, their first point
                        // going through FeedPoint.
                        if (pass.kind == 1)
                            RapidPoint(p);
                        else if (i == 0 && r.kind >= 4)
                            EntryPoint(r, p, k);
                        else
                            FeedPoint(r, pass, p);
                    }
                }
                // The next level may approach to just above the floor this one has cut: clearance
                // 1 after offset -2 gives -1.
                approachZ_ = s_.clearance + levelOffset_;
            }
            // The non-stop section is closed before the rapid to the retract height. Ending each
            // list up there lets the next one, or a tool change, start clear of the stock.
            Close();
            ZMove(control::PcbRapid, s_.retract);
            lastZ_ = s_.retract;
        }
    }

    control::PcbWriter& Writer() { return w_; }

private:
    bool Known(float v) const { return v != kUnknown; }
    bool AtKnown() const { return axisKnown_[0] && axisKnown_[1] && axisKnown_[2]; }
    void Close()
    {
        // inBlock_ keeps begin and end records paired, so Open and Close may be called before any
        // move without looking at the current state.
        if (inBlock_) {
            w_.EndNonStop();
            inBlock_ = false;
        }
    }
    void Open()
    {
        if (!inBlock_) {
            w_.BeginNonStop();
            inBlock_ = true;
        }
    }
    void Feed(double mmPerSecond)
    {
        // Feeds are per second in the document and per minute in the file: 20 becomes 1200. The
        // comparison is made on the float that is written, so an equal feed is not repeated.
        const float v = static_cast<float>(mmPerSecond * 60.0);
        if (v != lastFeed_) {
            w_.Feed(v);
            lastFeed_ = v;
        }
    }
    void ZMove(control::PcbRecordType type, float z) { Emit(type, PcbPointRecord::OnlyZ(z)); }
    // Writes a move and follows the tool: what a feed move cuts is removed.
    void Emit(control::PcbRecordType type, const PcbPointRecord& p)
    {
        w_.Move(type, p);
        const double from[3] = {at_[0], at_[1], at_[2]};
        const bool fromKnown = AtKnown();
        // Axes absent from the record keep their place. at_ is thus the position that the written
        // moves lead to, while lastX_ and lastY_ already hold the target before its move is
        // written.
        for (int a = control::PcbX; a <= control::PcbZ; ++a) {
            if (p.Has(static_cast<control::PcbAxis>(a))) {
                at_[a] = p.Value(static_cast<control::PcbAxis>(a));
                axisKnown_[a] = true;
            }
        }
        // Needs all three axes known before the move as well as after it; the first moves of a
        // tool, whose start is unknown, remove nothing from the map.
        if (type == control::PcbLinear && fromKnown && AtKnown())
            removed_.Cut(from, at_, radius_, rise_);
    }
    // The first approach of a tool, and any approach whose XY travel would
    // cross material, starts from the retract height above the stock.
    void RiseBeforeTravel(float travelZ, double toX, double toY)
    {
        // Travel at Z 0 or higher is above the stock top and needs no lift. Below it, the lift is
        // skipped if the highest material under the whole way is no higher than travelZ, or if the
        // tool is already at the retract height. An unknown Z means a lift in any case.
        if (Known(lastZ_)) {
            if (travelZ >= 0.0f)
                return;
            if (AtKnown()) {
                const double to[2] = {toX, toY};
                if (removed_.Top(at_, to, radius_) <= travelZ)
                    return;
            }
            if (lastZ_ >= s_.retract)
                return;
        }
        ZMove(control::PcbRapid, s_.retract);
        lastZ_ = s_.retract;
    }
    // Down to z over (x, y): at rapid while above the material left there,
    // then at the plunge feed.
    void Descend(double x, double y, float z)
    {
        // With material left at -2, clearance 1 and a target of -5, the tool goes to -1 at rapid
        // and on to -5 at the plunge feed. A tool already below -1 starts the feed from where it
        // is. lastZ_ is not updated here; the callers set it afterwards.
        const double here[2] = {x, y};
        const float top = removed_.Top(here, here, radius_);
        if (z >= top) {
            ZMove(control::PcbRapid, z);
            return;
        }
        const float approach = top + s_.clearance;
        if (!Known(lastZ_) || lastZ_ > approach)
            ZMove(control::PcbRapid, approach);
        Open();
        Feed(plungeFeed_);
        ZMove(control::PcbLinear, z);
    }
    // Also stores the new value, so it must run once for each axis and point. Callers keep the
    // results in cx and cy: a direct call behind || could be skipped and leave lastY_ stale.
    static bool Changed(double v, float& last)
    {
        if (v == static_cast<double>(last))
            return false;
        last = static_cast<float>(v);
        return true;
    }
    void XyMove(control::PcbRecordType type, bool x, bool y, bool withZ, float z)
    {
        // Takes X and Y from lastX_ and lastY_, which Changed must have updated first. An axis
        // left out of the record stays where it is.
        PcbPointRecord p;
        if (x)
            p.Set(control::PcbX, lastX_);
        if (y)
            p.Set(control::PcbY, lastY_);
        if (withZ)
            p.Set(control::PcbZ, z);
        Emit(type, p);
    }

    void RapidPoint(const double* p)
    {
        // The order avoids material: up first, then across, then down. An unknown height is
        // settled by the first RiseBeforeTravel; the second one tests the way at the height really
        // travelled, which may be below the stock top.
        const float z = static_cast<float>(p[2]);
        const bool cx = Changed(p[0], lastX_);
        const bool cy = Changed(p[1], lastY_);
        Close();
        if (!Known(lastZ_) && (cx || cy))
            RiseBeforeTravel(z, p[0], p[1]);
        if (Known(lastZ_) && z > lastZ_) {
            ZMove(control::PcbRapid, z);
            lastZ_ = z;
        }
        if (cx || cy) {
            RiseBeforeTravel(lastZ_, p[0], p[1]);
            XyMove(control::PcbRapid, cx, cy, false, 0.0f);
        }
        if (!Known(lastZ_) || z < lastZ_)
            Descend(p[0], p[1], z);
        lastZ_ = z;
    }

    void EntryPoint(const MachiningRecord& r, const double* p, int level)
    {
        const CuttingDataValues& f = r.finishingCutting;
        // The first level, and each level of an open or multiple pass, lifts and travels to the
        // entry point. A closed pass on a deeper level is already there and goes straight to the
        // plunge below.
        if (level == 1 || !closed_) {
            Close();
            ZMove(control::PcbRapid, s_.retract);
            lastZ_ = s_.retract;
            const bool cx = Changed(p[0], lastX_);
            const bool cy = Changed(p[1], lastY_);
            if (cx || cy)
                XyMove(control::PcbRapid, cx, cy, false, 0.0f);
            // With a retract of 5, a point at Z 0 gives 5 and needs no further move. A point at
            // -10 would give -5, inside uncut stock, so with clearance 1 the rapid stops at 1.
            // Deeper levels start from approachZ_, above the floor already cut.
            float t = static_cast<float>(p[2] + (level == 1 ? s_.retract : approachZ_));
            if (level == 1) {
                // A drawing below the stock top: the rapid stops above the
                // material still there, the plunge below goes at feed.
                const double here[2] = {p[0], p[1]};
                const float top = removed_.Top(here, here, radius_);
                if (t < top)
                    t = top + s_.clearance;
            }
            if (t != lastZ_) {
                lastZ_ = t;
                ZMove(control::PcbRapid, t);
            }
        }
        if (IsDrilling(r)) {
            Close();
            Feed(f.plungeFeed);
            // The hole's bottom comes from the level alone; the point gives the position in X and
            // Y.
            const float bottom = levelOffset_;
            if (r.kind == kMachiningDrilling) {
                ZMove(control::PcbLinear, bottom);
            } else if (r.kind == kMachiningPeckDrilling || r.kind == kMachiningChipBreakDrilling) {
                const bool peck = r.kind == kMachiningPeckDrilling;
                const float down = static_cast<float>(peck ? f.peckStep : f.chipBreakDescent);
                const float back = static_cast<float>(f.chipBreakRetract);
                float d = 0.0f;
                // Depth 5 and step 2 feed to -2, -4 and -5. After each descent a peck goes up to
                // approachZ_ and a chip break just by chipBreakRetract, then returns at rapid to
                // the depth reached. std::max makes the last d equal bottom exactly, which both
                // ends the loop and drops the return move. RefusalOf has made sure that the step
                // is positive.
                while (d > bottom) {
                    d = std::max(d - down, bottom);
                    ZMove(control::PcbLinear, d);
                    ZMove(control::PcbRapid, peck ? approachZ_ : d + back);
                    if (d != bottom)
                        ZMove(control::PcbRapid, d);
                }
            }
            ZMove(control::PcbRapid, s_.retract);
            lastZ_ = s_.retract;
            return;
        }
        // Plunges in place from the approach height, or from the floor of the previous level on a
        // closed pass. Open comes first so that the plunge and the contour after it share one
        // non-stop section.
        const double target = p[2] + levelOffset_;
        if (target != static_cast<double>(lastZ_)) {
            lastZ_ = static_cast<float>(target);
            Open();
            Feed(f.plungeFeed);
            ZMove(control::PcbLinear, lastZ_);
        }
    }

    void FeedPoint(const MachiningRecord& r, const ToolPass& pass, const double* p)
    {
        // Both axes are read before any branch, because the first approach, a pure Z move and a
        // cut all depend on whether the tool travels.
        const bool cx = Changed(p[0], lastX_);
        const bool cy = Changed(p[1], lastY_);
        const float o = static_cast<float>(p[2] + levelOffset_);
        if (!Known(lastZ_)) {
            // The tool's first move is a cut: it is approached from above.
            Close();
            RiseBeforeTravel(o, p[0], p[1]);
            if (cx || cy)
                XyMove(control::PcbRapid, cx, cy, false, 0.0f);
            if (o < lastZ_)
                Descend(p[0], p[1], o);
            else if (o > lastZ_)
                ZMove(control::PcbRapid, o);
            lastZ_ = o;
            return;
        }
        bool withZ = false;
        if (o != lastZ_) {
            // A move in Z alone goes up at rapid. Downwards it is split at approachZ_: from 5 to
            // -2 with approachZ_ at 1, rapid to 1 and feed to -2. A target of 3 is reached at
            // rapid and needs no feed.
            if (!cx && !cy) {
                Close();
                if (Known(lastZ_) && o > lastZ_) {
                    ZMove(control::PcbRapid, o);
                } else {
                    if (!Known(lastZ_) || lastZ_ > approachZ_)
                        ZMove(control::PcbRapid, std::max(o, approachZ_));
                    if (o <= approachZ_) {
                        Open();
                        Feed(r.kind >= 4 ? r.finishingCutting.plungeFeed : pass.feed);
                        ZMove(control::PcbLinear, o);
                    }
                }
            }
            // withZ has an effect just when X or Y changes too: the height then goes into the same
            // record, and the tool moves in a straight line in space. A repeated point writes
            // nothing.
            lastZ_ = o;
            withZ = true;
        }
        if (cx || cy) {
            Open();
            Feed(pass.feed);
            XyMove(control::PcbLinear, cx, cy, withZ, o);
        }
    }

    Settings s_;
    RemovedMaterial removed_;
    control::PcbWriter w_;
    double at_[3] = {0.0, 0.0, 0.0};  // where the tool is, on the axes known
    bool axisKnown_[3] = {false, false, false};
    // Set by Machining for the current list before its first move; Emit, RiseBeforeTravel and
    // Descend read them, so a move written earlier would be judged with the previous tool's size.
    double radius_ = 0.0, rise_ = 0.0, plungeFeed_ = 0.0;
    bool inBlock_ = false;
    // Targets of the last moves, or kUnknown. A tool change resets the three coordinates but not
    // the feed.
    float lastX_ = kUnknown, lastY_ = kUnknown, lastZ_ = kUnknown, lastFeed_ = kUnknown;
    int lastTool_ = kNoValue, lastSpindle_ = kNoValue;
    // Height at which a descent leaves rapid for feed; starts at the clearance for each list and
    // sinks with the levels.
    float approachZ_ = 0.0f;
    float levelOffset_ = 0.0f;
    bool closed_ = false;
};

std::string BaseName(const std::string& path)
{
    // Accepts both separators, so the name after the last one is found in mixed paths too.
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int EncodePcbProgram(CCaoDoc& doc, std::vector<std::uint8_t>& bytes, std::string& refusal)
{
    // Everything is checked before the first record is encoded, and bytes is assigned at the very
    // end, so a refusal leaves the caller's bytes as they were. The number in the message is the
    // rank among the toolpaths written, not the entity's index.
    const std::vector<const CTrajectoire3D*> paths = WrittenToolpaths(doc);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string why = RefusalOf(*paths[i]);
        if (!why.empty()) {
            const MachiningRecord& r = *paths[i]->GetMachiningRecord();
            refusal = "Fichier d'usinage non écrit : l'usinage n°" + std::to_string(i + 1) +
                      " (" + MachiningKindLabel(r.kind) + ") ne peut pas être écrit, " + why + ".";
            return -1;
        }
    }
    const Settings settings = ReadSettings();
    const double stock[3] = {doc.GetStockX(), doc.GetStockY(), doc.GetStockZ()};
    if (!Finite32(settings.retract) || !Finite32(settings.clearance) || !Finite32(stock[0]) ||
        !Finite32(stock[1]) || !Finite32(stock[2])) {
        refusal = "Fichier d'usinage non écrit : le brut ou les hauteurs de dégagement ne sont pas "
                  "des nombres.";
        return -1;
    }

    Emitter emitter(settings, stock[0], stock[1]);
    // Refers to the writer inside the emitter: the definitions written here and the moves written
    // by Machining form a single stream, so these statements fix the order of the records.
    control::PcbWriter& w = emitter.Writer();
    const std::string& pathName = doc.GetPathName();
    w.Text(platform::Utf8ToCp1252(BaseName(pathName.empty() ? doc.GetTitle() : pathName)));

    const auto& field = doc.GetDrawing().materialName;
    const std::string material = FieldBytes(reinterpret_cast<const char*>(field.data()), field.size());
    control::PcbStockDef stockDef;
    // Grey, kept when the drawing's material name is not in the store. Otherwise the colour's low
    // byte is red: 0xFF8040 gives red 64, green 128 and blue 255.
    stockDef.red = stockDef.green = stockDef.blue = 192;
    MaterialStoreEntry materials[kMaterialStoreSlots];
    const int count = ReadMaterialStore(doc, materials);
    for (int i = 0; i < count; ++i) {
        if (FieldBytes(materials[i].name, sizeof materials[i].name) == material) {
            stockDef.red = static_cast<std::uint8_t>(materials[i].colour);
            stockDef.green = static_cast<std::uint8_t>(materials[i].colour >> 8);
            stockDef.blue = static_cast<std::uint8_t>(materials[i].colour >> 16);
            break;
        }
    }
    stockDef.sizeX = static_cast<float>(stock[0]);
    stockDef.sizeY = static_cast<float>(stock[1]);
    stockDef.sizeZ = static_cast<float>(stock[2]);
    stockDef.name = material;
    w.StockDefinition(stockDef);

    // One definition per slot: where several machinings carry their own copy of a tool, the copy
    // of the first one written describes it.
    bool defined[kToolStoreSlots] = {};
    for (const CTrajectoire3D* path : paths) {
        const MachiningRecord& r = *path->GetMachiningRecord();
        std::vector<const ToolStoreEntry*> tools;
        // The same choice of tools by kind as in RefusalOf; a tool is defined even if its pass
        // list turns out empty.
        if (r.kind == 1 || r.kind == 3)
            tools.push_back(&r.roughingTool);
        if (r.kind >= 2)
            tools.push_back(&r.finishingTool);
        for (const ToolStoreEntry* t : tools) {
            // A slot outside the store (no tool chosen) names no tool to define.
            if (t->slot < 0 || t->slot >= kToolStoreSlots || defined[t->slot])
                continue;
            defined[t->slot] = true;
            control::PcbToolDef def;
            def.number = static_cast<std::uint8_t>(t->slot + 1);
            def.red = static_cast<std::uint8_t>(t->colour);
            def.green = static_cast<std::uint8_t>(t->colour >> 8);
            def.blue = static_cast<std::uint8_t>(t->colour >> 16);
            def.shape = static_cast<std::uint8_t>(t->shape);
            def.diameter = static_cast<float>(t->diameter);
            def.cuttingHeight = static_cast<float>(t->cuttingLength);
            def.usableHeight = static_cast<float>(t->usefulLength);
            def.fourth = t->shape != 0 ? static_cast<float>(t->diameter / 2.0) : 0.0f;
            def.name = FieldBytes(t->name, sizeof t->name);
            w.ToolDefinition(def);
        }
    }

    for (const CTrajectoire3D* path : paths)
        emitter.Machining(*path);
    // The program ends with an end of non-stop section before its end record
    // even though every machining has closed its own: the readers of these
    // files expect that pair.
    w.EndNonStop();
    w.End();
    bytes = w.TakeBytes();
    return 0;
}

int WritePcbFile(CCaoDoc& doc, const std::string& path)
{
    // The question comes before any encoding. Any answer but yes returns -1, and the file on disk
    // is not touched.
    if (doc.CheckToolpathMaterials(false) == -1 &&
        doc.ShowMessage(kMsgOtherMaterial, kMbYesNo, MachiningText(kMsgOtherMaterial)) != kIdYes)
        return -1;
    std::vector<std::uint8_t> bytes;
    std::string refusal;
    // The whole program is built in memory first, so a refused machining can't leave a partial
    // file behind.
    if (EncodePcbProgram(doc, bytes, refusal) != 0) {
        doc.ShowMessage(0, kMbOk, refusal);
        return -1;
    }
    if (!platform::WriteFileAtomic(path, bytes)) {
        doc.ShowMessage(0, kMbOk, "Impossible d'écrire le fichier d'usinage " + path + ".");
        return -1;
    }
    return 0;
}

namespace {

void AppendFixed(std::string& line, double v)
{
    char buffer[64];
    // to_chars ignores the locale, so the decimal separator is a point on a French system too. A
    // number too long for the buffer appends nothing.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 2);
    line.append(buffer, r.ec == std::errc() ? r.ptr : buffer);
}

}  // namespace

int WriteIsoProgram(CCaoDoc& doc, const std::string& path)
{
    // The last three characters are taken as the extension and replaced: "part.pcb" becomes
    // "part.iso". A shorter path has nothing to replace.
    if (path.size() < 3)
        return -1;
    const std::string isoPath = path.substr(0, path.size() - 3) + "iso";
    std::string text = "%100\r\n";
    int n = 1;
    for (const CTrajectoire3D* toolpath : WrittenToolpaths(doc)) {
        const MachiningRecord& r = *toolpath->GetMachiningRecord();
        // Indexed like the pass lists of the toolpath, so the position in this array is also the
        // argument of GetPassList.
        const bool lists[3] = {MachiningHasRoughing(r), MachiningHasFinishing(r),
                               MachiningHasRestJob(r)};
        for (int list = 0; list < 3; ++list) {
            if (!lists[list])
                continue;
            text += "N" + std::to_string(n++) + " T1\r\n";
            for (const ToolPass& pass : toolpath->GetPassList(list)->passes) {
                for (int i = 0; i < pass.GetPointCount(); ++i) {
                    const double* p = pass.GetPoint(i);
                    std::string line = "N" + std::to_string(n++);
                    if (i == 0 && pass.kind != 1 && pass.kind != 2 && pass.kind != 3)
                        continue;  // no line, but the number is spent
                    // G0 and G1 stay in force in ISO programs until changed, so the word stands
                    // just on a pass's first point and the later lines give coordinates alone.
                    if (i == 0)
                        line += pass.kind == 1 ? " G0" : " G1";
                    line += " X";
                    AppendFixed(line, p[0]);
                    line += "\tY";
                    AppendFixed(line, p[1]);
                    line += " Z";
                    AppendFixed(line, p[2]);
                    // The feed also stays in force, so it is given once per cutting pass, per
                    // minute. Rapid passes carry none.
                    if (i == 0 && pass.kind != 1) {
                        line += "\tF";
                        AppendFixed(line, pass.feed * 60.0);
                    }
                    text += line + "\r\n";
                }
            }
        }
    }
    // n already holds the next free number, as each earlier line took its own and moved it on.
    text += "N" + std::to_string(n) + " M2\r\n";
    return platform::WriteFileAtomic(isoPath, text.data(), text.size()) ? 0 : -1;
}
