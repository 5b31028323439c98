/*
 * Builds small bodies out of points, normals, faces and wire elements and checks how their arrays
 * grow, merge near-equal points, refuse growth, place the body and sort its faces into a tree of
 * boxes. The tests share one fixture whose body is initialised before each test and freed after
 * it. Most face tests go through Square, which adds a face and fetches its corners by position, so
 * coincident corners become one point. The tree exists after EntFinishFacets has run, so nodes are
 * read after that call.
 */
#include <cmath>
#include <set>
#include <vector>

#include "tests/control/sim/cl/EtatFixture.h"

namespace control::sim::testing {
namespace {

class KitEntityTest : public KitFixture {
protected:
    void SetUp() override {
        KitFixture::SetUp();
        // Runs after the base set-up, which lifts any allocation guard and empties the kit's
        // stores.
        EntInit(body);
    }
    void TearDown() override {
        EntFreeArrays(body);
        // The base fixture does not reset these colours, and EntInit takes a new body's colour
        // from them, so a value left here would reach the next test.
        KitColourSlots = {};
        KitFixture::TearDown();
    }
    // A square face of side s with its lower corner at (x, y, z), in the XY plane.
    void Square(float x, float y, float z, float s) {
        const KitVec corners[4] = {{x, y, z}, {x + s, y, z}, {x + s, y + s, z}, {x, y + s, z}};
        // The tag passed is the face count before the addition, which is the new face's own index.
        FACETTE* face = EntAddFace(body, 4, body.faceCount);
        // A failed assertion leaves this helper but not the test that called it.
        ASSERT_NE(face, nullptr);
        for (int c = 0; c < 4; ++c) face->points[c] = EntFindOrAddPoint(body, corners[c]);
    }

    ENT body;
};

TEST_F(KitEntityTest, AFreshBodyAndItsArrays) {
    KitColourSlots.model = 21;
    // The body is initialised again because SetUp did it before the model colour was 21.
    EntInit(body);
    EXPECT_EQ(body.limitsMin.x, -100.0f);
    EXPECT_EQ(body.limitsMin.z, 0.0f);
    EXPECT_EQ(body.limitsMax.z, 100.0f);
    EXPECT_EQ(body.colour, 21);
    EXPECT_EQ(body.displayMode, -1);
    EXPECT_EQ(body.matrix.m[4], 1.0f);

    // Points are allocated 500 at a time: indices 0 to 499 fill the first block, and the next
    // point, index 500, raises the capacity to 1000.
    for (int i = 0; i < 500; ++i) ASSERT_EQ(EntAddPoint(body, {float(i), 0, 0}), i);
    EXPECT_EQ(body.pointCapacity, 500);
    EXPECT_EQ(EntAddPoint(body, {1, 2, 3}), 500);
    EXPECT_EQ(body.pointCapacity, 1000);

    FILAIRE* e = EntAddElement(body, 2);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, 2);
    EXPECT_EQ(e->colour, 21);
    EXPECT_EQ(body.elementCapacity, 500);
    FACETTE* f = EntAddFace(body, 3, 9);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->tag, 9);
    EXPECT_EQ(f->flag, 255);
    EXPECT_EQ(body.faceCapacity, 100);

    // Trimming cuts each capacity down to its count, 501 points and 1 face, and to 0 for normals
    // since none was added. The last point must survive the move.
    EntTrimArrays(body);
    EXPECT_EQ(body.pointCapacity, 501);
    EXPECT_EQ(body.faceCapacity, 1);
    EXPECT_EQ(body.normalCapacity, 0);
    EXPECT_EQ(body.points[500].z, 3.0f);
}

TEST_F(KitEntityTest, PointsCloserThanTheToleranceAreShared) {
    ASSERT_EQ(EntFindOrAddPoint(body, {1, 1, 1}), 0);
    // Two offsets whose squares add up to exactly 1e-9 in floats.
    float a = std::sqrt(5e-10f), b = 0;
    // Moves a up one float at a time, solves for b and also tries the floats on either side of it,
    // since rounding may make the sum miss 1e-9f. The candidates are fixed before the inner loop
    // starts, so assigning b inside it is harmless. The assertion further down catches a search
    // that found no pair.
    for (int tries = 0; tries < 10000 && a * a + b * b != 1e-9f; ++tries) {
        a = std::nextafter(a, 1.0f);
        b = std::sqrt(1e-9f - a * a);
        for (float candidate : {std::nextafter(b, 0.0f), std::nextafter(b, 1.0f)})
            if (a * a + candidate * candidate == 1e-9f) b = candidate;
    }
    struct Case {
        KitVec point;
        std::int32_t index;
    };
    // The first offset squared is about 9e-10, under 1e-9, so point 0 is reused; 0.001 squared is
    // 1e-6, so that point gets index 1.
    for (const Case& c : {Case{{1 + 3e-5f, 1, 1}, 0}, Case{{1, 1, 1}, 0}, Case{{1, 1, 1.001f}, 1}}) {
        EXPECT_EQ(EntFindOrAddPoint(body, c.point), c.index);
    }
    // At exactly the tolerance the point is a new one.
    EXPECT_EQ(EntFindOrAddNormal(body, {0, 0, 0}), 0);
    // The first normal is the origin, so the differences are a and b themselves and no subtraction
    // adds rounding to the sum.
    ASSERT_EQ(a * a + b * b, 1e-9f);
    EXPECT_EQ(EntFindOrAddNormal(body, {a, b, 0}), 1);
    // This lies within the tolerance of both stored normals, at squared distances of about 1e-10
    // and 6.5e-10, and index 0 is the answer.
    EXPECT_EQ(EntFindOrAddNormal(body, {1e-5f, 0, 0}), 0);
}

