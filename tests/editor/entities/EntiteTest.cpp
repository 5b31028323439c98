/*
 * Checks how CEntite behaves in memory: defaults, selection, locking, deletion, handle marks and
 * drawing through GDI. The selection state is 0 for none, 1 for selected and 2 for point editing;
 * locking or hiding resets it to 0 and blocks both toggles until undone. Handle marks live in the
 * entity's own HandleSet, which tests fill directly and then change through MarkHandle and
 * ClearHandleMarks. The drawing tests go through DrawGDI, which selects a pen and calls the
 * DrawShapeGDI override of GdiLine, and then read pixels back.
 */
#include "TestEntities.h"

#include "editor/entities/Palette.h"
#include "platform/base/OleDate.h"
#include "platform/gfx/DeviceContext.h"

#include <gtest/gtest.h>

namespace gfx = platform::gfx;

namespace {

TEST(CEntite, DefaultsOnCreation)
{
    testent::StandInPoint p;
    EXPECT_EQ(p.GetType(), 1);
    EXPECT_EQ(p.GetId(), 0);
    EXPECT_EQ(p.GetDate(), 0.0);
    EXPECT_EQ(p.GetColour(), 0);
    EXPECT_EQ(p.GetLineType(), 0);
    EXPECT_EQ(p.GetThickness(), 0.35);
    EXPECT_EQ(p.GetLayer(), 0);
    EXPECT_EQ(p.GetGroupIndex(), -1);
    EXPECT_FALSE(p.IsLocked());
    EXPECT_TRUE(p.IsVisible());
    EXPECT_EQ(p.GetSelectionState(), 0);
    EXPECT_EQ(p.GetDisplayCache(), nullptr);
    // The handle set exists from the start and is empty, whereas the display cache is null until
    // it is built.
    EXPECT_EQ(p.GetHandleSet()->GetCount(), 0);
    EXPECT_EQ(p.GetHeaderSize(), 100);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(p.GetExtents()[i], 0.0);
}

TEST(CEntite, BaseSlotsDoNothing)
{
    CEntite e(7);
    CListePoints list;
    list.count = 5;
    // The base clears the caller's list, so the old count of 5 does not survive.
    EXPECT_EQ(e.GetPointList(list), 0);
    EXPECT_EQ(list.count, 0);
    CDiscretisation d;
    d.count = 3;
    // Discretize and ToBezier return the count already in the structure and add nothing to it.
    EXPECT_EQ(e.Discretize(0.1, d, 1.0), 3);
    EXPECT_EQ(e.ToBezier(d), 3);
    EXPECT_EQ(e.Validate(0.1), 0);
    EXPECT_EQ(e.GetDataSize(), 0);
    EXPECT_EQ(e.Reserved(), 0);
    const double m[16] = {};
    EXPECT_EQ(e.Transform(m), 0);
}

TEST(CEntite, TouchStampsNow)
{
    testent::StandInPoint p;
    // The clock is read before and after Touch, since the exact stamp cannot be known.
    const double before = platform::OleDateNow();
    p.Touch();
    EXPECT_GE(p.GetDate(), before);
    EXPECT_LE(p.GetDate(), platform::OleDateNow());
}

TEST(CEntite, ToggleSelectionByMode)
{
    // Modes 3 to 5 act like 0 to 2. A result of 2 means that nothing changed, not state 2: {1, 4,
    // 2, 1} adds an entity that is already selected, returns 2 and leaves the state at 1.
    const struct {
        int initial;  // 0 or 1
        int mode;
        int result;
        int after;
    } cases[] = {
        {0, 0, 1, 1}, {1, 0, 0, 0}, {0, 3, 1, 1}, {1, 3, 0, 0},  // toggle
        {0, 1, 1, 1}, {1, 1, 2, 1}, {0, 4, 1, 1}, {1, 4, 2, 1},  // add
        {0, 2, 2, 0}, {1, 2, 0, 0}, {0, 5, 2, 0}, {1, 5, 0, 0},  // remove
    };
    for (const auto& c : cases) {
        testent::StandInPoint p;
        if (c.initial == 1)
            p.ToggleSelection(0);
        EXPECT_EQ(p.ToggleSelection(c.mode), c.result) << c.initial << " mode " << c.mode;
        EXPECT_EQ(p.GetSelectionState(), c.after) << c.initial << " mode " << c.mode;
    }
}

TEST(CEntite, PointEditingState)
{
    testent::StandInPoint p;
    EXPECT_EQ(p.TogglePointEditing(), 2);
    EXPECT_EQ(p.ToggleSelection(0), 2);  // nothing changes in point editing
    EXPECT_EQ(p.GetSelectionState(), 2);
    // Leaving point editing ends in state 0, so the entity must be selected again for the next
    // step.
    EXPECT_EQ(p.TogglePointEditing(), 0);
    p.ToggleSelection(0);
    EXPECT_EQ(p.TogglePointEditing(), 2);  // from selected straight to point editing
}

TEST(CEntite, LockedOrHiddenEntityIsLeftAlone)
{
    testent::StandInPoint locked, hidden;
    locked.ToggleSelection(0);
    locked.Lock();
    EXPECT_EQ(locked.GetSelectionState(), 0);
    EXPECT_EQ(locked.ToggleSelection(0), 0);
    EXPECT_EQ(locked.TogglePointEditing(), 0);
    locked.Unlock();
    // A result of 1 shows that unlocking did not bring the old selection back: from state 1 the
    // toggle would have returned 0.
    EXPECT_EQ(locked.ToggleSelection(0), 1);

    hidden.TogglePointEditing();
    hidden.Hide();
    EXPECT_EQ(hidden.GetSelectionState(), 0);
    EXPECT_EQ(hidden.ToggleSelection(1), 0);
    EXPECT_EQ(hidden.TogglePointEditing(), 0);
    hidden.Show();
    // Mode 1 returns 1 only from the unselected state; after a restored selection it would return
    // 2.
    EXPECT_EQ(hidden.ToggleSelection(1), 1);
}

TEST(CEntite, MarkDeletedNegatesOnce)
{
    testent::StandInPoint p;
    p.ToggleSelection(0);
    p.MarkDeleted();
    EXPECT_EQ(p.GetType(), -1);
    EXPECT_EQ(p.GetSelectionState(), 0);
    EXPECT_TRUE(p.IsDeleted());
    // A second negation would turn -1 back into 1 and revive the point.
    p.MarkDeleted();
    EXPECT_EQ(p.GetType(), -1);
}

// A Bezier control polygon: anchor, control, control, anchor, control, control, anchor.
void MakeBezierHandles(CEntite& e)
{
    HandleSet* h = e.GetHandleSet();
    h->kind = 1;
    h->handles.clear();
    for (int i = 0; i < 7; ++i) {
        EntityHandle handle;
        // Handles 0, 3 and 6 are anchors; 1, 2, 4 and 5 are control points, each next to one
        // anchor.
        handle.kind = (i % 3 == 0) ? 0 : 1;
        handle.x = i;
        h->handles.push_back(handle);
    }
}

TEST(CEntite, MarkingAnAnchorMarksItsControlPoints)
{
    testent::StandInPoint e;
    MakeBezierHandles(e);
    const HandleSet* h = e.GetHandleSet();
    e.MarkHandle(3);
    EXPECT_EQ(h->markedCount, 3);
    EXPECT_EQ(h->handles[3].mark, 1);
    EXPECT_EQ(h->handles[2].mark, 1);
    EXPECT_EQ(h->handles[4].mark, 1);
    EXPECT_EQ(h->handles[1].mark, 0);
    e.MarkHandle(3);  // again: only the anchor counts
    // The count is not the number of distinct marked handles: three are marked, but marking the
    // same anchor again takes it from 3 to 4.
    EXPECT_EQ(h->markedCount, 4);

    // End anchors have one neighbour; a control point alone gets mark 2.
    e.ClearHandleMarks();
    EXPECT_EQ(h->markedCount, 0);
    for (const auto& handle : h->handles)
        EXPECT_EQ(handle.mark, 0);
    e.MarkHandle(0);
    EXPECT_EQ(h->markedCount, 2);
    EXPECT_EQ(h->handles[1].mark, 1);
    e.MarkHandle(5);
    EXPECT_EQ(h->handles[5].mark, 2);
    EXPECT_EQ(h->markedCount, 3);
    e.MarkHandle(6);
    EXPECT_EQ(h->markedCount, 4);  // its neighbour 5 was already marked
    // Marking anchor 6 changes this mark from 2 to 1 without counting the handle a second time.
    EXPECT_EQ(h->handles[5].mark, 1);

    // An index outside the handles changes nothing.
    e.MarkHandle(7);
    // The valid indices are 0 to 6, so 7 and -1 are the first ones outside on either side.
    e.MarkHandle(-1);
    EXPECT_EQ(h->markedCount, 4);
}

TEST(CEntite, PolylineVerticesHaveNoControlNeighbours)
{
    testent::StandInPoint e;
    HandleSet* h = e.GetHandleSet();
    // The set and its handles keep their default kind, unlike the control polygon above, so
    // marking vertex 1 does not spread to 0 and 2.
    h->handles.resize(3);
    e.MarkHandle(1);
    EXPECT_EQ(h->markedCount, 1);
    EXPECT_EQ(h->handles[0].mark, 0);
    EXPECT_EQ(h->handles[2].mark, 0);
}

TEST(DeviceTransform, MapsAndTruncatesTowardZero)
{
    DeviceTransform t;
    t.m0 = 2;
    t.m3 = 0.9;
    t.m5 = -1;
    t.m7 = 100;
    int X, Y;
    // m0 and m5 scale x and y, m3 and m7 shift them: X = 2 * 1.0 + 0.9 = 2.9, cut to 2, and Y =
    // -10.6 + 100 = 89.4, cut to 89.
    t.Map(1.0, 10.6, 0, X, Y);
    EXPECT_EQ(X, 2);
    EXPECT_EQ(Y, 89);
    t.Map(-1.0, 0, 0, X, Y);
    EXPECT_EQ(X, -1);  // -1.1 toward zero
    // Y is -1 * -1e300, so both results are huge and positive. Converting such a double to int is
    // undefined in C++, so Map has to catch it first.
    t.Map(1e300, -1e300, 0, X, Y);
    EXPECT_EQ(X, INT_MAX);
    EXPECT_EQ(Y, INT_MAX);
}

// Draws a horizontal world line from (0, 10) to (60, 10) through the base's
// dashed polyline helper.
class GdiLine : public CEntite {
public:
    GdiLine() : CEntite(kEntPolyligne) {}
    void DrawShapeGDI(gfx::DeviceContext& dc, const DeviceTransform& t) override
    {
        const double pts[6] = {0, 10, 0, 60, 10, 0};
        // The last argument counts points, not doubles: two points of three coordinates each.
        DrawPolylineGDI(dc, t, pts, 2);
    }
};

TEST(CEntite, DrawGDIUsesPaletteColourAndScaledWidth)
{
    PaletteReset();
    gfx::ImageDC dc(120, 60);
    GdiLine line;
    line.SetColour(1);
    line.SetThickness(1.0);
    line.ToggleSelection(0);  // selection does not change the GDI colour
    DeviceTransform t;
    t.m0 = 5;   // 5 device units per mm: the pen is 5 wide, the line runs x 0..300
    t.m5 = 1;
    t.m7 = 10;  // y 10 -> 20
    const gfx::Pen before = dc.GetCurrentPen();
    EXPECT_EQ(line.DrawGDI(dc, t), 0);
    EXPECT_EQ(dc.PixelAt(30, 20), gfx::RGB(255, 0, 0));
    // A 5-wide pen centred on y 20 covers rows 18 to 22, so both edge rows are red and row 24
    // stays white.
    EXPECT_EQ(dc.PixelAt(30, 18), gfx::RGB(255, 0, 0));
    EXPECT_EQ(dc.PixelAt(30, 22), gfx::RGB(255, 0, 0));
    EXPECT_EQ(dc.PixelAt(30, 24), gfx::RGB(255, 255, 255));
    // The previous pen is selected back.
    EXPECT_EQ(dc.GetCurrentPen().width, before.width);
    EXPECT_EQ(dc.GetCurrentPen().colour, before.colour);
}

TEST(CEntite, DrawGDIDashedLineType)
{
    PaletteReset();
    gfx::ImageDC dc(120, 60);
    GdiLine line;
    line.SetLineType(1);
    line.SetThickness(1.0);
    DeviceTransform t;  // identity in X and Y: pen width 1, pattern 4 on, 2 off
    t.m7 = 10;
    line.DrawGDI(dc, t);
    int dark = 0, light = 0;
    // The line runs from x 0 to 60 and both ends are left out. The 52 pixels checked span more
    // than eight 6-unit periods, so dashes and gaps must both appear.
    for (int x = 4; x < 56; ++x)
        (dc.PixelAt(x, 20) == gfx::RGB(0, 0, 0) ? dark : light)++;
    EXPECT_GT(dark, 0);
    EXPECT_GT(light, 0);
    // Solid for line type 0.
    gfx::ImageDC solid(120, 60);
    // Drawn on a new image, because the dashes already on the first one would hide gaps in this
    // line.
    line.SetLineType(0);
    line.DrawGDI(solid, t);
    for (int x = 4; x < 56; ++x)
        EXPECT_EQ(solid.PixelAt(x, 20), gfx::RGB(0, 0, 0)) << x;
}

}  // namespace
