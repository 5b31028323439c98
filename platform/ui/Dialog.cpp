#include "platform/ui/Dialog.h"
#include "platform/base/Numeric.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>
#include <QGuiApplication>
#include <QShowEvent>
#include <memory>
#include <QTabWidget>
#include <QTimer>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/base/StringTable.h"
#include "platform/ui/App.h"
#include "platform/ui/Internal.h"
#include "platform/ui/MessageBox.h"

namespace ui {
using detail::Q;
using detail::S;

struct Field::Data {
    enum Kind { EditDouble, EditInt, EditText, CheckBool, CheckInt, RadioGroup, ComboIndex,
                ComboTextKind, StaticText, PushButton, EditCtl, ComboCtl, EditFn, ListCtl,
                ListViewCtl, RichTextCtl } kind;
    unsigned id = 0;
    double* d = nullptr;
    int* i = nullptr;
    std::string* s = nullptr;
    bool* b = nullptr;
    std::vector<std::string> items;
    bool hasRange = false;
    double min = 0, max = 0;
    int maxChars = -1;
    std::string label;
    bool disabled = false;
    int decimals = -1;
    int group = -1;
    std::function<void()> onChange;
    std::function<void()> onKillFocus;
    std::function<void()> onLeave;
    std::function<std::string()> show;
    std::function<bool(const std::string&, bool)> take;
    // Whether a value left as shown may be kept (none: always).
    std::function<bool()> keptOnlyIf;
    bool hidden = false;
    bool blank = false;
    // The text the exchange last put into the control (members to controls).
    std::string filled;
    // The number an edit was filled with: a text left as shown gives it back exactly, not the
    // number its rounded text would read as.
    double filledValue = 0;
    int filledInt = 0;
    std::string filledString;
    bool multiLine = false;
    bool multiple = false;
    int columns = 0;
    bool sameRow = false;
    bool keepRoom = false;
    QWidget* widget = nullptr;
    std::vector<QRadioButton*> radios;
};

Field& Field::Range(double min, double max) { d_->hasRange = true; d_->min = min; d_->max = max; return *this; }
Field& Field::MaxChars(int n) { d_->maxChars = n; return *this; }
Field& Field::Label(const std::string& text) { d_->label = text; return *this; }
Field& Field::Label(unsigned stringId) { d_->label = platform::LoadString(stringId); return *this; }
Field& Field::Disabled(bool disabled) { d_->disabled = disabled; return *this; }
Field& Field::OnChange(std::function<void()> handler) { d_->onChange = std::move(handler); return *this; }
Field& Field::Decimals(int n) { d_->decimals = n; return *this; }
Field& Field::OnKillFocus(std::function<void()> handler) { d_->onKillFocus = std::move(handler); return *this; }
Field& Field::Columns(int n) { d_->columns = n; return *this; }
Field& Field::Hidden(bool hidden) { d_->hidden = hidden; return *this; }
Field& Field::Blank(bool on) { d_->blank = on; return *this; }
Field& Field::OnLeave(std::function<void()> handler) { d_->onLeave = std::move(handler); return *this; }
Field& Field::SameRow(bool on) { d_->sameRow = on; return *this; }
Field& Field::KeepRoom(bool on) { d_->keepRoom = on; return *this; }
Field& Field::KeptOnlyIf(std::function<bool()> usable) { d_->keptOnlyIf = std::move(usable); return *this; }
Field& Field::MultiLine(bool on) { d_->multiLine = on; return *this; }

struct Form::Impl {
    Dialog* owner = nullptr;
    std::vector<std::unique_ptr<Field::Data>> fields;
    std::vector<std::string> groups;
    int currentGroup = -1;
    std::vector<std::pair<int, std::string>> buttons{{IDOK, "OK"}, {IDCANCEL, "Annuler"}};

