// The material-removal simulation: the stock's depth image, its start and restart, the removal
// of tool moves through KitSimCutLink, and the display of the cut stock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/control/sim/render/KitSimFixture.h"

namespace control::sim::testing {
namespace {

using KitSim = KitSimFixture;

// A single rapid that ends 5 mm above the stock's top, for tests that need a program but want the
// stock left whole.
const std::vector<Move> kIdle = {{1, 0, 5, 5, 5}};

// Both refusals answer 1: slot 0 without faces leaves nothing to project, and a null view asks for
// a restart, which needs a simulation already running.
TEST_F(KitSim, StartWithoutFacesOrWithoutRecordAnswersOneAndChangesNothing) {
    const KitView v = TopView();
    const std::int32_t size[2] = {60, 30};
    ModelSlotClear(KitModelSlots[0], 1);
    EXPECT_EQ(KitSimStart(0, &v, size, 0), 1);
    EXPECT_EQ(Sim().active, 0);
    Load(kIdle);
    EXPECT_EQ(KitSimStart(0, nullptr, nullptr, 0), 1);  // a restart with no simulation running
    EXPECT_EQ(Sim().active, 0);
    float e[4];
    KitSimExtents(e[0], e[1], e[2], e[3]);
    // With no simulation active, the extents report an image of width and height 0.
    EXPECT_EQ(e[2], 0);
    EXPECT_EQ(e[3], 0);
    KitSimReset(Sim());  // inactive: nothing to free
    EXPECT_EQ(Sim().active, 0);
}

// The count is the size divided by the 30-pixel tile side, rounded down, plus one: 60 gives 60 /
// 30 + 1 = 3 and 59 gives 1 + 1 = 2. An exact multiple therefore carries a spare tile.
TEST_F(KitSim, TilesAreAlwaysOneMoreThanWholeTiles) {
    Load(kIdle);
    struct Case {
        std::int32_t w, h, across, down;
    };
    for (const Case c : {Case{60, 30, 3, 2}, Case{59, 29, 2, 1}, Case{1, 1, 1, 1}, Case{180, 140, 7, 5}}) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        const KitView v = TopView();
        const std::int32_t size[2] = {c.w, c.h};
        ASSERT_EQ(KitSimStart(0, &v, size, 0), 0);
        EXPECT_EQ(Sim().tilesAcross, c.across);
        EXPECT_EQ(Sim().tilesDown, c.down);
        float e[4];
        KitSimExtents(e[0], e[1], e[2], e[3]);
        EXPECT_EQ(e[2], float(c.w));
        EXPECT_EQ(e[3], float(c.h));
    }
    const KitView v = TopView();
    const std::int32_t empty[2] = {0, 10};
    // An empty image still answers 0, and the run left active by the last case is gone. The answer
    // alone does not tell whether a simulation is running; the active field does.
    EXPECT_EQ(KitSimStart(0, &v, empty, 0), 0);
    EXPECT_EQ(Sim().active, 0);
}

TEST_F(KitSim, BoxSeenFromTheTopHasTwoSurfacesAPixelAndCleanOutline) {
    Load(kIdle);
    Start();
    // Chains run from the nearest surface to the farthest: the top at z 0 has depth 0 and the
    // bottom at z -10 has depth 4 x -10 = -40.
    EXPECT_EQ(Depths(Sim(), PixelX(20), PixelY(15)), (std::vector<float>{0.0f, -40.0f}));
    EXPECT_EQ(Head(Sim(), 5, 5), -1);  // outside the box
    // Surfaces pair up as entry and exit of material. An odd count on an edge pixel would leave an
    // interval open, and a later subtraction would work on a broken chain.
    for (int y = 0; y < kImageH; ++y)
        for (int x = 0; x < kImageW; ++x) {
            const std::size_t n = Depths(Sim(), x, y).size();
            ASSERT_TRUE(n == 0 || n == 2) << x << "," << y << ": " << n;
        }
    EXPECT_FLOAT_EQ(Sim().depthMax, 0);
    EXPECT_FLOAT_EQ(Sim().depthMin, -40);
    // A cutId of -1 marks a surface of the original stock; cut surfaces carry the link that made
    // them.
    EXPECT_EQ(KitSimRecords[0].nodes[Head(Sim(), PixelX(20), PixelY(15))].cutId, -1);
}

TEST_F(KitSim, StockClippedToTheWindow) {
    // The box runs off the right and bottom of the 640 x 480 window.
    const float box[6] = {0, 0, -10, 400, 300, 0};
    Load(kIdle, box);
    KitView v = TopView();
    v.offsetX = 100, v.offsetY = 400, v.scale = 2;  // x 100..900, y -200..400
    ASSERT_EQ(KitSimStart(0, &v, nullptr, 0), 0);
    // The image starts at column 100, the stock's left edge, and ends at the window's last column:
    // 639 - 100 = 539 instead of the full 800.
    EXPECT_EQ(Sim().width, kWidth - 1 - 100);
    // Rows -200 to -1 are cut off, so the height runs from row 0 to row 400, where y 0 lies.
    EXPECT_EQ(Sim().height, 400);
    // The simulation's own view is relative to the image corner: 100 - 100 = 0 across, and 400 - 0
    // = 400 down, since the clipped image begins at row 0.
    EXPECT_FLOAT_EQ(Sim().view.offsetX, 0);
    EXPECT_FLOAT_EQ(Sim().view.offsetY, 400);
    // The simulation view shows image pixel (0, 0) at the stock's corner on the screen.
    EXPECT_FLOAT_EQ(KitViews[2].current.offsetX, 100);
    EXPECT_FLOAT_EQ(KitViews[2].current.offsetY, 0);
}

TEST_F(KitSim, RestartBringsAllMaterialBackWithTheSameSizeAndView) {
    Load({{1, 0, 20, 15, 5}, {1, 1, 20, 15, -5}});
    Start();
    CutAll();
    ASSERT_FLOAT_EQ(TopDepth(20, 15), -20);
    const std::int32_t w = Sim().width, h = Sim().height;
    // Set to another mode first, so that the 2 checked below can only come from the restart.
    KitViewMode = 1;
    // A null view and a null size make the start reuse those of the running simulation, so the cut
    // at depth -20 disappears while the image keeps its geometry.
    EXPECT_EQ(KitSimStart(0, nullptr, nullptr, 1), 0);
    EXPECT_EQ(KitViewMode, 2);  // shown in the simulation view
    EXPECT_EQ(Sim().width, w);
    EXPECT_EQ(Sim().height, h);
    EXPECT_FLOAT_EQ(Sim().view.offsetX, 10);
    EXPECT_EQ(Depths(Sim(), PixelX(20), PixelY(15)), (std::vector<float>{0.0f, -40.0f}));
}

TEST_F(KitSim, RestartThroughTheFacadeStartsAgainInTheToolpathView) {
    Load({{1, 0, 20, 15, 5}, {1, 1, 20, 15, -5}});
    KitViewMode = 2;
    KitSimRestart();
    EXPECT_EQ(KitViewMode, 2);
    ASSERT_EQ(Sim().active, 1);
    EXPECT_EQ(Sim().currentLink, 0);
    // The program is wound back together with the stock: the file slot must stand where a seek
    // from the beginning lands, or the next cuts would miss the first moves.
    EXPECT_EQ(KitFileSlots[0].currentLink, StoreSeekLink(0, 0, 0, 1));
    EXPECT_GT(Sim().width, 0);
    // The toolpath view's fit sizes the image; the simulation view is centred on it.
    KitSimResume();
    EXPECT_EQ(KitSimDisplayState, 2);
}

TEST_F(KitSim, CutsAPlungeButNotARetractAndCountsBoth) {
    Load({{1, 0, 20, 15, 5}, {1, 1, 20, 15, 0}, {1, 1, 20, 15, -5}, {1, 1, 20, 15, 5}});
    Start();
    // Link 1 is not cut on its own. The sweep starts from the position held in the machine state,
    // so link 2 goes from there straight down to z -5, which is depth -20.
    EXPECT_EQ(KitSimCutLink(0, 2), 1);
    EXPECT_FLOAT_EQ(TopDepth(20, 15), -20);
    EXPECT_FLOAT_EQ(TopDepth(20 + 2.5f, 15), -20);  // inside the 3 mm radius
    EXPECT_FLOAT_EQ(TopDepth(20 + 3.5f, 15), 0);    // outside it
    const KitSimNode* bottom = TopNode(20, 15);
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(bottom->colour, 10);  // tool index 0
    EXPECT_EQ(bottom->cutId, 2);    // context 0, the link that cut
    // The contact mark is a bit inside shade, so it is tested with the mask and not by comparing
    // the whole value.
    EXPECT_EQ(bottom->shade & kSimContactShade, 0);
    EXPECT_EQ(Sim().contactCount, 0);
    EXPECT_EQ(KitSimCutLink(0, 3), 1);  // the retract removes nothing more
    EXPECT_FLOAT_EQ(TopDepth(20, 15), -20);
    // The tip is at z 5 although the retract removed nothing: the machine state has to follow
    // every link, because the next sweep starts from it.
    const float* tip = EtatActiveState(KitEtats[0]).pts;
    EXPECT_FLOAT_EQ(tip[2], 5);
}

TEST_F(KitSim, RapidThroughTheStockLeavesContactSurfacesAndIsCounted) {
    Load({{1, 0, 5, 15, 5}, {1, 0, 5, 15, -2}, {1, 0, 35, 15, -2}, {1, 0, 35, 15, 5}});
    Start();
    CutAll();
    const KitSimNode* n = TopNode(20, 15);
    ASSERT_NE(n, nullptr);
    // The tip passes at z -2, so the floor lies at 4 x -2 = -8. A rapid removes material like a
    // feed; the difference is the mark on the surfaces it leaves.
    EXPECT_FLOAT_EQ(n->depth, -8);
    EXPECT_NE(n->shade & kSimContactShade, 0);
    EXPECT_GE(Sim().contactCount, 1);
    // The traverse in link 2 also touches material, but the field keeps the block of the first
    // contact and is not overwritten by later ones.
    EXPECT_EQ(Sim().contactFirstBlock, 1);  // the rapid plunge
}

TEST_F(KitSim, ShankInTheMaterialLeavesContactSurfacesOnlyWhereTheShankCut) {
    // A feed 25 deep with 20 of cutting length, seen from the front: the walls of the slot are
    // inside each ray; above z -5 the shank made them.
    const float deep[6] = {0, 0, -40, 40, 30, 0};
    // The tip at z -25 with 20 of cutting length puts the top of the cutting part at z -5. The
    // stock is 40 deep so that the slot does not break through its bottom.
    Load({{1, 0, 5, 15, 5}, {1, 1, 5, 15, -25}, {1, 1, 35, 15, -25}}, deep);
    const KitView v = FrontView(10);
    const std::int32_t size[2] = {kImageW, 200};
    ASSERT_EQ(KitSimStart(0, &v, size, 0), 0);
    KitFileSlots[0].currentLink = 0;
    KitSimGotoLink(0, 0);
    CutAll();
    struct Case {
        float z;
        bool contact;
    };
    // The two heights lie on either side of z -5: z -2 is row 10 + 8 = 18, cut by the shank, and z
    // -15 is row 10 + 60 = 70, cut by the flutes.
    for (const Case c : {Case{-2, true}, Case{-15, false}}) {
        SCOPED_TRACE(c.z);
        const int x = PixelX(20), y = int(10 - kScale * c.z);
        const std::vector<float> d = Depths(Sim(), x, y);
        // Depth is -4y here, so the ray meets the front face at 0, the slot's walls at -48 and -72
        // and the back face at -120: four surfaces, two intervals of material.
        ASSERT_EQ(d.size(), 4u);
        EXPECT_NEAR(d[1], -12 * kScale, 1);  // the slot's walls at y 12 and 18
        EXPECT_NEAR(d[2], -18 * kScale, 1);
        // The second node in the chain is the wall at y 12, the first surface the tool made on
        // this ray.
        const std::int32_t wall = Sim().nodes[Head(Sim(), x, y)].next;
        EXPECT_EQ((Sim().nodes[wall].shade & kSimContactShade) != 0, c.contact);
        EXPECT_EQ(Sim().nodes[Head(Sim(), x, y)].cutId, -1);  // the front face is stock
    }
    EXPECT_GE(Sim().contactCount, 1);
    // The plunge's wall counts as cut by the widest cutting point; the feed is the first contact.
    EXPECT_EQ(Sim().contactFirstBlock, 2);
}

TEST_F(KitSim, ShortMovesAreMergedIntoTheNextOne) {
    // Nine moves of 0.05 along x at depth 2: each alone is too short, together they cut.
    std::vector<Move> moves = {{1, 0, 20, 15, 5}, {1, 1, 20, 15, -2}};
    // Each step is half of the 0.1 mm that SetUp puts in KitMinSweepLength.
    for (int k = 1; k <= 9; ++k) moves.push_back({1, 1, 20 + 0.05f * float(k), 15, -2});
    Load(moves);
    Start();
    CutAll();
    EXPECT_FLOAT_EQ(TopDepth(20, 15), -8);
    // This pixel is column 103, which stands for x 23.25. The plunge at x 20 reaches only to x 23,
    // so the pixel is cut only if the short steps are added up instead of being dropped one by
    // one.
    EXPECT_FLOAT_EQ(TopDepth(23.3f, 15), -8);  // the merged 0.45 mm reached past the plunge's 3
}

TEST_F(KitSim, SweepOfAShortMoveChangesNothingAndLongTravelAsksForARefresh) {
    Load(kIdle);
    Start();
    // The sweep is called directly here, so the tool record, the move kind and the loaded tool
    // number have to be set by hand before it.
    KitSimToolRecordSetup(Sim());
    EtatMotionState& state = EtatActiveState(KitEtats[0]);
    state.move = 1;
    state.loadtl.num = 1;
    const float axis[3] = {0, 0, 1}, ref[3] = {1, 0, 0};
    float travel = 0;
    std::int32_t refresh = 0;
    const float a[3] = {20, 15, -2}, b[3] = {20.05f, 15, -2};
    // The end point and its axis come before the start point and its axis. The 0.05 mm move
    // answers 0 and adds nothing to the travel, which lets a caller keep the old start for the
    // next move.
    EXPECT_EQ(KitToolEnvelopeSweep(Sim(), state, 1, b, axis, ref, a, axis, 0, travel, refresh), 0);
    EXPECT_EQ(travel, 0);
    EXPECT_EQ(TopDepth(20, 15), 0);
    struct Step {
        float length;
        float travelAfter;
        std::int32_t refreshAfter;
    };
    float x = 20;
    // Travel adds up over sweeps: 5, then 10 without a refresh, then 10.5, which raises the flag
    // and sets the travel back to 0.
    for (const Step s : {Step{5, 5, 0}, Step{5, 10, 0}, Step{0.5f, 0, 1}}) {
        // At z 3 the tool passes above the stock, so travel and refresh do not depend on material
        // being removed.
        const float p[3] = {x, 15, 3}, q[3] = {x + s.length, 15, 3};
        EXPECT_EQ(KitToolEnvelopeSweep(Sim(), state, 1, q, axis, ref, p, axis, 0, travel, refresh), 1);
        EXPECT_FLOAT_EQ(travel, s.travelAfter);
        EXPECT_EQ(refresh, s.refreshAfter);
        x += s.length;
    }
}

TEST_F(KitSim, TurningAxisCutsNothingAndSaysSo) {
    Load(kIdle);
    Start();
    KitSimToolRecordSetup(Sim());
    EtatMotionState& state = EtatActiveState(KitEtats[0]);
    state.move = 1;
    state.loadtl.num = 1;
    // Even a tilt this small counts as a turning axis; the cosine between the start and end axes
    // differs from 1 by only 0.00012.
    const double a = 0.9 * 3.14159265358979 / 180;  // 0.9 degree: cosine 0.99988
    const float start[3] = {0, 0, 1}, end[3] = {float(std::sin(a)), 0, float(std::cos(a))}, ref[3] = {1, 0, 0};
    const float p[3] = {20, 15, 5}, q[3] = {20, 15, -5};
    float travel = 0;
    std::int32_t refresh = 0;
    ::testing::internal::CaptureStdout();
    // The answer is 1, as for a sweep that was made, and not the 0 of a move that is too short,
    // although the path leads 5 mm into the stock and leaves it whole.
    EXPECT_EQ(KitToolEnvelopeSweep(Sim(), state, 1, q, end, ref, p, start, 0, travel, refresh), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), " enveloppe 5 non developpee \n");
    // The full length from z 5 to z -5 counts as travel even though nothing was cut.
    EXPECT_FLOAT_EQ(travel, 10);
    EXPECT_FLOAT_EQ(TopDepth(20, 15), 0);
}

