#pragma once
// The text form of a profile file, kept apart from the file handling so that it can be
// tested and fuzzed on its own.
//
//     ; comment
//     [Preferences\Couleur]
//     "Fond"=sz:"texte"
//     "Taille"=dword:0000000a
//     "Fenetre"=hex:2c,00,ff
//
// Sections are key paths below the program key ("" is the program key itself, written []).
// Names and texts are quoted; inside the quotes \\ \" \n \r \t and \xHH stand for a
// backslash, a quote, a line feed, a carriage return, a tab and any byte. Bytes that are not
// printable (controls, DEL, bytes outside well-formed UTF-8) are always written as \xHH, so
// a text keeps every byte. Lines end with CR LF when written; LF alone is read too.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform::profile {

enum class Kind { Text, Number, Binary };

struct Value {
    std::string name;  // as first written
    Kind kind = Kind::Text;
    std::string text;
    uint32_t number = 0;
    std::vector<uint8_t> bytes;

    bool operator==(const Value&) const = default;
};

struct Section {
    std::string path;                     // as first written, components joined by '\'
    std::map<std::string, Value> values;  // keyed by the folded name

    bool operator==(const Section&) const = default;
};

// The whole store; sections keyed by their folded path, so iteration is sorted without
// regard to case.
struct Document {
    std::map<std::string, Section> sections;

    bool operator==(const Document&) const = default;

    // Canonical form of a section path: empty components (leading, trailing or doubled
    // backslashes) dropped. Returns false for a path the file cannot hold (control bytes).
    static bool NormalizePath(std::string_view path, std::string& out);
    static std::string Key(std::string_view name);

    const Value* Find(std::string_view section, std::string_view name) const;
    // Creates the section when needed; keeps the case of an existing section and value name.
    void Set(std::string_view section, Value value);
    bool Erase(std::string_view section, std::string_view name);
    std::vector<std::string> SubKeys(std::string_view section) const;
    std::vector<std::string> ValueNames(std::string_view section) const;
};

// Parses a whole file. On damage returns false with the 1-based line number in *errorLine;
// `doc` is then empty.
bool ParseDocument(std::string_view text, Document& doc, int* errorLine = nullptr);
std::string FormatDocument(const Document& doc, std::string_view header);

}  // namespace platform::profile
