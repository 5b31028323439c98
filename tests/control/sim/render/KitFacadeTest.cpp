// The kit as the machine-control program drives it: start, binding to a window, colours and
// tools, the load road (through a small test loader of a PCB file) and the kit lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "control/sim/cl/KitTools.h"
#include "control/sim/cl/KitVariables.h"
#include "control/sim/render/KitArc.h"
#include "control/sim/render/KitLock.h"
#include "control/sim/render/KitSolids.h"
#include "tests/control/sim/render/KitFacadeFixture.h"
#include "tests/control/sim/render/KitTestLoader.h"

namespace control::sim::testing {
namespace {

namespace gfx = platform::gfx;

using KitStart = KitFacadeFixture;

// KitInit returns 0 here although it ignores the white background and the null file name. The
// fixture relies on this, because each suite name built on it calls StartKit again in the same
// process.
TEST_F(KitStart, ASecondStartChangesNothingNotEvenTheBackground) {
    const KitColourSlotSet before = KitColourSlots;
    const std::int32_t paletteUsed = KitPaletteUsed;
    EXPECT_EQ(KitInit(255, 255, 255, 20, nullptr), 0);
    EXPECT_EQ(std::memcmp(&before, &KitColourSlots, sizeof before), 0);
    EXPECT_EQ(Rgb(KitColourSlots.background), gfx::RGB(0, 0, 0));
    EXPECT_EQ(KitPaletteUsed, paletteUsed);
    EXPECT_EQ(KitShades, 20);
}

TEST_F(KitStart, AMissingControlFileIsReportedAndTheKitStartsOnDefaults) {
    KitInitDone = 0;  // as the program leaves it when it shuts down
    // Drops earlier messages, so that the check below sees only those of this start.
    boxes.clear();
    EXPECT_EQ(KitInit(0, 0, 0, 20, "Simulation\\Absente.dat"), 0);
    EXPECT_EQ(KitInitDone, 1);
    EXPECT_FALSE(boxes.empty());  // the control file's message
    KitAttachWindow(surface.get(), kWidth, kHeight, 1);
    EXPECT_GE(KitCurrentWindow, 0);

    // Started again on the shipped machine for the tests that follow.
    KitInitDone = 0;
    // Clearing the flag first is needed, since a start on a kit already marked as started would
    // keep the defaults.
    ASSERT_EQ(StartKit(), 0);
    KitAttachWindow(surface.get(), kWidth, kHeight, 1);
    EXPECT_GE(KitCurrentWindow, 0);
    EXPECT_EQ(KitViewMode, 1);
}

TEST_F(KitStart, MachineFolderGivesTheMachineOfItsControlFile) {
    // The shipped three-axis mill: three axes and a head.
    EXPECT_EQ(KitEtats[0].machine, kMachineMill);
    EXPECT_GE(KitEtats[0].axisCount, 3);
    // Comparing the first and the last entry shows that tools start out in the same colour.
    EXPECT_EQ(KitColourSlots.tools[0], KitColourSlots.tools[24]);
    EXPECT_EQ(Rgb(KitMotionColours.rapid), gfx::RGB(255, 0, 0));
}

// The program's end gives back what the kit holds; drawing asked for afterwards does nothing.
TEST_F(KitStart, TheEndGivesBackTheKitAndLaterBindingsDoNothing) {
    ASSERT_GE(KitCurrentWindow, 0);
    ASSERT_TRUE(KitHasMachineModel());
    KitShutdown();
    EXPECT_EQ(KitInitDone, 0);
    EXPECT_EQ(KitCurrentWindow, -1);
    EXPECT_EQ(KitSolidCount, 0);
    EXPECT_FALSE(KitHasMachineModel());
    // The surface is valid; it is the ended kit that makes the call do nothing, so the current
    // window stays at -1.
    KitAttachWindow(surface.get(), kWidth, kHeight, 1);
    EXPECT_EQ(KitCurrentWindow, -1);
    KitShutdown();  // a second end changes nothing
    EXPECT_EQ(KitInitDone, 0);

    // Started again on the shipped machine for the tests that follow.
    ASSERT_EQ(StartKit(), 0);
    // The suite starts the kit only once, before its first test, so this test has to start it
    // again itself. KitShutdown has already cleared the flag, so it need not be reset by hand
    // here.
    KitAttachWindow(surface.get(), kWidth, kHeight, 1);
    EXPECT_GE(KitCurrentWindow, 0);
    EXPECT_TRUE(KitHasMachineModel());
}

using KitAttach = KitFacadeFixture;

TEST_F(KitAttach, DoesNothingWhenTheKitIsNotStarted) {
    const std::int32_t slot = KitCurrentWindow, mode = KitAttachMode;
    ui::DrawingSurface other("autre", 100, 100);
    // Only the flag is cleared; the window and its settings stay in place, so any change made by
    // the call would show. The flag is set again before the checks.
    KitInitDone = 0;
    KitAttachWindow(&other, 100, 100, 3);
    KitInitDone = 1;
    EXPECT_EQ(KitCurrentWindow, slot);
    // The first surface must still be the bound one, because the other is destroyed when this test
    // ends.
    EXPECT_EQ(KitWindows[slot].handle, surface.get());
    EXPECT_EQ(KitWindows[slot].width, kWidth);
    EXPECT_EQ(KitAttachMode, mode);
}

TEST_F(KitAttach, AResizePansAZoomedViewByHalfTheGrowth) {
    KitViewMode = 0;
    const float one = 1.0f;
    ViewZoomCentre(&one);  // kind 2: changed by the user
    // A copy, because attaching again changes the current view in place.
    const KitView zoomed = KitViews[0].current;
    // Growing by 60 x 40 moves the offsets by 30 and 20, so what was in the middle of the window
    // stays there at the same scale.
    KitAttachWindow(surface.get(), kWidth + 60, kHeight + 40, 1);
    EXPECT_FLOAT_EQ(KitViews[0].current.offsetX, zoomed.offsetX + 30);
    EXPECT_FLOAT_EQ(KitViews[0].current.offsetY, zoomed.offsetY + 20);
    EXPECT_FLOAT_EQ(KitViews[0].current.scale, zoomed.scale);
    EXPECT_EQ(KitWindowImage.width, kWidth + 60);
}

TEST_F(KitAttach, TheRunWindowGetsItsOwnViewBackAfterTheMainViewTookTheKit) {
    KitDrawnViewMode = -1;
    // Mode 2 is the run window and mode 1 the main view. Both show view mode 1 and so share
    // KitViews[1], which means the run window's zoom has to be kept elsewhere while the main view
    // has the kit.
    KitAttachWindow(surface.get(), kWidth, kHeight, 2);
    EXPECT_EQ(KitViewMode, 1);
    EXPECT_EQ(KitViews[1].standard, kViewIsometric);
    ViewZoomWindow(100, 100, 300, 260);
    const KitView zoomed = KitViews[1].current;

    KitAttachWindow(surface.get(), kWidth, kHeight, 1);  // the main view: isometric again
    // Kind 1 shows that the zoom made in the run window did not carry over into the main view.
    EXPECT_EQ(KitViews[1].current.kind, 1);
    KitAttachWindow(surface.get(), kWidth, kHeight, 2);
    EXPECT_EQ(KitViewMode, 1);
    // Kind 2 with the old scale and offset shows that the zoom itself came back, not a fresh
    // isometric view.
    EXPECT_EQ(KitViews[1].current.kind, 2);
    EXPECT_FLOAT_EQ(KitViews[1].current.scale, zoomed.scale);
    EXPECT_FLOAT_EQ(KitViews[1].current.offsetX, zoomed.offsetX);
}

using KitViewCommands = KitFacadeFixture;

TEST_F(KitViewCommands, ZoomWindow) {
    struct Case {
        std::int32_t mode, x0, y0, x1, y1;
        float factor;  // 0: nothing happens
    };
    const Case cases[] = {
        {1, 100, 100, 103, 200, 0},                    // 3 pixels wide
        {1, 100, 100, 200, 103, 0},                    // 3 pixels high
        {1, 100, 100, 104, 200, 4.8f},                 // 4 pixels: min(640 / 4, 480 / 100)
        {2, 0, 0, 246, 100, 3.0f},                     // 2.6 made whole
        {2, 0, 0, 1600, 1200, 1.0f / 3.0f},            // 0.4: 1 / 2.5 rounds to 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x1);
        // Each case starts from fresh views, so the zoom factors do not multiply from one case to
        // the next.
        ViewInitAll();
        KitViewMode = c.mode;
        // This is a copy while the view after the zoom is a reference; with two references the
        // comparison would be of the view with itself.
        const KitView before = CurrentView();
        ViewZoomWindow(c.x0, c.y0, c.x1, c.y1);
        const KitView& after = CurrentView();
        if (c.factor == 0) {
            EXPECT_EQ(after.kind, before.kind);
            EXPECT_FLOAT_EQ(after.scale, before.scale);
            continue;
        }
        EXPECT_EQ(after.kind, 2);
        // After a zoom by window the view no longer counts as one of the standard views.
        EXPECT_EQ(KitViews[c.mode].standard, -1);
        EXPECT_NEAR(after.scale / before.scale, c.factor, 1e-5);
        // The middle of the window moves to the middle of the surface. For columns 100 to 104 the
        // middle is 102 and the factor 4.8, so an offset of 320 would become (320 - 102) * 4.8 +
        // 320 = 1366.4. The middle is taken in whole pixels.
        const float expectedX = (before.offsetX - float((c.x0 + c.x1) / 2)) * c.factor + float(kWidth / 2);
        // Mode 2 drops the fraction of the offset, just as it works with whole zoom steps.
        EXPECT_NEAR(after.offsetX, c.mode == 2 ? std::trunc(expectedX) : expectedX, 1e-3);
    }
}

TEST_F(KitViewCommands, RotationKeepsTheRotationCentreOnItsPixel) {
    // The centre lies away from the origin, so that a turn about the origin would move its pixel
    // and fail the test.
    KitRotationCentre = {30, -20, 5};
    // A reference, so the second projection uses the view as the rotation leaves it. Only X and Y
    // are compared, as they alone give the pixel.
    KitView& view = CurrentView();
    const KitVec before = ViewProject(view, KitRotationCentre);
    ViewRotateInt(35, -2);
    const KitVec after = ViewProject(view, KitRotationCentre);
    EXPECT_NEAR(after.x, before.x, 1e-3);
    EXPECT_NEAR(after.y, before.y, 1e-3);
}

TEST_F(KitViewCommands, CentreOnStockTakesTheMiddleOfTheBox) {
    // The box is given as its lowest corner followed by its highest, so the middle in Z is (-20 +
    // 0) / 2 = -10.
    const float box[6] = {0, 0, -20, 100, 60, 0};
    ASSERT_EQ(ModelMakeBox(0, box), 0);
    ViewCentreOnStock();
    EXPECT_FLOAT_EQ(KitRotationCentre.x, 50);
    EXPECT_FLOAT_EQ(KitRotationCentre.y, 30);
    EXPECT_FLOAT_EQ(KitRotationCentre.z, -10);
    // Model slots are global, so the box is removed before the next test.
    ModelSlotClear(KitModelSlots[0], 1);
}

using KitColourCommands = KitFacadeFixture;

TEST_F(KitColourCommands, ColourSlots) {
    struct Case {
        std::int32_t slot;
        // Slots 11 to 34 stand for tools 1 to 24. The table takes both ends of that range and the
        // numbers just outside it, 10 and 35, as well as zero and a negative slot.
        std::int32_t* changed;  // null: no slot changes and no palette entry is taken
    };
    const Case cases[] = {
        {1, &KitColourSlots.model},     {2, &KitColourSlots.stock},    {10, nullptr},
        {11, &KitColourSlots.tools[1]}, {34, &KitColourSlots.tools[24]}, {35, nullptr},
        {0, nullptr},                   {-3, nullptr},
    };
    // Raised before each call, so no two cases ask for the same colour and an accepted one needs
    // new palette entries.
    std::uint8_t red = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        const KitColourSlotSet before = KitColourSlots;
        const std::int32_t used = KitPaletteUsed;
        KitSetColourSlot(c.slot, ++red, 2, 3);
        if (c.changed == nullptr) {
            EXPECT_EQ(std::memcmp(&before, &KitColourSlots, sizeof before), 0);
            EXPECT_EQ(KitPaletteUsed, used);
            continue;
        }
        EXPECT_EQ(Rgb(*c.changed), gfx::RGB(red, 2, 3));
        // A new colour takes one palette entry for each shade. The entries stay when the slots are
        // put back, which is why the count is read afresh for each case.
        EXPECT_EQ(KitPaletteUsed, used + KitShades);
        KitColourSlots = before;
    }
}

TEST_F(KitColourCommands, ToolColourIsTheSlotTenAboveTheTool) {
    const std::int32_t old = KitColourSlots.tools[3];
    // Tool 3 is colour slot 13 of the table above.
    KitSetToolColour(3, 10, 20, 30);
    EXPECT_EQ(Rgb(KitColourSlots.tools[3]), gfx::RGB(10, 20, 30));
    KitColourSlots.tools[3] = old;
}

using KitToolDefinitions = KitFacadeFixture;

TEST_F(KitToolDefinitions, DefinitionsFillTheLibraryRecord) {
    // The first value is the diameter and the last the total length. The second depends on the
    // kind of tool: the corner radius for a mill, the angle for a cone.
    const float mill[4] = {6, 1, 20, 40};
    KitToolDefineMill(7, mill, -1);
    KitTool* t = KitToolAt(0, KitToolFind(7, 0));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type, kToolEndMill);
    // A colour of -1 gives the tool the colour of its own number, here 7; the cone below names
    // colour 4 and gets it.
    EXPECT_EQ(t->colour, 7);
    EXPECT_FLOAT_EQ(t->cornerRadius, 1);
    EXPECT_FLOAT_EQ(t->totalLength, 40);

