#include "control/app/ProgramTravel.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <utility>

#include "control/app/Helpers.h"
#include "control/app/LoaderWalk.h"
#include "control/app/RunRecord.h"
#include "control/core/BoardRun.h"
#include "control/core/Kirv_Pilot/AxisUnits.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/PcbExecutor.h"
#include "control/core/PcbFile.h"

namespace rastor {

namespace {

using control::pilot::TravelFault;

// How one family checks a program against its travel: the program checked whole, shifted by a
// copy's offsets (0, or 205 with the fault); the lowest and highest values it reaches; whether a
// value, in millimetres from the first copy's part origin, lies within the travel.
struct TravelWalk {
    std::function<int(TravelFault&, float shiftX, float shiftY)> check;
    std::function<int(control::pilot::ProgramReach&, TravelFault&)> reach;
    std::function<bool(int axis, float value)> within;
};

// The first copy, in the run's order, that a program reaching `reach` takes beyond the travel
// (copy (0, 0) being within it); false when every copy fits. Offsets only move X and Y, so the
// lowest and highest values of each decide.
bool FirstCopyBeyond(const control::pilot::ProgramReach& reach, const TravelCopies& c, const TravelWalk& walk,
                     int& copyX, int& copyY)
{
    const auto fits = [&](int axis, float shift) {
        return !reach.named[axis] || (walk.within(axis, reach.low[axis] + shift) &&
                                      walk.within(axis, reach.high[axis] + shift));
    };
    for (int i = 1; i <= c.countX; ++i)
        if (!fits(control::pilot::AxX, c.offsetX * float(i))) {
            copyX = i;
            copyY = 0;
            return true;
        }
    for (int j = 1; j <= c.countY; ++j)
        if (!fits(control::pilot::AxY, c.offsetY * float(j))) {
            copyX = 0;
            copyY = j;
            return true;
        }
    return false;
}

// False when the program and every copy it has to make fit; otherwise `fault` and the copy
// (copyX, copyY) name the first point out of reach. `ownShift`: the offsets of the copy in
// force that the family's own origins do not already hold.
bool Beyond(const TravelWalk& walk, const TravelCopies& copies, float ownShiftX, float ownShiftY, TravelFault& fault,
            int& copyX, int& copyY)
{
    const int own = walk.check(fault, ownShiftX, ownShiftY);
    if (own != 0 && own != control::pilot::kErrBeyondTravel)
        return false;   // a program the reader refuses is refused by the run as before
    if (own != 0)
        return true;
    if (!copies.Any() || copies.doneX != 0 || copies.doneY != 0)
        return false;
    // The first copy answers for the whole job: every later copy is checked now, before
    // anything moves, on the offsets it will run with.
    control::pilot::ProgramReach reach;
    if (walk.reach(reach, fault) != 0 || !FirstCopyBeyond(reach, copies, walk, copyX, copyY))
        return false;
    return walk.check(fault, copies.offsetX * float(copyX), copies.offsetY * float(copyY)) ==
           control::pilot::kErrBeyondTravel;
}

// The newer board's walk: its own coordinates (part origin, stock thickness applied at the load,
// the first copy's place), no Z ceiling.
TravelWalk BoardWalk(const std::vector<uint8_t>& program)
{
    float base[3] = {0, 0, 0};
    control::board::BoardCopyOffsets(0, 0, base);
    TravelWalk walk;
    walk.within = [base](int axis, float value) { return control::board::BoardWithinTravel(axis, value, base); };
    walk.check = [&program, within = walk.within](TravelFault& fault, float shiftX, float shiftY) {
        return control::pilot::CheckBoardProgramTravel(program.data(), program.size(), fault, shiftX, shiftY, within);
    };
    walk.reach = [&program](control::pilot::ProgramReach& reach, TravelFault& fault) {
        return control::pilot::BoardProgramTravelReach(program.data(), program.size(), reach, fault);
    };
    return walk;
}

// The older controllers' walk: their origins in force were moved to the copy in force already.
TravelWalk NcWalk(const std::vector<uint8_t>& program)
{
    TravelWalk walk;
    walk.check = [&program](TravelFault& fault, float shiftX, float shiftY) {
        return control::pilot::CheckProgramTravel(program.data(), program.size(), fault, shiftX, shiftY);
    };
    walk.reach = [&program](control::pilot::ProgramReach& reach, TravelFault& fault) {
        return control::pilot::ProgramTravelReach(program.data(), program.size(), reach, fault);
    };
    walk.within = control::pilot::WithinProgramTravel;
    return walk;
}

// The block of record `record` as the run counts them: the moves before it, then its own.
std::string BlockOfRecord(const std::vector<uint8_t>& program, size_t record)
{
    BlockCounter blocks;
    control::PcbReader reader(program);
    for (size_t index = 0; index < record && !reader.AtEnd(); ++index) {
        control::PcbRecord rec;
        if (reader.Next(rec) != 0)
            break;
        blocks.Count(rec);
    }
    return std::to_string(blocks.Total() + 1);
}

// The axis letter and the value of a fault, a copy named with its own coordinates: the
// program's value plus the copy's offset.
std::pair<std::string, std::string> AxisAndValue(const TravelFault& fault, const TravelCopies& copies, int copyX,
                                                 int copyY)
{
    const int axisIndex = fault.axis >= 0 && fault.axis < 3 ? fault.axis : 0;
    float value = fault.value;
    if (axisIndex == 0)
        value += copies.offsetX * float(copyX);
    else if (axisIndex == 1)
        value += copies.offsetY * float(copyY);
    std::string valueText;
    control::pilot::AppendNumberText(valueText, value, 3);
    return {std::string(1, "XYZ"[axisIndex]), valueText};
}

std::string CopyNumber(const TravelCopies& copies, int copyX, int copyY)
{
    return std::to_string(copyY * (copies.countX + 1) + copyX + 1);
}

std::string CopyTotal(const TravelCopies& copies)
{
    return std::to_string((copies.countX + 1) * (copies.countY + 1));
}

// Every family crosses over the stock at a height held under the top of its Z travel (the older
// controllers at the crossing height, the newer board at that top): a stock whose top leaves less
// than the least crossing clearance under that top would have X and Y move at rapid on its
// surface. Empty when the stock top `stockTop` (the part's Z) with that clearance added is a Z
// that `within` (the family's own travel test, with the origin it runs with) takes; else the
// refusal in text `textId`, which names the stock top, the clearance and, when it takes a third
// field, the top of the travel `travelTop` (the part's Z). The one rule for a run, a resume and
// the sensor approach on every family.
std::string StockTopRefusal(float stockTop, const std::function<bool(int, float)>& within, unsigned textId,
                            double travelTop = HUGE_VAL)
{
    if (!std::isfinite(stockTop) || within(control::pilot::AxZ, stockTop + control::pilot::kLeastCrossingClearance))
        return {};
    std::string stockText, clearanceText, topText;
    control::pilot::AppendNumberText(stockText, stockTop, 3);
    control::pilot::AppendNumberText(clearanceText, control::pilot::kLeastCrossingClearance, 3);
    if (std::isfinite(travelTop))
        control::pilot::AppendNumberText(topText, float(travelTop), 3);
    return ErrorCodeText(control::pilot::kErrBeyondTravel) + "\n" +
           FormatFields(LoadStringById(textId), {stockText, clearanceText, topText});
}

// StockTopRefusal for every stock record of `program`. Called under the controller library's lock
// on the older controllers.
std::string StockTooHighToCross(const std::vector<uint8_t>& program, const std::function<bool(int, float)>& within,
                                unsigned textId)
{
    control::PcbReader reader(program);
    while (!reader.AtEnd()) {
        control::PcbRecord rec;
        if (reader.Next(rec) != 0 || rec.type == control::PcbEnd)
            break;
        if (rec.type != control::PcbStockDefinition)
            continue;
        // As the executor reads it: the higher face of the stock, in the part's Z.
        const float stockTop = std::max(-rec.stock.originZ, -rec.stock.sizeZ - rec.stock.originZ);
        if (std::string refusal = StockTopRefusal(stockTop, within, textId); !refusal.empty())
            return refusal;
    }
    return {};
}

}  // namespace

std::string SensorApproachRefusal(bool board)
{
    if (board) {
        // The board crosses at the top of its Z travel, in its own coordinates (the part origin,
        // the stock thickness applied at the load), over the stock of the last run.
        float base[3] = {0, 0, 0};
        control::board::BoardCopyOffsets(0, 0, base);
        const auto within = [base](int axis, float value) {
            return control::board::BoardWithinTravel(axis, value, base);
        };
        return StockTopRefusal(CurrentRun().stockTop, within, 39919, base[2]);
    }
    float stockTop = 0;
    double travelTop = 0;
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        if (control::pilot::RunTravelClearsStockTop())
            return {};
        control::pilot::RunStockTopAndTravelTop(stockTop, travelTop);
    }
    // The older controllers' own test (RunTravelClearsStockTop) found no height: refused whatever
    // the travel test's tenth of a millimetre would let through.
    return StockTopRefusal(stockTop, [](int, float) { return false; }, 39919, travelTop);
}

