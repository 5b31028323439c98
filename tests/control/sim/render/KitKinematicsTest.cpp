// Machine kinematics: rotary angles solved near the previous pose, optimum modes, program to
// machine coordinates and back, robots refused when their description is incomplete, and the
// end to end road of machine solids read from model files, posed and drawn.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "control/sim/cl/KitSite.h"
#include "control/sim/cl/KitStore.h"
#include "control/sim/render/KitIges.h"
#include "control/sim/render/KitImage.h"
#include "control/sim/render/KitKinematics.h"
#include "control/sim/render/KitSolids.h"
#include "control/sim/render/KitWindow.h"
#include "tests/control/sim/cl/EtatFixture.h"

namespace control::sim::testing {
namespace {

namespace fs = std::filesystem;
constexpr double kDeg = M_PI / 180.0;

class KinematicsTest : public EtatFixture {
protected:
    // The linear axes solved for the tip at (5, 0, 0): X 5, and Z as the head, tool and holder
    // place it.
    static void ExpectTipAtX5SolvedWithZ(float z) {
        const float point[3] = {5, 0, 0};
        float solved[9] = {};
        KinSolveLinearAxes(point, solved);
        EXPECT_EQ(solved[0], 5);
        EXPECT_EQ(solved[2], z);
    }
    // The machine those solves pose: X on the bed and Z on X. Returns Z; `bed` is the bed.
    static std::int32_t XzOnBed(ETAT& e, std::int32_t& bed) {
        bed = Element(e, -1, kAxeBed, -1, {0, 0, 1});
        const std::int32_t x = Element(e, bed, kAxeLinear, 0, {1, 0, 0});
        return Element(e, x, kAxeLinear, 2, {0, 0, 1});
    }
    void TearDown() override {
        KitMotion = {};
        EtatFixture::TearDown();
    }
    // Bed, X, Y, Z, then a C axis (about Z) carrying a B axis (about Y), and the tool node.
    static std::int32_t HeadCB(ETAT& e, float toolLength = 0) {
        const std::int32_t bed = Element(e, -1, kAxeBed, -1, {0, 0, 1});
        const std::int32_t x = Element(e, bed, kAxeLinear, 0, {1, 0, 0});
        const std::int32_t y = Element(e, x, kAxeLinear, 1, {0, 1, 0});
        const std::int32_t z = Element(e, y, kAxeLinear, 2, {0, 0, 1});
        const std::int32_t c = Element(e, z, kAxeRotary, 5, {0, 0, 1});
        const std::int32_t b = Element(e, c, kAxeRotary, 4, {0, 1, 0});
        const std::int32_t tool = Element(e, b, kAxeTool, -1, {}, {0, 0, toolLength});
        AddHead(e, 1, tool);
        e.machine = kMachineMill;
        EtatBuildRotaryChain(e);
        return tool;
    }
    static void Solve(const KitVec& axis, float out[9]) {
        const float t[3] = {axis.x, axis.y, axis.z};
        std::copy(KitMotion.lastPose, KitMotion.lastPose + 9, out);
        KinSolveRotaryAngles(t, out);
    }
};

// Tool axis of the head after B then C (degrees).
KitVec AxisAfter(double c, double b) {
    return {float(std::sin(b * kDeg) * std::cos(c * kDeg)), float(std::sin(b * kDeg) * std::sin(c * kDeg)),
            float(std::cos(b * kDeg))};
}

TEST_F(KinematicsTest, RotaryAnglesStayNearThePreviousPose) {
    ETAT& e = KitEtats[0];
    HeadCB(e);
    ASSERT_EQ(e.chainCount, 2);
    ASSERT_EQ(e.chain[0]->coordinate, 5);  // C first, then B
    const struct {
        const char* name;
        KitVec axis;
        float previousC, previousB;
        int optimum;
        float c, b;
    } cases[] = {
        {"home axis: B 0, C kept", {0, 0, 1}, 33, 0, 0, 33, 0},
        {"350 and -5 give 355", AxisAfter(-5, 30), 350, 0, 0, 355, 30},
        {"solution (170, 30)", AxisAfter(170, 30), 0, 0, 0, 170, 30},
        {"optimum 1: (170, 30) gives (-10, -30)", AxisAfter(170, 30), 0, 0, 1, -10, -30},
        {"optimum 2 keeps the smaller move", AxisAfter(170, 30), 160, 20, 2, 170, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KitMotion.lastPose[5] = c.previousC;
        KitMotion.lastPose[4] = c.previousB;
        e.optimumMode = c.optimum;
        float out[9];
        Solve(c.axis, out);
        EXPECT_NEAR(out[5], c.c, 1e-3);
        EXPECT_NEAR(out[4], c.b, 1e-3);
    }
}

TEST_F(KinematicsTest, ForwardThenBackwardGivesTheAxisValues) {
    ETAT& e = KitEtats[0];
    HeadCB(e, 50);
    const float values[9] = {10, -20, 30, 0, 25, 40, 0, 0, 0};
    float pose[9];
    KinForwardTransform(values, pose);
    float out[9] = {};
    KinSolveByMachineType(pose, out, 9);
    for (int i : {0, 1, 2, 4, 5}) EXPECT_NEAR(out[i], values[i], 1e-3) << i;
}

TEST_F(KinematicsTest, RobotArmForwardThenBackward) {
    // Base about Z, shoulder and elbow about Y (upper arm 400 up, forearm 300 forward), a wrist
    // A (about X), B (about Y), C (about X) and a tool 50 beyond it.
    ETAT& e = KitEtats[0];
    const std::int32_t base = Element(e, -1, kAxeRotary, 0, {0, 0, 1});
    const std::int32_t shoulder = Element(e, base, kAxeRotary, 1, {0, 1, 0});
    const std::int32_t elbow = Element(e, shoulder, kAxeRotary, 2, {0, 1, 0}, {0, 0, 400});
    const std::int32_t a = Element(e, elbow, kAxeRotary, 3, {1, 0, 0}, {300, 0, 0});
    const std::int32_t b = Element(e, a, kAxeRotary, 4, {0, 1, 0});
    const std::int32_t c = Element(e, b, kAxeRotary, 5, {1, 0, 0});
    AddHead(e, 1, Element(e, c, kAxeTool, -1, {}, {50, 0, 0}));
    e.machine = kMachineRobot1;
    const float values[9] = {20, 10, -15, 10, 20, 30, 0, 0, 0};
    float pose[9];
    KinForwardTransform(values, pose);
    float out[9] = {};
    const auto shown = ShownBy([&] { KinSolveByMachineType(pose, out, 6); });
    EXPECT_TRUE(shown.empty());
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], values[i], 1e-3) << i;
}

TEST_F(KinematicsTest, PartToMachineAndBack) {
    ETAT& e = KitEtats[0];
    HeadCB(e);
    EtatMotionState& s = EtatActiveState(e);
    const float scale[9] = {2, 1, 0.5f, 1, 1, 1, 1, 1, 1};
    std::copy(scale, scale + 9, s.convert);
    s.blocTrans = 1;
    s.trans[0] = 3, s.trans[2] = -4;
    const float datum[12] = {0, -1, 0, 1, 0, 0, 0, 0, 1, 100, 200, 300};  // a quarter turn and a move
    std::copy(datum, datum + 12, s.isoDatum);
    s.blocOfstno1 = 1, s.blocOfstno2 = 2;
    s.origins[1].offsets[0] = 7;
    s.origins[2].offsets[1] = -9;
    s.blocLength = 1;
    s.loadtl.length[2] = 50;
    const float in[9] = {1, 2, 3, 0, 10, 20, 0, 0, 0};
    float machine[9], back[9];
    KinPartToMachine(in, machine);
    // x 1 scaled to 2, moved by 3 to 5, turned: (-2, 5, 1.5 - 4); datum, origins, tool length.
    EXPECT_NEAR(machine[0], -2 + 100 + 7, 1e-4);
    EXPECT_NEAR(machine[1], 5 + 200 - 9, 1e-4);
    EXPECT_NEAR(machine[2], 1.5 - 4 + 300 + 50, 1e-4);
    KinMachineToPart(machine, back);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(back[i], in[i], 1e-4) << i;
}

// What moves the tool point only (datum, tool length) leaves the other axis values bit for bit,
// a negative zero included; what applies to all nine applies to the ninth too.
TEST_F(KinematicsTest, ConversionsTouchOnlyTheValuesTheyMove) {
    ETAT& e = KitEtats[0];
    HeadCB(e);
    EtatMotionState& s = EtatActiveState(e);
    s.isoDatum[9] = 100, s.isoDatum[11] = -5;
    s.blocOfstno1 = s.blocOfstno2 = -1;
    s.blocTrans = 0;
    s.blocLength = 1;
    s.loadtl.length[2] = 50;
    const float in[9] = {1, 2, 3, -0.0f, -0.0f, 7, 0, 0, -0.0f};
    const auto bits = [](float f) {
        std::uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    };
    float out[9];
    KinMachineToPart(in, out);
    EXPECT_EQ(out[0], 1 - 100);
    EXPECT_EQ(out[2], 3 - 50 + 5);
    for (const int i : {3, 4, 8}) EXPECT_EQ(bits(out[i]), bits(-0.0f)) << i;
    KinPartToMachine(in, out);
    EXPECT_EQ(out[0], 1 + 100);
    for (const int i : {3, 4, 8}) EXPECT_EQ(bits(out[i]), bits(-0.0f)) << i;
    // An origin adds a positive zero to each of the nine.
    s.blocOfstno1 = 1;
    KinPartToMachine(in, out);
    for (const int i : {3, 4, 8}) EXPECT_EQ(bits(out[i]), bits(0.0f)) << i;
    // The block's second origin is added before its first, and the first taken away before the
    // second: values where the order shows in the sums.
    s.isoDatum[9] = s.isoDatum[11] = 0;
    s.blocLength = 0;
    s.blocOfstno2 = 2;
    s.origins[1].offsets[0] = 3;
    s.origins[2].offsets[0] = 1e8f;
    const float part[9] = {2}, machine[9] = {1e8f};
    KinPartToMachine(part, out);
    EXPECT_EQ(out[0], 1e8f);  // (2 + 1e8) + 3, where (2 + 3) + 1e8 would give 1e8 + 8
    KinMachineToPart(machine, out);
    EXPECT_EQ(out[0], 0.0f);  // (1e8 - 3) - 1e8, where (1e8 - 1e8) - 3 would give -3
}

// One block's conversions share one reading of the motion state; a tool length that turns with
// the head (tool centre point control) is still read at each conversion's own values.
TEST_F(KinematicsTest, BlockConversionsReadATurningToolLengthAtTheirValues) {
    ETAT& e = KitEtats[0];
    HeadCB(e);
    EtatMotionState& s = EtatActiveState(e);
    s.blocOfstno1 = s.blocOfstno2 = -1;
    s.blocLength = 1;
    s.loadtl.length[2] = 50;
    const float upright[9] = {0, 0, 100, 0, 0, 0, 0, 0, 0}, tilted[9] = {0, 0, 100, 0, 90, 0, 0, 0, 0};
    for (const std::int32_t rtcp : {0, 1}) {
        SCOPED_TRACE(rtcp);
        s.rtcp = rtcp;
        const KinBlockConversion block;
        float part[2][9], machine[2][9];
        block.ToPart(upright, part[0]);
        block.ToPart(tilted, part[1]);
        block.ToMachine(part[1], machine[1]);
        block.ToMachine(part[0], machine[0]);
        // Upright, the length is along Z either way; tilted, it lies along X once it turns.
        EXPECT_NEAR(part[0][2], 50, 1e-4);
        EXPECT_NEAR(std::fabs(part[1][0]), rtcp != 0 ? 50 : 0, 1e-4);
        EXPECT_NEAR(part[1][2], rtcp != 0 ? 100 : 50, 1e-4);
        for (int k = 0; k < 9; ++k) {
            EXPECT_NEAR(machine[0][k], upright[k], 1e-4) << k;
            EXPECT_NEAR(machine[1][k], tilted[k], 1e-4) << k;
        }
    }
}

// A posing, and the linear solve made from one, are kept while the machine stands still; a
// machine described again (its table may come back at the same address with as many elements)
// is posed again at the same axis values.
TEST_F(KinematicsTest, MachineDescribedAgainIsPosedAgain) {
    const float values[9] = {5, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const float height : {10.0f, 25.0f, 10.0f}) {
        SCOPED_TRACE(height);
        EtatInit(0, nullptr);
        ETAT& e = KitEtats[0];
        const std::int32_t bed = Element(e, -1, kAxeBed, -1, {0, 0, 1});
        const std::int32_t x = Element(e, bed, kAxeLinear, 0, {1, 0, 0});
        const std::int32_t tool = Element(e, x, kAxeTool, -1, {}, {0, 0, height});
        AddHead(e, 1, tool);
        e.machine = kMachineMill;
        EtatBuildRotaryChain(e);
        float pose[9];
        KinForwardTransform(values, pose);
        EXPECT_FLOAT_EQ(pose[0], 5);
        EXPECT_FLOAT_EQ(pose[2], height);
        KinPoseAt(values);
        EXPECT_FLOAT_EQ(e.axes[tool].origin.z, height);
        // The solve reads the head's node at X zero: the tool's height stays out of X.
        const float point[3] = {7, 0, height};
        float solved[9] = {};
        KinSolveLinearAxes(point, solved);
        EXPECT_FLOAT_EQ(solved[0], 7);
    }
}

// A machine that only translates is posed as one with a rotary element standing at zero: a
// moving root starts again from zero each time, references and scales apply, links place the
// children, and nothing of an earlier posing is left.
TEST_F(KinematicsTest, TranslatingMachinePosedAsTheGeneralOne) {
    const float first[9] = {7, 3, 0, 0, 0, 0, 0, 0, 0}, second[9] = {-40, 12, 0, 0, 0, 0, 0, 0, 0};
    for (const bool rotary : {false, true}) {
        SCOPED_TRACE(rotary ? "with a rotary element at zero" : "translations only");
        EtatInit(0, nullptr);
        ETAT& e = KitEtats[0];
        // X is a root of its own, the workpiece holder hangs from a bed.
        const std::int32_t x = Element(e, -1, kAxeLinear, 0, {1, 0, 0});
        e.axes[x].reference = 2;
        e.axes[x].scale = -1;
        const std::int32_t y = Element(e, x, kAxeLinear, 1, {0, 1, 0}, {1, 2, 3});
        const std::int32_t c = Element(e, y, kAxeRotary, rotary ? 5 : -1, {0, 0, 1});
        const std::int32_t tool = Element(e, c, kAxeTool, -1, {}, {0, 0, 50});
        const std::int32_t bed = Element(e, -1, kAxeBed, -1, {0, 0, 1});
        const std::int32_t piece = Element(e, bed, kAxeWorkpiece, -1, {}, {10, 0, 0});
        AddHead(e, 1, tool);
        AddTable(e, 1, piece);
        e.machine = kMachineMill;
        EtatBuildRotaryChain(e);
        for (const float* values : {first, second, first}) {
            float pose[9];
            KinForwardTransform(values, pose);
            // X: (7 - 2) * -1; Y: 3 above its link; the tool 50 above; less the holder's 10.
            const float xAt = (values[0] - 2) * -1;
            EXPECT_EQ(e.axes[tool].origin.x, xAt + 1);
            EXPECT_EQ(e.axes[tool].origin.y, 2 + values[1]);
            EXPECT_EQ(e.axes[tool].origin.z, 53);
            EXPECT_EQ(pose[0], xAt + 1 - 10);
            EXPECT_EQ(pose[1], 2 + values[1]);
            EXPECT_EQ(pose[2], 53);
            const float axis[6] = {pose[3], pose[4], pose[5], pose[6], pose[7], pose[8]}, up[6] = {0, 0, 1, 1, 0, 0};
            for (int k = 0; k < 6; ++k) EXPECT_EQ(axis[k], up[k]) << k;
        }
    }
}

// Small machines where a shortcut for machines that only translate could part from the general
// posing: signed zeros, scales of -1, slanted axes, a tool placed by two links, no head, a
// rotary element, an element that nothing places and so moves on from where it stood.
struct MachineVariant {
    const char* name;
    void (*build)(ETAT& e);
    bool movesOn = false;  // an element moves on from where it stood at each posing
};

// Bed, X, Y, Z and the tool; negative zeros kept only by sums of two; the workpiece on the bed.
void BedMill(ETAT& e, const KitVec& workpiece) {
    const std::int32_t bed = EtatFixture::Element(e, -1, kAxeBed, -1, {0, 0, 1});
    e.axes[bed].origin = {-0.0f, -0.0f, -0.0f};
    const std::int32_t x = EtatFixture::Element(e, bed, kAxeLinear, 0, {1, 0, 0}, {-0.0f, -0.0f, -0.0f});
    const std::int32_t y = EtatFixture::Element(e, x, kAxeLinear, 1, {0, 1, 0});
    const std::int32_t z = EtatFixture::Element(e, y, kAxeLinear, 2, {0, 0, 1});
    EtatFixture::AddHead(e, 1, EtatFixture::Element(e, z, kAxeTool, -1, {}, {0, 0, 100}));
    EtatFixture::AddTable(e, 1, EtatFixture::Element(e, bed, kAxeWorkpiece, -1, {}, workpiece));
}

// The tool hangs from one element and a second link from another element places it again.
void PlacedAgainBy(ETAT& e, std::int32_t tool, std::int32_t other) {
    AXE& second = e.axes[other];
    second.links = static_cast<LIEN*>(KitRealloc(second.links, sizeof(LIEN) * (second.linkCount + 1)));
    second.links[second.linkCount++] = LIEN{tool, {0, 2, 0}, KitMat{}};
    EtatDescriptionChanged();
    EtatFixture::AddHead(e, 1, tool);
}

// The variant built afresh as a mill in a context, its rotary chain made.
void BuildMill(std::int32_t context, const MachineVariant& variant) {
    EtatInit(context, nullptr);
    ETAT& e = KitEtats[context];
    variant.build(e);
    e.machine = kMachineMill;
    EtatBuildRotaryChain(e);
}

const MachineVariant kMachineVariants[] = {
    {"bed mill, the workpiece at the bed's origin", [](ETAT& e) { BedMill(e, {}); }},
    {"bed mill, the workpiece off the bed with a negative zero", [](ETAT& e) { BedMill(e, {3, -0.0f, 7}); }},
    {"a moving root turned back (scale -1), a slanted axis below it",
     [](ETAT& e) {
         const std::int32_t x = EtatFixture::Element(e, -1, kAxeLinear, 0, {1, 0, 0});
         e.axes[x].scale = -1;
         const std::int32_t w = EtatFixture::Element(e, x, kAxeLinear, 1, {0.6f, 0, -0.8f}, {-0.0f, 1, 0});
         e.axes[w].reference = 3;
         EtatFixture::AddHead(e, 1, EtatFixture::Element(e, w, kAxeTool, -1, {}, {0, -0.0f, 40}));
     }},
    {"the workpiece carried by X and Y, the tool by a slanted Z turned back",
     [](ETAT& e) {
         const std::int32_t bed = EtatFixture::Element(e, -1, kAxeBed, -1, {0, 0, 1});
         const std::int32_t x = EtatFixture::Element(e, bed, kAxeLinear, 0, {1, 0, 0}, {1, 2, 3});
         const std::int32_t y = EtatFixture::Element(e, x, kAxeLinear, 1, {0, 1, 0});
         EtatFixture::AddTable(e, 1, EtatFixture::Element(e, y, kAxeWorkpiece, -1, {}, {0.5f, 0, 0}));
         const std::int32_t z = EtatFixture::Element(e, bed, kAxeLinear, 2, {0, 0.6f, 0.8f}, {0, 0, 400});
         e.axes[z].scale = -1;
         e.axes[z].reference = 2;
         EtatFixture::AddHead(e, 1, EtatFixture::Element(e, z, kAxeTool, -1, {}, {0, 0, -30}));
     }},
    {"the tool placed by two links on a bed: the later one holds",
     [](ETAT& e) {
         const std::int32_t bed = EtatFixture::Element(e, -1, kAxeBed, -1, {0, 0, 1});
         const std::int32_t x = EtatFixture::Element(e, bed, kAxeLinear, 0, {1, 0, 0});
         const std::int32_t z = EtatFixture::Element(e, bed, kAxeLinear, 2, {0, 0, 1}, {0, 0, 5});
         PlacedAgainBy(e, EtatFixture::Element(e, x, kAxeTool, -1, {}, {1, 1, 1}), z);
     }},
    {"moving roots, no workpiece holder; the tool placed by two links",
     [](ETAT& e) {
         const std::int32_t x = EtatFixture::Element(e, -1, kAxeLinear, 0, {1, 0, 0}, {5, 5, 5});
         const std::int32_t z = EtatFixture::Element(e, -1, kAxeLinear, 2, {0, 0, 1});
         PlacedAgainBy(e, EtatFixture::Element(e, x, kAxeTool, -1, {}, {1, 1, 1}), z);
     }},
    {"no head: the workpiece holder alone",
     [](ETAT& e) {
         const std::int32_t x = EtatFixture::Element(e, -1, kAxeLinear, 0, {1, 0, 0});
         EtatFixture::AddTable(e, 1, EtatFixture::Element(e, x, kAxeWorkpiece, -1, {}, {0, 4, 0}));
     }},
    {"a rotary element",
     [](ETAT& e) {
         const std::int32_t x = EtatFixture::Element(e, -1, kAxeLinear, 0, {1, 0, 0});
         const std::int32_t c = EtatFixture::Element(e, x, kAxeRotary, 5, {0, 0, 1});
         EtatFixture::AddHead(e, 1, EtatFixture::Element(e, c, kAxeTool, -1, {}, {0, 0, 10}));
     }},
    {"a moving element that no link places goes on from where it stood",
     [](ETAT& e) {
         const std::int32_t bed = EtatFixture::Element(e, -1, kAxeBed, -1, {0, 0, 1});
         const std::int32_t y = EtatFixture::Element(e, bed, kAxeLinear, 1, {0, 1, 0});
         EtatFixture::AddHead(e, 1, EtatFixture::Element(e, y, kAxeTool, -1, {}, {0, 0, 10}));
         e.axes[bed].linkCount = 0;
         EtatDescriptionChanged();
     },
     true},
};

// The same machines posed on the translating path (context 0) and on the general one (context
// 1: the same elements and a rotary root of its own, standing at zero, that places nothing) give
// the same bits: signed zeros, a child placed by two links, an element that nothing places and
// so moves on from where it stood, and values that are not numbers.
TEST_F(KinematicsTest, TranslatingPathGivesTheGeneralPathsBits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[][9] = {
        {-0.0f, -0.0f, -0.0f, 0, 0, 0, 0, 0, 0},
        {7, -0.0f, 3, 0, 0, 0, 0, 0, 0},
        {-12.5f, 4, -0.0f, 0, 0, 0, 0, 0, 0},
        {3, nan, 1e30f, 0, 0, 0, 0, 0, 0},
        {-0.0f, 8, -2, 0, 0, 0, 0, 0, 0},
    };
    // One value at a time, the same values again, a zero changing sign, a not-a-number kept
    // (last: an element that moves on from where it stood keeps it).
    const float inTurn[][9] = {
        {-0.0f, 8, 6, 0, 0, 0, 0, 0, 0}, {-0.0f, 8, 6, 0, 0, 0, 0, 0, 0}, {0.0f, 8, 6, 0, 0, 0, 0, 0, 0},
        {0.0f, 8, 4, 0, 0, 0, 0, 0, 0},  {5, 8, 4, 0, 0, 0, 0, 0, 0},      {5, 1, 4, 0, 0, 0, 0, 0, 0},
        {5, 1, -0.0f, 0, 0, 0, 0, 0, 0}, {5, 1, 0.0f, 0, 0, 0, 0, 0, 0},   {3, nan, 1e30f, 0, 0, 0, 0, 0, 0},
        {3, nan, 2, 0, 0, 0, 0, 0, 0},
    };
    for (const MachineVariant& variant : kMachineVariants) {
        SCOPED_TRACE(variant.name);
        ETAT& plain = KitEtats[0];
        ETAT& general = KitEtats[1];
        const auto build = [&] {
            for (ETAT* e : {&plain, &general}) {
                EtatInit(e == &plain ? 0 : 1, nullptr);
                variant.build(*e);
                e->machine = kMachineMill;
            }
            Element(general, -1, kAxeRotary, 5, {0, 0, 1});
            for (ETAT* e : {&plain, &general}) EtatBuildRotaryChain(*e);
        };
        build();
        for (const float* v : values) {
            SCOPED_TRACE(::testing::PrintToString(std::vector<float>(v, v + 3)));
            float pose[2][9];
            for (const std::int32_t context : {0, 1}) {
                KitCurrentContext = context;
                KinForwardTransform(v, pose[context]);
            }
            KitCurrentContext = 0;
            EXPECT_EQ(std::memcmp(pose[0], pose[1], sizeof pose[0]), 0);
            for (std::int32_t i = 0; i < plain.axisCount; ++i)
                EXPECT_EQ(std::memcmp(&plain.axes[i].origin, &general.axes[i].origin, sizeof(KitVec)), 0) << "element " << i;
        }
        // Posed one set of values after the other on the same machine, the translating path
        // redoes only what the changed values move: the general path's bits all the same.
        build();
        std::vector<std::vector<KitVec>> origins;
        std::vector<std::array<float, 9>> poses;
        KitCurrentContext = 1;
        for (const float* v : inTurn) {
            std::array<float, 9> pose;
            KinForwardTransform(v, pose.data());
            poses.push_back(pose);
            origins.emplace_back();
            for (std::int32_t i = 0; i < plain.axisCount; ++i) origins.back().push_back(general.axes[i].origin);
        }
        KitCurrentContext = 0;
        for (std::size_t n = 0; n < std::size(inTurn); ++n) {
            SCOPED_TRACE(::testing::Message() << "in turn, values " << n);
            float pose[9];
            KinForwardTransform(inTurn[n], pose);
            EXPECT_EQ(std::memcmp(pose, poses[n].data(), sizeof pose), 0);
            for (std::int32_t i = 0; i < plain.axisCount; ++i)
                EXPECT_EQ(std::memcmp(&plain.axes[i].origin, &origins[n][std::size_t(i)], sizeof(KitVec)), 0) << "element " << i;
        }
    }
}

// Two poses in turn, the first worked out without posing a translating machine there, give the
// bits of posing the machine at one then the other, and leave the machine standing alike: on
// translating machines, and on those that must be posed (a rotary element, an element that moves
// on from where it stood, whose place then depends on the posing passed through).
TEST_F(KinematicsTest, TwoPosesInTurnGiveThePosingsBits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Neighbours share some values, so that the first pose is partly where the machine stands.
    const float values[][9] = {
        {-0.0f, -0.0f, -0.0f, 0, 0, 0, 0, 0, 0}, {7, -0.0f, 3, 0, 0, 0, 0, 0, 0},  {7, -0.0f, 3, 0, 0, 0, 0, 0, 0},
        {7, 4, 3, 0, 0, 0, 0, 0, 0},             {-12.5f, 4, 0.0f, 0, 0, 0, 0, 0, 0}, {-12.5f, 4, -0.0f, 0, 0, 0, 0, 0, 0},
        {-0.0f, 8, -2, 0, 0, 0, 0, 0, 0},        {3, 8, -2, 0, 0, 0, 0, 0, 0},       {3, nan, 1e30f, 0, 0, 0, 0, 0, 0},
        {3, nan, 2, 0, 0, 0, 0, 0, 0},
    };
    // The same machine in contexts 0 (both poses at once) and 1 (posed at one then the other).
    for (const MachineVariant& variant : kMachineVariants) {
        SCOPED_TRACE(variant.name);
        for (const std::int32_t context : {0, 1}) BuildMill(context, variant);
        // The machine first stands elsewhere, so that a pose read off the machine would show it,
        // or at the values before, where some of the first pose's values are already.
        const float elsewhere[9] = {100, 200, 300, 0, 0, 0, 0, 0, 0};
        for (std::size_t n = 0; n < 2 * (std::size(values) - 1); ++n) {
            const std::size_t at = n % (std::size(values) - 1);
            const float* standing = n < std::size(values) - 1 || at == 0 ? elsewhere : values[at - 1];
            const float* passing = values[at];
            const float* v = values[at + 1];
            SCOPED_TRACE(::testing::PrintToString(std::vector<float>(standing, standing + 3)) + ", " +
                         ::testing::PrintToString(std::vector<float>(passing, passing + 3)) + " then " +
                         ::testing::PrintToString(std::vector<float>(v, v + 3)));
            float both[2][9], inTurn[2][9], ignored[9];
            KitCurrentContext = 0;
            KinForwardTransform(standing, ignored);
            KinForwardTransformBoth(passing, both[0], v, both[1]);
            KitCurrentContext = 1;
            KinForwardTransform(standing, ignored);
            KinForwardTransform(passing, inTurn[0]);
            KinForwardTransform(v, inTurn[1]);
            KitCurrentContext = 0;
            EXPECT_EQ(std::memcmp(both, inTurn, sizeof both), 0);
            for (std::int32_t i = 0; i < KitEtats[0].axisCount; ++i)
                EXPECT_EQ(std::memcmp(&KitEtats[0].axes[i].origin, &KitEtats[1].axes[i].origin, sizeof(KitVec)), 0)
                    << "element " << i;
        }
    }
    // The tool's steps follow the active head (a second head on another branch) and the
    // workpiece holder's node, one changed in place as well, or none.
    EtatInit(0, nullptr);
    ETAT& e = KitEtats[0];
    const std::int32_t bed = Element(e, -1, kAxeBed, -1, {0, 0, 1});
    const std::int32_t x = Element(e, bed, kAxeLinear, 0, {1, 0, 0});
    const std::int32_t z = Element(e, bed, kAxeLinear, 2, {0, 0, 1}, {0, 0, 50});
    AddHead(e, 1, Element(e, x, kAxeTool, -1, {}, {0, 0, 10}));
    AddHead(e, 2, Element(e, z, kAxeTool, -1, {}, {0, 0, 20}));
    const std::int32_t onBed = Element(e, bed, kAxeWorkpiece, -1, {}, {0, 0, 5});
    const std::int32_t onX = Element(e, x, kAxeWorkpiece, -1, {}, {0, 0, 7});
    e.machine = kMachineMill;
    EtatBuildRotaryChain(e);
    const float at[9] = {3, 0, 4, 0, 0, 0, 0, 0, 0}, end[9] = {1, 0, 2, 0, 0, 0, 0, 0, 0};
    constexpr std::int32_t kNone = -1;
    const struct {
        std::int32_t head, workpiece;
        float x, z;  // the first pose's
    } cases[] = {
        {0, onBed, 3, 5}, {1, onBed, 0, 69}, {1, onX, -3, 67}, {0, onX, 0, 3}, {0, kNone, 3, 10}, {1, onBed, 0, 69},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "head " << c.head << ", workpiece " << c.workpiece);
        EtatActiveState(e).head = c.head;
        if (c.workpiece == kNone) e.tableCount = 0;
        else AddTable(e, 1, c.workpiece);
        float both[2][9], inTurn[2][9];
        KinForwardTransformBoth(at, both[0], end, both[1]);
        KinForwardTransform(at, inTurn[0]);
        KinForwardTransform(end, inTurn[1]);
        EXPECT_EQ(std::memcmp(both, inTurn, sizeof both), 0);
        EXPECT_EQ(both[0][0], c.x);
        EXPECT_EQ(both[0][2], c.z);
    }
}

