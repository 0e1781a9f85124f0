/*
 * Drives one SLAM run: a dispatcher asks the source for the next data kind, fetches that item and
 * passes it to its handler, until the source answers RETURN or the stop flag is set. slam_loop_
 * first wires the map lock into the result and adjusts the config, then builds the run on its
 * stack and lends its handlers to the dispatcher. The handlers hold a bare pointer to the run, so
 * it must outlive the dispatch. They execute one after another on the calling thread, and stop is
 * looked at only between items.
 */
#include "slam/loop/slam_loop.h"

#include "slam/config/config.h"
#include "slam/filters/filter.h"
#include "slam/frame/result.h"
#include "slam/frame/timing_table.h"
#include "slam/frontend/algo.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"
#include "slam/input/loader.h"
#include "slam/loop/loop_run.h"

#include <cmath>
#include <type_traits>
#include <utility>

namespace w {

void slam_loop_(ProxyInput input, SlamCallBack callbacks, std::unique_ptr<Filter>& filter, LoopClock clock) {
    // The lambdas refer to the session's mutex, not to the by-value input, so they stay usable in
    // the session's result after this function returns, as long as that mutex lives.
    std::mutex& block = input.block_map_update;
    input.result.lock_map_update = [&block] { block.lock(); };
    input.result.unlock_map_update = [&block] { block.unlock(); };
    input.result.try_lock_map_update = [&block] { return block.try_lock(); };
    // config is a reference, so both overrides stay in the session's Config after the run.
    if (input.config.app_robot) {
        input.config.never_lost = false;
        input.config.enable_smooth_motion = false;
    }
    detail::LoopRun run(input, callbacks, filter);
    for_each_data(input.loader, run.handlers(), input.stop, input.result.timings, std::move(clock));
    // Reached after RETURN or stop only; an exception from a handler skips it.
    run.finish();
}

namespace detail {

LoopRun::LoopRun(ProxyInput& input_, SlamCallBack& callbacks_, std::unique_ptr<Filter>& filter_)
    : inertial(input_.algo, input_.result, input_.config, filter_),
      input(input_),
      callbacks(callbacks_),
      filter(filter_),
      result(input_.result),
      config(input_.config) {
    // Without IMU fusion, or in cslam mode even with it, the inertial state counts as initialised
    // from the start.
    if (!config.enable_imu_fusion || config.cslam) inertial.imu_initialized = true;
    if (config.app_robot || config.cslam) result.map_initialized = 1;
    // With two cameras and neither mode set this is true; a single camera, app_robot or cslam each
    // make it false.
    state.initial_reboot_allowed = !config.app_robot && !config.cslam && config.num_camera != 1;
}

// Fills all eight members, so the dispatcher fetches each of these kinds even if the session left
// its own callback empty.
CallBacks LoopRun::handlers() {
    CallBacks handlers;
    handlers.imu = [this](const ImuData& sample) { return on_imu(sample); };
    handlers.frames = [this](const std::shared_ptr<w::Frames>& frames) { return on_frames(frames); };
    handlers.tof = [this](const std::shared_ptr<w::Frame>& frame) { return on_tof(frame); };
    handlers.cloud = [this](const std::shared_ptr<w::Frame>& frame) { return on_cloud(frame); };
    handlers.ir = [this](const std::shared_ptr<w::Frame>& frame) { return on_ir(frame); };
    handlers.rgb = [this](const std::shared_ptr<FqSlamRGB>& image) { return on_rgb(image); };
    handlers.odometry = [this](const OdoData& sample) { return on_odometry(sample); };
    handlers.lidar = [this](const LidarData& scan) { return on_lidar(scan); };
    return handlers;
}

void LoopRun::finish() {
    FQ_LOG(fq::log::DEV) << "End of SLAM for each";
    inertial.reset_plane_mananger();
}

// exchange reads and clears in one atomic step: a request raised just after it stays set for the
// next call, and several raised before it count as one. Switches are only turned on here, never
// off.
void LoopRun::apply_requests() {
    LoopRequests& requests = input.requests;
    if (requests.pose_restart.exchange(false)) config.enable_restart_pose = true;
    if (requests.stereo_plane_restart.exchange(false)) config.restart_plan_stereo = true;
    if (requests.tof_plane_restart.exchange(false)) config.restart_plan_tof = true;
    if (requests.stereo_planes_on.exchange(false)) config.enable_plan_stereo = true;
    if (requests.tof_planes_on.exchange(false)) config.enable_plan_tof = true;
}

w::PoseT LoopRun::publish_pose(const w::PoseT& pose, OnPoseFrom from) {
    result.tic("Smoothing");
    StopAtExit stop_watch(result, "Smoothing");
    const w::PoseT p = pose;
    // Until the first localisation on the map, a cslam pose goes back to the caller as it came,
    // without touching the history, the last published pose or the callback.
    if (config.cslam && !state.localized_on_map_once) {
        FQ_LOG(fq::log::DEV) << "!loc skip";
        return p;
    }
    // A NaN or infinite time counts as "no time"; a non-finite pose is never handed out.
    if (!(p.time > 0.0) || !std::isfinite(p.time)) return state.last_published_pose;
    // Must precede the distance test below: a NaN translation gives a NaN norm, which compares
    // false with the limit, so the pose would be stored as the last published one.
    if (!p.R.allFinite() || !p.t.allFinite()) return state.last_published_pose;
    if (from == FromStereo || from == FromOdo) {
        // Keeps the last 10 s: for a pose at 25.0, an entry at 14.9 is dropped and one at 15.0
        // stays. The trimming loop cannot empty the deque, because the pose just pushed has an age
        // of 0.
        state.pose_history.push_back(p);
        while (p.time - state.pose_history.front().time > 10.0) state.pose_history.pop_front();
    }
    // A jump asks for a map restart and falls back to the last pose, without calling on_pose. From
    // the origin, (6000, 8000, 0) has a norm of exactly 10000 and passes; anything farther does
    // not.
    if ((state.last_published_pose.t - p.t).norm() > 10000.0) {
        config.enable_restart_map = true;
        result.pose = state.last_published_pose;
        return state.last_published_pose;
    }
    state.last_published_pose = p;
    if (callbacks.on_pose) callbacks.on_pose(p, from);
    return p;
}

}  // namespace detail
}  // namespace w

