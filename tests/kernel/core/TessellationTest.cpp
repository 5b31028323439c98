/*
 * Checks how surfaces become grids of nodes: refinement, corner normals, twist repair, steep
 * marks, trimming, borders and the entity states around them. Many tests call single kernel steps
 * on small grids whose right answer can be worked out on paper. Others run TessellateEntity on a
 * paraboloid and a half cylinder and measure the result against the exact shape. The steps build
 * on each other: nodes come before normals and cell classification, and normals before twist
 * checks, steep marks and the finishing of sides and corners.
 */
#include "kernel/core/Tessellation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "kernel/core/KernelError.h"
#include "kernel/core/KernelVector.h"
#include "kernel/core/SurfaceEval.h"
#include "kernel/core/TessStore.h"
#include "tests/kernel/core/TessTestSurfaces.h"

namespace kernel {
namespace {

using testing::FlatRect;
using testing::HalfCylinder;
using testing::MakeSpole;
using testing::ParaboloidPatch;
using testing::SetTrimLoops;

constexpr double kPi = 3.141592653589793;

// Holds just the inputs of a build; parameter lists and nodes stay empty for the kernel or the
// test to fill.
SurfaceTessellation Settings(double eps, int sizeControl = 0, double maxEdge = 0) {
    SurfaceTessellation t;
    t.chordTol = eps;
    t.sizeControl = sizeControl;
    t.maxEdge = maxEdge;
    return t;
}

// The size is read before the vector is moved from, when it still gives the list's length.
void SetList(RealList& l, std::vector<double> v) {
    l.count = l.capacity = int32_t(v.size());
    l.values = std::move(v);
}

// A grid built by hand from a point function of the node indices.
SurfaceTessellation HandGrid(int nU, int nV, const std::function<void(int, int, double*)>& f) {
    // Parameters run evenly from 0 to 1, such as 0, 0.5, 1 for three nodes, so both counts must be
    // at least 2 to avoid a division by zero. Normals are left for the test to compute.
    SurfaceTessellation t = Settings(0.01);
    std::vector<double> u, v;
    for (int i = 0; i < nU; ++i) u.push_back(double(i) / (nU - 1));
    for (int j = 0; j < nV; ++j) v.push_back(double(j) / (nV - 1));
    SetList(t.u, u);
    SetList(t.v, v);
    t.nU = nU, t.nV = nV;
    t.nodes.resize(size_t(nU * nV));
    for (int i = 0; i < nU; ++i)
        for (int j = 0; j < nV; ++j) {
            double p[3];
            f(i, j, p);
            t.Node(i, j).x = p[0], t.Node(i, j).y = p[1], t.Node(i, j).z = p[2];
        }
    return t;
}

// Distance between the two diagonals of a cell, 0 when its corners lie in one plane. The cross
// product is perpendicular to both diagonals, so projecting an edge that joins them onto it gives
// the gap. Corners (0,0,0), (1,0,0), (1,1,0.5), (0,1,0) give the normal (-0.5, -0.5, 2) of length
// 2.121, and the edge (1,0,0) gives 0.5 / 2.121 = 0.236. Diagonals without a usable normal count
// as flat.
double CellNonPlanarity(const SurfaceTessellation& t, int i, int j) {
    auto P = [&](int a, int b, double* p) { p[0] = t.Node(a, b).x, p[1] = t.Node(a, b).y, p[2] = t.Node(a, b).z; };
    double p00[3], p10[3], p11[3], p01[3], d1[3], d2[3], n[3], e[3];
    P(i, j, p00), P(i + 1, j, p10), P(i + 1, j + 1, p11), P(i, j + 1, p01);
    KernelVec3Sub(p11, p00, d1);
    KernelVec3Sub(p01, p10, d2);
    KernelVec3Cross(d1, d2, n);
    KernelVec3Sub(p10, p00, e);
    return KernelVec3Normalize(n) == 0 ? std::fabs(KernelVec3Dot(e, n)) : 0;
}

// ---- Grid ----

TEST(TessellationGrid, FlatBilinearPatchKeepsItsCorners) {
    GeometryRecord r = FlatRect(10, 4);
    SurfaceTessellation t = Settings(0.01);
    ASSERT_EQ(BuildTessellationGrid(r, t), 0);
    EXPECT_EQ(t.nU, 2);
    EXPECT_EQ(t.nV, 2);
    EXPECT_EQ(t.u.values[0], 0);
    EXPECT_EQ(t.u.values[1], 1);
    EXPECT_EQ(t.v.values[1], 1);
    EXPECT_GE(t.u.capacity, 1000);  // lists start at 1000 entries
}

// The plate is flat, so size alone causes the cuts: 10 / 2 = 5 cells in u and 4 / 2 = 2 in v.
TEST(TessellationGrid, SizeControlCutsLongCells) {
    GeometryRecord r = FlatRect(10, 4);
    SurfaceTessellation t = Settings(0.01, 1, 2);
    ASSERT_EQ(BuildTessellationGrid(r, t), 0);
    EXPECT_EQ(t.nU - 1, 5);
    EXPECT_EQ(t.nV - 1, 2);
    EXPECT_DOUBLE_EQ(t.Node(1, 0).x, 2);
    // A size limit of 0 means no limit rather than endless cutting.
    SurfaceTessellation z = Settings(0.01, 1, 0);
    ASSERT_EQ(BuildTessellationGrid(r, z), 0);
    EXPECT_EQ(z.nU, 2);
}

// With MaxSize 3 and Diam 4, either switch turns size control on, and with both the smaller of 3
// and 4 / 2 wins. With neither, maxEdge still gets 2 but sizeControl stays 0.
TEST(TessellationGrid, LargestCellEdgeFromParameters) {
    EXPECT_DOUBLE_EQ(MakeTessSettings(0.01, false, 0, true, 3, 1, 4, 30).maxEdge, 2);   // min(MaxSize, Diam/2)
    EXPECT_DOUBLE_EQ(MakeTessSettings(0.01, false, 0, true, 3, 0, 4, 30).maxEdge, 3);   // MaxSize
    EXPECT_DOUBLE_EQ(MakeTessSettings(0.01, false, 0, false, 3, 0, 4, 30).maxEdge, 2);  // Diam/2
    EXPECT_EQ(MakeTessSettings(0.01, false, 0, false, 3, 0, 4, 30).sizeControl, 0);
    EXPECT_EQ(MakeTessSettings(0.01, false, 0, false, 3, 1, 4, 30).sizeControl, 1);
}

TEST(TessellationGrid, CollapsedBorderNodesSitExactlyOnItsPole) {
    // Degree 2 x 2; the poles of the u = 0 border lie within CHTol/10 of each other.
    std::vector<double> poles;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The border poles have z = 0, 0.0003 and 0.0006, a spread below 0.01 / 10 = 0.001, so
            // the border counts as one point.
            if (i == 0) {
                poles.insert(poles.end(), {0, 0, 0.0003 * j});
            } else {
                // The raised middle pole curves the patch and forces cuts in v; without them the
                // border would have no nodes between its corners to check.
                poles.insert(poles.end(), {5.0 * i, 5.0 * j - 5, 2.0 * (i == 1) * (j == 1)});
            }
        }
    GeometryRecord r = MakeSpole(2, 2, poles);
    SurfaceTessellation t = Settings(0.01);
    ASSERT_EQ(BuildTessellationGrid(r, t), 0);
    ASSERT_GT(t.nV, 2);
    for (int j = 0; j < t.nV; ++j) {
        EXPECT_EQ(t.Node(0, j).x, 0);
        EXPECT_EQ(t.Node(0, j).z, 0.0006);  // the border's starting corner pole P(0, nv-1)
    }
}

// The knot 0.37 appears twice, and a quadratic may have a kink there, so a grid line must run
// through it. It is compared exactly because the knot itself has to be in the list, not a cut
// nearby.
TEST(TessellationGrid, NurbsKeepsEveryInteriorKnot) {
    GeometryRecord r = HalfCylinder(5, 10);
    r.surface.nurbs.knotsU = {0, 0, 0, 0.37, 0.37, 1, 1, 1};
    SurfaceTessellation t = Settings(0.01);
    ASSERT_EQ(BuildTessellationGrid(r, t), 0);
    bool found = false;
    for (int i = 0; i < t.nU; ++i) found = found || t.u.values[size_t(i)] == 0.37;
    EXPECT_TRUE(found);
    EXPECT_EQ(t.u.values[0], 0);
    EXPECT_EQ(t.u.values[size_t(t.nU) - 1], 1);
    EXPECT_LE(t.nV, 3);  // straight in v: no refinement there
}

// One cell with its fourth corner lifted by 0.5. Its diagonals are 0.5 / sqrt(4.5) = 0.236 apart,
// 23.6 times the tolerance; the root is 4.86, so 5 is expected in both directions. The root fits
// because cutting a bilinear cell n x n shrinks the gap by about n squared.
TEST(TessellationGrid, TwistedQuadIsCutBySquareRootOfItsTwist) {
    const double d = 0.5, eps = 0.01;
    GeometryRecord r = MakeSpole(1, 1, {0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, d});
    SurfaceTessellation t = Settings(eps);
    SetList(t.u, {0, 1});
    SetList(t.v, {0, 1});
    // The cuts are computed from node positions, so the grid is evaluated first. It has one cell,
    // hence one entry each in rows and cols.
    ASSERT_EQ(EvaluateTessellationGrid(r, t), 0);
    int32_t rows[1], cols[1];
    ASSERT_TRUE(ComputeGridCuts(t, rows, cols));
    const double twist = d / std::sqrt(2 * d * d + 4);  // distance between the diagonals
    EXPECT_EQ(rows[0], int(std::ceil(std::sqrt(twist / eps))));
    EXPECT_EQ(cols[0], rows[0]);
    // The full build repeats until every cell is flat within the tolerance.
    SurfaceTessellation full = Settings(eps);
    ASSERT_EQ(BuildTessellationGrid(r, full), 0);
    for (int i = 0; i + 1 < full.nU; ++i)
        for (int j = 0; j + 1 < full.nV; ++j) EXPECT_LE(CellNonPlanarity(full, i, j), eps);
}

TEST(TessellationGrid, RefusesUnusableInput) {
    GeometryRecord r = FlatRect(1, 1);
    SurfaceTessellation zero = Settings(0);
    EXPECT_EQ(BuildTessellationGrid(r, zero), -1);
    r.surface.spole.poles.pop_back();
    SurfaceTessellation t = Settings(0.01);
    EXPECT_EQ(BuildTessellationGrid(r, t), -1);
    // A tolerance far below what the grid can hold ends as out of memory, not as a huge grid.
    GeometryRecord p = ParaboloidPatch(1000, 1);
    SurfaceTessellation tiny = Settings(1e-9);
    EXPECT_EQ(BuildTessellationGrid(p, tiny), -70);
}

// ---- Normals, twist, steep marks ----

TEST(TessellationNormals, FlatGridHasEqualNormalsAndPassesAnyTwistLimit) {
    // Reversing y flips the cross product of the u and v directions, so normals and orientation
    // change sign with it. Equal normals pass even a limit of 0 degrees.
    for (double sign : {1.0, -1.0}) {
        SurfaceTessellation t = HandGrid(4, 3, [&](int i, int j, double* p) { p[0] = i, p[1] = sign * j, p[2] = 2; });
        ASSERT_EQ(ComputeCornerNormals(t), 0);
        for (int k = 0; k < 4; ++k)
            for (const TessNormal& n : t.normals[k]) {
                EXPECT_EQ(n.undefined, 0);
                EXPECT_DOUBLE_EQ(n.z, sign);
            }
        EXPECT_EQ(t.orientation, int(sign));
        for (double a : {0.0, 1.0, 45.0}) EXPECT_EQ(CheckTwist(t, a), 0) << a;
    }
}

// Cell (0, 0) becomes a triangle in the plane z = 0.1 x. Its merged corners lack an edge to build
// a normal from, so the four corners share one, with z = 1 / sqrt(1.01) = 0.995.
TEST(TessellationNormals, CellWithTwoCoincidentCornersUsesItsFirstValidNormal) {
    SurfaceTessellation t = HandGrid(3, 3, [](int i, int j, double* p) {
        const bool moved = i == 1 && j == 0;  // lies on node (0, 0)
        p[0] = moved ? 0 : i, p[1] = j, p[2] = moved ? 0 : 0.1 * i;
    });
    ASSERT_EQ(ComputeCornerNormals(t), 0);
    // Normal(k, i, j) takes the corner number k and that corner's node, not the cell; these are
    // the four corners of cell (0, 0).
    const TessNormal* c[4] = {&t.Normal(0, 0, 0), &t.Normal(1, 1, 0), &t.Normal(2, 1, 1), &t.Normal(3, 0, 1)};
    for (const TessNormal* n : c) {
        EXPECT_EQ(n->undefined, 0);
        EXPECT_DOUBLE_EQ(n->x, c[0]->x);
        EXPECT_DOUBLE_EQ(n->z, c[0]->z);
    }
    EXPECT_GT(c[0]->z, 0.9);
}

TEST(TessellationNormals, CollapsedCellTakesItsNormalsFromItsNeighbours) {
    // Cell (0, 0) shrinks to one point at the corner of the grid.
    SurfaceTessellation t = HandGrid(3, 3, [](int i, int j, double* p) {
        p[0] = i <= 1 && j <= 1 ? 0 : i, p[1] = i <= 1 && j <= 1 ? 0 : j, p[2] = 0;
    });
    ASSERT_EQ(ComputeCornerNormals(t), 0);
    for (int k = 0; k < 4; ++k)
        for (const TessNormal& n : t.normals[k]) {
            EXPECT_EQ(n.undefined, 0);
            EXPECT_DOUBLE_EQ(n.z, 1);
        }
    // An interior collapsed cell borrows the wider differences across its neighbours.
    SurfaceTessellation w = HandGrid(4, 4, [](int i, int j, double* p) {
        // The four nodes of cell (1, 1) meet at (1.5, 1.5), while the eight cells around it keep
        // some extent.
        const bool mid = (i == 1 || i == 2) && (j == 1 || j == 2);
        p[0] = mid ? 1.5 : i, p[1] = mid ? 1.5 : j, p[2] = 0;
    });
    ASSERT_EQ(ComputeCornerNormals(w), 0);
    EXPECT_EQ(w.Normal(0, 1, 1).undefined, 0);
    EXPECT_DOUBLE_EQ(w.Normal(0, 1, 1).z, 1);
    EXPECT_DOUBLE_EQ(w.Normal(2, 2, 2).z, 1);
}

// Flat cells round a unit cylinder about the y axis. A cell turns by stepDeg, so the normals of
// neighbouring cells differ by that angle.
SurfaceTessellation CylinderGrid(double stepDeg, int cells) {
    return HandGrid(cells + 1, 2, [&](int i, int j, double* p) {
        const double a = stepDeg * i * kPi / 180;
        p[0] = std::cos(a), p[1] = j, p[2] = std::sin(a);
    });
}

TEST(TessellationNormals, TwistCheckAndRepair) {
    SurfaceTessellation t = CylinderGrid(20, 4);
    ASSERT_EQ(ComputeCornerNormals(t), 0);
    EXPECT_EQ(CheckTwist(t, 15), -1);
    EXPECT_EQ(CheckTwist(t, 30), 0);
    RepairTwist(t, 15);
    // The two cells meeting at an interior node now agree there; pairs within a cell are kept.
    for (int i = 1; i < 4; ++i)
        for (int j = 0; j < 2; ++j) {
            // At node i the following cell brings corner 0 or 3 and the preceding cell corner 1 or
            // 2; the first of each pair belongs to j = 0, the second to j = 1.
            const int a = j == 0 ? 0 : 3, b = j == 0 ? 1 : 2;
            EXPECT_DOUBLE_EQ(t.Normal(a, i, j).x, t.Normal(b, i, j).x) << i << "," << j;
            EXPECT_DOUBLE_EQ(t.Normal(a, i, j).z, t.Normal(b, i, j).z) << i << "," << j;
        }
    // The repair does not bring the grid under the limit. Normals now agree across the nodes, so
    // the turn of the cylinder lies within the cells instead.
    EXPECT_EQ(CheckTwist(t, 15), -1);
    // The longer cell wins: widen the second cell and repair at the node between the first two.
    SurfaceTessellation u = HandGrid(3, 2, [](int i, int j, double* p) {
        const double a[3] = {0, 20, 60};  // second cell spans 40 degrees, so its chord is longer
        p[0] = std::cos(a[i] * kPi / 180), p[1] = j, p[2] = std::sin(a[i] * kPi / 180);
    });
    ASSERT_EQ(ComputeCornerNormals(u), 0);
    // Reference value taken before the repair. The chords are 0.347 and 0.684 long and the normals
    // 30 degrees apart, over the limit of 15, so the first cell's corner must take over this
    // normal.
    const TessNormal second = u.Normal(0, 1, 0);
    RepairTwist(u, 15);
    EXPECT_DOUBLE_EQ(u.Normal(1, 1, 0).x, second.x);
    EXPECT_DOUBLE_EQ(u.Normal(1, 1, 0).z, second.z);
}

// The wall has a horizontal normal and the floor a vertical one. Code 0 marks the wall, code 2 the
// floor, codes 1 and 9 neither, and code 3 depends on the angle passed with it.
TEST(TessellationNormals, SteepCells) {
    SurfaceTessellation wall = HandGrid(3, 3, [](int i, int j, double* p) { p[0] = i, p[1] = 0, p[2] = j; });
    SurfaceTessellation floor = HandGrid(3, 3, [](int i, int j, double* p) { p[0] = i, p[1] = j, p[2] = 0; });
    ASSERT_EQ(ComputeCornerNormals(wall), 0);
    ASSERT_EQ(ComputeCornerNormals(floor), 0);
    struct Case {
        int code;
        double angle;
        int wallMark, floorMark;
    } cases[] = {{0, 0, 1, 0}, {1, 0, 0, 0}, {2, 0, 0, 1}, {3, 0, 1, 0}, {3, 90, 0, 0}, {9, 0, 0, 0}};
    // The grids are reused, so marks from one case must be cleared by the next: the wall's 1 from
    // code 0 has to be 0 again for code 1.
    for (const Case& c : cases) {
        MarkSteepCells(wall, c.code, c.angle, 45);
        MarkSteepCells(floor, c.code, c.angle, 45);
        EXPECT_EQ(wall.Node(1, 1).steep, c.wallMark) << c.code << " " << c.angle;
        EXPECT_EQ(floor.Node(0, 0).steep, c.floorMark) << c.code << " " << c.angle;
    }
}

// ---- Trimming ----

// Flat unit square with the given grid parameters and trimming loops.
struct TrimmedSquare {
    GeometryRecord r = FlatRect(1, 1);
    SurfaceTessellation t = Settings(0.01);
    // Evaluates the given parameters without refining them, so the cells are exactly those of
    // params in both directions. Classification comes last because it works on the evaluated grid.
    TrimmedSquare(std::vector<double> params, const std::vector<std::vector<double>>& loops) {
        SetTrimLoops(r, loops);
        SetList(t.u, params);
        SetList(t.v, params);
        // EXPECT rather than ASSERT, because ASSERT returns from the function, which gtest does
        // not support in a constructor.
        EXPECT_EQ(EvaluateTessellationGrid(r, t), 0);
        EXPECT_EQ(ClassifyTrimmedCells(t, r.surface.trim), 0);
    }
};

std::vector<double> Square(double a, double b) { return {a, a, b, a, b, b, a, b}; }

TEST(TessellationTrim, CellsInsideOutsideAndCrossed) {
    TrimmedSquare s({0, 0.25, 0.5, 0.75, 1}, {Square(0.3, 0.95)});
    // Rates one direction of a cell: 0 outside, 1 inside, 2 crossed. The four steps of 0.25
    // against 0.3 to 0.95 give 0, 2, 1, 2.
    auto expected = [](double lo, double hi) {
        if (hi <= 0.3 || lo >= 0.95) return 0;
        if (lo >= 0.3 && hi <= 0.95) return 1;
        return 2;
    };
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const int a = expected(0.25 * i, 0.25 * i + 0.25), b = expected(0.25 * j, 0.25 * j + 0.25);
            // The square is parallel to the axes, so the two ratings combine: outside in one
            // direction means outside, otherwise crossed in one means crossed. Cell (0, 1) gives
            // 0, (1, 2) gives 2 and (2, 2) gives 1.
            const int want = (a == 0 || b == 0) ? 0 : (a == 2 || b == 2) ? 2 : 1;
            EXPECT_EQ(s.t.Node(i, j).cell, want) << i << "," << j;
        }
}

