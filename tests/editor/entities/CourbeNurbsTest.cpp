/*
 * Exercises CCourbeNurbs from construction through evaluation, display cache, records, transforms,
 * sampling and drawing. Degree, knots and poles are set separately, and whether they fit together
 * (knots = poles + degree + 1) is judged when the curve is evaluated. Poles are four doubles, x,
 * y, z and weight, with the coordinates not multiplied by the weight. The display cache is derived
 * state: the setters and Transform drop it, and ComputeExtents and DrawGDI build it again when the
 * curve can be evaluated. Sampling works from the curve itself, with a chord tolerance and an
 * optional longest step.
 */
#include "editor/entities/CourbeNurbs.h"

#include "NurbsTestUtil.h"
#include "editor/entities/Palette.h"
#include "platform/gfx/DeviceContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace gfx = platform::gfx;
using namespace nurbstest;

namespace {

// A quarter of the unit circle as a rational quadratic.
void MakeQuarterCircle(CCourbeNurbs& c, double radius = 1.0)
{
    // The middle weight is the cosine of 45 degrees, which makes the curve an exact arc. For
    // radius 1 at t = 0.5, x is (0.25 + 0.5 * 0.7071) / (0.5 + 0.5 * 0.7071) = 0.6036 / 0.8536 =
    // 0.7071.
    const double w = std::sqrt(0.5);
    const double poles[] = {radius, 0, 0, 1, radius, radius, 0, w, 0, radius, 0, 1};
    const double knots[] = {0, 0, 0, 1, 1, 1};
    c.SetDegree(2);
    c.SetKnots(6, knots);
    c.SetPoles(3, poles);
}

// A straight degree-1 curve through n collinear poles along x, 10 mm apart.
void MakeLine(CCourbeNurbs& c, const std::vector<double>& knots)
{
    // Degree 1 needs two more knots than poles, so the knot vector decides the length: five knots
    // give three poles, at x = 0, 10 and 20.
    const int n = static_cast<int>(knots.size()) - 2;
    std::vector<double> poles;
    for (int i = 0; i < n; ++i)
        poles.insert(poles.end(), {10.0 * i, 0, 0, 1});
    c.SetDegree(1);
    c.SetKnots(static_cast<int>(knots.size()), knots.data());
    c.SetPoles(n, poles.data());
}

TEST(CourbeNurbs, NewCurve)
{
    CCourbeNurbs c;
    EXPECT_EQ(c.GetType(), kEntCourbeNurbs);
    EXPECT_EQ(c.GetDegree(), 0);
    EXPECT_EQ(c.GetKnotCount(), 0);
    EXPECT_EQ(c.GetPoleCount(), 0);
    // An empty curve still stores its three 32-bit numbers: degree, knot count and pole count.
    EXPECT_EQ(c.GetDataSize(), 12);
    // Without knots or poles nothing is built, drawn or discretised.
    c.BuildDisplayCache();
    EXPECT_EQ(c.GetDisplayCache(), nullptr);
    c.ComputeExtents();
    CDiscretisation d;
    EXPECT_EQ(c.Discretize(0.01, d, 0.0), -1);
    EXPECT_EQ(d.count, 0);
    double p[3];
    EXPECT_EQ(c.EvaluatePoint(0.0, p), -1);
}

TEST(CourbeNurbs, RationalCircleAndDerivatives)
{
    CCourbeNurbs c;
    MakeQuarterCircle(c, 5.0);
    const double h = 1e-6;
    // The ends are included on purpose: there t - h or t + h falls just outside the knot range,
    // and evaluation must still succeed for the central difference to be formed.
    for (double t : {0.0, 0.2, 0.5, 0.77, 1.0}) {
        SCOPED_TRACE(t);
        double out[9];
        ASSERT_EQ(c.Evaluate(t, out, 2), 0);
        EXPECT_NEAR(std::hypot(out[0], out[1]), 5.0, 1e-12);
        double lo[9], hi[9];
        ASSERT_EQ(c.Evaluate(t - h, lo, 2), 0);
        ASSERT_EQ(c.Evaluate(t + h, hi, 2), 0);
        // The output is consecutive triples: point, first derivative, second derivative.
        // Differencing entries 0 to 5 therefore checks entries 3 to 8, each order against the one
        // below it. The tolerance grows with the value, since the differencing error does too.
        for (int a = 0; a < 6; ++a)
            EXPECT_NEAR(out[3 + a], (hi[a] - lo[a]) / (2 * h), 1e-5 * (1 + std::fabs(out[3 + a])));
        double p[3], d1[3], d2[3];
        ASSERT_EQ(c.EvaluateDerivatives(t, p, d1, d2), 0);
        for (int a = 0; a < 3; ++a) {
            // Equality is exact because both entry points must give the same numbers, not merely
            // close ones.
            EXPECT_EQ(p[a], out[a]);
            EXPECT_EQ(d1[a], out[3 + a]);
            EXPECT_EQ(d2[a], out[6 + a]);
        }
    }
    // Orders above the degree are defined for a rational curve (here the
    // third derivative of the circle is not zero).
    double out[12];
    ASSERT_EQ(c.Evaluate(0.5, out, 3), 0);
    EXPECT_GT(std::fabs(out[9]) + std::fabs(out[10]), 1e-3);
}

// With all weights zero the division by the weight sum has no result, so evaluation fails and no
// cache can be built. The extents then fall back to the poles, ordered as minimum and maximum for
// x, y and z: 1 to 4, -5 to 2, 3 to 6.
TEST(CourbeNurbs, ZeroWeightsFailAndExtentsComeFromPoles)
{
    const double poles[] = {1, 2, 3, 0, 4, -5, 6, 0};
    const double knots[] = {0, 0, 1, 1};
    CCourbeNurbs c;
    c.SetDegree(1);
    c.SetKnots(4, knots);
    c.SetPoles(2, poles);
    double p[3];
    EXPECT_EQ(c.EvaluatePoint(0.5, p), -1);
    c.ComputeExtents();
    EXPECT_EQ(c.GetDisplayCache(), nullptr);
    const double expected[6] = {1, 4, -5, 2, 3, 6};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(c.GetExtents()[i], expected[i]);
}

// The setters accept any values, because a curve passes through mismatched states while it is
// being filled. The check therefore belongs to evaluation. In the last case degree 2 with 3 poles
// needs 6 knots but has 4.
TEST(CourbeNurbs, MalformedCountsDoNotEvaluate)
{
    CCourbeNurbs c;
    MakeQuarterCircle(c);
    double p[3];
    c.SetDegree(3);  // needs 4 poles and 7 knots
    EXPECT_EQ(c.EvaluatePoint(0.5, p), -1);
    c.SetDegree(-1);
    EXPECT_EQ(c.EvaluatePoint(0.5, p), -1);
    c.SetDegree(2);
    const double shortKnots[] = {0, 0, 1, 1};
    c.SetKnots(4, shortKnots);
    EXPECT_EQ(c.EvaluatePoint(0.5, p), -1);
}

TEST(CourbeNurbs, DisplayCacheOfTwentyAccumulatedPoints)
{
    CCourbeNurbs c;
    MakeQuarterCircle(c);
    c.BuildDisplayCache();
    const CCacheAffichage* cache = c.GetDisplayCache();
    ASSERT_NE(cache, nullptr);
    ASSERT_EQ(cache->GetGroupCount(), 1);
    ASSERT_EQ(cache->GetGroup(0).GetPolylineCount(), 1);
    const CachePolyline& line = cache->GetGroup(0).polylines[0];
    EXPECT_EQ(line.kind, 1);
    ASSERT_EQ(line.GetPointCount(), 20);
    // The 20 points of three doubles account for 480 of these bytes.
    EXPECT_EQ(cache->GetSize(), 508);
    // The parameter is built by repeated addition, as in the cache, so that points can be compared
    // exactly. Computing i * h instead could differ in the last bits.
    double t = 0.0;
    const double h = 1.0 / 19;
    for (int i = 0; i < 20; ++i) {
        double p[3];
        ASSERT_EQ(c.EvaluatePoint(t, p), 0);
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(line.GetPoint(i)[a], p[a]) << i;
        t += h;
    }
    EXPECT_NE(t - h, 1.0);  // the last parameter is the sum, not the last knot
}

TEST(CourbeNurbs, RecordCarriesTheCacheAsSecondChunk)
{
    CCourbeNurbs c;
    MakeQuarterCircle(c, 3.0);
    c.SetColour(4);
    EXPECT_EQ(c.GetDataSize(), 12 + 8 * (6 + 12));
    const std::vector<uint8_t> bytes = Record(c);
    // The total is 100 + 4 + 16 + 156 + 508 = 784 bytes. The 156 are 12 for the three counts plus
    // 18 doubles: 6 knots and 3 poles of 4. The same total must stand at byte 4 of the record, and
    // the number of chunks at byte 100.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(100 + 4 + 16 + c.GetDataSize() + 508));
    EXPECT_EQ(Int32At(bytes, 4), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(Int32At(bytes, 100), 2);
    // Starts as true so that the assertion passes only if the reader clears it.
    bool failed = true;
    std::unique_ptr<CEntite> e = ReadBack(bytes, &failed);
    ASSERT_FALSE(failed);
    auto* back = dynamic_cast<CCourbeNurbs*>(e.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetDisplayCache(), nullptr);  // rebuilt on demand
    EXPECT_EQ(back->GetDegree(), 2);
    EXPECT_EQ(back->GetColour(), 4);
    ASSERT_EQ(back->GetKnotCount(), 6);
    ASSERT_EQ(back->GetPoleCount(), 3);
    EXPECT_EQ(std::vector<double>(back->GetKnots(), back->GetKnots() + 6),
              std::vector<double>(c.GetKnots(), c.GetKnots() + 6));
    EXPECT_EQ(std::vector<double>(back->GetPoles(), back->GetPoles() + 12),
              std::vector<double>(c.GetPoles(), c.GetPoles() + 12));
}

TEST(CourbeNurbs, HostileChunksAreRefused)
{
    struct Case {
        const char* name;
        int32_t degree, knots, poles;
        int doubles;  // doubles that follow the three counts
    };
    // Each case departs from a chunk that fits: degree 1 with 4 knots and 2 poles takes 4 + 2 * 4
    // = 12 doubles. One more knot would need 13 and one more pole 16. The huge counts must be
    // judged without the size calculation wrapping round to something that seems to fit.
    const Case cases[] = {
        {"negative knots", 1, -4, 2, 12},
        {"negative poles", 1, 4, -2, 12},
        {"too many knots", 1, 5, 2, 12},
        {"too many poles", 1, 4, 3, 12},
        {"huge poles", 1, 4, 0x20000000, 12},  // 4 x poles wraps 32 bits
        {"huge both", 1, 0x7FFFFFFF, 0x7FFFFFFF, 12},
        {"truncated", 1, 4, 2, 11},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<uint8_t> chunk;
        AppendInt32(chunk, k.degree);
        AppendInt32(chunk, k.knots);
        AppendInt32(chunk, k.poles);
        for (int i = 0; i < k.doubles; ++i)
            AppendDouble(chunk, 0.5);
        CCourbeNurbs c;
        EXPECT_FALSE(ReadChunk(c, chunk));
        // A refused chunk must leave the curve empty, so counts may not be stored before they are
        // checked.
        EXPECT_EQ(c.GetKnotCount(), 0);
        EXPECT_EQ(c.GetPoleCount(), 0);
    }
    // The matching chunk has to be accepted, which shows that the refusals above come from the
    // counts and length and not from the way the chunks are put together.
    std::vector<uint8_t> good;
    for (int32_t v : {1, 4, 2})
        AppendInt32(good, v);
    for (int i = 0; i < 12; ++i)
        AppendDouble(good, 0.5);
    CCourbeNurbs c;
    EXPECT_TRUE(ReadChunk(c, good));
    EXPECT_EQ(c.GetPoleCount(), 2);
}

TEST(CourbeNurbs, TranslationMovesPolesKeepsWeightsDropsCache)
{
    CCourbeNurbs c;
    MakeQuarterCircle(c);
    c.BuildDisplayCache();
    ASSERT_NE(c.GetDisplayCache(), nullptr);
    const std::vector<double> before(c.GetPoles(), c.GetPoles() + 12);
    // Stored by rows, with the translation (2, -3, 4) in the fourth column. It adds directly to
    // the poles because their coordinates are not multiplied by the weight.
    const double m[16] = {1, 0, 0, 2, 0, 1, 0, -3, 0, 0, 1, 4, 0, 0, 0, 1};
    EXPECT_EQ(c.Transform(m), 0);
    EXPECT_EQ(c.GetDisplayCache(), nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(c.GetPoles()[4 * i], before[4 * i] + 2);
        EXPECT_DOUBLE_EQ(c.GetPoles()[4 * i + 1], before[4 * i + 1] - 3);
        EXPECT_DOUBLE_EQ(c.GetPoles()[4 * i + 2], before[4 * i + 2] + 4);
        EXPECT_EQ(c.GetPoles()[4 * i + 3], before[4 * i + 3]);
    }
    c.ComputeExtents();  // the next use rebuilds the cache at the new place
    ASSERT_NE(c.GetDisplayCache(), nullptr);
    // The arc starts at x = 1, so its first cached point is now at 1 + 2 = 3.
    EXPECT_DOUBLE_EQ(c.GetDisplayCache()->GetGroup(0).polylines[0].GetPoint(0)[0], 3.0);
}

TEST(CourbeNurbs, SettersDropTheCache)
{
    CCourbeNurbs c;
    MakeQuarterCircle(c);
    c.BuildDisplayCache();
    // Refilling the curve goes through all three setters. A cache that survived would still show
    // the arc of radius 1.
    MakeQuarterCircle(c, 7.0);
    EXPECT_EQ(c.GetDisplayCache(), nullptr);
    c.ComputeExtents();
    EXPECT_NEAR(c.GetExtents()[1], 7.0, 1e-12);
}

// A straight curve never exceeds the tolerance, so only the step limit of 1 and the knots decide
// the samples. Stopping at knots matters because a degree-1 curve may turn there, and a chord
// across the knot would cut the corner.
TEST(CourbeNurbs, StraightCurveStepsOneAndStopsAtKnots)
{
    CCourbeNurbs c;
    MakeLine(c, {0, 0, 2.5, 5, 5});
    CDiscretisation d;
    ASSERT_EQ(c.Discretize(0.01, d, 0.0), 7);
    // Steps of 1; the step from 2 is cut back to the knot 2.5, the last one to 5.
    EXPECT_EQ(d.params, (std::vector<double>{0, 1, 2, 2.5, 3.5, 4.5, 5}));
    ASSERT_EQ(d.points.size(), 21u);
    EXPECT_EQ(d.count, 7);
    for (int i = 0; i < d.count; ++i) {
        double p[3];
        ASSERT_EQ(c.EvaluatePoint(d.params[i], p), 0);
        EXPECT_EQ(d.points[3 * i], p[0]);
    }
}

TEST(CourbeNurbs, MaxStepInsertsPointsBetween)
{
    CCourbeNurbs c;
    MakeLine(c, {0, 0, 1, 1});  // (0, 0, 0) to (10, 0, 0) in one step
    CDiscretisation plain;
    ASSERT_EQ(c.Discretize(0.01, plain, 0.0), 2);
    EXPECT_EQ(plain.params, (std::vector<double>{0, 1}));

    CDiscretisation dense;
    // The longest step is a distance, not a parameter step: 10 mm with at most 4 mm between points
    // needs three equal parts of 3.33 mm.
    ASSERT_EQ(c.Discretize(0.01, dense, 4.0), 4);  // 10 mm = 2.5 x 4 mm: two points inserted
    ASSERT_EQ(dense.params.size(), 4u);
    EXPECT_EQ(dense.params[0], 0.0);
    EXPECT_DOUBLE_EQ(dense.params[1], 1.0 / 3);
    EXPECT_DOUBLE_EQ(dense.params[2], 2.0 / 3);
    EXPECT_EQ(dense.params[3], 1.0);
    EXPECT_NEAR(dense.points[3], 10.0 / 3, 1e-12);
    EXPECT_NEAR(dense.points[6], 20.0 / 3, 1e-12);
    EXPECT_EQ(dense.points[9], 10.0);
}

TEST(CourbeNurbs, EmptySpanGetsNoSample)
{
    // The double knot at 1 makes a span of zero length. Sampling it would repeat the parameter and
    // break the strict increase checked below.
    const double knots[] = {0, 0, 0, 0, 1, 1, 2, 3, 3, 3, 3};
    std::vector<double> poles;
    for (int i = 0; i < 7; ++i)
        poles.insert(poles.end(), {10.0 * i, (i % 2) * 8.0, 0, 1});
    CCourbeNurbs c;
    c.SetDegree(3);
    c.SetKnots(11, knots);
    c.SetPoles(7, poles.data());
    CDiscretisation d;
    ASSERT_GT(c.Discretize(0.05, d, 0.0), 2);
    EXPECT_EQ(d.params.front(), 0.0);
    EXPECT_EQ(d.params.back(), 3.0);
    int atOne = 0;
    for (size_t i = 1; i < d.params.size(); ++i) {
        EXPECT_LT(d.params[i - 1], d.params[i]);
        atOne += d.params[i] == 1.0 ? 1 : 0;
    }
    EXPECT_EQ(atOne, 1);  // the knot is reached once, never stepped over
}

// The chord of every step stays near the tolerance: the midpoint of each
// parameter interval lies within it of the chord.
TEST(CourbeNurbs, DiscretisationHonoursChordTolerance)
{
    CCourbeNurbs c;
    MakeQuarterCircle(c, 50.0);
    for (double tol : {0.1, 0.01}) {
        SCOPED_TRACE(tol);
        CDiscretisation d;
        const int n = c.Discretize(tol, d, 0.0);
        ASSERT_GT(n, 3);
        double worst = 0.0;
        for (int i = 1; i < n; ++i) {
            double mid[3];
            ASSERT_EQ(c.EvaluatePoint((d.params[i - 1] + d.params[i]) / 2, mid), 0);
            const double* a = &d.points[3 * (i - 1)];
            const double* b = &d.points[3 * i];
            const double chordMid[2] = {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2};
            worst = std::max(worst, std::hypot(mid[0] - chordMid[0], mid[1] - chordMid[1]));
        }
        // The upper bound leaves some room over the requested tolerance. At radius 50 a chord with
        // a gap of 0.1 spans about 0.126 radians, so some 13 chords cover the quarter; the lower
        // bound catches a sampler that uses far more.
        EXPECT_LT(worst, 1.5 * tol);
        EXPECT_GT(worst, 0.2 * tol);  // and not far finer than asked
    }
}

TEST(CourbeNurbs, DiscretisationRefusesImpossibleRequests)
{
    CCourbeNurbs c;
    MakeQuarterCircle(c, 50.0);
    CDiscretisation d;
    // Zero is refused here, whereas DiscretizeBezierPiece accepts it and stops at a bounded count.
    EXPECT_EQ(c.Discretize(0.0, d, 0.0), -1);
    EXPECT_EQ(c.Discretize(-1.0, d, 0.0), -1);
    EXPECT_EQ(c.Discretize(std::nan(""), d, 0.0), -1);
    EXPECT_EQ(c.Discretize(1e-300, d, 0.0), -1);  // would need far too many points
    // The arc is about 78.5 mm long, so this step would need tens of billions of points.
    EXPECT_EQ(c.Discretize(0.1, d, 1e-9), -1);
    EXPECT_EQ(d.count, 0);
}

// Any colour other than white counts as ink, so the test depends neither on the pen colour nor on
// softened edges, but the image must first be cleared to white.
bool Inked(const gfx::ImageDC& dc, int x, int y) { return dc.PixelAt(x, y) != gfx::RGB(255, 255, 255); }

TEST(CourbeNurbs, DrawsTheCachedPolylineOnPaper)
{
    // The palette is shared state; resetting it keeps earlier tests from affecting the pen colour.
    PaletteReset();
    CCourbeNurbs c;
    MakeLine(c, {0, 0, 1, 1});  // x from 0 to 10 mm
    c.SetThickness(0.5);
    gfx::ImageDC dc(64, 64);
    dc.Clear(gfx::RGB(255, 255, 255));
    DeviceTransform t;
    // Device x is 5 * x + 7, so the line runs from 7 to 57 at height 30, and its 0.5 mm thickness
    // is 2.5 units. The probes at 8 and 55 are just inside the ends, 60 is past the end, and row
    // 36 is clear of the stroke.
    t.m0 = 5.0;  // 5 device units per mm
    t.m3 = 7.0;
    t.m5 = 5.0;
    t.m7 = 30.0;
    c.DrawGDI(dc, t);
    EXPECT_NE(c.GetDisplayCache(), nullptr);
    for (int x : {8, 30, 55})
        EXPECT_TRUE(Inked(dc, x, 30)) << x;
    EXPECT_FALSE(Inked(dc, 30, 36));
    EXPECT_FALSE(Inked(dc, 60, 30));
}

}  // namespace
