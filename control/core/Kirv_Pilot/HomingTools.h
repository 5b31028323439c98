#pragma once
// Housekeeping moves of the older controllers: homing all axes, raising Z, moving up to three
// axes, parking, the approach of a tool rack and the automatic tool change.
//
// Step machines follow the library's protocol (600 until done, reset argument, an error keeps
// the stage). The rack approach and the rack operation block, polling the machine; every wait
// of theirs is bounded (NcWait.h) and a controller that never comes to rest is reported
// with 253, never taken for finished. A failed homing, or a move lost on the line, leaves the
// axes marked as not homed.
#include <string>

#include "control/core/Kirv_Pilot/NcWait.h"

namespace control::pilot {

// Program name of the settings holding the tool changer ("Preferences\ChangeurOutil").
void SetToolChangerProgram(const std::string& program);
inline constexpr char kToolChangerSection[] = "Preferences\\ChangeurOutil";

// Waits (polling) until the machine is at rest: 0, 253 when the limit passes, or the poll's error.
int WaitForRest();
// Marks every axis as needing homing (after a failure that leaves the position unknown).
void MarkNeedsHoming();
// True for the errors after which the machine's position cannot be trusted.
bool LosesPosition(int error);

// A homing after which an axis does not stand where the controller reads it (its reference
// run never made) answers control::HomingIncompleteError of that axis (its text names the axis
// and asks for the homing again); the axes stay marked as not homed.
int NcHomeMachineStep(bool reset);
int NcRaiseZStep(bool reset);
// letters 2 and 3 may be 0; feed <= 0 keeps the programmed feed; relative moves add to the
// position, absolute values are machine coordinates. *refused: 205 when the controller
// refused the move as beyond the travel, else 0. `rapid`: a rapid, whatever the feed.
int NcMoveAxesStep(bool reset, bool relative, char l1, float v1, char l2, float v2, char l3, float v3, float feed,
                   int* refused, bool rapid = false);
int NcGoToParkingStep(bool reset, bool useChangePositions);
int NcGoToParkingOrRack(int rack, bool useChangePositions);
// Tool 0..20 (0: unload only). Keeps the stage on an error so that the next call retries it,
// except after a failed rack operation: the next call then starts again from the checks and
// the approach (Z raised first), or, when the tool had already passed between spindle and
// rack, from the record of that.
int NcChangeToolStep(int tool);
void ResetToolChangeStep();
// mode 0 deposits the spindle's tool into the rack, 1 picks the rack's tool up. The records
// ("OutilBroche", "Outil%i") are written the moment the tool is released or its clamp seen;
// *swapped (when given) tells whether that moment was reached, also when the result is an error.
int RackToolOperation(int mode, int rack, bool* swapped = nullptr);
// The tool in the spindle as the changer's record says ("OutilBroche", 0 for none). The older
// controllers refuse a change whose record is not stored (223): the stored record is what they know.
int NcToolInSpindle();
int CloseChangerHood();
// One axis to a machine coordinate and the end of the move awaited (blocking); feed <= 0 keeps
// the programmed feed; `rapid` makes it a rapid (away from a probe). *refused as for
// NcMoveAxesStep.
int MoveAxisAndWait(char letter, float machineValue, float feed, int* refused, bool rapid = false);

}  // namespace control::pilot
