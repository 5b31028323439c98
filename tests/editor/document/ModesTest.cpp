// Interaction modes, the prompt of each mode, selection with its filters,
// locking, and the snap and tool-input state of the document.
#include "editor/document/CaoDoc.h"

#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/ListeIds.h"
#include "editor/entities/Polyligne.h"
#include "editor/entities/Trajectoire3D.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The editor's settings of the machine running the tests are neither read
// nor written: the binary gets a settings folder of its own.
class OwnProfileDir {
public:
    // The process id in the name keeps test binaries running at the same time out of each other's
    // folder. The final 1 makes setenv replace a value already present in the environment.
    OwnProfileDir()
    {
        m_dir = std::filesystem::temp_directory_path() /
                ("zephan-modes-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        ::setenv("ZEPHAN_PROFILE_DIR", m_dir.c_str(), 1);
    }
    ~OwnProfileDir()
    {
        // The overload with an error code reports a failed removal without throwing, since an
        // exception leaving a destructor would end the process.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

private:
    std::filesystem::path m_dir;
};
// Being a namespace-scope object, it sets the variable before main runs a test and removes the
// folder after main has returned.
OwnProfileDir g_profileDir;

// Stands in for the main window. It keeps the prompts and modes it is told in order, so a test can
// look at the last one, and it answers the selection filter from a single layer number.
class RecordingFrame : public IMainFrame {
public:
    void ShowPrompt(int stringId) override { prompts.push_back(stringId); }
    void SetInteractionMode(int mode) override { modes.push_back(mode); }
    void SetSelectionInfo(int, double, double) override {}
    void SetCurrentAttributes(int, double, int, const std::string&) override {}
    bool PassesSelectionFilter(const CEntite& entity) override
    {
        // A negative rejectLayer, the default, lets any entity through.
        return rejectLayer < 0 || entity.GetLayer() != rejectLayer;
    }
    void RefreshMenu() override {}
    void ShowTextToolBar(bool) override {}
    void DisablePropertyBarControls() override {}

    // Before the first prompt the answer is -1, which none of the expected prompt ids equals, so a
    // prompt that was never shown fails the comparison.
    int LastPrompt() const { return prompts.empty() ? -1 : prompts.back(); }

    std::vector<int> prompts;
    std::vector<int> modes;
    int rejectLayer = -1;  // the frame's filtered selection refuses this layer
};

// Counts the redraw and highlight requests and keeps the index of each rebuilt entity, so tests
// can tell which entity a command touched and not just that something was rebuilt.
class RecordingView : public IDocView {
public:
    void RebuildEntityList(int index) override { rebuilt.push_back(index); }
    void RebuildAllEntityLists() override {}
    void BuildHighlightList() override { ++highlights; }
    void UpdateSheetOutline() override {}
    void UpdateGrid() override {}
    void BuildStockAndGripLists() override {}
    void Redraw() override { ++redraws; }

    std::vector<int> rebuilt;
    int highlights = 0;
    int redraws = 0;
};

// Answers the angle question from values set by the test. The other dialogs act as if the user had
// cancelled.
class ScriptedDialogs : public IDocDialogs {
public:
    bool EditLayers(CCaoDoc&) override { return false; }
    bool EditStockInSheet(StockEditValues&) override { return false; }
    bool EditStockAndMaterial(StockEditValues&) override { return false; }
    bool AskAngle(double& degrees) override
    {
        ++angleAsked;
        // The offered angle is saved before the answer overwrites it, so a test can check what the
        // dialog would have shown. On a cancel the caller's value is left as it was.
        shownAngle = degrees;
        if (answerOk)
            degrees = answer;
        return answerOk;
    }
    bool AskSaveFile(SaveFileRequest&) override { return false; }

    bool answerOk = true;
    double answer = 30.0;
    double shownAngle = 0.0;
    int angleAsked = 0;
};

// Gives each test a fresh document in the design module, wired to the recording frame, view and
// dialogs. Those are declared before the document and so outlive it, even if TearDown did not
// reset it first.
class ModesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GetCaoAppServices().moduleFlag = 0;
        doc = std::make_unique<CCaoDoc>();
        doc->SetMainFrame(&frame);
        doc->AddView(&view);
        doc->SetDialogs(&dialogs);
    }
    void TearDown() override
    {
        // The view is detached and the document destroyed while the frame and dialogs it was given
        // still exist. The module flag is global, so it is put back for the next test even when an
        // assertion stopped this one early.
        doc->RemoveView(&view);
        doc.reset();
        GetCaoAppServices().moduleFlag = 0;
    }

    // A segment from (x0, y0) to (x1, y1) with its extents computed.
    int AddSegment(double x0, double y0, double x1, double y1)
    {
        auto p = std::make_unique<CPolyligne>();
        // Two points as x, y, z triples, both at z = 0.
        const double xyz[6] = {x0, y0, 0, x1, y1, 0};
        p->SetPoints(2, xyz);
        p->ComputeExtents();
        return doc->AddEntity(std::move(p));
    }
    // The path is left empty because the selection filters under test go by the kind of entity,
    // not by its content.
    int AddToolpath()
    {
        return doc->AddEntity(std::make_unique<CTrajectoire3D>());
    }
    // The states used in these tests are 0 for unselected, 1 for selected and 2 for point editing.
    // The index must exist, as the result of GetEntity is not checked.
    int State(int index) const { return doc->GetEntity(index)->GetSelectionState(); }
    // This is the document's live state, not a copy. Writing through it skips what
    // SetInteractionMode does, so no reset takes place and the frame hears nothing, which lets a
    // test prepare a state before the call it checks.
    InteractionState& S() { return doc->m_interaction; }

    RecordingFrame frame;
    RecordingView view;
    ScriptedDialogs dialogs;
    std::unique_ptr<CCaoDoc> doc;
};

// ---- The prompt of each mode ----

struct PromptCase {
    int mode;
    int variant;  // for the family of the mode; 0 when it has none
    // The two meanings share one field because no case needs both.
    int extra;    // guide-curve option (201) / guide-curve count (506); -1 unused
    int is3D;
    int expected;
};

