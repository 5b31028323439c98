// The view's mouse and keyboard input in an off-screen context, on a real
// document: selection clicks and windows, grips, zoom and pan, the drawing
// tools with their snaps and constraints, point editing, the numeric entry,
// the cursors and the tool preview list.
#include "editor/app/ToolEditing.h"
#include "editor/entities/SurfaceBezier.h"
#include "editor/app/ViewInput.h"

#include "editor/document/CaoDoc.h"
#include "editor/entities/ArcCercle.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Cote2Points.h"
#include "editor/entities/Cote3Points.h"
#include "editor/entities/CoteRayon.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/Hachure.h"
#include "editor/entities/Palette.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"
#include "editor/entities/Texte.h"
#include "platform/gfx/OffscreenGL.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace velmar;
namespace gfx = platform::gfx;

namespace {

// Less the 20 pixel ruler, 620 by 420 leaves 600 by 400 pixels for the drawing. SetWindow spreads
// 300 by 200 world units over them, so one unit is exactly two pixels on both axes. Px, Py and the
// pixel counts in the tests rest on that ratio: change one size and the others must follow.
constexpr int kWidth = 620;
constexpr int kHeight = 420;
constexpr int kRuler = 20;
constexpr unsigned kL = kMkLButton;
constexpr unsigned kShift = kMkShift;
constexpr unsigned kCtrl = kMkControl;

// The document's views, dialogs and editing commands as the tests see them.
struct TestView : IDocView {
    // Neither pointer is owned nor tested for null before use. SetUp fills both before it hands
    // the view to the document, since the document may call back from then on.
    ViewCore* core = nullptr;
    ViewInput* input = nullptr;
    void RebuildEntityList(int i) override { core->RebuildEntityList(i); }
    void RebuildAllEntityLists() override { core->RebuildAllEntityLists(); }
    // The preview is built from the input state, so this goes to the ViewInput, while the other
    // lists belong to the core.
    void BuildHighlightList() override { input->BuildHighlightList(); }
    void UpdateSheetOutline() override { core->UpdateSheetOutline(); }
    void UpdateGrid() override { core->UpdateGrid(); }
    void BuildStockAndGripLists() override { core->BuildStockAndGripLists(); }
    // Nothing is painted on request. A test that reads pixels calls core.Paint() itself first.
    void Redraw() override {}
};

// Stands in for the user at the dialogs. The text and numeric entry calls record what the editor
// proposed, then hand back the prepared answer; the other questions are refused with false.
struct TestDialogs : IDocDialogs {
    bool EditLayers(CCaoDoc&) override { return false; }
    bool EditStockInSheet(StockEditValues&) override { return false; }
    bool EditStockAndMaterial(StockEditValues&) override { return false; }
    bool AskAngle(double&) override { return false; }
    bool AskSaveFile(SaveFileRequest&) override { return false; }
    // The string goes both ways: it comes in as the proposed text, kept in shownText, and leaves
    // as answerText. It is overwritten even when answerOk is false, so a caller has to look at the
    // result before using it.
    bool AskText(std::string& text) override
    {
        ++textAsked;
        shownText = text;
        text = answerText;
        return answerOk;
    }
    bool AskNumericEntry(NumericEntryValues& v, int page) override
    {
        ++entryAsked;
        // Copied before the loop below changes v, so that shown holds what the sheet displayed and
        // not what was typed into it.
        shown = v;
        shownPage = page;
        // A field counts as typed only when it is above -1000000. The resting value -1e6 fails
        // that strict test and leaves the proposed value alone, while 0.0 passes and is a real
        // entry, which the absolute X zero test depends on.
        for (int k = 0; k < 8; ++k)
            if (typed[k] > -1000000.0)
                v.values[k] = typed[k];
        return answerOk;
    }
    std::string answerText;
    // One answer serves both the text dialog and the numeric sheet.
    bool answerOk = true;
    int textAsked = 0;
    std::string shownText;
    int entryAsked = 0;
    int shownPage = -1;
    NumericEntryValues shown;
    // The values stay from one sheet to the next. A test that opens the sheet again must put -1e6
    // back first, or the same entry is typed a second time.
    double typed[8] = {-1e6, -1e6, -1e6, -1e6, -1e6, -1e6, -1e6, -1e6};
};

// Counts how often the sheet is applied, which is how the tests see that Enter or the right button
// went to the properties.
struct TestSheet : IPropertySheet {
    void RebuildFromSelection(CCaoDoc&) override {}
    int ApplyToSelection(CCaoDoc&) override
    {
        ++applied;
        return 0;
    }
    int applied = 0;
};

// Answers each message with OK and keeps its number, so a test can check both which messages
// appeared and in what order.
struct TestMessages : IMessageSink {
    int ShowMessage(int id, int, const std::string&) override
    {
        ids.push_back(id);
        return kIdOk;
    }
    std::vector<int> ids;
};

// Replaces the editing commands by a log: a call leaves a line with its entity and vertex numbers,
// or just its name, and changes nothing in the document. It proves which command the clicks led
// to; the tests at the end install the real adapter to check the geometry.
struct TestEditing : IToolEditing {
    int FilletPolylineVertex(CCaoDoc&, int e, int v) override
    {
        calls.push_back("vertex " + std::to_string(e) + " " + std::to_string(v));
        return vertexResult;
    }
    int FilletPolylineEnds(CCaoDoc&, int e1, int v1, int e2, int v2) override
    {
        calls.push_back("ends " + std::to_string(e1) + " " + std::to_string(v1) + " " +
                        std::to_string(e2) + " " + std::to_string(v2));
        return 0;
    }
    int BuildExtrudedSurface(CCaoDoc&) override { return Call("extrude"); }
    int BuildGuideExtrusion(CCaoDoc&) override { return Call("guide"); }
    int BuildRevolutionSurface(CCaoDoc&) override { return Call("revolution"); }
    int BuildLoftedSurface(CCaoDoc&) override { return Call("loft"); }
    int ApplyRotation(CCaoDoc&) override { return Call("rotation"); }
    int ApplySymmetry(CCaoDoc&) override { return Call("symmetry"); }
    int FollowCurve(CCaoDoc&, int c, int d) override
    {
        return Call("follow " + std::to_string(c) + " " + std::to_string(d));
    }
    int FollowBetweenCurves(CCaoDoc&, int c1, int d1, int c2, int d2) override
    {
        return Call("follow2 " + std::to_string(c1) + " " + std::to_string(d1) + " " +
                    std::to_string(c2) + " " + std::to_string(d2));
    }
    int Call(const std::string& s)
    {
        calls.push_back(s);
        return 0;
    }
    // The outcome FilletPolylineVertex reports. With 0 the fillet tool is done after one pick;
    // with -1, as for the end of an open polyline, it keeps the pick and waits for a second one.
    int vertexResult = -1;
    std::vector<std::string> calls;
};

// Feeds mouse and key events straight into a ViewInput, in client pixels, with no window or event
// loop. The order of the members matters: gl comes first, so the context is destroyed last, and
// core must exist before input is built from it.
class ViewInputTest : public ::testing::Test {
protected:
    gfx::OffscreenGL gl{kWidth, kHeight};
    std::unique_ptr<CCaoDoc> doc;
    ViewCore core;
    ViewInput input{core};
    TestView view;
    TestDialogs dialogs;
    TestSheet sheet;
    TestMessages messages;
    TestEditing editing;
    std::vector<int> menus;
    std::vector<int> cursors;

    void SetUp() override
    {
        ASSERT_TRUE(gl.IsValid());
        // This flag lives in services shared by the whole process. It is cleared here and again in
        // TearDown so that a test of the machining module does not change the ones after it.
        GetCaoAppServices().moduleFlag = 0;
        PaletteReset();
        doc = std::make_unique<CCaoDoc>();
        doc->GetProperties().stock[1] = 200;
        doc->GetProperties().stock[3] = 100;
        doc->GetProperties().stock[5] = 20;
        doc->SetGridStep(10.0);
        // Both magnets are off, so a click gives exactly the world point under it. The tests about
        // snapping switch on the one they need.
        doc->m_magneticGrid = 0;
        doc->m_magneticObjects = 0;
        doc->SetDialogs(&dialogs);
        doc->SetPropertySheet(&sheet);
        doc->SetMessageSink(&messages);
        core.makeCurrent = [this] { return gl.MakeCurrent(); };
        core.SetDocument(doc.get());
        core.InitContextState();
        // The size must be known before SetWindow at the end of this method, because the
        // projection is set up over the same 620 by 420 pixels.
        core.Resize(kWidth, kHeight);
        view.core = &core;
        view.input = &input;
        doc->AddView(&view);
        // The recorder is the default. The last tests put the program's own adapter in its place
        // after this has run.
        input.editing = &editing;
        input.contextMenu = [this](int sub, int, int) { menus.push_back(sub); };
        input.setCursor = [this](int id) { cursors.push_back(id); };
        // Half a world unit a pixel: x = -50 + (px - 20) / 2, y = -50 + (420 - py) / 2.
        SetWindow(kViewXY);
    }
    void TearDown() override
    {
        // The document keeps a pointer to view, which is declared after doc and is therefore
        // destroyed before it, so the link is cut while both still exist. The grip test has
        // already removed the view by this point and comes through here a second time.
        doc->RemoveView(&view);
        GetCaoAppServices().moduleFlag = 0;
    }

    // Puts the view back on a known window of -50 to 250 by -50 to 150 in the chosen plane. The
    // top view is set only when another view is showing, so calling this for XY twice does not
    // switch views again.
    void SetWindow(int viewType)
    {
        if (viewType == kViewXZ)
            core.SetFrontView();
        else if (viewType == kViewYZ)
            core.SetLeftView();
        else if (viewType == kViewXY && core.GetViewType() != kViewXY)
            core.SetTopView();
        // The pending fit is cleared before the window is set, so that the window given on the
        // next line is the one that stays in force.
        core.SetFitPending(false);
        core.SetWorldWindow({-50.0, 250.0, -50.0, 150.0});
        core.SetupProjection(0, 0, kWidth, kHeight, core.GetViewType());
    }

