/*
 * Checks the machining record from its defaults to its stored form: the values taken from the
 * profile, the 600-byte image, copying, the comparison flags and the questions asked of a kind.
 * Most checks go through Image, which serialises a record so that two can be compared byte for
 * byte, pads and reserved fields included. The layout test walks a table that pairs each field's
 * offset with a setter returning the bytes expected there. Tests that read settings use the
 * fixture, which points the profile at an empty folder of their own before the body runs and
 * removes it afterwards.
 */
#include "editor/machining/MachiningRecord.h"
#include "platform/base/Archive.h"
#include "platform/profile/Profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Comparing images finds differences that a list of field comparisons would miss, such as a pad
// that is not zero or bytes left behind a text's terminator.
Bytes Image(const MachiningRecord& r)
{
    platform::Archive ar;
    WriteMachiningRecord(ar, r);
    return ar.TakeBytes();
}

// Gives the expected bytes without using the archive, so the writer is checked against something
// other than itself.
template <class T>
Bytes Le(T v)
{
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);  // the test host is little-endian, as the format
    return b;
}

// Each test runs against its own empty settings folder.
class MachiningRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process number and the test name keep tests that run at the same time out of each
        // other's settings.
        dir = std::filesystem::temp_directory_path() /
              ("mach-record-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process numbers are reused, so a folder of the same name may remain from a run that was
        // broken off.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ::setenv("ZEPHAN_PROFILE_DIR", dir.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("ZEPHAN_PROFILE_DIR");
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

TEST_F(MachiningRecordTest, DefaultsWithAnEmptyProfile)
{
    MachiningRecord r;
    // The record is dirtied first, the text without any terminator and the kind with 7, to show
    // that initialising overwrites old content and does not rely on a fresh record.
    std::memset(&r.materialName, 'x', sizeof r.materialName);  // must be emptied
    r.kind = 7;
    ASSERT_EQ(InitMachiningRecord(r), 0);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.materialName[0], '\0');
    EXPECT_EQ(r.roughingTool.slot, -1);
    EXPECT_EQ(r.finishingTool.slot, -1);
    EXPECT_EQ(r.roughingTool.name[0], '\0');
    EXPECT_EQ(r.autoWeld, 1);
    EXPECT_EQ(r.weldDistance, 0.05);
    EXPECT_EQ(r.singlePassFinish, 1);
    EXPECT_EQ(r.roughingContourFinish, 1);
    EXPECT_EQ(r.finishingQuality, 1);
    EXPECT_EQ(r.crossRecut, 1);
    EXPECT_EQ(r.roughingSweepAngle, 15.0);
    EXPECT_EQ(r.finishingSweepAngle, 15.0);
    EXPECT_EQ(r.recutAngle, 15.0);
    EXPECT_EQ(r.roughingTolerance, 0.1);
    EXPECT_EQ(r.roughingStepOver, 50.0);
    EXPECT_EQ(r.roughingStock, 0.5);
    EXPECT_EQ(r.finishingTolerance, 0.05);
    EXPECT_EQ(r.scallopHeight, 0.05);
    EXPECT_EQ(r.depth, 0.0);
    EXPECT_EQ(r.finishingStock, 0.0);

    // Every other byte of the image is zero: pads included.
    MachiningRecord expected;
    expected.autoWeld = 1;
    expected.weldDistance = 0.05;
    expected.singlePassFinish = 1;
    expected.roughingTool.slot = -1;
    expected.roughingTolerance = 0.1;
    expected.roughingContourFinish = 1;
    expected.roughingSweepAngle = 15.0;
    expected.roughingStepOver = 50.0;
    expected.roughingStock = 0.5;
    expected.finishingTool.slot = -1;
    expected.finishingQuality = 1;
    expected.finishingTolerance = 0.05;
    expected.finishingSweepAngle = 15.0;
    expected.crossRecut = 1;
    expected.recutAngle = 15.0;
    expected.scallopHeight = 0.05;
    EXPECT_EQ(Image(r), Image(expected));
    // A read wrote nothing.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// Numbers are stored as text and read leniently: leading blanks are skipped and reading stops at
// the first character that does not fit, so "  35.5mm" gives 35.5. A word gives 0.0, not the
// default of 0.5, and a negative value is kept as it is.
TEST_F(MachiningRecordTest, ProfileValuesAndTextsThatAreNotNumbers)
{
    platform::Profile profile("Velmar");
    const char* s = "Preferences\\Avances";
    ASSERT_TRUE(profile.WriteString(s, "EbChtol", "0.2"));
    ASSERT_TRUE(profile.WriteString(s, "EbStepover", "  35.5mm"));
    ASSERT_TRUE(profile.WriteString(s, "EbStock", "beaucoup"));
    ASSERT_TRUE(profile.WriteString(s, "FiChtolMoy", ""));
    ASSERT_TRUE(profile.WriteString(s, "fiScallopMoy", "-0.01"));
    MachiningRecord r;
    ASSERT_EQ(InitMachiningRecord(r, profile), 0);
    EXPECT_EQ(r.roughingTolerance, 0.2);
    EXPECT_EQ(r.roughingStepOver, 35.5);
    EXPECT_EQ(r.roughingStock, 0.0);
    EXPECT_EQ(r.finishingTolerance, 0.0);
    EXPECT_EQ(r.scallopHeight, -0.01);
    // The one-argument form reads the editor's own settings.
    MachiningRecord editor;
    InitMachiningRecord(editor);
    EXPECT_EQ(Image(editor), Image(r));
}

// One row per field of the image: where it lies and how to give it a value
// whose bytes are known.
struct FieldRow {
    const char* name;
    int offset;
    // Changes one field of the record and returns the bytes that must then appear at the offset;
    // their number is also the size of the field.
    std::function<Bytes(MachiningRecord&)> set;
};

Bytes SetInt(std::int32_t& f, int offset)
{
    // The value depends on the offset, so two fields that changed places would be noticed. At
    // offset 64 it is 0x41000000 + 193 = 0x410000C1, stored as C1 00 00 41.
    f = 0x41000000 + offset * 3 + 1;
    return Le(f);
}
Bytes SetUInt(std::uint32_t& f, int offset)
{
    // The top bit is set, so the value uses the full unsigned range. The roughing tool's colour,
    // at 120 + 96 = 216, gets 0xC00000D8.
    f = 0xC0000000u + static_cast<std::uint32_t>(offset);
    return Le(f);
}
Bytes SetDouble(double& f, int offset)
{
    // Whole numbers plus a quarter are exact in binary, so no rounding can disturb the byte
    // comparison. The depth at offset 56 gets 1056.25.
    f = 1000.25 + offset;
    return Le(f);
}
template <size_t N>
Bytes SetBytes(char (&f)[N], int offset)
{
    // Fills the text to its last byte and leaves no terminator: the image must carry the whole
    // array, not just the text up to a zero.
    for (size_t i = 0; i < N; ++i)
        f[i] = static_cast<char>('A' + (offset + i) % 26);
    return Bytes(reinterpret_cast<std::uint8_t*>(f), reinterpret_cast<std::uint8_t*>(f) + N);
}
template <size_t N>
Bytes SetBytes(std::uint8_t (&f)[N], int offset)
{
    // The sum wraps at 256, which is harmless: at offset 300 the first byte is 0x80 + 300 = 428,
    // stored as 172. What counts is that the pad bytes differ from the zeros of a default record.
    for (size_t i = 0; i < N; ++i)
        f[i] = static_cast<std::uint8_t>(0x80 + offset + i);
    return Bytes(f, f + N);
}

// The macros use the field's name twice, as text for the failure trace and as the member to set.
// ROW_B picks the text or the pad version of SetBytes by the array's element type.
#define ROW_I(field, off) {#field, off, [](MachiningRecord& r) { return SetInt(r.field, off); }}
#define ROW_U(field, off) {#field, off, [](MachiningRecord& r) { return SetUInt(r.field, off); }}
#define ROW_D(field, off) {#field, off, [](MachiningRecord& r) { return SetDouble(r.field, off); }}
#define ROW_B(field, off) {#field, off, [](MachiningRecord& r) { return SetBytes(r.field, off); }}
// Offsets are relative to the start of the tool block, which takes 104 bytes: the roughing tool
// runs from 120 to 224, where its cutting values begin.
#define TOOL_ROWS(t, base)                                                             \
    ROW_I(t.slot, base), ROW_B(t.name, base + 4), ROW_B(t.namePad, base + 54),         \
        ROW_I(t.shape, base + 56), ROW_I(t.toolKind, base + 60),                       \
        ROW_D(t.diameter, base + 64), ROW_D(t.angleOrCorner, base + 72),               \
        ROW_D(t.cuttingLength, base + 80), ROW_D(t.usefulLength, base + 88),           \
        ROW_U(t.colour, base + 96), ROW_B(t.pad, base + 100)
// Seven doubles without a pad, 56 bytes in all: from 224 the block reaches 280, where
// roughingManual follows.
#define CUTTING_ROWS(c, base)                                                          \
    ROW_D(c.spindleSpeed, base), ROW_D(c.plungeFeed, base + 8), ROW_D(c.feed, base + 16), \
        ROW_D(c.maxDepthPerPass, base + 24), ROW_D(c.peckStep, base + 32),             \
        ROW_D(c.chipBreakDescent, base + 40), ROW_D(c.chipBreakRetract, base + 48)

// The rows must stay in ascending offset order, since the layout test expects each to begin where
// the one before ended. A field added to the record needs its row in the right place.
const std::vector<FieldRow>& Rows()
{
    static const std::vector<FieldRow> rows = {
        ROW_I(kind, 0),
        ROW_B(materialName, 4),
        ROW_D(depth, 56),
        ROW_I(roughingClimb, 64),
        ROW_I(autoClose, 68),
        ROW_I(autoWeld, 72),
        ROW_B(pad76, 76),
        ROW_D(weldDistance, 80),
        ROW_I(climbDirection, 88),
        ROW_I(reserved92, 92),
        ROW_D(reserved96, 96),
        ROW_I(reserved104, 104),
        ROW_I(roughAndFinish, 108),
        ROW_I(singlePassFinish, 112),
        ROW_B(pad116, 116),
        TOOL_ROWS(roughingTool, 120),
        CUTTING_ROWS(roughingCutting, 224),
        ROW_I(roughingManual, 280),
        ROW_B(pad284, 284),
        ROW_D(roughingTolerance, 288),
        ROW_I(roughingContourFinish, 296),
        ROW_B(pad300, 300),
        ROW_D(roughingSweepAngle, 304),
        ROW_I(roughingSweepDirection, 312),
        ROW_I(roughingMethod, 316),
        ROW_D(roughingStepOver, 320),
        ROW_D(roughingStock, 328),
        ROW_D(roughingTime, 336),
        TOOL_ROWS(finishingTool, 344),
        CUTTING_ROWS(finishingCutting, 448),
        ROW_I(finishingManual, 504),
        ROW_I(finishingQuality, 508),
        ROW_D(finishingTolerance, 512),
        ROW_D(finishingSweepAngle, 520),
        ROW_I(finishingMethod, 528),
        ROW_I(crossRecut, 532),
        ROW_D(recutAngle, 536),
        ROW_I(recutDirection, 544),
        ROW_B(pad548, 548),
        ROW_D(scallopHeight, 552),
        ROW_I(variableStep, 560),
        ROW_B(pad564, 564),
        ROW_D(finishingStock, 568),
        ROW_D(finishingTime, 576),
        ROW_I(complementaryShown, 584),
        ROW_I(zoneActive, 588),
        ROW_I(zoneToolInside, 592),
        ROW_I(avoidRestrictionSurfaces, 596),
    };
    return rows;
}

TEST(MachiningRecordImage, EveryFieldAtItsOffset)
{
    MachiningRecord base;
    const Bytes baseImage = Image(base);
    ASSERT_EQ(baseImage.size(), 600u);
    int next = 0;  // the rows cover the 600 bytes without a gap or an overlap
    for (const FieldRow& row : Rows()) {
        SCOPED_TRACE(row.name);
        MachiningRecord r;
        const Bytes expected = row.set(r);
        // A gap means a missing row or a wrong offset, an overlap a field wider than its place.
        EXPECT_EQ(row.offset, next);
        next = row.offset + static_cast<int>(expected.size());
        const Bytes image = Image(r);
        ASSERT_EQ(image.size(), 600u);
        for (int i = 0; i < 600; ++i) {
            // Bytes outside the field must equal those of a default record, so a field that is
            // also written somewhere else is caught.
            const bool inside = i >= row.offset && i < next;
            const std::uint8_t want = inside ? expected[i - row.offset] : baseImage[i];
            ASSERT_EQ(image[i], want) << "byte " << i;
        }
        // And read back into the same field.
        platform::Archive in(image);
        MachiningRecord back;
        // Reading is checked by writing the result again: the bytes are already known to be in the
        // right place, so an identical image means the reader took them from there.
        ASSERT_TRUE(ReadMachiningRecord(in, back));
        EXPECT_EQ(Image(back), image);
    }
    EXPECT_EQ(next, 600);
}

TEST(MachiningRecordImage, AnyImageReadAndWrittenAgainIsIdentical)
{
    // Reserved fields, pads and the bytes after the texts' terminators are
    // carried byte for byte.
    Bytes image(600);
    // A fixed seed gives the same bytes in each run, so a failure can be repeated. Bits 16 to 23
    // are used because the low bits of such a generator repeat after short periods.
    std::uint32_t seed = 12345;
    for (auto& b : image) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    image[4] = 'B';
    image[5] = 0;  // a short text with garbage after its terminator
    platform::Archive in(image);
    MachiningRecord r;
    ASSERT_TRUE(ReadMachiningRecord(in, r));
    // The read must consume exactly the 600 bytes, or whatever follows the record in a longer
    // archive would be read from the wrong place.
    EXPECT_EQ(in.Remaining(), 0u);
    // Images are compared and not fields: arbitrary bits in a double may form a NaN, which is
    // unequal even to itself.
    EXPECT_EQ(Image(r), image);

    MachiningRecord copy;
    // The target starts with defaults that differ from the source, so a byte the copy leaves out
    // would show.
    InitMachiningRecord(copy);
    ASSERT_EQ(CopyMachiningRecord(copy, r), 0);
    EXPECT_EQ(Image(copy), image);
}

TEST(MachiningRecordImage, TruncatedImageIsRefused)
{
    MachiningRecord r;
    r.kind = 9;
    Bytes image = Image(r);
    image.resize(599);
    platform::Archive in(image);
    MachiningRecord back;
    // A value that differs both from the default and from the 9 in the image, so a partly
    // performed read would be visible.
    back.kind = 4;
    EXPECT_FALSE(ReadMachiningRecord(in, back));
    EXPECT_TRUE(in.Failed());
    EXPECT_EQ(back.kind, 4);  // left as it was

    // One byte short of the 104-byte tool block. Its first four bytes are present and hold 9, so a
    // slot still at -1 shows that the block is not filled in part either.
    platform::Archive shortTool(image.data(), 103);
    ToolStoreEntry tool;
    EXPECT_FALSE(ReadToolStoreEntry(shortTool, tool));
    EXPECT_EQ(tool.slot, -1);
}

TEST(MachiningRecordImage, ToolBlockIs104Bytes)
{
    ToolStoreEntry t;
    t.slot = 3;
    std::strcpy(t.name, "Fraise 3");
    t.diameter = 3.0;
    t.colour = 0x00C06060;
    platform::Archive ar;
    WriteToolStoreEntry(ar, t);
    // The two tool blocks inside the record rely on this size for the offsets of all that follows
    // them.
    ASSERT_EQ(ar.Size(), 104u);
    platform::Archive in(ar.Bytes());
    ToolStoreEntry back;
    ASSERT_TRUE(ReadToolStoreEntry(in, back));
    EXPECT_EQ(back.slot, 3);
    EXPECT_STREQ(back.name, "Fraise 3");
    EXPECT_EQ(back.diameter, 3.0);
    EXPECT_EQ(back.colour, 0x00C06060u);
}

TEST(MachiningFieldFlags, DifferencesClearOnlyTheirOwnFlag)
{
    MachiningRecord a;
    InitMachiningRecord(a);
    MachiningFieldFlags flags;
    // Neither 0 nor 1, so each flag must really be written to pass the check below.
    flags.fill(7);
    ASSERT_EQ(SetMachiningFieldFlags(flags), 0);
    for (auto f : flags)
        ASSERT_EQ(f, 1);

    // Records that differ only in their tools leave all flags set.
    MachiningRecord b = a;
    b.roughingTool.slot = 4;
    std::strcpy(b.roughingTool.name, "Autre");
    b.finishingTool.diameter = 6.0;
    b.finishingTool.colour = 5;
    CompareMachiningRecords(a, b, flags);
    for (auto f : flags)
        EXPECT_EQ(f, 1);

    // Each compared field clears its own flag and no other.
    struct Case {
        int flag;
        std::function<void(MachiningRecord&)> change;
    };
    // The flags number the fields in the order of the image, with the pads skipped. The cases are
    // taken mainly around the blocks and at both ends, where a shift in the numbering would show.
    const Case cases[] = {
        {0, [](MachiningRecord& r) { r.kind = 2; }},
        {1, [](MachiningRecord& r) { std::strcpy(r.materialName, "Alu"); }},
        {2, [](MachiningRecord& r) { r.depth = 1; }},
        {7, [](MachiningRecord& r) { r.climbDirection = 1; }},
        {8, [](MachiningRecord& r) { r.reserved92 = 1; }},
        {9, [](MachiningRecord& r) { r.reserved96 = 1; }},
        {10, [](MachiningRecord& r) { r.reserved104 = 1; }},
        {12, [](MachiningRecord& r) { r.singlePassFinish = 0; }},
        {22, [](MachiningRecord& r) { r.roughingCutting.spindleSpeed = 1; }},
        {28, [](MachiningRecord& r) { r.roughingCutting.chipBreakRetract = 1; }},
        {29, [](MachiningRecord& r) { r.roughingManual = 1; }},
        {37, [](MachiningRecord& r) { r.roughingTime = 1; }},
        {47, [](MachiningRecord& r) { r.finishingCutting.spindleSpeed = 1; }},
        {49, [](MachiningRecord& r) { r.finishingCutting.feed = 1; }},
        {53, [](MachiningRecord& r) { r.finishingCutting.chipBreakRetract = 1; }},
        {54, [](MachiningRecord& r) { r.finishingManual = 1; }},
        {62, [](MachiningRecord& r) { r.scallopHeight = 1; }},
        {65, [](MachiningRecord& r) { r.finishingTime = 1; }},
        {69, [](MachiningRecord& r) { r.avoidRestrictionSurfaces = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        MachiningRecord other = a;
        c.change(other);
        // Comparing only clears flags, so without this the flag cleared by the previous case would
        // still be 0.
        SetMachiningFieldFlags(flags);
        ASSERT_EQ(CompareMachiningRecords(a, other, flags), 0);
        for (int i = 0; i < kMachiningFieldCount; ++i)
            EXPECT_EQ(flags[i], i == c.flag ? 0 : 1) << "flag " << i;
    }

    // Flags are never set back to 1, and texts compare up to their terminator.
    MachiningRecord x = a, y = a;
    std::strcpy(x.materialName, "Bois");
    std::strcpy(y.materialName, "Bois");
    y.materialName[10] = 'z';  // after the terminator: no difference
    SetMachiningFieldFlags(flags);
    // Both fields are equal in the two records, so these zeros test that a comparison leaves a
    // cleared flag alone. Results of several comparisons can therefore be gathered in one set of
    // flags.
    flags[1] = 0;
    flags[2] = 0;
    CompareMachiningRecords(x, y, flags);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(flags[2], 0);
    // Set to 1 again so that the same pair now tests the text rule: "Bois" ends at index 4, and
    // the difference at index 10 must leave flag 1 set.
    SetMachiningFieldFlags(flags);
    CompareMachiningRecords(x, y, flags);
    EXPECT_EQ(flags[1], 1);
}

TEST(MachiningKinds, RoughingFinishingAndRestJob)
{
    MachiningRecord r;
    InitMachiningRecord(r);
    const struct {
        int kind, crossRecut;
        bool roughing, finishing, rest;
    } cases[] = {
        {1, 1, true, false, false}, {2, 1, false, true, true}, {2, 0, false, true, false},
        {3, 1, true, true, true},   {4, 1, false, false, false}, {12, 1, false, false, false},
    };
    for (const auto& c : cases) {
        r.kind = c.kind;
        r.crossRecut = c.crossRecut;
        EXPECT_EQ(MachiningHasRoughing(r), c.roughing) << c.kind;
        EXPECT_EQ(MachiningHasFinishing(r), c.finishing) << c.kind;
        EXPECT_EQ(MachiningHasRestJob(r), c.rest) << c.kind;
    }
}

}  // namespace
