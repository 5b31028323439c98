#include "platform/base/FileAccess.h"

#include "platform/base/Archive.h"
#include "tests/platform/base/InterruptedWrite.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::OpenStatus;
using zephan_test_support::AgeFile;
using zephan_test_support::FolderNames;

namespace {

class FileAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zephan-access-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        fs::remove_all(dir_);
        if (!socketDir_.empty()) fs::remove_all(socketDir_);
    }
    // A socket file's path must fit a socket address (107 bytes), which a deep temporary folder
    // may not leave room for: sockets go to a short private folder of the test's own.
    std::string SocketPath(const std::string& name) {
        if (socketDir_.empty()) {
            std::string tmpl = "/tmp/zephan-sock-XXXXXX";
            if (::mkdtemp(tmpl.data()) != nullptr) socketDir_ = tmpl;
        }
        return socketDir_.empty() ? std::string() : socketDir_ + "/" + name;
    }
    std::string Path(const std::string& name) const { return (fs::path(dir_) / name).string(); }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string dir_;
    std::string socketDir_;
};

// A FIFO with no writer, a device that never ends, a folder, a socket: each is refused at
// once by every way a reader opens a file, and nothing is read.
TEST_F(FileAccessTest, RefusesAnythingButARegularFileWithinItsCap) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    fs::create_directory(Path("folder"));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string socketPath = SocketPath("sock");
    ASSERT_FALSE(socketPath.empty()) << "no private folder for the socket";
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path) << socketPath;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    Write("ten", "0123456789");
    Write("empty", "");
    fs::create_symlink(Path("ten"), Path("link"));
    fs::create_symlink(Path("loop"), Path("loop"));
    struct Case {
        std::string path;
        uint64_t cap;
        OpenStatus expected;
        std::string reason = "";  // words of the French reason the refusal gives
    };
    const Case cases[] = {
        {Path("missing"), 100, OpenStatus::Missing, "introuvable"},
        {Path("ten/below"), 100, OpenStatus::Missing, "introuvable"},
        {Path("fifo"), 100, OpenStatus::NotRegular, "n'est pas un fichier ordinaire : c'est un tube"},
        {"/dev/zero", 100, OpenStatus::NotRegular, "n'est pas un fichier ordinaire : c'est un périphérique"},
        {Path("folder"), 100, OpenStatus::NotRegular, "n'est pas un fichier ordinaire : c'est un dossier."},
        {socketPath, 100, OpenStatus::NotRegular, "c'est une prise de communication."},
        {Path("loop"), 100, OpenStatus::NotRegular, "c'est un lien qui boucle sur lui-même."},
        {Path("ten"), 9, OpenStatus::TooLarge, "trop gros pour son format : 10 octets (au plus 9)"},
        {Path("ten"), 10, OpenStatus::Ok},
        {Path("link"), 10, OpenStatus::Ok},
        {Path("empty"), 0, OpenStatus::Ok},
    };
    ::alarm(20);  // a blocking open would otherwise hang the test
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " cap " + std::to_string(c.cap));
        const bool ok = c.expected == OpenStatus::Ok;
        std::vector<uint8_t> bytes{1};
        EXPECT_EQ(platform::ReadWholeFile(c.path, c.cap, bytes), c.expected);
        EXPECT_EQ(platform::ReadFileBytes(c.path, bytes, c.cap), ok);
        EXPECT_TRUE(ok || bytes.empty());
        OpenStatus status = OpenStatus::Ok;
        std::FILE* f = platform::OpenStreamForReading(c.path, c.cap, &status);
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(f != nullptr, ok);
        if (f) std::fclose(f);
        const std::string reason = platform::RefusalReason(c.path, status, c.cap);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_EQ(reason.empty(), ok);
    }
    ::alarm(0);
    ::close(sock);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(platform::ReadWholeFile(Path("ten"), 10, bytes), OpenStatus::Ok);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
}

// A file that changes while it is read is refused, whatever the change; a growing file is
// refused after one block more than its size at the open, never read up to the cap.
std::string g_changing;
int g_blocks = 0;
void (*g_change)(const std::string&) = nullptr;
void ChangeOnRead(const std::string& path) {
    ++g_blocks;
    if (path == g_changing && g_change) g_change(path);
}

