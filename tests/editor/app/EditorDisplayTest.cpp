// The editor under a display (Xvfb): a second start of the real program hands
// its file over while this process runs the editor, two drawings side by side
// in one window, and zooming out far. Skipped without an X display.
#include "tests/editor/TestFolder.h"
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/CaoView.h"
#include "editor/app/EditorResources.h"
#include "editor/app/MainFrm.h"
#include "editor/app/Rulers.h"
#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Palette.h"
#include "editor/entities/Polyligne.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Testing.h"
#include "tests/editor/app/EditorAppTestSupport.h"
#include "tests/platform/ui/PumpUntil.h"
#include "tests/platform/ui/ToolBarClick.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QPushButton>
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QOpenGLWidget>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace velmar;
namespace fs = std::filesystem;

namespace {

const char* kSample = ZEPHAN_SOURCE_DIR "/resources/Velmar3d/samples/exemple.zpn";

using zephan_test_support::PumpUntil;

class EditorDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::testing::EnsureApplication();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        // Short: the socket's path must fit a local socket address (108 bytes).
        m_dir = velmar::test_support::NewTestFolder("display");
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "runtime");
        fs::permissions(m_dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("ZEPHAN_PROFILE_DIR", (m_dir / "profile").c_str(), 1);
        // The user's stores are this run's own, never those of the real home.
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str(), 1);
        GetCaoAppServices().moduleFlag = 0;
        m_cwd = fs::current_path();
    }
    void TearDown() override
    {
        if (m_app) {
            for (const auto& t : m_app->Templates())
                for (ui::Document* d : t->Documents())
                    d->SetModifiedFlag(false);
        }
        m_app.reset();
        ui::testing::ProcessEvents();
        fs::current_path(m_cwd);
        fs::remove_all(m_dir);
    }
    bool Start(std::vector<std::string> args)
    {
        m_app = std::make_unique<CCaoApp>();
        args.insert(args.begin(), "Velmar3d");
        m_app->SetArguments(args);
        return m_app->InitInstance();
    }
    std::vector<CCaoDocument*> Documents() { return test_support::OpenDrawings(*m_app); }
    // Starts the real program as a second start, in a folder of its own.
    QProcess* SecondStart(const std::string& arg, const fs::path& folder)
    {
        auto* p = new QProcess();
        p->setProgram(QString::fromUtf8(VELMAR_EXE));
        p->setArguments({QString::fromStdString(arg)});
        p->setWorkingDirectory(QString::fromStdString(folder.string()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start();
        return p;
    }
    static CCaoView* ViewOf(CCaoDocument* d)
    {
        return d->Views().empty() ? nullptr : dynamic_cast<CCaoView*>(d->Views().front());
    }

    fs::path m_dir;
    fs::path m_cwd;
    std::unique_ptr<CCaoApp> m_app;
};

TEST_F(EditorDisplay, SecondStartWithAMissingFileEndsRefusedAndTheEditorSurvivesItsMessage)
{
    fs::copy_file(kSample, m_dir / "dessin.zpn");
    ASSERT_TRUE(Start({(m_dir / "dessin.zpn").string()}));
    ASSERT_EQ(Documents().size(), 1u);

    // The message box of the failed open is answered only after the second start ended.
    bool secondEnded = false, boxSeen = false, boxAfterEnd = false;
    std::string boxText;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        boxSeen = true;
        if (!secondEnded)
            return;
        boxAfterEnd = true;
        boxText = box->text().toStdString();
        if (!box->buttons().isEmpty())
            box->buttons().front()->click();
    });
    closer.start(50);
    std::unique_ptr<QProcess> second(SecondStart((m_dir / "absent.zpn").string(), m_dir));
    QObject::connect(second.get(), &QProcess::finished, [&] { secondEnded = true; });
    ASSERT_TRUE(PumpUntil([&] { return secondEnded && boxAfterEnd; }))
        << "ended " << secondEnded << " box " << boxSeen << " rc " << second->exitCode()
        << " docs " << Documents().size() << " modal " << (QApplication::activeModalWidget() != nullptr);
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    // Refused (2): the answer came before the box. A second start whose wait for the answer
    // ran out ends with 3, however long a loaded machine took to start it.
    EXPECT_EQ(second->exitCode(), 2);
    EXPECT_TRUE(boxSeen);
    EXPECT_NE(boxText.find("Échec de l'ouverture"), std::string::npos) << boxText;
    PumpUntil([] { return QApplication::activeModalWidget() == nullptr; });
    closer.stop();

    // Still alive and still listening: the next second start is taken.
    fs::copy_file(kSample, m_dir / "autre.zpn");
    std::unique_ptr<QProcess> third(SecondStart((m_dir / "autre.zpn").string(), m_dir));
    bool thirdEnded = false;
    QObject::connect(third.get(), &QProcess::finished, [&] { thirdEnded = true; });
    ASSERT_TRUE(PumpUntil([&] { return thirdEnded && Documents().size() == 2; }));
    EXPECT_EQ(third->exitCode(), 0);
    EXPECT_EQ(Documents().back()->GetPathName(), (m_dir / "autre.zpn").string());
}

