/*
 * Steps a number shown in an edit: a press or repeat first reads the typed text into the stored
 * position, then adds the step, clamps the sum and writes it back. Press starts a hold and records
 * the time, Repeat picks its step from the time held since then, and Release ends the hold. The
 * clock is static and shared by all spin buttons.
 */
#include "platform/ui/SpinButton.h"

#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/base/Numeric.h"

namespace ui {

namespace {
std::function<double()>& Clock()
{
    static std::function<double()> clock;
    return clock;
}

double Now()
{
    // Only differences between two readings are used, so a replacement clock may start at any
    // value.
    if (Clock())
        return Clock()();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

void SpinButton::SetClock(std::function<double()> clock) { Clock() = std::move(clock); }

struct SpinButton::Impl {
    Edit buddy;
    int lower = 0, upper = 100, base = 10, pos = 0;
    std::vector<UDACCEL> accel;
    int direction = 0;
    double pressedAt = 0.0;
    QPointer<QToolButton> up, down;

    // Takes a long so that the sum of position and step is limited before it is narrowed to int.
    // The bounds may come in either order: SetRange(100, 10) means 10 to 100.
    int Clamp(long v) const { return static_cast<int>(std::clamp<long>(v, std::min(lower, upper), std::max(lower, upper))); }
    void Show()
    {
        char buf[32];
        std::snprintf(buf, sizeof buf, base == 16 ? "%X" : "%d", pos);
        buddy.SetWindowText(buf);
    }
    int Increment() const
    {
        const double held = Now() - pressedAt;
        int step = 1;
        // The last entry reached wins, which needs the ascending order SetAccel makes: with
        // {2,10}, {5,20}, {10,50}, a hold of 6 s gives 20.
        for (const UDACCEL& a : accel)
            if (held >= a.seconds)
                step = a.increment;
        return step;
    }
};

SpinButton::SpinButton() : impl_(std::make_unique<Impl>()) {}

// The arrows belong to the edit and their connections capture this, so they are deleted here when
// the edit is still there; if the edit went first, the pointers are already null.
SpinButton::~SpinButton()
{
    delete impl_->up.data();
    delete impl_->down.data();
}

void SpinButton::Attach(Edit buddy)
{
    impl_->buddy = buddy;
    auto* edit = qobject_cast<QLineEdit*>(buddy.Widget());
    if (edit == nullptr)
        return;
    const int h = std::max(8, edit->sizeHint().height() / 2);
    const int w = h + 4;
    edit->setTextMargins(0, 0, w, 0);
    auto make = [&](Qt::ArrowType arrow, int direction, int y) {
        auto* b = new QToolButton(edit);
        b->setArrowType(arrow);
        b->setAutoRepeat(true);
        b->setAutoRepeatDelay(400);
        b->setAutoRepeatInterval(100);
        b->setFocusPolicy(Qt::NoFocus);
        b->setGeometry(edit->sizeHint().width() - w, y, w, h);
        b->setObjectName(direction > 0 ? "spin-up" : "spin-down");
        QObject::connect(b, &QToolButton::pressed, b, [this, direction] { Press(direction); });
        QObject::connect(b, &QToolButton::clicked, b, [this] { Repeat(); });
        QObject::connect(b, &QToolButton::released, b, [this] { Release(); });
        return b;
    };
    impl_->up = make(Qt::UpArrow, +1, 0);
    impl_->down = make(Qt::DownArrow, -1, h);
    // Keep the arrows at the edit's right end when it is resized.
    class Follow : public QObject {
    public:
        Follow(QLineEdit* e, Impl* impl) : QObject(e), impl_(impl) {}
        bool eventFilter(QObject* o, QEvent* ev) override
        {
            if (ev->type() == QEvent::Resize)
                if (auto* e = qobject_cast<QLineEdit*>(o)) {
                    // A 100 x 31 edit gives h = 15: both arrows start at x = 81 and are 19 wide,
                    // and the lower one takes the odd pixel with a height of 16.
                    const int h = e->height() / 2;
                    if (impl_->up) impl_->up->setGeometry(e->width() - h - 4, 0, h + 4, h);
                    if (impl_->down) impl_->down->setGeometry(e->width() - h - 4, h, h + 4, e->height() - h);
                }
            return QObject::eventFilter(o, ev);
        }

    private:
        Impl* impl_;
    };
    edit->installEventFilter(new Follow(edit, impl_.get()));
}

void SpinButton::SetRange(int lower, int upper)
{
    impl_->lower = lower;
    impl_->upper = upper;
    // The edit keeps its old text until SetPos, Press or Repeat writes the position.
    impl_->pos = impl_->Clamp(impl_->pos);
}

void SpinButton::SetBase(int base) { impl_->base = base == 16 ? 16 : 10; }

int SpinButton::SetPos(int position)
{
    const int old = impl_->pos;
    impl_->pos = impl_->Clamp(position);
    impl_->Show();
    return old;
}

int SpinButton::GetPos() const
{
    // A typed text that is not one whole number keeps the last position: its leading digits
    // ("15" of "15O00") are not what the user meant.
    const std::string text = impl_->buddy.GetWindowText();
    if (impl_->base == 10) {
        int32_t v = 0;
        if (platform::ReadTypedWholeNumber(text, &v))
            impl_->pos = impl_->Clamp(v);
        return impl_->pos;
    }
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, impl_->base);
    // strtol leaves end at the start when it converts nothing, so an empty text keeps the last
    // position.
    if (end != text.c_str())
        impl_->pos = impl_->Clamp(v);
    return impl_->pos;
}

void SpinButton::SetAccel(std::vector<UDACCEL> steps)
{
    std::sort(steps.begin(), steps.end(), [](const UDACCEL& a, const UDACCEL& b) { return a.seconds < b.seconds; });
    impl_->accel = std::move(steps);
}

void SpinButton::Press(int direction)
{
    impl_->direction = direction > 0 ? 1 : -1;
    impl_->pressedAt = Now();
    // Called for its effect: it stores the typed number, so a press up on a typed 250 gives 251 if
    // the range allows.
    GetPos();
    impl_->pos = impl_->Clamp(static_cast<long>(impl_->pos) + impl_->direction);
    impl_->Show();
}

void SpinButton::Repeat()
{
    // Qt sends released before clicked, so the click that ends a hold finds direction 0 and adds
    // no step.
    if (impl_->direction == 0)
        return;
    GetPos();
    impl_->pos = impl_->Clamp(static_cast<long>(impl_->pos) + static_cast<long>(impl_->direction) * impl_->Increment());
    impl_->Show();
}

void SpinButton::Release() { impl_->direction = 0; }

}  // namespace ui