TEST_F(KitSim, AMoveWhoseToolIsNotLoadedAdvancesAndIsReportedOncePerRun) {
    Load({{1, 0, 5, 15, 5}, {1, 1, 5, 15, -2}, {1, 1, 10, 15, -2}, {1, 1, 15, 15, -2}});
    Start();
    // The number is changed after Start, so the program and the stock are set up with a valid tool
    // and only the lookup during the cuts fails.
    KitToolTables[2].tools[0].number = 77;  // the loaded tool no longer answers to number 1
    ::testing::internal::CaptureStdout();
    CutAll();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The tool table is shared state: the number goes back before the second Start, and again at
    // the end of the test.
    KitToolTables[2].tools[0].number = 1;
    std::size_t seen = 0;
    // Counts the occurrences of the message. Three feeds run without a tool, yet it must be
    // printed once.
    for (std::size_t at = out.find("Aucun outil defini"); at != std::string::npos; at = out.find("Aucun outil defini", at + 1))
        ++seen;
    EXPECT_EQ(seen, 1u);
    EXPECT_FLOAT_EQ(TopDepth(10, 15), 0);
    // The tip has reached the last feed's x 15, so links without a tool still move the machine
    // state.
    EXPECT_FLOAT_EQ(EtatActiveState(KitEtats[0]).pts[0], 15);
    // A new run reports it again.
    Start();
    KitToolTables[2].tools[0].number = 77;
    ::testing::internal::CaptureStdout();
    CutAll();
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Aucun outil defini"), std::string::npos);
    KitToolTables[2].tools[0].number = 1;
}