TEST_F(EditorDisplay, RelativePathOfASecondStartIsItsOwnFolders)
{
    fs::create_directories(m_dir / "editeur");
    fs::create_directories(m_dir / "ailleurs");
    fs::copy_file(kSample, m_dir / "editeur" / "dessin.zpn");   // same name where the editor runs
    fs::copy_file(kSample, m_dir / "ailleurs" / "dessin.zpn");  // the one meant
    fs::current_path(m_dir / "editeur");
    ASSERT_TRUE(Start({}));
    std::unique_ptr<QProcess> second(SecondStart("dessin.zpn", m_dir / "ailleurs"));
    bool ended = false;
    QObject::connect(second.get(), &QProcess::finished, [&] { ended = true; });
    ASSERT_TRUE(PumpUntil([&] { return ended && Documents().size() == 1; }));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(Documents().front()->GetPathName(), (m_dir / "ailleurs" / "dessin.zpn").string());
}

// Pixels of a palette entry's colour in an image.
int CountColour(const QImage& image, int entry)
{
    const double* c = PaletteGlEntry(entry);
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - c[0] * 255) < 3 && std::abs(p.green() - c[1] * 255) < 3 &&
                std::abs(p.blue() - c[2] * 255) < 3)
                ++n;
        }
    return n;
}

// The display's own pixels over a widget, as the user sees them (not the widget's rendering):
// a window that the toolkit replaced shows black there until it paints again.
QImage OnScreen(const QWidget* widget)
{
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, at.x(), at.y(), widget->width(), widget->height())
        .toImage();
}

// The share of an image's pixels that are black.
double BlackShare(const QImage& image)
{
    long black = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (p.red() < 8 && p.green() < 8 && p.blue() < 8)
                ++black;
        }
    const long all = static_cast<long>(image.width()) * image.height();
    return all > 0 ? static_cast<double>(black) / static_cast<double>(all) : 1.0;
}

// Fichier > Nouveau in an editor started without a drawing, then again once that drawing is
// closed: the main window stays on screen (the toolkit does not replace it for the first
// OpenGL view it gets), it is never black on the way, and the new view shows its background
// and its grid.
TEST_F(EditorDisplay, NewDrawingShowsItsViewWithoutTheWindowGoingBlack)
{
    constexpr unsigned kNewDrawingSheet = 30090;
    ASSERT_TRUE(Start({}));
    ASSERT_TRUE(Documents().empty());
    CMainFrame& frame = *m_app->GetMainFrame();
    QWidget* window = frame.Widget();
    // The empty editor on screen first.
    ASSERT_TRUE(PumpUntil([&] {
        return window->windowHandle() != nullptr && window->windowHandle()->isExposed() &&
               BlackShare(OnScreen(window)) < 0.5;
    }));
    for (const char* round : {"first drawing", "after closing it"}) {
        SCOPED_TRACE(round);
        if (!Documents().empty()) {
            ui::testing::Script close;  // not saved, should the editor ask
            close.OnMessageBox().Answer(ui::IDNO);
            ASSERT_TRUE(frame.InvokeMenuItem(ui::ID_FILE_CLOSE));  // Fichier > Fermer
            ASSERT_TRUE(PumpUntil([&] { return Documents().empty(); }));
        }
        const WId before = window->winId();
        {
            ui::testing::Script sheet;  // the new drawing's sheet, on its defaults
            sheet.OnDialog(kNewDrawingSheet).Press(ui::IDOK);
            ASSERT_TRUE(frame.InvokeMenuItem(ui::ID_FILE_NEW));  // Fichier > Nouveau
            EXPECT_TRUE(sheet.Done()) << sheet.Report();
        }
        ASSERT_EQ(Documents().size(), 1u);
        EXPECT_EQ(window->winId(), before) << "the main window was made again";
        // Before the event loop runs again, the display still shows the window.
        EXPECT_LT(BlackShare(OnScreen(window)), 0.5);
        CCaoView* view = ViewOf(Documents().front());
        ASSERT_NE(view, nullptr);
        auto* gl = view->Widget()->findChild<QOpenGLWidget*>();
        ASSERT_NE(gl, nullptr);
        double blackest = 0.0;
        QImage shown;
        const bool painted = PumpUntil([&] {
            blackest = std::max(blackest, BlackShare(OnScreen(window)));
            shown = OnScreen(gl);
            return CountColour(shown, kColourCaoBackground) > shown.width() * shown.height() / 2 &&
                   CountColour(shown, kColourGrid) > 0;
        });
        EXPECT_TRUE(painted) << "the view never showed its background and grid";
        EXPECT_LT(blackest, 0.5) << "the window went black before the view painted";
        if (!painted)
            shown.save(QString::fromStdString((fs::path(VELMAR_ARTEFACTS) / "velmar-new-drawing.png").string()));
    }
}

