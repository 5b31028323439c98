/*
 * Loads real files from a temporary folder through LoadFileToMemory and checks what the caller
 * gets back: the result code, the byte block and, where asked for, the size and the open status.
 * The cases run from paths that cannot be loaded, through sizes near multiples of 32768, to a file
 * that changes during the read. The optional text argument decides the shape of the block: without
 * it the block is exactly the file, with it the text and a zero follow.
 */
#include "control/core/FileLoad.h"

#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>

#include "control/core/NcErrors.h"
#include "TestFolder.h"
#include "tests/platform/base/HostileFiles.h"

namespace control {
namespace {

using FileLoad = testing::TestFolder;

TEST_F(FileLoad, ErrorsOfTheFile) {
    // The block starts with three bytes in it, so that finding it empty after a failed load shows
    // that it was cleared.
    std::vector<uint8_t> block = {1, 2, 3};
    int32_t size = -1;
    EXPECT_EQ(LoadFileToMemory(Path("absent"), &size, block), NcErrFileNotFound);
    Write("empty", "");
    EXPECT_EQ(LoadFileToMemory(Path("empty"), &size, block), NcErrFileAccess);
    EXPECT_TRUE(block.empty());
    EXPECT_EQ(LoadFileToMemory(dir_.string(), &size, block), NcErrFileOpen);  // a folder
    // A FIFO nobody writes to would block a plain open for ever; a device never ends.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(LoadFileToMemory(Path("fifo"), &size, block), NcErrFileOpen);
    EXPECT_EQ(LoadFileToMemory("/dev/zero", &size, block), NcErrFileOpen);
    EXPECT_TRUE(block.empty());
}

TEST_F(FileLoad, SizesAroundTheReadBlock) {
    for (size_t n : {size_t(1), size_t(32767), size_t(32768), size_t(65536), size_t(70000)}) {
        std::string bytes(n, '\0');
        // The step of 7 is odd, so the pattern runs through 256 different values before it
        // repeats.
        for (size_t i = 0; i < n; ++i) bytes[i] = char(i * 7);
        Write("f", bytes);
        std::vector<uint8_t> block;
        int32_t size = 0;
        ASSERT_EQ(LoadFileToMemory(Path("f"), &size, block), 0) << n;
        EXPECT_EQ(size, int32_t(n));
        ASSERT_EQ(block.size(), n);  // exactly the bytes, no terminator
        EXPECT_EQ(std::memcmp(block.data(), bytes.data(), n), 0) << n;
    }
}

TEST_F(FileLoad, AppendsTheTextAndItsZero) {
    Write("src.spa", "ABC");
    std::vector<uint8_t> block;
    ASSERT_EQ(LoadFileToMemory(Path("src.spa"), nullptr, block, "\r\nFINSOURCE\r\n"), 0);
    // Three bytes of file, thirteen of text (two line ends of 2 and a word of 9) and the zero.
    ASSERT_EQ(block.size(), 3u + 13u + 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(block.data()), "ABC\r\nFINSOURCE\r\n");
}

// A file that grows while it is read is refused with the guarded read's reason, nothing kept;
// once it holds still it reads again.
TEST_F(FileLoad, FileChangedWhileReadIsRefused) {
    Write("prog.iso", std::string(70000, 'G'));
    std::vector<uint8_t> block;
    platform::OpenStatus refusal = platform::OpenStatus::Ok;
    {
        zephan_test_support::GrowsWhileRead grows(Path("prog.iso"));
        EXPECT_EQ(LoadFileToMemory(Path("prog.iso"), nullptr, block, "\r\nFINSOURCE\r\n", &refusal),
                  NcErrFileRead);
        EXPECT_EQ(refusal, platform::OpenStatus::Changed);
        EXPECT_TRUE(block.empty());
    }
    // The helper's scope has ended, so the file no longer grows. No text is passed here: the block
    // exceeds 70000 because the file itself did grow.
    ASSERT_EQ(LoadFileToMemory(Path("prog.iso"), nullptr, block, nullptr, &refusal), 0);
    EXPECT_EQ(refusal, platform::OpenStatus::Ok);
    EXPECT_GT(block.size(), 70000u);
    EXPECT_EQ(LoadFileToMemory(Path("absent"), nullptr, block, nullptr, &refusal), NcErrFileNotFound);
    EXPECT_EQ(refusal, platform::OpenStatus::Missing);
}

TEST(AppendText, CopiesTheZero) {
    char buf[8];
    // Filled with x so that a missing zero would show in the comparison.
    std::memset(buf, 'x', sizeof buf);
    AppendText(buf, "ab");
    EXPECT_STREQ(buf, "ab");
}

}  // namespace
}  // namespace control
