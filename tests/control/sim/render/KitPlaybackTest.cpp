// Playback of the record store: finding blocks, putting the machine state at a block,
// advancing by distance, and the recording of arcs with their step counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "control/sim/render/KitArc.h"
#include "control/sim/render/KitPlayback.h"
#include "tests/control/sim/render/KitFacadeFixture.h"

namespace control::sim::testing {
namespace {

// Five level-0 blocks numbered 10 to 14, each one feed move 10 mm along x from the origin,
// each taking k + 1 minutes; a rapid first in block 10.
class KitPlayback : public KitFacadeFixture {
protected:
    void SetUp() override {
        KitFacadeFixture::SetUp();
        OpenStore();
        const float origin[3] = {0, 0, 0};
        for (int k = 0; k < 5; ++k) {
            ASSERT_EQ(putlien(0, 10 + k), 0);
            if (k == 0) ASSERT_GE(StoreAddMove(0, origin), 0);
            const float p[3] = {10.0f * float(k + 1), 0, 0};
            ASSERT_GE(StoreAddMove(1, p), 0);
            KitFileSlots[0].links[k].time = float(k + 1);
        }
        KitFileSlots[0].level = 0;
    }
    static FICHIER& Slot() { return KitFileSlots[0]; }
    static const EtatMotionState& State() { return EtatActiveState(KitEtats[0]); }
};

TEST_F(KitPlayback, Navigation) {
    struct Case {
        const char* what;
        std::int32_t current;  // the slot's current link before the call
        std::int32_t mode, value, expected;
    };
    const Case cases[] = {
        {"first block", 3, 1, 0, 0},
        {"last block", 0, 2, 0, 4},
        {"block 12 by number", 0, 3, 12, 2},
        {"a number no link carries: the last link", 0, 3, 99, 4},
        {"one block on", 1, 0, 1, 2},
        {"three blocks on, past the end: the last", 3, 0, 3, 4},
        {"back one from the third", 2, 0, -1, 1},
        {"back one from the first", 0, 0, -1, -1},
        {"back five from the fourth: the first", 3, 0, -5, 0},
        {"no step", 2, 0, 0, -1},
        {"the block of link 3", 0, 4, 3, 3},
        {"a link outside the chain", 0, 4, 9, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Slot().currentLink = c.current;
        EXPECT_EQ(StoreSeekLink(0, 0, c.value, c.mode), c.expected);
    }
    EXPECT_EQ(LinkNextAtLevel(0, 0, -1), 4);
    EXPECT_EQ(LinkNextAtLevel(0, 0, 0), 0);
    EXPECT_EQ(LinkNextAtLevel(0, -1, 0), -1);
}

TEST_F(KitPlayback, SubBlocksBelongToTheirBlock) {
    // Block 20 at level 0 with two sub-blocks at level 1, then block 21.
    ASSERT_EQ(putlien(0, 20), 0);
    ASSERT_EQ(putlien(1, 200), 0);
    ASSERT_EQ(putlien(1, 201), 0);
    ASSERT_EQ(putlien(0, 21), 0);
    EXPECT_EQ(LinkNextAtLevel(0, 5, 0), 7);
    EXPECT_EQ(LinkResolve(0, 7, 0), 5);
    EXPECT_EQ(LinkResolve(0, -1, 1), 6);
    Slot().currentLink = 0;
    EXPECT_EQ(StoreSeekLink(0, 0, 20, 3), 7);
}

TEST_F(KitPlayback, GotoReplaysUpToTheTargetAndSumsTheTimes) {
    KitSimGotoLink(0, -1);
    EXPECT_FLOAT_EQ(State().time, 1 + 2 + 3 + 4 + 5);
    EXPECT_FLOAT_EQ(State().timeBloc, 5);
    EXPECT_FLOAT_EQ(State().pts[0], 50);
    EXPECT_FLOAT_EQ(State().xyzabc[0], 50);  // the axes follow the tool on the mill

    KitSimGotoLink(0, 2);
    EXPECT_FLOAT_EQ(State().time, 1 + 2 + 3);
    EXPECT_FLOAT_EQ(State().timeBloc, 3);
    EXPECT_FLOAT_EQ(State().pts[0], 30);
    EXPECT_EQ(State().move, 1);
    EXPECT_EQ(State().started, 1);
}

TEST_F(KitPlayback, AFlaggedFeedReplaysAsAFeed) {
    const float p[3] = {60, 0, 0};
    ASSERT_EQ(putlien(0, 15), 0);
    ASSERT_GE(putrec(261, KitMotionColours.feed, p), 0);
    KitSimGotoLink(0, -1);
    EXPECT_EQ(State().move, 1);
    EXPECT_FLOAT_EQ(State().pts[0], 60);
}

TEST_F(KitPlayback, AdvanceMovesOnlyPastTheDistance) {
    Slot().currentLink = 0;
    // Block 12 is link 2: the walk from link 0 covers 30 mm.
    EXPECT_EQ(KitSimAdvanceByDistance(0, 12, 1000.0), 0);
    EXPECT_EQ(Slot().currentLink, 0);
    EXPECT_EQ(KitSimAdvanceByDistance(0, 12, 25.0), 1);
    EXPECT_EQ(Slot().currentLink, 3);
    EXPECT_FLOAT_EQ(State().pts[0], 30);
    Slot().currentLink = -1;
    EXPECT_EQ(KitSimAdvanceByDistance(0, 12, 0.0), 0);
}

TEST_F(KitPlayback, SeekingABlockPutsTheMachineThere) {
    struct Case {
        std::int32_t mode, block, link;
        float x;
    };
    const Case cases[] = {{1, 12, 2, 30}, {1, 10, 0, 10}, {1, 99, 4, 50}, {2, 0, 4, 50}, {3, 0, 0, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        KitSimSeekLink(c.mode, c.block);
        EXPECT_EQ(Slot().currentLink, c.link);
        EXPECT_FLOAT_EQ(State().pts[0], c.x);
    }
}

TEST_F(KitPlayback, StartLinkOfTheDrawing) {
    KitSimSetStartLink(0);
    EXPECT_EQ(KitSimStartLinkIndex, LinkNextAtLevel(0, 0, -1));
    KitSimSetStartLink(1);
    EXPECT_EQ(KitSimStartLinkIndex, 0);
    KitSelectContext(0);  // empty store
    KitSimSetStartLink(0);
    EXPECT_EQ(KitSimStartLinkIndex, -1);
}

using KitArcs = KitFacadeFixture;

// Arc points (kinds 6 and 7) recorded by one StoreAddArc call, and their kind.
struct ArcPoints {
    int count = 0;
    std::int16_t kind = 0;
};

ArcPoints RecordArc(double radius, double quarterTurns, std::int32_t turns, float tolerance) {
    FICHIER& f = KitFileSlots[0];
    EtatActiveState(KitEtats[0]).intol = tolerance;
    const std::int32_t first = f.records.count;
    const double a = quarterTurns * 1.5707963267948966;
    const float start[6] = {float(radius), 0, 0, 0, 0, 1};
    const float end[6] = {float(radius * std::cos(a)), float(radius * std::sin(a)), 0, 0, 0, 1};
    const float axes[9] = {};
    StoreAddArc({0, 0, 0}, {0, 0, 1}, turns, axes, axes, nullptr, radius, start, end);
    ArcPoints points;
    for (std::int32_t i = first; i < f.records.count; ++i) {
        const std::int16_t k = f.records[i].kind;
        if (k == 6 || k == 7) ++points.count, points.kind = k;
    }
    return points;
}

TEST_F(KitArcs, StepCounts) {
    struct Case {
        const char* what;
        double radius, quarterTurns;
        std::int32_t turns;
        float tolerance;
        int points;
        std::int16_t kind;
    };
    const Case cases[] = {
        // trunc((pi / 2) / (2 acos(0.999))) = 17, made even: 18 steps.
        {"radius 10 at 0.01, a quarter turn", 10, 1, 0, 0.01f, 19, 6},
        {"radius not above the tolerance", 0.01, 1, 0, 0.01f, 11, 6},
        {"a quarter turn and two negative turns", 10, 1, -2, 0.5f, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenStore();
        ASSERT_EQ(putlien(0, 1), 0);
        const ArcPoints p = RecordArc(c.radius, c.quarterTurns, c.turns, c.tolerance);
        if (c.points > 0) EXPECT_EQ(p.count, c.points);
        else EXPECT_GT(p.count, 11);
        EXPECT_EQ(p.kind, c.kind);
    }
}

// Every recorded point lies where the arc's own angle puts it, within float rounding: the
// steps must not drift, however many there are.
TEST_F(KitArcs, PointsFollowTheArcWithinFloatRounding) {
    struct Case {
        const char* what;
        float centre[3];
        double radius, startAngle, sweep;  // radians; negative sweeps clockwise about +Z
        std::int32_t turns;
        double rise;
        float tolerance;
    };
    const Case cases[] = {
        {"quarter turn", {1, 2, 3}, 10, 0.3, M_PI / 2, 0, 0, 0.01f},
        {"full circle", {0, 0, 0}, 25, 1.0, 2 * M_PI, 0, 0, 0.001f},
        {"clockwise", {-4, 7, 0}, 6, 2.0, -2.5, 0, 0, 0.001f},
        {"tiny radius", {5, 5, 5}, 0.003, 0.0, 1.0, 0, 0, 0.01f},
        {"huge radius, capped steps", {0, 0, 0}, 80000, 0.5, 1.2, 0, 0, 1e-7f},
        {"helical, two extra turns", {10, 0, 0}, 5, 0.0, M_PI, 2, 12, 0.001f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FICHIER& f = OpenStore();
        ASSERT_EQ(putlien(0, 1), 0);
        EtatActiveState(KitEtats[0]).intol = c.tolerance;
        const double a1 = c.startAngle + c.sweep;
        const float start[6] = {float(c.centre[0] + c.radius * std::cos(c.startAngle)),
                                float(c.centre[1] + c.radius * std::sin(c.startAngle)), c.centre[2], 0, 0, 1};
        const float end[6] = {float(c.centre[0] + c.radius * std::cos(a1)), float(c.centre[1] + c.radius * std::sin(a1)),
                              float(c.centre[2] + c.rise), 0, 0, 1};
        const float axes[9] = {};
        const KitVec axis{0, 0, c.sweep < 0 ? -1.0f : 1.0f};
        const double swept = std::fabs(c.sweep) + 2 * M_PI * c.turns;
        const float length = StoreAddArc({c.centre[0], c.centre[1], c.centre[2]}, axis, c.turns, axes, axes, nullptr,
                                         c.radius, start, end);
        EXPECT_NEAR(length, swept * c.radius, 1e-3 * swept * c.radius);
        std::vector<TREC> points;
        std::int32_t steps = 0;
        for (std::int32_t i = 0; i < f.records.count; ++i) {
            const TREC& r = f.records[i];
            if (r.kind == 13) steps = static_cast<std::int32_t>(r.y) - 1;
            if (r.kind == 6) points.push_back(r);  // a positive sweep about the arc's own axis
        }
        ASSERT_EQ(static_cast<std::int32_t>(points.size()), steps + 1);
        if (c.radius > 1000) {
            EXPECT_EQ(steps, 100000);
        }
        // The start point's own rounding (it is given as floats) turns with the arc.
        const double r0 = std::hypot(start[0] - c.centre[0], start[1] - c.centre[1]);
        const double phi0 = std::atan2(start[1] - c.centre[1], start[0] - c.centre[0]);
        const double sense = c.sweep < 0 ? -1 : 1;
        const double ulp = (std::fabs(c.centre[0]) + std::fabs(c.centre[1]) + std::fabs(c.centre[2]) + c.radius +
                            std::fabs(c.rise)) * std::ldexp(1.0, -23);
        double worst = 0;
        for (std::int32_t i = 0; i <= steps; ++i) {
            const double a = phi0 + sense * swept * i / steps;
            const double dx = points[i].x - (c.centre[0] + r0 * std::cos(a));
            const double dy = points[i].y - (c.centre[1] + r0 * std::sin(a));
            const double dz = points[i].z - (c.centre[2] + c.rise * i / steps);
            worst = std::max(worst, std::sqrt(dx * dx + dy * dy + dz * dz));
        }
        EXPECT_LE(worst, 4 * ulp + 1e-9);
        EXPECT_NEAR(points.back().x, end[0], 4 * ulp + 1e-6);
        EXPECT_NEAR(points.back().y, end[1], 4 * ulp + 1e-6);
        EXPECT_NEAR(points.back().z, end[2], 4 * ulp + 1e-6);
    }
}

TEST_F(KitArcs, ADegenerateArcRecordsNoPoints) {
    OpenStore();
    ASSERT_EQ(putlien(0, 1), 0);
    const float onAxis[6] = {0, 0, 0, 0, 0, 1}, off[6] = {10, 0, 0, 0, 0, 1};
    const float axes[9] = {};
    EXPECT_EQ(StoreAddArc({0, 0, 0}, {0, 0, 1}, 0, axes, axes, nullptr, 10, onAxis, off), 0.0f);
    EXPECT_EQ(StoreAddArc({0, 0, 0}, {0, 0, 1}, 0, axes, axes, nullptr, 10, off, onAxis), 0.0f);
    for (std::int32_t i = 0; i < KitFileSlots[0].records.count; ++i) EXPECT_NE(KitFileSlots[0].records[i].kind, 6);
}

TEST_F(KitArcs, AZeroOffsetStaysZeroInBothSenses) {
    for (const float axisZ : {1.0f, -1.0f}) {
        SCOPED_TRACE(axisZ);
        OpenStore();
        ASSERT_EQ(putlien(0, 1), 0);
        const float start[6] = {10, 0, 0, 0, 0, 1}, end[6] = {0, 10, 0, 0, 0, 1};
        const float axes[9] = {}, offset[3] = {};
        EXPECT_GT(StoreAddArc({0, 0, 0}, {0, 0, axisZ}, 0, axes, axes, offset, 10, start, end), 0.0f);
        int offsets = 0;
        for (std::int32_t i = 0; i < KitFileSlots[0].records.count; ++i) {
            const TREC& r = KitFileSlots[0].records[i];
            if (r.kind != 22) continue;
            ++offsets;
            EXPECT_EQ(r.x * r.x + r.y * r.y + r.z * r.z, 0.0f);
        }
        EXPECT_GT(offsets, 10);
    }
}

// An arc about +-Z from its start angle, as the ISO reader hands arcs over.
struct ArcCase {
    const char* what;
    float centre[3];
    double geometricRadius, radius, startAngle, sweep;  // radius: the one given with the arc
    std::int32_t turns;
    float rise, tolerance;
};

// What an arc leaves for the rest of the run: its points, the machine's reach, the motion
// memory and the swept length.
struct ArcOutcome {
    std::vector<TREC> points;
    std::vector<std::int32_t> pointAt;  // each point's record, counted from the arc's first
    std::int32_t records;               // the arc's records
    EtatLimits reach;
    KitMotionMemory motion;
    float length;
};

class KitArcPaths : public KitFacadeFixture {
protected:
    static ArcOutcome Record(const ArcCase& c, const float* offset, std::int32_t room);
};

// The arc on a fresh store from one starting state; room: the records the store takes for the
// arc before it refuses any (-1: as many as it needs).
ArcOutcome KitArcPaths::Record(const ArcCase& c, const float* offset, std::int32_t room) {
    FICHIER& f = OpenStore();
    EXPECT_EQ(putlien(0, 1), 0);
    if (room >= 0) {
        // The first record makes the store's first block; the others fill it.
        do EXPECT_GE(StoreAddValueRecord(0), 0);
        while (f.records.count < f.records.capacity - room);
        KitSetAllocGuard([](std::size_t) { return true; });
    }
    EtatActiveState(KitEtats[0]).intol = c.tolerance;
    KitEtats[0].limit1 = EtatLimits{};
    KitMotion = KitMotionMemory{};
    // Another tool axis and reference before: the arc records both before its first point.
    KitMotion.lastAxis = {1, 0, 0};
    const double a1 = c.startAngle + c.sweep, r = c.geometricRadius;
    const float start[6] = {float(c.centre[0] + r * std::cos(c.startAngle)),
                            float(c.centre[1] + r * std::sin(c.startAngle)), c.centre[2], 0, 0, 1};
    const float end[6] = {float(c.centre[0] + r * std::cos(a1)), float(c.centre[1] + r * std::sin(a1)),
                          c.centre[2] + c.rise, 0, 0, 1};
    const float axes[9] = {};
    const std::int32_t first = f.records.count;
    ArcOutcome out;
    out.length = StoreAddArc({c.centre[0], c.centre[1], c.centre[2]}, {0, 0, c.sweep < 0 ? -1.0f : 1.0f}, c.turns,
                             axes, axes, offset, c.radius, start, end);
    KitSetAllocGuard({});
    for (std::int32_t i = first; i < f.records.count; ++i) {
        const TREC& rec = f.records[i];
        if (rec.kind == 6 || rec.kind == 7) out.points.push_back(rec), out.pointAt.push_back(i - first);
    }
    out.records = f.records.count - first;
    out.reach = KitEtats[0].limit1;
    out.motion = KitMotion;
    return out;
}

template <class T>
bool SameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// An arc without a tool offset writes its points apart from the step-by-step path that offsets
// take. With an offset of zero the two must leave the same points, reach, last pose and last
// point to the bit, also when the store refuses a point on the way (the first, the second, one
// in the middle, the last) and the arc is given up there.
TEST_F(KitArcPaths, WithoutAnOffsetTheSameAsWithAZeroOffset) {
    const double inf = std::numeric_limits<double>::infinity();
    const ArcCase cases[] = {
        {"quarter turn", {1, 2, 3}, 10, 10, 0.3, M_PI / 2, 0, 0, 0.01f},
        {"clockwise, rising", {-4, 7, 0}, 6, 6, 2.0, -2.5, 0, 3, 0.001f},
        {"a turn and a half", {0, 0, -2}, 25, 25, 1.0, M_PI, 1, 0, 0.05f},
        // The first point's Y is infinity times zero: no number. The reach keeps its Y, the
        // later points' infinite Y included.
        {"infinite radius", {0, 0, 0}, 10, inf, 0.0, M_PI / 2, 0, 0, 0.05f},
    };
    const float zero[3] = {};
    for (const ArcCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ArcOutcome fast = Record(c, nullptr, -1), stepwise = Record(c, zero, -1);
        const auto expectSame = [](const ArcOutcome& a, const ArcOutcome& b) {
            EXPECT_TRUE(SameBits(a.reach, b.reach));
            EXPECT_TRUE(SameBits(a.motion.lastPose, b.motion.lastPose));
            EXPECT_TRUE(SameBits(a.motion.lastPoint, b.motion.lastPoint));
            EXPECT_TRUE(SameBits(a.length, b.length));
            ASSERT_EQ(a.points.size(), b.points.size());
            for (std::size_t i = 0; i < a.points.size(); ++i) EXPECT_TRUE(SameBits(a.points[i], b.points[i])) << i;
        };
        expectSame(fast, stepwise);
        ASSERT_GT(fast.points.size(), 10u);
        // The record refused: one of the arc's description (the first, one within, the count of
        // its points), the tool axis or the reference before the first point (the step-by-step
        // path writes the first offset between them and the point), or a point.
        const std::size_t last = fast.points.size() - 1;
        struct Refusal {
            std::int32_t fastRecord, stepwiseRecord;
            std::size_t pointsBefore;
        };
        const Refusal refusals[] = {{0, 0, 0}, {3, 3, 0}, {7, 7, 0},
                                    {fast.pointAt[0] - 2, stepwise.pointAt[0] - 3, 0},
                                    {fast.pointAt[0] - 1, stepwise.pointAt[0] - 2, 0}};
        std::vector<Refusal> all(std::begin(refusals), std::end(refusals));
        for (const std::size_t point : {std::size_t{0}, std::size_t{1}, last / 2, last})
            all.push_back({fast.pointAt[point], stepwise.pointAt[point], point});
        for (const Refusal& r : all) {
            SCOPED_TRACE(r.fastRecord);
            const ArcOutcome a = Record(c, nullptr, r.fastRecord), b = Record(c, zero, r.stepwiseRecord);
            EXPECT_EQ(a.length, kArcRefused);
            EXPECT_EQ(b.length, kArcRefused);
            EXPECT_EQ(a.points.size(), r.pointsBefore);
            EXPECT_EQ(a.records, r.fastRecord);
            EXPECT_EQ(b.records, r.stepwiseRecord);
            expectSame(a, b);
        }
    }
}

// An axis other than X, Y and Z that changes along the arc is recorded at every step; one
// that stands (its change zero of either sign) is not recorded again.
TEST_F(KitArcs, AnotherAxisTurningAlongTheArcIsRecordedAtEveryStep) {
    struct Case {
        const char* what;
        int axis;
        float from, to;
        int poses;  // records of the turning axis's three
    };
    const Case cases[] = {{"A turns", 3, 0, 10, 18}, {"the second reference value turns", 7, 0, -5, 18},
                          {"A stands", 3, 2, 2, 1}, {"A from 0 to -0", 3, 0, -0.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FICHIER& f = OpenStore();
        ASSERT_EQ(putlien(0, 1), 0);
        KitMotion = KitMotionMemory{};
        EtatActiveState(KitEtats[0]).intol = 0.01f;
        float from[9] = {}, to[9] = {};
        from[c.axis] = c.from, to[c.axis] = c.to;
        const float start[6] = {10, 0, 0, 0, 0, 1}, end[6] = {0, 10, 0, 0, 0, 1};
        ASSERT_GT(StoreAddArc({0, 0, 0}, {0, 0, 1}, 0, from, to, nullptr, 10, start, end), 0.0f);
        const std::int16_t kind = c.axis < 6 ? 15 : 16;
        int poses = 0;
        for (std::int32_t i = 0; i < f.records.count; ++i) poses += f.records[i].kind == kind;
        EXPECT_EQ(poses, c.poses);
        EXPECT_NEAR(KitMotion.lastPose[c.axis], c.to, 1e-4);  // the steps added up
    }
}

TEST_F(KitArcs, TurningAnOffsetInPlaceRecordsTenStepsWhenItDoesNotTurn) {
    OpenStore();
    ASSERT_EQ(putlien(0, 1), 0);
    const float pose[9] = {5, 5, 0, 0, 0, 1, 1, 0, 0}, offset[3] = {1, 0, 0};
    float axes[9] = {};
    ASSERT_EQ(StoreAddCircleMove({1, 0, 0}, {1, 0, 0}, {0, 0, 1}, offset, pose, axes), 0);
    int moves = 0, offsets = 0;
    for (std::int32_t i = 0; i < KitFileSlots[0].records.count; ++i) {
        const TREC& r = KitFileSlots[0].records[i];
        if ((r.kind & 0xff) == 22) {
            ++offsets;
            EXPECT_FLOAT_EQ(r.x, 1);
        }
        const int k = r.kind & 0xff;
        if (k == 2 || k == 3 || k == 5 || k == 6 || k == 7) {
            ++moves;
            EXPECT_FLOAT_EQ(r.x, 5);  // the pose's point as given, without the offset
        }
    }
    EXPECT_EQ(moves, 10);
    EXPECT_EQ(offsets, 10);
}

}  // namespace
}  // namespace control::sim::testing
