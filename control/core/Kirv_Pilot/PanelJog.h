#pragma once
// Jogging from the small four-key control panel of the framed controllers, in manual mode.
// Each step reads the keys, acts once per key combination (a reading counts only when two
// consecutive readings agree), and reports what changed of mode, speed, axis, direction and
// spindle.
namespace control::pilot {

struct PanelMemory {
    int keys[4] = {-1, -1, -1, -1};
    float xyFeed = 0, zFeed = 0;  // mm/min
    float feedInUse = 0;
    float step = 0;               // signed step length of a step jog, mm
    int mode = 4;                 // 4 continuous, 3 steps of 1 mm, 2 of 0.1 mm, 1 of 0.01 mm
    int axis = 0;                 // 0 X, 1 Y, 2 Z
    int direction = 0;
    int speedIndicator = 0;
    int stopPending = 0;
    int waitRelease = -1;
    int released = -1;
    int state = 0;                // 0 idle, 1 reading, 2 evaluating, 3 step move
    int stepMove = 0;             // sub-state of the step move
    double stepWaitStart = 0;
};

struct PanelReport {
    int mode = 0, speedIndicator = 0, axis = 0, direction = 0, spindle = 0;
};

PanelMemory& Panel();
void ResetPanelMemory();

// reset: back to state 0, 0. report nullptr or nothingDone nullptr: the panel memory is
// initialised (feeds from the arguments) and 0 returned. Otherwise one step: 600 while it must
// be called again, 0 or an error when the step is over.
int NcPanelJogStep(float xyFeed, float zFeed, PanelReport* report, unsigned char* nothingDone, bool reset);

// Writes each value that differs from the last one reported, else its "unchanged" marker
// (0 mode, -2 speed, -1 axis, -2 direction, -1 spindle). out nullptr: forget what was reported.
int PanelKeyChanges(int mode, int speedIndicator, int axis, int direction, int spindle, PanelReport* out);

}  // namespace control::pilot
