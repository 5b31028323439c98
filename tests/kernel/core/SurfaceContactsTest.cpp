#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kernel/core/BoundaryContacts.h"
#include "kernel/core/ContactGrid.h"
#include "kernel/core/FaceContacts.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/SectionSlicing.h"
#include "tests/kernel/core/SlicingCases.h"
#include "tests/kernel/core/SurfaceTestModels.h"
#include "tests/kernel/core/TessTestSurfaces.h"

namespace kernel {
namespace {

using testing::FlatGrid;
using testing::MakeGrid;

constexpr double kPi = 3.141592653589793;

// A bound job with a tool and a set of sections along X at the given positions (y), each
// with the initial profile over [-50, 50] and the floor at -100.
class Env {
public:
    Env(int16_t type, double diam, double corn, const std::vector<double>& positions) {
        job_ = CreateKernelJob();
        job_->params.Type = type;
        job_->params.Diam = diam;
        job_->params.Corn = corn;
        job_->params.CHTol = 0.01;
        job_->params.CutPlane = 0;
        BindKernelJob(job_);
        KernelWork* w = CurrentWork();
        w->effRadius = diam / 2;
        w->effCornerRadius = corn;
        w->flatRadius = diam / 2 - corn;
        w->box[2] = -100;
        w->direction = 0;
        w->angle = 0;
        w->rot[0] = 1, w->rot[1] = 0, w->rot[2] = 0, w->rot[3] = 1;
        EXPECT_EQ(BuildToolArcTables(), 0);
        InitSectionSet(&set);
        set.modelSlot = 2;
        EXPECT_EQ(ReserveSectionSet(&set, int32_t(positions.size())), 0);
        set.count = int32_t(positions.size());
        set.direction = 0;
        for (size_t k = 0; k < positions.size(); ++k) {
            SectionProfile& s = set.sections[k];
            s.direction = 0;
            s.angle = 0;
            s.position = positions[k];
            s.absStart = -50;
            s.absEnd = 50;
            s.xyBox[0] = -50, s.xyBox[1] = positions[k], s.xyBox[2] = 50, s.xyBox[3] = positions[k];
        }
        UpdateSectionSetExtremes(&set);
        EXPECT_EQ(ResetSectionSetProfiles(&set), 0);
        ProfilePoint& proto = ContactPrototype();
        proto.source = 2;
        proto.entity = 0;
    }
    ~Env() {
        FreeSectionSet(&set);
        FreeSectionTables();
        FreeKernelJob(job_);
        BindKernelJob(nullptr);
    }
    MachParams& params() { return job_->params; }
    SectionProfile& sec(int k) { return set.sections[k]; }
    SectionSet set;

private:
    KernelJob* job_ = nullptr;
};

// The profile's points in list order.
std::vector<ProfilePoint> Points(const SectionProfile& s) {
    std::vector<ProfilePoint> out;
    for (int32_t i = s.linkedCount > 0 ? 0 : -1; i >= 0; i = s.points[i].next) out.push_back(s.points[i]);
    return out;
}

// Height of the profile above abscissa x (the highest edge over x).
double Top(const SectionProfile& s, double x) {
    const std::vector<ProfilePoint> p = Points(s);
    double best = -1e300;
    for (size_t i = 0; i + 1 < p.size(); ++i) {
        const ProfilePoint& a = p[i];
        const ProfilePoint& b = p[i + 1];
        if (!(b.x > a.x) || x < a.x || x > b.x) continue;
        best = std::max(best, a.z + (b.z - a.z) * (x - a.x) / (b.x - a.x));
    }
    return best;
}

// Abscissa range [lo, hi] of the contact edges (source 2, kinds 0 to 2) and their count.
struct Extent {
    double lo = 1e300, hi = -1e300;
    int edges = 0;
};
Extent ContactExtent(const SectionProfile& s, int kind = -1) {
    Extent e;
    const std::vector<ProfilePoint> p = Points(s);
    for (size_t i = 0; i + 1 < p.size(); ++i) {
        if (p[i].source != 2 || p[i].kind > kPointVertex || !(p[i + 1].x - p[i].x > 1e-6)) continue;
        if (kind >= 0 && p[i].kind != kind) continue;
        e.lo = std::min(e.lo, p[i].x);
        e.hi = std::max(e.hi, p[i + 1].x);
        ++e.edges;
    }
    return e;
}

void ExpectNoNaN(const SectionSet& set) {
    for (int32_t k = 0; k < set.count; ++k)
        for (const ProfilePoint& p : Points(set.sections[k])) {
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.z)) << "section " << k;
            ASSERT_TRUE(std::isfinite(p.slope));
        }
}

SurfaceContactInput Input(const SurfaceTessellation& g, const TrimLoops* trim = nullptr) {
    SurfaceContactInput in;
    in.grid = &g;
    in.trim = trim;
    return in;
}

// One loop of straight (u, v) segments.
TrimLoops Loop(const std::vector<double>& uv) {
    GeometryRecord r;
    testing::SetTrimLoops(r, {uv});  // closes the loop itself
    return r.surface.trim;
}

// ---------------------------------------------------------------------------------------
// Offset grids

