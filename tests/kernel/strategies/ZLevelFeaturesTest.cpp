// Z-level finishing of features narrower than the section pitch: a neck of free space between
// two bosses and the tip of a slit of free space. The contours of the level must keep the two
// loops apart, reach the tip, and never let the tool sink into the part.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "tests/kernel/strategies/ZLevelTestUtil.h"

namespace kernel::testing {
namespace {

constexpr double kDiam = 6, kRadius = kDiam / 2, kChordTol = 0.01;

// The mesh moved by (dx, dy) after a turn by `angle` radians about the Z axis.
std::vector<double> Placed(std::vector<double> facets, double angle, double dx, double dy) {
    const double c = std::cos(angle), s = std::sin(angle);
    for (size_t f = 0; f < facets.size(); f += 12)
        for (int k = 0; k < 4; ++k) {
            double* v = &facets[f + 3 * size_t(k)];
            const double x = v[0], y = v[1];
            v[0] = c * x - s * y + (k < 3 ? dx : 0);
            v[1] = s * x + c * y + (k < 3 ? dy : 0);
        }
    return facets;
}

std::string TestName(std::string n) {
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

// A block [-a, a]^2 from the floor at 0 to its top at h, with vertical walls.
std::vector<double> BlockMesh(double a, double h) {
    std::vector<double> out;
    const double top[4][3] = {{-a, -a, h}, {a, -a, h}, {a, a, h}, {-a, a, h}};
    AddQuad(out, top[0], top[1], top[2], top[3]);
    for (int k = 0; k < 4; ++k) {
        const double* s = top[k];
        const double* e = top[(k + 1) % 4];
        const double p0[3] = {s[0], s[1], 0}, p1[3] = {e[0], e[1], 0};
        AddQuad(out, p0, p1, e, s);
    }
    return out;
}

bool Touches(const std::vector<double>& facets, double x, double y, double z) {
    const double p[3] = {x, y, z};
    return BallPenetration(facets, p, kRadius) > 1e-9;
}

// Distance t from (x, y) along (ux, uy), between `from` and `to`, where the tool at height z
// starts or stops touching the part (the two ends must differ).
double Boundary(const std::vector<double>& facets, double x, double y, double ux, double uy, double z, double from,
                double to) {
    const bool first = Touches(facets, x + from * ux, y + from * uy, z);
    EXPECT_NE(first, Touches(facets, x + to * ux, y + to * uy, z));
    for (int k = 0; k < 60; ++k) {
        const double t = (from + to) / 2;
        (Touches(facets, x + t * ux, y + t * uy, z) == first ? from : to) = t;
    }
    return from;
}

// A finishing job over the mesh that machines only the height z (a cut plane), every wall
// counted steep, each contour emitted on its own.
KernelJob* LevelJob(const std::vector<double>& facets, double z) {
    KernelJob* job = MakeBallJob(facets, kDiam);
    MachParams& p = job->params;
    p.CutPlane = 2;
    p.StepOver = 1;
    p.RecutAngle = 0.5;
    p.CHTol = kChordTol;
    const int32_t number = 1;
    AddModelEntities(job->models[6], 1, &number, 0);
    GeomEntity& e = job->models[6].entities[0];
    e.geom.kind = kKindPoint;
    e.geom.point[2] = e.min[2] = e.max[2] = z;
    return job;
}

// The passes at height z: the cutting points after each pass-start marker, up to the next marker.
std::vector<std::vector<std::array<double, 3>>> LevelPasses(double z) {
    std::vector<std::vector<std::array<double, 3>>> out;
    bool in = false;
    for (const OutputOp& o : RecordedOps()) {
        if (o.op == kOutputMarker) {
            in = o.arg == kMarkerPassStart;
            if (in) out.emplace_back();
        } else if (o.op == kOutputPoint && in && std::fabs(o.p[2] - z) < 1e-9) {
            out.back().push_back({o.p[0], o.p[1], o.p[2]});
        }
    }
    std::erase_if(out, [](const auto& pass) { return pass.size() < 3; });
    return out;
}

// No gouge: no output point sinks into the part, and no cutting move by more than the chord
// tolerance allows between two points on the tool's envelope.
void ExpectNoGouge(const std::vector<double>& facets) {
    for (const OutputOp& o : RecordedOps())
        if (o.op == kOutputPoint) EXPECT_LE(BallPenetration(facets, o.p, kRadius), kChordTol) << o.p[0] << " " << o.p[1] << " " << o.p[2];
    EXPECT_LE(WorstCuttingPenetration(facets, RecordedMoves(), kRadius), 2 * kChordTol);
}

// Two bosses (hemispheres of radius 4, or blocks 4 wide turned like the line through their
// centres) whose tool contours at height 2 come within a gap of each other: a neck of free
// space narrower than the section pitch (0.49 here).
struct Bosses {
    const char* name;
    bool blocks;
    double angle;  // direction of the line through the centres
    double gap;
};
const Bosses kBosses[] = {
    {"round, on the diagonal", false, 0.7853981633974483, 0.25},
    {"round, at a shallow angle", false, 0.3, 0.25},
    {"round, along a section", false, 0, 0.25},
    {"flat walls, on the diagonal", true, 0.7853981633974483, 0.25},
    {"round, a hair apart", false, 0, 0.08},
    {"flat walls, a hair apart", true, 0, 0.08},
};

class ZLevelNeck : public ::testing::TestWithParam<Bosses> {};

TEST_P(ZLevelNeck, TheTwoLoopsStayApart) {
    const Bosses& b = GetParam();
    const double z = 2, ux = std::cos(b.angle), uy = std::sin(b.angle), ox = 0.137, oy = 0.071;
    const std::vector<double> one = b.blocks ? Placed(BlockMesh(2, 5), b.angle, 0, 0) : HemisphereMesh(4, 24, 64);
    // Half the distance between the centres: the reach of one contour towards the other plus
    // half the gap.
    const double half = Boundary(one, 0, 0, ux, uy, z, 0, 20) + b.gap / 2;
    std::vector<double> mesh = Placed(one, 0, -half * ux + ox, -half * uy + oy);
    const std::vector<double> other = Placed(one, 0, half * ux + ox, half * uy + oy);
    mesh.insert(mesh.end(), other.begin(), other.end());
    ASSERT_FALSE(Touches(mesh, ox, oy, z));  // the tool fits between them

    KernelJob* job = LevelJob(mesh, z);
    ASSERT_EQ(KernelDispatch(job), 0);
    EndJob(job);
    const auto passes = LevelPasses(z);
    ASSERT_EQ(passes.size(), 2u);
    for (const auto& pass : passes) {
        // Each loop is closed, and stays on its own side of the neck.
        EXPECT_LT(std::hypot(pass.back()[0] - pass.front()[0], pass.back()[1] - pass.front()[1]), 1e-6);
        const double side = (pass.front()[0] - ox) * ux + (pass.front()[1] - oy) * uy;
        for (const auto& p : pass) EXPECT_GT(((p[0] - ox) * ux + (p[1] - oy) * uy) * side, 0) << p[0] << " " << p[1];
    }
    ExpectNoGouge(mesh);
}

INSTANTIATE_TEST_SUITE_P(Features, ZLevelNeck, ::testing::ValuesIn(kBosses),
                         [](const auto& info) { return TestName(info.param.name); });

// A V-groove whose floor rises along its length (slope 0.5, walls 1.5): at a level, the tool
// goes down into it along a slit of free space that narrows to a tip part-way along. Stopping
// short of the tip leaves material in the groove's end.
struct Sliver {
    const char* name;
    double angle;  // direction in which the groove rises
};
const Sliver kSlivers[] = {{"along a section", 0}, {"on a slant", 0.5}, {"across the diagonal", 2.2}};

class ZLevelSliver : public ::testing::TestWithParam<Sliver> {};

TEST_P(ZLevelSliver, TheContourReachesTheSliversTip) {
    const Sliver& s = GetParam();
    const double ux = std::cos(s.angle), uy = std::sin(s.angle), ox = 0.113, oy = -0.057;
    const std::vector<double> mesh = Placed(
        HeightFieldMesh(-4, 4, -3, 3, 16, 12, [](double x, double y) { return 2 + 0.5 * x + 1.5 * std::fabs(y); }), s.angle,
        ox, oy);
    const double z = 7.8;
    // Where the tool at that height along the groove's middle meets its walls: the tip.
    const double tip = Boundary(mesh, ox, oy, ux, uy, z, -2, 3);
    // The slit is narrower than 0.3 over its last 0.4.
    EXPECT_LT(2 * Boundary(mesh, ox + (tip - 0.4) * ux, oy + (tip - 0.4) * uy, -uy, ux, z, 0, 2), 0.3);

    KernelJob* job = LevelJob(mesh, z);
    ASSERT_EQ(KernelDispatch(job), 0);
    EndJob(job);
    // The deepest point of the contour into the slit (near its middle line, short of the
    // groove's far end).
    double furthest = -1e300;
    for (const auto& pass : LevelPasses(z))
        for (const auto& p : pass) {
            const double t = (p[0] - ox) * ux + (p[1] - oy) * uy, l = -(p[0] - ox) * uy + (p[1] - oy) * ux;
            if (std::fabs(l) < 0.5 && t < tip + 1.5) furthest = std::max(furthest, t);
        }
    EXPECT_NEAR(furthest, tip, kChordTol);
    ExpectNoGouge(mesh);
}

INSTANTIATE_TEST_SUITE_P(Features, ZLevelSliver, ::testing::ValuesIn(kSlivers),
                         [](const auto& info) { return TestName(info.param.name); });

// Round a convex feature the contour curves towards the part, so that a straight move between
// two of its points cuts into it: the contour's points must lie close enough for that to stay
// within the chord tolerance. The section pitch alone keeps it there only where crossings lie
// one pitch apart on a contour no tighter than the tool; round the vertical edges of a block
// (circles of the tool's radius) or the tip of a spike (smaller circles), where the contour
// runs askew to both section directions, crossings lie up to a pitch and a half apart.
struct Convex {
    const char* name;
    bool spike;    // a steep pyramid (else a block with vertical walls)
    double angle;  // its turn about the Z axis
    double z;      // the level
};
const Convex kConvex[] = {
    {"block, square to the sections", false, 0, 2},
    {"block, turned a little", false, 0.3, 2},
    {"block, on the diagonal", false, 0.7853981633974483, 2},
    {"spike, square to the sections", true, 0, 4},
    {"spike, turned", true, 0.5, 4.6},
};

// The deepest a cutting move at height z cuts into the part beyond the deeper of its two ends
// (which the points' own check covers).
double WorstChordDepth(const std::vector<double>& facets, double z) {
    double worst = 0;
    for (const Move& m : RecordedMoves()) {
        if (m.feed == 0 || std::fabs(m.a[2] - z) > 1e-9 || std::fabs(m.b[2] - z) > 1e-9) continue;
        const double ends = std::max({0.0, BallPenetration(facets, m.a, kRadius), BallPenetration(facets, m.b, kRadius)});
        for (int k = 1; k < 16; ++k) {
            const double t = k / 16.0, q[3] = {m.a[0] + (m.b[0] - m.a[0]) * t, m.a[1] + (m.b[1] - m.a[1]) * t, z};
            worst = std::max(worst, BallPenetration(facets, q, kRadius) - ends);
        }
    }
    return worst;
}

class ZLevelChord : public ::testing::TestWithParam<Convex> {};

TEST_P(ZLevelChord, MovesStayWithinTheChordTolerance) {
    const Convex& c = GetParam();
    const std::vector<double> shape =
        c.spike ? HeightFieldMesh(-0.5, 0.5, -0.5, 0.5, 2, 2,
                                  [](double x, double y) { return 5 - 10 * std::max(std::fabs(x), std::fabs(y)); })
                : BlockMesh(2, 5);
    const std::vector<double> mesh = Placed(shape, c.angle, 0.137, 0.071);
    KernelJob* job = LevelJob(mesh, c.z);
    ASSERT_EQ(KernelDispatch(job), 0);
    EndJob(job);
    const auto passes = LevelPasses(c.z);
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_LT(std::hypot(passes[0].back()[0] - passes[0].front()[0], passes[0].back()[1] - passes[0].front()[1]), 1e-6);
    ExpectNoGouge(mesh);
    EXPECT_LE(WorstChordDepth(mesh, c.z), kChordTol);
}

INSTANTIATE_TEST_SUITE_P(Features, ZLevelChord, ::testing::ValuesIn(kConvex),
                         [](const auto& info) { return TestName(info.param.name); });

// Saddles: a checkerboard of bumps and hollows (period 28 mm) turned about the Z axis. At
// a level near the height of the tool over a saddle, two bumps' loops nearly touch across it
// (or two hollows' loops do), so the level needs extra sections there; each loop must still
// close on itself, and the tool must stay out of the part.
struct Saddle {
    const char* name;
    double angle;  // turn of the checkerboard
    double dz;     // level above the tool's height over the saddle point
};
const Saddle kSaddles[] = {
    {"square, at the saddle", 0, 0},
    {"square, a hair above", 0, 0.004},
    {"square, a hair below", 0, -0.004},
    {"on a slant, just above", 0.3, 0.02},
    {"on a slant, just below", 0.3, -0.02},
    {"on the diagonal, at the saddle", 0.7853981633974483, 0},
    {"on the diagonal, well below", 0.7853981633974483, -0.3},
};

class ZLevelSaddle : public ::testing::TestWithParam<Saddle> {};

TEST_P(ZLevelSaddle, EveryLoopCloses) {
    const Saddle& s = GetParam();
    const double ox = 0.121, oy = -0.043;
    const std::vector<double> mesh = Placed(
        HeightFieldMesh(-21, 21, -21, 21, 48, 48,
                        [](double x, double y) {
                            return 3 + 2 * std::sin(x * 0.2243994752564138) * std::sin(y * 0.2243994752564138) +
                                   0.0002 * x + 0.00013 * y;
                        }),
        s.angle, ox, oy);
    // The tool's height over the saddle point (the origin moved by the offset).
    double lo = 0, hi = 10;
    for (int k = 0; k < 60; ++k) {
        const double mid = (lo + hi) / 2;
        (Touches(mesh, ox, oy, mid) ? lo : hi) = mid;
    }
    const double z = hi + s.dz;

    KernelJob* job = LevelJob(mesh, z);
    job->params.RecutAngle = 0;
    ASSERT_EQ(KernelDispatch(job), 0);
    EndJob(job);
    const auto passes = LevelPasses(z);
    ASSERT_FALSE(passes.empty());
    for (const auto& pass : passes)
        EXPECT_LT(std::hypot(pass.back()[0] - pass.front()[0], pass.back()[1] - pass.front()[1]), 1e-6)
            << "open loop from " << pass.front()[0] << " " << pass.front()[1] << " to " << pass.back()[0] << " "
            << pass.back()[1] << ", " << pass.size() << " points";
    // Over the whole mesh, its outer corners included (round their vertices the contour is a
    // circle smaller than the tool).
    ExpectNoGouge(mesh);
    EXPECT_LE(WorstChordDepth(mesh, z), kChordTol);
}

INSTANTIATE_TEST_SUITE_P(Features, ZLevelSaddle, ::testing::ValuesIn(kSaddles),
                         [](const auto& info) { return TestName(info.param.name); });

}  // namespace
}  // namespace kernel::testing
