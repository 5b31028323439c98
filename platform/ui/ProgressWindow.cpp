/*
 * Runs the small window that shows a computation's progress. Create builds the widget hidden,
 * disables the main window and remembers its focused control; Destroy undoes this in reverse and
 * also runs from the destructor. The widget reads the fill width through a pointer into the
 * ProgressWindow, so SetFillWidth only stores the number and repaints the strip that changed.
 * Widgets are held by QPointer, which turns null if Qt deletes them first.
 */
#include "platform/ui/ProgressWindow.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <algorithm>

#include "platform/ui/App.h"
#include "platform/ui/Internal.h"

namespace ui {
namespace {

// The window created last; Destroy clears it only if it is its own, so ending an older window does
// not hide a newer one.
QPointer<QWidget> g_open;

QImage ToImage(const Picture& p)
{
    QImage image(p.width, p.height, QImage::Format_ARGB32);
    for (int y = 0; y < p.height; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        std::copy_n(p.pixels.data() + static_cast<std::size_t>(y) * p.width, p.width, line);
    }
    return image;
}

QWidget* MainWidget()
{
    WinApp* app = WinApp::Get();
    if (app == nullptr || app->GetMainWnd() == nullptr)
        return nullptr;
    return app->GetMainWnd()->Widget();
}

class PictureWidget : public QWidget {
public:
    // Without a parent the widget is not disabled along with the main window, and Destroy has to
    // delete it. fill must stay valid as long as the widget lives.
    PictureWidget(QImage empty, QImage full, const int* fill)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint),
          empty_(std::move(empty)),
          full_(std::move(full)),
          fill_(fill)
    {
        setAttribute(Qt::WA_ShowWithoutActivating);
        // paintEvent covers the whole area with the empty picture, so Qt need not erase the
        // background first, which would flicker.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFixedSize(empty_.size());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawImage(0, 0, empty_);
        // The stored width is not limited by SetFillWidth: for pictures 300 wide, 350 draws 300
        // columns and -5 draws none.
        const int w = std::clamp(*fill_, 0, full_.width());
        if (w > 0)
            p.drawImage(QPoint(0, 0), full_, QRect(0, 0, w, full_.height()));
    }

private:
    QImage empty_;
    QImage full_;
    const int* fill_;
};

}  // namespace

struct ProgressWindow::Impl {
    QPointer<QWidget> widget;
    QPointer<QWidget> disabledMain;
    // The main window's focused control when it was disabled: disabling takes the focus away,
    // and a main window without one gives it, at its next activation (the next click), to the
    // first control that takes it, in whichever drawing's window that lies, and brings that
    // drawing to the front.
    QPointer<QWidget> mainFocus;
};

ProgressWindow::ProgressWindow() : impl_(std::make_unique<Impl>()) {}

ProgressWindow::~ProgressWindow()
{
    Destroy();
}

bool ProgressWindow::Create(const Picture& empty, const Picture& full, unsigned buttonId,
                            const std::string& buttonText, int x, int y, int width, int height,
                            std::function<void()> onButton)
{
    // A second Create replaces the first window and enables the main window again before disabling
    // it anew.
    Destroy();
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return false;
    fill_ = 0;
    auto* w = new PictureWidget(ToImage(empty), ToImage(full), &fill_);
    auto* button = new QPushButton(QString::fromStdString(buttonText), w);
    detail::SetCtrlId(button, buttonId);
    button->setDefault(true);
    button->setGeometry(x, y, width, height);
    QObject::connect(button, &QPushButton::clicked, [fn = std::move(onButton)] {
        if (fn)
            fn();
    });
    QWidget* main = MainWidget();
    const QRect area = main != nullptr ? main->frameGeometry()
                                       : QApplication::primaryScreen()->availableGeometry();
    // A 300 x 100 window over a main window of 1000 x 800 at the origin goes to (349, 349), since
    // QRect's centre there is (499, 399).
    w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
    // A main window that something else had already disabled is left alone, and Destroy will not
    // enable it either.
    if (main != nullptr && main->isEnabled()) {
        impl_->mainFocus = main->focusWidget();
        main->setEnabled(false);
        impl_->disabledMain = main;
    }
    impl_->widget = w;
    g_open = w;
    return true;
}

void ProgressWindow::Destroy()
{
    if (impl_->disabledMain) {
        impl_->disabledMain->setEnabled(true);
        // The focus goes back only if the main window has none now and the old control still
        // exists and can take it.
        if (impl_->mainFocus && !impl_->disabledMain->focusWidget() && impl_->mainFocus->isVisible() &&
            impl_->mainFocus->isEnabled())
            impl_->mainFocus->setFocus(Qt::OtherFocusReason);
        impl_->disabledMain = nullptr;
        impl_->mainFocus = nullptr;
    }
    if (impl_->widget) {
        if (g_open == impl_->widget)
            g_open = nullptr;
        delete impl_->widget.data();
    }
    impl_->widget = nullptr;
}

bool ProgressWindow::Exists() const
{
    return !impl_->widget.isNull();
}

bool ProgressWindow::IsVisible() const
{
    return impl_->widget && impl_->widget->isVisible();
}

void ProgressWindow::Show()
{
    if (!impl_->widget || impl_->widget->isVisible())
        return;
    impl_->widget->show();
    // show() leaves the painting to the event loop, which a running computation may not reach
    // soon; repaint() draws at once.
    impl_->widget->repaint();
}

void ProgressWindow::Hide()
{
    if (impl_->widget && impl_->widget->isVisible())
        impl_->widget->hide();
}

void ProgressWindow::SetFillWidth(int width)
{
    if (width == fill_)
        return;
    // From 40 to 55 the strip starts at 40 and is 15 wide; from 55 back to 30 it starts at 30, is
    // 25 wide and shows the empty picture again.
    const int from = std::min(width, fill_);
    const int to = std::max(width, fill_);
    // Stored before the repaint, because paintEvent reads it through its pointer.
    fill_ = width;
    ++repaints_;
    if (impl_->widget && impl_->widget->isVisible())
        impl_->widget->repaint(from, 0, to - from, impl_->widget->height());
}

void ProgressWindow::ActivateMainWindow()
{
    if (QWidget* main = MainWidget()) {
        main->raise();
        main->activateWindow();
    }
}

QWidget* ProgressWindow::Widget() const
{
    return impl_->widget.data();
}

Picture ProgressWindow::Grab() const
{
    Picture p;
    if (!impl_->widget)
        return p;
    // The size is taken from the grabbed image, which on a scaled screen can have more pixels than
    // the widget has units.
    const QImage image = impl_->widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    p.width = image.width();
    p.height = image.height();
    p.pixels.resize(static_cast<std::size_t>(p.width) * p.height);
    for (int y = 0; y < p.height; ++y) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        std::copy_n(line, p.width, p.pixels.data() + static_cast<std::size_t>(y) * p.width);
    }
    return p;
}

QWidget* OpenProgressWidget()
{
    return g_open.data();
}

}  // namespace ui
