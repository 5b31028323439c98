#include "TestEntities.h"

#include "editor/entities/EntityFactory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Copies the bytes instead of casting the pointer, so the offset need not be aligned. There is no
// bounds check: offset + 4 must lie within the buffer.
int32_t IntAt(const std::vector<uint8_t>& b, size_t offset)
{
    int32_t v;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}

double DoubleAt(const std::vector<uint8_t>& b, size_t offset)
{
    double v;
    std::memcpy(&v, b.data() + offset, 8);
    return v;
}

// Overwrites in place and never grows the buffer, so the sizes stored in the record stay as they
// were unless a test patches them too.
void PutInt(std::vector<uint8_t>& b, size_t offset, int32_t v) { std::memcpy(b.data() + offset, &v, 4); }

class RecordTest : public ::testing::Test {
protected:
    // ReadRecord gets its objects from these creators. The static_casts to StandInPoint and
    // StandInArc in the tests are valid only because of them.
    ScopedEntityCreatorOverride point{kEntPoint, &testent::StandInPoint::Create};
    ScopedEntityCreatorOverride arc{kEntArcCercle, &testent::StandInArc::Create};
};

TEST_F(RecordTest, NewPointRecordIs136Bytes)
{
    testent::StandInPoint p;
    p.xyz[0] = 1.5;
    const auto b = testent::RecordBytes(p);
    // 100 header bytes, 4 for the chunk count, 8 for one table entry and 24 for three doubles.
    ASSERT_EQ(b.size(), 136u);
    EXPECT_EQ(p.GetRecordSize(), 136);
    EXPECT_EQ(IntAt(b, 0), 1);      // type
    EXPECT_EQ(IntAt(b, 4), 136);    // record size
    EXPECT_EQ(DoubleAt(b, 8), 0.0); // date
    EXPECT_EQ(IntAt(b, 16), 0);     // id
    EXPECT_EQ(IntAt(b, 20), 1);     // reserved
    EXPECT_EQ(IntAt(b, 72), 0);     // colour
    EXPECT_EQ(IntAt(b, 76), 0);     // line type
    EXPECT_EQ(DoubleAt(b, 80), 0.35);
    EXPECT_EQ(IntAt(b, 88), 0);     // layer
    EXPECT_EQ(IntAt(b, 92), -1);    // group index
    EXPECT_EQ(IntAt(b, 96), 0);     // locked
    EXPECT_EQ(IntAt(b, 100), 1);    // one chunk
    EXPECT_EQ(IntAt(b, 104), 1);
    EXPECT_EQ(IntAt(b, 108), 112);  // absolute offset of the data
    EXPECT_EQ(DoubleAt(b, 112), 1.5);
}

TEST_F(RecordTest, ChunkOffsetsAreAbsolute)
{
    platform::Archive ar;
    ar.WriteInt32(0x12345678);  // something before the record
    testent::StandInArc a;
    a.SerializeRecord(ar, 3, 0);
    const auto& b = ar.Bytes();
    // The table entries start at byte 104 of the record. Two entries end at 120, where the data
    // begins; its single 8-byte double puts the cache at 128. With the 4 leading bytes the stored
    // offsets are 124 and 132.
    EXPECT_EQ(IntAt(b, 4 + 100), 2);
    EXPECT_EQ(IntAt(b, 4 + 108), 4 + 120);
    EXPECT_EQ(IntAt(b, 4 + 112), 2);
    EXPECT_EQ(IntAt(b, 4 + 116), 4 + 120 + 8);
}

