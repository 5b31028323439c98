/*
 * Exercises a toolpath entity that holds one machining record, three pass lists with a colour
 * each, and two index lists, for surfaces and curves. Small helpers build passes, which go in
 * through the setters, out through an archive as a chunk of bytes, and back in through
 * SerializeData or CEntite::ReadRecord. SerializeData works in both directions, depending on how
 * the archive was made. The chunk starts with 12 bytes of colours and 562 bytes of record fields,
 * followed by five counted lists, and several tests patch or cut it at fixed offsets, so a change
 * of layout means changing those numbers too. The drawing tests reset the palette before they
 * compare pixels.
 */
#include "OwnProfileDir.h"

#include "editor/entities/Palette.h"
#include "editor/entities/Trajectoire3D.h"
#include "platform/base/Archive.h"
#include "platform/gfx/DeviceContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace gfx = platform::gfx;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Coordinates come as one flat run of x, y, z, so the length must be a multiple of three: {0, 0,
// 5, 10, 0, 5} is two points.
ToolpathPass Pass(int kind, double feed, std::vector<double> xyz)
{
    ToolpathPass p;
    p.kind = kind;
    p.feed = feed;
    p.points = std::move(xyz);
    return p;
}

ToolpathPassList List(std::vector<ToolpathPass> passes)
{
    ToolpathPassList l;
    l.passes = std::move(passes);
    return l;
}

// The entity is not const because SerializeData also fills it when the archive was made from
// bytes. The default archive here is a writer, and TakeBytes hands over what was written without
// the entity's record header.
Bytes Chunk(CTrajectoire3D& t, int major = 5)
{
    platform::Archive ar;
    t.SerializeData(ar, major, 0);
    return ar.TakeBytes();
}

// A record whose 600-byte image is a known pattern, so that every byte of
// the chunk can be traced to its record offset.
MachiningRecord PatternRecord()
{
    Bytes image(600);
    // The cast keeps the low 8 bits: offset 0 gives 3, offset 1 gives 10, and offset 37 gives 262,
    // stored as 6. Neighbouring bytes differ, so a field shifted by one byte shows up.
    for (int k = 0; k < 600; ++k)
        image[k] = static_cast<std::uint8_t>(k * 7 + 3);
    platform::Archive in(image);
    MachiningRecord r;
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(ReadMachiningRecord(in, r));
    return r;
}

TEST(Trajectoire3D, NewToolpath)
{
    CTrajectoire3D t;
    EXPECT_EQ(t.GetType(), kEntTrajectoire3D);
    EXPECT_EQ(t.GetPassColour(0), 1);
    EXPECT_EQ(t.GetPassColour(1), 2);
    EXPECT_EQ(t.GetPassColour(2), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.GetPassList(i)->GetPassCount(), 0);
    EXPECT_EQ(t.GetSurfaceCount(), 0);
    EXPECT_EQ(t.GetCurveCount(), 0);
    EXPECT_EQ(t.GetSurfaceIndices(), nullptr);
    // The embedded record has the defaults.
    const MachiningRecord* r = t.GetMachiningRecord();
    EXPECT_EQ(r->kind, 0);
    EXPECT_EQ(r->finishingTool.slot, -1);
    EXPECT_EQ(r->autoWeld, 1);
    EXPECT_EQ(r->roughingStepOver, 50.0);

    // An empty toolpath stores 594 bytes: counts 0, colours 1, 2, 3.
    EXPECT_EQ(t.GetDataSize(), 594);
    const Bytes chunk = Chunk(t);
    ASSERT_EQ(chunk.size(), 594u);
    std::int32_t v[3];
    // Values are copied out with memcpy because a byte buffer promises no alignment for an int32.
    // The counts further on start at 574, which is not a multiple of 4.
    std::memcpy(v, chunk.data(), 12);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 3);
    // Five counts of 4 bytes, at 574, 578, 582, 586 and 590: three pass lists, then surfaces, then
    // curves.
    for (size_t at = 574; at < 594; at += 4) {
        std::int32_t count;
        std::memcpy(&count, chunk.data() + at, 4);
        EXPECT_EQ(count, 0) << at;
    }
    // Its record: 100 header + one chunk entry + 594.
    platform::Archive rec;
    t.SerializeRecord(rec, 5, 0);
    // The chunk therefore starts 112 bytes into the record (100 + 4 + 8), an offset that later
    // tests use, and the whole record takes 706 bytes.
    EXPECT_EQ(rec.Size(), 100u + 4 + 8 + 594);
}

