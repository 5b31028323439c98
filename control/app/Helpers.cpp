/*
 * Turns error numbers into user texts, prepares the data folder, reads the model name from the
 * configuration, splits paths, scales control placements and counts the executions of a run. The
 * functions keep no state between calls, and failures come back as false, an empty string or a
 * fallback text. Message texts are layered: NotStoredText builds on ErrorCodeText, which picks a
 * string-table entry and fills it through FormatInt or FormatText. The configuration head is read
 * first, and its text can then be given to ModelNameFromConfig, which searches the same 500-byte
 * span.
 */
#include "control/app/Helpers.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/base/FileAccess.h"
#include "platform/base/Paths.h"
#include "platform/base/StringTable.h"
#include "platform/profile/Profile.h"

namespace rastor {

namespace fs = std::filesystem;

std::string LoadStringById(unsigned id) { return platform::LoadString(id); }

// Replaces the first "%i" or "%d" only; later ones and other "%" sequences are copied as they
// stand. With 3, "%i / %i" gives "3 / %i".
std::string FormatInt(const std::string& format, int value)
{
    std::string out;
    bool done = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (!done && format[i] == '%' && i + 1 < format.size() &&
            (format[i + 1] == 'i' || format[i + 1] == 'd')) {
            out += std::to_string(value);
            ++i;
            done = true;
        } else {
            out += format[i];
        }
    }
    return out;
}

// A format without "%s" comes back unchanged, so the value does not appear in the result.
std::string FormatText(const std::string& format, const std::string& value)
{
    const size_t at = format.find("%s");
    if (at == std::string::npos)
        return format;
    return format.substr(0, at) + value + format.substr(at + 2);
}

std::string ErrorCodeText(int n, const std::string& subject)
{
    // Negative numbers are taken out before the unsigned sum below, where -1 would wrap round to
    // id 29999.
    if (n < 0)
        return FormatInt(platform::LoadString(605), n);
    const unsigned id = 30000u + (unsigned)n;
    if (!platform::HasString(id))
        return FormatInt(platform::LoadString(594), n);
    const std::string text = platform::LoadString(id);
    // These texts are about a file: they always say which one.
    if (n >= 320 && n <= 322)
        return FormatText(text, subject);
    return text;
}

// The file name reaches the result only through ErrorCodeText, so an error outside 320 to 322
// leaves it out.
std::string NotStoredText(const std::string& file, const std::string& what, int error)
{
    return ErrorCodeText(error, file) + "\n" + what;
}

std::string DataFolder()
{
    return platform::UserDataFolder("Rastor");
}

std::string ShippedDataFolder() { return platform::JoinPath(platform::ExecutableFolder(), "DONNEES"); }

std::string PrepareDataFolder(const std::string& seedFolder)
{
    const std::string folder = DataFolder();
    if (folder.empty())
        return {};
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The folder's presence decides, not the error code of its creation.
    if (!fs::is_directory(folder, ec))
        return {};
    if (!seedFolder.empty() && fs::is_directory(seedFolder, ec)) {
        // A directory is visited before its contents, so the target folder is made before files
        // are copied into it.
        for (auto it = fs::recursive_directory_iterator(seedFolder, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::path relative = fs::relative(it->path(), seedFolder, ec);
            if (ec)
                break;
            const fs::path target = fs::path(folder) / relative;
            if (it->is_directory(ec))
                fs::create_directories(target, ec);
            else if (it->is_regular_file(ec) && !fs::exists(target, ec))
                fs::copy_file(it->path(), target, ec);
            // An error on one entry is forgotten here; left set, it could end the walk before the
            // remaining seeds are copied.
            ec.clear();
        }
    }
    return folder;
}

bool ModelNameFromConfig(const std::string& configText, std::string& name)
{
    const std::string head = configText.substr(0, 500);
    const size_t at = head.find("PILOTE");
    if (at == std::string::npos || at + 7 > head.size())
        return false;
    // Skips the six letters of "PILOTE" and one character after them, whatever it is: "PILOTE
    // AB12.x" leaves "AB12.x", whose dot at index 4 gives "AB12".
    const std::string rest = head.substr(at + 7);
    const size_t dot = rest.find('.');
    if (dot == std::string::npos || dot > 9)
        return false;
    name = rest.substr(0, dot);
    return true;
}

bool ReadMainConfigHead(const std::string& folder, std::string& text)
{
    const std::string path = platform::FindFileNoCase(folder, "Ostravel.cfg");
    if (path.empty())
        return false;
    std::FILE* in = platform::OpenStreamForReading(path, uint64_t(1) << 20);
    if (in == nullptr)
        return false;
    char buffer[500];
    const size_t got = std::fread(buffer, 1, sizeof buffer, in);
    // The error state must be read before the stream is closed. A file shorter than 500 bytes is
    // no failure, and `text` is changed only on success.
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed)
        return false;
    text.assign(buffer, got);
    return true;
}