TEST(TessellationTrim, SmallLoopsMarkOnlyTheirCells) {
    const std::vector<double> params = {0, 0.2, 0.4, 0.6, 0.8, 1};
    TrimmedSquare outer(params, {Square(0.1, 0.9)});
    // Both holes fit inside a single cell and cross no grid line: the small square in cell (1, 1),
    // the triangle in cell (3, 2). Looking at crossings alone would miss them.
    TrimmedSquare holes(params, {Square(0.1, 0.9), Square(0.25, 0.3), {0.65, 0.45, 0.7, 0.45, 0.7, 0.5}});
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            const bool hole = (i == 1 && j == 1) || (i == 3 && j == 2);
            EXPECT_EQ(holes.t.Node(i, j).cell, hole ? 2 : outer.t.Node(i, j).cell) << i << "," << j;
        }
    EXPECT_EQ(outer.t.Node(2, 2).cell, 1);
    EXPECT_EQ(outer.t.Node(0, 2).cell, 2);
}

TEST(TessellationTrim, CrossingsFollowTheSegment) {
    SurfaceTessellation t = Settings(0.01);
    SetList(t.u, {0, 0.5, 1});
    SetList(t.v, {0, 0.5, 1});
    t.nU = t.nV = 3;
    std::vector<double> out;
    const double a[2] = {0.1, 0.2}, b[2] = {0.9, 0.6};
    // The last argument asks for the end point too. With false it is left out, so chained segments
    // do not repeat the point they share.
    ASSERT_EQ(CrossGridLines(a, b, t, out, true), 0);
    // start, u = 0.5 at v = 0.4, v = 0.5 at u = 0.7, end
    ASSERT_EQ(out.size(), 8u);
    EXPECT_DOUBLE_EQ(out[2], 0.5);
    EXPECT_NEAR(out[3], 0.4, 1e-15);
    EXPECT_NEAR(out[4], 0.7, 1e-15);
    EXPECT_DOUBLE_EQ(out[5], 0.5);
    EXPECT_DOUBLE_EQ(out[6], 0.9);
    // Out of range ends are clamped; a segment on a grid line is moved inside.
    out.clear();
    // u = -1 is clamped to 0, and v = 1 on the last grid line becomes 0.9999. The segment ends
    // before u = 0.5 and its end is left out, so one point remains.
    const double c[2] = {-1, 1}, d[2] = {0.3, 1};
    ASSERT_EQ(CrossGridLines(c, d, t, out, false), 0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], 0);
    EXPECT_DOUBLE_EQ(out[1], 1 - 0.0001);
    // A zero-length segment gives no point.
    out.clear();
    ASSERT_EQ(CrossGridLines(a, a, t, out, false), 0);
    EXPECT_TRUE(out.empty());
}

