/*
 * Forwards animation ticks to a callback, dropping the one caused by start() and those that follow
 * the last call too closely.
 */
#include "viewer/src/frame_pacer.h"

#include <QGuiApplication>
#include <QScreen>

#include <utility>

namespace viewer {

namespace {

// Screens that report no rate, or a bogus one, count as 60 Hz.
double refreshRateHz() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double rate = screen ? screen->refreshRate() : 0.0;
    return rate >= 1.0 && rate <= 1000.0 ? rate : 60.0;
}

}  // namespace

// At 60 Hz the minimum spacing is 12.5 ms.
FramePacer::FramePacer(std::function<void()> onFrame, QObject* parent)
    : QAbstractAnimation(parent),
      m_onFrame(std::move(onFrame)),
      m_minimumSpacingNs(static_cast<qint64>(0.75e9 / refreshRateHz())) {}

void FramePacer::updateState(QAbstractAnimation::State newState, QAbstractAnimation::State oldState) {
    m_starting = newState == Running && oldState == Stopped;
}

void FramePacer::updateCurrentTime(int) {
    if (m_starting) {
        m_starting = false;
        return;
    }
    // The first tick passes because the clock is not yet valid. Skipped ticks leave it running, so
    // ticks every 5 ms give a call every 15 ms.
    if (m_sinceLastCall.isValid() && m_sinceLastCall.nsecsElapsed() < m_minimumSpacingNs)
        return;
    m_sinceLastCall.start();
    m_onFrame();
}

}  // namespace viewer