TEST_F(KitSim, AFullNodePoolStopsTheSimulationAndTheProgramGoesOn) {
    // Seen from the front, a hole in the middle of the block splits each ray's interval in two:
    // the cut needs new nodes.
    Load({{1, 0, 20, 15, 5}, {1, 1, 20, 15, -5}, {1, 0, 20, 15, 5}, {1, 0, 35, 15, 5}});
    // From the top this plunge would only lower a surface and could reuse its node. From the front
    // the chain 0, -120 becomes 0, -48, -72, -120, two nodes more.
    KitView v;
    ViewSetStandard(v, 3);
    v.scale = kScale, v.offsetX = 10, v.offsetY = 50;
    const std::int32_t size[2] = {kImageW, kImageH};
    ASSERT_EQ(KitSimStart(0, &v, size, 0), 0);
    KitFileSlots[0].currentLink = 0;
    KitSimGotoLink(0, 0);
    // The cap is counted in nodes. Together with an empty free list and a used count equal to the
    // capacity, it makes the next allocation fail; TearDown sets the cap back.
    KitSimNodeCap = Sim().nodeCapacity;  // no more growth
    Sim().freeCount = 0;
    Sim().nodesUsed = Sim().nodeCapacity;
    ::testing::internal::CaptureStdout();
    CutAll();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERREUR d'allocation RECORD"), std::string::npos);
    // Running out of nodes in the middle of a cut ends the simulation and releases its tiles, so
    // code that runs after a cut must check active before it touches them.
    EXPECT_EQ(Sim().active, 0);
    EXPECT_EQ(Sim().tiles, nullptr);
    EXPECT_EQ(KitSimCutLink(0, 3), 1);  // inactive: the program goes on without it
    // A start that cannot hold the stock stops the same way.
    KitSimNodeCap = 100;
    ::testing::internal::CaptureStdout();
    // The block covers about 160 x 40 pixels with two surfaces each, near 12800 nodes against a
    // cap of 100. The start still answers 0, and the failure shows in active.
    EXPECT_EQ(KitSimStart(0, &v, size, 0), 0);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("ERREUR d'allocation RECORD"), std::string::npos);
    EXPECT_EQ(Sim().active, 0);
}

