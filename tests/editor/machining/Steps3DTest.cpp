// The 3D steps as the wizard runs them: each document step opens its window
// on the current machining; a script ticks, types and ends it; the record
// shows what the step kept.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "MachiningTestSupport.h"
#include "NumberFieldSupport.h"
#include "editor/app/EditorResources.h"
#include "control/core/PcbFile.h"
#include "editor/machining/DlgParametresCoupe.h"
#include "editor/machining/DlgTrajectoireUsinage.h"
#include "editor/machining/PcbFileWriter.h"
#include "editor/machining/WizardSteps3D.h"
#include "editor/entities/Trajectoire3D.h"
#include "platform/ui/Testing.h"

namespace {

using Cut = CDlgParametresCoupe3D;

// Fixture shared by the tests below. GoogleTest builds a new one for each test, so the document in
// it and its machining are not carried from one test to the next; within a test they are, which is
// why the loops put the record back before each case.
struct Steps3D : ::testing::Test {
    mtest::Drawing d;
    // Runs once, before the first test of the suite. A Qt application has to exist before any
    // widget is created, and the tests compare messages with texts loaded by number, so both are
    // set up ahead of every fixture.
    static void SetUpTestSuite()
    {
        ui::testing::EnsureApplication();
        velmar::RegisterEditorStrings();
    }
    // The known start each test changes from: kind 3 puts roughing and finishing both in use. The
    // first three numbers of a cutting set are spindle speed, plunge feed and feed, so roughing
    // begins at 12000, 2 and 10. One test also calls this by hand between its cases, so it has to
    // set everything those cases rely on.
    void SetUp() override
    {
        InitMachiningRecord(R());
        R().kind = 3;
        R().roughingCutting = {12000, 2, 10, 3, 0, 0, 0};
        R().finishingCutting = {15000, 1, 8, 0, 0, 0, 0};
        R().roughingTime = 125;
        R().finishingTime = 3725;
    }
    // Gives the document's own record by reference: what a test assigns here is what the next step
    // opens on, and what the step keeps is read back the same way.
    MachiningRecord& R() { return d.doc.m_machining; }
    // An empty string is the answer for a click that worked. A fatal assertion in a helper returns
    // from the helper alone, so after a failed click the calling test still runs on to its own
    // checks.
    static void Click(ui::Control control) { ASSERT_EQ(ui::testing::ClickButton(control), ""); }
};

// Checks the choice twice: first on the dialog object alone, where the kind can be read after each
// click, then through the document's step, where only the closing button decides whether the
// record changes.
TEST_F(Steps3D, TypeChoice)
{
    using T = CDlgTypeUsinage3D;
    struct Case {
        const char* name;
        int kindBefore;
        std::vector<unsigned> clicked;
        int kind;  // 0: "Suivant" disabled
    };
    // The kind is 1 for roughing, 2 for finishing and 3 for both, and each click turns one box
    // over. From 3, a click on roughing leaves 2. From 2, a click on roughing gives 3 and a click
    // on finishing then takes 2 away, leaving 1. With no box ticked it is 0, the one value that
    // greys the button to go on.
    const Case cases[] = {
        {"no kind yet", 0, {}, 0},
        {"roughing, then finishing too", 1, {T::kFinishing}, 3},
        {"finishing alone", 3, {T::kRoughing}, 2},
        {"both unticked", 3, {T::kRoughing, T::kFinishing}, 0},
        {"finishing, then roughing alone", 2, {T::kRoughing, T::kFinishing}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        T dlg;
        // The kind is set before the window is made, since the boxes take their first state from
        // it. A new dialog for each case keeps the clicks of one from reaching the next.
        dlg.m_kind = c.kindBefore;
        ASSERT_TRUE(dlg.EnsureWindow());
        for (unsigned box : c.clicked)
            Click(dlg.GetDlgItem(box));
        EXPECT_EQ(dlg.m_kind, c.kind);
        EXPECT_EQ(dlg.GetDlgItem(ui::IDOK).IsWindowEnabled(), c.kind != 0);
    }
    // Through the step: the kind reaches the record only on "Suivant".
    for (int button : {ui::IDCANCEL, ui::IDOK}) {
        // Set again for each button, since the run that accepts leaves 3 behind. From 1, ticking
        // finishing makes 3, so a record still at 1 after cancelling shows that the choice was
        // dropped.
        R().kind = 1;
        // The script has to be complete before the step is called: the step returns only once its
        // window is closed, so nothing after the call could still answer it.
        ui::testing::Script script;
        script.OnDialog(T::kDialogId).Check(T::kFinishing).Press(button);
        EXPECT_EQ(d.doc.StepMachiningType(), button == ui::IDOK ? 0 : -1);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(R().kind, button == ui::IDOK ? 3 : 1);
    }
}

// "Précédent" and "Suivant" keep what was typed on the page; "Annuler" leaves
// the record as it was.
TEST_F(Steps3D, PagesKeepTheirValuesOnPreviousAndNext)
{
    // One row for each page. The two functions hide which step is run and which member is read;
    // the reading is turned into a double so that a tick box and a typed length can be compared by
    // the same line.
    struct Case {
        const char* name;
        unsigned dialog, control;
        const char* text;  // typed, or null for a box ticked
        std::function<WizardStepResult(CCaoDoc&)> step;
        std::function<double(const MachiningRecord&)> field;
        double typed;
    };
    const Case cases[] = {
        {"roughing depth per pass", CDlgStrategieEbauche::kDialogId, CDlgStrategieEbauche::kMaxDepth, "7",
         [](CCaoDoc& doc) { return doc.StepRoughingStrategy(0); },
         [](const MachiningRecord& r) { return r.roughingCutting.maxDepthPerPass; }, 7},
        {"roughing tolerance", CDlgStrategieEbaucheAvancee::kDialogId, CDlgStrategieEbaucheAvancee::kTolerance,
         "0.5", [](CCaoDoc& doc) { return doc.StepRoughingAdvanced(0); },
         [](const MachiningRecord& r) { return r.roughingTolerance; }, 0.5},
        {"finishing allowance", CDlgStrategieFinitionAvancee::kDialogId, CDlgStrategieFinitionAvancee::kStock,
         "-2", [](CCaoDoc& doc) { return doc.StepFinishingAdvanced(0); },
         [](const MachiningRecord& r) { return r.finishingStock; }, -2},
        {"machining zone", CDlgParamComplementaires::kDialogId, CDlgParamComplementaires::kZone, nullptr,
         [](CCaoDoc& doc) { return doc.StepComplementary(0); },
         [](const MachiningRecord& r) { return double(r.zoneActive); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read once, ahead of the three buttons, as the value that cancelling has to leave in
        // place.
        const double before = c.field(R());
        // Cancelling has to come first: going back already stores the typed value, and a cancel
        // run after it would find that value in the record instead of the one read before the
        // loop. The results are -1 for cancelling, 1 for going back and 0 for going on.
        for (int button : {ui::IDCANCEL, static_cast<int>(kStepPrevious), ui::IDOK}) {
            ui::testing::Script script;
            auto& step = script.OnDialog(c.dialog);
            // A null text stands for a tick box. Checking sets the box and does not turn it over:
            // the zone is already ticked when the page opens for the third button, and it is still
            // expected at 1 afterwards.
            c.text ? step.Set(c.control, c.text) : step.Check(c.control);
            step.Press(button);
            const int result = button == ui::IDOK ? 0 : button == ui::IDCANCEL ? -1 : 1;
            EXPECT_EQ(c.step(d.doc), result);
            EXPECT_TRUE(script.Done()) << script.Report();
            EXPECT_EQ(c.field(R()), button == ui::IDCANCEL ? before : c.typed) << button;
        }
    }
}

// A page left by "Précédent" shows what was typed there when the wizard comes back to it, and
// "Suivant" then keeps it; on the cutting values a speed the store left at 0 (a tool and
// material pair new in the store) lets "Précédent" keep the page, and is asked for on
// "Terminer" with what was typed kept.
TEST_F(Steps3D, PreviousThenNextShowsWhatWasTyped)
{
    using Trajectory = CDlgTrajectoireUsinage;
    using Cutting2D = CDlgParametresCoupe;
    // The expected values are those the record holds after going back. They are checked at that
    // point, and again after going on, with the missing speed put in for the row that starts
    // without one.
    struct Case {
        const char* name;
        unsigned dialog;
        std::vector<std::pair<unsigned, const char*>> typed;
        unsigned previous;
        std::function<WizardStepResult(CCaoDoc&)> step;
        std::function<std::vector<double>(const MachiningRecord&)> fields;
        std::vector<double> expected;
        int nextResult;
        // Most rows close with the standard accept button; the 2D toolpath page has an identifier
        // of its own for it and overrides this default.
        int next = ui::IDOK;   // "Suivant", "Terminer" or "Terminé"
    };
    const Case cases[] = {
        {"roughing strategy", CDlgStrategieEbauche::kDialogId, {{CDlgStrategieEbauche::kMaxDepth, "2,5"}}, kStepPrevious,
         [](CCaoDoc& doc) { return doc.StepRoughingStrategy(0); },
         [](const MachiningRecord& r) { return std::vector<double>{r.roughingCutting.maxDepthPerPass}; }, {2.5}, 0},
        {"roughing, advanced", CDlgStrategieEbaucheAvancee::kDialogId,
         {{CDlgStrategieEbaucheAvancee::kTolerance, "0.25"}, {CDlgStrategieEbaucheAvancee::kStepOver, "40"}}, kStepPrevious,
         [](CCaoDoc& doc) { return doc.StepRoughingAdvanced(0); },
         [](const MachiningRecord& r) { return std::vector<double>{r.roughingTolerance, r.roughingStepOver}; }, {0.25, 40},
         0},
        {"finishing, advanced", CDlgStrategieFinitionAvancee::kDialogId,
         {{CDlgStrategieFinitionAvancee::kScallop, "0.02"}, {CDlgStrategieFinitionAvancee::kStock, "-0.5"}}, kStepPrevious,
         [](CCaoDoc& doc) { return doc.StepFinishingAdvanced(0); },
         [](const MachiningRecord& r) { return std::vector<double>{r.scallopHeight, r.finishingStock}; }, {0.02, -0.5}, 0},
        {"cutting values, no speed in the store", Cut::kDialogId,
         {{Cut::kRoughFeed, "12,5"}, {Cut::kFinishPlunge, "3"}}, Cut::kPrevious,
         [](CCaoDoc& doc) { return doc.StepCuttingParameters3D(0); },
         [](const MachiningRecord& r) {
             // The spindle speed has to stay last in this list: further down the last expected
             // value is replaced by 9000 once the speed has been typed.
             return std::vector<double>{r.roughingCutting.feed, r.finishingCutting.plungeFeed,
                                        r.roughingCutting.spindleSpeed};
         },
         {12.5, 3, 0}, 0},
        {"2D toolpath", Trajectory::kDialogId, {{Trajectory::kDepth, "4,5"}}, Trajectory::kPrevious,
         [](CCaoDoc& doc) { return doc.StepToolpath2D(0); },
         [](const MachiningRecord& r) { return std::vector<double>{r.depth}; }, {4.5}, 0, Trajectory::kNext},
        {"2D cutting parameters", Cutting2D::kDialogId, {{Cutting2D::kFeed, "7,5"}, {Cutting2D::kPass, "1,5"}},
         Cutting2D::kPrevious, [](CCaoDoc& doc) { return doc.StepCuttingParameters2D(0); },
         [](const MachiningRecord& r) {
             return std::vector<double>{r.finishingCutting.feed, r.finishingCutting.maxDepthPerPass};
         },
         {7.5, 1.5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one document, so the record is put back to its start by hand. Without it
        // the tool, the kind and the values left by one row would be the start of the next.
        SetUp();
        // The fixture's record describes a 3D machining. The two 2D pages are given a flat tool, a
        // contour kind and a depth of 2 instead, and that depth differs from the 4,5 typed, so a
        // page that kept nothing would show.
        if (c.dialog == Trajectory::kDialogId || c.dialog == Cutting2D::kDialogId) {
            mtest::GiveFlatTool(R(), 6.0);
            R().kind = kMachiningOutsideContour;
            R().depth = 2.0;
        }
        // Only the 3D cutting values row starts with a speed of 0. That one flag adds the extra
        // question, the other result and the other last value in the second half of the loop.
        const bool newPair = c.dialog == Cut::kDialogId;
        if (newPair)
            R().roughingCutting.spindleSpeed = 0;
        {
            // The first visit has a script and a block of its own, so it is gone before the script
            // of the second visit is made.
            ui::testing::Script script;
            auto& step = script.OnDialog(c.dialog);
            for (const auto& [id, text] : c.typed)
                step.Set(id, text);
            step.Press(static_cast<int>(c.previous));
            EXPECT_EQ(c.step(d.doc), 1);
            EXPECT_TRUE(script.Done()) << script.Report();
            // Going back asks for nothing, even in the row whose speed is still 0; the question
            // belongs to the button that finishes.
            EXPECT_TRUE(script.Messages().empty()) << script.Report();
        }
        EXPECT_EQ(c.fields(R()), c.expected);
        // Back on the page: what was typed is shown; "Suivant" keeps it.
        ui::testing::Script script;
        auto& step = script.OnDialog(c.dialog);
        std::vector<std::string> shown;
        // The look runs while the page is open and is queued ahead of any typing or button, so it
        // reads what the page shows on coming back and not what this second visit puts in.
        step.Look([&](QWidget* window) {
            for (const auto& [id, text] : c.typed)
                shown.push_back(ui::Edit(ui::testing::FindControl(window, id).Widget()).GetWindowText());
        });
        if (newPair) {
            // The speed the store left at 0 is asked for, the page kept; then typed.
            step.Press(ui::IDOK).Set(Cut::kRoughSpindle, "9000");
            script.OnMessageBox().Expect(CCaoDoc::LoadText(202));
        }
        step.Press(c.next);
        // On the second visit the feeds already equal the record and only the speed goes from 0 to
        // 9000. A changed speed with unchanged feeds is what makes this step return 4.
        EXPECT_EQ(c.step(d.doc), newPair ? 4 : c.nextResult);
        EXPECT_TRUE(script.Done()) << script.Report();
        // Text is compared as numbers, because the page may show a decimal another way than it was
        // typed: "2,5" and "2.5" both read as 2.5. The size is checked before the index is used,
        // in case the look did not run and the list is empty.
        for (std::size_t k = 0; k < c.typed.size(); ++k) {
            double typed = 0, got = -1;
            ASSERT_TRUE(ui::ReadNumber(c.typed[k].second, &typed));
            ASSERT_LT(k, shown.size());
            ASSERT_TRUE(ui::ReadNumber(shown[k], &got)) << shown[k];
            EXPECT_EQ(got, typed) << c.typed[k].first;
        }
        std::vector<double> expected = c.expected;
        if (newPair)
            expected.back() = 9000;
        EXPECT_EQ(c.fields(R()), expected);
    }
}

// A spindle speed typed in the 2D and in the 3D cutting values is the one the machining file
// holds: a whole number of turns a minute, written as typed. A decimal is refused naming the
// field, never rounded, and so is a speed below a turn a minute (the file would keep 0, a
// spindle that does not turn).
TEST_F(Steps3D, SpindleSpeedsTypedAreTheMachiningFiles)
{
    mtest::SetSetting("Preferences\\Avances", "Retrait", "5.0");
    mtest::SetSetting("Preferences\\Avances", "DeltaZSecureForG0", "1.0");
    mtest::SetSetting("Outils et materiaux", "MatPath", "");
    // Path, settings and stock size belong to the document and serve every row, so they are given
    // once; the record is built anew inside the loop.
    d.doc.SetPathName(mtest::TempFile("broche.zpn"));
    const double stock[3] = {100.0, 100.0, 25.0};
    d.doc.SetStockSize(stock);
    // The refused texts surround the limits: three just under 1, then decimals at low and high
    // speeds. A page that rounded would turn "12000,6" into 12001 and "0,5" into 0 or 1, so a
    // refusal is told apart from a rounding. 1 and 65535 are the two ends that are taken.
    const struct {
        const char* text;
        int written;   // -1: refused
    } speeds[] = {{"0,4", -1},     {"0,5", -1},       {"0.999", -1},    {"1", 1},        {"1,4", -1},
                  {"12,5", -1},    {"12000.5", -1},   {"12000,6", -1},  {"12000", 12000}, {"65535", 65535}};
    for (const bool threeD : {false, true})
        for (const auto& speed : speeds) {
            SCOPED_TRACE(std::string(threeD ? "3D " : "2D ") + speed.text);
            InitMachiningRecord(R());
            // The tool is given after the record is initialised, and the 18000 that comes with it
            // is the value a refused row has to leave. No accepted speed in the table equals it,
            // so each accepted row is also a real change.
            mtest::GiveFlatTool(R(), 3.0);   // 18000 rev/min
            // Kind 2 leaves only the finishing column in use on the 3D page. The 2D page stores
            // its speed in the finishing set as well, so the checks below can read the same member
            // for both.
            R().kind = threeD ? 2 : kMachiningToolCentre2D;
            R().depth = 1.0;
            R().finishingCutting.maxDepthPerPass = 0.0;
            ui::testing::Script script;
            const unsigned dialog = threeD ? Cut::kDialogId : CDlgParametresCoupe::kDialogId;
            auto& step = script.OnDialog(dialog)
                             .Set(threeD ? Cut::kFinishSpindle : CDlgParametresCoupe::kSpindle, speed.text)
                             .Press(ui::IDOK);
            // A refused speed keeps the page open, so the script needs a second button or the step
            // would not return. The 2D page has its own identifier for cancelling.
            if (speed.written < 0)
                step.Press(threeD ? ui::IDCANCEL : static_cast<int>(CDlgParametresCoupe::kCancel));
            const int result = threeD ? d.doc.StepCuttingParameters3D(0) : d.doc.StepCuttingParameters2D(0);
            EXPECT_TRUE(script.Done()) << script.Report();
            if (speed.written < 0) {
                EXPECT_EQ(result, -1);
                ASSERT_EQ(script.Messages().size(), 1u);
                // The two pages label the speed differently, and the message has to carry the
                // label of the page that is open. The limits it gives are the same for both.
                EXPECT_EQ(script.Messages()[0].text,
                          std::string("Champ « ") + (threeD ? "Vitesse de Broche (T/mn)" : "Vitesse de broche (tr / min)") +
                              " » :\nEntrez un entier compris entre 1 et 65535.");
                EXPECT_EQ(R().finishingCutting.spindleSpeed, 18000);
                continue;
            }
            // The 3D step returns 4 because the speed changed and the feeds did not; the 2D step
            // returns 0 when it is accepted, whatever was changed.
            EXPECT_EQ(result, threeD ? 4 : 0);
            // The path is given the record after the step has run, so that it carries the speed
            // just typed. It needs at least one pass to cut along: the nine numbers are three
            // points of x, y and z, drawing an L from (0,0,0) through (10,0,0) to (10,10,0).
            auto path = std::make_unique<CTrajectoire3D>();
            path->SetMachiningRecord(R());
            ToolPass pass;
            pass.kind = 2;
            pass.feed = 10.0;
            pass.points = {0, 0, 0, 10, 0, 0, 10, 10, 0};
            path->GetPassList(1)->passes.push_back(pass);
            // Ownership of the path goes to the drawing here, so its passes have to be added
            // before this line. The order is assigned and not appended to, which leaves this row's
            // path as the only machining written.
            d.doc.GetMachiningOrder() = {d.Add(std::move(path), false)};
            const std::string file = mtest::TempFile("broche.pcb");
            ASSERT_EQ(WritePcbFile(d.doc, file), 0) << (d.messages.texts.empty() ? "" : d.messages.texts.back());
            const std::vector<std::uint8_t> bytes = mtest::ReadBytes(file);
            control::PcbReader reader(bytes);
            control::PcbRecord record;
            std::vector<int> written;
            // Every record of the file is read, not only the first speed, so a speed written twice
            // fails the comparison as surely as a wrong one. The assertion on each read also ends
            // the test on a damaged file, where the loop might otherwise not finish.
            while (!reader.Finished()) {
                ASSERT_EQ(reader.Next(record), 0);
                if (record.type == control::PcbSpindleSpeed)
                    written.push_back(record.number);
            }
            EXPECT_EQ(written, std::vector<int>{speed.written});
            d.doc.GetMachiningOrder().clear();
        }
}

// Every number of the 3D steps, each opened as the wizard opens it: a text that is not one
// number of the field's range is refused with a message naming the field, and the machining
// is left as it was.
TEST_F(Steps3D, EveryNumberTakesOnlyOneNumberOfItsRange)
{
    // The pages are listed here but not their fields: those are found by opening each page, so a
    // number field added to a page is covered without touching this table.
    const struct {
        const char* name;
        unsigned dialog;
        std::function<WizardStepResult(CCaoDoc&)> step;
    } steps[] = {
        {"stratégie d'ébauche", CDlgStrategieEbauche::kDialogId,
         [](CCaoDoc& doc) { return doc.StepRoughingStrategy(0); }},
        {"ébauche avancée", CDlgStrategieEbaucheAvancee::kDialogId,
         [](CCaoDoc& doc) { return doc.StepRoughingAdvanced(0); }},
        {"finition avancée", CDlgStrategieFinitionAvancee::kDialogId,
         [](CCaoDoc& doc) { return doc.StepFinishingAdvanced(0); }},
        {"paramètres de coupe", CDlgParametresCoupe3D::kDialogId,
         [](CCaoDoc& doc) { return doc.StepCuttingParameters3D(0); }},
    };
    // Reads the values into one list, so that a whole machining can be compared in a single check
    // before and after the refusals.
    const auto values = [this] {
        const MachiningRecord& r = R();
        return std::vector<double>{r.roughingCutting.maxDepthPerPass, r.roughingTolerance, r.finishingTolerance,
                                   r.finishingStock, r.roughingCutting.spindleSpeed, r.roughingCutting.feed,
                                   r.roughingCutting.plungeFeed, r.finishingCutting.spindleSpeed,
                                   r.finishingCutting.feed, r.finishingCutting.plungeFeed};
    };
    const std::vector<double> before = values();
    const MachiningRecord start = R();
    for (const auto& st : steps) {
        // Filled during a first opening that is cancelled, and declared outside the block because
        // the list is used long after that window has closed.
        std::vector<ui::testing::NumberField> fields;
        {
            ui::testing::Script look;
            look.OnDialog(st.dialog)
                .Look([&fields](QWidget* w) { fields = ui::testing::NumberFields(w); })
                .Press(ui::IDCANCEL);
            st.step(d.doc);
            ASSERT_TRUE(look.Done()) << st.name << look.Report();
        }
        // With no field found the loop below would run zero times and the test would pass without
        // checking anything.
        ASSERT_FALSE(fields.empty()) << st.name;
        for (const ui::testing::NumberField& f : fields) {
            // A greyed field cannot be typed in by the user, so it has no text to refuse on this
            // page as it stands.
            if (!f.enabled)
                continue;
            const std::string where = std::string(st.name) + " / " + f.name;
            ASSERT_FALSE(f.name.empty()) << where;
            ASSERT_TRUE(f.hasRange) << where;
            // The texts to try come from the field's own range, which is why a field without a
            // name or a range stops the test just above.
            const std::vector<std::string> refused = ui::testing::TextsRefusedBy(f);
            ui::testing::Script script;
            auto& step = script.OnDialog(st.dialog);
            // All the refused texts are tried in one opening. Each is typed and accepted in turn,
            // the page staying open after each refusal, and the last button cancels. Three texts
            // therefore give three messages, in the order typed, and the message at a given index
            // answers the text at the same index.
            for (const std::string& text : refused)
                step.Set(f.id, text).Press(ui::IDOK);
            step.Press(ui::IDCANCEL);
            EXPECT_EQ(st.step(d.doc), -1) << where;
            EXPECT_TRUE(script.Done()) << where << script.Report();
            ASSERT_EQ(script.Messages().size(), refused.size()) << where << script.Report();
            for (size_t i = 0; i < refused.size(); ++i)
                EXPECT_TRUE(ui::testing::NamesField(script.Messages()[i].text, f))
                    << where << " \"" << refused[i] << "\": " << script.Messages()[i].text;
            EXPECT_EQ(values(), before) << where;
            // What the field takes is kept: the step shows it again.
            for (const ui::testing::TakenText& t : ui::testing::TextsTakenBy(f)) {
                // One script serves two openings of the same page, in the order they are queued:
                // the first types the text and accepts, the second only reads what is shown and
                // cancels. Two calls of the step follow to match.
                ui::testing::Script take;
                take.OnDialog(st.dialog).Set(f.id, t.text).Press(ui::IDOK);
                double shown = 0;
                take.OnDialog(st.dialog)
                    .Look([&shown, &f](QWidget* w) { shown = mtest::ShownNumber(w, f.id); })
                    .Press(ui::IDCANCEL);
                // Any result from 0 up means the page was accepted. The exact number depends on
                // the field, since a new spindle speed gives 4 where a new feed gives 0.
                EXPECT_GE(st.step(d.doc), 0) << where << " \"" << t.text << "\"";
                st.step(d.doc);
                EXPECT_TRUE(take.Done()) << where << take.Report();
                EXPECT_TRUE(take.Messages().empty()) << where << " \"" << t.text << "\"" << take.Report();
                EXPECT_DOUBLE_EQ(shown, t.value) << where << " \"" << t.text << "\"";
            }
            // Restored once for each field, after all the texts it takes. Between two of those
            // texts the record keeps the previous one, which does no harm as the same field is
            // typed over. Without the reset the next field would be compared with values already
            // changed.
            R() = start;
        }
    }
}

// What each number of the 3D steps takes, typed as a French user types it: the ends of its
// range, the values the shipped settings and stores give it (the new machining's tolerances,
// step-over and stock; a store's spindle speed, feeds and depth per pass) and a decimal with
// a comma or a point; each is kept as the number typed. A spindle at 0 turns nothing and a feed
// of 0 moves nothing: each is refused naming the field, and the machining keeps its value.
TEST_F(Steps3D, EveryNumberTakesEachValueOfItsRange)
{
    using RS = CDlgStrategieEbauche;
    using RA = CDlgStrategieEbaucheAvancee;
    using FA = CDlgStrategieFinitionAvancee;
    using Get = std::function<double(const MachiningRecord&)>;
    // The name is the label the message has to carry when a text is refused. Several fields share
    // a label, such as the two tolerances, so the page and the identifier are what tell them
    // apart.
    struct Field {
        const char* name;
        unsigned dialog, id;
        Get value;
    };
    const Field maxDepth{"Profondeur de passe maximale (mm)", RS::kDialogId, RS::kMaxDepth,
                         [](const MachiningRecord& r) { return r.roughingCutting.maxDepthPerPass; }};
    const Field roughTolerance{"Tolérance / Surface réelle", RA::kDialogId, RA::kTolerance,
                               [](const MachiningRecord& r) { return r.roughingTolerance; }};
    const Field roughAngle{"Angle de", RA::kDialogId, RA::kAngle,
                           [](const MachiningRecord& r) { return r.roughingSweepAngle; }};
    const Field stepOver{"Incrément de Balayage", RA::kDialogId, RA::kStepOver,
                         [](const MachiningRecord& r) { return r.roughingStepOver; }};
    const Field roughStock{"Surépaisseur", RA::kDialogId, RA::kStock,
                           [](const MachiningRecord& r) { return r.roughingStock; }};
    const Field finishTolerance{"Tolérance / Surface réelle", FA::kDialogId, FA::kTolerance,
                                [](const MachiningRecord& r) { return r.finishingTolerance; }};
    const Field finishAngle{"Balayage Angle de", FA::kDialogId, FA::kAngle,
                            [](const MachiningRecord& r) { return r.finishingSweepAngle; }};
    const Field scallop{"Hauteur de crête maxi", FA::kDialogId, FA::kScallop,
                        [](const MachiningRecord& r) { return r.scallopHeight; }};
    const Field recutAngle{"Angle de", FA::kDialogId, FA::kRecutAngle,
                           [](const MachiningRecord& r) { return r.recutAngle; }};
    const Field finishStock{"Surépaisseur", FA::kDialogId, FA::kStock,
                            [](const MachiningRecord& r) { return r.finishingStock; }};
    const Field roughSpindle{"Vitesse de Broche (T/mn)", Cut::kDialogId, Cut::kRoughSpindle,
                             [](const MachiningRecord& r) { return r.roughingCutting.spindleSpeed; }};
    const Field roughFeed{"Vitesse d'avance (mm/s)", Cut::kDialogId, Cut::kRoughFeed,
                          [](const MachiningRecord& r) { return r.roughingCutting.feed; }};
    const Field finishSpindle{"Vitesse de Broche (T/mn)", Cut::kDialogId, Cut::kFinishSpindle,
                              [](const MachiningRecord& r) { return r.finishingCutting.spindleSpeed; }};
    const Field finishPlunge{"Vitesse de plongée (mm/s)", Cut::kDialogId, Cut::kFinishPlunge,
                             [](const MachiningRecord& r) { return r.finishingCutting.plungeFeed; }};
    // A row refers to its field instead of copying it, so the fields are declared ahead of the
    // table and live as long as it does. The typed part holds the text, whether it is taken and
    // the number to be kept; refused rows put 0 there, and the starting value is handed over
    // separately for them.
    struct Row {
        const Field& field;
        mtest::TypedNumber typed;
    };
    // The limits around the 6 mm tool, worked out: 0.009 % of 6 is 0.00054 mm, which is 0.001 at
    // three decimals, while 0.008 % is 0.00048 mm, which is 0.000. For the allowance, -2.99 added
    // to the radius of 3 leaves 0.01 mm, and -3 leaves nothing.
    const Row rows[] = {
        {maxDepth, {"0", true, 0}},         {maxDepth, {"1000", true, 1000}},   {maxDepth, {"0,5", true, 0.5}},
        {maxDepth, {"12.5", true, 12.5}},   {maxDepth, {"1500", true, 1500}},   // older windows took it
        {roughTolerance, {"0,001", true, 0.001}}, {roughTolerance, {"1", true, 1}}, {roughTolerance, {"0.1", true, 0.1}},
        {roughAngle, {"-360", true, -360}}, {roughAngle, {"360", true, 360}},   {roughAngle, {"12,5", true, 12.5}},
        // 0.009 % of the 6 mm tool is the smallest step the kernel file writes (0.001 mm);
        // 0.008 % would be written as 0.
        {stepOver, {"0,009", true, 0.009}}, {stepOver, {"100", true, 100}},     {stepOver, {"50.0", true, 50}},
        {stepOver, {"12,5", true, 12.5}},   {stepOver, {"0.008", false, 0}},
        // An allowance of minus the tool's radius (3 mm) leaves the kernel no tool.
        {roughStock, {"-2,99", true, -2.99}}, {roughStock, {"100", true, 100}}, {roughStock, {"0,5", true, 0.5}},
        {roughStock, {"-3", false, 0}},     {roughStock, {"-100", false, 0}},
        {finishTolerance, {"0.001", true, 0.001}}, {finishTolerance, {"1", true, 1}},
        {finishTolerance, {"0,05", true, 0.05}},
        {finishAngle, {"-360", true, -360}}, {finishAngle, {"360", true, 360}}, {finishAngle, {"12.5", true, 12.5}},
        {scallop, {"0,001", true, 0.001}},  {scallop, {"1", true, 1}},          {scallop, {"0.05", true, 0.05}},
        {recutAngle, {"-360", true, -360}}, {recutAngle, {"360", true, 360}},   {recutAngle, {"12,5", true, 12.5}},
        {finishStock, {"-2.99", true, -2.99}}, {finishStock, {"100", true, 100}}, {finishStock, {"12,5", true, 12.5}},
        {finishStock, {"-3,5", false, 0}},
        {roughSpindle, {"1", true, 1}},     {roughSpindle, {"65535", true, 65535}}, {roughSpindle, {"24000", true, 24000}},
        {finishSpindle, {"8000", true, 8000}},
        // The machining file writes whole turns: a decimal is refused naming the field.
        {roughSpindle, {"12000", true, 12000}}, {finishSpindle, {"12000", true, 12000}},
        {roughSpindle, {"12,5", false, 0}},  {roughSpindle, {"12000.5", false, 0}},
        {finishSpindle, {"12,5", false, 0}}, {finishSpindle, {"12000.5", false, 0}},
        {roughFeed, {"0,01", true, 0.01}},  {roughFeed, {"1000", true, 1000}},  {roughFeed, {"50", true, 50}},
        {roughFeed, {"12,5", true, 12.5}},
        {roughFeed, {"1500", true, 1500}},  // a stored cutting value above the old 1000 mm/s
        {finishPlunge, {"0.01", true, 0.01}}, {finishPlunge, {"1000", true, 1000}}, {finishPlunge, {"15", true, 15}},
        {finishPlunge, {"12.5", true, 12.5}}, {finishPlunge, {"2500", true, 2500}},
        // A feed of none moves nothing: refused naming the field, as a speed of none is.
        {roughFeed, {"0", false, 0}},       {finishPlunge, {"0", false, 0}},    {roughFeed, {"0,005", false, 0}},
        // Below a turn a minute the machining file would hold 0.
        {roughSpindle, {"0,5", false, 0}},  {finishSpindle, {"0.25", false, 0}}, {finishSpindle, {"0.999", false, 0}},
        {roughSpindle, {"0", false, 0}},    {finishSpindle, {"0", false, 0}},   {roughSpindle, {"-0,5", false, 0}},
    };
    // Picks the step that opens the given page. The cutting values page is the default case, so a
    // page added to the table needs a case of its own here or the wrong step would be run for it.
    const auto run = [this](unsigned dialog) {
        switch (dialog) {
        case RS::kDialogId: return d.doc.StepRoughingStrategy(0);
        case RA::kDialogId: return d.doc.StepRoughingAdvanced(0);
        case FA::kDialogId: return d.doc.StepFinishingAdvanced(0);
        default: return d.doc.StepCuttingParameters3D(0);
        }
    };
    // Every field where it is in use.
    R().roughingTool.diameter = R().finishingTool.diameter = 6.0;
    // Direction 2 frees the roughing angle and method 2 the finishing one. The recut angle needs
    // two settings together, the cross recut on and its direction at 3; with either missing the
    // field is greyed and could not be typed in.
    R().roughingSweepDirection = 2;
    R().finishingMethod = 2;
    R().crossRecut = 1;
    R().recutDirection = 3;
    const MachiningRecord start = R();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.field.name) + " \"" + row.typed.text + "\"");
        // Each row starts from the same prepared record, so the value left by a taken row cannot
        // pass for the one a refused row should have kept.
        R() = start;
        ui::testing::Script script;
        auto& step = script.OnDialog(row.field.dialog);
        step.Set(row.field.id, row.typed.text).Press(ui::IDOK);
        if (!row.typed.taken)
            step.Press(ui::IDCANCEL);
        const WizardStepResult result = run(row.field.dialog);
        EXPECT_TRUE(script.Done()) << script.Report();
        // Compared by sign and not by exact result, because an accepted page answers 0 or 4
        // depending on which value changed.
        EXPECT_EQ(result >= 0, row.typed.taken) << result;
        // Hands over both the value now in the record and the one it started with, since a taken
        // row is judged by the first and a refused row by the second.
        mtest::ExpectTyped(script, row.field.name, row.typed, row.field.value(R()), row.field.value(start));
    }
}

// A machining opened with a value outside the range its window names (a hand-edited setting
// gave it, or an older machining holds it) keeps it on "Suivant" untouched, as long as the
// kernel can work with it; one the kernel cannot work with is refused naming its field, and
// the machining keeps it until the user gives another.
TEST_F(Steps3D, StoredValuesStayWhileTheKernelTakesThem)
{
    using RA = CDlgStrategieEbaucheAvancee;
    using FA = CDlgStrategieFinitionAvancee;
    // Every value tried here sits directly in the machining record, so a pointer to the member is
    // enough to both store it and read it back.
    struct Row {
        const char* name;
        unsigned dialog;
        double MachiningRecord::*field;
        double stored;
        bool kept;
    };
    // The tolerance shows the line between the two groups best. Against a 6 mm tool 5.5 is far
    // above the 1 the page allows for typing, yet it is still under the diameter and stays; 6
    // equals the diameter and is refused. A finishing stock of -250 is more than the 3 mm radius
    // can give up, while a roughing stock of 250 only adds to it.
    const Row rows[] = {
        {"Incrément de Balayage", RA::kDialogId, &MachiningRecord::roughingStepOver, 150, true},
        {"Surépaisseur", RA::kDialogId, &MachiningRecord::roughingStock, 250, true},
        {"Tolérance / Surface réelle", RA::kDialogId, &MachiningRecord::roughingTolerance, 2, true},
        {"Hauteur de crête maxi", FA::kDialogId, &MachiningRecord::scallopHeight, 2.5, true},
        {"Surépaisseur", FA::kDialogId, &MachiningRecord::finishingStock, 150, true},
        {"Tolérance / Surface réelle", FA::kDialogId, &MachiningRecord::finishingTolerance, 5.5, true},
        // 0.005 % of 6 mm is written 0.000 mm in the kernel's file.
        {"Incrément de Balayage", RA::kDialogId, &MachiningRecord::roughingStepOver, 0.005, false},
        {"Incrément de Balayage", RA::kDialogId, &MachiningRecord::roughingStepOver, 0, false},
        {"Surépaisseur", RA::kDialogId, &MachiningRecord::roughingStock, -3, false},
        {"Surépaisseur", FA::kDialogId, &MachiningRecord::finishingStock, -250, false},
        // A preset setting that is no number gives a scallop of 0.
        {"Hauteur de crête maxi", FA::kDialogId, &MachiningRecord::scallopHeight, 0, false},
        {"Tolérance / Surface réelle", FA::kDialogId, &MachiningRecord::finishingTolerance, 6, false},
        {"Tolérance / Surface réelle", RA::kDialogId, &MachiningRecord::roughingTolerance, 0.0004, false},
    };
    R().roughingTool.diameter = R().finishingTool.diameter = 6.0;
    const MachiningRecord start = R();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.stored));
        R() = start;
        // The member access on the row binds tighter than the pointer to member, so this writes
        // the row's chosen field of the record. It comes after the reset, which would otherwise
        // wipe it out.
        R().*row.field = row.stored;
        ui::testing::Script script;
        auto& step = script.OnDialog(row.dialog);
        // Nothing is typed: the page is accepted as it opened, so any refusal can only come from
        // the stored value.
        step.Press(ui::IDOK);
        if (!row.kept)
            step.Press(ui::IDCANCEL);
        const WizardStepResult result =
            row.dialog == RA::kDialogId ? d.doc.StepRoughingAdvanced(0) : d.doc.StepFinishingAdvanced(0);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(result, row.kept ? 0 : -1);
        // The stored value is expected in the record in both cases, kept by the acceptance or left
        // by the cancel. The text is empty because none was typed.
        mtest::ExpectTyped(script, row.name, {"", row.kept, row.stored}, R().*row.field, row.stored);
    }
}