// Adds a line across the stock in a palette colour; returns its index.
int AddLine(CCaoDocument* document, bool rising, int colour)
{
    CCaoDoc& doc = document->Doc();
    const double X = doc.GetStockX(), Y = doc.GetStockY();
    auto p = std::make_unique<CPolyligne>();
    const double xyz[6] = {X * 0.1, rising ? Y * 0.1 : Y * 0.9, 0.0,
                           X * 0.9, rising ? Y * 0.9 : Y * 0.1, 0.0};
    p->SetPoints(2, xyz);
    const int i = doc.AddEntity(std::move(p));
    doc.GetEntity(i)->SetColour(colour);
    doc.GetEntity(i)->SetThickness(1.0);
    doc.GetEntity(i)->ComputeExtents();
    doc.UpdateEntityInViews(i);
    return i;
}

// The names a pick at a world point of the XY view finds in a view.
std::vector<unsigned> PickAt(CCaoView* view, double x, double y)
{
    ViewCore& core = view->Core();
    const WorldWindow& w = core.GetWorldWindow();
    const int r = core.GetRulerThickness();
    const double px = r + (x - w.xmin) * (core.GetClientWidth() - r) / (w.xmax - w.xmin);
    const double py = (y - w.ymin) * (core.GetClientHeight() - r) / (w.ymax - w.ymin);
    const int hits = core.PickEntitiesInBox(px, py, kPickAperture, kPickAperture);
    return core.PickedNames(hits);
}

TEST_F(EditorDisplay, TwoDrawingsSideBySideDrawAndPickOnlyTheirOwn)
{
    fs::copy_file(kSample, m_dir / "a.zpn");
    fs::copy_file(kSample, m_dir / "b.zpn");
    ASSERT_TRUE(Start({(m_dir / "a.zpn").string()}));
    ASSERT_NE(m_app->OpenDocumentFile((m_dir / "b.zpn").string()), nullptr);
    auto docs = Documents();
    ASSERT_EQ(docs.size(), 2u);
    m_app->GetMainFrame()->MDITile();
    ASSERT_TRUE(PumpUntil([&] { return ViewOf(docs[0])->IsGlReady() && ViewOf(docs[1])->IsGlReady(); }));
    // Colours 4 and 5 are in neither sample drawing's entities nor the axis triad.
    const int lineA = AddLine(docs[0], true, 4);
    const int lineB = AddLine(docs[1], false, 5);
    ui::testing::ProcessEvents();
    auto grab = [](CCaoView* v) {
        auto* gl = v->Widget()->findChild<QOpenGLWidget*>();
        return gl != nullptr ? gl->grabFramebuffer() : QImage();
    };
    const QImage a = grab(ViewOf(docs[0])), b = grab(ViewOf(docs[1]));
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    m_app->GetMainFrame()->Widget()->grab().save(QString::fromStdString(
        (fs::path(VELMAR_ARTEFACTS) / "velmar-two-drawings.png").string()));
    EXPECT_GT(CountColour(a, 4), 50);
    EXPECT_EQ(CountColour(a, 5), 0);
    EXPECT_GT(CountColour(b, 5), 50);
    EXPECT_EQ(CountColour(b, 4), 0);
    // Both lines cross the middle of the stock: each view's pick finds its own.
    CCaoDoc& da = docs[0]->Doc();
    const double mx = da.GetStockX() / 2, my = da.GetStockY() / 2;
    const auto na = PickAt(ViewOf(docs[0]), mx, my);
    const auto nb = PickAt(ViewOf(docs[1]), mx, my);
    EXPECT_NE(std::find(na.begin(), na.end(), 100u + lineA), na.end());
    EXPECT_NE(std::find(nb.begin(), nb.end(), 100u + lineB), nb.end());
    for (unsigned n : nb)
        EXPECT_LT(n, 100u + static_cast<unsigned>(docs[1]->Doc().GetEntityCount()));
}

