/*
 * Lets a test run the program's modal windows without a user. A test creates a script and queues
 * the steps it expects in order; when the program then opens a dialog, message box or chooser, the
 * matching function of ui::detail takes the front step, plays it and hands back the answer. Those
 * functions return false when no script is active, and true once a script has dealt with the
 * window, even if it only recorded an error. Steps left over and errors are kept in the script, so
 * the test has to ask for them at the end. The first part also derives sample texts for numeric
 * fields and finds controls by id.
 */
#include "platform/ui/Testing.h"

#include <clocale>
#include <cstdio>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QPointer>
#include <QRadioButton>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <variant>

#include "platform/ui/Commands.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Internal.h"
#include "platform/ui/MessageBox.h"

namespace ui::testing {
using detail::Q;
using detail::S;

// Does nothing when an application object already exists, so tests may call it repeatedly. A
// platform chosen in the environment is kept; otherwise Qt draws off screen and needs no display.
void EnsureApplication() {
    if (QCoreApplication::instance()) return;
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication keeps references to argc and argv for its whole life, so these have to be
    // static rather than locals of the call.
    static int argc = 1;
    static char name[] = "zephan-test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);   // lives as long as the process
    // Has to come after the constructor, because on Unix QApplication adopts the locale of the
    // environment, which may write numbers with a comma.
    std::setlocale(LC_NUMERIC, "C");  // as the program does: numbers keep their point
}

void ProcessEvents() { QCoreApplication::processEvents(); }

// Builds texts the field should reject, from its own limits. The first entry holds the letter O
// among its digits, so a parser that stops at the first bad character would wrongly read 15.
std::vector<std::string> TextsRefusedBy(const NumberField& field) {
    std::vector<std::string> refused = {"15O00", "abc", "nan", "inf", "0x10"};
    if (field.hasRange && std::isfinite(field.max)) {
        char above[64];
        // One past the top: a maximum of 100 gives "101". An infinite maximum has nothing above it
        // and is skipped.
        std::snprintf(above, sizeof above, "%.15g", field.max + 1);
        refused.push_back(above);
    }
    if (!field.blank)
        refused.push_back("");
    // A range of 0 to 100 adds "-1"; a range of -5 to 5 does not, since -1 is valid there.
    if (field.hasRange && !(field.min <= -1 && -1 <= field.max))
        refused.push_back("-1");
    return refused;
}


// Pairs each text with the value it should be read as: the limits first, then a fraction. A
// whole-number field without a range yields an empty list.
std::vector<TakenText> TextsTakenBy(const NumberField& field) {
    std::vector<TakenText> taken;
    // Without a range, -1000 to 1000 only serves to pick the fraction; these two limits are not
    // offered as texts.
    double lo = field.hasRange ? field.min : -1000, hi = field.hasRange ? field.max : 1000;
    if (field.hasRange) {
        taken.push_back({NumberText(field.min), field.min});
        // Equal limits are listed once.
        if (field.max != field.min && std::isfinite(field.max)) taken.push_back({NumberText(field.max), field.max});
    }
    // A whole-number field takes no fraction, and a range narrower than 0.5 may hold no half, so
    // the limits are enough.
    if (field.whole || hi - lo < 0.5) return taken;
    // A value with a half inside the range: 12.5 when the range holds it, else the half above
    // the middle's whole part (or below, when that passes the top).
    double mid = 12.5;
    if (mid < lo || mid > hi) {
        // For 0 to 5, 12.5 is too high, so floor(2.5) + 0.5 gives 2.5. For 0.6 to 1.2, floor(0.9)
        // + 0.5 gives 0.5, which is below the range, and the last line falls back to the plain
        // middle, 0.9.
        mid = std::floor(lo + (hi - lo) / 2) + 0.5;
        if (mid > hi) mid -= 1;
        if (mid < lo) mid = lo + (hi - lo) / 2;
    }
    // The same number is offered with a point and with a comma, and both must give the same value.
    // If the text has no point the two are equal and the second is left out.
    std::string point = NumberText(mid), comma = point;
    for (char& c : comma)
        if (c == '.') c = ',';
    taken.push_back({point, mid});
    if (comma != point) taken.push_back({comma, mid});
    return taken;
}

// rfind with position 0 matches at the start of the message only, so a field merely mentioned
// further on does not count. The comparison is exact, including the accents, spaces and line
// break.
bool NamesField(const std::string& message, const NumberField& field) {
    return message.rfind("Champ « " + field.name + " » :\n", 0) == 0;
}

// There is one slot: a new hook replaces the previous one.
void OnNumberMembers(std::function<void(Exchange, Dialog&, const std::vector<BoundNumber>&)> hook) {
    detail::NumberMembersHook() = std::move(hook);
}

// Recognises numeric fields by the dynamic properties set on their widgets, and searches the
// descendants of root, not root itself. A null root gives an empty list.
std::vector<NumberField> NumberFields(QWidget* root) {
    std::vector<NumberField> out;
    if (!root) return out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->property("zephanNumber").toBool()) continue;
        NumberField f;
        f.id = detail::CtrlId(w);
        f.name = detail::S(w->property("zephanName").toString());
        f.whole = w->property("zephanWhole").toBool();
        // The presence of a minimum decides whether there is a range; the maximum is read only
        // then.
        f.hasRange = w->property("zephanMin").isValid();
        if (f.hasRange) {
            f.min = w->property("zephanMin").toDouble();
            f.max = w->property("zephanMax").toDouble();
        }
        // Visibility is judged relative to root, so fields count as usable even when the window
        // itself was never shown. Unusable fields are still listed, with enabled false.
        f.enabled = w->isEnabled() && w->isVisibleTo(root);
        f.blank = w->property("zephanBlank").toBool();
        out.push_back(f);
    }
    return out;
}

