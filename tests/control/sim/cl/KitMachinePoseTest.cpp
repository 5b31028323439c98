/*
 * Builds small machines as trees of axis elements in an ETAT, poses them from nine axis values and
 * checks the resulting origins, frames and tool tips. A test adds elements parent first, hangs a
 * tool node on a head or a workpiece node on a table, then calls the kinematics or the display
 * pose and compares with coordinates worked out by hand. The axis values are indexed by an
 * element's coordinate, so 0 to 2 are X, Y, Z and 3 to 5 the rotaries A, B, C. The last fixture
 * repeats this on the shipped tool library, read through the base folder while the working
 * directory is elsewhere.
 */
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "control/sim/cl/KitToolPose.h"
#include "control/sim/render/KitKinematics.h"
#include "tests/control/sim/cl/EtatFixture.h"

namespace control::sim::testing {
namespace {

namespace fs = std::filesystem;

using KitMachineTest = EtatFixture;

// The tolerance is absolute, so it suits the poses here, whose coordinates stay within a few
// hundred and carry float rounding from the rotations.
void ExpectNear(const KitVec& got, KitVec want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-4) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4) << what;
    EXPECT_NEAR(got.z, want.z, 1e-4) << what;
}

// Bed, X, Y and Z axes in one chain and a tool node 100 along Z; head 0 holds it.
std::int32_t LinearMill(ETAT& e) {
    const std::int32_t bed = EtatFixture::Element(e, -1, kAxeBed, -1, {0, 0, 1});
    const std::int32_t x = EtatFixture::Element(e, bed, kAxeLinear, 0, {1, 0, 0});
    const std::int32_t y = EtatFixture::Element(e, x, kAxeLinear, 1, {0, 1, 0});
    const std::int32_t z = EtatFixture::Element(e, y, kAxeLinear, 2, {0, 0, 1});
    // Coordinate -1 ties the node to no axis value: it moves only with its parents. The offset of
    // 100 is kept on the link from Z, not on the node.
    const std::int32_t tool = EtatFixture::Element(e, z, kAxeTool, -1, {}, {0, 0, 100});
    EtatFixture::AddHead(e, 1, tool);
    return tool;
}

TEST_F(KitMachineTest, ElementsAreChainedParentFirstAndPosedByTheirAxes) {
    ETAT& e = KitEtats[0];
    const std::int32_t tool = LinearMill(e);
    ASSERT_EQ(e.axisCount, 5);
    // Elements get their index in the order they are added, so in a single chain the parent of i
    // is i - 1 and its only link leads back to i.
    for (std::int32_t i = 1; i < 5; ++i) {
        EXPECT_EQ(e.axes[i].parent, i - 1);
        ASSERT_EQ(e.axes[i - 1].linkCount, 1);
        EXPECT_EQ(e.axes[i - 1].links[0].child, i);
    }
    EXPECT_EQ(e.axes[3].links[0].offset.z, 100.0f);
    EXPECT_EQ(e.headCount, 1);
    EXPECT_EQ(e.heads[0].number, 1);
    // Coordinate 1 is the Y axis, element 2 after the bed (0) and X (1). No element carries
    // coordinate 4, which gives null.
    EXPECT_EQ(EtatFindAxisByCoord(e, 1), &e.axes[2]);
    EXPECT_EQ(EtatFindAxisByCoord(e, 4), nullptr);

    const float values[9] = {10, 20, 5, 0, 0, 0, 0, 0, 0};
    for (int pass = 0; pass < 2; ++pass) {  // posing again gives the same pose
        // Z value 5 plus the link offset 100 gives 105. The pose has to be computed from the links
        // afresh: one added onto the previous pose would drift on the second pass.
        KinApplyAxes(values, e);
        ExpectNear(e.axes[tool].origin, {10, 20, 105}, "tool node");
    }
    KitMat frame;
    KitVec origin;
    KinToolFrame(e, frame, origin);
    ExpectNear(origin, {10, 20, 105}, "tool frame origin");
    KinWorkpieceFrame(e, frame, origin);  // no workpiece holder: identity at zero
    ExpectNear(origin, {}, "workpiece origin");
    EXPECT_EQ(frame.m[0], 1.0f);
}