// Two machines that only translate, posed in turn one value at a time (a forward transform, or
// the machine only made to stand there): each comes out as a whole posing at its values puts
// it, whatever the other one last stood at, and a description changed at the same values is
// posed again.
TEST_F(KinematicsTest, TranslatingMachinesPosedInTurnAsAWholePosing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        std::int32_t context;
        float values[9];
    } inTurn[] = {
        {0, {1, 1, 1}},      {1, {1, 5, 1}},   {0, {1, 5, 1}}, {0, {2, 5, 1}},    {1, {2, 5, 1}}, {1, {2, 5, -0.0f}},
        {0, {2, 5, 0.0f}},   {0, {2, nan, 0}}, {1, {2, 5, 0}}, {0, {-0.0f, 5, 0}}, {1, {-0.0f, 5, 0}},
    };
    for (const MachineVariant& variant : kMachineVariants) {
        // Where an element moves on at each posing, a posing depends on those before it.
        if (variant.movesOn) continue;
        SCOPED_TRACE(variant.name);
        for (const std::int32_t context : {0, 1}) BuildMill(context, variant);
        for (std::size_t n = 0; n < std::size(inTurn); ++n) {
            SCOPED_TRACE(::testing::Message() << "in turn " << n);
            const float* v = inTurn[n].values;
            KitCurrentContext = inTurn[n].context;
            ETAT& e = KitEtats[inTurn[n].context];
            float pose[9] = {}, whole[9] = {};
            if (n % 3 == 2) KinPoseAt(v);
            else KinForwardTransform(v, pose);
            std::vector<KitVec> origins;
            for (std::int32_t i = 0; i < e.axisCount; ++i) origins.push_back(e.axes[i].origin);
            // The whole posing: every element placed again at these values.
            KinApplyAxes(v, e);
            if (n % 3 != 2) KinForwardTransform(v, whole);
            EXPECT_EQ(std::memcmp(pose, whole, sizeof pose), 0);
            for (std::int32_t i = 0; i < e.axisCount; ++i)
                EXPECT_EQ(std::memcmp(&origins[std::size_t(i)], &e.axes[i].origin, sizeof(KitVec)), 0) << "element " << i;
        }
        // The same values on a description changed since: posed again.
        KitCurrentContext = 0;
        ETAT& e = KitEtats[0];
        const float v[9] = {4, 4, 4};
        float before[9], after[9];
        KinForwardTransform(v, before);
        for (std::int32_t i = 0; i < e.axisCount; ++i)
            for (std::int32_t k = 0; k < e.axes[i].linkCount; ++k) e.axes[i].links[k].offset.y += 1;
        EtatDescriptionChanged();
        KinForwardTransform(v, after);
        std::vector<KitVec> origins;
        for (std::int32_t i = 0; i < e.axisCount; ++i) origins.push_back(e.axes[i].origin);
        KinApplyAxes(v, e);
        for (std::int32_t i = 0; i < e.axisCount; ++i)
            EXPECT_EQ(std::memcmp(&origins[std::size_t(i)], &e.axes[i].origin, sizeof(KitVec)), 0) << "element " << i;
        if (e.headCount > 0 && e.axisCount > 0) {
            EXPECT_NE(before[1], after[1]);
        }
    }
    KitCurrentContext = 0;
}