TEST_F(KitSim, ToolTileThatCannotBeAllocatedCutsNothing) {
    Load({{1, 0, 5, 15, 5}, {1, 1, 5, 15, -2}, {1, 1, 35, 15, -2}});
    Start();
    // The guard refuses requests of exactly one tile. It is set after Start, so the stock's own
    // tiles exist already and only the tool's tile fails.
    KitSetAllocGuard([](std::size_t bytes) { return bytes == sizeof(KitSimTile); });
    ::testing::internal::CaptureStdout();
    CutAll();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The guard is global and would otherwise refuse tiles in later tests.
    KitSetAllocGuard({});
    EXPECT_NE(out.find("ERREUR d'allocation OUTIL BLOC"), std::string::npos);
    EXPECT_FLOAT_EQ(TopDepth(20, 15), 0);
    EXPECT_FLOAT_EQ(EtatActiveState(KitEtats[0]).pts[0], 35);
    // Unlike a full node pool, a missing tool tile costs only the cut: the stock's chains are
    // intact, so the simulation stays active.
    EXPECT_EQ(Sim().active, 1);
}

TEST_F(KitSim, TilesOutsideTheMoveStayClean) {
    Load({{1, 0, 5, 5, 5}, {1, 1, 5, 5, -2}});
    Start();
    CutAll();
    const SIMUL& s = Sim();
    int dirty = 0;
    for (std::int32_t i = 0; i < s.tilesAcross * s.tilesDown; ++i) {
        const KitSimTile& t = s.tiles[i];
        // The plunge covers 2 to 8 mm both ways, columns 18 to 42 and rows 98 to 122. Rows run
        // against v, so PixelY(8) is the upper edge. A tile is near when it overlaps this square.
        const bool near = t.x0 <= PixelX(8) && t.x0 + kSimTile > PixelX(2) && t.y0 <= PixelY(2) &&
                          t.y0 + kSimTile > PixelY(8);
        // Near tiles may stay clean, since the square is larger than the round tool; the count
        // below asks for at least one dirty tile.
        if (!near) EXPECT_EQ(t.dirty, 0) << t.x0 << "," << t.y0;
        dirty += t.dirty;
    }
    EXPECT_GT(dirty, 0);
    // A second pass along the same path removes nothing more: no tile turns dirty.
    for (std::int32_t i = 0; i < s.tilesAcross * s.tilesDown; ++i) s.tiles[i].dirty = 0;
    // Only the program is wound back; the stock keeps its cut. The flag follows changed pixels and
    // not tiles visited, so the repeated path must leave all flags at 0.
    Sim().currentLink = 0;
    KitSimGotoLink(0, 0);
    CutAll();
    for (std::int32_t i = 0; i < s.tilesAcross * s.tilesDown; ++i) EXPECT_EQ(s.tiles[i].dirty, 0);
}

