// Refused drawing files: every damaged or hostile file is refused whole with
// its error code, and the caller's drawing is left exactly as it was.
#include "DrawingFileTestUtil.h"

#include <gtest/gtest.h>

using namespace drawtest;

namespace {

Bytes SampleFile()
{
    DrawingFile d;
    FillSample(d);
    return Write(d);
}

// Reads into a drawing that already holds something and checks that a
// refusal leaves it untouched.
int ReadKeeping(const Bytes& file)
{
    DrawingFile d;
    d.gridStep = 3.0;
    auto p = std::make_unique<CPointCao>();
    p->SetId(42);
    Append(d, std::move(p));
    const int result = ReadDrawingFile(file, d);
    if (result != kDrawingFileOk) {
        EXPECT_EQ(d.gridStep, 3.0);
        EXPECT_EQ(d.entities.GetCount(), 1);
        EXPECT_EQ(d.entities.GetAt(0)->GetId(), 42);
    }
    return result;
}

TEST(DrawingFileRefusal, EveryTruncationIsRefused)
{
    const Bytes full = SampleFile();
    ASSERT_EQ(ReadKeeping(full), kDrawingFileOk);
    for (size_t n = 0; n < full.size(); ++n) {
        const Bytes cut(full.begin(), full.begin() + n);
        const int r = ReadKeeping(cut);
        EXPECT_NE(r, kDrawingFileOk) << n;
        if (n >= 8) {
            EXPECT_EQ(r, kDrawingFileDamaged) << n;
        }
    }
}

TEST(DrawingFileRefusal, HeaderAndDirectory)
{
    const Bytes good = SampleFile();
    const struct {
        const char* what;
        size_t at;
        int32_t value;
        int result;
    } cases[] = {
        {"bad magic", 0, 0x5A50484F, kDrawingFileInvalidFormat},
        {"format 0", 4, 0, kDrawingFileInvalidFormat},
        {"format 3", 4, 3, kDrawingFileInvalidFormat},
        {"no section 1 (id changed)", 132, 9, kDrawingFileInvalidFormat},
        {"section 1 offset 0", 136, 0, kDrawingFileInvalidFormat},
        {"section 1 offset negative", 136, -5, kDrawingFileInvalidFormat},
        {"section count huge", 128, 0x10000000, kDrawingFileDamaged},
        {"section count negative", 128, -1, kDrawingFileDamaged},
        {"section 1 past the end", 136, 0x7FFFFFF0, kDrawingFileDamaged},
        {"section 2 past the end", 160, 0x7FFFFFF0, kDrawingFileDamaged},
        {"section 3 at the end", 144, -1, kDrawingFileOk},  // not positive: absent
    };
    for (const auto& c : cases) {
        Bytes f = good;
        PutI32(f, c.at, c.value);
        EXPECT_EQ(ReadKeeping(f), c.result) << c.what;
    }
    // The magic in the wrong byte order is a wrong magic.
    Bytes swapped = good;
    std::swap(swapped[0], swapped[3]);
    std::swap(swapped[1], swapped[2]);
    EXPECT_EQ(ReadKeeping(swapped), kDrawingFileInvalidFormat);
}

TEST(DrawingFileRefusal, ImpossibleCounts)
{
    const Bytes good = SampleFile();
    const int32_t o1 = I32(good, 136);
    const int32_t o4 = I32(good, 152);
    const int32_t o2 = I32(good, 160);
    const struct {
        const char* what;
        size_t at;
        int32_t value;
        int result;
    } cases[] = {
        {"entity count beyond the section", size_t(o1) + 48, 1000000, kDrawingFileDamaged},
        {"entity count negative", size_t(o1) + 48, -1, kDrawingFileDamaged},
        {"entity count one too many", size_t(o1) + 48, 8, kDrawingFileDamaged},
        {"layer count huge", size_t(o1) + 64, 0x7FFFFFFF, kDrawingFileDamaged},
        {"layer count negative", size_t(o1) + 64, -2, kDrawingFileDamaged},
        {"layer count into the next section", size_t(o1) + 64, 13, kDrawingFileDamaged},
        {"machining count huge", size_t(o4) + 50, 0x40000000, kDrawingFileDamaged},
        {"machining count into the entities", size_t(o4) + 50, 3, kDrawingFileDamaged},
        {"machining count negative reads none", size_t(o4) + 50, -4, kDrawingFileOk},
        {"record size below its header", size_t(o2) + 4, 99, kDrawingFileDamaged},
        {"record size past the section", size_t(o2) + 4, 0x7FFFFFFF, kDrawingFileDamaged},
        {"polyline count past its record", size_t(o2) + 136 + 112, 50, kDrawingFileDamaged},
    };
    for (const auto& c : cases) {
        Bytes f = good;
        PutI32(f, c.at, c.value);
        EXPECT_EQ(ReadKeeping(f), c.result) << c.what;
    }
}

TEST(DrawingFileRefusal, RecordsStayInsideTheirSection)
{
    // Section 2 placed before section 3: a record may not run into the grid.
    const Bytes good = SampleFile();
    auto s = Sections(good);
    const Bytes entitiesFirst = Layout(good, s, {1, 2, 3, 4}, {1, 2, 3, 4});
    ASSERT_EQ(ReadKeeping(entitiesFirst), kDrawingFileOk);
    Bytes longer = entitiesFirst;
    ASSERT_EQ(I32(longer, 140), 2);
    const size_t o2 = static_cast<size_t>(I32(longer, 144));
    // The last record of section 2 claims the 8 bytes of the grid too.
    size_t pos = o2;
    size_t last = o2;
    for (int i = 0; i < 7; ++i) {
        last = pos;
        pos += static_cast<size_t>(I32(longer, pos + 4));
    }
    PutI32(longer, last + 4, I32(longer, last + 4) + 8);
    EXPECT_EQ(ReadKeeping(longer), kDrawingFileDamaged);
}

TEST(DrawingFileRefusal, ArcCacheChunkChecked)
{
    const Bytes good = SampleFile();
    const size_t o2 = static_cast<size_t>(I32(good, 160));
    // Record 2 is the arc: its cache's group count lies after its 180 data bytes.
    size_t pos = o2;
    for (int i = 0; i < 2; ++i)
        pos += static_cast<size_t>(I32(good, pos + 4));
    ASSERT_EQ(I32(good, pos), 4);
    ASSERT_EQ(I32(good, pos + 100), 2);
    Bytes f = good;
    PutI32(f, pos + 100 + 4 + 16 + 180 + 12, 0x7FFFFFFF);  // cache group count
    EXPECT_EQ(ReadKeeping(f), kDrawingFileDamaged);
    // A chunk table of three entries cannot be read: the record is skipped.
    Bytes three = good;
    PutI32(three, pos + 100, 3);
    DrawingFile r;
    ASSERT_EQ(ReadDrawingFile(three, r), kDrawingFileOk);
    EXPECT_EQ(r.entities.GetCount(), 6);
}

}  // namespace
