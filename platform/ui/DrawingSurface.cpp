/*
 * Shows a presented image in a Qt widget and turns the widget's input, timers and posted commands
 * into SurfaceEvents for one handler. The surface and its widget share an Impl, because either may
 * go first: the widget pointer clears itself, and the surface's destructor clears the owner so
 * that late events are dropped. Present swaps in a new picture under a lock and queues a repaint;
 * painting draws that picture, then lets the handler draw over it. Events that come before
 * SetHandler are lost. The testing functions send Qt events to the same widget, so they take the
 * same path as real input.
 */
#include "platform/ui/DrawingSurface.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QWindow>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimerEvent>
#include <QWidget>
#include <map>
#include <mutex>
#include <vector>

#include "platform/gfx/QtDC.h"
#include "platform/ui/Internal.h"
#include "platform/ui/Resources.h"

namespace ui {

namespace {

constexpr unsigned kVkShift = 0x10, kVkControl = 0x11;

// Shift and Control are answered here, the other keys by the shared table. The key handlers below
// send no event for a result of 0.
unsigned VirtualKey(const QKeyEvent* e) {
    if (e->key() == Qt::Key_Shift) return kVkShift;
    if (e->key() == Qt::Key_Control) return kVkControl;
    return detail::VirtualKeyOf(e->key(), e->modifiers(), (e->modifiers() & Qt::KeypadModifier) != 0, nullptr);
}

// Characters as the original platform delivered them: printable ones and four control keys.
bool IsDeliveredChar(char32_t c) { return c == 8 || c == 9 || c == 13 || c == 27 || (c >= 32 && c != 127); }

// Mouse drops presses and releases of a button numbered 0, such as the side buttons.
int ButtonNumber(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::RightButton: return 3;
    default: return 0;
    }
}

// The running loops, innermost last. The entries point to locals of RunEventLoop and are valid
// just while it runs.
std::vector<QEventLoop*>& Loops() {
    static std::vector<QEventLoop*> loops;
    return loops;
}

class SurfaceWidget;

}  // namespace

struct DrawingSurface::Impl {
    DrawingSurface* owner = nullptr;
    Handler handler;
    // Becomes null by itself when Qt deletes the widget, for instance along with its parent; hence
    // the tests before each use.
    QPointer<QWidget> widget;
    bool topLevel = false;
    mutable std::mutex imageLock;  // guards shown
    // The last presented picture, drawn from the widget's top left corner without scaling; null
    // when there is none.
    QImage shown;
    QColor background;  // invalid: the palette's window colour
    std::map<int, unsigned> timers;  // Qt timer id -> our id

    void Dispatch(const SurfaceEvent& e) {
        // After the surface is destroyed the owner is null, which silences a widget still waiting
        // for its deletion.
        if (owner == nullptr || !handler) return;
        // The handler may destroy the surface; the copy keeps the callable alive meanwhile.
        Handler h = handler;
        h(*owner, e);
    }
};

