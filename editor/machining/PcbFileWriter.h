#pragma once
// The machining file of a drawing: the toolpaths of the document's
// machining order (on visible layers) as a PCB program for the
// machine-control program, with the stock, one definition per tool, tool
// changes, spindle speeds, feeds, the depth levels and drilling cycles of the
// 2D machinings and non-stop brackets around the cutting moves.
//
// The file is written whole under a temporary name and then renamed, so a
// failed write keeps the previous file. A machining that cannot be written
// soundly (a tool slot outside 0..19, a spindle speed unset or above 65,535,
// a feed or plunge feed not above 0 where it is cut at, a peck step or
// chip-break descent not above 0, more than 10,000 depth
// levels, a value that is not a finite number) refuses the whole file with a
// message naming it.
#include <cstdint>
#include <string>
#include <vector>

class CCaoDoc;

inline constexpr int kMaxDepthLevels = 10000;

// 0 when written; -1 when the user declined the material question, a
// machining was refused or the file could not be written (the last two with
// a message).
int WritePcbFile(CCaoDoc& doc, const std::string& path);
// The program's bytes without the question and without a file; 0, or -1
// with the refusal's text.
int EncodePcbProgram(CCaoDoc& doc, std::vector<std::uint8_t>& bytes, std::string& refusal);

// A plain ISO program of the 3D passes, written beside path with the
// extension "iso"; 0, or -1 when it cannot be written.
int WriteIsoProgram(CCaoDoc& doc, const std::string& path);
