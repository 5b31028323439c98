// The stock and grid page, the margins dialog, the machining module's stock dialog with its
// automatic re-framing, and the geometry page's anchor and proportions.
#include "tests/editor/document/pages/PageTestSupport.h"

#include <gtest/gtest.h>

#include <QWidget>

using namespace testpages;
using ui::testing::Script;

namespace {

// The geometry page alone in a sheet, as the document fills it for a box with minimum
// corner (10, 20, 0) and size 40 x 30 x 5.
struct GeometrySheet {
    CProps sheet{30090};
    CGeometry page;
    // The position belongs to the anchor point, so the minimum corner (10, 20, 0) described above
    // holds for anchor 6, which the tests pass.
    GeometrySheet(int anchor, int keep = 0)
    {
        ui::testing::EnsureApplication();
        // The flag is global and other tests set it, so it is put back to 0 for each sheet built
        // here.
        GetCaoAppServices().moduleFlag = 0;
        const double pos[3] = {10, 20, 0}, dim[3] = {40, 30, 5};
        std::copy(pos, pos + 3, page.m_position);
        std::copy(dim, dim + 3, page.m_dimensions);
        page.m_anchor = anchor;
        page.m_keepProportions = keep;
        page.m_3D = 1;
        // The sheet is given the address of a member, so a GeometrySheet must stay where it was
        // built and not be copied or moved.
        sheet.AddPage(&page);
    }
};

TEST(GeometryPage, AnchorGivesThePositionOfItsPoint)
{
    struct Case { int anchor; double x, y; };
    // The nine anchors run row by row from the top left. For the box from (10, 20) to (50, 50), 0
    // is the top left (10, 50), 4 the centre (30, 35), 6 the bottom left and 8 the bottom right
    // (50, 20).
    for (const Case& c : {Case{0, 10, 50}, Case{4, 30, 35}, Case{8, 50, 20}}) {
        GeometrySheet g(6);
        Script script;
        // The anchor buttons have consecutive ids, so adding the anchor number to the first id
        // picks the button.
        script.OnDialog(30090).Check(1096 + c.anchor).Press(ui::IDOK);
        ASSERT_EQ(g.sheet.DoModal(), ui::IDOK);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(g.page.m_anchor, c.anchor);
        EXPECT_DOUBLE_EQ(g.page.m_position[0], c.x) << c.anchor;
        EXPECT_DOUBLE_EQ(g.page.m_position[1], c.y) << c.anchor;
        EXPECT_DOUBLE_EQ(g.page.m_position[2], 0.0);
    }
}

TEST(GeometryPage, ProportionalResizing)
{
    // The keep value is the state of the proportions box at the start. clickKeep ticks it later,
    // after the edit has been left.
    struct Case { const char* name; int keep; const char* typed; unsigned edit; bool clickKeep;
                  double dims[3]; size_t messages; };
    // With proportions kept, the typed size gives one factor for the three axes: 80 / 40 = 2 turns
    // 40 x 30 x 5 into 80 x 60 x 10. For 49.3836 the factor is 1.23459, giving 37.0377 and
    // 6.17295, which are cut to 37.037 and 6.172. Rounding would give 37.038 and 6.173.
    const Case cases[] = {
        {"X to 80", 1, "80", 1025, false, {80, 60, 10}, 0},
        {"X to 0 gives the box back", 1, "0", 1025, false, {40, 30, 5}, 0},
        {"truncated, not rounded", 1, "49.3836", 1025, false, {49.383, 37.037, 6.172}, 0},
        {"without the box only X", 0, "80", 1025, false, {80, 30, 5}, 0},
        {"ticked after editing Y", 0, "60", 1026, true, {80, 60, 10}, 0},
        {"refused size restores", 1, "-5", 1025, false, {40, 30, 5}, 1},
        {"larger than any stock", 1, "6000", 1025, false, {6000, 4500, 750}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeometrySheet g(6, c.keep);
        Script script;
        // The edit is left before the box is ticked. In "ticked after editing Y" the tick then
        // finds Y at 60 and the others still at 40 and 5, and applies 60 / 30 = 2 to them.
        auto& step = script.OnDialog(30090).Set(c.edit, c.typed).Leave(c.edit);
        if (c.clickKeep)
            step.Check(1030);
        step.Press(ui::IDOK);
        ASSERT_EQ(g.sheet.DoModal(), ui::IDOK);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(script.Messages().size(), c.messages);
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(g.page.m_dimensions[a], c.dims[a], 1e-9) << a;
    }
}

TEST(GeometryPage, ZEditsFollowTheThreeDimensionalModeAndTheModule)
{
    // Both Z edits need module 0 together with the 3D mode. The X edit and the proportions box
    // depend on the module alone.
    struct Case { int module; int threeD; bool zEnabled; bool xEnabled; bool keepShown; };
    for (const Case& c : {Case{0, 0, false, true, true}, Case{0, 1, true, true, true},
                          Case{1, 1, false, false, false}}) {
        GeometrySheet g(6);
        // Set after the constructor, which resets the flag to 0, and before Create, which brings
        // up the controls that are checked.
        GetCaoAppServices().moduleFlag = c.module;
        g.page.m_3D = static_cast<std::uint8_t>(c.threeD);
        ASSERT_TRUE(g.sheet.Create());
        EXPECT_EQ(g.page.GetDlgItem(1020).IsWindowEnabled(), c.zEnabled);
        EXPECT_EQ(g.page.GetDlgItem(1027).IsWindowEnabled(), c.zEnabled);
        EXPECT_EQ(g.page.GetDlgItem(1021).IsWindowEnabled(), c.xEnabled);
        EXPECT_EQ(!g.page.GetDlgItem(1030).Widget()->isHidden(), c.keepShown);
        g.sheet.DestroyWindow();
    }
    GetCaoAppServices().moduleFlag = 0;
}

TEST(StockPage, DefaultAndMaterialControls)
{
    ui::testing::EnsureApplication();
    for (int module : {0, 1}) {
        GetCaoAppServices().moduleFlag = module;
        CProps sheet(30088);
        CGeneral page;
        page.m_materials = {"Acier", "Alu"};
        page.m_material = "Laiton";
        page.m_gridStep = 5;
        sheet.AddPage(&page);
        ASSERT_TRUE(sheet.Create());
        EXPECT_EQ(!page.GetDlgItem(1237).Widget()->isHidden(), module == 1);
        EXPECT_EQ(!page.GetDlgItem(1262).Widget()->isHidden(), module == 1);
        if (module == 1) {
            // The combo box lists just the two names from the store. The page's own material
            // appears as its text without being added to the list.
            EXPECT_EQ(page.GetComboBox(1237).GetCount(), 2);
            EXPECT_EQ(page.GetDlgItemText(1237), "Laiton");   // not in the store, still shown
        }
        sheet.DestroyWindow();
    }
    GetCaoAppServices().moduleFlag = 0;

    CProps sheet(30088);
    CGeneral page;
    page.m_material = "Laiton";
    sheet.AddPage(&page);
    Script script;
    // Button 1003 is clicked after the two edits, so it must replace both typed values. The sizes
    // and grid step checked below are its defaults, not 1 and 0.001.
    script.OnDialog(30088).Set(1000, "1").Set(1014, "0.001").Click(1003).Press(ui::IDOK);
    ASSERT_EQ(sheet.DoModal(), ui::IDOK);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_DOUBLE_EQ(page.m_stock[0], 100.0);
    EXPECT_DOUBLE_EQ(page.m_stock[1], 100.0);
    EXPECT_DOUBLE_EQ(page.m_stock[2], 25.0);
    EXPECT_DOUBLE_EQ(page.m_gridStep, 10.0);
    EXPECT_EQ(page.m_gridShown, 1);
    const double margins[6] = {10, 10, 10, 10, 10, 1};
    for (int k = 0; k < 6; ++k)
        EXPECT_DOUBLE_EQ(page.m_margins[k], margins[k]);
    // The defaults replace sizes, grid and margins but leave the material alone, even though its
    // control is hidden in this module.
    EXPECT_EQ(page.m_material, "Laiton");
}

TEST(StockPage, MarginsDialogOkAndCancel)
{
    ui::testing::EnsureApplication();
    GetCaoAppServices().moduleFlag = 1;   // the button shows only with the machining module
    for (bool ok : {true, false}) {
        CProps sheet(30088);
        CGeneral page;
        page.m_gridStep = 10;
        // Six different values, so that a margin copied to the wrong place would show.
        const double start[6] = {1, 2, 3, 4, 5, 6};
        std::copy(start, start + 6, page.m_margins);
        sheet.AddPage(&page);
        Script script;
        // The click on 1262 opens the margins dialog scripted on the next line. The OK here is
        // pressed after that dialog has closed.
        script.OnDialog(30088).Click(1262).Press(ui::IDOK);
        // Edits 1263 and 1268 belong to the first and last margin. Changing the two ends of the
        // array leaves the four between as a check.
        script.OnDialog(266).Set(1263, "30").Set(1268, "70").Press(ok ? ui::IDOK : ui::IDCANCEL);
        // The sheet closes with OK in both passes, so the margins dialog's own button alone
        // decides whether the values are kept.
        ASSERT_EQ(sheet.DoModal(), ui::IDOK) << script.Report();
        EXPECT_TRUE(script.Done()) << script.Report();
        const double expected[6] = {ok ? 30.0 : 1.0, 2, 3, 4, 5, ok ? 70.0 : 6.0};
        for (int k = 0; k < 6; ++k)
            EXPECT_DOUBLE_EQ(page.m_margins[k], expected[k]) << k;
    }
    GetCaoAppServices().moduleFlag = 0;
}

// A document with one polyline and a stock too small for it, opened in the machining module. Tests
// that need other entities build a second document and borrow the material reader from this one.
class ReframeTest : public ::testing::Test {
protected:
    SheetFixture f;
    void SetUp() override
    {
        // With the flag at 1, OnStockDimensions opens dialog 235. StockCommand below leaves the
        // flag at 0 and gets sheet 30088 instead.
        GetCaoAppServices().moduleFlag = 1;
        // Stands in for the material store, so the tests need no file. The returned number matches
        // the count of names.
        f.doc->materialStoreReader = [](std::vector<std::string>& names) {
            names = {"Acier", "Alu"};
            return 2;
        };
        // Box (-5, -5, -3) to (95, 45, 2).
        f.Add(testdoc::MakePolyline({-5, -5, -3, 95, 45, 2}));
        const double stock[3] = {50, 50, 10};
        f.doc->SetStockSize(stock);
        f.doc->SetModifiedFlag(false);
    }
    void TearDown() override { GetCaoAppServices().moduleFlag = 0; }
    // The extents are ordered minimum then maximum for each axis in turn, unlike MakePolyline,
    // which takes whole x, y, z points.
    const double* Box() { return f.doc->GetEntity(0)->GetExtents(); }
};

TEST_F(ReframeTest, MovesTheDrawingAndSizesTheStockInOneUndoStep)
{
    Script script;
    script.OnDialog(235).Click(1243).Press(ui::IDOK);
    f.doc->OnStockDimensions();
    EXPECT_TRUE(script.Done()) << script.Report();
    // The drawing is 100 x 50 x 5. Margins of 10 on both sides in X and Y move it to 10..110 and
    // 10..60. In Z its top lies 1 below zero and its bottom at -6, with 10 more beneath. The stock
    // is therefore 120 x 70 x 16.
    const double box[6] = {10, 110, 10, 60, -6, -1};
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(Box()[k], box[k], 1e-9) << k;
    EXPECT_DOUBLE_EQ(f.doc->GetStockX(), 120.0);
    EXPECT_DOUBLE_EQ(f.doc->GetStockY(), 70.0);
    EXPECT_DOUBLE_EQ(f.doc->GetStockZ(), 16.0);
    // A single undo must bring back both the position of the entities and the stock size, and a
    // single redo must apply both again.
    f.doc->OnEditUndo();
    EXPECT_NEAR(Box()[0], -5.0, 1e-9);
    EXPECT_DOUBLE_EQ(f.doc->GetStockX(), 50.0);
    EXPECT_DOUBLE_EQ(f.doc->GetStockZ(), 10.0);
    f.doc->OnEditRedo();
    EXPECT_NEAR(Box()[0], 10.0, 1e-9);
    EXPECT_DOUBLE_EQ(f.doc->GetStockX(), 120.0);
}

TEST_F(ReframeTest, CancelTakesTheReframingBack)
{
    Script script;
    // Re-framing is done twice before Cancel, so Cancel has to return to the state from before the
    // dialog, not to the one after the first click.
    script.OnDialog(235).Click(1243).Click(1243).Press(ui::IDCANCEL);
    f.doc->OnStockDimensions();
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_NEAR(Box()[0], -5.0, 1e-9);
    EXPECT_DOUBLE_EQ(f.doc->GetStockX(), 50.0);
}

TEST_F(ReframeTest, SizesAreTruncatedToHundredths)
{
    f.doc->m_stockMargins[3] = 10.999;   // 100 + 10 + 10.999
    Script script;
    script.OnDialog(235).Click(1243).Press(ui::IDOK);
    f.doc->OnStockDimensions();
    // The exact size is 120.999. Truncation gives 120.99, where rounding would give 121.
    EXPECT_DOUBLE_EQ(f.doc->GetStockX(), 120.99);
}

TEST_F(ReframeTest, RefusedCasesChangeNothing)
{
    struct Case { const char* name; bool tooBig; bool onlyDeleted; };
    for (const Case& c : {Case{"stock over the limits", true, false}, Case{"only deleted entities", false, true}}) {
        SCOPED_TRACE(c.name);
        SheetFixture g;
        GetCaoAppServices().moduleFlag = 1;
        g.doc->materialStoreReader = f.doc->materialStoreReader;
        // The first case is 6000 long, over the limit named in the message. The second has a
        // normal size but is deleted below, which leaves nothing to frame and raises no message.
        const int i = g.Add(testdoc::MakePolyline({0, 0, 0, c.tooBig ? 6000.0 : 10.0, 10, 0}));
        if (c.onlyDeleted)
            g.doc->DeleteEntity(i);
        const double stock[3] = {50, 50, 10};
        g.doc->SetStockSize(stock);
        Script script;
        script.OnDialog(235).Click(1243).Press(ui::IDCANCEL);
        g.doc->OnStockDimensions();
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(script.Messages().size(), c.tooBig ? 1u : 0u);
        if (c.tooBig) {
            EXPECT_NE(script.Messages()[0].text.find("5000"), std::string::npos);
        }
        EXPECT_DOUBLE_EQ(g.doc->GetStockX(), 50.0);
        EXPECT_DOUBLE_EQ(g.doc->GetEntity(i)->GetExtents()[0], 0.0);
        // An empty first slot shows that the refused re-framing recorded no undo step.
        EXPECT_EQ(g.doc->m_undoStack[0], nullptr);
    }
}

TEST_F(ReframeTest, FirstDeletedEntityIsLeftOutOfTheBox)
{
    SheetFixture g;
    GetCaoAppServices().moduleFlag = 1;
    g.doc->materialStoreReader = f.doc->materialStoreReader;
    // This entity comes first and is then deleted. If it still counted, the box would run from
    // -1000 to 100 in X and the stock would be 1120 wide instead of 120.
    g.doc->DeleteEntity(g.Add(testdoc::MakePolyline({-1000, -1000, 0, 0, 0, 0})));
    g.Add(testdoc::MakePolyline({0, 0, 0, 100, 50, 5}));
    Script script;
    script.OnDialog(235).Click(1243).Press(ui::IDOK);
    g.doc->OnStockDimensions();
    EXPECT_DOUBLE_EQ(g.doc->GetStockX(), 120.0);
    EXPECT_DOUBLE_EQ(g.doc->GetStockY(), 70.0);
}

TEST(StockCommand, DesignModuleSheetWritesBackStockAndGrid)
{
    SheetFixture f;
    Script script;
    // Here OK alone writes the sheet's values to the document: the new X size and the unticked
    // grid.
    script.OnDialog(30088).Set(1000, "250").Check(1015, 0).Press(ui::IDOK);
    f.doc->OnStockDimensions();
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_DOUBLE_EQ(f.doc->GetStockX(), 250.0);
    EXPECT_EQ(f.doc->m_gridShown, 0);
}

}  // namespace