TEST(OffsetGrid, CornerRadiusToolLiftsAHorizontalCellAndPushesAVerticalOneSideways) {
    Env env(1, 6, 1, {0, 1});
    // A horizontal plate: every corner goes straight up by r.
    const SurfaceTessellation flat = FlatGrid(3, 3, 0, 0, 2, 2);
    ASSERT_EQ(BuildOffsetGridFront(Input(flat)), 0);
    const SectionPassState& ps = CurrentSectionPass();
    ASSERT_EQ(ps.gridRows, 4);
    ASSERT_EQ(ps.gridColumns, 4);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const double* q = ContactGridPoint(i, j);
            const int node_i = (i + 1) / 2, node_j = (j + 1) / 2;
            EXPECT_NEAR(q[0], node_i, 1e-12);
            EXPECT_NEAR(q[1], node_j, 1e-12);
            EXPECT_NEAR(q[2], 1.0, 1e-12);
        }
    // A vertical wall in the plane x = 0 whose normal is -X (u along z, v along y):
    // moved sideways by R = f + r, not lifted.
    const SurfaceTessellation wall = MakeGrid(2, 2, [](int i, int j, double* p) {
        p[0] = 0;
        p[1] = j;
        p[2] = i;
    });
    ASSERT_EQ(wall.Normal(0, 0, 0).undefined, 0);
    const double nx = wall.Normal(0, 0, 0).x;
    ASSERT_NEAR(std::fabs(nx), 1.0, 1e-12);
    ASSERT_EQ(BuildOffsetGridFront(Input(wall)), 0);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const double* q = ContactGridPoint(i, j);
            EXPECT_NEAR(q[0], 3.0 * nx, 1e-12);
            EXPECT_NEAR(q[2], double(i), 1e-12);
        }
    ASSERT_EQ(BuildOffsetGridBack(Input(wall)), 0);
    EXPECT_NEAR(ContactGridPoint(0, 0)[0], -3.0 * nx, 1e-12);
}

TEST(OffsetGrid, BallOffsetsAlongTheAveragedNormalAndLeavesNormallessVerticesInPlace) {
    Env env(0, 6, 3, {0, 1});
    SurfaceTessellation g = FlatGrid(3, 3, 0, 0, 2, 2, 5);
    // Vertex (1, 1) loses every normal.
    for (int k = 0; k < 4; ++k) g.Normal(k, 1, 1).undefined = 1;
    std::vector<double> avg;
    ASSERT_EQ(AverageVertexNormals(g, avg), 0);
    ASSERT_EQ(avg.size(), 9u * 4u);
    EXPECT_EQ(avg[(1 * 3 + 1) * 4 + 3], 1.0);
    EXPECT_NEAR(avg[0 * 4 + 2], 1.0, 1e-12);
    ASSERT_EQ(BuildOffsetGridFront(Input(g)), 0);
    EXPECT_EQ(CurrentSectionPass().gridRows, 3);
    EXPECT_NEAR(ContactGridPoint(0, 0)[2], 8.0, 1e-12);
    EXPECT_NEAR(ContactGridPoint(1, 1)[2], 5.0, 1e-12);
    ASSERT_EQ(BuildOffsetGridBack(Input(g)), 0);
    EXPECT_NEAR(ContactGridPoint(2, 2)[2], 2.0, 1e-12);
}

TEST(OffsetGrid, UnsupportedToolTypeGivesNoContact) {
    Env env(7, 6, 1, {0.5, 1.5});
    const SurfaceTessellation g = FlatGrid(3, 3, 0, 0, 2, 2);
    ASSERT_EQ(SliceGridSurface(&env.set, Input(g)), 0);
    EXPECT_EQ(ContactExtent(env.sec(0)).edges, 0);
}

// ---------------------------------------------------------------------------------------
// Face sides

struct SideCase {
    int orientation;
    int16_t type;
    double expectZ;
    int16_t expectSub;
};

class FaceSides : public ::testing::TestWithParam<SideCase> {};

TEST_P(FaceSides, OffsetOnTheSidesTheToolMayComeFrom) {
    const SideCase c = GetParam();
    Env env(c.type, 6, c.type == 0 ? 3 : (c.type == 1 ? 1 : 0), {0.5, 1.5});
    SurfaceTessellation g = FlatGrid(5, 5, -2, 0, 4, 2);
    g.orientation = c.orientation;
    ASSERT_EQ(SliceGridSurface(&env.set, Input(g)), 0);
    ExpectNoNaN(env.set);
    for (int k = 0; k < 2; ++k) {
        const SectionProfile& s = env.sec(k);
        EXPECT_NEAR(Top(s, 0.3), c.expectZ, 1e-9) << k;
        bool found = false;
        for (const ProfilePoint& p : Points(s))
            if (p.source == 2 && p.x <= 0.3 && p.kind == kPointFace) {
                EXPECT_EQ(p.subIndex, c.expectSub);
                EXPECT_EQ(p.entity, 0);
                found = true;
            }
        EXPECT_TRUE(found);
    }
}

INSTANTIATE_TEST_SUITE_P(Sides, FaceSides,
                         ::testing::Values(SideCase{1, 0, 3, 0}, SideCase{-1, 0, -3, 1}, SideCase{0, 0, 3, 0},
                                           SideCase{1, 1, 1, 0}, SideCase{-1, 1, -1, 1}, SideCase{-1, 2, 0, 1}));

TEST(FaceContacts, ConvexFoldIsBridgedByTheGapQuads) {
    // A roof: two planes at 45 degrees meeting in a ridge along Y at x = 0, z = 2.
    for (int16_t type : {int16_t(1), int16_t(2)}) {
        const double corn = type == 1 ? 1 : 0;
        Env env(type, 6, corn, {1.0});
        const SurfaceTessellation g = MakeGrid(3, 3, [](int i, int j, double* p) {
            p[0] = -2 + 2.0 * i;
            p[1] = j;
            p[2] = 2 - std::fabs(p[0]);
        });
        ASSERT_EQ(g.orientation, 1);
        ASSERT_EQ(SliceGridSurface(&env.set, Input(g)), 0);
        const SectionProfile& s = env.sec(0);
        // The offset cells end r * Nz above the ridge and f + r * Nx beside it; the gap quads
        // bridge them level over the ridge.
        EXPECT_NEAR(Top(s, 0.0), 2.0 + corn * std::sqrt(0.5), 1e-9) << type;
        EXPECT_NEAR(Top(s, 2.5), 2.0 + corn * std::sqrt(0.5), 1e-9) << type;
        // The profile has no hole down to the floor anywhere over the roof's offset.
        for (double x = -2; x <= 2; x += 0.05) EXPECT_GT(Top(s, x), 0.0) << type << " x " << x;
        ExpectNoNaN(env.set);
    }
}