    // The client pixel (y downwards) of a world point of the view's plane.
    static int Px(double u) { return static_cast<int>(std::lround(kRuler + (u + 50.0) * 2.0)); }
    // Pixels grow downwards and world heights upwards: v = -50 is at 420, 0 at 320 and 150 at 20,
    // the lower edge of the ruler. Multiples of half a unit fall on whole pixels, so a click there
    // gives the coordinate back exactly; finer values are rounded to the nearest pixel.
    static int Py(double v) { return static_cast<int>(std::lround(kHeight - (v + 50.0) * 2.0)); }

    // The left button flag is added here but not in Move. A move that is part of a drag has to
    // pass kL itself, or it reads as a move with no button down.
    void Press(double u, double v, unsigned flags = 0) { input.OnLButtonDown(flags | kL, Px(u), Py(v)); }
    void Move(double u, double v, unsigned flags = 0) { input.OnMouseMove(flags, Px(u), Py(v)); }
    void Release(double u, double v, unsigned flags = 0) { input.OnLButtonUp(flags, Px(u), Py(v)); }
    // A click with a move before it, as a mouse makes it.
    void Click(double u, double v, unsigned flags = 0)
    {
        // The move comes first because hovering decides what a press will do: it sets the
        // manipulation state and the grip that the press then acts on.
        Move(u, v, flags);
        Press(u, v, flags);
        Release(u, v, flags);
    }
    // Both events use the same pixel, which makes this a click. With a move in between, a right
    // button press in zoom mode pans the view instead.
    void RightClick(double u, double v)
    {
        input.OnRButtonDown(kMkRButton, Px(u), Py(v));
        input.OnRButtonUp(0, Px(u), Py(v));
    }
    // A press at one point and a release some pixels away.
    void DragPixels(double u, double v, int dx, int dy, unsigned flags = 0)
    {
        // The offset is in pixels, not world units, because the limit between a click and a drag
        // is measured in pixels. A positive dy goes down the screen.
        input.OnMouseMove(flags, Px(u), Py(v));
        input.OnLButtonDown(flags | kL, Px(u), Py(v));
        input.OnMouseMove(flags | kL, Px(u) + dx, Py(v) + dy);
        input.OnLButtonUp(flags, Px(u) + dx, Py(v) + dy);
    }

    // Takes a flat run of x, y, z, so nine numbers make three points; a leftover that does not
    // fill a triple is dropped by the integer division. The extents are computed before the
    // document takes ownership, and the result is the entity's index.
    int AddPolyline(std::vector<double> xyz)
    {
        auto p = std::make_unique<CPolyligne>();
        p->SetPoints(static_cast<int>(xyz.size() / 3), xyz.data());
        p->ComputeExtents();
        return doc->AddEntity(std::move(p));
    }
    int AddPoint(double x, double y)
    {
        auto p = std::make_unique<CPointCao>();
        const double xyz[3] = {x, y, 0};
        p->SetPosition(xyz);
        p->ComputeExtents();
        return doc->AddEntity(std::move(p));
    }
    int AddCircle(double x, double y, double r)
    {
        auto a = std::make_unique<CArcCercle>();
        const double c[3] = {x, y, 0};
        a->SetCentre(c);
        a->SetRadius(r);
        // The centre and radius alone leave the kind open; this flag makes the arc a closed circle
        // with no start or end angle to set.
        a->SetFullCircle(1);
        a->ComputeExtents();
        return doc->AddEntity(std::move(a));
    }
    // Takes the last slot of the document, whatever is in it. An entity removed by undo keeps its
    // slot and is only marked deleted, so after an undo this can return a deleted one.
    CEntite* Last() { return doc->GetEntity(doc->GetEntityCount() - 1); }
    // Gives null when the entity at that index is of another kind. Most callers use the result at
    // once, so they must know that they put a polyline there.
    CPolyligne* Poly(int i) { return dynamic_cast<CPolyligne*>(doc->GetEntity(i)); }
    void Mode(int mode) { doc->SetInteractionMode(mode); }
    // A reference to the live state, not a copy: tests change the editor through it and see each
    // event's effect at once. To compare before and after, a test has to copy it into a variable.
    InteractionState& S() { return doc->m_interaction; }
    // Rebuilds the property sheet after the selection changes, as the editor would after a pick.
    // Tests that set gripToggle by hand make the same call before they hover over a grip.
    void SelectOnly(int i)
    {
        doc->DeselectAll();
        doc->SelectEntity(i, false);
        doc->RebuildPropertySheet();
    }
};

// ---------------------------------------------------------------- selection

TEST_F(ViewInputTest, AReleaseTwoPixelsAwayIsAClickAndThreeIsAWindow)
{
    const int line = AddPolyline({0, 0, 0, 40, 0, 0});
    struct Case {
        // An offset of (2, 2) is 2.83 pixels long and still a click, which picks the line under
        // the press. Three pixels on one axis open a selection window 1.5 units wide; it cannot
        // enclose the 40 unit line, so nothing is selected.
        int dx, dy;
        bool selected;
    } cases[] = {{2, 2, true}, {-2, 2, true}, {3, 0, false}, {0, -3, false}};
    for (const Case& c : cases) {
        doc->DeselectAll();
        DragPixels(20, 0, c.dx, c.dy);
        EXPECT_EQ(doc->GetEntity(line)->GetSelectionState() == 1, c.selected) << c.dx << "," << c.dy;
        // Click or window, the release must give the mouse back. A capture left behind would let
        // the next case start in the middle of a gesture.
        EXPECT_FALSE(input.HasCapture());
    }
}

TEST_F(ViewInputTest, AWindowSelectsWhatItEnclosesNotWhatItCrosses)
{
    // The window runs from (5, 5) to (50, 30). This line lies within it, the next one leaves it at
    // x = 80, and the third lies on its lower border and ends on its right one. Touching the
    // border still counts as enclosed.
    const int inside = AddPolyline({10, 10, 0, 30, 10, 0});
    const int crossing = AddPolyline({10, 20, 0, 80, 20, 0});
    const int touching = AddPolyline({10, 5, 0, 50, 5, 0});  // on the window's border
    Move(5, 5);
    Press(5, 5);
    Move(50, 30, kL);
    EXPECT_TRUE(core.IsListFlagged(kListRubberBand));
    Release(50, 30);
    EXPECT_FALSE(core.IsListFlagged(kListRubberBand));
    EXPECT_EQ(doc->GetEntity(inside)->GetSelectionState(), 1);
    EXPECT_EQ(doc->GetEntity(crossing)->GetSelectionState(), 0);
    EXPECT_EQ(doc->GetEntity(touching)->GetSelectionState(), 1);
}

TEST_F(ViewInputTest, AddingKindsKeepTheSelectionAndShiftKeepsItInReplace)
{
    const int a = AddPolyline({0, 0, 0, 40, 0, 0});
    const int b = AddPolyline({0, 50, 0, 40, 50, 0});
    struct Case {
        int filter;
        unsigned flags;
        bool aStays;
    } cases[] = {{kFilterDrawingsReplace, 0, false}, {kFilterDrawingsReplace, kShift, true},
                 {kFilterDrawingsAdd, 0, true}};
    for (const Case& c : cases) {
        // Starts with only a selected, so that after the click on b the state of a tells whether
        // the filter replaced the selection or added to it.
        SelectOnly(a);
        S().selectionFilter = c.filter;
        Click(20, 50, c.flags);
        EXPECT_EQ(doc->GetEntity(a)->GetSelectionState() == 1, c.aStays) << c.filter;
        EXPECT_EQ(doc->GetEntity(b)->GetSelectionState(), 1) << c.filter;
    }
}

TEST_F(ViewInputTest, AClickOnTheSelectionTogglesTheGripsAndChangesNothingElse)
{
    const int a = AddPolyline({0, 0, 0, 100, 0, 0, 100, 60, 0});
    SelectOnly(a);
    // The box of the polyline is 100 by 60, with grips at x = 0, 50 and 100 along its lower side.
    // At x = 25 the cursor is on the line but well away from them, which gives a move and not a
    // scale.
    Move(25, 0);
    EXPECT_EQ(input.GetManipulationState(), kManipMove);
    EXPECT_EQ(input.CurrentCursor(), kCursorMove);
    for (int expected : {1, 0}) {
        Click(25, 0);
        EXPECT_EQ(S().gripToggle, expected);
        EXPECT_EQ(doc->GetEntity(a)->GetSelectionState(), 1);
        EXPECT_DOUBLE_EQ(Poly(a)->GetPoints()[3], 100.0);
    }
}

TEST_F(ViewInputTest, DraggingTheSelectionMovesItOnTheGridInOneUndoStep)
{
    doc->m_magneticGrid = 1;
    const int a = AddPolyline({0, 0, 0, 100, 0, 0, 100, 60, 0});
    SelectOnly(a);
    Move(25, 0);
    Press(25, 0);
    Move(33, 1, kL);  // 8 units: the box snaps to the grid line 10 away
    Release(33, 1);
    EXPECT_DOUBLE_EQ(Poly(a)->GetPoints()[0], 10.0);
    EXPECT_DOUBLE_EQ(Poly(a)->GetPoints()[1], 0.0);
    // Element 3 is the x translation. The drag is carried in this matrix until the release applies
    // it to the points; a value left here would shift the entities a second time.
    EXPECT_EQ(S().matrix[3], 0.0);  // back to the identity
    // A single undo has to bring back the points from before the press, however many moves the
    // drag had.
    doc->OnEditUndo();
    EXPECT_DOUBLE_EQ(Poly(a)->GetPoints()[0], 0.0);
}

TEST_F(ViewInputTest, CtrlAtTheReleaseCopiesAndGroupsAreCopiedAsGroups)
{
    const int m1 = AddPolyline({0, 0, 0, 100, 0, 0});
    const int m2 = AddPolyline({0, 60, 0, 100, 60, 0});
    auto group = std::make_unique<CGroupe>();
    const int members[2] = {m1, m2};
    group->SetMembers(2, members);
    const int g = doc->AddEntity(std::move(group));
    // Membership is written in two places, in the group's list and in each member. Both are set by
    // hand here, and the group's extents are then computed from its members.
    doc->GetEntity(m1)->SetGroupIndex(g);
    doc->GetEntity(m2)->SetGroupIndex(g);
    doc->UpdateGroupExtents(g);
    doc->GetEntity(m1)->SetColour(5);
    doc->GetEntity(m2)->SetLayer(3);
    SelectOnly(g);
    const int before = doc->GetEntityCount();
    Move(25, 0);
    ASSERT_EQ(input.GetManipulationState(), kManipMove);
    // Ctrl is held from the press on, but it is the release with Ctrl that decides on a copy; the
    // cursor already shows it during the move.
    Press(25, 0, kCtrl);
    Move(25, 30, kL | kCtrl);
    EXPECT_EQ(input.CursorId(), kCursorCopy);
    Release(25, 30, kCtrl);
    // The copy adds three entities: the two members first, then the group that holds them. The new
    // group is therefore at before + 2, and the new members must point to it and not to the old
    // group.
    ASSERT_EQ(doc->GetEntityCount(), before + 3);
    EXPECT_DOUBLE_EQ(Poly(m1)->GetPoints()[1], 0.0);  // the original stays
    auto* copy = dynamic_cast<CGroupe*>(doc->GetEntity(before + 2));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->GetCount(), 2);
    for (int k = 0; k < 2; ++k) {
        const int c = copy->GetMembers()[k];
        EXPECT_EQ(doc->GetEntity(c)->GetGroupIndex(), before + 2);
        EXPECT_DOUBLE_EQ(Poly(c)->GetPoints()[1], Poly(members[k])->GetPoints()[1] + 30.0);
        EXPECT_EQ(doc->GetEntity(c)->GetColour(), doc->GetEntity(members[k])->GetColour());
        EXPECT_EQ(doc->GetEntity(c)->GetLayer(), doc->GetEntity(members[k])->GetLayer());
    }
}

