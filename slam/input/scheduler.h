// Scheduler, the meeting point of the sensor threads and the SLAM thread: one queue per input
// kind with its own bound and drop rule, handed out one input at a time in timestamp order.
#pragma once

#include "slam/core/array.h"
#include "slam/core/frame.h"
#include "slam/core/imu_data.h"
#include "slam/impl/log/rate_logger.h"
#include "slam/impl/threads/ring_queue.h"
#include "slam/input/data_type.h"
#include "slam/input/input_records.h"
#include "slam/input/slam_records.h"
#include "slam/input/stream_status.h"
#include "slam/input/timing_stat.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace fq {
// Process-wide defaults a session hands to its scheduler: hand out nothing until a frame set
// (true) or a ToF frame (false) is queued.
extern bool wait_for_fisheye;
extern bool wait_for_tof;
}  // namespace fq

namespace w {
// Moves the front element into out and removes it; the queue must not be empty.
template <typename Queue, typename T>
void pop_front(Queue& queue, T& out) {
    out = std::move(queue.front());
    queue.pop_front();
}
}  // namespace w

// The entry's total, lost, frequency and last time from the guard.
void update_stream_info(fq::StreamStatus::StreamInfo& info, BadTimeStampGuard& guard);
// The same with the rate taken at a given time (microseconds of timing_now_us).
void update_stream_info(fq::StreamStatus::StreamInfo& info, BadTimeStampGuard& guard, std::int64_t now_us);

// Producers (any thread) add inputs, each add taking one queue lock; the SLAM thread calls
// get_next_datatype and then the hand-out of the kind it answered. Hand-outs and current slots
// belong to the SLAM thread and are not locked.
//
// Lock order: frames_mutex, imu_mutex, depth_mutex, rgb_mutex, odo_lidar_mutex, then the
// session's status mutex; rate_logger_mutex, landmarks_mutex and arrival_mutex are leaves.
class Scheduler {
public:
    using Landmarks = std::vector<std::map<int, fq::Array<float, 2>>>;
    // Blocks the SLAM thread on `cv` (with `lock` released meanwhile) until `done` holds or the
    // duration has passed; returns done's final value. Tests replace it to count or control waits.
    using Waiter = std::function<bool(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                      std::chrono::microseconds duration, const std::function<bool()>& done)>;
    static bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         std::chrono::microseconds duration, const std::function<bool()>& done);
    // The longest the SLAM thread waits for input in one call: it bounds how late the loop sees its
    // stop flag while idle.
    static constexpr std::chrono::microseconds kIdleWait{20000};
    // Microseconds on the clock of the stream rates (timing_now_us unless a test sets its own).
    using Clock = std::function<std::int64_t()>;

    // The guards and the status table are the session's and must outlive the scheduler; the
    // guards are written and read under status_mutex. With
    // keep_all no queue is ever trimmed. The in_buffer, total, lost, frequency and last_timestamp
    // fields of the fisheye, IMU, RGB, ToF, IR and cloud entries of the table are the scheduler's
    // alone: it rewrites them only when one of their values changes.
    Scheduler(bool wait_for_fisheye, bool wait_for_tof, std::shared_ptr<fq::log::RateLogger> rate_logger,
              fq::StreamStatus& status, std::mutex& status_mutex, BadTimeStampGuard& get_guard,
              BadTimeStampGuard& imu_guard, BadTimeStampGuard& frame_guard,
              BadTimeStampGuard& landmarks_guard, BadTimeStampGuard& tof_guard,
              BadTimeStampGuard& rgb_guard, BadTimeStampGuard& ir_guard,
              BadTimeStampGuard& cloud_guard, bool keep_all, Waiter waiter = &Scheduler::wait_for,
              Clock clock = nullptr);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Each returns the number of queued items it dropped to make room.
    // Keeps only the newest frame set (unless keep_all).
    std::int32_t add(std::shared_ptr<w::Frames> frames);
    // The packet is carried for the device layer; no packet marks a sample to skip.
    std::int32_t add(std::shared_ptr<fqslam::imu> packet, const ImuData& sample);
    // Keeps the 100 newest landmark sets; they are never handed out.
    std::int32_t add(double time, const Landmarks& landmarks);
    std::int32_t add_tof(std::shared_ptr<w::Frame> frame);
    std::int32_t add_ir(std::shared_ptr<w::Frame> frame);
    std::int32_t add_cloud(std::shared_ptr<w::Frame> frame);
    std::int32_t add_rgb(std::shared_ptr<FqSlamRGB> image);
    void add_odometer(const OdoData& sample);
    void add_lidar(const LidarData& scan);
    // Released at once: the loop has no use for them.
    void add(std::shared_ptr<fqslam::stereo_depth> packet);
    void add(std::shared_ptr<fqslam::edge> packet);

    // The oldest queued input moved to its current slot. When nothing is ready the call waits
    // (at most kIdleWait) for the next input to be added and looks once more; NOP when there is
    // still nothing to hand out. Ties go IMAGE, IMU, TOFIMAGE, CLOUD, ODO, LIDAR, IR, RGB. A frame set
    // with a negative or NaN time is consumed and answered NOP. The argument is not used.
    DataType get_next_datatype(bool unused = false);

    void imu(ImuData& out) const { out = current_imu; }
    void stereo_fisheye(std::shared_ptr<w::Frames>& out) const { out = current_frames; }
    void tof(std::shared_ptr<w::Frame>& out) const { out = current_tof; }
    void ir(std::shared_ptr<w::Frame>& out) const { out = current_ir; }
    void cloud(std::shared_ptr<w::Frame>& out) const { out = current_cloud; }
    void rgb(std::shared_ptr<FqSlamRGB>& out) const { out = current_rgb; }
    void odometer(OdoData& out) const { out = current_odo; }
    void lidar(LidarData& out) const { out = current_lidar; }

    // The 20 oldest queued IMU samples (fewer when fewer are queued), oldest first.
    std::vector<ImuData> get_recent_imus();
    std::size_t frames_queue_size();

    void update(bool wait_for_fisheye, bool wait_for_tof);
    // Empties every queue but the landmarks; current slots stay.
    void flush();
    // As flush, but a queue group whose lock another thread holds is left as it is; odometry
    // and lidar are always emptied.
    void resume();
    fq::StreamStatus stream_status();

