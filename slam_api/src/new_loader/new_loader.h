// fq::NewLoader, the input source of a host-mode session: it binds the device's five input
// functions, checks, converts and queues every input in a Scheduler for the SLAM loop (live, or
// in lock-step in replay), records inputs on request and watches for missing input.
#pragma once

#include "slam/features/area_detect.h"
#include "slam/filters/tempo.h"
#include "slam/impl/log/log_stat.h"
#include "slam/input/loader.h"
#include "slam/input/scheduler.h"
#include "slam_api/include/fq/slam_device.h"
#include "slam_api/src/new_loader/recorder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace fq {

// Timestamp of the last IMU sample the IMU handler saw while running; the fisheye handler's delay
// line reads it.
extern std::atomic<double> last_imu_ts;

// Threads: the device's delivery threads call the handlers, each under its input's own lock; the
// SLAM loop calls the hand-outs, get_next_datatype, get_host_time_s, the status queries and
// setAccelGain; the session calls pause, resume, empty and setRawNewImuCallbackForFilter; the
// watchdog thread "wq_loader_watch" reports missing input (live loaders only).
// Lock order: an input's lock, then pending_mutex, then the scheduler's locks, then status_mutex.
class NewLoader : public Loader {
public:
    using Recorder = NewLoaderRecorder;

    // Per-stream timestamp check. The last timestamp and arrival are read by other threads.
    class Prev {
    public:
        Prev(std::string name, double max_gap_s);
        // Accepts a timestamp above the last accepted one (a gap above the maximum is logged);
        // rejects negative, infinite, NaN and not-newer ones. Messages only when not quiet.
        bool check(double t, std::uint64_t id, double arrival, bool quiet);
        double last_timestamp() const { return last_ts.load(); }
        double last_arrival() const { return last_arrival_s.load(); }
        std::uint64_t last_id() const { return last_id_.load(); }
        // The interval statistic's text; its window is emptied.
        std::string stat_text() { return dt.str(); }

    private:
        std::string name;
        LogStat dt;
        std::atomic<double> last_ts{-1.0};
        std::atomic<std::uint64_t> last_id_{0};
        const double max_gap;
        std::atomic<double> last_arrival_s{0.0};
    };

    // watch_period: the watchdog's wait between two checks (2 s; tests shorten it). idle_wait: how the
    // SLAM thread waits for input when there is nothing to hand out (a wait on a condition variable
    // of at most Scheduler::kIdleWait; tests replace it).
    NewLoader(SlamDevice& device, bool replayMode, bool statusWanted, bool accelEnabled, int recorderIndex,
              std::string filePrefix, bool hostDetection, bool binaryDescriptors,
              std::chrono::milliseconds watch_period = std::chrono::seconds(2),
              Scheduler::Waiter idle_wait = &Scheduler::wait_for);
    // Unbinds the device's inputs (waiting for running handlers) before anything else goes.
    ~NewLoader() override;

    fq::StreamStatus get_stream_status() override;
    std::string get_rate_logger_string() override;
    void stereo_fisheye(std::shared_ptr<w::Frames>& out) override;
    void tof(std::shared_ptr<w::Frame>& out) override;
    void rgb(std::shared_ptr<FqSlamRGB>& out) override;
    void imu(ImuData& out) override;
    DataType get_next_datatype() override;
    double get_host_time_s() override;
    std::vector<ImuData> get_recent_imus() override;
    bool pause() override;
    bool resume() override;
    void setAccelGain(double gain) override;
    void setRawNewImuCallbackForFilter(std::function<void(ImuData)> callback) override;
    std::vector<FqslamCallbackStatus> get_raw_status() override;
    bool empty() override;
    std::string get_buffer_state() override;

