// Z-level contours: crossings of hand-made section profiles with a height, their chaining
// into contours, and the properties of the contours of real meshes (closed, never crossing,
// each on the part's side that LaceMode asks for, the tool touching the part there).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kernel/core/SectionSlicing.h"
#include "kernel/strategies/LevelContours.h"
#include "tests/kernel/strategies/ZLevelTestUtil.h"

namespace kernel::testing {
namespace {

// The last inner point of a profile is the foot of its closing vertical, as in a sliced one.
constexpr Pt Foot(double x, double z) { return {x, z, kPointVertical}; }

// A square column |x|, |y| <= 1.5 standing 5 high on a floor at 0, cut by sections at -2 .. 2
// in both directions (pitch 1).
std::vector<Pt> ColumnProfile(double position) {
    if (std::fabs(position) > 1.5) return {{-3, 0}, Foot(3, 0)};
    return {{-3, 0}, {-1.6, 0}, {-1.5, 5}, {1.5, 5}, {1.6, 0}, Foot(3, 0)};
}

class LevelContourFixture : public BoundJobTest {
protected:
    void SetUp() override {
        BoundJobTest::SetUp();
        job_->work.pitch = 1;
        job_->params.CHTol = 0.01;
    }
    // Set 0 along X with its sections at y = positions; set 1 along Y at x = -positions.
    template <typename F0, typename F1>
    void Sections(const std::vector<double>& p0, F0 f0, const std::vector<double>& p1, F1 f1) {
        MakeSectionSet(&job_->sections[4], p0, f0);
        MakeSectionSet(&job_->sections[5], p1, f1);
    }
    int Trace(double z, LevelContourList* list) {
        ContourCrossingSets sets;
        int rc = InitContourCrossings(sets);
        if (rc >= 0) rc = InitLevelContourList(list, 10);
        if (rc >= 0) rc = FindContourCrossings(sets, 0, z);
        if (rc >= 0) rc = FindContourCrossings(sets, 1, z);
        crossings_ = int(sets[0].crossings.size() + sets[1].crossings.size());
        if (rc >= 0) rc = TraceLevelContours(sets, list);
        FreeContourCrossings(sets);
        return rc;
    }
    int crossings_ = 0;
};

const std::vector<double> kFive = {-2, -1, 0, 1, 2};

TEST_F(LevelContourFixture, AnIsolatedColumnGivesOneClosedRingAndItsPlateauNone) {
    Sections(kFive, ColumnProfile, kFive, ColumnProfile);
    LevelContourList list;
    ASSERT_EQ(Trace(2.5, &list), 0);
    EXPECT_EQ(crossings_, 12);
    ASSERT_EQ(list.count(), 1);
    const LevelContour& c = list.contours[0];
    EXPECT_EQ(c.closed, 1);
    EXPECT_EQ(c.count, 12);
    EXPECT_LE(std::hypot(c.end[0] - c.start[0], c.end[1] - c.start[1]), 2 * 1.5556349186104048);
    EXPECT_NEAR(c.xmin, -1.55, 1e-4);
    EXPECT_NEAR(c.ymax, 1.55, 1e-4);
    // The top of the column lies exactly at the height: it is not cut.
    LevelContourList top;
    ASSERT_EQ(Trace(5, &top), 0);
    EXPECT_EQ(crossings_, 0);
    EXPECT_EQ(top.count(), 0);
}

TEST_F(LevelContourFixture, ASpikeThinnerThanHalfTheToleranceVanishes) {
    auto spike = [](double) { return std::vector<Pt>{{-3, 0}, {-0.001, 0}, {0, 5}, {0.001, 0}, Foot(3, 0)}; };
    auto flat = [](double) { return std::vector<Pt>{{-3, 0}, Foot(3, 0)}; };
    Sections({0}, spike, {0}, flat);
    LevelContourList list;
    ASSERT_EQ(Trace(2, &list), 0);
    EXPECT_EQ(crossings_, 0);
    // Wider than half the tolerance it stays.
    auto ridge = [](double) { return std::vector<Pt>{{-3, 0}, {-0.01, 0}, {0, 5}, {0.01, 0}, Foot(3, 0)}; };
    Sections({0}, ridge, {0}, flat);
    ASSERT_EQ(Trace(2, &list), 0);
    EXPECT_EQ(crossings_, 2);
}

TEST_F(LevelContourFixture, ChainsOfFewerThanThreeCrossingsAreDropped) {
    // One short bump on one section: two crossings facing each other.
    auto bump = [](double) { return std::vector<Pt>{{-3, 0}, {-0.6, 0}, {-0.5, 5}, {0.5, 5}, {0.6, 0}, Foot(3, 0)}; };
    auto flat = [](double) { return std::vector<Pt>{{-3, 0}, Foot(3, 0)}; };
    Sections({0}, bump, {5}, flat);
    LevelContourList list;
    ASSERT_EQ(Trace(2.5, &list), 0);
    EXPECT_EQ(crossings_, 2);
    EXPECT_EQ(list.count(), 0);
}

// A straight step rising along +x at x = 0 on three set-0 sections: one open contour of zero
// width. The tracer ends up running it towards -y, the part on its left; LaceMode 2 turns it
// round.
TEST_F(LevelContourFixture, LaceModeOrientsTheContourAndAZeroWidthContourIsNeverClosed) {
    auto step = [](double) { return std::vector<Pt>{{-3, 0}, {-0.05, 0}, {0.05, 5}, Foot(3, 5)}; };
    auto high = [](double) { return std::vector<Pt>{{-3, 6}, Foot(3, 6)}; };
    const struct {
        int lace;
        double senseSign;
        double firstY;
    } cases[] = {{0, 1, 1}, {1, 1, 1}, {2, -1, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lace);
        job_->params.LaceMode = int16_t(c.lace);
        Sections({-1, 0, 1}, step, {-5}, high);
        LevelContourList list;
        ASSERT_EQ(Trace(2.5, &list), 0);
        ASSERT_EQ(list.count(), 1);
        const LevelContour& k = list.contours[0];
        EXPECT_EQ(k.count, 3);
        EXPECT_EQ(k.closed, 0);
        EXPECT_EQ(k.width, 0);
        EXPECT_GT(k.sense * c.senseSign, 0);
        EXPECT_EQ(k.points[0].y, c.firstY);
    }
}

TEST_F(LevelContourFixture, ThinningKeepsCornersAndElementChanges) {
    LevelContour c;
    c.height = 1;
    auto add = [&](double x, double y, int entity) {
        ContourCrossing q;
        q.x = x, q.y = y, q.entity = entity, q.source = 2;
        c.points.push_back(q);
    };
    for (int k = 0; k <= 4; ++k) add(k, 0.0002 * (k % 2), 0);  // a straight run within the band
    add(4, 3, 0);  // after the corner at (4, 0), straight on to the element change
    add(4, 4, 1);  // another element: kept
    add(4, 5, 1);
    c.count = int32_t(c.points.size());
    EXPECT_EQ(ThinLevelContour(&c, 0.01), 4);
    const double want[4][2] = {{0, 0}, {4, 0}, {4, 4}, {4, 5}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(c.points[size_t(k)].x, want[k][0]) << k;
        EXPECT_EQ(c.points[size_t(k)].y, want[k][1]) << k;
    }
}

// ---------------------------------------------------------------------------------------
// Properties on real meshes

bool SegmentsCross(const double* a, const double* b, const double* c, const double* d) {
    auto orient = [](const double* p, const double* q, const double* r) {
        return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
    };
    const double o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
    return ((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0));
}

class LevelContourProperties : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(LevelContourProperties, ClosedNeverCrossingOnTheRequestedSideAndTouchingThePart) {
    const MeshModel& model = ZLevelModels()[size_t(std::get<0>(GetParam()))];
    const int lace = std::get<1>(GetParam());
    SCOPED_TRACE(std::string(model.name) + " lace " + std::to_string(lace));
    const double diam = 3, r = diam / 2;
    KernelJob* job = MakeBallJob(model.facets, diam);
    job->params.CutPlane = 2;
    job->params.LaceMode = int16_t(lace);
    BindKernelJob(job);
    DeriveKernelWorkValues();
    job->work.pitch = 2 * std::sqrt(job->params.CHTol * (diam - job->params.CHTol));
    ASSERT_EQ(ComputeSectionsTwoDirections(), 0);
    const double zmin = job->work.box[2], zmax = job->work.box[5];
    std::vector<double> heights;
    for (int k = 1; k <= 6; ++k) heights.push_back(zmin + (zmax - zmin) * k / 7.3);
    LevelContourList list;
    ASSERT_EQ(BuildLevelContours(&list, int32_t(heights.size()), heights.data()), 0);
    const double reach = 2 * 1.5556349186104048 * job->work.pitch;
    EndJob(job);

