#pragma once
// Tool-length measurement on the newer board: the spindle brought over the fixed sensor, Z
// lowered in probe mode until the sensor triggers, and the change of trigger height between
// two tools applied to the Z part origins.
namespace control::board {

// Measures at the current position. The first measurement of a series (no trigger height
// stored) records the height and teaches the sensor's XY position; every later one shifts
// both Z origins by the change of tool length and leaves the sensor position alone. Nothing
// is written unless the sensor triggered. `newSeries` starts a series here whatever height is
// stored (the sensor taught where the spindle stands); the former series stays stored until this
// measurement replaces it.
int BoardMeasureTool(bool newSeries = false);
// Raises Z, then brings the spindle over the stored sensor position.
int BoardMoveToToolSensor();
// Whether the spindle stands over the stored sensor position (within half a millimetre).
int BoardSpindleOverToolSensor(bool* over);

}  // namespace control::board