// Tests root first, then its descendants, and returns the first match. A null root or an unknown
// id gives an empty Control.
Control FindControl(QWidget* root, unsigned id) {
    if (!root) return Control();
    if (detail::CtrlId(root) == id) return Control(root);
    for (QWidget* w : root->findChildren<QWidget*>())
        if (detail::CtrlId(w) == id) return Control(w);
    return Control();
}

// Like the other builders below, it only appends an action and returns the step for chaining.
// Nothing touches a window until the dialog opens, and the actions then run in the order they were
// added.
Script::DialogStep& Script::DialogStep::Set(unsigned id, const std::string& text) {
    actions.push_back({Action::SetText, id, text, 0});
    return *this;
}
Script::DialogStep& Script::DialogStep::Check(unsigned id, int state) {
    actions.push_back({Action::SetCheck, id, {}, state});
    return *this;
}
Script::DialogStep& Script::DialogStep::Select(unsigned id, int index) {
    actions.push_back({Action::SetSel, id, {}, index});
    return *this;
}
Script::DialogStep& Script::DialogStep::Click(unsigned id) {
    actions.push_back({Action::ClickId, id, {}, 0});
    return *this;
}
Script::DialogStep& Script::DialogStep::Page(int index) {
    actions.push_back({Action::PageIndex, 0, {}, index});
    return *this;
}
Script::DialogStep& Script::DialogStep::Leave(unsigned id) {
    actions.push_back({Action::LeaveId, id, {}, 0});
    return *this;
}
// The path of the picture travels in the action's text member.
Script::DialogStep& Script::DialogStep::Grab(const std::string& pngPath) {
    actions.push_back({Action::GrabPicture, 0, pngPath, 0});
    return *this;
}
Script::DialogStep& Script::DialogStep::Look(std::function<void(QWidget*)> look) {
    actions.push_back({Action::LookAt, 0, {}, 0, std::move(look)});
    return *this;
}
// The id is stored twice: as the control to look for, and as the value handed to the dialog when
// it has no such control.
Script::DialogStep& Script::DialogStep::Press(int buttonId) {
    actions.push_back({Action::PressId, static_cast<unsigned>(buttonId), {}, buttonId});
    return *this;
}

namespace {
// Top of a stack of scripts, linked through Impl::previous.
Script* g_active = nullptr;
}

struct Script::Impl {
    struct Dlg { unsigned id; DialogStep step; };
    using Step = std::variant<Dlg, MessageStep, FileStep, ColorStep, FolderStep, PrintStep, PreviewStep>;
    // Each step has its own allocation, so the reference returned by an On... method stays valid
    // while other steps are queued or consumed, until its own step is popped.
    std::deque<std::unique_ptr<Step>> steps;
    std::vector<std::string> errors;
    std::vector<ShownMessage> messages;
    std::vector<ShownFileDialog> fileDialogs;
    std::vector<ShownChooser> choosers;
    // Above zero, a message box nobody planned for is recorded but is not an error.
    int depth = 0;   // inside a dialog's actions
    Script* previous = nullptr;
    // Answers message boxes for which no message step is at the front of the queue.
    std::function<int(const std::string&, unsigned)> anyMessageBox;
};

