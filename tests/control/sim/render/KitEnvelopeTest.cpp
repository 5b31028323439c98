// Envelopes of tool moves and the removal they make, checked against the volume the tool sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/control/sim/render/KitSimFixture.h"

namespace control::sim::testing {
namespace {

using KitEnvelope = KitSimFixture;

// The tool is looked up by its number in library 2 and its profile built there, so it must have
// been loaded first. The checks are EXPECTs because gtest's fatal ASSERT macros only work in a
// function that returns void, and this one returns a reference.
KitTool& LoadedTool(std::int32_t number) {
    const std::int32_t index = KitToolFind(number, 2);
    EXPECT_GE(index, 0);
    KitTool* t = KitToolBuildProfile(2, index);
    EXPECT_NE(t, nullptr);
    return *t;
}

// Sums the cross products of a triangle fan around the first vertex and halves the length of the
// sum. A unit square gives two products of length 1 in the same direction, so the area is 2 / 2 =
// 1. The winding does not matter, and fewer than three vertices give 0 because the loop never
// runs.
float Area(const EnvelopeFace& f) {
    KitVec sum;
    for (std::int32_t i = 1; i + 1 < f.count; ++i) {
        const KitVec& a = f.positions[0];
        const KitVec& b = f.positions[std::size_t(i)];
        const KitVec& c = f.positions[std::size_t(i + 1)];
        const KitVec u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
        KitVec n;
        KitVecCross(u, v, n);
        sum = {sum.x + n.x, sum.y + n.y, sum.z + n.z};
    }
    return 0.5f * std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
}

TEST(KitEnvelopeCircles, SegmentsPerQuarterTurnFollowTheTolerance) {
    struct Case {
        float tolerance, radius;
        std::int32_t segments;
    };
    // The tolerance is a global that other tests read too. The check in the loop is an EXPECT,
    // which carries on after a failure, so the value is put back at the end either way.
    const float saved = KitMinSweepLength;
    // The cases sit on both sides of the step from 3 to 4 segments: between radius 5 and 6 at
    // tolerance 0.1, and between 26 and 27 at 0.5. Radius 0 still gets 3 segments rather than
    // none.
    for (const Case c : {Case{0.1f, 5, 3}, Case{0.1f, 6, 4}, Case{0.5f, 26, 3}, Case{0.5f, 27, 4}, Case{0.1f, 0, 3}}) {
        KitMinSweepLength = c.tolerance;
        EXPECT_EQ(EnvelopeQuarterSegments(c.radius), c.segments) << c.tolerance << " " << c.radius;
    }
    KitMinSweepLength = saved;
}

TEST_F(KitEnvelope, FlatPlungeIsBottomCylinderAndTopAndARetractIsNothing) {
    Load({{1, 0, 20, 15, 5}});
    const KitTool& tool = LoadedTool(1);
    const KitVec axis{0, 0, 1}, start{20, 15, 5}, end{20, 15, -2};
    KitEnvelopeFaces.used = 0;
    // The ends are swapped, so the tool moves up along its axis; the result is 1 and no face may
    // appear. The next call is made without clearing the list again, so the face count below also
    // depends on this.
    EXPECT_EQ(EnvelopeAxialMove(axis, end, start, tool), 1);  // away from the tip
    EXPECT_EQ(KitEnvelopeFaces.used, 0);
    ASSERT_EQ(EnvelopeAxialMove(axis, start, end, tool), 0);
    // Four quarters of 3 segments make 12 sides, hence 2 + 12 = 14 faces: the top at index 0, the
    // bottom at 1 and the side quads from 2 on.
    const std::int32_t n = 4 * 3;
    ASSERT_EQ(KitEnvelopeFaces.used, 2 + n);
    const EnvelopeFace& top = KitEnvelopeFaces.faces[0];
    EXPECT_EQ(top.kind, 2);
    EXPECT_EQ(top.count, n);
    for (const KitVec& p : top.positions) {
        EXPECT_NEAR(p.z, 5, 1e-4);
        EXPECT_NEAR(std::hypot(p.x - 20, p.y - 15), 3, 1e-4);
    }
    const EnvelopeFace& bottom = KitEnvelopeFaces.faces[1];
    EXPECT_EQ(bottom.kind, 1);
    for (const KitVec& p : bottom.positions) EXPECT_NEAR(p.z, -2, 1e-4);
    for (std::int32_t i = 2; i < KitEnvelopeFaces.used; ++i) {
        const EnvelopeFace& side = KitEnvelopeFaces.faces[std::size_t(i)];
        ASSERT_EQ(side.count, 4);
        // Points 0 and 1 of a side quad are the two ends of an edge along the axis, 5 - (-2) = 7
        // apart. The absolute value leaves open which end comes first.
        EXPECT_NEAR(std::fabs(side.positions[1].z - side.positions[0].z), 7, 1e-4);  // the plunge's length
    }
}

TEST_F(KitEnvelope, BallMovingSidewaysEndsInASphere) {
    Load({{2, 0, 20, 15, 5}});
    const KitTool& tool = LoadedTool(2);
    KitEnvelopeFaces.used = 0;
    EnvelopeLateralMove(tool, {10, 15, -2}, {20, 15, -2}, {0, 0, 1});
    int spheres = 0;
    for (std::int32_t i = 0; i < KitEnvelopeFaces.used; ++i) {
        const EnvelopeFace& f = KitEnvelopeFaces.faces[std::size_t(i)];
        // A face with a count of 2 is a sphere, not a polygon: position 0 is its centre and
        // position 1 a point on its surface.
        if (f.count != 2) continue;
        ++spheres;
        EXPECT_NEAR(f.positions[0].z, 1, 1e-4);  // the ball's centre, 3 above the tip
        EXPECT_NEAR(f.positions[0].x, 20, 1e-4);
        // Its surface reaches the tip less the chord depth of the circles around it.
        EXPECT_NEAR(f.positions[1].z, -2, 3 * (1 - std::cos(3.14159265f / 12)) + 1e-4);
        EXPECT_LT(f.positions[1].z, 1);
    }
    // Only the end of the move gets a sphere; one at the start would also fail the check on x,
    // being at 10 instead of 20.
    EXPECT_EQ(spheres, 1);
}

TEST_F(KitEnvelope, EveryFaceHasAnAreaWhateverTheProfileRepeats) {
    // The ball's profile starts with two points at the tip and the flat mill's ends with two at
    // the top corner: such segments make no faces.
    Load({{1, 0, 20, 15, 5}, {2, 0, 20, 15, 5}, {3, 0, 20, 15, 5}});
    const KitVec axis{0, 0, 1};
    for (std::int32_t number : {1, 2, 3}) {
        const KitTool& tool = LoadedTool(number);
        struct Move3 {
            const char* what;
            KitVec start, end;
        };
        // One move for each direction a builder has to handle: straight down the axis, at constant
        // height, falling by 2 and rising by 3.
        for (const Move3& m : {Move3{"plunge", {5, 5, 5}, {5, 5, -2}}, Move3{"lateral", {5, 5, -2}, {30, 8, -2}},
                               Move3{"down", {30, 8, -2}, {35, 25, -4}}, Move3{"up", {35, 25, -4}, {12, 24, -1}}}) {
            SCOPED_TRACE(std::string(m.what) + " tool " + std::to_string(number));
            KitEnvelopeFaces.used = 0;
            // The first letter of the name picks the builder, so "down" and "up" both go to the
            // oblique one. That one takes the end before the axis and the start, unlike the other
            // two.
            if (m.what[0] == 'p') EnvelopeAxialMove(axis, m.start, m.end, tool);
            else if (m.what[0] == 'l') EnvelopeLateralMove(tool, m.start, m.end, axis);
            else EnvelopeObliqueMove(tool, m.end, axis, m.start);
            // Without this an empty list would pass, since the loop below would have nothing to
            // check.
            EXPECT_GT(KitEnvelopeFaces.used, 3);
            for (std::int32_t i = 0; i < KitEnvelopeFaces.used; ++i) {
                const EnvelopeFace& f = KitEnvelopeFaces.faces[std::size_t(i)];
                // Spheres have two positions and no polygon area.
                if (f.count == 2) continue;
                ASSERT_GE(f.count, 3) << i;
                EXPECT_GT(Area(f), 1e-6f) << "face " << i;
            }
        }
    }
}

// The faces the sweep built for a move, before projection, by builder.
struct Built {
    std::int32_t used = 0;
    std::vector<std::int32_t> counts;
};
// Copies the vertex counts out of the global face list, which the next builder call overwrites.
Built Snapshot() {
    Built b;
    b.used = KitEnvelopeFaces.used;
    for (std::int32_t i = 0; i < b.used; ++i) b.counts.push_back(KitEnvelopeFaces.faces[std::size_t(i)].count);
    return b;
}

TEST_F(KitEnvelope, SmallAxialPartsChooseTheBuilder) {
    Load({{1, 0, 20, 15, 5}});
    Start();
    KitSimToolRecordSetup(Sim());
    const KitTool& tool = LoadedTool(1);
    // The motion state is filled in by hand, with tool 1 loaded and motion 1, because no program
    // is run here.
    EtatMotionState& state = EtatActiveState(KitEtats[0]);
    state.move = 1;
    state.loadtl.num = 1;
    const float axis[3] = {0, 0, 1}, ref[3] = {1, 0, 0};
    struct Case {
        float axial;
        bool lateral;
    };
    for (const Case c : {Case{0.001f, true}, Case{0.003f, false}}) {
        SCOPED_TRACE(c.axial);
        // The move goes 10 along X and drops by the small axial part, for example from 3 to 2.999.
        // A drop of 0.001 still counts as lateral, while 0.003 is oblique.
        const float a[3] = {10, 15, 3}, b[3] = {20, 15, 3 - c.axial};
        float travel = 0;
        std::int32_t refresh = 0;
        // The sweep takes the end position before the start, each with its own tool axis.
        ASSERT_EQ(KitToolEnvelopeSweep(Sim(), state, 1, b, axis, ref, a, axis, 0, travel, refresh), 1);
        const Built swept = Snapshot();
        KitEnvelopeFaces.used = 0;
        if (c.lateral) EnvelopeLateralMove(tool, {a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {0, 0, 1});
        else EnvelopeObliqueMove(tool, {b[0], b[1], b[2]}, {0, 0, 1}, {a[0], a[1], a[2]});
        const Built direct = Snapshot();
        // Only the number of faces and the vertices of each are compared, not their coordinates.
        EXPECT_EQ(swept.used, direct.used);
        EXPECT_EQ(swept.counts, direct.counts);
    }
}

// ---- removal against the swept volume ----

// Height of the tool's lower surface above its tip at distance rho from the axis, or infinity
// beyond its radius (all three tools are 6 mm across).
float Bottom(std::int32_t tool, float rho) {
    // Infinity drops out of the minimum taken over the path, so a position that does not reach the
    // pixel leaves it alone.
    if (rho > 3) return std::numeric_limits<float>::infinity();
    if (tool == 1) return 0;
    // Lower half of a sphere of radius 3 centred 3 above the tip: 0 on the axis, 3 at the rim.
    if (tool == 2) return 3 - std::sqrt(9 - rho * rho);
    return rho;  // 90 degree point
}

TEST_F(KitEnvelope, RemovalMatchesTheSweptVolumeWithinOnePixel) {
    const std::vector<KitVec> path = {{5, 5, 5}, {5, 5, -2}, {30, 8, -2}, {35, 25, -4}, {12, 24, -1}, {12, 24, 5}};
    for (std::int32_t tool : {1, 2, 3}) {
        SCOPED_TRACE("tool " + std::to_string(tool));
        std::vector<Move> moves;
        // The first point only places the tool, with motion 0; the points after it are reached
        // with motion 1.
        for (std::size_t k = 0; k < path.size(); ++k) moves.push_back({tool, k == 0 ? 0 : 1, path[k].x, path[k].y, path[k].z});
        Load(moves);
        Start();
        CutAll();
        // The top of the material the program leaves at every pixel, in image depth.
        std::vector<float> expected(std::size_t(kImageW * kImageH), 0);
        for (int y = 0; y < kImageH; ++y)
            for (int x = 0; x < kImageW; ++x) {
                // Turns the pixel back into program coordinates. Column 10 is X 0 and row 130 is Y
                // 0, and since rows count downwards Y is 130 minus the row.
                const float u = (float(x) - 10) / kScale, v = (130 - float(y)) / kScale;
                // Starts at the uncut top, so tool positions above 0 change nothing.
                float top = 0;
                for (std::size_t k = 0; k + 1 < path.size(); ++k) {
                    const KitVec& a = path[k];
                    const KitVec& b = path[k + 1];
                    // The longest move covers about 25.2 in the plane, so 600 steps put samples
                    // about 0.04 apart.
                    for (int i = 0; i <= 600; ++i) {
                        const float t = float(i) / 600;
                        const float px = a.x + t * (b.x - a.x), py = a.y + t * (b.y - a.y), pz = a.z + t * (b.z - a.z);
                        top = std::fmin(top, pz + Bottom(tool, std::hypot(u - px, v - py)));
                    }
                }
                expected[std::size_t(y * kImageW + x)] = top * kScale;
            }
        int checked = 0;
        for (int y = PixelY(30) + 2; y < PixelY(0) - 1; y += 2)
            for (int x = PixelX(0) + 2; x < PixelX(40) - 1; x += 2) {
                // The lowest and highest expected depth among the pixel and its eight neighbours
                // bound the result, so an edge may lie one pixel off. A margin of one depth unit
                // is added on both sides.
                float lo = 1e9f, hi = -1e9f;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const float e = expected[std::size_t((y + dy) * kImageW + x + dx)];
                        lo = std::fmin(lo, e), hi = std::fmax(hi, e);
                    }
                const std::vector<float> d = Depths(Sim(), x, y);
                // Two depths mean one unbroken piece of material, its cut top first and then the
                // underside at -40, which no move reaches.
                ASSERT_EQ(d.size(), 2u) << x << "," << y;
                EXPECT_GE(d[0], lo - 1) << x << "," << y;
                EXPECT_LE(d[0], hi + 1) << x << "," << y;
                EXPECT_FLOAT_EQ(d[1], -40);
                ++checked;
            }
        // Guards against loop bounds that leave nothing to compare.
        EXPECT_GT(checked, 1000);
    }
}

}  // namespace
}  // namespace control::sim::testing
