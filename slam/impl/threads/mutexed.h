// Mutexed: a value guarded by its own mutex, held through a shared pointer by the writer (the
// mapping worker) and the reader (the SLAM thread) of a local map.
#pragma once

#include <mutex>

// Only set() takes the mutex by itself: readers lock `mutex` while they copy `value` out.
template <typename T>
struct Mutexed {
    std::mutex mutex;
    T value;

    Mutexed() = default;
    explicit Mutexed(const T& initial) : value(initial) {}

    void set(const T& v) {
        std::lock_guard lock(mutex);
        value = v;
    }
    T get() {
        std::lock_guard lock(mutex);
        return value;
    }
};
