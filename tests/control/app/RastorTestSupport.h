/*
 * Gives a test its own directory tree under the system temp folder, with the environment pointed
 * at it before the Profile is constructed. TearDown releases the profile before deleting that
 * tree. WriteFile and ReadFile take paths relative to DataDir, which SetUp has already created.
 */
#pragma once
// A private profile and data folder per test, and the program's strings registered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "control/app/RastorStrings.h"
#include "platform/profile/Profile.h"

namespace rastor::testing {

class RastorFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id, suite and test name keep parallel runs apart: pid 412 running
        // Readiness.HomingPaths gets rastor-412-Readiness-HomingPaths.
        root_ = std::filesystem::temp_directory_path() /
                ("rastor-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" +
                 info->name());
        // A tree left by an earlier process that had the same id would otherwise leak into this
        // test.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "profile");
        std::filesystem::create_directories(root_ / "data" / "zephan" / "Rastor");
        ::setenv("ZEPHAN_PROFILE_DIR", (root_ / "profile").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        // A failure here returns from SetUp with profile_ still null; TearDown still runs, and its
        // reset accepts that.
        ASSERT_TRUE(RegisterRastorStrings());
        profile_ = std::make_unique<platform::Profile>("Rastor");
    }
    void TearDown() override
    {
        profile_.reset();
        std::filesystem::remove_all(root_);
    }
    std::string DataDir() const { return (root_ / "data" / "zephan" / "Rastor").string(); }
    void WriteFile(const std::string& relative, const std::string& text) const
    {
        const auto path = std::filesystem::path(DataDir()) / relative;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the text is written out
        // before the caller goes on.
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string ReadFile(const std::string& relative) const
    {
        // A file that does not exist reads as an empty string.
        std::ifstream in(std::filesystem::path(DataDir()) / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path root_;
    std::unique_ptr<platform::Profile> profile_;
};

}  // namespace rastor::testing