TEST_F(ViewInputTest, GripsScaleProportionallyAtCornersAndOneWayAtEdgesWithTheOppositeSideFixed)
{
    struct Case {
        int grip;
        double du, dv;            // the drag
        double xmin, xmax, ymin, ymax;  // the box after
    } cases[] = {
        {3, 50, 30, 0, 150, 0, 90},   // corner xmax-ymax: the smaller factor, 1.5
        {6, 50, 30, 0, 150, 0, 60},   // right edge: x only
        {1, -20, -30, -20, 100, -12, 60},  // corner xmin-ymin: 1.2, (100, 60) stays
    };
    for (const Case& c : cases) {
        // A new document for each grip, so that the polyline scaled in the last case is not under
        // the cursor. The view and the core both have to be attached to it before anything is
        // drawn or picked.
        doc = std::make_unique<CCaoDoc>();
        doc->SetGridStep(10.0);
        doc->m_magneticGrid = 0;
        doc->AddView(&view);
        core.SetDocument(doc.get());
        const int a = AddPolyline({0, 0, 0, 100, 0, 0, 100, 60, 0, 0, 60, 0});
        SelectOnly(a);
        // Indexed by grip number: 1 to 4 are the corners, counter-clockwise from xmin-ymin, and 5
        // to 8 the middles of the sides, from the bottom round to the left. Entry 0 only fills the
        // unused first place.
        const double corner[9][2] = {{0, 0}, {0, 0}, {100, 0}, {100, 60}, {0, 60},
                                     {50, 0}, {100, 30}, {50, 60}, {0, 30}};
        const double gu = corner[c.grip][0], gv = corner[c.grip][1];
        Move(gu, gv);
        ASSERT_EQ(input.GetManipulationState(), kManipScale) << c.grip;
        ASSERT_EQ(input.GetGripIndex(), c.grip);
        Press(gu, gv);
        // For grip 1 the drag by (-20, -30) asks for 120 / 100 = 1.2 across and 90 / 60 = 1.5 up.
        // The smaller factor is used for both, so the box becomes 120 by 72 with (100, 60) fixed,
        // and its lower left corner goes to (-20, -12).
        Move(gu + c.du, gv + c.dv, kL);
        Release(gu + c.du, gv + c.dv);
        const double* e = doc->GetEntity(a)->GetExtents();
        EXPECT_NEAR(e[0], c.xmin, 1e-9) << c.grip;
        EXPECT_NEAR(e[1], c.xmax, 1e-9) << c.grip;
        EXPECT_NEAR(e[2], c.ymin, 1e-9) << c.grip;
        EXPECT_NEAR(e[3], c.ymax, 1e-9) << c.grip;
        doc->RemoveView(&view);
    }
}

TEST_F(ViewInputTest, ARotationGripTurnsAboutTheCentreAndKeepsTheMatrixAtTheCentre)
{
    const int a = AddPolyline({0, 0, 0, 100, 0, 0, 100, 60, 0, 0, 60, 0});
    SelectOnly(a);
    // With the toggle at 1 the corner grips rotate instead of scaling.
    S().gripToggle = 1;
    doc->RebuildPropertySheet();
    Move(100, 60);
    ASSERT_EQ(input.GetManipulationState(), kManipRotate);
    EXPECT_EQ(input.CurrentCursor(), kCursorRotate);
    Press(100, 60);
    // Seen from the centre the grip is at (50, 30) and the cursor goes to (-30, 50), which is the
    // same vector turned by 90 degrees. The 100 by 60 box becomes 60 by 100 about the same centre:
    // x from 20 to 80, y from -20 to 80.
    Move(20, 80, kL);  // a quarter turn about (50, 30)
    const std::vector<double> turned(S().matrix, S().matrix + 16);
    // At the centre the cursor has no direction, so no angle can be taken from it. The last good
    // matrix must stay bit for bit, since the release applies whatever is in it.
    Move(50, 30, kL);  // the centre itself: no angle
    for (int k = 0; k < 16; ++k) {
        EXPECT_TRUE(std::isfinite(S().matrix[k]));
        EXPECT_EQ(S().matrix[k], turned[static_cast<size_t>(k)]);
    }
    Release(50, 30);
    const double* e = doc->GetEntity(a)->GetExtents();
    EXPECT_NEAR(e[0], 20.0, 1e-9);
    EXPECT_NEAR(e[1], 80.0, 1e-9);
    EXPECT_NEAR(e[2], -20.0, 1e-9);
    EXPECT_NEAR(e[3], 80.0, 1e-9);
}

TEST_F(ViewInputTest, RightButtonShowsTheMenuOfTheModeOrTheProperties)
{
    const int a = AddPolyline({0, 0, 0, 40, 0, 0});
    // With nothing selected no menu opens and the right button applies the property sheet instead.
    // The three clicks after it each open one menu, and the list at the end checks them in that
    // order.
    RightClick(20, 0);
    EXPECT_TRUE(menus.empty());
    EXPECT_EQ(sheet.applied, 1);
    SelectOnly(a);
    RightClick(20, 0);
    Mode(kModePointEdit);
    RightClick(20, 0);
    GetCaoAppServices().moduleFlag = 1;
    Mode(kModeSelection);
    SelectOnly(a);
    RightClick(20, 0);
    EXPECT_EQ(menus, (std::vector<int>{kContextSelection, kContextPointEdit, kContextMachining}));
}

// ---------------------------------------------------------------- navigation

TEST_F(ViewInputTest, ZoomWindowClickDragRightClickAndPan)
{
    Mode(kModeZoomWindow);
    // (100, 50) is the middle of the window, so halving 300 units to 150 keeps the centre in
    // place. The window left behind goes into the history.
    Click(100, 50);  // in by 2 about the press
    WorldWindow w = core.GetWorldWindow();
    EXPECT_NEAR(w.xmax - w.xmin, 150.0, 1e-9);
    EXPECT_NEAR((w.xmin + w.xmax) / 2, 100.0, 1e-9);
    EXPECT_EQ(core.GetHistoryCount(), 1);
    RightClick(100, 50);  // out by 2 (the pixel now means another world point)
    w = core.GetWorldWindow();
    EXPECT_NEAR(w.xmax - w.xmin, 300.0, 1e-9);
    SetWindow(kViewXY);
    // A right drag pans: the grabbed point ends under the cursor.
    input.OnRButtonDown(kMkRButton, Px(100), Py(50));
    // The cursor moves 20 units to the right, so the window moves 20 to the left, from -50 to -70,
    // and its height stays where it was.
    input.OnMouseMove(kMkRButton, Px(120), Py(50));
    input.OnRButtonUp(0, Px(120), Py(50));
    w = core.GetWorldWindow();
    EXPECT_NEAR(w.xmin, -70.0, 1e-9);
    EXPECT_NEAR(w.ymin, -50.0, 1e-9);
    // A tiny window is widened to 0.02 about its middle, then to the aspect.
    SetWindow(kViewXY);
    core.SetWorldWindow({0.0, 0.6, 0.0, 0.4});
    core.SetupProjection(0, 0, kWidth, kHeight, kViewXY);
    input.OnLButtonDown(kL, 100, 100);
    // The window now shows 0.6 units over 600 pixels, so a drag of 4 pixels spans 0.004 by 0. Both
    // sides are raised to 0.02, then the width grows to 0.03 to match the 600 by 400 drawing area.
    input.OnMouseMove(kL, 104, 100);
    input.OnLButtonUp(0, 104, 100);
    w = core.GetWorldWindow();
    EXPECT_NEAR(w.ymax - w.ymin, 0.02, 1e-9);
    EXPECT_NEAR(w.xmax - w.xmin, 0.03, 1e-9);
}

TEST_F(ViewInputTest, PerspectiveTurnsByCtrlDragAndWrapsPast360)
{
    core.SetPerspectiveView(false);
    input.OnLButtonDown(kL | kCtrl, 100, 100);
    // A step is ten pixels and partial steps are dropped: 19 across is one step and 40 down is
    // four. From the angles at the press, 60 and -60, this gives 60 + 5 = 65 and -60 + 20 = -40.
    input.OnMouseMove(kL | kCtrl, 119, 140);  // 1 and 4 steps of 5 degrees
    EXPECT_DOUBLE_EQ(core.GetAngleZ(), 65.0);
    EXPECT_DOUBLE_EQ(core.GetAngleX(), -40.0);
    // The angle is counted from the press, not from the last move: 620 pixels up are 62 steps or
    // 310 degrees. The sum, -370, is past the full turn and becomes 0, not -10.
    input.OnMouseMove(kL | kCtrl, 100, 100 - 620);  // -60 - 310: past -360
    EXPECT_DOUBLE_EQ(core.GetAngleX(), 0.0);
    input.OnLButtonUp(kCtrl, 100, 40);
}

