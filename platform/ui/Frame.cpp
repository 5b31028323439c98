/*
 * Connects Qt windows, menus and keys with the command routing of the frame classes. Menu clicks
 * are queued and, like accelerators, end in ExecuteCommand, which asks the update handlers before
 * it routes the command along the active child's chain. The main frame owns its child windows and
 * keeps the active one in a pointer that MDIActivate and DestroyChild hold in step with the
 * QMdiArea. Close boxes are caught by an event filter and handed to OnClose later. LoadFrame has
 * to succeed before the main frame has a window, and Attach must run before AddChild for a child
 * to be shown.
 */
#include "platform/ui/Frame.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QPointer>
#include <QUrl>

#include "platform/base/StringTable.h"
#include "platform/ui/App.h"
#include "platform/ui/Document.h"
#include "platform/ui/FrameImpl.h"
#include "platform/ui/Internal.h"

namespace ui {
using detail::Q;
using detail::S;

void detail::ApplyMenuCheck(QAction* action, int check) {
    // As a menu of the desktop draws it: a mark only in front of a checked item, nothing (no
    // empty box) in front of an unchecked one.
    action->setCheckable(check != 0);
    action->setChecked(check != 0);
}

// The call is queued so that the command runs after the menu has finished with the click. The
// window is the context object: if it is deleted first, Qt drops the queued call and the frame
// pointer is not used.
void detail::RunMenuCommand(FrameWnd* frame, unsigned id) {
    if (!frame) return;
    QWidget* window = frame->Widget();
    if (!window) {
        frame->ExecuteCommand(id);  // no window, so no menu either
        return;
    }
    QMetaObject::invokeMethod(window, [frame, id] { frame->ExecuteCommand(id); }, Qt::QueuedConnection);
}

namespace {

// The window menu's entries of the open document windows ("1 Sans nom", ...): command ids from
// AFX_IDM_FIRST_MDICHILD, at most kMdiWindowListMax of them.
constexpr unsigned AFX_IDM_FIRST_MDICHILD = 0xFF00, kMdiWindowListMax = 9;

// Keeps the part of the string before the first line break, so "Open a drawing\nOpen" gives "Open
// a drawing". A string without a break is returned whole. LoadFrame takes the window title the
// same way.
std::string PromptOf(unsigned id) {
    std::string s = platform::LoadString(id);
    size_t nl = s.find('\n');
    return nl == std::string::npos ? s : s.substr(0, nl);
}

// Close box of a frame window: the frame decides (documents may refuse), after the event.
class CloseFilter : public QObject {
public:
    CloseFilter(FrameWnd* frame, QObject* parent) : QObject(parent), frame_(frame) {}
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (e->type() == QEvent::Close && obj == parent()) {
            // An ignored close event leaves the window open; whether it goes is up to OnClose.
            e->ignore();
            // Later, outside this window's own event: closing may destroy the window.
            FrameWnd* f = frame_;
            // The guard follows the window because the frame objects delete their window in their
            // destructors. Once it reads null, f may be gone too and must not be called.
            QPointer<QObject> guard(parent());
            QTimer::singleShot(0, qApp, [f, guard] {
                if (guard) f->OnClose();
            });
            return true;
        }
        if (e->type() == QEvent::DragEnter && obj == parent()) {
            auto* d = static_cast<QDragEnterEvent*>(e);
            if (d->mimeData()->hasUrls() && obj->property("acceptFiles").toBool()) d->acceptProposedAction();
            return true;
        }
        if (e->type() == QEvent::Drop && obj == parent()) {
            auto* d = static_cast<QDropEvent*>(e);
            // Only local files are collected; a dropped web address leaves the list empty. The
            // paths go on only when the frame is the main one.
            std::vector<std::string> paths;
            for (const QUrl& u : d->mimeData()->urls())
                if (u.isLocalFile()) paths.push_back(S(u.toLocalFile()));
            if (auto* mf = dynamic_cast<MDIFrameWnd*>(frame_)) mf->OnDropFiles(paths);
            d->acceptProposedAction();
            return true;
        }
        return false;
    }

private:
    FrameWnd* frame_;
};

// Keys of the main frame's windows: the application's PreTranslateMessage first, then the
// accelerators. The keys of the modal window in front reach the application's routing too (a
// window that jogs the machine while it is open), never the frame's accelerators.
class KeyFilter : public QObject {
public:
    KeyFilter(MDIFrameWnd* frame, QObject* parent) : QObject(parent), frame_(frame) {}
    bool eventFilter(QObject* obj, QEvent* e) override {
        const bool release = e->type() == QEvent::KeyRelease;
        if ((e->type() != QEvent::KeyPress && !release) || !obj->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(obj);
        QWidget* main = frame_->Widget();
        QWidget* top = w->window();
        QWidget* modal = QApplication::activeModalWidget();
        // Without a modal window, keys count in the main frame and in windows parented directly to
        // it, such as a toolbar floated by EnableBarDocking. With one, only keys inside the modal
        // window itself count.
        if (modal != nullptr) {
            if (!main || top != modal) return false;
        } else if (!main || (top != main && top->parentWidget() != main)) {
            return false;
        }
        // The same event propagating to the parents of a control that took it (a later event
        // may reuse its address: one aimed at that control again is a new one).
        if (e == passed_ && passedTarget_ && w != passedTarget_ && w->isAncestorOf(passedTarget_)) return false;
        auto* k = static_cast<QKeyEvent*>(e);
        KeyMessage msg;
        msg.target = Control(w);
        msg.vk = detail::VirtualKeyOf(k->key(), k->modifiers(),
                                      (k->modifiers() & Qt::KeypadModifier) != 0, &msg.modifiers);
        if (!msg.vk) return false;
        msg.repeat = k->isAutoRepeat();
        if (release) {
            // Once, at the widget that has the focus (not again on its way up to the parents).
            passed_ = e;
            passedTarget_ = w;
            WinApp* app = WinApp::Get();
            return app && app->PreTranslateKeyUp(msg);
        }
        // A true result here means that the focused control is to receive the key, so the filter
        // returns false and Qt delivers it. Remembering the event and its target keeps the
        // parents, which may see the same event afterwards, from translating it again or matching
        // it against the accelerators.
        if (WinApp* app = WinApp::Get(); app && app->PreTranslateMessage(msg)) {
            passed_ = e;
            passedTarget_ = w;
            return false;
        }
        passed_ = nullptr;
        // Returning true eats the key, so a control does not also receive what has just run as an
        // accelerator.
        return modal == nullptr && frame_->TranslateAccelerator(msg) != 0;
    }

private:
    MDIFrameWnd* frame_;
    const QEvent* passed_ = nullptr;
    QPointer<QWidget> passedTarget_;
};

void BuildMenu(QMenu* menu, const std::vector<MenuItem>& items, FrameWnd* frame);

// Calls BuildMenu for each popup, which calls back here, so menus may nest to any depth. The
// command id is stored as the action's data, where UpdateMenu and FindAction look for it;
// separators and popups carry none and read as 0.
void AddItems(QMenu* menu, const std::vector<MenuItem>& items, FrameWnd* frame) {
    for (const MenuItem& it : items) {
        if (it.IsSeparator()) {
            menu->addSeparator();
        } else if (it.IsPopup()) {
            QMenu* sub = menu->addMenu(detail::MenuText(it.text));
            BuildMenu(sub, it.items, frame);
        } else {
            QAction* a = menu->addAction(Q(it.text));
            a->setData(it.id);
            if (it.id == ID_FILE_MRU_FILE1) a->setProperty("mruPlaceholder", true);
            a->setObjectName(QStringLiteral("id:%1").arg(it.id));
            // Copied into a local so that the lambdas hold the number itself and do not refer to
            // the menu item, which is only borrowed during the loop.
            unsigned id = it.id;
            QObject::connect(a, &QAction::triggered, menu, [frame, id] { detail::RunMenuCommand(frame, id); });
            QObject::connect(a, &QAction::hovered, menu, [frame, id] { frame->SetMessageText(PromptOf(id)); });
        }
    }
}

void UpdateMenu(QMenu* menu, FrameWnd* frame);

void BuildMenu(QMenu* menu, const std::vector<MenuItem>& items, FrameWnd* frame) {
    AddItems(menu, items, frame);
    // Every menu level gets its own connection, so a submenu's items are brought up to date when
    // that submenu opens, not when its parent does.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, frame] { UpdateMenu(menu, frame); });
    QObject::connect(menu, &QMenu::aboutToHide, menu,
                     [frame] { frame->SetMessageText(AFX_IDS_IDLEMESSAGE); });
}

// The recent-file entries replace the placeholder item ID_FILE_MRU_FILE1; with no file the
// placeholder stays, greyed.
void UpdateRecentFiles(QMenu* menu, FrameWnd* frame) {
    QAction* placeholder = nullptr;
    // The loop runs over a copy of the action list, so entries can be removed on the way. They
    // leave the menu at once, but their deletion waits for the event loop in case one of them is
    // still handling a signal.
    for (QAction* a : menu->actions()) {
        if (a->property("mru").toBool()) {
            menu->removeAction(a);
            a->deleteLater();
        } else if (a->property("mruPlaceholder").toBool()) {
            placeholder = a;
        }
    }
    if (!placeholder) return;
    WinApp* app = WinApp::Get();
    const auto files = app ? app->RecentFiles().Files() : std::vector<std::string>{};
    placeholder->setVisible(files.empty());
    placeholder->setEnabled(false);
    // Inserting each entry before the placeholder keeps the list order. With two files the menu
    // shows "1" and "2" with the ids ID_FILE_MRU_FILE1 and ID_FILE_MRU_FILE1 + 1, and the
    // placeholder behind them is hidden.
    for (size_t i = 0; i < files.size(); ++i) {
        auto* a = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(Q(files[i])), menu);
        unsigned id = ID_FILE_MRU_FILE1 + static_cast<unsigned>(i);
        a->setData(id);
        a->setProperty("mru", true);
        QObject::connect(a, &QAction::triggered, menu, [frame, id] { detail::RunMenuCommand(frame, id); });
        menu->insertAction(placeholder, a);
    }
}

// Recent files are rebuilt first so that the new entries go through the update handlers too. Only
// what a handler has set is applied; an item nobody touched keeps its state and text.
void UpdateMenu(QMenu* menu, FrameWnd* frame) {
    UpdateRecentFiles(menu, frame);
    // Counts separators, popups and hidden items as well, so a handler gets the item's real
    // position in the menu.
    int index = 0;
    for (QAction* a : menu->actions()) {
        unsigned id = a->data().toUInt();
        if (id != 0 && !a->menu() && a->isVisible() && !a->property("mruPlaceholder").toBool()) {
            CmdUI ui(id, index);
            frame->RouteUpdate(ui, true);
            if (ui.EnableSet()) a->setEnabled(ui.Enabled());
            if (ui.CheckSet()) detail::ApplyMenuCheck(a, ui.Check());
            if (ui.TextSet()) a->setText(Q(ui.Text()));
        }
        ++index;
    }
}

// The window menu (the one holding the frame's "Cascade" command) ends with a numbered entry
// per document window, the active one checked; rebuilt each time the menu opens.
void UpdateWindowList(QMenu* menu, MDIFrameWnd* frame) {
    for (QAction* a : menu->actions()) {
        if (a->property("mdiWindowList").toBool()) {
            menu->removeAction(a);
            a->deleteLater();
        }
    }
    const std::vector<MDIChildWnd*> children = frame->Children();
    if (children.empty()) return;
    // The separator carries the same mark as the entries, so the next rebuild removes it with
    // them.
    QAction* separator = menu->addSeparator();
    separator->setProperty("mdiWindowList", true);
    for (size_t i = 0; i < children.size() && i < kMdiWindowListMax; ++i) {
        // The id encodes the position in Children(): the third window gets 0xFF02, and the handler
        // registered in the MDIFrameWnd constructor turns that back into index 2.
        const unsigned id = AFX_IDM_FIRST_MDICHILD + static_cast<unsigned>(i);
        auto* a = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(Q(children[i]->GetWindowText())), menu);
        a->setData(id);
        a->setProperty("mdiWindowList", true);
        detail::ApplyMenuCheck(a, children[i] == frame->MDIGetActive() ? 1 : 0);
        QObject::connect(a, &QAction::triggered, menu, [frame, id] { detail::RunMenuCommand(frame, id); });
        menu->addAction(a);
    }
}

