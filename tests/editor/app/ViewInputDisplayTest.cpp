// The real editor under a display (Xvfb) driven by synthesized mouse events:
// a polyline, an arc snapped onto the polyline's end, a rectangle on the
// grid, a handle dragged and undone, the drawing saved and read back, and a
// screenshot with the selection's rubber band. Skipped without an X display.
#include "tests/editor/TestFolder.h"
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/CaoView.h"
#include "editor/app/MainFrm.h"
#include "editor/document/CaoDoc.h"
#include "editor/editing/ViewDialogs.h"
#include "platform/base/StringTable.h"
#include "editor/entities/ArcCercle.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Palette.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/Hachure.h"
#include "editor/entities/Polyligne.h"
#include "editor/app/Bars.h"
#include "editor/app/EditorResources.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Clipboard.h"
#include "tests/editor/document/EmfBuilder.h"
#include "platform/ui/Testing.h"
#include "platform/ui/ViewSupport.h"
#include "tests/editor/app/EditorAppTestSupport.h"
#include "tests/platform/ui/PumpUntil.h"
#include "tests/platform/ui/ToolBarClick.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QApplication>
#include <QMenu>
#include <QImage>
#include <QOpenGLWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <unistd.h>

using namespace velmar;
namespace fs = std::filesystem;
namespace t = ui::testing;

namespace {

using zephan_test_support::PumpUntil;

// Records the numeric entry sheet's pages.
struct EntryDialogs : IDocDialogs {
    bool EditLayers(CCaoDoc&) override { return false; }
    bool EditStockInSheet(StockEditValues&) override { return false; }
    bool EditStockAndMaterial(StockEditValues&) override { return false; }
    bool AskAngle(double&) override { return false; }
    bool AskSaveFile(SaveFileRequest&) override { return false; }
    bool AskNumericEntry(NumericEntryValues&, int page) override
    {
        pages.push_back(page);
        return false;
    }
    std::vector<int> pages;
};

class ViewInputDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        t::EnsureApplication();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        m_dir = velmar::test_support::NewTestFolder("input");
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "runtime");
        fs::permissions(m_dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("ZEPHAN_PROFILE_DIR", (m_dir / "profile").c_str(), 1);
        // The user's stores are this run's own, never those of the real home.
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str(), 1);
        GetCaoAppServices().moduleFlag = 0;
    }
    void TearDown() override
    {
        if (m_app)
            for (const auto& tpl : m_app->Templates())
                for (ui::Document* d : tpl->Documents())
                    d->SetModifiedFlag(false);
        m_app.reset();
        t::ProcessEvents();
        fs::remove_all(m_dir);
    }
    std::vector<CCaoDocument*> Documents() { return test_support::OpenDrawings(*m_app); }
    static CCaoView* ViewOf(CCaoDocument* d)
    {
        return d->Views().empty() ? nullptr : dynamic_cast<CCaoView*>(d->Views().front());
    }

    // Widget point of a world point: half a unit a pixel from (-20, -20).
    QPoint At(double u, double v) const
    {
        const ViewCore& core = m_view->Core();
        const double ratio = m_gl->devicePixelRatioF();
        const int r = core.GetRulerThickness();
        const double px = r + (u + 20.0) * 2.0, py = core.GetClientHeight() - (v + 20.0) * 2.0;
        return QPoint(static_cast<int>(std::lround(px / ratio)), static_cast<int>(std::lround(py / ratio)));
    }
    void Click(double u, double v, Qt::MouseButton b = Qt::LeftButton)
    {
        t::SendMouseMove(m_gl, At(u, v));
        t::SendClick(m_gl, b, At(u, v));
        t::ProcessEvents();
    }
    void Command(unsigned id) { ASSERT_TRUE(m_app->GetMainFrame()->ExecuteCommand(id)) << id; }

    // Starts the editor on a new drawing with a known world window.
    void StartOnNewDrawing()
    {
        m_app = std::make_unique<CCaoApp>();
        m_app->SetArguments({"Velmar3d"});
        ASSERT_TRUE(m_app->InitInstance());
        if (Documents().empty()) {
            // A new drawing opens the property sheet on its defaults: take them.
            ui::testing::Script script;
            script.OnDialog(30090).Press(ui::IDOK);
            Command(57600);  // Fichier > Nouveau
        }
        ASSERT_EQ(Documents().size(), 1u);
        CCaoDoc& doc = Documents().front()->Doc();
        const double stock[3] = {200, 100, 20};
        doc.SetStockSize(stock);
        doc.SetGridStep(10.0);
        doc.m_magneticGrid = 1;
        doc.m_magneticObjects = 1;
        ASSERT_NO_FATAL_FAILURE(AimView());
    }
    // Aims the only drawing's view at a known world window, half a unit a pixel.
    void AimView()
    {
        ASSERT_EQ(Documents().size(), 1u);
        m_view = ViewOf(Documents().front());
        ASSERT_NE(m_view, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return m_view->IsGlReady(); }));
        m_gl = m_view->Widget()->findChild<QOpenGLWidget*>();
        ASSERT_NE(m_gl, nullptr);
        ViewCore& core = m_view->Core();
        const int r = core.GetRulerThickness();
        core.SetFitPending(false);
        core.SetWorldWindow({-20.0, -20.0 + (core.GetClientWidth() - r) / 2.0, -20.0,
                             -20.0 + (core.GetClientHeight() - r) / 2.0});
        core.SetupProjection(0, 0, core.GetClientWidth(), core.GetClientHeight(), kViewXY);
    }

    fs::path m_dir;
    std::unique_ptr<CCaoApp> m_app;
    CCaoView* m_view = nullptr;
    QOpenGLWidget* m_gl = nullptr;
};

