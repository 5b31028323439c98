/*
 * Lets another process of the same user drive the program's windows over a local socket, one
 * request line in and one reply line out, the reply starting with "ok" or "err". A request names
 * its target by control id or by class; the driver looks the widget up, checks it at once and then
 * posts the input to the event loop, so "ok" to an action means accepted, not finished. Queries
 * are answered directly. Nothing listens unless the environment names a private folder and an
 * application object exists.
 */
#include "platform/ui/TestDriver.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/ui/App.h"
#include "platform/ui/Frame.h"
#include "platform/ui/Internal.h"
#include "platform/ui/ViewSupport.h"

namespace ui::testing {
using detail::Q;
using detail::S;

// Both ends of the connection must form the name from the same folder and program: "/run/t" and
// "demo" give the path "/run/t/demo.driver", which LocalSocketNameFor turns into a socket name and
// a flag for the abstract name space.
DriverSocket DriverSocketOf(const std::string& folder, const std::string& program) {
    const detail::LocalSocketName socket = detail::LocalSocketNameFor(folder + "/" + program + ".driver");
    return {socket.name, socket.abstract};
}

// Escapes the characters that frame a reply, where TAB parts the fields and a newline ends the
// line. The backslash itself is doubled so that DriverUnescape can tell an escaped newline from a
// backslash followed by n.
std::string DriverEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

std::string DriverUnescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) { out += text[i]; continue; }
        const char c = text[++i];
        // Any other character after a backslash stands for itself, which also turns a doubled
        // backslash into one. Both characters are consumed together, so two backslashes and an n
        // give a backslash and an n, not a newline.
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return out;
}

namespace {

// Parts the records of one reply; a newline cannot do it because it ends the reply.
constexpr char kRecord = '\x1e';

// Only a folder (not a link) of this user that nobody else may enter: another user must not
// be able to reach, or replace, the socket that drives the program.
bool PrivateFolder(const std::string& dir) {
    struct stat st {};
    // lstat looks at the entry itself, so a link fails S_ISDIR even when it points to a folder.
    // Mode 0700 passes; 0750 leaves 050 after the mask and fails.
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

// Lists top-level windows once each, in the order in which lookups try them: modal, active, then
// the others as Qt lists them. An id used in both a modal dialog and the main window thus resolves
// to the dialog.
std::vector<QWidget*> VisibleTopLevels() {
    std::vector<QWidget*> out;
    // The modal window first: what the user faces.
    if (QWidget* m = QApplication::activeModalWidget()) out.push_back(m);
    if (QWidget* a = QApplication::activeWindow())
        if (a != QApplication::activeModalWidget()) out.push_back(a);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
    return out;
}

// A window matches by its own id before its descendants are searched, and hidden descendants are
// passed over, so a control on a page that is not showing is not found.
QWidget* FindById(unsigned id) {
    for (QWidget* top : VisibleTopLevels()) {
        if (detail::CtrlId(top) == id) return top;
        for (QWidget* w : top->findChildren<QWidget*>())
            if (detail::CtrlId(w) == id && w->isVisible()) return w;
    }
    return nullptr;
}

// A spec is either "class:" and a Qt class name, or a decimal control id. A class name picks the
// largest visible widget of that class or a derived one, in the first window that has any.
QWidget* FindTarget(const std::string& spec) {
    if (spec.rfind("class:", 0) == 0) {
        const QByteArray cls = QByteArray::fromStdString(spec.substr(6));
        // The window the user faces first (a floating palette may hold no such widget).
        for (QWidget* t : VisibleTopLevels()) {
            QWidget* best = nullptr;
            // Starts below zero so that a widget of zero area can still be chosen; at equal areas
            // the first one found stays.
            int bestArea = -1;
            for (QWidget* w : t->findChildren<QWidget*>())
                if (w->isVisible() && w->inherits(cls.constData()) && w->width() * w->height() > bestArea) {
                    best = w;
                    bestArea = w->width() * w->height();
                }
            if (best) return best;
        }
        return nullptr;
    }
    char* end = nullptr;
    const unsigned long id = std::strtoul(spec.c_str(), &end, 10);
    // The whole spec must be a number: "12a" stops at the a and gives null. An empty spec also
    // ends at its terminator, hence the separate test.
    return end && *end == '\0' && !spec.empty() ? FindById(static_cast<unsigned>(id)) : nullptr;
}

// A window behind an open modal window takes no input from the user: the reason, or empty.
std::string Blocked(QWidget* w) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !w) return {};
    // Walks up the parents, across window borders, so a dialog or menu whose parent lies in the
    // modal window still takes input.
    for (QWidget* p = w; p; p = p->parentWidget())
        if (p == modal) return {};
    return "err window blocked by the modal window " + std::to_string(detail::CtrlId(modal)) + " \"" +
           S(modal->windowTitle()) + "\"";
}

