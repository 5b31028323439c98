/*
 * Checks the colour table behind the Palette functions: its starting entries, writes and reads,
 * nearest-colour search, system colours and loading from a profile. The table is shared by the
 * whole process, so the fixture resets it around each test and a changed entry cannot leak into
 * the next one. Entries 16 to 22 also hold environment colours, which is why the tests set them by
 * one function and read them back by index.
 */
#include "editor/entities/Palette.h"
#include "platform/profile/Profile.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>

using platform::gfx::COLORREF;
using platform::gfx::RGB;

namespace {

class PaletteTest : public ::testing::Test {
protected:
    void SetUp() override { PaletteReset(); }
    void TearDown() override { PaletteReset(); }
};

TEST_F(PaletteTest, InitialEntriesAsBytes)
{
    const struct { int index; COLORREF colour; } cases[] = {
        {0, RGB(0, 0, 0)},        {1, RGB(255, 0, 0)},      {7, RGB(255, 255, 255)},
        {8, RGB(127, 127, 127)},  {13, RGB(127, 127, 0)},   {14, RGB(127, 0, 127)},
        {15, RGB(127, 127, 127)}, {16, RGB(255, 255, 128)}, {17, RGB(255, 255, 255)},
        {18, RGB(128, 128, 128)}, {19, RGB(255, 0, 128)},   {20, RGB(128, 128, 255)},
        {21, RGB(0, 0, 128)},     {22, RGB(255, 128, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PaletteGetColour(c.index), c.colour) << c.index;
    EXPECT_EQ(PaletteVirAzaBackground(), RGB(255, 255, 128));
    EXPECT_EQ(PaletteGetCaoBackground(), RGB(255, 255, 255));
    EXPECT_EQ(PaletteGetGridColour(), RGB(128, 128, 128));
}

TEST_F(PaletteTest, EverySetColourReadsBackUnchanged)
{
    // Covers the full 24-bit range, 16,777,216 values. The plain comparison stops at the first
    // mismatch instead of reporting millions.
    for (COLORREF c = 0; c <= 0xFFFFFF; ++c) {
        PaletteSetColour(3, c);
        if (PaletteGetColour(3) != c)
            FAIL() << std::hex << c;
    }
}

TEST_F(PaletteTest, EnvironmentSetters)
{
    PaletteSetFaoBackground(RGB(1, 2, 3));
    PaletteSetCaoBackground(RGB(4, 5, 6));
    PaletteSetGridColour(RGB(7, 8, 9));
    // The value given to the Fao setter is read through slot 16, where the loaded profile value is
    // also expected.
    EXPECT_EQ(PaletteGetColour(16), RGB(1, 2, 3));
    EXPECT_EQ(PaletteGetCaoBackground(), RGB(4, 5, 6));
    EXPECT_EQ(PaletteGetGridColour(), RGB(7, 8, 9));
}

TEST_F(PaletteTest, IndexOutsideTableIsHarmless)
{
    // 22 is the last index, so 23 is the first one past the end. Writes outside are dropped, while
    // reads outside give entry 0.
    PaletteSetColour(23, RGB(9, 9, 9));
    PaletteSetColour(-1, RGB(9, 9, 9));
    EXPECT_EQ(PaletteGetColour(23), PaletteGetColour(0));
    EXPECT_EQ(PaletteGetColour(-100000), PaletteGetColour(0));
    EXPECT_EQ(PaletteGetColour(22), RGB(255, 128, 0));
}

TEST_F(PaletteTest, NearestBasicColour)
{
    // Per channel, 128 is 127 away from white and 128 away from black, so white wins; 127 tips the
    // other way. Entry 8 holds exactly (127, 127, 127) yet is not returned, so the search stops
    // before it.
    EXPECT_EQ(PaletteNearestBasicColour(RGB(128, 128, 128)), 7);
    EXPECT_EQ(PaletteNearestBasicColour(RGB(127, 127, 127)), 0);
    EXPECT_EQ(PaletteNearestBasicColour(RGB(192, 0, 0)), 1);
    EXPECT_EQ(PaletteNearestBasicColour(RGB(0, 250, 240)), 4);
    EXPECT_EQ(PaletteNearestBasicColour(RGB(255, 255, 0)), 6);
    // Compared with the current entries, not the initial ones.
    PaletteSetColour(5, RGB(0, 0, 0));
    EXPECT_EQ(PaletteNearestBasicColour(RGB(0, 0, 0)), 0);  // a tie keeps the lower index
    // Magenta is now equally far from red, blue and white: the lowest wins.
    EXPECT_EQ(PaletteNearestBasicColour(RGB(255, 0, 255)), 1);
}

TEST_F(PaletteTest, SystemColoursLeaveFirstSlot)
{
    int out[21];
    // A marker value shows that slot 0 is left untouched; the colours start at slot 1.
    out[0] = -77;
    PaletteGetSystemColours(out);
    EXPECT_EQ(out[0], -77);
    EXPECT_EQ(static_cast<COLORREF>(out[1]), RGB(0, 0, 0));
    EXPECT_EQ(static_cast<COLORREF>(out[8]), RGB(192, 192, 192));
    EXPECT_EQ(static_cast<COLORREF>(out[14]), RGB(255, 0, 0));
    EXPECT_EQ(static_cast<COLORREF>(out[20]), RGB(255, 255, 255));
}

TEST_F(PaletteTest, AbsInt)
{
    EXPECT_EQ(AbsInt(-5), 5);
    EXPECT_EQ(AbsInt(5), 5);
    EXPECT_EQ(AbsInt(0), 0);
    // Negating INT_MIN would overflow, so the result saturates at INT_MAX.
    EXPECT_EQ(AbsInt(INT_MIN), INT_MAX);
}

TEST_F(PaletteTest, EnvironmentColoursFromProfile)
{
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("ent-palette-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("ZEPHAN_PROFILE_DIR", dir.c_str(), 1);
    {
        // The variable is set before the profile is opened, and the inner scope closes the profile
        // before the folder is removed.
        platform::Profile profile("Velmar");
        ASSERT_TRUE(profile.WriteInt("Preferences\\Couleur", "CouleurDeSelection",
                                     static_cast<int32_t>(RGB(10, 20, 30))));
        ASSERT_TRUE(profile.WriteInt("Preferences\\Couleur", "CouleurDeFondFao",
                                     static_cast<int32_t>(RGB(1, 1, 1))));
        PaletteLoadEnvironmentColours(profile);
    }
    ::unsetenv("ZEPHAN_PROFILE_DIR");
    std::filesystem::remove_all(dir);
    // Checked after the folder is gone, so the values must already be in the palette.
    EXPECT_EQ(PaletteGetColour(19), RGB(10, 20, 30));
    EXPECT_EQ(PaletteGetColour(16), RGB(1, 1, 1));
    // Absent values keep their entries.
    EXPECT_EQ(PaletteGetColour(22), RGB(255, 128, 0));
    EXPECT_EQ(PaletteGetColour(17), RGB(255, 255, 255));
}

}  // namespace
