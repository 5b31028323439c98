/*
 * A test fixture that derives one folder from the process id and running test's names; its helpers
 * resolve file names against that folder, so they need SetUp to have run.
 */
#pragma once
// A fresh folder per test, removed afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace control::testing {

class TestFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("cfiles_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
        // Clears leftovers under the same name, because create_directories accepts an existing
        // folder and keeps its contents.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    void Write(const std::string& name, const std::string& bytes) const {
        // The temporary stream closes when this statement ends, so the bytes are readable once
        // Write returns.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    // A missing file also reads as an empty string; Exists tells the two apart.
    std::string Read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

    std::filesystem::path dir_;
};

}  // namespace control::testing
