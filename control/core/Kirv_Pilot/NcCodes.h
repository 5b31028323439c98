#pragma once
// Return codes of the controller library that the shared error table does not name yet.
// Codes are plain ints (0 success); the texts are those of control/core/NcErrors.h.
#include "control/core/NcErrors.h"

namespace control::pilot {

inline constexpr int kOk = 0;
inline constexpr int kErrSpindleState = 4;
inline constexpr int kErrSoftware = 200;
inline constexpr int kErrBadNumber = 201;
inline constexpr int kErrUnknownAxis = 203;
inline constexpr int kErrInternal = 204;           // also: axis not homed
inline constexpr int kErrBeyondTravel = 205;
inline constexpr int kErrArcCentre = 207;
inline constexpr int kErrControllerError = 210;
inline constexpr int kErrTravelUndefined = 212;
inline constexpr int kErrNotDirectMode = 213;
inline constexpr int kPositioningNotFinished = 215;
inline constexpr int kErrBadReply = 219;
inline constexpr int kErrFileAccess = 221;
inline constexpr int kErrFileRead = 222;
inline constexpr int kErrFileWrite = 223;
inline constexpr int kErrControllerInactive = 240;
inline constexpr int kErrReplyTooLong = 242;
inline constexpr int kErrArcCentreUndefined = 247;
inline constexpr int kErrMoveTooLong = 253;       // also: the machine never came to rest
inline constexpr int kErrNoPort = 300;
inline constexpr int kErrWrite = 301;
inline constexpr int kErrReceiveOverflow = 302;
inline constexpr int kErrDriverRead = 303;
inline constexpr int kErrClose = 305;
inline constexpr int kErrOpen = 306;
inline constexpr int kErrSetup = 308;
inline constexpr int kErrSettings = 312;
inline constexpr int kErrTimeout = 315;
inline constexpr int kErrNoAck = 316;
inline constexpr int kCallAgain = 600;
inline constexpr int kWaitPositioning = 603;

}  // namespace control::pilot
