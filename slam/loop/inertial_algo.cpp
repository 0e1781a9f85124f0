/*
 * Takes each frame set through the inertial state and the front end, then feeds the outcome back:
 * gravity and biases from the local map, the filter update, and the restart of the
 * pre-integrations at keyframes. localized_streak links these steps, since it decides when the
 * bias estimation may run and falls to zero on a loss or an uncorrected relocalisation. ToF plane
 * detection runs beside this on a worker thread fed through plane_queue. The worker uses the plane
 * manager without a lock during detection, so it must be joined before the manager is replaced or
 * destroyed.
 */
#include "slam/loop/inertial_algo.h"

#include "slam/config/config.h"
#include "slam/coordinator/mapping_interface.h"
#include "slam/filters/filter.h"
#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/frontend/algo.h"
#include "slam/impl/log/csv_log.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/threads/thread_name.h"
#include "slam/map/solution.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

InertialAlgo::InertialAlgo(Algo& algo_, ResultLoc& result_, Config& config_, std::unique_ptr<w::Filter>& filter_)
    : algo(algo_), result(result_), config(config_), filter(filter_) {
    // Called from the body because it works through the references and on the planes and ground
    // members, which must all be built by then.
    reboot();
}

InertialAlgo::~InertialAlgo() {
    // The order matters: the flag, then the wake-up, then the join. A worker asleep on an empty
    // queue would otherwise never look at the flag, and the join would not return. Before it ends,
    // the worker may still finish the item in hand or take one more.
    plane_worker_stop = true;
    wake_plane_worker();
    if (plane_worker) {
        plane_worker->join();
        plane_worker.reset();
    }
}

void InertialAlgo::process_frame(const std::shared_ptr<w::Frames>& frames, ResultLoc& result_, Config& config_) {
    result_.tic("VIO");
    const double time = frames->sec();
    frame_arrived(time);
    // The result still describes the previous frame here, so this step depends on that frame
    // having been localised.
    if (result_.localized(config_) && config_.enable_imu_fusion)
        process_camera_1(config_, result_, time, localized_streak > 4);
    result_.pose.time = time;

    // Before a map exists, the front end has no orientation of its own to start from, so the
    // inertial one at the frame's time is used. If it cannot be had, the inertial initialisation
    // is withdrawn, which also counts in mapping_allowed below.
    if (config_.enable_imu_fusion && config_.use_accel && !result_.map_initialized && imu_initialized) {
        try {
            get_rotation_at_time(time, result_.pose.R);
        } catch (const std::exception&) {
            FQ_LOG(fq::log::ERROR) << "Failed to get initialization rotation";
            imu_initialized = false;
        }
    }
    algo.mapping_allowed = imu_initialized || result_.map_initialized || config_.use_imu_init_threshold;

    // The return value says whether this frame became a keyframe; it drives the restarts of the
    // pre-integrations further down.
    const bool keyframe = algo.slam(*frames, result_, config_);
    // The local map the front end took in carries the map's gravity estimate, and with the bias
    // window the bias estimates that go with it.
    const LocalBase& base = algo.get_local_base();
    set_gravity_direction(base.gravity_direction);
    if (config_.enable_imu_bias && result_.map_initialized) take_map_biases(result_, base.gyro_bias, base.accel_bias);

    const bool localized = result_.localized(config_);
    if (result_.map_initialized && imu_initialized) {
        // Lost frames are counted only once both sides are initialised, so the frames of the
        // start-up do not count.
        if (!localized) ++result_.lost_count;
        if (filter) {
            result_.tic("Update-Filter");
            // Lost frames reach the filter too; the confidence and the jump flag passed along are
            // what tell it how far to rely on the pose.
            filter->update_extero(result_.pose, result_.confidence(config_), result_.pose_jumped != 0);
            result_.toc("Update-Filter");
        }
    }
    // A jump onto a map corrected by loop closure keeps the inertial state, moved with the map;
    // any other re-anchoring starts it again.
    const bool moved = localized && result_.world_correction.has_value();
    if (moved) move_world(*result_.world_correction, result_);
    // The reset comes before the gate below, so a loss or an uncorrected relocalisation keeps this
    // very frame out of the bias estimation.
    if (!localized || (result_.reloc_mode != 0 && !moved)) localized_streak = 0;

    if (config_.enable_imu_fusion) {
        // The streak does not count the current frame yet. Starting from zero, three localised
        // frames take the first branch and raise it to 3, and the fourth is the first to update
        // the bias.
        if (localized_streak < 3) {
            // Without add_lost_kf the velocity is zeroed on each of these early frames. With it, a
            // localised frame keeps both bias and velocity, and only a lost one is handled below.
            if (!config_.add_lost_kf) {
                reset_bias();
                result_.velocity.setZero();
            } else if (!localized) {
                // NaN (no localised pose yet) counts as long lost.
                if (!(result_.lost_since() < 1.0)) {
                    // The velocity fades instead of stopping at once: ten such frames leave about
                    // 35 % of it, as 0.9 to the tenth is 0.35.
                    result_.velocity *= 0.9;
                    FQ_LOG(fq::log::DEBUG) << "Decrease velocity while IMU integration cannot be used "
                                           << result_.velocity.norm();
                }
                reset_bias();
            }
        } else {
            result_.tic("IMU-Update");
            update_bias(result_, config_);
            result_.toc("IMU-Update");
        }
    }
    // This integration spans one frame interval and restarts at every frame, whereas the three
    // below run from keyframe to keyframe.
    result_.pre_int.reset();

    if (keyframe) {
        // At the first keyframe the times of the last samples are moved to the frame's own time,
        // so the next interval is counted from this keyframe and not from an older sample.
        if (first_keyframe && config_.enable_imu_fusion) {
            first_keyframe = false;
            prev_imu.time = time;
            if (config_.enable_odo_fusion) last_odo.time = time;
        }
        result_.pre_int_imu.reset();
        result_.pre_int_bias.reset();
        result_.pre_int_odo.reset();
    }
    // Raised last, so that the tests above see the number of good frames before this one.
    if (localized && imu_initialized) ++localized_streak;

    result_.toc("VIO");
    fq::log::profiling(result_.pose.time, "VIO", result_.dt("VIO"));
}

