// Curves and surfaces of model items, their wires and faces, trimmed surface faces and the
// facet build of a model slot.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitMessages.h"
#include "control/sim/render/KitIges.h"
#include "control/sim/render/KitSurface.h"
#include "control/sim/render/KitTrim.h"
#include "control/sim/render/KitWindow.h"
#include "tests/control/sim/render/IgesText.h"

namespace control::sim {
namespace {

// Counts of the body's line segments (kinds 2 and 3) and chains (kind 1).
struct WireCounts {
    int segments = 0, chains = 0, markers = 0;
};
// Elements of kind 0 are counted as markers. A kind outside 0 to 3 adds to no count, so the three
// sums need not add up to elementCount.
WireCounts Wires(const ENT& body) {
    WireCounts w;
    for (std::int32_t i = 0; i < body.elementCount; ++i) {
        const int k = body.elements[i].kind;
        w.segments += k == 2 || k == 3;
        w.chains += k == 1;
        w.markers += k == 0;
    }
    return w;
}

// Gives each test a freshly initialised body. TearDown also frees the tessellation storage and
// drops the allocation guard, both of which live outside the body and would otherwise carry over
// into the next test.
class BodyFixture : public ::testing::Test {
protected:
    void SetUp() override { EntInit(body); }
    void TearDown() override {
        EntFreeArrays(body);
        TessFreeAll();
        KitSetAllocGuard({});
    }
    ENT body;
};

// The 500 points fill the first step exactly, so capacity is still 500. The next point gets index
// 500 and forces the growth to 1000.
TEST_F(BodyFixture, PointsGrowByStepsAndNearPointsAreShared) {
    for (int i = 0; i < 500; ++i) EntAddPoint(body, {float(i), 0, 0});
    EXPECT_EQ(body.pointCapacity, 500);
    EXPECT_EQ(EntAddPoint(body, {-1, -1, -1}), 500);
    EXPECT_EQ(body.pointCapacity, 1000);
    // The sharing distance lies between 3e-5 and 3.2e-5. The second case stores a new point at
    // about 7.000032, and the third then checks that x = 7 still resolves to index 7 and not to
    // that near neighbour.
    const struct {
        float dx;
        bool shared;
    } cases[] = {{3e-5f, true}, {3.2e-5f, false}, {0.0f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dx);
        const std::int32_t count = body.pointCount;
        const std::int32_t i = EntFindOrAddPoint(body, {7.0f + c.dx, 0, 0});
        EXPECT_EQ(i == 7, c.shared);
        EXPECT_EQ(body.pointCount, c.shared ? count : count + 1);
    }
}

// One row of the curve table. The record is untyped, so kind must name the structure it really
// points to: kItemArc goes with an ItArc, kItemCopious with an ItCopious.
struct CurveCase {
    const char* name;
    std::int32_t kind;
    const void* record;
    int segments;
};

TEST_F(BodyFixture, CurveWiresKeepTheirChordsWithinTolerance) {
    const ItLine line{{0, 0, 0}, {10, 0, 0}};
    const ItArc circle{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, 0.0f, float(2 * M_PI)};
    KitVec points[5] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}, {4, 0, 0}};
    const ItCopious list{5, points};
    const CurveCase cases[] = {
        {"line", kItemLine, &line, 1},
        {"circle radius 10 at 0.05", kItemArc, &circle, 30},
        {"list of five points", kItemCopious, &list, 4},
    };
    for (const CurveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the body before each case; otherwise the segments and chains of the previous
        // curve would be counted again.
        EntFreeArrays(body);
        if (c.kind == kItemLine) ASSERT_EQ(WireLine(body, 0, line), 0);
        else ASSERT_EQ(WireCurve(body, 0, c.kind, c.record, 0.05), 0);
        EXPECT_EQ(Wires(body).segments, c.segments);
        EXPECT_EQ(Wires(body).chains, 1);
        // Every circle sample lies on the circle.
        for (std::int32_t i = 0; c.kind == kItemArc && i < body.pointCount; ++i)
            EXPECT_NEAR(std::hypot(body.points[i].x, body.points[i].y), 10, 1e-4);
    }
    // Samples include both ends of the curve, so there is one more sample than chords: 31 samples
    // give the 30 segments expected above.
    EXPECT_EQ(CurveSampleCount(kItemArc, &circle, 0.05), 31);
}

