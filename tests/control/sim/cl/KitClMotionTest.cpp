// Motions of the interpreter: rapid and feed records, the checks of GOTO and GOCIR, rotary
// moves split into steps, the time each move takes, and the cutter compensation's corners.
#include <cmath>
#include <fstream>
#include <sstream>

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
    // The shipped control file with an edit, written before the kit starts.
    void EditControl(const std::string& after, const std::string& added) {
        std::ifstream in(root_ / "Simulation" / "Ostrel.dat" / "control");
        std::stringstream text;
        text << in.rdbuf();
        std::string control = text.str();
        control.insert(control.find(after) + after.size(), added);
        Write("Simulation/Ostrel.dat/control", control);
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
    EditControl("gcode=91,91,0\n", "gcode=93,93,0\n");
    Start();
    struct Case {
        const char* name;
        const char* program;
        float minutes;
    };
    const Case cases[] = {
        {"feed per minute", "G1 X100 F1000", 0.1f},
        {"rapid at the axis limit", "G0 X100", 0.01f},
        {"inverse time", "G93 G1 X50 F4", 0.25f},
        {"inverse time without a feed", "G93 G1 X50 F0", 0.005f},
        {"slower axis", "G94 G1 Z-100 F100000", 0.02f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        RunIso(std::string("G90 G94 G0 X0 Y0 Z0\n") + c.program + "\n");
        EXPECT_NEAR(LastLinkTime(), c.minutes, 1e-6);
    }
}

TEST_F(ClMotionTest, RotaryMoveIsRecordedInSteps) {
    // The shipped mill with a rotary table under the workpiece (steps of 10 degrees).
    EditControl("lien=bati,0,0,0\n", "rotation=CCODE,Z,6,0,0,0\n");
    Start();
    RunApt("FROM/0,0,0\n");
    const std::size_t before = Motions().size();
    Active().xyzabc[5] = 30;
    RunApt("MOVE\n");
    EXPECT_EQ(Motions().size() - before, 4u);
    EXPECT_EQ(Errors(), 0);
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
        ASSERT_EQ(offsets.size(), 2u);
        // The second segment's offset lies on its left at the tool radius.
        EXPECT_NEAR(offsets[1].x, -5 * dy, 1e-4);
        EXPECT_NEAR(offsets[1].y, 5 * dx, 1e-4);
        if (c.corner == 2 || c.corner == 3) {
            // The first segment now ends where both offset lines meet: on the first line (y = 5)
            // and on the second one.
            const double px = 100 + offsets[0].x, py = offsets[0].y;
            EXPECT_NEAR(py, 5, 1e-3);
            const double qx = 100 + offsets[1].x, qy = offsets[1].y;
            EXPECT_NEAR((px - qx) * dy - (py - qy) * dx, 0, 1e-3);
            // Outside corners are extended past the end, inside ones cut before it.
            EXPECT_EQ(offsets[0].x > 0, c.corner == 2);
        } else {
            EXPECT_NEAR(offsets[0].x, 0, 1e-4);
            EXPECT_NEAR(offsets[0].y, 5, 1e-4);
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
            EXPECT_NEAR(offsets.back().x, cut, 1e-3);
            EXPECT_NEAR(offsets.back().y, 5, 1e-4);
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

}  // namespace
}  // namespace control::sim::testing
