/*
 * Turns Qt's button, slider and tool tip behaviour into notifications with Windows-style codes.
 * Button handlers hang on event filters owned by the button. A scroll bar made by Replace reports
 * actions through OnScroll, which puts the thumb back before it calls the handler, so the position
 * changes only when the handler calls SetScrollPos. The testing functions send real Qt events and
 * slider actions, so they take the same path as a user's input.
 */
#include "platform/ui/PushControls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <QScrollBar>

#include "platform/ui/Internal.h"

namespace ui {

namespace {

// On a release Qt no longer counts the released button among buttons(): Shift with a left press
// gives 0x0005, Shift with the release 0x0004.
unsigned FlagsOf(const QMouseEvent* e)
{
    unsigned flags = 0;
    if (e->buttons() & Qt::LeftButton)
        flags |= MK_LBUTTON;
    if (e->modifiers() & Qt::ShiftModifier)
        flags |= MK_SHIFT;
    if (e->modifiers() & Qt::ControlModifier)
        flags |= MK_CONTROL;
    return flags;
}

// Watches the left button on one button; the handler runs before the button's own handling,
// which keeps drawing it pressed and released.
class ButtonWatch : public QObject {
public:
    // The button is the parent, so the watch is deleted with it. The handler is called unchecked
    // and must not be empty.
    ButtonWatch(QWidget* button, bool press, ButtonHandler handler)
        : QObject(button), press_(press), handler_(std::move(handler))
    {
        button->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override
    {
        const QEvent::Type wanted = press_ ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease;
        if (e->type() != wanted)
            return false;
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() != Qt::LeftButton)
            return false;
        // Qt keeps sending the mouse to the pressed button, so a release outside it can give
        // coordinates that are negative or beyond its size.
        const QPoint p = m->position().toPoint();
        handler_(FlagsOf(m), p.x(), p.y());
        return false;
    }

private:
    bool press_;
    ButtonHandler handler_;
};

// A control that is not a button is ignored. Another call adds a second watch and does not replace
// the first.
void Watch(Control button, bool press, ButtonHandler handler)
{
    if (auto* b = qobject_cast<QAbstractButton*>(button.Widget()))
        new ButtonWatch(b, press, std::move(handler));
}

void SendMouse(QWidget* w, QEvent::Type type)
{
    if (w == nullptr)
        return;
    const QPointF local(w->width() / 2.0, w->height() / 2.0);
    const QPointF global = w->mapToGlobal(local);
    // As in real events, the left button counts as held during the press and no longer at the
    // release; FlagsOf depends on this.
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent e(type, local, global, Qt::LeftButton, held, Qt::NoModifier);
    // sendEvent returns after delivery, so the handlers have run by the time the test goes on.
    QApplication::sendEvent(w, &e);
}

}  // namespace

void OnButtonPress(Control button, ButtonHandler handler) { Watch(button, true, std::move(handler)); }
void OnButtonRelease(Control button, ButtonHandler handler) { Watch(button, false, std::move(handler)); }

HScrollBar HScrollBar::Replace(Control placeholder)
{
    QWidget* old = placeholder.Widget();
    if (old == nullptr || old->parentWidget() == nullptr)
        return HScrollBar();
    QWidget* parent = old->parentWidget();
    auto* bar = new QScrollBar(Qt::Horizontal, parent);
    // The program moves the bar; dragging the thumb only reports where it is.
    bar->setTracking(false);
    bar->setMinimumWidth(120);
    // For a moment both controls carry the id; it is taken from the placeholder below, so that a
    // lookup by id finds the bar.
    detail::SetCtrlId(bar, detail::CtrlId(old));
    bar->setEnabled(old->isEnabled());
    if (parent->layout() != nullptr)
        delete parent->layout()->replaceWidget(old, bar);
    else
        bar->setGeometry(old->geometry());
    // The placeholder stays (its dialog may still refer to it), hidden and without its id.
    old->hide();
    detail::SetCtrlId(old, 0);
    bar->show();
    return HScrollBar(bar);
}

void HScrollBar::SetScrollRange(int minimum, int maximum)
{
    if (auto* b = qobject_cast<QScrollBar*>(w_)) {
        // Qt pulls the current value into the new range, so the position may change here without a
        // call to the handler.
        b->setRange(minimum, maximum);
        b->setPageStep(1);
    }
}

void HScrollBar::GetScrollRange(int* minimum, int* maximum) const
{
    auto* b = qobject_cast<QScrollBar*>(w_);
    if (minimum != nullptr)
        *minimum = b != nullptr ? b->minimum() : 0;
    if (maximum != nullptr)
        *maximum = b != nullptr ? b->maximum() : 0;
}

void HScrollBar::SetScrollPos(int position)
{
    if (auto* b = qobject_cast<QScrollBar*>(w_)) {
        b->setValue(position);
        // value() is already limited to the range: 150 in a range of 0 to 100 gives 100. Thumb and
        // value must agree, since Qt adopts the thumb's position as the value once an action's
        // handler returns.
        b->setSliderPosition(b->value());
    }
}

int HScrollBar::GetScrollPos() const
{
    auto* b = qobject_cast<QScrollBar*>(w_);
    return b != nullptr ? b->value() : 0;
}

void HScrollBar::OnScroll(std::function<void(int code, int thumbPosition)> handler)
{
    auto* b = qobject_cast<QScrollBar*>(w_);
    if (b == nullptr)
        return;
    // The three connections share one handler, so any state it keeps is common to them. They end
    // with the bar.
    auto h = std::make_shared<std::function<void(int, int)>>(std::move(handler));
    // With the bar at 10, a click on the right arrow puts the thumb at 11; it is set back to 10
    // and the handler gets SB_LINERIGHT. If the handler does nothing, the bar stays at 10.
    QObject::connect(b, &QAbstractSlider::actionTriggered, b, [b, h](int action) {
        int code = -1;
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub: code = SB_LINELEFT; break;
        case QAbstractSlider::SliderSingleStepAdd: code = SB_LINERIGHT; break;
        case QAbstractSlider::SliderPageStepSub: code = SB_PAGELEFT; break;
        case QAbstractSlider::SliderPageStepAdd: code = SB_PAGERIGHT; break;
        case QAbstractSlider::SliderToMinimum: code = SB_LEFT; break;
        case QAbstractSlider::SliderToMaximum: code = SB_RIGHT; break;
        default: return;   // thumb moves are reported by the drag below
        }
        // Qt already moved the thumb for the action: back, the handler decides.
        b->setSliderPosition(b->value());
        (*h)(code, 0);
    });
    QObject::connect(b, &QAbstractSlider::sliderMoved, b, [h](int position) { (*h)(SB_THUMBTRACK, position); });
    QObject::connect(b, &QAbstractSlider::sliderReleased, b, [b, h] {
        // Read before the thumb is put back, which overwrites it.
        const int position = b->sliderPosition();
        // After this signal Qt would commit a thumb position that differs from the value; setting
        // it back first leaves the decision to the handler.
        b->setSliderPosition(b->value());
        (*h)(SB_THUMBPOSITION, position);
    });
}

