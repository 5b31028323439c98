#pragma once
// A private temporary file for fuzz targets whose reader takes a path: created once per
// process (in $TMPDIR, else /tmp), rewritten with each input, removed at exit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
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

}  // namespace fuzzsupport
