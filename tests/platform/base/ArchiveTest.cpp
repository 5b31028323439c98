/*
 * Checks the byte archive and the whole-file reads and writes that go with it. The in-memory tests
 * write values into one archive and build a second from its bytes, so layout and reading back are
 * checked together, along with short input and patched fields. The file tests work in temporary
 * folders named after the process id, save through WriteFileAtomic, read back with ReadFileBytes,
 * and then look at the mode, the links and the folder's entries.
 */
#include "platform/base/Archive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using platform::Archive;

TEST(Archive, StoresLittleEndianAndReadsBack) {
    Archive out;
    out.WriteInt32(-2);
    out.WriteUInt32(0x01020304u);
    out.WriteDouble(1.5);
    // 4 + 4 + 8 bytes; an assertion that stops the test, since the lines below index up to byte
    // 15.
    ASSERT_EQ(out.Size(), 16u);
    const auto& b = out.Bytes();
    // -2 is 0xFFFFFFFE, so its low byte 0xFE comes first; the unsigned value fills bytes 4 to 7
    // and the double bytes 8 to 15.
    EXPECT_EQ(b[0], 0xFE);
    EXPECT_EQ(b[3], 0xFF);
    EXPECT_EQ(b[4], 0x04);
    EXPECT_EQ(b[7], 0x01);
    EXPECT_EQ(b[15], 0x3F);  // 1.5 = 0x3FF8000000000000
    EXPECT_EQ(b[14], 0xF8);

    Archive in(out.Bytes());
    EXPECT_EQ(in.ReadInt32(), -2);
    EXPECT_EQ(in.ReadUInt32(), 0x01020304u);
    EXPECT_EQ(in.ReadDouble(), 1.5);
    EXPECT_FALSE(in.Failed());
    EXPECT_EQ(in.Remaining(), 0u);
}

TEST(Archive, ShortReadFailsWithZerosInsteadOfReadingPastTheEnd) {
    const uint8_t three[] = {1, 2, 3};
    Archive in(three, sizeof three);
    // Three bytes are one short of an int32: the read gives 0 and also uses up the leftover bytes,
    // so not even one can be skipped afterwards.
    EXPECT_EQ(in.ReadInt32(), 0);
    EXPECT_TRUE(in.Failed());
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_FALSE(in.Skip(1));
}

TEST(Archive, CountedStringLengthForms) {
    struct Case { size_t length; size_t prefix; };
    // The lengths sit on the edges of the prefix forms: 254 still fits the single byte, 255 moves
    // to three bytes, and 70000, above the 16-bit limit of 65535, takes seven.
    for (Case c : {Case{0, 1}, Case{254, 1}, Case{255, 3}, Case{70000, 7}}) {
        std::string s(c.length, 'x');
        Archive out;
        out.WriteCountedString(s);
        EXPECT_EQ(out.Size(), c.length + c.prefix) << c.length;
        Archive in(out.Bytes());
        std::string back;
        ASSERT_TRUE(in.ReadCountedString(back));
        EXPECT_EQ(back, s);
    }
    // A length that runs past the end is refused without allocating it.
    const uint8_t hostile[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a'};
    // After the 0xFF and 0xFFFF markers the length reads 0x7FFFFFFF, about 2 GiB, while a single
    // byte follows.
    Archive in(hostile, sizeof hostile);
    std::string back;
    EXPECT_FALSE(in.ReadCountedString(back));
    EXPECT_TRUE(back.empty());
}

TEST(Archive, OverwritePatchesAnEarlierField) {
    Archive out;
    out.WriteInt32(0);
    out.WriteInt32(7);
    out.OverwriteInt32(0, 42);
    Archive in(out.Bytes());
    EXPECT_EQ(in.ReadInt32(), 42);
    EXPECT_EQ(in.ReadInt32(), 7);
}

TEST(Archive, AtomicWriteKeepsTheModeAndWritesThroughLinks) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("archlink" + std::to_string(::getpid()));
    // Links left from an earlier run would make symlink fail, as it does not replace an existing
    // name.
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    struct Case {
        const char* name;
        const char* written;  // the path given to the write
        const char* target;   // the file that must hold the bytes
        const char* link;     // a link to make first (written -> link text), or null
        int mode;             // the target's mode before, or -1 when it does not exist
        int expectedMode;
    };
    const Case cases[] = {
        {"a file of mode 0640 keeps it", "a.bin", "a.bin", nullptr, 0640, 0640},
        {"a read-only file keeps its mode", "r.bin", "r.bin", nullptr, 0444, 0444},
        {"a new file gets 0644", "n.bin", "n.bin", nullptr, -1, 0644},
        {"a relative link", "rel.lnk", "sub/t.bin", "sub/t.bin", 0600, 0600},
        {"a link to a link", "twice.lnk", "sub/u.bin", "rel2.lnk", 0660, 0660},
        {"a dangling link creates its target", "dangling.lnk", "sub/new.bin", "sub/new.bin", -1, 0644},
    };
    ::symlink("sub/u.bin", (dir / "rel2.lnk").c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir / c.target;
        // The old content {7} differs from the {1, 2} saved below, so a write that missed the
        // target would show.
        if (c.mode >= 0) {
            ASSERT_TRUE(platform::WriteFileAtomic(target.string(), std::vector<uint8_t>{7}));
            ::chmod(target.c_str(), static_cast<mode_t>(c.mode));
        }
        // A relative link text is resolved from the link's own folder, so "sub/t.bin" means the
        // one under dir.
        if (c.link != nullptr) {
            ASSERT_EQ(::symlink(c.link, (dir / c.written).c_str()), 0);
        }
        ASSERT_TRUE(platform::WriteFileAtomic((dir / c.written).string(), std::vector<uint8_t>{1, 2}));
        std::vector<uint8_t> back;
        ASSERT_TRUE(platform::ReadFileBytes(target.string(), back));
        EXPECT_EQ(back, (std::vector<uint8_t>{1, 2}));
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        // The mask drops the file type bits of st_mode and keeps the permission bits.
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.expectedMode));
        if (c.link != nullptr) {
            EXPECT_TRUE(fs::is_symlink(dir / c.written));  // the link stays a link
        }
    }
    fs::remove_all(dir);
}

TEST(Archive, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
    auto dir = std::filesystem::temp_directory_path() / ("arch" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "a.bin").string();
    ASSERT_TRUE(platform::WriteFileAtomic(path, std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(platform::WriteFileAtomic(path, std::vector<uint8_t>{9}));
    std::vector<uint8_t> back;
    ASSERT_TRUE(platform::ReadFileBytes(path, back));
    EXPECT_EQ(back, std::vector<uint8_t>{9});
    // Only a.bin may be left after two saves; a forgotten temporary would raise the count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
    // A folder that does not exist: the save fails and says so.
    EXPECT_FALSE(platform::WriteFileAtomic((dir / "no" / "x.bin").string(), std::vector<uint8_t>{1}));
    std::filesystem::remove_all(dir);
}
