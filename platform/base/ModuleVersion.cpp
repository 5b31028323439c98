/*
 * Builds version records, holds one for the running program and reads it back by module name. With
 * the default resolver, SetProgramVersion has to run before a read can succeed. ReadModuleVersion
 * compares names, copies the record and adopts its first translation, from which GetVersionString
 * forms its lookup prefix. AboutBoxText formats what that reader returns, and AboutBoxDisplayText
 * works from the formatted text alone, so the two must agree on its layout.
 */
#include "platform/base/ModuleVersion.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {

std::string ExecutableFileName()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    // readlink adds no terminating null and returns the length, or -1 on failure, so the string is
    // built from n.
    if (n <= 0)
        return std::string();
    std::string path(buffer, static_cast<size_t>(n));
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::mutex g_lock;
std::unique_ptr<VersionBlock> g_program;

const VersionBlock* OwnRecord(const std::string&)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_program.get();
}

std::string (*g_programName)() = &ExecutableFileName;
const VersionBlock* (*g_recordOf)(const std::string&) = &OwnRecord;

// A Windows-style module name ("Rastor.exe") names the program file "Rastor".
std::string WithoutExe(const std::string& name)
{
    // The comparison with 4 leaves a bare ".exe" whole, so a name that is not empty never becomes
    // empty.
    if (name.size() > 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0)
        return name.substr(0, name.size() - 4);
    return name;
}

}  // namespace

VersionBlock MakeVersionBlock(unsigned major, unsigned minor, unsigned patch, unsigned build,
                              const std::string& fileDescription, const std::string& copyright,
                              const std::string& productName, const std::string& originalFilename)
{
    VersionBlock b;
    b.fixed.signature = kFixedFileInfoSignature;
    b.fixed.structVersion = 0x00010000;
    // Two 16-bit numbers share each word: version 2.5 is stored as 0x00020005. The mask stops a
    // large minor number from spilling into the major one.
    b.fixed.fileVersionMS = (major << 16) | (minor & 0xFFFF);
    b.fixed.fileVersionLS = (patch << 16) | (build & 0xFFFF);
    b.fixed.productVersionMS = b.fixed.fileVersionMS;
    b.fixed.productVersionLS = b.fixed.fileVersionLS;
    b.fixed.flagsMask = 0x3F;
    b.fixed.os = 0x40004;
    b.fixed.type = 1;
    b.translations.push_back({0x040c, 1252});
    // These digits must be the translation pushed above in lower-case hexadecimal (1252 is 04e4),
    // because GetVersionString rebuilds the prefix from it and the map compares keys exactly.
    const std::string prefix = "\\StringFileInfo\\040c04e4\\";
    char number[64];
    std::snprintf(number, sizeof number, "%u.%u.%u.%u", major, minor, patch, build);
    b.values[prefix + "FileDescription"] = fileDescription;
    b.values[prefix + "LegalCopyright"] = copyright;
    b.values[prefix + "ProductName"] = productName;
    b.values[prefix + "FileVersion"] = number;
    b.values[prefix + "ProductVersion"] = number;
    b.values[prefix + "OriginalFilename"] = originalFilename;
    return b;
}

void SetProgramVersion(const VersionBlock& block)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_program = std::make_unique<VersionBlock>(block);
}

std::string RunningProgramName() { return g_programName(); }

void SetModuleVersionResolver(std::string (*programName)(),
                              const VersionBlock* (*recordOf)(const std::string&))
{
    g_programName = programName != nullptr ? programName : &ExecutableFileName;
    g_recordOf = recordOf != nullptr ? recordOf : &OwnRecord;
}

bool ModuleVersionInfo::ReadModuleVersion(const std::string& moduleName)
{
    codePage = 1252;
    fixed = FixedFileInfo{};
    // Dropped before any early return, so after a failed read GetVersionString gives empty strings
    // and not the previous module's values.
    block_.reset();
    const std::string program = g_programName();
    if (program.empty())
        return false;
    // An empty name skips the comparison. Both sides lose their ending, so "RASTOR.EXE" matches a
    // program file named "Rastor".
    if (!moduleName.empty() && ::strcasecmp(WithoutExe(moduleName).c_str(), WithoutExe(program).c_str()) != 0)
        return false;
    const VersionBlock* record = g_recordOf(program);
    if (record == nullptr)
        return false;
    // The reader owns a copy, so registering another record later does not alter what it has read.
    block_ = std::make_unique<VersionBlock>(*record);
    fixed = block_->fixed;
    if (!block_->translations.empty()) {
        language = block_->translations.front().first;
        codePage = block_->translations.front().second;
    }
    return fixed.signature == kFixedFileInfoSignature;
}

std::string ModuleVersionInfo::GetVersionString(const std::string& key) const
{
    if (!block_)
        return std::string();
    char sub[64];
    std::snprintf(sub, sizeof(sub), "\\StringFileInfo\\%04x%04x\\", language, codePage);
    // A key missing under this translation gives the same empty string as a key stored with an
    // empty value.
    auto it = block_->values.find(sub + key);
    return it == block_->values.end() ? std::string() : it->second;
}

std::string AboutBoxText(const std::string& moduleName)
{
    ModuleVersionInfo info;
    if (!info.ReadModuleVersion(moduleName))
        return std::string();
    char number[80];
    // Undoes the packing of MakeVersionBlock: 0x00020005 gives "2.5" for the first two numbers.
    std::snprintf(number, sizeof number, "%d.%d.%d.%d", int(info.fixed.fileVersionMS >> 16),
                  int(info.fixed.fileVersionMS & 0xFFFF), int(info.fixed.fileVersionLS >> 16),
                  int(info.fixed.fileVersionLS & 0xFFFF));
    std::string text = std::string("\n  Version: ") + number + "\n\n";
    for (const char* key : {"FileDescription", "LegalCopyright", "ProductName"})
        text += std::string("  ") + key + ":\t" + info.GetVersionString(key) + "\n\n";
    return text;
}

std::string AboutBoxDisplayText(const std::string& aboutBoxText)
{
    const std::string versionKey = "  Version: ";
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (aboutBoxText.rfind("\n" + versionKey, 0) != 0)
        return aboutBoxText;
    std::string shown;
    size_t at = 0;
    while (at < aboutBoxText.size()) {
        size_t end = aboutBoxText.find('\n', at);
        if (end == std::string::npos)
            end = aboutBoxText.size();
        const std::string line = aboutBoxText.substr(at, end - at);
        // For a last line without a newline this goes one past the size, which ends the loop.
        at = end + 1;
        std::string value;
        if (line.rfind(versionKey, 0) == 0)
            value = "Version " + line.substr(versionKey.size());
        else if (const size_t tab = line.find(":\t"); tab != std::string::npos)
            value = line.substr(tab + 2);
        if (value.empty())
            continue;
        if (!shown.empty())
            shown += '\n';
        shown += value;
    }
    return shown;
}

}  // namespace platform