// A control's text as the program reads it; for a rich text view its plain text, for a list
// its rows (a list view's columns separated by TAB).
std::string TextOf(QWidget* w) {
    if (auto* t = qobject_cast<QTextEdit*>(w)) return S(t->toPlainText());
    if (auto* b = qobject_cast<QProgressBar*>(w)) return b->isTextVisible() ? S(b->text()) : std::to_string(b->value());
    if (auto* l = qobject_cast<QListWidget*>(w)) {
        std::string s;
        for (int i = 0; i < l->count(); ++i) s += (i ? "\n" : "") + S(l->item(i)->text());
        return s;
    }
    if (auto* t = qobject_cast<QTreeWidget*>(w)) {
        std::string s;
        // Only the top-level rows are read; the children of a tree item do not appear.
        for (int i = 0; i < t->topLevelItemCount(); ++i) {
            QTreeWidgetItem* it = t->topLevelItem(i);
            if (i) s += "\n";
            for (int c = 0; c < it->columnCount(); ++c) s += (c ? "\t" : "") + S(it->text(c));
        }
        return s;
    }
    return detail::WidgetText(w);
}

// Where the user clicks a control: the middle, or for a check box or radio button the part
// that takes the click (a box without text takes it only on its indicator).
QPoint ClickPoint(QWidget* w) {
    const bool radio = qobject_cast<QRadioButton*>(w) != nullptr;
    if (!radio && !qobject_cast<QCheckBox*>(w)) return w->rect().center();
    auto* b = static_cast<QAbstractButton*>(w);
    // The style works out the click area from the text, icon and icon size, and initFrom fills in
    // only the general widget state, so these are copied by hand. On a box stretched to 300 pixels
    // with a short text, the middle could miss that area.
    QStyleOptionButton option;
    option.initFrom(w);
    option.text = b->text();
    option.icon = b->icon();
    option.iconSize = b->iconSize();
    const QRect r = w->style()->subElementRect(radio ? QStyle::SE_RadioButtonClickRect : QStyle::SE_CheckBoxClickRect,
                                               &option, w);
    return r.isValid() ? r.center() : w->rect().center();
}

int CheckedOf(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->isChecked() ? 1 : 0;
    return 0;
}

// Runs an action from the event loop, after the reply went out: a click may open a modal
// window whose own loop would otherwise hold the reply back.
void Later(std::function<void()> action) { QTimer::singleShot(0, qApp, std::move(action)); }

// NoButton is a valid answer for "none", so only ok tells it from an unknown name.
Qt::MouseButton ButtonOf(const std::string& s, bool* ok) {
    *ok = true;
    if (s == "left") return Qt::LeftButton;
    if (s == "right") return Qt::RightButton;
    if (s == "middle") return Qt::MiddleButton;
    if (s == "none") return Qt::NoButton;
    *ok = false;
    return Qt::NoButton;
}

// Answers one request at a time and keeps nothing between requests but the program's name. Each
// posted action holds its widget in a QPointer or looks it up again, because the widget can be
// destroyed between the reply and the run of the action.
class Driver {
public:
    explicit Driver(std::string program) : program_(std::move(program)) {}

