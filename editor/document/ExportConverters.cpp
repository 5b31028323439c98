#include "editor/document/ExportConverters.h"

#include "editor/entities/CaoAppServices.h"
#include "platform/base/Paths.h"
#include "platform/profile/Profile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

int RunProgramAndWait(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty())
        return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The child reports a failed exec through a pipe that closes on a
    // successful one, so a program that cannot start is never mistaken for
    // one that ran and exited.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        // The converter has no console of its own: nothing for it to read.
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0 && in != STDIN_FILENO) {
            dup2(in, STDIN_FILENO);
            close(in);
        }
        // A name with a slash is used as it is; a bare name is looked up in PATH.
        execvp(args[0], args.data());
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t got;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);

    int status = 0;
    for (;;) {
        const pid_t w = waitpid(pid, &status, 0);
        if (w == pid)
            break;
        if (w < 0 && errno == EINTR)
            continue;
        return -1;
    }
    if (got > 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string MakePrivateTempFolder(const std::string& prefix)
{
    std::string base;
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] == '/')
        base = t;
    else
        base = "/tmp";
    std::string templ = platform::JoinPath(base, prefix + "XXXXXX");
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
            unlink(platform::JoinPath(folder, e->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(folder.c_str());
}