// An angle the page greys (the sweep along X or Y, no cross recut) is not the user's to
// give: stored outside the range the page names, it never blocks "Suivant", and stays.
TEST_F(Steps3D, GreyedAnglesNeverBlockNext)
{
    using RA = CDlgStrategieEbaucheAvancee;
    using FA = CDlgStrategieFinitionAvancee;
    // Three angles outside the 360 either way that the pages allow, each greyed by its neighbour:
    // direction 0 for the roughing sweep, method 1 for the finishing sweep, and no cross recut for
    // the last one, although its direction is the one that uses an angle.
    R().roughingTool.diameter = R().finishingTool.diameter = 6.0;
    R().roughingSweepDirection = 0;
    R().roughingSweepAngle = 400;
    R().finishingMethod = 1;
    R().finishingSweepAngle = -500;
    R().crossRecut = 0;
    R().recutDirection = 3;
    R().recutAngle = 720;
    {
        ui::testing::Script script;
        script.OnDialog(RA::kDialogId).Press(ui::IDOK);
        EXPECT_EQ(d.doc.StepRoughingAdvanced(0), 0);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_TRUE(script.Messages().empty()) << script.Report();
        EXPECT_EQ(R().roughingSweepAngle, 400);
    }
    // The recut angle can be greyed in two ways and both are tried: first without the cross recut
    // but with direction 3, then with the cross recut and direction 1. The finishing sweep angle
    // of -500 stays greyed through both.
    for (const int crossRecut : {0, 1}) {
        SCOPED_TRACE(crossRecut);
        // With the cross recut, its angle is greyed while the direction is not "Angle de :".
        R().crossRecut = crossRecut;
        R().recutDirection = crossRecut ? 1 : 3;
        ui::testing::Script script;
        script.OnDialog(FA::kDialogId).Press(ui::IDOK);
        EXPECT_EQ(d.doc.StepFinishingAdvanced(0), 0);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_TRUE(script.Messages().empty()) << script.Report();
        EXPECT_EQ(R().finishingSweepAngle, -500);
        EXPECT_EQ(R().recutAngle, 720);
    }
}