TEST_F(KitMachineTest, RotaryAxesTurnTheirChildren) {
    ETAT& e = KitEtats[0];
    const std::int32_t bed = Element(e, -1, kAxeBed, -1, {0, 0, 1});
    // C is the parent of B, so B's turn is applied to the tool first and the result is then turned
    // by C.
    const std::int32_t c = Element(e, bed, kAxeRotary, 5, {0, 0, 1});
    const std::int32_t b = Element(e, c, kAxeRotary, 4, {0, 1, 0});
    const std::int32_t tool = Element(e, b, kAxeTool, -1, {}, {0, 0, 100});
    AddHead(e, 1, tool);
    struct Case {
        float b, c;
        KitVec origin, toolAxis;
    };
    // B at 90 swings the offset (0, 0, 100) to (100, 0, 0); C at 90 then carries it on to (0, 100,
    // 0). With B at 0 the tool lies on C's own axis, so C at 45 changes neither the origin nor the
    // tool axis.
    for (const Case& k : {Case{90, 0, {100, 0, 0}, {1, 0, 0}}, Case{90, 90, {0, 100, 0}, {0, 1, 0}},
                          Case{0, 45, {0, 0, 100}, {0, 0, 1}}}) {
        const float values[9] = {0, 0, 0, 0, k.b, k.c, 0, 0, 0};
        KinApplyAxes(values, e);
        ExpectNear(e.axes[tool].origin, k.origin, "origin");
        const KitMat& f = e.axes[tool].frame;
        // Frames are stored row by row, so the third column, entries 2, 5 and 8, is the local Z
        // direction: the tool axis.
        ExpectNear({f.m[2], f.m[5], f.m[8]}, k.toolAxis, "tool axis");
    }
    // The head's rotaries form the chain, from the base towards the tool.
    EtatBuildRotaryChain(e);
    ASSERT_EQ(e.chainCount, 2);
    EXPECT_EQ(e.chain[0], &e.axes[c]);
    EXPECT_EQ(e.chain[1], &e.axes[b]);
    EXPECT_EQ(e.chainTop, &e.axes[c]);
    // A rotary's scale turns degrees into radians: pi / 180 is 0.0174533. It is positive on the
    // tool side.
    EXPECT_FLOAT_EQ(e.axes[b].scale, 0.0174533f);
}

TEST_F(KitMachineTest, WorkpieceSideAxesMoveTheOtherWay) {
    ETAT& e = KitEtats[0];
    const std::int32_t bed = Element(e, -1, kAxeBed, -1, {0, 0, 1});
    const std::int32_t y = Element(e, bed, kAxeLinear, 1, {0, 1, 0});
    const std::int32_t a = Element(e, y, kAxeRotary, 3, {1, 0, 0});
    const std::int32_t piece = Element(e, a, kAxeWorkpiece, -1, {});
    AddTable(e, 1, piece);
    // Building the chain also gives the elements below a table a negative scale: -1 for a linear
    // axis and -pi / 180 for a rotary. A table moving one way equals the tool moving the other way
    // relative to the piece.
    EtatBuildRotaryChain(e);
    ASSERT_EQ(e.chainCount, 1);
    EXPECT_EQ(e.chain[0], &e.axes[a]);
    // The only rotary sits on the workpiece side, so it is in the chain but there is no top; with
    // head rotaries the top is the one nearest the base.
    EXPECT_EQ(e.chainTop, nullptr);
    EXPECT_FLOAT_EQ(e.axes[a].scale, -0.0174533f);
    EXPECT_EQ(e.axes[y].scale, -1.0f);
    const float values[9] = {0, 7, 0, 0, 0, 0, 0, 0, 0};
    KinApplyAxes(values, e);
    KitMat frame;
    KitVec origin;
    KinWorkpieceFrame(e, frame, origin);
    // The value 7 times Y's scale of -1 puts the workpiece at -7.
    ExpectNear(origin, {0, -7, 0}, "workpiece");
}