TEST(Trajectoire3D, ChunkHoldsTheRecordFieldsAtTheirOffsets)
{
    const MachiningRecord r = PatternRecord();
    platform::Archive img;
    // The reference image is written from the record instead of reusing the pattern, so both sides
    // of the comparison start from the same record in memory.
    WriteMachiningRecord(img, r);
    const Bytes image = img.TakeBytes();
    CTrajectoire3D t;
    ASSERT_EQ(t.SetMachiningRecord(r), 0);
    const Bytes chunk = Chunk(t);
    ASSERT_EQ(chunk.size(), 594u);

    // chunk offset, record offset, bytes
    const struct {
        // The chunk does not follow the order of the record image. The row {66, 104, 4}, for
        // example, says that chunk bytes 66 to 69 are record bytes 104 to 107.
        int chunk, record, size;
    } rows[] = {
        {12, 0, 4},    {16, 4, 50},   {66, 104, 4},  {70, 64, 4},   {74, 68, 4},
        {78, 108, 4},  {82, 112, 4},  {86, 88, 4},   {90, 72, 4},   {94, 80, 8},
        {102, 96, 8},  {110, 56, 8},  {118, 92, 4},  {122, 280, 4}, {126, 120, 4},
        {130, 176, 4}, {134, 180, 4}, {138, 184, 32}, {170, 216, 4}, {174, 124, 50},
        {224, 288, 8}, {232, 296, 4}, {236, 304, 8}, {244, 312, 4}, {248, 316, 4},
        {252, 320, 8}, {260, 328, 8}, {268, 224, 56}, {324, 336, 8}, {332, 508, 4},
        {336, 504, 4}, {340, 344, 4}, {344, 400, 4}, {348, 404, 4}, {352, 408, 32},
        {384, 440, 4}, {388, 348, 50}, {438, 512, 8}, {446, 520, 8}, {454, 528, 4},
        {458, 532, 4}, {462, 536, 8}, {470, 544, 4}, {474, 552, 8}, {482, 560, 4},
        {486, 568, 8}, {494, 448, 56}, {550, 576, 8}, {558, 584, 16},
    };
    // The rows must join without gap or overlap: each starts where the one before ended, from 12,
    // just after the three colours, to 574, where the first pass count lies.
    int next = 12;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chunk);
        EXPECT_EQ(row.chunk, next);
        next = row.chunk + row.size;
        // Raw bytes are compared because the pattern is not meaningful data: a double may hold any
        // bit pattern, even one unequal to itself, and the first zero byte is at offset 219, so
        // the 50-byte field at record offset 4 has no terminator.
        EXPECT_EQ(std::memcmp(chunk.data() + row.chunk, image.data() + row.record, row.size), 0);
    }
    EXPECT_EQ(next, 574);

    // Read back, every stored field returns to its place; the bytes the
    // chunk does not hold keep the reader's own values.
    CTrajectoire3D back;
    platform::Archive in(chunk);
    back.SerializeData(in, 5, 0);
    ASSERT_FALSE(in.Failed());
    EXPECT_EQ(in.Remaining(), 0u);
    // Writing the copy again also covers the colours and the empty lists, which the rows leave
    // out.
    EXPECT_EQ(Chunk(back), chunk);
    platform::Archive backImg;
    WriteMachiningRecord(backImg, *back.GetMachiningRecord());
    for (const auto& row : rows)
        EXPECT_EQ(std::memcmp(backImg.Bytes().data() + row.record, image.data() + row.record, row.size), 0)
            << row.record;
}

