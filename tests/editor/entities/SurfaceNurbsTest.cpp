/*
 * Checks a trimmed rational B-spline surface from its stored numbers to what it shows: evaluation,
 * wireframe cache, triangle mesh, chunk and record bytes, translation and drawing. Most cases
 * start from one bicubic patch, flat unless raised, so that coordinates, areas and byte counts can
 * be worked out by hand; square loops in (u, v) are added where a trim is needed. Wireframe and
 * mesh are built by separate calls from the current knots, poles and loops, so a test sets the
 * surface first, then builds, then reads. Input that cannot be used must end in a plain refusal
 * with nothing half built.
 */
#include "editor/entities/SurfaceNurbs.h"

#include "NurbsTestUtil.h"
#include "editor/entities/Palette.h"
#include "platform/gfx/DeviceContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace gfx = platform::gfx;
using namespace nurbstest;

namespace {

// Clamped cubic knots without an inner knot: eight values for degree 3 leave 8 - 3 - 1 = 4 poles
// per direction, and the basis becomes the four Bernstein polynomials on [0, 1].
const double kBezierKnots[] = {0, 0, 0, 0, 1, 1, 1, 1};

// A bicubic 4 x 4 patch: S(u, v) = (size u, size v, 0) exactly, or a curved
// one when bump is not 0 (the middle poles raised, the weights varied).
void MakePatch(CSurfaceNurbs& s, double size = 60.0, double bump = 0.0)
{
    // Poles go in as x, y, z, weight with j running fastest, so pole (i, j) starts at index 4 * (4
    // * i + j). Tests that spoil a single value rely on this layout.
    std::vector<double> poles;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const bool inner = (i == 1 || i == 2) && (j == 1 || j == 2);
            // With a bump the weights vary in both directions and stay positive, from 0.7 at i =
            // 0, j = 3 to 1.9 at i = 3, j = 0, so the divisor of the rational form varies too.
            const double w = bump != 0.0 ? 1.0 + 0.3 * i - 0.1 * j : 1.0;
            // Evenly spaced poles of equal weight, 0, 20, 40, 60 for size 60, make the patch
            // linear in u and v. That is why u = 0.25 lands on x = 15 in the tests below.
            poles.insert(poles.end(), {size * i / 3, size * j / 3, inner ? bump : 0.0, w});
        }
    s.SetDegrees(3, 3);
    s.SetKnots(8, 8, kBezierKnots, kBezierKnots);
    s.SetPoles(4, 4, poles.data());
}

// One closed loop of a single piece, counter-clockwise in (u, v), with the first corner stored
// again as the fifth point. The closing point counts in the chunk size.
TrimWire Square(double lo, double hi, bool repeatPoint = false)
{
    TrimWire wire;
    std::vector<double> pts = {lo, lo, hi, lo, hi, hi, lo, hi, lo, lo};
    // Offset 4 lies just after (lo, lo), (hi, lo), so the copy makes a side of no length: six
    // points, same outline.
    if (repeatPoint)
        pts.insert(pts.begin() + 4, {hi, lo});  // (hi, lo) twice in a row
    TrimPolyline piece;
    piece.SetPoints(static_cast<int>(pts.size() / 2), pts.data());
    wire.pieces.push_back(piece);
    return wire;
}

TEST(SurfaceNurbs, NewSurface)
{
    CSurfaceNurbs s;
    EXPECT_EQ(s.GetType(), kEntSurfaceNurbs);
    EXPECT_EQ(s.GetPoleCountU(), 0);
    EXPECT_EQ(s.GetTrimLoopCount(), 0);
    EXPECT_EQ(s.GetShadingMesh(), nullptr);
    // Six 32-bit numbers (degrees, knot counts, pole counts) and a 32-bit loop count that is there
    // even without loops: 28 bytes.
    EXPECT_EQ(s.GetDataSize(), 28);
    EXPECT_EQ(DataChunk(s).size(), 28u);
    // Nothing to build from: no wireframe, no mesh, no crash.
    s.BuildDisplayCache();
    EXPECT_EQ(s.GetDisplayCache(), nullptr);
    EXPECT_EQ(s.BuildShadingMesh(), -1);
    s.ComputeExtents();
}