void InertialAlgo::reset_ground() {
    ground.reset(config.ground_h, config.ground_var);
    // Clearing the request here keeps the output step from resetting the same plane a second time.
    config.reset_ground = false;
}

void InertialAlgo::reboot() {
    FQ_LOG(fq::log::DEV) << "REBOOT";
    // The plane worker is joined first, so it does not run while the rest is reset. The
    // pre-integrations come last, so their new bias entries go into the map as it stands after the
    // front end's reset.
    reset_plane_mananger();
    reset_ground();
    algo.reset(true, !config.cslam);
    localized_streak = 0;
    InertialUpdate::reset(config.nb_imu_to_init_vo, 0.2, std::string(), config.delay_slam_init);
    reboot_pre_int_imu();
}

void InertialAlgo::reboot_map() {
    FQ_LOG(fq::log::DEV) << "REBOOT MAP";
    reset_plane_mananger();
    // InertialUpdate::reset is not called in this restart, which is how the inertial state
    // survives it. Gravity goes back to the y axis, because the estimate taken from the old map
    // belonged to that map's frame.
    set_gravity_direction(Eigen::Vector3d::UnitY());
    first_keyframe = true;
    reset_ground();
    algo.reset(true, !config.cslam);
    localized_streak = 0;
    reboot_pre_int_imu();
}

void InertialAlgo::reboot_pre_int_imu() {
    result.pre_int.reset();
    result.pre_int_imu.reset();
    if (config.enable_imu_bias) result.pre_int_bias.reset();
    result.pre_int_odo.reset();
    MappingInterface* mapping = algo.get_mapping();
    if (!mapping) return;
    // All four series grow in one call, so whoever goes through the solution afterwards finds an
    // entry added to each of them.
    mapping->apply_on_solution([](Solution& map) {
        map.gyro_bias_walk.emplace_back();
        map.accel_bias_walk.emplace_back();
        map.gyro_biases.emplace_back();
        map.accel_biases.emplace_back();
    });
}

void InertialAlgo::wake_plane_worker() {
    // Taking the lock orders a change made before it ahead of the worker's check: no lost wake-up.
    { std::lock_guard lock(plane_queue_mutex); }
    plane_queue_changed.notify_all();
}

