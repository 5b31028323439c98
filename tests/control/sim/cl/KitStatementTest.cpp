// APT statements with their argument slots, and assignments with the geometric definitions,
// as the statement parser runs them.
#include <cmath>
#include <string>

#include "control/sim/cl/KitExpression.h"
#include "control/sim/cl/KitStatement.h"
#include "tests/control/sim/cl/KitFixture.h"

namespace control::sim::testing {
namespace {

// The tests parse into one shared record, KitStatementStack[0], and read the outcome from it, from
// the variable table or from the lines shown.
class StatementTest : public KitFixture {
protected:
    void SetUp() override {
        KitFixture::SetUp();
        GrammarBuildMajors();
        ExprRegisterServices();
        StatementRegisterServices();
        KitStatementDepth = 0;
    }
    void TearDown() override {
        // A record keeps a pointer to its major, so the records are cleared before the grammar is
        // freed.
        for (KitStatement& s : KitStatementStack) StatementClear(s);
        GrammarFree();
        KitMajorCount = 0;
        KitFixture::TearDown();
    }
    // The reference returned is the same record every time: the next Parse overwrites what an
    // earlier reference shows, so check one statement before parsing another.
    static KitStatement& Parse(const char* text) {
        KitStatement& s = KitStatementStack[0];
        StatementClear(s);
        KitStatementDepth = 0;
        AptParseStatement(s, text);
        return s;
    }
    // "name = rhs" run as an assignment statement.
    static VARIABLE* Assign(const char* text) {
        KitStatement& s = Parse(text);
        EXPECT_NE(s.major, nullptr) << text;
        // EXPECT_NE does not stop the test, hence the second null check. A text that parses as
        // anything but an assignment gives null and is not run.
        return s.major != nullptr && s.major->code == kCodeAssign ? VarAssign(s) : nullptr;
    }
    // Reads the value as a bare float array, which suits points, lines and planes. Plain numbers
    // are held in a VarNumeric and matrices are read by element, so neither may go through here.
    // The name is copied because VarLookup takes a writable text.
    static const float* Floats(const char* name) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s", name);
        const std::int32_t i = VarLookup(buffer, nullptr, nullptr);
        return i >= 0 ? static_cast<const float*>(VarTable().entries[i].value) : nullptr;
    }
    // Rotation row by row, then the translation.
    static void ExpectMatrix(const char* name, std::initializer_list<float> expected) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s", name);
        const std::int32_t i = VarLookup(buffer, nullptr, nullptr);
        ASSERT_GE(i, 0) << name;
        ASSERT_EQ(VarTable().entries[i].kind, MATRIX);
        // Elements count from 1: 1 to 9 are the rotation, 10 to 12 the translation. Only as many
        // as the list holds are compared.
        int k = 1;
        for (float e : expected) {
            EXPECT_NEAR(VarGetElement(&VarTable().entries[i], k), e, 1e-5) << name << "[" << k << "]";
            ++k;
        }
    }
    static void ExpectFloats(const char* name, std::initializer_list<float> expected) {
        const float* v = Floats(name);
        ASSERT_NE(v, nullptr) << name;
        int i = 0;
        for (float e : expected) {
            EXPECT_NEAR(v[i], e, 1e-5) << name << "[" << i << "]";
            ++i;
        }
    }
};

TEST_F(StatementTest, AptTextsGiveTheirWordNameAndArguments) {
    // PPRINT keeps the rest of its line whole in name. After a slash the text goes to argText, and
    // an assignment puts its left side in name and its right side in argText.
    KitStatement& pprint = Parse("PPRINT bonjour a tous");
    ASSERT_NE(pprint.major, nullptr);
    EXPECT_STREQ(pprint.major->word, "PPRINT");
    EXPECT_STREQ(pprint.name, "bonjour a tous");

    KitStatement& go = Parse("GOTO/1,2,3");
    EXPECT_STREQ(go.major->word, "GOTO");
    EXPECT_STREQ(go.argText, "1,2,3");
    // Numbers with no minor word before them land in the slot with code kCodeValue.
    const KitArgument* values = StatementFindArgument(go, kCodeValue);
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->valueCount, 3);
    EXPECT_EQ(values->values[2], 3.0f);

    KitStatement& assign = Parse("X=A+1");
    EXPECT_EQ(assign.major->code, kCodeAssign);
    EXPECT_STREQ(assign.name, "X");
    EXPECT_STREQ(assign.argText, "A+1");

    KitStatement& end = Parse("END");
    EXPECT_STREQ(end.major->word, "END");
    EXPECT_EQ(StatementFindArgument(end, kCodeValue), nullptr);

    // An unknown word leaves major null, so callers must test it before reading the word or the
    // slots.
    const auto shown = ShownBy([] { EXPECT_EQ(Parse("ALLER/1").major, nullptr); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "ERREUR le majeur n existe pas : ALLER");
}