// Fichier > Fermer asks to save only a drawing the user changed: the new drawing's sheet
// answered with OK is part of creating it, while drawing an entity or changing the same
// sheet through Propriétés afterwards is a change.
TEST_F(ViewInputDisplay, ClosingANewDrawingAsksToSaveOnlyAfterAChange)
{
    enum class Change { None, DrawPolyline, SheetAgain };
    struct Case {
        const char* name;
        Change change;
        bool asked;
    };
    const Case cases[] = {
        {"untouched", Change::None, false},
        {"one polyline drawn", Change::DrawPolyline, true},
        {"its sheet answered again through Propriétés", Change::SheetAgain, true},
    };
    constexpr unsigned kNewDrawingSheet = 30090, kCmdProperties = 32818;
    m_app = std::make_unique<CCaoApp>();
    m_app->SetArguments({"Velmar3d"});
    ASSERT_TRUE(m_app->InitInstance());
    CMainFrame& frame = *m_app->GetMainFrame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Documents().empty());
        {
            t::Script sheet;  // the new drawing's sheet, on its defaults
            sheet.OnDialog(kNewDrawingSheet).Press(ui::IDOK);
            ASSERT_TRUE(frame.InvokeMenuItem(ui::ID_FILE_NEW));  // Fichier > Nouveau
            EXPECT_TRUE(sheet.Done()) << sheet.Report();
        }
        ASSERT_EQ(Documents().size(), 1u);
        CCaoDoc& doc = Documents().front()->Doc();
        EXPECT_FALSE(doc.IsModified());
        if (c.change == Change::DrawPolyline) {
            ASSERT_NO_FATAL_FAILURE(AimView());
            Command(kCmdPolylineTool);
            Click(20, 20);
            Click(60, 20);
            Click(100, 80, Qt::RightButton);
            ASSERT_EQ(doc.GetEntityCount(), 1);
        } else if (c.change == Change::SheetAgain) {
            t::Script sheet;
            sheet.OnDialog(kNewDrawingSheet).Press(ui::IDOK);
            ASSERT_TRUE(frame.InvokeMenuItem(kCmdProperties));  // Edition > Propriétés
            EXPECT_TRUE(sheet.Done()) << sheet.Report();
        }
        t::Script close;  // not saved, should the editor ask
        close.OnMessageBox().Answer(ui::IDNO);
        ASSERT_TRUE(frame.InvokeMenuItem(ui::ID_FILE_CLOSE));  // Fichier > Fermer
        ASSERT_TRUE(PumpUntil([&] { return Documents().empty(); }));
        if (c.asked) {
            ASSERT_EQ(close.Messages().size(), 1u);
            EXPECT_EQ(close.Messages().front().text,
                      "Enregistrer les modifications apportées à Sans nom ?");
        } else {
            EXPECT_TRUE(close.Messages().empty()) << close.Messages().front().text;
        }
    }
}

