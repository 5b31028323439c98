// The progress window on the offscreen platform: its picture, its Stop
// button through the event pump, and the main frame kept out of reach while
// it is open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

#include "editor/geometry/ContourOffset.h"
#include "editor/machining/DlgProgression.h"
#include "editor/machining/Machining2D.h"
#include "MachiningTestSupport.h"
#include "platform/ui/App.h"
#include "platform/ui/EventPump.h"
#include "platform/ui/Frame.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Testing.h"
#include "platform/ui/ViewSupport.h"

namespace {

std::uint32_t PixelAt(const ui::Picture& p, int x, int y)
{
    return p.pixels.at(static_cast<std::size_t>(y) * p.width + x);
}

void Click(QWidget* target)
{
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    const QPointF global = target->mapToGlobal(at);
    QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                        Qt::LeftButton, Qt::LeftButton,
                                                        Qt::NoModifier));
    QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                        Qt::LeftButton, Qt::NoButton,
                                                        Qt::NoModifier));
}

class Progression : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ui::testing::EnsureApplication(); }
    CDlgProgression dlg;
};

}  // namespace

TEST_F(Progression, PositionsFillThePictureFromTheLeft)
{
    EXPECT_EQ(dlg.SetPos(50), 0);  // no window yet: nothing
    EXPECT_EQ(dlg.GetPos(), 0);

    dlg.Create("Progression");
    EXPECT_FALSE(dlg.Window().IsVisible());  // shown by the first position
    dlg.SetPos(150);
    EXPECT_TRUE(dlg.Window().IsVisible());
    EXPECT_EQ(dlg.GetPos(), 100);
    ui::Picture shot = dlg.Window().Grab();
    ASSERT_EQ(shot.width, CDlgProgression::kPictureWidth);
    ASSERT_EQ(shot.height, CDlgProgression::kPictureHeight);
    const ui::Picture& full = CDlgProgression::FullPicture();
    const ui::Picture& empty = CDlgProgression::EmptyPicture();
    const int y = 200;
    EXPECT_EQ(PixelAt(shot, 427, y), PixelAt(full, 427, y));

    const int repaints = dlg.Window().RepaintCount();
    dlg.SetPos(120);  // the same width: nothing repainted
    EXPECT_EQ(dlg.Window().RepaintCount(), repaints);
    dlg.SetPos(40);
    EXPECT_EQ(dlg.GetPos(), 40);
    shot = dlg.Window().Grab();
    EXPECT_EQ(PixelAt(shot, 100, y), PixelAt(full, 100, y));
    EXPECT_EQ(PixelAt(shot, 300, y), PixelAt(empty, 300, y));
    EXPECT_NE(PixelAt(full, 300, y), PixelAt(empty, 300, y));
    dlg.Destroy();
    EXPECT_EQ(dlg.SetPos(10), 0);
}

TEST_F(Progression, StopHidesTheWindowAndEndsThePumping)
{
    dlg.Create("Progression");
    dlg.SetPos(10);
    auto* stop = dlg.Window().Widget()->findChild<QPushButton*>("id:1291");
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text(), "Stop");
    Click(stop);
    dlg.PumpMessages();
    EXPECT_TRUE(dlg.IsCancelled());
    EXPECT_TRUE(dlg.StopPressed());
    EXPECT_FALSE(dlg.Window().IsVisible());

    bool handled = false;
    QTimer::singleShot(0, [&handled] { handled = true; });
    dlg.PumpMessages();
    EXPECT_FALSE(handled);  // after Stop nothing is taken any more
    dlg.SetPos(20);         // a position shows the window again
    EXPECT_TRUE(dlg.Window().IsVisible());
    EXPECT_TRUE(dlg.IsCancelled());
    dlg.Destroy();

    dlg.Create("Progression");
    EXPECT_FALSE(dlg.IsCancelled());
    EXPECT_EQ(dlg.GetPos(), 0);
    dlg.PumpMessages();
    EXPECT_TRUE(handled);
    dlg.Destroy();
}

