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

}  // namespace