TEST_F(FileAccessTest, RefusesAFileChangedWhileRead) {
    struct Case {
        const char* what;
        void (*change)(const std::string&);
    };
    const Case cases[] = {
        {"grows", [](const std::string& p) { std::ofstream(p, std::ios::app) << std::string(1 << 16, 'g'); }},
        {"rewritten in place, same size", [](const std::string& p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f << 'Z';
             f.close();
             struct timespec later[2] = {{0, UTIME_OMIT}, {0, 0}};
             ::clock_gettime(CLOCK_REALTIME, &later[1]);
             later[1].tv_sec += 5;  // a coarse clock still sees the change
             ::utimensat(AT_FDCWD, p.c_str(), later, 0);
         }},
        {"shrinks", [](const std::string& p) { fs::resize_file(p, 10); }},
    };
    platform::SetReadObserver(ChangeOnRead);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_changing = Path("changing");
        Write("changing", std::string(100000, 'a'));  // two blocks
        g_change = c.change;
        g_blocks = 0;
        std::vector<uint8_t> bytes;
        EXPECT_EQ(platform::ReadWholeFile(g_changing, 1u << 30, bytes), OpenStatus::Changed);
        EXPECT_TRUE(bytes.empty());
        EXPECT_LE(g_blocks, 2);
    }
    g_change = nullptr;
    // Unchanged, the same file reads whole.
    Write("changing", std::string(100000, 'a'));
    std::vector<uint8_t> bytes;
    EXPECT_EQ(platform::ReadWholeFile(g_changing, 1u << 30, bytes), OpenStatus::Ok);
    EXPECT_EQ(bytes.size(), 100000u);
    platform::SetReadObserver(nullptr);
}

// Each refusal says why, naming the file, and the size for a file too large.
TEST_F(FileAccessTest, RefusalReasonsSayWhy) {
    Write("big", "");
    fs::resize_file(Path("big"), uint64_t(2) << 30);  // sparse: no disk taken
    struct Case {
        OpenStatus status;
        std::string path;
        std::string words;
    };
    const Case cases[] = {
        {OpenStatus::Missing, Path("none"), "introuvable"},
        {OpenStatus::Unreadable, Path("big"), "n'est pas lisible"},
        {OpenStatus::NotRegular, Path("big"), "n'est pas un fichier ordinaire"},
        {OpenStatus::TooLarge, Path("big"), "trop gros pour son format : 2147483648 octets (au plus 1000)"},
        {OpenStatus::Changed, Path("big"), "a changé pendant sa lecture"},
    };
    for (const Case& c : cases) {
        const std::string reason = platform::RefusalReason(c.path, c.status, 1000);
        EXPECT_NE(reason.find(c.words), std::string::npos) << reason;
        EXPECT_NE(reason.find(c.path), std::string::npos) << reason;
        EXPECT_EQ(platform::WithRefusalReason("Échec.", c.path, c.status, 1000), "Échec.\n" + reason);
    }
    EXPECT_EQ(platform::RefusalReason(Path("big"), OpenStatus::Ok, 1000), "");
    EXPECT_EQ(platform::WithRefusalReason("Échec.", Path("big"), OpenStatus::Ok, 1000), "Échec.");
}