TEST_F(Progression, OnlyTheProgressWindowTakesInputWhileItIsOpen)
{
    ui::WinApp app("MachiningProgress");
    ui::RegisterMenu({9001, {ui::MenuItem::Popup("Fichier", {ui::MenuItem::Command(57665, "Quitter")})}});
    auto* frame = new ui::MDIFrameWnd();
    ASSERT_TRUE(frame->LoadFrame(9001));
    app.SetMainWnd(frame);
    QWidget* main = frame->Widget();
    ASSERT_NE(main, nullptr);
    main->show();
    auto* inside = new QPushButton("Ici", main);
    int clicks = 0;
    QObject::connect(inside, &QPushButton::clicked, [&clicks] { ++clicks; });
    QPushButton other("Ailleurs");
    other.show();
    QObject::connect(&other, &QPushButton::clicked, [&clicks] { ++clicks; });

    dlg.Create("Progression");
    EXPECT_FALSE(main->isEnabled());
    dlg.SetPos(30);
    Click(&other);
    QCoreApplication::postEvent(&other, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    ui::TakeEscapePress();
    dlg.PumpMessages();
    EXPECT_EQ(clicks, 0);                 // swallowed
    EXPECT_TRUE(ui::TakeEscapePress());   // but Escape is noted
    EXPECT_FALSE(ui::TakeEscapePress());  // once
    EXPECT_FALSE(dlg.IsCancelled());
    dlg.Destroy();
    EXPECT_TRUE(main->isEnabled());

    {
        ui::WaitCursor wait;
        EXPECT_NE(QApplication::overrideCursor(), nullptr);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A pocket's computation shows the progress window and Stop, clicked while the rings are
// computed, ends it after the ring in hand: the rings so far are kept, the later contours are
// not computed.
TEST_F(Progression, StopEndsThePocketingAfterTheRingInHand)
{
    mtest::Drawing d;
    MachiningRecord& r = d.doc.m_machining;
    r.kind = kMachiningInsidePocket;
    r.depth = 2.0;
    mtest::GiveFlatTool(r, 2.0);
    r.roughingStepOver = 50.0;
    d.Rectangle(0, 0, 40, 40);
    d.Rectangle(100, 0, 140, 40);
    d.doc.SetProgressWindow(&dlg);
    bool clicked = false, shown = false;
    SetContourMessagePump([&] {
        shown = shown || dlg.Window().IsVisible();
        if (!clicked && dlg.Window().Widget() != nullptr) {
            // Delivered while the editor handles its pending events, as a press made during
            // the computation is.
            if (auto* stop = dlg.Window().Widget()->findChild<QPushButton*>("id:1291")) {
                ui::testing::SendClick(stop, Qt::LeftButton, stop->rect().center());
                clicked = true;
            }
        }
        ui::PumpPendingEvents();
    });
    const int result = Compute2DMachining(d.doc);
    SetContourMessagePump(nullptr);
    d.doc.SetProgressWindow(nullptr);
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(shown);
    const auto paths = d.Toolpaths();
    ASSERT_EQ(paths.size(), 1u);  // the second rectangle is not computed
    const PassList& list = *paths[0]->GetPassList(1);
    ASSERT_FALSE(list.passes.empty());
    for (const ToolPass& p : list.passes)
        for (int i = 0; i < p.GetPointCount(); ++i) {
            const double* xy = p.GetPoint(i);
            const double gap = std::min({xy[0], 40 - xy[0], xy[1], 40 - xy[1]});
            EXPECT_NEAR(gap, 1.0, 1e-6);  // the first ring only
        }
}

// Every 2D machining's computation shows the progress window, and Stop, clicked as soon as it
// shows, ends it: the contours computed so far are kept, the later ones are not computed. The
// event pump during the offsets is the editor's own.
TEST_F(Progression, StopEndsEvery2DMachiningAfterTheContourInHand)
{
    const struct {
        const char* what;
        int kind;
    } cases[] = {
        {"tool centre", kMachiningToolCentre2D},
        {"outside contour", kMachiningOutsideContour},
        {"inside pocket", kMachiningInsidePocket},
    };
    constexpr int kContours = 6;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mtest::Drawing d;
        MachiningRecord& r = d.doc.m_machining;
        r.kind = c.kind;
        r.depth = 2.0;
        mtest::GiveFlatTool(r, 2.0);
        r.roughingStepOver = 50.0;
        for (int k = 0; k < kContours; ++k)
            d.Rectangle(100.0 * k, 0, 100.0 * k + 40, 40);
        d.doc.SetProgressWindow(&dlg);
        bool clicked = false;
        QTimer clicker;
        QObject::connect(&clicker, &QTimer::timeout, [&] {
            if (clicked || dlg.Window().Widget() == nullptr || !dlg.Window().IsVisible())
                return;
            // Delivered while the editor handles its pending events, as a press made during
            // the computation is.
            if (auto* stop = dlg.Window().Widget()->findChild<QPushButton*>("id:1291")) {
                ui::testing::SendClick(stop, Qt::LeftButton, stop->rect().center());
                clicked = true;
            }
        });
        clicker.start(0);
        SetContourMessagePump([] { ui::PumpPendingEvents(); });
        const int result = Compute2DMachining(d.doc);
        SetContourMessagePump(nullptr);
        clicker.stop();
        d.doc.SetProgressWindow(nullptr);
        ASSERT_EQ(result, 0);
        EXPECT_TRUE(clicked);
        const std::size_t made = d.Toolpaths().size();
        EXPECT_GE(made, 1u);
        EXPECT_LT(made, static_cast<std::size_t>(kContours));
    }
}
