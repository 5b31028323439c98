#pragma once
// The user's settings of one program, in place of the registry key
// HKEY_CURRENT_USER "Software\Ostrevia\Zephan\<program>".
//
// Values live under sections (a section is a key path below the program key, with
// backslashes: "Preferences\Couleur"); a value is text, a 32-bit number or binary bytes.
// The store is one human-readable text file per program in the user's configuration folder
// ($ZEPHAN_PROFILE_DIR when set, else $XDG_CONFIG_HOME/zephan, else ~/.config/zephan).
// Reads never write. Each write re-reads the file under a lock, changes one value and
// replaces the file atomically, so two processes writing different values lose neither.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Profile {
public:
    // program: the application key, for instance "Velmar" or "Rastor".
    explicit Profile(std::string program);

    const std::string& Program() const { return program_; }
    // Path of the backing file.
    std::string FilePath() const;

    // A missing value (or one of another kind) yields the default.
    std::string GetString(const std::string& section, const std::string& entry,
                          const std::string& def = "") const;
    int32_t GetInt(const std::string& section, const std::string& entry, int32_t def = 0) const;
    bool GetBinary(const std::string& section, const std::string& entry,
                   std::vector<uint8_t>& out) const;
    bool HasValue(const std::string& section, const std::string& entry) const;

    // Each returns false when the store could not be written.
    bool WriteString(const std::string& section, const std::string& entry, const std::string& value);
    bool WriteInt(const std::string& section, const std::string& entry, int32_t value);
    bool WriteBinary(const std::string& section, const std::string& entry,
                     const std::vector<uint8_t>& value);
    bool DeleteValue(const std::string& section, const std::string& entry);

    // Names of the direct sub-keys of a section ("" for the program key itself), sorted.
    std::vector<std::string> EnumSubKeys(const std::string& section) const;
    // Names of the values of a section, sorted.
    std::vector<std::string> EnumValues(const std::string& section) const;

private:
    std::string program_;
};

}  // namespace platform
