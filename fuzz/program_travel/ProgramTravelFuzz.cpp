// Any bytes as a machining file checked against the machine's travel before a run, as the run
// checks every loaded file: the first byte picks the family (older controllers or the newer
// board), the Z ceiling and how many copies a duplication makes along X and Y, the second their
// spacing and which copy is in force; the rest is the file. The machine is the controller
// library's test machine (X 0..300, Y 0..200, Z 0..100 mm, part origin at 50, 50, 50), the board
// set up with the same travel and origin. Never a crash or a read past the file; a refusal is
// the beyond-travel error; the check leaves nothing behind (asked twice, it answers the same);
// and on the board, a job whose first copy is accepted has every later copy accepted on its own,
// since the run checks only the first one before anything moves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/app/Helpers.h"
#include "control/app/ProgramTravel.h"
#include "control/core/BoardState.h"
#include "control/core/PcbFile.h"
#include "control/core/Kirv_Pilot/NcCodes.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "fuzz/RastorFuzzEnv.h"
#include "tests/control/core/Kirv_Pilot/TestMachine.h"

using namespace control::pilot;

namespace {

constexpr float kStepsPerMm = 80.0f;

struct Machine {
    fuzzsupport::RastorEnv env;
    Machine() {
        if (!env.Ready()) return;
        kirvtest::SettingsUnder("FuzzTravel");
        kirvtest::FreshControllerLibrary();
        NcMachineState& s = Nc();
        s.cfg.machine.controllerType = 1;
        kirvtest::SetTestMachineAxes(s);
        kirvtest::SetFramedAxisUnits(s);
        s.NoController = 1;
        kirvtest::FinishTestMachine(s);
        control::board::BoardStateRecord& b = control::board::BoardState();
        const float travel[3] = {300, 200, 100};
        for (int i = 0; i < 3; ++i) {
            b.stepsPerMm[i] = kStepsPerMm;
            b.travel[i] = travel[i] * kStepsPerMm;
            b.validatedOrigin[i] = 50 * kStepsPerMm;
        }
    }
};

bool ReadsWhole(const std::vector<uint8_t>& program) {
    control::PcbReader reader(program);
    control::PcbRecord rec;
    while (!reader.AtEnd())
        if (reader.Next(rec) != 0) return false;
        else if (rec.type == control::PcbEnd) break;
    return true;
}

// Millimetres between two copies: none, ordinary ones either way, one beyond any travel.
constexpr float kOffsets[8] = {0, 10, -10, 60, -60, 150, 0.5f, 1e30f};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Machine machine;
    if (!machine.env.Ready() || size < 2) return 0;
    const bool board = (data[0] & 1) != 0;
    Nc().cfg.options.zCeiling = (data[0] & 2) ? 5 : 0;
    rastor::TravelCopies copies;
    copies.countX = (data[0] >> 2) & 3;
    copies.countY = (data[0] >> 4) & 3;
    copies.offsetX = kOffsets[data[1] & 7];
    copies.offsetY = kOffsets[(data[1] >> 3) & 7];
    // The copy in force: the first, or (bit 7) the last one of the first row.
    if ((data[0] & 0x80) != 0) copies.doneX = copies.countX;
    const std::vector<uint8_t> program(data + 2, data + size);

    const std::string refusal = rastor::ProgramTravelRefusal(program, board, copies);
    if (!refusal.empty() && refusal.rfind(rastor::ErrorCodeText(kErrBeyondTravel) + "\n", 0) != 0) std::abort();
    if (rastor::ProgramTravelRefusal(program, board, copies) != refusal) std::abort();
    // A file the reader refuses is refused by the run itself, at its faulty record: the travel
    // check leaves it to the run, and no copy after the first is made.
    if (!board || !refusal.empty() || copies.doneX != 0 || !copies.Any() || !ReadsWhole(program)) return 0;
    for (int j = 0; j <= copies.countY; ++j)
        for (int i = 0; i <= copies.countX; ++i) {
            rastor::TravelCopies later = copies;
            later.doneX = i;
            later.doneY = j;
            if (!rastor::ProgramTravelRefusal(program, board, later).empty()) std::abort();
        }
    return 0;
}
