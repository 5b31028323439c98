// Motions of the interpreter: rapid and feed records, the checks of GOTO and GOCIR, rotary
// moves split into steps, the time each move takes, and the cutter compensation's corners.
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "control/sim/cl/KitMachine.h"
#include "control/sim/render/KitKinematics.h"
#include "tests/control/sim/cl/KitRunFixture.h"

namespace control::sim::testing {
namespace {

class ClMotionTest : public KitRunFixture {
protected:
    std::vector<std::string> RunApt(const std::string& text) {
        Write("apt/motion.apt", text);
        return Run(kInputApt, "motion.apt");
    }
    std::vector<std::string> RunIso(const std::string& text) {
        Write("nctape/motion.iso", text);
        return Run(kInputNcTape, "motion.iso");
    }
    void Restart() {
        StoreReset(0);
        KitFileSlots[0].active = 1;
        Active().started = 0;
        KitFileSlots[0].errors = 0;
        ClMotionReset();
    }
    static float LastLinkTime() {
        const FICHIER& f = KitFileSlots[0];
        return f.currentLink >= 0 ? f.links[f.currentLink].time : -1.0f;
    }
};

TEST_F(ClMotionTest, RapidAppliesToOneMotionAndChecksRefuseBadArguments) {
    Start();
    RunApt("FROM/0,0,0\nRAPID\nGOTO/10,0,0\nGOTO/20,0,0\n");
    const auto m = Motions();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[1].kind & 0xff, 3);
    EXPECT_EQ(m[2].kind & 0xff, 5);

