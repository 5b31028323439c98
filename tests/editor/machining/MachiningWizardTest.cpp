// The wizard's state machines driven by scripted step results (no dialog),
// and its tool choice step through the tool choice window.
#include <gtest/gtest.h>

#include <QAbstractItemDelegate>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionViewItem>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QTextItem>

#include <algorithm>

#include "MachiningTestSupport.h"
#include "ShippedToolNames.h"
#include "WizardTestSupport.h"
#include "editor/machining/DlgChoixOutil.h"
#include "editor/machining/MachiningWizard.h"
#include "platform/ui/Testing.h"
#include "tests/platform/base/HostileFiles.h"

#include <filesystem>
#include <memory>

using namespace mtest;

namespace {

const char kAdvanced[] = "Preferences\\Avances";

// Writes into the application-wide profile, not into the drawing, so the value outlasts the test
// that set it; the fixture's TearDown puts it back to 0.
void ShowComplementarySetting(int value)
{
    GetCaoAppServices().WriteProfileInt(kAdvanced, "ShowDlgAdvPrm", value);
}

int LiveToolpaths(Drawing& d)
{
    int n = 0;
    // Toolpaths() can still hold toolpaths that were deleted, since deletion is a flag on the
    // entity, so the count goes by the flag and not by the size of the list.
    for (CTrajectoire3D* t : d.Toolpaths())
        n += t->IsDeleted() ? 0 : 1;
    return n;
}

// One drawing and one script per test. Tests that loop over cases on these members must reset them
// for each case, through Prepare and by clearing the recorded lists; the others build a fresh
// Drawing and ScriptedSteps inside the loop.
struct Wizard : ::testing::Test {
    Drawing d;
    ScriptedSteps script;

