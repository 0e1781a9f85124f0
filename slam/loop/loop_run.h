// Internals of the SLAM main loop, apart for its tests: the saved-variables record BackUp, the
// loop state shared by the handlers, and LoopRun, one run's handlers and pose publication.
#pragma once

#include "slam/frame/result.h"
#include "slam/impl/profiling/stopwatch.h"
#include "slam/loop/inertial_algo.h"
#include "slam/loop/slam_loop.h"

#include <cmath>
#include <deque>
#include <memory>
#include <tuple>
#include <utility>

namespace w::detail {

// Saved values of a set of variables: restore() writes every copy back through its address, in
// the order given; destruction touches nothing else.
template <typename... T>
class BackUp {
public:
    explicit BackUp(T&... variables) : saved(variables...), targets(&variables...) {}

    void restore() { restore_each(std::index_sequence_for<T...>{}); }

private:
    template <std::size_t... I>
    void restore_each(std::index_sequence<I...>) {
        ((*std::get<I>(targets) = std::get<I>(saved)), ...);
    }

    std::tuple<T...> saved;
    std::tuple<T*...> targets;
};

template <typename... T>
BackUp<T...> back_up(T&... variables) {
    return BackUp<T...>(variables...);
}

// Stops a stopwatch of the result on every exit of a scope.
class StopAtExit {
public:
    StopAtExit(ResultLoc& result_, const char* name_) : result(result_), name(name_) {}
    ~StopAtExit() { result.toc(name); }
    StopAtExit(const StopAtExit&) = delete;
    StopAtExit& operator=(const StopAtExit&) = delete;

private:
    ResultLoc& result;
    const char* name;
};

// The values the handlers share for one run; SLAM thread only, except plane_timing (under the
// inertial processor's plane_queue_mutex).
struct LoopState {
    bool localized_on_map_once = false;
    int consecutive_on_map = 0;
    bool initial_reboot_allowed = true;
    bool first_frame = true;
    bool warn_imu_disabled = true;
    bool reported_map_initialized = true;
    bool reported_imu_initialized = true;
    ImuData previous_imu;
    w::PoseT last_published_pose;
    std::deque<w::PoseT> pose_history;  // stereo and odometry poses of the last 10 s
    TicToc plane_timing{"ASYNC-Old-ToF-Plane"};
};

// One run of the loop: the state, the inertial processor and the handlers of every input kind.
class LoopRun {
public:
    LoopRun(ProxyInput& input, SlamCallBack& callbacks, std::unique_ptr<Filter>& filter);

    // The eight handlers bound to this run.
    CallBacks handlers();
    // At the end of the dispatch: DEV "End of SLAM for each", then the ToF plane worker joined and
    // a fresh plane manager.
    void finish();

    bool on_frames(const std::shared_ptr<w::Frames>& frames);
    bool on_imu(const ImuData& sample);
    bool on_odometry(const OdoData& sample);
    bool on_lidar(const LidarData& scan);
    bool on_tof(const std::shared_ptr<w::Frame>& frame);
    bool on_rgb(const std::shared_ptr<FqSlamRGB>& image);
    bool on_ir(const std::shared_ptr<w::Frame>& frame);
    bool on_cloud(const std::shared_ptr<w::Frame>& frame);

    // The pose publication step; returns the pose published, or last_published_pose when none is.
    w::PoseT publish_pose(const w::PoseT& pose, OnPoseFrom from);
    // Takes the session's requests into the Config switches.
    void apply_requests();

    LoopState state;
    // After state: its ToF plane worker uses state.plane_timing and is joined when it goes.
    InertialAlgo inertial;

private:
    bool stop_flag() const { return input.stop.load(); }
    void output(const std::shared_ptr<w::Frames>& frames, double time);
    // Replaces the result by a default one, keeping its timing table, lock functions and pose.
    void renew_result(bool keep_pose);

    ProxyInput& input;
    SlamCallBack& callbacks;
    std::unique_ptr<Filter>& filter;
    ResultLoc& result;
    Config& config;
};

}  // namespace w::detail
