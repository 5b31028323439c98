// APT texts and macros run by the interpreter: statements cut from source lines, IF blocks and
// one-line IFs in macros, labels, copied sections, the words that record the machine state,
// nested inputs and the bounds of a run.
#include <cmath>

#include "control/sim/cl/KitExpression.h"
#include "tests/control/sim/cl/KitRunFixture.h"

namespace control::sim::testing {
namespace {

// Runs small APT and ISO texts through the interpreter and checks what they leave behind:
// variables, recorded points, error counts and lines shown. A test writes its macros and inputs as
// files, starts the kit, runs an input by name and then reads the variables and file slot 0. Macro
// files are written before Start(); the test that writes them afterwards loads each one itself
// with MacroLoad. Errors and records can outlast a run, so tests that loop over cases clear what
// they check between cases.
class InterpreterTest : public KitRunFixture {
protected:
    static float Value(const char* name) { return ExprEvaluate(name); }
    // Records of kind 1 hold a variable's index in x and its value in z, so the name is first
    // turned into an index and the values come back in the order they were recorded. The name is
    // copied to a local buffer, which cuts it at 63 characters.
    static std::vector<float> RecordedValues(const char* name) {
        char lookup[64];
        std::snprintf(lookup, sizeof lookup, "%s", name);
        const std::int32_t index = VarLookup(lookup, nullptr, nullptr);
        std::vector<float> out;
        for (const TREC& r : RecordsOfKind(1))
            if (static_cast<std::int32_t>(r.x) == index) out.push_back(r.z);
        return out;
    }
    static std::vector<std::array<float, 3>> Points() {
        std::vector<std::array<float, 3>> out;
        for (const TREC& r : Motions()) out.push_back({r.x, r.y, r.z});
        return out;
    }
};

// Covers the separators one by one: a comma between assignments starts a new statement, a single $
// carries the statement on to the next line, and $$ leaves the rest of the line out.
TEST_F(InterpreterTest, SourceLinesAreCutIntoStatements) {
    Start();
    Write("apt/lines.apt",
          "A=1,B=2\n"
          "FROM/0,0,0\n"
          "GOTO/1,2,3\n"
          "GOTO/4,5,$\n"
          "   6\n"
          "GOTO/7,8,9 $$ fin de passe\n");
    const auto shown = Run(kInputApt, "lines.apt");
    EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
    EXPECT_EQ(Value("A"), 1.0f);
    EXPECT_EQ(Value("B"), 2.0f);
    // The third point is the one built from two lines: "4,5,$" followed by "   6" gives 4, 5, 6,
    // so the leading blanks of the continued line do not matter.
    const std::vector<std::array<float, 3>> expected{{0, 0, 0}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    EXPECT_EQ(Points(), expected);
}

// The macro sets A to D to 0 before the body under test, so the four values show exactly which
// branches ran.
TEST_F(InterpreterTest, IfBlocksInMacros) {
    struct Case {
        const char* name;
        const char* body;
        float a, b, c, d;
        const char* error;
    };
    // An ELSEIF that is true is still skipped once an earlier branch has run. In the skipped
    // nesting case the inner ELSE and ENDIF belong to the inner IF, so only D is set. The one-line
    // case shows the tolerance: 0.00005 counts as false, while 2 and -1 both count as true.
    const Case cases[] = {
        {"else", "IF (0) THEN\nA=1\nELSE\nB=1\nENDIF\n", 0, 1, 0, 0, nullptr},
        {"first branch", "IF (1) THEN\nA=1\nELSEIF (1) THEN\nB=1\nENDIF\n", 1, 0, 0, 0, nullptr},
        {"elseif chain", "IF (0) THEN\nA=1\nELSEIF (0) THEN\nB=1\nELSEIF (1) THEN\nC=1\nELSE\nD=1\nENDIF\n", 0, 0, 1, 0,
         nullptr},
        {"skipped nesting", "IF (0) THEN\nIF (1) THEN\nA=1\nELSE\nB=1\nENDIF\nC=1\nELSE\nD=1\nENDIF\n", 0, 0, 0, 1, nullptr},
        {"one line", "IF (0) A=1\nIF (0.00005) B=1\nIF (2) C=1\nIF (-1) D=1\n", 0, 0, 1, 1, nullptr},
        {"endif alone", "ENDIF\nA=1\n", 1, 0, 0, 0, "ERREUR de syntaxe : ENDIF inutil"},
        {"open at the end", "IF (1) THEN\nA=1\n", 1, 0, 0, 0, "ERREUR il manque ENDIF dans la macro"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is renewed by hand because each case needs its own macro text on disk before
        // Start(). The first TearDown matches the SetUp made by the test framework, and the last
        // SetUp is matched by the framework's own TearDown.
        TearDown();
        SetUp();
        Write("macro/SPINDL", std::string("A=0\nB=0\nC=0\nD=0\n") + c.body);
        Start();
        Write("apt/call.apt", "SPINDL/ON\n");
        const auto shown = Run(kInputApt, "call.apt");
        EXPECT_EQ(Value("A"), c.a);
        EXPECT_EQ(Value("B"), c.b);
        EXPECT_EQ(Value("C"), c.c);
        EXPECT_EQ(Value("D"), c.d);
        // The depth must come back to 0 even in the two faulty cases: a lone ENDIF may not take it
        // below zero, and an IF left open may not leak out of its macro.
        EXPECT_EQ(KitIfDepth, 0);
        if (c.error != nullptr) {
            EXPECT_EQ(Errors(), 1);
            EXPECT_TRUE(Shows(shown, c.error));
        } else {
            EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
        }
    }
}

TEST_F(InterpreterTest, JumpsAndTheStatementBudget) {
    // N goes from 1 to 5: the jump back is taken while N is 1 to 4, and at 5 the macro falls
    // through to a label that does not exist, which gives the single error expected below.
    Write("macro/SPINDL", "N=0\n#BOUCLE N=N+1\nIF (N<5) JUMPTO BOUCLE\nJUMPTO NULLE\n");
    Write("macro/COOLNT", "#SANSFIN M=1\nJUMPTO SANSFIN\n");
    Start();
    Write("apt/jump.apt", "SPINDL/ON\n");
    auto shown = Run(kInputApt, "jump.apt");
    EXPECT_EQ(Value("N"), 5.0f);
    EXPECT_EQ(Errors(), 1);
    EXPECT_TRUE(Shows(shown, "ERREUR l etiquette n existe pas : NULLE"));

    // An endless loop stops at the budget with a report, whatever the budget is set to.
    KitStatementBudget = 1000;
    Write("apt/loop.apt", "COOLNT/ON\n");
    std::int32_t result = 0;
    // The level is run directly here to get at its result. A failed ASSERT leaves only the lambda,
    // so result would stay 0 and the check for -1 would fail as well.
    shown = ShownBy([&] {
        ASSERT_EQ(InputPush(kInputApt, "loop.apt", nullptr, nullptr), 1);
        result = ClRunLevel(1);
    });
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(Shows(shown, "ERREUR trop d instructions executees"));
}

// Inside its own macro a bare GOTO must reach the built-in word with the caller's coordinates, not
// call the macro again. K counts the calls: two GOTO statements give 2, and FROM does not count.
TEST_F(InterpreterTest, MacroOfGotoRunsTheBuiltInGotoInside) {
    Write("macro/GOTO", "K=K+1\nGOTO\n");
    Start();
    Write("apt/goto.apt", "K=0\nFROM/0,0,0\nGOTO/10,0,0\nGOTO/10,20,0\n");
    const auto shown = Run(kInputApt, "goto.apt");
    EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
    EXPECT_EQ(Value("K"), 2.0f);
    const std::vector<std::array<float, 3>> expected{{0, 0, 0}, {10, 0, 0}, {10, 20, 0}};
    EXPECT_EQ(Points(), expected);
}

TEST_F(InterpreterTest, ShippedCoolantMacroSetsTheCoolant) {
    Start();
    struct Case {
        const char* statement;
        float on;
    };
    // The bare COOLNT comes after OFF on purpose: the 1 expected for it cannot be left over from
    // the case before.
    const Case cases[] = {{"COOLNT/ON\n", 1}, {"COOLNT/OFF\n", 0}, {"COOLNT\n", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        KitFileSlots[0].errors = 0;
        Write("apt/coolant.apt", c.statement);
        const auto shown = Run(kInputApt, "coolant.apt");
        EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
        EXPECT_TRUE(Shows(shown, "ARROSAGE"));
        EXPECT_EQ(Value("COOLNT.on"), c.on);
        // Recorded, so that playback sets the coolant again.
        ASSERT_FALSE(RecordedValues("COOLNT.on").empty());
        EXPECT_EQ(RecordedValues("COOLNT.on").back(), c.on);
    }
}

TEST_F(InterpreterTest, CopiedSectionsAreReadAgainUnderTheirDatum) {
    Start();
    // The section lists the original points followed by those of every repeat, without the FROM
    // point and the final GOTO.
    struct Case {
        const char* name;
        const char* copy;
        std::vector<std::array<float, 3>> section;
    };
    // Each repeat applies the shift once more: X 1 with a step of 10 and three repeats gives 11,
    // 21 and 31. SAME with 2 gives the original and two copies, and a quarter turn takes (1, 0, 0)
    // to (0, 1, 0).
    const Case cases[] = {
        {"translation", "COPY/1,TRANSL,10,0,0,3", {{1, 0, 0}, {11, 0, 0}, {21, 0, 0}, {31, 0, 0}}},
        {"same", "COPY/1,SAME,2", {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}},
        {"rotation", "COPY/1,XYROT,90,1", {{1, 0, 0}, {0, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case declares INDEX/1 again, and declaring an index twice is an error, so the
        // interpreter and the store start afresh each time. The slot is then marked active and the
        // machine not started.
        InterpreterReset();
        StoreReset(0);
        KitFileSlots[0].active = 1;
        Active().started = 0;
        const std::string text = std::string("FROM/0,0,0\nINDEX/1\nGOTO/1,0,0\nINDEX/1,NOMORE\n") + c.copy + "\nGOTO/0,5,0\n";
        Write("apt/copy.apt", text);
        const auto shown = Run(kInputApt, "copy.apt");
        EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
        auto points = Points();
        // The two extra points are the FROM before the section and the GOTO after it, which is why
        // the loop compares from points[i + 1]. The size is asserted because the loop indexes by
        // it.
        ASSERT_EQ(points.size(), c.section.size() + 2);
        for (std::size_t i = 0; i < c.section.size(); ++i)
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(points[i + 1][k], c.section[i][k], 1e-5) << i;
        // The datum in force before the copy is back for what follows.
        EXPECT_EQ(points.back(), (std::array<float, 3>{0, 5, 0}));
        KitFileSlots[0].errors = 0;
    }
}

TEST_F(InterpreterTest, CopyLoopsAndIndexesAreChecked) {
    Start();
    struct Case {
        const char* name;
        const char* text;
        const char* error;
        std::size_t motions;
    };
    // The case table keeps only a pointer into this string, so it must live as long as the table.
    const std::string hugeBlock = "INDEX/4," + std::string(40, '2') + ",2\n";
    const Case cases[] = {
        {"unknown index", "COPY/7\n", "ERREUR l index n existe pas : 7", 1},
        {"index twice", "INDEX/2\nINDEX/2\n", "ERREUR l index existe deja : 2", 1},
        {"index without number", "INDEX\n", "ERREUR il manque le numero d INDEX", 1},
        // Block numbers far beyond any integer (a run of digits) name no block.
        {"index block out of range", hugeBlock.c_str(), "ERREUR le bloc n existe pas", 1},
        {"repeats bounded", "INDEX/3\nGOTO/1,0,0\nINDEX/3,NOMORE\nCOPY/3,SAME,20000\n", "ERREUR trop de repetitions",
         1 + 1 + kCopyMaxRepeats},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InterpreterReset();
        StoreReset(0);
        KitFileSlots[0].active = 1;
        Active().started = 0;
        Write("apt/check.apt", std::string("FROM/0,0,0\n") + c.text);
        const auto shown = Run(kInputApt, "check.apt");
        EXPECT_EQ(Errors(), 1);
        EXPECT_TRUE(Shows(shown, c.error)) << (shown.empty() ? "" : shown.front());
        // One motion means that only the FROM was recorded. In the bounded case the FROM, the
        // section's own GOTO and kCopyMaxRepeats copies remain of the 20000 asked for: the copies
        // made before the limit are kept.
        EXPECT_EQ(Motions().size(), c.motions);
        KitFileSlots[0].errors = 0;
    }
}

TEST_F(InterpreterTest, WordsThatRecordTheMachineState) {
    Start();
    Write("apt/state.apt", "CUTCOM/LEFT,5\nDELAY/30\nINTOL/0.02\nCUTTER/6,1\nTRANS/1,2,3\nCUTCOM/OFF\n");
    const auto shown = Run(kInputApt, "state.apt");
    EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
    // LEFT records 2 and OFF records 0. The mode and the value are recorded once, by LEFT alone,
    // so OFF must not write them again.
    EXPECT_EQ(RecordedValues("CUTCOM.on"), (std::vector<float>{2, 0}));
    EXPECT_EQ(RecordedValues("CUTCOM.mode"), (std::vector<float>{1}));
    EXPECT_EQ(RecordedValues("CUTCOM.val"), (std::vector<float>{5}));
    EXPECT_EQ(RecordedValues("INTOL"), (std::vector<float>{0.02f}));
    EXPECT_EQ(RecordedValues("CUTTER.d"), (std::vector<float>{6}));
    EXPECT_EQ(RecordedValues("CUTTER.r"), (std::vector<float>{1}));
    // DELAY gives its own link the dwell in minutes.
    const FICHIER& f = KitFileSlots[0];
    bool found = false;
    // DELAY/30 is 30 seconds, and 30 / 60 = 0.5 minutes; any link of the slot may carry it.
    for (std::int32_t i = 0; i < f.links.count; ++i) found = found || std::fabs(f.links[i].time - 0.5f) < 1e-6;
    EXPECT_TRUE(found);
    const auto shifts = RecordsOfKind(21);
    ASSERT_EQ(shifts.size(), 1u);
    EXPECT_EQ(shifts[0].z, 3.0f);
    EXPECT_EQ(RecordsOfKind(22).size(), 1u);  // the offset cleared by CUTCOM/OFF
    EXPECT_EQ(Active().cutcomOn, 0);
}

TEST_F(InterpreterTest, NestedInputsAndTheirLimits) {
    Start();
    // A nested input that cannot be opened is reported by the push and again by the statement
    // that asked for it: two errors; the run goes on.
    struct Missing {
        const char* statement;
        // The last case adds a block range after the file name; the range must be split off, since
        // the error names absent.iso alone.
        const char* name;
    } missing[] = {{"APTSRC/'absent.apt'", "absent.apt"}, {"CLFILE/'absent.cl'", "absent.cl"},
                   {"NCTAPE/'absent.iso'", "absent.iso"}, {"NCTAPE/'absent.iso,10,20'", "absent.iso"}};
    std::vector<std::string> shown;
    for (const Missing& m : missing) {
        SCOPED_TRACE(m.statement);
        KitFileSlots[0].errors = 0;
        Write("apt/outer.apt", std::string(m.statement) + "\nA=7\n");
        shown = Run(kInputApt, "outer.apt");
        EXPECT_EQ(Errors(), 2);
        EXPECT_TRUE(Shows(shown, std::string("ERREUR a l ouverture : ") + m.name));
        EXPECT_EQ(Value("A"), 7.0f);
        InputReset();
    }

    // Four inputs nest; the fifth is refused and the current level stays at four.
    for (int i = 1; i <= 5; ++i) Write("apt/n" + std::to_string(i) + ".apt", "A=1\n");
    shown = ShownBy([&] {
        // The inputs are pushed without being run, so each stays open and the level rises by one:
        // a push returns 1 when it succeeds and 0 when it is refused.
        for (int i = 1; i <= 4; ++i) EXPECT_EQ(InputPush(kInputApt, ("n" + std::to_string(i) + ".apt").c_str(), nullptr, nullptr), 1);
        EXPECT_EQ(InputPush(kInputApt, "n5.apt", nullptr, nullptr), 0);
    });
    EXPECT_EQ(KitInputLevel, 4);
    EXPECT_TRUE(Shows(shown, "ERREUR trop de fichiers imbriques utilises"));
    InputReset();

    // The source texts of a CADDS site are read from the "_bcd" subfolder of their folder.
    std::snprintf(KitCurrentSite()->fields[SITE_CLTYPE], kSiteFieldSize, "CADDS");
    Write("apt/_bcd/inner.apt", "A=9\n");
    Write("apt/inner.apt", "A=8\n");
    Write("apt/_bcd/cadds.apt", "APTSRC/'inner.apt'\n");
    Run(kInputApt, "cadds.apt");
    // Both folders hold an inner.apt, and the value tells which was read: 9 from "_bcd", 8 from
    // the plain folder.
    EXPECT_EQ(Value("A"), 9.0f);
    // The site type is emptied again so that word.apt below is looked for in the plain folder.
    KitCurrentSite()->fields[SITE_CLTYPE][0] = '\0';

    // An unknown post-processor word without a macro is reported by name.
    Write("apt/word.apt", "FEDRAT/100\n");
    shown = Run(kInputApt, "word.apt");
    EXPECT_TRUE(Shows(shown, "ERREUR majeur non decode : FEDRAT"));
}

TEST_F(InterpreterTest, FlowToolAndMessageWords) {
    Write("macro/SPINDL", "B=2\nEXIT\nB=3\n");
    Write("macro/COOLNT", "RETURN/7\nC=3\n");
    Start();
    // EXIT leaves every input: nothing after it runs.
    Write("apt/exit.apt", "A=1\nSPINDL/ON\nA=5\n");
    Run(kInputApt, "exit.apt");
    EXPECT_EQ(Value("A"), 1.0f);
    EXPECT_EQ(Value("B"), 2.0f);
    // Level 0 shows that EXIT closed the calling text as well as the macro.
    EXPECT_EQ(KitInputLevel, 0);

    // RETURN ends its macro with a value for the hooks.
    Write("apt/return.apt", "C=1\nCOOLNT/ON\n");
    Run(kInputApt, "return.apt");
    EXPECT_EQ(KitMacroReturnValue, 7.0f);
    // The text sets C to 1 before the call, so a 3 here would mean that the macro ran on past its
    // RETURN.
    EXPECT_EQ(Value("C"), 1.0f);

    // PRINT warns, ERROR counts as an error; a tool load and a head change record their
    // numbers and a positioning point.
    const std::int32_t warnings = KitFileSlots[0].warnings;
    Write("apt/words.apt", "PRINT/'bonjour'\nERROR/'panne'\nTLDEF/7,1\nHEAD/1\n");
    const auto shown = Run(kInputApt, "words.apt");
    // Warnings are compared with the count taken before the run, while the error count is
    // absolute: the two runs above must not have left any error.
    EXPECT_EQ(KitFileSlots[0].warnings - warnings, 1);
    EXPECT_EQ(Errors(), 1) << shown.front() << "|" << shown.back();
    EXPECT_TRUE(Shows(shown, "bonjour"));
    EXPECT_TRUE(Shows(shown, "panne"));
    EXPECT_EQ(RecordedValues("LOADTL.num"), (std::vector<float>{7}));
    EXPECT_EQ(RecordedValues("LOADTL.osetno"), (std::vector<float>{1}));
    // HEAD/1 is recorded as 0: heads are numbered from one in the text and from zero in the
    // record.
    EXPECT_EQ(RecordedValues("ETAT.head"), (std::vector<float>{0}));
    EXPECT_EQ(RecordsOfKind(2).size(), 2u);
    // The loaded tool's length (60 for tool 7) is the offset the tool point subtracts.
    EXPECT_EQ(Active().loadtl.length[2], 60.0f);
}

TEST_F(InterpreterTest, IsoSectionsCopiedAndPositionedFromHookMacros) {
    Start();
    Active().feedUpm = 1000.0f;  // the moves' feed: the copies are the subject here
    // Words a control file would declare, with their macros.
    struct Hook {
        const char* word;
        const char* body;
    };
    // M98 marks blocks 20 to 30 as section 1 before they are read, M99 repeats that section twice,
    // each time 10 further in Y, and M97 moves the reading to block 60.
    for (const Hook& h : {Hook{"M98", "INDEX/1,20,30\n"}, Hook{"M99", "COPY/1,TRANSL,0,10,0,2\n"},
                          Hook{"M97", "POSITN/60\n"}}) {
        // The kit has already started, so each word is added to the grammar by hand, allowed to
        // take values, and given its macro from the file just written.
        MAJOR* m = GrammarAddMajor(h.word, GrammarNextFreeCode(), kClassMacro);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(GrammarAllowMinor(m->code, kCodeValue, 6), 0);
        Write(std::string("macro/") + h.word, h.body);
        ASSERT_EQ(MacroLoad(*m, (root_ / "macro" / h.word).string()), 0);
    }
    Write("nctape/copy.iso", "N10 G90 G1 X0 Y0 Z0\nN15 M98\nN20 X1\nN30 X2\nN40 M99\nN45 M97\nN50 X8\nN60 X9\n");
    const auto shown = Run(kInputNcTape, "copy.iso");
    EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
    std::vector<float> xs;
    for (const TREC& m : Motions()) xs.push_back(m.x);
    // 0, 1, 2 come from N10, N20 and N30, then 1, 2 twice from the copies. N45 jumps to N60, so
    // the X8 of N50 must not appear and 9 ends the list.
    EXPECT_EQ(xs, (std::vector<float>{0, 1, 2, 1, 2, 1, 2, 9}));
    // The copies are over: the datum is the one before the COPY.
    EXPECT_EQ(Active().aptDatum[10], 0.0f);
}

}  // namespace
}  // namespace control::sim::testing
