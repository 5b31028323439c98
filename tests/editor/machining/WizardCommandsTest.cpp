// The machining context menu through the editor's document, as the user
// clicks it: which commands are offered for a selection, what "Créer un
// nouvel usinage ..." starts, how the modify commands replace a toolpath or
// bring it back, and a layer linked through its window getting its
// machining. The steps are scripted.
#include <gtest/gtest.h>

#include "WizardTestSupport.h"
#include "editor/app/CaoDocument.h"
#include "editor/entities/Cote2Points.h"
#include "editor/entities/Groupe.h"
#include "editor/machining/DlgUsinageAuto.h"
#include "editor/machining/MachiningOrder.h"
#include "platform/ui/Testing.h"

using namespace mtest;

namespace {

// Settings section of both values these tests change, ShowDlgAdvPrm and 2DCovering. Settings are
// not part of the document, so TearDown writes them back for the next test.
const char kAdvanced[] = "Preferences\\Avances";

// The document holds a pointer to messages, and script depends on the document being there first.
// Members would be destroyed in reverse order of declaration, messages before document, so
// TearDown releases script and then document itself.
struct WizardCommands : ::testing::Test {
    std::unique_ptr<velmar::CCaoDocument> document;
    RecordingMessages messages;
    std::unique_ptr<ScriptedSteps> script;

    void SetUp() override
    {
        ui::testing::EnsureApplication();
        Restart();
    }
    // A new drawing in "Acier", its messages recorded and its steps scripted.
    void Restart()
    {
        // The previous script goes before its document is replaced. This also drops its onStep
        // callback, which refers to locals of the loop pass that set it.
        script.reset();
        document = std::make_unique<velmar::CCaoDocument>();
        Doc().SetMessageSink(&messages);
        Doc().SetMaterialName("Acier");
        // Cleared last, so a test sees just the messages raised by its own commands and not those
        // of the set-up.
        messages.texts.clear();
        // After the document, which makes the editor's own steps the runner.
        script = std::make_unique<ScriptedSteps>();
    }
    void TearDown() override
    {
        // Same order as in Restart: the script first, then the document, while messages is still
        // alive.
        script.reset();
        document.reset();
        GetCaoAppServices().WriteProfileInt(kAdvanced, "ShowDlgAdvPrm", 0);
        SetSetting(kAdvanced, "2DCovering", "50.0");
    }
    CCaoDoc& Doc() { return document->Doc(); }