// ---- pixel subtraction ----

// A pool of nodes holding the stock chain and the tool chain of one pixel.
struct PixelCase {
    const char* what;
    // Depths are listed from near to far as pairs of entry and exit: {10, 0} is material from 10
    // down to 0.
    std::vector<float> stock, tool, expected;
    // What KitSimSubtractPixel must answer: 1 when the stock's chain was altered, 0 when it was
    // left alone.
    std::int32_t changed;
    bool split;  // the new inner surfaces are copies of the tool's
};

// Builds a chain in the order given, which must be from near to far, and returns its head, or -1
// for an empty list. Links are pool indices, looked up again after each allocation.
std::int32_t Chain(SIMUL& s, const std::vector<float>& depths, std::int32_t cutId) {
    std::int32_t head = -1, prev = -1;
    for (float d : depths) {
        const std::int32_t n = KitSimNodeAlloc(s, nullptr);
        // The link starts at -1, so the last node ends the chain. Stock, with a negative cutId,
        // gets colour 0 and the tool gets 11, which lets copied surfaces be recognised later.
        s.nodes[n] = {d, cutId, -1, std::uint8_t(cutId < 0 ? 0 : 11), 64};
        if (prev < 0) head = n;
        else s.nodes[prev].next = n;
        prev = n;
    }
    return head;
}

