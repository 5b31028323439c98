#pragma once
// Tool-length measurement on the newer board: the spindle brought over the fixed sensor, Z
// lowered in probe mode until the sensor triggers, and the change of trigger height between
// two tools applied to the Z part origins.
namespace control::board {

// The probe's search speed in steps per second for a "Vitesse mesure" of `mmPerMin`: true when
// Z can make it, above 0 steps per second (as sent, truncated) and no faster than Z's maximum
// `vmaxZ` (mm/min); false for any other value, which is never sent.
bool ProbeStepsPerSecond(double mmPerMin, double vmaxZ, double stepsPerMmZ, long long* steps);
// The slowest such speed (mm/min, rounded up to the millionth): the one sent as a step a second.
double ProbeSlowestSpeed(double stepsPerMmZ);

// Measures at the current position. The first measurement of a series (no trigger height
// stored) records the height and teaches the sensor's XY position; every later one shifts
// both Z origins by the change of tool length and leaves the sensor position alone. Nothing
// is written unless the sensor triggered. `newSeries` starts a series here whatever height is
// stored (the sensor taught where the spindle stands); the former series stays stored until this
// measurement replaces it. A stored "Vitesse mesure" that Z cannot make refuses the measurement
// before anything moves (NcErrProbeSpeed).
int BoardMeasureTool(bool newSeries = false);
// Raises Z, then brings the spindle over the stored sensor position.
int BoardMoveToToolSensor();
// Whether the spindle stands over the stored sensor position (within half a millimetre).
int BoardSpindleOverToolSensor(bool* over);

}  // namespace control::board