TEST_F(StatementTest, NumbersMayHaveAnExponentAndOtherLettersAreDropped) {
    EXPECT_TRUE(ShownBy([] { Parse("GOTO/2.5E3"); }).empty());
    EXPECT_EQ(StatementFindArgument(KitStatementStack[0], kCodeValue)->values[0], 2500.0f);
    const auto shown = ShownBy([] { Parse("GOTO/2.5X3"); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "ERREUR de syntaxe numerique : 2.5X3");
    // The X is reported and skipped, and the digits run on: "2.5" followed by "3" reads as 2.53.
    // The statement keeps that value despite the error.
    EXPECT_FLOAT_EQ(StatementFindArgument(KitStatementStack[0], kCodeValue)->values[0], 2.53f);
}

TEST_F(StatementTest, SlotsRefuseWhatTheirWordDoesNotTake) {
    // Two separate refusals: the second ON finds its slot already taken, and the 1 is counted
    // against OFF, the last word read, which takes no number.
    auto shown = ShownBy([] { Parse("MULTAX/ON,ON,OFF,1"); });
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "ERREUR le mineur est deja utilise : ON");
    EXPECT_EQ(shown[1], "ERREUR trop de valeur numerique avec le mineur : OFF");  // the number follows OFF
    EXPECT_NE(StatementFindArgument(KitStatementStack[0], 71), nullptr);
    shown = ShownBy([] { Parse("MULTAX/2"); });
    ASSERT_EQ(shown.size(), 1u);
    // A bare number needs the VALUE slot, which MULTAX does not have, so the message names VALUE
    // as the forbidden minor.
    EXPECT_EQ(shown[0], "ERREUR le mineur est interdit avec le majeur VALUE MULTAX");
    // More numbers than the slot holds: reported, the first ones kept.
    const auto more = ShownBy([] { Parse("INTOL/1,2"); });
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0], "ERREUR trop de valeur numerique avec le mineur : VALUE");
    EXPECT_EQ(StatementFindArgument(KitStatementStack[0], kCodeValue)->values[0], 1.0f);
}

// The stack's record keeps one block for its slots from statement to statement: each statement
// still starts with none of the previous one's arguments, and its slots' values do not overlap.
TEST_F(StatementTest, EachStatementStartsWithItsOwnEmptySlots) {
    // The words alternate so that the kept block is laid out anew for different sets of slots, and
    // GOTO/4 comes after a GOTO with three numbers to expose any left over.
    for (const char* text : {"MULTAX/ON", "GOTO/1,2,3", "MULTAX/OFF", "INTOL/5", "GOTO/4"}) {
        KitStatement& s = Parse(text);
        ASSERT_NE(s.major, nullptr) << text;
        ASSERT_EQ(s.argCount, s.major->minorCount) << text;
        std::int32_t present = 0;
        for (std::int32_t i = 0; i < s.argCount; ++i) {
            const KitArgument& a = s.args[i];
            EXPECT_EQ(a.code, s.major->minors[i].code) << text;
            present += a.present;
            // Each slot's room lies apart from the slots and from every other slot's room.
            const float* begin = a.values;
            // A slot that takes no numbers is still counted as one float long, so its address must
            // be distinct too.
            const float* end = a.values + (a.maxValues > 0 ? a.maxValues : 1);
            EXPECT_TRUE(reinterpret_cast<const char*>(begin) >= reinterpret_cast<const char*>(s.args + s.argCount) ||
                        reinterpret_cast<const char*>(end) <= reinterpret_cast<const char*>(s.args))
                << text;
            // Comparing with the earlier slots is enough, as each pair is met once.
            for (std::int32_t k = 0; k < i; ++k) {
                const KitArgument& b = s.args[k];
                EXPECT_TRUE(end <= b.values || begin >= b.values + (b.maxValues > 0 ? b.maxValues : 1)) << text;
            }
        }
        EXPECT_EQ(present, 1) << text;  // only the argument this statement wrote
    }
    // The record now holds GOTO/4; a count of 1 shows that the three numbers of GOTO/1,2,3 are
    // gone.
    const KitArgument* values = StatementFindArgument(KitStatementStack[0], kCodeValue);
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->valueCount, 1);
    EXPECT_EQ(values->values[0], 4.0f);
}