TEST(KitSurface, RationalSplinesAndEmptyKnotSpans) {
    // A quarter circle as a rational quadratic.
    const float w = float(std::sqrt(0.5));
    float knots[] = {0, 0, 0, 1, 1, 1};
    // Four floats per control point: x, y, z and weight, with the position not multiplied by the
    // weight. At t = 0.5 the blend is x = y = (0.25 + 0.5w) / (0.5 + 0.5w), about 0.7071, which
    // lies on the unit circle.
    float ctrl[] = {1, 0, 0, 1, 1, 1, 0, w, 0, 1, 0, 1};
    const ItSpline arc{2, 6, 3, 0, 1, knots, ctrl};
    for (double t : {0.0, 0.3, 0.5, 1.0}) {
        KitVec p, tangent;
        CurvePointTangent(kItemSpline, &arc, t, p, tangent);
        EXPECT_NEAR(std::hypot(p.x, p.y), 1.0, 1e-5);
        EXPECT_NEAR(p.x * tangent.x + p.y * tangent.y, 0.0, 1e-4);  // tangent square to radius
    }
    // Repeated interior knots: the empty spans contribute nothing and the ends stay exact.
    float repeated[] = {0, 0, 0.5, 0.5, 0.5, 1, 1};
    float line[] = {0, 0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 1, 3, 0, 0, 1, 4, 0, 0, 1};
    const ItSpline joined{1, 7, 5, 0, 1, repeated, line};
    // Knot 0.5 stands three times in a curve of degree 1, so the curve jumps there from x = 1 to x
    // = 3. The value at 0.5 depends on the side taken, so only finiteness is asked: a division by
    // the zero-length span would show up as a NaN or infinity.
    for (double t : {0.0, 0.5, 1.0}) {
        KitVec p;
        CurvePoint(kItemSpline, &joined, t, p);
        EXPECT_TRUE(std::isfinite(p.x));
    }
    KitVec end;
    CurvePoint(kItemSpline, &joined, 1.0, end);
    EXPECT_FLOAT_EQ(end.x, 4.0f);
}

// At v = 1 the point lies on the second line, hence y = 5 both times. With flag 0 the start of the
// first line is paired with the start of the second, x = 0; with flag 1 it is paired with the end,
// x = 10.
TEST(KitSurface, RuledSurfaceDirectionFlagPairsOppositeEnds) {
    ItLine a{{0, 0, 0}, {10, 0, 0}}, b{{0, 5, 0}, {10, 5, 0}};
    for (int flag : {0, 1}) {
        SCOPED_TRACE(flag);
        const ItRsur r{kItemLine, &a, kItemLine, &b, flag, 0, 1};
        KitVec p;
        SurfPoint(kItemRsur, &r, 0.0, 1.0, p);
        EXPECT_FLOAT_EQ(p.x, flag == 0 ? 0.0f : 10.0f);
        EXPECT_FLOAT_EQ(p.y, 5.0f);
    }
}

TEST(KitSurface, SampleCountsOfRevolutionAndTabulatedSurfaces) {
    // A line on the axis sweeps a circle of radius 0, where chord error cannot set a count. Five
    // samples round the turn are still expected.
    ItLine onAxis{{0, 0, 0}, {0, 0, 10}};
    const ItSrev spindle{kItemLine, &onAxis, {0, 0, 0}, {0, 0, 1}, 0, float(2 * M_PI)};
    std::int32_t nu, nv;
    SurfSampleCounts(kItemSrev, &spindle, 0.5, nu, nv);
    EXPECT_EQ(nv, 5);
    ItLine off{{10, 0, 0}, {10, 0, 10}};
    const ItSrev cylinder{kItemLine, &off, {0, 0, 0}, {0, 0, 1}, 0, float(2 * M_PI)};
    SurfSampleCounts(kItemSrev, &cylinder, 0.05, nu, nv);
    // The same count as the circle of radius 10 at tolerance 0.05, since that circle is the
    // cross-section here.
    EXPECT_EQ(nv, 31);
    KitVec p, n;
    SurfPointNormal(kItemSrev, &cylinder, 0.5, M_PI / 2, p, n);
    EXPECT_NEAR(p.y, 10, 1e-4);
    // Only the direction of the normal is tested, along Y at a quarter turn; it may point inwards
    // or outwards.
    EXPECT_NEAR(std::fabs(n.y), 1, 1e-4);
    double u = 0, v = 0;
    // The point sits at z = 5 on a profile running from z 0 to 10, so u must come back as 0.5. The
    // angle v is left unchecked.
    EXPECT_EQ(SurfInvertPoint(kItemSrev, &cylinder, {0, -10, 5}, 0.01, u, v), 1);
    EXPECT_NEAR(u, 0.5, 0.01);
}

