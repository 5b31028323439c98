/*
 * Pins down where a site's text fields come from and how they turn into paths on disk. A new site
 * starts from fixed folder names, a variable set in the environment replaces its field, and a path
 * given at kit start fills the name, the machine folder and the control file. The sites live in
 * one growing table. Names written with backslashes are then resolved below the base folder,
 * matching whatever letter case the disk has. Environment and working folder belong to the
 * process, so the tests put them back.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/control/sim/cl/KitFixture.h"

namespace control::sim::testing {
namespace {

// The order matters: the defaults test pairs entry i with fields[i + 1], because field 0 holds the
// site's name.
const char* const kVariables[] = {"LMR_CONTROL", "LMR_GRAMMAR", "LMR_MACRO",  "LMR_CLFILE",
                                  "LMR_APT",     "LMR_NCTAPE",  "LMR_OUTIL",  "LMR_MACHINE",
                                  "LMR_CONFIG",  "LMR_MODEL",   "LMR_CLTYPE"};

class KitSiteTest : public KitFixture {
protected:
    void SetUp() override {
        KitFixture::SetUp();
        // A variable set in the shell that runs the tests would replace a default and make the
        // comparisons fail.
        for (const char* v : kVariables) ::unsetenv(v);
    }
    void TearDown() override {
        // The overlong-value test leaves its variables set, and a failed ASSERT skips an unsetenv;
        // clearing here keeps them from the next test.
        for (const char* v : kVariables) ::unsetenv(v);
        KitFixture::TearDown();
    }
};

TEST_F(KitSiteTest, FieldsStartFromTheirDefaultsOrTheEnvironment) {
    const char* defaults[] = {"control", "grammar", "macro", "clfile", "apt",  "nctape",
                              "outil",   "machine", "config", "model", ""};
    KitSite* site = SiteNew("atelier");
    ASSERT_NE(site, nullptr);
    EXPECT_STREQ(site->fields[SITE_NAME], "atelier");
    for (int i = 0; i < 11; ++i) EXPECT_STREQ(site->fields[i + 1], defaults[i]) << kVariables[i];
    EXPECT_EQ(SiteToolDir(), "outil\\");
    EXPECT_EQ(SiteMachineDir(), "machine\\");

    // toolDir is the tool field plus a backslash. A variable set to nothing still counts as set,
    // so the first row gives "\" and not "outil\". The third row expects "outil\" again after
    // "D:\lib\outils", which shows that a reload puts back the default once the variable is gone.
    struct Case {
        const char* variable;
        const char* value;
        int field;
        std::string toolDir;
    } cases[] = {
        {"LMR_OUTIL", "", SITE_OUTIL, "\\"},
        {"LMR_OUTIL", "D:\\lib\\outils", SITE_OUTIL, "D:\\lib\\outils\\"},
        {"LMR_CLTYPE", "CATIA", SITE_CLTYPE, "outil\\"},
        {"LMR_CONTROL", "ctl\\control", SITE_CONTROL, "outil\\"},
    };
    for (const Case& c : cases) {
        ::setenv(c.variable, c.value, 1);
        SiteLoadDirectories(KitCurrentSite());
        EXPECT_STREQ(KitCurrentSite()->fields[c.field], c.value) << c.variable;
        // Loading the directories also empties the name: this site was made as "atelier".
        EXPECT_STREQ(KitCurrentSite()->fields[SITE_NAME], "");
        EXPECT_EQ(SiteToolDir(), c.toolDir);
        ::unsetenv(c.variable);
    }
}

TEST_F(KitSiteTest, OverlongEnvironmentValueIsRefusedWithAWarning) {
    ::setenv("LMR_MACRO", std::string(256, 'm').c_str(), 1);
    ::setenv("LMR_APT", std::string(255, 'a').c_str(), 1);
    // 255 characters are the longest value a field takes; with 256 the default stays. The message
    // names the variable and counts as a warning, although its text says ERREUR.
    KitSite* site = nullptr;
    EXPECT_EQ(ShownBy([&site] { site = SiteNew("atelier"); }),
              std::vector<std::string>{"ERREUR ligne trop longue : LMR_MACRO"});
    ASSERT_NE(site, nullptr);
    EXPECT_STREQ(site->fields[SITE_MACRO], "macro");
    EXPECT_EQ(std::string(site->fields[SITE_APT]), std::string(255, 'a'));
    EXPECT_EQ(KitFileSlots[0].warnings, 1);
}

TEST_F(KitSiteTest, EleventhSiteGrowsTheTableKeepingTheFirstTen) {
    for (int i = 0; i < 10; ++i) ASSERT_NE(SiteNew(("site" + std::to_string(i)).c_str()), nullptr);
    EXPECT_EQ(KitSiteTable.capacity, 10);
    ASSERT_NE(SiteNew("site10"), nullptr);
    EXPECT_EQ(KitSiteTable.capacity, 20);
    EXPECT_EQ(KitSiteTable.count, 11);
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(std::string(KitSiteTable[i].fields[0]), "site" + std::to_string(i));
    // The current site is still the first one made, even after the table has grown.
    EXPECT_STREQ(KitCurrentSite()->fields[0], "site0");
}

TEST_F(KitSiteTest, SiteTableThatCannotGrowIsRefusedAndTheProgramGoesOn) {
    for (int i = 0; i < 10; ++i) ASSERT_NE(SiteNew("s"), nullptr);
    // A guard that returns true refuses the allocation, here for whatever size is asked.
    KitSetAllocGuard([](std::size_t) { return true; });
    EXPECT_EQ(SiteNew("s"), nullptr);
    EXPECT_EQ(KitSiteTable.count, 10);
    EXPECT_EQ(KitSiteTable.capacity, 10);
    EXPECT_STREQ(KitCurrentSite()->fields[SITE_MACHINE], "machine");
}

TEST_F(KitSiteTest, KitStartSite) {
    struct Case {
        const char* path;
        const char* name;
        const char* machineDir;
        const char* control;
    } cases[] = {
        {"Simulation\\Ostrel.dat", "Simulation\\Ostrel.dat", "Simulation\\Ostrel.dat\\",
         "Simulation\\Ostrel.dat\\control"},
        {nullptr, "Ostrevia", "machine\\", "control"},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty kit, so the current site is the one this case creates.
        ResetKit();
        ASSERT_NE(SiteCreateForKit(c.path), nullptr);
        EXPECT_STREQ(KitCurrentSite()->fields[SITE_NAME], c.name);
        EXPECT_EQ(SiteMachineDir(), c.machineDir);
        EXPECT_STREQ(KitCurrentSite()->fields[SITE_CONTROL], c.control);
    }
    // A path that leaves no room for the control file name keeps the defaults.
    ResetKit();
    // The path alone would fit, but "\control" adds 8 characters: 250 + 8 = 258, over the 255 a
    // field takes.
    const std::string longPath(250, 'p');
    KitSite* site = nullptr;
    // The message is itself cut at 255 characters: 27 of prefix leave room for 228 of the 250
    // letters.
    EXPECT_EQ(ShownBy([&] { site = SiteCreateForKit(longPath.c_str()); }),
              std::vector<std::string>{("ERREUR ligne trop longue : " + longPath).substr(0, 255)});
    ASSERT_NE(site, nullptr);
    EXPECT_STREQ(KitCurrentSite()->fields[SITE_NAME], "Ostrevia");
    EXPECT_EQ(SiteMachineDir(), "machine\\");
}

class KitPathTest : public KitSiteTest {
protected:
    void SetUp() override {
        KitSiteTest::SetUp();
        root = std::filesystem::temp_directory_path() / ("kit_site_" + std::to_string(::getpid()));
        // The letter case on disk differs on purpose from the names the tests ask for.
        std::filesystem::create_directories(root / "Simulation" / "Ostrel.DAT");
        std::ofstream(root / "Simulation" / "Ostrel.DAT" / "Control") << "x";
        std::filesystem::create_directories(root / "Outil");
        KitSetBaseFolder(root.string());
    }
    void TearDown() override {
        std::filesystem::remove_all(root);
        KitSiteTest::TearDown();
    }
    std::filesystem::path root;
};

TEST_F(KitPathTest, SiteNamesResolveBelowTheBaseFolderWhateverTheirCase) {
    const std::string r = root.string();
    // Parts found on disk take the disk's spelling, and parts that do not exist, such as macro,
    // keep the one given. A trailing separator survives, an empty name is the base folder itself,
    // and a drive letter is dropped, leaving an absolute path outside the base folder.
    struct Case {
        std::string name, path;
    } cases[] = {
        {"Simulation\\Ostrel.dat\\control", r + "/Simulation/Ostrel.DAT/Control"},
        {"simulation/ostrel.dat/CONTROL", r + "/Simulation/Ostrel.DAT/Control"},
        {"outil\\", r + "/Outil/"},
        {"outil\\defaut.lib", r + "/Outil/defaut.lib"},
        {"macro\\GOTO", r + "/macro/GOTO"},
        {".\\outil", r + "/Outil"},
        {"", r},
        {r + "/SIMULATION/ostrel.dat", r + "/Simulation/Ostrel.DAT"},
        {"C:\\nulle\\part", "/nulle/part"},
    };
    const auto cwd = std::filesystem::current_path();
    // Two working folders show that the result does not depend on where the process stands.
    for (const char* folder : {"/", "/tmp"}) {
        std::filesystem::current_path(folder);
        for (const Case& c : cases) EXPECT_EQ(KitResolvePath(c.name.c_str()), c.path) << c.name << " from " << folder;
    }
    std::filesystem::current_path(cwd);

    ASSERT_NE(SiteCreateForKit("Simulation\\Ostrel.dat"), nullptr);
    EXPECT_EQ(KitResolvePath(KitCurrentSite()->fields[SITE_CONTROL]), r + "/Simulation/Ostrel.DAT/Control");
    EXPECT_EQ(KitResolvePath(SiteToolDir().c_str()), r + "/Outil/");
}

}  // namespace
}  // namespace control::sim::testing