// The newest script takes over, and the one before it resumes when this one is destroyed.
Script::Script() : impl_(std::make_unique<Impl>()) {
    impl_->previous = g_active;
    g_active = this;
}

// Scripts have to be destroyed in the reverse order of their creation, as nested local objects
// are. Steps still queued are dropped without a word, so check Done() or Report() first.
Script::~Script() {
    if (g_active == this) g_active = impl_->previous;
}

Script* Script::Active() { return g_active; }

// The returned step is filled in after it is queued, through this reference; do not keep it once
// the dialog has opened, because the step is then copied and popped.
Script::DialogStep& Script::OnDialog(unsigned dialogId) {
    impl_->steps.push_back(std::make_unique<Impl::Step>(Impl::Dlg{dialogId, {}}));
    return std::get<Impl::Dlg>(*impl_->steps.back()).step;
}
Script::MessageStep& Script::OnMessageBox() {
    impl_->steps.push_back(std::make_unique<Impl::Step>(MessageStep{}));
    return std::get<MessageStep>(*impl_->steps.back());
}
// Not a queued step: it stays in force for the script's life, and it does not count in Done().
void Script::OnAnyMessageBox(std::function<int(const std::string&, unsigned)> answer) {
    impl_->anyMessageBox = std::move(answer);
}
Script::FileStep& Script::OnFileDialog() {
    impl_->steps.push_back(std::make_unique<Impl::Step>(FileStep{}));
    return std::get<FileStep>(*impl_->steps.back());
}

Script::ColorStep& Script::OnColorDialog() {
    impl_->steps.push_back(std::make_unique<Impl::Step>(ColorStep{}));
    return std::get<ColorStep>(*impl_->steps.back());
}
Script::FolderStep& Script::OnFolderDialog() {
    impl_->steps.push_back(std::make_unique<Impl::Step>(FolderStep{}));
    return std::get<FolderStep>(*impl_->steps.back());
}
Script::PrintStep& Script::OnPrintDialog() {
    impl_->steps.push_back(std::make_unique<Impl::Step>(PrintStep{}));
    return std::get<PrintStep>(*impl_->steps.back());
}
Script::PreviewStep& Script::OnPrintPreview() {
    impl_->steps.push_back(std::make_unique<Impl::Step>(PreviewStep{}));
    return std::get<PreviewStep>(*impl_->steps.back());
}
const std::vector<Script::ShownChooser>& Script::Choosers() const { return impl_->choosers; }

// Both conditions are needed: a dialog that never opened leaves a step behind, while one that
// opened out of turn leaves an error.
bool Script::Done() const { return impl_->steps.empty() && impl_->errors.empty(); }
const std::vector<std::string>& Script::Errors() const { return impl_->errors; }
const std::vector<ShownMessage>& Script::Messages() const { return impl_->messages; }
const std::vector<Script::ShownFileDialog>& Script::FileDialogs() const { return impl_->fileDialogs; }

// Messages are listed even after a successful run, so a report that is not empty does not by
// itself mean failure.
std::string Script::Report() const {
    std::string r;
    for (const auto& e : impl_->errors) r += "error: " + e + "\n";
    for (const auto& m : impl_->messages) r += "message: " + m.text + "\n";
    if (!impl_->steps.empty()) r += std::to_string(impl_->steps.size()) + " step(s) left\n";
    return r;
}

// Returns the reason a user could not operate the control, or an empty string when he could. The
// id is used only in the wording, which lets a missing control be named too.
std::string Unreachable(Control c, unsigned id) {
    QWidget* w = c.Widget();
    if (!w) return "no control " + std::to_string(id);
    if (!w->isEnabled()) return "control " + std::to_string(id) + " is disabled";
    // A scripted window is never put on the screen: what counts is whether the control would
    // show with its window (not on a page or tab behind the current one, not hidden by it).
    if (!w->isVisibleTo(w->window())) return "control " + std::to_string(id) + " is hidden";
    return {};
}

