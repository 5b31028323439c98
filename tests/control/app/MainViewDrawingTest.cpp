// What the program's own kit shows in the windows: the shipped sample loaded into the main view,
// the run window's view buttons and scroll bars, the material removal of "Réaliste" with the
// pixels a cut changes drawn as it cuts, and the machine view with the shipped machine's solids.
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWidget>

#include "ProgramKitFixture.h"
#include "control/app/ProgramKit.h"
#include "control/app/RunWindow.h"
#include "control/sim/cl/KitSettings.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/render/KitFacade.h"
#include "control/sim/render/KitImage.h"
#include "control/sim/render/KitModel.h"
#include "control/sim/render/KitSim.h"
#include "control/sim/render/KitViews.h"
#include "control/sim/render/KitWindow.h"
#include "platform/ui/DrawingSurface.h"

namespace rastor::testing {
namespace {

namespace sim = control::sim;
namespace gfx = platform::gfx;

// The part of the window the picture covers: its pixels apart from the background.
struct Extent {
    int count = 0;
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    int Width() const { return right - left + 1; }
    int Height() const { return bottom - top + 1; }
};

class MainViewDrawing : public ProgramKitFixture {
protected:
    static void SetUpTestSuite() { StartKit(0, 0, 0); }
    // "&Charger" with the file dialog answering the file; the boxes of the load answered.
    void LoadFile(const std::string& file)
    {
        ui::testing::Script script;
        script.OnFileDialog().Choose(file);
        for (int i = 0; i < 3; ++i)
            script.OnMessageBox();
        Click(IDC_LOAD);
        ui::testing::ProcessEvents();
        ASSERT_EQ(Loaded().machiningFilePath, file);
    }
    std::string ShippedSample()
    {
        std::ifstream in(std::string(RASTOR_RESOURCES) + "/samples/exemple.pcb", std::ios::binary);
        return Write("exemple.pcb", std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}));
    }
    // A stock 100 x 60 x 20 below Z 0 in the stock's colour, tool 3 in green, and the outline of
    // a pocket cut 2 deep from a full first point.
    static std::vector<uint8_t> PocketPcb()
    {
        control::PcbWriter w;
        control::PcbStockDef stock;
        stock.sizeX = 100, stock.sizeY = 60, stock.sizeZ = 20;
        stock.red = 200, stock.green = 200, stock.blue = 0;
        w.StockDefinition(stock);
        control::PcbToolDef t;
        t.number = 3, t.diameter = 6, t.cuttingHeight = 20, t.usableHeight = 40, t.name = "Fraise 6";
        t.green = 200;
        w.ToolDefinition(t);
        w.SpindleSpeed(18000);
        w.ToolChange(3);
        w.Rapid(PcbPointRecord::Xyz(10, 10, 5));
        w.Linear(PcbPointRecord::OnlyZ(-2));
        w.Linear(PcbPointRecord::Xy(90, 10));
        w.Linear(PcbPointRecord::Xy(90, 50));
        w.Linear(PcbPointRecord::Xy(10, 50));
        w.Linear(PcbPointRecord::Xy(10, 10));
        w.Rapid(PcbPointRecord::OnlyZ(5));
        w.End();
        return w.TakeBytes();
    }
    void LoadPocket() { LoadFile(Write("poche.pcb", PocketPcb())); }
    // The run window of the given kind, on the program's kit, in wireframe (the window keeps
    // its display style from one opening to the next).
    static void OpenRunWindow(int kind)
    {
        // No machine is attached: the window does not watch one.
        Flags().noMachine = true;
        CurrentRun().runKind = kind;
        ASSERT_TRUE(RunWindow().EnsureWindow());
        ui::testing::ProcessEvents();
        ClickRun(IDC_RUN_WIREFRAME);
    }

