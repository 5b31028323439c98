// The machining report window, reached as the user reaches it: the
// "Compte rendu" command of the editor's document. A script points at rows,
// moves them, optimises and closes the window; the document's order and
// selection show what the window did.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "MachiningTestSupport.h"
#include "editor/app/CaoDocument.h"
#include "editor/machining/DlgCompteRendu.h"
#include "editor/machining/MachiningOrder.h"
#include "platform/ui/ListViews.h"
#include "platform/ui/Testing.h"

namespace {

constexpr unsigned kReportCommand = 32906;
using Dlg = CDlgCompteRendu;

struct ReportWindow : ::testing::Test {
    std::unique_ptr<velmar::CCaoDocument> document;
    mtest::RecordingMessages messages;

    void SetUp() override
    {
        ui::testing::EnsureApplication();
        GetCaoAppServices().moduleFlag = 0;
        GetCaoAppServices().WriteProfileInt("UsinagePlanCAO", "Actif", 0);
        document = std::make_unique<velmar::CCaoDocument>();
        Doc().SetMessageSink(&messages);
        // The machining module's selection: toolpaths are picked.
        Doc().m_interaction.selectionFilter = kFilterMachiningsReplace;
    }
    void TearDown() override { document.reset(); }
    CCaoDoc& Doc() { return document->Doc(); }