// Puts the variant into the field that belongs to the mode's family. Modes without a family fall
// to the default and leave the state untouched, so their variant of 0 is not stored anywhere.
void ApplyVariant(InteractionState& s, const PromptCase& c)
{
    switch (c.mode) {
    case kModeCircleTool: s.circleVariant = c.variant; break;
    case kModeShapeTool: s.shapeVariant = c.variant; break;
    case kModeFilletTool: s.filletVariant = c.variant; break;
    case kModeDimensionTool: s.dimensionVariant = c.variant; break;
    case kModeHatchTool: s.hatchVariant = c.variant; break;
    case kModeSurfaceBuildTool:
        s.surfaceBuildVariant = c.variant;
        // An extra of 0 means the guide option is on with no curve chosen, stored as -1, and an
        // extra of 1 means a curve is chosen, with 7 as an arbitrary index. For variant 201 these
        // give prompts 143 and 145, while -1 leaves the option alone and gives 126.
        if (c.extra >= 0) {
            s.extrusionGuideOption = 1;
            s.extrusionGuideCurve = (c.extra == 0) ? -1 : 7;
        }
        break;
    case kModeSurfaceEditTool:
        s.surfaceToolVariant = c.variant;
        if (c.extra >= 0)
            s.guideCurveCount = c.extra;
        break;
    default: break;
    }
}

TEST(ModePromptId, EveryModeAndVariantWithoutSnap)
{
    // 57345 is the general prompt, expected also for a variant without a prompt of its own, such
    // as 144 or 186. The 3D switch is varied for variant 501 alone: 116 with it off and 117 with
    // it on. For variant 506 the number of guide curves decides: 124 with one, 125 with two.
    const PromptCase cases[] = {
        {1, 0, -1, 1, 57345},   {2, 0, -1, 1, 57345},   {3, 0, -1, 1, 57345},
        {11, 0, -1, 1, 110},    {12, 0, -1, 1, 111},    {13, 0, -1, 1, 112},
        {14, 141, -1, 1, 104},  {14, 142, -1, 1, 105},  {14, 143, -1, 1, 106},
        {14, 144, -1, 1, 57345},
        {15, 151, -1, 1, 107},  {15, 152, -1, 1, 108},  {15, 153, -1, 1, 109},
        {16, 0, -1, 1, 113},
        {17, 171, -1, 1, 115},  {17, 172, -1, 1, 114},  {17, 0, -1, 1, 57345},
        {18, 181, -1, 1, 118},  {18, 182, -1, 1, 119},  {18, 183, -1, 1, 120},
        {18, 184, -1, 1, 121},  {18, 185, -1, 1, 147},  {18, 186, -1, 1, 57345},
        {19, 191, -1, 1, 122},  {19, 192, -1, 1, 123},
        {20, 201, -1, 1, 126},  {20, 201, 0, 1, 143},   {20, 201, 1, 1, 145},
        {20, 202, -1, 1, 127},  {20, 203, -1, 1, 142},  {20, 204, -1, 1, 57345},
        {50, 501, -1, 0, 116},  {50, 501, -1, 1, 117},  {50, 506, 1, 1, 124},
        {50, 506, 2, 1, 125},   {50, 502, -1, 1, 57345},
        {90, 0, -1, 1, 146},    {10, 0, -1, 1, 57345},  {21, 0, -1, 1, 57345},
    };
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " variant " << c.variant
                                        << " extra " << c.extra << " 3D " << c.is3D);
        // A new state for each case keeps the variant of one case from leaking into the next.
        InteractionState s;
        s.mode = c.mode;
        ApplyVariant(s, c);
        EXPECT_EQ(ModePromptId(s, c.is3D), c.expected);
    }
}

TEST(ModePromptId, SnapModeDecidesFirstInToolModes)
{
    struct SnapCase {
        int mode;
        int snap;
        int expected;
    };
    // In these tool modes the snap replaces the tool's own prompt: mode 90 with snap 1 gives 133,
    // not 146. A snap without a prompt for the mode gives the general one, so mode 12 with snap 2
    // gives 57345, not 111. Snap 24 depends on the tool: 136 in mode 12, 137 in mode 14 and the
    // general prompt in mode 19.
    const SnapCase cases[] = {
        {11, 1, 133},    {11, 3, 134},    {11, 10, 130},   {11, 11, 131},   {11, 12, 132},
        {12, 21, 135},   {12, 22, 135},   {19, 23, 135},   {12, 24, 136},   {14, 24, 137},
        {19, 24, 57345}, {12, 2, 57345},  {90, 1, 133},
        // Below mode 10 the snap mode is not looked at.
        {1, 1, 57345},   {2, 10, 57345},
    };
    for (const SnapCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " snap " << c.snap);
        InteractionState s;
        s.mode = c.mode;
        s.snapMode = c.snap;
        EXPECT_EQ(ModePromptId(s, 1), c.expected);
    }
}

TEST_F(ModesTest, EveryModeChangeTellsTheFrameAndShowsThePrompt)
{
    doc->SetInteractionMode(kModePolylineTool);
    ASSERT_FALSE(frame.modes.empty());
    EXPECT_EQ(frame.modes.back(), kModePolylineTool);
    EXPECT_EQ(frame.LastPrompt(), 111);

    // The variant has to be in place before the mode change, because the prompt is chosen during
    // that call.
    S().circleVariant = kCircleThreePoints;
    doc->SetInteractionMode(kModeCircleTool);
    EXPECT_EQ(frame.LastPrompt(), 105);

    S().surfaceToolVariant = kSurfaceToolRotation;
    // With 3D off the rotation tool shows 116; with it on the same variant would show 117.
    doc->m_3D = 0;
    doc->SetInteractionMode(kModeSurfaceEditTool);
    EXPECT_EQ(frame.LastPrompt(), 116);

    doc->SetInteractionMode(kModeSelection);
    EXPECT_EQ(frame.modes.back(), kModeSelection);
    EXPECT_EQ(frame.LastPrompt(), 57345);
}

TEST_F(ModesTest, ModesFourToNineLeaveTheModeAsItWas)
{
    doc->SetInteractionMode(kModePointTool);
    // Numbers below 1 and the gap between point editing and the tools are ignored. The point tool
    // is entered first so that a wrong reset to selection would show as well.
    for (int m : {4, 5, 9, 0, -3}) {
        doc->SetInteractionMode(m);
        EXPECT_EQ(S().mode, kModePointTool) << m;
    }
}

