// Z-level finishing run through the kernel's dispatcher on test meshes: its heights, the
// steep-wall selection, the passes of closed contours, the lead arcs and their collision
// test, the temporary file, failures, and the no-gouge property over the test models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kernel/core/KernelError.h"
#include "tests/kernel/strategies/ZLevelTestUtil.h"

namespace kernel::testing {
namespace {

KernelJob* FinishJob(const std::vector<double>& facets, double diam = 4) {
    KernelJob* job = MakeBallJob(facets, diam);
    job->params.CutPlane = 2;
    job->params.StepOver = 1;
    job->params.RecutAngle = 20;
    return job;
}

// Heights of the cutting points, in order of first appearance.
std::vector<double> CuttingHeights() {
    std::vector<double> out;
    for (const Move& m : RecordedMoves())
        if (m.feed == kFeedCut && std::find(out.begin(), out.end(), m.b[2]) == out.end()) out.push_back(m.b[2]);
    return out;
}

// The passes: the points emitted after each pass-start marker up to the next marker, without
// the emitter's descent from the approach plane.
std::vector<std::vector<OutputOp>> Passes() {
    std::vector<std::vector<OutputOp>> out;
    bool in = false;
    for (const OutputOp& o : RecordedOps()) {
        if (o.op == kOutputMarker) {
            in = o.arg == kMarkerPassStart;
            if (in) out.emplace_back();
        } else if (o.op == kOutputPoint && in) {
            out.back().push_back(o);
        }
    }
    if (!out.empty() && out.back().empty()) out.pop_back();  // the closing marker
    for (auto& pass : out)
        while (pass.size() > 1 && pass.front().p[2] != pass.back().p[2]) pass.erase(pass.begin());
    return out;
}

TEST(ZLevelFinish, HeightsStepDownFromTheTopOfTheBoxOrAreTheCutPlanesAscending) {
    KernelJob* job = FinishJob(HemisphereMesh(8, 8, 16));
    ASSERT_EQ(KernelDispatch(job), 0);
    const double zmin = job->work.box[2], zmax = job->work.box[5];
    EndJob(job);
    const std::vector<double> heights = CuttingHeights();
    ASSERT_GT(heights.size(), 5u);
    for (size_t k = 0; k < heights.size(); ++k) {
        const double steps = (heights[k] - zmin) / 1.0;
        EXPECT_NEAR(steps, std::round(steps), 1e-9) << heights[k];
        EXPECT_LE(heights[k], zmin + std::trunc(zmax - zmin) + 1e-9);
        if (k > 0) EXPECT_LT(heights[k], heights[k - 1]);
    }

    job = FinishJob(HemisphereMesh(8, 8, 16));
    const double cuts[3] = {7.5, 2.25, 5};
    const int32_t numbers[3] = {10, 11, 12};
    AddModelEntities(job->models[6], 3, numbers, 0);
    for (int k = 0; k < 3; ++k) {
        GeomEntity& e = job->models[6].entities[size_t(k)];
        e.geom.kind = kKindPoint;
        e.geom.point[2] = e.min[2] = e.max[2] = cuts[k];
    }
    ASSERT_EQ(KernelDispatch(job), 0);
    EndJob(job);
    EXPECT_EQ(CuttingHeights(), (std::vector<double>{2.25, 5, 7.5}));
}

TEST(ZLevelFinish, OnlyWallsAtLeastTheRecutAngleSteepAreMachined) {
    // Ball radius 2 on a sphere of radius 8: a wall sloping by a is touched with the ball's
    // centre at 10 cos a.
    const struct {
        double recut, highest;
    } cases[] = {{60, 10 * 0.5}, {30, 10 * 0.8660254}, {5, 10 * 0.9961947}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recut);
        KernelJob* job = FinishJob(HemisphereMesh(8, 16, 32));
        job->params.StepOver = 0.5;
        job->params.RecutAngle = c.recut;
        ASSERT_EQ(KernelDispatch(job), 0);
        EndJob(job);
        const std::vector<double> heights = CuttingHeights();
        ASSERT_FALSE(heights.empty());
        const double top = *std::max_element(heights.begin(), heights.end());
        EXPECT_LE(top, c.highest + 0.2);
        EXPECT_GE(top, c.highest - 0.7);
    }
}

TEST(ZLevelFinish, ASteepClosedContourIsOnePassEndingOnItsFirstPoint) {
    KernelJob* job = FinishJob(PocketMesh(9, 4, 6, 1), 2);
    ASSERT_EQ(KernelDispatch(job), 0);
    EndJob(job);
    const auto passes = Passes();
    ASSERT_GE(passes.size(), 4u);
    for (const auto& pass : passes) {
        ASSERT_GE(pass.size(), 5u);
        EXPECT_EQ(pass.front().p[0], pass.back().p[0]);
        EXPECT_EQ(pass.front().p[1], pass.back().p[1]);
        EXPECT_EQ(pass.front().p[2], pass.back().p[2]);
    }
}

// Lead-ins: the arc points between the plunge beside the pass and the pass start.
std::vector<int> LeadInArcPoints() {
    std::vector<int> out;
    const std::vector<OutputOp>& ops = RecordedOps();
    for (size_t i = 0; i + 1 < ops.size(); ++i) {
        if (!(ops[i].op == kOutputMarker && ops[i].arg == kMarkerLongLink)) continue;
        int points = -1;  // -1: a straight approach
        for (size_t j = i + 1; j < ops.size() && ops[j].op != kOutputMarker; ++j) {
            if (ops[j].op == kOutputFeedKind && ops[j].arg == kFeedCut) points = 0;
            else if (ops[j].op == kOutputPoint && points >= 0) ++points;
        }
        out.push_back(points);
    }
    return out;
}

TEST(ZLevelFinish, LeadArcsFollowTheChordToleranceAndGiveWayToNearContours) {
    KernelJob* job = FinishJob(HemisphereMesh(8, 8, 16));
    job->params.LeadInMode = job->params.LeadOutMode = 1;
    job->params.LeadInRad = job->params.LeadOutRad = 2;
    ASSERT_EQ(KernelDispatch(job), 0);
    EndJob(job);
    std::vector<int> arcs = LeadInArcPoints();
    ASSERT_FALSE(arcs.empty());
    for (int n : arcs) EXPECT_EQ(n, 15);

    // In the pocket (tool centres within 3 of its middle) a circle of radius 5 cannot turn
    // in: the inner contours are entered straight, the outer ones still by an arc.
    job = FinishJob(PocketMesh(9, 4, 6, 1), 2);
    job->params.LeadInMode = 1;
    job->params.LeadInRad = 5;
    ASSERT_EQ(KernelDispatch(job), 0);
    EndJob(job);
    arcs = LeadInArcPoints();
    EXPECT_GT(std::count(arcs.begin(), arcs.end(), -1), 0);
    EXPECT_GT(std::count_if(arcs.begin(), arcs.end(), [](int n) { return n > 0; }), 0);
}

TEST(ZLevelFinish, TheCornerFileGoesAndNothingIsPrinted) {
    ScratchFolder folder("zlevel_finish_job");
    KernelJob* job = FinishJob(PocketMesh(9, 4, 6, 1), 2);
    std::snprintf(job->folder, sizeof job->folder, "%s", folder.path.string().c_str());
    ::testing::internal::CaptureStdout();
    const int rc = KernelDispatch(job);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EndJob(job);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(std::filesystem::exists(folder.path / "coin.tmp"));
    EXPECT_FALSE(std::filesystem::exists("coin.tmp"));
}

TEST(ZLevelFinish, AFailingOutputStopsTheJobWithItsCode) {
    KernelJob* job = FinishJob(HemisphereMesh(8, 8, 16));
    FailAtOp() = 40;
    const int rc = KernelDispatch(job);
    const int recorded = job->error.code;
    EndJob(job);
    EXPECT_EQ(rc, -4);
    EXPECT_EQ(recorded, -4);
    EXPECT_EQ(RecordedOps().size(), 40u);  // nothing got through after the failure
}

// ---------------------------------------------------------------------------------------

struct FinishSetting {
    const char* name;
    int lace;
    bool optim;
    int lead;
    int retract;
};
const FinishSetting kFinishSettings[] = {
    {"traced, in order, straight", 0, false, 0, 0},
    {"part on the left, stacked, arcs", 1, true, 1, 0},
    {"part on the right, stacked, relative retract", 2, true, 0, 1},
};

class ZLevelFinishProperties : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(ZLevelFinishProperties, TheToolNeverSinksIntoThePart) {
    const MeshModel& model = ZLevelModels()[size_t(std::get<0>(GetParam()))];
    const FinishSetting& s = kFinishSettings[std::get<1>(GetParam())];
    SCOPED_TRACE(std::string(model.name) + " / " + s.name);
    const double diam = 3, chordTol = 0.01;
    KernelJob* job = FinishJob(model.facets, diam);
    job->params.StepOver = 0.7;
    job->params.LaceMode = int16_t(s.lace);
    job->params.OptimPath = s.optim;
    job->params.LeadInMode = job->params.LeadOutMode = s.lead;
    job->params.LeadInRad = job->params.LeadOutRad = 1;
    job->params.RetractMode = int16_t(s.retract);
    job->params.RetractZInc = 1;
    job->params.RecutAngle = 10;
    ASSERT_EQ(KernelDispatch(job), 0);
    EndJob(job);
    const std::vector<Move> moves = RecordedMoves();
    ASSERT_GT(moves.size(), 20u);
    // The contour runs in chords between crossings about one section pitch apart; where a
    // contour turns tightly (near the terrain's hill tops) a chord cuts in by up to three
    // times the chord tolerance.
    EXPECT_LE(WorstCuttingPenetration(model.facets, moves, diam / 2), 3 * chordTol);
}

INSTANTIATE_TEST_SUITE_P(ModelsAndSettings, ZLevelFinishProperties,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Range(0, 3)));

}  // namespace
}  // namespace kernel::testing