    Field Add(Field::Data::Kind kind, unsigned id) {
        auto d = std::make_unique<Field::Data>();
        d->kind = kind;
        d->id = id;
        d->group = currentGroup;
        fields.push_back(std::move(d));
        return Field(fields.back().get());
    }
};

Form::Form(Dialog* owner) : impl_(std::make_unique<Impl>()) {
    impl_->owner = owner;
    // The sheet holds the buttons of its pages.
    if (dynamic_cast<PropertyPage*>(owner)) impl_->buttons.clear();
}
Form::~Form() = default;

Field Form::Edit(unsigned id, double& v) { Field f = impl_->Add(Field::Data::EditDouble, id); impl_->fields.back()->d = &v; return f; }
Field Form::Edit(unsigned id, int& v) { Field f = impl_->Add(Field::Data::EditInt, id); impl_->fields.back()->i = &v; return f; }
Field Form::Edit(unsigned id, std::string& v) { Field f = impl_->Add(Field::Data::EditText, id); impl_->fields.back()->s = &v; return f; }
Field Form::Edit(unsigned id, std::function<std::string()> show,
                 std::function<bool(const std::string&, bool)> take) {
    Field f = impl_->Add(Field::Data::EditFn, id);
    impl_->fields.back()->show = std::move(show);
    impl_->fields.back()->take = std::move(take);
    return f;
}
Field Form::Check(unsigned id, bool& v) { Field f = impl_->Add(Field::Data::CheckBool, id); impl_->fields.back()->b = &v; return f; }
Field Form::Check(unsigned id, int& v) { Field f = impl_->Add(Field::Data::CheckInt, id); impl_->fields.back()->i = &v; return f; }
Field Form::Radio(unsigned firstId, int& v, const std::vector<std::string>& labels) {
    Field f = impl_->Add(Field::Data::RadioGroup, firstId);
    impl_->fields.back()->i = &v;
    impl_->fields.back()->items = labels;
    return f;
}
Field Form::Combo(unsigned id, int& v, const std::vector<std::string>& items) {
    Field f = impl_->Add(Field::Data::ComboIndex, id);
    impl_->fields.back()->i = &v;
    impl_->fields.back()->items = items;
    return f;
}
Field Form::ComboText(unsigned id, std::string& v, const std::vector<std::string>& items) {
    Field f = impl_->Add(Field::Data::ComboTextKind, id);
    impl_->fields.back()->s = &v;
    impl_->fields.back()->items = items;
    return f;
}
Field Form::Static(unsigned id, const std::string& text) {
    Field f = impl_->Add(Field::Data::StaticText, id);
    impl_->fields.back()->items = {text};
    return f;
}
Field Form::Button(unsigned id, const std::string& text) {
    Field f = impl_->Add(Field::Data::PushButton, id);
    impl_->fields.back()->items = {text};
    return f;
}
Field Form::EditControl(unsigned id) { return impl_->Add(Field::Data::EditCtl, id); }
Field Form::ComboControl(unsigned id) { return impl_->Add(Field::Data::ComboCtl, id); }
Field Form::ListControl(unsigned id, bool multiple) {
    Field f = impl_->Add(Field::Data::ListCtl, id);
    impl_->fields.back()->multiple = multiple;
    return f;
}
Field Form::ListViewControl(unsigned id) { return impl_->Add(Field::Data::ListViewCtl, id); }
Field Form::RichTextControl(unsigned id) { return impl_->Add(Field::Data::RichTextCtl, id); }
void Form::Group(const std::string& title) {
    impl_->groups.push_back(title);
    impl_->currentGroup = static_cast<int>(impl_->groups.size()) - 1;
}
void Form::EndGroup() { impl_->currentGroup = -1; }
void Form::Buttons(const std::vector<std::pair<int, std::string>>& buttons) { impl_->buttons = buttons; }

// ---------------------------------------------------------------------------------------------

namespace {

std::function<void(unsigned)>& WindowHelpHandler() {
    static std::function<void(unsigned)> handler;
    return handler;
}

// F1 asks the program's help for the window; false when the key is another or no help is set.
bool HelpKey(QKeyEvent* e, unsigned windowId) {
    if (e->key() != Qt::Key_F1 || e->modifiers() != Qt::NoModifier) return false;
    return ShowWindowHelp(windowId);
}

// What the window's frame (title bar and borders) takes of the screen, once it is known; a
// window manager tells it only after the first showing, so a title bar is allowed for until then.
QMargins FrameMargins(const QWidget* w) {
    QMargins m;
    if (const QWindow* handle = w->windowHandle()) m = handle->frameMargins();
    if (m.isNull() && QGuiApplication::platformName() == QLatin1String("xcb")) m = QMargins(4, 32, 4, 4);
    return m;
}

QSize FrameAllowance(const QWidget* w) {
    const QMargins m = FrameMargins(w);
    return QSize(m.left() + m.right(), m.top() + m.bottom());
}

// The free part of the screen a window opens on, less its frame.
QSize FreeClientSize(const QWidget* w) {
    const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return screen->availableGeometry().size() - FrameAllowance(w);
}

// A form taller than the screen scrolls: its controls go into a scroll area and the row of
// buttons at its foot stays in sight below it. Every control keeps its id.
void ScrollIfTallerThanScreen(QDialog* w) {
    auto* outer = qobject_cast<QBoxLayout*>(w->layout());
    if (!outer || w->property("zephanScrolled").toBool()) return;
    const QSize free = FreeClientSize(w);
    if (w->minimumSizeHint().height() <= free.height()) return;
    w->setProperty("zephanScrolled", true);
    int count = outer->count();
    // The dialog's own row of buttons (OK, Annuler...) at the foot stays outside.
    if (count > 0) {
        auto* last = qobject_cast<QHBoxLayout*>(outer->itemAt(count - 1)->layout());
        bool buttons = last != nullptr;
        for (int i = 0; last && i < last->count(); ++i)
            if (QWidget* widget = last->itemAt(i)->widget())
                buttons = buttons && qobject_cast<QPushButton*>(widget) != nullptr;
        if (buttons) --count;
    }
    auto* content = new QWidget;
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < count; ++i) {
        QLayoutItem* item = outer->takeAt(0);
        if (QWidget* widget = item->widget()) {
            inner->addWidget(widget);
        } else if (QLayout* layout = item->layout()) {
            layout->setParent(nullptr);
            inner->addLayout(layout);
            continue;   // the item is the layout itself
        } else {
            inner->addItem(item);
            continue;
        }
        delete item;
    }
    auto* scroll = new QScrollArea(w);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    const int bar = scroll->verticalScrollBar()->sizeHint().width();
    scroll->setMinimumWidth(std::min(content->sizeHint().width() + bar, free.width()));
    outer->insertWidget(0, scroll, 1);
    // The window's least size is the layout's again (it had taken the whole form's).
    outer->activate();
}

// A window wide enough for its whole title (with the title bar's icon and buttons), and
// never larger than the screen it opens on, its frame included.
void FitTitleAndScreen(QDialog* w) {
    const int title = w->fontMetrics().horizontalAdvance(w->windowTitle()) + kTitleBarExtras;
    if (w->minimumWidth() < title) w->setMinimumWidth(title);
    ScrollIfTallerThanScreen(w);
    // A maximised window is the window manager's to fit.
    if (w->isMaximized() || w->isFullScreen()) return;
    QSize size = w->size().expandedTo(w->minimumSizeHint()).expandedTo(QSize(title, 0));
    size = size.boundedTo(FreeClientSize(w));
    w->resize(size);
}

// Placed so that the whole window, its frame included, is on the screen. The place is the
// inside's: until a window manager has framed the window, Qt knows no frame and takes a
// position given as the frame's for the inside's, which would put the title bar above the
// screen.
void PlaceOnScreen(QDialog* w) {
    if (w->isMaximized() || w->isFullScreen()) return;
    const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect inside = screen->availableGeometry().marginsRemoved(FrameMargins(w));
    const QRect at = w->geometry();
    const QSize size = at.size().boundedTo(inside.size()).expandedTo(w->minimumSize());
    const QPoint fitted(
        std::clamp(at.x(), inside.left(), std::max(inside.left(), inside.right() + 1 - size.width())),
        std::clamp(at.y(), inside.top(), std::max(inside.top(), inside.bottom() + 1 - size.height())));
    if (fitted == at.topLeft() && size == at.size()) return;
    // A dialog is centred again at each showing unless it was moved by hand: this is not.
    const bool moved = w->testAttribute(Qt::WA_Moved);
    w->setGeometry(QRect(fitted, size));
    w->setAttribute(Qt::WA_Moved, moved);
}

// Whether the platform has told the window's frame (a window manager does once it has framed
// the window, after its first showing).
bool FrameKnown(const QWidget* w) {
    const QWindow* handle = w->windowHandle();
    return handle != nullptr && !handle->frameMargins().isNull();
}

// What the Qt windows of dialogs and sheets share: sized for their title and screen when
// shown, F1 for their help, and an end that bypasses the owner's OK and Cancel handlers.
class OwnedWindow : public QDialog {
public:
    using QDialog::QDialog;
    void Finish(int r) { QDialog::done(r); }
    // Sized before Qt places it (centred on its parent, which may leave its frame partly off
    // the screen), and placed after, so that nothing moves it again once fitted. A frame told
    // only once the window is up may differ from the one allowed for: placed again then.
    void showEvent(QShowEvent* e) override {
        FitTitleAndScreen(this);
        QDialog::showEvent(e);
        PlaceOnScreen(this);
        placeWhenFramed_ = !FrameKnown(this);
    }
    // Its own layout may also make it larger once shown (a scroll bar that comes): kept on the
    // screen then too. A resize the user makes is left to the user and the window manager.
    bool event(QEvent* e) override {
        const bool handled = QDialog::event(e);
        if (!isVisible()) return handled;
        if (placeWhenFramed_ && FrameKnown(this)) {
            placeWhenFramed_ = false;
            PlaceOnScreen(this);
        } else if (e->type() == QEvent::Resize && !e->spontaneous()) {
            PlaceOnScreen(this);
        }
        return handled;
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (!HelpKey(e, detail::CtrlId(this))) QDialog::keyPressEvent(e);
    }

private:
    bool placeWhenFramed_ = false;
};

// The Qt window of a dialog: OK, Cancel, Escape and the close box go to the dialog's own
// handlers, which decide whether it ends.
class DialogWindow : public OwnedWindow {
public:
    DialogWindow(Dialog* owner, QWidget* parent) : OwnedWindow(parent), owner_(owner) {}
    void accept() override { owner_->OnOK(); }
    void reject() override { owner_->OnCancel(); }

private:
    Dialog* owner_;
};

// Runs a field's focus-lost handler when its edit loses the focus. A handler that opens a
// message box takes the focus away again: that second loss is not reported.
class FocusLostFilter : public QObject {
public:
    FocusLostFilter(QObject* parent, std::function<void()> handler)
        : QObject(parent), handler_(std::move(handler)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusOut && !running_) {
            running_ = true;
            handler_();
            running_ = false;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> handler_;
    bool running_ = false;
};

// The name the user knows a field by: its label, else the static text written just before it
// (a label declared as a control of its own); mnemonics and a closing colon left out. Empty
// when it has neither.
template <class Fields>
std::string FieldName(const Fields& fields, std::size_t at) {
    std::string name = fields[at]->label;
    if (name.empty() && at > 0 && fields[at - 1]->kind == Field::Data::StaticText && !fields[at - 1]->items.empty())
        name = fields[at - 1]->items[0];
    // An edit without a label of its own that follows a check box is that box's value (the
    // box says what the number is for).
    if (name.empty() && at > 0 &&
        (fields[at - 1]->kind == Field::Data::CheckBool || fields[at - 1]->kind == Field::Data::CheckInt))
        name = fields[at - 1]->label;
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '&' && i + 1 < name.size() && name[i + 1] != '&') continue;
        out += name[i];
    }
    while (!out.empty() && (out.back() == ':' || out.back() == ' ' || out.back() == '\t')) out.pop_back();
    return out;
}