void InertialAlgo::reset_plane_mananger() {
    plane_worker_stop = true;
    wake_plane_worker();
    if (plane_worker) {
        plane_worker->join();
        plane_worker.reset();
    }
    // Lowered only after the join: earlier, the old worker could miss the stop. Left raised, it
    // would make the next worker end after a single pass.
    plane_worker_stop = false;
    planes = PlanesManager();
    // The new manager starts without the calibration the old one held, so it is given again.
    if (config.enable_plan_tof) planes.setToFCalibration(config.tof_calibration);
}

void InertialAlgo::start_plane_worker(PlanesCallback on_tof_planes, TicToc& timing) {
    // While a worker runs, further calls change nothing, and the callback given at the first start
    // stays in use until that worker is joined.
    if (plane_worker) return;
    plane_worker = std::make_unique<std::thread>(
        [this, on_tof_planes = std::move(on_tof_planes), &timing]() mutable {
            set_current_thread_name("wq_slam_tofplan");
            plane_worker_loop(std::move(on_tof_planes), timing);
        });
}

void InertialAlgo::plane_worker_loop(PlanesCallback on_tof_planes, TicToc& timing) {
    // The worker times itself on its own stopwatch and shares only copies, so the other thread
    // never reads one that is being changed.
    TicToc watch("ASYNC-Old-ToF-Plane");
    do {
        OldPlaneDetectionData item;
        {
            std::unique_lock lock(plane_queue_mutex);
            const std::function<bool()> ready = [this] { return !plane_queue.empty() || plane_worker_stop.load(); };
            if (!ready()) {
                // When plane_wait is set it replaces the condition variable's own wait and
                // receives the same lock and predicate.
                if (plane_wait)
                    plane_wait(plane_queue_changed, lock, ready);
                else
                    plane_queue_changed.wait(lock, ready);
            }
            // A stop with nothing queued: the loop's condition ends the worker.
            if (plane_queue.empty()) continue;
            // The item is moved out so that the lock can be released before the slow detection,
            // leaving the SLAM thread free to queue more frames.
            item = std::move(plane_queue.front());
            plane_queue.pop_front();
            // The copy is made before this item is timed, so it shows the previous item's
            // duration; at the first item the stopwatch has not run yet.
            timing = watch;
        }
        // Nothing may leave the thread: an item that throws is reported and the next one taken.
        try {
            watch.tic(item.frame ? item.frame->time : -1.0);
            // The restart travels with its frame, so frames queued before it still go to the old
            // planes and those after it to the new ones.
            if (item.restart) planes.reset_tof();
            planes.detect_tof(item.frame, item.pose);
            watch.toc();
            on_tof_planes(planes.tof_planes, false);
        } catch (const std::exception& e) {
            FQ_LOG(fq::log::ERROR) << "ToF plane detection failed: " << e.what();
        } catch (...) {
            FQ_LOG(fq::log::ERROR) << "ToF plane detection failed: unknown exception";
        }
    } while (!plane_worker_stop.load());
}

fq::Transform_<double> slam_to_core(const FqSlamTransform& transform) {
    fq::Transform_<double> out;
    for (int i = 0; i < 3; ++i) {
        out.t(i) = transform.translation[static_cast<std::size_t>(i)];
        // Element (1, 2), for example, is read from rotation[5].
        for (int j = 0; j < 3; ++j) out.R(i, j) = transform.rotation[static_cast<std::size_t>(3 * i + j)];
    }
    return out;
}

namespace w {

void remove_bad_features(Points2f& points, Descriptors& descriptors, int width, int height) {
    const std::size_t before = points.size();
    const auto w_f = static_cast<float>(width);
    const auto h_f = static_cast<float>(height);
    Points2f kept_points;
    Descriptors kept_descriptors;
    kept_points.reserve(before);
    kept_descriptors.reserve(before);
    for (std::size_t i = 0; i < before && i < descriptors.size(); ++i) {
        const Eigen::Vector2f& p = points[i];
        // The comparisons are strict: with a width of 640, x = 639.9 stays and x = 640 goes.
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !(p.x() < w_f) || !(p.y() < h_f)) continue;
        kept_points.push_back(p);
        kept_descriptors.push_back(descriptors[i]);
    }
    const std::size_t dropped = before - kept_points.size();
    // Both lists are replaced together, so index i still names a point and its own descriptor.
    points = std::move(kept_points);
    descriptors = std::move(kept_descriptors);
    if (dropped > 0)
        FQ_LOG(fq::log::DEBUG) << "clearing " << dropped << "/" << before << " features because of bad coordinates";
}

}  // namespace w