TEST_F(EditorDisplay, SixtyZoomOutsKeepSensibleRulersAndADrawnView)
{
    fs::copy_file(kSample, m_dir / "dessin.zpn");
    ASSERT_TRUE(Start({(m_dir / "dessin.zpn").string()}));
    CCaoView* view = ViewOf(Documents().front());
    ASSERT_TRUE(PumpUntil([&] { return view->IsGlReady(); }));
    for (int k = 0; k < 60; ++k)
        ASSERT_TRUE(view->DoCommand(kCmdZoomOut));  // F4
    ui::testing::ProcessEvents();
    const WorldWindow& w = view->Core().GetWorldWindow();
    EXPECT_TRUE(std::isfinite(w.xmax - w.xmin) && std::isfinite(w.ymax - w.ymin));
    EXPECT_LE(std::max(w.xmax - w.xmin, w.ymax - w.ymin), view->Core().MaxWindowSpan() * 1.000001);
    for (int which : {1, 2}) {
        const CViewRuler* ruler = view->GetRuler(which);
        ASSERT_NE(ruler, nullptr);
        const auto ticks = ruler->Ticks(400, 400);
        int labels = 0;
        double last = -1e300;
        for (const auto& t : ticks) {
            if (t.label.empty())
                continue;
            ++labels;
            EXPECT_EQ(t.label.find("2147483648"), std::string::npos);
            const double v = std::strtod(t.label.c_str(), nullptr);
            EXPECT_GT(v, last);
            EXPECT_LE(std::fabs(v), 1e7);  // a hundred times the drawing, not more
            last = v;
        }
        EXPECT_GE(labels, 1) << which;
    }
    auto* gl = view->Widget()->findChild<QOpenGLWidget*>();
    ASSERT_NE(gl, nullptr);
    const QImage image = gl->grabFramebuffer();
    const double* bg = PaletteGlEntry(kColourCaoBackground);
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - bg[0] * 255) > 3 || std::abs(p.green() - bg[1] * 255) > 3 ||
                std::abs(p.blue() - bg[2] * 255) > 3)
                ++drawn;
        }
    EXPECT_GT(drawn, 0);
}

// Adds a closed polyline through five points and makes it the only selected entity.
void SelectNewContour(CCaoDoc& doc, const double (&pts)[15])
{
    doc.DeselectAll();
    auto contour = std::make_unique<CPolyligne>();
    contour->SetPoints(5, pts);
    contour->ComputeExtents();
    doc.SelectEntity(doc.AddEntity(std::move(contour)), false);
}

// The surface button of the drawing bar, clicked with a closed contour selected, floats
// the surfaces' flyout; its bounded-plane button, clicked in turn, builds the plane.
TEST_F(EditorDisplay, SurfaceButtonOpensItsFlyoutAndBuildsABoundedPlane)
{
    fs::copy_file(kSample, m_dir / "dessin.zpn");
    ASSERT_TRUE(Start({(m_dir / "dessin.zpn").string()}));
    CCaoDocument* document = Documents().front();
    CCaoDoc& doc = document->Doc();
    ASSERT_TRUE(PumpUntil([&] { return ViewOf(document)->IsGlReady(); }));
    CMainFrame& frame = *m_app->GetMainFrame();
    auto idle = [&] {
        for (ui::ControlBar* b : frame.Bars())
            b->OnUpdateCmdUI(&frame, true);
    };
    ui::ToolBar* tools = frame.GetToolBar(IDR_TB_DRAWING);
    ui::ToolBar* flyout = frame.GetToolBar(IDR_TB_SURFACE);
    ASSERT_NE(flyout, nullptr);
    SelectNewContour(doc, {10, 10, 0, 40, 10, 0, 40, 40, 0, 10, 40, 0, 10, 10, 0});
    idle();
    ASSERT_TRUE(tools->IsButtonEnabled(kCmdSurfaceTool));
    ASSERT_TRUE(zephan_test_support::ClickToolBarButton(tools, kCmdSurfaceTool));
    ASSERT_TRUE(PumpUntil([&] { return flyout->Widget()->isVisible(); }));
    EXPECT_EQ(doc.m_interaction.mode, kModeSurfaceBuildTool);
    idle();
    EXPECT_EQ(tools->GetButtonCheck(kCmdSurfaceTool), 1);
    ASSERT_TRUE(flyout->IsButtonEnabled(kCmdBoundedPlaneTool));
    const int before = doc.GetEntityCount();
    ASSERT_TRUE(zephan_test_support::ClickToolBarButton(flyout, kCmdBoundedPlaneTool));
    ASSERT_TRUE(PumpUntil([&] { return doc.GetEntityCount() > before; }));
    EXPECT_EQ(doc.GetEntity(doc.GetEntityCount() - 1)->GetType(), kEntSurfacePlane);
    EXPECT_FALSE(flyout->Widget()->isVisible());
}