TEST_F(ViewInputTest, FourViewsIgnoreSelectionAndZoomPresses)
{
    AddPolyline({0, 0, 0, 40, 0, 0});
    core.SetFourViews();
    for (int mode : {kModeSelection, kModeZoomWindow}) {
        Mode(mode);
        // A press that takes no capture begins no gesture, so no window or drag can follow in the
        // four-view layout.
        input.OnLButtonDown(kL, 200, 200);
        EXPECT_FALSE(input.HasCapture()) << mode;
    }
}

// ---------------------------------------------------------------- tools

struct ToolCase {
    const char* name;
    int mode, variant;
    std::vector<std::pair<double, double>> clicks;
    // True when a right click has to end the input, for tools that accept an open number of
    // points.
    bool right;
    int type;                       // of the entity made, 0 none
    std::vector<double> firstPoints;  // x, y of the first points of its point list
    int pointCount;                 // -1: not checked
};

TEST_F(ViewInputTest, EachToolBuildsItsEntityFromItsClicks)
{
    // Closed shapes repeat their first point, so a rectangle has five points and a hexagon seven.
    // A curve through three clicks has two cubic spans that share an end, 2 * 3 + 1 = 7 points.
    const ToolCase cases[] = {
        {"point", kModePointTool, 0, {{10, 20}}, false, kEntPoint, {}, -1},
        {"polyline", kModePolylineTool, 0, {{0, 0}, {40, 0}, {40, 30}}, true, kEntPolyligne,
         {0, 0, 40, 0, 40, 30}, 3},
        {"polyline of one click", kModePolylineTool, 0, {{0, 0}}, true, 0, {}, -1},
        {"curve", kModeCurveTool, 0, {{0, 0}, {40, 0}, {40, 30}}, true, kEntCourbeBezier, {0, 0}, 7},
        {"circle", kModeCircleTool, kCircleCentrePoint, {{50, 50}, {80, 50}}, false, kEntArcCercle, {}, -1},
        {"rectangle", kModeShapeTool, kShapeRectangle, {{0, 0}, {40, 30}}, false, kEntPolyligne,
         {0, 0, 40, 0, 40, 30, 0, 30, 0, 0}, 5},
        {"hexagon", kModeShapeTool, kShapePolygon, {{50, 50}, {70, 50}}, false, kEntPolyligne, {70, 50}, 7},
        {"hatching of two clicks", kModeHatchTool, kHatchManualContour, {{0, 0}, {40, 0}}, true, kEntHachure, {}, -1},
        {"horizontal dimension", kModeDimensionTool, kDimension181, {{0, 0}, {40, 10}, {20, 30}}, false,
         kEntCote2Points, {}, -1},
        {"angular dimension", kModeDimensionTool, kDimensionAngle, {{0, 0}, {40, 0}, {0, 40}, {30, 30}},
         false, kEntCote3Points, {}, -1},
    };
    for (const ToolCase& c : cases) {
        Mode(kModeSelection);
        // Only the variant of the tool about to be used is changed, and it is set while still in
        // selection mode, so that the tool starts with it already in place.
        S().circleVariant = c.mode == kModeCircleTool ? c.variant : S().circleVariant;
        S().shapeVariant = c.mode == kModeShapeTool ? c.variant : S().shapeVariant;
        S().hatchVariant = c.mode == kModeHatchTool ? c.variant : S().hatchVariant;
        S().dimensionVariant = c.mode == kModeDimensionTool ? c.variant : S().dimensionVariant;
        Mode(c.mode);
        const int before = doc->GetEntityCount();
        for (auto [u, v] : c.clicks)
            Click(u, v);
        if (c.right)
            RightClick(0, 0);
        // Input must be cleared whether or not an entity came out of it. The one-click polyline
        // makes nothing, but a point left behind would become the first point of the next case.
        EXPECT_EQ(S().inputPointCount, 0) << c.name;
        if (c.type == 0) {
            EXPECT_EQ(doc->GetEntityCount(), before) << c.name;
            continue;
        }
        ASSERT_EQ(doc->GetEntityCount(), before + 1) << c.name;
        EXPECT_EQ(Last()->GetType(), c.type) << c.name;
        CListePoints list;
        if (c.pointCount >= 0 || !c.firstPoints.empty()) {
            Last()->GetPointList(list);
            if (c.pointCount >= 0) {
                EXPECT_EQ(list.count, c.pointCount) << c.name;
            }
            // Also stops at list.count. The check of the count above does not end the test, so
            // without this limit a list that came out too short would be read past its end.
            for (size_t k = 0; k * 2 < c.firstPoints.size() && static_cast<int>(k) < list.count; ++k) {
                EXPECT_NEAR(list.points[3 * k], c.firstPoints[2 * k], 1e-9) << c.name << " " << k;
                EXPECT_NEAR(list.points[3 * k + 1], c.firstPoints[2 * k + 1], 1e-9) << c.name << " " << k;
            }
        }
    }
}

TEST_F(ViewInputTest, RectanglesFollowEachOtherAndARightClickWithoutInputLeavesTheTool)
{
    S().shapeVariant = kShapeRectangle;
    Mode(kModeShapeTool);
    // The mode is not set again between the two, so the second rectangle shows that the tool stays
    // active and starts from an empty input.
    for (double x : {0.0, 60.0}) {
        Click(x, 0);
        EXPECT_EQ(S().inputPointCount, 1);
        Click(x + 40, 30);
    }
    EXPECT_EQ(doc->GetEntityCount(), 2);
    EXPECT_FALSE(core.IsListFlagged(kListHighlight));  // no preview until the next move
    // With no point pending there is nothing to finish, so the right click leaves the tool.
    RightClick(0, 0);
    EXPECT_EQ(S().mode, kModeSelection);
}

TEST_F(ViewInputTest, HexagonAndSpiral)
{
    S().shapeVariant = kShapePolygon;
    S().polygonSides = 6;
    Mode(kModeShapeTool);
    Click(50, 50);
    Click(70, 50);
    auto* hex = Poly(doc->GetEntityCount() - 1);
    ASSERT_NE(hex, nullptr);
    ASSERT_EQ(hex->GetPointCount(), 7);
    EXPECT_NEAR(hex->GetPoints()[18], 70.0, 1e-9);  // the last repeats the first
    EXPECT_NEAR(hex->GetPoints()[19], 50.0, 1e-9);
    // The corners go counter-clockwise from the clicked one on a radius of 20: the second is at 50
    // + 20 * cos 60 = 60 and 50 + 20 * sin 60 = 50 + 10 * sqrt(3). Index 18 is the x of the
    // seventh point.
    EXPECT_NEAR(hex->GetPoints()[3], 60.0, 1e-9);   // turned by 60 degrees
    EXPECT_NEAR(hex->GetPoints()[4], 50.0 + 10.0 * std::sqrt(3.0), 1e-9);

    Mode(kModeSelection);
    S().shapeVariant = kShapeSpiral;
    S().spiralTurns = 2;
    Mode(kModeShapeTool);
    // With a step of 0.6, a turn must grow by at least 0.3. The first spiral has radius 0.5 over
    // two turns, 0.25 a turn, and is refused; the second, with radius 40, is built from the centre
    // out to the clicked point.
    doc->m_segmentationStep = 0.6;
    const int before = doc->GetEntityCount();
    Click(50, 50);
    Click(50.5, 50);  // first-turn radius 0.25: below half the step
    EXPECT_EQ(doc->GetEntityCount(), before);
    Click(50, 50);
    Click(90, 50);
    ASSERT_EQ(doc->GetEntityCount(), before + 1);
    auto* spiral = Poly(before);
    const int n = spiral->GetPointCount();
    EXPECT_NEAR(spiral->GetPoints()[3 * (n - 1)], 90.0, 1e-9);
    EXPECT_NEAR(spiral->GetPoints()[0], 50.0, 1e-9);
}

TEST_F(ViewInputTest, CircleAndArcConstructions)
{
    // Three points on one line have no common circle, so the circle is built on two of them as its
    // diameter. For the vertical case these are y = 0 and y = 60, giving centre 30 and radius 30;
    // the middle point is ignored.
    struct Case {
        const char* name;
        int variant;
        std::vector<std::pair<double, double>> clicks;
        double cx, cy, r;
        bool full;
        // The arc runs counter-clockwise from the first click to the second, and the end is kept
        // above the start even past 360. With the centre at (20, 30) it starts at 303.69 and ends
        // at 596.31 degrees, a sweep of 292.62 the long way round.
        double start, end;  // degrees, arcs only
    } cases[] = {
        {"three points", kCircleThreePoints, {{0, 0}, {40, 0}, {20, 20}}, 20, 0, 20, true, 0, 0},
        {"collinear: middle of the first two", kCircleThreePoints, {{0, 0}, {40, 0}, {80, 0}}, 20, 0, 20, true, 0, 0},
        {"collinear vertical: middle of the first and last", kCircleThreePoints, {{10, 0}, {10, 20}, {10, 60}},
         10, 30, 30, true, 0, 0},
        {"arc, centre below the chord", kCircleArcEndsCentre, {{40, 0}, {0, 0}, {20, -30}}, 20, -30,
         std::hypot(20.0, 30.0), false, std::atan2(30.0, 20.0) * 180 / M_PI, 180 - std::atan2(30.0, 20.0) * 180 / M_PI},
        {"arc, centre above: still counter-clockwise", kCircleArcEndsCentre, {{40, 0}, {0, 0}, {20, 30}}, 20,
         30, std::hypot(20.0, 30.0), false, 360 - std::atan2(30.0, 20.0) * 180 / M_PI,
         360 + 180 + std::atan2(30.0, 20.0) * 180 / M_PI},
    };
    for (const Case& c : cases) {
        Mode(kModeSelection);
        S().circleVariant = c.variant;
        Mode(kModeCircleTool);
        const int before = doc->GetEntityCount();
        for (auto [u, v] : c.clicks)
            Click(u, v);
        ASSERT_EQ(doc->GetEntityCount(), before + 1) << c.name;
        auto* arc = dynamic_cast<CArcCercle*>(Last());
        ASSERT_NE(arc, nullptr) << c.name;
        EXPECT_NEAR(arc->GetCentre()[0], c.cx, 1e-9) << c.name;
        EXPECT_NEAR(arc->GetCentre()[1], c.cy, 1e-9) << c.name;
        EXPECT_NEAR(arc->GetRadius(), c.r, 1e-9) << c.name;
        EXPECT_EQ(arc->IsFullCircle() != 0, c.full) << c.name;
        if (!c.full) {
            EXPECT_NEAR(arc->GetStoredStartAngle(), c.start, 1e-6) << c.name;
            EXPECT_NEAR(arc->GetStoredEndAngle(), c.end, 1e-6) << c.name;
        }
    }
}