    std::string Handle(const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "ping") return "ok " + program_;
        if (verb == "windows") return Windows();
        if (verb == "popup") return Popup();
        if (verb == "msgbox") return MessageBox();
        std::string arg;
        in >> arg;
        // The remainder of the line loses just the one space that parts it from the argument, so
        // further leading spaces belong to the text: "set 1001", three spaces and "ab" sets two
        // spaces and "ab". Unescaping comes after the split, so escaped characters cannot upset
        // it.
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        rest = DriverUnescape(rest);
        if (verb == "find") return Find(arg);
        if (verb == "set") return Set(arg, rest);
        if (verb == "select") return Select(arg, rest);
        if (verb == "click") return Click(arg);
        if (verb == "command") return Command(arg);
        if (verb == "pick") return Pick(arg);
        if (verb == "mouse") return Mouse(arg, rest);
        if (verb == "size") return Size(arg);
        if (verb == "place") return Place(arg);
        if (verb == "tip") return Tip(arg);
        if (verb == "screen") return Screen(arg, rest);
        if (verb == "grab") return Grab(arg, rest);
        // A path may hold spaces, so the two parts are joined again: "/tmp/my" and "file.txt"
        // become "/tmp/my file.txt".
        if (verb == "file") return File(arg + (rest.empty() ? "" : " " + rest));
        if (verb == "filedialog") return FileDialogStart();
        if (verb == "key") return Key(arg);
        if (verb == "menu") return MenuItems(arg + (rest.empty() ? "" : " " + rest));
        return "err unknown request " + verb;
    }

