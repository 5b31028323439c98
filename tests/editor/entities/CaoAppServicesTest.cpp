/*
 * Checks that the application services read and write settings through a profile kept in a
 * directory named by an environment variable, with defaults for absent keys, and that the global
 * accessor returns one shared object.
 */
#include "editor/entities/CaoAppServices.h"
#include "platform/profile/Profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

TEST(CaoAppServices, ProfileOfVelmarWithDefaults)
{
    // The process id keeps test runs in parallel out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("ent-services-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("ZEPHAN_PROFILE_DIR", dir.c_str(), 1);
    {
        // Made after the variable is set and destroyed, by the inner block, before it is unset and
        // the directory removed.
        CaoAppServices services;
        EXPECT_EQ(services.moduleFlag, 0);
        EXPECT_EQ(services.GetProfile().Program(), "Velmar");
        EXPECT_EQ(services.GetProfileString("Preferences\\Avances", "SamplingTolerance", "10.0"),
                  "10.0");
        EXPECT_EQ(services.GetProfileInt("Alpha", "DlgPrepaUsi2", 1), 1);
        // A read writes nothing.
        EXPECT_FALSE(std::filesystem::exists(services.GetProfile().FilePath()));
        ASSERT_TRUE(services.WriteProfileInt("Alpha", "DlgPrepaUsi2", 0));
        ASSERT_TRUE(services.WriteProfileString("Fontes", "Path", "/opt/polices"));
        EXPECT_EQ(services.GetProfileInt("Alpha", "DlgPrepaUsi2", 1), 0);
        EXPECT_EQ(services.GetProfileString("Fontes", "Path"), "/opt/polices");
    }
    ::unsetenv("ZEPHAN_PROFILE_DIR");
    std::filesystem::remove_all(dir);
    // Equal addresses show that both calls return the same instance.
    EXPECT_EQ(&GetCaoAppServices(), &GetCaoAppServices());
}

}  // namespace
