// A scheduler wired as a session wires it (status table, its mutex, eight guards), with a
// waiter that records its idle waits and returns at once, a clock a test may set, and makers of
// every input kind.
#pragma once

#include "slam/input/scheduler.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace input_test {

struct SchedulerRig {
    explicit SchedulerRig(bool wait_for_fisheye = true, bool wait_for_tof = false, bool keep_all = false,
                          std::shared_ptr<fq::log::RateLogger> rate_logger = nullptr)
        : scheduler(wait_for_fisheye, wait_for_tof, std::move(rate_logger), status, status_mutex, get, imu,
                    frame, landmarks, tof, rgb, ir, cloud, keep_all,
                    [this](std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::microseconds d,
                           const std::function<bool()>& done) {
                        {
                            std::lock_guard<std::mutex> lock(pauses_mutex);
                            ++pauses;
                            if (d != Scheduler::kIdleWait) ++other_pauses;
                        }
                        return on_wait ? on_wait(cv, lock, d, done) : done();
                    },
                    [this] {
                        const std::int64_t set = clock_us;
                        return set < 0 ? timing_now_us() : set;
                    }) {}

    std::size_t pause_count() {
        std::lock_guard<std::mutex> lock(pauses_mutex);
        return pauses;
    }
    // Waits of any length but the idle wait.
    std::size_t other_pause_count() {
        std::lock_guard<std::mutex> lock(pauses_mutex);
        return other_pauses;
    }

    fq::StreamStatus status;
    std::mutex status_mutex;
    BadTimeStampGuard get{"GET"}, imu{"IMU"}, frame{"FRAME"}, landmarks{"LANDMARKS"}, tof{"TOF"},
        rgb{"RGB"}, ir{"IR"}, cloud{"CLOUD"};
    // What an idle wait does after being counted (set before the scheduler is used): returns
    // done() at once when empty.
    Scheduler::Waiter on_wait;
    std::mutex pauses_mutex;
    std::size_t pauses = 0;
    std::size_t other_pauses = 0;
    // Microseconds the scheduler's clock reads; the real clock while negative.
    std::atomic<std::int64_t> clock_us{-1};
    Scheduler scheduler;
};

inline std::shared_ptr<w::Frames> frames_at(double t, int cameras = 2) {
    auto set = std::make_shared<w::Frames>();
    set->frames.resize(std::size_t(cameras));
    for (auto& f : set->frames) f.time = t;
    return set;
}

inline ImuData imu_at(double t) {
    ImuData d;
    d.time = t;
    d.gyro.x() = t;
    return d;
}

inline std::shared_ptr<w::Frame> frame_at(double t) {
    auto f = std::make_shared<w::Frame>();
    f->time = t;
    return f;
}

inline std::shared_ptr<FqSlamRGB> rgb_at(double t) {
    auto image = std::make_shared<FqSlamRGB>();
    image->host_time_us = std::llround(t * 1e6);
    return image;
}

inline OdoData odo_at(double t) {
    OdoData o;
    o.time = t;
    return o;
}

inline LidarData lidar_at(double t) {
    LidarData l;
    l.floats[0] = float(t);
    l.values[0] = {t};
    return l;
}

}  // namespace input_test
