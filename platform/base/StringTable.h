#pragma once
// String tables: UTF-8 texts looked up by numeric id, as the programs' resources hold them.
//
// Resource text format, UTF-8, one entry a line:
//     <id><TAB><text>
// The id is a decimal number. In the text, "\n", "\t", "\r" and "\\" stand for a line feed, a
// tab, a carriage return and a backslash; any other backslash sequence is an error. Empty
// lines and lines whose first character is '#' are ignored; a CR before the line end is
// dropped. An id given twice is an error.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace platform {

class StringTable {
public:
    // Adds the entries of a resource text. On an error nothing is added, false is returned
    // and *errorLine (when given) receives the 1-based line number.
    bool LoadFromText(std::string_view text, int* errorLine = nullptr);
    // Same, from a file; false (error line 0) when it cannot be read.
    bool LoadFromFile(const std::string& path, int* errorLine = nullptr);

    void Set(uint32_t id, std::string text) { texts_[id] = std::move(text); }
    bool Has(uint32_t id) const { return texts_.count(id) != 0; }
    // The text of `id`, empty when absent.
    std::string Get(uint32_t id) const;
    size_t Size() const { return texts_.size(); }
    const std::map<uint32_t, std::string>& Entries() const { return texts_; }

private:
    std::map<uint32_t, std::string> texts_;
};

// The program's string registry. Subsystems register their tables at start-up; an id
// registered again takes the newer text. Safe to use from any thread.
void RegisterStringTable(const StringTable& table);
// Loads a resource file into the registry; false (nothing registered) when it cannot be
// read or parsed.
bool RegisterStringFile(const std::string& path, int* errorLine = nullptr);
// The registered text of `id`, unformatted; empty when no table holds it.
std::string LoadString(uint32_t id);
bool HasString(uint32_t id);
// Forgets every registered text (tests).
void ClearStringTables();

}  // namespace platform
