/*
 * Checks that a drawing survives the trip to bytes and back: drawings are built in memory or
 * assembled from byte sections, read with ReadDrawingFile, compared field by field and often
 * written again to compare the bytes. The literal offsets follow the layout pinned by the first
 * test, a 128-byte header, a directory and four sections, so a change of layout has to be carried
 * through to them. Several tests cut a written file apart with Sections, patch it with PutI32 and
 * rebuild it with Layout. Entities refer to each other by position in the list, which is why
 * skipped records call for renumbering.
 */
#include "DrawingFileTestUtil.h"

#include "editor/entities/Trajectoire3D.h"
#include "platform/base/OleDate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace drawtest;

namespace {

// Pins the absolute layout that the patched offsets in the other tests rely on.
TEST(DrawingFile, EmptyDrawingIs494Bytes)
{
    DrawingFile d;
    const Bytes b = Write(d);
    ASSERT_EQ(b.size(), 494u);
    EXPECT_EQ(b[0], 'N');
    EXPECT_EQ(b[1], 'H');
    EXPECT_EQ(b[2], 'P');
    EXPECT_EQ(b[3], 'Z');
    EXPECT_EQ(I32(b, 4), 1);   // format
    EXPECT_EQ(I32(b, 8), 5);   // major
    EXPECT_EQ(I32(b, 12), 2);  // minor
    EXPECT_EQ(I32(b, 20), -1);
    EXPECT_EQ(I32(b, 24), 1);
    EXPECT_EQ(I32(b, 128), 4);
    // Pairs of section id and offset. The directory follows the count at 128: 132 + 4 * 8 = 164.
    // Section 1 takes 268 bytes up to 432, the grid 8 up to 440, and section 4 takes 54 up to 494.
    // Section 2 has no records, so its offset equals the file size.
    const int32_t dir[8] = {1, 164, 3, 432, 4, 440, 2, 494};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(I32(b, 132 + 4 * i), dir[i]) << i;
    EXPECT_EQ(I32(b, 164 + 48), 0);      // entity count
    EXPECT_EQ(I32(b, 164 + 60), 1);      // next id
    EXPECT_EQ(I32(b, 164 + 64), 8);      // layers
    // Layer names are fixed fields of 20 bytes starting 68 bytes into section 1. Building a string
    // from the pointer works here because these names are shorter than the field and end in a
    // zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 164 + 68)), "Dessin");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 164 + 68 + 7 * 20)), "Plan 4");
    EXPECT_EQ(I32(b, 440 + 50), 0);  // machining count
    EXPECT_EQ(d.header.major, 5);    // the record keeps the version it was written with
    EXPECT_EQ(d.properties.GetStoredSize(), 268);
}

TEST(DrawingFile, DefaultsInMemory)
{
    DrawingFile d;
    // Version 1.1 is only the in-memory start value; writing replaces it with 5.2, as the test
    // above shows.
    EXPECT_EQ(d.header.major, 1);
    EXPECT_EQ(d.header.minor, 1);
    // An OLE date counts days, with the time of day as the fraction, so the cast keeps the day
    // alone.
    EXPECT_EQ(d.header.creationDate, static_cast<int32_t>(platform::OleDateNow()));
    const char* names[8] = {"Dessin", "Texte", "Cote", "Hachure", "Plan 1", "Plan 2", "Plan 3", "Plan 4"};
    ASSERT_EQ(d.properties.layers.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(d.properties.layers[i].name, names[i]);
        EXPECT_EQ(d.properties.layers[i].visible, 1);
    }
    EXPECT_EQ(d.properties.nextId, 1);
    EXPECT_EQ(d.properties.stock[5], 100);
}

TEST(DrawingFile, WrittenAndReadBackIsByteIdentical)
{
    DrawingFile d;
    FillSample(d);
    const Bytes first = Write(d);
    EXPECT_EQ(d.properties.entityCount, 7);
    EXPECT_EQ(d.properties.nextId, 8);  // greatest id 7 + 1 beats count 7 + 1? both 8

    DrawingFile r;
    ASSERT_EQ(ReadDrawingFile(first, r), kDrawingFileOk);
    ASSERT_EQ(r.entities.GetCount(), 7);
    // The list is sized from the entity count stored in section 1, not grown record by record.
    EXPECT_EQ(r.entities.GetCapacity(), 7);
    EXPECT_EQ(r.gridStep, 2.5);
    EXPECT_EQ(r.GetMaterialName(), "Chêne");
    EXPECT_EQ(r.machiningOrder, (std::vector<int32_t>{4, 1}));
    ASSERT_EQ(r.properties.layers.size(), 12u);
    EXPECT_EQ(r.properties.layers[9].name, "Perçages");
    EXPECT_EQ(r.properties.layers[11].visible, 0);
    EXPECT_EQ(r.properties.saveDate, 45000.5);
    // Type 4 appears twice because an arc and a full circle are the same class.
    const int types[7] = {1, 2, 4, 4, 3, 1000, 1001};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(r.entities.GetAt(i)->GetType(), types[i]);
    auto* g = dynamic_cast<CGroupe*>(r.entities.GetAt(5));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetCount(), 2);
    // The group index is a position in the entity list, here that of the group at 5, and not an
    // entity id.
    EXPECT_EQ(r.entities.GetAt(1)->GetGroupIndex(), 5);
    EXPECT_EQ(r.entities.GetAt(1)->GetLineType(), 1);
    auto* circle = dynamic_cast<CArcCercle*>(r.entities.GetAt(3));
    ASSERT_NE(circle, nullptr);
    EXPECT_FALSE(circle->IsIdentityPlacement());