    // A case that ran with the switch at 1 would otherwise add the complementary offer, step 7, to
    // the sequences of the tests that follow.
    void TearDown() override { ShowComplementarySetting(0); }
    // The record as the command leaves it before the wizard: the kind, the
    // strategy and complementary switches; a 3D kind is chosen at step 0.
    void Prepare(int kind, int R, int F, int C, bool S)
    {
        // The reset comes first because the same drawing serves case after case; the kind and the
        // switches are then laid over a clean record.
        InitMachiningRecord(d.doc.m_machining);
        MachiningRecord& r = d.doc.m_machining;
        // Kinds 1 to 3 enter the wizard as 0 and get their value at step 0, while a kind above 3
        // is already in the record and the wizard opens at step 1. So kind 3 starts as 0 with
        // steps 0, 1, 2, and kind 7 starts as 7 with steps 1, 12, 13.
        r.kind = kind > 3 ? kind : 0;
        r.roughingManual = R;
        r.finishingManual = F;
        r.complementaryShown = C;
        ShowComplementarySetting(S ? 1 : 0);
        // Stands in for the user's choice in the type step. The kind is captured by value because
        // the callback runs long after Prepare has returned.
        script.onStep = [kind](CCaoDoc& doc, int step) {
            if (step == kStepMachiningType)
                doc.m_machining.kind = kind;
        };
        // Forgets the toolpath of the previous case, so that an index found here after the run can
        // only come from that run.
        d.doc.m_lastToolpath = -1;
    }
    void Answer(std::initializer_list<int> results) { script.results = results; }
};

// Every "Suivant": the sequence of each kind, and the tool filters asked.
TEST_F(Wizard, CreateSequencePerKind)
{
    // R and F are the manual switches of roughing and finishing, C the complementary switch of the
    // record and S the one of the profile. The steps and filters are what the script must have
    // recorded, in order.
    struct Case {
        const char* name;
        int kind, R, F, C;
        bool S;
        std::vector<int> steps, filters;
    };
    // Each switch adds its own steps: R adds 4, F adds 6, C or S adds the offer 7, and C alone
    // adds 8 after it. Filter 4 goes with the roughing tool and 5 with the finishing tool, so kind
    // 3 asks both. The 2D kinds keep to 1, 12, 13, 14 even with S on, as the pocket row shows.
    const Case cases[] = {
        {"roughing", 1, 0, 0, 0, false, {0, 1, 3, 9, 10}, {4}},
        {"roughing, manual, offer declined", 1, 1, 0, 0, true, {0, 1, 3, 4, 7, 9, 10}, {4}},
        {"roughing, complementary chosen", 1, 0, 0, 1, true, {0, 1, 3, 7, 8, 9, 10}, {4}},
        {"a record that shows them keeps them", 1, 0, 0, 1, false, {0, 1, 3, 7, 8, 9, 10}, {4}},
        {"finishing", 2, 0, 0, 0, false, {0, 2, 5, 9, 10}, {5}},
        {"finishing, manual, complementary", 2, 0, 1, 1, true, {0, 2, 5, 6, 7, 8, 9, 10}, {5}},
        {"both, automatic", 3, 0, 0, 0, false, {0, 1, 2, 3, 5, 9, 10}, {4, 5}},
        {"both, everything", 3, 1, 1, 1, true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {4, 5}},
        {"drilling", 4, 0, 0, 0, false, {1, 12, 13, 14}, {3}},
        {"pocket, no tool yet", 11, 0, 0, 0, true, {1, 12, 13, 14}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(c.kind, c.R, c.F, c.C, c.S);
        // The recorded lists only grow during a run, so they are emptied here or the steps of the
        // previous case would stand in front of this one's.
        script.steps.clear();
        script.filters.clear();
        script.modes.clear();
        // Twenty answers are more than the longest sequence needs (eleven steps), and assign drops
        // what the previous case left over.
        script.results.assign(20, kResultNext);
        const int made = MachiningWizard(d.doc);
        EXPECT_EQ(script.steps, c.steps);
        EXPECT_EQ(script.filters, c.filters);
        // The creation machine opens every step in mode 0; the comparison is with a list of zeros
        // as long as the one recorded.
        EXPECT_EQ(script.modes, std::vector<int>(script.modes.size(), 0));
        // The index must be valid before GetEntity uses it. A failure here leaves the whole test,
        // so the later cases are not run.
        ASSERT_GE(made, 0);
        EXPECT_EQ(d.doc.GetEntity(made)->GetType(), kEntTrajectoire3D);
        // The next case works in the same drawing, so this one's toolpath is removed.
        d.doc.DeleteEntity(made);
    }
}

// The first tool of a 2D machining is asked among the tools of its kind.
TEST_F(Wizard, TwoDimensionalToolFilterFollowsTheRecordsTool)
{
    Prepare(9, 0, 0, 0, false);
    // The tool given is of kind 1, and the filter must be 1 too. The pocket case above, which has
    // no tool yet, is asked with filter 2 instead.
    GiveFlatTool(d.doc.m_machining, 3.0, 1);
    // "Précédent" on the first step of a 2D machining ends the wizard, so one filter is recorded
    // and nothing is computed.
    Answer({kResultPrevious});
    EXPECT_EQ(MachiningWizard(d.doc), -1);
    EXPECT_EQ(script.filters, (std::vector<int>{1}));
}

// Going back, cancelling and failed computations: the steps, and what is
// left in the drawing.
TEST_F(Wizard, CreatePreviousAndCancel)
{
    // `results` are the answers fed in, `steps` the steps that must be shown for them, `made`
    // whether an index comes back, and `live` how many toolpaths are left undeleted.
    struct Case {
        const char* name;
        int kind, R, F, C;
        bool S;
        std::vector<int> results;
        bool computeFails;
        std::vector<int> steps;
        bool made;
        int live;
    };
    // The computation steps, 9 in 3D and 14 in 2D, take no answer. In the second row seven answers
    // give eight steps: 1 and 12 answered 0 and 1, then 1, 12, 13 answered 0, 0, 1, then 12 and 13
    // answered 0, and 14 computes. Where the answers run out on a shown step, as on the last 8 of
    // the fourth row, the run ends with nothing made.
    const Case cases[] = {
        {"Précédent on a 2D tool step creates nothing", 7, 0, 0, 0, false, {1}, false, {1}, false, 0},
        {"back and forth through the 2D steps", 7, 0, 0, 0, false, {0, 1, 0, 0, 1, 0, 0}, false,
         {1, 12, 1, 12, 13, 12, 13, 14}, true, 1},
        {"Précédent at step 10 deletes the toolpath, Suivant computes a new one", 1, 0, 0, 0, false,
         {0, 0, 0, 1, 0, 0}, false, {0, 1, 3, 9, 10, 3, 9, 10}, true, 1},
        {"Précédent at step 10 returns to the complementary parameters", 3, 0, 0, 1, true,
         {0, 0, 0, 0, 0, 0, 0, 1}, false, {0, 1, 2, 3, 5, 7, 8, 9, 10, 8}, false, 0},
        {"Précédent at step 10 without them returns to the advanced finishing", 2, 0, 1, 0, false,
         {0, 0, 0, 0, 1}, false, {0, 2, 5, 6, 9, 10, 6}, false, 0},
        {"back through the 3D chain to the type", 3, 1, 1, 0, false, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}, false,
         {0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0}, false, 0},
        {"finishing tool goes back to the type", 2, 0, 0, 0, false, {0, 1}, false, {0, 2, 0}, false, 0},
        {"complementary offer goes back to the advanced finishing", 2, 0, 1, 0, true, {0, 0, 0, 0, 1}, false,
         {0, 2, 5, 6, 7, 6}, false, 0},
        {"Annuler after the computation deletes the toolpath", 1, 0, 0, 0, false, {0, 0, 0, -1}, false,
         {0, 1, 3, 9, 10}, false, 0},
        {"a failed computation ends the wizard", 7, 0, 0, 0, false, {0, 0, 0}, true, {1, 12, 13, 14}, false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new drawing for each case, so that the count of live toolpaths concerns this run
        // alone.
        Drawing fresh;
        ScriptedSteps steps;
        steps.results.assign(c.results.begin(), c.results.end());
        // Makes the computation step fail while the dialogs go on answering, which is how the last
        // row reaches step 14 and still ends with nothing.
        steps.computeFails = c.computeFails;
        InitMachiningRecord(fresh.doc.m_machining);
        MachiningRecord& r = fresh.doc.m_machining;
        r.kind = c.kind > 3 ? c.kind : 0;
        r.roughingManual = c.R;
        r.finishingManual = c.F;
        r.complementaryShown = c.C;
        ShowComplementarySetting(c.S ? 1 : 0);
        // The same choice of kind at step 0 as Prepare makes, set on this case's own script since
        // Prepare only serves the fixture's members.
        steps.onStep = [kind = c.kind](CCaoDoc& doc, int step) {
            if (step == kStepMachiningType)
                doc.m_machining.kind = kind;
        };
        const int made = MachiningWizard(fresh.doc);
        EXPECT_EQ(steps.steps, c.steps);
        EXPECT_EQ(made >= 0, c.made);
        EXPECT_EQ(LiveToolpaths(fresh), c.live);
        // A run that made nothing must not leave the document pointing at a toolpath it has
        // deleted.
        if (!c.made)
            EXPECT_EQ(fresh.doc.m_lastToolpath, -1);
    }
}

// Step 10: what reaches the computed toolpath's passes and record for each
// way the cutting parameters end. A feed confirmed with "Terminer" is timed
// too, so the file is written with the feeds the user confirmed.
TEST_F(Wizard, CuttingParametersStepUpdatesTheToolpath)
{
    // The changes are made in the document's record; what is checked is the computed toolpath's
    // own record and passes, so each row tells which values crossed over and when.
    struct Case {
        const char* name;
        double spindle, feed;  // as changed in the first showing of step 10
        std::vector<int> results;
        double seenSpindle, seenFeed;  // the toolpath's at the second showing (-1: none)
        double endSpindle, endFeed, endPassFeed;
    };
    // Every row starts from a spindle of 18000 and a feed of 10. In the first, answer 2 brings
    // 9000 across but the toolpath still has feed 10 at the second showing; the final 0 then finds
    // 77 against 10 and times the passes. An end pass feed of 0 means that the passes were not
    // timed, as when the feed stays at 10.
    const Case cases[] = {
        {"2 carries the spindle speed only", 9000, 77, {2, 0}, 9000, 10, 9000, 77, 77},
        {"3 times the passes with the new feed", 9000, 77, {3, 0}, 9000, 77, 9000, 77, 77},
        {"4 carries the spindle speed and ends", 9000, 10, {4}, -1, -1, 9000, 10, 0},
        {"4 with a changed feed times the passes too", 9000, 77, {4}, -1, -1, 9000, 77, 77},
        {"Terminer with a changed feed times the passes", 18000, 77, {0}, -1, -1, 18000, 77, 77},
        {"Terminer with nothing changed leaves the passes", 18000, 10, {0}, -1, -1, 18000, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(1, 0, 0, 0, false);
        // Set after Prepare, which resets the record, and before the run, so that the computed
        // toolpath starts from these values.
        d.doc.m_machining.roughingCutting = {18000, 2, 10, 1, 0, 0, 0};
        int visits = 0;
        double seenSpindle = -1, seenFeed = -1;
        // Replaces the callback set by Prepare, so it must choose the kind at step 0 as well. It
        // holds references to the locals of this round; the next round installs a new one before
        // the wizard runs again.
        script.onStep = [&](CCaoDoc& doc, int step) {
            if (step == kStepMachiningType)
                doc.m_machining.kind = 1;
            if (step != kStepCuttingParameters3D)
                return;
            // The first showing of step 10 plays the user and changes the document's record. A
            // later showing only looks, at the toolpath reached through m_lastToolpath, to see
            // what the previous answer had already carried over.
            if (++visits == 1) {
                doc.m_machining.roughingCutting.spindleSpeed = c.spindle;
                doc.m_machining.roughingCutting.feed = c.feed;
            } else {
                const auto& seen = *static_cast<CTrajectoire3D*>(doc.GetEntity(doc.m_lastToolpath))
                                        ->GetMachiningRecord();
                seenSpindle = seen.roughingCutting.spindleSpeed;
                seenFeed = seen.roughingCutting.feed;
            }
        };
        // Three answers lead through steps 0, 1 and 3; the computation at 9 takes none, so the
        // case's own answers begin at step 10.
        script.results = {0, 0, 0};
        script.results.insert(script.results.end(), c.results.begin(), c.results.end());
        const int made = MachiningWizard(d.doc);
        ASSERT_GE(made, 0);
        EXPECT_EQ(seenSpindle, c.seenSpindle);
        EXPECT_EQ(seenFeed, c.seenFeed);
        auto* path = static_cast<CTrajectoire3D*>(d.doc.GetEntity(made));
        EXPECT_EQ(path->GetMachiningRecord()->roughingCutting.spindleSpeed, c.endSpindle);
        EXPECT_EQ(path->GetMachiningRecord()->roughingCutting.feed, c.endFeed);
        // Pass list 0 holds the roughing passes, the ones this kind computes.
        EXPECT_EQ(path->GetPassList(0)->passes[0].feed, c.endPassFeed);
    }
}

// The edit machine: one step (or the chain after it), no "Précédent", and
// "Terminé" of the tool choice computing at once.
TEST_F(Wizard, EditTransitions)
{
    // `start` is the step at which the edit machine is entered. There is no S here: these
    // sequences depend on the record's own switches.
    struct Case {
        const char* name;
        int start, kind, R, F, C;
        std::vector<int> results;
        std::vector<int> steps;
        bool made;
    };
    // Answer 5 on a tool step goes straight to the computation and ends, so {5} gives 1, 9 without
    // the cutting values of step 10. Answer 0 in 3D goes on to 10. A start at 12 uses no answer at
    // all, and an answer 1 repeats the step: {1, 0, 0} gives 3, 3, 9, 10.
    const Case cases[] = {
        {"roughing tool, then the computation and the cutting values", 1, 1, 0, 0, 0, {0, 0}, {1, 9, 10}, true},
        {"roughing tool, Terminé computes at once", 1, 1, 0, 0, 0, {5}, {1, 9}, true},
        {"2D tool, Terminé computes at once", 1, 9, 0, 0, 0, {5}, {1, 14}, true},
        {"2D tool, Suivant computes too", 1, 9, 0, 0, 0, {0}, {1, 14}, true},
        {"finishing tool", 2, 2, 0, 0, 0, {0, 0}, {2, 9, 10}, true},
        {"manual roughing parameters", 3, 1, 1, 0, 0, {0, 0, 0}, {3, 4, 9, 10}, true},
        {"automatic finishing parameters", 5, 2, 0, 0, 0, {0, 0}, {5, 9, 10}, true},
        {"manual finishing parameters", 5, 3, 0, 1, 0, {0, 0, 0}, {5, 6, 9, 10}, true},
        {"complementary parameters chosen", 7, 1, 0, 0, 1, {0, 0, 0}, {7, 8, 9, 10}, true},
        {"complementary parameters declined", 7, 1, 0, 0, 0, {0, 0}, {7, 9, 10}, true},
        {"a start at 12 computes a 2D machining at once", 12, 9, 0, 0, 0, {}, {14}, true},
        {"a start at 12 computes a 3D machining at once", 12, 1, 0, 0, 0, {}, {9}, true},
        {"a result 1 shows the step again", 3, 1, 0, 0, 0, {1, 0, 0}, {3, 3, 9, 10}, true},
        {"Annuler at step 10 deletes the new toolpath", 5, 2, 0, 0, 0, {0, -1}, {5, 9, 10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drawing fresh;
        ScriptedSteps steps;
        steps.results.assign(c.results.begin(), c.results.end());
        InitMachiningRecord(fresh.doc.m_machining);
        MachiningRecord& r = fresh.doc.m_machining;
        // The kind goes in as it is, 3D kinds included, because this machine does not pass through
        // the type step.
        r.kind = c.kind;
        r.roughingManual = c.R;
        r.finishingManual = c.F;
        r.complementaryShown = c.C;
        const int made = fresh.doc.MachiningEditWizard(c.start);
        EXPECT_EQ(steps.steps, c.steps);
        // The edit machine opens each step in mode 1, where the creation machine uses 0.
        EXPECT_EQ(steps.modes, std::vector<int>(steps.modes.size(), 1));
        EXPECT_EQ(made >= 0, c.made);
        EXPECT_EQ(LiveToolpaths(fresh), c.made ? 1 : 0);
    }
}

// The definition machine computes nothing, opens the tool steps in mode 2,
// and shows a step again for the results it does not use.
TEST_F(Wizard, DefinitionTransitions)
{
    // `result` is the return value: 0 when the definition is completed and -1 when it is
    // cancelled. It is no entity index, since nothing is computed.
    struct Case {
        const char* name;
        int kind;
        std::vector<int> results;
        std::vector<int> steps, modes;
        int result;
    };
    // Without a computation, 2D ends after 13 and 3D goes from 3 directly to 10. Mode 2 falls on
    // step 1 alone: the 3D run 0, 1, 3, 10 has modes 0, 2, 0, 0. Answers 2 to 5 at step 10 each
    // show it again, so four of them and a final 0 give five showings.
    const Case cases[] = {
        {"2D", 7, {0, 0, 0}, {1, 12, 13}, {2, 0, 0}, 0},
        {"3D", 1, {0, 0, 0, 0}, {0, 1, 3, 10}, {0, 2, 0, 0}, 0},
        {"results 2 to 5 show the step again", 1, {0, 0, 0, 2, 3, 4, 5, 0}, {0, 1, 3, 10, 10, 10, 10, 10},
         {0, 2, 0, 0, 0, 0, 0, 0}, 0},
        {"Précédent at step 10 goes back", 1, {0, 0, 0, 1, 0, 0}, {0, 1, 3, 10, 3, 10}, {0, 2, 0, 0, 0, 0}, 0},
        {"Annuler", 7, {0, -1}, {1, 12}, {2, 0}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(c.kind, 0, 0, 0, false);
        script.steps.clear();
        script.modes.clear();
        script.results.assign(c.results.begin(), c.results.end());
        EXPECT_EQ(d.doc.MachiningDefinitionWizard(), c.result);
        EXPECT_EQ(script.steps, c.steps);
        EXPECT_EQ(script.modes, c.modes);
        EXPECT_EQ(LiveToolpaths(d), 0);
    }
}

// The toolpath the last wizard made is no toolpath of a definition: going
// back over step 10 or cancelling one must leave it in the drawing.
TEST_F(Wizard, DefinitionLeavesTheLastToolpathMade)
{
    Prepare(1, 0, 0, 0, false);
    // Four answers are enough for steps 0, 1, 3 and 10, as the computation between 3 and 10 takes
    // none.
    script.results.assign(4, kResultNext);
    const int made = MachiningWizard(d.doc);
    ASSERT_GE(made, 0);
    // Steps 0, 1 and 3 are accepted, step 10 answers "Précédent", and step 3 is then cancelled.
    // Both ways out that delete a toolpath in the creation machine are thus tried in one run.
    script.results = {0, 0, 0, 1, -1};
    EXPECT_EQ(d.doc.MachiningDefinitionWizard(), -1);
    EXPECT_FALSE(d.doc.GetEntity(made)->IsDeleted());
    // The index must survive too, as it still names the toolpath of the earlier wizard.
    EXPECT_EQ(d.doc.m_lastToolpath, made);
}

// Without a runner there is no wizard to run.
TEST(WizardWithoutRunner, EndsAtOnce)
{
    // A plain TEST is used because the Wizard fixture holds a ScriptedSteps; here none exists
    // while the three machines are called.
    Drawing d;
    d.doc.m_machining.kind = 7;
    EXPECT_EQ(MachiningWizard(d.doc), -1);
    EXPECT_EQ(d.doc.MachiningEditWizard(1), -1);
    EXPECT_EQ(d.doc.MachiningDefinitionWizard(), -1);
}

// ---- The tool choice step, through its window ----

struct ToolStep : ::testing::Test {
    Drawing d;
    // A shorthand for the drawing's own record, not a copy. It must stay declared after `d`, as
    // members are built in that order.
    MachiningRecord& r = d.doc.m_machining;

    void SetUp() override
    {
        // Qt widgets need an application object, so this comes before anything that may open the
        // tool choice window.
        ui::testing::EnsureApplication();
        UseShippedStores();
        InitMachiningRecord(r);
        // The drawing's material, which the wizard copies into the record.
        d.doc.SetMaterialName(kShippedMaterial);
        std::strcpy(r.materialName, kShippedMaterial);
    }
    // A test may leave the "OutPath" setting pointing at a file of its own; the stores are set
    // again for whatever runs next.
    void TearDown() override { UseShippedStores(); }
};

TEST_F(ToolStep, ChoosingATool)
{
    // The record's own speed of 777 is what tells kept values from values read in the store.
    struct Case {
        const char* name;
        int filter, mode, kind;
        int recordSlot;  // the record's tool for the filter (-1 none), with its own speed 777
        int row;         // the row picked (-1 none)
        unsigned button;
        int result;
        int slot;
        bool fromStore;  // the speeds expected are the store's for the tool, else the record's own
        double roughingFeed;  // a finishing step's roughing feed afterwards (-1: the store's feed)
    };
    using Dlg = CDlgChoixOutil;
    // The buttons return the numbers that the scripted wizards above are fed: "Suivant" 0,
    // "Précédent" 1, "Annuler" -1 and "Terminé" 5. In the last row another tool is picked and then
    // cancelled, so the slot and the 777 must both be untouched.
    const Case cases[] = {
        {"the same tool keeps the speeds", 4, 0, 1, kMill10Row, kMill10Row, Dlg::kNext, 0, kMill10Row, false, 5},
        {"another tool takes the store's values", 4, 0, 1, kMill10Row, kMill6Row, Dlg::kNext, 0, kMill6Row, true, 5},
        {"a 2D tool gives its feed to the finishing passes", 2, 0, 9, -1, kMill10Row, Dlg::kNext, 0, kMill10Row,
         true, -1},
        {"Terminé on the tool shown keeps everything", 5, 1, 2, kMill10Row, -1, ui::IDOK, 5, kMill10Row, false, 0},
        {"Précédent", 2, 0, 9, kMill10Row, -1, Dlg::kPrevious, 1, kMill10Row, false, 0},
        {"Annuler", 2, 0, 9, kMill10Row, kMill6Row, ui::IDCANCEL, -1, kMill10Row, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InitMachiningRecord(r);
        std::strcpy(r.materialName, kShippedMaterial);
        r.kind = c.kind;
        const bool roughing = c.filter == 4;
        // Filter 4 works on the roughing half of the record and the other filters on the finishing
        // half, 2D tools included. The references let the checks below serve both.
        ToolStoreEntry& tool = roughing ? r.roughingTool : r.finishingTool;
        CuttingDataValues& cutting = roughing ? r.roughingCutting : r.finishingCutting;
        // Starts at 0 so that a finishing step that writes the roughing feed shows: the 2D case
        // must end with the store's feed here, the others with 0.
        r.roughingCutting.feed = 0;
        if (c.recordSlot >= 0) {
            tool.slot = c.recordSlot;
            tool.diameter = c.recordSlot == kMill10Row ? 10.0 : 6.0;
            tool.toolKind = 2;
            cutting = {777, 1, 5, 0.5, 0, 0, 0};
        }
        const CuttingDataValues own{777, 1, 5, 0.5, 0, 0, 0};
        // For the cases where nothing is taken from the store, the record must still hold exactly
        // the values given above.
        const CuttingDataValues expected =
            c.fromStore ? ShippedCuttingData(d.doc, c.slot, kShippedMaterial) : own;
        ui::testing::Script script;
        // The answers are laid down before the call, because StepToolChoice runs the window and
        // returns once it is closed.
        auto& step = script.OnDialog(Dlg::kDialogId);
        if (c.row >= 0)
            step.Select(Dlg::kList, c.row);
        step.Press(static_cast<int>(c.button));
        EXPECT_EQ(d.doc.StepToolChoice(c.filter, c.mode), c.result);
        // Done() checks that the script was played to its end; otherwise the values below could be
        // right without the window having been used.
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(tool.slot, c.slot);
        EXPECT_EQ(cutting.spindleSpeed, expected.spindleSpeed);
        EXPECT_EQ(cutting.feed, expected.feed);
        EXPECT_EQ(cutting.maxDepthPerPass, expected.maxDepthPerPass);
        // Checked for finishing steps only: in a roughing step this feed is the very one compared
        // just above.
        if (!roughing)
            EXPECT_EQ(r.roughingCutting.feed, c.roughingFeed < 0 ? expected.feed : c.roughingFeed);
    }
}

// A cutting-data store whose name is in capitals, as copied from another system, is the one
// the tool step reads its values from (the store editor and "Valeurs par défaut" use it too).
TEST_F(ToolStep, FindsTheCuttingDataStoreWhateverTheCaseOfItsName)
{
    using Dlg = CDlgChoixOutil;
    CaoAppServices& app = GetCaoAppServices();
    const std::string tools = StoreSettingPath(app.GetProfile(), app.rootFolder, "OutPath");
    const std::string lower = CuttingDataPathOf(tools);
    // Same folder, with the name in capitals; only the case of the name differs from what
    // CuttingDataPathOf gives.
    const std::string upper = (std::filesystem::path(lower).parent_path() / "OUTILS.PRM").string();
    ASSERT_TRUE(std::filesystem::exists(lower));
    std::filesystem::rename(lower, upper);
    CuttingDataValues stored{};
    // The expected values are read straight from the renamed file, before the tool step runs. The
    // test on the speed makes sure that they are real ones and not the zeros `stored` began with.
    ASSERT_EQ(ReadCuttingDataFile(upper, &stored, kMill6Row, FindMaterial(d.doc, kShippedMaterial)), 0);
    ASSERT_GT(stored.spindleSpeed, 0);

    InitMachiningRecord(r);
    std::strcpy(r.materialName, kShippedMaterial);
    r.kind = 1;
    // Values unlike the stored ones, so that a step which failed to find the store would leave 777
    // and be noticed.
    r.roughingCutting = {777, 1, 5, 0.5, 0, 0, 0};
    ui::testing::Script script;
    script.OnDialog(Dlg::kDialogId).Select(Dlg::kList, kMill6Row).Press(static_cast<int>(Dlg::kNext));
    EXPECT_EQ(d.doc.StepToolChoice(4, 0), 0);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(r.roughingTool.slot, kMill6Row);
    EXPECT_EQ(r.roughingCutting.spindleSpeed, stored.spindleSpeed);
    EXPECT_EQ(r.roughingCutting.feed, stored.feed);
    EXPECT_EQ(r.roughingCutting.maxDepthPerPass, stored.maxDepthPerPass);
    // Puts the store back under the name it had.
    std::filesystem::rename(upper, lower);
}

// The kind buttons of the window change the kind of the machining only
// when the choice is confirmed.
TEST_F(ToolStep, KindChangesOnlyWithTheChoice)
{
    using Dlg = CDlgChoixOutil;
    // The cast gives both values one type, which a braced list in a range-for needs. The kind is
    // set back to 9 in each round, so neither round depends on the other.
    for (unsigned end : {static_cast<unsigned>(ui::IDCANCEL), Dlg::kNext}) {
        SCOPED_TRACE(end);
        r.kind = 9;
        ui::testing::Script script;
        script.OnDialog(Dlg::kDialogId).Check(Dlg::kDrilling, 1).Select(Dlg::kList, 0).Press(static_cast<int>(end));
        d.doc.StepToolChoice(2, 2);
        EXPECT_TRUE(script.Done()) << script.Report();
        // The drilling button was checked in both rounds; only the confirmed one turns kind 9 into
        // 4.
        EXPECT_EQ(r.kind, end == Dlg::kNext ? 4 : 9);
    }
}

// A paint device that keeps the texts drawn on it, with their height on the device.
class TextCatcher : public QPaintDevice {
public:
    struct Engine : QPaintEngine {
        // With all features declared, QPainter hands over the drawing calls untransformed instead
        // of emulating them, which is why the engine keeps the transform itself.
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        // Qt passes only the parts of the state that changed, marked by flags, so the transform is
        // kept from one call to the next.
        void updateState(const QPaintEngineState& state) override
        {
            if (state.state() & QPaintEngine::DirtyTransform)
                transform = state.transform();
        }
        // Everything but text is let go.
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
        void drawLines(const QLineF*, int) override {}
        void drawLines(const QLine*, int) override {}
        void drawRects(const QRectF*, int) override {}
        void drawRects(const QRect*, int) override {}
        void drawEllipse(const QRectF&) override {}
        void drawPoints(const QPointF*, int) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
        void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
        void drawTextItem(const QPointF& p, const QTextItem& item) override
        {
            // The point comes in the painter's coordinates. Mapping it gives the height on the
            // device, which still orders the rows correctly if the delegate moves the painter's
            // origin to draw each one.
            texts.emplace_back(transform.map(p).y(), item.text().toStdString());
        }
        Type type() const override { return QPaintEngine::User; }
        QTransform transform;
        std::vector<std::pair<double, std::string>> texts;
    };
    QPaintEngine* paintEngine() const override { return &engine_; }
    // The texts from top to bottom.
    std::vector<std::string> Texts() const
    {
        // A copy is sorted, so the engine keeps its drawing order. The stable sort leaves texts of
        // equal height in the order they were drawn.
        auto t = engine_.texts;
        std::stable_sort(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> out;
        for (const auto& [y, text] : t)
            out.push_back(text);
        return out;
    }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        // QPainter and the fonts ask the device for these. The width leaves room for rows of 400,
        // and 96 dots per inch at a ratio of 1 keeps text sizes independent of the screen.
        switch (m) {
        case PdmWidth: return 800;
        case PdmHeight: return 4000;
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        // The same ratio of 1, in the fixed-point scale Qt uses for fractional ratios.
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    // Mutable because paintEngine() is const in Qt and yet must return an engine that can be
    // written to.
    mutable Engine engine_;
};

// The rows of the tool list as its own row painter draws them, every row one below the other.
std::vector<std::string> PaintedRows(QWidget* window)
{
    // The cast gives null if the control is not a list. The text returned then matches no tool, so
    // the comparison fails with a readable reason.
    auto* list = qobject_cast<QListWidget*>(ui::testing::FindControl(window, CDlgChoixOutil::kList).Widget());
    if (list == nullptr)
        return {"(no list)"};
    TextCatcher catcher;
    QPainter painter(&catcher);
    int top = 0;
    // Going through the model reaches every row, also those that are scrolled out of the window's
    // view.
    for (int row = 0; row < list->count(); ++row) {
        QStyleOptionViewItem option;
        option.initFrom(list);
        // Replaces the state taken from the widget, so that no row is drawn as selected or
        // focused.
        option.state = QStyle::State_Enabled;
        const QModelIndex index = list->model()->index(row, 0);
        const int height = list->itemDelegate()->sizeHint(option, index).height();
        // Each row starts where the previous one ended: with heights of 20 the tops are 0, 20, 40.
        // Sorting the texts by height therefore gives the order of the rows.
        option.rect = QRect(0, top, 400, height);
        list->itemDelegate()->paint(&painter, option, index);
        top += height;
    }
    painter.end();
    return catcher.Texts();
}

// Each kind's list shows every shipped tool of that kind, numbered from 1, with its name as the
// store editor shows it (accents and all).
TEST_F(ToolStep, TheListShowsEveryShippedToolWithItsAccents)
{
    using Dlg = CDlgChoixOutil;
    // The order matters: the position in this array plus 1 is the tool kind that the loop below
    // compares with.
    const unsigned buttons[] = {Dlg::kEngraving, Dlg::kMilling, Dlg::kDrilling};
    std::vector<std::vector<std::string>> shown;
    ui::testing::Script script;
    auto& step = script.OnDialog(Dlg::kDialogId);
    // The look is queued right after its button, so each list is captured before the next button
    // replaces it.
    for (unsigned button : buttons)
        step.Check(button, 1).Look([&shown](QWidget* window) { shown.push_back(PaintedRows(window)); });
    step.Press(ui::IDCANCEL);
    r.kind = 9;
    d.doc.StepToolChoice(2, 2);  // the layer links' tool choice: all three kinds offered
    EXPECT_TRUE(script.Done()) << script.Report();
    ASSERT_EQ(shown.size(), 3u);
    for (int kind = 1; kind <= 3; ++kind) {
        SCOPED_TRACE(kind);
        std::vector<std::string> expected;
        for (const mtest::ShippedTool& t : mtest::ShippedTools())
            if (t.kind == kind)
                expected.push_back(std::to_string(t.slot + 1) + " " + t.name);
        EXPECT_EQ(shown[static_cast<size_t>(kind - 1)], expected);
    }
}

// No store, or anything but a store where the setting points: the wizard ends with its
// message, and the reason the file was refused on a line of its own.
TEST_F(ToolStep, NoToolStoreEndsTheWizardAndSaysWhy)
{
    namespace zt = zephan_test_support;
    const std::string folder = TempFile("hostile-tools");
    std::error_code ec;
    // A former run may have left this file without its permissions. The error code form is used
    // because on a first run the file does not exist, and the plain form would throw.
    std::filesystem::permissions(folder + "/illisible.out", std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder);
    // The value is 2 147 483 648; it is widened to 64 bits before the shift because it does not
    // fit in an int.
    std::vector<zt::HostileFile> files = zt::MakeHostileFiles(folder, ".out", std::uint64_t(2) << 30);
    // A store that changes while it is read: once growing, once rewritten in place.
    const std::string changing = folder + "/atelier.out";
    // A well-formed store with one tool: what gets it refused is the change made during the
    // reading, not its contents.
    WriteBytes(changing, ToolStore({{4, "Foret 2", 3, 3, 200, 11800, 2000, 3000}}));
    files.push_back({"growing", changing, "a changé pendant sa lecture."});
    files.push_back({"rewritten while read", changing, "a changé pendant sa lecture."});
    const std::string shortStore = folder + "/court.out";
    // One byte less than the format asks, which the message must state as 3575 against 3576.
    WriteBytes(shortStore, std::vector<std::uint8_t>(kToolStoreFileSize - 1, 0));
    files.push_back({"short", shortStore, "plus court que son format : 3575 octets (au moins 3576)."});
    for (const zt::HostileFile& f : files) {
        SCOPED_TRACE(f.what);
        SetSetting("Outils et materiaux", "OutPath", f.path);
        // Emptied for each file, so that the single message expected below belongs to this one.
        d.messages.texts.clear();
        // Held by pointers outside the ifs, so that the helper lives through the call to
        // StepToolChoice and is gone before the next file.
        std::unique_ptr<zt::GrowsWhileRead> grows;
        std::unique_ptr<zt::RewrittenWhileRead> rewritten;
        if (f.what == "growing")
            grows = std::make_unique<zt::GrowsWhileRead>(f.path);
        if (f.what == "rewritten while read")
            rewritten = std::make_unique<zt::RewrittenWhileRead>(f.path);
        // No window is scripted: the step must give up before opening one, with the same -1 as a
        // cancel.
        EXPECT_EQ(d.doc.StepToolChoice(2, 0), -1);
        ASSERT_EQ(d.messages.texts.size(), 1u);
        const std::string& text = d.messages.texts[0];
        // Searching backwards from position 0 can only match at the start, so this is a "begins
        // with" test.
        EXPECT_EQ(text.rfind("Aucun fichier d'outils.\n", 0), 0u) << text;
        EXPECT_NE(text.find(f.path), std::string::npos) << text;
        EXPECT_NE(text.find(f.reason), std::string::npos) << text;
    }
    std::filesystem::permissions(folder + "/illisible.out", std::filesystem::perms::owner_all);
}

}  // namespace
