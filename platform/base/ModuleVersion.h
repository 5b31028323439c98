#pragma once
// A module's version record and its reader. Each program registers the record generated for
// its build (SetProgramVersion); the reader answers for a module name only when that name is
// the running program's file name (compared without regard to case, a ".exe" ending left
// out), so a program started under another name shows no version.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The fixed part of a version record (13 32-bit words).
struct FixedFileInfo {
    std::uint32_t signature = 0;
    std::uint32_t structVersion = 0;
    std::uint32_t fileVersionMS = 0;
    std::uint32_t fileVersionLS = 0;
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
    std::uint32_t flagsMask = 0;
    std::uint32_t flags = 0;
    std::uint32_t os = 0;
    std::uint32_t type = 0;
    std::uint32_t subtype = 0;
    std::uint32_t dateMS = 0;
    std::uint32_t dateLS = 0;
};
inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// A whole version record: fixed information, translations (language, code page) and string
// values under "\StringFileInfo\<llllcccc>\<key>".
struct VersionBlock {
    FixedFileInfo fixed;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
    std::map<std::string, std::string> values;
};

// The record of a build: version numbers and the three descriptive values, in French
// (language 0x040c, code page 1252).
VersionBlock MakeVersionBlock(unsigned major, unsigned minor, unsigned patch, unsigned build,
                              const std::string& fileDescription, const std::string& copyright,
                              const std::string& productName, const std::string& originalFilename);

// The running program's record (copied); none until it is set.
void SetProgramVersion(const VersionBlock& block);
// The file name of the running program.
std::string RunningProgramName();
// Which record a module name finds (tests): null arguments put the defaults back.
void SetModuleVersionResolver(std::string (*programName)(),
                              const VersionBlock* (*recordOf)(const std::string&));

class ModuleVersionInfo {
public:
    FixedFileInfo fixed{};
    std::uint16_t language = 0;
    std::uint16_t codePage = 1252;

    // The module's record; an empty name is the running program.
    bool ReadModuleVersion(const std::string& moduleName = std::string());
    // The key's value for the translation read, or empty.
    std::string GetVersionString(const std::string& key) const;

private:
    std::unique_ptr<VersionBlock> block_;
};

// The About box's text of a module's record: "\n  Version: a.b.c.d\n\n" then
// "  <key>:\t<value>\n\n" for FileDescription, LegalCopyright and ProductName; empty when the
// record cannot be read.
std::string AboutBoxText(const std::string& moduleName);
// What an About box shows of that text: "Version a.b.c.d" then each value that is not empty,
// one a line, without the record's key names. Any other text is returned as it is.
std::string AboutBoxDisplayText(const std::string& aboutBoxText);

}  // namespace platform
