#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kernel/core/GeomModel.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/SectionEnvelope.h"
#include "kernel/core/SectionSet.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/SectionSlicing.h"
#include "kernel/core/StrategySeams.h"
#include "tests/kernel/core/SectionTestModels.h"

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

// The insertion finds its start through an index kept across insertions. A profile whose index
// is dropped before every insertion starts from a fresh one each time; both must stay the same
// list, slot for slot, through long runs of short segments, removals by other code, points set
// slightly out of order and array growth.
TEST(EnvelopeIndex, KeptIndexGivesTheSameListAsAFreshOne) {
    std::mt19937 rng(777);
    std::uniform_real_distribution<double> u(0, 1);
    SectionSet set;
    InitSectionSet(&set);
    SectionProfile kept, fresh;
    for (SectionProfile* p : {&kept, &fresh}) {
        InitSectionProfile(p);
        p->absStart = 0;
        p->absEnd = 50;
        ASSERT_EQ(ResetSectionProfile(&set, p), 0);
    }
    auto same = [&](int step) {
        ASSERT_EQ(kept.linkedCount, fresh.linkedCount) << step;
        for (int32_t i = 0, j = 0; i >= 0 || j >= 0; i = kept.points[i].next, j = fresh.points[j].next) {
            ASSERT_EQ(i, j) << step;
            ASSERT_EQ(kept.points[i].x, fresh.points[j].x) << step;
            ASSERT_EQ(kept.points[i].z, fresh.points[j].z) << step;
            ASSERT_EQ(kept.points[i].kind, fresh.points[j].kind) << step;
        }
    };
    ProfilePoint attr;
    attr.kind = kPointFace;
    for (int step = 0; step < 6000; ++step) {
        // Arcs of short segments swept across the profile, both ways, as ball borders make them.
        const double cx = 50 * u(rng), cz = 5 * u(rng), r = 0.2 + 2 * u(rng);
        const bool backwards = step % 3 == 0;
        const int n = 12;
        for (int t = 0; t < n; ++t) {
            const int k = backwards ? n - 1 - t : t;
            const double a0 = 3.141592653589793 * k / n, a1 = 3.141592653589793 * (k + 1) / n;
            for (SectionProfile* p : {&kept, &fresh}) {
                if (p == &fresh) DropProfileIndex(p);
                double a[3] = {cx + r * std::cos(a0), 0, cz + r * std::sin(a0)};
                double b[3] = {cx + r * std::cos(a1), 0, cz + r * std::sin(a1)};
                ASSERT_EQ(InsertEnvelopeSegment(p, a, b, attr), 0);
            }
        }
        if (step % 50 == 25) {
            // Other code removes a point, or nudges one a hair left of its predecessor (the
            // list is ordered only within the tolerance); the nudge is announced.
            const int32_t pos = 3 + int32_t(u(rng) * (kept.linkedCount - 7));
            for (SectionProfile* p : {&kept, &fresh}) {
                const int32_t at = ProfilePointAt(p, pos);
                if (step % 100 == 25) {
                    RemoveNextProfilePoint(p, at);
                } else {
                    const int32_t nx = p->points[at].next;
                    if (p->points[nx].next >= 0 && p->points[p->points[nx].next].next >= 0) {
                        p->points[nx].x = p->points[at].x - 0.00005;
                        DropProfileIndex(p);
                    }
                }
            }
        }
        if (step % 10 == 0) same(step);
        if (::testing::Test::HasFatalFailure()) break;
    }
    same(-1);
    FreeSectionProfile(&kept);
    FreeSectionProfile(&fresh);
}

