#pragma once
// Files that no reader may take, one of each kind, for the tables of the programs' own open
// paths: each comes with the words of the French reason its refusal must give.
#include "platform/base/FileAccess.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zephan_test_support {

struct HostileFile {
    std::string what;    // for the trace
    std::string path;
    std::string reason;  // words the message must hold
};

// Made in `folder` under names ending in `extension` (the programs choose their way in by it);
// the too-large one is a sparse file of `largeBytes`, which takes no disk. The unreadable file
// is left out where the process reads it all the same (run as root).
inline std::vector<HostileFile> MakeHostileFiles(const std::string& folder, const std::string& extension,
                                                 uint64_t largeBytes) {
    namespace fs = std::filesystem;
    const auto path = [&](const std::string& name) { return (fs::path(folder) / (name + extension)).string(); };
    const std::string notRegular = "n'est pas un fichier ordinaire";
    std::vector<HostileFile> files;
    if (::mkfifo(path("tube").c_str(), 0600) == 0) files.push_back({"FIFO", path("tube"), notRegular});
    fs::create_directory(path("dossier"));
    files.push_back({"folder", path("dossier"), notRegular});
    fs::create_symlink("/dev/zero", path("zero"));
    files.push_back({"device", path("zero"), notRegular});
    fs::create_symlink(path("boucle"), path("boucle"));
    files.push_back({"loop of links", path("boucle"), notRegular});
    std::ofstream(path("enorme"), std::ios::binary).close();
    fs::resize_file(path("enorme"), largeBytes);
    files.push_back({"too large", path("enorme"),
                     "trop gros pour son format : " + std::to_string(largeBytes) + " octets"});
    std::ofstream(path("illisible"), std::ios::binary) << "secret";
    fs::permissions(path("illisible"), fs::perms::none);
    if (::access(path("illisible").c_str(), R_OK) != 0)
        files.push_back({"unreadable", path("illisible"), "n'est pas lisible"});
    files.push_back({"missing", path("absent"), "introuvable"});
    return files;
}

// While alive, every whole-file read of `path` finds the file grown by a block after each
// block it read, as when a writer appends to it meanwhile.
class GrowsWhileRead {
public:
    explicit GrowsWhileRead(const std::string& path) {
        Target() = path;
        platform::SetReadObserver(&Grow);
    }
    ~GrowsWhileRead() {
        platform::SetReadObserver(nullptr);
        Target().clear();
    }
    GrowsWhileRead(const GrowsWhileRead&) = delete;
    GrowsWhileRead& operator=(const GrowsWhileRead&) = delete;

private:
    static std::string& Target() {
        static std::string target;
        return target;
    }
    static void Grow(const std::string& path) {
        if (path == Target()) std::ofstream(path, std::ios::binary | std::ios::app) << std::string(65536, '\n');
    }
};

// While alive, every whole-file read of `path` finds it rewritten in place after the first
// block it read: the same size, other bytes, a later modification time, as when a program
// saves over it without renaming meanwhile.
class RewrittenWhileRead {
public:
    explicit RewrittenWhileRead(const std::string& path) {
        Target() = path;
        platform::SetReadObserver(&Rewrite);
    }
    ~RewrittenWhileRead() {
        platform::SetReadObserver(nullptr);
        Target().clear();
    }
    RewrittenWhileRead(const RewrittenWhileRead&) = delete;
    RewrittenWhileRead& operator=(const RewrittenWhileRead&) = delete;

private:
    static std::string& Target() {
        static std::string target;
        return target;
    }
    static void Rewrite(const std::string& path) {
        if (path != Target()) return;
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        char first = 0;
        f.get(first);
        f.seekp(0);
        f.put(char(first ^ 0x5A));
        f.close();
        // Two writes within one tick of the clock would otherwise keep the time.
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            timespec times[2] = {info.st_atim, info.st_mtim};
            times[1].tv_sec += 1;
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
    }
};

// While alive, every whole-file read of `path` (a file of two blocks: above 64 KiB, at most
// 128 KiB) reads a version that was on disk only meanwhile: after the first block the rest is
// rewritten in place with zeros, after the second the bytes are put back, each time with the
// modification time set back as it was. The read mixes two versions, yet the size and the
// modification time are the first version's again when it ends.
class RewrittenAndPutBackWhileRead {
public:
    explicit RewrittenAndPutBackWhileRead(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        Original().assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        Target() = path;
        Calls() = 0;
        platform::SetReadObserver(&Act);
    }
    ~RewrittenAndPutBackWhileRead() {
        platform::SetReadObserver(nullptr);
        Target().clear();
    }
    RewrittenAndPutBackWhileRead(const RewrittenAndPutBackWhileRead&) = delete;
    RewrittenAndPutBackWhileRead& operator=(const RewrittenAndPutBackWhileRead&) = delete;

private:
    static constexpr size_t kBlock = 65536;   // what the whole-file read takes at a time
    static std::string& Target() {
        static std::string target;
        return target;
    }
    static std::string& Original() {
        static std::string original;
        return original;
    }
    static int& Calls() {
        static int calls = 0;
        return calls;
    }
    static void Act(const std::string& path) {
        if (path != Target() || Original().size() <= kBlock) return;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return;
        const bool putBack = Calls()++ % 2 == 1;
        {
            std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(std::streamoff(kBlock));
            const std::string rest = putBack ? Original().substr(kBlock) : std::string(Original().size() - kBlock, '\0');
            f.write(rest.data(), std::streamsize(rest.size()));
        }
        const timespec times[2] = {info.st_atim, info.st_mtim};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
};

}  // namespace zephan_test_support