// The linear solve kept from one motion to the next follows what it was made from: the active
// head, the loaded tool's length as the library gives it (a record changed as every writer
// changes one), and the tool loaded.
TEST_F(KinematicsTest, LinearSolveFollowsTheHeadAndTheLoadedTool) {
    ETAT& e = KitEtats[0];
    std::int32_t bed = -1;
    const std::int32_t z = XzOnBed(e, bed);
    AddHead(e, 1, Element(e, z, kAxeTool, -1, {}, {0, 0, 20}));
    AddHead(e, 2, Element(e, z, kAxeTool, -1, {}, {0, 0, 30}));
    e.machine = kMachineMill;
    EtatBuildRotaryChain(e);
    KitTool& first = LibraryTool(1, kToolEndMill, 10, 100);
    LibraryTool(2, kToolEndMill, 10, 60);
    // The other context's library has its own tool 1.
    const std::int32_t other = KitToolAdd(1);
    ASSERT_GE(other, 0);
    KitTool& otherFirst = KitToolTables[1].tools[other];
    otherFirst.number = 1;
    otherFirst.type = kToolEndMill;
    otherFirst.diameter = 10;
    otherFirst.totalLength = 45;
    // Each row keeps the length read for the row before unless the row changes what it is read
    // from: the table's tools, the context, the tool number or the head.
    const struct {
        const char* name;
        std::int32_t head, loaded;
        float firstLength;
        std::int32_t firstNumber, context;
        float z;  // for the tip at Z 0: the tool's length less the node's height
    } cases[] = {
        {"tool 1 of 100", 0, 1, 100, 1, 0, 80},
        {"the library's tool 1 shortened to 70", 0, 1, 70, 1, 0, 70 - 20},
        {"the same tool of the other context's library", 0, 1, 70, 1, 1, 45 - 20},
        {"back to the first context", 0, 1, 70, 1, 0, 70 - 20},
        {"tool 1 renumbered: none loaded", 0, 1, 70, 9, 0, -20},
        {"tool 1 numbered again", 0, 1, 70, 1, 0, 70 - 20},
        {"tool 2 of 60 loaded", 0, 2, 70, 1, 0, 40},
        {"the second head, 10 higher", 1, 2, 70, 1, 0, 30},
        {"no tool", 1, 0, 70, 1, 0, -30},
        {"tool 1 again on the first head", 0, 1, 70, 1, 0, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tables change (and say so) only where the row changes them.
        if (first.totalLength != c.firstLength || first.number != c.firstNumber) {
            first.totalLength = c.firstLength;
            first.number = c.firstNumber;
            KitToolDropShape(first);
        }
        KitToolContext = c.context;
        EtatActiveState(e).head = c.head;
        EtatFlagState(e).loadtl.num = c.loaded;
        ExpectTipAtX5SolvedWithZ(c.z);
    }
}

// The solver kept from one solve to the next follows the workpiece holder: its index and the
// element its node names, changed in place.
TEST_F(KinematicsTest, LinearSolveFollowsTheWorkpieceHolder) {
    ETAT& e = KitEtats[0];
    std::int32_t bed = -1;
    const std::int32_t z = XzOnBed(e, bed);
    AddHead(e, 1, Element(e, z, kAxeTool, -1, {}, {0, 0, 20}));
    const std::int32_t low = Element(e, bed, kAxeWorkpiece, -1, {}, {0, 0, 5});
    const std::int32_t high = Element(e, bed, kAxeWorkpiece, -1, {}, {0, 0, 8});
    AddTable(e, 1, low);
    e.machine = kMachineMill;
    EtatBuildRotaryChain(e);
    EtatFlagState(e).loadtl.num = 0;
    const struct {
        const char* name;
        std::int32_t table, element;
        float z;  // for the tip at Z 0: the holder's height less the head node's
    } cases[] = {
        {"the low holder", 0, low, 5 - 20},
        {"its node moved to the high one in place", 0, high, 8 - 20},
        {"no holder at that index", 1, high, -20},
        {"the holder again", 0, high, 8 - 20},
        {"back on the low one", 0, low, 5 - 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EtatActiveState(e).table = c.table;
        e.tables[0].element = c.element;
        ExpectTipAtX5SolvedWithZ(c.z);
    }
}

TEST_F(KinematicsTest, MachinesWithoutHeadsOrRobotJoints) {
    ETAT& e = KitEtats[0];
    // No head: no tool length offset, whatever the loaded tool says.
    Element(e, -1, kAxeBed, -1, {0, 0, 1});
    EtatActiveState(e).loadtl.length[2] = 80;
    EtatActiveState(e).rtcp = 1;
    float offset[3] = {1, 1, 1};
    const float zero[9] = {};
    KinToolLengthOffset(zero, offset);
    EXPECT_EQ(offset[2], 0.0f);

    // A robot without base, shoulder and elbow: reported, previous values kept.
    e.machine = kMachineRobot1;
    for (int i = 0; i < 9; ++i) KitMotion.lastPose[i] = float(i + 1);
    const float pose[9] = {100, 0, 0, 0, 0, 1, 1, 0, 0};
    float out[9] = {};
    const auto shown = ShownBy([&] { KinSolveByMachineType(pose, out, 6); });
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], float(i + 1));
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(shown.back().find("ATTENTION positionnement impossible"), std::string::npos);
}