namespace {

// A range test, so it depends on the order of the enumerators: a data kind declared outside IMAGE
// to RGB would not reset the idle timer.
bool is_data(DataType kind) { return kind >= DataType::IMAGE && kind <= DataType::RGB; }

// Fetches one input of a kind and hands it to its handler; nothing is fetched for an empty
// handler, and a loader that hands out no object is skipped.
template <typename T, typename Handler>
void hand_out(Loader& loader, void (Loader::*get)(T&), const Handler& handler, const char* kind) {
    if (!handler) return;
    // Value initialisation makes a shared_ptr null, so a loader that assigns nothing is noticed
    // below.
    T value{};
    (loader.*get)(value);
    // is_constructible also accepts explicit conversions, which shared_ptr's operator bool is.
    // Types without a conversion to bool skip the test and are handed on as fetched.
    if constexpr (std::is_constructible_v<bool, const T&>) {
        if (!value) {
            FQ_LOG(fq::log::DEBUG) << "SLAM loop: the source handed out no " << kind << ", skipped";
            return;
        }
    }
    handler(value);
}

}  // namespace

// Takes the loader by value, which keeps the source alive for the whole loop even if the session
// resets its own pointer. The loader must not be null.
void for_each_data(std::shared_ptr<Loader> loader, CallBacks callbacks, std::atomic<bool>& stop,
                   TimingTable* timings, w::LoopClock clock) {
    if (!clock) clock = &w::now;
    const auto tic = [timings](const char* name) {
        if (timings) timings->tic(name);
    };
    const auto toc = [timings](const char* name) {
        if (timings) timings->toc(name);
    };
    const double start = clock();
    double last_data = start;
    double last_idle_report = start;

    while (true) {
        if (stop.load()) {
            FQ_LOG(fq::log::DEV) << "";
            return;
        }
        tic("Loader");
        const DataType kind = loader->get_next_datatype();
        // The kind alone resets the idle timer, whether or not an item is then fetched and
        // handled.
        if (is_data(kind)) {
            last_data = clock();
            toc("Loader");
        }
        switch (kind) {
        case DataType::NOP: {
            toc("Loader");
            const double t = clock();
            // Reports a gap over 0.1 s, at most about once a second. With start 0 and last data at
            // 2.0, a NOP at 2.05 is silent, one at 2.2 logs, and the next line comes after 3.2 at
            // the earliest.
            if (t - last_data > 0.1 && t - start > 0.5 && t - last_idle_report > 1.0) {
                if (loader->paused.load())
                    FQ_LOG(fq::log::DEBUG) << " SLAM paused: No data to process since " << t - last_data
                                           << ", buffers: " << loader->get_buffer_state();
                else
                    FQ_LOG(fq::log::WARNING) << " SLAM: No data to process since " << t - last_data
                                             << ", buffers: " << loader->get_buffer_state();
                last_idle_report = t;
            }
            break;
        }
        case DataType::EDGE:
            FQ_LOG(fq::log::WARNING) << "EDGE NOT USED IN SLAM";
            break;
        // Does not go through hand_out because the set needs a time stamp and its own stopwatch
        // between fetch and handler.
        case DataType::IMAGE: {
            if (!callbacks.frames) break;
            std::shared_ptr<w::Frames> frames;
            loader->stereo_fisheye(frames);
            if (!frames) {
                FQ_LOG(fq::log::DEBUG) << "SLAM loop: the source handed out no frame set, skipped";
                break;
            }
            tic("Fisheye");
            frames->timestamps[3] = clock();
            callbacks.frames(frames);
            toc("Fisheye");
            break;
        }
        case DataType::IMU: {
            if (!callbacks.imu) break;
            ImuData sample;
            loader->imu(sample);
            // Set after the fetch, so it replaces whatever the source stored there.
            sample.loop_time = clock();
            tic("IMU");
            callbacks.imu(sample);
            toc("IMU");
            break;
        }
        case DataType::ODO:
            hand_out(*loader, &Loader::odometer, callbacks.odometry, "odometry sample");
            break;
        case DataType::LIDAR:
            hand_out(*loader, &Loader::lidar, callbacks.lidar, "lidar scan");
            break;
        case DataType::TOFIMAGE:
            hand_out(*loader, &Loader::tof, callbacks.tof, "ToF frame");
            break;
        case DataType::IR:
            hand_out(*loader, &Loader::ir, callbacks.ir, "infrared frame");
            break;
        case DataType::CLOUD:
            hand_out(*loader, &Loader::cloud, callbacks.cloud, "point cloud");
            break;
        case DataType::RGB:
            hand_out(*loader, &Loader::rgb, callbacks.rgb, "colour image");
            break;
        case DataType::STEREO_DEPTH:
            FQ_LOG(fq::log::WARNING) << "STEREO_DEPTH NOT USED IN SLAM";
            break;
        // Has to return, since a break would leave only the switch and the loop would go on.
        case DataType::RETURN:
            toc("Loader");
            return;
        default:
            break;
        }
    }
}
