/*
 * Parses string tables, one decimal id, a tab and an escaped text per line, and serves a
 * process-wide registry of them by id. Loading is all or nothing: entries gather in a separate map
 * and join the table once every line has passed. RegisterStringFile loads a local table and hands
 * it to RegisterStringTable, and the functions that use the registry do so under its mutex.
 */
#include "platform/base/StringTable.h"

#include "platform/base/Archive.h"

#include <mutex>
#include <vector>

namespace platform {
namespace {

bool ParseLine(std::string_view line, uint32_t& id, std::string& text) {
    size_t tab = line.find('\t');
    // Ten digits are enough for 4294967295 and keep the sum far below the 64-bit limit; larger
    // ten-digit values are refused after the loop.
    if (tab == 0 || tab == std::string_view::npos || tab > 10) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < tab; ++i) {
        char c = line[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + uint64_t(c - '0');
    }
    if (value > UINT32_MAX) return false;
    id = uint32_t(value);
    text.clear();
    for (size_t i = tab + 1; i < line.size(); ++i) {
        char c = line[i];
        if (c != '\\') {
            text += c;
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the line has nothing
        // to escape.
        if (++i == line.size()) return false;
        switch (line[i]) {
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case 'r': text += '\r'; break;
            case '\\': text += '\\'; break;
            default: return false;
        }
    }
    return true;
}

std::mutex& RegistryMutex() {
    // Built on first use, so a call from another file's static initialiser also finds it ready.
    static std::mutex m;
    return m;
}
StringTable& Registry() {
    static StringTable t;
    return t;
}

}  // namespace

bool StringTable::LoadFromText(std::string_view text, int* errorLine) {
    std::map<uint32_t, std::string> added;
    int lineNo = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Blank and comment lines count too, so a reported number matches the line in the file.
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        uint32_t id;
        std::string value;
        // An id may appear once only, both within this text and against what the table already
        // holds.
        if (!ParseLine(line, id, value) || added.count(id) || texts_.count(id)) {
            if (errorLine) *errorLine = lineNo;
            return false;
        }
        added.emplace(id, std::move(value));
    }
    // Moves the entries over. No id can clash after the checks above, so none stays behind.
    texts_.merge(added);
    if (errorLine) *errorLine = 0;
    return true;
}

bool StringTable::LoadFromFile(const std::string& path, int* errorLine) {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, bytes)) {
        // Zero means that no line is at fault; success reports it too, so only the return value
        // tells them apart.
        if (errorLine) *errorLine = 0;
        return false;
    }
    return LoadFromText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        errorLine);
}

std::string StringTable::Get(uint32_t id) const {
    auto it = texts_.find(id);
    return it == texts_.end() ? std::string() : it->second;
}

void RegisterStringTable(const StringTable& table) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    for (const auto& [id, text] : table.Entries()) Registry().Set(id, text);
}

bool RegisterStringFile(const std::string& path, int* errorLine) {
    StringTable table;
    // The file is read and parsed before the registry is locked, so lookups do not wait for it.
    if (!table.LoadFromFile(path, errorLine)) return false;
    RegisterStringTable(table);
    return true;
}

std::string LoadString(uint32_t id) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    // The text is copied out under the lock, so it outlives a later ClearStringTables.
    return Registry().Get(id);
}

bool HasString(uint32_t id) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    return Registry().Has(id);
}

void ClearStringTables() {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry() = StringTable();
}

}  // namespace platform