TEST_F(ViewInputTest, NothingIsWrittenPastTheLastInputPoint)
{
    Mode(kModePolylineTool);
    // Fills all places but the last by hand. That last one holds the provisional point under the
    // cursor, so the input is as full as it can get before the press.
    S().inputPointCount = kMaxInputPoints - 1;
    for (int k = 0; k < kMaxInputPoints - 1; ++k)
        S().inputPoints[k][0] = k, S().inputPoints[k][1] = 0, S().inputPoints[k][2] = 0;
    S().inputPoints[kMaxInputPoints - 1][0] = -7.0;  // the provisional point
    Press(10, 10);
    Release(10, 10);
    // The press ends the polyline instead of adding a point. It keeps the kMaxInputPoints - 1 real
    // points, leaves out the provisional one marked with -7, and empties the input.
    ASSERT_EQ(doc->GetEntityCount(), 1);
    EXPECT_EQ(Poly(0)->GetPointCount(), kMaxInputPoints - 1);
    EXPECT_EQ(S().inputPointCount, 0);
}

TEST_F(ViewInputTest, TheTextToolAsksItsDialogAndAnEmptyTextMakesNothing)
{
    doc->m_textDefaults.text = "défaut";
    Mode(kModeTextTool);
    // The dialog is answered with OK here, so it is the empty text and not a cancel that keeps the
    // entity from being made.
    dialogs.answerText = "";
    Click(10, 10);
    EXPECT_EQ(doc->GetEntityCount(), 0);
    EXPECT_EQ(dialogs.shownText, "défaut");
    dialogs.answerText = "Velmar";
    Click(10, 10);
    ASSERT_EQ(doc->GetEntityCount(), 1);
    auto* t = dynamic_cast<CTexte*>(Last());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t->GetText(), static_cast<size_t>(t->GetTextLength())), "Velmar");
    EXPECT_DOUBLE_EQ(t->GetPosition()[0], 10.0);
    EXPECT_EQ(dialogs.textAsked, 2);
    // The dialog opens in the middle of a click, yet the mouse must be free once the click is
    // over.
    EXPECT_FALSE(input.HasCapture());
    // Typed with accents: the entity holds them as drawings store texts (Windows-1252), one
    // byte each, so that each is drawn as its own character.
    dialogs.answerText = "Gravé à 30°";
    Click(20, 10);
    ASSERT_EQ(doc->GetEntityCount(), 2);
    t = dynamic_cast<CTexte*>(Last());
    ASSERT_NE(t, nullptr);
    // Eleven characters, eleven bytes: the three accented signs take one byte each here, where
    // UTF-8 would need two. In the literal a hex escape runs on over any hex digits that follow,
    // and the spaces are what end the first two.
    EXPECT_EQ(std::string(t->GetText(), static_cast<size_t>(t->GetTextLength())), "Grav\xE9 \xE0 30\xB0");
}

TEST_F(ViewInputTest, TheRadiusDimensionPicksItsArcFirst)
{
    const int arc = AddCircle(50, 50, 20);
    S().dimensionVariant = kDimensionArc;
    Mode(kModeDimensionTool);
    // This is about 71 units from the centre of a circle of radius 20. A pick that finds no arc
    // must leave both the point count and the state at 0, so the user can simply try again.
    Click(100, 100);  // no arc there
    EXPECT_EQ(S().inputPointCount, 0);
    EXPECT_EQ(S().radiusDimState, 0);
    Click(70, 50);
    // State 1 means that the arc is known and the next click places the text. The dimension takes
    // its radius of 20 from the picked arc, not from the distance between clicks.
    EXPECT_EQ(S().radiusDimState, 1);
    EXPECT_EQ(S().inputPointCount, 1);
    Click(90, 60);
    ASSERT_EQ(doc->GetEntityCount(), arc + 2);
    auto* dim = dynamic_cast<CCoteRayon*>(Last());
    ASSERT_NE(dim, nullptr);
    EXPECT_DOUBLE_EQ(dim->GetRadius(), 20.0);
    EXPECT_DOUBLE_EQ(dim->GetTextPosition()[0], 90.0);
    EXPECT_EQ(S().radiusDimState, 0);
}

TEST_F(ViewInputTest, EditingToolsCallTheEditingCommands)
{
    const int line = AddPolyline({0, 0, 0, 40, 0, 0, 40, 40, 0});
    // Fillet: an inner vertex at once; an end vertex waits for the second.
    Mode(kModeFilletTool);
    // The first click is answered with success, so the inner vertex is done in one pick. The next
    // two are answered with -1, which makes the tool remember vertex 0 and join it to vertex 2
    // through the ends command.
    editing.vertexResult = 0;
    Click(40, 0);
    editing.vertexResult = -1;
    Click(0, 0);
    Click(40, 40);
    // Extrusion along a vector, revolution by one click and the right button.
    Mode(kModeSelection);
    S().surfaceBuildVariant = kSurfaceExtrusion;
    Mode(kModeSurfaceBuildTool);
    // Two clicks give the vector as their difference: from (100, 0) to (100, 30) is 30 along y.
    Click(100, 0);
    Click(100, 30);
    EXPECT_EQ(S().extrusionVector[1], 30.0);
    S().surfaceBuildVariant = kSurfaceRevolution;
    Click(120, 10);
    // Ending with one point leaves no second one to give a direction, so the axis is the vertical
    // (0, 0, 1) through the clicked point.
    RightClick(0, 0);
    EXPECT_EQ(S().revolutionPoint[0], 120.0);
    EXPECT_EQ(S().revolutionAxis[2], 1.0);
    // Rotation in 2D at one click, back to selection.
    S().surfaceToolVariant = kSurfaceToolRotation;
    // In a 2D drawing the centre alone defines the rotation axis, so one click is enough to run
    // the command.
    doc->m_3D = 0;
    Mode(kModeSurfaceEditTool);
    Click(20, 20);
    EXPECT_EQ(S().rotationCentre[0], 20.0);
    EXPECT_EQ(S().mode, kModeSelection);
    // Follow object with one guide curve.
    S().surfaceToolVariant = kSurfaceToolGuideCurves;
    S().guideCurveCount = 1;
    Mode(kModeSurfaceEditTool);
    Click(100, 100);  // nothing there
    Click(2, 0);      // nearer the first point
    // The whole sequence is compared at once, so a call too many or too few shows up as well. The
    // click at (100, 100) hit nothing and has no line here; the 1 in the last entry is the
    // direction for a curve picked near its first point.
    EXPECT_EQ(editing.calls, (std::vector<std::string>{"vertex " + std::to_string(line) + " 1",
"vertex " + std::to_string(line) + " 0",
                                                       // the second pick tries the first vertex again
                                                       "vertex " + std::to_string(line) + " 0",
                                                       "ends " + std::to_string(line) + " 0 " +
                                                           std::to_string(line) + " 2",
                                                       "extrude", "revolution", "rotation",
                                                       "follow " + std::to_string(line) + " 1"}));
    EXPECT_EQ(S().mode, kModeSelection);
}

TEST_F(ViewInputTest, AnIncompleteLoftIsReportedAndKeepsItsInput)
{
    const int a = AddPolyline({0, 0, 0, 40, 0, 0});
    AddPolyline({0, 50, 0, 40, 50, 0});
    doc->SelectEntity(a, false);
    S().surfaceBuildVariant = kSurfaceChainedProfiles;
    Mode(kModeSurfaceBuildTool);
    S().loftExpectedCount = 2;
    // At 38 the click is nearer the end at 40 than the start at 0. The profile is therefore taken
    // backwards, direction -1, and the input point is that end rather than the clicked place.
    Click(38, 0);
    EXPECT_EQ(S().loftDirections, std::vector<int>{-1});
    EXPECT_DOUBLE_EQ(S().inputPoints[0][0], 40.0);  // the end nearer the click
    // Only one of the two expected profiles is there. The loft is not started and the pick is
    // kept, so the user can go on from it after the message.
    RightClick(0, 0);
    EXPECT_EQ(messages.ids, std::vector<int>{kMsgProfilesNotChained});
    EXPECT_EQ(S().inputPointCount, 1);
    EXPECT_TRUE(editing.calls.empty());
}

// ---------------------------------------------------------------- snapping

TEST_F(ViewInputTest, MagneticObjectsSnapAClickOntoAVertexExactly)
{
    doc->m_magneticObjects = 1;
    AddPolyline({10.25, 10.75, 0, 60, 10, 0});
    Mode(kModePolylineTool);
    Click(11, 11);
    // Compared exactly, not within a tolerance, because the snap must copy the vertex itself. The
    // click was under two pixels away from it.
    EXPECT_EQ(S().inputPoints[0][0], 10.25);
    EXPECT_EQ(S().inputPoints[0][1], 10.75);
}

TEST_F(ViewInputTest, CopyXLocksTheNextPointsX)
{
    doc->m_magneticObjects = 1;
    AddPoint(33.25, 70);
    Mode(kModePolylineTool);
    doc->OnSnapCommand(kCmdSnapCopyX);
    Click(33, 70);
    // The click on the reference point only gives its x. It is not a point of the polyline, and
    // the copy mode is over after it.
    EXPECT_EQ(S().inputPointCount, 0);
    EXPECT_EQ(S().snapMode, kSnapNone);
    Move(100, 20);
    EXPECT_EQ(S().inputPoints[0][0], 33.25);  // the preview shows the lock
    // Lands at (33.25, 20): x from the lock and y from the mouse. The lock is used up by this
    // click, so the next one gets its full position.
    Click(100, 20);
    Click(120, 20);
    EXPECT_EQ(S().inputPoints[0][0], 33.25);
    EXPECT_EQ(S().inputPoints[0][1], 20.0);
    EXPECT_EQ(S().inputPoints[1][0], 120.0);  // one point only
}

