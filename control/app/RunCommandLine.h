#pragma once
// The run command line of Rastor: a machining file followed by its run switch, as the editor
// passes it ("<file>/S") or as a user types it after the program's path.
#include <string>

namespace rastor {

enum RunMode { RunMachining = 0, RunMachiningWithDisplay = 1, RunSimulationOnly = 2 };

struct RunCommand {
    int runMode = RunMachining;
    bool fileOnCommandLine = false;
    std::string file;   // the file to load, its case kept
};

// Parses a command-line text. A program path ending in ".exe" (any case) and what precedes it
// go; leading quotes and blanks go; "/U", "/D" or "/S" (either case) count only at the very
// end, and the blanks and quotes just before the switch and at the end go with it.
RunCommand ParseRunCommandLine(const std::string& text);

}  // namespace rastor
