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

std::string ProgramTravelRefusal(const std::vector<uint8_t>& program, bool board)
{
    if (board || program.empty())
        return {};
    control::pilot::TravelFault fault;
    {
        std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
        if (control::pilot::CheckProgramTravel(program.data(), program.size(), fault) !=
            control::pilot::kErrBeyondTravel)
            return {};   // a program the reader refuses is refused by the run as before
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
    std::string value;
    control::pilot::AppendNumberText(value, fault.value, 3);
    const char axis[2] = {"XYZ"[fault.axis >= 0 && fault.axis < 3 ? fault.axis : 0], 0};
    return ErrorCodeText(control::pilot::kErrBeyondTravel) + "\n" +
           FormatFields(LoadStringById(39906), {std::to_string(blocks.Total() + 1), axis, value});
}

}  // namespace rastor