    struct Case {
        const char* text;
        const char* error;
        float x;  // where the tool ends
    };
    const Case cases[] = {
        {"GOTO/1,2\n", "ERREUR de syntaxe GOTO", 0},
        {"GOCIR/0,0,0,0,0,1,5,5,0,0,1,1\n", "ERREUR de syntaxe GOCIR", 0},
        {"GOCIR/0,0,0,0,0,1,100000,10,0,0\n", "ERREUR rayon de cercle trop grand", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Restart();
        const auto shown = RunApt(std::string("FROM/0,0,0\n") + c.text);
        EXPECT_EQ(Errors(), 1);
        EXPECT_TRUE(Shows(shown, c.error)) << (shown.empty() ? "" : shown.front());
        EXPECT_NEAR(Active().pts[0], c.x, 1e-4);
    }
}

TEST_F(ClMotionTest, MoveTimesByFeedModeAndAxisLimits) {
    Start();
    struct Case {
        const char* name;
        const char* program;
        float minutes;
        float inverse = -1;  // when set: a CL text run in inverse time with that feed (an ISO
                             // program in inverse time is refused)
    };
    const Case cases[] = {
        {"feed per minute", "G1 X100 F1000", 0.1f},
        {"rapid at the axis limit", "G0 X100", 0.01f},
        {"inverse time", "FROM/0,0,0\nGOTO/50,0,0\n", 0.25f, 4},
        {"inverse time without a feed", "FROM/0,0,0\nGOTO/50,0,0\n", 0.005f, 0},
        {"slower axis", "G94 G1 Z-100 F100000", 0.02f},
        {"feed per revolution", "S1000 M3\nG95 G1 X100 F0.1", 1.0f},
        {"feed per revolution, spindle stopped", "S1000 M5\nG95 G1 X100 F0.1", 0.01f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        if (c.inverse >= 0) {
            Active().feedMode = 1;
            Active().feedInv = c.inverse;
            RunApt(c.program);
            Active().feedMode = 2;
        } else {
            RunIso(std::string("G90 G94 G0 X0 Y0 Z0\n") + c.program + "\n");
        }
        EXPECT_NEAR(LastLinkTime(), c.minutes, 1e-6);
    }
}

// At constant surface speed the spindle turns faster near its axis, so a move at feed per
// revolution takes a time that follows its distance from that axis: the move is cut into
// slices one unit of the radial coordinate long, each at its own radius. The control file here
// maps G96 and G97 (the shipped one does not). S200 (metres per minute) times F0.1 (mm per
// revolution) is 20: a slice at radius r of a move of length L in m slices lasts
// r L 2 pi / (m 20 1000) minutes.
TEST_F(ClMotionTest, ConstantSurfaceSpeedTimesFollowTheRadius) {
    EditControl("gcode=95,95,0\n", "gcode=96,96,0\ngcode=97,97,0\n");
    Start();
    struct Case {
        const char* name;
        std::int32_t radialAxis;  // MSPINDL.axe
        const char* program;      // after a rapid to the origin
        double minutes;
    };
    const Case cases[] = {
        // 41 slices from X50 back to X10: radii 50 - 40 i / 41, mean 30.4878.
        {"outwards along the radius", 0, "G0 X10\nG96 S200 M3\nG95 G1 X50 F0.1", 30.48780488 * 40 * 2 * M_PI / 20000},
        // The target's radius first: radii 10 + 40 i / 41, mean 29.5122.
        {"inwards along the radius", 0, "G0 X50\nG96 S200 M3\nG95 G1 X10 F0.1", 29.51219512 * 40 * 2 * M_PI / 20000},
        {"at a constant radius", 0, "G0 X30\nG96 S200 M3\nG95 G1 Y40 F0.1", 30.0 * 40 * 2 * M_PI / 20000},
        {"radial axis Y", 1, "G0 X30\nG96 S200 M3\nG95 G1 Y40 F0.1", 20.48780488 * 40 * 2 * M_PI / 20000},
        // A quarter circle about the origin, from X50 to X0: 51 slices, mean 24.5098.
        {"arc", 0, "G0 X50\nG96 S200 M3\nG95 G3 X0 Y50 I-50 J0 F0.1", 24.50980392 * 25 * M_PI * 2 * M_PI / 20000},
        // The radius is a distance from the spindle's axis, on either side of it.
        {"on the negative side", 0, "G0 X-30\nG96 S200 M3\nG95 G1 Y40 F0.1", 30.0 * 40 * 2 * M_PI / 20000},
        // 41 slices from X20 to X-20: radii |20 - 40 i / 41|, mean 10.0059.
        {"across the axis", 0, "G0 X-20\nG96 S200 M3\nG95 G1 X20 F0.1", 10.00594884 * 40 * 2 * M_PI / 20000},
        {"revolutions per minute", 0, "G0 X10\nG97 S200 M3\nG95 G1 X50 F0.1", 40.0 / 20},
        {"spindle stopped: the axes' time", 0, "G0 X10\nG96 S200 M5\nG95 G1 X50 F0.1", 40.0 / 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        EtatFlagState(CurrentMachine()).headSpindle = SpindleState{};
        EtatFlagState(CurrentMachine()).headSpindle.axe = c.radialAxis;
        const auto shown = RunIso(std::string("G90 G94 G0 X0 Y0 Z0\n") + c.program + "\n");
        EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
        EXPECT_NEAR(LastLinkTime(), c.minutes, 1e-5);
    }
}

// A CL program sets the same state through the machine state's variables, which name the
// current state: the dual-state flag is set, as the machine-control program sets it, so that a
// program loaded as a typed file works on that state.
TEST_F(ClMotionTest, ConstantSurfaceSpeedSetByVariablesInAnAptProgram) {
    Start();
    struct DualState {
        DualState() { CurrentMachine().dual = 1; }
        ~DualState() { CurrentMachine().dual = 0; }
    } dual;
    struct Case {
        const char* name;
        const char* spindle;  // the spindle's and the feed's assignments
        double minutes;
    };
    const Case cases[] = {
        {"constant surface speed", "MSPINDL.on=1\nMSPINDL.val=200\nMSPINDL.mode=1\n", 30.48780488 * 40 * 2 * M_PI / 20000},
        {"revolutions per minute", "MSPINDL.on=1\nMSPINDL.val=200\nMSPINDL.mode=2\n", 40.0 / 20},
        {"spindle stopped", "MSPINDL.on=0\nMSPINDL.val=200\nMSPINDL.mode=1\n", 40.0 / 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        const auto shown = RunApt(std::string(c.spindle) + "FEDRAT.mode=3\nFEDRAT.upr=0.1\nFROM/10,0,0\nGOTO/50,0,0\n");
        EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
        ASSERT_EQ(&Active(), &CurrentMachine().current);
        EXPECT_NEAR(LastLinkTime(), c.minutes, 1e-5);
    }
}

// The axes' time is taken two axes at a time; it must keep the bits of the one-by-one maximum,
// also where the order could show: negative or NaN block times, unlimited axes, NaN deltas.
TEST_F(ClMotionTest, AxisTimeKeepsTheOneByOneMaximumsBits) {
    Start();
    const auto oneByOne = [](const ETAT& e, const float d[9]) {
        double t = e.blockTime;
        for (int k = 0; k < 9; ++k)
            if (e.maxFeed[k] > 0) t = std::max(t, std::fabs(double(d[k])) / e.maxFeed[k]);
        return t;
    };
    const float nan = std::nanf(""), inf = HUGE_VALF;
    struct Case {
        const char* name;
        float blockTime;
        float maxFeed[9];
        float deltas[9];
    };
    const Case cases[] = {
        {"the slowest axis", 0.001f, {1e4f, 2e4f, 5e3f, 100, 100, 100, 0, 0, 0}, {10, 30, -20, 1, 2, 3, 0, 0, 0}},
        {"the last axis alone", 0, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, -7}},
        {"the eighth axis alone", 0, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 4, 0}},
        {"the seventh axis alone", 0, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, -2, 0, 0}},
        {"the fourth axis alone", 0, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 3, 0, 0, 0, 0, 0}},
        {"block time longer", 5, {1e4f, 1e4f, 1e4f, 0, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"negative block time, no move", -1, {1, 1, 1, 0, 0, 0, 0, 0, 0}, {}},
        {"negative block time, no limit", -1, {0, -1, nan, 0, 0, 0, 0, 0, 0}, {5, 5, 5, 5, 5, 5, 5, 5, 5}},
        {"negative block time, still limited axes", -1, {0, 0, 0, 1, 1, 1, 1, 1, 1}, {5, 5, 5, -0.0f, 0, 0, 0, 0, -0.0f}},
        {"negative block time, still unlimited axes", -1, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 5, 5, -0.0f, 0, 0, 0, 0, 0}},
        {"a rotary axis moving", 0, {1e4f, 1e4f, 1e4f, 10, 10, 10, 10, 10, 10}, {1, 1, 1, 0, 0, 0, 0, 0, 1e-30f}},
        {"negative zero block time", -0.0f, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {-0.0f, 0, -0.0f, 0, 0, 0, 0, 0, -0.0f}},
        {"NaN block time", nan, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"NaN deltas passed over", 0.5f, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {nan, 2, nan, 0, 0, 0, 0, 3, nan}},
        {"infinite delta and limit", 0, {inf, 1, 1, 1, 1, 1, 1, 1, 1}, {inf, 1, 0, 0, 0, 0, 0, 0, inf}},
    };
    ETAT& e = CurrentMachine();
    const float keptBlockTime = e.blockTime;
    float keptMaxFeed[9];
    std::memcpy(keptMaxFeed, e.maxFeed, sizeof keptMaxFeed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e.blockTime = c.blockTime;
        std::memcpy(e.maxFeed, c.maxFeed, sizeof e.maxFeed);
        const double expected = oneByOne(e, c.deltas), got = ClMoveTime(0, 1.0, 0, 0, c.deltas);
        EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0) << expected << " against " << got;
    }
    e.blockTime = keptBlockTime;
    std::memcpy(e.maxFeed, keptMaxFeed, sizeof e.maxFeed);
}

