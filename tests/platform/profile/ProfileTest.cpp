/*
 * Runs Profile against real files in a temporary folder that the fixture names through
 * ZEPHAN_PROFILE_DIR. A Profile is opened by program name and maps to one .ini file there; tests
 * write through one object and often read through a new one, which shows that the value reached
 * the file and not just the memory of the writer. The later tests cover what happens around that
 * file: hand edits, damage, obstacles in its place, threads and processes writing at once, killed
 * writers, and batches that must land whole or not at all.
 */
#include "platform/profile/Profile.h"

#include "tests/platform/base/InterruptedWrite.h"
#include "tests/platform/profile/WriteCut.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using platform::Profile;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as stored, so CR LF endings and NULs can be compared exactly. A file
// that cannot be opened gives an empty string, not an error.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the whole file. The stream is a temporary, so it is flushed and closed by the end of
// the statement and the next read sees the full text.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every test gets its own settings folder, which does not exist until something writes.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/zephan-profile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        folder_ = base_ + "/config/zephan";
        // The old value is copied into saved_ before setenv runs, because the pointer getenv
        // returns may no longer be valid once the variable changes.
        const char* old = std::getenv("ZEPHAN_PROFILE_DIR");
        if (old) saved_ = old;
        hadSaved_ = old != nullptr;
        setenv("ZEPHAN_PROFILE_DIR", folder_.c_str(), 1);
    }
    // Puts the environment back as it was, so a test that points the variable elsewhere does not
    // affect the next one.
    void TearDown() override {
        if (hadSaved_)
            setenv("ZEPHAN_PROFILE_DIR", saved_.c_str(), 1);
        else
            unsetenv("ZEPHAN_PROFILE_DIR");
        fs::remove_all(base_);
    }
    std::string File(const std::string& program = "Velmar") const { return folder_ + "/" + program + ".ini"; }
    // Writes raw text behind the back of Profile. The folder has to be made here because no
    // Profile write may have created it yet.
    void Damage(const std::string& text) {
        fs::create_directories(folder_);
        WriteText(File(), text);
    }

    std::string base_, folder_, saved_;
    // Tells a variable that was unset from one that was set to an empty string; saved_ is empty in
    // both cases.
    bool hadSaved_ = false;
};

}  // namespace

TEST_F(ProfileTest, FileLivesInTheConfiguredFolder) {
    EXPECT_EQ(Profile("Rastor").FilePath(), folder_ + "/Rastor.ini");
    // The slash becomes an underscore, so a program name cannot lead out of the settings folder.
    EXPECT_EQ(Profile("../x").FilePath(), folder_ + "/.._x.ini");
}

TEST_F(ProfileTest, TextValuesRoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    // The empty string comes back as itself and not as "default", so a stored empty text differs
    // from a missing value. The length 3 is needed to keep the NUL inside "a\0b".
    const std::string cases[] = {"", "10.0", "C:\\CFAO\\POLICES", "ligne 1\nligne 2\r\n", "\"quoted\"",
                                 "Congé bleu", std::string("a\0b", 3), all, std::string(5000, 'x')};
    Profile writer("Velmar");
    int i = 0;
    for (const std::string& value : cases) {
        std::string name = "Value" + std::to_string(i++);
        ASSERT_TRUE(writer.WriteString("Preferences\\Avances", name, value));
        EXPECT_EQ(writer.GetString("Preferences\\Avances", name, "default"), value);
        EXPECT_EQ(Profile("Velmar").GetString("Preferences\\Avances", name, "default"), value);
    }
}

TEST_F(ProfileTest, NumbersAndBinaryRoundTrip) {
    Profile p("Rastor");
    // The default 42 is not among the tested numbers, so a read that fell back to it would be
    // noticed.
    for (int32_t n : {0, 1, -1, 10, INT_MAX, INT_MIN}) {
        ASSERT_TRUE(p.WriteInt("Machine", "Vitesse", n));
        EXPECT_EQ(Profile("Rastor").GetInt("Machine", "Vitesse", 42), n);
    }
    const std::vector<std::vector<uint8_t>> blobs = {{}, {0}, {1, 2, 0xFF, 0x0A, 0x5C, 0x22}};
    for (const auto& blob : blobs) {
        ASSERT_TRUE(p.WriteBinary("Machine", "Fenetre", blob));
        // Starts with two bytes in it, so the empty blob passes only if GetBinary clears what the
        // vector held.
        std::vector<uint8_t> back = {9, 9};
        EXPECT_TRUE(Profile("Rastor").GetBinary("Machine", "Fenetre", back));
        EXPECT_EQ(back, blob);
    }
}