// The quality is 0 for fine, 1 for medium and 2 for rapid. In automatic mode the chosen quality
// brings its own tolerance and scallop height into the record; in manual mode the record's values
// are left alone.
TEST_F(Steps3D, FinishingPresets)
{
    using F = CDlgStrategieFinition;
    struct Case {
        const char* name;
        int manualBefore, qualityBefore;
        std::vector<unsigned> radios;
        int button;
        double tolerance, scallop;
        int manual, quality;
    };
    // Fine and medium are given both of their values, rapid none, so its row shows the 0.10 used
    // without a setting. The fine scallop has a space before it and a unit after it, and 0.03 is
    // still expected from it.
    mtest::SetSetting("Preferences\\Avances", "FiChtolFin", "0.02");
    mtest::SetSetting("Preferences\\Avances", "FiScallopFin", " 0.03mm");
    mtest::SetSetting("Preferences\\Avances", "FiChtolMoy", "0.07");
    mtest::SetSetting("Preferences\\Avances", "fiScallopMoy", "0.06");
    // The medium row starts in manual mode, where the quality buttons are greyed, so it has to
    // choose automatic first. The manual row keeps quality 1 along with the values: leaving
    // automatic mode does not clear the quality.
    const Case cases[] = {
        {"Rapide without settings", 0, 0, {F::kRapid}, ui::IDOK, 0.10, 0.10, 0, 2},
        {"Fin from the settings", 0, 2, {F::kFine}, ui::IDOK, 0.02, 0.03, 0, 0},
        {"Moyen from the settings", 1, 0, {F::kAutomatic, F::kMedium}, ui::IDOK, 0.07, 0.06, 0, 1},
        {"Manuel keeps the values", 0, 1, {F::kManual}, ui::IDOK, 0.5, 0.4, 1, 1},
        {"Précédent: the quality chosen", 0, 0, {F::kRapid}, static_cast<int>(kStepPrevious), 0.10, 0.10, 0, 2},
        {"Annuler", 0, 0, {F::kRapid}, ui::IDCANCEL, 0.5, 0.4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All four values are set again for each case, as the previous one may have changed them.
        // 0.5 and 0.4 match none of the presets, so finding them afterwards means that no preset
        // was applied.
        R().finishingManual = c.manualBefore;
        R().finishingQuality = c.qualityBefore;
        R().finishingTolerance = 0.5;
        R().scallopHeight = 0.4;
        ui::testing::Script script;
        auto& step = script.OnDialog(F::kDialogId);
        for (unsigned radio : c.radios)
            step.Check(radio);
        step.Press(c.button);
        d.doc.StepFinishingStrategy(0);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_DOUBLE_EQ(R().finishingTolerance, c.tolerance);
        EXPECT_DOUBLE_EQ(R().scallopHeight, c.scallop);
        EXPECT_EQ(R().finishingManual, c.manual);
        EXPECT_EQ(R().finishingQuality, c.quality);
    }
}

TEST_F(Steps3D, AdvancedPagesRefuseValuesOutOfRange)
{
    using RA = CDlgStrategieEbaucheAvancee;
    using FA = CDlgStrategieFinitionAvancee;
    // The bound is looked for as a piece of the message, so a case checks that the right limit was
    // named without fixing the whole sentence.
    struct Case {
        const char* name;
        unsigned dialog;
        std::vector<std::pair<unsigned, const char*>> typed;
        const char* bound;  // a bound the message names
        double tool = 6.0;  // the diameter of the step's tool
    };
    // The upper limit of a tolerance follows the tool: 0.001 under its diameter when that is less
    // than 1, so 0.999 for a 1 mm tool and 0.499 for a 0.5 mm one. That is why 0.9995 is refused
    // although it is smaller than the diameter. In the row with two wrong values the stock is
    // typed first, yet the tolerance is the one reported.
    const Case cases[] = {
        {"tolerance 0", RA::kDialogId, {{RA::kTolerance, "0"}}, "0.001"},
        {"tolerance 1.5", RA::kDialogId, {{RA::kTolerance, "1.5"}}, "0.001"},
        {"stepover 150", RA::kDialogId, {{RA::kStepOver, "150"}}, "100"},
        {"angle 400", RA::kDialogId, {{RA::kAngle, "400"}}, "360"},
        {"the first in page order is reported", RA::kDialogId, {{RA::kStock, "200"}, {RA::kTolerance, "0"}}, "0.001"},
        {"scallop 0", FA::kDialogId, {{FA::kScallop, "0"}}, "0.001"},
        {"cross recut angle 400", FA::kDialogId, {{FA::kRecutAngle, "400"}}, "360"},
        // The kernel's sections need a tolerance below the tool's diameter.
        {"tolerance 1 for a 1 mm tool", RA::kDialogId, {{RA::kTolerance, "1"}}, "0.999", 1.0},
        {"tolerance 0.5 for a 0.5 mm tool", FA::kDialogId, {{FA::kTolerance, "0.5"}}, "0.499", 0.5},
        {"tolerance 0.9995 for a 1 mm tool", FA::kDialogId, {{FA::kTolerance, "0.9995"}}, "0.999", 1.0},
    };
    // The angles are typed where they are enabled.
    R().roughingSweepDirection = 2;
    R().crossRecut = 1;
    R().recutDirection = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both tools get the diameter, so the case does not depend on which page it opens. The
        // copy for the comparison is taken after this, with the record exactly as the step will
        // find it.
        R().roughingTool.diameter = R().finishingTool.diameter = c.tool;
        const MachiningRecord before = R();
        ui::testing::Script script;
        auto& step = script.OnDialog(c.dialog);
        for (const auto& [id, text] : c.typed)
            step.Set(id, text);
        // The first button is refused and leaves the page open; the second closes it. Exactly one
        // message is expected for the two.
        step.Press(ui::IDOK).Press(ui::IDCANCEL);
        const int result = c.dialog == RA::kDialogId ? d.doc.StepRoughingAdvanced(0) : d.doc.StepFinishingAdvanced(0);
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(script.Done()) << script.Report();
        ASSERT_EQ(script.Messages().size(), 1u);
        EXPECT_NE(script.Messages()[0].text.find(c.bound), std::string::npos) << script.Messages()[0].text;
        EXPECT_EQ(R().roughingTolerance, before.roughingTolerance);
        EXPECT_EQ(R().scallopHeight, before.scallopHeight);
    }
}

