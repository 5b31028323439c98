#pragma once
// Framing of a machining run on the older controllers: start, pause, resume, end, leaving
// manual mode, and the tool-length measurement on a sensor.
#include <string>

namespace control::pilot {

// Values of the machine set-up that the parameter records do not name (filled by the
// configuration code; all off by default).
struct MeasureSettings {
    float measuringX = 0, measuringY = 0, measuringZ = 0;  // machine coordinates
    bool positionZOnSensor = false;
    bool toolSensor = false;     // a tool sensor is fitted
    int toolSensorInput = 0;
    bool surfaceProbe = false;   // a surface probe is fitted
    int surfaceProbeInput = 0;
    float zManualSpeed = 0;      // Z's maximum manual speed, mm/min
};
MeasureSettings& Measure();

int NcStartProgramStep(bool reset, float feed);
int NcRestoreSpindleAndFeed(bool reset, bool restoreFeed);
int NcPauseProgramStep(bool reset);
int NcResumeProgramStep(bool reset, bool adoptPosition);
int NcEndProgramStep(bool reset);
int NcLeaveManualModeStep(bool reset, bool validate);
int NcApproachToolSensorStep(bool reset);
int NcMeasureToolStep(bool reset);

// Blocking; 600 while a spin-up delay is still running (the resume step calls again).
int ReturnToMachiningPosition(bool adoptPosition);
// letter2 may be 0. 203, 213, the move's result (215 while the machine is not yet at rest).
int ReturnAxesToSaved(char letter1, float feed, char letter2);
int AxisAwayFromSaved(char letter, int& flag);
int AnyAxisAwayFromSaved(int& flag);
int NcSpinUpWait();
int NcApproachToolSensor(float feed);
// out nullptr: measures the tool reference with the tool sensor; else a surface with the probe.
int NcMeasureToolLength(float* out);
void StoreMeasuringPosition();
float MeasuredZOrigin();

}  // namespace control::pilot
