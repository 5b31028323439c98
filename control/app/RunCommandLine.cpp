/*
 * Cuts a command line down to a file path and a run mode: text up to the program's own ".exe" is
 * dropped, quotes and blanks are stripped from both ends, then a closing switch is taken off.
 */
#include "control/app/RunCommandLine.h"

#include <cctype>

namespace rastor {

namespace {

bool IsBlankOrQuote(char c) { return c == '"' || c == ' ' || c == '\t'; }

size_t FindExe(const std::string& text)
{
    // Adding 4 to i, rather than subtracting it from size(), keeps texts under four characters
    // from wrapping the unsigned bound.
    for (size_t i = 0; i + 4 <= text.size(); ++i)
        if (text[i] == '.' && std::toupper((unsigned char)text[i + 1]) == 'E' &&
            std::toupper((unsigned char)text[i + 2]) == 'X' &&
            std::toupper((unsigned char)text[i + 3]) == 'E')
            return i;
    return std::string::npos;
}

void TrimTrailing(std::string& text)
{
    while (!text.empty() && (IsBlankOrQuote(text.back()) || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
}

}  // namespace

RunCommand ParseRunCommandLine(const std::string& text)
{
    RunCommand result;
    std::string rest = text;
    if (rest.size() > 3) {
        const size_t exe = FindExe(rest);
        if (exe != std::string::npos)
            rest = rest.substr(exe + 4);
    }
    size_t start = 0;
    while (start < rest.size() && IsBlankOrQuote(rest[start]))
        ++start;
    rest.erase(0, start);
    TrimTrailing(rest);
    // A switch alone, such as "/S", also ends here, so the default mode stays.
    if (rest.size() <= 3)
        return result;

    // `D:\p.nc" /S` gives RunSimulationOnly and D:\p.nc; an unknown letter stays in the path.
    if (rest.size() >= 2 && rest[rest.size() - 2] == '/') {
        const char sw = (char)std::toupper((unsigned char)rest.back());
        const int mode = sw == 'U' ? RunMachining : sw == 'D' ? RunMachiningWithDisplay
                         : sw == 'S' ? RunSimulationOnly : -1;
        if (mode >= 0) {
            result.runMode = mode;
            rest.resize(rest.size() - 2);
            TrimTrailing(rest);
        }
    }
    result.file = rest;
    result.fileOnCommandLine = !rest.empty();
    return result;
}

}  // namespace rastor
