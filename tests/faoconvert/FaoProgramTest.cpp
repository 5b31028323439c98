// The converter program as the editor runs it: a child process with an
// argument vector, judged by its exit code, its standard error and the file
// it leaves.
#include "faoconvert/CommandLine.h"
#include "faoconvert/FaoDoc.h"
#include "faoconvert/FichierFao.h"
#include "tests/faoconvert/FaoBuilder.h"
#include "tests/platform/base/HostileFiles.h"
#include "tests/platform/base/InterruptedWrite.h"

#include "editor/entities/DrawingFile.h"
#include "platform/base/Archive.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace faotest;

namespace {

// exitCode stays at -1 unless the program ended by itself, and err holds the whole of its standard
// error.
struct ProgramRun {
    int exitCode = -1;
    std::string err;
};

// Forks, sends the child's standard error into errFile and replaces the child with the converter.
// The file is read only after waitpid, when the text is complete, and unlike a pipe it cannot fill
// up and block a talkative child. The folder of errFile must exist: if open fails, the child keeps
// the test's own standard error and err comes back empty.
ProgramRun RunProgram(const std::vector<std::string>& args, const fs::path& errFile)
{
    ProgramRun run;
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0)
            dup2(fd, 2);
        // The pointers borrow the strings of args, which live in the child's copy of memory until
        // execv takes them over. The casts are there because execv wants char* although it does
        // not write through them.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(FAOCONVERT_EXE));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(FAOCONVERT_EXE, argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and stream buffers that
        // the child copied from the test process, which would otherwise run or be flushed twice.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status; -1 cannot be mistaken for one, since a real
    // status lies between 0 and 255.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errFile);
    std::stringstream ss;
    ss << in.rdbuf();
    run.err = ss.str();
    return run;
}

class FaoProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running side by side apart. Tests of one process
        // share the name, so whatever an earlier one left is removed first.
        dir = fs::temp_directory_path() / ("faoconvert-test-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        // Files inside a folder without write permission cannot be deleted, so the permission
        // comes back before remove_all. Tests that make no "ro" folder get an error here, which ec
        // absorbs.
        fs::permissions(dir / "ro", fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    fs::path Write(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        const fs::path p = dir / name;
        // The unnamed stream is closed at the end of this statement, so the bytes are in the file
        // before the path is returned and a child can read it.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    // One operation with two elements and two moves. The entity count expected after a conversion
    // depends on this content, so the two change together.
    static std::vector<std::uint8_t> GoodFile()
    {
        Document doc;
        doc.subVersion = 3;
        Operation op;
        op.elements = {{0, 0, 1000, 0}, {1000, 0, 0, 0, 1, 1, 500, 0}};
        op.moves = {{0, 0, 0}, {1000, 0, 1}};
        doc.operations = {op};
        return Encode(doc);
    }
    ProgramRun Convert(const std::vector<std::string>& args) { return RunProgram(args, dir / "stderr.txt"); }
    // Counts regular files directly in the folder. The standard error file that Convert puts there
    // is left out, and subfolders are neither counted nor entered.
    size_t FileCount() const
    {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir))
            n += e.path().filename() != "stderr.txt" && e.is_regular_file() ? 1 : 0;
        return n;
    }

    fs::path dir;
};

}  // namespace

