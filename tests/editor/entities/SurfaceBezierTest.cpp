/*
 * Tests the Bezier surface from its control grid to shading triangles, display cache, extents,
 * drawing, boundary curves and records. Grid supplies most surfaces: neighbouring cubic patches
 * share a row or column, so a direction with n points holds (n - 1) / 3 whole patches. Building
 * the display cache also builds the triangles, and ComputeExtents brings both up to date, while a
 * new grid or a transform drops the cache. The first include matters for its global object, which
 * redirects the profile folder before main, because one test writes settings.
 */
#include "OwnProfileDir.h"

#include "editor/entities/CaoAppServices.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/Palette.h"
#include "editor/entities/SurfaceBezier.h"
#include "platform/base/Archive.h"
#include "platform/profile/Profile.h"
#include "platform/gfx/DeviceContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace gfx = platform::gfx;

namespace {

// A grid over [0, 10 (nu - 1)] x [0, 10 (nv - 1)] with a bump in z.
std::vector<double> Grid(int nu, int nv)
{
    // The u index is the outer loop, so point (i, j) starts at 3 * (nv * i + j). On a 4 x 4 grid
    // only point (1, 1) is raised.
    std::vector<double> g;
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            g.push_back(10.0 * i);
            g.push_back(10.0 * j);
            g.push_back((i % 3 == 1 && j % 3 == 1) ? 6.0 : 0.0);
        }
    return g;
}