// The file dialogs as the user sees them: French titles and buttons, opened beside the
// drawing. Each is pictured, then cancelled.
TEST_F(EditorDisplay, FileDialogsSpeakFrenchAndOpenBesideTheDrawing)
{
    fs::create_directories(m_dir / "dessins");
    fs::copy_file(kSample, m_dir / "dessins" / "piece.zpn");
    ASSERT_TRUE(Start({(m_dir / "dessins" / "piece.zpn").string()}));
    struct Seen {
        QString title, folder;
        QStringList buttons;
    };
    struct Case {
        unsigned command;
        const char* picture;
        const char* title;
        const char* accept;
    };
    const Case cases[] = {
        {57604, "velmar-save-as.png", "Enregistrer sous", "Enregistrer"},
        {57601, "velmar-open.png", "Ouvrir", "Ouvrir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        Seen seen;
        bool answered = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || answered || !dialog->isVisible())
                return;
            answered = true;
            dialog->grab().save(QString::fromStdString((fs::path(VELMAR_ARTEFACTS) / c.picture).string()));
            seen.title = dialog->windowTitle();
            seen.folder = dialog->directory().absolutePath();
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->isVisible())
                    seen.buttons << b->text().remove('&');
            dialog->reject();
        });
        poll.start(50);
        EXPECT_TRUE(m_app->GetMainFrame()->InvokeMenuItem(c.command));
        poll.stop();
        ASSERT_TRUE(answered);
        EXPECT_EQ(seen.title.toStdString(), c.title);
        EXPECT_TRUE(seen.buttons.contains(QString::fromUtf8(c.accept))) << seen.buttons.join("|").toStdString();
        EXPECT_TRUE(seen.buttons.contains(QStringLiteral("Annuler"))) << seen.buttons.join("|").toStdString();
        EXPECT_EQ(fs::path(seen.folder.toStdString()), m_dir / "dessins");
    }
}

}  // namespace

// The box of the pixels of a palette entry's colour: x0, y0, x1, y1 (x1 < x0 when none).
QRect ColourBox(const QImage& image, int entry)
{
    const double* c = PaletteGlEntry(entry);
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - c[0] * 255) < 3 && std::abs(p.green() - c[1] * 255) < 3 &&
                std::abs(p.blue() - c[2] * 255) < 3)
                box = box.united(QRect(x, y, 1, 1));
        }
    return box;
}

