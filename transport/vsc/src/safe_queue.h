// The bounded hand-over queue between the VSC payload demultiplexer and the publisher thread:
// thread-safe, dropping the oldest record when full.
#pragma once

#include <boost/core/demangle.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace FqSlam {

template <typename T>
class safe_queue {
public:
    // capacity 0 or less: unbounded.
    explicit safe_queue(int64_t capacity) : m_capacity(capacity) {}

    void push(T value) {
        std::lock_guard lock(m_mutex);
        if (m_capacity > 0 && static_cast<int64_t>(m_items.size()) >= m_capacity) {
            m_items.pop_front();
        }
        m_items.push_back(std::move(value));
    }

    T pop() {
        std::lock_guard lock(m_mutex);
        if (m_items.empty()) {
            throw std::runtime_error("Queue is empty: " + boost::core::demangle(typeid(T).name()));
        }
        T value = std::move(m_items.front());
        m_items.pop_front();
        return value;
    }

    std::size_t size() const {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

    void clear() {
        std::lock_guard lock(m_mutex);
        m_items.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::deque<T> m_items;
    int64_t m_capacity;
};

}  // namespace FqSlam
