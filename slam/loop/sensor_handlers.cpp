// The SLAM main loop's handlers of every input kind but frame sets: IMU, odometry, lidar, ToF,
// colour, infrared and point clouds.
#include "slam/config/config.h"
#include "slam/coordinator/mapping_interface.h"
#include "slam/filters/filter.h"
#include "slam/frame/result.h"
#include "slam/frame/timing_table.h"
#include "slam/frontend/algo.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/csv_log.h"
#include "slam/impl/log/logger.h"
#include "slam/input/loader.h"
#include "slam/loop/loop_logs.h"
#include "slam/loop/loop_run.h"
#include "slam/loop/pose_xy.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <mutex>
#include <utility>

namespace w::detail {

namespace {

const char* text(bool value) { return value ? "true" : "false"; }

}  // namespace

bool LoopRun::on_imu(const ImuData& s) {
    result.tic("PROCESS-IMU", s.time);
    if (state.warn_imu_disabled && !config.enable_imu_sensor) {
        FQ_LOG(fq::log::ERROR) << "SLAM: IMU sensors is disabled, should not receive IMU data";
        state.warn_imu_disabled = false;
        return true;
    }
    StopAtExit stop_watch(result, "PROCESS-IMU");
    ImuData d = s;
    // Taken before the listener runs, so the log shows the time spent between here and the filter
    // input.
    const double callback_time = fq::log::system_time_s();
    // The listener gets the sample with its measured rates; the log and the inertial processing
    // below get it after the rates may have been zeroed.
    if (callbacks.on_imu) callbacks.on_imu(d);

    const bool map_initialized = result.map_initialized != 0;
    const bool imu_initialized = inertial.imu_initialized;
    // One line per change, not per sample. Both reported flags start as true, so a run that begins
    // uninitialised prints its state at the first sample.
    if (map_initialized != state.reported_map_initialized || imu_initialized != state.reported_imu_initialized) {
        FQ_LOG(fq::log::DEV) << couleur.green() << "VISU init : " << text(map_initialized)
                             << ", IMU init: " << text(imu_initialized) << couleur.reset();
        state.reported_map_initialized = map_initialized;
        state.reported_imu_initialized = imu_initialized;
    }
    if (callbacks.on_init_state) callbacks.on_init_state(imu_initialized, map_initialized);

    // The wheels reported no turning within the last 0.1 s.
    if (d.time - inertial.no_turn_time < 0.1) d.gyro.setZero();
    loop_logs::imu_details(d, callback_time);
    // With fusion off, a sample is only reported and logged; it neither moves the pose nor enters
    // the buffer.
    if (!config.enable_imu_fusion) return stop_flag();

    // Fetched once, so the buffer and the inertial processing work on the same samples.
    const std::vector<ImuData> recent = input.loader->get_recent_imus();
    if (!result.map_initialized) {
        const auto append = [this](const ImuData& sample) {
            // Keeps the buffer's times strictly increasing, since the queued samples come round
            // again when their own turn arrives. With a buffer ending at 1.02, samples at 1.01 and
            // 1.02 are skipped and one at 1.03 is added.
            if (!result.imu_buffer.empty() && !(sample.time > result.imu_buffer.back().time)) return;
            result.imu_buffer.push_back(sample);
        };
        append(d);
        for (const ImuData& sample : recent) append(sample);
    } else {
        // The buffer serves only the time before the map is initialised; emptying it here keeps it
        // from growing through the rest of the run.
        result.imu_buffer.clear();
    }

    // The loader's samples are never rescaled by the gain the initialisation at rest returns, live
    // or not: that initialisation takes the accelerometer's excess over 1 g as a bias fixed in the
    // body, as the bias estimation models it. A gain on every later sample instead corrects that
    // excess only while gravity stays where it was at rest: once the device tilts, the correction
    // turns with it and leaves an error that no bias explains.
    inertial.process_imu(config, result, d, recent, inertial.localized_streak > 4);
    result.pose.time = d.time;
    // In a lost phase with never_lost on, the stamp is the time of the state the filter returns,
    // which need not equal the time asked for.
    if (config.add_lost_kf && filter && !result.localized(config) && inertial.imu_initialized &&
        result.map_initialized && config.never_lost)
        result.pose.time = filter->getStateAt(result.pose.time).pose.time;
    // A time of zero or below means that no pose has been stamped yet, so there is nothing to
    // publish.
    if (result.pose.time > 0.0 && callbacks.on_pose) {
        // For app_robot it is enough that both sides are initialised, so poses keep coming at the
        // IMU rate while localisation is lost; otherwise the result must be localised.
        const bool publish = config.app_robot ? (inertial.imu_initialized && result.map_initialized)
                                              : result.localized(config);
        if (publish) publish_pose(result.pose, FromIMU);
    }
    return stop_flag();
}

bool LoopRun::on_odometry(const OdoData& sample) {
    if (callbacks.on_odometry) callbacks.on_odometry(sample);
    if (config.enable_odo_fusion) {
        inertial.process_odo(config, result, sample);
        // Odometry poses go out while there is no streak at all, when the wheels carry the motion
        // alone, and again once it passes 4. During the first four good frames after a loss
        // nothing is published from here.
        if (result.pose.time > 0.0 && (inertial.localized_streak > 4 || inertial.localized_streak == 0))
            publish_pose(result.pose, FromOdo);
        // The time is kept only for a yaw rate of exactly zero. With a report at 12.00, on_imu
        // zeroes the gyroscope of a sample at 12.05 but not of one at 12.20. The −1 cancels this
        // as soon as the wheels turn.
        inertial.no_turn_time = sample.yaw_rate == 0.0 ? sample.time : -1.0;
    }
    return stop_flag();
}

bool LoopRun::on_lidar(const LidarData& scan) {
    const double scan_time = scan.words[3];
    bool matched = false;
    fq::PoseXY P1, P2;
    std::deque<w::PoseT>& history = state.pose_history;
    // With no published pose yet, the scan is dropped without a warning.
    if (!history.empty()) {
        // The binary search relies on the history being sorted by time and finds the first pose
        // not older than the scan. With poses at 1.00, 1.05 and 1.10 and a scan at 1.07, it finds
        // 1.10.
        const auto found = std::lower_bound(history.begin(), history.end(), scan_time,
                                            [](const w::PoseT& p, double t) { return p.time < t; });
        // The scan needs a pose on both sides, and the earlier one must be less than 0.1 s older.
        // In that example the pose at 1.05 is 0.02 s older, so the scan matches.
        if (found != history.begin() && found != history.end() && scan_time - std::prev(found)->time < 0.1) {
            const auto first = std::prev(found);
            // The pose just before the scan is taken as it is, without interpolation towards the
            // next one.
            const w::PoseT T1 = *first;
            const w::PoseT T2 = history.back();
            // Poses before the matched one are dropped, but that pose itself stays, so a following
            // scan with nearly the same time still finds a predecessor.
            history.erase(history.begin(), first);
            const fq::PoseXY mount = fq::PoseXY::from_yaw(config.lidar_in_imu_frame_yaw, config.lidar_in_imu_frame_x,
                                                          config.lidar_in_imu_frame_y);
            // The mounting pose goes on the right, because it is given in the body's frame: the
            // result is the lidar's place in the world, not the body's.
            P1 = fq::local_to_common_frame(fq::pr::to_pose_xy(T1), mount);
            P2 = fq::local_to_common_frame(fq::pr::to_pose_xy(T2), mount);
            matched = true;
        } else {
            std::cerr << "WARNING LIDAR history-size " << history.size() << " history-range: " << history.front().time
                      << " -> " << history.back().time << " first-time: " << scan_time
                      << " found: " << (found == history.end() ? -1.0 : found->time) << std::endl;
        }
    }
    if (callbacks.on_lidar && matched) {
        // The scan is const, so the poses are written into a copy: words 0 to 2 hold the lidar
        // pose at the scan, words 4 to 6 the newest one, and the scan time in word 3 stays.
        LidarData copy = scan;
        copy.words[0] = P1.t.x();
        copy.words[1] = P1.t.y();
        copy.words[2] = P1.heading();
        copy.words[4] = P2.t.x();
        copy.words[5] = P2.t.y();
        copy.words[6] = P2.heading();
        callbacks.on_lidar(copy);
    }
    return stop_flag();
}

bool LoopRun::on_tof(const std::shared_ptr<w::Frame>& frame) {
    // Requests are taken here as well as on frame sets, so a plane restart does not have to wait
    // for the next camera frame.
    apply_requests();
    const double time = frame->time;
    result.tic("PROCESS-ToF", time);
    StopAtExit stop_watch(result, "PROCESS-ToF");
    const bool localized = result.localized(config);
    if (localized) {
        if (config.enable_plan_tof && callbacks.on_tof_planes) {
            {
                std::lock_guard lock(inertial.plane_queue_mutex);
                // The pose is copied now, because the result will have moved on by the time the
                // worker reaches this frame.
                inertial.plane_queue.push_back(OldPlaneDetectionData{frame, result.pose, config.restart_plan_tof});
                // The eleventh entry pushes out the oldest, so a slow worker falls behind by ten
                // frames at most and works on recent data.
                if (inertial.plane_queue.size() > InertialAlgo::kPlaneQueueCapacity) {
                    FQ_LOG(fq::log::DEBUG) << "Lose ToF image in plane detection, queue is full.";
                    inertial.plane_queue.pop_front();
                }
                // Read under the lock because the worker writes this stopwatch under the same
                // mutex.
                if (result.timings) result.timings->set("ASYNC-Old-ToF-Plane", state.plane_timing);
            }
            // Notified after the lock is released, so the woken worker can take the mutex at once.
            inertial.plane_queue_changed.notify_all();
        }
        // Cleared only after the item above has recorded it. If detection was off, this frame was
        // not queued, and the detection begins with the next ToF frame.
        if (config.restart_plan_tof) {
            config.restart_plan_tof = false;
            config.enable_plan_tof = true;
        }
        // The worker starts on first need, and again after a reset has joined the old one. A frame
        // queued before the start is not missed, as the worker checks the queue before it waits.
        if (config.enable_plan_tof && callbacks.on_tof_planes && !inertial.plane_worker_running())
            inertial.start_plane_worker(callbacks.on_tof_planes, state.plane_timing);
    }
    const bool meshing = config.surface_enable_reconstruction || config.surface_enable_planes ||
                         config.surface_enable_instant_reconstruction || config.surface_enable_instant_planes;
    MappingInterface* mapping = input.algo.get_mapping();
    if (!config.surface_use_fisheyes && inertial.imu_initialized && localized && meshing && mapping) {
        result.tic("PROCESS-Mesh-ToF", time);
        // The filter can give the pose at the ToF frame's own time. A state whose confidence is 30
        // or less is not used, and the frame then stays out of the mesh.
        if (filter) {
            const Filter::OutputState state_at = filter->getStateAt(time);
            if (state_at.confidence > 30.0) mapping->pushTof(frame, state_at.pose);
        } else if ((result.loc_status & 0xff) != 0 && result.nb_inliers > 30) {
            mapping->pushTof(frame, result.pose);
        }
        result.toc("PROCESS-Mesh-ToF");
    }
    // The listener gets every ToF frame, whether or not it was localised or used for planes or
    // mesh.
    if (callbacks.on_tof) callbacks.on_tof(frame);
    return stop_flag();
}

bool LoopRun::on_rgb(const std::shared_ptr<FqSlamRGB>& image) {
    // The image carries microseconds and the loop works in seconds: 2500000 becomes 2.5.
    const double time = static_cast<double>(image->host_time_us) * 1e-6;
    result.tic("PROCESS-RGB", time);
    StopAtExit stop_watch(result, "PROCESS-RGB");
    MappingInterface* mapping = input.algo.get_mapping();
    // Colour only textures a reconstructed surface, so both switches must be on, and the fisheye
    // cameras must not be supplying the texture instead.
    if (inertial.imu_initialized && result.localized(config) && config.surface_enable_reconstruction &&
        config.surface_enable_texturing && !config.surface_use_fisheyes_texturing && mapping) {
        result.tic("PROCESS-Mesh-RGB", time);
        if (filter) {
            const Filter::OutputState state_at = filter->getStateAt(time);
            if (state_at.confidence > 30.0) mapping->pushRgb(image, state_at.pose);
        } else {
            // Without a filter, the pose is the last one computed and not one for the image's
            // time, and being localised is the only condition on it.
            mapping->pushRgb(image, result.pose);
        }
        result.toc("PROCESS-Mesh-RGB");
    }
    if (callbacks.on_rgb) callbacks.on_rgb(image);
    return stop_flag();
}

// Infrared frames, like the point clouds below, go straight to the listener and touch neither the
// result nor the map.
bool LoopRun::on_ir(const std::shared_ptr<w::Frame>& frame) {
    if (callbacks.on_ir) callbacks.on_ir(frame);
    return stop_flag();
}

bool LoopRun::on_cloud(const std::shared_ptr<w::Frame>& frame) {
    if (callbacks.on_cloud) callbacks.on_cloud(frame);
    return stop_flag();
}

}  // namespace w::detail