TEST_F(FaoProgram, ConvertsAndKeepsTheCaseOfThePaths)
{
    // The spaces and capitals matter: each path is one argument and no shell touches it, so the
    // program alone could split it or change its case.
    const fs::path in = Write("Piece Mixed.FAO", GoodFile());
    const fs::path out = dir / "Out File.ZPN";
    const ProgramRun run = Convert({in.string(), out.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    DrawingFile d;
    ASSERT_EQ(LoadDrawingFile(out.string(), d), kDrawingFileOk);
    EXPECT_EQ(d.entities.GetCount(), 4);  // toolpath, group, two polylines
}

TEST_F(FaoProgram, SingleQuotedCommandLine)
{
    const fs::path in = Write("a.fao", GoodFile());
    const fs::path out = dir / "b.zpn";
    // Both paths travel in a single argument with their quotes still in it, so the program has to
    // do the splitting itself.
    const ProgramRun run = Convert({"\"" + in.string() + "\" \"" + out.string() + "\""});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(FaoProgram, FailuresExitNonZeroAndLeaveNoFile)
{
    // Each bad input differs from the good one in one respect: the second byte of the magic, the
    // byte at offset 12 that the message reports as sub-version 9, or ten bytes missing at the
    // end.
    auto good = GoodFile();
    auto badMagic = good;
    badMagic[1] = 'Q';
    auto badVersion = good;
    badVersion[12] = 9;
    auto cut = good;
    cut.resize(cut.size() - 10);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> input;  // empty: no input file
        bool writableOutput;
        bool args;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {"bad command line", good, true, false, kFaoExitBadCommandLine,
         "Chemins invalides : indiquez le document d'usinage .fao à lire, puis le fichier de dessin à écrire."},
        {"missing input", {}, true, true, kFaoExitUnreadableInput, "Impossible d'ouvrir le document d'usinage : "},
        {"short file", std::vector<std::uint8_t>(100, 'Z'), true, true, kFaoExitInvalidInput,
         "Ce n'est pas un document d'usinage .fao : le fichier ne fait que 100 octets"},
        {"wrong magic", badMagic, true, true, kFaoExitInvalidInput,
         "Ce n'est pas un document d'usinage .fao : il ne commence pas par « ZFAO »."},
        {"refused version", badVersion, true, true, kFaoExitInvalidInput,
         "Version de document d'usinage .fao non prise en charge : version 1, sous-version 9 "},
        {"records past the end", cut, true, true, kFaoExitInvalidInput,
         "Le document d'usinage .fao est coupé : il s'arrête à l'octet " + std::to_string(cut.size()) + ", au milieu de "},
        {"unwritable output", good, false, true, kFaoExitCantWrite, "Impossible d'ouvrir ou de créer le fichier de dessin"},
    };
    for (const Case& k : cases) {
        // The framework has already called SetUp once and will call TearDown once more. Both bear
        // repeating, and calling them here gives each case an empty folder, on which the file
        // count below relies.
        SetUp();
        fs::path in = dir / "in.fao";
        if (!k.input.empty())
            in = Write("in.fao", k.input);
        fs::path out = dir / "out.zpn";
        // The parent folder does not exist, so the output cannot be created even by root.
        if (!k.writableOutput)
            out = dir / "no such folder" / "out.zpn";
        std::vector<std::string> args = {in.string(), out.string()};
        if (!k.args)
            args = {in.string()};
        const ProgramRun run = Convert(args);
        EXPECT_EQ(run.exitCode, k.exitCode) << k.name;
        // Searched for rather than compared, because several of the expected texts are only the
        // beginning of a message that goes on with a path or details.
        EXPECT_NE(run.err.find(k.message), std::string::npos) << k.name << ": " << run.err;
        EXPECT_FALSE(fs::exists(out)) << k.name;
        EXPECT_EQ(FileCount(), k.input.empty() ? 0u : 1u) << k.name;  // no temporary left either
        TearDown();
    }
}

// A file no reader may take is refused with its reason on the command line, and nothing is
// written; so is a file that changes while it is read.
TEST_F(FaoProgram, HostileFilesAreRefusedWithTheirReason)
{
    const fs::path out = dir / "out.zpn";
    const uint64_t tooLarge = CFichierFao::kMaxFaoFileBytes + 1;
    for (const auto& file : zephan_test_support::MakeHostileFiles(dir.string(), ".fao", tooLarge)) {
        SCOPED_TRACE(file.what);
        const ProgramRun run = Convert({file.path, out.string()});
        EXPECT_EQ(run.exitCode, kFaoExitUnreadableInput);
        // rfind with position 0 can match only at the start, so this asks whether the text begins
        // with the two expected lines: the first names the file, the second opens the reason.
        EXPECT_EQ(run.err.rfind(std::string("faoconvert: ") + kMsgCantReadFao + " : " + file.path + "\nfaoconvert: ", 0),
                  0u)
            << run.err;
        EXPECT_NE(run.err.find(file.reason), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
    const fs::path growing = Write("grandit.fao", GoodFile());
    zephan_test_support::GrowsWhileRead grows(growing.string());
    std::vector<std::string> said;
    // Run inside the test process: the messages arrive through the callback instead of standard
    // error, and the second one carries the reason.
    EXPECT_EQ(RunFaoConvert({growing.string(), out.string()}, [&](const std::string& m) { said.push_back(m); }),
              kFaoExitUnreadableInput);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[1].find("a changé pendant sa lecture"), std::string::npos) << said[1];
    EXPECT_FALSE(fs::exists(out));
    // Rewritten while read and put back, times and all, before the read ends: still told.
    Document doc;
    doc.subVersion = 3;
    Operation op;
    // Fifteen rows of 100 points, 10 apart, each row starting with a 0 in the third value. For
    // example i = 250 gives (500, 20, 1).
    for (int i = 0; i < 1500; ++i)
        op.moves.push_back({double(i % 100) * 10, double(i / 100) * 10, i % 100 == 0 ? 0 : 1});
    doc.operations = {op};
    const std::vector<std::uint8_t> large = Encode(doc);
    // The case is built for a file of more than 64 KiB and at most 128 KiB. If the encoding or the
    // number of moves changes, the test stops here instead of running on another size.
    ASSERT_GT(large.size(), 65536u);
    ASSERT_LE(large.size(), 131072u);
    const fs::path rewritten = Write("recrit.fao", large);
    zephan_test_support::RewrittenAndPutBackWhileRead putBack(rewritten.string());
    // The list still holds the two messages of the previous run, which would make the count below
    // four.
    said.clear();
    EXPECT_EQ(RunFaoConvert({rewritten.string(), out.string()}, [&](const std::string& m) { said.push_back(m); }),
              kFaoExitUnreadableInput);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1], "Le fichier " + rewritten.string() + " a changé pendant sa lecture.");
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(FaoProgram, ReadOnlyFolderLeavesNothing)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const fs::path in = Write("in.fao", GoodFile());
    fs::create_directories(dir / "ro");
    // Read and execute let the test list the folder afterwards, while without write permission no
    // file can be created in it, temporary or final.
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    const ProgramRun run = Convert({in.string(), (dir / "ro" / "out.zpn").string()});
    EXPECT_EQ(run.exitCode, kFaoExitCantWrite);
    EXPECT_TRUE(fs::is_empty(dir / "ro"));
}

// A conversion killed while it writes leaves its temporary beside the output; the next
// conversion into the folder removes it at once, its writer being gone: the folder holds the
// input and the whole output only.
TEST_F(FaoProgram, ConversionAfterAKilledOneLeavesOnlyTheRightFiles)
{
    Document doc;
    doc.subVersion = 3;
    Operation op;
    // The drawing is made large so that writing it lasts long enough for the kill to land in the
    // middle.
    for (int i = 0; i < 100000; ++i) {
        op.elements.push_back({double(i), 0, double(i + 1), double(i % 7)});
        op.moves.push_back({double(i), 0, 1});
    }
    doc.operations = {op};
    const fs::path in = Write("big.fao", Encode(doc));
    const fs::path out = dir / "big.zpn";
    // The function never returns: execl replaces the process with the converter, or _exit ends it.
    // The cast gives the closing null pointer its type, which a variadic call needs.
    const std::string left = zephan_test_support::KillWriterHalfWay(dir.string(), [&] {
        ::execl(FAOCONVERT_EXE, FAOCONVERT_EXE, in.c_str(), out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    });
    // Without a leftover from a killed run, the rest of the test would pass without proving
    // anything.
    ASSERT_FALSE(left.empty()) << "no conversion was caught half-way";

    const ProgramRun run = Convert({in.string(), out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Comparing the full set of names makes a leftover temporary show up whatever it is called.
    EXPECT_EQ(zephan_test_support::FolderNames(dir.string()),
              (std::set<std::string>{"big.fao", "big.zpn", "stderr.txt"}));
    DrawingFile d;
    EXPECT_EQ(LoadDrawingFile(out.string(), d), kDrawingFileOk);
}