// A refused value is told with the field it came from: a dialog may hold many numbers.
std::string NamedRefusal(const std::string& field, const std::string& message) {
    return field.empty() ? message : "Champ « " + field + " » :\n" + message;
}

// A number converted by the dialog (an edit of its own conversion, an editable combo) is told
// as whole when both ends of its range are, unless decimals are declared for it.
bool WholeRange(const Field::Data& d) {
    return d.hasRange && d.decimals <= 0 && d.min == std::floor(d.min) && d.max == std::floor(d.max);
}

// A number edit tells what its form declares of it (its name in messages, whole or not, its
// range), so that a test can type into every number of a window without a list of its own.
template <class Fields>
void MarkNumber(const Fields& fields, std::size_t at) {
    const Field::Data& d = *fields[at];
    if (d.kind != Field::Data::EditDouble && d.kind != Field::Data::EditInt && d.kind != Field::Data::EditFn)
        return;
    QWidget* w = d.widget;
    w->setProperty("zephanNumber", true);
    w->setProperty("zephanName", Q(FieldName(fields, at)));
    w->setProperty("zephanWhole", d.kind == Field::Data::EditInt || (d.kind == Field::Data::EditFn && WholeRange(d)));
    w->setProperty("zephanBlank", d.blank);
    if (d.hasRange) {
        w->setProperty("zephanMin", d.min);
        w->setProperty("zephanMax", d.max);
    }
}

// A bound of a range as the field writes its numbers: with its decimals when it declares them
// (a bound computed in single precision, a machine's travel, would otherwise show its noise),
// the zeros that end them left out.
std::string BoundText(double value, int decimals) {
    if (decimals < 0) return NumberText(value);
    std::string text = NumberText(value, decimals);
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text.empty() || text == "-0" ? std::string("0") : text;
}

// What a number field wants, told when its text is refused: the range when it has one (a text
// that is no number is told the same, so the user learns both the form and the bounds).
std::string WantedNumber(bool hasRange, double min, double max, bool whole, int decimals = -1) {
    if (!hasRange) return platform::LoadString(whole ? AFX_IDP_PARSE_INT : AFX_IDP_PARSE_REAL);
    if (std::isinf(max))
        return FormatString(whole ? IDP_PARSE_INT_AT_LEAST : IDP_PARSE_REAL_AT_LEAST,
                            {whole ? NumberText(min, 0) : BoundText(min, decimals)});
    if (whole)
        return FormatString(AFX_IDP_PARSE_INT_RANGE, {NumberText(min, 0), NumberText(max, 0)});
    return FormatString(AFX_IDP_PARSE_REAL_RANGE, {BoundText(min, decimals), BoundText(max, decimals)});
}

std::string WantedNumber(const Field::Data& d, bool whole) {
    return WantedNumber(d.hasRange, d.min, d.max, whole, d.decimals);
}

// A field the user cannot change (greyed, hidden, or inside a hidden part of the window) is
// neither checked nor read back: its refusal could never be mended, and its member keeps the
// value it had.
bool UserCanChange(const QWidget* w, const QWidget* root) {
    if (!w) return false;
    if (!w->isEnabled()) return false;
    return root ? w->isVisibleTo(root) : !w->isHidden();
}

void Refuse(QWidget* w, const std::string& message) {
    AfxMessageBox(message, MB_OK | MB_ICONEXCLAMATION);
    if (w) {
        w->setFocus(Qt::OtherFocusReason);
        if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
    }
}

}  // namespace

namespace {

// Sees the Enter keys that reach the window: a push button and a control that takes Enter
// itself (a text of several lines) keep theirs, so only those of the other controls come up.
class EnterFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        auto* window = qobject_cast<QWidget*>(watched);
        QWidget* focus = window ? window->focusWidget() : nullptr;
        if (!focus || qobject_cast<QPushButton*>(focus)) return false;
        for (QWidget* next = focus->nextInFocusChain(); next && next != focus; next = next->nextInFocusChain()) {
            if (next->window() == window && next->isVisible() && next->isEnabled() &&
                (next->focusPolicy() & Qt::TabFocus) != 0) {
                next->setFocus(Qt::TabFocusReason);
                break;
            }
        }
        return true;
    }
};

}  // namespace

void EnterMovesToTheNextControl(Dialog& dialog) {
    if (QWidget* window = dialog.Widget()) window->installEventFilter(new EnterFilter(window));
}

