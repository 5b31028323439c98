/*
 * Gives sliders, scroll bars and progress bars one interface by casting the wrapped widget on each
 * call; a widget of neither kind is left alone or gives a fixed value. A user's move reaches the
 * change handler from Qt's action signal, while UserScroll computes the position itself and then
 * calls the same handler. Handler and steps sit in a child object of the widget, so all wrappers
 * of one widget share them. The inverting pen keeps a list of outlines and toggles them by exact
 * comparison of their corners.
 */
#include "platform/ui/RangeControls.h"

#include <QPointer>
#include <QProgressBar>
#include <QRubberBand>
#include <QScrollBar>
#include <QSlider>

#include <algorithm>

#include "platform/ui/Internal.h"

namespace ui {

namespace {

constexpr const char* kHandlerProperty = "zephanRangeHandler";

struct Steps {
    int line = 1, page = 10;
};

QAbstractSlider* Slide(QWidget* w) { return qobject_cast<QAbstractSlider*>(w); }
QProgressBar* Bar(QWidget* w) { return qobject_cast<QProgressBar*>(w); }

// The user's handler lives in a child object of the control, so that it goes with it.
class HandlerHolder : public QObject {
public:
    explicit HandlerHolder(QObject* parent) : QObject(parent) {}
    std::function<void(int, int)> handler;
    Steps steps;
};

// Finds the holder among the widget's children or makes it on first use, so the result is null
// only for a null widget. HandlerHolder has no Q_OBJECT, which is why dynamic_cast is used and not
// qobject_cast.
HandlerHolder* Holder(QWidget* w)
{
    if (w == nullptr)
        return nullptr;
    for (QObject* c : w->children())
        if (auto* h = dynamic_cast<HandlerHolder*>(c))
            return h;
    return new HandlerHolder(w);
}

void Connect(QAbstractSlider* s)
{
    // Every user move arrives as an action; the position after it follows.
    QObject::connect(s, &QAbstractSlider::actionTriggered, s, [s](int action) {
        int code = SB_ENDSCROLL;
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub: code = SB_LINELEFT; break;
        case QAbstractSlider::SliderSingleStepAdd: code = SB_LINERIGHT; break;
        case QAbstractSlider::SliderPageStepSub: code = SB_PAGELEFT; break;
        case QAbstractSlider::SliderPageStepAdd: code = SB_PAGERIGHT; break;
        case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
        // Other actions, such as a jump to the minimum or maximum, call no handler.
        default: return;
        }
        // Qt emits the signal after sliderPosition is updated but before value is, so the handler
        // gets sliderPosition.
        if (HandlerHolder* h = Holder(s); h != nullptr && h->handler)
            h->handler(code, s->sliderPosition());
    });
}

}  // namespace

void RangeControl::SetRange(int min, int max)
{
    if (auto* s = Slide(w_))
        s->setRange(min, max);
    else if (auto* b = Bar(w_))
        b->setRange(min, max);
}

int RangeControl::GetRangeMin() const
{
    if (auto* s = Slide(w_))
        return s->minimum();
    if (auto* b = Bar(w_))
        return b->minimum();
    return 0;
}

int RangeControl::GetRangeMax() const
{
    if (auto* s = Slide(w_))
        return s->maximum();
    if (auto* b = Bar(w_))
        return b->maximum();
    return 0;
}

void RangeControl::SetPos(int pos)
{
    // QProgressBar ignores a value out of its range, so SetPos(150) on 0 to 100 needs the clamp to
    // end at 100. The inner max keeps the bounds in the order std::clamp requires.
    pos = std::clamp(pos, GetRangeMin(), std::max(GetRangeMin(), GetRangeMax()));
    if (auto* s = Slide(w_)) {
        const QSignalBlocker block(s);
        s->setValue(pos);
    } else if (auto* b = Bar(w_)) {
        b->setValue(pos);
    }
}

