// The legacy document reader and the converter's drawing: fixtures built from
// the legacy layout are converted, written, and read back through the
// editor's own drawing-file reader.
#include "faoconvert/CommandLine.h"
#include "faoconvert/FaoDoc.h"
#include "faoconvert/FichierFao.h"
#include "tests/faoconvert/FaoBuilder.h"

#include "editor/entities/DrawingFile.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"
#include "editor/entities/Trajectoire3D.h"
#include "platform/base/Archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sys/stat.h>
#include <unistd.h>

using namespace faotest;
using ::testing::ElementsAre;

namespace {

// Outcome of one conversion. `result`, `status` and `messages` are set in either case, while
// `drawing` and `bytes` stay empty unless `result` is 1, so a test must assert the result before
// it looks into the drawing.
struct Converted {
    int result = 0;
    FaoReadStatus status = kFaoReadOk;
    std::vector<std::string> messages;
    DrawingFile drawing;  // read back from the written bytes
    std::vector<std::uint8_t> bytes;
};

// Takes the whole route in memory: the reader fills a `CFaoDoc`, the document is serialized, and
// the bytes are parsed again by the editor's `ReadDrawingFile`. The tests therefore check what the
// editor would load, not what the converter holds. Messages are kept in the order reported, so
// tests can compare the whole list.
Converted Convert(const std::vector<std::uint8_t>& input)
{
    Converted out;
    CFichierFao file(input);
    CFaoDoc doc;
    out.result = file.ReadInto(doc, [&](const std::string& m) { out.messages.push_back(m); });
    out.status = file.GetStatus();
    if (out.result == 1) {
        platform::Archive ar;
        // Checks here have to be EXPECT: the ASSERT macros return without a value, which does not
        // compile in a function returning `Converted`. A failure is recorded and the caller goes
        // on.
        EXPECT_EQ(doc.Serialize(ar), kDrawingFileOk);
        out.bytes = ar.TakeBytes();
        EXPECT_EQ(ReadDrawingFile(out.bytes, out.drawing), kDrawingFileOk);
    }
    return out;
}

// Fetches entity `i` as the wanted type. On a mismatch the failure is recorded and null is
// returned, so callers that go on to use several entities assert the pointers first. The pointer
// refers into `d` and must not outlive it.
template <class T>
T* As(DrawingFile& d, int i)
{
    auto* e = dynamic_cast<T*>(d.entities.GetAt(i));
    EXPECT_NE(e, nullptr) << "entity " << i;
    return e;
}

// The shared contour fixture. Coordinates are hundredths of a millimetre, so 1000 reads back as
// 10.0. Each move is x, y and a code, 0 being a rapid and 1 a straight cut. The rapid to (2000,
// 2000) comes after cutting points, so the five moves give one pass of three points and one of
// two. The two skipped elements must leave no entity behind.
Operation ContourOperation()
{
    Operation op;
    op.skipped = 2;
    op.elements = {{0, 0, 1000, 0}, {1000, 0, 1000, 1000}};
    op.moves = {{0, 0, 0}, {1000, 0, 1}, {1000, 1000, 1}, {2000, 2000, 0}, {2500, 2000, 1}};
    return op;
}

// Copies with memcpy because the offset need not be a multiple of four. It does no bounds check,
// so `at + 4` must lie within the buffer.
std::int32_t Int32At(const std::vector<std::uint8_t>& b, size_t at)
{
    std::int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

}  // namespace

TEST(FaoDoc, EmptyDocumentWritesTheBareDrawingFile)
{
    CFaoDoc doc;
    platform::Archive ar;
    ASSERT_EQ(doc.Serialize(ar), kDrawingFileOk);
    const auto& b = ar.Bytes();
    EXPECT_EQ(std::memcmp(b.data(), "NHPZ", 4), 0);
    EXPECT_EQ(Int32At(b, 4), 2);    // format
    EXPECT_EQ(Int32At(b, 24), 2);   // copy of the format
    // The section count is followed by pairs of section number and file offset. Four pairs of 8
    // bytes from byte 132 end at 164, exactly where the first section begins. The sections are
    // listed in file order 1, 3, 4, 2, not by number.
    EXPECT_EQ(Int32At(b, 128), 4);  // section count
    EXPECT_EQ(Int32At(b, 132), 1);
    EXPECT_EQ(Int32At(b, 136), 164);
    EXPECT_EQ(Int32At(b, 140), 3);
    EXPECT_EQ(Int32At(b, 144), 432);
    EXPECT_EQ(Int32At(b, 148), 4);
    EXPECT_EQ(Int32At(b, 152), 440);
    EXPECT_EQ(Int32At(b, 156), 2);
    EXPECT_EQ(Int32At(b, 160), 494);
    // The last offset in the table equals the file size, so section 2 takes no bytes when the
    // document has no entities.
    EXPECT_EQ(b.size(), 494u);

    DrawingFile d;
    ASSERT_EQ(ReadDrawingFile(b, d), kDrawingFileOk);
    EXPECT_EQ(d.entities.GetCount(), 0);
    EXPECT_DOUBLE_EQ(d.gridStep, 10.0);
    ASSERT_EQ(d.properties.layers.size(), 8u);
    EXPECT_EQ(d.properties.layers[0].name, "N 1");
    EXPECT_EQ(d.properties.layers[7].name, "N 8");
    EXPECT_EQ(d.properties.layers[3].visible, 1);
    // The next id starts at 1, which matches the id the first added entity receives in
    // `AddEntityAndLinkToGroup`.
    EXPECT_EQ(d.properties.nextId, 1);
    EXPECT_TRUE(d.machiningOrder.empty());
}

// Pins the defaults by byte offset as well as by field name. A member added or moved in the writer
// would shift the 600-byte layout, and the offset checks catch that even when the named fields
// still hold the right values.
TEST(FaoDoc, MachiningRecordDefaults)
{
    MachiningRecord r;
    InitMachiningRecordDefaults(r);
    platform::Archive ar;
    WriteMachiningRecord(ar, r);
    const auto& b = ar.Bytes();
    ASSERT_EQ(b.size(), 600u);
    for (size_t at : {64u, 72u, 88u, 112u, 296u, 508u, 532u})
        EXPECT_EQ(Int32At(b, at), 1) << at;
    for (size_t at : {120u, 344u})
        EXPECT_EQ(Int32At(b, at), -1) << at;
    EXPECT_DOUBLE_EQ(r.weldDistance, 0.05);
    EXPECT_DOUBLE_EQ(r.roughingSweepAngle, 15.0);
    EXPECT_DOUBLE_EQ(r.finishingSweepAngle, 15.0);
    EXPECT_DOUBLE_EQ(r.recutAngle, 15.0);
    EXPECT_EQ(r.kind, 0);
    EXPECT_DOUBLE_EQ(r.depth, 0.0);
}

TEST(FaoDoc, AddEntityAndLinkToGroup)
{
    // `AddEntity` returns an index counted from 0, while ids count from 1, so the entity at index
    // 2 has id 3. Groups and toolpaths refer to entities by index, and mixing the two up links the
    // neighbour.
    CFaoDoc doc;
    const int g = doc.AddEntity(std::make_unique<CGroupe>());
    const int t = doc.AddEntity(std::make_unique<CTrajectoire3D>());
    const int p = doc.AddEntity(std::make_unique<CPointCao>());
    doc.LinkToGroup(g, t);
    doc.LinkToGroup(g, t);  // once only
    doc.LinkToGroup(p, t);  // not a group: nothing
    EXPECT_EQ(static_cast<CGroupe*>(doc.GetEntity(g))->GetCount(), 1);
    // Still `g` after the attempt to link through the point `p`: a refused link must not overwrite
    // the group the entity already belongs to.
    EXPECT_EQ(doc.GetEntity(t)->GetGroupIndex(), g);
    EXPECT_EQ(doc.GetEntity(g)->GetId(), 1);
    EXPECT_EQ(doc.GetEntity(p)->GetId(), 3);
    // The default thickness depends on the entity's type, 0.35 for a toolpath and 0.18 for a
    // point, and is in place as soon as the entity has been added.
    EXPECT_DOUBLE_EQ(doc.GetEntity(t)->GetThickness(), 0.35);
    EXPECT_DOUBLE_EQ(doc.GetEntity(p)->GetThickness(), 0.18);
    auto* tp = static_cast<CTrajectoire3D*>(doc.GetEntity(t));
    EXPECT_EQ(tp->GetPassColour(0), 0);
    EXPECT_EQ(tp->GetPassColour(2), 2);
    // The room grows past its first 100 entries.
    for (int i = 0; i < 250; ++i)
        ASSERT_GE(doc.AddEntity(std::make_unique<CPointCao>()), 0);
    // 3 entities from above plus 250 make 253. The last index is 252 and its id 253, so growing
    // the storage neither drops an entity nor breaks the numbering.
    EXPECT_EQ(doc.GetEntityCount(), 253);
    EXPECT_EQ(doc.GetEntity(252)->GetId(), 253);
}

// Runs the same contour document through each accepted sub-version. The layouts differ between
// them but the drawing must not, except where an expectation below tests `doc.subVersion`.
class EverySubVersion : public ::testing::TestWithParam<int> {};

TEST_P(EverySubVersion, ContourOperationConvertsAndReadsBack)
{
    Document doc;
    doc.subVersion = GetParam();
    doc.operations = {ContourOperation()};
    Converted c = Convert(Encode(doc));
    ASSERT_EQ(c.result, 1);
    DrawingFile& d = c.drawing;

    // Stock: file order min x, y, z, max x, y, negated z.
    const double* s = d.properties.stock;
    // The drawing keeps the stock by axis, lower then upper value: x from -10 to 150, y from -20
    // to 120, z from -3 to 5. The reader has to reorder the file's values, since a straight copy
    // would put the y minimum where the x maximum belongs.
    EXPECT_DOUBLE_EQ(s[0], -10.0);
    EXPECT_DOUBLE_EQ(s[1], 150.0);
    EXPECT_DOUBLE_EQ(s[2], -20.0);
    EXPECT_DOUBLE_EQ(s[3], 120.0);
    EXPECT_DOUBLE_EQ(s[4], -3.0);
    EXPECT_DOUBLE_EQ(s[5], 5.0);
    // The value is expected from sub-version 1 on. Sub-version 0 must give 0 here, and not the
    // bytes of whatever field comes next.
    EXPECT_EQ(d.properties.reserved1, doc.subVersion >= 1 ? 77 : 0);
    EXPECT_EQ(std::memcmp(d.materialName.data(), "Aluminium", 9), 0);
    // These two bytes lie well past the nine letters of the name. They show that the material
    // field is carried over whole, where a string copy would stop at the end of the text and lose
    // them.
    EXPECT_EQ(d.materialName[48], 0x03);
    EXPECT_EQ(d.materialName[49], 0x02);

    // Toolpath, element group, two polylines, ids in order of addition.
    ASSERT_EQ(d.entities.GetCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d.entities.GetAt(i)->GetId(), i + 1);
    auto* tp = As<CTrajectoire3D>(d, 0);
    auto* group = As<CGroupe>(d, 1);
    auto* p0 = As<CPolyligne>(d, 2);
    auto* p1 = As<CPolyligne>(d, 3);
    ASSERT_TRUE(tp && group && p0 && p1);
    EXPECT_DOUBLE_EQ(tp->GetThickness(), 0.35);
    EXPECT_DOUBLE_EQ(p0->GetThickness(), 0.18);
    // The toolpath stays outside the group. It reaches its elements through its surface indices 2
    // and 3, and the group at index 1 holds only the two polylines.
    EXPECT_EQ(tp->GetGroupIndex(), -1);
    EXPECT_EQ(group->GetCount(), 2);
    EXPECT_EQ(p0->GetGroupIndex(), 1);
    EXPECT_EQ(p1->GetGroupIndex(), 1);
    ASSERT_EQ(tp->GetSurfaceCount(), 2);
    EXPECT_EQ(tp->GetSurfaceIndices()[0], 2);
    EXPECT_EQ(tp->GetSurfaceIndices()[1], 3);
    EXPECT_EQ(tp->GetCurveCount(), 0);
    ASSERT_EQ(p1->GetPointCount(), 2);
    // Points are stored as x, y, z triples, so [3] and [4] are the x and y of the second point:
    // 1000 hundredths become 10.0.
    EXPECT_DOUBLE_EQ(p1->GetPoints()[3], 10.0);
    EXPECT_DOUBLE_EQ(p1->GetPoints()[4], 10.0);

    // Machining record from the header.
    const MachiningRecord& r = *tp->GetMachiningRecord();
    // Contour code 1, variant 0: code + 8, but variant 0 means 7 in sub-version 3.
    EXPECT_EQ(r.kind, doc.subVersion == 3 ? 7 : 9);
    EXPECT_EQ(std::strncmp(r.materialName, "Aluminium", 10), 0);
    // With parameters present the slot comes from them. The same fixture without parameters gives
    // 7, the number in the operation header.
    EXPECT_EQ(r.finishingTool.slot, 5);
    EXPECT_EQ(r.finishingTool.toolKind, 2);
    EXPECT_DOUBLE_EQ(r.depth, 2.5);
    EXPECT_DOUBLE_EQ(r.finishingCutting.spindleSpeed, 12000.0);
    EXPECT_DOUBLE_EQ(r.finishingCutting.feed, 1.5);        // +464 pass value
    EXPECT_DOUBLE_EQ(r.finishingCutting.plungeFeed, 20.0);  // +456 feed
    EXPECT_DOUBLE_EQ(r.finishingCutting.maxDepthPerPass, 1.0);
    EXPECT_DOUBLE_EQ(r.finishingCutting.peckStep, 0.5);
    EXPECT_DOUBLE_EQ(r.finishingCutting.chipBreakDescent, 0.3);
    EXPECT_DOUBLE_EQ(r.finishingCutting.chipBreakRetract, 0.1);
    EXPECT_DOUBLE_EQ(r.finishingStock, 0.2);
    // The roughing feed is stored as a percentage of the finishing feed: 50 % of 1.5 gives 0.75.
    EXPECT_DOUBLE_EQ(r.roughingCutting.feed, 50 * 1.5 * 0.01);
    EXPECT_EQ(r.roughingClimb, 1);
    EXPECT_EQ(r.autoClose, doc.subVersion == 3 ? 1 : 0);
    EXPECT_EQ(r.autoWeld, 0);
    EXPECT_DOUBLE_EQ(r.weldDistance, 0.1);
    EXPECT_EQ(r.climbDirection, 0);
    EXPECT_EQ(r.reserved92, 3);
    EXPECT_DOUBLE_EQ(r.reserved96, 0.4);
    EXPECT_DOUBLE_EQ(r.roughingStepOver, 60.0);
    EXPECT_EQ(r.reserved104, 1);
    EXPECT_EQ(r.singlePassFinish, 0);
    EXPECT_EQ(r.roughAndFinish, 0);
    EXPECT_EQ(r.roughingTool.slot, -1);
    EXPECT_DOUBLE_EQ(r.recutAngle, 15.0);

    // Moves: the rapid after points splits the chunk; both get 100.
    EXPECT_EQ(tp->GetPassList(0)->GetPassCount(), 0);
    // A toolpath has three pass lists. Ordinary moves go to list 1, and list 2 is filled only
    // after a rest-machining marker, as `RestMachiningMarkers` shows.
    const ToolpathPassList& main = *tp->GetPassList(1);
    ASSERT_EQ(main.GetPassCount(), 2);
    EXPECT_EQ(main.passes[0].kind, 2);
    EXPECT_DOUBLE_EQ(main.passes[0].feed, 100.0);
    EXPECT_DOUBLE_EQ(main.passes[1].feed, 100.0);
    EXPECT_EQ(main.passes[0].GetPointCount(), 3);
    EXPECT_EQ(main.passes[1].GetPointCount(), 2);
    // Index 3 is the x of the pass's second point, from the move to 2500. The rapid that opened
    // this pass is its first point.
    EXPECT_DOUBLE_EQ(main.passes[1].points[3], 25.0);
    EXPECT_EQ(tp->GetPassList(2)->GetPassCount(), 0);
}

// 0 to 3 is the whole accepted range; `BadInputs` checks that -1 and 4 are refused. A newly
// supported sub-version has to be added here and taken out there.
INSTANTIATE_TEST_SUITE_P(Fao, EverySubVersion, ::testing::Values(0, 1, 2, 3));

TEST(FaoReader, SubVersion3KindAndUnalignedHeaders)
{
    // Two operations back to back: the second starts at an odd offset.
    Document doc;
    doc.subVersion = 3;
    Operation a = ContourOperation();
    a.variant = 2;
    a.code = 2;
    Operation b = ContourOperation();
    b.variant = 0;
    doc.operations = {a, b};
    Converted c = Convert(Encode(doc));
    ASSERT_EQ(c.result, 1);
    // Each operation adds a toolpath, a group and two polylines, so the second toolpath is at
    // index 4. Operation `a` has code 2 and variant 2, giving 2 + 10 = 12, while `b` has variant 0
    // and gives 7.
    ASSERT_EQ(c.drawing.entities.GetCount(), 8);
    EXPECT_EQ(As<CTrajectoire3D>(c.drawing, 0)->GetMachiningRecord()->kind, 12);
    EXPECT_EQ(As<CTrajectoire3D>(c.drawing, 4)->GetMachiningRecord()->kind, 7);
    EXPECT_EQ(As<CTrajectoire3D>(c.drawing, 4)->GetPassList(1)->GetPassCount(), 2);
}

// Tool kind 3 is drilling, where the cycle alone decides and code and variant are ignored. For
// contours, code 0 gives 7. Otherwise sub-versions 0 to 2 use code + 8 for variant 0 and code + 10
// for variant 1. Sub-version 3 numbers the variants one higher, so code 2 with variant 1 is 12 in
// sub-version 1 but 10 in sub-version 3.
TEST(FaoReader, KindRule)
{
    struct Case { int g, toolKind, code, variant, cycle, kind; };
    const Case cases[] = {
        {0, 3, 5, 1, 2, 6}, {3, 3, 5, 1, 0, 4},   // drilling: cycle + 4
        {0, 2, 0, 1, 0, 7}, {1, 2, 2, 1, 0, 12}, {2, 2, 2, 0, 0, 10},
        {3, 2, 0, 0, 0, 7}, {3, 2, 2, 1, 0, 10}, {3, 2, 1, 2, 0, 11},
    };
    for (const Case& k : cases) {
        Document doc;
        doc.subVersion = k.g;
        Operation op;
        op.toolKind = k.toolKind;
        op.code = k.code;
        op.variant = k.variant;
        op.cycle = k.cycle;
        doc.operations = {op};
        Converted c = Convert(Encode(doc));
        ASSERT_EQ(c.result, 1);
        EXPECT_EQ(As<CTrajectoire3D>(c.drawing, 0)->GetMachiningRecord()->kind, k.kind)
            << "g " << k.g << " code " << k.code << " variant " << k.variant;
    }
}

TEST(FaoReader, DrillingElementsArePointsAndSingleElementHasNoGroup)
{
    Document doc;
    doc.subVersion = 1;
    Operation op;
    op.toolKind = 3;
    op.elements = {{100, 200, 300, 400}};
    doc.operations = {op};
    Converted c = Convert(Encode(doc));
    ASSERT_EQ(c.result, 1);
    ASSERT_EQ(c.drawing.entities.GetCount(), 2);
    auto* pt = As<CPointCao>(c.drawing, 1);
    ASSERT_NE(pt, nullptr);
    // A drilling element becomes a point at its end, not its start: (300, 400) gives 3.0 and 4.0,
    // and z is 0. With a single element no group is made, so the point directly follows the
    // toolpath.
    EXPECT_DOUBLE_EQ(pt->GetPosition()[0], 3.0);
    EXPECT_DOUBLE_EQ(pt->GetPosition()[1], 4.0);
    EXPECT_DOUBLE_EQ(pt->GetPosition()[2], 0.0);
    EXPECT_EQ(pt->GetGroupIndex(), -1);
}

TEST(FaoReader, OperationWithoutParametersKeepsTheDefaultsButItsTool)
{
    Document doc;
    Operation op = ContourOperation();
    op.params = false;
    doc.operations = {op};
    Converted c = Convert(Encode(doc));
    ASSERT_EQ(c.result, 1);
    const MachiningRecord& r = *As<CTrajectoire3D>(c.drawing, 0)->GetMachiningRecord();
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.finishingTool.slot, 7) << "the header's own tool number";
    EXPECT_DOUBLE_EQ(r.depth, 0.0);
    // Kind 0 is not a contour: the elements become points.
    EXPECT_NE(dynamic_cast<CPointCao*>(c.drawing.entities.GetAt(2)), nullptr);
}