TEST(TessellationTrim, SimplifyKeepsCornersAndEnds) {
    TrimEdge3D e;
    for (int k = 0; k <= 10; ++k) {
        TessNode n;
        // An L of 11 points: along x to (5, 0.0001), then up to y = 5. The 0.0001 zigzag is far
        // below the tolerance, so the two ends and the bend remain.
        n.x = k <= 5 ? k : 5, n.y = k <= 5 ? 0.0001 * (k % 2) : k - 5;
        e.points.push_back(n);
    }
    e.pointCount = int32_t(e.points.size());
    SimplifyEdge3D(e, 0.01);
    ASSERT_EQ(e.pointCount, 3);
    EXPECT_EQ(e.points[1].x, 5);
    EXPECT_NEAR(e.points[1].y, 0, 0.001);
    EXPECT_EQ(e.points[2].y, 5);
}

// ---- Boundary ----

TEST(TessellationBoundary, UntrimmedThreeByFourGridSides) {
    SurfaceTessellation t = HandGrid(3, 4, [](int i, int j, double* p) { p[0] = i, p[1] = j, p[2] = 10 * i + j; });
    ASSERT_EQ(ComputeCornerNormals(t), 0);
    for (int k = 0; k < 4; ++k)
        for (auto& n : t.normals[k]) n.x = k;  // mark the grid of each entry
    // The normals are marked before this call because it carries them into the sides and corners.
    ASSERT_EQ(FinishTessellation(t), 0);
    // Sides run round the grid: along v = 0, up the last u, back along the last v, down u = 0.
    // Since z = 10 i + j spells the node, side 2 starts at 23, node (2, 3).
    const int counts[4] = {3, 4, 3, 4};
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(t.sides[s].pointCount, counts[s]);
        // A side numbers its normals from its own start, so on side 3 entry 0 comes from grid 3
        // and entry 1 from grid 0.
        for (int p = 0; p < 4; ++p) EXPECT_EQ(t.sides[s].normals[p][0].x, (p + s) % 4) << s << " " << p;
    }
    EXPECT_EQ(t.sides[2].points[0].z, 23);  // (2, 3)
    EXPECT_EQ(t.sides[2].points[2].z, 3);   // (0, 3)
    EXPECT_EQ(t.sides[3].points[0].z, 3);   // (0, 3) back to (0, 0)
    EXPECT_EQ(t.sides[3].points[3].z, 0);
    EXPECT_EQ(t.sides[1].min[2], 20);
    EXPECT_EQ(t.sides[1].max[2], 23);
    // A corner holds its own node in the middle, with the border nodes before and after it: (2,
    // 2), (2, 3), (1, 3).
    EXPECT_EQ(t.corners[2].points[0].z, 22);
    EXPECT_EQ(t.corners[2].points[1].z, 23);
    EXPECT_EQ(t.corners[2].points[2].z, 13);
    EXPECT_EQ(t.corners[0].normals[1][3].x, 3);
    EXPECT_EQ(t.min[2], 0);
    EXPECT_EQ(t.max[2], 23);
}

