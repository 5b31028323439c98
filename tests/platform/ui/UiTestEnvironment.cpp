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
        char profile[] = "/tmp/zephan-ui-profile-XXXXXX";
        char runtime[] = "/tmp/zephan-ui-runtime-XXXXXX";
        ASSERT_NE(::mkdtemp(profile), nullptr);
        ASSERT_NE(::mkdtemp(runtime), nullptr);   // mkdtemp makes it 0700
        profile_ = profile;
        runtime_ = runtime;
        ::setenv("ZEPHAN_PROFILE_DIR", profile, 1);
        ::setenv("XDG_RUNTIME_DIR", runtime, 1);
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