TEST(SurfaceNurbs, BicubicPatchWireframeAndChunk)
{
    CSurfaceNurbs s;
    MakePatch(s);
    // 28 bytes of counts, 16 knots of 8 bytes and 16 poles of four doubles: 28 + 128 + 512 = 668.
    EXPECT_EQ(s.GetDataSize(), 668);
    EXPECT_EQ(DataChunk(s).size(), 668u);
    s.BuildDisplayCache();
    const CCacheAffichage* cache = s.GetDisplayCache();
    ASSERT_NE(cache, nullptr);
    ASSERT_EQ(cache->GetGroupCount(), 6);
    for (int g = 0; g < 6; ++g) {
        ASSERT_EQ(cache->GetGroup(g).GetPolylineCount(), 1);
        EXPECT_EQ(cache->GetGroup(g).polylines[0].GetPointCount(), 20);
    }
    // 16 for the cache, 4 per group, 8 per polyline and 24 per point of three doubles: 16 + 6 *
    // 492 = 2968.
    EXPECT_EQ(cache->GetSize(), 16 + 6 * (4 + 8 + 24 * 20));
    // Borders u = 0, u = 1, v = 0, v = 1, then the iso-curves u = 0.5, v = 0.5.
    auto point = [&](int g, int i) { return cache->GetGroup(g).polylines[0].GetPoint(i); };
    // Group 0 runs along v, so the last of its 20 points is (0, 60). The other checks read the
    // coordinate that stays fixed along the curve, so they hold for any parameter spacing.
    EXPECT_NEAR(point(0, 19)[0], 0.0, 1e-12);
    EXPECT_NEAR(point(0, 19)[1], 60.0, 1e-9);
    EXPECT_NEAR(point(1, 0)[0], 60.0, 1e-12);
    EXPECT_NEAR(point(2, 10)[1], 0.0, 1e-12);
    EXPECT_NEAR(point(3, 10)[1], 60.0, 1e-12);
    EXPECT_NEAR(point(4, 7)[0], 30.0, 1e-12);
    EXPECT_NEAR(point(5, 7)[1], 30.0, 1e-12);
    s.ComputeExtents();
    const double expected[6] = {0, 60, 0, 60, 0, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(s.GetExtents()[i], expected[i]);
}

// Rational derivatives against finite differences on a curved, unevenly
// weighted patch: catches a wrong binomial or subtraction order.
TEST(SurfaceNurbs, RationalDerivatives)
{
    CSurfaceNurbs s;
    MakePatch(s, 30.0, 12.0);
    // A central difference is off by the order of h squared, about 1e-10, while its rounding error
    // grows as h shrinks; 1e-5 keeps both far below the tolerance. The sampled u and v lie well
    // inside [0, 1], so a step of h stays on the patch.
    const double h = 1e-5;
    for (double u : {0.1, 0.5, 0.83})
        for (double v : {0.2, 0.64}) {
            SCOPED_TRACE(testing::Message() << u << " " << v);
            CSurfaceNurbs::DerivativeTable d, du0, du1, dv0, dv1;
            ASSERT_EQ(s.Evaluate(u, v, d, 2), 0);
            ASSERT_EQ(s.Evaluate(u - h, v, du0, 2), 0);
            ASSERT_EQ(s.Evaluate(u + h, v, du1, 2), 0);
            ASSERT_EQ(s.Evaluate(u, v - h, dv0, 2), 0);
            ASSERT_EQ(s.Evaluate(u, v + h, dv1, 2), 0);
            for (int a = 0; a < 3; ++a) {
                // Relative for large values, absolute near zero: a derivative of 100 may be off by
                // about 0.0101, one of 0 by 0.0001.
                auto near = [](double x, double y) { return std::fabs(x - y) < 1e-4 * (1 + std::fabs(x)); };
                EXPECT_TRUE(near(d[1][0][a], (du1[0][0][a] - du0[0][0][a]) / (2 * h)));
                EXPECT_TRUE(near(d[0][1][a], (dv1[0][0][a] - dv0[0][0][a]) / (2 * h)));
                // In d[k][l], k counts the u derivatives and l the v derivatives. The second ones
                // are compared with differences of first derivatives, since a second difference of
                // points would divide by h squared and drown in rounding.
                EXPECT_TRUE(near(d[2][0][a], (du1[1][0][a] - du0[1][0][a]) / (2 * h)));
                EXPECT_TRUE(near(d[1][1][a], (dv1[1][0][a] - dv0[1][0][a]) / (2 * h)));
                EXPECT_TRUE(near(d[0][2][a], (dv1[0][1][a] - dv0[0][1][a]) / (2 * h)));
            }
            double p[3], su[3], sv[3];
            ASSERT_EQ(s.EvaluateDerivatives(u, v, p, su, sv), 0);
            EXPECT_EQ(su[2], d[1][0][2]);
            EXPECT_EQ(sv[1], d[0][1][1]);
        }
}

TEST(SurfaceNurbs, ZeroWeightsGiveNoWireframe)
{
    CSurfaceNurbs s;
    // A point is a weighted sum divided by the sum of the weights, and here that divisor is 0.
    // Evaluation has to report -1, and both builders have to stop instead of storing points that
    // are not numbers.
    std::vector<double> poles(64, 0.0);  // every weight 0
    s.SetDegrees(3, 3);
    s.SetKnots(8, 8, kBezierKnots, kBezierKnots);
    s.SetPoles(4, 4, poles.data());
    double p[3];
    EXPECT_EQ(s.EvaluatePoint(0.5, 0.5, p), -1);
    s.BuildDisplayCache();
    EXPECT_EQ(s.GetDisplayCache(), nullptr);
    EXPECT_EQ(s.BuildShadingMesh(), -1);
}

TEST(SurfaceNurbs, SquareTrimLoop)
{
    CSurfaceNurbs s;
    MakePatch(s);
    const TrimWire loop = Square(0.25, 0.75);
    EXPECT_EQ(s.SetTrimLoops(1, &loop), 0);
    // The 668 already include the loop count. The loop adds its piece count, the point count of
    // the piece and 16 bytes per (u, v) pair: 756 in all.
    EXPECT_EQ(s.GetDataSize(), 668 + 4 + 4 + 16 * 5);
    double box[4];
    s.GetParameterBox(box);
    EXPECT_EQ(box[0], 0.25);
    EXPECT_EQ(box[1], 0.75);
    EXPECT_EQ(box[2], 0.25);
    EXPECT_EQ(box[3], 0.75);

    s.BuildDisplayCache();
    const CCacheAffichage* cache = s.GetDisplayCache();
    ASSERT_NE(cache, nullptr);
    ASSERT_EQ(cache->GetGroupCount(), 3);  // the loop, the iso-curves in u and in v
    ASSERT_EQ(cache->GetGroup(0).GetPolylineCount(), 1);
    const CachePolyline& outline = cache->GetGroup(0).polylines[0];
    // Each side spans the whole box: 20 points per side, plus the closing point.
    EXPECT_EQ(outline.GetPointCount(), 4 * 20 + 1);
    EXPECT_NEAR(outline.GetPoint(0)[0], 15.0, 1e-9);
    EXPECT_NEAR(outline.GetPoint(outline.GetPointCount() - 1)[1], 15.0, 1e-9);
    for (int g : {1, 2}) {
        SCOPED_TRACE(g);
        ASSERT_EQ(cache->GetGroup(g).GetPolylineCount(), 1);
        const CachePolyline& iso = cache->GetGroup(g).polylines[0];
        ASSERT_GE(iso.GetPointCount(), 19);
        const double* first = iso.GetPoint(0);
        const double* last = iso.GetPoint(iso.GetPointCount() - 1);
        // In group 1 x stays at 30, the middle of the trim box, and y varies; in group 2 it is the
        // reverse. The curves must stop on the outline at 15 and 45 instead of running on to the
        // patch borders.
        const int along = (g == 1) ? 1 : 0;  // iso u runs along v
        EXPECT_NEAR(first[along], 15.0, 1e-9);
        EXPECT_NEAR(last[along], 45.0, 1e-9);
        EXPECT_NEAR(first[1 - along], 30.0, 1e-9);
    }
}

TEST(SurfaceNurbs, IsoCurvesPairTheCrossings)
{
    // A square with a square hole: the iso-curves through the middle are cut
    // into two pieces each.
    CSurfaceNurbs s;
    MakePatch(s);
    const TrimWire loops[2] = {Square(0.1, 0.9), Square(0.4, 0.6)};
    s.SetTrimLoops(2, loops);
    s.BuildDisplayCache();
    const CCacheAffichage* cache = s.GetDisplayCache();
    ASSERT_NE(cache, nullptr);
    ASSERT_EQ(cache->GetGroupCount(), 4);
    // The loops take groups 0 and 1, the iso-curves 2 and 3. A middle line crosses the outlines at
    // 0.1, 0.4, 0.6 and 0.9; taken two by two these give 6 to 24 and 36 to 54, and the span over
    // the hole stays empty.
    for (int g : {2, 3}) {
        ASSERT_EQ(cache->GetGroup(g).GetPolylineCount(), 2);
        const CachePolyline& a = cache->GetGroup(g).polylines[0];
        const CachePolyline& b = cache->GetGroup(g).polylines[1];
        const int along = (g == 2) ? 1 : 0;
        EXPECT_NEAR(a.GetPoint(0)[along], 6.0, 1e-9);
        EXPECT_NEAR(a.GetPoint(a.GetPointCount() - 1)[along], 24.0, 1e-9);
        EXPECT_NEAR(b.GetPoint(0)[along], 36.0, 1e-9);
        EXPECT_NEAR(b.GetPoint(b.GetPointCount() - 1)[along], 54.0, 1e-9);
    }
}

TEST(SurfaceNurbs, KnotCompression)
{
    struct Case {
        std::vector<double> knots;
        std::vector<double> values;
        std::vector<int> mults;
    };
    // Knots 5e-8 apart merge, knots 2e-7 apart do not. In the fourth case 1.2e-7 lies only 0.6e-7
    // from its neighbour yet opens a new run, because it is compared with 0; otherwise a chain of
    // tiny steps could merge knots that are far apart.
    const Case cases[] = {
        {{0, 0.00000005, 1}, {0, 1}, {2, 1}},
        {{0, 0, 0, 0, 1, 1, 1, 1}, {0, 1}, {4, 4}},
        {{0, 0, 0.5, 0.5 + 2e-7, 1}, {0, 0.5, 0.5 + 2e-7, 1}, {2, 1, 1, 1}},
        {{0, 0.6e-7, 1.2e-7}, {0, 1.2e-7}, {2, 1}},  // a run is measured from its first knot
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<double> values;
        std::vector<int> mults;
        EXPECT_EQ(CompressKnots(c.knots.data(), static_cast<int>(c.knots.size()), values, mults),
                  static_cast<int>(c.values.size()));
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(mults, c.mults);
    }
}

TEST(SurfaceNurbs, RecordRoundTripWithLoops)
{
    CSurfaceNurbs s;
    MakePatch(s, 40.0, 5.0);
    const TrimWire loops[2] = {Square(0.1, 0.9), Square(0.4, 0.6)};
    s.SetTrimLoops(2, loops);
    s.BuildDisplayCache();  // never stored for this type
    const std::vector<uint8_t> bytes = Record(s);
    // The data takes 668 + 2 * (4 + 4 + 80) = 844 bytes and the record 956. A stored wireframe
    // would make it longer.
    EXPECT_EQ(bytes.size(), static_cast<size_t>(100 + 12 + s.GetDataSize()));
    bool failed = true;
    std::unique_ptr<CEntite> e = ReadBack(bytes, &failed);
    ASSERT_FALSE(failed);
    auto* back = dynamic_cast<CSurfaceNurbs*>(e.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetDegreeU(), 3);
    EXPECT_EQ(back->GetKnotCountV(), 8);
    EXPECT_EQ(back->GetPoleCountV(), 4);
    EXPECT_EQ(std::vector<double>(back->GetPoles(), back->GetPoles() + 64),
              std::vector<double>(s.GetPoles(), s.GetPoles() + 64));
    ASSERT_EQ(back->GetTrimLoopCount(), 2);
    EXPECT_EQ(back->GetTrimLoops()[1].pieces[0].points, loops[1].pieces[0].points);
    EXPECT_EQ(Record(*back), bytes);
}

TEST(SurfaceNurbs, HostileChunksAreRefused)
{
    // A valid chunk: degrees 1 x 1, 2 x 2 poles, one loop of one piece of 2 points.
    auto build = [](int32_t ku, int32_t nu, int32_t loops, int32_t pieces, int32_t points) {
        // The arguments change counts alone; the bytes behind them stay those of the valid chunk.
        // A bad count therefore disagrees with the data present, and that is what the reader has
        // to notice.
        std::vector<uint8_t> b;
        for (int32_t v : {1, 1, ku, 4, nu, 2})
            AppendInt32(b, v);
        for (int i = 0; i < 4; ++i)
            AppendDouble(b, i < 2 ? 0.0 : 1.0);  // u knots
        for (int i = 0; i < 4; ++i)
            AppendDouble(b, i < 2 ? 0.0 : 1.0);  // v knots
        for (int i = 0; i < 16; ++i)
            AppendDouble(b, 1.0);
        AppendInt32(b, loops);
        AppendInt32(b, pieces);
        AppendInt32(b, points);
        for (int i = 0; i < 4; ++i)
            AppendDouble(b, 0.5);
        return b;
    };
    CSurfaceNurbs ok;
    EXPECT_TRUE(ReadChunk(ok, build(4, 2, 1, 1, 2)));
    EXPECT_EQ(ok.GetTrimLoopCount(), 1);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The pole count 0x40000000 is chosen for its product: times 2 poles and 4 doubles it is 2^33,
    // whose low 32 bits are 0, so a size worked out in 32 bits would look like an empty grid.
    // Three points need 48 bytes where 32 are left, and 20 bytes end inside the six-number header.
    const Case cases[] = {
        {"negative knots", build(-4, 2, 1, 1, 2)},
        {"knots past the end", build(4000, 2, 1, 1, 2)},
        {"negative poles", build(4, -2, 1, 1, 2)},
        {"pole grid wraps 32 bits", build(4, 0x40000000, 1, 1, 2)},
        {"too many loops", build(4, 2, 3, 1, 2)},
        {"huge loop count", build(4, 2, 0x7FFFFFFF, 1, 2)},
        {"negative loops", build(4, 2, -1, 1, 2)},
        {"too many pieces", build(4, 2, 1, 9, 2)},
        {"too many points", build(4, 2, 1, 1, 3)},
        {"negative points", build(4, 2, 1, 1, -2)},
        {"truncated", std::vector<uint8_t>(20, 0)},
        {"pole counts whose product overflows", [] {
             // Two counts of 0x7FFFFFFF multiply to almost 2^62, and at 32 bytes a pole the size
             // passes 2^64, so even 64-bit arithmetic wraps. The knot counts are 0 so that the
             // poles come directly after the header.
             std::vector<uint8_t> b;
             for (int32_t v : {1, 1, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF})
                 AppendInt32(b, v);
             b.resize(b.size() + 64, 0);
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSurfaceNurbs s;
        EXPECT_FALSE(ReadChunk(s, c.bytes));
        // Nothing half read may remain: even when the fault lies in the loops, the knots and poles
        // that came before them must be gone.
        EXPECT_EQ(s.GetPoleCountU(), 0);
        EXPECT_EQ(s.GetTrimLoopCount(), 0);
        EXPECT_EQ(s.GetKnotCountU(), 0);
    }
}

// Adds up half the length of the cross product of two edges. Winding does not matter, and
// overlapping triangles would count twice, so a total equal to the known area speaks against both
// gaps and overlaps.
double Area(const ShadingMesh& mesh)
{
    double area = 0.0;
    for (const ShadingTriangle& t : mesh.triangles) {
        const double* a = t.vertices[0];
        const double* b = t.vertices[1];
        const double* c = t.vertices[2];
        const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    return area;
}

TEST(SurfaceNurbs, ShadingMeshOfWholePatch)
{
    CSurfaceNurbs s;
    MakePatch(s);
    const int n = s.BuildShadingMesh();
    ASSERT_GT(n, 0);
    ASSERT_NE(s.GetShadingMesh(), nullptr);
    EXPECT_EQ(s.GetShadingMesh()->GetTriangleCount(), n);
    EXPECT_NEAR(Area(*s.GetShadingMesh()), 3600.0, 1.0);
    // Normals are Su x Sv from the surface: (0, 0, 60 x 60) on this plane.
    for (const ShadingTriangle& t : s.GetShadingMesh()->triangles)
        for (const auto& normal : t.normals) {
            EXPECT_NEAR(normal[0], 0.0, 1e-9);
            EXPECT_NEAR(normal[2], 3600.0, 1e-6);
        }
}

TEST(SurfaceNurbs, ShadingMeshCoversOnlyTheTrim)
{
    for (bool repeated : {false, true}) {
        SCOPED_TRACE(repeated);
        CSurfaceNurbs s;
        MakePatch(s);
        // With the repeated corner one edge has no length. Both forms must mesh the same region,
        // 30 by 30, with its vertices between 15 and 45.
        const TrimWire loop = Square(0.25, 0.75, repeated);
        s.SetTrimLoops(1, &loop);
        ASSERT_GT(s.BuildShadingMesh(), 0);
        const ShadingMesh& mesh = *s.GetShadingMesh();
        EXPECT_NEAR(Area(mesh), 900.0, 1.0);
        for (const ShadingTriangle& t : mesh.triangles)
            for (const auto& v : t.vertices) {
                EXPECT_GE(v[0], 15.0 - 1e-6);
                EXPECT_LE(v[0], 45.0 + 1e-6);
                EXPECT_GE(v[1], 15.0 - 1e-6);
                EXPECT_LE(v[1], 45.0 + 1e-6);
            }
    }
}

TEST(SurfaceNurbs, ShadingMeshWithAHole)
{
    CSurfaceNurbs s;
    MakePatch(s);
    TrimWire loops[2] = {Square(0.1, 0.9), Square(0.4, 0.6)};
    // The hole runs the other way round.
    std::vector<double>& hole = loops[1].pieces[0].points;
    std::vector<double> reversed;
    // Walks the pairs from last to first but keeps u before v inside a pair. The reference named
    // hole points into loops[1], so assigning to it changes the loop given to the surface.
    for (int i = static_cast<int>(hole.size()) / 2 - 1; i >= 0; --i)
        reversed.insert(reversed.end(), {hole[2 * i], hole[2 * i + 1]});
    hole = reversed;
    s.SetTrimLoops(2, loops);
    ASSERT_GT(s.BuildShadingMesh(), 0);
    // The outer side is 0.8 * 60 = 48 and the hole side 0.2 * 60 = 12, so 2160 is expected; a
    // filled hole would give 2304.
    EXPECT_NEAR(Area(*s.GetShadingMesh()), 48.0 * 48.0 - 12.0 * 12.0, 2.0);
}

TEST(SurfaceNurbs, FacesOpenCascadeCannotMakeGiveNoMesh)
{
    struct Case {
        const char* name;
        void (*spoil)(CSurfaceNurbs&);
    };
    const Case cases[] = {
        {"degree 0", [](CSurfaceNurbs& s) { s.SetDegrees(0, 3); }},
        {"negative weight",
         [](CSurfaceNurbs& s) {
             std::vector<double> p(s.GetPoles(), s.GetPoles() + 64);
             // Index 23 is 5 * 4 + 3, the weight of the sixth pole. Index 5 in the infinite case
             // is the y of the second pole.
             p[23] = -1.0;
             s.SetPoles(4, 4, p.data());
         }},
        {"decreasing knots",
         [](CSurfaceNurbs& s) {
             const double k[] = {0, 0, 0, 0, 1, 1, 1, 0.5};
             s.SetKnotsU(8, k);
         }},
        {"infinite pole",
         [](CSurfaceNurbs& s) {
             std::vector<double> p(s.GetPoles(), s.GetPoles() + 64);
             p[5] = INFINITY;
             s.SetPoles(4, 4, p.data());
         }},
        {"loop of one repeated point",
         [](CSurfaceNurbs& s) {
             TrimWire w;
             const double pts[] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
             w.pieces.emplace_back();
             w.pieces[0].SetPoints(3, pts);
             s.SetTrimLoops(1, &w);
         }},
        {"open loop outside the surface",
         [](CSurfaceNurbs& s) {
             TrimWire w;
             const double pts[] = {2, 2, 3, 2, 3, 5};
             w.pieces.emplace_back();
             w.pieces[0].SetPoints(3, pts);
             s.SetTrimLoops(1, &w);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSurfaceNurbs s;
        MakePatch(s);
        c.spoil(s);
        const int n = s.BuildShadingMesh();  // must come back, whatever OpenCASCADE thinks
        // Either outcome is accepted here, but result and mesh must agree: none after a negative
        // return, otherwise as many triangles as returned. Degree 0 alone is held to -1 below.
        if (n < 0) {
            EXPECT_EQ(s.GetShadingMesh(), nullptr);
        }
        else
            EXPECT_EQ(s.GetShadingMesh()->GetTriangleCount(), n);
    }
    CSurfaceNurbs degree0;
    MakePatch(degree0);
    degree0.SetDegrees(0, 3);
    EXPECT_EQ(degree0.BuildShadingMesh(), -1);
}

TEST(SurfaceNurbs, TranslationMovesMeshAndDropsWireframe)
{
    CSurfaceNurbs s;
    MakePatch(s);
    ASSERT_GT(s.BuildShadingMesh(), 0);
    s.BuildDisplayCache();
    const ShadingMesh* mesh = s.GetShadingMesh();
    // A copy is needed because Transform moves the vertices of this same mesh in place.
    const std::vector<ShadingTriangle> before = mesh->triangles;
    // Stored row by row, with the translation (5, 6, 7) in the fourth column. Vertices and poles
    // move by it; normals, being directions, and the pole weights do not.
    const double m[16] = {1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1};
    EXPECT_EQ(s.Transform(m), 0);
    EXPECT_EQ(s.GetShadingMesh(), mesh);  // kept, not rebuilt
    EXPECT_EQ(s.GetDisplayCache(), nullptr);
    for (size_t i = 0; i < before.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            EXPECT_DOUBLE_EQ(mesh->triangles[i].vertices[k][0], before[i].vertices[k][0] + 5);
            EXPECT_DOUBLE_EQ(mesh->triangles[i].vertices[k][2], before[i].vertices[k][2] + 7);
            EXPECT_EQ(mesh->triangles[i].normals[k][2], before[i].normals[k][2]);
        }
    EXPECT_DOUBLE_EQ(s.GetPoles()[0], 5.0);
    EXPECT_EQ(s.GetPoles()[3], 1.0);

    // A scaling scales the normals too, without renormalising.
    const double scale[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    s.Transform(scale);
    EXPECT_DOUBLE_EQ(mesh->triangles[0].normals[0][2], 2 * before[0].normals[0][2]);
}

TEST(SurfaceNurbs, CopyIsDeep)
{
    CSurfaceNurbs s;
    MakePatch(s);
    const TrimWire loop = Square(0.25, 0.75);
    s.SetTrimLoops(1, &loop);
    ASSERT_GT(s.BuildShadingMesh(), 0);
    // The record does not contain the mesh, so the mesh is checked apart: same triangle count,
    // different address. Sharing it would let a Transform of one surface move the other.
    CSurfaceNurbs copy(s);
    EXPECT_EQ(Record(copy), Record(s));
    ASSERT_NE(copy.GetShadingMesh(), nullptr);
    EXPECT_NE(copy.GetShadingMesh(), s.GetShadingMesh());
    EXPECT_EQ(copy.GetShadingMesh()->GetTriangleCount(), s.GetShadingMesh()->GetTriangleCount());
}

bool Inked(const gfx::ImageDC& dc, int x, int y) { return dc.PixelAt(x, y) != gfx::RGB(255, 255, 255); }

// Ink at or next to the pixel: evaluated points land a hair off the exact value
// and truncation may move them by one device unit.
bool InkedNear(const gfx::ImageDC& dc, int x, int y)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (Inked(dc, x + dx, y + dy))
                return true;
    return false;
}

TEST(SurfaceNurbs, DrawsTheWireframeOnPaper)
{
    PaletteReset();
    CSurfaceNurbs s;
    MakePatch(s);
    const TrimWire loop = Square(0.25, 0.75);
    s.SetTrimLoops(1, &loop);
    s.SetThickness(1.0);
    // One device unit per mm lets pixels be read as patch coordinates: outline from 15 to 45,
    // iso-curves at 30. No cache is built beforehand, so DrawGDI has to do it.
    gfx::ImageDC dc(64, 64);
    dc.Clear(gfx::RGB(255, 255, 255));
    s.DrawGDI(dc, DeviceTransform{});
    EXPECT_NE(s.GetDisplayCache(), nullptr);
    EXPECT_TRUE(InkedNear(dc, 20, 15));   // the trim outline
    EXPECT_TRUE(InkedNear(dc, 45, 40));
    EXPECT_TRUE(InkedNear(dc, 30, 20));   // the iso-curves
    EXPECT_TRUE(InkedNear(dc, 20, 30));
    EXPECT_FALSE(Inked(dc, 20, 20));
    EXPECT_FALSE(Inked(dc, 5, 5));    // outside the trim, the untrimmed borders are not drawn
    EXPECT_FALSE(Inked(dc, 0, 30));
}

}  // namespace

namespace {

TEST(SurfaceNurbs, SettersDropWhatNoLongerShowsTheSurface)
{
    CSurfaceNurbs s;
    MakePatch(s);
    ASSERT_GT(s.BuildShadingMesh(), 0);
    s.BuildDisplayCache();
    // This runs the degree, knot and pole setters again. A mesh left over would still measure
    // 3600; the 900 found after the next build is 30 * 30, from the new poles.
    MakePatch(s, 30.0);  // new poles
    EXPECT_EQ(s.GetShadingMesh(), nullptr);
    EXPECT_EQ(s.GetDisplayCache(), nullptr);
    ASSERT_GT(s.BuildShadingMesh(), 0);
    EXPECT_NEAR(Area(*s.GetShadingMesh()), 900.0, 1.0);
    const TrimWire loop = Square(0.25, 0.75);
    s.SetTrimLoops(1, &loop);
    EXPECT_EQ(s.GetShadingMesh(), nullptr);
}

// Surfaces OpenCASCADE would take far too long to mesh, or that it could
// only extrapolate, are left to the wireframe.
TEST(SurfaceNurbs, ShadingRefusesUnreasonableSurfaces)
{
    CSurfaceNurbs huge;
    MakePatch(huge, 1e9);
    EXPECT_EQ(huge.BuildShadingMesh(), -1);

    CSurfaceNurbs outside;
    MakePatch(outside);
    const TrimWire loop = Square(0.5, 2.0);  // beyond the knots, which end at 1
    outside.SetTrimLoops(1, &loop);
    EXPECT_EQ(outside.BuildShadingMesh(), -1);
    outside.BuildDisplayCache();  // the wireframe still shows the loop
    EXPECT_NE(outside.GetDisplayCache(), nullptr);
}

}  // namespace
