// Macro files read into precompiled lines, refused whole when faulty, and turned back into
// statements; the APT statement reader they are read with.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "control/sim/cl/KitExpression.h"
#include "control/sim/cl/KitMacro.h"
#include "tests/control/sim/cl/KitFixture.h"

namespace control::sim::testing {
namespace {

namespace fs = std::filesystem;

// Gives every test a full grammar with the expression, statement and macro services registered,
// plus a private folder for macro files. Load needs the majors in place, because it attaches the
// macro to the word it finds there.
class MacroTest : public KitFixture {
protected:
    void SetUp() override {
        KitFixture::SetUp();
        GrammarBuildMajors();
        ExprRegisterServices();
        StatementRegisterServices();
        MacroRegisterServices();
        root_ = fs::temp_directory_path() / ("kit-macro-" + std::to_string(::getpid()));
        fs::create_directories(root_);
    }
    void TearDown() override {
        // Statements refer to the majors of the grammar, so they are emptied before the grammar is
        // freed.
        for (KitStatement& s : KitStatementStack) StatementClear(s);
        StatementsFreeAll();
        GrammarFree();
        // GrammarFree drops the macros but keeps the words, so the count is reset by hand for the
        // next test to build its grammar from nothing.
        KitMajorCount = 0;
        fs::remove_all(root_);
        KitFixture::TearDown();
    }
    // The macro of GOTO read from that text; null when refused.
    MACRO* Load(const std::string& text, const char* word = "GOTO") {
        const fs::path p = root_ / word;
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // MacroLoad opens it. Binary mode keeps the line ends exactly as the test wrote them.
        std::ofstream(p, std::ios::binary) << text;
        MAJOR* m = GrammarFindMajorByWord(word);
        EXPECT_NE(m, nullptr);
        MacroLoad(*m, p.string());
        return m->macro;
    }
    static const MAJOR& Major(const MacroLine& l) { return KitMajors[l.majorIndex]; }

    fs::path root_;
};

TEST_F(MacroTest, LinesAreSplitIntoConditionWordTargetAndTokens) {
    float y = 4;
    // Y is bound before the load because names are resolved while the lines are compiled: a known
    // variable becomes a kTokenVariable token. The binding points at the local y.
    ASSERT_NE(VarBind("Y", 1, &y, nullptr), nullptr);
    MACRO* m = Load("#DEBUT\n"
                    "GOTO/1.5E3, Y, NOMORE, (Y+1), Z[2]\n"
                    "IF (A GT (1)) JUMPTO/FIN\n"
                    "X = Y + 1\n"
                    "#FIN PPRINT fini\n");
    ASSERT_NE(m, nullptr) << (boxes.empty() ? "" : boxes[0]);
    ASSERT_EQ(m->labelCount, 2);
    EXPECT_STREQ(m->labels[0].name, "DEBUT");
    // Labels hold indexes of compiled lines, not of lines in the file. #DEBUT stands alone and so
    // names the line after it, index 0; #FIN shares its line with PPRINT, index 3. Five lines of
    // text thus give four compiled ones.
    EXPECT_EQ(m->labels[0].line, 0);
    EXPECT_STREQ(m->labels[1].name, "FIN");
    EXPECT_EQ(m->labels[1].line, 3);
    ASSERT_EQ(m->lineCount, 4);

    const MacroLine& go = m->lines[0];
    EXPECT_STREQ(Major(go).word, "GOTO");
    // Five arguments take seven tokens, since an expression uses two: the start and the end of its
    // span in the line's text.
    ASSERT_EQ(go.tokenCount, 7);
    EXPECT_EQ(go.kinds[0], kTokenNumber);
    EXPECT_EQ(go.values[0], 1500.0f);  // an exponent, as in APT text
    EXPECT_EQ(go.kinds[1], kTokenVariable);
    EXPECT_EQ(go.kinds[2], 53);
    EXPECT_EQ(go.kinds[3], kTokenSpan);
    // The end is exclusive and the outer parentheses are left out, so "(Y+1)" gives "Y+1". The
    // subscript of Z[2] belongs to the expression and stays.
    EXPECT_EQ(std::string(go.text).substr(go.values[3], go.values[4] - go.values[3]), "Y+1");
    EXPECT_EQ(go.kinds[5], kTokenSpan);
    EXPECT_EQ(std::string(go.text).substr(go.values[5], go.values[6] - go.values[5]), "Z[2]");

    const MacroLine& cond = m->lines[1];
    EXPECT_STREQ(KitMajors[cond.ifIndex].word, "IF");
    // Only the outer parentheses of the condition are removed; the inner pair around 1 has to
    // survive for the evaluation. The word after the condition becomes the major of the line.
    EXPECT_STREQ(cond.condition, "A GT (1)");
    EXPECT_STREQ(Major(cond).word, "JUMPTO");
    EXPECT_STREQ(cond.text + cond.argPos, "FIN");

    const MacroLine& assign = m->lines[2];
    EXPECT_EQ(Major(assign).code, kCodeAssign);
    ASSERT_NE(assign.target, nullptr);
    EXPECT_EQ(assign.target[0], '$');
    // The argument of an assignment starts right after the equals sign, blank included, while that
    // of PPRINT below starts after the blank.
    EXPECT_STREQ(assign.text + assign.argPos, " Y + 1");

    EXPECT_STREQ(Major(m->lines[3]).word, "PPRINT");
    EXPECT_STREQ(m->lines[3].text + m->lines[3].argPos, "fini");
}

TEST_F(MacroTest, LineBecomesAStatementWithItsArguments) {
    MACRO* m = Load("GOTO/1,2,(1+2)\nX=4\nP=POINT/1,2,3\n");
    ASSERT_NE(m, nullptr);
    KitStatement& s = KitStatementStack[0];
    // Zero means the line was converted. The span (1+2) is evaluated at this point, so the
    // statement already holds the number 3.
    ASSERT_EQ(MacroLineToStatement(m->lines[0], s), 0);
    const KitArgument* v = StatementFindArgument(s, kCodeValue);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->valueCount, 3);
    EXPECT_EQ(v->values[2], 3.0f);
    // The slot is used again for the next line, so what the previous one left in it has to go
    // first.
    StatementClear(s);
    ASSERT_EQ(MacroLineToStatement(m->lines[1], s), 0);
    VARIABLE* x = VarAssign(s);
    ASSERT_NE(x, nullptr);
    EXPECT_STREQ(x->name, "X");
    EXPECT_EQ(VarGetElement(x, 1), 4.0f);
    // A definition's target is the variable the line names, not its reference.
    StatementClear(s);
    ASSERT_EQ(MacroLineToStatement(m->lines[2], s), 0);
    VARIABLE* p = VarAssign(s);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "P");
    EXPECT_EQ(p->kind, POINT);
}