TEST_F(BodyFixture, RectangleFacesOfAThreeByTwoGrid) {
    KitVec points[3] = {{0, 0, 0}, {5, 0, 0}, {10, 2, 0}};
    ItCopious list{3, points};
    const ItTcyl sweep{kItemCopious, &list, {0, 0, 4}, 0, 1};
    ASSERT_EQ(SurfFacetsRect(body, 9, kItemTcyl, &sweep, 0.5), 0);
    EXPECT_EQ(body.pointCount, 6);
    EXPECT_EQ(body.normalCount, 6);
    EXPECT_EQ(body.faceCount, 2);
    EXPECT_EQ(Wires(body).chains, 4);
    EXPECT_EQ(body.faces[0].tag, 9);
    // Corners (i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1).
    EXPECT_EQ(body.faces[1].points[0], 1);
    // Points are numbered along i first, three to a row, so corner (2, 1) of the second face is 1
    // * 3 + 2 = 5.
    EXPECT_EQ(body.faces[1].points[2], 5);
}

// A flat biquadratic patch of 10 x 10 (three samples each way) with one trimming loop.
struct TrimmedPatch {
    ItSurf surf{};
    float knots[6] = {0, 0, 0, 1, 1, 1};
    float ctrl[36];
    std::vector<ItLine> lines;
    std::vector<ItEntry> entries;
    ItLoop loop{};
    ItBounded bounded{};
    // Takes the loop corners in parameter space, 0 to 1 each way; the patch scales them by 10, so
    // (0.1, 0.1) lands at (1, 1). The records hold pointers to sibling members, so a copied patch
    // would still refer to the original.
    explicit TrimmedPatch(std::vector<KitVec> corners) {
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                // Rows run along j, with i fastest. The evenly spaced positions 0, 5, 10 under
                // equal weights make x = 10u and y = 10v, so the samples at 0, 0.5 and 1 fall on
                // 0, 5 and 10.
                float* c = ctrl + 4 * (j * 3 + i);
                c[0] = 5.0f * i, c[1] = 5.0f * j, c[2] = 0, c[3] = 1;
            }
        surf = {2, 2, 6, 6, 3, 3, 0, 1, 0, 1, knots, knots, ctrl, nullptr, nullptr};
        // The modulo joins the last corner back to the first, closing the loop.
        for (std::size_t i = 0; i < corners.size(); ++i) lines.push_back({corners[i], corners[(i + 1) % corners.size()]});
        // Runs only once lines is complete: a later push_back could move its storage and leave
        // these addresses dangling.
        for (ItLine& l : lines) entries.push_back({kItemLine, &l});
        loop = {std::int32_t(entries.size()), entries.data()};
        bounded = {kItemNsurf, kItemBounded, &surf, 1, &loop};
    }
};