TEST(FaoReader, GroupingChains)
{
    // 0 opens a chain to 2, 1 stands alone, 2 continues 0 and goes to 3,
    // 3 ends the chain, 4 claims to continue but nothing expects it.
    Document doc;
    doc.subVersion = 2;
    Operation op;
    // Each pair is {continuation, next}, holding operation indices from 0, with -1 for none. A
    // link counts only when both sides agree: operation 4 names 1 as its predecessor, but 1 has no
    // next, so 4 stays alone.
    std::vector<std::pair<int, int>> links = {{-1, 2}, {-1, -1}, {0, 3}, {2, -1}, {1, -1}};
    for (auto [cont, next] : links) {
        op.continuation = cont;
        op.next = next;
        doc.operations.push_back(op);
    }
    Converted c = Convert(Encode(doc));
    ASSERT_EQ(c.result, 1);
    DrawingFile& d = c.drawing;
    // Five toolpaths and one group. The group is added before the first operation of its chain, so
    // it takes index 0 and operation n ends up at index n + 1. Members 1, 3 and 4 are thus
    // operations 0, 2 and 3.
    ASSERT_EQ(d.entities.GetCount(), 6);
    auto* group = As<CGroupe>(d, 0);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->GetCount(), 3);
    EXPECT_THAT(std::vector<int>(group->GetMembers(), group->GetMembers() + 3), ElementsAre(1, 3, 4));
    EXPECT_EQ(d.entities.GetAt(1)->GetGroupIndex(), 0);
    EXPECT_EQ(d.entities.GetAt(2)->GetGroupIndex(), -1);
    EXPECT_EQ(d.entities.GetAt(3)->GetGroupIndex(), 0);
    EXPECT_EQ(d.entities.GetAt(4)->GetGroupIndex(), 0);
    EXPECT_EQ(d.entities.GetAt(5)->GetGroupIndex(), -1);
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(d.entities.GetAt(i)->GetType(), kEntTrajectoire3D);
}

