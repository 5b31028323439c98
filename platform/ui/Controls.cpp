/*
 * Gives toolkit widgets a small control interface of text, state, selection and events. Each
 * wrapper holds a widget pointer and casts it to the kind it needs at every call, so a null or
 * unsuitable widget makes the call do nothing or return a default such as CB_ERR, zero or an empty
 * string. State lives in the widget itself, not in the wrapper. Event handlers are connected with
 * the widget as context and end with it.
 */
#include "platform/ui/Controls.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>

#include "platform/gfx/QtDC.h"
#include "platform/ui/Internal.h"
#include "platform/ui/OwnerDraw.h"

namespace ui {
using detail::Q;
using detail::S;

unsigned Control::GetDlgCtrlID() const { return detail::CtrlId(w_); }

// The text lives in a different property for each kind of widget, so the casts pick the right one;
// any other widget answers with its window title. SetWindowText() follows the same order, so a
// text written is read back from the same place.
std::string detail::WidgetText(const QWidget* w) {
    if (!w) return {};
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return S(e->text());
    if (auto* c = qobject_cast<const QComboBox*>(w)) return S(c->currentText());
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return S(b->text());
    if (auto* l = qobject_cast<const QLabel*>(w)) return S(l->text());
    if (auto* g = qobject_cast<const QGroupBox*>(w)) return S(g->title());
    if (auto* t = qobject_cast<const QPlainTextEdit*>(w)) return S(t->toPlainText());
    return S(w->windowTitle());
}

std::string Control::GetWindowText() const { return detail::WidgetText(w_); }

void Control::SetWindowText(const std::string& text) {
    if (!w_) return;
    if (auto* e = qobject_cast<QLineEdit*>(w_)) {
        e->setText(Q(text));   // also clears the modified flag
    } else if (auto* c = qobject_cast<QComboBox*>(w_)) {
        // A fixed list can only show one of its items. A text that is not found gives index -1,
        // which clears the selection; case matters here, unlike in FindStringExact().
        if (c->isEditable()) c->setEditText(Q(text));
        else c->setCurrentIndex(c->findText(Q(text)));
    } else if (auto* b = qobject_cast<QAbstractButton*>(w_)) {
        b->setText(Q(text));
    } else if (auto* l = qobject_cast<QLabel*>(w_)) {
        l->setText(Q(text));
    } else if (auto* g = qobject_cast<QGroupBox*>(w_)) {
        g->setTitle(Q(text));
    } else if (auto* t = qobject_cast<QPlainTextEdit*>(w_)) {
        t->setPlainText(Q(text));
    } else {
        w_->setWindowTitle(Q(text));
    }
}

void Control::EnableWindow(bool on) { if (w_) w_->setEnabled(on); }
// False also when a parent is disabled, since the toolkit passes that state down.
// IsWindowVisible() likewise needs the parents to be shown.
bool Control::IsWindowEnabled() const { return w_ && w_->isEnabled(); }
void Control::ShowWindow(bool show) { if (w_) w_->setVisible(show); }
bool Control::IsWindowVisible() const { return w_ && w_->isVisible(); }
void Control::SetFocus() { if (w_) w_->setFocus(Qt::OtherFocusReason); }
bool Control::HasFocus() const { return w_ && w_->hasFocus(); }

void Control::MoveWindow(const platform::gfx::RECT& r) {
    if (w_) w_->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// Right and bottom lie one past the last pixel, so they are computed from the size: left 10 and
// width 50 give 60, where QRect::right() would give 59. MoveWindow() takes the same form, and both
// are relative to the parent widget.
platform::gfx::RECT Control::GetWindowRect() const {
    if (!w_) return {};
    QRect g = w_->geometry();
    return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

void Edit::LimitText(int maxChars) {
    // Zero or less lifts the limit back to 32767, the line edit's own default.
    if (auto* e = qobject_cast<QLineEdit*>(w_)) e->setMaxLength(maxChars > 0 ? maxChars : 32767);
}
bool Edit::GetModify() const {
    auto* e = qobject_cast<QLineEdit*>(w_);
    return e && e->isModified();
}
void Edit::SetModify(bool m) {
    if (auto* e = qobject_cast<QLineEdit*>(w_)) e->setModified(m);
}
// Each call adds a handler beside the earlier ones. The toolkit emits this on Return or when the
// field loses focus, not at each keystroke.
void Edit::OnEditingFinished(std::function<void()> handler) {
    if (auto* e = qobject_cast<QLineEdit*>(w_))
        QObject::connect(e, &QLineEdit::editingFinished, e, [h = std::move(handler)] { h(); });
}

namespace {
// The cast accepts null, so one test of the result covers both a missing widget and one that is
// not a combo box.
QComboBox* Combo(QWidget* w) { return qobject_cast<QComboBox*>(w); }
}  // namespace

int ComboBox::AddString(const std::string& text) {
    auto* c = Combo(w_);
    if (!c) return CB_ERR;
    c->addItem(Q(text));
    return c->count() - 1;
}
int ComboBox::InsertString(int index, const std::string& text) {
    auto* c = Combo(w_);
    if (!c) return CB_ERR;
    // An index outside the list appends, and the place really used is returned: with 3 items,
    // index -1 inserts at 3.
    if (index < 0 || index > c->count()) index = c->count();
    c->insertItem(index, Q(text));
    return index;
}
void ComboBox::ResetContent() { if (auto* c = Combo(w_)) c->clear(); }
int ComboBox::GetCount() const { auto* c = Combo(w_); return c ? c->count() : 0; }
int ComboBox::GetCurSel() const {
    auto* c = Combo(w_);
    return c && c->currentIndex() >= 0 ? c->currentIndex() : CB_ERR;
}
int ComboBox::SetCurSel(int index) {
    auto* c = Combo(w_);
    if (!c) return CB_ERR;
    // An index outside the list clears the selection and returns CB_ERR, so SetCurSel(-1) returns
    // CB_ERR even though it has done its work.
    if (index < 0 || index >= c->count()) {
        c->setCurrentIndex(-1);
        return CB_ERR;
    }
    c->setCurrentIndex(index);
    return index;
}
std::string ComboBox::GetLBText(int index) const {
    auto* c = Combo(w_);
    return c && index >= 0 && index < c->count() ? S(c->itemText(index)) : std::string();
}
int ComboBox::FindStringExact(const std::string& text) const {
    auto* c = Combo(w_);
    if (!c) return CB_ERR;
    int i = c->findText(Q(text), Qt::MatchFixedString);   // case-insensitive, as the original
    return i >= 0 ? i : CB_ERR;
}

void ComboBox::SetItemPainter(
    std::function<void(platform::gfx::DeviceContext&, int, const platform::gfx::RECT&)> painter) {
    auto* c = Combo(w_);
    if (!c) return;
    // The delegate and an OwnerDrawCombo share one painter, so a new painter reaches both. A plain
    // combo box gets only the delegate.
    auto shared = std::make_shared<detail::ItemPainter>(std::move(painter));
    c->setItemDelegate(new detail::OwnerDrawDelegate(shared, c));
    if (auto* od = dynamic_cast<detail::OwnerDrawCombo*>(c)) od->painter = shared;
}

void ComboBox::SetDropDownRows(int rows) {
    if (auto* c = Combo(w_)) c->setMaxVisibleItems(rows > 0 ? rows : 1);
}
// Returns the number of items left, not an index: deleting one of 3 gives 2.
int ComboBox::DeleteString(int index) {
    auto* c = Combo(w_);
    if (!c || index < 0 || index >= c->count()) return CB_ERR;
    c->removeItem(index);
    return c->count();
}
int ComboBox::SetItemData(int index, long data) {
    auto* c = Combo(w_);
    if (!c || index < 0 || index >= c->count()) return CB_ERR;
    c->setItemData(index, QVariant::fromValue(static_cast<qlonglong>(data)));
    return 0;
}
// An item without data reads as 0. A stored value equal to CB_ERR cannot be told from a bad index.
long ComboBox::GetItemData(int index) const {
    auto* c = Combo(w_);
    if (!c || index < 0 || index >= c->count()) return CB_ERR;
    return static_cast<long>(c->itemData(index).toLongLong());
}
bool ComboBox::GetDroppedState() const {
    auto* c = Combo(w_);
    return c && c->view() && c->view()->isVisible();
}
int ComboBox::GetHighlighted() const {
    auto* c = Combo(w_);
    // This test also covers a null combo, for which GetDroppedState() is false, so c can be used
    // below.
    if (!GetDroppedState()) return CB_ERR;
    const QModelIndex index = c->view()->currentIndex();
    return index.isValid() ? index.row() : CB_ERR;
}
platform::gfx::RECT ComboBox::GetDroppedControlRect() const {
    auto* c = Combo(w_);
    if (!c) return {0, 0, 0, 0};
    // While the list is open the rectangle is that of its popup window; otherwise it is the combo
    // box itself. Both are in screen coordinates, unlike GetWindowRect().
    QWidget* shown = GetDroppedState() ? c->view()->window() : static_cast<QWidget*>(c);
    const QPoint o = shown->mapToGlobal(QPoint(0, 0));
    return {o.x(), o.y(), o.x() + shown->width(), o.y() + shown->height()};
}

struct Timer::Impl {
    QTimer timer;
};
Timer::Timer() : impl_(new Impl) {}
Timer::~Timer() { delete impl_; }
void Timer::Start(int milliseconds, std::function<void()> tick) {
    // Drops the previous tick first; without this a restarted timer would call the old and the new
    // one at each timeout.
    impl_->timer.disconnect();
    QObject::connect(&impl_->timer, &QTimer::timeout, &impl_->timer, [tick] { if (tick) tick(); });
    // The interval is at least 1 ms, so 0 or a negative value becomes 1. The timer repeats until
    // Stop() or destruction.
    impl_->timer.start(std::max(1, milliseconds));
}
void Timer::Stop() { impl_->timer.stop(); }
bool Timer::IsActive() const { return impl_->timer.isActive(); }

void ComboBox::OnChosen(std::function<void(int)> handler) {
    auto* c = Combo(w_);
    if (!c || !handler) return;
    // The toolkit emits activated only for a choice made by the user, even of the item already
    // current; SetCurSel() does not trigger the handler.
    QObject::connect(c, &QComboBox::activated, c, [handler](int index) { handler(index); });
}

int Button::GetCheck() const {
    if (auto* cb = qobject_cast<QCheckBox*>(w_)) {
        switch (cb->checkState()) {
        case Qt::Checked: return BST_CHECKED;
        case Qt::PartiallyChecked: return BST_INDETERMINATE;
        default: return BST_UNCHECKED;
        }
    }
    auto* b = qobject_cast<QAbstractButton*>(w_);
    if (!b) return BST_UNCHECKED;
    // Buttons other than check boxes have only two states in the toolkit, so SetCheck() keeps the
    // third in this property. It is tested first because such a button is also unchecked.
    if (b->property("indeterminate").toBool()) return BST_INDETERMINATE;
    return b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void Button::SetCheck(int state) {
    if (auto* cb = qobject_cast<QCheckBox*>(w_)) {
        // The third state is turned on when first needed and stays on, so later clicks by the user
        // can pass through it too.
        if (state == BST_INDETERMINATE) cb->setTristate(true);
        cb->setCheckState(state == BST_CHECKED         ? Qt::Checked
                          : state == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                       : Qt::Unchecked);
        return;
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w_)) {
        b->setProperty("indeterminate", state == BST_INDETERMINATE);
        // Must come before setChecked(), which has no effect on a button that is not checkable.
        b->setCheckable(true);
        b->setChecked(state == BST_CHECKED);
    }
}

void Button::SetIcon(unsigned iconId) {
    if (auto* b = qobject_cast<QAbstractButton*>(w_)) {
        // A button whose picture is not registered keeps its text rather than a made-up mark.
        if (FindIcon(iconId).empty()) return;
        // The text is read here, before it is cleared below, and it is cleared only once there is
        // an icon to show, so the button is not left blank.
        QIcon icon = detail::MakeIcon(iconId, b->text());
        b->setIcon(icon);
        if (!icon.isNull()) b->setText(QString());
    }
}

// Clicks only: SetCheck() changes the state without running these handlers. Repeated calls add
// handlers.
void Button::OnClicked(std::function<void()> handler) {
    if (auto* b = qobject_cast<QAbstractButton*>(w_))
        QObject::connect(b, &QAbstractButton::clicked, b, [h = std::move(handler)] { h(); });
}

// ---- ListBox ----

int ListBox::AddString(const std::string& text) {
    auto* l = qobject_cast<QListWidget*>(w_);
    if (!l) return -1;
    l->addItem(Q(text));
    return l->count() - 1;
}
void ListBox::ResetContent() { if (auto* l = qobject_cast<QListWidget*>(w_)) l->clear(); }
int ListBox::GetCount() const { auto* l = qobject_cast<QListWidget*>(w_); return l ? l->count() : 0; }
std::string ListBox::GetText(int index) const {
    auto* l = qobject_cast<QListWidget*>(w_);
    // item() gives null for an index outside the list, which ends as an empty text here and as not
    // selected in GetSel().
    QListWidgetItem* it = l ? l->item(index) : nullptr;
    return it ? S(it->text()) : std::string();
}
void ListBox::SetSel(int index, bool select) {
    auto* l = qobject_cast<QListWidget*>(w_);
    if (!l) return;
    // A negative index applies to every row; one past the end is ignored below.
    if (index < 0) {
        for (int k = 0; k < l->count(); ++k) l->item(k)->setSelected(select);
        return;
    }
    if (QListWidgetItem* it = l->item(index)) it->setSelected(select);
}
bool ListBox::GetSel(int index) const {
    auto* l = qobject_cast<QListWidget*>(w_);
    QListWidgetItem* it = l ? l->item(index) : nullptr;
    return it && it->isSelected();
}
int ListBox::GetSelCount() const {
    auto* l = qobject_cast<QListWidget*>(w_);
    return l ? static_cast<int>(l->selectedItems().size()) : 0;
}

}  // namespace ui
