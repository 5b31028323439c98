#pragma once
// Machine homing of the newer board: home switches, the encoder's index pulse and its distance
// from the switch, the alignment of a gantry X axis against its stored offset, zeroed counters
// and the software travel limits.
#include <functional>

namespace control::board {

enum BoardHomingError : int {
    HomingErrNotDone = 136,           // the manual positioning dialog was not closed with OK
    HomingErrIndexX = 137,
    HomingErrIndexY = 138,
    HomingErrIndexZ = 139,
    HomingErrIndexXPrime = 140,
    HomingErrRestart = 141,           // a counter read exactly 100 after the index search
    HomingErrGantrySettings = 142,    // gantry without stored offset, not verifying
    // An axis read back away from its home after the searches: control::HomingIncompleteError
    // of that axis (NcErrors.h).
};

// The application's manual positioning dialog (the hand-wheel panel when `handwheel`, else
// the jog panel), shown modally; true when closed with OK. Unset: the homing is not done.
struct BoardHomingServices {
    std::function<bool(bool handwheel)> manualPositioning;
};
BoardHomingServices& BoardHomingApp();

// Runs the whole homing under BoardLock(). Success clears `PomNecessaire`; any failure ends
// with "EC", "K" and `PomNecessaire` = 1. A run's stop (BoardRequestStop) asked during it ends
// it at its next poll with the board's stop sequence (BoardStopMotion: the hold, the bounded
// wait for rest, the kill) and BoardErrStopAsked, or that sequence's own failure; the machine
// stays to be homed. verify checks the index distances (at least
// minIndexDistance millimetres, 400 steps at the least) and measures a gantry's offset.
int HomeMachine(bool verify, float minIndexDistance);

}  // namespace control::board