TEST_F(KitMachineTest, AxisTableGrowsByTenThenByOne) {
    ETAT& e = KitEtats[0];
    for (int i = 0; i < 10; ++i) ASSERT_EQ(AxisAdd(e, -1, {}), i);
    EXPECT_EQ(e.axisCapacity, 10);
    // The eleventh element no longer fits the first block of ten, and from there the table grows
    // by exactly what is needed.
    EXPECT_EQ(AxisAdd(e, 9, {}), 10);
    EXPECT_EQ(e.axisCapacity, 11);
    EXPECT_EQ(e.axes[10].parent, 9);
    EXPECT_EQ(AxisAdd(e, 40, {}), 11);  // a parent that does not exist: a root
    EXPECT_EQ(e.axes[11].parent, -1);

    struct Case {
        std::int32_t parent;
        std::size_t refused;  // the size of the allocation refused
        const char* message;
    };
    // Twelve elements fill the table, so one more root asks for 13 AXE records, the size refused
    // first. The second case lets the table grow and refuses the LIEN record that would tie the
    // element to parent 3.
    for (const Case& c : {Case{-1, sizeof(AXE) * 13, " ERREUR d allocation AXE"},
                          Case{3, sizeof(LIEN), " ERREUR d allocation LIEN"}}) {
        boxes.clear();
        KitSetAllocGuard([&](std::size_t bytes) { return bytes == c.refused; });
        EXPECT_EQ(AxisAdd(e, c.parent, {}), -1);
        // A refused addition must leave the tree as it was: same count, and no link on the parent
        // that points to an element which was never added.
        EXPECT_EQ(e.axisCount, 12);
        EXPECT_EQ(e.axes[3].linkCount, 0);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], c.message);
        KitSetAllocGuard({});
    }
    // With the guard lifted the same call succeeds at index 12, so the failures neither used up an
    // index nor left a half-made link.
    EXPECT_EQ(AxisAdd(e, 3, {}), 12);
    EXPECT_EQ(e.axes[3].linkCount, 1);
}