    int Toolpath(int kind, int roughSlot, int finishSlot, int layer = 0)
    {
        auto t = std::make_unique<CTrajectoire3D>();
        MachiningRecord r = *t->GetMachiningRecord();
        r.kind = kind;
        r.roughingTool.slot = roughSlot;
        r.finishingTool.slot = finishSlot;
        std::snprintf(r.finishingTool.name, sizeof r.finishingTool.name, "Fraise %d", finishSlot + 1);
        t->SetMachiningRecord(r);
        ToolpathPassList l;
        l.passes.resize(1);
        l.passes[0].points = {0, 0, 0, 1, 0, 0};
        t->SetPasses(1, l);
        const int index = Doc().AddEntity(std::move(t));
        Doc().GetEntity(index)->SetLayer(layer);
        return index;
    }
    std::vector<std::int32_t> Order() { return Doc().GetMachiningOrder(); }
};

// Order [7, 3, 9] with 3 on a hidden layer: the window lists 7 and 9; the
// user points at the first row and sends it to the bottom; OK gives
// [9, 3, 7] and leaves the pointed toolpath selected in the drawing.
TEST_F(ReportWindow, CommandReordersTheListedMachiningsOnOk)
{
    std::vector<int> idx(10, -1);
    for (int i = 0; i < 10; ++i) {
        if (i == 3 || i == 7 || i == 9)
            idx[i] = Toolpath(9, -1, 1, i == 3 ? 4 : 0);
        else
            Doc().AddEntity(std::make_unique<CPointCao>());
    }
    Doc().SetLayerVisible(4, false);
    Doc().GetMachiningOrder() = {idx[7], idx[3], idx[9]};

    struct Case {
        const char* name;
        std::vector<std::pair<unsigned, int>> steps;  // (button, row to point at first or -1)
        int end;
        std::vector<int> expected;  // positions in idx
    };
    const Case cases[] = {
        {"cancel keeps the order", {{Dlg::kBottom, 0}}, ui::IDCANCEL, {7, 3, 9}},
        {"bottom then OK", {{Dlg::kBottom, 0}}, ui::IDOK, {9, 3, 7}},
        {"up on the first row does nothing", {{Dlg::kUp, 0}}, ui::IDOK, {9, 3, 7}},
        {"down twice on the first row", {{Dlg::kDown, 0}, {Dlg::kDown, -1}}, ui::IDOK, {7, 3, 9}},
        {"top of the last row", {{Dlg::kTop, 1}}, ui::IDOK, {9, 3, 7}},
        {"a move without a current row does nothing", {{Dlg::kTop, -1}}, ui::IDOK, {9, 3, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::testing::Script script;
        auto& step = script.OnDialog(Dlg::kDialogId);
        for (const auto& [button, row] : c.steps) {
            if (row >= 0)
                step.Select(Dlg::kList, row);
            step.Click(button);
        }
        step.Press(c.end);
        ASSERT_TRUE(document->DoCommand(kReportCommand));
        EXPECT_TRUE(script.Done()) << script.Report();
        std::vector<std::int32_t> expected;
        for (int p : c.expected)
            expected.push_back(idx[p]);
        EXPECT_EQ(Order(), expected);
    }
    // The row pointed at last is the selected toolpath of the drawing.
    ui::testing::Script script;
    script.OnDialog(Dlg::kDialogId).Select(Dlg::kList, 1).Press(ui::IDCANCEL);
    ASSERT_TRUE(document->DoCommand(kReportCommand));
    EXPECT_TRUE(Doc().GetEntity(idx[7])->GetSelectionState() == 1);
    EXPECT_FALSE(Doc().GetEntity(idx[9])->GetSelectionState() == 1);
}

// "Optimiser" in the window: 3D before 2D, roughing by tool, then finishing.
TEST_F(ReportWindow, OptimiseButtonOrdersThreeDimensionalFirst)
{
    const int drill2d = Toolpath(9, -1, 1);
    const int finish = Toolpath(2, -1, 0);
    const int rough4 = Toolpath(1, 3, -1);
    const int rough1 = Toolpath(1, 0, -1);
    Doc().GetMachiningOrder() = {drill2d, finish, rough4, rough1};
    ui::testing::Script script;
    script.OnDialog(Dlg::kDialogId).Click(Dlg::kOptimise).Press(ui::IDOK);
    ASSERT_TRUE(document->DoCommand(kReportCommand));
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(Order(), (std::vector<std::int32_t>{rough1, rough4, finish, drill2d}));
}

// The window's rows and the report of the row pointed at, styled.
TEST_F(ReportWindow, RowsAndReportOfThePointedMachining)
{
    const int rough = Toolpath(3, 4, 1);
    const int drill = Toolpath(4, -1, 6);
    Dlg dlg(Doc(), {rough, drill});
    ASSERT_TRUE(dlg.EnsureWindow());
    ui::ListView list(dlg.GetDlgItem(Dlg::kList).Widget());
    ui::RichTextView report(dlg.GetDlgItem(Dlg::kReport).Widget());
    ASSERT_EQ(list.GetItemCount(), 2);
    // N°, Type, Tf (kind 2 or more), Te (kind 1 or 3).
    EXPECT_EQ(list.GetItemText(0, 0), "1");
    EXPECT_EQ(list.GetItemText(0, 2), "2");
    EXPECT_EQ(list.GetItemText(0, 3), "5");
    EXPECT_EQ(list.GetItemText(1, 2), "7");
    EXPECT_EQ(list.GetItemText(1, 3), "");
    // No row yet: the material only.
    EXPECT_EQ(report.GetText().find("Outil"), std::string::npos);
    EXPECT_NE(report.GetText().find("Materiau :"), std::string::npos);

    auto* tree = qobject_cast<QTreeWidget*>(list.Widget());
    tree->setCurrentItem(tree->topLevelItem(1));
    EXPECT_EQ(dlg.CurrentRow(), 1);
    EXPECT_NE(report.GetText().find("Outil :\tFraise 7"), std::string::npos) << report.GetText();
    // The report in the window is the report the document writes.
    std::string joined = JoinReport(BuildMachiningReport(Doc(), drill));
    while (!joined.empty() && joined.back() == '\n')
        joined.pop_back();
    EXPECT_EQ(report.GetText(), joined);
    EXPECT_TRUE(Doc().GetEntity(drill)->GetSelectionState() == 1);
    EXPECT_FALSE(Doc().GetEntity(rough)->GetSelectionState() == 1);
}

}  // namespace

namespace {

// The window as the user sees it, pointed at a 3D machining with manual
// strategies: kept as a picture (under a display: the end-to-end run).
TEST_F(ReportWindow, PictureOfTheReportOfAThreeDimensionalMachining)
{
    const int drill = Toolpath(4, -1, 6);
    const int both = Toolpath(3, 4, 1);
    MachiningRecord r = *static_cast<CTrajectoire3D*>(Doc().GetEntity(both))->GetMachiningRecord();
    std::snprintf(r.roughingTool.name, sizeof r.roughingTool.name, "Fraise torique 10");
    std::snprintf(r.materialName, sizeof r.materialName, "Aluminium");
    r.roughingManual = 1;
    r.roughingStepOver = 40.0;
    r.finishingManual = 1;
    r.finishingMethod = 3;
    r.scallopHeight = 0.01;
    r.roughingCutting.spindleSpeed = 12000.0;
    r.roughingCutting.feed = 20.0;
    r.roughingTime = 3725.0;
    r.finishingTime = 95.0;
    static_cast<CTrajectoire3D*>(Doc().GetEntity(both))->SetMachiningRecord(r);
    Doc().GetMachiningOrder() = {drill, both};

    const char* env = std::getenv("MACHINING_SCREENSHOT");
    const std::string picture = env != nullptr && *env != '\0'
                                    ? std::string(env)
                                    : (mtest::fs::temp_directory_path() / "report-window.png").string();
    mtest::fs::remove(picture);
    ui::testing::Script script;
    script.OnDialog(Dlg::kDialogId).Select(Dlg::kList, 1).Click(Dlg::kTop).Grab(picture).Press(ui::IDOK);
    ASSERT_TRUE(document->DoCommand(kReportCommand));
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_GT(mtest::fs::file_size(picture), 0u);
    EXPECT_EQ(Order(), (std::vector<std::int32_t>{both, drill}));
}

}  // namespace