float ProgramStockTop(const std::vector<uint8_t>& program)
{
    control::PcbReader reader(program);
    while (!reader.AtEnd()) {
        control::PcbRecord rec;
        if (reader.Next(rec) != 0 || rec.type == control::PcbEnd)
            break;
        if (rec.type == control::PcbStockDefinition) {
            const float top = std::max(-rec.stock.originZ, -rec.stock.sizeZ - rec.stock.originZ);
            return std::isfinite(top) ? top : 0.0f;
        }
    }
    return 0.0f;
}

void HandStockTopToTheController(float stockTop)
{
    std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
    control::pilot::Nc().StockTopZ = stockTop;
}

size_t RecordAtBlock(const std::vector<uint8_t>& program, int blocks)
{
    BlockCounter counter;
    control::PcbReader reader(program);
    while (!reader.AtEnd() && counter.Total() < blocks) {
        const size_t at = reader.Position();
        control::PcbRecord rec;
        if (reader.Next(rec) != 0)
            return at;
        counter.Count(rec);
        // A record that takes the count past the point holds it: the run goes on inside it.
        if (counter.Total() > blocks)
            return at;
    }
    return reader.Position();
}

std::string ResumeTravelRefusal(const std::vector<uint8_t>& program, size_t from, bool board,
                                const TravelCopies& copies)
{
    if (program.empty() || from >= program.size())
        return {};
    // The index of the record at `from`.
    size_t first = 0;
    {
        control::PcbReader reader(program);
        while (!reader.AtEnd() && reader.Position() < from) {
            control::PcbRecord rec;
            if (reader.Next(rec) != 0)
                break;
            ++first;
        }
    }
    std::unique_lock<std::recursive_mutex> lock(control::pilot::NcApiLock(), std::defer_lock);
    TravelWalk walk;
    std::function<bool(int, float)> within;
    // The offsets of the copy in force that the family's own origins do not hold.
    float ownX = 0, ownY = 0;
    if (board) {
        walk = BoardWalk(program);
        within = walk.within;
        ownX = copies.offsetX * float(copies.doneX);
        ownY = copies.offsetY * float(copies.doneY);
        if (std::string stock = StockTooHighToCross(program, within, 39918); !stock.empty())
            return stock;
    } else {
        // The older controllers' origins in force hold the copy in force, and any origin set
        // during the interruption.
        lock.lock();
        walk = NcWalk(program);
        within = control::pilot::WithinTravelNow;
        walk.within = within;
        walk.check = [&program, within](TravelFault& fault, float shiftX, float shiftY) {
            return control::pilot::CheckProgramRestTravel(program.data(), program.size(), 0, fault, shiftX, shiftY,
                                                          within, true);
        };
        if (std::string stock = StockTooHighToCross(program, within, 39918); !stock.empty())
            return stock;
    }
    TravelFault fault;
    int copyX = copies.doneX, copyY = copies.doneY;
    const int rest = control::pilot::CheckProgramRestTravel(program.data(), program.size(), first, fault, ownX, ownY,
                                                            within, !board);
    bool beyond = rest == control::pilot::kErrBeyondTravel;
    if (!beyond && rest == 0 && copies.Any()) {
        // Every copy still to come, in the run's order, whole.
        control::pilot::ProgramReach reach;
        if (walk.reach(reach, fault) == 0) {
            // Every axis: an origin set during the interruption may take a later copy out in
            // Z by a part of the program that the copy in progress has already cut.
            const auto fits = [&](int i, int j) {
                const float shift[3] = {ownX + copies.offsetX * float(i - copies.doneX),
                                        ownY + copies.offsetY * float(j - copies.doneY), 0.0f};
                for (int a = 0; a < 3; ++a)
                    if (reach.named[a] &&
                        (!walk.within(a, reach.low[a] + shift[a]) || !walk.within(a, reach.high[a] + shift[a])))
                        return false;
                return true;
            };
            for (int j = copies.doneY; j <= copies.countY && !beyond; ++j)
                for (int i = j == copies.doneY ? copies.doneX + 1 : 0; i <= copies.countX && !beyond; ++i)
                    if (!fits(i, j)) {
                        copyX = i;
                        copyY = j;
                        beyond = walk.check(fault, ownX + copies.offsetX * float(i - copies.doneX),
                                            ownY + copies.offsetY * float(j - copies.doneY)) ==
                                 control::pilot::kErrBeyondTravel;
                    }
        }
    }
    if (!beyond)
        return {};
    const auto [axis, value] = AxisAndValue(fault, copies, copyX, copyY);
    const std::string block = BlockOfRecord(program, fault.record);
    const std::string text =
        copies.Any()
            ? FormatFields(LoadStringById(39916), {block, CopyNumber(copies, copyX, copyY), CopyTotal(copies), axis, value})
            : FormatFields(LoadStringById(39909), {block, axis, value});
    return ErrorCodeText(control::pilot::kErrBeyondTravel) + "\n" + text;
}

