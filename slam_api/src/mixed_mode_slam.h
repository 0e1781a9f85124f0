// fq::MixedModeSlam: the mixed-mode session. The device localises itself and sends one record per
// localisation; the session grows the host map with it on a job worker and answers each record
// with the local map around the device's pose, feeding poses, features, matches, maps and status.
#pragma once

#include "slam/calibration/calibration.h"
#include "slam/config/config.h"
#include "slam/coordinator/simple_map.h"
#include "slam/filters/filter.h"
#include "slam/frame/result.h"
#include "slam/frame/timing_table.h"
#include "slam/impl/threads/worker.h"
#include "slam/input/timing_stat.h"
#include "slam_api/include/fq/slam_device.h"
#include "slam_api/src/edge_records.h"
#include "slam_api/src/fusion_filter_factory.h"
#include "slam_api/src/slam_algo.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace fq {

// Threads: the device's delivery thread runs the edge buffer handler (record decoding, pose and
// feature callbacks, a queue push) under session_mutex; the job worker "wq_mixed_map" runs the
// mapping jobs one at a time (map update, reply, matches, maps, status text); the device's IMU
// thread feeds the filter, whose own thread delivers fused poses; "wq_mixed_watch" warns about
// slow replies and "wq_mixed_status" writes the status. Both threads and the handler run from
// construction until stop; the session is used once. A record that arrives while a job runs has
// its job started as soon as that job ends, and every reply goes with the record it answers.
//
// Lock order: the device's edge buffer slot, then session_mutex, then the device's IMU slot
// (stop therefore clears the edge buffer slot before it takes session_mutex). map_mutex and
// guard_mutex are never held with another lock of the session.
class MixedModeSlam : public SlamAlgo {
public:
    // Builds the host map module on the device's fisheye calibration.
    using MapModuleFactory = std::function<std::shared_ptr<MapModule>(std::shared_ptr<CalibrationXModel>)>;

    // Empty factories are new_local_map and make_fusion_filter.
    explicit MixedModeSlam(SlamMixedModeDevice& device, MapModuleFactory map_factory = {},
                           FusionFilterFactory filter_factory = {});
    ~MixedModeSlam() override;

    bool start(const SlamConfiguration& configuration) override;
    // A map to load is not supported: " MIXED CSLAM NOT EFFECTIVE" and false.
    bool start(const SlamConfiguration& configuration, std::streambuf* map) override;
    // Ends the threads, the job worker, the device inputs and the filter for good; always true.
    bool stop() override;
    bool isRunning() const override { return running.load(); }
    bool cslamIsRunning() const override { return false; }
    // A copy of the host map; the argument is not used.
    std::shared_ptr<Solution> getSolution(bool copy) override;
    // The not-implemented notice and the initial statistics.
    MapStat getMapStat(bool copy) override;

    // False until `seconds` have passed since the process-wide time it last answered true (set
    // on the first call).
    static bool wait_at_least(double seconds);

    // The record sizes the session exchanges with the device.
    static constexpr std::uint64_t kDeviceRecordSize = edge::kExportSize;
    static constexpr std::uint64_t kHostRecordSize = edge::kImportSize;

private:
    friend struct MixedModeSlamTestAccess;
    using Reply = SlamMixedModeDevice::Reply;

    void on_edge_buffer(const EdgeHostBuffer& buffer, const Reply& reply);
    void process(ResultLoc& result, const Reply& reply);
    void update_loc_callbacks(const ResultLoc& result);
    void update_map_callbacks();
    void deliver_point_matches(const ResultLoc& result, const Solution::P3ds& points);
    void write_status_text(const ResultLoc& result);
    void on_imu(const std::shared_ptr<Imu>& sample);
    void on_filter_state(const w::Filter::OutputState& state);
    void create_filter();
    // Marks a reply as running or ended (send_start on start) and wakes the watchdog.
    void set_sending(bool on);
    void watchdog();
    void logLoop();
    // Sleeps up to `seconds`; false when stop woke it.
    bool sleep_unless_stopped(double seconds);

    SlamMixedModeDevice& device;
    FusionFilterFactory filter_factory;
    std::shared_ptr<MapModule> map_module;
    std::mutex session_mutex;
    Config config;
    TimingTable timing;  // locked: the job worker writes it, the status loop copies it
    std::atomic<double> send_start{-1.0};  // w::now of the current or last reply
    std::atomic<bool> sending{false};
    std::mutex guard_mutex;  // the two guards, fed and read on different threads
    BadTimeStampGuard imu_guard{"EdgeIMU"};
    BadTimeStampGuard loc_guard{"EdgeLoc"};
    std::atomic<std::uint64_t> last_keyframe_count{0};
    std::atomic<std::uint64_t> map_callback_count{0};
    std::mutex map_mutex;
    // Copies of the start-up switches that the other threads read.
    std::atomic<bool> log_status{false};
    std::atomic<bool> use_fusion_filter{false};
    std::atomic<bool> minimal_display{false};
    std::atomic<bool> stopped{false};
    std::mutex wake_mutex;
    std::condition_variable wake;  // stop wakes the two threads' sleeps
    std::unique_ptr<edge::Import_local_map_info> reply_record;  // the job worker's
    AsyncRunQueue job_queue{20, "wq_mixed_map"};
    std::thread watchdog_thread;
    std::thread log_thread;
};

}  // namespace fq
