// Waiting in the viewer tests: the GUI thread's event loop runs while a condition is awaited, so
// queued signals, timers and deferred deletions take place.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace wq::test {

// Runs the event loop until `done` holds or `timeoutMs` has passed; the final value of `done`.
inline bool runEventsUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace wq::test