namespace {

class SurfaceWidget : public QWidget {
public:
    SurfaceWidget(std::shared_ptr<DrawingSurface::Impl> impl, QWidget* parent)
        : QWidget(parent), impl_(std::move(impl)) {
        // Without tracking, Qt would report moves only while a button is held.
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        // Qt no longer erases the background, so paintEvent has to cover the whole widget itself.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        {
            // The lock ends with this block, before Dispatch: a handler that calls Present or
            // PresentedPixel while painting takes the same lock and would otherwise deadlock.
            std::lock_guard<std::mutex> lock(impl_->imageLock);
            const QImage& shown = impl_->shown;
            // A 300 x 200 picture in a 400 x 200 widget leaves 100 columns bare, so the whole
            // widget is filled first. A null picture has width 0 and gets the fill too.
            if (shown.width() < width() || shown.height() < height())
                p.fillRect(rect(), impl_->background.isValid() ? impl_->background : palette().color(QPalette::Window));
            if (!shown.isNull()) p.drawImage(0, 0, shown);
        }
        // Lives for this one event: a handler must not keep e.dc after it returns.
        platform::gfx::QtDC dc(p);
        SurfaceEvent e;
        e.kind = SurfaceEvent::Paint;
        e.dc = &dc;
        e.width = width();
        e.height = height();
        impl_->Dispatch(e);
    }
    void resizeEvent(QResizeEvent*) override {
        SurfaceEvent e;
        e.kind = SurfaceEvent::Size;
        e.width = width();
        e.height = height();
        impl_->Dispatch(e);
    }
    void Mouse(QMouseEvent* m, SurfaceEvent::Kind kind) {
        SurfaceEvent e;
        e.kind = kind;
        e.x = static_cast<int>(m->position().x());
        e.y = static_cast<int>(m->position().y());
        e.button = ButtonNumber(m->button());
        // Qt gives moves no button, so 0 is normal for them and means an unknown button for the
        // others.
        if (kind != SurfaceEvent::MouseMove && e.button == 0) return;
        impl_->Dispatch(e);
    }
    void mousePressEvent(QMouseEvent* m) override { Mouse(m, SurfaceEvent::MouseDown); }
    void mouseReleaseEvent(QMouseEvent* m) override { Mouse(m, SurfaceEvent::MouseUp); }
    void mouseMoveEvent(QMouseEvent* m) override { Mouse(m, SurfaceEvent::MouseMove); }
    void keyPressEvent(QKeyEvent* k) override {
        // The KeyDown handler may bring down the widget and its impl_ with it; this copy keeps
        // Impl usable for the characters that follow.
        const std::shared_ptr<DrawingSurface::Impl> keep = impl_;
        SurfaceEvent e;
        e.kind = SurfaceEvent::KeyDown;
        e.key = VirtualKey(k);
        if (e.key != 0) keep->Dispatch(e);
        // KeyDown comes first, then one Char per code point, so a character outside the basic
        // plane is not split in two. Return gives KeyDown and Char 13; Delete, whose text is 127,
        // gives KeyDown alone.
        for (char32_t c : k->text().toUcs4()) {
            if (!IsDeliveredChar(c)) continue;
            SurfaceEvent ch;
            ch.kind = SurfaceEvent::Char;
            ch.key = static_cast<unsigned>(c);
            keep->Dispatch(ch);
        }
    }
    void keyReleaseEvent(QKeyEvent* k) override {
        SurfaceEvent e;
        e.kind = SurfaceEvent::KeyUp;
        e.key = VirtualKey(k);
        if (e.key != 0) impl_->Dispatch(e);
    }
    // Tab belongs to the handler, not to Qt's focus chain.
    bool focusNextPrevChild(bool) override { return false; }
    void timerEvent(QTimerEvent* t) override {
        const auto it = impl_->timers.find(t->timerId());
        if (it == impl_->timers.end()) return;
        SurfaceEvent e;
        e.kind = SurfaceEvent::Timer;
        // Copied before the dispatch, as the handler may call KillTimer and erase this entry.
        e.id = it->second;
        impl_->Dispatch(e);
    }
    void closeEvent(QCloseEvent* c) override {
        // An accepted close hides the widget without deleting it; it goes when the surface or its
        // parent does. The handler may therefore destroy the surface on this event.
        c->accept();
        SurfaceEvent e;
        e.kind = SurfaceEvent::Destroy;
        impl_->Dispatch(e);
    }

private:
    std::shared_ptr<DrawingSurface::Impl> impl_;
};

// Impl lives as long as its widget, which may outlive the surface by a deleteLater.
std::shared_ptr<DrawingSurface::Impl> MakeImpl(DrawingSurface* owner) {
    auto impl = std::make_shared<DrawingSurface::Impl>();
    impl->owner = owner;
    return impl;
}

}  // namespace

DrawingSurface::DrawingSurface(QWidget* parent, unsigned id, const platform::gfx::RECT& rect)
    : id_(id), impl_(MakeImpl(this)) {
    auto* w = new SurfaceWidget(impl_, parent);
    detail::SetCtrlId(w, id);
    impl_->widget = w;
    // Needs impl_->widget set above, else it returns without placing the window.
    MoveWindow(rect);
    w->show();
}