    // Covers the fields not compared above as well. It can hold only because both writes carry the
    // same save date, 45000.5, instead of the current time.
    EXPECT_EQ(Write(r), first);
}

// The next id is one more than the larger of the entity count and the greatest id. Ids {40, 2}
// give 41, while four entities with id 0 give 5.
TEST(DrawingFile, NextIdIsAboveCountAndIds)
{
    const struct {
        std::vector<int> ids;
        int next;
    } cases[] = {{{}, 1}, {{1, 2, 3}, 4}, {{40, 2}, 41}, {{0, 0, 0, 0}, 5}};
    for (const auto& c : cases) {
        DrawingFile d;
        for (int id : c.ids) {
            auto p = std::make_unique<CPointCao>();
            p->SetId(id);
            Append(d, std::move(p));
        }
        Write(d);
        EXPECT_EQ(d.properties.nextId, c.next);
        EXPECT_EQ(d.properties.entityCount, static_cast<int>(c.ids.size()));
    }
}

TEST(DrawingFile, SaveDateIsNowAndHeaderIsCarried)
{
    DrawingFile d;
    FillSample(d);
    Bytes b = Write(d);
    // A file from another time, of the converter's format, with header bytes of its own.
    PutI32(b, 4, 2);
    PutI32(b, 16, 30000);
    PutI32(b, 24, 2);
    // Each byte gets its own offset as value, so a header byte that is lost or moved shows up in
    // the comparison below.
    for (int i = 28; i < 128; ++i)
        b[i] = static_cast<uint8_t>(i);
    DrawingFile r;
    ASSERT_EQ(ReadDrawingFile(b, r), kDrawingFileOk);
    platform::Archive ar;
    const double before = platform::OleDateNow();
    // Called directly and without a date, which makes the writer stamp the current time.
    ASSERT_EQ(WriteDrawingFile(r, ar), kDrawingFileOk);
    const Bytes again = ar.TakeBytes();
    // The whole header is carried over, including format 2 and the old creation date. The version
    // bytes match as well because b was already written as 5.2.
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + 128, again.begin()));
    EXPECT_EQ(I32(again, 16), 30000);
    EXPECT_EQ(I32(again, 4), 2);
    EXPECT_GE(r.properties.saveDate, before);
    EXPECT_NE(r.properties.saveDate, 45000.5);
}

