#pragma once
// Framing of a machining run on the older controllers: start, pause, resume, end, leaving
// manual mode, and the tool-length measurement on a sensor.
#include <string>

namespace control::pilot {

// The measuring position, the sensor and probe options and their inputs are those of the
// machining configuration (control::GetMeasuringSettings); Z's maximum manual speed is Z's
// control-panel speed of the machine configuration, as for the panel jog.

// Writes the machining configuration to its file (Nc().cfg.machiningPath): 0, or 221/223 with
// the configuration still marked as changed.
int SaveMachiningConfig();

int NcStartProgramStep(bool reset, float feed);
int NcRestoreSpindleAndFeed(bool reset, bool restoreFeed);
int NcPauseProgramStep(bool reset);
int NcResumeProgramStep(bool reset, bool adoptPosition);
int NcEndProgramStep(bool reset);
// A stop asked again during the stop's own raise or parking, which the caller has held: the
// run ends where the machine stands, with neither raise nor parking; the spindle is switched
// off and the steps of the pause and the end are put back to their start. 0, or the spindle's
// error.
int NcEndProgramHeld();
// After a record failed on the line (Nc().FaultStopDue): the stop and the spindle-off sent at
// once, each with one bounded try (a short one on a silent controller).
// The pause and the end steps do this instead of waiting for a rest, and the end neither
// raises Z nor parks: the references are lost. 0, or the line's error.
int NcStopAfterFault();
int NcLeaveManualModeStep(bool reset, bool validate);
int NcApproachToolSensorStep(bool reset);
int NcMeasureToolStep(bool reset);

// Blocking; 600 while a spin-up delay is still running (the resume step calls again and the
// return continues where it was). After an error the next call starts again by raising Z.
int ReturnToMachiningPosition(bool adoptPosition);
// letter2 may be 0. 203, 213, the move's result (215 while the machine is not yet at rest).
// `rapid`: a rapid, whatever the feed (the way over the point at the safe height).
int ReturnAxesToSaved(char letter1, float feed, char letter2, bool rapid = false);
int AxisAwayFromSaved(char letter, int& flag);
int AnyAxisAwayFromSaved(int& flag);
int NcSpinUpWait();
int NcApproachToolSensor(float feed);
// out nullptr: measures the tool reference with the tool sensor; else a surface with the probe.
int NcMeasureToolLength(float* out);
float MeasuredZOrigin();

}  // namespace control::pilot
