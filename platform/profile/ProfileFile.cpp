/*
 * Converts between the text of a settings file and an in-memory Document, and looks up and edits
 * that Document. ParseDocument cuts the text into lines and hands value lines to ParseValue, which
 * walks them with a Line cursor; FormatDocument goes the other way, quoting through AppendQuoted,
 * whose escapes Line::Quoted undoes. Parser, lookups and edits share NormalizePath for paths and
 * Key for names, so a lookup finds what a parse stored whatever the case or extra backslashes.
 * Nothing here opens files or takes locks.
 */
#include "platform/profile/ProfileFile.h"

#include "platform/base/Text.h"

#include <algorithm>
#include <cstdio>

namespace platform::profile {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendQuoted(std::string& out, std::string_view s) {
    out += '"';
    size_t pos = 0;
    while (pos < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[pos]);
        if (b >= 0x80) {
            size_t start = pos;
            // DecodeUtf8 moves pos past what it examined, and the loop relies on that to advance.
            // A well-formed sequence is copied unchanged; otherwise the bytes it stepped over are
            // escaped one by one below.
            if (DecodeUtf8(s, pos) >= 0) {
                out.append(s.substr(start, pos - start));
                continue;
            }
            for (size_t i = start; i < pos; ++i) {
                unsigned char x = static_cast<unsigned char>(s[i]);
                out += "\\x";
                out += kHex[x >> 4];
                out += kHex[x & 15];
            }
            continue;
        }
        ++pos;
        switch (b) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // The remaining control bytes and DEL become two-digit escapes, so byte 0x07 is
                // written as \x07. A raw line feed would split the value over two lines, as the
                // parser cuts lines before it looks at quotes.
                if (b < 0x20 || b == 0x7F) {
                    out += "\\x";
                    out += kHex[b >> 4];
                    out += kHex[b & 15];
                } else {
                    out += char(b);
                }
        }
    }
    out += '"';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A cursor over one line.
struct Line {
    // Invariant: pos stays at or below s.size(). Eat depends on it, because substr throws when its
    // start lies past the end.
    std::string_view s;
    size_t pos = 0;

    bool AtEnd() const { return pos >= s.size(); }
    void SkipBlanks() {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    }
    // Consumes word only on an exact, case-sensitive match; on a mismatch the cursor stays put, so
    // ParseValue can try one type prefix after another.
    bool Eat(std::string_view word) {
        if (s.substr(pos, word.size()) != word) return false;
        pos += word.size();
        return true;
    }
    // Reads a quoted string and leaves the cursor after the closing quote. On failure, out may
    // hold a partial text and the cursor may have moved, so the caller has to give up the line.
    bool Quoted(std::string& out) {
        out.clear();
        if (!Eat("\"")) return false;
        while (pos < s.size()) {
            char c = s[pos++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos >= s.size()) return false;
            char e = s[pos++];
            switch (e) {
                case '\\': out += '\\'; break;
                case '"': out += '"'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'x': {
                    // Exactly two hex digits are required, so in \x41B the escape yields 'A' and
                    // the B is ordinary text.
                    if (pos + 2 > s.size()) return false;
                    int hi = HexDigit(s[pos]), lo = HexDigit(s[pos + 1]);
                    if (hi < 0 || lo < 0) return false;
                    out += char(hi * 16 + lo);
                    pos += 2;
                    break;
                }
                default: return false;
            }
        }
        return false;  // no closing quote
    }
};