TEST(DrawingFile, DirectoryOrderDoesNotMatter)
{
    DrawingFile d;
    FillSample(d);
    const Bytes b = Write(d);
    const auto sections = Sections(b);
    // The first list gives the order of the directory entries and the second the order of the
    // section bodies; they need not agree.
    const Bytes inOrder = Layout(b, sections, {1, 2, 3, 4}, {1, 2, 3, 4});
    const Bytes reversed = Layout(b, sections, {4, 3, 2, 1}, {2, 4, 3, 1});
    // Id 7 stands in the directory but has no body, so the reader has to pass over an entry it
    // does not know.
    const Bytes extra = Layout(b, sections, {1, 7, 3, 4, 2}, {1, 3, 4, 2}, 99999);
    for (const Bytes* f : {&inOrder, &reversed, &extra}) {
        DrawingFile r;
        ASSERT_EQ(ReadDrawingFile(*f, r), kDrawingFileOk);
        // Writing puts the sections back in the writer's own order, so all three variants end up
        // as the same bytes.
        EXPECT_EQ(Write(r), b);
    }
}

TEST(DrawingFile, MissingGridAndMaterialKeepTheDrawingsValues)
{
    DrawingFile d;
    FillSample(d);
    const Bytes b = Write(d);
    const Bytes noExtras = Layout(b, Sections(b), {1, 2}, {1, 2});
    DrawingFile r;
    // Values set before the read, different from the sample's, show that an absent section leaves
    // its fields alone instead of resetting them.
    r.gridStep = 7.0;
    r.SetMaterialName("Aluminium");
    r.machiningOrder = {3};
    ASSERT_EQ(ReadDrawingFile(noExtras, r), kDrawingFileOk);
    EXPECT_EQ(r.gridStep, 7.0);
    EXPECT_EQ(r.GetMaterialName(), "Aluminium");
    EXPECT_EQ(r.machiningOrder, (std::vector<int32_t>{3}));
    EXPECT_EQ(r.entities.GetCount(), 7);

    // No entity section: no entity. Seven records that cannot be there are
    // an impossible count.
    auto sections = Sections(b);
    DrawingFile e;
    EXPECT_EQ(ReadDrawingFile(Layout(b, sections, {1, 3, 4}, {1, 3, 4}), e), kDrawingFileDamaged);
    // Offset 48 of section 1 is the entity count. With 0 there, a file without section 2 is
    // consistent and loads.
    PutI32(sections[1], 48, 0);
    ASSERT_EQ(ReadDrawingFile(Layout(b, sections, {1, 3, 4}, {1, 3, 4}), e), kDrawingFileOk);
    EXPECT_EQ(e.entities.GetCount(), 0);
    EXPECT_EQ(e.gridStep, 2.5);
}

TEST(DrawingFile, LayerCounts)
{
    // Version 5.2 files with 5, 12 and 0 layers.
    for (int count : {5, 12, 0}) {
        std::vector<std::string> names;
        std::vector<int32_t> vis;
        for (int i = 0; i < count; ++i) {
            names.push_back("L" + std::to_string(i));
            // Alternating visibility tells the values read from the file apart from the default,
            // which is 1 for every layer.
            vis.push_back(i % 2);
        }
        std::map<int, Bytes> s;
        s[1] = OldProperties(0, names, vis, true, true);
        const Bytes f = Layout(Header(5, 2), s, {1}, {1});
        DrawingFile r;
        ASSERT_EQ(ReadDrawingFile(f, r), kDrawingFileOk) << count;
        const auto& layers = r.properties.layers;
        // A file with fewer than eight layers is filled up to eight with default names, all
        // visible; a longer list is kept whole. Counts of 5, 12 and 0 give 8, 12 and 8 layers.
        ASSERT_EQ(layers.size(), static_cast<size_t>(std::max(count, 8))) << count;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(layers[i].name, names[i]);
            EXPECT_EQ(layers[i].visible, i % 2);
        }
        for (int i = count; i < 8; ++i) {
            EXPECT_EQ(layers[i].name, CProprietesDessin::DefaultLayerName(i));
            EXPECT_EQ(layers[i].visible, 1);
        }
        EXPECT_EQ(r.properties.stock[1], 200);
    }
}

