#include "platform/base/FileAccess.h"

#include "platform/base/Archive.h"
#include "tests/platform/base/InterruptedWrite.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::OpenStatus;
using zephan_test_support::AgeFile;
using zephan_test_support::FolderNames;

namespace {

class FileAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zephan-access-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (fs::path(dir_) / name).string(); }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string dir_;
};

// A FIFO with no writer, a device that never ends, a folder, a socket: each is refused at
// once by every way a reader opens a file, and nothing is read.
TEST_F(FileAccessTest, RefusesAnythingButARegularFileWithinItsCap) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    fs::create_directory(Path("folder"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Path("sock").c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    Write("ten", "0123456789");
    Write("empty", "");
    fs::create_symlink(Path("ten"), Path("link"));
    struct Case {
        std::string path;
        uint64_t cap;
        OpenStatus expected;
    };
    const Case cases[] = {
        {Path("missing"), 100, OpenStatus::Missing},
        {Path("ten/below"), 100, OpenStatus::Missing},
        {Path("fifo"), 100, OpenStatus::NotRegular},
        {"/dev/zero", 100, OpenStatus::NotRegular},
        {Path("folder"), 100, OpenStatus::NotRegular},
        {Path("sock"), 100, OpenStatus::NotRegular},
        {Path("ten"), 9, OpenStatus::TooLarge},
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
    }
    ::alarm(0);
    ::close(sock);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(platform::ReadWholeFile(Path("ten"), 10, bytes), OpenStatus::Ok);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
}

// Only old temporaries of atomic writes go; a young one may belong to a live writer, and
// files that merely look alike, links and folders stay.
TEST_F(FileAccessTest, RemovesOnlyItsOwnOldTemporaries) {
    struct Case {
        std::string name;
        int age;
        bool removed;
    };
    const Case cases[] = {
        {".zephan-tmp-plan.zpn.Ab12Cd", 7200, true},
        {".zephan-tmp-x.AAAAAA", 3700, true},
        {".zephan-tmp-plan.zpn.Zz99zz", 60, false},
        {"plan.zpn", 7200, false},
        {"plan.zpn.tmpAb12Cd", 7200, false},
        {".zephan-tmp-plan.zpn", 7200, false},
        {".zephan-tmp-plan.zpn.Ab12C", 7200, false},
        {".zephan-tmp-plan.zpn.Ab-2Cd", 7200, false},
        {"x.zephan-tmp-plan.Ab12Cd", 7200, false},
    };
    for (const Case& c : cases) {
        Write(c.name, "x");
        AgeFile(Path(c.name), c.age);
    }
    // Our name on a link and on a folder: neither is removed, nor what the link names.
    Write("kept.txt", "keep");
    AgeFile(Path("kept.txt"), 7200);
    fs::create_symlink(Path("kept.txt"), Path(".zephan-tmp-link.Qq11Qq"));
    AgeFile(Path(".zephan-tmp-link.Qq11Qq"), 7200);
    fs::create_directory(Path(".zephan-tmp-dir.Ww22Ww"));
    AgeFile(Path(".zephan-tmp-dir.Ww22Ww"), 7200);

    EXPECT_EQ(platform::RemoveStaleTemporaries(dir_), 2);
    const auto names = FolderNames(dir_);
    for (const Case& c : cases) EXPECT_EQ(names.count(c.name) == 0, c.removed) << c.name;
    EXPECT_TRUE(names.count(".zephan-tmp-link.Qq11Qq"));
    EXPECT_TRUE(names.count(".zephan-tmp-dir.Ww22Ww"));
    EXPECT_TRUE(names.count("kept.txt"));
}

TEST_F(FileAccessTest, TemporaryNameStaysInTheFolderAndWithinNameLimits) {
    EXPECT_EQ(platform::AtomicTempTemplate("/a/b/plan.zpn"), "/a/b/.zephan-tmp-plan.zpn.XXXXXX");
    EXPECT_EQ(platform::AtomicTempTemplate("plan.zpn"), ".zephan-tmp-plan.zpn.XXXXXX");
    const std::string longName(255, 'n');
    const std::string templ = platform::AtomicTempTemplate("/a/" + longName);
    EXPECT_LE(templ.size() - 3, 255u);
    EXPECT_EQ(templ.rfind("/a/.zephan-tmp-", 0), 0u);
}

// A writer killed half-way leaves its temporary; the next save of the same file removes it
// once it is old, so that only the file itself is left, with the last content saved.
TEST_F(FileAccessTest, SaveAfterAKilledWriterLeavesOnlyTheRightFile) {
    const std::string target = Path("big.bin");
    const std::vector<uint8_t> big(24u << 20, 0xAB);
    const std::string left = zephan_test_support::KillWriterHalfWay(
        dir_, [&] { platform::WriteFileAtomic(target, big); });
    ASSERT_FALSE(left.empty()) << "no writer was caught half-way";

    // A young temporary may belong to a writer still running: kept.
    ASSERT_TRUE(platform::WriteFileAtomic(target, std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(FolderNames(dir_).count(left));

    AgeFile(Path(left), 2 * 3600);
    ASSERT_TRUE(platform::WriteFileAtomic(target, std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(FolderNames(dir_), std::set<std::string>{"big.bin"});
    std::vector<uint8_t> back;
    ASSERT_TRUE(platform::ReadFileBytes(target, back));
    EXPECT_EQ(back, (std::vector<uint8_t>{4, 5}));
}

}  // namespace