TEST(FaceContacts, CellWithoutNormalsTouchesTheSurfaceItself) {
    Env env(1, 6, 1, {0.5});
    SurfaceTessellation g = FlatGrid(2, 2, -1, 0, 2, 1, 4);
    for (auto& arr : g.normals)
        for (auto& n : arr) n.undefined = 1;
    ASSERT_EQ(SliceGridSurface(&env.set, Input(g)), 0);
    EXPECT_NEAR(Top(env.sec(0), 0.0), 4.0, 1e-9);
}

TEST(FaceContacts, SlopedSlicerRecordsTheSteepnessOfTheCell) {
    Env env(0, 2, 1, {0.5});
    env.params().CutPlane = 2;
    // A plane rising along X at 45 degrees: |Nz| = cos 45.
    const SurfaceTessellation g = MakeGrid(2, 2, [](int i, int j, double* p) {
        p[0] = 4.0 * i;
        p[1] = j;
        p[2] = 4.0 * i;
    });
    ASSERT_EQ(SliceGridSurface(&env.set, Input(g)), 0);
    bool seen = false;
    for (const ProfilePoint& p : Points(env.sec(0)))
        if (p.source == 2 && p.kind == kPointFace) {
            EXPECT_NEAR(p.slope, std::sqrt(0.5), 1e-9);
            seen = true;
        }
    EXPECT_TRUE(seen);
}

TEST(FaceContacts, VariablePitchSlopeIsTheSteepnessAcrossTheSections) {
    // Sections along X; a plane rising along Y at 45 degrees: |c Ny - s Nx| = sin 45.
    Env env(0, 2, 1, {0.5, 1.5});
    env.params().VarStep = true;
    const SurfaceTessellation g = MakeGrid(2, 2, [](int i, int j, double* p) {
        p[0] = 4.0 * i;
        p[1] = 2.0 * j;
        p[2] = 2.0 * j;
    });
    ASSERT_EQ(SliceGridSurface(&env.set, Input(g)), 0);
    int seen = 0;
    for (int k = 0; k < 2; ++k)
        for (const ProfilePoint& p : Points(env.sec(k)))
            if (p.source == 2 && p.kind == kPointFace) {
                EXPECT_NEAR(p.slope, std::sqrt(0.5), 1e-9);
                ++seen;
            }
    EXPECT_GT(seen, 0);
}

TEST(FaceContacts, SectionsWithTheirOwnAnglesAreSlicedOneByOne) {
    // Direction code 4: one section along Y (angle 90) through x = 1, crossing a plate
    // trimmed to u <= 0.5 (y <= 2) in parameter space.
    Env env(0, 2, 1, {0.0});
    env.set.direction = 4;
    SectionProfile& sec = env.sec(0);
    sec.direction = 4;
    sec.angle = 90;
    sec.position = -1.0;  // -sin a x + cos a y = -x
    sec.xyBox[0] = 1, sec.xyBox[1] = -50, sec.xyBox[2] = 1, sec.xyBox[3] = 50;
    UpdateSectionSetExtremes(&env.set);
    ASSERT_EQ(ResetSectionSetProfiles(&env.set), 0);
    // u along y, v along x so that the normals point down: the tool comes from below only
    // when the orientation says so; keep it from both sides.
    SurfaceTessellation g = MakeGrid(3, 3, [](int i, int j, double* p) {
        p[0] = 2.0 * j;
        p[1] = 2.0 * i;
        p[2] = 0;
    });
    g.orientation = 0;
    const TrimLoops trim = Loop({0, 0, 0.5, 0, 0.5, 1, 0, 1});
    // The section crosses cells (0, 0) (inside the trimming) and (1, 0) (outside), both
    // marked as crossed by it.
    g.Node(0, 0).cell = 2;
    g.Node(1, 0).cell = 2;
    g.Node(0, 1).cell = 0;
    g.Node(1, 1).cell = 0;
    ASSERT_EQ(SliceGridSurface(&env.set, Input(g, &trim)), 0);
    // The section's abscissa is y: contacts over y in [0, 2] only, at height r.
    const Extent e = ContactExtent(sec, kPointFace);
    EXPECT_NEAR(e.lo, 0.0, 1e-9);
    EXPECT_NEAR(e.hi, 2.0, 1e-9);
    EXPECT_NEAR(Top(sec, 1.0), 1.0, 1e-9);
    ExpectNoNaN(env.set);
}

TEST(FaceContacts, MarkedSlicerCarriesSteepAndRestMarks) {
    Env env(0, 2, 1, {0.5, 1.5});
    env.params().RecutMode = 1;
    SurfaceTessellation g = FlatGrid(2, 3, -1, 0, 2, 2);
    g.Node(0, 0).rest[0] = 2;  // the cell under section 0 was left by the previous tool
    g.Node(0, 1).rest[0] = 0;
    ASSERT_EQ(SliceGridSurface(&env.set, Input(g)), 0);
    auto marks = [&](int k) {
        int rest = -1;
        for (const ProfilePoint& p : Points(env.sec(k)))
            if (p.source == 2 && p.kind == kPointFace) rest = p.restMark;
        return rest;
    };
    EXPECT_EQ(marks(0), 1);
    EXPECT_EQ(marks(1), 0);
}

TEST(FaceContacts, MarkedSlicerCarriesTheSteepMarkWithCrossCut) {
    Env env(0, 2, 1, {0.5, 1.5});
    env.params().CrossCut = true;
    SurfaceTessellation g = FlatGrid(2, 3, -1, 0, 2, 2);
    g.Node(0, 1).steep = 1;
    ASSERT_EQ(SliceGridSurface(&env.set, Input(g)), 0);
    auto mark = [&](int k) {
        int m = -1;
        for (const ProfilePoint& p : Points(env.sec(k)))
            if (p.source == 2 && p.kind == kPointFace) m = p.crossMark;
        return m;
    };
    EXPECT_EQ(mark(0), 0);
    EXPECT_EQ(mark(1), 1);
}

