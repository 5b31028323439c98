#pragma once
// The user's settings of one program, in place of the registry key
// HKEY_CURRENT_USER "Software\Ostrevia\Zephan\<program>".
//
// Values live under sections (a section is a key path below the program key, with
// backslashes: "Preferences\Couleur"); a value is text, a 32-bit number or binary bytes.
// The store is one human-readable text file per program in the user's configuration folder
// ($ZEPHAN_PROFILE_DIR when set, else $XDG_CONFIG_HOME/zephan, else ~/.config/zephan),
// named "<program>.ini"; ProfileFile.h describes its format.
// Reads never write. Each write re-reads the file under a lock, changes one value and
// replaces the file atomically, so two processes writing different values lose neither.
//
// Section and value names compare without regard to case, as in the registry, and keep the
// case they were first written with. A damaged file is reported once on stderr and reads as
// empty; the next write keeps a copy of it beside it ("<file>.bad") before replacing it.
// A Profile may be used from several threads; copies share one cache of the parsed file.
#include <cstdint>
#include <functional>
#include <memory>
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
    // False (and `out` emptied) when the value is missing or not binary.
    bool GetBinary(const std::string& section, const std::string& entry,
                   std::vector<uint8_t>& out) const;
    bool HasValue(const std::string& section, const std::string& entry) const;

    // Each returns false when the store could not be written.
    bool WriteString(const std::string& section, const std::string& entry, const std::string& value);
    bool WriteInt(const std::string& section, const std::string& entry, int32_t value);
    bool WriteBinary(const std::string& section, const std::string& entry,
                     const std::vector<uint8_t>& value);
    // Several values written together: the file is replaced once, with all of them or none.
    class Batch {
    public:
        Batch& String(const std::string& section, const std::string& entry, const std::string& value);
        Batch& Int(const std::string& section, const std::string& entry, int32_t value);
        bool Empty() const { return items_.empty(); }

    private:
        friend class Profile;
        struct Item {
            std::string section, entry, text;
            int32_t number = 0;
            bool isText = true;
        };
        std::vector<Item> items_;
    };
    // False, with nothing written, when a section name is invalid or the store could not be
    // written.
    bool Write(const Batch& batch);

    // True when the value is gone afterwards (also when it never existed).
    bool DeleteValue(const std::string& section, const std::string& entry);

    // Names of the direct sub-keys of a section ("" for the program key itself), sorted.
    std::vector<std::string> EnumSubKeys(const std::string& section) const;
    // Names of the values of a section, sorted.
    std::vector<std::string> EnumValues(const std::string& section) const;

    // The folder holding the settings files, from the environment (see above); empty when
    // no home folder is known.
    static std::string Folder();

private:
    struct Cache;
    std::string program_;
    std::shared_ptr<Cache> cache_;
};

}  // namespace platform
