// fq::HostSlam: the host-mode session. It owns, from start to stop, the input loader, the fusion
// filter, the front end fq::Algo3 and the SLAM thread "wq_slam_loc" running w::slam_loop_, and
// turns each processed frame set into public poses, frames, features, matches, planes and tags.
#pragma once

#include "slam/frontend/algo.h"
#include "slam/input/loader.h"
#include "slam/frame/result.h"
#include "slam/frame/timing_table.h"
#include "slam/config/config.h"
#include "slam/filters/filter.h"
#include "slam/loop/slam_loop.h"
#include "slam_api/include/fq/slam_device.h"
#include "slam_api/include/fq/slam_outputs.h"
#include "slam_api/src/fusion_filter_factory.h"
#include "slam_api/src/slam_algo.h"
#include "slam_api/src/slam_host_mode/async_callback.h"
#include "slam_api/src/slam_host_mode/controller_slot.h"
#include "slam_api/src/vo_stream_status.h"
#include "slam/filters/tempo.h"
#include "slam/map/solution.h"

#include <array>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sr {
class SurfaceReconstructionInterface;
}

namespace fq {

// Writes a map file for debugging (logBinary); a failure is logged and otherwise ignored.
void write_debug_map(const std::string& name, const Solution& map);

// The 22 numbers of the SLAM information row after the current time: ts, f1-f4, f, inliers,
// more, ir1-ir8, matches, localmap, morelm, kf, map, inlref (not yet divided by 100). Updates
// the highest keyframe count.
std::array<double, 22> slam_info_row(const ResultLoc& result, std::int32_t& highest_keyframe_count,
                                     std::uint64_t reference_point_count);

// Threads: the facade calls start, stop and the registrations under its mutex; isRunning,
// cslamIsRunning, loaderIsEmpty, loopClosureCount, the setters and localization come from any
// thread. The handlers
// run on the SLAM thread (per frame, streams, lost, features, matches, stereo planes, reference
// localisation), the loop's ToF plane thread (ToF planes) and the filter's thread (filter poses).
// Config is the SLAM thread's while it runs: writes from other threads (setters, restart, plane
// controls) are queued under edits_mutex and applied by the per-frame handler before the next
// frame, or straight away when no SLAM thread exists. The engine `algo` is replaced by the SLAM
// thread at a CSLAM switch: the other threads use it under algo_mutex only.
// Lock order: the facade's mutex, then algo_mutex, then the engine's own locks (the front end's
// second-map lock, the mapping's lock), then block_map_update. edits_mutex, then a holder's;
// algo_mutex and edits_mutex are never held together. The SLAM thread takes algo_mutex with no
// other lock held, only to swap the engine.
class HostSlam : public SlamAlgo {
public:
    // An empty factory is make_fusion_filter.
    explicit HostSlam(SlamDevice& device, FusionFilterFactory factory = {});
    ~HostSlam() override;

    bool loaderIsEmpty() override;
    bool start(const SlamConfiguration& configuration) override;
    std::uint64_t loopClosureCount() override;
    bool imuBiases(std::array<double, 3>& gyro, std::array<double, 3>& accel) override;
    // A map that cannot be read (one ERROR line) or has no keyframe: false, no thread started.
    bool start(const SlamConfiguration& configuration, std::streambuf* map) override;
    bool stop() override;
    bool isRunning() const override { return running.load(); }
    bool cslamIsRunning() const override { return cslam_flag.load(); }
    bool pause() override;
    bool resume() override;
    bool restart() override;

    void onPointCloud(std::function<void(std::shared_ptr<const PointClouds>)> callback) override;
    void onSurface(std::function<void(std::shared_ptr<const Surfaces>)> callback) override;
    void onStereoPlanes(std::function<void(std::shared_ptr<const std::vector<Plane>>)> callback) override;
    void onTofPlanes(std::function<void(std::shared_ptr<const std::vector<Plane>>)> callback) override;
    void onSharedMap(std::function<void(const std::vector<std::uint8_t>&)> callback) override;
    bool onAprilTag(std::function<void(const AprilTag&)> callback) override;
    bool startPlaneDetection() override;
    bool stopPlaneDetection() override;
    bool resetStereoPlanes() override;
    bool resetTofPlanes() override;
    bool startSurfaceReconstruction() override;
    bool stopSurfaceReconstruction() override;
    std::shared_ptr<const PointClouds> getPointCloud() override;
    std::shared_ptr<const Surfaces> getSurface() override;