    // The same number again, as a cone: the corner radius stays, the angle takes the value.
    const float cone[4] = {5, 90, 30, 50};
    KitToolDefineConical(7, cone, 4);
    t = KitToolAt(0, KitToolFind(7, 0));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type, kToolDrill);
    EXPECT_FLOAT_EQ(t->angle, 90);
    EXPECT_FLOAT_EQ(t->cornerRadius, 1);
    EXPECT_FLOAT_EQ(t->diameter, 5);
    EXPECT_EQ(t->colour, 4);
}

using KitLoadRoad = KitFacadeFixture;

TEST_F(KitLoadRoad, MovesCarryTheirBlockNumberAndToolChanges) {
    FICHIER& f = OpenStore();
    const float a[3] = {1, 2, 3}, b[3] = {4, 5, 6}, c[3] = {7, 8, 9};
    // The arguments are the tool, the motion (0 rapid, 1 feed), the end point and the block
    // number, which the link keeps as its param.
    ASSERT_EQ(ToolpathAddMove(1, 0, a, 7), 0);
    ASSERT_EQ(ToolpathAddMove(1, 1, b, 8), 0);
    ASSERT_EQ(ToolpathAddMove(2, 1, c, 9), 0);
    ASSERT_EQ(f.links.count, 3);
    EXPECT_EQ(f.links[0].param, 7);
    EXPECT_EQ(f.links[2].param, 9);
    // Link 0: the tool assignment then the rapid; link 1 the feed alone; link 2 the change.
    EXPECT_EQ(f.links[0].count, 2);
    EXPECT_EQ(f.links[1].count, 1);
    EXPECT_EQ(f.links[2].count, 2);
    char name[] = "LOADTL.num";
    const TREC& change = f.records[f.links[2].first];
    EXPECT_EQ(change.kind, 1);
    // An assignment record names its variable by the index the lookup returns, held as a float in
    // x, and carries the new value in z.
    EXPECT_EQ(change.x, float(VarLookup(name, nullptr, nullptr)));
    EXPECT_EQ(change.z, 2);
    // Kind 3 is a rapid and kind 5 a feed. The rapid is the second record of link 0 because the
    // tool assignment comes first.
    EXPECT_EQ(f.records[f.links[0].first + 1].kind, 3);
    EXPECT_EQ(f.records[f.links[1].first].kind, 5);

    float tip[3];
    KitGetToolPosition(tip);
    EXPECT_EQ(tip[2], 9);
    EXPECT_EQ(EtatActiveState(KitEtats[0]).move, 1);
    EXPECT_EQ(EtatActiveState(KitEtats[0]).loadtl.num, 2);
}