TEST(FaoReader, ArcMovesAndMissingPreviousPoint)
{
    Document doc;
    doc.subVersion = 0;
    Operation op;
    // An arc first has no previous point: reported, skipped.
    op.moves = {{1000, 0, 4, 0, 0}, {1000, 0, 0}, {0, 1000, 4, 0, 0}, {1000, 0, 3, 0, 0}, {5, 5, 77}};
    doc.operations = {op};
    Converted c = Convert(Encode(doc));
    ASSERT_EQ(c.result, 1);
    // Exactly one message is expected. The unknown move code 77 at the end is dropped without a
    // report and adds no point, and neither case stops the conversion.
    EXPECT_THAT(c.messages, ElementsAre("Opération 1 : arc sans point précédent, le déplacement est ignoré."));
    const ToolpathPassList& main = *As<CTrajectoire3D>(c.drawing, 0)->GetPassList(1);
    ASSERT_EQ(main.GetPassCount(), 1);
    const ToolpathPass& p = main.passes[0];
    // Quarter turn of radius 10 mm: step 2 acos(1 - 0.0005) = 0.0632 rad -> 25 steps.
    const double step = 2.0 * std::acos(1.0 - 0.005 / 10.0);
    const int quarter = static_cast<int>(std::ceil(std::numbers::pi / 2 / step));
    // One point for the rapid, then 25 for each arc, 51 in all. An arc adds its steps but not its
    // start, which is already the last point of the pass, so point `quarter` is the end of the
    // first arc.
    ASSERT_EQ(p.GetPointCount(), 1 + quarter + quarter);
    const double* mid = p.GetPoint(quarter);
    EXPECT_NEAR(mid[0], 0.0, 1e-9);
    EXPECT_NEAR(mid[1], 10.0, 1e-9);
    // The clockwise arc goes back the same way (through 45 degrees, not round).
    const double* back = p.GetPoint(quarter + quarter / 2);
    EXPECT_GT(back[0], 0.0);
    EXPECT_GT(back[1], 0.0);
    const double* last = p.GetPoint(p.GetPointCount() - 1);
    EXPECT_NEAR(last[0], 10.0, 1e-9);
    EXPECT_NEAR(last[1], 0.0, 1e-9);
}

