/*
 * Starts programs through one posix_spawn helper and sees that each child is reaped. StartProcess
 * leaves the waiting to a detached thread, RunProcess waits itself, and ChildProcess keeps the
 * process id so that its owner can poll or end the child. Exit codes are passed on as they are,
 * with -2 for a child ended by a signal.
 */
#include "platform/system/Process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// posix_spawn reports a failed exec as its own error (glibc), so a program that cannot start
// is never taken for a started one.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& workingDir, int errorFd = -1) {
    if (argv.empty() || argv[0].empty()) return -1;
    // The pointers borrow the strings of argv, which must stay unchanged until the spawn call
    // returns.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (errorFd >= 0) posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
    if (!workingDir.empty()) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
        // The change of folder happens in the child before the exec, so a relative program path
        // with a '/' is looked up from workingDir.
        posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
#endif
    }
    pid_t pid = -1;
    const bool byPath = argv[0].find('/') == std::string::npos;
    int rc = byPath ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                    : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -2;
}

}  // namespace

int StartProcess(const std::vector<std::string>& argv, const std::string& workingDir) {
    pid_t pid = Spawn(argv, workingDir);
    if (pid < 0) return -1;
    // Without a wait the ended child would stay a zombie; the thread takes its exit status and
    // drops it.
    std::thread([pid] { Wait(pid); }).detach();
    return static_cast<int>(pid);
}

int RunProcess(const std::vector<std::string>& argv, const std::string& workingDir) {
    pid_t pid = Spawn(argv, workingDir);
    if (pid < 0) return -1;
    return Wait(pid);
}

bool OpenWithDesktop(const std::string& path) {
    return StartProcess({"xdg-open", path}) > 0;
}

namespace {
int DecodeStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -2; }
}  // namespace

ChildProcess::~ChildProcess() {
    if (Running()) Terminate();
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& workingDir, int errorFd) {
    if (Running()) return false;
    const pid_t pid = Spawn(argv, workingDir, errorFd);
    if (pid < 0) return false;
    pid_ = static_cast<int>(pid);
    return true;
}

// exitCode is written only when the result is true. The id is forgotten once the child is reaped,
// because the system may give it to another process; a failed waitpid also ends the watch, with
// code -1.
bool ChildProcess::Poll(int& exitCode) {
    if (!Running()) return false;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    exitCode = r < 0 ? -1 : DecodeStatus(status);
    pid_ = -1;
    return true;
}

// Polls about every 10 ms, so a child that obeys SIGTERM ends the wait early. With graceMs 0 the
// loop is skipped and SIGKILL follows at once; it cannot be caught, so the last Wait needs no
// limit.
void ChildProcess::Terminate(int graceMs) {
    if (!Running()) return;
    ::kill(pid_, SIGTERM);
    int code = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Poll(code)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    Wait(pid_);
    pid_ = -1;
}

}  // namespace platform
