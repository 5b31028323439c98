#include "platform/base/FileAccess.h"

#include "platform/base/StringTable.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr size_t kTempSuffix = 7;  // "." and the six characters mkstemp fills in
constexpr size_t kMaxTempNameBase = 180;  // keeps the temporary name within NAME_MAX

std::atomic<ReadObserver> g_readObserver{nullptr};
std::atomic<WriteGate> g_writeGate{nullptr};

bool HasTempSuffix(const std::string& name) {
    if (name.size() < kTempSuffix) return false;
    const size_t dot = name.size() - kTempSuffix;
    if (name[dot] != '.') return false;
    for (size_t i = dot + 1; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Who may still own a temporary of ours.
enum class TempOwner { NotOurs, Unnamed, Gone, Running };

TempOwner OwnerOf(const std::string& name) {
    const std::string unowned = kUnownedTempPrefix;
    if (name.size() >= unowned.size() + kTempSuffix && name.compare(0, unowned.size(), unowned) == 0)
        return HasTempSuffix(name) ? TempOwner::Unnamed : TempOwner::NotOurs;
    const std::string owned = kAtomicTempPrefix;
    if (name.compare(0, owned.size(), owned) != 0 || !HasTempSuffix(name)) return TempOwner::NotOurs;
    const size_t digits = owned.size();
    const size_t dot = name.find('.', digits);
    if (dot == std::string::npos || dot == digits || dot - digits > 9 || dot + kTempSuffix > name.size())
        return TempOwner::NotOurs;
    long pid = 0;
    for (size_t i = digits; i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9') return TempOwner::NotOurs;
        pid = pid * 10 + (name[i] - '0');
    }
    if (pid <= 0) return TempOwner::NotOurs;
    if (pid_t(pid) == ::getpid()) return TempOwner::Running;
    // EPERM: the process exists but belongs to someone else.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM ? TempOwner::Running : TempOwner::Gone;
}

pid_t PidOf(const std::string& name) {
    const size_t digits = sizeof kAtomicTempPrefix - 1;
    return pid_t(std::strtol(name.c_str() + digits, nullptr, 10));
}

// When the process `pid` started, in seconds since the epoch; -1 when unknown.
int64_t ProcessStart(pid_t pid) {
    static const int64_t bootTime = [] {
        std::FILE* f = std::fopen("/proc/stat", "r");
        if (!f) return int64_t(-1);
        char line[256];
        long long boot = -1;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "btime %lld", &boot) == 1) break;
        std::fclose(f);
        return int64_t(boot);
    }();
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (bootTime < 0 || ticks <= 0) return -1;
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return -1;
    char buffer[1024];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = '\0';
    // The command name may hold spaces and parentheses: the fields after it follow the last ')'.
    const char* after = std::strrchr(buffer, ')');
    if (!after) return -1;
    unsigned long long start = 0;
    int field = 2;
    for (const char* p = after + 1; *p && field < 22; ++p)
        if (*p == ' ' && ++field == 22) start = std::strtoull(p + 1, nullptr, 10);
    if (field < 22) return -1;
    return bootTime + int64_t(start / (unsigned long long)ticks);
}

// Two looks at one open file saw one version: the same size, modification time and change time.
// The change time is the proof: a writer may set the modification time back (a copy that keeps
// the times, a save that restores them), but every write moves the change time on.
bool SameStamp(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A text of the registered tables, or the suite's own when a program registers none.
std::string TextOr(uint32_t id, const char* own) { return HasString(id) ? LoadString(id) : std::string(own); }

std::string Text(OpenStatus status) {
    const uint32_t id = kRefusalTextFirst + uint32_t(status);
    if (HasString(id)) return LoadString(id);
    switch (status) {
    case OpenStatus::Ok: break;
    case OpenStatus::Missing: return "Le fichier %s est introuvable.";
    case OpenStatus::Unreadable: return "Le fichier %s n'est pas lisible (droits d'accès ou erreur de lecture).";
    case OpenStatus::NotRegular:
        return "%s n'est pas un fichier ordinaire (dossier, tube, périphérique ou lien qui boucle).";
    case OpenStatus::TooLarge: return "Le fichier %s est trop gros pour son format : %s octets (au plus %s).";
    case OpenStatus::Changed: return "Le fichier %s a changé pendant sa lecture.";
    }
    return std::string();
}

// Fills the "%s" of `format` in order.
std::string Fill(std::string format, std::initializer_list<std::string> values) {
    size_t from = 0;
    for (const std::string& value : values) {
        const size_t at = format.find("%s", from);
        if (at == std::string::npos) break;
        format.replace(at, 2, value);
        from = at + value.size();
    }
    return format;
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
        else if (error == ELOOP || (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)))
            st = OpenStatus::NotRegular;  // a socket cannot even be opened, a loop of links names no file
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

OpenStatus ReadWholeFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out, FileStamp* stamp) {
    out.clear();
    OpenStatus status = OpenStatus::Ok;
    const int fd = OpenForReading(path, maxBytes, &status);
    if (fd < 0) return status;
    struct stat before {};
    if (::fstat(fd, &before) != 0) {
        ::close(fd);
        return OpenStatus::Unreadable;
    }
    // The size at the open bounds what is read: a file that grows meanwhile is refused after
    // one more block, not read up to the cap.
    const size_t expected = size_t(before.st_size);
    try {
        out.reserve(expected);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return OpenStatus::TooLarge;
    }
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            status = OpenStatus::Unreadable;
            break;
        }
        if (n == 0) break;
        if (out.size() + size_t(n) > expected) {
            status = OpenStatus::Changed;
            break;
        }
        out.insert(out.end(), chunk, chunk + n);
        if (const ReadObserver observer = g_readObserver.load()) observer(path);
    }
    struct stat after {};
    if (status == OpenStatus::Ok &&
        (out.size() != expected || ::fstat(fd, &after) != 0 || !SameStamp(before, after)))
        status = OpenStatus::Changed;
    ::close(fd);
    if (status != OpenStatus::Ok) {
        out.clear();
        out.shrink_to_fit();
    } else if (stamp) {
        *stamp = FileStamp{uint64_t(before.st_size), int64_t(before.st_mtim.tv_sec), long(before.st_mtim.tv_nsec)};
    }
    return status;
}