TEST(FaoReader, RestMachiningMarkers)
{
    struct Case { std::int32_t restFlag, code, level; bool switches; };
    const Case cases[] = {
        {1, 104, 0, true},
        {1, 102, 0, true},    // level 0 below min(pass 1.5, feed 20)
        {1, 102, 5, false},   // level 5 not below 1.5
        {0, 104, 0, false},   // no rest-machining flag
    };
    for (const Case& k : cases) {
        Document doc;
        Operation op;
        op.rest = k.restFlag;
        // The third move is the marker, with its level as last value. It cuts nothing itself, but
        // decides which list receives the moves that follow. Code 104 switches whatever the level,
        // code 102 only for a level below the limit, and neither without the operation's rest
        // flag.
        op.moves = {{0, 0, 0}, {100, 0, 1}, {0, 0, k.code, 0, 0, k.level}, {0, 0, 0}, {300, 0, 1}};
        doc.operations = {op};
        Converted c = Convert(Encode(doc));
        ASSERT_EQ(c.result, 1);
        auto* tp = As<CTrajectoire3D>(c.drawing, 0);
        const ToolpathPassList& rest = *tp->GetPassList(2);
        if (k.switches) {
            // The pass begun before the marker stays in list 1 with its two points, so the marker
            // closes it without adding its own position.
            EXPECT_EQ(tp->GetPassList(1)->passes[0].GetPointCount(), 2) << k.code;
            ASSERT_EQ(rest.GetPassCount(), 1);
            // Passes after the switch run at the roughing feed instead of the one given to the
            // main passes.
            EXPECT_DOUBLE_EQ(rest.passes[0].feed, tp->GetMachiningRecord()->roughingCutting.feed);
            EXPECT_EQ(rest.passes[0].GetPointCount(), 2);
        } else {
            EXPECT_EQ(rest.GetPassCount(), 0) << k.code;
            EXPECT_EQ(tp->GetPassList(1)->GetPassCount(), 2);
        }
    }
}

