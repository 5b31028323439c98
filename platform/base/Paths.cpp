/*
 * Converts paths between Windows and POSIX forms, derives folders from the executable and the
 * environment, and finds existing entries whatever the case of their names. FindPathNoCase and
 * PathNoCase both build on FindFileNoCase, which lists a single folder. Except in RootFolderOf and
 * RootFolder, where it can also mean the top folder, an empty result from a lookup means unknown
 * or not found.
 */
#include "platform/base/Paths.h"

#include "platform/base/Text.h"

#include <cstdlib>
#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::string FromWindowsPath(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        path.remove_prefix(2);
        // A path with a drive letter always comes out absolute, so "C:x" gives "/x" and "C:" alone
        // gives "/".
        std::string out = "/";
        while (!path.empty() && (path.front() == '\\' || path.front() == '/')) path.remove_prefix(1);
        for (char c : path) out += c == '\\' ? '/' : c;
        return out;
    }
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string ToWindowsPath(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

std::string ExecutableFolder() {
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return {};
    std::string exe(buf, size_t(n));
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    // An executable directly in the top folder gives "/", since an empty result means the folder
    // is unknown.
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::string RootFolderOf(std::string_view folder) {
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    // Trailing slashes are already gone, so "/opt/zephan/" loses "zephan" and not an empty
    // component.
    size_t slash = folder.rfind('/');
    if (slash == std::string_view::npos) return {};
    folder = folder.substr(0, slash);
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    return std::string(folder);
}

std::string RootFolder() { return RootFolderOf(ExecutableFolder()); }

std::string UserDataFolder(std::string_view program) {
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        base = xdg;
    else if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != 0)
        base = std::string(h) + "/.local/share";
    else
        return {};
    // The folder is only named here, not created.
    return base + "/zephan/" + std::string(program);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    std::string out(folder);
    // The early return for an empty folder makes back() valid. A folder of "/" gets no second
    // slash.
    if (out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string FindFileNoCase(std::string_view folder, std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return {};
    std::string dir = folder.empty() ? std::string(".") : std::string(folder);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return {};
    // Folded once here, then compared with the folded form of each entry.
    const std::string wanted = FoldCase(name);
    std::string best;
    while (dirent* e = ::readdir(d)) {
        std::string_view entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        if (entry == name) {
            best = entry;
            break;
        }
        // Keeping the smallest name makes the result independent of the order in which readdir
        // lists the entries.
        if (FoldCase(entry) == wanted && (best.empty() || entry < best)) best = entry;
    }
    ::closedir(d);
    // Joined to the folder as given and not to dir, so an empty folder yields "a.cfg" and not
    // "./a.cfg".
    return best.empty() ? std::string() : JoinPath(folder, best);
}

std::string FindPathNoCase(std::string_view base, std::string_view relative) {
    std::string current(base);
    size_t pos = 0;
    bool any = false;
    // Position size() is still valid for substr and yields an empty part, which is skipped; pos
    // then passes the size and ends the loop.
    while (pos <= relative.size()) {
        size_t end = relative.find('/', pos);
        if (end == std::string_view::npos) end = relative.size();
        std::string_view part = relative.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Appended without a search, because FindFileNoCase passes over the ".." entry. The
            // system resolves it when the path is used.
            current = JoinPath(current, "..");
        } else {
            current = FindFileNoCase(current, part);
            if (current.empty()) return {};
        }
        any = true;
    }
    return any ? current : std::string(base);
}

std::string PathNoCase(std::string_view folder, std::string_view name) {
    std::string found = FindFileNoCase(folder, name);
    return found.empty() ? JoinPath(folder, name) : found;
}

}  // namespace platform