TEST_F(MacroTest, RunningMacroArgumentsAreSeenByVariablesAndFunctions) {
    ASSERT_EQ(GrammarRegisterArgs(0), 0);
    KitStatement& call = KitStatementStack[1];
    StatementClear(call);
    AptParseStatement(call, "GOTO/1,2,3");
    // Binding copies the call's arguments into the record of macro level 0, which the ARG
    // variables and the functions ARG, NVAL and VAL then read.
    MacroBindArguments(0, call);
    EXPECT_EQ(MacroArgRecords[0].codeWord, 9003);
    EXPECT_EQ(ExprEvaluate("ARG('VALUE')"), 1.0f);
    EXPECT_EQ(ExprEvaluate("NVAL('VALUE')"), 3.0f);
    // VAL counts from 1. An index past the three given values yields 0 rather than an error.
    EXPECT_EQ(ExprEvaluate("VAL('VALUE',2)"), 2.0f);
    EXPECT_EQ(ExprEvaluate("VAL('VALUE',4)"), 0.0f);
    EXPECT_EQ(ExprEvaluate("ARG('NOMORE')"), 0.0f);
    // The first slot of GOTO is its numbers: ARG1 shows them.
    EXPECT_EQ(ExprEvaluate("ARG1.on"), 1.0f);
    EXPECT_EQ(ExprEvaluate("ARG1.nval"), 3.0f);
    EXPECT_EQ(ExprEvaluate("ARG1.val[3]"), 3.0f);
    EXPECT_EQ(ExprEvaluate("ARG1.minor"), 6013.0f);
    // VarLookup takes a writable buffer, so the name cannot be passed as a literal.
    char arg0[8] = "ARG0";
    EXPECT_GE(VarLookup(arg0, nullptr, nullptr), 0);
    // A call with fewer slots turns the others off.
    StatementClear(call);
    AptParseStatement(call, "END");
    MacroBindArguments(0, call);
    // END brings no arguments, so the slot that GOTO had filled must read as off and not keep its
    // earlier state.
    EXPECT_EQ(ExprEvaluate("ARG1.on"), 0.0f);
    StatementClear(call);
}

TEST_F(MacroTest, ArgumentsRegisteredAgainAfterTheGrammarGrewKeepEveryContextsBindings) {
    ASSERT_EQ(GrammarRegisterArgs(0), 0);
    // A control file of the second context allows a longer list than the first one saw.
    ASSERT_NE(GrammarAddMajor("LONG", 20001, 0), nullptr);
    // Allowing 40 values makes the argument lists longer than they were when the first context
    // registered them.
    ASSERT_EQ(GrammarAllowMinor(20001, kCodeValue, 40), 0);
    ASSERT_EQ(GrammarRegisterArgs(1), 0);
    KitStatement& call = KitStatementStack[1];
    StatementClear(call);
    AptParseStatement(call, "GOTO/1,2,3");
    // One bind has to serve both contexts. If the second registration left the first context tied
    // to the earlier storage, the loop below would read other values there.
    MacroBindArguments(0, call);
    for (std::int32_t context = 0; context < kKitContexts; ++context) {
        KitVarContext = context;
        EXPECT_EQ(ExprEvaluate("ARG1.val[3]"), 3.0f) << context;
        EXPECT_EQ(ExprEvaluate("ARG1.nval"), 3.0f) << context;
    }
    // The values bound are those the slot has room for.
    char name[16] = "ARG1.val";
    // The loop leaves KitVarContext on the last context, so this lookup goes to that one.
    const std::int32_t index = VarLookup(name, nullptr, nullptr);
    ASSERT_GE(index, 0);
    EXPECT_EQ(static_cast<VarNumeric*>(VarTable().entries[index].value)->count, MacroArgRecords[0].args[0].maxValues);
    StatementClear(call);
}

