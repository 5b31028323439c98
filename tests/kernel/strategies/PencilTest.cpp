// Pencil machining run through the kernel's dispatcher on grooves made of two mesh elements:
// the corner line found at the bottom, the cases without a pass, the side-by-side passes of
// the multi-pass variant, and the zigzag cross passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/kernel/strategies/ZLevelTestUtil.h"

namespace kernel::testing {
namespace {

// A job whose surface model holds one mesh element per facet list, with the given groups.
KernelJob* MeshesJob(const std::vector<std::vector<double>>& meshes, const std::vector<int>& groups) {
    std::vector<double> all;
    for (const auto& m : meshes) all.insert(all.end(), m.begin(), m.end());
    KernelJob* job = MakeBallJob(all, 2);
    GeomModel& model = job->models[2];
    FreeGeomModel(model);
    InitGeomModel(model);
    std::vector<int32_t> numbers(meshes.size());
    for (size_t k = 0; k < meshes.size(); ++k) numbers[k] = int32_t(k);
    AddModelEntities(model, int(meshes.size()), numbers.data(), 0);
    for (size_t k = 0; k < meshes.size(); ++k) {
        GeomEntity& e = model.entities[k];
        e.group = groups[k];
        e.geom.kind = kKindMesh3;
        e.geom.surface.mesh3.facetCount = int32_t(meshes[k].size() / 12);
        e.geom.surface.mesh3.facets = meshes[k];
        for (int c = 0; c < 3; ++c) e.min[c] = 1e300, e.max[c] = -1e300;
        for (size_t f = 0; f < meshes[k].size(); f += 12)
            for (int v = 0; v < 3; ++v)
                for (int c = 0; c < 3; ++c) {
                    e.min[c] = std::fmin(e.min[c], meshes[k][f + size_t(3 * v + c)]);
                    e.max[c] = std::fmax(e.max[c], meshes[k][f + size_t(3 * v + c)]);
                }
        for (int c = 0; c < 3; ++c) {
            model.min[c] = k == 0 ? e.min[c] : std::fmin(model.min[c], e.min[c]);
            model.max[c] = k == 0 ? e.max[c] : std::fmax(model.max[c], e.max[c]);
        }
    }
    MachParams& p = job->params;
    p.RecutMode = 2;
    p.CutPlane = 0;
    p.StepOver = 1;
    p.RecutAngle = 20;
    p.PrevDiam = 3;
    return job;
}

// Two flanks z = s k |x| meeting at x = 0 along Y (s = 1 a groove, -1 a ridge), one element each.
std::vector<std::vector<double>> Flanks(double k, double s, double halfLength) {
    auto f = [k, s](double x, double) { return s * k * std::fabs(x); };
    return {HeightFieldMesh(-5, 0, -halfLength, halfLength, 10, 16, f),
            HeightFieldMesh(0, 5, -halfLength, halfLength, 10, 16, f)};
}

std::vector<Move> CuttingMoves() {
    std::vector<Move> out;
    for (const Move& m : RecordedMoves())
        if (m.feed == kFeedCut) out.push_back(m);
    return out;
}

// Without path optimisation a pass runs from its last point to its first; with it, the
// first pass runs forwards: the two runs start at opposite ends.
TEST(Pencil, RunsAlongTheBottomOfAGroove) {
    double starts[2] = {0, 0};
    for (bool optim : {false, true}) {
        SCOPED_TRACE(optim);
        KernelJob* job = MeshesJob(Flanks(1, 1, 4), {0, 1});
        job->params.OptimPath = optim;
        ASSERT_EQ(KernelDispatch(job), 0);
        EndJob(job);
        const std::vector<Move> moves = CuttingMoves();
        ASSERT_GT(moves.size(), 0u);
        double ylo = 1e300, yhi = -1e300;
        for (const Move& m : moves) {
            EXPECT_NEAR(m.b[0], 0, 0.02);
            EXPECT_NEAR(m.b[2], std::sqrt(2.0), 0.02);  // the ball of radius 1 resting on both flanks
            ylo = std::min({ylo, m.a[1], m.b[1]}), yhi = std::max({yhi, m.a[1], m.b[1]});
        }
        EXPECT_GT(yhi - ylo, 7);
        starts[optim ? 1 : 0] = moves.front().a[1];
    }
    EXPECT_NEAR(starts[0], -starts[1], 0.3);
    EXPECT_GT(std::fabs(starts[0]), 3);
}

TEST(Pencil, NoPassWithoutASharpEnoughLongEnoughCornerBetweenTwoElements) {
    const struct {
        const char* name;
        std::vector<std::vector<double>> meshes;
        std::vector<int> groups;
        double recut;
    } cases[] = {
        {"one element", {HeightFieldMesh(-5, 5, -4, 4, 20, 16, [](double x, double) { return std::fabs(x); })}, {0}, 20},
        {"a ridge", Flanks(1, -1, 4), {0, 1}, 20},
        {"a right angle is not sharper than 100 degrees", Flanks(1, 1, 4), {0, 1}, 100},
        {"shorter than the retract ratio", Flanks(1, 1, 0.2), {0, 1}, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KernelJob* job = MeshesJob(c.meshes, c.groups);
        job->params.RecutAngle = c.recut;
        ASSERT_EQ(KernelDispatch(job), 0);
        EndJob(job);
        EXPECT_EQ(std::count_if(RecordedOps().begin(), RecordedOps().end(),
                                [](const OutputOp& o) { return o.op == kOutputPoint; }),
                  0);
    }
}

// Passes side by side: group 0 (the left flank) and group 1 raised in turn by multiples of
// the step over push the corner line across.
TEST(Pencil, MultiPassLaysFivePassesSideBySideForTwoPlanes) {
    KernelJob* job = MeshesJob(Flanks(1, 1, 4), {0, 1});
    job->params.RecutMode = 3;
    job->params.NbPlanes = 2;
    job->params.StepOver = 0.3;
    ASSERT_EQ(KernelDispatch(job), 0);
    EndJob(job);
    std::vector<double> xs;  // x of each pass, in order
    int feed = -1;
    for (const Move& m : RecordedMoves()) {
        if (m.feed == kFeedCut && feed != kFeedCut) xs.push_back(m.b[0]);
        feed = m.feed;
    }
    ASSERT_EQ(xs.size(), 5u);
    // Stocks (g0, g1) on the flanks x + z = 0 and z - x = 0 put the ball's centre where
    // (x + z) / sqrt 2 = r + g0 and (z - x) / sqrt 2 = r + g1: x = (g0 - g1) / sqrt 2.
    const double s = 0.3 / std::sqrt(2.0);
    const double want[5] = {2 * s, s, 0, -s, -2 * s};
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(xs[size_t(k)], want[k], 0.01) << k;
}

// Cross passes: every step over along the corner line, one zigzag pass across it, at most
// PrevDiam of path on each side of the corner.
TEST(Pencil, CrossPassesZigzagAcrossTheCornerLine) {
    const struct {
        const char* name;
        double halfLength, retractRatio;
        int retractMode;
        size_t passes;  // 1, or 0: one every step along the line
    } cases[] = {
        {"linked at cutting feed", 4, 2.5, 0, 0},
        {"retracted above the higher end", 4, 0.1, 1, 0},
        {"a line shorter than the step: one pass", 0.4, 0.5, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KernelJob* job = MeshesJob(Flanks(0.5, 1, c.halfLength), {0, 1});
        job->params.CutPlane = 1;
        job->params.RetractRatio = c.retractRatio;
        job->params.RetractMode = int16_t(c.retractMode);
        job->params.RetractZInc = 0.7;
        ASSERT_EQ(KernelDispatch(job), 0);
        const double clearance = job->work.clearanceHeight;
        EndJob(job);
        // Cross passes: runs of cutting moves across X between links.
        std::vector<std::vector<Move>> passes;
        std::vector<Move> links;
        bool in = false;
        for (const Move& m : RecordedMoves()) {
            const bool across = m.feed == kFeedCut && std::fabs(m.b[1] - m.a[1]) < 1e-9 && m.a[0] != m.b[0];
            if (across) {
                if (!in) passes.emplace_back();
                passes.back().push_back(m);
            } else if (in && m.b[2] < clearance - 1e-9 && m.feed != kFeedPlunge) {
                links.push_back(m);
            }
            in = across;
        }
        if (c.passes == 1) {
            ASSERT_EQ(passes.size(), 1u);
        } else {
            // Equally spaced along the line (its length over a whole number of steps).
            ASSERT_GT(passes.size(), 6u);
            const double gap = std::fabs(passes[1][0].a[1] - passes[0][0].a[1]);
            EXPECT_GE(gap, 1 - 1e-9);
            EXPECT_LT(gap, 2);
            for (size_t k = 1; k < passes.size(); ++k)
                EXPECT_NEAR(std::fabs(passes[k][0].a[1] - passes[k - 1][0].a[1]), gap, 1e-6);
        }
        for (size_t k = 0; k < passes.size(); ++k) {
            double length = 0;
            for (const Move& m : passes[k]) length += std::hypot(m.b[0] - m.a[0], m.b[2] - m.a[2]);
            EXPECT_LE(length, 2 * 3 + 1e-6);  // PrevDiam on each side
            EXPECT_GT(length, 1);
            const double dir = passes[k].front().b[0] - passes[k].front().a[0];
            if (k > 0) EXPECT_LT(dir * (passes[k - 1].front().b[0] - passes[k - 1].front().a[0]), 0) << k;
        }
        for (const Move& m : links) {
            if (c.retractMode == 0) {
                EXPECT_EQ(m.feed, kFeedCut);  // a direct link
            } else {
                EXPECT_EQ(m.feed, kFeedRapid);
                EXPECT_NEAR(m.b[2], std::max(m.a[2], m.b[2]), 1e-9);
            }
        }
        if (c.retractMode != 0) {
            // Each retract rises RetractZInc above the higher of the two ends.
            int retracts = 0;
            for (size_t k = 1; k < passes.size(); ++k) {
                const Move& end = passes[k - 1].back();
                const Move& start = passes[k].front();
                const double top = std::max(end.b[2], start.a[2]) + 0.7;
                for (const Move& m : RecordedMoves())
                    if (m.feed == kFeedRapid && std::fabs(m.b[2] - top) < 1e-9 && m.b[0] == start.a[0] &&
                        m.b[1] == start.a[1])
                        ++retracts;
            }
            EXPECT_EQ(retracts, int(passes.size()) - 1);
        }
    }
}

}  // namespace
}  // namespace kernel::testing