private:
    static std::string Windows() {
        std::string out = "ok ";
        bool first = true;
        for (QWidget* w : VisibleTopLevels()) {
            if (!first) out += kRecord;
            first = false;
            out += std::to_string(detail::CtrlId(w)) + "\t" + w->metaObject()->className() + "\t" +
                   DriverEscape(S(w->windowTitle())) + "\t" + (w->isModal() ? "1" : "0");
        }
        return out;
    }
    // A query only: it answers for greyed controls and for those behind a modal window too. The
    // fields are class, enabled, text and checked.
    static std::string Find(const std::string& spec) {
        QWidget* w = FindTarget(spec);
        if (!w) return "err no control " + spec;
        return "ok " + std::string(w->metaObject()->className()) + "\t" + (w->isEnabled() ? "1" : "0") + "\t" +
               DriverEscape(TextOf(w)) + "\t" + std::to_string(CheckedOf(w));
    }
    // Refusals come from the checks made here, before the reply; the change itself is posted. A
    // combo box without an edit field cannot take free text, so the text is looked up among its
    // items and goes on as a selection by index.
    static std::string Set(const std::string& spec, const std::string& text) {
        QWidget* w = FindTarget(spec);
        if (!w) return "err no control " + spec;
        if (!w->isEnabled()) return "err control " + spec + " is greyed";
        if (std::string why = Blocked(w); !why.empty()) return why;
        if (auto* c = qobject_cast<QComboBox*>(w); c && !c->isEditable()) {
            const int i = c->findText(Q(text));
            if (i < 0) return "err no item \"" + text + "\" in " + spec;
            return Select(spec, std::to_string(i));
        }
        if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w) && !qobject_cast<QPlainTextEdit*>(w))
            return "err control " + spec + " takes no text";
        QPointer<QWidget> p(w);
        Later([p, text] {
            if (!p) return;
            if (auto* e = qobject_cast<QLineEdit*>(p.data())) {
                e->setFocus();
                e->setText(Q(text));
                // setText clears the modified flag, so it is set afterwards to mark the text as
                // typed.
                e->setModified(true);
                // The user moves on to the next field: the edit loses the focus (handlers of the
                // focus loss run), and its editing is finished once.
                bool finished = false;
                // QLineEdit emits editingFinished by itself on some focus losses; the watch
                // records that, and the signal is sent by hand only when it did not come. The
                // watch refers to a local variable, so it must be disconnected before the function
                // ends.
                const auto watch = QObject::connect(e, &QLineEdit::editingFinished, [&finished] { finished = true; });
                QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
                QApplication::sendEvent(e, &out);
                QObject::disconnect(watch);
                if (!finished) emit e->editingFinished();
            } else if (auto* c = qobject_cast<QComboBox*>(p.data())) {
                c->setEditText(Q(text));
            } else if (auto* t = qobject_cast<QPlainTextEdit*>(p.data())) {
                t->setPlainText(Q(text));
            }
        });
        return "ok";
    }
    // Indexes count from 0, so a list of 3 takes 0 to 2. The range is checked against the contents
    // at the time of the request.
    static std::string Select(const std::string& spec, const std::string& indexText) {
        QWidget* w = FindTarget(spec);
        if (!w) return "err no control " + spec;
        if (!w->isEnabled()) return "err control " + spec + " is greyed";
        if (std::string why = Blocked(w); !why.empty()) return why;
        const int index = std::atoi(indexText.c_str());
        QPointer<QWidget> p(w);
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            if (index < 0 || index >= c->count()) return "err no item " + indexText + " in " + spec;
            Later([p, index] {
                if (auto* c = qobject_cast<QComboBox*>(p.data())) {
                    // setCurrentIndex does not emit activated, and it signals no change when the
                    // index is already current; handlers of activated run in both cases here.
                    c->setCurrentIndex(index);
                    emit c->activated(index);  // as the user's choice from the list
                }
            });
            return "ok";
        }
        if (auto* l = qobject_cast<QListWidget*>(w)) {
            if (index < 0 || index >= l->count()) return "err no row " + indexText + " in " + spec;
            Later([p, index] {
                if (auto* l = qobject_cast<QListWidget*>(p.data())) {
                    l->setCurrentRow(index);
                    emit l->itemClicked(l->item(index));
                }
            });
            return "ok";
        }
        if (auto* t = qobject_cast<QTreeWidget*>(w)) {
            if (index < 0 || index >= t->topLevelItemCount()) return "err no row " + indexText + " in " + spec;
            Later([p, index] {
                if (auto* t = qobject_cast<QTreeWidget*>(p.data())) {
                    t->setCurrentItem(t->topLevelItem(index));
                    emit t->itemClicked(t->topLevelItem(index), 0);
                }
            });
            return "ok";
        }
        return "err control " + spec + " is no list";
    }
    static std::string Click(const std::string& spec) {
        QWidget* w = FindTarget(spec);
        if (!w) return "err no control " + spec;
        if (!w->isEnabled()) return "err control " + spec + " is greyed";
        if (std::string why = Blocked(w); !why.empty()) return why;
        QPointer<QWidget> p(w);
        // The click point is worked out when the click runs, so a change of size or text in
        // between is taken into account.
        Later([p] {
            if (p) SendClick(p, Qt::LeftButton, ClickPoint(p));
        });
        return "ok";
    }
    // Runs a menu command of the main window by id without opening a menu. A main window behind a
    // modal one counts as blocked.
    static std::string Command(const std::string& idText) {
        WinApp* app = WinApp::Get();
        MDIFrameWnd* frame = app ? app->GetMainWnd() : nullptr;
        if (!frame) return "err no main window";
        if (std::string why = Blocked(frame->Widget()); !why.empty()) return why;
        const unsigned id = static_cast<unsigned>(std::strtoul(idText.c_str(), nullptr, 10));
        // The item's state as the user sees it when the menu opens (its update handlers run).
        if (!frame->IsMenuItemEnabled(id)) return "err menu item " + idText + " is greyed or absent";
        Later([id] {
            WinApp* a = WinApp::Get();
            if (MDIFrameWnd* f = a ? a->GetMainWnd() : nullptr) f->InvokeMenuItem(id);
        });
        return "ok";
    }
    // The items a menu shows (no separators), one record each, the fields given by `fields`.
    template <class Fields>
    static std::string MenuRecords(QMenu* menu, Fields fields) {
        std::string out = "ok ";
        bool first = true;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || !a->isVisible()) continue;
            if (!first) out += kRecord;
            first = false;
            out += fields(a);
        }
        return out;
    }
    // The last pop-up menu counts only while it shows; a closed one is reported as none. The first
    // field is the id kept in the action's data, which is what Pick takes.
    static std::string Popup() {
        QMenu* menu = LastPopupMenu();
        if (!menu || !menu->isVisible()) return "err no pop-up menu";
        return MenuRecords(menu, [](QAction* a) {
            return std::to_string(a->data().toUInt()) + "\t" + DriverEscape(S(a->text())) + "\t" +
                   (a->isEnabled() ? "1" : "0");
        });
    }
    static std::string Pick(const std::string& idText) {
        QMenu* menu = LastPopupMenu();
        if (!menu || !menu->isVisible()) return "err no pop-up menu";
        const unsigned id = static_cast<unsigned>(std::strtoul(idText.c_str(), nullptr, 10));
        // Only the menu's own items are searched, not those of its submenus.
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || !a->isVisible() || a->data().toUInt() != id) continue;
            if (!a->isEnabled()) return "err pop-up item " + idText + " is greyed";
            // A click on the item: the menu closes, then the command runs.
            QPointer<QMenu> m(menu);
            QPointer<QAction> act(a);
            Later([m, act] {
                if (!m || !act) return;
                // The geometry is read when the click runs, and the move puts the pointer on the
                // item before the button goes down, as with a real mouse.
                const QPoint at = m->actionGeometry(act).center();
                SendMouseMove(m, at);
                SendClick(m, Qt::LeftButton, at);
            });
            return "ok";
        }
        return "err no pop-up item " + idText;
    }
    // Sends a single mouse event, or a click or double click, at a point in the widget's own
    // coordinates: "mouse 1001 press left 10 20" presses 10 right of and 20 below its top left
    // corner.
    static std::string Mouse(const std::string& spec, const std::string& rest) {
        QWidget* w = FindTarget(spec);
        if (!w) return "err no control " + spec;
        if (std::string why = Blocked(w); !why.empty()) return why;
        std::istringstream in(rest);
        std::string kind, buttonName;
        int x = 0, y = 0;
        if (!(in >> kind >> buttonName >> x >> y)) return "err mouse needs a kind, a button and a point";
        bool ok = false;
        const Qt::MouseButton button = ButtonOf(buttonName, &ok);
        if (!ok) return "err unknown button " + buttonName;
        // Checked here because the posted part treats any remaining kind as a double click.
        if (kind != "press" && kind != "release" && kind != "move" && kind != "click" && kind != "double")
            return "err unknown mouse event " + kind;
        QPointer<QWidget> p(w);
        const QPoint at(x, y);
        Later([p, kind, button, at] {
            if (!p) return;
            if (kind == "press") SendMousePress(p, button, at);
            else if (kind == "release") SendMouseRelease(p, button, at);
            else if (kind == "move") SendMouseMove(p, at, button == Qt::NoButton ? Qt::NoButton : Qt::MouseButtons(button));
            else if (kind == "click") SendClick(p, button, at);
            else {
                // A double click reaches a widget as press, release, double click, release, so a
                // full click comes first and a lone release last.
                SendClick(p, button, at);
                QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(at), QPointF(p->mapToGlobal(at)), button,
                                button, Qt::NoModifier);
                QApplication::sendEvent(p, &dbl);
                if (p) SendMouseRelease(p, button, at);
            }
        });
        return "ok";
    }
    static std::string Size(const std::string& spec) {
        QWidget* w = FindTarget(spec);
        if (!w) return "err no control " + spec;
        return "ok " + std::to_string(w->width()) + "\t" + std::to_string(w->height());
    }
    // Where the control is on the screen, and the screen's free area around it.
    static std::string Place(const std::string& spec) {
        // The reply has eight fields: x, y, width and height of the control in screen coordinates,
        // then the same four of the free area. Without a screen the last four are 0.
        QWidget* w = FindTarget(spec);
        if (!w) return "err no control " + spec;
        const QPoint at = w->mapToGlobal(QPoint(0, 0));
        QRect free = w->screen() ? w->screen()->availableGeometry() : QRect();
        return "ok " + std::to_string(at.x()) + "\t" + std::to_string(at.y()) + "\t" + std::to_string(w->width()) +
               "\t" + std::to_string(w->height()) + "\t" + std::to_string(free.x()) + "\t" +
               std::to_string(free.y()) + "\t" + std::to_string(free.width()) + "\t" + std::to_string(free.height());
    }
    static std::string Tip(const std::string& spec) {
        QWidget* w = FindTarget(spec);
        if (!w) return "err no control " + spec;
        return "ok " + DriverEscape(S(w->toolTip()));
    }
    // A click at a point of the screen, on whatever the user would hit there: nothing when no
    // window of the program is there, and a greyed control or a window behind a modal one
    // refuses it.
    static std::string Screen(const std::string& kind, const std::string& rest) {
        if (kind != "click") return "err unknown screen event " + kind;
        std::istringstream in(rest);
        int x = 0, y = 0;
        if (!(in >> x >> y)) return "err screen click needs a point";
        const QPoint global(x, y);
        QWidget* w = QApplication::widgetAt(global);
        if (!w) return "err nothing of the program at " + std::to_string(x) + "," + std::to_string(y);
        if (!w->isEnabled()) return "err the control at the point is greyed";
        if (std::string why = Blocked(w); !why.empty()) return why;
        QPointer<QWidget> p(w);
        // A control with its corner at (480,290) gets a click at (500,300) as (20,10).
        const QPoint at = w->mapFromGlobal(global);
        Later([p, at] {
            if (p) SendClick(p, Qt::LeftButton, at);
        });
        return "ok " + std::to_string(detail::CtrlId(w));
    }
    static std::string Grab(const std::string& spec, const std::string& path) {
        QWidget* w = FindTarget(spec);
        if (!w) return "err no control " + spec;
        if (path.empty()) return "err grab needs a file";
        // Done at once and not posted, so the file is written by the time "ok" arrives. grab
        // renders the widget itself, whatever other windows cover it.
        return w->grab().save(Q(path), "PNG") ? "ok" : "err cannot write " + path;
    }
    static std::string MessageBox() {
        for (QWidget* w : VisibleTopLevels())
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                // The text is followed by the ids of the buttons, which a click request can then
                // name.
                std::string out = "ok " + DriverEscape(S(box->text()));
                for (QAbstractButton* b : box->buttons())
                    out += "\t" + std::to_string(detail::CtrlId(b));
                return out;
            }
        return "err no message box";
    }
    static std::string File(const std::string& path) {
        for (QWidget* w : VisibleTopLevels())
            if (auto* dlg = qobject_cast<QFileDialog*>(w)) {
                QPointer<QFileDialog> p(dlg);
                Later([p, path] {
                    if (!p) return;
                    // As the user does: the path typed into the file name field, then the
                    // dialog's accept button ("Ouvrir", "Enregistrer").
                    auto* name = p->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                    // Qt's own dialog gives its name field and button box these object names; a
                    // native dialog has no such children and takes the branch with selectFile.
                    auto* box = p->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
                    QPushButton* accept = nullptr;
                    if (box)
                        for (QAbstractButton* b : box->buttons())
                            if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) accept = qobject_cast<QPushButton*>(b);
                    if (name && accept) {
                        name->setText(Q(path));
                        if (accept->isEnabled()) SendClick(accept, Qt::LeftButton, accept->rect().center());
                    } else {
                        p->selectFile(Q(path));
                        // accept is protected in QFileDialog but public in QDialog; the virtual
                        // call through the base still runs the file dialog's own.
                        static_cast<QDialog*>(p.data())->accept();
                    }
                });
                return "ok";
            }
        return "err no file dialog";
    }

    // A key with its modifiers ("ctrl+n", "f1", "shift+f6") pressed and released in the window
    // the user works in, at its focused control.
    static std::string Key(const std::string& combo) {
        Qt::KeyboardModifiers mods;
        QString rest = Q(combo).toLower();
        // The prefixes are taken off in this order, so "ctrl+shift+s" works while "alt+ctrl+x"
        // leaves "ctrl+x" and is refused as unknown.
        for (const auto& [prefix, mod] : {std::pair<QString, Qt::KeyboardModifier>{"ctrl+", Qt::ControlModifier},
                                          {"shift+", Qt::ShiftModifier},
                                          {"alt+", Qt::AltModifier}})
            while (rest.startsWith(prefix)) {
                mods |= mod;
                rest.remove(0, prefix.size());
            }
        int key = 0;
        // Qt's codes for ASCII letters and digits are their capitals. A lone "f" is the letter;
        // "f6" becomes Qt::Key_F1 + 5, and "f13" fits neither and is refused.
        if (rest.size() == 1 && rest[0].isLetterOrNumber()) key = rest[0].toUpper().unicode();
        else if (rest.startsWith('f') && rest.mid(1).toInt() >= 1 && rest.mid(1).toInt() <= 12)
            key = Qt::Key_F1 + rest.mid(1).toInt() - 1;
        if (key == 0) return "err unknown key " + combo;
        // The focused widget comes first, then the active window, then the main window, so the key
        // still has a target when the program has no focus.
        QWidget* target = QApplication::focusWidget();
        if (!target) target = QApplication::activeWindow();
        if (!target) {
            WinApp* app = WinApp::Get();
            target = app && app->GetMainWnd() ? app->GetMainWnd()->Widget() : nullptr;
        }
        if (!target) return "err no window";
        QPointer<QWidget> p(target);
        Later([p, key, mods] {
            if (!p) return;
            // The events carry no text, so key handlers see the key but an edit takes no character
            // from it; Set is the way to enter text.
            QKeyEvent press(QEvent::KeyPress, key, mods);
            QApplication::sendEvent(p, &press);
            // The press may have closed the window.
            if (!p) return;
            QKeyEvent release(QEvent::KeyRelease, key, mods);
            QApplication::sendEvent(p, &release);
        });
        return "ok";
    }
    // The open file dialog's folder and the file name in its name field.
    static std::string FileDialogStart() {
        for (QWidget* w : VisibleTopLevels())
            if (auto* dlg = qobject_cast<QFileDialog*>(w)) {
                auto* name = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                return "ok " + DriverEscape(S(dlg->directory().absolutePath())) + "\t" +
                       DriverEscape(name ? S(name->text()) : std::string());
            }
        return "err no file dialog";
    }
    // The items of a menu of the main window's menu bar (its title without the '&'), as the menu
    // shows them when it opens: text, enabled and checked, one record each.
    static std::string MenuItems(const std::string& title) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* main = qobject_cast<QMainWindow*>(top);
            if (!main || !main->menuBar()) continue;
            for (QAction* a : main->menuBar()->actions()) {
                QMenu* m = a->menu();
                // The title is compared whole and with its case once the '&' is gone, so
                // "&Fichier" is found as "Fichier".
                if (!m || QString(a->text()).remove('&') != Q(title)) continue;
                // Handlers of aboutToShow can bring the items up to date; without the signal their
                // states would be those of the last opening. The menu itself is not shown.
                emit m->aboutToShow();
                return MenuRecords(m, [](QAction* item) {
                    return DriverEscape(S(item->text())) + "\t" + (item->isEnabled() ? "1" : "0") + "\t" +
                           (item->isCheckable() && item->isChecked() ? "1" : "0");
                });
            }
        }
        return "err no menu " + title;
    }

    std::string program_;
};

}  // namespace

