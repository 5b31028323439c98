#pragma once
// The converter's command line: the legacy document and the drawing file to
// write. Paths keep their case (file systems here are case-sensitive).
#include <functional>
#include <string>
#include <vector>

// The command line names no ".fao" document and drawing file to write.
inline constexpr char kMsgBadPath[] =
    "Chemins invalides : indiquez le document d'usinage .fao à lire, puis le fichier de dessin à écrire.";

struct FaoCommandLine {
    std::string input;
    std::string output;
};

// The single-string form the editor's predecessor passed: "in.fao" "out.zpn"
// with each path in double quotes and one blank between them. The outer
// quotes are dropped; the line is split at the ".fao" (any case) that closes
// the input path, so a folder named like x.fao does not cut it short; blanks
// before the output path are dropped. False when there is no ".fao" or a
// part is empty.
bool ParseFaoCommandLine(const std::string& line, FaoCommandLine& out);

// The program's arguments (without the program name): either the two paths
// as two arguments (each may be quoted) or the single-string form above.
// The input must end in ".fao" (any case). False for anything else.
bool ParseFaoArguments(const std::vector<std::string>& args, FaoCommandLine& out);

// Runs one conversion and returns the exit code (see FaoExitCode). Messages
// go to the sink. The output is written whole or not at all.
int RunFaoConvert(const std::vector<std::string>& args,
                  const std::function<void(const std::string&)>& sink);

enum FaoExitCode : int {
    kFaoExitOk = 0,
    kFaoExitBadCommandLine = 1,
    kFaoExitUnreadableInput = 2,
    kFaoExitInvalidInput = 3,
    kFaoExitCantWrite = 4,
};
