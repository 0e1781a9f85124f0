// `WorkThread`: the discovery thread; asks the SDK for the device map over and over and hands each
// new map to the GUI thread through a queued signal.
#pragma once

#include "viewer/src/device_map.h"

#include <QMetaType>
#include <QThread>

#include <atomic>
#include <chrono>

Q_DECLARE_METATYPE(viewer::DeviceMap)

class WorkThread : public QThread {
    Q_OBJECT

public:
    // `pause`: the wait between two queries; `emitUnchanged`: emit every map, also one equal to the
    // map before (only for measuring what that costs).
    explicit WorkThread(viewer::DeviceQuery query,
                        std::chrono::milliseconds pause = std::chrono::milliseconds(100),
                        bool emitUnchanged = false);
    ~WorkThread() override;

    // Ends the loop: the running query returns at its next poll, and no further one starts.
    void requestStop();
    bool running() const { return m_running.load(); }

    // Maps emitted so far (a map is emitted only when it differs from the one before).
    int emittedMaps() const { return m_emitted.load(); }

signals:
    void resultReady(std::map<std::string,std::shared_ptr<wq::Device> > d);

protected:
    void run() override;

private:
    viewer::DeviceQuery m_query;
    std::chrono::milliseconds m_pause;
    bool m_emitUnchanged = false;
    std::atomic<bool> m_running{true};
    // Handed to the query; written through std::atomic_ref only.
    bool m_stop = false;
    std::atomic<int> m_emitted{0};
};