TEST_F(ClMotionTest, RotaryMoveIsRecordedInSteps) {
    // The shipped mill with a rotary table under the workpiece (steps of 10 degrees).
    EditControl("lien=bati,0,0,0\n", "rotation=CCODE,Z,6,0,0,0\n");
    Start();
    struct Case {
        const char* start;
        const char* offset;    // a CUTCOM offset, or none
        std::size_t offsets;   // offset records of the move: one a step with an offset
    };
    const Case cases[] = {
        {"FROM/0,0,0\n", "", 0},
        // A point off the table's axis keeps its distance to it at every step.
        {"FROM/10,0,0\n", "", 0},
        {"FROM/10,0,0\n", "CUTCOM/0,0,1\n", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + c.offset);
        Restart();
        Active().xyzabc[5] = 0;
        RunApt(std::string(c.start) + c.offset);
        const std::size_t before = Motions().size(), offsetsBefore = RecordsOfKind(22).size();
        const float radius = std::hypot(Active().pts[0], Active().pts[1]);
        Active().xyzabc[5] = 30;
        RunApt("MOVE\n");
        EXPECT_EQ(Errors(), 0);
        const auto motions = Motions();
        ASSERT_EQ(motions.size() - before, 4u);
        for (std::size_t i = before; i < motions.size(); ++i)
            EXPECT_NEAR(std::hypot(motions[i].x, motions[i].y), radius, 1e-4) << "step " << i - before;
        // The last step ends where the move does.
        EXPECT_EQ(motions.back().x, Active().pts[0]);
        EXPECT_EQ(motions.back().y, Active().pts[1]);
        EXPECT_EQ(RecordsOfKind(22).size() - offsetsBefore, c.offsets);
        EXPECT_GT(LastLinkTime(), 0.0f);
    }
}