TEST(Trajectoire3D, RecordRoundTripWithPassesAndIndices)
{
    CTrajectoire3D t;
    MachiningRecord r = *t.GetMachiningRecord();
    r.kind = 9;
    r.depth = 2.5;
    std::strcpy(r.materialName, "Alu");
    r.finishingTool.diameter = 3;
    t.SetMachiningRecord(r);
    t.SetPasses(0, List({Pass(1, 0, {0, 0, 5, 10, 0, 5}), Pass(2, 12.5, {10, 0, 0})}));
    // A pass without points is still a pass: it keeps its place in the list and stores its 16-byte
    // head.
    t.SetPasses(1, List({Pass(3, 1.5, {})}));
    t.SetPasses(2, List({Pass(2, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9})}));
    const std::int32_t surfaces[] = {4, 7};
    const std::int32_t curves[] = {1, 2, 3};
    t.SetSurfaces(2, surfaces);
    t.SetCurves(3, curves);
    t.SetPassColour(1, 9);
    t.SetColour(5);
    // Each index takes 4 bytes, and there are 2 + 3 of them. A pass takes 16 bytes (kind 4, feed
    // 8, point count 4) plus 24 per point, so two points give 16 + 48. The sum is 594 + 20 + 64 +
    // 40 + 16 + 88 = 822.
    EXPECT_EQ(t.GetDataSize(), 594 + 4 * 5 + (16 + 48) + (16 + 24) + 16 + (16 + 72));

    platform::Archive out;
    t.SerializeRecord(out, 5, 0);
    EXPECT_EQ(static_cast<int>(out.Size()), 112 + t.GetDataSize());
    platform::Archive in(out.Bytes());
    std::unique_ptr<CEntite> read = CEntite::ReadRecord(in, 5, 0);
    // The cast gives null both when nothing was read and when another type came back, so the
    // assertion must precede any use. The unique_ptr keeps ownership and has to outlive this
    // pointer.
    auto* back = dynamic_cast<CTrajectoire3D*>(read.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetMachiningRecord()->kind, 9);
    EXPECT_EQ(back->GetMachiningRecord()->depth, 2.5);
    EXPECT_STREQ(back->GetMachiningRecord()->materialName, "Alu");
    EXPECT_EQ(back->GetPassColour(1), 9);
    ASSERT_EQ(back->GetPassList(0)->GetPassCount(), 2);
    EXPECT_EQ(back->GetPassList(0)->passes[1].kind, 2);
    EXPECT_EQ(back->GetPassList(0)->passes[1].feed, 12.5);
    EXPECT_EQ(back->GetPassList(0)->passes[0].GetPointCount(), 2);
    ASSERT_EQ(back->GetPassList(1)->GetPassCount(), 1);
    EXPECT_EQ(back->GetPassList(1)->passes[0].GetPointCount(), 0);
    EXPECT_TRUE(back->GetPassList(1)->passes[0].points.empty());
    ASSERT_EQ(back->GetSurfaceCount(), 2);
    EXPECT_EQ(back->GetSurfaceIndices()[1], 7);
    ASSERT_EQ(back->GetCurveCount(), 3);
    EXPECT_EQ(back->GetCurveIndices()[2], 3);
    platform::Archive again;
    back->SerializeRecord(again, 5, 0);
    // Equal bytes also cover what is not checked one by one above, such as the entity's colour 5
    // and the coordinates of the points.
    EXPECT_EQ(again.Bytes(), out.Bytes());
}