TEST_F(ProfileTest, FileIsReadableTextWithCrLfLines) {
    Profile p("Velmar");
    ASSERT_TRUE(p.WriteString("Preferences\\Couleur", "Fond", "bleu"));
    ASSERT_TRUE(p.WriteInt("Preferences\\Couleur", "Taille", 10));
    ASSERT_TRUE(p.WriteBinary("Preferences\\Couleur", "Fenetre", {1, 2}));
    std::string text = ReadText(File());
    EXPECT_THAT(text, ::testing::HasSubstr("[Preferences\\Couleur]\r\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("\"Fond\"=sz:\"bleu\"\r\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("\"Taille\"=dword:0000000a\r\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("\"Fenetre\"=hex:01,02\r\n"));
    // A doubled CR would mean that line endings had been converted twice.
    EXPECT_EQ(text.find("\r\r"), std::string::npos);
    // Private settings: readable by their owner only; no temporary file left behind.
    EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& e : fs::directory_iterator(folder_))
        EXPECT_THAT(e.path().filename().string(), ::testing::Not(::testing::HasSubstr("tmp")));
}

TEST_F(ProfileTest, MissingValuesAndOtherKindsGiveTheDefault) {
    Profile p("Velmar");
    EXPECT_EQ(p.GetString("Preferences\\Avances", "SamplingTolerance", "10.0"), "10.0");
    EXPECT_EQ(p.GetInt("Preferences", "Grille", 7), 7);
    std::vector<uint8_t> out = {1};
    EXPECT_FALSE(p.GetBinary("Preferences", "Blob", out));
    // A failed GetBinary empties the caller's vector; the byte put in above must not be taken for
    // stored data.
    EXPECT_TRUE(out.empty());

    ASSERT_TRUE(p.WriteInt("Preferences", "Nombre", 5));
    ASSERT_TRUE(p.WriteString("Preferences", "Texte", "5"));
    // Kinds are not converted: the number 5 is not returned as text, nor the text "5" as a number.
    // HasValue below looks at presence alone, whatever the kind.
    EXPECT_EQ(p.GetString("Preferences", "Nombre", "def"), "def");
    EXPECT_EQ(p.GetInt("Preferences", "Texte", -3), -3);
    EXPECT_FALSE(p.GetBinary("Preferences", "Texte", out));
    EXPECT_EQ(p.GetString("Autre", "Texte", "def"), "def");
    EXPECT_TRUE(p.HasValue("preferences", "NOMBRE"));
    EXPECT_FALSE(p.HasValue("Preferences", "Absent"));
}