// ---- Whole surfaces against their analytic shape ----

// Distance of points inside the two triangles of every cell from the surface, by `dist`.
double WorstTriangleDeviation(const SurfaceTessellation& t, const std::function<double(const double*)>& dist) {
    // Barycentric weights adding up to 1: four points inside the triangle and its three edge
    // midpoints.
    const double bary[][3] = {{1.0 / 3, 1.0 / 3, 1.0 / 3}, {0.6, 0.2, 0.2}, {0.2, 0.6, 0.2}, {0.2, 0.2, 0.6},
                              {0.5, 0.5, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}};
    double worst = 0;
    for (int i = 0; i + 1 < t.nU; ++i)
        for (int j = 0; j + 1 < t.nV; ++j) {
            const TessNode* tri[2][3] = {{&t.Node(i, j), &t.Node(i + 1, j), &t.Node(i + 1, j + 1)},
                                         {&t.Node(i, j), &t.Node(i + 1, j + 1), &t.Node(i, j + 1)}};
            for (auto& tr : tri)
                for (auto& b : bary) {
                    double p[3];
                    p[0] = b[0] * tr[0]->x + b[1] * tr[1]->x + b[2] * tr[2]->x;
                    p[1] = b[0] * tr[0]->y + b[1] * tr[1]->y + b[2] * tr[2]->y;
                    p[2] = b[0] * tr[0]->z + b[1] * tr[1]->z + b[2] * tr[2]->z;
                    worst = std::max(worst, dist(p));
                }
        }
    return worst;
}

