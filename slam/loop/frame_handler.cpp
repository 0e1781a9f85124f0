// The frame handler of the SLAM main loop: rest detection, the inertial frame processing and the
// front end, the session's per-frame callbacks, the three reboots and the output step.
#include "slam/config/config.h"
#include "slam/coordinator/mapping_interface.h"
#include "slam/filters/filter.h"
#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/frame/timing_table.h"
#include "slam/frontend/algo.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/csv_log.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"
#include "slam/input/loader.h"
#include "slam/loop/loop_logs.h"
#include "slam/loop/loop_run.h"
#include "slam/map/solution.h"

#include <algorithm>
#include <utility>

namespace w::detail {

namespace {

// The rest test of a sample s against its predecessor and the samples queued after it: every
// gyroscope rate, less the inertial layer's bias estimate, of norm strictly below gyro_max, every
// accelerometer difference to s below accel_max. The queued samples are fetched only when s
// itself passes.
bool is_at_rest(const ImuData& s, const ImuData& previous, Loader& loader, const Eigen::Vector3d& gyro_bias,
                double gyro_max, double accel_max) {
    // The negated comparisons make a NaN rate or difference count as motion, since every
    // comparison with NaN is false.
    if (!((s.gyro - gyro_bias).norm() < gyro_max) || !((previous.accel - s.accel).norm() < accel_max)) return false;
    // Accelerations are compared with s itself and not with the neighbouring sample, so a slow
    // drift across the queue still adds up and fails the test. With an empty queue, s alone
    // decides.
    for (const ImuData& q : loader.get_recent_imus())
        if (!((q.gyro - gyro_bias).norm() < gyro_max) || !((s.accel - q.accel).norm() < accel_max)) return false;
    return true;
}

}  // namespace

// The timing table and the three map lock functions must outlive the result's content, so they are
// copied out, the result is set to its default and the copies are written back. The result is
// assigned in place, which keeps the addresses held by the saved record and by other holders of
// the reference valid.
void LoopRun::renew_result(bool keep_pose) {
    if (keep_pose) {
        auto saved = back_up(result.timings, result.lock_map_update, result.unlock_map_update,
                             result.try_lock_map_update, result.pose);
        result = ResultLoc();
        saved.restore();
    } else {
        auto saved = back_up(result.timings, result.lock_map_update, result.unlock_map_update,
                             result.try_lock_map_update);
        result = ResultLoc();
        saved.restore();
    }
}

bool LoopRun::on_frames(const std::shared_ptr<w::Frames>& frames) {
    apply_requests();
    const double time = frames->sec();
    result.tic("PROCESS-FRAME", time);
    // The destructor closes the frame's stopwatch on every return below, the three reboots
    // included. The stopwatch survives a reboot because renew_result keeps the timing table.
    struct Finish {
        ResultLoc& result;
        ~Finish() {
            result.toc("PROCESS-FRAME");
            fq::log::profiling(result.pose.time, "PF", result.dt("PROCESS-FRAME"));
        }
    } finish{result};

    if (result.timings) {
        fq::log::profiling(result.pose.time, "F", frames->timestamps[0]);
        result.timings->add("Frame", frames->timestamps[0]);
    }
    frames->timestamps[2] = w::now();

    if (config.enable_imu_fusion) {
        // The predecessor is the sample seen at the previous frame, not the sample just before
        // this one, so the accelerometer difference spans a whole frame interval.
        const ImuData& s = result.imu_last;
        const bool at_rest =
            is_at_rest(s, state.previous_imu, *input.loader, result.gyro_bias, config.imu_init_parameter_c,
                       config.imu_init_parameter_d);
        result.device_static = at_rest;
        FQ_LOG(fq::log::DEV) << "Device is static: " << at_rest;
        if (!at_rest) result.last_motion_time = s.time;
        // A second, separate rest test with its own fixed limits, 2.0 for the gyroscope and 0.3
        // for the accelerometer. It leaves device_static and last_motion_time alone.
        if (config.low_speed_test)
            result.device_still = is_at_rest(s, state.previous_imu, *input.loader, result.gyro_bias, 2.0, 0.3);
        // Replaced only after both tests, which need the older sample; done earlier, s would be
        // compared with itself and the accelerometer part would pass every time.
        state.previous_imu = s;
    }

    result.tic("Algo-process");
    if (config.enable_6dof) {
        inertial.process_frame(frames, result, config);
    } else {
        // Without 6-DoF tracking the front end does not run, so what the last frame left in the
        // result is cleared and the kept pose is stamped with this frame's time.
        result.reset_all_except_pose();
        result.pose.time = time;
    }
    result.toc("Algo-process");

    // The session's callbacks come after the processing, so they see this frame's result, and
    // before the reboots, which may replace it.
    if (callbacks.on_frames) callbacks.on_frames(*frames);
    if (result.map_jumped && callbacks.on_map_jump) callbacks.on_map_jump();
    if (callbacks.on_features) {
        std::vector<int> firsts;
        firsts.reserve(result.ranges.size());
        for (const w::Range& range : result.ranges) firsts.push_back(static_cast<int>(range.first));
        callbacks.on_features(result.p2ds, firsts, result.descriptors, static_cast<int>(frames->capture_id));
    }
    if (callbacks.on_result) callbacks.on_result(result);
    if (config.cslam && callbacks.on_loc_info) {
        // Map point indices below reference_size count as reference points: with reference_size
        // 100 and indices 5, 99, 100 and 250, the callback gets 2 out of 4.
        const auto from_reference = std::count_if(result.i3ds.begin(), result.i3ds.end(),
                                                  [this](std::uint32_t i) { return i < result.reference_size; });
        callbacks.on_loc_info(result.pose.time, static_cast<int>(from_reference), static_cast<int>(result.i3ds.size()),
                              result.map_id);
    }

    if (result.is_localized_on_map(config)) {
        state.localized_on_map_once = true;
        // The 26th consecutive frame on the map withdraws the permission for the initial reboot.
        // Nothing in this handler gives it back, so a later loss cannot trigger that reboot.
        if (++state.consecutive_on_map > 25) state.initial_reboot_allowed = false;
    } else {
        state.consecutive_on_map = 0;
        // The first report needs no initialisation; later ones need both the inertial state and
        // the map initialised, so a slow start is reported once and not at every frame.
        // first_frame falls only when a report is made, so frames localised before that leave it
        // set.
        if (callbacks.on_lost && (state.first_frame || (inertial.imu_initialized && result.map_initialized))) {
            callbacks.on_lost(time);
            state.first_frame = false;
        }
    }

    // At most one reboot runs per frame, as each branch returns before the output step. If map and
    // pose restarts are both requested, the map goes first and the pose request stays set for the
    // next frame.
    if (config.enable_restart_map) {
        FQ_LOG(fq::log::DEBUG) << couleur.bold() << couleur.red() << " REBOOT: Enable restart map "
                               << config.enable_restart_map << ' ' << result.keyframe_count << ' '
                               << config.max_number_of_keyframe_before_auto_clear << couleur.reset();
        callbacks.on_map_restart();
        state.consecutive_on_map = 0;
        inertial.reboot_map();
        renew_result(true);
        if (config.app_robot) result.pose.t.y() = 0.0;
        // Both flags are raised after the renewal, which put the result's defaults back. The run
        // goes on as initialised from the kept pose instead of going through initialisation again.
        result.map_initialized = 1;
        inertial.imu_initialized = true;
        config.enable_restart_map = false;
        return stop_flag();
    }
    if (config.enable_restart_pose) {
        FQ_LOG(fq::log::DEBUG) << couleur.RED(" REBOOT: Enable restart pose ");
        state.consecutive_on_map = 0;
        inertial.reboot();
        renew_result(true);
        // Unlike the map restart, this one sends both the map and the inertial side back through
        // initialisation; only the pose is carried over.
        result.map_initialized = 0;
        inertial.imu_initialized = false;
        inertial.reset_bias();
        result.gyro_bias = Bias3d();
        result.accel_bias = Bias3d();
        // With fusion off, on_imu returns before it reaches the inertial processing, so the flag
        // is set here instead of waiting for an initialisation from samples.
        if (!config.enable_imu_fusion) inertial.imu_initialized = true;
        config.enable_restart_pose = false;
        return stop_flag();
    }
    // Applies only early in a run, before 26 frames in a row were on the map: both sides report
    // initialised, yet the localisation is not good enough, so the start is thrown away and made
    // again.
    if (state.initial_reboot_allowed && inertial.imu_initialized && result.map_initialized &&
        !result.is_well_localized_on_map(config)) {
        FQ_LOG(fq::log::WARNING) << couleur.RED(" INITIAL REBOOT !!! ");
        state.consecutive_on_map = 0;
        inertial.reboot();
        // The pose is dropped as well, because it came from the initialisation being rejected.
        renew_result(false);
        result.map_initialized = config.app_robot || config.cslam;
        inertial.imu_initialized = !config.enable_imu_fusion || config.cslam;
        return stop_flag();
    }

    if (result.reloc_mode != 0) FQ_LOG(fq::log::DEV) << " ===RELOC=== reloc mode " << result.reloc_mode;
    // Without an output listener the whole output step is skipped, including the pose publication,
    // the vslam log and the ground plane handling in it.
    if (!callbacks.on_output) return stop_flag();
    output(frames, time);
    return stop_flag();
}

void LoopRun::output(const std::shared_ptr<w::Frames>& frames, double time) {
    ProxyOutput out;
    // A frame with a nonzero relocalisation mode goes out as lost even when the result counts as
    // localised.
    const bool localized = result.localized(config) && result.reloc_mode == 0;
    w::PoseT published;  // the localised pose as published, alive during on_output
    if (localized) {
        loop_logs::vslam(result.pose, result.confidence(config));
        result.pose.time = time;
        // A restart request also switches detection on. It is handled before the detection below,
        // so the fresh planes already take this frame's points.
        if (config.restart_plan_stereo) {
            inertial.planes.reset_stereo();
            config.restart_plan_stereo = false;
            config.enable_plan_stereo = true;
        }
        if (config.enable_plan_stereo && callbacks.on_stereo_planes) {
            result.tic("PROCESS-Old-Stereo-Plane", time);
            const LocalMap& local_map = input.algo.get_local_base().local_map;
            inertial.planes.update(local_map.p3ds, local_map.i3ds);
            callbacks.on_stereo_planes(inertial.planes.stereo_planes, false);
            result.toc("PROCESS-Old-Stereo-Plane");
        }
        // NaN counts as "use the ground".
        if (config.use_ground != 0.0) {
            if (config.reset_ground) {
                inertial.ground.reset(config.ground_h, config.ground_var);
                // Marking the plane as changed makes the block below announce the reset ground in
                // this same frame, even if its values are what they were.
                inertial.ground.changed = 1;
                config.reset_ground = false;
            }
            // The result only borrows the plane, which belongs to the inertial processor. The
            // pointer is set again at each localised frame because a renewed result no longer has
            // it.
            result.ground_plane = &inertial.ground;
            if (inertial.ground.changed) {
                callbacks.on_ground_plane(result.ground_plane, input.algo.get_solution());
                inertial.ground.changed = 0;
            }
        }
        publish_pose(result.pose, FromStereo);
        published = result.pose;
        out.status = "Localized";
        out.pose = &published;
    } else {
        loop_logs::vslam(result.pose, -1.0);
        // A lost pose is still published, under its own source tag, so that receivers can tell it
        // from a localised one.
        if (config.enable_6dof) publish_pose(result.pose, FromStereoLost);
        out.status = "Lost";
        // Null tells the listener that there is no usable pose; with never_lost it gets the
        // result's current pose, still under the status "Lost".
        out.pose = config.never_lost ? &result.pose : nullptr;
    }
    if (filter) out.filtered_pose = filter->getStateAt(time).pose;
    // The record holds plain pointers, and the localised pose points at a local of this function,
    // so a listener must copy what it wants to keep after on_output returns.
    out.result = &result;
    out.frames = frames.get();
    out.imu = &inertial.prev_imu;
    out.time = time;
    out.local_base = &input.algo.get_local_base();
    out.planes = (config.enable_plan_stereo || config.enable_plan_tof) ? &inertial.planes : nullptr;
    out.odo_trail = &inertial.odo_trail;
    // The cast makes the call go through a const Algo, so only a const get_mapping can be chosen.
    out.mapping = static_cast<const Algo&>(input.algo).get_mapping();
    callbacks.on_output(std::move(out));
}

}  // namespace w::detail
