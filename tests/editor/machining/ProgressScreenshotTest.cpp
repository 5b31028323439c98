// The pocket of a drawing computed in a real window system: the progress
// window shows over the disabled main frame while the computation runs, and
// a screenshot of the screen at that moment is kept
// (MACHINING_SCREENSHOT names the file).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <iostream>

#include "editor/geometry/ContourOffset.h"
#include "editor/machining/DlgProgression.h"
#include "editor/machining/Machining2D.h"
#include "MachiningTestSupport.h"
#include "platform/ui/App.h"
#include "platform/ui/EventPump.h"
#include "platform/ui/Frame.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Testing.h"

using namespace mtest;

TEST(ProgressScreenshot, TheProgressWindowShowsWhileAPocketIsComputed)
{
    ui::testing::EnsureApplication();
    ui::WinApp app("MachiningScreenshot");
    ui::RegisterMenu({9002, {ui::MenuItem::Popup("Usinage", {ui::MenuItem::Command(57665, "Quitter")})}});
    auto* frame = new ui::MDIFrameWnd();
    ASSERT_TRUE(frame->LoadFrame(9002));
    app.SetMainWnd(frame);
    QWidget* main = frame->Widget();
    main->setWindowTitle("Velmar - poche.zpn");
    main->setGeometry(100, 100, 900, 650);
    main->show();
    for (int i = 0; i < 20; ++i) {
        ui::testing::ProcessEvents();
        QThread::msleep(10);
    }

    Drawing d;
    CDlgProgression progress;
    d.doc.SetProgressWindow(&progress);
    d.Rectangle(0, 0, 60, 40);
    d.Circle(18, 20, 6);
    d.Circle(42, 20, 6);
    MachiningRecord& r = d.doc.m_machining;
    r.kind = kMachiningInsidePocket;
    r.depth = 3.0;
    r.roughingStepOver = 40.0;
    GiveFlatTool(r, 3.0);

    const char* env = std::getenv("MACHINING_SCREENSHOT");
    const std::string shotPath = env != nullptr ? env : TempFile("progression.png");
    bool shot = false, shownOverDisabledFrame = false;
    SetContourMessagePump([&] {
        ui::PumpPendingEvents();
        if (shot || !progress.Window().IsVisible())
            return;
        // Let the window system map and paint the window, a bounded while.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 500) {
            ui::PumpPendingEvents();
            QThread::msleep(10);
        }
        shownOverDisabledFrame = !main->isEnabled();
        QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        shot = !screen.isNull() && screen.save(QString::fromStdString(shotPath));
    });
    const int result = Compute2DMachining(d.doc);
    SetContourMessagePump(nullptr);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(d.Toolpaths().size(), 1u);
    EXPECT_TRUE(shot);
    EXPECT_TRUE(shownOverDisabledFrame);
    EXPECT_TRUE(main->isEnabled());          // enabled again when the step ended
    EXPECT_FALSE(progress.Window().Exists());

    QImage saved(QString::fromStdString(shotPath));
    ASSERT_FALSE(saved.isNull());
    std::cout << "screenshot: " << shotPath << "\n";
}
