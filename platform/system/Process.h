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

// A program started and watched by its caller, which polls it between its own work (a window
// kept alive meanwhile) and may end it. Destroying a running one ends it.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False when the program cannot start (or one is already running). With errorFd, the
    // program's error output goes to that descriptor (a file the caller reads once it ended).
    bool Start(const std::vector<std::string>& argv, const std::string& workingDir = "", int errorFd = -1);
    bool Running() const { return pid_ > 0; }
    // True once the program has ended, with its exit code (-2: ended by a signal). Never waits.
    bool Poll(int& exitCode);
    // Asks the program to end, waits at most graceMs for it, then kills it; reaps it.
    void Terminate(int graceMs = 2000);

private:
    int pid_ = -1;
};

}  // namespace platform