// The result tells the wizard what has to follow. Recalculating gives 3 when a feed or plunge feed
// changed and 2 when only the spindle did. Finishing gives 4 for a changed spindle and 0
// otherwise, even with a new feed. Going back gives 1 and cancelling -1.
TEST_F(Steps3D, CuttingValuesResults)
{
    struct Case {
        const char* name;
        int kind;
        std::vector<std::pair<unsigned, const char*>> typed;
        int button;
        int result;
        CuttingDataValues roughing, finishing;  // spindle, plunge, feed as the record ends
    };
    // The same sets the fixture starts with, named so that a row can say a column is left as it
    // was. Both are written back before each case.
    const CuttingDataValues r0{12000, 2, 10, 3, 0, 0, 0}, f0{15000, 1, 8, 0, 0, 0, 0};
    const Case cases[] = {
        {"a feed changed, recalculated", 3, {{Cut::kRoughFeed, "11"}}, Cut::kRoughRecompute, 3,
         {12000, 2, 11, 3, 0, 0, 0}, f0},
        {"a plunge feed changed, recalculated", 2, {{Cut::kFinishPlunge, "1.5"}}, Cut::kFinishRecompute, 3, r0,
         {15000, 1.5, 8, 0, 0, 0, 0}},
        {"only the spindle, recalculated", 3, {{Cut::kFinishSpindle, "16000"}}, Cut::kFinishRecompute, 2, r0,
         {16000, 1, 8, 0, 0, 0, 0}},
        {"the spindle, finished", 3, {{Cut::kRoughSpindle, "13000"}}, ui::IDOK, 4, {13000, 2, 10, 3, 0, 0, 0}, f0},
        {"a feed, finished", 3, {{Cut::kFinishFeed, "9"}}, ui::IDOK, 0, r0, {15000, 1, 9, 0, 0, 0, 0}},
        {"Précédent takes the values", 1, {{Cut::kRoughFeed, "11"}}, Cut::kPrevious, 1, {12000, 2, 11, 3, 0, 0, 0},
         f0},
        {"roughing only: the finishing column is not read", 1, {}, ui::IDOK, 0, r0, f0},
        {"Annuler", 3, {{Cut::kRoughFeed, "11"}}, ui::IDCANCEL, -1, r0, f0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R().kind = c.kind;
        R().roughingCutting = r0;
        R().finishingCutting = f0;
        ui::testing::Script script;
        auto& step = script.OnDialog(Cut::kDialogId);
        for (const auto& [id, text] : c.typed)
            step.Set(id, text);
        step.Press(c.button);
        EXPECT_EQ(d.doc.StepCuttingParameters3D(0), c.result);
        EXPECT_TRUE(script.Done()) << script.Report();
        // The values are read after the step has returned, and both columns are compared each
        // time, so a change that landed in the wrong column is caught as well. The type is spelled
        // out on the first pair only, the second being converted to it.
        for (const auto& [got, want] : {std::pair{R().roughingCutting, c.roughing}, {R().finishingCutting, c.finishing}}) {
            EXPECT_EQ(got.spindleSpeed, want.spindleSpeed);
            EXPECT_EQ(got.plungeFeed, want.plungeFeed);
            EXPECT_EQ(got.feed, want.feed);
        }
    }
}

// A feed or a plunge feed of none (a pair new in the store holds 0) in a column in use is asked
// for as the 2D step asks, by "Terminer" and by "Recalculer le temps", the page kept; once typed
// the step ends with it. A column not in use asks nothing.
TEST_F(Steps3D, AFeedOfNoneIsAskedForAsTheTwoDStepAsks)
{
    const CuttingDataValues r0{12000, 2, 10, 3, 0, 0, 0}, f0{15000, 1, 8, 0, 0, 0, 0};
    // The column flag and the pointer to member together pick the one value set to 0; everything
    // else keeps a usable number, so a question can only be about that value. The text asked for
    // is 199 for a feed and 201 for a plunge feed.
    const struct {
        const char* name;
        int kind;
        bool roughing;                      // the column whose value is none
        double CuttingDataValues::*value;
        unsigned id;
        int button;
        unsigned asked;                     // 0: nothing asked
        int result;
    } cases[] = {
        {"roughing feed, finished", 1, true, &CuttingDataValues::feed, Cut::kRoughFeed, ui::IDOK, 199, 0},
        {"roughing plunge, recalculated", 3, true, &CuttingDataValues::plungeFeed, Cut::kRoughPlunge,
         Cut::kRoughRecompute, 201, 3},
        {"finishing feed, recalculated", 2, false, &CuttingDataValues::feed, Cut::kFinishFeed, Cut::kFinishRecompute,
         199, 3},
        {"finishing plunge, finished", 3, false, &CuttingDataValues::plungeFeed, Cut::kFinishPlunge, ui::IDOK, 201, 0},
        {"finishing feed, roughing only", 1, false, &CuttingDataValues::feed, Cut::kFinishFeed, ui::IDOK, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        R().kind = c.kind;
        R().roughingCutting = r0;
        R().finishingCutting = f0;
        // A reference into the document's record, not a copy: it is used to clear the value before
        // the step and, at the end, to read what the step stored there.
        CuttingDataValues& column = c.roughing ? R().roughingCutting : R().finishingCutting;
        column.*c.value = 0;
        ui::testing::Script script;
        auto& step = script.OnDialog(Cut::kDialogId);
        // Where a question is due, the first press brings the message and leaves the page open, 4
        // is typed, and the same button pressed again ends the step. The results are then those of
        // a changed feed: 3 when recalculating, 0 when finishing.
        if (c.asked != 0) {
            step.Press(c.button).Set(c.id, "4");
            script.OnMessageBox().Expect(CCaoDoc::LoadText(c.asked));
        }
        step.Press(c.button);
        EXPECT_EQ(d.doc.StepCuttingParameters3D(0), c.result);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(script.Messages().size(), c.asked != 0 ? 1u : 0u) << script.Report();
        // In the row that asks nothing the 0 is still there afterwards: a column not in use is
        // neither questioned nor filled in.
        EXPECT_EQ(column.*c.value, c.asked != 0 ? 4 : 0);
    }
}

TEST_F(Steps3D, CuttingValuesColumnsAndTimes)
{
    struct Time {
        double seconds;
        const char* text;
    };
    // 3725 seconds are 3600 + 120 + 5, hence one hour, two minutes and five seconds. Minutes are
    // written as soon as there are hours, even at 0, and left out below a minute. 0.9 gives no
    // text, so the seconds are cut to whole ones and not rounded up to 1, and a time of 0 is left
    // blank.
    const Time times[] = {{59, "59s"}, {3600, "1h\t0mn 0s"}, {0, ""}, {125, "2mn 5s"}, {3725, "1h\t2mn 5s"},
                          {0.9, ""}};
    for (const Time& t : times)
        EXPECT_EQ(StepTimeText(t.seconds), t.text) << t.seconds;

    // Roughing only: an empty, disabled finishing column.
    Cut dlg;
    dlg.m_kind = 1;
    dlg.m_roughFeed = 10;
    dlg.m_roughTime = StepTimeText(125);
    ASSERT_TRUE(dlg.EnsureWindow());
    // An empty text is checked along with the greying: a greyed column that still showed numbers
    // would look like values in use.
    for (unsigned id : {Cut::kFinishSpindle, Cut::kFinishFeed, Cut::kFinishPlunge, Cut::kFinishTime}) {
        EXPECT_EQ(dlg.GetDlgItemText(id), "") << id;
        EXPECT_FALSE(dlg.GetDlgItem(id).IsWindowEnabled()) << id;
    }
    EXPECT_FALSE(dlg.GetDlgItem(Cut::kFinishRecompute).IsWindowEnabled());
    EXPECT_TRUE(dlg.GetDlgItem(Cut::kRoughFeed).IsWindowEnabled());
    EXPECT_EQ(dlg.GetDlgItemText(Cut::kRoughFeed), "10");
    EXPECT_EQ(dlg.GetDlgItemText(Cut::kRoughTime), "2mn 5s");
}

// Declining the extra parameters has to switch off what they control: the zone and the avoided
// surfaces go to 0. The side of the zone the tool keeps to is only a preference and stays at 1
// either way.
TEST_F(Steps3D, ComplementaryOffer)
{
    using C = CDlgChoixParamComplementaires;
    struct Case {
        int shown;
        int zone, avoid;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 1}}) {
        SCOPED_TRACE(c.shown);
        // Starts from the opposite of what the script will choose, so the record can match only if
        // the step really stored the box.
        R().complementaryShown = 1 - c.shown;
        R().zoneActive = 1;
        R().avoidRestrictionSurfaces = 1;
        R().zoneToolInside = 1;
        ui::testing::Script script;
        script.OnDialog(C::kDialogId).Check(C::kShow, c.shown).Press(ui::IDOK);
        EXPECT_EQ(d.doc.StepComplementaryChoice(0), 0);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(R().complementaryShown, c.shown);
        EXPECT_EQ(R().zoneActive, c.zone);
        EXPECT_EQ(R().avoidRestrictionSurfaces, c.avoid);
        EXPECT_EQ(R().zoneToolInside, 1);
    }
}

