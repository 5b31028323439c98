#include "control/app/ProgramTravel.h"

#include <mutex>

#include "control/app/Helpers.h"
#include "control/app/LoaderWalk.h"
#include "control/core/Kirv_Pilot/AxisUnits.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/PcbExecutor.h"
#include "control/core/PcbFile.h"

namespace rastor {

namespace {

using control::pilot::TravelFault;

// The first copy, in the run's order, that a program reaching `reach` takes beyond the travel
// (copy (0, 0) being within it); false when every copy fits. Offsets only move X and Y, so the
// lowest and highest values of each decide.
bool FirstCopyBeyond(const control::pilot::ProgramReach& reach, const TravelCopies& c, int& copyX, int& copyY)
{
    const auto fits = [&](int axis, float shift) {
        return !reach.named[axis] || (control::pilot::WithinProgramTravel(axis, reach.low[axis] + shift) &&
                                      control::pilot::WithinProgramTravel(axis, reach.high[axis] + shift));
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

}  // namespace

std::string ProgramTravelRefusal(const std::vector<uint8_t>& program, bool board, const TravelCopies& copies)
{
    if (board || program.empty())
        return {};
    TravelFault fault;
    int copyX = copies.doneX, copyY = copies.doneY;
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        const int own = control::pilot::CheckProgramTravel(program.data(), program.size(), fault);
        if (own != 0 && own != control::pilot::kErrBeyondTravel)
            return {};   // a program the reader refuses is refused by the run as before
        if (own == 0) {
            if (!copies.Any() || copies.doneX != 0 || copies.doneY != 0)
                return {};
            // The first copy answers for the whole job: every later copy is checked now, before
            // anything moves, on the offsets it will run with.
            control::pilot::ProgramReach reach;
            if (control::pilot::ProgramTravelReach(program.data(), program.size(), reach, fault) != 0 ||
                !FirstCopyBeyond(reach, copies, copyX, copyY))
                return {};
            if (control::pilot::CheckProgramTravel(program.data(), program.size(), fault, copies.offsetX * float(copyX),
                                                   copies.offsetY * float(copyY)) !=
                control::pilot::kErrBeyondTravel)
                return {};
        }
    }
    // The block as the run counts them: the moves before the record, then the record's own.
    BlockCounter blocks;
    control::PcbReader reader(program);
    for (size_t index = 0; index < fault.record && !reader.AtEnd(); ++index) {
        control::PcbRecord rec;
        if (reader.Next(rec) != 0)
            break;
        blocks.Count(rec);
    }
    const int axisIndex = fault.axis >= 0 && fault.axis < 3 ? fault.axis : 0;
    const char axis[2] = {"XYZ"[axisIndex], 0};
    // A copy is named with its own coordinates: the program's value plus the copy's offset.
    float value = fault.value;
    if (axisIndex == 0)
        value += copies.offsetX * float(copyX);
    else if (axisIndex == 1)
        value += copies.offsetY * float(copyY);
    std::string valueText;
    control::pilot::AppendNumberText(valueText, value, 3);
    const std::string block = std::to_string(blocks.Total() + 1);
    std::string text;
    if (!copies.Any()) {
        text = FormatFields(LoadStringById(39906), {block, axis, valueText});
    } else {
        const int total = (copies.countX + 1) * (copies.countY + 1);
        const int number = copyY * (copies.countX + 1) + copyX + 1;
        // Before the first copy nothing has moved; a later copy refused on its own comes after
        // the copies already cut.
        const bool first = copies.doneX == 0 && copies.doneY == 0;
        text = FormatFields(LoadStringById(first ? 39907 : 39908),
                            {block, std::to_string(number), std::to_string(total), axis, valueText});
    }
    return ErrorCodeText(control::pilot::kErrBeyondTravel) + "\n" + text;
}

}  // namespace rastor
