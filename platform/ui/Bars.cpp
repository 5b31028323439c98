/*
 * Builds the status bars and tool bars of a frame window on Qt widgets. A bar is first created on
 * a frame that already has its widget; this places it there and registers it, and panes or buttons
 * can then be filled in. Later the frame's command routing drives it: an update pass asks the
 * target about each non-zero id through a CmdUI and copies the answer into labels or actions. In
 * the other direction, tool bar actions send their command and prompt to the frame. Panes, buttons
 * and actions are addressed by index, with id 0 marking a separator.
 */
#include "platform/ui/Bars.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>

#include "platform/base/StringTable.h"
#include "platform/ui/FrameImpl.h"
#include "platform/ui/Internal.h"
#include "platform/ui/OwnerDraw.h"

namespace ui {
using detail::Q;
using detail::S;

namespace {

// The widget of a status bar: lays out its panes and tells the bar about resizes.
class StatusBarWidget : public QWidget {
public:
    StatusBarWidget(StatusBar* bar, QWidget* parent) : QWidget(parent), bar_(bar) {}
    // The font height plus 8 pixels, unless SetMinHeight asked for more; minimumSizeHint returns
    // the same, so a layout does not squeeze the bar below it.
    QSize sizeHint() const override {
        int h = fontMetrics().height() + 8;
        return QSize(200, std::max(h, bar_->impl()->minHeight));
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        // Panes are placed before OnSize runs, so an override can read GetItemRect and put
        // embedded controls over panes at their new positions.
        bar_->impl()->LayoutPanes();
        bar_->OnSize(e->size().width(), e->size().height());
    }

private:
    StatusBar* bar_;
};

// First line of a command's string: the status prompt; the part after '\n' is the tooltip.
std::string PromptOf(unsigned id) {
    // "Open a file\nOpen" gives the prompt "Open a file" here and "Open" in TipOf; a string
    // without a line break serves whole as both.
    std::string s = platform::LoadString(id);
    size_t nl = s.find('\n');
    return nl == std::string::npos ? s : s.substr(0, nl);
}
std::string TipOf(unsigned id) {
    std::string s = platform::LoadString(id);
    size_t nl = s.find('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
}

}  // namespace

// Gives the first stretch pane what the others leave; any further pane with that style keeps its
// own width. In a bar 400 wide with a stretch pane followed by panes of 50 and 30, fixed is 52 +
// 32 = 84, the stretch pane gets 400 - 84 - 2 = 314, and the panes start at 0, 316 and 368. In a
// bar that is too narrow the stretch pane shrinks to 0 and the rest run past the edge.
void ControlBar::Impl::LayoutPanes() {
    if (!widget) return;
    const int total = widget->width(), h = widget->height();
    const int gap = 2;
    int fixed = 0, stretch = -1;
    for (size_t i = 0; i < panes.size(); ++i) {
        if ((panes[i].style & SBPS_STRETCH) && stretch < 0) stretch = static_cast<int>(i);
        else fixed += panes[i].width + gap;
    }
    int x = 0;
    for (size_t i = 0; i < panes.size(); ++i) {
        Pane& p = panes[i];
        int w = static_cast<int>(i) == stretch ? std::max(0, total - fixed - gap) : p.width;
        if (p.label) p.label->setGeometry(x, 2, w, std::max(0, h - 4));
        x += w + gap;
    }
}

ControlBar::ControlBar() : impl_(std::make_unique<Impl>()) {}
ControlBar::~ControlBar() {
    if (frame_ && frame_->impl()) {
        auto& bars = frame_->impl()->bars;
        // The frame's list holds plain pointers, so the bar must take itself out before it goes.
        bars.erase(std::remove(bars.begin(), bars.end(), this), bars.end());
    }
    // The widget calls back into this bar: it goes with it (unless its window went first).
    delete impl_->widget.data();
}
QWidget* ControlBar::Widget() const { return impl_->widget; }
bool ControlBar::IsVisible() const {
    // A bar counts as shown when it is not hidden explicitly, even while its frame is hidden.
    return impl_->widget && !impl_->widget->isHidden();
}
platform::gfx::RECT ControlBar::GetWindowRect() const {
    if (!impl_->widget) return {};
    if (impl_->widget->isWindow()) {   // a floating bar: its frame included
        QRect g = impl_->widget->frameGeometry();
        // Right and bottom lie one past the last pixel, as RECT users expect. QRect::right() would
        // be one less: left 10 and width 100 give 110 here, not 109.
        return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    }
    QPoint tl = impl_->widget->mapToGlobal(QPoint(0, 0));
    return {tl.x(), tl.y(), tl.x() + impl_->widget->width(), tl.y() + impl_->widget->height()};
}
void ControlBar::OnSize(int, int) {}

// ---------------------------------------------------------------------------------------------

StatusBar::StatusBar() = default;
StatusBar::~StatusBar() = default;

bool StatusBar::Create(FrameWnd* parent, unsigned style, unsigned id) {
    // Needs a frame whose widget exists, and works once per bar: a second call returns false and
    // changes nothing.
    if (!parent || !parent->impl() || !parent->impl()->widget || impl_->widget) return false;
    frame_ = parent;
    id_ = id;
    style_ = style;
    auto* w = new StatusBarWidget(this, nullptr);
    detail::SetCtrlId(w, id);
    impl_->widget = w;
    FrameWnd::Impl* f = parent->impl();
    if (f->bottom) f->bottom->insertWidget(0, w);   // a later bottom bar sits above the earlier
    else w->setParent(f->widget);
    // Shown only after it was placed in the frame, because a widget without a parent would open as
    // a window of its own.
    w->setVisible((style & WS_VISIBLE) != 0);
    parent->RegisterBar(this);
    // The first status bar of a frame takes the prompt texts; later ones leave that role where it
    // is.
    if (!parent->GetMessageBar()) parent->SetMessageBar(this);
    return true;
}

// Replaces all panes, so label pointers taken earlier become invalid. The string table must
// already hold a text for each non-zero id.
bool StatusBar::SetIndicators(const std::vector<unsigned>& ids) {
    if (!impl_->widget) return false;
    for (auto& p : impl_->panes) delete p.label;
    impl_->panes.clear();
    QFontMetrics fm(impl_->widget->font());
    for (size_t i = 0; i < ids.size(); ++i) {
        Impl::Pane p;
        p.id = ids[i];
        if (p.id != 0) {
            // An indicator names its text; a missing text is a fault of the program's tables.
            if (!platform::HasString(p.id)) return false;
            p.text = platform::LoadString(p.id);
            // Measured in the bar's own font, with 6 pixels to spare around the text.
            p.width = fm.horizontalAdvance(Q(p.text)) + 6;
        } else {
            p.width = 100;
            // Only a 0 in first place stretches. With ids {0, 7, 0} the first pane fills the bar,
            // the second fits its text and the last stays 100 wide.
            if (i == 0) p.style |= SBPS_STRETCH | SBPS_NOBORDERS;
        }
        p.label = new QLabel(impl_->widget);
        p.label->setFrameStyle(i == 0 ? QFrame::NoFrame : QFrame::Panel | QFrame::Sunken);
        p.label->setText(Q(p.text));
        p.label->show();
        detail::SetCtrlId(p.label, p.id);
        p.label->setObjectName(QStringLiteral("pane:%1").arg(i));
        impl_->panes.push_back(std::move(p));
    }
    impl_->LayoutPanes();
    return true;
}

int StatusBar::GetCount() const { return static_cast<int>(impl_->panes.size()); }
// With duplicate ids the first pane wins; 0 finds the first separator.
int StatusBar::CommandToIndex(unsigned id) const {
    for (size_t i = 0; i < impl_->panes.size(); ++i)
        if (impl_->panes[i].id == id) return static_cast<int>(i);
    return -1;
}
// 0 can mean a separator as well as an index out of range.
unsigned StatusBar::GetItemID(int index) const {
    return index >= 0 && index < GetCount() ? impl_->panes[index].id : 0;
}
// Text and label content stay as they are; a negative width counts as 0, and the panes are laid
// out again at once.
void StatusBar::SetPaneInfo(int index, unsigned id, unsigned style, int width) {
    if (index < 0 || index >= GetCount()) return;
    auto& p = impl_->panes[index];
    p.id = id;
    p.style = style;
    p.width = std::max(0, width);
    impl_->LayoutPanes();
}
void StatusBar::GetPaneInfo(int index, unsigned& id, unsigned& style, int& width) const {
    if (index < 0 || index >= GetCount()) { id = 0; style = 0; width = 0; return; }
    const auto& p = impl_->panes[index];
    id = p.id;
    style = p.style;
    width = p.width;
}
bool StatusBar::SetPaneText(int index, const std::string& text) {
    if (index < 0 || index >= GetCount()) return false;
    auto& p = impl_->panes[index];
    p.text = text;
    // A disabled pane keeps the new text but shows nothing; OnUpdateCmdUI brings the text up when
    // the pane is enabled again.
    if (p.label) p.label->setText(p.enabled ? Q(text) : QString());
    return true;
}
std::string StatusBar::GetPaneText(int index) const {
    return index >= 0 && index < GetCount() ? impl_->panes[index].text : std::string();
}
platform::gfx::RECT StatusBar::GetItemRect(int index) const {
    if (index < 0 || index >= GetCount() || !impl_->panes[index].label) return {};
    QRect g = impl_->panes[index].label->geometry();
    return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}
void StatusBar::SetMinHeight(int pixels) {
    // Remembered even before Create, since sizeHint reads it once the widget exists.
    impl_->minHeight = pixels;
    if (impl_->widget) {
        impl_->widget->setMinimumHeight(pixels);
        impl_->widget->updateGeometry();
    }
}
bool StatusBar::SetText(const std::string& text) {
    // The veto covers the prompt line alone: SetPaneText(0, ...) called directly does not ask
    // OnSetText. A bar without panes also returns false.
    if (!OnSetText(text)) return false;
    return SetPaneText(0, text);
}
bool StatusBar::OnSetText(const std::string&) { return true; }

Edit StatusBar::AddEdit(unsigned id, bool rightAligned) {
    if (!impl_->widget) return Edit();
    auto* e = new QLineEdit(impl_->widget);
    if (rightAligned) e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    detail::SetCtrlId(e, id);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    e->show();
    return Edit(e);
}
ComboBox StatusBar::AddComboBox(unsigned id, bool ownerDrawn) {
    if (!impl_->widget) return ComboBox();
    QComboBox* c = ownerDrawn ? new detail::OwnerDrawCombo(impl_->widget) : new QComboBox(impl_->widget);
    detail::SetCtrlId(c, id);
    c->show();
    return ComboBox(c);
}
Button StatusBar::AddButton(unsigned id, const std::string& caption, bool toggle) {
    if (!impl_->widget) return Button();
    auto* b = new QPushButton(Q(caption), impl_->widget);
    b->setCheckable(toggle);
    // Reached with Tab but not by a click, so pressing the button with the mouse leaves the
    // keyboard focus where it was.
    b->setFocusPolicy(Qt::TabFocus);
    detail::SetCtrlId(b, id);
    b->show();
    return Button(b);
}
Control StatusBar::GetDlgItem(unsigned id) const {
    if (!impl_->widget) return Control();
    for (QWidget* w : impl_->widget->findChildren<QWidget*>())
        if (detail::CtrlId(w) == id && !qobject_cast<QLabel*>(w)) return Control(w);
    return Control();
}

void StatusBar::OnUpdateCmdUI(FrameWnd* target, bool disableIfNoHandler) {
    if (!target) return;
    for (int i = 0; i < GetCount(); ++i) {
        unsigned id = impl_->panes[i].id;
        if (id == 0) continue;
        CmdUI ui(id, i, this);
        target->RouteUpdate(ui, disableIfNoHandler);
        auto& p = impl_->panes[i];
        // The label is touched only when the state changes. A pane "CAP" that gets disabled goes
        // blank while p.text stays "CAP", ready for the next enable.
        if (ui.EnableSet() && ui.Enabled() != p.enabled) {
            p.enabled = ui.Enabled();
            if (p.label) p.label->setText(p.enabled ? Q(p.text) : QString());
        }
        if (ui.TextSet()) SetPaneText(i, ui.Text());
    }
}

// ---------------------------------------------------------------------------------------------

ToolBar::ToolBar() = default;
ToolBar::~ToolBar() = default;

bool ToolBar::CreateEx(FrameWnd* parent, unsigned style, unsigned id) {
    if (!parent || !parent->impl() || !parent->impl()->widget || impl_->widget) return false;
    frame_ = parent;
    id_ = id;
    style_ = style;
    auto* tb = new QToolBar();
    tb->setIconSize(QSize(16, 16));
    tb->setMovable(true);
    detail::SetCtrlId(tb, id);
    impl_->widget = tb;
    // The same object as widget, kept under its own type for the tool bar calls.
    impl_->toolbar = tb;
    if (QMainWindow* mw = parent->impl()->main) {
        Qt::ToolBarArea area = Qt::TopToolBarArea;
        // Left is tested first, then right, then bottom; anything else goes to the top. CBRS_LEFT
        // is 0x1000 | 0x0400, and its border bit 0x0400 is not the align bit 0x4000, so it docks
        // left. CBRS_ALIGN_ANY has all four align bits and also docks left.
        if (style & CBRS_ALIGN_LEFT) area = Qt::LeftToolBarArea;
        else if (style & CBRS_ALIGN_RIGHT) area = Qt::RightToolBarArea;
        else if (style & CBRS_ALIGN_BOTTOM) area = Qt::BottomToolBarArea;
        mw->addToolBar(area, tb);
    } else {
        tb->setParent(parent->impl()->widget);
    }
    tb->setVisible((style & WS_VISIBLE) != 0);
    parent->RegisterBar(this);
    return true;
}

bool ToolBar::LoadToolBar(unsigned resourceId) {
    const ToolBarResource* r = FindToolBar(resourceId);
    if (!r) return false;
    SetButtons(r->buttons);
    return true;
}

// Keeps buttons and actions parallel: separators take a slot in both, so an index from
// CommandToIndex is valid for either. Without a created bar nothing is stored.
void ToolBar::SetButtons(const std::vector<unsigned>& commands) {
    QToolBar* tb = impl_->toolbar;
    if (!tb) return;
    tb->clear();
    impl_->actions.clear();
    impl_->buttons = commands;
    for (unsigned cmd : commands) {
        if (cmd == 0) {
            impl_->actions.push_back(tb->addSeparator());
            continue;
        }
        QString tip = Q(TipOf(cmd));
        QAction* a = tb->addAction(detail::MakeIcon(cmd, tip.isEmpty() ? QString::number(cmd) : tip), tip);
        a->setData(cmd);
        a->setToolTip(tip);
        FrameWnd* frame = frame_;
        // The tool bar is the context object, so the connection ends with it. The lambda holds the
        // frame as a plain pointer.
        QObject::connect(a, &QAction::triggered, tb, [frame, cmd] {
            if (frame) frame->ExecuteCommand(cmd);
        });
        QObject::connect(a, &QAction::hovered, tb, [frame, cmd] {
            if (frame) frame->SetMessageText(PromptOf(cmd));
        });
        // The buttons Qt makes get the command as control id, which is why GetDlgItem below has to
        // pass over QToolButton.
        if (QWidget* bw = tb->widgetForAction(a)) detail::SetCtrlId(bw, cmd);
        impl_->actions.push_back(a);
    }
}

int ToolBar::GetCount() const { return static_cast<int>(impl_->buttons.size()); }
int ToolBar::CommandToIndex(unsigned id) const {
    for (size_t i = 0; i < impl_->buttons.size(); ++i)
        if (impl_->buttons[i] == id) return static_cast<int>(i);
    return -1;
}
unsigned ToolBar::GetItemID(int index) const {
    return index >= 0 && index < GetCount() ? impl_->buttons[index] : 0;
}
platform::gfx::RECT ToolBar::GetItemRect(int index) const {
    if (index < 0 || index >= GetCount() || !impl_->toolbar) return {};
    QRect g = impl_->toolbar->actionGeometry(impl_->actions[index]);
    return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}
bool ToolBar::IsButtonEnabled(unsigned id) const {
    int i = CommandToIndex(id);
    return i >= 0 && impl_->actions[i]->isEnabled();
}
int ToolBar::GetButtonCheck(unsigned id) const {
    int i = CommandToIndex(id);
    return i >= 0 && impl_->actions[i]->isChecked() ? 1 : 0;
}
Edit ToolBar::AddEdit(unsigned id, const platform::gfx::RECT& r) {
    if (!impl_->toolbar) return Edit();
    auto* e = new QLineEdit(impl_->toolbar);
    detail::SetCtrlId(e, id);
    e->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    e->show();
    // Put above the buttons, since the edit is not part of the tool bar's layout and may overlap
    // them.
    e->raise();
    return Edit(e);
}
Control ToolBar::GetDlgItem(unsigned id) const {
    if (!impl_->toolbar) return Control();
    for (QWidget* w : impl_->toolbar->findChildren<QWidget*>())
        if (detail::CtrlId(w) == id && !qobject_cast<QToolButton*>(w)) return Control(w);
    return Control();
}
bool ToolBar::PressButton(unsigned id) {
    int i = CommandToIndex(id);
    // Checked here so that the caller learns of a disabled button; trigger() would just do
    // nothing.
    if (i < 0 || !impl_->actions[i]->isEnabled()) return false;
    impl_->actions[i]->trigger();
    return true;
}

void ToolBar::OnUpdateCmdUI(FrameWnd* target, bool disableIfNoHandler) {
    if (!target) return;
    for (int i = 0; i < GetCount(); ++i) {
        unsigned id = impl_->buttons[i];
        if (id == 0) continue;
        CmdUI ui(id, i, this);
        target->RouteUpdate(ui, disableIfNoHandler);
        QAction* a = impl_->actions[i];
        // Applied only when a handler or the routing set it, so an unanswered command keeps its
        // previous state.
        if (ui.EnableSet()) a->setEnabled(ui.Enabled());
        if (ui.CheckSet()) {
            // Must come before setChecked, as an action that is not checkable does not show a
            // check. A click flips a checkable action by itself, and the next update restores the
            // state the handler reports. Only the value 1 counts as checked; an indeterminate 2
            // shows as unchecked.
            a->setCheckable(true);
            a->setChecked(ui.Check() == 1);
        }
    }
}

}  // namespace ui
