/*
 * Checks Bezier and NURBS surface evaluation, the moving and bounding of geometry records, and the
 * stock and loading of models made of such records. Shared helpers supply surfaces of known shape,
 * so expected values come from closed formulas or from differences between evaluated points. The
 * evaluators write into a caller's array and return 0, or -1 when they refuse a record.
 * TransformGeometry changes a record in place, after which its poles, facets or bounds are read. A
 * model is initialised first, then given entities, and only then do these receive geometry,
 * directly or through a loader function.
 */
#include "kernel/core/GeomEntity.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kernel/core/GeomModel.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/SurfaceEval.h"
#include "tests/kernel/core/TessTestSurfaces.h"

namespace kernel {
namespace {

using testing::FlatRect;
using testing::HalfCylinder;
using testing::MakeSpole;
using testing::ParaboloidPatch;

// Matrices are written row by row, with the translation in the fourth column.
constexpr TransMatrix kIdentity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

TEST(SurfaceEval, BilinearSpoleCentreIsAverageOfPolesAndHasNoSecondDerivatives) {
    // The four poles are (0, 0, 0), (0, 2, 1), (4, 0, 3) and (4, 2, 8), so their average is (2, 1,
    // 3).
    GeometryRecord r = MakeSpole(1, 1, {0, 0, 0, 0, 2, 1, 4, 0, 3, 4, 2, 8});
    double d[18];
    ASSERT_EQ(EvaluateBezierDerivatives(r.surface.spole, 0.5, 0.5, d), 0);
    EXPECT_DOUBLE_EQ(d[0], 2);
    EXPECT_DOUBLE_EQ(d[1], 1);
    EXPECT_DOUBLE_EQ(d[2], 3);
    // The 18 values are six triples: point, du, dv, duu, duv, dvv. Only duu and dvv must vanish;
    // the mixed one at 12 to 14 is left out because it does not, its z being 0 - 1 - 3 + 8 = 4.
    for (int k : {9, 10, 11, 15, 16, 17}) EXPECT_DOUBLE_EQ(d[k], 0) << k;
}

// Central differences of the point evaluation against the analytic derivatives.
template <class Eval>
void ExpectDerivativesMatchDifferences(Eval eval, const double d[6][3], double u, double v) {
    // The second differences divide by h * h = 1e-8, which magnifies the rounding of the points,
    // hence their much looser tolerance. u and v must lie at least h inside the patch.
    const double h = 1e-4;
    double p[3], pu[3], mu[3], pv[3], mv[3], pp[3], pm[3], mp[3], mm[3];
    eval(u, v, p);
    eval(u + h, v, pu), eval(u - h, v, mu), eval(u, v + h, pv), eval(u, v - h, mv);
    eval(u + h, v + h, pp), eval(u + h, v - h, pm), eval(u - h, v + h, mp), eval(u - h, v - h, mm);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(d[0][k], p[k], 1e-9);
        EXPECT_NEAR(d[1][k], (pu[k] - mu[k]) / (2 * h), 1e-5);
        EXPECT_NEAR(d[2][k], (pv[k] - mv[k]) / (2 * h), 1e-5);
        EXPECT_NEAR(d[3][k], (pu[k] - 2 * p[k] + mu[k]) / (h * h), 1e-2);
        EXPECT_NEAR(d[4][k], (pp[k] - pm[k] - mp[k] + mm[k]) / (4 * h * h), 1e-2);
        EXPECT_NEAR(d[5][k], (pv[k] - 2 * p[k] + mv[k]) / (h * h), 1e-2);
    }
}

TEST(SurfaceEval, BezierDerivativesMatchParaboloid) {
    const double a = 10, R = 20;
    GeometryRecord r = ParaboloidPatch(a, R);
    const double u = 0.3, v = 0.7;
    double d[18];
    ASSERT_EQ(EvaluateBezierDerivatives(r.surface.spole, u, v, d), 0);
    // With these numbers x = -4 and y = 4, so z = 32 / 20 = 1.6, du.z = -8 and duu.z = 40. z has
    // no term in x * y, which makes duv.z zero.
    const double x = -a + 2 * a * u, y = -a + 2 * a * v;
    EXPECT_NEAR(d[2], (x * x + y * y) / R, 1e-12);
    EXPECT_NEAR(d[3], 2 * a, 1e-12);                  // du.x
    EXPECT_NEAR(d[5], 2 * x / R * 2 * a, 1e-12);      // du.z
    EXPECT_NEAR(d[11], 2 * (2 * a) * (2 * a) / R, 1e-9);  // duu.z
    EXPECT_NEAR(d[14], 0, 1e-12);                     // duv.z
    // The flat array is viewed as six rows of three, the layout the comparison takes.
    ExpectDerivativesMatchDifferences(
        [&](double uu, double vv, double* p) { EvaluateBezierPatch(r.surface.spole, uu, vv, p); },
        reinterpret_cast<const double(*)[3]>(d), u, v);
}

TEST(SurfaceEval, NurbsCylinderPointsLieOnTheCircle) {
    GeometryRecord r = HalfCylinder(5, 10);
    // The axis runs along y and the circle lies in the x-z plane. A rational surface represents a
    // circle exactly, so the tolerance covers rounding only. Both ends of the u and v ranges are
    // included.
    for (double u : {0.0, 0.1, 0.25, 0.5, 0.6, 0.99, 1.0})
        for (double v : {0.0, 0.4, 1.0}) {
            double p[3];
            ASSERT_EQ(EvaluateNurbsPoint(r.surface.nurbs, u, v, p), 0);
            EXPECT_NEAR(std::hypot(p[0], p[2]), 5, 1e-12) << u;
            EXPECT_NEAR(p[1], 10 * v, 1e-12);
        }
    double p[3];
    EvaluateNurbsPoint(r.surface.nurbs, 0.5, 0, p);
    EXPECT_NEAR(p[0], 0, 1e-12);
    EXPECT_NEAR(p[2], 5, 1e-12);
}

// A pole takes four numbers, so the step of 8 with offset 4 moves the x of every second pole.
TEST(SurfaceEval, NurbsDerivativesMatchDifferences) {
    GeometryRecord r = HalfCylinder(5, 10);
    // Make v curved too so that every entry is exercised.
    for (size_t i = 0; i < r.surface.nurbs.poles.size(); i += 8) r.surface.nurbs.poles[i + 4 + 0] += 1.0;
    for (double u : {0.2, 0.7}) {
        double D[3][3][3];
        ASSERT_EQ(EvaluateNurbsDerivatives(r.surface.nurbs, u, 0.4, D), 0);
        // D[i][j] is the derivative taken i times in u and j times in v; the rows are reordered
        // here to point, du, dv, duu, duv, dvv. The last row is written as zeros, which the
        // differences then confirm.
        const double d[6][3] = {{D[0][0][0], D[0][0][1], D[0][0][2]}, {D[1][0][0], D[1][0][1], D[1][0][2]},
                                {D[0][1][0], D[0][1][1], D[0][1][2]}, {D[2][0][0], D[2][0][1], D[2][0][2]},
                                {D[1][1][0], D[1][1][1], D[1][1][2]}, {0, 0, 0}};
        ExpectDerivativesMatchDifferences(
            [&](double uu, double vv, double* p) { EvaluateNurbsPoint(r.surface.nurbs, uu, vv, p); }, d, u, 0.4);
        // Degree 1 in v: no second derivative in v.
        EXPECT_EQ(D[0][2][0], 0);
        EXPECT_EQ(D[0][2][2], 0);
    }
}

TEST(SurfaceEval, NurbsRefusesHighOrdersVanishingWeightsAndBrokenRecords) {
    GeometryRecord r = HalfCylinder(5, 10);
    double p[3], D[3][3][3];
    NurbsData high = r.surface.nurbs;
    high.degU = 25;
    EXPECT_EQ(EvaluateNurbsPoint(high, 0.5, 0.5, p), -1);
    NurbsData zero = r.surface.nurbs;
    // Every fourth number is a weight. With all of them zero the rational denominator is zero and
    // there is no point to return.
    for (size_t i = 3; i < zero.poles.size(); i += 4) zero.poles[i] = 0;
    EXPECT_EQ(EvaluateNurbsPoint(zero, 0.5, 0.5, p), -1);
    EXPECT_EQ(EvaluateNurbsDerivatives(zero, 0.5, 0.5, D), -1);
    NurbsData shortPoles = r.surface.nurbs;
    // Eight numbers are two poles, fewer than the record announces; it has to be refused before
    // anything is read past the end.
    shortPoles.poles.resize(8);
    EXPECT_EQ(EvaluateNurbsPoint(shortPoles, 0.5, 0.5, p), -1);
    // This record has all its 12 * 2 poles, so it is the degree of 11 that gets it refused.
    SpoleData s = MakeSpole(11, 1, std::vector<double>(12 * 2 * 3, 0.0)).surface.spole;
    EXPECT_EQ(EvaluateBezierPatch(s, 0.5, 0.5, p), -1);
}

TEST(SurfaceEval, KnotSpanSkipsZeroLengthSpans) {
    // Five poles of degree 2 need 5 + 2 + 1 = 8 knots. The span from index 3 to 4 is empty because
    // 0.5 is doubled, so u = 0.5 belongs to span 4. The end value 1 and anything above it also
    // fall into that last span with a length.
    const double k[] = {0, 0, 0, 0.5, 0.5, 1, 1, 1};
    EXPECT_EQ(FindNurbsSpan(k, 5, 2, 0.0), 2);
    EXPECT_EQ(FindNurbsSpan(k, 5, 2, 0.25), 2);
    EXPECT_EQ(FindNurbsSpan(k, 5, 2, 0.5), 4);
    EXPECT_EQ(FindNurbsSpan(k, 5, 2, 1.0), 4);
    EXPECT_EQ(FindNurbsSpan(k, 5, 2, 7.0), 4);
    // All knots are equal, so no span has a length and the answer is -1.
    const double flat[] = {1, 1, 1, 1};
    EXPECT_EQ(FindNurbsSpan(flat, 2, 1, 1.0), -1);
}

TEST(GeometryRecord, SpoleTransformAddsTranslationBeforeRotating) {
    GeometryRecord r = MakeSpole(1, 1, {1, 2, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0});
    // A quarter turn about Z with a move of 1 along x. The order shows in the first pole: moving
    // first gives (2, 2, 3) and then (-2, 2, 3), whereas turning first would end at (-1, 1, 3).
    const TransMatrix m = {{0, -1, 0, 1}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    TransformGeometry(r, m);
    const auto& p = r.surface.spole.poles;
    EXPECT_DOUBLE_EQ(p[0], -2);  // R (1 + 1, 2, 3)
    EXPECT_DOUBLE_EQ(p[1], 2);
    EXPECT_DOUBLE_EQ(p[2], 3);
    EXPECT_DOUBLE_EQ(p[3], 0);  // R (1, 0, 0)
    EXPECT_DOUBLE_EQ(p[4], 1);
    EXPECT_DOUBLE_EQ(p[9], -1);  // R (1, 1, 0)
    EXPECT_DOUBLE_EQ(p[10], 1);
}

TEST(GeometryRecord, NurbsOriginIsAddedToPolesAndCleared) {
    GeometryRecord r = HalfCylinder(5, 10);
    auto& n = r.surface.nurbs;
    n.poles[0] = 1, n.poles[1] = 2, n.poles[2] = 3, n.poles[3] = 0.7;
    // The origin is added to the plain coordinates, unscaled by the weight: 1 + 10 = 11. It must
    // then be cleared, or the next transformation would add it again.
    n.org[0] = 10;
    TransformGeometry(r, kIdentity);
    EXPECT_DOUBLE_EQ(n.poles[0], 11);
    EXPECT_DOUBLE_EQ(n.poles[1], 2);
    EXPECT_DOUBLE_EQ(n.poles[2], 3);
    EXPECT_DOUBLE_EQ(n.poles[3], 0.7);
    EXPECT_EQ(n.org[0], 0);
}

TEST(GeometryRecord, LineIsTransformedAndBoundedThroughItsTwoPoints) {
    GeometryRecord r;
    InitCurveGeometry(r);
    r.kind = kKindLine;
    // The ends are (1, 0, 0) and (3, 0, -2). The smallest x comes from the first and the smallest
    // z from the second, so the bounds are right only if both are used.
    r.curve.line[0][0] = 1, r.curve.line[1][0] = 3, r.curve.line[1][2] = -2;
    r.curve.pointCount = 1;  // the string part is not looked at
    r.curve.points = {100, 100, 100};
    const TransMatrix m = {{1, 0, 0, 5}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    TransformGeometry(r, m);
    double mn[3], mx[3];
    GeometryBounds(r, mn, mx);
    EXPECT_DOUBLE_EQ(mn[0], 6);
    EXPECT_DOUBLE_EQ(mx[0], 8);
    EXPECT_DOUBLE_EQ(mn[2], -2);
    EXPECT_DOUBLE_EQ(mx[2], 0);
    // Had the point string been moved too, this would read 105.
    EXPECT_DOUBLE_EQ(r.curve.points[0], 100);
}

// A cylinder mesh moved by the model transformation stays on the moved cylinder; its normals
// are rotated only.
TEST(GeometryRecord, MeshFacetsFollowTheTransformedSurface) {
    const double R = 4, L = 6, pi = 3.141592653589793;
    GeometryRecord r;
    InitSurfaceGeometry(r);
    r.kind = kKindMesh3;
    // Appends the point at angle t on the circle of radius R in the x-z plane, at height y along
    // the axis.
    auto pt = [&](double t, double y, std::vector<double>& out) {
        out.push_back(R * std::cos(t)), out.push_back(y), out.push_back(R * std::sin(t));
    };
    // Half the circle is cut into 12 strips of two triangles. Each triangle takes 12 numbers,
    // three corners and then a normal, which is why the loop below steps by 12. The normal points
    // along the middle angle of its strip.
    const int n = 12;
    for (int k = 0; k < n; ++k) {
        const double t0 = pi * k / n, t1 = pi * (k + 1) / n, tm = (t0 + t1) / 2;
        auto& f = r.surface.mesh3.facets;
        pt(t0, 0, f), pt(t1, 0, f), pt(t1, L, f);
        f.push_back(std::cos(tm)), f.push_back(0), f.push_back(std::sin(tm));
        pt(t0, 0, f), pt(t1, L, f), pt(t0, L, f);
        f.push_back(std::cos(tm)), f.push_back(0), f.push_back(std::sin(tm));
    }
    r.surface.mesh3.facetCount = 2 * n;
    // Rotate 90 degrees about Z after moving by (1, 2, 3): the axis becomes x = -2, z = 3 along -X.
    const TransMatrix m = {{0, -1, 0, 1}, {1, 0, 0, 2}, {0, 0, 1, 3}, {0, 0, 0, 1}};
    TransformGeometry(r, m);
    const auto& f = r.surface.mesh3.facets;
    for (size_t i = 0; i < f.size(); i += 12) {
        for (int c = 0; c < 3; ++c) {
            const double* p = &f[i + 3 * c];
            // Moved point: (x, y, z) = (-(y0 + 2), x0 + 1, z0 + 3) with x0^2 + z0^2 = R^2.
            EXPECT_NEAR(std::hypot(p[1] - 1, p[2] - 3), R, 1e-12);
            // -p[0] - 2 gives back the height y0 before the move, which must still lie between 0
            // and L.
            EXPECT_GE(-p[0] - 2, -1e-12);
            EXPECT_LE(-p[0] - 2, L + 1e-12);
        }
        // The normals had no y part, so after the turn they have no x part. Adding the translation
        // as well would make x -2 and spoil the unit length.
        const double* nrm = &f[i + 9];
        EXPECT_NEAR(nrm[0], 0, 1e-15);
        EXPECT_NEAR(std::hypot(nrm[1], nrm[2]), 1, 1e-12);
    }
    double mn[3], mx[3];
    GeometryBounds(r, mn, mx);
    // Heights 0 to 6 become x from -2 down to -8. The highest z, 4 + 3 = 7, is really reached
    // because the top of the circle is a strip edge, at k = 6.
    EXPECT_NEAR(mn[0], -L - 2, 1e-12);
    EXPECT_NEAR(mx[0], -2, 1e-12);
    EXPECT_NEAR(mx[2], R + 3, 1e-12);
}

TEST(GeometryRecord, FreeGeometryEmptiesTheRecord) {
    GeometryRecord r = FlatRect(2, 3);
    // Gives the record a tessellation as well as poles, so that the release of both can be seen.
    r.surface.tess.nodes.resize(4);
    FreeGeometry(r);
    EXPECT_EQ(r.kind, kKindNone);
    EXPECT_EQ(r.number, -1);
    EXPECT_TRUE(r.surface.spole.poles.empty());
    EXPECT_TRUE(r.surface.tess.nodes.empty());
}

TEST(GeometryRecord, RealListGrowth) {
    RealList list;
    ASSERT_EQ(GrowRealList(list, 0), 0);
    EXPECT_EQ(list.capacity, 1000);
    // A request of zero or less adds 1000 to the present capacity. A positive one is the new
    // capacity itself, not an increase: 2500 after 2000 gives 2500.
    ASSERT_EQ(GrowRealList(list, -3), 0);
    EXPECT_EQ(list.capacity, 2000);
    ASSERT_EQ(GrowRealList(list, 2500), 0);
    EXPECT_EQ(list.capacity, 2500);
    RealList other;
    ASSERT_EQ(GrowRealList(other, 7), 0);
    EXPECT_EQ(other.capacity, 7);
}

// ---- Models and stock ----

GeomModel ModelWithStocks(std::initializer_list<double> stocks) {
    // Builds a model with one flat unit surface per stock value, without a loader; the entity
    // numbers all stay 0. The geometry is assigned before its stock, since the assignment replaces
    // the whole record.
    GeomModel m;
    InitGeomModel(m);
    std::vector<int32_t> numbers(stocks.size());
    AddModelEntities(m, int(numbers.size()), numbers.data(), 0);
    int i = 0;
    for (double s : stocks) {
        m.entities[size_t(i)].geom = FlatRect(1, 1);
        m.entities[size_t(i++)].geom.surface.stock = s;
    }
    return m;
}

TEST(GeomModelStock, StockModes) {
    // With a model stock of 0.5, mode 0 takes the model's value, 1 the sum, and 2 the surface's.
    // Mode 3 takes the surface's unless it is negligible, as 0.0005 is, and then the model's. An
    // unknown mode such as 7 gives 0.
    struct Case {
        int mode;
        double surface, expected;
    } cases[] = {
        {0, 0.2, 0.5}, {1, 0.2, 0.7}, {2, 0.2, 0.2}, {3, 0.0005, 0.5}, {3, 0.2, 0.2}, {7, 0.2, 0.0},
    };
    for (const Case& c : cases) {
        GeomModel m = ModelWithStocks({c.surface});
        SetModelStockMode(m, 0.5, c.mode);
        EXPECT_DOUBLE_EQ(EntityStock(m, 0), c.expected) << "mode " << c.mode;
    }
}

TEST(GeomModelStock, GroupStockIsAddedWhenSwitchedOn) {
    GeomModel m = ModelWithStocks({0.2});
    m.entities[0].group = 1;
    SetModelStockMode(m, 0.5, 3);
    // Setting a group's stock has no effect until group stock is enabled; then 0.2 + 0.1 = 0.3.
    SetModelGroupStock(m, 1, 0.1);
    EXPECT_DOUBLE_EQ(EntityStock(m, 0), 0.2);
    EnableModelGroupStock(m, true);
    EXPECT_DOUBLE_EQ(EntityStock(m, 0), 0.3);
    SetModelGroupStock(m, 99, 5);  // out of range: ignored
    EXPECT_DOUBLE_EQ(EntityStock(m, 0), 0.3);
}

TEST(GeomModelStock, LargestStock) {
    GeomModel neg = ModelWithStocks({-0.3, -0.1});
    SetModelStockMode(neg, 0, 2);
    // Both surfaces are negative, yet the result is 0: in this mode the search does not go below
    // zero.
    EXPECT_DOUBLE_EQ(LargestModelStock(neg), 0);
    SetModelStockMode(neg, -0.4, 0);
    EXPECT_DOUBLE_EQ(LargestModelStock(neg), -0.4);  // mode 0 gives the model stock as it is
    GeomModel pos = ModelWithStocks({0.1, 0.6, 0.2});
    SetModelStockMode(pos, 0.05, 1);
    // The largest surface stock plus the model's: 0.6 + 0.05.
    EXPECT_DOUBLE_EQ(LargestModelStock(pos), 0.65);
}

int g_loadCalls = 0;
// Stands in for a store: number n gives a rectangle 1 + n wide lying at z = n, so the bounds
// reveal which elements were loaded. Number 7 fails with error -5.
int FakeLoader(int32_t number, GeometryRecord* r) {
    ++g_loadCalls;
    if (number == 7) return SetKernelError(-5);
    *r = FlatRect(1 + number, 1);
    r->number = number;
    for (size_t i = 2; i < r->surface.spole.poles.size(); i += 3) r->surface.spole.poles[i] = number;
    return kKindSpole;
}

TEST(GeomModel, AddAndLoadEntities) {
    BindKernelError(nullptr);
    GeomModel m;
    InitGeomModel(m);
    const int32_t numbers[] = {2, 4};
    // The return value is the new total of entities, not the number added: 2 here, 4 after the
    // second call.
    EXPECT_EQ(AddModelEntities(m, 2, numbers, 1), 2);
    EXPECT_EQ(m.entities[1].number, 4);
    EXPECT_EQ(m.entities[1].group, 1);
    EXPECT_EQ(m.entities[1].storeOffset, -1);
    EXPECT_EQ(m.entities[1].tessState, 0);
    const TransMatrix shift = {{1, 0, 0, 0}, {0, 1, 0, -1}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    ASSERT_EQ(LoadModelEntities(m, shift, FakeLoader), 0);
    // Element 2 is 3 wide and element 4 is 5 wide, so the model reaches x = 5 and spans z from 2
    // to 4. The shift moves the lower y edge from 0 to -1.
    EXPECT_DOUBLE_EQ(m.entities[0].max[0], 3);
    EXPECT_DOUBLE_EQ(m.min[1], -1);
    EXPECT_DOUBLE_EQ(m.min[2], 2);
    EXPECT_DOUBLE_EQ(m.max[2], 4);
    EXPECT_DOUBLE_EQ(m.max[0], 5);

    const int32_t bad[] = {7, 8};
    EXPECT_EQ(AddModelEntities(m, 2, bad, 0), 4);
    g_loadCalls = 0;
    EXPECT_EQ(LoadModelEntities(m, kIdentity, FakeLoader), -5);
    // Loading starts again from the first entity: 2 and 4 succeed, 7 fails and 8 is not asked for.
    // The entities before the failure hold their geometry.
    EXPECT_EQ(g_loadCalls, 3);  // stops at the failing element
    EXPECT_EQ(CurrentKernelError()->code, -5);
    EXPECT_EQ(m.entities[0].geom.kind, kKindSpole);
    EXPECT_EQ(FreeGeomModel(m), 0);
    EXPECT_EQ(m.entityCount, 0);
}

}  // namespace
}  // namespace kernel