TEST_F(ModesTest, EnteringAToolResetsInputAndSnapState)
{
    // The fields are filled with values a half-finished input could leave, so that the checks
    // below prove a reset and not just the defaults. After it a snap entity of -1 means none.
    S().inputPointCount = 4;
    S().snapMode = kSnapCopyX;
    S().constraintFlags[0] = 1;
    S().constraintValues[0] = 12.0;
    S().snapEntities[1] = 3;
    doc->SetInteractionMode(kModeShapeTool);
    EXPECT_EQ(S().mode, kModeShapeTool);
    EXPECT_EQ(S().inputPointCount, 0);
    EXPECT_EQ(S().snapMode, kSnapNone);
    EXPECT_EQ(S().constraintFlags[0], 0);
    EXPECT_EQ(S().constraintValues[0], kNoConstraintValue);
    EXPECT_EQ(S().snapEntities[1], -1);
}

// This mode is the exception to the reset on entering a tool: selection, input points and snap
// stay, so the command can work on what was already selected.
TEST_F(ModesTest, SurfaceToolModeChangesNothingElse)
{
    const int a = AddSegment(0, 0, 10, 0);
    doc->SelectEntity(a, true);
    S().inputPointCount = 2;
    S().snapMode = kSnapCentre;
    doc->SetInteractionMode(kModeSurfaceEditTool);
    EXPECT_EQ(S().mode, kModeSurfaceEditTool);
    EXPECT_EQ(S().inputPointCount, 2);
    EXPECT_EQ(S().snapMode, kSnapCentre);
    EXPECT_EQ(State(a), 1);
    // Back to selection from mode 50: the selection is kept, nothing chosen.
    doc->SetInteractionMode(kModeSelection);
    EXPECT_EQ(State(a), 1);
    EXPECT_EQ(doc->m_selectedCount, 1);
}

// ---- Selecting ----

TEST_F(ModesTest, ToolpathIsSelectedOnlyUnderTheMachiningFilter)
{
    // The toolpath is tried under both filter families, and so is the segment. The refused click
    // must leave the count alone as well as the state, since the two are kept separately.
    const int drawing = AddSegment(0, 0, 1, 1);
    const int toolpath = AddToolpath();
    doc->OnSelectDrawings();
    doc->SelectEntity(toolpath, true);
    EXPECT_EQ(State(toolpath), 0);
    EXPECT_EQ(doc->m_selectedCount, 0);

    doc->SelectEntity(drawing, true);
    EXPECT_EQ(State(drawing), 1);

    // "Sélection usinage" clears the selection and then takes toolpaths only.
    doc->OnSelectMachinings();
    EXPECT_EQ(S().selectionFilter, kFilterMachiningsReplace);
    EXPECT_EQ(State(drawing), 0);
    EXPECT_EQ(doc->m_selectedCount, 0);
    doc->SelectEntity(toolpath, true);
    EXPECT_EQ(State(toolpath), 1);
    EXPECT_EQ(doc->m_selectedCount, 1);
    doc->SelectEntity(drawing, true);
    EXPECT_EQ(State(drawing), 0);
    EXPECT_EQ(doc->m_selectedCount, 1);
}

TEST_F(ModesTest, AddFilterKeepsSelectedAndRemoveFilterKeepsUnselected)
{
    // The second argument of SelectEntity decides whether the filter applies. With true, the add
    // filter makes a click on a selected entity harmless and the remove filter does the same for
    // an unselected one. The count moves only when the state really changes: 1, 1, 2, then 1, 1,
    // and 2 again after the unfiltered click.
    const int a = AddSegment(0, 0, 1, 1);
    const int b = AddSegment(5, 5, 6, 6);
    doc->SelectEntity(a, true);
    ASSERT_EQ(doc->m_selectedCount, 1);

    doc->OnFilterAdd();
    EXPECT_EQ(S().selectionFilter, kFilterDrawingsAdd);
    doc->SelectEntity(a, true);
    EXPECT_EQ(State(a), 1);
    EXPECT_EQ(doc->m_selectedCount, 1);
    doc->SelectEntity(b, true);
    EXPECT_EQ(State(b), 1);
    EXPECT_EQ(doc->m_selectedCount, 2);

    doc->OnFilterRemove();
    EXPECT_EQ(S().selectionFilter, kFilterDrawingsRemove);
    doc->SelectEntity(b, true);
    EXPECT_EQ(State(b), 0);
    EXPECT_EQ(doc->m_selectedCount, 1);
    doc->SelectEntity(b, true);  // unselected stays unselected
    EXPECT_EQ(State(b), 0);
    EXPECT_EQ(doc->m_selectedCount, 1);

    // Commands pass false: the filter is not applied, the click toggles.
    doc->SelectEntity(b, false);
    EXPECT_EQ(State(b), 1);
    EXPECT_EQ(doc->m_selectedCount, 2);
}

TEST_F(ModesTest, ReplaceFilterDeselectsAndShrinksTheExtents)
{
    const int a = AddSegment(0, 0, 10, 10);
    const int b = AddSegment(20, -5, 30, 40);
    doc->SelectEntity(a, true);
    doc->SelectEntity(b, true);
    ASSERT_EQ(doc->m_selectedCount, 2);
    // The extents are stored as min and max for x, then y, then z. The union of 0..10 by 0..10 and
    // 20..30 by -5..40 is 0..30 by -5..40.
    EXPECT_EQ(doc->m_selectionExtents[0], 0.0);
    EXPECT_EQ(doc->m_selectionExtents[1], 30.0);
    EXPECT_EQ(doc->m_selectionExtents[2], -5.0);
    EXPECT_EQ(doc->m_selectionExtents[3], 40.0);

    // Under the replace filter a second click deselects. The extents cannot be shrunk by
    // subtraction, so the expected box is that of the segment still selected.
    doc->SelectEntity(b, true);
    EXPECT_EQ(State(b), 0);
    EXPECT_EQ(doc->m_selectedCount, 1);
    const double expected[6] = {0, 10, 0, 10, 0, 0};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(doc->m_selectionExtents[k], expected[k]) << k;
}

TEST_F(ModesTest, FilterCommandsKeepTheFamilyOfTheFilter)
{
    struct Case {
        int from;
        void (CCaoDoc::*command)();
        int expected;
    };
    // Filters 0 to 2 are replace, add and remove for drawings, and 3 to 5 are the same for
    // machinings. A command changes the action and keeps the family: add turns 0 into 1 but 3 into
    // 4.
    const Case cases[] = {
        {0, &CCaoDoc::OnFilterAdd, 1},     {2, &CCaoDoc::OnFilterReplace, 0},
        {1, &CCaoDoc::OnFilterRemove, 2},  {3, &CCaoDoc::OnFilterAdd, 4},
        {5, &CCaoDoc::OnFilterReplace, 3}, {4, &CCaoDoc::OnFilterRemove, 5},
    };
    for (const Case& c : cases) {
        S().selectionFilter = c.from;
        (doc.get()->*c.command)();
        EXPECT_EQ(S().selectionFilter, c.expected) << "from " << c.from;
    }
}

