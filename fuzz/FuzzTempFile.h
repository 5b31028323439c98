#pragma once
// Private temporary files and folders of fuzz targets, created once per process in $TMPDIR
// (else /tmp) and removed at exit: a file for readers that take a path, rewritten with each
// input; a folder for the settings, data or files a target's code writes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fuzzsupport {

class TempFile {
public:
    explicit TempFile(const char* name, const char* suffix = "") {
        const char* dir = std::getenv("TMPDIR");
        std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_" + name + "XXXXXX" + suffix;
        const int fd = mkstemps(templ.data(), int(std::string(suffix).size()));
        if (fd >= 0) close(fd);
        path_ = fd >= 0 ? templ : std::string();
    }
    ~TempFile() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& Path() const { return path_; }
    bool Write(const uint8_t* data, size_t size) const {
        if (path_.empty()) return false;
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (!f) return false;
        const bool ok = std::fwrite(data, 1, size, f) == size;
        return std::fclose(f) == 0 && ok;
    }

private:
    std::string path_;
};

class TempFolder {
public:
    // Made as fuzz_<name>XXXXXX; Path() is empty when it could not be made.
    explicit TempFolder(const char* name) {
        const char* dir = std::getenv("TMPDIR");
        std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_" + name + "XXXXXX";
        if (mkdtemp(templ.data()) != nullptr) path_ = templ;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    bool Made() const { return !path_.empty(); }

    // The programs' settings are kept here (the profile folder).
    void UseForSettings() const { setenv("ZEPHAN_PROFILE_DIR", path_.c_str(), 1); }
    // The programs' user data folder is here (XDG data home).
    void UseForData() const { setenv("XDG_DATA_HOME", path_.c_str(), 1); }

private:
    std::string path_;
};

}  // namespace fuzzsupport
