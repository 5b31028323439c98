/*
 * Tests the point and polyline entities through their geometry, their conversion to sampled or
 * Bezier points, and their binary records. Record and ReadBack form the round trip: one writes an
 * entity to bytes, the other rebuilds it through the generic reader, and the test then casts to
 * the expected class. Coordinates are flat arrays of x, y, z, so vertex k starts at index 3k.
 * Polyline tests also follow the handles, which mirror the vertices and have to be applied or
 * rebuilt when either side changes.
 */
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"
#include "platform/base/Archive.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The arguments 5 and 2 must match those in ReadBack, since both sides are meant to use the same
// record layout.
std::vector<uint8_t> Record(CEntite& e)
{
    platform::Archive ar;
    e.SerializeRecord(ar, 5, 2);
    return ar.TakeBytes();
}

// EXPECT is used because a fatal ASSERT cannot return from a function that has a result; callers
// check the pointer themselves.
std::unique_ptr<CEntite> ReadBack(const std::vector<uint8_t>& bytes)
{
    platform::Archive ar(bytes);
    auto e = CEntite::ReadRecord(ar, 5, 2);
    EXPECT_FALSE(ar.Failed());
    return e;
}

// The vector dies on return, so the tests rely on the polyline holding its own copy. Division by 3
// drops an incomplete last vertex.
CPolyligne MakePolyline(std::vector<double> xyz)
{
    CPolyligne p;
    p.SetPoints(static_cast<int>(xyz.size() / 3), xyz.data());
    return p;
}

TEST(CPointCao, ExtentsAreThePosition)
{
    CPointCao p;
    const double xyz[3] = {1, 2, 3};
    p.SetPosition(xyz);
    EXPECT_GT(p.GetDate(), 0.0);
    p.ComputeExtents();
    // Extents are stored as minimum and maximum per axis: x, x, y, y, z, z.
    const double expected[6] = {1, 1, 2, 2, 3, 3};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(p.GetExtents()[i], expected[i]);
}

TEST(CPointCao, FreshRecordIs136BytesAndReadsBack)
{
    CPointCao p;
    std::vector<uint8_t> bytes = Record(p);
    // 100 bytes come before the chunk count, then 4 for the count, 8 ahead of the data and 24 for
    // three coordinates.
    ASSERT_EQ(bytes.size(), 136u);
    platform::Archive ar(bytes);
    EXPECT_EQ(ar.ReadInt32(), 1);    // type
    EXPECT_EQ(ar.ReadInt32(), 136);  // record size
    EXPECT_EQ(ar.ReadDouble(), 0.0);
    EXPECT_EQ(ar.ReadInt32(), 0);  // id
    EXPECT_EQ(ar.ReadInt32(), 1);  // reserved
    // The reads so far end at byte 24; Seek takes an offset from the start of the record.
    ar.Seek(80);
    EXPECT_EQ(ar.ReadDouble(), 0.35);
    ar.Seek(92);
    EXPECT_EQ(ar.ReadInt32(), -1);  // group index
    ar.Seek(100);
    EXPECT_EQ(ar.ReadInt32(), 1);  // one chunk

    const double xyz[3] = {4, -5, 6.5};
    p.SetPosition(xyz);
    auto back = ReadBack(Record(p));
    ASSERT_NE(back, nullptr);
    auto* q = dynamic_cast<CPointCao*>(back.get());
    ASSERT_NE(q, nullptr);
    double out[3];
    q->GetPosition(out);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], -5);
    EXPECT_EQ(out[2], 6.5);
}

TEST(CPointCao, TransformAndToBezier)
{
    CPointCao p;
    const double xyz[3] = {1, 2, 3};
    p.SetPosition(xyz);
    // A quarter turn about Z with z doubled and a shift of (10, 20, 0): x = -2 + 10 = 8, y = 1 +
    // 20 = 21, z = 2 * 3 = 6.
    const double m[16] = {0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 2, 0, 0, 0, 0, 1};
    p.Transform(m);
    EXPECT_EQ(p.GetPosition()[0], 8);
    EXPECT_EQ(p.GetPosition()[1], 21);
    EXPECT_EQ(p.GetPosition()[2], 6);
    CDiscretisation d;
    // A point still gives a full cubic: four control points at the same place, with parameter 0.
    ASSERT_EQ(p.ToBezier(d), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.points[3 * i], 8);
        EXPECT_EQ(d.params[i], 0.0);
    }
    CListePoints list;
    EXPECT_EQ(p.GetPointList(list), 0);  // no point list, no handles
    EXPECT_EQ(p.GetHandleSet()->GetCount(), 0);
}