    // Returns the entity's index, which the tests use as its identity. The false passed to
    // SelectEntity leaves earlier entities selected; the cases with several entities rely on that.
    int Add(std::unique_ptr<CEntite> e, bool select = true)
    {
        const int index = Doc().AddEntity(std::move(e));
        if (select)
            Doc().SelectEntity(index, false);
        return index;
    }
    int Polyline(bool select = true)
    {
        auto p = std::make_unique<CPolyligne>();
        // Four points as x, y, z triples: (0,0), (20,0), (20,20) and back to (0,0), a closed
        // triangle at z 0.
        const double pts[] = {0, 0, 0, 20, 0, 0, 20, 20, 0, 0, 0, 0};
        p->SetPoints(4, pts);
        return Add(std::move(p), select);
    }
    int Point(bool select = true) { return Add(std::make_unique<CPointCao>(), select); }
    // A toolpath machining the curve, with its kind and material, selected
    // under the machinings filter.
    int Toolpath(int kind, const char* material, int curve, bool select = true)
    {
        auto t = std::make_unique<CTrajectoire3D>();
        MachiningRecord r;
        InitMachiningRecord(r);
        r.kind = kind;
        std::strcpy(r.materialName, material);
        // Two different slots, so that the speeds loaded for the roughing tool can be told from
        // those of the finishing tool.
        r.roughingTool.slot = 0;
        r.finishingTool.slot = 1;
        // Speed 100 and feed 1 here against 200 and 2 below: a test that finds one of these values
        // in a record knows which block it came from and that it was not reloaded.
        r.roughingCutting = {100, 1, 1, 1, 0, 0, 0};
        r.finishingCutting = {200, 2, 2, 1, 0, 0, 0};
        t->SetMachiningRecord(r);
        const std::int32_t curves[] = {curve};
        // A negative curve means a toolpath that machines nothing: the count is 0, so the -1 in
        // the array is not taken as an index.
        t->SetCurves(curve >= 0 ? 1 : 0, curves);
        const int index = Doc().AddEntity(std::move(t));
        if (select) {
            // Set before the selection, because SelectEntity works under the filter in force. The
            // filter stays set afterwards, until Restart makes a new document.
            Doc().m_interaction.selectionFilter = kFilterMachiningsAdd;
            Doc().SelectEntity(index, false);
        }
        return index;
    }
    // Asks the document for the state of a command as the menu does before it opens. The command
    // must also have an update handler, otherwise the check fails and prints its id.
    bool Enabled(unsigned id)
    {
        ui::CmdUI ui(id);
        EXPECT_TRUE(document->DoUpdate(ui)) << id;
        return ui.Enabled();
    }
    // The cast is unchecked, so the index must be that of a toolpath.
    CTrajectoire3D* PathAt(int index) { return static_cast<CTrajectoire3D*>(Doc().GetEntity(index)); }
};

TEST_F(WizardCommands, OfferedForTheSelection)
{
    // The order matters: the loop tests c.what >= kOneToolpath to cover both toolpath cases, so a
    // new kind of selection without a toolpath belongs before it.
    enum What { kNothing, kPolyline, kDimension, kOneToolpath, kTwoToolpaths };
    struct Case {
        const char* name;
        What what;
        int kind, complementary;
        bool setting;
        // 32954, 32953, 32957, 32956, 32914, 32915, 32917, 32916
        std::array<bool, 8> enabled;
    };
    // Same order as the columns of Case::enabled, since ids[i] is checked against enabled[i].
    const unsigned ids[8] = {kCmdNewMachining, kCmdModifyMachiningAll, kCmdViewRoughingTool,
                             kCmdViewFinishingTool, kCmdViewRoughingParameters,
                             kCmdViewFinishingParameters, kCmdViewComplementaryParameters,
                             kCmdViewCuttingParameters};
    // Kind 1 offers the roughing tool and parameters, kind 2 the finishing ones, kind 3 both. The
    // complementary column is on through the setting in the finishing case and through the
    // record's own flag in the kind 3 case. Kind 11 has both and still offers just the full
    // modification.
    const Case cases[] = {
        {"nothing selected", kNothing, 0, 0, false, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a polyline", kPolyline, 0, 0, false, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"a dimension cannot be machined", kDimension, 0, 0, false, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a roughing", kOneToolpath, 1, 0, false, {0, 1, 1, 0, 1, 0, 0, 1}},
        {"a finishing with the setting", kOneToolpath, 2, 0, true, {0, 1, 0, 1, 0, 1, 1, 1}},
        {"roughing and finishing showing its complementary", kOneToolpath, 3, 1, false,
         {0, 1, 1, 1, 1, 1, 1, 1}},
        {"a pocket", kOneToolpath, 11, 1, true, {0, 1, 0, 0, 0, 0, 0, 0}},
        {"two toolpaths", kTwoToolpaths, 1, 0, false, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        // Written for both values, so that a case does not inherit the setting of the one before.
        // The document already exists here, so the setting has to be read when the menu is
        // updated.
        GetCaoAppServices().WriteProfileInt(kAdvanced, "ShowDlgAdvPrm", c.setting ? 1 : 0);
        if (c.what == kPolyline)
            Polyline();
        if (c.what == kDimension)
            Add(std::make_unique<CCote2Points>());
        if (c.what >= kOneToolpath) {
            const int t = Toolpath(c.kind, "Acier", -1);
            // Changes the record inside the drawing through the returned pointer, after the
            // toolpath is selected; the menu must read the record as it is now.
            PathAt(t)->GetMachiningRecord()->complementaryShown = c.complementary;
        }
        // Added to the selection beside the first one. Both are plain roughings, which alone would
        // enable four commands; together they enable none.
        if (c.what == kTwoToolpaths)
            Toolpath(c.kind, "Acier", -1);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(Enabled(ids[i]), c.enabled[i]) << ids[i];
    }
}

// What "Créer un nouvel usinage ..." makes of the selection.
TEST_F(WizardCommands, NewMachiningStartsTheWizardOfTheSelection)
{
    enum Entity { kPoint, kPolyline, kSurface, kDimension };
    // An empty message means that the wizard runs, and kind is compared only then. A refused
    // selection has a message, no steps and an unused kind of -1.
    struct Case {
        const char* name;
        std::vector<Entity> selection;
        std::string message;  // shown instead of the wizard
        std::vector<int> steps;
        int kind;  // at the first step
    };
    // A surface decides for the 3D wizard whatever else is selected, and its steps begin at 0;
    // points or contours alone begin at 1. A dimension is tolerated beside a contour but refused
    // alone, and points mixed with contours are refused too.
    const Case cases[] = {
        {"points drill", {kPoint, kPoint}, "", {1, 12, 13, 14}, 4},
        {"contours follow the tool centre", {kPolyline}, "", {1, 12, 13, 14}, 7},
        {"contours with something else", {kPolyline, kDimension}, "", {1, 12, 13, 14}, 7},
        {"surfaces start the 3D wizard", {kSurface, kPoint, kPolyline}, "", {0, 1, 2, 3, 5, 9, 10}, 0},
        {"points and contours", {kPoint, kPolyline},
         "La sélection comporte des éléments de contour et des éléments de perçage, "
         "sélectionnez-les indépendamment.",
         {}, -1},
        {"nothing that can be machined", {kDimension},
         "La sélection comporte des éléments de dessin non reconnus, il est impossible de les usiner.", {},
         -1},
    };
    // Spaces in front and a percent sign behind: the text must still be read as 12.5, which the
    // contour cases find in roughingStepOver.
    SetSetting(kAdvanced, "2DCovering", "  12.5 %");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        std::vector<int> drawn;
        for (Entity e : c.selection) {
            if (e == kPoint)
                drawn.push_back(Point());
            if (e == kPolyline)
                drawn.push_back(Polyline());
            if (e == kSurface)
                drawn.push_back(Add(BulgePatch()));
            if (e == kDimension)
                drawn.push_back(Add(std::make_unique<CCote2Points>()));
        }
        MachiningRecord atStart;
        // The step is already in script->steps when the callback runs, so a size of 1 is the first
        // step. The record is copied there, before later steps can alter it.
        script->onStep = [&](CCaoDoc& doc, int) {
            if (script->steps.size() == 1)
                atStart = doc.m_machining;
        };
        // More answers than the longest run of seven steps needs. A script without answers cancels
        // the wizard, so too few would cut the run short.
        script->results.assign(12, kResultNext);
        // The command counts as handled even when the selection is refused; the refusal shows in
        // the message and in the empty list of steps.
        ASSERT_TRUE(document->DoCommand(kCmdNewMachining));
        EXPECT_EQ(script->steps, c.steps);
        if (!c.message.empty()) {
            EXPECT_EQ(messages.texts, std::vector<std::string>{c.message});
            EXPECT_TRUE(Doc().GetMachiningOrder().empty());
            continue;
        }
        EXPECT_EQ(atStart.kind, c.kind);
        EXPECT_STREQ(atStart.materialName, "Acier");
        if (c.kind == 7)
            EXPECT_EQ(atStart.roughingStepOver, 12.5);
        // The new toolpath joins the order and is the selection.
        ASSERT_EQ(Doc().GetMachiningOrder().size(), 1u);
        const int made = Doc().GetMachiningOrder()[0];
        EXPECT_EQ(Doc().GetEntity(made)->GetType(), kEntTrajectoire3D);
        EXPECT_EQ(Doc().GetEntity(made)->GetSelectionState(), 1);
        // What was drawn gives up its selection to the new toolpath, so the next command applies
        // to the toolpath.
        for (int i : drawn)
            EXPECT_EQ(Doc().GetEntity(i)->GetSelectionState(), 0);
    }
}

TEST_F(WizardCommands, CancelledNewMachiningLeavesTheDrawing)
{
    const int polyline = Polyline();
    ASSERT_TRUE(document->DoCommand(kCmdNewMachining));  // the script is empty: Annuler
    EXPECT_EQ(script->steps, (std::vector<int>{1}));
    EXPECT_TRUE(Doc().GetMachiningOrder().empty());
    // Just the polyline is left: the cancelled wizard adds no entity, not even a deleted one, and
    // the selection stays as it was.
    EXPECT_EQ(Doc().GetEntityCount(), 1);
    EXPECT_EQ(Doc().GetEntity(polyline)->GetSelectionState(), 1);
}

// A modify command hides the toolpath and shows what it machines while the
// wizard runs, then puts the new toolpath in its place, or the old one back.
TEST_F(WizardCommands, ModifyReplacesTheToolpathOrBringsItBack)
{
    // The answers can be fewer than the steps: {0, 0} carries a run through 1, 9 and 10 and the
    // toolpath is still replaced. An answer of -1 is Annuler and leaves the old toolpath in place.
    struct Case {
        const char* name;
        unsigned command;
        int kind;
        std::vector<int> results;
        std::vector<int> steps;
        bool replaced;
    };
    const Case cases[] = {
        {"voir outil d'ébauche", kCmdViewRoughingTool, 1, {0, 0}, {1, 9, 10}, true},
        {"voir outil d'ébauche, Annuler", kCmdViewRoughingTool, 1, {-1}, {1}, false},
        {"voir paramètres de finition", kCmdViewFinishingParameters, 2, {0, 0}, {5, 9, 10}, true},
        {"voir paramètres de coupe edits a copy", kCmdViewCuttingParameters, 1, {0}, {10}, true},
        {"voir paramètres de coupe, Annuler deletes the copy", kCmdViewCuttingParameters, 3, {-1}, {10}, false},
        {"tout voir runs the whole wizard", kCmdModifyMachiningAll, 1, {0, 0, 0, 0}, {0, 1, 3, 9, 10}, true},
        {"tout voir of a pocket starts at its tool", kCmdModifyMachiningAll, 11, {0, 0, 0}, {1, 12, 13, 14},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        // Drawn unselected, so if it is selected at the first step, the command did that.
        const int curve = Polyline(false);
        const int other = Toolpath(2, "Acier", -1, false);
        const int old = Toolpath(c.kind, "Acier", curve);
        // The toolpath to modify is second, behind one that is not selected. The new one must take
        // position 1 and leave position 0 alone.
        Doc().GetMachiningOrder() = {other, old};
        bool hiddenWhileEdited = false, curveShown = false;
        script->onStep = [&](CCaoDoc& doc, int) {
            // Looked at during the first step, because both states are temporary: when the command
            // ends, the old toolpath is deleted or visible again.
            if (script->steps.size() == 1) {
                hiddenWhileEdited = !doc.GetEntity(old)->IsVisible();
                curveShown = doc.GetEntity(curve)->GetSelectionState() == 1;
            }
        };
        script->results.assign(c.results.begin(), c.results.end());
        // Entities with an index from this count upwards were made by the command.
        const int before = Doc().GetEntityCount();
        ASSERT_TRUE(document->DoCommand(c.command));
        EXPECT_EQ(script->steps, c.steps);
        EXPECT_TRUE(hiddenWhileEdited);
        EXPECT_TRUE(curveShown);
        const auto& order = Doc().GetMachiningOrder();
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(order[0], other);
        if (c.replaced) {
            // Copied out of the order, because order is a reference into the drawing and the undo
            // below may change what it holds.
            const int made = order[1];
            EXPECT_NE(made, old);
            EXPECT_TRUE(Doc().GetEntity(old)->IsDeleted());
            EXPECT_TRUE(Doc().GetEntity(made)->IsVisible());
            EXPECT_EQ(Doc().GetEntity(made)->GetSelectionState(), 1);
            EXPECT_EQ(PathAt(made)->GetMachiningRecord()->kind, c.kind);
            // One undo gives the old toolpath back, shown, and takes the new one.
            ASSERT_TRUE(document->DoCommand(kCmdEditUndo));
            EXPECT_FALSE(Doc().GetEntity(old)->IsDeleted());
            EXPECT_TRUE(Doc().GetEntity(old)->IsVisible());
            // The undo may take the entity out of the drawing or leave it marked as deleted; both
            // count as gone.
            EXPECT_TRUE(Doc().GetEntity(made) == nullptr || Doc().GetEntity(made)->IsDeleted());
        } else {
            EXPECT_EQ(order[1], old);
            EXPECT_FALSE(Doc().GetEntity(old)->IsDeleted());
            EXPECT_TRUE(Doc().GetEntity(old)->IsVisible());
            EXPECT_EQ(Doc().GetEntity(old)->GetSelectionState(), 1);
            // A copy made for step 10 is gone again.
            for (int i = before; i < Doc().GetEntityCount(); ++i)
                EXPECT_TRUE(Doc().GetEntity(i)->IsDeleted());
        }
    }
}

// A toolpath of another material: No keeps it as it is; Yes takes the
// cutting speeds of its tools in the drawing's material, from the shipped
// stores.
TEST_F(WizardCommands, ModifyingAToolpathOfAnotherMaterialAsksFirst)
{
    UseShippedStores();
    struct Case {
        const char* name;
        int kind;
        int answer;
        const char* question;  // its first line's end
        bool edited;
    };
    const Case cases[] = {
        {"No leaves a roughing as it is", 1, kIdNo, "La profondeur de passe pour", false},
        {"Yes reloads the roughing speeds", 1, kIdYes, "La profondeur de passe pour", true},
        {"Yes reloads a pocket's speeds and feeds its passes", 11, kIdYes, "modifiées.\n\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        // Differs from the material given to the toolpath below, and that difference is what
        // brings up the question.
        Doc().SetMaterialName(kShippedMaterial);
        // One answer for one question; the size check on messages.texts makes sure it is asked
        // once for the whole toolpath.
        messages.answers = {c.answer};
        const int old = Toolpath(c.kind, kOtherShippedMaterial, Polyline(false));
        Doc().GetMachiningOrder() = {old};
        script->results.assign(6, kResultNext);
        ASSERT_TRUE(document->DoCommand(kCmdModifyMachiningAll));
        ASSERT_EQ(messages.texts.size(), 1u);
        // rfind with position 0 can match only at the start, so this checks how the message
        // begins.
        EXPECT_EQ(messages.texts[0].rfind("Cette trajectoire utilise un materiau différent", 0), 0u);
        EXPECT_NE(messages.texts[0].find(c.question), std::string::npos);
        EXPECT_EQ(!script->steps.empty(), c.edited);
        // The order has one entry: the old toolpath after No, its replacement after Yes.
        const int now = Doc().GetMachiningOrder()[0];
        EXPECT_EQ(now != old, c.edited);
        const MachiningRecord& r = *PathAt(now)->GetMachiningRecord();
        EXPECT_STREQ(r.materialName, c.edited ? kShippedMaterial : kOtherShippedMaterial);
        // The toolpath's own speeds (roughing 100 and feed 1, finishing 200), or the store's for its tools
        // (roughing in slot 0, finishing in slot 1): a pocket takes its finishing tool's speeds, and its
        // passes the finishing feed.
        const CuttingDataValues roughing = ShippedCuttingData(Doc(), 0, kShippedMaterial);
        const CuttingDataValues finishing = ShippedCuttingData(Doc(), 1, kShippedMaterial);
        const bool pocket = c.kind == 11;
        // For the pocket answered Yes, roughingCutting keeps speed 100 but takes finishing.feed,
        // and finishingCutting takes the store's speed. For the roughing answered Yes,
        // roughingCutting takes its own tool's speed and feed, and finishingCutting stays at 200.
        EXPECT_EQ(r.roughingCutting.spindleSpeed, c.edited && !pocket ? roughing.spindleSpeed : 100);
        EXPECT_EQ(r.roughingCutting.feed,
                  !c.edited ? 1 : pocket ? finishing.feed : roughing.feed);
        EXPECT_EQ(r.finishingCutting.spindleSpeed, c.edited && pocket ? finishing.spindleSpeed : 200);
        EXPECT_TRUE(Doc().GetEntity(now)->IsVisible());
    }
}

// Toolpaths of two families are not modified together.
TEST_F(WizardCommands, MixedFamiliesAreRefused)
{
    const int drilling = Toolpath(4, "Acier", Point(false));
    const int contour = Toolpath(9, "Acier", Polyline(false));
    // Called directly, since the menu offers no modify command for two toolpaths. The refusal
    // comes before any step and before the toolpaths are hidden, so both are still visible.
    EXPECT_EQ(ModifySelectedMachinings(Doc(), kStepFirstTool), -1);
    EXPECT_EQ(messages.texts, std::vector<std::string>{
                                  "Certains usinages ne sont pas de même type, ils ne sont pas modifiables ensemble."});
    EXPECT_TRUE(script->steps.empty());
    for (int t : {drilling, contour})
        EXPECT_TRUE(Doc().GetEntity(t)->IsVisible());
}

// A layer linked through its window gets a machining of its contours when
// the drawing is brought up to date.
TEST_F(WizardCommands, LayerLinkedThroughItsWindowGetsItsMachining)
{
    const std::string links = TempFile("wizard.upc");
    // An empty table is written first, so the layer found linked later can only come from the
    // window.
    ASSERT_TRUE(WriteLinkTable(Doc(), links, UpcLinkTable{}));
    SetSetting("UsinagePlanCAO", "FichierUsiPlanCao", links);
    GetCaoAppServices().WriteProfileInt("UsinagePlanCAO", "Actif", 1);
    script->results.assign(3, kResultNext);  // the definition: tool, toolpath, cutting values
    // Set up before the command, which opens the window and returns once it is closed. The script
    // picks row 5, links it and confirms with OK.
    ui::testing::Script window;
    window.OnDialog(CUSINAGEAUTO::kDialogId).Select(CUSINAGEAUTO::kList, 5).Click(CUSINAGEAUTO::kLink).Press(ui::IDOK);
    ASSERT_TRUE(document->DoCommand(32924));
    EXPECT_TRUE(window.Done()) << window.Report();
    // Defining the machining stops after step 13. Step 14, which ends the other 2D runs, is absent
    // because there is no contour to machine yet.
    EXPECT_EQ(script->steps, (std::vector<int>{1, 12, 13}));
    EXPECT_EQ(script->modes, (std::vector<int>{2, 0, 0}));
    const UpcLinkTable table = ReadLinkTable(Doc());
    // Row 5 of the list is layer 5 of the table. Its record has kind 7, the one a selected contour
    // gets.
    EXPECT_EQ(table.linked[5], 1);
    EXPECT_EQ(table.records[5].kind, 7);

    // Unselected and put on layer 5, so that only the link can lead to its machining.
    const int curve = Polyline(false);
    Doc().GetEntity(curve)->SetLayer(5);
    // The flag belongs to the application services and not to the document, so it is raised for
    // this one call and lowered again.
    GetCaoAppServices().moduleFlag = 1;
    AutoMachineLinkedLayers(Doc());
    GetCaoAppServices().moduleFlag = 0;
    // TearDown does not touch this section, so the link settings are put back here.
    GetCaoAppServices().WriteProfileInt("UsinagePlanCAO", "Actif", 0);
    SetSetting("UsinagePlanCAO", "FichierUsiPlanCao", "");
    // The three scripted answers went to the definition; the update itself runs through to the
    // computing step and leaves one toolpath in the order.
    EXPECT_EQ(script->steps.back(), kStepCompute2D);
    ASSERT_EQ(Doc().GetMachiningOrder().size(), 1u);
    EXPECT_EQ(PathAt(Doc().GetMachiningOrder()[0])->GetMachiningRecord()->kind, 7);
}

}  // namespace
