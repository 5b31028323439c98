// Numeric and text expressions of the kit's language, with the variables of context 0.
#include <cmath>
#include <string>

#include "control/sim/cl/KitExpression.h"
#include "control/sim/cl/KitVariables.h"
#include "tests/control/sim/cl/KitFixture.h"

namespace control::sim::testing {
namespace {

// Gives the expressions three variables to work on: the number A = 2, the table T = 10, 20, 30 and
// the text S = HELLO.
class ExpressionTest : public KitFixture {
protected:
    void SetUp() override {
        KitFixture::SetUp();
        // Must follow the base set-up, which clears the kit's services.
        ExprRegisterServices();
        ASSERT_NE(VarBind("A", 1, &a_, nullptr), nullptr);
        ASSERT_NE(VarBind("T", 3, table_, nullptr), nullptr);
        std::snprintf(hello_, sizeof hello_, "HELLO");
        // The length given is one less than the buffer, leaving room for the closing null
        // character.
        ASSERT_NE(VarBindString("S", 15, hello_), nullptr);
    }

    float a_ = 2.0f;
    float table_[3] = {10, 20, 30};
    char hello_[16] = {};
};

struct NumberCase {
    const char* text;
    // Also the result expected after a fault, since evaluation still returns a number: 4/0 gives
    // 40000, as if divided by 0.0001, and B+1 gives 1 because an unknown variable counts as 0.
    float value;
    const char* shown;  // what the message line shows, null for nothing
};

TEST_F(ExpressionTest, NumbersFollowTheirPrecedenceAndReportTheirFaults) {
    // Comparison and addition share one rank and go left to right: 1=1+1 is (1=1)+1, so 2.
    // Equality has a tolerance that lets 1.00005 equal 1. Blanks matter after a literal number:
    // 3-2 reads as 3 with no message, while 3 - 2 is 1. Angles are in degrees, MODULO keeps the
    // sign of its first argument, and STRCMP gives 1 when the first text sorts before the second,
    // the reverse of C's strcmp.
    const NumberCase cases[] = {
        {"2+3*4", 14, nullptr},
        {"(2+3)*4", 20, nullptr},
        {"1+2=3", 1, nullptr},
        {"1=1+1", 2, nullptr},
        {"3 > 3", 0, nullptr},
        {"3 >= 3", 1, nullptr},
        {"1.00005 = 1", 1, nullptr},
        {"3-2", 3, nullptr},
        {"3 - 2", 1, nullptr},
        {"A-2", 0, nullptr},
        {"A*T[3]", 60, nullptr},
        {"A .GT. 1 .AND. A .LT. 3", 1, nullptr},  // names may hold dots: blanks part them
        {"A=2|0", 1, nullptr},
        {"COS(60)", 0.5f, nullptr},
        {"COS (60)", 0.5f, nullptr},
        {"ATAN(1,0)", 90, nullptr},
        {"MODULO(-7,3)", -1, nullptr},
        {"SQRT(ABS(-16))+AINT(2.7)", 6, nullptr},
        {"STRLEN('ABC')", 3, nullptr},
        {"STRCMP('a','b')", 1, nullptr},
        {"STRCMP(\"b\",'a')", -1, nullptr},
        {"STRVAL('2.5mm')", 2.5f, nullptr},
        {"4/0", 40000, "ERREUR division par ZERO"},
        {"MODULO(7,0)", 0, "ERREUR division par ZERO"},
        {"B+1", 1, "ERREUR la variable n existe pas : B"},
        {"COS", 0, "ERREUR la variable n existe pas : COS"},
        {"(1+2", 0, "ERREUR trop de parenthese ()  : (1+2"},
        {"1 ? 2 + B", 1, "ERREUR de syntaxe DECODE : 1 ? 2 + B"},  // stops there: B is never looked up
    };
    for (const NumberCase& c : cases) {
        float value = 0;
        const auto shown = ShownBy([&] { value = ExprEvaluate(c.text); });
        EXPECT_NEAR(value, c.value, 1e-4) << c.text;
        if (c.shown == nullptr) {
            EXPECT_TRUE(shown.empty()) << c.text << ": " << (shown.empty() ? "" : shown[0]);
        } else {
            // Stops here when no line was shown, since the next check reads the first one.
            ASSERT_EQ(shown.size(), 1u) << c.text;
            EXPECT_EQ(shown[0], c.shown) << c.text;
        }
    }
}

TEST_F(ExpressionTest, NestingStopsAtItsLimit) {
    std::string deep = "1";
    // Wraps the number in exactly the permitted count of parentheses; one more pair, added below,
    // must be refused.
    for (int i = 0; i < kExprMaxDepth; ++i) deep = "(" + deep + ")";
    float value = 0;
    EXPECT_TRUE(ShownBy([&] { value = ExprEvaluate(deep.c_str()); }).empty());
    EXPECT_EQ(value, 1.0f);
    deep = "(" + deep + ")";
    std::vector<std::string> shown;
    shown = ShownBy([&] { value = ExprEvaluate(deep.c_str()); });
    // The variable still held 1 from the accepted evaluation, so 0 shows that the refused one
    // returned its own result.
    EXPECT_EQ(value, 0.0f);
    ASSERT_EQ(shown.size(), 1u);
    // Compares the start alone, as the message goes on to quote the expression.
    EXPECT_EQ(shown[0].rfind("ERREUR trop de parenthese () ", 0), 0u);
}

struct TextCase {
    const char* text;
    const char* value;
};

TEST_F(ExpressionTest, TextsJoinTheirItems) {
    // Numbers joined to a text get four decimals. Positions count from 1: S[2,4] takes characters
    // 2 to 4, and S[2] runs to the end. STRGET splits at the equals sign, comma and blank, so item
    // 3 of X, 10, Y, 20 is Y, and an item past the last is an empty text. CHAR gives the same
    // letter for 65 and for 193, which is 128 more.
    const TextCase cases[] = {
        {"'AB' + \"CD\"", "ABCD"},
        {"'X=' + A", "X=2.0000"},
        {"S[2,4]", "ELL"},
        {"S[2]", "ELLO"},
        {"STRGET('X=10, Y=20', 3)", "Y"},
        {"STRGET('X=10', 5)", ""},
        {"CHAR(65)", "A"},
        {"CHAR(193)", "A"},
        {"'L=' + STRLEN(S)", "L=5.0000"},
        {"FORMAT(1.5,-1)", "1.5000"},
    };
    for (const TextCase& c : cases) {
        char* result = StrEvaluate(c.text);
        ASSERT_NE(result, nullptr) << c.text;
        EXPECT_STREQ(result, c.value) << c.text;
        // The caller owns the returned text and must release it with KitFree.
        KitFree(result);
    }
    // An empty expression gives null, unlike an expression whose result is an empty text.
    EXPECT_EQ(StrEvaluate(""), nullptr);
}

TEST_F(ExpressionTest, TextItemThatReadsNothingEndsTheEvaluation) {
    char* result = nullptr;
    // A minus sign does not join texts: what was read before it is kept, and the message quotes
    // the whole expression.
    const auto shown = ShownBy([&] { result = StrEvaluate("'A' - 'B'"); });
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result, "A");
    KitFree(result);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "ERREUR de syntaxe DECODE : 'A' - 'B'");
    EXPECT_TRUE(ShownBy([&] { KitFree(StrEvaluate("GETENV")); }).size() >= 1);
}

