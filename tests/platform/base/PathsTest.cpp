/*
 * Checks the rewriting of stored Windows paths, the splitting and joining of folder names, and the
 * search for files whose names differ in case. The text conversions run on tables of paths that
 * need not exist. The executable's folder is compared with the /proc/self/exe link, which ties
 * that test to Linux. The searches work on a small tree under /tmp, built before each test and
 * deleted after it.
 */
#include "platform/base/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace platform;
namespace fs = std::filesystem;

TEST(Paths, ConvertsStoredWindowsPaths) {
    struct Case {
        const char* windows;
        const char* posix;
    };
    // The drive letter is dropped, and a bare drive becomes the root. Relative paths stay
    // relative, and the two leading separators of a network path are kept.
    const Case cases[] = {
        {"C:\\CFAO\\POLICES", "/CFAO/POLICES"},
        {"c:\\", "/"},
        {"D:", "/"},
        {"..\\data\\Ostravel.cfg", "../data/Ostravel.cfg"},
        {"\\\\serveur\\partage\\a.pcb", "//serveur/partage/a.pcb"},
        {"FAOTEMP.PCB", "FAOTEMP.PCB"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FromWindowsPath(c.windows), c.posix) << c.windows;
}

TEST(Paths, PosixPathsSurviveTheWindowsForm) {
    for (const char* p : {"/home/u/Dessin 1.zpn", "rel/a.txt", "/", "", "a"}) {
        EXPECT_EQ(FromWindowsPath(ToWindowsPath(p)), p);
    }
    // No drive letter is put in front, so converting back yields the same absolute path.
    EXPECT_EQ(ToWindowsPath("/home/u/a.zpn"), "\\home\\u\\a.zpn");
}

TEST(Paths, RootFolderDropsTheLastComponent) {
    struct Case {
        const char* folder;
        const char* root;
    };
    // Slashes at the end and just before the last component are dropped, while a double slash
    // further up stays. A folder directly under the root gives an empty text, not a slash.
    const Case cases[] = {
        {"/opt/zephan/bin", "/opt/zephan"},
        {"/opt/zephan/bin/", "/opt/zephan"},
        {"/opt//zephan//bin", "/opt//zephan"},
        {"/bin", ""},
        {"/", ""},
        {"a/b", "a"},
        {"bin", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(RootFolderOf(c.folder), c.root) << c.folder;
}

TEST(Paths, ExecutableFolderIsTheTestBinarysFolder) {
    std::string folder = ExecutableFolder();
    // Must stop the test here, because front() and back() on an empty string are undefined.
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    EXPECT_NE(folder.back(), '/');
    EXPECT_EQ(fs::path(folder), fs::canonical("/proc/self/exe").parent_path());
    EXPECT_EQ(RootFolder(), RootFolderOf(folder));
}

TEST(Paths, JoinPathPutsOneSeparator) {
    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
    // A leading slash does not make the second part absolute, unlike the / operator of
    // std::filesystem::path, which would give /b.
    EXPECT_EQ(JoinPath("/a", "/b"), "/a/b");
    EXPECT_EQ(JoinPath("", "b"), "b");
    EXPECT_EQ(JoinPath("/", "b"), "/b");
}

// Two of the files differ only in case, so /tmp must be on a case-sensitive file system for both
// to exist.
class NoCaseFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/zephan-paths-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        Touch("Ostravel.cfg");
        Touch("exact.TXT");
        Touch("EXACT.txt");
        // The folders come first, since opening an ofstream does not create missing ones.
        fs::create_directories(dir_ + "/CFAO/Polices");
        Touch("CFAO/Polices/Simplex.FNT");
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // search runs.
    void Touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }
    std::string dir_;
};

TEST_F(NoCaseFolder, FindsAFileInAnotherCase) {
    EXPECT_EQ(FindFileNoCase(dir_, "ostravel.CFG"), dir_ + "/Ostravel.cfg");
    EXPECT_EQ(FindFileNoCase(dir_, "Ostravel.cfg"), dir_ + "/Ostravel.cfg");
    EXPECT_EQ(FindFileNoCase(dir_, "cfao"), dir_ + "/CFAO");
    EXPECT_EQ(FindFileNoCase(dir_, "missing.cfg"), "");
    EXPECT_EQ(FindFileNoCase(dir_ + "/nofolder", "Ostravel.cfg"), "");
    EXPECT_EQ(FindFileNoCase(dir_, ""), "");
    EXPECT_EQ(FindFileNoCase(dir_, "CFAO/Polices"), "");  // one component only
}

TEST_F(NoCaseFolder, PrefersTheExactNameThenTheFirstInByteOrder) {
    EXPECT_EQ(FindFileNoCase(dir_, "EXACT.txt"), dir_ + "/EXACT.txt");
    EXPECT_EQ(FindFileNoCase(dir_, "exact.TXT"), dir_ + "/exact.TXT");
    // Neither name matches exactly, and E (0x45) sorts before e (0x65), so the answer does not
    // depend on the order in which the folder is listed.
    EXPECT_EQ(FindFileNoCase(dir_, "Exact.Txt"), dir_ + "/EXACT.txt");
}

TEST_F(NoCaseFolder, ResolvesEveryComponentOfARelativePath) {
    EXPECT_EQ(FindPathNoCase(dir_, "cfao/POLICES/simplex.fnt"), dir_ + "/CFAO/Polices/Simplex.FNT");
    EXPECT_EQ(FindPathNoCase(dir_, "cfao/fonts/simplex.fnt"), "");
    // An empty relative path means the folder itself, whereas FindFileNoCase finds nothing for an
    // empty name.
    EXPECT_EQ(FindPathNoCase(dir_, ""), dir_);
}

TEST_F(NoCaseFolder, PathNoCaseFallsBackToTheGivenName) {
    EXPECT_EQ(PathNoCase(dir_, "OSTRAVEL.CFG"), dir_ + "/Ostravel.cfg");
    // A missing file still gets a full path, with the name spelt as given.
    EXPECT_EQ(PathNoCase(dir_, "Nouveau.cfg"), dir_ + "/Nouveau.cfg");
}
