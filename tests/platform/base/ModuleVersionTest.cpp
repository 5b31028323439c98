// The running program's version record: which module names find it, and the About text.
#include <gtest/gtest.h>

#include "platform/base/ModuleVersion.h"

namespace {

// Stands in for the running program's name, so the cases below do not depend on what the test
// binary is called.
std::string Rastor() { return "Rastor"; }

// The resolver is put back to null after each test, but the program version record is not, so each
// test sets its own record before it reads one.
class ModuleVersion : public ::testing::Test {
protected:
    void SetUp() override { platform::SetModuleVersionResolver(&Rastor, nullptr); }
    void TearDown() override { platform::SetModuleVersionResolver(nullptr, nullptr); }
};

// Case is ignored, an .exe ending may be present or absent, and an empty name means the running
// program. Another extension or a longer name finds nothing.
TEST_F(ModuleVersion, OnlyTheRunningProgramsNameFindsItsRecord) {
    platform::SetProgramVersion(platform::MakeVersionBlock(5, 2, 0, 1, "Pilotage", "(C) O", "Rastor", "Rastor"));
    const struct { const char* name; bool found; } cases[] = {
        {"", true}, {"Rastor", true}, {"RASTOR.EXE", true}, {"rastor.exe", true},
        {"Velmar3d", false}, {"Rastor.dll", false}, {"Rastorx", false}, {".exe", false},
    };
    for (const auto& c : cases) {
        // A fresh object for each name, so a failed read cannot show the text of the case before.
        platform::ModuleVersionInfo info;
        EXPECT_EQ(info.ReadModuleVersion(c.name), c.found) << c.name;
        EXPECT_EQ(info.GetVersionString("ProductName"), c.found ? "Rastor" : "") << c.name;
    }
}

TEST_F(ModuleVersion, AboutTextOfTheRecordOrNothing) {
    platform::SetProgramVersion(platform::MakeVersionBlock(5, 2, 65535, 7, "Pilotage", "(C) O", "Rastor", "Rastor"));
    EXPECT_EQ(platform::AboutBoxText("Rastor.exe"),
              "\n  Version: 5.2.65535.7\n\n  FileDescription:\tPilotage\n\n  LegalCopyright:\t(C) O\n\n"
              "  ProductName:\tRastor\n\n");
    EXPECT_EQ(platform::AboutBoxText("Velmar3d"), "");
    // A record without the signature is not a version record.
    platform::VersionBlock broken = platform::MakeVersionBlock(1, 0, 0, 0, "a", "b", "c", "d");
    broken.fixed.signature = 0;
    platform::SetProgramVersion(broken);
    // The empty name matches the running program, so the empty text comes from the refused record
    // and not from a failed name lookup.
    EXPECT_EQ(platform::AboutBoxText(""), "");
}

}  // namespace
