// Collects what a signal delivers, for a test to read from its own thread.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace wq::test {

// Collects what a signal delivers, on the publisher thread.
template <typename T>
class Collector {
public:
    std::function<void(T)> slot() {
        return [this](T value) {
            std::lock_guard lock(m_mutex);
            m_values.push_back(std::move(value));
        };
    }
    std::size_t size() const {
        std::lock_guard lock(m_mutex);
        return m_values.size();
    }
    std::vector<T> values() const {
        std::lock_guard lock(m_mutex);
        return m_values;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<T> m_values;
};

}  // namespace wq::test
