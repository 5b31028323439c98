// Any bytes as a machining file run by the executor of the older controllers, the program
// working without a controller (the first byte picks the framed-ASCII or the Isel family and
// the continuous-path option): each record is stepped as the machining thread steps it, again
// while the executor asks to be called again, then passed over with the program's reader.
// Never a crash, a read past the program or an endless step.
#include <cstddef>
#include <cstdint>

#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/Kirv_Pilot/PcbExecutor.h"
#include "control/core/PcbFile.h"
#include "fuzz/FuzzTempFile.h"
#include "tests/control/core/Kirv_Pilot/TestMachine.h"

using namespace control::pilot;

namespace {

// The settings and data of the run, in a private folder.
struct Settings {
    fuzzsupport::TempFolder folder{"pcb_executor"};
    Settings() {
        if (!folder.Made()) return;
        folder.UseForSettings();
        folder.UseForData();
        kirvtest::SettingsUnder("FuzzExecutor");
    }
};

// The machine of the controller library's tests, with both families' units so that either
// may drive it.
void Configure(uint8_t choice) {
    kirvtest::FreshControllerLibrary();
    NcMachineState& s = Nc();
    Timings().restWaitLimit = 0.05;
    Timings().pollSleep = 0.0001;
    Timings().ioSleepScale = 0.0;
    s.cfg.machine.controllerType = (choice & 1) ? 10 : 1;
    kirvtest::SetTestMachineAxes(s);
    kirvtest::SetFramedAxisUnits(s);
    kirvtest::SetIselDrives(s);
    s.cfg.options.zCeiling = (choice & 2) ? 5 : 0;
    s.NoController = 1;
    kirvtest::FinishTestMachine(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Settings settings;
    if (!settings.folder.Made() || size < 1) return 0;
    Configure(data[0]);
    const uint8_t* program = data + 1;
    const size_t length = size - 1;
    PcbExecuteStep(nullptr, 0, true);
    size_t at = 0;
    for (size_t records = 0; at < length && records <= length; ++records) {
        int rc = 600;
        for (int call = 0; call < 64 && (rc == 600 || rc == 603); ++call)
            rc = PcbExecuteStep(program + at, length - at);
        if (rc != 0) break;
        control::PcbReader reader(program + at, length - at);
        control::PcbRecord rec;
        if (reader.Next(rec) != 0 || reader.Position() == 0 || rec.type == control::PcbEnd) break;
        at += reader.Position();
    }
    PcbExecuteStep(nullptr, 0, true);
    return 0;
}