// The model has no store open, so tessellating ends in state 1. The caller has to free it.
GeomModel OneEntityModel(GeometryRecord r) {
    GeomModel m;
    InitGeomModel(m);
    const int32_t number = 0;
    AddModelEntities(m, 1, &number, 0);
    m.entities[0].geom = std::move(r);
    return m;
}

TEST(TessellationAccuracy, ParaboloidPatchWithinChordTolerance) {
    const double a = 10, R = 20;
    for (double eps : {0.01, 0.001})
        for (bool corner : {false, true}) {
            GeomModel m = OneEntityModel(ParaboloidPatch(a, R));
            TessSettings s = MakeTessSettings(eps, corner, 1.0, false, 0, 0, 6, 30);
            ASSERT_EQ(TessellateEntity(m, 0, s), 0);
            const SurfaceTessellation& t = m.entities[0].geom.surface.tess;
            EXPECT_EQ(m.entities[0].tessState, 1);
            EXPECT_EQ(t.orientation, 1);
            const double worst = WorstTriangleDeviation(t, [&](const double* p) {
                // Distance from the graph z = (x^2 + y^2) / R, to first order along the normal.
                const double gx = 2 * p[0] / R, gy = 2 * p[1] / R;
                // The height error is divided by the length of the gradient normal, since on a
                // slope the surface is nearer than the height difference suggests.
                return std::fabs(p[2] - (p[0] * p[0] + p[1] * p[1]) / R) / std::sqrt(1 + gx * gx + gy * gy);
            });
            EXPECT_LE(worst, eps) << "eps " << eps << " corner " << corner;
            // The lower bound catches needless refinement: for eps 0.01 the worst deviation must
            // exceed 0.0005.
            EXPECT_GT(worst, eps / 20) << "grid much finer than needed";
            FreeGeomModel(m);
        }
}

