#pragma once
// The single command primitive of the newer board, the calls into the board library, and the
// axis primitives that homing and positioning build on.
//
// Every function returns 0 or an error number whose text is string 30000 + number. Commands
// are short upper-case words ending with a carriage return; replies end with the prompt ">".
#include <cstdint>
#include <string>

namespace control::board {

enum BoardCommandError : int {
    BoardErrLibrary = 259,        // the board library is not bound
    BoardErrLinkReopen = 260,     // the library link could not be re-opened
    BoardErrLinkRelease = 261,    // the library link could not be released
    BoardErrMoveTimeout = 253,    // the axes never came to rest
    BoardErrBadReply = 284,
    BoardErrMotionFault = 285,
    BoardErrRefused = 319,        // the reply holds "Error"
    // The operator's stop ended a wait of the tool change; the number the other controllers'
    // drivers give, so that the run treats both alike.
    BoardErrStopAsked = 698,
};

// Dynamic status: bits 8-11 Z, 12-15 Y, 16-19 X; 0 idle, 2 motion fault.
inline constexpr int32_t kStatusBusyMask = 0xFFF00;

// Sends one command through the library (library mode) or the own serial link, and stores the
// reply (with its final ">") in *reply when given. A reply holding "Error" gives 319, the
// reply still being stored. Must be called with BoardLock() held.
int BoardCommand(const std::string& command, std::string* reply);
// BoardCommand with a reply text that is examined and dropped: a command the board refuses
// never passes for done.
int BoardSend(const std::string& command);
// The same with the library's ordinary reply limit (or `factor` percent of its base limit): for
// the stop and the spindle-off sent after a failure, which must not wait the raised limit on a
// board that has gone silent.
int BoardSendBounded(const std::string& command, int32_t factor = 100);
// BoardCommand with the library's ordinary reply limit (or `factor` percent of it), for a
// question the board answers at once: a board that has gone silent is found within a second.
int BoardCommandBounded(const std::string& command, std::string* reply, int32_t factor = 100);

// Library calls; 259 when the library is not bound.
int BoardLibSetTimeOutFactor(int32_t factor);
int BoardLibInitCom(int32_t port);
int BoardLibKillCom();
int BoardLibDynamicStatus(int32_t* status);
int BoardLibImmKill();
int BoardLibImmEndMM15();
int BoardLibImmPos();

// Home search and index search of one axis ("X", "Y" or "Z").
int BoardStartHomeSearch(const std::string& axis);
int BoardStartIndexSearch(const std::string& axis);
// "SLO16" when off, else "SHI16", under BoardLock.
int BoardSwitchDriveOutput(bool off);
// Moves up to three axes (0 X, 1 Y, 2 Z; -1 unused for axis1 and axis2) to absolute steps and
// waits, polling the dynamic status every 200 ms, at most about 2.4 s on the clock. A move that
// runs out of that time is held, then killed at rest or at its bound; any other failure sends
// "EC" and "K" at once. Either marks a homing as needed.
int BoardMoveToSteps(int axis0, int pos0, int axis1, int pos1, int axis2, int pos2, bool jogSpeed);

}  // namespace control::board
