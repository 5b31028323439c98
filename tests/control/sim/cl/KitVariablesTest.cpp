/*
 * Exercises the variable table from declaration to storage: names become entries, VarLookup turns
 * a name with subscripts into an index and a range, and the element, text and pointer calls work
 * on the entry found. Tests check three things side by side: the returned value, the state left in
 * VarTable(), and the messages gathered by ShownBy or in boxes. The table, the store slots, the
 * services and the allocation guard are reached through global calls, so loops over independent
 * cases call ResetKit first, and a guard is lifted once its case has run.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/control/sim/cl/KitFixture.h"

namespace control::sim::testing {
namespace {

using KitVariablesTest = KitFixture;

// VarLookup cuts the name at its '[' in place, so it needs a writable buffer and a string literal
// can't be passed to it directly. The two null pointers say that the subscript range is not
// wanted. An absent name gives -1, so use the result as a table index only when the name is known
// to exist.
std::int32_t Lookup(const char* name) {
    std::string copy = name;
    return VarLookup(copy.data(), nullptr, nullptr);
}

// The cast is unchecked: value is an untyped pointer, so the entry must already be of kind VALUE.
VarNumeric& Numeric(VARIABLE* entry) { return *static_cast<VarNumeric*>(entry->value); }

TEST_F(KitVariablesTest, InsertDeclaresLooksUpAndReplaces) {
    VARIABLE* a = VarBind("A", 2, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    // The address is kept to prove that a plain lookup hands back the same storage and does not
    // allocate a new value.
    void* value = a->value;
    EXPECT_EQ(VarInsert("A", 0, nullptr), a);  // kind 0: a plain lookup
    EXPECT_EQ(a->kind, VALUE);
    EXPECT_EQ(a->value, value);

    VARIABLE* b = VarInsert("B", 0, nullptr);  // absent: declared untyped
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, 0);
    EXPECT_EQ(b->nameLength, 1);
    // Two entries after three inserts: asking for A again reused its entry.
    EXPECT_EQ(VarTable().entries.count, 2);

    a = VarBindString("A", 10, nullptr);  // a new kind replaces the value, same index
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->kind, STRING);
    // Going from VALUE to STRING keeps A at index 0, so indexes taken earlier still point to the
    // right entry.
    EXPECT_EQ(Lookup("A"), 0);
    EXPECT_EQ(VarInsert("", 0, nullptr), nullptr);
    EXPECT_EQ(VarInsert(nullptr, VALUE, nullptr), nullptr);
}

TEST_F(KitVariablesTest, NamesAndSubscripts) {
    // Ten entries give indexes 0 to 9, which puts B at 1 and makes $9 the last valid index
    // reference and $10 the first one out of range.
    for (const char* name : {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}) ASSERT_NE(VarInsert(name, 0, nullptr), nullptr);
    // One lookup and its expected results. Without subscripts the range is 1 to 9999, and a single
    // subscript replaces just the first bound. A bad subscript is reported but the index is still
    // returned: B[2,1] shows a message and yet gives index 1 with the range 2 to 1.
    struct Case {
        const char* name;
        std::int32_t index, first, last;
        std::vector<std::string> shown;
    } cases[] = {
        {"B", 1, 1, 9999, {}},
        {"B[3]", 1, 3, 9999, {}},
        {"B[2,5]", 1, 2, 5, {}},
        {"B[1,2,3]", 1, 1, 2, {"ERREUR trop d indices de tableau : B"}},
        {"B[2,1]", 1, 2, 1, {"ERREUR indice de tableau 2 < 1 : B"}},
        {"B[1,300]", 1, 1, 300, {"ERREUR ecart entre indices trop grand : B"}},
        {"B[1,256]", 1, 1, 256, {}},
        {"B[1,257]", 1, 1, 257, {"ERREUR ecart entre indices trop grand : B"}},
        {"B[1", 1, 1, 9999, {"ERREUR parenthese [] : B"}},
        {"B[0]", 1, 0, 9999, {"ERREUR indice de tableau < 1 : B"}},
        {"Z[2]", -1, 2, 9999, {}},
        {"b", -1, 1, 9999, {}},
        {"$3", 3, 1, 9999, {}},
        {"$3[2]", 3, 2, 9999, {}},
        {"$9", 9, 1, 9999, {}},
        {"$10", -1, 1, 9999, {}},
        {"$99", -1, 1, 9999, {}},
        {"$", -1, 1, 9999, {}},
        {"$-1", -1, 1, 9999, {}},
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        // The starting values -5 and -2 occur in no expected result, so an output that the lookup
        // leaves unwritten fails the checks.
        std::int32_t first = -5, last = -5;
        std::int32_t index = -2;
        EXPECT_EQ(ShownBy([&] { index = VarLookup(name.data(), &first, &last); }), c.shown) << c.name;
        EXPECT_EQ(index, c.index) << c.name;
        EXPECT_EQ(first, c.first) << c.name;
        EXPECT_EQ(last, c.last) << c.name;
        // The lookup leaves the bare name in the buffer: "B[2,5]" becomes "B". The comparison goes
        // through c_str() because the string object still has its full length after the cut. A
        // name without '[' must come back whole, which substr gives when find returns npos.
        EXPECT_EQ(name.c_str(), std::string(c.name).substr(0, std::string(c.name).find('[')));
    }
}

TEST_F(KitVariablesTest, SubscriptsAreEvaluatedWithNestedBracketsKept) {
    // Static, so that the evaluator lambda can fill it without a capture.
    static std::vector<std::string> evaluated;
    KitServices s;
    // This evaluator returns the length of the text it receives, which makes each bound show which
    // piece of the subscript was passed: "A[1,2]+1" has 8 characters and "3.9" has 3.
    s.evaluate = [](const char* text) {
        evaluated.emplace_back(text);
        return double(std::strlen(text));
    };
    SetKitServices(s);
    ASSERT_NE(VarInsert("B", 0, nullptr), nullptr);
    // The comma and the ']' inside A[1,2] belong to the inner subscript. Splitting at the first
    // comma would hand "A[1" to the evaluator.
    std::string name = "B[A[1,2]+1,3.9]";
    std::int32_t first = 0, last = 0;
    EXPECT_EQ(VarLookup(name.data(), &first, &last), 0);
    EXPECT_EQ(evaluated, (std::vector<std::string>{"A[1,2]+1", "3.9"}));
    EXPECT_EQ(first, 8);
    EXPECT_EQ(last, 3);  // truncated toward zero
}

TEST_F(KitVariablesTest, ReadingAnUntypedElementMakesItANumber) {
    VARIABLE* a = VarInsert("A", 0, nullptr);
    ASSERT_NE(a, nullptr);
    std::string name = "A[3]";
    std::int32_t first = 0;
    ASSERT_EQ(VarLookup(name.data(), &first, nullptr), 0);
    double read = -1;
    EXPECT_TRUE(ShownBy([&] { read = VarGetElement(a, first); }).empty());
    EXPECT_EQ(read, 0.0);
    EXPECT_EQ(a->kind, VALUE);
    // Asking for element 3 of an untyped entry leaves four elements, all of them zero.
    EXPECT_EQ(Numeric(a).count, 4);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(VarGetElement(a, i), 0.0);
}

TEST_F(KitVariablesTest, WritingPastTheEndGrowsOwnStorageWithZeros) {
    FICHIER& slot = OpenStore();
    VARIABLE* v = VarBind("V", 2, nullptr, nullptr);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(VarSetElement(v, 1, 4.0), 0);
    ASSERT_EQ(VarSetElement(v, 5, 7.5), 0);
    EXPECT_EQ(Numeric(v).count, 5);
    const double expected[] = {4.0, 0.0, 0.0, 0.0, 7.5};
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(VarGetElement(v, i), expected[i - 1]) << i;
    // One record for each write, not for each element: the zeros that fill elements 2 to 4 leave
    // none.
    ASSERT_EQ(slot.records.count, 2);
    const TREC& r = slot.records[1];
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.x, 0.0f);  // index of V
    EXPECT_EQ(r.y, 5.0f);
    EXPECT_EQ(r.z, 7.5f);
    ASSERT_EQ(VarSetElement(v, 0, 2.0), 0);  // below 1 is element 1
    EXPECT_EQ(VarGetElement(v, 1), 2.0);
    std::int32_t result = -1;
    // kVarMaxElements is itself still a valid element number; one more is refused, as the next
    // test shows.
    EXPECT_TRUE(ShownBy([&] { result = VarSetElement(v, kVarMaxElements, 1.0); }).empty());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Numeric(v).count, kVarMaxElements);
}

TEST_F(KitVariablesTest, ElementsThatCannotBeStoredAreReportedAndNothingChanges) {
    FICHIER& slot = OpenStore();
    std::int32_t ints[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, -99};
    float floats[4] = {0, 0, 0, -99};
    VarBind("I", 9, nullptr, ints);
    VarBind("F", 3, floats, nullptr);
    VarBind("V", 2, nullptr, nullptr);
    VarBindString("S", 8, nullptr);
    struct Case {
        const char* name;
        std::int32_t element;
        const char* shown;
    } cases[] = {
        {"I", 10, "ERREUR indice de variable trop grand : I"},
        {"F", 4, "ERREUR indice de variable trop grand : F"},
        {"V", kVarMaxElements + 1, "ERREUR indice de variable trop grand : V"},
        {"S", 1, "ERREUR le variable n est pas du type VALUE : S"},
    };
    for (const Case& c : cases) {
        VARIABLE* entry = &VarTable().entries[Lookup(c.name)];
        // Counted before the write, to show that a refused write leaves no record behind.
        const std::int32_t records = slot.records.count;
        std::int32_t result = 0;
        EXPECT_EQ(ShownBy([&] { result = VarSetElement(entry, c.element, 5.0); }), std::vector<std::string>{c.shown});
        EXPECT_EQ(result, -1) << c.name;
        EXPECT_EQ(slot.records.count, records);
    }
    EXPECT_EQ(ints[9], -99);
    EXPECT_EQ(floats[3], -99.0f);
    EXPECT_EQ(Numeric(&VarTable().entries[Lookup("V")]).count, 2);
    // The four refusals together are counted as errors on the open slot.
    EXPECT_EQ(slot.errors, 4);
}

TEST_F(KitVariablesTest, BoundElementsReadAndWriteProgramStorage) {
    std::int32_t ints[3] = {1, 2, 3};
    float floats[2] = {0.5f, 1.5f};
    VARIABLE* i = VarBind("I", 3, nullptr, ints);
    ASSERT_EQ(VarSetElement(i, 2, -7.9), 0);
    EXPECT_EQ(ints[1], -7);  // truncated toward zero
    EXPECT_EQ(VarGetElement(i, 3), 3.0);
    VARIABLE* f = VarBind("F", 2, floats, nullptr);
    ASSERT_EQ(VarSetElement(f, 2, 2.25), 0);
    EXPECT_EQ(floats[1], 2.25f);
    // The address is that of the program's own array, not of a copy; past the bound count it is
    // null.
    EXPECT_EQ(VarElementAddress(f, 2), &floats[1]);
    EXPECT_EQ(VarElementAddress(f, 3), nullptr);
    // Playback sets a value without a store record and without growing.
    OpenStore();
    VarSetNumber(Lookup("I"), 1, 42.0);
    EXPECT_EQ(ints[0], 42);
    // Index -1 is what a lookup gives for an absent name; the call has to return without touching
    // an entry.
    VarSetNumber(-1, 1, 1.0);
    EXPECT_EQ(ShownBy([] { VarSetNumber(Lookup("F"), 3, 1.0); }),
              std::vector<std::string>{"ERREUR indice de variable trop grand : F"});
    EXPECT_EQ(KitFileSlots[0].records.count, 0);
}

TEST_F(KitVariablesTest, EveryElementWriteLeavesAStoreRecordOrIsRefusedByTheStore) {
    VARIABLE* v = VarBind("V", 1, nullptr, nullptr);
    EXPECT_EQ(VarSetElement(v, 1, 3.0), 0);  // slot inactive: the store refuses, the value stays
    EXPECT_EQ(VarGetElement(v, 1), 3.0);
    FICHIER& slot = OpenStore();
    // Declaring W untyped first and binding it afterwards must keep its index, 1 after V at 0,
    // since the store record identifies the variable by that index.
    VarInsert("W", 0, nullptr);
    VARIABLE* w = VarBind("W", 1, nullptr, nullptr);
    EXPECT_EQ(VarSetElement(w, 1, 6.0), 0);
    ASSERT_EQ(slot.records.count, 1);
    EXPECT_EQ(slot.records[0].x, 1.0f);  // index of W
}

TEST_F(KitVariablesTest, FatalPathsShowTheirTextAndReturn) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<std::int32_t()> run;
        const char* text;
    } cases[] = {
        {"own storage growth",
         [] { VarSetElement(VarBind("V", 2, nullptr, nullptr), 1, 9.0); },
         [] { return VarSetElement(&VarTable().entries[Lookup("V")], 3, 1.0); },
         "ERREUR d allocation VARIABLE valeur : V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetKit();
        OpenStore();
        c.prepare();
        // Clears what the preparation showed, so that boxes holds just the message of the failing
        // call.
        boxes.clear();
        const std::int32_t records = KitFileSlots[0].records.count;
        // A guard that returns true refuses the allocation. It is set after the preparation, which
        // needs memory to build its variable.
        KitSetAllocGuard([](std::size_t) { return true; });
        EXPECT_EQ(c.run(), -1);
        EXPECT_EQ(boxes, std::vector<std::string>{c.text});
        KitSetAllocGuard({});
        EXPECT_EQ(KitFileSlots[0].records.count, records);
    }
    // The state of the last case is still in place: the failed growth to 3 elements kept the old
    // storage, with its 2 elements and the 9.0 in the first.
    VARIABLE* v = &VarTable().entries[Lookup("V")];
    EXPECT_EQ(Numeric(v).count, 2);
    EXPECT_EQ(VarGetElement(v, 1), 9.0);
}

TEST_F(KitVariablesTest, RefusedDeclarationsAreReported) {
    struct Case {
        const char* name;
        std::function<bool()> refused;
        const char* shown;
    } cases[] = {
        {"table", [] { return VarInsert("A", 0, nullptr) == nullptr; }, "ERREUR d allocation VARIABLE"},
        {"value", [] { return VarBind("A", 3, nullptr, nullptr) == nullptr; }, "ERREUR d allocation VARIABLE valeur : A"},
        {"text", [] { return VarBindString("A", 80, nullptr) == nullptr; }, "ERREUR d allocation VARIABLE string : A"},
        {"matrix", [] { return VarMakeMatrix("A", nullptr, nullptr) == nullptr; },
         "ERREUR d allocation VARIABLE matrice : A"},
        {"circle", [] { const float c[6] = {}; return VarMakeCircle("A", c, 1.0) == nullptr; },
         "ERREUR d allocation VARIABLE cercle : A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetKit();
        KitSetAllocGuard([](std::size_t) { return true; });
        bool refused = false;
        EXPECT_EQ(ShownBy([&] { refused = c.refused(); }), std::vector<std::string>{c.shown});
        EXPECT_TRUE(refused);
        // A refused declaration must not leave a half-made entry, even when the name was new to
        // the table.
        EXPECT_EQ(VarTable().entries.count, 0);
        KitSetAllocGuard({});
    }
    // The name copy: the table has room, the copy has none.
    ResetKit();
    ASSERT_NE(VarInsert("A", 0, nullptr), nullptr);
    // Refuses requests of exactly 6 bytes, which is "BCDEF" with its terminator, so the failure
    // falls on the name copy.
    KitSetAllocGuard([](std::size_t bytes) { return bytes == 6; });
    VARIABLE* refused = nullptr;
    EXPECT_EQ(ShownBy([&] { refused = VarInsert("BCDEF", 0, nullptr); }),
              std::vector<std::string>{"ERREUR d allocation VARIABLE nom"});
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(VarTable().entries.count, 1);
}

TEST_F(KitVariablesTest, SelectingAContextDropsItsTemporaryVariables) {
    VarBind("SYS", 1, nullptr, nullptr);
    // The two marks divide the table: SYS at 0 lies below systemCount 1, MACRO at 1 lies below
    // baseline 2, and T at 2 is temporary.
    VarTable().systemCount = VarTable().entries.count;
    VarBind("MACRO", 1, nullptr, nullptr);
    VarTable().baseline = VarTable().entries.count;
    VarBindString("T", 10, nullptr);
    EXPECT_EQ(VarNewTempName(), "VARTMP1");
    EXPECT_EQ(VarNewTempName(), "VARTMP2");

    VarSetBaseline(0, 1);  // context 1 learns the macro variables by name
    EXPECT_EQ(KitVarContext, 1);
    ASSERT_EQ(VarTable().entries.count, 1);
    EXPECT_STREQ(VarTable().entries[0].name, "MACRO");
    EXPECT_EQ(VarTable().entries[0].kind, 0);
    EXPECT_EQ(VarTable().baseline, 1);

    // Going back to context 0 cuts its table to the baseline of 2. MACRO keeps index 1, T is gone,
    // and temporary names start again from 1.
    ASSERT_EQ(KitSelectContext(0), 0);
    EXPECT_EQ(VarTable().entries.count, 2);
    EXPECT_EQ(Lookup("T"), -1);
    EXPECT_EQ(Lookup("MACRO"), 1);
    EXPECT_EQ(VarNewTempName(), "VARTMP1");
}

TEST_F(KitVariablesTest, TextsOnFixedAndOwnStorage) {
    // Eighty characters and their terminator fill fixed[0] to fixed[80]; the four '#' after them
    // reveal a write past the end.
    char fixed[81 + 4];
    std::memset(fixed, '#', sizeof fixed);
    fixed[0] = '\0';
    VARIABLE* f = VarBindString("F", 80, fixed);
    VARIABLE* o = VarBindString("O", 4, nullptr);
    const std::string hundred(100, 'x');
    // Fixed storage can't grow, so the 100 characters are cut to 80 and the call still reports
    // success.
    ASSERT_EQ(VarStringStore(f, 0, hundred.c_str()), 0);
    EXPECT_EQ(std::string(fixed), std::string(80, 'x'));
    EXPECT_EQ(fixed[81], '#');
    // The second argument is a position counted from 0. "abc" and then "defgh" at 3 make 8
    // characters, beyond the capacity of 4; "!" at 99 lands at 8, giving 9 characters and a
    // capacity of 9.
    ASSERT_EQ(VarStringStore(o, 0, "abc"), 0);
    ASSERT_EQ(VarStringStore(o, 3, "defgh"), 0);  // grows
    ASSERT_EQ(VarStringStore(o, 99, "!"), 0);     // position limited to the length
    EXPECT_STREQ(static_cast<VarString*>(o->value)->text, "abcdefgh!");
    EXPECT_EQ(static_cast<VarString*>(o->value)->capacity, 9);
    // Storing also ends the text after what was stored: "Z" at position 1 drops the rest of
    // "abcdefgh!" and leaves "aZ".
    ASSERT_EQ(VarStringStore(o, 1, "Z"), 0);
    EXPECT_STREQ(static_cast<VarString*>(o->value)->text, "aZ");
    // Reading counts positions from 1, unlike storing, so 2 is the second character.
    EXPECT_STREQ(VarStringAt(o, 2), "Z");

    VarBind("N", 1, nullptr, nullptr);
    VARIABLE* n = &VarTable().entries[Lookup("N")];
    // Set to "?" so that the empty strings checked below must come from the failed reads.
    std::string a = "?", b = "?";
    EXPECT_EQ(ShownBy([&] {
                  a = VarStringAt(n, 1);
                  b = VarStringAt(&VarTable().entries[Lookup("O")], 10);
              }),
              (std::vector<std::string>{"ERREUR la variable n est pas du type STRING : N",
                                        "ERREUR indice de variable trop grand : O"}));
    EXPECT_EQ(a, "");
    EXPECT_EQ(b, "");
}

TEST_F(KitVariablesTest, BindingPointers) {
    std::int32_t word = 0x40490fdb;  // the bits of 3.14159274f
    float f = 0;
    struct Case {
        std::int32_t mode;
        bool own;
        std::vector<std::string> shown;
    } cases[] = {
        {1, true, {" ERREUR la variable est deja utilisee en valeur : P"}},
        {2, true, {" ERREUR la variable est deja utilisee en valeur : P"}},
        {3, true, {}},
    };
    for (const Case& c : cases) {
        ResetKit();
        VARIABLE* p = c.own ? VarBind("P", 1, nullptr, nullptr) : VarBind("P", 1, &f, nullptr);
        void* pointer = c.mode == 1 ? static_cast<void*>(&f) : static_cast<void*>(&word);
        EXPECT_EQ(ShownBy([&] { VarBindPointer(p, c.mode, pointer); }), c.shown) << c.mode;
    }
    // Mode 3, the last case, takes the word as float bits; converting it as an integer would give
    // a number above a billion.
    EXPECT_FLOAT_EQ(static_cast<float>(VarGetElement(&VarTable().entries[0], 1)), 3.14159274f);

    ResetKit();
    // P now uses program storage, so a second binding is refused with a different text from the
    // one for a variable with its own value.
    VARIABLE* p = VarBind("P", 1, nullptr, &word);
    EXPECT_EQ(ShownBy([&] {
                  VarBindPointer(p, 1, &f);
                  VarBindPointer(p, 3, &word);
              }),
              (std::vector<std::string>{" ERREUR la variable est deja utilisee en pointeur : P",
                                        " ERREUR la variable est deja utilisee en pointeur : P"}));
    VARIABLE* s = VarBindString("S", 4, nullptr);
    EXPECT_EQ(ShownBy([&] { VarBindPointer(s, 1, &f); }),
              std::vector<std::string>{"ERREUR le variable n est pas du type VALUE : S"});
    VARIABLE* u = VarInsert("U", 0, nullptr);
    EXPECT_TRUE(ShownBy([&] { VarBindPointer(u, 1, &f); }).empty());  // untyped: left alone
}

TEST_F(KitVariablesTest, IndexReferencesAndMatrices) {
    VarInsert("A", 0, nullptr);
    // The name becomes a '$' reference by index and the subscript text is kept unevaluated. B is
    // absent, so it is declared untyped as entry 1.
    EXPECT_EQ(VarIndexName("B[2,J]"), "$1[2,J]");
    EXPECT_EQ(VarTable().entries[1].kind, 0);
    EXPECT_EQ(VarIndexName("A"), "$0");
    EXPECT_EQ(VarTable().entries.count, 2);

    const float t[3] = {1, 2, 3};
    VARIABLE* m = VarMakeMatrix("M", nullptr, t);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, MATRIX);
    // A null first matrix argument gives the identity in elements 1 to 9; the three values of t
    // follow in 10 to 12.
    const double expected[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(VarGetElement(m, i + 1), expected[i]) << i;
    const float ca[6] = {1, 2, 3, 0, 0, 1};
    VARIABLE* c = VarMakeCircle("C", ca, 2.5);
    ASSERT_NE(c, nullptr);
    // The radius is stored right after the six floats of the circle.
    EXPECT_EQ(static_cast<float*>(c->value)[6], 2.5f);
    // Frees the value but not the entry, which stays in the table as an untyped variable.
    VarFreeValue(c);
    EXPECT_EQ(c->kind, 0);
    EXPECT_EQ(c->value, nullptr);
}

}  // namespace
}  // namespace control::sim::testing