TEST(KitSimPixel, SubtractionIsABooleanDifferenceOfIntervals) {
    // For the two stock intervals, 10 to 6 and 4 to 0, a tool from 8 to 2 leaves 10 to 8 and 2 to
    // 0: the gap disappears inside the cut. Depths 0.001 apart stand for surfaces that coincide.
    const PixelCase cases[] = {
        {"an inner interval splits the stock", {10, 0}, {7, 3}, {10, 7, 3, 0}, 1, true},
        {"a covering interval empties the pixel", {10, 0}, {12, -2}, {}, 1, false},
        {"the tool above the stock", {10, 0}, {20, 15}, {10, 0}, 0, false},
        {"the top cut down", {10, 0}, {20, 4}, {4, 0}, 1, false},
        {"both enter at the same depth: the stock's surface goes", {10, 0}, {10.001f, 5}, {5, 0}, 1, false},
        {"one leaves where the other enters: the stock's surface stays", {10, 0}, {20, 10.001f}, {10, 0}, 0},
        {"both leave at the same depth: the stock's surface goes", {10, 0}, {5, -0.001f}, {10, 5}, 1, false},
        {"two stock intervals, the tool across the gap", {10, 6, 4, 0}, {8, 2}, {10, 8, 2, 0}, 1, false},
        {"an interval of no thickness takes nothing", {10, 0}, {5, 5}, {10, 0}, 0, false},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Stock and tool have separate pools, so a tool surface that stays in the result must be
        // copied into the stock's pool.
        SIMUL stock, tool;
        std::int32_t head = Chain(stock, c.stock, -1);
        const std::int32_t toolHead = Chain(tool, c.tool, 5);
        // The head is passed by address because the cut may replace the first surface or leave the
        // chain empty.
        EXPECT_EQ(KitSimSubtractPixel(stock, &head, tool, toolHead), c.changed);
        std::vector<float> got;
        // The limit of 16 ends the walk if a wrong link ever closes the chain into a loop.
        for (std::int32_t n = head; n >= 0 && got.size() < 16; n = stock.nodes[n].next) got.push_back(stock.nodes[n].depth);
        ASSERT_EQ(got.size(), c.expected.size());
        // The tolerance is just above the 0.001 that separates coinciding surfaces in the cases.
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 0.0011f);
        if (c.split) {
            EXPECT_EQ(stock.nodes[stock.nodes[head].next].cutId, 5);
            EXPECT_EQ(stock.nodes[stock.nodes[head].next].colour, 11);
        }
        // These records are filled by hand and own nothing but their node pools.
        KitFree(stock.nodes);
        KitFree(tool.nodes);
    }
}

