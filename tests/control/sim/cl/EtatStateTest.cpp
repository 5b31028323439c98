/*
 * Exercises the machine and motion state of a kit context: its defaults, the reset that copies the
 * initial motion state over the current one, the G, M and feed functions, the bound variables and
 * the store's effects on it. LoadProgram sets the dual flag and opens slot 0, after which the G, M
 * and feed functions change the current state and add assignment records that Assignments reads
 * back. The state, tool tables, variable table and file slots are globals, so table-driven cases
 * that compare records initialise the context, free slot 0 and load a program again before each
 * call.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "control/sim/cl/KitServices.h"
#include "tests/control/sim/cl/EtatFixture.h"

namespace control::sim::testing {
namespace {

using EtatStateTest = EtatFixture;

// The kind-1 records of the store's slot 0, as (variable name, value).
std::vector<std::pair<std::string, float>> Assignments() {
    std::vector<std::pair<std::string, float>> out;
    const FICHIER& slot = KitFileSlots[0];
    // Records are collected in the order they were written, so a comparison with an expected list
    // also checks that order.
    for (std::int32_t i = 0; i < slot.records.count; ++i) {
        const TREC& r = slot.records[i];
        // The kind sits in the low byte, so higher bits are masked off before the test.
        if ((r.kind & 0xFF) != 1) continue;
        // An assignment record carries the variable's table index as a float in x and the new
        // value in z. The name is found through the live table, so the table must not be rebuilt
        // between the recording and this call.
        const std::int32_t index = static_cast<std::int32_t>(r.x);
        EXPECT_EQ(r.y, 0.0f);
        out.emplace_back(VarTable().entries[index].name, r.z);
    }
    return out;
}

TEST_F(EtatStateTest, WithoutControlFileAContextHasTheDefaults) {
    for (std::int32_t c = 0; c < kKitContexts; ++c) {
        const ETAT& e = KitEtats[c];
        EXPECT_EQ(e.machine, kMachineMill);
        EXPECT_EQ(e.axisCount, 0);
        EXPECT_EQ(e.headCount, 0);
        EXPECT_EQ(e.tableCount, 0);
        // The counts are zero although a record exists: AddHead relies on this, filling heads[0]
        // first and reallocating from the second head on.
        ASSERT_NE(e.heads, nullptr);  // one of each allocated
        ASSERT_NE(e.tables, nullptr);
        EXPECT_EQ(e.heads[0].element, -1);
        EXPECT_EQ(e.maxRadius, 90000.0f);
        EXPECT_EQ(e.compensation[1], 119.999f);
        EXPECT_EQ(e.chainCount, 0);
        EXPECT_EQ(e.chainTop, nullptr);
        for (int i = 0; i < kAxisSlots; ++i) {
            EXPECT_EQ(e.limit0.max[i], 10000.0f);
            EXPECT_EQ(e.limit0.min[i], -10000.0f);
            EXPECT_EQ(e.maxFeed[i], 10000.0f);
        }
        // EtatReset copied the initial state over unchanged.
        for (const EtatMotionState* s : {&e.initial, &e.current}) {
            EXPECT_EQ(s->move, -1);
            const float pts[9] = {0, 0, 0, 0, 0, 1, 1, 0, 0};
            // memcmp compares bit patterns, so a negative zero in pts would fail here although it
            // equals 0.0f.
            EXPECT_EQ(std::memcmp(s->pts, pts, sizeof pts), 0);
            EXPECT_EQ(s->tlaxis, 3);
            EXPECT_EQ(s->plane, 1);
            EXPECT_EQ(s->convert[8], 1.0f);
            EXPECT_EQ(s->intol, 0.05f);
            EXPECT_EQ(s->isoDatum[0], 1.0f);
            EXPECT_EQ(s->isoDatum[4], 1.0f);
            EXPECT_EQ(s->isoDatum[9], 0.0f);
            EXPECT_EQ(s->ofstno1, 0);
            EXPECT_EQ(s->ofstno2, -1);
            EXPECT_EQ(s->blocOfstno2, -1);
            EXPECT_EQ(s->blocTrans, 1);
            EXPECT_EQ(s->blocLength, 1);
            EXPECT_EQ(s->feedMode, 2);
            EXPECT_EQ(s->cutter.d, 20.0f);
            EXPECT_EQ(s->cutter.h, 100.0f);
            EXPECT_EQ(s->cutter.l, 150.0f);
            EXPECT_EQ(s->loadtl.num, 0);
        }
        // The extents reached start as a single point, the start position, and not as an empty
        // range.
        EXPECT_EQ(std::memcmp(e.limit1.max, e.initial.xyzabc, sizeof e.limit1.max), 0);
    }
    // Without a program the initial state is the active one, whatever the flag says.
    KitEtats[0].dual = 1;
    // An active current state takes both the flag and an open program, which is why LoadProgram
    // does the two together.
    EXPECT_EQ(CurrentEtat(), &KitEtats[0].initial);
}

TEST_F(EtatStateTest, ControlFileGoesThroughTheInstalledReader) {
    // Static, so that the lambda can use it without a capture. It therefore outlives one run of
    // the test and is cleared before use.
    static std::vector<std::pair<std::int32_t, std::string>> calls;
    calls.clear();
    // A copy of the services in force with one entry replaced; the others stay as installed.
    KitServices s = CurrentKitServices();
    s.controlFileRead = [](std::int32_t context, const char* path) -> std::int32_t {
        calls.emplace_back(context, path);
        ETAT& e = KitEtats[context];
        // A workpiece on a rotary table A below the bed, and a head on linear axes.
        const std::int32_t bed = AxisAdd(e, -1, {});
        e.axes[bed].kind = kAxeBed;
        // AxisAdd returns the element's index, which becomes the parent of the next one: bed 0,
        // rotary 1, workpiece 2.
        const std::int32_t a = AxisAdd(e, bed, {});
        e.axes[a].kind = kAxeRotary;
        e.axes[a].coordinate = 3;
        const std::int32_t piece = AxisAdd(e, a, {});
        e.axes[piece].kind = kAxeWorkpiece;
        e.tables[0] = TABLE{1, piece, {}, {}};
        e.tableCount = 1;
        // A value other than the default, to show below that the reset runs after the reader and
        // not before it.
        e.initial.xyzabc[0] = 5.0f;
        return 0;
    };
    SetKitServices(s);
    EXPECT_EQ(EtatInit(1, "machine\\control"), 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, 1);
    EXPECT_EQ(calls[0].second, "machine\\control");
    const ETAT& e = KitEtats[1];
    // Reset after the read: the current state starts where the file left the initial one.
    EXPECT_EQ(e.current.xyzabc[0], 5.0f);
    EXPECT_EQ(e.limit1.min[0], 5.0f);
    // The rotary chain: the table's axis, turning the workpiece the other way.
    ASSERT_EQ(e.chainCount, 1);
    // The chain points into the axis table itself, so its entries are valid only as long as that
    // table is.
    EXPECT_EQ(e.chain[0], &e.axes[1]);
    // The reader left the scale alone, so EtatInit derived it: pi / 180 = 0.0174533 radians a
    // degree, negated because the axis carries the workpiece.
    EXPECT_FLOAT_EQ(e.axes[1].scale, -0.0174533f);

    // No path: the reader is not asked.
    EXPECT_EQ(EtatInit(1, nullptr), 0);
    EXPECT_EQ(calls.size(), 1u);
    // Initialising again drops the three elements the reader had added.
    EXPECT_EQ(KitEtats[1].axisCount, 0);
}

TEST_F(EtatStateTest, GFunctionsChangeTheActiveStateAndRecordWhatTheyChange) {
    struct Case {
        std::int32_t g;
        const char* variable;  // read back from the current state after the call
        float value;
        std::vector<std::pair<std::string, float>> recorded;
    };
    // An empty list means that nothing is recorded: G92 leaves the plane at 1, while G2 does
    // change the move but writes no assignment. G41 and G42 both set CUTCOM.on to 2 and differ in
    // the mode, and the switch is recorded before the mode.
    const std::vector<Case> cases = {
        {18, "ETAT.plane", 2, {{"ETAT.plane", 2}}},
        {19, "ETAT.plane", 3, {{"ETAT.plane", 3}}},
        {92, "ETAT.plane", 1, {}},
        {2, "ETAT.move", 2, {}},
        {41, "CUTCOM.mode", 1, {{"CUTCOM.on", 2}, {"CUTCOM.mode", 1}}},
        {42, "CUTCOM.on", 2, {{"CUTCOM.on", 2}, {"CUTCOM.mode", 2}}},
        {91, "ETAT.mode", 1, {{"ETAT.mode", 1}}},
        {95, "FEDRAT.mode", 3, {{"FEDRAT.mode", 3}}},
        {97, "MSPINDL.mode", 2, {{"MSPINDL.mode", 2}}},
        {80, "ETAT.cycle", 0, {{"ETAT.cycle", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.g);
        EtatInit(0, nullptr);
        // Empties the slot, so that the records compared below come from this case's call alone.
        StoreFree(0);
        LoadProgram();
        // Starts apart from 0, otherwise G80's reset of the cycle could not be seen.
        KitEtats[0].current.cycle = 81;
        EtatApplyGFunction(c.g);
        // Elements are numbered from 1. Reading through the variable also checks that it shows the
        // field the function wrote.
        EXPECT_EQ(VarGetElement(Var(c.variable), 1), c.value);
        EXPECT_EQ(Assignments(), c.recorded);
        EXPECT_EQ(KitEtats[0].initial.plane, 1);  // the reference state stays
    }
}

TEST_F(EtatStateTest, G40ClearsThePqrVectorAndWithoutProgramTheInitialStateChanges) {
    LoadProgram();
    KitEtats[0].current.pqr[1] = 4.0f;
    KitEtats[0].current.cutcomOn = 2;
    EtatApplyGFunction(40);
    EXPECT_EQ(KitEtats[0].current.pqr[1], 0.0f);
    EXPECT_EQ(KitEtats[0].current.cutcomOn, 0);

    // The program stays open; clearing the flag alone makes the initial state the active one
    // again.
    KitEtats[0].dual = 0;
    // G18 selects plane 2, this time in the initial state, while the current one keeps plane 1.
    EtatApplyGFunction(17 + 1);
    EXPECT_EQ(KitEtats[0].initial.plane, 2);
    EXPECT_EQ(KitEtats[0].current.plane, 1);
}

TEST_F(EtatStateTest, MFunctionsSwitchSpindleAndCoolant) {
    struct Case {
        std::int32_t m;
        std::int32_t spindleOn, spindleSens;
        std::int32_t coolantOn, coolantMode;
        std::vector<std::pair<std::string, float>> recorded;
    };
    // M3 and M4 differ in the sense of rotation, M7 and M8 in the coolant mode. Switching off
    // records the on flag alone. M19 sets the spindle to 2 without a record, and M6 touches
    // neither spindle nor coolant.
    const std::vector<Case> cases = {
        {3, 1, 0, 0, 0, {{"MSPINDL.on", 1}, {"MSPINDL.sens", 0}}},
        {4, 1, 1, 0, 0, {{"MSPINDL.on", 1}, {"MSPINDL.sens", 1}}},
        {5, 0, 0, 0, 0, {{"MSPINDL.on", 0}}},
        {7, 0, 0, 1, 0, {{"COOLNT.on", 1}, {"COOLNT.mode", 0}}},
        {8, 0, 0, 1, 1, {{"COOLNT.on", 1}, {"COOLNT.mode", 1}}},
        {9, 0, 0, 0, 0, {{"COOLNT.on", 0}}},
        {19, 2, 0, 0, 0, {}},
        {6, 0, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m);
        EtatInit(0, nullptr);
        StoreFree(0);
        LoadProgram();
        EtatApplyMFunction(c.m);
        const EtatMotionState& s = KitEtats[0].current;
        EXPECT_EQ(s.headSpindle.on, c.spindleOn);
        EXPECT_EQ(s.headSpindle.sens, c.spindleSens);
        EXPECT_EQ(s.coolantOn, c.coolantOn);
        EXPECT_EQ(s.coolantMode, c.coolantMode);
        EXPECT_EQ(Assignments(), c.recorded);
    }
}

TEST_F(EtatStateTest, FeedIsStoredByFeedModeAndRecorded) {
    struct Case {
        std::int32_t mode;
        float upm, upr, inv;
        const char* recorded;
    };
    // The mode picks the one field that takes the feed: 3 fills upr, 2 upm and 1 inv. In modes 3
    // and 1 upm must keep its 100.
    for (const Case& c : {Case{3, 100, 600, 0, "FEDRAT.upr"}, Case{2, 600, 0, 0, "FEDRAT.upm"},
                          Case{1, 100, 0, 600, "FEDRAT.inv"}}) {
        SCOPED_TRACE(c.mode);
        EtatInit(0, nullptr);
        StoreFree(0);
        LoadProgram();
        KitEtats[0].current.feedMode = c.mode;
        // Differs from both zero and the new feed, so a write to the wrong field shows.
        KitEtats[0].current.feedUpm = 100.0f;
        EtatSetFeed(600.0);
        EXPECT_EQ(KitEtats[0].current.feedUpm, c.upm);
        EXPECT_EQ(KitEtats[0].current.feedUpr, c.upr);
        EXPECT_EQ(KitEtats[0].current.feedInv, c.inv);
        const std::vector<std::pair<std::string, float>> expected = {{c.recorded, 600.0f}};
        EXPECT_EQ(Assignments(), expected);
    }
}

TEST_F(EtatStateTest, BlockModalsReturnToTheirModalValuesAtBlockEnd) {
    // Each block modal left apart from its modal value alone, and several at once.
    struct Case {
        const char* name;
        std::int32_t bloc1, bloc2, trans, length;
        std::vector<std::pair<std::string, float>> recorded;
    };
    // The origins return to ofstno1 and ofstno2, here 3 and 4, the translation and length switches
    // to 1. With a first origin of 5, the flush puts back 3 and records that 3; a modal already at
    // its value gives no record.
    const std::vector<Case> cases = {
        {"none", 3, 4, 1, 1, {}},
        {"first origin", 5, 4, 1, 1, {{"ETAT.bloc_ofstno1", 3}}},
        {"second origin", 3, 7, 1, 1, {{"ETAT.bloc_ofstno2", 4}}},
        {"translation", 3, 4, 0, 1, {{"ETAT.bloc_trans", 1}}},
        {"tool length", 3, 4, 1, 0, {{"ETAT.bloc_length", 1}}},
        {"first origin and translation", 5, 4, 0, 1, {{"ETAT.bloc_ofstno1", 3}, {"ETAT.bloc_trans", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EtatInit(0, nullptr);
        StoreFree(0);
        LoadProgram();
        EtatMotionState& s = KitEtats[0].current;
        s.ofstno1 = 3;
        s.ofstno2 = 4;
        s.blocOfstno1 = c.bloc1;
        s.blocOfstno2 = c.bloc2;
        s.blocTrans = c.trans;
        s.blocLength = c.length;
        EtatFlushBlockModals();
        EXPECT_EQ(s.blocOfstno1, 3);
        EXPECT_EQ(s.blocOfstno2, 4);
        EXPECT_EQ(s.blocTrans, 1);
        EXPECT_EQ(s.blocLength, 1);
        EXPECT_EQ(Assignments(), c.recorded);
        EtatFlushBlockModals();  // nothing left to change
        // The list is unchanged, so the second flush added no records.
        EXPECT_EQ(Assignments(), c.recorded);
    }
}

TEST_F(EtatStateTest, ClDialectByExactName) {
    KitSite* site = SiteNew("atelier");
    ASSERT_NE(site, nullptr);
    struct Case {
        const char* name;
        std::int32_t dialect;
    };
    // The comparison is exact: lower-case "catia" and "CATIA " with a trailing space both get 3,
    // not CATIA's 2.
    for (const Case& c : {Case{"CATIA", 2}, Case{"catia", 3}, Case{"CADDS", 1}, Case{"CTRLDATA", 6},
                          Case{"GOELAN", 5}, Case{"", 3}, Case{"CATIA ", 3}}) {
        std::snprintf(KitCurrentSite()->fields[SITE_CLTYPE], kSiteFieldSize, "%s", c.name);
        EXPECT_EQ(ClDialect(), c.dialect) << c.name;
    }
}

TEST_F(EtatStateTest, ResetSetsTheExtentsToTheStartAndKeepsTheBlockLengthSwitch) {
    ETAT& e = KitEtats[0];
    // Nine different values, 1 to 9, so that a mixed-up axis index would show.
    for (int i = 0; i < kAxisSlots; ++i) e.initial.xyzabc[i] = float(i + 1);
    e.limit1.max[2] = 500.0f;
    e.limit1.min[4] = -500.0f;
    // The initial state holds 1 here; the reset copies everything else tested but must leave this
    // switch at 0.
    e.current.blocLength = 0;
    e.current.xyzabc[0] = 77.0f;
    e.current.time = 12.0f;
    e.current.plane = 3;
    EtatReset(0);
    for (int i = 0; i < kAxisSlots; ++i) {
        EXPECT_EQ(e.limit1.max[i], float(i + 1));
        EXPECT_EQ(e.limit1.min[i], float(i + 1));
        EXPECT_EQ(e.current.xyzabc1[i], float(i + 1));
        // Read through the variable as well, which must still be bound to the extents after the
        // reset.
        EXPECT_EQ(VarGetElement(Var("LIMIT1.max"), i + 1), float(i + 1));
    }
    EXPECT_EQ(e.current.xyzabc[0], 1.0f);
    EXPECT_EQ(e.current.time, 0.0f);
    EXPECT_EQ(e.current.plane, 1);
    EXPECT_EQ(e.current.blocLength, 0);
}

TEST_F(EtatStateTest, ResetTakesTheToolLengthAndCompensationFromTheLibrary) {
    LibraryTool(4, kToolEndMill, 12.0f, 80.0f);
    struct Case {
        std::int32_t tool, tlaxis, compensationSetting;
        float length[3];
        float cutcomVal;
    };
    // The axis number picks the component and its sign the direction: 3 puts the 80 mm on +Z, -1
    // puts it on -X. Setting 2 takes the radius as compensation, 12 / 2 = 6, and setting 1 gives
    // 0. Tool 9 is not in the library, so both length and compensation become 0.
    for (const Case& c : {Case{4, 3, 1, {0, 0, 80}, 0}, Case{4, -1, 2, {-80, 0, 0}, 6}, Case{9, 3, 2, {0, 0, 0}, 0}}) {
        SCOPED_TRACE(c.tlaxis);
        ETAT& e = KitEtats[0];
        e.heads[0].initialLoadtl.num = c.tool;
        e.initial.tlaxis = c.tlaxis;
        // A leftover value, so that a result of 0 proves the reset overwrote it.
        e.initial.cutcomVal = 3.0f;
        KitRadiusCompensation = c.compensationSetting;
        EtatReset(0);
        EXPECT_EQ(e.initial.loadtl.num, c.tool);  // from the active head's initial slot
        EXPECT_EQ(e.current.loadtl.num, c.tool);
        EXPECT_EQ(std::memcmp(e.current.loadtl.length, c.length, sizeof c.length), 0);
        EXPECT_EQ(e.current.cutcomVal, c.cutcomVal);
    }
    EXPECT_NE(KitToolTables[0].tools[0].profile, nullptr);  // built on the way
}

TEST_F(EtatStateTest, HeadsKeepTheirToolsAcrossAHeadChange) {
    ETAT& e = KitEtats[0];
    AddHead(e, 1, -1, 11);
    AddHead(e, 2, -1, 22);
    EtatReset(0);
    struct Case {
        std::int32_t dual;
        EtatMotionState* state;
    };
    // No program is loaded in this test, so the flag alone decides which state the head calls work
    // on. The second pass expects tool 22 again although the first left 23 on head 2: each motion
    // state keeps its own tools per head.
    for (const Case& c : {Case{0, &e.initial}, Case{1, &e.current}}) {
        SCOPED_TRACE(c.dual);
        e.dual = c.dual;
        c.state->head = 0;
        c.state->loadtl.num = 11;
        // Heads are selected by index, not by number. The change stores the outgoing head's tool
        // 11 and brings in 22.
        ASSERT_EQ(EtatSelectHead(1), 0);
        EXPECT_EQ(c.state->head, 1);
        EXPECT_EQ(c.state->loadtl.num, 22);
        c.state->loadtl.num = 23;  // a tool change on head 2
        EXPECT_EQ(EtatLoadtlRecord(0)->num, 11);
        // Index -1 stands for the tool in use, inside the active state itself and not a stored
        // copy.
        EXPECT_EQ(EtatLoadtlRecord(-1), &c.state->loadtl);
        ASSERT_EQ(EtatSelectHead(0), 0);
        EXPECT_EQ(c.state->loadtl.num, 11);
        EXPECT_EQ(EtatLoadtlRecord(1)->num, 23);
        // A refused index leaves the selected head as it was.
        EXPECT_EQ(EtatSelectHead(2), -1);  // no third head
        EXPECT_EQ(c.state->head, 0);
    }
}

TEST_F(EtatStateTest, AxisStepVariablesNeverPointPastTheAxisTable) {
    ETAT& e = KitEtats[0];
    Element(e, -1, kAxeBed, -1, {0, 0, 1});
    Element(e, 0, kAxeRotary, 3, {1, 0, 0});
    // SetUp registered the variables while the axis table was empty; they must be registered again
    // to be bound to the new elements.
    EtatRegisterVariables(0);
    VARIABLE* first = Var("AXE2.inc");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(VarGetElement(first, 1), 10.0);
    ASSERT_EQ(VarSetElement(first, 1, 2.5), 0);
    // AXE names count from 1 and the table from 0, so AXE2 writes axes[1] directly.
    EXPECT_EQ(e.axes[1].step, 2.5f);
    // Slots without an element hold their own value.
    VARIABLE* third = Var("AXE3.inc");
    ASSERT_EQ(VarSetElement(third, 1, 4.0), 0);
    EXPECT_EQ(VarGetElement(third, 1), 4.0);
    // Once the description is gone, no variable reads the freed table.
    EtatRelease(0);
    // Covers two names that had an element and one that never did. TearDown releases this context
    // once more, so a second EtatRelease must be harmless.
    for (const char* name : {"AXE1.inc", "AXE2.inc", "AXE9.inc"}) {
        const auto* numeric = static_cast<const VarNumeric*>(Var(name)->value);
        EXPECT_EQ(numeric->floatBinding, nullptr) << name;
        EXPECT_EQ(VarGetElement(Var(name), 1), 0.0) << name;
    }
}

TEST_F(EtatStateTest, VariablesAreBoundToTheCurrentMotionState) {
    const EtatMotionState& s = KitEtats[0].current;
    struct Case {
        const char* name;
        std::int32_t element;
        const void* field;
    };
    // Element numbers start at 1, so element 6 is pts[5]. The number in ORIGIN9, however, is the
    // array index itself: origins[9], not origins[8].
    const Case cases[] = {
        {"ETAT.pts", 6, &s.pts[5]},           {"ETAT.time_bloc", 1, &s.timeBloc},
        {"ORIGIN9.org", 9, &s.origins[9].offsets[8]}, {"TSPINDL.axe", 1, &s.tableSpindle.axe},
        {"MSPINDL.max", 1, &s.headSpindle.max}, {"CUTTER.B", 1, &s.cutter.B},
        {"LOADTL.length", 3, &s.loadtl.length[2]}, {"LIMIT0.min", 9, &KitEtats[0].limit0.min[8]},
        {"ISO_DATUM", 12, &s.isoDatum[11]},   {"INTOL", 1, &s.intol},
    };
    // Addresses are compared, not values: the variable must be the field itself, since a copy with
    // equal contents would go stale.
    for (const Case& c : cases) EXPECT_EQ(VarElementAddress(Var(c.name), c.element), c.field) << c.name;
    // Context 1's variables are its own state's.
    KitVarContext = 1;
    EXPECT_EQ(VarElementAddress(Var("ETAT.plane"), 1), &KitEtats[1].current.plane);
}

TEST_F(EtatStateTest, TheStoreReachesTheMotionState) {
    FICHIER& slot = LoadProgram();
    // In feed mode 3 a move takes this colour, which the record keeps in sub.
    KitMotionColours.feedPerRevolution = 33;
    KitEtats[0].current.feedMode = 3;
    const float p[3] = {1, 2, 3};
    const std::int32_t move = StoreAddMove(1, p);
    ASSERT_GE(move, 0);
    EXPECT_EQ(slot.records[move].sub, 33);

    StoreSetLinkTime(0.5);
    StoreSetLinkTime(0.25);
    // The total adds up, 0.5 + 0.25 = 0.75, while timeBloc holds just the last time set.
    EXPECT_EQ(KitEtats[0].current.time, 0.75f);
    EXPECT_EQ(KitEtats[0].current.timeBloc, 0.25f);
    EXPECT_EQ(KitEtats[0].initial.time, 0.0f);

    const float pose[9] = {10, -4, 0, 0, 0, 1, 1, 0, 0};
    ASSERT_EQ(StoreRecordToolPose(pose, 1), 0);
    EXPECT_EQ(KitEtats[0].limit1.max[0], 10.0f);
    EXPECT_EQ(KitEtats[0].limit1.min[1], -4.0f);
    EXPECT_EQ(KitEtats[0].limit1.max[5], 1.0f);

    // Each of the nine axes widens its own side only; a value that does not compare (NaN)
    // leaves its reach alone.
    KitEtats[0].limit1 = EtatLimits{};
    // Traced after the first pose: X goes from 10 to -3, so its reach is -3 to 10; the sixth
    // value, 0.5, lies inside 0 to 1 and changes nothing; the third is NaN and leaves 0 to 0.
    const float wider[9] = {-3, 7, std::nanf(""), 2, -2, 0.5f, 9, -9, 4};
    ASSERT_EQ(StoreRecordToolPose(pose, 1), 0);
    ASSERT_EQ(StoreRecordToolPose(wider, 1), 0);
    const float max[9] = {10, 7, 0, 2, 0, 1, 9, 0, 4}, min[9] = {-3, -4, 0, 0, -2, 0, 0, -9, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(KitEtats[0].limit1.max[i], max[i]) << i;
        EXPECT_EQ(KitEtats[0].limit1.min[i], min[i]) << i;
    }
    // The ninth axis, widened apart from the others, alike.
    struct Ninth {
        float value, max, min;
    } const ninth[] = {{std::nanf(""), 4, 0}, {-6, 4, -6}, {5, 5, -6}, {std::nanf(""), 5, -6}};
    // The rows build on each other, starting from the 0 to 4 left above: -6 lowers the minimum,
    // then 5 raises the maximum, and a NaN before and after moves neither.
    for (const Ninth& c : ninth) {
        // The other eight axes stay at 0, which is already inside their reach.
        const float p[9] = {0, 0, 0, 0, 0, 0, 0, 0, c.value};
        ASSERT_EQ(StoreRecordToolPose(p, 1), 0);
        EXPECT_EQ(KitEtats[0].limit1.max[8], c.max) << c.value;
        EXPECT_EQ(KitEtats[0].limit1.min[8], c.min) << c.value;
    }
}

TEST_F(EtatStateTest, SelectingAContextResetsItAndLoadsTheHeadsTools) {
    ETAT& e = KitEtats[0];
    LibraryTool(5, kToolDrill, 8.0f, 70.0f);
    AddHead(e, 1, -1, 5);
    // Must be gone after the selection, otherwise the count below would be 2.
    KitToolLoad(0, 99, nullptr);  // left from an earlier program
    e.current.plane = 3;
    ASSERT_EQ(KitSelectContext(0), 0);
    EXPECT_EQ(e.current.plane, 1);
    // Table 2 holds the tools loaded for context 0, apart from its library in table 0. The head's
    // initial tool 5 was looked up there, bringing its type along.
    ASSERT_EQ(KitToolTables[2].tools.count, 1);
    EXPECT_EQ(KitToolTables[2].tools[0].number, 5);
    EXPECT_EQ(KitToolTables[2].tools[0].type, kToolDrill);
}

}  // namespace
}  // namespace control::sim::testing

namespace control::sim::testing {
namespace {

TEST_F(EtatStateTest, PublishedVariableIndexFollowsTheTableItIsAskedOf) {
    // The same pointer is passed every time, so an index remembered from an earlier call has to be
    // checked against the table as it stands.
    static const char* const kName = "ETAT.essai";
    VarReset(KitVarContext);
    VarBind("A", 1, nullptr, nullptr);
    VarBind(kName, 1, nullptr, nullptr);
    EXPECT_EQ(EtatVariableIndex(kName), 1);
    // The table rebuilt in another order, then without the variable.
    VarReset(KitVarContext);
    VarBind(kName, 1, nullptr, nullptr);
    EXPECT_EQ(EtatVariableIndex(kName), 0);
    VarReset(KitVarContext);
    VarBind("A", 1, nullptr, nullptr);
    VarBind("B", 1, nullptr, nullptr);
    // Index 1, right for the first table, now belongs to B, so returning a remembered index would
    // name the wrong variable.
    EXPECT_EQ(EtatVariableIndex(kName), -1);
}

}  // namespace
}  // namespace control::sim::testing