TEST_F(KinematicsTest, RotaryStepCounts) {
    ETAT& e = KitEtats[0];
    HeadCB(e);
    for (std::int32_t i = 0; i < e.axisCount; ++i) e.axes[i].step = 10;
    const struct {
        float delta;
        std::int32_t steps;
    } cases[] = {{0.5f, 1}, {10, 2}, {25, 3}, {-25, 3}, {0, 1}};
    for (const auto& c : cases) {
        float d[9] = {};
        d[4] = c.delta;
        EXPECT_EQ(KinRotaryStepCount(d), c.steps) << c.delta;
    }
}

class MachineSolidsTest : public KinematicsTest {
protected:
    void SetUp() override {
        KinematicsTest::SetUp();
        ASSERT_EQ(GxRegisterClass(0), 0);
        yellow = KitColorAlloc("yellow", 20);
        ASSERT_EQ(KitImageCreate(-1, 160, 120, 1, image, 1), 0);
    }
    void TearDown() override {
        KitImageFree(image);
        SolidFreeAll();
        GxReleaseAll();
        KinematicsTest::TearDown();
    }
    int Painted() const {
        int n = 0;
        for (int i = 0; i < image.width * image.height; ++i) n += image.ibuffer[i] != 1;
        return n;
    }
    KitImage image;
    std::int32_t yellow = 0;
};