// Where insertions keep replacing the points of one stretch, the anchors of the removed points
// pile up in the kept index and are swept out together. A fine zigzag gives the stretch many
// anchored points; wide segments over it then remove them all at once, again and again, while
// short arcs keep landing there. The list must stay the one a fresh index gives.
TEST(EnvelopeIndex, SweptAnchorsOfReplacedPointsKeepTheSameList) {
    std::mt19937 rng(4242);
    std::uniform_real_distribution<double> u(0, 1);
    SectionSet set;
    InitSectionSet(&set);
    SectionProfile kept, fresh;
    for (SectionProfile* p : {&kept, &fresh}) {
        InitSectionProfile(p);
        p->absStart = 0;
        p->absEnd = 50;
        ASSERT_EQ(ResetSectionProfile(&set, p), 0);
    }
    ProfilePoint attr;
    attr.kind = kPointFace;
    auto insert = [&](double x0, double z0, double x1, double z1) {
        for (SectionProfile* p : {&kept, &fresh}) {
            if (p == &fresh) DropProfileIndex(p);
            double a[3] = {x0, 0, z0};
            double b[3] = {x1, 0, z1};
            ASSERT_EQ(InsertEnvelopeSegment(p, a, b, attr), 0);
        }
    };
    for (int round = 0; round < 40; ++round) {
        const double level = 0.5 * round;
        // A zigzag of 300 short segments over [20, 23], above everything inserted so far.
        for (int k = 0; k < 300; ++k) {
            const double x = 20 + 0.01 * k;
            insert(x, level + (k % 2 ? 0.2 : 0.1), x + 0.01, level + (k % 2 ? 0.1 : 0.2));
        }
        // The kept index forgets its anchors now and then (other code rewrote the list), so
        // that the next insertion anchors every few points of the zigzag.
        if (round % 2 == 0) DropProfileIndex(&kept);
        for (int k = 0; k < 30; ++k) {
            const double cx = 19 + 5 * u(rng), r = 0.05 + 0.3 * u(rng);
            for (int t = 0; t < 8; ++t) {
                const double a0 = 3.141592653589793 * t / 8, a1 = 3.141592653589793 * (t + 1) / 8;
                insert(cx + r * std::cos(a0), level + 0.15 + r * std::sin(a0), cx + r * std::cos(a1),
                       level + 0.15 + r * std::sin(a1));
            }
        }
        insert(19.5, level + 0.4, 23.5, level + 0.45);  // over the whole stretch
        if (::testing::Test::HasFatalFailure()) break;
        ASSERT_EQ(kept.linkedCount, fresh.linkedCount) << round;
        for (int32_t i = 0, j = 0; i >= 0 || j >= 0; i = kept.points[i].next, j = fresh.points[j].next) {
            ASSERT_EQ(i, j) << round;
            ASSERT_EQ(kept.points[i].x, fresh.points[j].x) << round;
            ASSERT_EQ(kept.points[i].z, fresh.points[j].z) << round;
        }
    }
    FreeSectionProfile(&kept);
    FreeSectionProfile(&fresh);
}

// Containment and limit clipping raise the forbidden stretches of every section to the
// clearance height through envelope insertion. Sections along X (abscissa x, position y) at
// y = 0, 5 and 20, abscissas 0 to 100, floor at 0, clearance 50.
class ClippingTest : public ::testing::Test {
protected:
    void SetUp() override {
        job_ = CreateKernelJob();
        BindKernelJob(job_);
        CurrentWork()->clearanceHeight = 50;
        InitSectionSet(&set_);
        set_.modelSlot = 2;
        ASSERT_EQ(ReserveSectionSet(&set_, 3), 0);
        set_.count = 3;
        const double positions[3] = {0, 5, 20};
        for (int k = 0; k < 3; ++k) {
            SectionProfile& s = set_.sections[k];
            s.direction = 0;
            s.angle = 0;
            s.position = positions[k];
            s.absStart = 0;
            s.absEnd = 100;
        }
        ASSERT_EQ(ResetSectionRange(&set_, 0, 3), 0);
    }
    void TearDown() override {
        FreeSectionSet(&set_);
        BindKernelJob(nullptr);
        FreeKernelJob(job_);
    }
    // A closed square containment string over x 10..60, y -2..12.
    void AddSquareString() {
        GeomModel& m = job_->models[3];
        const int32_t number = 0;
        ASSERT_EQ(AddModelEntities(m, 1, &number, 0), 1);
        CurveGeometry& cv = m.entities[0].geom.curve;
        cv.points = {10, -2, 0, 60, -2, 0, 60, 12, 0, 10, 12, 0, 10, -2, 0};
        cv.pointCount = 5;
    }
    double At(int k, double x) const { return ProfileHeight(set_.sections[k], x); }
    KernelJob* job_ = nullptr;
    SectionSet set_;
};

