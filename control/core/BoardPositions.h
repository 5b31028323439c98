#pragma once
// The newer board seen as a machine: axis counters turned into machine and part coordinates,
// the part origins and the stock-thickness correction, the input words (with the handling of
// the power input), numbered outputs, the drives and the spindle outside streaming.
//
// Every operation returns 0 or an error number (texts: 30000 + number) and holds BoardLock()
// for its whole exchange. Axes are 0 X, 1 Y, 2 Z. The Y and Z counters run against the
// machine axes: machine steps are X = counter, Y = Y travel - counter, Z = Z travel - counter.
#include <cstdint>
#include <string>

namespace control::board {

// Fills, for each axis, machine millimetres and the coordinates relative to the validated and
// to the new part origin (any pointer may be null). Not connected: counters read 0.
int BoardGetPosition(float* xMm, float* xValidated, float* xNew, float* yMm, float* yValidated, float* yNew,
                     float* zMm, float* zValidated, float* zNew);
// The same for one axis; a short reply is shown and gives 284.
int ReadBoardPositions(int axis, float* mm, float* validated, float* newOrigin);
// One axis's counter ("RXCP", "RYCP", "RZCP"); a reply shorter than 12 characters is shown
// and gives 284.
int ReadBoardCounter(int axis, int32_t* counter);
// Makes the axis's current machine position its new (not yet validated) part origin.
int BoardSetPartOriginHere(int axis);
// Copies the new origin into the validated one and stores it (when validate is true).
int BoardValidatePartOrigin(bool validate);
int BoardGetPartOrigin(int axis, float* mm);
int BoardGetNewPartOrigin(int axis, float* mm);
// Stock-thickness correction in millimetres; a change shifts both Z origins by the difference.
int BoardSetStockThickness(float thickness);
int BoardGetStockThickness(float* thickness);

// Input words: "RUI" (inputs 8-15) then "RSI" (the system word, selector of the pendant).
int BoardReadInputs(int32_t* systemWord, int32_t* userWord);
// Non-zero *value when the input is set (inputs 0-7 from "REI", 8-15 from "RUI").
int BoardReadInput(int input, int32_t* value);
// Whether the machine's power is lost (input 9); no question while streaming.
int BoardCheckPowerInput(bool* powerLost);
// Outputs 0, 7 and 8 are reserved (the board's own and homing's): refused silently.
int BoardSetOutput(int output, bool on);
int BoardRestartMotors(bool enable);
int BoardReleaseMotors();
int BoardIsHomingNeeded(bool* needed);
int BoardHasToolSensor(bool* fitted);
int BoardReinitDllLink();
int BoardCommandLocked(const std::string& command, std::string* reply);

// Spindle outside streaming: output 1 and the 8-bit analog speed.
int BoardSetSpindleRelay(bool on);
// 237 when the configured maximum speed is not above the minimum.
int BoardSetSpindleSpeed(uint32_t rpm);

// Machine steps of a counter, and back.
float MachineSteps(int axis, int32_t counter);
// The drives' power-cut memory (set while the drives are off after a power loss). For tests.
bool BoardPowerCut();
void ResetBoardPowerCut();

}  // namespace control::board