// The window stays hidden until Show, which leaves time to set the handler. It has no parent, so
// the surface's destructor is what deletes it.
DrawingSurface::DrawingSurface(const std::string& title, int width, int height) : impl_(MakeImpl(this)) {
    auto* w = new SurfaceWidget(impl_, nullptr);
    w->setWindowTitle(detail::Q(title));
    w->resize(std::max(1, width), std::max(1, height));
    impl_->widget = w;
    impl_->topLevel = true;
}

DrawingSurface::~DrawingSurface() {
    // Cleared before hide(), so that neither the events it raises nor commands still queued reach
    // a surface being destroyed.
    impl_->owner = nullptr;
    impl_->handler = nullptr;
    if (QWidget* w = impl_->widget) {
        w->hide();
        // Possibly inside one of the window's own event handlers: deleted once that returns.
        w->deleteLater();
    }
}

void DrawingSurface::SetHandler(Handler handler) { impl_->handler = std::move(handler); }
QWidget* DrawingSurface::Widget() const { return impl_->widget; }
int DrawingSurface::Width() const { return impl_->widget ? impl_->widget->width() : 0; }
int DrawingSurface::Height() const { return impl_->widget ? impl_->widget->height() : 0; }

void DrawingSurface::Show(bool show) {
    if (impl_->widget) impl_->widget->setVisible(show);
}
bool DrawingSurface::IsVisible() const { return impl_->widget && impl_->widget->isVisible(); }

// right and bottom are exclusive: left 10, right 110 gives a width of 100. An empty or inverted
// rectangle becomes one pixel wide or high.
void DrawingSurface::MoveWindow(const platform::gfx::RECT& rect) {
    if (!impl_->widget) return;
    impl_->widget->setGeometry(rect.left, rect.top, std::max(1, rect.right - rect.left),
                               std::max(1, rect.bottom - rect.top));
}

void DrawingSurface::SetTitle(const std::string& title) {
    if (impl_->widget) impl_->widget->setWindowTitle(detail::Q(title));
}

void DrawingSurface::SetCursor(Cursor cursor) {
    if (!impl_->widget) return;
    // Indexed by the value of Cursor, so the order must follow that enum and the bound of 6 below
    // the table's length. Other values give the arrow.
    static const Qt::CursorShape shapes[] = {Qt::WaitCursor, Qt::ArrowCursor, Qt::IBeamCursor,
                                             Qt::CrossCursor, Qt::SizeHorCursor, Qt::SizeVerCursor};
    const int i = static_cast<int>(cursor);
    impl_->widget->setCursor(i >= 0 && i < 6 ? shapes[i] : Qt::ArrowCursor);
}

void DrawingSurface::SetBackground(platform::gfx::COLORREF colour) {
    impl_->background = QColor(platform::gfx::GetRValue(colour), platform::gfx::GetGValue(colour),
                               platform::gfx::GetBValue(colour));
    Invalidate();
}

void DrawingSurface::SetFocus() {
    if (impl_->widget) impl_->widget->setFocus();
}

// Draws a private copy, so the caller may go on changing its image after the return. The overlay
// becomes part of the copy and leaves the source as it was.
void DrawingSurface::Present(const platform::gfx::ImageDC& image,
                             const std::function<void(platform::gfx::DeviceContext&)>& overlay) {
    const int w = image.Width(), h = image.Height();
    QImage copy;
    // An empty image leaves the copy null, which clears the shown picture. The painter ends with
    // this block, before the copy is swapped in.
    if (w > 0 && h > 0) {
        copy = QImage(w, h, QImage::Format_ARGB32);
        QPainter p(&copy);
        platform::gfx::QtDC dc(p);
        dc.BitBlt(0, 0, w, h, image, 0, 0);
        if (overlay) overlay(dc);
    }
    {
        // Held for the swap alone, so a slow overlay does not block painting. The old picture is
        // freed on return, outside the lock.
        std::lock_guard<std::mutex> lock(impl_->imageLock);
        impl_->shown.swap(copy);
    }
    Invalidate();
}

