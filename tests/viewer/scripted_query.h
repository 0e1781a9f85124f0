// A device query for the discovery tests: each query returns the map the test set last, after a
// millisecond, and counts itself.
#pragma once

#include "viewer/src/device_map.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace wq::test {

class ScriptedQuery {
public:
    void set(const std::vector<std::shared_ptr<Device>>& devices) {
        viewer::DeviceMap map;
        for (const auto& device : devices) {
            map[device->id()] = device;
        }
        std::lock_guard lock(m_mutex);
        m_map = std::move(map);
    }

    viewer::DeviceQuery query() {
        return [this](bool*) {
            m_calls.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard lock(m_mutex);
            return m_map;
        };
    }

    int calls() const { return m_calls.load(); }

private:
    std::mutex m_mutex;
    viewer::DeviceMap m_map;
    std::atomic<int> m_calls{0};
};

}  // namespace wq::test