TEST_F(ModesTest, SelectionUpdateHandlers)
{
    // One object serves the whole test, so each handler has to write its fields even when the
    // answer is no; otherwise a value from the previous call would show through.
    DocCmdUI ui;
    // 1 is the add filter of the drawings family, so the drawings command and the add command are
    // both checked.
    S().selectionFilter = 1;
    doc->OnUpdateSelectDrawings(ui);
    EXPECT_EQ(ui.check, 1);
    doc->OnUpdateSelectMachinings(ui);
    EXPECT_EQ(ui.check, 0);
    doc->OnUpdateFilterAdd(ui);
    EXPECT_TRUE(ui.enabled);
    EXPECT_EQ(ui.check, 1);
    // Remove and deselect need a selected entity.
    doc->OnUpdateFilterRemove(ui);
    EXPECT_FALSE(ui.enabled);
    doc->OnUpdateDeselectAll(ui);
    EXPECT_FALSE(ui.enabled);
    const int a = AddSegment(0, 0, 1, 1);
    doc->SelectEntity(a, false);
    doc->OnUpdateFilterRemove(ui);
    EXPECT_TRUE(ui.enabled);
    doc->OnUpdateDeselectAll(ui);
    EXPECT_TRUE(ui.enabled);

    // Outside selection mode nothing of the selection is checked or enabled.
    doc->SetInteractionMode(kModeZoomWindow);
    doc->OnUpdateSelectDrawings(ui);
    EXPECT_EQ(ui.check, 0);
    doc->OnUpdateFilterAdd(ui);
    EXPECT_FALSE(ui.enabled);
    EXPECT_EQ(ui.check, 0);
    doc->OnUpdateZoomWindow(ui);
    EXPECT_EQ(ui.check, 1);
}

TEST_F(ModesTest, LockedAndDeletedEntitiesAreRefused)
{
    const int a = AddSegment(0, 0, 1, 1);
    const int b = AddSegment(2, 2, 3, 3);
    // Locking and deleting are done directly on the entities, so the refusals below come from
    // SelectEntity itself. A deleted entity keeps its place in the store, which is why its index
    // can still be asked for.
    doc->GetEntity(a)->Lock();
    doc->SelectEntity(a, true);
    EXPECT_EQ(State(a), 0);
    doc->GetEntity(b)->MarkDeleted();
    doc->SelectEntity(b, true);
    EXPECT_EQ(State(b), 0);
    EXPECT_EQ(doc->m_selectedCount, 0);
    EXPECT_EQ(doc->SelectEntity(99, true), 0);  // outside the store
}

TEST_F(ModesTest, HiddenEntityLeftAloneDoesNotChangeTheCount)
{
    const int a = AddSegment(0, 0, 1, 1);
    doc->GetEntity(a)->Hide();
    doc->SelectEntity(a, true);
    EXPECT_EQ(State(a), 0);
    // The count must follow the real change of state. Raised for a hidden entity that stayed
    // unselected, it would disagree with the states from then on.
    EXPECT_EQ(doc->m_selectedCount, 0);
}

TEST_F(ModesTest, ClickRebuildsTheEntityInTheViews)
{
    const int a = AddSegment(0, 0, 1, 1);
    // Forgets what adding the segment may have rebuilt, so the single entry expected below belongs
    // to the click.
    view.rebuilt.clear();
    doc->SelectEntity(a, true);
    ASSERT_EQ(view.rebuilt.size(), 1u);
    EXPECT_EQ(view.rebuilt[0], a);

    // In the zoom window nothing is toggled or rebuilt.
    view.rebuilt.clear();
    doc->SetInteractionMode(kModeZoomWindow);
    // Cleared once more after the mode change, so that rebuilds made by entering the zoom window
    // are not taken for the work of the click.
    view.rebuilt.clear();
    doc->SelectEntity(a, true);
    EXPECT_EQ(State(a), 1);
    EXPECT_TRUE(view.rebuilt.empty());
}

// Builds two levels: a group at index 4 holds the segments at 0 and 1 and the id list at 3, and
// that list names the segment at 2. The tests check how far selection and point editing reach down
// through them.
class GroupFixture : public ModesTest {
protected:
    void SetUp() override
    {
        ModesTest::SetUp();
        a = AddSegment(0, 0, 1, 1);
        b = AddSegment(2, 2, 3, 3);
        listed = AddSegment(4, 4, 5, 5);
        auto ids = std::make_unique<CListeIds>();
        ids->SetIds(1, &listed);
        list = doc->AddEntity(std::move(ids));
        auto g = std::make_unique<CGroupe>();
        const int members[3] = {a, b, list};
        g->SetMembers(3, members);
        g->ComputeExtents();
        group = doc->AddEntity(std::move(g));
        // Membership is recorded on both sides, as indices in the container and as a group index
        // in each member. They must agree. The listed segment points to the list, not to the
        // group, as the list is its direct owner.
        for (int m : {a, b, list})
            doc->GetEntity(m)->SetGroupIndex(group);
        doc->GetEntity(listed)->SetGroupIndex(list);
    }
    int a = -1, b = -1, listed = -1, list = -1, group = -1;
};

TEST_F(GroupFixture, SelectingAGroupSelectsItsMembersAndListedEntities)
{
    doc->SelectEntity(group, true);
    EXPECT_EQ(State(group), 1);
    EXPECT_EQ(State(a), 1);
    EXPECT_EQ(State(b), 1);
    EXPECT_EQ(State(listed), 1);
    EXPECT_EQ(State(list), 0);  // the list stands for the entities it names
    // One and not four: the count covers the group alone, although its members are shown as
    // selected.
    EXPECT_EQ(doc->m_selectedCount, 1);

    // Deselecting the group takes its members out of the selection too.
    doc->SelectEntity(group, true);
    EXPECT_EQ(State(group), 0);
    EXPECT_EQ(State(a), 0);
    EXPECT_EQ(State(b), 0);
    EXPECT_EQ(State(listed), 0);
    EXPECT_EQ(doc->m_selectedCount, 0);
}