std::string ClickButton(Control c) {
    // An empty Control has no widget to take an id from, so its message names control 0.
    std::string why = Unreachable(c, c ? detail::CtrlId(c.Widget()) : 0);
    if (!why.empty()) return why;
    auto* b = qobject_cast<QAbstractButton*>(c.Widget());
    if (!b) return "control " + std::to_string(detail::CtrlId(c.Widget())) + " is no button";
    // click() runs the connected handlers before it returns, so a modal window they open has to be
    // planned in the script beforehand.
    b->click();
    return {};
}

// Applies one action to a control as the user would; false (with a reason) when impossible.
static bool Apply(const Script::DialogStep::Action& a, Control c, std::string* why) {
    // May be null here; the test of Unreachable just below returns before w is used.
    QWidget* w = c.Widget();
    *why = Unreachable(c, a.id);
    if (!why->empty()) return false;
    using A = Script::DialogStep::Action;
    switch (a.kind) {
    case A::SetText:
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            e->setText(Q(a.text));
            // setText clears the modified flag, whereas typing sets it. RunActions and field
            // handlers may rely on that flag to know that the user changed something.
            e->setModified(true);
            return true;
        }
        if (auto* cb = qobject_cast<QComboBox*>(w)) {
            if (cb->isEditable()) { cb->setEditText(Q(a.text)); return true; }
            // A list combo can only take one of its own items; findText compares the whole text
            // and its case by default.
            int i = cb->findText(Q(a.text));
            if (i < 0) { *why = "no item \"" + a.text + "\" in " + std::to_string(a.id); return false; }
            cb->setCurrentIndex(i);
            return true;
        }
        if (auto* t = qobject_cast<QPlainTextEdit*>(w)) {
            t->setPlainText(Q(a.text));
            return true;
        }
        *why = "control " + std::to_string(a.id) + " takes no text";
        return false;
    case A::SetCheck:
        if (auto* chk = qobject_cast<QCheckBox*>(w)) {
            // The third state is set directly, because a click moves to the next state and cannot
            // aim at this one.
            if (a.value == BST_INDETERMINATE) { chk->setTristate(true); chk->setCheckState(Qt::PartiallyChecked); return true; }
            // Clicks only when the state has to change, so the click handlers run as for a user
            // and a box already in the wanted state is left alone.
            if (chk->isChecked() != (a.value != 0)) chk->click();
            return true;
        }
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            if (b->isChecked() != (a.value != 0)) b->click();
            return true;
        }
        *why = "control " + std::to_string(a.id) + " is no button";
        return false;
    case A::SetSel:
        if (auto* cb = qobject_cast<QComboBox*>(w)) {
            if (a.value >= cb->count()) { *why = "no item " + std::to_string(a.value); return false; }
            cb->setCurrentIndex(a.value);
            // setCurrentIndex alone does not emit this signal, so handlers that react to a user's
            // choice would not run without it.
            emit cb->activated(a.value);   // as the user's choice from the list
            return true;
        }
        if (auto* l = qobject_cast<QListWidget*>(w)) {
            // As a click on a row: a multiple-selection list toggles it.
            QListWidgetItem* it = l->item(a.value);
            // item() returns null for a row outside the list.
            if (!it) { *why = "no row " + std::to_string(a.value); return false; }
            it->setSelected(l->selectionMode() == QAbstractItemView::MultiSelection ? !it->isSelected() : true);
            return true;
        }
        if (auto* t = qobject_cast<QTreeWidget*>(w)) {
            // As a click on a row of a list view: it becomes the current one.
            QTreeWidgetItem* it = t->topLevelItem(a.value);
            if (!it) { *why = "no row " + std::to_string(a.value); return false; }
            t->setCurrentItem(it);
            return true;
        }
        *why = "control " + std::to_string(a.id) + " is no list";
        return false;
    case A::LeaveId:
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            emit e->editingFinished();
            return true;
        }
        *why = "control " + std::to_string(a.id) + " is no edit";
        return false;
    case A::ClickId:
    case A::PressId:
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            b->click();
            return true;
        }
        *why = "control " + std::to_string(a.id) + " is no button";
        return false;
    // Pages, pictures and looks concern the whole window and are handled by RunActions.
    default:
        return false;
    }
}

}  // namespace ui::testing

