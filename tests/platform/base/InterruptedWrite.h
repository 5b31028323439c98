#pragma once
// Kills a writer half-way: the write runs over and over in a child process (or once, when it
// execs a program), which gets SIGKILL while one of its atomic-write temporaries exists in the
// folder.
#include "platform/base/FileAccess.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zephan_test_support {

inline std::set<std::string> FolderNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// The id of a process that surely ended: a child reaped here.
inline pid_t EndedProcessId() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return child;
}

// The name a writer of process `pid` gives the temporary of an atomic write of `target`.
inline std::string TemporaryNameOf(pid_t pid, const std::string& target) {
    return std::string(platform::kAtomicTempPrefix) + std::to_string(pid) + "." + target + ".Ab12Cd";
}

inline std::string FirstTemporary(const std::string& folder) {
    for (const std::string& name : FolderNames(folder))
        if (name.rfind(platform::kAtomicTempPrefix, 0) == 0) return name;
    return std::string();
}

// Returns the name of the temporary the killed writer left (empty when none was caught).
// The folder is watched (inotify) rather than listed in a tight loop: a spinning watcher took
// the processor from the very writer it waited for, and on a loaded machine the writer (a
// program converting a large file) then never reached its write within the wait.
inline std::string KillWriterHalfWay(const std::string& folder, const std::function<void()>& write) {
    // Without a watch (inotify refused) the folder is listed every few milliseconds instead.
    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0 && ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        ::close(watch);
        watch = -1;
    }
    // Four minutes for all the attempts together however slow the writer starts, inside the
    // test's own time limit, so that a writer that never leaves a temporary fails the test with
    // its message.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    std::string left;
    for (int attempt = 0; attempt < 50 && left.empty() && std::chrono::steady_clock::now() < deadline; ++attempt) {
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child < 0) break;
        if (child == 0) {
            // The writer never outlives the test, even one killed from outside.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(1);
            for (;;) write();
        }
        // Until a temporary shows (or the writer ended by itself: then it is tried again).
        int status = 0;
        bool ended = false;
        while (FirstTemporary(folder).empty() && std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(child, &status, WNOHANG) == child) {
                ended = true;
                break;
            }
            if (watch < 0) {
                ::usleep(5000);
                continue;
            }
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char events[4096];
                while (::read(watch, events, sizeof events) > 0) {
                }
            }
        }
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        left = FirstTemporary(folder);
    }
    if (watch >= 0) ::close(watch);
    return left;
}

// Moves a file's modification time into the past.
inline void AgeFile(const std::string& path, int seconds) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace zephan_test_support