std::string NumberText(double value) {
    // A zero is shown without a sign, whatever its sign bit.
    if (value == 0) value = 0;
    // Room for the largest double written out in full.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

std::string NumberText(double value, int decimals) {
    if (!std::isfinite(value) || decimals < 0) return {};
    // The whole part of the largest double takes 309 digits.
    std::string text(static_cast<std::size_t>(decimals) + 320, '\0');
    const auto r = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return {};
    text.resize(static_cast<std::size_t>(r.ptr - text.data()));
    // A value that rounds to zero is shown without a sign ("-0.000" would read as a number
    // other than the zero it stands for).
    if (text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
    return text;
}

std::string FieldRefusal(const std::string& window, const std::string& field, const std::string& message) {
    if (window.empty()) return NamedRefusal(field, message);
    return "Fenêtre « " + window + " », champ « " + field + " » :\n" + message;
}

void RefuseNumber(const std::string& field, double min, double max, bool whole, const std::string& window) {
    AfxMessageBox(FieldRefusal(window, field, WantedNumber(true, min, max, whole)), MB_OK | MB_ICONEXCLAMATION);
}

bool ReadNumber(const std::string& text, double* out) {
    if (!platform::ReadTypedNumber(text, out)) return false;
    // A typed "-0" is the zero every field shows and stores.
    if (*out == 0) *out = 0;
    return true;
}

bool ReadWholeNumber(const std::string& text, int* out) {
    int32_t v = 0;
    if (!platform::ReadTypedWholeNumber(text, &v)) return false;
    *out = v;
    return true;
}

struct Dialog::Impl {
    std::unique_ptr<Form> form;
    QPointer<DialogWindow> window;
    QWidget* page = nullptr;   // the page widget of a property page (no window of its own)
    int result = IDCANCEL;
    bool ended = false;
    bool modal = false;
    bool shown = false;   // the members filled the controls once since the window was made
    // The window is being made: its first fill and its own initialisation (which may load the
    // members and fill the controls again) run before the user sees it.
    bool initialising = false;
};

Dialog::Dialog(unsigned id, std::string title) : id_(id), title_(std::move(title)), impl_(std::make_unique<Impl>()) {}

Dialog::~Dialog() {
    delete impl_->window.data();
    if (impl_->page && !impl_->page->parent()) delete impl_->page;
}

void Dialog::SetTitle(const std::string& title) {
    title_ = title;
    if (impl_->window) impl_->window->setWindowTitle(Q(title));
}

bool Dialog::OnInitDialog() { return true; }

void Dialog::OnOK() {
    if (UpdateData(true)) EndDialog(IDOK);
}

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

QWidget* Dialog::Widget() const {
    if (impl_->window) return impl_->window;
    return impl_->page;
}

bool Dialog::EnsureWindow(QWidget* parent) {
    if (Widget()) return true;
    RegisterFrameworkStrings();
    impl_->form = std::make_unique<Form>(this);
    Declare(*impl_->form);
    Form::Impl* f = impl_->form->impl();

    // A property page is a plain widget inside its sheet; a dialog is a window.
    QWidget* root;
    const bool isPage = dynamic_cast<PropertyPage*>(this) != nullptr;
    if (isPage) {
        root = new QWidget(parent);
        impl_->page = root;
    } else {
        if (!parent && WinApp::Get() && WinApp::Get()->GetMainWnd())
            parent = WinApp::Get()->GetMainWnd()->Widget();
        auto* w = new DialogWindow(this, parent);
        w->setWindowTitle(Q(title_));
        impl_->window = w;
        root = w;
    }
    detail::SetCtrlId(root, id_);
    auto* outer = new QVBoxLayout(root);
    QFormLayout* plain = nullptr;
    QFormLayout* groupLayout = nullptr;
    QHBoxLayout* line = nullptr;  // the line that SameRow fields join
    int group = -2;
    for (size_t fi = 0; fi < f->fields.size(); ++fi) {
        Field::Data& d = *f->fields[fi];
        QFormLayout* target;
        if (d.group >= 0) {
            if (d.group != group) {
                auto* box = new QGroupBox(Q(f->groups[d.group]), root);
                groupLayout = new QFormLayout(box);
                outer->addWidget(box);
                plain = nullptr;
            }
            target = groupLayout;
        } else {
            if (!plain) {
                plain = new QFormLayout();
                outer->addLayout(plain);
            }
            target = plain;
        }
        group = d.group;
        QWidget* w = nullptr;
        QString label = Q(d.label);
        switch (d.kind) {
        case Field::Data::EditDouble:
        case Field::Data::EditInt:
        case Field::Data::EditText:
        case Field::Data::EditCtl:
        case Field::Data::EditFn: {
            if (d.multiLine && d.kind == Field::Data::EditCtl) {
                auto* t = new QPlainTextEdit(root);
                t->setTabChangesFocus(false);
                w = t;
                break;
            }
            auto* e = new QLineEdit(root);
            if (d.maxChars > 0) e->setMaxLength(d.maxChars);
            if (d.hidden) e->setEchoMode(QLineEdit::Password);
            w = e;
            break;
        }
        case Field::Data::CheckBool:
        case Field::Data::CheckInt:
            w = new QCheckBox(label, root);
            label.clear();
            break;
        case Field::Data::RadioGroup: {
            auto* box = new QWidget(root);
            QVBoxLayout* l = nullptr;
            QGridLayout* grid = nullptr;
            if (d.columns > 0) grid = new QGridLayout(box);
            else l = new QVBoxLayout(box);
            (grid ? static_cast<QLayout*>(grid) : l)->setContentsMargins(0, 0, 0, 0);
            auto* grp = new QButtonGroup(box);
            for (size_t k = 0; k < d.items.size(); ++k) {
                auto* r = new QRadioButton(Q(d.items[k]), box);
                detail::SetCtrlId(r, d.id + static_cast<unsigned>(k));
                grp->addButton(r, static_cast<int>(k));
                if (grid) grid->addWidget(r, static_cast<int>(k) / d.columns, static_cast<int>(k) % d.columns);
                else l->addWidget(r);
                d.radios.push_back(r);
            }
            w = box;
            break;
        }
        case Field::Data::ComboIndex:
        case Field::Data::ComboTextKind:
        case Field::Data::ComboCtl: {
            auto* c = new QComboBox(root);
            c->setEditable(d.kind == Field::Data::ComboTextKind);
            for (const auto& it : d.items) c->addItem(Q(it));
            w = c;
            break;
        }
        case Field::Data::ListCtl: {
            auto* l = new QListWidget(root);
            l->setSelectionMode(d.multiple ? QAbstractItemView::MultiSelection
                                           : QAbstractItemView::SingleSelection);
            w = l;
            break;
        }
        case Field::Data::ListViewCtl: {
            auto* t = new QTreeWidget(root);
            t->setRootIsDecorated(false);
            t->setSelectionBehavior(QAbstractItemView::SelectRows);
            t->setSelectionMode(QAbstractItemView::SingleSelection);
            t->setMinimumHeight(120);
            w = t;
            break;
        }
        case Field::Data::RichTextCtl: {
            auto* e = new QTextEdit(root);
            e->setReadOnly(true);
            // Room for a report's labelled lines with their tab stops.
            e->setMinimumSize(600, 380);
            w = e;
            break;
        }
        case Field::Data::StaticText:
            w = new QLabel(Q(d.items.empty() ? std::string() : d.items[0]), root);
            break;
        case Field::Data::PushButton: {
            auto* b = new QPushButton(Q(d.items.empty() ? std::string() : d.items[0]), root);
            unsigned id = d.id;
            QObject::connect(b, &QPushButton::clicked, b, [this, id] { DoCommand(id); });
            w = b;
            break;
        }
        }
        if (d.kind != Field::Data::RadioGroup) detail::SetCtrlId(w, d.id);
        if (d.disabled) w->setEnabled(false);
        if (d.keepRoom) {
            QSizePolicy policy = w->sizePolicy();
            policy.setRetainSizeWhenHidden(true);
            w->setSizePolicy(policy);
        }
        d.widget = w;
        MarkNumber(f->fields, fi);
        if (d.sameRow && line) {
            if (!label.isEmpty()) line->addWidget(new QLabel(label, root));
            line->addWidget(w);
            continue;
        }
        line = nullptr;
        const bool joined = fi + 1 < f->fields.size() && f->fields[fi + 1]->sameRow &&
                            f->fields[fi + 1]->group == d.group;
        QWidget* cell = w;
        if (joined) {
            cell = new QWidget(root);
            line = new QHBoxLayout(cell);
            line->setContentsMargins(0, 0, 0, 0);
            line->addWidget(w);
        }
        if (label.isEmpty()) target->addRow(cell);
        else target->addRow(label, cell);
    }
    // Each joined line ends in a stretch, so its controls keep their own widths.
    for (auto& fp : f->fields)
        if (fp->widget && fp->sameRow && fp->widget->parentWidget())
            if (auto* l = qobject_cast<QHBoxLayout*>(fp->widget->parentWidget()->layout()))
                if (l->count() > 0 && !l->itemAt(l->count() - 1)->spacerItem()) l->addStretch(1);
    if (!f->buttons.empty()) {
        auto* row = new QHBoxLayout();
        row->addStretch(1);
        for (const auto& [id, text] : f->buttons) {
            auto* b = new QPushButton(Q(text), root);
            detail::SetCtrlId(b, static_cast<unsigned>(id));
            if (id == IDOK) b->setDefault(true);
            unsigned cmd = static_cast<unsigned>(id);
            QObject::connect(b, &QPushButton::clicked, b, [this, cmd] {
                if (DoCommand(cmd)) return;     // a handler of the dialog's own
                if (cmd == IDOK) OnOK();
                else if (cmd == IDCANCEL) OnCancel();
                else EndDialog(static_cast<int>(cmd));
            });
            row->addWidget(b);
        }
        outer->addLayout(row);
    }
    impl_->initialising = true;
    UpdateData(false);
    // Change notifications only after the first fill, as the user would cause them.
    for (auto& fp : f->fields) {
        Field::Data& d = *fp;
        if (d.onLeave)
            if (auto* e = qobject_cast<QLineEdit*>(d.widget))
                QObject::connect(e, &QLineEdit::editingFinished, e, [h = d.onLeave] { h(); });
        if (!d.onChange) continue;
        // A handler that sets the control it is told about (a fill, a selection put back) is
        // not told again about its own change: it would call itself without end.
        auto handler = [h = d.onChange, running = std::make_shared<bool>(false)] {
            if (*running) return;
            *running = true;
            struct Reset {
                bool& flag;
                ~Reset() { flag = false; }
            } reset{*running};
            h();
        };
        if (auto* e = qobject_cast<QLineEdit*>(d.widget))
            QObject::connect(e, &QLineEdit::textChanged, e, [handler] { handler(); });
        else if (auto* c = qobject_cast<QComboBox*>(d.widget))
            QObject::connect(c, &QComboBox::currentIndexChanged, c, [handler] { handler(); });
        else if (auto* b = qobject_cast<QAbstractButton*>(d.widget))
            QObject::connect(b, &QAbstractButton::toggled, b, [handler] { handler(); });
        for (QRadioButton* r : d.radios)
            QObject::connect(r, &QAbstractButton::toggled, r, [handler, r] { if (r->isChecked()) handler(); });
    }
    for (auto& fp : f->fields) {
        Field::Data& d = *fp;
        if (d.onKillFocus && qobject_cast<QLineEdit*>(d.widget))
            d.widget->installEventFilter(new FocusLostFilter(d.widget, d.onKillFocus));
    }
    impl_->ended = false;
    impl_->result = IDCANCEL;
    OnInitDialog();
    impl_->initialising = false;
    return true;
}

namespace detail {
std::function<void(testing::Exchange, Dialog&, const std::vector<testing::BoundNumber>&)>& NumberMembersHook() {
    static std::function<void(testing::Exchange, Dialog&, const std::vector<testing::BoundNumber>&)> hook;
    return hook;
}
}  // namespace detail

namespace {
void CallNumberMembersHook(testing::Exchange when, Dialog& dialog, const std::vector<std::unique_ptr<Field::Data>>& fields,
                           const std::function<std::string(std::size_t)>& name) {
    auto& hook = detail::NumberMembersHook();
    if (!hook) return;
    std::vector<testing::BoundNumber> bound;
    for (std::size_t at = 0; at < fields.size(); ++at) {
        const Field::Data& d = *fields[at];
        testing::BoundNumber b;
        if (d.kind == Field::Data::EditDouble) {
            b.get = [p = d.d] { return *p; };
            b.set = [p = d.d](double v) { *p = v; };
        } else if (d.kind == Field::Data::EditInt) {
            b.whole = true;
            b.get = [p = d.i] { return static_cast<double>(*p); };
            b.set = [p = d.i](double v) { *p = static_cast<int>(v); };
        } else if (d.kind == Field::Data::EditFn && d.hasRange && d.show && d.take) {
            b.whole = WholeRange(d);
            b.ownConversion = true;
            b.get = [show = d.show] {
                double v = std::nan("");
                ReadNumber(show(), &v);
                return v;
            };
            b.set = [take = d.take](double v) { take(NumberText(v), true); };
        } else if (d.kind == Field::Data::ComboTextKind && d.hasRange && d.s) {
            // An editable list holding a number: its text is the member.
            b.whole = WholeRange(d);
            b.ownConversion = true;
            b.get = [p = d.s] {
                double v = std::nan("");
                ReadNumber(*p, &v);
                return v;
            };
            b.set = [p = d.s](double v) { *p = NumberText(v); };
        } else {
            continue;
        }
        b.id = d.id;
        b.name = name(at);
        b.hasRange = d.hasRange;
        b.min = d.min;
        b.max = d.max;
        b.keptOnlyIfUsable = static_cast<bool>(d.keptOnlyIf);
        bound.push_back(std::move(b));
    }
    hook(when, dialog, bound);
}
}  // namespace

bool Dialog::UpdateData(bool save) {
    if (!impl_->form || !Widget()) return false;
    // Each fill before the user sees the window: the window's own initialisation loads its
    // members after the first one, and what it then shows is what the hook must see.
    if (!save && (!impl_->shown || impl_->initialising)) {
        impl_->shown = true;
        const auto& all = impl_->form->impl()->fields;
        CallNumberMembersHook(testing::Exchange::BeforeShown, *this, all, [&all](std::size_t at) { return FieldName(all, at); });
    }
    // Saving checks every field first and stores only when all passed, so a refused value
    // leaves every member as it was.
    std::vector<std::function<void()>> commits;
    const auto& fields = impl_->form->impl()->fields;
    for (std::size_t fi = 0; fi < fields.size(); ++fi) {
        Field::Data& d = *fields[fi];
        auto* edit = qobject_cast<QLineEdit*>(d.widget);
        auto* combo = qobject_cast<QComboBox*>(d.widget);
        auto* button = qobject_cast<QAbstractButton*>(d.widget);
        const bool typed = d.kind == Field::Data::EditDouble || d.kind == Field::Data::EditInt ||
                           d.kind == Field::Data::EditText || d.kind == Field::Data::EditFn ||
                           d.kind == Field::Data::ComboTextKind;
        // A field whose text is unchanged since the exchange showed it keeps its stored value,
        // exactly and whatever its range (a value an older version, another machine or a hand
        // edit stored never holds a window back); the range applies to what is typed.
        const bool asShown = save && typed && S(edit ? edit->text() : combo ? combo->currentText() : QString()) == d.filled;
        // A field the user cannot change is neither checked nor read back when it shows what
        // the exchange put there; a text the window's own code wrote there is taken when it
        // passes, and never refused.
        const bool locked = save && typed && !UserCanChange(d.widget, Widget());
        if (asShown && !locked && d.keptOnlyIf && !d.keptOnlyIf()) {
            const bool whole = d.kind == Field::Data::EditInt || (d.kind == Field::Data::EditFn && WholeRange(d));
            ui::Refuse(d.widget, NamedRefusal(FieldName(fields, fi), WantedNumber(d, whole)));
            return false;
        }
        if (asShown) {
            if (!locked) {
                if (d.kind == Field::Data::EditDouble) commits.push_back([p = d.d, v = d.filledValue] { *p = v; });
                else if (d.kind == Field::Data::EditInt) commits.push_back([p = d.i, v = d.filledInt] { *p = v; });
                else if (d.s) commits.push_back([p = d.s, v = d.filledString] { *p = v; });
            }
            continue;
        }
        const auto Refuse = [&fields, fi, locked](QWidget* w, const std::string& message) {
            if (!locked) ui::Refuse(w, NamedRefusal(FieldName(fields, fi), message));
        };
        switch (d.kind) {
        case Field::Data::EditDouble:
            if (!save) {
                edit->setText(Q(d.decimals < 0 ? NumberText(*d.d) : NumberText(*d.d, d.decimals)));
                d.filledValue = *d.d;
            } else {
                double v = 0;
                if (!ReadNumber(S(edit->text()), &v) || (d.hasRange && (v < d.min || v > d.max))) {
                    Refuse(edit, WantedNumber(d, false));
                    if (locked) break;
                    return false;
                }
                commits.push_back([p = d.d, v] { *p = v; });
            }
            break;
        case Field::Data::EditInt:
            if (!save) {
                edit->setText(QString::number(*d.i));
                d.filledInt = *d.i;
            } else {
                int v;
                if (!ReadWholeNumber(S(edit->text()), &v) || (d.hasRange && (v < d.min || v > d.max))) {
                    Refuse(edit, WantedNumber(d, true));
                    if (locked) break;
                    return false;
                }
                commits.push_back([p = d.i, v] { *p = v; });
            }
            break;
        case Field::Data::EditText:
            if (!save) {
                edit->setText(Q(*d.s));
            } else {
                QString t = edit->text();
                if (d.maxChars >= 0 && t.size() > d.maxChars) {
                    Refuse(edit, FormatString(AFX_IDP_PARSE_STRING_SIZE, {std::to_string(d.maxChars)}));
                    if (locked) break;
                    return false;
                }
                commits.push_back([p = d.s, v = S(t)] { *p = v; });
            }
            break;
        case Field::Data::EditFn:
            if (!save) {
                edit->setText(Q(d.show ? d.show() : std::string()));
            } else if (d.take) {
                std::string v = S(edit->text());
                if (!d.take(v, false)) {
                    Refuse(edit, WantedNumber(d, WholeRange(d)));
                    if (locked) break;
                    return false;
                }
                commits.push_back([take = d.take, v = std::move(v)] { take(v, true); });
            }
            break;
        case Field::Data::CheckBool:
        case Field::Data::CheckInt: {
            auto* cb = qobject_cast<QCheckBox*>(button);
            if (!save) {
                bool on = d.kind == Field::Data::CheckBool ? *d.b : *d.i != 0;
                cb->setChecked(on);
            } else {
                bool on = cb->checkState() == Qt::Checked;
                if (d.kind == Field::Data::CheckBool) commits.push_back([p = d.b, on] { *p = on; });
                else commits.push_back([p = d.i, on] { *p = on ? 1 : 0; });
            }
            break;
        }
        case Field::Data::RadioGroup:
            if (!save) {
                for (size_t k = 0; k < d.radios.size(); ++k) d.radios[k]->setChecked(static_cast<int>(k) == *d.i);
            } else {
                int v = -1;
                for (size_t k = 0; k < d.radios.size(); ++k)
                    if (d.radios[k]->isChecked()) v = static_cast<int>(k);
                commits.push_back([p = d.i, v] { *p = v; });
            }
            break;
        case Field::Data::ComboIndex:
            if (!save) combo->setCurrentIndex(*d.i >= 0 && *d.i < combo->count() ? *d.i : -1);
            else commits.push_back([p = d.i, v = combo->currentIndex()] { *p = v; });
            break;
        case Field::Data::ComboTextKind:
            if (!save) {
                combo->setEditText(Q(*d.s));
            } else {
                QString t = combo->currentText();
                if (d.maxChars >= 0 && t.size() > d.maxChars) {
                    Refuse(combo, FormatString(AFX_IDP_PARSE_STRING_SIZE, {std::to_string(d.maxChars)}));
                    if (locked) break;
                    return false;
                }
                // An editable combo with a range holds a number: the whole text, in the range.
                if (d.hasRange) {
                    const bool whole = WholeRange(d);
                    double v = 0;
                    int n = 0;
                    const bool read = whole ? ReadWholeNumber(S(t), &n) : ReadNumber(S(t), &v);
                    if (whole) v = n;
                    if (!read || v < d.min || v > d.max) {
                        Refuse(combo, WantedNumber(d, whole));
                        if (locked) break;
                        return false;
                    }
                }
                commits.push_back([p = d.s, v = S(t)] { *p = v; });
            }
            break;
        default:
            break;
        }
        if (!save && typed) {
            d.filled = S(edit ? edit->text() : combo ? combo->currentText() : QString());
            if (d.s) d.filledString = *d.s;
        }
    }
    for (auto& commit : commits) commit();
    if (save) CallNumberMembersHook(testing::Exchange::Saved, *this, fields, [&fields](std::size_t at) { return FieldName(fields, at); });
    return true;
}

void Dialog::EndDialog(int result) {
    impl_->result = result;
    impl_->ended = true;
    if (impl_->window) {
        if (impl_->modal) impl_->window->Finish(result);
        else impl_->window->hide();
    }
}

int Dialog::DoModal() {
    int result = IDCANCEL;
    if (detail::ScriptDialog(*this, &result)) {
        DestroyWindow();
        return result;
    }
    if (!QApplication::instance()) return -1;
    if (!EnsureWindow(nullptr) || !impl_->window) return -1;
    impl_->modal = true;
    impl_->window->setModal(true);
    if (!impl_->ended) impl_->window->exec();
    impl_->modal = false;
    result = impl_->result;
    DestroyWindow();
    return result;
}

bool Dialog::Create() {
    if (!QApplication::instance()) return false;
    if (!EnsureWindow(nullptr) || !impl_->window) return false;
    impl_->window->show();
    return true;
}

void Dialog::DestroyWindow() {
    if (impl_->window) {
        impl_->window->hide();
        delete impl_->window.data();
    }
    impl_->window = nullptr;
    impl_->shown = false;
    if (impl_->page) {
        delete impl_->page;
        impl_->page = nullptr;
    }
    if (impl_->form)
        for (auto& fp : impl_->form->impl()->fields) {
            fp->widget = nullptr;
            fp->radios.clear();
        }
    impl_->form.reset();
}

bool Dialog::IsWindowVisible() const { return Widget() && Widget()->isVisible(); }

bool Dialog::ScriptFinished(int* result) const {
    if (result) *result = impl_->result;
    return impl_->ended;
}

Control Dialog::GetDlgItem(unsigned id) const {
    QWidget* root = Widget();
    if (!root) return Control();
    if (detail::CtrlId(root) == id && id != id_) return Control(root);
    for (QWidget* w : root->findChildren<QWidget*>())
        if (detail::CtrlId(w) == id) return Control(w);
    return Control();
}

bool Dialog::GetRange(unsigned id, double* min, double* max) const {
    if (!impl_->form) return false;
    for (const auto& d : impl_->form->impl()->fields) {
        if (d->id != id || !d->hasRange) continue;
        *min = d->min;
        *max = d->max;
        return true;
    }
    return false;
}

void Dialog::SetRange(unsigned id, double min, double max) {
    if (!impl_->form) return;
    const auto& fields = impl_->form->impl()->fields;
    for (std::size_t at = 0; at < fields.size(); ++at) {
        Field::Data& d = *fields[at];
        if (d.id != id) continue;
        d.hasRange = true;
        d.min = min;
        d.max = max;
        if (d.widget) MarkNumber(fields, at);
    }
}

void Dialog::SetDlgItemText(unsigned id, const std::string& text) { GetDlgItem(id).SetWindowText(text); }
std::string Dialog::GetDlgItemText(unsigned id) const { return GetDlgItem(id).GetWindowText(); }
void Dialog::CheckDlgButton(unsigned id, int state) { ui::Button(GetDlgItem(id).Widget()).SetCheck(state); }
int Dialog::IsDlgButtonChecked(unsigned id) const { return ui::Button(GetDlgItem(id).Widget()).GetCheck(); }

// ---------------------------------------------------------------------------------------------

PropertyPage::PropertyPage(unsigned id, std::string caption) : Dialog(id, std::move(caption)) {}
bool PropertyPage::OnSetActive() { return true; }
bool PropertyPage::OnKillActive() { return UpdateData(true); }
bool PropertyPage::OnApply() { return true; }

struct PropertySheet::Impl {
    QPointer<QDialog> window;
    QTabWidget* tabs = nullptr;
    int result = IDCANCEL;
    bool ended = false;
    bool modal = false;
    bool switching = false;
    std::function<void()> onClose;
};

namespace {
// The close notice of a modeless sheet: closed, or hidden by its own OK or
// Cancel (a minimised main window hides it spontaneously: no notice). The
// notice runs from the event loop, so that it may destroy the sheet; a sheet
// destroyed meanwhile gets none.
class SheetCloseWatcher : public QObject {
public:
    SheetCloseWatcher(QDialog* window, std::function<void()> handler)
        : QObject(window), window_(window), handler_(std::move(handler)) {}
    bool eventFilter(QObject* object, QEvent* event) override {
        const bool hidden = event->type() == QEvent::Hide && !event->spontaneous();
        if ((event->type() == QEvent::Close || hidden) && !posted_) {
            posted_ = true;
            QTimer::singleShot(0, QApplication::instance(), [guard = window_, h = handler_] {
                if (guard) h();
            });
        }
        return QObject::eventFilter(object, event);
    }

private:
    QPointer<QDialog> window_;
    std::function<void()> handler_;
    bool posted_ = false;
};

class SheetWindow : public OwnedWindow {
public:
    SheetWindow(PropertySheet* owner, QWidget* parent) : OwnedWindow(parent), owner_(owner) {}
    void accept() override { owner_->PressOK(); }
    void reject() override { owner_->EndDialog(IDCANCEL); }

private:
    PropertySheet* owner_;
};
}  // namespace

void SetWindowHelpHandler(std::function<void(unsigned windowId)> handler) {
    WindowHelpHandler() = std::move(handler);
}

bool ShowWindowHelp(unsigned windowId) {
    if (!WindowHelpHandler()) return false;
    WindowHelpHandler()(windowId);
    return true;
}

PropertySheet::PropertySheet(unsigned id, std::string title)
    : id_(id), title_(std::move(title)), impl_(std::make_unique<Impl>()) {}

PropertySheet::~PropertySheet() { DestroyWindow(); }

void PropertySheet::AddPage(PropertyPage* page) {
    if (!page) return;
    pages_.push_back(page);
    if (impl_->tabs) {
        page->EnsureWindow(impl_->tabs);
        impl_->tabs->addTab(page->Widget(), Q(page->Title()));
    }
}

void PropertySheet::RemoveAllPages() {
    // A page taken out of the tabs makes another one current: that is no user's choice, and
    // the pages it would go back to may already be gone.
    impl_->switching = true;
    for (PropertyPage* p : pages_) {
        if (QWidget* w = p->Widget()) w->setParent(nullptr);
        p->DestroyWindow();
    }
    if (impl_->tabs) impl_->tabs->clear();
    impl_->switching = false;
    pages_.clear();
    active_ = 0;
}

void PropertySheet::SetTitle(const std::string& title) {
    title_ = title;
    if (impl_->window) impl_->window->setWindowTitle(Q(title));
}

PropertyPage* PropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? pages_[index] : nullptr;
}

QWidget* PropertySheet::Widget() const { return impl_->window; }

bool PropertySheet::SetActivePage(int index) {
    if (index < 0 || index >= GetPageCount()) return false;
    if (index == active_) return true;
    PropertyPage* cur = GetPage(active_);
    if (cur && cur->Widget() && !cur->OnKillActive()) return false;
    active_ = index;
    if (impl_->tabs) {
        impl_->switching = true;
        impl_->tabs->setCurrentIndex(index);
        impl_->switching = false;
    }
    pages_[index]->OnSetActive();
    return true;
}

bool PropertySheet::PressOK() {
    PropertyPage* cur = GetPage(active_);
    if (cur && cur->Widget() && !cur->OnKillActive()) return false;
    for (int i = 0; i < GetPageCount(); ++i) {
        if (i == active_ || !pages_[i]->Widget()) continue;
        if (!pages_[i]->UpdateData(true)) {
            SetActivePage(i);
            return false;
        }
    }
    for (PropertyPage* p : pages_)
        if (p->Widget() && !p->OnApply()) return false;
    EndDialog(IDOK);
    return true;
}

void PropertySheet::EndDialog(int result) {
    impl_->result = result;
    impl_->ended = true;
    if (impl_->window) {
        if (impl_->modal) static_cast<SheetWindow*>(impl_->window.data())->Finish(result);
        else impl_->window->hide();
    }
}

bool PropertySheet::Create() {
    if (impl_->window) return true;
    if (!QApplication::instance()) return false;
    QWidget* parent = WinApp::Get() && WinApp::Get()->GetMainWnd() ? WinApp::Get()->GetMainWnd()->Widget() : nullptr;
    auto* w = new SheetWindow(this, parent);
    w->setWindowTitle(Q(title_));
    detail::SetCtrlId(w, id_);
    auto* layout = new QVBoxLayout(w);
    impl_->tabs = new QTabWidget(w);
    // Every tab's whole name shows: the sheet widens rather than scroll or cut them.
    impl_->tabs->setUsesScrollButtons(false);
    impl_->tabs->setElideMode(Qt::ElideNone);
    layout->addWidget(impl_->tabs);
    for (PropertyPage* p : pages_) {
        p->EnsureWindow(impl_->tabs);
        impl_->tabs->addTab(p->Widget(), Q(p->Title()));
    }
    if (active_ < 0 || active_ >= GetPageCount()) active_ = 0;
    impl_->tabs->setCurrentIndex(active_);
    QObject::connect(impl_->tabs, &QTabWidget::currentChanged, w, [this](int index) {
        if (impl_->switching || index == active_) return;
        int wanted = index;
        impl_->switching = true;
        impl_->tabs->setCurrentIndex(active_);   // back until the current page agrees
        impl_->switching = false;
        SetActivePage(wanted);
    });
    auto* box = new QDialogButtonBox(w);
    auto* ok = box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    auto* cancel = box->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
    detail::SetCtrlId(ok, IDOK);
    detail::SetCtrlId(cancel, IDCANCEL);
    QObject::connect(box, &QDialogButtonBox::accepted, w, [this] { PressOK(); });
    QObject::connect(box, &QDialogButtonBox::rejected, w, [this] { EndDialog(IDCANCEL); });
    layout->addWidget(box);
    impl_->window = w;
    if (impl_->onClose)
        w->installEventFilter(new SheetCloseWatcher(w, impl_->onClose));
    impl_->ended = false;
    impl_->result = IDCANCEL;
    if (PropertyPage* p = GetPage(active_)) p->OnSetActive();
    return true;
}

void PropertySheet::OnClose(std::function<void()> handler) { impl_->onClose = std::move(handler); }

int PropertySheet::DoModal() {
    int result = IDCANCEL;
    if (detail::ScriptSheet(*this, &result)) {
        DestroyWindow();
        return result;
    }
    if (!Create()) return -1;
    impl_->modal = true;
    if (!impl_->ended) static_cast<QDialog*>(impl_->window.data())->exec();
    impl_->modal = false;
    result = impl_->result;
    DestroyWindow();
    return result;
}

bool PropertySheet::ScriptFinished(int* result) const {
    if (result) *result = impl_->result;
    return impl_->ended;
}

void PropertySheet::DestroyWindow() {
    if (!impl_->window) return;
    // The pages' widgets die with the window; the pages forget them first. Taking a page out
    // of the tabs makes another current: no page change of the user's (see RemoveAllPages).
    impl_->switching = true;
    for (PropertyPage* p : pages_) {
        if (QWidget* w = p->Widget()) w->setParent(nullptr);
        p->DestroyWindow();
    }
    delete impl_->window.data();
    impl_->window = nullptr;
    impl_->tabs = nullptr;
    impl_->switching = false;
}

// ---------------------------------------------------------------------------------------------

FileDialog::FileDialog(bool open, std::string defaultExt, std::string fileName, std::string filter)
    : open_(open), ext_(std::move(defaultExt)), path_(std::move(fileName)), filter_(std::move(filter)) {}

namespace {
// "Desc (*.a)|*.a|All|*.*||" to "Desc (*.a);;All (*.*)".
QString QtFilter(const std::string& f) {
    QStringList parts = Q(f).split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) break;
        QString pat = parts[i + 1];
        pat.replace(';', ' ');
        QString desc = parts[i];
        out << (desc.contains('(') ? desc : desc + " (" + pat + ")");
    }
    return out.join(";;");
}