const std::string kIges = std::string(ZEPHAN_TEST_DATA_DIR) + "/sim/iges/";

TEST_F(MachineSolidsTest, SolidsAreSharedByNameAndTheirTableGrows) {
    ::testing::internal::CaptureStdout();
    SOLDEF* bed = SolidFind((kIges + "bed.igs").c_str(), yellow);
    ASSERT_NE(bed, nullptr);
    EXPECT_EQ(bed->body.faceCount, 6);
    EXPECT_EQ(SolidFind((kIges + "bed.igs").c_str(), yellow), bed);
    EXPECT_EQ(KitSolidCount, 1);
    EXPECT_EQ(SolidFind((kIges + "not_iges.txt").c_str(), yellow), nullptr);
    EXPECT_EQ(KitSolidCount, 1);
    // Ten more names of the same file (a path spelt differently): the eleventh enlarges the
    // table, and the records already handed out stay where they are.
    std::string name = kIges + "bed.igs";
    for (int i = 0; i < 10; ++i) {
        name = kIges + std::string(std::size_t(i + 1), '/') + "bed.igs";
        ASSERT_NE(SolidFind(name.c_str(), yellow), nullptr) << name;
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(KitSolidCount, 11);
    EXPECT_EQ(KitSolidCapacity(), 20);
    EXPECT_EQ(KitSolids[0], bed);
    EXPECT_EQ(bed->body.faceCount, 6);

    // The kit's release frees the solids and the model slots through its registered steps.
    ModelRegisterServices();
    ASSERT_NE(ModelSlotAddItem(KitModelSlots[3], kItemPoint, 0), nullptr);
    KitReleaseAll();
    EXPECT_EQ(KitSolidCount, 0);
    EXPECT_EQ(KitSolids, nullptr);
    EXPECT_EQ(KitModelSlots[3].itemCount, 0);
    EXPECT_EQ(KitModelSlots[3].items, nullptr);
}

TEST_F(MachineSolidsTest, MachineFolderNamesStayInside) {
    for (const char* bad : {"../bed.igs", "sub/bed.igs", "sub\\bed.igs", "..", ""}) {
        EXPECT_EQ(SolidFindInMachineFolder(bad, yellow), nullptr) << bad;
    }
    EXPECT_EQ(KitSolidCount, 0);
}

TEST_F(MachineSolidsTest, BedAndHeadPosedAndDrawnShadedAndInHiddenLines) {
    ETAT& e = KitEtats[0];
    const std::int32_t tool = HeadCB(e);
    ::testing::internal::CaptureStdout();
    SOLDEF* bed = SolidFind((kIges + "bed.igs").c_str(), yellow);
    SOLDEF* head = SolidFind((kIges + "head.igs").c_str(), yellow);
    ::testing::internal::GetCapturedStdout();
    ASSERT_NE(bed, nullptr);
    ASSERT_NE(head, nullptr);
    e.axes[0].hasSolid = 1, e.axes[0].solid = &bed->body;
    e.axes[tool].hasSolid = 1, e.axes[tool].solid = &head->body;

    const float values[9] = {40, -10, 60, 0, 0, 30, 0, 0, 0};
    KinApplyAxes(values, e);
    for (std::int32_t i = 0; i < e.axisCount; ++i)
        if (e.axes[i].hasSolid) EntComposeTransform(*e.axes[i].solid, &e.axes[i].frame, &e.axes[i].origin);
    // The head's box follows the axes: its base corner turned by C and moved to (40, -10, 60).
    KitVec corner;
    EntFrameApply(head->body, {15, 0, 0}, corner);
    EXPECT_NEAR(corner.x, 40 + 15 * std::cos(30 * kDeg), 1e-3);
    EXPECT_NEAR(corner.y, -10 + 15 * std::sin(30 * kDeg), 1e-3);
    EXPECT_NEAR(corner.z, 60, 1e-3);

    KitView view;
    KitMatRotationAboutAxis(view.rotation, 1, -60 * kDeg);
    view.scale = 0.5f;
    view.offsetX = 80, view.offsetY = 70;
    const fs::path dir = fs::temp_directory_path() / ("kit_solids_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        KitImageClear(image, 1);
        bed->body.displayMode = head->body.displayMode = mode;
        EntDraw(bed->body, view, image);
        EntDraw(head->body, view, image);
        EXPECT_GT(Painted(), 500);
        ZbImageToLines(image, 1);
        GxLineBatchFlush(image.dc);
        const fs::path png = dir / (mode == 1 ? "shaded.png" : "hidden.png");
        ASSERT_TRUE(image.bitmap->SavePng(png.string()));
        EXPECT_GT(fs::file_size(png), 100u);
    }
    fs::remove_all(dir);
}

TEST_F(MachineSolidsTest, LoopCurvesAreFoundBehindTheirWiresAndDrawn) {
    KitModelSlot& slot = KitModelSlots[1];
    ModelSlotInit(slot);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(IgesFileRead((kIges + "trimmed.igs").c_str(), slot), 0);
    ASSERT_EQ(ModelSlotBuildFacets(slot, slot.body, yellow), 0);
    ::testing::internal::GetCapturedStdout();
    std::int32_t header = -1;
    for (std::int32_t i = 0; i + 2 < slot.body.elementCount && header < 0; ++i)
        if (slot.body.elements[i].kind == 4 && slot.body.elements[i + 1].kind == 5) header = i;
    ASSERT_GE(header, 0);
    std::int32_t kind = 0;
    ItBounded* surface = nullptr;
    EXPECT_NE(ModelSlotItemOfElement(1, header, kind, &surface), nullptr);
    EXPECT_EQ(kind, kItemLine);
    EXPECT_NE(surface, nullptr);
    EXPECT_EQ(ModelSlotItemOfElement(1, header + 3, kind, &surface), nullptr);  // a vertex element

    KitView view;
    view.scale = 10, view.offsetX = 10, view.offsetY = 110;
    slot.body.displayMode = 0;
    EntDraw(slot.body, view, image);
    const int wires = Painted();
    EXPECT_GT(wires, 50);
    KitImageClear(image, 1);
    EntDrawItemChain(1, header, 1, view, image);
    EXPECT_GT(Painted(), 5);
    EXPECT_LT(Painted(), wires);
    ModelSlotClear(slot, 1);
}

}  // namespace
}  // namespace control::sim::testing
