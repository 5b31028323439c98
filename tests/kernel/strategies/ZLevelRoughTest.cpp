// Z-level roughing: its layers, plunge points, contour modes and ramps, run through the
// kernel's dispatcher; and over the test meshes, the property that every layer is cleared
// up to the part without cutting into it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "kernel/strategies/ZLevelRough.h"
#include "tests/kernel/strategies/ZLevelTestUtil.h"

namespace kernel::testing {
namespace {

KernelJob* RoughJob(const std::vector<double>& facets, int mode, double diam = 2) {
    KernelJob* job = MakeBallJob(facets, diam);
    job->params.CutPlane = 0;
    job->params.RoughMode = int16_t(mode);
    job->params.StepOver = 1;
    job->params.NbPasses = 3;
    return job;
}

std::vector<double> CuttingHeights() {
    std::set<double> out;
    for (const Move& m : RecordedMoves())
        if (m.feed == kFeedCut && m.a[2] == m.b[2]) out.insert(m.b[2]);
    return {out.begin(), out.end()};
}

struct Messages {
    static std::vector<std::pair<int, int>>& Log() {
        static std::vector<std::pair<int, int>> log;
        return log;
    }
    static int Record(int32_t code, int32_t value) {
        Log().push_back({code, value});
        return 0;
    }
};

TEST(ZLevelRough, LayersGoUpFromTheBottomByPassesByDepthAndThroughCutPlanes) {
    const struct {
        const char* name;
        int32_t passes;
        double maxDepth, zmax;
        std::vector<double> cuts, want;
    } cases[] = {
        {"four passes over 20", 4, 0, 20, {}, {0, 5, 10, 15}},
        {"depth 3 over 9.2: the top layer is 3.2 thick", 0, 3, 9.2, {}, {0, 3, 6}},
        {"a cut plane 1.5 steps up: half way, then the plane", 0, 2, 10, {5}, {0, 2, 3.5, 5, 7, 9}},
        {"a cut plane below the box is not a layer", 0, 2, 6.5, {-1}, {0, 2, 4, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KernelJob* job = CreateKernelJob();
        BindKernelJob(job);
        job->params.NbPasses = c.passes;
        job->params.MaxDepth = c.maxDepth;
        double step = 0;
        const std::vector<double> got = RoughLayerHeights(0, c.zmax, c.cuts, &step);
        EndJob(job);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], c.want[k], 1e-9) << k;
    }
}

TEST(ZLevelRough, TheLayersOfAJobAreItsCuttingHeights) {
    KernelJob* job = RoughJob(PocketMesh(9, 4, 6, 1), 3);
    job->params.NbPasses = 4;
    ASSERT_EQ(KernelDispatch(job), 0);
    const double zmin = job->work.box[2], step = (job->work.box[5] - zmin) / 4;
    EndJob(job);
    const std::vector<double> heights = CuttingHeights();
    ASSERT_EQ(heights.size(), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(heights[size_t(k)], zmin + k * step, 1e-9);
}

// A plunge point in the middle of the pocket starts the loops there; one on the plate, where
// the part lies on its side of every crossing, is never used and is reported.
TEST(ZLevelRough, PlungePointsStartLoopsOrAreReportedUnused) {
    for (int mode : {3, 6}) {
        SCOPED_TRACE(mode);
        KernelJob* job = RoughJob(PocketMesh(9, 4, 6, 1), mode);
        Messages::Log().clear();
        job->callbacks.message = Messages::Record;
        const int32_t numbers[2] = {41, 42};
        const double where[2][3] = {{0.1, 0.1, 9}, {0, 7, 9}};
        AddModelEntities(job->models[5], 2, numbers, 0);
        for (int k = 0; k < 2; ++k) {
            GeomEntity& e = job->models[5].entities[size_t(k)];
            e.number = numbers[k];
            e.geom.kind = kKindPoint;
            for (int c = 0; c < 3; ++c) e.geom.point[c] = e.min[c] = e.max[c] = where[k][c];
        }
        ASSERT_EQ(KernelDispatch(job), 0);
        const double zmin = job->work.box[2];
        EndJob(job);
        std::vector<OutputOp> plunges;
        for (const OutputOp& o : RecordedOps())
            if (o.op == kOutputPlungePoint) plunges.push_back(o);
        if (mode == 6) {
            EXPECT_TRUE(plunges.empty());
            EXPECT_TRUE(Messages::Log().empty());
            continue;
        }
        const auto given = std::find_if(plunges.begin(), plunges.end(), [](const OutputOp& o) { return o.arg == 0; });
        ASSERT_NE(given, plunges.end());
        EXPECT_NEAR(given->p[0], 0.1, 1e-9);
        EXPECT_NEAR(given->p[1], 0.1, 1e-9);
        // The lowest layer it started a loop at: the first one above the pocket's floor,
        // where the ball's centre stands at 2 (the layer at zmin lies below the floor).
        EXPECT_NEAR(given->p[2], 2, 1e-9);
        EXPECT_LT(zmin, 2);
        EXPECT_EQ(std::count_if(plunges.begin(), plunges.end(), [](const OutputOp& o) { return o.arg == 0; }), 1);
        EXPECT_EQ(Messages::Log(), (std::vector<std::pair<int, int>>{{-200, 42}}));
        // Some loop begins with the plunge point itself.
        bool begins = false;
        const std::vector<Move> moves = RecordedMoves();
        for (const Move& m : moves)
            if (m.feed == kFeedPlunge && std::fabs(m.b[0] - 0.1) < 1e-9 && std::fabs(m.b[1] - 0.1) < 1e-9) begins = true;
        EXPECT_TRUE(begins);
    }
}

// Mode 6 enters each layer contour by a ramp from one step above it; a recut angle of 90
// degrees makes no turns: straight down to the layer.
TEST(ZLevelRough, RampsDescendAlongTheContourUnlessTheAngleIsVertical) {
    for (double angle : {90.0, 30.0}) {
        SCOPED_TRACE(angle);
        KernelJob* job = RoughJob(HemisphereMesh(8, 8, 16), 6);
        job->params.RecutAngle = angle;
        ASSERT_EQ(KernelDispatch(job), 0);
        const double step = (job->work.box[5] - job->work.box[2]) / 3;
        const double approach = job->params.ApproachPlaneZabs;
        EndJob(job);
        const std::vector<Move> moves = RecordedMoves();
        int ramps = 0;
        const std::vector<double> layers = CuttingHeights();
        for (size_t i = 0; i + 1 < moves.size(); ++i) {
            // A ramp entry: from the approach plane down at cutting feed (loops plunge instead).
            if (!(moves[i].feed == kFeedCut && moves[i].a[2] == approach)) continue;
            const double top = moves[i].b[2], next = moves[i + 1].b[2];
            if (angle == 90) {
                // Straight down onto the layer, then along it.
                EXPECT_TRUE(std::find(layers.begin(), layers.end(), top) != layers.end()) << top;
                EXPECT_EQ(next, top);
            } else {
                // From one step above a layer, descending along the contour.
                EXPECT_TRUE(std::any_of(layers.begin(), layers.end(),
                                        [&](double z) { return std::fabs(z + step - top) < 1e-6; }))
                    << top;
                EXPECT_LT(next, top);
            }
            ++ramps;
        }
        EXPECT_GT(ramps, 0);
    }
}

// ---------------------------------------------------------------------------------------

class ZLevelRoughProperties : public ::testing::TestWithParam<std::tuple<int, int>> {};

// At every layer, every place where the tool could stand without touching the part is
// cleared: no such place lies farther than the step over from the cutting moves of that
// layer, and no cutting move sinks into the part.
TEST_P(ZLevelRoughProperties, EveryLayerIsClearedUpToThePartWithoutCuttingIt) {
    const MeshModel& model = ZLevelModels()[size_t(std::get<0>(GetParam()))];
    const int mode = std::get<1>(GetParam());
    SCOPED_TRACE(std::string(model.name) + " mode " + std::to_string(mode));
    const double diam = 2, r = diam / 2, stepOver = 1.2;
    KernelJob* job = RoughJob(model.facets, mode, diam);
    job->params.StepOver = stepOver;
    job->params.NbPasses = 4;
    ASSERT_EQ(KernelDispatch(job), 0);
    const double box[6] = {job->work.box[0], job->work.box[1], job->work.box[2],
                           job->work.box[3], job->work.box[4], job->work.box[5]};
    EndJob(job);
    const std::vector<Move> moves = RecordedMoves();
    Move bad{};
    // Moves between crossings of neighbouring sections are chords of the layer's contour; round
    // a corner of the faceted part the contour turns tightly and a chord cuts in by up to
    // three times the chord tolerance.
    EXPECT_LE(WorstCuttingPenetration(model.facets, moves, r, &bad), 3 * 0.01)
        << "from " << bad.a[0] << " " << bad.a[1] << " " << bad.a[2] << " to " << bad.b[0] << " " << bad.b[1] << " "
        << bad.b[2] << " feed " << bad.feed;
    for (double z : CuttingHeights()) {
        std::vector<const Move*> layer;
        for (const Move& m : moves)
            if (m.feed != kFeedRapid && m.a[2] == z && m.b[2] == z) layer.push_back(&m);
        double worst = 0, at[2] = {0, 0};
        const double margin = 1.5;  // the border of the machining box is not part of the pocket
        for (double x = box[0] + margin; x <= box[3] - margin; x += 0.37)
            for (double y = box[1] + margin; y <= box[4] - margin; y += 0.41) {
                const double q[3] = {x, y, z};
                if (BallPenetration(model.facets, q, r) > -0.05) continue;  // not free, or grazing
                double best = 1e300;
                for (const Move* m : layer) {
                    const double dx = m->b[0] - m->a[0], dy = m->b[1] - m->a[1];
                    const double l2 = dx * dx + dy * dy;
                    double t = l2 > 0 ? ((x - m->a[0]) * dx + (y - m->a[1]) * dy) / l2 : 0;
                    t = std::clamp(t, 0.0, 1.0);
                    best = std::min(best, std::hypot(x - m->a[0] - t * dx, y - m->a[1] - t * dy));
                }
                if (best > worst) worst = best, at[0] = x, at[1] = y;
            }
        EXPECT_LE(worst, stepOver) << "uncleared at " << at[0] << " " << at[1] << " layer " << z;
    }
}

INSTANTIATE_TEST_SUITE_P(ModelsAndModes, ZLevelRoughProperties,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Values(3, 5, 6)));

}  // namespace
}  // namespace kernel::testing
