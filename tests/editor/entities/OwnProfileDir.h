#pragma once
// Gives the test binary a settings folder of its own, made before any test
// runs and removed at exit, so that the editor's settings of the machine
// running the tests are neither read nor written.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace testent {

class OwnProfileDir {
public:
    OwnProfileDir()
    {
        m_dir = std::filesystem::temp_directory_path() /
                ("zephan-entities-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        ::setenv("ZEPHAN_PROFILE_DIR", m_dir.c_str(), 1);
    }
    ~OwnProfileDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

private:
    std::filesystem::path m_dir;
};

// One per binary (inline: shared by every test file that includes this).
inline OwnProfileDir g_ownProfileDir;

}  // namespace testent
