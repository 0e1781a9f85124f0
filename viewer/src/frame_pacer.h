// `viewer::FramePacer`: calls a function on the GUI thread once per displayed frame, for a model
// whose values change faster than a screen shows them.
#pragma once

#include <QAbstractAnimation>
#include <QElapsedTimer>

#include <functional>

namespace viewer {

// A Qt animation without end. Qt Quick's render loop advances the GUI thread's animations once
// per frame it renders, beside the frame's sync: at the display's refresh while frames are quick,
// once per frame while they are slow. Without a window that renders, Qt's animation timer advances
// them every 16 ms. A window whose swap does not wait for the display (a software rasteriser, a
// virtual display) renders as fast as it can: the pacer then skips the frames that come sooner
// than three quarters of the screen's refresh period after the last call. While the pacer runs,
// the render loop keeps rendering frames, so its owner stops it once it has nothing new to show.
class FramePacer : public QAbstractAnimation {
public:
    FramePacer(std::function<void()> onFrame, QObject* parent);

    int duration() const override { return -1; }

protected:
    void updateCurrentTime(int currentTimeMs) override;
    void updateState(QAbstractAnimation::State newState, QAbstractAnimation::State oldState) override;

private:
    std::function<void()> m_onFrame;
    // start() sets the time at once, outside any frame: that call is not a frame.
    bool m_starting = false;
    qint64 m_minimumSpacingNs = 0;
    QElapsedTimer m_sinceLastCall;
};

}  // namespace viewer
