// fq::SlamAlgo: the abstract base of the SLAM sessions: 60 virtual operations in slot order with
// their default answers, the user callback holders, and the pose getters over the fusion filter.
#pragma once

#include "slam/core/imu_data.h"
#include "slam/core/transform.h"
#include "slam/filters/filter.h"
#include "slam/input/timing_stat.h"
#include "slam_api/include/fq/slam_configuration.h"
#include "slam_api/include/fq/slam_types.h"
#include "slam_api/src/callback.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

class Solution;

namespace w {
struct Frames;
}

namespace fq {

// The derived sessions own their threads and stop them in their own destructors; the base stops
// nothing. Registrations may happen at any time (the holders lock); the getters run on the
// caller's thread while the filter updates on its own.
class SlamAlgo {
public:
    SlamAlgo();
    SlamAlgo(const SlamAlgo&) = delete;
    SlamAlgo& operator=(const SlamAlgo&) = delete;

    // Slots 0 to 59, in order. "Notice": the default prints the operation's signature, ":", the
    // line and " not implemented " on standard output, then answers false, empty or nothing.
    virtual ~SlamAlgo();
    virtual bool loaderIsEmpty();
    virtual bool start(const SlamConfiguration& configuration) = 0;
    virtual bool start(const SlamConfiguration& configuration, std::streambuf* map) = 0;
    virtual bool stop() = 0;
    virtual bool isRunning() const = 0;
    virtual bool cslamIsRunning() const = 0;
    virtual bool pause();
    virtual bool resume();
    virtual bool restart();
    virtual bool stopSlamAndSaveMap(std::streambuf* map);
    virtual bool shareMap(const std::vector<std::uint8_t>& map, SlamConfiguration configuration,
                          std::function<void(float)> progress);
    virtual void onSharedMap(std::function<void(const std::vector<std::uint8_t>&)> callback);
    virtual bool trySwitchToMap(std::streambuf* map, std::function<void(Transform)> done);
    virtual bool stopSwitchToMap();
    virtual bool startCslam(const SlamConfiguration& configuration, std::streambuf* map,
                            std::function<void(float)> progress);
    virtual bool switchToCSlam(std::function<void(int)> done, std::function<void(float)> progress);
    virtual bool loadMapAndSwitchToCslam(std::streambuf* map, std::function<void(int, int)> done,
                                         std::function<void(float)> progress);
    // progress gets (step, 10) from the loop closure of the map to save; a later parameter with
    // its default, so the slot keeps its place and its three-argument calls.
    virtual bool saveMapAndSwitchToCslam(std::streambuf* map, std::function<void(int, int)> done,
                                         std::function<void(float)> localized,
                                         std::function<void(int, int)> progress = {});
    virtual bool saveMap(std::streambuf* map, bool loopClosure);
    virtual std::shared_ptr<Solution> getSolution(bool copy);
    virtual std::shared_ptr<const PointClouds> getPointCloud();
    virtual std::shared_ptr<const Surfaces> getSurface();
    virtual void onPointCloud(std::function<void(std::shared_ptr<const PointClouds>)> callback);
    virtual void onSurface(std::function<void(std::shared_ptr<const Surfaces>)> callback);
    virtual std::shared_ptr<Pose> getPose(double prediction);
    virtual std::shared_ptr<Pose> getPoseAt(double timestamp);
    virtual void onLost(std::function<void(Timestamp)> callback);
    virtual void onLogStatus(std::function<void(std::string)> callback, double period);
    virtual void onFisheyes(std::function<void(std::shared_ptr<GrayscaleImages>)> callback);
    virtual void onTof(std::function<void(std::shared_ptr<ToF>)> callback);
    virtual void onRGB(std::function<void(std::shared_ptr<RGB>)> callback);
    virtual void onPose(std::function<void(std::shared_ptr<Pose>)> callback, Pose::PoseFrom source);
    virtual void onPose(std::function<void(std::shared_ptr<Pose>)> callback);
    virtual void onImu(std::function<void(std::shared_ptr<Imu>)> callback);
    virtual void onMap(std::function<void(std::shared_ptr<Map>)> callback);
    virtual void onPointMatches(std::function<void(std::shared_ptr<PointMatches>)> callback);
    virtual void onFeatures(std::function<void(std::shared_ptr<Detections>)> callback);
    virtual void onLocInfo(std::function<void(std::shared_ptr<LocInfo>)> callback);
    virtual void onLocalizedOnReference(std::function<void(double, float)> callback);
    virtual void onStereoPlanes(std::function<void(std::shared_ptr<const std::vector<Plane>>)> callback);
    virtual bool resetStereoPlanes();
    virtual void onTofPlanes(std::function<void(std::shared_ptr<const std::vector<Plane>>)> callback);
    virtual bool resetTofPlanes();
    virtual bool addPlanarGridConstraint(const std::string& name, const Pose& pose, const std::vector<double>& a,
                                         const std::vector<double>& b, std::function<void(std::string)> done);
    virtual bool onAprilTag(std::function<void(const AprilTag&)> callback);
    virtual MapStat getMapStat(bool copy);
    virtual bool startSurfaceReconstruction();
    virtual bool stopSurfaceReconstruction();
    virtual bool startPlaneDetection();
    virtual bool stopPlaneDetection();
    virtual void setDetectorThreshold(int threshold);
    virtual void setDetectorTarget(int target);
    virtual void setImageBlur(int blur);
    virtual void setImuConstraint(double a, double b);
    virtual void switchHostDetector();
    virtual void switchEdgeDetector();
    virtual void localization(bool on);
    virtual void onDroppedFisheyes(std::function<void(std::shared_ptr<GrayscaleImages>)> callback);
    // 0: a session that counts none.
    virtual std::uint64_t loopClosureCount();
    // False: a session that reports no biases.
    virtual bool imuBiases(std::array<double, 3>& gyro, std::array<double, 3>& accel);

