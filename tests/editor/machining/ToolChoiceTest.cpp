// The tool choice of the machining wizard: which tools it lists, what the
// kind buttons do to the machining being defined, how it ends, and the row
// pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <cstring>

#include "MachiningTestSupport.h"
#include "editor/machining/DlgChoixOutil.h"
#include "platform/ui/Testing.h"

namespace {

using namespace platform::gfx;
using Dlg = CDlgChoixOutil;

ToolStoreEntry Tool(int slot, int kind, int shape, double d, double cut, double useful, COLORREF colour)
{
    ToolStoreEntry t;
    t.slot = slot;
    std::snprintf(t.name, sizeof t.name, "Outil %d", slot + 1);
    t.toolKind = kind;
    t.shape = shape;
    t.diameter = d;
    t.cuttingLength = cut;
    t.usefulLength = useful;
    t.angleOrCorner = 30;
    t.colour = colour;
    return t;
}

struct ToolChoice : ::testing::Test {
    std::vector<ToolStoreEntry> store = {
        Tool(0, 1, 1, 3, 5, 20, RGB(0, 0, 128)),   // engraving
        Tool(1, 2, 0, 6, 10, 30, RGB(255, 255, 0)),  // milling
        Tool(2, 3, 3, 5, 20, 40, RGB(0, 128, 0)),  // drilling
        Tool(3, 2, 2, 10, 10, 20, RGB(200, 0, 0)),  // milling
    };
    MachiningRecord record;
    void SetUp() override { ui::testing::EnsureApplication(); }
    void Open(Dlg& dlg, int mode, int category, int selection = -1)
    {
        dlg.mode = mode;
        dlg.category = category;
        dlg.record = &record;
        dlg.toolCount = static_cast<int>(store.size());
        dlg.tools = store.data();
        dlg.selection = selection;
    }
};

TEST_F(ToolChoice, EndsAsTheWizardButtonsSay)
{
    struct Case {
        const char* name;
        int mode, category, initial, row;  // row -1: none picked
        unsigned button;
        int result, action, selection;
    };
    const Case cases[] = {
        {"next with the second milling tool", 0, 2, -1, 1, Dlg::kNext, ui::IDOK, Dlg::kActionNext, 3},
        {"next keeps the initial selection", 0, 2, 1, -1, Dlg::kNext, ui::IDOK, Dlg::kActionNext, 1},
        {"previous needs no tool", 0, 2, -1, -1, Dlg::kPrevious, ui::IDOK, Dlg::kActionPrevious, -1},
        {"finish in the modify wizard", 1, 3, -1, 0, ui::IDOK, ui::IDOK, Dlg::kActionFinish, 2},
        {"cancel", 0, 1, -1, 0, ui::IDCANCEL, ui::IDCANCEL, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dlg dlg;
        Open(dlg, c.mode, c.category, c.initial);
        ui::testing::Script script;
        auto& step = script.OnDialog(Dlg::kDialogId);
        if (c.row >= 0)
            step.Select(Dlg::kList, c.row);
        step.Press(static_cast<int>(c.button));
        EXPECT_EQ(dlg.DoModal(), c.result);
        EXPECT_TRUE(script.Done()) << script.Report();
        if (c.result == ui::IDOK) {
            EXPECT_EQ(dlg.action, c.action);
            EXPECT_EQ(dlg.selection, c.selection);
        }
    }
}

// Enter in the tool list of the modify wizard, where "Terminé" is offered, only moves the
// keyboard on to the next control: the step never ends on a key meant for the list. Enter on
// "Suivant" is "Suivant".
TEST_F(ToolChoice, EnterInTheListMovesOnWithoutEndingTheStep)
{
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        Dlg dlg;
        Open(dlg, 1, 2, 1);
        ASSERT_TRUE(dlg.EnsureWindow());
        QWidget* window = dlg.Widget();
        window->show();
        QWidget* list = dlg.GetDlgItem(Dlg::kList).Widget();
        list->setFocus();
        ASSERT_EQ(window->focusWidget(), list);
        QKeyEvent inList(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QApplication::sendEvent(list, &inList);
        int result = 0;
        EXPECT_FALSE(dlg.ScriptFinished(&result));
        EXPECT_NE(window->focusWidget(), list);
        EXPECT_TRUE(window->isVisible());

        QWidget* next = dlg.GetDlgItem(Dlg::kNext).Widget();
        next->setFocus();
        QKeyEvent onNext(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QApplication::sendEvent(next, &onNext);
        EXPECT_TRUE(dlg.ScriptFinished(&result));
        EXPECT_EQ(result, ui::IDOK);
        EXPECT_EQ(dlg.action, Dlg::kActionNext);
        EXPECT_EQ(dlg.selection, 1);
        dlg.DestroyWindow();
    }
}

// A store without engraving tools, opened on them: an empty list, and
// "Suivant" answers message 30058 and keeps the window.
TEST_F(ToolChoice, NoToolChosenKeepsTheWindowOpen)
{
    store = {Tool(0, 2, 0, 6, 10, 30, RGB(255, 0, 0))};
    Dlg dlg;
    Open(dlg, 1, 1);
    ui::testing::Script script;
    script.OnDialog(Dlg::kDialogId).Press(Dlg::kNext).Press(ui::IDOK).Press(ui::IDCANCEL);
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
    EXPECT_TRUE(script.Done()) << script.Report();
    ASSERT_EQ(script.Messages().size(), 2u);
    EXPECT_EQ(script.Messages()[0].text, "Veuillez sélectionner un outil pour poursuivre !");
}

// The kind buttons switch the list and the kind of the machining: drilling
// sets 4 unless it already drills; leaving drilling sets 7.
TEST_F(ToolChoice, KindButtonsChangeTheMachiningKind)
{
    struct Case {
        int kindBefore, category;
        std::vector<unsigned> buttons;
        int kindAfter;
    };
    const Case cases[] = {
        {9, 2, {Dlg::kDrilling}, 4},
        {9, 2, {Dlg::kDrilling, Dlg::kMilling}, 7},
        {5, 3, {}, 5},  // the drilling list shown again keeps the cycle
        {5, 3, {Dlg::kEngraving}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kindBefore);
        record.kind = c.kindBefore;
        Dlg dlg;
        Open(dlg, 2, c.category);
        ui::testing::Script script;
        auto& step = script.OnDialog(Dlg::kDialogId);
        for (unsigned id : c.buttons)
            step.Check(id, 1);
        step.Press(ui::IDCANCEL);
        dlg.DoModal();
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(record.kind, c.kindAfter);
    }
}

TEST(ToolPicture, ProportionsAndRowColours)
{
    // The drawing surface would otherwise make a bare graphics application, on which the tool
    // choice's windows, run after it in a shuffled order, could not be made.
    ui::testing::EnsureApplication();
    const RECT area{0, 0, 100, 33};
    // Stubby (10 x 3 is not below 20): a third of the height, odd.
    ToolPictureLayout stubby = LayoutToolPicture(area, Tool(0, 2, 0, 10, 10, 20, 0));
    EXPECT_EQ(stubby.height, 9);  // 33 / 3.3 = 10, made odd
    EXPECT_EQ(stubby.length, 20);  // from the height before it was made odd
    EXPECT_EQ(stubby.left, 40);
    EXPECT_EQ(stubby.cutStart, 40 + 10);
    // Slender: the useful length spans the width.
    ToolPictureLayout slender = LayoutToolPicture(area, Tool(0, 2, 0, 2, 5, 20, 0));
    EXPECT_EQ(slender.length, 100);
    EXPECT_EQ(slender.height, 9);  // 100 x 2 / 20 = 10, made odd
    EXPECT_EQ(slender.cutStart, 75);
    // Sizes of 0 count as 1.
    EXPECT_EQ(LayoutToolPicture(area, Tool(0, 2, 0, 0, 0, 0, 0)).length, 10);

    EXPECT_EQ(ToolRowTextColour(RGB(0, 0, 128)), RGB(255, 255, 255));
    EXPECT_EQ(ToolRowTextColour(RGB(255, 255, 0)), RGB(0, 0, 0));

    // A row: the text part on the tool's colour, white when selected; the
    // cutting part hatched, the shank plain.
    for (bool selected : {false, true}) {
        ImageDC dc(300, 40);
        dc.Clear(RGB(192, 192, 192));
        DrawToolRow(dc, RECT{0, 0, 300, 40}, Tool(4, 2, 0, 5, 5, 20, RGB(0, 0, 128)), selected);
        EXPECT_EQ(dc.PixelAt(5, 30), selected ? RGB(255, 255, 255) : RGB(0, 0, 128));
        // The chosen row is framed in black, so that white is not taken for
        // a row without colour.
        for (const POINT p : {POINT{1, 20}, POINT{2, 20}, POINT{100, 1}, POINT{100, 38}, POINT{248, 20}})
            EXPECT_EQ(dc.PixelAt(p.x, p.y) == RGB(0, 0, 0), selected) << p.x << "," << p.y;
        // Picture part: x 250..300, shrunk by 5: 255..295, slender, 9 high
        // from y 15; the cutting part from x 285.
        int black = 0, white = 0;
        for (int x = 287; x < 294; ++x) {
            const COLORREF p = dc.PixelAt(x, 19);
            black += p == RGB(0, 0, 0);
            white += p == RGB(255, 255, 255);
        }
        EXPECT_GT(black, 0);
        EXPECT_GT(white, 0);
        EXPECT_EQ(dc.PixelAt(262, 19), RGB(255, 255, 255));  // the shank
    }
}

}  // namespace