void FocusSubWindow(QMdiSubWindow* sub) {
    // The keyboard focus goes with the activation, as the desktop gives it: when a modal window
    // closes (a file dialog, the new drawing's sheet) the frame's focus comes back to this
    // window, not to one behind it that would then be brought to the front again.
    QWidget* focused = QApplication::focusWidget();
    // When the focus is already inside, for instance because a click on a control activated the
    // window, it stays where the user put it.
    if (focused && sub->isAncestorOf(focused)) return;
    QWidget* content = sub->widget();
    // The control last focused in that window, else its first shown one that takes the focus.
    QWidget* target = content ? content->focusWidget() : nullptr;
    if (!target && content) {
        QList<QWidget*> candidates = content->findChildren<QWidget*>();
        // The content widget itself is tried before its descendants. The ClickFocus test also
        // accepts StrongFocus and WheelFocus, which include that bit, but not controls reached by
        // Tab alone. If nothing qualifies, the sub-window takes the focus.
        candidates.prepend(content);
        for (QWidget* w : candidates)
            if ((w->focusPolicy() & Qt::ClickFocus) && w->isEnabled() && w->isVisible()) {
                target = w;
                break;
            }
    }
    (target ? target : sub)->setFocus(Qt::OtherFocusReason);
}

QAction* FindAction(QWidget* root, unsigned id, QMenu** owner);