TEST_F(ProfileTest, ReadsNeverCreateFoldersOrFiles) {
    auto readEverything = [] {
        Profile p("Velmar");
        std::vector<uint8_t> blob;
        p.GetString("A", "b");
        p.GetInt("A", "b");
        p.GetBinary("A", "b", blob);
        p.HasValue("A", "b");
        p.EnumSubKeys("");
        p.EnumValues("A");
        p.DeleteValue("A", "b");  // nothing to delete
    };
    // The first pass runs without the folder and the second with an empty one, so a lock or
    // temporary file left by a read would show up as well.
    readEverything();
    EXPECT_FALSE(fs::exists(base_ + "/config"));

    fs::create_directories(folder_);
    readEverything();
    EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(ProfileTest, NamesIgnoreCaseButKeepTheirFirstCase) {
    Profile p("Velmar");
    ASSERT_TRUE(p.WriteString("Preferences\\Couleur", "Fond", "bleu"));
    EXPECT_EQ(p.GetString("PREFERENCES\\couleur", "FOND"), "bleu");
    // The second write finds the existing section and value despite the different case, replaces
    // the text, and leaves the names as first written.
    ASSERT_TRUE(p.WriteString("preferences\\COULEUR", "fond", "rouge"));
    EXPECT_EQ(p.GetString("Preferences\\Couleur", "Fond"), "rouge");
    EXPECT_EQ(p.EnumValues("Preferences\\Couleur"), std::vector<std::string>{"Fond"});
    EXPECT_EQ(p.EnumSubKeys("Preferences"), std::vector<std::string>{"Couleur"});
    // Case is also ignored for accented letters, which a comparison limited to ASCII would treat
    // as different.
    ASSERT_TRUE(p.WriteString("Préférences", "Écran", "1"));
    EXPECT_EQ(p.GetString("PRÉFÉRENCES", "écran"), "1");
}

TEST_F(ProfileTest, EnumeratesDirectSubKeysAndValues) {
    Profile p("Velmar");
    ASSERT_TRUE(p.WriteString("Export\\IGES", "Path", "/usr/bin/iges"));
    ASSERT_TRUE(p.WriteString("Export\\dxf", "Filtre", "DXF|*.dxf|"));
    ASSERT_TRUE(p.WriteString("Export\\dxf\\Options", "x", "1"));
    // A value with an empty name and empty text is enough to make its section exist.
    ASSERT_TRUE(p.WriteString("Fontes\\Simplex", "", ""));
    ASSERT_TRUE(p.WriteString("Exporter", "b", "2"));
    ASSERT_TRUE(p.WriteString("Exporter", "A", "1"));
    EXPECT_EQ(p.EnumSubKeys("Export"), (std::vector<std::string>{"dxf", "IGES"}));
    // A separator at either end of the path is ignored.
    EXPECT_EQ(p.EnumSubKeys("\\Export\\"), (std::vector<std::string>{"dxf", "IGES"}));
    EXPECT_EQ(p.EnumSubKeys(""), (std::vector<std::string>{"Export", "Exporter", "Fontes"}));
    EXPECT_EQ(p.EnumSubKeys("Fontes"), std::vector<std::string>{"Simplex"});
    EXPECT_TRUE(p.EnumSubKeys("Absent").empty());
    EXPECT_EQ(p.EnumValues("Exporter"), (std::vector<std::string>{"A", "b"}));
    // Export exists only as the parent of other sections, so it has sub keys but no values of its
    // own.
    EXPECT_TRUE(p.EnumValues("Export").empty());
}

TEST_F(ProfileTest, DeleteValueRemovesOnlyThatValue) {
    Profile p("Velmar");
    ASSERT_TRUE(p.WriteString("Outils", "A", "1"));
    ASSERT_TRUE(p.WriteString("Outils", "B", "2"));
    EXPECT_TRUE(p.DeleteValue("outils", "a"));
    EXPECT_FALSE(Profile("Velmar").HasValue("Outils", "A"));
    EXPECT_EQ(Profile("Velmar").GetString("Outils", "B"), "2");
    // Deleting a value that is already gone counts as success.
    EXPECT_TRUE(p.DeleteValue("Outils", "A"));
    // The key stays, as a registry key does when its last value goes.
    EXPECT_TRUE(p.DeleteValue("Outils", "B"));
    EXPECT_EQ(p.EnumSubKeys(""), std::vector<std::string>{"Outils"});
}

TEST_F(ProfileTest, SeesWhatAnotherWriterChanged) {
    // The reader stays open throughout, so each read has to notice that the file changed since the
    // previous one.
    Profile reader("Velmar"), writer("Velmar");
    ASSERT_TRUE(writer.WriteInt("S", "n", 1));
    EXPECT_EQ(reader.GetInt("S", "n"), 1);
    ASSERT_TRUE(writer.WriteInt("S", "n", 2));
    EXPECT_EQ(reader.GetInt("S", "n"), 2);
    // A hand edit that keeps the file's size and inode.
    std::string text = ReadText(File());
    text.replace(text.find("00000002"), 8, "00000003");
    {
        // Adding the in flag to an output stream opens the file without truncating it. The text
        // has the same length, since 00000002 became 00000003, so the bytes are overwritten in
        // place and neither size nor inode can reveal the change.
        std::ofstream out(File(), std::ios::binary | std::ios::in);
        out << text;
    }
    EXPECT_EQ(reader.GetInt("S", "n"), 3);
    fs::remove(File());
    // Once the file is gone the reader must drop what it had loaded and return the default.
    EXPECT_EQ(reader.GetInt("S", "n", -1), -1);
}

TEST_F(ProfileTest, RejectsSectionNamesTheFileCannotHold) {
    Profile p("Velmar");
    EXPECT_FALSE(p.WriteString("Bad\nSection", "a", "b"));
    EXPECT_FALSE(p.WriteInt("Bad\x01", "a", 1));
    // A rejected write stops before the settings file is created.
    EXPECT_FALSE(fs::exists(File()));
    // Value names may hold anything.
    ASSERT_TRUE(p.WriteString("S", "odd\n\"name\\", "v"));
    EXPECT_EQ(Profile("Velmar").GetString("S", "odd\n\"name\\"), "v");
}

TEST_F(ProfileTest, WriteFailsWhenTheFolderCannotBeMade) {
    // A regular file stands where a parent folder is needed, so creating the settings folder fails
    // whatever the permissions are.
    WriteText(base_ + "/plain", "x");
    setenv("ZEPHAN_PROFILE_DIR", (base_ + "/plain/zephan").c_str(), 1);
    Profile p("Velmar");
    EXPECT_FALSE(p.WriteString("S", "a", "b"));
    EXPECT_EQ(p.GetString("S", "a", "def"), "def");
}

TEST_F(ProfileTest, AFolderInPlaceOfTheFileIsNeitherReadNorReplaced) {
    // This makes a directory whose own name is Velmar.ini.
    fs::create_directories(File());
    Profile p("Velmar");
    testing::internal::CaptureStderr();
    EXPECT_EQ(p.GetString("S", "a", "def"), "def");
    EXPECT_FALSE(p.WriteString("S", "a", "b"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::HasSubstr("ne peut pas être lu"));
    EXPECT_TRUE(fs::is_directory(File()));
}

TEST_F(ProfileTest, DamagedFileReadsEmptyAndIsReportedOnce) {
    const std::string damaged[] = {
        "[Preferences]\n\"Fond\"=sz:\"unterminated\n",
        "\"Fond\"=sz:\"no section\"\n",
        "[Preferences]\n\"Fond\"=dword:xyz\n",
        std::string("\0\x01\xFF\xFE garbage", 13),
    };
    // Each round uses new damage and expects exactly one line on stderr, although two Profile
    // objects read the file several times. The report is thus shared between objects, yet given
    // again when the content differs.
    for (const std::string& text : damaged) {
        Damage(text);
        Profile p("Velmar");
        testing::internal::CaptureStderr();
        EXPECT_EQ(p.GetString("Preferences", "Fond", "def"), "def");
        EXPECT_EQ(p.GetInt("Preferences", "Fond", 4), 4);
        EXPECT_TRUE(p.EnumSubKeys("").empty());
        EXPECT_EQ(Profile("Velmar").GetString("Preferences", "Fond", "def"), "def");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_THAT(err, ::testing::HasSubstr(File()));
        EXPECT_EQ(ReadText(File()), text);  // reading left it alone
    }
}

TEST_F(ProfileTest, WritingOverADamagedFileKeepsACopyBesideIt) {
    // The first two lines are sound and the third is not. The write does not rescue Fond from
    // them: it starts from an empty document, so Grille ends up as the sole value and Fond lives
    // on in the .bad copy.
    const std::string first = "[Preferences]\n\"Fond\"=sz:\"bleu\"\n\"Oops\n";
    Damage(first);
    Profile p("Velmar");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(p.WriteString("Preferences", "Grille", "5"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::HasSubstr(File() + ".bad"));
    EXPECT_EQ(ReadText(File() + ".bad"), first);
    EXPECT_EQ(Profile("Velmar").GetString("Preferences", "Grille"), "5");
    EXPECT_EQ(Profile("Velmar").EnumValues("Preferences"), std::vector<std::string>{"Grille"});

    // A second damage does not overwrite the first copy.
    const std::string second = "not a settings file";
    Damage(second);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(p.WriteInt("Preferences", "Grille", 6));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadText(File() + ".bad"), first);
    EXPECT_EQ(ReadText(File() + ".bad.2"), second);
    EXPECT_EQ(Profile("Velmar").GetInt("Preferences", "Grille"), 6);
}

TEST_F(ProfileTest, RandomBytesNeverCrashTheReader) {
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 50; ++round) {
        std::string text(size_t(rng() % 300), '\0');
        // The literal has 26 characters, so index 26 picks its terminating NUL and NUL bytes are
        // mixed in too. The other characters come from the file syntax, which takes the reader
        // deeper than plain noise would.
        for (char& c : text) c = char("[]\"=\\:sz:dword:hex:0a,\n\r;x"[rng() % 27]);
        Damage(text);
        testing::internal::CaptureStderr();
        Profile p("Velmar");
        p.GetString("a", "b");
        p.EnumSubKeys("");
        for (const std::string& s : p.EnumSubKeys("")) p.EnumValues(s);
        testing::internal::GetCapturedStderr();
    }
}

TEST_F(ProfileTest, ThreadsWritingAtOnceLoseNothing) {
    constexpr int kEach = 20;
    auto work = [](char tag) {
        Profile p("Velmar");
        // Results are not checked inside the threads; a failed or lost write shows in the final
        // count, which must be 40: a0 to a19 and b0 to b19.
        for (int i = 0; i < kEach; ++i) p.WriteInt("Threads", std::string(1, tag) + std::to_string(i), i);
    };
    std::thread a(work, 'a'), b(work, 'b');
    a.join();
    b.join();
    Profile p("Velmar");
    EXPECT_EQ(p.EnumValues("Threads").size(), size_t(2 * kEach));
}

// Two processes write different values at once, many times each; all values must survive.
TEST_F(ProfileTest, ProcessesWritingAtOnceLoseNothing) {
    constexpr int kEach = 40;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child must close its copy of the write end. While it stayed open, the read below
            // would never see end of file and the child would wait forever.
            close(gate[1]);
            char byte;
            // Nothing is ever written to the pipe. When the parent closes the last write end, read
            // returns 0 and the loop ends; an interrupted read returns -1 and is tried again.
            while (read(gate[0], &byte, 1) < 0) {
            }  // wait until both children exist
            Profile p("Rastor");
            bool ok = true;
            for (int i = 0; i < kEach; ++i) {
                std::string name = std::string(c == 0 ? "Gauche" : "Droite") + std::to_string(i);
                // The write stands before "&& ok", so it still runs after an earlier failure.
                // Values tell the writers apart: Gauche5 holds 5 and Droite5 holds 1005.
                ok = p.WriteInt("Concurrent", name, c * 1000 + i) && ok;
                ok = p.WriteString("Concurrent\\Textes", name, name) && ok;
                // Both children fight over this one name, so either result is right at the end.
                ok = p.WriteInt("Concurrent", "Commun", c) && ok;
            }
            // _exit leaves without running exit handlers or flushing stdio buffers copied from the
            // parent, and keeps the child from carrying on with the test runner.
            _exit(ok ? 0 : 1);
        }
        children[c] = pid;
    }
    close(gate[0]);
    close(gate[1]);  // releases both children at once
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Profile p("Rastor");
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < kEach; ++i) {
            std::string name = std::string(c == 0 ? "Gauche" : "Droite") + std::to_string(i);
            EXPECT_EQ(p.GetInt("Concurrent", name, -1), c * 1000 + i) << name;
            EXPECT_EQ(p.GetString("Concurrent\\Textes", name), name);
        }
    }
    EXPECT_THAT(p.GetInt("Concurrent", "Commun", -1), ::testing::AnyOf(0, 1));
    // Forty names from each child plus Commun make 81; the values in the Textes sub key are not
    // counted here.
    EXPECT_EQ(p.EnumValues("Concurrent").size(), size_t(2 * kEach + 1));
}