// A temporary whose writer is gone goes whatever its age; one of a running writer stays until
// old, unless that process started after the temporary was last changed (its id was reused);
// one that names no writer goes only once old. Files that merely look alike, links and folders stay.
TEST_F(FileAccessTest, RemovesOnlyTemporariesNoRunningProcessOwns) {
    const pid_t gone = zephan_test_support::EndedProcessId();
    ASSERT_GT(gone, 0);
    const std::string deadPid = std::to_string(gone);
    const std::string ownPid = std::to_string(::getpid());
    struct Case {
        std::string name;
        int age;
        bool removed;
    };
    const Case cases[] = {
        {".zephan-tmp." + deadPid + ".plan.zpn.Ab12Cd", 0, true},
        {".zephan-tmp." + deadPid + ".plan.zpn.Ab12Ce", 7200, true},
        {".zephan-tmp." + ownPid + ".plan.zpn.Ab12Cd", 0, false},
        // Its id now names this process, started long after the temporary was last changed.
        {".zephan-tmp." + ownPid + ".plan.zpn.Ab12Cf", 3000, true},
        {".zephan-tmp." + ownPid + ".plan.zpn.Ab12Ce", 7200, true},
        // init runs as long as the machine: a temporary it seems to own goes only once old.
        {".zephan-tmp.1.plan.zpn.Ab12Cd", 60, false},
        {".zephan-tmp.1.plan.zpn.Ab12Ce", 7200, true},
        {".zephan-tmp-plan.zpn.Ab12Cd", 7200, true},
        {".zephan-tmp-x.AAAAAA", 3700, true},
        {".zephan-tmp-plan.zpn.Zz99zz", 60, false},
        {"plan.zpn", 7200, false},
        {"plan.zpn.tmpAb12Cd", 7200, false},
        {".zephan-tmp-plan.zpn", 7200, false},
        {".zephan-tmp-plan.zpn.Ab12C", 7200, false},
        {".zephan-tmp-plan.zpn.Ab-2Cd", 7200, false},
        {".zephan-tmp.x" + deadPid + ".plan.Ab12Cd", 7200, false},
        {".zephan-tmp.0.plan.Ab12Cd", 7200, false},
        {"x.zephan-tmp-plan.Ab12Cd", 7200, false},
    };
    for (const Case& c : cases) {
        Write(c.name, "x");
        AgeFile(Path(c.name), c.age);
    }
    // Our name on a link and on a folder: neither is removed, nor what the link names.
    Write("kept.txt", "keep");
    const std::string link = ".zephan-tmp." + deadPid + ".link.Qq11Qq";
    const std::string folder = ".zephan-tmp." + deadPid + ".dir.Ww22Ww";
    fs::create_symlink(Path("kept.txt"), Path(link));
    fs::create_directory(Path(folder));

    EXPECT_EQ(platform::RemoveStaleTemporaries(dir_), 7);
    const auto names = FolderNames(dir_);
    for (const Case& c : cases) EXPECT_EQ(names.count(c.name) == 0, c.removed) << c.name;
    EXPECT_TRUE(names.count(link));
    EXPECT_TRUE(names.count(folder));
    EXPECT_TRUE(names.count("kept.txt"));
}

TEST_F(FileAccessTest, TemporaryNameStaysInTheFolderAndWithinNameLimits) {
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(platform::AtomicTempTemplate("/a/b/plan.zpn"), "/a/b/.zephan-tmp." + pid + ".plan.zpn.XXXXXX");
    EXPECT_EQ(platform::AtomicTempTemplate("plan.zpn"), ".zephan-tmp." + pid + ".plan.zpn.XXXXXX");
    const std::string longName(255, 'n');
    const std::string templ = platform::AtomicTempTemplate("/a/" + longName);
    EXPECT_LE(templ.size() - 3, 255u);
    EXPECT_EQ(templ.rfind("/a/.zephan-tmp." + pid + ".", 0), 0u);
}

// A writer killed half-way leaves its temporary; the next save in the same folder removes it
// at once (its writer is gone), so that only the file itself is left, with the last content.
TEST_F(FileAccessTest, SaveAfterAKilledWriterLeavesOnlyTheRightFile) {
    const std::string target = Path("big.bin");
    const std::vector<uint8_t> big(24u << 20, 0xAB);
    const std::string left = zephan_test_support::KillWriterHalfWay(
        dir_, [&] { platform::WriteFileAtomic(target, big); });
    ASSERT_FALSE(left.empty()) << "no writer was caught half-way";

    ASSERT_TRUE(platform::WriteFileAtomic(target, std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(FolderNames(dir_), std::set<std::string>{"big.bin"});
    std::vector<uint8_t> back;
    ASSERT_TRUE(platform::ReadFileBytes(target, back));
    EXPECT_EQ(back, (std::vector<uint8_t>{4, 5}));
}

}  // namespace