bool FileIsStill(const std::string& path, const FileStamp& stamp) {
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) return false;
    return FileStamp{uint64_t(now.st_size), int64_t(now.st_mtim.tv_sec), long(now.st_mtim.tv_nsec)} == stamp;
}

namespace {

// What a path that is no regular file names, told apart so that the user knows what to mend;
// the general text when it no longer names any of them.
std::string NotRegularText(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ELOOP)
            return TextOr(kNotRegularTextFirst + 3, "%s n'est pas un fichier ordinaire : c'est un lien qui boucle sur lui-même.");
        return Text(OpenStatus::NotRegular);
    }
    if (S_ISDIR(info.st_mode)) return TextOr(kNotRegularTextFirst, "%s n'est pas un fichier ordinaire : c'est un dossier.");
    if (S_ISFIFO(info.st_mode))
        return TextOr(kNotRegularTextFirst + 1,
                      "%s n'est pas un fichier ordinaire : c'est un tube, dont la lecture pourrait ne jamais finir.");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return TextOr(kNotRegularTextFirst + 2,
                      "%s n'est pas un fichier ordinaire : c'est un périphérique, dont la lecture pourrait ne jamais finir.");
    if (S_ISSOCK(info.st_mode))
        return TextOr(kNotRegularTextFirst + 4, "%s n'est pas un fichier ordinaire : c'est une prise de communication.");
    return Text(OpenStatus::NotRegular);
}

}  // namespace

std::string RefusalReason(const std::string& path, OpenStatus status, uint64_t maxBytes) {
    if (status == OpenStatus::Ok) return std::string();
    if (status == OpenStatus::NotRegular) return Fill(NotRegularText(path), {path});
    std::string size = "?";
    struct stat info {};
    if (status == OpenStatus::TooLarge && ::stat(path.c_str(), &info) == 0) size = std::to_string(info.st_size);
    return Fill(Text(status), {path, size, std::to_string(maxBytes)});
}

std::string ShortFileReason(const std::string& path, uint64_t sizeBytes, uint64_t minimumBytes) {
    return Fill(TextOr(kShortFileText, "Le fichier %s est plus court que son format : %s octets (au moins %s)."),
                {path, std::to_string(sizeBytes), std::to_string(minimumBytes)});
}

std::string WithRefusalReason(const std::string& message, const std::string& path, OpenStatus status,
                              uint64_t maxBytes) {
    const std::string reason = RefusalReason(path, status, maxBytes);
    return reason.empty() ? message : message + "\n" + reason;
}

void SetReadObserver(ReadObserver observer) { g_readObserver.store(observer); }

void SetWriteGate(WriteGate gate) { g_writeGate.store(gate); }

bool WriteAllowed(const std::string& path) {
    const WriteGate gate = g_writeGate.load();
    return gate == nullptr || gate(path);
}

void NotifyReadObserver(const std::string& path) {
    if (const ReadObserver observer = g_readObserver.load()) observer(path);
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
    return folder + kAtomicTempPrefix + std::to_string(::getpid()) + "." + name + ".XXXXXX";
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
        const TempOwner owner = OwnerOf(name);
        if (owner == TempOwner::NotOurs) continue;
        struct stat info {};
        // Never follows a link: only a regular file of ours is removed.
        if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        const int64_t changed = int64_t(info.st_mtim.tv_sec);
        // A temporary that names no writer may belong to a live one until it is old.
        if (owner == TempOwner::Unnamed && now - changed <= maxAgeSeconds) continue;
        // The process of that id may be another one that took the id of a writer that died:
        // one that started after the temporary's last change never wrote it, and no writer
        // leaves its temporary unchanged for longer than the age limit.
        if (owner == TempOwner::Running) {
            const int64_t started = ProcessStart(PidOf(name));
            if (now - changed <= maxAgeSeconds && !(started > changed + 1)) continue;
        }
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace platform
