/*
 * Exercises one section's linked-list profile storage (insertion, removal, growth, copy, contact
 * replay, dump and reload) and then the placing of section planes and the clipping of their lines.
 * The storage tests share a fixture holding a set with one section from 0 to 10, whose points are
 * compared by following the links and not by array position. The plane tests work on a job bound
 * in SetUp, because the functions they call find their parameters and work values through the
 * current job. A last test takes the segment cutter through each of its four return values.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <vector>

#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionEnvelope.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/SectionSet.h"
#include "tests/kernel/core/KernelTestUtil.h"

namespace kernel {
namespace {

// Follows the next links from slot 0, so the result is in list order whatever slots the points
// occupy. A profile without linked points starts at -1 and gives an empty vector, which keeps
// stale slots out of the result.
std::vector<std::pair<double, double>> Points(const SectionProfile& p) {
    std::vector<std::pair<double, double>> out;
    for (int32_t i = p.linkedCount > 0 ? 0 : -1; i >= 0; i = p.points[i].next) out.emplace_back(p.points[i].x, p.points[i].z);
    return out;
}

class SectionSetTest : public ::testing::Test {
protected:
    // The order matters: the set has to be initialised before it can grow, sections[0] can be
    // written once the reserve has made room, and the section's limits are in place before the
    // reset lays down the initial profile.
    void SetUp() override {
        InitSectionSet(&set_);
        set_.modelSlot = 2;
        ASSERT_EQ(ReserveSectionSet(&set_, 0), 0);
        set_.count = 1;
        set_.sections[0].absStart = 0;
        set_.sections[0].absEnd = 10;
        ASSERT_EQ(ResetSectionSetProfiles(&set_), 0);
    }
    void TearDown() override { FreeSectionSet(&set_); }
    SectionProfile& P() { return set_.sections[0]; }
    SectionSet set_;
};

// SetUp has already reserved once, which gave the 10. The second call grows the array to 20
// although a single section is in use, so a caller that reserves repeatedly gets more room every
// time.
TEST_F(SectionSetTest, ReserveStartsAtTenThenDoubles) {
    EXPECT_EQ(set_.allocated, 10);
    ASSERT_EQ(ReserveSectionSet(&set_, 0), 0);
    EXPECT_EQ(set_.allocated, 20);
}

// A fresh profile occupies slots 0 to 5 linked in array order, with -1 ending the list, so
// freeHead points at slot 6 as the first unused one. The points carry the set's model slot, 2, as
// their source.
TEST_F(SectionSetTest, InitialProfileHasSixPointsInSlotsZeroToFive) {
    EXPECT_EQ(P().linkedCount, 6);
    EXPECT_EQ(P().freeHead, 6);
    const int16_t kinds[6] = {kPointRaised, kPointVertical, kPointFloor, kPointVertical, kPointRaised, kPointEnd};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(P().points[i].kind, kinds[i]);
        EXPECT_EQ(P().points[i].source, 2);
        EXPECT_EQ(P().points[i].next, i < 5 ? i + 1 : -1);
    }
}

// Insertion puts the point behind slot pos and moves pos to the new slot, here 6. Removal names
// the predecessor, so passing 2 unlinks slot 6 and leaves one free slot. The next insertion must
// take that slot before a fresh one: freeHead ends at 7, not 8.
TEST_F(SectionSetTest, RemovedSlotIsReusedByTheNextInsertion) {
    int32_t pos = 2;
    ASSERT_EQ(InsertContactPoint(&P(), &pos, 5, 0), 0);
    EXPECT_EQ(pos, 6);
    RemoveNextProfilePoint(&P(), 2);
    EXPECT_EQ(P().freeCount, 1);
    pos = 2;
    ASSERT_EQ(InsertContactPoint(&P(), &pos, 6, 0), 0);
    EXPECT_EQ(pos, 6);
    EXPECT_EQ(P().freeCount, 0);
    EXPECT_EQ(P().freeHead, 7);
}

TEST_F(SectionSetTest, GrowingThePointArrayKeepsTheList) {
    int32_t pos = 2;
    // Since pos comes back as the new slot, each point goes behind the one before it, with x
    // rising from 0.05 to 5. With the six initial points that makes 106. Walking the links
    // afterwards shows that none was lost when the array grew.
    for (int i = 0; i < 100; ++i) ASSERT_GE(InsertContactPoint(&P(), &pos, 0.05 * (i + 1), 1), 0);
    EXPECT_EQ(P().linkedCount, 106);
    EXPECT_GE(P().pointCapacity, 106);
    EXPECT_EQ(Points(P()).size(), 106u);
}

TEST_F(SectionSetTest, CopyOfAShuffledListIsInArrayOrder) {
    double a[3] = {2, 0, 3}, b[3] = {5, 0, 1};
    ProfilePoint attr;
    ASSERT_EQ(InsertEnvelopeSegment(&P(), a, b, attr), 0);  // new points land in slots 6 onward
    SectionProfile copy;
    InitSectionProfile(&copy);
    // The copy returns the number of points it linked. It keeps the order of the list but
    // renumbers the slots, so in the copy next is i + 1 up to the last point, which has -1.
    ASSERT_EQ(CopySectionProfile(&copy, &P()), P().linkedCount);
    EXPECT_EQ(Points(copy), Points(P()));
    for (int32_t i = 0; i < copy.linkedCount; ++i) EXPECT_EQ(copy.points[i].next, i + 1 < copy.linkedCount ? i + 1 : -1);
    FreeSectionProfile(&copy);
}

// A contact edge at height 4 is built in a scratch profile, stored with section 0 and then
// replayed into that section's own untouched profile.
TEST_F(SectionSetTest, ContactGroupReplaysItsSegmentsButSkipsNonContacts) {
    SectionProfile scratch;
    InitSectionProfile(&scratch);
    scratch.absStart = 0;
    scratch.absEnd = 10;
    ASSERT_EQ(ResetSectionProfile(&set_, &scratch), 0);
    double a[3] = {2, 0, 4}, b[3] = {4, 0, 4};
    ProfilePoint attr;
    attr.entity = 3;
    attr.kind = kPointFace;
    ASSERT_EQ(InsertEnvelopeSegment(&scratch, a, b, attr), 0);
    ASSERT_EQ(ResetContactStores(&set_, 0, 1), 0);
    ASSERT_EQ(StoreSectionContacts(&P(), &scratch, 2, 3), 0);
    // Storing takes the whole scratch list, initial points included, so it is the replay that has
    // to leave the non-contacts out.
    EXPECT_EQ(P().store[0].count, scratch.linkedCount);
    // The entry just behind the used part of the store carries entity -2 as its end mark.
    EXPECT_EQ(P().store[P().storeUsed].entity, -2);
    ASSERT_EQ(ReplaySectionContacts(&set_, 0), 0);
    // Only the contact edge comes back: the floor and vertical links are not replayed.
    const auto pts = Points(P());
    bool found = false;
    for (const auto& p : pts) found = found || (p.first == 2 && p.second == 4);
    EXPECT_TRUE(found);
    // Ten points are the six initial ones plus four that the replayed edge adds.
    EXPECT_EQ(pts.size(), 10u);
    FreeSectionProfile(&scratch);
}

TEST_F(SectionSetTest, SavedSectionReloadsTheSamePoints) {
    testing::TempDir dir;
    std::snprintf(set_.dump.path, sizeof set_.dump.path, "%s", dir.File("dump.tmp").c_str());
    double a[3] = {1, 0, 2}, b[3] = {7, 0, 5};
    ProfilePoint attr;
    ASSERT_EQ(InsertEnvelopeSegment(&P(), a, b, attr), 0);
    const auto before = Points(P());
    ASSERT_EQ(OpenSectionSetDump(&set_), 0);
    ASSERT_EQ(SaveSection(&set_, 0), 0);
    // Releasing empties the list, so the points compared below can come from nowhere but the dump
    // file.
    ReleaseSection(&set_, 0);
    EXPECT_EQ(P().state, kSectionSavedOnly);
    EXPECT_EQ(P().linkedCount, 0);
    ASSERT_EQ(ReloadSection(&set_, 0), 0);
    EXPECT_EQ(P().state, kSectionSaved);
    EXPECT_EQ(Points(P()), before);
    // The file: header (magic "MRDL" reversed on disk), set record, one section record.
    ASSERT_EQ(FreeSectionSet(&set_), 0);
    const std::string bytes = testing::ReadFile(dir.File("dump.tmp"));
    // The fixed part is 128 + 84 + 76 = 288 bytes, and each point adds 38. A section with just its
    // six initial points would give 288 + 228 = 516.
    ASSERT_EQ(bytes.size(), size_t(128 + 84 + 76 + 38 * before.size()));
    EXPECT_EQ(bytes.substr(0, 4), "LDRM");
}

TEST_F(SectionSetTest, DamagedDumpIsABadReadNotACrash) {
    testing::TempDir dir;
    std::snprintf(set_.dump.path, sizeof set_.dump.path, "%s", dir.File("dump.tmp").c_str());
    ASSERT_EQ(OpenSectionSetDump(&set_), 0);
    ASSERT_EQ(SaveSection(&set_, 0), 0);
    // A hostile point count in the saved record.
    std::fseek(set_.dump.file, P().dumpOffset, SEEK_SET);
    // Read as a little-endian 32-bit integer this is 2147483647, the largest positive count. The
    // reload has to refuse it with a syntax error instead of sizing or reading an array from it.
    const uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    std::fwrite(huge, 1, 4, set_.dump.file);
    ReleaseSection(&set_, 0);
    EXPECT_EQ(ReloadSection(&set_, 0), kKernelErrSyntax);
}

TEST_F(SectionSetTest, DumpCutBeforeTheRecordIsNotAReload) {
    testing::TempDir dir;
    std::snprintf(set_.dump.path, sizeof set_.dump.path, "%s", dir.File("dump.tmp").c_str());
    double a[3] = {1, 0, 2}, b[3] = {7, 0, 5};
    ProfilePoint attr;
    ASSERT_EQ(InsertEnvelopeSegment(&P(), a, b, attr), 0);
    ASSERT_EQ(OpenSectionSetDump(&set_), 0);
    ASSERT_EQ(SaveSection(&set_, 0), 0);
    ReleaseSection(&set_, 0);
    // The buffered bytes must reach the file before it is cut. Flushed later, they would be
    // written past the cut and lengthen the file again.
    std::fflush(set_.dump.file);
    // Two bytes of the section's record remain, so even its first four-byte field cannot be read
    // whole.
    ASSERT_EQ(::ftruncate(::fileno(set_.dump.file), P().dumpOffset + 2), 0);
    EXPECT_EQ(ReloadSection(&set_, 0), kKernelErrSyntax);
    EXPECT_EQ(P().state, kSectionSavedOnly);  // still to be reloaded, never taken as done
    EXPECT_EQ(P().linkedCount, 0);
}

// ---------------------------------------------------------------------------------------
// Section planes and line extents

class SectionPlanesTest : public ::testing::Test {
protected:
    void SetUp() override {
        job_ = CreateKernelJob();
        BindKernelJob(job_);
    }
    // The section tables are freed while the job is still bound, and the binding is cleared last
    // so that the next test does not start with a pointer to a freed job.
    void TearDown() override {
        FreeSectionTables();
        FreeKernelJob(job_);
        BindKernelJob(nullptr);
    }
    KernelJob* job_ = nullptr;
};

// The radius, 0.1, equals the chordal tolerance, which leaves steps of a quarter turn: (0, 1),
// (-1, 0), (0, -1). The entries lie on the unit circle, so the tool's size is not in them.
// arcCount is 2 although a third entry is filled, and that closing entry is compared exactly,
// without a rounding margin.
TEST_F(SectionPlanesTest, CoarseToleranceGivesAQuarterTurnArcTable) {
    job_->params.Diam = 0.2;
    job_->params.CHTol = 0.1;
    ASSERT_EQ(BuildToolArcTables(), 0);
    const SectionPassState& ps = CurrentSectionPass();
    ASSERT_EQ(ps.arcCount, 2);
    EXPECT_NEAR(ps.arcX[0], 0, 1e-12);
    EXPECT_NEAR(ps.arcZ[0], 1, 1e-12);
    EXPECT_NEAR(ps.arcX[1], -1, 1e-12);
    EXPECT_NEAR(ps.arcZ[1], 0, 1e-12);
    EXPECT_EQ(ps.arcX[2], 0);
    EXPECT_EQ(ps.arcZ[2], -1);
}

TEST_F(SectionPlanesTest, CutPositionsBecomeOrHalveThePlanes) {
    KernelWork* w = CurrentWork();
    w->outer[0] = 0, w->outer[3] = 100, w->outer[1] = 0, w->outer[4] = 50;
    w->direction = 0;
    SetSectionDirection();
    SectionSet set;
    InitSectionSet(&set);
    // The cut at 1.0 falls on a regular plane and adds nothing. From 2 the cut at 3.5 is 1.5 away,
    // more than the pitch of 1, so the gap is halved at 2.75. The pitch then restarts from the
    // cut: 4.5 fits, while 5.5 would pass the end at 5.
    const double cuts[2] = {1.0, 3.5};
    ASSERT_EQ(PlaceSections(&set, 0, 5, 1, nullptr, 2, cuts), set.count);
    std::vector<double> pos;
    for (int32_t i = 0; i < set.count; ++i) pos.push_back(set.sections[i].position);
    const std::vector<double> want = {0, 1, 2, 2.75, 3.5, 4.5};
    ASSERT_EQ(pos.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(pos[i], want[i]);
    FreeSectionSet(&set);
}

// With direction 0 the planes are spread along Y, so an extent of 10 divided by 4 planes gives a
// pitch of 2.5. In recut mode 3 the pitch set beforehand must survive the same call, which is why
// it is changed to 1 in between.
TEST_F(SectionPlanesTest, NbPlanesSetsThePitchUnlessRecutModeIsThree) {
    job_->models[2].max[1] = 10;
    job_->params.NbPlanes = 4;
    job_->params.UseXYZmargin[1] = true;
    KernelWork* w = CurrentWork();
    w->direction = 0;
    ASSERT_EQ(ComputeMachiningBox(), 0);
    EXPECT_DOUBLE_EQ(w->pitch, 2.5);
    w->pitch = 1;
    job_->params.RecutMode = 3;
    ASSERT_EQ(ComputeMachiningBox(), 0);
    EXPECT_DOUBLE_EQ(w->pitch, 1);
}

TEST_F(SectionPlanesTest, ToolEdgeModeShiftsTheBoxByTheRadius) {
    job_->params.XYZmode[0] = 1;
    job_->params.UseXYZmin[0] = true;
    job_->params.XYZmin[0] = 0;
    job_->params.XYZstock[0] = 1;
    job_->params.Diam = 6;
    ASSERT_EQ(ComputeMachiningBox(), 0);
    // The limit 0 moves by the stock of 1 and the tool radius of 3, which makes 4.
    EXPECT_DOUBLE_EQ(CurrentWork()->box[0], 4);
}

TEST_F(SectionPlanesTest, ClearPlaneOfTypeTwoNeedsItsModel) {
    job_->params.ClearPlaneType = 2;
    EXPECT_EQ(ComputeMachiningBox(), kKernelErrClearPlane);
}

TEST_F(SectionPlanesTest, LineExtentByDirection) {
    KernelWork* w = CurrentWork();
    w->outer[0] = 0, w->outer[1] = 0, w->outer[3] = 100, w->outer[4] = 50;
    SectionProfile s;
    s.position = 5;
    s.direction = 0;
    ComputeSectionLineExtent(&s);
    EXPECT_EQ(s.absStart, 0);
    EXPECT_EQ(s.absEnd, 100);
    EXPECT_EQ(s.xyBox[1], 5);
    // Direction 1 is a quarter turn, so position 5 lands at x = -5. That is outside the
    // rectangle's 0 to 100, yet the extent is still the full 0 to 50: this direction does not test
    // whether the line meets the rectangle.
    s.direction = 1;
    ComputeSectionLineExtent(&s);
    EXPECT_EQ(s.absEnd, 50);
    EXPECT_EQ(s.xyBox[0], -5);
    // 45 degrees through the centre (50, 25): position (-50 + 25)/sqrt 2.
    s.direction = 3;
    // A line of slope 1 through (50, 25) enters the rectangle at (25, 0) and leaves it at (75,
    // 50), which are the two corners expected in xyBox.
    s.angle = 45;
    s.position = (25.0 - 50.0) / std::sqrt(2.0);
    ComputeSectionLineExtent(&s);
    EXPECT_NEAR(s.xyBox[0], 25, 1e-9);
    EXPECT_NEAR(s.xyBox[1], 0, 1e-9);
    EXPECT_NEAR(s.xyBox[2], 75, 1e-9);
    EXPECT_NEAR(s.xyBox[3], 50, 1e-9);
    s.position = 1000;  // misses the rectangle
    ComputeSectionLineExtent(&s);
    // A miss is reported as an inverted range, with the start far above the end, so a caller has
    // to compare the two before using them.
    EXPECT_EQ(s.absStart, 1e10);
    EXPECT_EQ(s.absEnd, -1e10);
    // Direction 4 leaves the extent as the caller set it. The 7 is written first so that a value
    // left by the previous call cannot pass for it.
    s.direction = 4;
    s.absStart = 7;
    ComputeSectionLineExtent(&s);
    EXPECT_EQ(s.absStart, 7);
}

// The result says where the line meets the segment: 1 at the first end, 2 at the second, 3 in
// between, 0 for a miss that leaves the output untouched. When both ends lie on the line, as a and
// b do at 5, the first one wins. From c to e the second coordinate runs from 7 to 3, so 5 is
// halfway and x is (2 + 0) / 2 = 1.
TEST(CutSegmentTest, EndsOnTheLineAndMisses) {
    const double a[3] = {1, 5, 2}, b[3] = {3, 5, 4}, c[3] = {2, 7, 0};
    double out[3] = {-1, -1, -1};
    EXPECT_EQ(CutSegmentAtPosition(a, b, out, 5), 1);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(CutSegmentAtPosition(c, b, out, 5), 2);
    const double d[3] = {2, 9, 0};
    out[0] = -7;
    EXPECT_EQ(CutSegmentAtPosition(c, d, out, 5), 0);
    EXPECT_EQ(out[0], -7);
    const double e[3] = {0, 3, 0};
    EXPECT_EQ(CutSegmentAtPosition(c, e, out, 5), 3);
    EXPECT_DOUBLE_EQ(out[0], 1);
}

}  // namespace
}  // namespace kernel