TEST(CPolyligne, DiscretizeCutsSegmentsByMaxStep)
{
    const struct {
        double maxStep;
        double length;
        std::vector<double> xs;
    } cases[] = {
        {3.0, 10.0, {0, 2.5, 5, 7.5, 10}},        // 4 equal parts
        {0.0, 10.0, {0, 10}},                      // exact: the vertices
        {20.0, 10.0, {0, 10}},                     // shorter than the step: not cut
        {5.0, 10.0, {0, 10.0 / 3, 20.0 / 3, 10}},  // exactly twice the step: 3 parts
    };
    // The expected part counts fit floor(length / step) + 1: 10 / 3 gives 3 + 1 = 4, and 10 / 5
    // gives 2 + 1 = 3. A step of 0 must not reach that division.
    for (const auto& c : cases) {
        CPolyligne p = MakePolyline({0, 0, 0, c.length, 0, 0});
        CDiscretisation d;
        ASSERT_EQ(p.Discretize(0.5, d, c.maxStep), static_cast<int>(c.xs.size())) << c.maxStep;
        ASSERT_EQ(d.count, static_cast<int>(c.xs.size()));
        for (size_t i = 0; i < c.xs.size(); ++i) {
            EXPECT_NEAR(d.points[3 * i], c.xs[i], 1e-12) << c.maxStep << " " << i;
            // The line starts at the origin and runs along x, so distance travelled equals x.
            EXPECT_NEAR(d.params[i], c.xs[i], 1e-12) << c.maxStep << " " << i;
        }
    }
}

TEST(CPolyligne, DiscretizeParametersAreCumulativeLengths)
{
    // The first segment is a 3-4-5 triangle and the second climbs 12, giving lengths 5 and 5 + 12
    // = 17.
    CPolyligne p = MakePolyline({0, 0, 0, 3, 4, 0, 3, 4, 12});
    CDiscretisation d;
    ASSERT_EQ(p.Discretize(0.1, d, 0.0), 3);
    EXPECT_DOUBLE_EQ(d.params[1], 5.0);
    EXPECT_DOUBLE_EQ(d.params[2], 17.0);
}

TEST(CPolyligne, DiscretizeRefusesAStepTooSmallToHold)
{
    // The step would ask for about 1e18 points, far more than an int can count, so the call
    // returns -1 and leaves the output empty.
    CPolyligne p = MakePolyline({0, 0, 0, 1e9, 0, 0});
    CDiscretisation d;
    EXPECT_EQ(p.Discretize(0.1, d, 1e-9), -1);
    EXPECT_EQ(d.count, 0);
}

TEST(CPolyligne, ToBezierPutsAnchorsOnVertices)
{
    CPolyligne p = MakePolyline({0, 0, 0, 3, 0, 0, 3, 6, 0});
    CDiscretisation d;
    // Two segments give 3 * 2 + 1 = 7 control points, since neighbours share an anchor. Anchor k
    // is point 3k, hence the offset 9k below.
    ASSERT_EQ(p.ToBezier(d), 7);
    const double anchors[3][2] = {{0, 0}, {3, 0}, {3, 6}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(d.points[9 * k], anchors[k][0]);
        EXPECT_EQ(d.points[9 * k + 1], anchors[k][1]);
    }
    EXPECT_DOUBLE_EQ(d.points[3], 1.0);  // first third
    EXPECT_DOUBLE_EQ(d.points[6], 2.0);
    // Segment lengths are 3 and 6, so their thirds advance the parameter by 1 and then by 2.
    const double params[7] = {0, 1, 2, 3, 5, 7, 9};
    for (int i = 0; i < 7; ++i)
        EXPECT_DOUBLE_EQ(d.params[i], params[i]);
}

