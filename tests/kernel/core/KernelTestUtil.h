/*
 * Gives each test a folder that disappears with its TempDir object, and reads and writes files
 * byte for byte so that line endings can be compared exactly.
 */
#pragma once
// Small helpers of the kernel tests: a private temporary folder and whole-file I/O.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kernel::testing {

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer. If it
        // fails, path_ stays empty and the destructor deletes nothing.
        std::string templ = (std::filesystem::temp_directory_path() / "kfilesXXXXXX").string();
        char* made = mkdtemp(templ.data());
        path_ = made ? made : "";
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing, as a destructor must
        // not throw.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// "\n" -> "\r\n", to compare with files the kernel writes.
inline std::string CrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace kernel::testing