TEST_F(BodyFixture, TrimmedRectangleGivesTheGridsFourQuads) {
    TrimmedPatch patch({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}});
    std::int32_t nu, nv;
    SurfSampleCounts(kItemNsurf, &patch.surf, 0.5, nu, nv);
    ASSERT_EQ(nu, 3);
    ASSERT_EQ(nv, 3);
    ASSERT_EQ(SurfFacetsTrimmed(2, patch.bounded, body, 0.5), 0);
    ASSERT_EQ(body.faceCount, 4);
    for (std::int32_t f = 0; f < 4; ++f) EXPECT_EQ(body.faces[f].corners, 4);
    // The corners are the 3 x 3 grid, each evaluated once (the loop wires add their own points).
    std::vector<int> used(std::size_t(body.pointCount), 0);
    // Marks points by index, so a corner stored twice would count twice. Four quads have 16
    // corners; if neighbours share them, only 9 distinct points remain.
    for (std::int32_t f = 0; f < 4; ++f)
        for (int c = 0; c < 4; ++c) used[std::size_t(body.faces[f].points[c])] = 1;
    int distinct = 0;
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (!used[i]) continue;
        ++distinct;
        const KitVec& p = body.points[i];
        EXPECT_NEAR(std::fmod(p.x, 5.0f), 0, 1e-3);
        EXPECT_NEAR(std::fmod(p.y, 5.0f), 0, 1e-3);
    }
    EXPECT_EQ(distinct, 9);
    EXPECT_EQ(Wires(body).chains, 4);  // one per loop curve
}

TEST_F(BodyFixture, TrimmedTriangleMakesTrianglesAtItsApexAndStaysInside) {
    TrimmedPatch patch({{0.1f, 0.1f, 0}, {0.9f, 0.1f, 0}, {0.5f, 0.9f, 0}});
    ASSERT_EQ(SurfFacetsTrimmed(0, patch.bounded, body, 0.5), 0);
    ASSERT_GT(body.faceCount, 0);
    // The apex (0.5, 0.9) maps to (5, 9), away from the grid lines' crossings, and has to appear
    // as a corner of a three-sided face.
    bool apexTriangle = false;
    double area = 0;
    for (std::int32_t f = 0; f < body.faceCount; ++f) {
        const FACETTE& face = body.faces[f];
        for (int c = 0; c < face.corners; ++c) {
            const KitVec& p = body.points[face.points[c]];
            apexTriangle |= face.corners == 3 && std::fabs(p.x - 5) < 1e-3 && std::fabs(p.y - 9) < 1e-3;
            // Inside the triangle (1, 1), (9, 1), (5, 9), up to rounding.
            EXPECT_GE(p.y, 1 - 1e-3);
            // The half width of the triangle shrinks from 4 at y = 1 to 0 at y = 9; at y = 5 it is
            // (9 - 5) / 2 = 2.
            EXPECT_LE(std::fabs(p.x - 5), (9 - p.y) / 2 + 1e-3);
        }
        // Splits each face into a fan from its first corner, a quad giving (0, 1, 2) and (0, 2,
        // 3). The areas are summed as absolute values, so an overlap raises the total above 32 and
        // a gap lowers it, whichever way the faces wind.
        for (int c = 1; c + 1 < face.corners; ++c) {
            const KitVec& a = body.points[face.points[0]];
            const KitVec& b = body.points[face.points[c]];
            const KitVec& d = body.points[face.points[c + 1]];
            area += 0.5 * std::fabs((b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y));
        }
    }
    EXPECT_TRUE(apexTriangle);
    EXPECT_NEAR(area, 0.5 * 8 * 8, 1e-2);  // the faces cover the triangle exactly
}

TEST(KitTrim, SnapToTheParameterGrid) {
    // The cases fit rounding to the nearest multiple of 4e-6, alike for both signs: 3e-6 is 0.75
    // of a step and goes up to 4e-6, while 1e-6 is a quarter step and goes to 0.
    const struct {
        double in, out;
    } cases[] = {{0.0, 0.0}, {1e-6, 0.0}, {3e-6, 4e-6}, {-3e-6, -4e-6}, {0.5000011, 0.500000}, {0.7, 0.7}};
    for (const auto& c : cases) EXPECT_NEAR(TessSnap(c.in), c.out, 1e-12) << c.in;
}

// Adds a model slot, which has a body of its own besides the fixture's. The slot is cleared, body
// included, before the base class releases the shared tessellation storage.
class SlotFixture : public BodyFixture {
protected:
    void SetUp() override {
        BodyFixture::SetUp();
        ModelSlotInit(slot);
    }
    void TearDown() override {
        ModelSlotClear(slot, 1);
        BodyFixture::TearDown();
    }
    KitModelSlot slot;
};