TEST(FaceContacts, BrokenPointsNeverReachAProfile) {
    for (int16_t type : {int16_t(0), int16_t(1)}) {
        Env env(type, 6, type == 0 ? 3 : 1, {0.5, 1.5, 2.5});
        SurfaceTessellation g = FlatGrid(4, 4, 0, 0, 3, 3);
        g.Node(1, 1).z = std::nan("");
        g.Node(2, 2).x = std::numeric_limits<double>::infinity();
        for (auto& arr : g.normals) arr[5].x = std::nan("");
        g.sides[0].points[1].y = std::nan("");
        g.corners[2].points[1].z = std::nan("");
        ASSERT_EQ(SliceGridSurface(&env.set, Input(g)), 0);
        ASSERT_EQ(SliceGridBoundaries(&env.set, Input(g)), 0);
        ExpectNoNaN(env.set);
        EXPECT_GT(ContactExtent(env.sec(0)).edges, 0);
    }
}

// ---------------------------------------------------------------------------------------
// Trimming

TEST(TrimClipping, CellsOutsideProduceNothingInsideEverythingCrossedOnlyBetweenCrossings) {
    // Plate [0, 4] x [0, 4] in 5 x 5 nodes: u = x / 4, v = y / 4.
    Env env(0, 2, 1, {0.5, 1.5, 2.5});
    SurfaceTessellation g = FlatGrid(5, 5, 0, 0, 4, 4);
    // Trimming: the parameter square [0, 0.625] x [0, 1] (x up to 2.5).
    TrimLoops trim = Loop({0, 0, 0.625, 0, 0.625, 1, 0, 1});
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) g.Node(i, j).cell = int16_t(i < 2 ? 1 : (i == 2 ? 2 : 0));
    // The row of cells under section 2 (y in [2, 3]) is all outside.
    for (int i = 0; i < 4; ++i) g.Node(i, 2).cell = 0;
    ASSERT_EQ(SliceGridSurface(&env.set, Input(g, &trim)), 0);
    // The ball's face contacts lie over the surface only: x in [0, 2.5] at height r.
    const Extent e0 = ContactExtent(env.sec(0), kPointFace);
    EXPECT_NEAR(e0.lo, 0.0, 1e-9);
    EXPECT_NEAR(e0.hi, 2.5, 1e-9);
    EXPECT_NEAR(Top(env.sec(0), 1.0), 1.0, 1e-9);
    EXPECT_NEAR(Top(env.sec(0), 3.0), -100.0, 1e-9);
    EXPECT_EQ(ContactExtent(env.sec(1), kPointFace).hi, e0.hi);
    EXPECT_EQ(ContactExtent(env.sec(2), kPointFace).edges, 0);
}

TEST(TrimClipping, CrossedCellWhoseCutMeetsNoTrimmingCurveContributesNothing) {
    Env env(0, 2, 1, {0.5});
    SurfaceTessellation g = FlatGrid(3, 3, 0, 0, 2, 2);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) g.Node(i, j).cell = 2;
    // A loop far from the section's line in parameter space (v around 0.9).
    TrimLoops trim = Loop({0.1, 0.85, 0.9, 0.85, 0.9, 0.95, 0.1, 0.95});
    ASSERT_EQ(SliceGridSurface(&env.set, Input(g, &trim)), 0);
    EXPECT_EQ(ContactExtent(env.sec(0)).edges, 0);
}

TEST(TrimClipping, TwoLoopsKeepTheStretchesBetweenFirstSecondAndThirdFourthCrossing) {
    Env env(0, 2, 1, {0.5});
    SurfaceTessellation g = FlatGrid(2, 2, 0, 0, 10, 1);  // one cell, u = x / 10
    g.Node(0, 0).cell = 2;
    GeometryRecord r;
    testing::SetTrimLoops(r, {{0.1, 0, 0.3, 0, 0.3, 1, 0.1, 1}, {0.6, 0, 0.8, 0, 0.8, 1, 0.6, 1}});
    ASSERT_EQ(SliceGridSurface(&env.set, Input(g, &r.surface.trim)), 0);
    const SectionProfile& s = env.sec(0);
    EXPECT_NEAR(Top(s, 2.0), 1.0, 1e-9);
    EXPECT_NEAR(Top(s, 7.0), 1.0, 1e-9);
    EXPECT_LT(Top(s, 4.5), 0.0);
    EXPECT_LT(Top(s, 0.5), 0.0);
    EXPECT_LT(Top(s, 9.0), 0.0);
    const Extent e = ContactExtent(s);
    EXPECT_NEAR(e.lo, 1.0, 1e-9);
    EXPECT_NEAR(e.hi, 8.0, 1e-9);
}

TEST(TrimClipping, InterpolateAtParameterFallsBackToTheMidpoint) {
    const double a[3] = {0, 0, 0}, b[3] = {2, 4, 6};
    double out[3];
    EXPECT_EQ(InterpolateAtParameter(0.25, out, 0, 1, a, b), 0);
    EXPECT_DOUBLE_EQ(out[1], 1.0);
    InterpolateAtParameter(5, out, 1, 1.00005, a, b);
    EXPECT_DOUBLE_EQ(out[0], 1.0);
    EXPECT_DOUBLE_EQ(out[1], 2.0);
    EXPECT_DOUBLE_EQ(out[2], 3.0);
}

