/*
 * Queries the SDK for devices in a loop on its own thread and emits a map when it differs from the
 * last one emitted, until `requestStop` clears the loop's flag and raises the one the query
 * watches.
 */
#include "viewer/src/work_thread.h"

#include <wq/sdk.h>

#include <exception>
#include <thread>

namespace viewer {

DeviceQuery sdkDeviceQuery() {
    return [](bool* stop) {
        return wq::getDevices(15.0, "", stop, wq::SLAM_START_DEFAULT, wq::DEVICE_SUPPORT_USB);
    };
}

}  // namespace viewer

namespace {

// Same keys and the same device objects.
bool sameDevices(const viewer::DeviceMap& a, const viewer::DeviceMap& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Both maps are sorted by key, so equal ones match pair by pair.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || i->second != j->second) {
            return false;
        }
    }
    return true;
}

}  // namespace

WorkThread::WorkThread(viewer::DeviceQuery query, std::chrono::milliseconds pause, bool emitUnchanged)
    : m_query(std::move(query)), m_pause(pause), m_emitUnchanged(emitUnchanged) {
    setObjectName(QStringLiteral("wq-discovery"));
}

WorkThread::~WorkThread() {
    requestStop();
    wait();
}

void WorkThread::requestStop() {
    // Cleared first, so a query cut short by the stop flag has its result discarded.
    m_running.store(false);
    std::atomic_ref<bool>(m_stop).store(true);
}

void WorkThread::run() {
    viewer::DeviceMap last;
    bool first = true;
    while (m_running.load()) {
        viewer::DeviceMap devices;
        try {
            devices = m_query(&m_stop);
        } catch (const std::exception& e) {
            // The map stays empty, so a failure after a map with devices is emitted as their loss.
            qDebug("Device query failed: %s", e.what());
        }
        if (!m_running.load()) {
            break;
        }
        // `first` lets an empty first map through, though it equals `last`.
        if (first || m_emitUnchanged || !sameDevices(devices, last)) {
            first = false;
            last = devices;
            m_emitted.fetch_add(1);
            emit resultReady(devices);
        }
        std::this_thread::sleep_for(m_pause);
    }
}
