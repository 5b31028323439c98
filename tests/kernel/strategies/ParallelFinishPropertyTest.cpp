// Properties of whole plane-parallel finishing jobs over a table of models, tools and
// settings: no point of the toolpath, nor of the straight moves between points, brings the
// ball inside the model; cutting moves never step across the cutting direction farther than
// a link allows; the passes really follow the part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kernel/core/KernelEntry.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/ToolpathOutput.h"
#include "tests/kernel/strategies/StrategyTestModels.h"
#include "tests/kernel/strategies/StrategyTestUtil.h"
#include "tests/kernel/strategies/ToolGeometry.h"

namespace kernel::testing {
namespace {

constexpr double kPi = 3.141592653589793;

struct Model {
    const char* name;
    std::vector<double> facets;
};

// Built on first use and kept for the whole run, so a reference taken by a test stays valid. The
// suite picks a model by its index, 0 to 3, so a fifth model would also need the literal range in
// the instantiation raised.
const std::vector<Model>& Models() {
    static const std::vector<Model> models = {
        {"hemisphere", HemisphereMesh(8, 8, 16)},
        {"tilted plane", HeightFieldMesh(-8, 8, -6, 6, 4, 3, [](double x, double y) { return 0.4 * x + 0.15 * y; })},
        {"pocket", PocketMesh(9, 4, 6, 1)},
        {"terrain", HeightFieldMesh(-9, 9, -9, 9, 24, 24,
                                    [](double x, double y) {
                                        return 2 * std::sin(x * 0.5) * std::cos(y * 0.4) + 0.8 * std::sin(x * 1.3 + y);
                                    })},
    };
    return models;
}

// One row of the settings table. The lead fields have defaults, so a row that stops after optim
// runs with leadMode 0 and a lead length of 0.
struct Setting {
    const char* name;
    double diam;
    int16_t cutPlane;
    double cutAngle;
    int16_t lace;
    int16_t retract;
    bool optim;
    int leadMode = 0;
    double leadAngle = 0;
    double leadLength = 0;
};

// The checks below read cutAngle only where cutPlane is neither 0 nor 1; those two stand for 0 and
// 90 degrees whatever angle the row holds.
const Setting kSettings[] = {
    {"ball 6, X, zigzag, surface links", 6, 0, 0, 0, 0, false},
    {"ball 3, Y, one way, relative retract", 3, 1, 0, 1, 1, false},
    {"ball 4, 30 degrees, zigzag, relative links, nearest", 4, 3, 30, 0, 3, true},
    {"ball 6, 120 degrees, backward, clearance links", 6, 3, 120, 2, 2, false},
    {"ball 6, X, zigzag, relative retract, horizontal leads", 6, 0, 0, 0, 1, false, 1, 0, 4},
    {"ball 3, 60 degrees, one way, tangent leads rising", 3, 3, 60, 1, 0, false, 2, 20, 3},
};

// A straight move of the ball's centre from a to b, with the feed kind in force when b was output,
// or -1 if none had been set by then.
struct Move {
    double a[3], b[3];
    int feed;
};

class ParallelFinishProperties : public ::testing::TestWithParam<std::tuple<int, int>> {};

// Runs one model with one setting through KernelDispatch, rebuilds the moves from the recorded
// output calls and samples them against the model's own facets.
TEST_P(ParallelFinishProperties, NoGougeNoJumpAndTheSurfaceIsFollowed) {
    const Model& model = Models()[size_t(std::get<0>(GetParam()))];
    const Setting& s = kSettings[std::get<1>(GetParam())];
    SCOPED_TRACE(std::string(model.name) + " / " + s.name);
    RegisterKernelStrategies();
    // The emitter, the recorded calls and the failure index are shared by the whole test program,
    // so what an earlier case left in them has to go before this job runs.
    ResetPointEmitter();
    RecordedOps().clear();
    FailAtOp() = -1;
    KernelJob* job = MakeMeshJob(model.facets);
    MachParams& p = job->params;
    p.Type = 0;
    p.Diam = s.diam;
    // A corner radius of half the diameter makes the tool a ball, which the penetration check
    // below relies on when it uses r alone.
    p.Corn = s.diam / 2;
    p.StepOver = 0.8;
    p.CutPlane = s.cutPlane;
    p.CutAngle = s.cutAngle;
    p.LaceMode = s.lace;
    p.RetractMode = s.retract;
    p.RetractZInc = 1;
    p.OptimPath = s.optim;
    p.LeadInMode = p.LeadOutMode = s.leadMode;
    p.LeadInAng = p.LeadOutAng = s.leadAngle;
    p.LeadInLen = p.LeadOutLen = s.leadLength;
    p.ToolTip = true;
    p.ClearPlaneZabs = 40;
    p.ApproachPlaneZabs = 30;
    job->callbacks.output = RecordOutput;
    ASSERT_EQ(KernelDispatch(job), 0);
    // Both limits are taken before the job is freed. RetractRatio is not set in this test, so
    // linkReach follows the value the job already has.
    const double clearance = job->work.clearanceHeight;
    const double linkReach = p.StepOver * p.RetractRatio + 1e-6;
    FreeKernelJob(job);
    BindKernelJob(nullptr);

    const double r = s.diam / 2;
    const double a = (s.cutPlane == 0 ? 0 : s.cutPlane == 1 ? 90 : s.cutAngle) * kPi / 180;
    // Unit vector in XY at right angles to the cutting direction: cutPlane 0 gives (0, 1),
    // cutPlane 1 gives (-1, 0) and 30 degrees gives (-0.5, 0.866). Its dot product with a move is
    // the move's step across the passes.
    const double across[2] = {-std::sin(a), std::cos(a)};
    std::vector<Move> moves;
    int feed = -1, opens = 0, closes = 0, arrivals = 0;
    bool have = false;
    double last[3] = {};
    // A feed kind holds until the next one is output, so it is remembered and stamped on the moves
    // that follow. The first point only fills last, since no move leads to it.
    for (const OutputOp& o : RecordedOps()) {
        if (o.op == kOutputOpen) ++opens;
        if (o.op == kOutputClose) ++closes;
        if (o.op == kOutputFeedKind) feed = o.arg;
        if (o.op == kOutputMarker && o.arg == kMarkerArriveBegin) ++arrivals;
        if (o.op != kOutputPoint) continue;
        ASSERT_TRUE(std::isfinite(o.p[0]) && std::isfinite(o.p[1]) && std::isfinite(o.p[2]));
        const double c[3] = {o.p[0], o.p[1], o.p[2] + r};  // ball centre above the tip
        if (have) moves.push_back({{last[0], last[1], last[2]}, {c[0], c[1], c[2]}, feed});
        std::copy(c, c + 3, last);
        have = true;
    }
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(closes, 1);
    ASSERT_GT(moves.size(), 20u);

    const double tol = 0.012;  // chordal tolerance of the tool envelope plus rounding
    double worst = 0, worstAt[3] = {};
    double worstT = -1;
    int worstFeed = -2;
    const Move* worstMove = nullptr;
    int onPart = 0, horizontalLeads = 0;
    for (const Move& m : moves) {
        // A horizontal lead shows up as a cutting move at constant z whose length in plan is the
        // lead length, 4 in the row that the check after the loop looks at.
        if (m.feed == kFeedCut && std::fabs(m.b[2] - m.a[2]) < 1e-9 &&
            std::fabs(std::hypot(m.b[0] - m.a[0], m.b[1] - m.a[1]) - s.leadLength) < 1e-6)
            ++horizontalLeads;
        const double dx = m.b[0] - m.a[0], dy = m.b[1] - m.a[1], dz = m.b[2] - m.a[2];
        const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
        // Samples lie at most 0.2 apart: a move of 1.1 gives 6 steps and 7 samples. The minimum of
        // one step keeps t finite for a move of zero length.
        const int steps = std::max(1, int(std::ceil(len / 0.2)));
        for (int k = 0; k <= steps; ++k) {
            const double t = double(k) / steps;
            const double q[3] = {m.a[0] + dx * t, m.a[1] + dy * t, m.a[2] + dz * t};
            const double pen = BallPenetration(model.facets, q, r);
            // worst starts at 0, so worstMove stays null when no sample sinks into the model; the
            // failure message below allows for that.
            if (pen > worst) worst = pen, std::copy(q, q + 3, worstAt), worstT = t, worstFeed = m.feed, worstMove = &m;
        }
        // Rapid moves may cross from pass to pass freely. Plunge and cutting moves may not, and
        // those that end with the tip more than 1 below the clearance height count as work on the
        // part.
        if (m.feed != kFeedRapid) {
            EXPECT_LE(std::fabs(dx * across[0] + dy * across[1]), linkReach)
                << "cutting move steps across from " << m.a[0] << " " << m.a[1] << " to " << m.b[0] << " " << m.b[1];
            if (m.b[2] - r < clearance - 1) ++onPart;
        }
    }
    EXPECT_LE(worst, tol) << "gouge at " << worstAt[0] << " " << worstAt[1] << " " << worstAt[2] << " t " << worstT
                          << " feed " << worstFeed << " move " << (worstMove ? worstMove->a[0] : 0) << " "
                          << (worstMove ? worstMove->a[1] : 0) << " " << (worstMove ? worstMove->a[2] : 0) << " -> "
                          << (worstMove ? worstMove->b[0] : 0) << " " << (worstMove ? worstMove->b[1] : 0) << " "
                          << (worstMove ? worstMove->b[2] : 0);
    EXPECT_GT(onPart, 20);
    if (s.leadMode == 1 && s.leadAngle == 0) {
        EXPECT_GT(horizontalLeads, 0);
    }
    // Zigzag with surface links reaches most passes without a rapid move.
    if (s.lace == 0 && s.retract == 0) {
        EXPECT_GT(arrivals, 3);
    }
}

// Four models by six settings give 24 cases. The settings range follows the table's size by
// itself.
INSTANTIATE_TEST_SUITE_P(ModelsAndTools, ParallelFinishProperties,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Range(0, int(std::size(kSettings)))));

}  // namespace
}  // namespace kernel::testing
