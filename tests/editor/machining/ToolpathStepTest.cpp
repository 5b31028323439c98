// The 2D toolpath step as the wizard runs it: the document's step operation
// opens the window on the current machining; a script clicks the mode
// buttons, types the depth, opens "Avancé..." and answers the questions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "MachiningTestSupport.h"
#include "NumberFieldSupport.h"
#include "editor/app/EditorResources.h"
#include "editor/machining/DlgChoixOutil.h"
#include "editor/machining/DlgParametresCoupe.h"
#include "editor/machining/DlgTrajectoireUsinage.h"
#include "editor/machining/Machining2D.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Testing.h"

namespace {

using Dlg = CDlgTrajectoireUsinage;
using Advanced = CDlgFonctionsAvancees;
constexpr int kCancel = 3;

struct ToolpathStep : ::testing::Test {
    mtest::Drawing d;
    static void SetUpTestSuite()
    {
        ui::testing::EnsureApplication();
        velmar::RegisterEditorStrings();
    }
    void SetUp() override
    {
        mtest::GiveFlatTool(R(), 6.0);  // useful length 20
        R().kind = kMachiningOutsideContour;
        R().depth = 5.0;
        SetStockHeight(10.0);
    }
    MachiningRecord& R() { return d.doc.m_machining; }
    // A pocket with welding and a finishing pass: every number of "Avancé..." in use.
    void UseEveryAdvancedNumber()
    {
        R().kind = kMachiningOutsidePocket;
        R().autoWeld = 1;
        R().roughAndFinish = 1;
        R().roughingStepOver = 40;
        R().weldDistance = 0.1;
        R().finishingStock = 0.2;
        R().roughingCutting.feed = 10;
        R().finishingCutting.feed = 5;
    }
    void SetStockHeight(double z)
    {
        const double size[3] = {100.0, 100.0, z};
        d.doc.SetStockSize(size);
    }
};

std::vector<std::string> Texts(const ui::testing::Script& script)
{
    std::vector<std::string> out;
    for (const auto& m : script.Messages())
        out.push_back(m.text);
    return out;
}

TEST_F(ToolpathStep, DepthQuestionsOnlyOnNext)
{
    const std::string deeperThanStock = CCaoDoc::LoadText(Dlg::kMsgDeeperThanStock);
    const std::string deeperThanTool = CCaoDoc::LoadText(Dlg::kMsgDeeperThanTool);
    ASSERT_EQ(deeperThanStock.rfind("Attention, l'usinage est plus profond que la hauteur de votre brut !", 0), 0u);
    struct Case {
        const char* name;
        const char* depth;
        std::vector<int> answers;
        std::vector<int> thenPress;  // buttons pressed after the first "Suivant"
        int result;
        double depthAfter;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"equal to the stock", "10", {}, {}, 0, 10.0, {}},
        {"0.001 above the stock, confirmed", "10.001", {ui::IDYES}, {}, 0, 10.001, {deeperThanStock}},
        {"refused: the window stays, Précédent asks nothing", "10.001", {ui::IDNO}, {Dlg::kPrevious}, 1, 10.001,
         {deeperThanStock}},
        {"above the stock and the tool", "25", {ui::IDYES, ui::IDYES}, {}, 0, 25.0, {deeperThanStock, deeperThanTool}},
        {"tool length refused, then cancelled", "25", {ui::IDYES, ui::IDNO}, {kCancel}, -1, 25.0,
         {deeperThanStock, deeperThanTool}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R().depth = 5.0;
        ui::testing::Script script;
        auto& step = script.OnDialog(Dlg::kDialogId).Set(Dlg::kDepth, c.depth).Press(Dlg::kNext);
        for (int button : c.thenPress)
            step.Press(button);
        for (int answer : c.answers)
            script.OnMessageBox().Answer(answer);
        EXPECT_EQ(d.doc.StepToolpath2D(0), c.result);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(Texts(script), c.messages);
        EXPECT_DOUBLE_EQ(R().depth, c.depthAfter);
    }
}

TEST_F(ToolpathStep, ModeButtonsSetTheKind)
{
    struct Action {
        bool check;  // a radio or the "3D" box, else a click on a button
        unsigned id;
    };
    struct Case {
        const char* name;
        int kindBefore;
        std::vector<Action> actions;
        int kind, autoClose;
    };
    const Case cases[] = {
        {"pocket then outside", 7, {{false, Dlg::kPocket}, {true, Dlg::kOutside}}, 11, 1},
        {"pocket, outside, then contouring", 7,
         {{false, Dlg::kPocket}, {true, Dlg::kOutside}, {false, Dlg::kContour}}, 9, 0},
        {"inside contour", 11, {{false, Dlg::kContour}, {true, Dlg::kInside}}, 10, 0},
        {"the button already down keeps the kind", 12, {{false, Dlg::kPocket}}, 12, 1},
        {"centre line ticked 3D", 9, {{false, Dlg::kCentre}, {true, Dlg::k3D}}, 8, 0},
        {"centre line from a pocket", 12, {{false, Dlg::kCentre}}, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R().kind = c.kindBefore;
        R().autoClose = c.kindBefore >= 11;
        ui::testing::Script script;
        auto& step = script.OnDialog(Dlg::kDialogId);
        for (const Action& a : c.actions)
            a.check ? step.Check(a.id) : step.Click(a.id);
        step.Press(Dlg::kNext);
        EXPECT_EQ(d.doc.StepToolpath2D(0), 0);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(R().kind, c.kind);
        EXPECT_EQ(R().autoClose, c.autoClose);
    }
}

// "Aide" in each step's window asks the help of that window, as F1 there does.
TEST_F(ToolpathStep, HelpButtonOfEachStepAsksThatWindowsHelp)
{
    std::vector<unsigned> asked;
    ui::SetWindowHelpHandler([&](unsigned id) { asked.push_back(id); });
    const ToolStoreEntry tools[1] = {R().finishingTool};
    using Cutting = CDlgParametresCoupe;
    using ToolChoice = CDlgChoixOutil;
    struct Case {
        unsigned dialog, help;
        int close;
        std::function<void()> run;
    } cases[] = {
        {Dlg::kDialogId, Dlg::kHelp, kCancel, [&] { Dlg(0, 10.0, &R()).DoModal(); }},
        {Cutting::kDialogId, Cutting::kHelp, Cutting::kCancel, [&] { Cutting(0, -1, &R()).DoModal(); }},
        {ToolChoice::kDialogId, ToolChoice::kHelp, ui::IDCANCEL,
         [&] {
             ToolChoice dlg;
             dlg.category = 2;
             dlg.record = &R();
             dlg.tools = tools;
             dlg.toolCount = 1;
             dlg.DoModal();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        asked.clear();
        ui::testing::Script script;
        script.OnDialog(c.dialog).Click(c.help).Press(c.close);
        c.run();
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(asked, std::vector<unsigned>{c.dialog});
    }
    ui::SetWindowHelpHandler(nullptr);
}

// The window as it opens, for the controls a user sees.
TEST_F(ToolpathStep, WindowShowsWhatTheKindAllows)
{
    auto hidden = [](const Dlg& dlg, unsigned id) { return dlg.GetDlgItem(id).Widget()->isHidden(); };
    {
        R().kind = kMachiningDrilling;
        mtest::GiveFlatTool(R(), 5.0, 3);
        Dlg dlg(0, 10.0, &R());
        ASSERT_TRUE(dlg.EnsureWindow());
        for (unsigned id : {Dlg::kCentre, Dlg::k3D, Dlg::kContour, Dlg::kOutside, Dlg::kInside, Dlg::kPocket,
                            Dlg::kAutoClose, Dlg::kAdvanced})
            EXPECT_TRUE(hidden(dlg, id)) << id;
        for (unsigned id : {Dlg::kDepth, Dlg::kPrevious, Dlg::kNext})
            EXPECT_FALSE(hidden(dlg, id)) << id;
        EXPECT_EQ(dlg.GetDlgItemText(Dlg::kDescription), "Vous êtes en mode \"perçage\"");
        EXPECT_EQ(dlg.m_pictureId, 334);
    }
    {
        R().kind = kMachiningOutsidePocket;
        mtest::GiveFlatTool(R(), 6.0);
        Dlg dlg(1, 12.5, &R());
        ASSERT_TRUE(dlg.EnsureWindow());
        EXPECT_TRUE(hidden(dlg, Dlg::kPrevious));  // the edit wizard's single step
        EXPECT_TRUE(dlg.IsDlgButtonChecked(Dlg::kPocket));
        EXPECT_FALSE(dlg.GetDlgItem(Dlg::kAutoClose).IsWindowEnabled());
        EXPECT_EQ(dlg.GetDlgItemText(Dlg::kDescription), CCaoDoc::LoadText(20019));
        EXPECT_EQ(dlg.m_pictureId, 338);
        // "Découpe" cuts through the stock, six decimals and a point.
        dlg.DoCommand(Dlg::kCut);
        EXPECT_EQ(dlg.GetDlgItemText(Dlg::kDepth), "12.500000");
    }
}

// Every number of the step and of its "Avancé..." window, opened as the wizard and the user
// open them: a text that is not one number of the field's range is refused with a message
// naming the field, and the machining is left as it was.
TEST_F(ToolpathStep, EveryNumberTakesOnlyOneNumberOfItsRange)
{
    UseEveryAdvancedNumber();
    const MachiningRecord before = R();
    // Opens the step, and the advanced window when `advanced`; `typing` acts in the window.
    const auto open = [this](ui::testing::Script& script, bool advanced,
                             const std::function<void(ui::testing::Script::DialogStep&)>& typing) {
        auto& step = script.OnDialog(Dlg::kDialogId);
        if (advanced) {
            step.Click(Dlg::kAdvanced).Press(kCancel);
            typing(script.OnDialog(Advanced::kDialogId));
        } else {
            typing(step);
        }
        return d.doc.StepToolpath2D(0);
    };
    for (const bool advanced : {false, true}) {
        std::vector<ui::testing::NumberField> fields;
        {
            ui::testing::Script look;
            open(look, advanced, [&](ui::testing::Script::DialogStep& step) {
                step.Look([&fields](QWidget* w) { fields = ui::testing::NumberFields(w); })
                    .Press(advanced ? ui::IDCANCEL : kCancel);
            });
            ASSERT_TRUE(look.Done()) << look.Report();
        }
        ASSERT_EQ(std::count_if(fields.begin(), fields.end(), [](const auto& f) { return f.enabled; }),
                  advanced ? 4 : 1);
        for (const ui::testing::NumberField& f : fields) {
            if (!f.enabled)
                continue;   // shown only (an option the page does not offer)
            ASSERT_FALSE(f.name.empty()) << f.id;
            ASSERT_TRUE(f.hasRange) << f.name;
            const std::vector<std::string> refused = ui::testing::TextsRefusedBy(f);
            ui::testing::Script script;
            const int result = open(script, advanced, [&](ui::testing::Script::DialogStep& step) {
                for (const std::string& text : refused)
                    step.Set(f.id, text).Press(advanced ? ui::IDOK : Dlg::kNext);
                step.Press(advanced ? ui::IDCANCEL : kCancel);
            });
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(script.Done()) << f.name << script.Report();
            ASSERT_EQ(script.Messages().size(), refused.size()) << f.name << script.Report();
            for (size_t i = 0; i < refused.size(); ++i)
                EXPECT_TRUE(ui::testing::NamesField(script.Messages()[i].text, f))
                    << f.name << " \"" << refused[i] << "\": " << script.Messages()[i].text;
            EXPECT_EQ(R().depth, before.depth);
            EXPECT_EQ(R().roughingStepOver, before.roughingStepOver);
            EXPECT_EQ(R().weldDistance, before.weldDistance);
            EXPECT_EQ(R().finishingStock, before.finishingStock);
            EXPECT_EQ(R().roughingCutting.feed, before.roughingCutting.feed);
            // What the field takes is kept ("Précédent" keeps the depth without its
            // questions): the window shows it again.
            for (const ui::testing::TakenText& t : ui::testing::TextsTakenBy(f)) {
                ui::testing::Script take;
                open(take, advanced, [&](ui::testing::Script::DialogStep& step) {
                    step.Set(f.id, t.text).Press(advanced ? ui::IDOK : Dlg::kPrevious);
                });
                double shown = 0;
                open(take, advanced, [&](ui::testing::Script::DialogStep& step) {
                    step.Look([&shown, &f](QWidget* w) { shown = mtest::ShownNumber(w, f.id); })
                        .Press(advanced ? ui::IDCANCEL : kCancel);
                });
                EXPECT_TRUE(take.Done()) << f.name << take.Report();
                EXPECT_TRUE(take.Messages().empty()) << f.name << " \"" << t.text << "\"" << take.Report();
                EXPECT_DOUBLE_EQ(shown, t.value) << f.name << " \"" << t.text << "\"";
                R() = before;
            }
        }
    }
}

// What each number of the step and of "Avancé..." takes, typed as a French user types it:
// the ends of its range, the values the shipped settings give it, a value older windows
// refused although the computation takes it, and a decimal with a comma or a point; each is
// kept as the number typed. An overlap of 100 % (a pocket that would never move on) is
// refused naming the field, and the machining keeps its value.
TEST_F(ToolpathStep, EveryNumberTakesEachValueOfItsRange)
{
    UseEveryAdvancedNumber();
    const MachiningRecord start = R();
    struct Field {
        const char* name;
        unsigned id;
        bool advanced;
        std::function<double(const MachiningRecord&)> value;
    };
    const Field depth{"Profondeur d'usinage", Dlg::kDepth, false, [](const MachiningRecord& r) { return r.depth; }};
    const Field overlap{"Recouvrement des parcours de vidage de poche : (%)", Advanced::kOverlap, true,
                        [](const MachiningRecord& r) { return r.roughingStepOver; }};
    const Field weld{"Distance de soudage : (mm)", Advanced::kWeldDistance, true,
                     [](const MachiningRecord& r) { return r.weldDistance; }};
    const Field allowance{"Epaisseur de finition : (mm)", Advanced::kAllowance, true,
                          [](const MachiningRecord& r) { return r.finishingStock; }};
    // The coefficient is kept as the feed of the finishing passes (the feed is 5).
    const Field coefficient{"Coefficient de vitesse en finition", Advanced::kCoefficient, true,
                            [](const MachiningRecord& r) { return r.roughingCutting.feed / 5.0; }};
    struct Row {
        const Field& field;
        mtest::TypedNumber typed;
    };
    const Row rows[] = {
        {depth, {"0", true, 0}},
        {depth, {"1000", true, 1000}},
        {depth, {"12,5", true, 12.5}},
        {depth, {" 12.5 ", true, 12.5}},
        {overlap, {"0", true, 0}},          // rings side by side: older windows refused it
        {overlap, {"99,999", true, 99.999}},
        {overlap, {"50", true, 50}},        // the shipped "2DCovering"
        {overlap, {"12,5", true, 12.5}},
        {overlap, {"12.5", true, 12.5}},
        {overlap, {"100", false, 0}},       // the pocket computation refuses it
        {weld, {"0", true, 0}},
        {weld, {"10", true, 10}},
        {weld, {"0,05", true, 0.05}},       // a new machining's
        {weld, {"2.5", true, 2.5}},
        {weld, {"25", true, 25}},           // older windows took any length
        {allowance, {"0", true, 0}},
        {allowance, {"100", true, 100}},
        {allowance, {"250", true, 250}},
        {allowance, {"12,5", true, 12.5}},
        {allowance, {"12.5", true, 12.5}},
        {coefficient, {"0,01", true, 0.01}},
        {coefficient, {"100", true, 100}},
        {coefficient, {"250", true, 250}},  // the ratio of any two stored feeds
        {coefficient, {"12,5", true, 12.5}},
        {coefficient, {"12.5", true, 12.5}},
        {coefficient, {"0,0005", true, 0.0005}},          // older windows refused it
        {coefficient, {"1000000", true, 1000000}},        // a feed of 10 over one of 0.00001
        {coefficient, {"2147483647", true, 2147483647}},  // the largest store feed over the smallest
        {coefficient, {"0", false, 0}},                   // no passes at all
        {coefficient, {"-2", false, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.field.name) + " \"" + row.typed.text + "\"");
        R() = start;
        ui::testing::Script script;
        auto& step = script.OnDialog(Dlg::kDialogId);
        int expected = -1;
        if (row.field.advanced) {
            step.Click(Dlg::kAdvanced).Press(kCancel);
            auto& advanced = script.OnDialog(Advanced::kDialogId);
            advanced.Set(row.field.id, row.typed.text).Press(ui::IDOK);
            if (!row.typed.taken)
                advanced.Press(ui::IDCANCEL);
        } else {
            // "Précédent" keeps the depth without its questions.
            step.Set(row.field.id, row.typed.text).Press(Dlg::kPrevious);
            expected = 1;
            if (!row.typed.taken) {
                step.Press(kCancel);
                expected = -1;
            }
        }
        EXPECT_EQ(d.doc.StepToolpath2D(0), expected);
        EXPECT_TRUE(script.Done()) << script.Report();
        mtest::ExpectTyped(script, row.field.name, row.typed, row.field.value(R()), row.field.value(start));
    }
}

// A number the page greys for the machining's kind is not the user's to give: whatever it
// holds (a value no window takes today, or none at all) never blocks "Valider", raises no
// message, and stays as stored.
TEST_F(ToolpathStep, GreyedAdvancedNumbersNeverBlockValider)
{
    const double unset = kMachiningUnsetValue;
    struct Case {
        const char* name;
        int kind;
        double overlap, allowance, passFeed;   // passFeed: coefficient x the feed of 10
    };
    const Case cases[] = {
        {"centre line, values out of range", kMachiningToolCentre2D, 100, 150, 0.05},
        {"centre line 3D, values unset", kMachiningToolCentre3D, unset, unset, 10},
        {"contour, overlap out of range", kMachiningOutsideContour, -5, 0.5, 10},
        {"contour, overlap unset", kMachiningInsideContour, unset, 0.5, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R().kind = c.kind;
        R().roughAndFinish = 1;
        R().autoWeld = 1;
        R().weldDistance = 0.05;
        R().roughingStepOver = c.overlap;
        R().finishingStock = c.allowance;
        R().finishingCutting.feed = 10;
        R().roughingCutting.feed = c.passFeed;
        ui::testing::Script script;
        script.OnDialog(Dlg::kDialogId).Click(Dlg::kAdvanced).Press(kCancel);
        script.OnDialog(Advanced::kDialogId).Press(ui::IDOK);
        EXPECT_EQ(d.doc.StepToolpath2D(0), -1);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_TRUE(script.Messages().empty()) << script.Report();
        EXPECT_EQ(R().roughingStepOver, c.overlap);
        EXPECT_EQ(R().finishingStock, c.allowance);
        EXPECT_DOUBLE_EQ(R().roughingCutting.feed, c.passFeed);
    }
}

// Enter in a field of the 2D steps only moves the keyboard on to the next control: the step
// (or "Avancé...") ends on its button, never on a key meant for a field, and the machining
// keeps its values until then.
TEST_F(ToolpathStep, EnterInAFieldMovesOnWithoutEndingTheStep)
{
    UseEveryAdvancedNumber();
    const MachiningRecord before = R();
    Dlg step(0, 10.0, &R());
    Advanced advanced(&R());
    CDlgParametresCoupe cutting(0, -1, &R());
    const struct {
        const char* what;
        ui::Dialog& dialog;
        unsigned field;
    } windows[] = {{"trajectoire", step, Dlg::kDepth},
                   {"avancé", advanced, Advanced::kOverlap},
                   {"paramètres de coupe", cutting, CDlgParametresCoupe::kFeed}};
    for (const auto& w : windows) {
        SCOPED_TRACE(w.what);
        ASSERT_TRUE(w.dialog.EnsureWindow());
        QWidget* window = w.dialog.Widget();
        window->show();
        QWidget* field = w.dialog.GetDlgItem(w.field).Widget();
        field->setFocus();
        ASSERT_EQ(window->focusWidget(), field);
        w.dialog.SetDlgItemText(w.field, "7");
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(field, &enter);
        int result = 0;
        EXPECT_FALSE(w.dialog.ScriptFinished(&result));
        EXPECT_TRUE(window->isVisible());
        EXPECT_NE(window->focusWidget(), field);
        w.dialog.DestroyWindow();
    }
    EXPECT_EQ(R().depth, before.depth);
    EXPECT_EQ(R().roughingStepOver, before.roughingStepOver);
    EXPECT_EQ(R().finishingCutting.feed, before.finishingCutting.feed);
}

// "Avancé..." derives the finishing coefficient from the two feeds and
// applies it on "Valider"; zero feeds become 1 only then.
TEST_F(ToolpathStep, AdvancedFeedCoefficient)
{
    struct Case {
        const char* name;
        double passFeed, feed;  // roughing (finishing passes) and finishing feeds
        const char* typed;      // coefficient typed, or null
        int button;
        double passFeedAfter, feedAfter;
    };
    const Case cases[] = {
        {"two zero feeds", 0, 0, nullptr, ui::IDOK, 1, 1},
        {"two zero feeds, cancelled", 0, 0, nullptr, ui::IDCANCEL, 0, 0},
        {"zero feed, passes at 5", 5, 0, nullptr, ui::IDOK, 1, 1},
        {"ratio kept", 10, 5, nullptr, ui::IDOK, 10, 5},
        {"coefficient typed", 10, 5, "3", ui::IDOK, 15, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R().roughingCutting.feed = c.passFeed;
        R().finishingCutting.feed = c.feed;
        ui::testing::Script script;
        script.OnDialog(Dlg::kDialogId).Click(Dlg::kAdvanced).Press(Dlg::kNext);
        auto& advanced = script.OnDialog(Advanced::kDialogId);
        if (c.typed != nullptr)
            advanced.Set(Advanced::kCoefficient, c.typed);
        advanced.Press(c.button);
        EXPECT_EQ(d.doc.StepToolpath2D(0), 0);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_DOUBLE_EQ(R().roughingCutting.feed, c.passFeedAfter);
        EXPECT_DOUBLE_EQ(R().finishingCutting.feed, c.feedAfter);
    }
}

// A value left unset is replaced with its message and keeps the page open;
// "Annuler" then leaves the record as it was.
TEST_F(ToolpathStep, AdvancedUnsetValues)
{
    struct Case {
        const char* name;
        int kind, autoWeld, roughAndFinish;
        int secondButton;
        std::vector<int> messages;
        double overlap, weld, allowance;
    };
    const double unset = kMachiningUnsetValue;
    const Case cases[] = {
        {"overlap of a pocket", 11, 0, 0, ui::IDOK, {206}, 50, unset, unset},
        // A contour greys the overlap: it stays unset, without a message.
        {"welding ticked", 9, 1, 0, ui::IDOK, {207}, unset, 0.05, unset},
        {"roughing and finishing", 9, 0, 1, ui::IDOK, {208}, unset, unset, 0},
        {"cancelled after the message", 11, 1, 1, ui::IDCANCEL, {206, 207, 208}, unset, unset, unset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R().kind = c.kind;
        R().autoWeld = c.autoWeld;
        R().roughAndFinish = c.roughAndFinish;
        R().roughingStepOver = unset;
        R().weldDistance = unset;
        R().finishingStock = unset;
        R().roughingCutting.feed = 10;
        R().finishingCutting.feed = 5;
        Advanced dlg(&R());
        ui::testing::Script script;
        script.OnDialog(Advanced::kDialogId).Press(ui::IDOK).Press(c.secondButton);
        EXPECT_EQ(dlg.DoModal(), c.secondButton);
        EXPECT_TRUE(script.Done()) << script.Report();
        std::vector<std::string> expected;
        for (int id : c.messages)
            expected.push_back(CCaoDoc::LoadText(id));
        EXPECT_EQ(Texts(script), expected);
        EXPECT_EQ(R().roughingStepOver, c.overlap);
        EXPECT_EQ(R().weldDistance, c.weld);
        EXPECT_EQ(R().finishingStock, c.allowance);
    }
    // An unset coefficient (the passes' feed unset over a feed of 1) is the fourth of them.
    R().kind = 9;
    R().roughAndFinish = 1;
    R().autoWeld = 0;
    R().roughingStepOver = 50;
    R().finishingStock = 0;
    R().roughingCutting.feed = unset;
    R().finishingCutting.feed = 1;
    Advanced dlg(&R());
    ui::testing::Script script;
    script.OnDialog(Advanced::kDialogId).Press(ui::IDOK).Press(ui::IDOK);
    EXPECT_EQ(dlg.DoModal(), ui::IDOK);
    EXPECT_EQ(Texts(script), std::vector<std::string>{CCaoDoc::LoadText(209)});
    EXPECT_DOUBLE_EQ(R().roughingCutting.feed, 1.0);  // coefficient 1
    // Typed, the unset mark is a number out of every range: refused naming its field, and the
    // machining keeps its values.
    R().kind = 11;  // a pocket: every one of the three is the user's
    R().roughingStepOver = 50;
    R().roughingCutting.feed = 10;
    R().finishingCutting.feed = 5;
    const MachiningRecord before = R();
    for (unsigned id : {Advanced::kOverlap, Advanced::kCoefficient, Advanced::kAllowance}) {
        Advanced typed(&R());
        ui::testing::Script s;
        s.OnDialog(Advanced::kDialogId).Set(id, "2147483648").Press(ui::IDOK).Press(ui::IDCANCEL);
        EXPECT_EQ(typed.DoModal(), ui::IDCANCEL);
        ASSERT_EQ(s.Messages().size(), 1u) << id << s.Report();
        EXPECT_EQ(s.Messages()[0].text.rfind("Champ « ", 0), 0u) << s.Messages()[0].text;
        EXPECT_EQ(R().roughingStepOver, before.roughingStepOver);
        EXPECT_EQ(R().finishingStock, before.finishingStock);
        EXPECT_EQ(R().roughingCutting.feed, before.roughingCutting.feed);
    }
}

TEST_F(ToolpathStep, AdvancedPageFollowsTheKind)
{
    struct Case {
        int kind;
        bool centrePair, overlap, finishing;
    };
    const Case cases[] = {
        {7, true, false, false}, {8, true, false, false}, {10, false, false, true}, {11, false, true, true},
        {12, false, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        R().kind = c.kind;
        R().climbDirection = 1;
        Advanced dlg(&R());
        ASSERT_TRUE(dlg.EnsureWindow());
        auto shown = [&dlg](unsigned id) { return !dlg.GetDlgItem(id).Widget()->isHidden(); };
        EXPECT_EQ(shown(Advanced::kNormal), c.centrePair);
        EXPECT_EQ(shown(Advanced::kClimb), !c.centrePair);
        EXPECT_TRUE(dlg.IsDlgButtonChecked(c.centrePair ? Advanced::kNormal : Advanced::kClimb));
        EXPECT_EQ(dlg.GetDlgItem(Advanced::kOverlap).IsWindowEnabled(), c.overlap);
        for (unsigned id : {Advanced::kSinglePass, Advanced::kRoughFinish, Advanced::kAllowance,
                            Advanced::kCoefficient, Advanced::kRoughClimb})
            EXPECT_EQ(dlg.GetDlgItem(id).IsWindowEnabled(), c.finishing) << id;
        dlg.DestroyWindow();
    }
    // The second radio of the pair shown is direction 0.
    R().kind = 9;
    R().climbDirection = 1;
    R().roughingStepOver = 50;
    Advanced dlg(&R());
    ui::testing::Script script;
    script.OnDialog(Advanced::kDialogId).Check(Advanced::kConventional).Press(ui::IDOK);
    EXPECT_EQ(dlg.DoModal(), ui::IDOK);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(R().climbDirection, 0);
}

// The two 2D steps as the wizard chains them, then the computation: a square
// around a circle emptied between them, at the depth and the values typed.
TEST_F(ToolpathStep, StepsFeedTheComputation)
{
    d.Polyline({{0, 0, 0}, {40, 0, 0}, {40, 40, 0}, {0, 40, 0}, {0, 0, 0}});
    d.Circle(20, 20, 5);
    R().kind = kMachiningToolCentre2D;
    mtest::GiveFlatTool(R(), 4.0);
    R().roughingCutting.feed = 10.0;  // finishing passes at the feed
    R().roughingStepOver = 50.0;
    ui::testing::Script script;
    script.OnDialog(Dlg::kDialogId)
        .Click(Dlg::kPocket)
        .Check(Dlg::kInside)
        .Set(Dlg::kDepth, "3")
        .Press(Dlg::kNext);
    script.OnDialog(CDlgParametresCoupe::kDialogId)
        .Select(CDlgParametresCoupe::kSpindle, 2)
        .Set(CDlgParametresCoupe::kFeed, "5")
        .Set(CDlgParametresCoupe::kPlunge, "1")
        .Set(CDlgParametresCoupe::kPass, "1.5")
        .Press(ui::IDOK);
    ASSERT_EQ(d.doc.StepToolpath2D(0), 0);
    ASSERT_EQ(d.doc.StepCuttingParameters2D(0), 0);
    EXPECT_TRUE(script.Done()) << script.Report();
    ASSERT_EQ(Compute2DMachining(d.doc), 0);
    const auto paths = d.Toolpaths();
    ASSERT_EQ(paths.size(), 1u);
    const MachiningRecord& r = *paths[0]->GetMachiningRecord();
    EXPECT_EQ(r.kind, kMachiningInsidePocket);
    EXPECT_EQ(r.autoClose, 1);
    EXPECT_DOUBLE_EQ(r.depth, 3.0);
    EXPECT_DOUBLE_EQ(r.finishingCutting.spindleSpeed, 13500.0);
    EXPECT_DOUBLE_EQ(r.finishingCutting.feed, 5.0);
    EXPECT_DOUBLE_EQ(r.roughingCutting.feed, 5.0);
    // Every point of the toolpath lies between the square and the circle,
    // a tool radius away from both.
    int points = 0;
    for (int list = 0; list < 2; ++list) {
        const PassList& passes = *paths[0]->GetPassList(list);
        for (const ToolPass& pass : passes.passes)
            for (int i = 0; i < pass.GetPointCount(); ++i) {
                const double* p = pass.GetPoint(i);
                ++points;
                EXPECT_GE(std::hypot(p[0] - 20, p[1] - 20), 7.0 - 0.01);  // the circle is cut in chords
                EXPECT_TRUE(p[0] >= 2 - 1e-6 && p[0] <= 38 + 1e-6 && p[1] >= 2 - 1e-6 && p[1] <= 38 + 1e-6);
            }
    }
    EXPECT_GT(points, 0);
}

}  // namespace
