// The process-wide odometry and lidar buffers an application fills through add_input_odo and
// add_input_lidar: drop-oldest rings of 1000 that never block a producer and keep no caller memory.
#pragma once

#include "slam/input/input_records.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

// A ring of fixed capacity, newest entry at the front. A full ring discards its oldest entry to
// take a new one and counts it. Safe for any number of producers and consumers; nothing waits.
template <typename T>
class InputRing {
public:
    static constexpr std::size_t kCapacity = 1000;

    void push(T item) {
        std::lock_guard<std::mutex> lock(mutex);
        if (items.size() == kCapacity) {
            items.pop_back();
            ++dropped_;
        }
        items.push_front(std::move(item));
    }

    // Takes the oldest entry; false when the ring is empty.
    bool take(T& out) {
        std::lock_guard<std::mutex> lock(mutex);
        if (items.empty()) return false;
        out = std::move(items.back());
        items.pop_back();
        return true;
    }

    // A copy of the newest entry; false when the ring is empty.
    bool newest(T& out) const {
        std::lock_guard<std::mutex> lock(mutex);
        if (items.empty()) return false;
        out = items.front();
        return true;
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex);
        return items.size();
    }

    // Entries discarded by a full ring since the process started.
    std::uint64_t dropped() const {
        std::lock_guard<std::mutex> lock(mutex);
        return dropped_;
    }

private:
    mutable std::mutex mutex;
    std::deque<T> items;
    std::uint64_t dropped_ = 0;
};

extern template class InputRing<FqSlamOdo>;
extern template class InputRing<LidarData>;

// Created on first use, destroyed at process exit.
InputRing<FqSlamOdo>& global_odo_buffer();
InputRing<LidarData>& global_lidar_buffer();

void add_input_odo(FqSlamOdo sample);
// Copies the scan's arrays, so the caller may free them on return. A scan with n < 0, or with
// n > 0 and a missing array, is refused with an ERROR line and nothing is stored.
void add_input_lidar(FqSlamLidar scan);

// The oldest entry, removed; false when the buffer is empty.
bool take_input_odo(FqSlamOdo& out);
bool take_input_lidar(LidarData& out);