int RangeControl::GetPos() const
{
    if (auto* s = Slide(w_))
        return s->value();
    if (auto* b = Bar(w_))
        return b->value();
    return -1;
}

void RangeControl::OnChanged(std::function<void(int, int)> handler)
{
    if (HandlerHolder* h = Holder(w_))
        h->handler = std::move(handler);
}

void RangeControl::UserScroll(int code, int trackPos)
{
    auto* s = Slide(w_);
    if (s == nullptr || !s->isEnabled())
        return;
    HandlerHolder* h = Holder(w_);
    int pos = s->value();
    switch (code) {
    case SB_LINELEFT: pos -= h->steps.line; break;
    case SB_LINERIGHT: pos += h->steps.line; break;
    case SB_PAGELEFT: pos -= h->steps.page; break;
    case SB_PAGERIGHT: pos += h->steps.page; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: pos = trackPos; break;
    // Other codes leave the position alone but still reach the handler.
    default: break;
    }
    // At 95 in 0 to 100 with a page step of 10, SB_PAGERIGHT gives 105, stored and reported as
    // 100.
    pos = std::clamp(pos, s->minimum(), s->maximum());
    {
        const QSignalBlocker block(s);
        s->setValue(pos);
    }
    if (h->handler)
        h->handler(code, pos);
}

Slider Slider::Create(QWidget* parent, unsigned id, bool horizontal)
{
    auto* s = new QSlider(horizontal ? Qt::Horizontal : Qt::Vertical, parent);
    detail::SetCtrlId(s, id);
    Connect(s);
    return Slider(s);
}

ScrollBar ScrollBar::Create(QWidget* parent, unsigned id, bool horizontal)
{
    auto* s = new QScrollBar(horizontal ? Qt::Horizontal : Qt::Vertical, parent);
    detail::SetCtrlId(s, id);
    Connect(s);
    return ScrollBar(s);
}

void ScrollBar::SetSteps(int line, int page)
{
    if (auto* s = Slide(w_)) {
        s->setSingleStep(line);
        s->setPageStep(page);
        // UserScroll reads its steps from the holder, Qt's own moves read them from the widget, so
        // both are set together.
        HandlerHolder* h = Holder(w_);
        h->steps = {line, page};
    }
}

ProgressBar ProgressBar::Create(QWidget* parent, unsigned id)
{
    auto* b = new QProgressBar(parent);
    b->setRange(0, 100);
    // A new QProgressBar holds minimum - 1, which GetPos would return as -1.
    b->setValue(0);
    b->setTextVisible(false);
    detail::SetCtrlId(b, id);
    return ProgressBar(b);
}

struct InvertingPen::Band {
    QPointer<QRubberBand> widget;
    // The QPointer is null once the window has deleted its child, and deleting null does nothing.
    ~Band() { delete widget.data(); }
};

InvertingPen::~InvertingPen() = default;

void InvertingPen::Rectangle(int ax, int ay, int bx, int by)
{
    // Ordered corners make a drag from (50,40) to (10,10) match one from (10,10) to (50,40).
    const platform::gfx::RECT r{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
    for (auto it = shown_.begin(); it != shown_.end(); ++it) {
        if (it->rect.left == r.left && it->rect.top == r.top && it->rect.right == r.right &&
            it->rect.bottom == r.bottom) {
            // Inverting the same pixels again puts them back.
            shown_.erase(it);
            return;
        }
    }
    auto band = std::make_shared<Band>();
    if (window_ != nullptr) {
        band->widget = new QRubberBand(QRubberBand::Rectangle, window_);
        band->widget->setGeometry(QRect(QPoint(r.left, r.top), QPoint(r.right, r.bottom)));
        band->widget->show();
    }
    shown_.push_back({r, band});
}

std::vector<platform::gfx::RECT> InvertingPen::Shown() const
{
    std::vector<platform::gfx::RECT> out;
    for (const Outline& o : shown_)
        out.push_back(o.rect);
    return out;
}

}  // namespace ui
