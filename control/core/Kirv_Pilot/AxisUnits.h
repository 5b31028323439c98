#pragma once
// Conversion between millimetres (relative to the part origin) and controller units, the
// travel check every target passes before it is sent, the homing of one axis, and the small
// numeric services of the controller library.
#include <string>

namespace control::pilot {

int ComputeAxisScales();
// Hands the axis letter and its controller value to the driver. 0, 204 (not homed), 205
// (beyond the travel), or the driver's error.
int AxisTargetToNc(int axis, bool relative, bool sendValue, bool checkTravel, double value);
// The travel check alone of an absolute target (millimetres relative to the part origin): 0,
// 204 (not homed, unless `homed` is false) or 205 (beyond the travel); `ncValue` receives the
// controller value that would be sent (a target within a tenth of a millimetre beyond an end is
// taken to that end).
int CheckTravel(int axis, double value, double& ncValue, bool homed = true);
// For each present machine axis with its target flag set, in order X to W.
int SendTargetAxes(bool sendValues, bool secondValue);
int HomeAxis(char letter);

double ConvertSpeedToUnit(double speedMmPerMin);
std::string GetSpeedUnitText();
// Appends value with at most `decimals` decimals (0 to 9), trailing zeros and point removed.
// 201 when it cannot be printed.
int AppendNumberText(std::string& text, double value, int decimals);
double NcAcceleration();
double ArcFeedLimit(double radius);
int LimitFeedForArc(double radius);
int RestoreFeedAfterArc();
// -1 when done, 0 when the source is empty or blank.
int ReplaceExtension(std::string& destination, const std::string& source, const std::string& extension);

}  // namespace control::pilot