// The action after its menu's update handlers ran (the update may replace it, as the recent
// files replace their placeholder).
QAction* UpdatedAction(QWidget* root, FrameWnd* frame, unsigned id) {
    QMenu* owner = nullptr;
    if (!FindAction(root, id, &owner)) return nullptr;
    UpdateMenu(owner, frame);
    // Searched again because the first pointer may be out of date. For ID_FILE_MRU_FILE1 with one
    // recent file, the first search can find the placeholder and this one finds the file's entry.
    // An item hidden by the update gives null.
    return FindAction(root, id, &owner);
}

// Looks through all menus below root, submenus included, and returns the first visible item with
// the id. Commands placed straight on the menu bar belong to no QMenu and are not found. The owner
// is written only on a hit.
QAction* FindAction(QWidget* root, unsigned id, QMenu** owner) {
    if (!root) return nullptr;
    for (QMenu* m : root->findChildren<QMenu*>()) {
        for (QAction* a : m->actions()) {
            if (!a->menu() && a->data().toUInt() == id && a->isVisible()) {
                if (owner) *owner = m;
                return a;
            }
        }
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

FrameWnd::FrameWnd() : impl_(std::make_unique<Impl>()) {}
FrameWnd::~FrameWnd() {
    for (ControlBar* b : impl_->bars) b->frame_ = nullptr;   // bars that outlive their frame
}
QWidget* FrameWnd::Widget() const { return impl_->widget; }
int FrameWnd::OnCreate() { return 0; }
View* FrameWnd::GetActiveView() const { return nullptr; }
Document* FrameWnd::GetActiveDocument() const {
    View* v = GetActiveView();
    return v ? v->GetDocument() : nullptr;
}
void FrameWnd::SetWindowText(const std::string& text) {
    if (impl_->widget) impl_->widget->setWindowTitle(Q(text));
}
std::string FrameWnd::GetWindowText() const {
    return impl_->widget ? S(impl_->widget->windowTitle()) : std::string();
}
// The result tells whether the window was visible before the call, not whether the call worked;
// without a window it is false.
bool FrameWnd::ShowWindow(int cmd) {
    QWidget* w = impl_->widget;
    if (!w) return false;
    bool was = w->isVisible();
    switch (cmd) {
    case SW_HIDE: w->hide(); break;
    case SW_MAXIMIZE: w->showMaximized(); break;
    case SW_SHOWMINIMIZED: w->showMinimized(); break;
    case SW_RESTORE:
    case SW_SHOWNORMAL: w->showNormal(); break;
    default: w->show(); break;
    }
    return was;
}
bool FrameWnd::IsWindowVisible() const { return impl_->widget && impl_->widget->isVisible(); }
void FrameWnd::OnClose() {}

void FrameWnd::SetMessageText(const std::string& text) {
    if (messageBar_) messageBar_->SetText(text);
}
void FrameWnd::SetMessageText(unsigned stringId) { SetMessageText(PromptOf(stringId)); }

void FrameWnd::EnableDocking(unsigned sides) { impl_->dockSides = sides; }

void FrameWnd::EnableBarDocking(ControlBar& bar, unsigned sides) {
    auto* bi = bar.impl();
    if (!bi->toolbar) return;
    if (sides == 0) {
        // A bar that only floats: a small tool window of its own above the frame.
        bi->floatingOnly = true;
        // Read before the bar is moved, since removeToolBar and setParent both hide it. isHidden
        // is used because isVisible would also be false for a bar whose frame is not on screen
        // yet.
        bool visible = !bi->toolbar->isHidden();
        if (impl_->main) impl_->main->removeToolBar(bi->toolbar);
        bi->toolbar->setParent(impl_->widget, Qt::Tool);
        bi->toolbar->setVisible(visible);
    } else {
        Qt::ToolBarAreas areas;
        if (sides & CBRS_ALIGN_LEFT) areas |= Qt::LeftToolBarArea;
        if (sides & CBRS_ALIGN_RIGHT) areas |= Qt::RightToolBarArea;
        if (sides & CBRS_ALIGN_TOP) areas |= Qt::TopToolBarArea;
        if (sides & CBRS_ALIGN_BOTTOM) areas |= Qt::BottomToolBarArea;
        bi->toolbar->setAllowedAreas(areas);
    }
}

void FrameWnd::DockControlBar(ControlBar& bar, unsigned side) {
    auto* bi = bar.impl();
    if (!bi->toolbar || !impl_->main || bi->floatingOnly) return;
    Qt::ToolBarArea area = Qt::TopToolBarArea;
    // A side of 0 falls back on the bar's own style. When several bits are set the first match
    // wins in the order left, right, bottom, so left with bottom docks left; anything else docks
    // at the top.
    unsigned s = side ? side : bar.Style();
    if (s & CBRS_ALIGN_LEFT) area = Qt::LeftToolBarArea;
    else if (s & CBRS_ALIGN_RIGHT) area = Qt::RightToolBarArea;
    else if (s & CBRS_ALIGN_BOTTOM) area = Qt::BottomToolBarArea;
    bool visible = !bi->toolbar->isHidden();
    impl_->main->addToolBar(area, bi->toolbar);
    bi->toolbar->setVisible(visible);
}

void FrameWnd::FloatControlBar(ControlBar& bar, platform::gfx::POINT point, unsigned) {
    auto* bi = bar.impl();
    if (!bi->toolbar) return;
    // The first call turns the bar into a tool window and marks it as floating, after which
    // DockControlBar leaves it alone. Later calls only resize and move it, with the point taken as
    // a position on the screen.
    if (!bi->floatingOnly) {
        if (impl_->main) impl_->main->removeToolBar(bi->toolbar);
        bi->toolbar->setParent(impl_->widget, Qt::Tool);
        bi->floatingOnly = true;
    }
    bi->toolbar->adjustSize();
    bi->toolbar->move(point.x, point.y);
}

void FrameWnd::ShowControlBar(ControlBar& bar, bool show, bool) {
    if (QWidget* w = bar.Widget()) w->setVisible(show);
}

void FrameWnd::RecalcLayout() {
    if (impl_->widget && impl_->widget->layout()) impl_->widget->layout()->activate();
}

bool FrameWnd::ExecuteCommand(unsigned id) {
    // A command greyed by its update handler does nothing, even from an accelerator.
    CmdUI test(id);
    RouteUpdate(test, false);
    // Only an explicit greying stops the command. If no handler has set the enabled state, the id
    // goes on to RouteCommand.
    if (test.EnableSet() && !test.Enabled()) return false;
    return RouteCommand(id);
}

void FrameWnd::UpdateCommandUI() {
    // Hidden bars are passed over, so a bar shown again is brought up to date by the next call.
    for (ControlBar* b : impl_->bars)
        if (b->IsVisible()) b->OnUpdateCmdUI(this, true);
}

std::vector<ControlBar*> FrameWnd::Bars() const { return impl_->bars; }
void FrameWnd::RegisterBar(ControlBar* bar) { impl_->bars.push_back(bar); }

// ---------------------------------------------------------------------------------------------

MDIFrameWnd::MDIFrameWnd() {
    // The framework's own commands of an MDI frame.
    OnCommand(ID_WINDOW_CASCADE, [this] { MDICascade(); });
    OnCommand(ID_WINDOW_TILE_HORZ, [this] { MDITile(); });
    OnCommand(ID_WINDOW_ARRANGE, [this] { MDIIconArrange(); });
    OnCommand(ID_WINDOW_NEW, [this] {
        Document* doc = GetActiveDocument();
        if (doc && doc->GetDocTemplate()) doc->GetDocTemplate()->CreateNewFrame(doc);
    });
    // Binds the ids 0xFF00 to 0xFF08 to positions in the child list. The index is checked when the
    // command runs, because menu commands are queued and a window may have closed in between.
    for (unsigned i = 0; i < kMdiWindowListMax; ++i)
        OnCommand(AFX_IDM_FIRST_MDICHILD + i, [this, i] {
            if (i < impl_->children.size()) MDIActivate(impl_->children[i].get());
        });
    OnUpdate(ID_INDICATOR_CAPS, [](CmdUI& ui) { ui.Enable(false); });
    OnUpdate(ID_INDICATOR_NUM, [](CmdUI& ui) { ui.Enable(false); });
    OnUpdate(ID_INDICATOR_SCRL, [](CmdUI& ui) { ui.Enable(false); });
}

MDIFrameWnd::~MDIFrameWnd() {
    // Set first, because deleting a sub-window can make the QMdiArea activate another one, and the
    // handler connected in LoadFrame must then not touch children that are going away. The
    // children are destroyed while the area still exists, and the main window goes last.
    impl_->destroying = true;
    impl_->active = nullptr;
    impl_->children.clear();
    if (impl_->keyFilter) {
        qApp->removeEventFilter(impl_->keyFilter);
        delete impl_->keyFilter;
    }
    delete impl_->widget.data();
}

bool MDIFrameWnd::PreCreateWindow(CreateStruct&) { return true; }

// Builds the window once; a second call after success returns false. A refusal by PreCreateWindow
// or a missing menu resource ends the call before any window exists, so it can be tried again.
bool MDIFrameWnd::LoadFrame(unsigned resourceId, unsigned style) {
    if (impl_->created) return false;
    CreateStruct cs;
    cs.className = "ZephanFrame";
    cs.style = style;
    if (!PreCreateWindow(cs)) return false;
    windowClass_ = cs.className;
    const MenuResource* menu = FindMenu(resourceId);
    if (!menu) return false;

    auto* win = new QMainWindow();
    detail::SetCtrlId(win, resourceId);
    win->setProperty("windowClass", Q(windowClass_));
    impl_->widget = win;
    impl_->main = win;
    auto* central = new QWidget(win);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    impl_->mdi = new QMdiArea(central);
    // The stretch of 1 gives the document area all the spare height; the layout below it takes
    // only what its contents need.
    layout->addWidget(impl_->mdi, 1);
    impl_->bottom = new QVBoxLayout();
    impl_->bottom->setSpacing(0);
    layout->addLayout(impl_->bottom);
    win->setCentralWidget(central);
    // Covers activations that start in Qt, such as a click on a child's title bar. Qt reports null
    // when no sub-window is active any more; that is ignored, so the frame keeps its active child
    // and commands still reach its view.
    QObject::connect(impl_->mdi, &QMdiArea::subWindowActivated, win, [this](QMdiSubWindow* sub) {
        if (!sub || impl_->destroying) return;
        for (auto& c : impl_->children)
            if (c->impl()->sub == sub && c.get() != impl_->active) MDIActivate(c.get());
    });
    std::string title = PromptOf(resourceId);
    win->setWindowTitle(Q(title));

    for (const MenuItem& top : menu->items) {
        if (top.IsPopup()) {
            QMenu* m = win->menuBar()->addMenu(detail::MenuText(top.text));
            BuildMenu(m, top.items, this);
            const bool windowMenu = std::any_of(top.items.begin(), top.items.end(),
                                                [](const MenuItem& it) { return it.id == ID_WINDOW_CASCADE; });
            // Connected after BuildMenu's own handler, and Qt calls handlers in that order.
            // UpdateMenu therefore runs first and the window list is rebuilt afterwards with its
            // own check marks.
            if (windowMenu)
                QObject::connect(m, &QMenu::aboutToShow, m, [m, this] { UpdateWindowList(m, this); });
        } else if (!top.IsSeparator()) {
            QAction* a = win->menuBar()->addAction(Q(top.text));
            a->setData(top.id);
            unsigned id = top.id;
            QObject::connect(a, &QAction::triggered, win, [this, id] { detail::RunMenuCommand(this, id); });
        }
    }
    impl_->accels = FindAccelerators(resourceId);
    win->installEventFilter(new CloseFilter(this, win));
    // Installed on the application, it sees the keys of every window and has to pick out the
    // frame's own. It has no parent, so whoever takes the frame down must remove and delete it;
    // the CloseFilter above belongs to the window and goes with it.
    impl_->keyFilter = new KeyFilter(this, nullptr);
    qApp->installEventFilter(impl_->keyFilter);
    impl_->created = true;
    if (OnCreate() == -1) {
        // Takes back everything built above so that LoadFrame can be called again. The flag
        // silences the activation handler while the window and its QMdiArea are deleted.
        impl_->destroying = true;
        qApp->removeEventFilter(impl_->keyFilter);
        delete impl_->keyFilter;
        impl_->keyFilter = nullptr;
        delete win;
        impl_->main = nullptr;
        impl_->mdi = nullptr;
        impl_->bottom = nullptr;
        impl_->created = false;
        impl_->destroying = false;
        return false;
    }
    return true;
}

MDIChildWnd* MDIFrameWnd::MDIGetActive() const { return impl_->active; }

void MDIFrameWnd::MDIActivate(MDIChildWnd* child) {
    MDIChildWnd* prev = impl_->active;
    if (child == prev) return;
    // Stored before Qt is told, because setActiveSubWindow can signal straight back into the
    // handler from LoadFrame. That handler finds the child already active and does not call this
    // method a second time.
    impl_->active = child;
    if (child && impl_->mdi && child->impl()->sub) impl_->mdi->setActiveSubWindow(child->impl()->sub);
    // The window being left hears first, then the one being entered, and each is told about the
    // other. A null child only deactivates the previous one.
    if (prev) {
        prev->OnMDIActivate(false, child, prev);
        if (View* v = prev->GetActiveView()) v->OnActivateView(false, child ? child->GetActiveView() : nullptr, v);
    }
    if (child) {
        child->OnMDIActivate(true, child, prev);
        if (View* v = child->GetActiveView())
            v->OnActivateView(true, v, prev ? prev->GetActiveView() : nullptr);
    }
    // The notifications above may have activated yet another window, so the focus is moved only if
    // this child is still the active one.
    if (child && child == impl_->active && child->impl()->sub) FocusSubWindow(child->impl()->sub);
}

void MDIFrameWnd::MDINext(bool previous) {
    auto& v = impl_->children;
    if (v.size() < 2) return;
    size_t at = 0;
    while (at < v.size() && v[at].get() != impl_->active) ++at;
    const size_t n = v.size();
    // Wraps round in both directions. With three windows, going back from index 0 gives (0 + 3 -
    // 1) % 3 = 2, and going forward from index 2 gives 0. If no child is active the first one is
    // taken.
    const size_t next = at >= n ? 0 : (previous ? (at + n - 1) % n : (at + 1) % n);
    MDIActivate(v[next].get());
}

void MDIFrameWnd::MDICascade() { if (impl_->mdi) impl_->mdi->cascadeSubWindows(); }
void MDIFrameWnd::MDITile() { if (impl_->mdi) impl_->mdi->tileSubWindows(); }
void MDIFrameWnd::MDIIconArrange() { if (impl_->mdi) impl_->mdi->tileSubWindows(); }

std::vector<MDIChildWnd*> MDIFrameWnd::Children() const {
    std::vector<MDIChildWnd*> v;
    for (auto& c : impl_->children) v.push_back(c.get());
    return v;
}

// Takes ownership of the child; null is ignored. The raw pointer is kept because the unique_ptr is
// empty after the move. The sub-window is added and shown before the activation, so the focus
// search finds visible controls.
void MDIFrameWnd::AddChild(std::unique_ptr<MDIChildWnd> child) {
    if (!child) return;
    MDIChildWnd* c = child.get();
    impl_->children.push_back(std::move(child));
    if (impl_->mdi && c->impl()->sub) {
        impl_->mdi->addSubWindow(c->impl()->sub);
        if (impl_->widget) c->impl()->sub->setWindowIcon(impl_->widget->windowIcon());
        c->impl()->sub->show();
    }
    MDIActivate(c);
}

void MDIFrameWnd::DestroyChild(MDIChildWnd* child) {
    auto& v = impl_->children;
    auto it = std::find_if(v.begin(), v.end(), [child](auto& p) { return p.get() == child; });
    if (it == v.end()) return;
    // Taken out of the list before it is destroyed, so code that runs meanwhile no longer meets it
    // among the children. The pointer passed in is dead once this method returns; one that is not
    // in the list is ignored above.
    std::unique_ptr<MDIChildWnd> owned = std::move(*it);
    v.erase(it);
    if (impl_->active == child) {
        impl_->active = nullptr;
        child->OnMDIActivate(false, nullptr, child);
    }
    owned.reset();
    // Destroying the sub-window may already have led Qt to activate another child, and that choice
    // stands. Otherwise the child added last of those remaining becomes active.
    if (!impl_->active && !v.empty() && !impl_->destroying) MDIActivate(v.back().get());
}

void MDIFrameWnd::SetIcon(unsigned iconId) {
    // The program's icon everywhere, its document windows included: never the toolkit's logo.
    const QIcon icon = detail::MakeIcon(iconId, QString());
    QApplication::setWindowIcon(icon);
    if (impl_->widget) impl_->widget->setWindowIcon(icon);
    for (const auto& c : impl_->children)
        if (c->impl()->sub) c->impl()->sub->setWindowIcon(icon);
}

void MDIFrameWnd::DragAcceptFiles(bool accept) {
    if (!impl_->widget) return;
    impl_->widget->setAcceptDrops(accept);
    // The CloseFilter reads this property when a drag enters the window and decides by it whether
    // to accept the files.
    impl_->widget->setProperty("acceptFiles", accept);
}

void MDIFrameWnd::OnDropFiles(const std::vector<std::string>& paths) {
    if (WinApp* app = WinApp::Get())
        for (const auto& p : paths) app->OpenDocumentFile(p);
}

void MDIFrameWnd::BringToFront() {
    QWidget* w = impl_->widget;
    if (!w) return;
    if (w->isMinimized()) w->showNormal();
    w->show();
    w->raise();
    w->activateWindow();
}

View* MDIFrameWnd::GetActiveView() const {
    return impl_->active ? impl_->active->GetActiveView() : nullptr;
}

void MDIFrameWnd::RoutingChain(std::vector<CommandTarget*>& chain) {
    if (impl_->active) {
        impl_->active->RoutingChain(chain);   // view, document, child, this frame, application
        return;
    }
    chain.push_back(this);
    if (WinApp* app = WinApp::Get()) chain.push_back(app);
}

void MDIFrameWnd::OnClose() {
    WinApp* app = WinApp::Get();
    if (app) {
        // Two passes: every template is asked before any document is closed, so one refusal leaves
        // all documents open. After that the window is only hidden and the event loop told to end;
        // the destructor deletes the window.
        for (auto& t : app->Templates())
            if (!t->SaveAllModified()) return;
        for (auto& t : app->Templates()) t->CloseAllDocuments();
    }
    if (impl_->widget) impl_->widget->hide();
    QCoreApplication::exit(0);
}

void MDIFrameWnd::UpdateCommandUI() { FrameWnd::UpdateCommandUI(); }

// Runs the update handlers of the item's menu first, so the answer is what a user opening that
// menu would see. This and the two queries below give false, 0 or an empty string for an item that
// is missing or hidden.
bool MDIFrameWnd::IsMenuItemEnabled(unsigned id) {
    QAction* a = UpdatedAction(impl_->widget, this, id);
    return a ? a->isEnabled() : false;
}

int MDIFrameWnd::GetMenuItemCheck(unsigned id) {
    QAction* a = UpdatedAction(impl_->widget, this, id);
    return a && a->isCheckable() && a->isChecked() ? 1 : 0;
}

std::string MDIFrameWnd::GetMenuItemText(unsigned id) {
    QAction* a = UpdatedAction(impl_->widget, this, id);
    return a ? S(a->text()) : std::string();
}

bool MDIFrameWnd::InvokeMenuItem(unsigned id) {
    // The user reaches an item through its window and every menu above it: none of them may be
    // greyed or hidden.
    if (!impl_->widget || !impl_->widget->isEnabled()) return false;
    QMenu* owner = nullptr;
    if (!FindAction(impl_->widget, id, &owner)) return false;
    // Climbs from the item's menu through its parent menus and stops at the menu bar, which is not
    // a QMenu.
    for (QMenu* m = owner; m; m = qobject_cast<QMenu*>(m->parentWidget()))
        if (!m->menuAction()->isVisible() || !m->menuAction()->isEnabled()) return false;
    QAction* a = UpdatedAction(impl_->widget, this, id);
    if (!a || !a->isEnabled()) return false;
    // Executed directly, not queued as a click is, so the caller gets the command's result.
    return ExecuteCommand(id);
}

// A result of 0 means either that the application took the key or that no accelerator matched.
unsigned MDIFrameWnd::TranslateKey(const KeyMessage& key) {
    if (WinApp* app = WinApp::Get())
        if (app->PreTranslateMessage(key)) return 0;
    return TranslateAccelerator(key);
}

unsigned MDIFrameWnd::TranslateAccelerator(const KeyMessage& key) {
    if (!impl_->accels) return 0;
    for (const Accelerator& a : impl_->accels->entries) {
        // The modifiers must match exactly: an entry for Ctrl+S does not answer to Ctrl+Shift+S.
        // The first match wins, and its id is returned even if the command was greyed and did
        // nothing, so KeyFilter still eats the key.
        if (a.key == key.vk && a.modifiers == key.modifiers) {
            ExecuteCommand(a.command);
            return a.command;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------

MDIChildWnd::MDIChildWnd() = default;

MDIChildWnd::~MDIChildWnd() {
    impl_->destroying = true;
    // The view's widget goes first, while the view object still exists.
    delete impl_->sub;
    impl_->sub = nullptr;
    ownedView_.reset();
}

void MDIChildWnd::OnMDIActivate(bool, MDIChildWnd*, MDIChildWnd*) {}
void MDIChildWnd::MDIActivate() { if (mdiFrame_) mdiFrame_->MDIActivate(this); }
// The frame owns this object and destroys it inside the call, so nothing may use the object
// afterwards.
void MDIChildWnd::MDIDestroy() { if (mdiFrame_) mdiFrame_->DestroyChild(this); }
void MDIChildWnd::MDIMaximize() { if (impl_->sub) impl_->sub->showMaximized(); }

void MDIChildWnd::RoutingChain(std::vector<CommandTarget*>& chain) {
    if (view_) view_->RoutingChain(chain);
    chain.push_back(this);
    // The frame is added directly and not through its own RoutingChain, which would call back here
    // while this child is active and never end.
    if (mdiFrame_) chain.push_back(mdiFrame_);
    if (WinApp* app = WinApp::Get()) chain.push_back(app);
}

void MDIChildWnd::OnClose() {
    Document* doc = GetActiveDocument();
    // Closing the last view of a document closes the document, after asking to save it.
    if (doc && doc->Views().size() == 1) {
        if (!doc->SaveModified()) return;
        doc->OnCloseDocument();
        return;
    }
    // Reached when the document has other windows, or when there is no document: only this window
    // goes, and nobody is asked to save.
    MDIDestroy();
}

void MDIChildWnd::Attach(MDIFrameWnd* frame, std::unique_ptr<View> view) {
    mdiFrame_ = frame;
    ownedView_ = std::move(view);
    view_ = ownedView_.get();
    auto* sub = new QMdiSubWindow();
    // The destructor deletes the sub-window, so Qt must not delete it on closing as well.
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    impl_->sub = sub;
    impl_->widget = sub;
    if (view_) {
        QWidget* w = view_->CreateWidget(sub);
        sub->setWidget(w);
        // The view needs its document before Attach is called, since it is read here and handed
        // back together with the frame and the new widget. OnCreate comes last, so it finds the
        // window and the view in place.
        view_->Bind(view_->GetDocument(), this, w);
    }
    sub->installEventFilter(new CloseFilter(this, sub));
    OnCreate();
}

}  // namespace ui
