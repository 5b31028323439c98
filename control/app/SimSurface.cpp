/*
 * Turns the mouse on the run window into view changes of the simulation kit. An event filter on
 * the window and its child widgets converts positions to window pixels and hands them to the
 * surface's handlers. A press sets the anchor that moves and the release measure from, so it has
 * to come first. A right drag only draws with the pen until the release zooms, while a left drag
 * rotates the kit at each move. The kit calls run under the kit's shared mutex.
 */
#include "control/app/SimSurface.h"

#include <QChildEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

#include "control/app/RunRecord.h"
#include "control/app/SimulationKit.h"
#include "control/sim/render/KitLock.h"

namespace rastor {

namespace {

// Returns false for every event, so the watched widgets still handle their own mouse and resize
// events.
class MouseFilter : public QObject {
public:
    MouseFilter(QObject* parent, SimSurface& surface) : QObject(parent), surface_(surface) {}
    // The kit shows its picture in a window of its own laid over the surface: the mouse on the
    // picture reaches that window, so it is watched as well.
    void Watch(QWidget* w)
    {
        w->installEventFilter(this);
        for (QObject* child : w->children())
            if (auto* c = qobject_cast<QWidget*>(child))
                c->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* w = qobject_cast<QWidget*>(watched);
        // A child widget added after Watch ran gets the filter here.
        if (w == surface_.Window() && event->type() == QEvent::ChildAdded) {
            if (auto* c = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
                c->installEventFilter(this);
            return false;
        }
        if (w != nullptr && event->type() == QEvent::Resize) {
            if (w == surface_.Window())
                surface_.Resized(w->width(), w->height());
            return false;
        }
        // Disabled widgets give no mouse input. The ancestor test also keeps InSurface valid,
        // since mapTo needs the window to be a parent of w.
        if (w == nullptr || !w->isEnabled() || (w != surface_.Window() && !surface_.Window()->isAncestorOf(w)))
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(event);
            const QPoint p = InSurface(w, m);
            if (m->button() == Qt::RightButton)
                surface_.OnRButtonDown(p.x(), p.y());
            else if (m->button() == Qt::LeftButton)
                surface_.OnLButtonDown(p.x(), p.y());
            return false;
        }
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(event);
            const QPoint p = InSurface(w, m);
            surface_.OnMouseMove(m->buttons() & Qt::LeftButton, m->buttons() & Qt::RightButton, p.x(), p.y());
            return false;
        }
        case QEvent::MouseButtonRelease: {
            auto* m = static_cast<QMouseEvent*>(event);
            if (m->button() == Qt::RightButton) {
                const QPoint p = InSurface(w, m);
                surface_.OnRButtonUp(p.x(), p.y());
            }
            return false;
        }
        default:
            return false;
        }
    }

private:
    // The mouse position in the surface's own pixels, wherever the event arrived.
    QPoint InSurface(QWidget* w, QMouseEvent* m) const
    {
        const QPoint p = m->position().toPoint();
        return w == surface_.Window() ? p : w->mapTo(surface_.Window(), p);
    }

    SimSurface& surface_;
};

}  // namespace

SimSurface::SimSurface(QWidget* window, SimulationKit& kit) : window_(window), kit_(kit), pen_(window)
{
    if (window_ != nullptr) {
        window_->setMouseTracking(false);
        auto* filter = new MouseFilter(window_, *this);
        filter->Watch(window_);
        filter_ = filter;
    }
}

SimSurface::~SimSurface() = default;

void SimSurface::OnRButtonDown(int x, int y)
{
    // Both corners start at the press, so the first move's erasing pass covers a zero-size
    // outline.
    anchorX_ = cornerX_ = x;
    anchorY_ = cornerY_ = y;
}

void SimSurface::OnLButtonDown(int x, int y)
{
    anchorX_ = x;
    anchorY_ = y;
}

void SimSurface::OnMouseMove(bool leftHeld, bool rightHeld, int x, int y)
{
    if (rightHeld) {
        // The new outline, then the previous one again, which erases it.
        pen_.Rectangle(anchorX_, anchorY_, x, y);
        pen_.Rectangle(anchorX_, anchorY_, cornerX_, cornerY_);
        cornerX_ = x;
        cornerY_ = y;
    } else if (leftHeld) {
        std::lock_guard<std::recursive_mutex> lock(control::sim::KitMutex());
        // One pixel is one degree: a move from (100, 100) to (104, 97) turns -3 about axis 1 and 4
        // about axis 3. The two calls take angle and axis in opposite order.
        kit_.ViewRotateInt(y - anchorY_, 1);
        kit_.ViewRotate(3, double(x - anchorX_));
        kit_.KitRedraw(0, 0);
        // Rotations add up, so the anchor follows the mouse and each move passes only its own
        // step.
        anchorX_ = x;
        anchorY_ = y;
    }
}

void SimSurface::OnRButtonUp(int x, int y)
{
    // The outline still shown goes.
    for (const auto& r : pen_.Shown())
        pen_.Rectangle(r.left, r.top, r.right, r.bottom);
    cornerX_ = x;
    cornerY_ = y;
    // A click without a drag leaves the view as it is.
    if (CurrentRun().displayKind != 2 && (x != anchorX_ || y != anchorY_)) {
        std::lock_guard<std::recursive_mutex> lock(control::sim::KitMutex());
        // The corners go in drag order, unsorted: dragging from (200, 150) to (80, 40) passes x0 =
        // 200 and x1 = 80.
        kit_.ViewZoomWindow(anchorX_, anchorY_, x, y);
        kit_.KitRedraw(0, 0);
    }
}

}  // namespace rastor
