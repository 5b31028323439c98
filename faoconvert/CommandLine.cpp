/*
 * Parses the converter's command line and runs one conversion. ParseFaoArguments accepts either
 * two paths or one string, which it hands to ParseFaoCommandLine, and RunFaoConvert then loads the
 * input, fills a CFaoDoc from it and saves that to the output path. Each stage runs only if the
 * one before succeeded, and each failure has its own exit code.
 */
#include "faoconvert/CommandLine.h"

#include "faoconvert/FaoDoc.h"
#include "faoconvert/FichierFao.h"

#include <algorithm>
#include <cctype>

namespace {

char Lower(char c)
{
    // tolower is undefined for negative values, which the bytes of accented letters can be where
    // char is signed.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Position of `needle` (ASCII, lower case) in `text` from `from`, ignoring case.
size_t FindNoCase(const std::string& text, const std::string& needle, size_t from = 0)
{
    // Clamping `from` keeps the start iterator inside the text.
    auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())), text.end(),
                          needle.begin(), needle.end(),
                          [](char a, char b) { return Lower(a) == b; });
    return it == text.end() ? std::string::npos : static_cast<size_t>(it - text.begin());
}

bool EndsWithFao(const std::string& path)
{
    // The length test comes first because size() - 4 is unsigned and would wrap on a shorter path.
    return path.size() >= 4 && FindNoCase(path, ".fao", path.size() - 4) == path.size() - 4;
}

std::string StripQuotes(const std::string& s)
{
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        return s.substr(1, s.size() - 2);
    return s;
}

}  // namespace

bool ParseFaoCommandLine(const std::string& line, FaoCommandLine& out)
{
    std::string s = line;
    if (!s.empty()) {
        s.erase(0, 1);
        if (!s.empty())
            s.pop_back();
    }
    // The input path ends at the ".fao" followed by its closing quote; a bare
    // ".fao" is the fallback for a line written without the quotes.
    size_t p = FindNoCase(s, ".fao\"");
    if (p == std::string::npos)
        p = FindNoCase(s, ".fao");
    if (p == std::string::npos)
        return false;
    FaoCommandLine result;
    // For "a.fao" "b.zpn" the stripped text is a.fao" "b.zpn and p is 1: the input is the first p
    // + 4 = 5 characters, and the output starts at p + 7 = 8, past the closing quote, the blank
    // and the opening quote.
    result.input = s.substr(0, p + 4);
    if (p + 7 < s.size()) {
        result.output = s.substr(p + 7);
        const size_t first = result.output.find_first_not_of(" \t\r\n");
        result.output.erase(0, first == std::string::npos ? result.output.size() : first);
    }
    if (result.input.empty() || result.output.empty())
        return false;
    // The caller's structure is written only on success.
    out = std::move(result);
    return true;
}

bool ParseFaoArguments(const std::vector<std::string>& args, FaoCommandLine& out)
{
    FaoCommandLine result;
    if (args.size() == 1) {
        if (!ParseFaoCommandLine(args[0], result))
            return false;
    } else if (args.size() == 2) {
        result.input = StripQuotes(args[0]);
        result.output = StripQuotes(args[1]);
    } else {
        return false;
    }
    if (result.input.empty() || result.output.empty() || !EndsWithFao(result.input))
        return false;
    out = std::move(result);
    return true;
}

int RunFaoConvert(const std::vector<std::string>& args,
                  const std::function<void(const std::string&)>& sink)
{
    FaoCommandLine paths;
    if (!ParseFaoArguments(args, paths)) {
        if (sink)
            sink(kMsgBadPath);
        return kFaoExitBadCommandLine;
    }
    // Temporaries of a conversion killed earlier in the output's folder go first.
    platform::RemoveStaleTemporaries(platform::FolderOf(paths.output));
    CFichierFao file(paths.input);
    if (!file.IsOpen()) {
        if (sink) {
            sink(std::string(kMsgCantReadFao) + " : " + paths.input);
            sink(file.RefusalReason());
        }
        return kFaoExitUnreadableInput;
    }
    CFaoDoc doc;
    // A refused read can leave the document partly filled, so it is dropped here without being
    // saved.
    if (file.ReadInto(doc, sink) != 1)
        return kFaoExitInvalidInput;
    return doc.OnSaveDocument(paths.output, sink) == 1 ? kFaoExitOk : kFaoExitCantWrite;
}
