#pragma once
// Rastor closed as its user closes it, for the tests of what its exit does to the machine: the
// ways of closing it, what the line to the machine does just before, and the program's end
// timed as its run ends it.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

#include "control/app/RastorIds.h"
#include "control/app/RastorUi.h"
#include "platform/ui/Commands.h"

namespace rastor::testing {

enum class ExitLine { Answers, Silent, Dead };
enum class ExitClose { QuitButton, CloseBox, ExitCommand };
struct ExitCase {
    const char* name;
    ExitLine line;
    ExitClose close;
};
inline constexpr ExitCase kExitCases[] = {
    {"Quitter, la machine répond", ExitLine::Answers, ExitClose::QuitButton},
    {"case de fermeture, la machine répond", ExitLine::Answers, ExitClose::CloseBox},
    {"Quitter, machine muette", ExitLine::Silent, ExitClose::QuitButton},
    {"menu Quitter, ligne coupée", ExitLine::Dead, ExitClose::ExitCommand},
};

// `app` closed as the case says from inside the application's event loop, which must then end;
// the application ended afterwards as its run ends it (ExitInstance). The line's fault (`silence`
// or `hangUp`) comes just before the close, so that the time measured is the exit's own, not
// that of the main view's door watch meeting the fault first. The seconds it all took, or a
// negative value when the event loop still ran after 30 s.
inline double CloseRastor(CModulePilotageApp& app, const ExitCase& c, const std::function<void()>& silence,
                          const std::function<void()>& hangUp)
{
    using Clock = std::chrono::steady_clock;
    CMainFrame* frame = app.GetMainFrame();
    CMainForm& form = app.MainView()->Form();
    bool stillRunning = false;
    const auto start = Clock::now();
    QTimer::singleShot(0, qApp, [&] {
        if (c.line == ExitLine::Silent)
            silence();
        if (c.line == ExitLine::Dead)
            hangUp();
        switch (c.close) {
        case ExitClose::QuitButton:
            qobject_cast<QAbstractButton*>(form.GetDlgItem(IDC_QUIT).Widget())->click();
            break;
        case ExitClose::CloseBox:
            frame->Widget()->close();
            break;
        case ExitClose::ExitCommand:
            frame->InvokeMenuItem(ui::ID_APP_EXIT);
            break;
        }
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        stillRunning = true;
        QCoreApplication::exit(1);
    });
    guard.start(30000);
    QCoreApplication::exec();
    guard.stop();
    if (stillRunning)
        return -1.0;
    app.ExitInstance();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace rastor::testing