    // The window the kit draws into, and what it was last handed.
    static ui::DrawingSurface& Surface()
    {
        return *sim::KitWindows[sim::KitCurrentWindow].handle;
    }
    static std::vector<gfx::COLORREF> Picture()
    {
        ui::testing::ProcessEvents();
        ui::DrawingSurface& s = Surface();
        std::vector<gfx::COLORREF> pixels;
        for (int y = 0; y < s.Height(); ++y)
            for (int x = 0; x < s.Width(); ++x)
                pixels.push_back(s.PresentedPixel(x, y));
        return pixels;
    }
    static gfx::COLORREF Full(std::int32_t colour) { return sim::KitPaletteColour(sim::KitColourFull(colour)); }
    // Where pixels other than the background, or only those of one colour, lie.
    static Extent Drawn(const std::vector<gfx::COLORREF>& picture, gfx::COLORREF only = gfx::CLR_INVALID)
    {
        const gfx::COLORREF background = Full(sim::KitColourSlots.background);
        const int width = Surface().Width();
        Extent e;
        for (std::size_t i = 0; i < picture.size(); ++i) {
            if (only != gfx::CLR_INVALID ? picture[i] != only : picture[i] == background)
                continue;
            const int x = int(i % std::size_t(width)), y = int(i / std::size_t(width));
            ++e.count;
            e.left = std::min(e.left, x), e.right = std::max(e.right, x);
            e.top = std::min(e.top, y), e.bottom = std::max(e.bottom, y);
        }
        return e;
    }
    // The screen rectangle of a model box under the kit's current view.
    static Extent Projected(const float lo[3], const float hi[3])
    {
        double ax[3], ay[3], scale = 0, ox = 0, oy = 0;
        EXPECT_TRUE(Kit().ViewProjection(ax, ay, scale, ox, oy));
        Extent e;
        for (int corner = 0; corner < 8; ++corner) {
            const double p[3] = {(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1],
                                 (corner & 4) ? hi[2] : lo[2]};
            const int x = int(std::lround(ox + scale * (ax[0] * p[0] + ax[1] * p[1] + ax[2] * p[2])));
            const int y = int(std::lround(oy - scale * (ay[0] * p[0] + ay[1] * p[1] + ay[2] * p[2])));
            e.left = std::min(e.left, x), e.right = std::max(e.right, x);
            e.top = std::min(e.top, y), e.bottom = std::max(e.bottom, y);
        }
        return e;
    }
    static void ExpectInside(const Extent& e)
    {
        EXPECT_GE(e.left, 0);
        EXPECT_GE(e.top, 0);
        EXPECT_LT(e.right, Surface().Width());
        EXPECT_LT(e.bottom, Surface().Height());
    }
    // A picture fitted to the window fills most of it one way or the other.
    static void ExpectFills(const Extent& e)
    {
        EXPECT_TRUE(e.Width() >= Surface().Width() / 2 || e.Height() >= Surface().Height() / 2)
            << e.Width() << " x " << e.Height() << " in " << Surface().Width() << " x " << Surface().Height();
    }
    // Pixels of the kit's picture in any shade of a colour.
    static int Shown(std::int32_t colour)
    {
        const sim::KitImage& image = sim::KitWindowImage;
        int n = 0;
        for (std::size_t i = 0; i < std::size_t(image.width) * std::size_t(image.height); ++i)
            n += image.ibuffer[i] >= sim::KitColourFirst(colour) && image.ibuffer[i] <= sim::KitColourFull(colour);
        return n;
    }
    static int Differing(const std::vector<gfx::COLORREF>& a, const std::vector<gfx::COLORREF>& b)
    {
        int n = 0;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
            n += a[i] != b[i] ? 1 : 0;
        return n;
    }
    static void WaitForSimulationEnd()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (CurrentRun().running && std::chrono::steady_clock::now() < end) {
            ui::testing::ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(CurrentRun().running);
    }
};

// The pocket and its stock, seen from every side.
constexpr float kLow[3] = {0, 0, -20}, kHigh[3] = {100, 60, 5};

