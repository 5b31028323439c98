// The filtered selection's sheet: its lists, the machining page's ranges and
// buttons, and the entity criteria the main frame reads from it.
#include "EditingTestSupport.h"

#include "editor/app/SelectionFilter.h"
#include "editor/editing/SelectionFilters.h"
#include "editor/entities/PointCao.h"

#include <QAbstractButton>
#include <QWidget>

using namespace edittest;

namespace {

// A failed assertion leaves only this helper: the failure is recorded, but the calling test
// carries on.
void Click(ui::Dialog& page, unsigned id)
{
    ASSERT_EQ(ui::testing::ClickButton(ui::testing::FindControl(page.Widget(), id)), "");
}

class FilterSheetTest : public EditingTest {
public:
    void SetUp() override
    {
        EditingTest::SetUp();
        // Set after the base set-up and before any SetFilterMode, through which the tests hand the
        // document to the sheet. This 25 is the upper depth they expect.
        Doc().GetDrawing().properties.stock[5] = 25.0;
    }
    // Declared before the sheet, so it is constructed first and destroyed last: the sheet's
    // callback can count at any moment of the sheet's life.
    int closed = 0;
    CFilters sheet{"Sélection filtrée active.", [this] { ++closed; }};
};

// Create is not called here, so the values come straight from the page's members, with no controls
// to read.
TEST_F(FilterSheetTest, BeforeItIsShownTheMachiningPageSelectsEverything)
{
    sheet.SetFilterMode(&Doc());
    EXPECT_EQ(sheet.toolPaths.depthFrom, 0.0);
    EXPECT_EQ(sheet.toolPaths.depthTo, 25.0);
    EXPECT_EQ(sheet.toolPaths.speedTo, 10000.0);
    // The three kinds are flags of 1 when checked, hence a sum of 3.
    EXPECT_EQ(sheet.toolPaths.engraving + sheet.toolPaths.milling + sheet.toolPaths.drilling, 3);
    // A closed document leaves no stock behind.
    sheet.SetFilterMode(nullptr);
    EXPECT_EQ(sheet.toolPaths.document, nullptr);
    EXPECT_EQ(sheet.toolPaths.depthTo, 0.0);
}

TEST_F(FilterSheetTest, CutButtonsTakeTheStockAndAllGivesTheWholeRangeBack)
{
    sheet.SetFilterMode(&Doc());
    ASSERT_TRUE(sheet.Create());
    ASSERT_TRUE(sheet.SetActivePage(1));   // the user turns to its tab
    ToolPathFilter& t = sheet.toolPaths;
    EXPECT_EQ(t.GetDlgItemText(ToolPathFilter::kIdDepthTo), "25");
    EXPECT_EQ(t.IsDlgButtonChecked(ToolPathFilter::kIdAllDepths), 1);

    // Typing a bound is enough to clear the "all depths" box, before any UpdateData.
    t.SetDlgItemText(ToolPathFilter::kIdDepthTo, "10");
    EXPECT_EQ(t.IsDlgButtonChecked(ToolPathFilter::kIdAllDepths), 0);
    // The button replaces the typed 10 with the stock's 25. The range is 0 to 25 again, yet the
    // box stays clear: only its own click checks it.
    Click(t, ToolPathFilter::kIdCutTo);
    ASSERT_TRUE(t.UpdateData(true));
    EXPECT_EQ(t.depthTo, 25.0);
    EXPECT_EQ(t.IsDlgButtonChecked(ToolPathFilter::kIdAllDepths), 0);

    // The lower bound takes the same stock value, leaving 25 to 25, so the click on "all depths"
    // has a narrowed range to widen back to 0 to 25.
    Click(t, ToolPathFilter::kIdCutFrom);
    ASSERT_TRUE(t.UpdateData(true));
    EXPECT_EQ(t.depthFrom, 25.0);
    Click(t, ToolPathFilter::kIdAllDepths);
    ASSERT_TRUE(t.UpdateData(true));
    EXPECT_EQ(t.depthFrom, 0.0);
    EXPECT_EQ(t.depthTo, 25.0);
    EXPECT_EQ(t.allDepths, 1);

    // A tool kind unchecked clears "Tous"; "Tous" checks the three again.
    Click(t, ToolPathFilter::kIdMilling);
    EXPECT_EQ(t.IsDlgButtonChecked(ToolPathFilter::kIdAllTools), 0);
    Click(t, ToolPathFilter::kIdAllTools);
    // UpdateData(true) carries the controls into the members; without it the checks below would
    // read the values of the previous transfer.
    ASSERT_TRUE(t.UpdateData(true));
    EXPECT_EQ(t.milling, 1);
    EXPECT_EQ(t.lastTool, 20);
}

TEST_F(FilterSheetTest, ListsHoldTheirItemsAndTheKindOfMachiningKeepsItsNumber)
{
    sheet.SetFilterMode(&Doc());
    ASSERT_TRUE(sheet.Create());
    ui::ComboBox kinds = sheet.toolPaths.GetComboBox(ToolPathFilter::kIdKind);
    ASSERT_EQ(kinds.GetCount(), 13);
    EXPECT_EQ(kinds.GetLBText(0), "Tous");
    EXPECT_EQ(kinds.GetLBText(10), "Contournage intérieur");
    kinds.SetCurSel(10);
    ASSERT_TRUE(sheet.toolPaths.UpdateData(true));
    // The list position is itself the stored number, so reordering the items would change what a
    // kind means.
    EXPECT_EQ(sheet.toolPaths.machiningKind, 10);

    ui::ComboBox layers = sheet.entities.GetComboBox(EntityFilter::kIdLayer);
    // One item precedes the layers, so layer n stands at item n + 1.
    ASSERT_EQ(layers.GetCount(), Doc().GetLayerCount() + 1);
    EXPECT_EQ(layers.GetLBText(1), Doc().GetLayerName(0));
    sheet.SetFilterMode(nullptr);
    // Without a document the list falls back to nine items, the same leading one and eight more.
    ASSERT_EQ(layers.GetCount(), 9);
    EXPECT_EQ(layers.GetLBText(8), "Plan 4");
    EXPECT_EQ(sheet.entities.GetComboBox(EntityFilter::kIdColour).GetLBText(15), "Jaune Foncé");
}

TEST_F(FilterSheetTest, ClosingTheSheetSendsItsNoticeOnce)
{
    ASSERT_TRUE(sheet.Create());
    sheet.Widget()->show();
    sheet.Widget()->close();
    // Events run before the count is read, so a notice that was queued, or sent a second time,
    // would show in it.
    ui::testing::ProcessEvents();
    EXPECT_EQ(closed, 1);
}

// The last class has no upper limit: 2.6 and 4.0 both pass choice 8, while 2.0 belongs to 7 and
// fails 8.
TEST(EntityCriteria, ThickLinesFallInTheThickestClass)
{
    struct Case {
        double width;
        int choice;  // item of the "Epaisseur" list
        bool passes;
    } cases[] = {
        {2.6, 8, true}, {4.0, 8, true}, {4.0, 5, false}, {2.0, 7, true}, {2.0, 8, false}, {0.3, 1, true},
    };
    for (const Case& c : cases) {
        CPointCao p;
        p.SetThickness(c.width);
        velmar::SelectionFilter f;
        // Only the second choice varies; the other four stay at 0, so a differing result comes
        // from the thickness alone.
        f.SetFromChoices({0, c.choice, 0, 0, 0});
        EXPECT_EQ(f.Passes(p, {}), c.passes) << c.width << " " << c.choice;
    }
}

}  // namespace