TEST(TessellationAccuracy, TrimmedCylinderNurbsWithinChordTolerance) {
    const double R = 5, L = 10;
    for (double eps : {0.01, 0.001}) {
        GeometryRecord r = HalfCylinder(R, L);
        SetTrimLoops(r, {{0.5, 0.1, 0.9, 0.5, 0.5, 0.9, 0.1, 0.5}});  // a diamond
        GeomModel m = OneEntityModel(std::move(r));
        // Cells of at most 1 mm so that some lie wholly inside the diamond.
        ASSERT_EQ(TessellateEntity(m, 0, MakeTessSettings(eps, false, 0, true, 1, 0, 6, 30)), 0);
        const SurfaceTessellation& t = m.entities[0].geom.surface.tess;
        auto onCylinder = [&](const double* p) { return std::fabs(std::hypot(p[0], p[2]) - R); };
        EXPECT_LE(WorstTriangleDeviation(t, onCylinder), eps) << eps;
        // The trimming edges lie on the surface too.
        ASSERT_EQ(t.loopCount, 1);
        int points = 0;
        for (const TrimEdge3D& e : t.loops[0].edges)
            for (const TessNode& n : e.points) {
                const double p[3] = {n.x, n.y, n.z};
                EXPECT_LE(onCylinder(p), eps);
                ++points;
            }
        EXPECT_GE(points, 4);
        // Every cell against the diamond |u - 0.5| + |v - 0.5| <= 0.4.
        int counts[3] = {0, 0, 0};
        for (int i = 0; i + 1 < t.nU; ++i)
            for (int j = 0; j + 1 < t.nV; ++j) {
                const double u0 = t.u.values[size_t(i)], u1 = t.u.values[size_t(i) + 1];
                const double v0 = t.v.values[size_t(j)], v1 = t.v.values[size_t(j) + 1];
                // Cells that only touch the diamond's border are left out: the classification
                // works with a 0.0001 tolerance there.
                bool allIn = true, nearBorder = false;
                // The diamond is convex, so a cell with its four corners inside lies inside
                // entirely.
                for (double u : {u0, u1})
                    for (double v : {v0, v1}) {
                        const double l1 = std::fabs(u - 0.5) + std::fabs(v - 0.5);
                        allIn = allIn && l1 < 0.4;
                        nearBorder = nearBorder || std::fabs(l1 - 0.4) < 1e-3;
                    }
                // Distance from 0.5 to the nearest point of the cell in each direction, 0 when the
                // cell spans it. A cell with u 0.8 to 0.9 and v 0.7 to 0.8 gives 0.3 + 0.2 = 0.5,
                // above 0.4, so it is outside.
                const double du = 0.5 < u0 ? u0 - 0.5 : (0.5 > u1 ? 0.5 - u1 : 0);
                const double dv = 0.5 < v0 ? v0 - 0.5 : (0.5 > v1 ? 0.5 - v1 : 0);
                nearBorder = nearBorder || std::fabs(du + dv - 0.4) < 1e-3;
                if (nearBorder) continue;
                const int want = allIn ? 1 : (du + dv > 0.4 ? 0 : 2);
                EXPECT_EQ(t.Node(i, j).cell, want) << i << "," << j;
                ++counts[want];
            }
        // The comparison above would also pass if a kind of cell did not occur, so the counts make
        // sure that outside, inside and crossed cells were seen.
        EXPECT_GT(counts[0], 0);
        EXPECT_GT(counts[1], 0);
        EXPECT_GT(counts[2], 0);
        EXPECT_LT(t.loops[0].min[1], 1.01);
        EXPECT_GT(t.loops[0].max[1], 8.99);
        FreeGeomModel(m);
    }
}