TEST_F(GroupFixture, AFreeIdListSelectsTheEntitiesItNames)
{
    // A group index of -1 makes the list a top-level entity, so it can be selected by itself. The
    // segments of the group are then no concern of the click and stay unselected.
    doc->GetEntity(list)->SetGroupIndex(-1);
    doc->SelectEntity(list, true);
    EXPECT_EQ(State(listed), 1);
    EXPECT_EQ(State(a), 0);
}

TEST_F(GroupFixture, PointEditingAGroupSwitchesItsMembers)
{
    doc->SelectEntity(group, false);
    doc->SetInteractionMode(kModePointEdit);
    // The index names the group itself, while the state 2 reaches its members and the listed
    // segment two levels down.
    EXPECT_EQ(S().pointEditIndex, group);
    EXPECT_EQ(State(group), 2);
    EXPECT_EQ(State(a), 2);
    EXPECT_EQ(State(listed), 2);
    // Leaving point editing selects the group again, with its members.
    doc->SetInteractionMode(kModeSelection);
    EXPECT_EQ(S().pointEditIndex, -1);
    EXPECT_EQ(State(group), 1);
    EXPECT_EQ(State(a), 1);
    EXPECT_EQ(State(listed), 1);
    EXPECT_EQ(doc->m_selectedCount, 1);
}

TEST_F(GroupFixture, SelectAllTakesTopLevelEntitiesOnly)
{
    const int free = AddSegment(9, 9, 10, 10);
    doc->OnSelectAll();
    EXPECT_EQ(State(group), 1);
    EXPECT_EQ(State(free), 1);
    EXPECT_EQ(State(a), 1);  // through its group
    // The free segment and the group make 2. The members are already covered by their group, and
    // counting them again would give a wrong total.
    EXPECT_EQ(doc->m_selectedCount, 2);
}

// ---- Point editing ----

TEST_F(ModesTest, PointEditingWithTwoSelectedEditsNothing)
{
    const int a = AddSegment(0, 0, 1, 1);
    const int b = AddSegment(2, 2, 3, 3);
    doc->SelectEntity(a, true);
    doc->SelectEntity(b, true);
    // Point editing works on one entity. With two selected the mode is still entered, but both are
    // deselected and no entity is chosen for editing.
    doc->OnPointEdit();
    EXPECT_EQ(S().mode, kModePointEdit);
    EXPECT_EQ(State(a), 0);
    EXPECT_EQ(State(b), 0);
    EXPECT_EQ(doc->m_selectedCount, 0);
    EXPECT_EQ(S().pointEditIndex, -1);
}

TEST_F(ModesTest, PointEditingWithOneSelectedShowsItsHandles)
{
    // Takes index 0, so that the edited entity is at index 1 and cannot be mistaken for a zeroed
    // field.
    AddSegment(0, 0, 1, 1);
    const int b = AddSegment(2, 2, 3, 3);
    doc->SelectEntity(b, true);
    doc->OnPointEdit();
    EXPECT_EQ(S().mode, kModePointEdit);
    EXPECT_EQ(State(b), 2);
    EXPECT_EQ(S().pointEditIndex, b);
    // The edited entity is in state 2 and no longer counts as selected, so the count falls from 1
    // to 0.
    EXPECT_EQ(doc->m_selectedCount, 0);
    DocCmdUI ui;
    doc->OnUpdatePointEdit(ui);
    EXPECT_EQ(ui.check, 1);

    // Going to a drawing tool switches it back out of point editing.
    doc->SetInteractionMode(kModePointTool);
    EXPECT_EQ(State(b), 0);
    EXPECT_EQ(S().pointEditIndex, -1);
}

TEST_F(ModesTest, LeavingPointEditingSelectsTheEditedEntity)
{
    const int a = AddSegment(0, 0, 1, 1);
    doc->SelectEntity(a, false);
    doc->OnPointEdit();
    ASSERT_EQ(State(a), 2);
    doc->SetInteractionMode(kModeSelection);
    EXPECT_EQ(State(a), 1);
    EXPECT_EQ(doc->m_selectedCount, 1);

    // The same through a zoom window taken in the middle of point editing.
    doc->OnPointEdit();
    ASSERT_EQ(State(a), 2);
    // The zoom window must not lose track of the edited entity, or it would stay in state 2 with
    // nothing left to switch it back.
    doc->OnZoomWindow();
    doc->SetInteractionMode(kModeSelection);
    EXPECT_EQ(State(a), 1);
    EXPECT_EQ(doc->m_selectedCount, 1);

    // And a tool taken after a zoom window leaves no entity in point editing.
    doc->OnPointEdit();
    doc->OnZoomWindow();
    doc->OnPointTool();
    EXPECT_EQ(State(a), 0);
    EXPECT_EQ(S().pointEditIndex, -1);
}

TEST_F(ModesTest, PointEditingWithNothingSelectedTakesTheLastCreated)
{
    // Creation is remembered while a drawing tool is active, so the segment has to be added after
    // entering the tool.
    doc->SetInteractionMode(kModePolylineTool);
    const int p = AddSegment(0, 0, 1, 1);
    ASSERT_EQ(S().lastCreatedIndex, p);
    doc->SetInteractionMode(kModePointEdit);
    EXPECT_EQ(State(p), 2);
    EXPECT_EQ(S().pointEditIndex, p);
    // The remembered index is used up by the change of mode, so a later change does not pick the
    // same entity again.
    EXPECT_EQ(S().lastCreatedIndex, -1);
}

TEST_F(ModesTest, PointEditKeysWorkInTheDesignModuleOnly)
{
    // With the flag at 1 the key is ignored and the document stays in its starting mode. The same
    // call with the flag at 0 then shows that the flag made the difference.
    GetCaoAppServices().moduleFlag = 1;
    doc->OnPointEditKey();
    EXPECT_EQ(S().mode, kModeSelection);
    GetCaoAppServices().moduleFlag = 0;
    doc->OnPointEditKey();
    EXPECT_EQ(S().mode, kModePointEdit);
}