TEST_F(ViewInputDisplay, DrawSnapEditUndoSaveAndReadBack)
{
    ASSERT_NO_FATAL_FAILURE(StartOnNewDrawing());
    CCaoDoc& doc = Documents().front()->Doc();
    ViewCore& core = m_view->Core();

    // A polyline: three clicks near grid points, the right button ends it.
    Command(kCmdPolylineTool);
    Click(20.5, 19.5);
    Click(60, 21);
    Click(59.5, 50.5);
    EXPECT_TRUE(core.IsListFlagged(kListHighlight));
    Click(100, 80, Qt::RightButton);
    ASSERT_EQ(doc.GetEntityCount(), 1);
    auto* poly = dynamic_cast<CPolyligne*>(doc.GetEntity(0));
    ASSERT_NE(poly, nullptr);
    ASSERT_EQ(poly->GetPointCount(), 3);
    const double expected[9] = {20, 20, 0, 60, 20, 0, 60, 50, 0};
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(poly->GetPoints()[k], expected[k]) << k;

    // An arc by its ends then its centre, starting on the polyline's end.
    Command(kCmdEscape);
    doc.m_interaction.circleVariant = kCircleArcEndsCentre;
    doc.SetInteractionMode(kModeCircleTool);
    Click(61.5, 51);  // near (60, 50): the magnetic vertex wins over the grid
    EXPECT_EQ(doc.m_interaction.inputPoints[0][0], 60.0);
    EXPECT_EQ(doc.m_interaction.inputPoints[0][1], 50.0);
    Click(100, 50);
    t::SendMouseMove(m_gl, At(85, 30));
    EXPECT_DOUBLE_EQ(doc.m_interaction.inputPoints[2][0], 80.0);  // the centre under the bisector
    Click(85, 30);
    ASSERT_EQ(doc.GetEntityCount(), 2);
    auto* arc = dynamic_cast<CArcCercle*>(doc.GetEntity(1));
    ASSERT_NE(arc, nullptr);
    double start[3];
    arc->GetStartPoint(start);
    EXPECT_NEAR(start[0], 60.0, 1e-9);
    EXPECT_NEAR(start[1], 50.0, 1e-9);

    // A rectangle on the grid.
    Command(kCmdEscape);
    doc.m_interaction.shapeVariant = kShapeRectangle;
    doc.SetInteractionMode(kModeShapeTool);
    Click(120.5, 10.5);
    Click(159, 41);
    ASSERT_EQ(doc.GetEntityCount(), 3);
    auto* rect = dynamic_cast<CPolyligne*>(doc.GetEntity(2));
    ASSERT_NE(rect, nullptr);
    ASSERT_EQ(rect->GetPointCount(), 5);
    EXPECT_EQ(rect->GetPoints()[0], 120.0);
    EXPECT_EQ(rect->GetPoints()[1], 10.0);
    EXPECT_EQ(rect->GetPoints()[6], 160.0);
    EXPECT_EQ(rect->GetPoints()[7], 40.0);

    // A handle of the rectangle dragged, then undone.
    Command(kCmdEscape);  // the rectangle stays selected
    Command(kCmdPointEdit);
    ASSERT_EQ(doc.m_interaction.pointEditIndex, 2);
    t::SendMouseMove(m_gl, At(160, 40));
    t::SendMousePress(m_gl, Qt::LeftButton, At(160, 40));
    t::SendMouseMove(m_gl, At(165, 45), Qt::LeftButton);
    t::SendMouseMove(m_gl, At(170, 60), Qt::LeftButton);
    t::SendMouseRelease(m_gl, Qt::LeftButton, At(170, 60));
    t::ProcessEvents();
    EXPECT_EQ(rect->GetPoints()[6], 170.0);
    EXPECT_EQ(rect->GetPoints()[7], 60.0);
    Command(kCmdEditUndo);
    rect = dynamic_cast<CPolyligne*>(doc.GetEntity(2));
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->GetPoints()[6], 160.0);
    EXPECT_EQ(rect->GetPoints()[7], 40.0);

    // The rubber band of a selection window, kept as a screenshot.
    Command(kCmdSelectAll);
    Command(kCmdDeselectAll);
    t::SendMouseMove(m_gl, At(110, 90));
    t::SendMousePress(m_gl, Qt::LeftButton, At(110, 90));
    t::SendMouseMove(m_gl, At(180, 5), Qt::LeftButton);
    t::ProcessEvents();
    ASSERT_TRUE(core.IsListFlagged(kListRubberBand));
    const QImage image = m_gl->grabFramebuffer();
    image.save(QString::fromStdString((fs::path(VELMAR_ARTEFACTS) / "velmar-rubber-band.png").string()));
    const double* c = PaletteGlEntry(1);
    int onBand = 0;
    const QPoint a = At(110, 90), b = At(180, 5);
    const double ratio = m_gl->devicePixelRatioF();
    for (int x = a.x() + 2; x < b.x() - 2; ++x) {
        const QColor p = image.pixelColor(static_cast<int>(x * ratio), static_cast<int>(a.y() * ratio));
        onBand += std::abs(p.red() - c[0] * 255) < 3 && std::abs(p.green() - c[1] * 255) < 3 &&
                  std::abs(p.blue() - c[2] * 255) < 3;
    }
    EXPECT_GT(onBand, (b.x() - a.x()) / 3);  // a dashed line along the top edge
    t::SendMouseRelease(m_gl, Qt::LeftButton, At(180, 5));
    t::ProcessEvents();
    EXPECT_FALSE(core.IsListFlagged(kListRubberBand));
    EXPECT_EQ(doc.GetEntity(2)->GetSelectionState(), 1);  // the window enclosed the rectangle
    EXPECT_EQ(doc.GetEntity(0)->GetSelectionState(), 0);

    // Saved and read back: the three entities.
    const std::string path = (m_dir / "trois.zpn").string();
    ASSERT_EQ(doc.SaveDocumentTo(path), 0);
    auto reread = std::make_unique<CCaoDoc>();
    ASSERT_TRUE(reread->OnOpenDocument(path));
    int live = 0;
    for (int i = 0; i < reread->GetEntityCount(); ++i)
        live += reread->GetEntity(i) != nullptr && reread->GetEntity(i)->GetType() > 0;
    ASSERT_EQ(live, 3);
    EXPECT_EQ(reread->GetEntity(0)->GetType(), kEntPolyligne);
    EXPECT_EQ(reread->GetEntity(1)->GetType(), kEntArcCercle);
    auto* back = dynamic_cast<CPolyligne*>(reread->GetEntity(2));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetPoints()[6], 160.0);
    auto* arcBack = dynamic_cast<CArcCercle*>(reread->GetEntity(1));
    ASSERT_NE(arcBack, nullptr);
    EXPECT_NEAR(arcBack->GetCentre()[0], 80.0, 1e-9);
}

