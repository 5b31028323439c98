#pragma once
// Starting other programs. A program is always started with an argument vector, never through
// a shell, so no text of a setting or a file can change what runs. argv[0] is the program: a
// path when it holds a '/', else a name looked up in PATH.
#include <string>
#include <vector>

namespace platform {

// Starts the program without waiting for it. The process id, or -1 when it cannot start (no
// such program, not executable, empty argv). The child is reaped in the background.
int StartProcess(const std::vector<std::string>& argv, const std::string& workingDir = "");

// Starts the program and waits for it: its exit code, -1 when it cannot start, -2 when it was
// ended by a signal.
int RunProcess(const std::vector<std::string>& argv, const std::string& workingDir = "");

// Opens a document with the desktop's handler (xdg-open), without waiting; false when the
// handler cannot start.
bool OpenWithDesktop(const std::string& path);

}  // namespace platform
