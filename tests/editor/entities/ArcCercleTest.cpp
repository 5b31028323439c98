/*
 * Checks the arc entity through its public calls: setters, extents, records, matrix transforms,
 * curve conversion, validation and segment intersection. MakeArc gives a partial arc in the plane
 * z = 0, and Record turns an entity into bytes so that two states can be compared. The display
 * cache is derived data: ComputeExtents or BuildDisplayCache makes it, Transform drops it and a
 * record read leaves it out. Angles are degrees in the setters and getters but radians in the
 * parameters of a CDiscretisation.
 */
#include "editor/entities/ArcCercle.h"
#include "platform/base/Archive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

CArcCercle MakeArc(double cx, double cy, double r, double a0, double a1)
{
    CArcCercle a;
    const double c[3] = {cx, cy, 0};
    a.SetCentre(c);
    a.SetRadius(r);
    // A new arc is a full circle, which reports 0 and 360 whatever angles are stored, so the flag
    // is cleared for a0 and a1 to show.
    a.SetFullCircle(0);
    a.SetAngles(a0, a1);
    return a;
}

std::vector<uint8_t> Record(CEntite& e)
{
    platform::Archive ar;
    // The tests that read a record back pass the same 5 and 2 to ReadRecord; both sides have to
    // agree.
    e.SerializeRecord(ar, 5, 2);
    return ar.TakeBytes();
}