TEST_F(SlotFixture, UntrimmedSurfaceGetsARectangleLoopAndFacets) {
    // IGES entity 128 is a spline surface and 116 a point. The surface becomes item 0 and supplies
    // the face; the point supplies the single marker counted further down.
    const std::string text = testing::IgesText({{128, testing::FlatPatch(1, 10, 0)}, {116, "1,2,3"}});
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(IgesReadImage(text, "patch", slot), 0);
    ASSERT_EQ(slot.itemCount, 2);
    const auto* b = static_cast<ItBounded*>(slot.items[0].record);
    ASSERT_EQ(b->loopCount, 1);
    const auto* first = static_cast<ItLine*>(b->loops[0].entries[0].record);
    EXPECT_FLOAT_EQ(first->end.y, 1.0f);  // (umin, vmin) to (umin, vmax)
    // The placement has to be set before the build, which carries it into the body's frame. The
    // quarter turn takes (10, 0, 0) to (0, 10, 0), and the move by (1, 2, 3) then gives (1, 12,
    // 3).
    slot.angles = {0, 0, 90};
    slot.position = {1, 2, 3};
    EXPECT_EQ(ModelSlotBuildFacets(slot, slot.body, 5), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" Number of facets 1 points"), std::string::npos);
    EXPECT_EQ(slot.body.faceCount, 1);
    EXPECT_EQ(slot.body.colour, 5);
    EXPECT_EQ(Wires(slot.body).markers, 1);
    EXPECT_EQ(slot.body.nodeCount, 1);  // a faced body gets its face-group tree
    // The body is placed by the slot: turned a quarter about Z and moved.
    KitVec placed;
    EntFrameApply(slot.body, {10, 0, 0}, placed);
    EXPECT_NEAR(placed.x, 1, 1e-4);
    EXPECT_NEAR(placed.y, 12, 1e-4);
    EXPECT_NEAR(placed.z, 3, 1e-4);

    // Clearing without the body flag keeps the body's arrays.
    const ENT kept = slot.body;
    ModelSlotClear(slot, 0);
    EXPECT_EQ(slot.itemCount, 0);
    EXPECT_EQ(slot.body.points, kept.points);
    EXPECT_EQ(slot.body.faceCount, 1);
}

TEST_F(SlotFixture, RefusedStorageFailsTheBodyWithItsText) {
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(IgesReadImage(testing::IgesText({{128, testing::FlatPatch(3, 10, 0)}}), "patch", slot), 0);
    std::vector<std::string> boxes;
    KitSetMessageBoxHook([&](const std::string& text, const std::string&, unsigned) {
        boxes.push_back(text);
        return 1;
    });
    // A guard that returns true refuses the request. It is set only after the file has been read,
    // so the refusal hits the facet build and not the reader.
    KitSetAllocGuard([](std::size_t) { return true; });
    EXPECT_EQ(ModelSlotBuildFacets(slot, slot.body, 5), -1);
    // Guard and hook are removed before the checks that follow. The hook refers to the local boxes
    // and must not outlive this test.
    KitSetAllocGuard({});
    KitSetMessageBoxHook(nullptr);
    ::testing::internal::GetCapturedStdout();
    // A failed build leaves an empty body, not a half-filled one.
    EXPECT_EQ(slot.body.pointCount, 0);
    EXPECT_EQ(slot.body.faceCount, 0);
    ASSERT_FALSE(boxes.empty());
    EXPECT_NE(boxes[0].find("ERREUR d allocation"), std::string::npos);
}

TEST(KitPump, HookRunsBetweenItemsAndNothingByDefault) {
    KitPumpMessages();  // no hook: nothing happens
    int calls = 0;
    KitSetPumpHook([&] { ++calls; });
    KitModelSlot slot;
    ModelSlotInit(slot);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(IgesReadImage(testing::IgesText({{116, "1,2,3"}, {116, "4,5,6"}}), "points", slot), 0);
    const int afterRead = calls;
    // Reading may pump more often than once per item, so this is only a lower bound. The build is
    // held to exactly one call for each of the two points.
    EXPECT_GE(afterRead, 2);
    ModelSlotBuildFacets(slot, slot.body, 1);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls - afterRead, 2);
    // The hook captures the local counter by reference, so it has to go before the test returns.
    KitSetPumpHook(nullptr);
    ModelSlotClear(slot, 1);
}

}  // namespace
}  // namespace control::sim