// Returns 0 for a zero vector, so a caller that divides by it needs a vector with length.
double Len(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

TEST(SurfaceBezier, SinglePatchShadingCacheAndChunk)
{
    CSurfaceBezier s;
    EXPECT_EQ(s.GetType(), kEntSurfaceBezier);
    // An empty surface stores just its two counts. With 16 points the size becomes 8 + 16 * 24 =
    // 392.
    EXPECT_EQ(s.GetDataSize(), 8);
    const std::vector<double> g = Grid(4, 4);
    s.SetControlGrid(4, 4, g.data());
    EXPECT_GT(s.GetDate(), 0.0);
    EXPECT_EQ(s.GetDataSize(), 392);
    platform::Archive ar;
    s.SerializeData(ar, 5, 0);
    EXPECT_EQ(ar.Size(), 392u);

    s.BuildDisplayCache();
    // One patch is cut into 10 x 10 cells of two triangles.
    EXPECT_EQ(s.GetTriangleCount(), 200);
    const CCacheAffichage* cache = s.GetDisplayCache();
    ASSERT_NE(cache, nullptr);
    ASSERT_EQ(cache->GetGroupCount(), 4);
    // Four groups hold one polyline of four points each, at 24 bytes a point.
    EXPECT_EQ(cache->GetSize(), 16 + 4 * 4 + 4 * (8 + 24 * 4));
    // Rows 0 and 3, then columns 0 and 3, as cubic control points.
    const double* row3 = cache->GetGroup(1).polylines[0].GetPoint(0);
    EXPECT_EQ(cache->GetGroup(1).polylines[0].kind, 2);
    EXPECT_EQ(row3[0], 30.0);
    EXPECT_EQ(row3[1], 0.0);
    const double* col3 = cache->GetGroup(3).polylines[0].GetPoint(1);
    EXPECT_EQ(col3[0], 10.0);
    EXPECT_EQ(col3[1], 30.0);

    // Triangles follow the cells: the first is (P00, P10, P11).
    const double* tri = s.GetShading();
    // A triangle takes 18 doubles: three normals in 0 to 8, then three vertices in 9 to 17. Index
    // 9 + 3 is x of the second vertex and 9 + 7 is y of the third.
    EXPECT_DOUBLE_EQ(tri[9 + 0], 0.0);
    EXPECT_DOUBLE_EQ(tri[9 + 3], 3.0);  // s = 0.1 along u -> x 3
    EXPECT_DOUBLE_EQ(tri[9 + 7], 3.0);
    for (int t = 0; t < s.GetTriangleCount(); ++t)
        for (int m = 0; m < 3; ++m)
            ASSERT_NEAR(Len(s.GetShading() + 18 * t + 3 * m), 1.0, 1e-9);

    s.ComputeExtents();
    // Extents come from the sampled surface, not the control points: the raised control point has
    // z 6, but the surface peaks near 1.17.
    const double* e = s.GetExtents();
    EXPECT_DOUBLE_EQ(e[0], 0);
    EXPECT_DOUBLE_EQ(e[1], 30);
    EXPECT_DOUBLE_EQ(e[2], 0);
    EXPECT_DOUBLE_EQ(e[3], 30);
    EXPECT_DOUBLE_EQ(e[4], 0);
    // The bump's top among the sampled points: s = t = 0.3, 6 B(3,1)(0.3)^2.
    EXPECT_NEAR(e[5], 6.0 * 0.441 * 0.441, 1e-9);
}

TEST(SurfaceBezier, SevenByFourGridHasTwoPatches)
{
    CSurfaceBezier s;
    const std::vector<double> g = Grid(7, 4);
    s.SetControlGrid(7, 4, g.data());
    s.BuildDisplayCache();
    // Seven rows make two patches that share row 3, so 2 * 200 triangles. The cache gets rows 0, 3
    // and 6 and columns 0 and 3.
    EXPECT_EQ(s.GetTriangleCount(), 400);
    EXPECT_EQ(s.GetDisplayCache()->GetGroupCount(), 3 + 2);
    s.ComputeExtents();
    EXPECT_DOUBLE_EQ(s.GetExtents()[1], 60);

    // Rows beyond the last complete patch are carried but not shaded.
    CSurfaceBezier partial;
    // (6 - 1) / 3 is 1 in integers, so rows 4 and 5 belong to no patch. With three rows the
    // quotient is 0 and nothing is shaded.
    const std::vector<double> g6 = Grid(6, 4);
    partial.SetControlGrid(6, 4, g6.data());
    partial.BuildDisplayCache();
    EXPECT_EQ(partial.GetTriangleCount(), 200);
    EXPECT_EQ(partial.GetDisplayCache()->GetGroupCount(), 2 + 2);
    CSurfaceBezier thin;
    const std::vector<double> g3 = Grid(3, 4);
    thin.SetControlGrid(3, 4, g3.data());
    thin.BuildDisplayCache();
    EXPECT_EQ(thin.GetTriangleCount(), 0);
}

TEST(SurfaceBezier, PoleUsesTheTrianglesOwnNormal)
{
    // Row 0 collapsed to one point, as at the pole of a surface of revolution.
    std::vector<double> g = Grid(4, 4);
    for (int j = 0; j < 4; ++j) {
        g[3 * j + 0] = 0;
        g[3 * j + 1] = 15;
        g[3 * j + 2] = 0;
    }
    double p[3], n[3];
    // The call still returns 0: a missing normal is reported as a zero vector, not as an error. At
    // u = 0 the derivative along v vanishes, so the cross product does too.
    ASSERT_EQ(EvalBezierPatch(4, 4, g.data(), 0.0, 0.5, p, n), 0);
    EXPECT_EQ(Len(n), 0.0);  // the patch has no normal there
    CSurfaceBezier s;
    s.SetControlGrid(4, 4, g.data());
    s.BuildShading();
    ASSERT_EQ(s.GetTriangleCount(), 200);
    // Triangle A of cell (0, 4): its first vertex lies on the pole.
    const double* tri = s.GetShading() + 18 * (2 * 4);
    EXPECT_NEAR(Len(tri), 1.0, 1e-9);
    // Vertices follow the three normals, hence the offset of 9.
    const double* v1 = tri + 9;
    const double* v2 = tri + 12;
    const double* v3 = tri + 15;
    double a[3], b[3], c[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = v2[k] - v1[k];
        b[k] = v3[k] - v1[k];
    }
    // The order (v2 - v1) x (v3 - v1) fixes which side the fallback normal faces; swapping the
    // edges would flip it.
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(tri[k], c[k] / Len(c), 1e-9);
    // The other vertices keep the patch's own normals.
    double q[3], nq[3];
    // The second vertex of cell (0, 4) is one step along u, at (0.1, 0.4), where the patch has a
    // usable normal.
    EvalBezierPatch(4, 4, g.data(), 0.1, 0.4, q, nq);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(tri[3 + k], nq[k], 1e-12);

    // Coincident vertices: the triangle faces +Z.
    std::vector<double> flat(48, 1.0);
    CSurfaceBezier point;
    point.SetControlGrid(4, 4, flat.data());
    point.BuildShading();
    // Here the triangle's own cross product is zero as well, so neither source gives a direction
    // and the fixed normal (0, 0, 1) is used.
    EXPECT_EQ(point.GetShading()[2], 1.0);
}

TEST(SurfaceBezier, EvalBezierPatch)
{
    // A bilinear patch (2 x 2): the plane z = 0, normal +Z.
    const double bilinear[12] = {0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 10, 0};
    double p[3], n[3];
    // Points are listed with v fastest, so u moves along x: 0.25 * 10 = 2.5, and v gives 0.5 * 10
    // = 5.
    ASSERT_EQ(EvalBezierPatch(2, 2, bilinear, 0.25, 0.5, p, n), 0);
    EXPECT_DOUBLE_EQ(p[0], 2.5);
    EXPECT_DOUBLE_EQ(p[1], 5.0);
    EXPECT_DOUBLE_EQ(n[2], 1.0);
    // The array holds four points, so a count of 12 has to be refused before any control point is
    // read. Zero is refused in the same way.
    EXPECT_EQ(EvalBezierPatch(12, 2, bilinear, 0, 0, p, n), -1);
    EXPECT_EQ(EvalBezierPatch(0, 2, bilinear, 0, 0, p, n), -1);
    // Corner of a 4 x 4 patch is its corner control point.
    const std::vector<double> g = Grid(4, 4);
    ASSERT_EQ(EvalBezierPatch(4, 4, g.data(), 1.0, 1.0, p, n), 0);
    EXPECT_DOUBLE_EQ(p[0], 30);
    EXPECT_DOUBLE_EQ(p[1], 30);
}

TEST(SurfaceBezier, BoundaryCurvesFormAClosedChain)
{
    CSurfaceBezier s;
    // Unequal counts reveal a mix-up of directions: curves along u have 4 points and those along v
    // have 7.
    const std::vector<double> g = Grid(4, 7);
    s.SetControlGrid(4, 7, g.data());
    std::unique_ptr<CEntite> curves[4];
    ASSERT_EQ(s.ExtractBoundaryCurves(curves), 4);
    const int counts[4] = {4, 7, 4, 7};
    for (int k = 0; k < 4; ++k) {
        auto* c = dynamic_cast<CCourbeBezier*>(curves[k].get());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->GetPointCount(), counts[k]);
        // The end of each is the start of the next.
        auto* next = dynamic_cast<CCourbeBezier*>(curves[(k + 1) % 4].get());
        const double* end = c->GetPoints() + 3 * (c->GetPointCount() - 1);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(end[i], next->GetPoints()[i]);
    }
    // Column 0 runs from (0, 0) to (nu - 1, 0).
    auto* first = dynamic_cast<CCourbeBezier*>(curves[0].get());
    EXPECT_EQ(first->GetPoints()[0], 0);
    EXPECT_EQ(first->GetPoints()[9], 30);
    EXPECT_EQ(first->GetPoints()[10], 0);

    CSurfaceBezier empty;
    std::unique_ptr<CEntite> none[4];
    EXPECT_EQ(empty.ExtractBoundaryCurves(none), 0);
}