TEST(TrimClipping, CellEdgeParameterFollowsTheQuadParity) {
    Env env(1, 6, 1, {0.5});
    const SurfaceTessellation g = FlatGrid(3, 3, 0, 0, 2, 2);
    ASSERT_EQ(BuildOffsetGridFront(Input(g)), 0);  // 4 x 4 offset grid
    ProfilePoint& proto = ContactPrototype();
    proto.facetRow = 0;
    proto.facetColumn = 0;
    double uv[2];
    // Offset quad (0, 0), parity 0: corners are the cell's own; the middle of edge 0
    // (from node (0,0) to node (1,0)) is u = 0.25, v = 0.
    const double mid0[3] = {0.5, 0, 1};
    CellEdgeParameter(mid0, ContactGridPoint(0, 0), 0, 0, Input(g), uv);
    EXPECT_NEAR(uv[0], 0.25, 1e-12);
    EXPECT_NEAR(uv[1], 0.0, 1e-12);
    // Gap quad (1, 0), parity 1: its edge 0 joins two copies of node (1, 0), a zero-length
    // edge: the mean of the two ends' parameters.
    const double onGap[3] = {1, 0, 1};
    CellEdgeParameter(onGap, ContactGridPoint(1, 0), 0, 1, Input(g), uv);
    EXPECT_NEAR(uv[0], 0.5, 1e-12);
    EXPECT_NEAR(uv[1], 0.0, 1e-12);
    // Gap quad (0, 1), parity 2: edge 1 runs from node (1, 1) of cell (0,0) to node (1, 1)
    // of cell (0, 1): both at (u, v) = (0.5, 0.5).
    const double onGap2[3] = {1, 1, 1};
    CellEdgeParameter(onGap2, ContactGridPoint(0, 1), 1, 2, Input(g), uv);
    EXPECT_NEAR(uv[0], 0.5, 1e-12);
    EXPECT_NEAR(uv[1], 0.5, 1e-12);
}

// The walk of ClipSegmentToTrim over a parameter line from tA to tB crossing the trimming at
// the given parameters: which stretches of the segment survive.
struct ClipCase {
    const char* name;
    double uA, uB;               // the segment's ends in u (v = 0.5); x = 10 u
    std::vector<double> cuts;    // u of vertical trimming lines
    std::vector<std::pair<double, double>> kept;  // x stretches expected at height r
};