// Reads the presented picture, overlay included, but neither the background nor what the handler
// draws on Paint; testing::ScreenPixel sees those too.
platform::gfx::COLORREF DrawingSurface::PresentedPixel(int x, int y) const {
    std::lock_guard<std::mutex> lock(impl_->imageLock);
    if (impl_->shown.isNull() || !impl_->shown.rect().contains(x, y)) return platform::gfx::CLR_INVALID;
    const QRgb c = impl_->shown.pixel(x, y);
    return platform::gfx::RGB(qRed(c), qGreen(c), qBlue(c));
}

void DrawingSurface::Invalidate() {
    QWidget* w = impl_->widget.data();
    if (w == nullptr) return;
    // Queued to the thread of the window; dropped when the window is gone by then.
    QMetaObject::invokeMethod(w, [w] { w->update(); }, Qt::QueuedConnection);
}

void DrawingSurface::PostCommand(unsigned id) {
    QWidget* w = impl_->widget.data();
    if (w == nullptr) return;
    // Returns before the handler runs. The weak pointer keeps a queued command from prolonging
    // Impl's life; if the surface is gone but the widget is not, Dispatch drops the command.
    std::weak_ptr<Impl> weak = impl_;
    QMetaObject::invokeMethod(w, [weak, id] {
        if (auto impl = weak.lock()) {
            SurfaceEvent e;
            e.kind = SurfaceEvent::Command;
            e.id = id;
            impl->Dispatch(e);
        }
    }, Qt::QueuedConnection);
}

void DrawingSurface::SetTimer(unsigned id, int milliseconds) {
    // One timer per id: setting it again replaces the interval. The timer repeats until killed.
    KillTimer(id);
    if (!impl_->widget) return;
    const int qtId = impl_->widget->startTimer(std::max(0, milliseconds));
    // Qt returns 0 when it could not start the timer; nothing is recorded then.
    if (qtId != 0) impl_->timers[qtId] = id;
}

void DrawingSurface::KillTimer(unsigned id) {
    for (auto it = impl_->timers.begin(); it != impl_->timers.end();) {
        if (it->second == id) {
            if (impl_->widget) impl_->widget->killTimer(it->first);
            // erase returns the next entry, so the loop does not advance a second time. With the
            // widget gone its Qt timers are gone too, and the entry alone is removed.
            it = impl_->timers.erase(it);
        } else {
            ++it;
        }
    }
}

// Blocks until QuitEventLoop and returns its code. Calls may nest: an inner loop finishes inside
// the outer exec, so the entry popped here is this call's own.
int DrawingSurface::RunEventLoop() {
    QEventLoop loop;
    Loops().push_back(&loop);
    const int code = loop.exec();
    Loops().pop_back();
    return code;
}

void DrawingSurface::QuitEventLoop(int code) {
    // Ends the innermost loop only. It stays listed until its exec returns, so a second call
    // before that addresses the same loop.
    if (!Loops().empty()) Loops().back()->exit(code);
}

int DrawingSurface::EventLoopDepth() { return static_cast<int>(Loops().size()); }

namespace testing {

namespace {
// The reverse of VirtualKey. The text matters as much as the key, since keyPressEvent makes its
// Char events from it. An unknown code gives 0, and SendKey then sends nothing.
int QtKeyOf(unsigned vk, QString* text) {
    struct Pair { unsigned vk; int qt; const char* text; };
    static const Pair pairs[] = {
        {VK_BACK, Qt::Key_Backspace, "\b"}, {VK_TAB, Qt::Key_Tab, "\t"}, {VK_RETURN, Qt::Key_Return, "\r"},
        {VK_ESCAPE, Qt::Key_Escape, "\x1b"}, {VK_SPACE, Qt::Key_Space, " "}, {VK_PRIOR, Qt::Key_PageUp, ""},
        {VK_NEXT, Qt::Key_PageDown, ""}, {VK_END, Qt::Key_End, ""}, {VK_HOME, Qt::Key_Home, ""},
        {VK_LEFT, Qt::Key_Left, ""}, {VK_UP, Qt::Key_Up, ""}, {VK_RIGHT, Qt::Key_Right, ""},
        {VK_DOWN, Qt::Key_Down, ""}, {VK_INSERT, Qt::Key_Insert, ""}, {VK_DELETE, Qt::Key_Delete, "\x7f"},
        {kVkShift, Qt::Key_Shift, ""}, {kVkControl, Qt::Key_Control, ""}};
    for (const Pair& p : pairs)
        if (p.vk == vk) {
            *text = QString::fromLatin1(p.text);
            return p.qt;
        }
    // Qt numbers letters and digits as the virtual keys do. The text is lower case because no
    // Shift is simulated: 'A' (65) types "a".
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) {
        *text = QString(QChar(vk)).toLower();
        return static_cast<int>(vk);
    }
    *text = QString();
    return 0;
}

// Both events are handled before this returns. A handler that destroys the surface on the press
// leaves w valid for the release, thanks to deleteLater.
void SendKeyEvent(QWidget* w, int qtKey, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &release);
}
}  // namespace