// A macro text and the exact message its refusal must show.
struct MacroFault {
    const char* text;
    const char* box;
};

TEST_F(MacroTest, FaultyMacroIsRefusedAndItsWordRunsBuiltIn) {
    // One fault is enough to refuse the whole file. In the first case both GOTO lines are good,
    // yet the repeated label leaves the word without a macro.
    const MacroFault cases[] = {
        {"#A\nGOTO/1\n#A\nGOTO/2\n", "ERREUR macro LABEL  en double GOTO #A"},
        {"GOTO/2.5X3\n", "ERREUR de syntaxe numerique : GOTO/2.5X3 macro GOTO"},
        {"ALLER/1\n", "ERREUR le majeur n existe pas : ALLER macro GOTO"},
        {"GOTO(1)\n", "ERREUR la parenthese n est pas autorisee : GOTO macro GOTO"},
        {"IF (A) IF (B) END\n", "ERREUR il faut une seule condition par ligne : GOTO"},
    };
    for (const MacroFault& c : cases) {
        // Emptied per case, so that the count of one below belongs to this text alone.
        boxes.clear();
        EXPECT_EQ(Load(c.text), nullptr) << c.text;
        ASSERT_EQ(boxes.size(), 1u) << c.text;
        EXPECT_EQ(boxes[0], c.box) << c.text;
    }
    // A good file after a refused one loads normally.
    EXPECT_NE(Load("GOTO/1\n"), nullptr);
}

TEST_F(MacroTest, ShippedMacroLoadsBelowTheBaseFolder) {
    const std::string saved = KitBaseFolder();
    fs::copy(fs::path(ZEPHAN_TEST_DATA_DIR).parent_path().parent_path() / "resources" / "Rastor", root_ / "base",
             fs::copy_options::recursive);
    KitSetBaseFolder((root_ / "base").string());
    ASSERT_NE(SiteCreateForKit("Simulation\\Ostrel.dat"), nullptr);
    MacroLoadAll(0);
    KitSetBaseFolder(saved);
    EXPECT_TRUE(boxes.empty());
    const MAJOR* coolant = GrammarFindMajorByWord("COOLNT");
    ASSERT_NE(coolant->macro, nullptr);
    ASSERT_GT(coolant->macro->lineCount, 1);
    EXPECT_STREQ(coolant->macro->lines[0].text, "PPRINT ARROSAGE");
    // A word with no file in the macro folder keeps a null macro and is not reported.
    EXPECT_EQ(GrammarFindMajorByWord("GOTO")->macro, nullptr);
    // Release through the grammar: the macros go, the words stay.
    GrammarFree();
    EXPECT_EQ(GrammarFindMajorByWord("COOLNT")->macro, nullptr);
}

struct AptCase {
    const char* source;
    std::vector<std::string> statements;  // "label|text|comment" per statement
};

TEST(AptReadStatementTest, SplitsLabelsContinuationsCommentsAndLists) {
    // A $ at the line end joins the next line and drops its leading blanks. Commas and semicolons
    // separate assignments, but a comma in a list after the slash or inside parentheses does not,
    // so F(1,2)=3 stays whole. From $$ on the text is comment: the blank before it is dropped, the
    // one after it kept, and a line with nothing else still counts as a statement.
    const AptCase cases[] = {
        {"GOTO/1,2,3\n", {"|GOTO/1,2,3|"}},
        {"#L1 GOTO/1,$\n   2,3\n", {"#L1|GOTO/1,2,3|"}},
        {"A=1,B=2;C=3\n", {"|A=1|", "|B=2|", "|C=3|"}},
        {"F(1,2)=3\n", {"|F(1,2)=3|"}},
        {"$$ note\n", {"|| note"}},
        {"PPRINT x $$ dit\n", {"|PPRINT x| dit"}},
    };
    for (const AptCase& c : cases) {
        const std::string source = c.source;
        std::size_t offset = 0;
        std::string text, label, comment;
        std::int32_t lineOffset = -1;
        std::vector<std::string> got;
        // The reader moves offset past what it has consumed and returns nonzero once no statement
        // is left, which ends the loop.
        while (AptReadStatementFrom(source, offset, text, label, comment, lineOffset) == 0)
            got.push_back(label + "|" + text + "|" + comment);
        EXPECT_EQ(got, c.statements) << c.source;
    }
}

}  // namespace
}  // namespace control::sim::testing