TEST_F(KitEntityTest, RefusedGrowthShowsItsMessageAndAddsNothing) {
    // A guard that returns true refuses the allocation.
    KitSetAllocGuard([](std::size_t) { return true; });
    EXPECT_EQ(EntAddPoint(body, {}), -1);
    EXPECT_EQ(EntAddNormal(body, {}), -1);
    EXPECT_EQ(EntAddFace(body, 4, 0), nullptr);
    EXPECT_EQ(EntAddElement(body, 1), nullptr);
    EXPECT_EQ(body.pointCount + body.normalCount + body.faceCount + body.elementCount, 0);
    const std::vector<std::string> expected = {" ERREUR d allocation POINT", " ERREUR d allocation NORMAL",
                                               " ERREUR d allocation FACETTE", " ERREUR d allocation FILAIRE"};
    EXPECT_EQ(boxes, expected);
    KitSetAllocGuard({});
    // With the guard lifted, 500 points fill the first block exactly, so the next one needs a
    // larger array and gets the reallocation message instead of the allocation one.
    for (int i = 0; i < 500; ++i) EntAddPoint(body, {float(i), 0, 0});
    KitSetAllocGuard([](std::size_t) { return true; });
    EXPECT_EQ(EntAddPoint(body, {}), -1);
    EXPECT_EQ(boxes.back(), " ERREUR de reallocation POINT");
    EXPECT_EQ(body.pointCount, 500);
}

TEST_F(KitEntityTest, PlacementComposesTheBodysOwnOne) {
    body.baseOrigin = {1, 2, 3};
    KitMatRotationAboutAxis(body.baseMatrix, 3, std::acos(-1.0) / 2);  // quarter turn about z
    const KitMat half = [] {
        KitMat m;
        KitMatRotationAboutAxis(m, 1, std::acos(-1.0));  // half turn about x
        return m;
    }();
    const KitVec offset{10, 0, 0};
    struct Case {
        const KitMat* rotation;
        const KitVec* offset;
        KitVec localX;  // where the local point (1, 0, 0) lands
    };
    // A null rotation or offset leaves that part out. The body's own placement takes (1, 0, 0) to
    // (0, 1, 0) and then to (1, 3, 3); the half turn makes that (1, -3, -3), and the offset comes
    // last, giving (11, -3, -3).
    for (const Case& c : {Case{nullptr, nullptr, {1, 3, 3}}, Case{nullptr, &offset, {11, 3, 3}},
                          Case{&half, &offset, {11, -3, -3}}}) {
        EntComposeTransform(body, c.rotation, c.offset);
        KitVec out;
        EntFrameApply(body, {1, 0, 0}, out);
        EXPECT_NEAR(out.x, c.localX.x, 1e-5);
        EXPECT_NEAR(out.y, c.localX.y, 1e-5);
        EXPECT_NEAR(out.z, c.localX.z, 1e-5);
    }
}

