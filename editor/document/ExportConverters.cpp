/*
 * Turns profile sections into converters and dialog entries that share one order, and runs an
 * outside program while keeping a progress window alive. RunConverter starts the child, polls it
 * without blocking and reaps it after a normal end or a stop, so its result is an exit code or a
 * negative ConverterRun value. The temporary-folder helpers work as a pair, and two StampFile
 * results taken around a run can be compared to see whether a file changed. No state is kept here
 * between calls.
 */
#include "editor/document/ExportConverters.h"

#include "editor/document/DocViews.h"
#include "editor/entities/CaoAppServices.h"
#include "platform/base/Paths.h"
#include "platform/profile/Profile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <csignal>
#include <ctime>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
const char* const kExportKey = "Export";
}

std::vector<ExportConverter> ListExportConverters(CaoAppServices& app)
{
    std::vector<ExportConverter> list;
    for (const std::string& name : app.GetProfile().EnumSubKeys(kExportKey)) {
        const std::string section = std::string(kExportKey) + "\\" + name;
        ExportConverter c;
        c.name = name;
        c.filter = app.GetProfileString(section, "Filtre", "");
        // An empty filter alone skips the sub-key. The program is not tested here; RunConverter
        // refuses an empty argv[0].
        if (c.filter.empty())
            continue;
        // A program named in the Windows form is converted at this boundary;
        // otherwise it is run exactly as the user named it.
        c.program = platform::FromWindowsPath(app.GetProfileString(section, "Path", ""));
        list.push_back(std::move(c));
    }
    return list;
}

std::string FilterEntry(const std::string& filter)
{
    std::string entry = filter;
    // Only one separator goes: "Plot|*.plt|" becomes "Plot|*.plt", and text without a final
    // separator is returned unchanged.
    if (!entry.empty() && entry.back() == '|')
        entry.pop_back();
    return entry;
}

std::vector<std::string> BuildExportFilterList(const std::string& documentFilter,
                                               const std::vector<ExportConverter>& converters)
{
    std::vector<std::string> entries;
    entries.push_back(FilterEntry(documentFilter));
    for (const ExportConverter& c : converters)
        entries.push_back(FilterEntry(c.filter));
    return entries;
}

std::string MakePrivateTempFolder(const std::string& prefix)
{
    std::string base;
    // A relative TMPDIR is ignored, since its meaning would depend on the current directory.
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] == '/')
        base = t;
    else
        base = "/tmp";
    std::string templ = platform::JoinPath(base, prefix + "XXXXXX");
    // mkdtemp writes the chosen name over the six X in place, so it needs a writable,
    // null-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        return std::string();
    return std::string(buf.data());
}

void RemovePrivateTempFolder(const std::string& folder)
{
    if (folder.empty())
        return;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            // unlink does not remove a directory, so a folder holding a subfolder stays: rmdir
            // refuses one that is not empty.
            unlink(platform::JoinPath(folder, e->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(folder.c_str());
}

namespace {

void SleepMs(long ms)
{
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep stores the remaining time back in t, so a sleep cut by a signal resumes instead of
    // starting again.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

int ExitCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : kConverterSignalled;
}

}  // namespace

int RunConverter(const std::vector<std::string>& argv, IProgressWindow* progress)
{
    if (argv.empty() || argv[0].empty())
        return kConverterNotStarted;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A program that cannot be run must not pass for a converter that failed
    // with 127: check first.
    if (argv[0].find('/') != std::string::npos && ::access(argv[0].c_str(), X_OK) != 0)
        return kConverterNotStarted;
    pid_t pid = -1;
    // A name without a slash is looked up in PATH. The call returns its error number directly, so
    // any non-zero value means no child.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return kConverterNotStarted;

    if (progress != nullptr) {
        progress->Create("Progression");
        progress->SetPos(0);  // a gauge window shows at its first position
    }
    int status = 0;
    int result = kConverterSignalled;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result = ExitCode(status);
            break;
        }
        if (done < 0 && errno != EINTR)
            break;
        if (progress != nullptr) {
            if (progress->StopPressedAfterPumping()) {
                // Asked to end, then made to after a grace period.
                ::kill(pid, SIGTERM);
                // 100 polls of 20 ms give the child about two seconds. If a poll here reaps it,
                // the next waitpid returns -1 and not 0, so SIGKILL goes only to a child that is
                // still running.
                for (int k = 0; k < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++k)
                    SleepMs(20);
                if (::waitpid(pid, &status, WNOHANG) == 0) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, &status, 0);
                }
                result = kConverterStopped;
                break;
            }
        }
        SleepMs(20);
    }
    if (progress != nullptr)
        progress->Destroy();
    return result;
}

FileStamp StampFile(const std::string& path)
{
    // A failed stat returns the default stamp, so two stamps of an absent file compare equal.
    FileStamp stamp;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = static_cast<unsigned long long>(st.st_size);
    stamp.modifiedSeconds = st.st_mtim.tv_sec;
    stamp.modifiedNanoseconds = st.st_mtim.tv_nsec;
    return stamp;
}