TEST_F(RecordTest, ArcBuildsItsCacheBeforeWritingAndReadsBackWithout)
{
    testent::StandInArc a;
    ASSERT_EQ(a.GetDisplayCache(), nullptr);
    const auto b = testent::RecordBytes(a);
    // Writing builds the missing cache itself, since its size goes into the record size and the
    // chunk table.
    EXPECT_EQ(a.builds, 1);
    ASSERT_NE(a.GetDisplayCache(), nullptr);
    EXPECT_EQ(a.GetDisplayCache()->GetSize(), 1204);
    // 100 + 8 data + 2 chunks + 4 + 1204.
    EXPECT_EQ(b.size(), 100u + 8 + 16 + 4 + 1204);
    EXPECT_EQ(IntAt(b, 4), static_cast<int32_t>(b.size()));
    EXPECT_EQ(IntAt(b, 100), 2);

    platform::Archive in(b);
    auto back = CEntite::ReadRecord(in, 3, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(in.Failed());
    // The cache chunk is consumed although the entity comes back without a cache, so nothing is
    // left over to disturb a following record.
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(back->GetType(), 4);
    EXPECT_EQ(back->GetDisplayCache(), nullptr);
    EXPECT_EQ(static_cast<testent::StandInArc&>(*back).radius, 10.0);
}

TEST_F(RecordTest, OnlyArcsTextsAndNurbsCurvesStoreTheCache)
{
    for (int type : {kEntArcCercle, kEntTexte, kEntCourbeNurbs, kEntPolyligne, kEntHachure}) {
        testent::StandInArc e(type);
        // The cache is built for every type here, so a missing cache chunk can only come from the
        // type. Expected sizes are 1332 bytes with the cache and 120 without.
        e.BuildDisplayCache();
        const int expected = TypeStoresDisplayCache(type) ? 100 + 8 + 16 + 4 + 1204 : 100 + 8 + 8 + 4;
        EXPECT_EQ(e.ComputeRecordSize(), expected) << type;
        // The computed size and the bytes written must agree, because readers find the next record
        // by the stored size.
        EXPECT_EQ(testent::RecordBytes(e).size(), static_cast<size_t>(expected)) << type;
    }
}

TEST_F(RecordTest, HeaderFieldsComeFromTheFile)
{
    testent::StandInPoint p;
    // Every value set here differs from the default of a new entity, so a field that was not read
    // would show up.
    p.SetId(42);
    p.SetDate(45000.5);
    p.SetColour(3);
    p.SetLineType(2);
    p.SetThickness(1.25);
    p.SetLayer(4);
    p.SetGroupIndex(9);
    p.Lock();
    // Set by hand and not in keeping with the point's coordinates: it comes back as stored only if
    // neither writing nor reading recomputes the extents.
    p.GetExtents()[5] = 8.0;
    p.xyz[2] = -3;
    platform::Archive in(testent::RecordBytes(p));
    auto back = CEntite::ReadRecord(in, 3, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetId(), 42);
    EXPECT_EQ(back->GetDate(), 45000.5);
    EXPECT_EQ(back->GetColour(), 3);
    EXPECT_EQ(back->GetLineType(), 2);
    EXPECT_EQ(back->GetThickness(), 1.25);
    EXPECT_EQ(back->GetLayer(), 4);
    EXPECT_EQ(back->GetGroupIndex(), 9);
    EXPECT_TRUE(back->IsLocked());
    EXPECT_EQ(back->GetExtents()[5], 8.0);
    EXPECT_EQ(back->GetRecordSize(), 136);
    EXPECT_EQ(static_cast<testent::StandInPoint&>(*back).xyz[2], -3);
}

TEST_F(RecordTest, SerializeRecordWhileLoadingReturnsNewEntity)
{
    testent::StandInPoint p;
    platform::Archive in(testent::RecordBytes(p));
    // The object it is called on only gives access to the method. While loading, the result is a
    // new entity and `scratch` keeps type 0.
    CEntite scratch;
    auto back = scratch.SerializeRecord(in, 3, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetType(), 1);
    EXPECT_EQ(scratch.GetType(), 0);
}

// A record of any type code with `extra` bytes of body after the header.
std::vector<uint8_t> RawRecord(int32_t type, int32_t bodySize)
{
    platform::Archive ar;
    ar.WriteInt32(type);
    ar.WriteInt32(100 + bodySize);
    // Type and size take 8 bytes, and these 92 zeros complete the 100-byte header.
    for (int i = 0; i < 92; ++i)
        ar.WriteByte(0);
    for (int i = 0; i < bodySize; ++i)
        ar.WriteByte(static_cast<uint8_t>(i));
    return ar.TakeBytes();
}

TEST_F(RecordTest, UnloadedTypesAreSkippedAndTheNextRecordRead)
{
    // A loadable code whose class makes nothing (as before its type is built).
    ScopedEntityCreatorOverride unbuilt{kEntMaillage, nullptr};
    // Negative codes are what MarkDeleted leaves behind: -1 is a deleted point, -4 a deleted arc.
    // The last code is loadable but has a null creator.
    for (int32_t type : {200, -1, -4, 999, 0, int{kEntMaillage}}) {
        auto bytes = RawRecord(type, 37);
        testent::StandInPoint next;
        next.xyz[1] = 6.0;
        const auto nextBytes = testent::RecordBytes(next);
        bytes.insert(bytes.end(), nextBytes.begin(), nextBytes.end());

        platform::Archive in(bytes);
        EXPECT_EQ(CEntite::ReadRecord(in, 3, 0), nullptr) << type;
        EXPECT_FALSE(in.Failed()) << type;
        // 100 header bytes and 37 of body: exactly one record is passed over, which the read of
        // the next record depends on.
        EXPECT_EQ(in.Position(), 137u) << type;
        auto read = CEntite::ReadRecord(in, 3, 0);
        ASSERT_NE(read, nullptr) << type;
        EXPECT_EQ(static_cast<testent::StandInPoint&>(*read).xyz[1], 6.0);
        EXPECT_EQ(in.Remaining(), 0u);
    }
}

TEST_F(RecordTest, FactoryKnowsAllCodes)
{
    for (int type : {1, 2, 3, 4, 5, 10, 20, 30, 40, 50, 100, 201, 202, 203, 500, 1000, 1001})
        EXPECT_TRUE(IsLoadableTypeCode(type)) << type;
    // Codes are not one continuous range: 200 and 204 are refused although 201 to 203 are
    // accepted.
    for (int type : {0, 6, 200, 204, 999, -1, 1002})
        EXPECT_FALSE(IsLoadableTypeCode(type)) << type;
    EXPECT_NE(CreateEntityForType(1), nullptr);  // the stand-in
    EXPECT_EQ(CreateEntityForType(200), nullptr);
}

// The point record with its chunk table rewritten.
std::vector<uint8_t> PointRecordWithTable(int32_t count, int32_t firstId)
{
    testent::StandInPoint p;
    // A value other than 0 lets a test tell whether the data chunk was read.
    p.xyz[0] = 9.0;
    auto b = testent::RecordBytes(p);
    // Only the count and the first id change. The record still holds one table entry and still
    // says 136 bytes.
    PutInt(b, 100, count);
    PutInt(b, 104, firstId);
    return b;
}

TEST_F(RecordTest, ChunkTableOutsideOneOrTwoSkipsTheRecord)
{
    for (int32_t count : {3, 1000, 0, -1}) {
        auto b = PointRecordWithTable(count, 1);
        // The extra byte separates the end of the record from the end of the file, so position 136
        // shows a stop at the record's end.
        b.push_back(0xAB);
        platform::Archive in(b);
        EXPECT_EQ(CEntite::ReadRecord(in, 3, 0), nullptr) << count;
        EXPECT_FALSE(in.Failed()) << count;
        EXPECT_EQ(in.Position(), 136u) << count;
    }
}

TEST_F(RecordTest, UnknownChunkIdLeavesTheRestOfTheRecord)
{
    auto b = PointRecordWithTable(1, 7);
    b.push_back(0xAB);
    platform::Archive in(b);
    auto e = CEntite::ReadRecord(in, 3, 0);
    // Unlike a bad chunk count, an unknown chunk id still gives an entity, with its header read
    // and its data left at the defaults.
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(in.Failed());
    EXPECT_EQ(in.Position(), 136u);
    EXPECT_EQ(static_cast<testent::StandInPoint&>(*e).xyz[0], 0.0);  // data not read
}

TEST_F(RecordTest, CacheChunkOfOtherTypesIsSkippedBySize)
{
    // A polyline-coded record carrying a cache chunk, as a hand-made file might.
    ScopedEntityCreatorOverride poly{kEntPolyligne, [] {
        return std::unique_ptr<CEntite>(new testent::StandInArc(kEntPolyligne));
    }};
    testent::StandInArc a;
    auto b = testent::RecordBytes(a);
    // Only the type changes, so the record keeps its two chunks and its 1332 bytes.
    PutInt(b, 0, kEntPolyligne);
    b.push_back(0xCD);
    platform::Archive in(b);
    auto e = CEntite::ReadRecord(in, 3, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(in.Position(), b.size() - 1);
    // Reading the marker byte shows that the skip ended exactly at the record's end.
    EXPECT_EQ(in.ReadByte(), 0xCD);
}

TEST_F(RecordTest, RecordSizeOutsideTheFileIsRefused)
{
    const struct {
        const char* name;
        // The real record has 136 bytes: 99 is one below the header size and 137 is one past the
        // end of the data.
        int32_t recordSize;
    } cases[] = {{"smaller than header", 99}, {"negative", -5}, {"beyond the end", 137},
                 {"huge", 0x7FFFFFFF}};
    for (const auto& c : cases) {
        // Both a loadable and an unknown type, because skipping an unknown record relies on the
        // size just as much.
        for (int32_t type : {1, 999}) {
            auto b = PointRecordWithTable(1, 1);
            PutInt(b, 0, type);
            PutInt(b, 4, c.recordSize);
            platform::Archive in(b);
            EXPECT_EQ(CEntite::ReadRecord(in, 3, 0), nullptr) << c.name << " " << type;
            EXPECT_TRUE(in.Failed()) << c.name << " " << type;
        }
    }
}

TEST_F(RecordTest, DataRunningPastTheRecordIsRefused)
{
    // Record size says 120: room for the table but not for the 24 data bytes.
    auto b = PointRecordWithTable(1, 1);
    // The table ends at byte 112, which leaves 8 bytes for data that needs 24.
    PutInt(b, 4, 120);
    platform::Archive in(b);
    EXPECT_EQ(CEntite::ReadRecord(in, 3, 0), nullptr);
    EXPECT_TRUE(in.Failed());

    // Record size too small for its own chunk table.
    auto t = PointRecordWithTable(2, 1);
    // A table of two entries ends at 104 + 16 = 120, past the stated 108.
    PutInt(t, 4, 108);
    platform::Archive in2(t);
    EXPECT_EQ(CEntite::ReadRecord(in2, 3, 0), nullptr);
    EXPECT_TRUE(in2.Failed());
}

TEST_F(RecordTest, HostileCacheChunkIsRefused)
{
    testent::StandInArc a;
    auto b = testent::RecordBytes(a);
    // Group count of the stored cache (after its size and tolerance).
    const size_t cacheStart = 100 + 4 + 16 + 8;
    // The cache starts at byte 128 with a 4-byte size and an 8-byte tolerance, which puts the
    // group count at 140. The new count is far more than 1204 bytes can hold.
    PutInt(b, cacheStart + 12, 0x7FFFFFFF);
    platform::Archive in(b);
    EXPECT_EQ(CEntite::ReadRecord(in, 3, 0), nullptr);
    EXPECT_TRUE(in.Failed());
}

TEST_F(RecordTest, EveryTruncationIsRefusedWithoutCrash)
{
    testent::StandInArc a;
    const auto b = testent::RecordBytes(a);
    // Covers lengths 0 to 1331. Below 8 bytes the record size itself is incomplete; above that it
    // points past the end of the data.
    for (size_t len = 0; len < b.size(); ++len) {
        platform::Archive in(b.data(), len);
        EXPECT_EQ(CEntite::ReadRecord(in, 3, 0), nullptr) << len;
        EXPECT_TRUE(in.Failed()) << len;
    }
}

TEST_F(RecordTest, FailedArchiveReadsNothing)
{
    testent::StandInPoint p;
    platform::Archive in(testent::RecordBytes(p));
    in.SetFailed();
    EXPECT_EQ(CEntite::ReadRecord(in, 3, 0), nullptr);
    // The record is valid, so an unmoved position shows that the failed state is checked before
    // the first read.
    EXPECT_EQ(in.Position(), 0u);
}

}  // namespace