// The view buttons of the main tool bar on a drawing with 3D entities: a polyline rising
// straight up from the sheet at x = y = 20 and a vertical plane built with the surface
// flyout, as drawn and once saved and opened again. Each button shows the drawing from its
// side: the rising polyline is at most a dot from above, a tall stroke on the left from the
// front (XZ), on the right from the side (YZ, whose y axis points left) and a shorter
// stroke in perspective.
TEST_F(EditorDisplay, ViewButtonsTurnADrawingWithThreeDimensionalEntities)
{
    fs::copy_file(kSample, m_dir / "dessin.zpn");
    ASSERT_TRUE(Start({(m_dir / "dessin.zpn").string()}));
    CCaoDocument* document = Documents().front();
    CCaoDoc& doc = document->Doc();
    CCaoView* view = ViewOf(document);
    ASSERT_TRUE(PumpUntil([&] { return view->IsGlReady(); }));
    CMainFrame& frame = *m_app->GetMainFrame();
    auto idle = [&] {
        for (ui::ControlBar* b : frame.Bars())
            b->OnUpdateCmdUI(&frame, true);
    };
    // Colour 4 is in neither the sample's entities nor the axis triad.
    auto rising = std::make_unique<CPolyligne>();
    const double xyz[6] = {20, 20, 0, 20, 20, 40};
    rising->SetPoints(2, xyz);
    const int line = doc.AddEntity(std::move(rising));
    doc.GetEntity(line)->SetColour(4);
    doc.GetEntity(line)->SetThickness(1.0);
    doc.GetEntity(line)->ComputeExtents();
    doc.UpdateEntityInViews(line);
    SelectNewContour(doc, {60, 10, 0, 90, 10, 0, 90, 10, 20, 60, 10, 20, 60, 10, 0});
    idle();
    ASSERT_TRUE(zephan_test_support::ClickToolBarButton(frame.GetToolBar(IDR_TB_DRAWING), kCmdSurfaceTool));
    ui::ToolBar* flyout = frame.GetToolBar(IDR_TB_SURFACE);
    ASSERT_TRUE(PumpUntil([&] { return flyout->Widget()->isVisible(); }));
    idle();
    const int before = doc.GetEntityCount();
    ASSERT_TRUE(zephan_test_support::ClickToolBarButton(flyout, kCmdBoundedPlaneTool));
    ASSERT_TRUE(PumpUntil([&] { return doc.GetEntityCount() > before; }));
    doc.DeselectAll();

    ui::ToolBar* bar = frame.GetToolBar(IDR_TB_MAIN);
    struct Case {
        unsigned button;
        const char* name;
        int viewType;
        int minHeight, maxHeight;  // of the rising polyline's stroke, in pixels
        int side;                  // -1 in the left half of the view, 1 the right, 0 either
    };
    const Case cases[] = {
        {kCmdViewFront, "XZ", kViewXZ, 100, 10000, -1},
        {kCmdViewLeft, "YZ", kViewYZ, 100, 10000, 1},
        {kCmdViewPerspective, "perspective", kViewPerspective, 20, 10000, 0},
        {kCmdViewTop, "XY", kViewXY, 0, 10, -1},
    };
    // The drawing as just drawn, then saved and opened again with Fichier > Ouvrir.
    for (const char* round : {"drawn", "reopened"}) {
        SCOPED_TRACE(round);
        if (std::string(round) == "reopened") {
            const std::string saved = (m_dir / "trois-d.zpn").string();
            ASSERT_EQ(doc.SaveDocumentTo(saved), 0);
            {
                ui::testing::Script close;
                close.OnMessageBox().Answer(ui::IDNO);
                ASSERT_TRUE(frame.InvokeMenuItem(ui::ID_FILE_CLOSE));  // Fichier > Fermer
            }
            ASSERT_TRUE(PumpUntil([&] { return Documents().empty(); }));
            ui::testing::Script open;
            open.OnFileDialog().Choose(saved);
            ASSERT_TRUE(frame.InvokeMenuItem(ui::ID_FILE_OPEN));  // Fichier > Ouvrir
            ASSERT_EQ(Documents().size(), 1u);
            view = ViewOf(Documents().front());
            ASSERT_NE(view, nullptr);
            ASSERT_TRUE(PumpUntil([&] { return view->IsGlReady(); }));
        }
        auto* gl = view->Widget()->findChild<QOpenGLWidget*>();
        ASSERT_NE(gl, nullptr);
        ui::testing::ProcessEvents();
        QImage previous = OnScreen(gl);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            idle();
            ASSERT_TRUE(bar->IsButtonEnabled(c.button));
            ASSERT_TRUE(zephan_test_support::ClickToolBarButton(bar, c.button));
            QImage shown;
            const bool changed = PumpUntil([&] {
                shown = OnScreen(gl);
                return shown != previous && (c.minHeight == 0 || ColourBox(shown, 4).isValid());
            });
            shown.save(QString::fromStdString((fs::path(VELMAR_ARTEFACTS) /
                                               (std::string("velmar-view-") + round + "-" + c.name + ".png"))
                                                  .string()));
            EXPECT_TRUE(changed) << "the view did not change";
            EXPECT_EQ(view->Core().GetViewType(), c.viewType);
            idle();
            EXPECT_EQ(bar->GetButtonCheck(c.button), 1);
            const QRect stroke = ColourBox(shown, 4);
            EXPECT_GE(stroke.height(), c.minHeight);
            EXPECT_LE(stroke.height(), c.maxHeight);
            if (c.side != 0 && stroke.isValid()) {
                EXPECT_EQ(stroke.center().x() < shown.width() / 2 ? -1 : 1, c.side);
            }
            previous = shown;
        }
    }
}