TEST(SurfaceBezier, PatchFromFourBorders)
{
    // The first two borders run along u at v = 0 and v = 3, the other two along v at u = 0 and u =
    // 3. Shared corners agree, and the inner heights 1, 2, 3 and 4 show which border supplied a
    // point.
    const double e0[12] = {0, 0, 0, 10, 0, 1, 20, 0, 1, 30, 0, 0};
    const double e1[12] = {0, 30, 0, 10, 30, 2, 20, 30, 2, 30, 30, 0};
    const double e2[12] = {0, 0, 0, 0, 10, 3, 0, 20, 3, 0, 30, 0};
    const double e3[12] = {30, 0, 0, 30, 10, 4, 30, 20, 4, 30, 30, 0};
    std::unique_ptr<CSurfaceBezier> s = BuildBezierPatchFromEdges(e0, e1, e2, e3);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->GetCountU(), 4);
    ASSERT_EQ(s->GetCountV(), 4);
    const double* g = s->GetControlPoints();
    auto G = [g](int i, int j, int c) { return g[3 * (4 * i + j) + c]; };
    EXPECT_EQ(G(2, 0, 2), 1);   // e0[2]
    EXPECT_EQ(G(1, 3, 2), 2);   // e1[1]
    EXPECT_EQ(G(0, 1, 2), 3);   // e2[1]
    EXPECT_EQ(G(3, 2, 2), 4);   // e3[2]
    // G(1, 1) = G(0, 1) + G(1, 0) - G(0, 0)
    EXPECT_EQ(G(1, 1, 0), 10);
    EXPECT_EQ(G(1, 1, 1), 10);
    // 3 from the u = 0 border plus 1 from the v = 0 border, minus the corner's 0.
    EXPECT_EQ(G(1, 1, 2), 4);
    // G(2, 2) = G(3, 2) + G(2, 3) - G(3, 3)
    EXPECT_EQ(G(2, 2, 0), 20);
    EXPECT_EQ(G(2, 2, 1), 20);
    // 4 + 2 - 0, from the two borders that meet at the opposite corner.
    EXPECT_EQ(G(2, 2, 2), 6);
    // G(1, 2) = G(0, 2) + G(1, 3) - G(0, 3); G(2, 1) = G(3, 1) + G(2, 0) - G(3, 0)
    EXPECT_EQ(G(1, 2, 2), 5);
    EXPECT_EQ(G(2, 1, 2), 5);
}