void SendKey(DrawingSurface& surface, unsigned virtualKey) {
    QString text;
    const int qtKey = QtKeyOf(virtualKey, &text);
    if (QWidget* w = surface.Widget(); w && qtKey != 0) SendKeyEvent(w, qtKey, text);
}

void TypeText(DrawingSurface& surface, const std::string& text) {
    for (QChar c : QString::fromStdString(text)) {
        // Asked again for each character, as handling the previous one may have ended the window.
        QWidget* w = surface.Widget();
        if (w == nullptr) return;
        const QChar up = c.toUpper();
        // 'a' becomes key 65 with text "a". Punctuation and accented letters have no key here and
        // arrive through their text as Char.
        const int key = (up >= 'A' && up <= 'Z') || c.isDigit() ? int(up.unicode()) : int(Qt::Key_unknown);
        SendKeyEvent(w, key == int(' ') ? int(Qt::Key_Space) : key, QString(c));
    }
}

void SendMouse(DrawingSurface& surface, int x, int y, int button, bool press) {
    QWidget* w = surface.Widget();
    if (w == nullptr) return;
    // The reverse of ButtonNumber, except that any number other than 1 and 2 means the right
    // button.
    const Qt::MouseButton b = button == 1 ? Qt::LeftButton : button == 2 ? Qt::MiddleButton : Qt::RightButton;
    const QPointF local(x, y);
    QMouseEvent e(press ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, local,
                  w->mapToGlobal(local), b, press ? b : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

void MoveMouse(DrawingSurface& surface, int x, int y) {
    QWidget* w = surface.Widget();
    if (w == nullptr) return;
    const QPointF local(x, y);
    QMouseEvent e(QEvent::MouseMove, local, w->mapToGlobal(local), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

bool WaitForExposed(DrawingSurface& surface, int milliseconds) {
    QWidget* w = surface.Widget();
    if (w == nullptr) return false;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Exposure is reported through events, so waiting without processing them would never see
        // it.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // A child surface normally has no native window of its own, so its top-level window is
        // asked; the handle is null until that one is created.
        QWindow* window = w->window()->windowHandle();
        if (window != nullptr && window->isExposed()) {
            QCoreApplication::processEvents();  // the paint that follows the exposure
            return true;
        }
        // Tested after a pass, so a limit of 0 still gives one try.
        if (clock.elapsed() > milliseconds) return false;
        QThread::msleep(5);
    }
}

void CloseWindow(DrawingSurface& surface) {
    // Goes through closeEvent, so the handler gets Destroy as when the user closes the window.
    if (QWidget* w = surface.Widget()) w->close();
}

bool SaveScreenshot(DrawingSurface& surface, const std::string& path) {
    QWidget* w = surface.Widget();
    if (w == nullptr) return false;
    // grab() renders through paintEvent, so the handler receives a Paint and its drawing is in the
    // file. False also when the file cannot be written.
    return w->grab().toImage().save(detail::Q(path), "PNG");
}

platform::gfx::COLORREF ScreenPixel(DrawingSurface& surface, int x, int y) {
    QWidget* w = surface.Widget();
    if (w == nullptr) return platform::gfx::CLR_INVALID;
    const QImage img = w->grab(QRect(x, y, 1, 1)).toImage();
    if (img.isNull()) return platform::gfx::CLR_INVALID;
    const QRgb c = img.pixel(0, 0);
    return platform::gfx::RGB(qRed(c), qGreen(c), qBlue(c));
}

}  // namespace testing

}  // namespace ui
