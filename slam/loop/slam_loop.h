// The SLAM main loop: w::slam_loop_, the body of a host session's SLAM thread, with the records
// the session hands in (w::ProxyInput, w::SlamCallBack, w::LoopRequests) and gets out
// (w::ProxyOutput), and the dispatcher for_each_data with its handler set CallBacks.
#pragma once

#include "slam/config/on_pose_from.h"
#include "slam/core/frame.h"
#include "slam/core/imu_data.h"
#include "slam/core/transform.h"
#include "slam/input/input_records.h"
#include "slam/input/slam_records.h"

#include <Eigen/Core>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Algo;
class Loader;
class LocalBase;
class MappingInterface;
class PlanesManager;
class ResultLoc;
class Solution;
class TimingTable;
struct Config;

namespace w {

class Filter;
struct HPlan;
struct PlanarSurface;

// Requests of the session's thread to the SLAM thread while a loop runs. The session sets a flag;
// the frame handler (before anything else) and the ToF handler exchange each set flag with false
// and set the matching Config switch: pose_restart → enable_restart_pose, stereo_plane_restart →
// restart_plan_stereo, tof_plane_restart → restart_plan_tof, stereo_planes_on →
// enable_plan_stereo, tof_planes_on → enable_plan_tof.
struct LoopRequests {
    std::atomic<bool> pose_restart{false};
    std::atomic<bool> stereo_plane_restart{false};
    std::atomic<bool> tof_plane_restart{false};
    std::atomic<bool> stereo_planes_on{false};
    std::atomic<bool> tof_planes_on{false};
};

// What the session hands to one run, built on its stack; every member refers to the session's.
struct ProxyInput {
    std::shared_ptr<Loader>& loader;
    ResultLoc& result;  // updated in place from frame to frame; its timing table is the session's
    Algo& algo;
    Config& config;
    std::mutex& block_map_update;  // taken only through the result's three lock functions
    std::atomic<bool>& stop;
    LoopRequests& requests;
};

// The per-frame output bundle handed to on_output. Pointers are not owned and valid only during
// the call; on_output copies what it keeps. The unnamed pointers stay null.
struct ProxyOutput {
    std::string status;               // "Localized" or "Lost"
    const w::PoseT* pose = nullptr;   // null when lost and never_lost is off
    w::PoseT filtered_pose;           // the filter's pose at the set's time; default without filter
    const ResultLoc* result = nullptr;
    std::vector<unsigned> ids;        // left empty
    const w::Frames* frames = nullptr;
    const void* reserved_a = nullptr;
    const ImuData* imu = nullptr;     // the inertial state's prev_imu
    double time = -1.0;               // the set's time; -1 without frames
    const void* reserved_b = nullptr;
    const void* reserved_c = nullptr;
    const LocalBase* local_base = nullptr;
    const void* reserved_d = nullptr;
    const void* reserved_e = nullptr;
    const void* reserved_f = nullptr;
    // Only its stereo part may be read during the call: the ToF part belongs to the ToF plane
    // worker, whose planes reach the session through on_tof_planes.
    PlanesManager* planes = nullptr;
    const std::deque<w::PoseT>* odo_trail = nullptr;
    const MappingInterface* mapping = nullptr;
};

using PlaneMap = std::map<std::uint64_t, PlanarSurface>;

// The session's callbacks that the loop calls. A member is called only when it holds a target,
// except on_map_restart, on_ground_plane and on_tof_planes, which the session always fills.
// on_tof_planes runs on the ToF plane worker's thread, every other member on the SLAM thread.
struct SlamCallBack {
    std::function<void(ProxyOutput)> on_output;
    std::function<void(const w::Frames&)> on_frames;
    std::function<void(const w::PoseT&, OnPoseFrom)> on_pose;
    std::function<void(const ImuData&)> on_imu;
    std::function<void(const std::shared_ptr<w::Frame>&)> on_tof;
    std::function<void(const std::shared_ptr<w::Frame>&)> on_cloud;
    std::function<void(const std::shared_ptr<w::Frame>&)> on_ir;
    std::function<void(const std::shared_ptr<FqSlamRGB>&)> on_rgb;
    std::function<void(const OdoData&)> on_odometry;
    std::function<void(const LidarData&)> on_lidar;
    std::function<void(double)> on_lost;
    // Features of all cameras, the first feature index of each camera, a copy of the
    // descriptors, and the frame set's capture value.
    std::function<void(const w::Points2f&, const std::vector<int>&, w::Descriptors, int)> on_features;
    std::function<void(const ResultLoc&)> on_result;
    std::function<void(const PlaneMap&, bool)> on_stereo_planes;
    std::function<void(const PlaneMap&, bool)> on_tof_planes;
    std::function<void(HPlan*, Solution&)> on_ground_plane;
    // Pose time, inliers from the reference map, all inliers, the local map's identifier.
    std::function<void(double, int, int, std::array<std::uint64_t, 2>)> on_loc_info;
    std::function<void()> on_map_restart;
    std::function<void()> on_map_jump;
    std::function<void(const bool&, const bool&)> on_init_state;  // (imu_initialized, map_initialized)
};

// The loop's clock: seconds on the SLAM time base.
using LoopClock = std::function<double()>;

// One run, to RETURN from the source or the stop flag. The filter may be empty. Exceptions of a
// handler or callback leave the loop (its state destroyed, the ToF plane worker joined).
void slam_loop_(ProxyInput input, SlamCallBack callbacks, std::unique_ptr<Filter>& filter, LoopClock clock = {});

}  // namespace w

// The dispatcher's handler set: one member per input kind; an empty member leaves that kind in
// the source. Each returns the stop flag, which the dispatcher ignores.
struct CallBacks {
    std::function<bool(const ImuData&)> imu;
    std::function<bool(const std::shared_ptr<w::Frames>&)> frames;
    std::function<bool(const std::shared_ptr<w::Frame>&)> tof;
    std::function<bool(const std::shared_ptr<w::Frame>&)> cloud;
    std::function<bool(const std::shared_ptr<w::Frame>&)> ir;
    std::function<bool(const std::shared_ptr<FqSlamRGB>&)> rgb;
    std::function<bool(const OdoData&)> odometry;
    std::function<bool(const LidarData&)> lidar;
};

// Asks the source for the next kind and calls its handler until RETURN or stop. timings may be
// null (no stopwatch kept). clock defaults to w::now.
void for_each_data(std::shared_ptr<Loader> loader, CallBacks callbacks, std::atomic<bool>& stop,
                   TimingTable* timings, w::LoopClock clock = {});