// Start and end coincide at (1000, 0) around the origin, so the angle between them is 0. Such an
// arc must be drawn as a full turn, not as nothing, and in the direction of its flag.
TEST(FaoReader, FullCircleElementsAreFullCircles)
{
    for (std::uint8_t ccw : {0, 1}) {
        Document doc;
        Operation op;
        op.elements = {{1000, 0, 1000, 0, 1, ccw, 0, 0}};
        doc.operations = {op};
        Converted c = Convert(Encode(doc));
        ASSERT_EQ(c.result, 1);
        auto* poly = As<CPolyligne>(c.drawing, 1);
        ASSERT_NE(poly, nullptr);
        const double step = 2.0 * std::acos(1.0 - 0.005 / 10.0);
        const int n = static_cast<int>(std::ceil(2 * std::numbers::pi / step));
        // At radius 10 mm a step is 0.0632 rad, so a full turn takes 100 steps and 101 points, the
        // last one back on the start. Point 25 is then a quarter of the way round: at y = 10
        // counter-clockwise and y = -10 clockwise.
        ASSERT_EQ(poly->GetPointCount(), n + 1);
        const double* q = poly->GetPoints() + 3 * (n / 4);
        EXPECT_NEAR(q[0], 0.0, 0.2);
        EXPECT_NEAR(q[1], ccw ? 10.0 : -10.0, 0.2);
        const double* last = poly->GetPoints() + 3 * n;
        EXPECT_NEAR(last[0], 10.0, 1e-9);
        EXPECT_NEAR(last[1], 0.0, 1e-9);
    }
}

