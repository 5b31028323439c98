#pragma once
// A fresh user of the test's own: empty home, data and settings folders below
// a temporary folder named after the process, removed at the end. The
// program's root folder is the source tree's shipped one.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace storetest {

namespace fs = std::filesystem;

// The root folder whose CFAO holds the stores the suite installs.
inline std::string ShippedRoot()
{
    return (fs::path(ZEPHAN_TEST_DATA_DIR) / "../../resources/Velmar3d").lexically_normal().string();
}

inline std::string ShippedStore(const char* name)
{
    return (fs::path(ShippedRoot()) / "CFAO" / name).string();
}

class FreshUser {
public:
    FreshUser()
    {
        m_dir = fs::temp_directory_path() / ("zephan-stores-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        for (const char* sub : {"home", "data", "profile"})
            fs::create_directories(m_dir / sub);
        ::setenv("HOME", (m_dir / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        ::setenv("ZEPHAN_PROFILE_DIR", (m_dir / "profile").c_str(), 1);
    }
    ~FreshUser()
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    FreshUser(const FreshUser&) = delete;
    FreshUser& operator=(const FreshUser&) = delete;

    const fs::path& Path() const { return m_dir; }
    // Where the user's copies are seeded.
    fs::path StoreFolder() const { return m_dir / "data" / "zephan" / "Velmar3d"; }

private:
    fs::path m_dir;
};

inline std::vector<std::uint8_t> Bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace storetest