// The view's commands reach it from the frame, its cursor follows the mode
// and the right button opens the point-editing pop-up of menu 167.
TEST_F(ViewInputDisplay, EntryCommandsCursorsAndContextMenu)
{
    ASSERT_NO_FATAL_FAILURE(StartOnNewDrawing());
    CCaoDoc& doc = Documents().front()->Doc();
    // The whole window with its bars' pictograms, kept for a look.
    m_app->GetMainFrame()->Widget()->grab().save(
        QString::fromStdString((fs::path(VELMAR_ARTEFACTS) / "velmar-tool-bars.png").string()));
    EntryDialogs dialogs;
    doc.SetDialogs(&dialogs);
    Command(kCmdPolylineTool);
    struct Case {
        unsigned id;
        int page;
    } cases[] = {{kCmdNumericEntry, 0}, {kCmdEnterKey, 0}, {kCmdRelativeEntry, 1}, {kCmdPolarEntry, 2}};
    for (const Case& c : cases) {
        dialogs.pages.clear();
        Command(c.id);
        EXPECT_EQ(dialogs.pages, std::vector<int>{c.page}) << c.id;
    }
    t::SendMouseMove(m_gl, At(50, 50));
    EXPECT_EQ(m_gl->cursor().shape(), Qt::CrossCursor);
    Command(kCmdEscape);
    t::SendMouseMove(m_gl, At(51, 50));
    EXPECT_EQ(m_gl->cursor().shape(), Qt::BitmapCursor);  // our own selection arrow

    Click(20, 20);  // nothing: still no selection
    Command(kCmdPolylineTool);
    Click(20, 20);
    Click(60, 20);
    Click(100, 80, Qt::RightButton);
    Command(kCmdEscape);
    Command(kCmdPointEdit);
    ASSERT_EQ(doc.m_interaction.pointEditIndex, 0);
    Click(40, 20, Qt::RightButton);
    QMenu* menu = t::LastPopupMenu();
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << a->text();
    EXPECT_EQ(texts, (QStringList{"Saisie numérique", "Scinder objet", "Ajouter point", "Supprimer point"}));
    menu->close();
    doc.SetDialogs(nullptr);

    // Two entities that do not meet: the user is told so, with the message's text.
    Command(kCmdEscape);
    Command(kCmdPointTool);
    Command(kCmdSnapIntersection);
    t::Script script;
    script.OnMessageBox().Expect("Pas d'intersection trouvé.").Answer(ui::IDOK);
    Click(40, 20);
    Click(20, 20);  // the same polyline again: no crossing of its own
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(doc.m_interaction.snapMode, kSnapNone);
}