TEST(DrawingFile, LayerNameOfTwentyCharacters)
{
    DrawingFile d;
    d.properties.layers[2].name = "ABCDEFGHIJKLMNOPQRST";
    d.properties.layers[3].name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // cut at 20
    const Bytes b = Write(d);
    // Byte 19 is the last of the field, so a name of twenty characters fills it with no room for a
    // terminating zero.
    EXPECT_EQ(b[164 + 68 + 2 * 20 + 19], 'T');
    EXPECT_EQ(b[164 + 68 + 3 * 20], 'A');  // the next field starts right after, no zero
    DrawingFile r;
    ASSERT_EQ(ReadDrawingFile(b, r), kDrawingFileOk);
    // The reader has to stop at the field width. Reading up to a zero would run on into the name
    // of layer 3.
    EXPECT_EQ(r.properties.layers[2].name, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(r.properties.layers[3].name, "ABCDEFGHIJKLMNOPQRST");
}

// The oldest layout, version 1.0: no layer count (8 names and 8 visibility
// ints follow the next id directly) and no trailer.
TEST(DrawingFile, Version10FixtureLoads)
{
    CPointCao point;
    const double p[3] = {3, 4, 5};
    point.SetPosition(p);
    CArcCercle arc;
    arc.SetRadius(7);
    CPolyligne poly;
    const double v[6] = {0, 0, 0, 1, 1, 1};
    poly.SetPoints(2, v);
    std::map<int, Bytes> s;
    std::vector<std::string> names = {"Un", "Deux", "Trois", "Quatre", "Cinq", "Six", "Sept", "Huit"};
    s[1] = OldProperties(3, names, {1, 1, 0, 1, 1, 1, 1, 0}, false, false);
    // 64 bytes of fixed fields, up to and including the next id, then 20 bytes of name and 4 of
    // visibility for each of the eight layers.
    EXPECT_EQ(s[1].size(), 64u + 8 * 24);
    platform::Archive grid;
    grid.WriteDouble(5.0);
    s[3] = grid.TakeBytes();
    platform::Archive mat;
    // The initialiser fills the rest of the array with zeros, which gives the fixed 50-byte name
    // field. The machining count follows it at offset 50.
    char name[50] = "Acier";
    mat.Write(name, 50);
    mat.WriteInt32(0);
    s[4] = mat.TakeBytes();
    s[2] = Records({&point, &arc, &poly}, 1, 0);
    const Bytes f = Layout(Header(1, 0), s, {1, 3, 4, 2}, {1, 3, 4, 2});

    DrawingFile r;
    ASSERT_EQ(ReadDrawingFile(f, r), kDrawingFileOk);
    EXPECT_EQ(r.header.major, 1);
    EXPECT_EQ(r.header.minor, 0);
    ASSERT_EQ(r.properties.layers.size(), 8u);
    EXPECT_EQ(r.properties.layers[7].name, "Huit");
    EXPECT_EQ(r.properties.layers[2].visible, 0);
    EXPECT_EQ(r.properties.reserved1, 0);  // no trailer: the defaults
    EXPECT_EQ(r.properties.reserved2, 1);
    EXPECT_EQ(r.gridStep, 5.0);
    EXPECT_EQ(r.GetMaterialName(), "Acier");
    ASSERT_EQ(r.entities.GetCount(), 3);
    EXPECT_EQ(dynamic_cast<CPointCao*>(r.entities.GetAt(0))->GetPosition()[2], 5);
    EXPECT_EQ(dynamic_cast<CArcCercle*>(r.entities.GetAt(1))->GetRadius(), 7);
    EXPECT_EQ(dynamic_cast<CPolyligne*>(r.entities.GetAt(2))->GetPointCount(), 2);

    // Written again it becomes a version 5.2 file that reads the same.
    const Bytes now = Write(r);
    DrawingFile again;
    ASSERT_EQ(ReadDrawingFile(now, again), kDrawingFileOk);
    EXPECT_EQ(again.header.major, 5);
    EXPECT_EQ(again.properties.layers[7].name, "Huit");
    // Upgrading settles after one write: reading the new file and writing it again changes no
    // byte.
    EXPECT_EQ(Write(again), now);
}

// The cases show that major and minor are tested separately, not as one ordered version: 4.1 has
// no trailer although 2.2 has one, and 0.5 has one too. In this table only 1.0 lacks the layer
// count.
TEST(DrawingFile, VersionTestsForCountAndTrailer)
{
    const struct {
        int major, minor;
        bool count, trailer;
    } cases[] = {
        {1, 0, false, false}, {1, 1, true, false}, {4, 1, true, false},
        {2, 2, true, true},   {5, 0, true, true},  {0, 5, true, true},
    };
    for (const auto& c : cases) {
        std::map<int, Bytes> s;
        // Nine names where a count is stored, so a reader that ignored the count and assumed eight
        // would be caught.
        std::vector<std::string> names(c.count ? 9 : 8, "X");
        std::vector<int32_t> vis(names.size(), 1);
        s[1] = OldProperties(0, names, vis, c.count, c.trailer);
        if (c.trailer) {
            // The trailer is the last eight bytes of the section. 77 and 88 differ from the values
            // 0 and 1 that stay in place when it is absent.
            PutI32(s[1], s[1].size() - 8, 77);
            PutI32(s[1], s[1].size() - 4, 88);
        }
        DrawingFile r;
        ASSERT_EQ(ReadDrawingFile(Layout(Header(c.major, c.minor), s, {1}, {1}), r), kDrawingFileOk)
            << c.major << "." << c.minor;
        EXPECT_EQ(r.properties.layers.size(), names.size()) << c.major << "." << c.minor;
        EXPECT_EQ(r.properties.reserved1, c.trailer ? 77 : 0) << c.major << "." << c.minor;
        EXPECT_EQ(r.properties.reserved2, c.trailer ? 88 : 1) << c.major << "." << c.minor;
    }
}

// Records of unknown types are skipped; every stored position is renumbered
// as compaction does, and links to a skipped record are dropped.
TEST(DrawingFile, SkippedRecordsRenumberTheLinks)
{
    DrawingFile d;
    FillSample(d);
    const Bytes b = Write(d);
    auto s = Sections(b);
    // Records: 0 point, 1 polyline, 2 arc, 3 circle, 4 Bezier, 5 group, 6 ids.
    // Insert an unknown record before the polyline and a type-200 record
    // before the id list, and replace the circle by a type-999 record.
    std::vector<Bytes> records;
    {
        size_t pos = 0;
        // Records have no separators: each stores its full size at offset 4, and adding it leads
        // to the next one.
        while (pos < s[2].size()) {
            const int32_t size = I32(s[2], pos + 4);
            records.emplace_back(s[2].begin() + pos, s[2].begin() + pos + size);
            pos += size;
        }
    }
    ASSERT_EQ(records.size(), 7u);
    std::vector<Bytes> mixed = {records[0], UnknownRecord(999, 12), records[1], records[2],
                                UnknownRecord(999, 0), records[4], records[5],
                                UnknownRecord(200, 3), records[6]};
    // In the file's numbering: point 0, polyline 2, arc 3, (gone 4), Bezier 5,
    // group 6, id list 8. Rewrite the stored positions to match it.
    Bytes body;
    for (const Bytes& r : mixed)
        body.insert(body.end(), r.begin(), r.end());
    // Must come before the patchRecord calls, which write into s[2].
    s[2] = body;
    // Entity count: 9.
    PutI32(s[1], 48, 9);
    // Positions inside the records (group index at 92, members and ids in the data).
    auto patchRecord = [&](size_t recordIndex, size_t offset, int32_t v) {
        // Record sizes differ, so the start is the sum of the sizes before it. The patches
        // overwrite values in place without changing any size, so the sums taken from mixed stay
        // right from call to call.
        size_t pos = 0;
        for (size_t i = 0; i < recordIndex; ++i)
            pos += mixed[i].size();
        PutI32(s[2], pos + offset, v);
    };
    patchRecord(0, 92, 6);             // point in the group
    patchRecord(2, 92, 6);             // polyline in the group
    patchRecord(3, 92, 8);             // arc in the id list
    // Members are 4-byte positions, the first at 116 and the second at 120; the id list below uses
    // the same offsets.
    patchRecord(6, 116, 0);            // group members {0, 2}
    patchRecord(6, 120, 2);
    patchRecord(8, 116, 3);            // id list {3, 4}: 4 is the skipped record
    patchRecord(8, 120, 4);
    // The machining order starts at 54, after the 50-byte name and the 4-byte count. Entry 4
    // points at a skipped record.
    PutI32(s[4], 54, 5);               // machining order {5, 4}
    PutI32(s[4], 58, 4);
    const Bytes f = Layout(b, s, {1, 3, 4, 2}, {1, 3, 4, 2});

    DrawingFile r;
    ASSERT_EQ(ReadDrawingFile(f, r), kDrawingFileOk);
    ASSERT_EQ(r.entities.GetCount(), 6);
    // Capacity follows the nine entities announced by the file, while the list holds just the six
    // that were recognised.
    EXPECT_EQ(r.entities.GetCapacity(), 9);
    const int types[6] = {1, 2, 4, 3, 1000, 1001};
    // File positions 0, 2, 3, 5, 6 and 8 become 0 to 5. Hence group 6 turns into 4, id list 8 into
    // 5 and polyline 2 into 1.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(r.entities.GetAt(i)->GetType(), types[i]) << i;
    auto* g = dynamic_cast<CGroupe*>(r.entities.GetAt(4));
    ASSERT_EQ(g->GetCount(), 2);
    EXPECT_EQ(g->GetMembers()[0], 0);
    EXPECT_EQ(g->GetMembers()[1], 1);
    EXPECT_EQ(r.entities.GetAt(0)->GetGroupIndex(), 4);
    EXPECT_EQ(r.entities.GetAt(1)->GetGroupIndex(), 4);
    EXPECT_EQ(r.entities.GetAt(2)->GetGroupIndex(), 5);
    auto* ids = dynamic_cast<CListeIds*>(r.entities.GetAt(5));
    ASSERT_EQ(ids->GetCount(), 1);  // the skipped record's id is dropped
    EXPECT_EQ(ids->GetIds()[0], 2);
    // The Bezier curve moves from 5 to 3, and the entry for the skipped record 4 is removed rather
    // than kept as a hole.
    EXPECT_EQ(r.machiningOrder, (std::vector<int32_t>{3}));
}

TEST(DrawingFile, RenumberReachesToolpaths)
{
    DrawingFile d;
    for (int i = 0; i < 4; ++i)
        Append(d, std::make_unique<CPointCao>());
    auto path = std::make_unique<CTrajectoire3D>();
    const int32_t surfaces[3] = {0, 1, 3};
    const int32_t curves[2] = {1, 2};
    path->SetSurfaces(3, surfaces);
    path->SetCurves(2, curves);
    Append(d, std::move(path));
    std::vector<int32_t> order = {4, 1};
    // The table is indexed by old position and holds the new one, with -1 for an entity that is
    // gone. Surfaces {0, 1, 3} become {0, 2}, curves {1, 2} become {1} and the order {4, 1}
    // becomes {3}. Only links change: the list itself is not compacted, so the toolpath is still
    // found at 4.
    RenumberEntityLinks(d.entities, {0, -1, 1, 2, 3}, order);
    auto* p = dynamic_cast<CTrajectoire3D*>(d.entities.GetAt(4));
    ASSERT_EQ(p->GetSurfaceCount(), 2);
    EXPECT_EQ(p->GetSurfaceIndices()[0], 0);
    EXPECT_EQ(p->GetSurfaceIndices()[1], 2);
    ASSERT_EQ(p->GetCurveCount(), 1);
    EXPECT_EQ(p->GetCurveIndices()[0], 1);
    EXPECT_EQ(order, (std::vector<int32_t>{3}));
}

TEST(DrawingFile, WriterRefusesAnUncompactedList)
{
    DrawingFile d;
    FillSample(d);
    // Links are written as list positions, so the list has to be compacted before saving; an
    // entity still marked deleted makes the writer refuse.
    d.entities.GetAt(2)->MarkDeleted();
    platform::Archive ar;
    EXPECT_EQ(WriteDrawingFile(d, ar, 1.0), kDrawingFileNotWritable);
    DrawingFile holes;
    holes.entities.SetCapacity(2);
    // A count of two with nothing appended: the list claims entities it does not hold.
    holes.entities.SetCount(2);
    platform::Archive ar2;
    EXPECT_EQ(WriteDrawingFile(holes, ar2, 1.0), kDrawingFileNotWritable);
}

TEST(DrawingFile, SaveAndLoadThroughAPath)
{
    const auto dir = std::filesystem::temp_directory_path() /
                     ("curves-drawing-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "piece.zpn").string();

    DrawingFile d;
    FillSample(d);
    ASSERT_EQ(SaveDrawingFile(d, path), kDrawingFileOk);
    DrawingFile r;
    ASSERT_EQ(LoadDrawingFile(path, r), kDrawingFileOk);
    EXPECT_EQ(r.entities.GetCount(), 7);

    // A save that fails leaves the previous file as it was.
    std::vector<uint8_t> before;
    ASSERT_TRUE(platform::ReadFileBytes(path, before));
    // A deletion mark is a simple way to make the save fail. The existing file must not be touched
    // until the drawing has proved writable.
    r.entities.GetAt(0)->MarkDeleted();
    EXPECT_NE(SaveDrawingFile(r, path), kDrawingFileOk);
    std::vector<uint8_t> after;
    ASSERT_TRUE(platform::ReadFileBytes(path, after));
    EXPECT_EQ(after, before);
    // The parent folder does not exist, and saving does not create it.
    EXPECT_EQ(SaveDrawingFile(d, (dir / "missing" / "x.zpn").string()), kDrawingFileIoError);
    EXPECT_EQ(LoadDrawingFile((dir / "none.zpn").string(), r), kDrawingFileIoError);
    std::filesystem::remove_all(dir);
}

TEST(DrawingFile, MessageOfARefusedFile)
{
    // Damaged and invalid files share one message, so the user sees no difference between the two
    // codes. An I/O error yields an empty text, just like success, so a caller cannot use the text
    // to detect failure.
    EXPECT_EQ(DrawingFileMessage(kDrawingFileInvalidFormat), "Erreur : Format de fichier invalide !");
    EXPECT_EQ(DrawingFileMessage(kDrawingFileDamaged), "Erreur : Format de fichier invalide !");
    EXPECT_EQ(DrawingFileMessage(kDrawingFileOk), "");
    EXPECT_EQ(DrawingFileMessage(kDrawingFileIoError), "");
}

// Seeds of the drawing-file fuzzer, from the sample drawing: written when
// ZEPHAN_WRITE_DRAWING_SEEDS names a folder, and checked to load otherwise.
TEST(DrawingFile, FuzzSeedsLoad)
{
    DrawingFile empty;
    DrawingFile sample;
    FillSample(sample);
    DrawingFile small;
    auto arc = std::make_unique<CArcCercle>();
    // Adds a partial arc as a seed of its own, apart from the larger sample.
    arc->SetFullCircle(0);
    arc->SetAngles(0, 90);
    Append(small, std::move(arc));
    const std::pair<const char*, Bytes> seeds[] = {
        {"empty.zpn", Write(empty)}, {"sample.zpn", Write(sample)}, {"arc.zpn", Write(small)}};
    const char* out = std::getenv("ZEPHAN_WRITE_DRAWING_SEEDS");
    const std::filesystem::path dir =
        out ? std::filesystem::path(out)
            : std::filesystem::path(ZEPHAN_TEST_DATA_DIR) / ".." / ".." / "fuzz" / "seeds" / "drawing_file";
    for (const auto& [name, bytes] : seeds) {
        // After writing, the loop goes on to read the seed back from disk and load it, so freshly
        // written seeds are checked too.
        if (out) {
            ASSERT_TRUE(platform::WriteFileAtomic((dir / name).string(), bytes));
        }
        std::vector<uint8_t> stored;
        if (!platform::ReadFileBytes((dir / name).string(), stored))
            continue;  // seeds are optional in a partial checkout
        DrawingFile r;
        EXPECT_EQ(ReadDrawingFile(stored, r), kDrawingFileOk) << name;
    }
}

}  // namespace
