/*
 * These tests check how a section profile is cleaned of narrow spikes, pits, notches and folds,
 * how collinear points are thinned out, and how one profile is merged into another. A profile is
 * an array of points chained by next indices; the tests fill it from a compact list, run one
 * operation, then walk the chain and compare it with the expected points. The tolerance is CHTol
 * of the job bound to the kernel, so a job must be bound before cleaning starts. The kind, source
 * and entity of a point describe the link that leaves it towards the next point, which is why a
 * bridge shows up in the attributes of its left end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel/core/KernelJob.h"
#include "kernel/core/ProfileMerge.h"
#include "kernel/core/SectionEnvelope.h"
#include "kernel/core/SectionSet.h"

namespace kernel {
namespace {

// A compact profile point for the tables below. Cases that depend on the origin of a link give
// source and entity explicitly; source 1 with entity -1 marks a containment clip.
struct P {
    double x, z;
    int16_t kind;
    int16_t source = 2;
    int16_t entity = 5;
};

constexpr double kFar = 1e10;

// The walls and far points around the interior points given, as the initial profile has them.
std::vector<P> Framed(const std::vector<P>& inner, double floorZ = 0) {
    // Three points come before the inner ones, so inner point i sits at list position i + 3; the
    // positions used in the tests below count from there. The closing wall at x = 10 starts at the
    // height of the last inner point, which keeps the final link level.
    std::vector<P> all = {{-kFar, kFar, kPointRaised}, {0, kFar, kPointVertical}, {0, floorZ, kPointFloor}};
    all.insert(all.end(), inner.begin(), inner.end());
    const double zEnd = inner.empty() ? floorZ : inner.back().z;
    all.push_back({10, zEnd, kPointVertical});
    all.push_back({10, kFar, kPointRaised});
    all.push_back({kFar, kFar, kPointEnd});
    return all;
}

// Stores the points in slots 0 to n - 1 in list order, each linked to the next and the last one to
// -1. The function returns void because ASSERT_EQ requires that.
void Fill(SectionProfile* prof, const std::vector<P>& pts) {
    ASSERT_EQ(ReserveProfilePoints(prof, int32_t(pts.size()) + 4), 0);
    for (size_t i = 0; i < pts.size(); ++i) {
        ProfilePoint p;
        p.x = pts[i].x;
        p.z = pts[i].z;
        p.kind = pts[i].kind;
        p.source = pts[i].source;
        p.entity = pts[i].entity;
        // Nonzero values here let a test see that a bridge resets subIndex and slope to 0.
        p.subIndex = 3;
        p.slope = 0.5;
        p.next = i + 1 < pts.size() ? int32_t(i + 1) : -1;
        prof->points[i] = p;
    }
    prof->linkedCount = int32_t(pts.size());
    prof->freeCount = 0;
    // freeHead is the index just past the last point; four more slots than the list needs were
    // reserved.
    prof->freeHead = int32_t(pts.size());
    prof->absStart = 0;
    prof->absEnd = 10;
}

// Follows the links and not the array order, since cleaning unlinks points without the tests
// relying on where the others are stored. The walk stops after linkedCount + 1 points, so a chain
// that loops or is longer than its count ends as a size mismatch and not as an endless loop.
std::vector<ProfilePoint> ListOf(const SectionProfile& p) {
    std::vector<ProfilePoint> out;
    for (int32_t i = 0; i >= 0 && int32_t(out.size()) <= p.linkedCount; i = p.points[i].next) out.push_back(p.points[i]);
    return out;
}

// Keeps only the coordinates. They can be compared exactly because cleaning is expected to drop
// points, not to move the remaining ones; kinds and attributes are checked separately.
std::vector<std::pair<double, double>> Shape(const SectionProfile& p) {
    std::vector<std::pair<double, double>> out;
    for (const ProfilePoint& q : ListOf(p)) out.emplace_back(q.x, q.z);
    return out;
}

std::vector<std::pair<double, double>> ShapeOf(const std::vector<P>& pts) {
    std::vector<std::pair<double, double>> out;
    for (const P& q : pts) out.emplace_back(q.x, q.z);
    return out;
}

// Holds one job and one profile per test. The job is created and given its tolerance before it is
// bound, and on the way out it is unbound before it is freed, so the kernel is not left with a
// pointer to a deleted job.
class ProfileCleanTest : public ::testing::Test {
protected:
    void SetUp() override {
        job_ = CreateKernelJob();
        ASSERT_NE(job_, nullptr);
        job_->params.CHTol = 0.01;
        BindKernelJob(job_);
        InitSectionProfile(&prof_);
    }
    void TearDown() override {
        FreeSectionProfile(&prof_);
        BindKernelJob(nullptr);
        FreeKernelJob(job_);
    }
    // Changes the bound job directly, so the next cleaning already uses the new tolerance.
    void Tol(double t) { job_->params.CHTol = t; }
    KernelJob* job_ = nullptr;
    SectionProfile prof_;
};

// A spike between two vertical links: cut off only when narrower than the tolerance.
TEST_F(ProfileCleanTest, NarrowSpikeIsCutOffAndTheProfileRunsFromFootToFoot) {
    struct Case {
        double width;
        // With a tolerance of 0.01, a width of 0.005 is cut and 0.05 is kept.
        bool cut;
    } cases[] = {{0.005, true}, {0.05, false}};
    for (const Case& c : cases) {
        // The spike rises from its left foot (4, 0) to height 3 and comes back down to its right
        // foot, at positions 3 to 6. Cutting it removes the two top points, so the right foot
        // moves from position 6 to 4.
        const std::vector<P> pts = Framed({{4, 0, kPointVertical},
                                           {4, 3, kPointFace, 2, 8},
                                           {4 + c.width, 3, kPointVertical},
                                           {4 + c.width, 0, kPointFloor, 2, -1}});
        Fill(&prof_, pts);
        EXPECT_EQ(CleanSectionProfile(&prof_), 0);
        const std::vector<ProfilePoint> got = ListOf(prof_);
        if (!c.cut) {
            EXPECT_EQ(Shape(prof_), ShapeOf(pts)) << c.width;
            continue;
        }
        ASSERT_EQ(got.size(), pts.size() - 2);
        EXPECT_EQ(got[3].x, 4);
        EXPECT_EQ(got[3].z, 0);
        EXPECT_EQ(got[3].kind, kPointEdge);  // the bridge takes source and entity of the right foot
        EXPECT_EQ(got[3].source, 2);
        EXPECT_EQ(got[3].entity, -1);
        EXPECT_EQ(got[3].subIndex, 0);
        EXPECT_EQ(got[3].slope, 0);
        EXPECT_EQ(got[4].x, 4 + c.width);
        EXPECT_EQ(got[4].z, 0);
        EXPECT_EQ(got.back().kind, kPointEnd);
    }
}

TEST_F(ProfileCleanTest, NarrowPitIsBridgedAtTheTopUnlessAContainmentClipBordersIt) {
    struct Case {
        double width;
        // Source and entity of the link that leaves the right rim. They matter because a bridge
        // takes its attributes from there, and because a containment clip at that place forbids
        // the bridge.
        int16_t rightSource, rightEntity;
        bool bridged;
    } cases[] = {
        {0.05, 2, 9, true},
        {0.2, 2, 9, false},
        {0.05, 1, -1, false},  // a containment clip on the right: neither pass 2 nor 3 may bridge
    };
    for (const Case& c : cases) {
        // The rims are at positions 4 and 7 and the two bottom points lie between them at height
        // 2. The pit is 3 deep, and at a tolerance of 0.01 a width of 0.05 is bridged while 0.2 is
        // not. Bridging drops the bottom points, so the right rim moves to position 5.
        const std::vector<P> pts = Framed({{2, 5, kPointFace},
                                           {4, 5, kPointVertical},
                                           {4, 2, kPointFace},
                                           {4 + c.width, 2, kPointVertical},
                                           {4 + c.width, 5, kPointFace, c.rightSource, c.rightEntity}},
                                          5);
        Fill(&prof_, pts);
        CleanSectionProfile(&prof_);
        const std::vector<ProfilePoint> got = ListOf(prof_);
        if (!c.bridged) {
            EXPECT_EQ(Shape(prof_), ShapeOf(pts)) << c.width << " " << c.rightSource;
            continue;
        }
        ASSERT_EQ(got.size(), pts.size() - 2);
        EXPECT_EQ(got[4].x, 4);
        EXPECT_EQ(got[4].z, 5);
        EXPECT_EQ(got[4].kind, kPointEdge);
        EXPECT_EQ(got[4].entity, 9);
        EXPECT_EQ(got[5].x, 4 + c.width);
        EXPECT_EQ(got[5].z, 5);
    }
}

TEST_F(ProfileCleanTest, OnePointVNotchDisappearsExceptBesideAContainmentWall) {
    // pp, p (a vertical link down to q), q the notch bottom, r back up.
    struct Case {
        int16_t ppKind, ppSource, ppEntity;
        double depth;
        bool removed;
    } cases[] = {
        {kPointEdge, 2, 5, 0.1, true},    // narrower than 10 tol and deeper than wide
        {kPointFace, 1, -1, 0.1, false},  // p is a containment wall
        {kPointEdge, 2, 5, 0.02, false},  // shallower than wide
    };
    for (const Case& c : cases) {
        // The notch is 0.04 wide in each case, below ten times the tolerance, which is 0.1. A
        // depth of 0.1 is greater than the width and 0.02 is not. Only the bottom point q is
        // dropped; p stays and links straight to r.
        const std::vector<P> pts = Framed({{3, 5, c.ppKind, c.ppSource, c.ppEntity},
                                           {4, 5, kPointVertical},
                                           {4, 5 - c.depth, kPointEdge, 2, 6},
                                           {4.04, 5, kPointFace}},
                                          5);
        Fill(&prof_, pts);
        CleanSectionProfile(&prof_);
        const std::vector<ProfilePoint> got = ListOf(prof_);
        if (!c.removed) {
            EXPECT_EQ(Shape(prof_), ShapeOf(pts)) << c.ppSource << " " << c.depth;
            continue;
        }
        ASSERT_EQ(got.size(), pts.size() - 1);
        EXPECT_EQ(got[4].x, 4);
        EXPECT_EQ(got[4].kind, kPointEdge);  // the link takes the notch's attributes
        EXPECT_EQ(got[4].entity, 6);
        EXPECT_EQ(got[5].x, 4.04);
    }
}

TEST_F(ProfileCleanTest, TwoPointNotchIsBridged) {
    // The mouth runs from x = 4 to 4.05, so it is 0.05 wide, and the notch is 0.2 deep. Both
    // bottom points go, and the left rim becomes an edge that takes entity 3 from the right rim in
    // place of its own entity 1.
    const std::vector<P> pts = Framed({{4, 5, kPointFace, 2, 1},
                                       {4.01, 4.8, kPointFace},
                                       {4.03, 4.8, kPointFace},
                                       {4.05, 5, kPointFace, 2, 3}},
                                      5);
    Fill(&prof_, pts);
    CleanSectionProfile(&prof_);
    const std::vector<ProfilePoint> got = ListOf(prof_);
    ASSERT_EQ(got.size(), pts.size() - 2);
    EXPECT_EQ(got[3].x, 4);
    EXPECT_EQ(got[3].kind, kPointEdge);
    EXPECT_EQ(got[3].entity, 3);  // s has source 2 and an entity
    EXPECT_EQ(got[4].x, 4.05);
}

TEST_F(ProfileCleanTest, OverhangFoldedBackWithinTheToleranceIsRemoved) {
    // The second point goes back by 0.005 in x, within the tolerance of 0.01. From (2, 1) to
    // (1.995, 0.5) x changes by 0.01 per unit of z, so at z = 1.3 the line is at x = 2.003,
    // exactly where the third point lies.
    const std::vector<P> pts = Framed({{2, 1, kPointFace},
                                       {1.995, 0.5, kPointFace},  // left of and below the previous point
                                       {2.003, 1.3, kPointFace},  // on the line through the two before
                                       {5, 1.3, kPointFace}});
    Fill(&prof_, pts);
    CleanSectionProfile(&prof_);
    std::vector<P> want = pts;
    // Position 4 is the point (1.995, 0.5) that folds back.
    want.erase(want.begin() + 4);
    EXPECT_EQ(Shape(prof_), ShapeOf(want));
}

// Vertical links between contacts; with a zero tolerance only the last pass acts, and it does
// not know the first case.
TEST_F(ProfileCleanTest, VerticalLinksBetweenContacts) {
    struct Case {
        const char* name;
        std::vector<P> inner;
        double tol;
        // Positions count the three framing points, so 4 is the start of the vertical link and 5
        // is its end.
        int removedPosition;  // list position removed, -1 none
        int16_t kindAfterAt;  // expected kind at removedPosition - 1 after cleaning
    } cases[] = {
        {"edge-link-edge level", {{3, 2, kPointEdge}, {4, 2.005, kPointVertical}, {4, 2, kPointVertex}, {6, 2, kPointEdge}},
         0.01, 4, kPointEdge},
        {"edge-link-edge, zero tolerance",
         {{3, 2, kPointEdge}, {4, 2.005, kPointVertical}, {4, 2, kPointVertex}, {6, 2, kPointEdge}}, 0, -1, 0},
        {"face-link-edge", {{3, 2, kPointFace}, {4, 2.5, kPointVertical}, {4, 3, kPointEdge, 2, 4}, {6, 3, kPointFace}},
         0.01, 5, kPointEdge},
        {"face-link-edge, zero tolerance",
         {{3, 2, kPointFace}, {4, 2.5, kPointVertical}, {4, 3, kPointEdge, 2, 4}, {6, 3, kPointFace}}, 0, 5, kPointEdge},
        {"edge-link-face", {{3, 2, kPointEdge}, {4, 2.5, kPointVertical}, {4, 3, kPointFace}, {6, 3, kPointFace}}, 0, 4,
         kPointEdge},
        {"containment face-link-edge",
         {{3, 2, kPointFace, 1, -1}, {4, 2.5, kPointVertical}, {4, 3, kPointEdge}, {6, 3, kPointFace}}, 0, -1, 0},
    };
    // In the level case the link is only 0.005 high and its start is dropped, which needs the
    // tolerance. The face-link-edge and edge-link-face cases have a link 0.5 high and are still
    // simplified at zero tolerance: the first drops the end of the link, so (4, 2.5) leads
    // straight to (6, 3), and the second drops its start, so (3, 2) leads straight to (4, 3). A
    // containment face in front of the link prevents this.
    for (const Case& c : cases) {
        Tol(c.tol);
        const std::vector<P> pts = Framed(c.inner);
        Fill(&prof_, pts);
        CleanSectionProfile(&prof_);
        std::vector<P> want = pts;
        if (c.removedPosition >= 0) want.erase(want.begin() + c.removedPosition);
        EXPECT_EQ(Shape(prof_), ShapeOf(want)) << c.name;
        // The point before the removed one now links across the gap. In the face-link-edge cases
        // that point was vertical, so its kind has to change to edge.
        if (c.removedPosition >= 0) {
            EXPECT_EQ(ListOf(prof_)[size_t(c.removedPosition - 1)].kind, c.kindAfterAt) << c.name;
        }
    }
}

// The spike is 0.001 wide and the notch 0.002 wide and 0.5 deep. Both would be well within the
// limits at the usual 0.01, but no width is below zero.
TEST_F(ProfileCleanTest, ZeroToleranceLeavesSpikesAndNotchesAlone) {
    Tol(0);
    const std::vector<P> pts = Framed({{2, 0, kPointVertical},
                                       {2, 3, kPointFace},
                                       {2.001, 3, kPointVertical},
                                       {2.001, 0, kPointFace},
                                       {4, 5, kPointFace},
                                       {4.001, 4.5, kPointFace},
                                       {4.002, 5, kPointFace}});
    Fill(&prof_, pts);
    CleanSectionProfile(&prof_);
    EXPECT_EQ(Shape(prof_), ShapeOf(pts));
}

// The two walls are only 0.001 apart, so the gap would count as narrow if there were more points.
// With five points both functions return 0 and leave the list as it is.
TEST_F(ProfileCleanTest, ShortProfilesAreLeftAlone) {
    const std::vector<P> pts = {{-kFar, kFar, kPointRaised},
                                {0, kFar, kPointVertical},
                                {0.001, 0, kPointVertical},
                                {0.001, kFar, kPointRaised},
                                {kFar, kFar, kPointEnd}};
    Fill(&prof_, pts);
    EXPECT_EQ(CleanSectionProfile(&prof_), 0);
    EXPECT_EQ(RemoveCollinearPoints(&prof_), 0);
    EXPECT_EQ(Shape(prof_), ShapeOf(pts));
}

TEST_F(ProfileCleanTest, CollinearPointsGoEveryOtherStep) {
    const std::vector<P> pts = Framed({{1, 1, kPointFace}, {2, 2, kPointFace}, {3, 3, kPointFace}, {4, 4, kPointFace}});
    Fill(&prof_, pts);
    EXPECT_EQ(RemoveCollinearPoints(&prof_), 0);
    // The walk removes the point after p when the one after that is on the line, then moves on
    // to the next survivor.
    std::vector<P> want = pts;
    // The points (0, 0) to (4, 4) at positions 2 to 6 lie on one line. From (0, 0) the walk drops
    // (1, 1) and goes on to (2, 2), from which it drops (3, 3), so (2, 2) survives although it is
    // collinear too. The higher position is erased first so that position 3 still means (1, 1).
    want.erase(want.begin() + 5);
    want.erase(want.begin() + 3);
    EXPECT_EQ(Shape(prof_), ShapeOf(want));
}

TEST(ProfilePointLineDistance, MeasuresToTheLineOrToTheFirstPointWhenDegenerate) {
    ProfilePoint a, b, p;
    // p lies beyond b, so the distance to the segment would be about 6.7, while the distance to
    // the infinite line is 3.
    a.x = 0, a.z = 0, b.x = 4, b.z = 0, p.x = 10, p.z = 3;
    EXPECT_DOUBLE_EQ(ProfilePointLineDistance(p, a, b), 3);  // the line, not the segment
    // The squared length is 0.000001 + 0.000001 = 0.000002, so the distance to a is returned: 5
    // for the offsets 3 and 4.
    b.x = 0.001, b.z = 0.001;                                 // squared length below 1e-5
    p.x = 3, p.z = 4;
    EXPECT_DOUBLE_EQ(ProfilePointLineDistance(p, a, b), 5);
}

// MergeSectionProfileInto reads its first argument and changes its second. Both profiles start out
// with the floor alone over the same range, then one gets a raised segment, and the merge is tried
// in both directions.
TEST(ProfileMerge, FloorOnlyProfileChangesNothingAndRaisedEdgesCarryOver) {
    SectionSet set;
    InitSectionSet(&set);
    set.modelSlot = 2;
    SectionProfile from, into;
    InitSectionProfile(&from);
    InitSectionProfile(&into);
    from.absStart = into.absStart = 0;
    from.absEnd = into.absEnd = 10;
    ASSERT_EQ(ResetSectionProfile(&set, &from), 0);
    ASSERT_EQ(ResetSectionProfile(&set, &into), 0);
    ProfilePoint attr;
    attr.source = 2;
    attr.entity = 1;
    attr.kind = kPointFace;
    // The mark is set on purpose, so that the check at the end can see the merge clear it.
    attr.crossMark = 1;
    double a[3] = {2, 0, 1}, b[3] = {6, 0, 1};
    ASSERT_EQ(InsertEnvelopeSegment(&into, a, b, attr), 0);
    const auto before = Shape(into);
    // The source holds just the floor, which lies below the raised segment and adds nothing, so
    // the target keeps its shape.
    EXPECT_EQ(MergeSectionProfileInto(&from, &into), 0);
    EXPECT_EQ(Shape(into), before);

    // In the other direction the floor-only profile takes on the raised segment and ends with the
    // same points as the one it was merged from.
    EXPECT_EQ(MergeSectionProfileInto(&into, &from), 0);
    EXPECT_EQ(Shape(from), before);
    for (const ProfilePoint& q : ListOf(from)) {
        if (q.kind == kPointFace) {
            EXPECT_EQ(q.crossMark, 0);  // merges clear both marks
        }
    }
    FreeSectionProfile(&from);
    FreeSectionProfile(&into);
}

}  // namespace
}  // namespace kernel