TEST(Trajectoire3D, MajorVersion4LacksTheVersion5Block)
{
    CTrajectoire3D t;
    MachiningRecord r = *t.GetMachiningRecord();
    r.depth = 4.0;
    r.autoWeld = 0;
    r.weldDistance = 0.5;
    r.roughingTool.slot = 6;
    r.finishingCutting.feed = 25.0;
    r.avoidRestrictionSurfaces = 1;
    t.SetMachiningRecord(r);
    // Passes and curves lie behind the removed block, so they come back right only if the reader
    // skips exactly those 56 bytes.
    t.SetPasses(1, List({Pass(2, 3, {1, 2, 3, 4, 5, 6})}));
    const std::int32_t curves[] = {11};
    t.SetCurves(1, curves);
    const Bytes v5 = Chunk(t);
    Bytes v4 = v5;
    // Bytes 66 to 121 are the fields that a version 4 chunk does not have, depth, autoWeld and
    // weldDistance among them. They were given values other than the defaults above, so a default
    // found after reading proves that they were not read.
    v4.erase(v4.begin() + 66, v4.begin() + 122);
    ASSERT_EQ(v4.size(), v5.size() - 56);

    CTrajectoire3D back;
    platform::Archive in(v4);
    // The version passed in decides the layout. Reading these bytes as version 5 would take the
    // following fields for the missing block.
    back.SerializeData(in, 4, 0);
    ASSERT_FALSE(in.Failed());
    EXPECT_EQ(in.Remaining(), 0u);
    const MachiningRecord* b = back.GetMachiningRecord();
    EXPECT_EQ(b->depth, 0.0);  // the constructor's value
    EXPECT_EQ(b->autoWeld, 1);
    EXPECT_EQ(b->weldDistance, 0.05);
    EXPECT_EQ(b->roughingTool.slot, 6);  // later fields read 56 bytes earlier
    EXPECT_EQ(b->finishingCutting.feed, 25.0);
    EXPECT_EQ(b->avoidRestrictionSurfaces, 1);
    ASSERT_EQ(back.GetPassList(1)->GetPassCount(), 1);
    EXPECT_EQ(back.GetPassList(1)->passes[0].points[5], 6.0);
    ASSERT_EQ(back.GetCurveCount(), 1);
    EXPECT_EQ(back.GetCurveIndices()[0], 11);
    // Written again, it is a version-5 chunk.
    EXPECT_EQ(back.GetDataSize(), static_cast<int>(v5.size()));
}

