#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kernel/core/SectionEnvelope.h"
#include "kernel/core/SectionSet.h"

namespace kernel {
namespace {

struct Pt {
    double x, z;
    int16_t kind;
};

std::vector<Pt> ListOf(const SectionProfile& p) {
    std::vector<Pt> out;
    for (int32_t i = 0, k = 0; i >= 0 && k < p.linkedCount; i = p.points[i].next, ++k)
        out.push_back({p.points[i].x, p.points[i].z, p.points[i].kind});
    return out;
}

class EnvelopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitSectionSet(&set_);
        set_.modelSlot = 2;
        InitSectionProfile(&prof_);
        prof_.absStart = 0;
        prof_.absEnd = 10;
        ASSERT_EQ(ResetSectionProfile(&set_, &prof_), 0);  // floor at 0 (no job bound)
        attr_.source = 2;
        attr_.entity = 7;
        attr_.kind = kPointEdge;
        attr_.subIndex = 3;
    }
    void TearDown() override { FreeSectionProfile(&prof_); }
    int Insert(double x0, double z0, double x1, double z1) {
        double a[3] = {x0, 0, z0}, b[3] = {x1, 0, z1};
        return InsertEnvelopeSegment(&prof_, a, b, attr_);
    }
    SectionSet set_;
    SectionProfile prof_;
    ProfilePoint attr_;
};

TEST_F(EnvelopeTest, LevelSegmentAboveTheFloorFollowsTheDocumentedList) {
    ASSERT_EQ(Insert(2, 5, 6, 5), 0);
    const std::vector<Pt> l = ListOf(prof_);
    ASSERT_EQ(l.size(), 10u);
    const Pt want[10] = {{-1e10, 1e10, kPointRaised}, {0, 1e10, kPointVertical}, {0, 0, kPointFloor},
                         {2, 0, kPointVertical},      {2, 5, kPointEdge},        {6, 5, kPointVertical},
                         {6, 0, kPointFloor},         {10, 0, kPointVertical},   {10, 1e10, kPointRaised},
                         {1e10, 1e10, kPointEnd}};
    for (int i = 0; i < 10; ++i) {
        EXPECT_DOUBLE_EQ(l[size_t(i)].x, want[i].x) << i;
        EXPECT_DOUBLE_EQ(l[size_t(i)].z, want[i].z) << i;
        EXPECT_EQ(l[size_t(i)].kind, want[i].kind) << i;
    }
    const int32_t seg = ProfilePointAt(&prof_, 4);
    EXPECT_EQ(prof_.points[seg].entity, 7);
    EXPECT_EQ(prof_.points[seg].subIndex, 3);
}

TEST_F(EnvelopeTest, DegenerateInsertionsLeaveTheProfileAlone) {
    const std::vector<Pt> before = ListOf(prof_);
    EXPECT_EQ(Insert(3, 5, 3.00005, 6), 0);    // shorter than 0.0001 in x
    EXPECT_EQ(Insert(3, -5, 7, -2), 0);        // entirely below
    EXPECT_EQ(Insert(3, NAN, 7, 2), 0);        // not a number
    const std::vector<Pt> after = ListOf(prof_);
    ASSERT_EQ(after.size(), before.size());
    SectionProfile small;
    InitSectionProfile(&small);
    double a[3] = {1, 0, 1}, b[3] = {2, 0, 1};
    EXPECT_EQ(InsertEnvelopeSegment(&small, a, b, attr_), 0);
    EXPECT_EQ(small.linkedCount, 0);
}

TEST_F(EnvelopeTest, SameSegmentTwiceChangesNothingTheSecondTime) {
    ASSERT_EQ(Insert(2, 1, 7, 4), 0);
    const std::vector<Pt> once = ListOf(prof_);
    ASSERT_EQ(Insert(2, 1, 7, 4), 0);
    const std::vector<Pt> twice = ListOf(prof_);
    ASSERT_EQ(once.size(), twice.size());
    for (size_t i = 0; i < once.size(); ++i) {
        EXPECT_DOUBLE_EQ(once[i].x, twice[i].x);
        EXPECT_DOUBLE_EQ(once[i].z, twice[i].z);
    }
}

TEST_F(EnvelopeTest, WideSegmentRaisesTheWholeFloorButNotTheRaisedPoints) {
    ASSERT_EQ(Insert(-1e9, 3, 1e9, 3), 0);
    for (const Pt& p : ListOf(prof_)) {
        if (p.x > -1e9 && p.x < 1e9) {
            EXPECT_GE(p.z, 3 - 1e-9);
        }
        if (p.kind == kPointRaised) {
            EXPECT_EQ(p.z, 1e10);
        }
    }
    EXPECT_EQ(ProfilePointAt(&prof_, 0), 0);
    EXPECT_EQ(prof_.points[0].z, 1e10);
}