TEST(KitSimPixel, StockSurfacesArrivingTwiceAreKeptOnce) {
    SIMUL s;
    // At scale 4 two surfaces count as one within 0.002 x 4 = 0.008, so the one 0.007 away is
    // dropped.
    s.view.scale = 4;
    s.tilesAcross = s.tilesDown = 1;
    KitSimTile tile;
    KitSimTileInit(tile, 0, 0);
    s.tiles = &tile;
    KitSimInsertStockSurface(s, 3, 4, 10.0, 0.5);
    KitSimInsertStockSurface(s, 3, 4, 10.0 + 0.007, 0.5);  // within 0.002 x scale
    KitSimInsertStockSurface(s, 3, 4, -5.0, 0.5);
    // Column 99 lies beyond the single tile and must be ignored without writing outside the grid.
    KitSimInsertStockSurface(s, 99, 4, 1.0, 0.5);  // outside the tile grid
    std::vector<float> got;
    for (std::int32_t n = tile.rows[4].heads[3]; n >= 0; n = s.nodes[n].next) got.push_back(s.nodes[n].depth);
    EXPECT_EQ(got, (std::vector<float>{10, -5}));
    EXPECT_EQ(s.nodes[tile.rows[4].heads[3]].shade, 63);
    // The tile is a local variable lent to the record, so the pointer is taken away and only the
    // node pool is freed.
    s.tiles = nullptr;
    KitFree(s.nodes);
}

// ---- display ----

TEST_F(KitSim, DisplayColoursStockCutsAndContacts) {
    // A feed slot from x 5 to 20, then a rapid plunge at x 30.
    Load({{1, 0, 5, 15, 5}, {1, 1, 5, 15, -2}, {1, 1, 20, 15, -2}, {1, 0, 20, 15, 5}, {1, 0, 30, 15, 5},
          {1, 0, 30, 15, -2}});
    Start();
    CutAll();
    // The tool gets a colour of its own, so that its cuts can be told from both the stock and the
    // rapid's red.
    KitSetToolColour(1, 0, 255, 0);
    KitViewMode = 2;
    KitViews[2].current = KitViews[2].saved[0];
    KitViews[2].current.offsetX = 0, KitViews[2].current.offsetY = 0;  // image pixels on screen
    KitDisplayMode = 0;
    const std::int32_t tool = KitToolColour(KitToolAt(2, 0)->colour), stock = KitColourSlots.stock,
                       red = KitMotionColours.rapid;
    // Were two of these colours equal, the index ranges below could not show which one was drawn.
    ASSERT_NE(tool, stock);
    ASSERT_NE(tool, red);
    struct Case {
        const char* what;
        std::int32_t monochrome;
        float u, v;
        std::int32_t colour;
    };
    const Case cases[] = {
        {"feed floor", 0, 12, 15, tool},       {"feed floor in monochrome", 1, 12, 15, stock},
        {"rapid", 0, 30, 15, red},             {"rapid in monochrome", 1, 30, 15, red},
        {"uncut stock", 0, 30, 25, stock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Monochrome draws ordinary cuts in the stock's colour but keeps contacts red, so a rapid
        // into material stays visible.
        KitMonochrome = c.monochrome;
        KitRedraw(nullptr, nullptr);
        const std::uint16_t index =
            KitWindowImage.ibuffer[std::size_t(PixelY(c.v)) * KitWindowImage.width + std::size_t(PixelX(c.u))];
        // Each colour owns a range of indices and the shade picks one within it, so the check is
        // on the range and not on an exact value.
        EXPECT_GE(index, KitColourFirst(c.colour));
        EXPECT_LE(index, KitColourFull(c.colour));
    }
}

TEST_F(KitSim, EmptiedPixelsAreRedrawnAsBackgroundAndScaleTwoDrawsSquares) {
    // Through the whole 10 mm of stock: the pixels under the tool are emptied.
    Load({{1, 0, 20, 15, 5}, {1, 1, 20, 15, -12}});
    Start();
    KitViewMode = 2;
    KitViews[2].current = KitViews[2].saved[0];
    KitViews[2].current.offsetX = 0, KitViews[2].current.offsetY = 0;
    KitRedraw(nullptr, nullptr);
    const std::size_t at = std::size_t(PixelY(15)) * KitWindowImage.width + std::size_t(PixelX(20));
    const std::uint16_t before = KitWindowImage.ibuffer[at];
    CutAll();
    EXPECT_TRUE(Depths(Sim(), PixelX(20), PixelY(15)).empty());
    // Cutting changes only the chains and the dirty flags; the window image waits for
    // KitSimDrawDirty.
    EXPECT_EQ(KitWindowImage.ibuffer[at], before);  // not drawn yet
    KitSimDrawDirty(Sim());
    EXPECT_EQ(KitWindowImage.ibuffer[at], KitColourFull(KitColourSlots.background));
    // An emptied pixel must also lose its depth. With the old stock depth left in place, later
    // depth tests there would still see the removed surface.
    EXPECT_EQ(KitWindowImage.zbuffer[at], -1000000.0f);
    for (std::int32_t i = 0; i < Sim().tilesAcross * Sim().tilesDown; ++i) EXPECT_EQ(Sim().tiles[i].dirty, 0);

    // At scale 2 an image pixel is a square of half size 1.5 about twice its position.
    KitViews[2].current.scale = 2;
    KitRedraw(nullptr, nullptr);
    const int x = PixelX(5), y = PixelY(5);
    const std::int32_t stock = KitColourSlots.stock;
    // The pixel at (30, 110) is drawn about (60, 220). A half size of 1.5 covers offsets -1 to 1,
    // so all nine window pixels must show stock.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const std::uint16_t i = KitWindowImage.ibuffer[std::size_t(2 * y + dy) * KitWindowImage.width + std::size_t(2 * x + dx)];
            EXPECT_GE(i, KitColourFirst(stock));
            EXPECT_LE(i, KitColourFull(stock));
        }
}