TEST_F(ExpressionTest, SubscriptsOfVariablesAreEvaluated) {
    // The variables' subscript evaluator is this one: T[A+1] is element 3.
    EXPECT_EQ(ExprEvaluate("T[A+1]"), 30.0f);
}

TEST_F(ExpressionTest, PositionFunctionsNeedThreeArguments) {
    // The sevens tell an untouched output from a cleared one: an unknown name returns 0 and leaves
    // them, while a known function with too few arguments returns 1 and writes zeros.
    float out[3] = {7, 7, 7};
    EXPECT_EQ(ExprPositionFunction("NOPE(1,2,3)", out), 0);
    EXPECT_EQ(out[0], 7.0f);
    std::vector<std::string> shown = ShownBy([&] { EXPECT_EQ(ExprPositionFunction("PTS(1,2)", out), 1); });
    EXPECT_EQ(out[0], 0.0f);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "ERREUR la fonction necessite 3 arguments : PTS");
    // Left without values on purpose: the zero checked below has to come from the call.
    float plane[9];
    shown = ShownBy([&] { EXPECT_EQ(ExprPlaneFunction("PLAN(1)", plane), 1); });
    EXPECT_EQ(plane[4], 0.0f);
    EXPECT_EQ(shown.size(), 1u);
}

}  // namespace
}  // namespace control::sim::testing
