// Any bytes as a machining file run by the executor of the older controllers, the program
// working without a controller (the first byte picks the framed-ASCII or the Isel family and
// the continuous-path option): each record is stepped as the machining thread steps it, again
// while the executor asks to be called again, then passed over with the program's reader.
// Never a crash, a read past the program or an endless step.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "control/core/Kirv_Pilot/AuxPrograms.h"
#include "control/core/Kirv_Pilot/AxisUnits.h"
#include "control/core/Kirv_Pilot/FramedCommands.h"
#include "control/core/Kirv_Pilot/HomingTools.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/Kirv_Pilot/PcbExecutor.h"
#include "control/core/ParameterFiles.h"
#include "control/core/PcbFile.h"

using namespace control::pilot;

namespace {

constexpr char kProgram[] = "FuzzExecutor";

struct Settings {
    std::string root;
    Settings() {
        const char* dir = std::getenv("TMPDIR");
        std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_pcb_executorXXXXXX";
        if (!mkdtemp(templ.data())) return;
        root = templ;
        setenv("ZEPHAN_PROFILE_DIR", root.c_str(), 1);
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        SetFramedSettingsProgram(kProgram);
        SetToolChangerProgram(kProgram);
    }
    ~Settings() {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
};

// X 0..300, Y 0..200, Z 0..100 mm, part origin at (50, 50, 50), as a machine file sets it.
void Configure(uint8_t choice) {
    ResetControllerLibraryState();
    ClearAuxFunctionTable(AuxTable());
    InstallControllerLibrary();
    NcMachineState& s = Nc();
    Timings().restWaitLimit = 0.05;
    Timings().pollSleep = 0.0001;
    Timings().ioSleepScale = 0.0;
    auto& m = s.cfg.machine;
    m.controllerType = (choice & 1) ? 10 : 1;
    m.maxFeed = 6000;
    const float upper[3] = {300, 200, 100};
    for (int i = 0; i < 3; ++i) {
        auto& a = m.axes[i];
        a.flags = control::kAxisInUse;
        a.upperLimit = upper[i];
        a.lowerLimit = 0;
        a.parkPosition = i == AxZ ? 90.0f : 10.0f;
        a.toolChangePosition = i == AxZ ? 80.0f : 20.0f;
        a.iselDrive1 = 1;
        a.iselDrive2 = 80;
        a.iselDrive3 = 300;
        a.panelSpeed = 3000;
        s.axes[i].Present = -1;
        s.axes[i].TravelEndA = 0;
        s.axes[i].TravelEndB = upper[i];
        s.cfg.machining.axes[i].partOrigin = 50;
        s.axes[i].Origin = 50;
        s.cfg.framedAxes[i].active = -1;
        s.cfg.framedAxes[i].decimals = 2;
        s.cfg.framedAxes[i].numerator = 1;
        s.cfg.framedAxes[i].denominator = 80;
    }
    s.cfg.machining.defaultFeed = 1000;
    s.cfg.options.zCeiling = (choice & 2) ? 5 : 0;
    s.MaxFeed = m.maxFeed;
    s.ConfigLoaded = -1;
    s.NoController = 1;
    ComputeAxisScales();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Settings settings;
    if (settings.root.empty() || size < 1) return 0;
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