TEST_F(StatementTest, SlotsRefusedRoomLeaveTheStatementWithout) {
    // The record may still own a block from an earlier statement, and with it the parse would need
    // no allocation to refuse.
    StatementFreeArgs(KitStatementStack[0]);
    KitSetAllocGuard([](std::size_t) { return true; });
    const auto shown = ShownBy([] { Parse("GOTO/1"); });
    // The guard is lifted before the first ASSERT, which could otherwise leave the test with
    // allocations still refused.
    KitSetAllocGuard({});
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0], "ERREUR d allocation MINOR");
    // With no slots the count must be 0, so that a search by code finds nothing instead of walking
    // slots that were never given room.
    EXPECT_EQ(KitStatementStack[0].argCount, 0);
    EXPECT_EQ(StatementFindArgument(KitStatementStack[0], kCodeValue), nullptr);
    // Once it has room, a statement needing no more takes no allocation.
    Parse("GOTO/2");
    // GOTO/3 needs the same slots as GOTO/2, so a guard that refuses everything goes unnoticed.
    KitSetAllocGuard([](std::size_t) { return true; });
    EXPECT_TRUE(ShownBy([] { Parse("GOTO/3"); }).empty());
    KitSetAllocGuard({});
    const KitArgument* values = StatementFindArgument(KitStatementStack[0], kCodeValue);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->values[0], 3.0f);
}

TEST_F(StatementTest, ParenthesisedArgumentsAreEvaluatedIntoTemporaries) {
    float a = 4;
    ASSERT_NE(VarBind("A", 1, &a, nullptr), nullptr);
    Parse("GOTO/(A*2),A,3");
    const KitArgument* v = StatementFindArgument(KitStatementStack[0], kCodeValue);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->valueCount, 3);
    // With A bound to 4, (A*2) is worked out first and passed on as 8, while the bare A is read by
    // name as 4.
    EXPECT_EQ(v->values[0], 8.0f);
    EXPECT_EQ(v->values[1], 4.0f);
    // Seven levels of parenthesised arguments: the innermost is refused.
    std::string nested = "(1)";
    // "(1)" is one level and each of the six rounds wraps another around it, making seven.
    for (int i = 0; i < 6; ++i) nested = "(POINT/" + nested + ")";
    const auto shown = ShownBy([&] { Parse(("GOTO/" + nested).c_str()); });
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0], "ERREUR trop de niveaux d actions");
    // The refusal must still unwind every level, or the next statement would start part way up the
    // stack.
    EXPECT_EQ(KitStatementDepth, 0);
}