TEST_F(ModesTest, ClearPointEditMarks)
{
    auto p = std::make_unique<CPolyligne>();
    const double xyz[9] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
    p->SetPoints(3, xyz);
    const int i = doc->AddEntity(std::move(p));
    doc->SelectEntity(i, false);
    doc->SetInteractionMode(kModePointEdit);
    ASSERT_EQ(State(i), 2);
    CEntite* e = doc->GetEntity(i);
    e->MarkHandle(1);
    // The mark lives in the entity's handle set and the count in the document, so the test sets
    // both by hand. ClearPointEditMarks must bring both back to zero.
    S().editedHandleCount = 1;
    ASSERT_GT(e->GetHandleSet()->markedCount, 0);
    doc->ClearPointEditMarks();
    EXPECT_EQ(e->GetHandleSet()->markedCount, 0);
    EXPECT_EQ(e->GetHandleSet()->handles[1].mark, 0);
    EXPECT_EQ(S().editedHandleCount, 0);
}

// ---- Drawing tools ----

TEST_F(ModesTest, LeavingThePolylineToolSelectsThePolylineItDrew)
{
    // This segment is selected before the tool is entered, to tell the polyline just drawn from an
    // older selection. At the end the new one alone counts.
    const int old = AddSegment(5, 5, 6, 6);
    doc->SelectEntity(old, true);
    doc->OnPolylineTool();
    ASSERT_EQ(S().mode, kModePolylineTool);
    const int p = AddSegment(0, 0, 10, 0);
    doc->SetInteractionMode(kModeSelection);
    EXPECT_EQ(S().mode, kModeSelection);
    EXPECT_EQ(State(p), 1);
    EXPECT_EQ(State(old), 0);  // leaving a tool clears the selection first
    EXPECT_EQ(doc->m_selectedCount, 1);
    EXPECT_EQ(S().lastCreatedIndex, -1);
}

TEST_F(ModesTest, EscapeLeavesTheToolAndItsInput)
{
    doc->OnCurveTool();
    // Leaves an input with three points and an active snap, so that escape has something to drop.
    // The entity already added is kept and becomes the selection.
    S().inputPointCount = 3;
    S().snapMode = kSnapCopyY;
    const int c = AddSegment(0, 0, 1, 0);
    doc->OnEscape();
    EXPECT_EQ(S().mode, kModeSelection);
    EXPECT_EQ(S().inputPointCount, 0);
    EXPECT_EQ(S().snapMode, kSnapNone);
    EXPECT_EQ(State(c), 1);
}

TEST_F(ModesTest, ZoomWindowFromAToolPassesThroughSelection)
{
    doc->OnPointTool();
    const int p = AddSegment(0, 0, 1, 0);
    doc->OnZoomWindow();
    EXPECT_EQ(S().mode, kModeZoomWindow);
    // The entity drawn last is selected as on a normal exit from the tool, which shows that the
    // change went through selection mode and not straight to the zoom window.
    EXPECT_EQ(State(p), 1);
}

TEST_F(ModesTest, ToolCommandsStopWhenTheUserKeepsTheLayerHidden)
{
    // Plays a user who answers the question about the hidden layer with cancel. The command then
    // has to stop before the mode changes.
    class Refuse : public IMessageSink {
    public:
        int ShowMessage(int, int, const std::string&) override { return kIdCancel; }
    } refuse;
    doc->SetMessageSink(&refuse);
    doc->SetLayerVisible(doc->m_drawingDefaults.layer, false);
    doc->OnPointTool();
    EXPECT_EQ(S().mode, kModeSelection);
    doc->SetLayerVisible(doc->m_drawingDefaults.layer, true);
    // The same sink is still in place and would still refuse, so reaching the tool shows that a
    // visible layer raises no question that could stop the command.
    doc->OnPointTool();
    EXPECT_EQ(S().mode, kModePointTool);
    DocCmdUI ui;
    doc->OnUpdatePointTool(ui);
    EXPECT_EQ(ui.check, 1);
    doc->OnUpdatePolylineTool(ui);
    EXPECT_EQ(ui.check, 0);
    // The sink is local to this test, while the document lives until TearDown, so the pointer is
    // withdrawn before the sink goes out of scope.
    doc->SetMessageSink(nullptr);
}

// ---- Select all ----

TEST_F(ModesTest, SelectAllDuringPolylineInputDoesNothing)
{
    const int a = AddSegment(0, 0, 1, 1);
    doc->OnPolylineTool();
    // Two points make the input unfinished. Selecting everything now would have to leave the tool
    // and lose them, so the command must change neither the mode nor the points.
    S().inputPointCount = 2;
    doc->OnSelectAll();
    EXPECT_EQ(S().mode, kModePolylineTool);
    EXPECT_EQ(S().inputPointCount, 2);
    EXPECT_EQ(State(a), 0);
}

TEST_F(ModesTest, SelectAllSkipsHiddenLayersLockedAndFilteredEntities)
{
    // Each of the other four entities is kept out for a single reason of its own: a hidden layer,
    // a lock, the frame's filter, and the drawings filter. A count other than 1 therefore points
    // to one missing check.
    const int a = AddSegment(0, 0, 1, 1);
    const int onHidden = AddSegment(2, 2, 3, 3);
    const int locked = AddSegment(4, 4, 5, 5);
    const int filtered = AddSegment(6, 6, 7, 7);
    const int toolpath = AddToolpath();
    doc->GetEntity(onHidden)->SetLayer(5);
    doc->SetLayerVisible(5, false);
    doc->GetEntity(locked)->Lock();
    doc->GetEntity(filtered)->SetLayer(6);
    frame.rejectLayer = 6;
    doc->OnSelectAll();
    EXPECT_EQ(State(a), 1);
    EXPECT_EQ(State(onHidden), 0);
    EXPECT_EQ(State(locked), 0);
    EXPECT_EQ(State(filtered), 0);
    EXPECT_EQ(State(toolpath), 0);  // the drawings filter is on
    EXPECT_EQ(doc->m_selectedCount, 1);
}

TEST_F(ModesTest, SelectAllWithNothingSelectableClearsTheSelection)
{
    const int a = AddSegment(0, 0, 1, 1);
    doc->SelectEntity(a, true);
    // The one entity is already selected, so nothing is left to select. In that case the command
    // works the other way and clears the selection.
    EXPECT_FALSE(doc->AnySelectable());
    doc->OnSelectAll();
    EXPECT_EQ(State(a), 0);
    EXPECT_EQ(doc->m_selectedCount, 0);
}

// ---- Locking ----

