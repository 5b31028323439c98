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