TEST(FaoArc, StepRules)
{
    // Each point takes three values and the start is included, so n steps give 3(n + 1) values.
    // The usual step 2 acos(1 - 0.005 / r) has no value for r below 0.0025, which is why tiny
    // radii need a fixed step. The quarter turn would fit in one step of 2 rad, but the minimum of
    // two applies.
    std::vector<double> pts;
    // Radius at or below 0.005 mm: steps of 2 rad, at least two.
    ASSERT_TRUE(StepFaoArc(0.004, 0, 0, 0.004, 0, 0, true, pts));
    EXPECT_EQ(pts.size(), 3u * 3u);
    pts.clear();
    ASSERT_TRUE(StepFaoArc(0.004, 0, -0.004, 0, 0, 0, true, pts));
    EXPECT_EQ(pts.size(), 3u * 3u);  // pi / 2 -> 2 steps
    pts.clear();
    // A huge radius is capped, not allocated without bound.
    ASSERT_TRUE(StepFaoArc(1e12, 0, 1e12, 0, 0, 0, false, pts));
    // Start and end are equal, so this is a full turn. Without the cap, a radius of 1e12 would ask
    // for about 31 million steps.
    EXPECT_EQ(pts.size(), 3u * (kFaoMaxArcSteps + 1));
    pts.clear();
    EXPECT_FALSE(StepFaoArc(NAN, 0, 1, 0, 0, 0, true, pts));
    EXPECT_FALSE(StepFaoArc(1, 0, 0, 1, INFINITY, 0, true, pts));
    // A NaN or infinite coordinate must be refused before any point is appended, so the caller's
    // list is left as it was.
    EXPECT_TRUE(pts.empty());
    // A clockwise half turn from +x passes through -y.
    ASSERT_TRUE(StepFaoArc(10, 0, -10, 0, 0, 0, false, pts));
    const size_t n = pts.size() / 3 - 1;
    EXPECT_NEAR(pts[3 * (n / 2) + 1], -10.0, 0.05);
}