// The shipped sample loaded with "&Charger": the main view's drawing shows its path across a
// good part of the drawing, and nothing of it outside.
TEST_F(MainViewDrawing, TheShippedSampleFillsTheMainView)
{
    Start();
    LoadFile(ShippedSample());
    QWidget* area = Form().GetDlgItem(IDC_DRAWING_AREA).Widget();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(Surface().Widget()->parentWidget(), area);
    // The stock the loader made of the program lies inside the drawing.
    const sim::ENT& stock = sim::KitModelSlots[0].body;
    const float lo[3] = {stock.limitsMin.x, stock.limitsMin.y, stock.limitsMin.z};
    const float hi[3] = {stock.limitsMax.x, stock.limitsMax.y, stock.limitsMax.z};
    ExpectInside(Projected(lo, hi));
    const Extent path = Drawn(Picture());
    EXPECT_GT(path.count, 20);
    EXPECT_TRUE(path.Width() >= Surface().Width() / 4 || path.Height() >= Surface().Height() / 4)
        << path.Width() << " x " << path.Height();
}

// Each view button of the run window turns the view to its side and fits the loaded path and
// its stock inside the drawing; "Vue pièce" brings the part back fitted after the machine.
TEST_F(MainViewDrawing, ViewButtonsFitThePathAndStockInsideTheDrawing)
{
    Start();
    LoadPocket();
    OpenRunWindow(0);
    struct Case {
        unsigned before, button;
        double screenX[3], screenY[3];
    };
    const double s = std::sqrt(0.5), i = std::sqrt(1.0 / 6.0);
    // The window opens on the machine, the part seen from the isometric side.
    ASSERT_EQ(sim::KitViewMode, 0);
    const Case cases[] = {
        {0, IDC_RUN_PART_VIEW, {s, s, 0}, {-i, i, 2 * i}},
        {0, IDC_RUN_VIEW_XY, {1, 0, 0}, {0, 1, 0}},
        {0, IDC_RUN_VIEW_ISO, {s, s, 0}, {-i, i, 2 * i}},
        {0, IDC_RUN_VIEW_XZ, {1, 0, 0}, {0, 0, 1}},
        {0, IDC_RUN_VIEW_YZ, {0, 1, 0}, {0, 0, 1}},
        {IDC_RUN_MACHINE_VIEW, IDC_RUN_PART_VIEW, {0, 1, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        if (c.before != 0)
            ClickRun(c.before);
        ClickRun(c.button);
        EXPECT_EQ(sim::KitViewMode, 1);
        double ax[3], ay[3], scale, ox, oy;
        ASSERT_TRUE(Kit().ViewProjection(ax, ay, scale, ox, oy));
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(ax[k], c.screenX[k], 1e-4) << k;
            EXPECT_NEAR(ay[k], c.screenY[k], 1e-4) << k;
        }
        const Extent box = Projected(kLow, kHigh);
        ExpectInside(box);
        ExpectFills(box);
        const Extent drawn = Drawn(Picture());
        ExpectInside(drawn);
        EXPECT_GT(drawn.count, 100);
    }
}

// A step of either scroll bar moves the picture by the step, the other way.
TEST_F(MainViewDrawing, ScrollBarsPanThePicture)
{
    Start();
    LoadPocket();
    OpenRunWindow(0);
    ClickRun(IDC_RUN_VIEW_XY);
    struct Case {
        unsigned bar;
        QAbstractSlider::SliderAction action;
        int dx, dy;
    };
    const Case cases[] = {
        {IDC_RUN_HSCROLL, QAbstractSlider::SliderSingleStepAdd, -10, 0},
        {IDC_RUN_HSCROLL, QAbstractSlider::SliderPageStepSub, 50, 0},
        {IDC_RUN_VSCROLL, QAbstractSlider::SliderSingleStepAdd, 0, -10},
        {IDC_RUN_VSCROLL, QAbstractSlider::SliderPageStepSub, 0, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bar);
        const Extent before = Drawn(Picture());
        auto* bar = qobject_cast<QScrollBar*>(ui::testing::FindControl(RunWindow().Widget(), c.bar).Widget());
        ASSERT_NE(bar, nullptr);
        ASSERT_TRUE(bar->isEnabled());
        bar->triggerAction(c.action);
        const Extent after = Drawn(Picture());
        EXPECT_EQ(after.left - before.left, c.dx);
        EXPECT_EQ(after.right - before.right, c.dx);
        EXPECT_EQ(after.top - before.top, c.dy);
        EXPECT_EQ(after.bottom - before.bottom, c.dy);
    }
}

// The mouse on the picture (the kit's own window over the drawing surface): a right drag zooms
// on its rectangle, a left drag turns the view.
TEST_F(MainViewDrawing, MouseOnThePictureZoomsAndTurns)
{
    Start();
    LoadPocket();
    OpenRunWindow(0);
    ClickRun(IDC_RUN_PART_VIEW);
    ClickRun(IDC_RUN_VIEW_XY);
    QWidget* area = RunWindow().GetDlgItem(IDC_RUN_SURFACE).Widget();
    ASSERT_NE(area, nullptr);
    auto mouse = [area](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, int x, int y) {
        QWidget* under = area->childAt(x, y) != nullptr ? area->childAt(x, y) : area;
        const QPointF at = under->mapFrom(area, QPointF(x, y));
        QMouseEvent e(type, at, under->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(under, &e);
    };
    ASSERT_EQ(area->childAt(100, 100), Surface().Widget());
    const double scale = sim::CurrentView().scale;
    mouse(QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, 100, 100);
    mouse(QEvent::MouseMove, Qt::NoButton, Qt::RightButton, 150, 150);
    mouse(QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, 200, 200);
    EXPECT_EQ(sim::CurrentView().kind, 2);
    EXPECT_GT(sim::CurrentView().scale, scale * 2);

    const sim::KitMat before = sim::CurrentView().rotation;
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, 100, 100);
    mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, 110, 105);
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, 110, 105);
    EXPECT_NE(std::memcmp(&before, &sim::CurrentView().rotation, sizeof before), 0);
}

