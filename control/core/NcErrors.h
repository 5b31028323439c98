#pragma once
// Error numbers of the machine-control core and their French texts.
//
// Every operation of the core returns one int: 0 for success, a small positive number for a
// failure (or, for 215, 600 and 603, a state of a multi-call operation). The text of code N is
// the program's string 30000 + N. Codes 1001..1999 (framed-ASCII controller) and 2001..2035
// (Isel controller) carry a controller's own error and have no text of their own.
#include <cstddef>
#include <string>

namespace control {

enum NcError : int {
    NcOk = 0,
    // PCB program held in memory
    NcErrPcbBitFields = 1,        // second mask byte with bit 7 set
    NcErrPcbInvalid = 2,          // record cut short, or no end record
    NcErrPcbUnknownCommand = 3,
    NcErrPcbInvalid4 = 4,
    NcErrSeriesOutsideNonStop = 5,
    // homing: the axis of index i (in "XYZABCUVW") left away from its home, 143 + i
    NcErrHomingIncompleteX = 143,
    // general software, geometry, files
    NcErrSoftware = 200,
    NcErrBadNumber = 201,
    NcErrUnknownAxis = 203,
    NcErrInternal = 204,
    NcErrArcSameEnds = 206,
    NcErrArcCentre = 207,
    NcErrMemory = 208,
    NcErrTravelUndefined = 212,
    NcErrPositioningNotFinished = 215,
    NcErrFileOpen = 217,
    NcErrPathTooLong = 220,
    NcErrFileAccess = 221,
    NcErrFileRead = 222,
    NcErrFileWrite = 223,
    NcErrAxisInactiveInCn = 226,
    NcErrNotImplemented = 232,
    NcErrConfigInvalid = 235,
    NcErrFileNotFound = 236,
    NcErrConfigParameter = 237,
    NcErrProbeSpeed = 239,        // the board's "Vitesse mesure" is no speed Z can make
    NcErrImportFile = 244,
    NcErrArcCentreUndefined = 247,
    NcErrTextParameterFile = 249,
    NcErrSpeedParameters = 251,
    NcErrIsoComment = 252,
    NcErrArcWithoutStart = 287,
    // serial link and logs
    NcErrReceiveOverflow = 302,
    // auxiliary-function programs
    NcErrUnknownKeyword = 403,
    NcErrFirstMovesXyz = 410,
    // user and step states
    NcErrCancelled = 500,
    NcCallAgain = 600,
    NcWaitPositioning = 603,
    // configuration access
    NcErrConfigNotAccessible = 705,
};

// The error of a homing that left the axis of index `axis` (0 X, 1 Y, 2 Z, then "ABCUVW") away
// from its home: the text names the axis and asks for the homing again.
inline constexpr int HomingIncompleteError(int axis) { return NcErrHomingIncompleteX + axis; }

// First string id of the error texts: the text of code N is string NcErrorStringBase + N.
inline constexpr int NcErrorStringBase = 30000;

struct NcErrorEntry {
    int id;            // string id (30000 + code; 30000 itself is the word "Erreur")
    const char* text;  // UTF-8
};

// The whole table, sorted by id: string 30000 ("Erreur") and one entry per code with a text.
const NcErrorEntry* NcErrorTable(size_t& count);

// The text of a code, or nullptr when the code has none (negative codes, controller ranges,
// codes without an entry). Code 0 has no text: the table's 30000 entry belongs to no code.
const char* NcErrorText(int code);

// What the error box shows for a code: its text when it has one, "Erreur N°<code>." for a code
// of 0 or more without text, and the communication wording for a negative code.
std::string NcErrorMessage(int code);
// The same followed, on its own line, by what the error is about (a file, a setting); the
// plain message when `subject` is empty.
std::string NcErrorMessage(int code, const std::string& subject);

// Whether a code says that the line to the machine failed (nothing sent, no reply, a reply
// that does not parse, the port closed or unusable): the machine is out of reach, and asking it
// again only tells the same fault again.
bool IsLinkFault(int code);

// Adds the table to the program's string tables (platform/base/StringTable.h).
void RegisterNcErrorStrings();

}  // namespace control