TEST(CArcCercle, DefaultCircleExtentsAndCache)
{
    CArcCercle a;
    EXPECT_EQ(a.IsFullCircle(), 1);
    EXPECT_TRUE(a.IsIdentityPlacement());
    a.ComputeExtents();
    // Order is xmin, xmax, ymin, ymax, zmin, zmax, for a default arc of radius 10 about the
    // origin.
    const double expected[6] = {-10, 10, -10, 10, 0, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(a.GetExtents()[i], expected[i]);
    ASSERT_NE(a.GetDisplayCache(), nullptr);
    const CCacheAffichage& cache = *a.GetDisplayCache();
    ASSERT_EQ(cache.GetGroupCount(), 1);
    ASSERT_EQ(cache.GetGroup(0).GetPolylineCount(), 1);
    const CachePolyline& p = cache.GetGroup(0).polylines[0];
    EXPECT_EQ(p.kind, 1);
    EXPECT_EQ(p.GetPointCount(), 49);
    // 16 bytes of header, 4 for the polyline count, 4 for the kind, 4 for the point count and 49
    // points of 24 bytes: 28 + 1176 = 1204.
    EXPECT_EQ(cache.GetSize(), 1204);
    // 49 points make 48 steps, 12 to a quarter turn, so index 12 is at 90 degrees and index 24 at
    // 180.
    EXPECT_DOUBLE_EQ(p.GetPoint(12)[1], 10.0);  // quadrant points are vertices
    EXPECT_NEAR(p.GetPoint(12)[0], 0.0, 1e-12);
    EXPECT_NEAR(p.GetPoint(24)[0], -10.0, 1e-12);
}

TEST(CArcCercle, FreshArcRecordHasTwoChunks)
{
    CArcCercle a;
    std::vector<uint8_t> bytes = Record(a);
    // The 1204 bytes of cache are there although nothing built it beforehand, so writing the
    // record builds it. The total is 1504.
    EXPECT_EQ(bytes.size(), 100u + 4 + 16 + 180 + 1204);
    platform::Archive ar(bytes);
    // After the first 100 bytes comes the chunk count, then an identifier and a start offset for
    // each chunk. The first starts at 100 + 4 + 16 = 120 and the second at 120 + 180 = 300.
    ar.Seek(100);
    EXPECT_EQ(ar.ReadInt32(), 2);
    EXPECT_EQ(ar.ReadInt32(), 1);
    EXPECT_EQ(ar.ReadInt32(), 120);
    EXPECT_EQ(ar.ReadInt32(), 2);
    EXPECT_EQ(ar.ReadInt32(), 300);
}

TEST(CArcCercle, RecordReadsBackWithoutCache)
{
    CArcCercle a = MakeArc(1, 2, 5, 10, 80);
    a.ComputeExtents();
    std::vector<uint8_t> bytes = Record(a);
    platform::Archive in(bytes);
    auto e = CEntite::ReadRecord(in, 5, 2);
    ASSERT_FALSE(in.Failed());
    auto* b = dynamic_cast<CArcCercle*>(e.get());
    ASSERT_NE(b, nullptr);
    // The record holds a cache, yet the entity read from it has none until something asks for its
    // extents.
    EXPECT_EQ(b->GetDisplayCache(), nullptr);
    EXPECT_EQ(b->GetRadius(), 5);
    EXPECT_EQ(b->GetStartAngle(), 10);
    EXPECT_EQ(b->GetEndAngle(), 80);
    EXPECT_EQ(b->GetCentre()[1], 2);
    b->ComputeExtents();  // as its first draw does
    EXPECT_NE(b->GetDisplayCache(), nullptr);
    // Equal bytes mean that the stored fields survived the read and that the rebuilt cache matches
    // the first one exactly.
    EXPECT_EQ(Record(*b), bytes);
}

TEST(CArcCercle, ReadPlacementGivesWorldEndPoints)
{
    CArcCercle a = MakeArc(0, 0, 10, 0, 90);
    // Matrices are row by row with the translation in elements 3, 7 and 11. This one sends (x, y,
    // z) to (x + 5, -z, y), so (0, 10, 0) lands on (5, 0, 10).
    const double rotX[16] = {1, 0, 0, 5, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    a.Transform(rotX);
    ASSERT_FALSE(a.IsIdentityPlacement());
    platform::Archive in(Record(a));
    auto e = CEntite::ReadRecord(in, 5, 2);
    auto* b = dynamic_cast<CArcCercle*>(e.get());
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->IsIdentityPlacement());
    CListePoints list;
    // Nothing is computed between the read and this call, so the read itself must leave the world
    // end points ready.
    ASSERT_EQ(b->GetPointList(list), 2);
    EXPECT_EQ(list.kind, 2);
    // Start (10, 0, 0) and end (0, 10, 0) in the arc's frame, turned about x.
    EXPECT_NEAR(list.points[0], 15, 1e-12);
    EXPECT_NEAR(list.points[1], 0, 1e-12);
    EXPECT_NEAR(list.points[3], 5, 1e-12);
    EXPECT_NEAR(list.points[4], 0, 1e-12);
    EXPECT_NEAR(list.points[5], 10, 1e-12);
}

TEST(CArcCercle, TransformFoldsFlatMotions)
{
    // Rotation about z by 30 degrees with a translation: still an identity placement.
    CArcCercle a = MakeArc(10, 0, 5, 10, 50);
    // The centre (10, 0, 0) goes to (10c + 1, 10s + 2, 3), and 30 degrees are added to both
    // angles: 10..50 becomes 40..80.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    const double rotZ[16] = {c, -s, 0, 1, s, c, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
    a.Transform(rotZ);
    EXPECT_TRUE(a.IsIdentityPlacement());
    EXPECT_NEAR(a.GetCentre()[0], 10 * c + 1, 1e-12);
    EXPECT_NEAR(a.GetCentre()[1], 10 * s + 2, 1e-12);
    EXPECT_NEAR(a.GetCentre()[2], 3, 1e-12);
    EXPECT_NEAR(a.GetStartAngle(), 40, 1e-9);
    EXPECT_NEAR(a.GetEndAngle(), 80, 1e-9);
    EXPECT_NEAR(a.GetRadius(), 5, 1e-12);
    double p[3];
    // The return value tells whether a placement was applied: 0 here, 1 for the tilted arc at the
    // end of this test.
    EXPECT_EQ(a.GetStartPoint(p), 0);

    // A mirror that turns the plane over: 10..50 becomes -50..-10.
    CArcCercle m = MakeArc(0, 0, 5, 10, 50);
    // Negating y turns each angle a into -a, which would leave the start after the end, so the two
    // are also swapped.
    const double mirror[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    m.Transform(mirror);
    EXPECT_TRUE(m.IsIdentityPlacement());
    EXPECT_NEAR(m.GetStartAngle(), -50, 1e-12);
    EXPECT_NEAR(m.GetEndAngle(), -10, 1e-12);

    // A uniform scale multiplies the radius.
    CArcCercle k = MakeArc(1, 1, 5, 0, 90);
    const double scale[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    k.Transform(scale);
    EXPECT_TRUE(k.IsIdentityPlacement());
    EXPECT_EQ(k.GetRadius(), 10);
    EXPECT_EQ(k.GetCentre()[0], 2);

    // A rotation about x keeps the placement.
    CArcCercle x = MakeArc(0, 0, 10, 0, 90);
    const double rotX[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    x.Transform(rotX);
    EXPECT_FALSE(x.IsIdentityPlacement());
    EXPECT_EQ(x.GetStartPoint(p), 1);
    double wc[3];
    EXPECT_EQ(x.GetWorldCentre(wc), 1);
    double mtx[16];
    x.GetMatrix(mtx);
    // Element 6 is row 1, column 2, where the rotation about x has its -1.
    EXPECT_EQ(mtx[6], -1);
}

TEST(CArcCercle, TransformDropsTheCacheAndSetsTheDate)
{
    CArcCercle a = MakeArc(0, 0, 10, 0, 90);
    // Built first, so that the null check below shows the effect of Transform and not an arc that
    // never had a cache.
    a.BuildDisplayCache();
    a.SetDate(1.0);
    const double t[16] = {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    a.Transform(t);
    EXPECT_EQ(a.GetDisplayCache(), nullptr);
    EXPECT_NE(a.GetDate(), 1.0);
    double p[3];
    a.GetStartPoint(p);
    EXPECT_NEAR(p[0], 15, 1e-12);
}

TEST(CArcCercle, ToBezierPieceCounts)
{
    // Neighbouring cubics share an anchor, so n pieces give 3n + 1 points. A partial arc has
    // trunc(sweep / 60 + 1) pieces: 90 gives trunc(2.5) = 2 and 59 gives 1. The full circle has 6,
    // not the 7 this rule would give.
    const struct {
        int full;
        double a0, a1;
        int count;
    } cases[] = {
        {1, 0, 360, 19},  // 6 pieces
        {0, 0, 90, 7},    // 2 pieces of 45 degrees
        {0, 0, 60, 7},    // exactly 60 degrees: truncate(1 + 1) = 2 pieces
        {0, 0, 180, 13},  // exactly 180 degrees: 4 pieces
        {0, 0, 59, 4},
    };
    for (const auto& c : cases) {
        CArcCercle a = MakeArc(0, 0, 10, c.a0, c.a1);
        a.SetFullCircle(c.full);
        CDiscretisation d;
        ASSERT_EQ(a.ToBezier(d), c.count) << c.a1;
        // Anchors lie on the circle, end on the end angle.
        for (int i = 0; i < c.count; i += 3)
            EXPECT_NEAR(std::hypot(d.points[3 * i], d.points[3 * i + 1]), 10, 1e-9);
        EXPECT_NEAR(d.params[c.count - 1], c.full ? 6.28318530717958 : c.a1 * 0.017453292519943278,
                    1e-15);
    }
}

TEST(CArcCercle, ToBezierFollowsTheCircle)
{
    CArcCercle a = MakeArc(0, 0, 10, 0, 90);
    CDiscretisation d;
    ASSERT_EQ(a.ToBezier(d), 7);
    // Midpoint of each cubic piece: close to the circle.
    for (int piece = 0; piece < 2; ++piece) {
        // A stride of 9 doubles is three points, since the last anchor of a piece is the first of
        // the next.
        const double* p = d.points.data() + 9 * piece;
        // A cubic at its middle parameter weighs its four control points 1, 3, 3, 1 over 8.
        const double mx = (p[0] + 3 * p[3] + 3 * p[6] + p[9]) / 8;
        const double my = (p[1] + 3 * p[4] + 3 * p[7] + p[10]) / 8;
        EXPECT_NEAR(std::hypot(mx, my), 10, 0.05);
    }
}

TEST(CArcCercle, DiscretizeStepsAndParameters)
{
    CArcCercle a = MakeArc(0, 0, 10, 0, 90);
    CDiscretisation d;
    const int n = a.Discretize(0.025, d, 0.0);
    // A chord of angle s stays within r(1 - cos(s/2)) of the circle; solving for the tolerance
    // gives this step. Here it is about 0.1415 rad, so a quarter turn needs trunc(11.1) + 2 = 13
    // points.
    const double step = 2 * std::acos(1 - 0.025 / 10);
    EXPECT_EQ(n, static_cast<int>(std::trunc(90 * 0.017453292519943278 / step)) + 2);
    EXPECT_EQ(d.params[0], 0.0);
    EXPECT_EQ(d.params[n - 1], 90 * 0.017453292519943278);
    // maxStep caps the step angle at 2 asin(maxStep / r), a chord of at most 2 maxStep.
    const int m = a.Discretize(10.0, d, 1.0);
    for (int i = 1; i < m; ++i)
        EXPECT_LE(std::hypot(d.points[3 * i] - d.points[3 * i - 3],
                             d.points[3 * i + 1] - d.points[3 * i - 2]),
                  2.0 + 1e-9);
    // A full circle: one more than a multiple of 4.
    CArcCercle c;
    EXPECT_EQ((c.Discretize(1.0, d, 0.0) - 1) % 4, 0);
    EXPECT_EQ(d.params.back(), 6.28318530717958);
    // A tolerance larger than the radius: quarter-turn steps, 4 + 2 raised to 9.
    EXPECT_EQ(c.Discretize(100.0, d, 0.0), 9);
    // No tolerance: refused, never an unbounded array.
    EXPECT_EQ(c.Discretize(0.0, d, 0.0), -1);
}

TEST(CArcCercle, ValidateNormalisesAndRejects)
{
    CArcCercle wrap = MakeArc(0, 0, 10, 350, 10);
    EXPECT_EQ(wrap.Validate(0.001), 0);
    // An end below its start is raised by a full turn: 10 + 360 = 370.
    EXPECT_EQ(wrap.GetEndAngle(), 370);

    CArcCercle tiny = MakeArc(0, 0, 1e-11, 0, 90);
    EXPECT_EQ(tiny.Validate(0.001), -1);
    // Start and end are equal, so there is no sweep to draw. The next arc fails because its radius
    // 0.0001 is below the tolerance 0.001.
    CArcCercle empty = MakeArc(0, 0, 10, 30, 30);
    EXPECT_EQ(empty.Validate(0.001), -1);
    CArcCercle small = MakeArc(0, 0, 0.0001, 0, 90);
    EXPECT_EQ(small.Validate(0.001), -1);

    // Adding 360 to a double of this size changes nothing, so a loop of single turns would not
    // end.
    CArcCercle huge = MakeArc(0, 0, 10, 1e300, -1e300);  // must not loop forever
    huge.Validate(0.001);
    EXPECT_GE(huge.GetEndAngle(), huge.GetStoredStartAngle());
}

TEST(CArcCercle, FullCircleAnglesAreAlwaysZeroTo360)
{
    CArcCercle a;
    // The angles are stored but hidden while the full circle flag is set.
    a.SetAngles(30, 60);
    EXPECT_EQ(a.GetStartAngle(), 0);
    EXPECT_EQ(a.GetEndAngle(), 360);
    EXPECT_EQ(a.GetStoredStartAngle(), 30);
}

TEST(CArcCercle, SettersMoveTheEndPoints)
{
    CArcCercle a = MakeArc(0, 0, 10, 0, 90);
    CListePoints list;
    // Fetched once only: the last check reads the same list after SetRadius. Such a list must not
    // outlive its arc.
    a.GetPointList(list);
    EXPECT_NEAR(list.points[3], 0, 1e-12);
    EXPECT_NEAR(list.points[4], 10, 1e-12);
    a.SetRadius(20);
    EXPECT_NEAR(list.points[0], 20, 1e-12);  // the list points at the live end points
}

TEST(CArcCercle, CacheOfAbsurdGeometryIsBounded)
{
    const struct {
        double r, a0, a1;
    } cases[] = {{1e300, 0, 90}, {10, 0, 1e300}, {10, 90, 0}, {NAN, 0, 90}, {-5, 0, 90}, {0.001, 0, 90}};
    for (const auto& c : cases) {
        CArcCercle a = MakeArc(0, 0, c.r, c.a0, c.a1);
        a.BuildDisplayCache();
        // Even a NaN or negative radius, or a reversed sweep, has to give a polyline of at least
        // two points.
        const int n = a.GetDisplayCache()->GetGroup(0).polylines[0].GetPointCount();
        EXPECT_GE(n, 2);
        EXPECT_LE(n, CArcCercle::kMaxCachePoints);
        CDiscretisation d;
        a.ToBezier(d);
        // At most 2^22 cubic pieces, at three points each plus the closing anchor.
        EXPECT_LE(d.count, 3 * (1 << 22) + 1);
    }
}

TEST(CArcCercle, IntersectSegmentArcUsesTheEntity)
{
    CArcCercle circle;
    const double p[3] = {-20, 0, 0}, q[3] = {20, 0, 0};
    double p1[3], p2[3], t1, t2, a1, a2;
    ASSERT_EQ(IntersectSegmentArc(p, q, circle, p1, p2, &t1, &t2, &a1, &a2), 2);
    EXPECT_NEAR(p1[0], -10, 1e-12);
    // t is a length from p, not a fraction: the segment is 40 long and meets the circle after 10.
    EXPECT_NEAR(t1, 10, 1e-12);
    EXPECT_NEAR(p2[0], 10, 1e-12);
    CArcCercle quarter = MakeArc(0, 0, 10, 0, 90);
    const double r[3] = {-20, 0, 0}, s[3] = {-5, 0, 0};
    // The segment does cross the circle at (-10, 0), but that is at 180 degrees, outside the arc's
    // 0..90.
    EXPECT_EQ(IntersectSegmentArc(r, s, quarter, p1, p2, &t1, &t2, &a1, &a2), 0);
}

}  // namespace
