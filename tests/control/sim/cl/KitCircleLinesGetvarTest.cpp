// Two readings that leave the statement at hand: a PTC circle completed by the source lines after
// its first point (APT texts and blocked CL files, bounded by the bytes the input has left) or
// closed where its input ends, and the expression function GETVAR answered by the GETVAR hook
// macro.
#include <cstring>

#include "control/sim/cl/KitExpression.h"
#include "control/sim/cl/KitSite.h"
#include "tests/control/sim/cl/ClFileBuilder.h"
#include "tests/control/sim/cl/KitRunFixture.h"

namespace control::sim::testing {
namespace {

constexpr const char* kNoPoint = "ERREUR de syntaxe GOTO";

class CircleLinesTest : public KitRunFixture {
protected:
    void Dialect(const char* name) { std::snprintf(KitCurrentSite()->fields[SITE_CLTYPE], kSiteFieldSize, "%s", name); }
    static std::string FirstError(const std::vector<std::string>& shown) {
        for (const std::string& l : shown)
            if (l.find("ERREUR") != std::string::npos) return l;
        return "";
    }
    static const float* Tool() { return Active().pts; }
    // Each case of a table on a kit started again, reading CL data of that dialect.
    void StartAfresh(const char* dialect) {
        TearDown();
        SetUp();
        Start();
        Dialect(dialect);
    }
    // After a circle of centre 0,0,0 and radius 10 from 10,0,0 was left pending at its input's
    // end, then a GOTO/5,5,0: the error shown (if any), the arc to 0,-10,0 made or not, and the
    // GOTO moved the tool, not the circle.
    void ExpectClosedAtItsEnd(const std::vector<std::string>& shown, bool arc, const char* error) {
        EXPECT_EQ(Errors(), error != nullptr ? 1 : 0) << FirstError(shown);
        if (error != nullptr) {
            EXPECT_NE(FirstError(shown).find(error), std::string::npos) << FirstError(shown);
        }
        EXPECT_EQ(KitClLastArc.valid, arc ? 1 : 0);
        if (arc) {
            EXPECT_NEAR(KitClLastArc.endAxes[0], 0, 1e-3);
            EXPECT_NEAR(KitClLastArc.endAxes[1], -10, 1e-3);
        }
        EXPECT_NEAR(Tool()[0], 5, 1e-4);
        EXPECT_NEAR(Tool()[1], 5, 1e-4);
        EXPECT_EQ(ClCirclePending(), 0);
    }
};

TEST_F(CircleLinesTest, AptCircleTakesTheNextTwoLines) {
    // From (10,0,0) round the centre (0,0,0) of radius 10; the first point comes with the GOTO,
    // the others from the lines after it. A final GOTO shows where reading went on.
    struct Case {
        const char* name;
        std::string after;      // the text after "GOTO/0,10,0\n"
        float end[2];           // end of the arc
        float last[2];          // where the tool stands at the end of the text
        const char* error;      // the first one shown
        std::int32_t errors;
    };
    const Case cases[] = {
        {"two point lines", "-10,0,0\n0,-10,0\nGOTO/5,5,0\n", {0, -10}, {5, 5}, nullptr, 0},
        {"blanks and carriage returns", " -10 , 0 , 0 \r\n0,-10,0\r\nGOTO/5,5,0\n", {0, -10}, {5, 5}, nullptr, 0},
        {"dollar continues the line", "-10,$ rest dropped\n 0,0\n0,$\n-10,0\nGOTO/5,5,0\n", {0, -10}, {5, 5}, nullptr, 0},
        // The text ends after one line: the circle closes on the points it has.
        {"circle at the end of the text", "-10,0,0\n", {-10, 0}, {-10, 0}, kNoPoint, 1},
        {"dollar on the last line", "-10,0,0\n0,-10,0 $", {0, -10}, {0, -10}, nullptr, 0},
        // A line that holds no point stays for the reader, which runs it as a statement.
        {"a statement instead of a point", "GOTO/5,5,0\nGOTO/6,6,0\n", {0, 10}, {6, 6}, kNoPoint, 1},
        // (Its numbers then read as statements of their own, reported too.)
        {"two values only", "-10,0\nGOTO/5,5,0\n", {0, 10}, {5, 5}, kNoPoint, 3},
        // A line beyond the statement size is reported and dropped; the reader goes on after it.
        {"line too long", std::string(300, ' ') + "-10,0,0\nGOTO/5,5,0\n", {0, 10}, {5, 5}, "ERREUR ligne trop longue", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAfresh("PTC");
        Write("apt/arc.apt", "FROM/10,0,0\nGOCIR/0,0,0,0,0,1,10\nGOTO/0,10,0\n" + c.after);
        const auto shown = Run(kInputApt, "arc.apt");
        EXPECT_EQ(Errors(), c.errors) << FirstError(shown);
        if (c.error != nullptr) {
            EXPECT_NE(FirstError(shown).find(c.error), std::string::npos) << FirstError(shown);
        }
        ASSERT_EQ(KitClLastArc.valid, 1);
        EXPECT_NEAR(KitClLastArc.radius, 10, 1e-4);
        EXPECT_NEAR(KitClLastArc.axis[2], 1, 1e-4);
        const float* end = KitClLastArc.endAxes;
        EXPECT_NEAR(end[0], c.end[0], 1e-3);
        EXPECT_NEAR(end[1], c.end[1], 1e-3);
        EXPECT_NEAR(Tool()[0], c.last[0], 1e-3);
        EXPECT_NEAR(Tool()[1], c.last[1], 1e-3);
    }
}

// A PTC CL file: signature, FROM (10,0,0), the circle record (centre 0,0,0, axis Z, radius 10)
// and a motion record of one point (0,10,0) in the first block; what follows them in the block,
// in its pad and in a second block varies.
struct PtcFile {
    std::string inBlock;   // bytes after the motion record, inside the block
    std::string inPad;     // bytes of the pad after the block
    bool ends = true;      // a second block with the end record follows
};

std::string PtcBytes(const PtcFile& f) {
    std::vector<std::uint32_t> from{3, 0, 0, 0, 0}, circle{2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0}, point{5, 0, 0, 0, 0};
    for (const float v : {10.0f, 0.0f, 0.0f}) AddNumber(from, v);
    for (const float v : {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 10.0f}) AddNumber(circle, v);
    for (const float v : {0.0f, 10.0f, 0.0f}) AddNumber(point, v);
    ClFileBuilder head;
    head.Signature().Record(5000, from).Record(3000, circle).Record(5000, point).Block(0);
    const std::string body = head.Bytes().substr(4) + f.inBlock;
    std::string file;
    ClFileBuilder::Short(file, static_cast<std::int32_t>(body.size()) + 4);
    file += std::string(2, '\0') + body;
    // The fixed block size: the pad is what the block leaves of 3228 bytes.
    std::string pad = f.inPad;
    pad.resize(3228 - file.size(), '\xEE');
    if (!f.ends) return file;
    ClFileBuilder tail;
    tail.Record(14000, {0});
    return file + pad + tail.Fixed();
}

TEST_F(CircleLinesTest, PtcClFileLinesStayInsideTheBlock) {
    struct Case {
        const char* name;
        PtcFile file;
        float end[2];
        std::int32_t errors;
    };
    const Case cases[] = {
        // The lines are the block's last bytes; the end record is read after them.
        {"two lines in the block", {"-10,0,0\n0,-10,0\n", ""}, {0, -10}, 0},
        // The block ends after one line: the line in the pad is never read.
        {"second line in the pad", {"-10,0,0\n", "0,-10,0\n"}, {-10, 0}, 1},
        {"block ends after the point", {"", "-10,0,0\n0,-10,0\n"}, {0, 10}, 1},
        // A last line without its line feed ends with the block.
        {"last line cut by the block", {"-10,0,0\n0,-10,0", ""}, {0, -10}, 0},
        // The file is cut after the motion record: no line, and no read past the bytes.
        {"file cut after the point", {"", "", false}, {0, 10}, 1},
        // A line that holds no point is left to the reader: here a record it reports.
        {"file cut inside the first line", {"-10,0,", "", false}, {0, 10}, 2},
        {"line longer than a statement", {std::string(400, '7') + "\n", ""}, {0, 10}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAfresh("PTC");
        Write("clfile/arc.cl", PtcBytes(c.file));
        const auto shown = Run(kInputClFile, "arc.cl");
        EXPECT_EQ(Errors(), c.errors) << FirstError(shown);
        ASSERT_EQ(KitClLastArc.valid, 1);
        EXPECT_NEAR(KitClLastArc.endAxes[0], c.end[0], 1e-3);
        EXPECT_NEAR(KitClLastArc.endAxes[1], c.end[1], 1e-3);
        // The file was read to its end: the level is gone.
        EXPECT_EQ(KitInputLevel, 0);
    }
}

TEST_F(CircleLinesTest, CircleStillPendingWhenItsClFileEnds) {
    // An APT text reads a CL file of a circle record (centre 0,0,0, axis Z, radius 10) and maybe
    // its points, then moves on: the circle never takes the motion that follows the file.
    std::vector<std::uint32_t> circle{2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0}, points{5, 0, 0, 0, 0};
    for (const float v : {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 10.0f}) AddNumber(circle, v);
    for (const float v : {0.0f, 10.0f, 0.0f, -10.0f, 0.0f, 0.0f, 0.0f, -10.0f, 0.0f}) AddNumber(points, v);
    struct Case {
        const char* name;
        bool withPoints, withEnd;
        bool arc;  // the arc was made, ending at (0,-10,0)
        const char* error;
    };
    const Case cases[] = {
        {"points, then the end record", true, true, true, nullptr},
        {"points, then the file is cut", true, false, true, nullptr},
        {"no point, then the end record", false, true, false, "ERREUR definition de cercle impossible"},
        {"no point, then the file is cut", false, false, false, "ERREUR definition de cercle impossible"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAfresh("IBM");
        ClFileBuilder b;
        b.Signature().Record(3000, circle);
        if (c.withPoints) b.Record(5000, points);
        if (c.withEnd) b.End();
        Write("clfile/arc.cl", b.Block(0).Bytes());
        Write("apt/main.apt", "FROM/10,0,0\nCLFILE/'arc.cl'\nGOTO/5,5,0\n");
        const auto shown = Run(kInputApt, "main.apt");
        ExpectClosedAtItsEnd(shown, c.arc, c.error);
    }
}

TEST_F(CircleLinesTest, CircleStillPendingWhenItsAptTextEnds) {
    // An APT text ends on a circle (centre 0,0,0, axis Z, radius 10, from 10,0,0), maybe with
    // the points collected for it (dialects other than PTC and GOELAN keep them waiting): the
    // text's end closes it, so that it takes no motion read after it, neither in the text that
    // called this one nor in the next program.
    struct Case {
        const char* name;
        const char* dialect;
        const char* points;  // lines after the circle
        bool nested;         // called from another text (else run alone, then another program)
        bool arc;            // the arc was made, ending at (0,-10,0)
        const char* error;   // the only one shown
    };
    constexpr const char* kNoCircle = "ERREUR definition de cercle impossible";
    const char* const points = "GOTO/0,10,0\nGOTO/-10,0,0\nGOTO/0,-10,0\n";
    const Case cases[] = {
        {"PTC, no point, called", "PTC", "", true, false, kNoCircle},
        {"PTC, no point, alone", "PTC", "", false, false, kNoCircle},
        {"points, called", "IBM", points, true, true, nullptr},
        {"points, alone", "IBM", points, false, true, nullptr},
        {"no point, called", "IBM", "", true, false, kNoCircle},
        {"no point, alone", "IBM", "", false, false, kNoCircle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAfresh(c.dialect);
        const std::string circle = std::string("GOCIR/0,0,0,0,0,1,10\n") + c.points;
        std::vector<std::string> shown;
        if (c.nested) {
            Write("apt/arc.apt", circle);
            Write("apt/main.apt", "FROM/10,0,0\nAPTSRC/'arc.apt'\nGOTO/5,5,0\n");
            shown = Run(kInputApt, "main.apt");
        } else {
            Write("apt/arc.apt", "FROM/10,0,0\n" + circle);
            Write("apt/next.apt", "GOTO/5,5,0\n");
            shown = Run(kInputApt, "arc.apt");
            EXPECT_EQ(ClCirclePending(), 0);
            const auto next = Run(kInputApt, "next.apt");
            shown.insert(shown.end(), next.begin(), next.end());
        }
        ExpectClosedAtItsEnd(shown, c.arc, c.error);
        EXPECT_EQ(KitInputLevel, 0);
    }
}

TEST_F(CircleLinesTest, GetvarAsksTheHookMacro) {
    // Code record 3 is the X word of the shipped control file; 99 names none.
    struct Case {
        const char* name;
        const char* hook;     // the GETVAR macro, null for none
        const char* program;
        float a, b;
        const char* error;    // the only one shown
        const char* coolnt = nullptr;  // a COOLNT macro of the case's own
    };
    const Case cases[] = {
        {"no hook", nullptr, "A=GETVAR(3,7)\nB=2\n", 0, 2, nullptr},
        // The macro sees v, n, the code's per-block count (no block read: 0) and 1.
        {"the hook's four values", "RETURN/(ARG1.val[1]*1000+ARG1.val[2]*100+ARG1.val[3]*10+ARG1.val[4])\n",
         "A=GETVAR(3,7)\nB=GETVAR(3,2)+1\n", 7301, 2302, nullptr},
        // A hook that ends without RETURN answers 0, not what the last call returned.
        {"hook without return", "IF (ARG1.val[1]>5) THEN\nRETURN/(ARG1.val[1])\nENDIF\n",
         "A=GETVAR(3,7)\nB=GETVAR(3,2)\n", 7, 0, nullptr},
        {"unknown code record", "RETURN/(5)\n", "A=GETVAR(99,7)\nB=GETVAR(3,7)\n", 0, 5,
         "ERREUR la variable n existe pas"},
        {"unknown without hook", nullptr, "A=GETVAR(-1,7)\nB=1\n", 0, 1, "ERREUR la variable n existe pas"},
        // A hook that asks GETVAR itself: each macro level adds 1 to what the one above it
        // answers; the fifth input level cannot be pushed, is reported and answers 0.
        {"hook calling itself", "X=GETVAR(3,1)\nRETURN/(X+1)\n", "A=GETVAR(3,7)\nB=1\n", 3, 1,
         "ERREUR trop de fichiers imbriques utilises"},
        // Asked from a one-line IF of a macro, by a hook that runs one-line IFs of its own.
        {"from a macro's one-line IF", "IF (1) Y=2\nRETURN/(ARG1.val[1]+Y)\n", "COOLNT\nB=1\n", 9, 1, nullptr,
         "IF (GETVAR(3,1)>0) A=GETVAR(3,7)\n"},
        // The action under way keeps its slot while the hook runs one-line IFs of its own: the
        // rest of its expression is still there after the first call.
        {"action asking twice", "IF (1) Y=2\nRETURN/(ARG1.val[1]+Y)\n", "COOLNT\nB=1\n", 12, 1, nullptr,
         "IF (1) A=GETVAR(3,7)+GETVAR(3,1)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.hook != nullptr) Write("macro/GETVAR", c.hook);
        if (c.coolnt != nullptr) Write("macro/COOLNT", c.coolnt);
        Start();
        Write("apt/getvar.apt", c.program);
        const auto shown = Run(kInputApt, "getvar.apt");
        EXPECT_EQ(Errors(), c.error != nullptr ? 1 : 0) << FirstError(shown);
        if (c.error != nullptr) {
            EXPECT_NE(FirstError(shown).find(c.error), std::string::npos) << FirstError(shown);
        }
        EXPECT_FLOAT_EQ(ExprEvaluate("A"), c.a);
        EXPECT_FLOAT_EQ(ExprEvaluate("B"), c.b);
        // Every macro level ended: the program's level is gone too.
        EXPECT_EQ(KitInputLevel, 0);
    }
}

}  // namespace
}  // namespace control::sim::testing