// Must be called after the application object exists, since the server takes it as its parent and
// needs its event loop for the connections. It returns false both when driving is not asked for
// and when it fails; only a refused folder and a failed listen print a reason.
bool StartDriverFromEnvironment(const std::string& program) {
    const char* folder = std::getenv("ZEPHAN_UI_DRIVER");
    if (!folder || !*folder || !QCoreApplication::instance()) return false;
    if (!PrivateFolder(folder)) {
        std::fprintf(stderr, "ui driver: %s is no private folder of this user; not listening\n", folder);
        return false;
    }
    const DriverSocket socket = DriverSocketOf(folder, program);
    const QString name = Q(socket.name);
    auto* server = new QLocalServer(qApp);
    if (socket.abstract) {
        // The folder's path leaves no room for the socket's: the name has no file rights, so
        // each connection is checked for this user. It vanishes with the process.
        server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    } else {
        // A socket file left by a run that ended abruptly would make listen fail. UserAccessOption
        // then gives the new file rights for this user only.
        QLocalServer::removeServer(name);
        server->setSocketOptions(QLocalServer::UserAccessOption);
    }
    if (!server->listen(name)) {
        std::fprintf(stderr, "ui driver: cannot listen on %s%s\n", socket.abstract ? "@" : "",
                     name.toLocal8Bit().constData());
        delete server;
        return false;
    }
    auto driver = std::make_shared<Driver>(program);
    const bool abstract = socket.abstract;
    QObject::connect(server, &QLocalServer::newConnection, server, [server, driver, abstract] {
        while (QLocalSocket* s = server->nextPendingConnection()) {
            // Sockets belong to the server and would pile up until it goes; connected before the
            // user check, this also covers the refused ones.
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            if (abstract && detail::SocketPeerUser(s->socketDescriptor()) != static_cast<long>(::getuid())) {
                s->abort();
                continue;
            }
            QObject::connect(s, &QLocalSocket::readyRead, s, [s, driver] {
                // A signal may bring part of a line or several lines. A part stays in the buffer
                // until its newline comes; several lines are answered in order in this one pass,
                // so a query sent along with a click is answered before that click runs.
                while (s->canReadLine()) {
                    std::string line = s->readLine().toStdString();
                    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
                    const std::string reply = driver->Handle(line);
                    s->write(QByteArray::fromStdString(reply + "\n"));
                    // Pushes the reply out before control returns to the event loop, where the
                    // posted action waits.
                    s->flush();
                }
            });
        }
    });
    return true;
}

}  // namespace ui::testing
