/*
 * Gives callers a tool window whose painting, left clicks and size changes go to functions they
 * set. PaintedWindow owns an Impl with those handlers and a guarded pointer to the real widget,
 * whose events read the handlers back through the Impl. The widget's owner may destroy it first,
 * so each later use checks the pointer and otherwise does nothing or returns a default. Screen
 * metrics and screen rectangles are served by free functions.
 */
#include "platform/ui/PaintedWindow.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "platform/gfx/QtDC.h"

namespace ui {

// Screen sizes are those of the primary screen; an index not listed here gives 0.
int GetSystemMetrics(int index)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    switch (index) {
    case SM_CXSCREEN: return screen != nullptr ? screen->geometry().width() : 0;
    case SM_CYSCREEN: return screen != nullptr ? screen->geometry().height() : 0;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    default: return 0;
    }
}

platform::gfx::RECT GetScreenRect(QWidget* widget)
{
    if (widget == nullptr)
        return {0, 0, 0, 0};
    const QRect r = widget->frameGeometry();
    // frameGeometry is in screen coordinates for a top-level window but in the parent's for a
    // child, which therefore needs mapping.
    const QPoint origin = widget->isWindow() ? r.topLeft()
                                             : widget->parentWidget()->mapToGlobal(r.topLeft());
    // Right and bottom are exclusive: origin (100, 50) and size 200 by 80 give {100, 50, 300,
    // 130}.
    return {origin.x(), origin.y(), origin.x() + r.width(), origin.y() + r.height()};
}

namespace {
QColor ToQColor(platform::gfx::COLORREF c)
{
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}
}  // namespace

struct PaintedWindow::Impl {
    class Window : public QWidget {
    public:
        Window(QWidget* owner, Impl* impl)
            : QWidget(owner, Qt::Tool | Qt::CustomizeWindowHint), impl_(impl)
        {
            // Showing the window leaves the keyboard focus where the user is working.
            setAttribute(Qt::WA_ShowWithoutActivating);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            // Filled before the handler runs, so whatever it leaves undrawn shows the background;
            // without a handler that is the whole picture.
            p.fillRect(rect(), impl_->background);
            if (!impl_->paint)
                return;
            platform::gfx::QtDC dc(p);
            impl_->paint(dc, {0, 0, width(), height()});
        }
        void mousePressEvent(QMouseEvent* e) override
        {
            QWidget::mousePressEvent(e);
            // The position is relative to the window's own top left corner, rounded to whole
            // pixels.
            if (e->button() == Qt::LeftButton && impl_->leftDown)
                impl_->leftDown(e->position().toPoint().x(), e->position().toPoint().y());
        }
        void resizeEvent(QResizeEvent* e) override
        {
            QWidget::resizeEvent(e);
            // The size passed on is the inner area, without the system's frame.
            if (impl_->size)
                impl_->size(width(), height());
        }

    private:
        Impl* impl_;
    };

    QColor background = Qt::white;
    PaintHandler paint;
    std::function<void(int, int)> leftDown;
    std::function<void(int, int)> size;
    // The owner may take the window with it when it goes first.
    QPointer<Window> window;
};

PaintedWindow::PaintedWindow(QWidget* owner) : impl_(std::make_unique<Impl>())
{
    impl_->window = new Impl::Window(owner, impl_.get());
}

PaintedWindow::~PaintedWindow()
{
    // Must happen while the Impl still exists, because the widget's events reach it through a
    // plain pointer. If the owner has already destroyed the widget, the guarded pointer is null
    // and the delete does nothing.
    delete impl_->window.data();
}

void PaintedWindow::SetPaint(PaintHandler handler) { impl_->paint = std::move(handler); }
// Only stores the colour; it shows at the next paint, which Redraw forces.
void PaintedWindow::SetBackground(platform::gfx::COLORREF colour) { impl_->background = ToQColor(colour); }
void PaintedWindow::SetLeftDown(std::function<void(int, int)> handler) { impl_->leftDown = std::move(handler); }
void PaintedWindow::SetSize(std::function<void(int, int)> handler) { impl_->size = std::move(handler); }

platform::gfx::RECT PaintedWindow::GetWindowRect() const { return GetScreenRect(impl_->window.data()); }

void PaintedWindow::MoveWindow(const platform::gfx::RECT& r)
{
    QWidget* w = impl_->window.data();
    if (w == nullptr)
        return;
    // The rectangle is the whole window's: the frame the system draws is taken off.
    const QRect outer = w->frameGeometry(), inner = w->geometry();
    // With a frame of 1 pixel at the left, right and bottom and 20 at the top, a request for 200
    // by 100 at (10, 10) places the inner area at (11, 30) with 198 by 79.
    const int l = inner.left() - outer.left(), t = inner.top() - outer.top();
    const int rt = outer.right() - inner.right(), b = outer.bottom() - inner.bottom();
    // A rectangle smaller than the frame would give a zero or negative size, so each side is kept
    // at 1 or more.
    w->setGeometry(r.left + l, r.top + t, std::max(1, r.right - r.left - l - rt),
                   std::max(1, r.bottom - r.top - t - b));
}

void PaintedWindow::Show(bool show)
{
    if (impl_->window)
        impl_->window->setVisible(show);
}
bool PaintedWindow::IsVisible() const { return impl_->window && impl_->window->isVisible(); }
void PaintedWindow::Redraw()
{
    // repaint draws a visible window before returning, where update would only queue the drawing.
    if (impl_->window)
        impl_->window->repaint();
}

bool PaintedWindow::StartMove()
{
    // The handle is null until the native window has been created, so a move cannot start before
    // that. False also comes back when the platform refuses the move.
    QWindow* handle = impl_->window ? impl_->window->windowHandle() : nullptr;
    return handle != nullptr && handle->startSystemMove();
}

platform::gfx::SIZE PaintedWindow::MeasureText(const platform::gfx::Font& font, const std::string& text) const
{
    // A one-pixel image is enough to measure on, so this works outside a paint event; using the
    // window's DPI makes the result fit what is drawn there.
    platform::gfx::ImageDC dc(1, 1, Dpi());
    dc.SelectFont(font);
    return dc.GetTextExtent(text);
}

// 96 stands in once the widget is gone, so text can still be measured.
int PaintedWindow::Dpi() const { return impl_->window ? impl_->window->logicalDpiY() : 96; }

QWidget* PaintedWindow::Widget() const { return impl_->window.data(); }

}  // namespace ui