class ClipWalk : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipWalk, KeepsTheStretchesInsideThePairs) {
    const ClipCase c = GetParam();
    Env env(0, 2, 1, {0.5});
    SurfaceTessellation g = FlatGrid(2, 2, 0, 0, 10, 1);
    ASSERT_EQ(BuildOffsetGridFront(Input(g)), 0);
    GeometryRecord r;
    TrimLoops& t = r.surface.trim;
    t.loopCount = 1;
    t.loops.resize(1);
    t.loops[0].edgeCount = int32_t(c.cuts.size());
    for (double u : c.cuts) {
        TrimEdge e;
        e.pointCount = 2;
        e.points = {u, -1, u, 2};
        t.loops[0].edges.push_back(e);
        t.pointCount += 2;
    }
    ContactPrototype().facetRow = 0;
    ContactPrototype().facetColumn = 0;
    const double A[3] = {10 * c.uA, 0.5, 1}, B[3] = {10 * c.uB, 0.5, 1};
    // Both ends are given on edge 0 of quad (0, 0), which runs along u (x = 10 u): their
    // parameters are then u = x / 10 and v = 0, and the vertical cuts cross that line.
    ASSERT_EQ(ClipSegmentToTrim(&env.sec(0), A, B, ContactGridPoint(0, 0), 0, 0, 0, Input(g, &t)), 0);
    const SectionProfile& s = env.sec(0);
    for (double x = 0.05; x < 10; x += 0.1) {
        bool inside = false;
        for (const auto& k : c.kept) inside = inside || (x > k.first + 1e-6 && x < k.second - 1e-6);
        bool near = false;
        for (const auto& k : c.kept) near = near || std::fabs(x - k.first) < 1e-3 || std::fabs(x - k.second) < 1e-3;
        if (near) continue;
        if (inside) {
            EXPECT_NEAR(Top(s, x), 1.0, 1e-9) << c.name << " x " << x;
        }
        else
            EXPECT_LT(Top(s, x), 0.0) << c.name << " x " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClipWalk,
    ::testing::Values(ClipCase{"before_all", 0.0, 0.2, {0.3, 0.6}, {}},
                      ClipCase{"ends_inside", 0.0, 0.5, {0.3, 0.6}, {{3, 5}}},
                      ClipCase{"spans_pair", 0.0, 0.9, {0.3, 0.6}, {{3, 6}}},
                      ClipCase{"inside_pair", 0.35, 0.55, {0.3, 0.6}, {{3.5, 5.5}}},
                      ClipCase{"starts_inside", 0.4, 0.9, {0.3, 0.6}, {{4, 6}}},
                      ClipCase{"after_pair", 0.7, 0.9, {0.3, 0.6}, {}},
                      ClipCase{"two_pairs", 0.0, 1.0, {0.1, 0.2, 0.5, 0.7}, {{1, 2}, {5, 7}}},
                      ClipCase{"lone_last_value_ignored", 0.0, 1.0, {0.1, 0.2, 0.5}, {{1, 2}}},
                      ClipCase{"unsorted_cuts", 0.0, 1.0, {0.7, 0.1, 0.5, 0.2}, {{1, 2}, {5, 7}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrimClipping, GrowsTheValueBufferBeyondTheAnnouncedPointCount) {
    Env env(0, 2, 1, {0.5});
    SurfaceTessellation g = FlatGrid(2, 2, 0, 0, 10, 1);
    g.Node(0, 0).cell = 2;
    // 300 vertical trimming lines (150 slivers) but an announced point count of 1.
    GeometryRecord r;
    TrimLoops& t = r.surface.trim;
    t.loopCount = 1;
    t.loops.resize(1);
    for (int k = 0; k < 300; ++k) {
        TrimEdge e;
        e.pointCount = 2;
        const double u = 0.001 + k / 301.0;
        e.points = {u, -1, u, 2};
        t.loops[0].edges.push_back(e);
    }
    t.loops[0].edgeCount = 300;
    t.pointCount = 1;
    CurrentSectionPass().values.assign(1, 0.0);
    ASSERT_EQ(SliceGridSurface(&env.set, Input(g, &t)), 0);
    EXPECT_GT(ContactExtent(env.sec(0)).edges, 100);
    ExpectNoNaN(env.set);
}

// ---------------------------------------------------------------------------------------
// Boundary contacts

TEST(BoundaryContacts, CornerWithoutNormalGivesNoVertexContact) {
    Env env(0, 6, 3, {-1.0});
    SurfaceTessellation g = FlatGrid(3, 3, 0, 0, 2, 2);
    for (auto& n : g.corners[0].normals[1]) n.undefined = 1;
    ContactPrototype().kind = kPointVertex;
    ASSERT_EQ(BuildCornerLuneBall(&env.set, g.corners[0]), 0);
    ASSERT_EQ(BuildCornerTorus(&env.set, g.corners[0]), 0);
    EXPECT_EQ(ContactExtent(env.sec(0)).edges, 0);
    // With its normal the same corner does touch the section 1 away.
    ASSERT_EQ(BuildCornerLuneBall(&env.set, g.corners[1]), 0);
    const SurfaceTessellation h = FlatGrid(3, 3, 0, 0, 2, 2);
    ASSERT_EQ(BuildCornerLuneBall(&env.set, h.corners[0]), 0);
    EXPECT_GT(ContactExtent(env.sec(0)).edges, 0);
}

TEST(BoundaryContacts, BallCornerBandDependsOnCoincidingNeighbours) {
    Env env(0, 6, 3, {0.0});
    // Corner at the origin with normal +Z; incoming from -X (A = (-1, 0, 0)).
    TessCorner corner;
    auto set = [](TessNode& n, double x, double y, double z) { n.x = x, n.y = y, n.z = z; };
    set(corner.points[0], -1, 0, 0);
    set(corner.points[1], 0, 0, 0);
    set(corner.points[2], 0, 0, 0);  // the outgoing neighbour coincides: full band
    for (auto& n : corner.normals[1]) n.z = 1;
    ASSERT_EQ(BuildCornerLuneBall(&env.set, corner), 0);
    const SectionProfile& s = env.sec(0);
    // The section through the corner cuts the whole sphere's upper half: a half circle of r.
    for (double x : {-2.5, -1.0, 0.0, 1.0, 2.5}) EXPECT_NEAR(Top(s, x), std::sqrt(9 - x * x), 0.02) << x;
    ExpectNoNaN(env.set);

    Env env2(0, 6, 3, {0.0});
    set(corner.points[0], 0, 0, 0);  // the incoming neighbour coincides: nothing
    set(corner.points[2], 1, 0, 0);
    ASSERT_EQ(BuildCornerLuneBall(&env2.set, corner), 0);
    EXPECT_EQ(ContactExtent(env2.sec(0)).edges, 0);
}

TEST(BoundaryContacts, FlatEndMillAtAVertexLeavesALevelChord) {
    // f = 3; sections at distances 0, 2, 3 (exactly f) and 4 from the vertex.
    Env env(2, 6, 0, {5, 7, 8, 9});
    const double p[3] = {1, 5, 2};
    ASSERT_EQ(BuildTrimVertexTorus(&env.set, p), 0);
    const double d[4] = {0, 2, 3, 4};
    for (int k = 0; k < 4; ++k) {
        const Extent e = ContactExtent(env.sec(k));
        if (d[k] < 3) {
            const double g = std::sqrt(9 - d[k] * d[k]);
            EXPECT_NEAR(e.lo, 1 - g, 1e-9);
            EXPECT_NEAR(e.hi, 1 + g, 1e-9);
            EXPECT_NEAR(Top(env.sec(k), 1.0), 2.0, 1e-12);
        } else {
            EXPECT_EQ(e.edges, 0) << k;
        }
    }
    // A corner of a grid patch does the same.
    Env env2(2, 6, 0, {0.0});
    const SurfaceTessellation g = FlatGrid(3, 3, 0, 0, 2, 2, 1);
    ASSERT_EQ(BuildCornerTorus(&env2.set, g.corners[0]), 0);
    EXPECT_NEAR(ContactExtent(env2.sec(0)).lo, -3, 1e-9);
}

TEST(BoundaryContacts, BallAtALoopVertexCutThroughItIsAHalfCircle) {
    Env env(0, 6, 3, {2.0, 4.0, 5.0});
    const double p[3] = {1, 2, 1};
    ContactPrototype().kind = kPointVertex;
    ASSERT_EQ(SliceTrimVertexBall(&env.set, p), 0);
    const SectionProfile& s = env.sec(0);
    // Chords of the circle: within the tolerance inside it, never outside.
    for (double x = -1.9; x <= 3.9; x += 0.3) {
        const double radius = std::hypot(x - 1, Top(s, x) - 1);
        EXPECT_LE(radius, 3 + 1e-9) << x;
        EXPECT_GE(radius, 3 - 0.0101) << x;
    }
    const Extent e = ContactExtent(s);
    EXPECT_NEAR(e.lo, -2, 1e-9);
    EXPECT_NEAR(e.hi, 4, 1e-9);
    // 2 away: a circle of radius sqrt(5); 3 away (= r): nothing.
    EXPECT_NEAR(ContactExtent(env.sec(1)).hi, 1 + std::sqrt(5.0), 1e-9);
    EXPECT_EQ(ContactExtent(env.sec(2)).edges, 0);
}

TrimEdge3D Edge3D(const std::vector<std::array<double, 3>>& pts) {
    TrimEdge3D e;
    e.pointCount = int32_t(pts.size());
    for (int k = 0; k < 3; ++k) e.min[k] = 1e300, e.max[k] = -1e300;
    for (const auto& p : pts) {
        TessNode n;
        n.x = p[0], n.y = p[1], n.z = p[2];
        e.points.push_back(n);
        for (int k = 0; k < 3; ++k) e.min[k] = std::min(e.min[k], p[k]), e.max[k] = std::max(e.max[k], p[k]);
    }
    return e;
}

TEST(BoundaryContacts, TrimPipesSurroundTheEdge) {
    for (int16_t type : {int16_t(0), int16_t(1), int16_t(2)}) {
        const double corn = type == 0 ? 3 : (type == 1 ? 1 : 0);
        Env env(type, 6, corn, {0.0});
        // A level edge across the section (along Y through x = 0, z = 0).
        const TrimEdge3D e = Edge3D({{0, -5, 0}, {0, 5, 0}});
        ASSERT_EQ(type == 0 ? BuildTrimPipeBall(&env.set, e) : BuildTrimPipeTorus(&env.set, e), 0);
        const SectionProfile& s = env.sec(0);
        // Straight above the edge the tool rests on it: reference point at height r.
        EXPECT_NEAR(Top(s, 0.0), corn, 0.01) << type;
        // The cut reaches R to either side.
        const Extent x = ContactExtent(s);
        EXPECT_NEAR(x.lo, -3, 0.02) << type;
        EXPECT_NEAR(x.hi, 3, 0.02) << type;
        ExpectNoNaN(env.set);
    }
}

TEST(BoundaryContacts, VerticalTrimEdgeAndDegenerateEdgesStayFinite) {
    for (int16_t type : {int16_t(0), int16_t(1)}) {
        Env env(type, 6, type == 0 ? 3 : 1, {0.0, 0.5, 1.0});
        // Vertical edge: the horizontal radius vector is (r, 0, 0). Its pipe is a vertical
        // cylinder whose cuts are vertical: nothing reaches the profiles.
        const TrimEdge3D v = Edge3D({{0, 0, 0}, {0, 0, 2}, {0, 0, 2}, {0, 0, 4}});
        ASSERT_EQ(type == 0 ? BuildTrimPipeBall(&env.set, v) : BuildTrimPipeTorus(&env.set, v), 0);
        if (type == 0) {
            const double* first = ContactGridPoint(0, 0);
            EXPECT_NEAR(first[0], 3, 1e-12);
            EXPECT_NEAR(first[1], 0, 1e-12);
            EXPECT_NEAR(first[2], 0, 1e-12);
        }
        EXPECT_EQ(ContactExtent(env.sec(0)).edges, 0);
        // An edge of one repeated point adds nothing and never a NaN.
        const TrimEdge3D dot = Edge3D({{1, 1, 1}, {1, 1, 1}});
        ASSERT_EQ(type == 0 ? BuildTrimPipeBall(&env.set, dot) : BuildTrimPipeTorus(&env.set, dot), 0);
        ExpectNoNaN(env.set);
    }
}

TEST(BoundaryContacts, GridEdgeWithRepeatedPointsOrNormalAlongTheEdgeStaysFinite) {
    for (int16_t type : {int16_t(0), int16_t(1)}) {
        // The section 0.5 outside the edge (the half pipe lies on the -Y side here).
        Env env(type, 6, type == 0 ? 3 : 1, {-0.5, 0.5});
        TessSide side;
        side.pointCount = 4;
        const double xs[4] = {-2, 0, 0, 2};
        for (double x : xs) {
            TessNode n;
            n.x = x;
            side.points.push_back(n);
        }
        for (auto& arr : side.normals) {
            arr.assign(4, TessNormal{});
            for (auto& n : arr) n.x = 1;  // along the edge: no side
        }
        side.min[0] = -2, side.max[0] = 2;
        ContactPrototype().kind = kPointEdge;
        ASSERT_EQ(type == 0 ? BuildEdgePipeBall(&env.set, side) : BuildEdgePipeTorus(&env.set, side), 0);
        ExpectNoNaN(env.set);
        // The tool still cannot pass through the edge.
        EXPECT_NEAR(Top(env.sec(0), 0.0), type == 0 ? std::sqrt(8.75) : 1.0, 0.01) << type;
    }
}

TEST(BoundaryContacts, PlateBoundariesCloseTheProfileAroundThePatch) {
    for (int16_t type : {int16_t(0), int16_t(1), int16_t(2)}) {
        const double corn = type == 0 ? 3 : (type == 1 ? 1 : 0);
        // Sections across the plate (y = 2), along its border (y = 0) and beside it (y = -2).
        Env env(type, 6, corn, {-2.0, 0.0, 2.0});
        const SurfaceTessellation g = FlatGrid(5, 5, 0, 0, 4, 4);
        ASSERT_EQ(SliceGridSurface(&env.set, Input(g)), 0);
        ASSERT_EQ(SliceGridBoundaries(&env.set, Input(g)), 0);
        ExpectNoNaN(env.set);
        for (int k = 0; k < 3; ++k) {
            const double d = k == 0 ? 2.0 : 0.0;  // distance of the section to the plate
            const Extent e = ContactExtent(env.sec(k));
            // The tool touches the plate from x = -sqrt(R^2 - d^2) (roughly) to 4 + that.
            const double reach = std::sqrt(9 - d * d);
            EXPECT_NEAR(e.lo, -reach, 0.05) << type << " section " << k;
            EXPECT_NEAR(e.hi, 4 + reach, 0.05) << type << " section " << k;
            // Above the plate's middle the tool sits on it (or beside it, lowered by the arc).
            const double z = type == 2 || d < 3 - corn ? corn : corn - (corn - std::sqrt(std::max(0.0, corn * corn - (d - (3 - corn)) * (d - (3 - corn)))));
            EXPECT_NEAR(Top(env.sec(k), 2.0), z, 0.02) << type << " section " << k;
        }
        bool edge = false, vertex = false;
        for (const ProfilePoint& p : Points(env.sec(0))) {
            edge = edge || (p.source == 2 && p.kind == kPointEdge);
            vertex = vertex || (p.source == 2 && p.kind == kPointVertex);
        }
        EXPECT_TRUE(edge) << type;
        EXPECT_TRUE(vertex) << type;
    }
}

TEST(BoundaryContacts, TrimBoundariesGivePipesAndVertexContactsPerLoop) {
    Env env(0, 6, 3, {1.0});
    SurfaceTessellation g = FlatGrid(3, 3, 0, 0, 4, 4);
    g.loopCount = 2;
    g.loops.resize(2);
    g.loops[0].edgeCount = 1;
    g.loops[0].edges.push_back(Edge3D({{0, 1, 0}, {4, 1, 0}}));
    g.loops[1].edgeCount = 1;
    g.loops[1].edges.push_back(Edge3D({{10, 1, 0}, {14, 1, 0}}));
    ASSERT_EQ(SliceTrimBoundaries(&env.set, Input(g)), 0);
    int sub[2] = {0, 0};
    for (const ProfilePoint& p : Points(env.sec(0)))
        if (p.source == 2 && p.kind <= kPointVertex && p.subIndex >= 0 && p.subIndex < 2) ++sub[p.subIndex];
    EXPECT_GT(sub[0], 0);
    EXPECT_GT(sub[1], 0);
    EXPECT_NEAR(Top(env.sec(0), 2.0), 3.0, 0.01);
    EXPECT_NEAR(Top(env.sec(0), 12.0), 3.0, 0.01);
}

// ---------------------------------------------------------------------------------------
// Whole slicing passes over kernel-tessellated surfaces: every contact touches the model and
// no model point lies inside the tool.

using testing::ToolCase;
struct SurfaceCase {
    const char* name;
    GeometryRecord (*make)();
    bool (*keep)(double u, double v);  // null: untrimmed
};

// Its normals point down (u runs from +X over the top to -X): the tool comes from the back.
GeometryRecord Cylinder() { return testing::HalfCylinder(6, 12); }
GeometryRecord Paraboloid() { return testing::ParaboloidPatch(6, 12); }
bool InDisc(double u, double v) { return (u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5) <= 0.3 * 0.3; }
GeometryRecord TrimmedParaboloid() {
    GeometryRecord r = testing::ParaboloidPatch(6, 12);
    std::vector<double> circle;
    for (int k = 0; k < 48; ++k) {
        const double a = 2 * kPi * k / 48;
        circle.push_back(0.5 + 0.3 * std::cos(a));
        circle.push_back(0.5 + 0.3 * std::sin(a));
    }
    testing::SetTrimLoops(r, {circle});
    return r;
}

class SurfaceProperty : public ::testing::TestWithParam<std::tuple<ToolCase, SurfaceCase, int>> {};

TEST_P(SurfaceProperty, ProfilesTouchTheSurfaceAndNeverGouge) {
    const ToolCase tool = std::get<0>(GetParam());
    const SurfaceCase model = std::get<1>(GetParam());
    const int direction = std::get<2>(GetParam());
    const GeometryRecord record = model.make();
    KernelJob* job = testing::MakeSurfaceJob(record);
    ASSERT_EQ(testing::SliceWith(job, tool, direction), 0);
    KernelWork* w = CurrentWork();
    SectionSet* set = CurrentDirectionSet(2);
    ASSERT_GT(set->count, 10);

    testing::SurfaceSamples samples(record, 160, model.keep);
    if (model.keep) {
        // The trimming boundary itself belongs to the model: sample it densely.
        std::vector<double> uv;
        for (int k = 0; k < 4000; ++k) {
            const double a = 2 * kPi * k / 4000;
            uv.push_back(0.5 + 0.3 * std::cos(a));
            uv.push_back(0.5 + 0.3 * std::sin(a));
        }
        samples.AddParameters(record, uv);
    }
    const double R = tool.diam / 2, r = tool.corn;
    // The grid lies within the chordal tolerance of the surface and the tool's arcs within a
    // third of it; a section cutting a facet at a glancing angle adds a little more.
    const double tol = 0.02;
    const double c = w->rot[0], s = w->rot[1];
    int contacts = 0;
    for (int32_t k = 0; k < set->count; ++k) {
        const SectionProfile& sec = set->sections[k];
        ASSERT_EQ(sec.state, kSectionComputed);
        if (k % 3) continue;
        int32_t prev = -1;
        for (int32_t i = 0; i >= 0; prev = i, i = sec.points[i].next) {
            const ProfilePoint& p = sec.points[i];
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.z) && std::isfinite(p.slope));
            if (p.z > 1e9 || std::fabs(p.x) > 1e9) continue;
            const double at[3] = {c * p.x - s * sec.position, s * p.x + c * sec.position, p.z};
            const double pen = samples.Penetration(at, R, r);
            EXPECT_LE(pen, tol) << "gouge at section " << k << " x " << p.x << " z " << p.z << " kind " << p.kind;
            if (p.source == 2 && p.kind <= kPointVertex && p.next >= 0 && sec.points[p.next].x - p.x > 1e-3) {
                ++contacts;
                EXPECT_GE(pen, -(tol + 0.05)) << "off the surface at section " << k << " x " << p.x << " z " << p.z
                                              << " kind " << p.kind;
            }
            if (prev >= 0) {
                const ProfilePoint& q = sec.points[prev];
                if (q.z < 1e9 && std::fabs(q.x) < 1e9 && p.x - q.x > 1e-3) {
                    const double mx = (p.x + q.x) / 2, mz = (p.z + q.z) / 2;
                    const double mid[3] = {c * mx - s * sec.position, s * mx + c * sec.position, mz};
                    EXPECT_LE(samples.Penetration(mid, R, r), tol) << "gouge between points, section " << k << " x " << mx;
                }
            }
        }
    }
    EXPECT_GT(contacts, 25);
    FreeKernelJob(job);
    BindKernelJob(nullptr);
}

const SurfaceCase kSurfaces[] = {
    {"cylinder", Cylinder, nullptr}, {"paraboloid", Paraboloid, nullptr}, {"trimmed", TrimmedParaboloid, InDisc}};

INSTANTIATE_TEST_SUITE_P(ToolsAndSurfaces, SurfaceProperty,
                         ::testing::Combine(::testing::ValuesIn(testing::kSlicingTools), ::testing::ValuesIn(kSurfaces),
                                            ::testing::Values(0, 3)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
                                    "_dir" + std::to_string(std::get<2>(info.param));
                         });

}  // namespace
}  // namespace kernel
