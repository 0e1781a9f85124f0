// fq::HostSlam: the host-mode session. It owns, from start to stop, the input loader, the fusion
// filter, the front end fq::Algo3 and the SLAM thread "wq_slam_loc" running w::slam_loop_, and
// turns each processed frame set into public poses, frames, features, matches, planes and tags.
#pragma once

#include "slam/algo/algo.h"
#include "slam/algo/loader.h"
#include "slam/algo/result.h"
#include "slam/algo/timing_table.h"
#include "slam/config/config.h"
#include "slam/filters/filter.h"
#include "slam/slam/slam_loop.h"
#include "slam_api/include/fq/slam_device.h"
#include "slam_api/include/fq/slam_outputs.h"
#include "slam_api/src/slam_algo.h"

#include <array>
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

namespace fq {

// Builds the fusion filter of a kind: 0 the asynchronous Lyapunov filter service, 1 the gyro
// filter, 2 the unicycle robot filter; the session then gives the Lyapunov service its own
// settings. An empty result means the kind is not available in this build (the session then runs
// without a filter). A kind outside 0-2 throws std::runtime_error
// "Cannot create fusion filter: Unknown choice ...".
using FusionFilterFactory =
    std::function<std::unique_ptr<w::Filter>(int filterType, SlamDevice& device, const Config& config)>;
std::unique_ptr<w::Filter> make_fusion_filter(int filterType, SlamDevice& device, const Config& config);

// The 22 numbers of the SLAM information row after the current time: ts, f1-f4, f, inliers,
// more, ir1-ir8, matches, localmap, morelm, kf, map, inlref (not yet divided by 100). Updates
// the highest keyframe count.
std::array<double, 22> slam_info_row(const ResultLoc& result, std::int32_t& highest_keyframe_count,
                                     std::uint64_t reference_point_count);

// Threads: the facade calls start, stop and the registrations under its mutex; isRunning,
// cslamIsRunning, loaderIsEmpty, the setters and localization come from any thread. The handlers
// run on the SLAM thread (per frame, streams, lost, features, matches, stereo planes, reference
// localisation), the loop's ToF plane thread (ToF planes) and the filter's thread (filter poses).
// Config is the SLAM thread's while it runs: writes from other threads (setters, restart, plane
// controls) are queued under edits_mutex and applied by the per-frame handler before the next
// frame, or straight away when no SLAM thread exists. Lock order: edits_mutex, then a holder's.
class HostSlam : public SlamAlgo {
public:
    // An empty factory is make_fusion_filter.
    explicit HostSlam(SlamDevice& device, FusionFilterFactory factory = {});
    ~HostSlam() override;

    bool loaderIsEmpty() override;
    bool start(const SlamConfiguration& configuration) override;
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
    void on_reference_localisation(double time, int on_reference, int inliers, std::array<std::uint64_t, 2> map_id);
    void on_filter_state(const w::Filter::OutputState& state);
    void deliver_shared_map(const ResultLoc& result);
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
    std::unique_ptr<Algo> algo;
    std::mutex block_map_update;
    std::unique_ptr<Solution> switch_map;  // prepared by a switch to CSLAM
    std::atomic<bool> switch_request{false};
    std::unique_ptr<std::thread> th_switch_cslam;
    TimingTable timings;
    std::array<std::uint64_t, 2> reference_map_id{};
    std::int32_t highest_keyframe_count = 0;
    std::atomic<std::int32_t> pending_threshold{0};
    std::atomic<std::int32_t> pending_target{0};
    std::atomic<std::int32_t> pending_blur{0};
    double last_shared_map_time = -1.0;
    w::LoopRequests requests;
    std::atomic<bool> tof_planes_wanted{false};

    // start waits for this event, raised by run before the loop starts.
    std::mutex started_mutex;
    std::condition_variable started_condition;
    bool started_event = false;

    std::mutex edits_mutex;
    bool slam_thread_present = false;  // under edits_mutex
    std::vector<std::function<void(Config&)>> config_edits;
    std::atomic<bool> edits_pending{false};

    friend struct HostSlamTestAccess;
};

}  // namespace fq
