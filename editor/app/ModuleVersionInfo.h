#pragma once
// A module's version record and its reader. The record of the running
// program is generated at build time (ModuleVersion.cpp.in); the reader
// answers for a module name only when that name is the running program's
// file name, so a program started under another name shows no version.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmar {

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

// A whole version record: fixed information, translations (language, code
// page) and string values under "\StringFileInfo\<llllcccc>\<key>".
struct VersionBlock {
    FixedFileInfo fixed;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
    std::map<std::string, std::string> values;
};

// The record generated for this build (its file name without extension,
// version, description, copyright, product).
const VersionBlock& BuildVersionBlock();
// The file name of the running program ("Velmar3d"); the About box reads
// the module of that name.
std::string RunningProgramName();

// Sets which record a module name finds (tests); the running program's
// record is found under its own name by default.
void SetModuleVersionResolver(
    std::string (*programName)(), const VersionBlock* (*recordOf)(const std::string&));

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
    std::unique_ptr<VersionBlock> m_block;
};

// The About box's text from a record read, or the empty string when the
// read failed (the dialog then keeps its resource text).
std::string AboutBoxText(const std::string& moduleName);

}  // namespace velmar