// Controls that only mean something with another choice are enabled with it.
TEST_F(Steps3D, DependentControls)
{
    {
        using FA = CDlgStrategieFinitionAvancee;
        FA dlg;
        dlg.m_method = 0;
        dlg.m_crossRecut = 0;
        dlg.m_recutDirection = 3;
        ASSERT_TRUE(dlg.EnsureWindow());
        // Looks the control up at each call, so the same line gives the state before and after a
        // click.
        auto enabled = [&dlg](unsigned id) { return dlg.GetDlgItem(id).IsWindowEnabled(); };
        EXPECT_FALSE(enabled(FA::kAngle));
        EXPECT_FALSE(enabled(FA::kRecutFirst));
        EXPECT_FALSE(enabled(FA::kRecutAngle));
        // The radio buttons of a group have consecutive identifiers, so the first one plus 2 is
        // the third choice. Renumbering them apart would make this click another control.
        Click(dlg.GetDlgItem(FA::kMethodFirst + 2));  // "Balayage Angle de :"
        EXPECT_TRUE(enabled(FA::kAngle));
        // The direction was set to 3 before the window was made, so this one click frees both the
        // directions and the angle; choosing another direction below greys the angle alone again.
        Click(dlg.GetDlgItem(FA::kCrossRecut));
        EXPECT_TRUE(enabled(FA::kRecutFirst));
        EXPECT_TRUE(enabled(FA::kRecutAngle));
        Click(dlg.GetDlgItem(FA::kRecutFirst + 1));  // "Suivant X"
        EXPECT_FALSE(enabled(FA::kRecutAngle));
    }
    {
        using RA = CDlgStrategieEbaucheAvancee;
        RA dlg;
        // Starts with the contour finish greyed and the angle free; the two clicks below turn both
        // round, each by the group it belongs to.
        dlg.m_method = 1;
        dlg.m_direction = 2;
        ASSERT_TRUE(dlg.EnsureWindow());
        EXPECT_FALSE(dlg.GetDlgItem(RA::kContourFinish).IsWindowEnabled());
        EXPECT_TRUE(dlg.GetDlgItem(RA::kAngle).IsWindowEnabled());
        Click(dlg.GetDlgItem(RA::kZLevels));
        Click(dlg.GetDlgItem(RA::kAlongY));
        EXPECT_TRUE(dlg.GetDlgItem(RA::kContourFinish).IsWindowEnabled());
        EXPECT_FALSE(dlg.GetDlgItem(RA::kAngle).IsWindowEnabled());
    }
    {
        using F = CDlgStrategieFinition;
        F dlg;
        dlg.m_strategy = 1;
        dlg.m_mode = 1;
        ASSERT_TRUE(dlg.EnsureWindow());
        EXPECT_FALSE(dlg.GetDlgItem(F::kFine).IsWindowEnabled());
        // Asks whether the button itself was hidden. Qt reports a child as not visible whenever
        // its window is not on screen, so testing for visibility would not tell a hidden button
        // from the others.
        EXPECT_TRUE(dlg.GetDlgItem(kStepPrevious).Widget()->isHidden());  // the edit wizard's mode
        Click(dlg.GetDlgItem(F::kAutomatic));
        EXPECT_TRUE(dlg.GetDlgItem(F::kFine).IsWindowEnabled());
    }
    {
        using P = CDlgParamComplementaires;
        P dlg;
        ASSERT_TRUE(dlg.EnsureWindow());
        EXPECT_FALSE(dlg.GetDlgItem(P::kInside).IsWindowEnabled());
        Click(dlg.GetDlgItem(P::kZone));
        EXPECT_TRUE(dlg.GetDlgItem(P::kInside).IsWindowEnabled());
    }
    {
        CDlgStrategieEbauche dlg;
        // 1.505 has no exact binary form; the nearest double is slightly below it, so two decimals
        // give 1.50 and not 1.51.
        dlg.m_recommendedDepth = 1.505;
        ASSERT_TRUE(dlg.EnsureWindow());
        EXPECT_EQ(dlg.GetDlgItemText(CDlgStrategieEbauche::kAdvice), "(conseillé : 1.50 mm)");
    }
}

}  // namespace