TEST_F(KitMachineTest, FrameFromAToolAxisAndAReference) {
    struct Case {
        float in[6];
        float frame[9];
    };
    // The first three inputs are the tool axis, the last three a reference direction. The axis
    // becomes the third column, the reference made perpendicular and of unit length the first, and
    // axis cross first column the second. For axis (1, 0, 0) and reference (0, 0, 2) the columns
    // are (0, 0, 1), (0, -1, 0) and (1, 0, 0). In the other case (1, 0, 1) loses its part along Z.
    for (const Case& c : {Case{{0, 0, 1, 1, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
                          Case{{1, 0, 0, 0, 0, 2}, {0, 0, 1, 0, -1, 0, 1, 0, 0}}}) {
        KitMat m;
        KinFrameFromAxis(c.in, m);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(m.m[i], c.frame[i], 1e-6) << i;
    }
}

class KitToolPoseTest : public EtatFixture {
protected:
    // Output buffers for the pose calls. They start uninitialised, so a test may read one only
    // after a call has filled it or after setting it itself.
    float toolFrame[9], workFrame[9], workOrigin[3], tip[3];
};

TEST_F(KitToolPoseTest, ModelViewPutsTheTipBelowTheHeadNode) {
    ETAT& e = KitEtats[0];
    const std::int32_t bed = Element(e, -1, kAxeBed, -1, {0, 0, 1});
    const std::int32_t node = Element(e, bed, kAxeTool, -1, {}, {0, 0, 150});
    AddHead(e, 1, node);
    LibraryTool(7, kToolEndMill, 10, 100);
    struct Case {
        std::int32_t tool;
        KitVec tip;
    };
    // Tool 7 is 100 long, so its tip lies at 150 - 100 = 50. Tool 8 is not in the library and has
    // no length, which leaves the tip on the head node.
    for (const Case& c : {Case{7, {0, 0, 50}}, Case{8, {0, 0, 150}}}) {
        SCOPED_TRACE(c.tool);
        e.initial.loadtl.num = c.tool;
        KitToolDisplayPose(nullptr, nullptr, toolFrame, e, workFrame, workOrigin, tip);
        ExpectNear({tip[0], tip[1], tip[2]}, c.tip, "tip");
        EXPECT_EQ(toolFrame[8], 1.0f);
    }
}

TEST_F(KitToolPoseTest, ModelViewPosesTheMachineAndItsSolids) {
    ETAT& e = KitEtats[0];
    const std::int32_t tool = LinearMill(e);
    ENT solid;
    EntInit(solid);
    solid.baseOrigin = {0, 0, -5};
    e.axes[tool].hasSolid = 1;
    e.axes[tool].solid = &solid;
    const float values[9] = {1, 2, 3, 0, 0, 0, 0, 0, 0};
    KitToolDisplayPose(values, nullptr, toolFrame, e, workFrame, workOrigin, tip);
    ExpectNear({tip[0], tip[1], tip[2]}, {1, 2, 103}, "tip without tool");
    // The solid's base origin is relative to its element: the node stands at 100 + 3 = 103, and -5
    // along its Z gives 98.
    ExpectNear(solid.origin, {1, 2, 98}, "solid");
    // Without given values the motion state's axis values pose it.
    e.initial.xyzabc[0] = 4;
    KitToolDisplayPose(nullptr, nullptr, toolFrame, e, workFrame, workOrigin, tip);
    EXPECT_NEAR(tip[0], 4.0f, 1e-5);
}

TEST_F(KitToolPoseTest, OtherViewsTakeThePoseOrTheMotionState) {
    KitViewMode = 1;
    ETAT& e = KitEtats[0];
    e.initial.pts[0] = 10;
    e.initial.pts[2] = 5;
    e.initial.pqr[2] = 2;
    // Outside the model view no machine is posed: the tip is pts plus pqr, so Z is 5 + 2 = 7.
    workOrigin[0] = 9;
    KitToolDisplayPose(nullptr, nullptr, toolFrame, e, workFrame, workOrigin, tip);
    ExpectNear({tip[0], tip[1], tip[2]}, {10, 0, 7}, "tip");
    // The origin was set to 9 beforehand, which shows that the call overwrites the workpiece frame
    // and does not merely leave it alone.
    EXPECT_EQ(workOrigin[0], 0.0f);
    EXPECT_EQ(workFrame[4], 1.0f);
    const float expected[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(toolFrame[i], expected[i], 1e-6);

    // A given pose holds the tip, the tool axis and the reference direction, three floats apiece.
    // It replaces the motion state entirely: pqr is not added, or Z would be 5.
    const float pose[9] = {1, 2, 3, 1, 0, 0, 0, 0, 1};
    KitToolDisplayPose(nullptr, pose, toolFrame, e, workFrame, workOrigin, tip);
    ExpectNear({tip[0], tip[1], tip[2]}, {1, 2, 3}, "given pose");
    ExpectNear({toolFrame[2], toolFrame[5], toolFrame[8]}, {1, 0, 0}, "axis column");
}

TEST_F(KitToolPoseTest, HeadToolPointOfEachHead) {
    ETAT& e = KitEtats[0];
    const std::int32_t bed = Element(e, -1, kAxeBed, -1, {0, 0, 1});
    const std::int32_t n1 = Element(e, bed, kAxeTool, -1, {}, {0, 0, 150});
    const std::int32_t n2 = Element(e, bed, kAxeTool, -1, {}, {40, 0, 120});
    AddHead(e, 1, n1, 7);
    AddHead(e, 2, n2, 9);
    LibraryTool(9, kToolDrill, 8, 70);
    EtatReset(0);
    const float zero[9] = {};
    // HeadToolPoint takes no axis values and works from the node poses, so the machine has to be
    // posed first.
    KinApplyAxes(zero, e);
    float frame[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5};
    // Without the tool the result is null and the frame keeps its old content, here the fives. A
    // caller must test the result before using the frame.
    EXPECT_EQ(HeadToolPoint(0, e, tip, frame), nullptr);  // tool 7 is not in the table
    EXPECT_EQ(tip[2], 0.0f);
    EXPECT_EQ(frame[0], 5.0f);
    ASSERT_NE(HeadToolPoint(1, e, tip, frame), nullptr);
    // The node of the second head is at (40, 0, 120) and tool 9 is 70 long, so the tip is at 120 -
    // 70 = 50.
    ExpectNear({tip[0], tip[1], tip[2]}, {40, 0, 50}, "second head");
    EXPECT_EQ(frame[0], 1.0f);
}

// The kit started from a base folder that holds only the shipped kit data, from another
// working directory.
class KitShippedDataTest : public EtatFixture {
protected:
    void SetUp() override {
        EtatFixture::SetUp();
        savedBase_ = KitBaseFolder();
        savedCwd_ = fs::current_path();
        root_ = fs::temp_directory_path() / ("kit-shipped-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "base");
        fs::create_directories(root_ / "elsewhere");
        // Running from a sibling folder makes a path resolved against the working directory miss
        // the kit data instead of finding it by luck.
        fs::current_path(root_ / "elsewhere");
        KitSetBaseFolder((root_ / "base").string());
    }
    void TearDown() override {
        // The working directory lies inside root_, so the process has to leave it before the tree
        // is removed.
        fs::current_path(savedCwd_);
        KitSetBaseFolder(savedBase_);
        fs::remove_all(root_);
        EtatFixture::TearDown();
    }
    void ShipKitData() {
        // The base folder already exists, so the contents of Rastor land directly in it; the
        // recursive option is needed for the subfolders.
        fs::copy(fs::path(ZEPHAN_TEST_DATA_DIR).parent_path().parent_path() / "resources" / "Rastor", root_ / "base",
                 fs::copy_options::recursive);
    }

    std::string savedBase_;
    fs::path savedCwd_, root_;
};

TEST_F(KitShippedDataTest, ContextZeroReadsTheLibraryBuildsPosesAndReleasesTool7) {
    ShipKitData();
    ASSERT_NE(SiteCreateForKit(nullptr), nullptr);
    KitToolLibInit(0);
    ASSERT_EQ(KitToolLibRead(0), kToolLibRead);
    const std::int32_t i = KitToolFind(7, 0);
    ASSERT_GE(i, 0);
    const KitTool& t = KitToolTables[0].tools[i];
    EXPECT_STREQ(t.name, "FR6MM");
    EXPECT_EQ(t.totalLength, 60.0f);
    // Every type of the sample builds a solid.
    for (std::int32_t k = 0; k < KitToolTables[0].tools.count; ++k) {
        float length[3];
        EXPECT_NE(KitToolGetShape(length, KitToolTables[0].tools[k].number), nullptr) << k;
    }
    float length[3];
    ENT* body = KitToolGetShape(length, 7);
    ASSERT_NE(body, nullptr);
    // The body is a solid of revolution about Z. A facet with a corner on the axis is a triangle,
    // since a fourth corner would coincide with that one; the others are quads.
    for (std::int32_t f = 0; f < body->faceCount; ++f) {
        const FACETTE& face = body->faces[f];
        bool atAxis = false;
        for (int c = 0; c < face.corners; ++c)
            atAxis = atAxis || std::hypot(body->points[face.points[c]].x, body->points[face.points[c]].y) < 1e-4;
        EXPECT_EQ(face.corners, atAxis ? 3 : 4);
    }

    ETAT& e = KitEtats[0];
    const std::int32_t bed = Element(e, -1, kAxeBed, -1, {0, 0, 1});
    AddHead(e, 1, Element(e, bed, kAxeTool, -1, {}, {0, 0, 150}), 7);
    EtatReset(0);
    float frame[9], workFrame[9], workOrigin[3], tip[3];
    KitToolDisplayPose(nullptr, nullptr, frame, e, workFrame, workOrigin, tip);
    // The head node at 150 less the 60 of tool 7 gives 90.
    ExpectNear({tip[0], tip[1], tip[2]}, {0, 0, 90}, "tip");

    // Releasing empties the tool table and the axis tree but leaves the default library name in
    // place. The reference t points into the table, so it must not be used from here on.
    KitReleaseAll();
    EXPECT_EQ(KitToolTables[0].tools.count, 0);
    EXPECT_EQ(KitToolTables[0].tools.data, nullptr);
    EXPECT_EQ(KitEtats[0].axisCount, 0);
    EXPECT_STREQ(KitToolTables[0].fileName, "outil\\defaut.lib");
}

TEST_F(KitShippedDataTest, WithoutTheLibraryTheTableStaysEmpty) {
    ASSERT_NE(SiteCreateForKit(nullptr), nullptr);
    KitToolLibInit(0);
    // The base folder was left empty, so the read reports the missing file once and adds no tool.
    const auto shown = ShownBy([] { EXPECT_EQ(KitToolLibRead(0), kToolLibMissing); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], " le fichier outil n existe pas");
    EXPECT_EQ(KitToolTables[0].tools.count, 0);
}

}  // namespace
}  // namespace control::sim::testing