// ---- Entity states and the twist message ----

int g_replyCode = 0;
// The message callback is a plain function, so its reply and what it received pass through
// globals. The test resets the counter before each run.
int g_messages = 0;
int32_t g_lastValue = 0;
int TwistReply(int32_t code, int32_t value) {
    EXPECT_EQ(code, -101);
    ++g_messages;
    g_lastValue = value;
    return g_replyCode;
}

TEST(TessellateEntity, TwistMessageStopsOrRepairs) {
    BindKernelError(nullptr);
    for (int reply : {-9, 0}) {
        GeometryRecord r = HalfCylinder(5, 10);
        r.number = 42;
        GeomModel m = OneEntityModel(std::move(r));
        // A tolerance of 0.5 on radius 5 leaves cells that turn by much more than the twist limit
        // of 5 degrees, so the message must come.
        TessSettings s = MakeTessSettings(0.5, false, 0, false, 0, 0, 6, 5);
        s.message = TwistReply;
        g_replyCode = reply;
        g_messages = 0;
        const int rc = TessellateEntity(m, 0, s);
        EXPECT_EQ(g_messages, 1);
        EXPECT_EQ(g_lastValue, 42);
        // A negative reply stops the entity: it is returned and recorded, and the grid is dropped.
        // A reply of 0 lets the tessellation finish and stay in memory.
        if (reply < 0) {
            EXPECT_EQ(rc, reply);
            EXPECT_EQ(CurrentKernelError()->code, reply);
            EXPECT_EQ(m.entities[0].tessState, 0);
            EXPECT_TRUE(m.entities[0].geom.surface.tess.nodes.empty());
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(m.entities[0].tessState, 1);
        }
        FreeGeomModel(m);
    }
}

