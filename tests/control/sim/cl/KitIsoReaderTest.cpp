// ISO NC programs read with the shipped mill's control file: blocks decoded into motions and
// hook statements, arcs by centre or radius, skipped blocks, the program text's delimiters,
// comments, undecoded text, and NCTAPE's block range.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "control/core/IsoConverter.h"
#include "control/core/NcErrors.h"
#include "control/core/PcbFile.h"
#include "control/core/SpeedOptimiser.h"
#include "control/sim/cl/KitExpression.h"
#include "control/sim/cl/KitIsoReader.h"
#include "control/sim/cl/KitMachine.h"
#include "tests/control/sim/cl/KitRunFixture.h"

namespace control::sim::testing {
namespace {

class IsoReaderTest : public KitRunFixture {
protected:
    // The programs here are about words, not feeds: the machine starts with a feed in force,
    // as a program before left it (a feed move at no feed is refused).
    void Start() {
        KitRunFixture::Start();
        Active().feedUpm = 1000.0f;
    }
    struct Got {
        std::string word;
        std::vector<float> values;
        std::string name;
    };
    // The statements of a program as the fetch hands them out (without running them).
    std::vector<Got> Fetch(const std::string& program) {
        Write("nctape/fetch.iso", program);
        std::vector<Got> out;
        ShownBy([&] {
            if (InputPush(kInputNcTape, "fetch.iso", nullptr, nullptr) != 1) return;
            for (int guard = 0; guard < 100 && KitInputLevel >= 1; ++guard) {
                KitStatement& s = StatementFetch();
                if (KitInputLevel < 1) break;
                if (s.major == nullptr) continue;
                Got g{s.major->word, {}, s.name};
                if (const KitArgument* a = StatementFindArgument(s, kCodeValue); a != nullptr)
                    g.values.assign(a->values, a->values + a->valueCount);
                out.push_back(g);
            }
        });
        return out;
    }
    std::vector<std::string> RunProgram(const std::string& program) {
        Write("nctape/run.iso", program);
        return Run(kInputNcTape, "run.iso");
    }
    // The machine-control program's converter run on a program: its result, the PCB bytes it
    // wrote and its report.
    struct Converted {
        int result = 0;
        std::vector<std::uint8_t> bytes;
        std::string report;
    };
    Converted Convert(const std::string& program, const control::IsoConversionSettings& settings = {}) {
        Write("nctape/converted.iso", program);
        const std::string iso = (root_ / "nctape" / "converted.iso").string();
        const std::string pcb = (root_ / "nctape" / "converted.pcb").string();
        Converted c;
        c.result = control::ConvertIsoToPcb(iso, pcb, 1.0f, settings);
        std::ifstream in(pcb, std::ios::binary);
        c.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::ifstream reportIn(root_ / "nctape" / control::kIsoReportFileName, std::ios::binary);
        c.report.assign(std::istreambuf_iterator<char>(reportIn), std::istreambuf_iterator<char>());
        return c;
    }
    // Where the machine-control program's converter ends the program: the X, Y and Z of its
    // last move records; false when it refuses the program.
    bool ConvertedEnd(const std::string& program, std::array<float, 3>& at) {
        const Converted conversion = Convert(program);
        if (conversion.result != 0) return false;
        control::PcbReader reader(conversion.bytes);
        control::PcbRecord rec;
        at = {0, 0, 0};
        while (!reader.AtEnd() && reader.Next(rec) == 0 && rec.type != control::PcbEnd) {
            if (rec.type > control::PcbArcCcw) continue;
            for (int a = 0; a < 3; ++a)
                if (rec.point.Has(control::PcbAxis(a))) at[a] = rec.point.Value(control::PcbAxis(a));
        }
        return true;
    }
    // Where the tool stands: an arc's end too.
    static std::array<float, 3> Standing() { return {Active().pts[0], Active().pts[1], Active().pts[2]}; }
    std::array<float, 3> LastPoint() {
        const auto m = Motions();
        return m.empty() ? std::array<float, 3>{-1, -1, -1} : std::array<float, 3>{m.back().x, m.back().y, m.back().z};
    }
};

TEST_F(IsoReaderTest, PlainBlockGivesOneMoveAfterTheBlockNumberHook) {
    Write("macro/NCODE", "NUM=1\n");
    Write("macro/GCODE", "GG=1\n");
    Start();
    auto got = Fetch("N10 X10 Y20 Z5\n");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].word, "NCODE");
    // Value, code index, count, place, text length, sign.
    EXPECT_EQ(got[0].values, (std::vector<float>{10, 0, 1, 1, 2, 0}));
    EXPECT_EQ(got[1].word, "MOVE");
    EXPECT_TRUE(got[1].values.empty());

    // A G word the G table does not know goes to the G hook with its six values; G1 is applied.
    got = Fetch("N20 G81 G1 X-5\n");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].word, "GCODE");
    EXPECT_EQ(got[1].values, (std::vector<float>{81, 1, 1, 2, 2, 0}));
    EXPECT_EQ(got[2].word, "GCODE");
    EXPECT_EQ(got[3].word, "MOVE");
    EXPECT_EQ(Active().move, 1);
}

TEST_F(IsoReaderTest, ArcsByRadiusAndByCentre) {
    Start();
    struct Case {
        const char* name;
        const char* block;
        float cx, cy, radius;
        const char* error;
    };
    const float h = std::sqrt(100.0f - 25.0f);
    const Case cases[] = {
        // A positive radius takes the shorter arc, a negative one the longer: the sign places
        // the centre, the circle is drawn by its size.
        {"radius 10 clockwise", "G2 X10 Y0 R10", 5, -h, 10, nullptr},
        {"radius -10 clockwise", "G2 X10 Y0 R-10", 5, h, 10, nullptr},
        {"radius 10 counter-clockwise", "G3 X10 Y0 R10", 5, h, 10, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KitFileSlots[0].errors = 0;
        Active().intol = 0.05f;
        const auto shown = RunProgram(std::string("G17 G90 G0 X0 Y0 Z0\n") + c.block + "\n");
        ASSERT_EQ(KitClLastArc.valid, 1);
        EXPECT_NEAR(KitClLastArc.centre[0], c.cx, 1e-4);
        EXPECT_NEAR(KitClLastArc.centre[1], c.cy, 1e-4);
        EXPECT_NEAR(KitClLastArc.radius, c.radius, 1e-4);
        if (c.error != nullptr) {
            EXPECT_EQ(Errors(), 1);
            EXPECT_TRUE(Shows(shown, c.error)) << (shown.empty() ? "" : shown.front());
        } else {
            EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
        }
        // The arc ends at the block's point.
        EXPECT_NEAR(Active().pts[0], 10, 1e-4);
        KitClLastArc = {};
    }
}

// The shipped mill only translates, so an arc's centre is worked out without posing it; the
// same mill with a rotary element that stands at zero and places nothing is posed on the
// general path. Both read every arc to the same bits and leave the machine standing alike.
TEST_F(IsoReaderTest, ArcsReadAlikeOnTheTranslatingAndTheGeneralPath) {
    Start();
    const std::string program =
        "G17 G90 G0 X0 Y0 Z0\nG2 X10 Y0 I5 J0\nG3 X-0 Y-0 I-5 J-0\nG18 G2 X10 Z0 I5 K0\n"
        "G19 G3 Y10 Z0 J5 K0\nG17 G91 G2 X10 Y0 I5.1 J0\nG90 G2 X10 Y0 R5\nG2 X-3 Y4 I1e30 J-0.5\n";
    struct Reading {
        std::vector<Got> got;
        std::vector<KitVec> origins;
        std::int32_t errors = 0;
    };
    const auto read = [&] {
        KitFileSlots[0].errors = 0;
        Reading r{Fetch(program), {}, Errors()};
        const ETAT& m = CurrentMachine();
        for (std::int32_t i = 0; i < m.axisCount; ++i) r.origins.push_back(m.axes[i].origin);
        return r;
    };
    const Reading translating = read();
    ETAT& m = CurrentMachine();
    const std::int32_t rotary = AxisAdd(m, -1, {});
    ASSERT_GE(rotary, 0);
    m.axes[rotary].kind = kAxeRotary;
    m.axes[rotary].coordinate = 5;
    m.axes[rotary].direction = {0, 0, 1};
    m.axes[rotary].scale = kDegreesToRadians;
    EtatDescriptionChanged();
    EtatBuildRotaryChain(m);
    const Reading general = read();
    EXPECT_EQ(translating.errors, general.errors);
    EXPECT_GE(translating.errors, 1);  // the centre off the start, the far centre
    ASSERT_EQ(translating.got.size(), general.got.size());
    for (std::size_t i = 0; i < general.got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(translating.got[i].word, general.got[i].word);
        ASSERT_EQ(translating.got[i].values.size(), general.got[i].values.size());
        EXPECT_EQ(std::memcmp(translating.got[i].values.data(), general.got[i].values.data(),
                              sizeof(float) * general.got[i].values.size()),
                  0);
    }
    for (std::size_t i = 0; i < translating.origins.size(); ++i)
        EXPECT_EQ(std::memcmp(&translating.origins[i], &general.origins[i], sizeof(KitVec)), 0) << "element " << i;
}

TEST_F(IsoReaderTest, ShippedControlFileReadsEightDigitBlockNumbersAndRelativeCentres) {
    Write("macro/NCODE", "NUM=1\n");
    Start();
    const auto got = Fetch("N12345678 X1\n");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].word, "NCODE");
    ASSERT_FALSE(got[0].values.empty());
    EXPECT_EQ(got[0].values[0], 12345678.0f);

    // I and J are taken from the arc's start point.
    const auto shown = RunProgram("G17 G90 G0 X10 Y5 Z0\nG2 X20 Y5 I5 J0\n");
    EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
    ASSERT_EQ(KitClLastArc.valid, 1);
    EXPECT_NEAR(KitClLastArc.centre[0], 15, 1e-4);
    EXPECT_NEAR(KitClLastArc.centre[1], 5, 1e-4);
    EXPECT_NEAR(KitClLastArc.radius, 5, 1e-4);
}

