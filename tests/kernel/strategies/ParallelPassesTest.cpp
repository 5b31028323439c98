/*
 * Checks how section profiles become an ordered toolpath, first step by step and then in whole
 * jobs. The step tests bind a job, hand-build profiles or passes, and call one stage at a time:
 * counting depth passes, cutting a profile into passes, ordering them through their next links,
 * and emitting them with leads and retracts. The job tests go through KernelDispatch or
 * KernelRunJob and judge only the output. Recorded output calls and the index at which output
 * fails are shared by the tests, so the fixtures and some tests reset them before use.
 */
#include "kernel/strategies/ParallelPasses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "kernel/core/KernelEntry.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/ToolpathOutput.h"
#include "kernel/strategies/PassLinking.h"
#include "tests/kernel/core/KernelTestUtil.h"
#include "tests/kernel/strategies/ProfileTestUtil.h"
#include "tests/kernel/strategies/StrategyTestModels.h"
#include "tests/kernel/strategies/StrategyTestUtil.h"

namespace kernel::testing {
namespace {

using ParallelPassesTest = BoundJobTest;

// The box set below is 5 high, from z 1 to 6, and the depth step is that height divided by the
// pass count: 5 / 4 = 1.25 with NbPasses 4, and 5 / 3 with MaxDepth 2, which keeps the step under
// the allowed 2.
TEST_F(ParallelPassesTest, DepthPassCounts) {
    struct Case {
        int16_t roughMode;
        int32_t nbPasses;
        double maxDepth;
        int rc;
        int32_t count;
        double step;
    };
    const Case cases[] = {
        {-1, 4, 2, 0, 1, 5},                     // finishing: one pass whatever the settings
        {0, 0, 2, 0, 3, 5.0 / 3},                // trunc(5 / 2) + 1
        {1, 4, 2, 0, 4, 1.25},                   // NbPasses wins
        {0, 0, 0, kKernelErrArgs, 0, 0},         // no finite count
        {2, -3, -1, kKernelErrArgs, 0, 0},
        {0, 0, std::nan(""), kKernelErrArgs, 0, 0},
    };
    job_->work.box[2] = 1;
    job_->work.box[5] = 6;
    for (const Case& c : cases) {
        job_->params.RoughMode = c.roughMode;
        job_->params.NbPasses = c.nbPasses;
        job_->params.MaxDepth = c.maxDepth;
        int32_t n = 0;
        double step = 0;
        ASSERT_EQ(ComputeDepthPasses(&n, &step), c.rc) << c.maxDepth;
        // A refused count must also be recorded in the job's error. The two results are not looked
        // at then.
        if (c.rc < 0) {
            EXPECT_EQ(job_->error.code, c.rc);
            continue;
        }
        EXPECT_EQ(n, c.count);
        EXPECT_DOUBLE_EQ(step, c.step);
    }
}

// With NbPasses 0 the count has to come from MaxDepth, and 0 gives no finite one, so the builder
// must return the error while the output is still empty.
TEST_F(ParallelPassesTest, ZeroMaxDepthIsAnErrorBeforeAnyPoint) {
    job_->params.RoughMode = 0;
    job_->params.NbPasses = 0;
    job_->params.MaxDepth = 0;
    EXPECT_EQ(BuildParallelPassesImpl(), kKernelErrArgs);
    EXPECT_TRUE(RecordedOps().empty());
}

// Points come as a flat list of x, z pairs, so {0, 0, 10, 0} is a level pass from x 0 to 10 with
// pointCount 2. Direction 1 cuts from the first point to the last, -1 the other way, and 0 leaves
// the choice to OrderPasses.
ParallelPass MakePass(int32_t section, double position, std::vector<double> pts, int32_t direction = 0) {
    ParallelPass p;
    p.section = section;
    p.position = position;
    p.points = std::move(pts);
    p.pointCount = int32_t(p.points.size() / 2);
    p.direction = direction;
    return p;
}

// Links the passes in the order given, with -1 ending the chain. The links are indices into
// list.passes, so they stay right when the list is returned by value. Passes of one section should
// stand next to each other, by rising x, as the tests below give them.
PassList MakeList(std::vector<ParallelPass> passes) {
    PassList list;
    InitPassList(&list, int32_t(passes.size()));
    for (size_t k = 0; k < passes.size(); ++k) {
        list.passes[k] = passes[k];
        list.passes[k].next = k + 1 < passes.size() ? int32_t(k + 1) : -1;
    }
    list.count = int32_t(passes.size());
    return list;
}

// Follows the links from first. The size test lets through one entry more than the list has
// passes, so links that form a loop end the walk and show up as an order that is too long.
std::vector<int32_t> CuttingOrder(const PassList& list) {
    std::vector<int32_t> order;
    for (int32_t k = list.first; k >= 0 && order.size() <= size_t(list.count); k = list.passes[size_t(k)].next)
        order.push_back(k);
    return order;
}

// Section 0 is cut forward and ends at x 10. Section 1 is cut backward, so its pass from 10 to 6
// comes before the one from 4 to 0, and section 2 starts again at x 0: the order is 0, 2, 1, 3.
TEST_F(ParallelPassesTest, ZigzagAlternatesSectionsAndCutsABackwardSectionFromTheHighX) {
    job_->params.LaceMode = 0;
    job_->params.OptimPath = false;
    PassList list = MakeList({MakePass(0, 0, {0, 0, 10, 0}), MakePass(1, 1, {0, 0, 4, 0}),
                              MakePass(1, 1, {6, 0, 10, 0}), MakePass(2, 2, {0, 0, 10, 0})});
    OrderPasses(&list);
    EXPECT_EQ(list.passes[0].direction, 1);
    EXPECT_EQ(list.passes[1].direction, -1);
    EXPECT_EQ(list.passes[2].direction, -1);
    EXPECT_EQ(list.passes[3].direction, 1);
    EXPECT_EQ(CuttingOrder(list), (std::vector<int32_t>{0, 2, 1, 3}));
}

// With LaceMode 1 or 2 the search for the nearest pass may change the order but must not turn a
// pass round, and all four passes must still be reached.
TEST_F(ParallelPassesTest, NearestNeighbourRespectsOneWayPasses) {
    job_->params.OptimPath = true;
    for (int16_t lace : {int16_t(1), int16_t(2)}) {
        job_->params.LaceMode = lace;
        const int32_t d = lace == 1 ? 1 : -1;
        PassList list = MakeList({MakePass(0, 0, {0, 0, 10, 0}, d), MakePass(1, 1, {0, 0, 10, 0}, d),
                                  MakePass(2, 2, {0, 0, 4, 0}, d), MakePass(2, 2, {6, 0, 10, 0}, d)});
        OrderPasses(&list);
        const auto order = CuttingOrder(list);
        ASSERT_EQ(order.size(), 4u);
        for (int32_t k : order) EXPECT_EQ(list.passes[size_t(k)].direction, d) << lace;
    }
    // Zigzag: the nearest end wins and sets the direction.
    job_->params.LaceMode = 0;
    // Pass 0 ends at x 10, where the nearest end of pass 1 is its last point, so pass 1 runs
    // backward. It ends at x 0, and pass 2 runs forward from there.
    PassList list = MakeList({MakePass(0, 0, {0, 0, 10, 0}), MakePass(1, 1, {0, 0, 10, 0}),
                              MakePass(2, 2, {0, 0, 10, 0})});
    OrderPasses(&list);
    EXPECT_EQ(CuttingOrder(list), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(list.passes[1].direction, -1);
    EXPECT_EQ(list.passes[2].direction, 1);
}

// Holds two section profiles and a pass list for the tests of BuildSectionPasses,
// ReduceRoughProfile, pass emission and leads. The base class has to be set up first, as it
// provides job_, and torn down last.
class SectionPassTest : public BoundJobTest {
protected:
    void SetUp() override {
        BoundJobTest::SetUp();
        InitSectionProfile(&W_);
        InitSectionProfile(&R_);
        InitPassList(&list_, 0);
        // One depth pass with RoughMode -1 is plain finishing, so what a test sees in list_ comes
        // from the profile and the settings it changes itself.
        job_->work.depthPassCount = 1;
        job_->work.pitch = 1;
        job_->params.RoughMode = -1;
        job_->params.SmoothBorder = false;
        job_->params.LaceMode = 0;
    }
    void TearDown() override {
        FreeSectionProfile(&W_);
        FreeSectionProfile(&R_);
        FreePassList(&list_);
        BoundJobTest::TearDown();
    }
    SectionProfile W_, R_;
    PassList list_;
};

// The profile has two plateaus at z 2, from x 1 to 3 and from 5 to 8, with the floor at z 0
// between them. The same input is built into passes with each FallOverSurfMode: 0 keeps one pass
// that goes down to the floor, 1 breaks it there.
TEST_F(SectionPassTest, FallOverSurfaceSplitsAPassOverTheFloor) {
    const std::vector<Pt> inner = {{0, 0, kPointFloor}, {1, 2}, {3, 2, kPointVertical}, {3, 0, kPointFloor},
                                   {5, 0, kPointVertical}, {5, 2}, {8, 2, kPointVertical}, {8, 0, kPointFloor},
                                   {9, 0, kPointEnd}};
    MakeProfile(&W_, inner, 4);
    job_->params.FallOverSurfMode = 0;
    ASSERT_EQ(BuildSectionPasses(&list_, &W_, &R_, 1, 7), 0);
    ASSERT_EQ(list_.count, 1);  // the floor is followed
    EXPECT_EQ(list_.passes[0].section, 7);
    EXPECT_EQ(list_.passes[0].position, 4);

    // The profile is made afresh and the count set back to 0, so that neither the first run's pass
    // nor a change it made to the profile can affect the second result.
    MakeProfile(&W_, inner, 4);
    list_.count = 0;
    job_->params.FallOverSurfMode = 1;
    ASSERT_EQ(BuildSectionPasses(&list_, &W_, &R_, 1, 7), 0);
    ASSERT_GE(list_.count, 2);  // the floor stretch became a lift
    for (int32_t k = 0; k < list_.count; ++k)
        for (int32_t m = 0; m < list_.passes[size_t(k)].pointCount; ++m) {
            // Points on the edges at x 3 and x 5 belong to the plateaus and are allowed, hence the
            // margin of 0.0001 on both sides.
            const double x = list_.passes[size_t(k)].points[size_t(2 * m)];
            EXPECT_FALSE(x > 3.0001 && x < 4.9999) << "a pass crosses the lifted floor at " << x;
        }
}

TEST_F(SectionPassTest, CrossCutCutsSteepRegionsJoinedOverShortGaps) {
    job_->params.CrossCut = true;
    job_->params.RetractRatio = 2.5;  // gaps below 2.5 mm are bridged; regions below 1 mm dropped
    std::vector<Pt> inner;
    // Adds points every 0.5 from x0 up to but not including x1, because the next call starts with
    // x1. The 1e-9 keeps rounding from adding that shared point twice, once with each steep flag.
    auto add = [&](double x0, double x1, uint8_t steep) {
        for (double x = x0; x < x1 - 1e-9; x += 0.5) inner.push_back({x, x * 0.1, kPointFace, 2, steep});
    };
    add(0, 2, 0);
    add(2, 5, 1);    // steep
    add(5, 6.5, 0);  // short gap: cut too
    add(6.5, 9, 1);  // steep
    add(9, 14, 0);   // long gap: lifted
    add(14, 14.5, 1);  // steep but shorter than the pitch: lifted
    add(14.5, 20, 0);
    inner.push_back({20, 2, kPointEnd, 2, 0});
    MakeProfile(&W_, inner, 0);
    ASSERT_EQ(BuildSectionPasses(&list_, &W_, &R_, 1, 0), 0);
    // The gap from 5 to 6.5 is 1.5 wide and gets bridged, the one from 9 to 14 is 5 wide and does
    // not, and the steep stretch of 0.5 at 14 is under the pitch of 1. That leaves a single pass
    // from x 2 to x 9.
    ASSERT_EQ(list_.count, 1);
    const ParallelPass& pass = list_.passes[0];
    EXPECT_NEAR(pass.points[0], 2, 1e-9);
    EXPECT_NEAR(pass.points[size_t(2 * pass.pointCount - 2)], 9, 1e-9);
}

// A run of points whose fourth value is 0 becomes a floor at the box bottom, z 0, and a run with 2
// becomes a lift. Here the floor reaches from x 0 to 2, the lift at z 20 from 2 to 4, and the
// second floor from 4 to 6. The original heights in between no longer show.
TEST_F(SectionPassTest, RoughProfileReducesToFloorsAndLifts) {
    job_->work.box[2] = 0;
    job_->params.RetractMode = 0;
    MakeProfile(&R_, {{0, 1, kPointFace, 0},
                      {1, 1, kPointFace, 0},
                      {2, 3, kPointFace, 2},
                      {3, 3.5, kPointFace, 2},
                      {4, 1, kPointFace, 0},
                      {5, 1, kPointFace, 0},
                      {6, 1, kPointFace, 0}});
    ASSERT_EQ(ReduceRoughProfile(&R_), 0);
    // The whole chain: the runs' first points and their vertical points, and at the end the
    // point two places after the last vertical point is gone, so that the last vertical point
    // is followed by one sentinel and the counted inner points end at the last run's floor.
    std::vector<Pt> chain;
    // Reads the profile through its next links and not by array position, since only linked points
    // belong to it; linkedCount has to agree with that walk.
    for (int32_t i = 0; i >= 0; i = R_.points[i].next) chain.push_back({R_.points[i].x, R_.points[i].z, R_.points[i].kind});
    ASSERT_EQ(int32_t(chain.size()), R_.linkedCount);
    const std::vector<Pt> expected = {{-kProfileFar, kProfileFar, kPointRaised}, {0, kProfileFar, kPointVertical},
                                      {0, 0, kPointFloor},   {2, 0, kPointVertical},  {2, 20, kPointRaised},
                                      {4, 20, kPointVertical}, {4, 0, kPointFloor}, {6, 0, kPointVertical},
                                      {6, kProfileFar, kPointRaised}};
    ASSERT_EQ(chain.size(), expected.size());
    for (size_t k = 0; k < chain.size(); ++k) {
        EXPECT_EQ(chain[k].x, expected[k].x) << k;
        EXPECT_EQ(chain[k].z, expected[k].z) << k;
        EXPECT_EQ(chain[k].kind, expected[k].kind) << k;
    }
    // The chain has 9 points, and the inner ones leave out two at each end: 9 - 4 = 5.
    EXPECT_EQ(InnerPts(&R_).size(), 5u);
    // A relative retract: the highest point of the run and the one after it, plus RetractZInc.
    job_->params.RetractMode = 1;
    job_->params.RetractZInc = 0.5;
    MakeProfile(&R_, {{0, 1, kPointFace, 0}, {2, 3, kPointFace, 2}, {3, 3.5, kPointFace, 2}, {4, 1, kPointFace, 0},
                      {6, 1, kPointFace, 0}});
    ASSERT_EQ(ReduceRoughProfile(&R_), 0);
    // The highest point of the lifted run is at 3.5, and 3.5 + 0.5 = 4. Inner point 2 is the first
    // point of the lift, after the floor's start and the vertical at its end.
    EXPECT_EQ(InnerPts(&R_)[2].z, 4);
}

// The raised points split the profile in two. The stretch before them covers only 0.00005 in x,
// although it climbs 0.5 in z, and is dropped; the stretch from x 6 to 8 is the one pass left.
TEST_F(SectionPassTest, APassWithoutExtentIsDropped) {
    MakeProfile(&W_, {{2, 1}, {2.00005, 1.5}, {2.00005, 50, kPointRaised}, {6, 50, kPointRaised}, {6, 1}, {8, 1}});
    ASSERT_EQ(BuildSectionPasses(&list_, &W_, &R_, 1, 0), 0);
    ASSERT_EQ(list_.count, 1);
    EXPECT_EQ(list_.passes[0].points[0], 6);
}

// The pass is entered at plunge feed. The drop from 5 to 4.5 at x 1 is also a plunge, while the
// drop of only 0.1 at x 2 stays at cutting feed, so with a 6 mm tool the limit lies between the
// two.
TEST_F(SectionPassTest, AVerticalStepDownInsideAPassIsCutAtPlungeFeed) {
    job_->params.Diam = 6;
    ParallelPass pass = MakePass(0, 0, {0, 5, 1, 5, 1, 4.5, 2, 4.5, 2, 4.4, 3, 4.4}, 1);
    // Puts the emitter into a known feed kind, then clears the record so that this call does not
    // count. The loop below starts from the same kind.
    ASSERT_EQ(SetFeedKind(kFeedRapid), 0);
    RecordedOps().clear();
    ASSERT_EQ(EmitPass(&pass), 0);
    std::vector<int> kinds;
    int feed = kFeedRapid;
    for (const OutputOp& o : RecordedOps()) {
        if (o.op == kOutputFeedKind) feed = o.arg;
        if (o.op == kOutputPoint) kinds.push_back(feed);
    }
    EXPECT_EQ(kinds, (std::vector<int>{kFeedPlunge, kFeedCut, kFeedPlunge, kFeedCut, kFeedCut, kFeedCut}));
}

// A lead-in record holds the lead's far end in points[0] and the pass's start in points[1]. When
// no lead can be made count is 1, but points[1] still holds the start. At 90 degrees the lead
// would rise straight up with no length in plan.
TEST_F(SectionPassTest, VerticalOrDegenerateLeadsAreNotMade) {
    const ParallelPass pass = MakePass(0, 0, {0, 5, 0, 5, 1, 5}, 1);
    LeadRecord lead;
    job_->params.LeadInMode = 1;
    job_->params.LeadInAng = 90;
    job_->params.LeadInLen = 5;
    ASSERT_EQ(BuildLeadIn(&pass, &lead), 0);
    EXPECT_EQ(lead.count, 1);
    EXPECT_EQ(lead.points[1][0], 0);
    job_->params.LeadInMode = 2;  // first two points coincide: no tangent
    job_->params.LeadInAng = 0;
    ASSERT_EQ(BuildLeadIn(&pass, &lead), 0);
    EXPECT_EQ(lead.count, 1);
}

// ---------------------------------------------------------------------------------------
// Whole jobs

class ParallelJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterKernelStrategies();
        ResetPointEmitter();
        RecordedOps().clear();
        // A test that sets a failure index leaves it behind; -1 lets every output call succeed.
        FailAtOp() = -1;
    }
};

// Depth passes run from the top down. With n passes, the one before separator k, counted from 0,
// must stay at or above zmin + (n - 1 - k) * step: for n = 4 the levels are 3, 2 and 1 steps above
// zmin, and the last pass has no separator after it.
TEST_F(ParallelJobTest, DepthPassesAreSeparatedAndStayAboveTheirLevels) {
    KernelJob* job = MakeMeshJob(HemisphereMesh(6, 6, 12));
    job->params.Diam = 4;
    job->params.Corn = 2;
    job->params.StepOver = 1.5;
    job->params.CutPlane = 0;
    job->params.RoughMode = 0;
    job->params.NbPasses = 0;
    job->params.MaxDepth = 2;
    job->params.ToolTip = false;
    job->callbacks.output = RecordOutput;
    ASSERT_EQ(KernelDispatch(job), 0);
    // These are copied out because the checks run after the job is freed.
    const int32_t n = job->work.depthPassCount;
    const double zmin = job->work.box[2], step = job->work.depthStep;
    FreeKernelJob(job);
    BindKernelJob(nullptr);
    ASSERT_GT(n, 1);
    int separators = 0;
    double lowest = 1e9;
    for (const OutputOp& o : RecordedOps()) {
        if (o.op == kOutputSeparator) {
            EXPECT_EQ(o.arg, 3);
            // Every point of the depth pass just ended stayed at or above its level.
            EXPECT_GE(lowest, zmin + (n - 1 - separators) * step - 1e-6) << separators;
            ++separators;
            lowest = 1e9;
        }
        if (o.op == kOutputPoint) lowest = std::min(lowest, o.p[2]);
    }
    EXPECT_EQ(separators, n - 1);
}

// The index counts from 0: calls 0 to 9 are recorded, the next one fails with -4, and
// KernelDispatch must return that same code and output nothing more.
TEST_F(ParallelJobTest, OutputFailureStopsTheJobWithItsCode) {
    KernelJob* job = MakeMeshJob(HemisphereMesh(6, 4, 8));
    job->params.Diam = 4;
    job->params.Corn = 2;
    job->params.StepOver = 1;
    job->callbacks.output = RecordOutput;
    FailAtOp() = 10;
    EXPECT_EQ(KernelDispatch(job), -4);
    EXPECT_EQ(RecordedOps().size(), 10u);
    FreeKernelJob(job);
    BindKernelJob(nullptr);
}

// Leads and retracts near an obstacle: a plate [x0, x1] x [y0, y1] at height h.
class ObstacleTest : public ParallelJobTest {
protected:
    // Does by hand what a job needs before leads and links can be tested against the mesh. The job
    // is bound first, since the calls after it take no job and work on the bound one. With Diam 2
    // and ToolTip false, points are ball centres and the radius is 1.
    void Start(double x0, double x1, double y0, double y1, double h) {
        job_ = MakeMeshJob(HeightFieldMesh(x0, x1, y0, y1, 2, 2, [h](double, double) { return h; }));
        job_->params.Diam = 2;
        job_->params.Corn = 1;
        job_->params.StepOver = 1;
        job_->params.CutPlane = 0;
        job_->params.ToolTip = false;
        job_->params.ClearPlaneZabs = 20;
        job_->callbacks.output = RecordOutput;
        BindKernelJob(job_);
        DeriveKernelWorkValues();
        job_->work.pitch = 1;
        SetWorkingDirection(0, 0);
        ASSERT_EQ(PrepareSectionPlanes(), 0);
    }
    // The section tables go while the job is still bound, and the job is unbound before it is
    // freed, so nothing stays bound to freed memory.
    void TearDown() override {
        FreeSectionTables();
        BindKernelJob(nullptr);
        FreeKernelJob(job_);
    }
    KernelJob* job_ = nullptr;
};

// At length 6 the ball's centre would stop at x -6, z 1, right at the plate's edge, and its top at
// z 2 is above the plate's 1.5. The lead is then left out altogether and not shortened.
TEST_F(ObstacleTest, ALeadThatWouldRunIntoThePartIsNotMade) {
    Start(-9, -6, -5, 5, 1.5);  // the ball centre at z 1 cannot pass under it
    ASSERT_EQ(ResetSectionTables(), 0);
    const ParallelPass pass = MakePass(0, 0, {0, 1, 5, 1}, 1);
    job_->params.LeadInMode = 1;
    job_->params.LeadInAng = 0;
    LeadRecord lead;
    job_->params.LeadInLen = 4;  // ends with the ball 1 mm clear of the plate
    ASSERT_EQ(BuildLeadIn(&pass, &lead), 0);
    ASSERT_EQ(lead.count, 2);
    EXPECT_NEAR(lead.points[0][0], -4, 1e-12);
    EXPECT_NEAR(lead.points[0][2], 1, 1e-12);
    job_->params.LeadInLen = 6;  // would run under the plate
    ASSERT_EQ(BuildLeadIn(&pass, &lead), 0);
    EXPECT_EQ(lead.count, 1);
    // The lead-out mirrors it at the other end: free air.
    job_->params.LeadOutMode = 1;
    job_->params.LeadOutLen = 6;
    // The pass ends at x 5, so a lead-out of 6 reaches x 11. Here points[0] is the pass's end and
    // points[1] the far end, the reverse of a lead-in.
    ASSERT_EQ(BuildLeadOut(&pass, &lead), 0);
    ASSERT_EQ(lead.count, 2);
    EXPECT_NEAR(lead.points[1][0], 11, 1e-12);
}

// Both passes lie at z 1, and their directions make the first end and the second start at x 5, so
// the move between them runs along Y from 0 to 10. A relative retract lifts it to 1 + 1 = 2. A
// plate 4 high from y 3 to 7 blocks that height and sends the move up to 20; one starting at y 30
// does not.
TEST_F(ObstacleTest, ARelativeRetractGoesToClearanceOverARidge) {
    for (double ridge : {3.0, 30.0}) {  // a plate 4 high between the passes, then far away
        Start(-5, 10, ridge, ridge + 4, 4);
        job_->params.LaceMode = 0;
        job_->params.RetractMode = 1;
        job_->params.RetractZInc = 1;
        PassList list = MakeList({MakePass(0, 0, {0, 1, 5, 1}, 1), MakePass(10, 10, {0, 1, 5, 1}, -1)});
        RecordedOps().clear();
        ResetPointEmitter();
        ASSERT_EQ(EmitPasses(&list), 0);
        // The highest point of the move between the passes.
        double top = 0;
        bool between = false;
        for (const OutputOp& o : RecordedOps()) {
            if (o.op != kOutputPoint) continue;
            // The link starts at the first pass's end, (5, 0), and is over once a point of the
            // second pass at y 10 is back down at z 1. Heights outside that stretch are ignored.
            if (o.p[1] == 0 && o.p[0] == 5) between = true;
            if (between && o.p[1] == 10 && o.p[2] == 1) break;
            if (between) top = std::max(top, o.p[2]);
        }
        if (ridge < 10) {
            EXPECT_EQ(top, 20) << "the straight retract at z 2 would cut through the ridge";
        } else {
            EXPECT_EQ(top, 2);
        }
        // Each round starts its own job, so the one just used is torn down here.
        TearDown();
    }
    // The last job is already freed. Clearing the pointer keeps the fixture's own TearDown from
    // freeing it again.
    job_ = nullptr;
}

// Runs a ball-end finishing job over a mesh written as kernel files and reads its toolpath
// file back: the points of each block, with the block's feed kind (1 rapid .. 3).
struct ToolpathBlock {
    int kind;
    std::vector<std::array<double, 3>> points;
};

// Leaves its parameter and geometry files in dir, where a caller can run them again; a second call
// with the same dir overwrites them and the toolpath.
std::vector<ToolpathBlock> RunMeshFiles(const TempDir& dir, const std::vector<double>& facets) {
    GeomSource geometry;
    const std::string geomPath = dir.File("geom.tmp");
    std::snprintf(geometry.path, sizeof geometry.path, "%s", geomPath.c_str());
    WriteFile(geomPath, CrLf(MeshGeometryText(facets)));
    const std::string params = dir.File("param.tmp");
    WriteFile(params, CrLf("[File]\nOutputFormat = 1\n#\n[Tool]\nType = 0\nDiam = 6.0\nCorn = 3.0\n#\n"
                           "[Mach]\nCHTol = 0.01\nStepOver = 1.0\nCutPlane = 1\n#\n"
                           "[Path]\nLaceMode = 0\nClearPlaneType = 0\nClearPlaneZabs = 30\n#\n"));
    const std::string out = dir.File("path.prc");
    // Checks in this helper are EXPECT and not ASSERT, because it returns a value. After a failed
    // run it still goes on to read the file.
    EXPECT_EQ(KernelRunJob(params.c_str(), &geometry, out.c_str(), nullptr, nullptr, nullptr), 0);
    std::vector<ToolpathBlock> blocks;
    std::istringstream text(ReadFile(out));
    std::string header;
    std::getline(text, header);
    EXPECT_EQ(header.rfind("# ", 0), 0u);
    int kind = 0, count = 0;
    while (text >> count >> kind) {  // point count, then the feed kind + 1
        EXPECT_GE(kind, 1);
        EXPECT_LE(kind, 3);
        EXPECT_GT(count, 0);
        ToolpathBlock b{kind, {}};
        for (int k = 0; k < count; ++k) {
            std::array<double, 3> p{};
            if (!(text >> p[0] >> p[1] >> p[2])) {
                ADD_FAILURE() << "short block";
                return blocks;
            }
            b.points.push_back(p);
        }
        blocks.push_back(std::move(b));
    }
    // The loop also stops at text that is not a number, so only reaching the end of the file shows
    // that the whole toolpath was read.
    EXPECT_TRUE(text.eof());
    return blocks;
}

// Deepest the 6 mm ball sinks into the facets along the toolpath: at its points and along
// the straight moves between them (the points are tool tips).
double WorstGouge(const std::vector<ToolpathBlock>& blocks, const std::vector<double>& facets) {
    double worst = 0;
    bool have = false;
    std::array<double, 3> last{};
    for (const ToolpathBlock& b : blocks)
        for (const auto& p : b.points) {
            const std::array<double, 3> c{p[0], p[1], p[2] + 3};
            // The first point is tested as a move of zero length. After that last carries over
            // from block to block, so the moves that join two blocks are sampled too.
            const std::array<double, 3> a = have ? last : c;
            const double len = std::hypot(c[0] - a[0], c[1] - a[1], c[2] - a[2]);
            const int steps = std::max(1, int(std::ceil(len / 0.2)));
            for (int k = 0; k <= steps; ++k) {
                const double t = double(k) / steps;
                const double q[3] = {a[0] + (c[0] - a[0]) * t, a[1] + (c[1] - a[1]) * t, a[2] + (c[2] - a[2]) * t};
                worst = std::max(worst, BallPenetration(facets, q, 3));
            }
            last = c;
            have = true;
        }
    return worst;
}

// A job written as kernel files runs end to end; its toolpath file reads back and never
// brings the ball into the part. The same mesh written with every facet normal as (0, 0, 1),
// as some exporters do, gives no deeper gouge: such normals disagree with the facets' corners
// and give way to them.
TEST_F(ParallelJobTest, KernelFilesRunEndToEnd) {
    TempDir dir;
    const std::vector<double> facets =
        HeightFieldMesh(0, 20, 0, 10, 8, 4, [](double x, double y) { return 1 + 0.1 * x + 0.5 * std::sin(y); });
    const std::vector<ToolpathBlock> blocks = RunMeshFiles(dir, facets);
    int points = 0, onPart = 0;
    for (const ToolpathBlock& b : blocks)
        for (const auto& p : b.points) {
            ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]));
            EXPECT_GE(p[0], -6.0001);  // the machining box: the part widened by the tool diameter
            EXPECT_LE(p[0], 26.0001);
            EXPECT_LE(p[2], 30 + 1e-4);
            // The part's top is near 3.5 and the clearance plane at 30, so z 10 parts the points
            // on the part from those of the travel moves. Some of the latter must exist as well,
            // hence points > onPart.
            onPart += p[2] < 10;
            ++points;
        }
    EXPECT_GT(blocks.size(), 3u);
    EXPECT_GT(onPart, 100);
    EXPECT_GT(points, onPart);
    const double tol = 0.012;  // chordal tolerance of the tool envelope plus rounding
    const double gouge = WorstGouge(blocks, facets);
    EXPECT_LE(gouge, tol);

    std::vector<double> upright = facets;
    // A facet is 12 numbers, three corners and then the normal at 9 to 11. Only the normal is
    // replaced, so the shape is the same.
    for (size_t f = 0; f < upright.size(); f += 12) {
        upright[f + 9] = 0;
        upright[f + 10] = 0;
        upright[f + 11] = 1;
    }
    // The gouge is measured against the original facets, not the altered ones, so both runs are
    // judged by the same part.
    EXPECT_LE(WorstGouge(RunMeshFiles(dir, upright), facets), gouge + 1e-9);

    // A caller's output callback that fails ends the job with its code, never as a success.
    const std::string params = dir.File("param.tmp");
    GeomSource geometry;
    std::snprintf(geometry.path, sizeof geometry.path, "%s", dir.File("geom.tmp").c_str());
    // Index 0 fails the very first output call and 5 one in the middle of the stream. The files
    // are those the last RunMeshFiles call left in dir, and the output goes to the callback, with
    // no toolpath path given.
    for (int failAt : {0, 5}) {
        RecordedOps().clear();
        FailAtOp() = failAt;
        EXPECT_EQ(KernelRunJob(params.c_str(), &geometry, nullptr, nullptr, nullptr, RecordOutput), -4) << failAt;
    }
}

}  // namespace
}  // namespace kernel::testing