// A FIFO in place of the settings file reads as no settings, at once.
TEST_F(ProfileTest, AFifoInPlaceOfTheFileDoesNotBlock) {
    fs::create_directories(folder_);
    ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0);
    ::alarm(20);
    // Opening a FIFO for reading normally waits for a writer, and there is none. If that happened,
    // the alarm would end the process after 20 seconds instead of letting the run hang.
    EXPECT_EQ(Profile("Velmar").GetString("Preferences", "Fond", "gris"), "gris");
    ::alarm(0);
}

// A write killed half-way leaves its temporary; once it is old, the next write removes it and
// the folder holds the settings file (and its lock) with the last values only.
TEST_F(ProfileTest, WriteAfterAKilledWriterLeavesOnlyTheSettingsFile) {
    Profile p("Velmar");
    ASSERT_TRUE(p.WriteString("Preferences", "Fond", "bleu"));
    // At two hex digits and a comma per byte, 4 MiB grows to about 12 MiB of text, a write long
    // enough to be caught in the middle.
    const std::vector<uint8_t> big(4u << 20, 0x5A);
    const std::string left = zephan_test_support::KillWriterHalfWay(
        folder_, [&] { Profile("Velmar").WriteBinary("Preferences", "Grand", big); });
    ASSERT_FALSE(left.empty()) << "no writer was caught half-way";
    // The name in left is relative to the folder. Without this ageing the next write would not
    // count the leftover as old, and the exact listing below would fail.
    zephan_test_support::AgeFile(folder_ + "/" + left, 2 * 3600);
    ASSERT_TRUE(p.WriteString("Preferences", "Fond", "vert"));
    EXPECT_EQ(zephan_test_support::FolderNames(folder_), (std::set<std::string>{"Velmar.ini", "Velmar.ini.lock"}));
    EXPECT_EQ(Profile("Velmar").GetString("Preferences", "Fond"), "vert");
}