// Parses name, equals sign, type prefix and data. On false, v may be half filled; ParseDocument
// then drops the whole document.
bool ParseValue(Line& line, Value& v) {
    if (!line.Quoted(v.name)) return false;
    line.SkipBlanks();
    if (!line.Eat("=")) return false;
    line.SkipBlanks();
    if (line.Eat("sz:")) {
        v.kind = Kind::Text;
        if (!line.Quoted(v.text)) return false;
    } else if (line.Eat("dword:")) {
        v.kind = Kind::Number;
        uint32_t n = 0;
        int digits = 0;
        while (!line.AtEnd() && HexDigit(line.s[line.pos]) >= 0) {
            // Eight digits fill 32 bits, so a ninth is refused before it could push the top digit
            // out of n. Shorter forms are accepted: both dword:a and dword:0000000a give 10.
            if (++digits > 8) return false;
            n = n * 16 + uint32_t(HexDigit(line.s[line.pos++]));
        }
        if (digits == 0) return false;
        v.number = n;
    } else if (line.Eat("hex:")) {
        v.kind = Kind::Binary;
        line.SkipBlanks();
        bool first = true;
        // An empty list is a valid, zero-length binary value. After a comma a byte must follow, so
        // "2c,00" gives two bytes while "2c," fails at the length test.
        while (!line.AtEnd()) {
            if (!first) {
                // Anything but a comma ends the list here; the end-of-line check at the bottom
                // then rejects the leftover text.
                if (!line.Eat(",")) break;
                line.SkipBlanks();
            }
            if (line.pos + 2 > line.s.size()) return false;
            int hi = HexDigit(line.s[line.pos]), lo = HexDigit(line.s[line.pos + 1]);
            if (hi < 0 || lo < 0) return false;
            v.bytes.push_back(uint8_t(hi * 16 + lo));
            line.pos += 2;
            line.SkipBlanks();
            first = false;
        }
    } else {
        return false;
    }
    line.SkipBlanks();
    return line.AtEnd();
}

}  // namespace

bool Document::NormalizePath(std::string_view path, std::string& out) {
    out.clear();
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('\\', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty()) continue;
        // Section paths are written without quotes or escapes, so a line feed in one would break
        // the header line when the file is read back.
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
        if (!out.empty()) out += '\\';
        out += part;
    }
    return true;
}

std::string Document::Key(std::string_view name) { return FoldCase(name); }

const Value* Document::Find(std::string_view section, std::string_view name) const {
    std::string path;
    if (!NormalizePath(section, path)) return nullptr;
    auto s = sections.find(Key(path));
    if (s == sections.end()) return nullptr;
    auto v = s->second.values.find(Key(name));
    return v == s->second.values.end() ? nullptr : &v->second;
}

void Document::Set(std::string_view section, Value value) {
    std::string path;
    // An invalid path changes nothing and is not reported, so a caller that needs to know must
    // check with NormalizePath first.
    if (!NormalizePath(section, path)) return;
    auto [s, newSection] = sections.try_emplace(Key(path));
    if (newSection) s->second.path = path;
    auto [v, newValue] = s->second.values.try_emplace(Key(value.name));
    // The first written spelling wins over the one passed in. It has to be copied before the move
    // below overwrites the stored value, kind and data included.
    if (!newValue) value.name = v->second.name;
    v->second = std::move(value);
}

bool Document::Erase(std::string_view section, std::string_view name) {
    std::string path;
    if (!NormalizePath(section, path)) return false;
    auto s = sections.find(Key(path));
    // Only the value goes. A section left empty stays in the map, is still written by
    // FormatDocument and still counts in SubKeys.
    return s != sections.end() && s->second.values.erase(Key(name)) != 0;
}

std::vector<std::string> Document::SubKeys(std::string_view section) const {
    std::string path;
    if (!NormalizePath(section, path)) return {};
    // The trailing backslash keeps "Export" from matching "Exports". For the program key the
    // prefix is empty and matches every section.
    const std::string prefix = path.empty() ? std::string() : Key(path) + '\\';
    const size_t depth = path.empty() ? 0 : size_t(std::count(path.begin(), path.end(), '\\')) + 1;
    // Folded child name -> its first written form. Keys in between exist implicitly, as in
    // the registry: "Export\DXF\Options" makes "Export\DXF" a sub-key of "Export".
    std::map<std::string, std::string> children;
    for (const auto& [key, s] : sections) {
        // The size test skips the section itself, which is not its own child.
        if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0) continue;
        size_t at = 0;
        // Skips depth components in the written path rather than prefix.size() bytes, so nothing
        // depends on folding keeping the length. For section "Export" and path
        // "Export\DXF\Options", depth is 1, at becomes 7, stop is 10 and the child is "DXF".
        for (size_t i = 0; i < depth; ++i) at = s.path.find('\\', at) + 1;
        size_t stop = s.path.find('\\', at);
        std::string child = s.path.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
        children.try_emplace(Key(child), child);
    }
    std::vector<std::string> out;
    for (auto& [k, name] : children) out.push_back(name);
    return out;
}