// Where a file dialog opens and the file name it proposes: the folder given, else the proposed
// file's own, else the user's home (never the folder the program happened to be started from);
// the proposed file without its folder.
void StartPoint(const std::string& givenFolder, const std::string& path, std::string* folder, std::string* name) {
    const QFileInfo proposed(Q(path));
    QString f = Q(givenFolder);
    if (f.isEmpty() && proposed.isAbsolute()) f = proposed.absolutePath();
    if (f.isEmpty() || !QFileInfo(f).isDir()) f = QDir::homePath();
    *folder = S(f);
    *name = path.empty() ? std::string() : S(proposed.fileName());
}
}  // namespace

int FileDialog::DoModal() {
    std::string chosen;
    bool ok = false;
    std::string startFolder, startName;
    StartPoint(folder_, path_, &startFolder, &startName);
    if (detail::ScriptFileDialog(*this, startFolder, startName, &chosen, &ok)) {
        if (!ok) return IDCANCEL;
        path_ = chosen;
        return IDOK;
    }
    if (!QApplication::instance()) return IDCANCEL;
    QWidget* parent = WinApp::Get() && WinApp::Get()->GetMainWnd() ? WinApp::Get()->GetMainWnd()->Widget() : nullptr;
    const QString folder = Q(startFolder);
    const QStringList entries = QtFilter(filter_).split(";;");
    QString selected = filterIndex_ >= 1 && filterIndex_ <= entries.size() ? entries[filterIndex_ - 1] : QString();
    // The toolkit's own dialog: it speaks the program's language (its translations are
    // loaded at start-up), where the desktop's may not.
    QFileDialog dialog(parent, QString(), folder, QtFilter(filter_));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(open_ ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(open_ ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!selected.isEmpty()) dialog.selectNameFilter(selected);
    if (!startName.empty()) dialog.selectFile(Q(startName));
    // Wide enough for the list's name, size, type and date columns.
    dialog.resize(dialog.sizeHint().expandedTo(QSize(800, 480)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return IDCANCEL;
    const QString r = dialog.selectedFiles().front();
    selected = dialog.selectedNameFilter();
    if (r.isEmpty()) return IDCANCEL;
    if (const int at = entries.indexOf(selected); at >= 0) filterIndex_ = at + 1;
    std::string p = S(r);
    // A name without an extension takes the chosen entry's ("*.dxf"), else the default one.
    std::string ext = ext_;
    if (filterIndex_ > 1) {
        const QStringList parts = Q(filter_).split('|');
        const int at = 2 * (filterIndex_ - 1) + 1;
        if (at < parts.size() && parts[at].startsWith("*.") && !parts[at].contains(';') &&
            parts[at].count('*') == 1)
            ext = S(parts[at].mid(2));
    }
    if (!open_ && !ext.empty()) {
        size_t slash = p.find_last_of('/');
        std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
        if (name.find('.') == std::string::npos) p += "." + ext;
    }
    path_ = p;
    return IDOK;
}

}  // namespace ui