// A batch lands whole: every value in one replacement of the file, or none when one of its
// sections cannot be held; values another writer set meanwhile are kept.
TEST_F(ProfileTest, ABatchIsWrittenWholeOrNotAtAll) {
    Profile other("Velmar");
    ASSERT_TRUE(other.WriteString("Kept", "x", "1"));
    Profile p("Velmar");
    Profile::Batch good;
    // The calls chain and only collect values; the file changes when Write is called.
    good.String("Preferences\\General", "DimBrutX", "120.000").Int("Preferences\\Dessin", "Couleur", 5)
        .String("Path", "CfaoDir", "/tmp/a b");
    ASSERT_TRUE(p.Write(good));
    Profile fresh("Velmar");
    EXPECT_EQ(fresh.GetString("Preferences\\General", "DimBrutX"), "120.000");
    EXPECT_EQ(fresh.GetInt("Preferences\\Dessin", "Couleur", -1), 5);
    EXPECT_EQ(fresh.GetString("Path", "CfaoDir"), "/tmp/a b");
    EXPECT_EQ(fresh.GetString("Kept", "x"), "1");

    const std::string before = ReadText(File());
    Profile::Batch bad;
    // The valid entry comes first, so storing entries one by one would already have changed
    // DimBrutX to 999 before reaching the bad section.
    bad.String("Preferences\\General", "DimBrutX", "999").String("Bad\nSection", "a", "b");
    EXPECT_FALSE(p.Write(bad));
    EXPECT_EQ(ReadText(File()), before);
    EXPECT_EQ(Profile("Velmar").GetString("Preferences\\General", "DimBrutX"), "120.000");
}

