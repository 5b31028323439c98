// The wait window, the error box and the hop to the UI thread.
#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMetaObject>
#include <QGuiApplication>
#include <QProgressBar>
#include <QRect>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QEvent>
#include <functional>
#include <QVBoxLayout>
#include <QWidget>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/LoaderUi.h"
#include "control/app/MachineStartup.h"
#include "control/app/MachiningThread.h"
#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "control/app/RunWindow.h"
#include "platform/ui/Messages.h"
#include "platform/ui/Internal.h"
#include "platform/ui/MessageBox.h"

namespace rastor {

void RunOnUiThread(const std::function<void()>& work) { ui::RunOnUiThread(work); }


namespace {
constexpr unsigned kTimerId = 2;
constexpr int kTimerMs = 500;
CPatientez* g_wait = nullptr;   // under WaitWindowLock
}  // namespace

namespace {
constexpr char kLiveProperty[] = "rastorLiveDuringMachineCalls";
// Machine calls running off the UI thread (one at a time in practice; counted so that a call
// made from inside another's event pumping keeps the flag up until both have ended).
std::atomic<int> g_machineCalls{0};
}  // namespace

bool MachineCallInProgress() { return g_machineCalls.load() > 0; }

bool InputMayMoveMachine(const QWidget* window)
{
    if (MachineCallInProgress())
        return false;
    return window == nullptr || (window->isEnabled() && window->window()->isEnabled());
}

MachineCallWaitsForOperator::MachineCallWaitsForOperator() : held_(g_machineCalls.exchange(0)) {}

MachineCallWaitsForOperator::~MachineCallWaitsForOperator() { g_machineCalls += held_; }

void KeepLiveDuringMachineCalls(QWidget* window)
{
    if (window != nullptr)
        window->setProperty(kLiveProperty, true);
}

int CallOffUiThread(const std::function<int()>& call)
{
    if (!ui::IsUiThread() || QCoreApplication::instance() == nullptr) {
        // Made on a worker thread already: the windows still take no motion input meanwhile.
        ++g_machineCalls;
        const int result = call();
        --g_machineCalls;
        return result;
    }
    // The other windows take no input while the machine works: a second command would only
    // wait for the controller's lock, or queue motion behind the call.
    std::vector<QPointer<QWidget>> disabled;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || !w->isEnabled() || w->property(kLiveProperty).toBool())
            continue;
        {
            std::lock_guard<Lock> guard(WaitWindowLock());
            if (g_wait != nullptr && g_wait->Widget() == w)
                continue;
        }
        w->setEnabled(false);
        disabled.emplace_back(w);
    }
    std::atomic<bool> done{false};
    int result = 0;
    ++g_machineCalls;
    std::thread worker([&] {
        result = call();
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.join();
    --g_machineCalls;
    for (const QPointer<QWidget>& w : disabled)
        if (w != nullptr)
            w->setEnabled(true);
    return result;
}

namespace {

// Calls back as a window other than the wait window comes up or goes away.
class WindowFollower : public QObject {
public:
    WindowFollower(std::function<void(QWidget*)> place, QWidget* wait) : QObject(wait), place_(std::move(place)), wait_(wait) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w == nullptr || w == wait_ || !w->isWindow() || w->windowType() == Qt::ToolTip || w->windowType() == Qt::Popup)
            return false;
        // Once the window has taken its place and size.
        if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && w->isModal()) {
            QPointer<QWidget> shown = event->type() == QEvent::Show ? w : nullptr;
            QTimer::singleShot(0, wait_, [place = place_, shown] { place(shown != nullptr && shown->isVisible() ? shown.data() : nullptr); });
        }
        return false;
    }

private:
    std::function<void(QWidget*)> place_;
    QWidget* wait_;
};

}  // namespace

CPatientez::CPatientez(const std::string& text)
{
    window_ = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                       Qt::WindowDoesNotAcceptFocus);
    ui::detail::SetCtrlId(window_, IDD_WAIT);
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(2, 2, 2, 2);
    bar_ = new QProgressBar(window_);
    ui::detail::SetCtrlId(bar_, IDC_WAIT_PROGRESS);
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    bar_->hide();
    edit_ = new QLineEdit(window_);
    ui::detail::SetCtrlId(edit_, IDC_WAIT_TEXT);
    edit_->setReadOnly(true);
    layout->addWidget(bar_);
    layout->addWidget(edit_);
    // It takes no input, yet reads as plainly as any text (a greyed field reads as a control
    // out of use).
    edit_->setFocusPolicy(Qt::NoFocus);
    window_->setAttribute(Qt::WA_TransparentForMouseEvents);
    edit_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A box or window that comes up later finds the wait text beside it, never over its buttons.
    auto* follow = new WindowFollower([this](QWidget* shown) { Place(shown); }, window_);
    qApp->installEventFilter(follow);
    timer_ = new QTimer(window_);
    timer_->setSingleShot(true);
    QObject::connect(timer_, &QTimer::timeout, window_, [this] { OnTimer(kTimerId); });
    SetText(text);
    window_->show();
    window_->raise();
}