    // Map operations. The engine and every thread it started end at stop; its map stays with the
    // session for the operations after it. The copies of the running engine's map are taken under
    // block_map_update; loop closure and writing work on the copies. The three switches schedule a task on
    // th_switch_cslam ("wq_cslam_switch") and answer false, calling nothing, while the session
    // is not running or already in (or switching to) CSLAM. done(status, loop quality): 2 done,
    // -1 writing failed or no buffer to load, -2 unreadable map; switchToCSlam's done gets the
    // quality only. A buffer handed to a switch is used until its done has run.
    bool saveMap(std::streambuf* buffer, bool loop_closure) override;
    std::shared_ptr<Solution> getSolution(bool loop_closure) override;
    // Stops, outputs the map, closes the loop on the engine's map itself and writes it, outputs
    // it again; the session reports running afterwards (until the next stop or start).
    bool stopSlamAndSaveMap(std::streambuf* buffer) override;
    bool switchToCSlam(std::function<void(int)> done, std::function<void(float)> localized) override;
    bool saveMapAndSwitchToCslam(std::streambuf* buffer, std::function<void(int, int)> done,
                                 std::function<void(float)> localized,
                                 std::function<void(int, int)> progress = {}) override;
    bool loadMapAndSwitchToCslam(std::streambuf* buffer, std::function<void(int, int)> done,
                                 std::function<void(float)> localized) override;
    bool startCslam(const SlamConfiguration& configuration, std::streambuf* buffer,
                    std::function<void(float)> localized) override;
    // Throws std::runtime_error "shareMap running !algo" when running without an engine.
    bool shareMap(const std::vector<std::uint8_t>& map, SlamConfiguration configuration,
                  std::function<void(float)> localized) override;
    bool trySwitchToMap(std::streambuf* buffer, std::function<void(Transform)> switched) override;
    bool stopSwitchToMap() override;

    void setDetectorThreshold(int threshold) override;
    void setDetectorTarget(int target) override;
    void setImageBlur(int blur) override;
    void setImuConstraint(double a, double b) override;
    void switchHostDetector() override;
    void switchEdgeDetector() override;
    void localization(bool on) override;

private:
    void run();
    void reset_var();
    // Changes config now when no SLAM thread exists, otherwise before the SLAM thread's next frame.
    void edit_config(std::function<void(Config&)> edit);
    void apply_config_edits();
    void create_filter();
    void fill_callback_set();
    void run_loop();

    // The handlers of the callback set.
    void on_output(const w::ProxyOutput& out);
    void on_output_result(const ResultLoc& result);
    void on_frames(const w::Frames& frames);
    void on_imu(const ImuData& sample);
    void on_tof(const std::shared_ptr<w::Frame>& frame);
    void on_rgb(const std::shared_ptr<FqSlamRGB>& image);
    void on_lost(double time);
    void on_features(const w::Points2f& points, const std::vector<int>& starts, const w::Descriptors& descriptors,
                     int id);
    void on_result(const ResultLoc& result);
    // enabled: the detector's switch is on and the surface reconstruction makes no planes.
    void on_planes(const w::PlaneMap& planes, Callback<void(std::shared_ptr<const std::vector<Plane>>)>& holder,
                   bool enabled);
    bool loop_planes_wanted(bool detector_on) const;
    // Copies the ToF plane switches of config for the loop's ToF plane thread (SLAM thread, or
    // no SLAM thread).
    void publish_tof_plane_switch();
    // Runs f on the engine's mapping's surface reconstruction; false when there is none.
    bool with_surface(const std::function<void(sr::SurfaceReconstructionInterface&)>& f);
    // The three output handlers of the surface reconstruction, registered at start.
    void register_surface_handlers();
    void restart_surface_planes();
    void on_reference_localisation(double time, int on_reference, int inliers, std::array<std::uint64_t, 2> map_id);
    void on_filter_state(const w::Filter::OutputState& state);
    void deliver_shared_map(const ResultLoc& result);
    // Per-frame map output: hands a reduced copy of the map to the worker every
    // map_output_period results that find it idle, when the newest keyframe changed.
    void output_map();
    // The keyframe poses, points and point-to-observation links of the map (the rest default).
    static Solution reduced_map(const Solution& map);
    // Converts and delivers a map to onMap (worker thread, or the caller of stopSlamAndSaveMap).
    void try_to_output_map(Solution map);

    // The running engine's map, or the map the last stop kept; false without either.
    bool copy_engine_map(Solution& out);
    // Ends the engine (its mapping workers, loop closure and detection, detectors) once its
    // mapping jobs have run, keeping its map in stopped_map.
    void end_engine();
    bool loopClosure(std::streambuf* buffer);
    // start with a map, an unreadable map answered with an ERROR line and false.
    bool start_on_map(const SlamConfiguration& configuration, std::streambuf* buffer);
    void save_map_and_switch_to_cslam(std::streambuf* buffer, std::function<void(int, int)> done,
                                      std::function<void(int, int)> progress);
    void load_map_and_switch_to_cslam(std::streambuf* buffer, std::function<void(int, int)> done);
    // on_dropped runs on the caller's thread when the session stopped before the task could start.
    void run_async_cslam_switch(std::function<void()> task, std::function<void()> on_dropped);