namespace ui::detail {
using testing::Script;

namespace {
using DialogStep = Script::DialogStep;

// Pops the front step when it is a dialog step for this id.
bool TakeDialogStep(Script::Impl& s, unsigned id, DialogStep* out) {
    // Steps are matched strictly in order. On a mismatch the front step stays queued, so the
    // window that was expected can still use it.
    if (s.steps.empty()) {
        s.errors.push_back("unexpected dialog " + std::to_string(id));
        return false;
    }
    auto* d = std::get_if<Script::Impl::Dlg>(s.steps.front().get());
    if (!d || d->id != id) {
        s.errors.push_back("dialog " + std::to_string(id) + " opened where another step was expected");
        return false;
    }
    *out = d->step;
    // Popped before the actions run, because these may open further windows, which have to find
    // their own step at the front. The copy made above outlives the popped step.
    s.steps.pop_front();
    return true;
}

// Runs the actions on a dialog or a sheet until one ends it.
template <class Target>
void RunActions(Script::Impl& s, unsigned id, const DialogStep& step, Target& target,
                const std::function<Control(unsigned)>& find, const std::function<bool(int)>& page,
                const std::function<void(int)>& press, int* result) {
    // A counter rather than a flag, since an action may open another scripted dialog within this
    // one.
    ++s.depth;
    bool ended = false;
    // QPointer turns null if a handler deletes the edit, so no event is sent to a dead widget.
    QPointer<QWidget> typed;   // the edit the last Set typed into, which still has the focus
    for (const auto& a : step.actions) {
        std::string why;
        // Moving to another control, changing page or pressing a button takes the focus from the
        // typed edit. With Set(10, "3") then Set(11, "4"), control 10 is left just before 11 is
        // filled; a second Set on 10 would not leave it.
        if (typed && (a.kind == DialogStep::Action::PressId || a.kind == DialogStep::Action::PageIndex ||
                      find(a.id).Widget() != typed.data())) {
            // sendEvent delivers at once, so the leave handlers have finished before the pending
            // action runs.
            QFocusEvent left(QEvent::FocusOut, Qt::TabFocusReason);
            QCoreApplication::sendEvent(typed.data(), &left);
            typed = nullptr;
            // A leave handler may close the window; the pending action and those after it are then
            // skipped.
            if (target.ScriptFinished(result)) { ended = true; break; }
        }
        if (a.kind == DialogStep::Action::LeaveId) {
            // Leaving an edit is one focus loss, whether the script says so or moves on: the
            // field's leave and focus-lost handlers run once.
            auto* e = qobject_cast<QLineEdit*>(find(a.id).Widget());
            if (!e) {
                s.errors.push_back("dialog " + std::to_string(id) + ": control " + std::to_string(a.id) + " is no edit");
            } else if (why = testing::Unreachable(find(a.id), a.id); !why.empty()) {
                s.errors.push_back("dialog " + std::to_string(id) + ": " + why);   // the user was never in it
            } else {
                // Read before the event, because a leave handler that rewrites the text clears the
                // flag.
                const bool modified = e->isModified();
                QFocusEvent left(QEvent::FocusOut, Qt::TabFocusReason);
                QCoreApplication::sendEvent(e, &left);
                if (!modified) emit e->editingFinished();   // nothing typed: the edit says it anyway
                // Already left: without this the next action would make it lose the focus a second
                // time.
                if (typed.data() == e) typed = nullptr;
            }
        } else if (a.kind == DialogStep::Action::GrabPicture) {
            QWidget* w = target.Widget();
            bool saved = false;
            if (w) {
                // A scripted window is never shown by itself; the picture shows it as laid out.
                if (!w->isVisible()) w->show();
                // Lets pending layout and show events run before the picture is taken.
                QCoreApplication::processEvents();
                saved = w->grab().save(Q(a.text), "PNG");
            }
            if (!saved) s.errors.push_back("dialog " + std::to_string(id) + ": no picture saved to " + a.text);
        } else if (a.kind == DialogStep::Action::LookAt) {
            if (a.look) a.look(target.Widget());
        } else if (a.kind == DialogStep::Action::PageIndex) {
            // A plain dialog has no pages and refuses each page action, which is then reported
            // here.
            if (!page(a.value)) s.errors.push_back("dialog " + std::to_string(id) + ": page " + std::to_string(a.value) + " refused");
        } else if (a.kind == DialogStep::Action::PressId) {
            // A real button is preferred, so a disabled or hidden one is reported instead of
            // pressed. Only when the id has no control does the command go straight to the window.
            Control c = find(a.id);
            if (c) {
                if (!testing::Apply(a, c, &why)) s.errors.push_back("dialog " + std::to_string(id) + ": " + why);
            } else {
                press(a.value);
            }
        } else if (!testing::Apply(a, find(a.id), &why)) {
            s.errors.push_back("dialog " + std::to_string(id) + ": " + why);
        } else if (a.kind == DialogStep::Action::SetText) {
            // Only a line edit is remembered for a later loss of focus; combos and multi-line
            // edits get none.
            if (QWidget* w = find(a.id).Widget(); qobject_cast<QLineEdit*>(w)) typed = w;
        }
        // Asked after each action, since any handler may end the window; the actions that remain
        // are not run.
        if (target.ScriptFinished(result)) { ended = true; break; }
    }
    --s.depth;
    // The script ran out with the window still open. Nobody will come to close it, so this is an
    // error and the caller gets a cancel.
    if (!ended) {
        s.errors.push_back("dialog " + std::to_string(id) + " stayed open");
        *result = IDCANCEL;
    }
}

}  // namespace

// The answer is chosen in this order: the message step at the front, the general handler, then the
// box's escape answer.
bool ScriptMessageBox(const std::string& text, unsigned type, int* answer) {
    Script* sc = Script::Active();
    if (!sc) return false;
    Script::Impl& s = *sc->impl();
    testing::ShownMessage shown{text, type, EscapeAnswer(type)};
    auto* m = s.steps.empty() ? nullptr : std::get_if<Script::MessageStep>(s.steps.front().get());
    if (m) {
        // A different text is an error, but the step is still used and its answer given, so the
        // run goes on.
        if (!m->expected.empty() && m->expected != text)
            s.errors.push_back("message \"" + text + "\" where \"" + m->expected + "\" was expected");
        shown.answer = m->answer;
        // m points into this step, so its answer has to be read before the pop.
        s.steps.pop_front();
    } else if (s.anyMessageBox) {
        shown.answer = s.anyMessageBox(text, type);
    } else if (s.depth == 0) {
        s.errors.push_back("unexpected message box \"" + text + "\"");
    }
    // Recorded in each case, planned or not, with the answer that was given.
    s.messages.push_back(shown);
    *answer = shown.answer;
    return true;
}

bool ScriptDialog(Dialog& dlg, int* result) {
    Script* sc = Script::Active();
    if (!sc) return false;
    Script::Impl& s = *sc->impl();
    *result = IDCANCEL;
    DialogStep step;
    // Returns true even though nothing was played: false would mean that no script is active. The
    // result stays a cancel.
    if (!TakeDialogStep(s, dlg.Id(), &step)) return true;
    if (!dlg.EnsureWindow(nullptr)) {
        s.errors.push_back("dialog " + std::to_string(dlg.Id()) + " could not be made");
        return true;
    }
    // The step has been used up by then, and its actions are dropped without an error.
    if (dlg.ScriptFinished(result)) return true;   // ended in OnInitDialog
    RunActions(
        s, dlg.Id(), step, dlg, [&dlg](unsigned id) { return dlg.GetDlgItem(id); },
        [](int) { return false; },
        [&dlg](int button) {
            // The dialog's own command handler comes first; OK and Cancel have default methods,
            // and another id simply ends the dialog with that value.
            if (dlg.DoCommand(static_cast<unsigned>(button))) return;
            if (button == IDOK) dlg.OnOK();
            else if (button == IDCANCEL) dlg.OnCancel();
            else dlg.EndDialog(button);
        },
        result);
    return true;
}

bool ScriptSheet(PropertySheet& sheet, int* result) {
    Script* sc = Script::Active();
    if (!sc) return false;
    Script::Impl& s = *sc->impl();
    *result = IDCANCEL;
    DialogStep step;
    if (!TakeDialogStep(s, sheet.Id(), &step)) return true;
    // The window has to exist before the actions look for controls in it.
    if (!sheet.Create()) {
        s.errors.push_back("sheet " + std::to_string(sheet.Id()) + " could not be made");
        return true;
    }
    // The order matters when pages share an id: the one on the current page wins, as it is the one
    // a user would see.
    auto find = [&sheet](unsigned id) -> Control {
        // The current page first, then the others, then the sheet's own buttons.
        if (PropertyPage* p = sheet.GetPage(sheet.GetActiveIndex()))
            if (Control c = p->GetDlgItem(id)) return c;
        for (int i = 0; i < sheet.GetPageCount(); ++i)
            if (Control c = sheet.GetPage(i)->GetDlgItem(id)) return c;
        return testing::FindControl(sheet.Widget(), id);
    };
    RunActions(
        s, sheet.Id(), step, sheet, find, [&sheet](int i) { return sheet.SetActivePage(i); },
        [&sheet](int button) {
            // Only OK goes through the sheet's own method; other buttons, Cancel included, end it
            // with their id.
            if (button == IDOK) sheet.PressOK();
            else sheet.EndDialog(button);
        },
        result);
    return true;
}

bool ScriptFileDialog(FileDialog& dlg, const std::string& folder, const std::string& name, std::string* path,
                      bool* chosen) {
    Script* sc = Script::Active();
    if (!sc) return false;
    Script::Impl& s = *sc->impl();
    // What the program asked for is recorded first, so the test can inspect it even when the
    // dialog was unexpected.
    s.fileDialogs.push_back({dlg.GetFilter(), dlg.GetDefaultExt(), folder, dlg.GetFilterIndex(), name});
    auto* f = s.steps.empty() ? nullptr : std::get_if<Script::FileStep>(s.steps.front().get());
    if (!f) {
        s.errors.push_back("unexpected file dialog");
        *chosen = false;
        return true;
    }
    *chosen = !f->cancel;
    *path = f->chosen;
    // Zero or less leaves the dialog's own filter selected.
    if (f->filter > 0) dlg.SetFilterIndex(f->filter);
    s.steps.pop_front();
    return true;
}

bool ScriptColorDialog(ColorDialog& dlg, std::uint32_t* color, bool* chosen) {
    Script* sc = Script::Active();
    if (!sc) return false;
    Script::Impl& s = *sc->impl();
    // Colour and folder dialogs share one record type: title and folder are empty here, and the
    // colour is 0 for a folder dialog.
    s.choosers.push_back({{}, {}, dlg.GetInitialColor()});
    auto* c = s.steps.empty() ? nullptr : std::get_if<Script::ColorStep>(s.steps.front().get());
    if (!c) {
        s.errors.push_back("unexpected colour dialog");
        *chosen = false;
        return true;
    }
    *chosen = !c->cancel;
    *color = c->chosen;
    s.steps.pop_front();
    return true;
}

// The path is written even on a cancel, so the caller has to go by chosen. An unexpected dialog
// leaves it untouched.
bool ScriptFolderDialog(FolderDialog& dlg, std::string* path, bool* chosen) {
    Script* sc = Script::Active();
    if (!sc) return false;
    Script::Impl& s = *sc->impl();
    s.choosers.push_back({dlg.GetTitle(), dlg.GetInitialFolder(), 0});
    auto* f = s.steps.empty() ? nullptr : std::get_if<Script::FolderStep>(s.steps.front().get());
    if (!f) {
        s.errors.push_back("unexpected folder dialog");
        *chosen = false;
        return true;
    }
    *chosen = !f->cancel;
    *path = f->chosen;
    s.steps.pop_front();
    return true;
}

// Unlike the file, colour and folder dialogs, this one leaves no record; only an unplanned one
// shows up, as an error.
bool ScriptPrintDialog(std::string* pdfPath, bool* accepted) {
    Script* sc = Script::Active();
    if (!sc) return false;
    Script::Impl& s = *sc->impl();
    auto* p = s.steps.empty() ? nullptr : std::get_if<Script::PrintStep>(s.steps.front().get());
    if (!p) {
        s.errors.push_back("unexpected printer dialog");
        *accepted = false;
        return true;
    }
    *accepted = !p->cancel;
    *pdfPath = p->pdf;
    s.steps.pop_front();
    return true;
}

bool ScriptPrintPreview(QWidget* preview, bool* print) {
    Script* sc = Script::Active();
    if (!sc) return false;
    Script::Impl& s = *sc->impl();
    auto* p = s.steps.empty() ? nullptr : std::get_if<Script::PreviewStep>(s.steps.front().get());
    if (!p) {
        s.errors.push_back("unexpected print preview");
        *print = false;
        return true;
    }
    // Copied because the pop destroys the step, while its picture path and answer are still needed
    // below.
    const Script::PreviewStep step = *p;
    s.steps.pop_front();
    // An empty path asks for no picture. A failed save is an error but does not change the answer
    // about printing.
    if (!step.png.empty() && !preview->grab().save(QString::fromStdString(step.png), "PNG"))
        s.errors.push_back("cannot save the preview's picture to " + step.png);
    *print = step.print;
    return true;
}

}  // namespace ui::detail