TEST_F(ViewInputTest, CentreOrMiddleTakesTheSegmentUnderTheCursor)
{
    AddPolyline({0, 0, 0, 40, 0, 0, 40, 100, 0});
    Mode(kModePointTool);
    doc->OnSnapCommand(kCmdSnapCentre);
    // This click is only the pick: it takes the segment from (40, 0) to (40, 100), whose middle is
    // (40, 50), and not the far end near the cursor. The click after it makes the point there,
    // wherever it falls.
    Click(40, 80);
    Click(0, 0);
    auto* p = dynamic_cast<CPointCao*>(Last());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetPosition()[0], 40.0);
    EXPECT_EQ(p->GetPosition()[1], 50.0);
}

TEST_F(ViewInputTest, IntersectionOfTwoEntities)
{
    AddPolyline({0, 0, 0, 40, 40, 0});
    AddPolyline({0, 40, 0, 40, 0, 0});
    AddPolyline({100, 0, 0, 100, 40, 0});
    Mode(kModePointTool);
    doc->OnSnapCommand(kCmdSnapIntersection);
    Click(5, 5);
    // The two picks name the entities y = x and y = 40 - x, which cross at (20, 20). The point
    // itself is made by the next click, placed far away to show that its own position does not
    // count.
    Click(5, 35);
    EXPECT_EQ(S().snapMode, kSnapNone);
    Click(90, 90);
    auto* p = dynamic_cast<CPointCao*>(Last());
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(p->GetPosition()[0], 20.0, 1e-6);
    EXPECT_NEAR(p->GetPosition()[1], 20.0, 1e-6);
    // Two that do not meet: message and the sub-mode ends.
    doc->OnSnapCommand(kCmdSnapIntersection);
    Click(5, 5);
    // The diagonal stops at x = 40 and the third line stands at x = 100, so they do not meet
    // although their extensions would. The sub-mode ends with the message, so the user is not held
    // in it.
    Click(100, 20);
    EXPECT_EQ(messages.ids, std::vector<int>{kMsgNoIntersection});
    EXPECT_EQ(S().snapMode, kSnapNone);
}

TEST_F(ViewInputTest, ShiftStepsBy15DegreesAndALockedYLiesOnTheRay)
{
    Mode(kModePolylineTool);
    Click(0, 0);
    Move(100, 20, kShift);  // 11.3 degrees: 15
    // The angle goes to the nearest multiple of 15 and the distance from the last point is kept:
    // 101.98 long at 15 degrees is about (98.5, 26.4).
    const double a = 15.0 * M_PI / 180.0, len = std::hypot(100.0, 20.0);
    EXPECT_NEAR(S().inputPoints[1][0], len * std::cos(a), 1e-9);
    EXPECT_NEAR(S().inputPoints[1][1], len * std::sin(a), 1e-9);
    // Index 1 locks y. The point has to satisfy both the ray and the lock, so the length gives
    // way: y = 30 on the 15 degree ray puts x at 30 / tan 15, about 112.
    S().constraintFlags[1] = 1;
    S().constraintValues[1] = 30.0;
    Move(100, 20, kShift);
    EXPECT_NEAR(S().inputPoints[1][1], 30.0, 1e-9);
    EXPECT_NEAR(S().inputPoints[1][0], 30.0 / std::tan(a), 1e-9);
}

TEST_F(ViewInputTest, AParallelConstraintShapesTheNextSegmentOnly)
{
    AddPolyline({0, 100, 0, 40, 140, 0});
    Mode(kModePolylineTool);
    Click(0, 0);
    doc->OnSnapCommand(kCmdSnapParallel);
    Click(20, 120);
    EXPECT_TRUE(S().directionActive);
    // The reference runs at 45 degrees, so the click is dropped at a right angle onto y = x: (50 +
    // 10) / 2 = 30 on both axes. That uses up the direction, and the following click is free.
    Click(50, 10);  // projected on the 45-degree line
    EXPECT_NEAR(S().inputPoints[1][0], 30.0, 1e-9);
    EXPECT_NEAR(S().inputPoints[1][1], 30.0, 1e-9);
    EXPECT_FALSE(S().directionActive);
    Click(80, 35);
    EXPECT_EQ(S().inputPoints[2][0], 80.0);
    EXPECT_EQ(S().inputPoints[2][1], 35.0);
}

TEST_F(ViewInputTest, TangentArcFromInsideTheCircleLeavesThePointFree)
{
    AddCircle(100, 50, 30);
    Mode(kModePolylineTool);
    Click(100, 50);  // the centre: inside
    doc->OnSnapCommand(kCmdSnapTangent);
    Click(130, 50);
    EXPECT_TRUE(S().tangentArcActive);
    // No tangent to a circle passes through a point inside it, so although the constraint is
    // active the provisional point stays under the cursor.
    Move(40, 10);
    EXPECT_EQ(S().inputPoints[1][0], 40.0);
    EXPECT_EQ(S().inputPoints[1][1], 10.0);
}

TEST_F(ViewInputTest, TangencyOnAZeroLengthSegmentDoesNothingAndStaysArmed)
{
    // The first two vertices coincide, so the first segment has no direction to be tangent to.
    // Picking it must neither set a direction nor end the snap mode.
    AddPolyline({20, 20, 0, 20, 20, 0, 60, 20, 0});
    S().circleVariant = kCircleCentrePoint;
    Mode(kModeCircleTool);
    doc->OnSnapCommand(kCmdSnapTangent);
    Click(20, 20);
    EXPECT_EQ(S().snapMode, kSnapTangent);
    EXPECT_FALSE(S().directionActive);
    Click(50, 20);  // the segment of length 40
    EXPECT_TRUE(S().directionActive);
    // The centre is 40 above the line y = 20, and that distance becomes the radius. Without the
    // constraint the click at (0, 0) would give about 78.
    Click(50, 60);
    Click(0, 0);  // the radius reaches the tangent line, not the click
    auto* arc = dynamic_cast<CArcCercle*>(Last());
    ASSERT_NE(arc, nullptr);
    EXPECT_NEAR(arc->GetRadius(), 40.0, 1e-9);
}

// ---------------------------------------------------------------- point editing

class PointEditTest : public ViewInputTest {
protected:
    int line = -1;
    void SetUp() override
    {
        ViewInputTest::SetUp();
        line = AddPolyline({0, 0, 0, 40, 0, 0, 40, 40, 0});
        // The polyline is selected before the mode changes, because entering point editing takes
        // the selected entity as the one to edit. The assertion below stops the test if it did
        // not.
        SelectOnly(line);
        Mode(kModePointEdit);
        ASSERT_EQ(S().pointEditIndex, line);
    }
    double X(int v) { return Poly(line)->GetPoints()[3 * v]; }
    double Y(int v) { return Poly(line)->GetPoints()[3 * v + 1]; }
};

TEST_F(PointEditTest, AHandleMovesFromThreePixelsAndTheDragIsOneUndoStep)
{
    DragPixels(40, 0, 2, 2);
    EXPECT_EQ(X(1), 40.0);
    EXPECT_EQ(Y(1), 0.0);
    // Six pixels are three units, so the vertex goes from 40 to 43. The 2 by 2 pixel drag before
    // it was a click and left the vertex alone.
    DragPixels(40, 0, 6, 0);
    EXPECT_EQ(X(1), 43.0);
    Move(43, 0);
    Press(43, 0);
    Move(45, 0, kL);
    Move(50, 5, kL);
    Release(50, 5);
    EXPECT_EQ(X(1), 50.0);
    EXPECT_EQ(Y(1), 5.0);
    // The drag had two moves and a release, but one undo brings back 43, where the drag before it
    // ended.
    doc->OnEditUndo();
    EXPECT_EQ(X(1), 43.0);
    EXPECT_EQ(Y(1), 0.0);
}

TEST_F(PointEditTest, ShiftAddsASecondHandleAndBothMoveTogether)
{
    Click(40, 0);
    Click(40, 40, kShift);
    Move(40, 40);
    // Both handles are marked, and the press is on the second with Shift still down. The drag by
    // (10, -10) applies to both: vertex 1 goes to (50, -10) and vertex 2 to (50, 30), while the
    // unmarked vertex 0 stays.
    Press(40, 40, kShift);
    Move(50, 30, kL | kShift);
    Release(50, 30, kShift);
    EXPECT_EQ(X(1), 50.0);
    EXPECT_EQ(Y(1), -10.0);
    EXPECT_EQ(X(2), 50.0);
    EXPECT_EQ(Y(2), 30.0);
    EXPECT_EQ(X(0), 0.0);
}

TEST_F(PointEditTest, CopyXWithAMagneticPointGivesOnlyTheX)
{
    doc->m_magneticObjects = 1;
    AddPoint(100.25, 80);
    Click(40, 40);
    doc->OnSnapCommand(kCmdSnapCopyX);
    Move(40, 40);
    Press(40, 40);
    // The release is near the point at (100.25, 80). Only its x is taken, and y stays at 40
    // instead of following either the point or the mouse.
    Release(100, 80);
    EXPECT_EQ(X(2), 100.25);
    EXPECT_EQ(Y(2), 40.0);
    EXPECT_EQ(S().snapMode, kSnapNone);
}

TEST_F(PointEditTest, AMagneticDragEndsOnAnotherVertexNeverOnItsOwnHandles)
{
    doc->m_magneticObjects = 1;
    const int other = AddPolyline({60.25, 0.25, 0, 90, 0, 0});
    (void)other;
    Click(40, 0);
    Move(40, 0);
    Press(40, 0);
    // The dragged vertex follows the cursor, so it would be the nearest one to snap to. It has to
    // be left out of the search for the release near (60, 0) to reach the vertex at (60.25, 0.25).
    Move(50, 0, kL);
    Move(60, 0, kL);
    Release(60, 0);
    EXPECT_EQ(X(1), 60.25);
    EXPECT_EQ(Y(1), 0.25);
}

TEST_F(PointEditTest, TheXZViewMovesXAndZOnly)
{
    // In this view the second coordinate of the mouse is z, so the drag by 5 upwards ends up in
    // index 5, the z of vertex 1, and y keeps its value.
    SetWindow(kViewXZ);
    Move(40, 0);
    Press(40, 0);
    Move(50, 5, kL);
    Release(50, 5);
    EXPECT_EQ(X(1), 50.0);
    EXPECT_EQ(Y(1), 0.0);
    EXPECT_EQ(Poly(line)->GetPoints()[5], 5.0);
}

TEST_F(PointEditTest, AClickInAnEmptyPlaceEndsTheEditing)
{
    Click(150, 100);
    EXPECT_EQ(S().pointEditIndex, -1);
    EXPECT_EQ(doc->GetEntity(line)->GetSelectionState(), 0);
}