    ASSERT_GT(list.count(), 0);
    for (double z : heights) {
        std::vector<std::array<double, 4>> segments;
        std::vector<int> owner;
        int index = 0;
        for (const LevelContour& c : list.contours) {
            if (c.height != z) continue;
            ++index;
            EXPECT_EQ(c.closed, 1) << "open contour at " << z << " from " << c.start[0] << " " << c.start[1];
            EXPECT_LE(std::hypot(c.end[0] - c.start[0], c.end[1] - c.start[1]), reach);
            if (lace == 1) EXPECT_GE(c.sense, 0);
            if (lace == 2) EXPECT_LE(c.sense, 0);
            for (int32_t i = 0; i < c.count; ++i) {
                const ContourCrossing& a = c.points[size_t(i)];
                const ContourCrossing& b = c.points[size_t((i + 1) % c.count)];
                segments.push_back({a.x, a.y, b.x, b.y});
                owner.push_back(index);
                // The tool centred on the contour touches the part without sinking into it.
                const double q[3] = {a.x, a.y, z};
                const double pen = BallPenetration(model.facets, q, r);
                EXPECT_LE(pen, 0.02) << "gouge at " << a.x << " " << a.y << " " << z;
                EXPECT_GE(pen, -0.2) << "off the part at " << a.x << " " << a.y << " " << z;
            }
        }
        for (size_t i = 0; i < segments.size(); ++i)
            for (size_t j = i + 1; j < segments.size(); ++j) {
                const auto& s = segments[i];
                const auto& t = segments[j];
                ASSERT_FALSE(SegmentsCross(&s[0], &s[2], &t[0], &t[2]))
                    << "contours " << owner[i] << " and " << owner[j] << " cross at height " << z << ": (" << s[0]
                    << " " << s[1] << ")-(" << s[2] << " " << s[3] << ") and (" << t[0] << " " << t[1] << ")-(" << t[2]
                    << " " << t[3] << ")";
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, LevelContourProperties,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Range(0, 3)));

}  // namespace
}  // namespace kernel::testing
