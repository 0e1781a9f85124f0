// `viewer::GuardedTarget`: how a callback running on an SDK thread reaches its model. The model
// clears it before it goes; the SDK does not wait for a callback that runs while it is removed.
#pragma once

#include <mutex>

namespace viewer {

template <typename T>
class GuardedTarget {
public:
    explicit GuardedTarget(T* object) : m_object(object) {}

    // Runs f(object) under the lock while the object lives; clear() waits for it.
    template <typename F>
    void with(F&& f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_object) {
            f(*m_object);
        }
    }

    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_object = nullptr;
    }

private:
    std::mutex m_mutex;
    T* m_object;
};

}  // namespace viewer
