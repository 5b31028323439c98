#pragma once
// Conversion of an ISO G-code program (a text file, one block per line) into a PCB program.
//
// Understood: G0 to G3 (modal; an arc needs I, J, K or R; with both, R must describe the arc of
// I, J), G4 (a dwell in seconds by F, else X, else P, kept to the millisecond; it moves nothing,
// and another axis word refuses its line), G14/G15 (manual non-stop
// sections), G16 (no automatic sections), G17/G18/G19 (arc plane), G43/G44/G49 (the length
// offset is not applied: the axis words of the line move, with a remark), G52 (homing request),
// G53 with its axis words at 0 (the park at machine zero: a homing of the axes named, Z first
// unless it is at the top already), G80 and the canned
// cycles G73, G74, G76, G81 to G89 (skipped up to a line holding G80 or G0 to G3, which is
// read whole, or the end of the program; their feed, spindle and coolant words still count),
// G90/G91, G90.1/G91.1 (arc centres absolute or from the arc's start), G94, M2 and M30 (end),
// M3 to M6, F, S, T, N, comments in parentheses and the program markers "%". G numbers match
// exactly (G2.2 is not G2). The modal settings of a line (G90/G91, G17 to G19, G20/G21,
// G90.1/G91.1) hold for all its words, wherever they stand on it. Every other word becomes a
// remark in the report "ErrIso.dat" and a text record in the PCB program; a command that takes
// axis words as its data (G10, G28, G30, G92, probing, threading, splines, lathe cycles, any
// decimal code) takes those of its line, so they make no move, while the axis words of a line
// with only an ignored setting (G40, G54 ...) move in the modal motion. A program in inverse
// time (G93) or per revolution (G95) is refused: its F values are no feeds per minute; so is one
// with a code the machine cannot carry out (rotation, scaling, mirror, macro calls), one that
// calls or returns from a subprogram (M98, M99), a feed move at a feed of 0 or before any F,
// axis words after G80 without a motion word (G80 cancels the motion mode), and a line with a
// control byte or a byte past ASCII inside a word (blanks and TABs part no word).
// The PCB program holds arc centres as absolute points. G90.1 or G91.1 decides how I, J, K are
// read; without it a reading that alone puts start and end at the same distance from the
// centre (within the bounds of the refusal below) is taken and kept for the arcs where both
// fit (offsets before any arc has shown one), with a remark. An arc by its centre words that
// ends on its start is a full circle; one by R that ends on its start is refused. Arcs outside
// the XY plane become feed moves along the arc.
// Consecutive feed moves are grouped into non-stop sections with labels; one move is always
// held back so that the decision can look at the next one. The lift of the lift configuration
// moves Z only once the program has given Z a value; before, it is left out with a remark.
#include <cstdint>
#include <string>

#include "control/core/WaitProgress.h"
#include "platform/base/FileAccess.h"

namespace control {

// Name of the conversion report.
inline constexpr char kIsoReportFileName[] = "ErrIso.dat";

struct IsoConversionSettings {
    // Bit 8 (kOptionIsoNonStopRules) of the program options word: per-axis section rules and a
    // periodic forced break.
    bool nonStopRules = false;
    // The lift configuration: the installed model ("ModeleInstalle" of "Preferences\Machine")
    // is 1 and the controller type of the machine parameters is 10 to 19 (Isel). A 5 mm lift
    // and plunge is inserted after arcs and at every forced break.
    bool liftConfiguration = false;
    // Moves between forced breaks in the lift configuration (the Isel program size).
    int liftMoveLimit = 100;
    // The machine has a Z axis (lifts need one).
    bool machineHasZ = true;
    // Folder of "ErrIso.dat"; empty: the folder of the PCB file.
    std::string reportFolder;
};

// The settings from the machine's configuration: the program options word (bit 8), the
// controller type of the machine parameters, the profile value "ModeleInstalle" of
// "Preferences\Machine", the Isel program size (moves between forced breaks) and whether the
// machine has a Z axis.
IsoConversionSettings MakeIsoConversionSettings(uint32_t programOptions, int32_t controllerType,
                                                int32_t installedModel, int iselProgramSize,
                                                bool machineHasZ);

// Converts `isoPath` into the PCB program `pcbPath`; axis values are multiplied by
// `unitFactor`. Returns 0 or an error of the core: 236 (no ISO file), 221 (the report, the ISO
// file or the PCB file cannot be opened), 208 (no memory for the file), 222 (read failure),
// 223 (write failure), 302 (a line of more than 1998 characters), 244 (a program the converter
// will not guess: G53 at a value other than 0, a number not written as a plain decimal, an R
// shorter than half its chord, an arc without a centre, whose centre does not
// fit its end points or lies on its start, with the centre word across its plane, by R back to
// its start or with R describing another arc, a dwell with an axis word other than X, G93, G95,
// G51, G65, G66, G68, M98, M99, a feed move at no feed, axis words after G80, a forbidden byte inside a
// word; the report names the line). On an error the PCB file keeps what was written and the report gets no
// summary. `progress` receives the share of the ISO file read, in per cent. A refused read of
// the ISO file (222 when it changed while it was read) leaves the PCB file untouched, and
// `readRefusal` (when given) receives its reason for the caller's message.
int ConvertIsoToPcb(const std::string& isoPath, const std::string& pcbPath, float unitFactor,
                    const IsoConversionSettings& settings = {}, const WaitProgress& progress = {},
                    platform::OpenStatus* readRefusal = nullptr);

}  // namespace control