// The drawing tool bar used as a user would: its buttons clicked with the
// mouse open their flyouts, whose buttons pick the variant; an arc by three
// clicks; two nested rectangles hatched automatically; a clipboard metafile
// pasted with Ctrl+V; 20 typed in the property bar's dX with Enter doubling
// the pasted group's width; everything saved and read back.
// A point typed in "Saisie numérique" (Enter in a drawing tool): at OK the rubber band jumps
// there, nothing is input and the prompt line says what the next click does; that click,
// anywhere, adds exactly the typed point and the click after it is free again. A click in the
// property bar before that click keeps the unfinished rectangle and the typed corner.
TEST_F(ViewInputDisplay, ATypedPointGoesToTheNextClick)
{
    ASSERT_NO_FATAL_FAILURE(StartOnNewDrawing());
    CCaoDoc& doc = Documents().front()->Doc();
    CMainFrame* frame = m_app->GetMainFrame();
    CPromptStatusBar& bar = frame->GetStatusBar();
    const InteractionState& s = doc.m_interaction;
    auto typePoint = [&](const char* x, const char* y, int button) {
        t::Script script;
        script.OnDialog(kIddAccro).Set(CAbsolu::kIdX, x).Set(CAbsolu::kIdY, y).Press(button);
        t::SendKey(m_gl, Qt::Key_Return);
        t::ProcessEvents();
        EXPECT_TRUE(script.Done()) << script.Report();
    };
    Command(kCmdPolylineTool);
    Click(0, 0);
    t::SendMouseMove(m_gl, At(50, 30));
    t::ProcessEvents();
    ASSERT_EQ(s.inputPointCount, 1);

    typePoint("10", "20", ui::IDOK);
    ASSERT_EQ(s.inputPointCount, 1);  // nothing input yet
    EXPECT_EQ(s.inputPoints[1][0], 10.0);
    EXPECT_EQ(s.inputPoints[1][1], 20.0);
    // The prompt line says the next click gives the typed point, until it does.
    EXPECT_EQ(bar.GetPaneText(0), platform::LoadString(kStrTypedPointPrompt));
    t::SendMouseMove(m_gl, At(70, 40));
    t::ProcessEvents();
    EXPECT_EQ(s.inputPoints[1][0], 10.0);
    EXPECT_EQ(s.inputPoints[1][1], 20.0);
    Click(80, 60);
    ASSERT_EQ(s.inputPointCount, 2);
    EXPECT_EQ(s.inputPoints[1][0], 10.0);
    EXPECT_EQ(s.inputPoints[1][1], 20.0);
    EXPECT_EQ(bar.GetPaneText(0), platform::LoadString(111));
    Click(90, 70);
    ASSERT_EQ(s.inputPointCount, 3);
    EXPECT_EQ(s.inputPoints[2][0], 90.0);
    EXPECT_EQ(s.inputPoints[2][1], 70.0);

    // Cancelled, the sheet leaves the band and the prompt as they were.
    t::SendMouseMove(m_gl, At(100, 80));
    t::ProcessEvents();
    ASSERT_EQ(s.inputPoints[3][0], 100.0);
    typePoint("10", "", ui::IDCANCEL);
    EXPECT_EQ(s.inputPointCount, 3);
    EXPECT_EQ(s.inputPoints[3][0], 100.0);
    EXPECT_EQ(s.inputPoints[3][1], 80.0);
    EXPECT_EQ(bar.GetPaneText(0), platform::LoadString(111));
    Click(100, 80, Qt::RightButton);
    Command(kCmdEscape);

    const int before = doc.GetEntityCount();
    Command(kCmdShapeTool);
    Command(kCmdRectangle);
    Click(0, 0);
    t::SendMouseMove(m_gl, At(30, 30));
    t::ProcessEvents();
    typePoint("40", "25", ui::IDOK);
    EXPECT_EQ(doc.GetEntityCount(), before);
    EXPECT_EQ(bar.GetPaneText(0), platform::LoadString(kStrTypedPointPrompt));
    QWidget* dx = frame->GetPropertyBar().m_editDX.Widget();
    ASSERT_NE(dx, nullptr);
    t::SendClick(dx, Qt::LeftButton, dx->rect().center());
    t::ProcessEvents();
    EXPECT_EQ(doc.GetEntityCount(), before);
    ASSERT_EQ(s.inputPointCount, 1) << "the unfinished rectangle was dropped";
    Click(70, 60);
    ASSERT_EQ(doc.GetEntityCount(), before + 1) << "the rectangle was not finished";
    auto* rectangle = dynamic_cast<CPolyligne*>(doc.GetEntity(before));
    ASSERT_NE(rectangle, nullptr);
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (int k = 0; k < rectangle->GetPointCount(); ++k)
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::min(lo[a], rectangle->GetPoints()[3 * k + a]);
            hi[a] = std::max(hi[a], rectangle->GetPoints()[3 * k + a]);
        }
    EXPECT_EQ(lo[0], 0.0);
    EXPECT_EQ(lo[1], 0.0);
    EXPECT_EQ(hi[0], 40.0);
    EXPECT_EQ(hi[1], 25.0);
    Command(kCmdEscape);
}