TEST_F(IsoReaderTest, WordValuesAreTheDecimalValuesOfTheirText) {
    // The shipped control file with axis words wide enough for long digit strings (format 1:
    // 30 characters).
    std::string control = ControlText();
    const std::string narrow = "format=1,0,0,5,1,0,3";
    ASSERT_NE(control.find(narrow), std::string::npos);
    control.replace(control.find(narrow), narrow.size(), "format=1,0,0,20,1,0,9");
    Write("Simulation/Ostrel.dat/control", control);
    Start();
    struct Case {
        const char* block;
        float value;  // of the block's first word
    };
    const Case cases[] = {
        {"X12.3456", 12.3456f},
        {"X-12.3456", -12.3456f},
        {"X+.25", 0.25f},
        {"X.5", 0.5f},
        {"X5.", 5.0f},
        {"X-0", -0.0f},
        {"X007.0700", 7.07f},
        {"X1,5", 1.5f},
        {"X- 3", -3.0f},  // blanks after the sign part no word
        {"X-\t3", -3.0f},
        {"X0.1", 0.1f},
        {"X0.3", 0.3f},
        {"X-123456.789012", -123456.789012f},
        {"X999999999999999", 999999999999999.0f},
        // Sixteen and more digits: past 2^53 the digits are summed in rounded steps.
        {"X9007199254740993", static_cast<float>(9007199254740992.0)},
        {"X123456789012345.12345", static_cast<float>(123456789012345.12345)},
        {"X3.14159265358979323846", 3.14159265358979323846f},
        // Decimals past the eighteenth are ignored.
        {"X0.0000000000000000009", 0.0f},
        {"X0.1234567890123456789", static_cast<float>(0.123456789012345678)},
        // Eight-digit block numbers, spindle speeds and tool numbers.
        {"N12345678", 12345678.0f},
        {"N00000010", 10.0f},
        {"S12000", 12000.0f},
        {"T87654321", 87654321.0f},
        // The width of the format ends the number: N's eighth digit is its last.
        {"N123456789", 12345678.0f},
        {"N1234.5678", 1234.567f},
        // Decimals are taken four at a time when four digits follow: a run ending inside a
        // group of four, at the characters either side of the digits or one with its high bit.
        {"X0.1234", 0.1234f},
        {"X1.12345678", 1.12345678f},
        {"X2.12:4", 2.12f},
        {"X2.123/", 2.123f},
        {"X5.1\xB9", 5.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        Write("nctape/number.iso", std::string(c.block) + "\n");
        float read = std::nanf("");
        ShownBy([&] {
            if (InputPush(kInputNcTape, "number.iso", nullptr, nullptr) != 1) return;
            StatementFetch();
            read = IsoWordValueAt(0, 1);
            InputReset();
        });
        EXPECT_EQ(std::bit_cast<std::uint32_t>(read), std::bit_cast<std::uint32_t>(c.value)) << read << " instead of " << c.value;
    }
}

TEST_F(IsoReaderTest, BlockWordFunctionsReadTheBlockBeingRun) {
    // The block-number hook asks about the words of its own block. Codes of the shipped
    // control file: N 0, G 1, X 3, Y 4, Z 5.
    Write("macro/NCODE",
          "DEF=ISODEF(3)\nNONE=ISODEF(9)\nPOS=ISOPOS(4)\nPOS2=ISOPOS(4,2)\nVAL=ISOVAL(3)\n"
          "AT=ISOVAL(0,5)\nMISS=ISOVAL(7)\nCODE=ISOCODE(2)\nOUT=ISOCODE(99)\n");
    Start();
    const auto shown = RunProgram("N10 G1 X12.5 Y3 Z-1\n");
    EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
    struct Case {
        const char* name;
        float value;
    };
    const Case cases[] = {{"DEF", 1},  {"NONE", 0}, {"POS", 4},  {"POS2", 0}, {"VAL", 12.5f},
                          {"AT", -1},  {"MISS", 0}, {"CODE", 1}, {"OUT", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(ExprEvaluate(c.name), c.value);
    }
}

TEST_F(IsoReaderTest, SkippedBlocksTextDelimitersCommentsAndUndecodedText) {
    // The control file's comment pair 1 declares the word of its macro.
    Write("macro/COMMENT1", "Q=1\n");
    Start();
    // A block starting with "/" is skipped while OPSKIP is on, without a link.
    Active().opskip = 1;
    const std::int32_t links = KitFileSlots[0].links.count;
    RunProgram("G90 G1 X1 Y0 Z0\n/N20 X50\nX2\n");
    EXPECT_EQ(LastPoint()[0], 2.0f);
    for (const TREC& m : Motions()) EXPECT_NE(m.x, 50.0f);
    EXPECT_EQ(KitFileSlots[0].links.count - links, 2);
    Active().opskip = 0;

    // Text before the start string is ignored; the end string ends the program.
    std::snprintf(KitPost.startOfText, sizeof KitPost.startOfText, "%%");
    std::snprintf(KitPost.endOfText, sizeof KitPost.endOfText, "M30");
    IsoReaderReset();
    RunProgram("X99\n%\nG90 G1 X3 Y0 Z0\nM30\nX77\n");
    EXPECT_EQ(LastPoint()[0], 3.0f);
    for (const TREC& m : Motions()) {
        EXPECT_NE(m.x, 99.0f);
        EXPECT_NE(m.x, 77.0f);
    }
    KitPost.startOfText[0] = KitPost.endOfText[0] = '\0';
    IsoReaderReset();

    // A comment goes to the macro of its pair; what nothing decodes is reported.
    const auto got = Fetch("(HELLO)\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].word, "COMMENT1");
    EXPECT_EQ(got[0].name, "HELLO");
    KitFileSlots[0].errors = 0;
    const auto shown = RunProgram("X1 @@\n");
    EXPECT_EQ(Errors(), 1);
    EXPECT_TRUE(Shows(shown, "instructions non decodees  : @@")) << (shown.empty() ? "" : shown.front());
}

TEST_F(IsoReaderTest, VariablesAssignedAndReadByWords) {
    AddVariableWords();
    Start();
    RunProgram("#5=3+4\nG90 G1 X#5 Y-#5 Z0\n");
    EXPECT_EQ(Errors(), 0);
    EXPECT_NEAR(LastPoint()[0], 7, 1e-5);
    EXPECT_NEAR(LastPoint()[1], -7, 1e-5);

    // With the hooks, SETVAR receives the assignment and GETVAR answers the reading.
    TearDown();
    SetUp();
    AddVariableWords();
    Write("macro/SETVAR", "LAST=ARG1.val[5]\n");
    Write("macro/GETVAR", "RETURN/(LAST*2)\n");
    Start();
    const auto shown = RunProgram("#5=3+4\nG90 G1 X#5 Y0 Z0\n");
    EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
    EXPECT_NEAR(LastPoint()[0], 14, 1e-5);
}

TEST_F(IsoReaderTest, VariableHooksHandBackWhatTheyReturn) {
    // The GETVAR hook's first value is the variable's number.
    struct Case {
        const char* name;
        const char* getvar;  // hook macros, null for none
        const char* setvar;
        const char* program;
        float x, y;
        const char* error;  // the only one shown
    };
    const Case cases[] = {
        // The hook answers for a variable never assigned.
        {"hook with RETURN", "RETURN/(ARG1.val[1]*10)\n", nullptr, "G90 G1 X#5 Y#2 Z1\n", 50, 20, nullptr},
        // Ending without RETURN answers 0, not what the hook returned for the word before.
        {"hook without RETURN after one with", "IF (ARG1.val[1]>5) THEN\nRETURN/(ARG1.val[1])\nENDIF\n", nullptr,
         "G90 G1 X#7 Y#2 Z1\n", 7, 0, nullptr},
        // Nor what the SETVAR hook returned.
        {"hook without RETURN after SETVAR returned", "A=1\n", "RETURN/(99)\n", "#5=3\nG90 G1 X#5 Y2 Z1\n", 0, 2,
         nullptr},
        // Axis words on both sides of a hooked assignment all move the machine.
        {"axis words around a hooked assignment", nullptr, "A=1\n", "G90 G1 X4 #5=3 Y2 Z1\n", 4, 2, nullptr},
        {"unknown variable without hook", nullptr, nullptr, "G90 G1 X#5 Y2 Z1\n", 0, 2,
         "ERREUR la variable n existe pas : #5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        AddVariableWords();
        if (c.getvar != nullptr) Write("macro/GETVAR", c.getvar);
        if (c.setvar != nullptr) Write("macro/SETVAR", c.setvar);
        Start();
        const auto shown = RunProgram(c.program);
        EXPECT_EQ(Errors(), c.error != nullptr ? 1 : 0) << (shown.empty() ? "" : shown.front());
        if (c.error != nullptr) {
            EXPECT_TRUE(Shows(shown, c.error)) << (shown.empty() ? "" : shown.front());
        }
        EXPECT_NEAR(LastPoint()[0], c.x, 1e-5);
        EXPECT_NEAR(LastPoint()[1], c.y, 1e-5);
        EXPECT_EQ(KitInputLevel, 0);
    }
}

TEST_F(IsoReaderTest, NctapeReadsItsBlockRange) {
    Start();
    Write("nctape/range.iso", "N10 G90 G1 X1 Y0 Z0\nN20 X2\nN30 X3\nN40 X4\n");
    struct Case {
        const char* call;
        std::vector<float> xs;
        std::int32_t errors;
    };
    const Case cases[] = {
        {"NCTAPE/'range.iso'", {1, 2, 3, 4}, 0},
        {"NCTAPE/'range.iso,20'", {2, 3, 4}, 0},
        {"NCTAPE/'range.iso,20,30'", {2, 3}, 0},
        {"NCTAPE/'range.iso,25'", {1, 2, 3, 4}, 1},
        {"NCTAPE/'absent.iso'", {}, 2},  // reported by the push and by NCTAPE
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        StoreReset(0);
        KitFileSlots[0].active = 1;
        Active().started = 1;
        Write("apt/call.apt", std::string(c.call) + "\n");
        Run(kInputApt, "call.apt");
        std::vector<float> xs;
        for (const TREC& m : Motions()) xs.push_back(m.x);
        EXPECT_EQ(xs, c.xs);
        EXPECT_EQ(Errors(), c.errors);
    }
}

TEST_F(IsoReaderTest, AProgramAbandonedMidwayLeavesNothingToTheNextOne) {
    // A program stopped after it read a block that ends it (M30, a refused line) or in the middle
    // of a park at machine zero (Z risen, X and Y still to go): the next program runs whole,
    // from its own first block, and parks nowhere.
    Start();
    struct Case {
        const char* name;
        const char* abandoned;
        int statements;  // run before the stop
        bool reset;      // stopped by a reset of the input; else by the run's statement budget
    };
    const Case cases[] = {
        {"M30 read", "G90 G1 X1 Y0 Z0 F100\nM30\n", 2, true},
        {"a refused line read", "G90 G1 X1 Y0 Z0 F100\nX1e3\nX5\n", 2, true},
        {"a refused line read, the run out of statements", "G90 G1 X1 Y0 Z0 F100\nX1e3\nX5\n", 2, false},
        {"a park with Z risen", "G90 G1 X5 Y5 Z0 F100\nG53 G0 X0 Y0\nX7\n", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreReset(0);
        KitFileSlots[0].active = 1;
        Active().started = 1;
        Write("nctape/abandoned.iso", c.abandoned);
        ShownBy([&] {
            if (InputPush(kInputNcTape, "abandoned.iso", nullptr, nullptr) != 1) return;
            if (c.reset) {
                for (int i = 0; i < c.statements; ++i) ClExecuteStatement(StatementFetch());
            } else {
                KitStatementBudget = c.statements;
                EXPECT_EQ(ClRunLevel(1), -1);
                KitStatementBudget = kDefaultStatementBudget;
            }
            EXPECT_EQ(KitInputLevel, 1);  // stopped inside the program
            InputReset();
        });
        const std::size_t before = Motions().size();
        RunProgram("G90 G1 X2 Y2 Z0 F100\nX3\n");
        std::vector<std::array<float, 2>> ran;
        const auto motions = Motions();
        for (std::size_t i = before; i < motions.size(); ++i) ran.push_back({motions[i].x, motions[i].y});
        EXPECT_EQ(ran, (std::vector<std::array<float, 2>>{{2, 2}, {3, 2}}));
        EXPECT_EQ(KitInputLevel, 0);
    }
}

// Habits of programs found in the wild, read with the shipped control file: each program ends
// where its author means, with no error.
struct WildCase {
    const char* name;
    const char* program;
    float x, y, z;
    float radius = 0;     // of the last arc, when there is one
    bool machineFile = true;  // the converter reads it to the same end (a PCB program)
};
const WildCase kWildCases[] = {
    {"a helix ends on its own radius", "G17 G90 G0 X0 Y0 Z0\nG2 X4 Y0 Z-3 I2 J0 F100\n", 4, 0, -3, 2},
    {"an arc with only I has no J from an earlier block",
     "G17 G90 G0 X0 Y0 Z0\nG2 X10 Y0 I5 J3 F100\nG0 X0 Y0\nG2 X10 Y0 I5\n", 10, 0, 0, 5},
    {"a semicolon starts a comment", "G90 G0 X0 Y0 Z0\nG1 X5 F100 ; X9 Y9\n", 5, 0, 0},
    {"G0 is modal", "G90 G0 X0 Y0 Z0\nG1 X5 F100\nG0 X1\nY3\n", 1, 3, 0},
    {"G1 is modal", "G90 G0 X0 Y0 Z0\nG1 X5 F100\nX7\nY2\n", 7, 2, 0},
    {"G2 is modal", "G17 G90 G0 X0 Y0 Z0\nG2 X10 Y0 I5 J0 F100\nX0 Y0 I-5 J0\n", 0, 0, 0, 5},
    {"G3 is modal", "G17 G90 G0 X0 Y0 Z0\nG3 X10 Y0 I5 J0 F100\nX0 Y0 I-5 J0\n", 0, 0, 0, 5},
    {"lower-case letters", "g90 g0 x1 y2 z3\ng1 x4 f100\n", 4, 2, 3},
    {"words that set or probe make no move",
     "G90 G0 X1 Y1 Z1\nG28 X0 Y0\nG92 X5\nG10 L2 P1 X3\nG38.2 Z-10\nG30 Z9\n", 1, 1, 1},
    {"a local origin makes no move", "G90 G0 X1 Y1 Z1\nG52 X4\n", 1, 1, 1, 0, false},
    {"a canned cycle's axis words make no move",
     "G90 G0 X1 Y1 Z5\nG81 X2 Y2 Z-1 R1 F50\nX3 Y3\nG80\n", 1, 1, 5},
    {"G91.1 is not G91", "G91.1\nG90 G0 X1 Y1 Z1\nX2\n", 2, 1, 1},
    {"G90.1 gives absolute centres until G91.1",
     "G90.1\nG17 G90 G0 X10 Y0 Z0\nG2 X0 Y0 I5 J0 F100\nG91.1\n", 0, 0, 0, 5},
    {"M2 ends the program", "G90 G0 X1 Y1 Z1\nM2\nG0 X5\n", 1, 1, 1},
    {"M30 ends the program", "G90 G0 X1 Y1 Z1\nM30\nG0 X5\n", 1, 1, 1},
};

TEST_F(IsoReaderTest, ProgramsFromTheWildEndWhereTheyMean) {
    Start();
    // The tool point of the program's zero: the mill's head stands above the slide.
    RunProgram("G90 G0 X0 Y0 Z0\n");
    const auto zero = Standing();
    for (const WildCase& c : kWildCases) {
        SCOPED_TRACE(c.name);
        KitFileSlots[0].errors = 0;
        KitClLastArc = {};
        const auto shown = RunProgram(c.program);
        if (c.radius != 0) {
            ASSERT_EQ(KitClLastArc.valid, 1);
            EXPECT_NEAR(std::fabs(KitClLastArc.radius), c.radius, 1e-4);
        }
        EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
        const auto p = Standing();
        EXPECT_NEAR(p[0] - zero[0], c.x, 1e-3);
        EXPECT_NEAR(p[1] - zero[1], c.y, 1e-3);
        EXPECT_NEAR(p[2] - zero[2], c.z, 1e-3);
    }
}

// The machine-control program converts the same programs into its machining files: both
// readers end them at the same point.
TEST_F(IsoReaderTest, TheConverterEndsTheSameProgramsAtTheSamePoints) {
    Start();
    RunProgram("G90 G0 X0 Y0 Z0\n");
    const auto zero = Standing();
    for (const WildCase& c : kWildCases) {
        if (!c.machineFile) continue;
        SCOPED_TRACE(c.name);
        std::array<float, 3> at{};
        ASSERT_TRUE(ConvertedEnd(c.program, at));
        EXPECT_NEAR(at[0], c.x, 1e-4);
        EXPECT_NEAR(at[1], c.y, 1e-4);
        EXPECT_NEAR(at[2], c.z, 1e-4);
        RunProgram(c.program);
        const auto kit = Standing();
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(kit[a] - zero[a], at[a], 1e-3) << "axis " << a;
    }
}

// Programs read with the shipped control file: modal motions, inch units, words that are no
// moves, and the blocks refused with their line (an error shown with the line, the tool left
// where it stands).
struct ReadCase {
    const char* name;
    const char* program;
    float x, y, z;              // where the tool ends, from the program's zero
    int lastKind = -1;          // record kind of the last motion (3 rapid, 5 feed), -1 unchecked
    int arcs = 0;               // arcs recorded
    int errors = 0;
    const char* shown = "";     // a text the error shows (the refused line)
    float radius = 0;           // of the last arc, when there is one
};
const ReadCase kReadCases[] = {
    {"G0 stays modal", "G90 G0 X0 Y0 Z0\nG1 X2 F100\nG0 X5\nY5\n", 5, 5, 0, 3},
    {"G1 after G0 stays modal", "G90 G0 X0 Y0 Z0\nG1 X5 F100\nX6\n", 6, 0, 0, 5},
    {"G2 stays modal", "G17 G90 G0 X0 Y0 Z0\nG2 X10 Y0 I5 J0 F100\nX0 Y0 I-5 J0\n", 0, 0, 0, -1, 2, 0, "", 5},
    {"G3 stays modal", "G17 G90 G0 X0 Y0 Z0\nG3 X10 Y0 I5 J0 F100\nX0 Y0 I-5 J0\n", 0, 0, 0, -1, 2, 0, "", 5},
    {"an axis word without digits", "G90 G0 X1 Y1 Z1\nG1 Z#1 F100\n", 1, 1, 1, -1, 0, 1, "Z#1"},
    {"an axis word with a sign only", "G90 G0 X1 Y1 Z1\nG1 X- Y2 F100\n", 1, 2, 1, 5, 0, 1, "X-"},
    {"a parameter name", "G90 G0 X0 Y0 Z0\n#<x1> = 5\n", 0, 0, 0, -1, 0, 1, "#<x1>=5"},
    {"G53 away from machine zero", "G90 G0 X1 Y1 Z1\nG53 G0 X-1 Y0\n", 1, 1, 1, -1, 0, 1, "G53 G0 X-1 Y0"},
    {"G33.1 tapping", "G90 G0 X1 Y1 Z1\nG33.1 Z-5 K1\n", 1, 1, 1},
    {"G5.1 and G5 splines", "G90 G0 X1 Y1 Z1\nG5.1 X3 I1 J1\nG5 X4 Y4 I1 J1 P1 Q1\n", 1, 1, 1},
    {"G71.1 and G72.1 pockets", "G90 G0 X1 Y1 Z1\nG71.1 X5 Z-1\nG72.1 Y5 Z-1\n", 1, 1, 1},
    {"a 1 inch square", "G20 G90 G0 X0 Y0 Z0\nG1 X1 F10\nY1\nX0\n", 0, 25.4f, 0, 5},
    {"G21 after G20", "G20 G90 G0 X1 Y1 Z0\nG21 G0 X1\n", 1, 25.4f, 0, 3},
    {"an inch arc", "G20 G17 G90 G0 X0 Y0 Z0\nG2 X2 Y0 I1 J0 F10\n", 50.8f, 0, 0, -1, 1, 0, "", 25.4f},
    {"K in an arc of the XY plane", "G17 G90 G0 X0 Y0 Z0\nG2 X10 Y0 I5 J0 K1 F100\n", 0, 0, 0, -1, 0, 1,
     "G2 X10 Y0 I5 J0 K1 F100"},
    {"an arc fitting neither reading", "G17 G90 G0 X-5 Y0 Z0\nG2 X0 Y5.02 I5 J0 F100\n", -5, 0, 0, -1, 0, 1,
     "G2 X0 Y5.02 I5 J0 F100"},
    {"a centre off by 0.2", "G17 G90 G0 X0 Y0 Z0\nG2 X10 Y0 I5.1 J0 F100\n", 0, 0, 0, -1, 0, 1,
     " CERCLE impossible , ecart de rayon : 0.2000 : G2 X10 Y0 I5.1 J0 F100"},
};

TEST_F(IsoReaderTest, ShippedControlFileReadsModalMotionsUnitsAndRefusals) {
    Start();
    RunProgram("G90 G0 X0 Y0 Z0\n");
    const auto zero = Standing();
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        RunProgram("G17 G21 G90\n");  // the modes of the case before are not this one's
        KitFileSlots[0].errors = 0;
        KitClLastArc = {};
        const std::size_t motions = Motions().size(), arcs = RecordsOfKind(8).size();
        const auto shown = RunProgram(c.program);
        EXPECT_EQ(Errors(), c.errors) << (shown.empty() ? "" : shown.front());
        if (c.errors != 0) {
            EXPECT_TRUE(Shows(shown, c.shown));
        }
        const auto p = Standing();
        EXPECT_NEAR(p[0] - zero[0], c.x, 1e-3);
        EXPECT_NEAR(p[1] - zero[1], c.y, 1e-3);
        EXPECT_NEAR(p[2] - zero[2], c.z, 1e-3);
        const auto after = Motions();
        if (c.lastKind >= 0) {
            ASSERT_GT(after.size(), motions);
            EXPECT_EQ(after.back().kind & 0xff, c.lastKind);
        }
        EXPECT_EQ(RecordsOfKind(8).size() - arcs, std::size_t(c.arcs));
        if (c.radius != 0) {
            EXPECT_NEAR(std::fabs(KitClLastArc.radius), c.radius, 1e-4);
        }
    }
}

// G53 Z: the retract to the top of Z's travel (the converter's Z homing), whatever the word.
TEST_F(IsoReaderTest, MachineZIsTheTopOfItsTravel) {
    Start();
    RunProgram("G90 G0 X1 Y2 Z3\n");
    const float x = Active().xyzabc[0], y = Active().xyzabc[1];
    KitFileSlots[0].errors = 0;
    RunProgram("G53 G0 Z0\n");
    EXPECT_EQ(Errors(), 0);
    EXPECT_EQ(Active().xyzabc[2], CurrentMachine().limit0.max[2]);
    EXPECT_EQ(Active().xyzabc[0], x);
    EXPECT_EQ(Active().xyzabc[1], y);
}

// Tiny arcs keep their own sweep; only an arc ending on its start is a full turn.
TEST_F(IsoReaderTest, TinyArcsStayTiny) {
    struct Case {
        const char* name;
        const char* program;
        float width;  // extent of the recorded points in X
    } cases[] = {
        {"0.1 mm on a 3 m radius, by R", "G17 G90 G0 X0 Y0 Z0\nG2 X0.1 Y0 R3000 F100\n", 0.1f},
        {"0.1 mm on a 3 m radius, by its centre", "G17 G90 G0 X0 Y0 Z0\nG2 X0.1 Y0 I0.05 J-3000 F100\n", 0.1f},
        {"0.5 mm on a 5.5 m radius", "G17 G90 G0 X0 Y0 Z0\nG2 X0 Y0.5 R5500 F100\n", 0.0f},
        {"a CAM arc of 0.0008 mm on a 1 mm radius", "G17 G90 G0 X10 Y0 Z0\nG2 X10.0008 Y0 I0.0004 J-1 F100\n", 0.0008f},
        {"a full circle asked for", "G17 G90 G0 X0 Y0 Z0\nG2 X0 Y0 I1 J0 F100\n", 2.0f},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KitFileSlots[0].errors = 0;
        const std::int32_t from = KitFileSlots[0].records.count;
        RunProgram(c.program);
        EXPECT_EQ(Errors(), 0);
        // The points of the rapid to the arc's start and of the arc's steps (kinds 6 and 7).
        const FICHIER& f = KitFileSlots[0];
        float least = 1e9f, most = -1e9f;
        int steps = 0;
        for (std::int32_t i = from; i < f.records.count; ++i) {
            const std::int32_t kind = f.records[i].kind & 0xff;
            if (kind != 3 && kind != 6 && kind != 7) continue;
            steps += kind != 3;
            least = std::min(least, f.records[i].x);
            most = std::max(most, f.records[i].x);
        }
        EXPECT_GT(steps, 0);
        EXPECT_NEAR(most - least, c.width, 1e-3);
    }
}

// The converter and the kit read the same short programs to the same end points: arcs in the
// three planes, helices, relative moves, inches, cycles.
TEST_F(IsoReaderTest, ConverterAndKitAgreeOnShortPrograms) {
    const char* const programs[] = {
        "G17 G90 G0 X0 Y0 Z0\nG2 X10 Y0 I5 J0 F100\nG3 X4 Y4 R5\n",
        "G18 G90 G0 X0 Y0 Z0\nG2 X10 Z0 I5 K0 F100\nG3 X5 Z5 R5\n",
        "G19 G90 G0 X0 Y0 Z0\nG3 Y10 Z0 J5 K0 F100\nG2 Y0 Z0 J-5 K0\n",
        "G17 G90 G0 X0 Y0 Z0\nG2 X4 Y0 Z-3 I2 J0 F100\n",
        "G18 G90 G0 X0 Y0 Z0\nG3 X10 Y-2 Z0 I5 K0 F100\n",
        "G19 G90 G0 X0 Y0 Z0\nG2 X3 Y0 Z10 J0 K5 F100\n",
        "G90 G0 X1 Y1 Z1\nG91 G1 X5 Y-2 F100\nX5 Z-1\n",
        "G90 G0 X0 Y0 Z0\nG91 G2 X10 Y0 I5 J0 F100\nG3 X-5 Y5 I0 J5\n",
        "G20 G90 G0 X1 Y1 Z0\nG1 X2 F10\nG2 X3 Y1 R0.5\n",
        "G20 G90 G0 X1 Y1 Z1\nG21 G1 X5 F100\n",
        "G20 G90 G0 X1 Y1 Z0\nG91 G1 X1 Z-0.1 F10\nY-0.5\n",
        "G90 G0 X1 Y1 Z5\nG81 X2 Y2 Z-1 R1 F50\nX3 Y3\nG80\nG0 X4\n",
        "G90 G0 X1 Y1 Z5\nG83 X2 Y2 Z-1 R1 Q1 F50\nM30\n",
    };
    Start();
    RunProgram("G90 G0 X0 Y0 Z0\n");
    const auto zero = Standing();
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        std::array<float, 3> at{};
        ASSERT_TRUE(ConvertedEnd(program, at));
        // Each program starts in the controller's own modes, as a converted one does.
        RunProgram("G17 G21 G90\n");
        KitFileSlots[0].errors = 0;
        RunProgram(program);
        EXPECT_EQ(Errors(), 0);
        const auto kit = Standing();
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(kit[a] - zero[a], at[a], 1e-3) << "axis " << a;
    }
}

// Programs from the wild through the three readers: the machine-control program's converter,
// its speed optimiser planning the converted program, and the kit. Each ends at the same point
// in all three, or the converter and the kit refuse the same line with its reason (the
// converter stops there; the kit leaves the tool where it stands).
struct ThreeReaderCase {
    const char* name;
    const char* program;
    float x, y, z;                // where the readers end, from the program's zero
    int refusedLine = 0;          // the line both readers refuse
    const char* report = "";      // a text of the converter's report
    const char* kitShows = "";    // a text of the kit's error, when it shows one
    float extent = -1;            // when set: how wide the last arc is drawn and planned
    bool lift = false;            // the converter's lift configuration
};
const ThreeReaderCase kThreeReaderCases[] = {
    {"a cycle ended by a rapid that sets absolute distances before it",
     "G90 G0 X0 Y0 Z5\nG91 G81 X10 Y10 Z-3 R2 F50\nX5\nG90 G0 X20 Y0 Z2\n", 20, 0, 2},
    {"a cycle ended by an arc of the ZX plane",
     "G90 G0 X0 Y0 Z5\nG81 X10 Y10 Z-3 R2 F50\nG18 G2 X10 Z5 I5 K0 F100\n", 10, 0, 5},
    {"a work offset with axis words and no motion word, then a plunge",
     "G90 G0 X0 Y0 Z5\nG54 X30 Y20\nG1 Z-1 F100\n", 30, 20, -1},
    {"a four-place inch arc 0.0021 mm off its circle",
     "G20 G17 G90 G0 X0.9496 Y0.7316 Z0\nG2 X0.9789 Y0.9582 I0.1927 J0.0902 F10\n", 0.9789f * 25.4f,
     0.9582f * 25.4f, 0},
    {"an arc by R back to its start", "G17 G90 G0 X10 Y0 Z0\nG2 X10 Y0 R5 F100\n", 10, 0, 0, 2,
     "cercle non d\xE9" "fini", " CERCLE impossible : G2 X10 Y0 R5 F100"},
    {"a CAM arc of 0.0008 mm", "G17 G90 G0 X10 Y0 Z0\nG2 X10.0008 Y0 I0.0004 J-1 F100\n", 10.0008f, 0, 0, 0, "",
     "", 0.0008f},
    {"the lift configuration on a program without Z",
     "G90 G0 X0 Y0\nG1 X10 Y0 F100\nG2 X20 Y0 I5 J0\nG1 X30\n", 30, 0, 0, 0,
     "Mont\xE9" "e/descente de 5 mm non ins\xE9r\xE9" "e", "", -1, true},
    {"a program in inverse time", "G90 G0 X0 Y0 Z0\nG93 G1 X10 Y5 F2\nX20\n", 0, 0, 0, 2, "(G93)",
     "(G93) non lue : G93 G1 X10 Y5 F2"},
};

// Where the move records of a PCB program leave X, Y and Z (an axis never named stays at 0),
// whether any names Z, and how wide the points of its last arc lie (its chords or its record,
// from the rapid before them).
struct PcbReading {
    std::array<float, 3> at{0, 0, 0};
    bool namesZ = false;
    float extent = 0;
};
PcbReading ReadPcb(const std::vector<std::uint8_t>& bytes) {
    PcbReading end;
    control::PcbReader reader(bytes);
    control::PcbRecord rec;
    float least[2] = {0, 0}, most[2] = {0, 0};
    while (!reader.AtEnd() && reader.Next(rec) == 0 && rec.type != control::PcbEnd) {
        if (rec.type > control::PcbArcCcw) continue;
        for (int a = 0; a < 3; ++a)
            if (rec.point.Has(control::PcbAxis(a))) end.at[a] = rec.point.Value(control::PcbAxis(a));
        end.namesZ = end.namesZ || rec.point.Has(control::PcbZ);
        for (int a = 0; a < 2; ++a) {
            if (rec.type == control::PcbRapid) least[a] = most[a] = end.at[a];
            least[a] = std::min(least[a], end.at[a]);
            most[a] = std::max(most[a], end.at[a]);
        }
    }
    end.extent = std::max(most[0] - least[0], most[1] - least[1]);
    return end;
}

TEST_F(IsoReaderTest, ConverterOptimiserAndKitReadProgramsFromTheWildAlike) {
    Start();
    RunProgram("G90 G0 X0 Y0 Z0\n");
    const auto zero = Standing();
    for (const ThreeReaderCase& c : kThreeReaderCases) {
        SCOPED_TRACE(c.name);
        const std::string program = c.program;
        // The converter, with the lift configuration when the case asks for it.
        control::IsoConversionSettings settings;
        settings.liftConfiguration = c.lift;
        const Converted conversion = Convert(program, settings);
        EXPECT_EQ(conversion.result, c.refusedLine != 0 ? control::NcErrImportFile : 0);
        const std::vector<std::uint8_t>& bytes = conversion.bytes;
        const std::string& report = conversion.report;
        EXPECT_NE(report.find(c.report), std::string::npos) << report;
        if (c.refusedLine != 0) {
            EXPECT_NE(report.find("Ligne " + std::to_string(c.refusedLine) + " : "), std::string::npos) << report;
        }
        const PcbReading converted = ReadPcb(bytes);
        const std::array<float, 3> expected{c.x, c.y, c.z};
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(converted.at[a], expected[a], 1e-3) << "converter, axis " << a;
        // No setting of the converter moves an axis the program never names.
        if (program.find('Z') == std::string::npos) {
            EXPECT_FALSE(converted.namesZ);
        }

        // The optimiser plans what the converter wrote, to the same end.
        if (c.refusedLine == 0) {
            std::vector<std::uint8_t> planned;
            EXPECT_EQ(control::OptimiseSpeedsInMemory(bytes.data(), bytes.size(), planned, nullptr, {}), 0);
            const PcbReading optimised = ReadPcb(planned);
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(optimised.at[a], expected[a], 1e-3) << "optimiser, axis " << a;
            if (c.extent >= 0) {
                EXPECT_NEAR(optimised.extent, c.extent, 1e-4);
            }
        }

        // The kit, from the program's zero in the controller's own modes.
        RunProgram("G17 G21 G90\nG0 X0 Y0 Z0\n");
        KitFileSlots[0].errors = 0;
        const std::int32_t from = KitFileSlots[0].records.count;
        const auto shown = RunProgram(program);
        EXPECT_EQ(Errors(), c.refusedLine != 0 ? 1 : 0) << (shown.empty() ? "" : shown.front());
        if (c.refusedLine != 0) {
            EXPECT_TRUE(Shows(shown, c.kitShows)) << (shown.empty() ? "" : shown.front());
        }
        const auto kit = Standing();
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(kit[a] - zero[a], expected[a], 1e-3) << "kit, axis " << a;
        if (c.extent >= 0) {
            // The steps of the arc drawn.
            const FICHIER& f = KitFileSlots[0];
            float least[2] = {1e9f, 1e9f}, most[2] = {-1e9f, -1e9f};
            for (std::int32_t i = from; i < f.records.count; ++i) {
                const std::int32_t kind = f.records[i].kind & 0xff;
                if (kind != 6 && kind != 7) continue;
                const float p[2] = {f.records[i].x, f.records[i].y};
                for (int a = 0; a < 2; ++a) least[a] = std::min(least[a], p[a]), most[a] = std::max(most[a], p[a]);
            }
            EXPECT_NEAR(std::max(most[0] - least[0], most[1] - least[1]), c.extent, 1e-4);
        }
    }
}

// Dwells, feeds, arcs given twice or to few places, and codes no reader can carry out: each
// short program ends at the same point in the converter, the optimiser and the kit, with the
// same dwell and feed, or the converter refuses the line it names.
struct ProgramWordsCase {
    const char* name;
    const char* program;
    float x, y, z;               // where the readers end, from the program's zero
    int refusedLine = 0;         // the line the converter refuses (and names)
    const char* report = "";     // a text the converter's report holds once
    int kitErrors = 0;           // errors the kit shows
    const char* kitShows = "";   // a text of the kit's error
    double dwellMs = -1;         // when set: the dwell written, outside any non-stop section
    float feed = 0;              // when set: the feed in force at the end (mm/min)
    float arcR = 0;              // when set: the last arc's radius and centre
    float arcCx = 0, arcCy = 0;
    bool kitOwnEnd = false;      // the kit reads on past the refused line, to its own end
    float kx = 0, ky = 0, kz = 0;
};
const ProgramWordsCase kProgramWordsCases[] = {
    {"G4 X2 after a feed", "G90 G0 X0 Y0 Z0\nG1 X5 F100\nX6\nG4 X2\n", 6, 0, 0, 0, "", 0, "", 2000},
    {"G4 X2 after a rapid", "G90 G0 X0 Y0 Z0\nG0 X5\nG4 X2\n", 5, 0, 0, 0, "", 0, "", 2000},
    {"a dwell with another axis word", "G90 G0 X0 Y0 Z0\nG4 X2 Y1\n", 0, 0, 0, 2, "l'axe Y", 1,
     " ERREUR temporisation avec deplacement non lue : G4 X2 Y1"},
    {"G04 P1500", "G90 G0 X0 Y0 Z0\nG1 X5 F100\nX6\nG04 P1500\nX7\n", 7, 0, 0, 0, "", 0, "", 1500000},
    {"G4 P0.5 inside a section", "G90 G0 X0 Y0 Z0\nG1 X5 F100\nX6\nG4 P0.5\nX7\nX8\n", 8, 0, 0, 0, "", 0, "", 500,
     100},
    {"G95 then a cut", "G90 G0 X0 Y0 Z0\nG95 G1 X5 F0.1\nX8\n", 0, 0, 0, 2, "(G95)", 0, "", -1, 0, 0, 0, 0, true, 8,
     0, 0},
    {"an I/J arc centred on its start", "G90 G0 X0 Y0 Z0\nG2 X0 Y0 I0 J0 F100\n", 0, 0, 0, 2, "rayon nul", 1,
     " CERCLE impossible : G2 X0 Y0 I0 J0 F100"},
    {"R with I/J that agree", "G90 G0 X0 Y0 Z0\nG2 X10 Y0 I5 J0 R5.001 F100\n", 10, 0, 0, 0, "", 0, "", -1, 100, 5, 5,
     0},
    {"R with I/J that disagree", "G90 G0 X0 Y0 Z0\nG2 X10 Y0 I5 J0 R7 F100\n", 0, 0, 0, 2, "R 7.0000", 1,
     " CERCLE impossible : G2 X10 Y0 I5 J0 R7 F100"},
    {"a three-place inch arc", "G20 G17 G90 G0 X0 Y0 Z0\nG2 X0.060 Y0.342 I1.000 J0 F10\n", 0.060f * 25.4f,
     0.342f * 25.4f, 0, 0, "", 0, "", -1, 254, 25.4f, 25.4f, 0},
    {"a cycle block with F then a cut without F", "G90 G0 X0 Y0 Z5\nG81 X10 Y10 Z-3 R2 F50\nG80\nG1 X20 Y0\n", 20,
     0, 5, 0, "", 0, "", -1, 50},
    {"a comment left open", "G90 G0 X0 Y0 Z0\nG1 X5 F100 (left open\nM5\n(nested)\nM30\n", 5, 0, 0, 0,
     "Commentaire non ferm\xE9"},
    {"G68 X0 Y0 R30 then a cut", "G90 G0 X5 Y5 Z0\nG68 X0 Y0 R30\nG1 X10 F100\n", 5, 5, 0, 2, "\"G68\"", 1,
     " ERREUR fonction non executable (rotation, echelle, miroir, macro) non lue : G68 X0 Y0 R30"},
    {"G65 P9001 X5 Y5, a macro call", "G90 G0 X1 Y1 Z0\nG65 P9001 X5 Y5\nG1 X10 F100\n", 1, 1, 0, 2, "\"G65\"", 1,
     " ERREUR fonction non executable (rotation, echelle, miroir, macro) non lue : G65 P9001 X5 Y5"},
    {"a named parameter", "G90 G0 X0 Y0 Z0\n#x1 = 5\n", 0, 0, 0, 0, "", 1, "#x1=5"},
    {"O<g20sub> call then an incremental move", "G90 G0 X0 Y0 Z0\nO<g20sub> call\nG91 G1 X5 F100\n", 5, 0, 0, 0,
     "", 1, "O<g20sub>"},
};

struct Cut {
    bool set = false;
    float x = 0, y = 0, z = 0;  // the cut's end, from the program's zero
    float feed = 0;             // mm/min
    int spindle = -1;           // 1 on, 0 off, -1 not looked at
};

// What a PCB program says beyond its end point: the dwell outside non-stop sections (ms), the
// feed of its last feed record, the points of its last arc (its record or its chords, from
// the rapid before it), the last arc record, its homings in order (the axes each names) and
// the feed and spindle in force at the last feed move to the cut's end.
struct PcbDetails {
    double dwellMs = 0;
    float lastFeed = 0;
    std::vector<std::array<float, 2>> arcPoints;
    bool arcRecord = false, arcHasR = false;
    float arcI = 0, arcJ = 0;
    std::string homings;
    bool cutFound = false;
    float cutFeed = 0;
    int cutSpindle = 0;
};
PcbDetails ReadPcbDetails(const std::vector<std::uint8_t>& bytes, const Cut& cut = {}) {
    PcbDetails d;
    control::PcbReader reader(bytes);
    control::PcbRecord rec;
    int depth = 0, spindle = 0;
    std::array<float, 3> at{0, 0, 0};
    while (!reader.AtEnd() && reader.Next(rec) == 0 && rec.type != control::PcbEnd) {
        switch (rec.type) {
        case control::PcbBeginNonStop: ++depth; break;
        case control::PcbEndNonStop: depth = std::max(0, depth - 1); break;
        case control::PcbFeed: d.lastFeed = rec.feed; break;
        case control::PcbSpindleState: spindle = rec.byteValue != 0 ? 1 : 0; break;
        case control::PcbHoming:
            if (!d.homings.empty()) d.homings += ' ';
            for (int a = 0; a < 3; ++a)
                if (rec.point.Has(control::PcbAxis(a))) d.homings += "XYZ"[a];
            break;
        case control::PcbDwellSeconds:
            if (depth == 0) d.dwellMs += 1000.0 * rec.byteValue;
            break;
        case control::PcbDwellMs:
            if (depth == 0) d.dwellMs += rec.number;
            break;
        case control::PcbRapid: case control::PcbLinear: case control::PcbArcCw: case control::PcbArcCcw:
            for (int a = 0; a < 3; ++a)
                if (rec.point.Has(control::PcbAxis(a))) at[a] = rec.point.Value(control::PcbAxis(a));
            if (rec.type == control::PcbRapid) d.arcPoints.clear();
            d.arcPoints.push_back({at[0], at[1]});
            if (cut.set && rec.type != control::PcbRapid && std::fabs(at[0] - cut.x) < 1e-3f &&
                std::fabs(at[1] - cut.y) < 1e-3f && std::fabs(at[2] - cut.z) < 1e-3f) {
                d.cutFound = true;
                d.cutFeed = d.lastFeed;
                d.cutSpindle = spindle;
            }
            if (rec.type == control::PcbArcCw || rec.type == control::PcbArcCcw) {
                d.arcRecord = true;
                d.arcHasR = rec.point.Has(control::PcbR);
                d.arcI = rec.point.Value(control::PcbI);
                d.arcJ = rec.point.Value(control::PcbJ);
            }
            break;
        default: break;
        }
    }
    return d;
}

TEST_F(IsoReaderTest, DwellsFeedsArcsAndUnexecutableCodesReadAlikeByTheThreeReaders) {
    Start();
    RunProgram("G90 G0 X0 Y0 Z0\n");
    const auto zero = Standing();
    for (const ProgramWordsCase& c : kProgramWordsCases) {
        SCOPED_TRACE(c.name);
        const std::array<float, 3> expected{c.x, c.y, c.z};
        const Converted conversion = Convert(c.program);
        EXPECT_EQ(conversion.result, c.refusedLine != 0 ? control::NcErrImportFile : 0);
        const std::vector<std::uint8_t>& bytes = conversion.bytes;
        const std::string& report = conversion.report;
        if (*c.report != '\0') {
            const size_t first = report.find(c.report);
            EXPECT_NE(first, std::string::npos) << report;
            EXPECT_EQ(report.find(c.report, first + 1), std::string::npos) << "said twice: " << report;
        }
        if (c.refusedLine != 0) {
            EXPECT_NE(report.find("Ligne " + std::to_string(c.refusedLine) + " : "), std::string::npos) << report;
        }
        const PcbReading converted = ReadPcb(bytes);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(converted.at[a], expected[a], 1e-3) << "converter, axis " << a;
        const PcbDetails written = ReadPcbDetails(bytes);
        if (c.dwellMs >= 0) {
            EXPECT_EQ(written.dwellMs, c.dwellMs) << "converter";
        }
        if (c.feed > 0) {
            EXPECT_FLOAT_EQ(written.lastFeed, c.feed) << "converter";
        }
        if (c.arcR > 0) {
            // The centre words give the arc; no radius is left to read it another way.
            EXPECT_TRUE(written.arcRecord);
            EXPECT_FALSE(written.arcHasR);
            EXPECT_NEAR(written.arcI, c.arcCx, 1e-3);
            EXPECT_NEAR(written.arcJ, c.arcCy, 1e-3);
        }

        if (c.refusedLine == 0) {
            std::vector<std::uint8_t> planned;
            EXPECT_EQ(control::OptimiseSpeedsInMemory(bytes.data(), bytes.size(), planned, nullptr, {}), 0);
            const PcbReading optimised = ReadPcb(planned);
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(optimised.at[a], expected[a], 1e-3) << "optimiser, axis " << a;
            const PcbDetails run = ReadPcbDetails(planned);
            if (c.dwellMs >= 0) {
                EXPECT_EQ(run.dwellMs, c.dwellMs) << "optimiser";
            }
            if (c.feed > 0) {
                EXPECT_FLOAT_EQ(run.lastFeed, c.feed) << "optimiser";
            }
            if (c.arcR > 0) {
                // Every chord's end on the program's circle, within the rounding of its end.
                EXPECT_GT(run.arcPoints.size(), 2u);
                for (const auto& p : run.arcPoints)
                    EXPECT_NEAR(std::hypot(p[0] - c.arcCx, p[1] - c.arcCy), c.arcR, 8e-3) << p[0] << " " << p[1];
            }
        }

        RunProgram("G17 G21 G90 G94\nG0 X0 Y0 Z0\nF1\n");
        KitFileSlots[0].errors = 0;
        KitClLastArc = {};
        const auto shown = RunProgram(c.program);
        EXPECT_EQ(Errors(), c.kitErrors) << (shown.empty() ? "" : shown.front());
        if (*c.kitShows != '\0') {
            EXPECT_TRUE(Shows(shown, c.kitShows)) << (shown.empty() ? "" : shown.front());
        }
        const std::array<float, 3> kitExpected = c.kitOwnEnd ? std::array<float, 3>{c.kx, c.ky, c.kz} : expected;
        const auto kit = Standing();
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(kit[a] - zero[a], kitExpected[a], 1e-3) << "kit, axis " << a;
        if (c.feed > 0) {
            EXPECT_FLOAT_EQ(Active().feedUpm, c.feed) << "kit";
        }
        if (c.arcR > 0) {
            EXPECT_EQ(KitClLastArc.valid, 1);
            EXPECT_NEAR(KitClLastArc.centre[0] - zero[0], c.arcCx, 1e-3);
            EXPECT_NEAR(KitClLastArc.centre[1] - zero[1], c.arcCy, 1e-3);
            EXPECT_NEAR(KitClLastArc.radius, c.arcR, 8e-3);
        }
    }
}

// A line's words take effect in RS274's order whatever order they are written in; a dwell
// beside a motion word; numbers not written as plain decimals; one arc bound from the units; R
// arcs too short for their chord; long dwells; the park at machine zero. Each short program
// through the converter, the optimiser and the kit: the end point, the feed and the spindle in
// force at its last cut, or the line refused by all three.
struct LineOrderCase {
    const char* name;
    const char* program;
    float x, y, z;               // where the converter's moves end
    int refusedLine = 0;         // the line refused (and named)
    const char* report = "";     // a text the converter's report holds
    int kitErrors = 0;           // errors the kit shows
    const char* kitShows = "";   // a text of the kit's messages
    Cut cut = {};                // the last cut to X, Y, Z: its feed and spindle, in every reader
    double dwellMs = -1;         // when set: the dwells written
    const char* homings = "";    // the converter's homings in order ("Z XY"); the kit parks
};
const LineOrderCase kLineOrderCases[] = {
    {"Z-1 G1 F100 after a rapid", "G90 G0 X0 Y0 Z5\nZ-1 G1 F100\n", 0, 0, -1, 0, "", 0, "", {true, 0, 0, -1, 100}},
    {"G1 Z-1 S1000 M3 F100", "G90 G0 X0 Y0 Z5 M5\nG1 X1 F50\nG1 Z-1 S1000 M3 F100\n", 1, 0, -1, 0, "", 0, "",
     {true, 1, 0, -1, 100, 1}},
    {"G1 X10 M8 F200", "G90 G0 X0 Y0 Z0\nG1 X5 F50\nG1 X10 M8 F200\n", 10, 0, 0, 0, "", 0, "", {true, 10, 0, 0, 200}},
    {"an F after an ignored word", "G90 G0 X0 Y0 Z0\nG1 X5 F50\nG1 X10 Q2 F300\n", 10, 0, 0, 0, "", 0, "",
     {true, 10, 0, 0, 300}},
    {"N1 G04 P.001 G0 X1 Y1", "G90 G0 X0 Y0 Z0\nN1 G04 P.001 G0 X1 Y1\n", 1, 1, 0, 0, "", 0, "", {}, 1},
    {"G4 P0.5 G1 X10 F100", "G90 G0 X0 Y0 Z0\nG1 X1 F50\nG4 P0.5 G1 X10 F100\n", 10, 0, 0, 0, "", 0, "",
     {true, 10, 0, 0, 100}, 500},
    {"X4.592425496802575e-17", "G90 G0 X0 Y0 Z0\nG1 X4.592425496802575e-17 Y5 F100\n", 0, 0, 0, 2,
     "\"X4.592425496802575e-17\"", 1, " ERREUR nombre non decimal (exposant) non lu : G1 X4.592425496802575e-17"},
    {"the bare-point arc 0.3 mm off", "G90 G0 X0.3 Y0 Z0\nG2 X10. Y0. I5. J0. F100\n", 0.3f, 0, 0, 2,
     "0.3000 mm", 1, " CERCLE impossible , ecart de rayon"},
    {"the bare-point arc 0.3 mm off, in inches", "G20 G90 G0 X0.3 Y0 Z0\nG2 X10. Y0. I5. J0. F10\n",
     0.3f * 25.4f, 0, 0, 2, "7.6200 mm", 1, " CERCLE impossible , ecart de rayon"},
    {"a 4-place inch arc 0.0076 mm off its circle", "G20 G90 G0 X0 Y0 Z0\nG2 X0.5 Y0.5003 I0.5 J0 F10\n",
     0.5f * 25.4f, 0.5003f * 25.4f, 0, 0, "", 0, "", {true, 0.5f * 25.4f, 0.5003f * 25.4f, 0, 254}},
    {"G3 X26 Y0 R10", "G90 G0 X0 Y0 Z0\nG3 X26 Y0 R10 F100\n", 0, 0, 0, 2,
     "R 10.0000 plus court que la moiti\xE9 de la corde (13.0000 mm)", 1, " CERCLE impossible : G3 X26 Y0 R10 F100"},
    {"G2 X10 Y0 R4.999, short by 1 \xB5m", "G90 G0 X0 Y0 Z0\nG2 X10 Y0 R4.999 F100\n", 10, 0, 0, 0,
     "0 remarque(s), 0 erreur(s)", 0, "", {true, 10, 0, 0, 100}},
    {"X1.2.3, a second point", "G90 G0 X0 Y0 Z0\nG1 X1.2.3 Y5 F100\n", 0, 0, 0, 2, "\"X1.2.3\"", 1,
     " ERREUR nombre non decimal (exposant) non lu : G1 X1.2.3"},
    {"X1.5,3, a second point written as a comma", "G90 G0 X0 Y0 Z0\nG1 X1.5,3 Y5 F100\n", 0, 0, 0, 2,
     "\"X1.5,3\"", 1, " ERREUR nombre non decimal (exposant) non lu : G1 X1.5,3"},
    {"G04 P1500", "G90 G0 X0 Y0 Z0\nG1 X5 F100\nG04 P1500\n", 5, 0, 0, 0, "Temporisation de 1500 s", 0,
     " ATTENTION temporisation de plus d une minute (P en millisecondes ?) : 1500 s : G04 P1500", {}, 1500000},
    {"G53 G0 Z0. then G53 G0 X0. Y0.", "G90 G0 X5 Y5 Z-1\nG53 G0 Z0.\nG53 G0 X0. Y0.\n", 5, 5, -1, 0, "", 0, "",
     {}, -1, "Z XY"},
    {"G53 G0 Y0. with Z down", "G90 G0 X5 Y5 Z-1\nG53 G0 Y0.\n", 5, 5, -1, 0, "", 0, "", {}, -1, "Z Y"},
    {"G53 X-10.", "G90 G0 X5 Y5 Z0\nG53 X-10.\n", 5, 5, 0, 2, "G53 ailleurs", 1,
     " ERREUR G53 hors de l origine machine non lu : G53 X-10."},
    {"G53 G0 Z-10., the retract to the top of Z", "G90 G0 X5 Y5 Z-1\nG53 G0 Z-10.\n", 5, 5, -1, 0, "G53 sur Z seul",
     0, "", {}, -1, "Z"},
    {"G53 G0 X0 Z-10.", "G90 G0 X5 Y5 Z-1\nG53 G0 X0 Z-10.\n", 5, 5, -1, 2, "G53 ailleurs", 1,
     " ERREUR G53 hors de l origine machine non lu : G53 G0 X0 Z-10."},
    // The refusal names the words the line has (the shipped mill has no A: the kit shows it
    // undecoded).
    {"G53 G0 A0, a rotary axis", "G90 G0 X5 Y5 Z-1\nG53 G0 A0\n", 5, 5, -1, 2, "G53 avec A0 : seuls X, Y et Z", 1,
     " ATTENTION instructions non decodees  : A0"},
    {"G53 G0 W0, another axis at 0", "G90 G0 X5 Y5 Z-1\nG53 G0 W0\n", 5, 5, -1, 2, "G53 avec W0 : seuls X, Y et Z", 1,
     " ATTENTION instructions non decodees  : W0"},
    // ";" opens a remark to the end of the line: what it holds is no word and no number.
    {"a generator's first line", ";PYCAM-META-DATA: Version: 0.5.1.1\nG90 G0 X0 Y0 Z0\nG1 X5 F100\n", 5, 0, 0, 0,
     "0 remarque(s), 0 erreur(s)", 0, "", {true, 5, 0, 0, 100}},
    {"a last line with a remark", "G90 G0 X5 Y5 Z0\nG1 X6 F100\nG0 X0 Y0 ; Return to 0,0\n", 0, 0, 0, 0,
     "0 remarque(s), 0 erreur(s)", 0, "", {true, 6, 5, 0, 100}},
    {"a remark with points and commas after a move",
     "G90 G0 X0 Y0 Z0\nG1 X5.5 Y2 F100 ; passe 1.2.3, profondeur 0,5 (e-17\n", 5.5f, 2, 0, 0, "", 0, "",
     {true, 5.5f, 2, 0, 100}},
    // One number form: a decimal comma is the point, in every reader.
    {"X1,5", "G90 G0 X0 Y0 Z0\nG1 X1,5 Y2 F100\n", 1.5f, 2, 0, 0, "0 remarque(s), 0 erreur(s)", 0, "",
     {true, 1.5f, 2, 0, 100}},
    // One arc bound: within it the arc is made without a word, past it refused, in every reader.
    {"a 4-place inch arc 0.0711 mm off its circle", "G20 G90 G0 X0 Y0 Z0\nG2 X0.5 Y0.5028 I0.5 J0 F10\n",
     0.5f * 25.4f, 0.5028f * 25.4f, 0, 0, "", 0, "",
     {true, 0.5f * 25.4f, 0.5028f * 25.4f, 0, 254}},
    {"a mm arc 0.02 mm off its circle", "G90 G0 X0 Y0 Z0\nG2 X5 Y5.02 I5 J0 F100\n", 0, 0, 0, 2, "0.0200 mm", 1,
     " CERCLE impossible , ecart de rayon"},
};

TEST_F(IsoReaderTest, LineWordsTakeEffectInTheirOrderAlikeInTheThreeReaders) {
    Start();
    RunProgram("G90 G0 X0 Y0 Z0\n");
    const auto zero = Standing();
    const std::int32_t feedVar = EtatVariableIndex("FEDRAT.upm"), spindleVar = EtatVariableIndex("MSPINDL.on");
    ASSERT_GE(feedVar, 0);
    ASSERT_GE(spindleVar, 0);
    for (const LineOrderCase& c : kLineOrderCases) {
        SCOPED_TRACE(c.name);
        const std::array<float, 3> expected{c.x, c.y, c.z};
        const Converted conversion = Convert(c.program);
        EXPECT_EQ(conversion.result, c.refusedLine != 0 ? control::NcErrImportFile : 0);
        const std::vector<std::uint8_t>& bytes = conversion.bytes;
        const std::string& report = conversion.report;
        EXPECT_NE(report.find(c.report), std::string::npos) << report;
        if (c.refusedLine != 0) {
            EXPECT_NE(report.find("Ligne " + std::to_string(c.refusedLine) + " : "), std::string::npos) << report;
        }
        const PcbReading converted = ReadPcb(bytes);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(converted.at[a], expected[a], 1e-3) << "converter, axis " << a;
        const PcbDetails written = ReadPcbDetails(bytes, c.cut);
        EXPECT_EQ(written.homings, c.homings) << "converter";
        if (c.dwellMs >= 0) {
            EXPECT_EQ(written.dwellMs, c.dwellMs) << "converter";
        }
        if (c.cut.set) {
            EXPECT_TRUE(written.cutFound) << "converter";
            EXPECT_FLOAT_EQ(written.cutFeed, c.cut.feed) << "converter";
            if (c.cut.spindle >= 0) {
                EXPECT_EQ(written.cutSpindle, c.cut.spindle) << "converter";
            }
        }

        if (c.refusedLine == 0) {
            std::vector<std::uint8_t> planned;
            EXPECT_EQ(control::OptimiseSpeedsInMemory(bytes.data(), bytes.size(), planned, nullptr, {}), 0);
            const PcbReading optimised = ReadPcb(planned);
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(optimised.at[a], expected[a], 1e-3) << "optimiser, axis " << a;
            const PcbDetails run = ReadPcbDetails(planned, c.cut);
            EXPECT_EQ(run.homings, c.homings) << "optimiser";
            if (c.cut.set && c.cut.spindle >= 0) {
                EXPECT_TRUE(run.cutFound) << "optimiser";
                EXPECT_EQ(run.cutSpindle, c.cut.spindle) << "optimiser";
            }
        }

        RunProgram("G17 G21 G90 G94\nG0 X0 Y0 Z0\nF1 M5\n");
        KitFileSlots[0].errors = 0;
        const std::int32_t from = KitFileSlots[0].records.count;
        const auto shown = RunProgram(c.program);
        EXPECT_EQ(Errors(), c.kitErrors) << (shown.empty() ? "" : shown.front());
        if (*c.kitShows != '\0') {
            EXPECT_TRUE(Shows(shown, c.kitShows)) << (shown.empty() ? "" : shown.front());
        }
        const auto kit = Standing();
        if (*c.homings == '\0') {
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(kit[a] - zero[a], expected[a], 1e-3) << "kit, axis " << a;
        } else {
            // The park: Z at the top of its travel, reached before X or Y moves; the axes named
            // at the machine's zero, the others where they stood.
            const ETAT& machine = CurrentMachine();
            EXPECT_EQ(Active().xyzabc[2], machine.limit0.max[2]);
            const std::string h = c.homings;
            for (int a = 0; a < 2; ++a) {
                if (h.find("XY"[a], 1) != std::string::npos) {
                    EXPECT_EQ(Active().xyzabc[a], 0.0f) << "kit, axis " << a;
                } else {
                    EXPECT_NEAR(kit[a] - zero[a], expected[a], 1e-3) << "kit, axis " << a;
                }
            }
            const auto m = Motions();
            ASSERT_GE(m.size(), 2u);
            EXPECT_NEAR(m[m.size() - 2].x - zero[0], c.x, 1e-3) << "Z rises alone first";
            EXPECT_NEAR(m[m.size() - 2].y - zero[1], c.y, 1e-3) << "Z rises alone first";
        }
        if (c.cut.set) {
            // The feed and spindle in force at the kit's motion to the cut's end.
            const FICHIER& f = KitFileSlots[0];
            float feed = 1;
            int spindle = 0;
            bool found = false;
            for (std::int32_t i = from; i < f.records.count; ++i) {
                const TREC& r = f.records[i];
                const std::int32_t kind = r.kind & 0xff;
                if (kind == 1 && static_cast<std::int32_t>(r.x) == feedVar) feed = r.z;
                if (kind == 1 && static_cast<std::int32_t>(r.x) == spindleVar) spindle = r.z != 0 ? 1 : 0;
                if ((kind == 2 || kind == 3 || kind == 5 || kind == 6 || kind == 7) &&
                    std::fabs(r.x - zero[0] - c.cut.x) < 1e-3f && std::fabs(r.y - zero[1] - c.cut.y) < 1e-3f &&
                    std::fabs(r.z - zero[2] - c.cut.z) < 1e-3f && !found) {
                    found = true;
                    EXPECT_FLOAT_EQ(feed, c.cut.feed) << "kit";
                    if (c.cut.spindle >= 0) {
                        EXPECT_EQ(spindle, c.cut.spindle) << "kit";
                    }
                }
            }
            EXPECT_TRUE(found) << "kit";
        }
    }
}

// The kit's letters follow its control file: where it gives E a code of its own, "X10E5" is
// the words X10 and E5; where it does not, the E is an exponent and the block is refused. A
// ";" opens a remark to the end of the line even where the control file has no comment of it.
TEST_F(IsoReaderTest, LettersAndRemarksFollowTheControlFile) {
    struct Case {
        const char* name;
        const char* removed;  // a line taken out of the shipped control file
        const char* added;    // lines added after its Q code
        const char* block;
        int errors;
        float x, y;           // where the block leaves the tool, from X0 Y0
    };
    const Case cases[] = {
        {"E a code of the control file", "", "code=25,E,1,0\n", "G90 G1 X10E5 Y2 F100\n", 0, 10, 2},
        {"E no code of the control file", "", "", "G90 G1 X10E5 Y2 F100\n", 1, 0, 0},
        {"no comment opened by a semicolon", "commentaire=2,;,\n", "", "G90 G1 X5 Y1 F100 ; passe 0,5 (x\n", 0, 5,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        std::string control = ControlText();
        if (*c.removed != '\0') {
            const size_t at = control.find(c.removed);
            ASSERT_NE(at, std::string::npos);
            control.erase(at, std::strlen(c.removed));
        }
        const std::string after = "code=24,Q,1,0\n";
        control.insert(control.find(after) + after.size(), c.added);
        Write("Simulation/Ostrel.dat/control", control);
        Start();
        RunProgram("G90 G0 X0 Y0 Z0\n");
        const auto zero = Standing();
        KitFileSlots[0].errors = 0;
        const auto shown = RunProgram(c.block);
        EXPECT_EQ(Errors(), c.errors) << (shown.empty() ? "" : shown.front());
        const auto kit = Standing();
        EXPECT_NEAR(kit[0] - zero[0], c.x, 1e-3);
        EXPECT_NEAR(kit[1] - zero[1], c.y, 1e-3);
    }
}

// What a run of the kit leaves: every record it adds (motions, feeds, speeds, arcs' steps) and
// the number of blocks it linked, from the program's zero in the controller's own modes.
struct KitTrace {
    std::vector<std::array<float, 5>> records;
    std::int32_t links = 0;
    std::int32_t errors = 0;
    std::vector<std::string> shown;
};

class IsoReadersAlikeTest : public IsoReaderTest {
protected:
    KitTrace Trace(const std::string& program) {
        RunProgram("G17 G21 G90\nG0 X0 Y0 Z0\n");
        KitFileSlots[0].errors = 0;
        const FICHIER& f = KitFileSlots[0];
        const std::int32_t from = f.records.count, links = f.links.count;
        KitTrace t;
        t.shown = RunProgram(program);
        for (std::int32_t i = from; i < f.records.count; ++i)
            t.records.push_back({float(f.records[i].kind), float(f.records[i].sub), f.records[i].x, f.records[i].y,
                                 f.records[i].z});
        t.links = f.links.count - links;
        t.errors = Errors();
        return t;
    }
    static std::string Replaced(const std::string& program, const std::string& lineEnd) {
        std::string out;
        for (const char c : program) out += c == '\n' ? lineEnd : std::string(1, c);
        return out;
    }
};

// A program of a mill with a plunge, speeds and arcs, long enough to pass the kit's line
// buffer many times over; an ignored word late in it, which the converter's report names by
// its line.
const char kLineEndProgram[] =
    "(programme de poche)\n"
    "G17 G21 G90\n"
    "G0 X0 Y0 Z5\n"
    "S12000 M3\n"
    "G1 Z-1 F100\n"
    "X10 Y0 F600\n"
    "\n"
    "G2 X20 Y0 I5 J0\n"
    "S8000\n"
    "G1 Y10 Z-2\n"
    "G3 X10 Y10 I-5 J0\n"
    "G0 Z5\n"
    "X30 Y30\n"
    "G1 Z-1.5 F100\n"
    "X40 F600\n"
    "M7\n"
    "Y40\n"
    "G0 Z5\n"
    "M30\n";

// Every line end a text file may carry reads as the program's LF form in both readers: the
// same moves, speeds and arcs, no block more, and the converter's report names the same lines.
TEST_F(IsoReadersAlikeTest, EveryLineEndReadsAsTheLineFeedForm) {
    Start();
    const std::string lf = kLineEndProgram;
    const KitTrace kitLf = Trace(lf);
    ASSERT_EQ(kitLf.errors, 0) << (kitLf.shown.empty() ? "" : kitLf.shown.front());
    ASSERT_GT(kitLf.records.size(), 10u);
    const Converted convertedLf = Convert(lf);
    ASSERT_EQ(convertedLf.result, 0);
    ASSERT_NE(convertedLf.report.find("Ligne 16 : M7"), std::string::npos) << convertedLf.report;
    std::string mixed;
    {
        const char* const ends[] = {"\r\n", "\n\r", "\r", "\n"};
        int k = 0;
        for (const char c : lf) mixed += c == '\n' ? std::string(ends[k++ % 4]) : std::string(1, c);
    }
    const struct {
        const char* name;
        std::string program;
    } forms[] = {
        {"CR LF", Replaced(lf, "\r\n")},
        {"LF CR", Replaced(lf, "\n\r")},
        {"CR", Replaced(lf, "\r")},
        {"mixed", mixed},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        const KitTrace kit = Trace(form.program);
        EXPECT_EQ(kit.errors, 0) << (kit.shown.empty() ? "" : kit.shown.front());
        EXPECT_EQ(kit.records, kitLf.records);
        EXPECT_EQ(kit.links, kitLf.links);
        const Converted converted = Convert(form.program);
        EXPECT_EQ(converted.result, 0);
        EXPECT_TRUE(converted.bytes == convertedLf.bytes);
        EXPECT_EQ(converted.report.substr(converted.report.find("\r\n")), convertedLf.report.substr(convertedLf.report.find("\r\n")));
    }
}

// A line longer than a reader's buffer is told with its line named, never cut in two with its
// end read as a line of its own: the kit passes over it and reads on with the next line, the
// converter (whose buffer holds any line a program means) refuses the program there.
TEST_F(IsoReadersAlikeTest, ALineTooLongIsToldNamingIt) {
    Start();
    RunProgram("G90 G0 X0 Y0 Z0\n");
    const auto zero = Standing();
    for (const char* end : {"\n", "\r", "\r\n"}) {
        SCOPED_TRACE(end[0] == '\n' ? "LF" : end[1] == '\n' ? "CR LF" : "CR");
        // The kit's buffer: the end of the line, cut off, would move to X99.
        const std::string kitLine = "G1 X5 F100 (" + std::string(300, 'c') + ") X99";
        const std::string kitProgram = std::string("G90 G0 X1 Y1 Z0") + end + kitLine + end + "G0 X7" + end;
        const KitTrace kit = Trace(kitProgram);
        EXPECT_EQ(kit.errors, 1);
        EXPECT_TRUE(Shows(kit.shown, " ERREUR ligne de plus de 256 caracteres non lue : G1 X5 F100 (ccc"))
            << (kit.shown.empty() ? "" : kit.shown.front());
        const auto at = Standing();
        EXPECT_NEAR(at[0] - zero[0], 7, 1e-3);
        // Nothing of the long line moved the tool: neither its X5 nor its cut-off X99.
        for (const auto& r : kit.records) {
            if ((int(r[0]) & 0xff) != 3 && (int(r[0]) & 0xff) != 5) continue;  // rapid and feed moves
            EXPECT_GT(std::fabs(r[2] - zero[0] - 5), 1e-3);
            EXPECT_GT(std::fabs(r[2] - zero[0] - 99), 1e-3);
        }
        // The converter's.
        const std::string converterLine = "G1 X5 F100 (" + std::string(2100, 'c') + ") X99";
        const Converted converted =
            Convert(std::string("G90 G0 X1 Y1 Z0") + end + converterLine + end + "G0 X7" + end);
        EXPECT_EQ(converted.result, control::NcErrReceiveOverflow);
        EXPECT_NE(converted.report.find("Ligne 2 : G1X5F100(ccc"), std::string::npos) << converted.report;
        EXPECT_NE(converted.report.find("Ligne de plus de 1998 caract\xE8res"), std::string::npos);
        EXPECT_EQ(converted.report.find("X99"), std::string::npos);
    }
}

// Programs both readers read alike, or refuse alike. Words: a centre word across the arc's
// plane at zero is no word, a non-zero one refuses its line; blanks and TABs after a word's
// letter, after its sign and between its digits part none of it; a remark between the words of
// a line leaves them one move; a byte no word may hold inside a word refuses the line. Calls of
// subprograms and macros, and feed moves at no feed, are refused. A line longer than the kit's
// buffer is told by the kit, which reads on. Each program reads exactly as the program written
// without the case's oddity, in the converter and in the kit; or both refuse the same line,
// each saying why.
TEST_F(IsoReadersAlikeTest, OddWordsReadAsTheirPlainForm) {
    struct Case {
        const char* name;
        std::string program;
        std::string plain;          // the same program without the oddity; "" when refused
        const char* report = "";    // the converter's reason, for a refused line
        const char* kitShows = " CERCLE impossible";  // the kit's reason
        int line = 2;               // the refused line
        bool noFeed = false;        // the kit starts with no feed in force, as a run's first program
        bool kitTells = false;      // the kit tells the line it cannot hold, and reads on
    };
    const std::string longRemark = "(" + std::string(298, 'c') + ")";
    const Case cases[] = {
        {"K0 on an XY arc", "G17 G90 G0 X0 Y0 Z0\nG2 X10 Y0 I5 J0 K0 F100\n",
         "G17 G90 G0 X0 Y0 Z0\nG2 X10 Y0 I5 J0 F100\n"},
        {"K-0.000 on an XY arc by R", "G17 G90 G0 X0 Y0 Z0\nG3 X10 Y0 R5 K-0.000 F100\n",
         "G17 G90 G0 X0 Y0 Z0\nG3 X10 Y0 R5 F100\n"},
        {"J0 on a ZX arc", "G18 G90 G0 X0 Y0 Z0\nG2 X10 Z0 I5 J0 K0 F100\n",
         "G18 G90 G0 X0 Y0 Z0\nG2 X10 Z0 I5 K0 F100\n"},
        {"I0 on a YZ arc", "G19 G90 G0 X0 Y0 Z0\nG3 I0 Y10 Z0 J5 K0 F100\n",
         "G19 G90 G0 X0 Y0 Z0\nG3 Y10 Z0 J5 K0 F100\n"},
        {"K1 on an XY arc", "G17 G90 G0 X0 Y0 Z0\nG2 X10 Y0 I5 J0 K1 F100\n", "", "K en G17"},
        {"J0.5 on a ZX arc", "G18 G90 G0 X0 Y0 Z0\nG2 X10 Z0 I5 J0.5 K0 F100\n", "", "J en G18"},
        {"I-2 on a YZ arc", "G19 G90 G0 X0 Y0 Z0\nG3 Y10 Z0 I-2 J5 K0 F100\n", "", "I en G19"},
        {"blanks between the digits", "G90 G0 X0 Y0 Z0\nG1 X1 0 Y2 . 5 F1 00\n", "G90 G0 X0 Y0 Z0\nG1 X10 Y2.5 F100\n"},
        {"TABs between the digits", "G90 G0 X0 Y0 Z0\nG1 X1\t0 Y2\t.\t5 F100\n", "G90 G0 X0 Y0 Z0\nG1 X10 Y2.5 F100\n"},
        {"TABs after the letter", "G90 G0 X0 Y0 Z0\nG1 X\t5 Y\t6 F100\n", "G90 G0 X0 Y0 Z0\nG1 X5 Y6 F100\n"},
        {"an inch program written with TABs", "G20 G90 G0 X0 Y0 Z0\nG1\tX\t0.001\tY\t0.002\tF\t10\n",
         "G20 G90 G0 X0 Y0 Z0\nG1 X0.001 Y0.002 F10\n"},
        {"blanks and TABs after the sign", "G90 G0 X0 Y0 Z0\nG1 X- 5 Y-\t6 Z+ \t1 F100\n",
         "G90 G0 X0 Y0 Z0\nG1 X-5 Y-6 Z1 F100\n"},
        {"a NUL between two words", "G90 G0 X0 Y0 Z0\nG1 X5" + std::string(1, '\0') + " Y6 F100\n",
         "G90 G0 X0 Y0 Z0\nG1 X5 Y6 F100\n"},
        {"a NUL inside a number", "G90 G0 X0 Y0 Z0\nG1 X2" + std::string(1, '\0') + "0 Y1 F100\n", "", "Octet de code 0",
         " ERREUR caractere de controle dans un mot non lu"},
        {"a control byte after the letter", "G90 G0 X0 Y0 Z0\nG1 X\x01" "5 F100\n", "", "Octet de code 1",
         " ERREUR caractere de controle dans un mot non lu"},
        {"a byte past ASCII between the digits", "G90 G0 X0 Y0 Z0\nG1 X5.1\xB9" "9 F100\n", "", "Octet de code 185",
         " ERREUR caractere de controle dans un mot non lu"},
        {"a remark between the axis words", "G90 G0 X0 Y0 Z0\nG1 Y7 (a) X3 F100\nX5\n",
         "G90 G0 X0 Y0 Z0\nG1 Y7 X3 F100 (a)\nX5\n"},
        {"a subprogram called twice", "G90 G0 X0 Y0 Z0\nG1 X1 F100\nM98 P2000 L2\nM30\nO2000\nG91 G1 X1\nM99\n", "",
         "Appel de sous-programme \"M98\"", " ERREUR appel de sous-programme (M98, M99)", 3},
        {"a subprogram called before any move", "M98 P100\nG90 G0 X5 Y0 Z0\n", "", "Appel de sous-programme \"M98\"",
         " ERREUR appel de sous-programme (M98, M99)", 1},
        {"a return from a subprogram", "G90 G0 X0 Y0 Z0\nG1 X1 F100\nM99\nX5\n", "", "Appel de sous-programme \"M99\"",
         " ERREUR appel de sous-programme (M98, M99)", 3},
        {"a macro call", "G90 G0 X0 Y0 Z0\nG65 P1\nG1 X5 F100\n", "", "\"G65\"",
         " ERREUR fonction non executable (rotation, echelle, miroir, macro) non lue"},
        {"a feed of 0 after a feed", "G90 G0 X0 Y0 Z0\nG1 X5 F100\nG1 X10 F0\n", "", "sans avance",
         " ERREUR deplacement en avance sans vitesse", 3},
        {"a feed of 0 as the first feed", "G90 G0 X0 Y0 Z0\nG1 X10 F0\n", "", "sans avance",
         " ERREUR deplacement en avance sans vitesse"},
        {"no feed before the first feed move", "G90 G0 X0 Y0 Z0\nG1 X10\n", "", "sans avance",
         " ERREUR deplacement en avance sans vitesse", 2, true},
        {"an arc at no feed", "G17 G90 G0 X0 Y0 Z0\nG2 X10 Y0 R6 F0\n", "", "sans avance",
         " ERREUR deplacement en avance sans vitesse"},
        {"axis words after G80 on a modal arc", "G17 G90 G0 X0 Y0 Z0\nG3 X10 Y0 I5 J0 F100\nG80 X10\n", "",
         "G80 a annul\xE9 le mode G0 \xE0 G3", " ERREUR axes sans mode de deplacement (G80 annule G0 a G3)", 3},
        {"axis words on the line after G80", "G90 G0 X0 Y0 Z0\nG1 X5 F100\nG80\nX10\n", "",
         "G80 a annul\xE9 le mode G0 \xE0 G3", " ERREUR axes sans mode de deplacement (G80 annule G0 a G3)", 4},
        {"a remark of 300 bytes on its own line", "G90 G0 X0 Y0 Z0\n" + longRemark + "\nG1 X5 F100\n",
         "G90 G0 X0 Y0 Z0\n\nG1 X5 F100\n", "", "", 0, false, true},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Active().feedUpm = c.noFeed ? 0.0f : 1000.0f;
        const KitTrace kit = Trace(c.program);
        const Converted converted = Convert(c.program);
        if (c.plain.empty()) {
            // The refused line as the kit shows it (its text up to a byte that ends it).
            std::string line = c.program;
            for (int n = 1; n < c.line; ++n) line.erase(0, line.find('\n') + 1);
            line = line.substr(0, line.find_first_of(std::string("\n\0", 2)));
            EXPECT_EQ(kit.errors, 1) << ::testing::PrintToString(kit.shown);
            EXPECT_TRUE(Shows(kit.shown, std::string(c.kitShows))) << (kit.shown.empty() ? "" : kit.shown.front());
            EXPECT_TRUE(Shows(kit.shown, " : " + line)) << (kit.shown.empty() ? "" : kit.shown.front());
            EXPECT_EQ(converted.result, control::NcErrImportFile);
            EXPECT_NE(converted.report.find("Ligne " + std::to_string(c.line) + " : "), std::string::npos) << converted.report;
            EXPECT_NE(converted.report.find(c.report), std::string::npos) << converted.report;
            continue;
        }
        const KitTrace plainKit = Trace(c.plain);
        ASSERT_EQ(plainKit.errors, 0);
        EXPECT_EQ(kit.errors, c.kitTells ? 1 : 0) << (kit.shown.empty() ? "" : kit.shown.front());
        if (c.kitTells) {
            EXPECT_TRUE(Shows(kit.shown, " ERREUR ligne de plus de 256 caracteres non lue : (ccc"));
        }
        EXPECT_EQ(kit.records, plainKit.records);
        const Converted plainConverted = Convert(c.plain);
        ASSERT_EQ(plainConverted.result, 0);
        EXPECT_EQ(converted.result, 0) << converted.report;
        if (c.kitTells) {
            // The converter keeps the remark as a text of the program: the same moves.
            std::array<float, 3> at{}, plainAt{};
            ASSERT_TRUE(ConvertedEnd(c.program, at));
            ASSERT_TRUE(ConvertedEnd(c.plain, plainAt));
            EXPECT_EQ(at, plainAt);
            continue;
        }
        EXPECT_TRUE(converted.bytes == plainConverted.bytes);
    }
}

// Arcs by R in the three planes, of both signs: the short arc for R > 0, the long one for R < 0,
// round the same centre and to the programmed end in both readers. Every point either draws lies
// on the circle, and the last one is the end.
TEST_F(IsoReadersAlikeTest, ArcsByRadiusOfBothSignsInTheThreePlanes) {
    struct Case {
        const char* name;
        const char* program;
        std::array<float, 3> end, centre;
        float radius;
        int a, b;  // the plane's axes
    };
    const float h = std::sqrt(36.0f - 25.0f);
    const Case cases[] = {
        {"G17 G2 R6", "G17 G90 G0 X0 Y0 Z0\nG2 X10 Y0 R6 F100\n", {10, 0, 0}, {5, -h, 0}, 6, 0, 1},
        {"G17 G2 R-6", "G17 G90 G0 X0 Y0 Z0\nG2 X10 Y0 R-6 F100\n", {10, 0, 0}, {5, h, 0}, 6, 0, 1},
        {"G17 G3 R-10 relative", "G17 G90 G0 X10 Y10 Z0\nG91 G3 X10 Y-10 R-10 F100\n", {20, 0, 0}, {10, 0, 0}, 10, 0, 1},
        {"G18 G2 R6", "G18 G90 G0 X0 Y0 Z0\nG2 X10 Z0 R6 F100\n", {10, 0, 0}, {5, 0, h}, 6, 2, 0},
        {"G18 G2 R-6", "G18 G90 G0 X0 Y0 Z0\nG2 X10 Z0 R-6 F100\n", {10, 0, 0}, {5, 0, -h}, 6, 2, 0},
        {"G19 G3 R6", "G19 G90 G0 X0 Y0 Z0\nG3 Y10 Z0 R6 F100\n", {0, 10, 0}, {0, 5, h}, 6, 1, 2},
        {"G19 G3 R-6", "G19 G90 G0 X0 Y0 Z0\nG3 Y10 Z0 R-6 F100\n", {0, 10, 0}, {0, 5, -h}, 6, 1, 2},
    };
    Start();
    RunProgram("G90 G0 X0 Y0 Z0\n");
    const auto zero = Standing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto onCircle = [&](const std::array<float, 3>& p) {
            return std::hypot(p[c.a] - c.centre[c.a], p[c.b] - c.centre[c.b]);
        };
        // The kit: the arc's record, then its drawn steps (kinds 6 and 7).
        KitClLastArc = {};
        const KitTrace kit = Trace(c.program);
        EXPECT_EQ(kit.errors, 0) << (kit.shown.empty() ? "" : kit.shown.front());
        ASSERT_EQ(KitClLastArc.valid, 1);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(KitClLastArc.centre[k] - zero[k], c.centre[k], 1e-3) << "kit centre " << k;
        std::array<float, 3> last{};
        int steps = 0;
        for (const auto& r : kit.records) {
            const int kind = int(r[0]) & 0xff;
            if (kind != 6 && kind != 7) continue;
            ++steps;
            last = {r[2] - zero[0], r[3] - zero[1], r[4] - zero[2]};
            EXPECT_NEAR(onCircle(last), c.radius, 2e-3) << "kit step " << steps;
        }
        EXPECT_GT(steps, 0);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(last[k], c.end[k], 1e-3) << "kit end " << k;
        // The converter: an arc of the XY plane by its centre, the others by chords on it.
        const Converted converted = Convert(c.program);
        ASSERT_EQ(converted.result, 0) << converted.report;
        control::PcbReader reader(converted.bytes);
        control::PcbRecord rec;
        std::array<float, 3> at{};
        while (!reader.AtEnd() && reader.Next(rec) == 0 && rec.type != control::PcbEnd) {
            if (rec.type > control::PcbArcCcw) continue;
            for (int a = 0; a < 3; ++a)
                if (rec.point.Has(control::PcbAxis(a))) at[a] = rec.point.Value(control::PcbAxis(a));
            if (rec.type == control::PcbRapid) continue;
            EXPECT_NEAR(onCircle(at), c.radius, 2e-3) << "converter";
            // An arc record by its centre, or by R whose sign picks the same centre.
            if (rec.point.Has(control::PcbI)) {
                EXPECT_NEAR(rec.point.Value(control::PcbI), c.centre[0], 1e-3);
                EXPECT_NEAR(rec.point.Value(control::PcbJ), c.centre[1], 1e-3);
            }
            if (rec.point.Has(control::PcbR)) {
                const bool longArc = std::string(c.name).find("R-") != std::string::npos;
                EXPECT_NEAR(rec.point.Value(control::PcbR), longArc ? -c.radius : c.radius, 1e-3);
            }
        }
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(at[k], c.end[k], 1e-3) << "converter end " << k;
    }
}

}  // namespace
}  // namespace control::sim::testing