CPatientez::~CPatientez() { delete window_; }

void CPatientez::SetText(const std::string& text)
{
    edit_->setText(QString::fromStdString(text));
    edit_->setCursorPosition(0);
    Place();
    bar_->setValue(0);
    window_->repaint();
}

// At least 224 x 21 dialog units, wide enough for its whole text, in the middle of the screen:
// at the screen's corner it would lie over the main view's buttons and read as one of their
// captions. Over a window smaller than the screen (the machining window) it goes below it, or
// above it, where it hides none of the window's figures.
void CPatientez::Place(QWidget* shown)
{
    QRect free(0, 0, 1280, 800);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        free = screen->availableGeometry();
    const QFontMetrics metrics = edit_->fontMetrics();
    const int width = std::min(free.width() - 20, std::max(336, metrics.horizontalAdvance(edit_->text()) + 32));
    const int height = 40;
    QRect place(free.x() + (free.width() - width) / 2, free.y() + (free.height() - height) / 2, width, height);
    // The window in front: a modal one, else the run window while it shows.
    const QWidget* front = shown != nullptr ? shown : QApplication::activeModalWidget();
    if (front == nullptr && RunWindow().Widget() != nullptr && RunWindow().Widget()->isVisible())
        front = RunWindow().Widget();
    if (front != nullptr && front != window_ && front->isVisible()) {
        const QRect over = front->frameGeometry();
        if (over.intersects(place) && !over.contains(free)) {
            if (over.bottom() + 8 + height <= free.bottom())
                place.moveTop(over.bottom() + 8);
            else if (over.top() - 8 - height >= free.top())
                place.moveBottom(over.top() - 8);
        }
    }
    window_->setGeometry(place);
}

std::string CPatientez::Text() const { return edit_->text().toStdString(); }

void CPatientez::Finish()
{
    m_finished = true;
    RunOnUiThread([this] {
        bar_->setValue(0);
        bar_->hide();
    });
    m_busy = false;
}

void CPatientez::StartProgress()
{
    bar_->show();
    m_busy = true;
    m_finished = false;
    timer_->start(kTimerMs);
}

void CPatientez::OnTimer(unsigned id)
{
    if (id != kTimerId)
        return;
    timer_->stop();
    if (m_finished)
        return;
    if (const int percent = m_percent; percent >= 0)
        bar_->setValue(percent > 100 ? 100 : percent);
    else
        bar_->setValue(bar_->value() >= 100 ? 0 : bar_->value() + 5);
    timer_->start(kTimerMs);
}

int CPatientez::ProgressPosition() const { return bar_->value(); }
bool CPatientez::IsProgressVisible() const { return !bar_->isHidden(); }
bool CPatientez::IsTimerActive() const { return timer_->isActive(); }

void ShowWaitMessage(const std::string& text)
{
    // The widgets live on the UI thread; the lock is taken there, so that a worker waiting for
    // the UI thread never holds it.
    RunOnUiThread([&text] {
        std::lock_guard<Lock> guard(WaitWindowLock());
        if (g_wait == nullptr)
            g_wait = new CPatientez(text);
        else
            g_wait->SetText(text);
    });
}

void ShowWaitMessageById(unsigned id) { ShowWaitMessage(LoadStringById(id)); }

void CloseWaitWindow()
{
    RunOnUiThread([] {
        std::lock_guard<Lock> guard(WaitWindowLock());
        delete g_wait;
        g_wait = nullptr;
    });
}

CPatientez* CurrentWaitWindow()
{
    std::lock_guard<Lock> guard(WaitWindowLock());
    return g_wait;
}

namespace {
// The stop at the exit that could not be confirmed, told while the program's windows can still
// show a box (on their thread, the application not yet going down). Unlike the boxes silenced
// once the close has let the line go, this one is about that very close.
bool TellAtExit(const std::string& text)
{
    if (!ui::IsUiThread() || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr ||
        QCoreApplication::closingDown())
        return false;
    ui::MessageBox(text, LoadStringById(511), ui::MB_OK | ui::MB_ICONEXCLAMATION);
    return true;
}
[[maybe_unused]] const bool g_exitTellerSet = (SetExitNoticeTeller(&TellAtExit), true);
}  // namespace

void ShowErrorCode(int n, const std::string& subject)
{
    // Every box of a run's fault comes here, whichever step met it: a dead line is told once.
    if (!TellOnceInRun(n))
        return;
    // A readiness check refused on a line the run told lost has said so (the lost line): the
    // refusal is no internal error to restart Rastor for.
    if (n == 204 && RunLinkFaultTold())
        return;
    // What a call meets once Rastor's close has stopped the machine and let its line go (a
    // closed port) is the close itself, whichever window made the call: nothing to tell.
    if (MachineLineReleased())
        return;
    if (RunLinkFaultTold())
        NoteLinkFaultTold();
    const std::string text = ErrorCodeText(n, subject);
    RunOnUiThread([&text] { ui::MessageBox(text, "", ui::MB_OK | ui::MB_ICONERROR); });
}

}  // namespace rastor