TEST_F(StatementTest, DefinitionsBuildTheirEntities) {
    ASSERT_NE(Assign("P1 = POINT/0,0,0"), nullptr);
    ASSERT_NE(Assign("P = POINT/1,2,3"), nullptr);
    ExpectFloats("P", {1, 2, 3});
    ASSERT_NE(Assign("P2 = POINT/1,0,0"), nullptr);
    ASSERT_NE(Assign("L = LINE/P,P2"), nullptr);
    ExpectFloats("L", {1, 2, 3, 1, 0, 0});
    ASSERT_NE(Assign("N = VECTOR/0,0,2"), nullptr);
    ASSERT_NE(Assign("PL = PLANE/P1,N"), nullptr);
    // A plane is stored as a point and a unit normal: the vector 0,0,2 comes out as 0,0,1.
    ExpectFloats("PL", {0, 0, 0, 0, 0, 1});
    ASSERT_NE(Assign("Q = PLANE/P1,P2,PL"), nullptr);
    // Q passes through P1 and P2 at right angles to PL. Its normal is the line's direction crossed
    // with PL's normal: (1,0,0) x (0,0,1) = (0,-1,0).
    ExpectFloats("Q", {0, 0, 0, 0, -1, 0});
    ASSERT_NE(Assign("R = MATRIX/XYROT,90"), nullptr);
    // XYROT by 90 turns X onto Y: the first column of the rotation is 0,1,0.
    ExpectMatrix("R", {0, -1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0});
    // The twelve numbers are read as three rows of four, the fourth of each row being the
    // translation. So 4, 8 and 12 move to the end of the expected list.
    ASSERT_NE(Assign("M = MATRIX/1,2,3,4,5,6,7,8,9,10,11,12"), nullptr);
    ExpectMatrix("M", {1, 2, 3, 5, 6, 7, 9, 10, 11, 4, 8, 12});
    // A translation and a rotation together: both kept, the count reported.
    const auto shown = ShownBy([] { ASSERT_NE(Assign("T = MATRIX/TRANSL,1,2,3,ZXROT,90"), nullptr); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "ERREUR de definition MATRICE : T");
    // ZXROT by 90 turns Z onto X, so the third column is 1,0,0; the translation 1,2,3 is not
    // rotated.
    ExpectMatrix("T", {0, 0, 1, 0, 1, 0, -1, 0, 0, 1, 2, 3});
}

struct AssignFault {
    const char* text;
    const char* shown;
};

TEST_F(StatementTest, DefinitionFaultsAreReported) {
    ASSERT_NE(Assign("P = POINT/1,2,3"), nullptr);
    // P is a point, so a plain X = P has no number to take. RADIUS accepts one number, so in the
    // second CIRCLE row the 5 is one too many. Unlike a translation with a rotation, two rotations
    // in one MATRIX end in the definition error.
    const AssignFault cases[] = {
        {"Q = POINT 1,2,3", "ERREUR de syntaxe POINT"},
        {"L = LINE/1,2,3", "ERREUR de definition LIGNE : L"},
        {"L = LINE/POINT,9E9", "ERREUR de definition LIGNE : L"},  // names no variable at all
        {"X = P", "ERREUR egalite impossible avec cette entite : X"},
        {"X = LINE2", "ERREUR de syntaxe VARIABLE : LINE2"},  // a variable name, not a LINE
        {"X = NOPE + 1", "ERREUR de syntaxe VARIABLE : NOPE"},
        {"C = CIRCLE/1,2,3", "ERREUR de definition CERCLE : C"},
        {"C = CIRCLE/CENTER,1,2,3,RADIUS,4,5", "ERREUR trop de valeur numerique avec le mineur : RADIUS"},
        {"M = MATRIX/XYROT,90,YZROT,10", "ERREUR de definition MATRICE : M"},
    };
    for (const AssignFault& c : cases) {
        const auto shown = ShownBy([&] { Assign(c.text); });
        ASSERT_FALSE(shown.empty()) << c.text;
        // Only the last line is compared, since a fault may show other lines before it.
        EXPECT_EQ(shown.back(), c.shown) << c.text;
    }
    char q[4] = "Q";
    // The refused Q = POINT 1,2,3 must not leave a variable behind.
    EXPECT_LT(VarLookup(q, nullptr, nullptr), 0);
}

TEST_F(StatementTest, ValuesTextsAndAliases) {
    VARIABLE* a = Assign("A = 2*3");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->kind, VALUE);
    EXPECT_EQ(VarGetElement(a, 1), 6.0f);
    // Writing past the end lengthens the variable to three elements and keeps the 6 already in the
    // first.
    a = Assign("A[3] = 1");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(static_cast<VarNumeric*>(a->value)->count, 3);
    EXPECT_EQ(VarGetElement(a, 1), 6.0f);
    EXPECT_EQ(VarGetElement(a, 3), 1.0f);

    VARIABLE* s = Assign("S = 'AB'");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, STRING);
    // The room is 80 characters even though 'AB' needs only two.
    EXPECT_EQ(static_cast<VarString*>(s->value)->capacity, 80);
    EXPECT_STREQ(VarStringAt(s, 1), "AB");

    // EQUIV takes the target's name as quoted text and makes B another name for that one element,
    // so assigning 9 to B changes A[3].
    ASSERT_NE(Assign("B = EQUIV('A[3]')"), nullptr);
    ASSERT_NE(Assign("B = 9"), nullptr);
    char an[4] = "A";
    EXPECT_EQ(VarGetElement(&VarTable().entries[VarLookup(an, nullptr, nullptr)], 3), 9.0f);

    // An int-bound element is aliased as int: both names read the same value.
    std::int32_t counter = 5;
    // The third argument binds a float and the fourth an int; the one not used is null.
    ASSERT_NE(VarBind("K", 1, nullptr, &counter), nullptr);
    ASSERT_NE(Assign("J = EQUIV('K')"), nullptr);
    ASSERT_NE(Assign("J = 7"), nullptr);
    // The assignment through J has written the bound C++ variable itself, as an int.
    EXPECT_EQ(counter, 7);
    char j[4] = "J";
    EXPECT_EQ(VarGetElement(&VarTable().entries[VarLookup(j, nullptr, nullptr)], 1), 7.0f);
}

}  // namespace
}  // namespace control::sim::testing
