/*
 * Drives the toolpath point emitter through a bound job and compares the operations it hands to
 * the output callback, in order and value. The emitter keeps state between calls, namely the feed
 * kind last sent, whether it stands at the clearance height and the working direction, so the
 * order of calls within a test matters. Clearing the record drops only the operations seen so far,
 * not that state, which lets a test set up first and then count from index 0. The expected heights
 * rest on a clearance height of 20 unless a test sets its own.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/core/ToolpathOutput.h"
#include "kernel/strategies/PointEmitter.h"
#include "tests/kernel/strategies/StrategyTestUtil.h"

namespace kernel::testing {
namespace {

using EmitterTest = BoundJobTest;

// Four kind requests give three records: cut, rapid, then rapid again after the open. The repeated
// cut sends nothing, which is why the open is found at index 2.
TEST_F(EmitterTest, FeedKindIsSentOnlyOnChangeAndAfterOpenAlways) {
    job_->params.Rapid = 3000;
    job_->params.Feedrate = 800;
    ASSERT_EQ(SetFeedKind(kFeedCut), 0);
    ASSERT_EQ(SetFeedKind(kFeedCut), 0);
    ASSERT_EQ(SetFeedKind(kFeedRapid), 0);
    ASSERT_EQ(EmitterOpenOutput(), 0);
    ASSERT_EQ(SetFeedKind(kFeedRapid), 0);
    const auto feeds = Ops(kOutputFeedKind);
    ASSERT_EQ(feeds.size(), 3u);
    EXPECT_EQ(feeds[0].arg, 1);
    EXPECT_EQ(feeds[0].p[0], 800);
    EXPECT_EQ(feeds[1].arg, 0);
    EXPECT_EQ(feeds[2].arg, 0);  // after an open, even though the last kind was rapid
    EXPECT_EQ(feeds[2].p[0], 3000);
    EXPECT_EQ(RecordedOps()[2].op, kOutputOpen);
}

// The limit for snapping lies between 0.0001 and 0.01 below the clearance height: 19.9999 comes
// out as exactly 20, while 19.99 keeps its value and clears the flag. A point above, such as 25,
// is brought down to 20 as well.
TEST_F(EmitterTest, PointsAtOrJustBelowClearanceAreSnappedToIt) {
    ASSERT_EQ(EmitToolpathPoint(1, 2, 20 - 0.0001), 0);
    EXPECT_TRUE(EmitterAtClearance());
    ASSERT_EQ(EmitToolpathPoint(1, 2, 25), 0);
    ASSERT_EQ(EmitToolpathPoint(1, 2, 19.99), 0);
    EXPECT_FALSE(EmitterAtClearance());
    const auto pts = Ops(kOutputPoint);
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_EQ(pts[0].p[2], 20);
    EXPECT_EQ(pts[1].p[2], 20);
    EXPECT_EQ(pts[2].p[2], 19.99);
}

TEST_F(EmitterTest, DescentFromClearanceRunsRapidToTheApproachPlane) {
    job_->params.ApproachPlaneZabs = 5;
    ASSERT_EQ(SetFeedKind(kFeedCut), 0);
    // Drops the cut kind just recorded, so that index 0 is the first point. The emitter still
    // holds cut as its current kind and has to return to it after the rapid part.
    RecordedOps().clear();
    ASSERT_EQ(EmitToolpathPoint(0, 0, 20), 0);
    ASSERT_EQ(EmitToolpathPoint(0, 0, 2), 0);
    const auto& ops = RecordedOps();
    // The single call for z 2 makes four operations: rapid kind, a point at the plane height 5,
    // cut kind again, and the target itself.
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ(ops[0].op, kOutputPoint);
    EXPECT_EQ(ops[0].p[2], 20);
    EXPECT_EQ(ops[1].op, kOutputFeedKind);
    EXPECT_EQ(ops[1].arg, 0);
    EXPECT_EQ(ops[2].op, kOutputPoint);
    EXPECT_EQ(ops[2].p[2], 5);
    EXPECT_EQ(ops[3].op, kOutputFeedKind);
    EXPECT_EQ(ops[3].arg, 1);
    EXPECT_EQ(ops[4].p[2], 2);
    EXPECT_FALSE(EmitterAtClearance());
}

// A job that ended at the clearance height leaves nothing behind: the next job's first point
// is not taken for a descent from the clearance height through its approach plane.
TEST_F(EmitterTest, EachJobStartsAwayFromTheClearance) {
    job_->params.ApproachPlaneZabs = 5;
    ASSERT_EQ(EmitterOpenOutput(), 0);
    ASSERT_EQ(SetFeedKind(kFeedCut), 0);
    ASSERT_EQ(EmitToolpathPoint(0, 0, 20), 0);
    ASSERT_TRUE(EmitterAtClearance());
    ASSERT_EQ(EmitterCloseOutput(), 0);

    RecordedOps().clear();
    ASSERT_EQ(EmitterOpenOutput(), 0);
    // Closing and reopening must lower the flag that the first job left raised.
    EXPECT_FALSE(EmitterAtClearance());
    ASSERT_EQ(SetFeedKind(kFeedCut), 0);
    ASSERT_EQ(EmitToolpathPoint(3, 0, 2), 0);
    const auto pts = Ops(kOutputPoint);
    // With a flag left over, the move to z 2 would give two points, at 5 and at 2, and two more
    // feed changes around the first of them.
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0].p[2], 2);
    EXPECT_EQ(Ops(kOutputFeedKind).size(), 1u);  // the job's own kind, no rapid descent
}

TEST_F(EmitterTest, DescentAtRapidSendsNoFeedChange) {
    job_->params.ApproachPlaneZabs = 5;
    ASSERT_EQ(SetFeedKind(kFeedRapid), 0);
    RecordedOps().clear();
    ASSERT_EQ(EmitToolpathPoint(0, 0, 30), 0);
    ASSERT_EQ(EmitToolpathPoint(0, 0, 2), 0);
    EXPECT_EQ(Ops(kOutputFeedKind).size(), 0u);
    // The points are 20 (snapped from 30), 5 and 2. The approach point is still made; only the
    // feed changes fall away, because rapid is already the current kind before and after it.
    EXPECT_EQ(Ops(kOutputPoint).size(), 3u);
}

TEST_F(EmitterTest, RelativeApproachPlaneStopsAboveEachTarget) {
    // With type 1 the plane is measured from each target by ApproachPlaneZinc: z 1 is approached
    // at 4, z -4 at -1.
    job_->params.ApproachPlaneType = 1;
    job_->params.ApproachPlaneZinc = 3;
    ASSERT_EQ(SetFeedKind(kFeedCut), 0);
    for (double z : {1.0, -4.0}) {
        // Returns to the clearance height on each pass, since an approach point is made only on a
        // descent from there. The height 50 is snapped like any other point above it.
        ASSERT_EQ(EmitToolpathPoint(0, 0, 50), 0);
        RecordedOps().clear();
        ASSERT_EQ(EmitToolpathPoint(0, 0, z), 0);
        const auto pts = Ops(kOutputPoint);
        ASSERT_EQ(pts.size(), 2u);
        EXPECT_DOUBLE_EQ(pts[0].p[2], z + 3);
        EXPECT_DOUBLE_EQ(pts[1].p[2], z);
    }
    // An approach point that would lie at the clearance height is not made.
    ASSERT_EQ(EmitToolpathPoint(0, 0, 50), 0);
    RecordedOps().clear();
    // Here 18 + 3 is 21, above the clearance height of 20, so the target is sent alone.
    ASSERT_EQ(EmitToolpathPoint(0, 0, 18), 0);
    EXPECT_EQ(Ops(kOutputPoint).size(), 1u);
}

// Output heights drop by Corn, here 3: 20 becomes 17 and 7 becomes 4. Snapping and the clearance
// flag work on the height before lowering; comparing the lowered 17 would leave the flag down.
TEST_F(EmitterTest, ToolTipLowersOutputButNotTheComparisons) {
    job_->params.ToolTip = true;
    job_->params.Corn = 3;
    ASSERT_EQ(EmitToolpathPoint(1, 1, 20), 0);  // snapped at 20 before lowering
    ASSERT_EQ(EmitPlungePoint(1, 1, 7, 42), 0);
    const auto& ops = RecordedOps();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].p[2], 17);
    EXPECT_EQ(ops[1].op, kOutputPlungePoint);
    EXPECT_EQ(ops[1].arg, 42);
    EXPECT_EQ(ops[1].p[2], 4);
    EXPECT_TRUE(EmitterAtClearance());  // unchanged by the plunge point
}

TEST_F(EmitterTest, SectionFrameToWorldByDirection) {
    struct Case {
        int direction;
        double angle;
        double x, y;
    };
    // Both the sine and the cosine of 45 degrees, so the third case is the section point (3, 4)
    // turned by that angle, about (-0.707, 4.950). Direction 1 is a quarter turn: world x is -v
    // and world y is u.
    const double r = std::sqrt(0.5);
    for (const Case& c : {Case{0, 0, 3, 4}, Case{1, 0, -4, 3}, Case{3, 45, 3 * r - 4 * r, 3 * r + 4 * r}}) {
        SetWorkingDirection(c.direction, c.angle);
        RecordedOps().clear();
        ASSERT_EQ(EmitToolpathPoint(3, 4, 1), 0);
        const auto pts = Ops(kOutputPoint);
        ASSERT_EQ(pts.size(), 1u);
        EXPECT_NEAR(pts[0].p[0], c.x, 1e-12) << c.direction;
        EXPECT_NEAR(pts[0].p[1], c.y, 1e-12) << c.direction;
    }
}

TEST_F(EmitterTest, TransPathMatrix) {
    SetWorkingDirection(0, 0);
    ASSERT_EQ(EmitToolpathPoint(1, 2, 3), 0);
    job_->params.UseTransPath = true;
    ASSERT_EQ(EmitToolpathPoint(1, 2, 3), 0);  // identity rows: same output
    // Column 3 holds the shift and columns 0 to 2 the factors: x becomes 1 + 10 = 11, and z
    // becomes 2 * 1 + 3 = 5.
    job_->params.TransPath[0][3] = 10;
    job_->params.TransPath[2][0] = 2;
    ASSERT_EQ(EmitToolpathPoint(1, 2, 3), 0);
    const auto pts = Ops(kOutputPoint);
    ASSERT_EQ(pts.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(pts[0].p[k], pts[1].p[k]);
    EXPECT_EQ(pts[2].p[0], 11);
    EXPECT_EQ(pts[2].p[2], 5);
}

TEST_F(EmitterTest, InclinedClearPlane) {
    // Plane through (0, 0, 10) rising by 1 in z per unit of x: normal (-1, 0, 1).
    job_->params.ClearPlaneType = 2;
    double* plane = job_->work.clearPlane;
    // The first three values are a point on the plane, the last three its normal. At x 5 the
    // height is 10 + 5 = 15, whatever y is.
    plane[0] = plane[1] = 0, plane[2] = 10, plane[3] = -1, plane[4] = 0, plane[5] = 1;
    job_->work.clearanceHeight = 10000;
    SetWorkingDirection(0, 0);
    EXPECT_DOUBLE_EQ(ClearPlaneHeightAt(5, 3), 15);
    // A point at the nominal clearance height is sent at the height of the plane over its own
    // position instead.
    ASSERT_EQ(EmitToolpathPoint(5, 0, 10000), 0);
    EXPECT_DOUBLE_EQ(Ops(kOutputPoint)[0].p[2], 15);
    SetWorkingDirection(1, 0);  // section u is world y, v is minus world x
    // Section (0, -5) is world (5, 0), so the height is again 15. Reading the section coordinates
    // as world ones would give 10.
    EXPECT_DOUBLE_EQ(ClearPlaneHeightAt(0, -5), 15);
}

TEST_F(EmitterTest, CallbackFailureIsReturnedAndStopsTheDescent) {
    job_->params.ApproachPlaneZabs = 5;
    ASSERT_EQ(SetFeedKind(kFeedCut), 0);
    ASSERT_EQ(EmitToolpathPoint(0, 0, 20), 0);
    // Operations are counted from 0. Two are recorded by now, so the descent's rapid kind is index
    // 2 and its approach point is index 3, which is size + 1.
    FailAtOp() = int(RecordedOps().size()) + 1;  // the approach point
    EXPECT_EQ(EmitToolpathPoint(0, 0, 2), -4);
    EXPECT_TRUE(EmitterAtClearance());  // keeps its old value
    // The failure comes before the step that restores the cut kind, so rapid stays current. Code
    // that goes on after an error cannot rely on the kind it had set.
    EXPECT_EQ(CurrentFeedKind(), kFeedRapid);
    FailAtOp() = int(RecordedOps().size());
    EXPECT_EQ(EmitPathMarker(4), -4);
    EXPECT_EQ(EmitPathSeparator(3), -4);
    EXPECT_EQ(EmitterCloseOutput(), -4);
}

// Pins the numbers behind the named codes, as the callback receives them unchanged in arg.
TEST_F(EmitterTest, SeparatorAndMarkerCodes) {
    ASSERT_EQ(EmitPathSeparator(kSeparatorDepthPass), 0);
    ASSERT_EQ(EmitPathMarker(kMarkerArriveEnd), 0);
    const auto& ops = RecordedOps();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].op, kOutputSeparator);
    EXPECT_EQ(ops[0].arg, 3);
    EXPECT_EQ(ops[1].op, kOutputMarker);
    EXPECT_EQ(ops[1].arg, 5);
}

}  // namespace
}  // namespace kernel::testing
