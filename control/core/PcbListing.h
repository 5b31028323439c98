#pragma once
// Human-readable listing of a PCB program, in French, one entry per record with its position.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/core/WaitProgress.h"

namespace control {

// Name of the listing file, written beside the loaded program by the application.
inline constexpr char kPcbListingFileName[] = "PcbTexte.txt";

// Writes the listing of `size` program bytes to `listingPath` (Windows-1252 text, lines ending
// with CR LF). `shownName` (UTF-8) is named in the header. Returns 0, NcErrFileAccess (221)
// when the file cannot be created, NcErrFileWrite (223) when a write or the close fails (whatever
// the program holds), or else the program's fault: NcErrPcbUnknownCommand (3), NcErrPcbBitFields (1), NcErrPcbInvalid (2) for
// a record cut short or a program without an end record. After a fault the error trailer is
// written and the listing so far stays in the file. `progress` (optional) receives the share
// of the program read, in per cent.
int WritePcbListing(const uint8_t* program, size_t size, std::string_view shownName,
                    const std::string& listingPath, const WaitProgress& progress = {});

// The same listing into memory (the bytes the file would hold). Returns the program's fault
// or 0.
int FormatPcbListing(const uint8_t* program, size_t size, std::string_view shownName,
                     std::string& out, const WaitProgress& progress = {});

}  // namespace control