TEST_F(ModesTest, LockingTheSelectionAndUnlockingEverything)
{
    const int a = AddSegment(0, 0, 1, 1);
    const int b = AddSegment(2, 2, 3, 3);
    doc->SelectEntity(a, true);
    doc->SelectEntity(b, true);
    // Resets the flag after the setup, so that a set flag afterwards can come from the lock alone.
    // The same is done before unlocking.
    doc->SetModifiedFlag(false);
    doc->OnLockSelection();
    EXPECT_TRUE(doc->GetEntity(a)->IsLocked());
    EXPECT_TRUE(doc->GetEntity(b)->IsLocked());
    // Locking takes the entities out of the selection too, as a locked entity cannot be selected
    // and could not be clicked away again.
    EXPECT_EQ(State(a), 0);
    EXPECT_EQ(doc->m_selectedCount, 0);
    EXPECT_EQ(doc->m_lockedCount, 2);
    EXPECT_TRUE(doc->IsModified());
    doc->SelectEntity(a, true);
    EXPECT_EQ(State(a), 0);

    doc->SetModifiedFlag(false);
    doc->OnUnlockAll();
    EXPECT_FALSE(doc->GetEntity(a)->IsLocked());
    EXPECT_FALSE(doc->GetEntity(b)->IsLocked());
    EXPECT_EQ(doc->m_lockedCount, 0);
    EXPECT_TRUE(doc->IsModified());
}

TEST_F(ModesTest, LockingWithoutSelectionDoesNothing)
{
    const int a = AddSegment(0, 0, 1, 1);
    doc->SetModifiedFlag(false);
    doc->OnLockSelection();
    EXPECT_FALSE(doc->GetEntity(a)->IsLocked());
    EXPECT_FALSE(doc->IsModified());
    // With nothing locked the command has nothing to change, and the document must not be marked
    // as modified for it.
    doc->OnUnlockAll();
    EXPECT_FALSE(doc->IsModified());
}

TEST_F(ModesTest, DeselectAllCommandClearsStateAndGrips)
{
    const int a = AddSegment(0, 0, 1, 1);
    doc->SelectEntity(a, true);
    S().gripToggle = 1;
    // Selecting may already have built the highlight list, so the check compares with the number
    // before the command instead of a fixed one.
    const int highlights = view.highlights;
    doc->OnDeselectAllCommand();
    EXPECT_EQ(State(a), 0);
    EXPECT_EQ(doc->m_selectedCount, 0);
    EXPECT_EQ(S().gripToggle, 0);
    EXPECT_GT(view.highlights, highlights);
}

TEST_F(ModesTest, MagneticFlagsToggle)
{
    DocCmdUI ui;
    EXPECT_EQ(doc->m_magneticGrid, 1);
    doc->OnUpdateMagneticGrid(ui);
    EXPECT_EQ(ui.check, 1);
    doc->OnMagneticGrid();
    doc->OnUpdateMagneticGrid(ui);
    EXPECT_EQ(ui.check, 0);
    // The first toggle is expected to end unchecked, so object snapping also starts switched on,
    // like the grid.
    doc->OnMagneticObjects();
    doc->OnUpdateMagneticObjects(ui);
    EXPECT_EQ(ui.check, 0);
    doc->OnMagneticObjects();
    doc->OnUpdateMagneticObjects(ui);
    EXPECT_EQ(ui.check, 1);
}

// ---- Snapping ----

TEST_F(ModesTest, SameSnapCommandTwiceReturnsToNoSnap)
{
    doc->OnPolylineTool();
    doc->OnSnapCommand(kCmdSnapCentre);
    EXPECT_EQ(S().snapMode, kSnapCentre);
    EXPECT_EQ(frame.LastPrompt(), 133);
    // Another snap replaces the current one directly; going through no snap is not needed.
    // Repeating the active command is what switches it off and brings back the polyline prompt
    // 111.
    doc->OnSnapCommand(kCmdSnapIntersection);
    EXPECT_EQ(S().snapMode, kSnapIntersection);
    doc->OnSnapCommand(kCmdSnapIntersection);
    EXPECT_EQ(S().snapMode, kSnapNone);
    EXPECT_EQ(frame.LastPrompt(), 111);
}

TEST_F(ModesTest, AngleSnapAsksForTheAngleWhenSwitchedOn)
{
    doc->OnPolylineTool();
    dialogs.answer = 30.0;
    doc->OnSnapCommand(kCmdSnapAngle);
    EXPECT_EQ(dialogs.angleAsked, 1);
    EXPECT_EQ(dialogs.shownAngle, 0.0);
    EXPECT_EQ(S().constraintAngle, 30.0);
    doc->OnSnapCommand(kCmdSnapAngle);  // off: no question
    EXPECT_EQ(dialogs.angleAsked, 1);
    EXPECT_EQ(S().snapMode, kSnapNone);

    // The cancelled round uses an answer of 99 that must not arrive anywhere. The dialog is
    // offered the 30 kept from the first round, the angle stays 30, and the snap is switched on
    // all the same.
    dialogs.answerOk = false;
    dialogs.answer = 99.0;
    doc->OnSnapCommand(kCmdSnapAngle);
    EXPECT_EQ(dialogs.shownAngle, 30.0);
    EXPECT_EQ(S().constraintAngle, 30.0);  // cancelled: kept
    EXPECT_EQ(S().snapMode, kSnapAngle);
}

TEST_F(ModesTest, SnapCommandsUpdateHandlers)
{
    struct Case {
        int mode;
        int is3D;
        int command;
        bool enabled;
    };
    const Case cases[] = {
        {kModeSelection, 1, kCmdSnapCentre, false},
        {kModePointTool, 1, kCmdSnapCentre, true},
        {kModePointTool, 1, kCmdSnapCopyZ, true},
        {kModePointTool, 0, kCmdSnapCopyZ, false},
        {kModePointTool, 0, kCmdSnapCopyX, true},
        {kModePointTool, 1, kCmdSnapOnEntity, true},
        {kModeSelection, 1, kCmdSnapIntersection, false},
        {kModePointTool, 1, kCmdSnapParallel, false},
        {kModePolylineTool, 1, kCmdSnapParallel, true},
        {kModeHatchTool, 1, kCmdSnapPerpendicular, true},
        {kModeCircleTool, 1, kCmdSnapAngle, false},
        {kModeCircleTool, 1, kCmdSnapTangent, true},
        {kModeHatchTool, 1, kCmdSnapTangent, true},
        {kModeTextTool, 1, kCmdSnapTangent, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " cmd " << c.command);
        // Written directly, because entering a mode through SetInteractionMode would reset the
        // snap that is set two lines below.
        S().mode = c.mode;
        doc->m_3D = c.is3D;
        // The command's own snap is made active, so the check mark depends on nothing but whether
        // the command is enabled in this mode.
        S().snapMode = SnapModeOfCommand(c.command);
        DocCmdUI ui;
        doc->OnUpdateSnapCommand(c.command, ui);
        EXPECT_EQ(ui.enabled, c.enabled);
        EXPECT_EQ(ui.check, c.enabled ? 1 : 0);
    }
}

