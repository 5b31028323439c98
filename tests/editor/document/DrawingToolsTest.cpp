// The drawing tool bar's commands: the modes, variants and kept parameters
// the view reads, the flyouts, the layer check, and the automatic hatching.
#include "DocTestSupport.h"

#include "editor/entities/ArcCercle.h"
#include "editor/entities/Hachure.h"
#include "editor/entities/PointCao.h"

#include <gtest/gtest.h>

#include <functional>

using namespace testdoc;

namespace {

// Shows and hides go to two separate lists, so a test can tell how often and for which flyout each
// was called, but not how a show and a hide were interleaved.
class FlyoutFrame : public RecordingFrame {
public:
    std::vector<int> shown, hidden;
    void ShowToolFlyout(int f) override { shown.push_back(f); }
    void HideToolFlyout(int f) override { hidden.push_back(f); }
};

// Answers every parameter dialog from fixed values, or cancels.
class ParameterDialogs : public IDocDialogs {
public:
    // One switch for all the scripted dialogs: false makes Answer leave the caller's value
    // untouched and report a cancel.
    bool ok = true;
    // These answers differ from the values a new document holds (6 sides, 1 turn, radius and side
    // 1.0), so a test can tell an accepted answer from a kept one.
    int sides = 8, turns = 4;
    double radius = 2.5, side = 1.5;
    std::vector<double> offered;  // the value each dialog opened with
    bool EditLayers(CCaoDoc&) override { return false; }
    bool EditStockInSheet(StockEditValues&) override { return false; }
    bool EditStockAndMaterial(StockEditValues&) override { return false; }
    bool AskAngle(double&) override { return false; }
    bool AskSaveFile(SaveFileRequest&) override { return false; }
    bool AskPolygonSides(int& v) override { return Answer(v, sides); }
    bool AskSpiralTurns(int& v) override { return Answer(v, turns); }
    bool AskFilletRadius(double& v) override { return Answer(v, radius); }
    bool AskChamferSide(double& v) override { return Answer(v, side); }
    int method = 1;
    double angle = 90.0;
    bool AskExtrusionMethod(int& v) override { return Answer(v, method); }
    bool AskRevolutionAngle(double& v) override { return Answer(v, angle); }

private:
    // Serves both the int and the double dialogs. The offered value is stored as a double, so 6
    // sides are recorded as 6.0 and still compare exactly.
    template <typename T>
    bool Answer(T& v, T a)
    {
        // Must come before the assignment below, or the list would hold the answer instead of the
        // value the dialog opened with.
        offered.push_back(static_cast<double>(v));
        if (ok)
            v = a;
        return ok;
    }
};

// The document keeps using the frame, dialogs, messages and view, so it is declared after them:
// members are destroyed in reverse order, and the document goes first.
struct ToolFixture : ::testing::Test {
    FlyoutFrame frame;
    ParameterDialogs dialogs;
    ScriptedMessages messages;
    RecordingView view;
    std::unique_ptr<CCaoDoc> doc;
    void SetUp() override
    {
        // The services object is shared by the whole test binary, so the module is set again for
        // each test instead of relying on what an earlier one left.
        GetCaoAppServices().moduleFlag = 0;
        CCaoDoc::SetDefaultMainFrame(&frame);
        CCaoDoc::SetDefaultMessageSink(&messages);
        // Built between setting and clearing the defaults, because the document takes up its frame
        // and message sink while it is constructed.
        doc = std::make_unique<CCaoDoc>();
        // The defaults are static and would outlive this fixture; clearing them keeps a later
        // document from picking up a pointer to a destroyed frame or sink.
        CCaoDoc::SetDefaultMainFrame(nullptr);
        CCaoDoc::SetDefaultMessageSink(nullptr);
        doc->SetDialogs(&dialogs);
        doc->AddView(&view);
    }
    // Returns a reference, so tests can plant a state as well as read it. It is usable only after
    // SetUp has created the document.
    InteractionState& S() { return doc->m_interaction; }
};

using Command = void (CCaoDoc::*)();
using Update = void (CCaoDoc::*)(DocCmdUI&) const;

// Each row runs command, update, mode change, update. The first update must press the button and
// keep the flyout; the second must release the button, and by then the flyout must be hidden.
TEST_F(ToolFixture, MainButtonsSetTheModeOpenTheFlyoutAndPressOnlyInTheirMode)
{
    struct Case {
        const char* name;
        Command command;
        Update update;
        int mode;
        int flyout;  // -1: the tool has none
    };
    const Case cases[] = {
        {"circle", &CCaoDoc::OnCircleTool, &CCaoDoc::OnUpdateCircleTool, kModeCircleTool, kFlyoutCircle},
        {"shape", &CCaoDoc::OnShapeTool, &CCaoDoc::OnUpdateShapeTool, kModeShapeTool, kFlyoutShape},
        {"text", &CCaoDoc::OnTextTool, &CCaoDoc::OnUpdateTextTool, kModeTextTool, -1},
        {"fillet", &CCaoDoc::OnFilletTool, &CCaoDoc::OnUpdateFilletTool, kModeFilletTool, kFlyoutFillet},
        {"hatch", &CCaoDoc::OnHatchTool, &CCaoDoc::OnUpdateHatchTool, kModeHatchTool, kFlyoutHatch},
        {"dimension", &CCaoDoc::OnDimensionTool, &CCaoDoc::OnUpdateDimensionTool, kModeDimensionTool,
         kFlyoutDimension},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row from selection, so the mode checked below comes from this row's command
        // and not from the row before. The lists are cleared afterwards to drop what this change
        // recorded.
        doc->SetInteractionMode(kModeSelection);
        frame.shown.clear();
        frame.hidden.clear();
        (doc.get()->*c.command)();
        EXPECT_EQ(S().mode, c.mode);
        // Compares the whole list, so a flyout shown twice fails as well as a wrong one. The text
        // tool has -1 and must show none.
        EXPECT_EQ(frame.shown, c.flyout < 0 ? std::vector<int>{} : std::vector<int>{c.flyout});
        DocCmdUI ui;
        (doc.get()->*c.update)(ui);
        EXPECT_EQ(ui.check, 1);
        EXPECT_TRUE(frame.hidden.empty()) << "the flyout of the active tool stays open";
        doc->SetInteractionMode(kModeSelection);
        (doc.get()->*c.update)(ui);
        EXPECT_EQ(ui.check, 0);
        if (c.flyout >= 0) {
            // The list was still empty after the first update, so this single entry comes from
            // leaving the mode or from the update that followed.
            EXPECT_EQ(frame.hidden, std::vector<int>{c.flyout}) << "leaving the mode puts the flyout away";
        }
    }
}

TEST_F(ToolFixture, FlyoutButtonsKeepTheVariantResetTheInputAndHideTheFlyout)
{
    struct Case {
        const char* name;
        Command command;
        Update update;
        // A pointer to the data member lets one loop check the circle, shape, fillet, dimension
        // and hatch variants, which are separate fields of the interaction state.
        int InteractionState::*variant;
        int value;
        int flyout;
    };
    const Case cases[] = {
        {"three points", &CCaoDoc::OnCircleThreePoints, &CCaoDoc::OnUpdateCircleThreePoints,
         &InteractionState::circleVariant, kCircleThreePoints, kFlyoutCircle},
        {"arc", &CCaoDoc::OnArc, &CCaoDoc::OnUpdateArc, &InteractionState::circleVariant,
         kCircleArcEndsCentre, kFlyoutCircle},
        {"centre radius", &CCaoDoc::OnCircleCentreRadius, &CCaoDoc::OnUpdateCircleCentreRadius,
         &InteractionState::circleVariant, kCircleCentrePoint, kFlyoutCircle},
        {"spiral", &CCaoDoc::OnSpiral, &CCaoDoc::OnUpdateSpiral, &InteractionState::shapeVariant,
         kShapeSpiral, kFlyoutShape},
        {"rectangle", &CCaoDoc::OnRectangle, &CCaoDoc::OnUpdateRectangle, &InteractionState::shapeVariant,
         kShapeRectangle, kFlyoutShape},
        {"chamfer", &CCaoDoc::OnChamfer, &CCaoDoc::OnUpdateChamfer, &InteractionState::filletVariant,
         kChamfer, kFlyoutFillet},
        {"vertical", &CCaoDoc::OnVerticalDimension, &CCaoDoc::OnUpdateVerticalDimension,
         &InteractionState::dimensionVariant, kDimension182, kFlyoutDimension},
        {"angle", &CCaoDoc::OnAngleDimension, &CCaoDoc::OnUpdateAngleDimension,
         &InteractionState::dimensionVariant, kDimensionAngle, kFlyoutDimension},
        {"manual hatch", &CCaoDoc::OnManualHatch, &CCaoDoc::OnUpdateManualHatch,
         &InteractionState::hatchVariant, kHatchManualContour, kFlyoutHatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The circle tool is started for every row, also for buttons of other flyouts. Its own
        // prompts are cleared below, so they cannot satisfy the prompt check.
        doc->OnCircleTool();
        // A nonzero count is planted so that the zero expected after the command proves a reset.
        S().inputPointCount = 2;
        frame.hidden.clear();
        frame.prompts.clear();
        (doc.get()->*c.command)();
        EXPECT_EQ(S().*c.variant, c.value);
        EXPECT_EQ(S().inputPointCount, 0) << "a new variant starts from no point";
        EXPECT_EQ(frame.hidden, std::vector<int>{c.flyout});
        EXPECT_FALSE(frame.prompts.empty()) << "the tool's prompt is shown";
        DocCmdUI ui;
        (doc.get()->*c.update)(ui);
        EXPECT_EQ(ui.check, 1);
    }
    // The last circle row chose centre and radius, and the later rows wrote other variant fields,
    // so that button is still pressed and the arc button is not.
    DocCmdUI other;
    doc->OnUpdateCircleCentreRadius(other);
    EXPECT_EQ(other.check, 1);
    doc->OnUpdateArc(other);
    EXPECT_EQ(other.check, 0);
}

// OK keeps the dialog's answer; a cancel goes back to selection and keeps the
// previous value; the dialog opens with the kept value.
TEST_F(ToolFixture, ParameterDialogsKeepTheAnswerOrTheOldValueOnCancel)
{
    struct Case {
        const char* name;
        Command command;
        // The kept values are ints and doubles in two different structures; each lambda fetches
        // its own and converts it to double for a common comparison.
        std::function<double(CCaoDoc&)> kept;
        // The first number is what a new document holds, the second what ParameterDialogs answers
        // by default. For the polygon, a cancel keeps 6 and an OK stores 8.
        double before, answered;
    };
    const Case cases[] = {
        {"polygon", &CCaoDoc::OnPolygon, [](CCaoDoc& d) { return double(d.m_interaction.polygonSides); }, 6, 8},
        {"spiral", &CCaoDoc::OnSpiral, [](CCaoDoc& d) { return double(d.m_interaction.spiralTurns); }, 1, 4},
        {"fillet", &CCaoDoc::OnFillet, [](CCaoDoc& d) { return d.m_curveMemory.filletRadius; }, 1.0, 2.5},
        {"chamfer", &CCaoDoc::OnChamfer, [](CCaoDoc& d) { return d.m_curveMemory.chamferSide; }, 1.0, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shape tool is active even for the fillet and chamfer rows. These buttons leave an
        // accepted mode alone, which is why every row expects the shape mode at the end.
        doc->OnShapeTool();
        dialogs.ok = false;
        dialogs.offered.clear();
        (doc.get()->*c.command)();
        EXPECT_EQ(S().mode, kModeSelection) << "a cancelled dialog ends the tool";
        EXPECT_EQ(c.kept(*doc), c.before);
        EXPECT_EQ(dialogs.offered, std::vector<double>{c.before});
        // The cancel above dropped back to selection, so the tool has to be started again before
        // the accepted run.
        doc->OnShapeTool();
        dialogs.ok = true;
        (doc.get()->*c.command)();
        EXPECT_EQ(c.kept(*doc), c.answered);
        EXPECT_EQ(S().mode, kModeShapeTool);
    }
    // The fillet and chamfer rows run after the spiral and leave the shape variant alone, so the
    // spiral is still the one stored.
    EXPECT_EQ(S().shapeVariant, kShapeSpiral) << "the variant chosen stays after a cancel";
}

TEST_F(ToolFixture, CancelledLayerQuestionChangesNothing)
{
    // Hiding the layer that new entities are drawn on is what makes the tools ask their question.
    doc->SetLayerVisible(doc->m_drawingDefaults.layer, false);
    // One cancel for each of the two commands below. With an empty queue the sink would answer Yes
    // or OK and the tools would start.
    messages.answers = {kIdCancel, kIdCancel};
    doc->OnCircleTool();
    EXPECT_EQ(S().mode, kModeSelection);
    EXPECT_TRUE(frame.shown.empty());
    doc->OnArc();
    EXPECT_EQ(S().circleVariant, kCircleCentrePoint);
    EXPECT_EQ(messages.ids.size(), 2u);
    // The fillet tools draw on no layer of their own: no question.
    doc->OnFilletTool();
    EXPECT_EQ(S().mode, kModeFilletTool);
    // The mode alone would not reveal a question, since the queue is now empty and the sink would
    // agree to it. The unchanged count does.
    EXPECT_EQ(messages.ids.size(), 2u);
}

// ---- Surface tool and its flyout ----

TEST_F(ToolFixture, SurfaceToolNeedsASelection)
{
    doc->OnSurfaceTool();
    EXPECT_EQ(messages.ids, std::vector<int>{CCaoDoc::kMsgSelectEntities});
    EXPECT_EQ(S().mode, kModeSelection);
    doc->SelectEntity(doc->AddEntity(MakeSquare(0, 0, 5)), false);
    doc->OnSurfaceTool();
    EXPECT_EQ(S().mode, kModeSurfaceBuildTool);
    // No construction is chosen yet; -1 stands until a button of the flyout sets one.
    EXPECT_EQ(S().surfaceBuildVariant, -1);
    // The list is never cleared in this test, so a single entry also shows that the refused first
    // call opened no flyout.
    EXPECT_EQ(frame.shown, std::vector<int>{kFlyoutSurface});
}

// In the zero row the dialog reports OK and does write 0.0, so the document itself has to reject
// the value and keep 180. In the cancel row the 90 is never written.
TEST_F(ToolFixture, RevolutionAngleZeroCountsAsCancel)
{
    struct Case {
        const char* name;
        bool ok;
        double answer;
        double kept;
        int mode;
    };
    const Case cases[] = {
        {"zero", true, 0.0, 180.0, kModeSelection},
        {"cancel", false, 90.0, 180.0, kModeSelection},
        {"quarter turn", true, 90.0, 90.0, kModeSurfaceBuildTool},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each row, as are the mode and the dialog's answers, because a refused row
        // ends in selection and an accepted one changes the angle.
        doc->m_surfaceMemory.revolutionAngle = 180.0;
        doc->SetInteractionMode(kModeSurfaceBuildTool);
        dialogs.ok = c.ok;
        dialogs.angle = c.answer;
        doc->OnRevolutionSurfaceTool();
        EXPECT_EQ(doc->m_surfaceMemory.revolutionAngle, c.kept);
        EXPECT_EQ(S().mode, c.mode);
        // The first row is a refused one and already expects the variant, so it is stored even
        // when the angle is not accepted.
        EXPECT_EQ(S().surfaceBuildVariant, kSurfaceRevolution);
    }
}

TEST_F(ToolFixture, LoftCountsCurvesSkipsGroupsAndRefusesOtherTypes)
{
    const int a = doc->AddEntity(MakeSquare(0, 0, 5));
    const int b = doc->AddEntity(MakeSquare(0, 0, 8));
    // An empty group, selected with the two squares: three entities are selected but only two
    // count as profiles.
    const int g = doc->AddEntity(std::make_unique<CGroupe>());
    for (int i : {a, b, g})
        doc->SelectEntity(i, false);
    doc->SetInteractionMode(kModeSurfaceBuildTool);
    doc->OnLoftedSurfaceTool();
    EXPECT_EQ(S().loftExpectedCount, 2);
    EXPECT_EQ(S().surfaceBuildVariant, kSurfaceChainedProfiles);
    EXPECT_TRUE(messages.ids.empty());
    // A hatching among them: nothing usable.
    auto h = std::make_unique<CHachure>();
    // Four x, y, z points, the last repeating the first to close the triangle.
    const double loop[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0};
    h->AddLoop(4, loop);
    doc->SelectEntity(doc->AddEntity(std::move(h)), false);
    doc->OnLoftedSurfaceTool();
    // The two squares are still selected, yet the count drops from 2 to 0: one entity of an
    // unsuitable type voids the whole selection instead of being skipped like the group.
    EXPECT_EQ(S().loftExpectedCount, 0);
    EXPECT_EQ(messages.ids, std::vector<int>{CCaoDoc::kMsgInvalidSelection});
    EXPECT_EQ(S().mode, kModeSelection);
}

TEST_F(ToolFixture, ExtrusionKeepsTheSelectedCurvesInIndexOrder)
{
    const int a = doc->AddEntity(MakeSquare(0, 0, 5));
    doc->AddEntity(MakeSquare(0, 0, 6));  // not selected
    const int p = doc->AddEntity(std::make_unique<CPointCao>());
    const int c = doc->AddEntity(MakeSquare(0, 0, 7));
    // Selected from the highest index to the lowest, so a list kept in order of selection would
    // come out as c, a and fail.
    for (int i : {c, p, a})
        doc->SelectEntity(i, false);
    // A planted value, so that the -1 expected below proves the command clears the guide curve.
    S().extrusionGuideCurve = 4;
    doc->SetInteractionMode(kModeSurfaceBuildTool);
    doc->OnExtrudedSurfaceTool();
    // The indices are 0 and 3: the square at 1 is not selected, and the point at 2 is selected but
    // is no curve.
    EXPECT_EQ(doc->m_surfaceMemory.guideProfiles, (std::vector<int>{a, c}));
    EXPECT_EQ(S().extrusionGuideOption, 1);
    EXPECT_EQ(S().extrusionGuideCurve, -1);
    EXPECT_EQ(S().surfaceBuildVariant, kSurfaceExtrusion);
}

// ---- Automatic hatching ----

struct AutoHatch : ToolFixture {
    // A new entity is appended at the end, so the hatching is looked for at the last index. The
    // result is null when the last entity is of another type.
    const CHachure* LastHatching() const
    {
        return dynamic_cast<const CHachure*>(doc->GetEntity(doc->GetEntityCount() - 1));
    }
};

TEST_F(AutoHatch, NestedLoopsMakeOneHatchingWithAHoleUndoneInOneStep)
{
    const int outer = doc->AddEntity(MakeSquare(0, 0, 20));
    // Spans 5 to 15 both ways, wholly inside the outer square's 0 to 20, so it becomes the hole.
    const int inner = doc->AddEntity(MakeSquare(5, 5, 10));
    doc->AddEntity(std::make_unique<CPointCao>());  // selected, but no loop
    doc->m_hatchDefaults.spacing = 2.0;
    doc->m_hatchDefaults.angle = 30.0;
    for (int i = 0; i < 3; ++i)
        doc->SelectEntity(i, false);
    // The count before hatching, 3, is also the index the new hatching gets, and the undo check
    // below uses it that way.
    const int before = doc->GetEntityCount();
    doc->OnHatchTool();
    doc->OnAutoHatch();
    ASSERT_EQ(doc->GetEntityCount(), before + 1);
    const CHachure* h = LastHatching();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->GetLoopCount(), 2);
    EXPECT_EQ(h->GetSpacing(), 2.0);
    EXPECT_EQ(h->GetAngle(), 30.0);
    EXPECT_EQ(h->GetLayer(), doc->m_hatchDefaults.layer);
    EXPECT_EQ(S().mode, kModeHatchTool);
    EXPECT_EQ(doc->GetEntity(outer)->GetSelectionState(), 1) << "the selection is left as it was";
    EXPECT_EQ(doc->GetEntity(inner)->GetSelectionState(), 1);
    DocCmdUI ui;
    doc->OnUpdateAutoHatch(ui);
    // Automatic hatching acts at once and is no lasting variant, so its button is not pressed
    // after the command.
    EXPECT_EQ(ui.check, 0);
    doc->OnEditUndo();
    // Undo may either empty the slot or leave a deleted entity in it; both count as removed.
    EXPECT_TRUE(doc->GetEntity(before) == nullptr || doc->GetEntity(before)->IsDeleted());
    // The single undo takes back the hatching only and must not reach the step that added the
    // square.
    EXPECT_FALSE(doc->GetEntity(outer)->IsDeleted());
}

TEST_F(AutoHatch, OpenPolylineAndArcEachGiveALoop)
{
    doc->AddEntity(MakePolyline({0, 0, 0, 10, 0, 0, 10, 10, 0}));
    auto arc = std::make_unique<CArcCercle>();
    const double centre[3] = {30, 0, 0};
    arc->SetCentre(centre);
    arc->SetRadius(5);
    arc->SetAngles(0, 360);
    arc->SetFullCircle(1);
    doc->AddEntity(std::move(arc));
    doc->SelectEntity(0, false);
    doc->SelectEntity(1, false);
    doc->OnAutoHatch();
    const CHachure* h = LastHatching();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->GetLoopCount(), 2);
    // Loops follow the entity order, so the polyline is first. It keeps its three points; no
    // closing point is added.
    EXPECT_EQ(h->GetLoops()[0].count, 3);
    // The full circle is turned into a chain of points. Only a lower bound is checked, so the test
    // does not depend on the exact subdivision.
    EXPECT_GT(h->GetLoops()[1].count, 8);
}

TEST_F(AutoHatch, NothingEligibleAddsNothingAndTakesNoUndoStep)
{
    doc->AddEntity(MakeSquare(0, 0, 10));  // not selected
    doc->AddEntity(std::make_unique<CPointCao>());
    doc->SelectEntity(1, false);
    DocCmdUI undo;
    doc->OnUpdateEditUndo(undo);
    // Adding and selecting entities may already have affected undo, so the state is compared with
    // the one just before the command instead of with a fixed value.
    const bool undoBefore = undo.enabled;
    doc->OnAutoHatch();
    EXPECT_EQ(doc->GetEntityCount(), 2);
    doc->OnUpdateEditUndo(undo);
    EXPECT_EQ(undo.enabled, undoBefore);
}

}  // namespace
