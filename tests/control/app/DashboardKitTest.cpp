// The dashboard with the program's own simulation kit: the travel box is the kit's picture,
// the schematic lands on it with the kit's projection, and closing gives the main view its
// display switches back.
#include "tests/control/app/DashboardFixture.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <memory>

#include "control/app/ProgramKit.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/render/KitFacade.h"
#include "control/sim/render/KitModel.h"
#include "control/sim/render/KitViews.h"
#include "control/sim/render/KitWindow.h"
#include "platform/ui/DrawingSurface.h"

namespace rastor::testing {
namespace {

namespace sim = control::sim;

constexpr QRgb kBlue = qRgb(0, 0, 255), kRed = qRgb(255, 0, 0), kOrange = qRgb(255, 128, 0);

// The main view's drawing area the kit is bound to before and after the dashboard, as the
// program binds it.
QWidget& MainArea()
{
    static QWidget* area = [] {
        auto* w = new QWidget;
        w->resize(640, 480);
        return w;
    }();
    return *area;
}

class DashboardKit : public DashboardFixture {
protected:
    static void SetUpTestSuite()
    {
        ui::testing::EnsureApplication();
        sim::KitSetBaseFolder(std::string(ZEPHAN_TEST_DATA_DIR) + "/../../resources/Rastor");
        ASSERT_EQ(sim::KitInit(255, 255, 255, 20, "Simulation\\Ostrel.dat"), 0);
    }
    void SetUp() override
    {
        DashboardFixture::SetUp();
        SetKit(&ProgramKit());
        ASSERT_EQ(ProgramKit().KitAttachWindow(&MainArea(), 640, 480, 1), 0);
    }
    void TearDown() override
    {
        DashboardFixture::TearDown();
        // The main view takes the kit back once the dashboard is gone.
        ProgramKit().KitAttachWindow(&MainArea(), 640, 480, 1);
    }
    // The dashboard's drawing surface as the screen shows it: the kit's picture, then the
    // schematic painted over it.
    static QImage Shown(CTableauBord& d)
    {
        ui::testing::ProcessEvents();
        return d.Surface()->Widget()->grab().toImage();
    }
    // Where the kit's current view puts a point of the machine.
    static QPoint At(float x, float y, float z)
    {
        const sim::KitVec p = sim::ViewProject(sim::CurrentView(), {x, y, z});
        return {static_cast<int>(p.x), static_cast<int>(p.y)};
    }
    static bool Near(const QImage& image, QPoint p, QRgb colour, int reach = 2)
    {
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
                const QPoint q(p.x() + dx, p.y() + dy);
                if (image.valid(q) && (image.pixel(q) & 0xffffff) == (colour & 0xffffff))
                    return true;
            }
        return false;
    }
};

TEST_F(DashboardKit, SchematicLandsOnTheKitsTravelBox)
{
    CTableauBord& d = Open();
    ASSERT_NE(d.Surface(), nullptr);
    // Travel -100..500, -50..350, -20..100 around the spindle at 100, 50, 30.
    const JogState& jog = Jog();
    ASSERT_FLOAT_EQ(jog.limitMin[0], -100);
    ASSERT_FLOAT_EQ(jog.limitMax[2], 100);
    // The kit draws the travel box as its edges in the outline blue, turned from the
    // isometric view, in its solid mode.
    EXPECT_EQ(sim::KitModelSlots[1].kind, 1);
    EXPECT_EQ(sim::KitRenderMode, 1);
    EXPECT_EQ(sim::KitShowStock, 1);
    const auto& lo = jog.limitMin;
    const auto& hi = jog.limitMax;
    const auto& t = jog.position;
    // As laid out at opening, then with the window made larger by the user: the kit's picture
    // follows the surface's size and the schematic follows the kit.
    for (const QSize size : {QSize(), QSize(1100, 900)}) {
        if (size.isValid())
            d.Widget()->resize(size);
        const QImage shown = Shown(d);
        ASSERT_EQ(shown.height(), d.Surface()->Height());
        if (!size.isValid())
            shown.save(RASTOR_ARTEFACTS "/rastor-dashboard-kit.png", "PNG");
        // The kit fitted the travel to the surface as it is now: the box's middle in the
        // window's middle.
        const QPoint middle = At((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2);
        EXPECT_NEAR(middle.x(), shown.width() / 2, shown.width() / 10);
        EXPECT_NEAR(middle.y(), shown.height() / 2, shown.height() / 10);
        const struct {
            const char* name;
            QPoint at;
            QRgb colour;
        } cases[] = {
            // The box's edges come from the kit's picture only (no fallback box is drawn).
            {"kit box: edge along X, bottom front", At((lo[0] + hi[0]) / 2, lo[1], lo[2]), kBlue},
            {"kit box: edge along Z, back right", At(hi[0], hi[1], (lo[2] + hi[2]) / 2), kBlue},
            // The schematic, projected as the kit projects: the travel plane at the spindle's
            // height and its line through the spindle.
            {"travel plane edge at the spindle's height", At(lo[0], (lo[1] + hi[1]) / 2, t[2]), kRed},
            {"line through the spindle along X", At((lo[0] + t[0]) / 2, t[1], t[2]), kRed},
            // Zero stock: its X planes go through the part origin.
            {"stock plane X = 0, its front edge", At(0, lo[1], (lo[2] + hi[2]) / 2 + 7), kOrange},
        };
        for (const auto& c : cases) {
            EXPECT_TRUE(shown.rect().contains(c.at)) << c.name;
            EXPECT_TRUE(Near(shown, c.at, c.colour))
                << c.name << " at " << c.at.x() << ", " << c.at.y() << " in " << shown.width() << " x "
                << shown.height();
        }
    }
}

TEST_F(DashboardKit, ClosingGivesTheMainViewItsSwitchesBackAndFreesTheBox)
{
    for (const bool validate : {true, false}) {
        CTableauBord& d = Open();
        ASSERT_EQ(sim::KitModelSlots[1].kind, 1);
        if (validate)
            d.OnOK();
        else
            d.OnCancel();
        EXPECT_EQ(sim::KitModelSlots[1].kind, 0) << validate;
        EXPECT_EQ(sim::KitRenderMode, 0) << validate;
        EXPECT_EQ(sim::KitShowStock, 0) << validate;
        d.DestroyWindow();
        ProgramKit().KitAttachWindow(&MainArea(), 640, 480, 1);
    }
}

}  // namespace
}  // namespace rastor::testing
