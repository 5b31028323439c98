/*
 * Checks the operations that rewrite a section profile, which are lifting runs of points, pruning
 * and thinning edge contacts, and the one that sends a profile out as feed kinds and points. Each
 * test builds a small linked chain with MakeProfile, runs one operation on it and reads the chain
 * back through InnerPts. Two sentinels at each end stay out of the results, so linkedCount is four
 * more than the number of inner points.
 */
#include "kernel/strategies/ProfileLift.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kernel/core/ProfileMerge.h"
#include "kernel/core/ToolpathOutput.h"
#include "tests/kernel/strategies/ProfileTestUtil.h"
#include "tests/kernel/strategies/StrategyTestUtil.h"

namespace kernel::testing {
namespace {

// Holds one profile for the whole test. It is initialised before use because MakeProfile starts by
// freeing it, which also lets a test build several profiles in turn. The base class is set up
// first, as job_ is needed here, and torn down last.
class ProfileLiftTest : public BoundJobTest {
protected:
    void SetUp() override {
        BoundJobTest::SetUp();
        InitSectionProfile(&P_);
        job_->params.CHTol = 0.01;
        job_->work.pitch = 1;
    }
    void TearDown() override {
        FreeSectionProfile(&P_);
        BoundJobTest::TearDown();
    }
    SectionProfile P_;
};

// Only admitted points can form a run. A require mark merely filters runs that already exist, so
// on its own it selects nothing.
TEST_F(ProfileLiftTest, AnEmptyAdmitColumnChangesNothing) {
    MakeProfile(&P_, {{0, 0}, {1, 0, kPointFloor}, {2, 0}});
    RunTable t;
    t.Mark(kRunFloor, kRunRequire);
    ASSERT_EQ(LiftMatchingRuns(&P_, t, 50), 0);
    EXPECT_EQ(InnerPts(&P_).size(), 3u);
}

TEST_F(ProfileLiftTest, AFloorRunBecomesALiftOverItsWidth) {
    MakeProfile(&P_, {{0, 1}, {1, 1}, {2, 0, kPointFloor}, {3, 0, kPointFloor}, {4, 1}, {5, 1}});
    RunTable t;
    t.Mark(kRunFloor, kRunAdmit).Mark(kRunFloor, kRunRequire);
    ASSERT_EQ(LiftMatchingRuns(&P_, t, 50), 0);
    const auto pts = InnerPts(&P_);
    // Six points become seven. The lift starts at the first floor point, x 2, and ends at x 4, the
    // first point after the run, so the floor point at x 3 is gone.
    ASSERT_EQ(pts.size(), 7u);
    EXPECT_EQ(pts[2].kind, kPointVertical);
    EXPECT_EQ(pts[2].x, 2);
    EXPECT_EQ(pts[2].z, 0);
    EXPECT_EQ(pts[3].kind, kPointRaised);
    EXPECT_EQ(pts[3].x, 2);
    EXPECT_EQ(pts[3].z, 50);
    EXPECT_EQ(pts[4].kind, kPointVertical);
    EXPECT_EQ(pts[4].x, 4);
    EXPECT_EQ(pts[4].z, 50);
    EXPECT_EQ(pts[5].x, 4);
    EXPECT_EQ(pts[5].z, 1);
    // Seven inner points and four sentinels; the count has to follow the links as points are added
    // and removed.
    EXPECT_EQ(P_.linkedCount, 11);
}

TEST_F(ProfileLiftTest, ARunWithoutARequiredPointStaysAndTheScanGoesOn) {
    // Two vertical runs: only the second holds a floor point.
    MakeProfile(&P_, {{0, 1},
                      {1, 1, kPointVertical},
                      {2, 1},
                      {3, 0, kPointVertical},
                      {4, 0, kPointFloor},
                      {5, 1},
                      {6, 1}});
    RunTable t;
    t.Mark(kRunFloor, kRunAdmit).Mark(kRunVertical, kRunAdmit).Mark(kRunFloor, kRunRequire);
    ASSERT_EQ(LiftMatchingRuns(&P_, t, 50), 0);
    const auto pts = InnerPts(&P_);
    // The points at 3 and 4 form one run, as both kinds are admitted, and become a lift from 3 to
    // 5. That turns seven points into eight.
    ASSERT_EQ(pts.size(), 8u);
    EXPECT_EQ(pts[1].kind, kPointVertical);  // first run untouched
    EXPECT_EQ(pts[1].z, 1);
    EXPECT_EQ(pts[3].kind, kPointVertical);
    EXPECT_EQ(pts[4].kind, kPointRaised);
    EXPECT_EQ(pts[5].x, 5);
    EXPECT_EQ(pts[5].z, 50);
}

TEST_F(ProfileLiftTest, ExcludedPointsEndARun) {
    // The middle point is a floor point too and would be admitted by its kind; what sets it apart
    // is its source, 1 instead of the default 2. With no require mark, a run needs nothing further
    // to be lifted.
    MakeProfile(&P_, {{0, 1}, {1, 0, kPointFloor}, {2, 0, kPointFloor, 1}, {3, 0, kPointFloor}, {4, 1}});
    RunTable t;
    t.Mark(kRunFloor, kRunAdmit).Mark(kRunFromContainment, kRunExclude);
    ASSERT_EQ(LiftMatchingRuns(&P_, t, 50), 0);
    const auto pts = InnerPts(&P_);
    // Each one-point run beside the excluded point is lifted on its own.
    int raised = 0;
    for (const Pt& q : pts) raised += q.kind == kPointRaised;
    EXPECT_EQ(raised, 2);
}

TEST_F(ProfileLiftTest, PruneRemovesBackwardPointsAndNarrowLifts) {
    MakeProfile(&P_, {{0, 1}, {2, 1}, {1.5, 1}, {1.8, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}});
    ASSERT_EQ(PruneProfile(&P_), 0);
    auto pts = InnerPts(&P_);
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_GE(pts[i].x, pts[i - 1].x);
    // Both 1.5 and 1.8 lie behind 2. The point at 1.8 is ahead of its original neighbour at 1.5,
    // so comparing original neighbours alone would miss it.
    EXPECT_EQ(pts.size(), 6u);

    // A lift 0.004 wide (below CHTol / 2) disappears.
    MakeProfile(&P_, {{0, 1},
                      {1, 1, kPointVertical},
                      {1, 50, kPointRaised},
                      {1.004, 50, kPointVertical},
                      {1.004, 1},
                      {3, 1},
                      {4, 1}});
    ASSERT_EQ(PruneProfile(&P_), 0);
    pts = InnerPts(&P_);
    for (const Pt& q : pts) EXPECT_NE(q.kind, kPointRaised);
    // The raised point does not go alone: seven points become five, so no half of the lift is left
    // in the chain.
    EXPECT_EQ(pts.size(), 5u);
}

TEST_F(ProfileLiftTest, SmoothBorderThinsWithoutCuttingIntoAnArc) {
    // Edge contacts on a circle of radius 3: each lies within CHTol / 2 of the chord of its
    // neighbours, but removing them one after another must not flatten the arc.
    std::vector<Pt> arc;
    arc.push_back({-4, 0});
    for (int k = 0; k <= 60; ++k) {
        // Runs from 135 down to 45 degrees in steps of 1.5, so x grows along the chain. A contact
        // stands about 0.001 off the chord of its neighbours, well under the limit of 0.005, so a
        // purely local test would let each one go.
        const double a = 3.141592653589793 * (0.75 - 0.5 * k / 60);
        arc.push_back({3 * std::cos(a), 3 * std::sin(a), kPointEdge});
    }
    arc.push_back({4, 0});
    MakeProfile(&P_, arc);
    ASSERT_EQ(SmoothBorderPoints(&P_), 0);
    const auto pts = InnerPts(&P_);
    EXPECT_LT(pts.size(), arc.size());
    // Measures every original contact, including the removed ones, against the thinned chain,
    // because the error of repeated removal shows only there.
    for (const Pt& q : arc) {
        if (q.kind != kPointEdge) continue;
        double best = 1e9;
        for (size_t i = 0; i + 1 < pts.size(); ++i) {
            ProfilePoint p, a, b;
            p.x = q.x, p.z = q.z, a.x = pts[i].x, a.z = pts[i].z, b.x = pts[i + 1].x, b.z = pts[i + 1].z;
            // Only segments that span the contact's x count. The small slack keeps a contact that
            // sits on a segment's end from being skipped by rounding.
            if (q.x < a.x - 1e-12 || q.x > b.x + 1e-12) continue;
            best = std::min(best, ProfilePointLineDistance(p, a, b));
        }
        EXPECT_LT(best, 0.005) << q.x;
    }
    // Collinear edge contacts go.
    MakeProfile(&P_, {{0, 0}, {1, 1, kPointEdge}, {2, 2, kPointEdge}, {3, 3, kPointEdge}, {4, 4, kPointEdge}, {5, 4}});
    ASSERT_EQ(SmoothBorderPoints(&P_), 0);
    // Two of the four edge contacts on the line z = x go, and the two end points stay.
    EXPECT_EQ(InnerPts(&P_).size(), 4u);
}

TEST_F(ProfileLiftTest, EmitProfilePathFeedKinds) {
    job_->params.Diam = 6;  // 5 % is 0.3
    MakeProfile(&P_, {{0, 1},
                      {1, 1, kPointVertical},
                      {1, 0.7, kPointVertical},  // drop of exactly 0.3: feed
                      {1, 0.3},                  // drop of 0.4 after a vertical point: plunge
                      {2, 0.3, kPointVertical},
                      {2, 50, kPointRaised},
                      {3, 50}});
    // Leaving rapid as the current kind makes the first point a plunge.
    ASSERT_EQ(SetFeedKind(kFeedRapid), 0);
    RecordedOps().clear();
    // Positions 0 and 1 are sentinels, so position 2 is the first inner point.
    int32_t first = ProfilePointAt(&P_, 2);
    // Emit the inner points only: cut the chain after the last inner point.
    P_.points[ProfilePointAt(&P_, P_.linkedCount - 3)].next = -1;
    ASSERT_EQ(EmitProfilePath(&P_, &first), 0);
    std::vector<int> kinds;
    int feed = -1;
    // A kind is recorded only when it changes, so the last one seen is carried forward to each
    // point.
    for (const OutputOp& o : RecordedOps()) {
        if (o.op == kOutputFeedKind) feed = o.arg;
        if (o.op == kOutputPoint) kinds.push_back(feed);
    }
    ASSERT_EQ(kinds.size(), 7u);
    EXPECT_EQ(kinds[0], kFeedPlunge);  // first point after a rapid
    EXPECT_EQ(kinds[1], kFeedCut);
    EXPECT_EQ(kinds[2], kFeedCut);
    EXPECT_EQ(kinds[3], kFeedPlunge);
    EXPECT_EQ(kinds[4], kFeedCut);
    EXPECT_EQ(kinds[5], kFeedRapid);  // vertical then raised
    EXPECT_EQ(kinds[6], kFeedRapid);  // after a raised point
    // The index passed in is moved along the chain and ends on the last point sent.
    EXPECT_EQ(first, ProfilePointAt(&P_, P_.linkedCount - 3));
}

}  // namespace
}  // namespace kernel::testing
