#include "platform/system/Help.h"

#include "platform/base/Paths.h"
#include "platform/system/Process.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

namespace platform {

namespace {

// Bytes outside the unreserved set are escaped, so that a folder with blanks or accents
// still makes one address.
std::string EscapePath(const std::string& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps both hex indexes within 0..15: a blank gives %20, the byte 0xC3
    // gives %C3.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string HelpPageAddress(const std::string& rootFolder, const std::string& page)
{
    const size_t hash = page.find('#');
    const std::string file = page.substr(0, hash);
    // The anchor keeps its '#' and is added after escaping, since an escaped %23 would count as
    // part of the file name.
    const std::string anchor = hash == std::string::npos ? std::string() : page.substr(hash);
    const std::string folder = FindFileNoCase(rootFolder, "AIDE");
    if (folder.empty() || file.empty() || file.find('/') != std::string::npos)
        return {};
    const std::string path = FindFileNoCase(folder, file);
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return {};
    return "file://" + EscapePath(std::filesystem::absolute(path, ec).string()) + anchor;
}

bool OpenHelpPage(const std::string& rootFolder, const std::string& page)
{
    const std::string address = HelpPageAddress(rootFolder, page);
    if (address.empty()) {
        std::fprintf(stderr, "Page d'aide %s introuvable sous %s.\n", page.c_str(), rootFolder.c_str());
        return false;
    }
    return OpenWithDesktop(address);
}

}  // namespace platform
