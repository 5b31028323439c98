// The Qt application and private folders every test of this binary shares.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/ui/App.h"
#include "platform/ui/Testing.h"

namespace {

class UiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Settings and the single-instance socket go to folders of this run only.
        const char* tmp = std::getenv("TMPDIR");
        const std::string base = tmp && *tmp ? tmp : "/tmp";
        profile_ = base + "/zui-p-XXXXXX";
        runtime_ = base + "/zui-r-XXXXXX";
        ASSERT_NE(::mkdtemp(profile_.data()), nullptr);
        ASSERT_NE(::mkdtemp(runtime_.data()), nullptr);   // mkdtemp makes it 0700
        ::setenv("ZEPHAN_PROFILE_DIR", profile_.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        ui::testing::EnsureApplication();
        ui::RegisterFrameworkStrings();
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + profile_ + "' '" + runtime_ + "'";
        [[maybe_unused]] int rc = std::system(cmd.c_str());
    }

private:
    std::string profile_, runtime_;
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

}  // namespace