void SetControlId(Control control, unsigned id)
{
    if (control.Widget() != nullptr)
        detail::SetCtrlId(control.Widget(), id);
}

void SetToolTipsById(QWidget* root, const std::function<std::string(unsigned id)>& text)
{
    if (root == nullptr || !text)
        return;
    // The search goes through all levels below root but does not include root itself. An empty
    // text clears an earlier tip.
    for (QWidget* w : root->findChildren<QWidget*>()) {
        const unsigned id = detail::CtrlId(w);
        if (id != 0)
            w->setToolTip(detail::Q(text(id)));
    }
}

void SetToolTipsById(QWidget* root, const std::vector<unsigned>& ids,
                     const std::function<std::string(unsigned id)>& text)
{
    // Unlisted ids get an empty text, so a tip that such a control already had is cleared.
    SetToolTipsById(root, [&ids, &text](unsigned id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end() ? text(id) : std::string();
    });
}

std::string ToolTipOf(Control control)
{
    return control.Widget() != nullptr ? detail::S(control.Widget()->toolTip()) : std::string();
}

void ShowReadOnlyText(QWidget* edit, const std::string& text)
{
    auto* lines = qobject_cast<QPlainTextEdit*>(edit);
    if (lines == nullptr)
        return;
    lines->setReadOnly(true);
    // Without wrapping, each line of text is one block, so the block count below gives the height.
    lines->setLineWrapMode(QPlainTextEdit::NoWrap);
    lines->setPlainText(detail::Q(text));
    const QFontMetrics metrics(lines->font());
    int width = 0;
    for (const QString& line : detail::Q(text).split('\n'))
        width = std::max(width, metrics.horizontalAdvance(line));
    // With a frame of 1 and a document margin of 4 this is 18; three lines at a spacing of 15 then
    // need a height of 63. Beyond 900 x 500 the minimum stops growing and the text scrolls.
    const int margins = 2 * (lines->frameWidth() + int(lines->document()->documentMargin())) + 8;
    lines->setMinimumSize(std::min(width + margins, 900),
                          std::min(int(lines->document()->blockCount()) * metrics.lineSpacing() + margins, 500));
    lines->moveCursor(QTextCursor::Start);
}

namespace testing {

void PressButton(Control button) { SendMouse(button.Widget(), QEvent::MouseButtonPress); }
void ReleaseButton(Control button) { SendMouse(button.Widget(), QEvent::MouseButtonRelease); }

void Scroll(Control bar, int code, int thumb)
{
    auto* b = qobject_cast<QScrollBar*>(bar.Widget());
    if (b == nullptr)
        return;
    switch (code) {
    case SB_LINELEFT: b->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case SB_LINERIGHT: b->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case SB_PAGELEFT: b->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case SB_PAGERIGHT: b->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        // Only a slider that is down reports moves. SB_THUMBPOSITION therefore gives the handler
        // SB_THUMBTRACK first, if the thumb really moves, and SB_THUMBPOSITION on letting go.
        // After SB_THUMBTRACK alone the slider stays down.
        b->setSliderDown(true);
        b->setSliderPosition(thumb);
        if (code == SB_THUMBPOSITION)
            b->setSliderDown(false);
        break;
    default: break;
    }
}

}  // namespace testing

}  // namespace ui