TEST_F(ProfileTest, ABatchThatCannotBeStoredChangesNothing) {
    WriteText(base_ + "/plain", "x");
    setenv("ZEPHAN_PROFILE_DIR", (base_ + "/plain/zephan").c_str(), 1);
    Profile p("Velmar");
    Profile::Batch batch;
    batch.Int("S", "a", 1);
    EXPECT_FALSE(p.Write(batch));
    // The same object is asked again, so the failed batch must not linger in its memory either.
    EXPECT_EQ(p.GetInt("S", "a", -1), -1);
}

// The cut that tests of an interrupted writer rely on: the writes before it land, every one
// after it fails and leaves the file as it was, a batch included, until the cut ends.
TEST_F(ProfileTest, AWriteCutStopsEveryLaterWrite) {
    Profile p("Velmar");
    {
        // The argument is the number of writes allowed through, here one.
        zephan_test_support::SettingsWriteCut cut(1);
        EXPECT_TRUE(p.WriteInt("S", "a", 1));
        // Cut stays false while writes are within the allowance and turns true once one has been
        // refused, as the check further down shows.
        EXPECT_FALSE(cut.Cut());
        const std::string before = ReadText(File());
        EXPECT_FALSE(p.WriteInt("S", "b", 2));
        Profile::Batch batch;
        // A batch is refused as a whole: S\a keeps 1 instead of becoming 3.
        batch.Int("S", "a", 3).Int("S", "c", 4);
        EXPECT_FALSE(p.Write(batch));
        EXPECT_TRUE(cut.Cut());
        EXPECT_EQ(ReadText(File()), before);
        EXPECT_EQ(Profile("Velmar").GetInt("S", "a", -1), 1);
        EXPECT_FALSE(Profile("Velmar").HasValue("S", "b"));
    }
    // The cut ended with the scope above, so the write refused earlier now succeeds through the
    // same Profile.
    EXPECT_TRUE(p.WriteInt("S", "b", 2));
    EXPECT_EQ(Profile("Velmar").GetInt("S", "b", -1), 2);
}