std::vector<std::string> Document::ValueNames(std::string_view section) const {
    std::string path;
    if (!NormalizePath(section, path)) return {};
    auto s = sections.find(Key(path));
    std::vector<std::string> out;
    if (s != sections.end())
        for (const auto& [k, v] : s->second.values) out.push_back(v.name);
    return out;
}

bool ParseDocument(std::string_view text, Document& doc, int* errorLine) {
    doc = Document();
    // Points into doc.sections; std::map nodes do not move, so it stays valid while later sections
    // are inserted.
    Section* current = nullptr;
    int lineNo = 0;
    size_t pos = 0;
    // Drops what was parsed so far, so a damaged file yields an empty document rather than a part
    // of one. lineNo is already the 1-based number of the current line.
    auto fail = [&]() {
        doc = Document();
        if (errorLine) *errorLine = lineNo;
        return false;
    };
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        Line line{text.substr(pos, end - pos)};
        pos = end + 1;
        ++lineNo;
        while (!line.s.empty() && (line.s.back() == '\r' || line.s.back() == ' ' || line.s.back() == '\t'))
            line.s.remove_suffix(1);
        line.SkipBlanks();
        // Comment marks count only at the start of a line; after a value they are leftover text
        // and fail the parse.
        if (line.AtEnd() || line.s[line.pos] == ';' || line.s[line.pos] == '#') continue;
        if (line.s[line.pos] == '[') {
            if (line.s.back() != ']') return fail();
            std::string path;
            if (!Document::NormalizePath(line.s.substr(line.pos + 1, line.s.size() - line.pos - 2), path))
                return fail();
            // A repeated header, also in another case, reopens the existing section and adds to
            // it.
            auto [s, added] = doc.sections.try_emplace(Document::Key(path));
            if (added) s->second.path = path;
            current = &s->second;
            continue;
        }
        if (!current) return fail();
        Value v;
        if (!ParseValue(line, v)) return fail();
        std::string key = Document::Key(v.name);
        auto [it, added] = current->values.try_emplace(key);
        // For a duplicate name the later data wins, while the first spelling is kept, as in Set.
        if (!added) v.name = it->second.name;
        it->second = std::move(v);
    }
    if (errorLine) *errorLine = 0;
    return true;
}

// Writes sections and values in map order, so equal documents give the same text under the same
// header. Comments are not part of a Document; only the lines of header appear, each behind "; ".
std::string FormatDocument(const Document& doc, std::string_view header) {
    std::string out;
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find('\n', pos);
        if (end == std::string_view::npos) end = header.size();
        out += "; ";
        out += header.substr(pos, end - pos);
        out += "\r\n";
        pos = end + 1;
    }
    for (const auto& [key, s] : doc.sections) {
        if (!out.empty()) out += "\r\n";
        out += '[';
        out += s.path;
        out += "]\r\n";
        for (const auto& [vkey, v] : s.values) {
            AppendQuoted(out, v.name);
            out += '=';
            switch (v.kind) {
                case Kind::Text:
                    out += "sz:";
                    AppendQuoted(out, v.text);
                    break;
                case Kind::Number: {
                    char buf[16];
                    // Fixed width: 10 becomes dword:0000000a. The 14 characters and the terminator
                    // fit in buf.
                    std::snprintf(buf, sizeof buf, "dword:%08x", unsigned(v.number));
                    out += buf;
                    break;
                }
                case Kind::Binary:
                    out += "hex:";
                    for (size_t i = 0; i < v.bytes.size(); ++i) {
                        if (i) out += ',';
                        out += kHex[v.bytes[i] >> 4];
                        out += kHex[v.bytes[i] & 15];
                    }
                    break;
            }
            out += "\r\n";
        }
    }
    return out;
}

}  // namespace platform::profile