std::string ProgramTravelRefusal(const std::vector<uint8_t>& program, bool board, const TravelCopies& copies)
{
    if (program.empty())
        return {};
    TravelFault fault;
    int copyX = copies.doneX, copyY = copies.doneY;
    if (board) {
        const TravelWalk walk = BoardWalk(program);
        if (std::string stock = StockTooHighToCross(program, walk.within, 39917); !stock.empty())
            return stock;
        // The board's origins stay those of the first copy: the copy in force is its offsets.
        if (!Beyond(walk, copies, copies.offsetX * float(copies.doneX), copies.offsetY * float(copies.doneY), fault,
                    copyX, copyY))
            return {};
    } else {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        // The run starts on the configured part origin, as the program's own values are checked.
        const TravelWalk walk = NcWalk(program);
        if (std::string stock = StockTooHighToCross(program, walk.within, 39917); !stock.empty())
            return stock;
        // The older controllers' origins were moved to the copy in force already.
        if (!Beyond(walk, copies, 0, 0, fault, copyX, copyY))
            return {};
    }
    const auto [axis, value] = AxisAndValue(fault, copies, copyX, copyY);
    const std::string block = BlockOfRecord(program, fault.record);
    std::string text;
    if (!copies.Any()) {
        text = FormatFields(LoadStringById(39906), {block, axis, value});
    } else {
        // Before the first copy nothing has moved; a later copy refused on its own comes after
        // the copies already cut.
        const bool first = copies.doneX == 0 && copies.doneY == 0;
        text = FormatFields(LoadStringById(first ? 39907 : 39908),
                            {block, CopyNumber(copies, copyX, copyY), CopyTotal(copies), axis, value});
    }
    return ErrorCodeText(control::pilot::kErrBeyondTravel) + "\n" + text;
}

}  // namespace rastor