TEST(SurfaceBezier, RecordRoundTripAndHostileSizes)
{
    CSurfaceBezier s;
    const std::vector<double> g = Grid(7, 4);
    s.SetControlGrid(7, 4, g.data());
    platform::Archive out;
    s.SerializeRecord(out, 5, 0);
    // The final terms are the two counts and 28 points of three doubles.
    EXPECT_EQ(static_cast<int>(out.Size()), 100 + 4 + 8 + 8 + 24 * 28);
    platform::Archive in(out.Bytes());
    std::unique_ptr<CEntite> read = CEntite::ReadRecord(in, 5, 0);
    auto* back = dynamic_cast<CSurfaceBezier*>(read.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetCountU(), 7);
    EXPECT_EQ(back->GetCountV(), 4);
    // Compared bit for bit, since a round trip has no reason to round.
    EXPECT_EQ(std::memcmp(back->GetControlPoints(), g.data(), g.size() * sizeof(double)), 0);
    platform::Archive again;
    back->SerializeRecord(again, 5, 0);
    EXPECT_EQ(again.Bytes(), out.Bytes());

    platform::Archive chunk;
    s.SerializeData(chunk, 5, 0);
    // Overwrites the two counts at the start of a valid chunk and leaves data for 28 points behind
    // them.
    auto with = [&chunk](std::int32_t nu, std::int32_t nv) {
        std::vector<std::uint8_t> b = chunk.Bytes();
        std::memcpy(b.data(), &nu, 4);
        std::memcpy(b.data() + 4, &nv, 4);
        return b;
    };
    // 8 x 4 needs 32 points where 28 exist. -7 x -4 multiplies to a matching 28, so signs must be
    // checked before the product. In 32 bits 0x10000 squared wraps to 0 and 0x7FFFFFFF * 2 to -2,
    // so the product needs a wider type or a prior bound.
    const struct {
        std::int32_t nu, nv;
    } hostile[] = {{8, 4}, {-7, -4}, {-1, 4}, {0x10000, 0x10000}, {0x7FFFFFFF, 2}};
    for (const auto& h : hostile) {
        SCOPED_TRACE(h.nu);
        CSurfaceBezier q;
        platform::Archive bad(with(h.nu, h.nv));
        q.SerializeData(bad, 5, 0);
        EXPECT_TRUE(bad.Failed());
        EXPECT_EQ(q.GetCountU(), 0);
        EXPECT_EQ(q.GetControlPoints(), nullptr);
    }
    // An empty grid allocates nothing and draws nothing, however long its rows.
    CSurfaceBezier q;
    // A zero count makes the product 0, which matches any data length, so this grid is accepted.
    platform::Archive zero(with(0, 1000000000));
    q.SerializeData(zero, 5, 0);
    EXPECT_FALSE(zero.Failed());
    EXPECT_EQ(q.GetControlPoints(), nullptr);
    // The cache object still exists afterwards; it just has no groups.
    q.BuildDisplayCache();
    EXPECT_EQ(q.GetDisplayCache()->GetGroupCount(), 0);
    EXPECT_EQ(q.GetTriangleCount(), 0);
}