    std::int32_t id() const { return session_id; }

protected:
    // Session logs: seven CSV files opened by create_log_file (prefix + stem + id + ".txt"),
    // each row a line flushed at once. Every writer does nothing while its file is not open; a
    // file that cannot be opened is reported once and its rows are dropped. One writer thread per
    // file (the producer of its rows), except the two getter logs, which lock. create_log_file
    // runs while no producer runs (the session's start).
    void create_log_file(std::string prefix);
    // now, ts, arrival_dt, dt, gyro, accel, total, loader and SLAM latencies.
    void log_imu(const ImuData& sample);
    // now, ts (first frame's), arrival_dt, dt, total, loader and SLAM latencies.
    void log_frames(const w::Frames& frames);
    // Writes the row of the previous pose once its successor is known (from the third pose on);
    // inertial is the core pose whose translation fills ix, iy, iz.
    void log_slam_pose(std::shared_ptr<Pose> pose, const w::PoseT& inertial);
    // now, then each value / 100.
    void log_slam_info(const std::vector<double>& values);
    // Rows only for a pose with a positive timestamp.
    void log_filter_pose(std::shared_ptr<Pose> pose);
    void log_filter_get_pose(std::shared_ptr<Pose> pose);
    void log_filter_get_pose_at(std::shared_ptr<Pose> pose);

    // The getPose and getPoseAt statistics that counted at least one call, in that order.
    std::vector<FqslamCallbackStatus> getter_statuses();

    // The unlogged, untimed queries of the fusion filter: an empty pointer without a filter or
    // without a filter state (negative time); the source is always FromLyapunov.
    std::shared_ptr<Pose> internalGetPose(double prediction);
    std::shared_ptr<Pose> internalGetPoseAt(double timestamp);

    const std::int32_t session_id;
    SlamConfiguration configuration;
    std::atomic<bool> stop_flag{false};
    TimingStat get_pose_timing{"getPose"};
    TimingStat get_pose_at_timing{"getPoseAt"};
    std::atomic<bool> running{false};
    std::unique_ptr<w::Filter> filter;
    std::mutex status_text_mutex;
    std::stringstream status_text;
    // Seconds; set by onLogStatus on the caller's thread, read by the status threads.
    std::atomic<double> status_period{2.0};

    Callback<void(std::string)> status_callback;
    Callback<void(Timestamp)> lost_callback;
    Callback<void(std::shared_ptr<PointMatches>)> point_matches_callback;
    Callback<void(std::shared_ptr<Detections>)> features_callback;
    Callback<void(std::shared_ptr<LocInfo>)> loc_info_callback;
    Callback<void(std::shared_ptr<Map>)> map_callback;
    Callback<void(std::shared_ptr<GrayscaleImages>)> fisheyes_callback;
    Callback<void(std::shared_ptr<GrayscaleImages>)> dropped_fisheyes_callback;
    Callback<void(std::shared_ptr<ToF>)> tof_callback;
    Callback<void(std::shared_ptr<RGB>)> rgb_callback;
    Callback<void(std::shared_ptr<Imu>)> imu_callback;
    Callback<void(std::shared_ptr<Pose>)> pose_callback;
    // Per-source pose holders; entries are only added (a holder's address stays valid), under the
    // map's mutex.
    std::mutex pose_source_mutex;
    std::map<Pose::PoseFrom, Callback<void(std::shared_ptr<Pose>)>> pose_source_callbacks;

    Pose previous_slam_pose;
    Pose slam_pose_before;
    double previous_slam_pose_receive_time = -1.0;  // w::now seconds

    std::unique_ptr<std::ofstream> imu_log;
    std::unique_ptr<std::ofstream> frames_log;
    std::unique_ptr<std::ofstream> slam_pose_log;
    std::unique_ptr<std::ofstream> filter_pose_log;
    std::unique_ptr<std::ofstream> get_pose_log;
    std::unique_ptr<std::ofstream> get_pose_at_log;
    std::unique_ptr<std::ofstream> slam_info_log;
    double last_frames_timestamp = -1.0;
    double last_imu_timestamp = -1.0;
    double last_frames_arrival = -1.0;
    double last_imu_arrival = -1.0;
    std::mutex get_pose_log_mutex;
    std::mutex get_pose_at_log_mutex;

private:
    // Serialises the getter timings, whose statistics are not locked.
    std::mutex getter_timing_mutex;
};

}  // namespace fq