TEST_F(KitSim, ToolSpriteIsReusedAtTheSamePlaceAndRefusedWhenTooWide) {
    Load(kIdle);
    Start();
    KitViewMode = 2;
    KitViews[2].current = KitViews[2].saved[0];
    KitViews[2].current.offsetX = 0, KitViews[2].current.offsetY = 0;
    float length[3];
    ENT* shape = KitToolGetShape(length, 1);
    ASSERT_NE(shape, nullptr);
    KitMat frame;
    const KitVec at{20, 15, 5};
    EntComposeTransform(*shape, &frame, &at);
    KitVec origin;
    std::int32_t rect[4];
    // Without this, a picture kept from an earlier render could be reused and the first call would
    // prove nothing.
    KitImageInvalidate(KitToolDepthImage);
    ASSERT_EQ(ToolSpriteRender(Sim().view, KitToolDepthImage, origin, rect, *shape), 1);
    EXPECT_NEAR(origin.x, float(PixelX(20)), 1);
    // The 6 mm tool is 24 pixels wide at 4 pixels a millimetre, with 4 allowed for the margin.
    EXPECT_LE(rect[2] - rect[0], 6 * int(kScale) + 4);
    // A mark in the sprite survives a second render at the same place: nothing was filled.
    KitToolDepthImage.ibuffer[0] = 12345;
    ASSERT_EQ(ToolSpriteRender(Sim().view, KitToolDepthImage, origin, rect, *shape), 1);
    EXPECT_EQ(KitToolDepthImage.ibuffer[0], 12345);
    // A shift of 1 mm is 4 image pixels, so the kept picture no longer fits and refilling it wipes
    // out the mark.
    const KitVec moved{21, 15, 5};
    EntComposeTransform(*shape, &frame, &moved);
    ASSERT_EQ(ToolSpriteRender(Sim().view, KitToolDepthImage, origin, rect, *shape), 1);
    EXPECT_NE(KitToolDepthImage.ibuffer[0], 12345);
    // Zoomed so that the tool spans more than half the window: no sprite.
    KitViews[2].current.scale = 30;
    // The display scale multiplies image pixels: 24 x 30 = 720 window pixels, more than half of
    // 640.
    EXPECT_EQ(ToolSpriteRender(Sim().view, KitToolDepthImage, origin, rect, *shape), 0);
}

TEST_F(KitSim, DrawToolAtRedrawsDirtyTilesAndLeavesNoToolBehind) {
    Load({{1, 0, 20, 15, 5}, {1, 1, 20, 15, -12}});
    Start();
    KitViewMode = 2;
    KitViews[2].current = KitViews[2].saved[0];
    KitViews[2].current.offsetX = 0, KitViews[2].current.offsetY = 0;
    KitDisplayMode = 2;
    KitRedraw(nullptr, nullptr);
    CutAll();
    // The last move leaves the tool standing in the hole it cut. The call must bring the dirty
    // tiles up to date and then take the sprite off again, or the pixel checked below would show
    // the tool.
    KitSimDrawTool();
    for (std::int32_t i = 0; i < Sim().tilesAcross * Sim().tilesDown; ++i) EXPECT_EQ(Sim().tiles[i].dirty, 0);
    // The bitmap under the sprite was repainted from the index buffer: the hole shows.
    EXPECT_EQ(Pixel(PixelX(20), PixelY(15)), Rgb(KitColourSlots.background));
}

}  // namespace
}  // namespace control::sim::testing