TEST_F(ClippingTest, ContainmentStringKeepsItsInsideAndRaisesSectionsItMisses) {
    AddSquareString();
    ASSERT_EQ(ClipSectionsByContainmentStrings(&set_, 0, 3), 0);
    for (int k : {0, 1}) {
        EXPECT_EQ(At(k, 5), 50) << k;
        EXPECT_EQ(At(k, 11), 0) << k;
        EXPECT_EQ(At(k, 59), 0) << k;
        EXPECT_EQ(At(k, 61), 50) << k;
    }
    for (double x : {1.0, 35.0, 99.0}) EXPECT_EQ(At(2, x), 50) << x;  // the string never reaches y = 20
    // The raised stretches carry the clipping attributes.
    bool sawClip = false;
    const SectionProfile& s = set_.sections[1];
    for (int32_t i = 0; i >= 0; i = s.points[i].next) {
        if (s.points[i].z == 50 && s.points[i].kind == kPointFace) {
            EXPECT_EQ(s.points[i].source, 1);
            EXPECT_EQ(s.points[i].entity, -1);
            sawClip = true;
        }
    }
    EXPECT_TRUE(sawClip);
}

TEST_F(ClippingTest, ContainmentBandOfHalfTheDiameterAroundTheString) {
    AddSquareString();
    job_->params.CurvContMode = 1;
    job_->params.Diam = 6;
    job_->params.CurvContStock = 0;
    ASSERT_EQ(ClipSectionsByContainmentStrings(&set_, 0, 3), 0);
    // y = 5 crosses the sides x = 10 and x = 60 at right angles: raised over 3 on each side.
    EXPECT_EQ(At(1, 12.9), 50);
    EXPECT_EQ(At(1, 13.1), 0);
    EXPECT_EQ(At(1, 56.9), 0);
    EXPECT_EQ(At(1, 57.1), 50);
    // y = 0 lies 2 from the side y = -2: the band covers it all along.
    EXPECT_EQ(At(0, 35), 50);
}

TEST_F(ClippingTest, NoContainmentStringLeavesTheSectionsAlone) {
    ASSERT_EQ(ClipSectionsByContainmentStrings(&set_, 0, 3), 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(set_.sections[k].linkedCount, 6);
}

TEST_F(ClippingTest, XYLimitsRaiseEverythingOutsideTheBox) {
    struct Case {
        bool useMinX;
        double xmin, xmax;
        double x;
        double want;
    } cases[] = {
        {true, 20, 80, 19, 50}, {true, 20, 80, 21, 0}, {true, 20, 80, 79, 0}, {true, 20, 80, 81, 50},
        {true, 80, 20, 50, 50},  // empty stretch: the whole section goes up
        {false, 20, 80, 10, 0},  // no limit in use
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ResetSectionRange(&set_, 0, 3), 0);
        job_->params.UseXYZmin[0] = c.useMinX;
        CurrentWork()->box[0] = c.xmin;
        CurrentWork()->box[3] = c.xmax;
        ASSERT_EQ(ClipSectionsByLimits(&set_, 0, 3), 0);
        EXPECT_EQ(At(1, c.x), c.want) << c.xmin << " " << c.xmax << " at " << c.x;
    }
}