TEST(FaoReader, BadInputs)
{
    // Builds a fresh document for each case, so that damage done for one does not leak into the
    // next. The byte offsets used below, 226 for the operation count and 234 for the first
    // operation, hold for sub-version 2 only.
    auto valid = [] {
        Document doc;
        doc.subVersion = 2;
        doc.operations = {ContourOperation()};
        return doc;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        FaoReadStatus status;
        std::vector<std::string> messages;
    };
    std::vector<Case> cases;
    // The reasons, in French: what is wrong and where (bytes counted from 0, operations from 1).
    const std::string cut = "Le document d'usinage .fao est coupé : il s'arrête à l'octet ";
    const std::string damaged = "Le document d'usinage .fao est abîmé : ";
    const std::string first = "l'opération 1 (à l'octet 234)";   // sub-version 2
    // Reads a number back out of the encoded bytes, so the expected text follows the fixture if
    // its size changes. It serves for operation lengths and for the operation count alike.
    const auto lengthOf = [](const std::vector<std::uint8_t>& b, size_t at) {
        std::int32_t v = 0;
        std::memcpy(&v, b.data() + at, 4);
        return std::to_string(v);
    };
    const std::string tooShort = "Ce n'est pas un document d'usinage .fao : le fichier ne fait que 127 octets, "
                                 "moins que son en-tête de 128 octets.";
    cases.push_back({"127 bytes", std::vector<std::uint8_t>(127, 0), kFaoReadNotFao, {tooShort}});
    {
        auto b = Encode(valid());
        b.resize(127);
        cases.push_back({"truncated to 127", b, kFaoReadNotFao, {tooShort}});
    }
    {
        auto b = Encode(valid());
        b[0] = 'X';
        cases.push_back({"wrong magic", b, kFaoReadNotFao,
                         {"Ce n'est pas un document d'usinage .fao : il ne commence pas par « ZFAO »."}});
    }
    {
        const auto version = [](const char* v, const char* g) {
            return std::string("Version de document d'usinage .fao non prise en charge : version ") + v +
                   ", sous-version " + g + " (seule la version 1, sous-versions 0 à 3, est lue).";
        };
        Document d = valid();
        d.version = 2;
        cases.push_back({"version 2", Encode(d), kFaoReadBadVersion, {version("2", "2")}});
        d.version = 1;
        d.subVersion = 4;
        auto b = Encode(d);
        cases.push_back({"sub-version 4", b, kFaoReadBadVersion, {version("1", "4")}});
        d.subVersion = -1;
        cases.push_back({"sub-version -1", Encode(d), kFaoReadBadVersion, {version("1", "-1")}});
    }
    {
        auto b = Encode(valid());
        // 200 bytes is past the 128-byte header but short of the operation count at 226, so the
        // cut falls inside the document block.
        b.resize(200);
        cases.push_back({"document block cut", b, kFaoReadDamaged, {cut + "200, au milieu de son bloc de document."}});
    }
    {
        Document d = valid();
        d.countAdjust = 1000000;
        auto b = Encode(d);
        cases.push_back({"operation count past the end", b, kFaoReadDamaged,
                         {cut + std::to_string(b.size()) + ", avant la fin des " + lengthOf(b, 226) +
                          " opérations qu'il annonce."}});
        // The adjustment is added to the true count: 1 - 2 gives the -1 quoted in the message.
        d.countAdjust = -2;
        cases.push_back({"negative operation count", Encode(d), kFaoReadDamaged,
                         {damaged + "il annonce un nombre d'opérations négatif (-1)."}});
    }
    {
        Document d = valid();
        d.operations[0].lengthAdjust = 60;
        auto b = Encode(d);
        cases.push_back({"operation length past the end", b, kFaoReadDamaged,
                         {cut + std::to_string(b.size()) + ", au milieu de " + first + "."}});
        d.operations[0].lengthAdjust = 7;
        b = Encode(d);
        // The length says 7 bytes more than the file holds: the file ends inside the operation.
        cases.push_back({"moves not whole", b, kFaoReadDamaged,
                         {cut + std::to_string(b.size()) + ", au milieu de " + first + "."}});
        d.operations[0].lengthAdjust = -1000;
        b = Encode(d);
        cases.push_back({"length below the header", b, kFaoReadDamaged,
                         {damaged + first + " annonce une longueur de " + lengthOf(b, 234) +
                          " octets, moins que son en-tête de 156 octets."}});
    }
    {
        Document d = valid();
        d.operations[0].elementCountOverride = 1000;
        auto encoded = Encode(d);
        cases.push_back({"elements past the operation", encoded, kFaoReadDamaged,
                         {damaged + "les éléments et les déplacements de " + first + " ne remplissent pas sa longueur de " +
                          lengthOf(encoded, 234) + " octets."}});
        d.operations[0].elementCountOverride = -1;
        d.operations[0].skipped = 0;
        auto b = Encode(d);
        // Skipped count field of sub-version 2 at operation offset 36.
        const size_t op = 234;
        // Four 0xFF bytes are -1 as a signed 32-bit integer. The field is patched after encoding,
        // at byte 234 + 36 = 270.
        b[op + 36] = 0xFF; b[op + 37] = 0xFF; b[op + 38] = 0xFF; b[op + 39] = 0xFF;
        cases.push_back({"negative skipped count", b, kFaoReadDamaged,
                         {damaged + first + " annonce un nombre d'éléments négatif."}});
    }
    {
        const std::string notANumber = damaged + "une cote de " + first + " n'est pas un nombre.";
        Document d = valid();
        d.operations[0].elements[0].sx = NAN;
        cases.push_back({"NaN element", Encode(d), kFaoReadDamaged, {notANumber}});
        d = valid();
        d.operations[0].moves[1].x = INFINITY;
        cases.push_back({"infinite move", Encode(d), kFaoReadDamaged, {notANumber}});
        d = valid();
        d.stock[2] = NAN;
        cases.push_back({"NaN stock", Encode(d), kFaoReadDamaged, {damaged + "une cote du brut n'est pas un nombre."}});
    }
    {
        // The first operation is intact and only the second lacks a byte, yet the whole document
        // is refused. The second operation's offset in the message is 234 plus the length the
        // first one announces.
        Document d = valid();
        d.operations.push_back(ContourOperation());
        auto b = Encode(d);
        b.resize(b.size() - 1);
        const std::string second = std::to_string(234 + std::stoi(lengthOf(b, 234)));
        cases.push_back({"last operation cut by one byte", b, kFaoReadDamaged,
                         {cut + std::to_string(b.size()) + ", au milieu de l'opération 2 (à l'octet " + second + ")."}});
    }
    for (const Case& k : cases) {
        Converted c = Convert(k.bytes);
        EXPECT_EQ(c.result, 0) << k.name;
        EXPECT_EQ(c.status, k.status) << k.name;
        EXPECT_EQ(c.messages, k.messages) << k.name;
    }
}

