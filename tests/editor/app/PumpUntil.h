#pragma once
// Running the editor's events until a window, a second program or a timer has done its part.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace editortest {

// Runs events, resting a little between passes (a spinning wait would take the processor from
// the very program or thread it waits for), until `done` holds or `ms` pass. The bound is
// generous for a loaded machine; a condition that holds returns at once.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return done();
}

}  // namespace editortest