std::string GetOwnCommandStem(const std::string& commandLine)
{
    std::string upper = commandLine;
    // The cast keeps bytes above 127 from reaching toupper as negative values, for which its
    // behaviour is undefined.
    for (char& c : upper)
        c = (char)std::toupper((unsigned char)c);
    const size_t at = upper.find(".EXE");
    return at == std::string::npos ? upper : upper.substr(0, at);
}

int SplitFilePath(const std::string& path, std::string* drive, std::string* folder,
                  std::string* name, std::string* extension)
{
    auto limit = [](std::string s, size_t n) { return s.size() > n ? s.substr(0, n) : s; };
    size_t pos = 0;
    std::string d;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha((unsigned char)path[0])) {
        d = path.substr(0, 2);
        pos = 2;
    }
    const std::string rest = path.substr(pos);
    const size_t slash = rest.find_last_of("\\/");
    const std::string f = slash == std::string::npos ? std::string() : rest.substr(0, slash + 1);
    const std::string last = slash == std::string::npos ? rest : rest.substr(slash + 1);
    // The dot is sought after the last separator, so one in a folder name is not taken for an
    // extension: "C:\v1.2\part" gives "C:", "\v1.2\", "part" and no extension. The extension keeps
    // its dot.
    const size_t dot = last.find_last_of('.');
    const std::string n = dot == std::string::npos ? last : last.substr(0, dot);
    const std::string e = dot == std::string::npos ? std::string() : last.substr(dot);
    if (drive) *drive = d;
    if (folder) *folder = limit(f, 255);
    if (name) *name = limit(n, 255);
    if (extension) *extension = limit(e, 255);
    return 0;
}

Placement ScalePlacement(const Placement& c, bool scaleSize, double kx, double ky, double offsetX,
                         double factorW, double offsetY, double factorH)
{
    const double sx = scaleSize ? kx : 1.0, sy = scaleSize ? ky : 1.0;
    Placement p;
    // Offsets are taken off after scaling, and the casts cut toward zero: left 10 with kx 1.5 and
    // offset 2 gives 13.
    p.left = (int)(c.left * kx - offsetX);
    p.top = (int)(c.top * ky - offsetY);
    p.width = (int)(c.width * sx * factorW);
    p.height = (int)(c.height * sy * factorH);
    return p;
}

// The stored counts are extra executions, hence the + 1 on each. With both duplications and
// repetition active, 2 in X, 1 in Y and 3 repetitions give 3 * 2 * 4 = 24; with everything off the
// total is 1.
int ComputeRunTotal(const platform::Profile& profile)
{
    const std::string section = "Preferences\\ModeUsinage";
    int total = 1;
    if (profile.GetInt(section, "DuplicationActif", 0) != 0) {
        if (profile.GetInt(section, "DuplicationX", 0) != 0)
            total *= profile.GetInt(section, "NbDuplicationX", 0) + 1;
        if (profile.GetInt(section, "DuplicationY", 0) != 0)
            total *= profile.GetInt(section, "NbDuplicationY", 0) + 1;
    }
    if (profile.GetInt(section, "RepeterUsinage", 0) != 0)
        total *= profile.GetInt(section, "NbRepetition", 0) + 1;
    return total;
}

}  // namespace rastor