TEST_F(EnvelopeTest, RightEndOnAnExistingPointMakesNoNewPointThere) {
    ASSERT_EQ(Insert(2, 5, 6, 5), 0);
    const int32_t n = prof_.linkedCount;
    ASSERT_EQ(Insert(4, 2, 6, 5), 0);  // ends exactly at the segment's right end
    EXPECT_EQ(prof_.linkedCount, n);
}

// Height of the upper envelope of the profile's polyline at x (away from vertical steps).
double ProfileHeight(const SectionProfile& p, double x) {
    double best = -1e300;
    for (int32_t i = 0; i >= 0; i = p.points[i].next) {
        const int32_t n = p.points[i].next;
        if (n < 0) break;
        const ProfilePoint& a = p.points[i];
        const ProfilePoint& b = p.points[n];
        if (a.x <= x && x <= b.x && b.x - a.x > 1e-12) best = std::max(best, a.z + (b.z - a.z) * (x - a.x) / (b.x - a.x));
    }
    return best;
}

TEST(EnvelopeProperty, MatchesABruteForceUpperEnvelopeOnRandomSegments) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> ux(0, 10), uz(0, 10);
    for (int trial = 0; trial < 40; ++trial) {
        SectionSet set;
        InitSectionSet(&set);
        SectionProfile prof;
        InitSectionProfile(&prof);
        prof.absStart = 0;
        prof.absEnd = 10;
        ASSERT_EQ(ResetSectionProfile(&set, &prof), 0);
        struct Seg {
            double x0, z0, x1, z1;
        };
        std::vector<Seg> segs;
        ProfilePoint attr;
        attr.kind = 0;
        const bool arcs = trial % 2 == 1;
        for (int k = 0; k < 60; ++k) {
            if (arcs && k % 3 == 0) {
                // Chains of short connected segments, as the contact geometry makes them.
                const double cx = ux(rng), cz = uz(rng) - 3, rad = 0.5 + ux(rng) / 4;
                const int steps = 34;
                for (int t = 0; t < steps; ++t) {
                    const double a0 = 3.141592653589793 * t / steps, a1 = 3.141592653589793 * (t + 1) / steps;
                    Seg s{cx + rad * std::cos(a0), cz + rad * std::sin(a0), cx + rad * std::cos(a1), cz + rad * std::sin(a1)};
                    segs.push_back(s);
                    double a[3] = {s.x0, 0, s.z0}, b[3] = {s.x1, 0, s.z1};
                    ASSERT_EQ(InsertEnvelopeSegment(&prof, a, b, attr), 0);
                }
                continue;
            }
            Seg s{ux(rng), uz(rng), ux(rng), uz(rng)};
            // Some level, some sharing ends with earlier segments, some vertical-ish.
            if (k % 7 == 3) s.z1 = s.z0;
            if (k % 5 == 2 && !segs.empty()) s.x0 = segs.back().x1, s.z0 = segs.back().z1;
            if (k % 11 == 4) s.x1 = s.x0 + 0.001;
            segs.push_back(s);
            double a[3] = {s.x0, 0, s.z0}, b[3] = {s.x1, 0, s.z1};
            ASSERT_EQ(InsertEnvelopeSegment(&prof, a, b, attr), 0);
        }
        // Structure: ordered abscissas, the end point last, a consistent count, no NaN.
        int32_t count = 0;
        double lastX = -1e300;
        int32_t last = -1;
        for (int32_t i = 0; i >= 0; i = prof.points[i].next) {
            ++count;
            ASSERT_FALSE(std::isnan(prof.points[i].x) || std::isnan(prof.points[i].z));
            EXPECT_GE(prof.points[i].x, lastX - 2e-4) << "trial " << trial;
            lastX = prof.points[i].x;
            const int32_t nx = prof.points[i].next;
            if (prof.points[i].kind == kPointVertical && nx >= 0) {
                // A vertical link leads straight up or down: merges drop its edge.
                EXPECT_NEAR(prof.points[nx].x, prof.points[i].x, 2e-4) << "trial " << trial << " x " << prof.points[i].x;
            }
            last = i;
            ASSERT_LE(count, prof.linkedCount);
        }
        EXPECT_EQ(count, prof.linkedCount);
        EXPECT_EQ(prof.points[last].kind, kPointEnd);
        for (int s = 0; s < 400; ++s) {
            const double x = 0.0123 + s * 0.02494;
            double want = 0;
            for (const Seg& g : segs) {
                const double lo = std::min(g.x0, g.x1), hi = std::max(g.x0, g.x1);
                if (hi - lo < 1e-4 || x < lo || x > hi) continue;
                want = std::max(want, g.z0 + (g.z1 - g.z0) * (x - g.x0) / (g.x1 - g.x0));
            }
            bool nearEnd = false;
            for (const Seg& g : segs) nearEnd = nearEnd || std::fabs(x - g.x0) < 2e-3 || std::fabs(x - g.x1) < 2e-3;
            if (nearEnd) continue;
            EXPECT_NEAR(ProfileHeight(prof, x), want, 2e-3) << "trial " << trial << " x " << x;
        }
        FreeSectionProfile(&prof);
    }
}

}  // namespace
}  // namespace kernel
