// Which drawing a menu command works on after a progress window, with real X clicks: the
// display's own pointer events (the XTest extension), so that the window system activates the
// main window as it does for a user, and modal windows run their own event loops.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <thread>

#include "UiFixture.h"
#include "platform/ui/ProgressWindow.h"
#include "platform/ui/Testing.h"

// The extension's two calls used here (its header is not installed everywhere; the library is).
extern "C" int XTestFakeButtonEvent(Display*, unsigned int button, int isPress, unsigned long delay);
extern "C" int XTestFakeMotionEvent(Display*, int screen, int x, int y, unsigned long delay);

namespace {

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        ui::testing::ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void Settle()
{
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
}

class RealActivation : public uitest::AppFixture {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr)
            GTEST_SKIP() << "no X display";
        AppFixture::SetUp();
    }
    void TearDown() override
    {
        AppFixture::TearDown();
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    // A press and a release of the left button at a point of the screen, as the user's mouse.
    void Click(const QPoint& at)
    {
        XTestFakeMotionEvent(display_, -1, at.x(), at.y(), 0);
        XFlush(display_);
        Settle();
        XTestFakeButtonEvent(display_, 1, True, 0);
        XFlush(display_);
        Settle();
        XTestFakeButtonEvent(display_, 1, False, 0);
        XFlush(display_);
        Settle();
    }
    Display* display_ = nullptr;
};

// Two drawings, the second in front; a computation's progress window comes and goes and a
// modal window of the command closes (as at the end of a machining wizard). The first menu
// command chosen with the mouse then works on the drawing in front, which stays in front.
TEST_F(RealActivation, MenuCommandAfterAProgressWindowWorksOnTheDrawingInFront)
{
    QWidget* window = main->Widget();
    window->setGeometry(0, 0, 1000, 700);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == window; }));
    ui::Document* second = app->Templates().front()->OpenDocumentFile("");
    ASSERT_NE(second, nullptr);
    Settle();
    ui::MDIChildWnd* front = second->Views().front()->GetParentFrame();
    ASSERT_EQ(main->MDIGetActive(), front);

    std::vector<ui::Document*> ranOn;
    for (ui::Document* d : {doc, second})
        d->OnCommand(32806, [&ranOn, d] { ranOn.push_back(d); });

    {
        ui::ProgressWindow progress;
        ui::Picture picture;
        picture.width = 40;
        picture.height = 10;
        picture.pixels.assign(400, 0xff808080u);
        ASSERT_TRUE(progress.Create(picture, picture, 2, "Arrêter", 0, 12, 60, 20, [] {}));
        progress.Show();
        Settle();
        progress.Destroy();
    }
    {
        QDialog last(window);
        QTimer::singleShot(200, &last, &QDialog::accept);
        last.exec();
    }
    Settle();
    ASSERT_EQ(main->MDIGetActive(), front);

    // "Edition", then "Refaire", clicked.
    QMenuBar* bar = window->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QAction* title = nullptr;
    for (QAction* a : bar->actions())
        if (a->text() == "&Edition")
            title = a;
    ASSERT_NE(title, nullptr);
    Click(bar->mapToGlobal(bar->actionGeometry(title).center()));
    QMenu* menu = title->menu();
    ASSERT_TRUE(PumpUntil([&] { return menu->isVisible(); }));
    QAction* item = nullptr;
    for (QAction* a : menu->actions())
        if (a->data().toUInt() == 32806)
            item = a;
    ASSERT_NE(item, nullptr);
    Click(menu->mapToGlobal(menu->actionGeometry(item).center()));
    ASSERT_TRUE(PumpUntil([&] { return !ranOn.empty(); }));
    Settle();

    EXPECT_EQ(ranOn, std::vector<ui::Document*>{second});
    EXPECT_EQ(main->MDIGetActive(), front);
}

}  // namespace