TEST_F(ModesTest, CentreAndCopySnapsServePointEditingWithEditedHandles)
{
    const int a = AddSegment(0, 0, 1, 1);
    doc->SelectEntity(a, false);
    doc->OnPointEdit();
    DocCmdUI ui;
    doc->OnUpdateSnapCommand(kCmdSnapCopyX, ui);
    EXPECT_FALSE(ui.enabled);
    // Stands for one marked handle. Until there is one, a copy snap has no point to act on, and
    // the command stays disabled.
    S().editedHandleCount = 1;
    doc->OnUpdateSnapCommand(kCmdSnapCopyX, ui);
    EXPECT_TRUE(ui.enabled);
    EXPECT_EQ(ui.check, 0);  // checked only in the tool modes
    doc->OnUpdateSnapCommand(kCmdSnapOnEntity, ui);
    EXPECT_FALSE(ui.enabled);
}

TEST_F(ModesTest, CopyZIsDisabledWhile3DIsOff)
{
    doc->OnPointTool();
    doc->m_3D = 0;
    DocCmdUI ui;
    // The tool stays the same for both calls, so the 3D switch alone decides: a drawing kept flat
    // has no z to copy.
    doc->OnUpdateSnapCommand(kCmdSnapCopyZ, ui);
    EXPECT_FALSE(ui.enabled);
    doc->m_3D = 1;
    doc->OnUpdateSnapCommand(kCmdSnapCopyZ, ui);
    EXPECT_TRUE(ui.enabled);
}

TEST_F(ModesTest, ResetToolInputKeepsTheInputPoints)
{
    S().inputPointCount = 2;
    // The fields are filled with values unlike their reset ones. The point count is set too, since
    // it must survive here, whereas entering a tool clears it.
    for (int& f : S().constraintFlags)
        f = 1;
    for (int& f : S().extraFlags)
        f = 1;
    for (double& v : S().referenceValues)
        v = 3.0;
    S().snapEntities[0] = 4;
    S().snapMode = kSnapTangent;
    doc->ResetToolInput();
    EXPECT_EQ(S().inputPointCount, 2);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(S().constraintFlags[k], 0);
        EXPECT_EQ(S().extraFlags[k], 0);
        EXPECT_EQ(S().constraintValues[k], kNoConstraintValue);
    }
    for (double v : S().referenceValues)
        EXPECT_EQ(v, kNoConstraintValue);
    EXPECT_EQ(S().snapEntities[0], -1);
    EXPECT_EQ(S().snapEntities[1], -1);
    EXPECT_EQ(S().snapMode, kSnapNone);
}

// ---- Removing input points ----

TEST_F(ModesTest, BackspaceWithOnePointLeavesNoneAndTheCurrentPoint)
{
    doc->OnPolylineTool();
    S().inputPointCount = 1;
    // The stored point differs from the current one, so the check can tell them apart: x must stay
    // 7 and not become the removed point's 4.
    S().inputPoints[0][0] = 4.0;
    S().currentPoint[0] = 7.0;
    S().currentPoint[1] = 8.0;
    doc->OnRemoveLastPoint();
    EXPECT_EQ(S().inputPointCount, 0);
    EXPECT_EQ(S().currentPoint[0], 7.0);
    EXPECT_EQ(S().currentPoint[1], 8.0);
    doc->OnRemoveLastPoint();  // nothing left: nothing happens
    EXPECT_EQ(S().inputPointCount, 0);
}

TEST_F(ModesTest, BackspaceMakesTheLastRemainingPointCurrent)
{
    doc->OnPolylineTool();
    S().inputPointCount = 3;
    // Point k holds 10k, 10k + 1 and 10k + 2, so a value tells its slot. Five slots are filled
    // although three are counted, to see what happens beyond the count. Removing slot 2 leaves
    // slot 1 as the last, which makes (10, 11, 12) current, and slots 3 and 4 move to 2 and 3.
    for (int k = 0; k < 5; ++k)
        for (int c = 0; c < 3; ++c)
            S().inputPoints[k][c] = 10.0 * k + c;
    doc->OnRemoveLastPoint();
    EXPECT_EQ(S().inputPointCount, 2);
    EXPECT_EQ(S().currentPoint[0], 10.0);
    EXPECT_EQ(S().currentPoint[1], 11.0);
    EXPECT_EQ(S().currentPoint[2], 12.0);
    // The slots from the removed one on moved down by one.
    EXPECT_EQ(S().inputPoints[2][0], 30.0);
    EXPECT_EQ(S().inputPoints[3][0], 40.0);
}

TEST_F(ModesTest, BackspaceOnChainedProfilesDropsAProfile)
{
    S().surfaceBuildVariant = kSurfaceChainedProfiles;
    doc->SetInteractionMode(kModeSurfaceBuildTool);
    S().inputPointCount = 2;
    S().chainedProfileCount = 2;
    // For this variant the profile count and the point count have to fall together, from 2 to 1,
    // so that they keep describing the same input.
    doc->OnRemoveLastPoint();
    EXPECT_EQ(S().chainedProfileCount, 1);
    EXPECT_EQ(S().inputPointCount, 1);
}

TEST_F(ModesTest, BackspaceWithAFullArrayStaysInside)
{
    doc->OnPolylineTool();
    S().inputPointCount = kMaxInputPoints + 50;  // a misbehaving caller
    S().inputPoints[kMaxInputPoints - 2][0] = 5.0;
    doc->OnRemoveLastPoint();
    // The count is brought down to the array's size before one point is removed, which gives the
    // size minus 1. The last remaining point is then at the size minus 2, the slot filled with 5
    // above.
    EXPECT_EQ(S().inputPointCount, kMaxInputPoints - 1);
    EXPECT_EQ(S().currentPoint[0], 5.0);
}

}  // namespace