TEST_F(KitEntityTest, FaceGroupsSplitCrowdedBoxes) {
    // 150 unit squares along x from 0 to 150, 60 along y at x 200: the first cut is across x.
    for (int i = 0; i < 150; ++i) Square(float(i), 0, 0, 0.5f);
    for (int i = 0; i < 60; ++i) Square(200, float(i), 0, 0.5f);
    // This is face 210, reaching from x 99.5 to 100.5.
    Square(99.5f, 5, 0, 1.0f);  // across the middle x = 100.25
    ASSERT_EQ(EntFinishFacets(body), 0);
    ASSERT_GE(body.nodeCount, 3);
    ASSERT_NE(body.nodeMarks, nullptr);
    const COL& root = body.nodes[0];
    EXPECT_EQ(root.min.x, 0.0f);
    EXPECT_EQ(root.max.x, 200.5f);
    // The last square of the column starts at y 59 and is 0.5 high.
    EXPECT_EQ(root.max.y, 60.0f - 0.5f);
    // Every face sits in exactly one group, inside its box.
    std::multiset<std::int32_t> seen;
    for (std::int32_t n = 0; n < body.nodeCount; ++n) {
        const COL& node = body.nodes[n];
        EXPECT_LE(node.faceCount, node.faceCapacity);
        for (std::int32_t i = 0; i < node.faceCount; ++i) {
            const FACETTE& f = body.faces[node.faces[i]];
            seen.insert(node.faces[i]);
            for (int c = 0; c < f.corners; ++c) {
                const KitVec& p = body.points[f.points[c]];
                EXPECT_TRUE(p.x >= node.min.x && p.x <= node.max.x && p.y >= node.min.y && p.y <= node.max.y) << n;
            }
        }
    }
    // Equal totals alone could hide one face missing and another listed twice, so the next line
    // also checks that no index repeats.
    EXPECT_EQ(seen.size(), std::size_t(body.faceCount));
    EXPECT_EQ(std::set<std::int32_t>(seen.begin(), seen.end()).size(), seen.size());
    // The squares across the middle x = 100.25 stay at the root; its children split the rest.
    ASSERT_EQ(root.faceCount, 2);
    EXPECT_EQ(root.faces[0], 100);
    EXPECT_EQ(root.faces[1], 210);
    ASSERT_GE(root.children[0], 0);
    ASSERT_GE(root.children[1], 0);
    // Squares 0 to 99 end at x 99.5 or before. A hundred faces still fit in one group, so this
    // child is not cut.
    EXPECT_EQ(body.nodes[root.children[0]].faceCount, 100);
    // The upper half (109 faces) is crowded in turn: cut at x 150.75 into 49 and 60.
    const COL& upper = body.nodes[root.children[1]];
    EXPECT_EQ(upper.faceCount, 0);
    // A child's box is fitted to its own faces: it starts at 101, not at the cut of 100.25.
    EXPECT_EQ(upper.min.x, 101.0f);
    ASSERT_GE(upper.children[1], 0);
    EXPECT_EQ(body.nodes[upper.children[0]].faceCount, 49);
    EXPECT_EQ(body.nodes[upper.children[1]].faceCount, 60);
}

TEST_F(KitEntityTest, FaceGroupsOfFewOrStackedFaces) {
    struct Case {
        const char* what;
        int faces;
        float step;  // distance between faces along x; 0 stacks them
        std::int32_t nodes;
    };
    // Stacked faces all lie across the middle of their box, so no cut can part them and all 300
    // stay in one group.
    for (const Case& c : {Case{"none", 0, 1, 0}, Case{"a hundred", 100, 1, 1}, Case{"stacked", 300, 0, 1}}) {
        SCOPED_TRACE(c.what);
        // Empties the body left by the previous case, whose faces would otherwise be counted
        // again.
        EntFreeArrays(body);
        for (int i = 0; i < c.faces; ++i) Square(c.step * float(i), 0, 0, 0.5f);
        ASSERT_EQ(EntFinishFacets(body), 0);
        EXPECT_EQ(body.nodeCount, c.nodes);
        if (c.nodes > 0) {
            EXPECT_EQ(body.nodes[0].faceCount, c.faces);
        }
    }
}

TEST_F(KitEntityTest, OnlyTheUpperHalfFilledTakesTheLowerPlace) {
    // Faces bunched at the top of a box stretched by one far corner.
    for (int i = 0; i < 120; ++i) Square(100.0f + float(i) * 0.01f, 0, 0, 0.001f);
    // Its box runs from x 0 to 101.3, so the middle is 50.65: this face crosses it, and the 120
    // squares are all above it.
    FACETTE* wide = EntAddFace(body, 3, -1);
    wide->points[0] = EntAddPoint(body, {0, 0, 0});
    wide->points[1] = EntAddPoint(body, {101.3f, 0, 0});
    wide->points[2] = EntAddPoint(body, {0, 0.001f, 0});
    ASSERT_EQ(EntFinishFacets(body), 0);
    const COL& root = body.nodes[0];
    EXPECT_EQ(root.faceCount, 1);  // the wide face
    ASSERT_GE(root.children[0], 0);
    // With one half empty, the filled one goes into place 0 and place 1 holds -1, so a reader can
    // test place 0 first.
    EXPECT_EQ(root.children[1], -1);
    const COL& moved = body.nodes[root.children[0]];
    EXPECT_GE(moved.min.x, 100.0f);
    ASSERT_GE(moved.children[1], 0);
    // The squares span x 100 to 101.191, cut near 100.596. That falls in the gap between the
    // squares at 100.59 and 100.60, so none stays behind.
    EXPECT_EQ(body.nodes[moved.children[0]].faceCount + body.nodes[moved.children[1]].faceCount, 120);
}

}  // namespace
}  // namespace control::sim::testing
