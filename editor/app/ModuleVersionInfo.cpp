/*
 * Finds the version record of the running program and turns it into the About box text.
 * AboutBoxText reads through a ModuleVersionInfo, which asks two replaceable functions: one names
 * the program, the other finds the record for that name. Both pointers are shared by the whole
 * process, so a resolver stays in force until another is set. GetVersionString finds nothing until
 * ReadModuleVersion has kept a record.
 */
#include "editor/app/ModuleVersionInfo.h"

#include "editor/app/StatusTexts.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

namespace velmar {

namespace {

std::string ExecutableFileName()
{
    char buffer[PATH_MAX];
    // readlink writes no terminating null, so the string is built from the returned length. An
    // error gives an empty name, which makes ReadModuleVersion return false.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return std::string();
    std::string path(buffer, static_cast<size_t>(n));
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const VersionBlock* OwnRecord(const std::string&) { return &BuildVersionBlock(); }

std::string (*g_programName)() = &ExecutableFileName;
const VersionBlock* (*g_recordOf)(const std::string&) = &OwnRecord;

}  // namespace

std::string RunningProgramName() { return g_programName(); }

void SetModuleVersionResolver(std::string (*programName)(),
                              const VersionBlock* (*recordOf)(const std::string&))
{
    // A null argument puts the built-in function back, separately for each of the two.
    g_programName = programName != nullptr ? programName : &ExecutableFileName;
    g_recordOf = recordOf != nullptr ? recordOf : &OwnRecord;
}

bool ModuleVersionInfo::ReadModuleVersion(const std::string& moduleName)
{
    // The old record goes first, so after an early return below GetVersionString gives empty
    // strings, not those of an earlier read.
    codePage = 1252;
    fixed = FixedFileInfo{};
    m_block.reset();
    // Only the running program is a loaded module here; its name is compared
    // without regard to case, as module names are.
    const std::string program = g_programName();
    if (program.empty())
        return false;
    if (!moduleName.empty() && ::strcasecmp(moduleName.c_str(), program.c_str()) != 0)
        return false;
    const VersionBlock* record = g_recordOf(program);
    if (record == nullptr)
        return false;
    m_block = std::make_unique<VersionBlock>(*record);
    fixed = m_block->fixed;
    if (!m_block->translations.empty()) {
        language = m_block->translations.front().first;
        codePage = m_block->translations.front().second;
    }
    return fixed.signature == kFixedFileInfoSignature;
}

std::string ModuleVersionInfo::GetVersionString(const std::string& key) const
{
    if (!m_block)
        return std::string();
    char sub[64];
    // The key holds both numbers as four hex digits each: language 0x040c with code page 1252
    // (0x04e4) gives "\StringFileInfo\040c04e4\".
    std::snprintf(sub, sizeof(sub), "\\StringFileInfo\\%04x%04x\\", language, codePage);
    auto it = m_block->values.find(sub + key);
    return it == m_block->values.end() ? std::string() : it->second;
}

std::string AboutBoxText(const std::string& moduleName)
{
    ModuleVersionInfo info;
    if (!info.ReadModuleVersion(moduleName))
        return std::string();
    std::string text = "\n  Version: ";
    // Each word packs two numbers, high half first: fileVersionMS 0x00050002 prints as "5.2".
    text += FormatText("%d.%d.%d.%d", static_cast<int>(info.fixed.fileVersionMS >> 16),
                       static_cast<int>(info.fixed.fileVersionMS & 0xFFFF),
                       static_cast<int>(info.fixed.fileVersionLS >> 16),
                       static_cast<int>(info.fixed.fileVersionLS & 0xFFFF));
    text += "\n\n";
    for (const char* key : {"FileDescription", "LegalCopyright", "ProductName"})
        text += FormatText("  %s:\t%s\n\n", key, info.GetVersionString(key).c_str());
    return text;
}

}  // namespace velmar
