// The filtered selection in the main frame: Tout sélectionner takes only the
// entities the open sheet lets pass, and a value out of range in the sheet is
// told once, not once per entity.
#include "EditingTestSupport.h"

#include "editor/app/CaoApp.h"
#include "editor/app/EditorResources.h"
#include "editor/app/MainFrm.h"
#include "editor/editing/SelectionFilters.h"
#include "editor/entities/PointCao.h"

#include <QApplication>
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

namespace {

QWidget* FilterSheetWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QString::fromUtf8("Sélection filtrée active."))
            return w;
    return nullptr;
}

TEST(FilteredSelectionInTheMainFrame, SelectAllTakesWhatPassesAndTellsABadValueOnce)
{
    ui::testing::EnsureApplication();
    velmar::RegisterEditorStrings();
    auto app = std::make_unique<velmar::CCaoApp>();
    app->SetArguments({"Velmar3d"});
    ASSERT_TRUE(app->InitInstance());
    velmar::CMainFrame& frame = *app->GetMainFrame();
    auto document = std::make_unique<velmar::CCaoDocument>();
    CCaoDoc& doc = document->Doc();
    doc.SetMainFrame(&frame);
    for (int i = 0; i < 30; ++i) {
        auto point = std::make_unique<CPointCao>();
        point->ComputeExtents();
        doc.GetEntity(doc.AddEntity(std::move(point)))->SetColour(i % 3);
    }
    frame.SetActiveDocument(&doc);
    ASSERT_TRUE(frame.RouteCommand(velmar::ID_FILTERED_SELECTION));
    QWidget* sheet = FilterSheetWindow();
    ASSERT_NE(sheet, nullptr);

    doc.OnSelectAll();
    EXPECT_EQ(doc.m_selectedCount, 30);  // every choice at "any"
    auto* colour = qobject_cast<QComboBox*>(ui::testing::FindControl(sheet, EntityFilter::kIdColour).Widget());
    ASSERT_NE(colour, nullptr);
    colour->setCurrentIndex(3);  // "Verte": palette colour 2
    ui::testing::ProcessEvents();
    doc.DeselectAll();  // a second Tout sélectionner over a full selection clears it
    doc.OnSelectAll();
    EXPECT_EQ(doc.m_selectedCount, 10);

    auto* firstTool = qobject_cast<QLineEdit*>(ui::testing::FindControl(sheet, ToolPathFilter::kIdFirstTool).Widget());
    ASSERT_NE(firstTool, nullptr);
    firstTool->setText("99");
    ui::testing::ProcessEvents();
    {
        ui::testing::Script s;
        doc.DeselectAll();
        doc.OnSelectAll();
        EXPECT_EQ(s.Messages().size(), 1u) << s.Report();
    }
    firstTool->setText("1");
    ui::testing::ProcessEvents();

    frame.SetActiveDocument(nullptr);
    doc.SetMainFrame(nullptr);
    document.reset();
    app.reset();
    ui::testing::ProcessEvents();
}

// The depth range of the machining page is the stock's thickness as the document has it when
// the page is read: raised or lowered after the sheet opened, a pick reads the page against the
// new thickness; "Toutes" selects the new whole range.
TEST(FilteredSelectionInTheMainFrame, DepthRangeFollowsTheStockAtEveryRead)
{
    ui::testing::EnsureApplication();
    velmar::RegisterEditorStrings();
    auto app = std::make_unique<velmar::CCaoApp>();
    app->SetArguments({"Velmar3d"});
    ASSERT_TRUE(app->InitInstance());
    velmar::CMainFrame& frame = *app->GetMainFrame();
    auto document = std::make_unique<velmar::CCaoDocument>();
    CCaoDoc& doc = document->Doc();
    doc.SetMainFrame(&frame);
    auto point = std::make_unique<CPointCao>();
    point->ComputeExtents();
    doc.AddEntity(std::move(point));
    const double opened[3] = {100, 100, 25};
    doc.SetStockSize(opened);
    frame.SetActiveDocument(&doc);
    ASSERT_TRUE(frame.RouteCommand(velmar::ID_FILTERED_SELECTION));
    QWidget* sheet = FilterSheetWindow();
    ASSERT_NE(sheet, nullptr);
    auto* depthTo = qobject_cast<QLineEdit*>(ui::testing::FindControl(sheet, ToolPathFilter::kIdDepthTo).Widget());
    auto* all = qobject_cast<QAbstractButton*>(ui::testing::FindControl(sheet, ToolPathFilter::kIdAllDepths).Widget());
    ASSERT_NE(depthTo, nullptr);
    ASSERT_NE(all, nullptr);

    const struct {
        const char* name;
        double stock;
        const char* typed;   // into "à"; null: "Toutes" (depth) checked
        std::string shown;   // "à" after the pick
        std::string message;
    } cases[] = {
        {"raised, every depth", 40, nullptr, "40", ""},
        {"raised, a depth below the new thickness", 40, "30", "30", ""},
        {"lowered, every depth", 10, nullptr, "10", ""},
        {"lowered below a depth typed", 10, "30", "30", "Champ « à » :\nEntrez un nombre compris entre 0 et 10."},
        {"raised again", 60, "55", "55", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.typed != nullptr) {
            depthTo->setText(QString::fromUtf8(c.typed));
        } else if (!all->isChecked()) {
            all->click();
        }
        ui::testing::ProcessEvents();
        const double stock[3] = {100, 100, c.stock};
        doc.SetStockSize(stock);
        ui::testing::Script script;
        doc.DeselectAll();
        doc.OnSelectAll();
        ui::testing::ProcessEvents();
        EXPECT_EQ(depthTo->text().toStdString(), c.shown);
        if (c.message.empty()) {
            EXPECT_TRUE(script.Messages().empty()) << script.Report();
        } else {
            ASSERT_EQ(script.Messages().size(), 1u) << script.Report();
            EXPECT_EQ(script.Messages()[0].text, c.message);
        }
    }

    frame.SetActiveDocument(nullptr);
    doc.SetMainFrame(nullptr);
    document.reset();
    app.reset();
    ui::testing::ProcessEvents();
}

}  // namespace