    // Counts one pending input in replay mode.
    void notify(const std::string& name);
    // Called with each frame set the fisheye handler refuses (paused, a duplicate of the previous
    // set, a bad time), on the delivering thread after the refusal is logged and no loader lock held.
    void setRefusedFisheyesCallback(std::function<void(std::shared_ptr<GrayscaleImages>)> callback);
    // The area keypoints must fall in (min inclusive, max exclusive); the whole image until set.
    void setDetectionArea(const AreaDetect& area);

    // The checks, for the session's status and for tests.
    const Prev& imu_check() const { return imu_prev; }
    const Prev& fisheye_check() const { return fisheye_prev; }

private:
    void on_imu(const std::shared_ptr<Imu>& imu);
    void on_fisheyes(const std::shared_ptr<GrayscaleImages>& images, bool host_detection);
    void on_landmarks(const Timestamp& t, const Landmarks& landmarks);
    void on_tof(const std::shared_ptr<ToF>& tof);
    void on_rgb(const std::shared_ptr<RGB>& rgb);
    void on_detections(const void* features);
    void watchdog();
    // Ticks the guard and adds dropped items to its lost count, under the status mutex.
    void tick(BadTimeStampGuard& guard, double t_s);
    void add_lost(BadTimeStampGuard& guard, std::int32_t dropped);
    void set_enabled(fq::StreamStatus::Entry entry);
    void refuse(const std::shared_ptr<GrayscaleImages>& images);

    SlamDevice& device;
    std::shared_ptr<CalibrationModels> fisheyes_calibration;
    std::shared_ptr<ImuCalibration> imu_calibration;
    std::atomic<bool> loader_stop{false};
    std::atomic<bool> imu_pause_marker{true};
    std::atomic<bool> fisheye_pause_marker{true};
    BadTimeStampGuard raw_imu_guard{"RAW-IMU"}, filter_imu_guard{"Filter-IMU"}, gyro_filter_imu_guard{"Gyro-Filter-IMU"},
        evolution_guard{"EvolutionModel"}, get_guard{"GET"}, imu_guard{"IMU"}, frame_guard{"FRAME"},
        landmarks_guard{"LANDMARKS"}, tof_guard{"TOF"}, rgb_guard{"RGB"}, ir_guard{"IR"}, cloud_guard{"CLOUD"},
        sgbm_guard{"SGBM"}, edge_guard{"EDGE"};
    fq::StreamStatus stream_status;
    std::mutex status_mutex;
    double last_fisheye_arrival = 0.0;  // fisheye delivery thread only
    std::mutex pending_mutex;
    std::int32_t pending = 0;
    // Signalled by notify: the SLAM thread of a replay waits on it while nothing is pending.
    std::condition_variable pending_added;
    Scheduler::Waiter idle_wait;
    Recorder recorder;
    Prev tof_prev{"ToF", 0.5};
    Prev rgb_prev{"RGB", 0.2};
    Prev fisheye_prev{"FSH", 0.1};
    Prev imu_prev{"IMU", 0.02};
    std::shared_ptr<Scheduler> scheduler;
    const bool use_accel;
    Tempo watch_wait;
    const std::chrono::milliseconds watch_period;
    std::thread watch_thread;
    const bool replay;
    std::shared_ptr<GrayscaleImages> previous_images;  // fisheye delivery thread only
    std::atomic<double> accel_gain{1.0};
    const bool binary_descriptors;
    // The filter IMU callback, the detection area and the refused-set callback, set by the session
    // while inputs may run.
    std::mutex filter_callback_mutex;
    std::function<void(ImuData)> filter_imu_callback;
    std::mutex area_mutex;
    std::mutex refused_callback_mutex;
    std::function<void(std::shared_ptr<GrayscaleImages>)> refused_fisheyes_callback;
};

std::shared_ptr<Loader> create_new_loader(SlamDevice& device, bool replayMode, bool statusWanted, bool accelEnabled,
                                          int recorderIndex, std::string filePrefix, bool hostDetection,
                                          bool binaryDescriptors);

}  // namespace fq