TEST_F(ClippingTest, XYLimitsAtAnAngleUseTheBoxTurnedIntoTheSectionFrame) {
    // Sections at 90 degrees: abscissa y, position -x. The section at position -30 runs along
    // x = 30 and leaves the box y 10..40 at abscissas 10 and 40.
    SectionProfile& s = set_.sections[1];
    s.direction = 3;
    s.angle = 90;
    s.position = -30;
    ASSERT_EQ(ResetSectionRange(&set_, 1, 2), 0);
    job_->params.UseXYZmin[1] = true;
    double* box = CurrentWork()->box;
    box[0] = 0, box[1] = 10, box[3] = 60, box[4] = 40;
    ASSERT_EQ(ClipSectionsByLimits(&set_, 1, 2), 0);
    EXPECT_NEAR(At(1, 9.9), 50, 1e-9);
    EXPECT_NEAR(At(1, 10.1), 0, 1e-9);
    EXPECT_NEAR(At(1, 39.9), 0, 1e-9);
    EXPECT_NEAR(At(1, 40.1), 50, 1e-9);
}

// The pass routes that feed the envelope: the variable-pitch first pass and the two phases of
// rest machining, on a hemisphere of radius 8 sliced along X with a ball.
// The test dome has no cap: its highest points are the rim of the first ring, and the highest
// ball centre stands one radius straight above that rim.
const double kDomeTop = 8 * std::cos(3.141592653589793 / 12);

class PassRouteTest : public ::testing::Test {
protected:
    void SetUp() override {
        job_ = testing::MakeMeshJob(testing::HemisphereMesh(8, 6, 12));
        job_->params.Type = 0;
        job_->params.Diam = 6;
        job_->params.Corn = 3;
        job_->params.StepOver = 1;
        job_->params.CHTol = 0.05;
        job_->params.PrevDiam = 2;
        job_->params.PrevCorn = 1;
        job_->callbacks.progress = [](ProgressState* st) {
            g_fractions.push_back(st->fraction);
            return 0;
        };
        g_fractions.clear();
        g_restCalls.clear();
        g_marks.clear();
        BindKernelJob(job_);
        DeriveKernelWorkValues();
        CurrentWork()->pitch = 1;
        CurrentWork()->direction = 0;
        SetSectionDirection();
    }
    void TearDown() override {
        SetStrategyServices(StrategyServices{});
        FreeKernelJob(job_);
        BindKernelJob(nullptr);
    }
    // Highest point of a profile below the raised points.
    static double Top(const SectionProfile& s) {
        double top = -1e300;
        for (int32_t i = 0; i >= 0; i = s.points[i].next)
            if (s.points[i].z < 1e9) top = std::max(top, s.points[i].z);
        return top;
    }
    static const SectionProfile* Nearest(const SectionSet* set, double position) {
        const SectionProfile* best = nullptr;
        for (int32_t k = 0; k < set->count; ++k)
            if (!best || std::fabs(set->sections[k].position - position) < std::fabs(best->position - position))
                best = &set->sections[k];
        return best;
    }
    struct RestCall {
        int32_t first, end, sections, stored;
        double top;
    };
    static inline std::vector<double> g_fractions;
    static inline std::vector<RestCall> g_restCalls;
    static inline std::vector<std::pair<int, int>> g_marks;
    KernelJob* job_ = nullptr;
};

TEST_F(PassRouteTest, VariablePitchClosesUpTheSectionsWhereTheModelIsSteep) {
    job_->params.VarStep = true;
    ASSERT_EQ(ComputeSections(false), 0);
    const SectionSet* set = CurrentDirectionSet(2);
    ASSERT_GT(set->count, 10);
    double smallest = 1e300, largest = 0;
    for (int32_t k = 1; k < set->count; ++k) {
        const double gap = set->sections[k].position - set->sections[k - 1].position;
        EXPECT_GT(gap, 0) << k;
        smallest = std::min(smallest, gap);
        largest = std::max(largest, gap);
    }
    EXPECT_LE(largest, 1 + 1e-9);
    EXPECT_LT(smallest, 0.8);  // the flanks of the dome are steep
    for (int32_t k = 0; k < set->count; ++k) EXPECT_EQ(set->sections[k].state, kSectionComputed);
    // Progress: from 0, through one half after the measuring pass, to exactly 1.
    ASSERT_FALSE(g_fractions.empty());
    EXPECT_EQ(g_fractions.front(), 0);
    EXPECT_EQ(g_fractions.back(), 1);
    bool half = false;
    for (size_t i = 1; i < g_fractions.size(); ++i) {
        EXPECT_GE(g_fractions[i], g_fractions[i - 1]) << i;
        half = half || g_fractions[i] == 0.5;
    }
    EXPECT_TRUE(half);
}

