// InertialAlgo: the per-run frame processor of the SLAM main loop. It wraps the front end with
// the inertial state (propagation to the frame, initial orientation, filter update, bias gating,
// keyframe restarts of the pre-integrations), carries out the loop's two reboots, and owns the
// plane manager, the ToF plane queue with its worker thread and the ground plane.
#pragma once

#include "slam/core/frame.h"
#include "slam/core/transform.h"
#include "slam/impl/profiling/stopwatch.h"
#include "slam/inertial/inertial_update.h"
#include "slam/planes/hplan.h"
#include "slam/planes/planes_manager.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class Algo;
class ResultLoc;
struct Config;

namespace w {
class Filter;
}

// One ToF frame waiting for plane detection.
struct OldPlaneDetectionData {
    std::shared_ptr<w::Frame> frame;
    w::PoseT pose;         // the result's pose when queued
    bool restart = false;  // restart_plan_tof when queued: the ToF planes restart before this frame
};

// SLAM thread only, except the members the ToF plane worker shares: plane_queue (and the loop's
// plane timing) under plane_queue_mutex, plane_worker_stop, and the ToF part of planes.
class InertialAlgo : public InertialUpdate {
public:
    using PlanesCallback = std::function<void(const std::map<std::uint64_t, w::PlanarSurface>&, bool)>;
    static constexpr std::size_t kPlaneQueueCapacity = 10;

    // Stores the references and reboots: fresh inertial state, reset front end, fresh planes.
    InertialAlgo(Algo& algo, ResultLoc& result, Config& config, std::unique_ptr<w::Filter>& filter);
    // Stops and joins the ToF plane worker first if it still runs.
    ~InertialAlgo();
    InertialAlgo(const InertialAlgo&) = delete;
    InertialAlgo& operator=(const InertialAlgo&) = delete;

    // One frame set through the inertial layer and the front end (called when enable_6dof is on).
    void process_frame(const std::shared_ptr<w::Frames>& frames, ResultLoc& result, Config& config);
    // Restart of the inertial state, the front end and the plane detection.
    void reboot();
    // Map restart keeping the inertial state.
    void reboot_map();
    // Restart of the pre-integrations; one zero entry appended to each of the map's four bias
    // series through the mapping coordinator (skipped without one).
    void reboot_pre_int_imu();
    // Stops and joins the ToF plane worker, then replaces the plane manager.
    void reset_plane_mananger();

    // Starts the ToF plane worker "wq_slam_tofplan" unless one runs. on_tof_planes is called on
    // the worker's thread after every item; timing receives a copy of the worker's stopwatch under
    // plane_queue_mutex and must outlive the worker. An exception of an item is logged (ERROR)
    // and the worker goes on.
    void start_plane_worker(PlanesCallback on_tof_planes, TicToc& timing);
    bool plane_worker_running() const { return plane_worker != nullptr; }

    Algo& algo;
    ResultLoc& result;
    Config& config;
    std::unique_ptr<w::Filter>& filter;
    bool first_keyframe = true;
    // Consecutive frames localised with the inertial state initialised.
    int localized_streak = 0;
    PlanesManager planes;
    std::mutex plane_queue_mutex;
    std::deque<OldPlaneDetectionData> plane_queue;
    std::unique_ptr<std::thread> plane_worker;
    std::atomic<bool> plane_worker_stop{false};
    w::HPlan ground;

private:
    void plane_worker_loop(PlanesCallback on_tof_planes, TicToc& timing);
    void reset_ground();
};

// The public pose record's transform: rotation row-major from the nine floats, widened to double.
fq::Transform_<double> slam_to_core(const FqSlamTransform& transform);

namespace w {
// Keeps the (point, descriptor) pairs whose point is finite with x < width and y < height (finite
// negative coordinates are kept); one DEBUG line when any pair is dropped. The descriptor list
// holds at least as many entries as the point list; extra descriptors are dropped.
void remove_bad_features(Points2f& points, Descriptors& descriptors, int width, int height);
}  // namespace w