TEST(FaoReader, UnopenableFile)
{
    // Missing, a FIFO without a writer (must not wait), an endless device, a folder, a file
    // far larger than any machining document.
    char tmpl[] = "/tmp/zephan-fao-XXXXXX";
    // mkdtemp writes the generated name into its argument, so `tmpl` has to be a writable array
    // and `dir` is taken from it afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ASSERT_EQ(::mkfifo((dir + "/pipe.fao").c_str(), 0600), 0);
    std::ofstream(dir + "/huge.fao") << "x";
    std::filesystem::resize_file(dir + "/huge.fao", 65u << 20);
    ::alarm(20);
    // The pending alarm ends the process after 20 seconds if opening the pipe or reading the
    // endless device blocks. The loop uses only EXPECT, so a failed check still reaches the line
    // that cancels the alarm and the removal of the folder.
    for (const std::string path : {std::string("/nonexistent/dir/x.fao"), dir + "/pipe.fao", std::string("/dev/zero"),
                                   dir, dir + "/huge.fao"}) {
        CFichierFao file(path);
        EXPECT_FALSE(file.IsOpen()) << path;
        CFaoDoc doc;
        // A null message callback must be accepted: the failure then shows only in the result and
        // the status.
        EXPECT_EQ(file.ReadInto(doc, nullptr), 0) << path;
        EXPECT_EQ(file.GetStatus(), kFaoReadUnopenable) << path;
    }
    ::alarm(0);
    std::filesystem::remove_all(dir);
}

// One string holds both quoted paths. The extension is matched without regard to case, and leading
// blanks in the output path are dropped. A folder named `x.fao` must not end the input path early.
// An empty output, another extension or a missing second path makes the parse fail.
TEST(FaoCommandLine, SingleStringForm)
{
    struct Case { const char* line; bool ok; const char* input; const char* output; };
    const Case cases[] = {
        {R"("/Data/Piece.FAO" "/Tmp/Out.zpn")", true, "/Data/Piece.FAO", "/Tmp/Out.zpn"},
        {R"("/a/b.fao" "   /c/d.zpn")", true, "/a/b.fao", "/c/d.zpn"},
        {R"("/x.fao/Sub/p.fao" "/o.zpn")", true, "/x.fao/Sub/p.fao", "/o.zpn"},
        {R"("/a/b.fao" "")", false, "", ""},
        {R"("/a/b.txt" "/o.zpn")", false, "", ""},
        {"", false, "", ""},
        {"\"", false, "", ""},
        {R"("/a/b.fao")", false, "", ""},
    };
    for (const Case& k : cases) {
        FaoCommandLine cl;
        EXPECT_EQ(ParseFaoCommandLine(k.line, cl), k.ok) << k.line;
        if (k.ok) {
            EXPECT_EQ(cl.input, k.input);
            EXPECT_EQ(cl.output, k.output);
        }
    }
}

// The same rules for separate arguments: exactly two are needed, the input must end in `.fao` in
// any case, and the output must not be empty. Quotes around an argument are removed, while spaces
// inside a path are kept.
TEST(FaoCommandLine, Arguments)
{
    FaoCommandLine cl;
    ASSERT_TRUE(ParseFaoArguments({"/In/A B.Fao", "/Out/C.zpn"}, cl));
    EXPECT_EQ(cl.input, "/In/A B.Fao");
    EXPECT_EQ(cl.output, "/Out/C.zpn");
    ASSERT_TRUE(ParseFaoArguments({"\"/in/a.fao\"", "\"/out/c.zpn\""}, cl));
    EXPECT_EQ(cl.input, "/in/a.fao");
    EXPECT_EQ(cl.output, "/out/c.zpn");
    EXPECT_FALSE(ParseFaoArguments({}, cl));
    EXPECT_FALSE(ParseFaoArguments({"/in/a.fao"}, cl));
    EXPECT_FALSE(ParseFaoArguments({"/in/a.zpn", "/out/c.zpn"}, cl));
    EXPECT_FALSE(ParseFaoArguments({"/in/a.fao", ""}, cl));
    EXPECT_FALSE(ParseFaoArguments({"a.fao", "b", "c"}, cl));
}
