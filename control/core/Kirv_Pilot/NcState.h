#pragma once
// Operations on the controller library's state: positioning poll, feed and override, spindle,
// direct-command mode, part origins, opening the link and resetting the step machines.
//
// Step machines keep a state number in Nc(), do one stage per call, answer 600 until finished
// and take a reset argument; an error keeps the state so that the call can be repeated.
#include <cstdint>
#include <string>

namespace control::pilot {

struct NcAxisState;

int MachineFamily();
int MachineModelIndex();
// -1 when one axis configuration has bit 0 set and none of bits 3, 4, 7; else 0.
int AnyAxisDriven();

// 0 at rest, 215 while moving, or the driver's error.
int NcPollPositioning();
int SetProgrammedFeed(float value, bool force);
int NcSetFeedOverride(float factor);
int NcSetSpindle(int state, bool force);
int NcEnterDirectMode();
int NcLeaveDirectMode(bool justClear);
int NcSetPartOriginAxis(char letter, float value, bool relative, float* out);
int ApplyNewOrigin(char letter);
// The job's own part origin of an axis: the origin in force less the copy's offset.
float JobOrigin(const NcAxisState& axis);
// Lays the duplication copy out: the origin in force becomes the job's plus `offset` (the
// position re-based, the machine does not move); the job's origin and the set-up are unchanged.
int SetCopyOffset(char letter, float offset);
void DropNewOrigins();
int ApplyStockThickness();
int AxisIndexFromLetter(char letter, int& index);
int CheckAxisHomed(char letter);
int CheckAllAxesHomed();
// program: the PCB program to execute (nullptr: an empty one).
int NcOpenLink(const uint8_t* program);
void ResetRunState();
int LoadMachineConfigOnce(const std::string& name);
int NcResetSteps();

}  // namespace control::pilot