// ---------------------------------------------------------------- numeric entry

// What "Saisie numérique" gives the polyline tool: OK inputs nothing, the rubber band jumps to
// what was typed, the next click, wherever it is made, adds exactly that (a part of a point
// locks that part only), and the click after it is free again. The origin is at (5, 1).
TEST_F(ViewInputTest, NumericEntryShapesTheNextClickOnly)
{
    // Marks a field as not typed. It is the same value that TestDialogs skips.
    constexpr double kFree = -1e6;
    const struct Case {
        const char* what;
        double typed[8];
        double band[2];   // where the rubber band is at OK (the mouse at (120, 90))
        double added[2];  // the point the click at (70, 40) adds
    } cases[] = {
        {"a whole point", {10, 20, kFree, kFree, kFree, kFree, kFree, kFree}, {15, 21}, {15, 21}},
        {"X alone", {10, kFree, kFree, kFree, kFree, kFree, kFree, kFree}, {15, 90}, {15, 40}},
        {"Y alone", {kFree, 20, kFree, kFree, kFree, kFree, kFree, kFree}, {120, 21}, {70, 21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doc->m_origin[0] = 5.0;
        doc->m_origin[1] = 1.0;
        Mode(kModePolylineTool);
        Move(120, 90);
        std::copy(c.typed, c.typed + 8, dialogs.typed);
        // Typed values count from the drawing's origin, so 10 and 20 become 15 and 21. A part left
        // out follows the mouse: with X alone the band is at (15, 90), and the click at (70, 40)
        // adds (15, 40).
        input.OnEnterKey();
        EXPECT_EQ(dialogs.shownPage, 0);
        EXPECT_EQ(S().inputPointCount, 0);  // nothing input at OK
        EXPECT_EQ(S().inputPoints[0][0], c.band[0]);
        EXPECT_EQ(S().inputPoints[0][1], c.band[1]);
        Move(100, 100);  // the locked part stays where it was typed
        if (c.typed[0] > kFree)
            EXPECT_EQ(S().inputPoints[0][0], c.band[0]);
        if (c.typed[1] > kFree)
            EXPECT_EQ(S().inputPoints[0][1], c.band[1]);
        std::fill(dialogs.typed, dialogs.typed + 8, kFree);
        Click(70, 40);
        ASSERT_EQ(S().inputPointCount, 1);
        EXPECT_EQ(S().inputPoints[0][0], c.added[0]);
        EXPECT_EQ(S().inputPoints[0][1], c.added[1]);
        Click(120, 90);
        ASSERT_EQ(S().inputPointCount, 2);
        EXPECT_EQ(S().inputPoints[1][0], 120.0);
        EXPECT_EQ(S().inputPoints[1][1], 90.0);
        // Drops the unfinished polyline, so that the next case begins with no input points.
        doc->OnEscape();
    }
}

TEST_F(ViewInputTest, RelativeValueLocksOneAxisFromThePreviousPoint)
{
    Mode(kModePolylineTool);
    Click(30, 10);
    // Index 3 is the x step from the previous point: 30 + 5 = 35, whatever the x of the click. The
    // y was not typed and comes from the mouse.
    dialogs.typed[3] = 5.0;
    input.OnRelativeEntry();
    EXPECT_EQ(dialogs.shownPage, 1);
    Click(100, 60);
    EXPECT_EQ(S().inputPoints[1][0], 35.0);
    EXPECT_EQ(S().inputPoints[1][1], 60.0);
}

TEST_F(ViewInputTest, TheSheetShowsValuesTruncatedToThousandths)
{
    Mode(kModePolylineTool);
    dialogs.typed[0] = 1.23456;
    input.OnEnterKey();
    dialogs.typed[0] = -1e6;
    // Enter is pressed a second time because the sheet must show what the first one stored. The
    // third decimal is cut off, not rounded, which would give 1.235.
    input.OnEnterKey();
    EXPECT_DOUBLE_EQ(dialogs.shown.values[0], 1.234);
}

TEST_F(ViewInputTest, EnterDependsOnTheModeAndTheMachiningModuleHasNoRelativeEntry)
{
    input.OnEnterKey();
    EXPECT_EQ(sheet.applied, 1);
    EXPECT_EQ(dialogs.entryAsked, 0);
    const int a = AddPolyline({0, 0, 0, 40, 0, 0});
    SelectOnly(a);
    Mode(kModePointEdit);
    // Point editing needs a marked handle to move, so without one Enter opens no sheet.
    input.OnEnterKey();  // no marked handle
    EXPECT_EQ(dialogs.entryAsked, 0);
    Mode(kModePolylineTool);
    GetCaoAppServices().moduleFlag = 1;
    input.OnRelativeEntry();
    EXPECT_EQ(dialogs.entryAsked, 0);
    GetCaoAppServices().moduleFlag = 0;
    input.OnPolarEntry();
    EXPECT_EQ(dialogs.shownPage, 2);
}

TEST_F(PointEditTest, ANumericMoveOfTwoVerticesWithAbsoluteXZero)
{
    Click(40, 0);
    Click(40, 40, kShift);
    // Zero is a position like any other and must not be taken for an empty field. Both marked
    // vertices go to x = 0 and keep their own y, in one undo step.
    dialogs.typed[0] = 0.0;
    input.OnEnterKey();
    EXPECT_EQ(X(1), 0.0);
    EXPECT_EQ(X(2), 0.0);
    EXPECT_EQ(Y(2), 40.0);
    EXPECT_EQ(S().referenceValues[0], kNoConstraintValue);
    doc->OnEditUndo();
    EXPECT_EQ(X(1), 40.0);
}

// ---------------------------------------------------------------- cursors

TEST_F(ViewInputTest, TheCursorFollowsTheSituation)
{
    const int a = AddPolyline({0, 0, 0, 100, 0, 0, 100, 60, 0, 0, 60, 0});
    SelectOnly(a);
    struct Case {
        const char* name;
        int mode;
        double u, v;
        int toggle;
        int cursor;
    } cases[] = {
        {"nothing under it", kModeSelection, 150, 120, 0, kCursorSelect},
        {"selection body", kModeSelection, 30, 0, 0, kCursorMove},
        {"corner xmin-ymin", kModeSelection, 0, 0, 0, kCursorSizeNWSE},
        {"corner xmax-ymin", kModeSelection, 100, 0, 0, kCursorSizeNESW},
        {"bottom middle", kModeSelection, 50, 0, 0, kCursorSizeNS},
        {"right middle", kModeSelection, 100, 30, 0, kCursorSizeWE},
        {"rotation grip", kModeSelection, 100, 60, 1, kCursorRotate},
        {"zoom", kModeZoomWindow, 150, 120, 0, kCursorZoom},
        {"tool", kModePolylineTool, 150, 120, 0, kCursorCross},
    };
    for (const Case& c : cases) {
        // The mode is set only when it differs, and the selection is made again if it was lost on
        // the way, so the hover cases do have the box and its grips to act on.
        if (S().mode != c.mode)
            Mode(c.mode);
        if (c.mode == kModeSelection && doc->m_selectedCount == 0)
            SelectOnly(a);
        S().gripToggle = c.toggle;
        doc->RebuildPropertySheet();
        Move(c.u, c.v);
        EXPECT_EQ(input.CurrentCursor(), c.cursor) << c.name;
    }
    S().selectionFilter = kFilterMachiningsReplace;
    Mode(kModeSelection);
    Move(30, 0);
    EXPECT_EQ(input.CurrentCursor(), kCursorMachining);
    // SetCursor only when the cursor changes.
    const size_t n = cursors.size();
    // Still over the same kind of target, so no further call is expected. Setting the cursor on
    // every move would be needless work for the window.
    Move(31, 0);
    EXPECT_EQ(cursors.size(), n);
}

// ---------------------------------------------------------------- preview

TEST_F(ViewInputTest, ThePreviewOnlyInTheXYViewAndNotForText)
{
    Mode(kModePolylineTool);
    Move(10, 10);
    EXPECT_TRUE(core.IsListFlagged(kListHighlight));
    for (int type : {kViewXZ, kViewYZ}) {
        SetWindow(type);
        // Called directly because changing the view sends no mouse move. The tool and its input
        // are the same as before, so only the view's plane can have cleared the flag.
        input.BuildHighlightList();
        EXPECT_FALSE(core.IsListFlagged(kListHighlight)) << type;
    }
    SetWindow(kViewXY);
    Mode(kModeTextTool);
    Move(10, 10);
    EXPECT_FALSE(core.IsListFlagged(kListHighlight));
}

TEST_F(ViewInputTest, TheArcPreviewWritesNothingAndTheMoveWritesTheCentre)
{
    S().circleVariant = kCircleArcEndsCentre;
    Mode(kModeCircleTool);
    Click(0, 0);
    Click(40, 0);
    Move(20, 50);
    EXPECT_DOUBLE_EQ(S().inputPoints[2][0], 20.0);
    EXPECT_DOUBLE_EQ(S().inputPoints[2][1], 50.0);
    // The centre has to be equally far from (0, 0) and (40, 0), which puts it on x = 20. The
    // cursor at (30, 50) is dropped onto that line and only its height is kept.
    Move(30, 50);  // the centre is the bisector point nearest the cursor
    EXPECT_DOUBLE_EQ(S().inputPoints[2][0], 20.0);
    EXPECT_DOUBLE_EQ(S().inputPoints[2][1], 50.0);
    // A full copy of the state. The preview list may be rebuilt at any redraw, so building it must
    // only read the input points; writing them is left to the mouse move.
    const InteractionState before = S();
    input.BuildHighlightList();
    for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(S().inputPoints[k][a], before.inputPoints[k][a]);
}

TEST_F(ViewInputTest, ThePolylinePreviewAndTheShiftGuidesArePainted)
{
    doc->m_drawingDefaults.colour = 1;
    doc->m_drawingDefaults.thickness = 1.0;
    Mode(kModePolylineTool);
    Click(0, 0);
    Move(100, 0);
    core.Paint();
    // The rubber segment in the current colour, halfway along.
    const gfx::Rgba mid = gl.ReadPixel(Px(50), kHeight - Py(0));
    // Read where nothing is drawn and used as the background. The pixel rows are counted from the
    // bottom here, hence kHeight - Py.
    const gfx::Rgba bg = gl.ReadPixel(Px(50), kHeight - Py(80));
    EXPECT_NE(mid.r * 65536 + mid.g * 256 + mid.b, bg.r * 65536 + bg.g * 256 + bg.b);
    // Shift: twelve dotted guides through the last point, one of them at 15 degrees.
    auto painted = [&](double u, double v) {
        int n = 0;
        // Looks at seven pixels in a row, since the guide is dotted and slanted and one pixel
        // could fall into a gap.
        for (int d = -3; d <= 3; ++d) {
            const gfx::Rgba p = gl.ReadPixel(Px(u) + d, kHeight - Py(v));
            n += p.r != bg.r || p.g != bg.g || p.b != bg.b;
        }
        return n;
    };
    // A place 120 units from the last point at 15 degrees, far from the rubber segment along y =
    // 0, so that only the guide can colour it.
    const double on15[2] = {120 * std::cos(M_PI / 12), 120 * std::sin(M_PI / 12)};
    EXPECT_EQ(painted(on15[0], on15[1]), 0);
    Move(100, 0, kShift);
    core.Paint();
    EXPECT_GT(painted(on15[0], on15[1]), 0);
}

TEST(DimensionTextPlacement, ATextNearAnEndMovesOutsideAndTheArrowsPointIn)
{
    // The dimension is 40 long and the text 10 wide. Centred at 5 the text would cover 0 to 10 and
    // reach the first end, so it is set 3 outside, from -13 to -3, the line is drawn on to -14,
    // and the arrow turns negative. A text already outside stays where it was put.
    struct Case {
        const char* name;
        double along;
        double t0, t1, e0, e1, arrow;
    } cases[] = {
        {"between, in the middle", 20, 15, 25, 0, 40, 3},
        {"between, close to the first", 5, -13, -3, -14, 40, -3},
        {"between, close to the second", 38, 43, 53, 0, 54, -3},
        {"far before the first: stays", -30, -35, -25, 0, 40, -3},
    };
    for (const Case& c : cases) {
        const DimensionTextPlacement p = PlaceDimensionText(40.0, c.along, 10.0);
        EXPECT_DOUBLE_EQ(p.t0, c.t0) << c.name;
        EXPECT_DOUBLE_EQ(p.t1, c.t1) << c.name;
        EXPECT_DOUBLE_EQ(p.e0, c.e0) << c.name;
        EXPECT_DOUBLE_EQ(p.e1, c.e1) << c.name;
        EXPECT_DOUBLE_EQ(p.arrow, c.arrow) << c.name;
    }
}

TEST_F(ViewInputTest, TheDimensionPreviewDrawsItsExtensionLines)
{
    doc->m_dimensionDefaults.colour = 1;
    S().dimensionVariant = kDimension181;
    Mode(kModeDimensionTool);
    Click(15, 5);
    Click(115, 5);
    Move(65, 45);
    EXPECT_EQ(S().inputPointCount, 2);
    // The extension line of the first point rises from it to the dimension
    // line: the pixels it covers change when the preview is hidden (x = 15
    // falls on a pixel border: either column may hold the line).
    auto column = [&] {
        core.Paint();
        std::vector<gfx::Rgba> px;
        // The heights from 15 to 35 lie between the measured point at 5 and the dimension line at
        // 45, so only the extension line can cross them.
        for (double v = 15; v <= 35; v += 5)
            for (int dx : {-1, 0})
                px.push_back(gl.ReadPixel(Px(15) + dx, kHeight - Py(v)));
        return px;
    };
    const std::vector<gfx::Rgba> shown = column();
    core.SetListFlag(kListHighlight, false);
    const std::vector<gfx::Rgba> hidden = column();
    int differ = 0;
    for (size_t k = 0; k < shown.size(); ++k)
        differ += shown[k].r != hidden[k].r || shown[k].g != hidden[k].g || shown[k].b != hidden[k].b;
    // Five heights with two columns each are ten samples, and the line is one pixel wide, so it
    // covers exactly one of the two columns at each height: five must differ.
    EXPECT_EQ(differ, static_cast<int>(shown.size()) / 2);
}

}  // namespace

// ------------------------------------------------- editing tools in the program

// The rotation and symmetry picks of the editing commands reach the document's own commands
// through the adapter the program installs, with the picked centre and axis.
TEST_F(ViewInputTest, PickedCentreAndAxisReachTheDocumentsRotationAndSymmetry)
{
    // Replaces the recorder from SetUp, so these clicks change the document for real.
    input.editing = &ToolEditing();
    doc->m_3D = 0;  // a 2D drawing: one click for a rotation centre
    struct Case {
        const char* name;
        int variant;
        int symmetryType;
        std::vector<std::pair<double, double>> clicks;
        std::vector<double> expected;  // the polyline's points afterwards (x, y, z)
    };
    // From the centre (100, 0) the points lie at -10 and -20 along x; a quarter turn
    // counter-clockwise puts them at -10 and -20 along y. In the mirror about x = 50, 100 becomes
    // 0 and 110 becomes -10.
    const std::vector<Case> cases = {
        // A quarter turn about the clicked point (100, 0).
        {"rotation", kSurfaceToolRotation, 0, {{100, 0}}, {100, -10, 0, 100, -20, 0}},
        // A mirror about the vertical axis through x = 50.
        {"symmetry about an axis", kSurfaceToolSymmetry, 1, {{50, 0}, {50, 40}}, {0, 0, 0, -10, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int p = AddPolyline({90, 0, 0, 80, 0, 0});
        if (c.variant == kSurfaceToolSymmetry) {
            Poly(p)->SetPoints(2, std::vector<double>{100, 0, 0, 110, 0, 0}.data());
            Poly(p)->ComputeExtents();
        }
        SelectOnly(p);
        // These settings are given directly in the document's memory. With the copy options at 0
        // the polyline itself is moved, so its index p still holds the result.
        doc->m_memory.rotationAngle = 90.0;
        doc->m_memory.rotationCopy = 0;
        doc->m_memory.symmetryType = c.symmetryType;
        doc->m_memory.symmetryCopy = 0;
        S().surfaceToolVariant = c.variant;
        S().symmetryType = c.symmetryType;
        Mode(kModeSurfaceEditTool);
        for (const auto& [u, v] : c.clicks)
            Click(u, v);
        const CPolyligne* poly = Poly(p);
        ASSERT_EQ(poly->GetPointCount(), 2);
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(poly->GetPoints()[k], c.expected[size_t(k)], 1e-9) << k;
        // One undo step puts the polyline back.
        Mode(kModeSelection);
        DocCmdUI undo;
        doc->OnUpdateEditUndo(undo);
        ASSERT_TRUE(undo.enabled);
        doc->OnEditUndo();
        // The mirror case started from 100 and the rotation from 90, as the points were replaced
        // before the command ran.
        EXPECT_NEAR(Poly(p)->GetPoints()[0], c.variant == kSurfaceToolSymmetry ? 100.0 : 90.0, 1e-9);
    }
}

// The surface tools' clicks reach the document's builders through the same adapter: the
// extrusion vector, the revolution axis and the picked loft profiles become one surface, which
// one undo takes away.
TEST_F(ViewInputTest, SurfaceToolClicksBuildTheDocumentsSurfaces)
{
    input.editing = &ToolEditing();
    struct Case {
        const char* name;
        int variant;
        std::vector<std::pair<double, double>> clicks;
        bool finish;           // a right click ends the input
        int columns;           // of the surface's grid
        std::vector<double> corner;  // its last line's last point
    };
    // The profile ends at (10, 20). The vector of 5 takes that end to (15, 20), half a turn about
    // the y axis to (-10, 20), and half a turn about the vertical through the origin to (-10,
    // -20). The loft ends on the second profile, at (40, 20).
    const std::vector<Case> cases = {
        {"extrusion along two clicks", kSurfaceExtrusion, {{50, 50}, {55, 50}}, false, 4, {15, 20, 0}},
        {"half turn about the clicked axis", kSurfaceRevolution, {{0, 0}, {0, 10}}, false, 13, {-10, 20, 0}},
        {"half turn about the vertical", kSurfaceRevolution, {{0, 0}}, true, 13, {-10, -20, 0}},
        {"loft through two picked profiles", kSurfaceChainedProfiles, {{10, 2}, {40, 2}}, true, 4, {40, 20, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int a = AddPolyline({10, 0, 0, 10, 20, 0});
        const int b = AddPolyline({40, 0, 0, 40, 20, 0});
        SelectOnly(a);
        if (c.variant == kSurfaceChainedProfiles)
            doc->SelectEntity(b, false);  // the loft picks among the selection
        doc->m_surfaceMemory.revolutionAngle = 180.0;
        S().surfaceBuildVariant = c.variant;
        S().extrusionGuideOption = 0;
        S().loftExpectedCount = 2;
        S().chainedProfileCount = 0;
        // Profiles picked in an earlier case must not count towards the two expected here.
        S().loftProfiles.clear();
        S().loftDirections.clear();
        Mode(kModeSurfaceBuildTool);
        for (const auto& [u, v] : c.clicks)
            Click(u, v);
        if (c.finish)
            RightClick(c.clicks.back().first, c.clicks.back().second);
        const int count = doc->GetEntityCount();
        // One entity has been added after b. The tools turn their clicks into a single surface and
        // leave the profiles in place.
        ASSERT_EQ(count, b + 2);
        const auto* s = dynamic_cast<const CSurfaceBezier*>(doc->GetEntity(count - 1));
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->GetCountU(), 4);
        ASSERT_EQ(s->GetCountV(), c.columns);
        // The grid has 4 lines of c.columns points, so the last point has index 4 * columns - 1:
        // 15 for the extrusion and 51 for the half turn.
        const double* last = s->GetControlPoints() + 3 * (4 * c.columns - 1);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(last[k], c.corner[size_t(k)], 1e-9) << k;
        EXPECT_EQ(S().mode, kModeSelection);
        DocCmdUI undo;
        doc->OnUpdateEditUndo(undo);
        ASSERT_TRUE(undo.enabled);
        doc->OnEditUndo();
        // Undo marks the surface as deleted but leaves it in its slot, so it can still be read
        // here, and the next case's polylines get new indices after it.
        EXPECT_TRUE(doc->GetEntity(count - 1)->IsDeleted());
        EXPECT_FALSE(doc->GetEntity(a)->IsDeleted());
    }
}