// "Réaliste" shows the stock; "Lancer" runs the simulation to its end and the pocket's outline
// is cut out of it.
TEST_F(MainViewDrawing, RealisticSimulationCutsTheStock)
{
    Start();
    LoadPocket();
    OpenRunWindow(1);
    ClickRun(IDC_RUN_VIEW_XY);
    ClickRun(IDC_RUN_REALISTIC);
    ASSERT_EQ(sim::KitViewMode, 2);
    const std::vector<gfx::COLORREF> whole = Picture();
    EXPECT_GT(Shown(sim::KitColourSlots.stock), 1000);
    EXPECT_EQ(Shown(sim::KitToolColour(3)), 0);

    RunWindow().SetDlgItemText(IDC_RUN_START_PERCENT, "0");
    ClickRun(IDC_RUN_LAUNCH);
    WaitForSimulationEnd();
    const std::vector<gfx::COLORREF> cut = Picture();
    EXPECT_GT(Differing(whole, cut), 200);
    // The cut floor shows in the tool's colour.
    EXPECT_GT(Shown(sim::KitToolColour(3)), 200);
    ClickRun(IDC_RUN_QUIT);   // a simulation shows "Quitter", not OK
}

// While a run goes, a move's cut shows at once, before the picture is drawn again: the surfaces
// it takes away are marked in red. Before "Lancer" a cut is only seen once the picture is drawn.
TEST_F(MainViewDrawing, CutPixelsAreDrawnWhileTheRunCuts)
{
    Start();
    LoadPocket();
    OpenRunWindow(1);
    ClickRun(IDC_RUN_VIEW_XY);
    ClickRun(IDC_RUN_REALISTIC);
    RunWindow().SetDlgItemText(IDC_RUN_START_PERCENT, "0");
    // The slowest speed: the window's own steps wait ten seconds, the test cuts by itself.
    auto* speed = qobject_cast<QAbstractSlider*>(ui::testing::FindControl(RunWindow().Widget(), IDC_RUN_SPEED).Widget());
    ASSERT_NE(speed, nullptr);
    speed->setSliderPosition(1);
    ASSERT_EQ(CurrentRun().simSpeed, 1);
    auto redPixels = [] {
        gfx::DeviceContext* dc = sim::KitWindowImage.dc;
        sim::GxLineBatchFlush(dc);
        int n = 0;
        for (int y = 0; y < sim::KitWindowImage.height; ++y)
            for (int x = 0; x < sim::KitWindowImage.width; ++x) {
                const gfx::COLORREF c = sim::KitWindowImage.bitmap->PixelAt(x, y);
                n += gfx::GetRValue(c) > 0 && gfx::GetGValue(c) == 0 && gfx::GetBValue(c) == 0;
            }
        return n;
    };
    ASSERT_EQ(redPixels(), 0);
    sim::KitSimRunFlag = 0;
    ClickRun(IDC_RUN_LAUNCH);
    ASSERT_EQ(sim::KitSimRunFlag, 1);
    const int before = redPixels();
    Kit().KitSimCutLink(3);   // the plunge and the first side
    EXPECT_GT(redPixels() - before, 20);
    ClickRun(IDC_RUN_PAUSE);
}