TEST(CPolyligne, SetPointsKeepsTheArrayWhenItFits)
{
    CPolyligne p = MakePolyline({0, 0, 0, 1, 1, 1, 2, 2, 2});
    // Kept to prove that a smaller point set reuses the storage instead of moving it.
    const double* before = p.GetPoints();
    EXPECT_EQ(p.GetCapacity(), 3);
    const double two[6] = {5, 5, 5, 6, 6, 6};
    p.SetPoints(2, two);
    EXPECT_EQ(p.GetPoints(), before);
    EXPECT_EQ(p.GetCapacity(), 3);
    EXPECT_EQ(p.GetPointCount(), 2);
    EXPECT_EQ(p.GetHandleSet()->GetCount(), 2);
    // Four vertices exceed the capacity of 3, so the array has to grow, here to exactly 4.
    const double four[12] = {};
    p.SetPoints(4, four);
    EXPECT_EQ(p.GetCapacity(), 4);
    EXPECT_EQ(p.GetPointCount(), 4);
}

TEST(CPolyligne, HandlesFollowTheGeometry)
{
    CPolyligne p = MakePolyline({0, 0, 0, 10, 0, 0});
    const HandleSet* h = p.GetHandleSet();
    ASSERT_EQ(h->GetCount(), 2);
    EXPECT_EQ(h->kind, 0);
    EXPECT_EQ(h->handles[1].kind, 0);
    EXPECT_EQ(h->handles[1].x, 10);
    // Moving a handle and applying moves the vertex, without a new date.
    p.GetHandleSet()->handles[1].y = 7;
    // A known date lets the test tell ApplyHandles, which keeps it, from Transform, which replaces
    // it.
    p.SetDate(1.0);
    p.ApplyHandles();
    EXPECT_EQ(p.GetPoints()[4], 7);
    EXPECT_EQ(p.GetDate(), 1.0);
    // A translation moves the vertices and rebuilds the handles.
    const double m[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
    p.Transform(m);
    // 10 + 1 = 11 in x, and the applied 7 + 2 = 9 in y. The handle set is fetched again because
    // the transform rebuilds it.
    EXPECT_EQ(p.GetHandleSet()->handles[1].x, 11);
    EXPECT_EQ(p.GetHandleSet()->handles[1].y, 9);
    EXPECT_NE(p.GetDate(), 1.0);
    CListePoints list;
    ASSERT_EQ(p.GetPointList(list), 2);
    EXPECT_EQ(list.kind, 0);
    // The list refers to the polyline's own array and holds no copy, so it depends on that array
    // staying alive.
    EXPECT_EQ(list.points, p.GetPoints());
    p.ComputeExtents();
    EXPECT_EQ(p.GetExtents()[0], 1);
    EXPECT_EQ(p.GetExtents()[1], 11);
    EXPECT_EQ(p.GetExtents()[3], 9);
    EXPECT_EQ(p.GetExtents()[4], 3);
}

TEST(CPolyligne, RecordRoundTrip)
{
    CPolyligne p = MakePolyline({0, 0, 0, 1, 2, 3, -4, 5, 6});
    p.SetColour(3);
    std::vector<uint8_t> bytes = Record(p);
    // The last two terms are the vertex count and nine doubles. That leaves no room for handles,
    // so reading has to rebuild them from the vertices.
    EXPECT_EQ(bytes.size(), 100u + 4 + 8 + 4 + 72);
    auto back = ReadBack(bytes);
    auto* q = dynamic_cast<CPolyligne*>(back.get());
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->GetPointCount(), 3);
    EXPECT_EQ(q->GetPoints()[6], -4);
    EXPECT_EQ(q->GetColour(), 3);
    EXPECT_EQ(q->GetHandleSet()->GetCount(), 3);
    EXPECT_EQ(Record(*q), bytes);
}

TEST(CPolyligne, EmptyRecordKeepsNoArray)
{
    CPolyligne p;
    auto back = ReadBack(Record(p));
    auto* q = dynamic_cast<CPolyligne*>(back.get());
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->GetPointCount(), 0);
    EXPECT_EQ(q->GetPoints(), nullptr);
}

TEST(CPolyligne, HostileVertexCountIsRefused)
{
    // A negative count, a huge one, and a plausible one: 2 vertices need 48 bytes but only 8
    // follow. The count must be checked against the remaining data before anything is stored.
    for (int32_t n : {-1, 1000000, 2}) {
        platform::Archive chunk;
        chunk.WriteInt32(n);
        chunk.WriteDouble(1.0);  // a third of one vertex
        platform::Archive in(chunk.Bytes());
        CPolyligne p;
        p.SerializeData(in, 5, 2);
        EXPECT_TRUE(in.Failed()) << n;
        EXPECT_EQ(p.GetPointCount(), 0) << n;
    }
}

}  // namespace
