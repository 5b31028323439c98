#pragma once
// Speed optimisation of PCB programs.
//
// OptimiseSpeeds reads a PCB program and writes a copy whose feeds inside non-stop sections
// are re-planned by a look-ahead speed planner: arcs become chords within a tolerance, nearly
// collinear moves are merged, and feed records are inserted so that every junction respects
// the machine's acceleration, its largest per-axis velocity jump and a minimum duration per
// segment. The machining time is estimated on the way. The output starts with the optimised-
// file marker (record 200).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "control/core/WaitProgress.h"
#include "platform/base/FileAccess.h"

namespace platform { class Profile; }

namespace control {

// Name of the optimised program the application runs in place of the loaded one.
inline constexpr char kOptimisedProgramFileName[] = "PiloteTempo.pcb";

// 0 when |a - b| < 10^-n, else 1 when a > b and -1 when a < b (at a distance of exactly
// 10^-n the values count as different).
int CompareWithin(double a, double b, int n);

// The planner's values, in metres, seconds and metres per second.
struct SpeedPlanSettings {
    double deltaV = 300.0 / 60000.0;  // largest jump of one axis velocity at a junction; blocks end at it
    double acc = 1.0;                 // acceleration and deceleration (m/s^2)
    double precision = 0.00001;       // chord and collinearity tolerance (m)
    double tMin = 0.02;               // minimum duration of a segment (s)
    double tJerk = 0.02;              // minimum duration of a split-off deceleration piece (s)
    double vmaxZ = 3000.0 / 60000.0;  // speed limit of segments that move in Z
    double vmax = 3000.0 / 60000.0;   // speed limit of the other segments
    double segmentTimeBudget = 0.02;  // per-segment time the control needs buffered (s)
    float rapidFeed = 3000.0f;        // speed of rapid moves, mm/min
    // Values of the older controllers (named after their machine parameters in messages, and
    // the jerk time may not be below the minimum segment time); else the newer board's profile.
    bool olderControllers = false;
    // Z ceiling in whole millimetres (0 = off): a decoded Z target above 0 is replaced by it.
    int zCeiling = 0;
};

// The newer board's values from the profile section "Preferences\ParamTVK1" ("TMinCN",
// "TSecousseCN", "VmaxZ", "Vmax", "PrecisionTVK1", "DeltaVBondsMinMn", "Accmax"), with the
// board's X and Y resolutions in steps per millimetre for the acceleration.
SpeedPlanSettings BoardSpeedPlanSettings(const platform::Profile& profile, double stepsPerMmX,
                                         double stepsPerMmY);

// The older controllers' values: from the machine parameters (maximum feed mm/min, minimum
// segment time s, jerk time s, precision mm), the smallest largest-speed-change of the X, Y
// and Z axis records (mm/min) and the controller library's acceleration (m/s^2).
SpeedPlanSettings ControllerSpeedPlanSettings(double maxFeed, double minSegmentTime,
                                              double jerkTime, double precisionMm,
                                              double smallestSpeedChange, double acceleration);

// The first setting the planner cannot work with (not a finite number above 0, or with the
// older controllers a jerk time below the minimum segment time), by the name the user knows
// it under; null when every setting is usable.
const char* InvalidSpeedSetting(const SpeedPlanSettings& settings);
// What the error box shows for a result of OptimiseSpeeds: for 251 the text names the setting.
std::string SpeedOptimiseErrorMessage(int code, const SpeedPlanSettings& settings);

// Optimises the PCB program at `inputPath` into `outputPath`. Sets *estimatedTime (seconds,
// may be null) to the planned duration. Returns 0 or an error of the core: 251 an invalid
// setting (InvalidSpeedSetting), checked before anything is read or written; the loader's errors (236, 217, 221, 208, 222); 217 when the output
// cannot be created; 223 when a write fails; the program's faults 1, 2 (a record cut short or
// no end record), 3, 5, 206 (an arc by R back to its start), 207, 247, 410 (a point series before the position is known). After a
// fault the output keeps what was written. A refused read of the input (222 when it changed
// while it was read) leaves the output untouched, and `readRefusal` (when given) receives its
// reason for the caller's message.
// Moves made before the position of X, Y and Z is known (at the start, after a homing or a
// tool change) are written as programmed, and planning starts from rest once it is known; an
// axis the program never names stays where it is and is never written. The planner knows X, Y
// and Z: a move or arc that also moves A, B, C, U, V or W is written as programmed in its place,
// made from rest, the section around it planned up to it and after it.
int OptimiseSpeeds(const std::string& inputPath, const std::string& outputPath,
                   double* estimatedTime, const SpeedPlanSettings& settings,
                   const WaitProgress& progress = {}, platform::OpenStatus* readRefusal = nullptr);

// The same on a program in memory; `output` receives the bytes the file would hold.
int OptimiseSpeedsInMemory(const uint8_t* program, size_t size, std::vector<uint8_t>& output,
                           double* estimatedTime, const SpeedPlanSettings& settings,
                           const WaitProgress& progress = {});

}  // namespace control