TEST(SurfaceBezier, TransformMovesThePointsAndDropsTheCache)
{
    CSurfaceBezier s;
    const std::vector<double> g = Grid(4, 4);
    s.SetControlGrid(4, 4, g.data());
    s.ComputeExtents();
    // Extents were computed first so that there is a cache to drop, and the zeroed date shows
    // whether the transform sets a new one.
    s.SetDate(0);
    const double m[16] = {1, 0, 0, 100, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(s.Transform(m), 0);
    EXPECT_GT(s.GetDate(), 0.0);
    EXPECT_EQ(s.GetDisplayCache(), nullptr);
    EXPECT_EQ(s.GetControlPoints()[0], 100);
    s.ComputeExtents();
    EXPECT_DOUBLE_EQ(s.GetExtents()[0], 100);
    // Index 9 is x of the first vertex, after the nine normal values.
    EXPECT_DOUBLE_EQ(s.GetShading()[9], 100);  // rebuilt with the cache

    // A new grid on a drawn surface is drawn at the next build.
    const std::vector<double> g2 = Grid(7, 4);
    s.SetControlGrid(7, 4, g2.data());
    EXPECT_EQ(s.GetDisplayCache(), nullptr);
    s.ComputeExtents();
    EXPECT_EQ(s.GetTriangleCount(), 400);
    EXPECT_DOUBLE_EQ(s.GetExtents()[1], 60);
}

TEST(SurfaceBezier, IsoCurvePiecesWithoutLengthAddNoGdiPoint)
{
    // Seven control points: a first piece whose four points coincide, then a real one.
    const double ctrl[21] = {5, 5, 0, 5, 5, 0, 5, 5, 0, 5, 5, 0, 10, 5, 0, 20, 5, 0, 30, 5, 0};
    std::vector<double> pts;
    // One starting point plus 40 for the piece that has length. The first piece adds none, so the
    // curve's end is point 40, at offset 3 * 40.
    EXPECT_EQ(IsoCurveGDIPoints(7, ctrl, pts), 1 + 40);
    EXPECT_DOUBLE_EQ(pts[3 * 40], 30);
    EXPECT_EQ(IsoCurveGDIPoints(4, ctrl, pts), 1);

    // A surface whose every point coincides draws nothing at all.
    PaletteReset();
    std::vector<double> same(48, 50.0);
    CSurfaceBezier s;
    s.SetControlGrid(4, 4, same.data());
    // A wide pen makes a stray mark easy to see, as even a line without length can leave a dot.
    s.SetThickness(5);
    gfx::ImageDC dc(100, 100);
    DeviceTransform t;
    s.DrawGDI(dc, t);
    for (int y = 40; y < 60; ++y)
        for (int x = 40; x < 60; ++x)
            ASSERT_EQ(dc.PixelAt(x, y), gfx::RGB(255, 255, 255));
}

TEST(SurfaceBezier, GdiDrawsTheIsoCurves)
{
    // The expected blue is palette entry 3, so entries changed by an earlier test must be put back
    // first.
    PaletteReset();
    CSurfaceBezier s;
    const std::vector<double> g = Grid(4, 4);  // a 30 x 30 patch
    s.SetControlGrid(4, 4, g.data());
    s.SetColour(3);
    s.SetThickness(2);
    // Device position is 2 * coordinate + 10, so 0 maps to 10, 15 to 40 and 30 to 70.
    DeviceTransform t;
    t.m0 = 2;
    t.m5 = 2;  // 2 device units per mm
    t.m3 = 10;
    t.m7 = 10;
    gfx::ImageDC dc(100, 100);
    s.DrawGDI(dc, t);
    const gfx::COLORREF blue = gfx::RGB(0, 0, 255);
    EXPECT_EQ(dc.PixelAt(10, 40), blue);  // row 0, at x 0
    EXPECT_EQ(dc.PixelAt(70, 40), blue);  // row 3, at x 30
    EXPECT_EQ(dc.PixelAt(40, 10), blue);  // column 0, at y 0
    EXPECT_EQ(dc.PixelAt(40, 70), blue);  // column 3, at y 30
    // The centre stays white: the curves outline the patch and do not fill it.
    EXPECT_EQ(dc.PixelAt(40, 40), gfx::RGB(255, 255, 255));
}

TEST(SurfaceBezier, SamplingToleranceIsReadAtEveryCall)
{
    CaoAppServices& app = GetCaoAppServices();
    // Removing the key first makes the next line test the default of 10, whatever was stored
    // before.
    app.GetProfile().DeleteValue("Preferences\\Avances", "SamplingTolerance");
    EXPECT_EQ(CSurfaceBezier::ReadSamplingTolerance(), 10.0);
    ASSERT_TRUE(app.WriteProfileString("Preferences\\Avances", "SamplingTolerance", " 2.5"));
    EXPECT_EQ(CSurfaceBezier::ReadSamplingTolerance(), 2.5);
    // Never a tolerance no computation can use.
    for (const char* text : {"nan", "-inf", "1e999"}) {
        // 1e999 exceeds the range of a double and becomes infinite. Such values give 0, not the
        // default of 10.
        ASSERT_TRUE(app.WriteProfileString("Preferences\\Avances", "SamplingTolerance", text));
        EXPECT_EQ(CSurfaceBezier::ReadSamplingTolerance(), 0.0) << text;
    }
    // Later tests in the same process share this profile, so the bad value must not stay in it.
    app.GetProfile().DeleteValue("Preferences\\Avances", "SamplingTolerance");
}

}  // namespace
