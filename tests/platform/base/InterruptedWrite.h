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
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zephan_test_support {

inline std::set<std::string> FolderNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

inline std::string FirstTemporary(const std::string& folder) {
    for (const std::string& name : FolderNames(folder))
        if (name.rfind(platform::kAtomicTempPrefix, 0) == 0) return name;
    return std::string();
}

// Returns the name of the temporary the killed writer left (empty when none was caught).
inline std::string KillWriterHalfWay(const std::string& folder, const std::function<void()>& write) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const pid_t child = ::fork();
        if (child < 0) return std::string();
        if (child == 0) {
            for (;;) write();
        }
        // Until a temporary shows (or the writer ended by itself: then it is tried again).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        bool ended = false;
        while (FirstTemporary(folder).empty() && std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(child, &status, WNOHANG) == child) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        const std::string left = FirstTemporary(folder);
        if (!left.empty()) return left;
    }
    return std::string();
}

// Moves a file's modification time into the past.
inline void AgeFile(const std::string& path, int seconds) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace zephan_test_support