TEST_F(KitLoadRoad, ARefusedMoveOrArcLeavesStoreAndMachineStateAsTheyWere) {
    struct Case {
        const char* what;
        bool inactive;  // else the store's growth is refused in the middle of the write
        bool arc;
    };
    const Case cases[] = {{"move, slot closed", true, false},
                          {"arc, slot closed", true, true},
                          {"arc, store full", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FICHIER& f = OpenStore();
        const float start[3] = {100, 0, 0};
        ASSERT_EQ(ToolpathAddMove(1, 0, start, 0), 0);
        // Fill the records to the end of their first block, so that the arc needs more.
        while (f.records.count < f.records.capacity - 50) ASSERT_GE(StoreAddValueRecord(0), 0);
        // OpenStore sets the slot active again for the next case, so closing it here does not
        // carry over.
        if (c.inactive) f.active = 0;
        else KitSetAllocGuard([](std::size_t) { return true; });
        const std::int32_t links = f.links.count, records = f.records.count, current = f.currentLink;
        // A copy of the whole state, taken before the call that must not change it.
        const EtatMotionState before = EtatActiveState(KitEtats[0]);

        // A quarter turn of radius 100 from (100, 0) to (0, 100). It asks for tool 2 while tool 1
        // is loaded, so a change applied too early would show in the state.
        const KitArcRecord arc{{0, 0, 0}, {0, 0, 1}, 100};
        const float end[3] = {0, 100, 0};
        const std::int32_t result = c.arc ? ToolpathAddArc(2, arc, end, 1) : ToolpathAddMove(2, 1, end, 1);
        // Lifted before the checks, so that later allocations are no longer refused.
        KitSetAllocGuard({});
        EXPECT_EQ(result, -1);
        EXPECT_EQ(f.links.count, links);
        // In the full store case the refusal comes after writing has begun, so the count must
        // return to where it was.
        EXPECT_EQ(f.records.count, records);
        EXPECT_EQ(f.currentLink, current);
        // The last link must not point to the one that was refused.
        EXPECT_EQ(f.links[links - 1].next, -1);
        const EtatMotionState& after = EtatActiveState(KitEtats[0]);
        EXPECT_EQ(std::memcmp(after.pts, before.pts, sizeof before.pts), 0);
        EXPECT_EQ(after.loadtl.num, before.loadtl.num);
        EXPECT_EQ(after.move, before.move);
    }
}

TEST_F(KitLoadRoad, ArcsKeepTheToolAxisAtBothEndsAndCloseAFullTurnOnlyWhenTheyEndWhereTheyBegan) {
    struct Case {
        const char* what;
        float endX, endY;
        double sweep;  // radians, from the recorded points
    };
    const Case cases[] = {
        {"end equals start: full turn", 10, 0, 6.283185307},
        {"quarter turn", 0, 10, 1.5707963},
        // 0.0002 rad past the start: a tiny sweep stays tiny.
        {"tiny sweep", 10, 0.002f, 0.0002},
        {"end a hair behind the start: nearly a full turn", 10, -0.002f, 6.283185307 - 0.0002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FICHIER& f = OpenStore();
        const float start[3] = {10, 0, 0};
        ASSERT_EQ(ToolpathAddMove(1, 0, start, 0), 0);
        // Taken after the starting move, so the loop below sees only what the arc wrote.
        const std::int32_t firstRecord = f.records.count;
        const KitArcRecord arc{{0, 0, 0}, {0, 0, 1}, 10};
        const float end[3] = {c.endX, c.endY, 0};
        ASSERT_EQ(ToolpathAddArc(1, arc, end, 1), 0);

        const EtatMotionState& state = EtatActiveState(KitEtats[0]);
        double swept = 0;
        KitVec previous{10, 0, 0};
        int arcPoints = 0;
        for (std::int32_t i = firstRecord; i < f.records.count; ++i) {
            const TREC& r = f.records[i];
            // Kinds 19 and 20 hold the tool axis at the ends of the arc and must equal the axis in
            // the motion state, entries 3 to 5 of pts.
            if (r.kind == 19 || r.kind == 20) {
                EXPECT_FLOAT_EQ(r.x, state.pts[3]);
                EXPECT_FLOAT_EQ(r.y, state.pts[4]);
                EXPECT_FLOAT_EQ(r.z, state.pts[5]);
            }
            if (r.kind == 22) EXPECT_EQ(r.x * r.x + r.y * r.y + r.z * r.z, 0.0f);
            if (r.kind != 6) continue;
            ++arcPoints;
            // Adds the signed angle from the last point to this one, taken from their cross and
            // dot products. Summing small steps tells a full turn from none, although both end
            // where they began. It holds as long as each step is under half a turn.
            swept += std::atan2(previous.x * r.y - previous.y * r.x, previous.x * r.x + previous.y * r.y);
            previous = {r.x, r.y, r.z};
        }
        EXPECT_NEAR(swept, c.sweep, 1e-4);
        // Even the tiny sweep of 0.002 / 10 = 0.0002 radians is written with at least 11 points.
        EXPECT_GE(arcPoints, 11);
        EXPECT_EQ(state.move, 2);
        EXPECT_FLOAT_EQ(state.pts[1], c.endY);
    }
}

TEST_F(KitLoadRoad, TheTestFileLoadsAsTheProgramLoadsIt) {
    const LoadTrace trace = LoadPcbIntoKit(TestPcb());
    EXPECT_EQ(trace.refused, 0);
    // The file is far below the ten thousand commands at which the first refit takes place.
    EXPECT_TRUE(trace.refitsAt.empty());
    const FICHIER& f = KitFileSlots[0];
    // Loading closes the slot again once the toolpath has ended.
    EXPECT_EQ(f.active, 0);
    // Commands: stock 0, tools 1 and 2, change 3, rapid 4, feeds 5 and 6, arcs 7 and 9, ...
    ASSERT_GE(f.links.count, 10);
    // The stock, the tool definitions and the tool change make no links of their own, so the first
    // link belongs to the rapid, command 4.
    EXPECT_EQ(f.links[0].param, 4);
    // Counts the records of one kind over the links of a block. Only the low byte of the kind is
    // compared, so higher bits do not hide a match.
    auto kindsOf = [&f](std::int32_t block, std::int32_t kind) {
        int n = 0;
        for (std::int32_t l = 0; l < f.links.count; ++l) {
            if (f.links[l].param != block) continue;
            for (std::int32_t i = 0; i < f.links[l].count; ++i) n += (f.records[f.links[l].first + i].kind & 0xff) == kind;
        }
        return n;
    };
    // Both arcs turn the positive way about their own axis (+Z, then -Z for the clockwise one).
    EXPECT_GT(kindsOf(7, 6), 10);
    EXPECT_GT(kindsOf(9, 6), 10);
    // The clockwise arc is turned by reversing its axis, so no points of kind 7 appear.
    EXPECT_EQ(kindsOf(9, 7), 0);
    EXPECT_EQ(kindsOf(12, 1), 1);  // the change to tool 2 goes with its first move

    EXPECT_EQ(KitModelSlots[0].kind, 1);
    EXPECT_STREQ(KitModelSlots[0].name, "BOITE1");
    EXPECT_EQ(KitModelSlots[0].body.faceCount, 6);
    EXPECT_EQ(KitModelSlots[0].body.pointCount, 8);
    // The middle of the loaded stock in Z, as ViewCentreOnStock gives it.
    EXPECT_FLOAT_EQ(KitRotationCentre.z, -10);
    EXPECT_FLOAT_EQ(KitMinSweepLength, 0.5f);

    // The machine state stands at the end of the program, in the isometric toolpath view.
    float tip[3];
    KitGetToolPosition(tip);
    EXPECT_FLOAT_EQ(tip[0], 85);
    EXPECT_FLOAT_EQ(tip[2], 5);
    EXPECT_EQ(EtatActiveState(KitEtats[0]).loadtl.num, 2);
    EXPECT_EQ(KitViewMode, 1);
    EXPECT_EQ(KitViews[1].standard, kViewIsometric);
    EXPECT_EQ(KitDrawnViewMode, 0);
    // Feeds in the colour of the machine's feed mode, rapids in red.
    const TREC& feed = f.records[f.links[1].first];
    ASSERT_EQ(feed.kind, 5);
    EXPECT_GT(CountColour(feed.sub), 50);
    EXPECT_GT(CountColour(KitMotionColours.rapid), 20);
    ModelSlotClear(KitModelSlots[0], 1);
}

TEST_F(KitLoadRoad, LongFilesAreRefittedAtTenThousandCommandsAndEachDoubling) {
    control::PcbWriter w;
    w.ToolChange(1);
    // The points run along X from 0 to 99 and step up one in Y after every hundred, so successive
    // points differ. The tool change is command 0, which makes these commands 1 to 45000.
    for (int i = 0; i < 45000; ++i) w.Linear(control::PcbPointRecord::Xy(float(i % 100), float(i / 100)));
    w.End();
    const LoadTrace trace = LoadPcbIntoKit(w.TakeBytes());
    EXPECT_EQ(trace.refused, 0);
    // Each refit comes on the first command past the limit, and the limit then doubles: 10000,
    // 20000, 40000. The next one, 80000, lies beyond this file.
    EXPECT_EQ(trace.refitsAt, (std::vector<std::int32_t>{10001, 20001, 40001}));
    EXPECT_EQ(KitFileSlots[0].links.count, 45000);
    // Links count from 0 and these commands from 1, so link 44999 carries command 45000.
    EXPECT_EQ(KitFileSlots[0].links[44999].param, 45000);
    ModelSlotClear(KitModelSlots[0], 1);
}

// With no links there is no last move to stand at, so the X position stays as it was and the
// simulation start link is 0.
TEST_F(KitLoadRoad, EndingAnEmptyToolpathPutsTheMachineAtTheStart) {
    OpenStore();
    const EtatMotionState before = EtatActiveState(KitEtats[0]);
    KitEndToolpath();
    EXPECT_EQ(KitFileSlots[0].active, 0);
    EXPECT_EQ(EtatActiveState(KitEtats[0]).pts[0], before.pts[0]);
    EXPECT_EQ(KitViewMode, 1);
    EXPECT_EQ(KitSimStartLinkIndex, 0);
}

using KitLocking = KitFacadeFixture;

TEST_F(KitLocking, AnotherThreadWaitsWhileOneUsesTheKit) {
    // Atomic because one thread writes it while the other reads it.
    std::atomic<bool> done{false};
    std::thread other;
    {
        KitLock held(KitMutex());
        // The lock has to be recursive: a plain mutex would hang here, as this thread already
        // holds it.
        KitRefresh();  // the same thread may enter again
        other = std::thread([&done] {
            float tip[3];
            KitGetToolPosition(tip);
            done = true;
        });
        // Gives the other thread time to reach the kit and stop there. If it starts late, the flag
        // is still false and the check holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done.load());
    }
    // Joined only after the block has released the lock; joining inside it would wait forever for
    // a thread that is itself waiting for the lock.
    other.join();
    EXPECT_TRUE(done.load());
}

}  // namespace
}  // namespace control::sim::testing
