#pragma once
// The windows of a program that have a number field with a range, read from their declarations
// in the sources (the form each window declares), so that a table over "every such window"
// fails when a window is added or given a range and the table has no row for it.
//
// A window counts when its Declare() gives a field a range (`.Range(`) or a use that refuses
// some stored values (`.KeptOnlyIf(`), itself or through a helper given its form, or when one
// of its own functions sets a range once the window is open (`SetRange(`). Windows are named by their
// class name.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace ui::testing::declared {

// The source tree the test was built from (the test data folder lies in it).
inline std::filesystem::path SourceRoot() {
    return std::filesystem::path(ZEPHAN_TEST_DATA_DIR).parent_path().parent_path();
}

// The body of the braces opening at or after `from`; empty when they do not close.
inline std::string BracedBody(const std::string& text, std::size_t from) {
    const std::size_t open = text.find('{', from);
    if (open == std::string::npos) return {};
    int depth = 0;
    for (std::size_t at = open; at < text.size(); ++at) {
        if (text[at] == '{') ++depth;
        else if (text[at] == '}' && --depth == 0) return text.substr(open, at - open + 1);
    }
    return {};
}

// The class whose definition encloses `at` in a header: the last "class X" or "struct X"
// opening a definition before it.
inline std::string EnclosingClass(const std::string& text, std::size_t at) {
    static const std::regex opening(R"((?:class|struct)\s+(\w+)(?:\s+final)?\s*:\s*public\s+[\w:]+)");
    std::string name;
    for (auto it = std::sregex_iterator(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), opening);
         it != std::sregex_iterator(); ++it)
        name = (*it)[1];
    return name;
}

// Class names of the windows with ranged number fields declared under the given folders of the
// source tree (e.g. {"editor"} or {"control"}).
inline std::set<std::string> WindowsWithRangedNumbers(const std::vector<std::string>& folders) {
    static const std::regex outOfClass(R"(\b(\w+)::Declare\s*\(\s*(?:ui::)?Form\s*&\s*\w*\s*\))");
    static const std::regex inClass(R"(\bvoid\s+Declare\s*\(\s*(?:ui::)?Form\s*&\s*\w*\s*\)\s*override)");
    static const std::regex member(R"(\b(\w+)::(\w+)\s*\([^;{]*\)\s*(?:const\s*)?(?:override\s*)?\{)");
    // A function of the program's own that declares fields in a form it is given.
    static const std::regex helper(R"(\b(\w+)\s*\(\s*(?:ui::)?Form\s*&\s*\w+\s*,[^;{]*\)\s*\{)");
    static const std::regex setRange(R"(\bSetRange\s*\()");
    std::vector<std::string> texts;
    for (const std::string& folder : folders)
        for (const auto& entry : std::filesystem::recursive_directory_iterator(SourceRoot() / folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            texts.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
    // The helpers that give a field a range.
    std::set<std::string> helpers;
    for (const std::string& text : texts)
        for (auto it = std::sregex_iterator(text.begin(), text.end(), helper); it != std::sregex_iterator(); ++it)
            if (const std::string body = BracedBody(text, static_cast<std::size_t>(it->position() + it->length() - 1));
                body.find(".Range(") != std::string::npos || body.find(".KeptOnlyIf(") != std::string::npos)
                helpers.insert((*it)[1]);
    const auto ranged = [&helpers](const std::string& body) {
        if (body.find(".Range(") != std::string::npos || body.find(".KeptOnlyIf(") != std::string::npos) return true;
        for (const std::string& name : helpers)
            if (std::regex_search(body, std::regex("\\b" + name + "\\s*\\(\\s*form\\b"))) return true;
        return false;
    };
    std::set<std::string> out, windows, openRanged;
    for (const std::string& text : texts) {
        for (auto it = std::sregex_iterator(text.begin(), text.end(), outOfClass); it != std::sregex_iterator(); ++it) {
            windows.insert((*it)[1]);
            if (ranged(BracedBody(text, static_cast<std::size_t>(it->position() + it->length())))) out.insert((*it)[1]);
        }
        for (auto it = std::sregex_iterator(text.begin(), text.end(), inClass); it != std::sregex_iterator(); ++it) {
            const auto at = static_cast<std::size_t>(it->position());
            const std::string name = EnclosingClass(text, at);
            windows.insert(name);
            if (ranged(BracedBody(text, at + static_cast<std::size_t>(it->length())))) out.insert(name);
        }
        // A range set once the window is open, by one of the window's own functions.
        for (auto it = std::sregex_iterator(text.begin(), text.end(), member); it != std::sregex_iterator(); ++it)
            if (std::regex_search(BracedBody(text, static_cast<std::size_t>(it->position() + it->length() - 1)), setRange))
                openRanged.insert((*it)[1]);
    }
    for (const std::string& name : openRanged)
        if (windows.count(name)) out.insert(name);
    out.erase(std::string());
    return out;
}

}  // namespace ui::testing::declared
