#pragma once
// Small shared helpers of Rastor: error texts, the data folder, the main configuration's
// model name, path splitting and control placement.
#include <string>

#include "platform/profile/Profile.h"

namespace rastor {

// The text of error number n: string 605 with n for a negative number; string 30000 + n as
// stored when it exists; else string 594 with n. Texts 320 to 322 name `subject` (a file).
std::string ErrorCodeText(int n, const std::string& subject = "");

// A write that failed, told the same way wherever it happened: the file's write error naming
// the file (321, or 320 when its folder is missing), then on a line of its own what is not
// stored because of it.
std::string NotStoredText(const std::string& file, const std::string& what, int error = 321);

// A window's values in one replacement of Rastor's settings. A write that fails is told in a box
// (the file named, then `notStored`: what is not taken, by its string id) and gives false: the
// window then stays open with what was typed and says nothing was taken. Nothing to write writes
// nothing and gives true. (Defined with the windows.)
constexpr unsigned kStrWindowValuesNotStored = 789;
constexpr unsigned kStrMenuSettingNotStored = 801;
bool StoredOrTold(const platform::Profile::Batch& values, unsigned notStored = kStrWindowValuesNotStored);

// String-table text as stored, empty when there is none.
std::string LoadStringById(unsigned id);
// printf-style "%i" / "%s" filling of a string-table text with one value.
std::string FormatInt(const std::string& format, int value);
std::string FormatText(const std::string& format, const std::string& value);

// The program's writable data folder: "zephan/Rastor" in the XDG data home. At first start it
// is created and seeded with the shipped files of `seedFolder` (files already there are kept).
// Empty when it cannot be created.
std::string DataFolder();
std::string PrepareDataFolder(const std::string& seedFolder);
// The program's shipped, read-only data: the folder "DONNEES" beside the program (the seeds of
// the data folder and the simulation's files).
std::string ShippedDataFolder();

// The model name behind the first "PILOTE" of the first 500 bytes of a main configuration text:
// from 7 characters after it up to the first "."; false when there is none or the "." does not
// stand within the first ten characters.
bool ModelNameFromConfig(const std::string& configText, std::string& name);
// The first 500 bytes of "Ostravel.cfg" (found without regard to case) in a folder; false when
// it cannot be read.
bool ReadMainConfigHead(const std::string& folder, std::string& text);

// The upper-cased command line cut before its first ".EXE" (the whole text without one).
std::string GetOwnCommandStem(const std::string& commandLine);

// Splits a stored (backslash) path into drive, folder, name and extension; outputs may be null.
int SplitFilePath(const std::string& path, std::string* drive, std::string* folder,
                  std::string* name, std::string* extension);

struct Placement {
    int left = 0, top = 0, width = 0, height = 0;
};
// New placement of a control at `current`: position scaled by kx, ky less the offsets, size
// scaled by kx, ky (only when scaleSize) and by the factors; every value truncated.
Placement ScalePlacement(const Placement& current, bool scaleSize, double kx, double ky,
                         double offsetX, double factorW, double offsetY, double factorH);

// Number of executions per run from the machining-mode settings.
int ComputeRunTotal(const platform::Profile& profile);

}  // namespace rastor