// "Vue machine" poses the shipped machine's bed, gantry, carriage and spindle around the part,
// the spindle standing over the tool; "Vue pièce" gives the part alone again.
TEST_F(MainViewDrawing, MachineViewDrawsThePosedSolids)
{
    Start();
    LoadPocket();
    OpenRunWindow(0);
    ASSERT_TRUE(Kit().KitHasMachineModel());
    ClickRun(IDC_RUN_MACHINE_VIEW);
    ASSERT_EQ(sim::KitViewMode, 0);
    ClickRun(IDC_RUN_VIEW_XY);
    const std::vector<gfx::COLORREF> machine = Picture();
    struct Solid {
        const char* colour;
        int least;
    };
    const Solid solids[] = {{"grey", 200}, {"blue", 200}, {"white", 50}, {"orange", 50}};
    for (const Solid& solid : solids) {
        SCOPED_TRACE(solid.colour);
        const Extent e = Drawn(machine, Full(sim::KitColorAlloc(solid.colour, 1)));
        EXPECT_GT(e.count, solid.least);
        ExpectInside(e);
    }
    // The spindle seen from the top is centred on the tool, at the program's first point.
    const Extent spindle = Drawn(machine, Full(sim::KitColorAlloc("orange", 1)));
    float tool[3];
    Kit().KitGetToolPosition(tool);
    const Extent at = Projected(tool, tool);
    EXPECT_NEAR((spindle.left + spindle.right) / 2.0, at.left, 3);
    EXPECT_NEAR((spindle.top + spindle.bottom) / 2.0, at.top, 3);

    // The window shown and laid out again at a new size keeps the machine shown.
    RunWindow().Widget()->show();
    QWidget* area = RunWindow().GetDlgItem(IDC_RUN_SURFACE).Widget();
    area->setFixedSize(area->width() - 40, area->height() - 30);
    ui::testing::ProcessEvents();
    ASSERT_EQ(Surface().Width(), area->width());
    EXPECT_EQ(sim::KitViewMode, 0);
    EXPECT_GT(Drawn(Picture(), Full(sim::KitColorAlloc("grey", 1))).count, 200);

    ClickRun(IDC_RUN_PART_VIEW);
    EXPECT_EQ(sim::KitViewMode, 1);
    EXPECT_EQ(Drawn(Picture(), Full(sim::KitColorAlloc("grey", 1))).count, 0);
}

// Under a display (xcb), the run window's machine view and its material removal are kept as
// pictures in the build folder.
TEST_F(MainViewDrawing, RunWindowScreenshot)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "no display";
    Start();
    LoadPocket();
    OpenRunWindow(1);
    ClickRun(IDC_RUN_MACHINE_VIEW);
    ui::testing::ProcessEvents();
    EXPECT_TRUE(RunWindow().Widget()->grab().save(RASTOR_ARTEFACTS "/rastor-machine-view.png", "PNG"));
    ClickRun(IDC_RUN_PART_VIEW);
    ClickRun(IDC_RUN_REALISTIC);
    RunWindow().SetDlgItemText(IDC_RUN_START_PERCENT, "0");
    ClickRun(IDC_RUN_LAUNCH);
    WaitForSimulationEnd();
    EXPECT_TRUE(RunWindow().Widget()->grab().save(RASTOR_ARTEFACTS "/rastor-realistic.png", "PNG"));
    ClickRun(IDC_RUN_QUIT);   // a simulation shows "Quitter", not OK
}

}  // namespace
}  // namespace rastor::testing