TEST(TessellateEntity, StatesAndSteepMarks) {
    // An upright unit square in the plane y = 0, so code 0 with a cross angle of 45 marks it.
    GeometryRecord wall = MakeSpole(1, 1, {0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1});
    GeomModel m = OneEntityModel(std::move(wall));
    TessSettings s = MakeTessSettings(0.01, false, 0, false, 0, 0, 6, 30);
    s.markSteep = true;
    s.steepCode = 0;
    s.crossAngle = 45;
    ASSERT_EQ(TessellateEntity(m, 0, s), 0);
    EXPECT_EQ(m.entities[0].geom.surface.tess.Node(0, 0).steep, 1);
    EXPECT_EQ(m.entities[0].geom.surface.tess.sides[0].pointCount, 2);
    // Already in memory: nothing is rebuilt.
    m.entities[0].geom.surface.tess.Node(0, 0).rest[0] = 7;
    // The 7 is a marker: a rebuild would make new nodes and lose it.
    ASSERT_EQ(TessellateEntity(m, 0, s), 0);
    EXPECT_EQ(m.entities[0].geom.surface.tess.Node(0, 0).rest[0], 7);
    // Nothing was stored, so the release leads to state 0 rather than 2; the tolerance is kept.
    ReleaseEntityTessellation(m, 0);
    EXPECT_EQ(m.entities[0].tessState, 0);
    EXPECT_TRUE(m.entities[0].geom.surface.tess.nodes.empty());
    EXPECT_EQ(m.entities[0].geom.surface.tess.chordTol, 0.01);
    // Meshes have no grid; bad indices are refused.
    m.entities[0].geom.kind = kKindMesh3;
    // A mesh returns success and stays in state 0, while index 3 in a model of one entity gives
    // -1.
    EXPECT_EQ(TessellateEntity(m, 0, s), 0);
    EXPECT_EQ(m.entities[0].tessState, 0);
    EXPECT_EQ(TessellateEntity(m, 3, s), -1);
    FreeGeomModel(m);
}

}  // namespace
}  // namespace kernel