TEST_F(ClMotionTest, CompensatedCornersMeetOnTheOffsetSide) {
    Start();
    struct Case {
        const char* name;
        double turn;  // degrees, positive to the left
        std::int32_t corner;
        const char* error;
    };
    const Case cases[] = {
        {"outside 90", -90, 2, nullptr},
        {"outside 150", -150, 1, nullptr},
        {"outside 179", -179, 0, "ERREUR correction impossible : angle fermee"},
        {"inside 90", 90, 3, nullptr},
        {"inside 150", 150, 3, nullptr},
        {"inside 179", 179, 0, "ERREUR correction impossible : inversion de sens"},
        {"straight on", 1, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        const double a = c.turn * M_PI / 180;
        const double dx = std::cos(a), dy = std::sin(a);
        char second[128];
        std::snprintf(second, sizeof second, "GOTO/%.6f,%.6f,0\n", 100 + 50 * dx, 50 * dy);
        const auto shown = RunApt(std::string("FROM/0,0,0\nCUTCOM/LEFT,5\nGOTO/100,0,0\n") + second);
        EXPECT_EQ(KitClLastCorner.kind, c.corner);
        if (c.error != nullptr) {
            EXPECT_TRUE(Shows(shown, c.error));
            continue;
        }
        EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
        const auto offsets = RecordsOfKind(22);
        ASSERT_GE(offsets.size(), 2u);
        const TREC& first = offsets.front();
        const TREC& last = offsets.back();
        // The second segment's offset lies on its left at the tool radius.
        EXPECT_NEAR(last.x, -5 * dy, 1e-4);
        EXPECT_NEAR(last.y, 5 * dx, 1e-4);
        if (c.corner == 2 || c.corner == 3) {
            ASSERT_EQ(offsets.size(), 2u);
            // The first segment now ends where both offset lines meet: on the first line (y = 5)
            // and on the second one.
            const double px = 100 + first.x, py = first.y;
            EXPECT_NEAR(py, 5, 1e-3);
            const double qx = 100 + last.x, qy = last.y;
            EXPECT_NEAR((px - qx) * dy - (py - qy) * dx, 0, 1e-3);
            // Outside corners are extended past the end, inside ones cut before it.
            EXPECT_EQ(first.x > 0, c.corner == 2);
        } else {
            EXPECT_NEAR(first.x, 0, 1e-4);
            EXPECT_NEAR(first.y, 5, 1e-4);
        }
        if (c.corner == 1) {
            // The tool turns round the corner point at the tool radius, from the first offset
            // to the second, the short way (through the outside of the corner).
            ASSERT_GT(offsets.size(), 3u);
            for (std::size_t i = 1; i + 1 < offsets.size(); ++i) {
                EXPECT_NEAR(std::hypot(offsets[i].x, offsets[i].y), 5, 1e-3);
                EXPECT_GE(offsets[i].x, -1e-3);
            }
            EXPECT_NEAR(offsets[offsets.size() - 2].x, last.x, 1e-3);
            EXPECT_NEAR(offsets[offsets.size() - 2].y, last.y, 1e-3);
        } else {
            EXPECT_EQ(offsets.size(), 2u);
        }
    }
}

TEST_F(ClMotionTest, CompensatedArcsTakeTheirOffsetRadius) {
    Start();
    struct Case {
        const char* name;
        const char* moves;
        float px, py;  // the arc's offset at its start
        std::int32_t corner;
        const char* error;
    };
    const float cut = static_cast<float>(80 + std::sqrt(15.0 * 15.0 - 25.0) - 100);
    const Case cases[] = {
        // Along the first side, then on round a centre on the left: radius 20 - 5.
        {"tangent arc", "GOTO/100,0,0\nGOCIR/100,20,0,0,0,1,20,120,20,0\n", 0, 5, 0, nullptr},
        {"inside corner onto an arc", "GOTO/100,0,0\nGOCIR/80,0,0,0,0,1,20,80,20,0\n", -5, 0, 3, nullptr},
        {"arc as the first element", "GOCIR/0,10,0,0,0,1,10,10,10,0\n", 0, 5, 0,
         "ERREUR prise de correction interdite sur cercle"},
        {"radius smaller than the tool's", "GOTO/100,0,0\nGOCIR/100,3,0,0,0,1,3,103,3,0\n", 0, 5, 0,
         "ERREUR correction impossible : rayon negatif : 3.0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        KitClLastCorner = {};
        const auto shown = RunApt(std::string("FROM/0,0,0\nCUTCOM/LEFT,5\n") + c.moves);
        EXPECT_EQ(KitClLastCorner.kind, c.corner);
        if (c.error != nullptr) {
            EXPECT_TRUE(Shows(shown, c.error)) << (shown.empty() ? "" : shown.front());
            continue;
        }
        EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
        EXPECT_NEAR(KitClLastArc.pqr[0], c.px, 1e-4);
        EXPECT_NEAR(KitClLastArc.pqr[1], c.py, 1e-4);
        if (c.corner == 3) {
            // The first side now ends on the arc's offset circle.
            const auto offsets = RecordsOfKind(22);
            ASSERT_FALSE(offsets.empty());
            EXPECT_NEAR(offsets.front().x, cut, 1e-3);
            EXPECT_NEAR(offsets.front().y, 5, 1e-4);
        }
    }
}

TEST_F(ClMotionTest, GocirIsRecordedAsAnArcEndingAtItsTarget) {
    Start();
    struct Case {
        const char* call;
        double sweep;  // radians
        float endX, endY;
    };
    const Case cases[] = {
        {"GOCIR/0,0,0,0,0,1,10,0,10,0", M_PI / 2, 0, 10},
        {"GOCIR/0,0,0,0,0,1,10,0,10,0,1", M_PI / 2 + 2 * M_PI, 0, 10},  // one extra turn
        {"GOCIR/0,0,0,0,0,-1,10,0,-10,0", M_PI / 2, 0, -10},            // clockwise seen from +Z
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Restart();
        const auto shown = RunApt(std::string("FROM/10,0,0\n") + c.call + "\n");
        EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
        ASSERT_EQ(RecordsOfKind(8).size(), 1u);
        ASSERT_EQ(RecordsOfKind(13).size(), 1u);
        const auto points = RecordsOfKind(6);
        ASSERT_EQ(static_cast<float>(points.size()), RecordsOfKind(13)[0].y);
        for (const TREC& p : points) EXPECT_NEAR(std::hypot(p.x, p.y), 10, 1e-3);
        EXPECT_NEAR(points.back().x, c.endX, 1e-3);
        EXPECT_NEAR(points.back().y, c.endY, 1e-3);
        EXPECT_NEAR(Active().pts[0], c.endX, 1e-4);
        EXPECT_NEAR(Active().pts[1], c.endY, 1e-4);
        EXPECT_NEAR(KitMotion.lastPoint.x, c.endX, 1e-4);
        EXPECT_NEAR(KitMotion.lastPoint.y, c.endY, 1e-4);
        // The swept length from the recorded steps.
        double swept = 0;
        for (std::size_t i = 1; i < points.size(); ++i)
            swept += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
        EXPECT_NEAR(swept, 10 * c.sweep, 0.01 * 10 * c.sweep);
    }
}

TEST_F(ClMotionTest, RefusedArcLeavesStoreAndToolAsTheyWere) {
    Start();
    struct Case {
        const char* name;
        const char* before;  // run before the store fills up
        const char* arc;
    };
    const Case cases[] = {
        {"plain", "FROM/10,0,0\n", "GOCIR/0,0,0,0,0,1,10,0,10,0\n"},
        // The compensation's memory and offsets stay as the segment before left them.
        {"compensated", "FROM/0,0,0\nCUTCOM/LEFT,5\nGOTO/10,0,0\n", "GOCIR/0,0,0,0,0,1,10,0,10,0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        RunApt(c.before);
        FICHIER& f = KitFileSlots[0];
        // Room for the arc's headers and a few of its points, not for all of them (the arc takes
        // 18 records): the store refuses it part way.
        while (f.records.count < f.records.capacity - 12) ASSERT_GE(StoreAddValueRecord(0), 0);
        const std::int32_t records = f.records.count;
        const KitMotionMemory motion = KitMotion;
        const ClCompensationMemory compensation = KitClMotion.compensation;
        float pqr[3];
        std::memcpy(pqr, Active().pqr, sizeof pqr);
        KitSetAllocGuard([](std::size_t) { return true; });
        RunApt(c.arc);
        KitSetAllocGuard({});
        EXPECT_LE(f.records.count, records + 1);  // at most the statement's own record
        EXPECT_TRUE(RecordsOfKind(8).empty());
        EXPECT_TRUE(RecordsOfKind(6).empty());
        EXPECT_NEAR(Active().pts[0], 10, 1e-5);
        EXPECT_NEAR(Active().pts[1], 0, 1e-5);
        EXPECT_EQ(KitMotion.newestOffset, motion.newestOffset);
        EXPECT_NEAR(KitMotion.lastPoint.x, 10, 1e-5);
        EXPECT_EQ(std::memcmp(Active().pqr, pqr, sizeof pqr), 0);
        EXPECT_EQ(KitClMotion.compensation.kind, compensation.kind);
        EXPECT_EQ(KitClMotion.compensation.lastRecord, compensation.lastRecord);
        EXPECT_EQ(std::memcmp(KitClMotion.compensation.slots, compensation.slots, sizeof compensation.slots), 0);
    }
}

TEST_F(ClMotionTest, CornersAfterACompensatedArc) {
    Start();
    // A quarter turn round (100, 20) from (100, 0) to (120, 20), compensated on the left at 5:
    // its offset circle has radius 15 and ends at (115, 20) heading +Y. The next side turns 60
    // degrees right (outside) or left (inside).
    struct Case {
        const char* name;
        double turn;  // degrees, positive to the left
        std::int32_t corner;
    };
    const Case cases[] = {{"outside 60", -60, 2}, {"inside 60", 60, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        const double a = (90 + c.turn) * M_PI / 180, dx = std::cos(a), dy = std::sin(a);
        char side[128];
        std::snprintf(side, sizeof side, "GOTO/%.6f,%.6f,0\n", 120 + 40 * dx, 20 + 40 * dy);
        const auto shown = RunApt(std::string("FROM/0,0,0\nCUTCOM/LEFT,5\nGOTO/100,0,0\n"
                                              "GOCIR/100,20,0,0,0,1,20,120,20,0\n") + side);
        EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
        ASSERT_EQ(KitClLastCorner.kind, c.corner);
        const double mx = KitClLastCorner.point[0], my = KitClLastCorner.point[1];
        // The meeting point lies on the new side's offset line.
        const double ox = 120 - 5 * dy, oy = 20 + 5 * dx;
        EXPECT_NEAR((mx - ox) * dy - (my - oy) * dx, 0, 1e-3);
        const auto offsets = RecordsOfKind(22);
        ASSERT_GE(offsets.size(), 2u);
        const TREC& beforeSide = offsets[offsets.size() - 2];
        if (c.corner == 2) {
            // Extended along the arc's tangent (x = 115) past its end, where the tool is moved.
            EXPECT_NEAR(mx, 115, 1e-3);
            EXPECT_GT(my, 20);
            EXPECT_NEAR(120 + beforeSide.x, mx, 1e-3);
            EXPECT_NEAR(20 + beforeSide.y, my, 1e-3);
        } else {
            // Cut on the arc's offset circle before its end: the arc's last offsets stop there.
            EXPECT_NEAR(std::hypot(mx - 100, my - 20), 15, 1e-3);
            EXPECT_LT(my, 20);
            EXPECT_NEAR(120 + beforeSide.x, mx, 1e-3);
            EXPECT_NEAR(20 + beforeSide.y, my, 1e-3);
        }
    }
}

TEST_F(ClMotionTest, DriveCircleRunsToTheCheckLine) {
    Start();
    struct Case {
        const char* call;
        float x, y;
        std::int32_t errors;
    };
    const Case cases[] = {
        {"GOLFT/C1,L1", 0, 10, 0},
        {"GOLFT/C1,L1,ON,1", 0, -10, 0},  // the value on ON takes the other meeting point
        {"GOLFT/C1", 10, 0, 2},          // no check surface, then nothing to meet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Restart();
        const auto shown = RunApt(std::string("C1=CIRCLE/0,0,0,10\nL1=LINE/0,-20,0,0,20,0\nFROM/10,0,0\nINDIRV/0,1,0\n") +
                                  c.call + "\n");
        EXPECT_EQ(Errors(), c.errors) << (shown.empty() ? "" : shown.front());
        EXPECT_NEAR(Active().pts[0], c.x, 1e-4);
        EXPECT_NEAR(Active().pts[1], c.y, 1e-4);
        if (c.errors == 0) {
            EXPECT_NEAR(KitClLastArc.radius, 10, 1e-5);
            EXPECT_NEAR(KitClLastArc.axis[2], 1, 1e-5);
        }
    }
}

// After every motion the machine stands posed at the state's axis values, the pose that the
// drawing of the machine and of its head tools reads, and the newest records end where the
// motion ended: straight moves after arcs, arcs after a rotary move, and an arc that turns the
// rotary table (which cannot take the fixed-frame path).
TEST_F(ClMotionTest, MachineStandsWhereEachMotionEnded) {
    // ISO blocks (arcs by centre and by radius), then APT statements: a GOTO with a tool axis
    // solves the axes before it poses the machine.
    const char* const blocks[] = {
        "G90 G94 G0 X0 Y0 Z5", "G1 Z-1 F300",          "G1 X10 Y0",          "G3 X0 Y10 I-10 J0",
        "G1 X-5 Y10",          "G2 X5 Y10 I5 J0",      "G3 X-5 Y10 R5",      "G2 X5 Y10 R5",
        "G1 X5 Y20",           "G1 C30",
        "G3 X-5 Y20 I-5 J0",   "G1 X0 Y0",             "G2 X-5 Y20 I-2.5 J10 C60", "G0 Z5",
        "apt:GOTO/10,5,0,0,0,1", "apt:GOCIR/0,5,0,0,0,1,10,0,15,0", "apt:GOTO/3,4,5",
    };
    struct Machine {
        const char* name;
        bool rotaryTable;
    };
    for (const Machine& machine : {Machine{"plain mill", false}, Machine{"mill with a rotary table", true}}) {
        SCOPED_TRACE(machine.name);
        if (machine.rotaryTable) {
            TearDown();
            SetUp();
            EditControl("lien=bati,0,0,0\n", "rotation=CCODE,Z,6,0,0,0\n");
        }
        // The programs' C words.
        EditControl("code=12,T,0,0,TCODE\n", "code=13,C,1,0,CCODE\n");
        Start();
        std::string program, apt = "NCTAPE/'motion.iso'\n";
        const std::int32_t errors = 0;
        for (const char* block : blocks) {
            SCOPED_TRACE(block);
            const std::string text(block);
            if (text.rfind("apt:", 0) == 0) apt += text.substr(4) + "\n";
            else program += text + "\n";
            Restart();
            Write("nctape/motion.iso", program);
            // Turning the table under an arc moves its programmed centre: the program's own
            // circle fits its end points, so the arc is made, without a message (an arc is
            // either made or refused, never both made and reported).
            const auto shown = RunApt(apt);
            EXPECT_EQ(Errors(), errors) << (shown.empty() ? "" : shown.front());
            ETAT& e = CurrentMachine();
            const EtatMotionState& s = Active();
            std::vector<KitMat> frames;
            std::vector<KitVec> origins;
            for (std::int32_t i = 0; i < e.axisCount; ++i) {
                frames.push_back(e.axes[i].frame);
                origins.push_back(e.axes[i].origin);
            }
            KinApplyAxes(s.xyzabc, e);
            for (std::int32_t i = 0; i < e.axisCount; ++i) {
                for (int k = 0; k < 9; ++k) EXPECT_NEAR(frames[i].m[k], e.axes[i].frame.m[k], 1e-6) << "element " << i;
                EXPECT_NEAR(origins[i].x, e.axes[i].origin.x, 1e-4) << "element " << i;
                EXPECT_NEAR(origins[i].y, e.axes[i].origin.y, 1e-4) << "element " << i;
                EXPECT_NEAR(origins[i].z, e.axes[i].origin.z, 1e-4) << "element " << i;
            }
            // The newest motion record is the move's end, and the motion memory agrees.
            const FICHIER& f = KitFileSlots[0];
            const TREC* last = nullptr;
            for (std::int32_t i = f.records.count - 1; i >= 0 && last == nullptr; --i) {
                const std::int32_t k = f.records[i].kind & 0xff;
                if (k == 2 || k == 3 || k == 5 || k == 6 || k == 7) last = &f.records[i];
            }
            ASSERT_NE(last, nullptr);
            EXPECT_NEAR(last->x, s.pts[0], 1e-3);
            EXPECT_NEAR(last->y, s.pts[1], 1e-3);
            EXPECT_NEAR(last->z, s.pts[2], 1e-3);
            EXPECT_EQ(KitMotion.lastPoint.x, last->x);
            EXPECT_EQ(KitMotion.lastPoint.y, last->y);
            for (int k = 3; k < 9; ++k) EXPECT_EQ(KitMotion.lastPose[k], s.xyzabc[k]) << "axis " << k;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(KitMotion.lastPose[k], s.xyzabc[k], 1e-3) << "axis " << k;
        }
        // The rotary table turned the programmed contour: the last arc ran with C going to 60.
        if (machine.rotaryTable) {
            EXPECT_EQ(Active().xyzabc[5], 60.0f);
        }
    }
}

// Points and vectors through the identity datum (taken at once) and through a datum of the same
// products whose zeros carry signs (taken term by term) give the same bits: zeros of either
// sign, tiny and huge values.
TEST_F(ClMotionTest, IdentityDatumGivesTheProductsBits) {
    Start();
    const std::string program =
        "FROM/-0,0,-0\n"
        "GOTO/-0,5,-0\n"
        "GOTO/0.0000000000000000000000000000000000000001,-3,0\n"
        "GOTO/300000000000000000000000000000000000000,-0,1\n"
        "GOTO/-2.5,0.1,-0,0,0,1\n"
        "GOCIR/0,0,-0,0,0,1,10,10,0,-0\n"
        "GOTO/-0,-0,-0\n";
    const auto run = [&](const float datum[12]) {
        Restart();
        std::memcpy(Active().aptDatum, datum, sizeof Active().aptDatum);
        const auto shown = RunApt(program);
        EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
        const FICHIER& f = KitFileSlots[0];
        std::vector<TREC> records(f.records.data, f.records.data + f.records.count);
        std::vector<float> end(Active().pts, Active().pts + 9);
        return std::make_pair(records, end);
    };
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const float signedZeros[12] = {1, -0.0f, 0, -0.0f, 1, 0, 0, -0.0f, 1, 0, 0, 0};
    const auto taken = run(identity);
    const auto products = run(signedZeros);
    ASSERT_GT(taken.first.size(), 6u);
    ASSERT_EQ(taken.first.size(), products.first.size());
    for (std::size_t i = 0; i < taken.first.size(); ++i)
        EXPECT_EQ(std::memcmp(&taken.first[i], &products.first[i], sizeof(TREC)), 0) << "record " << i;
    EXPECT_EQ(std::memcmp(taken.second.data(), products.second.data(), sizeof(float) * 9), 0);
}

// A datum that differs from the identity in any one of its twelve floats is applied to the
// points of a GOTO and to the end of a GOCIR, its translation included.
TEST_F(ClMotionTest, DatumDifferingFromTheIdentityAnywhereIsApplied) {
    Start();
    struct Case {
        const char* program;
        float end[3];  // the last point given, before the datum
    };
    const Case cases[] = {
        {"FROM/0,0,0\nGOTO/1,2,3\n", {1, 2, 3}},
        {"FROM/10,0,0\nGOCIR/0,0,0,0,0,1,10,0,10,0\n", {0, 10, 0}},
    };
    for (const Case& c : cases) {
        for (int changed = 0; changed < 12; ++changed) {
            SCOPED_TRACE(std::string(c.program) + " datum float " + std::to_string(changed));
            float datum[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
            datum[changed] += 0.5f;
            Restart();
            std::memcpy(Active().aptDatum, datum, sizeof datum);
            RunApt(c.program);
            const float* p = c.end;
            for (int r = 0; r < 3; ++r) {
                const float expected =
                    datum[3 * r] * p[0] + datum[3 * r + 1] * p[1] + datum[3 * r + 2] * p[2] + datum[9 + r];
                EXPECT_NEAR(Active().pts[r], expected, 1e-4) << "row " << r;
            }
        }
    }
}

// Offsets no longer than the tolerance, zeros included, add no offset record to a move; a longer
// one does.
TEST_F(ClMotionTest, MovesRecordOnlyOffsetsBeyondTheTolerance) {
    Start();
    struct Case {
        const char* offset;
        std::size_t records;  // offset records of the GOTO
    };
    const Case cases[] = {
        {"0,0,0", 0}, {"-0,-0,-0", 0}, {"0,0.00005,0", 0}, {"0,0,0.0002", 1}, {"-0.0002,-0,-0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        Restart();
        const auto shown = RunApt(std::string("FROM/0,0,0\nCUTCOM/") + c.offset + "\n");
        EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
        const std::size_t before = RecordsOfKind(22).size();
        RunApt("GOTO/10,0,0\n");
        EXPECT_EQ(RecordsOfKind(22).size() - before, c.records);
    }
}

// A GOCIR that makes no arc (numbers of no known form, a circle through three points that are
// not apart) leaves the last arc as the previous GOCIR made it.
TEST_F(ClMotionTest, GocirWithoutAnArcKeepsTheLastArc) {
    Start();
    struct Case {
        const char* call;
        std::int32_t errors;
    };
    const Case cases[] = {
        {"GOCIR/0,0,0,0,0,1,10,0,-10\n", 1},
        // Each short GOCIR is reported, and still taken as the circle's middle, then its end.
        {"GOCIR/1\nGOCIR/2\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Restart();
        RunApt("FROM/10,0,0\nGOCIR/0,0,0,0,0,1,10,0,10,0\n");
        ASSERT_EQ(KitClLastArc.valid, 1);
        const ClArc arc = KitClLastArc;
        const auto shown = RunApt(c.call);
        EXPECT_EQ(Errors(), c.errors) << (shown.empty() ? "" : shown.front());
        EXPECT_EQ(std::memcmp(&KitClLastArc, &arc, sizeof arc), 0);
    }
}

// MOVE and DRILL move to the axes the state holds, as a rapid or a feed as their number says,
// and the next motion is a feed again.
TEST_F(ClMotionTest, MoveAndDrillTakeTheMotionKindTheyGive) {
    Start();
    struct Case {
        const char* call;
        std::int16_t kind;  // record kind of the move
    };
    const Case cases[] = {{"MOVE/0", 3}, {"DRILL/0", 3}, {"MOVE/1", 5}, {"DRILL", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Restart();
        RunApt("FROM/0,0,0\n");
        const std::size_t before = Motions().size();
        Active().xyzabc[0] = 7;
        const auto shown = RunApt(std::string(c.call) + "\n");
        EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
        const auto motions = Motions();
        ASSERT_EQ(motions.size() - before, 1u);
        EXPECT_EQ(motions.back().kind & 0xff, c.kind);
        EXPECT_FLOAT_EQ(motions.back().x, Active().pts[0]);
        EXPECT_NEAR(Active().pts[0], 7, 1e-4);
        EXPECT_EQ(Active().move, 1);
    }
}

// Each move asks the registered services for the feed mode, gives them its time and widens the
// reach with its pose: a service registered in place of the machine state's own is the one
// called, and the machine state's is not; the machine's own ones answer again once restored.
TEST_F(ClMotionTest, MovesCallTheServicesRegisteredInPlaceOfTheMachines) {
    static std::int32_t feedModeAsked = 0;
    static std::vector<double> times;
    static std::vector<float> reachedX;
    feedModeAsked = 0;
    times.clear();
    reachedX.clear();
    Start();
    KitMotionColours = {11, 12, 13, 14, 15};
    RunIso("G90 G94 G0 X0 Y0 Z0\n");
    const KitServices machine = CurrentKitServices();
    KitServices s = machine;
    s.moveFeedMode = [] { return ++feedModeAsked, 3; };
    s.addBlockTime = [](double d) { times.push_back(d); };
    s.widenReach = [](const float pose[9]) { reachedX.push_back(pose[0]); };
    SetKitServices(s);
    const EtatLimits reach = CurrentMachine().limit1;
    const float time = Active().time;
    RunIso("G1 X100 F1000\nG0 X50 Y-20\n");
    SetKitServices(machine);
    EXPECT_EQ(Errors(), 0);
    EXPECT_GE(feedModeAsked, 1);
    const auto m = Motions();
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m[m.size() - 2].sub, 14);  // the registered feed mode's colour
    ASSERT_EQ(times.size(), 2u);
    EXPECT_NEAR(times[0], 0.1, 1e-9);
    EXPECT_NEAR(times[1], 0.005, 1e-9);
    EXPECT_EQ(reachedX, (std::vector<float>{100.0f, 50.0f}));
    EXPECT_EQ(std::memcmp(&CurrentMachine().limit1, &reach, sizeof reach), 0);
    EXPECT_EQ(Active().time, time);

    RunIso("G1 X200 F1000\n");
    EXPECT_EQ(CurrentMachine().limit1.max[0], 200.0f);
    EXPECT_EQ(CurrentMachine().limit1.min[1], -20.0f);
    EXPECT_NEAR(Active().timeBloc, 0.15, 1e-6);
    EXPECT_EQ(Active().timeBloc, LastLinkTime());
    EXPECT_EQ(Motions().back().sub, 13);  // feed per minute
    EXPECT_EQ(times.size(), 2u);
}

}  // namespace
}  // namespace control::sim::testing