TEST_F(ViewInputDisplay, DrawingToolBarFlyoutsPasteAndPropertyBar)
{
    ASSERT_NO_FATAL_FAILURE(StartOnNewDrawing());
    CCaoDoc& doc = Documents().front()->Doc();
    CMainFrame* frame = m_app->GetMainFrame();
    // Clicks a bar's button at its centre with the mouse.
    auto clickButton = [&](int barId, unsigned command) {
        ui::ToolBar* bar = frame->GetToolBar(barId);
        ASSERT_NE(bar, nullptr) << barId;
        ASSERT_TRUE(PumpUntil([&] { return bar->IsVisible(); })) << "bar " << barId << " hidden";
        frame->UpdateCommandUI();
        // The bars are brought up to date when the program goes idle (the
        // application's idle timer runs only in its own event loop).
        frame->UpdateCommandUI();
        ASSERT_TRUE(bar->IsButtonEnabled(command)) << command << " greyed";
        ASSERT_GE(bar->CommandToIndex(command), 0) << command;
        ASSERT_TRUE(zephan_test_support::ClickToolBarButton(bar, command)) << command;
        t::ProcessEvents();
    };

    // Circle button, then the arc in its flyout; three clicks make the arc:
    // its two ends, then its centre on their bisector.
    ASSERT_NO_FATAL_FAILURE(clickButton(IDR_TB_DRAWING, kCmdCircleTool));
    EXPECT_EQ(doc.m_interaction.mode, kModeCircleTool);
    EXPECT_EQ(frame->GetToolBar(IDR_TB_DRAWING)->GetButtonCheck(kCmdCircleTool), 1);
    ASSERT_NO_FATAL_FAILURE(clickButton(IDR_TB_CIRCLE, kCmdArc));
    EXPECT_FALSE(frame->GetToolBar(IDR_TB_CIRCLE)->IsVisible());  // the flyout put away
    Click(20, 20);
    Click(60, 20);
    Click(40, 0);
    ASSERT_EQ(doc.GetEntityCount(), 1);
    auto* arc = dynamic_cast<CArcCercle*>(doc.GetEntity(0));
    ASSERT_NE(arc, nullptr);
    EXPECT_NEAR(arc->GetCentre()[0], 40.0, 1e-9);
    EXPECT_NEAR(arc->GetCentre()[1], 0.0, 1e-9);
    double arcStart[3];
    arc->GetStartPoint(arcStart);
    EXPECT_NEAR(std::hypot(arcStart[0] - 40.0, arcStart[1]), std::hypot(20.0, 20.0), 1e-9);

    // Two nested rectangles from the shape flyout.
    Command(kCmdEscape);
    ASSERT_NO_FATAL_FAILURE(clickButton(IDR_TB_DRAWING, kCmdShapeTool));
    ASSERT_NO_FATAL_FAILURE(clickButton(IDR_TB_SHAPE, kCmdRectangle));
    Click(100, 10);
    Click(180, 80);
    Click(120, 30);
    Click(160, 60);
    ASSERT_EQ(doc.GetEntityCount(), 3);
    // Both selected, then the hatch flyout's automatic hatching.
    Command(kCmdEscape);
    Command(kCmdDeselectAll);
    doc.SelectEntity(1, false);
    doc.SelectEntity(2, false);
    ASSERT_NO_FATAL_FAILURE(clickButton(IDR_TB_DRAWING, kCmdHatchTool));
    ASSERT_NO_FATAL_FAILURE(clickButton(IDR_TB_HATCH, kCmdAutoHatch));
    ASSERT_EQ(doc.GetEntityCount(), 4);
    auto* hatch = dynamic_cast<CHachure*>(doc.GetEntity(3));
    ASSERT_NE(hatch, nullptr);
    EXPECT_EQ(hatch->GetLoopCount(), 2);

    // A metafile on the system clipboard: a 10 mm wide rectangle (1000
    // pixels for 100 mm), pasted with Ctrl+V as one selected group.
    Command(kCmdEscape);
    Command(kCmdDeselectAll);
    ui::SetClipboardData("image/emf", testemf::EmfBuilder().Rectangle(100, 100, 200, 300).End().bytes);
    t::ProcessEvents();
    t::SendKey(m_gl, Qt::Key_V, Qt::ControlModifier);
    t::ProcessEvents();
    ASSERT_EQ(doc.GetEntityCount(), 6) << "Ctrl+V pasted nothing";
    auto* group = dynamic_cast<CGroupe*>(doc.GetEntity(5));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetSelectionState(), 1);
    auto* pasted = dynamic_cast<CPolyligne*>(doc.GetEntity(4));
    ASSERT_NE(pasted, nullptr);
    auto width = [&] {
        double lo = 1e300, hi = -1e300;
        for (int k = 0; k < pasted->GetPointCount(); ++k) {
            lo = std::min(lo, pasted->GetPoints()[3 * k]);
            hi = std::max(hi, pasted->GetPoints()[3 * k]);
        }
        return hi - lo;
    };
    EXPECT_NEAR(width(), 10.0, 1e-9);

    // The property bar shows the group's width; 20 typed in dX with Enter
    // doubles it.
    CPropertyBar& bar = frame->GetPropertyBar();
    auto* dx = qobject_cast<QLineEdit*>(bar.m_editDX.Widget());
    ASSERT_NE(dx, nullptr);
    ASSERT_TRUE(PumpUntil([&] {
        frame->UpdateCommandUI();
        return dx->isEnabled() && !dx->text().isEmpty();
    }));
    EXPECT_DOUBLE_EQ(dx->text().toDouble(), 10.0) << dx->text().toStdString();
    dx->setFocus();
    t::SendClick(dx, Qt::LeftButton, dx->rect().center());
    dx->selectAll();
    for (QChar c : QString("20")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (c.unicode() - '0'), Qt::NoModifier, QString(c));
        QApplication::sendEvent(dx, &press);
    }
    t::SendKey(dx, Qt::Key_Return);
    t::ProcessEvents();
    pasted = dynamic_cast<CPolyligne*>(doc.GetEntity(4));
    ASSERT_NE(pasted, nullptr);
    EXPECT_NEAR(width(), 20.0, 1e-9);
    frame->UpdateCommandUI();
    t::ProcessEvents();
    EXPECT_DOUBLE_EQ(dx->text().toDouble(), 20.0) << dx->text().toStdString();
    // The whole value is in view, not scrolled past its first digit.
    EXPECT_GE(dx->width(), dx->fontMetrics().horizontalAdvance("-0000.00"));
    frame->Widget()->grab().save(
        QString::fromStdString((fs::path(VELMAR_ARTEFACTS) / "velmar-property-bar.png").string()));
    bar.Widget()->grab().save(
        QString::fromStdString((fs::path(VELMAR_ARTEFACTS) / "velmar-property-bar-only.png").string()));

    // Saved and read back: arc, two rectangles, the hatching, the pasted
    // polyline and its group.
    const std::string path = (m_dir / "outils.zpn").string();
    ASSERT_EQ(doc.SaveDocumentTo(path), 0);
    auto reread = std::make_unique<CCaoDoc>();
    ASSERT_TRUE(reread->OnOpenDocument(path));
    std::vector<int> types;
    for (int i = 0; i < reread->GetEntityCount(); ++i)
        if (reread->GetEntity(i) != nullptr && reread->GetEntity(i)->GetType() > 0)
            types.push_back(reread->GetEntity(i)->GetType());
    EXPECT_EQ(types, (std::vector<int>{kEntArcCercle, kEntPolyligne, kEntPolyligne, kEntHachure, kEntPolyligne,
                                       kEntGroupe}));
    auto* hatchBack = dynamic_cast<CHachure*>(reread->GetEntity(3));
    ASSERT_NE(hatchBack, nullptr);
    EXPECT_EQ(hatchBack->GetLoopCount(), 2);
    auto* pastedBack = dynamic_cast<CPolyligne*>(reread->GetEntity(4));
    ASSERT_NE(pastedBack, nullptr);
    double lo = 1e300, hi = -1e300;
    for (int k = 0; k < pastedBack->GetPointCount(); ++k) {
        lo = std::min(lo, pastedBack->GetPoints()[3 * k]);
        hi = std::max(hi, pastedBack->GetPoints()[3 * k]);
    }
    EXPECT_NEAR(hi - lo, 20.0, 1e-9);
}

}  // namespace
