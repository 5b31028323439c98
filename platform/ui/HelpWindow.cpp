#include "platform/ui/HelpWindow.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QCoreApplication>
#include <QScreen>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <QKeyEvent>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/base/FileAccess.h"
#include "platform/base/Text.h"
#include "platform/system/Help.h"
#include "platform/system/Process.h"
#include "platform/ui/MessageBox.h"

namespace ui {

namespace {

QPointer<QWidget>& Window()
{
    static QPointer<QWidget> window;
    return window;
}

QTextBrowser* Browser()
{
    QWidget* w = Window();
    return w != nullptr ? w->findChild<QTextBrowser*>() : nullptr;
}

// A comfortable size that stays on the smallest screen the suite supports.
void PlaceOnScreen(QWidget* window)
{
    QRect free(0, 0, 1280, 800);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        free = screen->availableGeometry();
    const int width = std::min(900, free.width() - 40), height = std::min(640, free.height() - 80);
    window->setGeometry(free.x() + (free.width() - width) / 2, free.y() + (free.height() - height) / 2, width,
                        height);
}

// Escape closes the guide, as it closes the program's other windows.
class HelpFrame : public QWidget {
public:
    HelpFrame() : QWidget(nullptr, Qt::Window) {}

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            close();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

QWidget* MakeWindow()
{
    QWidget* window = new HelpFrame;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName("aide");
    auto* layout = new QVBoxLayout(window);
    auto* bar = new QHBoxLayout;
    auto* back = new QPushButton(QStringLiteral("Précédent"), window);
    auto* forward = new QPushButton(QStringLiteral("Suivant"), window);
    auto* contents = new QPushButton(QStringLiteral("Sommaire"), window);
    auto* outside = new QPushButton(QStringLiteral("Ouvrir dans le navigateur"), window);
    bar->addWidget(back);
    bar->addWidget(forward);
    bar->addWidget(contents);
    bar->addStretch(1);
    bar->addWidget(outside);
    layout->addLayout(bar);
    auto* browser = new QTextBrowser(window);
    // Pages of the guide open here; an address outside it goes to the desktop, if it has one.
    browser->setOpenLinks(true);
    browser->setOpenExternalLinks(true);
    layout->addWidget(browser, 1);
    back->setEnabled(false);
    forward->setEnabled(false);
    QObject::connect(back, &QPushButton::clicked, browser, &QTextBrowser::backward);
    QObject::connect(forward, &QPushButton::clicked, browser, &QTextBrowser::forward);
    QObject::connect(browser, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    QObject::connect(browser, &QTextBrowser::forwardAvailable, forward, &QPushButton::setEnabled);
    QObject::connect(contents, &QPushButton::clicked, browser, [browser] {
        browser->setSource(browser->source().resolved(QUrl(QStringLiteral("index.html"))));
    });
    // The desktop's browser as an option: a desktop without one says so.
    QObject::connect(outside, &QPushButton::clicked, browser, [browser] {
        if (!OpenOnDesktop(browser->source().toString().toStdString()))
            MessageBox("Aucun navigateur n'a pu ouvrir cette page ; elle reste lisible dans cette fenêtre.", "Aide",
                       MB_OK | MB_ICONEXCLAMATION);
    });
    QObject::connect(browser, &QTextBrowser::sourceChanged, window, [window, browser] {
        window->setWindowTitle(browser->documentTitle().isEmpty() ? QStringLiteral("Aide")
                                                                  : browser->documentTitle());
    });
        PlaceOnScreen(window);
    return window;
}

QPointer<QWidget>& TextWindow()
{
    static QPointer<QWidget> window;
    return window;
}

}  // namespace

bool ShowHelpPage(const std::string& rootFolder, const std::string& page)
{
    const std::string address = platform::HelpPageAddress(rootFolder, page);
    if (address.empty())
        return false;
    if (Window() == nullptr)
        Window() = MakeWindow();
    QTextBrowser* browser = Browser();
    browser->setSource(QUrl(QString::fromStdString(address)));
    QWidget* window = Window();
    // Asked from a modal window (F1 in a dialog), the guide would show but take no click, no
    // scroll and no link until that window ends: it is then modal itself, above the window
    // that asked, until it is closed.
    QWidget* modal = QApplication::activeModalWidget();
    const Qt::WindowModality wanted = modal != nullptr && modal != window ? Qt::ApplicationModal : Qt::NonModal;
    if (window->windowModality() != wanted) {
        window->hide();
        window->setWindowModality(wanted);
    }
    window->show();
    // A window that was not on screen had no height to scroll in when the page was set: the
    // anchor is sought again now that it has its size.
    const QString anchor = browser->source().fragment();
    if (!anchor.isEmpty())
        browser->scrollToAnchor(anchor);
    window->raise();
    window->activateWindow();
    return true;
}

QWidget* HelpWindow() { return Window(); }

std::string HelpWindowTitle()
{
    return Window() != nullptr ? Window()->windowTitle().toStdString() : std::string();
}

std::string HelpWindowHeading()
{
    QTextBrowser* browser = Browser();
    if (browser == nullptr)
        return {};
    for (QTextBlock b = browser->document()->begin(); b.isValid(); b = b.next())
        if (b.blockFormat().headingLevel() > 0)
            return b.text().trimmed().toStdString();
    return {};
}

std::string HelpWindowAddress()
{
    QTextBrowser* browser = Browser();
    return browser != nullptr ? browser->source().toString().toStdString() : std::string();
}

void CloseHelpWindow()
{
    delete Window().data();
}

bool ShowTextFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (platform::ReadWholeFile(path, uint64_t(64) << 20, bytes) != platform::OpenStatus::Ok)
        return false;
    if (TextWindow() == nullptr) {
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setObjectName("texte");
        auto* layout = new QVBoxLayout(window);
        auto* text = new QPlainTextEdit(window);
        text->setReadOnly(true);
        text->setLineWrapMode(QPlainTextEdit::NoWrap);
        layout->addWidget(text, 1);
        auto* close = new QPushButton(QStringLiteral("Fermer"), window);
        auto* bar = new QHBoxLayout;
        bar->addStretch(1);
        bar->addWidget(close);
        layout->addLayout(bar);
        QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
        PlaceOnScreen(window);
        TextWindow() = window;
    }
    QWidget* window = TextWindow();
    QString text = QString::fromStdString(
        platform::Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    window->findChild<QPlainTextEdit*>()->setPlainText(text);
    window->setWindowTitle(QString::fromStdString(std::filesystem::path(path).filename().string()));
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}

QWidget* TextFileWindow() { return TextWindow(); }

std::string TextFileWindowText()
{
    QWidget* window = TextWindow();
    return window != nullptr ? window->findChild<QPlainTextEdit*>()->toPlainText().toStdString() : std::string();
}

bool OpenOnDesktop(const std::string& address)
{
    auto opener = std::make_unique<platform::ChildProcess>();
    if (!opener->Start({"xdg-open", address}))
        return false;
    // The opener says within moments whether it found something to open with; one still at
    // work (a browser it runs in its place) has opened the address.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int code = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (opener->Poll(code))
            return code == 0;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Left to end on its own, and reaped then.
    std::thread([opener = std::move(opener)] {
        int ended = 0;
        while (!opener->Poll(ended))
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }).detach();
    return true;
}

}  // namespace ui
