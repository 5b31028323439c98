/*
 * Fills a file slot through the store's writers and checks the arrays they leave, then checks how
 * a whole context is selected and released. Data goes in by level: a file is made or found, a link
 * is opened in it, and records join the current link, so a record needs a link and a link needs a
 * file. OpenStore leaves slot 0 active with one file and one link, which is why many counts start
 * from 1. Slots, motion memory and registered services are global, so loops that need a fresh
 * store call ResetKit for each case.
 */
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/control/sim/cl/KitFixture.h"

namespace control::sim::testing {
namespace {

using KitStoreTest = KitFixture;

constexpr float kOrigin[3] = {0, 0, 0};

// A file is found again by type and name, letter case included. The three named files differ in
// one of the two and get indexes 2, 3 and 4. Asking again for type 4 with "piece.nc" returns 2,
// makes it current and adds nothing.
TEST_F(KitStoreTest, FilesAreFoundByTypeAndExactName) {
    KitFileSlots[0].active = 1;
    EXPECT_EQ(putfile(4, nullptr), 0);
    EXPECT_EQ(putfile(4, nullptr), 1);  // no name: always a new file
    EXPECT_EQ(putfile(4, "piece.nc"), 2);
    EXPECT_EQ(putfile(4, "PIECE.NC"), 3);
    EXPECT_EQ(putfile(1, "piece.nc"), 4);
    EXPECT_EQ(putfile(4, "piece.nc"), 2);
    EXPECT_EQ(KitFileSlots[0].currentFile, 2);
    EXPECT_EQ(KitFileSlots[0].files.count, 5);
    EXPECT_STREQ(getfile(3)->name, "PIECE.NC");
    EXPECT_EQ(KitFileSlots[0].currentFile, 3);

    // -1 and 5 lie just outside the five files 0 to 4. A failed lookup must leave the current file
    // at 3, where getfile(3) put it.
    for (std::int32_t outside : {-1, 5}) {
        EXPECT_EQ(getfile(outside), nullptr);
        EXPECT_EQ(KitFileSlots[0].currentFile, 3);
    }
}

TEST_F(KitStoreTest, LinksChainAndRecordsFillTheCurrentLink) {
    FICHIER& slot = OpenStore();
    const float p[3] = {1, 2, 3};
    // Record 0 goes into link 0, which OpenStore made, and the two after putlien into link 1.
    // Links hold a start index and a count into one shared record array, so link 1 starts at 1 and
    // counts 2.
    EXPECT_EQ(putrec(5, 9, p), 0);
    EXPECT_EQ(putlien(2, 8), 0);
    EXPECT_EQ(putrec(3, 9, p), 1);
    EXPECT_EQ(putrec(3, 9, p), 2);
    ASSERT_EQ(slot.links.count, 2);
    EXPECT_EQ(slot.links[0].next, 1);
    EXPECT_EQ(slot.links[1].next, -1);
    EXPECT_EQ(slot.links[1].first, 1);
    EXPECT_EQ(slot.links[1].count, 2);
    EXPECT_EQ(slot.links[1].level, 2);
    EXPECT_EQ(slot.links[1].param, 8);
    EXPECT_EQ(slot.links[1].file, 0);
    EXPECT_EQ(slot.records[2].x, 1.0f);
    EXPECT_EQ(slot.records[2].z, 3.0f);
}

TEST_F(KitStoreTest, FullLinkContinuesWithSameLevelAndParam) {
    FICHIER& slot = OpenStore();
    ASSERT_EQ(putlien(3, 41), 0);
    // A link takes one record more than STORE_MAX_LINK_RECORDS, which is 32000 here. Records 0 to
    // 32000 all fit in link 1; the next move gets index 32001 and opens link 2, which starts there
    // and repeats level 3 and param 41.
    for (int i = 0; i < STORE_MAX_LINK_RECORDS + 1; ++i) ASSERT_GE(StoreAddMove(1, kOrigin), 0);
    EXPECT_EQ(slot.links.count, 2);
    EXPECT_EQ(StoreAddMove(1, kOrigin), STORE_MAX_LINK_RECORDS + 1);
    ASSERT_EQ(slot.links.count, 3);
    EXPECT_EQ(slot.links[1].count, 32001);
    EXPECT_EQ(slot.links[1].next, 2);
    EXPECT_EQ(slot.links[2].count, 1);
    EXPECT_EQ(slot.links[2].first, 32001);
    EXPECT_EQ(slot.links[2].level, 3);
    EXPECT_EQ(slot.links[2].param, 41);
    EXPECT_EQ(slot.currentLink, 2);
}

TEST_F(KitStoreTest, WritersRefuseUntilSlotFileAndLinkExist) {
    OpenStore();
    StoreReset(0);
    const float pose[9] = {};
    // An entry returns true when its writer refused. putlien signals that with 1 and the others
    // with -1, so a caller that tests for a negative result would miss a refused link.
    const std::vector<std::pair<const char*, std::function<bool()>>> writers = {
        {"putfile", [] { return putfile(4, "a") == -1; }},
        {"putlien", [] { return putlien(0, 1) == 1; }},
        {"putrec", [] { return putrec(5, 0, kOrigin) == -1; }},
        {"StoreAddText", [] { return StoreAddText("G0 X0") == -1; }},
        {"StoreAddMove", [] { return StoreAddMove(0, kOrigin) == -1; }},
        {"StoreAddVariableRecord", [] { return StoreAddVariableRecord(1, 1, 2.0) == -1; }},
        {"StoreAddValueRecord", [] { return StoreAddValueRecord(3) == -1; }},
        {"StoreRecordToolPose", [&pose] { return StoreRecordToolPose(pose, 1) == -1; }},
    };
    for (const auto& [name, refused] : writers) EXPECT_TRUE(refused()) << name;

    FICHIER& slot = KitFileSlots[0];
    slot.active = 1;  // active, but no file yet
    EXPECT_EQ(putlien(0, 1), 1);
    EXPECT_EQ(StoreAddText("x"), -1);
    ASSERT_EQ(putfile(4, nullptr), 0);  // a file, no link yet
    std::int32_t result = 0;
    EXPECT_TRUE(ShownBy([&result] { result = putrec(5, 0, kOrigin); }).empty());  // plain refusals show nothing
    EXPECT_EQ(result, -1);
    EXPECT_EQ(slot.records.count, 0);
    EXPECT_EQ(slot.links.count, 0);
}

TEST_F(KitStoreTest, MoveKindsGiveRecordKindsAndColours) {
    KitMotionColours = {11, 12, 13, 14, 15};
    static std::int32_t feedMode = 0;
    KitServices s;
    s.moveFeedMode = [] { return feedMode; };
    SetKitServices(s);
    FICHIER& slot = OpenStore();
    struct Case {
        std::int32_t moveKind, mode, kind, colour;
    } cases[] = {
        {-1, 2, 2, 11}, {0, 2, 3, 12},   {1, 2, 5, 13},  {1, 3, 5, 14}, {1, 0, 5, 15}, {2, 3, 6, 14},
        {3, 1, 7, 15},  {4, 2, 259, 12}, {5, 2, 261, 13}, {7, 2, 5, 13}, {-2, 3, 5, 14},
    };
    // For move kind 1 the feed mode picks the colour: 2 gives 13, 3 gives 14 and 0 gives 15. Move
    // kinds -1 and 0 take 11 and 12 even in mode 2. Kinds 4 and 5 are stored as 259 and 261, which
    // is 256 added to record kinds 3 and 5. Kinds 7 and -2 are recorded just as 1 is.
    for (const Case& c : cases) {
        feedMode = c.mode;
        const float p[3] = {float(c.moveKind), 2, 3};
        const std::int32_t index = StoreAddMove(c.moveKind, p);
        ASSERT_GE(index, 0);
        EXPECT_EQ(slot.records[index].kind, c.kind) << c.moveKind;
        EXPECT_EQ(slot.records[index].sub, c.colour) << c.moveKind << " mode " << c.mode;
        EXPECT_EQ(KitMotion.lastPoint.x, float(c.moveKind));
    }
}

TEST_F(KitStoreTest, ValueAndVariableRecords) {
    FICHIER& slot = OpenStore();
    // The three arguments travel as floats in x, y and z. The test values have an exact float
    // form, so plain equality holds.
    ASSERT_EQ(StoreAddVariableRecord(4, 2, 1.25), 0);
    ASSERT_EQ(StoreAddValueRecord(-7), 1);
    const TREC& v = slot.records[0];
    EXPECT_EQ(v.kind, 1);
    EXPECT_EQ(v.sub, 0);
    EXPECT_EQ(v.x, 4.0f);
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, 1.25f);
    EXPECT_EQ(slot.records[1].kind, 14);
    EXPECT_EQ(slot.records[1].x, -7.0f);
}

TEST_F(KitStoreTest, ToolPoseWritesWhatMovedOrAllWhenForced) {
    static std::vector<float> widened;
    KitServices s;
    s.widenReach = [](const float pose[9]) { widened.assign(pose, pose + 9); };
    SetKitServices(s);
    FICHIER& slot = OpenStore();
    // Rows build on each other, because a pose is compared with the one remembered from earlier
    // calls. A change in values 3 to 5 writes kind 15, one in 6 to 8 writes kind 16, and the first
    // three values write nothing. Row four turns value 3 from 0 to 1 and gives 15; row five
    // changes just value 8 and gives 16. A change of 0.00005 is too small to count.
    struct Case {
        float pose[9];
        std::int32_t force;
        std::vector<std::int16_t> kinds;
    } cases[] = {
        {{}, 1, {15, 16}},
        {{}, 0, {}},
        {{9, 9, 9, 0.00005f, 0, 0, 0, 0, 0}, 0, {}},
        {{0, 0, 0, 1, 0, 0, 0, 0, 0}, 0, {15}},
        {{0, 0, 0, 1, 0, 0, 0, 0, 2}, 0, {16}},
        // An infinite move is a move; the same infinity again, a zero of the other sign and a
        // value that is not a number are not.
        {{0, 0, 0, INFINITY, 0, 0, 0, 0, 2}, 0, {15}},
        {{0, 0, 0, INFINITY, 0, 0, 0, 0, 2}, 0, {}},
        {{0, 0, 0, INFINITY, 0, 0, -0.0f, 0, 2}, 0, {}},
        {{0, 0, 0, NAN, 0, 0, -0.0f, 0, 2}, 0, {}},
        {{0, 0, 0, NAN, 0, 0, -0.0f, 0, 2}, 0, {}},
        {{0, 0, 0, 1, 0, 0, 0, 0, 2}, 1, {15, 16}},
    };
    for (const Case& c : cases) {
        const std::int32_t before = slot.records.count;
        widened.clear();
        ASSERT_EQ(StoreRecordToolPose(c.pose, c.force), 0);
        std::vector<std::int16_t> kinds;
        for (std::int32_t i = before; i < slot.records.count; ++i) kinds.push_back(slot.records[i].kind);
        EXPECT_EQ(kinds, c.kinds);
        // The reach is widened even when the pose adds no record, so nine values are expected for
        // every row.
        ASSERT_EQ(widened.size(), 9u);
        // Comparing bytes lets the rows with NaN pass, since NaN is unequal to itself, and tells
        // -0.0 from 0.0.
        EXPECT_EQ(std::memcmp(widened.data(), c.pose, sizeof c.pose), 0);
    }
    const TREC& last = slot.records[slot.records.count - 1];
    EXPECT_EQ(last.kind, 16);
    EXPECT_EQ(last.z, 2.0f);
}

TEST_F(KitStoreTest, LinkTimeGoesToTheLinkAndTheMotionState) {
    static double added = 0;
    KitServices s;
    s.addBlockTime = [](double d) { added += d; };
    SetKitServices(s);
    StoreSetLinkTime(2.0);  // no link: nothing
    EXPECT_EQ(added, 0.0);
    FICHIER& slot = OpenStore();
    StoreSetLinkTime(1.5);
    EXPECT_EQ(slot.links[0].time, 1.5f);
    EXPECT_EQ(added, 1.5);
}

TEST_F(KitStoreTest, SourceLinesGoToTheCurrentFile) {
    OpenStore();
    // The result is the offset of the line's first character in the file's text. "N10 G0 X0" has 9
    // characters and a closing zero byte, so "N20" starts at 10.
    EXPECT_EQ(StoreAddText("N10 G0 X0"), 0);
    EXPECT_EQ(StoreAddText("N20"), 10);
    const TFILE* file = getfile(0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->text.lineCount, 2);
    EXPECT_STREQ(GxTextRawLine(file->text, 1), "N20");
}

// A refusal for want of room: the message with the capacity asked for is shown and counted,
// the slot is as it was, and the next write succeeds once room is there.
TEST_F(KitStoreTest, WritesRefusedForWantOfRoom) {
    // The guard refuses requests of exactly refusedBytes and lets the rest through, so one growth
    // step fails at a time. The byte count is the new capacity times the element size, as in 4000
    // records. A name of 17 letters needs 18 bytes with its closing zero. The link and file loops
    // start at 1 because OpenStore already made one of each. The text cases need no filling, as
    // the first line already asks for room.
    struct Case {
        const char* name;
        std::function<void()> fill;      // up to the array's capacity
        std::function<bool()> write;     // true when refused
        std::size_t refusedBytes;
        const char* shown;
    } cases[] = {
        {"records", [] { for (int i = 0; i < kStoreRecordStep; ++i) StoreAddMove(1, kOrigin); },
         [] { return StoreAddMove(1, kOrigin) == -1; }, 4000 * sizeof(TREC), "ERREUR d allocation TREC  : 4000"},
        {"links", [] { for (int i = 1; i < kStoreLinkStep; ++i) putlien(0, i); },
         [] { return putlien(0, 0) == 1; }, 2000 * sizeof(TLIEN), "ERREUR d allocation TLIEN  : 2000"},
        {"files", [] { for (int i = 1; i < kStoreFileStep; ++i) putfile(4, nullptr); },
         [] { return putfile(4, "a") == -1; }, 40 * sizeof(TFILE*), "ERREUR d allocation TFILE  : 40"},
        {"file name", [] {}, [] { return putfile(4, "abcdefghijklmnopq") == -1; }, 18,
         "ERREUR d allocation TFILE.nom  : 18"},
        {"text data", [] {}, [] { return StoreAddText("N10") == -1; }, 5000, "ERREUR d allocation DATA  : 5000"},
        {"text lines", [] {}, [] { return StoreAddText("N10") == -1; }, 250 * sizeof(std::int32_t),
         "ERREUR d allocation LINE  : 250"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetKit();
        FICHIER& slot = OpenStore();
        c.fill();
        const FICHIER before = slot;
        const std::size_t refused = c.refusedBytes;
        KitSetAllocGuard([refused](std::size_t bytes) { return bytes == refused; });
        bool refusedWrite = false;
        EXPECT_EQ(ShownBy([&] { refusedWrite = c.write(); }), std::vector<std::string>{c.shown});
        EXPECT_TRUE(refusedWrite);
        EXPECT_EQ(slot.errors, 1);
        EXPECT_EQ(slot.files.count, before.files.count);
        EXPECT_EQ(slot.links.count, before.links.count);
        EXPECT_EQ(slot.records.count, before.records.count);
        EXPECT_EQ(slot.currentLink, before.currentLink);
        EXPECT_EQ(slot.currentFile, before.currentFile);
        // An empty guard refuses nothing. The same write must now succeed, so the failed one may
        // leave nothing half done.
        KitSetAllocGuard({});
        EXPECT_FALSE(c.write());
    }
}

TEST_F(KitStoreTest, RefusedContinuationLinkLosesNoRecordSilently) {
    FICHIER& slot = OpenStore();
    // With the link from OpenStore this uses up all kStoreLinkStep places. The moves then fill the
    // last link to its limit, so one more move needs a new link, the link array must grow to 2000,
    // and that request is refused.
    for (int i = 1; i < kStoreLinkStep; ++i) ASSERT_EQ(putlien(0, i), 0);
    for (int i = 0; i <= STORE_MAX_LINK_RECORDS; ++i) ASSERT_GE(StoreAddMove(1, kOrigin), 0);
    KitSetAllocGuard([](std::size_t bytes) { return bytes == 2000 * sizeof(TLIEN); });
    std::int32_t result = 0;
    EXPECT_EQ(ShownBy([&result] { result = StoreAddMove(1, kOrigin); }),
              std::vector<std::string>{"ERREUR d allocation TLIEN  : 2000"});
    // -1, not 1: a failure that cannot pass for the index of a record.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(slot.records.count, STORE_MAX_LINK_RECORDS + 1);
    EXPECT_EQ(slot.links.count, kStoreLinkStep);
    EXPECT_EQ(slot.links[kStoreLinkStep - 1].count, STORE_MAX_LINK_RECORDS + 1);
}

TEST_F(KitStoreTest, LastMoveReversed) {
    struct Rec {
        std::int16_t kind;
        float x, y, z;
    };
    // The walk goes from the newest record back; kind 22 holds an offset and the other kinds here
    // are moves. In the second case x goes from 0 to 10, but with the offsets added it goes from 0
    // to 10 - 20 = -10, the opposite way, so 1 is expected. Of two offsets in a row the newer
    // counts: 0 instead of -20 leaves the direction alone. A third move met before the older
    // offset ends the walk with 0.
    struct Case {
        const char* name;
        std::vector<Rec> records;  // oldest first
        std::int32_t expected;
    } cases[] = {
        {"empty", {}, 0},
        {"offset turned against the move", {{22, 0, 0, 0}, {5, 0, 0, 0}, {22, -20, 0, 0}, {5, 10, 0, 0}}, 1},
        {"offsets on one side", {{22, 0, 5, 0}, {5, 0, 0, 0}, {22, 0, 5, 0}, {5, 10, 0, 0}}, 0},
        {"newest offset is the last one met",
         {{22, 0, 0, 0}, {5, 0, 0, 0}, {22, -20, 0, 0}, {22, 0, 0, 0}, {5, 10, 0, 0}}, 0},
        {"flagged rapid is a move", {{22, 0, 0, 0}, {259, 0, 0, 0}, {22, -20, 0, 0}, {261, 10, 0, 0}}, 1},
        {"third move ends the walk", {{22, 0, 0, 0}, {2, 5, 0, 0}, {5, 0, 0, 0}, {22, -20, 0, 0}, {5, 10, 0, 0}}, 0},
        {"no offsets", {{3, 0, 0, 0}, {5, 10, 0, 0}}, 0},
    };
    for (const Case& c : cases) {
        ResetKit();
        OpenStore();
        for (const Rec& r : c.records) {
            const float p[3] = {r.x, r.y, r.z};
            ASSERT_GE(putrec(r.kind, 0, p), 0);
        }
        EXPECT_EQ(StoreLastMoveReversed(), c.expected) << c.name;
    }
}

TEST_F(KitStoreTest, ResetClearsSlotAndMotionMemory) {
    FICHIER& slot = OpenStore();
    StoreAddMove(0, std::array<float, 3>{1, 2, 3}.data());
    const float pose[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    StoreRecordToolPose(pose, 1);
    slot.translation = {1, 1, 1};
    slot.matrix.m[1] = 5;
    // The reset covers the motion memory as well as the slot and leaves the slot inactive, so it
    // must be activated again before the next putfile.
    StoreReset(0);
    EXPECT_EQ(slot.files.count + slot.links.count + slot.records.count, 0);
    EXPECT_EQ(slot.currentLink, -1);
    EXPECT_EQ(slot.currentFile, -1);
    EXPECT_EQ(slot.level, -1);
    EXPECT_EQ(slot.active, 0);
    EXPECT_EQ(slot.translation.x, 0.0f);
    EXPECT_EQ(slot.matrix.m[1], 0.0f);
    // The matrix is not simply zeroed: m[1] loses the 5 set above, while m[4] is 1.
    EXPECT_EQ(slot.matrix.m[4], 1.0f);
    EXPECT_EQ(KitMotion.lastPoint.x, 0.0f);
    EXPECT_EQ(KitMotion.lastPose[8], 0.0f);
    EXPECT_EQ(KitMotion.newestOffset, -1);
}

// Steps of later parts, recorded in the order the kit calls them.
std::vector<std::string> gSteps;

// Each service appends its name, and its context number where it gets one, so a test can compare
// the whole order of calls. gSteps outlives a test and must be cleared first.
KitServices RecordingServices() {
    KitServices s;
    s.resetClMotion = [] { gSteps.push_back("cl motion"); };
    s.loadedToolsClear = [](std::int32_t c) { gSteps.push_back("loaded tools " + std::to_string(c)); };
    s.etatReset = [](std::int32_t c) { gSteps.push_back("etat reset " + std::to_string(c)); };
    s.etatLoadHeadTools = [](std::int32_t c) { gSteps.push_back("head tools " + std::to_string(c)); };
    s.isoReaderReset = [] { gSteps.push_back("iso"); };
    s.clearCollisionHighlight = [] { gSteps.push_back("collision"); };
    s.etatRelease = [](std::int32_t c) { gSteps.push_back("etat release " + std::to_string(c)); };
    s.toolLibraryRelease = [](std::int32_t c) { gSteps.push_back("tool library " + std::to_string(c)); };
    s.grammarRelease = [] { gSteps.push_back("grammar"); };
    s.statementsFreeArgs = [] { gSteps.push_back("statements"); };
    s.solidFreeAll = [] { gSteps.push_back("solids"); };
    s.modelSlotsClear = [] { gSteps.push_back("model slots"); };
    s.simResetAll = [] { gSteps.push_back("simulation"); };
    return s;
}

TEST_F(KitStoreTest, SelectContextRunsItsStepsInOrder) {
    for (bool registered : {true, false}) {
        SCOPED_TRACE(registered);
        ResetKit();
        gSteps.clear();
        if (registered) SetKitServices(RecordingServices());
        // Slot 1 is filled first, so that finding it empty at the end proves the work of the
        // selection.
        KitCurrentFileSlot = 1;
        KitFileSlots[1].active = 1;
        putfile(4, "x");
        putlien(0, 0);
        StoreAddMove(1, kOrigin);
        std::int32_t result = -1;
        EXPECT_EQ(ShownBy([&result] { result = KitSelectContext(1); }), std::vector<std::string>{kKitBanner});
        EXPECT_EQ(result, 0);
        if (registered)
            EXPECT_EQ(gSteps, (std::vector<std::string>{"cl motion", "loaded tools 1", "etat reset 1", "head tools 1",
                                                        "iso"}));
        else
            EXPECT_TRUE(gSteps.empty());
        EXPECT_EQ(KitCurrentContext, 1);
        // Loaded tools sit two tables further on than their context: 1 + 2 = 3.
        EXPECT_EQ(KitToolContext, 3);
        EXPECT_EQ(KitVarContext, 1);
        EXPECT_EQ(KitFileSlots[1].records.count, 0);
        EXPECT_EQ(KitFileSlots[1].records.data, nullptr);
        EXPECT_EQ(KitFileSlots[1].active, 0);
    }
}

TEST_F(KitStoreTest, SelectingAContextThatDoesNotExistChangesNothing) {
    SetKitServices(RecordingServices());
    gSteps.clear();
    OpenStore();
    // Contexts 0 and 1 exist, so these are the nearest values outside. They are refused before a
    // step has run.
    for (std::int32_t context : {-1, 2}) {
        EXPECT_EQ(KitSelectContext(context), -1);
        EXPECT_TRUE(gSteps.empty());
        EXPECT_EQ(KitCurrentContext, 0);
        EXPECT_EQ(KitFileSlots[0].links.count, 1);
    }
}

TEST_F(KitStoreTest, ReleaseAllRunsItsStepsInOrder) {
    SetKitServices(RecordingServices());
    gSteps.clear();
    ASSERT_NE(VarBind("A", 1, nullptr, nullptr), nullptr);
    KitReleaseAll();
    // Written for context 0; the loop below replaces a final '0' by the context's digit. "cl
    // motion" and "iso" do not end in a digit and stay as they are.
    const std::vector<std::string> select0 = {"cl motion", "loaded tools 0", "etat reset 0", "head tools 0", "iso"};
    std::vector<std::string> expected = {"collision"};
    for (std::int32_t c : {0, 1}) {
        for (std::string step : select0) {
            if (step.back() == '0') step.back() = char('0' + c);
            expected.push_back(step);
        }
        // A context is selected before its parts are released; the steps that take no context
        // number follow once, after both.
        expected.push_back("etat release " + std::to_string(c));
        expected.push_back("tool library " + std::to_string(c));
    }
    for (const char* step : {"grammar", "statements", "solids", "model slots", "simulation"}) expected.push_back(step);
    EXPECT_EQ(gSteps, expected);
    EXPECT_EQ(KitVarTables[0].entries.count, 0);
    EXPECT_EQ(KitVarTables[0].entries.data, nullptr);

    // Without registered steps the release still empties what it owns.
    SetKitServices({});
    // The release selects context 0 and then context 1, so this variable is bound in table 1, the
    // one checked afterwards.
    ASSERT_NE(VarBind("A", 1, nullptr, nullptr), nullptr);
    KitReleaseAll();
    EXPECT_EQ(KitVarTables[1].entries.count, 0);
}

}  // namespace
}  // namespace control::sim::testing
