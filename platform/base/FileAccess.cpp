#include "platform/base/FileAccess.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr size_t kTempSuffix = 7;  // "." and the six characters mkstemp fills in
constexpr size_t kMaxTempNameBase = 200;  // keeps the temporary name within NAME_MAX

bool IsTemporaryName(const std::string& name) {
    const std::string prefix = kAtomicTempPrefix;
    if (name.size() < prefix.size() + kTempSuffix || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    const size_t dot = name.size() - kTempSuffix;
    if (name[dot] != '.') return false;
    for (size_t i = dot + 1; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace

int OpenForReading(const std::string& path, uint64_t maxBytes, OpenStatus* status) {
    OpenStatus dummy;
    OpenStatus& st = status ? *status : dummy;
    // O_NONBLOCK: opening a FIFO without a writer returns at once instead of waiting for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        struct stat info {};
        if (error == ENOENT || error == ENOTDIR)
            st = OpenStatus::Missing;
        else if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            st = OpenStatus::NotRegular;  // a socket, for one, cannot even be opened
        else
            st = OpenStatus::Unreadable;
        errno = error;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        st = OpenStatus::Unreadable;
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        st = OpenStatus::NotRegular;
        return -1;
    }
    if (info.st_size < 0 || uint64_t(info.st_size) > maxBytes) {
        ::close(fd);
        st = OpenStatus::TooLarge;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    st = OpenStatus::Ok;
    return fd;
}

std::FILE* OpenStreamForReading(const std::string& path, uint64_t maxBytes, OpenStatus* status) {
    const int fd = OpenForReading(path, maxBytes, status);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        if (status) *status = OpenStatus::Unreadable;
    }
    return f;
}

OpenStatus ReadWholeFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out) {
    out.clear();
    OpenStatus status = OpenStatus::Ok;
    const int fd = OpenForReading(path, maxBytes, &status);
    if (fd < 0) return status;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) out.reserve(size_t(info.st_size));
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            status = OpenStatus::Unreadable;
            break;
        }
        if (n == 0) break;
        if (out.size() + size_t(n) > maxBytes) {
            status = OpenStatus::TooLarge;
            break;
        }
        out.insert(out.end(), chunk, chunk + n);
    }
    ::close(fd);
    if (status != OpenStatus::Ok) {
        out.clear();
        out.shrink_to_fit();
    }
    return status;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string AtomicTempTemplate(const std::string& target) {
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.size() > kMaxTempNameBase) name.resize(kMaxTempNameBase);
    return folder + kAtomicTempPrefix + name + ".XXXXXX";
}

int RemoveStaleTemporaries(const std::string& folder, int64_t maxAgeSeconds) {
    const std::string dirPath = folder.empty() ? std::string(".") : folder;
    DIR* dir = ::opendir(dirPath.c_str());
    if (!dir) return 0;
    const int dirFd = ::dirfd(dir);
    const int64_t now = int64_t(std::time(nullptr));
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryName(name)) continue;
        struct stat info {};
        // Never follows a link: only a regular file of ours is removed.
        if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (now - int64_t(info.st_mtim.tv_sec) <= maxAgeSeconds) continue;
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace platform