TEST_F(PassRouteTest, UniformPitchWithoutVarStep) {
    ASSERT_EQ(ComputeSections(false), 0);
    const SectionSet* set = CurrentDirectionSet(2);
    ASSERT_GT(set->count, 10);
    for (int32_t k = 1; k < set->count; ++k)
        EXPECT_NEAR(set->sections[k].position - set->sections[k - 1].position, 1, 1e-9) << k;
    // The ball centre rides 3 above the top of the dome.
    EXPECT_NEAR(Top(*Nearest(set, 0)), kDomeTop + 3, 0.01);
    EXPECT_EQ(g_fractions.back(), 1);
}

TEST_F(PassRouteTest, RestWritePhaseStoresAndReplaysTheContactsOfThePreviousTool) {
    job_->params.RecutMode = 1;
    CurrentWork()->restWritePhase = 1;
    StrategyServices services;
    services.recordRestContacts = [](SectionSet* set, int32_t first, int32_t end) {
        int32_t stored = 0, sections = 0;
        double top = -1e300;
        for (int32_t i = first; i < end; ++i) {
            const SectionProfile& s = set->sections[i];
            if (s.storeUsed > 0) ++stored;
            if (s.linkedCount > 6) ++sections;
            if (std::fabs(s.position) < 0.5) top = Top(s);
        }
        g_restCalls.push_back({first, end, sections, stored, top});
        return 0;
    };
    SetStrategyServices(services);
    ASSERT_EQ(ComputeSections(false), 0);
    ASSERT_EQ(g_restCalls.size(), 1u);  // one batch, surface slot only
    const RestCall& c = g_restCalls[0];
    EXPECT_EQ(c.first, 0);
    EXPECT_GT(c.end, 10);
    EXPECT_GT(c.stored, 0);
    EXPECT_EQ(c.stored, c.end - c.first);  // one contact group per section of the batch
    EXPECT_GT(c.sections, 10);             // and the replay rebuilt the profiles from them
    EXPECT_NEAR(c.top, kDomeTop + 1, 0.01);  // ball of radius 1: the previous tool
    EXPECT_EQ(CurrentDirectionSet(2)->count, 0);  // the write phase frees its set
}

TEST_F(PassRouteTest, RestReadPhaseSlicesWithTheCurrentToolAndRecordsNothing) {
    job_->params.RecutMode = 1;
    CurrentWork()->restWritePhase = 0;
    StrategyServices services;
    services.applyRestMarks = [](int slot, int element) {
        g_marks.emplace_back(slot, element);
        return 0;
    };
    services.recordRestContacts = [](SectionSet*, int32_t first, int32_t end) {
        g_restCalls.push_back({first, end, 0, 0, 0});
        return 0;
    };
    SetStrategyServices(services);
    ASSERT_EQ(ComputeSections(false), 0);
    for (const auto& m : g_marks) EXPECT_EQ(m.first, 2);  // marks only ever for the surface slot
    EXPECT_TRUE(g_restCalls.empty());                     // only the write phase records
    const SectionSet* set = CurrentDirectionSet(2);
    ASSERT_GT(set->count, 10);
    for (int32_t k = 0; k < set->count; ++k) EXPECT_EQ(set->sections[k].state, kSectionComputed);
    EXPECT_NEAR(Top(*Nearest(set, 0)), kDomeTop + 3, 0.01);
    EXPECT_GT(Nearest(set, 0)->storeUsed, 0);
}

}  // namespace
}  // namespace kernel
