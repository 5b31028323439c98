#pragma once
// Shared set-up of the text and hatching tests: a private profile folder (so
// no "Fontes" "Path" value leaks in) and the application's root folder on the
// shipped resources, whose CFAO/POLICES holds the vector fonts.
#include "editor/entities/CaoAppServices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace texttest {

inline std::string ShippedRoot()
{
    return std::string(ZEPHAN_TEXT_SOURCE_DIR) + "/resources/Velmar3d";
}

// A temporary folder removed at the end of the scope.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zephan_text_XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

class TextEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("ZEPHAN_PROFILE_DIR", m_profile.Path().c_str(), 1);
        GetCaoAppServices().rootFolder = ShippedRoot();
    }

private:
    TempDir m_profile;
};

// Points the application at another root folder for one test.
class ScopedRoot {
public:
    explicit ScopedRoot(const std::string& root) : m_old(GetCaoAppServices().rootFolder)
    {
        GetCaoAppServices().rootFolder = root;
    }
    ~ScopedRoot() { GetCaoAppServices().rootFolder = m_old; }

private:
    std::string m_old;
};

}  // namespace texttest

namespace texttest {
// Registered once per test binary.
inline ::testing::Environment* const kTextEnvironment =
    ::testing::AddGlobalTestEnvironment(new TextEnvironment);
}  // namespace texttest
