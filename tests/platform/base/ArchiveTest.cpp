#include "platform/base/Archive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

using platform::Archive;

TEST(Archive, StoresLittleEndianAndReadsBack) {
    Archive out;
    out.WriteInt32(-2);
    out.WriteUInt32(0x01020304u);
    out.WriteDouble(1.5);
    ASSERT_EQ(out.Size(), 16u);
    const auto& b = out.Bytes();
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
    EXPECT_EQ(in.ReadInt32(), 0);
    EXPECT_TRUE(in.Failed());
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_FALSE(in.Skip(1));
}

TEST(Archive, CountedStringLengthForms) {
    struct Case { size_t length; size_t prefix; };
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

TEST(Archive, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
    auto dir = std::filesystem::temp_directory_path() / ("arch" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "a.bin").string();
    ASSERT_TRUE(platform::WriteFileAtomic(path, std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(platform::WriteFileAtomic(path, std::vector<uint8_t>{9}));
    std::vector<uint8_t> back;
    ASSERT_TRUE(platform::ReadFileBytes(path, back));
    EXPECT_EQ(back, std::vector<uint8_t>{9});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
    // A folder that does not exist: the save fails and says so.
    EXPECT_FALSE(platform::WriteFileAtomic((dir / "no" / "x.bin").string(), std::vector<uint8_t>{1}));
    std::filesystem::remove_all(dir);
}
