#pragma once
// The three-axis machine that the controller library's tests and fuzz targets run: X 0..300,
// Y 0..200, Z 0..100 mm; part origin at (50, 50, 50); Z parks at 90, X and Y at 10; tools are
// changed at Z 80, X and Y 20; 6000 mm/min at most, 1000 by default. Library calls only (no
// test framework), so that a fuzz target sets up the same machine as the tests.
#include <string>

#include "control/core/Kirv_Pilot/AuxPrograms.h"
#include "control/core/Kirv_Pilot/AxisUnits.h"
#include "control/core/Kirv_Pilot/FramedCommands.h"
#include "control/core/Kirv_Pilot/HomingTools.h"
#include "control/core/Kirv_Pilot/NcDispatch.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"

namespace kirvtest {

// The framed-ASCII parameters and the tool changer's settings are kept under `program`.
inline void SettingsUnder(const std::string& program) {
    control::pilot::SetFramedSettingsProgram(program);
    control::pilot::SetToolChangerProgram(program);
}

// The controller library as the program starts it: its state reset, no auxiliary functions,
// its calls installed.
inline void FreshControllerLibrary() {
    control::pilot::ResetControllerLibraryState();
    control::pilot::ClearAuxFunctionTable(control::pilot::AuxTable());
    control::pilot::InstallControllerLibrary();
}

// The travel, parking and tool-change positions, the part origin and the maximum feed, every
// axis present.
inline void SetTestMachineAxes(control::pilot::NcMachineState& s) {
    using control::pilot::AxZ;
    auto& m = s.cfg.machine;
    m.maxFeed = 6000;
    const float upper[3] = {300, 200, 100};
    for (int i = 0; i < 3; ++i) {
        auto& a = m.axes[i];
        a.flags = control::kAxisInUse;
        a.upperLimit = upper[i];
        a.lowerLimit = 0;
        a.parkPosition = i == AxZ ? 90.0f : 10.0f;
        a.toolChangePosition = i == AxZ ? 80.0f : 20.0f;
        s.axes[i].Present = -1;
        s.cfg.machining.axes[i].partOrigin = 50;
        s.axes[i].Origin = 50;
    }
}

// A framed-ASCII controller's units: two decimals, 1/80 mm a unit, the travel ends those of the
// machine.
inline void SetFramedAxisUnits(control::pilot::NcMachineState& s) {
    for (int i = 0; i < 3; ++i) {
        s.axes[i].TravelEndA = s.cfg.machine.axes[i].lowerLimit;
        s.axes[i].TravelEndB = s.cfg.machine.axes[i].upperLimit;
        s.cfg.framedAxes[i].active = -1;
        s.cfg.framedAxes[i].decimals = 2;
        s.cfg.framedAxes[i].numerator = 1;
        s.cfg.framedAxes[i].denominator = 80;
    }
}

inline constexpr double kIselStepsPerMm = 80.0;

// An Isel controller's drives: 80 steps per millimetre (drive 2 / drive 1), reference runs at
// 300 mm/min, rapid moves at 3000 mm/min.
inline void SetIselDrives(control::pilot::NcMachineState& s) {
    for (int i = 0; i < 3; ++i) {
        auto& a = s.cfg.machine.axes[i];
        a.iselDrive1 = 1;
        a.iselDrive2 = static_cast<float>(kIselStepsPerMm);
        a.iselDrive3 = 300;
        a.panelSpeed = 3000;
    }
}

// The default feed, the machine's configuration marked loaded and the axis scales computed
// from it: the last step of a set-up.
inline void FinishTestMachine(control::pilot::NcMachineState& s) {
    s.cfg.machining.defaultFeed = 1000;
    s.MaxFeed = s.cfg.machine.maxFeed;
    s.ConfigLoaded = -1;
    control::pilot::ComputeAxisScales();
}

}  // namespace kirvtest