    // The status thread ("wq_slam_status"): a report every 2 s while logStatus or a status
    // callback wants it, from start until the SLAM thread ends (a CSLAM switch restarts the loop,
    // not the status thread).
    void logLoop();
    void build_status_report(std::ostream& report);
    // Copies the report's configuration switches for the status thread (SLAM thread, or none).
    void publish_report_switches();
    void deliver_tags(const ResultLoc& result);
    static double wait_at_least_recorded_time;
    static bool wait_at_least(double seconds);

    std::shared_ptr<Loader> loader;
    SlamDevice& device;
    FusionFilterFactory factory;
    std::unique_ptr<std::thread> slam_thread;
    ResultLoc result;
    w::SlamCallBack callback_set;
    double last_map_output_time = -1.0;
    std::uint64_t map_output_counter = 90;
    std::uint64_t map_output_period = 100;
    Config config;
    // config as start handed it to the SLAM thread: the map operations' loop closures and map
    // switches read it from other threads.
    Config loop_config;
    std::atomic<bool> imu_initialized{false};
    std::atomic<bool> vslam_initialized{false};
    std::mutex frame_timing_mutex;
    std::stringstream frame_timing;
    Callback<void(std::shared_ptr<const std::vector<Plane>>)> tof_planes_callback;
    Callback<void(std::shared_ptr<const std::vector<Plane>>)> stereo_planes_callback;
    Callback<void(float)> reference_localisation_callback;
    Callback<void(std::shared_ptr<const PointClouds>)> point_cloud_callback;
    Callback<void(std::shared_ptr<const Surfaces>)> surface_callback;
    Callback<void(AprilTag)> tag_callback;
    Callback<void(const std::vector<std::uint8_t>&)> shared_map_callback;
    Callback<void(float)> shared_map_localisation_callback;
    std::int32_t reference_point_count = 0;
    std::atomic<bool> cslam_flag{false};
    std::unique_ptr<Algo> algo;  // written under algo_mutex; the SLAM thread reads it without
    std::mutex algo_mutex;
    bool engine_present();
    // The map of the engine the last stop ended; the facade's thread's, while no engine exists.
    std::unique_ptr<Solution> stopped_map;
    std::mutex block_map_update;
    // Written by a switch task before it sets switch_request; read by the SLAM thread after it
    // saw the request.
    Solution switch_map;
    std::atomic<bool> switch_request{false};
    std::unique_ptr<std::thread> th_switch_cslam;
    std::unique_ptr<AsyncCallback<Solution>> map_output;

    // The status thread, its end flag, its wake-up (predicate: the end flag) and the wait of one
    // pass, which tests replace.
    std::unique_ptr<std::thread> status_thread;
    std::atomic<bool> status_stop{false};
    Tempo status_tempo{[this] { return status_stop.load(); }};
    std::function<void(std::chrono::milliseconds)> status_wait = [this](std::chrono::milliseconds period) {
        status_tempo.wait_for(period);
    };
    VoStreamStatus vo_status;  // the status thread's
    // Surface, plane and mesh switches of config as the SLAM thread last published them, in the
    // order of ReportSwitch.
    enum ReportSwitch : std::size_t {
        SURFACE_RECONSTRUCTION, SURFACE_PLANES, INSTANT_RECONSTRUCTION, INSTANT_PLANES, SURFACE_FISHEYES,
        PLAN_STEREO, RESTART_PLAN_STEREO, PLAN_TOF, RESTART_PLAN_TOF, MESH, REPORT_SWITCH_COUNT
    };
    std::array<std::atomic<bool>, REPORT_SWITCH_COUNT> report_switches{};
    TimingTable timings;
    std::array<std::uint64_t, 2> reference_map_id{};  // under reference_map_id_mutex while running
    std::mutex reference_map_id_mutex;
    std::int32_t highest_keyframe_count = 0;
    std::atomic<std::int32_t> pending_threshold{0};
    std::atomic<std::int32_t> pending_target{0};
    std::atomic<std::int32_t> pending_blur{0};
    double last_shared_map_time = -1.0;
    w::LoopRequests requests;
    std::atomic<bool> tof_planes_wanted{false};
    // Loop closures the live maps adopted since start, summed by the per-frame handler (SLAM
    // thread) from the coordinator's count: the coordinator it last read and that count.
    std::atomic<std::uint64_t> loop_closures{0};
    const MappingInterface* counted_mapping = nullptr;
    std::uint64_t counted_loop_closures = 0;
    void count_loop_closures();

    // start waits for this event, raised by run before the loop starts.
    std::mutex started_mutex;
    std::condition_variable started_condition;
    bool started_event = false;

    std::mutex edits_mutex;
    bool slam_thread_present = false;  // under edits_mutex
    std::vector<std::function<void(Config&)>> config_edits;
    std::atomic<bool> edits_pending{false};

    // Nothing public sets it; when set, the frame and IMU handlers feed the tracker.
    ControllerSlot controller;
    void setController(std::shared_ptr<ctrl::Controller> tracker) { controller.set(std::move(tracker)); }

    friend struct HostSlamTestAccess;
};

}  // namespace fq