TEST(Trajectoire3D, CountsFromTheFileAreChecked)
{
    CTrajectoire3D t;
    t.SetPasses(0, List({Pass(2, 1, {1, 2, 3, 4, 5, 6})}));
    const std::int32_t s[] = {3};
    t.SetSurfaces(1, s);
    t.SetCurves(1, s);
    const Bytes good = Chunk(t);
    // Layout after 574: list 0 count, kind, feed, point count, 48 bytes,
    // list 1 count, list 2 count, surface count, index, curve count, index.
    const size_t list0 = 574, points0 = 574 + 16, list1 = 574 + 4 + 16 + 48;
    const size_t surfaces = list1 + 8, curves = surfaces + 8;
    // Each call changes one int32 in a fresh copy, so the cases do not affect each other.
    auto patched = [&good](size_t at, std::int32_t v) {
        Bytes b = good;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    // The limits follow from the 666 bytes. Five passes in list 1 need at least 80 bytes where 20
    // are left, three surfaces use up the last 12 and leave none for the curve count, and two
    // curves need 8 where 4 are left. The cut at points0 + 20 keeps the point count and two of the
    // six coordinates.
    const struct {
        const char* name;
        Bytes bytes;
    } refused[] = {
        {"pass count beyond the bytes", patched(list0, 1000000)},
        {"point count beyond the bytes", patched(points0, 0x7FFFFFFF)},
        {"negative point count", patched(points0, -1)},
        {"pass list count beyond the bytes", patched(list1, 5)},
        {"surface count beyond the bytes", patched(surfaces, 3)},
        {"curve count beyond the bytes", patched(curves, 2)},
        {"truncated in the record", Bytes(good.begin(), good.begin() + 300)},
        {"truncated in the points", Bytes(good.begin(), good.begin() + points0 + 20)},
        {"truncated before the curves", Bytes(good.begin(), good.begin() + curves)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        CTrajectoire3D q;
        platform::Archive in(c.bytes);
        q.SerializeData(in, 5, 0);
        // A refused chunk leaves no partial content. When just the curve count is bad, list 0 is
        // complete in the bytes, yet it must be empty afterwards.
        EXPECT_TRUE(in.Failed());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(q.GetPassList(i)->GetPassCount(), 0);
        EXPECT_EQ(q.GetSurfaceCount(), 0);
        EXPECT_EQ(q.GetCurveCount(), 0);
    }

    // A count of zero or less is an empty list, not an error.
    Bytes negative = patched(list1, -3);
    CTrajectoire3D q;
    platform::Archive in(negative);
    q.SerializeData(in, 5, 0);
    EXPECT_FALSE(in.Failed());
    // The negative count takes its 4 bytes and nothing more, so the surface and curve lists behind
    // it are still read from their right places.
    EXPECT_EQ(q.GetPassList(1)->GetPassCount(), 0);
    EXPECT_EQ(q.GetPassList(0)->GetPassCount(), 1);
    EXPECT_EQ(q.GetCurveCount(), 1);

    // A hostile record inside a drawing stops the reader without a crash.
    t.SetColour(2);
    platform::Archive rec;
    t.SerializeRecord(rec, 5, 0);
    Bytes bytes = rec.TakeBytes();
    const std::int32_t huge = 0x10000000;
    // 0x10000000 points of 24 bytes come to 6442450944 bytes, more than 32 bits can hold, so a
    // size computed in 32 bits would wrap to a wrong value.
    std::memcpy(bytes.data() + 112 + points0, &huge, 4);
    platform::Archive hostile(bytes);
    EXPECT_EQ(CEntite::ReadRecord(hostile, 5, 0), nullptr);
    EXPECT_TRUE(hostile.Failed());
}

TEST(Trajectoire3D, PassListsAndIndexLists)
{
    CTrajectoire3D t;
    t.SetPasses(1, List({Pass(2, 1, {0, 0, 0, 1, 1, 1})}));
    // An empty source leaves the list unchanged.
    EXPECT_EQ(t.SetPasses(1, ToolpathPassList{}), 0);
    EXPECT_EQ(t.GetPassList(1)->GetPassCount(), 1);
    EXPECT_EQ(t.AppendPasses(1, ToolpathPassList{}), 0);
    EXPECT_EQ(t.GetPassList(1)->GetPassCount(), 1);
    // A deep copy: changing the source changes nothing in the entity.
    ToolpathPassList src = List({Pass(1, 0, {5, 5, 5}), Pass(3, 2, {6, 6, 6})});
    // The passes are added behind the existing one, so the source's first pass becomes passes[1].
    t.AppendPasses(1, src);
    src.passes[0].points[0] = 99;
    ASSERT_EQ(t.GetPassList(1)->GetPassCount(), 3);
    EXPECT_EQ(t.GetPassList(1)->passes[1].points[0], 5);
    EXPECT_EQ(t.GetPassList(1)->passes[2].kind, 3);
    // Appending a list to itself doubles it.
    t.AppendPasses(1, *t.GetPassList(1));
    // Source and target are the same vector here. Growing it can move its elements, so the append
    // must not go on reading through old references.
    EXPECT_EQ(t.GetPassList(1)->GetPassCount(), 6);
    // Callers may set each pass's feed in place.
    t.GetPassList(1)->passes[0].feed = 42;
    EXPECT_EQ(t.GetPassList(1)->passes[0].feed, 42);

    // Index lists: an index already present is appended again.
    const std::int32_t a[] = {3, 5};
    const std::int32_t b[] = {5, 8};
    t.SetCurves(2, a);
    t.AppendCurves(2, b);
    ASSERT_EQ(t.GetCurveCount(), 4);
    EXPECT_EQ(t.GetCurveIndices()[1], 5);
    EXPECT_EQ(t.GetCurveIndices()[2], 5);
    EXPECT_EQ(t.GetCurveIndices()[3], 8);
    t.AppendSurfaces(2, b);
    t.AppendSurfaces(1, a);
    EXPECT_EQ(t.GetSurfaceCount(), 3);
    EXPECT_EQ(t.ClearCurves(), 0);
    EXPECT_EQ(t.GetCurveCount(), 0);
    // An empty list gives a null pointer, so callers must look at the count before indexing.
    EXPECT_EQ(t.GetCurveIndices(), nullptr);
    EXPECT_EQ(t.ClearSurfaces(), 0);
    EXPECT_EQ(t.GetSurfaceCount(), 0);
    // The result equals the list index passed in; it is neither the former colour, 3, nor the new
    // one.
    EXPECT_EQ(t.SetPassColour(2, 7), 2);
    EXPECT_EQ(t.GetPassColour(2), 7);
}

TEST(Trajectoire3D, RenumberingAfterCompaction)
{
    // What the document does when it compacts its entities: read the lists,
    // map every index, drop the deleted ones, set the lists back.
    CTrajectoire3D t;
    const std::int32_t surfaces[] = {9, 2, 6};
    const std::int32_t curves[] = {7, 1, 4, 1};
    t.SetSurfaces(3, surfaces);
    t.SetCurves(4, curves);
    // Old positions 0..9; 1, 3 and 6 were deleted.
    const int oldToNew[10] = {0, -1, 1, -1, 2, 3, -1, 4, 5, 6};
    // The result is a separate vector because the pointer read from belongs to the entity, whose
    // list is then replaced. The test is >= 0 since 0 is a valid new position and -1 marks a
    // deleted one. Surfaces 9, 2, 6 become 6, 1; curves 7, 1, 4, 1 become 4, 2. The order is kept.
    auto remap = [&oldToNew](int count, const std::int32_t* in) {
        std::vector<std::int32_t> out;
        for (int i = 0; i < count; ++i)
            if (oldToNew[in[i]] >= 0)
                out.push_back(oldToNew[in[i]]);
        return out;
    };
    const std::vector<std::int32_t> s = remap(t.GetSurfaceCount(), t.GetSurfaceIndices());
    const std::vector<std::int32_t> c = remap(t.GetCurveCount(), t.GetCurveIndices());
    t.SetSurfaces(static_cast<int>(s.size()), s.data());
    t.SetCurves(static_cast<int>(c.size()), c.data());
    ASSERT_EQ(t.GetSurfaceCount(), 2);
    EXPECT_EQ(t.GetSurfaceIndices()[0], 6);
    EXPECT_EQ(t.GetSurfaceIndices()[1], 1);
    ASSERT_EQ(t.GetCurveCount(), 2);
    EXPECT_EQ(t.GetCurveIndices()[0], 4);
    EXPECT_EQ(t.GetCurveIndices()[1], 2);
}

TEST(Trajectoire3D, ExtentsCopiesAndUnchangingGeometry)
{
    CTrajectoire3D t;
    t.GetExtents()[0] = -7;
    t.ComputeExtents();  // no point: unchanged
    EXPECT_EQ(t.GetExtents()[0], -7);
    t.SetPasses(0, List({Pass(1, 0, {}), Pass(1, 0, {5, 6, 7})}));
    t.SetPasses(2, List({Pass(2, 0, {-1, 10, 2, 3, 4, 20})}));
    t.ComputeExtents();
    // Order is xmin, xmax, ymin, ymax, zmin, zmax, taken over the points (5, 6, 7), (-1, 10, 2)
    // and (3, 4, 20) of two lists. The pass without points adds nothing, and the earlier -7 is
    // replaced, not merged.
    const double expected[6] = {-1, 5, 4, 10, 2, 20};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(t.GetExtents()[i], expected[i]) << i;

    // A transformation leaves a toolpath alone.
    const double m[16] = {2, 0, 0, 100, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    EXPECT_EQ(t.Transform(m), 0);
    EXPECT_EQ(t.GetPassList(0)->passes[1].points[0], 5);

    // A copy (undo, clipboard) is deep.
    CTrajectoire3D copy(t);
    t.GetPassList(2)->passes[0].points[0] = 77;
    t.GetMachiningRecord()->kind = 12;
    EXPECT_EQ(copy.GetPassList(2)->passes[0].points[0], -1);
    EXPECT_EQ(copy.GetMachiningRecord()->kind, 0);
}

TEST(Trajectoire3D, DrawingHalfWidthFromTheTool)
{
    // Half the width the tool cuts at the given depth, in mm. The ball of diameter 4 goes deeper
    // than its radius of 2, so its full diameter counts: 4 / 2 = 2. The cone is as wide on each
    // side as it is deep, so depth 1 gives 1.
    const struct {
        int shape;
        double diameter, angle, height, depth, half;
    } cases[] = {
        {0, 6, 0, 0, 1, 3},          // cylinder
        {0, 0, 0, 0, 1, 1},          // no width: 1 mm
        {2, 4, 0, 0, 5, 2},          // ball deeper than its radius
        {1, 10, 45, 0, 1, 1},        // cone of 45 degrees: 2 h wide
        {1, 10, 45, 0, 0, 1},        // cone at depth 0: no width, 1 mm
    };
    for (const auto& c : cases) {
        CTrajectoire3D t;
        MachiningRecord* r = t.GetMachiningRecord();
        r->finishingTool.shape = c.shape;
        r->finishingTool.diameter = c.diameter;
        r->finishingTool.angleOrCorner = c.angle;
        r->finishingTool.cuttingLength = c.height;
        r->depth = c.depth;
        // The tolerance is there for the cone, whose width depends on the tangent of its angle,
        // not exact in floating point.
        EXPECT_NEAR(t.GetDrawingHalfWidth(), c.half, 1e-9) << c.shape << " " << c.diameter;
    }
}

TEST(Trajectoire3D, GdiDrawsEachListInItsOwnPen)
{
    // The expected pixels rely on the default colours 1, 2 and 3 being red, green and blue. The
    // palette is shared state, so an earlier test could have changed it.
    PaletteReset();
    CTrajectoire3D t;
    t.SetThickness(3);
    t.SetPasses(0, List({Pass(2, 0, {10, 10, 0, 90, 10, 0}), Pass(1, 0, {50, 30, 0})}));
    t.SetPasses(1, List({Pass(2, 0, {10, 50, 0, 90, 50, 0})}));
    // The end point has z = 5, yet the line is expected at y = 80 along its length: height plays
    // no part on paper.
    t.SetPasses(2, List({Pass(2, 0, {10, 80, 0, 90, 80, 5})}));
    t.Lock();  // lock and selection do not change the paper colours
    DeviceTransform m;
    // With the default transform one drawing unit is one pixel and y is not flipped, so the middle
    // of the line from (10, 10) to (90, 10) is pixel (50, 10).
    gfx::ImageDC dc(100, 100);
    t.DrawGDI(dc, m);
    EXPECT_EQ(dc.PixelAt(50, 10), gfx::RGB(255, 0, 0));
    EXPECT_EQ(dc.PixelAt(50, 50), gfx::RGB(0, 255, 0));
    EXPECT_EQ(dc.PixelAt(50, 80), gfx::RGB(0, 0, 255));
    // A pass of one point only moves the pen.
    for (int y = 27; y <= 33; ++y)
        for (int x = 47; x <= 53; ++x)
            ASSERT_EQ(dc.PixelAt(x, y), gfx::RGB(255, 255, 255));
    // The pen of the entity itself is selected back afterwards.
    gfx::Pen before = dc.GetCurrentPen();
    // Drawing the shape changes pens from list to list, so without the restore, whatever is drawn
    // next on this context would get the last list's pen.
    t.DrawShapeGDI(dc, m);
    EXPECT_EQ(dc.GetCurrentPen().colour, before.colour);
    EXPECT_EQ(dc.GetCurrentPen().width, before.width);
}

}  // namespace

namespace {

// On paper a drilling shows each hole as the tool's outline with a cross,
// and nothing between the holes.
TEST(Trajectoire3D, GdiMarksTheHolesOfADrilling)
{
    PaletteReset();
    CTrajectoire3D t;
    // The record's kind selects the hole marks, so it is set along with the one-point passes
    // below.
    t.GetMachiningRecord()->kind = 5;
    t.GetMachiningRecord()->finishingTool.diameter = 10.0;
    t.SetThickness(0.25);  // thin lines: the cross and the outline apart
    t.SetPasses(1, List({Pass(3, 1, {30, 50, 0}), Pass(3, 1, {70, 50, 0})}));
    DeviceTransform m;
    gfx::ImageDC dc(100, 100);
    t.DrawGDI(dc, m);
    const auto green = gfx::RGB(0, 255, 0), white = gfx::RGB(255, 255, 255);
    for (int x : {30, 70}) {
        // With diameter 10 the outline has radius 5, so it crosses y = 50 at x - 5. Pixel (x, 53)
        // lies on the vertical arm of the cross, and (x + 2, 52), about 2.8 from the centre, is
        // off both arms and would be green if the outline were filled.
        EXPECT_EQ(dc.PixelAt(x, 53), green) << x;      // the cross
        EXPECT_EQ(dc.PixelAt(x - 5, 50), green) << x;  // the outline
        EXPECT_EQ(dc.PixelAt(x + 2, 52), white) << x;  // inside, off the cross
    }
    // The outlines end at x = 35 and start again at x = 65, so a line joining the two holes would
    // show here.
    EXPECT_EQ(dc.PixelAt(50, 50), white);
}

}  // namespace