private:
    std::int32_t add_depth(std::deque<std::shared_ptr<w::Frame>>& queue,
                           std::shared_ptr<w::Frame> frame, const char* message,
                           fq::log::RateLoggerSensor sensor);
    // Removes the oldest items until `kept` remain, recording each one's key as a drop.
    template <typename Queue, typename Key>
    std::int32_t trim(Queue& queue, std::size_t kept, fq::log::RateLoggerSensor sensor, Key key);
    void record_drop(fq::log::RateLoggerSensor sensor, double t);
    // What the six entries of the table would be given now; writes them when they changed.
    void update_status();
    void clear_frames();
    void clear_imu();
    void clear_depth();
    void clear_rgb();
    void clear_odo_lidar();

    ImuData current_imu;
    std::shared_ptr<w::Frames> current_frames;
    std::shared_ptr<w::Frame> current_tof, current_cloud, current_ir;
    std::shared_ptr<FqSlamRGB> current_rgb;
    OdoData current_odo;
    LidarData current_lidar;

    std::mutex frames_mutex;
    std::deque<std::shared_ptr<w::Frames>> frames_queue;
    std::mutex depth_mutex;
    std::deque<std::shared_ptr<w::Frame>> tof_queue, ir_queue, cloud_queue;
    std::mutex imu_mutex;
    // A ring: the one queue that passes hundreds of samples a second.
    w::RingQueue<ImuData> imu_queue;
    std::mutex rgb_mutex;
    std::deque<std::shared_ptr<FqSlamRGB>> rgb_queue;
    std::mutex odo_lidar_mutex;
    std::deque<OdoData> odo_queue;
    std::deque<LidarData> lidar_queue;
    std::mutex landmarks_mutex;
    std::deque<std::pair<double, Landmarks>> landmarks_queue;

    fq::StreamStatus& status;
    std::mutex& status_mutex;
    // Written by update() on the session's thread, read by the SLAM thread.
    std::atomic<bool> wait_for_fisheye;
    std::atomic<bool> wait_for_tof;
    // The rate logger does not lock, and drops are recorded from several producer threads.
    std::mutex rate_logger_mutex;
    std::shared_ptr<fq::log::RateLogger> rate_logger;
    BadTimeStampGuard& get_guard;
    BadTimeStampGuard& imu_guard;
    BadTimeStampGuard& frame_guard;
    BadTimeStampGuard& landmarks_guard;
    BadTimeStampGuard& tof_guard;
    BadTimeStampGuard& rgb_guard;
    BadTimeStampGuard& ir_guard;
    BadTimeStampGuard& cloud_guard;
    const bool keep_all;
    Waiter waiter;
    Clock clock;
    // Every add counts one arrival under arrival_mutex (a leaf lock, never held with another) and
    // wakes the SLAM thread waiting on arrived.
    std::mutex arrival_mutex;
    std::condition_variable arrived;
    std::uint64_t arrivals = 0;
    class ArrivalNote;
    void count_arrival();
    // Which input the queues would hand out now, NOP when none; all queue locks held.
    DataType next_kind(double& key) const;

    // The values behind one entry of the table as last written. The rate is kept with its blended
    // period and the clock range over which that blend holds for the guard's last time and period,
    // so that a call inside the range neither blends nor divides again.
    struct StatusSource {
        std::int32_t in_buffer = 0;
        std::int32_t total = 0;
        std::int32_t lost = 0;
        std::int64_t last_us = 0;
        std::int64_t period_us = 0;
        std::int64_t blend_us = 0;
        std::int64_t blend_from_us = 0;
        std::int64_t blend_to_us = -1;  // an empty range
        double frequency = 0.0;
    };
    std::array<StatusSource, 6> status_written{};
    bool status_valid = false;  // nothing written yet
};
